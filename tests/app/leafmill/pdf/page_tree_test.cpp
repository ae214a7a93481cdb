// The page-tree walk over built trees, the box check and the image size rule.
#include "app/leafmill/pdf/reference_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

using testing::PdfBuilder;

// Walks page trees built in memory and checks which pages come out, in which order, and which
// diagnostic a refused file ends with. `tree`, `pages` and `page` write the file, `Opened` sets a
// budget, a guarded parser and a guarded document over it, and `walk` reduces the result to page
// ids or a diagnostic. The member order of `Opened` matters: the string and the budget come first,
// so they exist before the parser and document built from them and are destroyed after them. The
// closing tests call the box check and the image size rule directly.
struct Opened {
    std::string data;
    Budget budget;
    std::unique_ptr<GuardedParser> parser;
    std::unique_ptr<GuardedDocument> document;
    explicit Opened(std::string file, ParseOptions options = {}) : data(std::move(file)), budget(std::move(options)) {
        parser = std::make_unique<GuardedParser>(data, budget);
        document = std::make_unique<GuardedDocument>(*parser, budget);
    }
};

// Object 1 is the catalog; the rest are the given bodies, numbered from 2.
std::string tree(const std::string& catalog, const std::vector<std::string>& objects) {
    PdfBuilder b;
    b.add(catalog);
    for (const auto& o : objects) b.add(o);
    return b.build(1);
}

// Names object 2 as the root, so the first body given to `tree` has to be the page tree's top
// node.
const std::string CATALOG = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string BOX = "/MediaBox [0 0 612 792]";
std::string page(const std::string& extra = "") { return "<< /Type /Page " + BOX + " " + extra + " >>"; }
// Writes no Count, so the expected results come from the kids alone.
std::string pages(const std::string& kids, const std::string& extra = "") {
    return "<< /Type /Pages /Kids [" + kids + "] " + extra + " >>";
}

struct Outcome {
    std::vector<std::int64_t> ids;
    std::optional<PdfDiagnostic> error;
};

Outcome walk(const std::string& file, ParseOptions options = {}) {
    // Stands outside the try, so an error while the file is being set up ends the test instead of
    // passing for an outcome of the walk.
    Opened o(file, std::move(options));
    Outcome out;
    try {
        // `_pages` returns the finished list or throws, so `ids` is empty whenever `error` is set,
        // even if good pages came before the bad one.
        for (const auto& p : _pages(*o.document, o.budget)) out.ids.push_back(p.pageid);
    } catch (const PdfIngestionError& e) {
        out.error = e.diagnostics().front();
    }
    return out;
}

// Starts from the default limits and replaces only the named ones, so a case can tighten one limit
// without touching the rest.
ParseOptions limits(std::initializer_list<std::pair<std::string_view, LimitValue>> fields) {
    ParseOptions options;
    options.limits = ParserLimits().replaced(fields);
    return options;
}

