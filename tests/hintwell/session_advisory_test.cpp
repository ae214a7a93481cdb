// The style-advisory step of the PDF import review session, with the advisory
// bound as the host binds it.
#include "app/leafmill/pdf/import_review_session.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/pdf/style_advisory.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/validation.h"
#include "hintwell/advisory.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

namespace {

using namespace leafmill::pdf;
using Json = nlohmann::ordered_json;

// The label "JOHN: " takes six characters and 90 letters follow, so an excerpt of 80 ends inside
// the run of letters and never reaches the closing words.
const std::string LONG_LINE = "JOHN: " + std::string(90, 'a') + " and the rest";

// Four speeches (one longer than an excerpt), two whole quotations and a
// narration whose colon no quotation explains.
std::shared_ptr<const PdfDocumentIRV4> scene() {
    const std::vector<std::string> lines{
        "MARIA: The garden is quiet tonight",
        "\u201cAll the world is a stage.\u201d",
        "JOHN: So be it, my lady",
        "NARR: He leaves: now",
        "MARIA: Then we wait for the morning",
        "\u201cAnd all the men merely players.\u201d",
        LONG_LINE,
    };
    // All seven lines go on a single page, which is why the quotation group later reports two
    // items but one page.
    return leafmill::testing::lines_page(lines);
}

// A profile in the shape a client sends it. Tests change a copy to make it invalid, and the
// confirmation test compares the session's stored form with the validated form of this one.
Json profile() {
    Json p = Json::object();
    p["version"] = "11";
    p["sourceFormat"] = "pdf";
    p["speaker"] = Json{{"kind", "inline"}, {"continuation", "none"}};
    // The NARR prefix turns the fourth line into a stage direction, so it is not counted among the
    // speeches in the preview.
    p["stageDirection"] = Json::array({Json{{"kind", "prefix"}, {"values", Json::array({"NARR"})}, {"separator", "COLON"}}});
    p["sceneHeading"] = Json::array();
    p["cue"] = Json::array();
    return p;
}

// Returns the session's error code, or "ok" if the call succeeds. Only PdfImportReviewError is
// caught; another exception escapes, so tests that expect one use EXPECT_THROW instead.
std::string code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const PdfImportReviewError& error) {
        return error.code();
    }
    return "ok";
}

// Drives one session through its public calls. The helpers below read the current revision for
// each request, so a STALE_SESSION answer from them points to the review and not to an outdated
// number.
class SessionAdvisory : public ::testing::Test {
protected:
    // Members are built before this body runs, so the session exists before the advisory is
    // registered. That works because the module is looked up at each advisory call. Registering
    // again for each test also undoes whatever an earlier test did to the registration.
    SessionAdvisory() {
        leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
        hintwell::register_style_advisory();
    }

    leafmill::testing::HandOver hand_over;
    // Declared before session, whose callback returns it, so it is destroyed only after the
    // session is gone.
    std::shared_ptr<const PdfDocumentIRV4> document = scene();
    PdfImportReviewSession session{"case", "scene.pdf", [this] { return document; }};

    std::int64_t revision() const { return session.state()["revision"].get<std::int64_t>(); }
    // Takes a new session from revision 0 to 1 and opens the way to the advisory step, which is
    // refused before a language is set.
    void configure() {
        session.configure_language(Json{{"task", "monolingual"}, {"sourceLanguage", "en"}}, revision());
    }
    // The optional check is the probe that the session and the advisory call while they work.
    // Tests use it to count calls or to stop the work at a chosen point.
    Json open(const std::function<void()>& check = nullptr) {
        return session.advisory("advisory-open",
                                Json{{"importSessionId", "s"}, {"revision", revision()}, {"profile", profile()}},
                                check);
    }
    // Group and offset are Json, not string and integer, so that tests can send values of the
    // wrong type.
    Json detail(const std::string& review, const Json& group, const Json& offset) {
        return session.advisory("advisory-detail", Json{{"importSessionId", "s"},
                                                        {"revision", revision()},
                                                        {"reviewId", review},
                                                        {"groupId", group},
                                                        {"offset", offset}});
    }
    // Serves preview, confirm and made-up operations alike, since they all share one request body.
    // Choices and overrides are raw Json so that malformed rows can be sent too.
    Json select(const std::string& operation, const std::string& review, const Json& choices,
                const Json& overrides = Json::array(), const std::function<void()>& check = nullptr) {
        return session.advisory(operation, Json{{"importSessionId", "s"},
                                                {"revision", revision()},
                                                {"reviewId", review},
                                                {"choices", choices},
                                                {"overrides", overrides}},
                                check);
    }
};

