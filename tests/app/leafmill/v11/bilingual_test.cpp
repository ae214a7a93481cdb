/*
 * Tests that take bilingual scripts through the import path, from raw text to a finished authoring
 * document. Small checks of language runs, group admissibility and line routing come first; later
 * tests chain prepare_source, recognize, intake, then align_intake or hand-built groups, and last
 * apply_bilingual. Each stage relies on the one before: intake needs the recognition of the same
 * source, and the applied document keeps one list of origins per written block, from which source
 * locations and stage directions are looked up. The tests share one piece of process state, the
 * backend root with the stop-word table read under it, so the test that needs that table absent
 * runs in a process of its own.
 */
#include "app/leafmill/v11/bilingual.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/ir_session.h"
#include "app/leafmill/bilingual/routing.h"
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/v11/bilingual_application.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/verification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/app/leafmill/pdf_fixture.h"
#include "tests/app/leafmill/v11/recognition_fixture.h"

namespace leafmill::v11 {
namespace {

namespace ls = bilingual::line_split;
namespace rt = bilingual::routing;
using Runs = std::vector<LanguageRun>;
using Layout = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Turns a call's outcome into a string that can be compared: the message of a std::exception, or
// an empty string when nothing was thrown. An expectation of "" therefore means that the call
// succeeded. Exceptions outside std::exception pass through and fail the test.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// ---- language runs and admissibility -------------------------------------------------

TEST(BilingualRuns, JoinTrimAndLayout) {
    // Routes are the input; runs and layout are the two expected outputs. All ranges are half-open
    // and count code points of the UTF-32 text, so a CJK character and a Latin letter both take
    // one step.
    struct Case {
        const char* name;
        std::u32string text;
        Runs routes;
        Runs runs;
        Layout layout;
    };
    const std::vector<Case> cases{
        {"empty text", U"", {}, {}, {}},
        {"blank text without routes", U"  \n", {}, {}, {{0, 3}}},
        {"no-break space and line feed between routes", U"ab\u00A0\ncd", {{0, 2, "source"}, {4, 6, "target"}},
         {{0, 2, "source"}, {4, 6, "target"}}, {{2, 4}}},
        {"touching routes", U"abcd", {{0, 2, "source"}, {2, 4, "target"}}, {{0, 2, "source"}, {2, 4, "target"}}, {}},
        {"one side across a line feed", U"ab \n cd", {{0, 2, "source"}, {5, 7, "source"}}, {{0, 7, "source"}}, {}},
        {"edges trimmed", U"  ab", {{0, 4, "source"}}, {{2, 4, "source"}}, {{0, 2}}},
        {"line feed stays in the run", U"ab\n", {{0, 3, "source"}}, {{0, 3, "source"}}, {}},
        {"dropped group leaves two runs of a side", U"ab   cd", {{0, 2, "source"}, {2, 5, "target"}, {5, 7, "source"}},
         {{0, 2, "source"}, {5, 7, "source"}}, {{2, 5}}},
    };
    for (const auto& c : cases) {
        // Both results are compared for each case, because a character wrongly moved from a run
        // into the layout would otherwise show up in one list alone.
        const auto got = bilingual_runs(c.text, c.routes);
        EXPECT_EQ(got.runs, c.runs) << c.name;
        EXPECT_EQ(got.layout, c.layout) << c.name;
    }
}

TEST(BilingualRuns, RejectsBadRoutes) {
    // Two distinct messages: the first concerns the ranges themselves, the second concerns text
    // that well-formed ranges leave out.
    const std::string order = "language routes are unordered, overlapping or out of range";
    const std::string uncovered = "language routes leave non-whitespace text uncovered";
    struct Case {
        std::u32string text;
        Runs routes;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{{U"ab", {{1, 1, "source"}}, order},
                                           {U"ab", {{0, 3, "source"}}, order},
                                           {U"ab", {{-1, 1, "source"}}, order},
                                           {U"  cd", {{2, 4, "source"}, {0, 2, "target"}}, order},
                                           {U"abcd", {{0, 3, "source"}, {2, 4, "target"}}, order},
                                           {U"  a\n", {}, uncovered},
                                           {U"a\u200Bb", {{0, 1, "source"}, {2, 3, "target"}}, uncovered},
                                           {U"a\uFEFFb", {{0, 1, "source"}, {2, 3, "target"}}, uncovered},
                                           {U"ab c", {{0, 2, "source"}}, uncovered}})
        EXPECT_EQ(message_of([&] { bilingual_runs(c.text, c.routes); }), c.message) << text::to_utf8(c.text);
}

TEST(BilingualGroup, CharacterThenOneHintPerSide) {
    using F = IntakeJoinFacts;
    // A group without members is admissible and carries no reason and no hints.
    EXPECT_EQ(bilingual_group({}), (GroupDecision{true}));
    // A unit without a character does not match one that has a character, even when both hints
    // agree. The character comparison spans both sides, as the next expectation shows with a
    // source and a target unit.
    EXPECT_EQ(bilingual_group({F{"source", "a", U"x"}, F{"source", std::nullopt, U"x"}}).reason, "character");
    EXPECT_EQ(bilingual_group({F{"source", "a"}, F{"target", "b"}}).reason, "character");
    // Hints are compared with their case, so Anna and ANNA differ. A hint that is absent on one
    // unit also differs from one that is present on another.
    EXPECT_EQ(bilingual_group({F{"source", "a", U"Anna"}, F{"source", "a", U"ANNA"}}).reason, "hint");
    EXPECT_EQ(bilingual_group({F{"source", "a", U"Anna"}, F{"source", "a"}}).reason, "hint");
    // Source and target hints are not compared with each other: A beside B would pass. The refusal
    // comes from B and C, which both belong to the target side.
    EXPECT_EQ(bilingual_group({F{"source", "a", U"A"}, F{"target", "a", U"B"}, F{"target", "a", U"C"}}).reason, "hint");
    // Line-break forms and composition are one hint, written canonically.
    const auto same = bilingual_group({F{"source", "a", U"E\u0301\r\nx"}, F{"source", "a", U"\u00C9\nx"},
                                       F{"target", "a", U"\u00C9"}});
    // The decomposed E with a carriage return and line feed equals the composed form with a plain
    // line feed, so the group passes and hands back the composed spelling for each side.
    EXPECT_TRUE(same.admissible);
    EXPECT_EQ(same.speaker_hint, U"\u00C9\nx");
    EXPECT_EQ(same.translation_speaker_hint, U"\u00C9");
    const auto target_only = bilingual_group({F{"target", "a", U"e\u0301"}, F{"target", "a", U"\u00E9"}});
    // With target units alone the source hint stays unset and the composed hint lands in the last
    // field. The second field, the reason, is empty for an admissible group.
    EXPECT_EQ(target_only, (GroupDecision{true, std::nullopt, std::nullopt, U"\u00E9"}));
}

TEST(BilingualRecords, UnitsErrorsAndOrigins) {
    // Without a list of joined blocks the unit answers with its own block id, and its text stays
    // unset.
    const IntakeUnit alone{"b1", "source", "c", std::nullopt, {}};
    EXPECT_EQ(alone.block_ids(), (std::vector<std::string>{"b1"}));
    EXPECT_FALSE(alone.text);
    // Once a list is given it replaces the unit's own id: b1 does not appear in the answer, just
    // b2 and b3.
    const IntakeUnit speech{"b1", "source", "c", std::nullopt, {}, {"b2", "b3"}, U"joined"};
    EXPECT_EQ(speech.block_ids(), (std::vector<std::string>{"b2", "b3"}));
    // Caught through the base class on purpose of the check: code that handles
    // std::invalid_argument reads the code as the message, and the reference cast would throw
    // std::bad_cast if the object were not an IntakeError.
    try {
        throw IntakeError("LANGUAGE_ROUTING_UNRESOLVED");
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "LANGUAGE_ROUTING_UNRESOLVED");
        EXPECT_EQ(dynamic_cast<const IntakeError&>(e).code(), "LANGUAGE_ROUTING_UNRESOLVED");
    }
    const RecognizedBlock block{"b", "text", U"x", {}};
    // The origin holds a plain pointer to the block, so the block has to outlive it. With three
    // values given, the remaining fields fall back to the source side and to no translation file.
    // A null intake is enough here, since the accessors checked below concern the block and the
    // position.
    const OutputOrigin origin{nullptr, &block, {3, 4}};
    EXPECT_FALSE(origin.translation_file);
    EXPECT_EQ(origin.side, "source");
    EXPECT_EQ(origin.block_id(), "b");
    EXPECT_EQ(origin.position(), (std::pair<std::int64_t, std::int64_t>{3, 4}));
    EXPECT_EQ(BilingualCharacter({"k", U"Anna"}).aliases.size(), 0u);
    // Turns the sides of each record into record indexes per side. Record 2 belongs to both sides
    // and is listed twice, giving 0 and 2 for the source and 1 and 2 for the other. The side
    // called target inside the import is published under the key translation.
    EXPECT_EQ(_sides_of({{"source"}, {"target"}, {"source", "target"}}),
              (std::map<std::string, std::vector<std::int64_t>>{{"source", {0, 2}}, {"translation", {1, 2}}}));
    // U+FEFF counts as blank in this check, whereas bilingual_runs refuses to leave it uncovered.
    // The zero-width space U+200B counts as content in both.
    for (const char* blank : {"", " \t\r\n", "\u00A0\u3000", "\uFEFF\uFEFF"}) EXPECT_FALSE(nonblank(text::to_u32(blank)));
    for (const char* full : {"\u200B", "a", "1", "."}) EXPECT_TRUE(nonblank(text::to_u32(full)));
}

// ---- dialogue routing ----------------------------------------------------------------

std::shared_ptr<const ls::SameScriptModel> lexicon_model(const std::vector<std::u32string>& a,
                                                         const std::vector<std::u32string>& b) {
    // Each word gets the same value on whichever side lists it, so the sides differ by which words
    // they know and not by weight. Words in neither list leave the model without evidence.
    ls::Lexicon lexicon;
    for (const auto& w : a) lexicon.a[w] = 20;
    for (const auto& w : b) lexicon.b[w] = 20;
    return std::make_shared<const ls::SameScriptModel>(lexicon);
}

TEST(DialogueRouting, LanguageTags) {
    // Region and script parts after a hyphen are cut off and the case is folded, and cmn and yue
    // both become zh. An underscore is not a separator: zh_CN turns into zh_cn, which is not the
    // tag zh. The routing test below depends on this.
    for (const auto& [tag, primary] : std::vector<std::pair<std::string, std::string>>{
             {"cmn", "zh"}, {"yue-HK", "zh"}, {"ZH-tw", "zh"}, {"JA", "ja"}, {"zh_CN", "zh_cn"}, {"fr", "fr"}})
        EXPECT_EQ(bilingual::ir_session::iso639(tag), primary) << tag;
}

TEST(DialogueRouting, CjkRouteByScriptRuns) {
    using R = rt::Route;
    // Side A stands for the first language passed and B for the second. Neighbouring lines of one
    // side come back as a single piece joined by a line feed, so three lines give two pieces.
    EXPECT_EQ(rt::route_dialogue(U"你好。\n早上好。\nBonjour.", "zh-Hant", "fr", nullptr, nullptr),
              (R{{"A", U"你好。\n早上好。"}, {"B", U"Bonjour."}}));
    // The CJK language may be the second one; the Japanese line then goes to B.
    EXPECT_EQ(rt::route_dialogue(U"Bonjour.\nこんにちは。", "fr", "ja", nullptr, nullptr),
              (R{{"A", U"Bonjour."}, {"B", U"こんにちは。"}}));
    // With a CJK language on both sides the script cannot tell them apart, and the single line
    // goes to A.
    EXPECT_EQ(rt::route_dialogue(U"你好", "ja", "zh", nullptr, nullptr), (R{{"A", U"你好"}}));
    // Under three tenths Han: the whole mixed line goes to the other side.
    EXPECT_EQ(rt::route_dialogue(U"你好 Hello", "zh", "fr", nullptr, nullptr), (R{{"B", U"你好 Hello"}}));
    // A script splitter splits such a line first.
    const ls::LineSplitter by_script(ls::ScriptSplitter{"cjk", "alpha", {}});
    // The splitter names the script of side A first and that of side B second. The same line that
    // went to B whole now gives one piece for each side.
    EXPECT_EQ(rt::route_dialogue(U"你好 Hello", "zh", "fr", &by_script, nullptr), (R{{"A", U"你好"}, {"B", U"Hello"}}));
    // None of these tags is handled as zh or ja in its plain form. With no model given, the
    // model-side route lets unknown lines alternate from A, as the next test shows, so these two
    // lines get the sides that their scripts would also suggest.
    for (const char* tag : {"zh_CN", "wuu", "lzh", "jpn"})
        EXPECT_EQ(rt::route_dialogue(U"你好\nBonjour", tag, "fr", nullptr, nullptr), (R{{"A", U"你好"}, {"B", U"Bonjour"}}))
            << tag << " takes the model-side route";
    // Blank input gives no pieces at all, not one blank piece, so a caller has nothing to locate
    // in the text.
    for (const char* blank : {"", " \n \n"})
        EXPECT_TRUE(rt::route_dialogue(text::to_u32(blank), "zh", "fr", nullptr, nullptr).empty());
}

TEST(DialogueRouting, ModelSideRouteSettlesUnknownSides) {
    const auto model = lexicon_model({U"alpha"}, {U"beta"});
    // Keeps just the side letter of each piece. French and English share a script and no splitter
    // is passed, so the sides come from the model, or from alternation where the model has no
    // answer.
    const auto sides = [&](const std::u32string& text, const ls::SameScriptModel* m) {
        std::vector<std::string> out;
        for (const auto& [side, piece] : rt::route_dialogue(text, "fr", "en", nullptr, m)) out.push_back(side);
        return out;
    };
    using S = std::vector<std::string>;
    // Nothing is known about any line, so the sides alternate, beginning with A.
    EXPECT_EQ(sides(U"x\ny\nz", nullptr), (S{"A", "B", "A"}));
    // The one known line, beta, fixes B. The line before it takes the opposite side A, and the
    // lines after it alternate on from B: y gets A, z gets B.
    EXPECT_EQ(sides(U"x\nbeta\ny\nz", model.get()), (S{"A", "B", "A", "B"}));
    // After the known A, x gets B and y gets A. The last line is known to be A and stays A
    // although its neighbour has that side too: alternation does not override the model.
    EXPECT_EQ(sides(U"alpha\nx\ny\nalpha", model.get()), (S{"A", "B", "A", "A"}));
    // Two pieces come back, not one. This route leaves neighbours of the same side separate,
    // unlike the splitter route in the next test.
    EXPECT_EQ(sides(U"alpha\nalpha", model.get()), (S{"A", "A"}));
}

TEST(DialogueRouting, SameScriptRouteJoinsNeighboursOfOneSide) {
    // "alpha beta." cuts at its sentence end into an A part and a B part.
    const ls::LineSplitter splitter(lexicon_model({U"alpha", U"un"}, {U"beta", U"one"}));
    using R = rt::Route;
    // Alpha un. and Beta one. stand on one line and are cut apart at the sentence end. The
    // splitter knows nothing about quiet, which follows the side before it, here B. Carriage
    // returns, the empty line and the outer spaces are gone from the joined piece.
    EXPECT_EQ(rt::model_route(U"Alpha un. Beta one.\r\nquiet\n\n  beta  \n", splitter),
              (R{{"A", U"Alpha un."}, {"B", U"Beta one.\nquiet\nbeta"}}));
    // An unknown line with nothing before it goes to A.
    EXPECT_EQ(rt::model_route(U"quiet", splitter), (R{{"A", U"quiet"}}));
    // The tags are not consulted on this route.
    EXPECT_EQ(rt::route_dialogue(U"quiet\nbeta", "zh", "ja", &splitter, nullptr), (R{{"A", U"quiet"}, {"B", U"beta"}}));
}

// ---- router and owners ---------------------------------------------------------------

class BilingualWord : public ::testing::Test {
protected:
    // The stop-word table is looked up under this root and kept for the whole process after its
    // first reading, so the root has to be in place before a test builds a router that needs the
    // table.
    void SetUp() override { set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend"); }

    // Keeps a recognition together with the source it was made from. Intake checks the two against
    // each other and refuses a mixed pair, as IntakeEntryChecks shows.
    struct Made {
        std::shared_ptr<const PreparedSource> source;
        Recognition recognition;
    };
    // Speakers count once their label repeats; parentheses mark stage directions.
    static Made recognised(const std::vector<std::string>& texts) {
        // Separate expects a speaker label in a paragraph of its own, which is why the tests list
        // "ANNA" and her line as two strings. The PAREN delimiter is the single rule in the
        // profile; the tests without parentheses have no stage directions.
        auto source = prepare_source(recognition_fixture::word_document(texts),
                                     ImportProfile{"docx", Separate{}, {Rule{Delimiter{{"PAREN"}, {}}}}},
                                     PrepareOptions{"tok"});
        auto roster = recognition_fixture::roster_for(source);
        return {source, recognize(source, roster)};
    }
    // Maps each label to a character id of the same spelling. Intake takes two such maps, first
    // for the source side and then for the target side, and a speaker left out of a side's map
    // counts as unconfirmed there.
    static NameMap names(std::initializer_list<const char*> labels) {
        NameMap out;
        for (const char* label : labels) out[text::to_u32(label)] = label;
        return out;
    }
    static std::vector<std::string> types(const Recognition& recognition) {
        std::vector<std::string> out;
        for (const auto& block : recognition.blocks()) out.push_back(block.type);
        return out;
    }
};

TEST_F(BilingualWord, RouterLocatesRoutedLines) {
    const auto made = recognised({"ANNA", "Bonjour.\n你好。"});
    const LanguageRouter router(made.recognition, "FR-ca", "cmn-Hans");
    // The router stores the reduced tags, so FR-ca and cmn-Hans compare as fr and zh. That pair
    // differs in script, and neither a model nor a splitter is built for it.
    EXPECT_EQ(router.source_language, "fr");
    EXPECT_EQ(router.target_language, "zh");
    EXPECT_FALSE(router.model);
    EXPECT_FALSE(router.splitter);
    EXPECT_FALSE(router.cannot_separate());
    // Bonjour. fills positions 0 to 8, the line feed is position 8, and the three Chinese
    // characters fill 9 to 12.
    EXPECT_EQ(router.route(U"Bonjour.\n你好。"), (Runs{{0, 8, "source"}, {9, 12, "target"}}));
    // Offsets refer to the text as passed in, not to a trimmed copy. The blanks around the line
    // feed at 8, 9 and 10 belong to no run, so the second run starts at 11 and ends at 14, before
    // the last line feed.
    EXPECT_EQ(router.route(U"Bonjour. \n 你好。\n"), (Runs{{0, 8, "source"}, {11, 14, "target"}}));
    EXPECT_TRUE(router.route(U" \n").empty());
    // With the script split the PDF form asks for a splitter across families.
    const LanguageRouter pdf(made.recognition, "fr", "zh", true);
    // Asserted first because the next line dereferences the splitter.
    ASSERT_TRUE(pdf.splitter);
    EXPECT_TRUE(pdf.splitter->holds_script_splitter());
}

TEST_F(BilingualWord, SameScriptRouterLearnsAModel) {
    // One speaker is French and the other English, which gives the router text of both languages
    // to learn from along with the stop words of each.
    const auto made = recognised({"ANNA", "Je suis le roi.", "MARC", "I am the king.", "ANNA", "Il est la.",
                                  "MARC", "He is the one."});
    const LanguageRouter router(made.recognition, "fr", "en");
    ASSERT_TRUE(router.model);
    EXPECT_FALSE(router.cannot_separate());
    // B is the target language, English, and A the source language, French. Neither sentence
    // occurs in the script as written, so the answers rest on words and not on whole lines.
    EXPECT_EQ(router.model->side(U"the king is here"), std::optional<std::string>("B"));
    EXPECT_EQ(router.model->side(U"le roi est la"), std::optional<std::string>("A"));
    // A language without stop words gives no model, which is not a lack of data.
    const LanguageRouter unknown(made.recognition, "fr", "xx");
    EXPECT_FALSE(unknown.model);
    EXPECT_FALSE(unknown.cannot_separate());
}

// The stop-word table is memoised per process: the check runs in a fresh one.
void cannot_separate_without_stop_words() {
    // The fresh token keeps the directory apart from one left by another run, and the directory
    // has to be empty for the first lookup to find no table.
    const auto root = std::filesystem::temp_directory_path() / ("lingo-empty-" + fresh_source_token());
    std::filesystem::create_directories(root);
    // Has to come before the first router is built, because the result of the first table lookup
    // is the one that stays.
    set_backend_root(root);
    const auto source = recognition_fixture::word_source({"ANNA", "Bonjour."});
    const auto recognition = recognize(source, recognition_fixture::roster_for(source));
    // French and English can be told apart by words alone, so without the table this router
    // reports that it cannot separate them. French and Chinese on the next line differ in script
    // and need no table.
    const bool same = LanguageRouter(recognition, "fr", "en").cannot_separate();
    const bool across = LanguageRouter(recognition, "fr", "zh").cannot_separate();
    // A file that appears later is not read again in this process.
    std::filesystem::create_directories(root / "app" / "stop_words");
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // written out and closed before the next line asks for the stop words.
    std::ofstream(root / "app" / "stop_words" / "stop_words.json") << R"({"languages": {"fr": ["le"], "en": ["the"]}})";
    // The table now exists on disk, yet both queries still answer as if it did not: a failed first
    // reading is remembered just like a successful one.
    const bool still = !ls::stop_word_data_available() && ls::stop_words("fr").empty();
    std::filesystem::remove_all(root);
    // The exit status is the one result that reaches the parent test. The directory is removed
    // beforehand because std::exit does not return.
    std::exit(same && !across && still ? 0 : 1);
}

TEST(BilingualRouter, CannotSeparateWithoutStopWordData) {
    // The threadsafe style starts the test binary anew for the child. A plainly forked child would
    // inherit whatever table an earlier test had already loaded, and the check for a lack of data
    // would then fail.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cannot_separate_without_stop_words(), ::testing::ExitedWithCode(0), "");
}

TEST(BilingualRouter, RunOwner) {
    const std::map<std::string, std::u32string> labels{{"p", U"安娜"}, {"m", U"Anna 安娜"}};
    // The identity names two owners: its own occurrence with its candidate, and a partner
    // occurrence p with candidate p-c. The labels above are keyed by occurrence id.
    const BlockIdentity partnered{"b", "c", std::nullopt, "own-c", "own", "p", "p-c"};
    // The partner's label is entirely CJK, so a CJK run goes to the partner. A Latin run, next,
    // stays with the block's own occurrence.
    EXPECT_EQ(run_owner(partnered, "cjk", labels), (OwnerKey{"p", "p-c"}));
    EXPECT_EQ(run_owner(partnered, "alpha", labels), (OwnerKey{"own", "own-c"}));
    // Without a script there is nothing to match, and the own occurrence is returned without a
    // label lookup; the empty map does no harm.
    EXPECT_EQ(run_owner(partnered, std::nullopt, {}), (OwnerKey{"own", "own-c"}));
    BlockIdentity mixed = partnered;
    mixed.partner_occurrence_id = "m";
    mixed.partner_candidate_id = std::nullopt;
    // A label in both scripts does not speak for one of them, so the partner is passed over and
    // the run stays with its own occurrence.
    EXPECT_EQ(run_owner(mixed, "cjk", labels), (OwnerKey{"own", "own-c"}));
    // When a script is given, the partner's label must be in the map. An identity without an owner
    // of its own is refused too, on the next line, with std::logic_error.
    EXPECT_THROW(run_owner(partnered, "cjk", {}), std::out_of_range);
    EXPECT_THROW(run_owner(BlockIdentity{"b", "c"}, std::nullopt, {}), std::logic_error);
}

// ---- intake --------------------------------------------------------------------------

TEST_F(BilingualWord, IntakeEntryChecks) {
    const auto made = recognised({"ANNA", "Bonjour.", "ANNA", "Oui."});
    // Exactly one of the two ways to decide a side has to be chosen. Giving neither fails here,
    // and giving both a routing function and a fixed side fails below with the same message.
    EXPECT_EQ(message_of([&] { intake(made.source, made.recognition, {}, {}); }),
              "intake requires exactly one routing policy or file side");
    EXPECT_EQ(message_of([&] {
                  intake(made.source, made.recognition, {}, {},
                         {[](std::u32string_view) { return Runs{}; }, Side("source")});
              }),
              "intake requires exactly one routing policy or file side");
    // Three ways to miss the canonical form: an empty character id, a label with a line feed in
    // it, and an id with a decomposed accent.
    for (const NameMap& bad : {NameMap{{U"ANNA", ""}}, NameMap{{U"A\nB", "x"}}, NameMap{{U"ANNA", "E\u0301"}}})
        EXPECT_EQ(message_of([&] { intake(made.source, made.recognition, bad, {}, {nullptr, Side("source")}); }),
                  "bilingual identity decisions are not canonical");
    // Same number of paragraphs and same speakers, but one line differs, which is enough for the
    // recognition not to fit the source.
    const auto other = recognised({"ANNA", "Hallo.", "ANNA", "Oui."});
    EXPECT_EQ(message_of([&] { intake(made.source, other.recognition, {}, {}, {nullptr, Side("source")}); }),
              "recognition violates source conservation");
}

TEST_F(BilingualWord, FixedSideCarriesStageDirectionsAsText) {
    const auto made = recognised({"(A room.)", "ANNA", "  Bonjour.  ", "MARC", "Salut.", "ANNA", "Oui.", "MARC", "Non."});
    // With the side fixed to target, the names have to come in the second map; the source map can
    // stay empty.
    const auto result = intake(made.source, made.recognition, {}, names({"ANNA", "MARC"}), {nullptr, Side("target")});
    std::vector<std::string> ids;
    for (const auto& block : result->recognition.blocks()) ids.push_back(block.id);
    const auto& input = made.recognition.blocks();
    ASSERT_EQ(result->recognition.blocks().size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // New ids are built from the input block id and the number of the run within it. A fixed
        // side does not cut a block, so the suffix is 0 throughout, and the text keeps its outer
        // spaces.
        EXPECT_EQ(ids[i], "intake:" + input[i].id + ":0");
        EXPECT_EQ(result->recognition.blocks()[i].text, input[i].text) << "spaces included, no layout";
    }
    ASSERT_EQ(types(made.recognition)[0], "stage_direction");
    EXPECT_EQ(types(result->recognition),
              (std::vector<std::string>{"text", "dialogue", "dialogue", "dialogue", "dialogue"}));
    // The stage direction has become a plain text block, so its earlier kind survives just in this
    // set of new block ids.
    EXPECT_EQ(result->stage_text, (std::set<std::string>{ids[0]}));
    // Five blocks but four units: units stand for dialogue, and the text block is listed in
    // other_sides with its side instead.
    ASSERT_EQ(result->units.size(), 4u);
    EXPECT_TRUE(result->side("source").empty());
    EXPECT_TRUE(result->side("other").empty());
    const auto& first = result->units[0].coarse;
    // Positions count blocks from 0, and the stage direction holds 0. Runs count from 1 and go up
    // when the speaker changes, so MARC's first unit has run 2.
    EXPECT_EQ(first.position, 1);
    EXPECT_EQ(first.run, 1);
    EXPECT_EQ(first.region, 0);
    EXPECT_EQ(first.boundary, (std::set<std::string>{"text"})) << "a stage direction counts as text here";
    EXPECT_EQ(first.paragraph.substr(0, 7), "target:");
    EXPECT_EQ(result->units[1].coarse.run, 2);
    EXPECT_EQ(result->units[1].character_id, "MARC");
    EXPECT_EQ(result->other_sides, (std::vector<std::pair<std::string, Side>>{{ids[0], "target"}}));
    // Its projection is on record for the prepared source.
    EXPECT_NO_THROW(validate_projection(*made.source, result->recognition.projection));
}

TEST_F(BilingualWord, BlankUnitsMarkAndBreakRuns) {
    // ANNA speaks three times under one header. Un. and Deux. are neighbours, while an empty
    // paragraph separates Deux. from Trois.
    const auto made = recognised({"", "ANNA", "Un.", "Deux.", "", "Trois.", "MARC", "Non.", "ANNA", "Oui.", "MARC", "Si."});
    const auto fixed = intake(made.source, made.recognition, names({"ANNA", "MARC"}), {}, {nullptr, Side("source")});
    const LanguageRouter router(made.recognition, "fr", "zh");
    const auto routed = intake(made.source, made.recognition, names({"ANNA", "MARC"}), {},
                               {[&](std::u32string_view t) { return router.route(t); }});
    // Blank handling has to be the same whether the side is fixed or routed, so both results pass
    // through the same checks.
    for (const auto& result : {fixed, routed}) {
        ASSERT_GE(result->units.size(), 3u);
        EXPECT_TRUE(result->units[0].coarse.boundary.count("blank")) << "a blank unit before the side's first";
        EXPECT_EQ(result->units[0].coarse.run, 1);
        EXPECT_EQ(result->units[1].coarse.run, 1) << "same speaker, nothing between";
        // The speaker is still ANNA; the blank alone starts a new run. A run therefore means
        // uninterrupted speech and not merely the same character.
        EXPECT_EQ(result->units[2].coarse.run, 2) << "a blank unit between";
        EXPECT_TRUE(result->units[2].coarse.boundary.count("blank"));
    }
}

TEST_F(BilingualWord, RoutingSplitsDialogueAndResolvesEachSide) {
    const auto made = recognised({"ANNA", "Bonjour.\n你好。", "MARC", "Salut.", "ANNA", "Oui.", "MARC", "Non."});
    const LanguageRouter router(made.recognition, "fr", "zh");
    // The function refers to the local router, which must outlive the intake call. The map names
    // the script of each side, by which a run can be matched to a speaker label in that script.
    const IntakeOptions routing{[&](std::u32string_view t) { return router.route(t); }, std::nullopt,
                                std::map<Side, std::string>{{"source", "alpha"}, {"target", "cjk"}}};
    // MARC is confirmed on the source side only.
    const auto result = intake(made.source, made.recognition, names({"ANNA", "MARC"}), names({"ANNA"}), routing);
    std::vector<std::pair<std::string, Side>> got;
    for (const auto& unit : result->units) got.emplace_back(unit.character_id, unit.side);
    // Four speeches give five units, because ANNA's first speech is cut in two. MARC has no target
    // text, so having him confirmed on the source side alone is sufficient here.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, Side>>{
                       {"ANNA", "source"}, {"ANNA", "target"}, {"MARC", "source"}, {"ANNA", "source"}, {"MARC", "source"}}));
    // Unit 1 is a target unit straight after a source unit, and unit 2 is a source unit with that
    // target unit before it; both carry the mark. Unit 3 follows a source unit on its own side and
    // does not.
    EXPECT_TRUE(result->units[1].coarse.boundary.count("interleave"));
    EXPECT_TRUE(result->units[2].coarse.boundary.count("interleave"));
    EXPECT_FALSE(result->units[3].coarse.boundary.count("interleave")) << "reset after the source unit";
    // Pieces cut from one speech share a paragraph key, so their common origin remains visible
    // after the split.
    EXPECT_EQ(result->units[0].coarse.paragraph, result->units[1].coarse.paragraph);
    EXPECT_TRUE(result->stage_text.empty());
    // The line feed between the two languages is in neither text.
    EXPECT_EQ(result->units[0].coarse.text, "Bonjour.");
    EXPECT_EQ(result->units[1].coarse.text, "你好。");
}

