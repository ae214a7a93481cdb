/*
 * Drives BillingState through a scripted account session and two hand-set clocks. Public config
 * decides whether the purchase entry shows and which address it opens, a checkout may first wait
 * for a sign-in code, and wallet reads fill a view that belongs to the current account. For codes
 * and wallet reads the fake stores the callbacks; the test then changes time, account or config,
 * runs a callback and checks the outcome and the signal count. Order matters, because a reply is
 * judged by the state at the moment it arrives, not only by that at the request.
 */
#include "app/core/billing_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>
#include <deque>

#include "app/core/billing_purchase_routes.h"
#include "app/core/online_service/billing.h"
#include "app/core/user_session.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

using namespace tarvo::core;
using Json = tarvo::utils::Json;
using tarvo::core::online_service::BillingHTTPError;
using tarvo::testing::LogCapture;
using tarvo::testing::ScopedEnv;

namespace {

const std::string DOMAIN = ALLOWED_ROOT_DOMAINS[0];
const QString SERVER_URL = QString::fromStdString("https://pay." + DOMAIN + "/checkout");
// The server address has no closing slash and the opened one has, because the policy check adds it
// before the language is appended.
const QString OPEN_URL = QString::fromStdString("https://pay." + DOMAIN + "/checkout/?lang=");
// 32 characters including both - and _, which is inside the accepted range of 22 to 512.
const std::string CODE = "abcdefghijklmnopqrstuvwxyz_-0123";

// Without an address the key is left out rather than written as null, as from a server that sends
// none.
Json entry_config(bool enabled = true, std::optional<QString> url = SERVER_URL, bool handoff = false) {
    Json payload{{"billing_entry_enabled", enabled}, {"billing_checkout_handoff_enabled", handoff}};
    if (url) payload["billing_checkout_url"] = tarvo::utils::to_json(*url);
    return payload;
}

// A complete summary that passes validation. Its single notice explains the notice count of 1
// after a good read, and available can be varied to tell two replies apart.
Json summary(int available = 120) {
    return Json{{"unit", "LIVE_MIN"},      {"available", available},  {"frozen", 0},
                {"debt", 0},               {"admission_min_minutes", 10}, {"can_start", true},
                {"low_balance", false},    {"admission_enforced", true},  {"org_status", "active"},
                {"active_sessions", Json::array()},
                {"notices", Json::array({Json{{"level", "warning"}, {"text", "余额偏低"}}})}};
}

// Failure callbacks take an exception_ptr, so the error is wrapped here instead of thrown.
std::exception_ptr billing_error(int status, std::optional<std::string> code = std::nullopt, Json payload = Json()) {
    return std::make_exception_ptr(BillingHTTPError(status, "failed", std::move(code), payload));
}

// A scripted account session facade: records every request and lets the
// test answer it later (or at once).
struct FakeFacade {
    bool signed_in = true;
    bool scope_throws = false;
    AccountScope scope{"https://api." + QString::fromStdString(DOMAIN), "alice", 1};
    int config_fetches = 0;
    std::function<void(ErrorCallback, bool)> fetch_override;
    struct Read {
        JsonCallback ok;
        ErrorCallback fail;
    };
    std::deque<Read> reads;
    std::deque<Read> handoffs;
    // When set, it answers inside billing_request, before refresh_wallet has returned, and nothing
    // is queued.
    std::function<void(const Read&)> answer_read_at_once;
    bool handoff_throws = false;

