#include "app/models/script_file_text.h"

#include <cmath>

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

void append_value(std::string& out, const Json& value, int depth) {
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
            append_value(out, *it, depth + 1);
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
        for (const Json& item : value) {
            if (!first) out += ",\n";
            first = false;
            out.append(indent, ' ');
            append_value(out, item, depth + 1);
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

}  // namespace

std::string encode_script_file_text(const Json& payload) {
    std::string out;
    append_value(out, payload, 0);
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
    bool in_string = false;
    int depth = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\' && i + 1 < size) {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_NESTING) throw std::length_error("JSON nesting deeper than 1000 levels");
        } else if (c == ']' || c == '}') {
            --depth;
        } else {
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
        value = Json::parse(source);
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
