/*
 * Gives JSON values, cues and script anchors one fixed byte form and hashes it, so that equal
 * content yields an equal "sha256:" text. Source text is normalised first (newlines, then NFC),
 * then encoded with sorted keys and no whitespace, then digested. Hot paths skip the Json tree and
 * write the same bytes by hand, so a change to a key, its order or the normalisation must be made
 * in both the tree-building and the direct writers. The hasher and one line buffer are kept per
 * thread and are cleared at the start of each use. A separate part reads ISO date-times and
 * rewrites them in UTC.
 */
#include "app/models/script_contract.h"

#include "app/utils/utf8.h"

#include <QCryptographicHash>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarvo::models {

namespace {

// ---- canonical encoder ----

bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Whether any of the eight bytes is not plain printable ASCII: a control
// character, a quote, a backslash or a byte of a multi-byte sequence.
inline bool has_special_byte(std::uint64_t w) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    // Subtracting 1 from a zero byte borrows and sets its top bit, while `~v` drops bytes whose
    // top bit was set already. A borrow can spill into the next byte, but only out of a byte that
    // is zero itself, so the yes or no for the whole word stays exact.
    const auto has_zero = [](std::uint64_t v) { return ((v - ONES) & ~v & HIGH) != 0; };
    // XOR with a word full of one character turns that character into a zero byte, which has_zero
    // then finds. The middle test is the same borrow trick for bytes below 0x20.
    return (w & HIGH) != 0 || ((w - ONES * 0x20) & ~w & HIGH) != 0 || has_zero(w ^ (ONES * '"')) ||
           has_zero(w ^ (ONES * '\\'));
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(buf, sizeof buf);
        }
    }
}

// One pass: runs of plain bytes are copied whole, multi-byte sequences are
// checked where they stand. On refusal `out` is left as it was.
void write_string(std::string& out, const std::string& text) {
    const auto* const s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t start = out.size();
    // Room for the text and its two quotes; escapes can make the string grow past it.
    out.reserve(start + n + 2);
    out.push_back('"');
    // `run` marks the first byte not yet copied. For a"b the quote at i = 1 copies "a", appends
    // the escape and moves run to 2; the copy after the loop then brings over "b".
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < n) {
        // Eight plain bytes are skipped at once. A block with a special byte falls through to the
        // single-byte step, and the block test is tried again from the next position.
        if (i + 8 <= n) {
            std::uint64_t w;
            // memcpy because s + i need not be aligned for a 64-bit read.
            std::memcpy(&w, s + i, sizeof w);
            if (!has_special_byte(w)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c >= 0x80) {
            const std::size_t len = utils::utf8_sequence_length(s + i, n - i);
            if (len == 0) {
                // Takes back the opening quote and the runs already copied, so the caller's buffer
                // holds no half-written string.
                out.resize(start);
                throw CanonicalJsonError("text is not well-formed UTF-8 (unpaired surrogate?)");
            }
            i += len;
        } else if (needs_escape(c)) {
            out.append(text, run, i - run);
            append_escape(out, c);
            run = ++i;
        } else {
            ++i;
        }
    }
    out.append(text, run, n - run);
    out.push_back('"');
}

