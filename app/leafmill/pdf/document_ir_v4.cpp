#include "app/leafmill/pdf/document_ir_v4.h"

#include <cmath>
#include <typeinfo>

#include "app/leafmill/text.h"

namespace leafmill::pdf {

namespace {

GraphValue opt_int(const std::optional<std::int64_t>& v) { return v ? GraphValue(*v) : GraphValue(); }
GraphValue opt_bool(const std::optional<bool>& v) { return v ? GraphValue(*v) : GraphValue(); }

GraphValue ints(const std::vector<std::int64_t>& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    for (auto v : values) items.emplace_back(v);
    return make_tuple(std::move(items));
}

template <class T>
GraphValue copy_of(const T& record) {
    return GraphValue(std::shared_ptr<const Record>(std::make_shared<const T>(record)));
}

template <class T>
GraphValue copy_of(const std::optional<T>& record) {
    return record ? copy_of(*record) : GraphValue();
}

template <class T>
GraphValue records(const std::vector<std::shared_ptr<const T>>& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    for (const auto& v : values) items.emplace_back(std::shared_ptr<const Record>(v));
    return make_tuple(std::move(items));
}

}  // namespace

const RecordType BBox::TYPE{"BBox", true, {"x0", "y0", "x1", "y1"}};
const RecordType Point::TYPE{"Point", true, {"x", "y"}};
const RecordType PdfSource::TYPE{"PdfSource", true, {"basename", "byte_length", "media_type"}};
const RecordType ParserDescriptor::TYPE{"ParserDescriptor", true, {"name", "version", "fidelity_profile", "dependency"}};
const RecordType FontStyleEvidence::TYPE{"FontStyleEvidence", true, {"bold", "italic", "basis"}};
const RecordType FontResource::TYPE{
    "FontResource", true, {"scope", "name", "object_number", "generation", "display_name", "nominal_size", "style"}};
const RecordType FontStyleUsability::TYPE{"FontStyleUsability", true, {"bold", "italic"}};
const RecordType PdfSpan::TYPE{"PdfSpan",
                               true,
                               {"id", "source_locator", "text", "text_start", "text_end", "bbox", "origin", "matrix",
                                "font_name", "font_size", "glyph_ordinals", "provenance"}};
const RecordType PdfSpanV4::TYPE_V4{"PdfSpanV4",
                                    true,
                                    {"id", "source_locator", "text", "text_start", "text_end", "bbox", "origin",
                                     "matrix", "font_name", "font_size", "glyph_ordinals", "provenance", "source_font",
                                     "native_writing_mode", "font_style_usable"}};
const RecordType PdfLine::TYPE{"PdfLine", true, {"id", "source_locator", "ordinal", "bbox", "writing_mode", "text", "spans"}};
const RecordType PdfTextBlock::TYPE{"PdfTextBlock", true, {"id", "source_locator", "ordinal", "bbox", "lines"}};
const RecordType PdfImage::TYPE{
    "PdfImage", true, {"id", "source_locator", "bbox", "pixel_width", "pixel_height", "source_object_id"}};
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

const ParserDescriptor& mupdf_parser() {
    static const ParserDescriptor parser("mupdf-content-interpreter", "0.5.0", "mupdf-content-interpreter-ir4",
                                         "pdf-object-parser==20260107;rustc==1.85.1");
    return parser;
}

std::shared_ptr<const FontStyleEvidence> unknown_font_style() {
    static const auto evidence = std::make_shared<const FontStyleEvidence>();
    return evidence;
}

std::shared_ptr<const FontStyleUsability> font_style_usability(bool bold, bool italic) {
    static const auto none = std::make_shared<const FontStyleUsability>();
    static const auto italic_only = std::make_shared<const FontStyleUsability>(false, true);
    static const auto both = std::make_shared<const FontStyleUsability>(true, true);
    if (!bold && !italic) return none;
    if (!bold && italic) return italic_only;
    if (bold && italic) return both;
    throw std::out_of_range("font style usability (true, false)");
}

std::vector<GraphValue> BBox::fields() const { return {x0, y0, x1, y1}; }
std::vector<GraphValue> Point::fields() const { return {x, y}; }
std::vector<GraphValue> PdfSource::fields() const { return {basename, byte_length, media_type}; }
std::vector<GraphValue> ParserDescriptor::fields() const { return {name, version, fidelity_profile, dependency}; }
std::vector<GraphValue> FontStyleEvidence::fields() const { return {opt_bool(bold), opt_bool(italic), basis}; }
std::vector<GraphValue> FontResource::fields() const {
    return {ints(scope), name, object_number, generation, display_name, nominal_size, GraphValue(style)};
}
std::vector<GraphValue> FontStyleUsability::fields() const { return {bold, italic}; }

std::vector<GraphValue> PdfSpan::fields() const {
    GraphValue m;
    if (matrix) m = make_tuple({(*matrix)[0], (*matrix)[1], (*matrix)[2], (*matrix)[3], (*matrix)[4], (*matrix)[5]});
    return {id,
            copy_of(source_locator),
            text::to_utf8(text),
            text_start,
            text_end,
            copy_of(bbox),
            copy_of(origin),
            m,
            font_name ? GraphValue(*font_name) : GraphValue(),
            font_size ? GraphValue(*font_size) : GraphValue(),
            ints(glyph_ordinals),
            provenance};
}

std::vector<GraphValue> PdfSpanV4::fields() const {
    auto values = PdfSpan::fields();
    values.emplace_back(source_font);
    values.emplace_back(native_writing_mode);
    values.emplace_back(font_style_usable);
    return values;
}

std::vector<GraphValue> PdfLine::fields() const {
    return {id, copy_of(source_locator), ordinal, copy_of(bbox), writing_mode, text::to_utf8(text), records(spans)};
}
std::vector<GraphValue> PdfTextBlock::fields() const {
    return {id, copy_of(source_locator), ordinal, copy_of(bbox), records(lines)};
}
std::vector<GraphValue> PdfImage::fields() const {
    return {id, copy_of(source_locator), copy_of(bbox), pixel_width, pixel_height, opt_int(source_object_id)};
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

[[noreturn]] void invalid(const char* message) { throw PdfValidationError(message); }

bool box_ok(const BBox& b) {
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1) &&
           b.x0 <= b.x1 && b.y0 <= b.y1;
}

void check_box(const BBox& b) {
    if (!box_ok(b)) invalid("invalid PDF geometry");
}

bool text_ok(const std::u32string& t) {
    for (char32_t c : t)
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    return true;
}

bool valid_basename(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('\0') != std::string::npos) return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    return name != "." && name != "..";
}

