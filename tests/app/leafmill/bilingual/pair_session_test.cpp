/*
 * Takes a PairBilingualSession from two Word files, a source and a separately attached
 * translation, to one bilingual document. The path is fixed: build the session from the source,
 * attach the translation, prepare with languages and profiles, confirm the roles of the source and
 * then of the target, and apply the pairing. Each accepted prepare or role confirmation raises the
 * session's revision, and the helpers send the current one with the next request. Besides the
 * answers, the tests read the session's own fields, to show that a refused step leaves them as
 * they were.
 */
#include "app/leafmill/bilingual/pair_session.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/speech_groups.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/docx_source_input.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/app/leafmill/docx/assignment_fixture.h"
#include "tests/app/leafmill/docx/docx_fixture.h"
#include "tests/app/leafmill/bilingual/session_fixture.h"

namespace leafmill::bilingual::pair_session {
namespace {

constexpr auto& fixture = leafmill::testing::fixture_bytes;

// Here a refusal gives its code, any other error "other: " and its message.
constexpr auto& code_of = leafmill::testing::code_or_other_of;

// A Word package of plain paragraphs; a paragraph starting "|" stands in a one-cell table.
std::string word_file(const std::vector<std::string>& lines) {
    // The text goes into the XML unescaped, so a line must not contain an ampersand or an opening
    // angle bracket.
    std::string body;
    for (const auto& line : lines) {
        // Each such line becomes a table of its own, so consecutive ones are separate tables and
        // not rows of one.
        if (!line.empty() && line[0] == '|') {
            body += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>" + line.substr(1) + "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
        } else {
            body += "<w:p><w:r><w:t>" + line + "</w:t></w:r></w:p>";
        }
    }
    return docx_fixture::Docx::with_body(body).bytes();
}

// Separate without any delimiter, for scripts where the speaker's name stands in a paragraph of
// its own.
Json separate_profile() { return v11::to_dict(v11::ImportProfile{"docx", v11::Separate{}}); }

using leafmill::testing::keys_of;

using leafmill::testing::envelope;

// The arguments are Json and not typed values, so a test can also send a profile that does not
// parse. The four keys must all be there: without one of them prepare answers MALFORMED_REQUEST.
Json prepare_request(const PairBilingualSession& session, const Json& a = "fr", const Json& b = "zh-Hans",
                     const Json& first = separate_profile(), const Json& second = separate_profile()) {
    return envelope(session, Json{{"sourceLanguage", a}, {"targetLanguage", b}, {"sourceProfile", first},
                                  {"translationProfile", second}});
}

// Accepts each candidate and reuses its label as the role's name. The session allows a different
// name, as the head sequence test shows with ANNA becoming Anna.
Json include_all(const Json& rows) {
    Json roles = Json::array();
    for (const auto& row : rows)
        roles.push_back(Json{{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
    return roles;
}

// Reads the revision at the moment of the call, so confirmations can follow one another without
// the test tracking the number. Confirming the source answers with the target's candidates,
// confirming the target with the proposed pairs.
Json confirm(PairBilingualSession& session, const std::string& side, const Json& roles) {
    return session.confirm_roles(
        envelope(session, Json{{"prepareRevision", session.revision}, {"side", side}, {"roles", roles}}));
}

// Each test starts with a fresh session that holds only the French file. Attaching the translation
// is left to the test, so the state before it can be examined too.
class PairSession : public ::testing::Test {
protected:
    void SetUp() override {
        set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
        session = std::make_unique<PairBilingualSession>(fixture("pair_scene_fr.docx"), "pair_scene_fr.docx");
    }
    void attach() { session->attach_translation(fixture("pair_scene_zh.docx"), "pair_scene_zh.docx"); }
    // The file is Json so that a number or null can be sent in place of a name.
    Json preview(const Json& file) {
        return session->format_preview(
            envelope(*session, Json{{"file", file}, {"profiles", Json::array({separate_profile()})}}));
    }

    // No test uses this member by name. Declared before the session, it is constructed first and
    // destroyed after it.
    assignment_fixture::BruteForceAssignment assignment;
    std::unique_ptr<PairBilingualSession> session;
};

// The steps share one session, so their order matters. The answers kept from before the attachment
// are compared again afterwards, which shows that attaching changes nothing on the source side.
TEST_F(PairSession, TwoLibreOfficeWordFilesToAValidatedBilingualDocument) {
    // A French script and its Chinese translation, each written by LibreOffice from the .txt beside it.
    const Json created = session->created();
    // The expected keys are not in alphabetical order: the comparison also fixes the order in
    // which the answer lists them.
    EXPECT_EQ(keys_of(created),
              (std::vector<std::string>{"schemaVersion", "importSessionId", "importProfileVersion", "detection",
                                        "styleOptions", "excludedTableParagraphCount", "stageSuggestion", "file"}));
    EXPECT_EQ(created["file"], "source");
    EXPECT_EQ(created["detection"]["status"], "matched");

    // Nothing that needs the translation runs before it is attached.
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request(*session)); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { preview("translation"); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { session->source_view("translation"); }), "INVALID_STEP");
    // The refused request for the view must not leave a half-made one behind.
    EXPECT_EQ(session->_translation_view, nullptr);
    // Locations without a translation is a broken invariant, not a refusal.
    EXPECT_THROW(session->locations(), std::logic_error);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The prefix marks an error that is not a refusal with a code.
    EXPECT_EQ(code_of([&] { session->locations(); }).rfind("other: ", 0), 0u);

    const Json source_preview = preview("source");
    const Json attached = session->attach_translation(fixture("pair_scene_zh.docx"), "pair_scene_zh.docx");
    EXPECT_EQ(keys_of(attached), keys_of(created));
    EXPECT_EQ(attached["file"], "translation");
    EXPECT_EQ(attached["importSessionId"], created["importSessionId"]);
    EXPECT_EQ(attached["detection"], session->translation_detection);
    // Attaching is not a revision step: the count starts with the first prepare.
    EXPECT_EQ(session->revision, 0);
    EXPECT_EQ(session->created(), created);
    EXPECT_EQ(session->translation_filename, "pair_scene_zh.docx");
    EXPECT_EQ(preview("source"), source_preview);
    const Json translation_preview = preview("translation");
    EXPECT_TRUE(translation_preview["previews"][0]["ok"].get<bool>());
    // The facets have to differ between the files, or an answer taken from the wrong file's cache
    // entry would go unnoticed.
    EXPECT_NE(translation_preview["previews"][0]["facets"], source_preview["previews"][0]["facets"]);
    // One cache entry per file, even for the same profile.
    const std::string profile_text = nlohmann::json::parse(separate_profile().dump()).dump();
    // Cache keys pair the file's name with the profile's text. The text is parsed again as
    // nlohmann::json because that type sorts object keys, while Json keeps them in the order of
    // insertion; the plain dump could therefore miss the entry.
    std::vector<std::string> cached;
    for (const auto& [key, facets] : session->_previews)
        if (key.second == profile_text) cached.push_back(key.first);
    EXPECT_EQ(cached, (std::vector<std::string>{"source", "translation"}));

    // A second attachment is refused before its bytes are read.
    EXPECT_EQ(code_of([&] { session->attach_translation("not a word file", "x.docx"); }), "INVALID_STEP");
    EXPECT_EQ(session->translation, fixture("pair_scene_zh.docx"));

    const Json prepared = session->prepare(prepare_request(*session));
    EXPECT_EQ(keys_of(prepared), (std::vector<std::string>{"schemaVersion", "importSessionId", "prepareRevision",
                                                           "side", "candidates", "sourceProfile",
                                                           "translationProfile"}));
    EXPECT_EQ(prepared["prepareRevision"], 1);
    EXPECT_EQ(prepared["side"], "source");
    EXPECT_EQ(prepared["sourceProfile"], separate_profile());
    EXPECT_EQ(prepared["translationProfile"], separate_profile());
    ASSERT_EQ(prepared["candidates"].size(), 2u);
    EXPECT_EQ(prepared["candidates"][0]["labelKey"], "ANNA");
    EXPECT_EQ(prepared["candidates"][1]["labelKey"], "MARC");
    // One event for each speech, in document order and with repeats. The candidates hold each
    // label once, so four events give two rows.
    EXPECT_EQ(session->head_events, (std::vector<std::u32string>{U"ANNA", U"MARC", U"ANNA", U"MARC"}));
    EXPECT_EQ(session->translation_head_events, (std::vector<std::u32string>{U"安娜", U"马克", U"安娜", U"马克"}));
    // The answer to prepare shows only the source's candidates, but the target's are worked out in
    // the same step and wait in the session.
    ASSERT_EQ(session->candidates["target"].size(), 2u);
    EXPECT_EQ(session->candidates["target"][0]["labelKey"], "安娜");

    const Json target = confirm(*session, "source", include_all(prepared["candidates"]));
    EXPECT_EQ(target["side"], "target");
    EXPECT_EQ(target["candidates"][0]["sample"], "你好，马克。");
    // The second confirmation brings the proposal. ANNA, MARC, ANNA, MARC stands against 安娜, 马克,
    // 安娜, 马克, so first and third places match in one pair, second and fourth in the other.
    const Json pairing = confirm(*session, "target", include_all(target["candidates"]));
    // Paired by speaking order: the names have nothing in common.
    EXPECT_EQ(pairing["roles"].dump(),
              R"([{"rowId":0,"sourceName":"ANNA","targetName":"安娜"},{"rowId":1,"sourceName":"MARC","targetName":"马克"}])");

    // The proposed pairs go back unchanged, with the revision left by the target's confirmation.
    Json roles = Json::array();
    for (const auto& role : pairing["roles"])
        roles.push_back(
            Json{{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
    const Json applied =
        session->apply(envelope(*session, Json{{"prepareRevision", session->revision}, {"roles", roles}}));
    // Four speeches on each side align without a gap. The two texts are the opening lines, one per
    // file, so 4 dialogues and 2 texts make the 6 blocks checked below.
    EXPECT_EQ(applied["summary"].dump(),
              R"({"sourceCueCount":4,"targetCueCount":4,"alignedPairCount":4,"skippedGapCount":0,"dialogueCount":4,)"
              R"("stageDirectionCount":0,"textCount":2,"excludedTableParagraphCount":0,"stageDirectionsAsTextCount":0})");
    const Json& document = applied["document"];
    EXPECT_NO_THROW(authoring_validation().validate_document(document));
    // The two opening lines are no speech: each stays a text block of its own side.
    ASSERT_EQ(document["blocks"].size(), 6u);
    EXPECT_EQ(document["blocks"][0]["source_text"], "Un salon, le soir.");
    EXPECT_EQ(document["blocks"][1]["translation"]["text"], "客厅，晚上。");
    // Blocks 0 and 1 are the opening lines, so 2 to 5 are the speeches and both 2 and 4 belong to
    // ANNA.
    EXPECT_EQ(document["blocks"][2]["character_id"], document["blocks"][4]["character_id"]);
    std::vector<std::pair<std::string, std::string>> spoken;
    for (const auto& block : document["blocks"])
        if (block["type"] == "dialogue")
            spoken.emplace_back(block["source_text"], block["translation"]["text"]);
    EXPECT_EQ(spoken, (std::vector<std::pair<std::string, std::string>>{{"Bonjour, Marc.", "你好，马克。"},
                                                                         {"Tu es en retard.", "你迟到了。"},
                                                                         {"Le train était plein.", "火车很挤。"},
                                                                         {"Assieds-toi.", "坐吧。"}}));

    const Json located = session->locations();
    EXPECT_EQ(keys_of(located),
              (std::vector<std::string>{"sourceSha256", "blocks", "sides", "blockFacts", "translationSha256"}));
    // The hashes are taken over the bytes of the files as given, so they can be compared with the
    // fixtures directly.
    EXPECT_EQ(located["sourceSha256"], sha256_hex(fixture("pair_scene_fr.docx")));
    EXPECT_EQ(located["translationSha256"], sha256_hex(fixture("pair_scene_zh.docx")));
    EXPECT_EQ(located["translationSha256"].get<std::string>().size(), 64u);

    // The translation's view is built once and kept; any other name is the source's view.
    const std::string view = session->source_view("translation");
    const auto kept = session->_translation_view;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(session->source_view("translation"), view);
    // The pointer is compared as well as the text, since a view built anew would have equal text.
    EXPECT_EQ(session->_translation_view, kept);
    EXPECT_NE(view, session->source_view());
    for (const char* other : {"source", "Translation", ""}) EXPECT_EQ(session->source_view(other), session->source_view());
}

TEST_F(PairSession, PreviewNamesItsFileExactly) {
    attach();
    // Counted after the attachment, so whatever that step cached is part of the baseline.
    const auto cached = session->_previews.size();
    // Here an unknown name is refused, while source_view falls back to the source. "target" is a
    // side in the role review and not a file, so it is refused as well, and a value of the wrong
    // type gets the same code.
    for (const Json& file : {Json("Source"), Json("target"), Json(1), Json(nullptr)})
        EXPECT_EQ(code_of([&] { preview(file); }), "MALFORMED_REQUEST") << file.dump();
    const Json profiles = Json::array({separate_profile()});
    // The key set must be exact: a missing file is not taken as the source, and an additional key
    // is not ignored.
    EXPECT_EQ(code_of([&] { session->format_preview(envelope(*session, Json{{"profiles", profiles}})); }),
              "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] {
                  session->format_preview(
                      envelope(*session, Json{{"file", "source"}, {"profiles", profiles}, {"extra", 1}}));
              }),
              "MALFORMED_REQUEST");
    EXPECT_EQ(session->_previews.size(), cached);
}

TEST_F(PairSession, AFailedAttachmentLeavesRoomForAnother) {
    // Caught by hand because the path is checked along with the code. It reads "/source" although
    // the bytes were offered as the translation.
    try {
        session->attach_translation("", "scene.docx");
        FAIL() << "empty bytes were attached";
    } catch (const DocxSourceInputError& e) {
        EXPECT_EQ(e.code(), "INVALID_SOURCE");
        EXPECT_EQ(e.path(), "/source");
    }
    EXPECT_FALSE(session->translation.has_value());
    EXPECT_EQ(session->translation_ir, nullptr);
    // An empty code means that nothing was thrown.
    EXPECT_EQ(code_of([&] { attach(); }), "");
    EXPECT_TRUE(session->translation.has_value());
}

// The refused requests are wrong in several ways at once, so the code that comes back tells which
// check ran first.
TEST_F(PairSession, PrepareChecksInTheOrderOfItsSteps) {
    const Json bad = Json::object();
    // The key set comes first, even before the missing translation.
    Json missing = prepare_request(*session);
    missing.erase("translationProfile");
    EXPECT_EQ(code_of([&] { session->prepare(missing); }), "MALFORMED_REQUEST");
    attach();
    // "zh" and "cmn" differ as text and are still refused as a pair. Both profiles are bad too, so
    // the languages must be judged before them.
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request(*session, "zh", "cmn", bad, bad)); }), "INVALID_LANGUAGE");
    try {
        session->prepare(prepare_request(*session, "fr", "zh", bad, bad));
        FAIL() << "invalid profiles were accepted";
    } catch (const ir_session::BilingualError& e) {
        EXPECT_EQ(e.code, "INVALID_PROFILE");
        // Both profiles are examined before the error is thrown, so one answer names both, the
        // source's first.
        ASSERT_EQ(e.issues.size(), 2u);
        EXPECT_EQ(e.issues[0].path, "/sourceProfile");
        EXPECT_EQ(e.issues[1].path, "/translationProfile");
        EXPECT_FALSE(e.reason.has_value());
    }
    EXPECT_EQ(session->revision, 0);

