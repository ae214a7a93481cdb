/*
 * Pins the scoring that sorts speaker-label candidates into PRIMARY, REVIEW and SUSPICIOUS, one
 * stage at a time. Label lengths feed a population with an outlier test, label characters feed a
 * Shape of counts and flags, and occurrence ordinals feed a dispersion; tier then combines a set
 * of flags with a shape. The record tests cover the JSON forms, equality and hashing of the types
 * that carry these figures. Expected numbers are compared exactly, so both the rounding to six
 * decimals and the thresholds are fixed here.
 */
#include "app/leafmill/candidate_plausibility.h"

#include "app/leafmill/pdf/plausibility_policy.h"
#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

using namespace leafmill;
using namespace leafmill::plausibility;

namespace {

// Occurrence ids are the candidate id with a running index, so candidate("c", "A", {7, 9}) holds
// c#0 at ordinal 7 and c#1 at ordinal 9.
PlausibilityCandidate candidate(const std::string& id, const std::string& label, std::vector<std::int64_t> ordinals) {
    PlausibilityCandidate c{id, label, {}};
    for (std::size_t i = 0; i < ordinals.size(); ++i) {
        c.occurrences.push_back({id + "#" + std::to_string(i), ordinals[i]});
    }
    return c;
}

// Labels are runs of A with one occurrence each at ordinal 0, so the candidates differ in nothing
// but id and length.
std::vector<PlausibilityCandidate> with_lengths(const std::vector<int>& lengths) {
    std::vector<PlausibilityCandidate> out;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        out.push_back(candidate("c" + std::to_string(i), std::string(static_cast<std::size_t>(lengths[i]), 'A'), {0}));
    }
    return out;
}

// With no script given, the capitalization flag stays off whatever the label; the other counts and
// flags work the same.
Shape shape_of(const std::u32string& label, std::optional<std::string> script = std::nullopt) {
    return plausibility::shape(label, script);
}


}  // namespace

TEST(PlausibilityPolicy, ValuesAndBodyOnlySupport) {
    EXPECT_EQ(POLICY.version, "candidate-plausibility-3");
    EXPECT_EQ(PDF_POLICY.version, "pdf-candidate-plausibility-2");
    EXPECT_EQ(pdf::PDF_REVIEW_POLICY, pdf::PdfReviewPolicy{});
    struct Case {
        const CandidatePlausibilityPolicy* policy;
        std::int64_t total, speakers, bodies;
        bool want;
    };
    // Under POLICY a share of 4/5 in the body is enough while 2/3 is not, and a single occurrence
    // fails even when it is a body one. PDF_POLICY accepts that single occurrence, and also four
    // occurrences with none in the body, but refuses four when one of them is a speaker one.
    const Case cases[] = {
        {&POLICY, 0, 0, 0, false},     {&PDF_POLICY, 0, 0, 0, false}, {&POLICY, 4, 1, 3, false},
        {&POLICY, 2, 0, 2, true},      {&POLICY, 3, 0, 2, false},     {&POLICY, 5, 0, 4, true},
        {&POLICY, 1, 0, 1, false},     {&PDF_POLICY, 4, 0, 0, true},  {&PDF_POLICY, 1, 0, 1, true},
        {&PDF_POLICY, 4, 1, 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.policy->supports_body_only(c.total, c.speakers, c.bodies), c.want)
            << c.policy->version << " " << c.total << "," << c.speakers << "," << c.bodies;
    }
}

