/*
 * Builds a real console for each test and checks the state its constructor leaves behind: which
 * form widgets got console names, which were created to fill gaps, and how the two cue tables are
 * wired. The fixture sets the language first, because texts are compared in Chinese. Most checks
 * only read, but a few act on the finished console by sending a key, repeating a set-up step or
 * dropping a pointer. The logging test depends on order: the runtime handler comes first, then the
 * capture, then the console whose construction is logged.
 */
#include <QAbstractButton>
#include <QCoreApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/ui/ui_main_console_full.h"
#include "app/views/character_delegate.h"
#include "app/views/cue_row_delegate.h"
#include "app/views/dynamic_ui_manager.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_delegate.h"
#include "app/views/theater_table_head.h"
#include "app/views/theater_table_proxy_model.h"
#include "support/chinese_interface.h"

using tarvo::views::MainConsoleWindow;

namespace {
class ConsoleFormTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        // The program sets its language up before any console exists; the
        // console's own set-up call then changes nothing.
        tarvo::i18n::initialize(QCoreApplication::instance());
        // Comes after initialize, so whatever language that call picks is not the final one.
        ChineseInterfaceTest::SetUp();
    }
};
}  // namespace

TEST_F(ConsoleFormTest, FormWidgetsGetConsoleNamesAndMissingOnesAreSupplied) {
    MainConsoleWindow console;
    ASSERT_TRUE(console.ui);
    EXPECT_EQ(console.script_table.data(), console.ui->scriptView);
    // Two names lead to the same widget, so code using either one reaches the same table.
    EXPECT_EQ(console.widget_attribute("script_view"), console.widget_attribute("script_table"));
    EXPECT_EQ(console.widget_attribute("theater_view"), console.theater_table.data());
    EXPECT_EQ(console.tab_widget->currentWidget(), console.edit_tab.data()) << "the edit page is current";

    // The form supplies these; the manager refreshes their texts only.
    EXPECT_EQ(console.widget_attribute("save_script_btn"), console.ui->saveScriptButton);
    // The manager's component list holds what it created itself; a button supplied by the form
    // must not appear there, or there would be two.
    EXPECT_FALSE(console.dynamic_ui_manager->dynamic_components().contains("save_script_btn"));
    auto* import_button = console.widget_attribute_as<QAbstractButton>("import_docx_btn");
    ASSERT_NE(import_button, nullptr);
    EXPECT_TRUE(import_button->isEnabled());
    EXPECT_EQ(import_button->toolTip(), "在 Tarvo Editor 中导入剧本");

    // The form has none of these: created by the supplementary-widget manager.
    for (const char* name : {"start_btn", "load_script_theater_btn", "show_subtitle_btn"}) {
        auto* created = console.widget_attribute_as<QPushButton>(name);
        ASSERT_NE(created, nullptr) << name;
        // Created buttons start disabled, unlike the form's import button checked above.
        EXPECT_FALSE(created->isEnabled()) << name;
        EXPECT_TRUE(console.dynamic_ui_manager->dynamic_components().contains(name)) << name;
    }
    // A name can be known while its widget is null, so has_widget_attribute is no proof that there
    // is something to use; callers still need a null check.
    EXPECT_TRUE(console.has_widget_attribute("pause_btn"));
    EXPECT_EQ(console.widget_attribute("pause_btn"), nullptr) << "mapped but not in the button table";
    EXPECT_EQ(console.widget_attribute("log_display"), nullptr);
    auto* status = console.widget_attribute_as<QLabel>("status_label");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "就绪");
    // isAncestorOf accepts any depth, so the label may sit inside another container in the status
    // bar.
    EXPECT_TRUE(console.status_bar->isAncestorOf(status));
}