    // Preparing again is allowed without any confirmation in between. Two preparations and one
    // confirmation give revision 3.
    session->prepare(prepare_request(*session));
    const Json prepared = session->prepare(prepare_request(*session));
    confirm(*session, "source", include_all(prepared["candidates"]));
    EXPECT_EQ(session->revision, 3);
    // A failed preparation keeps the earlier one and its confirmed roles.
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request(*session, "fr", "zh", separate_profile(), bad)); }),
              "INVALID_PROFILE");
    EXPECT_EQ(session->revision, 3);
    EXPECT_TRUE(session->source_roles.has_value());
    EXPECT_EQ(session->review_side, "target");
    // A successful one starts the review afresh.
    const Json again = session->prepare(prepare_request(*session));
    // The revision goes on from 3 to 4 instead of starting over, so a number from the earlier
    // review does not return.
    EXPECT_EQ(again["prepareRevision"], 4);
    EXPECT_FALSE(session->source_roles.has_value());
    EXPECT_EQ(session->review_side, "source");
}

TEST(PairSessionPrepare, EmptySidesAreJudgedByTheirOwnFilesTables) {
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    // A name and its speech stand in separate paragraphs, as the default profile expects. In the
    // tabled script the same pattern lies inside tables, which are not read for speakers.
    const std::vector<std::string> spoken{"A room.", "ANNA", "Hello.", "MARC", "Hi.", "ANNA", "Bye."};
    const std::vector<std::string> silent{"A quiet room.", "Nobody speaks."};
    const std::vector<std::string> tabled{"A room.", "|ANNA", "|Hello.", "|ANNA", "|Bye.", "| "};
    // Builds a new session for each pair of scripts and also checks that the refusal left neither
    // a revision nor candidates behind.
    const auto code = [](const std::vector<std::string>& first, const std::vector<std::string>& second) {
        PairBilingualSession session(word_file(first), "a.docx");
        session.attach_translation(word_file(second), "b.docx");
        const std::string found = code_of([&] { session.prepare(prepare_request(session, "en", "de")); });
        EXPECT_EQ(session.revision, 0);
        EXPECT_TRUE(session.candidates.empty());
        return found;
    };
    EXPECT_EQ(code(tabled, spoken), "TABLE_CONTENT_UNSUPPORTED");
    EXPECT_EQ(code(silent, spoken), "NO_DIALOGUE");
    // Both sides are empty here. The source has no tables, but the translation is empty itself and
    // has some, so its tables decide the code.
    EXPECT_EQ(code(silent, tabled), "TABLE_CONTENT_UNSUPPORTED");
    EXPECT_EQ(code(spoken, silent), "NO_DIALOGUE");
    // The translation's tables do not excuse an empty source without any.
    std::vector<std::string> spoken_with_table = spoken;
    spoken_with_table.push_back("|A note.");
    EXPECT_EQ(code(silent, spoken_with_table), "NO_DIALOGUE");
    EXPECT_EQ(code(silent, silent), "NO_DIALOGUE");

    PairBilingualSession counted(word_file(spoken), "a.docx");
    const Json described = counted.attach_translation(word_file(tabled), "b.docx");
    // Five lines stand in tables, but the last holds only a space and is not counted. The source
    // has none, so the session's total is also 4.
    EXPECT_EQ(described["excludedTableParagraphCount"], 4);
    EXPECT_EQ(counted._excluded_tables(), 4);
}

