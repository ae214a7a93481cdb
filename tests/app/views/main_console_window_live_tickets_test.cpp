// The console's ticket cell requests and the audience QR code over a real
// ticket client, live session controller and account session on the
// scripted worker: refusals, the start dialog's choices, the end question
// and the audience entry request.
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/core/live/live_session_controller.h"
#include "app/core/live/ticket_session_client.h"
#include "app/core/ticket_state.h"
#include "app/edition/edition.h"
#include "app/views/live_control_bar.h"
#include "app/views/ticket_start_dialog.h"
#include "support/scripted_online_worker.h"
#include "support/wait_until.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
using tarvo::core::TicketServerState;
using tarvo::core::live::TicketSessionClient;
using tarvo::utils::Json;
using tarvo::views::TicketStartDialog;

namespace {

// Answers the ticket start dialog: records its default title and whether it
// offered the active-batch choices, picks a choice, accepts or rejects.
struct TicketDialogAnswerer {
    // The timer belongs to the answerer, so polling stops when the answerer goes out of scope at
    // the end of a test or of a loop row.
    QTimer timer;
    QStringList titles;
    // Grows in step with titles, one entry for each dialog answered, so the same index in both
    // lists describes the same dialog.
    QList<bool> offered_choices;
    bool accept = true;
    QString choice;  // "", "reuse", "replace" or "close"
    // Polling starts on construction, so the answerer has to exist before the click that opens a
    // dialog. A modal dialog blocks the click handler, and the timer then answers it from inside
    // the dialog's own event loop.
    TicketDialogAnswerer() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<TicketStartDialog*>(QApplication::activeModalWidget());
            // Ticks that find no modal window, or one of another type, change nothing, so an empty
            // titles list later proves that no start dialog was answered.
            if (!dialog) return;
            // Title and choices are recorded before the dialog is answered, so a rejected dialog
            // leaves its record too.
            titles << dialog->title_edit->text();
            offered_choices << dialog->has_active_session();
            // A choice button may be null when the dialog does not offer it. The dialog's own
            // preselection then stands, as it does for an empty choice.
            if (choice == QLatin1String("reuse") && dialog->reuse_choice) dialog->reuse_choice->setChecked(true);
            if (choice == QLatin1String("replace") && dialog->replace_choice) dialog->replace_choice->setChecked(true);
            if (choice == QLatin1String("close") && dialog->close_choice) dialog->close_choice->setChecked(true);
            accept ? dialog->accept() : dialog->reject();
        });
        timer.start();
    }
};

class ConsoleTickets : public ConsoleFixture {
protected:
    // The base fixture comes up first and goes down last, so the scripted session exists only
    // while the base set-up is in place.
    void SetUp() override {
        ConsoleFixture::SetUp();
        scripted = std::make_unique<tarvo::testing::ScriptedSession>(true);
    }
    void TearDown() override {
        scripted.reset();
        ConsoleFixture::TearDown();
    }
    tarvo::testing::ScriptedOnlineWorker& worker() { return scripted->worker; }
    tarvo::core::UserSession* session() { return scripted->session.get(); }
    // Signs in without a login request: the profile is set directly and only the entitlements
    // travel through the worker. Returns once the reply has been delivered. The assertion inside
    // ends this helper alone, not the calling test.
    void sign_in(const Json& entitlements) {
        session()->_set_profile(Json{{"user_id", "u-1"}});
        // The reply is scripted before the request goes out, so the refresh below receives this
        // row's entitlements and not those of an earlier sign-in.
        worker().set_result("refresh_entitlements", entitlements);
        bool done = false;
        session()->refresh_entitlements([&](const Json&) { done = true; });
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return done; }, 8000));
    }
    // The internal edition's ticket client and ticket cell on this release
    // build's console.
    TicketSessionClient* give_ticket_client(MainConsoleWindow& console) {
        auto* client = new TicketSessionClient(session(), &console);
        // A second call on the same console repoints both fields at a fresh client and bar. The
        // earlier client is not deleted here, so a test has to fetch its own client and bar
        // pointers again.
        console._ticket_client = client;
        console._ticket_control_bar = new tarvo::views::TicketControlBar(&console, true);
        console._refresh_entitlement_indicators();
        // The console is the context object of the connection, so no state change is delivered to
        // it once it has been destroyed.
        QObject::connect(client, &TicketSessionClient::stateChanged, &console,
                         [&console](TicketServerState state) { console._on_ticket_state_changed(state); });
        return client;
    }
    // Synchronises the client to `active` (a batch record or null).
    void synchronize_to(TicketSessionClient* client, const Json& active) {
        worker().set_result("ensure_live_channel", Json{{"entry_code", "E-1"}, {"entry_url", "https://e.example/E-1"}});
        worker().set_result("get_active_toc_session", Json{{"toc_session", active}});
        client->synchronize();
        // A null record has to end as INACTIVE and any other as ACTIVE. UNKNOWN and SYNCING keep
        // the wait going, so the caller gets a settled client.
        const TicketServerState want = active.is_null() ? TicketServerState::INACTIVE : TicketServerState::ACTIVE;
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return client->state() == want; }, 8000));
    }
    // Counts from the creation of the fixture's worker, across all rows of a test. Tests that loop
    // or repeat a request therefore compare with a count taken just before the step.
    size_t calls(const char* action) { return worker().calls_of(action).size(); }
    std::unique_ptr<tarvo::testing::ScriptedSession> scripted;
};

