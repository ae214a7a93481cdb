// The worker program TarvoOnlineService, run as a program: a direct start
// only prints its notice, a child start whose channel is gone leaves one
// entry in the bootstrap error log, and a child start by the console's
// supervisor serves the side lanes against loopback services.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "app/core/online_service/beta_quota.h"
#include "app/core/online_service/billing.h"
#include "app/core/online_service/host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/wait_until.h"

namespace tarvo::core::online_service {
namespace {

// A status of -1 stands for a run that did not exit normally, so a crash cannot pass for an exit
// code of 1.
struct ProgramRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Every instance has its own folder, so tests do not see each other's log, while repeated runs of
// one instance add to the same log.
struct Program {
    QTemporaryDir temp;  // the child's private runtime folder, where its error log goes
    QString log_path() const { return temp.filePath(QStringLiteral("Tarvo/worker_bootstrap_errors.log")); }
    // A missing log reads as empty; tests that need to know whether it exists ask for the file
    // itself.
    QByteArray log() const {
        QFile f(log_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    ProgramRun run(const QStringList& args, const QString& shell_redirects = QString()) const {
        QProcess process;
        // The child inherits the test's environment except for these settings. Both folder
        // variables point to the temporary folder, so the log lands there whichever of them is
        // used. LC_ALL has to go because it would override LANG.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), temp.path());
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.remove(QStringLiteral("LC_ALL"));
        process.setProcessEnvironment(env);
        if (shell_redirects.isEmpty()) {
            process.start(QStringLiteral(TARVO_ONLINE_SERVICE_PROGRAM), args);
        } else {
            // The first word after the script becomes $0, so a program path with spaces needs no
            // further quoting. With exec the program replaces the shell, and its own exit status
            // is what gets reported. The arguments in args are used only in the branch without
            // redirects.
            process.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ") + shell_redirects,
                           QStringLiteral(TARVO_ONLINE_SERVICE_PROGRAM)});
        }
        EXPECT_TRUE(process.waitForFinished(20000));
        return ProgramRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                   process.readAllStandardOutput(), process.readAllStandardError()};
    }
};

TEST(OnlineServiceEntry, DirectStartPrintsTheNoticeOnly) {
    // No argument, a file to open and an option are all treated alike: none of them makes the
    // start a child start.
    const QStringList starts[] = {{}, {QStringLiteral("/tmp/some script.tarvo")}, {QStringLiteral("--help")}};
    for (const QStringList& args : starts) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        Program program;
        const ProgramRun run = program.run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, QByteArray("TarvoOnlineService is an internal worker executable.\n"));
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_FALSE(QFile::exists(program.log_path()));
    }
}

TEST(OnlineServiceEntry, DirectStartWithClosedStreamsStillEnds) {
    Program program;
    // With both output streams closed the notice has nowhere to go, and the failed write must not
    // change the exit status.
    EXPECT_EQ(program.run({}, QStringLiteral(">&- 2>&-")).status, 1);
    EXPECT_FALSE(QFile::exists(program.log_path()));
}

TEST(OnlineServiceEntry, ChildStartWithoutAChannelLogsOneEntryPerStart) {
    Program program;
    // The test never opens descriptors 61 and 62, so the program sees a child start whose channel
    // cannot be used.
    const QStringList args = {QStringLiteral("--multiprocessing-fork"), QStringLiteral("--command-fd=61"),
                              QStringLiteral("--result-fd=62"), QStringLiteral("pipe_handle=7")};
    const ProgramRun first = program.run(args);
    EXPECT_EQ(first.status, 1);
    // In a child start the log is the only trace; the notice of a direct start must not appear.
    EXPECT_TRUE(first.err.isEmpty());
    EXPECT_TRUE(first.out.isEmpty());
    const QByteArray one = program.log();
    EXPECT_TRUE(one.contains("TarvoOnlineService pid="));
    EXPECT_TRUE(one.contains("argv=['--multiprocessing-fork', '--command-fd=61', '--result-fd=62', 'pipe_handle=7']"));
    EXPECT_TRUE(one.contains("the console's channel is gone"));

    EXPECT_EQ(program.run(args).status, 1);
    const QByteArray two = program.log();
    EXPECT_TRUE(two.startsWith(one));  // the earlier entry stays, the new one follows
    EXPECT_EQ(two.count("TarvoOnlineService pid="), 2);
}

