/*
 * Checks how a whole document, as an object or as a JSON payload, receives and keeps its identity,
 * line hashes, anchors, current revision and project reference. Tests on the object call
 * ensure_document_contract, change the document, call again and compare revision numbers; creating
 * an anchor or asking for a reference brings the contract up to date as well. Tests on payloads
 * run normalize_legacy_contract_payload, often on the result of an earlier upgrade with one member
 * edited. Refusals are compared by their message.
 */
#include <gtest/gtest.h>

#include "app/models/script_contract.h"

using namespace tarvo::models;

namespace {

SubtitleDocument doc_with(int n) {
    SubtitleDocument doc;
    for (int i = 1; i <= n; ++i) {
        doc.cues->push_back(std::make_shared<Cue>(i, QStringLiteral("A"), QStringLiteral("line %1").arg(i)));
    }
    return doc;
}

// No context hash is set, so one that is seen later was written by the call under test.
ScriptAnchor anchor(const QString& id, const QString& line_id, const QString& status = "exact") {
    ScriptAnchor a;
    a.anchor_id = id;
    a.line_id = line_id;
    a.status = status;
    return a;
}

// Turns the outcome of a call into text: the message of a ScriptContractError, or a marker when
// nothing was thrown. An exception of another type passes through and fails the test.
template <typename F>
std::string contract_message(F&& f) {
    try {
        f();
    } catch (const ScriptContractError& e) {
        return e.what();
    }
    return "<no ScriptContractError>";
}

}  // namespace

