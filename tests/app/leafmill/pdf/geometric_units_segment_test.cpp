// Unit segmentation: unit starts and join conditions, withdrawal of joins,
// the exception withdrawal, cross-page continuation, the driver and the
// header lines of unresolved headers.
#include "app/leafmill/pdf/geometric_units.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_units {
namespace {

using geometric_rows::GeometryBudgetExceeded;

// A row of one line "p<page>l<ordinal>" (line address (page, 0, ordinal)),
// 10 high with its top at `top`.
struct RowSpec {
    std::u32string text;
    double x0 = 0, x1 = 100, top = 700;
};

// Pages of rows; every page 600 × 800, every row's line on its page's map.
struct Doc {
    // Holds the pages that the code under test walks. Copying a Doc copies pointers, so the copy
    // shares its pages and rows with the source, and facts keyed by a row's address stay valid for
    // both.
    GeometricRows rows;
    // The same row objects as on the pages, in a list of their own. A test may erase an entry here
    // to change which row it picks, while the page goes on holding that row.
    std::vector<std::vector<RowPtr>> by_page;
    const RowPtr& at(std::size_t p, std::size_t i) const { return by_page.at(p).at(i); }
};

// Builds new pages and rows on each call. Tests that alter a page therefore call it once for each
// variant, or one variant's change would show in the next.
Doc make_doc(const std::vector<std::vector<RowSpec>>& pages) {
    Doc doc{GeometricRows{{}, 0, {0, 0, 0}, {}, {}}, {}};
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::vector<RowPtr> rows;
        std::map<std::string, std::array<std::int64_t, 3>> address;
        std::map<std::string, std::shared_ptr<const PdfLine>> lines;
        for (std::size_t i = 0; i < pages[p].size(); ++i) {
            const auto& spec = pages[p][i];
            // One id ties three things together: the row's line list, the address map and the
            // page's line map. Row 1 on page 0 gets "p0l1" with the address {0, 0, 1}.
            const std::string id = "p" + std::to_string(p) + "l" + std::to_string(i);
            // The y axis points up, so a larger top is higher on the page. Tops of 700 and 690
            // give boxes 690 to 700 and 680 to 690, two rows that touch without a gap.
            const BBox box(spec.x0, spec.top - 10, spec.x1, spec.top);
            auto row = testing::make_row(static_cast<std::int64_t>(p), static_cast<std::int64_t>(i), box, spec.text,
                                         {}, {id});
            address[id] = {static_cast<std::int64_t>(p), 0, static_cast<std::int64_t>(i)};
            lines[id] = testing::make_line(id, {}, "horizontal", box);
            rows.push_back(row);
        }
        auto page = testing::make_page(static_cast<std::int64_t>(p), rows, {}, {600.0, 800.0}, lines);
        // Records name a line by this address and not by its id, so the map has to cover each line
        // that a row on the page lists.
        page->line_address = address;
        doc.rows.pages.push_back(page);
        doc.by_page.push_back(rows);
    }
    return doc;
}

v11::ImportProfile inline_profile(std::vector<v11::Rule> stage = {}) {
    v11::ImportProfile p{"pdf", v11::Inline{"none"}};
    p.stage_direction = std::move(stage);
    return p;
}

v11::ImportProfile separate_profile(std::vector<v11::Rule> stage = {}) {
    v11::ImportProfile p{"pdf", v11::Separate{}};
    p.stage_direction = std::move(stage);
    return p;
}

// Full rows (right edge 100 = the document margin) wrap softly into the row
// below; a short row ends its paragraph.
const RowSpec full(std::u32string text, double top) { return {std::move(text), 0, 100, top}; }
// Ends at 40, which leaves 60 points free before the margin at 100. That is room for the next
// row's first word, so the line end reads as intended and not as a wrap.
const RowSpec short_row(std::u32string text, double top) { return {std::move(text), 0, 40, top}; }

// --- records and addresses -------------------------------------------------

TEST(GeometricUnitsRecords, DefaultsOfTheResultAndValueEquality) {
    // Ten values are given; the expectations on the fields after them check the default member
    // values, which a caller that builds a result by hand relies on.
    const GeometricUnits a{"in-page", {}, {}, {}, 0, std::nullopt, {}, {}, {}, {}};
    EXPECT_EQ(a.steps, 0);
    EXPECT_TRUE(a.unanchored_headers.empty());
    EXPECT_EQ(a.anchored_bases, 0);
    EXPECT_TRUE(a.anchored.empty() && a.wrapped_into.empty() && a.style_ambiguous.empty());
    EXPECT_FALSE(a.separate.has_value());
    EXPECT_TRUE(a.styles.empty() && a.marks.empty());
    EXPECT_FALSE(a.style_rows.has_value());
    GeometricUnits b = a;
    EXPECT_EQ(a, b);
    // One changed count must make the results unequal, so comparing two results also compares
    // their break tallies.
    b.breaks["pitch"] = 1;
    EXPECT_NE(a, b);
}

