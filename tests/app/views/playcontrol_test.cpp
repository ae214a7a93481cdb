/*
 * Drives the playback console through its form and its methods, and reads the effects back from
 * the player, the output windows, the buttons and the status log. Most tests build a runtime with
 * a script, a player and a window manager and bind a console to it. Without an owner the console
 * operates the windows itself; with one it forwards clicks and selections to the owner. The
 * interface language, theme, tracking probe and alignment factory are shared by the whole process,
 * so the fixture resets them after each test. Declaring the runtime before the console makes the
 * console go first.
 */
#include "app/views/playcontrol.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

#include "app/core/alignment/runtime_service.h"
#include "app/core/player.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/ui/theme.h"
#include "app/ui/ui_playcontrol.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/subtitle_content_widget.h"
#include "tests/support/log_capture.h"
#include "tests/support/subtitle_runtime.h"

using namespace tarvo;
using core::SubtitlePlayer;
using core::SubtitleWindowManager;
using models::Cue;
using models::CuePtr;
using views::EnhancedSubtitleWindow;
using views::PlayControlWindow;

using tarvo::testing::Runtime;
using tarvo::testing::cue;

namespace {

// A console stand-in: records what the window hands to it.
class FakeConsole : public QWidget, public views::PlayControlOwner {
public:
    // Both pointers must be set before a console is built on this owner, because the constructor
    // takes its runtime from here.
    SubtitlePlayer* player = nullptr;
    SubtitleWindowManager* manager = nullptr;
    // Calls are kept in order as text, so a single comparison checks which calls came, their
    // arguments and their sequence.
    std::vector<QString> calls;
    // The maps keep the last value stored for each screen, so they show the final state and not
    // how often it was written.
    std::map<int, views::ScreenLanguageSelection> selections;
    std::map<int, bool> hide_flags;

    SubtitlePlayer* current_player() const override { return player; }
    SubtitleWindowManager* current_subtitle_window_manager() const override { return manager; }
    void toggle_subtitle_window(int window_id) override { calls.push_back(QStringLiteral("toggle %1").arg(window_id)); }
    void show_all_screens() override { calls.push_back(QStringLiteral("show all")); }
    void store_screen_language_selection(int screen_id, const views::ScreenLanguageSelection& s) override {
        selections[screen_id] = s;
    }
    void store_screen_hide_charname(int screen_id, bool hide) override { hide_flags[screen_id] = hide; }
    void _apply_language_selection_to_window(int screen_id, bool) override {
        calls.push_back(QStringLiteral("apply %1").arg(screen_id));
    }
};

// The words an output label shows (its text is rich text with line height).
QString shown(QLabel* label) { return QTextDocumentFragment::fromHtml(label->text()).toPlainText(); }

// Status lines without their time stamps.
QStringList status_lines(const PlayControlWindow& w) {
    QStringList out;
    for (const QString& line : w.ui->textBrowser_status->toPlainText().split('\n')) {
        // A stamp such as "[12:34:56] " takes 11 characters, with the closing bracket at index 9
        // and a space at index 10. Lines that lack it, such as the placeholder or the second half
        // of a two-line message, pass through unchanged.
        out << (line.startsWith('[') && line.size() > 11 && line[9] == ']' ? line.mid(11) : line);
    }
    return out;
}

// Closes every modal box that opens while it lives and keeps its text.
struct ModalCloser {
    // Each entry has the form "title|text", so one string comparison covers both parts of a box.
    QStringList texts;
    QTimer timer;
    // A modal box runs its own event loop inside the call that opens it, and this timer fires in
    // that loop. The closer must therefore exist before the call; without it the test would hang
    // at the first box.
    ModalCloser() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->windowTitle() + "|" + box->text();
                box->reject();
            }
        });
        timer.start();
    }
};

class PlayControlTest : public ::testing::Test {
protected:
    // The expected texts below are Chinese, so the language is fixed here and does not depend on
    // the machine's locale.
    void SetUp() override { i18n::set_current_language_for_tests("zh"); }
    void TearDown() override {
        // Empty functions take out whatever a test has installed. This matters for the factories,
        // which hold references to local variables of a test body that has already ended by this
        // time.
        PlayControlWindow::set_ai_tracking_probe_for_tests({});
        core::alignment::register_runtime_service_factory({});
        i18n::set_current_language_for_tests("zh");
        ui::reset_theme_for_tests();
        qApp->setStyleSheet(QString());
    }
};

}  // namespace

