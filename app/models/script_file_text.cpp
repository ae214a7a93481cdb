/*
 * Turns a Json value into indented script text and reads such text back, with NaN and the
 * infinities allowed as bare tokens. Encoding is one recursive walk that appends to a single
 * string. Reading first scans the text once to bound its nesting and to swap non-finite tokens for
 * marker strings, because standard JSON has no form for them. A strict reader then drives a tree
 * builder through parse events; if it gives up, the library's parser replays the whole text into a
 * fresh builder. Markers are turned back into numbers last, once the tree is complete.
 */
#include "app/models/script_file_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "app/models/script_contract.h"
#include "app/utils/utf8.h"

namespace tarvo::models {

namespace {

using utils::Json;

// Deepest container nesting the reader takes: the 1000th open bracket passes and the 1001st
// throws. The scan checks this before any parsing, so it also bounds the recursion of StrictReader
// and restore_non_finite.
constexpr int MAX_NESTING = 1000;

// Non-finite tokens are carried through the standard parser as marker
// strings (control characters keep them apart from any real text).
const std::string MARK_PREFIX = "\x01tarvo-nonfinite:";
const std::string MARK_SUFFIX = "\x01";

// Writes a value that is neither object nor array. Strings and non-finite doubles are handled
// here; finite doubles, integers, booleans and null go on to append_canonical_json.
void append_scalar(std::string& out, const Json& value) {
    if (value.is_string()) {
        append_canonical_json_text(out, value.get_ref<const std::string&>());
        return;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) {
            out += "NaN";
            return;
        }
        if (std::isinf(d)) {
            out += d > 0 ? "Infinity" : "-Infinity";
            return;
        }
    }
    append_canonical_json(out, value);
}

// With `release`, each member and item is freed as soon as it is written,
// while its memory is still warm; the value is left as a shell of nulls.
template <bool release, typename Value>
void append_value(std::string& out, Value& value, int depth) {
    // Members sit one level deeper than their brackets: at depth 0 they get 2 spaces and the
    // closing bracket none, at depth 1 they get 4 and 2. The caller has already placed the opening
    // bracket, so {"a":[1]} puts "[" on the line of its key and 1 on a line of its own with 4
    // spaces.
    const std::size_t indent = static_cast<std::size_t>(2 * (depth + 1));
    const std::size_t closing = static_cast<std::size_t>(2 * depth);
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ",\n";
            first = false;
            out.append(indent, ' ');
            append_canonical_json_text(out, it.key());
            out += ": ";
            append_value<release>(out, *it, depth + 1);
            // The member is set to null rather than erased, so the container keeps its size and
            // the iterator stays valid. The test has to be if constexpr, because the non-releasing
            // form is instantiated with a const Value that can't be assigned.
            if constexpr (release) *it = nullptr;
        }
        out += '\n';
        out.append(closing, ' ');
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (auto& item : value) {
            if (!first) out += ",\n";
            first = false;
            out.append(indent, ' ');
            append_value<release>(out, item, depth + 1);
            if constexpr (release) item = nullptr;
        }
        out += '\n';
        out.append(closing, ' ');
        out += ']';
    } else {
        append_scalar(out, value);
    }
}

bool starts_with_at(const std::string& text, std::size_t pos, const char* token) {
    // compare() clamps the length at the end of the text, so a cut-off token such as "Na" compares
    // unequal instead of being read past the end. pos must not exceed the text's size.
    return text.compare(pos, std::char_traits<char>::length(token), token) == 0;
}

// Walks the finished tree and replaces each marker string with its double, in place. For objects
// the loop visits the member values, not their names.
void restore_non_finite(Json& value) {
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (s.rfind(MARK_PREFIX, 0) == 0) {
            // The token is a copy because s refers into value: the assignments below destroy the
            // string that s names.
            const std::string token = s.substr(MARK_PREFIX.size(), s.size() - MARK_PREFIX.size() - MARK_SUFFIX.size());
            if (token == "NaN") value = std::nan("");
            else if (token == "Infinity") value = HUGE_VAL;
            else if (token == "-Infinity") value = -HUGE_VAL;
        }
    } else if (value.is_structured()) {
        for (Json& item : value) restore_non_finite(item);
    }
}

