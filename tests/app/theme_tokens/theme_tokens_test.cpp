/*
 * Checks the menu style sheet in two forms: the ready sheet with fixed colours, and the template
 * filled from the light and dark palettes. Colours are counted or collected from the resulting
 * text, so a placeholder left behind or a wrong token shows up.
 */
#include "app/theme_tokens/theme_tokens.h"

#include "app/ui/theme.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tarvo::theme_tokens;

TEST(ThemeTokensTest, FixedMenuSheetIsFilledOnce) {
    const QString& sheet = fluent_menu_qss();
    EXPECT_FALSE(sheet.contains('$'));
    // Braces belong to any style sheet, so what matters here is that the token name is gone.
    EXPECT_FALSE(sheet.contains('{') && sheet.contains("primary_text"));
    EXPECT_TRUE(sheet.startsWith("\n    QMenu {\n        background-color: #F7F9FC;\n"));
    EXPECT_EQ(sheet.count("color: #1f2937;"), 4);
    EXPECT_TRUE(sheet.contains("    QMenu::item:selected {\n        background-color: #CFE0F7;\n"));
    EXPECT_EQ(sheet.count("color: #8593A6;"), 3);
    EXPECT_TRUE(sheet.endsWith("        margin: 8px 18px;\n    }\n"));
}

TEST(ThemeTokensTest, TemplateFillsWithEitherPalette) {
    for (const auto* pal : {&tarvo::ui::LIGHT_PALETTE, &tarvo::ui::DARK_PALETTE}) {
        QString error;
        const auto filled = tarvo::ui::qss(FLUENT_MENU_TEMPLATE, pal, &error);
        ASSERT_TRUE(filled) << error.toStdString();
        EXPECT_FALSE(filled->contains('$'));
        QSet<QString> colours;
        const auto matches = QRegularExpression("#[0-9A-Fa-f]{6}").globalMatch(*filled);
        for (auto it = matches; it.hasNext();) {
            colours.insert(it.next().captured(0));
        }
        QSet<QString> expected;
        for (const char* token : {"surface", "border", "text", "surface_hover", "inset", "text_disabled"}) {
            expected.insert(pal->value(token));
        }
        // Comparing sets catches both a palette colour that is absent and a stray fixed one.
        EXPECT_EQ(colours, expected);
    }
    EXPECT_TRUE(QString(FLUENT_MENU_TEMPLATE)
                    .contains("    QMenu::item:disabled,\n    QMenu::item:disabled:selected,\n    QMenu::item:disabled:pressed {\n"));
    // Compares the characters, not the pointers.
    EXPECT_STREQ(APP_SELECTION_TEXT_COLOR, APP_PRIMARY_TEXT_COLOR);
}