TEST_F(PlayControlTest, NewWindowStartsFromTheFixedSetUpState) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    EXPECT_EQ(w.objectName(), "dialog_root");
    EXPECT_EQ(w.windowTitle(), QStringLiteral("播放控制台"));
    EXPECT_EQ(w.size(), QSize(1024, 768));
    EXPECT_TRUE(w.windowFlags() & Qt::Window);
    // Screen 1 is permanently on, so its checkbox is ticked and locked. Screens 2 and 3 start
    // switched off, with the rest of their controls disabled until they are activated.
    EXPECT_TRUE(w.ui->activate_screen_1->isChecked());
    EXPECT_FALSE(w.ui->activate_screen_1->isEnabled());
    for (int s = 2; s <= 3; ++s) {
        const auto page = w.ui->screen(s);
        EXPECT_TRUE(page.activate->isEnabled());
        EXPECT_FALSE(page.activate->isChecked());
        for (QWidget* member : std::vector<QWidget*>{page.second_language, page.hide_names, page.assign_label,
                                                     page.assign_combo, page.show_button, page.language_tabs}) {
            EXPECT_FALSE(member->isEnabled()) << member->objectName().toStdString();
        }
    }
    for (int s = 1; s <= 3; ++s) {
        EXPECT_FALSE(w.ui->screen(s).language_tabs->isTabEnabled(1)) << s;
        // Names start hidden on all three screens, and the stored flags must agree with the
        // checkboxes before anyone clicks.
        EXPECT_TRUE(w.ui->screen(s).hide_names->isChecked());
        EXPECT_EQ(w.ui->screen(s).show_button->text(), QStringLiteral("显示屏幕 %1").arg(s));
        EXPECT_TRUE(w.screen_hide_charname.at(s));
    }
    EXPECT_EQ(w.ui->showAllscrenns->text(), QStringLiteral("显示所有窗口"));
    // The form's placeholder is the log's first line, then the three name switches.
    EXPECT_EQ(status_lines(w), (QStringList{QStringLiteral("SYSTEM STATUS AREA (动态文字框)"),
                                            QStringLiteral("屏幕1角色名已隐藏"), QStringLiteral("屏幕2角色名已隐藏"),
                                            QStringLiteral("屏幕3角色名已隐藏")}));
    // This build is the release edition: no alignment controls, no service.
    EXPECT_EQ(w.alignment_manager, nullptr);
    EXPECT_TRUE(w.ui->startAligner->isHidden());
    EXPECT_TRUE(w.ui->comboBox_STT_engine->isHidden());
    EXPECT_FALSE(w.ui->startAligner->isEnabled());
    EXPECT_TRUE(w.ui->showAllscrenns->isEnabled());
}

TEST_F(PlayControlTest, CueSwitchesAreReportedOnceEvenAfterRebinding) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    // Binding again must replace the old connections. If they piled up, the single go(1) below
    // would write several lines instead of one.
    w.bind_theater_runtime(&rt.script, rt.player.get(), rt.manager.get());
    w.bind_theater_runtime(&rt.script, rt.player.get(), rt.manager.get());
    const int before = status_lines(w).size();
    rt.player->go(1);
    ASSERT_EQ(status_lines(w).size(), before + 1);
    // The script stores this name with a leading space, and the log prints it as it stands.
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("当前cue: [ Ben] 再见"));
    EXPECT_EQ(w.current_cue_index, 1);

    // Another object with a script cue's id takes that cue's place; an unknown id -1.
    w.on_cue_changed(cue(3, "X", "copy"));
    EXPECT_EQ(w.current_cue_index, 2);
    // An id the script does not hold still gets its status line; only the index falls back to -1.
    w.on_cue_changed(cue(99, "X", "stray"));
    EXPECT_EQ(w.current_cue_index, -1);
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("当前cue: [X] stray"));
    // A null cue is written with an empty line text, which leaves a blank after the bracket. The
    // cleared signal writes no blank, so the two can be told apart.
    w.on_cue_changed(nullptr);
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("当前cue: [无] "));
    w.on_cue_cleared();
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("当前cue: [无]"));

    // After closing nothing is connected; a rebind connects again.
    w.close();
    // The player still moves on to the next cue, but the closed console must not log it.
    rt.player->go(2);
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("当前cue: [无]"));
    w.bind_theater_runtime(&rt.script, rt.player.get(), rt.manager.get());
    rt.player->go(0);
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("当前cue: [Anna] 你好"));
}

TEST_F(PlayControlTest, QuotedLinesStopAtFiftyCodePoints) {
    struct Row {
        const char* name;
        QString line;
        QString shown;
    };
    const QString fifty(50, 'a');
    // 49 letters plus this character make 50 code points but 51 UTF-16 units. Counting units would
    // shorten a line that still fits, or cut the pair in half and leave a broken character.
    const QString astral = QString::fromUcs4(U"\U0001F3AD");  // one code point, two UTF-16 units
    const std::vector<Row> rows = {
        {"exactly fifty", fifty, fifty},
        {"fifty-one", fifty + "b", fifty + "..."},
        {"astral counts once", QString(49, 'a') + astral, QString(49, 'a') + astral},
        {"astral at the cut", QString(49, 'a') + astral + "z", QString(49, 'a') + astral + "..."},
    };
    PlayControlWindow w;
    for (const Row& row : rows) {
        w.on_cue_changed(cue(1, "A", row.line));
        EXPECT_EQ(status_lines(w).last(), QStringLiteral("当前cue: [A] ") + row.shown) << row.name;
    }
}

TEST_F(PlayControlTest, StatusLogKeepsTheLastHundredLines) {
    PlayControlWindow w;
    for (int i = 0; i < 120; ++i) {
        w.update_status(QStringLiteral("line %1").arg(i));
    }
    const QStringList lines = status_lines(w);
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.front(), "line 20");
    EXPECT_EQ(lines.back(), "line 119");
    // The raw text is read here because status_lines strips the time stamp that this pattern
    // checks.
    EXPECT_TRUE(w.ui->textBrowser_status->toPlainText().split('\n').back().contains(QRegularExpression(
        "^\\[\\d\\d:\\d\\d:\\d\\d\\] line 119$")));
    // A message with a line feed takes two places of the cap from the next message on.
    w.update_status("two\nlines");
    w.update_status("next");
    EXPECT_EQ(status_lines(w).size(), 100);
    // Of 100 lines, indexes 97 to 99 are the last three, which shows that the message with the
    // line feed was split and nothing was lost after it.
    EXPECT_EQ(status_lines(w).mid(97), (QStringList{"two", "lines", "next"}));
}

