// The layout-candidate analysis of one evidence page: eligible glyphs are
// banded by baseline and height, cut into segments at wide gaps and made
// into candidate lines; every line that cannot be vouched for is left
// unresolved with its reasons. The run is bounded by its Work and abstains
// when that runs out.
#include "app/glyphyard/layout_candidates.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "app/glyphyard/graphics_state.h"
#include "app/glyphyard/position_chain.h"

namespace glyphyard::layout_candidates {

namespace {

using evidence::Glyph;
using Glyphs = std::vector<const Glyph*>;

[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }

// Must order glyphs as the function of the same name in the validator does, which sorts them again
// to recompute the overlaps. The ordinal settles ties and is unique once check_page has passed.
bool left_to_right(const Glyph* a, const Glyph* b) {
    return std::tie(a->bbox[0], a->matrix[4], a->ordinal) < std::tie(b->bbox[0], b->matrix[4], b->ordinal);
}

Box union_of_glyphs(const Glyphs& gs) {
    std::vector<Box> boxes;
    boxes.reserve(gs.size());
    for (const Glyph* g : gs) boxes.push_back(g->bbox);
    return union_of(boxes);
}

// Everything later relies on this having passed: eligible and the sorts index boxes and matrices
// without bounds checks, and a NaN would break the ordering that the sorts need.
void check_page(const evidence::Page& page, const Work::Check& check) {
    if (check) check();
    if (page.version != EVIDENCE_VERSION) refuse("evidence version");
    position_chain::validate_positions(page, check);
    graphics_state::validate(page, check);

    std::unordered_set<std::string_view> ids;
    for (const Glyph& g : page.glyphs) ids.insert(g.id);
    if (ids.size() != page.glyphs.size()) refuse("source identity");
    for (std::size_t i = 0; i < page.glyphs.size(); ++i) {
        const Glyph& g = page.glyphs[i];
        const auto position = static_cast<std::int64_t>(i);
        // The ordinal must equal the index, and the id is recomputed from document, page and index
        // rather than believed.
        if (g.ordinal != position || g.id != evidence::glyph_id(page.document_sha256, page.index, position))
            refuse("source identity");
    }
    for (const Glyph& g : page.glyphs) {
        if (g.matrix.size() != 6 || g.bbox.size() != 4) refuse("geometry");
        for (const auto* values : {&g.matrix, &g.bbox})
            for (double v : *values)
                if (!std::isfinite(v)) refuse("geometry");
    }
}

// The state of one run over one page.
class Run {
public:
    Run(const evidence::Page& page, Work& work)
        : _page(page), _work(work), _prefix(page.document_sha256 + ":p" + std::to_string(page.index)) {}

    // Makes lines first, then withdraws those that an ineligible glyph touches, then derives
    // regions. Each glyph ends up in exactly one line, the ineligible ones alone in theirs, as the
    // validator demands.
    Layout complete(std::int64_t glyph_limit) {
        const auto& glyphs = _page.glyphs;
        // Thrown before the first tick, so the abstaining layout of an oversized page reports 0
        // operations.
        if (static_cast<std::int64_t>(glyphs.size()) > glyph_limit) throw Exhausted();

        Glyphs selected;
        for (const Glyph& g : glyphs) {
            _work.tick();
            if (auto reason = eligible(g))
                make({&g}, {std::move(*reason)});
            else
                selected.push_back(&g);
        }
        std::stable_sort(selected.begin(), selected.end(), [](const Glyph* a, const Glyph* b) {
            return std::tie(a->matrix[5], a->bbox[0], a->ordinal) < std::tie(b->matrix[5], b->bbox[0], b->ordinal);
        });

        // Only the last band can grow: a glyph that does not fit it opens a new one.
        struct Band {
            Glyphs glyphs;
            double lo, hi, hmin, hmax;
        };
        std::vector<Band> bands;
        for (const Glyph* g : selected) {
            _work.tick();
            const double f = g->matrix[5];
            const double gh = height(*g);
            if (!bands.empty()) {
                Band& last = bands.back();
                const double mn = std::min(last.hmin, gh), mx = std::max(last.hmax, gh);
                // Measured over the whole band, so small steps cannot add up. With heights of 10
                // the baselines may span 1.2: 100 and 101 share a band, while 102 opens another
                // although it is only 1 from its neighbour. Heights 10 and 13 may mix, 10 and 15
                // may not, since 15 exceeds 14.
                if (std::max(last.hi, f) - std::min(last.lo, f) <= 0.12 * mn && mx <= 1.4 * mn) {
                    last.glyphs.push_back(g);
                    last.lo = std::min(last.lo, f);
                    last.hi = std::max(last.hi, f);
                    last.hmin = mn;
                    last.hmax = mx;
                    continue;
                }
            }
            bands.push_back(Band{{g}, f, f, gh, gh});
        }

        for (Band& band : bands) {
            // The page-wide sort put baseline before x, so a band with slightly differing
            // baselines is not yet in left-to-right order.
            std::stable_sort(band.glyphs.begin(), band.glyphs.end(), left_to_right);
            Glyphs segment;
            for (const Glyph* g : band.glyphs) {
                _work.tick();
                if (!segment.empty()) {
                    const Glyph* last = segment.back();
                    // Heights 10 and 12 allow a gap of 5: after a glyph ending at 50, one starting
                    // at 55 joins the segment and one at 56 starts the next. Overlapping glyphs
                    // have a negative gap and never cut.
                    if (g->bbox[0] - last->bbox[2] > 0.5 * std::min(height(*g), height(*last))) {
                        make(segment, {});
                        segment.clear();
                    }
                }
                segment.push_back(g);
            }
            if (!segment.empty()) make(segment, {});
        }

        Glyphs blocked;
        for (const Glyph& g : glyphs)
            if (eligible(g)) blocked.push_back(&g);
        std::vector<Line> repaired;
        repaired.reserve(_lines.size());
        for (Line& line : _lines) {
            std::set<std::string> reasons(line.reasons.begin(), line.reasons.end());
            if (line.status == "proposed")
                for (const Glyph* g : blocked) {
                    // Each pair of proposed line and ineligible glyph is charged, so the budget
                    // bounds this cross product too. The ineligible glyphs' own lines are already
                    // unresolved and so are not tested against themselves.
                    _work.tick();
                    if (intersect(line.bbox, g->bbox)) reasons.insert("unsupported_text_footprint");
                }
            // A line that lost its proposal must lose its text as well, or the validator refuses
            // the layout. The set leaves the reasons sorted and distinct.
            if (!reasons.empty()) {
                line.status = "unresolved";
                line.text = std::nullopt;
                line.reasons.assign(reasons.begin(), reasons.end());
            }
            repaired.push_back(std::move(line));
        }
        _lines = std::move(repaired);

        // Runs after the withdrawals because an edge may join only lines that are still proposed.
        Regions regions = regions_and_succession(_page, _lines, _work);
        Layout out{std::string(VERSION), _page.index, {}, std::move(regions.regions), std::move(regions.edges), {},
                   "candidates_only", _work.count};
        for (const Line& line : _lines)
            if (line.status == "unresolved")
                out.unresolved_glyph_ids.insert(out.unresolved_glyph_ids.end(), line.glyph_ids.begin(),
                                                line.glyph_ids.end());
        out.lines = std::move(_lines);
        return out;
    }

