/*
 * Describes the revision-2 records to the record graph and validates documents built from them.
 * Each record pairs a static list of field names with a fields() method giving the values in the
 * same order, so the two have to change together. The validators hand the shared templates in
 * checks this revision's types, its parser descriptor and its span rule. The document check also
 * receives the identity and page checks as function pointers, so the shared code can call back
 * into this revision.
 */
#include "app/leafmill/pdf/document_ir_v2.h"

#include <typeinfo>

#include "app/leafmill/pdf/record_fields.h"
#include "app/leafmill/pdf/revision_checks.h"

namespace leafmill::pdf::v2 {

using namespace record_fields;

// Has no style entry, unlike the fonts of revisions 3 and 4 that share this record name. The
// namespaces make them distinct C++ types, which is what the typeid tests rely on.
const RecordType FontResource::TYPE{
    "FontResource", true, {"scope", "name", "object_number", "generation", "display_name", "nominal_size"}};
const RecordType PdfSpanV2::TYPE_V2{"PdfSpanV2",
                                    true,
                                    {"id", "source_locator", "text", "text_start", "text_end", "bbox", "origin",
                                     "matrix", "font_name", "font_size", "glyph_ordinals", "provenance", "source_font",
                                     "native_writing_mode"}};
const RecordType PageProvenanceV2::TYPE{
    "PageProvenanceV2",
    true,
    {"kind", "native_glyph_count", "unmapped_glyph_count", "extraction_status", "method", "grouping"}};
const RecordType PdfPageV2::TYPE{"PdfPageV2",
                                 true,
                                 {"id", "source_locator", "ordinal", "media_box", "crop_box", "bbox", "rotation",
                                  "blocks", "images", "provenance", "diagnostics"}};
const RecordType PdfDocumentIRV2::TYPE{
    "PdfDocumentIRV2", true, {"source", "pages", "kind", "extraction_status", "diagnostics", "parser", "ir_version"}};

const ParserDescriptor& mupdf_parser() {
    static const ParserDescriptor parser("zyl-mupdf", "0.3.0", "pdf-mupdf-recognition-v2",
                                         "mupdf-binding==1.28.2;MuPDF==1.28.2");
    return parser;
}

std::vector<GraphValue> FontResource::fields() const {
    return {ints(scope), name, object_number, generation, display_name, nominal_size};
}

// The base values come first because TYPE_V2 lists the base names, up to provenance, ahead of the
// two added here. Swapping the two appends would file each value under the other's name.
std::vector<GraphValue> PdfSpanV2::fields() const {
    auto values = PdfSpan::fields();
    values.emplace_back(source_font);
    values.push_back(native_writing_mode);
    return values;
}

std::vector<GraphValue> PageProvenanceV2::fields() const {
    return {kind, native_glyph_count, unmapped_glyph_count, extraction_status, method, grouping};
}
std::vector<GraphValue> PdfPageV2::fields() const {
    return {id,
            copy_of(source_locator),
            ordinal,
            copy_of(media_box),
            copy_of(crop_box),
            copy_of(bbox),
            rotation,
            records(blocks),
            records(images),
            copy_of(provenance),
            records(diagnostics)};
}
std::vector<GraphValue> PdfDocumentIRV2::fields() const {
    return {copy_of(source), records(pages), kind, extraction_status, records(diagnostics), copy_of(parser),
            ir_version};
}

namespace {

struct SpanRuleV2 {
    static bool is_span(const PdfSpan& span) { return typeid(span) == typeid(PdfSpanV2); }

    // No font-style evidence in this revision: straight to the span facts.
    static void check(const PdfSpan& base) {
        const auto& span = static_cast<const PdfSpanV2&>(base);
        const Record* font = span.source_font.get();
        // The null test has to come first, since typeid reads the dynamic type through the
        // pointer. The match also makes the static_cast to FontResource below valid.
        if (!font || typeid(*font) != typeid(FontResource)) checks::invalid("invalid native span facts");
        checks::writing_mode(span.native_writing_mode);
        checks::font_facts(span, static_cast<const FontResource&>(*font));
    }
};

}  // namespace

void _box(const Record& box) { checks::box(&box); }
void _text(const std::u32string& value) { checks::text(value); }
BBox _union(const std::vector<BBox>& boxes) { return checks::union_of(boxes); }

// The version string and descriptor are the expected values, so editing mupdf_parser() changes
// which documents are accepted.
void validate_identity(const Record& document) {
    checks::identity<PdfDocumentIRV2>(document, "2", mupdf_parser());
}

void validate_page(const Record& page) { checks::page<PdfPageV2, SpanRuleV2>(page); }

void validate_document(const Record& document) {
    checks::document<PdfDocumentIRV2>(document, &validate_identity, &validate_page);
}

}  // namespace leafmill::pdf::v2
