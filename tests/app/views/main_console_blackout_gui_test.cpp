// The blackout over real subtitle windows, and the performance controls'
// states as a script comes and goes.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>

#include "app/core/player.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "tests/app/views/alignment_test_runtime.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/wait_until.h"

using tarvo::views::EnhancedSubtitleWindow;

namespace {

// Renders expected texts through the translation lookup, so the comparisons below follow whatever
// interface language is active instead of the literal source text.
QString tr(const char* text, const tarvo::i18n::TextValues& values = {}) { return tarvo::i18n::tr(text, values).render(); }

class ConsoleBlackout : public console_test::ConsoleFixture {};

}  // namespace

// Windows 1 and 2 are shown and window 3 is only created, so one blackout call can be checked
// against both kinds. An explicit argument to hide_all_subtitles sets the state, while a call
// without one toggles it.
TEST_F(ConsoleBlackout, ReachesShownWindowsNowAndHiddenOnesWhenShown) {
    console_test::Console console;
    wire(console);
    ASSERT_TRUE(console.open_script_from_startup(write_script(QStringLiteral("show.qivs"))));
    // The open call can return before the player exists; the window manager and the cue comparison
    // below are used only after it has arrived.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return console.player != nullptr; }, 10000));
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    auto* manager = console.subtitle_window_manager;
    // Plain QObjects stand in for the physical screens, one for each window id: window 1 gets
    // displays[0] and window 3 gets displays[2].
    QObject displays[3];
    for (const int id : {1, 2, 3}) {
        console.subtitle_screen_assignment_service->assign(id, &displays[id - 1]);
        ASSERT_TRUE(manager->create_window(id));
    }
    ASSERT_TRUE(manager->show_window(1, false));
    ASSERT_TRUE(manager->show_window(2, false));
    ASSERT_FALSE(manager->is_window_visible(3));
    // Creating and showing windows may already have marked cards, so the set is emptied here and
    // afterwards holds only what the blackout adds. It is an empty set and not an unset value,
    // because the check below dereferences it.
    console._thumbnail_dirty = QSet<int>{};

    console.hide_all_subtitles(true);
    EXPECT_TRUE(manager->get_window(1)->blackout);
    EXPECT_TRUE(manager->get_window(2)->blackout);
    EXPECT_FALSE(manager->get_window(3)->blackout) << "hidden windows are left alone";
    EXPECT_EQ(*console._thumbnail_dirty, (QSet<int>{1, 2}));
    EXPECT_EQ(status(console), tr("已遮蔽所有已显示的字幕窗口（黑屏）"));
    EXPECT_TRUE(console.ui->hideSubtitle->isChecked());
    EXPECT_EQ(console.ui->hideSubtitle->toolTip(), tr("已开启遮蔽"));

    // Shown later, window 3 comes up black through its style.
    ASSERT_TRUE(manager->show_window(3, false));
    // No second blackout call was made after the window was shown, so its flag can only come from
    // the state the console kept.
    EXPECT_TRUE(manager->get_window(3)->blackout);

    // Space toggles; the switch follows each time without toggling back.
    const QString cue_before = console.player->current_cue() ? console.player->current_cue()->line : QString();
    // The blackout is on at this point, so three argument-free calls give off, on, off. If moving
    // the switch from code ran the toggle again, the state would flip back and the first pass
    // would already fail. Ending on off is what makes the "stopped" status and tooltip below the
    // right ones.
    for (const bool expected : {false, true, false}) {
        console.hide_all_subtitles();
        EXPECT_EQ(console.blackout_active, expected);
        EXPECT_EQ(console.ui->hideSubtitle->isChecked(), expected);
        for (const int id : {1, 2, 3}) EXPECT_EQ(manager->get_window(id)->blackout, expected) << id;
    }
    EXPECT_EQ(status(console), tr("已停止遮蔽，恢复字幕显示"));
    EXPECT_EQ(console.ui->hideSubtitle->toolTip(), tr("已关闭遮蔽"));
    // A missing cue becomes an empty string both before and after, so the comparison also works
    // when no cue is current.
    const QString cue_after = console.player->current_cue() ? console.player->current_cue()->line : QString();
    EXPECT_EQ(cue_after, cue_before) << "the blackout never changes the cue";
}

