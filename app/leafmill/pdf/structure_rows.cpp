/*
 * Classifies structure runs by their issue codes and tests text for white space, without keeping
 * any state.
 */
#include "app/leafmill/pdf/structure_rows.h"

#include <algorithm>

#include "app/leafmill/v11/unicode.h"

namespace leafmill::pdf::structure_rows {

std::optional<std::string> run_class(const std::vector<std::string>& issues, std::optional<std::int64_t> paragraph) {
    if (issues.empty() && paragraph) return std::string(P_OWNED);
    const bool artifact = std::find(issues.begin(), issues.end(), "artifact") != issues.end();
    // Covers every code, "artifact" included, so NEUTRAL_ARTIFACT must contain that code too. No
    // issues and no paragraph gives no class.
    const bool only_unowned = std::all_of(issues.begin(), issues.end(),
                                          [](const std::string& code) { return NEUTRAL_ARTIFACT.count(code) != 0; });
    if (artifact && only_unowned) return std::string(ARTIFACT);
    return std::nullopt;
}

bool white(std::u32string_view text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return v11::WHITE_SPACE.count(c) != 0; });
}

}  // namespace leafmill::pdf::structure_rows
