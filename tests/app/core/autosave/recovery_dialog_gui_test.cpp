/*
 * Checks the answer the recovery dialog gives for closing, restoring and discarding, and how its
 * text and default button follow the order of the two files. A click or reject() acts at once, so
 * result_code() can be read straight after it. Discarding goes through a callback given to the
 * constructor, and the dialog settles on "discard" when that callback reports no error.
 */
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
    // The callback returns an error text, or nullopt for success. The first click makes calls 1
    // and yields "locked", which is shown; the second makes it 2 and yields nullopt, so the same
    // dialog can finish after a retry.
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

// The words follow what is known of the order; an older draft is not the
// default choice.
TEST(AutosaveRecoveryDialog, TheWordsFollowWhatIsKnownOfTheOrder) {
    const struct {
        DraftOrder order;
        const char* phrase;
        bool restore_default;
    } cases[] = {
        {DraftOrder::newer, "比原文件更新的自动保存草稿", true},
        {DraftOrder::by_time, "无法确认哪一份内容更新", true},
        {DraftOrder::older, "它比原文件更旧", false},
    };
    for (const auto& c : cases) {
        AutosaveRecoveryDialog dialog(QStringLiteral("/shows/a.qivs"), QStringLiteral("2024-03-05 21:07:44"), nullptr,
                                      {}, c.order);
        const QString words = dialog.body_label->text();
        EXPECT_TRUE(words.contains(QString::fromUtf8(c.phrase))) << words.toStdString();
        EXPECT_TRUE(words.contains(QStringLiteral("/shows/a.qivs")));
        // The whole phrase is searched because the by_time wording also ends in 更新 without
        // claiming that the draft is the newer one.
        EXPECT_EQ(words.contains(QStringLiteral("比原文件更新")), c.order == DraftOrder::newer) << c.phrase;
        EXPECT_EQ(dialog.restore_btn->isDefault(), c.restore_default) << c.phrase;
        EXPECT_EQ(dialog.keep_btn->isDefault(), !c.restore_default) << c.phrase;
    }
}