// The JSON string of a text straight from UTF-16, the bytes write_string
// gives for its UTF-8; an unpaired surrogate is refused as utils::to_utf8
// refuses it, and `out` is then left as it was.
void write_text(std::string& out, QStringView text) {
    const char16_t* const units = text.utf16();
    const qsizetype size = text.size();
    const std::size_t start = out.size();
    // Three bytes per unit cover unescaped text: a single unit needs at most 3, a surrogate pair 4
    // for its two units. Escapes may exceed this, and the string then grows.
    out.reserve(start + 3 * static_cast<std::size_t>(size) + 2);
    out.push_back('"');
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            if (needs_escape(static_cast<unsigned char>(c))) append_escape(out, static_cast<unsigned char>(c));
            else out.push_back(static_cast<char>(c));
        } else if (QChar::isSurrogate(c)) {
            // Refuses a low half that comes first, a high half at the very end, and a high half
            // followed by anything but a low one. The bounds test must come before units[i + 1] is
            // read.
            if (!QChar::isHighSurrogate(c) || i + 1 >= size || !QChar::isLowSurrogate(units[i + 1])) {
                out.resize(start);
                throw utils::TextEncodingError("text holds an unpaired surrogate");
            }
            // The increment consumes the low half, which would otherwise be met next as an
            // unpaired one.
            utils::append_code_point(out, QChar::surrogateToUcs4(c, units[++i]));
        } else {
            utils::append_code_point(out, c);
        }
    }
    out.push_back('"');
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no test.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

// Appends the canonical form by recursion, with no whitespace between tokens. A throw inside a
// container leaves the members already written in `out`; only the failing string is rolled back,
// so a caller that goes on using the buffer must trim it.
void write_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); break;
        // The number's kind shows in the bytes: integer 1 is written as 1 and the float as 1.0, so
        // the two hash differently.
        case Json::value_t::number_float: out += canonical_float_text(value.get<double>()); break;
        case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, item);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            // Byte order of UTF-8 keys equals code point order.
            using Member = std::pair<const std::string*, const Json*>;
            // Pointers are sorted instead of members, which avoids copying keys and subtrees. They
            // stay valid because `value` is const here and outlives the vector.
            std::vector<Member> members;
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
            std::sort(members.begin(), members.end(),
                      [](const Member& a, const Member& b) { return *a.first < *b.first; });
            out.push_back('{');
            bool first = true;
            for (const Member& m : members) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, *m.first);
                out.push_back(':');
                write_value(out, *m.second);
            }
            out.push_back('}');
            break;
        }
        // Binary and discarded values end here, having no JSON text.
        default: throw CanonicalJsonError("value of no JSON kind");
    }
}

// "sha256:" and the 64 lower-case hex digits of `bytes`, into `text`.
void sha256_into(char (&text)[7 + 64], std::string_view bytes) {
    // One hasher per thread: a save or a load hashes every line.
    thread_local QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hasher outlives the call, so without the reset the digest would also cover the bytes of
    // earlier calls.
    hash.reset();
    hash.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // The view points into the hasher itself and must be read before the next reset on this
    // thread.
    const QByteArrayView digest = hash.resultView();
    static const char hex[] = "0123456789abcdef";
    std::memcpy(text, "sha256:", 7);
    for (int i = 0; i < 32; ++i) {
        // char may be signed; without the cast a byte from 0x80 up would give a negative index
        // into `hex`.
        const auto b = static_cast<unsigned char>(digest[i]);
        text[7 + 2 * i] = hex[b >> 4];
        text[8 + 2 * i] = hex[b & 0xF];
    }
}

QString sha256_form(std::string_view bytes) {
    char text[7 + 64];
    sha256_into(text, bytes);
    // The array has no terminating zero, so its length of 71 has to be passed.
    return QString::fromLatin1(text, sizeof text);
}

std::string sha256_text(std::string_view bytes) {
    char text[7 + 64];
    sha256_into(text, bytes);
    return std::string(text, sizeof text);
}

Json text_json(const QString& text) { return utils::to_json(text); }

// ---- date-time reading ----

