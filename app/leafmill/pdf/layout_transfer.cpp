/*
 * Certifies short hanging-indent runs on one page by the local flows of other pages. The entry
 * point reduces the local flows of the document to page-independent shapes, the seeds, then
 * searches the rows of each page for runs and tests them against those seeds. A run must first
 * pass tests on its own geometry; then the seeds close to it are picked, run and seeds must agree
 * as one group, and their pooled pitches must lie in a narrow band. Transferred flows never become
 * seeds, so whether a run is certified does not depend on the order of the pages.
 */
#include "app/leafmill/pdf/layout_transfer.h"
#include "app/leafmill/numeric.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace leafmill::pdf {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

using leafmill::median;

double width(const BBox& box) { return box.x1 - box.x0; }
double height(const BBox& box) { return box.y1 - box.y0; }

// The larger of two values within the factor of the smaller; the larger is
// never divided.
bool within_factor(double a, double b, double variation) {
    // With a variation of 0.05, 100 and 104 pass because 104 <= 105, while 100 and 106 fail. The
    // order of the arguments does not matter.
    return std::max(a, b) <= std::min(a, b) * (1 + variation);
}

// The values must not be empty, since both extremes are dereferenced. If the extremes fit the
// factor, so does any pair between them.
bool within_spread(const std::vector<double>& values, double variation) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return *hi <= *lo * (1 + variation);
}

// Like within_spread, this needs at least one value.
double spread(const std::vector<double>& values) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return *hi - *lo;
}

// A page box without width has no anchor fractions: its flows neither
// witness nor receive a transfer.
bool shapeable(const LayoutPage& page) { return width(page.bbox) > 0; }

// Returns nothing as soon as one test fails. Lengths are judged in multiples of the run's median
// row height, so the same limits serve small and large type.
std::optional<TransferredFlow> transfer(const LayoutPage& page, const IndentedRun& run,
                                        const std::set<std::int64_t>& ordinary, const std::vector<FlowShape>& seeds) {
    const std::size_t n = run.members.size();
    if (static_cast<std::int64_t>(n) > P.transfer_max_rows) return std::nullopt;
    std::vector<std::int64_t> indices;
    for (std::size_t i = 0; i < n; ++i) indices.push_back(run.start + static_cast<std::int64_t>(i));
    // One row outside the local flows is enough to go on. The covered rows may belong to several
    // local flows, because the set joins them all.
    if (std::all_of(indices.begin(), indices.end(), [&](std::int64_t k) { return ordinary.count(k) > 0; }))
        return std::nullopt;
    std::vector<double> heights;
    for (const LayoutRow& r : run.members) heights.push_back(height(r.bbox));
    const double h = median(heights);
    const double indent = run.anchors.second - run.anchors.first;
    if (!(P.flow_min_indent_height * h <= indent && indent <= P.flow_max_indent_height * h)) return std::nullopt;
    bool bridge = false;
    for (std::size_t i = 0; i < n; ++i) {
        const LayoutRow& r = run.members[i];
        if (std::abs(height(r.bbox) - h) > P.flow_height_variation * h) return std::nullopt;
        if (width(r.bbox) < P.flow_min_width_height * h) return std::nullopt;
        // With h 10, an indent of 30 and an allowance of one height, a side-0 row 40 wide passes
        // and one 41 wide rejects the whole run.
        if (run.sides[i] == 0 && width(r.bbox) > indent + P.flow_left_extension_height * h) return std::nullopt;
    }
    // The width limit above applies to each side-0 row, but only one of them has to reach this far
    // past the second anchor.
    for (std::size_t i = 0; i < n; ++i)
        if (run.sides[i] == 0 && run.members[i].bbox.x1 - run.anchors.second >= P.transfer_min_bridge_height * h)
            bridge = true;
    if (!bridge) return std::nullopt;
    std::vector<double> forward, returns;
    // Sides 0, 1, 1, 0 with baselines 700, 688, 676, 662 and h 10 give one forward pitch of 1.2
    // and one return pitch of 1.4. The step between the two side-1 rows enters neither list.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double pitch = (run.members[i].baseline - run.members[i + 1].baseline) / h;
        if (run.sides[i] == 0) forward.push_back(pitch);
        else if (run.sides[i + 1] == 0) returns.push_back(pitch);
    }
    std::vector<std::string> lines;
    for (const LayoutRow& r : run.members) lines.insert(lines.end(), r.line_ids.begin(), r.line_ids.end());
    const FlowShape target =
        flow_shape(page, IndentedFlow{page.page_index, std::string(P.revision), indices, lines, run.anchors, h, {},
                                      forward, returns});
    std::vector<const FlowShape*> neighborhood;
    std::set<std::int64_t> witness_pages;
    // Seeds of the run's own page are passed over, and the pages are kept in a set, so two seeds
    // on one page count as one witness page.
    for (const FlowShape& seed : seeds)
        if (seed.page != page.page_index && compatible(seed, target)) {
            neighborhood.push_back(&seed);
            witness_pages.insert(seed.page);
        }
    if (static_cast<std::int64_t>(witness_pages.size()) < P.transfer_min_other_pages) return std::nullopt;
    std::vector<FlowShape> group{target};
    for (const FlowShape* seed : neighborhood) group.push_back(*seed);
    // Closeness to the target is not enough, because compatible is not transitive. With a position
    // tolerance of 0.01, seeds at 0.09 and 0.11 both match a target at 0.10 but not each other.
    if (!pairwise_compatible(group)) return std::nullopt;
    // The pools include the target's own pitches, so the run itself has to fit the band of its
    // witnesses.
    std::vector<double> forward_pool, return_pool;
    for (const FlowShape& s : group) {
        forward_pool.insert(forward_pool.end(), s.forward.begin(), s.forward.end());
        return_pool.insert(return_pool.end(), s.returns.begin(), s.returns.end());
    }
    // Witnesses are certified local flows, so neither pool is empty.
    if (spread(forward_pool) > P.transfer_pitch_band || spread(return_pool) > P.transfer_pitch_band)
        return std::nullopt;
    TransferredFlow flow{page.page_index, std::string(P.revision), indices, lines, {}, run.anchors, h};
    for (const FlowShape* seed : neighborhood) flow.witness_flows.emplace_back(seed->page, seed->lines);
    return flow;
}

}  // namespace

