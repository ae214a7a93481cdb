// The structure-route report line, its JSON text form and writer, and the
// boundaries a reviewer would have to confirm.
#include "app/leafmill/pdf/structure_report.h"

#include "app/leafmill/digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <cmath>
#include <unistd.h>

namespace leafmill::pdf::structure_report {
namespace {

namespace fs = std::filesystem;
using structure_route::RouteDecision;

TEST(StructureReportJson, TextForm) {
    const Line line = {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}, {"é", "\"\\\n\r\t\b\f\x01 中"}};
    EXPECT_EQ(json_text(line), "{\"a\": {\"b\": null, \"y\": true}, \"z\": 1, \"\xc3\xa9\": \"\\\"\\\\\\n\\r\\t\\b\\f\\u0001 \xe4\xb8\xad\"}");
    // The texts match what Python's json module writes: a whole number keeps ".0", the exponent
    // form starts at 1e16 and below 0.0001, and the exponent has at least two digits. NaN and the
    // infinities are written as bare words, which strict JSON parsers reject.
    const std::vector<std::pair<double, std::string>> floats = {
        {1.0, "1.0"},       {0.1, "0.1"},     {1e-05, "1e-05"}, {0.0001, "0.0001"}, {1e16, "1e+16"},
        {1.5e16, "1.5e+16"}, {123456789012345.0, "123456789012345.0"}, {-2.5, "-2.5"}, {1e100, "1e+100"},
        {std::nan(""), "NaN"}, {HUGE_VAL, "Infinity"}, {-HUGE_VAL, "-Infinity"}, {0.0, "0.0"}};
    for (const auto& [value, text] : floats) EXPECT_EQ(json_text(Line(value)), text) << text;
    EXPECT_EQ(json_text(Line::array({1, "a", Line::array()})), "[1, \"a\", []]");
}

// Owns a fresh directory for one test. The destructor removes it with its contents, also when a
// fatal assertion leaves the test early.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string
        // and not a temporary path.
        std::string pattern = (fs::temp_directory_path() / "structure-report-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Binary mode keeps newlines untranslated, so callers compare the exact bytes written.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StructureReportAppend, AppendsWholeLines) {
    TempDir dir;
    const auto file = dir.path / "report.jsonl";
    // With no path or an empty one nothing is reported. A path in a missing directory is also
    // passed over: the call returns without throwing and the directory is not created.
    append(std::nullopt, Line{{"a", 1}});
    append(std::string(), Line{{"a", 1}});
    append((dir.path / "missing" / "r.jsonl").string(), Line{{"a", 1}});
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    append(file.string(), Line{{"operation", "x"}, {"error", "E"}, {"generations", 1}});
    append(file.string(), Line{{"t", "é"}});
    EXPECT_EQ(read(file), "{\"error\": \"E\", \"generations\": 1, \"operation\": \"x\"}\n{\"t\": \"\xc3\xa9\"}\n");
}

TEST(StructureReportAppend, ConcurrentLinesNeverInterleave) {
    TempDir dir;
    const auto file = (dir.path / "r.jsonl").string();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // `t` is captured by value because the loop goes on changing it while the threads run.
            // The padding makes each line over 3000 bytes, so a line written in pieces would be
            // likely to mix with another thread's.
            for (int i = 0; i < 50; ++i) append(file, Line{{"t", t}, {"pad", std::string(3000, 'a' + t)}});
        });
    for (auto& th : threads) th.join();
    std::ifstream in(file);
    std::string l;
    int lines = 0;
    while (std::getline(in, l)) {
        ++lines;
        // A mixed line fails to parse, and the count of 4 * 50 = 200 below catches lines that were
        // lost or merged.
        EXPECT_NO_THROW(Line::parse(l));
    }
    EXPECT_EQ(lines, 200);
}

// Answers report_line from fields that a test sets directly. An empty `decision` gives a null
// pointer, and `broken` makes the route lookup throw, which stands for an analysis that fails
// while the report is being built.
class FakeAnalysis : public StructureReportAnalysis {
public:
    std::optional<RouteDecision> decision;
    StructureView view{{}, {}};
    std::set<std::string> uncertified;
    bool broken = false;
    const RouteDecision* route_decision(const v11::ImportProfile&) override {
        if (broken) throw std::out_of_range("no");
        return decision ? &*decision : nullptr;
    }
    const StructureView& structure_view() override { return view; }
    std::int64_t structure_base_index() override { return 10; }
    const std::set<std::string>& line_uncertified(const v11::ImportProfile&, bool) override { return uncertified; }
};

