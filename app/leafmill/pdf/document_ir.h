#pragma once
// Base records of the extracted-PDF model, shared by every revision: the
// geometry, the source and parser descriptors, spans, lines, blocks and
// images, and the first revision's own page and document. Records check
// nothing when built; the validations of each revision do. They are shared
// through std::shared_ptr<const T> and compare equal only to a record of
// exactly the same kind with equal fields, in declaration order.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Exact-kind value equality and hashing of records through their field
// view: a derived record never equals its base, reals compare exactly (and
// 0.0 equals -0.0), sub-records compare by value.
bool same_record(const Record& a, const Record& b);
std::size_t record_hash(const Record& record);

// Hash functor for tables keyed by records.
struct RecordHash {
    std::size_t operator()(const Record& r) const { return record_hash(r); }
};

// Value equality and hashing for records shared by pointer.
struct RecordPtrHash {
    std::size_t operator()(const std::shared_ptr<const Record>& r) const { return r ? record_hash(*r) : 0; }
};
struct RecordPtrEqual {
    bool operator()(const std::shared_ptr<const Record>& a, const std::shared_ptr<const Record>& b) const {
        return a && b ? same_record(*a, *b) : a == b;
    }
};

// (a, b, c, d, e, f); (e, f) is the translation.
using Matrix = std::array<double, 6>;

// The closed text sets that classify pages and documents.
inline constexpr std::array<std::string_view, 3> EXTRACTION_STATUSES = {"text_layer_only", "partial",
                                                                        "no_extractable_text"};
inline constexpr std::array<std::string_view, 4> PAGE_KINDS = {"text", "text_and_images", "image_only", "no_text"};
inline constexpr std::array<std::string_view, 4> DOCUMENT_KINDS = {"text_based", "mixed", "image_only", "no_text"};

// The object parser whose layout analysis the first revision's reader uses:
// its import name and its published package name.
inline constexpr std::string_view OBJECT_PARSER_IMPORT_NAME = "pdfparse";
inline constexpr std::string_view OBJECT_PARSER_PACKAGE = "pdf-object-parser";

struct BBox final : Record {
    BBox(double x0 = 0, double y0 = 0, double x1 = 0, double y1 = 0) : x0(x0), y0(y0), x1(x1), y1(y1) {}
    double x0, y0, x1, y1;
    bool operator==(const BBox& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct Point final : Record {
    Point(double x = 0, double y = 0) : x(x), y(y) {}
    double x, y;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    std::size_t hash() const { return record_hash(*this); }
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
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Names the reader that produced a document. Built with no fields it is the
// first revision's reference reader.
struct ParserDescriptor final : Record {
    ParserDescriptor();
    ParserDescriptor(std::string name, std::string version, std::string fidelity_profile, std::string dependency)
        : name(std::move(name)), version(std::move(version)), fidelity_profile(std::move(fidelity_profile)),
          dependency(std::move(dependency)) {}
    std::string name, version, fidelity_profile, dependency;
    bool operator==(const ParserDescriptor&) const = default;
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// The shared reference-reader descriptor, the default parser of a
// first-revision document.
const std::shared_ptr<const ParserDescriptor>& reference_parser();

// The first revision's span: native text or a layout separator. The later
// revisions' spans derive from it; a plain PdfSpan is a record kind of its
// own.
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
    std::u32string text;  // may hold lone surrogates; validation refuses them
    std::int64_t text_start, text_end;  // code-point offsets in the line's text
    std::optional<BBox> bbox;
    std::optional<Point> origin;
    std::optional<Matrix> matrix;
    std::optional<std::string> font_name;
    std::optional<double> font_size;
    std::vector<std::int64_t> glyph_ordinals;
    std::string provenance;  // "native_text" or "layout_separator"
    bool operator==(const PdfSpan& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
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
    std::string writing_mode;  // "horizontal", "vertical" or "ungrouped"
    std::u32string text;
    // Declared as base spans; each revision's page validation requires its
    // own span kind.
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    bool operator==(const PdfLine& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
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
    bool operator==(const PdfTextBlock& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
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
    bool operator==(const PdfImage& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// The grouping of the object parser's layout analysis.
std::string reference_grouping();

// First revision only: how a page was extracted.
struct PageProvenance final : Record {
    PageProvenance(std::string kind, std::int64_t native_glyph_count, std::int64_t unmapped_glyph_count,
                   std::string extraction_status, std::string method = "native_text",
                   std::string grouping = reference_grouping())
        : kind(std::move(kind)), native_glyph_count(native_glyph_count), unmapped_glyph_count(unmapped_glyph_count),
          extraction_status(std::move(extraction_status)), method(std::move(method)), grouping(std::move(grouping)) {}
    std::string kind;
    std::int64_t native_glyph_count, unmapped_glyph_count;
    std::string extraction_status, method, grouping;
    bool operator==(const PageProvenance&) const = default;
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// First revision only: one page.
struct PdfPage final : Record {
    PdfPage(std::string id, PdfSourceLocator source_locator, std::int64_t ordinal, BBox media_box, BBox crop_box,
            BBox bbox, std::int64_t rotation, std::vector<std::shared_ptr<const PdfTextBlock>> blocks,
            std::vector<std::shared_ptr<const PdfImage>> images, PageProvenance provenance,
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
    PageProvenance provenance;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    bool operator==(const PdfPage& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// First revision only: one document; its revision mark is "0".
struct PdfDocumentIR final : Record {
    PdfDocumentIR(PdfSource source, std::vector<std::shared_ptr<const PdfPage>> pages, std::string kind,
                  std::string extraction_status, std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics,
                  std::shared_ptr<const ParserDescriptor> parser = reference_parser(), std::string ir_version = "0")
        : source(std::move(source)), pages(std::move(pages)), kind(std::move(kind)),
          extraction_status(std::move(extraction_status)), diagnostics(std::move(diagnostics)),
          parser(std::move(parser)), ir_version(std::move(ir_version)) {}
    PdfSource source;
    std::vector<std::shared_ptr<const PdfPage>> pages;
    std::string kind;
    std::string extraction_status;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    std::shared_ptr<const ParserDescriptor> parser;
    std::string ir_version;
    bool operator==(const PdfDocumentIR& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

}  // namespace leafmill::pdf
