// Name-track facts of separate speaker names, and the cuts between their runs.
#include "app/leafmill/pdf/geometric_separate.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_separate {
namespace {

using geometric_rows::PagePtr;
using geometric_rows::Row;
using geometric_rows::RowPtr;
using geometric_units::Rules;
using testing::make_page;
using testing::make_row;

// Builds a small document row by row. Call add for the rows, then finish, and only then units or
// census, since both read the pages that finish creates. The profile must stay declared above the
// rules, because members are initialised in declaration order and the rules are built from it.
struct Script {
    v11::ImportProfile profile{"pdf", v11::Separate{}, {v11::Delimiter{{"PAREN"}, {}}}};
    GeometricRows rows{{}, 0, {0, 0, 0}, {}, {}};
    std::vector<std::vector<RowPtr>> page_rows;
    std::shared_ptr<const Rules> rules = std::make_shared<const Rules>(profile);
    int speeches = 0;

    // Adds a row to page p, below the page's last row.
    RowPtr add(std::size_t p, double x0, std::u32string text, double x1 = 300) {
        // A page number beyond the end also creates the pages before it, so a page that was
        // skipped exists without rows.
        if (page_rows.size() <= p) page_rows.resize(p + 1);
        // Every speech row is a different text, so that none counts as a name.
        if (text == U"Speech") text += U" number " + std::u32string(1, U'a' + static_cast<char32_t>(++speeches));
        // The first row covers 690 to 700 and the second 670 to 680, which leaves a gap of 10
        // between neighbours. The image tests depend on these numbers.
        const double top = 700 - 20.0 * static_cast<double>(page_rows[p].size());
        auto row = make_row(static_cast<std::int64_t>(p), static_cast<std::int64_t>(page_rows[p].size()),
                            BBox(x0, top - 10, x1, top), std::move(text));
        page_rows[p].push_back(row);
        return row;
    }
    // Rebuilds the pages from scratch, so a test may add rows to a finished script and call this
    // again. Images are matched by page index, and pages past the end of the list get none; a
    // repeated call drops images that are not passed again.
    void finish(std::vector<std::vector<BBox>> images = {}) {
        rows.pages.clear();
        for (std::size_t p = 0; p < page_rows.size(); ++p)
            rows.pages.push_back(make_page(static_cast<std::int64_t>(p), page_rows[p],
                                           p < images.size() ? images[p] : std::vector<BBox>{}));
    }
    // One unit per body row.
    GeometricUnits units() const {
        // Rows marked as kept are not in the body and get no unit, so a unit's index is its row's
        // position among the body rows.
        GeometricUnits u{};
        u.condition = "in-page";
        for (const auto& row : rows.body()) u.units.push_back({row});
        return u;
    }
    // Runs on a budget of its own, so the steps a test asserts come from the call under test
    // alone.
    SeparateHeaders census() const {
        GeometryBudget budget{1'000'000};
        return geometric_units::separate_headers(rows, rules, budget);
    }
};

// Names at 72, speech at 108, on two pages.
Script two_page_script(double body_x = 108) {
    // Gives eight units, four to a page, with the names at the even indexes 0, 2, 4 and 6.
    Script s;
    for (std::size_t p = 0; p < 2; ++p) {
        s.add(p, 72, U"ROMEO");
        s.add(p, body_x, U"Speech");
        s.add(p, 72, U"JULIET");
        s.add(p, body_x, U"Speech");
    }
    s.finish();
    return s;
}

// Works for the integer tests only. Purity holds a double, on which this std::get would throw, so
// the tests below read it by position.
std::int64_t test_value(const SeparateFacts& facts, const std::string& name) {
    for (const auto& [test, value] : facts.tests)
        if (test == name) return std::get<std::int64_t>(value);
    ADD_FAILURE() << "no test " << name;
    return -1;
}

TEST(GeometricSeparate, AcceptedTrack) {
    auto s = two_page_script();
    const auto units = s.units();
    const auto census = s.census();
    GeometryBudget budget{1'000'000};
    const auto facts = separate_facts(s.rows, units, units, census, budget);
    EXPECT_EQ(facts.failed, std::nullopt);
    ASSERT_TRUE(facts.accepted());
    EXPECT_EQ(facts.keys, 2);
    EXPECT_EQ(facts.header_units, 4);
    EXPECT_EQ(facts.candidate, 72);
    EXPECT_EQ(facts.track, 72);
    EXPECT_EQ(facts.support, 4);
    EXPECT_EQ(facts.body_track, 108);
    std::vector<std::string> order;
    for (const auto& [name, value] : facts.tests) order.push_back(name);
    // The order is part of the contract: the tests below find purity at index 5.
    EXPECT_EQ(order, (std::vector<std::string>{"keys", "pages", "competing", "body", "separation", "purity",
                                               "conflict"}));
    // Body track less name track: 108 - 72 = 36.
    EXPECT_EQ(test_value(facts, "separation"), 36);
    // All four units that start at 72 are names, so the share is 4 / 4.
    EXPECT_EQ(std::get<double>(facts.tests[5].second), 1.0);
    EXPECT_EQ(facts.eligible, (std::set<std::int64_t>{0, 2, 4, 6}));
    EXPECT_EQ(facts.units, 8);
    // The page boundary between units 3 and 4 has nothing between: no cut.
    EXPECT_TRUE(facts.cuts.empty());
    // Without cuts, all eight units belong to the sequence that starts at unit 0.
    EXPECT_EQ(facts.sequences(), std::vector<std::int64_t>(8, 0));

    const auto report = facts.report();
    EXPECT_EQ(report["nameTrack"], 72);
    EXPECT_EQ(report["accepted"], true);
    EXPECT_EQ(report["eligibleUnits"], 4);
    EXPECT_EQ(report["sequences"], 1);
    EXPECT_EQ(report["sequenceCuts"], nlohmann::ordered_json::object());
    EXPECT_FALSE(report.contains("failed"));
}

TEST(GeometricSeparate, RefusedTracks) {
    {  // no header units at all
        Script s;
        s.add(0, 72, U"Only speech");
        s.finish();
        GeometryBudget budget{1000};
        const auto facts = separate_facts(s.rows, s.units(), s.units(), s.census(), budget);
        EXPECT_EQ(facts.failed, "keys");
        // The first failed test ends the list, so nothing after keys is evaluated, and the report
        // leaves out the facts that were not reached instead of giving them empty values.
        ASSERT_EQ(facts.tests.size(), 1u);
        EXPECT_EQ(test_value(facts, "keys"), 0);
        const auto report = facts.report();
        for (const char* absent : {"nameTrack", "support", "bodyTrack", "eligibleUnits", "offTrackNames", "sequences",
                                   "sequenceCuts"})
            EXPECT_FALSE(report.contains(absent)) << absent;
        EXPECT_EQ(report["failed"], "keys");
        EXPECT_EQ(report["accepted"], false);
    }
    {  // one page only
        Script s;
        for (int i = 0; i < 2; ++i) {
            s.add(0, 72, U"ROMEO");
            s.add(0, 108, U"Speech");
            s.add(0, 72, U"JULIET");
            s.add(0, 108, U"Speech");
        }
        s.finish();
        GeometryBudget budget{1'000'000};
        const auto facts = separate_facts(s.rows, s.units(), s.units(), s.census(), budget);
        EXPECT_EQ(facts.failed, "pages");
        // The candidate column is chosen before the page test and survives the refusal, while the
        // track stays empty and no unit becomes eligible.
        EXPECT_EQ(facts.candidate, 72);
        EXPECT_FALSE(facts.track.has_value());
        EXPECT_TRUE(facts.eligible.empty());
    }
    {  // a separation of exactly ten fails, eleven passes
        for (const auto& [body, failed] : {std::pair{82.0, std::optional<std::string>("separation")},
                                           std::pair{83.0, std::optional<std::string>()}}) {
            // With names at 72, a body at 82 is 10 away and one at 83 is 11 away, so the
            // separation has to be greater than ten.
            auto s = two_page_script(body);
            GeometryBudget budget{1'000'000};
            const auto facts = separate_facts(s.rows, s.units(), s.units(), s.census(), budget);
            EXPECT_EQ(facts.failed, failed) << body;
        }
    }
    {  // two name columns of equal support: the left one competes with the right
        Script s;
        for (std::size_t p = 0; p < 2; ++p)
            for (double x : {72.0, 200.0}) {
                // Two names on each of two pages give each column a support of 4. The tie makes
                // the smaller position the candidate, and the other column's 4 is the value
                // reported for the competing test.
                s.add(p, x, U"ROMEO");
                s.add(p, 108, U"Speech");
                s.add(p, x, U"JULIET");
                s.add(p, 108, U"Speech");
            }
        s.finish();
        GeometryBudget budget{1'000'000};
        const auto facts = separate_facts(s.rows, s.units(), s.units(), s.census(), budget);
        EXPECT_EQ(facts.candidate, 72);
        EXPECT_EQ(facts.failed, "competing");
        EXPECT_EQ(test_value(facts, "competing"), 4);
    }
}

// Plain starts on the name track lower the purity; exactly two thirds passes.
TEST(GeometricSeparate, PurityAtTwoThirds) {
    for (const auto& [extra, failed] : {std::pair{2, std::optional<std::string>()},
                                        std::pair{3, std::optional<std::string>("purity")}}) {
        auto s = two_page_script();
        // These starts share the name track without being names: two of them give 4 / 6, reported
        // as 0.6667, and three give 4 / 7, reported as 0.5714.
        for (int i = 0; i < extra; ++i) s.add(1, 72, U"Speech");
        // Brings the speeches at 108 to six, against at most three at 72, so the body track stays
        // at 108.
        for (int i = 0; i < 2; ++i) s.add(1, 108, U"Speech");
        // The pages from the first finish do not contain the added rows, so they have to be built
        // again.
        s.finish();
        GeometryBudget budget{1'000'000};
        const auto facts = separate_facts(s.rows, s.units(), s.units(), s.census(), budget);
        EXPECT_EQ(facts.failed, failed) << extra;
        EXPECT_EQ(facts.body_track, 108);
        // Stops the test before index 5 is read from a list that ended early.
        ASSERT_GE(facts.tests.size(), 6u);
        EXPECT_EQ(facts.tests[5].first, "purity");
        EXPECT_EQ(std::get<double>(facts.tests[5].second), extra == 2 ? 0.6667 : 0.5714);
    }
}

TEST(GeometricSeparate, BodyTrackTiesGoToTheSmaller) {
    Script s;
    for (std::size_t p = 0; p < 2; ++p) {
        s.add(p, 72, U"ROMEO");
        // 90.5 has to count together with 90.0, giving 90 two starts against two for 108. If it
        // were rounded up to 91, 90 would keep a single start and 108 would win without a tie.
        s.add(p, p == 0 ? 90.5 : 90.0, U"Speech");
        s.add(p, 72, U"JULIET");
        s.add(p, 108, U"Speech");
    }
    s.finish();
    GeometryBudget budget{1'000'000};
    const auto facts = separate_facts(s.rows, s.units(), s.units(), s.census(), budget);
    EXPECT_EQ(facts.body_track, 90);
}

TEST(GeometricSeparate, BudgetIsChargedAndCanRunOut) {
    auto s = two_page_script();
    GeometryBudget tight{5};  // fewer steps than the evidence has units
    EXPECT_THROW(separate_facts(s.rows, s.units(), s.units(), s.census(), tight),
                 geometric_rows::GeometryBudgetExceeded);
    // The eight units are charged in one step before the work on them, and the count keeps the
    // full charge that went over the limit of 5.
    EXPECT_EQ(tight.steps, 8);
}

TEST(GeometricSeparate, SequencesFollowTheCuts) {
    SeparateFacts facts{2};
    facts.units = 7;
    facts.track = 72;
    facts.cuts = {{3, "page_gap"}, {5, "image"}};
    // Each unit takes the index of the latest cut at or before it, or 0 when there is none. Cuts
    // at 3 and 5 therefore split seven units into runs of three, two and two.
    EXPECT_EQ(facts.sequences(), (std::vector<std::int64_t>{0, 0, 0, 3, 3, 5, 5}));
    const auto report = facts.report();
    EXPECT_EQ(report["sequences"], 3);
    // Cuts are counted by cause and listed in alphabetical order, so image comes first although
    // its cut is the later one.
    EXPECT_EQ(report["sequenceCuts"].dump(), R"({"image":1,"page_gap":1})");
    facts.track.reset();
    facts.cuts.clear();
    EXPECT_EQ(facts.sequences(), std::vector<std::int64_t>(7, 0));
    // With no units the result is empty, not a single sequence 0.
    EXPECT_TRUE(SeparateFacts{0}.sequences().empty());
}

// --- cuts -----------------------------------------------------------------------

struct CutScript : Script {
    // Takes the units as given instead of deriving them from the body, so a test can choose which
    // rows meet at a boundary, leave out those between them, or reverse their order.
    GeometricUnits units_of(std::vector<std::vector<RowPtr>> units) const {
        GeometricUnits u{};
        u.condition = "in-page";
        u.units = std::move(units);
        return u;
    }
};

TEST(GeometricSeparateCuts, SamePageBoundaries) {
    CutScript s;
    auto a = s.add(0, 72, U"ROMEO");
    auto kept = s.add(0, 400, U"Overprint", 500);  // another column, same band
    auto b = s.add(0, 72, U"JULIET");
    kept->kept = {"overprint"};
    s.finish();
    const auto census = s.census();
    GeometryBudget budget{1000};
    // A cut is keyed by the index of the unit after the boundary, so 1 stands for the boundary
    // between units 0 and 1.
    EXPECT_EQ(_cuts(s.rows, s.units_of({{a}, {b}}), {}, census, budget), (std::map<std::int64_t, Cut>{{1, "kept_row"}}));
    EXPECT_EQ(budget.steps, 3 + 0 + 0 + 1 + 9 * 3 + 1);

    // The same boundary, listed off track, costs nothing.
    GeometryBudget free{0};
    // The set lists unit indexes. A listed unit is cut off before the page is scanned, which a
    // budget of zero proves, since the first positive charge would raise.
    EXPECT_EQ(_cuts(s.rows, s.units_of({{a}, {b}}), {1}, census, free),
              (std::map<std::int64_t, Cut>{{1, "off_track_name"}}));
    EXPECT_EQ(free.steps, 0);

    // A marginal kept row reads as grammar only through a cause.
    kept->marginal = "running_row";
    GeometryBudget plain{1000};
    EXPECT_TRUE(_cuts(s.rows, s.units_of({{a}, {b}}), {}, census, plain).empty());
    // The row is shared with the page, so the new text is seen without another finish. Parentheses
    // are the delimiter in the script's profile, which gives this marginal row a cause that the
    // plain text lacked.
    kept->text = U"(exit)";
    EXPECT_EQ(_cuts(s.rows, s.units_of({{a}, {b}}), {}, census, plain),
              (std::map<std::int64_t, Cut>{{1, "grammar_marginal"}}));

    // Fewer than two units: nothing charged.
    GeometryBudget none{0};
    // One unit has no boundary, so the zero budget is not touched.
    EXPECT_TRUE(_cuts(s.rows, s.units_of({{a}}), {}, census, none).empty());
}

TEST(GeometricSeparateCuts, ImagesAndLineFeeds) {
    CutScript s;
    auto a = s.add(0, 72, U"ROMEO");
    auto b = s.add(0, 72, U"JULIET");
    // The image lies inside the upper row's own box, 690 to 700, and only touches the gap of 680
    // to 690 below it. The band searched for images therefore reaches up into the upper row.
    s.finish({{BBox(0, 690, 600, 692)}});
    const auto census = s.census();
    GeometryBudget budget{1000};
    EXPECT_EQ(_cuts(s.rows, s.units_of({{a}, {b}}), {}, census, budget), (std::map<std::int64_t, Cut>{{1, "image"}}));
    // Touching the band only: no cut.
    s.rows.pages[0]->images = {BBox(0, 705, 600, 720)};
    EXPECT_TRUE(_cuts(s.rows, s.units_of({{a}, {b}}), {}, census, budget).empty());
}

TEST(GeometricSeparateCuts, AcrossPages) {
    CutScript s;
    auto a = s.add(0, 72, U"ROMEO");
    auto b = s.add(1, 72, U"JULIET");
    auto c = s.add(3, 72, U"ROMEO");
    // Added last, yet it lands on page 2, between the pages of the two units compared further
    // down.
    auto back = s.add(2, 72, U"JULIET");
    s.finish();
    const auto census = s.census();
    GeometryBudget budget{1000};
    // Moving on to the very next page is no cut by itself when the sizes agree and no line feed
    // intervenes.
    EXPECT_TRUE(_cuts(s.rows, s.units_of({{a}, {b}}), {}, census, budget).empty());

    s.rows.pages[1]->size = {600, 900};
    // Both causes now apply at once; the size is reported, so it takes precedence over the line
    // feed. Restoring the size below brings the line feed out.
    s.rows.pages[1]->lf_ordinals = {1};
    EXPECT_EQ(_cuts(s.rows, s.units_of({{a}, {b}}), {}, census, budget),
              (std::map<std::int64_t, Cut>{{1, "page_size"}}));
    s.rows.pages[1]->size = {600, 800};
    // b has no glyph ordinals: any line feed of its page cuts.
    EXPECT_EQ(_cuts(s.rows, s.units_of({{a}, {b}}), {}, census, budget),
              (std::map<std::int64_t, Cut>{{1, "native_lf"}}));

    // Pages between: a gap, or a kept page.
    GeometryBudget gap{1000};
    // The units are on pages 1 and 3. The row on page 2 is an ordinary body row that neither unit
    // contains, and the skipped page reads as a gap.
    EXPECT_EQ(_cuts(s.rows, s.units_of({{b}, {c}}), {}, census, gap), (std::map<std::int64_t, Cut>{{1, "page_gap"}}));
    EXPECT_EQ(gap.steps, 1 + 1);
    // Once the row on the page between is marked as kept, the cause changes from the plain gap to
    // the more specific one.
    back->kept = {"kept_page"};
    EXPECT_EQ(_cuts(s.rows, s.units_of({{b}, {c}}), {}, census, gap), (std::map<std::int64_t, Cut>{{1, "kept_page"}}));
    GeometryBudget earlier{1000};
    // Going from page 3 back to page 1 is also a gap. It costs one step, where the forward case
    // cost two, although page 2 lies between them here as well.
    EXPECT_EQ(_cuts(s.rows, s.units_of({{c}, {b}}), {}, census, earlier),
              (std::map<std::int64_t, Cut>{{1, "page_gap"}}));
    EXPECT_EQ(earlier.steps, 1);
}

}  // namespace
}  // namespace leafmill::pdf::geometric_separate