struct Cursor {
    // Held by reference: the text must outlive the cursor.
    const std::string& s;
    std::size_t pos = 0;
    bool at_end() const { return pos >= s.size(); }
    // At the end this gives '\0', which matches none of the separators tested for, so callers can
    // compare without a bounds check.
    char peek() const { return at_end() ? '\0' : s[pos]; }
    // Reads exactly n digits or nothing: on failure neither `pos` nor `out` changes. With n = 2,
    // "07:" gives 7 and leaves the cursor on the colon.
    bool digits(std::size_t n, int& out) {
        if (pos + n > s.size()) return false;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = s[pos + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        pos += n;
        return true;
    }
    bool is_digit() const { return !at_end() && s[pos] >= '0' && s[pos] <= '9'; }
};

using namespace std::chrono;

// Accepts YYYY-MM-DD, YYYYMMDD, and the ISO week forms YYYY-Www-D and YYYYWwwD, where a missing
// day means Monday. The cursor is left just after the date; on failure it may have moved, so the
// caller has to give up.
bool parse_date(Cursor& c, sys_days& out) {
    int year = 0;
    if (!c.digits(4, year) || year < 1) return false;
    // A hyphen after the year commits the rest to the hyphenated form: 2024-0501 is refused, and
    // so is 202405-01.
    const bool extended = c.peek() == '-';
    if (extended) ++c.pos;
    if (c.peek() == 'W') {
        ++c.pos;
        int week = 0;
        int day = 1;
        if (!c.digits(2, week)) return false;
        if (extended) {
            if (c.peek() == '-') {
                ++c.pos;
                if (!c.digits(1, day)) return false;
            }
        } else if (c.is_digit()) {
            // The result needs no test, since is_digit has just shown that one digit is there.
            c.digits(1, day);
        }
        const year_month_day jan1{std::chrono::year{year}, January, 1d};
        const weekday jan1_wd{sys_days{jan1}};
        const bool leap = std::chrono::year{year}.is_leap();
        const unsigned wd = jan1_wd.iso_encoding();  // Monday 1 .. Sunday 7
        // A year has 53 ISO weeks when 1 January is a Thursday, or a Wednesday in a leap year.
        // 2020 is a leap year that began on a Wednesday, so 2020-W53 is valid.
        const int max_week = (wd == 4 || (leap && wd == 3)) ? 53 : 52;
        if (week < 1 || week > max_week || day < 1 || day > 7) return false;
        // 4 January lies in week 1 by definition, so stepping back to its Monday gives the start
        // of the week year. For 2020-W53-5 that Monday is 2019-12-30, and 52 * 7 + 4 = 368 days
        // later is 2021-01-01: the result may fall outside the year written.
        const sys_days jan4 = sys_days{year_month_day{std::chrono::year{year}, January, 4d}};
        const sys_days week1 = jan4 - days{weekday{jan4}.iso_encoding() - 1};
        out = week1 + days{(week - 1) * 7 + (day - 1)};
        return true;
    }
    int month = 0;
    int day = 0;
    if (!c.digits(2, month)) return false;
    if (extended) {
        if (c.peek() != '-') return false;
        ++c.pos;
    }
    if (!c.digits(2, day)) return false;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // Refuses month 0 or 13 and days the month lacks, such as 2023-02-29, before the conversion to
    // a day count.
    if (!ymd.ok()) return false;
    out = sys_days{ymd};
    return true;
}

// hh, hh:mm, hh:mm:ss[.f], or the same without colons; microseconds out.
bool parse_clock(Cursor& c, long long& micros_out) {
    int h = 0;
    int m = 0;
    int s = 0;
    long long us = 0;
    if (!c.digits(2, h)) return false;
    // The character after the hour fixes the style for the whole clock. In a mixed text such as
    // 12:3045 the seconds count as absent, and parse_iso then refuses the leftover digits.
    const bool colon = c.peek() == ':';
    // "Absent" leaves the cursor where it was, so that an offset sign right after the hour or
    // minute is still there for parse_iso.
    auto next_field = [&](int& field) -> int {  // 1 read, 0 absent, -1 malformed
        if (colon) {
            if (c.peek() != ':') return 0;
            ++c.pos;
            return c.digits(2, field) ? 1 : -1;
        }
        if (!c.is_digit()) return 0;
        return c.digits(2, field) ? 1 : -1;
    };
    const int got_m = next_field(m);
    if (got_m < 0) return false;
    if (got_m == 1) {
        const int got_s = next_field(s);
        if (got_s < 0) return false;
        if (got_s == 1 && (c.peek() == '.' || c.peek() == ',')) {
            ++c.pos;
            if (!c.is_digit()) return false;
            int count = 0;
            while (c.is_digit()) {
                // Digits after the sixth are read but dropped, without rounding. ".5" gives us = 5
                // with count = 1, and the five multiplications that follow make it 500000.
                if (count < 6) us = us * 10 + (c.peek() - '0');
                ++count;
                ++c.pos;
            }
            for (; count < 6; ++count) us *= 10;
        }
    }
    // Hour 24 and second 60 are refused, so a day never holds more than 86400 seconds here.
    if (h > 23 || m > 59 || s > 59) return false;
    micros_out = ((static_cast<long long>(h) * 60 + m) * 60 + s) * 1000000LL + us;
    return true;
}

struct Stamp {
    sys_days date;
    long long micros = 0;  // since midnight, local to the stamp's zone
    // Positive for '+', negative for '-'. It stays zero when the text names no offset, so such a
    // text is taken as UTC.
    long long offset_micros = 0;
};

// Succeeds only if the whole text is consumed. On failure `out` may be partly filled and must not
// be used.
bool parse_iso(const std::string& text, Stamp& out) {
    Cursor c{text};
    if (!parse_date(c, out.date)) return false;
    // A bare date stands for midnight.
    if (c.at_end()) return true;
    ++c.pos;  // any single separator character, a time must follow
    if (c.at_end()) return false;
    if (!parse_clock(c, out.micros)) return false;
    if (c.at_end()) return true;
    const char sign = c.peek();
    if (sign != '+' && sign != '-') return false;
    ++c.pos;
    long long offset = 0;
    // The offset is read by the same rules as a time of day, so +02, +0200 and +02:00 are equal,
    // and +24:00 is refused.
    if (!parse_clock(c, offset)) return false;
    if (!c.at_end()) return false;
    out.offset_micros = sign == '-' ? -offset : offset;
    return true;
}

std::string format_utc(const Stamp& stamp) {
    const long long day_us = 86400LL * 1000000LL;
    long long total = stamp.micros - stamp.offset_micros;
    // Division rounded down, as C++ division would round a negative total towards zero. 01:00 at
    // +02:00 gives minus one hour: day_shift becomes -1 and the remainder 23 hours, which is 23:00
    // on the day before.
    long long day_shift = total >= 0 ? total / day_us : -((-total + day_us - 1) / day_us);
    total -= day_shift * day_us;
    const year_month_day ymd{stamp.date + days{day_shift}};
    const int year = static_cast<int>(ymd.year());
    // The offset can push a valid date over the edge: 0001-01-01T00:00+01:00 falls in year 0. The
    // exception passes through datetime_of_text to the caller.
    if (year < 1 || year > 9999) throw std::range_error("date value out of range");
    const long long secs = total / 1000000LL;
    const long long us = total % 1000000LL;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", year,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  secs / 3600, (secs / 60) % 60, secs % 60);
    std::string out = buf;
    // A zero fraction is left out, otherwise six digits are written: half a second gives .500000.
    // `buf` can be reused because `out` already holds a copy.
    if (us != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", us);
        out += buf;
    }
    out += 'Z';
    return out;
}

std::optional<QString> datetime_of_text(const QString& text) {
    std::string raw = utils::to_utf8(text);
    std::string replaced;
    replaced.reserve(raw.size() + 8);
    for (const char ch : raw) {
        // parse_iso knows only numeric offsets, so 'Z' is spelled out as one before parsing.
        if (ch == 'Z') replaced += "+00:00";
        else replaced.push_back(ch);
    }
    Stamp stamp;
    // Text that is no date-time comes back unchanged, not as an empty optional.
    if (!parse_iso(replaced, stamp)) return text;
    return QString::fromLatin1(format_utc(stamp));
}

}  // namespace

