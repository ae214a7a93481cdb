// The operations of a one-file PDF bilingual session over a small tagged
// document loaded in process: format previews and their cache, the prepare
// step with its review locations, and the route report lines.
#include "app/leafmill/bilingual/pdf_session.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/docx/assignment_fixture.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace {

namespace ps = leafmill::bilingual::pdf_session;
namespace v11 = leafmill::v11;
using ps::Json;
using leafmill::testing::HandOver;
using leafmill::testing::TaggedPage;

// French and Chinese speech by three speakers, one line each.
std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> bilingual_scene(int lines = 12) {
    // The index i % 3 picks speaker, French and Chinese together, so i = 4 gives "JEAN: Le bateau
    // est en retard. 船又晚了。". With the default 12 lines each of the three speakers has four
    // speeches, which is where the 12 dialogues in the apply test come from.
    const char* speakers[] = {"MARIE", "JEAN", "PAUL"};
    const char* french[] = {"Bonjour a tous les amis.", "Le bateau est en retard.", "Allons au moulin ce soir."};
    const char* chinese[] = {"大家好朋友们。", "船又晚了。", "今晚我们去磨坊。"};
    TaggedPage page;
    for (int i = 0; i < lines; ++i) {
        const std::string text = std::string(speakers[i % 3]) + ": " + french[i % 3] + " " + chinese[i % 3];
        // The entry holds a single piece, so label, French and Chinese share one line. The last
        // number differs for each entry here; the paragraph test further down gives two entries
        // the same number to make them one paragraph.
        page.push_back({{text, 72, 500, i + 1}});
    }
    return leafmill::testing::tagged_document({page}).document;
}

// Builds sessions over a document held in memory: options() replaces the loading step, so the
// bytes and file name handed to a session never reach a PDF parser. The loader reads the member
// document when it runs, so a test that wants another document must assign it before it builds the
// session.
class PdfSessionInProcess : public ::testing::Test {
protected:
    HandOver hand_over;
    std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> document = bilingual_scene();
    int loads = 0;
    ps::SessionOptions options(std::string version = "11") {
        ps::SessionOptions out;
        out.profile_version = std::move(version);
        // The lambda captures the fixture by pointer, so a session that may still load must not
        // outlive the test. Only the structure and geometric arguments are used; they carry the
        // session's route choice into the analysis.
        out.load = [this](const std::string&, const std::string&, bool, ps::Slot*, bool structure,
                          std::optional<std::string> geometric) -> ps::Loaded {
            ++loads;
            // The same pointer goes out as the document and into the analysis. That identity
            // matters: a preview refuses a document that is merely an equal copy, as the test with
            // the copying loader shows.
            return {document, std::make_shared<leafmill::pdf::PdfSourceAnalysis>(document, structure, geometric)};
        };
        return out;
    }
};

// Turns the result of an action into a string that EXPECT_EQ can compare. Only BilingualError is
// caught; an exception of another type leaves the helper and fails the test. An action that does
// not throw gives "ok", so an unexpected success shows up as a plain mismatch.
std::string code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ps::BilingualError& error) {
        return error.code;
    }
    return "ok";
}

Json request_of(const ps::PdfBilingualSession& session, Json extra) {
    Json out{{"schemaVersion", "2"}, {"importSessionId", session.session_id}};
    // Keys in extra are written last, so they replace a base key of the same name and otherwise
    // follow the two base keys in order.
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
    return out;
}

// The languages are fixed to the two of the scene. A test that needs a request without one of them
// has to build it with request_of instead.
Json prepare_request(const ps::PdfBilingualSession& session, const Json& profile) {
    return request_of(session, {{"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", profile}});
}

// An inline profile whose stage directions begin with "SD<n>:", so every n
// is a distinct canonical profile.
Json profile_of(int n) {
    // No line of the scene starts with "SD", so the number changes which profile this is without
    // turning a speech into a stage direction. Tests can therefore fill a cache with many profiles
    // over one document.
    return Json{{"version", "11"},
                {"sourceFormat", "pdf"},
                {"speaker", {{"kind", "inline"}, {"continuation", "none"}}},
                {"stageDirection", Json::array({{{"kind", "prefix"}, {"values", {"SD" + std::to_string(n)}},
                                                 {"separator", "COLON"}}})},
                {"sceneHeading", Json::array()},
                {"cue", Json::array()}};
}

// The union over all rows: a place named by two rows counts once. A row without occurrenceBlockIds
// throws from at() and so fails the test instead of being passed over.
std::set<std::string> places_of(const Json& rows) {
    std::set<std::string> out;
    for (const auto& row : rows)
        for (const auto& place : row.at("occurrenceBlockIds")) out.insert(place.get<std::string>());
    return out;
}

// The set drops the order of the keys, which suits comparison with places_of. Tests that pin the
// order of an answer collect its keys in a vector.
std::set<std::string> keys_of(const Json& mapping) {
    std::set<std::string> out;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) out.insert(it.key());
    return out;
}

