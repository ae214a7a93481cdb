// Glyph predicates, font identity, style usability, mapping validation and
// the grouping of a page's glyphs.
#include "app/leafmill/pdf/mupdf_adapter.h"

#include "app/utils/utf8.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace leafmill::pdf {

// Turns the glyphs observed on a page into text blocks of one line each. _group walks the glyphs
// in order, asks _same_line whether each continues the current line, then cuts every line into
// spans wherever font, matrix shape or writing mode changes. Before returning, it hands its blocks
// to _validate_native_mapping, which rebuilds the mapping from the glyphs and throws on the first
// mismatch. The glyphs' ordinals must therefore equal their positions in the vector.
std::string native_name_text(std::u32string_view text) {
    // Lone surrogates take their three-byte form, as the other code points do.
    std::string out;
    for (char32_t cp : text) tarvo::utils::append_code_point(out, cp);
    return out;
}

bool _horizontal(const NativeGlyph& g) {
    const auto& [a, b, c, d, e, f] = g.matrix;
    (void)e, (void)f;
    if (g.wmode != 0) return false;
    // Written as a negated comparison so that NaN is refused as well.
    if (!(a > 0)) return false;
    // With a positive, the determinant catches vertical mirroring: 12 0 0 -12 gives -144 and is
    // refused.
    if (!(a * d - b * c > 0)) return false;
    // The angle of the baseline comes from the first matrix row: 12 0 gives 0 degrees, 12 12 gives
    // 45.
    return std::abs(std::atan2(b, a) * 180.0 / std::numbers::pi) <= POLICY.direction_degrees;
}

namespace {

bool same_operand(const NativeGlyph& a, const NativeGlyph& b) {
    return a.invocation == b.invocation && a.show == b.show && a.operand == b.operand;
}

bool same_linear_part(const Matrix& m, const Matrix& n) {
    return m[0] == n[0] && m[1] == n[1] && m[2] == n[2] && m[3] == n[3];
}

}  // namespace

bool _same_line(const NativeGlyph& a, const NativeGlyph& b) {
    // The tests below measure along a level baseline and mean nothing for turned or vertical text,
    // so such glyphs stay together only within one show operand.
    if (!_horizontal(a) || !_horizontal(b)) return same_operand(a, b);
    // The smaller of the two heights scales the limits, so a large glyph can't loosen them for a
    // small neighbour.
    const double h = std::min(a.bbox[3] - a.bbox[1], b.bbox[3] - b.bbox[1]);
    const double gap = b.bbox[0] - a.bbox[2];
    if (h <= 0) return false;
    if (b.ordinal != a.ordinal + 1) return false;
    if (std::abs(a.matrix[5] - b.matrix[5]) > POLICY.baseline_em * h) return false;
    // Both the origin and the right edge must advance; a glyph drawn back over earlier text starts
    // a new line.
    if (b.matrix[4] <= a.matrix[4]) return false;
    if (b.bbox[2] <= a.bbox[2]) return false;
    if (gap > POLICY.gap_em * h) return false;
    // Touching or slightly separated glyphs need no further proof. From here on the boxes overlap,
    // which is accepted only for a small overlap with enough forward movement, and only when both
    // glyphs share invocation, font, matrix shape and render value.
    if (gap >= 0) return true;
    const double width = std::min(a.bbox[2] - a.bbox[0], b.bbox[2] - b.bbox[0]);
    return width > 0 && gap >= -POLICY.spacing_overlap_em * h &&
           b.matrix[4] - a.matrix[4] >= POLICY.min_forward_width_fraction * width && a.invocation == b.invocation &&
           *_font(a) == *_font(b) && same_linear_part(a.matrix, b.matrix) && a.render == b.render;
}

// Builds a new object on each call, so fonts are compared by value and not by pointer.
std::shared_ptr<const FontResource> _font(const NativeGlyph& g) {
    return std::make_shared<const FontResource>(g.resource_path, native_name_text(g.resource_name), g.font_object,
                                                g.font_generation, native_name_text(g.font_name), g.nominal_size,
                                                g.style);
}

// Italic needs a render value of 0 or 2 and a known style basis from every glyph; bold needs
// render 0 throughout as well. Render values 0, 0, 2 with known bases leave italic usable but not
// bold, a single 1 rules out both, and an empty run has neither.
std::shared_ptr<const FontStyleUsability> _font_style_usability(const std::vector<const NativeGlyph*>& glyphs) {
    bool italic = !glyphs.empty();
    for (const NativeGlyph* g : glyphs) {
        if (!(g->render == 0 || g->render == 2) || g->style->basis == "unknown") {
            italic = false;
            break;
        }
    }
    bool bold = italic;
    if (bold)
        for (const NativeGlyph* g : glyphs)
            if (g->render != 0) {
                bold = false;
                break;
            }
    return font_style_usability(bold, italic);
}

namespace {

[[noreturn]] void mapping_failure(const char* code) { throw NativeExtractionError(code); }

BBox box_of(const NativeGlyph& g) { return BBox(g.bbox[0], g.bbox[1], g.bbox[2], g.bbox[3]); }

}  // namespace

