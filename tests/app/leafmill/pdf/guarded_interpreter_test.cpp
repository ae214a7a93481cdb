// Guarded fonts, glyph aggregator and content interpreter on built pages.
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/reference_reader.h"

#include <gtest/gtest.h>

#include "app/leafmill/log.h"
#include "support/fuzz_seeds.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

using testing::PdfBuilder;

// The widths start at code 32, so H (code 72) reads the entry at index 40, which is 722. The first
// test derives its expected advance from that number.
const char* const HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
                              "/Widths [278 278 355 556 556 889 667 191 333 333 389 584 278 333 278 278 556 556 556 556 "
                              "556 556 556 556 556 556 278 278 584 584 584 556 1015 667 667 722 722 667 611 778 722 278 "
                              "500 667 556 833 722 778 667 778 722 667 611 722 667 944 667 667 611] >>";

// Runs a whole file through the guarded pipeline in its constructor, so a test either holds
// finished layouts or gets the exception. Members are destroyed in reverse order of declaration,
// which lets the budget and resources outlive the devices built on them; keep that order when
// adding a field.
struct PageRun {
    std::string data;
    Budget budget;
    std::unique_ptr<GuardedParser> parser;
    std::unique_ptr<GuardedDocument> document;
    std::unique_ptr<GuardedResources> resources;
    std::vector<std::unique_ptr<GuardedAggregator>> devices;
    std::vector<std::shared_ptr<LayoutPageRoot>> layouts;

    explicit PageRun(std::string file, ParseOptions options = {}) : data(std::move(file)), budget(std::move(options)) {
        fuzz_seeds::keep("pdf_objects", data);
        // Active for the constructor's body alone. Work a test does on the finished object later
        // runs outside this scope.
        ActiveBudgetScope active(budget);
        parser = std::make_unique<GuardedParser>(data, budget);
        document = std::make_unique<GuardedDocument>(*parser, budget);
        resources = std::make_unique<GuardedResources>(budget);
        const auto pages = _pages(*document, budget);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Set before the page is interpreted, so that an error raised inside it names this
            // page by index and object number.
            budget.locator = PdfSourceLocator(static_cast<std::int64_t>(i), pages[i].pageid);
            // These two counters are per page, so after a run they hold the last page's values.
            // The warning count is not reset here and adds up over the pages.
            budget.page_glyphs = 0;
            budget.layout_nodes = 0;
            devices.push_back(std::make_unique<GuardedAggregator>(budget, *resources));
            // The interpreter and its device are new for each page, while the resources are
            // shared. Fonts loaded for one page can therefore serve the next.
            GuardedInterpreter interpreter(*resources, *devices.back());
            interpreter.process_page(pages[i]);
            layouts.push_back(devices.back()->end_page());
        }
    }
};

// One page of that content over the resources text, with further objects
// numbered from 5.
std::string page_with(const std::string& content, const std::string& resources = "<< /Font << /F1 5 0 R >> >>",
                      std::vector<std::string> extra = {HELVETICA}) {
    // The order of the add calls fixes the object numbers that the texts refer to: 1 catalog, 2
    // page tree, 3 content, 4 page, then the extras. Inserting an object in between would break
    // references such as "5 0 R" in the tests.
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.add_stream("", content);
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents 3 0 R >>");
    for (auto& e : extra) b.add(std::move(e));
    return b.build(1);
}

// Collects glyph text depth first in child order, going down into nested containers. Paths and
// other nodes without text add nothing.
std::string text_of(const LayoutContainer& c) {
    std::string out;
    for (const auto& child : c.children) {
        if (auto* ch = dynamic_cast<const LayoutChar*>(child.get())) out += ch->text;
        if (auto* inner = dynamic_cast<const LayoutContainer*>(child.get())) out += text_of(*inner);
    }
    return out;
}

// Runs the file and discards the layouts. An empty result means the run finished; exceptions of
// other types are not caught and fail the calling test.
std::optional<PdfIngestionError> run_error(const std::string& file, ParseOptions options = {}) {
    try {
        PageRun r(file, std::move(options));
    } catch (const PdfIngestionError& e) {
        return e;
    }
    return std::nullopt;
}

