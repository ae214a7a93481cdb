// The console's upload tick request: never starts the worker, hands one
// request to a running one, and logs a refusal or later failure by type.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/core/cue_capture/cue_capture_tick.h"
#include "app/core/user_session.h"
#include "app/core/online_service/host.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

namespace tarvo::core::cue_capture {
namespace {

using online_service::OnlineServiceHost;
using online_service::WorkerTarget;

TEST(CueCaptureTick, WorkerNotRunningSendsNothingAndStartsNothing) {
    testing::LogCapture log;
    OnlineServiceHost host([] { return utils::Json::object(); }, nullptr, false,
                           WorkerTarget{QStringLiteral(TARVO_ONLINE_SERVICE_PROGRAM)});
    EXPECT_FALSE(request_upload_tick(&host, QStringLiteral("/tmp/x/cue_capture_upload")));
    EXPECT_EQ(host.worker_pid_for_tests(), 0);
    EXPECT_EQ(host.pending_count_for_tests(), 0);
    EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture upload tick not completed")), 0);
}

TEST(CueCaptureTick, MissingHostIsLoggedByTypeName) {
    testing::LogCapture log;
    EXPECT_FALSE(request_upload_tick(static_cast<OnlineServiceHost*>(nullptr),
                                     QStringLiteral("/secret/path/cue_capture_upload")));
    EXPECT_FALSE(request_upload_tick(static_cast<UserSession*>(nullptr),
                                     QStringLiteral("/secret/path/cue_capture_upload")));
    EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture upload tick not completed: invalid_argument")), 2);
    EXPECT_EQ(log.count_containing(QStringLiteral("/secret/path")), 0);
}

TEST(CueCaptureTick, RunningWorkerTakesTheRequestAndARefusalIsLoggedOnce) {
    QTemporaryDir temp;
    testing::ScopedEnv tmpdir("TMPDIR", temp.path().toUtf8());
    const utils::Json config{{"token_store_path", temp.filePath(QStringLiteral("online/token.json")).toStdString()}};
    OnlineServiceHost host([config] { return config; }, nullptr, true,
                           WorkerTarget{QStringLiteral(TARVO_ONLINE_SERVICE_PROGRAM)});
    ASSERT_TRUE(testing::wait_until([&] { return host.is_available(); }, 15000));

    testing::LogCapture log;
    // A payload the boundary refuses at once (a text beyond its size limit).
    EXPECT_FALSE(request_upload_tick(&host, QString(1100000, QLatin1Char('r'))));
    EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture upload tick not completed: OnlineServiceProtocolError")),
              1);

    EXPECT_TRUE(request_upload_tick(&host, temp.filePath(QStringLiteral("cue_capture_upload"))));
    EXPECT_EQ(host.pending_count_for_tests(), 1);
    // The answer (or a failure of the tick) comes back later and is settled.
    EXPECT_TRUE(testing::wait_until([&] { return host.pending_count_for_tests() == 0; }, 12000));
    host.shutdown();
}

}  // namespace
}  // namespace tarvo::core::cue_capture