TEST(PlausibilityRecords, JsonForms) {
    const CandidatePlausibilityContext context{10, std::nullopt};
    EXPECT_TRUE(context.format_evidence.empty());
    EXPECT_FALSE(context.pdf_evidence || context.paired_script);
    EXPECT_EQ((PlausibilityCandidate{"a", "A", {}}).occurrence_count(), 0);

    // Filled by position, so the order of the members matters. The last two, the speaker and body
    // context counts, are not given and take their default of 0, as the expected text shows.
    const CandidatePlausibilityMetrics metrics{3,    0.123456789, std::nullopt, std::nullopt, std::nullopt, 5, 1,
                                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0,
                                               1.0,  0.0,         0.0,          0.0};
    EXPECT_EQ(metrics.to_dict().dump(),
              R"({"occurrenceCount":3,"relativeFrequency":0.123456789,"occupiedBinCount":null,)"
              R"("normalizedEntropy":null,"maxWindowRatio":null,"codePointLength":5,"tokenCount":1,)"
              R"("lengthMedian":null,"lengthMad":null,"lengthIqr":null,"lengthModifiedZ":null,"hanRatio":0.0,)"
              R"("latinRatio":1.0,"digitRatio":0.0,"whitespaceRatio":0.0,"punctuationRatio":0.0,)"
              R"("speakerContextOccurrences":0,"bodyContextOccurrences":0})");
    const CandidatePlausibilityEvidence plain{"x", {"low_frequency", "singleton"}, metrics, "REVIEW"};
    CandidatePlausibilityEvidence with_pdf = plain;
    // The PDF evidence takes part in equality but is not written by to_dict: both records give the
    // same JSON and still compare unequal.
    with_pdf.pdf_evidence = pdf::PdfCandidateReviewEvidence{"x", {"o"}, {}, {}, {}, {1}, {}};
    EXPECT_EQ(plain.to_dict(), with_pdf.to_dict());
    EXPECT_NE(plain, with_pdf);
    const Json d = plain.to_dict();
    EXPECT_EQ(d["flags"], Json::parse(R"(["low_frequency","singleton"])"));  // not re-sorted
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"candidateId", "flags", "metrics", "reviewTier"}));
    EXPECT_EQ(CandidatePlausibilityResult{}.to_dict().dump(), R"({"policyVersion":"candidate-plausibility-3","evidence":[]})");
}

TEST(PlausibilityRecords, EqualRecordsHashAlike) {
    const PlausibilityCandidate a{"a", "ANNA", {{"o1", 3}}};
    PlausibilityCandidate b = a;
    EXPECT_EQ(std::hash<PlausibilityCandidate>{}(a), std::hash<PlausibilityCandidate>{}(b));
    // A missing ordinal makes a different record from ordinal 3, so the set below keeps two
    // entries out of three.
    b.occurrences[0].ordinal = std::nullopt;
    EXPECT_NE(a, b);
    std::unordered_set<PlausibilityCandidate> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    std::unordered_set<CandidatePlausibilityPolicy> policies{POLICY, PDF_POLICY, POLICY};
    EXPECT_EQ(policies.size(), 2u);
    EXPECT_EQ(std::hash<pdf::PdfReviewPolicy>{}(pdf::PDF_REVIEW_POLICY), std::hash<pdf::PdfReviewPolicy>{}({}));
}

TEST(PlausibilityLength, PopulationAndOutliers) {
    // Ratios are rounded to six decimals, and a zero denominator gives 0.0 instead of a division
    // by zero.
    EXPECT_EQ(ratio(2, 3), 0.666667);
    EXPECT_EQ(ratio(1, 3), 0.333333);
    EXPECT_EQ(ratio(5, 0), 0.0);
    EXPECT_EQ(ratio(0, 0), 0.0);

    // Four candidates are too few for statistics and leave the population empty, whereas the cases
    // below get theirs from five. The outlier test then falls back on a fixed limit: 81 characters
    // are flagged, 80 are not, and no z value is reported.
    const auto four = length_population(with_lengths({1, 2, 3, 4}), POLICY);
    EXPECT_EQ(four, LengthPopulation{});
    EXPECT_FALSE(four.iqr());
    EXPECT_EQ(length_outlier(81, four, POLICY), std::make_pair(true, std::optional<double>{}));
    EXPECT_EQ(length_outlier(80, four, POLICY), std::make_pair(false, std::optional<double>{}));

    struct Case {
        std::vector<int> lengths;
        LengthPopulation population;
        std::vector<std::tuple<int, bool, std::optional<double>>> tests;
    };
    // The population holds median, MAD and the two quartiles, interpolated between neighbours. For
    // 2,2,3,3,4 the median is 3 and the deviations 1,1,0,0,1 give a MAD of 1, so length 9 scores
    // 0.6745 * (9 - 3) / 1 = 4.047 and is flagged, while 5 scores 1.349 and is not. In the last
    // three cases the MAD is 0 and the score cannot be formed; long labels are still flagged,
    // without a z, and neighbouring lengths such as 14 and 15 pin the exact bound.
    const Case cases[] = {
        {{2, 2, 3, 3, 4}, {3.0, 1.0, 2.0, 3.0}, {{3, false, {}}, {5, false, 1.349}, {9, true, 4.047}}},
        {{2, 3, 4, 5, 6, 7}, {4.5, 1.5, 3.25, 5.75}, {{10, false, 2.473167}, {14, true, 4.271833}}},
        {{1, 4, 4, 4, 4, 9, 10}, {4.0, 0.0, 4.0, 6.5}, {{14, false, {}}, {15, true, {}}}},
        {{3, 3, 3, 3, 7}, {3.0, 0.0, 3.0, 3.0}, {{6, false, {}}, {7, true, {}}}},
        {{10, 10, 10, 10, 10}, {10.0, 0.0, 10.0, 10.0}, {{19, false, {}}, {20, true, {}}}},
    };
    for (const auto& c : cases) {
        const auto population = length_population(with_lengths(c.lengths), POLICY);
        EXPECT_EQ(population, c.population);
        for (const auto& [length, outlier, z] : c.tests) {
            EXPECT_EQ(length_outlier(length, population, POLICY), std::make_pair(outlier, z)) << length;
        }
    }
    // The quartiles of this population are 4.0 and 6.5, hence 2.5.
    EXPECT_EQ(length_population(with_lengths({1, 4, 4, 4, 4, 9, 10}), POLICY).iqr(), 2.5);
}

