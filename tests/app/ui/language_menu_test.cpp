/*
 * Checks that the interface-language submenu has three entries, shows languages under their native
 * names, ticks exactly one, and refuses a code in the wrong case.
 */
#include "app/ui/language_menu.h"

#include "app/i18n/i18n.h"

#include <QMenu>
#include <gtest/gtest.h>

using namespace tarvo;

TEST(LanguageMenuTest, ThreeNativeNamesOneChecked) {
    i18n::set_current_language_for_tests("en");
    QMenu menu;
    QMenu* sub = ui::add_language_menu(&menu);
    EXPECT_EQ(sub->title(), "Interface language / 语言 / Langue");
    ASSERT_EQ(sub->actions().size(), 3);
    EXPECT_EQ(sub->actions()[0]->text(), QStringLiteral("简体中文"));
    EXPECT_EQ(sub->actions()[2]->text(), QStringLiteral("Français"));
    int checked = 0;
    for (QAction* a : sub->actions()) {
        // isChecked() adds 0 or 1, so the sum exposes both no tick and several.
        checked += a->isChecked();
    }
    EXPECT_EQ(checked, 1);
    EXPECT_FALSE(ui::choose_language("EN"));  // refused before anything is stored
    i18n::set_current_language_for_tests("zh");
}