void check_span(const PdfSpan& base, const PdfLine& line, const PdfSourceLocator& sl, std::int64_t& offset,
                std::int64_t& glyph_count) {
    if (typeid(base) != typeid(PdfSpanV4)) invalid("invalid PDF span mapping");
    const auto& span = static_cast<const PdfSpanV4&>(base);
    if (span.id != sl.identity("span") || !(span.source_locator == sl) || span.provenance != "native_text")
        invalid("invalid PDF span mapping");
    auto len = static_cast<std::int64_t>(line.text.size());
    if (span.text_start != offset || span.text_end <= offset || span.text_end > len)
        invalid("invalid PDF span mapping");
    if (span.text != line.text.substr(offset, span.text_end - offset)) invalid("invalid PDF span mapping");
    if (span.glyph_ordinals.empty()) invalid("invalid PDF span mapping");
    for (auto g : span.glyph_ordinals) {
        if (g != glyph_count) invalid("invalid PDF glyph coverage");
        ++glyph_count;
    }
    offset = span.text_end;
    if (!span.bbox || !span.origin || !span.matrix) invalid("missing native span geometry");
    check_box(*span.bbox);
    const FontResource* font = span.source_font.get();
    const FontStyleEvidence* style = font ? font->style.get() : nullptr;
    if (font && (!style || typeid(*style) != typeid(FontStyleEvidence))) invalid("invalid PDF font-style evidence");
    if (style) {
        if (style->basis != "embedded_font_program" && style->basis != "standard14" && style->basis != "unknown")
            invalid("invalid PDF font-style evidence");
        if (style->basis == "unknown" && (style->bold || style->italic)) invalid("invalid PDF font-style evidence");
    }
    const FontStyleUsability* usable = span.font_style_usable.get();
    if (!usable || typeid(*usable) != typeid(FontStyleUsability)) invalid("invalid PDF font-style evidence");
    if (usable->bold && !usable->italic) invalid("invalid PDF font-style evidence");
    if ((usable->bold || usable->italic) && (!style || style->basis == "unknown"))
        invalid("invalid PDF font-style evidence");
    if (!font || typeid(*font) != typeid(FontResource)) invalid("invalid native span facts");
    if (span.native_writing_mode != 0 && span.native_writing_mode != 1) invalid("invalid native span facts");
    for (auto s : font->scope)
        if (s < 0) invalid("invalid native span facts");
    if (font->object_number < 0 || font->generation < 0) invalid("invalid native span facts");
    if (span.font_name != font->display_name || span.font_size != font->nominal_size)
        invalid("invalid native span facts");
    for (double m : *span.matrix)
        if (!std::isfinite(m)) invalid("invalid native span facts");
    if (!std::isfinite(span.origin->x) || !std::isfinite(span.origin->y) || !std::isfinite(font->nominal_size))
        invalid("invalid native span facts");
    if (span.origin->x != (*span.matrix)[4] || span.origin->y != (*span.matrix)[5])
        invalid("invalid native span facts");
}

}  // namespace