// Replaces the named limits and leaves the others at their defaults.
ParseOptions with_limits(std::initializer_list<std::pair<std::string_view, LimitValue>> fields) {
    return ParseOptions{ParserLimits().replaced(fields), {}};
}

TEST(GuardedInterpreter, RendersTextAndRecordsGlyphFacts) {
    PageRun r(page_with("BT /F1 12 Tf 72 700 Td (Hi there) Tj T* [(A) -200 (B)] TJ ET 0 0 10 10 re f"));
    ASSERT_EQ(r.layouts.size(), 1u);
    EXPECT_EQ(text_of(*r.layouts[0]), "Hi thereAB");
    // Eight glyphs come from "Hi there", its space included, and one each from A and B. The -200
    // in the array moves the position without making a glyph.
    const auto& facts = r.devices[0]->glyph_facts;
    ASSERT_EQ(facts.size(), 10u);
    std::vector<std::int64_t> ordinals;
    for (const auto& child : r.layouts[0]->children)
        if (auto* ch = dynamic_cast<const LayoutChar*>(child.get())) {
            // The facts are keyed by the glyph's address in the layout, and at() throws if a glyph
            // was placed without being recorded.
            ordinals.push_back(facts.at(ch).ordinal);
            EXPECT_EQ(facts.at(ch).fontsize, 12);
        }
    EXPECT_EQ(ordinals, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(r.devices[0]->unmapped, 0);
    EXPECT_EQ(r.budget.layout_nodes, 11) << "ten glyphs and one path";
    EXPECT_EQ(r.budget.text_codepoints, 10);
    const auto* h = dynamic_cast<const LayoutChar*>(r.layouts[0]->children[0].get());
    ASSERT_TRUE(h);
    EXPECT_NEAR(h->bbox[0], 72, 1e-9);
    // The width of H is 722 thousandths of the font size, so 0.722 * 12 = 8.664.
    EXPECT_NEAR(h->adv, 0.722 * 12, 1e-9);
}

TEST(GuardedInterpreter, PagesInheritResourcesFromTheirTree) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 /Resources << /Font << /F1 5 0 R >> >> /MediaBox [0 0 5 5] >>");
    b.add_stream("", "BT /F1 10 Tf (ok) Tj ET");
    // This page has neither resources nor a media box, so both have to come from its parent,
    // object 2.
    b.add("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
    b.add(HELVETICA);
    PageRun r(b.build(1));
    EXPECT_EQ(text_of(*r.layouts[0]), "ok");
    EXPECT_EQ(r.layouts[0]->bbox, (std::array<double, 4>{0, 0, 5, 5}));
}

TEST(GuardedInterpreter, UnmappedCodesBecomeReplacementCharacters) {
    const std::string cid_font = "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                                 "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /DW 500 >>] >>";
    PageRun r(page_with("BT /F1 10 Tf <00410042> Tj ET", "<< /Font << /F1 5 0 R >> >>", {cid_font}));
    // Codes 0x0041 and 0x0042 look like A and B, but this font gives no mapping to text, so
    // neither is guessed. U+FFFD takes three bytes in UTF-8 and still counts as one code point
    // below.
    EXPECT_EQ(text_of(*r.layouts[0]), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(r.devices[0]->unmapped, 2);
    EXPECT_EQ(r.budget.text_codepoints, 2);
}

TEST(GuardedInterpreter, ToUnicodeMapsCodesToText) {
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                             "2 beginbfchar <0001> <0048> <0002> <00660069> endbfchar\n"
                             "1 beginbfrange <0010> <0012> <0061> endbfrange\n"
                             "endcmap CMapName currentdict /CMap defineresource pop end end";
    const std::string font = "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode 6 0 R "
                             "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /W [1 [500 600] 16 18 400] >>] >>";
    PageRun r(page_with("BT /F1 10 Tf <0001000200100012> Tj ET", "<< /Font << /F1 5 0 R >> >>",
                    {font, "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"}));
    // 0001 gives H and 0002 gives the two letters "fi". The range starts at 0010 with "a", so 0012
    // lies two further on and gives "c": four glyphs, five code points.
    EXPECT_EQ(text_of(*r.layouts[0]), "Hfiac");
    EXPECT_EQ(r.budget.text_codepoints, 5) << "a ligature counts two code points";
    EXPECT_EQ(r.budget.page_glyphs, 4);
}

TEST(GuardedInterpreter, RefusesBrokenOperatorsAndNames) {
    // PDF numbers have no exponent: 1e300 spelt out.
    const std::string HUGE = "1" + std::string(300, '0');
    const std::string image_no_height = "<< /Subtype /Image /Width 1 /Length 1 >>\nstream\nx\nendstream";
    const std::string form_no_bbox = "<< /Subtype /Form /Length 1 >>\nstream\nq\nendstream";
    // The form's own resources name object 5, which is the form itself, so drawing it would
    // recurse without end.
    const std::string self_form = "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X 5 0 R >> >> "
                                  "/Length 5 >>\nstream\n/X Do\nendstream";
    // An empty code means that the file must run through. The font cases have just "q" as content,
    // so their errors come from loading the page's resources and not from a text operator.
    struct Case {
        const char* name;
        std::string file;
        std::optional<Code> code;
    } cases[] = {
        {"plain", page_with("q 1 0 0 1 5 5 cm Q BT /F1 9 Tf (x) ' ET"), std::nullopt},
        {"T_a spelling", page_with("BT /F1 9 Tf 12 TL T_a (x) Tj ET"), std::nullopt},
        {"unknown operator", page_with("1 2 frobnicate"), Code::UNSUPPORTED_PDF},
        {"Tf with one operand", page_with("BT 12 Tf ET"), Code::MALFORMED_PDF},
        {"Tf of an unknown font", page_with("BT /F9 12 Tf ET"), Code::MALFORMED_PDF},
        {"Do of an unknown name", page_with("/X Do", "<< /XObject << >> >>", {}), Code::MALFORMED_PDF},
        {"image without height", page_with("/X Do", "<< /XObject << /X 5 0 R >> >>", {image_no_height}), Code::MALFORMED_PDF},
        {"form without BBox", page_with("/X Do", "<< /XObject << /X 5 0 R >> >>", {form_no_bbox}), Code::MALFORMED_PDF},
        {"PostScript XObject",
         page_with("/X Do", "<< /XObject << /X 5 0 R >> >>", {"<< /Subtype /PS /Length 1 >>\nstream\nq\nendstream"}),
         Code::UNSUPPORTED_PDF},
        {"form drawing itself", page_with("/X Do", "<< /XObject << /X 5 0 R >> >>", {self_form}), Code::MALFORMED_PDF},
        {"form drawn twice",
         page_with("/X Do /X Do", "<< /XObject << /X 5 0 R >> >>",
                   {"<< /Subtype /Form /BBox [0 0 1 1] /Length 3 >>\nstream\nq Q\nendstream"}),
         std::nullopt},
        {"non-finite glyph", page_with("BT /F1 9 Tf " + HUGE + " 0 0 " + HUGE + " 0 0 Tm " + HUGE + " 0 0 " + HUGE + " 0 0 cm (x) Tj ET"),
         Code::MALFORMED_PDF},
        {"font without subtype", page_with("q", "<< /Font << /F1 5 0 R >> >>", {"<< /Type /Font >>"}), Code::MALFORMED_PDF},
        {"font subtype as a string", page_with("q", "<< /Font << /F1 5 0 R >> >>", {"<< /Subtype (Type1) >>"}),
         Code::MALFORMED_PDF},
        {"OpenType font", page_with("q", "<< /Font << /F1 5 0 R >> >>", {"<< /Subtype /OpenType >>"}), Code::UNSUPPORTED_PDF},
        {"Type3 font", page_with("q", "<< /Font << /F1 5 0 R >> >>", {"<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] >>"}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = run_error(c.file);
        EXPECT_EQ(e.has_value(), c.code.has_value()) << c.name;
        if (e && c.code) {
            EXPECT_EQ(e->code(), *c.code) << c.name;
            // Page index 0 and object 4, the page that page_with builds. Font and form errors are
            // located at the page too, not at their own object.
            EXPECT_EQ(e->diagnostics()[0].source_locator, PdfSourceLocator(0, 4)) << c.name;
        }
    }
}

TEST(GuardedInterpreter, LayoutCapsHoldAtTheirEdges) {
    auto nodes = [](std::int64_t n) { return with_limits({{"max_layout_nodes", n}}); };
    // Operands waiting for an operator count against the node limit. Ten numbers fill a limit of
    // 10, and the eleventh is refused with 11 as the observed value.
    EXPECT_FALSE(run_error(page_with("1 2 3 4 5 6 7 8 9 10"), nodes(10)));
    auto e = run_error(page_with("1 2 3 4 5 6 7 8 9 10 11"), nodes(10));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->diagnostics()[0].details, LimitDetails("max_layout_nodes", std::int64_t{10}, std::int64_t{11}));
    EXPECT_TRUE(run_error(page_with("q q q q"), nodes(3))) << "graphics-state depth";
    // The limit applies to the depth of saved states, so three saves that are restored again fit
    // where four open ones do not.
    EXPECT_FALSE(run_error(page_with("q q q Q Q Q"), nodes(3)));
    auto glyphs = [](std::int64_t n) { return with_limits({{"max_page_glyphs", n}}); };
    EXPECT_FALSE(run_error(page_with("BT /F1 9 Tf (abc) Tj ET"), glyphs(3)));
    e = run_error(page_with("BT /F1 9 Tf (abcd) Tj ET"), glyphs(3));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->diagnostics()[0].details, LimitDetails("max_page_glyphs", std::int64_t{3}, std::int64_t{4}));
}

// Builds a chain of forms in which object 5 + i draws object 6 + i and the last one draws nothing.
// With two levels, the page draws 5, 5 draws 6, and 6 ends the chain, so levels equals the nesting
// depth.
std::string nested_forms(int levels) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.add_stream("", "/F Do");
    b.add("<< /Type /Page /MediaBox [0 0 1 1] /Resources << /XObject << /F 5 0 R >> >> /Contents 3 0 R >>");
    for (int i = 0; i < levels; ++i) {
        const std::string content = i + 1 < levels ? "/F Do" : "q Q";
        const std::string res = i + 1 < levels ? "/Resources << /XObject << /F " + std::to_string(6 + i) + " 0 R >> >>" : "";
        b.add("<< /Subtype /Form /BBox [0 0 1 1] " + res + " /Length " + std::to_string(content.size()) +
              " >>\nstream\n" + content + "\nendstream");
    }
    return b.build(1);
}

