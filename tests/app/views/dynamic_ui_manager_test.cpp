/*
 * Checks how a console's missing widgets are filled in and how its buttons are tied to commands.
 * The manager works on the console's named widget attributes: it keeps a widget that is present,
 * creates one where the attribute is null, and later connects widgets to registered commands.
 * Tests therefore set the attributes first and run the manager afterwards. Connections already
 * made are remembered, so a repeated pass adds only new ones, and log messages serve as evidence
 * of what each pass did.
 */
#include "app/views/dynamic_ui_manager.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <gtest/gtest.h>

#include "app/views/main_console_window.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"

using tarvo::views::DynamicUIManager;
using tarvo::views::MainConsoleWindow;

namespace {
// The console is built after Chinese is in force, so its bound texts are the
// source texts. Its own form loading has already filled every attribute; each
// test sets the attributes it is about.
class DynamicUIManagerTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        // The program sets its language up before any console exists; the
        // console's own set-up call then changes nothing.
        tarvo::i18n::initialize(QCoreApplication::instance());
        ChineseInterfaceTest::SetUp();
        owner = std::make_unique<MainConsoleWindow>();
        manager = std::make_unique<DynamicUIManager>(owner.get());
    }
    void TearDown() override {
        // The manager was built on a plain pointer to the console, so it goes first.
        manager.reset();
        owner.reset();
        ChineseInterfaceTest::TearDown();
    }
    std::unique_ptr<MainConsoleWindow> owner;
    std::unique_ptr<DynamicUIManager> manager;
};
}  // namespace

TEST_F(DynamicUIManagerTest, KeepsFormButtonsAndCreatesTheMissingOnes) {
    // Plays a button that the form already supplies: its enabled state must survive, while its old
    // text is replaced.
    QPushButton form_save;
    form_save.setEnabled(true);
    form_save.setText("old");
    QStatusBar bar;
    MainConsoleWindow& console = *owner;
    console.set_widget_attribute("save_script_btn", &form_save);
    console.set_widget_attribute("start_btn", nullptr);  // mapped, the form has none
    console.set_widget_attribute("import_docx_btn", nullptr);
    // The three status widgets are cleared as well, so the manager has to create them and put them
    // in the bar given below.
    for (const char* name : {"status_label", "alignment_status", "progress_bar"}) {
        console.set_widget_attribute(name, nullptr);
    }
    console.set_widget_attribute("status_bar", &bar);

    manager->setup_all_missing_components();

    EXPECT_EQ(console.widget_attribute("save_script_btn"), &form_save);
    EXPECT_TRUE(form_save.isEnabled());
    EXPECT_EQ(form_save.text(), "另存为副本");
    EXPECT_EQ(form_save.toolTip(), "另存当前剧本：同一剧本新位置（路径别名）或创建独立剧本（新线上身份）");
    EXPECT_FALSE(manager->dynamic_components().contains("save_script_btn"));

    auto* start = console.widget_attribute_as<QPushButton>("start_btn");
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->text(), "播放控制");
    EXPECT_EQ(start->parent(), nullptr) << "never placed";
    EXPECT_EQ(manager->dynamic_components().at("start_btn").description, "按钮: start_btn");
    auto* import_button = console.widget_attribute_as<QPushButton>("import_docx_btn");
    ASSERT_NE(import_button, nullptr);
    EXPECT_TRUE(import_button->isEnabled()) << "the one button that starts enabled";
    // Two created buttons and three status widgets. The save button came from the form and is not
    // counted.
    EXPECT_EQ(manager->dynamic_components().size(), 2u + 3u);

    auto* status = console.widget_attribute_as<QLabel>("status_label");
    auto* alignment = console.widget_attribute_as<QLabel>("alignment_status");
    auto* progress = console.widget_attribute_as<QProgressBar>("progress_bar");
    ASSERT_TRUE(status && alignment && progress);
    EXPECT_EQ(status->text(), "就绪");
    EXPECT_EQ(alignment->text(), "对齐器: 停止");
    EXPECT_TRUE(progress->isHidden());
    EXPECT_EQ(progress->maximumWidth(), 200);
    // window() climbs to the topmost parent, so this holds even when the label sits in a container
    // inside the bar.
    EXPECT_EQ(status->parentWidget()->window(), &bar);
    EXPECT_EQ(alignment->parentWidget()->window(), &bar);
}