TEST(GeometricUnitsRecords, AddressListsEachLineOnceInAddressOrder) {
    auto doc = make_doc({{full(U"x", 700)}});
    auto& page = *doc.rows.pages[0];
    page.line_address["z"] = {0, 2, 1};
    page.line_address["y"] = {0, 1, 5};
    // The row lists "z" twice and before "y". The record has z's address once, and after y's,
    // because (0, 1, 5) sorts before (0, 2, 1).
    const auto row = testing::make_row(0, 3, BBox(0, 0, 1, 1), U"", {}, {"z", "y", "z"});
    EXPECT_EQ(address(doc.rows.pages, *row).dump(), R"({"page":0,"row":3,"lines":[[0,1,5],[0,2,1]]})");
}

TEST(GeometricUnitsRecords, EndKeysNeedBothAddresses) {
    // The key is page and row of "a" followed by page and row of "b". The withdrawal test below
    // shows why the direction counts: a pair with its ends swapped is a different pair.
    EXPECT_EQ(ends(Json::parse(R"({"a":{"page":1,"row":2},"b":{"page":3,"row":4}})")),
              (std::array<std::int64_t, 4>{1, 2, 3, 4}));
    // A record without "b", or with a number where an address belongs, is a programming error and
    // must throw rather than yield a partial key.
    EXPECT_THROW(ends(Json::parse(R"({"a":{"page":1,"row":2}})")), std::logic_error);
    EXPECT_THROW(ends(Json::parse(R"({"a":1,"b":{"page":3,"row":4}})")), std::logic_error);
}

TEST(GeometricUnitsRecords, ReportRealsRoundHalfToEvenAtThreePlaces) {
    // 0.0625 is exact in binary and lies halfway between 0.062 and 0.063, so it shows the tie
    // rule: the even last digit wins, where rounding half up would give 0.063.
    EXPECT_EQ(report_real(0.0625).get<double>(), 0.062);
    EXPECT_EQ(report_real(0.0635).get<double>(), 0.064);
    EXPECT_EQ(report_real(-1.23456).get<double>(), -1.235);
    // A missing value becomes JSON null, which keeps it distinct from a measured zero.
    EXPECT_TRUE(report_real(std::nullopt).is_null());
}

// --- unit starts and join conditions --------------------------------------

struct Run {
    // Keeps everything a Segmenter works on alive beside it. It lives on the heap because the
    // rules refer to the profile and the segmenter charges this budget: returning the pointer
    // moves neither. The segmenter is declared last, so it is destroyed first.
    Doc doc;
    v11::ImportProfile profile;  // the rules point into it
    // Far more than the small documents here use, so a test can read the exact charge from `steps`
    // without running out.
    GeometryBudget budget{1'000'000};
    std::shared_ptr<const Rules> rules;
    std::unique_ptr<Segmenter> s;
};

// Sets up a Segmenter without the driver, so a test can call single steps and read the counters in
// between. The pair facts can be handed in ready-made, which makes a condition testable without
// geometry that would produce it.
std::unique_ptr<Run> run_over(Doc doc, const v11::ImportProfile& profile, std::map<RowPair, PairFacts> facts = {},
                              std::set<std::u32string> anchored = {},
                              std::optional<SeparateHeaders> separate = std::nullopt) {
    auto run = std::make_unique<Run>();
    run->doc = std::move(doc);
    run->profile = profile;
    // Must be built from the copy in the run, not from the parameter: the rules point into their
    // profile, and the caller's may be a temporary that is gone after this call.
    run->rules = std::make_shared<const Rules>(run->profile);
    std::vector<const Row*> body;
    // The margins come from the body rows of all pages together, so kept rows such as page numbers
    // do not influence them.
    for (const auto& row : run->doc.rows.body()) body.push_back(row.get());
    run->s = std::make_unique<Segmenter>(run->doc.rows.pages, run->rules, track_margins(body).first, std::move(facts),
                                         run->budget,
                                         std::move(anchored), std::move(separate));
    return run;
}

// A soft wrap with a slack of 1.5 and no cause in either of the last two fields: nothing in the
// facts themselves stands against a join, so a refusal must come from the unit or the header sets.
const PairFacts SOFT{true, 1.5, std::nullopt, std::nullopt};

TEST(GeometricUnitsJoins, StartChargesAndFillsTheUnitFromItsFirstRow) {
    auto doc = make_doc({{full(U"  (He goes", 700)}});
    auto run = run_over(doc, inline_profile({v11::Delimiter{{"PAREN"}, {}}}));
    const auto unit = run->s->start(doc.at(0, 0), "page_start");
    // 10 characters × (0 prefix rules + 2) + 1.
    EXPECT_EQ(run->budget.steps, 21);
    // The profile's PAREN delimiter makes the unit track brackets. The "(" leaves it open until a
    // later row brings the ")", which is what lets other tests suppress header breaks inside a
    // bracket.
    ASSERT_TRUE(unit->brackets.has_value());
    EXPECT_FALSE(unit->closed());
    EXPECT_EQ(unit->start_cause, "page_start");
    EXPECT_FALSE(unit->prefix);
    unit->extend(testing::make_row(0, 1, BBox(0, 0, 1, 1), U"and comes back)"));
    EXPECT_TRUE(unit->closed());
    EXPECT_EQ(unit->rows.size(), 2u);
}