TEST_F(PlayControlTest, ErrorsGoToTheLogAndAModalBox) {
    PlayControlWindow w;
    ModalCloser closer;
    // The call returns only after the closer has dismissed the box, so both the log and the
    // recorded text can be checked right away.
    w.show_error("disk full");
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("❌ 错误: disk full"));
    EXPECT_EQ(closer.texts, QStringList{QStringLiteral("错误|disk full")});
}

TEST_F(PlayControlTest, FallbackToggleDrivesTheRealWindows) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    // A window needs a display assigned to it before it can be shown; window 2 further down shows
    // what happens without one.
    rt.assignments->assign(1, rt.screen_a.get());
    const int start = status_lines(w).size();
    // click() does nothing on a disabled button, so the button is enabled first.
    w.ui->pushButton_showscreen_1->setEnabled(true);
    w.ui->pushButton_showscreen_1->click();
    ASSERT_NE(rt.window(1), nullptr);
    EXPECT_TRUE(rt.window(1)->isVisible());
    EXPECT_EQ(w.ui->pushButton_showscreen_1->text(), QStringLiteral("隐藏屏幕 1"));
    // The order tells the path: the window is created on first use, then shown, and only then does
    // the toggle write its own result.
    EXPECT_EQ(status_lines(w).mid(start), (QStringList{QStringLiteral("字幕窗口 1 已创建"),
                                                       QStringLiteral("字幕窗口 1 已显示"),
                                                       QStringLiteral("已显示字幕窗口 1")}));
    w.toggle_subtitle_window(1);
    EXPECT_FALSE(rt.window(1)->isVisible());
    EXPECT_EQ(w.ui->pushButton_showscreen_1->text(), QStringLiteral("显示屏幕 1"));
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("已隐藏字幕窗口 1"));

    // Window 2 has no display: created, refused, the button keeps its text.
    const int before = status_lines(w).size();
    w.toggle_subtitle_window(2);
    ASSERT_NE(rt.window(2), nullptr);
    EXPECT_FALSE(rt.window(2)->isVisible());
    EXPECT_EQ(status_lines(w).mid(before), QStringList{QStringLiteral("字幕窗口 2 已创建")});
    EXPECT_EQ(w.ui->pushButton_showscreen_2->text(), QStringLiteral("显示屏幕 2"));

    // A console without a manager must refuse each of the three calls with a status line and must
    // not touch a null pointer.
    PlayControlWindow unbound;
    unbound.toggle_subtitle_window(1);
    unbound.show_all_screens();
    unbound.hide_subtitle();
    EXPECT_EQ(status_lines(unbound).mid(status_lines(unbound).size() - 3),
              QStringList(3, QStringLiteral("字幕窗口管理器未初始化")));
}

TEST_F(PlayControlTest, FallbackShowAllAndHideAllFollowTheWindows) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    rt.assignments->assign(1, rt.screen_a.get());
    rt.assignments->assign(3, rt.screen_b.get());
    w.show_all_screens();
    // Showing all creates the missing windows, but only those with a display become visible.
    EXPECT_TRUE(rt.window(1)->isVisible());
    EXPECT_FALSE(rt.window(2)->isVisible());  // no display for window 2
    EXPECT_TRUE(rt.window(3)->isVisible());
    EXPECT_EQ(w.ui->showAllscrenns->text(), QStringLiteral("隐藏所有窗口"));
    EXPECT_EQ(w.ui->pushButton_showscreen_3->text(), QStringLiteral("隐藏屏幕 3"));
    EXPECT_EQ(w.ui->pushButton_showscreen_2->text(), QStringLiteral("显示屏幕 2"));
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("已显示所有字幕窗口（1,2,3）"));

    // Hiding one of two visible windows keeps "hide all"; the last one turns it back.
    rt.manager->hide_window(1);
    EXPECT_EQ(w.ui->showAllscrenns->text(), QStringLiteral("隐藏所有窗口"));
    rt.manager->hide_window(3);
    EXPECT_EQ(w.ui->showAllscrenns->text(), QStringLiteral("显示所有窗口"));

    w.show_all_screens();
    const int before = status_lines(w).size();
    w.ui->hideSubtitle->click();
    EXPECT_FALSE(rt.window(1)->isVisible());
    EXPECT_FALSE(rt.window(3)->isVisible());
    // Only windows that were visible report being hidden, so window 2 adds no line before the
    // closing summary.
    EXPECT_EQ(status_lines(w).mid(before), (QStringList{QStringLiteral("字幕窗口 1 已隐藏"),
                                                        QStringLiteral("字幕窗口 3 已隐藏"),
                                                        QStringLiteral("已隐藏所有字幕窗口")}));
    // A destroyed window is gone before its signal arrives.
    rt.manager->destroy_window(2);
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("字幕窗口 2 已销毁"));
}

