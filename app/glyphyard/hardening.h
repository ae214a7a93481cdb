#pragma once
// Self-contained readers of embedded font programs that need no outside
// component. Every read stays inside the given bytes.
#include "app/leafmill/pdf/document_ir_v4.h"

#include <string_view>

namespace glyphyard::hardening {

// Bold and italic evidence of an sfnt program from its head and OS/2 tables,
// with the two cross-checked; the unknown evidence for anything it cannot
// vouch for (collections, variable fonts, damaged directories and tables).
leafmill::pdf::FontStyleEvidence sfnt_style(std::string_view data);

}  // namespace glyphyard::hardening