// The console's supervisor starts the real program; the quota and wallet
// lanes answer through the boundary with their typed errors, the capture
// lane with its outcome word.
TEST(OnlineServiceEntry, SupervisorStartServesTheSideLanes) {
    testing::ScriptedHttpServer http;
    // Counts requests that reach the quota service, to show that a refusal happens before any
    // network traffic.
    int meter_hits = 0;
    http.server().Get("/api/usage/me/beta-quota", [&](const httplib::Request&, httplib::Response& res) {
        ++meter_hits;
        res.set_content("{}", "application/json");
    });
    http.start();
    QTemporaryDir temp;
    // Set before the host starts the worker, because a child process receives its environment at
    // launch.
    testing::ScopedEnv meter(METER_BASE_URL_ENV, http.url(QStringLiteral("/api/usage")).toUtf8());
    testing::ScopedEnv tmpdir("TMPDIR", temp.path().toUtf8());
    // The token file is never created, so the worker starts without a saved login, which the
    // refusals below depend on.
    const Json config{{"api_base_url", http.url(QStringLiteral("/api/user")).toStdString()},
                      {"token_store_path", temp.filePath(QStringLiteral("online/token.json")).toStdString()}};
    OnlineServiceHost host([config] { return config; }, nullptr, true,
                           WorkerTarget{QStringLiteral(TARVO_ONLINE_SERVICE_PROGRAM)});
    // A real process has to start and report ready first, hence the long limit.
    ASSERT_TRUE(testing::wait_until([&] { return host.is_available(); }, 15000));

    struct Outcome {
        bool done = false;
        Json value;
        std::exception_ptr error;
    };
    // Turns the two callbacks into one result that can be waited for. The callbacks share
    // ownership of the outcome, so one that arrives after the wait has given up still writes to
    // live memory. The wait of 12 seconds is longer than the command's 10, which leaves time for a
    // timeout to arrive as an ordinary error.
    auto call = [&host](const char* action, const Json& payload) {
        auto outcome = std::make_shared<Outcome>();
        host.submit(
            QString::fromLatin1(action), payload,
            [outcome](const Json& v) {
                outcome->value = v;
                outcome->done = true;
            },
            [outcome](std::exception_ptr e) {
                outcome->error = e;
                outcome->done = true;
            },
            10.0);
        EXPECT_TRUE(testing::wait_until([&] { return outcome->done; }, 12000));
        return outcome;
    };

    // Nobody is signed in in the worker: both lanes refuse before any request.
    const auto quota = call("beta_quota", Json::object());
    ASSERT_TRUE(quota->error);
    EXPECT_NE(error_text(quota->error).find("beta quota requires a signed-in account"), std::string::npos);
    EXPECT_EQ(meter_hits, 0);

    const auto wallet = call("billing_summary", Json::object());
    ASSERT_TRUE(wallet->error);
    // The error crosses a process boundary, yet it must arrive as its own type with status and
    // code, since the wallet classification works on those and not on the message.
    const auto* billing = error_as<BillingHTTPError>(wallet->error);
    ASSERT_NE(billing, nullptr) << error_text(wallet->error);
    EXPECT_EQ(billing->status_code(), 401);
    EXPECT_EQ(billing->code(), "unauthorized");
    EXPECT_EQ(classify_wallet_error(*billing), WALLET_AUTH);

    // The account is still signed out, but the unexpected member is reported instead of the 401,
    // so the payload is checked before the sign-in.
    const auto bad = call("billing_summary", Json{{"cursor", "x"}});
    ASSERT_TRUE(bad->error);
    EXPECT_NE(error_text(bad->error).find("invalid billing command"), std::string::npos);

    // The capture lane answers with its outcome word: this build carries no
    // signing key, so a tick for a real capture root sends nothing.
    const QString root = temp.filePath(QStringLiteral("cue_capture_upload"));
    // The folder name has 32 hexadecimal digits, which gives the root one capture to look after.
    QDir().mkpath(root + QStringLiteral("/0123456789abcdef0123456789abcdef"));
    const auto tick = call("capture_upload_tick", Json{{"root", root.toStdString()}});
    ASSERT_FALSE(tick->error) << error_text(tick->error);
    EXPECT_EQ(tick->value, Json({{"status", "no_key"}}));
    // A relative root is refused before the missing key matters, so the word is no_root and not
    // no_key. Both are ordinary results, not errors.
    const auto no_root = call("capture_upload_tick", Json{{"root", "relative/cue_capture_upload"}});
    ASSERT_FALSE(no_root->error) << error_text(no_root->error);
    EXPECT_EQ(no_root->value, Json({{"status", "no_root"}}));
    // A tick that sends nothing must leave the capture folder in place.
    EXPECT_TRUE(QDir(root + QStringLiteral("/0123456789abcdef0123456789abcdef")).exists());

    host.shutdown();
}

}  // namespace
}  // namespace tarvo::core::online_service
