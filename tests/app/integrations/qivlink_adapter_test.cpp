// The VexLink adapter: what it publishes on cue changes and anchor crossings,
// the snapshot it serves, and how it checks and carries out a peer's
// go-to-line command against the open script.
#include "app/integrations/qivlink_adapter.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "app/core/player.h"
#include "app/models/script_contract.h"
#include "app/version/version.h"
#include "tests/support/fake_script_document.h"
#include "tests/support/log_capture.h"

namespace tarvo::integrations::qivlink {
namespace {

using models::Cue;
using models::CuePtr;
using models::ScriptAnchor;
using vexlink::NullVexLinkRuntime;
using vexlink::RuntimeConfig;
using vexlink::SchemaError;

// The null runtime, with a count of project hand-overs and a mode of choice.
class RecordingRuntime : public NullVexLinkRuntime {
public:
    // The mode moves through config_with into the base class, and tests that name none run in
    // "rehearsal".
    explicit RecordingRuntime(QString mode = QStringLiteral("rehearsal"))
        : NullVexLinkRuntime(config_with(std::move(mode))) {}
    // Static because it runs while the base class is still being constructed, when a non-static
    // member could not yet be called.
    static RuntimeConfig config_with(QString mode) {
        RuntimeConfig config;
        config.app = QStringLiteral("pelsa");
        config.mode = std::move(mode);
        return config;
    }
    // The flag is noted first, then the call goes on to the null runtime, so loaded_projects()
    // still shows what the adapter handed over.
    std::optional<Envelope> set_loaded_projects(const std::vector<Json>& projects, bool announce) override {
        announces.push_back(announce);
        return NullVexLinkRuntime::set_loaded_projects(projects, announce);
    }
    // One entry per hand-over, in call order, so the first belongs to construction and back() to
    // the latest.
    std::vector<bool> announces;
};

// Builds an anchor in memory. Without a status it counts as "exact"; tests pass another one to
// reach the refusing or flagging paths.
ScriptAnchor anchor(const char* id, const char* line, const char* edge, const char* status = "exact") {
    ScriptAnchor a;
    a.anchor_id = QString::fromLatin1(id);
    a.line_id = QString::fromLatin1(line);
    a.edge = QString::fromLatin1(edge);
    a.status = QString::fromLatin1(status);
    return a;
}

// Holds the script and the player that each test links through an adapter. Tests change the script
// after make(), and the adapter sees this because it is given a pointer to it and not a copy.
class QivLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        script.document_.doc_uuid = QStringLiteral("doc-1");
        for (int id = 1; id <= 5; ++id)
            script.document_.cues->push_back(
                std::make_shared<Cue>(id, QStringLiteral("A"), QStringLiteral("line %1").arg(id)));
        player = std::make_unique<core::SubtitlePlayer>(script.document_.cues);
    }
    // Builds an adapter around a link of the caller's choice. With auto_attach true the link must
    // offer a cueChanged connection, or the constructor throws AttributeError.
    std::unique_ptr<PelsaVexLinkAdapter> make(LinkPlayer link, bool auto_attach = true,
                                              QString mode = QStringLiteral("rehearsal")) {
        auto owned = std::make_unique<RecordingRuntime>(std::move(mode));
        // The raw pointer is taken before ownership moves into the options. It is for looking
        // only, and a second call to make() redirects it to the newer runtime.
        runtime = owned.get();
        AdapterOptions options;
        options.script_data = &script;
        options.runtime = std::move(owned);
        options.auto_attach = auto_attach;
        return std::make_unique<PelsaVexLinkAdapter>(std::move(link), std::move(options));
    }
    std::unique_ptr<PelsaVexLinkAdapter> make() { return make(link_player(player.get())); }
    // Takes a position and not a line id: cue(1) is line "2". It reads the document's current
    // list, so a cue replaced or removed by a test is seen here, and at() throws beyond the end.
    CuePtr cue(int position) const { return script.document_.cues->at(position); }
    // Flattens the published events into strings, so that one comparison covers their number,
    // order and anchors. An event with an anchor_ref becomes "script.anchor_reached:a2"; a line
    // event keeps its bare name.
    std::vector<QString> names(const PelsaVexLinkAdapter& adapter) const {
        std::vector<QString> out;
        for (const Envelope& e : adapter.published_events) {
            QString name = e.name;
            if (e.payload.contains("anchor_ref"))
                name += QLatin1Char(':') + QString::fromStdString(e.payload["anchor_ref"]["anchor_id"].get<std::string>());
            out.push_back(name);
        }
        return out;
    }
    // A go-to-line command as a peer would send it. The message id matters: the line change that
    // the command causes must name it as related_message_id.
    static Envelope command(Json payload, const char* message_id = "cmd-1") {
        Envelope e;
        e.message_id = QString::fromLatin1(message_id);
        e.kind = QStringLiteral("command");
        e.capability = QString::fromLatin1(SUBTITLE_GOTO_CAPABILITY);
        e.payload = std::move(payload);
        return e;
    }

