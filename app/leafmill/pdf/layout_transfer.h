#pragma once
// The layout of one page as flow certification across pages sees it, the
// page-independent shape of a flow, and the short hanging-indent runs that
// the flows of other pages certify.
#include "app/leafmill/pdf/region_layout.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

struct LayoutPage {
    std::int64_t page_index;
    BBox bbox;                               // the page box
    LayoutRows rows;                         // aligned with the page's prepared rows
    std::vector<IndentedFlow> local_flows;   // certified from the page's own rows
    friend bool operator==(const LayoutPage&, const LayoutPage&) = default;
};

// A flow of a page certified by the local flows of other pages.
struct TransferredFlow {
    std::int64_t page_index;
    std::string policy_revision;
    std::vector<std::int64_t> row_indices;
    std::vector<std::string> line_ids;
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> witness_flows;  // (page, line ids)
    std::pair<double, double> anchors;  // page coordinates
    double height;
    friend bool operator==(const TransferredFlow&, const TransferredFlow&) = default;
};

// A flow reduced to what compares across pages: page size, anchors as
// fractions of the page width from the page box's left edge, row height;
// pitches and lines are carried for the users.
struct FlowShape {
    std::int64_t page;
    std::pair<double, double> size;     // page width, height
    std::pair<double, double> anchors;  // fractions of the page width
    double height;
    std::vector<double> forward;  // multiples of height
    std::vector<double> returns;
    std::vector<std::string> lines;
    friend bool operator==(const FlowShape&, const FlowShape&) = default;
};

FlowShape flow_shape(const LayoutPage& page, const IndentedFlow& flow);
// Same page size, row height and anchors within the transfer tolerances.
// Symmetric.
bool compatible(const FlowShape& a, const FlowShape& b);
// Every two shapes of the group are compatible; decided on the extremes of
// each quantity, so linear in the group.
bool pairwise_compatible(const std::vector<FlowShape>& group);

// The runs of at most transfer_max_rows rows, not wholly inside a local flow
// of their page, whose shape the local flows of at least
// transfer_min_other_pages other pages share, with pooled pitches in one
// narrow band. All or nothing: over either budget of the document (seeds,
// examined runs) the result is empty.
std::vector<TransferredFlow> certify_transferred_flows(const std::vector<LayoutPage>& pages);

}  // namespace leafmill::pdf
