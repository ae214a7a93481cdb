/*
 * Drives import sessions from language configuration to the built result, with small generated
 * documents standing behind the loader. The steps go in order: a language loads the source, a
 * confirmed profile opens the roster review, a confirmed roster allows the result to be built.
 * Language, profile and build calls carry the revision the caller last saw; accepted changes raise
 * it, while refusals, repeats and reads leave it alone. The tests watch this through the reported
 * state, the error codes, the number of loads, the published diagnostics and the keys of the
 * preview cache.
 */
#include "app/leafmill/pdf/import_review_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/log.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/validation.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;
using leafmill::testing::HandOver;
using leafmill::testing::TaggedPage;

namespace {

// "MARIA: ..." and "JOHN: ..." lines on one page, one line each.
std::shared_ptr<const PdfDocumentIRV4> scene(int lines = 12) {
    std::vector<std::string> texts;
    for (int i = 0; i < lines; ++i)
        texts.push_back(std::string(i % 2 ? "JOHN" : "MARIA") + ": line " + std::to_string(i) +
                        " of the scene in the garden");
    return leafmill::testing::lines_page(texts);
}

// The page does carry a text run, but it holds nothing except spaces. It stands for a source that
// can be read and still has no usable text.
std::shared_ptr<const PdfDocumentIRV4> blank() {
    TaggedPage page;
    page.push_back({{"   ", 72, 90, 0}});
    return leafmill::testing::tagged_document({page}).document;
}

// The tag goes in unchecked, so tests can also build malformed configurations with it.
Json language(const std::string& tag) { return Json{{"task", "monolingual"}, {"sourceLanguage", tag}}; }

// A non-empty prefix adds one stage-direction rule and changes nothing else. Tests use this to get
// as many distinct valid profiles as they need, for instance to fill the preview cache or to force
// a real profile change.
Json inline_profile(const std::string& prefix = "") {
    Json profile = Json::object();
    profile["version"] = "11";
    profile["sourceFormat"] = "pdf";
    profile["speaker"] = Json{{"kind", "inline"}, {"continuation", "none"}};
    profile["stageDirection"] = Json::array();
    if (!prefix.empty())
        profile["stageDirection"].push_back(
            Json{{"kind", "prefix"}, {"values", Json::array({prefix})}, {"separator", "COLON"}});
    profile["sceneHeading"] = Json::array();
    profile["cue"] = Json::array();
    return profile;
}

// The code of what `action` raised: a session error's code, "review:" and a
// review error's code, or "ok".
std::string code_of(const std::function<void()>& action) {
    // Both error families are told apart by the "review:" prefix, since the session and the roster
    // review can refuse the same call for different reasons. Exceptions of other types pass
    // through and fail the test.
    try {
        action();
    } catch (const PdfImportReviewError& error) {
        return error.code();
    } catch (const v11::ReviewError& error) {
        return "review:" + error.code();
    }
    return "ok";
}

// Hands out one shared document and counts how often it is asked for. The loader captures this
// object's address, so the object must stay in place and outlive the session that holds the
// loader.
struct Counted {
    std::shared_ptr<const PdfDocumentIRV4> document;
    int calls = 0;
    PdfLoader loader() {
        return [this] {
            ++calls;
            return document;
        };
    }
};

// The test framework makes a new fixture for each test, so the load count starts at 0 every time.
// A session is a local of the test body and is gone before the loader's counter is.
class PdfImportReview : public ::testing::Test {
protected:
    // The result is checked against the host's own authoring schema.
    void SetUp() override {
        leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    }
    HandOver hand_over;  // the analysis needs a certificate hand-over
    Counted load{scene()};
};

TEST_F(PdfImportReview, NewSessionReportsItsFirstStep) {
    PdfImportReviewSession session("case-7", "scene.pdf", load.loader());
    const Json state = session.state();
    // The keys are compared as a sequence, so the order of the members in the state is part of
    // what is fixed here, not just their presence.
    std::vector<std::string> keys;
    for (const auto& item : state.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "importProfileVersion", "stageFontCapabilities",
                                              "importSessionId", "revision", "caseId", "source", "currentStep",
                                              "languageConfiguration", "detection", "confirmedProfile",
                                              "stageSuggestion"}));
    EXPECT_EQ(state["schemaVersion"], "2");
    EXPECT_EQ(state["importProfileVersion"], "11");
    EXPECT_EQ(state["stageFontCapabilities"],
              (Json{{"bold", "available"}, {"italic", "available"}, {"underline", "unsupported"}}));
    // The shape of a random UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    // The roster review later insists on this form.
    EXPECT_TRUE(std::regex_match(state["importSessionId"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(state["revision"], 0);
    EXPECT_EQ(state["caseId"], "case-7");
    EXPECT_EQ(state["source"], (Json{{"filename", "scene.pdf"}}));
    EXPECT_EQ(state["currentStep"], "language_configuration");
    for (const char* key : {"languageConfiguration", "detection", "confirmedProfile", "stageSuggestion"})
        EXPECT_TRUE(state[key].is_null()) << key;
    EXPECT_EQ(load.calls, 0) << "construction loads nothing";

    // The id the routes set is reported; the diagnostics keep the first one.
    const std::string first = session.session_id();
    session.set_session_id("route-session-1");
    EXPECT_EQ(session.state()["importSessionId"], "route-session-1");
    EXPECT_EQ(session.backend_diagnostics(), (Json{{"policy", "pdf-import-diagnostics-1"},
                                                   {"session_id", first},
                                                   {"source", nullptr},
                                                   {"format", nullptr}}));

    // What needs a later step is refused by its own rule.
    EXPECT_EQ(session.confirmed_roster(), nullptr);
    // The calls come too early on purpose, and their codes differ by owner: roster calls report a
    // stale review, session steps an invalid step, and readers of the result that it is not ready.
    EXPECT_EQ(code_of([&] { (void)session.inputs(); }), "review:STALE_REVIEW");
    EXPECT_EQ(code_of([&] { (void)session.prepare(); }), "review:STALE_REVIEW");
    EXPECT_EQ(code_of([&] { (void)session.source_document(); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { (void)session.format_preview(Json::array({inline_profile()})); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { (void)session.confirm_profile(inline_profile(), 0); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { (void)session.build_result(0); }), "INVALID_STEP");
    // The session is at revision 0. With 0 the request is current and fails on the step, with 1 it
    // fails on the revision first, which shows the order of the two checks.
    EXPECT_EQ(code_of([&] { (void)session.build_result(1); }), "STALE_SESSION");
    EXPECT_EQ(code_of([&] { (void)session.result_document(); }), "RESULT_NOT_READY");
    EXPECT_EQ(code_of([&] { (void)session.source_locations(); }), "RESULT_NOT_READY");
    EXPECT_EQ(code_of([&] { (void)session.desktop_locations(); }), "RESULT_NOT_READY");
    EXPECT_THROW((void)session.advisory("advisory-open", Json::object()), StyleAdvisoryUnavailable);
    EXPECT_EQ(session.state()["revision"], 0);
}

TEST(PdfImportReviewErrorBody, CarriesCodePathOrIssues) {
    struct Case {
        PdfImportReviewError error;
        Json body;
    };
    // An empty path counts as no path. INVALID_PROFILE has its own form: it lists issues even when
    // there are none, and a path given to it, such as "/profile" in the last case, does not appear
    // in the body.
    const std::vector<Case> cases = {
        {PdfImportReviewError("INVALID_STEP"), Json{{"error", {{"code", "INVALID_STEP"}}}}},
        {PdfImportReviewError("INVALID_STEP", ""), Json{{"error", {{"code", "INVALID_STEP"}}}}},
        {PdfImportReviewError("MALFORMED_REQUEST", "/profiles"),
         Json{{"error", {{"code", "MALFORMED_REQUEST"}, {"path", "/profiles"}}}}},
        {PdfImportReviewError("INVALID_PROFILE"), Json{{"error", {{"code", "INVALID_PROFILE"}, {"issues", Json::array()}}}}},
        {PdfImportReviewError("INVALID_PROFILE", "/profile", {{"/speaker", "required"}, {"", "type"}}),
         Json{{"error",
               {{"code", "INVALID_PROFILE"},
                {"issues", Json::array({Json{{"path", "/speaker"}, {"reason", "required"}},
                                        Json{{"path", ""}, {"reason", "type"}}})}}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_dict(), c.body) << c.body.dump();
        EXPECT_STREQ(c.error.what(), c.error.code().c_str()) << "the message is the code alone";
    }
    const auto cause = std::make_exception_ptr(std::runtime_error("parser"));
    // Exception pointers compare equal when they refer to the same exception object, so the cause
    // is kept as it was and not wrapped again.
    EXPECT_EQ(PdfImportReviewError("DETECTION_FAILED", std::nullopt, {}, cause).cause(), cause);
}

TEST_F(PdfImportReview, RevisionGuardComesBeforeTheValue) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    // The session is at 0, yet 0.0, "0" and true are refused as well: the revision has to be a
    // JSON integer and not merely compare equal. The value passed along is malformed too, so the
    // stale code shows that the revision is looked at first.
    for (const Json& revision : {Json(true), Json(0.0), Json("0"), Json(nullptr), Json(1), Json(-1)}) {
        EXPECT_EQ(code_of([&] { (void)session.configure_language(Json("not a configuration"), revision); }),
                  "STALE_SESSION")
            << revision.dump();
        EXPECT_EQ(code_of([&] { (void)session.confirm_profile(Json(7), revision); }), "STALE_SESSION")
            << revision.dump();
    }
    // Refusing on the revision must cost nothing, so the document has not been loaded by any of
    // these calls.
    EXPECT_EQ(load.calls, 0);
    // With the right revision the same bad value is reached and reported for what it is.
    EXPECT_EQ(code_of([&] { (void)session.configure_language(Json("not a configuration"), 0); }),
              "MALFORMED_REQUEST");
    // An unsigned JSON integer is as good as a signed one.
    EXPECT_EQ(session.configure_language(language("en"), Json::parse("0"))["revision"], 1);
}

TEST_F(PdfImportReview, LanguageConfigurationIsCheckedWhole) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    // The values break either the set of members, the task, the type of the tag or its syntax. The
    // tags sit at the edges: one letter and four letters for the first part, then an empty, a
    // one-character and a nine-character later part, and a space where a hyphen belongs.
    const std::vector<Json> refused = {
        Json::array(),
        Json{{"task", "monolingual"}},
        Json{{"task", "monolingual"}, {"sourceLanguage", "en"}, {"extra", 1}},
        Json{{"task", "bilingual"}, {"sourceLanguage", "en"}},
        Json{{"task", "monolingual"}, {"sourceLanguage", 7}},
        language(""),
        language("e"),
        language("engl"),
        language("en-"),
        language("en-a"),
        language("en-abcdefghi"),
        language("en us"),
    };
    for (const auto& value : refused) {
        // One session takes the whole list with revision 0, which works because a refusal does not
        // move the revision.
        try {
            (void)session.configure_language(value, 0);
            ADD_FAILURE() << value.dump();
        } catch (const PdfImportReviewError& error) {
            EXPECT_EQ(error.code(), "MALFORMED_REQUEST") << value.dump();
            EXPECT_EQ(error.path(), "/languageConfiguration") << value.dump();
        }
    }
    EXPECT_EQ(load.calls, 0) << "a refused value loads nothing";
    EXPECT_EQ(session.state()["revision"], 0);
    for (const std::string tag : {"en", "yue", "zh-Hant-TW", "de-1996", "sr-Latn-RS12345"}) {
        // An accepted tag raises the revision, so each tag gets a new session. The tag comes back
        // exactly as it was given, letter case included.
        PdfImportReviewSession other("c", "scene.pdf", load.loader());
        EXPECT_EQ(other.configure_language(language(tag), 0)["languageConfiguration"]["sourceLanguage"], tag);
    }
}

TEST_F(PdfImportReview, FirstConfigurationLoadsOnceAndChangesAdvanceTheRevision) {
    // Declared before the session because the session's sink refers to it.
    std::vector<Json> published;
    PdfImportReviewSession session("c", "scene.pdf", load.loader(),
                                   [&](const Json& record) { published.push_back(record); });
    const Json first = session.configure_language(language("en"), 0);
    EXPECT_EQ(first["currentStep"], "format_confirmation");
    EXPECT_EQ(first["revision"], 1);
    EXPECT_EQ(first["languageConfiguration"], language("en"));
    EXPECT_EQ(load.calls, 1);
    // Compares pointers: the session hands out the loaded document and not a copy.
    EXPECT_EQ(session.source_document(), load.document) << "the loaded model itself";
    ASSERT_EQ(published.size(), 1u);
    const Json source = session.backend_diagnostics()["source"];
    EXPECT_EQ(source["revision"], 1);
    EXPECT_EQ(source["status"], "recorded") << source.dump();
    EXPECT_TRUE(source["report"].is_object());
    // What is published is the complete diagnostics record, the same one a later read returns, and
    // not just the part that changed.
    EXPECT_EQ(published[0], session.backend_diagnostics());

    // The same tag again changes and publishes nothing.
    EXPECT_EQ(session.configure_language(language("en"), 1), first);
    EXPECT_EQ(published.size(), 1u);

    // Another letter case is another language under the same script context.
    (void)session.format_preview(Json::array({inline_profile()}));
    EXPECT_EQ(session._preview_keys().size(), 1u);
    // Tags are compared as written, so "EN" replaces "en" and raises the revision from 1 to 2. The
    // source record is not made again and keeps revision 1, the one it was recorded under.
    const Json upper = session.configure_language(language("EN"), 1);
    EXPECT_EQ(upper["revision"], 2);
    EXPECT_TRUE(session._preview_keys().empty()) << "a language change empties the previews";
    EXPECT_EQ(load.calls, 1) << "the document is loaded once";
    EXPECT_EQ(session.backend_diagnostics()["source"], source) << "kept with its revision";
    EXPECT_EQ(published.size(), 2u);

    // Changing a returned document changes neither the session nor the next one.
    Json copy = session.state();
    copy["stageFontCapabilities"]["bold"] = "changed";
    copy["detection"] = "changed";
    EXPECT_EQ(session.state(), upper);
    Json diagnostics = session.backend_diagnostics();
    diagnostics["source"] = nullptr;
    EXPECT_EQ(session.backend_diagnostics()["source"], source);

    // Back to a language configured before: its recommendation is reused.
    const Json back = session.configure_language(language("en"), 2);
    EXPECT_EQ(back["revision"], 3);
    EXPECT_EQ(back["detection"], first["detection"]);
    // A missing recommendation is null in the state but an empty optional from the function, so
    // the two forms are converted before they are compared.
    EXPECT_EQ(session._recommend("en"), first["detection"].is_null() ? std::nullopt : std::optional<Json>(first["detection"]));
}

TEST_F(PdfImportReview, RecommendationNeedsADetection) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    // Without a configured language there has been no detection to draw on, and the answer is
    // empty instead of an error.
    EXPECT_EQ(session._recommend("en"), std::nullopt);
}

TEST_F(PdfImportReview, SourceWithoutTextIsRefusedAndLoadedAgainNextTime) {
    Counted empty{blank()};
    PdfImportReviewSession session("c", "scene.pdf", empty.loader());
    EXPECT_EQ(code_of([&] { (void)session.configure_language(language("en"), 0); }), "INVALID_SOURCE");
    EXPECT_EQ(code_of([&] { (void)session.configure_language(language("en"), 0); }), "INVALID_SOURCE");
    // Two attempts make two loads: a refused document is not kept, so a later attempt asks the
    // loader again and can succeed if the source has changed.
    EXPECT_EQ(empty.calls, 2);
    EXPECT_EQ(session.state()["currentStep"], "language_configuration");
    EXPECT_EQ(session.state()["revision"], 0);
    EXPECT_TRUE(session.backend_diagnostics()["source"].is_null());
    EXPECT_EQ(code_of([&] { (void)session.source_document(); }), "INVALID_STEP");

    // A failing loader reaches the caller as it is.
    PdfImportReviewSession failing("c", "scene.pdf", []() -> std::shared_ptr<const PdfDocumentIRV4> {
        throw std::runtime_error("worker timed out");
    });
    // The exception keeps its own type and is not turned into a session error. As with a refused
    // source, the revision stays at 0 and the step can be tried again.
    EXPECT_THROW((void)failing.configure_language(language("en"), 0), std::runtime_error);
    EXPECT_EQ(failing.state()["revision"], 0);
}

TEST_F(PdfImportReview, LanguageChangeRenewsTheRosterReview) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    (void)session.configure_language(language("en"), 0);
    (void)session.confirm_profile(inline_profile(), 1);
    const Json before = session.prepare();
    // The roster review has two counters of its own next to the session's revision. They are saved
    // here so that the old context can be replayed after the language change.
    const leafmill::ReviewContext old{before["context"]["importSessionId"],
                                      before["context"]["candidateRevision"].get<std::int64_t>(),
                                      before["context"]["reviewRevision"].get<std::int64_t>()};
    const auto inputs = session.inputs();
    // Language gave revision 1 and the profile 2, so this change gives 3. The step stays at the
    // roster review because the confirmed profile remains in force.
    const Json changed = session.configure_language(language("zh"), 2);
    EXPECT_EQ(changed["revision"], 3);
    EXPECT_EQ(changed["currentStep"], "roster_review");
    EXPECT_EQ(changed["confirmedProfile"], session.state()["confirmedProfile"]);
    EXPECT_EQ(session.inputs(), inputs) << "the inputs stay";
    const std::string candidate = before["groups"][0]["candidates"][0]["candidateId"];
    // The candidate itself comes from a real answer. What makes the request stale is the context
    // prepared before the language change.
    EXPECT_EQ(code_of([&] { (void)session.detail(old, candidate, 0); }), "review:STALE_CANDIDATE_SET");
    const Json after = session.prepare();
    // Both counters move by exactly one, so the client has to prepare again before it can look up
    // or confirm candidates.
    EXPECT_EQ(after["context"]["candidateRevision"], old.candidate_revision + 1);
    EXPECT_EQ(after["context"]["reviewRevision"], old.review_revision + 1);
}

TEST_F(PdfImportReview, FailingSinkNeverFailsAStep) {
    std::vector<std::string> warnings;
    // Collects warnings alone, so log messages of other levels do not disturb the count below.
    leafmill::log::set_sink([&](leafmill::log::Level level, std::string_view, std::string_view message) {
        if (level == leafmill::log::Level::Warning) warnings.emplace_back(message);
    });
    PdfImportReviewSession session("c", "scene.pdf", load.loader(),
                                   [](const Json&) { throw std::runtime_error("disk full, secret path"); });
    // Both steps publish a record and the sink throws each time, yet the revisions go to 1 and 2
    // as if it had worked.
    EXPECT_EQ(session.configure_language(language("en"), 0)["revision"], 1);
    EXPECT_EQ(session.confirm_profile(inline_profile(), 1)["revision"], 2);
    // Reset before the assertions. The sink refers to the local list, and a failing ASSERT leaves
    // the test at once, which would leave the sink with a dangling reference.
    leafmill::log::set_sink(nullptr);
    ASSERT_EQ(warnings.size(), 2u) << "one per publication";
    for (const auto& warning : warnings) {
        // A search that starts and ends at position 0 tests for a prefix. The fixed text may be
        // logged, but the exception's message may hold paths and must stay out.
        EXPECT_EQ(warning.rfind("PDF diagnostic persistence failed: ", 0), 0u) << warning;
        EXPECT_EQ(warning.find("disk full"), std::string::npos) << "never the failure's message";
    }
    EXPECT_FALSE(session.backend_diagnostics()["format"].is_null()) << "the record keeps what was stored";
}

TEST_F(PdfImportReview, FormatPreviewChecksItsRequestAndCaches) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    // None, nine, and something other than an array. No language is configured yet, so these calls
    // would also fail on the step; the code shows that the shape of the request is checked first.
    for (const Json& refused : {Json::array(), Json(std::vector<Json>(9, inline_profile())), Json::object()}) {
        try {
            (void)session.format_preview(refused);
            ADD_FAILURE() << refused.dump();
        } catch (const PdfImportReviewError& error) {
            EXPECT_EQ(error.code(), "MALFORMED_REQUEST") << "before the step check";
            EXPECT_EQ(error.path(), "/profiles");
        }
    }
    (void)session.configure_language(language("en"), 0);
    Json bad = inline_profile();
    bad["speaker"] = Json{{"kind", "nobody"}};
    // One request mixes a valid profile, its duplicate, an invalid profile and a number. The
    // answer has one entry for each in the same order, so a bad entry does not spoil the others.
    const Json answer = session.format_preview(Json::array({inline_profile(), inline_profile(), bad, Json(3)}));
    EXPECT_EQ(answer["importSessionId"], session.session_id());
    ASSERT_EQ(answer["previews"].size(), 4u);
    const Json& good = answer["previews"][0];
    EXPECT_EQ(good["ok"], true);
    EXPECT_EQ(good.items().begin().key(), "ok");
    EXPECT_EQ(std::next(good.items().begin()).key(), "profile");
    EXPECT_TRUE(good.contains("facets")) << good.dump();
    EXPECT_EQ(answer["previews"][1], good) << "the same profile twice, previewed once";
    // Four entries leave one key: the duplicate shares the first one's, and the two invalid
    // entries are not cached.
    EXPECT_EQ(session._preview_keys().size(), 1u);
    const Json& invalid = answer["previews"][2];
    EXPECT_EQ(invalid["ok"], false);
    ASSERT_FALSE(invalid["error"]["issues"].empty());
    EXPECT_EQ(invalid["error"]["code"], "INVALID_PROFILE");
    // The issue paths are rooted in the request, so the client can tell which profile is meant.
    // The third entry has index 2, hence "/profiles/2/speaker".
    for (const auto& issue : invalid["error"]["issues"])
        EXPECT_EQ(issue["path"].get<std::string>().rfind("/profiles/2/speaker", 0), 0u) << issue.dump();
    EXPECT_EQ(answer["previews"][3]["error"]["issues"][0]["path"], "/profiles/3") << "an issue of the whole value";
    EXPECT_EQ(session.state()["revision"], 1) << "a preview moves no revision";

    // Eight at once are accepted; past the cache limit the oldest goes.
    std::vector<Json> eight;
    // Eight is the largest request accepted, as nine was refused above. The prefixes SD0 to SD7
    // make the profiles distinct, so none of them hits the cache.
    for (int i = 0; i < 8; ++i) eight.push_back(inline_profile("SD" + std::to_string(i)));
    EXPECT_EQ(session.format_preview(Json(eight))["previews"].size(), 8u);
    // The key of the plain profile, the first one previewed in this session.
    const std::string oldest = session._preview_keys().front();
    for (int batch = 1; batch < 4; ++batch) {
        std::vector<Json> more;
        // The batches continue the numbering with SD8 to SD31. Together with the plain profile and
        // the first eight this makes 1 + 8 + 24 = 33 distinct profiles.
        for (int i = 0; i < 8; ++i) more.push_back(inline_profile("SD" + std::to_string(batch * 8 + i)));
        (void)session.format_preview(Json(more));
    }
    auto keys = session._preview_keys();
    EXPECT_EQ(keys.size(), PREVIEW_CACHE_LIMIT);
    EXPECT_NE(keys.front(), oldest) << "33 profiles evict the first";
    (void)session.format_preview(Json::array({inline_profile()}));
    keys = session._preview_keys();
    EXPECT_EQ(keys.size(), PREVIEW_CACHE_LIMIT);
    // The evicted profile gets the same key as before, since the key follows from the profile, but
    // it now stands at the end of the order.
    EXPECT_EQ(keys.back(), oldest) << "previewed anew and stored as the newest";
}

TEST_F(PdfImportReview, ProfileConfirmationOpensAndUpdatesOneReview) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    // The value is invalid as well, so the code shows that the revision is checked before the
    // profile, and before the step too, as no language is set yet.
    EXPECT_EQ(code_of([&] { (void)session.confirm_profile(Json(3), 1); }), "STALE_SESSION");
    (void)session.configure_language(language("en"), 0);
    EXPECT_EQ(code_of([&] { (void)session.confirm_profile(Json(3), 0); }), "STALE_SESSION");
    try {
        (void)session.confirm_profile(Json(3), 1);
        ADD_FAILURE() << "an invalid profile was confirmed";
    } catch (const PdfImportReviewError& error) {
        EXPECT_EQ(error.code(), "INVALID_PROFILE");
        ASSERT_FALSE(error.issues().empty());
        // Here the request holds one profile, so an issue of the whole value has an empty path. In
        // a preview the same fault is reported under "/profiles/" and its index.
        EXPECT_EQ(error.issues()[0].path, "") << "issue paths start at the profile document";
        EXPECT_FALSE(error.path());
    }
    EXPECT_EQ(session.state()["revision"], 1);
    EXPECT_EQ(session.state()["currentStep"], "format_confirmation");

    const Json confirmed = session.confirm_profile(inline_profile(), 1);
    EXPECT_EQ(confirmed["revision"], 2);
    EXPECT_EQ(confirmed["currentStep"], "roster_review");
    // The state shows the profile as the validator returns it, not the document that was sent in.
    // Compare against the validated form when checking it.
    EXPECT_EQ(confirmed["confirmedProfile"], v11::to_dict(*v11::validate_profile(inline_profile(), {"pdf"}).profile));
    const Json format = session.backend_diagnostics()["format"];
    EXPECT_EQ(format["revision"], 2);
    // The format record names the source context of the roster inputs, which ties the diagnostics
    // to the analysis the review works on.
    EXPECT_EQ(format["source_context"], session.inputs()->source_context.to_dict());
    EXPECT_EQ(format["status"], "recorded") << format.dump();
    const auto first_inputs = session.inputs();

    // The same profile in another member order changes nothing.
    Json reordered = Json::object();
    const Json original = inline_profile();
    // Copies the members from last to first. The profiles are equal by meaning but not in their
    // text, so a plain comparison of the serialized form would take them for different.
    for (auto it = original.rbegin(); it != original.rend(); ++it) reordered[it.key()] = it.value();
    EXPECT_EQ(session.confirm_profile(reordered, 2), confirmed);
    // Compares pointers, so an equal but rebuilt set of inputs would fail.
    EXPECT_EQ(session.inputs(), first_inputs) << "the roster review is not rebuilt";

    // Another profile updates the same review in place.
    const Json second = session.confirm_profile(inline_profile("NOTE"), 2);
    EXPECT_EQ(second["revision"], 3);
    EXPECT_EQ(second["importSessionId"], confirmed["importSessionId"]);
    // A new profile brings new inputs, but the analysis belongs to the source document and is
    // carried over by pointer instead of being computed again.
    EXPECT_NE(session.inputs(), first_inputs);
    EXPECT_EQ(session.inputs()->analysis, first_inputs->analysis) << "the analysis is shared";
    // The format record follows the new profile to revision 3. Its status tells that nothing was
    // recorded for this one, unlike the first confirmation.
    EXPECT_EQ(session.backend_diagnostics()["format"]["status"], "not_recorded");
    EXPECT_EQ(session.backend_diagnostics()["format"]["revision"], 3);

    // After a language change the profile stays; confirming it again records the format anew.
    const Json changed = session.configure_language(language("fr"), 3);
    EXPECT_EQ(changed["currentStep"], "roster_review");
    EXPECT_EQ(changed["revision"], 4);
    // The format record is dropped on a language change although the confirmed profile stays. The
    // two therefore do not go together, and a reader must allow for a null here.
    EXPECT_TRUE(session.backend_diagnostics()["format"].is_null());
    // The profile is the one already confirmed, so the revision stays at 4. The call still has an
    // effect: it fills in the missing format record.
    EXPECT_EQ(session.confirm_profile(inline_profile("NOTE"), 4)["revision"], 4);
    EXPECT_EQ(session.backend_diagnostics()["format"]["revision"], 4);
}

TEST_F(PdfImportReview, RefusedRosterReviewIsAnExtractionFailureThatChangesNothing) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    // The roster review takes the session's id and accepts only a version-4 UUID.
    session.set_session_id("not-a-uuid");
    (void)session.configure_language(language("en"), 0);
    // Taken after the language step, so it holds revision 1 and the replaced id. The comparison
    // below covers the whole state, not just the revision.
    const Json before = session.state();
    try {
        (void)session.confirm_profile(inline_profile(), 1);
        ADD_FAILURE() << "the roster review accepted the id";
    } catch (const PdfImportReviewError& error) {
        EXPECT_EQ(error.code(), "EXTRACTION_FAILED");
        EXPECT_FALSE(error.path());
        ASSERT_TRUE(error.cause());
        // The reason is carried inside the session error, so it has to be thrown again to see its
        // type. The outer code speaks of the extraction, while the cause still says that the
        // request was malformed.
        try {
            std::rethrow_exception(error.cause());
        } catch (const v11::ReviewError& cause) {
            EXPECT_EQ(cause.code(), "MALFORMED_REQUEST");
        } catch (...) {
            ADD_FAILURE() << "another cause";
        }
    }
    EXPECT_EQ(session.state(), before);
    EXPECT_TRUE(session.backend_diagnostics()["format"].is_null());
    // No half-opened review is left behind: the inputs are as unavailable as before the attempt.
    EXPECT_EQ(code_of([&] { (void)session.inputs(); }), "review:STALE_REVIEW");
}

