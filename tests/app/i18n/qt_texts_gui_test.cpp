// Qt's own texts (standard buttons of dialogs and message boxes) follow the
// interface language through Qt's translation of its base module.
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"

namespace {

QString ok_text() {
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Ok)->text() + "|" + box.button(QDialogButtonBox::Cancel)->text();
}

TEST(QtTexts, StandardButtonsFollowTheInterfaceLanguage) {
    const QString previous = tarvo::i18n::current_language();
    tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("zh")));
    EXPECT_EQ(ok_text(), QStringLiteral("确定|取消"));
    tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("en")));
    EXPECT_EQ(ok_text(), QStringLiteral("OK|Cancel"));
    tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("fr")));
    EXPECT_EQ(ok_text(), QStringLiteral("OK|Annuler"));
    tarvo::i18n::initialize(qApp, QVariant(previous));
}

}  // namespace
