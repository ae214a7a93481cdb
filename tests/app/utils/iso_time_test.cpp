/*
 * Checks formatting, parsing and comparing of ISO times and the cleaning of path keys, mostly
 * through small tables of inputs and expected results. Comparison builds on parsing: two times
 * that can be placed on the same scale are compared as instants, and otherwise their text decides.
 */
#include "app/utils/iso_time.h"

#include <gtest/gtest.h>

#include "app/utils/path_key.h"

#include <QDir>

namespace tarvo::utils {
namespace {

TEST(IsoTime, FormatDropsZeroFraction) {
    // A zero fraction is left out entirely; any other is padded to six digits, so 7 microseconds
    // become .000007 and not .7.
    EXPECT_EQ(format_iso_local(LocalTimeParts{2024, 5, 1, 9, 30, 15, 0}), "2024-05-01T09:30:15");
    EXPECT_EQ(format_iso_local(LocalTimeParts{2024, 5, 1, 9, 30, 15, 250000}), "2024-05-01T09:30:15.250000");
    EXPECT_EQ(format_iso_local(LocalTimeParts{2024, 5, 1, 9, 30, 15, 7}), "2024-05-01T09:30:15.000007");
    EXPECT_TRUE(parse_iso_datetime(now_iso_local()).has_value());
}

TEST(IsoTime, ParseAcceptsAndRefuses) {
    // A date may stand alone, but an hour needs its minutes and a dot needs digits after it. The
    // calendar is checked too, which refuses 30 February, and leading space is not trimmed.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"2024-05-01", true},          {"2024-05-01T10:00", true},        {"2024-05-01 10:00:00", true},
        {"2024-05-01T10:00:00.5", true}, {"2024-05-01T10:00:00+02:00", true}, {"2024-05-01T10:00:00Z", true},
        {"", false},                   {" 2024-05-01", false},           {"2024-13-01", false},
        {"2024-02-30", false},         {"2024-05-01T25:00:00", false},   {"yesterday", false},
        {"2024-05-01T10:00:00.", false}, {"2024-05-01T10", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_iso_datetime(c.text).has_value(), c.ok) << c.text;
}

TEST(IsoTime, NewerComparesTimesThenText) {
    // A missing or empty time on either side gives false, so it never counts as newer or older.
    const struct {
        std::optional<QString> a, b;
        bool newer;
    } cases[] = {
        {std::nullopt, QStringLiteral("2024-01-01"), false},
        {QStringLiteral("2024-01-01"), QString(), false},
        {QStringLiteral("2024-05-01T10:00:00"), QStringLiteral("2024-05-01T10:00:00"), false},
        {QStringLiteral("2024-05-01T10:00:00"), QStringLiteral("2024-05-01T09:59:59.999999"), true},
        {QStringLiteral("2024-05-02"), QStringLiteral("2024-05-01T23:00:00"), true},
        // Different text, same instant: not newer.
        {QStringLiteral("2024-05-01T10:00:00.000000"), QStringLiteral("2024-05-01T10:00:00"), false},
        // One with an offset, one without: text order ("2024-05-01T08..." < "2024-05-01T09...").
        {QStringLiteral("2024-05-01T08:00:00+00:00"), QStringLiteral("2024-05-01T09:00:00"), false},
        {QStringLiteral("2024-05-01T10:00:00+00:00"), QStringLiteral("2024-05-01T09:00:00"), true},
        {QStringLiteral("zzz"), QStringLiteral("2024-05-01"), true},
        {QStringLiteral("2024-05-01T10:00:00+02:00"), QStringLiteral("2024-05-01T09:00:00+00:00"), false},
    };
    // In the last row both sides have offsets: 10:00+02:00 is 08:00 UTC, earlier than 09:00 UTC,
    // although its text sorts later. "zzz" does not parse, so text order applies and z comes after
    // 2.
    for (const auto& c : cases)
        EXPECT_EQ(iso_newer(c.a, c.b), c.newer) << c.a.value_or("<none>").toStdString() << " vs "
                                                << c.b.value_or("<none>").toStdString();
}

TEST(PathKey, NormalisesWithoutResolving) {
    const QString home = QDir::homePath();
    EXPECT_EQ(normalize_path_key("~/Scripts//show.qivs"), home + "/Scripts/show.qivs");
    // The ".." stays because dropping "a/.." would name a different place if a were a symbolic
    // link. Only the "." part and the closing slash go, and a relative path is put under the
    // current folder.
    EXPECT_EQ(normalize_path_key("a/../b/./c/"), QDir::currentPath() + "/a/../b/c");
    EXPECT_EQ(normalize_path_key("/x//y/."), "/x/y");
    // Case is kept, so paths that differ only in case have different keys.
    EXPECT_EQ(normalize_path_key("/A/b"), "/A/b");
}

}  // namespace
}  // namespace tarvo::utils