// The parsed value, built bottom-up: the members and items of the open
// containers wait on two stacks and each container gets its own in one
// reserved block when it closes. (The library's own builder appends member
// by member, and an object's storage copies rather than moves its members
// whenever it grows.) The result is the library's: members in the order of
// their first appearance, a repeated name taking the later value.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The root is held by reference and is assigned when the outermost value is complete, so it
    // must outlive the builder. Every callback that returns true tells the parser to go on.
    explicit TreeBuilder(Json& root) : _root(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t& /*text*/) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(value)); }
    // A text the caller is done with.
    bool string_taken(string_t&& value) { return put(Json(std::move(value))); }
    bool binary(binary_t& value) { return put(Json(std::move(value))); }

    bool start_object(std::size_t /*size*/) {
        // Remembers where this container's members begin on the shared stack. Members of inner
        // objects pile up above that point and are gone again when the inner object closes, so on
        // closing, everything from start upward belongs to this object.
        _open.push_back({true, _members.size()});
        return true;
    }
    // Chooses the slot that the next put() fills: the existing one for a repeated name, otherwise
    // a new one holding null. {"a":1,"b":2,"a":3} therefore gives a=3 and then b=2.
    bool key(string_t& name) {
        Open& object = _open.back();
        // The names seen so far, by a 64-bit summary: a name whose bit is
        // new cannot be a repeat, so most names are never compared.
        const unsigned char first = name.empty() ? 0 : static_cast<unsigned char>(name.front());
        const unsigned char last = name.empty() ? 0 : static_cast<unsigned char>(name.back());
        // For "id" the sum is 2*7 + 105*3 + 100 = 429, and 429 & 63 = 45, so bit 45 stands for it.
        // Different names can share a bit, so a set bit merely starts the comparison below and
        // proves nothing by itself.
        const std::uint64_t bit = std::uint64_t{1} << ((name.size() * 7 + first * 3 + last) & 63);
        if (object.names & bit) {
            for (std::size_t i = object.start; i < _members.size(); ++i) {
                if (_members[i].first == name) {
                    object.pending = i;
                    return true;
                }
            }
        }
        object.names |= bit;
        object.pending = _members.size();
        // The name is copied, which leaves the caller free to reuse its buffer for the names of
        // nested objects.
        _members.emplace_back(name, Json());
        return true;
    }
    bool end_object() {
        const std::size_t start = _open.back().start;
        // The entry is popped before put() runs, so that the finished object lands in its parent,
        // or in the root if none is open.
        _open.pop_back();
        Json object(Json::value_t::object);
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(_members.size() - start);
        for (std::size_t i = start; i < _members.size(); ++i) {
            // Appending directly relies on key() having already merged repeated names; nothing
            // here looks for duplicates. The exact reserve above keeps the storage from growing,
            // and so from copying members, during this loop.
            members.emplace_back(std::move(_members[i].first), std::move(_members[i].second));
        }
        _members.erase(_members.begin() + static_cast<std::ptrdiff_t>(start), _members.end());
        return put(std::move(object));
    }
    bool start_array(std::size_t /*size*/) {
        _open.push_back({false, _items.size()});
        return true;
    }
    bool end_array() {
        const std::size_t start = _open.back().start;
        _open.pop_back();
        Json array(Json::value_t::array);
        auto& items = array.get_ref<Json::array_t&>();
        items.reserve(_items.size() - start);
        for (std::size_t i = start; i < _items.size(); ++i) items.push_back(std::move(_items[i]));
        // Drops the moved-from shells, so the parent's items are again on top of the stack before
        // put() appends the finished array to them.
        _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(start), _items.end());
        return put(std::move(array));
    }
    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
        // Being a template, this throws the error with the type the library passed, which lets
        // parse_script_file_text catch parse_error and out_of_range separately.
        throw error;
    }