TEST_F(BilingualWord, UnconfirmedSpeakerBecomesTextAndItsHeaderIsKept) {
    // A header paragraph of its own keeps to its unit: it absorbs nothing.
    const auto made = recognised({"ANNA", "Bonjour.", "MARC", "Salut.", "ANNA", "Oui.", "MARC", "Non."});
    // ANNA is absent from the map, so her two speeches lose their speaker. MARC is confirmed and
    // his headers do not turn into blocks.
    const auto result = intake(made.source, made.recognition, names({"MARC"}), {}, {nullptr, Side("source")});
    const auto& blocks = result->recognition.blocks();
    // Four speeches plus the two ANNA headers. A header whose speaker is dropped comes back as a
    // text block in front of its speech, so that its words are not lost from the output.
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[0].id.substr(0, 5), "kept:");
    EXPECT_EQ(blocks[0].text, U"ANNA");
    EXPECT_EQ(types(result->recognition),
              (std::vector<std::string>{"text", "text", "dialogue", "text", "text", "dialogue"}));
    std::vector<std::string> codes;
    for (const auto& issue : result->recognition.issues) codes.push_back(issue.code);
    // Each of ANNA's two speeches raises one issue of either kind: one for the speech that became
    // text and one for its header.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "UNCLASSIFIED_CONTENT"), 2);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "UNUSED_SPEAKER_HEADER"), 2);
    EXPECT_EQ(result->units.size(), 2u);
}

