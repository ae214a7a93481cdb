/*
 * Gives typed access to a graph value's payload and renders whole graphs as text in which each
 * value carries its kind. The renderer switches on the kind and recurses through a shared item
 * helper, so containers and records nest to the depth of the graph. Floats go through one
 * formatter that appends to a caller's string. Reading a payload by kind relies on ValueKind
 * listing its members in the same order as the alternatives of Storage, because the kind is the
 * variant's index.
 */
#include "app/leafmill/record_graph.h"

#include <charconv>
#include <cmath>

namespace leafmill {

// Copies of a container value share one pointer and so one identity, while equal containers built
// separately differ. Bytes count with the scalars here and give null, as does a container whose
// pointer is empty.
const void* GraphValue::identity() const {
    switch (kind()) {
        case ValueKind::tuple: return std::get<GraphTuple>(value).get();
        case ValueKind::list: return std::get<GraphList>(value).get();
        case ValueKind::set: return std::get<SetValue>(value).items.get();
        case ValueKind::record: return std::get<std::shared_ptr<const Record>>(value).get();
        default: return nullptr;
    }
}

// Null means either another kind or a record value holding an empty pointer.
const Record* GraphValue::record() const {
    auto* r = std::get_if<std::shared_ptr<const Record>>(&value);
    return r ? r->get() : nullptr;
}

// Lists and sets also give null, so a caller that accepts those must read them from the variant
// itself.
const std::vector<GraphValue>* GraphValue::items() const {
    auto* t = std::get_if<GraphTuple>(&value);
    return t && *t ? t->get() : nullptr;
}

GraphTuple make_tuple(std::vector<GraphValue> items) {
    return std::make_shared<const std::vector<GraphValue>>(std::move(items));
}

void append_shortest_float(double d, std::string& out) {
    // NaN and the infinities must leave early: to_chars writes them without an exponent, which the
    // digit parsing below depends on. The sign of a NaN is dropped.
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest round-trip digits come from the scientific form; the
    // layout (positional for exponents -4 to 15) is ours. Every piece goes
    // through a stack buffer: this runs once per number of every digest.
    char sci[32];
    const char* const sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
    // The sign is read from the text, not from d < 0, so that negative zero keeps it and becomes
    // "-0.0".
    const bool negative = sci[0] == '-';
    const char* p = sci + (negative ? 1 : 0);
    char digits[24];
    std::size_t count = 0;
    // Gathers the significant digits without the point and leaves p on the 'e'. For 1234.5 the
    // text is "1.2345e+03", giving digits 12345 and exponent 3.
    for (; p < sci_end && *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    // to_chars writes the exponent as a sign and at least two digits.
    const bool exponent_negative = p[1] == '-';
    int magnitude = 0;
    for (const char* q = p + 2; q < sci_end; ++q) magnitude = magnitude * 10 + (*q - '0');
    const int exponent = exponent_negative ? -magnitude : magnitude;
    // Longest text: sign, "0.000" and 17 digits, or 17 digits, a point,
    // padding zeros up to 16 places and ".0".
    char text[48];
    std::size_t n = 0;
    if (negative) text[n++] = '-';
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            text[n++] = '0';
            text[n++] = '.';
            // The point already accounts for one place, so 0.0001 (digit 1, exponent -4) gets
            // three zeros after "0.".
            for (int k = 0; k < -exponent - 1; ++k) text[n++] = '0';
            for (std::size_t k = 0; k < count; ++k) text[n++] = digits[k];
        } else {
            // The number of digits before the point: exponent 3 puts four there, so 12345 becomes
            // "1234.5".
            const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            if (count <= whole) {
                for (std::size_t k = 0; k < count; ++k) text[n++] = digits[k];
                // Digits that run out before the point are padded with zeros, then ".0" marks the
                // value as a float: 100 has the single digit 1 and whole = 3, giving "100.0".
                for (std::size_t k = count; k < whole; ++k) text[n++] = '0';
                text[n++] = '.';
                text[n++] = '0';
            } else {
                for (std::size_t k = 0; k < whole; ++k) text[n++] = digits[k];
                text[n++] = '.';
                for (std::size_t k = whole; k < count; ++k) text[n++] = digits[k];
            }
        }
        out.append(text, n);
        return;
    }
    text[n++] = digits[0];
    if (count > 1) {
        text[n++] = '.';
        for (std::size_t k = 1; k < count; ++k) text[n++] = digits[k];
    }
    text[n++] = 'e';
    text[n++] = exponent_negative ? '-' : '+';
    // to_chars writes the bare integer, so a one-digit exponent needs its leading zero here, as in
    // "1e-05".
    if (magnitude < 10) text[n++] = '0';
    n = static_cast<std::size_t>(std::to_chars(text + n, text + sizeof text, magnitude).ptr - text);
    out.append(text, n);
}

std::string shortest_float(double d) {
    std::string out;
    append_shortest_float(d, out);
    return out;
}

namespace {

// Only quotes and backslashes are escaped, which is enough to keep the closing quote unambiguous;
// other bytes, line breaks included, pass through unchanged.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Items appear in stored order, for sets too; nothing is sorted here.
void dump_items(const std::vector<GraphValue>& items, std::string& out) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += dump_graph_value(items[i]);
    }
}

}  // namespace

std::string dump_graph_value(const GraphValue& v) {
    switch (v.kind()) {
        case ValueKind::null: return "None";
        case ValueKind::boolean: return std::get<bool>(v.value) ? "bool:True" : "bool:False";
        case ValueKind::integer: return "int:" + std::to_string(std::get<std::int64_t>(v.value));
        case ValueKind::floating: return "float:" + shortest_float(std::get<double>(v.value));
        case ValueKind::text: return "str:" + quoted(std::get<std::string>(v.value));
        case ValueKind::code: return "Code:" + quoted(std::get<CodeValue>(v.value).text);
        case ValueKind::bytes: return "bytes:" + quoted(std::get<BytesValue>(v.value).bytes);
        case ValueKind::tuple: {
            std::string out = "tuple(";
            // An empty pointer and an empty sequence both print as "tuple()"; lists and sets treat
            // the two alike as well.
            if (auto* items = v.items()) dump_items(*items, out);
            return out + ")";
        }
        case ValueKind::list: {
            std::string out = "list[";
            if (auto& l = std::get<GraphList>(v.value)) dump_items(*l, out);
            return out + "]";
        }
        case ValueKind::set: {
            std::string out = "set{";
            if (auto& s = std::get<SetValue>(v.value).items) dump_items(*s, out);
            return out + "}";
        }
        case ValueKind::record: {
            const Record* r = v.record();
            // A record value without a record prints the same as the null kind.
            if (!r) return "None";
            const RecordType& type = r->record_type();
            std::string out = type.name + "(";
            auto values = r->fields();
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (i) out += ", ";
                // A record may return more values than its type declares names for; the surplus
                // ones are labelled "?" instead of reading past the names.
                out += (i < type.fields.size() ? type.fields[i] : "?") + "=" + dump_graph_value(values[i]);
            }
            return out + ")";
        }
    }
    return "?";
}

}  // namespace leafmill