// Runs three preparations in one session, a success, a refusal and another success, and follows
// the places through them: they are pending only while a preparation runs and replace the
// committed ones only when it succeeds.
TEST_F(PdfSessionInProcess, PrepareCommitsThePlacesItsReviewLocates) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    const Json profile = session.detection.at("proposal");
    const Json answer = session.prepare(prepare_request(session, profile));
    // Without this check an answer with no candidates would give two empty sets below, and the
    // comparison of places with locations would prove nothing.
    ASSERT_FALSE(answer.at("candidates").empty()) << answer.dump();
    std::vector<std::string> order;
    // The answer keeps its keys in the order they were written, so this list pins the order a
    // client sees and not just which keys exist.
    for (auto it = answer.begin(); it != answer.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"schemaVersion", "importSessionId", "prepareRevision", "side",
                                               "candidates", "locations", "profile"}));
    const Json& locations = answer.at("locations");
    // Equality checks both directions: a place without a location fails, and so does a location
    // that no row names.
    EXPECT_EQ(keys_of(locations), places_of(answer.at("candidates"))) << "one location per place the rows name";
    for (const auto& [place, rects] : locations.items()) {
        ASSERT_FALSE(rects.empty()) << place;
        // The scene is a single page, so 0 is the one page index possible.
        for (const auto& rect : rects) EXPECT_EQ(rect.at("pageIndex"), 0) << place;
    }
    // Each line holds one speech whose label and text share the line: one place per speech.
    for (const auto& place : keys_of(locations)) EXPECT_EQ(place.rfind("pdu:", 0), 0u) << place;
    // Taken by value, since the later preparation replaces the map entry and a reference would
    // then compare the new places with themselves.
    const auto committed = session._places_by_file.at("source");
    EXPECT_EQ(committed, session._latest_places);
    EXPECT_TRUE(session._pending_places.empty());

    // A refused profile stages nothing and leaves the committed places in force.
    Json bad = profile;
    // The speaker must be an object with a kind; a bare string makes the profile fail validation.
    bad["speaker"] = "nobody";
    EXPECT_EQ(code_of([&] { session.prepare(prepare_request(session, bad)); }), "INVALID_PROFILE");
    // The revision that answers refer to stays at the last success. The refused call still uses up
    // number 2, which is why the next success below reports 3.
    EXPECT_EQ(session.revision, 1);
    EXPECT_EQ(session._places_by_file.at("source"), committed);
    EXPECT_TRUE(session._pending_places.empty());
    // Revision 1 must still be accepted after the refusal, and the review must return the same
    // locations as the answer that created it.
    const Json reviewed =
        session.review_roles(request_of(session, {{"prepareRevision", 1}, {"side", "source"}}));
    EXPECT_EQ(reviewed.at("locations"), locations);
    EXPECT_FALSE(reviewed.contains("units")) << "version 11 has no unit choice";

    // The next success commits places of its own.
    const Json again = session.prepare(prepare_request(session, profile));
    EXPECT_EQ(again.at("prepareRevision"), 3);
    EXPECT_NE(session._places_by_file.at("source"), committed) << "a new preparation, new places";
}

// Calls the preparation functions directly on the session's analysis, without session.prepare, to
// check what they return and throw before the session adds revisions, places and reports.
TEST_F(PdfSessionInProcess, LinePreparationLeavesEverySpeakerUnresolved) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    // A reference into an object that the session's files entry holds, so the session has to stay
    // alive for the rest of the test.
    auto& analysis = *session.files.at("source").second;
    // Two separate faults, an unknown speaker kind and a cue that is not an array. At least two
    // issues are needed for the comparison below to say something about their order.
    Json bad = profile_of(1);
    bad["speaker"] = Json{{"kind", "nobody"}};
    bad["cue"] = "none";
    const auto expected = leafmill::v11::validate_profile(bad, leafmill::v11::validation_context(*document)).issues;
    ASSERT_GE(expected.size(), 2u);
    try {
        ps::prepared_pdf(analysis, bad);
        // Reached only when nothing was thrown. Without it a profile accepted by mistake would let
        // the test pass, because the checks sit in the catch block.
        ADD_FAILURE() << "an invalid profile was prepared";
    } catch (const ps::BilingualError& error) {
        EXPECT_EQ(error.code, "INVALID_PROFILE");
        EXPECT_EQ(error.issues, expected) << "the validation's issues, in their order";
    }
    const auto prepared = ps::prepared_pdf(analysis, profile_of(1));
    // The roster is empty while there are candidates: the names were found in the text, but none
    // has been settled as a character yet.
    EXPECT_EQ(prepared->roster->characters.size(), 0u);
    ASSERT_FALSE(prepared->candidates->candidates.empty());
    // Recognising again from the prepared source must give an equal result, so the stored
    // recognition can stand in for a new run.
    EXPECT_EQ(ps::recognize_prepared(prepared->source), prepared->recognition);
    // By line units the dialogue is the same scene's.
    const auto line = ps::recognize_line_route(analysis, prepared->source->profile);
    EXPECT_EQ(line.blocks().size(), prepared->recognition.blocks().size());
}