TEST(DocumentContract, NewDocumentGetsIdentityAndFirstRevision) {
    SubtitleDocument doc = doc_with(2);
    // Taken before the line hashes are filled in. The script hash is computed from the cue text,
    // so it must equal the doc_hash written by the call.
    const QString hash = script_hash(*doc.cues);
    const ScriptRevision r = ensure_document_contract(doc);
    // With no identifier given, one is derived from the script hash, so equal scripts get equal
    // identifiers. The online identifier then falls back to the same value.
    EXPECT_EQ(doc.doc_uuid, legacy_project_id(hash));
    EXPECT_EQ(doc.online_script_id, doc.doc_uuid);
    EXPECT_EQ(doc.doc_hash, hash);
    EXPECT_EQ((*doc.cues)[1]->line_hash, line_context_hash(*(*doc.cues)[1]));
    EXPECT_EQ(r.revision_number(), 1);
    EXPECT_FALSE(r.parent_revision_id().has_value());
    // No anchors and no cues both project to an empty JSON array, hence the same hash.
    EXPECT_EQ(r.anchor_hash(), script_hash(CueList{}));
    // The document carries no times, so the epoch is used and not the clock; a first revision can
    // thus be reproduced.
    EXPECT_EQ(r.created_at(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(r.revision_id(), _revision_id(*doc.doc_uuid, 1, std::nullopt, hash, r.anchor_hash()));
}

TEST(DocumentContract, KeepsGivenOnlineIdAndPublishesOnlyOnHashChange) {
    SubtitleDocument doc = doc_with(3);
    doc.online_script_id = QStringLiteral("online-7");
    doc.anchors.push_back(anchor("a", "2"));
    doc.anchors.push_back(anchor("b", "3"));
    const ScriptRevision first = ensure_document_contract(doc);
    EXPECT_EQ(doc.online_script_id, QStringLiteral("online-7"));
    // Nothing that is hashed has changed, so the stored revision comes back and the time passed in
    // is ignored.
    EXPECT_EQ(ensure_document_contract(doc, QStringLiteral("2030-01-01T00:00:00Z")), first);
    EXPECT_EQ(doc.script_revision->created_at(), first.created_at());

    (*doc.cues)[0]->set_translation("en", "hello");
    (*doc.cues)[0]->notes = QStringLiteral("n");
    // Translations, notes and the order of the anchors lie outside both hashes, so no revision
    // follows. The swap also moves anchor a to index 1, where the checks further down look for it.
    std::swap(doc.anchors[0], doc.anchors[1]);
    EXPECT_EQ(ensure_document_contract(doc), first);
    // Building the dictionary must not publish a revision of its own.
    canonical_contract_dict(doc);
    EXPECT_EQ(doc.script_revision->revision_number(), 1);

    (*doc.cues)[1]->line = QStringLiteral("changed");
    const ScriptRevision second = ensure_document_contract(doc, QStringLiteral("given-time"));
    EXPECT_EQ(second.revision_number(), 2);
    EXPECT_EQ(second.parent_revision_id(), first.revision_id());
    EXPECT_EQ(second.created_at(), "given-time");
    const QString new_hash = line_context_hash(*(*doc.cues)[1]);
    EXPECT_EQ((*doc.cues)[1]->line_hash, new_hash);
    EXPECT_EQ(doc.anchors[1].anchor_id, "a");
    EXPECT_EQ(doc.anchors[1].context_line_hash, new_hash);

    // Reordered cues change the script hash.
    std::swap((*doc.cues)[0], (*doc.cues)[2]);
    EXPECT_EQ(ensure_document_contract(doc).revision_number(), 3);
}

TEST(DocumentContract, AnchorsOfRemovedLines) {
    SubtitleDocument doc = doc_with(3);
    doc.anchors.push_back(anchor("live", "3"));
    // The test keeps this object as the expected value; the document holds a copy. Its hash
    // matches no cue, so a refresh of any kind would show.
    ScriptAnchor frozen = anchor("frozen", "3", "needs_review");
    frozen.status_reason = QStringLiteral("ambiguous_reindex");
    frozen.context_line_hash = QStringLiteral("sha256:old");
    doc.anchors.push_back(frozen);
    ensure_document_contract(doc);
    // Both anchors lose their line. The live one becomes broken, with a reason that differs from
    // the context_line_removed of renumbering, while the one in needs_review stays equal to its
    // copy in each field.
    doc.cues->pop_back();
    EXPECT_EQ(ensure_document_contract(doc).revision_number(), 2);
    EXPECT_EQ(doc.anchors[0].status, "broken");
    EXPECT_EQ(doc.anchors[0].status_reason, QStringLiteral("context_line_missing"));
    EXPECT_EQ(doc.anchors[1], frozen);
}

TEST(DocumentContract, OtherProfileGivesNextRevision) {
    SubtitleDocument doc = doc_with(1);
    const ScriptRevision r = ensure_document_contract(doc);
    // The hashes are kept and only the line hash profile differs. Number 4 makes a continued
    // count, 5, distinct from a restart at 1.
    doc.script_revision = ScriptRevision(r.revision_id(), 4, std::nullopt, r.created_at(), r.script_hash(),
                                         r.anchor_hash(), "old-profile", r.script_hash_profile());
    // A differing profile is enough for a new revision, since a hash can be compared only with
    // hashes made by the same rule.
    const ScriptRevision next = ensure_document_contract(doc);
    EXPECT_EQ(next.revision_number(), 5);
    EXPECT_EQ(next.line_hash_profile(), LINE_HASH_PROFILE);
}

TEST(DocumentContract, Refusals) {
    SubtitleDocument doc = doc_with(2);
    (*doc.cues)[1]->id = 1;
    // Both cues now carry the id 1, so a line_id of "1" would no longer name one line.
    EXPECT_EQ(contract_message([&] { ensure_document_contract(doc); }),
              "revision-scoped line_id values must be unique");
    // A refusal does not undo earlier steps: the identity is already set when the check fails, but
    // no revision is stored. A caller that catches the error holds a document that has changed.
    EXPECT_FALSE(doc.script_revision.has_value());
    EXPECT_TRUE(doc.doc_uuid.has_value());

    SubtitleDocument dup = doc_with(1);
    dup.anchors = {anchor("a1", "1"), anchor("a1", "1")};
    EXPECT_EQ(contract_message([&] { ensure_document_contract(dup); }), "duplicate anchor_id 'a1'");
    SubtitleDocument bad_edge = doc_with(1);
    bad_edge.anchors = {anchor("a", "1")};
    bad_edge.anchors[0].edge = QStringLiteral("Before");
    EXPECT_EQ(contract_message([&] { ensure_document_contract(bad_edge); }),
              "unsupported anchor edge 'Before'");
}

TEST(DocumentContract, ProjectRefAndContractDict) {
    SubtitleDocument doc = doc_with(7);
    doc.anchors.push_back(anchor("a", "7"));
    // No contract exists yet, so this call has to publish the first revision before it can name a
    // version and a hash.
    const ProjectRef ref = project_ref_for(doc);
    EXPECT_EQ(ref.key().app_id(), "pelsa");
    EXPECT_EQ(ref.key().project_id(), *doc.doc_uuid);
    EXPECT_EQ(ref.role(), "script");
    EXPECT_EQ(ref.project_version(), doc.script_revision->revision_id());
    EXPECT_EQ(ref.project_hash(), doc.script_revision->script_hash());
    // Nothing changed in between, so asking again publishes nothing and gives an equal reference.
    EXPECT_EQ(project_ref_for(doc), ref);
    EXPECT_EQ(doc.anchors[0].context_line_hash, line_context_hash(*(*doc.cues)[6]));

    const Json dict = canonical_contract_dict(doc);
    std::vector<std::string> keys;
    for (auto it = dict.begin(); it != dict.end(); ++it) keys.push_back(it.key());
    // Members are iterated in the order they were inserted, which is not alphabetical here, and
    // that order is part of the expected result.
    EXPECT_EQ(keys, (std::vector<std::string>{"project_ref", "script_revision", "anchors"}));
    EXPECT_EQ(dict["project_ref"], ref.to_dict());
    EXPECT_EQ(dict["anchors"][0], doc.anchors[0].to_dict());
}

// ---- payload upgrade ----

namespace {
// Combines what an upgrade has to deal with: no contract at all, a stable_line_id member, a wrong
// line hash, a null character and a cue without a hash.
Json legacy_payload() {
    return Json::parse(R"({"meta":{},"cues":[
        {"id":1,"character":"A","line":"one","stable_line_id":"s1","line_hash":"sha256:wrong"},
        {"id":2,"character":null,"line":"two"}]})");
}

// The payload is taken by value because the upgrade edits its argument in place; the caller's
// value stays available for comparison.
Json upgraded(Json payload) {
    normalize_legacy_contract_payload(payload);
    return payload;
}

std::string upgrade_message(Json payload) {
    return contract_message([&] { normalize_legacy_contract_payload(payload); });
}
}  // namespace

