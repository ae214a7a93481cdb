/*
 * Checks recognition of Word sources and the parts it is built from. The end-to-end tests turn
 * strings or a parsed package into a source, decide its candidates in a roster and compare blocks,
 * speakers and issues. The others call single steps with small hand-made input: trimming, letter
 * scripts, pairing of labels across scripts, the order of PDF events and the anchors for recovery.
 * Block ids read as unit, start and end, so "block:irb:1:0:6" is characters 0 to 6 of the second
 * paragraph.
 */
#include "app/leafmill/v11/recognition.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/mixed_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "tests/app/leafmill/docx/ir_fixture.h"
#include "tests/app/leafmill/v11/recognition_fixture.h"

namespace leafmill::v11 {
namespace {

using Strings = std::vector<std::string>;
using recognition_fixture::roster_for;
using recognition_fixture::word_source;

// Keeps two cases apart: "-" is an identity without a character, "?" is an id the roster does not
// hold.
std::string name_of(const Roster& roster, const std::optional<std::string>& id) {
    if (!id) return "-";
    for (const auto& c : roster.characters)
        if (c.id == *id) return text::to_utf8(c.display_name);
    return "?";
}

// "type|text|speaker" per block, the speaker through the block's identity.
Strings summary(const Recognition& r, const Roster& roster) {
    // A block without identity gets no third field at all, so "text|GHOST" and "dialogue|To be.|-"
    // say different things.
    Strings out;
    const auto identities = r.identity_by_block();
    for (const auto& b : r.blocks()) {
        std::string line = b.type + "|" + text::to_utf8(b.text);
        if (const auto* identity = identities.find(b.id)) line += "|" + name_of(roster, identity->character_id);
        out.push_back(line);
    }
    return out;
}

Strings codes(const Recognition& r) {
    Strings out;
    for (const auto& i : r.issues) out.push_back(i.code);
    return out;
}

// ---- Word sources end to end --------------------------------------------------------------

TEST(RecognitionWord, SeparateLayoutGivesEveryBodyToItsSpeakerAndConsumesHeaders) {
    auto source = word_source({"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA", "Stay."});
    auto roster = roster_for(source);
    const Recognition r = recognize(source, roster);
    EXPECT_EQ(summary(r, *roster), (Strings{"dialogue|To be.|HAMLET", "dialogue|My lord.|OPHELIA",
                                            "dialogue|Go.|HAMLET", "dialogue|Stay.|OPHELIA"}));
    EXPECT_TRUE(r.issues.empty());
    EXPECT_EQ(r.unavailable_source_count, 0);
    EXPECT_EQ(r.source_context, source->context);
    ASSERT_EQ(r.identities.size(), 4u);
    EXPECT_EQ(r.identities[0].block_id, "block:irb:1:0:6");
    EXPECT_EQ(r.identities[0].speaker_hint, std::nullopt);  // a plain label records no hint
    // Every header is consumed and names the occurrence the identity names.
    std::vector<std::string> header_occurrences;
    // The fallbacks of the two lists differ on purpose of the comparison: "-" and "?" make a
    // missing occurrence on both sides unequal instead of a match.
    for (const auto& entry : r.projection->ledger)
        if (entry.disposition == "header") header_occurrences.push_back(entry.occurrence.value_or("-"));
    std::vector<std::string> identity_occurrences;
    for (const auto& i : r.identities) identity_occurrences.push_back(i.occurrence_id.value_or("?"));
    EXPECT_EQ(header_occurrences, identity_occurrences);
    ASSERT_EQ(r.occurrences.size(), 4u);
    EXPECT_TRUE(std::is_sorted(r.occurrences.begin(), r.occurrences.end(),
                               [](const Occurrence& a, const Occurrence& b) { return a.order_key() < b.order_key(); }));
    // Candidates come in label-key order; the result's occurrences are in source order.
    EXPECT_EQ(r.occurrences[1].unit_id, "irb:2");
}

TEST(RecognitionWord, UnresolvedRecognitionGivesDialogueWithoutCharacters) {
    auto source = word_source({"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA", "Stay."});
    // Characters and resolutions in the roster do not matter: every opening is
    // unresolved, and one resolved as excluded still opens a speech.
    for (const std::string kind : {"unresolved", "excluded"}) {
        // Only OPHELIA is listed, so HAMLET is a full character in this roster and still must not
        // appear as a speaker.
        auto roster = roster_for(source, {{"OPHELIA", kind}});
        const Recognition r = recognize(source, roster, {.recognize_unresolved = true, .allow_recovery = false});
        EXPECT_EQ(summary(r, *roster),
                  (Strings{"dialogue|To be.|-", "dialogue|My lord.|-", "dialogue|Go.|-", "dialogue|Stay.|-"}))
            << kind;
        EXPECT_EQ(codes(r), Strings(4, "UNRESOLVED_SPEAKER")) << kind;
        ASSERT_FALSE(r.issues.empty()) << kind;
        // The issue points at the spoken paragraph, ordinal 1, and not at its header in paragraph
        // 0.
        EXPECT_EQ(r.issues[0], (RecognitionIssue{"UNRESOLVED_SPEAKER", 1, "block:irb:1:0:6"})) << kind;
        ASSERT_EQ(r.identities.size(), 4u) << kind;
        // With no character to name, the label is kept as a hint, so the speaker can still be told
        // from the result.
        EXPECT_EQ(r.identities[0].speaker_hint, U"HAMLET") << kind;
        EXPECT_TRUE(r.identities[0].candidate_id.has_value()) << kind;
    }
}

TEST(RecognitionWord, ExcludedLabelBecomesTextAndTheSpeechGoesOn) {
    auto source = word_source({"HAMLET", "To be.", "GHOST", "Or not.", "HAMLET", "Go.", "GHOST", "Mark me."});
    auto roster = roster_for(source, {{"GHOST", "excluded"}});
    const Recognition r = recognize(source, roster);
    // An excluded label does not close the open speech. "Or not." and "Mark me." go to HAMLET, who
    // spoke last, while each GHOST line becomes text with an issue of its own.
    EXPECT_EQ(summary(r, *roster),
              (Strings{"dialogue|To be.|HAMLET", "text|GHOST", "dialogue|Or not.|HAMLET", "dialogue|Go.|HAMLET",
                       "text|GHOST", "dialogue|Mark me.|HAMLET"}));
    EXPECT_EQ(codes(r), (Strings{"EXCLUDED_SOURCE_CONTENT", "EXCLUDED_SOURCE_CONTENT"}));
    EXPECT_EQ(r.issues[0].source_ordinal, 2);
    EXPECT_EQ(r.issues[0].block_id, "block:irb:2:0:5");
    // The excluded candidate's occurrences are still reported.
    EXPECT_EQ(r.occurrences.size(), 4u);
}

TEST(RecognitionWord, HeaderWithoutDialogueStaysAsUnusedText) {
    // The paragraph after the first OPHELIA is empty, so that header has nothing to speak.
    auto source = word_source({"HAMLET", "To be.", "OPHELIA", "", "HAMLET", "Go.", "OPHELIA", "Stay."});
    auto roster = roster_for(source);
    const Recognition r = recognize(source, roster);
    const Strings blocks = summary(r, *roster);
    // The empty paragraph gives no block. The unused header is kept as a visible block so that no
    // source text is lost, and OPHELIA's second header still opens "Stay.".
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[1], "text|OPHELIA");
    EXPECT_EQ(codes(r), (Strings{"UNUSED_SPEAKER_HEADER"}));
    EXPECT_EQ(r.issues[0], (RecognitionIssue{"UNUSED_SPEAKER_HEADER", 2, "block:irb:2:0:7"}));
}

TEST(RecognitionWord, InlineContinuationDecidesWhetherALabelFreeParagraphContinues) {
    struct Case {
        std::string continuation;
        std::string third;
    };
    // The trailing bar in the first case stands for "no speaker" and is cut off below before the
    // comparison.
    for (const auto& c : std::vector<Case>{{"none", "text|And more.|"},
                                           {"next_marker", "dialogue|And more.|HAMLET"}}) {
        auto source = word_source({"Prologue.", "HAMLET: To be.", "And more.", "OPHELIA: Lord.", "HAMLET: Go.",
                                   "OPHELIA: Stay."},
                                  Inline{c.continuation});
        auto roster = roster_for(source);
        const Recognition r = recognize(source, roster);
        const Strings blocks = summary(r, *roster);
        ASSERT_GE(blocks.size(), 3u) << c.continuation;
        EXPECT_EQ(blocks[0], "text|Prologue.") << c.continuation;
        EXPECT_EQ(blocks[1], "dialogue|To be.|HAMLET") << c.continuation;
        // summary() writes no bar for a block without identity, so "text|And more.|" has to become
        // "text|And more.".
        const std::string expected = c.third.back() == '|' ? c.third.substr(0, c.third.size() - 1) : c.third;
        EXPECT_EQ(blocks[2], expected) << c.continuation;
        // "Prologue." comes before any label and is unclassified under both settings; its nine
        // characters give the end offset.
        EXPECT_EQ(r.issues.front(), (RecognitionIssue{"UNCLASSIFIED_CONTENT", 0, "block:irb:0:0:9"}));
    }
}

TEST(RecognitionWord, ManualCharacterNameOpensDialogueWhenSpeechFollowsInItsRun) {
    auto source = word_source({"HAMLET", "To be.", "HAMLET", "Go.", "Guard", "Who is there?"});
    auto set = extract_candidates(source);
    // If Guard were a candidate, the speech would open through that candidate and the test would
    // prove nothing about manual names.
    for (const auto& c : set->candidates) ASSERT_NE(c.label_key, U"Guard") << "the test needs a name no candidate holds";
    auto roster = roster_for(source, {}, {{"guard", U"Guard", {}}});
    const Recognition r = recognize(source, roster);
    const Strings blocks = summary(r, *roster);
    ASSERT_EQ(blocks.back(), "dialogue|Who is there?|Guard");
    ASSERT_EQ(r.identities.size(), 3u);
    // Without a candidate, the manual opening can be recognised only by its character and its
    // occurrence.
    EXPECT_EQ(r.identities.back().candidate_id, std::nullopt);
    // Two HAMLET headers, plus one occurrence made for the manual name in paragraph 4.
    EXPECT_EQ(r.occurrences.size(), 3u);
    EXPECT_EQ(r.occurrences.back().unit_id, "irb:4");
}

// Where a manual character's bare name is not a header, it is read as the open speech goes on.
TEST(RecognitionWord, ManualCharacterNameStaysContentWhereItCannotOpenASpeech) {
    struct Case {
        std::string name;
        Strings texts;
        Speaker speaker;
        RecognizeOptions options;
        Strings tail;  // the last blocks
    };
    // Each case takes away one condition: a blank paragraph leaves nothing to speak after the
    // name, the inline layout has no headers on lines of their own, and unresolved recognition
    // ignores characters. In all three "Guard" is content of HAMLET's open speech.
    const std::vector<Case> cases{
        {"last of its run", {"HAMLET", "To be.", "HAMLET", "Go.", "Guard", " "}, Separate{}, {},
         {"dialogue|Go.|HAMLET", "dialogue|Guard|HAMLET"}},
        {"inline layout", {"HAMLET: To be.", "HAMLET: Go.", "Guard", "Who is there?"}, Inline{"next_marker"}, {},
         {"dialogue|Guard|HAMLET", "dialogue|Who is there?|HAMLET"}},
        {"unresolved recognition", {"HAMLET", "To be.", "HAMLET", "Go.", "Guard", "Who is there?"}, Separate{},
         {.recognize_unresolved = true, .allow_recovery = false},
         {"dialogue|Guard|-", "dialogue|Who is there?|-"}},
    };
    for (const auto& c : cases) {
        auto source = word_source(c.texts, c.speaker);
        auto roster = roster_for(source, {}, {{"guard", U"Guard", {}}});
        for (const auto& candidate : roster->candidates->candidates)
            ASSERT_NE(candidate.label_key, U"Guard") << c.name;
        const Recognition r = recognize(source, roster, c.options);
        const Strings blocks = summary(r, *roster);
        // The comparison below steps back from the end by the size of the tail, which must not go
        // past the beginning.
        ASSERT_GE(blocks.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Strings(blocks.end() - static_cast<std::ptrdiff_t>(c.tail.size()), blocks.end()), c.tail)
            << c.name << ": " << ::testing::PrintToString(blocks);
        const Strings issued = codes(r);
        // A name that was never taken as a header must not be reported as an unused one either.
        EXPECT_EQ(std::count(issued.begin(), issued.end(), "UNUSED_SPEAKER_HEADER"), 0) << c.name;
    }
}

TEST(RecognitionWord, UnavailableContentFollowsEveryOtherIssue) {
    using docx::Code;
    const docx::SourceLocator header{"word/header1.xml", "/w:hdr/w:p[1]"};
    const docx::SourceLocator second{"word/document.xml", "/w:body/w:p[2]"};
    // The image names two places, one in the page header and one in the second body paragraph. The
    // list mixes severities and also holds an entry with no place at all.
    std::vector<docx::IRDiagnostic> diagnostics{
        {docx::Severity::Info, Code::HEADER_IGNORED, "h", {header}},
        {docx::Severity::Warning, Code::UNSUPPORTED_IMAGE, "i", {header, second}},
        {docx::Severity::Info, Code::COMMENT_PRESENT, "c", {second}},
        {docx::Severity::Info, Code::TABLE_FLATTENED, "t", {second}},
        {docx::Severity::Info, Code::MACRO_IGNORED, "m", {}},
    };
    auto source = word_source({"Prologue.", "HAMLET", "To be.", "HAMLET", "Go."}, Separate{}, diagnostics);
    auto roster = roster_for(source);
    const Recognition r = recognize(source, roster);
    // Five diagnostics lead to three unavailable items, so they are not simply counted.
    EXPECT_EQ(r.unavailable_source_count, 3);
    ASSERT_EQ(r.issues.size(), 4u);
    EXPECT_EQ(r.issues[0].code, "UNCLASSIFIED_CONTENT");
    EXPECT_EQ(r.issues[1], (RecognitionIssue{"EXCLUDED_SOURCE_CONTENT", std::nullopt}));
    // The image gives one issue per place. w:p[2] is ordinal 1, and the place outside the body has
    // no ordinal and comes after it.
    EXPECT_EQ(r.issues[2], (RecognitionIssue{"UNSUPPORTED_SOURCE_CONTENT", 1}));
    EXPECT_EQ(r.issues[3], (RecognitionIssue{"UNSUPPORTED_SOURCE_CONTENT", std::nullopt}));
}

TEST(RecognitionWord, ARosterOfAnotherSourceIsRefused) {
    auto source = word_source({"HAMLET", "To be.", "HAMLET", "Go."});
    // Both sources have units "irb:0" to "irb:3", so unit ids alone would not show that the roster
    // belongs elsewhere.
    auto other = word_source({"OPHELIA", "To be.", "OPHELIA", "Go."});
    auto roster = roster_for(other);
    EXPECT_THROW(recognize(source, roster), std::invalid_argument);
}

// A real package through the reader: text before the first header is unclassified.
TEST(RecognitionWord, ParsedPackageRecognisesEndToEnd) {
    using namespace ir_fixture;
    // The paragraphs pass through the package reader instead of being filled in by hand, so ids
    // and ordinals come from real parsing.
    auto document = std::make_shared<const docx::DocumentIR>(
        parse(P("A room.") + P("HAMLET") + P("To be, or not.") + P("OPHELIA") + P("My lord.") + P("HAMLET") +
              P("Go.") + P("OPHELIA") + P("Stay.")));
    auto source = prepare_source(document, ImportProfile{"docx", Separate{}}, PrepareOptions{"tok"});
    auto roster = roster_for(source);
    const Recognition r = recognize(source, roster);
    EXPECT_EQ(summary(r, *roster),
              (Strings{"text|A room.", "dialogue|To be, or not.|HAMLET", "dialogue|My lord.|OPHELIA",
                       "dialogue|Go.|HAMLET", "dialogue|Stay.|OPHELIA"}));
    EXPECT_EQ(codes(r), (Strings{"UNCLASSIFIED_CONTENT"}));
}

// ---- result model ----------------------------------------------------------------------

TEST(RecognitionModel, DefaultsAndIdentityMapKeepFirstPositionAndLastValue) {
    const RecognitionIssue issue{"CUE_EFFECT_FALLBACK", std::nullopt};
    EXPECT_EQ(issue.block_id, std::nullopt);
    const BlockIdentity identity{"block:u:0:1", std::nullopt};
    EXPECT_EQ(identity.occurrence_id, std::nullopt);
    EXPECT_EQ(identity.partner_candidate_id, std::nullopt);

    auto projection = std::make_shared<const Projection>(std::vector<RecognizedBlock>{}, std::vector<LedgerEntry>{});
    // Block "a" appears twice. The map keeps two entries with "a" still first, but its value is
    // the later "c3".
    Recognition r{nullptr, projection,
                  {{"a", "c1"}, {"b", "c2"}, {"a", "c3"}},
                  {}};
    EXPECT_EQ(r.unavailable_source_count, 0);
    EXPECT_TRUE(r.occurrences.empty());
    const auto map = r.identity_by_block();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0].first, "a");
    EXPECT_EQ(map.find("a")->character_id, "c3");
    EXPECT_EQ(map.find("z"), nullptr);
    // A copy with another projection reads the new blocks.
    Recognition copy = r;
    // Blocks are read through the projection pointer. Replacing it in the copy changes the copy
    // only, and r still shows no blocks.
    copy.projection = std::make_shared<const Projection>(
        std::vector<RecognizedBlock>{{"line:x", "text", U"x", {{"x", 0, 1}}}}, std::vector<LedgerEntry>{});
    EXPECT_EQ(copy.blocks().size(), 1u);
    EXPECT_EQ(r.blocks().size(), 0u);
    EXPECT_FALSE(copy == r);
}