TEST(PlausibilityShape, CountsAndFlags) {
    // Shape is compared by position: length and token count come first, the fourth value is the
    // Latin count, the seventh the whitespace count, and the middle one of the three flags is
    // unusual whitespace.
    EXPECT_EQ(shape_of(U"", "LATIN"), (Shape{0, 0, 0, 0, 0, 0, 0, 0, false, false, false}));
    EXPECT_EQ(shape_of(U"  "), (Shape{2, 0, 0, 0, 0, 0, 2, 0, false, true, false}));
    EXPECT_EQ(shape_of(U"NURSE "), (Shape{6, 1, 0, 5, 0, 0, 1, 0, false, false, false}));
    // One trailing space is ordinary, as the line above shows, but two in a row are unusual.
    // Further down a single no-break space, tab or ideographic space is enough.
    EXPECT_TRUE(shape_of(U"NURSE  ").unusual_whitespace);
    EXPECT_TRUE(shape_of(U"NURSE.").terminal_punctuation);
    EXPECT_EQ(shape_of(U"NURSE.").punctuation_count, 1);
    // Trailing spaces are passed over when the last character is looked up, so the full stop still
    // counts as terminal.
    EXPECT_TRUE(shape_of(U"NURSE.  ").terminal_punctuation);
    // Symbols such as the dollar or trade mark sign add to the punctuation count but never end a
    // sentence, so the terminal flag stays off.
    for (const std::u32string symbol : {U"NURSE$", U"NURSE\u2122"}) {
        EXPECT_EQ(shape_of(symbol).punctuation_count, 1);
        EXPECT_FALSE(shape_of(symbol).terminal_punctuation);
    }
    EXPECT_EQ(shape_of(U"(NURSE)").punctuation_count, 2);
    EXPECT_TRUE(shape_of(U"(NURSE)").terminal_punctuation);
    const Shape nbsp = shape_of(U"A\u00A0B");
    EXPECT_EQ(nbsp.whitespace_count, 1);
    EXPECT_EQ(nbsp.token_count, 2);
    EXPECT_TRUE(nbsp.unusual_whitespace);
    EXPECT_TRUE(shape_of(U"\tA").unusual_whitespace);
    EXPECT_TRUE(shape_of(U"A\u3000B").unusual_whitespace);
    // U+200B, the zero width space, adds to the length only: it is not counted as whitespace and
    // does not split the token.
    EXPECT_EQ(shape_of(U"a\u200Bb"), (Shape{3, 1, 0, 2, 0, 0, 0, 0, false, false, false}));

    struct Cap {
        std::u32string label;
        bool want;
    };
    // The flag marks labels whose cased letters are lower case, with digits and spaces ignored.
    // U+0138 is a lower-case letter without an upper-case partner: alone it is not flagged, next
    // to an x it is. U+01C5 is a title-case letter and so keeps its label from being flagged.
    const Cap caps[] = {{U"nurse", true},       {U"NURSE", false},          {U"Nurse", false},
                        {U"NuRSE", false},      {U"1 nurse", true},         {U"\u0138x", true},
                        {U"\u0138", false},     {U"\u00DFtraße", true},     {U"\u01C5ab", false}};
    for (const auto& c : caps) {
        EXPECT_EQ(shape_of(c.label, "LATIN").unusual_capitalization, c.want) << text::to_utf8(c.label);
        EXPECT_FALSE(shape_of(c.label, "HAN").unusual_capitalization);
        EXPECT_FALSE(shape_of(c.label).unusual_capitalization);
    }

    // Fullwidth letters and the micro sign are letters but not Latin ones here, so they land in
    // the remaining group.
    EXPECT_EQ(shape_of(U"\uFF21\uFF22").other_letter_count, 2);
    EXPECT_EQ(shape_of(U"\uFF21\uFF22").latin_count, 0);
    EXPECT_EQ(shape_of(U"\u00B5").other_letter_count, 1);
    // Superscript two, circled one and fullwidth one each count as a digit. The Roman numeral, the
    // fraction and the ideographic zero below do not: they add to the length and to none of the
    // groups summed there.
    EXPECT_EQ(shape_of(U"\u00B2\u2460\uFF11").digit_count, 3);
    const Shape none = shape_of(U"\u2160\u00BD\u3007");
    EXPECT_EQ(none.length, 3);
    EXPECT_EQ(none.digit_count + none.other_letter_count + none.han_count + none.punctuation_count, 0);
    EXPECT_EQ(shape_of(U"\u3005").other_letter_count, 1);
    EXPECT_TRUE(shape_of(U"\u4E00\u3002").terminal_punctuation);
    EXPECT_TRUE(shape_of(U"\u4E00\uFF1A").terminal_punctuation);
    EXPECT_EQ(shape_of(U"\u271D").punctuation_count, 1);
    // Several of these are the last code point of a Han range, and the list below holds the one
    // right after it: U+4DBF and U+4DC0, U+2FA1F and U+2FA20, U+323AF and U+323B0. An off-by-one
    // in a range bound shows up here.
    for (char32_t han : {U'\U0002A6E0', U'\u4DBF', U'\u4E00', U'\u9FFF', U'\U0002FA1F', U'\U00030000', U'\U000323AF'}) {
        EXPECT_TRUE(is_han(han)) << static_cast<unsigned>(han);
    }
    for (char32_t not_han : {U'\u4DC0', U'\uFB00', U'\U0002FA20', U'\U000323B0', U'\u3005'}) {
        EXPECT_FALSE(is_han(not_han)) << static_cast<unsigned>(not_han);
    }
    for (char32_t latin : {U'a', U'Z', U'\u01C0', U'\u1D00', U'\u2090'}) EXPECT_TRUE(is_latin(latin));
    for (char32_t other : {U'\uFF21', U'\u1D43', U'\u00B5', U'\u00AA', U'\u24B6', U'\u271D', U'\u0363'}) {
        EXPECT_FALSE(is_latin(other)) << static_cast<unsigned>(other);
    }
}