TEST(ContractUpgrade, LegacyPayloadGetsCompleteContract) {
    const Json out = upgraded(legacy_payload());
    const QString hash = script_hash(out["cues"]);
    EXPECT_FALSE(out["cues"][0].contains("stable_line_id"));
    // The wrong hash is replaced and not refused, because no revision is stored yet. With a stored
    // revision the same difference is an error.
    EXPECT_EQ(out["cues"][0]["line_hash"], tarvo::utils::to_json(line_context_hash(out["cues"][0])));
    EXPECT_EQ(out["meta"]["doc_uuid"], tarvo::utils::to_json(legacy_project_id(hash)));
    EXPECT_EQ(out["meta"]["online_script_id"], out["meta"]["doc_uuid"]);
    EXPECT_EQ(out["meta"]["doc_hash"], tarvo::utils::to_json(hash));
    EXPECT_EQ(out["anchors"], Json::array());
    const Json& rev = out["script_revision"];
    // rev_ and 26 hexadecimal digits make 30 characters.
    EXPECT_EQ(rev["revision_id"].get<std::string>().size(), 30u);
    EXPECT_EQ(rev["revision_number"], 1);
    EXPECT_TRUE(rev["parent_revision_id"].is_null());
    EXPECT_EQ(rev["created_at"], "1970-01-01T00:00:00Z");
    EXPECT_EQ(out["project_ref"]["project_version"], rev["revision_id"]);
    EXPECT_EQ(out["project_ref"]["key"]["app_id"], "pelsa");
    // Neither the clock nor a random value enters this upgrade, so the same input gives the same
    // contract twice.
    EXPECT_EQ(upgraded(legacy_payload()), out);

    // An upgraded payload passes the upgrade again unchanged.
    EXPECT_EQ(upgraded(out), out);

    Json with_online = legacy_payload();
    with_online["meta"]["online_script_id"] = "keep";
    // The empty updated_at is passed over in favour of created_at, and 14:00 at +02:00 becomes
    // 12:00 UTC.
    with_online["meta"]["updated_at"] = "";
    with_online["meta"]["created_at"] = "2024-05-01T14:00:00+02:00";
    const Json kept = upgraded(with_online);
    EXPECT_EQ(kept["meta"]["online_script_id"], "keep");
    EXPECT_EQ(kept["script_revision"]["created_at"], "2024-05-01T12:00:00Z");
}