// The scene has a single group, so this one row is a complete selection and chooses both
// quotations.
const Json QUOTED = Json::array({Json::array({"whole_quotation", "quoted_text"})});

TEST_F(SessionAdvisory, PrologueChecksRevisionThenStepAndNeedsTheModule) {
    // The revision is checked before anything in the body.
    for (const Json& body : {Json::object(), Json{{"revision", true}}, Json{{"revision", 1.0}}, Json{{"revision", 1}}})
        EXPECT_EQ(code_of([&] { session.advisory("advisory-open", body); }), "STALE_SESSION") << body.dump();
    // Revision 0 is right for a new session, so this request gets past the revision check and
    // fails on the step instead, because no language is configured yet.
    EXPECT_EQ(code_of([&] { session.advisory("advisory-open", Json{{"revision", 0}}); }), "INVALID_STEP");

    // Without the module nothing is looked at, not even the revision.
    register_style_advisory(STYLE_ADVISORY_MODULE, nullptr);
    // Revision 5 would be stale, so the exception type proves that the missing module is noticed
    // first.
    EXPECT_THROW(session.advisory("advisory-open", Json{{"revision", 5}}), StyleAdvisoryUnavailable);
    // The registration is shared, not held by the session, and the rest of this test needs the
    // module back.
    hintwell::register_style_advisory();

    configure();
    // Revision and step are now right, so the missing importSessionId is what gets refused.
    EXPECT_EQ(code_of([&] { session.advisory("advisory-open", Json{{"revision", 1}, {"profile", profile()}}); }),
              "MALFORMED_REQUEST");
    Json bad = profile();
    // A speaker has to be an object, so a bare string makes the profile invalid while the request
    // around it stays well formed.
    bad["speaker"] = "nobody";
    try {
        session.advisory("advisory-open", Json{{"importSessionId", "s"}, {"revision", 1}, {"profile", bad}});
        // Without this, a call that wrongly succeeds would skip the catch block and the test would
        // pass.
        ADD_FAILURE() << "an invalid profile was opened";
    } catch (const PdfImportReviewError& error) {
        EXPECT_EQ(error.code(), "INVALID_PROFILE");
        // The error has to carry the validation issues as well as the code, so the caller can tell
        // what is wrong with the profile.
        EXPECT_FALSE(error.issues().empty());
    }
    // Without an open review every later operation is stale, a made-up one too.
    EXPECT_EQ(code_of([&] { detail("review:0", "blocked", 0); }), "STALE_SESSION");
    // The operation name is not looked at yet. With an open review the same name gives
    // MALFORMED_REQUEST, as the next test shows.
    EXPECT_EQ(code_of([&] { select("advisory-remix", "review:0", QUOTED); }), "STALE_SESSION");
    // Only the language step moved the revision; none of the refused calls did.
    EXPECT_EQ(revision(), 1);
}