// Takes the shortest digits that read back as the same double and lays them out again by fixed
// rules, independent of locale. Exponents from -4 to 15 give plain notation with at least one
// digit after the point, others give scientific. Zero gives 0.0, and negative zero keeps its sign
// as -0.0. Throws for NaN and infinities.
std::string canonical_float_text(double value) {
    if (!std::isfinite(value)) throw CanonicalJsonError("NaN and infinities have no canonical form");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (const char ch : mantissa) {
        if (ch != '.') digits.push_back(ch);
    }
    // At least two exponent digits and an explicit sign: 1e16 gives 1e+16, and 0.00001 gives
    // 1e-05.
    if (exponent < -4 || exponent >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp_buf[16];
        std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + exp_buf;
    }
    if (exponent >= 0) {
        // The number of digits before the point. 1500 has digits "15" and exponent 3, so two zeros
        // and ".0" are added; 123.45 has "12345" and exponent 2, so the point goes in after three
        // digits.
        const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
        }
        return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    // 0.0012 has digits "12" and exponent -3, so two zeros stand between the point and the digits.
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
}

void append_canonical_json(std::string& out, const Json& value) { write_value(out, value); }
void append_canonical_json_text(std::string& out, const std::string& text) { write_string(out, text); }

QByteArray canonical_json_bytes(const Json& value) {
    std::string out;
    write_value(out, value);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QString canonical_sha256(const Json& value) {
    std::string out;
    write_value(out, value);
    return sha256_form(out);
}

QString normalize_source_text(const std::optional<QString>& value) {
    QString text = value.value_or(QString());
    // Pairs go first: replacing single carriage returns beforehand would turn each "\r\n" into two
    // newlines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.normalized(QString::NormalizationForm_C);
}

// Null becomes empty text and strings take the full normalisation. Booleans are spelled with a
// capital, unlike in write_value, and floats use their canonical text, so a NaN throws here too.
// Other kinds become text through utils::identifier_text and are then normalised.
QString normalize_source_text(const Json& value) {
    if (value.is_null()) return normalize_source_text(std::optional<QString>());
    if (value.is_string()) return normalize_source_text(std::optional<QString>(utils::json_text(value)));
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_number_float()) return QString::fromStdString(canonical_float_text(value.get<double>()));
    return normalize_source_text(std::optional<QString>(utils::identifier_text(value)));
}