TEST_F(PairSession, HeadSequencesReadEachFilesOwnOrder) {
    // The events are set by hand, without a prepare, so that the two files can have different
    // orders and lengths.
    session->head_events = {U"ANNA", U"MARC", U"ANNA", U"PAUL"};
    session->translation_head_events = {U"马克", U"安娜", U"马克"};
    const Roles source{{U"ANNA", U"Anna"}, {U"MARC", U"Marc"}};
    const Roles target{{U"马克", U"马克"}};
    const auto [x, y] = session->_head_sequences(source, target);
    // Labels are replaced by their role names, and events without a role drop out: PAUL goes, and
    // the repeated ANNA stays. On the other side 安娜 has no role, which leaves 马克 twice.
    EXPECT_EQ(x, (std::vector<std::u32string>{U"Anna", U"Marc", U"Anna"}));
    EXPECT_EQ(y, (std::vector<std::u32string>{U"马克", U"马克"}));
    EXPECT_TRUE(session->_head_sequences(source, {}).second.empty());
}

TEST_F(PairSession, TheAlignerNeverCrossesAStageDirection) {
    session->a = "fr";
    session->b = "zh";
    const auto aligner = session->_aligner();
    ASSERT_TRUE(aligner->policy.has_value());
    // Starting from the default and changing one field means that a difference in any other field
    // of the policy fails the test too.
    auto expected = speech_groups::DEFAULT_POLICY;
    expected.stage = false;
    EXPECT_EQ(*aligner->policy, expected);
    // Nothing has been attached or prepared here. Both calls answer with std::logic_error, the
    // kind that locations uses for a broken invariant, and not with a refusal code.
    EXPECT_THROW(session->_groups({}, {}), std::logic_error);
    EXPECT_THROW(session->_summary_extra(), std::logic_error);
}

