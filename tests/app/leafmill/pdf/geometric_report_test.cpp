// The geometry section of the geometric-route report line, the unit ids and
// the indentation-started text outside dialogue.
#include "app/leafmill/pdf/geometric_report.h"

#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_report {
namespace {

using geometric_rows::GeometricRows;
using geometric_rows::RowPtr;
using geometric_units::GeometricUnits;
using testing::make_page;
using testing::make_row;

// Stands in for the analysis behind the report. The overrides return the public fields or a fixed
// value, so a test sets a field and then calls the code under test. With decided left null there
// is no route decision, the case report_line answers with NO_ROUTE_DECISION.
class FakeAnalysis : public ReportAnalysis {
public:
    const GeometricDecision* decided = nullptr;
    const GeometricDecision* geometric_decision(const v11::ImportProfile&) override { return decided; }
    std::shared_ptr<const PdfDocumentIRV4> doc = testing::make_doc({testing::doc_page(0, {})});
    // The numbers 5, 6, 7 and 1 come back in this order as the allowance counters in
    // CountersAndAddresses. They all differ, so two swapped fields would fail there.
    GeometricRows rows{{}, 3, {5, 6, 7, 1}, {}, {}};
    // Unit ids count on from this number: with base 100 the unit starting at body row 2 gets id
    // "102". Several tests change it before they call the report code.
    std::int64_t base = 100;
    // A member and not a temporary, because geometric_segmentation returns a reference that has to
    // stay valid after the call.
    std::pair<GeometricUnits, GeometricView> none{GeometricUnits{}, GeometricView{{}, {}, {}, 0}};
    std::set<std::string> uncertified;
    std::optional<Condition> geometric_units() const override { return "in-page"; }
    std::shared_ptr<const PdfDocumentIRV4> document() const override { return doc; }
    const GeometricRows& geometric_rows() override { return rows; }
    std::int64_t geometric_base_index() override { return base; }
    // The profile is ignored, so a test gets the same empty segmentation whichever profile it
    // passes.
    const std::pair<GeometricUnits, GeometricView>& geometric_segmentation(const v11::ImportProfile&) override {
        return none;
    }
    const std::set<std::string>& line_uncertified(const v11::ImportProfile&, bool) override { return uncertified; }
    std::optional<geometric_styles::LineStyles> line_styles(const v11::ImportProfile&, bool) override {
        return std::nullopt;
    }
    GeometricView build_view(const GeometricRows&, const GeometricUnits&) override { return none.second; }
    std::optional<std::string> rejection(const GeometricView&) override { return std::nullopt; }
};

// Builds a view unit that carries only the body position of its first row. Both leading numbers
// get that position and the lists stay empty.
GeometricViewUnit first_at(std::int64_t first) { return GeometricViewUnit{first, first, 0, {}, {}, {}, {}, {}, {}, {}}; }

// Five rows on one page: body rows 0, 1, 2, 3 and a kept marginal row.
struct Fixture {
    FakeAnalysis analysis;
    std::vector<RowPtr> r;
    GeometricDecision decision{"geometry", "in-page"};
    // Builds one consistent decision. The units, start_causes and the view's units are parallel
    // lists with three entries each, so a test that changes the length of one breaks the match on
    // purpose.
    Fixture() {
        for (int i = 0; i < 5; ++i) r.push_back(make_row(0, i, BBox(0, 10.0 * i, 100, 10.0 * i + 8), U"text"));
        // Two causes on one row: the section counts the row under both causes but only once in the
        // total of kept rows.
        r[4]->kept = {"page_mark", "running_row"};
        r[4]->marginal = "page_mark";
        // Shaped like a name, a colon and speech, which puts this marginal row in
        // grammarMarginalRows.
        r[4]->text = U"HAMLET: Words.";
        // The page shares the row objects with r, so a later change through f.r[4] also reaches
        // what the analysis returns.
        const auto page = make_page(0, r);
        page->line_address = {};
        page->whitespace_lines = {"w1", "w2"};
        page->lf_lines = {"lf"};
        analysis.rows.pages = {page};
        // Page 3 has no entry in pages. It appears only here and is counted by its cause,
        // "no_core".
        analysis.rows.kept_pages = {{3, "no_core"}};
        analysis.rows.steps = 11;
        GeometricUnits units{};
        units.condition = "in-page";
        // Row 4 belongs to no unit because it is kept. A lookup of its unit id therefore has
        // nothing to find.
        units.units = {{r[0], r[1]}, {r[2]}, {r[3]}};
        // One cause per unit, in unit order. "page_indent" and "indent" both mark a unit as
        // started by indentation; "start" does not.
        units.start_causes = {"start", "page_indent", "indent"};
        // indentBreaks adds the first two entries, 1 + 1 = 2, while native_lf is reported by
        // itself as nativeLfBreaks.
        units.breaks = {{"indent", 1}, {"page_indent", 1}, {"native_lf", 2}};
        units.joins = 1;
        units.steps = 22;
        decision.units = units;
        // The first unit holds two rows, so the units begin at body positions 0, 2 and 3, and 4 is
        // the number of body rows. The two kept lines are what the section reports as
        // emittedLines.
        decision.view = GeometricView{{first_at(0), first_at(2), first_at(3)}, {}, {"k1", "k2"}, 4};
        // These are unit indexes, not rows. Unit 2 begins at row 3, so the section lists rows 0
        // and 3, in unit order whatever the order written here.
        decision.unresolved = {2, 0};
    }
};

// An id is the base index plus the body position of the unit's first row. With base 7 and first
// positions 0, 2 and 3 the ids are 7, 9 and 10; id 8 is skipped because row 1 belongs to the first
// unit.
TEST(GeometricReportUnitIds, IdsByBodyPositionAndIndentation) {
    Fixture f;
    f.analysis.base = 7;
    const auto [ids, indent] = _unit_ids(f.analysis, f.decision);
    // Row 1 is the second row of its unit and gets the id of the unit, not one of its own.
    EXPECT_EQ(ids.at(f.r[1].get()), "7");
    EXPECT_EQ(ids.at(f.r[2].get()), "9");
    EXPECT_EQ(ids.at(f.r[3].get()), "10");
    EXPECT_FALSE(ids.count(f.r[4].get()));
    EXPECT_EQ(indent, (std::vector<std::string>{"9", "10"}));
    // Leaves two causes for three units. The lists are read in parallel, so a mismatch is refused
    // instead of being paired up to the shorter length.
    f.decision.units->start_causes.pop_back();
    EXPECT_THROW(_unit_ids(f.analysis, f.decision), std::logic_error);
    f.decision.view.reset();
    EXPECT_THROW(_unit_ids(f.analysis, f.decision), std::logic_error);
}

TEST(GeometricReportSection, CountersAndAddresses) {
    Fixture f;
    const v11::ImportProfile profile{"pdf", v11::Inline{"none"}};
    const Json section = _geometry(f.analysis, f.decision, profile);
    // Pins the number of top-level keys, so a field added to or dropped from the section has to be
    // matched here.
    EXPECT_EQ(section.size(), 16u);
    // Comparing the dump checks key order as well as values. Only the unit of rows 0 and 1 counts
    // as multi-row, and the two whitespace-only lines are w1 and w2 of the page.
    EXPECT_EQ(section["rows"].dump(),
              R"({"bodyRows":4,"units":3,"multiRowUnits":1,"whitespaceOnlyLines":2,"nativeLfLines":3,"nativeLfBreaks":2})");
    EXPECT_EQ(section["kept"]["rowsByCause"].dump(), R"({"page_mark":1,"running_row":1})");
    EXPECT_EQ(section["kept"]["rows"], 1);
    EXPECT_EQ(section["kept"]["pagesByCause"].dump(), R"({"no_core":1})");
    EXPECT_EQ(section["kept"]["nativeLfLines"], 1);
    EXPECT_EQ(section["kept"]["emittedLines"], 2);
    EXPECT_EQ(section["allowance"].dump(),
              R"({"overlappingPairs":5,"perPairCandidates":6,"admittedPairs":7,"recoveredRows":1})");
    EXPECT_EQ(section["indentBreaks"], 2);
    EXPECT_TRUE(section["referencePitch"].is_null());
    EXPECT_EQ(section["steps"].dump(), R"({"rows":11,"units":22})");
    ASSERT_EQ(section["unresolvedUnits"].size(), 2u);
    // Unit indexes are turned into the address of the unit's first row: unit 0 gives row 0 and
    // unit 2 gives row 3.
    EXPECT_EQ(section["unresolvedUnits"][0]["row"], 0);
    EXPECT_EQ(section["unresolvedUnits"][1]["row"], 3);
    EXPECT_EQ(section["anchoredBases"], 0);
    // The marginal row reads as a speaker header; a plain one is not listed.
    ASSERT_EQ(section["kept"]["grammarMarginalRows"].size(), 1u);
    EXPECT_EQ(section["kept"]["grammarMarginalRows"][0]["row"], 4);
    // Same row, still marginal, but the text no longer reads as a speaker header, so the list
    // becomes empty.
    f.r[4]->text = U"page 3 of the script, continued";
    EXPECT_TRUE(_geometry(f.analysis, f.decision, profile)["kept"]["grammarMarginalRows"].empty());

    // There are three units, so index 9 names none of them. std::out_of_range is itself a
    // std::logic_error; naming the narrower type means a plain logic_error would not pass.
    f.decision.unresolved = {9};
    EXPECT_THROW(_geometry(f.analysis, f.decision, profile), std::out_of_range);
    f.decision.units.reset();
    EXPECT_THROW(_geometry(f.analysis, f.decision, profile), std::logic_error);
}

// _outside takes a half-open span and sorted ranges and returns how many positions of the span no
// range covers.
TEST(GeometricReportIndent, Outside) {
    using R = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(_outside(10, 20, {}), 10);
    // Positions 10 to 14 lie before the range, which leaves 5.
    EXPECT_EQ(_outside(10, 20, R{{15, 30}}), 5);
    // The first range covers 10 and 11, the second 18 and 19, so 10 - 4 = 6 remain.
    EXPECT_EQ(_outside(10, 20, R{{0, 12}, {18, 25}}), 6);
    // Both ranges only touch the span. Their ends are exclusive, so neither covers a position and
    // the full 10 remain.
    EXPECT_EQ(_outside(10, 20, R{{0, 10}, {20, 25}}), 10);
    EXPECT_EQ(_outside(10, 20, R{{5, 25}}), 0);
    EXPECT_EQ(_outside(4, 4, R{}), 0);
}

// Counts the code points of indentation-started units that did not end up as dialogue speech. The
// dialogue ranges come from the recognition, the slices from the prepared source, and the unit ids
// join the two.
TEST(GeometricReportIndent, NotInDialogue) {
    Fixture f;
    using v11::LedgerEntry;
    using v11::RecognizedBlock;
    const std::vector<RecognizedBlock> blocks = {RecognizedBlock("d", "dialogue", U"", {}),
                                                 RecognizedBlock("s", "stage_direction", U"", {})};
    // Only the payload of a dialogue block makes a range. The header entry 0 to 4 on line A is
    // left out, and so is line B, whose payload belongs to a stage direction.
    const std::vector<LedgerEntry> ledger = {LedgerEntry("A", 0, 4, "header", "d"), LedgerEntry("A", 4, 10, "payload", "d"),
                                             LedgerEntry("B", 0, 5, "payload", "s")};
    const v11::Recognition recognition{nullptr, std::make_shared<const v11::Projection>(blocks, ledger), {}, {}};
    const auto ranges = _dialogue_ranges(recognition);
    EXPECT_EQ(ranges, (Ranges{{"A", {{4, 10}}}}));

    // The id goes to both the unit and its view; only the id and the slices vary between the units
    // built here.
    const auto unit = [](std::string id, std::vector<v11::SourceRange> slices) {
        return v11::Unit(id, U"", 0, 0, v11::UnitView(id, std::move(slices)), v11::RuleFacts{});
    };
    // Units 102 (page_indent) and 103 (indent) count; 100 does not.
    const v11::PreparedSource source(v11::DocxDocumentPtr(), nullptr, nullptr,
                                     {unit("100", {v11::SourceRange("B", 0, 5)}),
                                      unit("102", {v11::SourceRange("A", 0, 10)}),
                                      unit("103", {v11::SourceRange("B", 0, 5), v11::SourceRange("C", 2, 3)})},
                                     v11::ImportProfile{"pdf", v11::Inline{"none"}});
    const v11::ImportProfile profile{"pdf", v11::Inline{"none"}};
    // Unit 102 spans A 0 to 10, of which 4 to 10 is dialogue, leaving 4. Unit 103 has no dialogue
    // on B or C, so its slices count whole, 5 and 1.
    EXPECT_EQ(_indent_not_in_dialogue(f.analysis, f.decision, profile, recognition, source, false), 4 + 5 + 1);
    // The indented units now get ids 2 and 3, which the source does not hold. The mismatch raises
    // an error instead of counting as zero.
    f.analysis.base = 0;
    EXPECT_THROW(_indent_not_in_dialogue(f.analysis, f.decision, profile, recognition, source, false),
                 std::out_of_range);
}

// Returns one prepared recognition for both ways of recognizing, whatever the arguments are, so
// tests can fix the baseline and see whether the prepared way ran.
class FakeRecognizer : public Recognizer {
public:
    v11::Recognition baseline;
    // Goes up only in recognize_prepared. The candidate tests use it to show that no second
    // recognition took place.
    int prepared = 0;
    v11::Recognition recognize_line_route(GeometricAnalysis&, const v11::ImportProfile&, bool) override {
        return baseline;
    }
    v11::Recognition recognize_prepared(const v11::PreparedSource&, bool) override {
        ++prepared;
        return baseline;
    }
};

// Builds a recognition from blocks alone, with an empty ledger. Such a recognition yields no
// dialogue ranges, so it suits tests that look at blocks, occurrences and identities.
v11::Recognition recognition_of(std::vector<v11::RecognizedBlock> blocks, std::vector<v11::Occurrence> occurrences = {},
                                std::vector<v11::BlockIdentity> identities = {}) {
    v11::Recognition r{nullptr, std::make_shared<const v11::Projection>(std::move(blocks), std::vector<v11::LedgerEntry>{}),
                       std::move(identities), {}};
    r.occurrences = std::move(occurrences);
    return r;
}

// One empty source, built on the first call and shared afterwards. It is static so that the
// returned reference stays valid.
const v11::PreparedSource& no_source() {
    static const v11::PreparedSource source(v11::DocxDocumentPtr(), nullptr, nullptr, {},
                                            v11::ImportProfile{"pdf", v11::Inline{"none"}});
    return source;
}

// Compares the line route's dialogue with the lines the geometric decision kept out of its units,
// k1 and k2 in the fixture.
TEST(GeometricReportKept, AgainstTheLineBaseline) {
    Fixture f;
    FakeRecognizer recognizer;
    using v11::RecognizedBlock;
    using v11::SourceRange;
    // Block x touches kept line k1 with 4 code points; its slice on u is not counted. Block y is
    // dialogue but lies outside the kept lines, and z lies on k2 but is no dialogue. That gives
    // one block, 4 code points and two dialogue blocks in total.
    recognizer.baseline = recognition_of({RecognizedBlock("x", "dialogue", U"", {SourceRange("k1", 0, 4), SourceRange("u", 0, 9)}),
                                          RecognizedBlock("y", "dialogue", U"", {SourceRange("u", 0, 3)}),
                                          RecognizedBlock("z", "stage_direction", U"", {SourceRange("k2", 0, 5)})});
    const auto geometry = recognition_of({RecognizedBlock("g", "dialogue", U"", {})});
    const v11::ImportProfile profile{"pdf", v11::Inline{"none"}};
    EXPECT_EQ(_kept_against_baseline(f.analysis, f.decision, profile, geometry, no_source(), false, recognizer).dump(),
              R"({"lineDialogueBlocksInKept":1,"lineDialogueCodePointsInKept":4,"lineDialogueBlocks":2,"geometryDialogueBlocks":1})");
    // Without kept lines no block can overlap them, so the count drops to 0 although the baseline
    // still has dialogue.
    f.decision.view->kept_lines.clear();
    EXPECT_EQ(_kept_against_baseline(f.analysis, f.decision, profile, geometry, no_source(), false, recognizer)
                  ["lineDialogueBlocksInKept"], 0);
    f.decision.view.reset();
    EXPECT_THROW(_kept_against_baseline(f.analysis, f.decision, profile, geometry, no_source(), false, recognizer),
                 std::logic_error);
}

// Builds a row address on page 0, the form in which the recorded joins and breaks name their rows.
Json at(std::int64_t row) { return Json{{"page", 0}, {"row", row}, {"lines", Json::array()}}; }

// Recorded items become candidates in the order near joins, header breaks, unanchored headers. The
// row addresses are resolved to unit ids, and the ids pick the blocks that depend on the item.
TEST(GeometricReportCandidates, EveryRecordedItem) {
    Fixture f;
    f.analysis.base = 7;  // ids 7, 9, 10
    // Rows 0 and 1 lie in the same unit, so the candidate names unit "7" once and not twice.
    f.decision.units->near_joins = {Json{{"a", at(0)}, {"b", at(1)}, {"reasons", Json::array()}}};
    // Recorded with the later row first; the units still come out in ascending order.
    f.decision.units->header_breaks = {Json{{"a", at(3)}, {"b", at(2)}, {"cause", "header"}}};
    f.decision.units->unanchored_headers = {Json{{"a", at(1)}, {"b", at(2)}}};
    FakeRecognizer recognizer;
    // A block belongs to a unit through the second part of an id that starts with "block:".
    // "other:9" ends in the same number but does not have that form and must not be listed.
    const auto recognition = recognition_of({v11::RecognizedBlock("block:9:0:3", "dialogue", U"", {}),
                                             v11::RecognizedBlock("other:9", "dialogue", U"", {}),
                                             v11::RecognizedBlock("block:10:0:1", "dialogue", U"", {}),
                                             v11::RecognizedBlock("block:9:3:5", "dialogue", U"", {})});
    const v11::ImportProfile profile{"pdf", v11::Inline{"none"}};
    const Json out = _review_candidates(f.analysis, f.decision, profile, recognition, no_source(), false, recognizer);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["kind"], "near_join");
    EXPECT_EQ(out[0]["units"], Json::array({"7"}));
    EXPECT_EQ(out[0]["pairingDependency"], Json::array());
    EXPECT_EQ(out[1]["kind"], "header_break");
    // Compared as strings, "10" would come before "9".
    EXPECT_EQ(out[1]["units"], Json::array({"9", "10"}));  // by integer value
    // The blocks follow the order of the units, then their order in the recognition, so
    // block:9:3:5 moves ahead of block:10:0:1.
    EXPECT_EQ(out[1]["pairingDependency"], Json::array({"block:9:0:3", "block:9:3:5", "block:10:0:1"}));
    EXPECT_EQ(out[2]["kind"], "unanchored_header");
    EXPECT_EQ(out[2]["a"], at(1));

