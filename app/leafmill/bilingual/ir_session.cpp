#include "app/leafmill/bilingual/ir_session.h"

#include <cctype>

namespace leafmill::bilingual::ir_session {

std::string iso639(std::string_view tag) {
    const auto dash = tag.find('-');
    std::string primary(tag.substr(0, dash));
    for (auto& c : primary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (primary == "cmn" || primary == "yue") return "zh";
    return primary;
}

}  // namespace leafmill::bilingual::ir_session
