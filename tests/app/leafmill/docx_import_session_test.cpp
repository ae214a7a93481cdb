/*
 * Takes a Word import session through its steps on a real fixture: language configuration, profile
 * confirmation, roster review and application. Because a step opens only after the one before it,
 * the later tests repeat the same chain: the proposal from configure_language goes to
 * confirm_profile, the candidates from prepare go to confirm, and the confirmed context goes to
 * apply. Refusals are compared as error documents through error_of, often followed by a second
 * look at the state to show that the refused call left it alone. The last tests reach sessions
 * through ImportSessionOperations, which looks them up by id in a store shared with the review
 * operations.
 */
#include "app/leafmill/docx_import_session.h"

#include <gtest/gtest.h>

#include "app/leafmill/docx/parser.h"

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "app/leafmill/authoring_validation.h"

namespace {

// Every session applies into an authoring document checked against the
// backend root's schema; the tests use the host's own root.
const bool backend_root_set = [] {
    // The bool exists so that this call runs during static initialisation, before the tests of
    // this file, and no test has to set the root itself.
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    return true;
}();

using leafmill::ImportSession;
using leafmill::ImportSessionError;
using leafmill::Json;

// Begins with the ZIP signature a docx has but is no archive, which is enough while nothing parses
// it. The space after \x04 also ends the hex escape; a hex digit there would be read as part of
// it.
const std::string WORD_BYTES = "PK\x03\x04 not parsed at creation";

TEST(ImportSessionCreation, ANewSessionWaitsForItsLanguage) {
    const ImportSession session(WORD_BYTES, "Play.DOCX", std::string("s-1"));
    const Json state = session.state();
    // The whole document is compared, so an added or missing member fails the test just as a
    // changed value does. Values not yet known are present as null, or as an empty array for
    // styleOptions, rather than left out.
    EXPECT_EQ(state, (Json{{"schemaVersion", "2"},
                           {"importProfileVersion", "11"},
                           {"importSessionId", "s-1"},
                           {"currentStep", "language_configuration"},
                           {"allowedSteps", Json::array({"language_configuration"})},
                           {"source", {{"filename", "Play.DOCX"}}},
                           {"languageConfiguration", nullptr},
                           {"detection", nullptr},
                           {"confirmedProfile", nullptr},
                           {"styleOptions", Json::array()},
                           {"acceptedContext", nullptr},
                           {"stageSuggestion", nullptr}}));
    EXPECT_EQ(session.confirmed_roster(), nullptr);
    EXPECT_EQ(session.roster_transport_version(), "3");
}

TEST(ImportSessionCreation, IdentifiersAreGivenOrFresh) {
    // The 4 opening the third group is the UUID version and the [89ab] opening the fourth is the
    // variant, so random hex in the right shape would not be enough. Upper-case digits are refused
    // too.
    const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const ImportSession without(WORD_BYTES, "a.docx");
    // An empty id counts as no id: it is replaced by a fresh one, and the comparison below shows
    // that the two generated ids differ. A non-empty id is kept as it is, with its spaces and
    // capitals.
    const ImportSession empty(WORD_BYTES, "a.docx", std::string());
    EXPECT_TRUE(std::regex_match(without.session_id(), uuid4)) << without.session_id();
    EXPECT_TRUE(std::regex_match(empty.session_id(), uuid4)) << empty.session_id();
    EXPECT_NE(without.session_id(), empty.session_id());
    EXPECT_EQ(ImportSession(WORD_BYTES, "a.docx", std::string("Mixed Case id")).session_id(), "Mixed Case id");
}

TEST(ImportSessionCreation, RefusedUploadsCreateNoSession) {
    struct Case {
        std::string source;
        std::string filename;
        Json error;
    };
    // Each row breaks one thing. The path tells whether the bytes or the name were refused, and a
    // .doc name has its own code while .txt falls under the general one. An upper-case extension
    // is no fault, as Play.DOCX in the first test shows.
    const std::vector<Case> cases = {
        {"", "a.docx", Json{{"code", "INVALID_SOURCE"}, {"path", "/source"}}},
        {WORD_BYTES, "a/b.docx", Json{{"code", "INVALID_SOURCE"}, {"path", "/filename"}}},
        {WORD_BYTES, "a.doc", Json{{"code", "UNSUPPORTED_LEGACY_DOC"}, {"path", "/filename"}}},
        {WORD_BYTES, "a.txt", Json{{"code", "INVALID_SOURCE"}, {"path", "/filename"}}},
    };
    for (const auto& c : cases) {
        try {
            ImportSession session(c.source, c.filename);
            // Reached only when the constructor returns. Without it a missing exception would let
            // the case pass unnoticed.
            ADD_FAILURE() << c.filename << " created a session";
        } catch (const ImportSessionError& e) {
            EXPECT_EQ(e.to_dict()["error"], c.error) << c.filename;
            EXPECT_FALSE(e.reason().has_value());
        }
    }
}

}  // namespace