TEST_F(PlayControlTest, ConsoleOwnerGetsTheClicksAndTheLanguageApplication) {
    Runtime rt;
    FakeConsole console;
    console.player = rt.player.get();
    console.manager = rt.manager.get();
    // The constructor's own runtime is replaced by the owner's.
    PlayControlWindow w(&rt.script, &console, nullptr, nullptr);
    EXPECT_EQ(w.player, rt.player.get());
    EXPECT_EQ(w.subtitle_window_manager, rt.manager.get());
    // Having an owner must not turn the console into an embedded child; it stays a window of its
    // own.
    EXPECT_TRUE(w.isWindow());
    // Anything recorded during construction is dropped, so the comparison below covers just the
    // actions of this test.
    console.calls.clear();
    w.toggle_subtitle_window(2);
    w.show_all_screens();
    // With an owner the console only passes the click on. Had it also run its own fallback, window
    // 2 would exist by now.
    EXPECT_EQ(rt.window(2), nullptr);
    // The second-language box starts on another entry, and a combo box emits its signal only when
    // the index really changes. Index 0 is "zh", so both languages of screen 1 end up the same,
    // which is allowed.
    w.ui->comboBox_lang_1_2->setCurrentIndex(0);
    EXPECT_EQ(console.calls, (std::vector<QString>{"toggle 2", "show all", "apply 1"}));
    EXPECT_EQ(console.selections[1], (views::ScreenLanguageSelection{QStringLiteral("zh"), QStringLiteral("zh")}));
    // Nothing in this test has set the flag yet, so a true value shows that the console handed
    // over its initial state while it was being built. A missing entry would read as false.
    EXPECT_TRUE(console.hide_flags[1]);
    w.ui->hideCharname_1->setChecked(false);
    EXPECT_FALSE(console.hide_flags[1]);
}

TEST_F(PlayControlTest, ScreenSwitchesReachThePlayerAndTheOutputWindows) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    // The display is assigned first, since activating the screen below is expected to bring its
    // window up at once.
    rt.assignments->assign(2, rt.screen_b.get());
    // One tick runs through the whole chain: the checkbox sets the player's flag, and the manager
    // reacts to the flag by creating and showing window 2.
    w.ui->activate_screen_2->setChecked(true);
    EXPECT_TRUE(rt.player->get_window_active(2));
    ASSERT_NE(rt.window(2), nullptr);
    EXPECT_TRUE(rt.window(2)->isVisible());  // the manager follows the player's flag
    EXPECT_TRUE(w.ui->comboBox_screen_assign_2->isEnabled());
    // Activating a screen enables its controls but leaves the second-language tab shut; that tab
    // has a checkbox of its own.
    EXPECT_FALSE(w.ui->lang_subtabs_2->isTabEnabled(1));
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("屏幕2已激活"));
    w.ui->activate_screen_2->setChecked(false);
    EXPECT_FALSE(rt.window(2)->isVisible());
    EXPECT_FALSE(w.ui->pushButton_showscreen_2->isEnabled());
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("屏幕2已禁用"));

    // Second language on screen 1: the tab opens and window 1 shows both lines.
    EnhancedSubtitleWindow* one = rt.shown(1);
    // A cue must be current, otherwise the labels would have no text to compare after the second
    // language is switched on.
    rt.player->go(0);
    w.ui->activate_2nd_lang_1->setChecked(true);
    EXPECT_TRUE(w.ui->lang_subtabs_1->isTabEnabled(1));
    EXPECT_TRUE(rt.player->get_second_language_active(1));
    EXPECT_EQ(one->secondary_lang_code, std::optional<QString>("en"));
    EXPECT_EQ(shown(one->primary_label), QStringLiteral("你好"));
    EXPECT_EQ(shown(one->secondary_label), QStringLiteral("Hello"));
    EXPECT_FALSE(one->secondary_label->isHidden());
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("屏幕1第二语言已激活"));

    // Character names shown again on screen 1.
    w.ui->hideCharname_1->setChecked(false);
    EXPECT_FALSE(w.screen_hide_charname.at(1));
    EXPECT_FALSE(one->hide_character_name);
    EXPECT_TRUE(shown(one->primary_label).startsWith(QStringLiteral("Anna")));
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("屏幕1角色名已显示"));

    // Screens run from 1 to 3, so 0 and 4 lie just outside. They must be ignored without a crash
    // and without touching the tabs of screen 3.
    for (int bad : {0, 4}) {
        w.update_2nd_lang_tab_state(bad, true);
    }
    EXPECT_FALSE(w.ui->lang_subtabs_3->isTabEnabled(1));
}