private:
    struct Open {
        bool object;
        std::size_t start;            // its first member or item on the stack
        // An index, not a pointer: nested objects push onto the same vector while this member's
        // value is being read and may make it reallocate.
        std::size_t pending = 0;      // the member whose value comes next
        std::uint64_t names = 0;
    };

    // Every value, scalar or finished container, passes through here. The innermost open container
    // decides where it goes: the pending member of an object, the end of the item stack for an
    // array, or the root when nothing is open.
    bool put(Json&& value) {
        if (_open.empty()) {
            _root = std::move(value);
        } else if (_open.back().object) {
            _members[_open.back().pending].second = std::move(value);
        } else {
            _items.push_back(std::move(value));
        }
        return true;
    }

    Json& _root;
    std::vector<Open> _open;
    std::vector<std::pair<std::string, Json>> _members;
    std::vector<Json> _items;
};

// A strict reader of well-formed JSON text, feeding the same builder. It
// names no errors: at the first thing it does not take (malformed text, and
// also numbers beyond the integer or double range) it gives up, and the
// library's parser reads the text again, to the same tree or to its error.
class StrictReader {
public:
    StrictReader(const std::string& text, TreeBuilder& out)
        : _p(text.data()), _end(text.data() + text.size()), _out(out) {}

    bool read() {
        skip_space();
        if (!value()) return false;
        skip_space();
        // One value must use up the whole text; for "1 2" the root has been set by now, yet the
        // result is still false.
        return _p == _end;
    }

private:
    void skip_space() {
        while (_p != _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
    }

    bool literal(const char* word, std::size_t size) {
        // The length is tested first, so memcmp can't run past the end of the text.
        if (static_cast<std::size_t>(_end - _p) < size || std::memcmp(_p, word, size) != 0) return false;
        _p += size;
        return true;
    }

    // Dispatches on the first byte, with surrounding space left to the callers. Anything
    // unrecognised falls to number(), which refuses it; that is also how the stray bracket in
    // "[1,]" is caught.
    bool value() {
        if (_p == _end) return false;
        switch (*_p) {
            case '{': return object();
            case '[': return array();
            case '"': {
                std::string text;
                if (!string(text)) return false;
                return _out.string_taken(std::move(text));
            }
            case 't': return literal("true", 4) && _out.boolean(true);
            case 'f': return literal("false", 5) && _out.boolean(false);
            case 'n': return literal("null", 4) && _out.null();
            default: return number();
        }
    }

    bool object() {
        ++_p;
        _out.start_object(static_cast<std::size_t>(-1));
        skip_space();
        if (_p != _end && *_p == '}') {
            ++_p;
            return _out.end_object();
        }
        while (true) {
            // A name is demanded on each round, so a comma followed by "}" fails here. The empty
            // object was already dealt with above.
            if (_p == _end || *_p != '"' || !string(_key)) return false;
            _out.key(_key);
            skip_space();
            if (_p == _end || *_p != ':') return false;
            ++_p;
            skip_space();
            if (!value()) return false;
            skip_space();
            if (_p == _end) return false;
            if (*_p == '}') {
                ++_p;
                return _out.end_object();
            }
            if (*_p != ',') return false;
            ++_p;
            skip_space();
        }
    }

    bool array() {
        ++_p;
        _out.start_array(static_cast<std::size_t>(-1));
        skip_space();
        if (_p != _end && *_p == ']') {
            ++_p;
            return _out.end_array();
        }
        while (true) {
            if (!value()) return false;
            skip_space();
            if (_p == _end) return false;
            if (*_p == ']') {
                ++_p;
                return _out.end_array();
            }
            if (*_p != ',') return false;
            ++_p;
            skip_space();
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Checks the JSON grammar by hand and then converts the span from start to _p. value()
    // guarantees that there is at least one byte to look at.
    bool number() {
        const char* const start = _p;
        if (*_p == '-') ++_p;
        if (_p == _end) return false;
        if (*_p == '0') {
            // A leading zero stands alone: in "01" the number ends after the 0, and the caller
            // then fails on the 1.
            ++_p;
        } else if (*_p >= '1' && *_p <= '9') {
            while (_p != _end && is_digit(*_p)) ++_p;
        } else {
            return false;
        }
        bool integral = true;
        if (_p != _end && *_p == '.') {
            integral = false;
            ++_p;
            if (_p == _end || !is_digit(*_p)) return false;
            while (_p != _end && is_digit(*_p)) ++_p;
        }
        if (_p != _end && (*_p == 'e' || *_p == 'E')) {
            integral = false;
            ++_p;
            if (_p != _end && (*_p == '+' || *_p == '-')) ++_p;
            if (_p == _end || !is_digit(*_p)) return false;
            while (_p != _end && is_digit(*_p)) ++_p;
        }
        // The library's kinds: unsigned without a sign, signed with one,
        // and a double for a fraction or an exponent.
        if (integral && *start == '-') {
            std::int64_t number = 0;
            const auto [end, error] = std::from_chars(start, _p, number);
            return error == std::errc() && end == _p && _out.number_integer(number);
        }
        if (integral) {
            std::uint64_t number = 0;
            const auto [end, error] = std::from_chars(start, _p, number);
            // 18446744073709551615 is the largest value taken here. One more makes from_chars
            // report an error, and the text goes to the library's parser.
            return error == std::errc() && end == _p && _out.number_unsigned(number);
        }
        double number = 0;
        const auto [end, error] = std::from_chars(start, _p, number);
        static const std::string no_text;
        return error == std::errc() && end == _p && std::isfinite(number) && _out.number_float(number, no_text);
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(char32_t& out) {
        if (_end - _p < 4) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_digit(_p[k]);
            if (digit < 0) return false;
            // Each digit shifts the earlier ones up by four bits: "0041" runs through 0, 0, 4 and
            // ends at 0x41, the letter A.
            out = (out << 4) | static_cast<char32_t>(digit);
        }
        _p += 4;
        return true;
    }

    bool escape(std::string& out) {
        if (_p == _end) return false;
        const char c = *_p++;
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': {
                char32_t cp = 0;
                if (!hex4(cp)) return false;
                // A low surrogate is valid solely as the second half of a pair, so one that comes
                // first is refused.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = 0;
                    if (_end - _p < 2 || _p[0] != '\\' || _p[1] != 'u') return false;
                    _p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utils::append_code_point(out, cp);
                return true;
            }
            default: return false;
        }
    }

    // Expects _p on the opening quote and leaves it after the closing one. Ordinary bytes are not
    // copied singly: run marks where the uncopied stretch begins, and the stretch is appended
    // whole at an escape or at the end.
    bool string(std::string& out) {
        out.clear();
        ++_p;
        const char* run = _p;
        while (_p != _end) {
            const auto c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                out.append(run, _p);
                ++_p;
                return true;
            }
            if (c == '\\') {
                out.append(run, _p);
                ++_p;
                if (!escape(out)) return false;
                run = _p;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++_p;
            } else {
                const std::size_t length = utils::utf8_sequence_length(reinterpret_cast<const unsigned char*>(_p),
                                                                       static_cast<std::size_t>(_end - _p));
                // A length of 0 is treated as a malformed sequence; otherwise the whole sequence
                // is stepped over and stays in the current run unchanged.
                if (length == 0) return false;
                _p += length;
            }
        }
        return false;
    }

