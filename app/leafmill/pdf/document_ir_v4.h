#pragma once
// Revision-4 model of one extracted PDF, the revision every PDF stage runs
// on. Records are immutable once built and shared through
// std::shared_ptr<const T>; a sub-record shared by many parents (one font
// resource used by many spans) is one object. Every record also exposes its
// fields through the record-graph view, which the immutability walk and
// exact comparisons read.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/pdf/source_locator.h"
#include "app/leafmill/record_graph.h"

namespace leafmill::pdf {

// The one descriptor every accepted revision-4 document carries (the
// model's MUPDF_PARSER).
const ParserDescriptor& mupdf_parser();

struct FontStyleEvidence final : Record {
    FontStyleEvidence(std::optional<bool> bold = std::nullopt, std::optional<bool> italic = std::nullopt,
                      std::string basis = "unknown")
        : bold(bold), italic(italic), basis(std::move(basis)) {}
    std::optional<bool> bold, italic;
    std::string basis;
    bool operator==(const FontStyleEvidence&) const = default;
    std::size_t hash() const { return record_hash(*this); }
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
    bool operator==(const FontResource& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct FontStyleUsability final : Record {
    FontStyleUsability(bool bold = false, bool italic = false) : bold(bold), italic(italic) {}
    bool bold, italic;
    bool operator==(const FontStyleUsability&) const = default;
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// The admissible usabilities, in table order: (false, false), (false, true),
// (true, true), each mapped to its one shared record. Bold evidence is never
// usable without italic evidence.
struct FontStyleUsabilityEntry {
    bool bold, italic;
    std::shared_ptr<const FontStyleUsability> usability;
};
const std::vector<FontStyleUsabilityEntry>& font_style_usabilities();
// The shared usability record of a (bold, italic) pair; (true, false)
// throws std::out_of_range, as a key outside the table.
std::shared_ptr<const FontStyleUsability> font_style_usability(bool bold, bool italic);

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

struct PageProvenanceV4 final : Record {
    PageProvenanceV4(std::string kind, std::int64_t native_glyph_count, std::int64_t unmapped_glyph_count,
                     std::string extraction_status, std::string method = "native_text",
                     std::string grouping = "mupdf_source_sequential_2")
        : kind(std::move(kind)), native_glyph_count(native_glyph_count), unmapped_glyph_count(unmapped_glyph_count),
          extraction_status(std::move(extraction_status)), method(std::move(method)), grouping(std::move(grouping)) {}
    std::string kind;
    std::int64_t native_glyph_count, unmapped_glyph_count;
    std::string extraction_status, method, grouping;
    bool operator==(const PageProvenanceV4&) const = default;
    std::size_t hash() const { return record_hash(*this); }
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
    bool operator==(const PdfPageV4& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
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
    bool operator==(const PdfDocumentIRV4& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// Element checks: "invalid PDF geometry" unless the value is exactly a BBox
// with finite coordinates and x0 <= x1, y0 <= y1; "invalid PDF Unicode" for
// text holding a surrogate code point; the union of boxes, or "empty native
// container" for none.
void _box(const Record& box);
void _text(const std::u32string& value);
BBox _union(const std::vector<BBox>& boxes);

// "unsupported PDF IR/fidelity" unless the value is exactly a revision-4
// document of the expected parser with the expected grouping on every page.
void validate_identity(const Record& document);
// Checks every invariant of one page; throws PdfValidationError with the
// fixed text of the first that fails. A value that is not exactly a
// PdfPageV4 fails with "unsupported PDF page".
void validate_page(const Record& page);
// Checks the whole document, then every page, then the summary the pages
// imply; throws PdfValidationError with a fixed text.
void validate_document(const Record& document);

}  // namespace leafmill::pdf
