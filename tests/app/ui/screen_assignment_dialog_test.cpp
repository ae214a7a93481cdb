/*
 * Runs the dialog that assigns the subtitle window to a screen against made-up display layouts.
 * The dialog reads its screens through a static, replaceable probe during construction and again
 * in detect_screens(), so a ProbeScope must exist before the dialog and stay until the last
 * detection. The tests then choose rows and press buttons, and compare row texts, the stored
 * index, the signal and the log. The expected texts are Chinese, hence the shared fixture base.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"
#include <stdexcept>

#include "support/log_capture.h"

#include "app/i18n/i18n.h"
#include "app/ui/screen_assignment_dialog.h"

using tarvo::ui::ScreenAssignmentDialog;
using tarvo::ui::ScreenInfo;
using Detected = ScreenAssignmentDialog::DetectedScreen;

namespace {
// Puts a display layout in place for one test.
struct ProbeScope {
    // The probe is static and so shared by every dialog in the process; a layout left in place
    // would leak into later tests.
    explicit ProbeScope(ScreenAssignmentDialog::ScreenProbe probe) { ScreenAssignmentDialog::screen_probe = std::move(probe); }
    // The list is captured by copy, so the probe can be called repeatedly and does not depend on
    // the caller's vector.
    explicit ProbeScope(std::vector<Detected> screens)
        : ProbeScope(ScreenAssignmentDialog::ScreenProbe([screens] { return screens; })) {}
    // This restores the default probe and not the one found at construction, so scopes must not be
    // nested: the inner one would end the outer layout as well.
    ~ProbeScope() { ScreenAssignmentDialog::screen_probe = &ScreenAssignmentDialog::application_screens; }
};

// Each entry is an output name, a geometry and a primary flag. The primary screen is deliberately
// not the first, and the last one has no name, so that order, mark and missing name are told
// apart.
const std::vector<Detected> THREE = {
    {"DP-1", QRect(0, 0, 2560, 1440), false},
    {"HDMI-1", QRect(2560, 0, 1920, 1080), true},
    {"", QRect(4480, 0, 1280, 720), false},
};

QStringList row_texts(const ScreenAssignmentDialog& d) {
    QStringList out;
    for (int i = 0; i < d.screen_list->count(); ++i) out << d.screen_list->item(i)->text();
    return out;
}
}  // namespace

class ScreenAssignmentDialogTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(ScreenAssignmentDialogTest, RowsFollowListOrderWithNumbersNamesAndPrimaryMark) {
    ProbeScope probe(THREE);
    // Detection runs and logs inside the dialog's constructor, so the capture has to be in place
    // first.
    tarvo::testing::LogCapture log;
    ScreenAssignmentDialog dialog;
    // A row shows its position counted from 1, then the name if there is one, then the primary
    // mark, then the size. The second entry therefore has two brackets and the unnamed third has
    // none.
    EXPECT_EQ(row_texts(dialog), (QStringList{"屏幕 1 (DP-1) - 2560×1440", "屏幕 2 (HDMI-1) (主屏幕) - 1920×1080",
                                              "屏幕 3 - 1280×720"}));
    ASSERT_EQ(dialog.available_screens.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The stored index counts from 0 although the row text counts from 1; the selection code
        // works with the stored one.
        EXPECT_EQ(dialog.available_screens[i].screen_index, i);
        EXPECT_EQ(dialog.screen_list->item(i)->data(Qt::UserRole).toInt(), i);
    }
    EXPECT_EQ(dialog.screen_list->item(1)->toolTip(), "这是系统主屏幕");
    EXPECT_TRUE(dialog.screen_list->item(0)->toolTip().isEmpty());
    EXPECT_EQ(log.count_containing("检测到 3 个屏幕"), 1);
    // The button is the default for the Enter key from the start, but stays disabled until a row
    // is chosen.
    EXPECT_FALSE(dialog.ok_button->isEnabled());
    EXPECT_TRUE(dialog.ok_button->isDefault());
    EXPECT_EQ(dialog.windowTitle(), "分配字幕窗口到屏幕");
    EXPECT_EQ(dialog.objectName(), "ScreenAssignmentDialog");
    EXPECT_EQ(dialog.minimumSize(), QSize(450, 400));
    EXPECT_EQ(dialog.maximumSize(), QSize(600, 500));
    EXPECT_FALSE(dialog.get_selected_screen_info().has_value());
}

// A display server's placeholder name repeats the row's own words (in
// English, whatever the language): only real output names are shown.
TEST_F(ScreenAssignmentDialogTest, PlaceholderDisplayNamesAreLeftOut) {
    // The match ignores case and covers the bare word as well as the word with a number. It is not
    // a prefix test: "screens-left" starts with the same letters and is still shown.
    ProbeScope probe(std::vector<Detected>{{"screen", QRect(0, 0, 1366, 768), true},
                                           {"Screen 1", QRect(1366, 0, 1920, 1080), false},
                                           {"screens-left", QRect(3286, 0, 800, 600), false},
                                           {"VGA-1", QRect(4086, 0, 800, 600), false}});
    ScreenAssignmentDialog dialog;
    EXPECT_EQ(row_texts(dialog), (QStringList{"屏幕 1 (主屏幕) - 1366×768", "屏幕 2 - 1920×1080",
                                              "屏幕 3 (screens-left) - 800×600", "屏幕 4 (VGA-1) - 800×600"}));
}

TEST_F(ScreenAssignmentDialogTest, EnglishRowTextOfANamedSecondDisplay) {
    // The name is composed while Chinese is active and already holds the number 2 and the output
    // name. Since to_string() is called only after the switch, it has to produce the wording of
    // the language active at that moment.
    ScreenInfo info(1, tarvo::i18n::tr("屏幕 {v0}", {{"v0", 2}}) + QStringLiteral(" (HDMI-1)"),
                    QRect(0, 0, 1920, 1080));
    // The language is global state, so it is switched back before the comparison, and only
    // to_string() runs in English.
    tarvo::i18n::set_current_language_for_tests("en");
    const QString text = info.to_string();
    tarvo::i18n::set_current_language_for_tests("zh");
    EXPECT_EQ(text, "Screen 2 (HDMI-1) - 1920×1080");
}

TEST_F(ScreenAssignmentDialogTest, ChoosingRefreshingAndAccepting) {
    ProbeScope probe(THREE);
    tarvo::testing::LogCapture log;
    ScreenAssignmentDialog dialog;
    QSignalSpy spy(&dialog, &ScreenAssignmentDialog::screenSelected);
    // Without a choice, accepting only logs a message: nothing is emitted. The slot checks this
    // itself, since a direct call bypasses the disabled button.
    dialog.accept_selection();
    EXPECT_EQ(log.count_containing("没有选择有效的屏幕"), 1);
    EXPECT_EQ(spy.count(), 0);

    // No click happens here, so the dialog must react to the selection change itself. The log
    // names the stored index 2, which is the third row.
    dialog.screen_list->setCurrentRow(2);  // keyboard-like selection
    EXPECT_TRUE(dialog.ok_button->isEnabled());
    EXPECT_EQ(dialog.selected_screen_index, 2);
    EXPECT_EQ(log.count_containing("选择了屏幕 2"), 1);

    // Detecting again rebuilds the rows, which drops the selection and disables the button, while
    // the stored index keeps its old value 2. After a refresh, that index alone does not mean that
    // a row is selected.
    dialog.detect_screens();
    EXPECT_FALSE(dialog.ok_button->isEnabled());
    EXPECT_TRUE(dialog.screen_list->selectedItems().isEmpty());
    EXPECT_EQ(dialog.selected_screen_index, 2);

    // The slot is called directly with the first row, which replaces the stale index, so the
    // signal carries 0 and not 2.
    dialog.on_screen_selected(dialog.screen_list->item(0));
    dialog.accept_selection();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(log.count_containing("确认选择屏幕 0"), 1);
    // The choice can still be read after the dialog has been accepted, as callers do once it has
    // closed.
    ASSERT_TRUE(dialog.get_selected_screen_info().has_value());
    EXPECT_EQ(dialog.get_selected_screen_info()->geometry, QRect(0, 0, 2560, 1440));
}

TEST_F(ScreenAssignmentDialogTest, PlaceholderAndErrorRowsCannotBeChosen) {
    {
        ProbeScope probe(std::vector<Detected>{});
        ScreenAssignmentDialog dialog;
        ASSERT_EQ(dialog.screen_list->count(), 1);
        QListWidgetItem* row = dialog.screen_list->item(0);
        EXPECT_EQ(row->text(), "未检测到可用屏幕");
        EXPECT_FALSE(row->flags() & Qt::ItemIsSelectable);
        EXPECT_TRUE(row->flags() & Qt::ItemIsEnabled);
        EXPECT_EQ(row->data(Qt::UserRole).toInt(), -1);
        // The row is tried in both ways. The slot must refuse it by its stored -1, and making it
        // current is possible because it is enabled, so that path must not end in a choice either.
        dialog.on_screen_selected(row);
        dialog.screen_list->setCurrentItem(row);
        EXPECT_EQ(dialog.selected_screen_index, -1);
        EXPECT_FALSE(dialog.ok_button->isEnabled());
    }
    {
        // The probe throws inside the dialog's constructor. The exception must end there, as an
        // unselectable row and one log entry, so the dialog still opens.
        ProbeScope probe(ScreenAssignmentDialog::ScreenProbe(
            []() -> std::vector<Detected> { throw std::runtime_error("no display server"); }));
        tarvo::testing::LogCapture log;
        ScreenAssignmentDialog dialog;
        ASSERT_EQ(dialog.screen_list->count(), 1);
        EXPECT_EQ(dialog.screen_list->item(0)->text(), "检测屏幕时出错: no display server");
        EXPECT_FALSE(dialog.screen_list->item(0)->flags() & Qt::ItemIsSelectable);
        EXPECT_EQ(log.count_containing("检测屏幕失败: no display server"), 1);
        EXPECT_TRUE(dialog.available_screens.empty());
    }
}

TEST_F(ScreenAssignmentDialogTest, StaticRunReturnsTheChoiceOnlyWhenAccepted) {
    ProbeScope probe(THREE);
    // The static call blocks in its own event loop, so the action has to be queued before it. The
    // zero timer fires inside that loop, when the dialog is already the active modal widget.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<ScreenAssignmentDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->screen_list->setCurrentRow(1);
        d->ok_button->click();
    });
    std::optional<ScreenInfo> chosen = ScreenAssignmentDialog::show_screen_selection_dialog();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->screen_index, 1);
    EXPECT_TRUE(chosen->is_primary);

    // The same row is chosen, but the dialog is cancelled. The empty result shows that the way of
    // closing decides, not the selection.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<ScreenAssignmentDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->screen_list->setCurrentRow(1);
        d->cancel_button->click();
    });
    EXPECT_FALSE(ScreenAssignmentDialog::show_screen_selection_dialog().has_value());
}

TEST_F(ScreenAssignmentDialogTest, RealApplicationScreensAreListed) {
    // No ProbeScope here: the default probe asks Qt for its screens, which works only because
    // earlier scopes put that default back.
    ScreenAssignmentDialog dialog;
    EXPECT_EQ(dialog.available_screens.size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
}

TEST_F(ScreenAssignmentDialogTest, OwnHeadlineKeepsTheTitleOutOfTheBody) {
    ProbeScope probe(THREE);
    ScreenAssignmentDialog dialog;
    // Child widgets count as visible only once their window is shown, so the headline count below
    // needs this call.
    dialog.show();
    int headlines = 0;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->property("role").toString() == "headline" && label->isVisible()) ++headlines;
    }
    EXPECT_EQ(headlines, 1);
    EXPECT_EQ(dialog.findChild<QLabel*>("dialogHeadline"), nullptr);
}