    // The lambdas hold a pointer to this object, so it must stay in place and outlive their use by
    // a state. Fields are read on each call, which lets a test change the account or make a call
    // fail after the state has been built. source, when given, is the object whose account signals
    // the state follows.
    AccountSessionPort session(QObject* source = nullptr) {
        AccountSessionPort s;
        s.account_signals = source;
        s.is_authenticated = [this] { return signed_in; };
        s.account_scope = [this] {
            if (scope_throws) throw std::runtime_error("scope lock broken");
            return scope;
        };
        s.fetch_public_config = [this](ErrorCallback on_error, bool force) {
            // Counted before the override runs, so a fetch that throws is counted as well.
            ++config_fetches;
            EXPECT_TRUE(force);
            if (fetch_override) fetch_override(std::move(on_error), force);
        };
        s.billing_request = [this](const QString& action, const Json& payload, JsonCallback ok, ErrorCallback fail) {
            EXPECT_EQ(action, QStringLiteral("billing_summary"));
            EXPECT_EQ(payload, Json::object());
            Read read{std::move(ok), std::move(fail)};
            if (answer_read_at_once) return answer_read_at_once(read);
            reads.push_back(std::move(read));
        };
        s.checkout_handoff_request = [this](JsonCallback ok, ErrorCallback fail) {
            // Throws before anything is queued, so a request that could not be made leaves no
            // callback to answer.
            if (handoff_throws) throw std::runtime_error("host gone");
            handoffs.push_back({std::move(ok), std::move(fail)});
        };
        return s;
    }
};

// Time moves only when a test changes now. The returned function points back to this clock, so the
// clock must outlive its use by the state.
struct Clock {
    double now = 1'000'000.0;
    SecondsClock fn() {
        return [this] { return now; };
    }
};

// Each test gets a new state with its own fake session. Wall time dates the config and the wallet
// data, while monotonic time limits how long a request is awaited, so a test can move one without
// the other. The state is declared last and therefore destroyed first, before the facade and
// clocks that its functions point to.
class BillingStateTest : public ::testing::Test {
public:
    void SetUp() override {
        // Opened addresses carry the page language, so it is set here to match the expected "en"
        // and to undo a change made by an earlier test.
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
        state = std::make_unique<BillingState>(facade.session(), wall.fn());
        state->set_monotonic_clock_for_tests(mono.fn());
    }
    void TearDown() override { state.reset(); }
    // Finds the timer of a running checkout wait, which is single-shot. The two repeating timers
    // are passed over, and null means that no wait is running.
    QTimer* wait_timer() {
        for (QTimer* timer : state->findChildren<QTimer*>())
            if (timer->isSingleShot() && timer->isActive()) return timer;
        return nullptr;
    }
    // Entry overrides are honoured in this build (run from source): keep them unset.
    ScopedEnv entry_env{ENTRY_ENV}, url_env{CHECKOUT_URL_ENV}, handoff_env{HANDOFF_ENV};
    FakeFacade facade;
    Clock wall, mono;
    std::unique_ptr<BillingState> state;
};

}  // namespace

TEST_F(BillingStateTest, NewStateShowsNothingAndFetchesNothing) {
    EXPECT_FALSE(state->entry_visible());
    EXPECT_EQ(state->checkout_url(), std::nullopt);
    EXPECT_FALSE(state->checkout_handoff_enabled());
    EXPECT_FALSE(state->checkout_pending());
    EXPECT_EQ(state->wallet(), WalletView{});
    EXPECT_EQ(facade.config_fetches, 0);
    // Both timers run from construction for the whole life of the state.
    int repeating = 0;
    for (QTimer* timer : state->findChildren<QTimer*>()) {
        // This holds for each child timer, so a single-shot wait timer that already existed but
        // was idle would fail here too.
        EXPECT_TRUE(timer->isActive());
        repeating += timer->isSingleShot() ? 0 : 1;
    }
    EXPECT_EQ(repeating, 2);
}

TEST_F(BillingStateTest, OnlyAFreshMappingOpensTheEntry) {
    if (tarvo::edition::is_mas()) GTEST_SKIP() << "the app-store build has no purchase entry";
    QSignalSpy changed(state.get(), &BillingState::entryChanged);
    state->apply_public_config(entry_config(), false);
    EXPECT_FALSE(state->entry_visible());
    // Only an object counts as config: a list, null and text are ignored even when marked as
    // fresh.
    for (const Json& ignored : {Json::array({entry_config()}), Json(), Json("x")}) state->apply_public_config(ignored, true);
    EXPECT_EQ(changed.count(), 0);

    struct Case {
        const char* name;
        Json flag;
        bool visible;
    } flags[] = {{"text true", Json("true"), false}, {"number one", Json(1), false}, {"boolean", Json(true), true}};
    // The flag must be a JSON boolean. Text and the number 1 leave the entry hidden, so only the
    // last row changes anything, which gives the single signal checked below.
    for (const Case& c : flags) {
        Json payload = entry_config();
        payload["billing_entry_enabled"] = c.flag;
        state->apply_public_config(payload, true);
        EXPECT_EQ(state->entry_visible(), c.visible) << c.name;
    }
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(state->checkout_url(), OPEN_URL + "en");
    // The identical answer again: no second signal, but the 12 hours restart.
    wall.now += 100;
    state->apply_public_config(entry_config(), true);
    EXPECT_EQ(changed.count(), 1);
    // The first answer came at 1,000,000 and the second at 1,000,100, so the clock now stands
    // exactly at the limit of the second. Had the period not restarted, the entry would be 100 s
    // too old.
    wall.now += ENTRY_TTL_SECONDS;
    EXPECT_TRUE(state->entry_visible());
}

