// The performance page's older buttons follow the open script; the
// alignment settings pop-up is built once and shown on request.
#include <QAbstractButton>
#include <gtest/gtest.h>

#include "app/data/script_data.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"
#include "support/log_capture.h"

using tarvo::views::MainConsoleWindow;

TEST(ConsoleTheaterButtons, PlayControlAndLanguageFollowTheCuesAndTheOldButtonStaysMoved) {
    MainConsoleWindow console;
    auto* start = console.widget_attribute_as<QWidget>("start_btn");
    auto* language = console.widget_attribute_as<QWidget>("language_combo");
    auto* show = console.widget_attribute_as<QAbstractButton>("show_subtitle_btn");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(show, nullptr);
    // The form has no output-language choice; the console's own stands in.
    QWidget own_language;
    if (!language) {
        language = &own_language;
        console.set_widget_attribute("language_combo", language);
    }

    // A new console has no cues, so there is nothing to play and both controls must be switched
    // off.
    console._update_theater_buttons();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(language->isEnabled());

    auto cues = std::make_shared<std::vector<tarvo::models::CuePtr>>();
    cues->push_back(std::make_shared<tarvo::models::Cue>(1, "A", "one"));
    console.script_data->set_cues(cues);
    // Switched on first so that the check below proves that the update itself disables the button,
    // and not that it was already disabled.
    show->setEnabled(true);
    console._update_theater_buttons();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(language->isEnabled());
    EXPECT_FALSE(show->isEnabled()) << "disabled on every call";
    EXPECT_EQ(show->text(), tarvo::i18n::tr("已迁移到播放控制"));
    EXPECT_EQ(show->toolTip(), tarvo::i18n::tr("字幕窗口功能已迁移到播放控制窗口中"));

    // Going back to an empty list shows that the state is worked out anew on each update and that
    // the controls do not stay enabled.
    console.script_data->set_cues(std::make_shared<std::vector<tarvo::models::CuePtr>>());
    console._update_theater_buttons();
    EXPECT_FALSE(start->isEnabled());

    // Without the buttons nothing happens.
    console.set_widget_attribute("start_btn", nullptr);
    console.set_widget_attribute("language_combo", nullptr);
    console.set_widget_attribute("show_subtitle_btn", nullptr);
    console._update_theater_buttons();
    // Already disabled by the previous update; with the name cleared, the last call must leave the
    // widget as it was.
    EXPECT_FALSE(language->isEnabled());
}

TEST(ConsoleTheaterButtons, ExistingPopupIsOnlyShownAndAMissingOneIsQuiet) {
    MainConsoleWindow console;
    // Started after construction, so only messages from opening the pop-up are counted.
    tarvo::testing::LogCapture log;
    auto* existing = new tarvo::ui::ui_main_console_full::AlignmentSettingsPopup();
    existing->setWindowFlag(Qt::Tool);
    console.ui->alignmentSettingsPopup = existing;
    console.open_alignment_console();
    EXPECT_TRUE(existing->isVisible());
    EXPECT_EQ(console.ui->alignmentSettingsPopup, existing) << "layout set-up not run again";
    // The pop-up was made without a parent, so the test deletes it. The form's pointer is then
    // stale and must be reset before the console opens the pop-up again.
    delete existing;

    console.ui->alignmentSettingsPopup = nullptr;
    // Components that cannot be loaded: the layout builds no pop-up.
    const auto saved = tarvo::ui::ui_main_console_full::alignment_components();
    // The component set is global, so it is saved before this call and restored right after the
    // attempt, leaving other tests with the usual one.
    tarvo::ui::ui_main_console_full::set_alignment_components({});
    console.open_alignment_console();
    tarvo::ui::ui_main_console_full::set_alignment_components(saved);
    EXPECT_EQ(console.ui->alignmentSettingsPopup, nullptr);
    // Missing components are an expected condition: no pop-up and no failure message.
    EXPECT_EQ(log.count_containing("自动对齐参数弹窗失败"), 0);
}
