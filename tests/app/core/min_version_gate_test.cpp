#include "app/core/min_version_gate.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tarvo::core {
namespace {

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
    EXPECT_EQ(gate.evaluate(), ALLOWED);
    EXPECT_FALSE(gate.refusal_message().has_value());
    EXPECT_TRUE(gate.record_result(result("cache", "1.0", "2.0")));
    const MinVersionGateDecision blocked = gate.evaluate();
    EXPECT_EQ(blocked, (MinVersionGateDecision{true, QStringLiteral("1.0"), QStringLiteral("2.0"),
                                                QStringLiteral("https://dl.example.com/x")}));
    ASSERT_TRUE(gate.refusal_message().has_value());
    EXPECT_TRUE(gate.refusal_message()->content().contains(QStringLiteral("https://dl.example.com/x")));
    // Failed or source-less results leave the block in force.
    EXPECT_FALSE(gate.record_result(result(nullptr, nullptr, nullptr, "timed out")));
    EXPECT_FALSE(gate.record_result(result("network", nullptr, nullptr, "boom")));
    EXPECT_FALSE(gate.record_result(std::nullopt));
    EXPECT_TRUE(gate.evaluate().blocked);
    // A valid result without a newer version lifts it.
    EXPECT_TRUE(gate.record_result(result("fallback", nullptr, nullptr)));
    EXPECT_EQ(gate.evaluate(), ALLOWED);
}

TEST(MinVersionGate, ComparisonAndResolverFailures) {
    struct Row {
        const char* name;
        UpdateCheckResult r;
        bool blocked;
    };
    const Row rows[] = {
        {"no minimum", result("network", "1.0", nullptr), false},
        {"equal", result("network", "2.0", "2.0.0"), false},
        {"unparsable current", result("network", "dev", "2.0"), false},
        {"below", result("network", "1.9", "2.0"), true},
    };
    for (const Row& row : rows) EXPECT_EQ(evaluate_min_version_gate(row.r).blocked, row.blocked) << row.name;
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
    EXPECT_FALSE(may_skip_reminder(info, QStringLiteral("2.1.0")));
    EXPECT_FALSE(may_skip_reminder(info, QString()));
    info.minimum_supported_version = QStringLiteral("1.5");
    EXPECT_FALSE(may_skip_reminder(info, QStringLiteral("2.1")));
}

}  // namespace
}  // namespace tarvo::core