TEST_F(BillingStateTest, EntryExpiresAfterTwelveHoursOrWhenTheClockGoesBack) {
    if (tarvo::edition::is_mas()) GTEST_SKIP();
    const double fetched = wall.now;
    struct Case {
        const char* name;
        double at;
        bool visible;
    } cases[] = {{"at the limit", fetched + ENTRY_TTL_SECONDS, true},
                 {"a second later", fetched + ENTRY_TTL_SECONDS + 1, false},
                 {"clock set back", fetched - 1, false}};
    // An age equal to the limit is still valid and one second more is not. A clock one second
    // before the fetch gives an age of -1, which counts as expired rather than as very fresh.
    for (const Case& c : cases) {
        wall.now = fetched;
        state->apply_public_config(entry_config(false), true);  // a closing answer resets the announced pair
        state->apply_public_config(entry_config(), true);
        // Created after the two set-up calls, so that their signals are not counted.
        QSignalSpy changed(state.get(), &BillingState::entryChanged);
        wall.now = c.at;
        state->check_entry_expiry();
        EXPECT_EQ(state->entry_visible(), c.visible) << c.name;
        EXPECT_EQ(changed.count(), c.visible ? 0 : 1) << c.name;
        state->check_entry_expiry();
        EXPECT_EQ(changed.count(), c.visible ? 0 : 1) << c.name << ": announced once";
    }
}

TEST_F(BillingStateTest, AddressAndHandoffFollowTheirOwnFlags) {
    if (tarvo::edition::is_mas()) GTEST_SKIP();
    QSignalSpy changed(state.get(), &BillingState::entryChanged);
    // The flag alone shows the entry: without an address it is still visible, and only
    // checkout_url comes back empty.
    state->apply_public_config(entry_config(true, std::nullopt, true), true);
    EXPECT_TRUE(state->entry_visible());
    EXPECT_EQ(state->checkout_url(), std::nullopt);
    EXPECT_TRUE(state->checkout_handoff_enabled());

    state->apply_public_config(entry_config(true, "  " + SERVER_URL + " \n"), true);
    EXPECT_EQ(state->checkout_url(), OPEN_URL + "en") << "trimmed before the policy check";
    EXPECT_FALSE(state->checkout_handoff_enabled());
    EXPECT_EQ(changed.count(), 2) << "a new server address while visible is announced";
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("fr"));
    // No config was applied in between, so the address has to be built with the current language
    // on each call, not stored.
    EXPECT_EQ(state->checkout_url(), OPEN_URL + "fr");

    // An address that the policy refuses is dropped, but it does not hide the entry.
    state->apply_public_config(entry_config(true, QStringLiteral("https://evil.example/checkout")), true);
    EXPECT_TRUE(state->entry_visible());
    EXPECT_EQ(state->checkout_url(), std::nullopt) << "an address outside the policy";

    state->apply_public_config(entry_config(false, SERVER_URL, true), true);
    const int after_close = changed.count();
    EXPECT_FALSE(state->checkout_handoff_enabled()) << "never without a visible entry";
    state->apply_public_config(entry_config(false, SERVER_URL + "x", true), true);
    EXPECT_EQ(changed.count(), after_close) << "changes while hidden are not announced";
}

TEST_F(BillingStateTest, EnvironmentOverridesWhereAllowed) {
    if (tarvo::edition::is_mas()) GTEST_SKIP();
    ASSERT_TRUE(env_overrides_allowed());
    struct Case {
        const char* value;
        bool visible;
    } entries[] = {{"Yes", true}, {"ON", true}, {"1", true}, {"0", false}, {"off", false}, {"   ", false}};
    for (const Case& c : entries) {
        // Case does not matter for the words. Blanks count as no override, and the entry is then
        // hidden because no config has arrived yet.
        entry_env.set(QByteArray(c.value));
        EXPECT_EQ(state->entry_visible(), c.visible) << c.value << " without any fetch";
    }
    entry_env.set(QByteArray("0"));
    state->apply_public_config(entry_config(), true);
    EXPECT_FALSE(state->entry_visible()) << "an override wins over a fresh answer";
    entry_env.set(std::nullopt);
    EXPECT_TRUE(state->entry_visible());

    const QString other = QString::fromStdString("https://shop." + DOMAIN + "/checkout/");
    // The override takes the place of the server address and still gets the language appended.
    url_env.set(other.toUtf8());
    EXPECT_EQ(state->checkout_url(), other + "?lang=en");
    handoff_env.set(QByteArray("ON"));
    EXPECT_TRUE(state->checkout_handoff_enabled());
    // The entry override was removed above, so the closing config decides. The address and
    // hand-off overrides are still set, yet they give nothing without a visible entry.
    state->apply_public_config(entry_config(false), true);
    EXPECT_EQ(state->checkout_url(), std::nullopt);
    EXPECT_FALSE(state->checkout_handoff_enabled());
}

