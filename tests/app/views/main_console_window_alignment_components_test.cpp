// The speech-alignment components are not part of this program: without
// them the console works on, and with a manager present its shutdown stops
// the manager's work before releasing what it holds.
#include <QCloseEvent>
#include <gtest/gtest.h>

#include "app/core/alignment_manager.h"
#include "app/ui/alignment_settings_popup.h"
#include "app/ui/ui_main_console_full.h"
#include "tests/app/views/alignment_test_runtime.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/log_capture.h"

using namespace console_test;

namespace {
// The scripted runtime, with the wait it is given and a shutdown that can fail.
class StoppingRuntime : public alignment_test::ScriptedRuntime {
public:
    bool fail_shutdown = false;
    void shutdown(double wait_s) override {
        calls << QStringLiteral("shutdown:%1").arg(wait_s);
        if (fail_shutdown) throw std::runtime_error("worker stuck");
    }
};
}  // namespace

class ConsoleAlignmentComponents : public ConsoleFixture {};

TEST_F(ConsoleAlignmentComponents, NothingIsRegisteredAndTheConsoleWorksOnWithoutThem) {
    EXPECT_FALSE(static_cast<bool>(tarvo::core::alignment_manager_factory()));
    EXPECT_FALSE(static_cast<bool>(tarvo::ui::alignment_strategy_settings_dialog_factory()));
    EXPECT_FALSE(tarvo::ui::ui_main_console_full::alignment_components().available());

    Console console;
    wire(console);
    open(console, numbered_document(2));
    EXPECT_FALSE(console.alignment_manager);
    EXPECT_EQ(console.ui->alignmentControlPanel, nullptr);
    EXPECT_EQ(console.ui->alignmentSettingsPopup, nullptr);
    tarvo::testing::LogCapture log;
    console.open_alignment_console();
    EXPECT_EQ(console.ui->alignmentSettingsPopup, nullptr) << "asking again builds nothing";
    console.placeholder_action_2();
    EXPECT_EQ(log.count_containing("打开识别策略参数面板失败: "), 1);
    QCloseEvent event;
    console.closeEvent(&event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(log.count_containing("清理对齐运行时失败"), 0);
}

TEST_F(ConsoleAlignmentComponents, ShutdownStopsThenReleasesAPresentManager) {
    struct Case {
        bool fail_shutdown;
        QStringList calls;
        int failure_logged;
    } cases[] = {
        {false, {"shutdown:1.5", "cleanup_components"}, 0},
        // One guard around both: a stuck manager is logged and the close goes on.
        {true, {"shutdown:1.5"}, 1},
    };
    for (const Case& c : cases) {
        Console console;
        open(console, numbered_document(2));
        auto manager = std::make_unique<StoppingRuntime>();
        StoppingRuntime* runtime = manager.get();
        manager->fail_shutdown = c.fail_shutdown;
        console.alignment_manager = std::move(manager);
        tarvo::testing::LogCapture log;
        QCloseEvent event;
        console.closeEvent(&event);
        EXPECT_TRUE(event.isAccepted()) << c.fail_shutdown;
        EXPECT_EQ(runtime->calls, c.calls) << c.fail_shutdown;
        EXPECT_EQ(log.count_containing("[WARNING] app.views.main_console - 清理对齐运行时失败: worker stuck"), c.failure_logged);
    }
}