TEST(ContractUpgrade, CurrentLineHashesAreTakenAsTheyStand) {
    // A payload whose line hashes are current (as the writer builds it) comes
    // out the same whether they are taken or computed again, anchors included.
    Json current = upgraded(legacy_payload());
    current["anchors"] = Json::parse(R"([{"anchor_id":"a","line_id":"2","edge":"after","status":"exact",
                                          "context_line_hash":null,"status_reason":null}])");
    // The added anchor no longer fits the stored revision and reference. Setting both to null
    // makes the upgrade build them again; left in place, they would be refused.
    current["script_revision"] = nullptr;
    current["project_ref"] = nullptr;
    Json computed = current;
    normalize_legacy_contract_payload(computed);
    Json taken = current;
    // The flag is a promise by the caller that each stored line hash fits its text, so it may be
    // given only when that holds.
    normalize_legacy_contract_payload(taken, /*hashes_current=*/true);
    EXPECT_EQ(taken, computed);
    EXPECT_EQ(taken["anchors"][0]["context_line_hash"], computed["cues"][1]["line_hash"]);

    // Without the promise a stale stored hash is replaced by the computed one.
    Json stale = current;
    stale["cues"][0]["line_hash"] = "sha256:stale";
    normalize_legacy_contract_payload(stale);
    EXPECT_EQ(stale["cues"][0]["line_hash"], computed["cues"][0]["line_hash"]);
}

TEST(ContractUpgrade, StoredContractIsCheckedAgainstCues) {
    Json current = upgraded(legacy_payload());
    current["anchors"] = Json::parse(R"([{"anchor_id":"a","line_id":"2","edge":"after","status":"exact",
                                          "context_line_hash":null,"status_reason":null,"new":1}])");
    current["script_revision"] = nullptr;
    current["project_ref"] = nullptr;
    // This second pass publishes a revision over the new anchor and gives the complete payload
    // that the cases below start from.
    current = upgraded(current);
    EXPECT_EQ(current["anchors"][0]["new"], 1);
    EXPECT_EQ(current["anchors"][0]["context_line_hash"],
              tarvo::utils::to_json(line_context_hash(current["cues"][1])));
    // The unedited payload passes unchanged, so a refusal below is due to the edit of its case.
    EXPECT_EQ(upgraded(current), current);

    // Some messages depend on the order of the checks. "line text" also clears the line hash,
    // since a stale one would be reported first as a line hash mismatch. "missing line" complains
    // about the anchor hash and not the line, because the anchor becomes broken and that alters
    // what is hashed. In "same id" the text "1" equals the number 1 once both are text.
    const struct {
        const char* what;
        std::function<void(Json&)> edit;
        const char* message;
    } cases[] = {
        {"line hash", [](Json& p) { p["cues"][0]["line_hash"] = "sha256:x"; },
         "stored line_hash does not match pelsa-line-context-v1"},
        {"line text", [](Json& p) { p["cues"][0]["line"] = "edited"; p["cues"][0]["line_hash"] = nullptr; },
         "immutable script_revision hash does not match cues"},
        {"anchors kind", [](Json& p) { p["anchors"] = "x"; }, "anchors must be an array"},
        {"same id", [](Json& p) { p["cues"][1]["id"] = "1"; }, "revision-scoped line_id values must be unique"},
        {"no ids", [](Json& p) { p["cues"][0].erase("id"); p["cues"][1].erase("id"); },
         "revision-scoped line_id values must be unique"},
        {"anchor kind", [](Json& p) { p["anchors"].push_back(3); }, "anchor must be an object"},
        {"dup anchor", [](Json& p) { p["anchors"].push_back(p["anchors"][0]); }, "duplicate anchor_id 'a'"},
        {"missing line", [](Json& p) { p["anchors"][0]["line_id"] = "9"; },
         "immutable script_revision anchor_hash does not match anchors"},
        {"revision kind", [](Json& p) { p["script_revision"] = Json::array(); }, "script_revision must be an object"},
        {"revision text", [](Json& p) { p["script_revision"] = "r"; }, "script_revision must be an object"},
        {"profile", [](Json& p) { p["script_revision"]["line_hash_profile"] = "v0"; }, "unsupported line hash profile"},
        {"script profile", [](Json& p) { p["script_revision"]["script_hash_profile"] = "v0"; },
         "unsupported script hash profile"},
        {"ref role", [](Json& p) { p["project_ref"].erase("role"); }, "project_ref does not match document revision"},
        {"ref kind", [](Json& p) { p["project_ref"] = "x"; }, "project_ref does not match document revision"},
    };
    for (const auto& c : cases) {
        // Each case edits its own copy, so the edits do not add up.
        Json p = current;
        c.edit(p);
        EXPECT_EQ(upgrade_message(p), c.message) << c.what;
    }
}