TEST_F(BillingStateTest, RefreshAsksForAForcedFetchAndLogsFailures) {
    LogCapture log;
    // Built without a session, so it has no fetch to call.
    BillingState detached;
    detached.refresh_public_config(QStringLiteral("startup"));
    EXPECT_TRUE(log.lines().isEmpty()) << "a facade without the fetch: nothing at all";

    // A fetch can fail through its callback or by throwing from the call itself. Both must end in
    // the log without reaching the caller, and a refresh without a reason is logged with a dash.
    facade.fetch_override = [](ErrorCallback on_error, bool) {
        on_error(std::make_exception_ptr(std::runtime_error("offline")));
    };
    state->refresh_public_config();
    EXPECT_EQ(facade.config_fetches, 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("public-config refresh (-) failed: offline")), 1);
    facade.fetch_override = [](ErrorCallback, bool) { throw std::runtime_error("queue full"); };
    state->refresh_public_config(QStringLiteral("account"));
    EXPECT_EQ(log.count_containing(QStringLiteral("public-config refresh could not be submitted")), 1);
}

TEST_F(BillingStateTest, CheckoutWithoutACodeOpensAtOnce) {
    if (tarvo::edition::is_mas()) GTEST_SKIP();
    std::vector<std::optional<QString>> opened;
    auto ready = [&](const std::optional<QString>& url) { opened.push_back(url); };
    // No config has arrived, so the caller learns the outcome from the return value alone and its
    // callback is not run.
    EXPECT_EQ(state->request_checkout(ready), QString(CHECKOUT_UNAVAILABLE));
    EXPECT_TRUE(opened.empty());

    QSignalSpy pending(state.get(), &BillingState::checkoutPendingChanged);
    state->apply_public_config(entry_config(true, SERVER_URL, false), true);
    EXPECT_EQ(state->request_checkout(ready), QString(CHECKOUT_STARTED));
    // Without a signed-in account no code is requested even though hand-off is on: the plain
    // address is handed over during the call, and no pending signal is sent.
    facade.signed_in = false;
    state->apply_public_config(entry_config(true, SERVER_URL, true), true);
    EXPECT_EQ(state->request_checkout(ready), QString(CHECKOUT_STARTED));
    EXPECT_EQ(opened, (std::vector<std::optional<QString>>{OPEN_URL + "en", OPEN_URL + "en"}));
    EXPECT_EQ(pending.count(), 0);
    EXPECT_TRUE(facade.handoffs.empty());
}

TEST_F(BillingStateTest, CheckoutWaitsForACodeOnce) {
    if (tarvo::edition::is_mas()) GTEST_SKIP();
    LogCapture log;
    state->apply_public_config(entry_config(true, SERVER_URL, true), true);
    QSignalSpy pending(state.get(), &BillingState::checkoutPendingChanged);
    std::vector<std::optional<QString>> opened;
    int second_calls = 0;
    // When the callback runs, both pending signals, true and then false, have been sent. In the
    // reverse order, code reacting to the opened address would still find the checkout marked as
    // pending.
    EXPECT_EQ(state->request_checkout([&](const std::optional<QString>& url) {
        EXPECT_EQ(pending.count(), 2) << "the wait has ended before the address is handed over";
        opened.push_back(url);
    }),
              QString(CHECKOUT_STARTED));
    ASSERT_EQ(pending.count(), 1);
    EXPECT_TRUE(pending[0][0].toBool());
    EXPECT_TRUE(state->checkout_pending());
    // A second request during the wait is turned away and its callback is dropped, so one wait
    // opens one page.
    EXPECT_EQ(state->request_checkout([&](const std::optional<QString>&) { ++second_calls; }), QString(CHECKOUT_PENDING));
    QTimer* timer = wait_timer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), CHECKOUT_HANDOFF_WAIT_MS);

    ASSERT_EQ(facade.handoffs.size(), 1u);
    wall.now += 1;
    mono.now += 1;
    // One second has passed on both clocks, well inside the wait, so the code is accepted and
    // follows the language in the address.
    facade.handoffs[0].ok(Json{{"code", CODE}});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], OPEN_URL + "en#handoff=" + QString::fromStdString(CODE));
    EXPECT_FALSE(pending[1][0].toBool());
    EXPECT_FALSE(state->checkout_pending());
    // A second answer of the same request does nothing.
    facade.handoffs[0].fail(nullptr);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(second_calls, 0);
    EXPECT_EQ(log.count_containing(QStringLiteral("checkout page: with sign-in code")), 1);
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QString::fromStdString(CODE))) << "never logged";
}

