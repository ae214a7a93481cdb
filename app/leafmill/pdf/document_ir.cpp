/*
 * Gives the records of the extracted-PDF model one generic form, a list of field values, and
 * builds equality and hashing on it. Each fields() method lists its members in the order of the
 * names in its TYPE; same_record and record_hash walk that list and descend into tuples and nested
 * records. A member left out of fields() is therefore invisible to the hash, and also to equality
 * wherever a record compares through same_record. Text is held as code points and turned into
 * bytes on the way into the list.
 */
#include "app/leafmill/pdf/document_ir.h"

#include <cmath>
#include <functional>
#include <typeindex>
#include <typeinfo>

#include "app/leafmill/pdf/record_fields.h"
#include "app/leafmill/text.h"

namespace leafmill::pdf {

using namespace record_fields;

namespace record_fields {

// Encodes code points as bytes without losing any, even those UTF-8 does not allow. Runs of valid
// code points go to to_utf8 together; each invalid one ends the run and is written by hand, so
// that two different texts do not collapse into one.
std::string text(const std::u32string& value) {
    std::string out;
    out.reserve(value.size());
    std::size_t from = 0;
    // Runs one step past the end, with c set to 0, so that the last run is flushed by the same
    // code as the others.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        const char32_t c = i < value.size() ? value[i] : 0;
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        const bool beyond = c > 0x10FFFF;
        if (i < value.size() && !surrogate && !beyond) continue;
        // The run is empty when two invalid values stand side by side or the text ends with one.
        out += leafmill::text::to_utf8(std::u32string_view(value).substr(from, i - from));
        // A lone surrogate is written in the three-byte UTF-8 pattern: 0xD800 becomes ED A0 80.
        if (surrogate) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (beyond) {
            // Not text at all: a marker byte that never starts UTF-8, then
            // the value, so that distinct values stay distinct.
            out += '\xFF';
            // The highest byte comes first: 0x110000 becomes FF 00 11 00 00.
            for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((c >> shift) & 0xFF);
        }
        from = i + 1;
    }
    return out;
}

}  // namespace record_fields

namespace {

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

bool numeric(ValueKind k) { return k == ValueKind::integer || k == ValueKind::floating; }

// Call it only for numeric kinds; std::get throws std::bad_variant_access for another one.
double as_real(const GraphValue& v) {
    return v.kind() == ValueKind::integer ? static_cast<double>(std::get<std::int64_t>(v.value))
                                          : std::get<double>(v.value);
}

// Numbers are settled first, since they are the one case where different kinds may be equal:
// integer 2 equals real 2.0. Two integers are compared without conversion, because large ones can
// become the same double.
bool same_value(const GraphValue& a, const GraphValue& b) {
    if (numeric(a.kind()) && numeric(b.kind())) {
        if (a.kind() == ValueKind::integer && b.kind() == ValueKind::integer)
            return std::get<std::int64_t>(a.value) == std::get<std::int64_t>(b.value);
        return as_real(a) == as_real(b);
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case ValueKind::tuple: {
        const auto* x = a.items();
        const auto* y = b.items();
        if (x->size() != y->size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i)
            if (!same_value((*x)[i], (*y)[i])) return false;
        return true;
    }
    case ValueKind::record: {
        const Record* x = a.record();
        const Record* y = b.record();
        // Two null record pointers are equal; a null and a real record are not.
        return x && y ? same_record(*x, *y) : x == y;
    }
    case ValueKind::null: return true;
    case ValueKind::boolean: return std::get<bool>(a.value) == std::get<bool>(b.value);
    case ValueKind::text: return std::get<std::string>(a.value) == std::get<std::string>(b.value);
    case ValueKind::code: return std::get<CodeValue>(a.value) == std::get<CodeValue>(b.value);
    case ValueKind::bytes: return std::get<BytesValue>(a.value) == std::get<BytesValue>(b.value);
    // The remaining kinds have no comparison by content and are equal only when they share an
    // identity.
    default: return a.identity() == b.identity();
    }
}

// Must agree with same_value: whatever compares equal there has to hash alike here. That is why
// integers and reals share one branch and hash as doubles, and why the default case hashes the
// identity. When the comparison of a kind changes, change both.
std::size_t value_hash(const GraphValue& v) {
    switch (v.kind()) {
    case ValueKind::null: return 0x51ed27;
    case ValueKind::boolean: return std::get<bool>(v.value) ? 1 : 0;
    case ValueKind::integer:
    case ValueKind::floating: {
        double d = as_real(v);
        return d == 0 ? 0 : std::hash<double>{}(d);
    }
    case ValueKind::text: return std::hash<std::string>{}(std::get<std::string>(v.value));
    // The constant keeps a code and a plain text with the same characters apart, as same_value
    // also treats them as different.
    case ValueKind::code: return std::hash<std::string>{}(std::get<CodeValue>(v.value).text) ^ 0xc0de;
    case ValueKind::tuple: {
        std::size_t h = 0x7u;
        for (const auto& item : *v.items()) mix(h, value_hash(item));
        return h;
    }
    case ValueKind::record: return v.record() ? record_hash(*v.record()) : 0;
    default: return std::hash<const void*>{}(v.identity());
    }
}

}  // namespace

bool same_record(const Record& a, const Record& b) {
    // A record equals itself without a look at its fields, even if it holds a NaN, which would
    // make it differ from a separate copy.
    if (&a == &b) return true;
    // The typeid of a polymorphic reference is the dynamic type, so the check works even when both
    // arguments arrive as plain Record references.
    if (typeid(a) != typeid(b)) return false;
    auto x = a.fields();
    auto y = b.fields();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!same_value(x[i], y[i])) return false;
    return true;
}

