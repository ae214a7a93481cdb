/*
 * Drives a bilingual import session through its stages and checks what each answer holds and what
 * state a refusal leaves behind. A session is built from a Word package and then goes through
 * prepare, confirm_roles for the source side, confirm_roles for the target side and apply;
 * locations answers only once apply has succeeded. The steps before apply raise the revision when
 * they succeed, and a request has to name the current one, so the helpers read it from the session
 * as they build a request. The remaining tests cover free functions beside the session and the
 * steps that a derived class can replace.
 */
#include "app/leafmill/bilingual/ir_session.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/docx/parser.h"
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

namespace leafmill::bilingual::ir_session {
namespace {

constexpr auto& fixture = leafmill::testing::fixture_bytes;

// Here a refusal gives its code, any other error "other: " and its message.
constexpr auto& code_of = leafmill::testing::code_or_other_of;

// A Word package of plain paragraphs; a paragraph starting "|" stands in a one-cell table.
std::string word_file(const std::vector<std::string>& lines) {
    std::string body;
    for (const auto& line : lines) {
        if (!line.empty() && line[0] == '|') {
            body += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>" + line.substr(1) + "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
        } else {
            body += "<w:p><w:r><w:t>" + line + "</w:t></w:r></w:p>";
        }
    }
    return docx_fixture::Docx::with_body(body).bytes();
}

// Written through to_dict, so it has the canonical form and key order. Tests compare answers with
// it directly, and one compares the dumped text.
Json separate_profile() { return v11::to_dict(v11::ImportProfile{"docx", v11::Separate{}}); }

class BilingualSession : public ::testing::Test {
protected:
    void SetUp() override {
        set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
        session = std::make_unique<IrBilingualSession>(fixture("bilingual_scene.docx"), "bilingual_scene.docx");
    }

    // The extra keys are written last, so a test can also replace one of the envelope's own keys.
    // The schema version is the string "2"; the number 2 is refused.
    Json envelope(Json extra) const {
        Json out = Json::object();
        out["schemaVersion"] = "2";
        out["importSessionId"] = session->session_id;
        for (auto& [key, value] : extra.items()) out[key] = value;
        return out;
    }
    // The languages are Json values and not strings, so that tests can also send a number or null.
    Json prepare_request(const Json& a = "fr", const Json& b = "zh-Hans", const Json& profile = separate_profile()) const {
        return envelope(Json{{"sourceLanguage", a}, {"targetLanguage", b}, {"profile", profile}});
    }
    // Every row included under its own label.
    static Json include_all(const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows)
            roles.push_back(Json{{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
        return roles;
    }
    // Takes the revision at the moment of the call, so it is never stale. Tests of stale or early
    // requests build their own envelope.
    Json confirm(const std::string& side, const Json& roles) {
        return session->confirm_roles(
            envelope(Json{{"prepareRevision", session->revision}, {"side", side}, {"roles", roles}}));
    }
    // Prepare, confirm both sides with every row, and answer the pairing as suggested.
    Json through_pairing() {
        // Leaves the session at revision 3, one step each for prepare, the source side and the
        // target side. The returned answer is the pairing; apply has not been called yet.
        const Json prepared = session->prepare(prepare_request());
        const Json target = confirm("source", include_all(prepared["candidates"]));
        return confirm("target", include_all(target["candidates"]));
    }
    // Copies just the three keys a decision may have. The key set is closed, so a fourth key would
    // be refused as MALFORMED_REQUEST.
    static Json as_suggested(const Json& pairing) {
        Json roles = Json::array();
        for (const auto& role : pairing["roles"])
            roles.push_back(
                Json{{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
        return roles;
    }
    Json apply_request(const Json& roles) const {
        return envelope(Json{{"prepareRevision", session->revision}, {"roles", roles}});
    }

    // Declared before the session, so it is in place when SetUp builds the session and is
    // destroyed after it.
    assignment_fixture::BruteForceAssignment assignment;
    std::unique_ptr<IrBilingualSession> session;
};

TEST_F(BilingualSession, WordScriptThroughReviewAndConfirmationToAValidatedDocument) {
    // A LibreOffice Word file: a French line and its Chinese translation under each label.
    const Json created = session->created();
    // The order of the keys is checked as well as their presence. The expected list is not
    // alphabetical, so Json has to keep the order of insertion.
    std::vector<std::string> keys;
    for (const auto& [key, value] : created.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "importSessionId", "importProfileVersion", "detection",
                                              "styleOptions", "excludedTableParagraphCount", "stageSuggestion"}));
    EXPECT_EQ(created["importSessionId"], session->session_id);
    EXPECT_EQ(created["excludedTableParagraphCount"], 0);
    EXPECT_EQ(session->revision, 0);

    const Json prepared = session->prepare(prepare_request());
    EXPECT_EQ(prepared["prepareRevision"], 1);
    EXPECT_EQ(prepared["side"], "source");
    EXPECT_EQ(prepared["profile"], separate_profile());
    ASSERT_EQ(prepared["candidates"].size(), 2u);
    EXPECT_EQ(prepared["candidates"][0]["labelKey"], "ANNA");
    EXPECT_EQ(prepared["candidates"][0]["sample"], "Bonjour, Marc.");
    EXPECT_EQ(prepared["candidates"][1]["labelKey"], "MARC");
    EXPECT_EQ(prepared["candidates"][1]["rowId"], 1);
    // Two labels in paragraphs of their own and the two speeches they own on this side, in document order.
    EXPECT_EQ(prepared["candidates"][0]["occurrenceBlockIds"].size(), 4u);
    EXPECT_EQ(session->head_events, (std::vector<std::u32string>{U"ANNA", U"MARC", U"ANNA", U"MARC"}));
    // Four labels each head a French and a Chinese speech, which gives 4 x 2 = 8 entries. A stands
    // for the source language and B for the target, and both speeches of a turn carry the same
    // label.
    ASSERT_EQ(session->sequence.size(), 8u);
    EXPECT_EQ(session->sequence[0], (SequenceEntry{"A", U"ANNA"}));
    EXPECT_EQ(session->sequence[1], (SequenceEntry{"B", U"ANNA"}));

    const Json target = confirm("source", include_all(prepared["candidates"]));
    EXPECT_EQ(target["side"], "target");
    EXPECT_EQ(target["prepareRevision"], 2);
    ASSERT_EQ(target["candidates"].size(), 2u);
    // The row has the same label as on the source side but takes its sample from the Chinese
    // speeches: each side's rows are built from that side's own text.
    EXPECT_EQ(target["candidates"][0]["sample"], "你好，马克。");

    const Json pairing = confirm("target", include_all(target["candidates"]));
    EXPECT_EQ(pairing["prepareRevision"], 3);
    EXPECT_EQ(pairing["roles"].dump(),
              R"([{"rowId":0,"sourceName":"ANNA","targetName":"ANNA"},{"rowId":1,"sourceName":"MARC","targetName":"MARC"}])");
    EXPECT_EQ(pairing["targetOptions"].dump(), R"(["ANNA","MARC"])");
    EXPECT_EQ(session->review_side, "pairing");

    const Json request = apply_request(as_suggested(pairing));
    const Json applied = session->apply(request);
    // Compared as dumped text, so the order of the keys counts too. The four aligned pairs become
    // four dialogue blocks, and with the one text block the document has the five blocks checked
    // below.
    EXPECT_EQ(applied["summary"].dump(),
              R"({"sourceCueCount":4,"targetCueCount":4,"alignedPairCount":4,"skippedGapCount":0,"dialogueCount":4,)"
              R"("stageDirectionCount":0,"textCount":1,"excludedTableParagraphCount":0})");
    const Json& document = applied["document"];
    EXPECT_NO_THROW(authoring_validation().validate_document(document));
    ASSERT_EQ(document["blocks"].size(), 5u);
    EXPECT_EQ(document["blocks"][0]["source_text"], "Un salon, le soir.");
    EXPECT_EQ(document["blocks"][1]["source_text"], "Bonjour, Marc.");
    EXPECT_EQ(document["blocks"][1]["translation"]["text"], "你好，马克。");
    // Block 0 is the scene text and block 1 Anna's first line, so block 2 is Marc's and has to
    // point at the second character.
    EXPECT_EQ(document["blocks"][2]["character_id"], document["characters"][1]["id"]);
    EXPECT_EQ(document["source_language"], "fr");
    EXPECT_EQ(document["target_language"], "zh-Hans");
    EXPECT_EQ(session->revision, 3);  // apply keeps the revision

    // The same request answers the stored result, whatever the key order of its decisions;
    // another pairing is refused and keeps it.
    EXPECT_EQ(session->apply(request), applied);
    Json reordered = Json::array();
    for (const auto& role : as_suggested(pairing))
        reordered.push_back(Json{{"targetName", role["targetName"]}, {"sourceName", role["sourceName"]},
                                 {"rowId", role["rowId"]}});
    EXPECT_EQ(session->apply(apply_request(reordered)), applied);
    Json other = as_suggested(pairing);
    // Both rows now name ANNA, a pairing that a first apply refuses as well. After a successful
    // apply the refusal must also leave the stored result as it was.
    other[1]["targetName"] = "ANNA";
    EXPECT_EQ(code_of([&] { session->apply(apply_request(other)); }), "INVALID_ROLES");
    EXPECT_EQ(session->result, applied);

    const Json located = session->locations();
    keys.clear();
    for (const auto& [key, value] : located.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"sourceSha256", "blocks", "sides", "blockFacts"}));
    EXPECT_EQ(located["sourceSha256"], sha256_hex(fixture("bilingual_scene.docx")));
    std::vector<std::string> order, sides_order;
    for (const auto& [id, records] : located["blocks"].items()) order.push_back(id);
    for (const auto& [id, sides] : located["sides"].items()) sides_order.push_back(id);
    ASSERT_EQ(order.size(), 5u);
    // Blocks and sides are keyed by the document's block ids and follow document order, so a
    // reader can walk the locations and the document side by side.
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], document["blocks"][i]["id"]);
    EXPECT_EQ(sides_order, order);
    const Json& dialogue = located["blocks"][order[1]];
    ASSERT_EQ(dialogue.size(), 2u);
    EXPECT_EQ(dialogue[0]["sourceText"], "Bonjour, Marc.");
    EXPECT_EQ(dialogue[1]["sourceText"], "你好，马克。");
    // The numbers index the block's own list of records: record 0, the French paragraph, backs the
    // source text and record 1, the Chinese one, backs the translation.
    EXPECT_EQ(located["sides"][order[1]].dump(), R"({"source":[0],"translation":[1]})");
    EXPECT_EQ(located["blockFacts"]["documentId"], document["document_id"]);
    EXPECT_EQ(located["blockFacts"]["blocks"].size(), 5u);
    // Asking twice gives the same answer, so reading the locations does not use up or change the
    // stored result.
    EXPECT_EQ(session->locations(), located);

