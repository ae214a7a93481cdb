/*
 * Writes a position record as JSON in one pass over a fixed key list instead of handing the whole
 * record to the general encoder. make_encoder compares the field names once and works out where
 * each key's value sits; the callable it returns then sends matrix keys through a cache of
 * finished texts and the rest through direct number formatting. Values outside these fast cases go
 * to the general encoder, so its output rules still govern them.
 */
#include "app/glyphyard/position_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace glyphyard::position_json {

namespace {

using leafmill::GraphValue;
using leafmill::ValueKind;

constexpr bool is_vector_key(std::string_view key) {
    return key == "after" || key == "before" || key == "ctm" || key == "line_after" || key == "line_before" ||
           key == "params";
}

struct RecordEncoder {
    Encoder encode;
    std::type_index type;
    // For each key of POSITION_KEYS, its field's place in declaration order.
    std::array<std::size_t, POSITION_KEYS.size()> slot{};
    // Each entry keeps its matrix alive, so no other object can take its address.
    std::unordered_map<const void*, std::pair<GraphValue, std::string>> cache;

    RecordEncoder(Encoder encode, std::type_index type) : encode(std::move(encode)), type(type) {}

    void scalar(const GraphValue& v, std::string& out) const {
        if (v.kind() == ValueKind::integer) {
            // The longest 64-bit integer, with its minus sign, takes 20 characters, so to_chars
            // cannot run out of room.
            char buf[24];
            const char* end = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v.value)).ptr;
            out.append(buf, static_cast<std::size_t>(end - buf));
            return;
        }
        if (v.kind() == ValueKind::floating) {
            const double d = std::get<double>(v.value);
            // NaN and infinity drop through to the general encoder, which decides how they are
            // written or refused.
            if (std::isfinite(d)) {
                leafmill::append_shortest_float(d, out);
                return;
            }
        }
        out += encode(v);
    }

    void vector(const GraphValue& v, std::string& out) {
        const void* id = v.identity();
        if (id) {
            auto hit = cache.find(id);
            if (hit != cache.end() && hit->second.first.identity() == id) {
                out += hit->second.second;
                return;
            }
        }
        std::string text = encode(v);
        out += text;
        // Only tuples of exactly six floats are remembered; other values are encoded afresh each
        // time. When the cache is full, entries already held still give hits.
        if (v.kind() == ValueKind::tuple && v.items() && v.items()->size() == 6 &&
            std::all_of(v.items()->begin(), v.items()->end(),
                        [](const GraphValue& e) { return e.kind() == ValueKind::floating; }) &&
            cache.size() < VECTOR_CACHE_LIMIT)
            cache.emplace(id, std::make_pair(v, std::move(text)));
    }

    std::string operator()(const GraphValue& p) {
        const leafmill::Record* r = p.record();
        if (!r || std::type_index(typeid(*r)) != type) return encode(p);
        const auto values = r->fields();
        std::string out;
        out.reserve(512);
        out += '{';
        for (std::size_t k = 0; k < POSITION_KEYS.size(); ++k) {
            if (k) out += ',';
            out += '"';
            out += POSITION_KEYS[k];
            out += "\":";
            const GraphValue& value = values.at(slot[k]);
            if (is_vector_key(POSITION_KEYS[k]))
                vector(value, out);
            else
                scalar(value, out);
        }
        out += '}';
        return out;
    }
};

}  // namespace

Encoder make_encoder(Encoder encode, std::type_index position_type, const leafmill::RecordType& fields) {
    std::vector<std::string> sorted = fields.fields;
    std::sort(sorted.begin(), sorted.end());
    // The four-iterator form also compares lengths, so a missing or additional field selects the
    // general encoder. This must come before encode is moved from.
    if (!std::equal(sorted.begin(), sorted.end(), POSITION_KEYS.begin(), POSITION_KEYS.end())) return encode;
    auto state = std::make_shared<RecordEncoder>(std::move(encode), position_type);
    // The names are known to match here, so find cannot miss. If "id" is declared first, its slot
    // is 0 although it is the ninth key written.
    for (std::size_t k = 0; k < POSITION_KEYS.size(); ++k)
        state->slot[k] = static_cast<std::size_t>(
            std::find(fields.fields.begin(), fields.fields.end(), POSITION_KEYS[k]) - fields.fields.begin());
    // Copies of the returned function share one state, and with it one cache.
    return [state](const GraphValue& p) { return (*state)(p); };
}

}  // namespace glyphyard::position_json