// Walks blocks, lines and spans with one cursor over the glyphs, so a skipped, repeated or
// reordered glyph shows up at once as an ordinal that differs from the cursor.
void _validate_native_mapping(const std::vector<NativeGlyph>& glyphs,
                              const std::vector<std::shared_ptr<const PdfTextBlock>>& blocks) {
    std::size_t cursor = 0;
    // Holds the next expected byte for each show operand. The first glyph of an operand must start
    // at 0 and each later one where the previous ended: bytes 0-2 then 2-4 pass, 0-2 then 3-4
    // fail. The map outlives the spans because an operand may be spread over several of them.
    std::map<std::tuple<std::vector<std::int64_t>, std::int64_t, std::int64_t>, std::int64_t> operands;
    for (const auto& block : blocks)
        for (const auto& line : block->lines)
            for (const auto& span : line->spans) {
                const auto* v4 = dynamic_cast<const PdfSpanV4*>(span.get());
                std::int64_t offset = span->text_start;
                std::vector<BBox> boxes;
                for (std::int64_t ordinal : span->glyph_ordinals) {
                    if (ordinal != static_cast<std::int64_t>(cursor) || cursor >= glyphs.size())
                        mapping_failure("GLYPH_COVERAGE");
                    const NativeGlyph& g = glyphs[cursor];
                    const auto occurrence = std::make_tuple(g.invocation, g.show, g.operand);
                    const std::int64_t end = offset + static_cast<std::int64_t>(g.text.size());
                    const auto expected = operands.find(occurrence);
                    const std::int64_t start = expected == operands.end() ? 0 : expected->second;
                    const auto surrogate = [](char32_t c) { return c >= 0xD800 && c <= 0xDFFF; };
                    // The order of these tests matters. The bounds come before the text
                    // comparison, which throws for an offset past the end, and the null tests come
                    // before the pointers they guard. Only the first glyph of a span must match
                    // the whole matrix and the origin; later glyphs have moved along, so just
                    // their linear part is compared.
                    const bool bad =
                        g.ordinal != static_cast<std::int64_t>(cursor) || g.text.empty() ||
                        std::any_of(g.text.begin(), g.text.end(), surrogate) || g.byte_start != start ||
                        g.byte_end <= g.byte_start ||
                        static_cast<std::int64_t>(g.encoded.size()) != g.byte_end - g.byte_start ||
                        end > span->text_end || offset < 0 || static_cast<std::int64_t>(line->text.size()) < end ||
                        line->text.compare(static_cast<std::size_t>(offset), g.text.size(), g.text) != 0 || !v4 ||
                        !v4->source_font || *v4->source_font != *_font(g) || v4->native_writing_mode != g.wmode ||
                        !span->matrix || !same_linear_part(*span->matrix, g.matrix) ||
                        (offset == span->text_start &&
                         (*span->matrix != g.matrix || span->origin != Point(g.matrix[4], g.matrix[5]))) ||
                        (g.mapping == "unmapped" && g.text != U"\uFFFD");
                    if (bad) mapping_failure("GLYPH_SOURCE_MAPPING");
                    operands[occurrence] = g.byte_end;
                    boxes.push_back(box_of(g));
                    offset = end;
                    ++cursor;
                }
                if (v4 && !span->glyph_ordinals.empty()) {
                    std::vector<const NativeGlyph*> run;
                    // The ordinals were just proven consecutive and in range, so first to last
                    // names exactly the glyphs of this span.
                    for (auto i = span->glyph_ordinals.front(); i <= span->glyph_ordinals.back(); ++i)
                        run.push_back(&glyphs[static_cast<std::size_t>(i)]);
                    if (!v4->font_style_usable || *_font_style_usability(run) != *v4->font_style_usable)
                        mapping_failure("FONT_STYLE_MAPPING");
                }
                // A span without glyphs has no box and fails here. The offset must land exactly on
                // the end of the span, which leaves no text without a glyph behind it.
                if (span->text_end != offset || boxes.empty() || span->bbox != _union(boxes))
                    mapping_failure("SPAN_SOURCE_MAPPING");
            }
    // Catches glyphs left over after the last block.
    if (cursor != glyphs.size()) mapping_failure("GLYPH_COVERAGE");
}

namespace {

bool vertical(const NativeGlyph& g) {
    if (g.wmode != 0) return true;
    const double a = g.matrix[0], b = g.matrix[1];
    // Measures the tilt away from the vertical axis: a = 0 with b = 12 or -12 gives 0 degrees.
    // Without the test on b, a matrix with both at 0 would also give 0 and count as vertical.
    return b != 0 && std::atan2(std::abs(a), std::abs(b)) * 180.0 / std::numbers::pi <= POLICY.direction_degrees;
}

using FontKey = std::tuple<std::vector<std::int64_t>, std::u32string, std::int64_t, std::int64_t, double, std::u32string>;

}  // namespace

