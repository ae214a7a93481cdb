/*
 * Checks the fine aligner from the bottom up: text clean-up, splitting into French sentences and
 * Chinese clauses, grouping clauses by length, dividing sentences among groups, and finally whole
 * pairs through FineAligner. The partition is run under three ways of scoring: character sets,
 * model vectors and TF-IDF vectors. Which one applies depends on process-wide facilities, so each
 * of those tests first creates a guard object that installs its set-up and must outlive the calls
 * it covers. Expected values are exact in nearly all cases, including similarities rounded to four
 * places.
 */
#include "app/leafmill/bilingual/fine_aligner.h"

#include "app/leafmill/bilingual/embedder.h"
#include "tests/app/leafmill/bilingual/fake_sentence_model.h"
#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fa = leafmill::bilingual::fine_aligner;
using leafmill::bilingual::AlignedPair;
using leafmill::bilingual::MonoCue;
using leafmill::bilingual::Shard;
using U = std::u32string;
using Texts = std::vector<std::u32string>;

namespace {

// The embedder without a model runtime; without TF-IDF either, the
// partition scores by character sets.
struct LexicalEmbedder {
    // The reset comes after the new facilities are in place, so that the next request for the
    // embedder is answered under them and not by an instance left from an earlier test.
    explicit LexicalEmbedder(bool tfidf = false) {
        leafmill::bilingual::Facilities f;
        f.ort = nullptr;
        f.tfidf_available = tfidf;
        leafmill::bilingual::set_facilities(f);
        leafmill::bilingual::reset_embedder();
    }
    // Puts back freshly probed facilities, not the ones found at construction, so a set-up
    // installed by an enclosing guard would not return.
    ~LexicalEmbedder() {
        leafmill::bilingual::reset_embedder();
        leafmill::bilingual::set_facilities(leafmill::bilingual::probe_facilities());
    }
};

// The role fills the first two arguments, which is why it is copied while the text is moved. No
// expectation here depends on the 99.
MonoCue cue(U text, U role = U"R") {
    return MonoCue(role, role, std::move(text), 99);
}

}  // namespace

// Line breaks are the subtle part: a lone \n survives, because the splitters later cut on it,
// while \r\n collapses to one space like other blanks. Zero-width characters vanish without
// leaving a space.
TEST(BilingualFineAligner, Norm) {
    struct Case {
        U in, out;
    } cases[] = {
        {U"", U""},
        {U"a\u200Bb", U"ab"},
        {U"a\uFEFFb", U"ab"},
        {U"\uFEFFab", U"ab"},
        {U"ＡＢＣ１２３", U"ABC123"},
        {U"\u2026", U"..."},
        {U"a\u00A0b", U"a b"},
        {U"a\u3000b", U"a b"},
        {U"x  \t y", U"x y"},
        {U"a\nb", U"a\nb"},
        {U"a\r\nb", U"a b"},
        {U"  edge  ", U"edge"},
    };
    for (const auto& c : cases) EXPECT_EQ(fa::norm(c.in), c.out) << leafmill::text::to_utf8(c.in);
}

// Nested and mixed ASCII and full-width brackets go as one unit, but an unclosed bracket stays
// with its text. Nothing is put in the gap: "a（注）b" becomes "ab", while "A (b (c) d) E" keeps one
// of the two spaces around the bracket.
TEST(BilingualFineAligner, StripBrackets) {
    struct Case {
        U in, out;
    } cases[] = {
        {U"A (b (c) d) E", U"A E"}, {U"a（注）b", U"ab"},     {U"(a)(b)", U""},
        {U"a (b", U"a (b"},          {U"a\t(b)\tc", U"a c"},  {U"  x   y  ", U"x y"},
        {U"", U""},                  {U"a(（b）)c", U"ac"},
    };
    for (const auto& c : cases) EXPECT_EQ(fa::strip_brackets(c.in), c.out) << leafmill::text::to_utf8(c.in);
}