// Prepare, confirm both sides, apply: the intake routes every line's two
// languages, and the summary counts no Word tables.
Json applied_scene(ps::PdfBilingualSession& session) {
    // Each step feeds the next: prepare gives the source candidates, confirming them gives the
    // target candidates, confirming those gives the role pairs, and apply takes the pairs. The
    // steps cannot change places, because each request is built from the answer before it.
    const Json prepared = session.prepare(prepare_request(session, session.detection.at("proposal")));
    // Accepts every row under its own label. The session is captured by reference, so
    // session.revision is read at each call and the request names the revision in force at that
    // moment.
    const auto confirm = [&](const std::string& side, const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows)
            roles.push_back(Json{{"rowId", row.at("rowId")}, {"name", row.at("labelKey")}, {"include", true}});
        return session.confirm_roles(
            request_of(session, {{"prepareRevision", session.revision}, {"side", side}, {"roles", roles}}));
    };
    const Json target = confirm("source", prepared.at("candidates"));
    const Json pairing = confirm("target", target.at("candidates"));
    Json roles = Json::array();
    // The proposed pairs go back unchanged, so the result of apply rests on the session's own
    // pairing.
    for (const auto& role : pairing.at("roles"))
        roles.push_back(
            Json{{"rowId", role.at("rowId")}, {"sourceName", role.at("sourceName")}, {"targetName", role.at("targetName")}});
    return session.apply(request_of(session, {{"prepareRevision", session.revision}, {"roles", roles}}));
}

TEST_F(PdfSessionInProcess, ApplyPairsTheTwoLanguagesOfEveryLine) {
    // Declared before the session, so it is destroyed after it and stays in place through the
    // whole confirm and apply sequence.
    assignment_fixture::BruteForceAssignment assignment;
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    const Json applied = applied_scene(session);
    const Json& summary = applied.at("summary");
    EXPECT_FALSE(summary.contains("excludedTableParagraphCount")) << summary.dump();
    // One dialogue for each of the 12 lines of the scene: the two languages of a line end up in
    // one block, not in two.
    EXPECT_EQ(summary.at("dialogueCount"), 12) << summary.dump();
    std::size_t paired = 0;
    for (const auto& block : applied.at("document").at("blocks"))
        if (block.at("type") == "dialogue") {
            const std::string french = block.at("source_text");
            const std::string chinese = block.at("translation").at("text");
            // The full stop "。" ends each Chinese speech and occurs in no French one, so its
            // presence tells which language a text holds. A speech cut at the wrong point or sent
            // to the wrong side fails one of the two checks.
            EXPECT_EQ(french.find("。"), std::string::npos) << french;
            EXPECT_NE(chinese.find("。"), std::string::npos) << chinese;
            ++paired;
        }
    // Guards the loop above, which would pass without checking anything if the document held no
    // dialogue blocks.
    EXPECT_EQ(paired, 12u);
}

// Works in three stages that build on each other: refused requests leave the cache empty, one
// mixed request stores a single preview, and further requests fill the cache to its limit of 32
// and push it over. The counts in a later stage depend on what the earlier ones stored.
TEST_F(PdfSessionInProcess, FormatPreviewChecksItsRequestAndCachesByCanonicalProfile) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    const auto preview = [&](Json profiles) { return session.format_preview(request_of(session, {{"profiles", profiles}})); };
    EXPECT_EQ(code_of([&] { preview(Json::array()); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { preview(Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9})); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { preview(Json::object()); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { preview("profiles"); }), "MALFORMED_REQUEST");
    Json numbered = request_of(session, {{"profiles", Json::array({profile_of(1)})}});
    // The version is the string "2"; the number 2 is refused, so the check compares type as well
    // as value.
    numbered["schemaVersion"] = 2;
    EXPECT_EQ(code_of([&] { session.format_preview(numbered); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] {
                  session.format_preview(request_of(session, {{"profiles", Json::array({profile_of(1)})}, {"file", "source"}}));
              }),
              "MALFORMED_REQUEST")
        << "a one-file session takes no file key";
    EXPECT_TRUE(session._previews.empty());

    // The same profile twice, once with its keys in another order, and a refused one.
    Json reordered = Json::object();
    const Json first = profile_of(1);
    // Walks the keys backwards, so cue comes first and version last. The content is the same, and
    // the cache must treat it as the same profile.
    for (auto it = first.rbegin(); it != first.rend(); ++it) reordered[it.key()] = it.value();
    Json refused = profile_of(2);
    refused["speaker"] = Json{{"kind", "nobody"}};
    // The refused profile sits in the middle, at index 1, which shows that one refusal does not
    // stop the entries after it and that issue paths carry the position in the request.
    const Json answer = preview(Json::array({first, refused, reordered}));
    EXPECT_EQ(answer.begin().key(), "schemaVersion");
    const Json& previews = answer.at("previews");
    ASSERT_EQ(previews.size(), 3u);
    EXPECT_EQ(previews[0].at("ok"), true);
    EXPECT_EQ(previews[0].begin().key(), "ok");
    EXPECT_EQ(std::next(previews[0].begin()).key(), "profile");
    EXPECT_TRUE(previews[0].contains("facets"));
    EXPECT_TRUE(previews[0].contains("locations")) << "a PDF preview names its locations";
    // Equal down to the returned profile, although the third request entry had its keys reversed:
    // the answer gives the canonical profile, not the one sent.
    EXPECT_EQ(previews[2], previews[0]);
    EXPECT_EQ(previews[1].at("ok"), false);
    EXPECT_EQ(previews[1].at("error").begin().key(), "code");
    EXPECT_EQ(previews[1].at("error").at("code"), "INVALID_PROFILE");
    ASSERT_FALSE(previews[1].at("error").at("issues").empty());
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // path begins with this entry's own prefix.
    for (const auto& issue : previews[1].at("error").at("issues"))
        EXPECT_EQ(issue.at("path").get<std::string>().rfind("/profiles/1", 0), 0u) << issue.dump();
    EXPECT_EQ(session._previews.size(), 1u) << "one computation for equal profiles, none for a refused one";

    // Eight profiles are allowed; the 33rd stored preview evicts the first one stored.
    Json eight = Json::array();
    // Profiles 2 to 9 are eight new entries, the largest request allowed; with profile 1 the cache
    // now holds nine.
    for (int n = 2; n <= 9; ++n) eight.push_back(profile_of(n));
    EXPECT_EQ(preview(eight).at("previews").size(), 8u);
    // The starts are 10, 18 and 26. The batches hold 8, 8 and, because k stops at 32, 7 profiles:
    // 23 in all, which with the nine before makes exactly 32 and evicts nothing yet.
    for (int n = 10; n <= 32; n += 8) {
        Json more = Json::array();
        for (int k = n; k < n + 8 && k <= 32; ++k) more.push_back(profile_of(k));
        preview(more);
    }
    ASSERT_EQ(session._previews.size(), 32u);
    // The key of profile 1, copied because the entry is about to leave the cache.
    const auto oldest = session._previews.front().first;
    // Asking for profile 1 again must not move it to the back. If hits refreshed an entry, profile
    // 33 would evict profile 2 and the last loop would find the oldest key still there.
    preview(Json::array({profile_of(1)}));
    EXPECT_EQ(session._previews.size(), 32u) << "a hit does not store";
    preview(Json::array({profile_of(33)}));
    EXPECT_EQ(session._previews.size(), 32u);
    for (const auto& [key, value] : session._previews) EXPECT_NE(key, oldest) << "the first stored went first";
}