TEST_F(BillingStateTest, CheckoutFallsBackToThePlainAddress) {
    if (tarvo::edition::is_mas()) GTEST_SKIP();
    const QString plain = OPEN_URL + "en";
    const QString coded = plain + "#handoff=" + QString::fromStdString(CODE);
    // Each row changes at most one condition between the request and its reply, and names the
    // address that must result: with the code, plain, or none. The callback runs once in each row,
    // with an empty value if the entry has closed, so the caller always learns that the wait is
    // over.
    struct Case {
        const char* name;
        std::function<void(BillingStateTest&)> during_wait;
        Json reply;
        std::optional<QString> expected;
    } cases[] = {
        {"in time", [](BillingStateTest&) {}, Json{{"code", CODE}}, coded},
        {"wall clock back half a second", [](BillingStateTest& t) { t.wall.now -= 0.5; }, Json{{"code", CODE}}, coded},
        {"wall clock back 1.5 s", [](BillingStateTest& t) { t.wall.now -= 1.5; }, Json{{"code", CODE}}, plain},
        {"monotonic 5.1 s", [](BillingStateTest& t) { t.mono.now += 5.1; }, Json{{"code", CODE}}, plain},
        {"exactly 5 s", [](BillingStateTest& t) { t.mono.now += 5.0; t.wall.now += 5.0; }, Json{{"code", CODE}}, coded},
        {"another account", [](BillingStateTest& t) { t.facade.scope.epoch += 1; }, Json{{"code", CODE}}, plain},
        {"language changed", [](BillingStateTest&) { tarvo::i18n::set_current_language_for_tests("fr"); },
         Json{{"code", CODE}}, OPEN_URL + "fr"},
        {"hand-off switched off",
         [](BillingStateTest& t) { t.state->apply_public_config(entry_config(true, SERVER_URL, false), true); },
         Json{{"code", CODE}}, plain},
        {"entry closed", [](BillingStateTest& t) { t.state->apply_public_config(entry_config(false), true); },
         Json{{"code", CODE}}, std::nullopt},
        {"malformed code", [](BillingStateTest&) {}, Json{{"code", "short"}}, plain},
        {"superseded", [](BillingStateTest&) {}, Json{{"superseded", true}}, plain},
    };
    // On the monotonic clock 5.0 s is still in time and 5.1 s is too late. The wall clock may slip
    // back by 0.5 s but not by 1.5 s. A new account epoch, another language or a switched-off
    // hand-off also drops the code, and the address then follows the settings at the time of the
    // reply.
    for (const Case& c : cases) {
        tarvo::i18n::set_current_language_for_tests("en");
        facade.scope.epoch = 1;
        state->apply_public_config(entry_config(true, SERVER_URL, true), true);
        // Without these 10 s, the step back of 1.5 s would put the clock before the fetch and
        // expire the entry, giving no address at all. With them the clock stands 8.5 s after the
        // fetch, so that row tests the wait and not the entry.
        wall.now += 10;  // the entry is older than any clock step below
        // Index 0 below is then the request of this row.
        facade.handoffs.clear();
        std::vector<std::optional<QString>> opened;
        ASSERT_EQ(state->request_checkout([&](const std::optional<QString>& url) { opened.push_back(url); }),
                  QString(CHECKOUT_STARTED));
        c.during_wait(*this);
        ASSERT_EQ(facade.handoffs.size(), 1u) << c.name;
        facade.handoffs[0].ok(c.reply);
        ASSERT_EQ(opened.size(), 1u) << c.name;
        EXPECT_EQ(opened[0], c.expected) << c.name;
        EXPECT_FALSE(state->checkout_pending()) << c.name;
    }
}