TEST_F(SessionAdvisory, OpenAnswersTheGroupsAndReplacesTheEarlierReview) {
    configure();
    const Json opened = open();
    std::vector<std::string> keys;
    for (const auto& item : opened.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"reviewId", "revision", "groups", "blockedInstances"}));
    // The id is "review:" followed by 32 lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(opened["reviewId"].get<std::string>(), std::regex("review:[0-9a-f]{32}")));
    EXPECT_EQ(opened["revision"], 1);
    // The two quotations fall into one group. Options start with "keep", and support counts the
    // items while pages counts the pages they lie on.
    EXPECT_EQ(opened["groups"], Json::array({Json{{"id", "whole_quotation"},
                                                  {"options", Json::array({"keep", "quoted_text"})},
                                                  {"support", 2},
                                                  {"pages", 1}}}));
    // The one blocked instance is the NARR line, whose second colon follows "He leaves" with no
    // quotation to explain it.
    EXPECT_EQ(opened["blockedInstances"], 1);
    // Opening a review is no change to the session, so the revision stays where the language step
    // left it.
    EXPECT_EQ(revision(), 1);

    const Json page = detail(opened["reviewId"], "whole_quotation", 0);
    EXPECT_EQ(page["total"], 2);
    EXPECT_EQ(page["items"].size(), 2u);
    // "blocked" is accepted as a group id although the opened review does not list it among its
    // groups.
    const Json blocked = detail(opened["reviewId"], "blocked", 0);
    EXPECT_EQ(blocked["total"], 1);
    EXPECT_EQ(blocked["items"][0]["reason"], "no_closed_quote_boundary");
    // The blocked list has one entry, so offset 1 is already past its end. The boolean and the
    // floating zero are refused for their type, even though 0.0 equals a valid offset.
    for (const Json& offset : {Json(true), Json(1), Json(-1), Json(0.0)})
        EXPECT_EQ(code_of([&] { detail(opened["reviewId"], "blocked", offset); }), "MALFORMED_REQUEST")
            << offset.dump();
    // The id names a group that this review does not contain, so it is refused rather than
    // answered with an empty page.
    EXPECT_EQ(code_of([&] { detail(opened["reviewId"], "styled_stage_segments", 0); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] {
                  // Built by hand because the detail helper always sends an offset, and here it
                  // has to be absent.
                  session.advisory("advisory-detail", Json{{"importSessionId", "s"},
                                                           {"revision", 1},
                                                           {"reviewId", opened["reviewId"]},
                                                           {"groupId", "blocked"}});
              }),
              "MALFORMED_REQUEST");
    // An unknown operation is refused once the review matches.
    EXPECT_EQ(code_of([&] { select("advisory-remix", opened["reviewId"], QUOTED); }), "MALFORMED_REQUEST");

    const Json again = open();
    // Same document, profile and revision, yet a new id: each opening makes a review of its own,
    // and only the latest one is kept.
    EXPECT_NE(again["reviewId"], opened["reviewId"]);
    EXPECT_EQ(code_of([&] { detail(opened["reviewId"], "blocked", 0); }), "STALE_SESSION");
    EXPECT_EQ(detail(again["reviewId"], "blocked", 0)["total"], 1);

    // A new language drops the review.
    session.configure_language(Json{{"task", "monolingual"}, {"sourceLanguage", "fr"}}, revision());
    // The helper sends the new revision, so the refusal comes from the dropped review and not from
    // the number.
    EXPECT_EQ(code_of([&] { detail(again["reviewId"], "blocked", 0); }), "STALE_SESSION");
}

TEST_F(SessionAdvisory, DiscoveryRefusalsAndStopsBecomeResourceLimit) {
    configure();
    // The probe's first call is the session's own; the next ones are the advisory's.
    int calls = 0;
    // Throws on the third call, which is the advisory's second, so discovery is already under way
    // when it is stopped.
    const auto stop_in_discovery = [&] {
        if (++calls == 3) throw PdfImportReviewError("SESSION_UNAVAILABLE");
    };
    // The code raised inside discovery is replaced: SESSION_UNAVAILABLE goes in and RESOURCE_LIMIT
    // comes out.
    EXPECT_EQ(code_of([&] { open(stop_in_discovery); }), "RESOURCE_LIMIT");
    // The counter is shared with the next probe, which would never reach exactly 3 if it went on
    // from here.
    calls = 0;
    const auto other_stop = [&] {
        if (++calls == 3) throw std::runtime_error("deadline");
    };
    // Only the session's own error type is translated. Another exception thrown at the same point
    // reaches the caller as it is.
    EXPECT_THROW(open(other_stop), std::runtime_error);
    // The session's own first call passes what it raises unchanged.
    EXPECT_EQ(code_of([&] { open([] { throw PdfImportReviewError("SESSION_UNAVAILABLE"); }); }),
              "SESSION_UNAVAILABLE");
    // None of the stopped openings moved the revision.
    EXPECT_EQ(revision(), 1);
}