    // Adapters are locals of the test bodies, so they are gone before the fixture's members are
    // destroyed and their pointer to script stays good.
    testing::FakeScriptDocument script;
    std::unique_ptr<core::SubtitlePlayer> player;
    RecordingRuntime* runtime = nullptr;
};

// Nothing beyond the constructor is called before the first checks: handlers, project and
// attachment must be in place without start().
TEST_F(QivLinkTest, ConstructionRegistersHandlersAndHandsOverTheProject) {
    auto adapter = make();
    ASSERT_EQ(runtime->commands().size(), 1u);
    EXPECT_EQ(runtime->commands()[0].first, QLatin1String("subtitle.goto_line"));
    ASSERT_EQ(runtime->snapshots().size(), 1u);
    EXPECT_EQ(runtime->snapshots()[0].first, QLatin1String("script.lines"));
    ASSERT_EQ(runtime->loaded_projects().size(), 1u);
    const Json& project = runtime->loaded_projects()[0];
    EXPECT_EQ(project["key"], (Json{{"app_id", "pelsa"}, {"project_id", "doc-1"}}));
    EXPECT_EQ(project["role"], "script");
    // The project version is the id of the script's revision, which lets a peer tell two states of
    // the same document apart.
    EXPECT_EQ(project["project_version"].get<std::string>(),
              script.document_.script_revision->revision_id().toStdString());
    // The hand-over made by the constructor is a quiet one, with announce false.
    EXPECT_EQ(runtime->announces, std::vector<bool>{false});
    EXPECT_TRUE(adapter->_attached);

    // Without a document the runtime is told there is no project.
    script.has_document = false;
    // The project list is rebuilt from the script's present state, so the earlier entry has to
    // vanish and not linger.
    adapter->refresh_loaded_project();
    EXPECT_TRUE(runtime->loaded_projects().empty());
}

