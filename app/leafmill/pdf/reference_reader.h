#pragma once
// The reference reader: the walk of a document's page tree bounded by the
// parse budget, the box check of every box it reads, and the image size rule.
#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/page_interpreter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf {


// Page attributes a page takes from its ancestors when it lacks them.
inline const char* const INHERITABLE_PAGE_ATTRIBUTES[] = {"Resources", "MediaBox", "CropBox", "Rotate", "UserUnit"};

// The document's pages in document order, never empty. MALFORMED_PDF
// (without locator) for a broken tree; UNSUPPORTED_PDF at the page for a
// UserUnit other than 1 or a Rotate that is no whole multiple of 90; the
// budget's own failures pass through.
std::vector<PdfPageObject> _pages(Document& document, Budget& budget);

// The box of four finite values in rectangle order (x0, y0, x1, y1), never
// reordered; MALFORMED_PDF at the budget's locator for another count, a
// value that is not finite, or x1 < x0 or y1 < y0 (equal edges pass).
BBox _bbox(const std::vector<double>& values, const Budget& budget);
BBox _bbox(const std::array<double, 4>& values, const Budget& budget);
// A box as the file stores it (a page's MediaBox or CropBox): references
// are resolved; a member that is no number is a type failure
// (std::invalid_argument), which the document parse reports as
// MALFORMED_PDF.
BBox _bbox(Document& document, const Object& values, const Budget& budget);

// Whether an image of that source size may be recorded: both values integer
// objects above 0 (a real such as 10.0 or a boolean fails).
bool image_size_passes(const Object& width, const Object& height);

// Reads PDF bytes into the first revision's document record, page by page
// through the guarded parser and our layout analysis, under one budget bound
// as the thread's active budget for the whole parse (restored on every way
// out). The basename must be UTF-8 text (INVALID_INPUT otherwise); any path
// before its last slash or backslash is dropped. Fails with a
// PdfIngestionError; no partial document is returned.
PdfDocumentIR parse_pdf(std::string_view data, std::string_view basename,
                        const std::optional<ParseOptions>& options = std::nullopt);
// The parse itself, with the input checked and the budget bound.
PdfDocumentIR _parse(std::string_view data, std::string_view basename, Budget& budget);

}  // namespace leafmill::pdf