// Builds a unit on page 3 whose second row starts at `at`, with one boundary there. The boundary's
// left and right positions are fixed and do not follow `text` or `at`, so expected output shows
// [3,0,0,0,8] and [3,0,1,0,0] whatever the text.
ViewUnit two_rows(std::int64_t position, std::u32string text, std::int64_t at, std::string kind) {
    return ViewUnit{position, 3, 0, std::move(text), {}, {}, {0, at}, {BBox(), BBox()},
                    {Boundary{at, std::move(kind), "source_whitespace", {3, 0, 0, 0, 8}, {3, 0, 1, 0, 0}}}};
}

TEST(StructureReportLine, Forms) {
    const v11::ImportProfile profile{"pdf", v11::Inline{"none"}};
    FakeAnalysis analysis;
    ReportArgs args{"single", "S1", 4, "source", "preview", "abc", profile};
    args.operation_id = "prepare-1";

    Line line = report_line(args, analysis);
    EXPECT_EQ(line["sha256"], sha256_hex("abc"));
    EXPECT_EQ(line["profile"], profile_digest(profile));
    EXPECT_EQ(line["operationId"], "prepare-1");
    EXPECT_EQ(line["generations"]["view"], "pdf-structure-units-v1+acceptance-v1+view-v1");
    // The fake has no decision yet, and that is reported as an error value in the line rather than
    // thrown.
    EXPECT_EQ(line["error"], "NO_ROUTE_DECISION");

    args.exception = "ignored without an error";
    analysis.decision = RouteDecision{"line", "acceptance", {"b", "a"}};
    line = report_line(args, analysis);
    EXPECT_EQ(line.size(), 13u);
    EXPECT_EQ(line["outcome"], "line");
    // Acceptance reasons keep the decision's order and are not sorted as object keys are.
    EXPECT_EQ(line["acceptance"], Line::array({"b", "a"}));
    EXPECT_TRUE(line["viewRejection"].is_null());
    EXPECT_FALSE(line.contains("exception"));

    args.error = "IMPORT_FAILED";
    args.exception = "RuntimeError";
    line = report_line(args, analysis);
    // A given error takes precedence over the decision still held by the fake: the outcome becomes
    // "failed" and the decision's reason is dropped.
    EXPECT_EQ(line["outcome"], "failed");
    EXPECT_EQ(line["exception"], "RuntimeError");
    EXPECT_FALSE(line.contains("reason"));
    args.exception.reset();
    EXPECT_FALSE(report_line(args, analysis).contains("exception"));
    args.error.reset();

    analysis.broken = true;
    line = report_line(args, analysis);
    // The out_of_range from the lookup is caught and named in the line, so a failing analysis
    // still yields a report, though one without an outcome.
    EXPECT_EQ(line["reportError"], "OutOfRange");
    EXPECT_FALSE(line.contains("outcome"));
    analysis.broken = false;

    args.profile.reset();
    line = report_line(args, analysis);
    EXPECT_TRUE(line["profile"].is_null());
    // Without a profile the decision is not used, even though the fake could supply one again.
    EXPECT_EQ(line["error"], "NO_ROUTE_DECISION");
}

TEST(StructureReportLine, StructureRoute) {
    const v11::ImportProfile profile{"pdf", v11::Inline{"none"}};
    FakeAnalysis analysis;
    RouteDecision decision{"structure"};
    decision.units = 2;
    decision.hard = 1;
    decision.unresolved = {1};
    analysis.decision = decision;
    auto soft_then_hard = two_rows(0, U"said so. MARY: Yes", 9, "soft");
    soft_then_hard.row_starts = {0, 9, 12};
    soft_then_hard.boundaries.push_back(Boundary{12, "hard", "dash", {3, 0, 1, 0, 2}, {3, 0, 2, 0, 0}});
    analysis.view = StructureView{{soft_then_hard, two_rows(1, U"abc def", 4, "soft")}, {}};
    const ReportArgs args{"pair", "S", 1, "translation", "prepare", "", profile};
    const Line line = report_line(args, analysis);
    // Unit 0 has a soft boundary at index 0 and a hard one at index 1. The hard one alone is
    // listed, by its index within the unit.
    EXPECT_EQ(line["joinedHardBoundaries"].dump(),
              R"([{"boundary":1,"left":[3,0,1,0,2],"right":[3,0,2,0,0],"seam":"dash","unit":0}])");
    // Unit 1 is listed because the decision names it as unresolved. Its single boundary is soft,
    // and the boundary list stays empty.
    EXPECT_EQ(line["unresolvedUnits"].dump(), R"([{"boundaries":[],"page":3,"unit":1}])");
    EXPECT_EQ(line["counts"]["units"], 2);
    EXPECT_EQ(line["unreviewed"], true);
    EXPECT_TRUE(line["reviewCandidates"].is_array());
}

