/*
 * Describes the revision-3 records to the record graph and validates documents built from them,
 * with a single flag per span for the use of font-style evidence. Values from fields() line up by
 * position with the names in the matching record type. Validation passes this revision's types and
 * span rule to the shared templates in checks, and the rule looks at the style evidence before the
 * font facts. The revision-4 header is needed because a span can hold any record as its font, and
 * the style lookup also recognises that revision's font type.
 */
#include "app/leafmill/pdf/document_ir_v3.h"

#include <typeinfo>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/record_fields.h"
#include "app/leafmill/pdf/revision_checks.h"

namespace leafmill::pdf::v3 {

using namespace record_fields;

const RecordType FontStyleEvidence::TYPE{"FontStyleEvidence", true, {"bold", "italic", "basis"}};
const RecordType FontResource::TYPE{
    "FontResource", true, {"scope", "name", "object_number", "generation", "display_name", "nominal_size", "style"}};
const RecordType PdfSpanV3::TYPE_V3{"PdfSpanV3",
                                    true,
                                    {"id", "source_locator", "text", "text_start", "text_end", "bbox", "origin",
                                     "matrix", "font_name", "font_size", "glyph_ordinals", "provenance", "source_font",
                                     "native_writing_mode", "font_style_usable"}};
const RecordType PageProvenanceV3::TYPE{
    "PageProvenanceV3",
    true,
    {"kind", "native_glyph_count", "unmapped_glyph_count", "extraction_status", "method", "grouping"}};
const RecordType PdfPageV3::TYPE{"PdfPageV3",
                                 true,
                                 {"id", "source_locator", "ordinal", "media_box", "crop_box", "bbox", "rotation",
                                  "blocks", "images", "provenance", "diagnostics"}};
const RecordType PdfDocumentIRV3::TYPE{
    "PdfDocumentIRV3", true, {"source", "pages", "kind", "extraction_status", "diagnostics", "parser", "ir_version"}};

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. It serves both as the default parser of a new document and as the value validate_identity
// expects; the two agree because they share this one function.
const ParserDescriptor& mupdf_parser() {
    static const ParserDescriptor parser("zyl-mupdf", "0.4.1", "pdf-mupdf-recognition-v3-font2",
                                         "mupdf-binding==1.28.2;MuPDF==1.28.2");
    return parser;
}

// Fonts built without a style share this one record: bold and italic unset, basis "unknown".
// Sharing works because the record is const.
std::shared_ptr<const FontStyleEvidence> unknown_font_style() {
    static const auto evidence = std::make_shared<const FontStyleEvidence>();
    return evidence;
}

std::vector<GraphValue> FontStyleEvidence::fields() const { return {opt_bool(bold), opt_bool(italic), basis}; }
std::vector<GraphValue> FontResource::fields() const {
    return {ints(scope), name, object_number, generation, display_name, nominal_size, GraphValue(style)};
}

// Follows the order of TYPE_V3: the base values, then font, writing mode and flag. The last two
// are already graph values and are appended with whatever kind they hold, even one that validation
// would refuse.
std::vector<GraphValue> PdfSpanV3::fields() const {
    auto values = PdfSpan::fields();
    values.emplace_back(source_font);
    values.push_back(native_writing_mode);
    values.push_back(font_style_usable);
    return values;
}

std::vector<GraphValue> PageProvenanceV3::fields() const {
    return {kind, native_glyph_count, unmapped_glyph_count, extraction_status, method, grouping};
}
std::vector<GraphValue> PdfPageV3::fields() const {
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
std::vector<GraphValue> PdfDocumentIRV3::fields() const {
    return {copy_of(source), records(pages), kind, extraction_status, records(diagnostics), copy_of(parser),
            ir_version};
}

namespace {

using checks::invalid;

// The style of whatever font record the span names; a font record without
// a style is a malformed record, not a validation finding.
const Record* style_of(const Record* font) {
    // The dereferences below depend on malformed() not returning.
    if (!font) checks::malformed();
    if (typeid(*font) == typeid(FontResource)) return static_cast<const FontResource&>(*font).style.get();
    // A revision-4 font gets through this lookup, but the span rule still demands this revision's
    // own FontResource, so such a span cannot pass.
    if (typeid(*font) == typeid(pdf::FontResource)) return static_cast<const pdf::FontResource&>(*font).style.get();
    checks::malformed();
}

struct SpanRuleV3 {
    static bool is_span(const PdfSpan& span) { return typeid(span) == typeid(PdfSpanV3); }

    // The cast needs the exact type that is_span tests for. Style evidence is examined before font
    // facts, so a span with both faults is reported for its evidence.
    static void check(const PdfSpan& base) {
        const auto& span = static_cast<const PdfSpanV3&>(base);
        const auto& style = checks::evidence<FontStyleEvidence>(style_of(span.source_font.get()));
        // One flag, exactly true or false.
        if (span.font_style_usable.kind() != ValueKind::boolean) invalid("invalid PDF font-style evidence");
        // The kind test above has to run first, because std::get<bool> throws
        // std::bad_variant_access on another alternative. With basis "unknown", a true flag is
        // refused here while a false one goes on to the font checks.
        if (std::get<bool>(span.font_style_usable.value) && style.basis == "unknown")
            invalid("invalid PDF font-style evidence");
        // The pointer cannot be null here: style_of has already turned a null font away.
        const Record& font = *span.source_font;
        if (typeid(font) != typeid(FontResource)) invalid("invalid native span facts");
        checks::writing_mode(span.native_writing_mode);
        checks::font_facts(span, static_cast<const FontResource&>(font));
    }
};

}  // namespace

void _box(const Record& box) { checks::box(&box); }
void _text(const std::u32string& value) { checks::text(value); }
BBox _union(const std::vector<BBox>& boxes) { return checks::union_of(boxes); }

void validate_identity(const Record& document) {
    checks::identity<PdfDocumentIRV3>(document, "3", mupdf_parser());
}

// The page walk is shared between revisions; only the page type and the span rule differ, so a
// rule meant for this revision alone belongs in SpanRuleV3.
void validate_page(const Record& page) { checks::page<PdfPageV3, SpanRuleV3>(page); }

void validate_document(const Record& document) {
    checks::document<PdfDocumentIRV3>(document, &validate_identity, &validate_page);
}

}  // namespace leafmill::pdf::v3
