/*
 * Feeds hand-made candidates to analyze_plausibility_facts and checks rejected input, flags,
 * metrics, review tiers and the order of the results. The builders at the top produce candidates
 * and PDF evidence that agree with each other by default, so a test alters one part and any change
 * in the outcome comes from that part. Many cases come in pairs on either side of a threshold.
 */
#include "app/leafmill/candidate_plausibility.h"

#include <gtest/gtest.h>

#include <functional>

using namespace leafmill;

namespace {

// Occurrence ids are the candidate id plus a running number, such as "a#0" and "a#1". The tests
// write these ids out by hand, so the scheme must stay as it is. Ordinals are taken unchecked and
// may repeat or be negative.
PlausibilityCandidate cand(const std::string& id, const std::string& label, std::vector<std::int64_t> ordinals) {
    PlausibilityCandidate c{id, label, {}};
    for (std::size_t i = 0; i < ordinals.size(); ++i) c.occurrences.push_back({id + "#" + std::to_string(i), ordinals[i]});
    return c;
}

std::vector<std::string> ids(const PlausibilityCandidate& c) {
    std::vector<std::string> out;
    for (const auto& o : c.occurrences) out.push_back(o.occurrence_id);
    return out;
}

// Both pdf_evidence and pdf_options use this, so evidence and analysis name the same source unless
// a test changes one of them.
SourceContext pdf_source(const std::string& token = "tok") {
    return SourceContext{SourceFormat::pdf, token, "reader", "1", "full", "rules-1", std::string("geo")};
}

// Lists the candidate's occurrences in their own order and leaves the furniture, speaker and body
// lists empty. The two default pages keep the entry from counting as confined to one page.
pdf::PdfCandidateReviewEvidence pdf_entry(const PlausibilityCandidate& c, std::vector<std::int64_t> pages = {0, 1}) {
    return pdf::PdfCandidateReviewEvidence{c.candidate_id, ids(c), {}, {}, {}, std::move(pages), {}};
}

pdf::PdfReviewEvidence pdf_evidence(std::vector<pdf::PdfCandidateReviewEvidence> entries, std::size_t pages = 4,
                                    bool compatible = true) {
    // Eligible pages are numbered from 0, so pages = 4 gives 0 to 3.
    std::vector<std::int64_t> eligible;
    for (std::size_t i = 0; i < pages; ++i) eligible.push_back(static_cast<std::int64_t>(i));
    return pdf::PdfReviewEvidence{pdf_source(), "det-1", "matched", compatible, eligible, {}, std::move(entries)};
}

PlausibilityOptions pdf_options() { return PlausibilityOptions{true, pdf_source()}; }

// Returns the message of an std::invalid_argument, or an empty string when nothing is thrown.
// Other exception types pass through and fail the test.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// The reference points into the result, so the result has to be a named object that outlives it.
const CandidatePlausibilityEvidence& find(const CandidatePlausibilityResult& r, const std::string& id) {
    for (const auto& e : r.evidence) {
        if (e.candidate_id == id) return e;
    }
    throw std::runtime_error("no evidence for " + id);
}

bool has_flag(const CandidatePlausibilityEvidence& e, const std::string& flag) {
    return std::find(e.flags.begin(), e.flags.end(), flag) != e.flags.end();
}

}  // namespace