TEST(ContractUpgrade, AnchorStatusesWithStoredRevision) {
    Json base = upgraded(legacy_payload());
    base["anchors"] = Json::parse(R"([
        {"anchor_id":"mismatch","line_id":1,"edge":"before","status":"exact","context_line_hash":"sha256:x"},
        {"anchor_id":"frozen","line_id":1,"status":"broken","context_line_hash":"sha256:y","status_reason":"r"},
        {"anchor_id":"gone","line_id":5,"status":"relocated"}])");
    // Build the revision the writer would have stored over these anchors.
    Json fresh = base;
    fresh["script_revision"] = nullptr;
    fresh["project_ref"] = nullptr;
    const Json no_revision = upgraded(fresh);
    EXPECT_EQ(no_revision["anchors"][0]["status"], "exact");  // no stored revision: hash just refreshed
    EXPECT_EQ(no_revision["anchors"][0]["line_id"], "1");
    EXPECT_EQ(no_revision["anchors"][1]["context_line_hash"], "sha256:y");
    EXPECT_EQ(no_revision["anchors"][2]["status"], "broken");
    EXPECT_EQ(no_revision["anchors"][2]["status_reason"], "context_line_missing");
    // A missing line has no text to hash, so the absent hash comes out as null.
    EXPECT_TRUE(no_revision["anchors"][2]["context_line_hash"].is_null());

    Json stored = base;
    Json expected_anchors = no_revision["anchors"];
    // With a stored revision the mismatch counts as a sign that the text changed under the anchor.
    // The old hash is kept, and the anchor is marked needs_review where it was refreshed before.
    expected_anchors[0]["status"] = "needs_review";
    expected_anchors[0]["status_reason"] = "context_hash_mismatch";
    expected_anchors[0]["context_line_hash"] = "sha256:x";
    // The stored hash has to cover the anchors as they come out, because the comparison with the
    // revision is made after the statuses are settled. A hash over the anchors as given would be
    // refused.
    stored["script_revision"]["anchor_hash"] = tarvo::utils::to_json(anchor_hash(expected_anchors));
    stored["project_ref"] = nullptr;
    const Json out = upgraded(stored);
    EXPECT_EQ(out["anchors"], expected_anchors);
}

TEST(ContractUpgrade, ProjectRefCarriedMembers) {
    Json p = upgraded(legacy_payload());
    // One unknown member is added at the top and one inside key; both must survive, and the outer
    // one follows the four known members.
    p["project_ref"]["later"] = true;
    p["project_ref"]["key"]["zone"] = "x";
    const Json out = upgraded(p);
    std::vector<std::string> keys;
    for (auto it = out["project_ref"].begin(); it != out["project_ref"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "role", "project_version", "project_hash", "later"}));
    EXPECT_EQ(out["project_ref"]["key"]["zone"], "x");
    // The reduced form drops both additions, so a comparison made on it is not disturbed by
    // members unknown to this code.
    EXPECT_EQ(_known_project_ref(p["project_ref"]).size(), 4u);
    EXPECT_FALSE(_known_project_ref(p["project_ref"])["key"].contains("zone"));
}

