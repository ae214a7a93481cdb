/*
 * Checks how a script name and an optional hint become a window title, and how that title is read
 * back into the same parts. A table drives both directions in one pass: each built title is
 * compared with the expected text and then fed to the parser. A second test follows a title on a
 * console without a host, first to the widget itself and then to a sink that takes its place.
 */
#include "app/views/console_host.h"

#include <QWidget>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "support/chinese_interface.h"

using tarvo::views::build_window_title;
using tarvo::views::parse_window_title;

class ConsoleHostTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(ConsoleHostTest, TitlesTheConsoleWritesReadBackIntoTheirParts) {
    struct Case {
        const char* script;
        const char* hint;  // nullptr: none
        // In the last row the script name holds both " - " and brackets, so reading back must
        // split at the first " - " and at the final bracket after two spaces.
        const char* title;
    } cases[] = {{"", nullptr, "Tarvo"},
                 {"雷雨", nullptr, "Tarvo - 雷雨"},
                 {"雷雨", "未保存", "Tarvo - 雷雨  [未保存]"},
                 {"", "自动保存失败", "Tarvo  [自动保存失败]"},
                 {"A - B [draft]", "已自动保存", "Tarvo - A - B [draft]  [已自动保存]"}};
    for (const Case& c : cases) {
        std::optional<tarvo::i18n::LocalizedText> hint;
        if (c.hint) hint = tarvo::i18n::tr(c.hint);
        const QString title = build_window_title(QString::fromUtf8(c.script), hint);
        EXPECT_EQ(title, QString::fromUtf8(c.title));
        const auto parts = parse_window_title(title);
        ASSERT_TRUE(parts) << c.title;
        EXPECT_EQ(parts->script, QString::fromUtf8(c.script)) << c.title;
        EXPECT_EQ(parts->hint.has_value(), c.hint != nullptr) << c.title;
        if (c.hint) { EXPECT_EQ(*parts->hint, QString::fromUtf8(c.hint)) << c.title; }
    }
    // Near misses: other case, no separator, text after the bracket, a line break in the name, and
    // nothing.
    for (const char* foreign : {"tarvo", "Tarvo2", "Tarvo  [x] y", "Tarvo - a\nb", ""}) {
        EXPECT_FALSE(parse_window_title(QString::fromUtf8(foreign))) << foreign;
    }
}

TEST_F(ConsoleHostTest, WithoutAHostTheConsoleKeepsItsOwnTitle) {
    QWidget console;
    tarvo::views::set_console_window_title(&console, build_window_title(QStringLiteral("茶馆")));
    EXPECT_EQ(console.windowTitle(), "Tarvo - 茶馆");
    EXPECT_EQ(tarvo::views::console_pages(&console), nullptr);
    QString received;
    // Once a sink is set it receives the title instead of the widget, which keeps the earlier one.
    tarvo::views::set_window_title_sink(&console, [&](const tarvo::i18n::TextValue& t) {
        received = tarvo::i18n::rendered(t);
    });
    tarvo::views::set_console_window_title(&console, build_window_title(QStringLiteral("雷雨")));
    EXPECT_EQ(received, "Tarvo - 雷雨");
    EXPECT_EQ(console.windowTitle(), "Tarvo - 茶馆");
}