std::size_t record_hash(const Record& record) {
    // Seeds with the dynamic type, so records of different kinds with equal fields tend to hash
    // apart. The type's hash code may change from one run of the program to the next, so do not
    // store the result.
    std::size_t h = std::type_index(typeid(record)).hash_code();
    for (const auto& f : record.fields()) mix(h, value_hash(f));
    return h;
}

// In each of these tables the names must match the values returned by the type's fields(),
// position by position.
const RecordType BBox::TYPE{"BBox", true, {"x0", "y0", "x1", "y1"}};
const RecordType Point::TYPE{"Point", true, {"x", "y"}};
const RecordType PdfSource::TYPE{"PdfSource", true, {"basename", "byte_length", "media_type"}};
const RecordType ParserDescriptor::TYPE{"ParserDescriptor", true, {"name", "version", "fidelity_profile", "dependency"}};
const RecordType PdfSpan::TYPE{"PdfSpan",
                               true,
                               {"id", "source_locator", "text", "text_start", "text_end", "bbox", "origin", "matrix",
                                "font_name", "font_size", "glyph_ordinals", "provenance"}};
const RecordType PdfLine::TYPE{"PdfLine", true, {"id", "source_locator", "ordinal", "bbox", "writing_mode", "text", "spans"}};
const RecordType PdfTextBlock::TYPE{"PdfTextBlock", true, {"id", "source_locator", "ordinal", "bbox", "lines"}};
const RecordType PdfImage::TYPE{
    "PdfImage", true, {"id", "source_locator", "bbox", "pixel_width", "pixel_height", "source_object_id"}};
const RecordType PageProvenance::TYPE{
    "PageProvenance",
    true,
    {"kind", "native_glyph_count", "unmapped_glyph_count", "extraction_status", "method", "grouping"}};
const RecordType PdfPage::TYPE{"PdfPage",
                               true,
                               {"id", "source_locator", "ordinal", "media_box", "crop_box", "bbox", "rotation",
                                "blocks", "images", "provenance", "diagnostics"}};
const RecordType PdfDocumentIR::TYPE{
    "PdfDocumentIR", true, {"source", "pages", "kind", "extraction_status", "diagnostics", "parser", "ir_version"}};

// The name comes out as "zyl-pdfparse", and the dependency pins the package by name, "==" and a
// release number.
ParserDescriptor::ParserDescriptor()
    : name("zyl-" + std::string(OBJECT_PARSER_IMPORT_NAME)), version("0.1.0"), fidelity_profile("pdf-neutral-v0"),
      dependency(std::string(OBJECT_PARSER_PACKAGE) + "==20260107") {}

const std::shared_ptr<const ParserDescriptor>& reference_parser() {
    // Built on the first call and then shared, so documents that take the default parser point to
    // the same descriptor.
    static const auto parser = std::make_shared<const ParserDescriptor>();
    return parser;
}

// Yields "pdfparse_geometry", the default grouping of a PageProvenance.
std::string reference_grouping() { return std::string(OBJECT_PARSER_IMPORT_NAME) + "_geometry"; }

// BBox, Point, PdfSource, ParserDescriptor and PageProvenance compare their members directly in
// operator==, but their hash() reads this list, and so does same_record when they are nested in
// another record.
std::vector<GraphValue> BBox::fields() const { return {x0, y0, x1, y1}; }
std::vector<GraphValue> Point::fields() const { return {x, y}; }
std::vector<GraphValue> PdfSource::fields() const { return {basename, byte_length, media_type}; }
std::vector<GraphValue> ParserDescriptor::fields() const { return {name, version, fidelity_profile, dependency}; }

std::vector<GraphValue> PdfSpan::fields() const {
    GraphValue m;
    if (matrix) m = make_tuple({(*matrix)[0], (*matrix)[1], (*matrix)[2], (*matrix)[3], (*matrix)[4], (*matrix)[5]});
    // The qualified call is needed because the member named text hides the function of that name.
    // A span without a matrix keeps its place in the list with a default GraphValue, so later
    // fields do not shift.
    return {id,
            copy_of(source_locator),
            record_fields::text(text),
            text_start,
            text_end,
            copy_of(bbox),
            copy_of(origin),
            m,
            opt_text(font_name),
            opt_real(font_size),
            ints(glyph_ordinals),
            provenance};
}

std::vector<GraphValue> PdfLine::fields() const {
    return {id, copy_of(source_locator), ordinal, copy_of(bbox), writing_mode, record_fields::text(text), records(spans)};
}
std::vector<GraphValue> PdfTextBlock::fields() const {
    return {id, copy_of(source_locator), ordinal, copy_of(bbox), records(lines)};
}
std::vector<GraphValue> PdfImage::fields() const {
    return {id, copy_of(source_locator), copy_of(bbox), pixel_width, pixel_height, opt_int(source_object_id)};
}
std::vector<GraphValue> PageProvenance::fields() const {
    return {kind, native_glyph_count, unmapped_glyph_count, extraction_status, method, grouping};
}
// Since the diagnostics and the nested blocks and images are part of the list, two pages with the
// same content but different diagnostics are not equal.
std::vector<GraphValue> PdfPage::fields() const {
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
std::vector<GraphValue> PdfDocumentIR::fields() const {
    // The parser is passed on through its shared pointer, converted to the base type, so the
    // descriptor itself is not copied here.
    return {copy_of(source), records(pages), kind, extraction_status, records(diagnostics),
            GraphValue(std::shared_ptr<const Record>(parser)), ir_version};
}

}  // namespace leafmill::pdf
