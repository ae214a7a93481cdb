/*
 * Escapes in one pass, so an added "~" is never escaped again: "~/" becomes "~0~1".
 */
#include "app/leafmill/errors.h"

namespace leafmill {

std::string json_pointer_token(const std::string& token) {
    std::string out;
    out.reserve(token.size());
    for (const char c : token) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out.push_back(c);
    }
    return out;
}

}  // namespace leafmill