namespace {

// Binary mode keeps the archive's bytes from being translated on platforms that convert line ends.
// A file that cannot be opened gives an empty string, which the session constructor refuses with
// INVALID_SOURCE.
std::string word_fixture() {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/fixtures/two_voices.docx", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The task is fixed and the tag goes in unchecked, so tests can also pass malformed tags through
// it.
Json language(const std::string& tag) { return Json{{"sourceLanguage", tag}, {"task", "monolingual"}}; }

// Turns both outcomes into one comparable value: the string "ok" can never equal an error object,
// so a single EXPECT_EQ covers a missing refusal as well as a wrong one. Exceptions of other types
// pass through and fail the test.
Json error_of(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const ImportSessionError& e) {
        return e.to_dict()["error"];
    }
}

// Made by: libreoffice -env:UserInstallation=file:///<tmp> --headless --convert-to docx two_voices.txt
TEST(ImportSessionLanguageStep, FirstConfigurationParsesAndDetects) {
    // Creation accepts bytes without parsing them, so this is the first test in which the document
    // itself has to be readable.
    ImportSession session(word_fixture(), "two_voices.docx");
    const Json state = session.configure_language(language("en"));
    EXPECT_EQ(state["currentStep"], "format_confirmation");
    // The finished step stays allowed beside the new one, which is what permits the further
    // configure_language calls below.
    EXPECT_EQ(state["allowedSteps"], Json::array({"language_configuration", "format_confirmation"}));
    EXPECT_EQ(state["languageConfiguration"], (Json{{"task", "monolingual"}, {"sourceLanguage", "en"}}));
    ASSERT_TRUE(state["detection"].is_object());
    EXPECT_TRUE(state["detection"].contains("status"));
    EXPECT_FALSE(state["styleOptions"].empty()) << "LibreOffice writes its paragraphs with a style";

    EXPECT_EQ(session.configure_language(language("en")), state) << "the same configuration changes nothing";
    const Json upper = session.configure_language(language("EN"));
    EXPECT_EQ(upper["languageConfiguration"]["sourceLanguage"], "EN") << "tags compare as text";
    EXPECT_EQ(upper["currentStep"], "format_confirmation");
    EXPECT_EQ(upper["detection"], state["detection"]) << "the detection is not redone";
    // The underscore makes this tag malformed. The check after it expects "EN", the last accepted
    // tag, and not the "en" the test began with.
    EXPECT_EQ(error_of([&] { (void)session.configure_language(language("en_US")); }),
              (Json{{"code", "MALFORMED_REQUEST"}, {"path", "/languageConfiguration/sourceLanguage"}}));
    EXPECT_EQ(session.state()["languageConfiguration"]["sourceLanguage"], "EN") << "a malformed value changes nothing";
}

TEST(ImportSessionLanguageStep, UnreadableSourcesAreRefusedAtConfiguration) {
    // The first 1000 bytes still begin like a ZIP archive, but the central directory at its end is
    // gone. The constructor therefore accepts them and the failure appears only when the document
    // is parsed.
    const std::string truncated = word_fixture().substr(0, 1000);
    ImportSession session(truncated, "cut.docx");
    // The second round is the real check. Had the failed attempt stored "de", the repeated call
    // would count as an unchanged configuration and answer without an error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(error_of([&] { (void)session.configure_language(language("de")); }),
                  (Json{{"code", "INVALID_DOCX"}, {"path", "/source"}}))
            << "and the same configuration parses again";
        const Json state = session.state();
        EXPECT_EQ(state["currentStep"], "language_configuration");
        EXPECT_TRUE(state["languageConfiguration"].is_null());
    }
}