TEST_F(ConsoleFormTest, CueTablesGetTheirModelsAndViewSettings) {
    MainConsoleWindow console;
    QTableView* edit = console.script_table;
    QTableView* theater = console.theater_table;
    ASSERT_TRUE(edit && theater);
    EXPECT_EQ(edit->model(), console.script_model.get());
    // The edit table shows the script model directly, while this one goes through a proxy; its row
    // numbers are proxy rows and need mapping before they are used on the source model.
    EXPECT_EQ(theater->model(), console.theater_proxy_model);
    EXPECT_NE(qobject_cast<tarvo::views::CueRowDelegate*>(edit->itemDelegate()), nullptr);
    // A column delegate takes precedence over the view's own, so column 1 is drawn by this one and
    // the other columns fall back to CueRowDelegate.
    EXPECT_EQ(edit->itemDelegateForColumn(1), console.character_delegate);
    EXPECT_EQ(edit->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(edit->verticalHeader()->defaultSectionSize(), 52);
    EXPECT_EQ(edit->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_NE(qobject_cast<tarvo::views::TheaterTableDelegate*>(theater->itemDelegate()), nullptr);
    EXPECT_EQ(theater->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(theater->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(theater->verticalHeader()->defaultSectionSize(), 56);
    // Rows start at 56 pixels and may be made smaller, but not below 46.
    EXPECT_EQ(theater->verticalHeader()->minimumSectionSize(), 46);
    EXPECT_TRUE(theater->verticalHeader()->isHidden());
    EXPECT_EQ(theater->horizontalHeader()->minimumHeight(), 40);
    // A palette keeps separate colours for each group, so one left out would show the default
    // highlight when the window loses focus or the table is disabled. Alpha 0 makes the standard
    // selection fill invisible; the viewport is checked too because it has a palette of its own.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(theater->palette().color(group, QPalette::Highlight).alpha(), 0);
        EXPECT_EQ(theater->viewport()->palette().color(group, QPalette::Highlight).alpha(), 0);
        EXPECT_EQ(theater->palette().color(group, QPalette::HighlightedText), QColor("#263C3A"));
    }
    // A property that was never set would read as 0 here, so -1 shows that it exists and that no
    // row is hovered.
    EXPECT_EQ(theater->property("cueHoverRow").toInt(), -1) << "row hover tracked";

    int steps = 0;
    // Puts a counter behind the command name, so the key press can be checked without a script
    // loaded.
    console.register_command("next_subtitle", [&](bool) { ++steps; });
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // sendEvent delivers the key before it returns, with no need for focus or a visible window, so
    // the counter can be read straight away.
    QCoreApplication::sendEvent(theater, &down);
    EXPECT_EQ(steps, 1) << "Down on the performance table steps the cue";
}

TEST_F(ConsoleFormTest, PerformanceTableSitsInItsBadgeFrameOnce) {
    MainConsoleWindow console;
    ASSERT_TRUE(console._theater_mode_frame);
    EXPECT_EQ(console._theater_mode_frame->objectName(), "theaterModeFrame");
    EXPECT_EQ(console.theater_table->parentWidget(), console._theater_mode_frame.data());
    QVBoxLayout* main_layout = console.ui->theaterMainLayout;
    EXPECT_EQ(main_layout->itemAt(0)->widget(), console._theater_mode_frame.data());
    // indexOf looks at the layout's direct items only. The table now lives inside the frame, so
    // finding it here would mean it had been added twice.
    EXPECT_EQ(main_layout->indexOf(console.theater_table), -1) << "no second copy of the table";
    ASSERT_TRUE(console._theater_mode_badge);
    EXPECT_EQ(console._theater_mode_badge->objectName(), "theaterModeBadge");
    EXPECT_EQ(console._theater_head->parentWidget(), console.theater_table->horizontalHeader());

    // Kept as a plain pointer, so a rebuilt frame would show up as a different address.
    QFrame* frame = console._theater_mode_frame;
    console._setup_theater_mode_badge();
    EXPECT_EQ(console._theater_mode_frame.data(), frame) << "a second call changes nothing";
    // Clears only the console's pointer; the badge widget itself lives on. The next call has to
    // pick it up from the table head instead of making another.
    console._theater_mode_badge.clear();
    console._setup_theater_mode_badge();
    EXPECT_EQ(console._theater_mode_badge.data(), console._theater_head->badge) << "a lost badge is found again";
}

#include "support/log_capture.h"
#include "app/utils/logging_handler.h"

TEST_F(ConsoleFormTest, MappingLogsWhatItFoundAndWhatIsStillMissing) {
    // The console attaches the runtime log, whose handler would take over
    // from the capture if it were installed after it.
    tarvo::utils::QtLogHandler runtime_log;
    // Installed before the console, because the messages counted below are written during
    // construction.
    tarvo::testing::LogCapture log;
    MainConsoleWindow console;
    // The entry reads console name, then the widget's name in the form.
    EXPECT_EQ(log.count_containing("映射按钮: save_script_btn -> saveScriptButton"), 1);
    EXPECT_EQ(log.count_containing("标记待创建: start_btn"), 1);
    // A button found in the form is not marked for creation; start_btn, which the form lacks, is
    // marked once and then registered once below.
    EXPECT_EQ(log.count_containing("标记待创建: save_script_btn"), 0);
    EXPECT_EQ(log.count_containing("UI元素映射完成"), 1);
    EXPECT_EQ(log.count_containing("注册动态组件: start_btn - 按钮: start_btn"), 1);
    EXPECT_EQ(log.count_containing("表格设置完成"), 1);
    EXPECT_EQ(log.count_containing("总计: "), 1) << "the summary follows the table set-up";
}