TEST_F(PdfImportReview, PreviewsRunBesideTheOtherSteps) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    (void)session.configure_language(language("en"), 0);
    // Previews run outside the session lock while confirmations and the roster
    // review hold it: both go on to the end, and each keeps what it stored.
    std::thread previews([&] {
        // Four rounds of four give the prefixes P0 to P15, sixteen distinct profiles, which stay
        // below the cache limit so that nothing is evicted.
        for (int round = 0; round < 4; ++round) {
            std::vector<Json> batch;
            for (int i = 0; i < 4; ++i) batch.push_back(inline_profile("P" + std::to_string(round * 4 + i)));
            EXPECT_EQ(session.format_preview(Json(batch))["previews"].size(), 4u);
        }
    });
    std::int64_t revision = 1;
    for (int i = 0; i < 6; ++i) {
        // The profiles alternate between B and A, so each differs from the one before and raises
        // the revision. Six confirmations starting from 1 end at 7; a repeated profile would leave
        // the count short.
        revision = session.confirm_profile(inline_profile(i % 2 ? "A" : "B"), revision)["revision"].get<std::int64_t>();
        (void)session.prepare();
        (void)session.state();
    }
    // Joined before the cache is read, so that the last batch is in it. The thread also refers to
    // the session and has to end before the session does.
    previews.join();
    EXPECT_EQ(revision, 7);
    // Confirming a profile neither adds to the preview cache nor empties it, which leaves just the
    // sixteen from the other thread.
    EXPECT_EQ(session._preview_keys().size(), 16u);
}

