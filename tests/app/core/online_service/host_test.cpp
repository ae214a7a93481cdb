/*
 * Runs OnlineServiceHost against a real worker process and checks what the console sees of
 * readiness, answers, refusals, crashes, time-outs and shutdown. A test builds a host from a
 * config, submits actions with an ok and an err callback, then waits until an Outcome has counted
 * a call or a signal spy has caught a failure. Deadlines follow a clock that the fixture can push
 * forward, so long limits pass in moments, while restart delays still take real time. The last
 * test starts the worker without a host, over two socket pairs and a pipe.
 */
#include "app/core/online_service/host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/online_service/worker.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"

extern char** environ;

namespace os = tarvo::core::online_service;
using tarvo::testing::wait_until;
using tarvo::utils::Json;

namespace {

// The macro has to expand to a plain string literal, because QStringLiteral accepts nothing else.
const QString WORKER = QStringLiteral(TEST_ONLINE_WORKER);
// The host adds this to a failure reason when it fails a pending operation. The processFailed
// signal carries the reason without it, so the tests compare the two texts separately.
const QString TAIL = QString::fromUtf8("；本地字幕仍可继续使用。");

// Holds counts and not flags, so that an operation answered twice, or by both callbacks, shows up.
// on_gui_thread starts true and is combined with &=, so one call on a wrong thread keeps it false.
struct Outcome {
    int ok = 0;
    int err = 0;
    Json value;
    std::exception_ptr error;
    bool on_gui_thread = true;
    std::string error_text() const { return os::error_text(error); }
};

// Callbacks that count how often each runs and on which thread.
struct Callbacks {
    // The callbacks capture this and write through the reference, so both this object and its
    // Outcome must live until the host can no longer call them.
    explicit Callbacks(Outcome& o) : outcome(o) {}
    os::OnlineServiceHost::OkCallback ok() {
        return [this](const Json& v) {
            ++outcome.ok;
            outcome.value = v;
            outcome.on_gui_thread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    os::OnlineServiceHost::ErrCallback err() {
        return [this](std::exception_ptr e) {
            ++outcome.err;
            outcome.error = e;
            outcome.on_gui_thread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    Outcome& outcome;
};

class HostFixture : public ::testing::Test {
protected:
    // The config is captured by value, so the source can be asked again at each restart and gives
    // the same answer.
    std::unique_ptr<os::OnlineServiceHost> make_host(Json config = Json::object()) {
        auto host = std::make_unique<os::OnlineServiceHost>([config] { return config; }, nullptr, false,
                                                            os::WorkerTarget{WORKER});
        // offset is read at each call, so raising it moves the time at once for the hosts this
        // fixture made. The lambda holds the fixture, which outlives the hosts local to a test.
        host->set_monotonic_clock_for_tests([this] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() +
                   offset;
        });
        return host;
    }
    static bool wait_ready(os::OnlineServiceHost& host, int ms = 5000) {
        return wait_until([&] { return host.is_available(); }, ms);
    }
    // Seconds added to the steady clock. Raising it makes deadlines pass without waiting; it does
    // not speed up timers or the worker.
    double offset = 0.0;
};

}  // namespace

TEST_F(HostFixture, OperationWaitsForReadyAndGetsOneAnswer) {
    auto host = make_host(Json{{"api_base_url", "http://127.0.0.1:9"}, {"wechat_app_secret", "s3cret"}});
    QSignalSpy ready(host.get(), &os::OnlineServiceHost::ready);
    QSignalSpy available(host.get(), &os::OnlineServiceHost::availabilityChanged);
    Outcome outcome;
    Callbacks cb(outcome);
    // No worker yet: the submission starts one and waits for it.
    const auto id = host->submit("bootstrap", Json{{"n", 1}}, cb.ok(), cb.err());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->size(), 32);
    EXPECT_EQ(host->generation(), 1);
    ASSERT_TRUE(wait_until([&] { return outcome.ok + outcome.err > 0; }, 5000));
    // A second answer would arrive after the first, so the test lingers a little before it checks
    // that the count is exactly one.
    QTest::qWait(100);
    EXPECT_EQ(outcome.ok, 1);
    EXPECT_EQ(outcome.err, 0);
    EXPECT_TRUE(outcome.on_gui_thread);
    EXPECT_EQ(outcome.value["echo"], (Json{{"n", 1}}));
    ASSERT_EQ(ready.count(), 1);
    const Json ready_payload = ready.at(0).at(0).value<Json>();
    EXPECT_EQ(ready_payload["config_keys"], Json::array({"api_base_url"}));  // the secret stays in the console
    ASSERT_EQ(available.count(), 1);
    EXPECT_TRUE(available.at(0).at(0).toBool());

    // A worker failure arrives as an error whose text is masked.
    Outcome failed;
    Callbacks fcb(failed);
    // The test worker throws when it finds "fail" in the payload. runtime_error has no class of
    // its own on the way back, so it arrives as OnlineServiceError with the type name in front of
    // the message.
    host->submit("get_entitlements", Json{{"fail", "upstream said Bearer abc.def"}}, fcb.ok(), fcb.err());
    ASSERT_TRUE(wait_until([&] { return failed.err > 0; }, 3000));
    EXPECT_EQ(failed.ok, 0);
    EXPECT_EQ(failed.error_text(), "runtime_error: upstream said Bearer <redacted>");
    EXPECT_NE(os::error_as<os::OnlineServiceError>(failed.error), nullptr);
    host->shutdown();
}

TEST_F(HostFixture, WaitingOperationsTimeOutOnlyFromReady) {
    auto config = std::make_shared<tarvo::comm::userbackend::FrontendConfig>();
    const Json fields = config->to_fields();
    ASSERT_TRUE(fields.contains("wechat_app_secret"));
    auto host = std::make_unique<os::OnlineServiceHost>(os::frontend_config_source(config), nullptr, false,
                                                        os::WorkerTarget{WORKER});
    // The size check completes this one: exactly one field is gone, so the filter drops the secret
    // and nothing else.
    EXPECT_FALSE(host->_config_payload().contains("wechat_app_secret"));
    EXPECT_EQ(host->_config_payload().size(), fields.size() - 1);

    // The worker needs 900 ms to start and the operation may take 1.0 s. At 300 ms the clock jumps
    // by 5 s, which would expire it if the limit ran from submission. It still succeeds, so the
    // limit starts when the worker is ready.
    auto slow = make_host(Json{{"startup_sleep_ms", 900}});
    Outcome o;
    Callbacks cb(o);
    ASSERT_TRUE(slow->submit("refresh_profile", Json{{"n", 5}}, cb.ok(), cb.err(), 1.0).has_value());
    QTest::qWait(300);
    offset += 5.0;  // far past the time-out, but the worker is still starting
    ASSERT_TRUE(wait_until([&] { return o.ok + o.err > 0; }, 4000));
    EXPECT_EQ(o.ok, 1) << o.error_text();
    EXPECT_EQ(slow->startup_phase_for_tests(), "load_saved_login");
    slow->shutdown();
}

TEST_F(HostFixture, RefusalsCallErrBeforeReturning) {
    auto host = make_host();
    struct Case {
        const char* name;
        QString action;
        Json payload;
        std::string text;
    };
    // This has to come first, while there is no worker. Once the hand-off below has started one,
    // the same action is refused with the "not ready" text.
    Outcome capture;
    Callbacks ccb(capture);
    EXPECT_FALSE(host->submit(os::CAPTURE_UPLOAD_ACTION, Json::object(), ccb.ok(), ccb.err()).has_value());
    EXPECT_EQ(capture.err, 1);
    EXPECT_EQ(capture.error_text(), "在线服务暂不可用；本地字幕仍可继续使用。");
    EXPECT_EQ(host->worker_pid_for_tests(), 0);  // a capture tick never starts the worker

    // Row order matters: the hand-off starts the worker, and the capture row then relies on it
    // still starting up. The last two rows are refused for their content, whatever the worker is
    // doing.
    const Case cases[] = {
        {"hand-off before ready", os::HANDOFF_ACTION, Json::object(), "在线服务尚未就绪。"},
        {"capture before ready", os::CAPTURE_UPLOAD_ACTION, Json::object(), "在线服务尚未就绪。"},
        {"bad action", "nope", Json::object(), "online service action is not allowed: nope"},
        {"bad payload", "bootstrap", Json{{"b", Json::binary({1})}}, "online service payload contains unsupported bytes"},
    };
    for (const Case& c : cases) {
        Outcome o;
        Callbacks cb(o);
        EXPECT_FALSE(host->submit(c.action, c.payload, cb.ok(), cb.err()).has_value()) << c.name;
        // Nothing waits between submit and this check, so a count of one proves that err ran
        // inside the call.
        EXPECT_EQ(o.err, 1) << c.name;
        EXPECT_EQ(o.error_text(), c.text) << c.name;
    }
    EXPECT_NE(host->worker_pid_for_tests(), 0);  // the hand-off started the worker all the same
    // A refused submission must leave no entry behind, or it could later get a second answer from
    // a time-out or a failure.
    EXPECT_EQ(host->pending_count_for_tests(), 0);

    host->shutdown();
    Outcome late;
    Callbacks lcb(late);
    EXPECT_FALSE(host->submit("bootstrap", Json::object(), lcb.ok(), lcb.err()).has_value());
    EXPECT_EQ(late.error_text(), "在线服务正在关闭；本地字幕仍可继续使用。");
}

TEST_F(HostFixture, CrashFailsPendingAndRestarts) {
    auto host = make_host();
    QSignalSpy failed(host.get(), &os::OnlineServiceHost::processFailed);
    host->start();
    ASSERT_TRUE(wait_ready(*host));
    Outcome slow;
    Callbacks scb(slow);
    // Sleeps for 3 s, so it is still unanswered when the next command makes the worker exit with
    // status 3. Both must then fail through the same path, with the exit status in the text.
    host->submit("refresh_profile", Json{{"sleep_ms", 3000}}, scb.ok(), scb.err());
    Outcome crash;
    Callbacks ccb(crash);
    host->submit("beta_quota", Json{{"exit", 3}}, ccb.ok(), ccb.err());
    ASSERT_TRUE(wait_until([&] { return failed.count() > 0; }, 3000));
    EXPECT_EQ(failed.at(0).at(0).toString(), QString::fromUtf8("Online Service 已退出（exit=3）"));
    EXPECT_EQ(slow.err, 1);
    EXPECT_EQ(slow.error_text(), "Online Service 已退出（exit=3）" + TAIL.toStdString());
    EXPECT_NE(os::error_as<os::OnlineServiceUnavailable>(slow.error), nullptr);
    EXPECT_EQ(crash.err, 1);
    EXPECT_FALSE(host->is_available());
    // The first restart follows after 1 s, with the next generation.
    ASSERT_TRUE(wait_ready(*host, 4000));
    EXPECT_EQ(host->generation(), 2);
    // Checked again after the restart: the new worker must not run or answer an operation that
    // already failed with the old one.
    EXPECT_EQ(slow.ok + slow.err, 1);
    host->shutdown();
}

// The console's secrets stay out of the worker's environment, as they stay
// out of its configuration; everything else is inherited.
TEST_F(HostFixture, WorkerEnvironmentHoldsNoSecrets) {
    // Set before the host starts, because a process gets its environment when it is spawned. Both
    // secret values contain "s3cret", so one search below covers the two.
    tarvo::testing::ScopedEnv secret("WECHAT_APP_SECRET", QByteArray("wechat-s3cret"));
    tarvo::testing::ScopedEnv hook("PELSA_WEBHOOK_FEISHU_SECRET", QByteArray("hook-s3cret"));
    tarvo::testing::ScopedEnv plain("TARVO_HOST_TEST_PLAIN", QByteArray("kept"));
    auto host = make_host();
    host->start();
    ASSERT_TRUE(wait_ready(*host));
    // Linux shows the environment a process was started with here, so it has to be read before
    // shutdown ends the worker.
    std::ifstream in("/proc/" + std::to_string(host->worker_pid_for_tests()) + "/environ", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    host->shutdown();
    ASSERT_FALSE(environment.empty());
    EXPECT_EQ(environment.find("s3cret"), std::string::npos);
    // Entries in this file end with a NUL byte. Including it in the search matches the whole value
    // and not just its beginning.
    EXPECT_NE(environment.find(std::string("TARVO_HOST_TEST_PLAIN=kept") + '\0'), std::string::npos);
}

TEST_F(HostFixture, ShutdownFailsPendingAndEndsTheWorker) {
    QTemporaryDir dir;
    const std::string marker = (dir.path() + "/shutdown").toStdString();
    auto host = make_host(Json{{"shutdown_marker", marker}});
    host->start();
    ASSERT_TRUE(wait_ready(*host));
    // Read before shutdown, since the process is looked up by this number afterwards.
    const pid_t pid = host->worker_pid_for_tests();
    host->shutdown(5.0);  // waits at most 0.25 s whatever it is given
    EXPECT_TRUE(std::filesystem::exists(marker));  // the runtime was shut down in order
    // Signal 0 sends nothing and just tests whether the process exists. A process that has ended
    // but was not waited for would still be found, so -1 shows that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1);                 // reaped: the process is gone
    EXPECT_FALSE(host->is_available());

    auto busy = make_host();
    busy->start();
    ASSERT_TRUE(wait_ready(*busy));
    Outcome pending;
    Callbacks cb(pending);
    busy->submit("refresh_profile", Json{{"sleep_ms", 3000}}, cb.ok(), cb.err());
    QSignalSpy failed(busy.get(), &os::OnlineServiceHost::processFailed);
    const auto started = std::chrono::steady_clock::now();
    busy->shutdown();
    // The operation would sleep for 3 s, so staying below 1 s shows that shutdown fails it instead
    // of waiting for its answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_EQ(pending.err, 1);
    EXPECT_EQ(pending.error_text(), "在线服务已关闭");
    // An intended shutdown is not reported as a process failure, though the pending operation
    // still gets its one error.
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(HostFixture, TimeoutsOnTheConsoleClock) {
    auto host = make_host();
    QSignalSpy failed(host.get(), &os::OnlineServiceHost::processFailed);
    host->start();
    ASSERT_TRUE(wait_ready(*host));
    Outcome soft;
    Callbacks scb(soft);
    // With a limit of 1.0 s, this is the one operation that expires at the first jump. Its
    // time-out affects nothing else.
    host->submit("beta_quota", Json{{"sleep_ms", 2000}}, scb.ok(), scb.err(), 1.0);
    Outcome hard;
    Callbacks hcb(hard);
    host->submit("refresh_profile", Json{{"sleep_ms", 2000}}, hcb.ok(), hcb.err(), 3.0);
    Outcome second;
    Callbacks second_cb(second);
    // Asks for no delay, yet it is still pending when refresh_profile expires. Both have a 3.0 s
    // limit, but that one was submitted first and so has the earlier deadline.
    host->submit("get_entitlements", Json::object(), second_cb.ok(), second_cb.err(), 3.0);
    offset += 1.5;  // past the quota read's deadline only
    ASSERT_TRUE(wait_until([&] { return soft.err > 0; }));
    EXPECT_EQ(soft.error_text(), "在线操作超时: beta_quota");
    EXPECT_NE(os::error_as<os::OnlineServiceTimeout>(soft.error), nullptr);
    EXPECT_EQ(failed.count(), 0);  // a soft time-out leaves the worker alone
    EXPECT_EQ(hard.err, 0);
    // The jumps now add up to 3.5 s, past the 3.0 s limit of the remaining two. Unlike the quota
    // read, an expired refresh_profile takes the worker down.
    offset += 2.0;
    ASSERT_TRUE(wait_until([&] { return hard.err > 0; }));
    EXPECT_EQ(hard.error_text(), "在线操作超时: refresh_profile");
    // Only the earliest expired operation gets the time-out; the failure path takes the rest.
    EXPECT_EQ(second.err, 1);
    EXPECT_EQ(second.error_text(), "Online Service 操作超时，已隔离并重启" + TAIL.toStdString());
    // Two operations failed, but the process failed once, so there is one signal.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QString::fromUtf8("Online Service 操作超时，已隔离并重启"));
    EXPECT_EQ(soft.ok + soft.err, 1);

    // The restarted worker goes silent for more than 8 s: heartbeat loss.
    ASSERT_TRUE(wait_ready(*host, 4000));
    // The last heartbeat now looks at least 8.5 s old, although the worker is still running. No
    // operation is pending, so the loss is found without one.
    offset += 8.5;
    ASSERT_TRUE(wait_until([&] { return failed.count() == 2; }));
    EXPECT_EQ(failed.at(1).at(0).toString(), QString::fromUtf8("Online Service 心跳超时，已隔离并重启"));
    host->shutdown();
}

TEST_F(HostFixture, StartUpFailuresTable) {
    struct Case {
        const char* name;
        Json config;
        double advance;  // seconds the console clock jumps once the worker runs
        QString reason;
    };
    // The silent worker never reports ready, so the clock has to be moved for it. The second row
    // needs no jump because the worker itself reports why it could not build its runtime.
    const Case cases[] = {
        {"silent start", Json{{"silent", true}}, 31.0, QString::fromUtf8("Online Service 启动就绪超时，已隔离并重启")},
        {"runtime fails to build", Json{{"fail_construction", "key store locked"}}, 0.0,
         QString::fromUtf8("Online Service 初始化失败（runtime_error: key store locked）")},
    };
    for (const Case& c : cases) {
        // The hosts of a test share this value, so the 31 s jump of the first row must not carry
        // over into the next.
        offset = 0.0;
        auto host = make_host(c.config);
        QSignalSpy failed(host.get(), &os::OnlineServiceHost::processFailed);
        host->start();
        // The jump has to come after the start. If the clock moved first, the start would be
        // counted from the later time and the limit would not have passed.
        ASSERT_TRUE(wait_until([&] { return host->worker_pid_for_tests() != 0; })) << c.name;
        QTest::qWait(300);
        offset += c.advance;
        ASSERT_TRUE(wait_until([&] { return failed.count() > 0; }, 3000)) << c.name;
        EXPECT_EQ(failed.at(0).at(0).toString(), c.reason) << c.name;
        host->shutdown();
    }
}

TEST_F(HostFixture, MissingProgramGivesUpAfterThreeStarts) {
    auto host = std::make_unique<os::OnlineServiceHost>([] { return Json::object(); }, nullptr, false,
                                                        os::WorkerTarget{QStringLiteral("/nonexistent/worker")});
    QSignalSpy failed(host.get(), &os::OnlineServiceHost::processFailed);
    host->start();
    // Checked straight after start(): a program that cannot be spawned is reported within the
    // call, without waiting for the event loop.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(QString::fromUtf8("Online Service 启动失败: ")));
    // Restarts after 1 s and 2 s; the third failure arms no timer.
    ASSERT_TRUE(wait_until([&] { return failed.count() == 3; }, 4500));
    EXPECT_EQ(host->generation(), 3);
    // Long enough to see that no fourth attempt follows by itself after the two delays of 1 s and
    // 2 s.
    QTest::qWait(5500);
    EXPECT_EQ(failed.count(), 3);
    // The next submission tries again, on demand.
    Outcome o;
    Callbacks cb(o);
    EXPECT_FALSE(host->submit("bootstrap", Json::object(), cb.ok(), cb.err()).has_value());
    // The generation goes up with each attempt, even a failed one: three from before, plus the one
    // this submission made. As that start fails at once, the operation is refused and not kept
    // waiting.
    EXPECT_EQ(host->generation(), 4);
    EXPECT_EQ(o.error_text(), "在线服务暂不可用；本地字幕仍可继续使用。");
}

TEST(WorkerProcess, EndsWithStatusZeroWhenTheConsoleIsGone) {
    // In each socket pair the test keeps end 0 and the worker gets end 1. For the pipe, the worker
    // gets the read end and the test holds the write end, parent[1].
    int commands[2], results[2], parent[2];
    os::make_socket_pair(commands);
    os::make_socket_pair(results);
    // O_CLOEXEC matters for the write end: a worker that inherited it would hold its own pipe open
    // and would not see it close.
    ASSERT_EQ(::pipe2(parent, O_CLOEXEC), 0);
    const auto args = os::worker_start_arguments(3, 4, 5, 1, Json::object());
    const std::string path = WORKER.toStdString();
    // These are pointers into path and args, not copies, so both strings must stay unchanged until
    // posix_spawn returns. The list has to end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies are numbered from 64 up, so moving them to 3, 4 and 5 cannot overwrite a source.
    // If results[1] were 3, the first dup2 would replace it before it was copied. The copies close
    // themselves at exec; the dup2 targets stay open.
    const int lifted[3] = {::fcntl(commands[1], F_DUPFD_CLOEXEC, 64), ::fcntl(results[1], F_DUPFD_CLOEXEC, 64),
                           ::fcntl(parent[0], F_DUPFD_CLOEXEC, 64)};
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, lifted[i], 3 + i);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // After this the worker is the sole holder of its ends, so they close when it exits.
    for (int fd : {lifted[0], lifted[1], lifted[2], commands[1], results[1], parent[0]}) ::close(fd);

    // Holds the command queue open until the test ends, so the closed pipe is the one sign the
    // worker gets that the console is gone.
    os::IpcQueueSender keep_commands_open(commands[0], 128);
    os::IpcQueueReceiver reader(results[0]);
    bool ready = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // An empty result means that nothing came within 0.1 s. Other events may come before "ready"
    // and are skipped, for at most 5 s.
    while (!ready && std::chrono::steady_clock::now() < until) {
        if (auto env = reader.get(0.1)) ready = (*env)["event"] == "ready";
    }
    ASSERT_TRUE(ready);
    const auto closed_at = std::chrono::steady_clock::now();
    ::close(parent[1]);  // only the parent pipe ends: the command queue stays open
    int status = -1;
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() - closed_at < std::chrono::seconds(3)) {
        // WNOHANG makes this return 0 while the worker still runs, so the loop can give up after 3
        // s instead of hanging the test.
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Keeps a worker that did not react from outliving the failed test.
    if (done == 0) ::kill(pid, SIGKILL);
    ASSERT_EQ(done, pid);
    // Tells a normal exit from death by a signal; the exit status has a meaning just in the first
    // case.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, std::chrono::milliseconds(1500));
}
