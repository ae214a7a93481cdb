#pragma once
// The native reader: PDF bytes opened with MuPDF, every page's glyphs and
// images observed through the native bridge, glyphs grouped into blocks of
// one line each (runs of one font, matrix shape and writing mode as spans),
// every glyph proven to map back onto its source bytes and text, and pages
// and document classified into the revision-4 model.
//
// The predicates and the grouping are pure and read only POLICY.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/mupdf_debug.h"
#include "app/leafmill/pdf/mupdf_grouping_policy.h"
#include "app/leafmill/pdf/mupdf_native.h"

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace leafmill::pdf {

// ---- predicates, font identity and style usability ----

// Upright, left-to-right, unmirrored, within POLICY.direction_degrees.
bool _horizontal(const NativeGlyph& glyph);
// Whether b (observed right after a) continues a's line.
bool _same_line(const NativeGlyph& a, const NativeGlyph& b);
std::shared_ptr<const FontResource> _font(const NativeGlyph& glyph);
// The box union is the document model's _union.
// One of the shared records of the usability table.
std::shared_ptr<const FontStyleUsability> _font_style_usability(const std::vector<const NativeGlyph*>& glyphs);

// ---- mapping validation and grouping ----

// Proves that the blocks cover every glyph once, in order, with their
// texts, bytes, fonts, matrices, boxes and style usability; otherwise
// NativeExtractionError "GLYPH_COVERAGE", "GLYPH_SOURCE_MAPPING",
// "FONT_STYLE_MAPPING" or "SPAN_SOURCE_MAPPING".
void _validate_native_mapping(const std::vector<NativeGlyph>& glyphs,
                              const std::vector<std::shared_ptr<const PdfTextBlock>>& blocks);
// What a guarded caller charges while the grouping runs: `glyph` before each
// glyph is placed in a run, `node` twice before each block is built and
// once before each span. Either may throw to stop the grouping; nothing is
// returned then. Empty members charge nothing.
struct GroupingCharges {
    std::function<void()> glyph;
    std::function<void()> node;
};
// The page's blocks, one line each, in observation order; validated.
std::vector<std::shared_ptr<const PdfTextBlock>> _group(const std::vector<NativeGlyph>& glyphs,
                                                        const PdfSourceLocator& locator,
                                                        const GroupingCharges& charges = {});

// Names of the native reader held as text: the code points in UTF-8, a
// surrogate in its three-byte form (as the document model reads it back).
std::string native_name_text(std::u32string_view text);

// ---- page boxes and coordinates ----

struct PageCoordinates {
    BBox media_box, crop_box;
    std::int64_t rotation;
    BBox page_box;     // in output coordinates
    Matrix transform;  // PDF user space to output coordinates
};

// The box under `key` on the page (`native`, a pdf_obj*) or its nearest
// ancestor; `fallback` when none has it, else "MISSING_PAGE_BOX";
// "INVALID_PAGE_BOX" unless four finite numbers with x1 > x0 and y1 > y0.
BBox _raw_box(const MuPdfDocument& doc, void* native, const char* key, const std::optional<BBox>& fallback = {});
// "USER_UNIT_UNSUPPORTED" unless UserUnit is 1; "PAGE_ROTATION_UNSUPPORTED"
// unless Rotate is an integer multiple of 90.
PageCoordinates _page_coordinates(const MuPdfDocument& doc, int index);

// ---- the reader ----

// The descriptor every document of this reader carries. MuPDF is driven
// directly, so the layer's pin names MuPDF's library.
const ParserDescriptor& reference_mupdf_parser();
// The revision-4 default descriptor the reader checks a copy of its
// document under.
const ParserDescriptor& active_parser();

using PageCallback = std::function<void(const std::shared_ptr<const PdfPageV4>& page)>;
using BridgeFactory = std::function<NativeBridge()>;

// The last name of a path under Windows rules, then under POSIX rules; empty
// for a bare drive, a single dot or the empty text.
std::string reduced_basename(std::string_view basename);

// Reads PDF bytes into a checked revision-4 document. NativeExtractionError
// "INVALID_INPUT" for empty bytes or a basename that is not UTF-8,
// "ENCRYPTED", "REPAIRED", "NONFINITE_GEOMETRY", "REPAIR_OR_MUTATION";
// MuPdfProcessError from the budget; the bridge's, MuPDF's and the model
// checks' errors unchanged.
PdfDocumentIRV4 parse_pdf_mupdf(std::string_view data, std::string_view basename,
                                const std::optional<MuPdfOptions>& options = std::nullopt,
                                MuPdfDebugCapture* debug = nullptr);
// The reader proper. With `emit`, each finished and checked page goes to it
// at once and the document returned holds no pages (and is not checked as a
// whole). `bridge` makes the observation bridge (NativeBridge() when empty).
PdfDocumentIRV4 _parse_pdf_mupdf(std::string_view data, std::string_view basename,
                                 const std::optional<MuPdfOptions>& options = std::nullopt,
                                 const PageCallback& emit = {}, MuPdfDebugCapture* debug = nullptr,
                                 const BridgeFactory& bridge = {});

}  // namespace leafmill::pdf
