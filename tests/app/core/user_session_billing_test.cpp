// Live-minute quota, wallet reads and the checkout hand-off.
#include <gtest/gtest.h>

#include "app/core/online_service/billing.h"
#include "app/core/online_service/errors.h"
#include "app/core/user_session.h"
#include "tests/app/core/user_session_test_support.h"

namespace tarvo::core {

namespace {

// None when `error` is not a BillingHTTPError 429; else its retry time (-1
// when it has none).
std::optional<std::int64_t> billing_error_retry_after(const std::exception_ptr& error) {
    // The result is a null pointer when the error is of another type, so the check below must test
    // the pointer before it reads the status.
    const auto* typed = online_service::error_as<online_service::BillingHTTPError>(error);
    if (!typed || typed->status_code() != 429) return std::nullopt;
    // A 429 without a retry time becomes -1, which keeps it apart from the empty result for other
    // errors. refused_retry_after reports such a negative value as a test failure.
    return typed->retry_after().value_or(-1);
}


using testing::spin_for;
using testing::spin_until;
using utils::Json;

// Whether a wallet error of the worker reaches the console with its type
// (its module registers how to rebuild it); the back-off needs the status.
bool wallet_errors_cross_typed() {
    // If the type were not registered, the rebuilt error would not match and the result would be
    // false. The empty payload gives no retry time, but the helper then answers -1, which still
    // counts as a value. The back-off tests assert this first, so a lost type shows up as such and
    // not as a wrong delay.
    const std::exception_ptr rebuilt = online_service::deserialize_exception(
        Json{{"type", "BillingHTTPError"}, {"message", "m"}, {"status_code", 429}, {"payload", Json::object()}});
    return billing_error_retry_after(rebuilt).has_value();
}

class SessionBilling : public testing::SessionFixture {
protected:
    // The base fixture is set up first, then make() fills the session whose clock is replaced
    // here.
    void SetUp() override {
        SessionFixture::SetUp();
        make();
        // The lambda reads the member on each call, so a test moves the session's time simply by
        // changing now. No back-off has to be waited out in real time.
        session->_monotonic = [this] { return now; };
        sign_in();
    }
    // One wallet read; answers whether it was refused locally with 429.
    std::optional<std::int64_t> refused_retry_after() {
        // Stays empty when the read was not refused with 429, so callers can tell "no refusal"
        // from "refused with 0 seconds left".
        std::optional<std::int64_t> retry;
        bool answered = false;
        session->billing_request("billing_summary", Json::object(), [&](const Json&) { answered = true; },
                                 [&](std::exception_ptr e) {
                                     answered = true;
                                     retry = billing_error_retry_after(e);
                                 });
        EXPECT_TRUE(answered) << "a local refusal arrives before the call returns";
        if (retry && *retry < 0) ADD_FAILURE() << "a wallet refusal carries its retry time";
        return retry;
    }
    // Sends a read that really reaches the worker and waits for its 429, which starts or lengthens
    // the back-off. A payload with retry_after sets the server's own time; an empty one leaves the
    // delay to the session.
    void throttled_read(const Json& payload = Json::object()) {
        worker.set_error("billing_summary", {{"type", "BillingHTTPError"}, {"status", 429}, {"message", "slow down"},
                                             {"payload", payload}});
        bool answered = false;
        session->billing_request("billing_summary", Json::object(), [&](const Json&) { answered = true; },
                                 [&](std::exception_ptr) { answered = true; });
        ASSERT_TRUE(spin_until([&] { return answered; }));
    }
    // In seconds, the unit of the retry times.
    double now = 1000.0;
};

TEST_F(SessionBilling, OnlyWalletReadsAreAccepted) {
    int callbacks = 0;
    // A wrong method is a caller's mistake and throws at once. The shared counter shows that
    // neither handler is called as well.
    EXPECT_THROW(session->billing_request("billing_checkout_handoff", Json::object(),
                                          [&](const Json&) { ++callbacks; }, [&](std::exception_ptr) { ++callbacks; }),
                 std::invalid_argument);
    EXPECT_EQ(callbacks, 0);
}

TEST_F(SessionBilling, ConsecutiveThrottlesDoubleTheBackOffUpToTheCap) {
    ASSERT_TRUE(wallet_errors_cross_typed()) << "wallet errors of the worker must keep their type";
    // The delay doubles from 60 up to 1920; the next doubling would be 3840, so it is held at 3600
    // and stays there.
    const double expected[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (double delay : expected) {
        throttled_read();
        EXPECT_EQ(refused_retry_after(), static_cast<std::int64_t>(delay)) << delay;
        // The next throttled read must already be let through at this exact moment. If the end
        // were still part of the back-off, it would be refused locally and the count of eight
        // below would fall short.
        now += delay;  // the back-off ends exactly here
    }
    // The loop makes sixteen reads: eight throttled by the worker and eight refused locally.
    EXPECT_EQ(worker.calls_of("billing_summary").size(), 8u) << "refused reads never reached the worker";
}

TEST_F(SessionBilling, RetryAfterIsRoundedUpAndAServerTimeIsUsedAsItIs) {
    ASSERT_TRUE(wallet_errors_cross_typed()) << "wallet errors of the worker must keep their type";
    // 7200 is twice the cap of the session's own delays, so a capped server time would already
    // have run out at the next check.
    throttled_read({{"retry_after", 7200}});
    // Leaves 59.2 seconds of the back-off, which is reported as 60.
    now += 7200 - 59.2;
    EXPECT_EQ(refused_retry_after(), 60);
    // Leaves half a millisecond. The read is still refused, but the time is given as 0 where plain
    // rounding up would give 1, so a rest this small counts as nothing.
    now += 59.2 - 0.0005;
    EXPECT_EQ(refused_retry_after(), 0);
}

TEST_F(SessionBilling, AnAccountChangeResetsTheBackOffAndSupersedesAnswers) {
    ASSERT_TRUE(wallet_errors_cross_typed()) << "wallet errors of the worker must keep their type";
    throttled_read();
    EXPECT_TRUE(refused_retry_after().has_value());
    session->_clear_local_session(false);
    sign_in("u-2");
    // With no time passed on the test's clock, this read gets through only if the account change
    // dropped the back-off. The 200 ms delay keeps it running while the account changes again.
    worker.set_result("billing_summary", {{"balance", 5}}, 200);
    std::optional<Json> answer;
    session->billing_request("billing_summary", Json::object(), [&](const Json& v) { answer = v; },
                             [](std::exception_ptr) { ADD_FAILURE(); });
    session->_clear_local_session(false);  // switched again while the read runs
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    // The caller does get an answer, through the success handler, but it is the superseded marker
    // and not the balance read for the earlier account.
    EXPECT_EQ(*answer, superseded_result());
}

TEST_F(SessionBilling, HandOffHasItsOwnFlatBackOff) {
    ASSERT_TRUE(wallet_errors_cross_typed()) << "wallet errors of the worker must keep their type";
    worker.set_error("billing_checkout_handoff", {{"type", "BillingHTTPError"}, {"status", 429}, {"message", "slow"}});
    bool failed = false;
    session->checkout_handoff_request([](const Json&) {}, [&](std::exception_ptr) { failed = true; });
    ASSERT_TRUE(spin_until([&] { return failed; }));
    QString refusal;
    session->checkout_handoff_request([](const Json&) {}, [&](std::exception_ptr e) { refusal = error_text(e); });
    // The test's clock has not moved since the worker's 429, so this second request is refused
    // before the call returns.
    EXPECT_EQ(refusal, "[429] Checkout handoff is backing off");
    worker.set_result("billing_summary", {{"balance", 1}});
    bool read = false;
    session->billing_request("billing_summary", Json::object(), [&](const Json&) { read = true; }, {});
    ASSERT_TRUE(spin_until([&] { return read; })) << "wallet reads are not affected";
    // No retry time was given, so the hand-off waits 60 seconds and is accepted again exactly at
    // their end.
    now += 60;
    worker.set_result("billing_checkout_handoff", {{"handoff_code", "c-1"}});
    std::optional<Json> code;
    session->checkout_handoff_request([&](const Json& v) { code = v; }, [](std::exception_ptr) {});
    ASSERT_TRUE(spin_until([&] { return code.has_value(); }));
    EXPECT_EQ((*code)["handoff_code"], "c-1");
}

TEST_F(SessionBilling, HandOffWhileTheWorkerIsDownIsRefusedAtOnce) {
    session->shutdown_online_service();
    QString refusal;
    session->checkout_handoff_request([](const Json&) {}, [&](std::exception_ptr e) { refusal = error_text(e); });
    // There is no wait between the call and this check: the request is not held back for a worker
    // that may return.
    EXPECT_EQ(refusal, "Online Service is not ready");
}

TEST_F(SessionBilling, QuotaSendsTheSessionIdAsText) {
    worker.set_result("beta_quota", {{"remaining_minutes", 9}});
    int answers = 0;
    session->beta_quota([&](const Json&) { ++answers; }, {}, 42);
    // One at a time: a newer quota request replaces one still waiting.
    ASSERT_TRUE(spin_until([&] { return answers == 1; }));
    // An empty session id means no id at all, and the key is then left out. The number 42 above is
    // sent as the text "42".
    session->beta_quota([&](const Json&) { ++answers; }, {}, "");
    ASSERT_TRUE(spin_until([&] { return answers == 2; }));
    const std::vector<Json> sent = worker.calls_of("beta_quota");
    EXPECT_EQ(sent.at(0), (Json{{"live_session_id", "42"}}));
    EXPECT_EQ(sent.at(1), Json::object());
}

}  // namespace
}  // namespace tarvo::core
