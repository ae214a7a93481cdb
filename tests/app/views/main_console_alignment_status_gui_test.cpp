// The alignment runtime's snapshots as the console draws them: coalescing,
// panel text, status-bar text and colour, drift label.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/wait_until.h"

using tarvo::utils::Json;
using tarvo::views::MainConsoleWindow;

namespace {

// Feeds JSON snapshots into the main console window and reads back what it draws. The first test
// uses the throttled entry, which keeps the newest snapshot until a timer fires; the table test
// calls the sync directly, which draws at once. Panel texts are recorded by a panel registered
// under the name the window looks up, and the status bar is checked through its label and
// _last_status_key, with the text at index 0 and the colour at index 1. Drift labels come from a
// formatter called with plain numbers.
class RecordingPanel : public tarvo::ui::ui_main_console_full::AlignmentControlPanel {
public:
    using AlignmentControlPanel::AlignmentControlPanel;
    // Texts are collected, not overwritten, so a test can tell one redraw from several.
    void update_state_label(const QString& text) override { labels.append(text); }
    void set_lifecycle(const QString& state, bool connected, bool running, bool paused) override {
        lifecycle = state;
        // The parameter hides the member of the same name, hence this->.
        this->paused = paused;
        (void)connected;
        (void)running;
    }
    void update_drift_status(const QString& label, int, int, int) override { drift = label; }
    QStringList labels;
    QString lifecycle;
    QString drift;
    bool paused = false;
};

QString tr(const char* text, const tarvo::i18n::TextValues& values = {}) {
    return tarvo::i18n::tr(text, values).render();
}

struct Console {
    MainConsoleWindow window;
    // The window is declared first and so exists when it is passed as parent; it then owns the
    // panel.
    RecordingPanel* panel = new RecordingPanel(&window);
    Console() { window.ui->add_attribute(QStringLiteral("alignmentControlPanel"), panel); }
    QString status() {
        auto* label = window.widget_attribute_as<QLabel>(QStringLiteral("alignment_status"));
        // Without a status label this gives an empty string, so a comparison fails instead of
        // crashing.
        return label ? label->text() : QString();
    }
};

}  // namespace

TEST(ConsoleAlignmentStatus, ReportsAreCoalescedToTheNewest) {
    Console c;
    // An array, a null and a string are dropped on arrival: nothing is kept and the timer is not
    // started.
    for (const Json& not_a_map : {Json::array({1}), Json(), Json("running")}) {
        c.window.on_alignment_runtime_snapshot_changed(not_a_map);
    }
    EXPECT_FALSE(c.window._pending_runtime_snapshot.has_value());
    EXPECT_FALSE(c.window._snapshot_throttle_timer->isActive());

    // The three reports arrive without the event loop running in between, so the timer cannot fire
    // before C has replaced A and B.
    for (const char* state : {"A", "B", "C"}) {
        c.window.on_alignment_runtime_snapshot_changed(Json{{"running", true}, {"state_name", state}});
    }
    EXPECT_TRUE(c.panel->labels.isEmpty());
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !c.panel->labels.isEmpty(); }, 2000));
    // The extra wait gives a second, unwanted redraw time to show up before the list is compared
    // as a whole.
    QTest::qWait(100);
    EXPECT_EQ(c.panel->labels, (QStringList{tr("自动对齐中 ({v0})", {{"v0", "C"}})}));
    EXPECT_EQ(c.window._alignment_runtime_snapshot.value("state_name", ""), "C");
    EXPECT_FALSE(c.window._pending_runtime_snapshot.has_value());
}