TEST(BilingualFineAligner, FrenchSentences) {
    struct Case {
        U in;
        std::int64_t min_len;
        Texts out;
    } cases[] = {
        {U"", 3, {}},
        {U"(aparté)", 3, {}},
        {U"Oui. Non. Peut-être.", 3, {U"Oui.", U"Non.", U"Peut-être."}},
        {U"A, B, C.", 3, {U"A, B, C."}},
        {U"Attends... non", 3, {U"Attends. . .", U"non"}},
        {U"Il a 3.5 ans.", 3, {U"Il a 3.", U"5 ans."}},
        {U"Quoi ? Non !", 3, {U"Quoi ?", U"Non !"}},
        {U"Je dis \u201Coui.\u201D Bon.", 3, {U"Je dis \u201Coui.", U"\u201D Bon."}},
        {U"Il dit « bonjour ». Puis il part.", 3, {U"Il dit « bonjour » .", U"Puis il part."}},
        {U"Non (en aparté) je pars.", 3, {U"Non je pars."}},
        {U"ligne un\nligne deux", 3, {U"ligne un", U"ligne deux"}},
        {U"Ah", 3, {U"Ah"}},
        {U"Oui, oui, oui.", 5, {U"Oui, oui, oui."}},
        {U"Bonjour tout le monde. \u00BB", 3, {U"Bonjour tout le monde. \u00BB"}},
    };
    for (const auto& c : cases) EXPECT_EQ(fa::fr_sentences(c.in, c.min_len), c.out) << leafmill::text::to_utf8(c.in);
}

// Normalisation runs first, so the full-width comma and exclamation mark come back as ASCII, and
// "……" turns into six dots, which cut, whereas two dots do not. A comma never cuts in these cases.
// A closing 」 ends a clause, and closing marks at the very end stay attached. \n separates
// clauses, but \r\n has already become a space.
TEST(BilingualFineAligner, ChineseClauses) {
    struct Case {
        U in;
        Texts out;
    } cases[] = {
        {U"", {}},
        {U"   ", {}},
        {U"（旁白）", {}},
        {U"今天天气很好，我们去公园吧！好啊。", {U"今天天气很好,我们去公园吧!", U"好啊。"}},
        {U"他说「你好」然后走了", {U"他说「你好」", U"然后走了"}},
        {U"你好。」", {U"你好。」"}},
        {U"嗯」」」", {U"嗯」」」"}},
        {U"\u201C你好。\u201D他说", {U"\u201C你好。", U"\u201D他说"}},
        {U"你好。\u201D", {U"你好。\u201D"}},
        {U"」你好", {U"」", U"你好"}},
        {U"等等……好吧", {U"等等......", U"好吧"}},
        {U"等等..好吧", {U"等等..好吧"}},
        {U"你好。。。", {U"你好。", U"。", U"。"}},
        {U"（旁白）他来了。", {U"他来了。"}},
        {U"A(注释)B", {U"AB"}},
        {U"甲\n乙", {U"甲", U"乙"}},
        {U"甲\r\n乙", {U"甲 乙"}},
    };
    for (const auto& c : cases) EXPECT_EQ(fa::zh_clauses(c.in), c.out) << leafmill::text::to_utf8(c.in);
}

// With limits 10 and 22, clauses join while the sum stays within 22: 5 + 5 + 12 = 22. A short
// group at either end is absorbed even past the limit, so the last 3 makes 25, and 3, 30, 3
// becomes 36. A short group in the middle stays alone, as the 5 in 20, 5, 20, 20. In the final
// check the untrimmed lengths 3 and 2 exceed 3, though the trimmed texts would fit.
TEST(BilingualFineAligner, ChineseGroupsByLength) {
    auto clauses = [](std::vector<int> lengths) {
        Texts out;
        char32_t letter = U'a';
        // A different letter for each clause keeps them distinguishable in the joined text.
        for (int n : lengths) out.push_back(U(static_cast<std::size_t>(n), letter++));
        return out;
    };
    auto lengths = [](const Texts& groups) {
        std::vector<std::size_t> out;
        for (const auto& g : groups) out.push_back(g.size());
        return out;
    };
    struct Case {
        std::vector<int> in;
        std::vector<std::size_t> out;
    } cases[] = {
        {{}, {}},           {{3}, {3}},              {{5, 5, 12, 3}, {25}},         {{3, 30, 3}, {36}},
        {{11, 11, 1}, {23}}, {{22, 1}, {23}},         {{12, 12, 12}, {12, 12, 12}}, {{20, 5, 20, 20}, {20, 5, 20, 20}},
        {{9, 9, 9}, {27}},
    };
    for (const auto& c : cases) EXPECT_EQ(lengths(fa::zh_group_by_len(clauses(c.in), 10, 22)), c.out);
    // Clause lengths count untrimmed, groups are trimmed.
    EXPECT_EQ(fa::zh_group_by_len({U"一二 ", U" 三"}, 1, 3), (Texts{U"一二", U"三"}));
}