// The page box must have a positive width, because the anchors are divided by it;
// certify_transferred_flows checks this with shapeable first. On a box from 50 to 650 an anchor at
// 110 becomes (110 - 50) / 600 = 0.1.
FlowShape flow_shape(const LayoutPage& page, const IndentedFlow& flow) {
    const double w = width(page.bbox);
    return FlowShape{page.page_index,
                     {w, height(page.bbox)},
                     {(flow.anchors.first - page.bbox.x0) / w, (flow.anchors.second - page.bbox.x0) / w},
                     flow.height,
                     flow.forward_pitches,
                     flow.return_pitches,
                     flow.line_ids};
}

bool compatible(const FlowShape& a, const FlowShape& b) {
    return within_factor(a.size.first, b.size.first, P.transfer_page_variation) &&
           within_factor(a.size.second, b.size.second, P.transfer_page_variation) &&
           within_factor(a.height, b.height, P.transfer_height_variation) &&
           std::abs(a.anchors.first - b.anchors.first) <= P.transfer_position_fraction &&
           std::abs(a.anchors.second - b.anchors.second) <= P.transfer_position_fraction;
}

bool pairwise_compatible(const std::vector<FlowShape>& group) {
    // This also keeps an empty group away from the extremes below, which need a value.
    if (group.size() < 2) return true;
    std::vector<double> widths, page_heights, lefts, indents, heights;
    for (const FlowShape& s : group) {
        widths.push_back(s.size.first);
        page_heights.push_back(s.size.second);
        lefts.push_back(s.anchors.first);
        indents.push_back(s.anchors.second);
        heights.push_back(s.height);
    }
    return within_spread(widths, P.transfer_page_variation) &&
           within_spread(page_heights, P.transfer_page_variation) &&
           within_spread(heights, P.transfer_height_variation) && spread(lefts) <= P.transfer_position_fraction &&
           spread(indents) <= P.transfer_position_fraction;
}

std::vector<TransferredFlow> certify_transferred_flows(const std::vector<LayoutPage>& pages) {
    std::int64_t local = 0;
    for (const LayoutPage& page : pages) local += static_cast<std::int64_t>(page.local_flows.size());
    // The budget counts local flows on pages without width too, although those yield no seeds.
    if (local > P.max_transfer_seeds) return {};
    std::vector<FlowShape> seeds;
    for (const LayoutPage& page : pages)
        if (shapeable(page))
            for (const IndentedFlow& flow : page.local_flows) seeds.push_back(flow_shape(page, flow));
    std::vector<TransferredFlow> result;
    std::int64_t examined = 0;
    for (const LayoutPage& page : pages) {
        std::set<std::int64_t> ordinary;
        for (const IndentedFlow& flow : page.local_flows) ordinary.insert(flow.row_indices.begin(), flow.row_indices.end());
        // Rows that are too narrow for their height are replaced by empty entries, not dropped.
        // Positions thus stay aligned with page.rows, which matters because transfer turns
        // run.start directly into row indices.
        LayoutRows filtered;
        filtered.reserve(page.rows.size());
        for (const auto& row : page.rows) {
            if (row && width(row->bbox) >= P.flow_min_width_height * height(row->bbox)) filtered.push_back(row);
            else filtered.push_back(std::nullopt);
        }
        IndentedRunSearch search(filtered);
        while (auto run = search.next()) {
            // A run counts against the budget before any test, even on a page without width. Going
            // over it also discards the flows already found, so a caller never sees a partial
            // result.
            if (++examined > P.max_transfer_candidates) return {};
            if (!shapeable(page)) continue;
            if (auto flow = transfer(page, *run, ordinary, seeds)) result.push_back(std::move(*flow));
        }
    }
    return result;
}

}  // namespace leafmill::pdf