// ---- trimming and letter scripts --------------------------------------------------------------

TEST(RecognitionText, TrimMovesPastHorizontalSpaceAndLineFeedsOutsidePdf) {
    struct Case {
        std::u32string text;
        std::int64_t start, end;
        bool pdf;
        std::pair<std::int64_t, std::int64_t> expected;
    };
    // Results are offsets into the original text. In the third case three spaces of different
    // kinds come before x, giving 3 to 4. A line feed is trimmed outside PDF but stops the trim
    // inside it: "ab \n" gives 0 to 2 and 0 to 4. An all-blank range shrinks to its end, 3 to 3.
    // Carriage return, U+2028 and U+2002 are never trimmed.
    const std::vector<Case> cases{
        {U"abc", 0, 3, false, {0, 3}},
        {U"abc", 1, 1, true, {1, 1}},
        {U" \t\u00A0x\u3000 ", 0, 6, true, {3, 4}},
        {U"ab \n", 0, 4, false, {0, 2}},
        {U"ab \n", 0, 4, true, {0, 4}},
        {U"\n  x", 0, 4, false, {3, 4}},
        {U"\n  x", 0, 4, true, {0, 4}},
        {U"   ", 0, 3, false, {3, 3}},
        {U" \n ", 0, 3, true, {1, 2}},
        {U"\rx\u2028", 0, 3, false, {0, 3}},
        {U"\u2002x", 0, 2, false, {0, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_trim(c.text, c.start, c.end, c.pdf), c.expected) << text::to_utf8(c.text) << " pdf=" << c.pdf;
}

TEST(RecognitionText, LetterScriptClassifiesByLettersOnly) {
    // Digits, punctuation and combining marks are skipped, so text made of these alone has no
    // script. The borders are the delicate part: the long vowel mark U+30FC counts as cjk and a
    // Hangul syllable does too, but the iteration mark U+3005, Hangul jamo, half-width katakana
    // and full-width Latin count as alpha. U+3007 is a number, not a letter, and gives none.
    const std::vector<std::pair<std::u32string, std::optional<std::string>>> cases{
        {U"", std::nullopt},          {U" 12, !", std::nullopt},   {U"\u0301\u0302", std::nullopt},
        {U"Hamlet 2", "alpha"},       {U"\u54C8\u59C6", "cjk"},     {U"a\u54C8", "mixed"},
        {U"\u54C8a", "mixed"},        {U"\u3005", "alpha"},        {U"\u30FC", "cjk"},
        {U"\u30FB", std::nullopt},    {U"\u3007", std::nullopt},   {U"\uAC00", "cjk"},
        {U"\u1100", "alpha"},         {U"\uFF76", "alpha"},        {U"\uFF21", "alpha"},
        {U"\U00020001", "cjk"},       {U"\u0391\u03B2", "alpha"},
    };
    for (const auto& [t, expected] : cases) EXPECT_EQ(letter_script(t), expected) << text::to_utf8(t);
}

// Occurrences of a Word source in the given order of labels.
std::vector<Occurrence> occurrences_of(const std::vector<std::u32string>& labels) {
    std::vector<Occurrence> out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The ordinal is the position in the list, so order keys rise with it and do not depend on
        // the vector's order.
        DocxProvenance p{"irb:" + std::to_string(i), static_cast<std::int64_t>(i), docx::SourceLocator{"d", "p"}, 0, 1,
                         {}};
        Header h{labels[i], labels[i], 0, 1, std::nullopt, {}};
        out.push_back(Occurrence{"occ" + std::to_string(i), labels[i], labels[i], false, p, "irb:" + std::to_string(i),
                                 h});
    }
    return out;
}

TEST(RecognitionText, CounterpartKeysKeepMutuallyBestPairsOfTheDominantDirection) {
    const std::u32string A = U"Anna", B = U"Boris", X = U"\u5B89", Y = U"\u9B8D";
    struct Case {
        std::vector<std::u32string> order;
        std::set<KeyPair> expected;
    };
    // Neighbours of different script are counted in each direction. In A X B Y A X, (A, X) scores
    // 2 and (B, Y) 1, against 1 each for (X, B) and (Y, A), so the first direction wins 3 to 2. A
    // X Y B gives 1 to 1 and nothing is kept. In A X A Y, A is tied between X and Y, both drop
    // out, and (X, A) is left. A label of mixed script pairs with nobody.
    const std::vector<Case> cases{
        {{}, {}},
        {{A}, {}},
        {{A, B, A}, {}},
        {{A, X, B, Y, A, X}, {{A, X}, {B, Y}}},
        {{A, X, Y, B}, {}},
        {{A, X, A, Y}, {{X, A}}},
        {{A, X, A, X}, {{A, X}}},
        {{A, U"Anna\u5B89", X, A, X}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(counterpart_keys(occurrences_of(c.order)), c.expected) << c.order.size();
    // Order of the input does not matter when order keys differ.
    auto shuffled = occurrences_of({A, X, B, Y, A, X});
    // Read in vector order, the reversed list would begin with X and favour the other direction;
    // equal results show that the order keys are used.
    std::reverse(shuffled.begin(), shuffled.end());
    EXPECT_EQ(counterpart_keys(shuffled), (std::set<KeyPair>{{A, X}, {B, Y}}));
}

TEST(RecognitionText, MutualBestDropsTiesOnEitherSide) {
    // "a" has two partners at 2 and loses both. "z" prefers "b" with 3 to "c" with 1, so the only
    // pair of "c" goes as well, although "z" is the best that "c" has.
    const PairCounts counts{{{U"a", U"x"}, 2}, {{U"a", U"y"}, 2}, {{U"b", U"z"}, 3}, {{U"c", U"z"}, 1}};
    EXPECT_EQ(_mutual_best(counts), (PairCounts{{{U"b", U"z"}, 3}}));
    // The same tie seen from the right: "x" has two equal predecessors.
    const PairCounts predecessors{{{U"a", U"x"}, 1}, {{U"b", U"x"}, 1}};
    EXPECT_TRUE(_mutual_best(predecessors).empty());
}

// ---- cross-script scopes end to end ---------------------------------------------------------------

TEST(RecognitionWord, CrossScriptContinuationFollowsTheLettersOfEachLine) {
    auto source = word_source({"Anna", "\u5B89", "Good day.", "\u4F60\u597D", "Good day \u4F60\u597D", "12!", "Boris",
                               "\u9B8D", "Hello.", "Anna", "\u5B89", "Bye."});
    auto roster = roster_for(source, {{"Anna", "unresolved"}, {"\u5B89", "unresolved"}, {"Boris", "unresolved"},
                                      {"\u9B8D", "unresolved"}});
    const Recognition r = recognize(source, roster,
                                    {.recognize_unresolved = true, .allow_recovery = false, .cross_script = true});
    // Keyed by text, so each line that is looked up has to be unique in the source; emplace keeps
    // the first of equal texts.
    std::map<std::string, BlockIdentity> by_text;
    const auto identities = r.identity_by_block();
    for (const auto& b : r.blocks())
        if (const auto* i = identities.find(b.id)) by_text.emplace(text::to_utf8(b.text), *i);
    ASSERT_EQ(by_text.count("Good day."), 1u);
    const auto hint = [&](const std::string& t) { return text::to_utf8(by_text.at(t).speaker_hint.value_or(U"-")); };
    EXPECT_EQ(hint("Good day."), "Anna");
    EXPECT_EQ(hint("\u4F60\u597D"), "\u5B89");
    // A line with both scripts stays with the open header and records the other speaker as
    // partner. "12!" has no letters to judge by, so it stays there too, but without a partner.
    EXPECT_EQ(hint("Good day \u4F60\u597D"), "\u5B89");
    EXPECT_EQ(by_text.at("Good day \u4F60\u597D").partner_occurrence_id.has_value(), true);
    EXPECT_EQ(hint("12!"), "\u5B89");
    EXPECT_EQ(by_text.at("12!").partner_occurrence_id, std::nullopt);
    // Without pairing every line goes to the open header.
    const Recognition plain = recognize(source, roster, {.recognize_unresolved = true, .allow_recovery = false});
    for (const auto& i : plain.identities) EXPECT_EQ(i.partner_occurrence_id, std::nullopt);
}

TEST(RecognitionWord, CrossScriptBodyInItsHeadersOwnUnitStaysWithThatHeader) {
    // 安 is paired with Anna; the Latin body on 安's own line is still 安's.
    auto source = word_source({"Anna: Good day.", "\u5B89: \u4F60\u597D", "Boris: Hello.", "\u9B8D: \u4F60\u597D",
                               "Anna: Bye.", "\u5B89: See you", "Later."},
                              Inline{"next_marker"});
    // All four labels are marked unresolved from the extracted candidates themselves, so the
    // speakers show up as hints. The count below guards against a label that was not detected.
    std::map<std::string, std::string> unresolved;
    const auto set = extract_candidates(source);
    for (const auto& c : set->candidates) unresolved[text::to_utf8(c.label_key)] = "unresolved";
    ASSERT_EQ(unresolved.size(), 4u);
    auto roster = roster_for(source, unresolved);
    const Recognition r = recognize(source, roster,
                                    {.recognize_unresolved = true, .allow_recovery = false, .cross_script = true});
    // Later blocks overwrite earlier ones of equal text. One Chinese line occurs twice, so only
    // texts that occur once are checked.
    std::map<std::string, std::string> hints;
    const auto identities = r.identity_by_block();
    for (const auto& b : r.blocks())
        if (const auto* i = identities.find(b.id)) hints[text::to_utf8(b.text)] = text::to_utf8(i->speaker_hint.value_or(U"-"));
    EXPECT_EQ(hints["See you"], "\u5B89");
    // A Latin line after it goes to the Latin partner.
    EXPECT_EQ(hints["Later."], "Anna");
}

// ---- PDF event ordering ------------------------------------------------------------------------

using Key = std::vector<std::int64_t>;

// `anchor` is where the event starts out and `first` the least key it may move to; bottom and top
// give its vertical extent, and the name ends up as the block id.
PdfEvent event(Key anchor, Key first, double bottom, double top, const std::string& name) {
    return {std::move(anchor), std::move(first), {RecognizedBlock(name, "text", U"", {})}, bottom, top};
}

std::string names(const std::vector<PdfEvent>& events) {
    std::string out;
    for (const auto& e : events) out += e.blocks.front().id;
    return out;
}

TEST(RecognitionPdfOrder, EventsMoveToTheirFirstOnlyPastValidEventsWhollyAbove) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<PdfEvent> events;
        std::string expected;
    };
    const auto A = [](double top = 500) { return event({0, 1, 0, 0}, {0, 4, 0, 0}, 400, top, "A"); };
    // A starts at key 1, belongs at key 4 and spans 400 to 500. It moves behind B only if B's
    // bottom is at least 500: at 500 it does, at 499.5 it does not. An event without height or
    // with an infinite edge blocks the move. In the last two cases A must pass both B and C, or it
    // stays: with C's bottom at 250 the result is BCA, at 150 it is ABC and not even B is passed.
    // Equal keys keep the input order.
    const std::vector<Case> cases{
        {{}, ""},
        {{A()}, "A"},
        {{A(), event({0, 2, 0, 0}, {0, 2, 0, 0}, 520, 560, "B")}, "BA"},
        {{A(), event({0, 2, 0, 0}, {0, 2, 0, 0}, 499.5, 560, "B")}, "AB"},
        {{A(), event({0, 2, 0, 0}, {0, 2, 0, 0}, 500, 560, "B")}, "BA"},
        {{A(), event({0, 2, 0, 0}, {0, 2, 0, 0}, 560, 560, "B")}, "AB"},
        {{A(), event({0, 2, 0, 0}, {0, 2, 0, 0}, 520, INF, "B")}, "AB"},
        {{event({0, 1, 0, 0}, {0, 3, 0, 0}, 400, 500, "A"), event({0, 3, 0, 0}, {0, 3, 0, 0}, 100, 200, "C")}, "AC"},
        {{event({0, 1, 0, 0}, {0, 4, 0, 0}, 400, 500, "A"), event({0, 2, 0, 0}, {0, 5, 0, 0}, 520, 560, "B")}, "AB"},
        {{event({0, 1, 0, 0}, {0, 2, 0, 0}, 400, 500, "A"), event({0, 1, 0, 0}, {0, 1, 0, 0}, 520, 560, "B")}, "BA"},
        {{event({0, 1, 0, 0}, {0, 2, 0, 0}, 400, 500, "A"), event({0, 1, 0, 0}, {0, 1, 0, 0}, 100, 560, "B")}, "AB"},
        {{event({0, 1, 0, 0}, {0, 1, 0, 0}, 100, 560, "B"), event({0, 1, 0, 0}, {0, 2, 0, 0}, 400, 500, "A")}, "BA"},
        {{event({0, 5, 0, 0}, {0, 5, 0, 0}, 0, 1, "P"), event({0, 5, 0, 0}, {0, 5, 0, 0}, 0, 1, "Q")}, "PQ"},
        {{event({0, 1, 0, 0}, {0, 9, 0, 0}, 100, 200, "A"), event({0, 2, 0, 0}, {0, 2, 0, 0}, 300, 400, "B"),
          event({0, 3, 0, 0}, {0, 3, 0, 0}, 250, 260, "C")},
         "BCA"},
        {{event({0, 1, 0, 0}, {0, 9, 0, 0}, 100, 200, "A"), event({0, 2, 0, 0}, {0, 2, 0, 0}, 300, 400, "B"),
          event({0, 3, 0, 0}, {0, 3, 0, 0}, 150, 260, "C")},
         "ABC"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(names(_pdf_event_order(cases[i].events)), cases[i].expected) << i;
    // An extent counts only when both edges are finite and the top is above the bottom; NaN fails
    // as well.
    EXPECT_FALSE(event({0}, {0}, 1, 1, "x").vertical_valid());
    EXPECT_FALSE(event({0}, {0}, std::nan(""), 1, "x").vertical_valid());
    EXPECT_TRUE(event({0}, {0}, 0, 1, "x").vertical_valid());
}

TEST(RecognitionPdfOrder, UnitOffsetsReadTheLastTwoFields) {
    // The unit number 12 is not part of the result. An extra colon in the unit part or an offset
    // that is not a number raises an error instead of a wrong offset.
    EXPECT_EQ(_unit_offsets(RecognizedBlock("block:12:0:5", "text", U"", {})), (std::pair<std::int64_t, std::int64_t>{0, 5}));
    EXPECT_THROW(_unit_offsets(RecognizedBlock("block:a:b:0:5", "text", U"", {})), InvariantError);
    EXPECT_THROW(_unit_offsets(RecognizedBlock("block:12:x:5", "text", U"", {})), InvariantError);
}

// ---- recovery anchors ---------------------------------------------------------------------------

const Strings GHOSTLY{"HAMLET", "To be.", "GHOST", "Or not.", "HAMLET", "Go.", "GHOST", "Mark me."};

// Names a label paragraph and its body paragraphs by index, using the ids that word_source() gives
// them.
docx::EventEvidence event_of(int label, std::vector<int> bodies) {
    docx::EventEvidence e{};
    e.label = docx::EvidenceSpan{"irb:" + std::to_string(label), 0, 6};
    for (const int b : bodies) e.bodies.push_back(docx::EvidenceSpan{"irb:" + std::to_string(b), 0, 8});
    return e;
}

docx::CoreHypothesisEvidence hypothesis(const std::string& key, const std::string& kind, bool passed = true) {
    docx::CoreHypothesisEvidence h{};
    h.key = key;
    h.kind = kind;
    // The first gate always passes and `passed` decides the second, so one failed gate is enough
    // to make the whole hypothesis fail.
    h.gates = {{"repetition", true}, {"competition", passed}};
    h.occurrences = {event_of(0, {1, 2, 3}), event_of(4, {5, 6, 7})};
    return h;
}

// The context keeps a plain pointer to the document, so the source that owns it has to outlive the
// context.
docx::DocxProfileContext context_for(const docx::DocumentIR* document,
                                     std::vector<docx::CoreHypothesisEvidence> hypotheses,
                                     std::optional<std::string> selected = "s") {
    docx::DetectorEvidence evidence{};
    evidence.hypotheses = std::move(hypotheses);
    evidence.selected_key = std::move(selected);
    return docx::DocxProfileContext{document, evidence};
}

const docx::DocumentIR* document_of(const PreparedSource& source) {
    // Returns the address the source itself holds, without sharing ownership. std::get throws if
    // the source is not a Word one.
    return std::get<DocxDocumentPtr>(source.document).get();
}

TEST(RecognitionRecovery, ExcludedLabelInsideTheDetectedBodyIsTakenBackAsDialogue) {
    auto source = word_source(GHOSTLY);
    auto roster = roster_for(source, {{"GHOST", "excluded"}});
    const auto context = context_for(document_of(*source), {hypothesis("s", "separate")});
    // Each excluded paragraph maps to the label of the event whose body contains it: 2 to 0 and 6
    // to 4.
    EXPECT_EQ(recovery_anchors(*source, *roster, &context),
              (std::map<std::string, std::set<std::string>>{{"irb:2", {"irb:0"}}, {"irb:6", {"irb:4"}}}));
    const Recognition r = recognize(source, roster, {.format_context = &context});
    // GHOST itself is now spoken by HAMLET, and both exclusion issues are gone.
    EXPECT_EQ(summary(r, *roster),
              (Strings{"dialogue|To be.|HAMLET", "dialogue|GHOST|HAMLET", "dialogue|Or not.|HAMLET",
                       "dialogue|Go.|HAMLET", "dialogue|GHOST|HAMLET", "dialogue|Mark me.|HAMLET"}));
    EXPECT_TRUE(r.issues.empty());
    // Without recovery the context changes nothing.
    const Recognition plain = recognize(source, roster, {.allow_recovery = false, .format_context = &context});
    EXPECT_EQ(codes(plain), (Strings{"EXCLUDED_SOURCE_CONTENT", "EXCLUDED_SOURCE_CONTENT"}));
}

TEST(RecognitionRecovery, AnchorsNeedTheVeryDocumentASelectionAndPassedSeparateEvidence) {
    auto source = word_source(GHOSTLY);
    auto roster = roster_for(source, {{"GHOST", "excluded"}});
    const auto* document = document_of(*source);
    // Equal in content but at another address, which is enough for the anchors to be refused.
    const docx::DocumentIR copy = *document;
    using Anchors = std::map<std::string, std::set<std::string>>;
    const Anchors none;
    EXPECT_EQ(recovery_anchors(*source, *roster, nullptr), none);
    const auto other = context_for(&copy, {hypothesis("s", "separate")});
    EXPECT_EQ(recovery_anchors(*source, *roster, &other), none);
    const auto unselected = context_for(document, {hypothesis("s", "separate")}, std::nullopt);
    EXPECT_EQ(recovery_anchors(*source, *roster, &unselected), none);
    const auto failed = context_for(document, {hypothesis("s", "separate", false)});
    EXPECT_EQ(recovery_anchors(*source, *roster, &failed), none);
    const auto inline_selected = context_for(document, {hypothesis("s", "separate")}, "i");
    // No hypothesis has the key "i", and both anchors are still found. A selection has to exist,
    // but it need not be the separate hypothesis that supplies them.
    EXPECT_EQ(recovery_anchors(*source, *roster, &inline_selected).size(), 2u);
    // Every label is a character here, so there is no excluded paragraph to take back.
    auto all_characters = roster_for(source);
    const auto good = context_for(document, {hypothesis("s", "separate")});
    EXPECT_EQ(recovery_anchors(*source, *all_characters, &good), none);

    // A compatible word-style hypothesis joins; alone it does not.
    auto style = hypothesis("w", "word_style");
    auto lone = context_for(document, {style});
    EXPECT_EQ(recovery_anchors(*source, *roster, &lone), none);
    auto linked = context_for(document, {hypothesis("s", "separate", false), style, hypothesis("t", "separate")});
    // The comparison links "w" to "t", which passes its gates, and that lets the word-style
    // evidence count. Both point at the same labels, so the sets still hold one id each.
    linked.evidence.comparisons.push_back(docx::ComparisonEvidence{"w", "t", true});
    // The failed "s" brings nothing; "t" and the word-style "w" give the same label paragraphs.
    EXPECT_EQ(recovery_anchors(*source, *roster, &linked),
              (Anchors{{"irb:2", {"irb:0"}}, {"irb:6", {"irb:4"}}}));

    // An excluded label lying in a label span never qualifies.
    auto labelled = hypothesis("s", "separate");
    // Paragraph 2 is now a label in the evidence. Paragraph 6 still lies only in a body, yet it
    // gets no anchor either: one such place rules out the label everywhere.
    labelled.occurrences.push_back(event_of(2, {3}));
    const auto spoken = context_for(document, {labelled});
    EXPECT_EQ(recovery_anchors(*source, *roster, &spoken), none);
}

// ---- mixed-segment plans ---------------------------------------------------------------------------

std::shared_ptr<const PreparedSource> with_plans(const std::shared_ptr<const PreparedSource>& source,
                                                 std::vector<Plan> plans) {
    // Source and context are both copied, so the base can be reused with other plans. A geometry
    // policy already present is kept; otherwise one is filled in before the plans are issued.
    auto fresh = std::make_shared<PreparedSource>(*source);
    auto context = std::make_shared<SourceContext>(*source->context);
    context->geometry_policy = context->geometry_policy.value_or("test-policy");
    fresh->context = std::move(context);
    return _issue_selected(fresh, std::move(plans), mixed_scan::default_limits(), "rev");
}

TEST(RecognitionContent, PlanSegmentsAreCutOutAndAdjacentTextBlocksMerge) {
    auto base = word_source({"Note:here.", "HAMLET", "To be (aside) or not.", "HAMLET", "Go."});
    Plan note{"irb:0", "test"};
    note.texts = {{0, 5}};
    Plan aside{"irb:2", "test"};
    // "(aside)" takes up characters 6 to 13 of the paragraph. The spaces on both sides are left to
    // the dialogue pieces, which are trimmed to "To be" and "or not.".
    aside.stages = {{6, 13}};
    auto source = with_plans(base, {note, aside});
    auto roster = roster_for(source);
    const Recognition r = recognize(source, roster);
    EXPECT_EQ(summary(r, *roster), (Strings{"text|Note:here.", "dialogue|To be|HAMLET", "stage_direction|(aside)",
                                            "dialogue|or not.|HAMLET", "dialogue|Go.|HAMLET"}));
    // The plan's text block and the unclassified rest touch: one block under the first id.
    EXPECT_EQ(r.blocks()[0].id, "block:irb:0:0:5");
    EXPECT_EQ(r.issues, (std::vector<RecognitionIssue>{{"UNCLASSIFIED_CONTENT", 0, "block:irb:0:0:5"}}));

    Plan crossing{"irb:2", "test"};
    crossing.stages = {{4, 8}};  // starts in the header's body, ends in it too: fine
    // Source and roster are built from two separate copies and still accepted, so a roster need
    // not come from the very same source object.
    EXPECT_NO_THROW(recognize(with_plans(base, {crossing}), roster_for(with_plans(base, {crossing}))));
    // A body and the white space after it are two spans of one unit: a segment
    // that only touches a span at its edge lies outside it.
    auto spaced = word_source({"HAMLET: To be (aside)  ", "HAMLET: Go."}, Inline{"next_marker"});
    Plan edges{"irb:0", "test"};
    // The label and its separator take 0 to 8, "(aside)" is 14 to 21, and the two trailing spaces
    // are 21 to 23. The segments meet at 21, where the body ends, and the one holding only spaces
    // leaves no block.
    edges.stages = {{14, 21}};
    edges.texts = {{21, 23}};
    auto touching = with_plans(spaced, {edges});
    auto touching_roster = roster_for(touching);
    EXPECT_EQ(summary(recognize(touching, touching_roster), *touching_roster),
              (Strings{"dialogue|To be|HAMLET", "stage_direction|(aside)", "dialogue|Go.|HAMLET"}));

    Plan broken{"irb:0", "test"};
    // with_plans() accepts this plan, as it is called outside the try block; the error comes only
    // once the source is used.
    broken.texts = {{3, 3}};
    auto bad = with_plans(base, {broken});
    try {
        recognize(bad, roster_for(bad));
        // Reached only when nothing was thrown; without it the test would pass silently.
        ADD_FAILURE() << "an empty segment inside the content must fail";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "mixed segment crosses content boundary");
    }
}

// ---- paragraph-style layout ---------------------------------------------------------------------

TEST(RecognitionWord, SpeakerStyleGivesDialogueOnlyToDialogueStyledParagraphs) {
    using namespace ir_fixture;
    const std::string sp = style("Speaker"), dl = style("Dialogue");
    auto document = std::make_shared<const docx::DocumentIR>(
        parse(P("HAMLET", sp) + P("To be.", dl) + P("A note.") + P("Or not.", dl) + P("OPHELIA", sp) +
                  P("My lord.", dl) + P("HAMLET", sp) + P("Go.", dl) + P("OPHELIA", sp) + P("Stay.", dl) +
                  P("Chorus", sp) + P("Sing.", dl),
              styles({"Speaker", "Dialogue"})));
    // The profile names the styles for speaker and dialogue paragraphs, so the role of a paragraph
    // comes from its style and not from its wording.
    auto source = prepare_source(document, ImportProfile{"docx", SpeakerStyle{{"Speaker"}, {"Dialogue"}}},
                                 PrepareOptions{"tok"});
    auto roster = roster_for(source, {{"Chorus", "excluded"}});
    const Recognition r = recognize(source, roster);
    Strings blocks = summary(r, *roster);
    // Twelve paragraphs give eight blocks, since the four headers of accepted characters are
    // consumed.
    ASSERT_EQ(blocks.size(), 8u) << ::testing::PrintToString(blocks);
    EXPECT_EQ(blocks[0], "dialogue|To be.|HAMLET");
    // A paragraph in neither style is text even in the middle of a speech, but it does not end it:
    // "Or not." still belongs to HAMLET.
    EXPECT_EQ(blocks[1], "text|A note.");
    EXPECT_EQ(blocks[2], "dialogue|Or not.|HAMLET");
    // An excluded label in a speaker paragraph ends the speech before it.
    EXPECT_EQ(blocks[6], "text|Chorus");
    // "Sing." has the dialogue style and still becomes text, because no speech is open after the
    // excluded label. In the separate layout above, the open speech goes on past such a label.
    EXPECT_EQ(blocks[7], "text|Sing.");
}

}  // namespace
}  // namespace leafmill::v11
