#pragma once
// The source-view geometry document of a revision-4 PDF document: each
// page's position, media box and rotation, as the source viewer is served
// them. Schema version "1".
#include "app/leafmill/pdf/document_ir_v4.h"

#include <nlohmann/json.hpp>

namespace leafmill::pdf {

inline constexpr const char* SOURCE_VIEW_SCHEMA_VERSION = "1";

// {"schemaVersion": "1", "pages": [{"pageIndex", "mediaBox": [x0, y0, x1,
// y1], "rotation"}, ...]} in page order. The media box is the model's,
// unrotated and unrounded; nothing is validated here.
nlohmann::ordered_json source_view_geometry(const PdfDocumentIRV4& document);

}  // namespace leafmill::pdf
