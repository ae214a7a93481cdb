/*
 * Checks the theme from its tokens up to the running application. qss() fills a template from a
 * palette, themed() ties a filled template to a widget, and apply() picks the palette, restyles
 * those widgets, rebuilds the application sheet and announces the change. The mode in force is
 * global, so a ThemeScope opens each test and undoes the change at its end.
 */
#include "app/ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace tarvo::ui;

namespace {
struct ThemeScope {
    ~ThemeScope() {
        // apply() without a mode reads this variable, so one left set would choose the theme of a
        // later test.
        qunsetenv(THEME_ENV);
        reset_theme_for_tests();
        qApp->setStyleSheet(QString());
    }
};
}  // namespace

TEST(ThemeTest, LightPaletteIsInForceAtStart) {
    ThemeScope scope;
    // Compares addresses: palette() must return the shared object, not an equal copy.
    EXPECT_EQ(&palette(), &LIGHT_PALETTE);
    EXPECT_FALSE(is_dark());
    EXPECT_EQ(color("accent"), QColor("#3F6179"));
    EXPECT_THROW(color("nope"), UnknownTokenError);
    for (const char* token : {"canvas", "chrome_tile", "radius_lg", "font_display"}) {
        EXPECT_TRUE(LIGHT_PALETTE.has_token(token)) << token;
    }
    EXPECT_EQ(DARK_PALETTE.value("chrome_tile"), QString("#161D1A"));
    EXPECT_EQ(DARK_PALETTE.value("font_display"), QString("20px"));
}

TEST(ThemeTest, TemplateFilling) {
    ThemeScope scope;
    // The cases fix the template rules. A doubled dollar gives one, and braces without a dollar
    // stay, so style rules need no escaping. A bare name runs as far as it can: $accent_hover is a
    // token of its own, while ${accent}_hover adds text to accent. Names are case-sensitive, and a
    // dollar without a valid name fails the whole template.
    struct Case {
        const char* templ;
        std::optional<QString> expected;
    } cases[] = {
        {"a $$ b", QString("a $ b")},
        {"no placeholders { x: y; }", QString("no placeholders { x: y; }")},
        {"$text|${text}", QString("#263C3A|#263C3A")},
        {"$accent_hover", QString("#34536A")},
        {"${accent}_hover", QString("#3F6179_hover")},
        {"$dark $radius $font_body", QString("False 8px 13px")},
        {"$Accent", std::nullopt},
        {"$1", std::nullopt},
        {"end $", std::nullopt},
        {"${accent", std::nullopt},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(qss(c.templ, nullptr, &error), c.expected) << c.templ;
        // The error text is filled exactly when there is no result.
        EXPECT_EQ(error.isEmpty(), c.expected.has_value()) << c.templ;
    }
    QString error;
    EXPECT_FALSE(qss("x\n  $ y", nullptr, &error));
    // Both numbers count from 1: after the line break come two spaces, so the dollar is in column
    // 3.
    EXPECT_TRUE(error.contains("line 2, col 3")) << error.toStdString();
    EXPECT_EQ(qss("$dark $surface", &DARK_PALETTE), QString("True #1C2521"));
}

TEST(ThemeTest, StatusTokens) {
    ThemeScope scope;
    EXPECT_EQ(status_token("ok"), "success");
    // An empty status falls back to the secondary text colour instead of throwing.
    EXPECT_EQ(status_token(""), "text_secondary");
    EXPECT_EQ(status_color("error"), "#B4232A");
    // With a null application the palette still switches; the colour below is looked up afresh on
    // each call.
    apply(nullptr, QString(DARK));
    EXPECT_EQ(status_color("error"), "#F49A94");
}