TEST(PageTreeWalk, TreesAndTheirOutcomes) {
    // Object 3 is the first kid in the trees that use this, so a fault in that page is reported at
    // index 0, object 3.
    const PdfSourceLocator first_page(0, 3);
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::int64_t> ids;
        std::optional<PdfDiagnostic> error;
        ParseOptions options{};
    };
    // Faults in the tree's structure are reported without a locator. A rotation or user unit that
    // is refused names the page it applies to.
    const PdfDiagnostic malformed(Code::MALFORMED_PDF, std::nullopt, "error");
    // Nested nodes are walked depth first: kids 3, 4 and 7, with 5 and 6 under 4, give 3, 5, 6, 7.
    // An object reached twice is refused, whether it is a page or an ancestor. Rotation must be an
    // integer multiple of 90, so -90 and 450 pass but 90.0 and true do not. In the inherited user
    // unit case, page 3 has index 0, so the fault in object 5 is reported at index 1.
    std::vector<Case> cases = {
        {"catalog without Type", tree("<< /Pages 2 0 R >>", {pages("3 0 R"), page()}), {}, malformed},
        {"catalog of type Pages", tree("<< /Type /Pages /Pages 2 0 R >>", {pages("3 0 R"), page()}), {}, malformed},
        {"catalog without Pages", tree("<< /Type /Catalog >>", {pages("3 0 R"), page()}), {}, malformed},
        {"Pages refers straight to a page", tree(CATALOG, {page()}), {2}, std::nullopt},
        {"nested kids in document order",
         tree(CATALOG, {pages("3 0 R 4 0 R 7 0 R"), page(), pages("5 0 R 6 0 R"), page(), page(), page()}),
         {3, 5, 6, 7},
         std::nullopt},
        {"one page listed twice", tree(CATALOG, {pages("3 0 R 3 0 R"), page()}), {}, malformed},
        {"one page under two parents", tree(CATALOG, {pages("3 0 R 4 0 R"), pages("5 0 R"), pages("5 0 R"), page()}),
         {},
         malformed},
        {"kid refers back to an ancestor", tree(CATALOG, {pages("3 0 R"), pages("2 0 R")}), {}, malformed},
        {"page written in place", tree(CATALOG, {pages(page())}), {}, malformed},
        {"kids through a reference", tree(CATALOG, {"<< /Type /Pages /Kids 3 0 R >>", "[4 0 R]", page()}), {4},
         std::nullopt},
        {"kids not an array", tree(CATALOG, {"<< /Type /Pages /Kids 5 >>"}), {}, malformed},
        {"node without Type", tree(CATALOG, {pages("3 0 R"), "<< " + BOX + " >>"}), {}, malformed},
        {"node of another type", tree(CATALOG, {pages("3 0 R"), "<< /Type /Font " + BOX + " >>"}), {}, malformed},
        {"node no dictionary", tree(CATALOG, {pages("3 0 R"), "42"}), {}, malformed},
        {"media box only on the root", tree(CATALOG, {"<< /Type /Pages /Kids [3 0 R] " + BOX + " >>", "<< /Type /Page >>"}),
         {3},
         std::nullopt},
        {"no media box anywhere", tree(CATALOG, {pages("3 0 R"), "<< /Type /Page >>"}), {}, malformed},
        {"empty kids all the way down", tree(CATALOG, {pages("3 0 R"), pages("")}), {}, malformed},
        {"rotate -90 and 450", tree(CATALOG, {pages("3 0 R 4 0 R"), page("/Rotate -90"), page("/Rotate 450")}), {3, 4},
         std::nullopt},
        {"rotate 45", tree(CATALOG, {pages("3 0 R"), page("/Rotate 45")}), {},
         PdfDiagnostic(Code::UNSUPPORTED_PDF, first_page, "error")},
        {"rotate 90.0", tree(CATALOG, {pages("3 0 R"), page("/Rotate 90.0")}), {},
         PdfDiagnostic(Code::UNSUPPORTED_PDF, first_page, "error")},
        {"rotate true", tree(CATALOG, {pages("3 0 R"), page("/Rotate true")}), {},
         PdfDiagnostic(Code::UNSUPPORTED_PDF, first_page, "error")},
        {"user unit 1 and 1.0", tree(CATALOG, {pages("3 0 R 4 0 R"), page("/UserUnit 1"), page("/UserUnit 1.0")}),
         {3, 4},
         std::nullopt},
        {"user unit 2 handed down, page index counts pages before it",
         tree(CATALOG, {pages("3 0 R 4 0 R"), page(), pages("5 0 R", "/UserUnit 2"), page()}), {},
         PdfDiagnostic(Code::UNSUPPORTED_PDF, PdfSourceLocator(1, 5), "error")},
        {"max_pages 2 with two pages", tree(CATALOG, {pages("3 0 R 4 0 R"), page(), page()}), {3, 4}, std::nullopt,
         limits({{"max_pages", std::int64_t{2}}})},
        {"max_pages 2 with three pages, before the last page's own tests",
         tree(CATALOG, {pages("3 0 R 4 0 R 5 0 R"), page(), page(), page("/Rotate 45")}), {},
         PdfDiagnostic(Code::RESOURCE_LIMIT, std::nullopt, "error", LimitDetails("max_pages", 2, 3)),
         limits({{"max_pages", std::int64_t{2}}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moving the options out is why the cases are not const; each one is walked once.
        const Outcome out = walk(c.file, std::move(c.options));
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.ids, c.ids);
    }
}

TEST(PageTreeWalk, InheritedValuesStayAsStoredAndOwnValuesWin) {
    // Object 3 takes both values from the root, object 4 brings its own, and object 5 holds the
    // number 90 that the root's Rotate refers to.
    Opened o(tree(CATALOG, {"<< /Type /Pages /Kids [3 0 R 4 0 R] /Rotate 5 0 R " + BOX + " >>", "<< /Type /Page >>",
                            "<< /Type /Page /Rotate 270 /MediaBox [0 0 10 10] >>", "90"}));
    const auto found = _pages(*o.document, o.budget);
    ASSERT_EQ(found.size(), 2u);
    // The walk hands an inherited value down without resolving it, so a reader of `attrs` must
    // resolve it through the document first, as the next line does.
    EXPECT_TRUE(dict_get(*found[0].attrs, "Rotate").is_ref());
    EXPECT_EQ(o.document->resolve(dict_get(*found[0].attrs, "Rotate")).as_int(), 90);
    EXPECT_EQ(dict_get(*found[1].attrs, "Rotate").as_int(), 270);
    // The last number of the box tells the two apart: 10 comes from the page's own box and 792
    // from the root's.
    EXPECT_EQ(dict_get(*found[1].attrs, "MediaBox").as_array()->back().as_number(), 10);
    EXPECT_EQ(dict_get(*found[0].attrs, "MediaBox").as_array()->back().as_number(), 792);
}

TEST(PageTreeWalk, ObjectVisitsCountTheRootAndItsKids) {
    // A root of K kids passes the walk's own test exactly when 1 + K stays
    // within max_object_visits; the fetches charge the same budget, so the
    // cap is raised only as far as the walk's own sum needs.
    std::vector<std::string> objects = {pages("3 0 R 4 0 R 5 0 R"), page(), page(), page()};
    EXPECT_FALSE(walk(tree(CATALOG, objects), limits({{"max_object_visits", std::int64_t{100}}})).error);
    // One root and three kids make 4 visits, one more than allowed. Since fetches draw on the same
    // budget, the test checks which limit was hit but not the count reached.
    Opened o(tree(CATALOG, objects), limits({{"max_object_visits", std::int64_t{3}}}));
    try {
        _pages(*o.document, o.budget);
        FAIL() << "walk passed";
    } catch (const PdfIngestionError& e) {
        ASSERT_EQ(e.code(), Code::RESOURCE_LIMIT);
        EXPECT_EQ(e.diagnostics().front().details->name, "max_object_visits");
    }
}

TEST(PageTreeWalk, ACancelledParseStopsAtTheFirstNode) {
    // The callback holds its own copy of the shared pointer, so the flag can still be changed
    // after the options have been passed on.
    auto cancelled = std::make_shared<bool>(false);
    ParseOptions options;
    options.is_cancelled = [cancelled] { return *cancelled; };
    // Opened while the flag is still false, so the cancellation can only be noticed by the walk.
    Opened o(tree(CATALOG, {page()}), options);
    *cancelled = true;
    try {
        _pages(*o.document, o.budget);
        FAIL() << "walk passed";
    } catch (const PdfIngestionError& e) {
        EXPECT_EQ(e.diagnostics().front(), PdfDiagnostic(Code::CANCELLED, std::nullopt, "error"));
    }
}

TEST(BoxCheck, ValuesAndFailures) {
    Budget budget{ParseOptions{}};
    // The check takes its position from the budget and not from an argument, so a caller has to
    // set the locator first. The numbers only need to be recognisable in the diagnostic.
    budget.locator = PdfSourceLocator(4, 17);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(_bbox(std::vector<double>{0, 0, 612, 792}, budget), BBox(0.0, 0.0, 612.0, 792.0));
    // Equal edges are allowed, so a box without any area passes; only a right or top edge below
    // its opposite is refused.
    EXPECT_EQ(_bbox(std::vector<double>{10, 10, 10, 10}, budget), BBox(10, 10, 10, 10));
    // Covers both axes reversed, too few and too many numbers, NaN, infinity, and a box in which
    // only the vertical edges are reversed.
    const std::vector<std::vector<double>> bad = {
        {612, 792, 0, 0}, {0, 0, 1}, {0, 0, 1, 1, 1}, {0, nan, 1, 1}, {0, 0, inf, 1}, {0, 5, 1, 4}};
    for (const auto& values : bad) {
        try {
            _bbox(values, budget);
            ADD_FAILURE() << "box passed, first value " << values.front();
        } catch (const PdfIngestionError& e) {
            EXPECT_EQ(e.diagnostics().front(), PdfDiagnostic(Code::MALFORMED_PDF, budget.locator, "error"));
        }
    }
}

TEST(BoxCheck, StoredBoxesResolveAndRefuseNonNumbers) {
    // The catalog is object 1 and the page object 2, so "792" becomes object 3, which the box
    // below uses for its last number.
    Opened o(tree(CATALOG, {page(), "792"}));
    const auto array = [](std::vector<Object> v) { return Object(std::make_shared<Array>(std::move(v))); };
    EXPECT_EQ(_bbox(*o.document, array({0, 0, 612.5, Ref{3, 0}}), o.budget), BBox(0, 0, 612.5, 792));
    // A value of the wrong type raises invalid_argument, unlike the wrong numbers above, which
    // raise PdfIngestionError. A caller has to be ready for both.
    EXPECT_THROW(_bbox(*o.document, array({0, 0, Name{"x"}, 1}), o.budget), std::invalid_argument);
    EXPECT_THROW(_bbox(*o.document, Object(Name{"box"}), o.budget), std::invalid_argument);
}

TEST(ImageSizeRule, IntegersAboveZeroOnly) {
    EXPECT_TRUE(image_size_passes(1, 1));
    EXPECT_TRUE(image_size_passes(640, 480));
    EXPECT_FALSE(image_size_passes(0, 10));
    EXPECT_FALSE(image_size_passes(-1, 5));
    // The type is tested as well as the value: 10.0 is above zero but is a real, and true is
    // refused in the same way.
    EXPECT_FALSE(image_size_passes(10.0, 10));
    EXPECT_FALSE(image_size_passes(10, true));
}

}  // namespace
}  // namespace leafmill::pdf
