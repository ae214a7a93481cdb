// The console steering a scripted alignment runtime: control-mode rules and
// the pending tracking mode, the panel's buttons, initialise/reset, the
// direct start and the manager's events, with the runtime's refusals.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "app/i18n/i18n.h"
#include "tests/app/views/alignment_test_runtime.h"
#include "tests/app/views/console_window_test_support.h"

using alignment_test::RecordingPanel;
using alignment_test::ScriptedRuntime;
using tarvo::utils::Json;

namespace {

// Each test drives a real console window whose alignment manager is a ScriptedRuntime, which
// records the calls it gets and answers by its accept flags, and whose panel is a RecordingPanel
// that counts redraws. A test sets the flags, calls a console slot or emits a runtime or panel
// signal, then compares the recorded calls, the pending tracking mode and the status line. Calls
// are compared as whole lists, so their order and the absence of extra calls are checked too. The
// runtime pointer dies with the console's manager, so tests that reset the manager do so near
// their end and leave the pointer alone afterwards.
QString tr(const char* text, const tarvo::i18n::TextValues& values = {}) { return tarvo::i18n::tr(text, values).render(); }

class ConsoleAlignmentCommands : public console_test::ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        console = std::make_unique<console_test::Console>();
        wire(*console);
        auto owned = std::make_unique<ScriptedRuntime>();
        // The raw pointer is taken before the move, because the unique_ptr is null once the
        // console owns the runtime.
        runtime = owned.get();
        console->alignment_manager = std::move(owned);
        // The panel, the button and the label have the console as parent, so Qt deletes them with
        // it and the fixture must not.
        panel = new RecordingPanel(console.get());
        console->ui->add_attribute(QStringLiteral("alignmentControlPanel"), panel);
        start_button = new QPushButton(console.get());
        console->ui->add_attribute(QStringLiteral("startAligner"), start_button);
        status_label = new QLabel(console.get());
        console->set_widget_attribute(QStringLiteral("alignment_status"), status_label);
    }
    void TearDown() override {
        // The console goes first, so that the window and the widgets it owns are gone before the
        // base fixture tears down.
        console.reset();
        ConsoleFixture::TearDown();
    }
    // The one-argument status of the base is hidden by this overload, hence the qualified call.
    QString status() const { return console_test::ConsoleFixture::status(*console); }
    void set_status(const QString& text) { console->update_status(text); }

    std::unique_ptr<console_test::Console> console;
    // Not owned: it dangles as soon as alignment_manager is reset or the console is destroyed.
    ScriptedRuntime* runtime = nullptr;
    RecordingPanel* panel = nullptr;
    QPushButton* start_button = nullptr;
    QLabel* status_label = nullptr;
};

}  // namespace