// The score is shared characters over all distinct characters, the joining space included: "x x"
// against "x" gives 1/2. In the tie below, cutting after the first or the second sentence totals
// 1.5 either way.
TEST(BilingualFineAligner, PartitionByCharacterSets) {
    LexicalEmbedder lexical;
    EXPECT_TRUE(fa::dp_partition_a_to_match_b({}, {U"x"}).empty());
    // Without sentences every group still gets its shard, with empty text and 0.0, so no B text is
    // lost.
    EXPECT_EQ(fa::dp_partition_a_to_match_b({U"g1", U"g2"}, {}),
              (std::vector<Shard>{{1, U"", U"g1", 0.0}, {2, U"", U"g2", 0.0}}));
    // Equal totals: the earlier cut wins.
    EXPECT_EQ(fa::dp_partition_a_to_match_b({U"x", U"x"}, {U"x", U"x", U"x"}),
              (std::vector<Shard>{{1, U"x", U"x", 1.0}, {2, U"x x", U"x", 0.5}}));
    // One group takes every sentence, trimmed at the ends only.
    auto one = fa::dp_partition_a_to_match_b({U"ab"}, {U" a ", U"b "});
    ASSERT_EQ(one.size(), 1u);
    // Two inner spaces: one belongs to " a ", the other is the joiner.
    EXPECT_EQ(one[0].lang_a_text, U"a  b");
    EXPECT_EQ(one[0].sim, 0.6667);  // {a, b} against {' ', a, b}, rounded to four places
    // More groups than sentences: the fallback cuts 0, 1, 1, 1.
    auto fallback = fa::dp_partition_a_to_match_b({U"a", U"b", U"c"}, {U"a"});
    // Group k takes the sentences between cuts k and k + 1, so the first gets 0 to 1 and the other
    // two get empty ranges.
    ASSERT_EQ(fallback.size(), 3u);
    EXPECT_EQ(fallback[0].lang_a_text, U"a");
    EXPECT_EQ(fallback[0].sim, 1.0);
    EXPECT_EQ(fallback[1].lang_a_text, U"");
    EXPECT_EQ(fallback[2].lang_a_text, U"");
}

// Covers the choice between keeping a pair whole and cutting it. A whole pair yields one shard
// without a similarity; a cut one has a number, even if it is 0.0, so the two outcomes can be told
// apart.
TEST(BilingualFineAligner, AlignPairs) {
    LexicalEmbedder lexical;
    fa::FineAligner aligner;
    EXPECT_TRUE(aligner.align({}).empty());
    const U thirty(30, U'字');
    std::vector<AlignedPair> pairs{
        AlignedPair(1, cue(U"Bonjour\u00A0!", U"A"), cue(thirty + U"  ", U"B"), std::nullopt, std::nullopt),
        AlignedPair(2, cue(U"x"), std::nullopt, std::nullopt, std::nullopt),
        AlignedPair(3, cue(U"Oui."), cue(U""), std::nullopt, std::nullopt),
    };
    auto out = aligner.align(pairs);
    // Pair 2 has no B side and is skipped by align, while align_one throws for the same pair
    // further down.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].seq_idx, 1);
    EXPECT_EQ(out[0].lang_a_full, U"Bonjour !");  // normalised, not as given
    // The B text had 32 characters with its trailing spaces. Only the normalised 30 count against
    // the threshold, so it stays whole.
    EXPECT_EQ(out[0].lang_b_full, thirty);
    EXPECT_EQ(out[0].lang_a_role, U"A");
    EXPECT_EQ(out[0].lang_b_role, U"B");
    EXPECT_EQ(out[0].shards, (std::vector<Shard>{{1, U"Bonjour !", thirty, std::nullopt}}));
    EXPECT_EQ(out[1].seq_idx, 3);
    EXPECT_EQ(out[1].shards, (std::vector<Shard>{{1, U"Oui.", U"", std::nullopt}}));
    // 31 characters are cut; no French sentence: one shard per group with sim 0.0.
    const U groups = U"一二三四五六七八九十一二。一二三四五六七八九十一二。一二三四五六七八九十一二。";
    // Each clause has 13 characters, 39 in all. Two together would make 26, above 22, so each
    // becomes its own group. The bracketed A text is stripped to nothing.
    auto cut = aligner.align_one(AlignedPair(7, cue(U"(rien)"), cue(groups), std::nullopt, std::nullopt));
    ASSERT_EQ(cut.shards.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(cut.shards[k].k, static_cast<std::int64_t>(k + 1));
        EXPECT_EQ(cut.shards[k].lang_a_text, U"");
        EXPECT_EQ(cut.shards[k].lang_b_text, U"一二三四五六七八九十一二。");
        EXPECT_EQ(cut.shards[k].sim, 0.0);
    }
    EXPECT_THROW(aligner.align_one(pairs[1]), std::invalid_argument);
    // Threshold edges: 0 keeps only empty texts whole, a negative value cuts everything.
    fa::FineAligner zero(10, 22, 0);
    // One character exceeds 0, so the pair goes through the partition; 0.0 means scored with
    // nothing in common, not left unscored.
    EXPECT_EQ(zero.align_one(AlignedPair(1, cue(U"Oui."), cue(U"好"), std::nullopt, std::nullopt)).shards,
              (std::vector<Shard>{{1, U"Oui.", U"好", 0.0}}));
    // The lone space normalises to an empty text, whose length 0 does not exceed the threshold.
    EXPECT_EQ(zero.align_one(AlignedPair(1, cue(U"Oui."), cue(U" "), std::nullopt, std::nullopt)).shards,
              (std::vector<Shard>{{1, U"Oui.", U"", std::nullopt}}));
    // Length 0 exceeds -1, so even an empty B text takes the cutting path.
    fa::FineAligner negative(10, 22, -1);
    auto empty_b = negative.align_one(AlignedPair(1, cue(U"Oui."), cue(U""), std::nullopt, std::nullopt));
    EXPECT_TRUE(empty_b.shards.empty());  // no group to place the sentence in
    // b_is_cjk has no effect.
    fa::FineAligner latin(10, 22, 30, 3, false);
    EXPECT_EQ(latin.align(pairs), out);
}

