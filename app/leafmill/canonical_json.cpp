#include "app/leafmill/canonical_json.h"

#include "app/leafmill/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill {

namespace {

// Appends the text's JSON string form. Runs of bytes that need no escape go
// in one piece: digests write every text of every glyph this way.
void append_json_string(std::string_view text, std::string& out) {
    static const char* HEX = "0123456789abcdef";
    const char* s = text.data();
    const std::size_t n = text.size();
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                const char escaped[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
                out.append(escaped, sizeof escaped);
            }
        }
    }
    out.append(s + run, n - run);
    out += '"';
}

// A text with no UTF-8 form (a lone surrogate, malformed bytes) has no
// canonical text either. ASCII is always valid, so only a text with a byte
// above it goes to the full check.
void append_checked_string(std::string_view text, std::string& out) {
    const bool ascii = std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!ascii && !text::is_valid_utf8(text)) throw text::EncodingError("text has no UTF-8 form");
    append_json_string(text, out);
}

// The members of a record type in written order, each with its key text
// ("name": after the first, ,"name":) ready to append.
struct KeyOrder {
    std::vector<std::string> names;  // the type's names it was made from
    std::vector<std::size_t> order;
    std::string keys;
    std::vector<std::size_t> key_end;
};

KeyOrder make_key_order(const RecordType& type) {
    KeyOrder made;
    const auto& names = type.fields;
    made.names = names;
    made.order.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) made.order[i] = i;
    // UTF-8 byte order is code-point order.
    std::sort(made.order.begin(), made.order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    made.key_end.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) made.keys += ',';
        append_checked_string(names[made.order[i]], made.keys);
        made.keys += ':';
        made.key_end.push_back(made.keys.size());
    }
    return made;
}

// Record types are few and mostly static, so the key orders of the last
// ones met are remembered by address. An entry serves only while the type
// still has the names it was made from (a type can change, or a new one
// take a freed address); the shared ownership keeps an entry alive for a
// writer that is still using it when a nested record replaces it.
constexpr std::size_t KEY_ORDER_SLOTS = 64;

struct KeyOrderSlot {
    const RecordType* type = nullptr;
    std::shared_ptr<const KeyOrder> order;
};

std::shared_ptr<const KeyOrder> key_order(const RecordType& type) {
    thread_local std::array<KeyOrderSlot, KEY_ORDER_SLOTS> slots;
    KeyOrderSlot& slot = slots[(reinterpret_cast<std::uintptr_t>(&type) / alignof(RecordType)) % KEY_ORDER_SLOTS];
    if (slot.type == &type && slot.order->names == type.fields) return slot.order;
    auto made = std::make_shared<const KeyOrder>(make_key_order(type));
    slot.type = &type;
    slot.order = made;
    return made;
}

void append_integer(std::int64_t i, std::string& out) {
    char buf[24];
    const char* end = std::to_chars(buf, buf + sizeof buf, i).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void write(const GraphValue& v, std::string& out);

void write_items(const std::vector<GraphValue>& items, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        write(items[i], out);
    }
    out += ']';
}

// A record whose values are fewer than its names writes the first names'
// members only.
void write_short_record(const RecordType& type, const std::vector<GraphValue>& values, std::string& out) {
    const auto& names = type.fields;
    std::vector<std::size_t> order(std::min(names.size(), values.size()));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    out += '{';
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i) out += ',';
        append_checked_string(names[order[i]], out);
        out += ':';
        write(values[order[i]], out);
    }
    out += '}';
}

void write_record(const Record& r, std::string& out) {
    const RecordType& type = r.record_type();
    std::vector<GraphValue> copy;
    const std::vector<GraphValue>* values = r.stored_fields();
    if (!values) {
        copy = r.fields();
        values = &copy;
    }
    if (values->size() < type.fields.size()) {
        write_short_record(type, *values, out);
        return;
    }
    const auto keys = key_order(type);
    out += '{';
    std::size_t key_start = 0;
    for (std::size_t i = 0; i < keys->order.size(); ++i) {
        out.append(keys->keys, key_start, keys->key_end[i] - key_start);
        key_start = keys->key_end[i];
        write((*values)[keys->order[i]], out);
    }
    out += '}';
}

void write(const GraphValue& v, std::string& out) {
    switch (v.kind()) {
        case ValueKind::null: out += "null"; return;
        case ValueKind::boolean: out += std::get<bool>(v.value) ? "true" : "false"; return;
        case ValueKind::integer: append_integer(std::get<std::int64_t>(v.value), out); return;
        case ValueKind::floating: {
            const double d = std::get<double>(v.value);
            if (!std::isfinite(d)) throw std::invalid_argument("Out of range float values are not JSON compliant");
            append_shortest_float(d, out);
            return;
        }
        case ValueKind::text: append_checked_string(std::get<std::string>(v.value), out); return;
        case ValueKind::code: append_checked_string(std::get<CodeValue>(v.value).text, out); return;
        case ValueKind::tuple: {
            static const std::vector<GraphValue> EMPTY;
            write_items(v.items() ? *v.items() : EMPTY, out);
            return;
        }
        case ValueKind::list: {
            static const std::vector<GraphValue> EMPTY;
            const auto& l = std::get<GraphList>(v.value);
            write_items(l ? *l : EMPTY, out);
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
            write_record(*r, out);
            return;
        }
    }
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(text, out);
    return out;
}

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
