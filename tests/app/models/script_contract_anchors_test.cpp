/*
 * Checks the script contract on single values and small lists: quoting, revision identifiers and
 * times, anchor and revision records read from JSON, and the renumbering of cues. The renumbering
 * tests share one pattern: build cues numbered from 1, disturb the list, attach anchors by the old
 * identifiers, call renumber_cues_preserving_anchors once and look at both lists, which it changes
 * in place. Expected hashes are computed from the cues after the call.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>

#include "app/models/script_contract.h"

using namespace tarvo::models;

namespace {

CuePtr cue(qint64 id, const QString& line) {
    return std::make_shared<Cue>(id, QStringLiteral("A"), line);
}

CueList cues_1_to(int n) {
    CueList out;
    for (int i = 1; i <= n; ++i) out.push_back(cue(i, QStringLiteral("line %1").arg(i)));
    return out;
}

// The old hash cannot equal a computed one, since "old" is not hexadecimal; a test can therefore
// see whether a call refreshed the hash or left it alone.
ScriptAnchor anchor(const QString& id, const QString& line_id, const QString& status = "exact",
                    std::optional<QString> reason = std::nullopt) {
    ScriptAnchor a;
    a.anchor_id = id;
    a.line_id = line_id;
    a.status = status;
    a.status_reason = std::move(reason);
    a.context_line_hash = QStringLiteral("sha256:old");
    return a;
}

}  // namespace

TEST(ContractVocabulary, QuoteValue) {
    // Single quotes are the default. A value with only a single quote inside switches to double
    // quotes, and one with both kinds goes back to single quotes and escapes the inner one.
    EXPECT_EQ(quote_value("a1"), "'a1'");
    EXPECT_EQ(quote_value("it's"), "\"it's\"");
    EXPECT_EQ(quote_value("it's \"x\""), "'it\\'s \"x\"'");
    EXPECT_EQ(quote_value("a\\b\n\t\x01"), "'a\\\\b\\n\\t\\x01'");
    EXPECT_EQ(quote_value(QString::fromUtf8("台词")), QString::fromUtf8("'台词'"));
    // Being outside ASCII is no reason to escape, as the Chinese text above shows; the line
    // separator is escaped because it would not be visible in a message.
    EXPECT_EQ(quote_value(QString(QChar(0x2028))), "'\\u2028'");
}

TEST(ContractVocabulary, UnknownFieldsAreDeepCopies) {
    const Json input = Json::parse(R"({"anchor_id":"a","x":{"deep":[1]},"edge":"after"})");
    Json out = _unknown_fields(input, ANCHOR_FIELDS);
    // anchor_id and edge are known fields, so x alone is left. The assertion must stop the test on
    // failure, because out["x"] below would insert a null member if x were absent.
    ASSERT_EQ(out.size(), 1u);
    out["x"]["deep"].push_back(2);
    EXPECT_EQ(input["x"]["deep"].size(), 1u);
}

TEST(ContractVocabulary, RevisionIdentifier) {
    // The literal pins the derivation: rev_ and 26 hexadecimal digits. If it changed, identifiers
    // computed now would no longer match those stored earlier.
    EXPECT_EQ(_revision_id("doc-1", 1, std::nullopt, "sha256:11", "sha256:22"),
              "rev_ed095a9a7f87ea44e0d07b2951");
    const QString base = _revision_id("doc-1", 1, std::nullopt, "sha256:11", "sha256:22");
    // One of the five inputs changes at a time, and each must change the identifier; otherwise two
    // different revisions could share one.
    EXPECT_NE(_revision_id("doc-2", 1, std::nullopt, "sha256:11", "sha256:22"), base);
    EXPECT_NE(_revision_id("doc-1", 2, std::nullopt, "sha256:11", "sha256:22"), base);
    EXPECT_NE(_revision_id("doc-1", 1, QStringLiteral("rev_x"), "sha256:11", "sha256:22"), base);
    EXPECT_NE(_revision_id("doc-1", 1, std::nullopt, "sha256:12", "sha256:22"), base);
    EXPECT_NE(_revision_id("doc-1", 1, std::nullopt, "sha256:11", "sha256:23"), base);
}

TEST(ContractVocabulary, RevisionCreationTime) {
    SubtitleDocument doc;
    doc.meta.created_at = QStringLiteral("2024-05-01T14:00:00+02:00");
    // Without a previous revision the time comes from the document: updated_at if it has text,
    // else created_at, else the epoch. Here 14:00 at +02:00 becomes 12:00 UTC.
    EXPECT_EQ(_revision_created_at(doc, std::nullopt), "2024-05-01T12:00:00Z");
    doc.meta.updated_at = QStringLiteral("");
    EXPECT_EQ(_revision_created_at(doc, std::nullopt), "2024-05-01T12:00:00Z");
    doc.meta.updated_at = QStringLiteral("2025-01-02T03:04:05Z");
    EXPECT_EQ(_revision_created_at(doc, std::nullopt), "2025-01-02T03:04:05Z");
    SubtitleDocument empty;
    EXPECT_EQ(_revision_created_at(empty, std::nullopt), "1970-01-01T00:00:00Z");

    // With a previous revision the time is read from the clock, although doc still holds an
    // updated_at.
    const ScriptRevision previous("rev_x", 1, std::nullopt, "2024-01-01T00:00:00Z", "s", "a");
    const QString now = _revision_created_at(doc, previous);
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z$)"));
    EXPECT_TRUE(form.match(now).hasMatch()) << now.toStdString();
    // A time on a whole second drops its fraction, so six zeros must not appear.
    EXPECT_FALSE(now.endsWith(QLatin1String(".000000Z")));
    EXPECT_TRUE(now.startsWith(QDateTime::currentDateTimeUtc().toString("yyyy-")));
}

TEST(AnchorValidation, RulesInOrder) {
    // The cases break three rules, then two, then one, so each message shows which check comes
    // first: identifier, edge, status. The capitalised values also show that matching is case
    // sensitive.
    const struct {
        QString id, edge, status;
        const char* message;
    } cases[] = {
        {"  ", "sideways", "bogus", "anchor_id must be non-empty"},
        {"a", "After", "bogus", "unsupported anchor edge 'After'"},
        {"a", "after", "Exact", "unsupported anchor status 'Exact'"},
    };
    for (const auto& c : cases) {
        ScriptAnchor a = anchor(c.id, "1", c.status);
        a.edge = c.edge;
        try {
            validate_anchor(a);
            ADD_FAILURE() << c.message;
        } catch (const ScriptContractError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(validate_anchor(anchor("a", "1", "needs_review")));
}

TEST(AnchorMapping, ReadsTextFormsAndKeepsUnknownMembers) {
    const Json stored = Json::parse(
        R"({"anchor_id":7,"line_id":3,"edge":"after","status":"relocated",
            "context_line_hash":null,"future":{"k":[1,2]}})");
    const ScriptAnchor a = anchor_from_mapping(stored);
    // Identifiers stored as numbers become text, so 7 and "7" name the same anchor.
    EXPECT_EQ(a.anchor_id, "7");
    EXPECT_EQ(a.line_id, "3");
    EXPECT_FALSE(a.context_line_hash.has_value());
    EXPECT_FALSE(a.status_reason.has_value());
    // Only the unknown member lands in extras; context_line_hash is a known field and stays out
    // even though it is null.
    EXPECT_EQ(a.extras, Json::parse(R"({"future":{"k":[1,2]}})"));

    // A missing status is a RecordError, a fault in the shape of the record. A member that is
    // present but not accepted, like the padded edge below, is a ScriptContractError.
    EXPECT_THROW(anchor_from_mapping(Json::parse(R"({"anchor_id":"a","line_id":"1","edge":"after"})")),
                 RecordError);
    // Nothing is repaired: a padded edge is refused.
    EXPECT_THROW(anchor_from_mapping(Json::parse(
                     R"({"anchor_id":"a","line_id":"1","edge":" after","status":"exact"})")),
                 ScriptContractError);
}

TEST(RevisionMapping, NormalisesAndRequires) {
    Json stored = Json::parse(R"({"revision_id":"rev_1","revision_number":"4","created_at":null,
        "script_hash":"sha256:a","anchor_hash":"sha256:b","line_hash_profile":"pelsa-line-context-v1",
        "script_hash_profile":"pelsa-script-v1","extra":[1]})");
    ScriptRevision r = revision_from_mapping(stored);
    // A null time reads as the epoch, and the text "4" becomes the number 4.
    EXPECT_EQ(r.created_at(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(r.revision_number(), 4);
    EXPECT_FALSE(r.parent_revision_id().has_value());
    EXPECT_EQ(r.extras(), Json::parse(R"({"extra":[1]})"));
    EXPECT_TRUE(r.project_ref_extras().empty());

    stored["created_at"] = "2024-05-01T14:00:00+02:00";
    stored["parent_revision_id"] = nullptr;
    EXPECT_EQ(revision_from_mapping(stored).created_at(), "2024-05-01T12:00:00Z");
    // Text that is no time is kept as given, so an odd stored time does not make the revision
    // unreadable.
    stored["created_at"] = "not a time";
    EXPECT_EQ(revision_from_mapping(stored).created_at(), "not a time");

    // Unlike the time, the number has no fallback. Each value is put into a new copy of stored, so
    // the cases do not affect each other.
    for (const Json& bad : {Json("x4"), Json(nullptr), Json::array(), Json::object(), Json(1.5)}) {
        Json copy = stored;
        copy["revision_number"] = bad;
        EXPECT_THROW(revision_from_mapping(copy), RecordError) << bad.dump();
    }
    Json missing = stored;
    missing.erase("revision_number");
    EXPECT_THROW(revision_from_mapping(missing), RecordError);
}

TEST(LegacyProjectId, StableVersion5Uuid) {
    const QString hash = QStringLiteral("sha256:") + QString(64, QLatin1Char('a'));
    const QString id = legacy_project_id(hash);
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, legacy_project_id(hash));
    // In the form 8-4-4-4-12 the version digit opens the third group, at index 8 + 1 + 4 + 1 = 14.
    EXPECT_EQ(id.at(14), QLatin1Char('5'));
    // The name is the prefix followed by the whole hash text, placed in the standard UUID
    // namespace for URLs.
    EXPECT_EQ(id, QUuid::createUuidV5(QUuid("6ba7b811-9dad-11d1-80b4-00c04fd430c8"),
                                      QByteArray("pelsa-legacy:") + hash.toUtf8())
                      .toString(QUuid::WithoutBraces));
    EXPECT_NE(id, legacy_project_id(QStringLiteral("sha256:b")));
}

TEST(CueRenumbering, AlreadyNumberedRefreshesHashesOnly) {
    CueList cues = cues_1_to(3);
    std::vector<ScriptAnchor> anchors{anchor("a", "2"),
                                      anchor("b", "3", "relocated", QStringLiteral("earlier"))};
    // The identifiers still run 1, 2, 3, so nothing moves: status and reason stay, and only the
    // hash follows the edited text.
    cues[1]->line = QStringLiteral("edited");
    renumber_cues_preserving_anchors(cues, anchors);
    EXPECT_EQ(anchors[0].line_id, "2");
    EXPECT_EQ(anchors[0].status, "exact");
    EXPECT_FALSE(anchors[0].status_reason.has_value());
    EXPECT_EQ(anchors[0].context_line_hash, line_context_hash(*cues[1]));
    EXPECT_EQ(anchors[1].status, "relocated");
    EXPECT_EQ(anchors[1].status_reason, QStringLiteral("earlier"));
}

TEST(CueRenumbering, AfterDeletion) {
    CueList cues = cues_1_to(3);
    cues.erase(cues.begin() + 1);
    std::vector<ScriptAnchor> anchors{anchor("on1", "1"), anchor("on2", "2"), anchor("on3", "3")};
    renumber_cues_preserving_anchors(cues, anchors);
    EXPECT_EQ(cues[1]->id, 2);
    EXPECT_EQ(anchors[0].status, "exact");
    EXPECT_EQ(anchors[1].status, "broken");
    EXPECT_EQ(anchors[1].status_reason, QStringLiteral("context_line_removed"));
    EXPECT_EQ(anchors[1].line_id, "2");
    EXPECT_EQ(anchors[1].context_line_hash, QStringLiteral("sha256:old"));
    EXPECT_EQ(anchors[2].line_id, "2");
    EXPECT_EQ(anchors[2].status, "relocated");
    EXPECT_EQ(anchors[2].status_reason, QStringLiteral("cue_reindexed"));
    EXPECT_EQ(anchors[2].context_line_hash, line_context_hash(*cues[1]));
}

TEST(CueRenumbering, AfterDuplicationWithoutTargets) {
    CueList cues = cues_1_to(3);
    cues.insert(cues.begin() + 2, cue(2, QStringLiteral("line 2")));
    std::vector<ScriptAnchor> anchors{anchor("dup", "2"),
                                      anchor("dup2", "2", "relocated", QStringLiteral("x")),
                                      anchor("on3", "3")};
    renumber_cues_preserving_anchors(cues, anchors);
    // Without targets neither copy is chosen. The earlier relocation of dup2 gives way to the new
    // status and reason.
    for (int i : {0, 1}) {
        EXPECT_EQ(anchors[i].status, "needs_review");
        EXPECT_EQ(anchors[i].status_reason, QStringLiteral("ambiguous_reindex"));
        EXPECT_EQ(anchors[i].line_id, "2");
    }
    EXPECT_EQ(anchors[2].line_id, "4");
    EXPECT_EQ(anchors[2].status, "relocated");
}

TEST(CueRenumbering, ExplicitTargetsAndFrozenAnchors) {
    CueList cues = cues_1_to(3);
    cues.insert(cues.begin() + 2, cue(2, QStringLiteral("copy")));
    std::vector<ScriptAnchor> anchors{anchor("t", "2"),
                                      anchor("frozen", "2", "broken", QStringLiteral("gone")),
                                      anchor("odd", "1")};
    const AnchorTargets targets{
        {"t", {cues[2], QStringLiteral("exact"), std::nullopt}},
        {"frozen", {cues[0], QStringLiteral("exact"), std::nullopt}},
        {"odd", {cues[3], QStringLiteral("weird"), QStringLiteral("why")}},
    };
    const ScriptAnchor frozen_before = anchors[1];
    renumber_cues_preserving_anchors(cues, anchors, &targets);
    EXPECT_EQ(anchors[0].line_id, "3");
    EXPECT_EQ(anchors[0].status, "exact");
    EXPECT_EQ(anchors[0].context_line_hash, line_context_hash(*cues[2]));
    // A broken anchor is left alone even when a target is given for it.
    EXPECT_EQ(anchors[1], frozen_before);
    EXPECT_EQ(anchors[2].line_id, "4");
    // Renumbering writes the status of a target without checking it; validate_anchor is what
    // refuses it.
    EXPECT_EQ(anchors[2].status, "weird");
    EXPECT_EQ(anchors[2].status_reason, QStringLiteral("why"));
    EXPECT_THROW(validate_anchor(anchors[2]), ScriptContractError);
}

TEST(CueRenumbering, EmptyCueListBreaksLiveAnchors) {
    CueList cues;
    std::vector<ScriptAnchor> anchors{anchor("a", "1"), anchor("b", "2", "relocated"),
                                      anchor("c", "1", "needs_review", QStringLiteral("r"))};
    renumber_cues_preserving_anchors(cues, anchors);
    // With no cues left, exact and relocated anchors become broken, while needs_review keeps its
    // status and reason.
    EXPECT_EQ(anchors[0].status, "broken");
    EXPECT_EQ(anchors[1].status_reason, QStringLiteral("context_line_removed"));
    EXPECT_EQ(anchors[2].status, "needs_review");
    EXPECT_EQ(anchors[2].status_reason, QStringLiteral("r"));
}