TEST(PlausibilityShape, ScriptMixes) {
    struct Case {
        std::u32string label;
        std::int64_t min_letters;
        bool want;
    };
    // The smaller script needs a large enough share: one Han letter beside four Latin ones (1/5)
    // is a mix, beside five (1/6) it is not. A label with fewer letters than the minimum is never
    // a mix. Greek with Cyrillic does not count either, since both fall into the group of other
    // letters.
    const Case cases[] = {
        {U"\u4E00\u4E01a", 2, true},   {U"\u4E00abcd", 2, true}, {U"\u4E00abcde", 2, false},
        {U"\u4E00\u4E01", 2, false},   {U"a\u03B1", 2, true},    {U"\u4E00a", 4, false},
        {U"\u03B1\u0431", 2, false},
    };
    for (const auto& c : cases) {
        // The policy is copied for each case, so the shared POLICY keeps its own minimum.
        CandidatePlausibilityPolicy policy = POLICY;
        policy.mixed_script_min_letters = c.min_letters;
        EXPECT_EQ(mixed_script(shape_of(c.label), policy), c.want) << text::to_utf8(c.label);
    }
    const Shape plain = shape_of(U"\u4E00a");
    // A Han and Latin mix is explained when the context names those two scripts as a pair, in
    // either order. A missing partner, the same script twice, or a third script such as the
    // hiragana letter below leaves it unexplained.
    EXPECT_TRUE(paired_mix(plain, {0, "HAN", {}, {}, "LATIN"}));
    EXPECT_TRUE(paired_mix(plain, {0, "LATIN", {}, {}, "HAN"}));
    EXPECT_FALSE(paired_mix(plain, {0, "HAN", {}, {}, std::nullopt}));
    EXPECT_FALSE(paired_mix(plain, {0, "HAN", {}, {}, "HAN"}));
    EXPECT_FALSE(paired_mix(shape_of(U"\u4E00a\u3042"), {0, "HAN", {}, {}, "LATIN"}));
}