// The reference form of a line's context. line_context_hash_of and line_context_hash_text write
// its bytes without calling it, so the three must change together.
Json line_context_projection(const Json& character, const Json& line) {
    Json out = Json::object();
    out["character"] = text_json(normalize_source_text(character));
    out["line"] = text_json(normalize_source_text(line));
    return out;
}

namespace {
// The canonical bytes of line_context_projection, written directly: its two
// keys are already in sorted order.
QString line_context_hash_of(const QString& character, const QString& line) {
    std::string out;
    // The keys, punctuation and quotes take 26 characters; the texts get the same three bytes per
    // unit as in write_text.
    out.reserve(32 + 3 * static_cast<std::size_t>(character.size() + line.size()));
    out += "{\"character\":";
    write_text(out, character);
    out += ",\"line\":";
    write_text(out, line);
    out += '}';
    return sha256_form(out);
}

// The refusal to_json gives a text with an unpaired surrogate, before any
// normalisation.
void check_encodable(const QString& text) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= size || !text.at(i + 1).isLowSurrogate()) {
                throw utils::TextEncodingError("text holds an unpaired surrogate");
            }
            // Steps over the low half of a good pair, which the next round would otherwise report
            // as unpaired.
            ++i;
        } else if (c.isLowSurrogate()) {
            throw utils::TextEncodingError("text holds an unpaired surrogate");
        }
    }
}