TEST(GeometricUnitsJoins, CommonConditionsInTheirOrder) {
    auto doc = make_doc({{full(U"one", 700), full(U"two", 690), full(U"three", 680)}});
    const Row &r0 = *doc.at(0, 0), &r1 = *doc.at(0, 1), &r2 = *doc.at(0, 2);
    // The first pair carries three grounds for a break at once: not soft, "header" and
    // "classification". The result therefore shows which one is tested first. The second pair is
    // soft and leaves "opener" as its sole cause.
    std::map<RowPair, PairFacts> facts{{{&r0, &r1}, {false, 0.25, "header", "classification"}},
                                       {{&r1, &r2}, {true, -2.0, std::nullopt, "opener"}}};
    auto run = run_over(doc, inline_profile(), facts);
    auto unit = run->s->start(doc.at(0, 0), "page_start");
    // Not soft: "wrap" before every other cause, with the stored slack.
    EXPECT_EQ(run->s->common_conditions(r0, r1, *unit), (std::pair{std::optional<Cause>("wrap"), std::optional(0.25)}));
    EXPECT_EQ(run->s->common_conditions(r1, r2, *unit).first, "opener");

    // Overwrites the stored facts of the pair, which the next call must pick up. From here on the
    // facts allow the join, so the causes that follow come from the flags set on the unit.
    run->s->pair_facts[{&r0, &r1}] = SOFT;
    unit->prefix = true;
    EXPECT_EQ(run->s->common_conditions(r0, r1, *unit).first, "prefix_row");
    // Cleared before the next flag is set, so that "style_row" is shown to come from the style
    // flag alone.
    unit->prefix = false;
    unit->style = true;
    EXPECT_EQ(run->s->common_conditions(r0, r1, *unit).first, "style_row");
    unit->style = false;
    // Read directly before the accepted join, so the difference leaves out the start and the
    // refused calls above.
    const auto before = run->budget.steps;
    EXPECT_EQ(run->s->common_conditions(r0, r1, *unit), (std::pair{std::optional<Cause>(), std::optional(1.5)}));
    // The head was fed "two": len + 1.
    EXPECT_EQ(run->budget.steps - before, 4);
}

TEST(GeometricUnitsJoins, UnanchoredHeadersRefuseOnceTheHeadCompletesThem) {
    auto doc = make_doc({{full(U"HAMLET", 700), full(U": To be", 690), full(U"or not", 680)}});
    const Row &r0 = *doc.at(0, 0), &r1 = *doc.at(0, 1), &r2 = *doc.at(0, 2);
    std::map<RowPair, PairFacts> facts{{{&r0, &r1}, SOFT}, {{&r1, &r2}, SOFT}};
    auto run = run_over(doc, inline_profile(), facts);
    auto unit = run->s->start(doc.at(0, 0), "page_start");
    // Neither row is a header alone. The head got "HAMLET" at the start, and the colon that opens
    // the next row completes the key, which is missing from the empty anchored set.
    EXPECT_EQ(run->s->common_conditions(r0, r1, *unit).first, "unanchored_header");
    // The head keeps the text it was fed; the next row is refused unfed.
    EXPECT_EQ(unit->head.header_key(), U"HAMLET");
    const auto before = run->budget.steps;
    // The completed header stays with the unit: a further row is refused although its own facts
    // are soft and its text holds no header. The unchanged step count proves the refusal comes
    // before any feeding.
    EXPECT_EQ(run->s->common_conditions(r1, r2, *unit).first, "unanchored_header");
    EXPECT_EQ(run->budget.steps, before);

    // The same rows and facts with the key in the anchored set. A new run and unit are needed
    // because the first unit's head has already completed its header.
    auto anchored = run_over(doc, inline_profile(), facts, {U"HAMLET"});
    auto unit2 = anchored->s->start(doc.at(0, 0), "page_start");
    EXPECT_EQ(anchored->s->common_conditions(r0, r1, *unit2).first, std::nullopt);
}

TEST(GeometricUnitsJoins, SeparateHeadersAndOpenBrackets) {
    auto doc = make_doc({{full(U"(He goes", 700), full(U"HAMLET", 690), full(U"on and on", 680)}});
    const Row &r0 = *doc.at(0, 0), &r1 = *doc.at(0, 1), &r2 = *doc.at(0, 2);
    const auto profile = separate_profile({v11::Delimiter{{"PAREN"}, {}}});
    auto rules = std::make_shared<const Rules>(profile);
    // Names "HAMLET" as a header and the middle row as a row that holds one. The rules point into
    // the local profile, which therefore has to outlive them.
    SeparateHeaders separate{rules, {U"HAMLET"}, {&r1}};
    std::map<RowPair, PairFacts> facts{{{&r0, &r1}, {true, 0.0, "header", std::nullopt}}, {{&r1, &r2}, SOFT}};
    auto run = run_over(doc, profile, facts, {}, separate);
    auto bracketed = run->s->start(doc.at(0, 0), "page_start");
    // Inside the open bracket neither the header row nor the row after it breaks.
    EXPECT_EQ(run->s->common_conditions(r0, r1, *bracketed).first, std::nullopt);
    EXPECT_EQ(run->s->common_conditions(r1, r2, *bracketed).first, std::nullopt);
    // Starts at a row without a bracket, so nothing is open. The two calls repeat the pairs from
    // above; with facts and rows unchanged, the open bracket alone explains the different results.
    auto plain = run->s->start(doc.at(0, 2), "wrap");
    EXPECT_EQ(run->s->common_conditions(r0, r1, *plain).first, "header");
    // The row after a separate-line header row is refused.
    EXPECT_EQ(run->s->common_conditions(r1, r2, *plain).first, "header");
}