// The counterpart of the version 11 order check: the same prepare answer, with units placed
// between locations and profile.
TEST_F(PdfSessionInProcess, VersionTwelveReviewShowsTheUnitChoice) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options("12"));
    Json line = session.created().at("detection").at("proposal");
    // Version 12 lets a profile choose its units, so the test sets the choice on the proposal and
    // expects it back as the selection.
    line["pdfUnits"] = "line";
    const Json answer = session.prepare(prepare_request(session, line));
    ASSERT_TRUE(answer.contains("units")) << answer.dump();
    EXPECT_EQ(answer.at("units"), session._units_now.at("source"));
    EXPECT_EQ(answer.at("units").at("selection"), "line");
    EXPECT_EQ(keys_of(answer.at("locations")), places_of(answer.at("candidates")));
    std::vector<std::string> order;
    for (auto it = answer.begin(); it != answer.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"schemaVersion", "importSessionId", "prepareRevision", "side",
                                               "candidates", "locations", "units", "profile"}));
}

TEST_F(PdfSessionInProcess, LineFacetsAreKeptFirstInFirstOut) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    // Emptied first so that the counts below do not depend on what building the session may have
    // stored.
    session._line_facets.clear();
    Json refused = profile_of(1);
    refused["speaker"] = Json{{"kind", "nobody"}};
    EXPECT_FALSE(session._facets_of("source", refused));
    EXPECT_TRUE(session._line_facets.empty()) << "nothing previewed for a refused value";
    for (int n = 1; n <= 32; ++n) ASSERT_TRUE(session._facets_of("source", profile_of(n)));
    ASSERT_EQ(session._line_facets.size(), 32u);
    const auto first = session._line_facets.front().first;
    // A hit neither stores nor refreshes.
    EXPECT_TRUE(session._facets_of("source", profile_of(1)));
    EXPECT_EQ(session._line_facets.front().first, first);
    EXPECT_TRUE(session._facets_of("source", profile_of(33)));
    EXPECT_EQ(session._line_facets.size(), 32u);
    // After 33 profiles the entries left are 2 to 33. Profile 1 went although it was used most
    // recently, so eviction follows the order of storing and not of use.
    for (const auto& [key, facets] : session._line_facets) EXPECT_NE(key, first);
}