// Keys in extra are added to the two defaults and win over them: batch with title_snapshot 7 has
// three keys, while a status in extra would replace "active".
Json batch(const Json& extra = Json::object()) {
    Json record{{"toc_session_id", "t-1"}, {"status", "active"}};
    record.update(extra);
    return record;
}

TEST_F(ConsoleTickets, WithoutATicketClientOnlyTheBetaNoticeShows) {
    Console console;
    ASSERT_FALSE(console._ticket_client);
    ModalAnswerer answerer;
    console._on_ticket_start_clicked();
    ASSERT_EQ(answerer.seen.size(), 1);
    // The answerer records a box as its title, a bar and its text.
    EXPECT_EQ(answerer.seen[0], QStringLiteral("票根|") + tarvo::edition::ticket_beta_notice().render());
    console._on_ticket_end_clicked();
    EXPECT_EQ(answerer.seen.size(), 1) << "the end request does nothing";
}

TEST_F(ConsoleTickets, RefusalsBeforeTheDialogSendNothingToOpen) {
    Console console;
    TicketSessionClient* client = give_ticket_client(console);
    tarvo::views::TicketControlBar* bar = console._ticket_control_bar;
    TicketDialogAnswerer dialogs;

    // Signed in without the ticket entitlement.
    sign_in(Json{{"live_subtitle", true}, {"ticket_issue", false}});
    console._on_ticket_start_clicked();
    // This refusal goes to the bar's state label; the one for a missing script further down goes
    // to toc_label.
    EXPECT_EQ(bar->state_label->text(), QStringLiteral("当前账号未开通票根权限"));

    // Entitled, state not known yet: only a synchronisation. The entitlement
    // change starts one on the first client; it has to finish before the
    // count is taken.
    sign_in(Json{{"ticket_issue", true}});
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return client->state() != TicketServerState::SYNCING; }, 8000));
    worker().set_result("ensure_live_channel", Json{{"entry_code", "E-1"}}, 400);
    // A null batch makes the synchronisation end as INACTIVE, the state the last part of this test
    // needs.
    worker().set_result("get_active_toc_session", Json{{"toc_session", nullptr}});
    client = give_ticket_client(console);  // a client that has not synchronised yet
    bar = console._ticket_control_bar;
    // Taken after the first client has settled, so its own synchronisation is not counted as one
    // caused by the presses below.
    const size_t syncs = calls("get_active_toc_session");
    ASSERT_EQ(client->state(), TicketServerState::UNKNOWN);
    console._on_ticket_start_clicked();
    // Checked without waiting: the state has to change within the click itself, as that is what
    // makes the second press a no-op.
    EXPECT_EQ(client->state(), TicketServerState::SYNCING);
    // A request under way: a second press does nothing.
    console._on_ticket_start_clicked();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return client->state() == TicketServerState::INACTIVE; }, 8000));
    // Two presses, one request: with a count of 1 before, it has to be 2 here.
    EXPECT_EQ(calls("get_active_toc_session"), syncs + 1);

    // Inactive without a script.
    console._on_ticket_start_clicked();
    EXPECT_EQ(bar->toc_label->text(), QStringLiteral("加载剧本后可开启新的票根发放"));
    EXPECT_TRUE(dialogs.titles.isEmpty());
    EXPECT_EQ(calls("open_toc_session"), 0u);
}