// Every candidate of a prepared review as a character of its own.
void confirm_everyone(PdfImportReviewSession& session, const Json& prepared) {
    // The context is sent back as it was prepared; with other counters the confirmation is refused
    // as stale.
    const leafmill::ReviewContext context{prepared["context"]["importSessionId"],
                                          prepared["context"]["candidateRevision"].get<std::int64_t>(),
                                          prepared["context"]["reviewRevision"].get<std::int64_t>()};
    std::vector<v11::DraftCharacter> characters;
    std::vector<v11::DraftDisposition> dispositions;
    int n = 0;
    for (const auto& group : prepared["groups"])
        for (const auto& candidate : group["candidates"]) {
            const std::string id = candidate["candidateId"];
            // Widened below byte by byte into code points, which is right for the plain ASCII
            // names used in scene().
            const std::string label = candidate["labelKey"];
            const std::string key = "c" + std::to_string(n++);
            // The key, c0, c1 and so on, joins the two lists: the disposition says that the
            // candidate becomes a character, and its key says which one.
            characters.push_back({key, std::u32string(label.begin(), label.end()), {}, id});
            dispositions.push_back({id, "character", key});
        }
    // A failing ASSERT returns from this helper and not from the test that called it, which is
    // also why the helper has to return void.
    ASSERT_FALSE(characters.empty()) << prepared.dump();
    (void)session.confirm(context, characters, dispositions);
}

