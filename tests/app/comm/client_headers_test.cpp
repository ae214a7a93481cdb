// The identity headers: cleaning of version, component and system text,
// and the three headers in their order.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "app/comm/client_headers.h"
#include "app/version/version.h"

namespace tarvo::comm {
namespace {

// Characters outside the allowed set are dropped without a space in their place, so "1.0", a
// newline and "9" close up to "1.09". The cut comes before the last trim: 31 letters, a space and
// a "b" are 33 characters, the cut at 32 leaves a trailing space, and trimming it gives 31.
TEST(ClientHeaders, CleaningRule) {
    struct Case {
        const char* name;
        QString value;
        // Returned when cleaning leaves nothing of the value, as with the text made only of
        // Chinese characters and full-width brackets.
        QString fallback;
        int limit;
        QString expected;
    } cases[] = {
        {"parentheses and spaces", QStringLiteral(" 2.1.0 (beta) "), QStringLiteral("0.0.0"), 32, QStringLiteral("2.1.0 beta")},
        {"removed, not replaced", QStringLiteral("1.0\n9"), QStringLiteral("0.0.0"), 32, QStringLiteral("1.09")},
        {"nothing safe", QStringLiteral("（测试）"), QStringLiteral("0.0.0"), 32, QStringLiteral("0.0.0")},
        {"cut then trimmed", QString(31, QLatin1Char('a')) + QStringLiteral(" b"), QStringLiteral("0.0.0"), 32,
         QString(31, QLatin1Char('a'))},
        {"accented capital vanishes", QStringLiteral("\u00c9dition"), QString(), 64, QStringLiteral("dition")},
        {"tab and slash", QStringLiteral("a\tb/c+d_e-f"), QString(), 64, QStringLiteral("abc+d_e-f")},
    };
    for (const Case& c : cases) EXPECT_EQ(_clean(c.value, c.fallback, c.limit), c.expected) << c.name;
}

TEST(ClientHeaders, UserAgentForm) {
    const QString os = os_description();
    const QString edition = app_edition();
    EXPECT_TRUE(edition == QLatin1String("internal") || edition == QLatin1String("release"));
    // The pattern admits no bracket or semicolon, which keeps the system text from breaking the
    // "(edition; system)" part it is placed in.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9._+\\- ]{1,64}$")).match(os).hasMatch()) << os.toStdString();
    EXPECT_EQ(os_description(), os);  // computed once
    const QString base = QStringLiteral("Tarvo-Desktop/1.0.9 (") + edition + QStringLiteral("; ") + os + QLatin1Char(')');
    EXPECT_EQ(user_agent(std::nullopt, QStringLiteral("1.0.9")), base);
    EXPECT_EQ(user_agent(QStringLiteral("UserBackendClient"), QStringLiteral("1.0.9")),
              base + QStringLiteral(" UserBackendClient"));
    // A component that cleans to nothing is left out together with its leading space.
    EXPECT_EQ(user_agent(QStringLiteral("更新检查"), QStringLiteral("1.0.9")), base);
    EXPECT_EQ(app_version(), QString::fromLatin1(version::APP_VERSION));
    EXPECT_TRUE(user_agent().startsWith(QStringLiteral("Tarvo-Desktop/") + app_version() + QStringLiteral(" (")));
    // 188 is the sum of the longest parts: 14 for "Tarvo-Desktop/", 32 version, 2 for " (", 8 for
    // "internal", 2 for "; ", 64 system text, 1 closing bracket, 1 space and 64 component.
    EXPECT_LE(user_agent(QString(200, QLatin1Char('c')), QString(200, QLatin1Char('9'))).size(), 188);
}

TEST(ClientHeaders, ThreeHeadersInOrderWithOneVersion) {
    const auto headers = client_headers(QStringLiteral("LiveBackendClient"), QStringLiteral(" 2.1.0 (beta) "));
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].first, QStringLiteral("User-Agent"));
    EXPECT_EQ(headers[1].first, QString::fromLatin1(VERSION_HEADER));
    EXPECT_EQ(headers[2].first, QString::fromLatin1(EDITION_HEADER));
    EXPECT_EQ(headers[1].second, QStringLiteral("2.1.0 beta"));
    EXPECT_TRUE(headers[0].second.startsWith(QStringLiteral("Tarvo-Desktop/2.1.0 beta (")));
    EXPECT_TRUE(headers[0].second.endsWith(QStringLiteral(") LiveBackendClient")));
    EXPECT_EQ(headers[2].second, app_edition());
    // A lone newline cleans to nothing, so the version header falls back to 0.0.0 and is still
    // sent.
    EXPECT_EQ(client_headers(std::nullopt, QStringLiteral("\n"))[1].second, QStringLiteral("0.0.0"));
}

}  // namespace
}  // namespace tarvo::comm
