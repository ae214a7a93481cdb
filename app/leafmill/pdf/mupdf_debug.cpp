/*
 * Keeps per-glyph evidence for chosen pages of a parse and measures it by the length of its JSON
 * text. The constructor checks the page list and byte budget, begin() clears earlier results, and
 * capture() then walks a page's blocks, lines and spans, turning each referenced glyph into a
 * record. The record's JSON length is charged to bytes_used and the text itself is dropped. The
 * first record that would pass the budget sets truncated, which stops later captures until
 * begin(). The JSON helpers append to one shared string, so the order of calls is the order of the
 * text.
 */
#include "app/leafmill/pdf/mupdf_debug.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <variant>

#include "app/leafmill/pdf/mupdf_ipc.h"

namespace leafmill::pdf {
namespace {

// The mask keeps the number to four digits, so the six characters and the terminator fit buf.
void u16_escape(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFF);
    out += buf;
}

void string_json(std::string& out, const std::u32string& text) {
    out.push_back('"');
    for (char32_t c : text) {
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\b': out += "\\b"; break;
            case U'\f': out += "\\f"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            default:
                if (c >= 0x20 && c <= 0x7E) {
                    out.push_back(static_cast<char>(c));
                } else if (c > 0xFFFF) {
                    // Code points past U+FFFF become a surrogate pair: U+1F600 leaves v = 0xF600,
                    // whose upper bits give 0xD83D and low ten bits 0xDE00.
                    const unsigned v = static_cast<unsigned>(c) - 0x10000;
                    u16_escape(out, 0xD800 + (v >> 10));
                    u16_escape(out, 0xDC00 + (v & 0x3FF));
                } else {
                    // Takes the remaining control characters, 0x7F and the rest up to U+FFFF; a
                    // lone surrogate is written as its own single escape.
                    u16_escape(out, static_cast<unsigned>(c));
                }
        }
    }
    out.push_back('"');
}

void string_json(std::string& out, const std::string& utf8) {
    // Names of the model may hold surrogates in their three-byte form.
    string_json(out, lenient_utf8(utf8));
}

void float_json(std::string& out, double v) {
    // NaN and the infinities are split off first, so ipc_float_text gets finite values alone.
    // Their spellings are not standard JSON.
    if (std::isnan(v)) out += "NaN";
    else if (std::isinf(v)) out += v > 0 ? "Infinity" : "-Infinity";
    else out += ipc_float_text(v);
}

// The callback must append to the same string as out, since nothing it returns is used. An empty
// range gives [].
template <class T, class F>
void array_json(std::string& out, const T& values, F each) {
    out.push_back('[');
    bool first = true;
    for (const auto& v : values) {
        if (!first) out += ", ";
        first = false;
        each(v);
    }
    out.push_back(']');
}

// Writes one JSON object by scope: the constructor opens the brace and the destructor closes it,
// so an Object must end before its text is used or its parent gets another member. member() writes
// separator and name, then returns the string for the caller to append exactly one value. Names
// are not escaped, so they must be plain literals.
struct Object {
    std::string& out;
    bool first = true;
    explicit Object(std::string& out) : out(out) { out.push_back('{'); }
    ~Object() { out.push_back('}'); }
    std::string& member(const char* name) {
        if (!first) out += ", ";
        first = false;
        out.push_back('"');
        out += name;
        out += "\": ";
        return out;
    }
};

void bbox_json(std::string& out, const BBox& b) {
    Object o(out);
    float_json(o.member("x0"), b.x0);
    float_json(o.member("y0"), b.y0);
    float_json(o.member("x1"), b.x1);
    float_json(o.member("y1"), b.y1);
}

// An unset flag becomes null, distinct from false.
void optional_bool(std::string& out, const std::optional<bool>& v) { out += !v ? "null" : *v ? "true" : "false"; }

void font_json(std::string& out, const FontResource& f) {
    Object o(out);
    array_json(o.member("scope"), f.scope, [&](std::int64_t v) { out += std::to_string(v); });
    string_json(o.member("name"), f.name);
    o.member("object_number") += std::to_string(f.object_number);
    o.member("generation") += std::to_string(f.generation);
    string_json(o.member("display_name"), f.display_name);
    float_json(o.member("nominal_size"), f.nominal_size);
    // Writes the name alone; the nested Object below supplies the value and closes its brace
    // before the outer one. style must be set, as it is dereferenced.
    o.member("style");
    {
        Object s(out);
        optional_bool(s.member("bold"), f.style->bold);
        optional_bool(s.member("italic"), f.style->italic);
        string_json(s.member("basis"), f.style->basis);
    }
}