TEST(ImportSessionLanguageStep, FacetsOfADetectedProfile) {
    ImportSession session(word_fixture(), "two_voices.docx");
    const Json state = session.configure_language(language("en"));
    ASSERT_TRUE(state["detection"].contains("proposal")) << state["detection"].dump();
    // The test parses its own copy because facets takes the document as an argument, shared and
    // read-only.
    const auto document = std::make_shared<const leafmill::docx::DocumentIR>(
        leafmill::docx::parse_docx(word_fixture(), "two_voices.docx"));
    const auto first = session.facets(document, "LATIN", state["detection"]["proposal"]);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->contains("dialogue"));
    EXPECT_EQ(session.facets(document, "LATIN", state["detection"]["proposal"]), first);
    // A value that is no profile gives an empty optional here, not an exception, unlike
    // confirm_profile, which throws for an invalid one.
    EXPECT_EQ(session.facets(document, "LATIN", Json{{"not", "a profile"}}), std::nullopt);
}

TEST(ImportSessionLanguageStep, ALanguageChangeDropsTheCachedFacets) {
    ImportSession session(word_fixture(), "two_voices.docx");
    const Json proposal = session.configure_language(language("en"))["detection"]["proposal"];
    ASSERT_TRUE(proposal.is_object());
    const auto whole = std::make_shared<const leafmill::docx::DocumentIR>(
        leafmill::docx::parse_docx(word_fixture(), "two_voices.docx"));
    // A full copy is cut, so the whole document stays intact for comparison. Halving rounds down:
    // 7 blocks would leave 3.
    auto cut = std::make_shared<leafmill::docx::DocumentIR>(*whole);
    cut->blocks.resize(cut->blocks.size() / 2);
    const std::shared_ptr<const leafmill::docx::DocumentIR> half = cut;
    // This call fills the cache from the whole document. The half document passed next under the
    // same profile then makes a cached answer visible, since rendering it would give other facets.
    const auto full = session.facets(whole, "LATIN", proposal);
    ASSERT_TRUE(full.has_value());
    // The cache answers by profile, so the same language serves the stored facets.
    EXPECT_EQ(session.facets(half, "LATIN", proposal), full);
    (void)session.configure_language(language("fr"));
    // After the change to "fr" the same arguments must lead to a new rendering. A cache that
    // outlived the language change would return the facets of the whole document again.
    const auto fresh = session.facets(half, "LATIN", proposal);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(fresh->at("dialogue"), full->at("dialogue")) << "rendered again, from the shorter document";
}

}  // namespace