TEST_F(BillingStateTest, CheckoutWaitEndsByTimerOrFailure) {
    if (tarvo::edition::is_mas()) GTEST_SKIP();
    LogCapture log;
    state->apply_public_config(entry_config(true, SERVER_URL, true), true);
    std::vector<std::optional<QString>> opened;
    auto ready = [&](const std::optional<QString>& url) { opened.push_back(url); };

    // No answer: the timer ends the wait; a code after it does nothing.
    state->request_checkout(ready);
    QTimer* timer = wait_timer();
    ASSERT_TRUE(timer);
    // Restarting with 0 ms runs the real time-out path without waiting for the full interval.
    timer->start(0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], OPEN_URL + "en");
    // This code belongs to a wait that has already ended, so no second page may open.
    facade.handoffs.back().ok(Json{{"code", CODE}});
    EXPECT_EQ(opened.size(), 1u);

    // The request cannot be submitted: pending true then false, at once.
    facade.handoff_throws = true;
    QSignalSpy pending(state.get(), &BillingState::checkoutPendingChanged);
    EXPECT_EQ(state->request_checkout(ready), QString(CHECKOUT_STARTED));
    EXPECT_EQ(pending.count(), 2);
    ASSERT_EQ(opened.size(), 2u);
    // Failing to ask for a code does not fail the checkout; it only costs the code.
    EXPECT_EQ(opened[1], OPEN_URL + "en");
    EXPECT_EQ(log.count_containing(QStringLiteral("checkout handoff could not be submitted")), 1);
}

TEST_F(BillingStateTest, OneWalletReadServesEveryCaller) {
    LogCapture log;
    QSignalSpy changed(state.get(), &BillingState::walletChanged);
    EXPECT_TRUE(state->refresh_wallet());
    // False means that a read is already under way, and its reply updates the view that all
    // callers share.
    EXPECT_FALSE(state->refresh_wallet(QStringLiteral("dialog")));
    ASSERT_EQ(facade.reads.size(), 1u);
    EXPECT_EQ(log.count_containing(QStringLiteral("wallet refresh (-)")), 1);

    // 15 s later a new read goes out; the lost one is dropped when it comes.
    mono.now += WALLET_INFLIGHT_GIVE_UP_SECONDS;
    EXPECT_TRUE(state->refresh_wallet(QStringLiteral("live")));
    ASSERT_EQ(facade.reads.size(), 2u);
    // The lost reply carries 1 and the current one 120, so taking the wrong one would show up in
    // available.
    facade.reads[0].ok(summary(1));
    EXPECT_EQ(changed.count(), 0);
    facade.reads[1].ok(summary(120));
    ASSERT_EQ(changed.count(), 1);
    const WalletView view = state->wallet();
    EXPECT_EQ(changed[0][0].value<WalletView>(), view);
    EXPECT_EQ(view.state, QString("present"));
    EXPECT_EQ(view.payload, summary(120));
    // The monotonic clock has moved on by the give-up period and the wall clock has not, so this
    // also proves which of them dates the view.
    EXPECT_EQ(view.fetched_at, wall.now);
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_FALSE(view.stale());
    ASSERT_TRUE(view.snapshot());
    EXPECT_EQ(view.snapshot()->available, 120);
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("LIVE_MIN"))) << "no summary in the log";
}

