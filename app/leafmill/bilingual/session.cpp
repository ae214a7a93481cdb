#include "app/leafmill/bilingual/session.h"

#include "app/leafmill/text.h"

#include <set>

namespace leafmill::bilingual::session {

std::string iso639(std::string_view tag) {
    const auto dash = tag.find('-');
    const std::string primary = text::to_utf8(text::to_lower(text::to_u32(tag.substr(0, dash))));
    if (primary == "cmn" || primary == "yue") return "zh";
    return primary;
}

const Json& closed(const Json& value, const std::vector<std::string>& keys) {
    if (!value.is_object()) throw BilingualError("MALFORMED_REQUEST");
    const std::set<std::string> wanted(keys.begin(), keys.end());
    std::set<std::string> given;
    for (const auto& [key, item] : value.items()) given.insert(key);
    if (given != wanted) throw BilingualError("MALFORMED_REQUEST");
    return value;
}

}  // namespace leafmill::bilingual::session