    // Going back to the target side voids the result until the next confirmation and apply.
    session->review_roles(envelope(Json{{"prepareRevision", 3}, {"side", "target"}}));
    EXPECT_EQ(code_of([&] { session->locations(); }), "ROLES_NOT_PREPARED");
    // The helper sends the new revision, so this refusal is about the missing confirmation and not
    // about staleness. The confirmed source roles survive the step back, as the next check shows.
    EXPECT_EQ(code_of([&] { session->apply(apply_request(as_suggested(pairing))); }), "ROLES_NOT_CONFIRMED");
    EXPECT_TRUE(session->source_roles.has_value());
}

TEST_F(BilingualSession, RevisionAcceptsOnlyTheCurrentInteger) {
    session->prepare(prepare_request());
    ASSERT_EQ(session->revision, 1);
    // true, 1.0 and "1" could pass for 1 in a looser comparison, while 0, 2 and -1 are integers
    // but not the current revision. After one prepare just the integer 1 is accepted, and the
    // refusals leave revision and side alone.
    for (const Json& value : {Json(true), Json(1.0), Json("1"), Json(0), Json(2), Json(nullptr), Json(-1)}) {
        const Json request = envelope(Json{{"prepareRevision", value}, {"side", "source"}});
        EXPECT_EQ(code_of([&] { session->review_roles(request); }), "STALE_PREPARATION") << value.dump();
    }
    EXPECT_EQ(session->revision, 1);
    EXPECT_EQ(session->review_side, "source");
    // A review that is accepted raises the revision itself, so requests made before it become
    // stale.
    EXPECT_EQ(session->review_roles(envelope(Json{{"prepareRevision", 1}, {"side", "source"}}))["prepareRevision"], 2);
}

TEST_F(BilingualSession, RequestsHaveClosedKeySetsAndTheSessionsEnvelope) {
    // Each request below has a single defect: a numeric version, a foreign session id, a key too
    // many or a key too few. The last one in the loop is not an object at all. They share one
    // code.
    Json numeric = prepare_request();
    numeric["schemaVersion"] = 2;
    Json stranger = prepare_request();
    stranger["importSessionId"] = "00000000-0000-4000-8000-000000000000";
    Json extra = prepare_request();
    extra["more"] = 1;
    Json missing = prepare_request();
    missing.erase("profile");
    for (const Json& request : {numeric, stranger, extra, missing, Json::array()})
        EXPECT_EQ(code_of([&] { session->prepare(request); }), "MALFORMED_REQUEST") << request.dump();
    // The key check comes before the revision check.
    EXPECT_EQ(code_of([&] { session->review_roles(envelope(Json{{"prepareRevision", 9}, {"side", "source"}, {"x", 1}})); }),
              "MALFORMED_REQUEST");
    EXPECT_EQ(session->revision, 0);
}

TEST_F(BilingualSession, PrepareChecksLanguagesBeforeTheProfile) {
    const Json bad_profile = Json{{"version", "11"}};
    // The first three pairs name one language twice once case, subtags and the Chinese codes cmn
    // and yue are folded. The others are malformed: a first part of one or four letters, an
    // underscore, a subtag that is empty, of one letter or of nine, and values that are not
    // strings.
    const std::vector<std::pair<Json, Json>> refused{
        {"en", "EN-GB"}, {"zh-Hans", "cmn"}, {"zh", "yue"}, {"e", "fr"}, {"engl", "fr"}, {"en_GB", "fr"},
        {"en-x", "fr"}, {"en-", "fr"}, {"en-abcdefghi", "fr"}, {1, "fr"}, {nullptr, "fr"}};
    for (const auto& [x, y] : refused) {
        EXPECT_EQ(code_of([&] { session->prepare(prepare_request(x, y)); }), "INVALID_LANGUAGE") << x.dump() << y.dump();
        // With both the languages and the profile wrong, the language code is the one reported.
        // That fixes the order of the two checks.
        EXPECT_EQ(code_of([&] { session->prepare(prepare_request(x, y, bad_profile)); }), "INVALID_LANGUAGE");
    }
    try {
        session->prepare(prepare_request("fr", "zh", bad_profile));
        ADD_FAILURE() << "a bad profile was prepared";
    } catch (const BilingualError& e) {
        EXPECT_EQ(e.code, "INVALID_PROFILE");
        ASSERT_FALSE(e.issues.empty());
        EXPECT_NE(e.issues.front().path.rfind("/profile", 0), 0u);  // pointers within the profile itself
    }
    EXPECT_EQ(session->revision, 0);
    EXPECT_FALSE(session->_prepared);
}

TEST_F(BilingualSession, FailedPrepareKeepsTheEarlierPreparation) {
    const Json first = session->prepare(prepare_request());
    confirm("source", include_all(first["candidates"]));
    ASSERT_EQ(session->revision, 2);
    // The languages are good, so prepare gets as far as the profile before it fails. Nothing of
    // the earlier preparation may have been overwritten by then: revision, review side and
    // confirmed source roles all stay.
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request("fr", "zh", Json::array())); }), "INVALID_PROFILE");
    EXPECT_EQ(session->revision, 2);
    EXPECT_EQ(session->review_side, "target");
    EXPECT_TRUE(session->source_roles.has_value());
    // A second successful prepare starts over; the older revision is stale.
    const Json again = session->prepare(prepare_request("fr", "zh"));
    // The count goes on from 2 to 3 and does not restart at 1. A restart would let a request from
    // the earlier preparation match a revision of the new one.
    EXPECT_EQ(again["prepareRevision"], 3);
    EXPECT_FALSE(session->source_roles.has_value());
    EXPECT_EQ(session->a, "fr");
    EXPECT_EQ(session->b, "zh");
    EXPECT_EQ(code_of([&] { session->review_roles(envelope(Json{{"prepareRevision", 2}, {"side", "source"}})); }),
              "STALE_PREPARATION");
}