TEST_F(BilingualWord, KeptHeaderAbsorbsTheTextOfItsUnit) {
    // Inline puts the label and the speech into the same paragraph, so here the header and its
    // text lie in one unit, in contrast to the test above.
    auto source = prepare_source(recognition_fixture::word_document(
                                     {"ANNA: Bonjour.", "MARC: Salut.", "ANNA: Oui.", "MARC: Non."}),
                                 ImportProfile{"docx", Inline{"none"}}, PrepareOptions{"tok"});
    const auto recognition = recognize(source, recognition_fixture::roster_for(source));
    const auto result = intake(source, recognition, names({"MARC"}), {}, {nullptr, Side("source")});
    const auto& blocks = result->recognition.blocks();
    // Four blocks and not six: each kept header takes in the rest of its paragraph, label and
    // speech together.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].id.substr(0, 5), "kept:");
    EXPECT_EQ(blocks[0].text, U"ANNA: Bonjour.");
    EXPECT_EQ(blocks[1].type, "dialogue");
    // The unclassified run's issue moved to the header that absorbed it.
    std::size_t on_header = 0;
    for (const auto& issue : result->recognition.issues) {
        // The optional is tested first, because an issue may have no block. The check covers all
        // issues, so none may still point to the text block that was absorbed.
        EXPECT_TRUE(issue.block_id && issue.block_id->substr(0, 5) == "kept:") << issue.code;
        if (issue.block_id == blocks[0].id) ++on_header;
    }
    // One issue for the header itself and one that moved over from the absorbed speech.
    EXPECT_EQ(on_header, 2u);
    // Routing mode re-routes the header's span into pieces of their own side.
    const LanguageRouter router(recognition, "fr", "zh");
    const auto routed = intake(source, recognition, names({"MARC"}), names({"MARC"}),
                               {[&](std::u32string_view t) { return router.route(t); }});
    // Routing adds a piece number to the id of the kept header. The whole text is French, so there
    // is one piece, number 0, with the same text.
    EXPECT_EQ(routed->recognition.blocks()[0].id, blocks[0].id + ":0");
    EXPECT_EQ(routed->recognition.blocks()[0].text, U"ANNA: Bonjour.");
}