// Walks through a first entry, a forward jump, a repeat and a backward jump. Leaving a line
// forwards fires its "after" anchors, entering one fires its "before" anchors, and the line event
// comes ahead of both.
TEST_F(QivLinkTest, CueChangesPublishLineReferencesAndAnchorEdges) {
    // b2 stands before a2 and d4 before c4, so the later expectations can tell sorting by id from
    // plain list order.
    script.document_.anchors = {anchor("b2", "2", "after"), anchor("a2", "2", "after"), anchor("z1", "1", "after"),
                                anchor("d4", "4", "before"), anchor("c4", "4", "before"), anchor("x3", "3", "before"),
                                anchor("y2", "2", "before", "broken")};
    auto adapter = make();
    player->switch_to_cue(cue(1), QStringLiteral("test"));  // line 2: only its "before" anchors
    EXPECT_EQ(names(*adapter), (std::vector<QString>{QStringLiteral("script.line_changed"),
                                                      QStringLiteral("script.anchor_reached:y2")}));
    const Envelope& line_event = adapter->published_events[0];
    EXPECT_EQ(line_event.capability, QLatin1String("script.lines"));
    // A line event leaves recoverable unset, while the broken anchor below sets it to false;
    // absent and false are different answers.
    EXPECT_FALSE(line_event.recoverable.has_value());
    const Json& ref = line_event.payload["line_ref"];
    EXPECT_EQ(ref["script_id"], "doc-1");
    EXPECT_EQ(ref["line_id"], "2");
    // The hash is worked out from the cue with the same function the adapter's reference must
    // agree with, so no digest is written into the test.
    EXPECT_EQ(ref["line_hash"].get<std::string>(), models::line_context_hash(*cue(1)).toStdString());
    // The index counts from 0 and the line id does not: line "2" has index 1.
    EXPECT_EQ(ref["line_index"], 1);
    EXPECT_TRUE(ref.contains("script_version"));
    EXPECT_TRUE(ref.contains("script_hash"));
    const Envelope& broken = adapter->published_events[1];
    // A broken anchor is still published when its line is entered, but marked with its status and
    // as not recoverable. Asking for a reference by id is stricter, as
    // AnchorReferencesByIdAndEligibility shows.
    EXPECT_EQ(broken.payload["anchor_status"], "broken");
    EXPECT_EQ(broken.payload["edge"], "before");
    EXPECT_EQ(broken.recoverable, std::optional<bool>(false));
    EXPECT_EQ(broken.capability, QLatin1String("script.anchors"));
    EXPECT_EQ(broken.payload["anchor_ref"]["context_line_ref"]["line_id"], "2");

    // Forward jump 2 -> 4: "after" of 2 in id order, then "before" of 4;
    // line 3's anchor stays silent.
    adapter->published_events.clear();
    // The published list grows until it is cleared, so it is emptied before each step and names()
    // then holds this jump alone.
    player->switch_to_cue(cue(3), QStringLiteral("test"));
    EXPECT_EQ(names(*adapter),
              (std::vector<QString>{QStringLiteral("script.line_changed"), QStringLiteral("script.anchor_reached:a2"),
                                    QStringLiteral("script.anchor_reached:b2"),
                                    QStringLiteral("script.anchor_reached:c4"),
                                    QStringLiteral("script.anchor_reached:d4")}));
    // The same line again: an event, no anchors.
    adapter->published_events.clear();
    player->switch_to_cue(cue(3), QStringLiteral("test"));
    EXPECT_EQ(names(*adapter), std::vector<QString>{QStringLiteral("script.line_changed")});
    // Backward jump 4 -> 1: line 1 has no "before" anchors, line 4 no "after".
    adapter->published_events.clear();
    player->switch_to_cue(cue(0), QStringLiteral("test"));
    EXPECT_EQ(names(*adapter), std::vector<QString>{QStringLiteral("script.line_changed")});
    // Since construction only cue switches have run, so this latest hand-over came from one of
    // them, and it is announced, unlike the first.
    EXPECT_EQ(runtime->announces.back(), true);
}

// One anchor that cannot be turned into an event must not stop the rest of the crossing. The
// failure ends up in diagnostics and the loop over anchors goes on.
TEST_F(QivLinkTest, AnAnchorWhoseLineWasRemovedIsRecordedAndTheOthersStillGoOut) {
    script.document_.anchors = {anchor("a5", "5", "after"), anchor("c4", "4", "before")};
    auto adapter = make();
    player->switch_to_cue(cue(4), QStringLiteral("test"));
    ASSERT_EQ(adapter->_last_line_id, std::optional<QString>(QStringLiteral("5")));
    script.document_.cues->pop_back();  // line 5 is gone from the script
    adapter->published_events.clear();
    player->switch_to_cue(cue(3), QStringLiteral("test"));
    EXPECT_EQ(names(*adapter), (std::vector<QString>{QStringLiteral("script.line_changed"),
                                                      QStringLiteral("script.anchor_reached:c4")}));
    // Leaving 5 selects a5, whose line can no longer be referenced, hence the single entry;
    // entering 4 then selects c4, which went out above.
    ASSERT_EQ(adapter->diagnostics.size(), 1u);
    EXPECT_EQ(adapter->diagnostics[0]["event"], "anchor_event_not_published");
    EXPECT_EQ(adapter->diagnostics[0]["anchor_id"], "a5");
    EXPECT_EQ(adapter->diagnostics[0]["reason"], "anchor 'a5' has no context segment");
}