TEST_F(BilingualSession, ReviewRolesChecks) {
    // The revision 0 is current here, so the refusal is about the missing preparation and not
    // about staleness.
    const Json early = envelope(Json{{"prepareRevision", 0}, {"side", "source"}});
    EXPECT_EQ(code_of([&] { session->review_roles(early); }), "ROLES_NOT_CONFIRMED");
    session->prepare(prepare_request());
    // "pairing" is a value that review_side takes later, but it is not a side that can be asked
    // for. The target side is a valid name and is refused for another reason, because the source
    // roles are not confirmed yet.
    EXPECT_EQ(code_of([&] { session->review_roles(envelope(Json{{"prepareRevision", 1}, {"side", "pairing"}})); }),
              "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { session->review_roles(envelope(Json{{"prepareRevision", 1}, {"side", "target"}})); }),
              "ROLES_NOT_CONFIRMED");
    const Json review = session->review_roles(envelope(Json{{"prepareRevision", 1}, {"side", "source"}}));
    EXPECT_EQ(review["candidates"], session->candidates["source"]);
    // The answer's rows are copies.
    Json copy = review;
    copy["candidates"][0]["labelKey"] = "changed";
    EXPECT_EQ(session->candidates["source"][0]["labelKey"], "ANNA");
}

TEST_F(BilingualSession, ConfirmRolesRefusesBadDecisions) {
    const Json prepared = session->prepare(prepare_request());
    const Json all = include_all(prepared["candidates"]);
    // Changes one field of one row in a copy of a fully valid answer, so each case below differs
    // from an accepted request in a single point.
    const auto with = [&](std::size_t i, const char* key, const Json& value) {
        Json roles = all;
        roles[i][key] = value;
        return roles;
    };
    Json shorter = all;
    shorter.erase(1);
    Json fourth = all;
    fourth[0]["extra"] = 1;
    Json listed = all;
    listed[1] = Json::array({1, "MARC", true});
    Json none = with(0, "include", false);
    none[1]["include"] = false;
    // A row with the wrong shape is MALFORMED_REQUEST; a row with the right keys and a bad value
    // is INVALID_ROLES. Row ids have to be integers matching the row's place, so true and 1.0 do
    // not stand for 1. A name must not be blank or hold a line break, and at least one row has to
    // be included.
    const std::vector<std::pair<Json, std::string>> cases{
        {shorter, "INVALID_ROLES"},
        {Json::object(), "INVALID_ROLES"},
        {fourth, "MALFORMED_REQUEST"},
        {listed, "MALFORMED_REQUEST"},
        {with(1, "rowId", 1.0), "INVALID_ROLES"},
        {with(1, "rowId", true), "INVALID_ROLES"},
        {with(1, "rowId", 0), "INVALID_ROLES"},
        {with(1, "include", 1), "INVALID_ROLES"},
        {with(1, "name", "   "), "INVALID_ROLES"},
        {with(1, "name", "MA\nRC"), "INVALID_ROLES"},
        {none, "INVALID_ROLES"},
    };
    for (const auto& [roles, code] : cases)
        EXPECT_EQ(code_of([&] { confirm("source", roles); }), code) << roles.dump();
    Json excluded = with(1, "include", false);
    excluded[1]["name"] = nullptr;
    // Leaving a row out does not free its name from being a string: null is refused, while the
    // empty string is accepted further down.
    EXPECT_EQ(code_of([&] { confirm("source", excluded); }), "INVALID_ROLES");
    EXPECT_EQ(code_of([&] { confirm("target", all); }), "ROLES_NOT_CONFIRMED");
    // None of the refusals above moved the revision, so the next confirmation still goes through
    // with it.
    EXPECT_EQ(session->revision, 1);

    // An excluded row may carry an empty name.
    Json kept = with(1, "include", false);
    kept[1]["name"] = "";
    const Json target = confirm("source", kept);
    EXPECT_EQ(session->source_roles->size(), 1u);
    // The review has moved on to the target side, so the source side cannot be confirmed a second
    // time; review_roles is the way back.
    EXPECT_EQ(code_of([&] { confirm("source", all); }), "ROLES_NOT_CONFIRMED");
    // Names equal after trimming make one target option keyed by the first row's label.
    Json names = include_all(target["candidates"]);
    names[0]["name"] = "Anne";
    names[1]["name"] = " Anne";
    const Json pairing = confirm("target", names);
    EXPECT_EQ(pairing["targetOptions"].dump(), R"(["Anne"])");
    // Pairing rows follow the included source roles. One source row was kept, so there is one
    // pairing row although two target rows were confirmed.
    ASSERT_EQ(session->rows->size(), 1u);
    EXPECT_EQ(code_of([&] { confirm("target", names); }), "ROLES_NOT_CONFIRMED");
}

