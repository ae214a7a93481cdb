/*
 * Prepares the surroundings for account and wallet window tests on top of SessionFixture and
 * undoes them afterwards. SetUp saves the language, swaps the URL opener, calls make() and scripts
 * worker replies that leave the purchase entry as it is. A test then signs in through the worker,
 * opens or closes the entry with set_entry, and reads `opened` to see which addresses would have
 * reached a browser. The opener holds a pointer to the fixture, so it must be removed before the
 * fixture goes away.
 */
#pragma once
// The account and wallet windows over a real account facade and the
// scripted worker, with Chinese in force, the browser replaced by a
// recorder and no billing overrides in the environment.
#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>

#include <string>

#include "app/core/billing_purchase_routes.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"
#include "app/views/billing_dialog.h"
#include "support/scoped_env.h"
#include "tests/app/core/user_session_test_support.h"

namespace tarvo::testing {

// A valid wallet summary with one server notice.
inline utils::Json wallet_summary(int available = 120, int debt = 0, int frozen = 30) {
    // The three numbers are independent, so an overdrawn wallet needs both parts spelled out, such
    // as available -15 with debt 15. The flags stay the same whatever the numbers are: can_start
    // is true even for that wallet.
    return utils::Json{{"unit", "LIVE_MIN"},      {"available", available},      {"frozen", frozen},
                       {"debt", debt},            {"admission_min_minutes", 10}, {"can_start", true},
                       {"low_balance", false},    {"admission_enforced", true},  {"org_status", "active"},
                       {"active_sessions", utils::Json::array()},
                       {"notices", utils::Json::array({utils::Json{{"level", "warning"}, {"text", "余额偏低"}}})}};
}

class AccountWindowFixture : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        i18n::initialize(QCoreApplication::instance());
        // Read before the switch to Chinese, so that TearDown can put back the language that was
        // in force.
        _previous_language = i18n::current_language();
        i18n::set_current_language_for_tests(QStringLiteral("zh"));
        // browser_works is read when an address is opened, not here, so a test can change the
        // outcome between two clicks.
        views::set_url_opener_for_tests([this](const QString& address) {
            opened << address;
            return browser_works;
        });
        make();
        worker.set_result("refresh_entitlements", utils::Json::object());
        // A stale copy: the windows' purchase-entry refreshes change nothing.
        worker.set_result("fetch_public_config", utils::Json{{"public_config", utils::Json::object()}, {"fresh", false}});
    }
    void TearDown() override {
        // Removed first because the opener captured `this`; left in place, it would outlive the
        // fixture.
        views::set_url_opener_for_tests({});
        SessionFixture::TearDown();
        i18n::set_current_language_for_tests(_previous_language);
    }

    static utils::Json profile(const char* user_id, const char* nickname = "Ann") {
        return utils::Json{{"user_id", user_id}, {"nickname", nickname}, {"email", "ann@example.org"},
                           {"login_method", "email"}, {"login_hint", "a***@example.org"}, {"status", "active"}};
    }
    // An explicit sign-in through the worker: profile_changed, then logged_in.
    void sign_in_as(const utils::Json& answer_profile) {
        worker.set_result("email_login_verify", utils::Json{{"profile", answer_profile}});
        // Both callbacks set the flag, so a refused sign-in ends the wait too; the authentication
        // check below then tells the two apart. A failed ASSERT leaves only this helper, and the
        // calling test goes on.
        bool done = false;
        session->login_with_email(QStringLiteral("challenge-1"), QStringLiteral("123456"),
                                  [&](const core::UserProfile&) { done = true; },
                                  [&](std::exception_ptr) { done = true; });
        ASSERT_TRUE(spin_until([&] { return done; }));
        ASSERT_TRUE(session->is_authenticated());
    }
    void sign_in_as(const char* user_id = "u-1") { sign_in_as(profile(user_id)); }

    // Built from the first allowed root domain, so the address stays within the allow list if that
    // list changes.
    static std::string checkout_address() { return "https://pay." + std::string(core::ALLOWED_ROOT_DOMAINS[0]) + "/checkout"; }
    // A fresh public configuration with the purchase entry open or closed.
    void set_entry(bool open, bool handoff = false) {
        session->billing_state()->apply_public_config(
            utils::Json{{"billing_entry_enabled", open},
                        {"billing_checkout_handoff_enabled", handoff},
                        {"billing_checkout_url", checkout_address()}},
            true);
    }
    static utils::Json summary(int available = 120, int debt = 0, int frozen = 30) {
        return wallet_summary(available, debt, frozen);
    }

    // Members are constructed before SetUp runs, so these scopes are already in place when make()
    // is called.
    ScopedEnv entry_env{core::ENTRY_ENV}, url_env{core::CHECKOUT_URL_ENV}, handoff_env{core::HANDOFF_ENV};
    QStringList opened;
    bool browser_works = true;

private:
    QString _previous_language;
};

}  // namespace tarvo::testing