TEST_F(SessionAdvisory, SelectionRowsAreBoundedAndTyped) {
    configure();
    const std::string id = open()["reviewId"];
    // Returns the error code with the number of probe calls. Both layers refuse with
    // MALFORMED_REQUEST, so the count tells them apart: exactly one call means the session refused
    // the rows itself, more than one means the advisory was reached.
    const auto refused_before_the_advisory = [&](const Json& choices) {
        int calls = 0;
        const std::string code = code_of([&] { select("advisory-preview", id, choices, Json::array(), [&] { ++calls; }); });
        return std::make_pair(code, calls);
    };
    Json many = Json::array();
    // The rows are all alike, which keeps them valid for the session's checks on size and type and
    // leaves the duplicates for the advisory to refuse.
    for (int i = 0; i < 100000; ++i) many.push_back(Json::array({"whole_quotation", "keep"}));
    // 100000 rows reach the advisory (which calls the probe, then refuses the repeats).
    const auto at_limit = refused_before_the_advisory(many);
    EXPECT_EQ(at_limit.first, "MALFORMED_REQUEST");
    EXPECT_GT(at_limit.second, 1);
    // Row 100001 crosses the limit, and the probe count drops to the session's single call.
    many.push_back(Json::array({"whole_quotation", "keep"}));
    EXPECT_EQ(refused_before_the_advisory(many), std::make_pair(std::string("MALFORMED_REQUEST"), 1));
    // In turn: a row of three values, a row whose option is a number, a string where a row should
    // be, an object instead of an array, and a bare string.
    for (const Json& choices : {Json::array({Json::array({"whole_quotation", "keep", "x"})}),
                                Json::array({Json::array({"whole_quotation", 1})}), Json::array({"whole_quotation"}),
                                Json{{"whole_quotation", "keep"}}, Json("whole_quotation")})
        EXPECT_EQ(refused_before_the_advisory(choices), std::make_pair(std::string("MALFORMED_REQUEST"), 1))
            << choices.dump();
    // A selection the advisory refuses.
    EXPECT_EQ(code_of([&] { select("advisory-preview", id, Json::array({Json::array({"whole_quotation", "split"})})); }),
              "MALFORMED_REQUEST");
    // An empty list is well formed, but the open review has one group and each group needs an
    // answer.
    EXPECT_EQ(code_of([&] { select("advisory-confirm", id, Json::array()); }), "MALFORMED_REQUEST");
    EXPECT_EQ(revision(), 1);
}

TEST_F(SessionAdvisory, PreviewCountsAndSamplesWithoutChangingTheSession) {
    configure();
    const std::string id = open()["reviewId"];
    // Uses the same rows that a confirmation would take, so what is shown here is the effect of
    // that very selection.
    const Json preview = select("advisory-preview", id, QUOTED);
    EXPECT_EQ(preview["kind"], "preview_only");
    EXPECT_EQ(preview["confirmed"], false);
    // Together they cover the seven lines of the scene: four speeches, two quotations selected as
    // text and the NARR line.
    EXPECT_EQ(preview["counts"], (Json{{"dialogue", 4}, {"text", 2}, {"stage_direction", 1}}));
    std::vector<std::pair<std::string, std::string>> samples;
    // Type and excerpt are gathered in the order received, so the comparison below also fixes the
    // order of the samples. Of the four speeches, the one at index 1, "So be it, my lady", is left
    // out; the two quotations both appear, once each.
    for (const auto& example : preview["examples"]) {
        samples.emplace_back(example["type"], example["excerpt"]);
        EXPECT_FALSE(example["locations"].empty());
    }
    // The speech after its label, cut at 80 code points.
    const std::string cut = leafmill::text::to_utf8(leafmill::text::to_u32(LONG_LINE.substr(6)).substr(0, 80));
    // Four speeches give the first, the middle (2) and the last.
    EXPECT_EQ(samples, (std::vector<std::pair<std::string, std::string>>{
                           {"dialogue", "The garden is quiet tonight"},
                           {"dialogue", "Then we wait for the morning"},
                           {"dialogue", cut},
                           {"stage_direction", "NARR: He leaves: now"},
                           {"text", "\u201cAll the world is a stage.\u201d"},
                           {"text", "\u201cAnd all the men merely players.\u201d"},
                       }));
    EXPECT_EQ(revision(), 1);
    // A confirmed profile would show up here, so null proves that the preview left nothing behind
    // in the session.
    EXPECT_TRUE(session.state()["confirmedProfile"].is_null());

}