// The groups hold pointers into glyphs, so that vector must stay unchanged while this runs. An
// exception from a charge leaves before anything is returned.
std::vector<std::shared_ptr<const PdfTextBlock>> _group(const std::vector<NativeGlyph>& glyphs,
                                                        const PdfSourceLocator& locator,
                                                        const GroupingCharges& charges) {
    const auto node = [&charges] {
        if (charges.node) charges.node();
    };
    std::vector<std::vector<const NativeGlyph*>> groups;
    for (const NativeGlyph& g : glyphs) {
        if (charges.glyph) charges.glyph();
        bool same = !groups.empty() && _same_line(*groups.back().back(), g);
        if (same && _horizontal(g)) {
            const NativeGlyph& first = *groups.back().front();
            const double h = std::min(first.bbox[3] - first.bbox[1], g.bbox[3] - g.bbox[1]);
            // Comparing neighbours alone would let a baseline drift in small steps. The first
            // glyph is the fixed reference: with steps of 0.6 of the limit, the third glyph is 1.2
            // away from it and opens a new line.
            same = std::abs(first.matrix[5] - g.matrix[5]) <= POLICY.baseline_em * h;
        }
        if (!same) groups.emplace_back();
        groups.back().push_back(&g);
    }
    // Shared by all blocks of the call, so equal keys get one FontResource. The style is not in
    // the key: the first glyph's resource stands for all with that key, and the validation
    // compares it with each glyph's own.
    std::map<FontKey, std::shared_ptr<const FontResource>> fonts;
    std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
    for (std::size_t b = 0; b < groups.size(); ++b) {
        node();
        node();
        std::vector<std::pair<std::shared_ptr<const FontResource>, std::vector<const NativeGlyph*>>> chunks;
        for (const NativeGlyph* g : groups[b]) {
            const FontKey key{g->resource_path, g->resource_name, g->font_object, g->font_generation,
                              g->nominal_size,  g->font_name};
            auto& font = fonts[key];
            if (!font) font = _font(*g);
            // Each glyph is compared with the first of the current chunk, whose matrix the span
            // will carry.
            const bool fresh = chunks.empty() || *chunks.back().first != *font ||
                               !same_linear_part(chunks.back().second.front()->matrix, g->matrix) ||
                               chunks.back().second.front()->wmode != g->wmode;
            if (fresh) chunks.emplace_back(font, std::vector<const NativeGlyph*>{});
            chunks.back().second.push_back(g);
        }
        const PdfSourceLocator block_at = locator.child(static_cast<std::int64_t>(b));
        // Each block has a single line, so the line's locator is child 0 of the block and the
        // spans are numbered below it.
        const PdfSourceLocator line_at = block_at.child(0);
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        std::vector<BBox> span_boxes;
        std::u32string line_text;
        std::int64_t offset = 0;
        for (std::size_t s = 0; s < chunks.size(); ++s) {
            node();
            const auto& [font, run] = chunks[s];
            const PdfSourceLocator span_at = line_at.child(static_cast<std::int64_t>(s));
            std::u32string text;
            std::vector<BBox> boxes;
            std::vector<std::int64_t> ordinals;
            for (const NativeGlyph* g : run) {
                text += g->text;
                boxes.push_back(box_of(*g));
                ordinals.push_back(g->ordinal);
            }
            // Offsets run on through the line: a span of 3 characters and one of 2 take [0, 3) and
            // [3, 5).
            const std::int64_t start = offset;
            offset += static_cast<std::int64_t>(text.size());
            const NativeGlyph& first = *run.front();
            const BBox box = _union(boxes);
            span_boxes.push_back(box);
            line_text += text;
            // The text is moved away here, so line_text and offset have to be updated first.
            PdfSpan base(span_at.identity("span"), span_at, std::move(text), start, offset, box,
                         Point(first.matrix[4], first.matrix[5]), first.matrix, native_name_text(first.font_name),
                         first.nominal_size, std::move(ordinals), "native_text");
            spans.push_back(std::make_shared<const PdfSpanV4>(std::move(base), font, first.wmode,
                                                              _font_style_usability(run)));
        }
        const BBox line_box = _union(span_boxes);
        // A line mixing level glyphs with others, as one operand can, fits neither test and stays
        // ungrouped.
        std::string mode = "ungrouped";
        if (std::all_of(groups[b].begin(), groups[b].end(), [](const NativeGlyph* g) { return _horizontal(*g); }))
            mode = "horizontal";
        else if (std::all_of(groups[b].begin(), groups[b].end(), [](const NativeGlyph* g) { return vertical(*g); }))
            mode = "vertical";
        auto line = std::make_shared<const PdfLine>(line_at.identity("line"), line_at, 0, line_box, mode,
                                                    std::move(line_text), std::move(spans));
        blocks.push_back(std::make_shared<const PdfTextBlock>(block_at.identity("block"), block_at,
                                                              static_cast<std::int64_t>(b), line_box,
                                                              std::vector<std::shared_ptr<const PdfLine>>{line}));
    }
    _validate_native_mapping(glyphs, blocks);
    return blocks;
}

}  // namespace leafmill::pdf