// Sends four profiles in one request, of which only the one with line units can be previewed. The
// others each get an error of their own, and only the good one reaches the cache.
TEST_F(PdfSessionInProcess, VersionTwelvePreviewsLineUnitsOnly) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options("12"));
    Json line = profile_of(1);
    line["version"] = "12";
    line["pdfUnits"] = "line";
    Json automatic = line;
    automatic["pdfUnits"] = "auto";
    Json paragraph = line;
    paragraph["pdfUnits"] = "paragraph";
    const Json previews =
        session.format_preview(request_of(session, {{"profiles", Json::array({automatic, line, paragraph, profile_of(1)})}}))
            .at("previews");
    ASSERT_EQ(previews.size(), 4u);
    // The index in the path is the position in the request: 0 for the automatic units here, 2 for
    // paragraph units and 3 for the version 11 profile below. The first two are well formed but
    // refused for capability, the last for its version.
    const Json capability = Json::array({{{"path", "/profiles/0/pdfUnits"}, {"reason", "capability"}}});
    EXPECT_EQ(previews[0].at("error").at("issues"), capability);
    EXPECT_EQ(previews[1].at("ok"), true);
    EXPECT_EQ(previews[1].at("profile").at("version"), "12");
    // Stepping back from end() gives the last key, so this pins pdfUnits as the final key of the
    // returned profile.
    EXPECT_EQ((--previews[1].at("profile").end()).key(), "pdfUnits");
    EXPECT_EQ(previews[1].at("profile").at("pdfUnits"), "line");
    EXPECT_EQ(previews[2].at("error").at("issues"),
              Json::array({{{"path", "/profiles/2/pdfUnits"}, {"reason", "capability"}}}));
    EXPECT_EQ(previews[3].at("error").at("issues"),
              Json::array({{{"path", "/profiles/3/version"}, {"reason", "version"}}}));
    ASSERT_EQ(session._previews.size(), 1u);
    // The cache key is a pair whose second part is text ending in the units used, so previews made
    // with different units cannot share an entry.
    const std::string& text = session._previews.front().first.second;
    EXPECT_EQ(text.substr(text.size() - 5), "+line") << "previewed by line units only";

    // Every preview that passes its key check stops a running comparison of the file.
    const auto turn = session._source_turn.load();
    // The key set is right and only the empty list is wrong, so the turn moves on even though the
    // request is refused. The request with the extra key x fails earlier and leaves the turn
    // alone.
    EXPECT_EQ(code_of([&] { session.format_preview(request_of(session, {{"profiles", Json::array()}})); }),
              "MALFORMED_REQUEST");
    EXPECT_GT(session._source_turn.load(), turn);
    const auto later = session._source_turn.load();
    EXPECT_EQ(code_of([&] { session.format_preview(request_of(session, {{"profiles", Json::array()}, {"x", 1}})); }),
              "MALFORMED_REQUEST");
    EXPECT_EQ(session._source_turn.load(), later) << "a refused key set starts no turn";
}

// ---- route report lines ----------------------------------------------------------------------

// The four route variables set for one test and put back after it, and a
// folder of its own for the report files.
class PdfSessionRouteReports : public PdfSessionInProcess {
protected:
    static constexpr const char* NAMES[] = {"ZYL_PDF_STRUCTURE_UNITS", "ZYL_PDF_GEOMETRIC_UNITS",
                                            "ZYL_PDF_STRUCTURE_UNITS_REPORT", "ZYL_PDF_GEOMETRIC_UNITS_REPORT"};
    std::map<std::string, std::optional<std::string>> saved;
    std::filesystem::path folder;
    std::string structure_path, geometric_path;

