#pragma once
// The JSON request of the PDF import operation route, from its untrusted
// bytes: UTF-8, or UTF-16 or UTF-32 told by their first bytes (a byte order
// mark, or the zero bytes around the first ASCII character), with nesting
// bounded so that parsing cannot exhaust the stack.
#include "sheetgate/session_table.h"

#include <string_view>

namespace sheetgate {

inline constexpr int MAX_REQUEST_DEPTH = 64;

// The JSON value of `body`, any kind; MALFORMED_REQUEST for text that is
// not valid in its encoding, not JSON, or nested too deeply.
Json parse_request_body(std::string_view body);

}  // namespace sheetgate
