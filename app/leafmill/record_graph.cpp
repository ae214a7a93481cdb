#include "app/leafmill/record_graph.h"

#include <charconv>
#include <cmath>

namespace leafmill {

const void* GraphValue::identity() const {
    switch (kind()) {
        case ValueKind::tuple: return std::get<GraphTuple>(value).get();
        case ValueKind::list: return std::get<GraphList>(value).get();
        case ValueKind::set: return std::get<SetValue>(value).items.get();
        case ValueKind::record: return std::get<std::shared_ptr<const Record>>(value).get();
        default: return nullptr;
    }
}

const Record* GraphValue::record() const {
    auto* r = std::get_if<std::shared_ptr<const Record>>(&value);
    return r ? r->get() : nullptr;
}

const std::vector<GraphValue>* GraphValue::items() const {
    auto* t = std::get_if<GraphTuple>(&value);
    return t && *t ? t->get() : nullptr;
}

GraphTuple make_tuple(std::vector<GraphValue> items) {
    return std::make_shared<const std::vector<GraphValue>>(std::move(items));
}

std::string shortest_float(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // The shortest round-trip digits come from the scientific form; the
    // layout (positional for exponents -4 to 15) is ours.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const bool negative = sci.front() == '-';
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e_at; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exponent = std::stoi(sci.substr(e_at + 1));
    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits + std::string(whole - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, whole) + "." + digits.substr(whole);
            }
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    out += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += "0";
    return out + std::to_string(magnitude);
}

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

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
            if (!r) return "None";
            const RecordType& type = r->record_type();
            std::string out = type.name + "(";
            auto values = r->fields();
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (i) out += ", ";
                out += (i < type.fields.size() ? type.fields[i] : "?") + "=" + dump_graph_value(values[i]);
            }
            return out + ")";
        }
    }
    return "?";
}

}  // namespace leafmill