TEST(PlausibilityDispersion, BinsEntropyAndBursts) {
    struct Case {
        std::vector<std::int64_t> ordinals;
        std::int64_t blocks;
        Dispersion want;
    };
    // The document is cut into eight bins and the entropy is divided by ln 8. In the first case
    // the bins hold 2, 3 and 1 occurrences: 1.0114 / 2.0794 = 0.486383. The burst ratio is the
    // largest share inside a sliding window that grows with the document: for 30 blocks it covers
    // two ordinals, 2/6 = 0.333333, and for 20 blocks just one, where the repeated ordinal 1 gives
    // 2/4.
    const Case cases[] = {
        {{3, 5, 40, 41, 42, 99}, 100, {3, 0.486383, 0.5}},
        {{7}, 100, {1, 0.0, 1.0}},
        {{4, 4, 5, 6}, 100, {1, 0.0, 1.0}},
        {{0, 10, 20, 30, 40, 50, 60, 70}, 80, {8, 1.0, 0.125}},
        {{0, 1, 2, 3}, 4, {4, 0.666667, 0.25}},
        {{0, 1, 2, 3, 4}, 100, {1, 0.0, 1.0}},
        {{20, 21, 22, 23, 24, 25}, 30, {2, 0.333333, 0.333333}},
        {{1, 1, 2, 5}, 20, {2, 0.270426, 0.5}},
    };
    for (const auto& c : cases) {
        const auto got = dispersion(candidate("c", "A", c.ordinals), c.blocks, POLICY);
        EXPECT_EQ(got.occupied_bins, c.want.occupied_bins);
        EXPECT_EQ(got.entropy, c.want.entropy) << c.blocks;
        EXPECT_EQ(got.burst_ratio, c.want.burst_ratio) << c.blocks;
    }
    // One occupied bin gives negative zero. EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign
    // needs its own check.
    EXPECT_TRUE(std::signbit(dispersion(candidate("c", "A", {7}), 100, POLICY).entropy));
    // Without occurrences there is nothing to divide by, and the result is all zeros.
    EXPECT_EQ(dispersion(PlausibilityCandidate{"c", "A", {}}, 10, POLICY), (Dispersion{0, 0.0, 0.0}));
}

TEST(PlausibilityTier, Rules) {
    // Five characters are far below the length limit, so the flags alone decide the tier in the
    // table.
    const Shape short_label = shape_of(U"NURSE");
    struct Case {
        std::set<CandidateFlag> flags;
        std::string want;
    };
    // Frequency and spread flags leave a label PRIMARY by themselves, even four together, but they
    // can raise one that has another flag. digit_heavy with localized is REVIEW and with
    // low_frequency SUSPICIOUS, while length_outlier needs only localized to become SUSPICIOUS.
    // Some flags do not combine this way: han_sentence_punctuation with low_frequency stays at
    // REVIEW.
    const Case cases[] = {
        {{}, "PRIMARY"},
        {{"singleton", "low_frequency", "localized", "highly_bursty"}, "PRIMARY"},
        {{"terminal_punctuation"}, "REVIEW"},
        {{"terminal_punctuation", "digit_heavy"}, "REVIEW"},
        {{"terminal_punctuation", "digit_heavy", "localized"}, "SUSPICIOUS"},
        {{"digit_heavy", "localized"}, "REVIEW"},
        {{"digit_heavy", "low_frequency"}, "SUSPICIOUS"},
        {{"length_outlier", "localized"}, "SUSPICIOUS"},
        {{"punctuation_heavy", "singleton"}, "SUSPICIOUS"},
        {{"high_token_count", "punctuation_heavy"}, "SUSPICIOUS"},
        {{"high_token_count", "low_frequency"}, "SUSPICIOUS"},
        {{"unusual_capitalization"}, "REVIEW"},
        {{"long_han_label"}, "REVIEW"},
        {{"han_sentence_punctuation", "low_frequency"}, "REVIEW"},
    };
    for (const auto& c : cases) EXPECT_EQ(tier(c.flags, short_label, POLICY), c.want);
    // Length counts even with no flags set: 80 characters pass and 81 are SUSPICIOUS, the same
    // limit as in the length test for small populations.
    EXPECT_EQ(tier({}, shape_of(std::u32string(80, U'A')), POLICY), "PRIMARY");
    EXPECT_EQ(tier({}, shape_of(std::u32string(81, U'A')), POLICY), "SUSPICIOUS");
}