TEST(GeometricUnitsJoins, FactsAcrossAPageBreakAreChargedEveryTime) {
    auto doc = make_doc({{full(U"abc", 700)}, {full(U"defg", 700)}});
    auto run = run_over(doc, inline_profile());
    const auto f1 = run->s->facts(*doc.at(0, 0), *doc.at(1, 0));
    // "defg" has four characters: 4 × 2 + 1 = 9 steps. The second call returns equal facts and
    // brings the total to 18, so a caller has to budget for each query of a cross-page pair.
    EXPECT_EQ(run->budget.steps, 4 * 2 + 1);
    EXPECT_EQ(run->s->facts(*doc.at(0, 0), *doc.at(1, 0)), f1);
    EXPECT_EQ(run->budget.steps, 2 * (4 * 2 + 1));
}

// --- withdrawal -------------------------------------------------------------

Json record(std::int64_t pa, std::int64_t ra, std::int64_t pb, std::int64_t rb, const char* tag) {
    // Withdrawal finds a record by page and row at both ends, so the line lists can stay empty.
    // The tag exists for the test alone, to recognise a record after removal and sorting.
    return {{"a", {{"page", pa}, {"row", ra}, {"lines", Json::array()}}},
            {"b", {{"page", pb}, {"row", rb}, {"lines", Json::array()}}},
            {"tag", tag}};
}

TEST(GeometricUnitsWithdraw, RecordsOfWithdrawnPairsGoAndHeaderBreaksAreSortedByTheirLaterRow) {
    auto doc = make_doc({{full(U"a", 700), full(U"b", 690), full(U"c", 680)}, {full(U"d", 700)}});
    auto run = run_over(doc, separate_profile());
    auto& s = *run->s;
    // Hands back the cause it counts, so a refusing method can count and return in one expression.
    EXPECT_EQ(s.fail("page_size"), "page_size");
    EXPECT_EQ(s.fail("page_size"), "page_size");
    EXPECT_EQ(s.breaks.at("page_size"), 2);

    // Just the first record has the ends of a withdrawn pair. The second has them in reverse and
    // the third has the same row numbers on another page; both must survive.
    s.near = {record(0, 0, 0, 1, "n1"), record(0, 1, 0, 0, "reversed"), record(1, 0, 1, 1, "other page")};
    s.continuations = {record(0, 2, 1, 0, "c1")};
    s.header_breaks = {record(1, 0, 1, 5, "late"), record(0, 0, 0, 2, "early")};
    s.withdraw({});
    EXPECT_EQ(s.header_breaks[0]["tag"], "late");  // an empty withdrawal sorts nothing

    // The cross-page pair is put before the in-page one although its later row comes later, so the
    // expected order below cannot result from appending alone.
    s.withdraw({{doc.at(0, 0), doc.at(0, 1), "style"},
                {doc.at(0, 2), doc.at(1, 0), "header"},
                {doc.at(0, 1), doc.at(0, 2), "header"}});
    ASSERT_EQ(s.near.size(), 2u);
    EXPECT_EQ(s.near[0]["tag"], "reversed");
    EXPECT_EQ(s.near[1]["tag"], "other page");
    EXPECT_TRUE(s.continuations.empty());
    // The kind is counted as it stands for a pair on one page and with "page_" in front for a pair
    // across pages: the two "header" withdrawals land in two different counters.
    EXPECT_EQ(s.breaks.at("style"), 1);
    EXPECT_EQ(s.breaks.at("page_header"), 1);
    EXPECT_EQ(s.breaks.at("header"), 1);
    // Two records were there and two "header" withdrawals join them. The "style" withdrawal is
    // counted but adds no record here.
    ASSERT_EQ(s.header_breaks.size(), 4u);
    // By (page, row) of "b", stably: (0,2) early, (0,2) withdrawn, (1,0), (1,5).
    EXPECT_EQ(s.header_breaks[0]["tag"], "early");
    EXPECT_EQ(s.header_breaks[1].dump(),
              R"({"a":{"page":0,"row":1,"lines":[[0,0,1]]},"b":{"page":0,"row":2,"lines":[[0,0,2]]},"cause":"header"})");
    // The flag marks the record whose rows lie on different pages; the full dump of the record
    // before it shows that an in-page break carries no such key.
    EXPECT_EQ(s.header_breaks[2]["crossPage"], true);
    EXPECT_EQ(s.header_breaks[3]["tag"], "late");
}

