/*
 * Hands the bytes to the adapter's PDF parser under the fixed file name scene.pdf.
 */
#include "tests/app/glyphyard/parsed_document.h"

#include "app/glyphyard/adapter.h"

namespace glyphyard::testing {

std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> parsed_document(const std::string& pdf) {
    return adapter::parse_pdf(pdf, "scene.pdf");
}

}  // namespace glyphyard::testing