TEST(ThemeTest, SwitchRestylesThemedWidgetsOnceAndAnnounces) {
    ThemeScope scope;
    QLabel label;
    themed(&label, "color: $accent;");
    // Replaces the template set just before; the label must follow $text alone after the switch.
    themed(&label, "color: $text;");
    auto* gone = new QLabel;
    themed(gone, "color: $text;");
    // Deleted while registered, so the switch below must skip it.
    delete gone;
    EXPECT_EQ(label.styleSheet(), "color: #263C3A;");
    QSignalSpy spy(events(), &ThemeEvents::changed);
    const Palette& in_force = apply(qApp, QString(DARK));
    EXPECT_EQ(&in_force, &DARK_PALETTE);
    EXPECT_EQ(label.styleSheet(), "color: #E1E9E4;");
    // One signal for the whole switch, not one for each widget.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<const Palette*>(), &DARK_PALETTE);
    // Listeners connect to this object, so repeated calls must return the same one.
    EXPECT_EQ(events(), events());
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor("#5C6B63"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Text), QColor("#E1E9E4"));
    EXPECT_TRUE(qApp->styleSheet().contains("QScrollBar::handle:vertical { background: #3A4741;"));
}

TEST(ThemeTest, StartupChoice) {
    ThemeScope scope;
    QTemporaryDir dir;
    QSettings store(dir.filePath("t.ini"), QSettings::IniFormat);
    EXPECT_EQ(saved_mode(&store), "light");
    store.setValue(THEME_KEY, "Dark");
    // The stored word must match exactly: "Dark" with a capital is not a mode and reads as light.
    EXPECT_EQ(saved_mode(&store), "light");
    EXPECT_FALSE(save_mode("sepia", &store));
    // A refused mode leaves the stored value as it was.
    EXPECT_EQ(store.value(THEME_KEY).toString(), "Dark");
    EXPECT_TRUE(save_mode("dark", &store));
    EXPECT_EQ(saved_mode(&store), "dark");
    qputenv(THEME_ENV, "dark");
    apply(nullptr);
    EXPECT_TRUE(is_dark());
    qputenv(THEME_ENV, "purple");
    apply(nullptr);
    // An unknown mode in the variable gives light and does not keep the dark theme from before.
    EXPECT_EQ(current_mode(), "light");
    // System mode on a platform that reports no dark scheme gives light.
    apply(nullptr, QString(SYSTEM));
    // The variable still holds "purple", so this also shows that an explicit mode wins over it.
    // The mode stays "system" rather than the light it resolves to.
    EXPECT_EQ(current_mode(), "system");
}

TEST(ThemeTest, BuildersJoinTheApplicationSheetOnce) {
    ThemeScope scope;
    // The builder stays registered after this test: it must not refer to
    // this test's stack.
    auto counter = std::make_shared<int>(0);
    // Refers to the shared integer, not to the stack, and the builder's own copy of the pointer
    // keeps that integer alive afterwards.
    const int& calls = *counter;
    register_app_style("probe", [counter](const Palette& p) {
        ++*counter;
        return QStringLiteral("QDialog { background: %1; }").arg(p.value("canvas"));
    });
    // The name is taken, so the first builder stays and this one is dropped.
    register_app_style("probe", [](const Palette&) { return QStringLiteral("ignored"); });
    // A builder that throws must not stop apply() or lose the "probe" rule from the sheet.
    register_app_style("failing", [](const Palette&) -> QString { throw std::runtime_error("bad"); });
    EXPECT_EQ(calls, 0);  // nothing applied yet
    apply(qApp, QString(LIGHT));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(qApp->styleSheet().contains("QDialog { background: #F4F6F3; }"));
    EXPECT_FALSE(qApp->styleSheet().contains("ignored"));
}

TEST(ThemeTest, AppearanceMenuMarksTheModeInForce) {
    ThemeScope scope;
    apply(nullptr, QString(DARK));
    QMenu menu;
    QMenu* sub = add_theme_menu(&menu);
    // The order is part of the check: the second entry is dark, the mode in force, and the third
    // carries "system" as its data.
    ASSERT_EQ(sub->actions().size(), 3);
    EXPECT_FALSE(sub->actions()[0]->isChecked());
    EXPECT_TRUE(sub->actions()[1]->isChecked());
    EXPECT_EQ(sub->actions()[2]->data().toString(), "system");
}
