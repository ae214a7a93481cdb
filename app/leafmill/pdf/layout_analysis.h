#pragma once
// Layout analysis of one interpreted page: the characters of each container
// are grouped into text lines (horizontal, or vertical when asked for), with
// layout annotations for word gaps and line ends, and the lines into text
// boxes. Lines of white space alone stay outside any box, as ungrouped
// text. Drawn paths, images and figures keep their place after the boxes.
//
// The grouping follows the aggregator's parameters: line overlap, character
// margin, word margin and line margin, vertical detection, and the analysis
// of text inside figures. Only neighbours in rendering order are compared,
// so the cost is linear in the number of items.
#include "app/leafmill/pdf/page_interpreter.h"
#include "app/leafmill/pdf/security.h"

#include <memory>
#include <string>

namespace leafmill::pdf {

// A text item the analysis adds that is no rendered glyph: " " between
// words, "\n" at the end of a line.
struct LayoutAnno final : LayoutItem {
    std::string text;
};
// Children: LayoutChar and LayoutAnno items, in reading order.
struct LayoutTextLine final : LayoutContainer {
    bool vertical = false;
};
// Children: LayoutTextLine items.
struct LayoutTextBox final : LayoutContainer {
    bool vertical = false;
};

// Rebuilds the children of the page (and, with params.all_texts, of every
// figure in it) into text boxes, ungrouped lines and the other items. Each
// line and box made charges one layout node of the budget.
void analyse_layout(LayoutPageRoot& page, const LayoutParams& params, Budget& budget);

}  // namespace leafmill::pdf