    // Starts each test with all four variables unset, so the environment of whoever runs the tests
    // cannot switch a route on. Environment variables belong to the whole process, so these tests
    // must not run at the same time on several threads. The tests set what they need before they
    // build a session.
    void SetUp() override {
        for (const char* name : NAMES) {
            const char* value = std::getenv(name);
            // The optional keeps a variable that was not set apart from one set to an empty value,
            // so TearDown can put back either state exactly.
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        // The process id and the test name keep test processes running side by side out of each
        // other's folders.
        folder = std::filesystem::temp_directory_path() /
                 ("pdf-session-reports-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a folder of the same name, and reports are added
        // line by line, so old lines would upset the counts.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Only the paths are made here, not the files, so a test can check that nothing was
        // reported by checking that the file does not exist.
        structure_path = (folder / "structure.jsonl").string();
        geometric_path = (folder / "geometric.jsonl").string();
    }
    void TearDown() override {
        for (const auto& [name, value] : saved)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        std::filesystem::remove_all(folder);
    }
    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
    void both_reports() {
        set("ZYL_PDF_STRUCTURE_UNITS", "1");
        set("ZYL_PDF_GEOMETRIC_UNITS", "in-page");
        set("ZYL_PDF_STRUCTURE_UNITS_REPORT", structure_path);
        set("ZYL_PDF_GEOMETRIC_UNITS_REPORT", geometric_path);
    }
    // Reads one JSON value per line. A file that does not exist gives an empty list, and a line
    // that is not valid JSON throws and fails the test. The plain nlohmann::json type used here
    // sorts object keys, so the order in which they were written is not visible through it.
    static std::vector<nlohmann::json> lines(const std::string& path) {
        std::vector<nlohmann::json> out;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

TEST_F(PdfSessionRouteReports, SwitchesTakeOnlyTheirExactValues) {
    set("ZYL_PDF_STRUCTURE_UNITS_REPORT", structure_path);
    set("ZYL_PDF_GEOMETRIC_UNITS_REPORT", geometric_path);
    struct Case {
        const char* structure;
        const char* geometric;
        Json switches;
    };
    // The first two rows are near misses: "true" and "0" instead of "1", a capital letter, a
    // hyphen left out. Each must count as off, not as a default route. The third has both switches
    // right. Both report paths are set throughout, so only the switches decide the result.
    const std::vector<Case> cases = {
        {"true", "In-page", Json::object()},
        {"0", "inpage", Json::object()},
        {"1", "cross-page", Json{{"structure_units", true}, {"geometric_units", "cross-page"}}},
    };
    for (const auto& c : cases) {
        set("ZYL_PDF_STRUCTURE_UNITS", c.structure);
        set("ZYL_PDF_GEOMETRIC_UNITS", c.geometric);
        // A new session for each row, since the switches have to be in place when the session is
        // built.
        ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
        EXPECT_EQ(session._switch(), c.switches) << c.structure << " " << c.geometric;
        EXPECT_EQ(session._reporting(), !c.switches.empty()) << "a report needs its route on";
    }
}

TEST_F(PdfSessionRouteReports, NothingIsWrittenWhileReportingIsOff) {
    // A report path without its route switch, and an empty one with it.
    set("ZYL_PDF_GEOMETRIC_UNITS_REPORT", geometric_path);
    set("ZYL_PDF_STRUCTURE_UNITS", "1");
    set("ZYL_PDF_STRUCTURE_UNITS_REPORT", "");
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    EXPECT_FALSE(session._reporting());
    EXPECT_FALSE(session.geometric_report);
    // A prepare and a preview are the two operations that would write lines. Running both shows
    // that nothing is written, queued or numbered, so the counter is still 0 at the end.
    session.prepare(prepare_request(session, session.detection.at("proposal")));
    session.format_preview(request_of(session, {{"profiles", Json::array({profile_of(1)})}}));
    EXPECT_FALSE(session.report_operation);
    EXPECT_TRUE(session._pending_reports.empty());
    EXPECT_FALSE(std::filesystem::exists(geometric_path));
    EXPECT_EQ(session._report_lines.load(), 0);
}

// Follows one session through successes, refusals and previews and counts the lines after each
// step. The structure file grows 2, 3, 4, 5 and then stays, so each count below relies on the
// steps before it.
TEST_F(PdfSessionRouteReports, EveryPreparedFileGetsOneLinePerReportFile) {
    both_reports();
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    ASSERT_TRUE(session._reporting());
    const Json profile = session.detection.at("proposal");
    session.prepare(prepare_request(session, profile));
    session.prepare(prepare_request(session, profile));
    auto structure = lines(structure_path);
    auto geometric = lines(geometric_path);
    ASSERT_EQ(structure.size(), 2u);
    ASSERT_EQ(geometric.size(), 2u);
    // One counter for both files: the structure line first, then the geometric one.
    EXPECT_EQ(structure[0].at("seq"), 1);
    EXPECT_EQ(geometric[0].at("seq"), 2);
    EXPECT_EQ(structure[1].at("seq"), 3);
    EXPECT_EQ(geometric[1].at("seq"), 4);
    EXPECT_EQ(structure[0].at("operationId"), "prepare-1");
    EXPECT_EQ(geometric[1].at("operationId"), "prepare-2");
    for (const auto& line : {structure[0], geometric[0]}) {
        EXPECT_EQ(line.at("session"), "single");
        EXPECT_EQ(line.at("sessionId"), session.session_id);
        EXPECT_EQ(line.at("side"), "source");
        EXPECT_EQ(line.at("operation"), "prepare");
        EXPECT_TRUE(line.at("profile").is_string());
        // A line without an outcome reads as an empty string and passes; only an explicit "failed"
        // is an error here.
        EXPECT_NE(line.value("outcome", ""), "failed") << line.dump();
    }
    EXPECT_EQ(geometric[0].at("languages"), nlohmann::json::array({"fr", "zh"}));
    EXPECT_EQ(geometric[0].at("condition"), "in-page");
    EXPECT_TRUE(session._pending_reports.empty());

    // A refused profile: the failure line at once, without a profile.
    Json bad = profile;
    bad["speaker"] = "nobody";
    EXPECT_EQ(code_of([&] { session.prepare(prepare_request(session, bad)); }), "INVALID_PROFILE");
    structure = lines(structure_path);
    geometric = lines(geometric_path);
    ASSERT_EQ(structure.size(), 3u);
    ASSERT_EQ(geometric.size(), 3u);
    // The refused call has a number of its own, so its failure line cannot be mistaken for one
    // from the prepare before it.
    EXPECT_EQ(structure[2].at("operationId"), "prepare-3");
    EXPECT_EQ(structure[2].at("outcome"), "failed");
    EXPECT_EQ(structure[2].at("error"), "INVALID_PROFILE");
    EXPECT_TRUE(structure[2].at("profile").is_null());
    EXPECT_EQ(geometric[2].at("error"), "INVALID_PROFILE");

    // A prepared file whose sides stay empty: its line carries the operation's failure.
    Json separate = profile;
    separate["speaker"] = Json{{"kind", "separate"}};
    const std::string code = code_of([&] { session.prepare(prepare_request(session, separate)); });
    // Either code will do here; what matters is that the report line names the same one the caller
    // received.
    ASSERT_TRUE(code == "NO_DIALOGUE" || code == "LANGUAGE_DATA_UNAVAILABLE") << code;
    structure = lines(structure_path);
    ASSERT_EQ(structure.size(), 4u);
    EXPECT_EQ(structure[3].at("error"), code);
    EXPECT_TRUE(structure[3].at("profile").is_string()) << "the profile validated";
    EXPECT_FALSE(structure[3].contains("reviewCandidates"));

    // A computed preview is reported outside any prepare; a cached one is not.
    const auto preview = [&] { session.format_preview(request_of(session, {{"profiles", Json::array({profile_of(1)})}})); };
    // The first call computes the preview and writes a line to each file. The second finds it in
    // the cache and writes none, so the structure file goes from 4 lines to 5 and not to 6.
    preview();
    preview();
    structure = lines(structure_path);
    geometric = lines(geometric_path);
    ASSERT_EQ(structure.size(), 5u);
    EXPECT_EQ(structure[4].at("operation"), "preview");
    EXPECT_TRUE(structure[4].at("operationId").is_null());
    EXPECT_TRUE(geometric.back().at("languages").is_null()) << "even while a prepare has its languages";
    // A request refused before any file was prepared writes nothing.
    EXPECT_EQ(code_of([&] { session.prepare(request_of(session, {{"targetLanguage", "zh"}, {"profile", profile}})); }),
              "MALFORMED_REQUEST");
    // The request has no sourceLanguage, yet it counts as the fifth prepare: the operation number
    // is taken before the request is checked. The languages are still unset, because the check
    // failed before they were known.
    EXPECT_EQ(session.report_operation, std::optional<std::string>("prepare-5"));
    EXPECT_FALSE(session._report_languages);
    EXPECT_EQ(lines(structure_path).size(), 5u);

}

TEST_F(PdfSessionRouteReports, APreviewThatCannotBeComputedFailsTheRequestAndIsReported) {
    set("ZYL_PDF_GEOMETRIC_UNITS", "in-page");
    set("ZYL_PDF_GEOMETRIC_UNITS_REPORT", geometric_path);
    // The loaded document is an equal copy of the analysed one, which the preview refuses.
    ps::SessionOptions copied = options();
    // The analysis is built over the fixture's document, but the loader hands back a copy of it.
    // The contents are equal and the pointers differ, which is enough to make computing a preview
    // fail.
    copied.load = [this](const std::string&, const std::string&, bool, ps::Slot*, bool structure,
                         std::optional<std::string> geometric) -> ps::Loaded {
        auto analysis = std::make_shared<leafmill::pdf::PdfSourceAnalysis>(document, structure, geometric);
        return {std::make_shared<const leafmill::pdf::PdfDocumentIRV4>(*document), analysis};
    };
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", copied);
    // The first profile fails validation, which would normally give only an error entry of its
    // own. The second is valid but cannot be computed, and that fails the whole request instead of
    // becoming an entry in the answer.
    Json refused = profile_of(2);
    refused["speaker"] = Json{{"kind", "nobody"}};
    EXPECT_EQ(code_of([&] {
                  session.format_preview(request_of(session, {{"profiles", Json::array({refused, profile_of(1)})}}));
              }),
              "EXTRACTION_FAILED");
    EXPECT_TRUE(session._previews.empty());
    const auto written = lines(geometric_path);
    ASSERT_EQ(written.size(), 1u) << "the refused profile is not reported";
    EXPECT_EQ(written[0].at("operation"), "preview");
    EXPECT_EQ(written[0].at("outcome"), "failed");
    EXPECT_EQ(written[0].at("error"), "EXTRACTION_FAILED");
    // The profile is given because it passed validation; the failure came afterwards, in the
    // computation.
    EXPECT_TRUE(written[0].at("profile").is_string());
}

TEST_F(PdfSessionRouteReports, ALineThatCannotBeBuiltLeavesItsFallback) {
    both_reports();
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    // The binding is what the session knows about a line before its content is built, so these
    // fields can still be written when building the content fails.
    const Json binding{{"session", "single"}, {"operationId", nullptr}, {"side", "source"}, {"operation", "preview"}};
    // The builder throws, yet a line must appear: the binding with the sequence number, the
    // session id and the name of the error.
    session._write(structure_path, binding, [](std::int64_t) -> nlohmann::json { throw std::out_of_range("x"); });
    // A folder that does not exist loses the line, and its number.
    session._write((folder / "missing" / "r.jsonl").string(), binding,
                   [](std::int64_t seq) { return nlohmann::json{{"seq", seq}}; });
    session._write(structure_path, binding, [](std::int64_t seq) { return nlohmann::json{{"seq", seq}}; });
    const auto written = lines(structure_path);
    // Three writes took the numbers 1, 2 and 3, but number 2 was lost with the folder that does
    // not exist. The file holds 1 and 3, and the gap shows a reader that a line was lost.
    ASSERT_EQ(written.size(), 2u);
    std::vector<std::string> keys;
    // The keys come out in alphabetical order because of the type used for reading, so this checks
    // which keys exist and not the order in which they were written.
    for (auto it = written[0].begin(); it != written[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"operation", "operationId", "reportError", "seq", "session",
                                              "sessionId", "side"}));
    EXPECT_EQ(written[0].at("reportError"), "OutOfRange") << "the shared short name of the type";
    EXPECT_EQ(written[0].at("seq"), 1);
    EXPECT_EQ(written[0].at("sessionId"), session.session_id);
    EXPECT_EQ(written[1].at("seq"), 3);
    // The writer does not create folders, so a wrong report path loses lines instead of leaving
    // new folders behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST_F(PdfSessionRouteReports, VersionTwelveReportsWhateverTheSwitchesSay) {
    set("ZYL_PDF_STRUCTURE_UNITS_REPORT", structure_path);
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options("12"));
    // Neither route switch is set in this test, yet both routes are on: version 12 brings its own
    // setting. The report path still has to be given, so only the structure file is written.
    EXPECT_TRUE(session.structure_units);
    EXPECT_EQ(session.geometric_units, std::optional<std::string>("in-page"));
    EXPECT_EQ(session._switch(), (Json{{"structure_units", true}, {"geometric_units", "in-page"}}));
    EXPECT_FALSE(session.geometric_report) << "unset";
    Json line = profile_of(1);
    line["version"] = "12";
    line["pdfUnits"] = "line";
    session.format_preview(request_of(session, {{"profiles", Json::array({line})}}));
    const auto written = lines(structure_path);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].at("operation"), "preview");
    EXPECT_FALSE(std::filesystem::exists(geometric_path));
}

