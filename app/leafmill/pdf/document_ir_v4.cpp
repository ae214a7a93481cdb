/*
 * Describes the revision-4 records to the record graph, hands out their shared default objects and
 * validates documents built from them. Record types list field names, and each fields() method
 * gives the values in that same order. Spans refer to usability records from a small fixed table,
 * while fonts without known style share one evidence record. Validation goes through the shared
 * templates in checks, which receive this revision's types, descriptor and span rule; the rule
 * tests usability again, because a record can be built without going through the table.
 */
#include "app/leafmill/pdf/document_ir_v4.h"

#include <typeinfo>

#include "app/leafmill/pdf/record_fields.h"
#include "app/leafmill/pdf/revision_checks.h"

namespace leafmill::pdf {

using namespace record_fields;

const RecordType FontStyleEvidence::TYPE{"FontStyleEvidence", true, {"bold", "italic", "basis"}};
const RecordType FontResource::TYPE{
    "FontResource", true, {"scope", "name", "object_number", "generation", "display_name", "nominal_size", "style"}};
const RecordType FontStyleUsability::TYPE{"FontStyleUsability", true, {"bold", "italic"}};
const RecordType PdfSpanV4::TYPE_V4{"PdfSpanV4",
                                    true,
                                    {"id", "source_locator", "text", "text_start", "text_end", "bbox", "origin",
                                     "matrix", "font_name", "font_size", "glyph_ordinals", "provenance", "source_font",
                                     "native_writing_mode", "font_style_usable"}};
const RecordType PageProvenanceV4::TYPE{
    "PageProvenanceV4",
    true,
    {"kind", "native_glyph_count", "unmapped_glyph_count", "extraction_status", "method", "grouping"}};
const RecordType PdfPageV4::TYPE{"PdfPageV4",
                                 true,
                                 {"id", "source_locator", "ordinal", "media_box", "crop_box", "bbox", "rotation",
                                  "blocks", "images", "provenance", "diagnostics"}};
const RecordType PdfDocumentIRV4::TYPE{
    "PdfDocumentIRV4", true, {"source", "pages", "kind", "extraction_status", "diagnostics", "parser", "ir_version"}};

// Created once, on first use, and returned by reference. New documents take it as their default
// parser and validate_identity expects it, so changing a string here also changes which existing
// documents are accepted.
const ParserDescriptor& mupdf_parser() {
    static const ParserDescriptor parser("mupdf-content-interpreter", "0.5.0", "mupdf-content-interpreter-ir4",
                                         std::string(OBJECT_PARSER_PACKAGE) + "==20260107;rustc==1.85.1");
    return parser;
}

// One const record stands in for every font built without a style, instead of a new allocation for
// each.
std::shared_ptr<const FontStyleEvidence> unknown_font_style() {
    static const auto evidence = std::make_shared<const FontStyleEvidence>();
    return evidence;
}

// The table is built once and its records live as long as the program, so equal pairs obtained
// through it share one pointer. Adding a row also needs a matching change in SpanRuleV4, which
// refuses bold without italic by itself.
const std::vector<FontStyleUsabilityEntry>& font_style_usabilities() {
    static const std::vector<FontStyleUsabilityEntry> table = {
        {false, false, std::make_shared<const FontStyleUsability>()},
        {false, true, std::make_shared<const FontStyleUsability>(false, true)},
        {true, true, std::make_shared<const FontStyleUsability>(true, true)},
    };
    return table;
}

// Scans the rows for an exact match on both flags: (false, true) returns the second row's record,
// while (true, false) matches none and reaches the throw.
std::shared_ptr<const FontStyleUsability> font_style_usability(bool bold, bool italic) {
    for (const auto& entry : font_style_usabilities())
        if (entry.bold == bold && entry.italic == italic) return entry.usability;
    throw std::out_of_range("font style usability (true, false)");
}

std::vector<GraphValue> FontStyleEvidence::fields() const { return {opt_bool(bold), opt_bool(italic), basis}; }
std::vector<GraphValue> FontResource::fields() const {
    return {ints(scope), name, object_number, generation, display_name, nominal_size, GraphValue(style)};
}
std::vector<GraphValue> FontStyleUsability::fields() const { return {bold, italic}; }

// The base values lead, as in TYPE_V4. Font and usability are added as record pointers, so the
// graph view reaches the shared objects themselves.
std::vector<GraphValue> PdfSpanV4::fields() const {
    auto values = PdfSpan::fields();
    values.emplace_back(source_font);
    values.emplace_back(native_writing_mode);
    values.emplace_back(font_style_usable);
    return values;
}

std::vector<GraphValue> PageProvenanceV4::fields() const {
    return {kind, native_glyph_count, unmapped_glyph_count, extraction_status, method, grouping};
}
std::vector<GraphValue> PdfPageV4::fields() const {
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
std::vector<GraphValue> PdfDocumentIRV4::fields() const {
    return {copy_of(source), records(pages), kind, extraction_status, records(diagnostics), copy_of(parser),
            ir_version};
}

// ---- validation -----------------------------------------------------------

namespace {

using checks::invalid;

// Matches the exact span type, so a plain PdfSpan or a span of another revision is not taken for
// one of these. The cast in check depends on that match.
struct SpanRuleV4 {
    static bool is_span(const PdfSpan& span) { return typeid(span) == typeid(PdfSpanV4); }

    static void check(const PdfSpan& base) {
        const auto& span = static_cast<const PdfSpanV4&>(base);
        const FontResource& font = checks::deref(span.source_font);
        const auto& style = checks::evidence<FontStyleEvidence>(font.style.get());
        const FontStyleUsability* usable = span.font_style_usable.get();
        if (!usable || typeid(*usable) != typeid(FontStyleUsability)) invalid("invalid PDF font-style evidence");
        // The FontStyleUsability constructor takes any pair, so (true, false) can exist without
        // the lookup table having been asked; it is stopped here.
        if (usable->bold && !usable->italic) invalid("invalid PDF font-style evidence");
        // Usability needs evidence behind it. With basis "unknown", (false, true) is refused and
        // (false, false) passes; with basis "standard14", both pass this test.
        if ((usable->bold || usable->italic) && style.basis == "unknown") invalid("invalid PDF font-style evidence");
        if (typeid(font) != typeid(FontResource)) invalid("invalid native span facts");
        checks::writing_mode(span.native_writing_mode);
        checks::font_facts(span, font);
    }
};

}  // namespace

// These three forward to the same functions in checks that revisions 2 and 3 use, so a change to
// an element rule there affects all three revisions.
void _box(const Record& box) { checks::box(&box); }
void _text(const std::u32string& value) { checks::text(value); }
BBox _union(const std::vector<BBox>& boxes) { return checks::union_of(boxes); }

void validate_identity(const Record& document) {
    checks::identity<PdfDocumentIRV4>(document, "4", mupdf_parser());
}

void validate_page(const Record& page) { checks::page<PdfPageV4, SpanRuleV4>(page); }

// Both callbacks have to come from this revision: the shared template knows the document type, but
// the version, descriptor and span rule reach it only through them.
void validate_document(const Record& document) {
    checks::document<PdfDocumentIRV4>(document, &validate_identity, &validate_page);
}

}  // namespace leafmill::pdf