TEST_F(ConsoleTickets, DefaultTitleWithoutAScriptComesFromTheActiveBatch) {
    // Each row's extra goes into the active batch, and title is what the dialog should then offer.
    // An empty performance title counts as absent, so the second row falls through to the batch
    // title.
    struct Row {
        const char* name;
        Json extra;
        const char* title;
    } rows[] = {
        {"performance title first", Json{{"performance_title_snapshot", "晚场"}, {"title_snapshot", "旧名"}}, "晚场"},
        {"then the batch title", Json{{"performance_title_snapshot", ""}, {"title_snapshot", "旧名"}}, "旧名"},
        {"a number in text form", Json{{"title_snapshot", 7}}, "7"},
        {"else the fixed title", Json::object(), "本场演出"},
    };
    for (const Row& row : rows) {
        Console console;
        sign_in(Json{{"ticket_issue", true}});
        TicketSessionClient* client = give_ticket_client(console);
        synchronize_to(client, batch(row.extra));
        TicketDialogAnswerer dialogs;
        // Rejecting lets the test read the default title without sending an open, which is why the
        // open count can be compared with plain zero in each row.
        dialogs.accept = false;
        console._on_ticket_start_clicked();
        ASSERT_EQ(dialogs.titles.size(), 1) << row.name;
        EXPECT_EQ(dialogs.titles[0], QString::fromUtf8(row.title)) << row.name;
        EXPECT_TRUE(dialogs.offered_choices[0]) << row.name;
        EXPECT_EQ(calls("open_toc_session"), 0u) << row.name;
        // The session outlives the row's console. It is signed out here so that the next row signs
        // in afresh as the same u-1.
        session()->_clear_local_session(false);
    }
}