// A change that cannot be published must not use up the pending correlation, or the answer to a
// command would be lost on an event nobody receives.
TEST_F(QivLinkTest, ALineWithoutReferenceIsDiagnosedAndKeepsTheCorrelationPending) {
    auto adapter = make();
    tarvo::testing::LogCapture log;
    // Set by hand here. In normal use handle_goto_line fills it before it moves the player.
    adapter->_pending_command_correlation = Json{{"related_message_id", "m-9"}};
    // A cue the open script does not hold.
    auto stranger = std::make_shared<Cue>(99, QStringLiteral("A"), QStringLiteral("elsewhere"));
    // Called directly and not through the player's signal, so the return value can be read: empty
    // means that nothing was published.
    EXPECT_FALSE(adapter->on_cue_changed(stranger).has_value());
    EXPECT_TRUE(adapter->published_events.empty());
    // A failed change does not count as a line reached, so a later crossing is not worked out from
    // a line that peers never heard of.
    EXPECT_FALSE(adapter->_last_line_id.has_value());
    ASSERT_EQ(adapter->diagnostics.size(), 1u);
    // The index is null because cue 99 has no known position. GotoLineRefusals shows the same
    // record with a number, where the line was found first.
    EXPECT_EQ(adapter->diagnostics[0],
              (Json{{"event", "line_ref_incomplete"},
                    {"reason", "line_id is not part of the current script revision"},
                    {"line_id", "99"},
                    {"line_index", nullptr}}));
    EXPECT_EQ(log.count_containing(QStringLiteral("VexLink line_ref_incomplete: ")), 1);
    // The next published change carries the correlation, then it is gone.
    auto envelope = adapter->on_cue_changed(cue(0));
    ASSERT_TRUE(envelope.has_value());
    // The members of the correlation are copied into the payload of the event itself.
    EXPECT_EQ(envelope->payload["related_message_id"], "m-9");
    EXPECT_FALSE(adapter->_pending_command_correlation.has_value());
    // The same cue publishes again, now without the id: a correlation serves for one event.
    EXPECT_FALSE(adapter->on_cue_changed(cue(0))->payload.contains("related_message_id"));
}

// The steps spoil the script one after another and do not restore it, so their order matters:
// later checks run with the earlier damage still in place.
TEST_F(QivLinkTest, ReferenceBuildingErrors) {
    auto adapter = make();
    // The player's copy of line 2 says something else than the document.
    auto edited = std::make_shared<Cue>(2, QStringLiteral("A"), QStringLiteral("changed"));
    // Turns a SchemaError into its message. A call that does not throw gives "no error", which
    // then fails the comparison; an exception of another type escapes and fails the test.
    auto text_of = [&](auto&& call) {
        try {
            call();
        } catch (const SchemaError& e) {
            return e.message();
        }
        return QStringLiteral("no error");
    };
    // Id 2 exists in the document, so the lookup by id succeeds and it is the differing text that
    // causes the refusal.
    EXPECT_EQ(text_of([&] { adapter->build_line_ref(edited); }),
              QLatin1String("line context is not part of the current script revision"));
    EXPECT_EQ(text_of([&] { adapter->build_line_ref(nullptr); }), QLatin1String("missing line_id"));
    // Here the caller supplies the index; the next lookup passes none and the adapter has to find
    // position 2 itself.
    EXPECT_EQ(adapter->build_line_ref(cue(0), 0)["line_index"], 0);
    auto outside = std::make_shared<Cue>(3, QStringLiteral("A"), QStringLiteral("line 3"));
    script.document_.cues->at(2) = outside;  // same id and text, other object
    EXPECT_EQ(adapter->build_line_ref(outside)["line_index"], 2);
    script.document_.doc_uuid = QString();
    EXPECT_EQ(text_of([&] { adapter->build_line_ref(cue(0)); }), QLatin1String("missing script_id"));
    script.has_document = false;
    // The script id is still missing from the step before, so this also shows that the document is
    // checked ahead of the id.
    EXPECT_EQ(text_of([&] { adapter->build_line_ref(cue(0)); }), QLatin1String("missing script document"));
    // The player has not moved, so there is no current cue. That is reported although the document
    // is absent as well.
    EXPECT_EQ(text_of([&] { adapter->build_script_snapshot_payload(); }),
              QLatin1String("snapshot.script requires a current cue"));
}

