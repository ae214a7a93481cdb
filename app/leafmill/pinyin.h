#pragma once
// Hanzi to pinyin, an optional component outside the engine: plain syllables
// without tone marks. The default converter reads word readings (a JSON
// object from word to its toned syllables, as the npm package
// @pinyin-pro/data ships them in modern.json) and per-character Unihan
// kMandarin readings from one data folder: TARVO_PINYIN_DIR, else
// ~/.cache/tarvo/pinyin (scripts/bootstrap.sh fills it). It is looked for at
// each call until found, so an absent folder only means "not available".
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace leafmill {

// Pieces of the label (one per syllable; characters without a reading stand
// for themselves), or none when no converter is available.
using PinyinConverter = std::function<std::optional<std::vector<std::u32string>>(const std::u32string& label)>;

// The registered converter's answer; the default one is the data-folder converter.
std::optional<std::vector<std::u32string>> hanzi_to_pinyin(const std::u32string& label);

// Replaces the registered converter (an empty one means "none available");
// returns the earlier one.
PinyinConverter register_pinyin_converter(PinyinConverter converter);

// A converter over the data files of `folder`; not available while either
// file is missing. Damaged files raise std::runtime_error when first used.
PinyinConverter data_folder_pinyin_converter(std::filesystem::path folder);
// TARVO_PINYIN_DIR, else $XDG_CACHE_HOME/tarvo/pinyin, else ~/.cache/tarvo/pinyin.
std::filesystem::path default_pinyin_folder();

}  // namespace leafmill
