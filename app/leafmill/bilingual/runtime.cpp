/*
 * Finds the model folder by trying sources in turn: environment variables, the settings file, then
 * a fixed default. model_cache_dir walks that chain and stops at the first non-blank value.
 * from_settings_file separates a file that is absent (go on to the default) from one that cannot
 * be read (throw), and settings_value does the parsing on bytes alone, without touching the disk.
 */
#include "app/leafmill/bilingual/runtime.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace leafmill::bilingual::runtime {

namespace {

// The order is the precedence, both in the environment and in the settings file.
constexpr const char* NAMES[] = {"ZYL_BILINGUAL_EMBEDDING_MODEL_DIR", "ZYL_DIALOGUE_EMBEDDING_MODEL_DIR"};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

// Unicode strip for UTF-8 text; bytes that are not UTF-8 (possible in the
// environment) lose only ASCII white space.
std::string strip_text(const std::string& value) {
    if (text::is_valid_utf8(value)) return text::strip(std::string_view(value));
    std::size_t from = 0, to = value.size();
    while (from < to && is_ascii_space(value[from])) ++from;
    while (to > from && is_ascii_space(value[to - 1])) --to;
    return value.substr(from, to - from);
}

bool is_line_break(char32_t cp) {
    return cp == U'\n' || cp == U'\r' || cp == U'\v' || cp == U'\f' || cp == 0x1C || cp == 0x1D || cp == 0x1E ||
           cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

std::vector<std::u32string> split_lines(const std::u32string& content) {
    std::vector<std::u32string> lines;
    std::u32string line;
    for (std::size_t k = 0; k < content.size(); ++k) {
        char32_t cp = content[k];
        if (!is_line_break(cp)) {
            line += cp;
            continue;
        }
        // A carriage return and line feed count as one break, so "a\r\nb" gives two lines and no
        // empty one between them.
        if (cp == U'\r' && k + 1 < content.size() && content[k + 1] == U'\n') ++k;
        lines.push_back(std::move(line));
        line.clear();
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// Quotes are taken off each end without matching them up: a lone quote goes, and so do several in
// a row or of mixed kinds.
std::u32string strip_quotes(std::u32string value) {
    std::size_t from = 0, to = value.size();
    auto quote = [](char32_t cp) { return cp == U'"' || cp == U'\''; };
    while (from < to && quote(value[from])) ++from;
    while (to > from && quote(value[to - 1])) --to;
    return value.substr(from, to - from);
}

std::optional<std::string> from_settings_file(const std::filesystem::path& file) {
    std::error_code ec;
    auto status = std::filesystem::status(file, ec);
    if (ec) {
        // A missing file is a normal case and leads to the default folder; other failures throw,
        // so that a denied file is not taken for an absent one.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::nullopt;
        throw std::filesystem::filesystem_error("cannot examine the settings file", file, ec);
    }
    if (!std::filesystem::is_regular_file(status)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("cannot read the settings file", file,
                                                std::error_code(errno ? errno : EACCES, std::generic_category()));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read the settings file", file,
                                                std::make_error_code(std::errc::io_error));
    return settings_value(bytes);
}

}  // namespace

std::optional<std::string> settings_value(std::string_view bytes) {
    const std::u32string content = text::to_u32(bytes);  // throws text::EncodingError
    std::map<std::string, std::u32string> recorded;
    for (const auto& raw : split_lines(content)) {
        std::u32string line = text::strip(raw);
        auto eq = line.find(U'=');
        if (eq == std::u32string::npos) continue;
        std::string name = text::to_utf8(text::strip(std::u32string_view(line).substr(0, eq)));
        if (name != NAMES[0] && name != NAMES[1]) continue;
        // Later lines overwrite earlier ones, even with an empty value. The cut is at the first
        // "=", so further ones stay in the value, and blanks inside the quotes survive because the
        // strip comes first.
        recorded[name] = strip_quotes(text::strip(std::u32string_view(line).substr(eq + 1)));
    }
    // The order of NAMES decides here, not the order of lines in the file; an empty value lets the
    // second name have its turn.
    for (const char* name : NAMES) {
        auto it = recorded.find(name);
        if (it != recorded.end() && !it->second.empty()) return text::to_utf8(it->second);
    }
    return std::nullopt;
}

std::filesystem::path model_cache_dir(const std::filesystem::path& backend_root) {
    for (const char* name : NAMES) {
        const char* value = std::getenv(name);
        // An unset variable and one holding just white space are treated alike: the search moves
        // on.
        std::string stripped = strip_text(value ? value : "");
        if (!stripped.empty()) return std::filesystem::path(stripped);
    }
    if (auto value = from_settings_file(backend_root / ".env.local")) return std::filesystem::path(*value);
    return backend_root / "pretrained_models" / "distiluse-onnx";
}

std::filesystem::path model_cache_dir() { return model_cache_dir(leafmill::backend_root()); }

}  // namespace leafmill::bilingual::runtime
