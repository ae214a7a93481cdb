#pragma once
// Where the sentence-embedding model lives. The embedder asks once, on its
// first creation (never during static initialisation), so a damaged settings
// file fails that call instead of the process start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace leafmill::bilingual::runtime {

// The model folder, first found of: the environment variables
// ZYL_BILINGUAL_EMBEDDING_MODEL_DIR, ZYL_DIALOGUE_EMBEDDING_MODEL_DIR; the same
// names in ".env.local" under the backend root; the default folder
// pretrained_models/distiluse-onnx under the backend root. Values are used as
// written (relative stays relative); nothing is checked or cached. A settings
// file that cannot be examined or read, or is not UTF-8, throws.
std::filesystem::path model_cache_dir();

// The model folder named by the contents of a settings file, if any; bytes
// that are not UTF-8 throw text::EncodingError.
std::optional<std::string> settings_value(std::string_view bytes);

// The same, under an explicit backend root.
std::filesystem::path model_cache_dir(const std::filesystem::path& backend_root);

}  // namespace leafmill::bilingual::runtime
