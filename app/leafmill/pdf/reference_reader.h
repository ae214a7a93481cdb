#pragma once
// The reference reader's walk of a document's page tree, bounded by the
// parse budget.
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/page_interpreter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace leafmill::pdf {


// Page attributes a page takes from its ancestors when it lacks them.
inline const char* const INHERITABLE_PAGE_ATTRIBUTES[] = {"Resources", "MediaBox", "CropBox", "Rotate", "UserUnit"};

// The document's pages in document order, never empty. MALFORMED_PDF
// (without locator) for a broken tree; UNSUPPORTED_PDF at the page for a
// UserUnit other than 1 or a Rotate that is no whole multiple of 90; the
// budget's own failures pass through.
std::vector<PdfPageObject> _pages(Document& document, Budget& budget);

}  // namespace leafmill::pdf