// Code points beyond ASCII that NFC leaves as they are wherever they
// stand: no canonical decomposition, combining class 0, and never combining
// with what precedes them. Latin-1, the dashes, quotes and dots of
// U+2010..U+2027, CJK symbols and punctuation without the tone marks
// U+302A..U+302F, the CJK ideographs of extension A and the main block, and
// the fullwidth forms U+FF01..U+FF60; a test checks every one of them.
constexpr bool normalization_keeps(char32_t cp) {
    // Leaving a range out costs only time, since the text then goes through full normalisation.
    // Adding one that NFC can change would let unnormalised text into the hashes.
    return (cp >= 0x00A0 && cp <= 0x00FF) || (cp >= 0x2010 && cp <= 0x2027) || (cp >= 0x3000 && cp <= 0x3029) ||
           (cp >= 0x3030 && cp <= 0x303F) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           (cp >= 0xFF01 && cp <= 0xFF60);
}

// Whether normalize_source_text leaves the text as it is: ASCII other than
// a carriage return and the code points above (so no surrogates); any
// other text says no.
bool source_text_unchanged(QStringView text) {
    for (const QChar ch : text) {
        // Units are judged one at a time: surrogates fall outside the accepted ranges, so text
        // beyond the basic plane takes the slow path.
        const char16_t c = ch.unicode();
        if (c < 0x80) {
            if (c == '\r') return false;
        } else if (!normalization_keeps(c)) {
            return false;
        }
    }
    return true;
}

QString normalized_cue_text(const QString& text) {
    return source_text_unchanged(text) ? text : normalize_source_text(std::optional<QString>(text));
}
}  // namespace

QString line_context_hash(const Cue& cue) {
    // Both texts are checked before either is normalised.
    if (cue.character && !source_text_unchanged(*cue.character)) check_encodable(*cue.character);
    if (!source_text_unchanged(cue.line)) check_encodable(cue.line);
    // A cue without a character hashes like one whose character is empty.
    return line_context_hash_of(cue.character ? normalized_cue_text(*cue.character) : QString(),
                                normalized_cue_text(cue.line));
}

QString line_context_hash(const Json& cue_mapping) {
    return QString::fromLatin1(line_context_hash_text(cue_mapping));
}

namespace {

// The same judgement for UTF-8 text, which must also be well-formed.
bool source_text_unchanged(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        if (*p < 0x80) {
            if (*p == '\r') return false;
            ++p;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = utils::utf8_sequence_length(p, static_cast<std::size_t>(end - p), false, cp);
        // Malformed bytes also answer no, which leaves them to the QString path.
        if (length == 0 || !normalization_keeps(cp)) return false;
        p += length;
    }
    return true;
}

// normalize_source_text in UTF-8, without the trip through QString for
// the text that it leaves as it is.
std::string normalized_source_utf8(const Json& value) {
    if (value.is_null()) return std::string();
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (source_text_unchanged(text)) return text;
    }
    return utils::to_utf8(normalize_source_text(value));
}

// Appends the canonical JSON string of normalize_source_text(value); the
// text that normalisation leaves as it is is written from where it stands.
void append_normalized_source(std::string& out, const Json& value) {
    // Strings are tested here, ahead of normalized_source_utf8, because that function returns even
    // unchanged text as a copy.
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (source_text_unchanged(text)) {
            append_canonical_json_text(out, text);
            return;
        }
    }
    append_canonical_json_text(out, normalized_source_utf8(value));
}

}  // namespace