// The rows read the Chinese source texts.
class ConsoleAlignmentStatusTexts : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(ConsoleAlignmentStatusTexts, PanelAndStatusBarTexts) {
    // Longer than the panel's limit: the expected error text keeps the first 120 of the 300
    // characters.
    const std::string long_error(300, 'x');
    struct Row {
        const char* name;
        Json snapshot;
        QString panel;
        QString color;
    };
    // Text and colour follow separate rules. Each row with an error has #C62828, even where the
    // panel text speaks of running or connecting. In the lost row the text follows the lifecycle,
    // while the colour is the one for running without an error.
    const std::vector<Row> rows = {
        {"paused without running is not paused", {{"paused", true}, {"running", false}, {"prepared", true}},
         tr("Tracker 已就绪"), "#6A1B9A"},
        {"running with an error", {{"running", true}, {"state_name", "LOCK"}, {"last_error", "boom"}},
         tr("自动对齐中 ({v0})", {{"v0", "LOCK"}}), "#C62828"},
        {"long error while idle", {{"last_error", long_error}, {"lifecycle_state", "idle"}},
         tr("错误: {v0}", {{"v0", QString(120, 'x')}}), "#C62828"},
        {"error while connecting", {{"last_error", long_error}, {"lifecycle_state", "connecting"}}, tr("连接中…"),
         "#C62828"},
        {"lost beats connected", {{"connected", true}, {"running", true}, {"lifecycle_state", "lost"}},
         tr("追踪进程已退出（字幕保持当前行）"), "#2E7D32"},
        {"connected and ready", {{"connected", true}, {"prepared", true}}, tr("AWS 已连接，Tracker 已就绪"),
         "#007ACC"},
    };
    for (const Row& row : rows) {
        // A new window per row, so that neither the last status key nor the kept snapshot carries
        // over.
        Console c;
        // Building the console applies the saved interface language.
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
        c.window._sync_alignment_panel_state(row.snapshot);
        ASSERT_FALSE(c.panel->labels.isEmpty()) << row.name;
        EXPECT_EQ(c.panel->labels.last(), row.panel) << row.name;
        EXPECT_EQ(c.window._last_status_key.value(1), row.color) << row.name;
        // The key must match what the label really shows, otherwise the colour check above would
        // say nothing about the visible text.
        EXPECT_EQ(c.status(), c.window._last_status_key.value(0)) << row.name;
    }
    Console c;
    c.window._sync_alignment_panel_state(Json{{"running", true}, {"tracker_idx", 4}, {"committed_idx", 3},
                                              {"state_name", "LOCK"}, {"control_mode", "AI-AUTO"}});
    // Tracker index 4 and committed index 3 appear as T4 and C3, with the control mode in the
    // brackets.
    EXPECT_EQ(c.status(), tr("对齐器[{v0}]: 运行中 T{v1} C{v2} {v3}",
                             {{"v0", "AI-AUTO"}, {"v1", 4}, {"v2", 3}, {"v3", "LOCK"}}));
    // An empty snapshot has no state to report, so the fallback text passed in is shown.
    EXPECT_EQ(c.window._format_alignment_status_text(Json::object(), QStringLiteral("空闲")),
              tr("对齐器: {v0}", {{"v0", "空闲"}}));
    // A non-numeric index ends the sync quietly, after the snapshot is kept.
    c.window._sync_alignment_panel_state(Json{{"running", true}, {"tracker_idx", "x"}, {"state_name", "BAD"}});
    EXPECT_EQ(c.window._alignment_runtime_snapshot.value("state_name", ""), "BAD");
    // The status bar still shows LOCK from the sync before: the text is not replaced once reading
    // the index has failed.
    EXPECT_TRUE(c.status().contains(QStringLiteral("LOCK")));
}

TEST(ConsoleAlignmentStatus, DriftLabelTable) {
    MainConsoleWindow window;
    struct Row {
        QString lifecycle;
        bool running;
        int last;
        int dropped;
        const char* label;
    };
    // A dropped item outranks everything: the first row is tracking with no backlog and still
    // gives the abnormal label. While running, a backlog of 2 is stable and 3 and 8 are slight; 9
    // is high even when not running. With no backlog, no drops and nothing running, the lifecycle
    // chooses the label, and idle falls through to not connected.
    for (const Row& row : std::vector<Row>{{"tracking", true, 0, 1, "异常"},
                                           {"idle", true, 2, 0, "稳定"},
                                           {"idle", true, 3, 0, "轻微积压"},
                                           {"idle", true, 8, 0, "轻微积压"},
                                           {"idle", false, 9, 0, "积压偏高"},
                                           {"tracking", false, 0, 0, "跟踪中"},
                                           {"connected", false, 0, 0, "已连接"},
                                           {"idle", false, 0, 0, "未连接"}}) {
        EXPECT_EQ(window._format_alignment_drift_label(row.lifecycle, row.running, row.last, row.dropped), tr(row.label))
            << row.label << " " << row.last;
    }
}