// The steps are one sequence on one state, so the order of the rows matters. The summary from the
// first step has to survive the four failures after it, and only the reply that the account has no
// wallet removes it.
TEST_F(BillingStateTest, WalletRepliesMoveTheViewAsTheTableSays) {
    const Json error_notices{{"error", Json{{"code", "X"}, {"notices", Json::array({Json{{"text", "无钱包"}}})}}}};
    struct Step {
        const char* name;
        std::function<void(FakeFacade::Read&)> answer;
        std::optional<QString> state;
        bool keeps_payload;  // the summary of the first step stays
        std::size_t notices;
    } steps[] = {
        {"valid summary", [](FakeFacade::Read& r) { r.ok(summary()); }, QString("present"), true, 1},
        {"unavailable keeps it", [](FakeFacade::Read& r) { r.fail(billing_error(503)); }, QString("unavailable"), true, 0},
        {"rate limited keeps it", [](FakeFacade::Read& r) { r.fail(billing_error(429)); }, QString("rate_limited"), true, 0},
        {"time-out keeps it", [](FakeFacade::Read& r) { r.fail(std::make_exception_ptr(std::runtime_error("t"))); },
         QString("unknown"), true, 0},
        {"rejected summary keeps it",
         [](FakeFacade::Read& r) {
             // The wrong unit fails validation, so the balance is not replaced. The notice in the
             // same reply is still taken over, hence the count of 1 for this step.
             Json bad = summary();
             bad["unit"] = "EUR";
             r.ok(bad);
         },
         QString("unknown"), true, 1},
        {"no wallet drops it",
         [&](FakeFacade::Read& r) { r.fail(billing_error(404, "BILLING_ACCOUNT_NOT_PROVISIONED", error_notices)); },
         QString("none"), false, 1},
    };
    LogCapture log;
    QSignalSpy changed(state.get(), &BillingState::walletChanged);
    int expected_signals = 0;
    for (const Step& step : steps) {
        ASSERT_TRUE(state->refresh_wallet(step.name));
        // Exactly one new request shows that the previous answer, good or bad, cleared the
        // in-flight mark.
        ASSERT_EQ(facade.reads.size(), 1u);
        wall.now += 10;
        // Before the first answer there is no fetch time, so the clock value is expected,
        // 1,000,010. The failures must keep that time while the clock goes on to 1,000,020 and
        // further; otherwise an old balance would look newly read.
        const double previous_time = state->wallet().fetched_at.value_or(wall.now);
        step.answer(facade.reads.front());
        facade.reads.clear();
        EXPECT_EQ(changed.count(), ++expected_signals) << step.name;
        const WalletView view = state->wallet();
        EXPECT_EQ(view.state, step.state) << step.name;
        EXPECT_EQ(view.payload.has_value(), step.keeps_payload) << step.name;
        if (step.keeps_payload) { EXPECT_EQ(view.fetched_at, previous_time) << step.name; }
        // Stale describes a balance that was kept although the latest read failed. With no balance
        // there is nothing to be stale.
        EXPECT_EQ(view.stale(), step.keeps_payload && step.state != QString("present")) << step.name;
        EXPECT_EQ(view.notices.size(), step.notices) << step.name;
    }
    EXPECT_EQ(log.count_containing(QStringLiteral("wallet response rejected: invalid wallet")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("wallet unavailable: none (BillingHTTPError)")), 1);

    // A failure before any valid summary: its outcome, no payload, not stale.
    facade.scope.user_id = "bob";
    ASSERT_TRUE(state->refresh_wallet());
    facade.reads.front().fail(billing_error(403));
    // Nothing of the previous user's view may remain: the state names the failure, and payload,
    // time and notices are empty.
    EXPECT_EQ(state->wallet(), (WalletView{QString("forbidden"), std::nullopt, std::nullopt, {}}));
}

TEST_F(BillingStateTest, SupersededLateAndForeignRepliesChangeNothing) {
    QSignalSpy changed(state.get(), &BillingState::walletChanged);
    ASSERT_TRUE(state->refresh_wallet());
    facade.reads.front().ok(Json{{"superseded", true}});
    facade.reads.clear();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(state->refresh_wallet()) << "the superseded reply cleared the in-flight mark";

    // Sign-out while a read is awaited: one empty view, the reply dropped.
    auto* source = new UserSession();
    BillingState wired(facade.session(source), wall.fn());
    QSignalSpy wired_changed(&wired, &BillingState::walletChanged);
    ASSERT_TRUE(wired.refresh_wallet());
    // Copied so that it can be answered after the sign-out. It is the last in the queue because
    // the other state shares this facade and has a read waiting there too.
    FakeFacade::Read awaited = facade.reads.back();
    facade.signed_in = false;
    // The scope changes before the signal is sent, so the new scope is in place when the state
    // reacts.
    facade.scope = AccountScope{facade.scope.origin, QString(), 2};
    emit source->logged_out();
    ASSERT_EQ(wired_changed.count(), 1);
    EXPECT_EQ(wired_changed[0][0].value<WalletView>(), WalletView{});
    // This answers a read made for the old account, so it must not fill the view that was just
    // emptied.
    awaited.ok(summary());
    EXPECT_EQ(wired_changed.count(), 1);
    EXPECT_FALSE(wired.refresh_wallet());
    // A profile change of the same account emits nothing.
    emit source->profile_changed(UserProfile{});
    EXPECT_EQ(wired_changed.count(), 1);
    // The source goes while wired still exists, so wired has to cope with losing it.
    delete source;

    // Another user without any signal: the empty view at once, then a silent reset.
    facade.signed_in = true;
    facade.answer_read_at_once = [](const FakeFacade::Read& r) { r.ok(summary()); };
    // The read sent after the superseded reply was never answered. 100 s takes it past the give-up
    // time, so it cannot hold back the next one.
    mono.now += 100;
    ASSERT_TRUE(state->refresh_wallet());
    ASSERT_TRUE(state->wallet().payload);
    facade.scope.user_id = "carol";
    // The owner is compared when the view is read, so a new user does not see the previous balance
    // even before a refresh.
    EXPECT_EQ(state->wallet(), WalletView{});
    const int before = changed.count();
    EXPECT_TRUE(state->refresh_wallet());
    EXPECT_EQ(changed.count(), before + 1) << "only the reply emits, not the reset";
}