TEST_F(BilingualSession, ApplyRefusesInconsistentPairings) {
    const Json pairing = through_pairing();
    const Json suggested = as_suggested(pairing);
    const auto with = [&](std::size_t i, const char* key, const Json& value) {
        Json roles = suggested;
        roles[i][key] = value;
        return roles;
    };
    Json shorter = suggested;
    shorter.erase(1);
    Json longer = suggested;
    longer.push_back(suggested[1]);
    // The added row's id fits its position, so the id is not what is wrong with it.
    longer[2]["rowId"] = 2;
    Json fourth = suggested;
    fourth[0]["x"] = 0;
    Json empty_targets = with(0, "targetName", "");
    empty_targets[1]["targetName"] = "";
    Json same_name = with(1, "sourceName", "ANNA");
    // A source name is required in each row. A target name may be empty, but not in all rows at
    // once; a blank such as " \n" does not count as empty, and a name that is not empty has to be
    // one of the target options.
    const std::vector<std::pair<Json, std::string>> cases{
        {shorter, "INVALID_ROLES"},
        {longer, "INVALID_ROLES"},
        {fourth, "MALFORMED_REQUEST"},
        {with(1, "rowId", true), "INVALID_ROLES"},
        {with(1, "rowId", 1.0), "INVALID_ROLES"},
        {empty_targets, "INVALID_ROLES"},
        {with(1, "targetName", "ANNA"), "INVALID_ROLES"},  // two sources, one target
        {same_name, "INVALID_ROLES"},                      // one source, two targets
        {with(1, "targetName", "Nobody"), "INVALID_ROLES"},
        {with(1, "targetName", " \n"), "INVALID_ROLES"},
        {with(1, "targetName", 3), "INVALID_ROLES"},
        {with(0, "sourceName", ""), "INVALID_ROLES"},
    };
    for (const auto& [roles, code] : cases)
        EXPECT_EQ(code_of([&] { session->apply(apply_request(roles)); }), code) << roles.dump();
    // Refused pairings leave no partial result behind, so the locations are refused as well.
    EXPECT_FALSE(session->result.has_value());
    EXPECT_EQ(code_of([&] { session->locations(); }), "ROLES_NOT_PREPARED");
    // One character may leave its translation unpaired; the other still covers a target label.
    const Json applied = session->apply(apply_request(with(1, "targetName", "")));
    EXPECT_EQ(applied["document"]["characters"].size(), 2u);
}

TEST_F(BilingualSession, FormatPreviewEntriesAndCache) {
    const Json valid = separate_profile();
    const Json invalid = Json{{"version", "11"}, {"sourceFormat", "docx"}};
    const auto request = [&](const Json& profiles) { return envelope(Json{{"profiles", profiles}}); };
    // Refused as a whole: an empty list, a list of nine profiles and a value that is not a list.
    for (const Json& profiles : {Json::array(), Json(std::vector<Json>(9, valid)), Json::object()})
        EXPECT_EQ(code_of([&] { session->format_preview(request(profiles)); }), "MALFORMED_REQUEST");
    Json numeric = request(Json::array({valid}));
    numeric["schemaVersion"] = 2;
    EXPECT_EQ(code_of([&] { session->format_preview(numeric); }), "MALFORMED_REQUEST");

    const std::size_t cached = session->_previews.size();
    // Keys in another order validate to the same canonical profile.
    Json reordered = Json::object();
    // Json keeps the order of insertion, so walking backwards really gives a different key order.
    // The answer returns the canonical order again, which the dump comparison below checks.
    for (auto it = valid.rbegin(); it != valid.rend(); ++it) reordered[it.key()] = it.value();
    const Json answer = session->format_preview(request(Json::array({reordered, invalid, valid})));
    ASSERT_EQ(answer["previews"].size(), 3u);
    EXPECT_EQ(answer["previews"][0]["ok"], true);
    EXPECT_EQ(answer["previews"][0]["profile"].dump(), valid.dump());
    EXPECT_EQ(answer["previews"][0], answer["previews"][2]);
    // An invalid profile spoils just its own entry. The valid ones around it are still previewed,
    // and its issues point into the request under its index, /profiles/1.
    EXPECT_EQ(answer["previews"][1]["ok"], false);
    EXPECT_EQ(answer["previews"][1]["error"]["code"], "INVALID_PROFILE");
    for (const auto& issue : answer["previews"][1]["error"]["issues"])
        EXPECT_EQ(issue["path"].get<std::string>().rfind("/profiles/1", 0), 0u);
    // The first and third profile are the same once canonical, so together they add one cache
    // entry at the most. Previewing does not touch the revision either.
    EXPECT_LE(session->_previews.size(), cached + 1);
    EXPECT_EQ(session->revision, 0);

    // Distinct profiles fill the cache to its limit; the first inserted goes first.
    const auto numbered = [](int k) {
        v11::ImportProfile profile{"docx", v11::Separate{}};
        profile.stage_direction.push_back(v11::Rule{v11::Delimiter{{}, {{"<" + std::to_string(k), ">"}}}});
        return v11::to_dict(profile);
    };
    for (int k = 0; k < static_cast<int>(PREVIEW_CACHE_LIMIT); ++k) {
        const Json got = session->format_preview(request(Json::array({numbered(k)})));
        ASSERT_EQ(got["previews"][0]["ok"], true) << got.dump();
    }
    ASSERT_EQ(session->_previews.size(), PREVIEW_CACHE_LIMIT);
    // The front entry is the oldest. The second part of its key is the canonical profile as JSON
    // text, which is why it can be parsed and sent again.
    const auto first_key = session->_previews.front().first;
    // Previewing the oldest entry again is a hit and does not move it.
    session->format_preview(request(Json::array({Json::parse(first_key.second)})));
    EXPECT_EQ(session->_previews.size(), PREVIEW_CACHE_LIMIT);
    EXPECT_EQ(session->_previews.front().first, first_key);
    // 99 is new to the cache only while the limit is at most 99, since the loop used the numbers
    // below the limit. Raising the limit past that would turn this into a hit with nothing pushed
    // out.
    session->format_preview(request(Json::array({numbered(99)})));
    EXPECT_EQ(session->_previews.size(), PREVIEW_CACHE_LIMIT);
    EXPECT_NE(session->_previews.front().first, first_key);
    for (const auto& [key, facets] : session->_previews) EXPECT_NE(key, first_key);
}

