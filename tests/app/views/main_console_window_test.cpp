/*
 * Builds console windows without arguments and without showing them, and checks the state that
 * construction leaves: models, timers, per-screen settings and default values. Other tests cover
 * the registry that supplies an alignment component, the path of a log record from the runtime log
 * to the console's handler, and the default style record. The registry is shared by the whole
 * process, so the expectation that a new console has no alignment manager holds only while no
 * factory is registered. The registry test therefore clears its own factory before it ends. The
 * remaining state belongs to the windows each test creates.
 */
#include "app/views/main_console_window.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/alignment_manager.h"
#include "app/core/cue_editor.h"
#include "app/utils/character_manager.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_proxy_model.h"
#include "support/log_capture.h"

using tarvo::views::MainConsoleWindow;

TEST(MainConsoleWindowConstruction, BuildsItsOwnedObjectsWithoutArguments) {
    // Must exist before the console, because the icon message counted at the end is written during
    // construction.
    tarvo::testing::LogCapture log;
    MainConsoleWindow console;
    EXPECT_EQ(console.parent(), nullptr);
    EXPECT_FALSE(console.isVisible());
    // These three are assertions rather than expectations because the following lines dereference
    // the objects.
    ASSERT_TRUE(console.script_data);
    ASSERT_TRUE(console.script_model);
    ASSERT_TRUE(console.theater_model);
    // The edit and performance tables need separate models, since the performance side has its own
    // filter and language columns.
    EXPECT_NE(console.script_model.get(), console.theater_model.get());
    EXPECT_FALSE(console.script_model->apply_character_colors);
    EXPECT_FALSE(console.theater_model->apply_character_colors);
    // The model must refer to the console's own character manager; with a second one, names and
    // colours changed in the console would not reach the table.
    EXPECT_EQ(console.script_model->character_manager.data(), console.character_manager());
    ASSERT_NE(console.theater_proxy_model, nullptr);
    EXPECT_EQ(console.theater_proxy_model->sourceModel(), console.theater_model.get());
    // The proxy is owned through its Qt parent, unlike the two models, which the console holds in
    // smart pointers.
    EXPECT_EQ(console.theater_proxy_model->parent(), &console);
    ASSERT_NE(console.cue_editor, nullptr);
    EXPECT_FALSE(console.alignment_manager) << "no alignment component is registered";
    EXPECT_EQ(console.subtitle_window_manager, nullptr);
    EXPECT_EQ(console.player, nullptr);
    // No cue is current yet; 0 would already mean the first cue.
    EXPECT_EQ(console.current_cue_index, -1);
    EXPECT_EQ(console._theater_table_font_size, 14);
    EXPECT_FALSE(console._theater_table_font_bold);
    EXPECT_EQ(console._pending_tracking_mode, "AI-AUTO");
    EXPECT_EQ(console._configured_theater_screen_ids, QList<int>{1});

    // The name only labels failures, so a wrong interval can be traced to its timer.
    struct TimerCase {
        const char* name;
        QTimer* timer;
        int interval;
        bool single;
    } timers[] = {{"sync", console._theater_sync_timer, 300, true},
                  {"snapshot", console._snapshot_throttle_timer, 60, true},
                  {"context menu", console._ctx_menu_focus_timer, 80, false},
                  {"toolbar combo", console._toolbar_combo_focus_timer, 80, false}};
    for (const TimerCase& t : timers) {
        ASSERT_NE(t.timer, nullptr) << t.name;
        EXPECT_EQ(t.timer->interval(), t.interval) << t.name;
        // The sync and snapshot timers fire once per start, which suits work that is put off and
        // then done once. The two focus timers repeat until they are stopped.
        EXPECT_EQ(t.timer->isSingleShot(), t.single) << t.name;
        // Construction only prepares the timers; a running one would act on a window that has no
        // script yet.
        EXPECT_FALSE(t.timer->isActive()) << t.name;
    }
    // The source tree ships the icon.
    EXPECT_EQ(log.count_containing("MainConsoleWindow图标设置成功: "), 1);
    EXPECT_FALSE(console.windowIcon().isNull());
}

// Writes to one screen, or to one window, and looks for the change in the others. Containers
// sharing a single inner object would fail here.
TEST(MainConsoleWindowConstruction, PerScreenStateIsNeverShared) {
    MainConsoleWindow console;
    console.screen_character_assignments[1] << "Ada";
    console.screen_language_selection[2]["primary"] = QString("en");
    EXPECT_TRUE(console.screen_character_assignments[2].isEmpty());
    EXPECT_TRUE(console.screen_character_assignments[3].isEmpty());
    // Reading a missing entry yields an empty value as well, so these checks pass whether or not
    // construction created the entry beforehand.
    EXPECT_FALSE(console.screen_language_selection[1]["primary"].has_value());
    EXPECT_FALSE(console.screen_language_selection[3]["primary"].has_value());
    EXPECT_TRUE(console.screen_second_language_enabled.isEmpty());
    EXPECT_EQ(console.screen_hide_charname, (QMap<int, bool>{{1, true}, {2, true}, {3, true}}));

    // Created before the write below, so a snapshot shared between windows would show the changed
    // value here.
    MainConsoleWindow other;
    console._alignment_runtime_snapshot["running"] = true;
    EXPECT_EQ(other._alignment_runtime_snapshot["running"], false);
    EXPECT_EQ(other._alignment_runtime_snapshot["display_mode_label"], "MANUAL");
    EXPECT_EQ(other._alignment_runtime_snapshot["engagement_state"], "human_held");
    EXPECT_EQ(other._alignment_runtime_snapshot.size(), 11u);
}