// Of the statuses tried, "relocated" is accepted and "needs_review" is refused. An unknown id has
// a message of its own, so a caller can tell a missing anchor from an unusable one.
TEST_F(QivLinkTest, AnchorReferencesByIdAndEligibility) {
    script.document_.anchors = {anchor("a7", "2", "before", "needs_review"), anchor("r1", "3", "after", "relocated")};
    auto adapter = make();
    auto text_of = [&](const char* id) {
        try {
            adapter->build_anchor_ref(QString::fromLatin1(id));
        } catch (const SchemaError& e) {
            return e.message();
        }
        return QStringLiteral("no error");
    };
    EXPECT_EQ(text_of("a7"), QLatin1String("script anchor 'a7' is not eligible: needs_review"));
    EXPECT_EQ(text_of("nope"), QLatin1String("unknown script anchor: nope"));
    const Json ref = adapter->build_anchor_ref(QStringLiteral("r1"));
    EXPECT_EQ(ref["anchor_id"], "r1");
    EXPECT_EQ(ref["context_line_ref"]["line_id"], "3");
}

TEST_F(QivLinkTest, SnapshotServesTheCurrentLine) {
    auto adapter = make();
    player->go(2);
    // The second member is the handler registered at construction. Calling it after the move shows
    // that the snapshot is worked out per request: position 2 gives line "3".
    const Json snapshot = runtime->snapshots()[0].second();
    EXPECT_EQ(snapshot["line_ref"]["line_id"], "3");
    // The trailing Z marks the time as UTC.
    EXPECT_TRUE(snapshot["generated_at"].get<std::string>().ends_with("Z"));
}

