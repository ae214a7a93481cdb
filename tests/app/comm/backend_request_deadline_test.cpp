// The account, metering, live and side-lane clients bound each request as a whole: a
// backend that sends a blank now and then, never quiet long enough for a
// read time-out, cannot keep a request (and the worker lane behind it)
// running past the request's deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/comm/live_backend_client.h"
#include "app/comm/meter_client.h"
#include "app/comm/side_lane_http.h"
#include "app/comm/userbackend/api_client.h"
#include "tests/support/fake_online_backend.h"
#include "tests/support/log_capture.h"

namespace tarvo::comm {
namespace {

using testing::FakeOnlineBackend;
using utils::Json;

// One blank every 100 ms for 3 s: each read time-out below is longer than
// the gap, the deadlines far shorter than the whole answer.
constexpr std::chrono::milliseconds DRIP_INTERVAL{100};
constexpr int DRIP_BYTES = 30;
constexpr double SLACK_SECONDS = 1.0;

struct Case {
    const char* name;
    std::string service;  // the fake's service the route belongs to
    std::string path;     // below the service's base address
    double deadline_seconds;
    std::function<void(FakeOnlineBackend&)> call;  // throws the client's network error
};

TEST(BackendRequestDeadline, TricklingAnswerEndsAtTheDeadline) {
    FakeOnlineBackend backend;
    backend.add_user("u-1", "access-1");
    const Case cases[] = {
        {"account: the configured time-out bounds the whole request", "account", "/me", 0.6,
         [](FakeOnlineBackend& b) {
             Json fields = Json::object();
             fields["api_base_url"] = b.account_base_url().toStdString();
             fields["request_timeout_seconds"] = 0.6;
             userbackend::ApiClient client(userbackend::FrontendConfig::from_fields(fields), QStringLiteral("access-1"));
             EXPECT_THROW(client.get_me(), userbackend::ApiError);
         }},
        {"metering: connect plus read time-out", "meter", "/me/beta-quota", 0.7,
         [](FakeOnlineBackend& b) {
             MeterClient client(b.meter_base_url().toStdString(), nullptr, {0.3, 0.4});
             try {
                 client.get_beta_quota("access-1");
                 ADD_FAILURE() << "the trickling answer was waited out";
             } catch (const MeterNetworkError& error) {
                 EXPECT_EQ(error.kind(), "ReadTimeout");
             }
         }},
        {"side lanes (wallet): the transport's whole-request bound", "meter", "/me/beta-quota", 0.7,
         [](FakeOnlineBackend& b) {
             side_lane_http::Request request;
             request.url = b.meter_base_url().toStdString() + "/me/beta-quota";
             request.headers = {{"Authorization", "Bearer access-1"}};
             request.connect_timeout = 0.3;
             request.read_timeout = 1.0;
             request.total_timeout = 0.7;
             try {
                 side_lane_http::perform(request, [](const char*, std::size_t) { return true; });
                 ADD_FAILURE() << "the trickling answer was waited out";
             } catch (const side_lane_http::TransferError& error) {
                 EXPECT_EQ(error.kind(), "ReadTimeout");
             }
         }},
        {"live: connect plus read time-out, retries included", "live", "/healthz", 0.7,
         [](FakeOnlineBackend& b) {
             LiveBackendClient client(b.live_base_url(), nullptr, LiveTimeout(0.3, 0.4));
             EXPECT_THROW(client.healthz(), LiveBackendNetworkError);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::testing::LogCapture log;
        backend.drip_once("GET", c.path, DRIP_INTERVAL, DRIP_BYTES);
        const int before = backend.count(c.service, "GET", c.path);
        const auto started = std::chrono::steady_clock::now();
        c.call(backend);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_GE(took, c.deadline_seconds - 0.05);
        EXPECT_LT(took, c.deadline_seconds + SLACK_SECONDS);
        // The deadline has no time left for a second attempt.
        EXPECT_EQ(backend.count(c.service, "GET", c.path), before + 1);
    }
}

// A prompt answer is untouched by the deadline, and the request after a
// trickled one starts with a budget of its own.
TEST(BackendRequestDeadline, PromptAnswersStillArrive) {
    FakeOnlineBackend backend;
    backend.add_user("u-1", "access-1");
    LiveBackendClient live(backend.live_base_url(), nullptr, LiveTimeout(0.3, 0.4));
    MeterClient meter(backend.meter_base_url().toStdString(), nullptr, {0.3, 0.4});
    tarvo::testing::LogCapture log;
    backend.drip_once("GET", "/healthz", DRIP_INTERVAL, DRIP_BYTES);
    EXPECT_THROW(live.healthz(), LiveBackendNetworkError);
    EXPECT_EQ(live.healthz(), (Json{{"ok", true}}));
    EXPECT_EQ(meter.get_beta_quota("access-1").value("can_start", false), true);
    // A short trickle inside the budget is read whole.
    backend.drip_once("GET", "/healthz", std::chrono::milliseconds(20), 5);
    EXPECT_EQ(live.healthz(), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace tarvo::comm