void validate_identity(const PdfDocumentIRV4& document) {
    if (typeid(document) != typeid(PdfDocumentIRV4) || document.ir_version != "4" ||
        !(document.parser == mupdf_parser()))
        invalid("unsupported PDF IR/fidelity");
    for (const auto& page : document.pages)
        if (!page || page->provenance.grouping != "mupdf_source_sequential_2") invalid("unsupported PDF IR/fidelity");
}

void validate_page(const PdfPageV4& page) {
    if (typeid(page) != typeid(PdfPageV4) || page.provenance.grouping != "mupdf_source_sequential_2")
        invalid("unsupported PDF page");
    const PdfSourceLocator& root = page.source_locator;
    if (page.ordinal < 0 || (root.page_object_id && *root.page_object_id <= 0) || root.page_index != page.ordinal ||
        !root.layout_path.empty() || page.id != root.identity("page") || page.rotation % 90 != 0)
        invalid("invalid PDF page identity");
    check_box(page.bbox);
    check_box(page.media_box);
    check_box(page.crop_box);
    std::int64_t glyph_count = 0;
    for (std::size_t bi = 0; bi < page.blocks.size(); ++bi) {
        const PdfTextBlock& block = *page.blocks[bi];
        PdfSourceLocator bl = root.child(static_cast<std::int64_t>(bi));
        if (block.id != bl.identity("block") || !(block.source_locator == bl) ||
            block.ordinal != static_cast<std::int64_t>(bi))
            invalid("invalid PDF block identity");
        check_box(block.bbox);
        for (std::size_t li = 0; li < block.lines.size(); ++li) {
            const PdfLine& line = *block.lines[li];
            PdfSourceLocator ll = bl.child(static_cast<std::int64_t>(li));
            if (line.id != ll.identity("line") || !(line.source_locator == ll) ||
                line.ordinal != static_cast<std::int64_t>(li))
                invalid("invalid PDF line identity");
            if (line.writing_mode != "horizontal" && line.writing_mode != "vertical" &&
                line.writing_mode != "ungrouped")
                invalid("invalid PDF writing mode");
            if (!text_ok(line.text)) invalid("invalid PDF Unicode");
            check_box(line.bbox);
            std::int64_t offset = 0;
            for (std::size_t si = 0; si < line.spans.size(); ++si)
                check_span(*line.spans[si], line, ll.child(static_cast<std::int64_t>(si)), offset, glyph_count);
        }
    }
}

void validate_document(const PdfDocumentIRV4& document) {
    validate_identity(document);
    const PdfSource& source = document.source;
    if (document.pages.empty() || source.byte_length <= 0 || source.media_type != "application/pdf" ||
        !valid_basename(source.basename))
        invalid("empty PDF document");
    bool text = false, images = false;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    bool all_none = true, any_partial = false;
    for (std::size_t index = 0; index < document.pages.size(); ++index) {
        const PdfPageV4& page = *document.pages[index];
        if (page.ordinal != static_cast<std::int64_t>(index)) invalid("invalid page enumeration");
        validate_page(page);
        text = text || page.provenance.native_glyph_count != 0;
        images = images || !page.images.empty();
        const std::string& status = page.provenance.extraction_status;
        all_none = all_none && status == "no_extractable_text";
        any_partial = any_partial || status != "text_layer_only";
        diagnostics.insert(diagnostics.end(), page.diagnostics.begin(), page.diagnostics.end());
    }
    std::string kind = text && images ? "mixed" : text ? "text_based" : images ? "image_only" : "no_text";
    std::string status = all_none ? "no_extractable_text" : any_partial ? "partial" : "text_layer_only";
    if (document.kind != kind || document.extraction_status != status) invalid("invalid document summary");
    if (diagnostics.size() != document.diagnostics.size()) invalid("invalid document summary");
    for (std::size_t i = 0; i < diagnostics.size(); ++i)
        if (!(*diagnostics[i] == *document.diagnostics[i])) invalid("invalid document summary");
}

}  // namespace leafmill::pdf
