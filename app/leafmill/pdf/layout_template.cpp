// The records of the cross-page certifications, repeated page marks and
// page links.
#include "app/leafmill/pdf/layout_template.h"
#include "app/leafmill/numeric.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace leafmill::pdf {

namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

// Relative test that ignores argument order: with a variation of 0.02, 600 and 610 agree because
// 610 is at most 612, while 600 and 620 do not.
bool sizes_agree(double x, double y) { return std::max(x, y) <= std::min(x, y) * (1 + P.transfer_page_variation); }

}  // namespace

// Folds in each field that the defaulted equality compares; a field added to the record belongs
// here as well.
std::size_t hash_value(const TemplateFlow& f) {
    return hash_fields(0x7e3a9f1d, f.page_index, f.policy_revision, f.row_indices, f.line_ids, f.witness_flows,
                       f.anchors, f.height);
}

std::size_t hash_value(const PageLink& l) {
    return hash_fields(0x4c1b27e9, l.page_index, l.policy_revision, l.last_row, l.first_row, l.anchors, l.marks,
                       l.mark_line_ids);
}

namespace layout_template {


bool overlap(const BBox& a, const BBox& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// Precomputes, per page, the flat list of boxes, the page size and the vertical band of its flows.
// The rows are kept by reference, so the caller's vector must outlive this object.
PageMarks::PageMarks(const std::vector<LayoutPage>& pages, const std::vector<std::vector<MarkRow>>& rows,
                     const std::vector<std::vector<PageFlow>>& flows)
    : _rows(rows) {
    for (const auto& page_rows : rows) {
        // An entry is added even for a page without rows, which keeps the positions in step with
        // the page sequence.
        auto& boxes = _boxes.emplace_back();
        for (const MarkRow& row : page_rows) boxes.insert(boxes.end(), row.boxes.begin(), row.boxes.end());
    }
    for (const LayoutPage& page : pages) _sizes.emplace_back(page.bbox.x1 - page.bbox.x0, page.bbox.y1 - page.bbox.y0);
    for (std::size_t p = 0; p < flows.size(); ++p) {
        // The set merges rows that several flows name, so each row is measured once.
        std::set<std::int64_t> indices;
        for (const PageFlow& flow : flows[p]) indices.insert(flow.row_indices.begin(), flow.row_indices.end());
        std::optional<std::pair<double, double>> extent;
        for (std::int64_t i : indices)
            for (const BBox& box : rows.at(p).at(static_cast<std::size_t>(i)).boxes) {
                // Starts the band from a real box instead of an arbitrary value. Without flows, or
                // with rows that have no boxes, the band stays absent.
                if (!extent) extent.emplace(box.y0, box.y1);
                extent->first = std::min(extent->first, box.y0);
                extent->second = std::max(extent->second, box.y1);
            }
        _extents.push_back(extent);
    }
}

bool PageMarks::outside(std::size_t q, const BBox& box) const {
    const auto& extent = _extents.at(q);
    // A page without a band has no known margin, so it can neither hold a mark nor serve as a
    // witness for one.
    if (!extent) return false;
    // For a band from 100 to 700, a box from 700 to 712 is outside and one from 690 to 705 is not.
    return box.y1 <= extent->first || box.y0 >= extent->second;
}

// Runs the cheap tests on the box itself first, then counts witnesses among the other pages. The
// box is compared in raw page coordinates, without a shift for differing page origins.
bool PageMarks::repeated(std::size_t p, const BBox& box, double height) const {
    if (box.x1 - box.x0 > P.flow_min_right_width_height * height) return false;
    if (!outside(p, box)) return false;
    const auto& size = _sizes.at(p);
    std::int64_t witnesses = 0;
    for (std::size_t q = 0; q < _boxes.size(); ++q) {
        if (q == p) continue;
        const auto& other = _sizes.at(q);
        if (!sizes_agree(size.first, other.first) || !sizes_agree(size.second, other.second)) continue;
        // The position of page p's box is tested against the band of page q, so a place that is
        // margin here but flow text there gives no witness.
        if (!outside(q, box)) continue;
        const auto& boxes = _boxes[q];
        // A page adds one witness at most, however many of its boxes overlap.
        if (std::any_of(boxes.begin(), boxes.end(), [&](const BBox& b) { return overlap(box, b); })) ++witnesses;
    }
    return witnesses >= P.transfer_min_other_pages;
}

bool PageMarks::mark_row(std::size_t p, std::int64_t row, double height) const {
    const auto& boxes = _rows.at(p).at(static_cast<std::size_t>(row)).boxes;
    // A row without boxes passes, since there is no box to fail the test.
    return std::all_of(boxes.begin(), boxes.end(), [&](const BBox& box) { return repeated(p, box, height); });
}

// Empty lists pass, so flows that reach the very end of one page and the very start of the next
// need no marks between them.
bool PageMarks::margin_scan(std::size_t p, const std::vector<std::int64_t>& below,
                            const std::vector<std::int64_t>& above, double height) const {
    for (std::int64_t i : below)
        if (!mark_row(p, i, height)) return false;
    for (std::int64_t i : above)
        if (!mark_row(p + 1, i, height)) return false;
    return true;
}

std::vector<std::string> PageMarks::mark_scan(std::size_t p, const std::set<std::int64_t>& in_flow,
                                              double height) const {
    std::vector<std::string> out;
    const auto& rows = _rows.at(p);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto position = static_cast<std::int64_t>(i);
        // Rows owned by a flow are skipped before the costlier comparison with other pages.
        if (in_flow.count(position) || !mark_row(p, position, height)) continue;
        out.insert(out.end(), rows[i].line_ids.begin(), rows[i].line_ids.end());
    }
    return out;
}

}  // namespace layout_template

