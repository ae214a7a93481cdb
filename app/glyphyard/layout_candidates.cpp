/*
 * Supplies the groundwork that the layout phases share: the charge against a run's budget, box
 * arithmetic, the test that admits a glyph to candidate lines, and hashes of the result records.
 * The analysis applies eligible to each glyph first, because only admitted glyphs are sorted into
 * bands, and uses union_of and intersect on the boxes of the lines it builds. Work::tick stops a
 * run by throwing Exhausted out of whichever phase made the charge. The hashes nest, a layout's
 * being built from those of its lines and regions.
 */
#include "app/glyphyard/layout_candidates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "app/leafmill/hash.h"
#include "app/leafmill/text.h"

namespace glyphyard::layout_candidates {

void Work::tick(std::int64_t n) {
    if (check) check();
    count += n;
    // The limit itself may be spent: with limits.work at 10 the tenth unit passes and the eleventh
    // throws, leaving count at 11, which an abstaining layout then reports as its operations.
    if (count > limits.work) throw Exhausted();
}

Box union_of(std::span<const Box> boxes) {
    if (boxes.empty()) throw std::invalid_argument("union of no boxes");
    Box out{boxes[0][0], boxes[0][1], boxes[0][2], boxes[0][3]};
    // Strict comparisons keep the first of equal extremes (visible for signed zeros).
    for (const Box& b : boxes) {
        if (b[0] < out[0]) out[0] = b[0];
        if (b[1] < out[1]) out[1] = b[1];
        if (b[2] > out[2]) out[2] = b[2];
        if (b[3] > out[3]) out[3] = b[3];
    }
    return out;
}

double height(const evidence::Glyph& g) { return g.bbox[3] - g.bbox[1]; }

bool intersect(std::span<const double> a, std::span<const double> b) {
    // Strict, so touching is not enough: x ranges 0 to 10 and 10 to 20 give 10 > 10, which is
    // false.
    if (!(std::min(a[2], b[2]) > std::max(a[0], b[0]))) return false;
    return std::min(a[3], b[3]) > std::max(a[1], b[1]);
}

namespace {

// Right-to-left classes and the explicit directional controls. One such code point can make
// reading order differ from the left-to-right box order in which a line's text is joined.
constexpr std::array<std::string_view, 12> UNORDERED_BIDI = {"R",   "AL",  "AN",  "RLE", "RLO", "LRE",
                                                             "LRO", "PDF", "RLI", "LRI", "FSI", "PDI"};

bool order_unresolved(char32_t cp) {
    const std::string bidi = leafmill::text::bidi_class(cp);
    if (std::find(UNORDERED_BIDI.begin(), UNORDERED_BIDI.end(), bidi) != UNORDERED_BIDI.end()) return true;
    if (leafmill::text::general_category(cp).starts_with('C')) return true;
    return leafmill::text::combining_class(cp) != 0;
}

}  // namespace

std::optional<std::string> eligible(const evidence::Glyph& g) {
    if (g.matrix.size() != 6) throw std::invalid_argument("glyph matrix");
    const double a = g.matrix[0], b = g.matrix[1], c = g.matrix[2], d = g.matrix[3];
    // A positive determinant rules out mirrored glyphs, and the angle of (a, b) may reach one
    // degree either way: a = 1 with b = 0.01 is about 0.57 degrees and passes, b = 0.02 is about
    // 1.15 and fails. c enters only through the determinant, so a slanted glyph can pass.
    if (g.wmode != 0 || a <= 0 || a * d - b * c <= 0 || std::abs(std::atan2(b, a) * 180.0 / std::numbers::pi) > 1.0)
        return "unsupported_direction";
    if (height(g) <= 0 || g.bbox[2] <= g.bbox[0]) return "degenerate_geometry";
    if (g.render != 0 && g.render != 2) return "visibility_unresolved";
    if (g.mapping == "unmapped") return "unicode_unmapped";
    if (g.text.empty()) return "unicode_order_unresolved";
    for (char32_t cp : leafmill::text::to_u32(g.text))
        if (order_unresolved(cp)) return "unicode_order_unresolved";
    return std::nullopt;
}

std::size_t hash_value(const Line& line) {
    using leafmill::hash_combine;
    using leafmill::hash_fields;
    // Hash only what equality compares, or equal lines could hash apart.
    std::size_t seed = hash_fields(0x6c696e65, line.id, line.glyph_ids, line.bbox, line.text);
    for (const Slice& slice : line.slices) hash_combine(seed, hash_fields(0, slice.glyph_id, slice.start, slice.end));
    hash_combine(seed, hash_fields(0, line.status, line.reasons));
    for (const auto& [left, right, gap] : line.gaps) hash_combine(seed, hash_fields(1, left, right, gap));
    for (const auto& o : line.overlaps)
        hash_combine(seed, hash_fields(2, o.left, o.right, o.gap, o.basis, o.allowance, o.position_events));
    return seed;
}

std::size_t hash_value(const Region& region) {
    return leafmill::hash_fields(0x72656769, region.id, region.line_ids, region.bbox);
}

std::size_t hash_value(const Layout& layout) {
    std::size_t seed = leafmill::hash_fields(0x6c61796f, std::string(layout.version), layout.page_index);
    for (const Line& line : layout.lines) leafmill::hash_combine(seed, hash_value(line));
    for (const Region& region : layout.regions) leafmill::hash_combine(seed, hash_value(region));
    leafmill::hash_combine(seed, leafmill::hash_fields(0, layout.following, layout.unresolved_glyph_ids, layout.status,
                                                       layout.operations));
    return seed;
}

}  // namespace glyphyard::layout_candidates
