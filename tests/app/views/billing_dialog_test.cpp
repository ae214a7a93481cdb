// The checkout hand-off: outcomes, completion and the secret fragment kept
// out of Qt's messages.
#include "app/views/billing_dialog.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

#include "app/core/billing_purchase_routes.h"
#include "app/core/billing_state.h"
#include "app/edition/edition.h"
#include "support/scoped_env.h"
#include "tests/support/chinese_interface.h"

namespace tarvo::views {
namespace {

using core::AccountScope;
using core::AccountSessionPort;
using core::BillingState;
using utils::Json;

const std::string DOMAIN = core::ALLOWED_ROOT_DOMAINS[0];
const std::string CODE = "abcdefghijklmnopqrstuvwxyz_-0123";

Json entry_config(bool handoff) {
    return Json{{"billing_entry_enabled", true},
                {"billing_checkout_handoff_enabled", handoff},
                {"billing_checkout_url", "https://pay." + DOMAIN + "/checkout"}};
}

class CheckoutPageTest : public testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        set_url_opener_for_tests([this](const QString& address) {
            opened << address;
            qWarning("could not open %s", qPrintable(address));  // as Qt reports a failed open
            return browser_works;
        });
    }
    void TearDown() override {
        set_url_opener_for_tests({});
        ChineseInterfaceTest::TearDown();
    }
    AccountSessionPort port(bool signed_in) {
        AccountSessionPort s;
        s.is_authenticated = [signed_in] { return signed_in; };
        s.account_scope = [] { return AccountScope{QString::fromStdString("https://api." + DOMAIN), "alice", 1}; };
        s.checkout_handoff_request = [this](core::JsonCallback ok, core::ErrorCallback) { handoff = std::move(ok); };
        return s;
    }
    testing::ScopedEnv entry_env{core::ENTRY_ENV}, url_env{core::CHECKOUT_URL_ENV}, handoff_env{core::HANDOFF_ENV};
    QStringList opened;
    bool browser_works = true;
    core::JsonCallback handoff;
};

TEST_F(CheckoutPageTest, NoBillingStateIsUnavailableWithoutCompletion) {
    int calls = 0;
    EXPECT_EQ(open_checkout_page(nullptr, [&](std::optional<bool>) { ++calls; }), QStringLiteral("unavailable"));
    BillingState closed(port(false));
    EXPECT_EQ(open_checkout_page(&closed, [&](std::optional<bool>) { ++calls; }), QStringLiteral("unavailable"));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(CheckoutPageTest, PlainAddressOpensBeforeReturning) {
    if (edition::is_mas()) GTEST_SKIP() << "the app-store build has no purchase entry";
    for (const bool works : {true, false}) {
        browser_works = works;
        opened.clear();
        BillingState state(port(false));
        state.apply_public_config(entry_config(false), true);
        std::vector<std::optional<bool>> results;
        EXPECT_EQ(open_checkout_page(&state, [&](std::optional<bool> o) { results.push_back(o); }),
                  QStringLiteral("started"));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], works);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_FALSE(opened[0].contains(QLatin1Char('#')));
    }
}

TEST_F(CheckoutPageTest, SignInCodeStaysOutOfQtMessages) {
    if (edition::is_mas()) GTEST_SKIP();
    static QStringList seen;
    seen.clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { seen << message; });
    BillingState state(port(true));
    state.apply_public_config(entry_config(true), true);
    std::vector<std::optional<bool>> results;
    EXPECT_EQ(open_checkout_page(&state, [&](std::optional<bool> o) { results.push_back(o); }), QStringLiteral("started"));
    ASSERT_TRUE(handoff);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(open_checkout_page(&state, [&](std::optional<bool> o) { results.push_back(o); }), QStringLiteral("pending"));
    handoff(Json{{"code", CODE}});
    qInstallMessageHandler(previous);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], true);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith(QString::fromStdString("#handoff=" + CODE)));
    ASSERT_FALSE(seen.isEmpty());
    for (const QString& message : seen) EXPECT_FALSE(message.contains(QString::fromStdString(CODE))) << message.toStdString();
    EXPECT_TRUE(seen.last().contains(QStringLiteral("<redacted>")));
}

TEST_F(CheckoutPageTest, Sentences) {
    EXPECT_EQ(checkout_opened_text(true), QStringLiteral("收银页已打开。完成后请返回此处刷新余额。"));
    EXPECT_EQ(checkout_opened_text(false), QStringLiteral("无法打开浏览器，请稍后重试。"));
    EXPECT_EQ(checkout_opened_text(std::nullopt), QStringLiteral("无法打开浏览器，请稍后重试。"));
}

}  // namespace
}  // namespace tarvo::views
