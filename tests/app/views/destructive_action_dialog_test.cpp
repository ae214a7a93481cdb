/*
 * Checks the confirmation dialog for deletions: its window frame and texts, the ways to leave it,
 * and its colours under both themes. Each test builds the dialog from the same set of texts. The
 * tests of leaving it run it modally and act from inside its event loop, then read the result of
 * exec().
 */
#include "app/views/destructive_action_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/ui/theme.h"

using namespace tarvo;
using namespace tarvo::views;

namespace {
// The last field is left unset, yet the cancel button must still read "取消", so the dialog has its
// own text for it.
DestructiveActionDialog::Texts texts() {
    return {"删除台词", "删除台词", "hint", "即将删除的内容", "3", "line 1\nline 2", "warn", QString("确认删除"),
            std::nullopt};
}
}  // namespace

TEST(DestructiveActionDialogChrome, HeadlineOnceAndTitleKeptOutOfTheStrip) {
    DestructiveActionDialog dialog(texts());
    EXPECT_EQ(dialog.cancel_button->text(), "取消");
    EXPECT_EQ(dialog.windowTitle(), "删除台词");
    EXPECT_TRUE(dialog.isModal());
    dialog.show();
    EXPECT_EQ(dialog._auto_headline, nullptr);
    auto* strip = qobject_cast<ui::native::DialogTitleBar*>(dialog.titleBar);
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->titleLabel->isHidden());
    EXPECT_EQ(dialog.layout()->contentsMargins(), QMargins(28, 48, 28, 24));
    EXPECT_TRUE(dialog.summary_meta_label->wordWrap());
    EXPECT_EQ(dialog.summary_card->property("role").toString(), "tile");
    dialog.hide();
}

TEST(DestructiveActionDialogChrome, EscapeAndCloseReject) {
    DestructiveActionDialog escape(texts());
    // exec() blocks, so the key press is scheduled beforehand; the zero timer fires once the
    // dialog's own event loop runs.
    QTimer::singleShot(0, &escape, [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&escape, &press);
    });
    EXPECT_EQ(escape.exec(), QDialog::Rejected);
    DestructiveActionDialog closed(texts());
    QTimer::singleShot(0, &closed, [&] {
        auto* strip = qobject_cast<ui::native::DialogTitleBar*>(closed.titleBar);
        strip->closeBtn->click();
    });
    EXPECT_EQ(closed.exec(), QDialog::Rejected);
    DestructiveActionDialog confirmed(texts());
    QTimer::singleShot(0, &confirmed, [&] { confirmed.confirm_button->click(); });
    EXPECT_EQ(confirmed.exec(), QDialog::Accepted);
}

TEST(DestructiveActionDialogChrome, ThemeSwitchRecoloursItsOwnRules) {
    DestructiveActionDialog dialog(texts());
    // Taken as the light style sheet, so the light theme has to be in force when the test starts.
    const QString light = dialog.styleSheet();
    EXPECT_TRUE(light.contains("QFrame#destructiveActionWarningCard { background: #FDF2DC;"));
    EXPECT_TRUE(light.contains("QPushButton#dangerPrimaryButton[default=\"true\"] { background-color: #C2363C;"));
    ui::apply(qApp, QStringLiteral("dark"));
    const QString dark = dialog.styleSheet();
    EXPECT_TRUE(dark.contains("QFrame#destructiveActionWarningCard { background: #3A2E15;"));
    EXPECT_TRUE(dark.contains("QPushButton#dangerPrimaryButton[default=\"true\"] { background-color: #D9534D;"));
    EXPECT_TRUE(dark.contains("QLabel#destructiveActionWarningTitle, QLabel#destructiveActionWarningText { color: #F2C46B; }"));
    // Own rules come after the base and chrome rules.
    EXPECT_GT(dark.indexOf("QLabel#destructiveActionName"), dark.indexOf("QLabel#dialogTitleLabel"));
    // The theme belongs to the whole application and would otherwise stay dark for later tests.
    ui::apply(qApp, QStringLiteral("light"));
}