// A missing "character" or "line" counts as empty text, and so does a null, so all three spellings
// give the same hash.
std::string line_context_hash_text(const Json& cue_mapping) {
    // The canonical form of {"character": ..., "line": ...}, written directly.
    static const Json no_line("");
    const auto character = cue_mapping.find("character");
    const auto line = cue_mapping.find("line");
    // One buffer per thread: a load writes this form for every cue.
    thread_local std::string bytes;
    // assign drops whatever the last call left, including a partial form if that call threw, but
    // usually keeps the capacity for the next cue.
    bytes.assign("{\"character\":");
    if (character == cue_mapping.end()) {
        append_canonical_json_text(bytes, std::string());
    } else {
        append_normalized_source(bytes, *character);
    }
    bytes += ",\"line\":";
    // Both branches are const Json lvalues, so the line is passed by reference and not copied.
    append_normalized_source(bytes, line == cue_mapping.end() ? no_line : *line);
    bytes += '}';
    return sha256_text(bytes);
}

namespace {
// The order of insertion does not matter, since write_value sorts the keys.
Json projection_entry(const QString& line_id, const QString& line_hash) {
    Json entry = Json::object();
    entry["line_id"] = text_json(line_id);
    entry["line_hash"] = text_json(line_hash);
    return entry;
}
}  // namespace

// Entries keep the order of the cues, so moving a line changes the script hash even if no text
// changes.
Json script_projection(const CueList& cues) {
    Json out = Json::array();
    for (const auto& cue : cues) {
        out.push_back(projection_entry(QString::number(cue->id), line_context_hash(*cue)));
    }
    return out;
}

Json script_projection(const Json& cue_mappings) {
    Json out = Json::array();
    for (const auto& cue : cue_mappings) {
        const auto id = cue.find("id");
        // The id is part of what is hashed, so unlike a missing text it has no default.
        if (id == cue.end()) throw std::invalid_argument("cue without id cannot be projected");
        out.push_back(projection_entry(utils::identifier_text(*id), line_context_hash(cue)));
    }
    return out;
}

// Gives the hash of script_projection(cues) without building the Json array; the JSON overload
// below goes through the tree.
QString script_hash(const CueList& cues) {
    std::vector<std::pair<QString, QString>> lines;
    lines.reserve(cues.size());
    for (const auto& cue : cues) lines.emplace_back(QString::number(cue->id), line_context_hash(*cue));
    return script_hash_of_lines(lines);
}
QString script_hash(const Json& cue_mappings) { return canonical_sha256(script_projection(cue_mappings)); }

namespace {
// The canonical bytes of the projection [{"line_hash": ..., "line_id": ...}]
// ("line_hash" sorts before "line_id"), written directly; `write` appends
// the JSON string of one text.
template <typename Text, typename Write>
std::string projection_bytes(const std::vector<std::pair<Text, Text>>& lines, Write write) {
    std::string out;
    // A line takes 101 characters apart from its id: 73 for the quoted hash, 26 for keys and
    // punctuation, 2 for the id's quotes. That leaves 11 for the id; longer ids make the string
    // grow. An empty list gives "[]".
    out.reserve(2 + lines.size() * 112);
    out += '[';
    bool first = true;
    for (const auto& [line_id, line_hash] : lines) {
        if (!first) out += ',';
        first = false;
        out += "{\"line_hash\":";
        write(out, line_hash);
        out += ",\"line_id\":";
        write(out, line_id);
        out += '}';
    }
    out += ']';
    return out;
}
}  // namespace

// Each pair is (line id, line hash). Both halves have the same type, so a swapped pair compiles
// and silently gives another hash. The texts are encoded as they are, without normalisation.
QString script_hash_of_lines(const std::vector<std::pair<QString, QString>>& lines) {
    return sha256_form(projection_bytes(lines, [](std::string& out, const QString& text) { write_text(out, text); }));
}

// The same hash for pairs already held in UTF-8, which spares the conversion; the order within a
// pair is the same.
QString script_hash_of_text_lines(const std::vector<std::pair<std::string, std::string>>& lines) {
    return sha256_form(projection_bytes(lines, append_canonical_json_text));
}