TEST_F(DynamicUIManagerTest, ConnectsEachBindingOnceAndRetriesFailures) {
    MainConsoleWindow& console = *owner;
    int loads = 0;
    std::vector<bool> blackout;
    // Two buttons below lead to this one command, so the counter shows both separate connections
    // and any doubled one.
    console.register_command("load_script", [&](bool) { ++loads; });
    console.register_command("hide_all_subtitles", [&](bool checked) { blackout.push_back(checked); });
    console.register_command("placeholder_action_1", [](bool) {});
    // The console's own form buttons bind to its own commands first; only
    // the bindings made below are under test.
    console.set_widget_attribute("placeholder_1", nullptr);
    manager->_connect_dynamic_signals();
    // The console's own widgets are connected by now. Their number is kept as a base, so the
    // checks below do not depend on how many buttons the form has.
    const std::size_t own = manager->connected_signal_bindings().size();
    QPushButton load;
    QPushButton theater_load;
    QCheckBox blackout_switch;
    console.set_widget_attribute("load_script_btn", &load);
    console.set_widget_attribute("load_script_theater_btn", &theater_load);
    console.set_widget_attribute("hideSubtitle", &blackout_switch);
    // The command exists but the widget is null, which makes this binding fail on each pass.
    console.set_widget_attribute("placeholder_1", nullptr);

    // Capture starts after the first pass, so its messages do not enter the counts.
    tarvo::testing::LogCapture log;
    manager->_connect_dynamic_signals();
    // The three new widgets are added to the base; the failed placeholder is not recorded, which
    // is why it can be tried again.
    EXPECT_EQ(manager->connected_signal_bindings().size(), own + 3);
    EXPECT_EQ(log.count_containing("成功连接 3 个组件信号"), 1);
    EXPECT_EQ(log.count_containing("信号连接失败: placeholder_1 -> placeholder_action_1: "), 1);

    load.click();
    theater_load.click();
    blackout_switch.setChecked(true);
    blackout_switch.setChecked(false);
    // One click on each of the two load buttons.
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(blackout, (std::vector<bool>{true, false})) << "the switch passes its state";

    manager->connect_all_signals();
    // Everything connected before is skipped, so this pass reports zero new connections.
    EXPECT_EQ(log.count_containing(QStringLiteral("成功连接 0 个组件信号，跳过 ")), 1);
    EXPECT_EQ(log.count_containing("信号连接失败: placeholder_1"), 2) << "a failure is tried again";
    load.click();
    // Two earlier loads plus this click make 3; a doubled connection would give 4.
    EXPECT_EQ(loads, 3) << "no second connection";

    // A different widget under a known name must be connected too, so the name alone does not
    // decide whether a binding is skipped.
    QPushButton replacement;
    console.set_widget_attribute("load_script_btn", &replacement);
    manager->connect_all_signals();
    EXPECT_EQ(log.count_containing(QStringLiteral("成功连接 1 个组件信号，跳过 ")), 1);
    replacement.click();
    EXPECT_EQ(loads, 4);
    // Three bindings from before plus the replacement. The entry of the replaced button is not
    // removed, so this number counts connections made and not widgets in use.
    EXPECT_EQ(manager->connected_signal_bindings().size(), own + 4) << "the old key stays";
}

TEST_F(DynamicUIManagerTest, SummaryAndRegistry) {
    QLabel a;
    QLabel b;
    manager->register_component("status_label", &a, "first");
    // Registering a name again replaces both widget and description, so the count stays at 1 and
    // the summary prints "second".
    manager->register_component("status_label", &b, "second");
    EXPECT_EQ(manager->dynamic_components().size(), 1u);
    EXPECT_EQ(manager->get_component("status_label"), &b);
    EXPECT_EQ(manager->get_component("nothing"), nullptr);

    tarvo::testing::LogCapture log;
    manager->print_component_summary();
    EXPECT_EQ(log.count_containing("动态UI组件摘要:"), 1);
    EXPECT_EQ(log.count_containing("状态栏组件:"), 1);
    EXPECT_EQ(log.count_containing("  status_label: second"), 1);
    EXPECT_EQ(log.count_containing("按钮组件:"), 0) << "no created buttons, no heading";
    EXPECT_EQ(log.count_containing("其他组件"), 0);
    EXPECT_EQ(log.count_containing("总计: 1 个动态组件"), 1);
}
