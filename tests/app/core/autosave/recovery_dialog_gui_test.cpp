#include "app/core/autosave/recovery_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tarvo::core::autosave;

TEST(AutosaveRecoveryDialog, ChoicesAndAFailedDeletion) {
    {
        AutosaveRecoveryDialog closed(QStringLiteral("/shows/a.qivs"), QStringLiteral("2024-03-05 21:07:44"));
        closed.reject();  // title bar or Escape
        EXPECT_EQ(closed.result_code(), QStringLiteral("keep"));
        EXPECT_TRUE(closed.restore_btn->isDefault());
        EXPECT_EQ(closed.discard_btn->objectName(), QStringLiteral("recoveryDiscardButton"));
    }
    AutosaveRecoveryDialog restore(QStringLiteral("/shows/a.qivs"), QStringLiteral("t"));
    restore.restore_btn->click();
    EXPECT_EQ(restore.result_code(), QStringLiteral("restore"));

    int calls = 0;
    AutosaveRecoveryDialog failing(QStringLiteral("/shows/a.qivs"), QStringLiteral("t"), nullptr,
                                   [&]() -> std::optional<QString> {
                                       return ++calls == 1 ? std::optional<QString>(QStringLiteral("locked"))
                                                           : std::nullopt;
                                   });
    failing.discard_btn->click();
    EXPECT_EQ(failing.result_code(), QStringLiteral("keep"));  // stays open
    EXPECT_EQ(failing.discard_error_label->text(), QStringLiteral("locked"));
    EXPECT_FALSE(failing.discard_error_label->isHidden());
    failing.discard_btn->click();
    EXPECT_EQ(failing.result_code(), QStringLiteral("discard"));
    EXPECT_EQ(calls, 2);
}