namespace {
QString anchor_hash_of(std::vector<Json> elements) {
    // Sorting by id makes the hash independent of the order in which anchors arrive. Anchors
    // sharing an id keep their input order, so for those the order still counts. The const lookup
    // needs "anchor_id" to be present as a string, which anchor_element ensures.
    std::stable_sort(elements.begin(), elements.end(), [](const Json& a, const Json& b) {
        return a["anchor_id"].get_ref<const std::string&>() < b["anchor_id"].get_ref<const std::string&>();
    });
    Json array = Json::array();
    for (auto& element : elements) array.push_back(std::move(element));
    return canonical_sha256(array);
}

// The single place that fixes an anchor's members, used by both anchor_hash overloads. The last
// two arguments arrive as Json so that a null stays null and does not become empty text.
Json anchor_element(const QString& anchor_id, const QString& line_id, const QString& edge,
                    const QString& status, Json context_line_hash, Json status_reason) {
    Json e = Json::object();
    e["anchor_id"] = text_json(anchor_id);
    e["line_id"] = text_json(line_id);
    e["edge"] = text_json(edge);
    e["status"] = text_json(status);
    e["context_line_hash"] = std::move(context_line_hash);
    e["status_reason"] = std::move(status_reason);
    return e;
}
}  // namespace

QString anchor_hash(const std::vector<ScriptAnchor>& anchors) {
    std::vector<Json> elements;
    elements.reserve(anchors.size());
    for (const auto& a : anchors) {
        elements.push_back(anchor_element(a.anchor_id, a.line_id, a.edge, a.status,
                                          utils::to_json(a.context_line_hash),
                                          utils::to_json(a.status_reason)));
    }
    return anchor_hash_of(std::move(elements));
}

// Missing members get defaults before hashing, so a mapping that omits "edge" and "status" hashes
// like one that says "before" and "exact".
QString anchor_hash(const Json& anchor_mappings) {
    std::vector<Json> elements;
    for (const auto& a : anchor_mappings) {
        // The fallback is for a missing key only; a null that is present goes to
        // utils::identifier_text.
        auto text_member = [&](const char* key, const char* fallback) {
            const auto it = a.find(key);
            return it == a.end() ? QString::fromLatin1(fallback) : utils::identifier_text(*it);
        };
        // Keeps the value's JSON kind, with a missing key equal to an explicit null.
        auto raw_member = [&](const char* key) {
            const auto it = a.find(key);
            return it == a.end() ? Json(nullptr) : *it;
        };
        elements.push_back(anchor_element(text_member("anchor_id", ""), text_member("line_id", ""),
                                          text_member("edge", "before"), text_member("status", "exact"),
                                          raw_member("context_line_hash"), raw_member("status_reason")));
    }
    return anchor_hash_of(std::move(elements));
}

// Replaces 'Z' just as datetime_of_text does, so a yes means that function would parse the text
// and not hand it back unchanged.
bool is_iso_datetime(const QString& text) {
    std::string raw;
    for (const char ch : utils::to_utf8(text)) {
        if (ch == 'Z') raw += "+00:00";
        else raw.push_back(ch);
    }
    Stamp stamp;
    return parse_iso(raw, stamp);
}

// The fallback is returned as given, without being brought to UTC form. It covers absent and empty
// values only: text that cannot be parsed comes back itself.
std::optional<QString> canonical_datetime(const std::optional<QString>& value,
                                          const std::optional<QString>& fallback) {
    if (!value || value->isEmpty()) return fallback;
    return datetime_of_text(*value);
}

// Null takes the fallback, and kinds other than string are turned into text first. A boolean true
// becomes "True", which is no date and is returned as that text.
std::optional<QString> canonical_datetime(const Json& value, const std::optional<QString>& fallback) {
    if (value.is_null()) return fallback;
    if (value.is_string()) return canonical_datetime(std::optional<QString>(utils::json_text(value)), fallback);
    return canonical_datetime(std::optional<QString>(normalize_source_text(value)), fallback);
}

}  // namespace tarvo::models
