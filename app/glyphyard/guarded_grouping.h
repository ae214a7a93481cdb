#pragma once
// Guarded grouping of the native glyphs of one page into the blocks, lines
// and spans of the revision-4 model, inside the interpreter's parse.
//
// The grouping itself, its glyph predicates, font identity and the native
// source-mapping validation are the native reader's (leafmill's
// mupdf_adapter): one grouping serves both readers. What this module adds is
// the guard: every glyph runs the parse budget's cancellation and time
// check, every block charges two layout nodes and every span one against
// the page's cap, and a page comes back only whole and validated.
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/mupdf_adapter.h"

namespace glyphyard::guarded_grouping {

using leafmill::pdf::_font;
using leafmill::pdf::_font_style_usability;
using leafmill::pdf::_horizontal;
using leafmill::pdf::_same_line;
using leafmill::pdf::_union;
using leafmill::pdf::_validate_native_mapping;
using leafmill::pdf::Budget;
using leafmill::pdf::NativeExtractionError;
using leafmill::pdf::NativeGlyph;
using leafmill::pdf::PdfSourceLocator;
using leafmill::pdf::PdfTextBlock;
using leafmill::pdf::POLICY;

using Blocks = std::vector<std::shared_ptr<const PdfTextBlock>>;

// Grouping was called outside a parse: no budget is active in this thread.
class NoActiveBudget : public std::logic_error {
public:
    NoActiveBudget() : std::logic_error("guarded grouping needs an active parse budget") {}
};

// Checks `budget`, groups with _group, checks `budget` again and only then
// returns the blocks. The budget's PdfIngestionError (CANCELLED, TIMEOUT,
// RESOURCE_LIMIT) and the validation's NativeExtractionError pass through;
// NoActiveBudget when no budget is active. Changes none of its inputs.
Blocks group(const std::vector<NativeGlyph>& glyphs, const PdfSourceLocator& locator, const Budget& budget);

// The grouping itself, charged to the thread's active budget (the one the
// interpreter makes active before any page): a check per glyph, then two
// layout nodes per block and one per span, so a page of B blocks and S spans
// adds 2B + S to the budget's layout_nodes. NoActiveBudget before any glyph
// is examined when no budget is active.
Blocks _group(const std::vector<NativeGlyph>& glyphs, const PdfSourceLocator& locator);

}  // namespace glyphyard::guarded_grouping
