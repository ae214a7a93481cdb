/*
 * Turns raw bytes into a tree of Object values by recursive descent. read_object skips white
 * space, looks at one or two bytes and hands over to the reader for that kind; arrays and
 * dictionaries call read_object again one level deeper. The readers share _position, which moves
 * on as bytes are taken, and _top_start, set at depth 0 so that nested parts draw on one size
 * allowance. Numbers stay as checked text until number_value converts them. The object count runs
 * on between calls until reset_object_count clears it.
 */
#include "src/scanner/content_reader.h"

#include <charconv>
#include <cmath>

#include "src/scanner/failure.h"

namespace inkwalker {

namespace {

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }
bool is_letter(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// Gives -1 for a byte that is no hex digit, so callers test the sign before they combine two
// digits.
int hex_value(std::uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// Optional sign, digits with at most one '.', at least one digit.
bool well_formed_number(std::string_view text) {
    // Text of exactly NUMBER_TEXT_LIMIT bytes still passes. Exponents are not accepted, so "1e5"
    // is refused at the 'e'.
    if (text.empty() || text.size() > NUMBER_TEXT_LIMIT) return false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') i = 1;
    bool dot = false;
    bool digit = false;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (is_digit(c)) {
            digit = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    // "5." and ".5" pass; "-" and "+." get this far without a digit and are refused.
    return digit;
}

}  // namespace

// Vertical tab (11) is not in the set, so it does not end a token.
bool is_white(std::uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }

bool is_delimiter(std::uint8_t b) {
    switch (b) {
        case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
            return true;
        default:
            return is_white(b);
    }
}

std::optional<float> number_value(const Object& object) {
    if (!object.is(Object::Kind::Number)) return std::nullopt;
    std::string_view text = object.bytes;
    bool negative = false;
    // std::from_chars does not accept a leading '+', so the sign is taken off here and put back
    // after the conversion.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (!well_formed_number(text)) return std::nullopt;
    float value = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The whole text must be used up; a number followed by leftover bytes has no value.
    if (result.ptr != text.data() + text.size()) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // Without an exponent a value can only be too small when its whole
        // part is zero; such a value rounds to zero.
        const auto dot = text.find('.');
        const auto whole = text.substr(0, dot);
        // A 1 followed by 40 zeros is too large for a float and gives nothing, while a point
        // followed by 60 zeros and a 1 has an empty whole part and becomes zero. Without a dot,
        // find returns npos and the whole part is the full text.
        if (whole.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
        value = 0.0f;
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    if (negative) value = -value;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

void ContentReader::check_size(std::uint64_t start) const {
    // The subtraction is unsigned, so start must not lie beyond _position. A span of exactly
    // TOKEN_SIZE_LIMIT bytes is still accepted.
    if (_position - start > TOKEN_SIZE_LIMIT) fail("token_size_limit");
}

// Stops at the first byte that is neither white space nor part of a comment, or at the end of the
// data, which is no failure here. The work limit starts afresh with each call.
void ContentReader::skip_space() {
    std::uint64_t consumed = 0;
    auto consume = [&] {
        ++_position;
        if (++consumed > SCAN_WORK_LIMIT) fail("scan_work_limit");
    };
    while (_position < _size) {
        const auto b = _data[_position];
        if (is_white(b)) {
            consume();
        } else if (b == '%') {
            // Takes the '%' and the rest of its line. The line end itself is left for the outer
            // loop, which consumes it as white space.
            consume();
            while (_position < _size && _data[_position] != '\n' && _data[_position] != '\r') consume();
        } else {
            break;
        }
    }
}

Object ContentReader::read_object(int depth) {
    // Top-level callers pass 0. Depth 32 is still read and 33 fails, which also bounds the
    // recursion on the call stack.
    if (depth > NESTING_LIMIT) fail("nesting_limit");
    if (++_object_count > OBJECT_LIMIT) fail("object_limit");
    skip_space();
    if (_position >= _size) fail("truncated_object");
    const std::uint64_t start = _position;
    // Set after skip_space, so white space and comments ahead of a top-level object do not count
    // towards its size. Nested reads leave it alone.
    if (depth == 0) _top_start = start;
    const auto b = _data[_position];
    switch (b) {
        case '(':
            return read_literal_string(start);
        case '/':
            return read_name(start);
        case '<':
            // Two '<' open a dictionary, so this test has to come before the hex string, which
            // starts with the same byte.
            if (_position + 1 < _size && _data[_position + 1] == '<') return read_dictionary(start, depth);
            return read_hex_string(start);
        case '[':
            return read_array(start, depth);
        case '>': case ']': case '}':
            fail("unexpected_close");
        case '{':
            fail("postscript_procedure_unsupported");
        default:
            return read_bare_token(start);
    }
}

// Unescaped inner parentheses are part of the text and only have to balance: (a(b)c) yields a(b)c.
// level counts the open ones, the outermost included.
Object ContentReader::read_literal_string(std::uint64_t) {
    Object out;
    out.kind = Object::Kind::String;
    ++_position;  // (
    int level = 1;
    while (true) {
        check_size(_top_start);
        if (_position >= _size) fail("unclosed_string");
        const auto b = _data[_position++];
        if (b == '(') {
            if (level + 1 > STRING_NESTING_LIMIT) fail("string_nesting_limit");
            ++level;
            out.bytes.push_back('(');
        } else if (b == ')') {
            if (level == 1) break;
            --level;
            out.bytes.push_back(')');
        } else if (b == '\r') {
            // A bare CR and a CR LF pair both become a single LF, so the line-end style of the
            // data does not show in the string.
            if (_position < _size && _data[_position] == '\n') ++_position;
            out.bytes.push_back('\n');
        } else if (b == '\\') {
            if (_position >= _size) fail("truncated_escape");
            const auto e = _data[_position++];
            switch (e) {
                case 'n': out.bytes.push_back('\n'); break;
                case 'r': out.bytes.push_back('\r'); break;
                case 't': out.bytes.push_back('\t'); break;
                case 'b': out.bytes.push_back('\b'); break;
                case 'f': out.bytes.push_back('\f'); break;
                // A backslash before a line end joins the two lines: neither byte reaches the
                // string, and CR LF counts as one line end.
                case '\n': break;
                case '\r':
                    if (_position < _size && _data[_position] == '\n') ++_position;
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned value = e - '0';
                        // Takes at most two more octal digits after the first, so \053 gives 5 * 8
                        // + 3 = 43, and \0534 gives that byte followed by the character '4'.
                        for (int i = 0; i < 2 && _position < _size && _data[_position] >= '0' && _data[_position] <= '7'; ++i) {
                            value = value * 8 + (_data[_position++] - '0');
                        }
                        // Three digits can exceed a byte; \400 is 256 and keeps its low eight
                        // bits, 0.
                        out.bytes.push_back(static_cast<char>(value & 0xFF));
                    } else {
                        out.bytes.push_back(static_cast<char>(e));
                    }
            }
        } else {
            out.bytes.push_back(static_cast<char>(b));
        }
    }
    // The closing parenthesis leaves the loop before the check at its top, so the last bytes are
    // measured here.
    check_size(_top_start);
    return out;
}

Object ContentReader::read_name(std::uint64_t) {
    Object out;
    out.kind = Object::Kind::Name;
    ++_position;  // /
    while (_position < _size && !is_delimiter(_data[_position])) {
        const auto b = _data[_position];
        if (b == '#') {
            // Both hex digits must exist before they are read. Since _position is below _size, the
            // subtraction cannot wrap.
            if (_size - _position - 1 < 2) fail("truncated_name_escape");
            const int hi = hex_value(_data[_position + 1]);
            const int lo = hex_value(_data[_position + 2]);
            if (hi < 0 || lo < 0) fail("invalid_hex");
            // "#41" gives 4 * 16 + 1 = 65, the letter A. A delimiter written this way joins the
            // name instead of ending it.
            out.bytes.push_back(static_cast<char>(hi * 16 + lo));
            _position += 3;
        } else {
            out.bytes.push_back(static_cast<char>(b));
            ++_position;
        }
        check_size(_top_start);
    }
    return out;
}

Object ContentReader::read_hex_string(std::uint64_t) {
    Object out;
    out.kind = Object::Kind::String;
    ++_position;  // <
    // Holds the first digit of a pair until its partner arrives, across any white space; -1 means
    // no digit is waiting.
    int pending = -1;
    while (true) {
        check_size(_top_start);
        if (_position >= _size) fail("unclosed_hex");
        const auto b = _data[_position++];
        if (is_white(b)) continue;
        if (b == '>') break;
        const int v = hex_value(b);
        if (v < 0) fail("invalid_hex");
        if (pending < 0) {
            pending = v;
        } else {
            out.bytes.push_back(static_cast<char>(pending * 16 + v));
            pending = -1;
        }
    }
    // An odd final digit is completed with 0: <901> gives the bytes 0x90 and 0x10.
    if (pending >= 0) out.bytes.push_back(static_cast<char>(pending * 16));
    return out;
}

Object ContentReader::read_array(std::uint64_t, int depth) {
    Object out;
    out.kind = Object::Kind::Array;
    ++_position;  // [
    while (true) {
        // Skipping here lets the ']' test see the next real byte. If the data has run out,
        // read_object below fails with truncated_object.
        skip_space();
        check_size(_top_start);
        if (_position < _size && _data[_position] == ']') {
            ++_position;
            break;
        }
        out.items.push_back(read_object(depth + 1));
        check_size(_top_start);
    }
    return out;
}

Object ContentReader::read_dictionary(std::uint64_t, int depth) {
    Object out;
    out.kind = Object::Kind::Dictionary;
    _position += 2;  // <<
    while (true) {
        skip_space();
        check_size(_top_start);
        // Only a doubled '>' closes the dictionary; a single one reaches read_object, which
        // rejects it as unexpected_close.
        if (_position + 1 < _size && _data[_position] == '>' && _data[_position + 1] == '>') {
            _position += 2;
            break;
        }
        out.items.push_back(read_object(depth + 1));
        check_size(_top_start);
    }
    // Pairing is checked once all items are in, since keys and values are read alike. Repeated
    // keys are kept in their original order.
    if (out.items.size() % 2 != 0) fail("odd_dictionary");
    for (std::size_t i = 0; i < out.items.size(); i += 2) {
        if (!out.items[i].is(Object::Kind::Name)) fail("dictionary_key_not_name");
    }
    return out;
}

Object ContentReader::read_bare_token(std::uint64_t start) {
    const auto first = _data[_position];
    // A token starting with any other byte is one byte long, so a quote operator ends at once even
    // when text follows directly. A letter start runs to the next delimiter, which keeps T* whole.
    const bool extends = is_letter(first) || is_digit(first) || first == '+' || first == '-' || first == '.';
    ++_position;
    if (extends) {
        while (_position < _size && !is_delimiter(_data[_position])) {
            ++_position;
            check_size(_top_start);
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(_data + start), _position - start);
    Object out;
    if (text == "true" || text == "false") {
        out.kind = Object::Kind::Boolean;
        out.boolean = text == "true";
        return out;
    }
    if (text == "obj" || text == "endobj" || text == "stream" || text == "endstream") {
        fail("object_stream_marker_in_content");
    }
    // The first byte commits the token to being a number: "12abc" fails as invalid_number and is
    // not split into 12 and abc.
    if (is_digit(first) || first == '+' || first == '-' || first == '.') {
        if (!well_formed_number(text)) fail("invalid_number");
        out.kind = Object::Kind::Number;
        out.bytes.assign(text);
        return out;
    }
    out.kind = Object::Kind::Operator;
    out.bytes.assign(text);
    return out;
}

}  // namespace inkwalker