TEST(GuardedInterpreter, FigureDepthIsCapped) {
    auto depth = with_limits({{"max_figure_depth", std::int64_t{4}}});
    EXPECT_FALSE(run_error(nested_forms(4), depth));
    auto e = run_error(nested_forms(5), depth);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->diagnostics()[0].details, LimitDetails("max_figure_depth", std::int64_t{4}, std::int64_t{5}));
}

TEST(GuardedResources, CachedFontsReplayTheWarningsOfTheirLoad) {
    log::set_sink([](log::Level, std::string_view, std::string_view) {});
    // The font's character map declares a wrong length: one parser warning.
    const std::string cmap = "1 beginbfchar <41> <0041> endbfchar";
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    // Three pages name the same font, object 6. The first page loads it and the other two take it
    // from the cache, giving 1 + 1 + 1 warnings.
    for (int i = 0; i < 3; ++i)
        b.add("<< /Type /Page /MediaBox [0 0 1 1] /Resources << /Font << /F1 6 0 R >> >> >>");
    b.add("<< /Type /Font /Subtype /TrueType /FirstChar 65 /Widths [500] /ToUnicode 7 0 R >>");
    b.add("<< /Length 3 >>\nstream\n" + cmap + "\nendstream");
    PageRun r(b.build(1));
    EXPECT_EQ(r.budget.warnings, 3) << "the load's warning, then once per cached request";
    // The sink is process-wide, so it is put back for the tests that follow.
    log::set_sink({});
}

}  // namespace
}  // namespace leafmill::pdf