    // A bare number is no row address, so the malformed record is refused as a logic error, apart
    // from the out_of_range of a row without a unit below.
    f.decision.units->near_joins = {Json{{"a", 3}, {"b", at(1)}}};
    EXPECT_THROW(_review_candidates(f.analysis, f.decision, profile, recognition, no_source(), false, recognizer),
                 std::logic_error);
    f.decision.units->near_joins = {Json{{"a", at(4)}, {"b", at(1)}}};  // a kept row: no unit
    EXPECT_THROW(_review_candidates(f.analysis, f.decision, profile, recognition, no_source(), false, recognizer),
                 std::out_of_range);
}

// A signature replaces occurrence ids with the pair of unit id and name, so that blocks can be
// compared between two recognitions without relying on the ids themselves.
TEST(GeometricReportSeparate, SignaturesAndUnitsState) {
    using v11::RecognizedBlock;
    v11::Occurrence occurrence{"occ1", U"HAMLET", U"HAMLET", false, {}, "9", {}};
    // The last field names a partner occurrence, "gone", that is not in the list. It resolves to
    // no value and raises no error.
    v11::BlockIdentity identity{"block:9:0:3", std::nullopt, U"HAMLET", std::nullopt, "occ1", "gone"};
    const auto r = recognition_of({RecognizedBlock("block:9:0:3", "dialogue", U"Hi", {}, "occ1"),
                                   RecognizedBlock("block:10:0:1", "text", U"x", {}),
                                   RecognizedBlock("loose", "text", U"y", {})},
                                  {occurrence}, {identity});
    const auto signatures = _signatures(r);
    ASSERT_EQ(signatures.size(), 3u);
    const Signature& first = signatures[0].second;
    EXPECT_EQ(first.occurrence, (Scope{{"9", U"HAMLET"}}));
    EXPECT_EQ(first.speaker_hint, U"HAMLET");
    EXPECT_EQ(first.occurrence_id, (Scope{{"9", U"HAMLET"}}));
    EXPECT_EQ(first.partner_occurrence_id, std::nullopt);  // names no occurrence
    // This block has no identity entry, so its hint stays unset.
    EXPECT_EQ(signatures[1].second.speaker_hint, std::nullopt);

    // Restricts the state to unit 9. The block of unit 10 is left out, and so is "loose", whose id
    // names no unit.
    const auto state = _units_state(r, signatures, {"9"});
    EXPECT_EQ(state.first.size(), 1u);
    EXPECT_TRUE(state.first.count("block:9:0:3"));
    EXPECT_EQ(state.second, (std::set<std::tuple<std::string, std::u32string, bool>>{{"9", U"HAMLET", false}}));
    EXPECT_TRUE(_units_state(r, signatures, {"11"}).second.empty());
}