// ---- application ---------------------------------------------------------------------

std::string fixture(const std::string& name) {
    // Binary mode leaves the bytes of the archive as they are. A file that cannot be opened gives
    // an empty string and no error, so the failure would first show in the parser.
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/fixtures/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST_F(BilingualWord, WordScriptBecomesABilingualAuthoringDocument) {
    // A LibreOffice Word file: French lines each followed by their Chinese translation.
    auto document = std::make_shared<const docx::DocumentIR>(
        docx::parse_docx(fixture("bilingual_scene.docx"), "bilingual_scene.docx"));
    // No delimiter rule is given, so this profile marks nothing as a stage direction, and the test
    // can expect an empty set of them at its end.
    const auto source = prepare_source(document, ImportProfile{"docx", Separate{}}, PrepareOptions{"tok"});
    const auto recognition = recognize(source, recognition_fixture::roster_for(source));
    const LanguageRouter router(recognition, "fr", "zh-Hans");
    const auto taken = intake(source, recognition, names({"ANNA", "MARC"}), names({"ANNA", "MARC"}),
                              {[&](std::u32string_view t) { return router.route(t); }, std::nullopt,
                               std::map<Side, std::string>{{"source", "alpha"}, {"target", "cjk"}}});
    ASSERT_EQ(taken->side("source").size(), 4u);
    ASSERT_EQ(taken->side("target").size(), 4u);
    // A null second intake means that both languages come from one file. The groups then hold the
    // same pointer on both sides, and two_files is false.
    const auto groups = align_intake(taken, nullptr, {"fr", "zh-Hans"});
    EXPECT_EQ(groups.target, groups.source);
    EXPECT_FALSE(groups.two_files);
    // ANNA is given three aliases: one is her own label and one is a repetition. The document
    // below keeps a single Anna.
    const auto applied = apply_bilingual(groups, {{"ANNA", U"ANNA", {U"Anna", U"ANNA", U"Anna"}}, {"MARC", U"MARC"}},
                                         "fr", "zh-Hans");
    const Json& d = applied.document;
    EXPECT_EQ(d["title"], "bilingual_scene");
    EXPECT_EQ(d["imported_from"].dump(), R"({"filename":"bilingual_scene.docx","format":"docx"})");
    EXPECT_EQ(d["characters"][0]["aliases"].dump(), R"(["Anna"])");
    EXPECT_EQ(d["characters"][1]["aliases"].dump(), "[]");
    // The time differs on each run, so the test fixes the length of the stamp and its equality
    // with updated_at, not its value.
    const std::string stamp = d["created_at"];
    EXPECT_EQ(stamp.size(), 27u);
    EXPECT_EQ(d["created_at"], d["updated_at"]);
    // Eight dialogue units fold into four blocks, each with a source text and a translation,
    // behind the opening text.
    ASSERT_EQ(d["blocks"].size(), 5u);
    EXPECT_EQ(d["blocks"][0]["type"], "text");
    EXPECT_EQ(d["blocks"][0]["source_text"], "Un salon, le soir.");
    EXPECT_TRUE(d["blocks"][0]["translation"].is_null());
    const std::vector<std::pair<std::string, std::string>> lines{
        {"Bonjour, Marc.", "你好，马克。"}, {"Tu es en retard.", "你迟到了。"}, {"Le train était plein.", "火车很挤。"},
        {"Assieds-toi.", "坐吧。"}};
    // Block 0 is the opening text, hence the offset of one. The speakers alternate from ANNA, so
    // the remainder by two picks the character, whose id is read from the document and not taken
    // from the cast.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json& block = d["blocks"][i + 1];
        EXPECT_EQ(block["type"], "dialogue");
        EXPECT_EQ(block["source_text"], lines[i].first);
        EXPECT_EQ(block["translation"]["text"], lines[i].second);
        EXPECT_EQ(block["character_id"], d["characters"][i % 2]["id"]);
    }
    // The document stands up to the authoring validation on its own.
    EXPECT_NO_THROW(authoring_validation().validate_document(d));
    // The origins run parallel to the blocks, one list for each. Block 1 has two entries, the
    // source piece first and the target piece after it.
    ASSERT_EQ(applied.origins.size(), 5u);
    EXPECT_EQ(applied.origins[1].size(), 2u);
    EXPECT_EQ(applied.origins[1][1].side, "target");
    const auto located = applied.located_sources();
    // Read back from the document, as the ids of written blocks are not the ids of the recognized
    // ones.
    const std::string id = d["blocks"][1]["id"];
    ASSERT_EQ(located.first.at(id).size(), 2u);
    EXPECT_EQ(located.first.at(id)[1]["sourceText"], "你好，马克。");
    // The second member holds indexes into the records of the first: record 1 is the Chinese line,
    // so the translation side lists 1.
    EXPECT_EQ(located.second.at(id).at("translation"), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(applied.recognized_stage_directions().empty());
}

TEST_F(BilingualWord, TwoFilesKeepTheSourceOrderAndMarkTheTranslationFile) {
    const auto fr = recognised({"Acte un.", "ANNA", "Bonjour.", "MARC", "Salut.", "ANNA", "Oui.", "MARC", "Non."});
    const auto zh = recognised({"(幕启。)", "ANNA", "你好。", "MARC", "嗨。", "ANNA", "是。", "MARC", "不。", "(剧终。)"});
    // Each intake gets the confirmed names in the map of its own side. The two results are
    // separate objects, and that is how the origins tell the files apart later.
    const auto source = intake(fr.source, fr.recognition, names({"ANNA", "MARC"}), {}, {nullptr, Side("source")});
    const auto target = intake(zh.source, zh.recognition, {}, names({"ANNA", "MARC"}), {nullptr, Side("target")});
    const auto groups = align_intake(source, target, {"fr", "zh"});
    EXPECT_TRUE(groups.two_files);
    EXPECT_EQ(groups.target, target);
    const auto applied = apply_bilingual(groups, {{"ANNA", U"ANNA"}, {"MARC", U"MARC"}}, "fr", "zh");
    const Json& blocks = applied.document["blocks"];
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]["source_text"], "Acte un.");
    // A translation-only block before the first linked one slots in ahead of that link's source position.
    EXPECT_EQ(blocks[1]["translation"]["text"], "(幕启。)");
    EXPECT_EQ(blocks[2]["type"], "dialogue");
    // The translation file's last text follows every source-file block.
    EXPECT_EQ(blocks.back()["translation"]["text"], "(剧终。)");
    EXPECT_EQ(blocks.back()["source_text"], "");
    EXPECT_EQ(blocks.back()["type"], "text");
    // Both Chinese texts in parentheses are stage directions. Acte un. is a text block as well but
    // has no parentheses, so it is not in the set.
    EXPECT_EQ(applied.recognized_stage_directions(),
              (std::set<std::string>{blocks[1]["id"], blocks.back()["id"]}));
    bool marked = false;
    // Records of the source file may lack the file key, so value() with a default is used in place
    // of direct access, which would fail on a constant record without it.
    for (const auto& [id, records] : applied.source_locations())
        for (const auto& record : records) marked = marked || record.value("file", "") == "translation";
    EXPECT_TRUE(marked);
    // The flag has to agree with the intake pointer for every origin, since lookups use both the
    // file and the intake.
    for (const auto& origins : applied.origins)
        for (const auto& origin : origins) EXPECT_EQ(origin.translation_file, origin.intake == target);
}