TEST(PairSessionApply, SummaryCountsTheTablesAndStageDirectionsOfBothFiles) {
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    // Not part of the fixture class, so it needs its own assignment, declared before the session
    // to outlive it.
    assignment_fixture::BruteForceAssignment assignment;
    PairBilingualSession session(
        word_file({"(Un salon.)", "ANNA", "Bonjour.", "MARC", "Salut.", "(Il sort.)", "ANNA", "Adieu.", "|Note.", "|Autre."}),
        "fr.docx");
    session.attach_translation(word_file({"(客厅。)", "安娜", "你好。", "马克", "嗨。", "安娜", "再见。", "|注。"}), "zh.docx");
    // The same layout as the default profile, with a PAREN delimiter added for the lines in
    // parentheses.
    const Json profile =
        v11::to_dict(v11::ImportProfile{"docx", v11::Separate{}, {v11::Delimiter{{"PAREN"}, {}}}});
    const Json prepared = session.prepare(prepare_request(session, "fr", "zh", profile, profile));
    const Json target = confirm(session, "source", include_all(prepared["candidates"]));
    const Json pairing = confirm(session, "target", include_all(target["candidates"]));
    Json roles = Json::array();
    for (const auto& role : pairing["roles"])
        roles.push_back(
            Json{{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
    const Json applied = session.apply(envelope(session, Json{{"prepareRevision", session.revision}, {"roles", roles}}));
    // Two table paragraphs in the French file and one in the Chinese make 3.
    EXPECT_EQ(applied["summary"]["excludedTableParagraphCount"], 3);
    // Again 2 and 1: the French file has a direction at the start and one before the last speech,
    // the Chinese only the one at the start. The uneven numbers would expose a count that took one
    // file twice.
    EXPECT_EQ(applied["summary"]["stageDirectionsAsTextCount"], 3);
    // The place of the key is fixed as well: it closes the summary, as in the full text compared
    // in the first test.
    EXPECT_EQ(keys_of(applied["summary"]).back(), "stageDirectionsAsTextCount");
    EXPECT_NO_THROW(authoring_validation().validate_document(applied["document"]));
}

TEST_F(PairSession, ConcurrentAttachmentsRunOneAfterTheOther) {
    // Sized before the threads start, so the vector never moves while they run. Each thread writes
    // only its own element, which needs no lock.
    std::vector<std::string> codes(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < codes.size(); ++i)
        threads.emplace_back([&, i] { codes[i] = code_of([&] { attach(); }); });
    for (auto& thread : threads) thread.join();
    // Which thread succeeds is not fixed. Sorting puts its empty code first, so the comparison
    // does not depend on the winner.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"", "INVALID_STEP", "INVALID_STEP", "INVALID_STEP"}));
    EXPECT_EQ(session->translation, fixture("pair_scene_zh.docx"));
}

}  // namespace
}  // namespace leafmill::bilingual::pair_session