// ---- anchor creation and references ----

TEST(AnchorCreation, PlacesAnchorsAndPublishes) {
    SubtitleDocument doc = doc_with(3);
    // The first revision is published here, so the count below measures the two creations alone:
    // each publishes one, which gives before + 2.
    const qint64 before = ensure_document_contract(doc).revision_number();
    const ScriptAnchor by_int = create_anchor(doc, Json(3), "after", QStringLiteral("i"));
    const ScriptAnchor by_text = create_anchor(doc, Json("3"), "before");
    EXPECT_EQ(by_int.line_id, "3");
    EXPECT_EQ(by_text.line_id, "3");
    // Without a given identifier one is generated: the 7 characters of anchor_ and 32 more, 39 in
    // all.
    EXPECT_TRUE(by_text.anchor_id.startsWith("anchor_"));
    EXPECT_EQ(by_text.anchor_id.size(), 39);
    EXPECT_EQ(by_int.context_line_hash, line_context_hash(*(*doc.cues)[2]));
    EXPECT_EQ(doc.anchors.size(), 2u);
    EXPECT_EQ(doc.script_revision->revision_number(), before + 2);

    // Runs a call that must be refused and checks that the anchors and the revision are as before.
    // Both are read before the call, since a creation that published first and failed later would
    // show only there.
    const auto unchanged = [&](auto&& call, const std::string& message) {
        const std::size_t anchors = doc.anchors.size();
        const QString revision = doc.script_revision->revision_id();
        EXPECT_EQ(contract_message(call), message);
        EXPECT_EQ(doc.anchors.size(), anchors);
        EXPECT_EQ(doc.script_revision->revision_id(), revision);
    };
    unchanged([&] { create_anchor(doc, Json(9), "after"); }, "unknown revision-scoped line_id '9'");
    unchanged([&] { create_anchor(doc, Json(1), "after", QStringLiteral("i")); }, "duplicate anchor_id 'i'");
    // A blank identifier does not count as absent: it is refused, and none is generated in its
    // place.
    unchanged([&] { create_anchor(doc, Json(1), "after", QStringLiteral("   ")); }, "anchor_id must be non-empty");
    unchanged([&] { create_anchor(doc, Json(1), "AFTER"); }, "unsupported anchor edge 'AFTER'");
}

TEST(AnchorReference, NamesRevisionAndLine) {
    SubtitleDocument doc = doc_with(2);
    const ScriptAnchor a = create_anchor(doc, Json(2), "before", QStringLiteral("a"));
    // create_anchor has already published, so the reference names the revision that includes this
    // anchor.
    const Json ref = script_anchor_ref(doc, a);
    EXPECT_EQ(ref["script_id"], tarvo::utils::to_json(*doc.doc_uuid));
    EXPECT_EQ(ref["script_version"], tarvo::utils::to_json(doc.script_revision->revision_id()));
    EXPECT_EQ(ref["context_line_ref"]["line_id"], "2");
    EXPECT_EQ(ref["context_line_ref"]["line_hash"], tarvo::utils::to_json(line_context_hash(*(*doc.cues)[1])));
    std::vector<std::string> keys;
    for (auto it = ref.begin(); it != ref.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"script_id", "anchor_id", "script_version", "script_hash",
                                              "context_line_ref"}));

    doc.cues->pop_back();
    EXPECT_EQ(contract_message([&] { script_anchor_ref(doc, doc.anchors[0]); }), "anchor 'a' has no context segment");
    EXPECT_EQ(doc.anchors[0].status, "broken");

    // A broken anchor whose line exists still gets a fresh reference.
    ScriptAnchor broken = anchor("b", "1", "broken");
    const Json broken_ref = script_anchor_ref(doc, broken);
    EXPECT_EQ(broken_ref["context_line_ref"]["line_hash"], tarvo::utils::to_json(line_context_hash(*(*doc.cues)[0])));
}
