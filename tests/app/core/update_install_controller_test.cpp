/*
 * Drives the install controller through downloads, shows, pauses, failures and launches, then
 * checks the installer helpers for cleanup, arguments and process start. The fixture's options()
 * replace the downloader, the launcher and the state probes with scripted ones that read fixture
 * fields when called, so a test can change conditions while a controller lives. start() obtains a
 * ScriptedDownloader from the factory, its run() blocks until the shared Script releases it or the
 * controller stops it, and the outcome comes back as a state change that the tests wait for. The
 * last tests start real processes on Unix systems other than macOS.
 */
#include "app/core/update_install_controller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/core/update_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace tarvo::core {
namespace {

// What the scripted downloader does when it is let go.
enum class Ending { Path, Stopped, Error, Crash };

// Shared by the test and the downloader, whose run() blocks while the test goes on, hence the
// atomics. user_agent is a plain string: the factory writes it, and the test reads it after
// start() has returned.
struct Script {
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    std::atomic<Ending> ending{Ending::Path};
    QString user_agent;
};

// Replaces the transfer with a wait and a chosen ending. It writes no file, so whatever
// final_path() names must already be on disk.
class ScriptedDownloader : public InstallerDownloader {
public:
    // The base is initialised before the members, so it receives the callback before _progress
    // takes it by move. Moving it in the base call would leave _progress empty.
    ScriptedDownloader(const InstallerSpec& spec, const QString& dir, Progress progress, const QString& agent,
                       std::shared_ptr<Script> script)
        : InstallerDownloader(spec, dir, progress, agent), _progress(std::move(progress)), _script(std::move(script)) {}
    // Reports 10 bytes at once, so a test can see progress while the download is held, then checks
    // every 5 ms for a release or a stop.
    QString run() override {
        ++_script->runs;
        if (_progress) _progress(10, spec().size);
        while (!_script->release.load() && !stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Tested before the scripted ending, so a stop wins even when the script has been released
        // as well.
        if (stopped()) throw DownloadStopped();
        switch (_script->ending.load()) {
        case Ending::Path: return final_path();
        case Ending::Stopped: throw DownloadStopped();
        // Code, detail and resumable flag; the controller is expected to pass on the code and the
        // flag unchanged.
        case Ending::Error: throw DownloadError(QStringLiteral("disk_space"), QStringLiteral("/tmp"), true);
        // Not one of the downloader's own error types, so it exercises the controller's handling
        // of unexpected exceptions.
        case Ending::Crash: throw std::runtime_error("boom");
        }
        return {};
    }

private:
    Progress _progress;
    std::shared_ptr<Script> _script;
};

class UpdateInstallControllerTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture and read its fields at call time. The factory likewise
    // uses whichever script is current when it runs, so a test may replace the script before
    // calling start().
    UpdateInstallController::Options options() {
        UpdateInstallController::Options o;
        o.is_show_active = [this] {
            if (probe_throws) throw std::runtime_error("no state");
            return show.load();
        };
        config::UpdateCheckSettings s;
        s.in_app_install_enabled = true;
        s.current_version_provider = [] { return QStringLiteral("1.0.0"); };
        o.settings = s;
        o.directory = dir.path();
        o.url_allowed = [](const QString& url) { return url.startsWith(QLatin1String("https://")); };
        o.downloader_factory = [this](const InstallerSpec& spec, const QString& folder,
                                      InstallerDownloader::Progress progress, const QString& agent) {
            script->user_agent = agent;
            return std::make_shared<ScriptedDownloader>(spec, folder, std::move(progress), agent, script);
        };
        o.launcher = [this](const QString& path, const QStringList& args) {
            // Thrown with an empty text on purpose, to exercise the fallback for the result's
            // detail.
            if (launch_fails) throw LaunchError("");
            launched.append(path);
            launched_args = args;
        };
        o.language_provider = [] { return QStringLiteral("fr_CA"); };
        o.editor_running = [this] { return editor; };
        o.show_poll_ms = 10;  // raised to 50
        return o;
    }
    // A real file with the spec's size and digest.
    InstallerSpec spec_for(const QByteArray& content, const char* version = "2.0.0", const char* kind = "exe") {
        InstallerSpec s{QString::fromLatin1(version), QStringLiteral("https://dl.example.com/setup.") + QLatin1String(kind),
                        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
                        content.size(), QString::fromLatin1(kind)};
        // Placed under the final name straight away, because the scripted run() only returns that
        // path and install() verifies the real bytes.
        QFile f(QDir(dir.path()).filePath(s.file_name()));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return s;
    }
    // Appends the state after every signal, repeats included. Transitions made before this call
    // are not recorded, so where a test calls it decides what the list proves.
    void count_states(UpdateInstallController& c) {
        QObject::connect(&c, &UpdateInstallController::state_changed, &c, [this, &c] { states << c.state; });
    }
    QTemporaryDir dir;
    // Held by shared_ptr so that a downloader keeps its own script alive even after a test has put
    // another in this field.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::atomic<bool> show{false};
    bool probe_throws = false;
    bool editor = false;
    bool launch_fails = false;
    QStringList launched, launched_args, states;
};

TEST_F(UpdateInstallControllerTest, DownloadToReadyThenInstallPassesTheLanguage) {
    UpdateInstallController c(options());
    count_states(c);
    EXPECT_EQ(c.show_poll_interval_ms(), 50);
    const InstallerSpec spec = spec_for("installer bytes");
    EXPECT_FALSE(c.start());  // nothing held yet
    // An offer only stores the spec; the state must not change until start().
    c.offer(spec);
    EXPECT_EQ(c.spec, spec);
    EXPECT_TRUE(states.isEmpty());
    EXPECT_TRUE(c.start());
    EXPECT_EQ(c.state, QStringLiteral("downloading"));
    EXPECT_EQ(script->user_agent, QStringLiteral("Tarvo/1.0.0"));
    EXPECT_TRUE(c.start());  // the running one is left alone
    // The 10 bytes reported by run() reach the controller while the download is still held.
    ASSERT_TRUE(testing::wait_until([&] { return c.done_bytes == 10; }));
    script->release = true;
    ASSERT_TRUE(testing::wait_until([&] { return c.state == QLatin1String("ready"); }));
    EXPECT_EQ(script->runs.load(), 1);
    // The content is 15 bytes long and the script reported only 10, so the controller itself must
    // raise the count to the full size on completion.
    EXPECT_EQ(c.done_bytes, spec.size);
    EXPECT_EQ(c.total_bytes, spec.size);
    EXPECT_TRUE(c.is_active());
    EXPECT_EQ(c.install(), (InstallLaunchResult{true, {}, {}}));
    EXPECT_EQ(launched, QStringList{*c.installer_path});
    EXPECT_EQ(launched_args, QStringList{QStringLiteral("/LANG=french")});
    // install() adds no entry: a successful launch leaves the state at "ready".
    EXPECT_EQ(states, (QStringList{QStringLiteral("downloading"), QStringLiteral("ready")}));
}

// Walks through the refusals one at a time, clearing each condition before setting the next, so
// every error code can have only one cause.
TEST_F(UpdateInstallControllerTest, InstallRefusalsInOrder) {
    UpdateInstallController c(options());
    EXPECT_EQ(c.install().error, QStringLiteral("not_ready"));
    const InstallerSpec pkg = spec_for("package", "2.0.0", "pkg");
    ASSERT_TRUE(c.start(pkg));
    script->release = true;
    ASSERT_TRUE(testing::wait_until([&] { return c.state == QLatin1String("ready"); }));
    show = true;
    EXPECT_EQ(c.install().error, QStringLiteral("show"));
    show = false;
    editor = true;
    EXPECT_EQ(c.install().error, QStringLiteral("editor_running"));
    editor = false;
    launch_fails = true;
    const InstallLaunchResult launch = c.install();
    EXPECT_EQ(launch.error, QStringLiteral("launch"));
    EXPECT_FALSE(launch.detail.isEmpty());  // the error type's name stands in for an empty text
    // A failed launch keeps the verified installer, so the next install() can succeed without
    // another download.
    EXPECT_EQ(c.state, QStringLiteral("ready"));
    launch_fails = false;
    EXPECT_TRUE(c.install().ok);
    EXPECT_TRUE(launched_args.isEmpty());  // a package gets no arguments
    // The file changed on disk: removed, failed, not resumable.
    QFile f(*c.installer_path);
    // One extra byte breaks both size and digest. It has to come after the successful install,
    // since the failed check deletes the file.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x");
    f.close();
    // Copied before install(), so the check below does not depend on what the controller keeps in
    // installer_path after a failure.
    const QString path = *c.installer_path;
    EXPECT_EQ(c.install().error, QStringLiteral("verify"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(c.state, QStringLiteral("failed"));
    EXPECT_EQ(c.error_code, QStringLiteral("checksum"));
    EXPECT_FALSE(c.resumable);
}

TEST_F(UpdateInstallControllerTest, ShowsHoldTheDownloadBackAndAFailingProbeCountsAsAShow) {
    UpdateInstallController c(options());
    count_states(c);
    const InstallerSpec spec = spec_for("abc");
    show = true;
    // start() accepts the request during a show but creates no worker run; the controller's own
    // polling begins the download once the show is over.
    ASSERT_TRUE(c.start(spec));
    EXPECT_EQ(c.state, QStringLiteral("waiting_for_show"));
    EXPECT_EQ(script->runs.load(), 0);
    show = false;
    ASSERT_TRUE(testing::wait_until([&] { return c.state == QLatin1String("downloading"); }));
    ASSERT_TRUE(testing::wait_until([&] { return script->runs.load() == 1; }));
    // Interrupting a download for a show must raise the generation, so the later value differs
    // from the one the stopped worker belonged to.
    const int generation = c.generation();
    probe_throws = true;  // unreadable: a show
    ASSERT_TRUE(testing::wait_until([&] { return c.state == QLatin1String("waiting_for_show"); }));
    EXPECT_GT(c.generation(), generation);
    c.pause();
    EXPECT_EQ(c.state, QStringLiteral("paused"));
    probe_throws = false;
    // Three times the 50 ms polling interval, enough for the controller to notice that the show
    // has ended.
    QTest::qWait(150);
    EXPECT_EQ(c.state, QStringLiteral("paused"));  // the end of the show does not resume a pause
    EXPECT_EQ(script->runs.load(), 1);
}

TEST_F(UpdateInstallControllerTest, StaleWorkersNeverChangeTheState) {
    UpdateInstallController c(options());
    const InstallerSpec spec = spec_for("abc");
    ASSERT_TRUE(c.start(spec));
    ASSERT_TRUE(testing::wait_until([&] { return script->runs.load() == 1; }));
    c.pause();
    EXPECT_EQ(c.state, QStringLiteral("paused"));
    // Recording starts only after the pause, so any entry in the list must come from the stopped
    // worker or the second pause.
    states.clear();
    count_states(c);
    QTest::qWait(100);  // the stopped worker's DownloadStopped arrives late
    EXPECT_EQ(c.state, QStringLiteral("paused"));
    EXPECT_TRUE(states.isEmpty());
    const std::int64_t done = c.done_bytes;
    c.pause();  // pausing a pause changes nothing
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(c.done_bytes, done);
}

// A DownloadError keeps its own code and resumable flag, while any other exception becomes "io"
// and stays resumable. Both write the failure line to the log; a crash adds a line of its own.
TEST_F(UpdateInstallControllerTest, FailuresAndCrashesBecomeErrorFields) {
    struct Row {
        Ending ending;
        const char* code;
        bool resumable;
    };
    for (const Row& row : {Row{Ending::Error, "disk_space", true}, Row{Ending::Crash, "io", true}}) {
        // Each row gets a new script, so a worker left from the previous row cannot be affected by
        // this row's ending.
        auto fresh = std::make_shared<Script>();
        script = fresh;
        script->ending = row.ending;
        // Released before the start, so run() goes straight to its ending.
        script->release = true;
        UpdateInstallController c(options());
        testing::LogCapture log;
        ASSERT_TRUE(c.start(spec_for("abc")));
        ASSERT_TRUE(testing::wait_until([&] { return c.state == QLatin1String("failed"); }));
        EXPECT_EQ(c.error_code, QString::fromLatin1(row.code));
        EXPECT_EQ(c.resumable, row.resumable);
        EXPECT_EQ(log.count_containing(QStringLiteral("Installer download failed: ")), 1);
        if (row.ending == Ending::Crash) {
            EXPECT_EQ(log.count_containing(QStringLiteral("Installer download crashed")), 1);
        }
    }
}

TEST_F(UpdateInstallControllerTest, OfferOfAnotherInstallerResetsAndDiscardRemovesItsFiles) {
    UpdateInstallController c(options());
    const InstallerSpec first = spec_for("one", "2.0.0");
    // The script is not released, so the first download is still unfinished when the second
    // installer is offered.
    ASSERT_TRUE(c.start(first));
    const InstallerSpec second = spec_for("two", "2.1.0");
    c.offer(second);
    EXPECT_EQ(c.state, QStringLiteral("idle"));
    EXPECT_EQ(c.spec, second);
    EXPECT_EQ(c.total_bytes, 0);
    // Tidying leaves an installer that is still newer than the running version.
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(first.file_name())));

    // Adds the two partial files next to the finished installer that spec_for() wrote, so
    // discard() has all three kinds to remove.
    const QDir folder(dir.path());
    for (const char* suffix : {".part", ".part.json"}) {
        QFile f(folder.filePath(second.file_name() + QLatin1String(suffix)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Removes the files but not the offer: the spec stays held and the state is "idle", so a new
    // start() remains possible.
    c.discard();
    for (const char* suffix : {"", ".part", ".part.json"})
        EXPECT_FALSE(QFile::exists(folder.filePath(second.file_name() + QLatin1String(suffix)))) << suffix;
    EXPECT_EQ(c.state, QStringLiteral("idle"));
    EXPECT_EQ(c.spec, second);
    EXPECT_FALSE(c.offers(std::nullopt));
}

// The switch is enforced in start() as well as in offers(), and a refused start leaves the state
// at "idle".
TEST_F(UpdateInstallControllerTest, NotEnabledBuildsOfferNothing) {
    UpdateInstallController::Options o = options();
    o.settings->in_app_install_enabled = false;
    UpdateInstallController c(o);
    const InstallerSpec spec = spec_for("abc");
    EXPECT_FALSE(c.offers(spec));
    EXPECT_FALSE(c.start(spec));
    EXPECT_EQ(c.state, QStringLiteral("idle"));
    // Unset switch: only a packaged build offers it, and a test run is not packaged.
    o.settings->in_app_install_enabled.reset();
    UpdateInstallController unpackaged(o);
    EXPECT_FALSE(unpackaged.offers(spec));
}

TEST(UpdateInstallerFiles, CleanupKeepsNewerInstallersAndTheKeptPartial) {
    QTemporaryDir dir;
    const QDir folder(dir.path());
    // With 1.0 running and 1.2 kept, 0.9 and 1.0 go because they are not newer, while the finished
    // 1.2 and 1.3 stay. A partial survives only for the kept version, so the one of 1.3 goes
    // although 1.3 is newer. Names without a readable version are left alone.
    const QStringList names{"Tarvo_Suite_Setup_0.9.exe",      "Tarvo_Suite_Setup_1.0.exe",  "Tarvo_Suite_Setup_1.2.exe",
                            "Tarvo_Suite_Setup_1.2.exe.part", "Tarvo_Suite_1.3.pkg.part.json", "Tarvo_Suite_1.3.pkg",
                            "Tarvo_Suite_Setup_x.exe",        "notes.txt"};
    for (const QString& name : names) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    InstallerSpec keep;
    keep.version = QStringLiteral("1.2");
    cleanup_downloads(dir.path(), QStringLiteral("1.0"), keep);
    QStringList left = folder.entryList(QDir::Files);
    // Sorts by character code, which puts the capital T before "notes.txt" and gives a fixed order
    // to compare with.
    left.sort();
    EXPECT_EQ(left, (QStringList{"Tarvo_Suite_1.3.pkg", "Tarvo_Suite_Setup_1.2.exe", "Tarvo_Suite_Setup_1.2.exe.part",
                                 "Tarvo_Suite_Setup_x.exe", "notes.txt"}));
}

TEST(UpdateInstallerLaunch, LanguageArgumentsAndHandOff) {
    struct Row {
        const char* language;
        const char* argument;
    };
    // Only the part before the underscore counts, in any letter case: "fr_CA" is treated as "fr".
    // Languages without a mapping, and an empty one, get English.
    for (const Row& row : {Row{"zh", "/LANG=chinesesimplified"}, Row{"ZH", "/LANG=chinesesimplified"},
                           Row{"zh_TW", "/LANG=chinesesimplified"}, Row{"fr", "/LANG=french"}, Row{"fr_CA", "/LANG=french"},
                           Row{"en", "/LANG=english"}, Row{"de", "/LANG=english"}, Row{"", "/LANG=english"}})
        EXPECT_EQ(installer_language_argument(QString::fromLatin1(row.language)), QString::fromLatin1(row.argument))
            << row.language;
    // The shell takes the argument after the script text as $0, so the process id, the package
    // path and the limit arrive as $1, $2 and $3. Keeping the path out of the script text means
    // the shell never parses it as code.
    const QStringList argv = macos_handoff_arguments(QStringLiteral("/u/Tarvo_Suite_2.pkg"), 4242);
    ASSERT_EQ(argv.size(), 7);
    EXPECT_EQ(argv[0], QStringLiteral("/bin/sh"));
    EXPECT_EQ(argv[3], QStringLiteral("tarvo-open-installer"));
    EXPECT_EQ(argv.mid(4), (QStringList{"4242", "/u/Tarvo_Suite_2.pkg", "1800"}));
    EXPECT_FALSE(argv[2].contains(QStringLiteral("Tarvo_Suite_2.pkg")));  // values only as parameters
#if !defined(Q_OS_WIN)
    // Only the exact ".pkg" suffix is a package; anything else is refused here.
    for (const char* path : {"/u/Tarvo_Suite_Setup_2.exe", "/u/Tarvo_Suite_2.PKG"}) {
        try {
            launch_installer(QString::fromLatin1(path), {});
            ADD_FAILURE() << path << ": launched on a platform without that installer";
        } catch (const LaunchError& error) {
            EXPECT_STREQ(error.what(), "The installer can only be opened on Windows and macOS") << path;
        }
    }
#endif
}

TEST(UpdateInstallerLaunch, ThePackageHandOffIsOneDetachedProcess) {
    std::vector<DetachedProcess> started;
    // Records the request instead of starting anything, so every field of the process description
    // can be checked on any platform.
    const ProcessStarter record = [&](const DetachedProcess& p) { started.push_back(p); };
    launch_installer_macos(QStringLiteral("/u/dl/Tarvo_Suite_2.pkg"), 4242, record);
    launch_installer_macos(QStringLiteral("/u/dl/Tarvo_Suite_2.pkg"), std::nullopt, record);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].argv, macos_handoff_arguments(QStringLiteral("/u/dl/Tarvo_Suite_2.pkg"), 4242));
    // The working folder is the one that holds the package.
    EXPECT_EQ(started[0].working_directory, QStringLiteral("/u/dl"));
    EXPECT_TRUE(started[0].null_standard_streams);
    EXPECT_TRUE(started[0].close_other_descriptors);
    EXPECT_TRUE(started[0].new_session);
    EXPECT_EQ(started[1].argv.at(4), QString::number(QCoreApplication::applicationPid()));  // waits for this process
    // A start that fails reaches the caller.
    EXPECT_THROW(launch_installer_macos(QStringLiteral("/u/x.pkg"), 1,
                                        [](const DetachedProcess&) { throw LaunchError("no process"); }),
                 LaunchError);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // launch_installer takes a package to the hand-off (whatever `args` says):
    // in a folder that is not there the hand-off cannot start, and says so.
    try {
        // Goes through the real start. A message other than the unsupported-platform one shows
        // that the package took the hand-off route and failed there.
        launch_installer(QStringLiteral("/nonexistent-tarvo-folder/Tarvo_Suite_2.pkg"), {QStringLiteral("/LANG=french")});
        ADD_FAILURE() << "the hand-off started in a missing folder";
    } catch (const LaunchError& error) {
        EXPECT_STRNE(error.what(), "The installer can only be opened on Windows and macOS");
    }
#endif
}

// A check that cannot be made counts as "not running", so it does not block an install, but it
// leaves one line in the log.
TEST(UpdateInstallerLaunch, TheEditorCheckAnswersFalseWithoutAppKit) {
#if !defined(Q_OS_MACOS)
    tarvo::testing::LogCapture log;
    EXPECT_FALSE(macos_editor_running());
    EXPECT_EQ(log.count_containing(QStringLiteral("Could not check whether Tarvo Editor runs")), 1);
#endif
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// The platform start: its own session, null streams, no inherited
// descriptor, the working folder given, and a failed exec reported.
TEST(UpdateInstallerLaunch, TheDetachedStartCutsTheProcessOff) {
    QTemporaryDir dir;
    // A descriptor this process would pass on: no close-on-exec.
    const QByteArray marker = QFile::encodeName(dir.filePath(QStringLiteral("inherited-marker")));
    const int inherited = ::open(marker.constData(), O_WRONLY | O_CREAT, 0600);
    // Descriptors 0 to 2 are replaced by the null streams anyway, so the marker must lie above
    // them to prove that other descriptors are closed.
    ASSERT_GE(inherited, 3);
    DetachedProcess p;
    // The shell describes itself through /proc: its folder, its open descriptors, its standard
    // input, and field 6 of stat, which is the session id. Results are written as .part files and
    // renamed, and "done" is created last, so the test never reads a half-written file.
    p.argv = {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
              QStringLiteral("pwd > cwd.part; for f in /proc/$$/fd/*; do readlink $f; done > fds.part; readlink /proc/$$/fd/0 > in.part; "
                             "cut -d' ' -f6 /proc/$$/stat > sid.part; "
                             "for f in cwd fds in sid; do mv $f.part $f; done; touch done")};
    p.working_directory = dir.path();
    p.null_standard_streams = true;
    p.close_other_descriptors = true;
    p.new_session = true;
    start_detached_process(p);
    ::close(inherited);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return QFile::exists(dir.filePath(QStringLiteral("done"))); }));
    auto read = [&](const char* name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    // The canonical path resolves symbolic links, since the temporary folder may be reached
    // through one.
    EXPECT_EQ(read("cwd"), QDir(dir.path()).canonicalPath());
    EXPECT_FALSE(read("fds").contains(QStringLiteral("inherited-marker"))) << read("fds").toStdString();
    EXPECT_EQ(read("in"), QStringLiteral("/dev/null"));
    // A different session id from the test's own shows that the process was detached from this
    // session.
    EXPECT_NE(read("sid").toLongLong(), static_cast<long long>(::getsid(0)));

    // The failed exec happens in the new process, yet it must still reach the caller as an
    // exception from this call.
    p.argv = {QStringLiteral("/nonexistent-tarvo-program")};
    EXPECT_THROW(start_detached_process(p), LaunchError);
}

// The hand-off script gives up, without opening anything, once the process
// it waits for outlives its limit.
TEST(UpdateInstallerLaunch, TheHandOffScriptGivesUpAtItsLimit) {
    // Waits for the test process itself, which is certain to outlive the script.
    QStringList argv = macos_handoff_arguments(QStringLiteral("/nonexistent/Tarvo_Suite_2.pkg"),
                                               QCoreApplication::applicationPid());
    // Replaces the normal limit of 1800, the last argument, so that the script gives up after
    // about a second.
    argv[6] = QStringLiteral("1");
    QProcess script;
    QElapsedTimer clock;
    clock.start();
    // The second parameter is a const reference to argv, so the call sees the list without the
    // program name whichever argument is evaluated first.
    script.start(argv.takeFirst(), argv);
    ASSERT_TRUE(script.waitForFinished(10000));
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0);  // an attempt to open would end otherwise on this system
    // Shows that the script really waited instead of leaving at once; 900 ms leaves some margin
    // below the full second.
    EXPECT_GE(clock.elapsed(), 900);
}
#endif

}  // namespace
}  // namespace tarvo::core