// Checks go from the shape of the payload to the members of the reference, then the line's
// existence, then its hash. A refusal at any of these stages leaves the player and the correlation
// untouched.
TEST_F(QivLinkTest, GotoLineRefusals) {
    auto adapter = make();
    const Json good = adapter->build_line_ref(cue(2));
    Json wrong_hash = good;
    // Has the proper form, a prefix and 64 hex digits, so it passes the format check and is
    // refused by the comparison with the local line.
    wrong_hash["line_hash"] = "sha256:" + std::string(64, '0');
    Json unknown = good;
    unknown["line_id"] = "42";
    // One refused command and what the result must hold. With details set, the peer's line_ref has
    // to come back unchanged.
    struct Row {
        const char* name;
        Json payload;
        const char* code;
        const char* message;  // nullptr: not set
        bool details;
    };
    // Anything but an object under line_ref counts as missing. The "invalid" row lacks both
    // script_id and line_hash, and the message names script_id, the one checked first.
    const Row rows[] = {
        {"no payload", Json(), "line_ref_missing", nullptr, false},
        {"text line_ref", Json{{"line_ref", "3"}}, "line_ref_missing", nullptr, false},
        {"list line_ref", Json{{"line_ref", Json::array({1})}}, "line_ref_missing", nullptr, false},
        {"invalid", Json{{"line_ref", Json{{"line_id", "3"}}}}, "line_ref_invalid", "line_ref.script_id is required",
         false},
        {"unknown line", Json{{"line_ref", unknown}}, "line_not_found", nullptr, true},
        {"other context", Json{{"line_ref", wrong_hash}}, "line_hash_mismatch",
         "line context differs from the local script", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HandlerResult result = adapter->handle_goto_line(command(row.payload));
        EXPECT_FALSE(result.ok);
        // value_or turns an absent code into a plain mismatch, where dereferencing an empty
        // optional would be undefined.
        EXPECT_EQ(result.code.value_or(QString()), QString::fromLatin1(row.code));
        EXPECT_EQ(result.message.has_value(), row.message != nullptr);
        if (row.message) {
            EXPECT_EQ(*result.message, QString::fromLatin1(row.message));
        }
        EXPECT_EQ(result.details.has_value(), row.details);
        if (row.details) {
            EXPECT_EQ((*result.details)["line_ref"], row.payload["line_ref"]);
        }
        // -1 means no current cue, the state from before the command.
        EXPECT_EQ(player->current_index(), -1);
        EXPECT_FALSE(adapter->_pending_command_correlation.has_value());
    }
    // The refusal of the binding rule shows the local reference too.
    const HandlerResult refused = adapter->handle_goto_line(command(Json{{"line_ref", wrong_hash}}));
    // The local reference is the full one, with its line_index, so the peer can see what it should
    // have sent.
    EXPECT_EQ((*refused.details)["local_line_ref"], good);

    // A line whose text differs in the open document.
    script.document_.cues->at(2) = std::make_shared<Cue>(3, QStringLiteral("A"), QStringLiteral("rewritten"));
    player->cues = std::make_shared<models::CueList>(*script.document_.cues);
    player->cues->at(2) = std::make_shared<Cue>(3, QStringLiteral("A"), QStringLiteral("line 3"));
    tarvo::testing::LogCapture log;
    const HandlerResult incomplete = adapter->handle_goto_line(command(Json{{"line_ref", good}}));
    EXPECT_EQ(incomplete.code.value_or(QString()), QLatin1String("line_ref_incomplete"));
    EXPECT_EQ(incomplete.message.value_or(QString()),
              QLatin1String("line context is not part of the current script revision"));
    // A single entry after all the commands above: ordinary refusals are only returned, while an
    // incomplete local reference is also recorded and logged.
    ASSERT_EQ(adapter->diagnostics.size(), 1u);
    EXPECT_EQ(adapter->diagnostics[0]["line_index"], 2);
    EXPECT_EQ(adapter->diagnostics[0]["line_id"], "3");
    EXPECT_EQ(log.count_containing(QStringLiteral("VexLink line_ref_incomplete")), 1);
}

// The path under test is a round trip: the command stores its correlation, moves the player, and
// the player's cue signal leads back into the adapter, which publishes the line change with that
// correlation.
TEST_F(QivLinkTest, GotoLineMovesThePlayerAndCorrelatesTheLineChange) {
    auto adapter = make();
    const Json good = adapter->build_line_ref(cue(3));
    Json incoming = good;
    // The index is optional in a peer's reference. The result still carries it, since the adapter
    // answers with its own reference.
    incoming.erase("line_index");
    const HandlerResult result = adapter->handle_goto_line(
        command(Json{{"line_ref", incoming}, {"execution_context", Json{{"cue_stack", "main"}}}}, "cmd-7"));
    ASSERT_TRUE(result.ok);
    EXPECT_FALSE(result.code.has_value());
    EXPECT_EQ(player->current_index(), 3);
    EXPECT_EQ(player->last_switch.reason, QLatin1String("VexLink subtitle.goto_line"));
    EXPECT_EQ((*result.details)["line_ref"], good);
    EXPECT_EQ((*result.details)["line_index"], 3);
    EXPECT_EQ((*result.details)["binding_strength"], "exact");
    // The event is already there when the handler returns, so signal and publishing run within the
    // call.
    ASSERT_EQ(adapter->published_events.size(), 1u);
    const Json& payload = adapter->published_events[0].payload;
    EXPECT_EQ(payload["related_message_id"], "cmd-7");
    EXPECT_EQ(payload["execution_context"], (Json{{"cue_stack", "main"}}));
    EXPECT_FALSE(adapter->_pending_command_correlation.has_value());

    // The current line again still publishes, with the new correlation; a
    // text execution context is not copied.
    const HandlerResult again =
        adapter->handle_goto_line(command(Json{{"line_ref", incoming}, {"execution_context", "main"}}, "cmd-8"));
    ASSERT_TRUE(again.ok);
    // One more event and no second one, since the script has no anchors in this test.
    ASSERT_EQ(adapter->published_events.size(), 2u);
    EXPECT_EQ(adapter->published_events[1].payload["related_message_id"], "cmd-8");
    EXPECT_FALSE(adapter->published_events[1].payload.contains("execution_context"));

    // An override passes a line whose context differs.
    Json other = incoming;
    // Well formed but wrong, like the hash refused in GotoLineRefusals; only the override flag
    // makes the difference.
    other["line_hash"] = "sha256:" + std::string(64, 'a');
    const HandlerResult overridden =
        adapter->handle_goto_line(command(Json{{"line_ref", other}, {"override_line_ref_mismatch", true}}));
    ASSERT_TRUE(overridden.ok);
    EXPECT_EQ((*overridden.details)["binding_strength"], "override");
    // The override does not hide the mismatch: the result reports it next to the binding strength.
    EXPECT_EQ((*overridden.details)["line_hash_match"], false);
}

TEST_F(QivLinkTest, PlayersWithOtherMembers) {
    // Only go: the position and the reason reach it; the player emits
    // nothing, so the correlation stays pending.
    std::vector<std::pair<int, QString>> gone;
    // A link is a set of callables that may be left empty, which is how a player lacking a member
    // is modelled.
    LinkPlayer go_only;
    go_only.cues = [this] { return std::optional<models::CueList>(*script.document_.cues); };
    go_only.go = [&](int index, const QString& reason) { gone.emplace_back(index, reason); };
    // Attaching is switched off because this link has no cueChanged connection to offer.
    auto adapter = make(go_only, false);
    const Json good = adapter->build_line_ref(cue(1));
    ASSERT_TRUE(adapter->handle_goto_line(command(Json{{"line_ref", good}})).ok);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0], std::make_pair(1, QStringLiteral("VexLink subtitle.goto_line")));
    EXPECT_TRUE(adapter->_pending_command_correlation.has_value());

    // Neither member: the command fails with the attribute error and leaves
    // no correlation behind.
    LinkPlayer bare;
    bare.cues = go_only.cues;
    auto stuck = make(bare, false);
    try {
        stuck->handle_goto_line(command(Json{{"line_ref", good}}));
        ADD_FAILURE() << "the jump should fail";
    } catch (const AttributeError& error) {
        EXPECT_STREQ(error.what(), "player must expose switch_to_cue(cue, reason) or go(index, reason)");
    }
    // If the correlation survived the failed jump, the next unrelated line change would be
    // credited to this command.
    EXPECT_FALSE(stuck->_pending_command_correlation.has_value());

    // No cueChanged: attaching fails, unless not asked for.
    try {
        // The exception leaves the constructor, so no adapter comes into being and there is
        // nothing to detach.
        make(bare, true);
        ADD_FAILURE() << "attach should fail";
    } catch (const AttributeError& error) {
        EXPECT_STREQ(error.what(), "player must expose cueChanged.connect");
    }
}