// Speeches of two lines, French then Chinese, each one tagged paragraph that
// the structure route certifies.
TEST_F(PdfSessionRouteReports, ParagraphUnitBlocksAreRoutedAlongTheirUnit) {
    set("ZYL_PDF_STRUCTURE_UNITS", "1");
    TaggedPage page;
    const char* speakers[] = {"MARIE", "JEAN", "PAUL"};
    const char* french[] = {"Bonjour a tous les amis.", "Le bateau est en retard.", "Allons au moulin ce soir."};
    const char* chinese[] = {"大家好朋友们。", "船又晚了。", "今晚我们去磨坊。"};
    // The two pushes share the number i + 1, which makes them one paragraph of two lines. Nine
    // speeches give each speaker three, and so three candidates on each side.
    for (int i = 0; i < 9; ++i) {
        page.push_back({{std::string(speakers[i % 3]) + ": " + french[i % 3], 72, 400, i + 1}});
        page.push_back({{chinese[i % 3], 72, 200, i + 1}});
    }
    const auto built = leafmill::testing::tagged_document({page});
    // Must come before the session is built, because the loader hands out whatever document the
    // fixture holds at that time.
    document = built.document;
    // The certificates are tied to this document pointer and hold one accepted verdict, for the
    // only page. The checks on prepared.source below fail if the structure route is not taken.
    hand_over.retain(document, std::make_shared<const leafmill::testing::FakeCertificates>(leafmill::pdf::StructureCertificates{
                                   built.structure, std::vector<leafmill::pdf::structure_view::PageVerdict>(1, {"accepted", {}})}));
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    const Json answer = session.prepare(prepare_request(session, session.detection.at("proposal")));
    // A reference into the session's current preparation, as is first below, so this session must
    // not prepare again while they are in use.
    const auto& prepared = *session._prepared;
    ASSERT_TRUE(prepared.source->structure);
    ASSERT_EQ(prepared.source->unit_route, std::optional<std::string>("structure"));
    ASSERT_TRUE(ps::_whole_side(session._router)) << "a unit route's router sides whole lines by the line route";
    EXPECT_EQ(session.candidates.at("source").size(), 3u) << answer.dump();
    EXPECT_EQ(session.candidates.at("target").size(), 3u);

    const auto& router = *session._router;
    const v11::RecognizedBlock& first = prepared.recognition.blocks().front();
    ASSERT_EQ(first.id.rfind("block:", 0), 0u) << first.id;
    const auto routed = session._route_block(prepared, first, router);
    std::set<std::string> sides;
    for (const auto& run : routed) sides.insert(run.side);
    EXPECT_EQ(sides, (std::set<std::string>{"source", "target"})) << "both languages in one paragraph";
    // Copies the first block and changes only its id, so a difference in routing can come from
    // nothing but the id.
    const auto with_id = [&](std::string id) {
        v11::RecognizedBlock block = first;
        block.id = std::move(id);
        return block;
    };
    // The id reads block:unit:start:end, and 6 is the length of "block:". As an example,
    // "block:u7:0:40" leaves "u7:0:40"; the unit is "u7", the last colon is at 4, and the start
    // takes 4 - 2 - 1 = 1 character, "0". This works only while the unit name has no colon in it.
    const auto fields = first.id.substr(6);
    const auto unit = fields.substr(0, fields.find(':'));
    const auto start = fields.substr(unit.size() + 1, fields.rfind(':') - unit.size() - 1);
    EXPECT_EQ(session._route_block(prepared, with_id("block:" + unit + ":" + start + ":99999"), router), routed)
        << "the end offset plays no part";
    EXPECT_EQ(session._route_block(prepared, with_id("line:1"), router), router.route(first.text))
        << "a block not cut from a unit is routed whole";
    // In turn: a start that is not a number, an id without an end, an unknown unit and a negative
    // start. Each must throw rather than fall back to routing the block whole. The second shows
    // that the end has to be present even though its value is not used.
    for (const std::string& broken : std::vector<std::string>{"block:" + unit + ":x:9", "block:" + unit + ":" + start, "block:nosuch:0:9",
                                     "block:" + unit + ":-1:9"})
        EXPECT_THROW(session._route_block(prepared, with_id(broken), router), std::logic_error) << broken;

    // Line units route every block whole, whatever its id says.
    ::unsetenv("ZYL_PDF_STRUCTURE_UNITS");
    // The one-line scene comes back and the switch is off, so the next session takes line units.
    // The earlier session stays alive, which the block behind first depends on.
    document = bilingual_scene();
    ps::PdfBilingualSession lines("%PDF-1.7 test", "scene.pdf", options());
    lines.prepare(prepare_request(lines, lines.detection.at("proposal")));
    ASSERT_FALSE(lines._prepared->source->structure);
    EXPECT_FALSE(ps::_whole_side(lines._router)) << "no baseline for line units";
    // The same kind of id threw above, with an unknown unit and a start that is no number. Here it
    // is never taken apart, and the text is routed whole.
    EXPECT_EQ(lines._route_block(*lines._prepared, with_id("block:nosuch:x:9"), *lines._router),
              lines._router->route(first.text));
}

}  // namespace
