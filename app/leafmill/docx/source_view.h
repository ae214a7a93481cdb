#pragma once
// A copy of a Word package for side-by-side viewing: every block paragraph
// gets an empty bookmark named after its block id at the start of its
// content, and external relationships are dropped.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/security.h"

#include <string>
#include <string_view>

namespace leafmill::docx {

inline constexpr std::string_view ANCHOR_PREFIX = "zyl_source_";

// `source` must be the bytes `document` was read from. Throws
// std::invalid_argument "Source paragraph unavailable" for a block that
// cannot be found again, ZipError for a damaged archive and
// std::runtime_error for XML or path-evaluation failures. The archive is
// screened with the reader's `limits` as it is read, and a part with a
// document type declaration is refused, as the reader refuses them
// (DocxIngestionError), so the copy never relies on an earlier screening.
std::string source_view_package(std::string_view source, const DocumentIR& document,
                                const ParserLimits& limits = {});

}  // namespace leafmill::docx