TEST(GeometricUnitsWithdraw, ExceptionWithdrawalSplitsAtHeaderAndStyledRows) {
    auto doc = make_doc({{full(U"ab", 700), full(U"HAM", 690), full(U"cd", 680)}, {full(U"ef", 700)}});
    const RowPtr &r0 = doc.at(0, 0), &h = doc.at(0, 1), &r2 = doc.at(0, 2), &next = doc.at(1, 0);
    const auto profile = separate_profile({v11::Delimiter{{"PAREN"}, {}}});
    // Styled rows are looked up by row address, so the map must hold the very object that the unit
    // contains.
    auto styled = std::make_shared<StyledRows>(StyledRows{{next.get(), "stage"}});
    auto rules = std::make_shared<const Rules>(profile, styled);
    const SeparateHeaders separate{rules, {U"HAM"}, {h.get()}};
    // Builds units by hand, without bracket state and with an empty head. The withdrawal has to
    // judge by the rows, not by what a segmentation left in the unit.
    const auto unit = [](std::vector<RowPtr> rows) {
        return std::make_shared<UnitState>(std::move(rows), "page_start", false, std::nullopt, Head{});
    };

    GeometryBudget budget{1000};
    const auto single = unit({r0});
    auto [out, withdrawn] = withdraw_exception({single, unit({r0, h, r2})}, separate, budget);
    EXPECT_EQ(budget.steps, 3 + 4 + 3);  // one-row units cost nothing
    // The single unit passes through as the same object, and "ab", "HAM", "cd" falls into three
    // pieces. The first piece inherits the unit's start cause; the later ones get the cause of the
    // join withdrawn before them.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], single);
    EXPECT_EQ(out[1]->rows, std::vector<RowPtr>{r0});
    EXPECT_EQ(out[1]->start_cause, "page_start");
    EXPECT_EQ(out[2]->rows, std::vector<RowPtr>{h});
    EXPECT_EQ(out[2]->start_cause, "header");
    EXPECT_EQ(out[3]->start_cause, "header");
    // One entry for each lost join, upper row in `a` and lower row in `b`: "ab" to "HAM", then
    // "HAM" to "cd". `withdraw` takes such entries to correct records and counts.
    ASSERT_EQ(withdrawn.size(), 2u);
    EXPECT_EQ(withdrawn[0].b, h);
    EXPECT_EQ(withdrawn[1].a, h);

    // The exempt join stays; an equal-looking pair of other rows exempts nothing.
    auto [kept, w2] = withdraw_exception({unit({r0, h, r2})}, separate, budget, std::pair{r0.get(), h.get()});
    // The exempt join keeps "ab" and "HAM" together, while the join from "HAM" to "cd" is still
    // withdrawn: the exemption covers one pair, not the header row as such.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->rows, (std::vector<RowPtr>{r0, h}));
    EXPECT_EQ(w2.size(), 1u);

    // A styled row on the next page: "style" joins begin "page_style" pieces.
    auto [cross, w3] = withdraw_exception({unit({r2, next})}, separate, budget);
    ASSERT_EQ(cross.size(), 2u);
    EXPECT_EQ(cross[1]->start_cause, "page_style");
    // The kind stays bare while the piece's start cause has the "page_" prefix. `withdraw` adds
    // the prefix itself when it counts, so a prefixed kind here would be prefixed twice.
    EXPECT_EQ(w3[0].kind, "style");

    // A header row next to a styled row: the join is a header join.
    auto [mixed, w4] = withdraw_exception({unit({h, next})}, separate, budget);
    EXPECT_EQ(w4.at(0).kind, "header");

    // A unit the profile classifies as a whole keeps its joins, still charged.
    auto doc2 = make_doc({{full(U"(HAM", 700), full(U"x)", 690)}});
    const SeparateHeaders whole{rules, {U"HAM"}, {doc2.at(0, 0).get()}};
    const auto classified = unit({doc2.at(0, 0), doc2.at(0, 1)});
    const auto spent = budget.steps;
    auto [same, none] = withdraw_exception({classified}, whole, budget);
    // The same object comes back, not an equal copy. The charge is 4 + 1 for "(HAM" and 2 + 1 for
    // "x)", so the rows are paid for even when nothing is split.
    EXPECT_EQ(same.at(0), classified);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(budget.steps - spent, 5 + 3);
}

// --- the driver -------------------------------------------------------------

TEST(GeometricUnitsSegment, SoftWrapsJoinAndParagraphEndsBreak) {
    // 20 characters over 100 points: 5 a character.
    // Rows end in a space: the seam is the source's white space.
    auto doc = make_doc({{full(U"The rest is silence. ", 700), short_row(U"My lord. ", 688),
                          full(U"Now cracks a noble ", 676), full(U"heart and more of it ", 664)}});
    // The second row ends 60 points before the margin, so the third starts a new unit with "wrap";
    // the other two pairs join. That gives two joins, one counted break and two start causes,
    // because the first unit's "page_start" is no break.
    const auto units = segment(doc.rows, inline_profile(), "in-page");
    ASSERT_EQ(units.units.size(), 2u);
    EXPECT_EQ(units.units[0], (std::vector<RowPtr>{doc.at(0, 0), doc.at(0, 1)}));
    EXPECT_EQ(units.start_causes, (std::vector<Cause>{"page_start", "wrap"}));
    EXPECT_EQ(units.joins, 2);
    EXPECT_EQ(units.breaks, (std::map<Cause, std::int64_t>{{"wrap", 1}}));
    EXPECT_FALSE(units.reference_pitch.has_value());
    // Counts rows by where their margin came from: the four rows add up to the four here.
    EXPECT_EQ(units.margin_sources, (std::map<std::string, std::int64_t>{{"file_sparse_track", 4}}));
    // The first join ends a sentence: a near join with its slack in characters.
    ASSERT_EQ(units.near_joins.size(), 1u);
    // The upper row ends in a full stop, so the join might hide a paragraph end and is recorded.
    // The second join follows "noble " and leaves no record.
    EXPECT_EQ(units.near_joins[0]["reasons"], Json::array({"sentence_end"}));
    EXPECT_FALSE(units.near_joins[0].contains("crossPage"));
    EXPECT_GT(units.steps, 0);
    EXPECT_FALSE(units.style_rows.has_value());
    EXPECT_TRUE(units.wrapped_into.empty());
}