TEST_F(BilingualWord, IssuesFollowTheRunsOfTheirBlock) {
    const auto made = recognised({"ANNA", "Bonjour.\n你好。", "MARC", "Salut.", "ANNA", "Oui.", "MARC", "Non."});
    // A copy, so that issues can be added without changing the recognition in made.
    Recognition flagged = made.recognition;
    const std::string first = flagged.blocks()[0].id;
    // Two issues on the block that will be cut in two. The structural one is expected once per
    // run; the one about an unresolved speaker is not expected at all in the result, where both
    // runs have a confirmed character. The third issue names no block and is passed on as it is.
    flagged.issues.push_back({"STRUCTURAL_AMBIGUITY", 1, first});
    flagged.issues.push_back({"UNRESOLVED_SPEAKER", 1, first});
    flagged.issues.push_back({"CUE_EFFECT_FALLBACK", std::nullopt, std::nullopt});
    const LanguageRouter router(flagged, "fr", "zh");
    const auto result = intake(made.source, flagged, names({"ANNA", "MARC"}), names({"ANNA"}),
                               {[&](std::u32string_view t) { return router.route(t); }, std::nullopt,
                                std::map<Side, std::string>{{"source", "alpha"}, {"target", "cjk"}}});
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    for (const auto& issue : result->recognition.issues) got.emplace_back(issue.code, issue.block_id);
    const auto run = [&](int i) { return std::optional<std::string>("intake:" + first + ":" + std::to_string(i)); };
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                       {"STRUCTURAL_AMBIGUITY", run(0)},
                       {"STRUCTURAL_AMBIGUITY", run(1)},
                       {"CUE_EFFECT_FALLBACK", std::nullopt}}));
    // The application names the written blocks in the issues.
    const auto groups = BilingualGroups{result, result, {{{0}, {0}}, {{1}, {}}, {{2}, {}}, {{3}, {}}}};
    // The group indexes count within each side, not over all units: the Chinese line is target
    // unit 0 although it is the second unit overall. The first group pairs it with source unit 0,
    // and the other three hold one source unit each.
    const auto applied = apply_bilingual(groups, {{"ANNA", U"ANNA"}, {"MARC", U"MARC"}}, "fr", "zh");
    const std::string written = applied.document["blocks"][0]["id"];
    ASSERT_EQ(applied.issues.size(), 3u);
    // The two copies of the structural issue came from runs 0 and 1. Those runs were paired into
    // one written block, so both copies now name it.
    EXPECT_EQ(applied.issues[0].document_block_id, written);
    EXPECT_EQ(applied.issues[1].document_block_id, written);
    EXPECT_FALSE(applied.issues[2].document_block_id) << "issues without an ordinal sort last";
}

