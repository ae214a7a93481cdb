/*
 * Checks how the planner picks out bracketed, styled stretches of text lines as stage directions,
 * and how it explains each refusal. Lines of styled spans are built into a prepared source, run
 * through `plans` with a role per line, and compared as a map of plans plus an ordered list of
 * report strings. Report order is part of what is checked, since it shows which rule is tried
 * first and when a group of lines is closed. Offsets are half-open code point ranges within one
 * line, not within the joined group.
 */
#include "app/leafmill/pdf/mixed_style.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "font_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace leafmill::pdf::mixed_style {
namespace {

using font_fixture::SpanSpec;
using SourcePtr = std::shared_ptr<const PreparedSource>;
using Spans = std::vector<v11::Span>;
using Lines = std::vector<std::vector<SpanSpec>>;

// The third entry is the slant: 0 here, and 2.5 against a height of 10 in the matrix below, a lean
// of about 14 degrees. That lets a span count as italic by its shape although its font says it is
// not.
const Matrix UPRIGHT{10, 0, 0, 10, 0, 0};
const Matrix SHEARED{10, 0, 2.5, 10, 0, 0};
// The arguments are bold, then italic. An empty optional means that the font gives no answer,
// which the planner must keep apart from a plain "no".
const auto ITALIC = font_fixture::font(false, true);
const auto ROMAN = font_fixture::font(false, false);
const auto UNSURE = font_fixture::font(false, std::nullopt);

// The three helpers differ only in the font's italic evidence, so in a test line any change of
// outcome between them comes from that one fact. The matrix and the size of 10 stay the same.
SpanSpec it(std::string text) { return SpanSpec{std::move(text), UPRIGHT, 10, ITALIC}; }
SpanSpec rm(std::string text) { return SpanSpec{std::move(text), UPRIGHT, 10, ROMAN}; }
SpanSpec un(std::string text) { return SpanSpec{std::move(text), UPRIGHT, 10, UNSURE}; }

// The defaults form a qualifying profile: an italic rule and speakers on lines of their own. Tests
// that pass nothing therefore exercise grouping and scanning, not the applicability gate.
v11::ImportProfile profile(std::vector<v11::Rule> stages = {v11::StyleRule{"italic"}},
                           v11::Speaker speaker = v11::Separate{}) {
    return v11::ImportProfile{"pdf", std::move(speaker), std::move(stages)};
}
const v11::ImportProfile INLINE = profile({v11::StyleRule{"italic"}}, v11::Inline{"none"});

// One unit per line, all on one page; each line proven to run on into the
// next unless `chained` is false.
SourcePtr source_of(const Lines& lines, const v11::ImportProfile& p = profile(), bool chained = true) {
    // The continuation links go in before the geometry is assembled from `doc.units` below; set
    // later, they would not reach the prepared source. The bound is written `i + 1 < size` so that
    // an empty list does not wrap around, and the last line is left without a successor.
    auto doc = font_fixture::build_valid(lines);
    if (chained)
        for (std::size_t i = 0; i + 1 < doc.units.size(); ++i)
            doc.units[i].following = static_cast<std::int64_t>(i + 1);
    v11::PrepareOptions options{"tok"};
    options.geometry = GeometryAssessment{"pdf-geometry-9", doc.units};
    return v11::prepare_source(doc.document, p, options);
}

// Edits are applied to a copy after preparation and are not prepared again. A test can thus change
// a single field of a source that several cases share, but must itself keep related fields in step
// where that matters.
SourcePtr edited(const SourcePtr& source, const std::function<void(PreparedSource&)>& edit) {
    auto copy = std::make_shared<PreparedSource>(*source);
    edit(*copy);
    return copy;
}

// What one call leaves behind, in comparable form. A report without units is the bare reason, such
// as "block.chain_budget"; one with units reads like "boundary.page 1 2".
struct Run {
    std::map<std::string, Plan> plans;
    std::vector<std::string> reports;  // reason, then the unit ids
};

// Reports of mixed evidence are left out unless `evidence` is set.
Run run(const SourcePtr& source, const std::map<std::string, std::string>& roles_given = {},
        const Limits& limits = v11::mixed_scan::default_limits(), const Check& check = {}, bool evidence = false) {
    Roles roles;
    // A role is filled in for each unit first because `plans` throws a KeyError when one is
    // missing. The roles given by the test then overwrite single entries.
    for (const auto& unit : source->units) roles[unit.id] = "ordinary";
    for (const auto& [id, role] : roles_given) roles[id] = role;
    Run out;
    out.plans = plans(source, roles, limits, check, [&](std::string_view reason, const Reported& units) {
        // Lines that mix styled and plain text are what nearly all these tests use, so this reason
        // would turn up in their expected lists without adding to what they check.
        if (reason == "mixed_style_evidence" && !evidence) return;
        std::string line(reason);
        for (const Unit* unit : units) line += " " + unit->id;
        out.reports.push_back(std::move(line));
    });
    return out;
}

using Reports = std::vector<std::string>;

// Builds the expected plan for a line that is cut into stages. For "(aside) hello there" the stage
// is {0, 7}: the opening bracket is at 0, the closing one at 6, and the end is one past it.
Plan styled(std::string id, Spans stages) {
    Plan plan{std::move(id), "styled_stage_segments"};
    plan.stages = std::move(stages);
    return plan;
}

// ---- applicability ------------------------------------------------------------------------------

TEST(MixedStylePlans, SourcesThatDoNotQualifyReportOnceAndPlanNothing) {
    // These lines do yield a plan under the default profile, as the last check of the test
    // confirms. Each refusal below is therefore due to the one field its case changes and not to
    // the text.
    const Lines lines{{it("(aside)"), rm(" hello there")}, {rm("More words.")}};
    const auto good = source_of(lines);
    struct Case {
        const char* name;
        SourcePtr source;
    };
    const std::vector<Case> cases{
        {"no text-style rule", edited(good, [](PreparedSource& s) { s.profile.stage_direction = {v11::Delimiter{{"PAREN"}, {}}}; })},
        {"word document", edited(good, [](PreparedSource& s) { s.document = v11::DocxDocumentPtr(); })},
        {"no geometry", edited(good, [](PreparedSource& s) { s.geometry.reset(); })},
        {"other layout", edited(good, [](PreparedSource& s) { s.profile.speaker = v11::LineHead{}; })},
        {"inline, blank separated",
         edited(good, [](PreparedSource& s) { s.profile.speaker = v11::Inline{"blank_separated"}; })},
        {"inline, next marker", edited(good, [](PreparedSource& s) { s.profile.speaker = v11::Inline{"next_marker"}; })},
    };
    // A refusal is one report naming all units together, not one per line. The counter must stay
    // at 0: applicability is settled before the first call of the caller's check.
    for (const auto& c : cases) {
        int checks = 0;
        const auto out = run(c.source, {}, v11::mixed_scan::default_limits(), [&] { ++checks; });
        EXPECT_TRUE(out.plans.empty()) << c.name;
        EXPECT_EQ(out.reports, (Reports{"not_applicable 0 1"})) << c.name;
        EXPECT_EQ(checks, 0) << c.name;
    }
    // The same lines under a qualifying profile are planned.
    EXPECT_EQ(run(good).plans, (std::map<std::string, Plan>{{"0", styled("0", {{0, 7}})}}));
}

// ---- style facts ------------------------------------------------------------------------------------

TEST(MixedStylePlans, SpanFactsDecideTheBracketedStretch) {
    const auto bold_roman = font_fixture::font(true, false);
    const auto bold_unsure = font_fixture::font(false, std::nullopt);
    struct Case {
        const char* name;
        SpanSpec bracket;
        std::vector<v11::Rule> styles;
        std::string expected;
    };
    const std::vector<v11::Rule> italic{v11::StyleRule{"italic"}};
    // Several style rules act as alternatives with three possible answers. One positive is enough,
    // even beside an unknown; without a positive, an unknown keeps the answer open; only when both
    // are known to be negative is the stretch "not positive". So bold true with italic unknown is
    // proposed, but bold false with italic unknown is blocked as unknown.
    const std::vector<v11::Rule> both{v11::StyleRule{"bold"}, v11::StyleRule{"italic"}};
    // The unusable flag, the last field of a span, outranks both the font's own claim and the
    // slant: an italic font and a sheared roman one each become unknown once it is false. Without
    // it the same two spans are proposed.
    const std::vector<Case> cases{
        {"italic", it("(aside)"), italic, "proposed 0"},
        {"upright", rm("(aside)"), italic, "block.inside_style_not_positive 0"},
        {"evidence unknown", un("(aside)"), italic, "block.inside_style_unknown 0"},
        {"flags unusable", SpanSpec{"(aside)", UPRIGHT, 10, ITALIC, false}, italic, "block.inside_style_unknown 0"},
        {"synthetic italic", SpanSpec{"(aside)", SHEARED, 10, ROMAN}, italic, "proposed 0"},
        {"synthetic but unusable", SpanSpec{"(aside)", SHEARED, 10, ROMAN, false}, italic,
         "block.inside_style_unknown 0"},
        {"bold true, italic false", SpanSpec{"(aside)", UPRIGHT, 10, bold_roman}, both, "proposed 0"},
        {"bold true, italic unknown", SpanSpec{"(aside)", UPRIGHT, 10, font_fixture::font(true, std::nullopt)}, both,
         "proposed 0"},
        {"bold false, italic unknown", SpanSpec{"(aside)", UPRIGHT, 10, bold_unsure}, both,
         "block.inside_style_unknown 0"},
        {"bold rule, roman font", rm("(aside)"), {v11::StyleRule{"bold"}}, "block.inside_style_not_positive 0"},
    };
    for (const auto& c : cases) {
        // Three upright lines of the same font witness a sheared one.
        const Lines lines{{c.bracket, rm(" hello there")}, {rm("and one more.")}, {rm("and two more.")},
                          {rm("and three more.")}};
        SourcePtr source;
        // Preparation may reject the list of rules as a case orders it. The fallback prepares the
        // lines under the default profile and puts the rules in afterwards, so the planner still
        // sees exactly the rules of the case.
        try {
            source = source_of(lines, profile(c.styles));
        } catch (const std::exception&) {
            // A profile the model keeps in another canonical order.
            source = edited(source_of(lines), [&](PreparedSource& s) { s.profile.stage_direction = c.styles; });
        }
        const auto out = run(source);
        // The next two checks index into the reports, so the test has to stop here if there are
        // fewer than two. Reports after the second are left open, as only the verdict on the first
        // line matters.
        ASSERT_GE(out.reports.size(), 2u) << c.name;
        EXPECT_EQ(out.reports[0], "scanned 0 1 2 3") << c.name;
        EXPECT_EQ(out.reports[1], c.expected) << c.name;
        EXPECT_EQ(out.plans.count("0"), c.expected == "proposed 0" ? 1u : 0u) << c.name;
    }
}

TEST(MixedStylePlans, SpansOfAnotherRevisionAreUnknown) {
    const auto good = source_of({{SpanSpec{"(aside)", UPRIGHT, 10, font_fixture::font(true, false)}, rm(" hi there")}},
                                profile({v11::StyleRule{"bold"}}));
    EXPECT_EQ(run(good).reports, (Reports{"scanned 0", "proposed 0"}));
    // The same document with the bracket's span stripped of its font evidence.
    const auto& document = *std::get<leafmill::PdfDocumentPtr>(good->document);
    const auto& page = *document.pages[0];
    const auto& line = *page.blocks[0]->lines[0];
    // Copies the list of shared pointers, not the spans. Replacing entry 0 leaves the original
    // document as it was, so `good` and the stripped source can differ in this span alone.
    auto spans = line.spans;
    // Copying through the base type cuts off the derived part of the span, and with it the font
    // evidence. Text, offsets and box survive, so the line still reads the same and the bracket is
    // still found.
    spans[0] = std::make_shared<const PdfSpan>(static_cast<const PdfSpan&>(*spans[0]));
    // The model's nodes are shared as const, so a new span needs a new line, block, page and
    // document above it. All other values are handed over unchanged, including ids and locators,
    // to keep the result matching the units of the source.
    auto new_line = std::make_shared<const PdfLine>(line.id, line.source_locator, line.ordinal, line.bbox,
                                                    line.writing_mode, line.text, spans);
    auto new_block = std::make_shared<const PdfTextBlock>(page.blocks[0]->id, page.blocks[0]->source_locator,
                                                          page.blocks[0]->ordinal, page.blocks[0]->bbox,
                                                          std::vector<std::shared_ptr<const PdfLine>>{new_line});
    auto new_page = std::make_shared<const PdfPageV4>(page.id, page.source_locator, page.ordinal, page.media_box,
                                                      page.crop_box, page.bbox, page.rotation,
                                                      std::vector<std::shared_ptr<const PdfTextBlock>>{new_block},
                                                      page.images, page.provenance, page.diagnostics);
    auto new_document = std::make_shared<const PdfDocumentIRV4>(
        document.source, std::vector<std::shared_ptr<const PdfPageV4>>{new_page}, document.kind,
        document.extraction_status, document.diagnostics);
    const auto stripped = edited(good, [&](PreparedSource& s) { s.document = new_document; });
    // Before stripping, the bold font made the bracket positive. Without evidence the answer is
    // unknown rather than negative, which is why the reason is not
    // "block.inside_style_not_positive".
    EXPECT_EQ(run(stripped).reports, (Reports{"scanned 0", "block.inside_style_unknown 0"}));
}

TEST(MixedStylePlans, MixedEvidenceIsObservedFirstAndOnlyForStyledBesidePlain) {
    const Lines lines{
        {it("Thus"), rm(" spoke")},      // styled and plain: reported
        {it("Thus"), un(" spoke")},      // styled and unknown only
        {it("Thus"), rm("   ")},         // the plain slice is only white space
        {rm("plain"), un(" unsure")},
    };
    const auto out = run(source_of(lines), {}, v11::mixed_scan::default_limits(), {}, true);
    EXPECT_EQ(out.reports, (Reports{"mixed_style_evidence 0", "scanned 0 1 2 3", "no_top_level_brackets 0 1 2 3"}));
    EXPECT_TRUE(out.plans.empty());
}

// ---- grouping ----------------------------------------------------------------------------------------

TEST(MixedStylePlans, ConsecutiveLinesFormOneGroupAndBoundariesCloseIt) {
    const Lines lines{{rm("One line.")}, {rm("Two line.")}, {rm("Three line.")}};
    const auto chain = source_of(lines);
    // One "scanned" report naming all three lines is the sign of a single group. Every split in
    // the cases below shows up as several such reports with fewer ids.
    EXPECT_EQ(run(chain).reports, (Reports{"scanned 0 1 2", "no_top_level_brackets 0 1 2"}));

    struct Case {
        const char* name;
        SourcePtr source;
        Reports expected;
    };
    const std::vector<Case> cases{
        {"page change, also a new sequence",
         edited(chain, [](PreparedSource& s) {
             s.units[2].pdf->page_index = 1;
             s.units[2].sequence = 7;
         }),
         {"boundary.page 1 2", "scanned 0 1", "no_top_level_brackets 0 1", "scanned 2", "no_top_level_brackets 2"}},
        {"new sequence", source_of(lines, profile(), false),
         {"boundary.sequence 0 1", "scanned 0", "no_top_level_brackets 0", "boundary.sequence 1 2", "scanned 1",
          "no_top_level_brackets 1", "scanned 2", "no_top_level_brackets 2"}},
        {"no proven continuation", edited(chain, [](PreparedSource& s) { s.units[0].pdf->following.reset(); }),
         {"boundary.adjacency 0 1", "scanned 0", "no_top_level_brackets 0", "scanned 1 2",
          "no_top_level_brackets 1 2"}},
        {"continuation to another line", edited(chain, [](PreparedSource& s) { s.units[1].pdf->following = 0; }),
         {"boundary.adjacency 1 2", "scanned 0 1", "no_top_level_brackets 0 1", "scanned 2",
          "no_top_level_brackets 2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.source).reports, c.expected) << c.name;
}

TEST(MixedStylePlans, IneligibleLinesAreReportedAndCloseTheGroup) {
    const Lines lines{{rm("Before it.")}, {rm("The line.")}, {rm("After it.")}};
    const auto chain = source_of(lines);
    struct Case {
        const char* name;
        SourcePtr source;
        std::map<std::string, std::string> roles;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"no recognition unit", edited(chain, [](PreparedSource& s) { s.units[1].pdf.reset(); }), {},
         "uncertified_unit"},
        {"blank", edited(chain, [](PreparedSource& s) { s.units[1].text = U" \u3000 "; }), {}, "blank_unit"},
        {"heading", chain, {{"1", "heading"}}, "block.whole_unit_role"},
        {"line feed", edited(chain, [](PreparedSource& s) { s.units[1].text = U"The\nline."; }), {},
         "block.native_line_break"},
        {"paragraph separator", edited(chain, [](PreparedSource& s) { s.units[1].text = U"The\u2029line."; }), {},
         "block.native_line_break"},
        // The first reason that holds wins.
        {"blank heading", edited(chain, [](PreparedSource& s) { s.units[1].text = U"  "; }), {{"1", "cue"}},
         "blank_unit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.source, c.roles).reports,
                  (Reports{c.reason + " 1", "scanned 0", "no_top_level_brackets 0", "scanned 2",
                           "no_top_level_brackets 2"}))
            << c.name;
    }
    // A stage line stays eligible.
    EXPECT_EQ(run(chain, {{"1", "stage"}}).reports, (Reports{"scanned 0 1 2", "no_top_level_brackets 0 1 2"}));
    // Every unit needs a role.
    EXPECT_THROW(plans(chain, Roles{{"0", "ordinary"}}), KeyError);
}

TEST(MixedStylePlans, ReportedHeadersUnderSeparateAndInlineLayouts) {
    const v11::ImportProfile colon = profile({v11::StyleRule{"italic"}}, v11::SeparateColon{});
    // The text "HAMLET:" is a speaker label on its own line under the colon layout. It closes the
    // group like any other unfit line, so a bracket cannot run across a change of speaker.
    const auto separate = source_of({{rm("Hello there.")}, {rm("HAMLET:")}, {rm("Go now.")}}, colon);
    EXPECT_EQ(run(separate).reports,
              (Reports{"block.reported_header 1", "scanned 0", "no_top_level_brackets 0", "scanned 2",
                       "no_top_level_brackets 2"}));

    // Inline: each eligible line alone, and each ineligible one (and the end) flushes an empty group.
    const auto inline_source = source_of(
        {{rm("HAMLET: "), it("(aside)"), rm(" hello")}, {rm("Plain words.")}, {rm("More words.")}}, INLINE);
    const auto out = run(edited(inline_source, [](PreparedSource& s) { s.units[1].pdf.reset(); }));
    EXPECT_EQ(out.reports, (Reports{"scanned 0", "proposed 0", "uncertified_unit 1", "block.chain_budget",
                                    "scanned 2", "no_top_level_brackets 2", "block.chain_budget"}));
    EXPECT_EQ(out.plans, (std::map<std::string, Plan>{{"0", styled("0", {{8, 15}})}}));
}

TEST(MixedStylePlans, EmptySourceChecksPagesAndFlushesOnce) {
    // Clearing the units leaves the document and its page in place. That separates the work done
    // per page, which calls the check once, from the work per line, which has nothing to do.
    const auto empty = edited(source_of({{rm("Words.")}}), [](PreparedSource& s) { s.units.clear(); });
    int checks = 0;
    const auto out = run(empty, {}, v11::mixed_scan::default_limits(), [&] { ++checks; });
    EXPECT_EQ(out.reports, (Reports{"block.chain_budget"}));
    EXPECT_EQ(checks, 1);  // the one page
    EXPECT_TRUE(out.plans.empty());
}

TEST(MixedStylePlans, FailingObserverIsSilencedAndCheckFailuresPassThrough) {
    const auto source = source_of({{it("(aside)"), rm(" hello")}, {rm("Words (")}, {rm("Other.")}});
    Roles roles;
    for (const auto& unit : source->units) roles[unit.id] = "ordinary";
    const auto quiet = plans(source, roles);
    int heard = 0;
    const auto noisy = plans(source, roles, v11::mixed_scan::default_limits(), {},
                             [&](std::string_view, const Reported&) {
                                 ++heard;
                                 throw std::runtime_error("observer broke");
                             });
    // The observer throws on its first call and is not called again, though more reports would
    // follow. Reporting is a side channel: its failure must not change the plans or reach the
    // caller.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(noisy, quiet);
    // Guards the comparison above, which would also hold if both runs had planned nothing.
    EXPECT_EQ(quiet.size(), 1u);

    int calls = 0;
    // The check is the caller's means of stopping the work, so its exception has to come out at
    // whichever call it is thrown. Failing at the first, second and fifth call covers early and
    // later places, and also shows that this source causes at least five calls.
    for (const int fail_at : {1, 2, 5}) {
        calls = 0;
        EXPECT_THROW(plans(source, roles, v11::mixed_scan::default_limits(),
                           [&] {
                               if (++calls == fail_at) throw std::runtime_error("stop");
                           }),
                     std::runtime_error)
            << fail_at;
    }
}

// ---- proposal ----------------------------------------------------------------------------------------

TEST(MixedStylePropose, BudgetGateCountsTheJoinedText) {
    const auto source = source_of({{it("(aside)"), rm(" hi")}, {rm("abc")}});  // 10 + 1 + 3 code points
    Limits limits{};
    // Exactly the joined length, so the limit is inclusive. The 1 in the sum is the separator
    // between the two lines; a count of the lines alone would give 13 and let the next case
    // through.
    limits.unit_codepoints = 14;
    EXPECT_EQ(run(source, {}, limits).reports, (Reports{"scanned 0 1", "proposed 0"}));
    limits.unit_codepoints = 13;
    // One below the length refuses the whole group. No "scanned" report appears, so the budget is
    // tested before the text is scanned.
    EXPECT_EQ(run(source, {}, limits).reports, (Reports{"block.chain_budget 0 1"}));
    EXPECT_TRUE(run(source, {}, limits).plans.empty());
}

TEST(MixedStylePropose, OneRangePerLineOfARunOnBracket) {
    // 15 and 16 code points; the bracket opens at 8 of the first and closes at 11 of the second.
    const auto out = run(source_of({{rm("abcdefgh"), it("(ijklmn")}, {it("opqrstuvwxy)"), rm(" end")}}));
    // A bracket that runs over a line end becomes one range per line, each in that line's own
    // offsets. The first runs from 8 to the line's length of 15; the second starts at 0 and ends
    // at 12, one past the closing bracket at 11.
    EXPECT_EQ(out.reports, (Reports{"scanned 0 1", "proposed 0", "proposed 1"}));
    EXPECT_EQ(out.plans, (std::map<std::string, Plan>{{"0", styled("0", {{8, 15}})}, {"1", styled("1", {{0, 12}})}}));
}

TEST(MixedStylePropose, BracketsTouchAtMostFourLines) {
    const Lines four{{rm("so "), it("(ab")}, {it("cd")}, {it("ef")}, {it("gh)"), rm(" yes")}};
    EXPECT_EQ(run(source_of(four)).reports, (Reports{"scanned 0 1 2 3", "proposed 0", "whole_unit_style 1",
                                                     "whole_unit_style 2", "proposed 3"}));
    // A fifth line exceeds the limit, and the refusal names the whole group. No part of the
    // bracket is planned, not even on the lines within the first four.
    const Lines five{{rm("so "), it("(ab")}, {it("cd")}, {it("ef")}, {it("gh")}, {it("ij)"), rm(" yes")}};
    EXPECT_EQ(run(source_of(five)).reports,
              (Reports{"scanned 0 1 2 3 4", "block.bracket_row_limit 0 1 2 3 4"}));
}

TEST(MixedStylePropose, OneLineCases) {
    struct Case {
        const char* name;
        std::vector<SpanSpec> line;
        Reports expected;
        // Left empty, this means that the case expects no plan at all, not a plan without stages.
        // The loop below chooses its assertion by it.
        Spans stages = {};
        std::string role = "ordinary";
    };
    // Offsets count code points, so the ideograph in brackets gives {0, 3}. In "Go (up) and
    // [down]" the brackets span 3 to 7 and 12 to 18. An inner pair belongs to its outer one, and a
    // pair inside a quotation is not top level. Inside the brackets, unknown style is named ahead
    // of plain style; outside them, both unknown and styled text block the cut.
    const std::vector<Case> cases{
        {"leading bracket", {it("(aside)"), rm(" hello")}, {"scanned 0", "proposed 0"}, {{0, 7}}},
        {"digits only", {it("(123)"), rm(" hello")}, {"scanned 0", "bracket_without_letters 0"}},
        {"ideograph", {it("(一)"), rm(" hello")}, {"scanned 0", "proposed 0"}, {{0, 3}}},
        {"plain brackets", {rm("("), it("aside"), rm(")"), rm(" hello")},
         {"scanned 0", "block.inside_style_not_positive 0"}},
        {"unknown beside plain inside",
         {it("(as"), un("i"), rm("d"), it("e)"), rm(" hello")},
         {"scanned 0", "block.inside_style_unknown 0"}},
        {"square inside round", {it("(a [b] c)"), rm(" hello")}, {"scanned 0", "proposed 0"}, {{0, 9}}},
        {"inside a quotation", {rm("“"), it("(aside)"), rm("” hello")}, {"scanned 0", "no_top_level_brackets 0"}},
        {"two stretches", {rm("Go "), it("(up)"), rm(" and "), it("[down]")}, {"scanned 0", "proposed 0"},
         {{3, 7}, {12, 18}}},
        {"stage line", {it("(aside)"), rm(" hello")}, {"scanned 0", "whole_unit_role 0"}, {}, "stage"},
        {"nothing else visible", {rm(" "), it("(aside)"), rm(" \t")}, {"scanned 0", "whole_unit_style 0"}},
        {"unknown outside", {it("(aside)"), rm(" hel"), un("lo")}, {"scanned 0", "block.outside_style_unknown 0"}},
        {"styled outside", {it("(aside)"), rm(" hello "), it("there")},
         {"scanned 0", "block.outside_style_positive 0"}},
        {"single quote", {rm("'"), it("(aside)"), rm(" hi")}, {"scanned 0", "block.scan.unsupported_single_quote 0"}},
        {"apostrophe", {rm("don't "), it("(aside)")}, {"scanned 0", "proposed 0"}, {{6, 13}}},
        {"no brackets", {rm("hello there")}, {"scanned 0", "no_top_level_brackets 0"}},
    };
    for (const auto& c : cases) {
        const auto out = run(source_of({c.line}), {{"0", c.role}});
        EXPECT_EQ(out.reports, c.expected) << c.name;
        if (c.stages.empty())
            EXPECT_TRUE(out.plans.empty()) << c.name;
        else
            EXPECT_EQ(out.plans, (std::map<std::string, Plan>{{"0", styled("0", c.stages)}})) << c.name;
    }
}

TEST(MixedStylePropose, InlineHeadersMayNotBeCut) {
    // The label ends where its dialogue starts: a bracket there is no overlap.
    const auto touching = run(source_of({{rm("HAMLET: "), it("(aside)"), rm(" hello")}}, INLINE));
    // "HAMLET: " is 8 code points long, and the range starts at 8, so label and bracket only
    // touch. The closing budget report is the empty flush at the end of an inline source.
    EXPECT_EQ(touching.reports, (Reports{"scanned 0", "proposed 0", "block.chain_budget"}));
    EXPECT_EQ(touching.plans, (std::map<std::string, Plan>{{"0", styled("0", {{8, 15}})}}));
    // Here the bracket covers 7 to 14 and the colon follows it, so the bracket lies inside the
    // label. Cutting it out would split the speaker's name from its colon.
    const auto inside = run(source_of({{rm("HAMLET "), it("(aside)"), rm(": hello")}}, INLINE));
    EXPECT_EQ(inside.reports, (Reports{"scanned 0", "block.header_overlap 0", "block.chain_budget"}));
    EXPECT_TRUE(inside.plans.empty());
}

TEST(MixedStylePropose, UnclosedBracketKeepsTheProvedPrefix) {
    // 15 and 16 code points; the second opens a bracket at its offset 8 that never closes.
    const auto out = run(source_of({{it("(abcde)"), rm(" fghijkl")}, {rm("mnopqrst"), it("(uvwxyza")}}));
    EXPECT_EQ(out.reports, (Reports{"scanned 0 1", "proposed 0", "block.incomplete_suffix.unbalanced_bracket 1"}));
    EXPECT_EQ(out.plans, (std::map<std::string, Plan>{{"0", styled("0", {{0, 7}})}}));
}

}  // namespace
}  // namespace leafmill::pdf::mixed_style
