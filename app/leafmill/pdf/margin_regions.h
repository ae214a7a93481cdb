#pragma once
// Margin regions: narrow pieces of text in a page's outer left or right
// margin that recur at nearly the same place, with nearly the same height,
// on enough pages of nearly the same size. A certified piece is an isolated
// margin label, kept out of its page's rows. Certification is a pure
// function of the observations and the geometry policy.
#include "app/leafmill/pdf/document_ir.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// A fragment shaped like a label in the outer margin of one page, set apart
// from the page's other text by a clear gutter.
struct MarginObservation {
    std::int64_t page_index;
    std::string side;  // "left" or "right"
    std::vector<std::string> line_ids;
    BBox bbox;
    BBox gutter;  // full page height
    BBox page_box;
    // The centre of bbox as fractions (horizontal, vertical) of the page
    // box's extent: 0 on its low edge, 1 on its high edge.
    std::pair<double, double> position() const;
    friend bool operator==(const MarginObservation&, const MarginObservation&) = default;
};

// A margin label that observations on other pages confirm.
struct MarginIsolation {
    std::string policy_revision;
    MarginObservation observation;
    std::vector<std::int64_t> witness_pages;  // ascending, never the observation's own page
    friend bool operator==(const MarginIsolation&, const MarginIsolation&) = default;
};

// One certificate per certified observation, in input order. An
// observation is certified when the observations compatible with it (same
// side, position, page size and height within the policy's tolerances) lie
// on more than margin_min_other_pages pages, one each, and fit one
// tolerance band together. More than max_margin_observations observations
// certify nothing. An observation on a page box without positive width or
// height, or with a coordinate that is not finite, is never certified and
// supports none.
std::vector<MarginIsolation> certify_margin_regions(const std::vector<MarginObservation>& observations);

}  // namespace leafmill::pdf