TEST_F(BilingualWord, ApplicationWritesCanonicalTextAndMovesBlankTranslations) {
    const auto made = recognised({"\uFEFF ", "ANNA", "E\u0301te\u0301.", "MARC", "Salut.", "ANNA", "Oui.", "MARC",
                                  "Non.", "(Fin.)"});
    const auto result = intake(made.source, made.recognition, {}, names({"ANNA", "MARC"}), {nullptr, Side("target")});
    // Every unit of a translation file, on the target side only.
    const auto groups = BilingualGroups{result, result, {{{}, {0}}, {{}, {1}}, {{}, {2}}, {{}, {3}}}};
    const auto applied = apply_bilingual(groups, {{"ANNA", U"ANNA"}, {"MARC", U"MARC"}}, "fr", "en");
    const Json& blocks = applied.document["blocks"];
    // The blank paragraph, four speeches and the closing stage direction.
    ASSERT_EQ(blocks.size(), 6u);
    // Nothing but U+FEFF and white space: written on the source side.
    EXPECT_EQ(blocks[0]["type"], "text");
    // The intake was fixed to the target side, but a blank translation would leave the block with
    // no content on either side, so the text and its origin move to the source side.
    EXPECT_TRUE(blocks[0]["translation"].is_null());
    EXPECT_EQ(applied.origins[0][0].side, "source");
    EXPECT_EQ(blocks[1]["source_text"], "");
    // The text was given with combining accents and is written in composed form, while source_text
    // of this translation-only block stays empty.
    EXPECT_EQ(blocks[1]["translation"]["text"], "\u00C9t\u00E9.");
    std::size_t nfc = 0;
    for (const auto& issue : applied.issues)
        if (issue.code == "NFC_CANONICALIZATION") {
            ++nfc;
            EXPECT_EQ(issue.document_block_id, blocks[1]["id"].get<std::string>());
            EXPECT_EQ(issue.source_ordinal, 2);
        }
    EXPECT_EQ(nfc, 1u);
    EXPECT_EQ(blocks[5]["translation"]["text"], "(Fin.)");
    EXPECT_EQ(applied.recognized_stage_directions(), (std::set<std::string>{blocks[5]["id"]}));
    // Blocks and origins that do not pair are refused by every lookup.
    auto broken = applied;
    // Leaves one origin list fewer than there are blocks.
    broken.origins.pop_back();
    EXPECT_THROW(broken.located_sources(), std::invalid_argument);
    EXPECT_THROW(broken.recognized_stage_directions(), std::invalid_argument);
}