TEST_F(PdfImportReview, RosterReviewRunsThroughTheSessionToTheResult) {
    PdfImportReviewSession session("c", "scene.pdf", load.loader());
    (void)session.configure_language(language("en"), 0);
    (void)session.confirm_profile(inline_profile(), 1);
    const Json prepared = session.prepare();
    EXPECT_EQ(prepared["context"]["importSessionId"], session.session_id());
    // The revision is current and a review is open, but the roster is not confirmed yet, so the
    // step is what fails.
    EXPECT_EQ(code_of([&] { (void)session.build_result(2); }), "INVALID_STEP");

    // A refused confirmation leaves the revision; an accepted one raises it by one.
    EXPECT_EQ(code_of([&] { (void)session.confirm({session.session_id(), 99, 99}, {}, {}); }), "review:STALE_CANDIDATE_SET");
    EXPECT_EQ(session.state()["revision"], 2);
    confirm_everyone(session, prepared);
    const Json state = session.state();
    EXPECT_EQ(state["revision"], 3);
    EXPECT_EQ(state["currentStep"], "roster_confirmed");
    ASSERT_NE(session.confirmed_roster(), nullptr);

    // Confirmed: a stale request is stale, a current one is in the wrong step.
    EXPECT_EQ(code_of([&] { (void)session.configure_language(language("de"), 2); }), "STALE_SESSION");
    EXPECT_EQ(code_of([&] { (void)session.configure_language(language("de"), 3); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { (void)session.confirm_profile(inline_profile("X"), 3); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { (void)session.prepare(); }), "review:REVIEW_ALREADY_CONFIRMED");

    // As in the earlier steps, true, 3.0 and "3" are not accepted in place of the integer 3.
    for (const Json& revision : {Json(true), Json(3.0), Json("3"), Json(2)})
        EXPECT_EQ(code_of([&] { (void)session.build_result(revision); }), "STALE_SESSION") << revision.dump();
    Json built = session.build_result(3);
    std::vector<std::string> keys;
    for (const auto& item : built.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "importSessionId", "revision", "document", "pages",
                                              "recognition"}));
    EXPECT_EQ(built["schemaVersion"], "1");
    EXPECT_EQ(built["revision"], 3);
    EXPECT_EQ(built["recognition"]["version"], "3");
    ASSERT_EQ(built["pages"].size(), 1u);
    EXPECT_EQ(built["pages"][0]["pageIndex"], 0);
    const Json blocks = built["document"]["blocks"];
    ASSERT_FALSE(blocks.empty());
    int dialogue = 0;
    // The comparison adds 1 for a dialogue block and 0 for others. The test asks for at least one,
    // without fixing how the lines are grouped into blocks.
    for (const auto& block : blocks) dialogue += block["type"] == "dialogue";
    EXPECT_GT(dialogue, 0) << blocks.dump();

    // Built once: the same document identifier, and copies that do not share.
    const Json again = session.build_result(3);
    // Equality covers the document identifier as well, so a second build that made a new one would
    // fail here.
    EXPECT_EQ(again, built);
    // Damages the returned copy to show that the stored result is not reached through it.
    built["document"] = nullptr;
    EXPECT_EQ(session.build_result(3), again);
    EXPECT_EQ(session.result_document(), again["document"]);
    EXPECT_EQ(session.state()["revision"], 3) << "building moves no revision";

    const Json locations = session.source_locations();
    // One entry per block of the document, so a block without a location would show up as a
    // missing entry.
    ASSERT_EQ(locations.size(), blocks.size());
    const Json desktop = session.desktop_locations();
    EXPECT_EQ(desktop["blocks"], locations);
    for (const auto& [id, list] : locations.items()) {
        // The desktop form refers to the locations of a block by index. A block with two locations
        // has source [0, 1], and the translation side is empty because the task is monolingual.
        Json indexes = Json::array();
        for (std::size_t i = 0; i < list.size(); ++i) indexes.push_back(i);
        EXPECT_EQ(desktop["sides"][id], (Json{{"source", indexes}, {"translation", Json::array()}}));
        for (const auto& location : list) EXPECT_EQ(location["format"], "pdf");
    }
    // Ties the block facts to the built document, so they cannot be matched with the blocks of
    // another result.
    EXPECT_EQ(desktop["blockFacts"]["documentId"], again["document"]["document_id"]);
}

}  // namespace