TEST_F(PlayControlTest, LanguageComboBoxesFollowTheScriptLanguages) {
    // The meta field goes into the script; the other fields are what the console must make of it.
    struct Row {
        const char* name;
        QStringList meta;
        QStringList listed;
        QString primary, secondary;
    };
    // Codes are trimmed, then empty ones and repeats are dropped in the order given: " en", "zh",
    // "en", "" becomes "en", "zh". The first code is the primary language and the second the
    // secondary. With just one code left, it serves as both.
    const std::vector<Row> rows = {
        {"blank-padded duplicate and empty", {" en", "zh", "en", ""}, {"en", "zh"}, "en", "zh"},
        {"empty source entry", {"", "en"}, {"en"}, "en", "en"},
        {"only the source language", {"fr"}, {"fr"}, "fr", "fr"},
        // Empty metadata: the document's all-languages query (sorted translation codes).
        {"from the cues", {}, {"en"}, "en", "en"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Runtime rt(row.meta);
        PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
        for (int s = 1; s <= 3; ++s) {
            for (int l = 1; l <= 2; ++l) {
                QComboBox* combo = w.ui->language_page(s, l).language_combo;
                QStringList codes;
                // The code is kept as item data and compared from there, so the check does not
                // depend on how the visible label is worded.
                for (int i = 0; i < combo->count(); ++i) codes << combo->itemData(i).toString();
                EXPECT_EQ(codes, row.listed);
                EXPECT_EQ(combo->currentData().toString(), l == 1 ? row.primary : row.secondary);
            }
            // The stored selection must match the boxes from the start, because it can be read
            // before the user has picked anything.
            EXPECT_EQ(w.screen_language_selection.at(s),
                      (views::ScreenLanguageSelection{row.primary, row.secondary}));
        }
    }
    // Without a script nothing is filled and nothing is connected.
    PlayControlWindow empty;
    EXPECT_EQ(empty.ui->comboBox_lang_1_1->count(), 0);
    EXPECT_TRUE(empty._connected_lang_combos.isEmpty());
    // The entry for the screen exists even without a script, so at() does not throw; only the
    // language in it is absent.
    EXPECT_FALSE(empty.screen_language_selection.at(1).primary.has_value());
}

TEST_F(PlayControlTest, LanguagePickReachesTheScreensWindowDirectly) {
    Runtime rt({"zh", "en"});
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    EnhancedSubtitleWindow* one = rt.shown(1);
    rt.player->go(0);
    // A second fill adds no second connection: one pick, one application.
    w.setup_language_combo_boxes();
    // Capturing starts after the set-up, so the count below covers only the pick that follows.
    tarvo::testing::LogCapture log;
    w.ui->comboBox_lang_1_1->setCurrentIndex(1);  // en as primary
    EXPECT_EQ(w.screen_language_selection.at(1).primary, std::optional<QString>("en"));
    EXPECT_EQ(one->primary_lang_code, std::optional<QString>("en"));
    EXPECT_EQ(shown(one->primary_label), "Hello");
    EXPECT_TRUE(rt.player->get_second_language_active(1));  // a second language is selected
    // Two connections would apply the pick twice and log this line twice.
    EXPECT_EQ(log.count_containing("Window 1 second language activated"), 1);
    // Screen 3 has no window: the pick is kept, nothing is applied.
    w.ui->comboBox_lang_3_2->setCurrentIndex(0);
    EXPECT_EQ(w.screen_language_selection.at(3).secondary, std::optional<QString>("zh"));
    EXPECT_EQ(rt.window(3), nullptr);
}

TEST_F(PlayControlTest, CharacterAssignmentFiltersTheScreensWindow) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    // The script holds " Ben" with a leading space. The list shows it trimmed, so the filter has
    // to match the trimmed name as well.
    EXPECT_EQ(w.character_list, (QStringList{"Anna", "Ben"}));
    QStringList items;
    for (int i = 0; i < w.ui->comboBox_screen_assign_1->count(); ++i) items << w.ui->comboBox_screen_assign_1->itemText(i);
    EXPECT_EQ(items, (QStringList{"All", "Anna", "Ben"}));
    // No value stands for all characters, which keeps the "All" entry apart from a character who
    // might have that name.
    EXPECT_FALSE(w.screen_character_assignments.at(1).has_value());

    EnhancedSubtitleWindow* one = rt.shown(1);
    rt.player->go(1);  // " Ben" speaks
    w.ui->comboBox_screen_assign_1->setCurrentText("Anna");
    EXPECT_EQ(w.screen_character_assignments.at(1), std::optional<QString>("Anna"));
    EXPECT_EQ(one->assigned_character, std::optional<QStringList>(QStringList{"Anna"}));
    // Ben's cue is current but the window now accepts only Anna, so it goes blank at once, without
    // waiting for the next cue.
    EXPECT_TRUE(shown(one->primary_label).trimmed().isEmpty());
    rt.player->go(0);
    w.update_subtitle_display_for_screen(1);
    // The window was created after the set-up, so it keeps showing names.
    EXPECT_EQ(shown(one->primary_label), QStringLiteral("Anna:\n你好"));
    w.ui->comboBox_screen_assign_1->setCurrentText("All");
    // Choosing "All" removes the filter altogether instead of passing a list with every name.
    EXPECT_FALSE(one->assigned_character.has_value());

    // A refill sets every screen back to all characters.
    w.ui->comboBox_screen_assign_1->setCurrentText("Ben");
    w.setup_character_combo_boxes();
    EXPECT_FALSE(w.screen_character_assignments.at(1).has_value());
    EXPECT_FALSE(one->assigned_character.has_value());
}