TEST_F(BilingualWord, ApplicationRejections) {
    const auto made = recognised({"ANNA", "Bonjour.", "MARC", "Salut.", "ANNA", "Oui.", "MARC", "Non."});
    const auto taken = intake(made.source, made.recognition, names({"ANNA", "MARC"}), {}, {nullptr, Side("source")});
    const std::vector<BilingualCharacter> cast{{"ANNA", U"ANNA"}, {"MARC", U"MARC"}};
    using G = std::vector<bilingual::group_aligner::CoarseGroup>;
    // An empty cast stands for the default one, so that most cases can vary the groups alone. For
    // the same reason a truly empty cast cannot be tried through this helper.
    const auto apply = [&](G groups, std::vector<BilingualCharacter> characters = {}, std::string tag = "fr") {
        return message_of([&] {
            apply_bilingual(BilingualGroups{taken, taken, std::move(groups)}, characters.empty() ? cast : characters,
                            tag, "en");
        });
    };
    // One group per source unit. The intake has no target units, which is why the second lists are
    // empty throughout.
    const G fine{{{0}, {}}, {{1}, {}}, {{2}, {}}, {{3}, {}}};
    // The unchanged input must pass, so each refusal below comes from the one thing it alters.
    EXPECT_EQ(apply(fine), "");
    EXPECT_EQ(apply(fine, {}, "not a tag!"), "invalid bilingual language");
    // A leading space makes the name non-canonical. The next case repeats an id under two
    // different names and is refused with the same message.
    EXPECT_EQ(apply(fine, {{"ANNA", U" ANNA"}, {"MARC", U"MARC"}}), "invalid bilingual character metadata");
    EXPECT_EQ(apply(fine, {{"ANNA", U"ANNA"}, {"ANNA", U"MARC"}}), "invalid bilingual character metadata");
    // Unit 3 is left out here and used twice in the next case; both break the rule of exactly one
    // use.
    EXPECT_EQ(apply({{{0}, {}}, {{1}, {}}, {{2}, {}}}), "pairing does not cover every intake unit exactly once");
    EXPECT_EQ(apply({{{0}, {}}, {{1}, {}}, {{2}, {}}, {{3}, {}}, {{3}, {}}}),
              "pairing does not cover every intake unit exactly once");
    // Units 0 and 2 are both spoken by ANNA, so the group would pass the character check and fails
    // on its descending order alone.
    EXPECT_EQ(apply({{{2, 0}, {}}, {{1}, {}}, {{3}, {}}}), "pairing constituents are not in source order");
    // Units 0 and 1 belong to ANNA and MARC. The last group of the next case is empty, and it is
    // refused as well, although bilingual_group accepts an empty list.
    EXPECT_EQ(apply({{{0, 1}, {}}, {{2}, {}}, {{3}, {}}}), "pairing violates character/hint admissibility");
    EXPECT_EQ(apply({{{0}, {}}, {{1}, {}}, {{2}, {}}, {{3}, {}}, {{}, {}}}),
              "pairing violates character/hint admissibility");
    // The cast itself is well formed, but MARC's units now name an id that is not in it.
    EXPECT_EQ(apply(fine, {{"ANNA", U"ANNA"}, {"OTHER", U"MARC"}}), "pairing names an unconfirmed character");
}

// ---- source locations ---------------------------------------------------------------------

TEST(BilingualLocations, PdfSpansGiveOneRecordPerPlaceAndKeepTheFilesApart) {
    namespace lt = leafmill::testing;
    // Page 0: "Bon" and "jour" with boxes on one line, "你好" on the next; page 1: two spans without boxes.
    const auto pdf = lt::make_document(
        {lt::make_page(0, {{{"Bon", "jour"}, {"你好"}}}), lt::make_page(1, {{{"ab", "cd"}}}, false)});
    // Each call makes a new intake over the same PDF. Two results are equal in content and still
    // count as two files, because they are different objects.
    const auto intake_of = [&] {
        auto prepared = std::make_shared<const PreparedSource>(SourceDocument(pdf), nullptr, nullptr,
                                                               std::vector<Unit>{}, ImportProfile{"pdf", Separate{}});
        return std::make_shared<const BilingualIntake>(BilingualIntake{prepared, Recognition{}, {}, {}});
    };
    const auto source = intake_of();
    const auto translation = intake_of();
    const std::string first = pdf->pages[0]->blocks[0]->lines[0]->id;
    const std::string second = pdf->pages[0]->blocks[0]->lines[1]->id;
    const std::string boxless = pdf->pages[1]->blocks[0]->lines[0]->id;
    // Ranges count within a line's text: Bon is 0 to 3 and jour 3 to 7, so this block covers both
    // spans.
    const RecognizedBlock whole("b1", "dialogue", U"Bonjour", {{first, 0, 7}});
    const RecognizedBlock jour("b2", "dialogue", U"jour", {{first, 3, 7}});
    // The first range ends exactly where jour begins, and the second is empty at the end of the
    // two-character line. Just the box of Bon should be found.
    const RecognizedBlock touching("b3", "dialogue", U"Bon", {{first, 0, 3}, {second, 2, 2}});
    const RecognizedBlock plain("b4", "text", U"abcd", {{boxless, 0, 4}});
    // Takes the block by reference and keeps its address, so the blocks have to be named variables
    // that live as long as the origins.
    const auto origin = [](const IntakePtr& intake, const RecognizedBlock& block, const Side& side, bool file) {
        return OutputOrigin{intake, &block, {0, 0}, file, side};
    };
    Json document = Json::object();
    document["blocks"] = Json::array({Json{{"id", "o1"}, {"type", "dialogue"}}, Json{{"id", "o2"}, {"type", "text"}},
                                      Json{{"id", "o3"}, {"type", "text"}}, Json{{"id", "o4"}, {"type", "dialogue"}}});
    // o1 gets three origins: both spans from the source file, jour again as target text of that
    // file, and jour from the translation file. o3 has none.
    const AppliedBilingualDocument applied{
        document,
        {},
        {{origin(source, whole, "source", false), origin(source, jour, "target", false),
          origin(translation, jour, "target", true)},
         {origin(source, plain, "source", false)},
         {},
         {origin(source, touching, "source", false)}},
        BilingualGroups{source, translation, {}, true}};
    const auto [records, sides] = applied.located_sources();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.begin()->first, "o1");  // output order, not id order
    const auto& o1 = records.at("o1");
    // Three records from four span hits: Bon, jour, and jour of the translation file. The second
    // hit on jour in the source file adds no record, just a side to the existing one.
    ASSERT_EQ(o1.size(), 3u);
    EXPECT_EQ(o1[0].dump(), R"({"format":"pdf","pageIndex":0,"bbox":[0.0,0.0,9.0,10.0],"mappingPrecision":"span"})");
    EXPECT_EQ(o1[1]["bbox"].dump(), "[10.0,0.0,19.0,10.0]");
    EXPECT_EQ(o1[2]["file"], "translation");  // the same box in the translation file stays apart
    // Record 1 was reached as source text and as target text, so it appears under both keys.
    EXPECT_EQ(sides.at("o1"), (SideIndexes{{"source", {0, 1}}, {"translation", {1, 2}}}));
    EXPECT_EQ(records.at("o2").size(), 1u);  // box-less spans of one page are one place
    EXPECT_EQ(records.at("o2")[0].dump(), R"({"format":"pdf","pageIndex":1,"bbox":null,"mappingPrecision":"none"})");
    // A block without origins still has an entry in both maps, so lookups by id do not fail for
    // it.
    EXPECT_TRUE(records.at("o3").empty());
    EXPECT_EQ(sides.at("o3"), (SideIndexes{{"source", {}}, {"translation", {}}}));
    // Ranges that only touch a span select nothing.
    EXPECT_EQ(records.at("o4").size(), 1u);
    EXPECT_EQ(applied.source_locations(), records);
    // An origin of neither intake of the groups is refused.
    const AppliedBilingualDocument stray{document, {}, {{origin(intake_of(), whole, "source", false)}, {}, {}, {}},
                                         BilingualGroups{source, translation, {}, true}};
    // The stray origin comes from a third call of intake_of. It describes the same PDF, but its
    // pointer matches neither intake of the groups.
    EXPECT_ANY_THROW(stray.located_sources());
}