TEST_F(ConsoleAlignmentCommands, ControlModeRules) {
    struct Row {
        const char* name;
        QString mode;
        bool force;
        bool running;
        bool accept;
        QString pending;        // after the call
        QStringList calls;      // on the manager
        QString status;         // empty: the status line is unchanged
        QStringList panel_modes;  // modes the panel was told directly, before any sync
    };
    // Written to the status line before each call, so finding it there afterwards shows that the
    // call reported nothing.
    const QString untouched = QStringLiteral("untouched");
    // The given text and its normalised form part ways here. " ai assist " is trimmed, upper-cased
    // and hyphenated to AI-ASSIST for the pending mode, while a forced "ai_assist" reaches the
    // manager as typed and only the pending mode and the message use AI-ASSIST. MANUAL and "auto"
    // leave the pending mode at AI-AUTO.
    const std::vector<Row> rows = {
        {"AI mode while idle is only remembered", QStringLiteral(" ai assist "), false, false, true,
         QStringLiteral("AI-ASSIST"), {}, untouched, {QStringLiteral("AI-ASSIST")}},
        {"underscore form is the same AI mode", QStringLiteral("ai_assist"), false, false, true,
         QStringLiteral("AI-ASSIST"), {}, untouched, {QStringLiteral("AI-ASSIST")}},
        {"MANUAL reaches an idle manager", QStringLiteral("MANUAL"), false, false, true, QStringLiteral("AI-AUTO"),
         {QStringLiteral("set_control_mode:MANUAL")}, tr("自动对齐模式已切换为 {v0}", {{"v0", "MANUAL"}}), {}},
        {"other texts are passed unchanged and a refusal is shown", QStringLiteral("auto"), false, true, false,
         QStringLiteral("AI-AUTO"), {QStringLiteral("set_control_mode:auto")},
         tr("切换对齐模式失败: {v0}", {{"v0", "auto"}}), {}},
        {"forced AI mode reaches an idle manager unchanged", QStringLiteral("ai_assist"), true, false, true,
         QStringLiteral("AI-ASSIST"), {QStringLiteral("set_control_mode:ai_assist")},
         tr("自动对齐模式已切换为 {v0}", {{"v0", "AI-ASSIST"}}), {}},
        {"AI mode reaches a running manager", QStringLiteral("AI-AUTO"), false, true, true, QStringLiteral("AI-AUTO"),
         {QStringLiteral("set_control_mode:AI-AUTO")}, tr("自动对齐模式已切换为 {v0}", {{"v0", "AI-AUTO"}}), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from the same pending mode, so a row expecting AI-AUTO shows that the
        // call did not replace it, whatever the row before left behind.
        console->_pending_tracking_mode = QStringLiteral("AI-AUTO");
        runtime->calls.clear();
        runtime->running = row.running;
        runtime->accept_mode = row.accept;
        panel->modes_shown.clear();
        panel->state_labels = 0;
        set_status(untouched);
        console->_set_alignment_control_mode(row.mode, row.force);
        EXPECT_EQ(console->_pending_tracking_mode, row.pending);
        EXPECT_EQ(runtime->calls, row.calls);
        EXPECT_EQ(status(), row.status);
        // Just the two idle AI rows list modes: there the panel is told the remembered mode
        // directly and no redraw follows. For the other rows modes_shown is not compared.
        if (!row.panel_modes.isEmpty()) {
            EXPECT_EQ(panel->modes_shown, row.panel_modes);
            EXPECT_EQ(panel->state_labels, 0) << "no panel sync";
        }
        // A successful call reaching the manager redraws the panel.
        EXPECT_EQ(panel->state_labels > 0, !row.calls.isEmpty() && row.accept);
    }
    // Without a manager nothing happens.
    console->alignment_manager.reset();
    // The start value differs from the requested mode, so storing the request would show even
    // though force is set.
    console->_pending_tracking_mode = QStringLiteral("AI-AUTO");
    console->_set_alignment_control_mode(QStringLiteral("AI-ASSIST"), true);
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-AUTO"));
}

TEST_F(ConsoleAlignmentCommands, PanelModeChoiceAndDisengagement) {
    // The panel's slot stores the normalised mode, like the mode setter does for an idle AI
    // choice.
    console->_panel_mode_changed(QStringLiteral("ai_assist"));
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-ASSIST"));
    EXPECT_TRUE(runtime->calls.isEmpty()) << "idle: only the panel is redrawn";

    // MANUAL leaves the pending mode; while running the pending mode is applied again, forced.
    runtime->running = true;
    // The manager gets the pending AI-ASSIST, not the MANUAL that was chosen: on this path a panel
    // choice of MANUAL does not take a running alignment out of tracking.
    console->_panel_mode_changed(QStringLiteral("MANUAL"));
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-ASSIST"));
    EXPECT_EQ(runtime->calls, QStringList{QStringLiteral("set_control_mode:AI-ASSIST")});

    // An empty choice counts as AI-AUTO.
    runtime->calls.clear();
    console->_panel_mode_changed(QString());
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-AUTO"));
    EXPECT_EQ(runtime->calls, QStringList{QStringLiteral("set_control_mode:AI-AUTO")});

    // The pending mode is AI-AUTO at this point, so the drop to AI-ASSIST is a real change. The
    // reason passed in does not appear in the message.
    console->_on_alignment_auto_disengaged(QStringLiteral("operator key"));
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-ASSIST"));
    EXPECT_EQ(status(), tr("人工切换：已转为 AI-ASSIST（只追踪不切换），确认追踪稳定后按 F2 恢复 AI-AUTO"));

    // F2 and F3 reach the mode setter through the command table.
    runtime->running = false;
    // Each command is run while the other mode is pending, so both expectations need an actual
    // change.
    console->command(QStringLiteral("alignment_mode_ai_auto"))(false);
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-AUTO"));
    console->command(QStringLiteral("alignment_mode_ai_assist"))(false);
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-ASSIST"));
}

TEST_F(ConsoleAlignmentCommands, TrackingToggleConnectAndDisconnect) {
    // Start without a panel choice: the pending mode, forced, then tracking.
    console->_pending_tracking_mode = QStringLiteral("AI-ASSIST");
    // The runtime is idle, so the toggle means start. The mode has to be in the call list before
    // start_tracking, and it is sent although AI-ASSIST would only be remembered without force.
    console->_panel_tracking_toggle();
    EXPECT_EQ(runtime->calls,
              (QStringList{QStringLiteral("set_control_mode:AI-ASSIST"), QStringLiteral("start_tracking")}));

    // The panel's choice wins and becomes the pending mode as given.
    runtime->calls.clear();
    // The pending mode is still AI-ASSIST here, which shows that the panel's selection is
    // preferred to it.
    panel->selection = QStringLiteral("AI-AUTO");
    console->_panel_tracking_toggle();
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-AUTO"));
    EXPECT_EQ(runtime->calls, (QStringList{QStringLiteral("set_control_mode:AI-AUTO"), QStringLiteral("start_tracking")}));

    // Stopping: tracking off, then MANUAL forced; the pending mode survives.
    runtime->calls.clear();
    // The running flag alone turns the same toggle into a stop.
    runtime->running = true;
    console->_panel_tracking_toggle();
    // MANUAL is sent after tracking has ended and is not stored, so the next start can still fall
    // back on AI-AUTO.
    EXPECT_EQ(runtime->calls, (QStringList{QStringLiteral("stop_tracking"), QStringLiteral("set_control_mode:MANUAL")}));
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-AUTO"));

    // Connect with components ready: no reset, MANUAL after a connection.
    runtime->calls.clear();
    runtime->running = false;
    // With ready set, connecting does not go through initialize_or_reset, so initialize_components
    // must be missing from the calls.
    runtime->ready = true;
    console->_panel_connect();
    EXPECT_EQ(runtime->calls, (QStringList{QStringLiteral("connect_aws"), QStringLiteral("set_control_mode:MANUAL")}));

    // A refused connection skips the switch to MANUAL.
    runtime->calls.clear();
    runtime->accept_connect = false;
    console->_panel_connect();
    EXPECT_EQ(runtime->calls, QStringList{QStringLiteral("connect_aws")});

    runtime->calls.clear();
    // The order is the reverse of connecting: MANUAL is set while the connection is still up, then
    // it is closed.
    console->_panel_disconnect();
    EXPECT_EQ(runtime->calls, (QStringList{QStringLiteral("set_control_mode:MANUAL"), QStringLiteral("disconnect_aws")}));

    // Without a manager the buttons only redraw the panel.
    console->alignment_manager.reset();
    // The panel belongs to the console and outlives the manager, so its counter can still be read.
    // The four slots below redraw it once each.
    const int labels = panel->state_labels;
    console->_panel_tracking_toggle();
    console->_panel_connect();
    console->_panel_disconnect();
    console->_panel_closed();
    EXPECT_EQ(panel->state_labels, labels + 4);
}

TEST_F(ConsoleAlignmentCommands, InitialiseAndDirectStartReportRefusals) {
    // Boxes are recorded as "title|text", the form in which the expected values below are built.
    console_test::ModalAnswerer boxes;
    // No script: an error box and no call on the manager, also through connect.
    console->initialize_or_reset();
    // The components are not ready, so connecting first tries to initialise and gives the second
    // of the two boxes. That failure does not stop it: the connection and the switch to MANUAL
    // still follow.
    console->_panel_connect();
    EXPECT_EQ(runtime->calls, (QStringList{QStringLiteral("connect_aws"), QStringLiteral("set_control_mode:MANUAL")}));
    ASSERT_EQ(boxes.seen.size(), 2);
    EXPECT_EQ(boxes.seen.first(), tr("错误") + "|" + tr("请先加载剧本数据"));

    open(*console, console_test::numbered_document(3));
    runtime->calls.clear();
    // A leftover count, so that the reset to 0 can be seen. It is cleared even though the manager
    // then refuses to initialise.
    console->components_ready_count = 3;
    runtime->accept_initialize = false;
    console->initialize_or_reset();
    EXPECT_EQ(runtime->calls, QStringList{QStringLiteral("initialize_components")});
    // Pointers are compared: the manager must get the console's own script object.
    EXPECT_EQ(runtime->initialized_with, console->script_data.get());
    EXPECT_EQ(console->components_ready_count, 0);
    EXPECT_EQ(boxes.seen.last(), tr("错误") + "|" + tr("对齐系统初始化失败"));

    // Accepted: the performance controls follow (start needs ready components).
    boxes.seen.clear();
    runtime->accept_initialize = true;
    // Needed for the button check below, as an accepted initialisation does not by itself enable
    // the start button.
    runtime->ready = true;
    console->initialize_or_reset();
    EXPECT_TRUE(boxes.seen.isEmpty());
    EXPECT_EQ(status(), tr("正在初始化对齐系统..."));
    EXPECT_TRUE(start_button->isEnabled());

    struct Row {
        const char* name;
        bool running;
        bool ready;
        bool accept;
        QStringList calls;
        QString error;  // empty: no box
    };
    // Running decides between stop and start. The "not ready" row has accept set, so its box comes
    // from the readiness check made before the manager is called, not from a refusal.
    for (const Row& row : std::vector<Row>{
             {"stop refused", true, true, false, {"stop_alignment"}, tr("停止对齐失败")},
             {"stop accepted", true, true, true, {"stop_alignment"}, QString()},
             {"not ready", false, false, true, {}, tr("组件未就绪，请先点击'初始化/重置'按钮")},
             {"start refused", false, true, false, {"start_alignment"}, tr("启动对齐失败")},
             {"start accepted", false, true, true, {"start_alignment"}, QString()},
         }) {
        SCOPED_TRACE(row.name);
        boxes.seen.clear();
        runtime->calls.clear();
        runtime->running = row.running;
        runtime->ready = row.ready;
        // One value serves both flags, because a row reaches at most one of the two calls.
        runtime->accept_start = runtime->accept_stop = row.accept;
        console->start_aligner_direct();
        EXPECT_EQ(runtime->calls, row.calls);
        // Comparing the whole list also rules out a second box after a refusal and any box after a
        // success.
        EXPECT_EQ(boxes.seen, row.error.isEmpty() ? QStringList{} : QStringList{tr("错误") + "|" + row.error});
    }
}

TEST_F(ConsoleAlignmentCommands, ManagerEventsWriteStatusLabelAndButton) {
    console_test::ModalAnswerer boxes;
    // The fixture puts its runtime in after the console is built, so the signals have to be
    // connected by hand before the first emit.
    console->_setup_alignment_signals();

    emit runtime->component_standby(QStringLiteral("Tracker"));
    emit runtime->component_standby(QStringLiteral("AWS"));
    // Each standby report adds one, whatever the component's name: after Tracker and AWS the line
    // reads 2 of 4.
    EXPECT_EQ(console->components_ready_count, 2);
    EXPECT_EQ(status(), tr("✅ {v0} 已就绪 ({v1}/4)", {{"v0", "AWS"}, {"v1", 2}}));
    EXPECT_EQ(status_label->text(), tr("对齐器: {v0} 已就绪", {{"v0", "AWS"}}));

    // All ready: the slot's own label survives the sync before it.
    emit runtime->all_components_ready();
    EXPECT_EQ(status_label->text(), tr("对齐器: Tracker 已就绪，等待 AWS"));
    // Several lines may be written for this event; the row of 50 equals signs is the last and the
    // one left standing.
    EXPECT_EQ(status(), QString(50, QLatin1Char('=')));

    // An error: the red label is replaced by the snapshot's text, no dialog.
    emit runtime->component_error(QStringLiteral("AWS"), QStringLiteral("timeout"));
    EXPECT_EQ(status(), tr("⚠️ {v0} 错误: {v1}", {{"v0", "AWS"}, {"v1", "timeout"}}));
    // The expected text is built with the console's own formatter from the snapshot it kept, with
    // the idle text as fallback, so this checks which source wins and not the wording.
    EXPECT_EQ(status_label->text(),
              console->_format_alignment_status_text(console->_alignment_runtime_snapshot, tr("空闲")));
    EXPECT_TRUE(boxes.seen.isEmpty());

    emit runtime->alignment_started();
    EXPECT_EQ(start_button->text(), tr("停止追踪"));
    EXPECT_EQ(status(), tr("🎤 对齐系统已启动"));

    runtime->calls.clear();
    console->_pending_tracking_mode = QStringLiteral("AI-ASSIST");
    emit runtime->alignment_stopped();
    EXPECT_EQ(start_button->text(), tr("开始追踪"));
    EXPECT_EQ(status(), tr("⏹️ 对齐系统已停止"));
    // The manager is put back to MANUAL when it reports a stop by itself, just as after a stop
    // from the panel.
    EXPECT_EQ(runtime->calls, QStringList{QStringLiteral("set_control_mode:MANUAL")});
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-ASSIST")) << "stopping keeps the pending mode";

    emit runtime->status_changed(QStringLiteral("runtime says hi"));
    EXPECT_EQ(status(), QStringLiteral("runtime says hi"));
    emit runtime->control_mode_auto_disengaged(QStringLiteral("lost"));
    EXPECT_EQ(console->_pending_tracking_mode, QStringLiteral("AI-ASSIST"));

    // Panel signals reach their slots.
    runtime->calls.clear();
    runtime->ready = true;
    // Emitting the panel's signal instead of calling the slot shows that _setup_alignment_signals
    // also connected the panel.
    emit panel->disconnectClicked();
    EXPECT_EQ(runtime->calls, (QStringList{QStringLiteral("set_control_mode:MANUAL"), QStringLiteral("disconnect_aws")}));
    runtime->calls.clear();
    emit panel->demoPauseToggled(true);
    EXPECT_EQ(runtime->calls, QStringList{QStringLiteral("set_demo_paused:true")});
}

// The capture's context record carries the runtime's tracker view as it is,
// and null once no alignment runtime is there.
TEST_F(ConsoleAlignmentCommands, TheCaptureContextCarriesTheTrackerView) {
    runtime->tracker = Json{{"state", "tracking"}, {"cue", 4}};
    Json context = console->_cue_timing_context();
    // The size is pinned here and again without a manager, so the tracker entry turns null and is
    // not left out of the record.
    EXPECT_EQ(context.size(), 4u);
    EXPECT_EQ(context["tracker"], runtime->tracker);
    console->alignment_manager.reset();
    context = console->_cue_timing_context();
    EXPECT_EQ(context.size(), 4u);
    // Presence is checked first, because operator[] on a non-const JSON object adds a missing key
    // as null and would let the next check pass.
    EXPECT_TRUE(context.contains("tracker"));
    EXPECT_TRUE(context["tracker"].is_null());
}