TEST_F(BilingualSession, SourceViewIsBuiltOnceAndSurvivesInvalidation) {
    std::string first, second;
    // Both threads may be the first to ask for the view. Each writes to its own string and both
    // are joined before the strings are read, so the shared state under test is the session's
    // alone.
    std::thread one([&] { first = session->source_view(); });
    std::thread two([&] { second = session->source_view(); });
    one.join();
    two.join();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    // A zip archive starts with these two letters, so the view is a package and not plain text.
    EXPECT_EQ(first.substr(0, 2), "PK");
    session->prepare(prepare_request());
    EXPECT_EQ(session->source_view(), first);
}

TEST_F(BilingualSession, InvalidationClearsLaterStagesOnly) {
    through_pairing();
    // Puts a recognisable value straight into the stored view, so the last check can tell a kept
    // view from one that was cleared or built again.
    session->_source_view = "kept";
    const Json rows_before = session->candidates;
    const auto roles_before = session->source_roles;
    const auto previews = session->_previews.size();
    session->_invalidate();
    // What depends on the confirmed pairing is dropped: its rows, the target options, the
    // decisions, the result and the locations. The revision goes from 3 to 4, which makes earlier
    // requests stale.
    EXPECT_FALSE(session->rows);
    EXPECT_FALSE(session->result);
    EXPECT_FALSE(session->decisions);
    EXPECT_FALSE(session->_applied);
    EXPECT_TRUE(session->target_options.empty());
    EXPECT_TRUE(session->_locations.empty());
    EXPECT_TRUE(session->_sides.empty());
    EXPECT_EQ(session->revision, 4);
    // What was known before the pairing stays: candidate rows, source roles, the review side, the
    // cached previews and the source view. A caller that wants another side under review has to
    // set it separately.
    EXPECT_EQ(session->candidates, rows_before);
    EXPECT_EQ(session->source_roles, roles_before);
    EXPECT_EQ(session->review_side, "pairing");
    EXPECT_EQ(session->_previews.size(), previews);
    EXPECT_EQ(session->_source_view, "kept");
}

TEST_F(BilingualSession, HeadSequencesFollowTheHeaders) {
    // Each header is looked up in the map of each side, and a header missing from a map is skipped
    // there. k1, k2, k1, k3 therefore give A, A, C for the first side and B for the second, with
    // repeats kept and the document's order unchanged.
    session->head_events = {U"k1", U"k2", U"k1", U"k3"};
    const auto [x, y] = session->_head_sequences({{U"k1", U"A"}, {U"k3", U"C"}}, {{U"k2", U"B"}});
    EXPECT_EQ(x, (std::vector<std::u32string>{U"A", U"A", U"C"}));
    EXPECT_EQ(y, (std::vector<std::u32string>{U"B"}));
}

TEST(BilingualSessionCharacters, AliasesFromTheMappingsOfOneName) {
    // The first two rows share the name Anna and become one character; the third makes its own.
    std::vector<RoleMapping> rows;
    rows.emplace_back(U"ANNA", U"Anna", U"安娜", U"安娜", 0.0, 0.0, 0.0, 0.0, 0.0,
                      std::vector<std::u32string>{U"Anna", U"", U" ANNA "},
                      std::vector<std::u32string>{U"安娜", U"ANNA (aside)"});
    rows.emplace_back(U"ANNE", U"Anna", U"", U"", 0.0, 0.0, 0.0, 0.0, 0.0, std::vector<std::u32string>{U"ANNA (old)"});
    rows.emplace_back(U"MARC", U"Marc", U"马克", U"马克");
    const auto characters = IrBilingualSession::_characters(rows);
    ASSERT_EQ(characters.size(), 2u);
    EXPECT_EQ(characters[0].key, "Anna");
    EXPECT_EQ(characters[0].display_name, U"Anna");
    // The Chinese name comes first, then the two source labels, then the annotated variants. From
    // the first row's source variants nothing is added: "Anna" is the display name, the empty one
    // is dropped, and " ANNA " trims to a label that is already listed.
    EXPECT_EQ(characters[0].aliases,
              (std::vector<std::u32string>{U"安娜", U"ANNA", U"ANNE", U"ANNA (aside)", U"ANNA (old)"}));
    EXPECT_EQ(characters[1].aliases, (std::vector<std::u32string>{U"马克", U"MARC"}));
}

// A derived session's replaced steps take effect inside the inherited operations.
class CountingSession : public IrBilingualSession {
public:
    using IrBilingualSession::IrBilingualSession;
    // The count 7 cannot come from the document, which has no table paragraphs, so its appearance
    // in a summary proves that the replaced step was used.
    std::int64_t _excluded_tables() const override { return 7; }
    // One key is already in the summary and one is new, so a test can see both an overwrite and an
    // addition. The review answer's replacement below is built the same way.
    Json _summary_extra() const override { return Json{{"dialogueCount", -1}, {"extra", 1}}; }
    Json _review_extra() const override { return Json{{"side", "replaced"}, {"more", true}}; }
    v11::IntakePtr _intake(const Roles& source_names, const Roles& target_names) override {
        if (fail_intake) throw std::runtime_error("no intake");
        return IrBilingualSession::_intake(source_names, target_names);
    }
    std::vector<docx::role_matching::RolePair> _pair_suggestions(const Roles& source_names,
                                                                 const Roles& target_names) override {
        if (fail_pairs) throw std::runtime_error("no pairs");
        return IrBilingualSession::_pair_suggestions(source_names, target_names);
    }
    // Both failures are off at first and are switched on around single calls, so one session can
    // show the failure and then go on normally.
    bool fail_intake = false;
    bool fail_pairs = false;
};