TEST_F(BilingualWord, StageDirectionsAreTextBlocksOfOneOrigin) {
    const auto fr = recognised({"(Nuit.)", "ANNA", "Bonjour.", "MARC", "Salut.", "ANNA", "Oui.", "MARC", "Non."});
    const auto taken = intake(fr.source, fr.recognition, names({"ANNA", "MARC"}), {}, {nullptr, Side("source")});
    // Without a stage direction from intake the rest of the test would prove nothing, so it stops
    // here.
    ASSERT_FALSE(taken->stage_text.empty());
    const auto groups = align_intake(taken, nullptr, {"fr", "zh"});
    const auto applied = apply_bilingual(groups, {{"ANNA", U"ANNA"}, {"MARC", U"MARC"}}, "fr", "zh");
    const auto found = applied.recognized_stage_directions();
    ASSERT_EQ(found.size(), 1u);
    // The same text block with a second origin is no recognized stage direction any more.
    AppliedBilingualDocument doubled = applied;
    // Finds the block by its id, since the loop index links blocks to origins, and adds a copy of
    // its own origin. Even an identical second origin ends its status as a stage direction.
    for (std::size_t i = 0; i < doubled.origins.size(); ++i)
        if (doubled.document["blocks"][i]["id"] == *found.begin())
            doubled.origins[i].push_back(doubled.origins[i].front());
    EXPECT_TRUE(doubled.recognized_stage_directions().empty());
    // One Word paragraph reached twice by one origin's ranges is one record.
    const auto located = doubled.located_sources();
    for (const auto& [id, records] : located.first)
        if (id == *found.begin()) {
            EXPECT_EQ(records.size(), 1u);
            // The repeated place was merged, so the source side has the single index 0, and
            // nothing counts as translation.
            EXPECT_EQ(located.second.at(id), (SideIndexes{{"source", {0}}, {"translation", {}}}));
        }
}

// ---- output order ---------------------------------------------------------------------------

TEST_F(BilingualWord, OutputOrderOfOneFileAndOfTwoFiles) {
    // No label repeats, so none of these paragraphs counts as a speaker. The ordering checks need
    // the two intakes mainly as distinct objects; the positions are supplied by hand below.
    const auto made = recognised({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"});
    const auto source = intake(made.source, made.recognition, {}, {}, {nullptr, Side("source")});
    const auto target = intake(made.source, made.recognition, {}, {}, {nullptr, Side("target")});
    const RecognizedBlock dummy("x", "text", U"x", {});
    using P = std::pair<std::int64_t, std::int64_t>;
    // Each pair gives a position and whether it lies in the translation file. The flag also
    // selects the intake, so the two agree. All origins share one dummy block, as these cases
    // differ in positions alone.
    const auto item = [&](const std::string& name, std::vector<std::pair<P, bool>> from) {
        std::vector<OutputOrigin> origins;
        for (const auto& [position, file] : from) origins.push_back({file ? target : source, &dummy, position, file});
        return OutputItem{Json{{"n", name}}, origins};
    };
    // Hides the fixture's names() inside this test; it lists the labels of the items in their
    // current order.
    const auto names = [](const std::vector<OutputItem>& items) {
        std::vector<std::string> out;
        for (const auto& [block, origins] : items) out.push_back(block["n"]);
        return out;
    };

    // One file: the smallest position decides, whatever an origin's file flag; ties keep their order.
    const std::vector<OutputItem> one{item("a", {{{3, 0}, false}}), item("b", {{{1, 5}, false}, {{4, 0}, false}}),
                                      item("c", {{{1, 2}, true}}), item("d", {{{1, 2}, false}})};
    const BilingualGroups single{source, source, {}, false};
    // The smallest positions are (3,0) for a, (1,5) for b and (1,2) for both c and d. The tie
    // keeps c before d, as they were given, although c has its file flag set.
    EXPECT_EQ(names(_ordered(one, single)), (std::vector<std::string>{"c", "d", "b", "a"}));

    // Two files: links (translation, source) (1,0)-(5,0), (3,0)-(2,0), (5,0)-(9,0).
    const std::vector<OutputItem> two{
        item("L5", {{{5, 0}, false}, {{1, 0}, true}}), item("L2", {{{2, 0}, false}, {{3, 0}, true}}),
        item("L9", {{{9, 0}, false}, {{5, 0}, true}}), item("T6", {{{6, 0}, true}}), item("T4", {{{4, 0}, true}}),
        item("T3", {{{3, 0}, true}}), item("T2", {{{2, 0}, true}}), item("T0", {{{0, 0}, true}}),
        item("S2", {{{2, 0}, false}})};
    const BilingualGroups pair{source, target, {}, true};
    // The expected order fits this reading: a translation-only item stands ahead of the smallest
    // source position among the links later in the translation. T0 and T2 both precede link (3,0)
    // at source 2, so they come before L2. T3 and T4 have just link (5,0) after them and stand
    // before L9 at source 9. T6 has no later link and goes last. L2 and S2 tie at source 2 and
    // keep their given order.
    EXPECT_EQ(names(_ordered(two, pair)),
              (std::vector<std::string>{"T0", "T2", "L2", "S2", "L5", "T3", "T4", "L9", "T6"}));
    // Without links every translation-only item follows the source file, in translation order.
    const std::vector<OutputItem> unlinked{item("T1", {{{1, 0}, true}}), item("S7", {{{7, 0}, false}}),
                                           item("T0", {{{0, 0}, true}}), item("S3", {{{3, 0}, false}})};
    EXPECT_EQ(names(_ordered(unlinked, pair)), (std::vector<std::string>{"S3", "S7", "T0", "T1"}));
    // An item without origins has no position to sort by, so it is refused and not placed at some
    // arbitrary end.
    EXPECT_THROW(_ordered({OutputItem{Json::object(), {}}}, single), std::invalid_argument);
}

}  // namespace
}  // namespace leafmill::v11
