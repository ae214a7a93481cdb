#pragma once
// The canonical JSON text that the import engine's evidence digests hash:
// compact (no spaces), record fields as a mapping with keys sorted by code
// point, non-ASCII text kept as it is, integers in decimal, floats in the
// shortest round-trip form, and non-finite floats refused.
#include <string>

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

}  // namespace leafmill
