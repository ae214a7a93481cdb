#include "app/glyphyard/guarded_grouping.h"

namespace glyphyard::guarded_grouping {

Blocks group(const std::vector<NativeGlyph>& glyphs, const PdfSourceLocator& locator, const Budget& budget) {
    budget.check();
    Blocks blocks = guarded_grouping::_group(glyphs, locator);
    // A budget that ran out during the grouping drops even a validated page.
    budget.check();
    return blocks;
}

Blocks _group(const std::vector<NativeGlyph>& glyphs, const PdfSourceLocator& locator) {
    Budget* budget = leafmill::pdf::ACTIVE_BUDGET.get();
    if (!budget) throw NoActiveBudget();
    leafmill::pdf::GroupingCharges charges;
    charges.glyph = [budget] { budget->check(); };
    charges.node = [budget] { budget->node(); };
    return leafmill::pdf::_group(glyphs, locator, charges);
}

}  // namespace glyphyard::guarded_grouping