TEST(StructureReviewCandidates, ResolutionAndBlocks) {
    const v11::ImportProfile profile{"pdf", v11::Inline{"none"}};
    const StructureView view{{two_rows(0, U"said so. MARY: Yes", 9, "soft"), two_rows(1, U"said more", 5, "soft"),
                              ViewUnit{2, 0, 0, U"x", {}, {}, {0}, {BBox()}, {}}},
                             {}};
    // Without recognition: only the resolution change, nulls for blocks.
    auto candidates = review_candidates(view, profile, nullptr, 10);
    // Three units give one candidate: splitting before "MARY: Yes" changes how the text resolves,
    // splitting "said more" does not, and the last unit has no boundary.
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].dump(),
              R"({"boundary":0,"kind":"soft","left":[3,0,0,0,8],"pairingDependency":null,"resolution":true,)"
              R"("right":[3,0,1,0,0],"segmentation":null,"unit":0})");

    // With recognition and no route: every block of the unit, no segmentation.
    const std::vector<v11::RecognizedBlock> blocks = {
        v11::RecognizedBlock("block:10:0:9", "dialogue", U"said so. ", {}),
        v11::RecognizedBlock("other", "dialogue", U"x", {}),
        v11::RecognizedBlock("block:10:9:18", "dialogue", U"MARY: Yes", {})};
    // Block ids read as unit, start and end, with the unit counted from the base index: 10 +
    // position 0 gives "block:10:0:9" for the nine characters of "said so. ". The id "other" does
    // not fit that form and is passed over.
    const v11::Recognition recognition{nullptr, std::make_shared<const v11::Projection>(blocks, std::vector<v11::LedgerEntry>{}), {}, {}};
    candidates = review_candidates(view, profile, &recognition, 10);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0]["segmentation"], false);
    EXPECT_EQ(candidates[0]["pairingDependency"], Line::array({"block:10:0:9", "block:10:9:18"}));
    // Offsets are relative to the base index: at base 0 no block is the unit's.
    EXPECT_EQ(review_candidates(view, profile, &recognition, 0)[0]["pairingDependency"], Line::array());

    const std::vector<v11::RecognizedBlock> bad = {v11::RecognizedBlock("block:10:x:9", "dialogue", U"s", {})};
    const v11::Recognition broken{nullptr, std::make_shared<const v11::Projection>(bad, std::vector<v11::LedgerEntry>{}), {}, {}};
    // An id that starts like a block but has a start that is not a number is an error that reaches
    // the caller, unlike the foreign id above.
    EXPECT_THROW(review_candidates(view, profile, &broken, 10), std::invalid_argument);
    EXPECT_TRUE(review_candidates(StructureView{{}, {}}, profile, nullptr, 0).empty());
}

TEST(StructureReviewCandidates, LanguageRunsOfSpanningBlocks) {
    const v11::ImportProfile profile{"pdf", v11::Inline{"none"}};
    // The whole piece takes the side of its first character.
    const v11::RouteFunction route = [](std::u32string_view text) {
        // The emptiness test comes first because text[0] may not be read on an empty view. An
        // empty piece counts as source.
        const v11::Side side = !text.empty() && text[0] > 0x7f ? "target" : "source";
        return std::vector<v11::LanguageRun>{{0, static_cast<std::int64_t>(text.size()), side}};
    };
    // Joined, the eight characters start with "h" and form one source run. Split at 6, the second
    // piece starts with a Chinese character and becomes target, so the boundary changes the
    // segmentation.
    const StructureView view{{two_rows(0, U"hello \u4f60\u597d", 6, "soft")}, {}};
    const std::vector<v11::RecognizedBlock> blocks = {
        v11::RecognizedBlock("block:0:0:8", "dialogue", U"hello \u4f60\u597d", {}),
        v11::RecognizedBlock("block:0:6:8", "dialogue", U"\u4f60\u597d", {})};
    const v11::Recognition recognition{nullptr, std::make_shared<const v11::Projection>(blocks, std::vector<v11::LedgerEntry>{}), {}, {}};
    const auto candidates = review_candidates(view, profile, &recognition, 0, route);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0]["resolution"], false);
    EXPECT_EQ(candidates[0]["segmentation"], true);
    // The block that starts at the boundary does not span it.
    EXPECT_EQ(candidates[0]["pairingDependency"], Line::array({"block:0:0:8"}));
}

TEST(StructureReviewCandidates, RowEnd) {
    const auto unit = two_rows(0, U"said so. MARY: Yes", 9, "soft");
    // The end is the next row's start, or the text length of 18 in the last row. An offset past
    // the text, such as 40, also gives 18.
    EXPECT_EQ(_row_end(unit, 0), 9);
    EXPECT_EQ(_row_end(unit, 9), 18);
    EXPECT_EQ(_row_end(unit, 40), 18);
}

}  // namespace
}  // namespace leafmill::pdf::structure_report