namespace {

// Searches for the maximum, so the order of row_indices does not matter. The check must come
// first, because the result for an empty list could not be dereferenced.
std::int64_t last_row_of(const PageFlow& flow) {
    if (flow.row_indices.empty()) throw std::invalid_argument("page flow without rows");
    return *std::max_element(flow.row_indices.begin(), flow.row_indices.end());
}

std::int64_t first_row_of(const PageFlow& flow) {
    if (flow.row_indices.empty()) throw std::invalid_argument("page flow without rows");
    return *std::min_element(flow.row_indices.begin(), flow.row_indices.end());
}

}  // namespace

// Works in two passes: the first tries to link each pair of neighbouring pages and drops the pair
// at the first failed condition, the second collects repeated marks on every page that has flows.
PageLinks certify_page_links(const std::vector<LayoutPage>& pages, const std::vector<std::vector<MarkRow>>& rows,
                             const std::vector<std::vector<PageFlow>>& flows) {
    const layout_template::PageMarks marks(pages, rows, flows);
    PageLinks out;
    for (std::size_t p = 0; p + 1 < pages.size(); ++p) {
        // Neighbours in the sequence must also be neighbours by index: pages 4 and 6 side by side
        // get no link.
        if (pages[p + 1].page_index != pages[p].page_index + 1) continue;
        const auto& earlier = flows.at(p);
        const auto& next = flows.at(p + 1);
        if (earlier.empty() || next.empty()) continue;
        // The flow reaching furthest down the earlier page and the one
        // starting highest on the next; the first listed wins a tie.
        const PageFlow* last = &earlier.front();
        std::int64_t last_row = last_row_of(*last);
        for (const PageFlow& flow : earlier)
            if (const std::int64_t key = last_row_of(flow); key > last_row) {
                last = &flow;
                last_row = key;
            }
        const PageFlow* first = &next.front();
        std::int64_t first_row = first_row_of(*first);
        for (const PageFlow& flow : next)
            if (const std::int64_t key = first_row_of(flow); key < first_row) {
                first = &flow;
                first_row = key;
            }
        // The smaller height gives the stricter limit. Heights 10 and 12 with a factor of 0.5
        // allow a shift of 5, and that same limit serves both anchors and the start of the first
        // row.
        const double height = std::min(last->height, first->height);
        const double tolerance = P.track_tolerance_height * height;
        if (std::abs(last->anchors.first - first->anchors.first) > tolerance) continue;
        if (std::abs(last->anchors.second - first->anchors.second) > tolerance) continue;
        // A continued line stands at the indent anchor; a row at the left
        // anchor opens a new item.
        const auto& first_layout = pages[p + 1].rows.at(static_cast<std::size_t>(first_row));
        // A row without a layout record has no left edge to check, so it cannot prove a
        // continuation.
        if (!first_layout || std::abs(first_layout->bbox.x0 - first->anchors.second) > tolerance) continue;
        // With 20 rows and a last_row of 17, below holds 18 and 19; with a first_row of 2, above
        // holds 0 and 1.
        std::vector<std::int64_t> below, above;
        const auto earlier_rows = static_cast<std::int64_t>(rows.at(p).size());
        for (std::int64_t i = last_row + 1; i < earlier_rows; ++i) below.push_back(i);
        for (std::int64_t i = 0; i < first_row; ++i) above.push_back(i);
        // One row in between that is not a repeated mark is enough to refuse the link.
        if (!marks.margin_scan(p, below, above, height)) continue;
        // Ids are gathered below first, then above, to match the order of the marks stored in the
        // link.
        std::vector<std::string> line_ids;
        for (std::int64_t i : below) {
            const auto& ids = rows.at(p).at(static_cast<std::size_t>(i)).line_ids;
            line_ids.insert(line_ids.end(), ids.begin(), ids.end());
        }
        for (std::int64_t i : above) {
            const auto& ids = rows.at(p + 1).at(static_cast<std::size_t>(i)).line_ids;
            line_ids.insert(line_ids.end(), ids.begin(), ids.end());
        }
        // The link stores page indices, while last_row and first_row remain positions within their
        // pages.
        out.links.push_back(PageLink{pages[p].page_index,
                                     std::string(P.revision),
                                     last_row,
                                     first_row,
                                     first->anchors,
                                     {{pages[p].page_index, below}, {pages[p + 1].page_index, above}},
                                     std::move(line_ids)});
    }
    // Independent of the first pass, so marks are reported on pages without a link too. Pages
    // without flows are skipped, as the median below needs at least one height.
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const auto& page_flows = flows.at(p);
        if (page_flows.empty()) continue;
        std::vector<double> heights;
        std::set<std::int64_t> in_flow;
        for (const PageFlow& flow : page_flows) {
            heights.push_back(flow.height);
            in_flow.insert(flow.row_indices.begin(), flow.row_indices.end());
        }
        // One height stands for the whole page: flows of 9, 10 and 14 give 10, so a single large
        // flow does not widen the limit for marks.
        const auto ids = marks.mark_scan(p, in_flow, layout_template::median(heights));
        out.mark_line_ids.insert(out.mark_line_ids.end(), ids.begin(), ids.end());
    }
    return out;
}

}  // namespace leafmill::pdf
