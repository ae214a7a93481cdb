#include "app/models/script_file_text.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "app/models/script_contract.h"

namespace tarvo::models {

namespace {

using utils::Json;

constexpr int MAX_NESTING = 1000;

// Non-finite tokens are carried through the standard parser as marker
// strings (control characters keep them apart from any real text).
const std::string MARK_PREFIX = "\x01tarvo-nonfinite:";
const std::string MARK_SUFFIX = "\x01";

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
    return text.compare(pos, std::char_traits<char>::length(token), token) == 0;
}

void restore_non_finite(Json& value) {
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (s.rfind(MARK_PREFIX, 0) == 0) {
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

    explicit TreeBuilder(Json& root) : _root(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t& /*text*/) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(value)); }
    bool binary(binary_t& value) { return put(Json(std::move(value))); }

    bool start_object(std::size_t /*size*/) {
        _open.push_back({true, _members.size()});
        return true;
    }
    bool key(string_t& name) {
        Open& object = _open.back();
        // The names seen so far, by a 64-bit summary: a name whose bit is
        // new cannot be a repeat, so most names are never compared.
        const unsigned char first = name.empty() ? 0 : static_cast<unsigned char>(name.front());
        const unsigned char last = name.empty() ? 0 : static_cast<unsigned char>(name.back());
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
        _members.emplace_back(name, Json());
        return true;
    }
    bool end_object() {
        const std::size_t start = _open.back().start;
        _open.pop_back();
        Json object(Json::value_t::object);
        auto& members = object.get_ref<Json::object_t&>();
        members.reserve(_members.size() - start);
        for (std::size_t i = start; i < _members.size(); ++i) {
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
        _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(start), _items.end());
        return put(std::move(array));
    }
    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
        throw error;
    }

private:
    struct Open {
        bool object;
        std::size_t start;            // its first member or item on the stack
        std::size_t pending = 0;      // the member whose value comes next
        std::uint64_t names = 0;
    };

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
            std::size_t end = size;
            while (from < size) {
                const void* quote = std::memchr(data + from, '"', size - from);
                if (quote == nullptr) break;
                const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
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
                prepared += "\"\\u0001tarvo-nonfinite:";
                prepared += token;
                prepared += "\\u0001\"";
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
        TreeBuilder builder(value);
        Json::sax_parse(source, &builder);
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