namespace {

TEST(ImportSessionPreviews, RequestChecksStepsAndEntries) {
    ImportSession session(word_fixture(), "two_voices.docx");
    // An empty list is a valid request, as the call further down shows, so this refusal can come
    // only from the step. Errors about the step carry a null path because no member of the request
    // is to blame.
    EXPECT_EQ(error_of([&] { (void)session.format_preview(Json::array()); }), (Json{{"code", "INVALID_STEP"}, {"path", nullptr}}))
        << "no document yet";
    const Json state = session.configure_language(language("en"));
    const Json proposal = state["detection"]["proposal"];
    EXPECT_EQ(error_of([&] { (void)session.format_preview(Json::object()); }),
              (Json{{"code", "MALFORMED_REQUEST"}, {"path", "/profiles"}}));
    // Nine good proposals are refused for their number alone, and the request fails as a whole
    // instead of being cut short. The parentheses matter: braces would build a list of two
    // elements, 9 and the proposal.
    EXPECT_EQ(error_of([&] { (void)session.format_preview(Json(std::vector<Json>(9, proposal))); }),
              (Json{{"code", "MALFORMED_REQUEST"}, {"path", "/profiles"}}));
    EXPECT_EQ(session.format_preview(Json::array())["previews"], Json::array());

    // The invalid profile sits between two good ones to show that a bad entry spoils only its own
    // answer and that the answers keep the order of the request.
    const Json answer = session.format_preview(Json::array({proposal, Json{{"version", "11"}}, proposal}));
    EXPECT_EQ(answer["schemaVersion"], "2");
    EXPECT_EQ(answer["importSessionId"], session.session_id());
    ASSERT_EQ(answer["previews"].size(), 3u);
    EXPECT_EQ(answer["previews"][0]["ok"], true);
    EXPECT_TRUE(answer["previews"][0]["facets"].contains("dialogue"));
    EXPECT_EQ(answer["previews"][2], answer["previews"][0]) << "the second occurrence comes from the cache";
    const Json& invalid = answer["previews"][1];
    EXPECT_EQ(invalid["ok"], false);
    EXPECT_EQ(invalid["error"]["code"], "INVALID_PROFILE");
    ASSERT_FALSE(invalid["error"]["issues"].empty());
    // Calling rfind with position 0 tests for a prefix. The path begins with the entry's index in
    // the request, 1 for the second profile, and may go on to the faulty member.
    EXPECT_EQ(invalid["error"]["issues"][0]["path"].get<std::string>().rfind("/profiles/1", 0), 0u);
    EXPECT_EQ(session.state(), state) << "previews change nothing but the cache";
}

}  // namespace

namespace {

TEST(ImportSessionProfile, ConfirmationOpensTheRosterReview) {
    ImportSession session(word_fixture(), "two_voices.docx");
    // The empty object is no valid profile either, so INVALID_STEP shows that the step is checked
    // before the profile.
    EXPECT_EQ(error_of([&] { (void)session.confirm_profile(Json::object()); }),
              (Json{{"code", "INVALID_STEP"}, {"path", nullptr}}))
        << "no language yet";
    const Json configured = session.configure_language(language("en"));
    const Json proposal = configured["detection"]["proposal"];

    // Written out instead of using error_of because the issues are not compared word for word. The
    // test asks only that there are some, and that they stand in place of a path.
    try {
        (void)session.confirm_profile(Json{{"version", "11"}});
        ADD_FAILURE() << "an invalid profile was confirmed";
    } catch (const ImportSessionError& e) {
        const Json doc = e.to_dict()["error"];
        EXPECT_EQ(doc["code"], "INVALID_PROFILE");
        EXPECT_FALSE(doc["issues"].empty());
        EXPECT_FALSE(doc.contains("path"));
    }

    const Json state = session.confirm_profile(proposal);
    EXPECT_EQ(state["currentStep"], "roster_review");
    EXPECT_EQ(state["allowedSteps"], Json::array({"language_configuration", "format_confirmation", "roster_review"}));
    EXPECT_EQ(state["confirmedProfile"], proposal) << "the detected proposal is already canonical";
    EXPECT_EQ(session.confirm_profile(proposal), state) << "confirming it again changes nothing";

    // The language can still change while the roster is under review. The confirmed profile
    // survives, but the candidates are built again for the new language.
    const Json relabelled = session.configure_language(language("fr"));
    EXPECT_EQ(relabelled["currentStep"], "roster_review") << "a new language keeps the review open";
    EXPECT_EQ(relabelled["confirmedProfile"], proposal);
    // The confirmation and the language change lead to revision 2. Confirming the same profile a
    // second time must not have raised it, or the number would be higher.
    EXPECT_EQ(session.prepare()["context"]["candidateRevision"], 2) << "the review got fresh candidates";
}

}  // namespace