TEST(GeometricUnitsSegment, GeometricTestsBreakProvenTextualJoins) {
    struct Case {
        const char* name;
        RowSpec lower;
        const char* cause;
    };
    // Each lower row fails one test. Pitch: the tops are 40 apart, more than 2 × 10. Indent: 8
    // points, where a character is about 6 wide (100 / 17 above, 92 / 15 below). Column: -200 to
    // -100 shares no x with 0 to 100.
    const std::vector<Case> cases = {
        {"pitch: more than twice the taller row below", {U"lower part here", 0, 100, 660}, "pitch"},
        {"indent of more than one character", {U"lower part here", 8, 100, 688}, "indent"},
        {"no horizontal overlap", {U"lower part here", -200, -100, 688}, "column"},
        {"no seam between two letters", {U"lower part here", 0, 100, 688}, "seam"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The upper row ends in a space except in the seam case, where "text" would run into
        // "lower" without a separator. The space keeps the seam from being the reason in the other
        // cases.
        auto doc = make_doc({{full(std::u32string(U"upper row of tex") + (std::string(c.cause) == "seam" ? U"t" : U" "),
                                   700),
                              c.lower}});
        const auto units = segment(doc.rows, inline_profile(), "in-page");
        ASSERT_EQ(units.start_causes.size(), 2u);
        EXPECT_EQ(units.start_causes[1], c.cause);
        EXPECT_EQ(units.breaks.at(c.cause), 1);
    }
}

TEST(GeometricUnitsSegment, EmptyDocumentsAndBudgets) {
    const auto doc = make_doc({{}, {}});
    // Pages without rows yield no unit, no break and no error, in cross-page mode too.
    const auto none = segment(doc.rows, inline_profile(), "cross-page");
    EXPECT_TRUE(none.units.empty());
    EXPECT_TRUE(none.breaks.empty());
    EXPECT_EQ(none.joins, 0);
    EXPECT_EQ(none.anchored_bases, 0);

    auto text = make_doc({{full(U"The rest is silence,", 700), full(U"my lord and all the", 688)}});
    EXPECT_THROW(segment(text.rows, inline_profile(), "in-page", 5), GeometryBudgetExceeded);
    // The steps of a free run serve as the limit of the next. Exactly that many must suffice and
    // one fewer must throw, so the limit is inclusive and the cost is the same from run to run.
    const auto spent = segment(text.rows, inline_profile(), "in-page").steps;
    EXPECT_NO_THROW(segment(text.rows, inline_profile(), "in-page", spent));
    EXPECT_THROW(segment(text.rows, inline_profile(), "in-page", spent - 1), GeometryBudgetExceeded);

    // Forces a break between the two rows. This run with the inline profile must reject it; the
    // test of forced decisions below passes one with separate headers.
    const Flip flip{text.at(0, 0).get(), text.at(0, 1).get(), false};
    EXPECT_THROW(segment(text.rows, inline_profile(), "in-page", std::nullopt, &flip), std::logic_error);
}

TEST(GeometricUnitsSegment, ConditionsAtThePageBreak) {
    auto doc = make_doc({{full(U"The rest is silence ", 700)}, {full(U"and my lord is here", 700)}});
    const auto in_page = segment(doc.rows, inline_profile(), "in-page");
    // In this mode each page begins a unit of its own, and the page change is not tallied as a
    // break.
    EXPECT_EQ(in_page.start_causes, (std::vector<Cause>{"page_start", "page_start"}));
    EXPECT_TRUE(in_page.breaks.empty());
    // The first row of the second page reads as the wrapped continuation.
    EXPECT_EQ(in_page.wrapped_into, std::set<std::int64_t>{1});

    const auto cross = segment(doc.rows, inline_profile(), "cross-page");
    ASSERT_EQ(cross.units.size(), 1u);
    EXPECT_EQ(cross.joins, 1);
    ASSERT_EQ(cross.page_continuations.size(), 1u);
    const Json& c = cross.page_continuations[0];
    EXPECT_EQ(c["crossed"], Json::array());
    // Continuations cross a page by definition and carry no flag, unlike near joins, where
    // `crossPage` tells the two kinds apart.
    EXPECT_FALSE(c.contains("crossPage"));
    EXPECT_TRUE(c["wrapSlackChars"].is_number());
}

TEST(GeometricUnitsSegment, ForcedDecisionsWithSeparateHeaders) {
    auto doc = make_doc({{full(U"The rest is silence ", 700), full(U"and my lord is here", 688)}});
    // `false` asks for a break where the text and geometry would allow a join. The new unit gets
    // "flip" as its start cause, which keeps it apart from breaks that the rules found.
    const Flip split{doc.at(0, 0).get(), doc.at(0, 1).get(), false};
    const auto profile = separate_profile();
    const auto units = segment(doc.rows, profile, "in-page", std::nullopt, &split);
    EXPECT_EQ(units.start_causes, (std::vector<Cause>{"page_start", "flip"}));
    EXPECT_TRUE(units.breaks.empty());  // a forced break is not counted
    EXPECT_TRUE(units.separate.has_value());
    EXPECT_EQ(units.anchored_bases, 0);
}

// --- cross-page continuation -------------------------------------------------

TEST(GeometricUnitsCrossPage, RefusalsInTheirOrder) {
    // Starts a unit at the first row of page 0 and tries to carry it over to the first listed row
    // of page p. A refusal must also have been counted once under the cause it returns.
    const auto refusal = [](Doc doc, std::size_t p = 1) {
        auto run = run_over(std::move(doc), inline_profile());
        auto unit = run->s->start(run->doc.at(0, 0), "page_start");
        auto cause = run->s->cross_page(p, *unit, run->doc.by_page.at(p).front());
        if (cause) EXPECT_EQ(run->s->breaks.at(*cause), 1);
        return cause;
    };
    const std::vector<std::vector<RowSpec>> base = {{full(U"The rest is silence ", 700)},
                                                    {full(U"and my lord is here", 700)}};
    // The plain pair crosses, so a refusal of one of the variants below is due to what that
    // variant changes.
    EXPECT_EQ(refusal(make_doc(base)), std::nullopt);
    // The empty page 1 lies between the two rows: a unit can continue on the following page but
    // cannot skip one.
    EXPECT_EQ(refusal(make_doc({{full(U"The rest is silence ", 700)}, {}, {full(U"and more", 700)}}), 2),
              "page_gap");

    auto sizes = make_doc(base);
    // Against the 600 × 800 of the first page. Positions on pages of different sizes cannot be
    // compared directly.
    sizes.rows.pages[1]->size = {612.0, 792.0};
    EXPECT_EQ(refusal(std::move(sizes)), "page_size");

    auto kept = make_doc(base);
    kept.rows.pages[1]->rows.push_back(testing::make_row(1, 1, BBox(0, 0, 10, 10)));
    // The mark sits on another row than the one being joined, so the whole page is ruled out by
    // it.
    kept.rows.pages[1]->rows.back()->kept.insert("kept_page");
    EXPECT_EQ(refusal(std::move(kept)), "page_kept");

    // Rows without glyph ordinals: any line feed of a's page lies after it.
    auto lf = make_doc(base);
    lf.rows.pages[0]->lf_ordinals = {3};
    EXPECT_EQ(refusal(std::move(lf)), "page_native_lf");

    // A row below a that is no page mark; a page number passes.
    auto column = make_doc({{full(U"The rest is silence ", 700), full(U"other column", 600)}, base[1]});
    EXPECT_EQ(refusal(std::move(column)), "page_not_marginal");
    auto marked = make_doc({{full(U"The rest is silence ", 700), full(U"12", 40)}, base[1]});
    // Both fields are set: `marginal` says what the row is, and `kept` takes it out of the body
    // rows. The rows lie in the same place as in the refused case otherwise, below the unit's last
    // row.
    marked.by_page[0][1]->marginal = "page_mark";
    marked.by_page[0][1]->kept.insert("page_mark");
    EXPECT_EQ(refusal(std::move(marked)), std::nullopt);

    // An image under a within the corridor; one beside it does not refuse.
    auto image = make_doc(base);
    // Covers x 10 to 50 and y 100 to 200, so it lies below the row, whose bottom is 690, and
    // within its width of 0 to 100.
    image.rows.pages[0]->images = {BBox(10, 100, 50, 200)};
    EXPECT_EQ(refusal(std::move(image)), "page_image");
    auto beside = make_doc(base);
    // Starts at x = 100, exactly where the row ends: a shared edge is not an overlap.
    beside.rows.pages[0]->images = {BBox(100, 100, 150, 200)};
    EXPECT_EQ(refusal(std::move(beside)), std::nullopt);

    // A running header that reads as a speaker header stops the crossing.
    auto stop = make_doc({base[0], {{U"HAMLET: act one", 0, 100, 780}, full(U"and my lord is here", 700)}});
    stop.by_page[1][0]->marginal = "running_row";
    stop.by_page[1][0]->kept.insert("running_row");
    // Removes the header row from the test's list alone, so `front()` is the body row. The page
    // still has the running row above it, and that is what the crossing must notice.
    stop.by_page[1].erase(stop.by_page[1].begin());
    EXPECT_EQ(refusal(std::move(stop)), "page_crossed_stop");

    // The lower row starts 8 points further right than the upper, more than one of its characters
    // (92 / 19, about 4.8).
    EXPECT_EQ(refusal(make_doc({base[0], {{U"and my lord is here", 8, 100, 700}}})), "page_indent");
    // The upper row ends in a comma without a space, so joining would give "silence,and".
    EXPECT_EQ(refusal(make_doc({{full(U"The rest is silence,", 700)}, base[1]})), "page_seam");
    // b's left edge on no body-row track of the previous page: the prefix doubles.
    EXPECT_EQ(refusal(make_doc({{{U"The rest is silence ", 5, 105, 700}}, {{U"and my lord is here", 0, 105, 700}}})),
              "page_page_track");
}

TEST(GeometricUnitsCrossPage, AProvenContinuationListsWhatItCrossed) {
    auto doc = make_doc({{full(U"The rest is silence. ", 700), full(U"12", 40)},
                         {{U"Act one", 0, 100, 780}, full(U"And my lord is here", 700)}});
    // These marks let the two rows be crossed; as body rows they would stand between the joined
    // rows and the crossing would be refused.
    doc.by_page[0][1]->marginal = "page_mark";
    doc.by_page[0][1]->kept.insert("page_mark");
    doc.by_page[1][0]->marginal = "running_row";
    doc.by_page[1][0]->kept.insert("running_row");
    auto& pa = *doc.rows.pages[0];
    // The unit's row spans y 690 to 700. "above" at 750 to 760 precedes it and must not be listed;
    // "below" at 100 to 110 lies between the joined rows.
    pa.whitespace_lines = {"above", "below"};
    pa.line_address["above"] = {0, 3, 0};
    pa.line_address["below"] = {0, 4, 0};
    pa.lines["above"] = testing::make_line("above", {}, "horizontal", BBox(0, 750, 10, 760));
    pa.lines["below"] = testing::make_line("below", {}, "horizontal", BBox(0, 100, 10, 110));
    auto run = run_over(doc, inline_profile());
    auto unit = run->s->start(doc.at(0, 0), "page_start");
    EXPECT_EQ(run->s->cross_page(1, *unit, doc.at(1, 1)), std::nullopt);
    ASSERT_EQ(run->s->near.size(), 1u);
    // The upper row ends in a full stop, so even a proven continuation is noted as a near join,
    // here with the flag for the page change.
    EXPECT_EQ(run->s->near[0]["crossPage"], true);
    ASSERT_EQ(run->s->continuations.size(), 1u);
    // Crossed rows come first, from the earlier page and then the later one, and white-space lines
    // after them. So the line at [0,4,0] follows the row at [1,0,0] despite its smaller address.
    EXPECT_EQ(run->s->continuations[0]["crossed"].dump(),
              R"([{"lines":[[0,0,1]],"class":"page_mark"},{"lines":[[1,0,0]],"class":"running_row"},)"
              R"({"lines":[[0,4,0]],"class":"whitespace_only"}])");
}

// --- header lines and unresolved headers ----------------------------------

TEST(GeometricUnitsHeaders, HeaderLinesCoverTheHeaderFromItsFirstVisibleCharacterToTheColon) {
    const auto span = [](std::u32string text) { return testing::v4span({"s", std::move(text)}); };
    const auto split = testing::make_row(0, 0, BBox(0, 0, 1, 1), U"  HAMA: reply", {span(U"  HA"), span(U"MA: reply")},
                                         {"L1", "L2"});
    // The first visible character is at offset 2 and the colon at 6. The spans cover 0 to 4 and 4
    // to 13, so both overlap the header and both lines are returned.
    EXPECT_EQ(header_lines(*split), (std::vector<std::string>{"L1", "L2"}));
    const auto after = testing::make_row(0, 0, BBox(0, 0, 1, 1), U"  HAMA: reply", {span(U"  HAMA:"), span(U" reply")},
                                         {"L1", "L2"});
    // The second span starts at offset 7, directly after the colon, and so contributes no line.
    EXPECT_EQ(header_lines(*after), std::vector<std::string>{"L1"});
    // Only blanks before the first visible character lie outside the range.
    const auto blanks = testing::make_row(0, 0, BBox(0, 0, 1, 1), U"  HAMA: reply",
                                          {span(U"  "), span(U"HAMA"), span(U": reply")}, {"L0", "L1", "L1"});
    // "HAMA" and ": reply" both belong to L1, which is still returned once.
    EXPECT_EQ(header_lines(*blanks), std::vector<std::string>{"L1"});
    const auto plain = testing::make_row(0, 0, BBox(0, 0, 1, 1), U"no header", {span(U"no header")}, {"L1"});
    EXPECT_TRUE(header_lines(*plain).empty());
}

TEST(GeometricUnitsHeaders, UnresolvedHeadersNeedAnUnanchoredKey) {
    const auto span = [](std::u32string text) { return testing::v4span({"s", std::move(text)}); };
    const auto row = [&](std::u32string text, std::string line) {
        return testing::make_row(0, 0, BBox(0, 0, 1, 1), text, {span(text)}, {std::move(line)});
    };
    // Four units for four cases: an unanchored header, one that is anchored below, one behind an
    // open bracket, and text without a header.
    GeometricUnits units{"in-page",
                         {{row(U"HAMLET: words", "L1")}, {row(U"HORATIO: more", "L2")}, {row(U"(OPEN: aside", "L3")},
                          {row(U"plain", "L4")}},
                         {"page_start", "wrap", "wrap", "wrap"}, {}, 0, std::nullopt, {}, {}, {}, {}};
    units.anchored = {U"HORATIO"};
    // An unanchored key is not enough: no line is passed and no unit is marked as wrapped into, so
    // nothing is reported.
    EXPECT_TRUE(unresolved_headers(units, {}).empty());
    // With all lines passed, the anchored header, the bracketed one and the plain row still drop
    // out, which leaves unit 0.
    EXPECT_EQ(unresolved_headers(units, {"L1", "L2", "L3", "L4"}), std::set<std::int64_t>{0});
    units.wrapped_into = {0, 1, 2};
    // The second way to qualify: no lines, but units marked as wrapped continuations. The key test
    // is the same, so again unit 0 alone remains.
    EXPECT_EQ(unresolved_headers(units, {}), std::set<std::int64_t>{0});
}

}  // namespace
}  // namespace leafmill::pdf::geometric_units
