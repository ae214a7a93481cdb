#pragma once
// Speaker labels that carry the speaker's name in both languages: the label
// cut at its one switch between CJK and alphabetic script, and name pairs
// suggested for the labels of a two-language script.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::bilingual::line_split {
class SameScriptModel;
}

namespace leafmill::bilingual::label_split {

inline constexpr std::size_t MAX_NAME = 255;

// (script family, name) of the first half, then of the second half.
using LabelHalves = std::vector<std::pair<std::string, std::u32string>>;
// Label to (source-language name, target-language name), in first-seen order.
using NamePairs = std::vector<std::pair<std::u32string, std::pair<std::u32string, std::u32string>>>;

bool valid_name(std::u32string_view name);
std::optional<LabelHalves> split_label(std::u32string_view label);
NamePairs suggested_names(const std::vector<std::u32string>& labels, const std::string& source_language,
                          const std::string& target_language, const line_split::SameScriptModel* model = nullptr);

}  // namespace leafmill::bilingual::label_split
