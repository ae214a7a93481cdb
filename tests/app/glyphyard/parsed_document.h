#pragma once
// The PDF side's reading of PDF bytes, for tests whose own headers cannot
// sit beside the adapter's in one translation unit.
#include "app/leafmill/pdf/document_ir_v4.h"

#include <memory>
#include <string>

namespace glyphyard::testing {

std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> parsed_document(const std::string& pdf);

}  // namespace glyphyard::testing