TEST_F(SessionAdvisory, ConfirmationFeedsTheRosterReviewOnce) {
    configure();
    const std::string id = open()["reviewId"];
    const Json state = select("advisory-confirm", id, QUOTED);
    // Confirming is what changes the session: the revision goes from 1 to 2 and the step moves on
    // to the roster.
    EXPECT_EQ(state["revision"], 2);
    EXPECT_EQ(state["currentStep"], "roster_review");
    // The state holds the profile as validation returns it, so the expected value takes the same
    // route instead of using the raw request.
    Json expected_profile = leafmill::v11::to_dict(*leafmill::v11::validate_profile(
        profile(), leafmill::v11::validation_context(*document)).profile);
    EXPECT_EQ(state["confirmedProfile"], expected_profile);
    const auto inputs = session.inputs();
    // Guards the next line, which reads through mixed and would fail on a null pointer if the
    // selection had not been attached.
    ASSERT_TRUE(inputs->source->mixed);
    EXPECT_EQ(inputs->source->mixed->plans.size(), 2u);

    // The same selection again changes nothing.
    EXPECT_EQ(select("advisory-confirm", id, QUOTED)["revision"], 2);

    // Rows in another order are a new selection, for the review that stays open.
    const Json page = detail(id, "whole_quotation", 0);
    // The overrides need the item ids, which are found in the detail page and not in the answer to
    // the opening. That this page can still be read shows that confirming does not close the
    // review.
    const std::string first = page["items"][0]["id"], second = page["items"][1]["id"];
    // The first quotation is kept, and the second repeats the group's answer, so one plan remains
    // out of two.
    const Json one_way = Json::array({Json::array({first, "keep"}), Json::array({second, "quoted_text"})});
    const Json other_way = Json::array({Json::array({second, "quoted_text"}), Json::array({first, "keep"})});
    // The overrides make this a different selection from the one just confirmed, so the revision
    // goes up to 3.
    EXPECT_EQ(select("advisory-confirm", id, QUOTED, one_way)["revision"], 3);
    EXPECT_EQ(session.inputs()->source->mixed->plans.size(), 1u);
    // The plans are the same as before, but the order of the rows counts, so this is a new
    // selection and gives revision 4. Sending it once more below leaves the number alone.
    EXPECT_EQ(select("advisory-confirm", id, QUOTED, other_way)["revision"], 4);
    EXPECT_EQ(select("advisory-confirm", id, QUOTED, other_way)["revision"], 4);

    // Confirming the profile itself drops the selection and the review.
    const Json confirmed = session.confirm_profile(profile(), 4);
    EXPECT_EQ(confirmed["revision"], 5);
    // The source handed on is once more one without a selection, so the roster review no longer
    // sees the quotation plans.
    EXPECT_FALSE(session.inputs()->source->mixed);
    // The request carries revision 5, which is current, so the refusal is due to the review being
    // gone.
    EXPECT_EQ(code_of([&] { detail(id, "blocked", 0); }), "STALE_SESSION");
}

TEST_F(SessionAdvisory, NothingOnceTheRosterIsConfirmed) {
    configure();
    const std::string id = open()["reviewId"];
    (void)select("advisory-confirm", id, QUOTED);
    const Json prepared = session.prepare();
    // The context repeats the ids and revisions that prepare has just returned, so the roster
    // confirmation below refers to the prepared state.
    const leafmill::ReviewContext context{prepared["context"]["importSessionId"],
                                          prepared["context"]["candidateRevision"].get<std::int64_t>(),
                                          prepared["context"]["reviewRevision"].get<std::int64_t>()};
    std::vector<leafmill::v11::DraftCharacter> characters;
    std::vector<leafmill::v11::DraftDisposition> dispositions;
    for (const auto& group : prepared["groups"])
        for (const auto& candidate : group["candidates"]) {
            // Keys run c0, c1 and so on. The size is read before the push, so it is the index of
            // the new character, and the disposition below uses the same key to point at it.
            const std::string key = "c" + std::to_string(characters.size());
            const std::string label = candidate["labelKey"];
            characters.push_back({key, leafmill::text::to_u32(label), {}, candidate["candidateId"]});
            dispositions.push_back({candidate["candidateId"], "character", key});
        }
    // With no candidates the confirmation below would have nothing to decide, and the refusals
    // after it would prove little.
    ASSERT_FALSE(characters.empty());
    (void)session.confirm(context, characters, dispositions);
    ASSERT_EQ(session.state()["currentStep"], "roster_confirmed");
    const std::int64_t before = revision();
    // The row differs from the confirmed selection, so this cannot pass as a harmless repeat.
    // Revision and review id are both taken from the session's own answers, and the step alone
    // stands in the way.
    EXPECT_EQ(code_of([&] { select("advisory-confirm", id, Json::array({Json::array({"whole_quotation", "keep"})})); }),
              "INVALID_STEP");
    EXPECT_EQ(code_of([&] { open(); }), "INVALID_STEP");
    // Neither refused call moved the revision, so the confirmed roster stays current.
    EXPECT_EQ(revision(), before);
}

}  // namespace