namespace {

TEST(ImportSessionReview, StepsAnswerInTheRosterTransport) {
    ImportSession session(word_fixture(), "two_voices.docx");
    // The review steps refuse with ReviewError, whose code and path are read directly here, so
    // error_of does not serve for them.
    try {
        (void)session.prepare();
        ADD_FAILURE() << "a review without a profile";
    } catch (const leafmill::v11::ReviewError& e) {
        EXPECT_EQ(e.code(), "REVIEW_NOT_READY");
        EXPECT_FALSE(e.path().has_value());
    }
    const Json configured = session.configure_language(language("en"));
    (void)session.confirm_profile(configured["detection"]["proposal"]);
    const Json prepared = session.prepare();
    EXPECT_EQ(prepared["schemaVersion"], "3");
    EXPECT_EQ(prepared["context"]["importSessionId"], session.session_id()) << "the review takes the session's id";
    // The context names the session and the two revisions the client has seen. Both confirm and
    // apply compare it with their own, so it is taken from the prepared answer and not made up.
    const leafmill::ReviewContext context{session.session_id(), prepared["context"]["candidateRevision"].get<std::int64_t>(),
                                          prepared["context"]["reviewRevision"].get<std::int64_t>()};
    std::vector<leafmill::v11::DraftCharacter> characters;
    std::vector<leafmill::v11::DraftDisposition> dispositions;
    // Every candidate becomes a character of its own. The two lists must agree: a disposition
    // names its candidate by id and its character by the key given in the first field of
    // DraftCharacter.
    for (const auto& candidate : prepared["groups"][0]["candidates"]) {
        const std::string id = candidate["candidateId"];
        const std::string label = candidate["labelKey"];
        // Building the u32string from the bytes turns each one into a code point, which holds
        // because the labels MARIA and JOHN are plain ASCII.
        characters.push_back({label, std::u32string(label.begin(), label.end()), {}, id});
        dispositions.push_back({id, "character", label});
    }
    ASSERT_EQ(characters.size(), 2u) << "MARIA and JOHN";
    // A revision one ahead of the current one is refused as well, so the context has to match
    // exactly and not merely be recent enough.
    const leafmill::ReviewContext stale{context.import_session_id, context.candidate_revision,
                                        context.review_revision + 1};
    EXPECT_THROW((void)session.confirm(stale, characters, dispositions), leafmill::v11::ReviewError);
    EXPECT_EQ(session.state()["currentStep"], "roster_review") << "a refused confirmation changes nothing";

    // The same context is accepted after the refusal above, so a failed confirmation does not use
    // up the review revision.
    const Json confirmed = session.confirm(context, characters, dispositions);
    EXPECT_EQ(confirmed["status"], "confirmed");
    const Json state = session.state();
    EXPECT_EQ(state["currentStep"], "roster_confirmed");
    // Confirmation closes all earlier steps. The calls below show what that means: another
    // language and even an empty preview request are refused, while repeating the stored language
    // changes nothing and passes.
    EXPECT_EQ(state["allowedSteps"], Json::array({"roster_confirmed"}));
    EXPECT_EQ(state["acceptedContext"], context.to_dict());
    ASSERT_NE(session.confirmed_roster(), nullptr);

    EXPECT_EQ(error_of([&] { (void)session.configure_language(language("de")); }),
              (Json{{"code", "INVALID_STEP"}, {"path", nullptr}}));
    EXPECT_EQ(session.configure_language(language("en")), state) << "the stored language is still accepted";
    EXPECT_EQ(error_of([&] { (void)session.format_preview(Json::array()); }),
              (Json{{"code", "INVALID_STEP"}, {"path", nullptr}}));
    EXPECT_EQ(session.state(), state);

    // Application: only under the accepted context, once.
    EXPECT_EQ(error_of([&] { (void)session.apply(stale); }),
              (Json{{"code", "STALE_ROSTER_CONTEXT"}, {"path", nullptr}}));
    // The stale attempt before this one left the session as it was, so the accepted context still
    // applies.
    const Json applied = session.apply(context);
    EXPECT_EQ(applied["status"], "complete");
    EXPECT_EQ(applied["acceptedContext"], context.to_dict());
    const Json& blocks = applied["document"]["blocks"];
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0]["type"], "dialogue");
    EXPECT_EQ(blocks[0]["source_text"], "Good evening, John.");
    EXPECT_EQ(applied["recognition"]["version"], "3");
    EXPECT_EQ(session.apply(context), applied) << "the stored result, not a second recognition";
    EXPECT_EQ(session.state()["currentStep"], "complete");
    EXPECT_EQ(session.state()["allowedSteps"], Json::array({"complete"}));

    const Json locations = session.source_locations();
    // Asserted, not expected, because reading a missing key from a constant Json is undefined. The
    // locations are keyed by block id, and each id holds a list.
    ASSERT_TRUE(locations.contains(blocks[0]["id"].get<std::string>()));
    const Json& first = locations[blocks[0]["id"].get<std::string>()][0];
    EXPECT_EQ(first["format"], "docx");
    EXPECT_EQ(first["part"], "word/document.xml");
    const Json desktop = session.desktop_locations();
    EXPECT_EQ(desktop["blocks"], locations);
    // A monolingual import fills only the source side. The translation side is an empty array, not
    // a missing member.
    EXPECT_EQ(desktop["sides"][blocks[0]["id"].get<std::string>()], (Json{{"source", {0}}, {"translation", Json::array()}}));
    // This version is a number, whereas the session and roster documents carry theirs as strings.
    EXPECT_EQ(desktop["blockFacts"]["schemaVersion"], 1);
    EXPECT_EQ(desktop["blockFacts"]["documentId"], applied["document"]["document_id"]);
    const std::string view = session.source_view();
    // The source view is again a ZIP archive, recognised by its first two bytes.
    EXPECT_EQ(view.substr(0, 2), "PK");
    EXPECT_EQ(session.source_view(), view) << "built once, then kept";
}

