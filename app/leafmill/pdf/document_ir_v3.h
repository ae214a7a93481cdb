#pragma once
// Revision 3 of the extracted-PDF model: an earlier, self-contained form in
// which a span's font carries bold and italic evidence and one true/false
// flag says whether that evidence may be used. It has its own records,
// parser descriptor and validations; nothing else in the engine builds or
// reads it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/document_ir.h"

namespace leafmill::pdf::v3 {

// Same fields as revision 4's, but a record kind of its own.
struct FontStyleEvidence final : Record {
    FontStyleEvidence(std::optional<bool> bold = std::nullopt, std::optional<bool> italic = std::nullopt,
                      std::string basis = "unknown")
        : bold(bold), italic(italic), basis(std::move(basis)) {}
    std::optional<bool> bold, italic;
    std::string basis;  // "embedded_font_program", "standard14" or "unknown"
    bool operator==(const FontStyleEvidence&) const = default;
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

std::shared_ptr<const FontStyleEvidence> unknown_font_style();

// The style is held as any record so that validation can refuse evidence of
// another revision.
struct FontResource final : Record {
    FontResource(std::vector<std::int64_t> scope, std::string name, std::int64_t object_number,
                 std::int64_t generation, std::string display_name, double nominal_size,
                 std::shared_ptr<const Record> style = unknown_font_style())
        : scope(std::move(scope)), name(std::move(name)), object_number(object_number), generation(generation),
          display_name(std::move(display_name)), nominal_size(nominal_size), style(std::move(style)) {}
    std::vector<std::int64_t> scope;
    std::string name;
    std::int64_t object_number, generation;
    std::string display_name;
    double nominal_size;
    std::shared_ptr<const Record> style;
    bool operator==(const FontResource& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// A base span plus its font, writing mode and one usability flag. The font,
// mode and flag are held as any value: validation tests their exact kinds.
struct PdfSpanV3 final : PdfSpan {
    PdfSpanV3(PdfSpan base, std::shared_ptr<const Record> source_font, GraphValue native_writing_mode,
              GraphValue font_style_usable = false)
        : PdfSpan(std::move(base)), source_font(std::move(source_font)),
          native_writing_mode(std::move(native_writing_mode)), font_style_usable(std::move(font_style_usable)) {}
    std::shared_ptr<const Record> source_font;
    GraphValue native_writing_mode;  // 0 or 1 on a valid page
    GraphValue font_style_usable;    // true or false on a valid page
    static const RecordType TYPE_V3;
    const RecordType& record_type() const override { return TYPE_V3; }
    std::vector<GraphValue> fields() const override;
};

struct PageProvenanceV3 final : Record {
    PageProvenanceV3(std::string kind, std::int64_t native_glyph_count, std::int64_t unmapped_glyph_count,
                     std::string extraction_status, std::string method = "native_text",
                     std::string grouping = "mupdf_source_sequential_2")
        : kind(std::move(kind)), native_glyph_count(native_glyph_count), unmapped_glyph_count(unmapped_glyph_count),
          extraction_status(std::move(extraction_status)), method(std::move(method)), grouping(std::move(grouping)) {}
    std::string kind;
    std::int64_t native_glyph_count, unmapped_glyph_count;
    std::string extraction_status, method, grouping;
    bool operator==(const PageProvenanceV3&) const = default;
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

struct PdfPageV3 final : Record {
    PdfPageV3(std::string id, PdfSourceLocator source_locator, std::int64_t ordinal, BBox media_box, BBox crop_box,
              BBox bbox, std::int64_t rotation, std::vector<std::shared_ptr<const PdfTextBlock>> blocks,
              std::vector<std::shared_ptr<const PdfImage>> images, PageProvenanceV3 provenance,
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
    PageProvenanceV3 provenance;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    bool operator==(const PdfPageV3& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// The revision-3 descriptor (the revision's MUPDF_PARSER).
const ParserDescriptor& mupdf_parser();

struct PdfDocumentIRV3 final : Record {
    PdfDocumentIRV3(PdfSource source, std::vector<std::shared_ptr<const PdfPageV3>> pages, std::string kind,
                    std::string extraction_status, std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics,
                    ParserDescriptor parser = mupdf_parser(), std::string ir_version = "3")
        : source(std::move(source)), pages(std::move(pages)), kind(std::move(kind)),
          extraction_status(std::move(extraction_status)), diagnostics(std::move(diagnostics)),
          parser(std::move(parser)), ir_version(std::move(ir_version)) {}
    PdfSource source;
    std::vector<std::shared_ptr<const PdfPageV3>> pages;
    std::string kind;
    std::string extraction_status;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    ParserDescriptor parser;
    std::string ir_version;
    bool operator==(const PdfDocumentIRV3& o) const { return same_record(*this, o); }
    std::size_t hash() const { return record_hash(*this); }
    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

// The revision's own element checks, with the rules of revision 4.
void _box(const Record& box);
void _text(const std::u32string& value);
BBox _union(const std::vector<BBox>& boxes);

// "unsupported PDF IR/fidelity" unless exactly a revision-3 document of
// this revision's descriptor with the expected grouping on every page.
void validate_identity(const Record& document);
// The revision-4 page checks with one usability flag in place of the
// usability record.
void validate_page(const Record& page);
void validate_document(const Record& document);

}  // namespace leafmill::pdf::v3