TEST_F(PlayControlTest, PadKeysMoveTheRealWindowsSubtitleBlock) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    EnhancedSubtitleWindow* one = rt.shown(1);
    EnhancedSubtitleWindow* three = rt.shown(3);
    rt.player->go(0);
    auto block_pos = [](EnhancedSubtitleWindow* win) {
        // Position changes may still be waiting for a layout pass, so the geometry is brought up
        // to date before it is read.
        win->_content_widget->refresh_geometry();
        return win->_content_widget->subtitle_block->pos();
    };
    const QPoint start = block_pos(one);
    struct Row {
        const char* key;
        // Offsets are totals from the starting position, not single steps. Up gives (0, -10), left
        // then (-10, -10), down (-10, 0), and two steps right (0, 0) and (10, 0). Because they add
        // up, the order of the rows matters.
        QPoint moved;
        QString status;
    };
    const std::vector<Row> rows = {
        {"toolButton_up_1_1", {0, -10}, QStringLiteral("屏幕1(主语言) 位置调整: 向上移动10像素")},
        {"toolButton_left_1_1", {-10, -10}, QStringLiteral("屏幕1(主语言) 位置调整: 向左移动10像素")},
        {"toolButton_down_1_1", {-10, 0}, QStringLiteral("屏幕1(主语言) 位置调整: 向下移动10像素")},
        {"toolButton_right_1_1", {0, 0}, QStringLiteral("屏幕1(主语言) 位置调整: 向右移动10像素")},
        {"toolButton_right_1_1", {10, 0}, QStringLiteral("屏幕1(主语言) 位置调整: 向右移动10像素")},
        {"toolButton_center_1_1", {0, 0}, QStringLiteral("屏幕1(主语言) 位置已重置到默认位置")},
    };
    tarvo::testing::LogCapture log;
    for (const Row& row : rows) {
        w.findChild<QToolButton*>(row.key)->click();
        EXPECT_EQ(block_pos(one) - start, row.moved) << row.key;
        EXPECT_EQ(status_lines(w).last(), row.status) << row.key;
    }
    // The log file keeps the untranslated direction key, while the status area shows the
    // translated word.
    EXPECT_EQ(log.count_containing(QStringLiteral("屏幕1(主语言) 位置调整: left")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("屏幕1(主语言) 位置重置完成")), 1);

    // Screen 1's page-2 up key answers to "toolButton_up_2" and addresses the second language.
    w.ui->lang_subtabs_1->setTabEnabled(1, true);
    w.findChild<QToolButton*>("toolButton_up_2")->click();
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("屏幕1(第二语言) 位置调整: 向上移动10像素"));
    // The centre key has put the primary offset back to 0, so any other value here would mean that
    // the second-language key moved the wrong line.
    EXPECT_EQ(one->primary_position_offset_y, 0);
    EXPECT_EQ(w.findChild<QToolButton*>("toolButton_up_1_2"), nullptr);

    // Screen 3's key moves window 3 only.
    const QPoint three_start = block_pos(three);
    // Screen 3 is not activated in this test, so its tabs are enabled by hand to let the key
    // react.
    w.ui->lang_subtabs_3->setEnabled(true);
    w.findChild<QToolButton*>("toolButton_down_3_1")->click();
    EXPECT_EQ(block_pos(three) - three_start, QPoint(0, 10));
    EXPECT_EQ(block_pos(one), start);

    // No window for screen 2: nothing happens, nothing is written.
    const int lines = status_lines(w).size();
    w.adjust_subtitle_position(2, 1, "up");
    w.reset_subtitle_position(2, 2);
    EXPECT_EQ(status_lines(w).size(), lines);
}

TEST_F(PlayControlTest, ScriptStyleProjectionFillsDefaultsAndReachesTheWindows) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    models::Style& style = rt.script.document()->style;
    // Empty and zero fields show which values count as unset: font, size and background alpha fall
    // back to defaults, while a horizontal margin of 0 is kept.
    style.font = "";
    style.size = 0;
    style.background_alpha = 0;
    style.horizontal_margin = 0;
    style.color = models::TextMap{{"Anna", "#FF0000"}};
    style.position = models::IntMap{{"x", 12}};
    // "ORIGINAL", its Chinese label and the empty string all stand for the source language and
    // become null. A real code passes through as written, blanks included.
    style.selected_languages = {"ORIGINAL", " en ", QStringLiteral("源语言"), ""};
    const auto settings = w._build_style_settings_from_script();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(*settings, (utils::Json{{"font", "Arial"},
                                      {"size", 42},
                                      {"color", {{"Anna", "#FF0000"}, {"default", "#FFFFFF"}}},
                                      {"position", {{"x", 12}, {"y", 0}}},
                                      {"background_color", "#000000"},
                                      {"background_alpha", 200},
                                      {"horizontal_margin", 0},
                                      {"vertical_margin", 40},
                                      {"selected_languages", {nullptr, " en ", nullptr, nullptr}}}));
    // The default colour is added to a copy. Writing it into the script's style would change the
    // user's document just by reading it.
    EXPECT_FALSE(style.color.contains("default"));

    // The reference still points at the document's style, so this assignment resets the script
    // itself and the next projection sees it.
    style = models::Style{};
    style.font = "DejaVu Serif";
    style.size = 30;
    style.selected_languages = {};
    // An empty choice becomes one null entry, so the source language is still shown and the list
    // is never empty.
    EXPECT_EQ(w._build_style_settings_from_script()->at("selected_languages"), utils::Json::array({nullptr}));
    EnhancedSubtitleWindow* one = rt.shown(1);
    EnhancedSubtitleWindow* two = rt.shown(2);
    w._apply_script_style_to_all_windows();
    EXPECT_EQ(one->_style_font_family, "DejaVu Serif");
    EXPECT_EQ(two->_style_font_family, "DejaVu Serif");
    // Applying a style reaches the windows that exist and must not create the ones that do not.
    EXPECT_EQ(rt.window(3), nullptr);

    PlayControlWindow unbound;
    EXPECT_FALSE(unbound._build_style_settings_from_script().has_value());
}

