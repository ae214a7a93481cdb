// Our layout analysis over built pages: lines, word and line-end
// separators, boxes, vertical lines, white-space lines and figures.
#include "app/leafmill/pdf/layout_analysis.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/extraction.h"

namespace leafmill::pdf {
namespace {

// A glyph 10 wide and 10 high with its lower-left corner at (x, y).
std::shared_ptr<LayoutChar> ch(const char* text, double x, double y, double w = 10, double h = 10) {
    auto c = std::make_shared<LayoutChar>();
    c->text = text;
    c->bbox = {x, y, x + w, y + h};
    return c;
}

// Flattens an item tree to a string, with each text box in brackets so that the expected texts
// show where boxes begin and end. Glyphs and annotations return at once, containers join their
// children in order, and an item that is none of these gives an empty string.
std::string text_of(const LayoutItem& item) {
    std::string out;
    if (const auto* c = dynamic_cast<const LayoutChar*>(&item)) return c->text;
    if (const auto* a = dynamic_cast<const LayoutAnno*>(&item)) return a->text;
    if (dynamic_cast<const LayoutTextBox*>(&item)) out += "[";
    if (const auto* c = dynamic_cast<const LayoutContainer*>(&item))
        for (const auto& child : c->children) out += text_of(*child);
    if (dynamic_cast<const LayoutTextBox*>(&item)) out += "]";
    return out;
}

struct Analysed {
    std::shared_ptr<LayoutPageRoot> page = std::make_shared<LayoutPageRoot>();
    Budget budget{ParseOptions{}};
    void run(std::vector<std::shared_ptr<LayoutItem>> children) {
        page->children = std::move(children);
        analyse_layout(*page, GuardedAggregator::layout_params(), budget);
    }
};

TEST(LayoutAnalysis, LinesWordsAndBoxes) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<LayoutItem>> chars;
        std::string text;
    };
    // Glyphs are 10 wide, so a second glyph at 11.5 leaves a gap of 1.5, over the word margin of
    // 1, while one at 10.5 leaves 0.5 and stays in the word. Apart from the glyph " " in the last
    // case, the spaces and line ends in the expected texts are added by the analysis.
    const std::vector<Case> cases = {
        {"one word", {ch("a", 0, 0), ch("b", 10, 0)}, "[ab\n]"},
        {"a word gap above a tenth of the glyph", {ch("a", 0, 0), ch("b", 11.5, 0)}, "[a b\n]"},
        {"a gap within the word margin", {ch("a", 0, 0), ch("b", 10.5, 0)}, "[ab\n]"},
        {"two lines close together: one box", {ch("a", 0, 12), ch("b", 10, 12), ch("c", 0, 0), ch("d", 10, 0)},
         "[ab\ncd\n]"},
        {"two lines far apart: two boxes", {ch("a", 0, 100), ch("b", 10, 100), ch("c", 0, 0), ch("d", 10, 0)},
         "[ab\n][cd\n]"},
        {"stacked single glyphs read as a vertical line", {ch("a", 0, 12), ch("b", 0, 0)}, "[a b\n]"},
        {"beyond the character margin: two boxes", {ch("a", 0, 0), ch("b", 40, 0)}, "[a\n][b\n]"},
        {"a vertical line", {ch("a", 0, 30), ch("b", 0, 20), ch("c", 0, 10)}, "[abc\n]"},
        {"white space alone stays outside the boxes", {ch("a", 0, 100), ch(" ", 0, 0)}, "[a\n] \n"},
    };
    for (const auto& c : cases) {
        Analysed a;
        a.run(c.chars);
        EXPECT_EQ(text_of(*a.page), c.text) << c.name;
    }
}

TEST(LayoutAnalysis, VerticalLinesAreMarkedAndOtherItemsFollowTheBoxes) {
    Analysed a;
    auto curve = std::make_shared<LayoutCurve>();
    // The curve goes in first, so finding it behind the box shows that the analysis reorders the
    // page's children.
    a.run({curve, ch("a", 0, 30), ch("b", 0, 20)});
    ASSERT_EQ(a.page->children.size(), 2u);
    const auto* box = dynamic_cast<const LayoutTextBox*>(a.page->children[0].get());
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->vertical);
    EXPECT_TRUE(static_cast<const LayoutTextLine&>(*box->children[0]).vertical);
    // The box is the union of its glyphs: y 30 to 40 and y 20 to 30 give 20 to 40.
    EXPECT_EQ(box->bbox, (std::array<double, 4>{0, 20, 10, 40}));
    EXPECT_EQ(a.page->children[1], curve);
    EXPECT_EQ(a.budget.layout_nodes, 2);  // one line, one box
}

TEST(LayoutAnalysis, TextInsideFiguresIsAnalysedWhenAsked) {
    auto figure = std::make_shared<LayoutFigure>();
    figure->children = {ch("a", 0, 0), ch("b", 10, 0)};
    Analysed a;
    a.run({figure});
    // The figure itself adds no brackets; the pair seen here is the box formed inside it.
    EXPECT_EQ(text_of(*a.page), "[ab\n]");
    auto plain = std::make_shared<LayoutFigure>();
    plain->children = {ch("a", 0, 0)};
    LayoutParams params = GuardedAggregator::layout_params();
    params.all_texts = false;
    LayoutPageRoot page;
    page.children = {plain};
    Budget budget{ParseOptions{}};
    analyse_layout(page, params, budget);
    // With all_texts off the glyph is still the figure's direct child, not wrapped in a line and a
    // box.
    EXPECT_TRUE(dynamic_cast<const LayoutChar*>(plain->children[0].get()));
}

TEST(LayoutAnalysis, EveryLineAndBoxIsChargedToTheBudget) {
    ParseOptions options;
    options.limits = ParserLimits().replaced({{"max_layout_nodes", std::int64_t{3}}});
    Analysed a;
    // This has to come before run, which charges whatever budget is in place by then.
    a.budget = Budget(options);
    try {
        // The glyphs are 100 apart, so each would become a line and a box of its own, six nodes in
        // all, and the limit of 3 is passed during the analysis.
        a.run({ch("a", 0, 200), ch("b", 0, 100), ch("c", 0, 0)});
        FAIL() << "analysis passed";
    } catch (const PdfIngestionError& e) {
        EXPECT_EQ(e.code(), Code::RESOURCE_LIMIT);
    }
}

}  // namespace
}  // namespace leafmill::pdf