TEST(ImportSessionReview, ApplicationBeforeConfirmationIsRefused) {
    ImportSession session(word_fixture(), "two_voices.docx");
    // The three read calls depend on an applied import and share this refusal.
    const Json invalid_step{{"code", "INVALID_STEP"}, {"path", nullptr}};
    EXPECT_EQ(error_of([&] { (void)session.source_view(); }), invalid_step);
    EXPECT_EQ(error_of([&] { (void)session.source_locations(); }), invalid_step);
    EXPECT_EQ(error_of([&] { (void)session.desktop_locations(); }), invalid_step);
    // sha256sum of the fixture file
    EXPECT_EQ(session.source_hash(), "ad27d0b7dc6b890c4e94f88d4500a4e9c8313c3cd0404c4795dcb830189c00f3");
    // The context names this very session, so the refusal comes from the missing confirmation,
    // which has its own code instead of INVALID_STEP.
    EXPECT_EQ(error_of([&] { (void)session.apply(leafmill::ReviewContext{session.session_id(), 1, 1}); }),
              (Json{{"code", "ROSTER_NOT_CONFIRMED"}, {"path", nullptr}}));
}

}  // namespace

namespace {

// Wraps a payload under the member name its operation expects. The version is always "2", so
// requests with another version are written out by hand.
Json request(const std::string& id, const std::string& member, const Json& payload) {
    return Json{{"schemaVersion", "2"}, {"importSessionId", id}, {member, payload}};
}

TEST(ImportSessionOperationsFacade, RequestsReachTheirSessions) {
    // Declared before ops so that it is destroyed after it. Sessions created through ops are found
    // again in this same store at the end of the test.
    leafmill::v11::RosterReviewSessionStoreV3 store;
    leafmill::ImportSessionOperations ops(store);
    // A version left out and a wrong one are refused alike here.
    EXPECT_EQ(error_of([&] { (void)ops.create(word_fixture(), "a.docx"); }),
              (Json{{"code", "UNSUPPORTED_TRANSPORT_VERSION"}, {"path", "/schemaVersion"}}));
    EXPECT_EQ(error_of([&] { (void)ops.create(word_fixture(), "a.docx", "3"); }),
              (Json{{"code", "UNSUPPORTED_TRANSPORT_VERSION"}, {"path", "/schemaVersion"}}));
    const Json created = ops.create(word_fixture(), "two_voices.docx", "2");
    const std::string id = created["importSessionId"];
    EXPECT_EQ(ops.get_state(id), created);

    const Json unavailable{{"code", "SESSION_UNAVAILABLE"}, {"path", nullptr}};
    EXPECT_EQ(error_of([&] { (void)ops.get_state("nobody"); }), unavailable);
    // The value 5 is no configuration, yet the unknown session is what gets reported, so the
    // lookup comes before the payload check.
    EXPECT_EQ(error_of([&] { (void)ops.configure_language(request("nobody", "languageConfiguration", 5)); }), unavailable)
        << "the payload is checked only by the step";
    // This request also lacks its payload and names an unknown session, but the version is checked
    // before both.
    EXPECT_EQ(error_of([&] {
                  (void)ops.configure_language(Json{{"schemaVersion", "1"}, {"importSessionId", "nobody"}});
              }),
              (Json{{"code", "UNSUPPORTED_TRANSPORT_VERSION"}, {"path", "/schemaVersion"}}));
    // The context names another session than the request does. That is reported although "nobody"
    // does not exist, so the two ids are compared before the lookup.
    EXPECT_EQ(error_of([&] {
                  (void)ops.apply_recognized_import(request(
                      "nobody", "acceptedContext",
                      Json{{"importSessionId", "other"}, {"candidateRevision", 1}, {"reviewRevision", 1}}));
              }),
              (Json{{"code", "STALE_ROSTER_CONTEXT"}, {"path", "/acceptedContext"}}));

    const Json configured = ops.configure_language(request(id, "languageConfiguration", language("en")));
    EXPECT_EQ(configured["currentStep"], "format_confirmation");
    const Json previews = ops.format_preview(request(id, "profiles", Json::array({configured["detection"]["proposal"]})));
    EXPECT_EQ(previews["previews"][0]["ok"], true);
    const Json confirmed = ops.confirm_profile(request(id, "profile", configured["detection"]["proposal"]));
    EXPECT_EQ(confirmed["currentStep"], "roster_review");
    EXPECT_EQ(store.get(id)->roster_transport_version(), "3") << "the review operations find the session in the store";
}

}  // namespace

