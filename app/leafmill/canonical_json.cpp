#include "app/leafmill/canonical_json.h"

#include "app/leafmill/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace leafmill {

std::string json_string(const std::string& text) {
    static const char* HEX = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

namespace {

void write(const GraphValue& v, std::string& out);

// A text with no UTF-8 form (a lone surrogate, malformed bytes) has no
// canonical text either.
std::string checked_string(const std::string& text) {
    if (!text::is_valid_utf8(text)) throw text::EncodingError("text has no UTF-8 form");
    return json_string(text);
}

void write_items(const std::vector<GraphValue>& items, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        write(items[i], out);
    }
    out += ']';
}

void write(const GraphValue& v, std::string& out) {
    switch (v.kind()) {
        case ValueKind::null: out += "null"; return;
        case ValueKind::boolean: out += std::get<bool>(v.value) ? "true" : "false"; return;
        case ValueKind::integer: out += std::to_string(std::get<std::int64_t>(v.value)); return;
        case ValueKind::floating: {
            const double d = std::get<double>(v.value);
            if (!std::isfinite(d)) throw std::invalid_argument("Out of range float values are not JSON compliant");
            out += shortest_float(d);
            return;
        }
        case ValueKind::text: out += checked_string(std::get<std::string>(v.value)); return;
        case ValueKind::code: out += checked_string(std::get<CodeValue>(v.value).text); return;
        case ValueKind::tuple: {
            static const std::vector<GraphValue> EMPTY;
            write_items(v.items() ? *v.items() : EMPTY, out);
            return;
        }
        case ValueKind::list: {
            const auto& l = std::get<GraphList>(v.value);
            write_items(l ? *l : std::vector<GraphValue>{}, out);
            return;
        }
        case ValueKind::set: throw std::invalid_argument("a set has no JSON form");
        case ValueKind::bytes: throw std::invalid_argument("bytes have no JSON form");
        case ValueKind::record: {
            const Record* r = v.record();
            if (!r) {
                out += "null";
                return;
            }
            const auto& names = r->record_type().fields;
            const auto values = r->fields();
            std::vector<std::size_t> order(std::min(names.size(), values.size()));
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            // UTF-8 byte order is code-point order.
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
            out += '{';
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (i) out += ',';
                out += checked_string(names[order[i]]);
                out += ':';
                write(values[order[i]], out);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string canonical_json(const GraphValue& value) {
    std::string out;
    write(value, out);
    return out;
}

void append_canonical_json(const GraphValue& value, std::string& out) { write(value, out); }

namespace {

template <class J>
void write_spaced(const J& value, const SpacedJsonForm& form, std::string& out) {
    switch (value.type()) {
        case J::value_t::object: {
            std::vector<std::pair<const std::string*, const J*>> members;
            for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
            if (form.sort_keys)
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& x, const auto& y) { return *x.first < *y.first; });
            out += '{';
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) out += ", ";
                first = false;
                out += json_string(*key);
                out += ": ";
                write_spaced(*member, form, out);
            }
            out += '}';
            return;
        }
        case J::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                write_spaced(item, form, out);
            }
            out += ']';
            return;
        }
        case J::value_t::string:
            out += json_string(value.template get_ref<const std::string&>());
            return;
        case J::value_t::number_float: {
            const double d = value.template get<double>();
            if (form.floats == SpacedJsonForm::Floats::library) {
                out += value.dump();
            } else if (std::isfinite(d)) {
                out += shortest_float(d);
            } else if (form.floats == SpacedJsonForm::Floats::shortest_named) {
                out += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
            } else {
                throw std::invalid_argument("the document holds a number JSON cannot write");
            }
            return;
        }
        case J::value_t::binary:
        case J::value_t::discarded:
            throw std::invalid_argument("a value without a JSON form");
        default:
            // null, booleans and integers.
            out += value.dump();
    }
}

}  // namespace

std::string spaced_json(const nlohmann::ordered_json& value, const SpacedJsonForm& form) {
    std::string out;
    write_spaced(value, form, out);
    return out;
}

std::string spaced_json(const nlohmann::json& value, const SpacedJsonForm& form) {
    std::string out;
    write_spaced(value, form, out);
    return out;
}

}  // namespace leafmill
