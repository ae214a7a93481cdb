#pragma once
// Revision-4 model of one extracted PDF. Records are immutable once built and
// shared through std::shared_ptr<const T>; a sub-record shared by many
// parents (one font resource used by many spans) is one object. Every record
// also exposes its fields through the record-graph view, which the
// immutability walk and exact comparisons read.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/source_locator.h"
#include "app/leafmill/record_graph.h"

namespace leafmill::pdf {

// Failure of a model validation; carries one fixed lower-case text.
class PdfValidationError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

using Matrix = std::array<double, 6>;

struct BBox final : Record {
    BBox(double x0 = 0, double y0 = 0, double x1 = 0, double y1 = 0) : x0(x0), y0(y0), x1(x1), y1(y1) {}
    double x0, y0, x1, y1;
    bool operator==(const BBox& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct Point final : Record {
    Point(double x = 0, double y = 0) : x(x), y(y) {}
    double x, y;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct PdfSource final : Record {
    PdfSource(std::string basename, std::int64_t byte_length, std::string media_type = "application/pdf")
        : basename(std::move(basename)), byte_length(byte_length), media_type(std::move(media_type)) {}
    std::string basename;
    std::int64_t byte_length;
    std::string media_type;
    bool operator==(const PdfSource&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct ParserDescriptor final : Record {
    ParserDescriptor(std::string name, std::string version, std::string fidelity_profile, std::string dependency)
        : name(std::move(name)), version(std::move(version)), fidelity_profile(std::move(fidelity_profile)),
          dependency(std::move(dependency)) {}
    std::string name, version, fidelity_profile, dependency;
    bool operator==(const ParserDescriptor&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// The one descriptor every accepted revision-4 document carries.
const ParserDescriptor& mupdf_parser();

struct FontStyleEvidence final : Record {
    FontStyleEvidence(std::optional<bool> bold = std::nullopt, std::optional<bool> italic = std::nullopt,
                      std::string basis = "unknown")
        : bold(bold), italic(italic), basis(std::move(basis)) {}
    std::optional<bool> bold, italic;
    std::string basis;
    bool operator==(const FontStyleEvidence&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Shared evidence record built with no fields (basis "unknown").
std::shared_ptr<const FontStyleEvidence> unknown_font_style();

struct FontResource final : Record {
    FontResource(std::vector<std::int64_t> scope, std::string name, std::int64_t object_number,
                 std::int64_t generation, std::string display_name, double nominal_size,
                 std::shared_ptr<const FontStyleEvidence> style = unknown_font_style())
        : scope(std::move(scope)), name(std::move(name)), object_number(object_number), generation(generation),
          display_name(std::move(display_name)), nominal_size(nominal_size), style(std::move(style)) {}
    std::vector<std::int64_t> scope;
    std::string name;
    std::int64_t object_number, generation;
    std::string display_name;
    double nominal_size;
    std::shared_ptr<const FontStyleEvidence> style;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct FontStyleUsability final : Record {
    FontStyleUsability(bool bold = false, bool italic = false) : bold(bold), italic(italic) {}
    bool bold, italic;
    bool operator==(const FontStyleUsability&) const = default;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// The shared usability record of a (bold, italic) pair; (true, false) and
// anything else outside the table throws std::out_of_range.
std::shared_ptr<const FontStyleUsability> font_style_usability(bool bold, bool italic);

// The revision-1 span. Revision-4 spans derive from it; a plain PdfSpan is a
// different record kind.
struct PdfSpan : Record {
    PdfSpan(std::string id, PdfSourceLocator source_locator, std::u32string text, std::int64_t text_start,
            std::int64_t text_end, std::optional<BBox> bbox, std::optional<Point> origin,
            std::optional<Matrix> matrix, std::optional<std::string> font_name, std::optional<double> font_size,
            std::vector<std::int64_t> glyph_ordinals, std::string provenance)
        : id(std::move(id)), source_locator(std::move(source_locator)), text(std::move(text)),
          text_start(text_start), text_end(text_end), bbox(std::move(bbox)), origin(std::move(origin)),
          matrix(matrix), font_name(std::move(font_name)), font_size(font_size),
          glyph_ordinals(std::move(glyph_ordinals)), provenance(std::move(provenance)) {}
    std::string id;
    PdfSourceLocator source_locator;
    std::u32string text;
    std::int64_t text_start, text_end;
    std::optional<BBox> bbox;
    std::optional<Point> origin;
    std::optional<Matrix> matrix;
    std::optional<std::string> font_name;
    std::optional<double> font_size;
    std::vector<std::int64_t> glyph_ordinals;
    std::string provenance;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct PdfSpanV4 final : PdfSpan {
    PdfSpanV4(PdfSpan base, std::shared_ptr<const FontResource> source_font, std::int64_t native_writing_mode,
              std::shared_ptr<const FontStyleUsability> font_style_usable = font_style_usability(false, false))
        : PdfSpan(std::move(base)), source_font(std::move(source_font)), native_writing_mode(native_writing_mode),
          font_style_usable(std::move(font_style_usable)) {}
    std::shared_ptr<const FontResource> source_font;
    std::int64_t native_writing_mode;
    std::shared_ptr<const FontStyleUsability> font_style_usable;
    static const RecordType TYPE_V4;
    const RecordType& record_type() const override { return TYPE_V4; }
    std::vector<GraphValue> fields() const override;
};

struct PdfLine final : Record {
    PdfLine(std::string id, PdfSourceLocator source_locator, std::int64_t ordinal, BBox bbox,
            std::string writing_mode, std::u32string text, std::vector<std::shared_ptr<const PdfSpan>> spans)
        : id(std::move(id)), source_locator(std::move(source_locator)), ordinal(ordinal), bbox(bbox),
          writing_mode(std::move(writing_mode)), text(std::move(text)), spans(std::move(spans)) {}
    std::string id;
    PdfSourceLocator source_locator;
    std::int64_t ordinal;
    BBox bbox;
    std::string writing_mode;
    std::u32string text;
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct PdfTextBlock final : Record {
    PdfTextBlock(std::string id, PdfSourceLocator source_locator, std::int64_t ordinal, BBox bbox,
                 std::vector<std::shared_ptr<const PdfLine>> lines)
        : id(std::move(id)), source_locator(std::move(source_locator)), ordinal(ordinal), bbox(bbox),
          lines(std::move(lines)) {}
    std::string id;
    PdfSourceLocator source_locator;
    std::int64_t ordinal;
    BBox bbox;
    std::vector<std::shared_ptr<const PdfLine>> lines;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct PdfImage : Record {
    PdfImage(std::string id, PdfSourceLocator source_locator, BBox bbox, std::int64_t pixel_width,
             std::int64_t pixel_height, std::optional<std::int64_t> source_object_id)
        : id(std::move(id)), source_locator(std::move(source_locator)), bbox(bbox), pixel_width(pixel_width),
          pixel_height(pixel_height), source_object_id(source_object_id) {}
    std::string id;
    PdfSourceLocator source_locator;
    BBox bbox;
    std::int64_t pixel_width, pixel_height;
    std::optional<std::int64_t> source_object_id;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct PageProvenanceV4 final : Record {
    PageProvenanceV4(std::string kind, std::int64_t native_glyph_count, std::int64_t unmapped_glyph_count,
                     std::string extraction_status, std::string method = "native_text",
                     std::string grouping = "mupdf_source_sequential_2")
        : kind(std::move(kind)), native_glyph_count(native_glyph_count), unmapped_glyph_count(unmapped_glyph_count),
          extraction_status(std::move(extraction_status)), method(std::move(method)), grouping(std::move(grouping)) {}
    std::string kind;
    std::int64_t native_glyph_count, unmapped_glyph_count;
    std::string extraction_status, method, grouping;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct PdfPageV4 final : Record {
    PdfPageV4(std::string id, PdfSourceLocator source_locator, std::int64_t ordinal, BBox media_box, BBox crop_box,
              BBox bbox, std::int64_t rotation, std::vector<std::shared_ptr<const PdfTextBlock>> blocks,
              std::vector<std::shared_ptr<const PdfImage>> images, PageProvenanceV4 provenance,
              std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics)
        : id(std::move(id)), source_locator(std::move(source_locator)), ordinal(ordinal), media_box(media_box),
          crop_box(crop_box), bbox(bbox), rotation(rotation), blocks(std::move(blocks)), images(std::move(images)),
          provenance(std::move(provenance)), diagnostics(std::move(diagnostics)) {}
    std::string id;
    PdfSourceLocator source_locator;
    std::int64_t ordinal;
    BBox media_box, crop_box, bbox;
    std::int64_t rotation;
    std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
    std::vector<std::shared_ptr<const PdfImage>> images;
    PageProvenanceV4 provenance;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Held by std::shared_ptr; a std::weak_ptr to it is the weak reference the
// registries use.
struct PdfDocumentIRV4 final : Record {
    PdfDocumentIRV4(PdfSource source, std::vector<std::shared_ptr<const PdfPageV4>> pages, std::string kind,
                    std::string extraction_status, std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics,
                    ParserDescriptor parser = mupdf_parser(), std::string ir_version = "4")
        : source(std::move(source)), pages(std::move(pages)), kind(std::move(kind)),
          extraction_status(std::move(extraction_status)), diagnostics(std::move(diagnostics)),
          parser(std::move(parser)), ir_version(std::move(ir_version)) {}
    PdfSource source;
    std::vector<std::shared_ptr<const PdfPageV4>> pages;
    std::string kind;
    std::string extraction_status;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    ParserDescriptor parser;
    std::string ir_version;
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// "unsupported PDF IR/fidelity" unless the document is revision 4 of the
// expected parser with the expected grouping on every page.
void validate_identity(const PdfDocumentIRV4& document);
// Checks the page invariants this engine relies on; throws PdfValidationError.
void validate_page(const PdfPageV4& page);
// Checks the whole document; throws PdfValidationError with a fixed text.
void validate_document(const PdfDocumentIRV4& document);

}  // namespace leafmill::pdf
