#pragma once
// A fast canonical JSON writer for position records. For a record of exactly
// the position type it writes the same text as the general encoder gives for
// the mapping of the record's 22 fields, from fixed pieces in a fixed key
// order; every other value goes to the general encoder unchanged. The texts
// of shared six-number matrices are remembered per encoder, by identity.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <typeindex>

#include "app/leafmill/record_graph.h"

namespace glyphyard::position_json {

using Encoder = std::function<std::string(const leafmill::GraphValue&)>;

// The field names of a position record in ascending code-point order.
inline constexpr std::array<std::string_view, 22> POSITION_KEYS = {
    "active",      "after",       "before", "binding", "char_gap", "ctm",   "first_glyph", "glyph_count",
    "id",          "leading",     "line_after", "line_before", "object", "op", "params", "render",
    "resource",    "rise",        "scale",  "scope",   "size",     "word_gap"};

// Matrix texts remembered per encoder; further matrices are written but no
// longer remembered.
inline constexpr std::size_t VECTOR_CACHE_LIMIT = 8192;

// The record encoder when the sorted field names of `fields` equal
// POSITION_KEYS, else `encode` itself. `position_type` is the exact C++ type
// of the records to write fast (a derived type is not taken for it). One
// encoder serves one digest on one thread.
Encoder make_encoder(Encoder encode, std::type_index position_type, const leafmill::RecordType& fields);

template <class Position>
Encoder make_encoder(Encoder encode) {
    return make_encoder(std::move(encode), typeid(Position), Position::TYPE);
}

}  // namespace glyphyard::position_json