TEST(GeometricReportSeparate, EmptyListsRunNoFlip) {
    Fixture f;
    f.decision.separate = geometric_separate::SeparateFacts{0};
    f.decision.units->near_joins = {};
    f.decision.units->header_breaks = {};
    // Unanchored headers are not examined on the separate track.
    f.decision.units->unanchored_headers = {Json{{"a", at(0)}, {"b", at(1)}}};
    FakeRecognizer recognizer;
    const v11::ImportProfile profile{"pdf", v11::Separate{}};
    const auto recognition = recognition_of({});
    EXPECT_TRUE(_review_candidates(f.analysis, f.decision, profile, recognition, no_source(), false, recognizer).empty());
    // With nothing to examine, the prepared recognition is not run at all.
    EXPECT_EQ(recognizer.prepared, 0);
}

// A fallback cannot say which blocks depend on the item, so it lists every block, even "loose",
// which belongs to no unit. The units stay limited to those of the item, here 100 for both rows.
TEST(GeometricReportSeparate, AFallbackIsAlwaysListedWithEveryBlock) {
    Fixture f;
    f.decision.separate = geometric_separate::SeparateFacts{0};
    f.decision.units->near_joins = {Json{{"a", at(0)}, {"b", at(1)}, {"reasons", Json::array()}}};
    FakeRecognizer recognizer;
    const v11::ImportProfile profile{"pdf", v11::Separate{}};
    const auto recognition = recognition_of({v11::RecognizedBlock("loose", "text", U"y", {}),
                                             v11::RecognizedBlock("block:100:0:1", "text", U"x", {})});
    const Json out = _separate_candidates(f.analysis, f.decision, profile, recognition, false, recognizer);
    ASSERT_EQ(out.size(), 1u) << out.dump();
    EXPECT_TRUE(out[0]["fallback"].is_string()) << out.dump();
    EXPECT_EQ(out[0]["pairingDependency"], Json::array({"loose", "block:100:0:1"}));
    EXPECT_EQ(out[0]["units"], Json::array({"100"}));
    // The fallback was reached before any prepared recognition ran.
    EXPECT_EQ(recognizer.prepared, 0);
}