TEST(BilingualSessionHooks, ReplacedHooksReachTheInheritedSteps) {
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    assignment_fixture::BruteForceAssignment assignment;
    CountingSession session(fixture("bilingual_scene.docx"), "bilingual_scene.docx");
    const auto envelope = [&](Json extra) {
        extra["schemaVersion"] = "2";
        extra["importSessionId"] = session.session_id;
        return extra;
    };
    const Json prepared = session.prepare(
        envelope(Json{{"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", separate_profile()}}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : prepared.items()) keys.push_back(key);
    // side keeps its place and takes the new value, while the added key follows the candidates and
    // comes before profile, which prepare adds last.
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "importSessionId", "prepareRevision", "side", "candidates",
                                              "more", "profile"}));
    EXPECT_EQ(prepared["side"], "replaced");
    Json roles = Json::array();
    for (const auto& row : prepared["candidates"])
        roles.push_back(Json{{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
    // The replaced side shows in the answer only. The session itself still expects the source side
    // here, and revision 1.
    session.confirm_roles(envelope(Json{{"prepareRevision", 1}, {"side", "source"}, {"roles", roles}}));
    // A failing pair suggestion stores nothing.
    session.fail_pairs = true;
    EXPECT_THROW(session.confirm_roles(envelope(Json{{"prepareRevision", 2}, {"side", "target"}, {"roles", roles}})),
                 std::runtime_error);
    // The exception leaves before anything is stored: the target side is still open, the revision
    // is still 2, and neither rows nor target roles exist. That is why the same request with
    // revision 2 is accepted below.
    EXPECT_EQ(session.review_side, "target");
    EXPECT_EQ(session.revision, 2);
    EXPECT_FALSE(session.rows);
    EXPECT_FALSE(session.target_roles);
    session.fail_pairs = false;
    // Without the intake the pairing still has the pairs of labels confirmed on both sides.
    session.fail_intake = true;
    const Json pairing = session.confirm_roles(envelope(Json{{"prepareRevision", 2}, {"side", "target"}, {"roles", roles}}));
    EXPECT_EQ(pairing["roles"][0]["targetName"], "ANNA");
    EXPECT_EQ(pairing["roles"][1]["targetName"], "MARC");
    session.fail_intake = false;
    Json decisions = Json::array();
    for (const auto& role : pairing["roles"])
        decisions.push_back(
            Json{{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
    const Json applied = session.apply(envelope(Json{{"prepareRevision", 3}, {"roles", decisions}}));
    EXPECT_EQ(applied["summary"]["excludedTableParagraphCount"], 7);
    EXPECT_EQ(applied["summary"]["dialogueCount"], -1);
    EXPECT_EQ(applied["summary"]["extra"], 1);
    keys.clear();
    for (const auto& [key, value] : applied["summary"].items()) keys.push_back(key);
    // The replaced count stays at index 4, after the two cue counts, the pair count and the gap
    // count; a key that was not there before goes to the end.
    EXPECT_EQ(keys[4], "dialogueCount");
    EXPECT_EQ(keys.back(), "extra");
    // The creation answer reads the count itself.
    EXPECT_EQ(session.created()["excludedTableParagraphCount"], 0);
}

TEST(BilingualSessionCreation, RefusedUploadsMakeNoSession) {
    // No bytes, a .doc name and a name with a slash must all give the typed input error. For bytes
    // that are not an archive the test asks just for some exception, not for its type.
    EXPECT_THROW(IrBilingualSession("", "a.docx"), DocxSourceInputError);
    EXPECT_THROW(IrBilingualSession("PK", "a.doc"), DocxSourceInputError);
    EXPECT_THROW(IrBilingualSession(fixture("bilingual_scene.docx"), "a/b.docx"), DocxSourceInputError);
    EXPECT_ANY_THROW(IrBilingualSession("not a zip", "a.docx"));
}

TEST(BilingualSessionServices, ClosedAndBothScripts) {
    // The expected names are compared as a set, so their order and a repeated name do not matter.
    // The object has to hold exactly those keys, and a value that is not an object fails the same
    // way as a missing or extra key.
    EXPECT_NO_THROW(closed(Json{{"a", 1}, {"b", 2}}, {"b", "a", "a"}));
    for (const Json& value : {Json{{"a", 1}}, Json{{"a", 1}, {"b", 2}, {"c", 3}}, Json::array(), Json("a")})
        EXPECT_EQ(code_of([&] { closed(value, {"a", "b"}); }), "MALFORMED_REQUEST");
    const auto set_of = [](std::vector<std::pair<std::u32string, int>> labels) {
        v11::CandidateSet set;
        for (const auto& [key, count] : labels) {
            v11::Candidate candidate;
            candidate.label_key = key;
            // The occurrences are left default-built, since this check depends on how many there
            // are and not on what they hold.
            candidate.occurrences.resize(static_cast<std::size_t>(count));
            set.candidates.push_back(candidate);
        }
        return set;
    };
    EXPECT_FALSE(names_both_scripts(set_of({})));
    EXPECT_FALSE(names_both_scripts(set_of({{U"ANNA", 4}})));
    // With 3 and 1 occurrences the rarer script has a quarter of them, with 4 and 1 a fifth; the
    // border lies between the two. A label that mixes both scripts does not make a document count
    // as naming in both.
    EXPECT_TRUE(names_both_scripts(set_of({{U"ANNA", 3}, {U"安娜", 1}})));
    EXPECT_FALSE(names_both_scripts(set_of({{U"ANNA", 4}, {U"安娜", 1}})));
    EXPECT_FALSE(names_both_scripts(set_of({{U"ANNA安娜", 4}, {U"1", 4}})));
    // The first subtag is lowercased, and cmn and yue are folded into zh. The same folding shows
    // in prepare, which refuses zh against yue as one language.
    EXPECT_EQ(iso639("CMN-Hans"), "zh");
    EXPECT_EQ(iso639("Yue"), "zh");
    EXPECT_EQ(iso639("EN-gb"), "en");
}

TEST(BilingualReviewStandard, CombineMergesDoubtsInReasonOrder) {
    using V = std::vector<std::string>;
    // One doubt is enough to turn an include into a review. The verdict's own reasons and the
    // doubts are then put into one fixed order, so not_head_like moves ahead of other_language
    // although it was given second. An exclude is final and takes no doubts on.
    EXPECT_EQ(combine("include", {"other_language", "not_head_like"}, {"singleton"}),
              (std::pair<std::string, V>{"review", {"not_head_like", "other_language", "singleton"}}));
    EXPECT_EQ(combine("exclude", {"no_counterpart"}, {"body_text"}),
              (std::pair<std::string, V>{"exclude", {"no_counterpart"}}));
    // Without doubts the verdict and its reasons pass through untouched, in the order they were
    // given.
    EXPECT_EQ(combine("include", {"other_language", "not_head_like"}, {}),
              (std::pair<std::string, V>{"include", {"other_language", "not_head_like"}}));
    // When reasons are merged, one that is not in the known list is dropped, here x, and a doubt
    // that is already present is not repeated.
    EXPECT_EQ(combine("review", {"x", "singleton"}, {"singleton"}), (std::pair<std::string, V>{"review", {"singleton"}}));
    // Pins the size of the list, so adding or removing a reason has to be matched by a change
    // here.
    EXPECT_EQ(REASONS.size(), 17u);
}

TEST(BilingualReviewStandard, DoubtsOfTiersAndFlags) {
    using V = std::vector<std::string>;
    struct Case {
        const char* tier;
        V flags;
        V doubts;
    };
    // Frequency flags give singleton and leave the tier's own doubt in place, page_furniture for
    // REVIEW and body_text for SUSPICIOUS. The flags that name a more specific trouble replace it.
    // Two flags for the same doubt give it once, and PRIMARY gives no doubts whatever its flags. A
    // flag outside the table throws.
    const std::vector<Case> cases{
        {"REVIEW", {}, {"page_furniture"}},
        {"SUSPICIOUS", {}, {"body_text"}},
        {"REVIEW", {"singleton"}, {"singleton", "page_furniture"}},
        {"SUSPICIOUS", {"low_frequency", "singleton"}, {"singleton", "body_text"}},
        {"REVIEW", {"highly_bursty", "long_han_label"}, {"localized", "length_outlier"}},
        {"REVIEW", {"high_token_count"}, {"many_words"}},
        {"SUSPICIOUS", {"han_sentence_punctuation", "digit_heavy"}, {"punctuation_heavy", "digit_heavy"}},
        {"PRIMARY", {"singleton", "digit_heavy"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(review_standard::doubts_of(c.tier, c.flags), c.doubts) << c.tier << " " << c.flags.size();
    EXPECT_THROW(review_standard::doubts_of("REVIEW", {"unknown_flag"}), KeyError);
}

TEST(BilingualSessionPrepare, SidesWithoutRowsAreRefusedByTheirCause) {
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    // Returns the refusal code with the count of table paragraphs, since the two together tell the
    // causes apart. It also checks that a refused first prepare leaves revision 0 and no
    // candidates.
    const auto prepare = [](const std::vector<std::string>& lines, const char* a, const char* b) {
        IrBilingualSession session(word_file(lines), "scene.docx");
        Json request = Json{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"sourceLanguage", a},
                            {"targetLanguage", b}, {"profile", separate_profile()}};
        const std::string code = code_of([&] { session.prepare(request); });
        EXPECT_EQ(session.revision, 0);
        EXPECT_TRUE(session.candidates.empty());
        return std::make_pair(code, session.created()["excludedTableParagraphCount"].get<int>());
    };
    EXPECT_EQ(prepare({"A quiet room.", "Nobody speaks.", "一个安静的房间。"}, "en", "zh"),
              (std::make_pair(std::string("NO_DIALOGUE"), 0)));
    // The turns stand only in tables, which recognition leaves out.
    EXPECT_EQ(prepare({"A room.", "|ANNA", "|Hello.", "|ANNA", "|Bye.", "| "}, "en", "zh"),
              (std::make_pair(std::string("TABLE_CONTENT_UNSUPPORTED"), 4)));
}

TEST_F(BilingualSession, CandidateRowsWithoutRouterOrWithAFixedSide) {
    session->prepare(prepare_request());
    // Refers into the session's stored preparation, so prepare must not run again while it is in
    // use.
    const auto& prepared = *session->_prepared;
    const auto hints = docx::role_suggestion::NEUTRAL_HINTS;

    // With neither a router nor a fixed side there is nothing to assign a speech to a language, so
    // the rows land on the source side with their labels alone and no sequence comes back.
    const auto [unrouted, silent] = session->_candidate_rows(prepared, nullptr, std::nullopt, "fr", "zh", hints);
    EXPECT_TRUE(silent.empty());
    EXPECT_TRUE(unrouted["target"].empty());
    ASSERT_EQ(unrouted["source"].size(), 2u);
    EXPECT_EQ(unrouted["source"][0]["sample"], "ANNA");  // its observed label
    EXPECT_EQ(unrouted["source"][0]["occurrenceCount"], 2);
    EXPECT_EQ(unrouted["source"][0]["occurrenceBlockIds"].size(), 2u);  // the label paragraphs alone

    const auto [fixed, spoken] = session->_candidate_rows(prepared, nullptr, v11::Side("target"), "fr", "zh", hints);
    EXPECT_TRUE(fixed["source"].empty());
    ASSERT_EQ(fixed["target"].size(), 2u);
    // Every dialogue block, whatever its language, is one run of the fixed side.
    EXPECT_EQ(fixed["target"][0]["sample"], "Bonjour, Marc.");
    EXPECT_FALSE(fixed["target"][0].contains("suggestedName"));
    // Two labels with two turns each, and two speeches to a turn, give eight entries. With the
    // side fixed all of them carry B, the French ones included.
    EXPECT_EQ(spoken.size(), 8u);
    for (const auto& entry : spoken) EXPECT_EQ(entry.first, "B");

    // A recognition without dialogue gives no rows at all.
    IrBilingualSession quiet(word_file({"A quiet room.", "ANNA", "ANNA"}), "quiet.docx");
    const auto bare = prepared_source(quiet.ir, separate_profile());
    const auto [none, nothing] = quiet._candidate_rows(*bare, nullptr, std::nullopt, "fr", "zh", hints);
    EXPECT_EQ(none.dump(), R"({"source":[],"target":[]})");
    EXPECT_TRUE(nothing.empty());
}

TEST(BilingualReviewStandard, SideDoubtsGiveOneEntryPerRow) {
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    const auto ir = std::make_shared<const docx::DocumentIR>(
        docx::parse_docx(fixture("bilingual_scene.docx"), "bilingual_scene.docx"));
    const auto prepared = prepared_source(ir, separate_profile());
    // A row is a candidate together with the ids that count as its own on this side. The ids are
    // kept apart from the candidate so that a side can own just some of its occurrences.
    std::vector<review_standard::SideRow> rows;
    for (const auto& candidate : prepared->candidates->candidates) {
        std::set<std::string> ids;
        for (const auto& occurrence : candidate.occurrences) ids.insert(occurrence.id);
        rows.emplace_back(candidate, ids);
    }
    ASSERT_EQ(rows.size(), 2u);
    // Evidence that throws must not fail the call. Each row still gets its entry, built from what
    // is known without it, and the entries stay in step with the rows.
    const review_standard::Evidence failing = [](const auto&, const auto&) -> CandidatePlausibilityContext {
        throw std::runtime_error("no evidence");
    };
    EXPECT_TRUE(side_doubts(*prepared->source, {}, "fr", failing).empty());
    const auto doubts = side_doubts(*prepared->source, rows, "fr", failing, std::string());
    ASSERT_EQ(doubts.size(), 2u);
    for (const auto& entry : doubts)
        for (const auto& code : entry)
            EXPECT_NE(std::find(REASONS.begin(), REASONS.end(), code), REASONS.end()) << code;
    // A row whose ids match nothing still gets its entry.
    rows[1].second = {"nothing"};
    EXPECT_EQ(side_doubts(*prepared->source, rows, "fr", failing, std::string("zh")).size(), 2u);
}

TEST(BilingualSessionRows, CrossScriptLabelsKeepOnlyTheirOwnScriptsSide) {
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    IrBilingualSession session(word_file({"ANNA", "Bonjour.", "你好。", "安娜", "是的。", "MARC", "Salut.", "马克", "嗨。",
                                          "ANNA", "Oui.", "安娜", "好。", "MARC", "Non.", "马克", "不。"}),
                               "scripts.docx");
    const Json prepared = session.prepare(Json{{"schemaVersion", "2"}, {"importSessionId", session.session_id},
                                               {"sourceLanguage", "fr"}, {"targetLanguage", "zh"},
                                               {"profile", separate_profile()}});
    const auto labels = [&](const char* side) {
        std::vector<std::string> out;
        for (const auto& row : session.candidates[side]) {
            // Row ids count from 0 on each side without holes, even where a label was left out of
            // that side. Decisions are matched by these ids.
            EXPECT_EQ(row["rowId"], out.size());
            out.push_back(row["labelKey"]);
        }
        return out;
    };
    // ANNA owns the Chinese line after its French one, but a Latin label has no row on the Chinese side.
    EXPECT_EQ(labels("source"), (std::vector<std::string>{"ANNA", "MARC"}));
    EXPECT_EQ(labels("target"), (std::vector<std::string>{"安娜", "马克"}));
    EXPECT_EQ(prepared["candidates"], session.candidates["source"]);
    ASSERT_GE(session.sequence.size(), 3u);
    // The first turn holds a French and a Chinese line before the next label, so entry 0 is A for
    // ANNA and entry 1 is B, also for ANNA.
    EXPECT_EQ(session.sequence[1], (SequenceEntry{"B", U"ANNA"}));  // its speech stays in the sequence
    EXPECT_EQ(session.sequence[2], (SequenceEntry{"B", U"安娜"}));
}

TEST_F(BilingualSession, ViewsFollowTheLastPreparation) {
    // Before a preparation the views answer empty, but routing a text throws: it needs the
    // language split that prepare sets up.
    EXPECT_TRUE(session->observations().empty());
    EXPECT_FALSE(session->splitter());
    EXPECT_FALSE(session->language_model());
    EXPECT_THROW(session->_route(U"Bonjour."), std::logic_error);
    session->prepare(prepare_request());
    EXPECT_EQ(session->observations().size(), session->_prepared->recognition.blocks().size());
    EXPECT_FALSE(session->language_model());  // two script families need no same-script model
    // Routing works on the lines inside one text, so a paragraph holding both languages comes back
    // as two pieces in their original order.
    const auto routed = session->_route(U"Bonjour.\n你好。");
    EXPECT_EQ(routed, (std::vector<std::pair<std::string, std::u32string>>{{"A", U"Bonjour."}, {"B", U"你好。"}}));
    // French and English share a script: this script's Chinese lines give the English side no speaker,
    // and the refused preparation leaves the earlier one in place.
    EXPECT_EQ(code_of([&] { session->prepare(prepare_request("fr", "en")); }), "NO_DIALOGUE");
    EXPECT_FALSE(session->language_model());
    EXPECT_EQ(session->b, "zh-Hans");
}

TEST(BilingualSessionRows, TwoNameLabelsSuggestANamePerSideAndAnnotatedOnesAMerge) {
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    // Three labels stand here, each twice: two that carry a Latin and a Chinese name together, and
    // one with a remark in brackets.
    IrBilingualSession session(word_file({"ANNA 安娜", "Bonjour.", "你好。", "MARC 马克", "Salut.", "嗨。", "ANNA 安娜",
                                          "Oui.", "是。", "MARC (bas)", "Non.", "不。", "MARC 马克", "Bon.", "好。", "MARC (bas)", "Si.", "对。"}),
                               "names.docx");
    session.prepare(Json{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"sourceLanguage", "fr"},
                         {"targetLanguage", "zh"}, {"profile", separate_profile()}});
    const Json& source = session.candidates["source"];
    const Json& target = session.candidates["target"];
    ASSERT_EQ(source.size(), 3u);
    ASSERT_EQ(target.size(), 3u);
    // From a label with two names each side is offered the part in its own script. The suggestion
    // is a separate field, and the label key stays whole.
    EXPECT_EQ(source[0]["suggestedName"], "ANNA");
    EXPECT_EQ(target[0]["suggestedName"], "安娜");
    EXPECT_EQ(target[1]["suggestedName"], "马克");
    // A row without a merge still has the key, with null as its value, whereas a missing
    // suggestedName leaves the key out. Readers have to treat the two differently.
    EXPECT_EQ(source[0]["mergeSuggestion"], nullptr);
    EXPECT_EQ(source[2]["labelKey"], "MARC (bas)");
    EXPECT_FALSE(source[2].contains("suggestedName"));
    // MARC on its own is no label in this document; the base comes from cutting off the remark.
    // The suggestion depends on the label alone, so it is the same on both sides.
    EXPECT_EQ(source[2]["mergeSuggestion"].dump(), R"({"kind":"group","baseKey":"MARC"})");
    EXPECT_EQ(target[2]["mergeSuggestion"], source[2]["mergeSuggestion"]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : source[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"rowId", "labelKey", "occurrenceCount", "sample", "suggestion", "reasons",
                                              "aliasOf", "occurrenceBlockIds", "mergeSuggestion", "suggestedName"}));
}

TEST(BilingualSessionServices, PreparedSourceAndItsPlaces) {
    const auto ir = std::make_shared<const docx::DocumentIR>(
        docx::parse_docx(fixture("bilingual_scene.docx"), "bilingual_scene.docx"));
    try {
        // The last argument is put in front of each issue's path, so a caller can point into its
        // own request. In the session's prepare the paths stay inside the profile instead.
        prepared_source(ir, Json{{"version", "11"}}, "/sides/0");
        ADD_FAILURE() << "an invalid profile was prepared";
    } catch (const BilingualError& e) {
        EXPECT_EQ(e.code, "INVALID_PROFILE");
        ASSERT_FALSE(e.issues.empty());
        for (const auto& issue : e.issues) EXPECT_EQ(issue.path.rfind("/sides/0", 0), 0u) << issue.path;
    }
    const auto prepared = prepared_source(ir, separate_profile());
    // Every candidate is left unresolved, yet its speeches are recognised.
    for (const auto& resolution : prepared->roster->resolutions) EXPECT_EQ(resolution.kind, "unresolved");
    EXPECT_EQ(prepared->recognition.occurrences.size(), 4u);
    const SourcePlaces places(*prepared);
    const auto& units = prepared->source->units;
    // A unit's order is its index in the source together with a second number, 0 here. The pairs
    // compare in document order. An id that is not in the source throws instead of sorting
    // somewhere.
    EXPECT_EQ(places.order(units[3].id), (std::pair<std::int64_t, std::int64_t>{3, 0}));
    EXPECT_THROW(places.order("irb:none"), KeyError);
    const auto& block = prepared->recognition.blocks()[1];
    EXPECT_EQ(places.block(block).size(), 1u);
    // This label stands in one paragraph, so its occurrence resolves to that one unit id.
    EXPECT_EQ(places.occurrence(prepared->candidates->candidates[0].occurrences[0]),
              (std::vector<std::string>{prepared->candidates->candidates[0].occurrences[0].unit_id}));
}

}  // namespace
}  // namespace leafmill::bilingual::ir_session
