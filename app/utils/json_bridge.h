#pragma once
// The one place where console Qt text meets the JSON documents (UTF-8
// std::string inside nlohmann::ordered_json).
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/utils/utf8.h"

namespace tarvo::utils {

using Json = nlohmann::ordered_json;

class TextEncodingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// UTF-8 of the text; refuses an unpaired surrogate instead of replacing it.
std::string to_utf8(const QString& text);
// The same UTF-8 appended to `out`; on refusal `out` is left unchanged.
void append_utf8(std::string& out, QStringView text);
QString from_utf8(const std::string& text);


Json to_json(const QString& text);
Json to_json(const std::optional<QString>& text);  // no value becomes null
Json to_json(const QStringList& list);

// The members of a JSON object in their stored order.
using JsonMembers = Json::object_t::Container;
constexpr std::size_t NO_MEMBER = static_cast<std::size_t>(-1);

// The position of `key` among `members`, searched from `next` on and then
// from the start, with `next` moved past the hit; NO_MEMBER when absent.
// Readers that ask for members in the order files hold them hit on the
// first compare. Keys are unique, so the hit is the one a find gives.
inline std::size_t member_position(const JsonMembers& members, std::string_view key, std::size_t& next) {
    const std::size_t count = members.size();
    for (std::size_t step = 0; step < count; ++step) {
        std::size_t at = next + step;
        if (at >= count) at -= count;
        if (members[at].first == key) {
            next = at + 1;
            return at;
        }
    }
    return NO_MEMBER;
}

// Text of a JSON string; other kinds are refused with std::invalid_argument.
QString json_text(const Json& value);
std::optional<QString> json_optional_text(const Json& value);  // null is no value
QStringList json_text_list(const Json& value);

// Text form of an identifier or code: text unchanged, an integer as its
// decimal digits; anything else as its compact JSON.
QString identifier_text(const Json& value);

// Loose truth of a JSON value, as the online payloads read their fields:
// null, false, zero, and empty text, lists and objects are false.
bool json_truthy(const Json& value);

}  // namespace tarvo::utils

namespace tarvo::utils {
// Deep equality in which object member order does not count (mappings of
// the records compare by content); numbers compare by value, and a NaN
// equals a NaN (script files keep NaN as a value of its own).
bool json_equal(const Json& a, const Json& b);

// The JSON reader and writer recurse once per nesting level: untrusted text
// nested deeper than this is refused before it is parsed (a hostile body of
// a few hundred kilobytes would otherwise exhaust the stack).
inline constexpr int MAX_UNTRUSTED_JSON_DEPTH = 64;
// Whether arrays and objects in `text` nest deeper than `limit` (strings and
// their escapes are skipped; the text need not be valid JSON).
bool json_nesting_exceeds(std::string_view text, int limit = MAX_UNTRUSTED_JSON_DEPTH);

// A whole JSON file that anyone may have written: refused (std::runtime_error
// or the parser's error) when it cannot be read, is not UTF-8 (when asked),
// or nests deeper than the untrusted limit.
Json read_untrusted_json_file(const QString& path, bool require_utf8 = true);
}  // namespace tarvo::utils