// Revision, policy and budget are pinned literally, so changing them in the report code has to be
// matched here. The unicode entry is only required to be filled.
TEST(GeometricReportLine, Generations) {
    const auto a = generations();
    EXPECT_EQ(a, generations());
    EXPECT_EQ(a["contractRevision"], 8);
    EXPECT_EQ(a["policy"], "pdf-geometric-units-v1r8");
    EXPECT_EQ(a["reviewBudget"], 408000000);
    EXPECT_FALSE(a["unicode"].get<std::string>().empty());
}

// Takes one set of arguments through the forms of the report line. The steps build on each other:
// the decision, the profile and the recognition set in one step stay in force for the next.
TEST(GeometricReportLine, Forms) {
    Fixture f;
    FakeRecognizer recognizer;
    const v11::ImportProfile separate{"pdf", v11::Separate{}};
    GeometricReportArgs args{{"pair", "S", 2, "source", "prepare", "", separate}};
    args.languages = std::vector<std::string>{"en", "zh"};

    auto line = report_line(args, f.analysis, recognizer);
    EXPECT_EQ(line["error"], "NO_ROUTE_DECISION");
    EXPECT_EQ(line["languages"], structure_report::Line::array({"en", "zh"}));
    EXPECT_EQ(line["condition"], "in-page");

    GeometricDecision other{"line", "in-page", "no_units", "rejected", {"view"}};
    f.analysis.decided = &other;
    line = report_line(args, f.analysis, recognizer);
    EXPECT_EQ(line["outcome"], "line");
    // On a separate profile the key is present but null when the decision has no separate facts;
    // on the inline profile below the key is missing altogether.
    EXPECT_TRUE(line["separate"].is_null());
    EXPECT_EQ(line["structureDecision"].dump(), R"({"reasons":["view"],"state":"rejected"})");
    EXPECT_FALSE(line.contains("incomplete"));
    args.line.profile = v11::ImportProfile{"pdf", v11::Inline{"none"}};
    EXPECT_FALSE(report_line(args, f.analysis, recognizer).contains("separate"));

    // Geometry without recognition: sections null, nothing incomplete.
    f.decision.units->style_rows = std::pair<std::int64_t, std::int64_t>{3, 1};
    // Holds a unit index: unit 2 begins at row 3, the row expected under ambiguousUnits.
    f.decision.units->style_ambiguous = {2};
    f.analysis.decided = &f.decision;
    line = report_line(args, f.analysis, recognizer);
    EXPECT_EQ(line["outcome"], "geometry");
    EXPECT_EQ(line["rows"]["bodyRows"], 4);
    EXPECT_EQ(line["styles"]["rows"], 3);
    EXPECT_EQ(line["styles"]["ambiguousUnits"][0]["row"], 3);
    EXPECT_TRUE(line["reviewCandidates"].is_null());
    EXPECT_EQ(line["incomplete"].dump(), "{}");
    EXPECT_EQ(line["unreviewed"], true);

    // With recognition: a failing section is null and named; the next still runs.
    const auto recognition = recognition_of({});
    // Has no units, so looking up the indented unit 102 fails. That is the failing section the
    // next checks are about.
    const v11::PreparedSource source(v11::DocxDocumentPtr(), nullptr, nullptr, {},
                                     v11::ImportProfile{"pdf", v11::Inline{"none"}});
    recognizer.baseline = recognition_of({});
    // The arguments hold plain pointers, so recognition and source must outlive the report_line
    // calls that follow.
    args.line.recognition = &recognition;
    args.line.source = &source;
    line = report_line(args, f.analysis, recognizer);
    EXPECT_TRUE(line["indentCodePointsNotInDialogue"].is_null());
    // The exception is reported under the section's key by a short name and does not leave
    // report_line.
    EXPECT_EQ(line["incomplete"].dump(), R"({"indentCodePointsNotInDialogue":"OutOfRange"})");
    EXPECT_EQ(line["keptAgainstBaseline"]["lineDialogueBlocks"], 0);
    EXPECT_TRUE(line["reviewCandidates"].is_array());

    // An error in the arguments wins over the decision, which is still set: the outcome is
    // "failed" and the geometry sections are left out.
    args.line.error = "EXTRACTION_FAILED";
    line = report_line(args, f.analysis, recognizer);
    EXPECT_EQ(line["outcome"], "failed");
    EXPECT_FALSE(line.contains("rows"));
}

}  // namespace
}  // namespace leafmill::pdf::geometric_report