std::string hex(const std::string& bytes) {
    static const char* const DIGITS = "0123456789abcdef";
    std::string out;
    // unsigned char keeps bytes from 0x80 up from becoming negative indexes: 0xAF gives "af".
    for (unsigned char b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

bool is_index(const LimitValue& v) { return std::holds_alternative<std::int64_t>(v); }

}  // namespace

// capture() charges the length of this text, so changing a name, separator or number format
// changes how many glyphs fit the budget.
std::string evidence_json(const NativeGlyphEvidence& r) {
    std::string out;
    {
        // The inner scope makes the destructor add the closing brace before out is returned.
        Object o(out);
        const auto integer = [&](const char* name, std::int64_t v) { o.member(name) += std::to_string(v); };
        integer("ordinal", r.ordinal);
        array_json(o.member("invocation"), r.invocation, [&](std::int64_t v) { out += std::to_string(v); });
        integer("show_ordinal", r.show_ordinal);
        integer("operand_index", r.operand_index);
        integer("byte_start", r.byte_start);
        integer("byte_end", r.byte_end);
        o.member("encoded") += "\"" + hex(r.encoded) + "\"";
        integer("charcode", r.charcode);
        integer("cid", r.cid);
        integer("gid", r.gid);
        string_json(o.member("text"), r.text);
        string_json(o.member("mapping"), r.mapping);
        font_json(o.member("font"), *r.font);
        array_json(o.member("matrix"), r.matrix, [&](double v) { float_json(out, v); });
        bbox_json(o.member("bbox"), r.bbox);
        bbox_json(o.member("ink_bbox"), r.ink_bbox);
        float_json(o.member("advance"), r.advance);
        integer("writing_mode", r.writing_mode);
        integer("render_mode", r.render_mode);
        string_json(o.member("span_id"), r.span_id);
        integer("line_start", r.line_start);
        integer("line_end", r.line_end);
        string_json(o.member("operator"), r.op);
    }
    return out;
}

MuPdfDebugCapture::MuPdfDebugCapture(const std::vector<LimitValue>& given, LimitValue budget) {
    const auto refuse = [] { throw std::invalid_argument("debug capture requires 1-4 pages and at most 8 MiB"); };
    if (given.empty() || given.size() > 4) refuse();
    // Refusing duplicates leaves requested with as many entries as given, so a repeated page
    // cannot shrink the set complete() compares against.
    for (std::size_t i = 0; i < given.size(); ++i)
        for (std::size_t k = i + 1; k < given.size(); ++k)
            if (given[i] == given[k]) refuse();
    // The type test comes first because std::get would throw std::bad_variant_access for another
    // alternative instead of std::invalid_argument.
    for (const auto& p : given)
        if (!is_index(p) || std::get<std::int64_t>(p) < 0) refuse();
    if (!is_index(budget)) refuse();
    max_bytes = std::get<std::int64_t>(budget);
    if (max_bytes < 1 || max_bytes > MAX_DEBUG_CAPTURE_BYTES) refuse();
    for (const auto& p : given) requested.insert(std::get<std::int64_t>(p));
}

// The page choice and budget stay. No method here sets finished to true, so complete() stays false
// until the field is set from outside.
void MuPdfDebugCapture::begin() {
    pages.clear();
    bytes_used = 0;
    truncated = false;
    finished = false;
}

void MuPdfDebugCapture::capture(const PdfPageV4& page, const std::vector<NativeGlyph>& glyphs) {
    if (!requested.count(page.ordinal) || truncated) return;
    std::vector<NativeGlyphEvidence> records;
    for (const auto& block : page.blocks)
        for (const auto& line : block->lines)
            for (const auto& span : line->spans) {
                const auto* v4 = dynamic_cast<const PdfSpanV4*>(span.get());
                if (!v4) throw std::logic_error("");
                // Runs through the line's text by glyph text length: text_start 10 and glyphs of
                // lengths 1 and 2 give the ranges 10-11 and 11-13, end excluded.
                std::int64_t offset = span->text_start;
                for (std::int64_t ordinal : span->glyph_ordinals) {
                    // Checked before the cast, which would turn -1 into a huge size_t; at()
                    // refuses ordinals past the end.
                    if (ordinal < 0) throw std::out_of_range("glyph ordinal out of range");
                    const NativeGlyph& g = glyphs.at(static_cast<std::size_t>(ordinal));
                    const auto length = static_cast<std::int64_t>(g.text.size());
                    NativeGlyphEvidence r{g.ordinal,
                                          g.invocation,
                                          g.show,
                                          g.operand,
                                          g.byte_start,
                                          g.byte_end,
                                          g.encoded,
                                          g.charcode,
                                          g.cid,
                                          g.gid,
                                          g.text,
                                          g.mapping,
                                          v4->source_font,
                                          g.matrix,
                                          BBox(g.bbox[0], g.bbox[1], g.bbox[2], g.bbox[3]),
                                          BBox(g.ink_bbox[0], g.ink_bbox[1], g.ink_bbox[2], g.ink_bbox[3]),
                                          g.advance,
                                          g.wmode,
                                          g.render,
                                          span->id,
                                          offset,
                                          offset + length,
                                          g.op};
                    const auto size = static_cast<std::int64_t>(evidence_json(r).size());
                    // An exact fit is kept: with 700 of 1000 bytes used, a record of 300 is stored
                    // and one of 301 stops the capture.
                    if (bytes_used + size > max_bytes) {
                        truncated = true;
                        // The records that did fit are kept, so a cut page still has an entry and
                        // only truncated tells it from a whole one.
                        pages[page.ordinal] = std::move(records);
                        return;
                    }
                    bytes_used += size;
                    records.push_back(std::move(r));
                    offset += length;
                }
            }
    // A page without glyphs gets an empty entry too, which lets it count as captured. If a span or
    // ordinal throws, this is not reached and the page's records are dropped.
    pages[page.ordinal] = std::move(records);
}

bool MuPdfDebugCapture::complete() const {
    if (!finished || truncated || pages.size() != requested.size()) return false;
    // Equal sizes alone would not prove equal page sets, since pages is a public field; the lookup
    // settles it.
    for (const auto& [index, records] : pages)
        if (!requested.count(index)) return false;
    return true;
}

}  // namespace leafmill::pdf