TEST(BilingualFineAligner, PartitionByModelVectors) {
    leafmill::bilingual::testing::FakeSentenceModel model({{"G1", {1, 0, 0, 0}},
                                                           {"G2", {0, 1, 0, 0}},
                                                           {"alpha", {1, 0, 0, 0}},
                                                           {"beta", {1, 0, 0, 0}},
                                                           {"gamma", {0, 1, 0, 0}},
                                                           {"minus", {-1, 0, 0, 0}}});
    // Stops the test here if another backend was chosen, since the scores below would then come
    // from something other than the table.
    ASSERT_EQ(model.embedder->backend(), "onnx");
    // The joined text "alpha beta" is not in the table, so its 1.0 comes from combining the
    // sentence vectors. Cutting after "alpha" would set (1, 1, 0, 0) against G2, about 0.71, for a
    // total of 1.71 instead of 2.
    EXPECT_EQ(fa::dp_partition_a_to_match_b({U"G1", U"G2"}, {U"alpha", U"beta", U"gamma"}),
              (std::vector<Shard>{{1, U"alpha beta", U"G1", 1.0}, {2, U"gamma", U"G2", 1.0}}));
    // Vectors that sum to zero score 0, without a division by zero.
    EXPECT_EQ(fa::dp_partition_a_to_match_b({U"G1"}, {U"alpha", U"minus"}),
              (std::vector<Shard>{{1, U"alpha minus", U"G1", 0.0}}));
    // A failing model run: character sets, not vectors.
    model.session().failing = true;
    // None of these texts is in the table. The 0.6667 is 2 of 3 characters shared between {a, b}
    // and {a, ' ', b}.
    EXPECT_EQ(fa::dp_partition_a_to_match_b({U"ab"}, {U"a", U"b"}),
              (std::vector<Shard>{{1, U"a b", U"ab", 0.6667}}));
}

TEST(BilingualFineAligner, PartitionByTfidfVectors) {
    LexicalEmbedder tfidf(true);
    ASSERT_EQ(leafmill::bilingual::get_embedder()->backend(), "tfidf");
    // Single letters have no bigram: the unigram retry scores them, every run
    // alike, so the earlier cut wins with full similarity (character sets
    // would give 0.5 for "x x").
    EXPECT_EQ(fa::dp_partition_a_to_match_b({U"x", U"x"}, {U"x", U"x", U"x"}),
              (std::vector<Shard>{{1, U"x", U"x", 1.0}, {2, U"x x", U"x", 1.0}}));
    // Bigrams: each sentence goes to the group that shares its n-grams.
    auto shards = fa::dp_partition_a_to_match_b({U"bonjour", U"merci"}, {U"bonjour!", U"merci!"});
    ASSERT_EQ(shards.size(), 2u);
    EXPECT_EQ(shards[0].lang_a_text, U"bonjour!");
    EXPECT_EQ(shards[1].lang_a_text, U"merci!");
    // Only a lower bound: the point is which group a sentence joins, not the exact n-gram
    // weighting.
    EXPECT_GT(*shards[0].sim, 0.5);
}
