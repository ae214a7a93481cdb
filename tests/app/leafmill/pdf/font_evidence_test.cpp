/*
 * Checks two steps that build on each other: collect_synthetic_italics proves that sheared spans
 * of an upright font stand for italics, and whole_unit_font_coverage decides whether a whole unit
 * has a style, taking the ids of proved spans as an optional input. The cases run on small
 * documents from the font fixture, where each inner list of spans becomes one line and one unit.
 * Unit indexes therefore equal line positions, and the expected witnesses and ids rely on that.
 * Several cases change the units after building, since the document itself is const.
 */
#include "app/leafmill/errors.h"
#include "app/leafmill/pdf/font_evidence.h"
#include "app/leafmill/pdf/synthetic_italic.h"

#include "app/leafmill/text.h"
#include "tests/app/leafmill/pdf/font_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf {
namespace {

using namespace font_fixture;

TEST(SyntheticItalicTest, SpanMetricsAndRegularity) {
    struct Case {
        const char* name;
        Matrix matrix;
        double height;
        std::optional<std::array<double, 4>> expected;
    };
    // The expected values are the two scales, the box height and the shear: 2.5 over a scale of 10
    // gives 0.25. A b of -0.0 passes as zero, but 0.000001 already rules the span out, so there is
    // no tolerance for rotation. A zero scale or a zero height gives no metrics.
    const Case cases[] = {
        {"forward shear", {10, 0, 2.5, 10, 0, 0}, 9, std::array<double, 4>{10, 10, 9, 0.25}},
        {"upright", {10, 0, 0, 10, 0, 0}, 9, std::array<double, 4>{10, 10, 9, 0}},
        {"backward", {10, 0, -2, 10, 0, 0}, 9, std::array<double, 4>{10, 10, 9, -0.2}},
        {"negative zero b", {10, -0.0, 0, 10, 0, 0}, 9, std::array<double, 4>{10, 10, 9, 0}},
        {"rotated", {10, 0.000001, 0, 10, 0, 0}, 9, std::nullopt},
        {"mirrored", {0, 0, 0, 10, 0, 0}, 9, std::nullopt},
        {"flipped", {10, 0, 0, 0, 0, 0}, 9, std::nullopt},
        {"flat box", {10, 0, 0, 10, 0, 0}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Doc doc = build({{SpanSpec{"abcd", c.matrix, c.height}}});
        EXPECT_EQ(_metrics(v4(doc, 0)), c.expected) << c.name;
    }
    Doc doc = build({{SpanSpec{"a", {10, 0, 0, 10, 0, 0}, 9, font(false, false), true}},
                     {SpanSpec{"a", {10, 0, 0, 10, 0, 0}, 9, font(false, false), false}},
                     {SpanSpec{"a", {10, 0, 0, 10, 0, 0}, 9, font(false, std::nullopt), true}},
                     {SpanSpec{"a", {10, 0, 0, 10, 0, 0}, 9, font(false, true), true}}});
    EXPECT_TRUE(_regular(v4(doc, 0)));
    EXPECT_FALSE(_regular(v4(doc, 1)));
    EXPECT_FALSE(_regular(v4(doc, 2)));
    EXPECT_FALSE(_regular(v4(doc, 3)));
    EXPECT_EQ(synthetic_italic::POLICY, SyntheticItalicPolicy{});
}

// The third entry over the scale gives a shear of 2.5 / 10 = 0.25, with b left at zero so that the
// span still has metrics.
const Matrix SHEARED{10, 0, 2.5, 10, 0, 0};

TEST(SyntheticItalicTest, ProofNeedsThreeUprightWitnessesOfTheSameFontAndSize) {
    // The Doc ends with each call, so what is checked afterwards has to live in the returned
    // proofs.
    auto proofs = [](std::vector<std::vector<SpanSpec>> lines) {
        Doc doc = build(lines);
        return collect_synthetic_italics(*doc.document, doc.units);
    };
    // Each SpanSpec builds its own default font object, so target and witnesses share equal font
    // values, not one pointer.
    std::vector<SpanSpec> target{SpanSpec{"Exit now", SHEARED}};
    std::vector<SpanSpec> upright{SpanSpec{"Upright"}};
    auto found = proofs({target, upright, upright, upright, upright});
    ASSERT_EQ(found.size(), 1u);
    const auto& proof = found[0].second;
    EXPECT_EQ(proof.revision, "pdf-synthetic-italic-1");
    EXPECT_EQ(proof.shear, 0.25);
    ASSERT_EQ(proof.witnesses.size(), 3u);
    EXPECT_EQ(proof.witnesses[0].first, 1);  // seed order; the fourth is never looked at
    EXPECT_EQ(proof.witnesses[2].first, 3);
    EXPECT_EQ(proof.witnesses[0].second, std::vector<std::string>{"pdf:line:0:1.0"});

    EXPECT_TRUE(proofs({target, upright, upright}).empty());  // two witnesses
    // The target box is 10 high. A witness of 10.5 still counts as the same size and one of 10.6
    // does not; with two good witnesses beside it, the third decides the result.
    std::vector<SpanSpec> tall{SpanSpec{"Upright", {10, 0, 0, 10, 0, 0}, 10.6}};
    std::vector<SpanSpec> near{SpanSpec{"Upright", {10, 0, 0, 10, 0, 0}, 10.5}};
    EXPECT_TRUE(proofs({target, upright, upright, tall}).empty());
    EXPECT_EQ(proofs({target, upright, upright, near}).size(), 1u);
    std::vector<SpanSpec> short_line{SpanSpec{"abc"}};  // three glyphs are no witness
    EXPECT_TRUE(proofs({target, upright, upright, short_line}).empty());
    // This font differs from the target's only in the bold flag, which is enough to lose the third
    // witness.
    std::vector<SpanSpec> other_font{SpanSpec{"Upright", {10, 0, 0, 10, 0, 0}, 10, font(true, false)}};
    EXPECT_TRUE(proofs({target, upright, upright, other_font}).empty());
    // The shear is -0.3: its size would not be the obstacle, its direction is, as the upright
    // lines are otherwise sufficient.
    std::vector<SpanSpec> backward{SpanSpec{"Exit now", {10, 0, -3, 10, 0, 0}}};
    EXPECT_TRUE(proofs({backward, upright, upright, upright}).empty());
    // The spans of one unit have to agree on their shear. Here 0.30 and 0.33 are too far apart and
    // neither span is proved, while 0.30 and 0.31 below pass and give one proof per span.
    std::vector<SpanSpec> spread{SpanSpec{"Exit", {10, 0, 3.0, 10, 0, 0}}, SpanSpec{"now", {10, 0, 3.3, 10, 0, 0}}};
    EXPECT_TRUE(proofs({spread, upright, upright, upright}).empty());
    std::vector<SpanSpec> close{SpanSpec{"Exit", {10, 0, 3.0, 10, 0, 0}}, SpanSpec{"now", {10, 0, 3.1, 10, 0, 0}}};
    EXPECT_EQ(proofs({close, upright, upright, upright}).size(), 2u);
}

TEST(SyntheticItalicTest, SeedCapWitnessIndependenceAndUnknownSpans) {
    std::vector<SpanSpec> target{SpanSpec{"Exit now", SHEARED}};
    std::vector<SpanSpec> upright{SpanSpec{"Upright"}};
    auto with_seeds = [&](std::size_t seeds) {
        // The target comes first, so it is unit 0 and the seeds are units 1 up to the given count.
        std::vector<std::vector<SpanSpec>> lines{target};
        lines.insert(lines.end(), seeds, upright);
        Doc doc = build(lines);
        return collect_synthetic_italics(*doc.document, doc.units).size();
    };
    EXPECT_EQ(with_seeds(256), 1u);
    // One seed more drops every seed of that page and font.
    EXPECT_EQ(with_seeds(257), 0u);

    Doc doc = build({target, upright, upright, upright});
    doc.units[0].independent_witness = false;  // the target itself may still be proved
    EXPECT_EQ(collect_synthetic_italics(*doc.document, doc.units).size(), 1u);
    // Of the three upright lines two remain as seeds, one short of the three a proof needs. Unit 0
    // is still marked dependent, which the check before showed to be harmless.
    doc.units[2].independent_witness = false;  // a dependent unit gives no seed
    EXPECT_TRUE(collect_synthetic_italics(*doc.document, doc.units).empty());

    Doc unknown = build({target, upright, upright, upright});
    // Only the unit's mapping is redirected; the document keeps its spans, so the id no longer
    // resolves.
    unknown.units[1].mapping[0].source.span_id = "pdf:span:elsewhere";
    EXPECT_THROW(collect_synthetic_italics(*unknown.document, unknown.units), KeyError);
    // Blanks carry no content, so the unknown span is never looked up.
    unknown.units[1].mapping[0].source.text = " \t";
    EXPECT_NO_THROW(collect_synthetic_italics(*unknown.document, unknown.units));
}

TEST(FontCoverageTest, WholeUnitDecisions) {
    // The unknown font leaves the italic flag empty, which is different from false: it leads to
    // "indeterminate", not to "no_match".
    auto italic = font(false, true), upright = font(false, false), unknown = font(false, std::nullopt, "unknown");
    struct Case {
        const char* name;
        std::vector<SpanSpec> spans;
        const char* decision;
        std::size_t negative, neutral;
    };
    // Upright punctuation is excused only as a run at the very end of the unit. "Exit" plus "."
    // matches with one neutral source, while a comma between italic letters, or a full stop
    // followed by a line feed, counts as negative. Italic dots or blanks alone do not match, yet
    // give no negative source. The empty braces replace the default matrix of SpanSpec; these
    // decisions turn on text and style.
    const Case cases[] = {
        {"all italic", {SpanSpec{"Exit", {}, 10, italic}}, "match", 0, 0},
        {"upright full stop closes", {SpanSpec{"Exit", {}, 10, italic}, SpanSpec{".", {}, 10, upright}}, "match", 0, 1},
        {"upright letters", {SpanSpec{"Ex", {}, 10, italic}, SpanSpec{"it.", {}, 10, upright}}, "no_match", 1, 0},
        {"upright comma inside",
         {SpanSpec{"a", {}, 10, italic}, SpanSpec{",", {}, 10, upright}, SpanSpec{"b", {}, 10, italic}}, "no_match", 1,
         0},
        {"unknown style", {SpanSpec{"Exit", {}, 10, italic}, SpanSpec{"x", {}, 10, unknown, false}}, "indeterminate", 0,
         0},
        {"only punctuation", {SpanSpec{"...", {}, 10, italic}}, "no_match", 0, 0},
        {"blanks only", {SpanSpec{"  ", {}, 10, italic}}, "no_match", 0, 0},
        {"full stop before a line feed", {SpanSpec{"Exit", {}, 10, italic}, SpanSpec{".\n", {}, 10, upright}},
         "no_match", 1, 0},
    };
    for (const auto& c : cases) {
        Doc doc = build({c.spans});
        auto records = whole_unit_font_coverage(*doc.document, doc.units, "italic");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].decision, c.decision) << c.name;
        EXPECT_EQ(records[0].negative_sources.size(), c.negative) << c.name;
        EXPECT_EQ(records[0].neutral_terminal_sources.size(), c.neutral) << c.name;
        // Passing false as the last argument leaves out the source lists but must not change the
        // decision.
        auto quiet = whole_unit_font_coverage(*doc.document, doc.units, "italic", std::nullopt, false);
        EXPECT_EQ(quiet[0].decision, c.decision) << c.name;
        EXPECT_TRUE(quiet[0].negative_sources.empty() && quiet[0].neutral_terminal_sources.empty()) << c.name;
    }
    // The negative witness is narrowed to the letters before the terminal run.
    Doc narrowed = build({{SpanSpec{"ab", {}, 10, italic}, SpanSpec{"cde.", {}, 10, upright}}});
    // The upright span covers "cde." at offsets 2 to 6 of the unit; the reported source stops
    // before the full stop. The record is copied, so it does not depend on the returned list.
    auto record = whole_unit_font_coverage(*narrowed.document, narrowed.units, "italic")[0];
    ASSERT_EQ(record.negative_sources.size(), 1u);
    EXPECT_EQ(record.negative_sources[0].text, "cde");
    // A proved synthetic italic counts as italic, for italic only.
    Doc proved = build({{SpanSpec{"Exit", {}, 10, upright}}});
    // The font itself stays upright. The proof reaches the coverage step only as a set of span
    // ids, so the same id can turn the italic result and leave the bold one alone.
    const std::string id = v4(proved, 0).id;
    EXPECT_EQ(whole_unit_font_coverage(*proved.document, proved.units, "italic", std::set<std::string>{id})[0].decision,
              "match");
    EXPECT_EQ(whole_unit_font_coverage(*proved.document, proved.units, "bold", std::set<std::string>{id})[0].decision,
              "no_match");
    EXPECT_TRUE(whole_unit_font_coverage(*proved.document, {}, "italic").empty());
}

}  // namespace
}  // namespace leafmill::pdf