TEST_F(ConsoleTickets, TheDialogsChoiceDecidesWhatIsSent) {
    struct Row {
        const char* name;
        bool script;
        bool active;
        const char* choice;
        bool refused_by_gate;
        // Increases expected over the counts taken just before the click, not totals. Replacing
        // shows as one open and no close, because the open request itself carries the
        // close_and_create policy.
        size_t opens, closes, extra_syncs;
        const char* policy;  // of the open, when one is sent
        const char* close_reason;
    } rows[] = {
        {"new batch for the script", true, false, "", false, 1, 0, 0, "reuse_active", ""},
        {"keep the active batch", false, true, "reuse", false, 0, 0, 1, "", ""},
        {"replace the active batch", true, true, "replace", false, 1, 0, 0, "close_and_create", ""},
        {"only close the active batch", false, true, "close", false, 0, 1, 0, "", "operator_closed"},
        {"version gate refuses", true, false, "", true, 0, 0, 0, "", ""},
    };
    for (const Row& row : rows) {
        Console console;
        wire(console);
        if (row.script) open(console, numbered_document(2));
        sign_in(Json{{"ticket_issue", true}});
        TicketSessionClient* client = give_ticket_client(console);
        synchronize_to(client, row.active ? batch() : Json(nullptr));
        // Set after the synchronisation and before the click. The dialog still appears in this
        // row, so the gate is asked only after the operator has accepted.
        if (row.refused_by_gate)
            console._live_controller->set_start_gate([]() -> std::optional<QString> { return QStringLiteral("版本过低"); });
        worker().set_result("open_toc_session", Json{{"toc_session", batch()}});
        worker().set_result("exact_toc_target", Json{{"closed", true}});
        // The worker keeps its calls across rows. The replace row, for example, starts with one
        // open left from the first row and has to end with two.
        const size_t syncs = calls("get_active_toc_session");
        const size_t opens = calls("open_toc_session");
        const size_t closes = calls("exact_toc_target");
        TicketDialogAnswerer dialogs;
        dialogs.choice = QString::fromUtf8(row.choice);
        console._on_ticket_start_clicked();
        ASSERT_EQ(dialogs.titles.size(), 1) << row.name;
        // An open script supplies the title even with a batch active: in the replace row the batch
        // has no title, yet the dialog shows the script's.
        if (row.script) { EXPECT_EQ(dialogs.titles[0], QStringLiteral("戏")) << row.name; }
        // The requests go to another process: wait for the expected ones
        // and for the client to settle, then a little longer for any extra.
        tarvo::testing::wait_until(
            [&] {
                // At-least comparisons let the wait end even when too much was sent. Its result is
                // not used, since the exact comparisons below report both a missing and a surplus
                // request.
                const TicketServerState state = client->state();
                return calls("open_toc_session") >= opens + row.opens &&
                       calls("exact_toc_target") >= closes + row.closes &&
                       calls("get_active_toc_session") >= syncs + row.extra_syncs &&
                       (state == TicketServerState::INACTIVE || state == TicketServerState::ACTIVE);
            },
            8000);
        // The predicate is never true, so this runs to its limit. In the gate row all expected
        // increases are zero and the wait above can end at once; only this pause gives a stray
        // request time to show.
        tarvo::testing::wait_until([&] { return false; }, 300);
        EXPECT_EQ(calls("open_toc_session"), opens + row.opens) << row.name;
        EXPECT_EQ(calls("exact_toc_target"), closes + row.closes) << row.name;
        EXPECT_EQ(calls("get_active_toc_session"), syncs + row.extra_syncs) << row.name;
        if (row.opens) {
            const Json sent = worker().calls_of("open_toc_session").back();
            EXPECT_EQ(sent["conflict_policy"], row.policy) << row.name;
            EXPECT_EQ(sent["toc_stub_summary"]["title"], "戏") << row.name;
        }
        if (row.closes) {
            const Json sent = worker().calls_of("exact_toc_target").back();
            EXPECT_EQ(sent["reason"], row.close_reason) << row.name;
            // The close names the batch the client knew, t-1, rather than whichever happens to be
            // active.
            EXPECT_EQ(sent["expected_toc_session_id"], "t-1") << row.name;
        }
        if (row.refused_by_gate) {
            EXPECT_EQ(console._ticket_control_bar->toc_label->text(), QStringLiteral("版本过低")) << row.name;
        }
        session()->_clear_local_session(false);
    }
}

TEST_F(ConsoleTickets, EndAsksOnlyWhenABatchIsKnownAndClosesExactlyIt) {
    Console console;
    sign_in(Json{{"ticket_issue", true}});
    TicketSessionClient* client = give_ticket_client(console);
    synchronize_to(client, Json(nullptr));
    ModalAnswerer answerer;
    // Nothing to close: a synchronisation instead of a question.
    const size_t syncs = calls("get_active_toc_session");
    console._on_ticket_end_clicked();
    EXPECT_TRUE(answerer.seen.isEmpty());
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return calls("get_active_toc_session") == syncs + 1; }, 8000));

    // From here a batch is known, so the next press has to ask.
    synchronize_to(client, batch());
    worker().set_result("exact_toc_target", Json{{"closed", true}});
    console._on_ticket_end_clicked();  // answered No
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0], QStringLiteral("结束票根发放？|结束后，观众将不能再领取本批票根。\n"
                                               "联机字幕和本地字幕播放不会受到影响。"));
    const size_t closes = calls("exact_toc_target");
    EXPECT_EQ(closes, 0u) << "No closes nothing";
    // The Yes button's text is read from the box while it is open, so the answer does not depend
    // on the wording or language of the button.
    answerer.on_box = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            answerer.button_text = box->button(QMessageBox::Yes)->text();
    };
    console._on_ticket_end_clicked();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return client->state() == TicketServerState::INACTIVE; }, 8000));
    ASSERT_EQ(calls("exact_toc_target"), closes + 1);
    const Json sent = worker().calls_of("exact_toc_target").back();
    // Ending from the bar sends its own reason, distinct from the operator_closed sent by the
    // start dialog's close choice.
    EXPECT_EQ(sent["reason"], "operator_ended");
    EXPECT_EQ(sent["expected_toc_session_id"], "t-1");
    EXPECT_EQ(sent["close"], true);
}

