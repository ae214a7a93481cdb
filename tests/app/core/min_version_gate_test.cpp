/*
 * These tests follow an update check result through the gate: record_result keeps it if it is
 * valid, evaluate compares its current version with the minimum and asks the resolver for a
 * download address, and refusal_message turns a block into text for the user. Doubt about versions
 * leaves the user ungated, while a failed address lookup keeps the block and empties the address.
 * may_skip_reminder works apart from the gate, on the update details and the skipped version. The
 * language test changes shared state, so it sets the language back before going on.
 */
#include "app/core/min_version_gate.h"

#include <gtest/gtest.h>
#include <stdexcept>

#include "app/i18n/i18n.h"
#include "support/log_capture.h"

namespace tarvo::core {
namespace {

// Null arguments leave their field unset. Without a current version there is no update_info at all
// and the minimum is ignored, so result("network", nullptr, nullptr) stands for a good check that
// found nothing newer. The latest version is fixed at 9.0, so rows differ in the versions the gate
// compares.
UpdateCheckResult result(const char* source, const char* current, const char* minimum, const char* error = nullptr) {
    UpdateCheckResult r;
    if (source) r.source = QString::fromLatin1(source);
    if (error) r.error_message = QString::fromLatin1(error);
    if (current) {
        UpdateInfo info;
        info.current_version = QString::fromLatin1(current);
        info.latest_version = QStringLiteral("9.0");
        if (minimum) info.minimum_supported_version = QString::fromLatin1(minimum);
        r.update_info = info;
    }
    return r;
}

TEST(MinVersionGate, OnlyValidResultsReplaceTheKeptOne) {
    MinVersionGate gate([](const UpdateInfo&) { return QStringLiteral("  https://dl.example.com/x  "); });
    // A gate that has recorded nothing allows, so a check that has not finished yet does not stop
    // a show.
    EXPECT_EQ(gate.evaluate(), ALLOWED);
    EXPECT_FALSE(gate.refusal_message().has_value());
    EXPECT_TRUE(gate.record_result(result("cache", "1.0", "2.0")));
    const MinVersionGateDecision blocked = gate.evaluate();
    // The whole decision is compared: 1.0 is below 2.0, both versions are carried along for the
    // message, and the blanks around the resolver's address are gone.
    EXPECT_EQ(blocked, (MinVersionGateDecision{true, QStringLiteral("1.0"), QStringLiteral("2.0"),
                                                QStringLiteral("https://dl.example.com/x")}));
    ASSERT_TRUE(gate.refusal_message().has_value());
    EXPECT_TRUE(gate.refusal_message()->content().contains(QStringLiteral("https://dl.example.com/x")));
    // Failed or source-less results leave the block in force.
    EXPECT_FALSE(gate.record_result(result(nullptr, nullptr, nullptr, "timed out")));
    // A source alone does not make a result valid; the error text rules it out.
    EXPECT_FALSE(gate.record_result(result("network", nullptr, nullptr, "boom")));
    EXPECT_FALSE(gate.record_result(std::nullopt));
    EXPECT_TRUE(gate.evaluate().blocked);
    // A valid result without a newer version lifts it.
    EXPECT_TRUE(gate.record_result(result("fallback", nullptr, nullptr)));
    // The valid result has no update details and still replaces the kept one. If it were skipped
    // as empty, the old block would never lift.
    EXPECT_EQ(gate.evaluate(), ALLOWED);
}

TEST(MinVersionGate, ComparisonAndResolverFailures) {
    struct Row {
        const char* name;
        UpdateCheckResult r;
        bool blocked;
    };
    // A block needs a current version strictly below the minimum. 2.0 against 2.0.0 is equal,
    // since the shorter one counts as ending in zero, and "dev" cannot be compared, so it is let
    // through.
    const Row rows[] = {
        {"no minimum", result("network", "1.0", nullptr), false},
        {"equal", result("network", "2.0", "2.0.0"), false},
        {"unparsable current", result("network", "dev", "2.0"), false},
        {"below", result("network", "1.9", "2.0"), true},
    };
    for (const Row& row : rows) EXPECT_EQ(evaluate_min_version_gate(row.r).blocked, row.blocked) << row.name;
    // The resolver's exception must not escape or undo the block. The versions decided that
    // already, and the address is an extra that falls back to empty.
    const MinVersionGateDecision d = evaluate_min_version_gate(
        result("network", "1.0", "2.0"), [](const UpdateInfo&) -> QString { throw std::runtime_error("no link"); });
    EXPECT_TRUE(d.blocked);
    EXPECT_EQ(d.download_url, QString());
    EXPECT_TRUE(format_refusal_message(d).content().contains(QStringLiteral("1.0")));
}

TEST(MinVersionGate, SkippingNeverHidesAForcedReminder) {
    UpdateInfo info;
    info.current_version = QStringLiteral("1.0");
    info.latest_version = QStringLiteral(" 2.1 ");
    EXPECT_TRUE(may_skip_reminder(info, QStringLiteral("2.1")));
    // The skipped version is matched as text, not as a version: "2.1.0" equals "2.1" in number but
    // not in writing, so the reminder is shown again.
    EXPECT_FALSE(may_skip_reminder(info, QStringLiteral("2.1.0")));
    EXPECT_FALSE(may_skip_reminder(info, QString()));
    info.minimum_supported_version = QStringLiteral("1.5");
    // The same skipped text was accepted above. Now 1.0 is below the minimum 1.5, and the forced
    // update wins over the user's choice.
    EXPECT_FALSE(may_skip_reminder(info, QStringLiteral("2.1")));
}

TEST(MinVersionGate, EdgesOfTheDecision) {
    // The capture has to exist before the rows are evaluated, or the warning counted below would
    // be lost.
    testing::LogCapture log;
    struct Row {
        const char* name;
        UpdateCheckResult r;
        bool blocked;
    };
    // "1.3-beta" is above 1.2.0 by its numbers, so not being blocked shows that it was not
    // compared. The last row would be blocked by 1.0 against 2.0 if its error did not make the
    // result invalid.
    const Row rows[] = {
        {"shorter equal version", result("cache", "1.2", "1.2.0"), false},
        {"pre-release minimum", result("network", "1.2.0", "1.3-beta"), false},
        {"empty minimum", result("network", "1.2.0", ""), false},
        {"below with a newer latest", result("fallback", "1.2.0", "1.3"), true},
        {"no details", result("network", nullptr, nullptr), false},
        {"error with a source", result("network", "1.0", "2.0", "boom"), false},
    };
    for (const Row& row : rows) EXPECT_EQ(evaluate_min_version_gate(row.r).blocked, row.blocked) << row.name;
    // One warning for the whole table: the pre-release minimum fails to compare, while an empty
    // minimum counts as none and passes silently.
    EXPECT_EQ(log.count_containing(QStringLiteral("Minimum version comparison failed; not gating")), 1);

    struct Resolver {
        const char* name;
        DownloadUrlResolver resolver;
        QString url;
    } resolvers[] = {
        {"none", {}, QString()},
        {"null text", [](const UpdateInfo&) { return QString(); }, QString()},
        {"blanks around", [](const UpdateInfo&) { return QStringLiteral("  https://dl/x \n"); }, QStringLiteral("https://dl/x")},
    };
    // Whatever the resolver does, the block and both versions stay the same; an absent resolver
    // and a null text both give an empty address.
    for (const Resolver& r : resolvers) {
        const MinVersionGateDecision d = evaluate_min_version_gate(result("network", "1.2.0", "1.3"), r.resolver);
        EXPECT_TRUE(d.blocked) << r.name;
        EXPECT_EQ(d.download_url, r.url) << r.name;
        EXPECT_EQ(d.current_version, QStringLiteral("1.2.0")) << r.name;
        EXPECT_EQ(d.minimum_version, QStringLiteral("1.3")) << r.name;
    }
    // The resolver runs at every blocked evaluation, so the address follows the settings.
    int calls = 0;
    MinVersionGate gate([&calls](const UpdateInfo&) { return QStringLiteral("https://dl/%1").arg(++calls); });
    EXPECT_FALSE(gate.latest_result());
    ASSERT_TRUE(gate.record_result(result("network", "1.2.0", "1.3")));
    // The first evaluation already returns address 1, so record_result has not called the
    // resolver. The second returns 2, so no address is cached between evaluations.
    EXPECT_EQ(gate.evaluate().download_url, QStringLiteral("https://dl/1"));
    EXPECT_EQ(gate.evaluate().download_url, QStringLiteral("https://dl/2"));
    EXPECT_TRUE(gate.latest_result());
}

TEST(MinVersionGate, RefusalTextInEveryLanguage) {
    // The two decisions differ in the address alone, which picks between the sentence with a
    // download link and the one that points to the official website.
    const MinVersionGateDecision with_url{true, QStringLiteral("1.2.0"), QStringLiteral("1.3"), QStringLiteral("https://dl/x")};
    const MinVersionGateDecision without_url{true, QStringLiteral("1.2.0"), QStringLiteral("1.3"), QString()};
    struct Case {
        const char* language;
        const MinVersionGateDecision* decision;
        QString text;
    } cases[] = {
        {"zh", &with_url,
         QStringLiteral("当前版本 1.2.0 低于最低支持版本 1.3，无法开启新的联机。请更新后再开启，下载地址：https://dl/x。本地编辑和离线播放不受影响。")},
        {"en", &with_url,
         QStringLiteral("Version 1.2.0 is below the minimum supported version 1.3, so a new live session cannot be started. "
                        "Please update first; download: https://dl/x. Local editing and offline playback are not affected.")},
        {"en", &without_url,
         QStringLiteral("Version 1.2.0 is below the minimum supported version 1.3, so a new live session cannot be started. "
                        "Please download the new version from the official website. Local editing and offline playback are not affected.")},
        {"fr", &without_url,
         QStringLiteral("La version 1.2.0 est inférieure à la version minimale prise en charge (1.3) : impossible de démarrer "
                        "une nouvelle session en direct. Veuillez télécharger la nouvelle version sur le site officiel. "
                        "L’édition locale et la lecture hors ligne ne sont pas affectées.")},
    };
    for (const Case& c : cases) {
        i18n::set_current_language_for_tests(QString::fromLatin1(c.language));
        EXPECT_EQ(format_refusal_message(*c.decision).content(), c.text) << c.language;
    }
    // The checks below expect Chinese text, and the language would otherwise stay at "fr" for
    // whatever runs next.
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
    // Formatting ignores `blocked`; only refusal_message looks at it.
    EXPECT_TRUE(format_refusal_message(ALLOWED).content().startsWith(QStringLiteral("当前版本  低于")));
    // Without a resolver the address is empty, so the refusal below has to use the website
    // wording.
    MinVersionGate gate;
    EXPECT_FALSE(gate.refusal_message());
    gate.record_result(result("network", "1.2.0", "1.3"));
    ASSERT_TRUE(gate.refusal_message());
    EXPECT_TRUE(gate.refusal_message()->content().contains(QStringLiteral("请前往官网下载新版本")));
}

TEST(MinVersionGate, SkippedVersionIsComparedAsTrimmedText) {
    UpdateInfo info;
    info.current_version = QStringLiteral("2.0.0");
    info.latest_version = QStringLiteral("2.1.0");
    info.minimum_supported_version = QStringLiteral("1.9");
    // Blanks are trimmed from the skipped text too. Here 2.0.0 is above the minimum 1.9, so the
    // reminder is optional and may be skipped.
    EXPECT_TRUE(may_skip_reminder(info, QStringLiteral("  2.1.0 ")));
    EXPECT_FALSE(may_skip_reminder(info, std::nullopt));
    EXPECT_FALSE(may_skip_reminder(std::nullopt, QStringLiteral("2.1.0")));
    // Moving the current version from 2.0.0 to 1.8 crosses the minimum 1.9, and the skip that was
    // accepted above is now refused.
    info.current_version = QStringLiteral("1.8");
    EXPECT_FALSE(may_skip_reminder(info, QStringLiteral("2.1.0"))) << "below the minimum";
}

}  // namespace
}  // namespace tarvo::core
