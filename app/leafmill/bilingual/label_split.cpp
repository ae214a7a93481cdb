/*
 * Splits role labels that hold a name in two languages into a source name and a target name.
 * Languages of different scripts are cut where the script changes, and languages sharing a script
 * need a model to do it. Suggestions come back only when more than half of the distinct labels
 * split well.
 */
#include "app/leafmill/bilingual/label_split.h"

#include "app/leafmill/bilingual/line_split.h"
#include "app/leafmill/docx/line_evidence.h"
#include "app/leafmill/docx/role_suggestion.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cassert>
#include <set>

namespace leafmill::bilingual::label_split {

namespace {

// The Unicode line and paragraph separators count as breaks too, not just CR and LF.
bool line_break(char32_t c) { return c == U'\r' || c == U'\n' || c == U'\u2028' || c == U'\u2029'; }

bool has_line_break(std::u32string_view text_value) {
    return std::any_of(text_value.begin(), text_value.end(), line_break);
}

}  // namespace

bool valid_name(std::u32string_view name) {
    if (text::strip(name).empty()) return false;
    // Length is counted in code points before stripping, so outer spaces use up the limit.
    if (name.size() > MAX_NAME) return false;
    return !has_line_break(name);
}

std::optional<LabelHalves> split_label(std::u32string_view label) {
    const auto cut = line_split::script_switch(label);
    if (!cut) return std::nullopt;
    const std::size_t end = cut->end, start = cut->start;
    // The halves must be parted by whitespace alone. A cut with end 3 and start 4 leaves a gap of
    // one character; equal values leave none, and the label is refused.
    const auto gap = label.substr(end, start - end);
    if (gap.empty() || !std::all_of(gap.begin(), gap.end(), text::is_whitespace)) return std::nullopt;
    auto first = text::strip(label.substr(0, end));
    auto second = text::strip(label.substr(start));
    for (const auto* half : {&first, &second})
        if (half->empty() || half->size() > MAX_NAME || has_line_break(*half)) return std::nullopt;
    return LabelHalves{{cut->before, std::move(first)}, {cut->after, std::move(second)}};
}

NamePairs suggested_names(const std::vector<std::u32string>& labels, const std::string& source_language,
                          const std::string& target_language, const line_split::SameScriptModel* model) {
    const auto a = docx::role_suggestion::language_script(source_language);
    const auto b = docx::role_suggestion::language_script(target_language);
    std::vector<std::u32string> distinct;
    std::set<std::u32string> seen;
    for (const auto& label : labels)
        if (seen.insert(label).second) distinct.push_back(label);
    // Without a model there is no way to cut labels when both languages share a script.
    if (distinct.empty() || (a == b && !model)) return {};
    NamePairs recorded;
    for (const auto& label : distinct) {
        std::optional<std::pair<std::u32string, std::u32string>> pair;
        if (a != b) {
            if (auto halves = split_label(label)) {
                // Picks the half by script, so the order within the label does not matter. A
                // missing script gives an empty name, which valid_name rejects below.
                auto name_of = [&](const std::string& script) {
                    for (const auto& [family, name] : *halves)
                        if (family == script) return name;
                    return std::u32string();
                };
                pair = std::pair{name_of(a), name_of(b)};
            }
        } else {
            // Holds because the early return above already left when the scripts match and no
            // model was given.
            assert(model);
            pair = model->split_label(label);
        }
        if (pair && valid_name(pair->first) && valid_name(pair->second)) recorded.push_back({label, *pair});
    }
    // A strict majority is required: 2 of 4 labels return nothing, 3 of 5 are kept.
    if (2 * recorded.size() <= distinct.size()) return {};
    return recorded;
}

}  // namespace leafmill::bilingual::label_split
