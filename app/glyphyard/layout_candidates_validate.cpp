// The check of a finished candidate layout against its evidence page: what
// can be derived from the page is recomputed, never taken as stored.
#include "app/glyphyard/layout_candidates.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace glyphyard::layout_candidates {

namespace {

[[noreturn]] void broken(const char* message) { throw std::invalid_argument(message); }

// Checked access: the page may come from anywhere, not only from the analysis.
bool left_to_right(const evidence::Glyph* a, const evidence::Glyph* b) {
    return std::tie(a->bbox.at(0), a->matrix.at(4), a->ordinal) < std::tie(b->bbox.at(0), b->matrix.at(4), b->ordinal);
}

}  // namespace

void validate(const evidence::Page& page, const Layout& result) {
    if (result.version != VERSION || result.page_index != page.index) broken("layout identity");
    // The views used as keys here and in seen point into page and result, which must stay
    // unchanged during the check.
    std::unordered_map<std::string_view, const evidence::Glyph*> by_id;
    for (const auto& g : page.glyphs) by_id[g.id] = &g;
    const bool abstained = result.status == "budget_abstained";

    std::unordered_map<std::string_view, std::int64_t> seen;
    for (const Line& line : result.lines) {
        std::vector<const evidence::Glyph*> glyphs;
        glyphs.reserve(line.glyph_ids.size());
        for (const std::string& id : line.glyph_ids) {
            const auto found = by_id.find(id);
            if (found == by_id.end()) throw std::out_of_range(id);
            glyphs.push_back(found->second);
        }
        for (const std::string& id : line.glyph_ids) ++seen[id];
        // An abstaining layout made by the analysis carries no overlap verdicts even where glyphs
        // overlap, so the comparison would fail.
        if (!abstained) {
            // Sorts a copy, because an unresolved line may list its glyphs in content order; the
            // slices and text below are rebuilt from the stored order.
            std::vector<const evidence::Glyph*> ordered = glyphs;
            std::stable_sort(ordered.begin(), ordered.end(), left_to_right);
            std::vector<overlap_policy::Overlap> verdicts;
            for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
                if (ordered[i + 1]->bbox.at(0) < ordered[i]->bbox.at(2))
                    verdicts.push_back(overlap_policy::classify(*ordered[i], *ordered[i + 1], &page));
            if (line.overlaps != verdicts) broken("overlap evidence");
            if (line.status == "proposed" &&
                std::any_of(verdicts.begin(), verdicts.end(), [](const auto& v) { return v.basis == "unresolved"; }))
                broken("unresolved overlap projection");
        }
        if (line.slices != evidence::slices(glyphs)) broken("codepoint slices");
        if (line.status == "proposed") {
            std::string joined;
            for (const auto* g : glyphs) joined += g->text;
            if (!line.text || *line.text != joined) broken("text conservation");
        } else if (line.text) {
            broken("unresolved text projection");
        }
    }

    // Together these tests make the lines an exact partition of the glyphs. For a page of g0, g1
    // and g2, lines naming g0, g1, g1 fail on the size, 2 against 3, and lines naming g0, g1, g2,
    // g2 fail on the count of g2.
    bool conserved = seen.size() == by_id.size();
    for (const auto& [id, times] : seen) conserved = conserved && times == 1 && by_id.contains(id);
    if (!conserved) broken("glyph conservation");

    std::unordered_set<std::string_view> line_ids;
    for (const Line& line : result.lines) line_ids.insert(line.id);
    // Regions and edges refer to lines by id, so two lines sharing one would make those references
    // ambiguous.
    if (line_ids.size() != result.lines.size()) broken("line identity");

    // The analysis abstains with a line but no regions, so the membership rule cannot apply there.
    if (!abstained) {
        std::unordered_map<std::string_view, std::int64_t> members;
        std::size_t named = 0;
        for (const Region& region : result.regions)
            for (const std::string& id : region.line_ids) {
                ++members[id];
                ++named;
            }
        // The total alone is not enough: with lines A and B, a region naming A twice gives named =
        // 2 but leaves B out, which the count of A reveals.
        bool whole = named == line_ids.size();
        for (const auto& [id, times] : members) whole = whole && times == 1 && line_ids.contains(id);
        if (!whole) broken("region conservation");
    }

    // An edge needs two different known lines; an empty list passes, as in an abstaining layout
    // from the analysis.
    for (const auto& [upper, lower] : result.following)
        if (!line_ids.contains(upper) || !line_ids.contains(lower) || upper == lower) broken("edge identity");
}

}  // namespace glyphyard::layout_candidates