TEST_F(BillingStateTest, BackOffAnswersAtOnceAndKeepsTheBalance) {
    facade.answer_read_at_once = [](const FakeFacade::Read& r) { r.ok(summary()); };
    ASSERT_TRUE(state->refresh_wallet());
    facade.answer_read_at_once = [](const FakeFacade::Read& r) {
        r.fail(std::make_exception_ptr(BillingHTTPError(429, "Billing reads are backing off", std::nullopt,
                                                        Json{{"retry_after", 30}})));
    };
    // True here also shows that a reply delivered inside the call clears the in-flight mark;
    // otherwise this read would be refused.
    EXPECT_TRUE(state->refresh_wallet());
    EXPECT_EQ(state->wallet().state, QString("rate_limited"));
    EXPECT_TRUE(state->wallet().stale());
    facade.answer_read_at_once = [](const FakeFacade::Read&) { throw std::runtime_error("worker gone"); };
    EXPECT_TRUE(state->refresh_wallet()) << "a request that cannot be made is a failed read";
    EXPECT_EQ(state->wallet().state, QString("unknown"));
    facade.signed_in = false;
    EXPECT_FALSE(state->refresh_wallet());
}

TEST_F(BillingStateTest, ShowModeAndOwnerFollowTheAccountScope) {
    LogCapture log;
    const Json shadow{{"billing", Json{{"mode", "shadow"}, {"live_session_id", "L1"}}}};
    // The owner consists of origin and user, without the epoch.
    EXPECT_EQ(state->owner(), (AttributionOwner{facade.scope.origin, "alice"}));
    EXPECT_EQ(state->confirm_session("L1", shadow), QString("shadow"));
    // An answer without billing data does not reset the mode: the one learned for L1 is used
    // again.
    EXPECT_EQ(state->confirm_session("L1", Json::object()), QString("shadow"));
    facade.scope_throws = true;
    EXPECT_EQ(state->owner(), (AttributionOwner{}));
    EXPECT_EQ(log.count_containing(QStringLiteral("billing state could not read account scope")), 1);
    // With an unreadable scope the owner is empty, so the mode remembered for alice under the same
    // session does not apply.
    EXPECT_EQ(state->confirm_session("L1", Json::object()), QString("beta_quota")) << "another owner";

    // The state "present" is not enough: a payload with nothing but the unit is no valid summary,
    // so there is no snapshot.
    WalletView broken{QString("present"), Json{{"unit", "LIVE_MIN"}}, 1.0, {}};
    EXPECT_EQ(broken.snapshot(), std::nullopt);
}

TEST_F(BillingStateTest, AccountChangesLeaveTheEntryAlone) {
    if (tarvo::edition::is_mas()) GTEST_SKIP();
    auto* source = new UserSession();
    BillingState wired(facade.session(source), wall.fn());
    // Applied once, before both account changes. The entry has to outlast them without a signal,
    // while each change announces a reset wallet view although no wallet was read.
    wired.apply_public_config(entry_config(), true);
    QSignalSpy entry(&wired, &BillingState::entryChanged);
    QSignalSpy wallet(&wired, &BillingState::walletChanged);
    facade.signed_in = false;
    facade.scope = AccountScope{facade.scope.origin, QString(), 2};
    emit source->logged_out();
    facade.signed_in = true;
    facade.scope = AccountScope{facade.scope.origin, "bob", 3};
    emit source->logged_in(UserProfile{});
    EXPECT_EQ(entry.count(), 0);
    EXPECT_TRUE(wired.entry_visible());
    EXPECT_EQ(wallet.count(), 2) << "each change of scope resets the shared view once";
    delete source;
}