    const char* _p;
    const char* const _end;
    TreeBuilder& _out;
    std::string _key;
};

}  // namespace

std::string encode_script_file_text(const Json& payload) {
    std::string out;
    append_value<false>(out, payload, 0);
    return out;
}

std::string encode_script_file_text(Json&& payload) {
    std::string out;
    append_value<true>(out, payload, 0);
    payload = nullptr;
    return out;
}

Json parse_script_file_text(const std::string& text) {
    // The standard parser would skip a byte-order mark; the file form has none.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        throw ScriptJsonSyntaxError("Unexpected UTF-8 BOM: line 1 column 1 (char 0)");
    }
    // The non-finite tokens are rewritten into marked strings; the text is
    // copied only from the first of them on, most files have none.
    std::string prepared;
    // Index of the first byte of text not yet carried over to prepared. In [NaN,1] the token at 1
    // first brings over "[", then copied becomes 4, and the tail ",1]" follows after the loop.
    std::size_t copied = 0;
    bool replaced = false;
    int depth = 0;
    const std::size_t size = text.size();
    const char* const data = text.data();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            // The string ends at the next quote after an even run of
            // backslashes (each backslash escapes the byte after it).
            std::size_t from = i + 1;
            // Stays at size if no closing quote is found, which ends the scan and leaves the error
            // to the parsers. Skipping strings whole keeps brackets and tokens inside them from
            // being counted or replaced.
            std::size_t end = size;
            while (from < size) {
                const void* quote = std::memchr(data + from, '"', size - from);
                if (quote == nullptr) break;
                const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
                // Counts the backslashes directly before the quote, stopping at the start of the
                // string. One backslash means an escaped quote and the search goes on; two are an
                // escaped backslash, and the quote closes the string.
                std::size_t run = 0;
                while (at - run > i + 1 && data[at - run - 1] == '\\') ++run;
                if (run % 2 == 0) {
                    end = at;
                    break;
                }
                from = at + 1;
            }
            i = end;  // the closing quote, or past the end
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > MAX_NESTING) throw std::length_error("JSON nesting deeper than 1000 levels");
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == 'N' || c == 'I' || c == '-') {
            const char* token = nullptr;
            if (c == 'N' && starts_with_at(text, i, "NaN")) token = "NaN";
            else if (c == 'I' && starts_with_at(text, i, "Infinity")) token = "Infinity";
            else if (c == '-' && starts_with_at(text, i, "-Infinity")) token = "-Infinity";
            if (token != nullptr) {
                if (!replaced) prepared.reserve(size + 64);
                prepared.append(text, copied, i - copied);
                // The control character is written as an escape because a raw one is not allowed
                // inside a JSON string. Once decoded, the text must equal MARK_PREFIX, or
                // restore_non_finite won't recognise it.
                prepared += "\"\\u0001tarvo-nonfinite:";
                prepared += token;
                prepared += "\\u0001\"";
                // Moves to the token's last byte and the loop steps past it, so the "Infinity"
                // inside "-Infinity" is not matched a second time.
                i += std::char_traits<char>::length(token) - 1;
                copied = i + 1;
                replaced = true;
            }
        }
    }
    if (replaced) prepared.append(text, copied, std::string::npos);
    const std::string& source = replaced ? prepared : text;
    Json value;
    try {
        TreeBuilder fast(value);
        if (!StrictReader(source, fast).read()) {
            // The strict reader may have set the root before failing on trailing text, and its
            // builder may still hold half-built containers, so the second pass starts with both
            // fresh.
            value = Json();
            TreeBuilder builder(value);
            Json::sax_parse(source, &builder);
        }
    } catch (const Json::parse_error& e) {
        throw ScriptJsonSyntaxError(e.what());
    } catch (const Json::out_of_range& e) {
        // A number beyond the double range ("1e400") is no value of this file form.
        throw ScriptJsonSyntaxError(e.what());
    }
    if (replaced) restore_non_finite(value);
    return value;
}

}  // namespace tarvo::models
