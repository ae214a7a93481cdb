// The character filter dialog shows every name at once while they fit, and
// a longer roster scrolls inside a dialog that stays on the screen, with the
// first ticked name in view. Pictures go to TARVO_SCREENSHOT_DIR when set.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/views/character_filter_dialog.h"
#include "support/chinese_interface.h"

using tarvo::views::CharacterFilterDialog;

namespace {

QSet<QString> names(int count) {
    QSet<QString> out;
    for (int i = 0; i < count; ++i) out.insert(QStringLiteral("Person %1").arg(i, 2, 10, QLatin1Char('0')));
    return out;
}

bool row_fully_shown(QListWidget* list, int row) {
    return list->viewport()->rect().contains(list->visualItemRect(list->item(row)));
}

class CharacterFilterListSize : public tarvo::testing::ChineseInterfaceTest {};

}  // namespace

TEST_F(CharacterFilterListSize, ListShowsItsRowsUpToTheDialogsRoom) {
    QTemporaryDir temp;
    const QString dir = qEnvironmentVariableIsSet("TARVO_SCREENSHOT_DIR") ? qEnvironmentVariable("TARVO_SCREENSHOT_DIR")
                                                                          : temp.path();
    QDir().mkpath(dir);
    const struct {
        const char* name;
        int count;
        QSet<QString> ticked;
        bool all_shown;
    } cases[] = {
        {"five names, the last two ticked", 5, {"Person 03", "Person 04"}, true},
        {"one name", 1, {"Person 00"}, true},
        {"a long roster, one late name ticked", 80, {"Person 70"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CharacterFilterDialog dialog(names(c.count), c.ticked);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(20);  // the base's one-time growth runs after the first show
        QApplication::processEvents();
        QListWidget* list = dialog.character_list_widget;
        EXPECT_TRUE(dialog.grab().save(dir + QStringLiteral("/character_filter_%1.png").arg(c.count)));
        int shown = 0;
        for (int row = 0; row < list->count(); ++row) shown += row_fully_shown(list, row) ? 1 : 0;
        if (c.all_shown) {
            EXPECT_EQ(shown, c.count);
            EXPECT_FALSE(list->verticalScrollBar()->isVisible());
        } else {
            EXPECT_LT(shown, c.count);
            const QRect available = dialog.screen()->availableGeometry();
            EXPECT_LE(dialog.frameGeometry().height(), available.height());
        }
        // Whatever scrolls, the first ticked name is in view.
        int first_ticked = -1;
        for (int row = 0; row < list->count() && first_ticked < 0; ++row)
            if (list->item(row)->checkState() == Qt::Checked) first_ticked = row;
        ASSERT_GE(first_ticked, 0);
        EXPECT_TRUE(row_fully_shown(list, first_ticked));
    }
}