namespace {
// The smallest concrete manager the factory can return. Status queries answer false, most commands
// report success without doing anything, and no state is kept. A new pure virtual function in the
// base class must be overridden here too, or the make_unique call stops compiling.
class FakeAlignmentManager : public tarvo::core::AlignmentManager {
public:
    using AlignmentManager::AlignmentManager;
    bool is_running() const override { return false; }
    bool is_initialized() const override { return false; }
    bool is_connected() const override { return false; }
    bool gate_open() const override { return false; }
    bool initialize_components(tarvo::data::ScriptData*) override { return true; }
    bool are_all_components_ready() const override { return false; }
    bool start_alignment() override { return true; }
    bool stop_alignment() override { return true; }
    void start_tracking() override {}
    void stop_tracking() override {}
    bool connect_aws() override { return true; }
    void disconnect_aws() override {}
    bool set_control_mode(const QString&) override { return true; }
    QString get_control_mode() const override { return {}; }
    bool set_demo_paused(bool) override { return false; }
    bool set_asr_source(const tarvo::utils::Json&) override { return true; }
    tarvo::utils::Json get_runtime_config() const override { return {}; }
    bool set_runtime_config(const tarvo::utils::Json&) override { return true; }
    void cleanup_components() override {}
    tarvo::utils::Json tracker_view() const override { return nullptr; }
    void shutdown(double) override {}
};
}  // namespace

TEST(AlignmentManagerRegistry, EmptyByDefaultAndHoldsARegisteredFactory) {
    // Relies on no earlier test having left a factory registered in this process.
    EXPECT_FALSE(static_cast<bool>(tarvo::core::alignment_manager_factory()));
    QWidget* seen = nullptr;
    // The lambda holds a reference to a local variable, so it must not stay registered once this
    // test has returned.
    tarvo::core::register_alignment_manager_factory([&seen](QWidget* console) {
        seen = console;
        return std::make_unique<FakeAlignmentManager>();
    });
    auto factory = tarvo::core::alignment_manager_factory();
    ASSERT_TRUE(static_cast<bool>(factory));
    QWidget window;
    // The new manager is a temporary that is destroyed at the end of the statement; what counts is
    // that one was made and that the window was passed through.
    EXPECT_NE(factory(&window), nullptr);
    EXPECT_EQ(seen, &window);
    // Registering an empty function clears the registry, which later consoles in the same process
    // depend on.
    tarvo::core::register_alignment_manager_factory({});
    EXPECT_FALSE(static_cast<bool>(tarvo::core::alignment_manager_factory()));
}

#include "app/utils/logging_handler.h"
#include "app/utils/runtime_log.h"

Q_LOGGING_CATEGORY(lcConsoleProbe, "tests.console_probe")

TEST(MainConsoleWindowLogging, DebugRecordsReachTheConsolesHandler) {
    MainConsoleWindow console;
    ASSERT_TRUE(console.log_handler);
    QStringList seen;
    // Connected before the record is written, because a signal emitted earlier would be lost.
    QObject::connect(console.log_handler->emitter(), &tarvo::utils::QtLogSignalEmitter::message_written,
                     [&seen](const QString& message, int level) {
                         // Keeps debug records only; 10 is the number with which the emitter
                         // reports that level.
                         if (level == 10) seen << message;
                     });
    // Other tests of this binary swap Qt's message handler; write the record
    // through the runtime log directly.
    EXPECT_TRUE(lcConsoleProbe().isDebugEnabled());
    tarvo::utils::RuntimeLog::write(tarvo::utils::LogLevel::Debug, "tests.console_probe", "probe line");
    // Runs the event loop once, so that a record delivered as a queued call arrives before the
    // list is searched.
    QCoreApplication::processEvents();
    bool found = false;
    // Searches for the text inside each line, since the handler may put other details around it
    // and unrelated debug records may be present.
    for (const QString& line : seen) found = found || line.contains("probe line");
    EXPECT_TRUE(found) << seen.join('|').toStdString();
}

TEST(MainConsoleWindowStyle, DefaultStyleIsFreshOnEveryCall) {
    tarvo::utils::Json first = MainConsoleWindow::_default_subtitle_style_data();
    const tarvo::utils::Json second = MainConsoleWindow::_default_subtitle_style_data();
    EXPECT_EQ(first, second);
    ASSERT_EQ(first.size(), 17u);
    // Collects the keys in iteration order, which has to be the order of insertion. A container
    // sorted by name would put "color" before "font" and fail the next check.
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys.front(), "font");
    EXPECT_EQ(keys.back(), "font_max_secondary");
    // The number types are checked separately because a comparison by value can treat an integer
    // and a float as equal.
    EXPECT_TRUE(first["size"].is_number_integer());
    EXPECT_TRUE(first["line_height"].is_number_float());
    EXPECT_EQ(first["color"]["highlight"], "#FF0000");
    first["color"]["default"] = "#123456";
    first["position"]["x"] = 9;
    EXPECT_EQ(second["color"]["default"], "#FFFFFF");
    EXPECT_EQ(MainConsoleWindow::_default_subtitle_style_data()["position"]["x"], 0);
}
