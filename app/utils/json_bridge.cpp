/*
 * Converts between Qt's UTF-16 text and the UTF-8 strings inside JSON values, and compares, tests
 * and reads JSON. Text on its way into JSON passes through append_utf8, which throws on an
 * unpaired surrogate; on the way back json_text checks the kind and from_utf8 converts. The two
 * scans over raw JSON text share StringTracker, so that punctuation inside strings is not taken
 * for structure. Reading a file runs its checks on the raw bytes first and parses last.
 */
#include "app/utils/json_bridge.h"
#include "app/utils/json_separators.h"

#include <QFile>
#include <cmath>

#include "app/utils/utf8.h"

namespace tarvo::utils {

// Both loops must sort the units into the same cases, because the second writes through a raw
// pointer with no bounds check. U+00E9 followed by U+20AC counts 2 + 3 bytes, so `out` grows by
// exactly 5. All throws sit in the first loop, before the resize, which is what keeps `out`
// unchanged on refusal.
void append_utf8(std::string& out, QStringView text) {
    // One pass to size and check, one to write: no QByteArray in between.
    const char16_t* const units = text.utf16();
    const qsizetype size = text.size();
    std::size_t bytes = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            ++bytes;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c)) {
            // The bounds test comes first, so a high surrogate in last place is refused without
            // reading past the end.
            if (i + 1 >= size || !QChar::isLowSurrogate(units[i + 1])) {
                throw TextEncodingError("text holds an unpaired surrogate");
            }
            bytes += 4;
            // The low half is already counted in the four bytes; without this step the next turn
            // would refuse it as unpaired.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            throw TextEncodingError("text holds an unpaired surrogate");
        } else {
            bytes += 3;
        }
    }
    const std::size_t start = out.size();
    out.resize(start + bytes);
    auto* p = reinterpret_cast<unsigned char*>(out.data() + start);
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            *p++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c)) {
            // The first loop has proved that the low half exists. D83D DE00 gives U+1F600, written
            // as F0 9F 98 80.
            const char32_t cp = QChar::surrogateToUcs4(c, units[++i]);
            *p++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
            *p++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
}

std::string to_utf8(const QString& text) {
    std::string out;
    append_utf8(out, text);
    return out;
}

// The length is passed along, so an embedded NUL does not cut the text. Malformed UTF-8 becomes
// replacement characters here, whereas append_utf8 throws.
QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Json to_json(const QString& text) { return Json(to_utf8(text)); }

Json to_json(const std::optional<QString>& text) {
    return text ? Json(to_utf8(*text)) : Json(nullptr);
}

Json to_json(const QStringList& list) {
    // Starting from an array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const auto& item : list) out.push_back(to_utf8(item));
    return out;
}

QString json_text(const Json& value) {
    // Checked before get_ref, which would throw the JSON library's own type error instead.
    if (!value.is_string()) throw std::invalid_argument("expected a JSON string");
    return from_utf8(value.get_ref<const std::string&>());
}

std::optional<QString> json_optional_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return json_text(value);
}

QStringList json_text_list(const Json& value) {
    if (!value.is_array()) throw std::invalid_argument("expected a JSON array");
    QStringList out;
    out.reserve(static_cast<qsizetype>(value.size()));
    // A single item that is not a string, null included, makes the whole call throw.
    for (const auto& item : value) out.push_back(json_text(item));
    return out;
}

QString identifier_text(const Json& value) {
    if (value.is_string()) return from_utf8(value.get_ref<const std::string&>());
    if (value.is_number_integer()) {
        // Signed and unsigned are read apart because 18446744073709551615 does not fit a signed
        // 64-bit integer and would come out as -1.
        return value.is_number_unsigned() ? QString::number(value.get<std::uint64_t>())
                                          : QString::number(value.get<std::int64_t>());
    }
    return from_utf8(value.dump());
}

bool json_truthy(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    // NaN differs from 0.0 and so counts as true; -0.0 counts as false.
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    case Json::value_t::binary: return !value.get_binary().empty();
    case Json::value_t::discarded: return false;
    }
    return false;
}

namespace {
// Follows a left-to-right scan of JSON text: whether a character stands
// outside every string (quotes included in the string).
struct StringTracker {
    bool in_string = false;
    bool escaped = false;
    // Must be called once for every character in order, since each call moves the state on. A
    // backslash inside a string marks just the next character as escaped: in \" the quote does not
    // close the string, while in \\" the second backslash uses up the mark and the quote does.
    bool outside(char c) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            return false;
        }
        if (c == '"') {
            in_string = true;
            return false;
        }
        return true;
    }
};
}  // namespace

std::string with_spaced_separators(std::string_view compact) {
    std::string spaced;
    spaced.reserve(compact.size() + compact.size() / 8);
    StringTracker strings;
    for (const char c : compact) {
        spaced.push_back(c);
        // The tracker is asked first so that it sees every character; with the tests swapped,
        // short-circuiting would hide the quotes from it. {"a":1,"b":"x,y"} becomes {"a": 1, "b":
        // "x,y"}.
        if (strings.outside(c) && (c == ',' || c == ':')) spaced.push_back(' ');
    }
    return spaced;
}

}  // namespace tarvo::utils

namespace tarvo::utils {
// Containers are walked here because ordered_json's own == compares members in stored order and
// would apply that to nested objects too.
bool json_equal(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        // Keys are unique, so with equal sizes it is enough to find each key of `a` in `b`.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!json_equal(a[i], b[i])) return false;
        }
        return true;
    }
    // By IEEE rules NaN is unequal even to itself, so this pair must be caught before the plain
    // comparison.
    if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()) && std::isnan(b.get<double>()))
        return true;
    return a == b;
}
bool json_nesting_exceeds(std::string_view text, int limit) {
    int depth = 0;
    StringTracker strings;
    for (char c : text) {
        if (!strings.outside(c)) continue;
        if (c == '[' || c == '{') {
            // Exactly `limit` levels still pass: with a limit of 2, [[]] gives false and [[[ gives
            // true at the third bracket.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Depth stops at zero, so surplus closing brackets cannot make room for deeper nesting
            // later in the text.
            --depth;
        }
    }
    return false;
}

Json read_untrusted_json_file(const QString& path, bool require_utf8) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // A view into `bytes`, which has to stay alive and unchanged until the parse is done.
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (require_utf8 && !is_valid_utf8(text)) throw std::runtime_error("'utf-8' codec can't decode the file");
    if (json_nesting_exceeds(text)) throw std::runtime_error("JSON nested too deeply");
    return Json::parse(text.begin(), text.end());
}

}  // namespace tarvo::utils
