#pragma once
// The layout of one page as flow certification across pages sees it.
#include "app/leafmill/pdf/region_layout.h"

#include <cstdint>
#include <vector>

namespace leafmill::pdf {

struct LayoutPage {
    std::int64_t page_index;
    BBox bbox;                               // the page box
    LayoutRows rows;                         // aligned with the page's prepared rows
    std::vector<IndentedFlow> local_flows;   // certified from the page's own rows
    friend bool operator==(const LayoutPage&, const LayoutPage&) = default;
};

}  // namespace leafmill::pdf