// Attaching and detaching may be repeated without effect, and start and stop leave an installed
// sink in place.
TEST_F(QivLinkTest, AttachDetachStartAndStop) {
    int connects = 0;
    int disconnects = 0;
    LinkPlayer link = link_player(player.get());
    // Copied before the member is replaced. Calling link.connect_cue_changed from inside its own
    // replacement would recurse without end.
    auto connect = link.connect_cue_changed;
    link.connect_cue_changed = [&, connect](std::function<void(CuePtr)> slot) {
        ++connects;
        return connect(std::move(slot));
    };
    // Counts, then throws, to see that detach copes with a failing disconnect.
    link.disconnect_cue_changed = [&](const QMetaObject::Connection&) {
        ++disconnects;
        throw std::runtime_error("gone");
    };
    auto adapter = make(link);
    // The constructor has attached already, so this call must not connect a second time; two
    // connections would publish each change twice.
    adapter->attach();
    EXPECT_EQ(connects, 1);
    {
        tarvo::testing::LogCapture log;
        adapter->detach();
        EXPECT_EQ(log.count_containing(QStringLiteral("VexLink cueChanged disconnect ignored")), 1);
    }
    // The failed disconnect still ends the attached state, so the second detach returns without
    // trying again and the count stays at 1.
    EXPECT_FALSE(adapter->_attached);
    adapter->detach();
    EXPECT_EQ(disconnects, 1);

    // start installs the runtime's own sending when no sink was given.
    EXPECT_FALSE(adapter->event_sink);
    adapter->start();
    EXPECT_TRUE(runtime->started());
    EXPECT_TRUE(adapter->event_sink);
    adapter->stop();
    EXPECT_FALSE(runtime->started());
    // Stopping the runtime does not take the sink away again.
    EXPECT_TRUE(adapter->event_sink);

    // A sink given at construction stays and receives the events.
    std::vector<QString> sunk;
    AdapterOptions options;
    options.script_data = &script;
    options.runtime = std::make_unique<RecordingRuntime>();
    // Writes to sunk by reference; sunk is declared before with_sink and so outlives it.
    options.event_sink = [&](const Envelope& e) { sunk.push_back(e.name); };
    PelsaVexLinkAdapter with_sink(link_player(player.get()), std::move(options));
    with_sink.start();
    player->go(1);
    EXPECT_EQ(sunk, std::vector<QString>{QStringLiteral("script.line_changed")});
}