namespace {

// A review owner that is not a Word import session.
struct OtherOwner : leafmill::v11::ReviewOwner {
    // The fixed id is the one the test below asks for. The steps can return empty objects because
    // the lookup refuses this owner before it reaches any of them.
    std::string session_id() const override { return "other"; }
    std::string roster_transport_version() const override { return "3"; }
    Json prepare() override { return Json::object(); }
    Json detail(const leafmill::ReviewContext&, const std::string&, std::int64_t) override { return Json::object(); }
    Json preview(const leafmill::ReviewContext&, const std::string&, std::int64_t) override { return Json::object(); }
    Json confirm(const leafmill::ReviewContext&, const std::vector<leafmill::v11::DraftCharacter>&,
                 const std::vector<leafmill::v11::DraftDisposition>&) override {
        return Json::object();
    }
};

TEST(ImportSessionOperationsFacade, OnlyLiveWordSessionsAreFound) {
    leafmill::v11::RosterReviewSessionStoreV3::Options options;
    // With room for one session, creating the second pushes out the first, which then answers just
    // like an id that never existed.
    options.max_sessions = 1;
    leafmill::v11::RosterReviewSessionStoreV3 store(options);
    leafmill::ImportSessionOperations ops(store);
    const Json unavailable{{"code", "SESSION_UNAVAILABLE"}, {"path", nullptr}};
    const std::string first = ops.create(word_fixture(), "a.docx", "2")["importSessionId"];
    const std::string second = ops.create(word_fixture(), "b.docx", "2")["importSessionId"];
    EXPECT_EQ(error_of([&] { (void)ops.get_state(first); }), unavailable) << "forgotten beyond the capacity";
    EXPECT_EQ(ops.get_state(second)["source"]["filename"], "b.docx");
    // This owner really is in the store, so the refusals that follow depend on its type and not on
    // a missing id.
    store.add(std::make_shared<OtherOwner>());
    EXPECT_EQ(error_of([&] { (void)ops.get_state("other"); }), unavailable) << "another kind of session";
    EXPECT_EQ(error_of([&] { (void)ops.source_hash("other"); }), unavailable);
}

}  // namespace