TEST_F(PlayControlTest, WorkbenchLayoutKeepsNamesAndCompactsThePads) {
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    // Sizes from the style sheet are settled once the window is shown, and the pad measurements
    // further down depend on them.
    w.show();
    for (int s = 1; s <= 3; ++s) {
        const auto page = w.ui->screen(s);
        // Each page holds three rows in a fixed order: the top row, the character assignment row
        // and the language tabs.
        ASSERT_EQ(page.layout->count(), 3);
        EXPECT_EQ(page.layout->itemAt(0)->layout(), page.top_row);
        QLayout* assign_row = page.layout->itemAt(1)->layout();
        ASSERT_NE(assign_row, nullptr);
        EXPECT_EQ(assign_row->itemAt(0)->widget(), page.assign_label);
        EXPECT_EQ(assign_row->itemAt(1)->widget(), page.assign_combo);
        EXPECT_GE(page.assign_combo->minimumWidth(), 160);
        EXPECT_EQ(page.layout->itemAt(2)->widget(), page.language_tabs);
        EXPECT_EQ(page.top_row->count(), 5);
        EXPECT_EQ(page.top_row->itemAt(4)->widget(), page.show_button);
        for (int l = 1; l <= 2; ++l) {
            const auto lang = w.ui->language_page(s, l);
            auto* tile = w.findChild<QFrame*>(QStringLiteral("settings_tile_%1_%2").arg(s).arg(l));
            ASSERT_NE(tile, nullptr);
            EXPECT_EQ(tile->property("role").toString(), "tile");
            // The tile takes over the grid that was already there, so pointers to the grid and its
            // widgets held by the form stay valid.
            EXPECT_EQ(tile->layout(), lang.grid);
            EXPECT_EQ(lang.layout->itemAt(0)->widget(), tile);
            int r = -1, c = -1, rs = -1, cs = -1;
            lang.grid->getItemPosition(lang.grid->indexOf(lang.pad_frame), &r, &c, &rs, &cs);
            // The values are row, column, row span and column span, so the pad sits in a single
            // cell in the fourth row.
            EXPECT_EQ((std::vector<int>{r, c, rs, cs}), (std::vector<int>{3, 1, 1, 1}));
            auto* pad = qobject_cast<QGridLayout*>(lang.pad_frame->layout());
            // The keys lie in one row in this order instead of a cross, which keeps the pad low.
            const std::vector<QToolButton*> row = {lang.left, lang.up, lang.down, lang.right, lang.center};
            for (int column = 0; column < 5; ++column) {
                pad->getItemPosition(pad->indexOf(row[column]), &r, &c, &rs, &cs);
                EXPECT_EQ(r, 0);
                EXPECT_EQ(c, column);
                EXPECT_TRUE(row[column]->property("positionControl").toBool());
            }
        }
    }
    QApplication::processEvents();
    w.ui->lang_subtabs_1->setCurrentIndex(0);
    // Layouts are normally recalculated later, from the event loop; activating this one makes the
    // size hint current now.
    w.ui->sub_lang_1_1->layout()->activate();
    // Five keys 6 apart without margins; the sheet's 36 x 30 is the content
    // box, so Qt adds each key's 1 px border on every side.
    const QSize key = w.ui->toolButton_left_1_1->maximumSize();
    EXPECT_EQ(key, QSize(38, 32));
    // With keys of 38 x 32 this comes to 5 * 38 + 4 * 6 = 214 px wide and 32 px high.
    EXPECT_EQ(w.ui->frame_dpad_1_1->sizeHint(), QSize(5 * key.width() + 4 * 6, key.height()));
    EXPECT_EQ(w.ui->textBrowser_log->toPlainText(), "SYSTEM LOG AREA");
    EXPECT_GE(w.ui->left_panel->minimumWidth(), 220);

    // The window's sheet follows a theme switch.
    EXPECT_TRUE(w.styleSheet().contains("#EDF2F6"));  // light accent_soft
    ui::apply(nullptr, QString(ui::DARK));  // the widgets' own sheets; the application sheet is not under test
    EXPECT_TRUE(w.styleSheet().contains("#25313A"));
    // The old accent colour must be gone too; if the new sheet were appended to the old one, both
    // would be found.
    EXPECT_FALSE(w.styleSheet().contains("#EDF2F6"));

    // A layout the page does not hold goes first.
    QWidget page;
    auto* box = new QVBoxLayout(&page);
    box->addWidget(new QLabel("x"));
    auto* stray = new QHBoxLayout();
    QFrame* tile = PlayControlWindow::_wrap_in_tile(&page, stray);
    EXPECT_EQ(box->indexOf(tile), 0);
    // The tile now owns the layout that was passed in, and the page owns the tile, so neither
    // needs deleting here.
    EXPECT_EQ(tile->layout(), stray);
}

namespace {

// Stands in for the speech alignment service. Tests set the flags to choose its answers, and the
// counters show how often the console called it.
class FakeAlignment : public core::alignment::AlignmentRuntimeService {
public:
    using AlignmentRuntimeService::AlignmentRuntimeService;
    bool accept_init = true, ready = false, running = false, start_ok = true;
    int init_calls = 0, cleanups = 0;
    // The call is counted before the answer is given, so refused attempts are counted as well.
    bool initialize_components(data::ScriptData*) override { return ++init_calls, accept_init; }
    bool are_all_components_ready() const override { return ready; }
    bool is_running() const override { return running; }
    bool start_alignment() override {
        // A refused start leaves the running flag alone and sends no signal, so the console learns
        // of it from the return value only.
        if (start_ok) {
            running = true;
            emit alignment_started();
        }
        return start_ok;
    }
    bool stop_alignment() override {
        running = false;
        emit alignment_stopped();
        return true;
    }
    void cleanup_components() override { ++cleanups; }
};

}  // namespace