    // Drops whatever lines the run had made and puts the whole page in one unresolved line. It
    // charges nothing, so it cannot exhaust the budget again.
    Layout abstained() const {
        Layout out{std::string(VERSION), _page.index, {}, {}, {}, {}, "budget_abstained", _work.count};
        Glyphs all;
        for (const Glyph& g : _page.glyphs) {
            all.push_back(&g);
            out.unresolved_glyph_ids.push_back(g.id);
        }
        // An empty page gets no line, as union_of refuses an empty sequence.
        if (!all.empty())
            out.lines.push_back(Line{_prefix + ":abstain",
                                     out.unresolved_glyph_ids,
                                     union_of_glyphs(all),
                                     std::nullopt,
                                     evidence::slices(all),
                                     "unresolved",
                                     {"layout_budget"}});
        return out;
    }

private:
    // Appends one line for gs, which must not be empty. The line is proposed only when the caller
    // gives no reasons and the overlap, invocation and image tests add none.
    void make(const Glyphs& gs, std::set<std::string> reasons) {
        const Box box = union_of_glyphs(gs);
        Glyphs ordered = gs;
        std::stable_sort(ordered.begin(), ordered.end(), left_to_right);
        std::vector<std::tuple<std::string, std::string, double>> gaps;
        std::vector<overlap_policy::Overlap> overlaps;
        for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
            _work.tick();
            const Glyph& a = *ordered[i];
            const Glyph& b = *ordered[i + 1];
            const double gap = b.bbox[0] - a.bbox[2];
            gaps.emplace_back(a.id, b.id, gap);
            if (gap < 0) {
                // Only neighbours in left-to-right order are judged. A glyph ending at 20 before
                // one starting at 19 has gap -1 and gets a verdict, which is kept on the line even
                // when it does not block it.
                overlaps.push_back(overlap_policy::classify(a, b, &_page));
                if (overlaps.back().basis == "unresolved") reasons.insert("overlap_unresolved");
            }
        }
        for (const Glyph* g : gs)
            if (g->invocation != gs.front()->invocation) {
                reasons.insert("form_boundary_unresolved");
                break;
            }
        for (const auto& image : _page.images) {
            _work.tick();
            if (intersect(box, image.bbox)) reasons.insert("image_footprint");
        }
        // An unresolved line keeps its glyphs in content order.
        if (!reasons.empty())
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const Glyph* a, const Glyph* b) { return a->ordinal < b->ordinal; });
        // Gaps and overlaps keep the left-to-right pairs found above, whereas slices and glyph_ids
        // both follow the final order, since the validator recomputes the slices from glyph_ids.
        // The running count makes the id unique, as no line is removed while lines are being made.
        Line line{_prefix + ":lc" + std::to_string(_lines.size()),
                  {},
                  box,
                  std::nullopt,
                  evidence::slices(ordered),
                  reasons.empty() ? "proposed" : "unresolved",
                  {reasons.begin(), reasons.end()},
                  std::move(gaps),
                  std::move(overlaps)};
        for (const Glyph* g : ordered) line.glyph_ids.push_back(g->id);
        if (reasons.empty()) {
            std::string text;
            for (const Glyph* g : ordered) text += g->text;
            line.text = std::move(text);
        }
        _lines.push_back(std::move(line));
    }

    const evidence::Page& _page;
    Work& _work;
    std::string _prefix;
    std::vector<Line> _lines;
};

}  // namespace

Layout analyze(const evidence::Page& page, const AnalyzeOptions& options) {
    check_page(page, options.check);
    Work work(options.limits, options.check);
    Run run(page, work);
    Layout result;
    try {
        result = run.complete(options.limits.glyphs);
    } catch (const Exhausted&) {
        // abstained does not tick, so this gives the caller a last chance to stop the run.
        if (options.check) options.check();
        result = run.abstained();
    }
    validate(page, result);
    return result;
}

}  // namespace glyphyard::layout_candidates