TEST(PlausibilityAnalysis, InputChecks) {
    const auto a = cand("a", "ALICE", {0, 5});
    // No candidates and no blocks is valid input, and the policy version is filled in even then.
    EXPECT_EQ(analyze_plausibility_facts({}, {0, std::nullopt}).evidence.size(), 0u);
    EXPECT_EQ(analyze_plausibility_facts({}, {0, std::nullopt}).policy_version, "candidate-plausibility-3");

    const std::string cover = "document_block_count must cover every occurrence ordinal";
    struct Case {
        std::vector<PlausibilityCandidate> candidates;
        CandidatePlausibilityContext context;
        PlausibilityOptions options;
        // An empty message means the input must be accepted.
        std::string message;
    };
    auto no_ordinal = a;
    no_ordinal.occurrences[0].ordinal = std::nullopt;
    auto dup_pdf = pdf_evidence({pdf_entry(a), pdf_entry(a)});
    auto other_source = pdf_evidence({pdf_entry(a)});
    // One differing field of the source context is enough to make the evidence count as another
    // generation.
    other_source.source_context.parser_version = "2";
    auto reordered = pdf_entry(a);
    // Holds the same ids in another order, which must be refused: the evidence has to match the
    // candidate's occurrences position by position.
    std::swap(reordered.occurrence_ids[0], reordered.occurrence_ids[1]);
    auto repeated_speaker = pdf_entry(a);
    // Both ids belong to the candidate, so only the repetition can cause the refusal.
    repeated_speaker.speaker_occurrence_ids = {"a#0", "a#0"};
    auto foreign_body = pdf_entry(a);
    foreign_body.body_occurrence_ids = {"b#0"};
    auto speaker_only = pdf_entry(a);
    // Paired with furniture_only below. When the evidence is marked incompatible, speaker context
    // is refused while furniture alone is still accepted.
    speaker_only.speaker_occurrence_ids = {"a#1"};
    auto furniture_only = pdf_entry(a);
    furniture_only.furniture_occurrence_ids = {"a#0", "a#1"};
    // Candidate a has ordinals 0 and 5, so 5 blocks are too few and 6 suffice. PDF analysis needs
    // no block count or ordinals, and it ignores format evidence for an unknown id that a non-PDF
    // run rejects. Format counts are compared with the occurrences one at a time: 2 and 2 pass for
    // two occurrences, 3 and 0 do not.
    const Case cases[] = {
        {{a}, {6, "JA"}, {}, "script context must be HAN, LATIN or absent"},
        {{a}, {6, "LATIN", {}, {}, "latin"}, {}, "script context must be HAN, LATIN or absent"},
        {{}, {-1, std::nullopt}, {}, cover},
        {{a}, {5, std::nullopt}, {}, cover},
        {{a}, {6, std::nullopt}, {}, ""},
        {{no_ordinal}, {6, std::nullopt}, {}, cover},
        {{cand("e", "E", {})}, {0, std::nullopt}, {}, ""},
        {{cand("n", "N", {-1})}, {1, std::nullopt}, {}, ""},
        {{cand("n", "N", {-1, -3})}, {0, std::nullopt}, {}, "nonempty candidates require a nonempty document"},
        {{no_ordinal}, {0, std::nullopt}, pdf_options(), ""},
        {{a}, {6, std::nullopt, {}, pdf_evidence({pdf_entry(a)})}, {}, "PDF review evidence requires PDF candidates"},
        {{a}, {6, std::nullopt, {}, pdf_evidence({pdf_entry(a)})}, PlausibilityOptions{true}, "PDF review evidence requires PDF candidates"},
        {{a}, {0, std::nullopt, {}, dup_pdf}, pdf_options(), "PDF review evidence belongs to another candidate generation"},
        {{a}, {0, std::nullopt, {}, other_source}, pdf_options(), "PDF review evidence belongs to another candidate generation"},
        {{a}, {0, std::nullopt, {}, pdf_evidence({})}, pdf_options(), "PDF review evidence belongs to another candidate generation"},
        {{a}, {0, std::nullopt, {}, pdf_evidence({reordered})}, pdf_options(), "PDF review evidence occurrence mismatch"},
        {{a}, {0, std::nullopt, {}, pdf_evidence({repeated_speaker})}, pdf_options(), "PDF review evidence occurrence mismatch"},
        {{a}, {0, std::nullopt, {}, pdf_evidence({foreign_body})}, pdf_options(), "PDF review evidence occurrence mismatch"},
        {{a}, {0, std::nullopt, {}, pdf_evidence({speaker_only}, 4, false)}, pdf_options(), "PDF format evidence requires a compatible winning core"},
        {{a}, {0, std::nullopt, {}, pdf_evidence({furniture_only}, 4, false)}, pdf_options(), ""},
        {{a}, {0, std::nullopt, {{"zzz", 0, 0}}}, pdf_options(), ""},
        {{a}, {6, std::nullopt, {{"zzz", 0, 0}}}, {}, "format evidence must cover exactly the current candidates"},
        {{a}, {6, std::nullopt, {{"a", 0, 0}, {"a", 0, 0}}}, {}, "format evidence must cover exactly the current candidates"},
        {{a}, {6, std::nullopt, {{"a", 3, 0}}}, {}, "format evidence count exceeds candidate occurrences"},
        {{a}, {6, std::nullopt, {{"a", 0, -1}}}, {}, "format evidence count exceeds candidate occurrences"},
        {{a}, {6, std::nullopt, {{"a", 2, 2}}}, {}, ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The case number is the position in the table counted from 0, the only hint to which row
        // failed.
        EXPECT_EQ(failure([&] { analyze_plausibility_facts(c.candidates, c.context, c.options); }), c.message)
            << "case " << i;
    }
}

TEST(PlausibilityAnalysis, FlagsFromCountsAndShape) {
    // The candidates hold 1 + 2 + 3 + 3 = 9 occurrences, and relative frequency is a share of that
    // total.
    const std::vector<PlausibilityCandidate> candidates = {
        cand("one", "ONE", {0}),
        cand("two", "TWO", {0, 50}),
        cand("p6", "ABCDE.", {0, 30, 60}),  // 1 of 6: not punctuation heavy
        cand("p5", "ABCD!", {1, 31, 61}),   // 1 of 5: punctuation heavy
    };
    const auto r = analyze_plausibility_facts(candidates, {100, "LATIN"});
    EXPECT_EQ(find(r, "one").flags, (std::vector<std::string>{"singleton", "low_frequency", "localized"}));
    EXPECT_EQ(find(r, "two").flags, (std::vector<std::string>{"low_frequency"}));
    EXPECT_FALSE(has_flag(find(r, "p6"), "punctuation_heavy"));
    EXPECT_TRUE(has_flag(find(r, "p5"), "punctuation_heavy"));
    // Ratios are compared exactly because they come rounded to six decimals: 1 / 6 is 0.166667,
    // and 2 / 9 below is 0.222222.
    EXPECT_EQ(find(r, "p6").metrics.punctuation_ratio, 0.166667);
    EXPECT_EQ(find(r, "two").metrics.relative_frequency, 0.222222);

    // Script mixes need a script context; Han flags need HAN and low frequency.
    const auto mixed = cand("m", "\u4E00\u4E01AB", {0, 40, 80});
    EXPECT_FALSE(has_flag(analyze_plausibility_facts({mixed}, {100, std::nullopt}).evidence[0], "unusual_script_mix"));
    EXPECT_TRUE(has_flag(analyze_plausibility_facts({mixed}, {100, "LATIN"}).evidence[0], "unusual_script_mix"));
    // The last context field names a second script. With LATIN and HAN both expected, the same
    // label is no longer unusual.
    EXPECT_FALSE(has_flag(analyze_plausibility_facts({mixed}, {100, "LATIN", {}, {}, "HAN"}).evidence[0],
                          "unusual_script_mix"));

    const std::string seven = "\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06";
    const std::string six = "\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05";
    // Analyses a single candidate, so label, occurrence count and script can be varied one at a
    // time. A third occurrence is enough to lift the low-frequency condition.
    auto han = [&](const std::string& label, std::vector<std::int64_t> ordinals, const char* script) {
        return analyze_plausibility_facts({cand("h", label, std::move(ordinals))}, {100, script}).evidence[0];
    };
    EXPECT_TRUE(has_flag(han(seven, {0, 50}, "HAN"), "long_han_label"));
    // Six characters are still acceptable; the flag starts at seven.
    EXPECT_FALSE(has_flag(han(six, {0, 50}, "HAN"), "long_han_label"));
    EXPECT_FALSE(has_flag(han(seven, {0, 50, 90}, "HAN"), "long_han_label"));
    EXPECT_TRUE(has_flag(han("\u4E00,\u4E01", {0, 50}, "HAN"), "han_sentence_punctuation"));
    EXPECT_FALSE(has_flag(han("\u4E00,\u4E01", {0, 50, 90}, "HAN"), "han_sentence_punctuation"));
    // The ideographic full stop alone does not count, as the label has no Han character.
    EXPECT_FALSE(has_flag(han("AB\u3002", {0, 50}, "HAN"), "han_sentence_punctuation"));
    EXPECT_FALSE(has_flag(han(seven, {0, 50}, "LATIN"), "long_han_label"));

    // Body-only format evidence demotes a Word candidate.
    const auto body = analyze_plausibility_facts({cand("b", "BOB", {0, 40, 80})}, {100, std::nullopt, {{"b", 0, 3}}});
    EXPECT_EQ(body.evidence[0].review_tier, "SUSPICIOUS");
    EXPECT_EQ(body.evidence[0].metrics.body_context_occurrences, 3);
}

TEST(PlausibilityAnalysis, PdfSupportAndTier) {
    // The occurrences carry no ordinals, so whatever the PDF analysis says about spread has to
    // come from the pages in the entry.
    const PlausibilityCandidate three{"c", "CLARA", {{"c#0", std::nullopt}, {"c#1", std::nullopt}, {"c#2", std::nullopt}}};
    auto run = [&](const PlausibilityCandidate& c, pdf::PdfCandidateReviewEvidence entry, std::size_t pages) {
        return analyze_plausibility_facts({c}, {0, std::nullopt, {}, pdf_evidence({std::move(entry)}, pages)},
                                          pdf_options());
    };
    auto r = run(three, pdf_entry(three, {2}), 4);
    EXPECT_EQ(r.policy_version, "pdf-candidate-plausibility-2");
    EXPECT_EQ(r.evidence[0].flags, (std::vector<std::string>{"localized"}));
    EXPECT_EQ(r.evidence[0].review_tier, "PRIMARY");  // localisation comes after the tier
    // These measures describe spread over document blocks and stay unset in a PDF analysis.
    EXPECT_FALSE(r.evidence[0].metrics.occupied_bin_count || r.evidence[0].metrics.normalized_entropy ||
                 r.evidence[0].metrics.max_window_ratio);
    EXPECT_EQ(r.evidence[0].pdf_evidence, pdf_entry(three, {2}));
    // The flag needs one occupied page, at least four eligible pages and at least three
    // occurrences. This line and the next drop the first two conditions in turn, and TOBIAS with
    // two occurrences drops the last.
    EXPECT_TRUE(run(three, pdf_entry(three, {2}), 3).evidence[0].flags.empty());
    EXPECT_TRUE(run(three, pdf_entry(three, {2, 3}), 4).evidence[0].flags.empty());
    const PlausibilityCandidate two{"t", "TOBIAS", {{"t#0", std::nullopt}, {"t#1", std::nullopt}}};
    EXPECT_FALSE(has_flag(run(two, pdf_entry(two, {2}), 4).evidence[0], "localized"));

    auto occurrences = [](const std::string& id, int n) {
        // Every occurrence gets ordinal 0, as only their number matters here.
        return cand(id, "DORA", std::vector<std::int64_t>(static_cast<std::size_t>(n), 0));
    };
    struct Case {
        int n;
        int furniture, speakers, bodies;
        std::string want;
    };
    // Furniture leads to REVIEW at 4 of 5, but not at 4 of 6, nor at 3 of 3, where the count is
    // too small. Body context leads to SUSPICIOUS at 3 of 3 and 9 of 10, but not at 8 of 10 or 2
    // of 2, and a single speaker occurrence prevents it.
    const Case cases[] = {
        {5, 4, 1, 0, "REVIEW"},     {6, 4, 1, 0, "PRIMARY"},   {3, 3, 1, 0, "PRIMARY"},
        {3, 0, 0, 3, "SUSPICIOUS"}, {10, 0, 0, 9, "SUSPICIOUS"}, {4, 0, 0, 3, "PRIMARY"},
        {3, 0, 1, 3, "PRIMARY"},    {5, 3, 1, 0, "PRIMARY"},   {10, 0, 0, 8, "PRIMARY"},
        {10, 0, 1, 9, "PRIMARY"},   {2, 0, 0, 2, "PRIMARY"},
    };
    for (const auto& c : cases) {
        const auto cd = occurrences("d", c.n);
        auto entry = pdf_entry(cd);
        const auto all = ids(cd);
        // Furniture and speaker ids are taken from the front and body ids from the back, all in
        // the candidate's order. The lists may overlap: with 3 occurrences, 1 speaker and 3
        // bodies, the first id is in both.
        entry.furniture_occurrence_ids.assign(all.begin(), all.begin() + c.furniture);
        entry.speaker_occurrence_ids.assign(all.begin(), all.begin() + c.speakers);
        entry.body_occurrence_ids.assign(all.end() - c.bodies, all.end());
        // Copies the entry out, because the result it belongs to is gone after this statement.
        const auto e = run(cd, entry, 2).evidence[0];
        EXPECT_EQ(e.review_tier, c.want) << c.n << " " << c.furniture << " " << c.bodies;
        EXPECT_EQ(e.metrics.speaker_context_occurrences, c.speakers);
        EXPECT_EQ(e.metrics.body_context_occurrences, c.bodies);
    }

    // Without PDF evidence a PDF analysis applies no PDF rule.
    const auto plain = analyze_plausibility_facts({three}, {0, std::nullopt}, PlausibilityOptions{true});
    EXPECT_FALSE(plain.evidence[0].pdf_evidence);
    EXPECT_EQ(plain.evidence[0].metrics.speaker_context_occurrences, 0);
}

TEST(PlausibilityAnalysis, ReviewOrder) {
    // Length outlier with 5+ candidates: "LONGNAMEXXXXXXXXXXXX" against short labels.
    const std::vector<PlausibilityCandidate> candidates = {
        cand("s1", "BEN.", {0, 30, 60, 90}),                  // REVIEW: terminal punctuation
        cand("s2", "AMY", {0, 30, 60}),                       // PRIMARY, 3 occurrences
        cand("s3", "ZED", {0, 30, 60, 90}),                   // PRIMARY, 4 occurrences
        cand("s4", "ANNA LONGER NAME HERE", {1, 31, 61, 91}),  // REVIEW: length outlier
        cand("s5", "TOM", {5, 6, 7, 8}),                      // PRIMARY but bursty/localized
        cand("s0", "ZED", {0, 30, 60, 90}),                   // same measures as s3
        cand("s1x", "KAT.", {1, 2, 3}),  // localized with two shape flags
    };
    const auto r = analyze_plausibility_facts(candidates, {100, std::nullopt});
    std::vector<std::string> order;
    for (const auto& e : r.evidence) order.push_back(e.candidate_id + ":" + e.review_tier);
    // Tiers come first, from PRIMARY to SUSPICIOUS. Within PRIMARY, s5 stands behind s2 despite
    // having 4 occurrences against 3, so clustering weighs more than count. s0 and s3 measure the
    // same and follow their ids, although s3 comes first in the input.
    EXPECT_EQ(order, (std::vector<std::string>{"s0:PRIMARY", "s3:PRIMARY", "s2:PRIMARY", "s5:PRIMARY", "s1:REVIEW",
                                               "s4:REVIEW", "s1x:SUSPICIOUS"}));
    EXPECT_TRUE(has_flag(find(r, "s4"), "length_outlier"));
    // Its four occurrences sit in neighbouring blocks 5 to 8 of 100. Both flags describe position,
    // and the tier stays PRIMARY.
    EXPECT_EQ(find(r, "s5").flags, (std::vector<std::string>{"localized", "highly_bursty"}));

    // Equal ids and measures keep input order.
    PlausibilityCandidate twin_a = cand("t", "TWIN", {0, 50});
    PlausibilityCandidate twin_b = twin_a;
    // The twins differ only in this occurrence id. Both must get their own evidence, so candidates
    // that share an id are not merged.
    twin_b.occurrences[0].occurrence_id = "other";
    const auto twins = analyze_plausibility_facts({twin_a, twin_b}, {100, std::nullopt});
    EXPECT_EQ(twins.evidence.size(), 2u);
}