TEST_F(PlayControlTest, AlignmentControlsFollowTheService) {
    FakeAlignment* service = nullptr;
    // The factory runs inside the console's constructor. Ownership moves out with the returned
    // pointer; the raw copy is only borrowed and may be used while the console lives.
    core::alignment::register_runtime_service_factory([&service](QObject* window) {
        auto made = std::make_unique<FakeAlignment>(window);
        service = made.get();
        return made;
    });
    // The probe has to be in place before the console is built, because that is when the alignment
    // controls are shown or hidden.
    PlayControlWindow::set_ai_tracking_probe_for_tests([] { return true; });
    Runtime rt;
    PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(w.ui->startAligner->isHidden());
    EXPECT_FALSE(w.ui->startAligner->isEnabled());
    EXPECT_EQ(w.ui->startAligner->text(), QStringLiteral("开始对齐"));
    EXPECT_TRUE(w.ui->initialNreset->isEnabled());

    ModalCloser closer;
    // The button is disabled until the components are ready. Enabling it by hand reaches the
    // second check, inside the click handler.
    w.ui->startAligner->setEnabled(true);
    w.ui->startAligner->click();
    EXPECT_EQ(closer.texts.last(), QStringLiteral("错误|组件未就绪，请先点击'初始化/重置'按钮"));

    // Readiness is set before the click, because the console asks for it right after initialising
    // and enables the start button by the answer.
    service->ready = true;
    w.ui->initialNreset->click();
    EXPECT_EQ(service->init_calls, 1);
    const QStringList lines = status_lines(w);
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{QString(50, '='), QStringLiteral("正在初始化对齐系统...")}));
    EXPECT_TRUE(w.ui->startAligner->isEnabled());
    EXPECT_EQ(w.ui->startAligner->text(), QStringLiteral("开始对齐"));

    w.ui->startAligner->click();
    EXPECT_EQ(w.ui->startAligner->text(), QStringLiteral("停止对齐"));
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("🎤 对齐系统已启动，音频闸口已打开"));
    // The same button stops a running service, so its action depends on the service's state and
    // its label has to follow that state.
    w.ui->startAligner->click();
    EXPECT_EQ(w.ui->startAligner->text(), QStringLiteral("开始对齐"));

    // A component failure writes a line and opens no box.
    const int boxes = closer.texts.size();
    emit service->component_error("ASR", "socket closed");
    EXPECT_EQ(status_lines(w).last(), QStringLiteral("⚠️ ASR 错误: socket closed"));
    emit service->status_changed("hello from the runtime");
    EXPECT_EQ(status_lines(w).last(), "hello from the runtime");
    // No new box since the count was taken: a failing component must not interrupt a running show
    // with a modal window.
    EXPECT_EQ(closer.texts.size(), boxes);

    service->accept_init = false;
    w.initialize_alignment_system();
    EXPECT_EQ(closer.texts.last(), QStringLiteral("错误|对齐系统初始化失败"));
    w.close();
    // Closing the console releases the components exactly once. The service object itself is still
    // there to be read, as the console has not yet been destroyed.
    EXPECT_EQ(service->cleanups, 1);
}

TEST_F(PlayControlTest, AlignmentWithoutServiceOrScriptIsRefused) {
    PlayControlWindow::set_ai_tracking_probe_for_tests([] { return true; });
    ModalCloser closer;
    {
        // An edition with alignment but a build without the service.
        Runtime rt;
        PlayControlWindow w(&rt.script, nullptr, rt.player.get(), rt.manager.get());
        EXPECT_FALSE(w.ui->initialNreset->isHidden());
        EXPECT_EQ(w.alignment_manager, nullptr);
        w.ui->initialNreset->click();
        EXPECT_EQ(closer.texts.last(), QStringLiteral("错误|当前版本不包含在线对齐功能"));
    }
    int calls = 0;
    core::alignment::register_runtime_service_factory([&calls](QObject* window) {
        auto made = std::make_unique<FakeAlignment>(window);
        ++calls;
        return made;
    });
    PlayControlWindow w;  // no script
    // The service is created even without a script; what is refused is the initialisation, which
    // needs the script's cues.
    ASSERT_NE(w.alignment_manager, nullptr);
    const int lines = status_lines(w).size();
    w.initialize_alignment_system();
    EXPECT_EQ(closer.texts.last(), QStringLiteral("错误|请先加载剧本数据"));
    // The error line only: no separator, no progress line.
    EXPECT_EQ(status_lines(w).size(), lines + 1);
    // Without a script there is nothing to align or to show, so these buttons start out disabled.
    EXPECT_FALSE(w.ui->initialNreset->isEnabled());
    EXPECT_FALSE(w.ui->showAllscrenns->isEnabled());
    EXPECT_EQ(w.ui->startAligner->text(), QStringLiteral("开始对齐"));
    // One console asks the factory for one service, and the failed initialisation does not ask for
    // another.
    EXPECT_EQ(calls, 1);
}
