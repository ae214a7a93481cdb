#include "app/leafmill/bilingual/session.h"

#include "app/leafmill/text.h"

#include <set>

namespace leafmill::bilingual::session {

std::string iso639(std::string_view tag) {
    const auto dash = tag.find('-');
    std::string primary(tag.substr(0, dash));
    try {
        primary = text::to_utf8(text::to_lower(text::to_u32(primary)));
    } catch (const text::EncodingError&) {
        // Bytes that are no UTF-8 are no tag of any language: lower what is ASCII and go on.
        for (auto& c : primary)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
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