// One console goes through all rows in order, and each row starts from the state the previous one
// left. Reordering the rows changes what they test.
TEST_F(ConsoleBlackout, PerformanceControlsFollowTheScriptBothWays) {
    console_test::Console console;
    wire(console);
    auto owned = std::make_unique<alignment_test::ScriptedRuntime>();
    // The raw pointer is taken before ownership moves to the console, and stays usable only while
    // the console keeps this runtime as its alignment manager.
    auto* runtime = owned.get();
    console.alignment_manager = std::move(owned);
    // The extra buttons are children of the console, which deletes them, and are registered under
    // attribute names so that the console can find them in its form.
    auto* reset_button = new QPushButton(&console);
    auto* start_button = new QPushButton(&console);
    console.ui->add_attribute(QStringLiteral("initialNreset"), reset_button);
    console.ui->add_attribute(QStringLiteral("startAligner"), start_button);
    auto* show_button = new QPushButton(&console);
    console.ui->add_attribute(QStringLiteral("pushButton_showscreen_2"), show_button);
    auto& ui = *console.ui;
    auto* alignment_section = ui.controlModeAccordion;
    ASSERT_NE(alignment_section, nullptr);
    // Where the edition offers no alignment, its section is not this code's.
    const bool alignment_offered = tarvo::edition::ai_tracking_enabled();
    // Starts from enabled and expanded, the opposite of what the first update should leave behind.
    // With alignment offered the update must collapse the section; without it, both values must
    // still be as set here.
    alignment_section->setEnabled(true);
    alignment_section->setExpanded(true);

    struct Row {
        const char* name;
        int cues;
        bool ready;
        bool collapse_first;  // the operator collapses the screen cards' section before the run
        bool enabled;
        bool cards_expanded;
        // Starting needs both cues and ready components: 3 cues without readiness gives false, 0
        // cues with readiness gives false, and 3 cues with readiness gives true.
        bool start_enabled;
    };
    const std::vector<Row> rows = {
        {"script with cues, components not ready", 3, false, false, true, true, false},
        {"same script again keeps the operator's collapse", 3, true, true, true, false, true},
        {"script without cues", 0, true, false, false, false, false},
        {"cues again: default expansion once more", 2, true, true, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reopens only when the cue count differs, with missing cues counted as 0. The second row
        // has 3 cues like the first, so the same script stays open, while 3 to 0 and 0 to 2 each
        // open a new document. A new row meant to open another script therefore needs another
        // count.
        if (row.cues != static_cast<int>(console.script_data->cues() ? console.script_data->cues()->size() : 0)) {
            open(console, console_test::numbered_document(row.cues));
        }
        runtime->ready = row.ready;
        // The collapse must last when the controls were already enabled, as in the second row. In
        // the fourth row the controls go from disabled to enabled, so the default expansion
        // overrides it.
        if (row.collapse_first) ui.monitorScreensAccordion->setExpanded(false);
        console.update_theater_button_states();
        for (QWidget* widget : std::initializer_list<QWidget*>{ui.hideSubtitle, ui.blackoutControlFrame, reset_button,
                                                                 ui.monitorScreensAccordion, ui.preShowConfigAccordion,
                                                                 ui.theaterLanguageSelectButton, ui.imageSlideshowButton}) {
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->isEnabled(), row.enabled) << widget->objectName().toStdString();
        }
        EXPECT_EQ(ui.monitorScreensAccordion->headerButton->isChecked(), row.cards_expanded);
        // This section has no collapse by the operator in any row, so its expansion simply equals
        // the enabled state.
        EXPECT_EQ(ui.preShowConfigAccordion->headerButton->isChecked(), row.enabled);
        EXPECT_EQ(start_button->isEnabled(), row.start_enabled);
        if (alignment_offered) {
            EXPECT_EQ(alignment_section->isEnabled(), row.enabled);
            EXPECT_FALSE(alignment_section->headerButton->isChecked()) << "collapsed by default and without a script";
        } else {
            EXPECT_TRUE(alignment_section->isEnabled());
            EXPECT_TRUE(alignment_section->headerButton->isChecked());
        }
        // The console remembers the enabled state it last applied, and it must agree with the row
        // after every update, including the one that changes nothing.
        EXPECT_EQ(console._theater_left_controls_ready, std::optional<bool>(row.enabled));
    }
    // The blackout survives the script going away.
    console.hide_all_subtitles(true);
    // A document without cues disables the switch's row of controls, as the third row showed, yet
    // neither the flag nor the checked state may be reset by that.
    open(console, console_test::numbered_document(0));
    console.update_theater_button_states();
    EXPECT_TRUE(console.blackout_active);
    EXPECT_TRUE(ui.hideSubtitle->isChecked());

    // A form with per-screen show buttons gets their texts.
    console.update_screen_button_text(2, true);
    // The text names the action a click would take, not the present state: a visible screen offers
    // "hide" and a hidden one offers "show".
    EXPECT_EQ(show_button->text(), tr("隐藏屏幕 {v0}", {{"v0", 2}}));
    console.update_screen_button_text(2, false);
    EXPECT_EQ(show_button->text(), tr("显示屏幕 {v0}", {{"v0", 2}}));
}