// Covers the runtime made when the adapter's user supplies none.
TEST(QivLinkRuntime, DefaultRuntimeConfiguration) {
    auto runtime = create_qivlink_runtime(QString());
    ASSERT_NE(dynamic_cast<NullVexLinkRuntime*>(runtime.get()), nullptr);
    const RuntimeConfig& config = runtime->config();
    EXPECT_EQ(config.app, QLatin1String("pelsa"));
    // A default QString means that no version was given, and the application's own is used; the
    // "9.9" passed below is kept as it is.
    EXPECT_EQ(config.app_version, version::get_app_version());
    EXPECT_TRUE(config.trusted_source_instance_ids.isEmpty());
    // The names agree with what the adapter does elsewhere: events carry script.lines or
    // script.anchors, and the handlers are registered for subtitle.goto_line and script.lines.
    const vexlink::Capabilities expected{
        {QStringLiteral("publish"), {QStringLiteral("script.lines"), QStringLiteral("script.anchors")}},
        {QStringLiteral("command"), {QStringLiteral("subtitle.goto_line")}},
        {QStringLiteral("query"), {QStringLiteral("script.lines")}}};
    EXPECT_EQ(config.capabilities, expected);
    const auto given = create_qivlink_runtime(QStringLiteral("9.9"), {QStringLiteral("peer")});
    EXPECT_EQ(given->config().app_version, QLatin1String("9.9"));
    EXPECT_EQ(given->config().trusted_source_instance_ids, QStringList{QStringLiteral("peer")});
}

// Three descriptors, one accepted. Kinds that cannot be a local peer must give false and not an
// error.
TEST(QivLinkRuntime, OnlyLocalPeersOfTheSameUserAreAccepted) {
    // Both ends belong to this process, so the peer's user is certain to be the same.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(vexlink::is_same_user_local_peer(pair[0]));
    close(pair[0]);
    close(pair[1]);
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    // Without this check a failed socket() would pass -1 on, and the expected false would come out
    // for the wrong reason.
    ASSERT_GE(tcp, 0);
    EXPECT_FALSE(vexlink::is_same_user_local_peer(tcp));
    close(tcp);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // A pipe is not a socket at all, so there is no peer to ask about.
    EXPECT_FALSE(vexlink::is_same_user_local_peer(pipe_ends[0]));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// from_dict keeps the known members and drops the rest: "extra" is gone after the round trip, and
// the absent line_index is not invented.
TEST(QivLinkRuntime, LineRefRecordChecksItsMembers) {
    const std::string hash = "sha256:" + std::string(64, 'b');
    const Json good{{"script_id", "s"}, {"line_id", "1"}, {"line_hash", hash}, {"extra", 1}};
    EXPECT_EQ(vexlink::LineRef::from_dict(good).to_dict(),
              (Json{{"script_id", "s"}, {"line_id", "1"}, {"line_hash", hash}}));
    // Each entry spoils one thing. The number 1 is not converted to a line_id string, and an empty
    // script_id has a different message from a missing one, which is "line_ref.script_id is
    // required".
    const std::pair<Json, const char*> bad[] = {
        {Json::array(), "line_ref must be an object"},
        {Json{{"script_id", "s"}, {"line_id", 1}, {"line_hash", hash}}, "line_ref.line_id must be a string"},
        {Json{{"script_id", "s"}, {"line_id", "1"}, {"line_hash", "sha256:xyz"}},
         "line_ref.line_hash must be sha256: and 64 hex digits"},
        {Json{{"script_id", "s"}, {"line_id", "1"}, {"line_hash", hash}, {"line_index", -1}},
         "line_ref.line_index must be a non-negative integer"},
        {Json{{"script_id", ""}, {"line_id", "1"}, {"line_hash", hash}}, "line_ref.script_id must not be empty"},
    };
    for (const auto& [value, text] : bad) {
        try {
            vexlink::LineRef::from_dict(value);
            ADD_FAILURE() << value.dump();
        } catch (const SchemaError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(text));
        }
    }
}

}  // namespace
}  // namespace tarvo::integrations::qivlink