TEST_F(ConsoleTickets, QrWithoutAnAddressAsksOnceForTheAccount) {
    Console console;
    sign_in(Json{{"live_subtitle", true}});
    // Signing in requested an entry already; let that one finish first.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !console._audience_entry_inflight_scope; }, 8000));
    // Taken once the sign-in's own request is over, so only the clicks below add to it.
    const size_t before = calls("ensure_live_channel");
    // A failing reply keeps the console without an address, so each later click still meets the
    // same situation.
    worker().set_error("ensure_live_channel", Json{{"type", "LiveHTTPError"}, {"message", "down"}}, 400);
    ModalAnswerer answerer;
    console._on_live_qr_clicked();
    ASSERT_TRUE(console._audience_entry_inflight_scope);
    console._on_live_qr_clicked();  // the same account: nothing more
    // The marker has to clear after a failure too; if it stayed set, no later click could ask
    // again.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !console._audience_entry_inflight_scope; }, 8000));
    EXPECT_EQ(calls("ensure_live_channel"), before + 1);
    EXPECT_TRUE(answerer.seen.isEmpty()) << "no dialog and no message without an address";
    // The marker cleared: the next trigger asks again.
    console._on_live_qr_clicked();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return calls("ensure_live_channel") == before + 2; }, 8000));
}

TEST_F(ConsoleTickets, IndicatorsFollowTheAccountAndItsEntitlements) {
    Console console;
    give_ticket_client(console);
    // Assigned before the refresh below, which has to fill this label as well as the live one.
    console._ticket_entitlement_label = new QLabel(&console);
    QLabel* live = console._live_entitlement_label;
    QLabel* tickets = console._ticket_entitlement_label;
    console._refresh_entitlement_indicators();
    EXPECT_EQ(live->text(), QStringLiteral("联机字幕 —"));
    EXPECT_EQ(tickets->text(), QStringLiteral("票根 —"));
    // The signed-out style serves as the reference for "muted" in the rows below.
    const QString muted = live->styleSheet();
    EXPECT_FALSE(console._audience_entry_inflight_scope) << "signed out: no entry request";

    // The rows share one console and one session with nothing cleared in between, so the
    // not-loaded row has to come first. The last row leaves out ticket_issue, and a missing
    // entitlement shows as refused.
    struct Row {
        const char* name;
        Json entitlements;  // null: signed in, not loaded
        const char* live;
        const char* tickets;
        bool live_granted;
    } rows[] = {
        {"not loaded", nullptr, "联机字幕 —", "票根 —", false},
        {"both granted", Json{{"live_subtitle", true}, {"ticket_issue", true}}, "联机字幕 ✓", "票根 ✓", true},
        {"tickets refused", Json{{"live_subtitle", true}, {"ticket_issue", false}}, "联机字幕 ✓", "票根 ✗", true},
        {"both refused", Json{{"live_subtitle", false}}, "联机字幕 ✗", "票根 ✗", false},
    };
    for (const Row& row : rows) {
        // Only the profile is set here, so the labels are refreshed by hand. The other rows make
        // no such call: loading entitlements has to update the labels by itself.
        if (row.entitlements.is_null()) {
            session()->_set_profile(Json{{"user_id", "u-1"}});
            console._refresh_entitlement_indicators();
            EXPECT_TRUE(console._audience_entry_inflight_scope) << row.name << ": signed in asks for the entry";
        } else {
            sign_in(row.entitlements);
        }
        EXPECT_EQ(live->text(), QString::fromUtf8(row.live)) << row.name;
        EXPECT_EQ(tickets->text(), QString::fromUtf8(row.tickets)) << row.name;
        // Compares two truth values: a granted row needs a style different from the muted one, any
        // other row exactly the same.
        EXPECT_EQ(live->styleSheet() == muted, !row.live_granted) << row.name << ": refused is muted, not an error colour";
    }
    // The text is fixed when set; another language shows at the next refresh.
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    // Still the text of the last row, in Chinese, although the language has already changed.
    EXPECT_EQ(live->text(), QStringLiteral("联机字幕 ✗"));
    console._refresh_entitlement_indicators();
    EXPECT_EQ(live->text(), QStringLiteral("Online surtitles ✗"));
    // The language is global to the process, so it is put back for the tests that run afterwards.
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
}

}  // namespace
