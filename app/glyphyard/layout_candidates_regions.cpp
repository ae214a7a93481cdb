// Candidate regions and the top-to-bottom succession of their lines, the last
// phase of a run, charged to the run's budget.
#include "app/glyphyard/layout_candidates.h"
#include "app/leafmill/numeric.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace glyphyard::layout_candidates {

namespace {

double line_height(const Line& l) { return l.bbox[3] - l.bbox[1]; }

using leafmill::median;

}  // namespace

// Splits the lines into regions by a sweep from left to right, then links vertically adjacent
// lines within each region. Running out of budget anywhere throws and loses both, so the caller
// gets complete regions and edges or none.
Regions regions_and_succession(const evidence::Page& page, const std::vector<Line>& lines, Work& work) {
    const std::string prefix = page.document_sha256 + ":p" + std::to_string(page.index) + ":region";
    std::vector<const Line*> ordered;
    for (const Line& l : lines) ordered.push_back(&l);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Line* a, const Line* b) {
        return std::tie(a->bbox[0], a->bbox[2], a->id) < std::tie(b->bbox[0], b->bbox[2], b->id);
    });
    std::vector<double> heights;
    for (const Line& l : lines) heights.push_back(line_height(l));
    // A page without lines has no median; the 1.0 is then never used, as the loops below have
    // nothing to visit.
    const double h = heights.empty() ? 1.0 : median(heights);

    Regions out;
    std::vector<const Line*> members;
    std::optional<double> right;
    const auto finish = [&] {
        if (members.empty()) return;
        Region region{prefix + std::to_string(out.regions.size()), {}, {}};
        std::vector<Box> boxes;
        for (const Line* m : members) {
            region.line_ids.push_back(m->id);
            boxes.push_back(m->bbox);
        }
        region.bbox = union_of(boxes);
        out.regions.push_back(std::move(region));
    };
    for (const Line* line : ordered) {
        work.tick();
        // right is the furthest edge of the region so far, so one wide line keeps the columns
        // beneath it together. With a median height of 10 and right at 200, a line starting at 220
        // joins and one at 221 opens a new region.
        if (right && line->bbox[0] - *right > 2 * h) {
            finish();
            members.clear();
            right.reset();
        }
        members.push_back(line);
        right = right ? std::max(*right, line->bbox[2]) : line->bbox[2];
    }
    finish();

    std::unordered_map<std::string_view, const Line*> lookup;
    for (const Line& l : lines) lookup[l.id] = &l;
    for (const Region& region : out.regions) {
        std::vector<const Line*> rows;
        for (const std::string& id : region.line_ids) rows.push_back(lookup.at(id));
        // The highest top first, then the leftmost, then by id.
        const auto key = [](const Line* l) {
            return std::tuple<double, double, const std::string&>(-l->bbox[3], l->bbox[0], l->id);
        };
        std::stable_sort(rows.begin(), rows.end(), [&](const Line* a, const Line* b) { return key(a) < key(b); });
        for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
            work.tick();
            const Line& a = *rows[i];
            const Line& b = *rows[i + 1];
            // Boxes have y growing upwards: a row from 100 to 110 above one from 85 to 95 has gap
            // 5. Two rows side by side at 100 to 110 give -10 and so never form an edge.
            const double gap = a.bbox[1] - b.bbox[3];
            const double small = std::min(line_height(a), line_height(b));
            const double overlap = std::min(a.bbox[2], b.bbox[2]) - std::max(a.bbox[0], b.bbox[0]);
            if (a.status != "proposed" || b.status != "proposed" || gap < 0 || gap > 3 * small || overlap <= 0)
                continue;
            // A neighbouring row reaching into the pair makes the stacking ambiguous.
            if (i > 0 && rows[i - 1]->bbox[1] < a.bbox[3]) continue;
            // Rows are sorted by top, so if the next one stays below b, the later ones do as well.
            if (i + 2 < rows.size() && rows[i + 2]->bbox[3] > b.bbox[1]) continue;
            // Spans the joint width of both lines, between a's bottom and b's top. At gap 0 it has
            // no height, and no image can block the edge.
            const Box corridor{std::min(a.bbox[0], b.bbox[0]), b.bbox[3], std::max(a.bbox[2], b.bbox[2]), a.bbox[1]};
            bool blocked = false;
            for (const auto& image : page.images) {
                work.tick();
                if (intersect(corridor, image.bbox)) {
                    blocked = true;
                    break;
                }
            }
            if (!blocked) out.edges.emplace_back(a.id, b.id);
        }
    }
    return out;
}

}  // namespace glyphyard::layout_candidates
