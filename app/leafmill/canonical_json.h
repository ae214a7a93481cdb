#pragma once
// The canonical JSON text that the import engine's evidence digests hash:
// compact (no spaces), record fields as a mapping with keys sorted by code
// point, non-ASCII text kept as it is, integers in decimal, floats in the
// shortest round-trip form, and non-finite floats refused.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/leafmill/record_graph.h"

namespace leafmill {

// Throws std::invalid_argument for a non-finite float, and for values JSON
// has no form for (sets, bytes); text::EncodingError (an invalid_argument)
// for a text with no UTF-8 form.
std::string canonical_json(const GraphValue& value);
// The same text, appended to `out`.
void append_canonical_json(const GraphValue& value, std::string& out);

// One text as a JSON string: quotes, backslash and control characters
// escaped, everything else (non-ASCII included) as it is.
std::string json_string(const std::string& text);

// The readable JSON text the reports, downloads and identities write: ", "
// between items and ": " after keys, strings as json_string writes them.
struct SpacedJsonForm {
    enum class Floats {
        library,         // nlohmann's own form, non-finite as null
        shortest,        // shortest round-trip form, non-finite refused
        shortest_named,  // shortest round-trip form, NaN, Infinity, -Infinity
    };
    // Keys by code point (UTF-8 byte order); otherwise as the value holds them.
    bool sort_keys = false;
    Floats floats = Floats::shortest;
};

// Throws std::invalid_argument for a value JSON has no form for (binary,
// discarded), and for a non-finite float under Floats::shortest.
std::string spaced_json(const nlohmann::ordered_json& value, const SpacedJsonForm& form = {});
std::string spaced_json(const nlohmann::json& value, const SpacedJsonForm& form = {});

}  // namespace leafmill
