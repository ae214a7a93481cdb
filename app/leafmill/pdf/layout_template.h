#pragma once
// Layout evidence that only shows across the pages of one document: flows
// whose rows follow a page template that several other pages share, and
// links proving that the last flow row of one page runs on at the first flow
// row of the next, with the marks repeated from page to page (a page number,
// a running head) set aside. Pure functions of immutable records and
// GEOMETRY_POLICY; nothing is kept between calls.
#include "app/leafmill/hash.h"
#include "app/leafmill/numeric.h"
#include "app/leafmill/pdf/layout_transfer.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// A flow on one page certified because its rows follow a page template that
// enough other pages share. The fields of a transferred flow, yet another
// kind of record.
struct TemplateFlow {
    std::int64_t page_index;
    std::string policy_revision;
    std::vector<std::int64_t> row_indices;  // consecutive, ascending, never empty
    std::vector<std::string> line_ids;      // of those rows, in row order
    // (page index, line ids) of each distinct member flow of the template,
    // ascending.
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> witness_flows;
    std::pair<double, double> anchors;  // (left, indent) on this page
    double height;
    friend bool operator==(const TemplateFlow&, const TemplateFlow&) = default;
};
std::size_t hash_value(const TemplateFlow& flow);

// Proof that a flow runs on from the last flow row of one page (page_index)
// to the first flow row of the next, with only repeated marks between them.
struct PageLink {
    std::int64_t page_index;  // of the earlier page
    std::string policy_revision;
    std::int64_t last_row;   // on the earlier page
    std::int64_t first_row;  // on the next page
    std::pair<double, double> anchors;  // of the next page's flow
    // Exactly two: (earlier page, its rows after last_row), (next page, its
    // rows before first_row); both ascending, either may be empty.
    std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> marks;
    std::vector<std::string> mark_line_ids;  // of the rows in marks, in that order
    friend bool operator==(const PageLink&, const PageLink&) = default;
};
std::size_t hash_value(const PageLink& link);

// One row of a page for the link certification: the boxes of its fragments
// and their line ids, each in order.
struct MarkRow {
    std::vector<BBox> boxes;
    std::vector<std::string> line_ids;
    friend bool operator==(const MarkRow&, const MarkRow&) = default;
};

// One flow of a page, of whatever kind: its row positions, anchors and height.
struct PageFlow {
    std::vector<std::int64_t> row_indices;  // at least one
    std::pair<double, double> anchors;
    double height;
    friend bool operator==(const PageFlow&, const PageFlow&) = default;
};

struct PageLinks {
    std::vector<PageLink> links;             // in page order, at most one a break
    std::vector<std::string> mark_line_ids;  // rows outside every flow that are repeated marks
    friend bool operator==(const PageLinks&, const PageLinks&) = default;
};

// The template flows of a document: on every page, the runs of rows not yet
// owned by a local or transferred flow that follow a page template backed by
// enough other pages; rows two templates both claim go to neither. With more
// local flows than the policy's seed limit, none at all.
std::vector<TemplateFlow> certify_template_flows(const std::vector<LayoutPage>& pages,
                                                 const std::vector<TransferredFlow>& transfers);

// The page links of a document and its page mark line ids. `pages`, `rows`
// and `flows` hold one entry per page, in document order; entry p of `rows`
// has one row per entry of pages[p].rows, and every flow's row positions lie
// within them. Arguments that break this end the call with an error.
PageLinks certify_page_links(const std::vector<LayoutPage>& pages, const std::vector<std::vector<MarkRow>>& rows,
                             const std::vector<std::vector<PageFlow>>& flows);

// The steps of the two certifications, open to their tests.
namespace layout_template {

// The middle value, or the mean of the two middle values; never of none.
using leafmill::median;

// Anchors (left, indent) placed on a target page, row height, and the flow
// shapes of other pages that share them, in seed order.
struct PageTemplate {
    std::pair<double, double> anchors;
    double height;
    std::vector<FlowShape> group;
    friend bool operator==(const PageTemplate&, const PageTemplate&) = default;
};

// The templates a page may follow, each first found from one seed of
// another page of the page's size: the seed's compatible shapes, pairwise
// compatible, on enough distinct other pages. A member set counts once.
std::vector<PageTemplate> templates(const LayoutPage& page, const std::vector<FlowShape>& seeds);

// 0 when the row starts at the left anchor (and is not too wide), 1 at the
// indent anchor, none when off the template or of another height.
std::optional<int> side(const LayoutRow& row, const std::pair<double, double>& anchors, double height);

// The flows of one template on a page: maximal linked runs of rows on the
// template, outside `certified`, without two left rows in a row and ending
// on an indented row. Ascending, sharing no row.
std::vector<TemplateFlow> runs(const LayoutPage& page, const std::set<std::int64_t>& certified,
                               const std::pair<double, double>& anchors, double height,
                               const std::vector<FlowShape>& witnesses);

// Strict overlap on both axes, each edge against the opposite edge of the
// other box: a zero-width box still overlaps a box on both sides of it.
bool overlap(const BBox& a, const BBox& b);

// The page tables of one link certification and the repeated-mark test
// over them. Positions are positions in the page sequences, not page
// indices.
class PageMarks {
public:
    PageMarks(const std::vector<LayoutPage>& pages, const std::vector<std::vector<MarkRow>>& rows,
              const std::vector<std::vector<PageFlow>>& flows);
    // The box lies wholly above or below the band page q's flows occupy
    // (touching counts); false for a page without flows.
    bool outside(std::size_t q, const BBox& box) const;
    // The box is narrow, outside page p's band, and at least the policy's
    // number of other pages of the same size carry an overlapping box
    // outside their own band.
    bool repeated(std::size_t p, const BBox& box, double height) const;
    // Every box of the rows `below` on page p, then of the rows `above` on
    // page p + 1, is a repeated mark.
    bool margin_scan(std::size_t p, const std::vector<std::int64_t>& below, const std::vector<std::int64_t>& above,
                     double height) const;
    // The line ids of page p's rows outside `in_flow` whose every box is a
    // repeated mark, rows ascending.
    std::vector<std::string> mark_scan(std::size_t p, const std::set<std::int64_t>& in_flow, double height) const;

private:
    bool mark_row(std::size_t p, std::int64_t row, double height) const;
    const std::vector<std::vector<MarkRow>>& _rows;
    std::vector<std::vector<BBox>> _boxes;
    std::vector<std::pair<double, double>> _sizes;
    std::vector<std::optional<std::pair<double, double>>> _extents;  // (lowest y0, highest y1)
};

}  // namespace layout_template

}  // namespace leafmill::pdf

LEAFMILL_STD_HASH(leafmill::pdf::TemplateFlow)
LEAFMILL_STD_HASH(leafmill::pdf::PageLink)
