/*
 * Runs the console start sequence with its outside effects replaced by hooks, and checks mode
 * choice, step order, exit status and release of the single-instance claim. Fixture supplies hooks
 * that log into calls and critical; a test swaps in the hooks it cares about and then calls run(),
 * which builds argc and argv and hands them to run_console. Every Fixture has a random server name
 * and a lock file in its own temporary directory, so a run cannot collide with another instance.
 * Language, umask and error dialog presenter belong to the whole process and are reset when a test
 * ends.
 */
#include "app/core/console_startup.h"

#include "app/i18n/i18n.h"
#include "app/utils/global_error_handler.h"
#include "app/utils/single_instance.h"
#include "app/utils/startup_script_arg.h"

#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tarvo::core;

namespace {
// The start sequence puts the saved (or system) interface language in
// force; later tests in the same process expect the language they found.
class ConsoleStartupTest : public ::testing::Test {
protected:
    void SetUp() override { _language = tarvo::i18n::current_language(); }
    void TearDown() override { tarvo::i18n::set_current_language_for_tests(_language); }

private:
    QString _language;
};
}  // namespace

// Webview login beats the SQLite selfcheck, and the SQLite selfcheck beats the demo, though in
// each pair the loser is named first. With no known mode option the result is Console.
TEST_F(ConsoleStartupTest, ModeOptionsAndPrecedence) {
    auto mode = choose_mode({"prog", "a.qivs", "--wechat-webview-login", "--state", "s1"});
    EXPECT_EQ(mode.mode, StartMode::WebviewLogin);
    // Only what follows the login option is passed to the helper, so the script name before it is
    // dropped.
    EXPECT_EQ(mode.helper_args, (QStringList{"--state", "s1"}));
    EXPECT_TRUE(choose_mode({"prog", "--wechat-webview-login"}).helper_args.isEmpty());
    EXPECT_EQ(choose_mode({"prog", "--selfcheck-demo", "--selfcheck-sqlite"}).mode, StartMode::SelfcheckSqlite);
    EXPECT_EQ(choose_mode({"prog", "--selfcheck-sqlite", "--wechat-webview-login"}).mode, StartMode::WebviewLogin);
    // Option names must match in full: this one merely begins with a known option and is ignored.
    EXPECT_EQ(choose_mode({"prog", "--selfcheck-sqlitex"}).mode, StartMode::Console);
    EXPECT_EQ(choose_mode({"prog", "--mute"}).mode, StartMode::Console);
    // The demo value is the argument right after the first --selfcheck-demo. A following --mute is
    // taken as the switch and leaves the value empty, while "-x" is accepted, so a leading dash
    // alone does not rule a value out. With "one" and "two" given, "one" wins.
    struct Case {
        QStringList argv;
        std::optional<QString> value;
        bool mute;
    } cases[] = {
        {{"prog", "--selfcheck-demo"}, std::nullopt, false},
        {{"prog", "--selfcheck-demo", "--mute"}, std::nullopt, true},
        {{"prog", "--mute", "--selfcheck-demo", "word"}, QString("word"), true},
        {{"prog", "--selfcheck-demo", "-x"}, QString("-x"), false},
        {{"prog", "--selfcheck-demo", "one", "--selfcheck-demo", "two"}, QString("one"), false},
    };
    for (const auto& c : cases) {
        const auto m = choose_mode(c.argv);
        EXPECT_EQ(m.mode, StartMode::SelfcheckDemo);
        EXPECT_EQ(m.demo_value, c.value);
        EXPECT_EQ(m.mute, c.mute);
    }
}

namespace {

// The hooks capture this, so a Fixture must stay at one address: use it as a local variable and
// never copy or move it.
struct Fixture {
    QTemporaryDir dir;
    StartupHooks hooks;
    QStringList critical;
    QStringList calls;
    Fixture() {
        // Sends log files into the temporary directory, which is deleted with the Fixture.
        tarvo::utils::set_logs_dir_for_tests(dir.filePath("logs"));
        // The Id128 form has no braces or dashes, so the first ten characters are all random hex
        // digits.
        hooks.server_name = "tarvo-start-" + QUuid::createUuid().toString(QUuid::Id128).left(10);
        hooks.lock_file_path = dir.filePath("instance.lock");
        hooks.show_critical = [this](const QString& t) { critical << t; };
        hooks.show_splash = [this] { calls << "splash"; };
        hooks.close_splash = [this] { calls << "close_splash"; };
        hooks.ensure_catalog_queue_started = [this] { calls << "queue"; };
        hooks.submit_catalog_backfill = [this] { calls << "backfill"; };
        hooks.install_save_services = [this] { calls << "save_services"; };
        hooks.flush_catalog_queue = [this](double t) {
            // A timeout of 2.0 is formatted without decimals, which gives the "flush 2" the tests
            // compare with.
            calls << QStringLiteral("flush %1").arg(t);
            return true;
        };
    }
    // No error dialog may pop up in later tests of this binary, and the
    // start's owner-only umask stays with this test.
    mode_t saved_umask = [] {
        // The umask can only be read by setting it, so a throwaway value goes in and the old one
        // is put back at once. This initializer runs before the constructor body and so before any
        // run.
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    ~Fixture() {
        tarvo::utils::set_error_dialog_presenter({});
        ::umask(saved_umask);
    }
    // bytes owns the argument text and argv only points into it, so bytes has to live until
    // run_console returns. The pointers are taken once bytes is complete.
    int run(QStringList args) {
        std::vector<QByteArray> bytes;
        for (const auto& a : args) {
            bytes.push_back(a.toLocal8Bit());
        }
        std::vector<char*> argv;
        for (auto& b : bytes) {
            argv.push_back(b.data());
        }
        int argc = static_cast<int>(argv.size());
        return run_console(argc, argv.data(), hooks);
    }
};

}  // namespace

// The value returned by a mode hook becomes the exit status, here 7 and 3, and the console steps
// are skipped.
TEST_F(ConsoleStartupTest, ModeHooksDecideTheExitStatus) {
    Fixture f;
    QStringList seen;
    f.hooks.webview_login_main = [&](const QStringList& a) {
        seen = a;
        return 7;
    };
    mode_t umask_seen = 0;
    f.hooks.run_sqlite_selfcheck = [&] {
        // umask returns the mask it replaces, which is how the hook learns what the start sequence
        // had put in force.
        umask_seen = ::umask(022);
        return 3;
    };
    // Begins from a known looser mask, so the 077 seen in the hook has to come from the start
    // sequence and not from the environment.
    const mode_t previous = ::umask(022);
    EXPECT_EQ(f.run({"prog", "--wechat-webview-login", "--state", "x"}), 7);
    EXPECT_EQ(seen, (QStringList{"--state", "x"}));
    EXPECT_EQ(f.run({"prog", "--selfcheck-sqlite"}), 3);
    EXPECT_EQ(umask_seen, static_cast<mode_t>(077));  // files of every mode are owner-only
    ::umask(previous);
    EXPECT_EQ(f.run({"prog", "--selfcheck-tracker"}), 1);  // not in this build
    EXPECT_TRUE(f.calls.isEmpty());
}

// The console hook tries a rival claim from inside the run, and a further claim afterwards shows
// that the run let go.
TEST_F(ConsoleStartupTest, PrimaryRunsTheStepsInOrderAndReleases) {
    Fixture f;
    tarvo::utils::SingleInstanceCoordinator* seen = nullptr;
    f.hooks.console_main = [&](const std::optional<QString>& script, tarvo::utils::SingleInstanceCoordinator* c) {
        f.calls << "console";
        seen = c;
        EXPECT_FALSE(script.has_value());
        // While the console runs, a second launch is secondary.
        tarvo::utils::SingleInstanceCoordinator other(f.hooks.server_name, f.hooks.lock_file_path);
        EXPECT_EQ(other.claim_primary(), tarvo::utils::InstanceClaimResult::SECONDARY);
        return 5;
    };
    // The console's own return value of 5 is not passed on: a console that ends normally gives 0.
    EXPECT_EQ(f.run({"prog"}), 0);
    EXPECT_EQ(f.calls, (QStringList{"splash", "close_splash", "queue", "backfill", "save_services", "console", "flush 2"}));
    // Only the pointer value is checked. The coordinator belonged to the run, so it must not be
    // dereferenced here.
    ASSERT_NE(seen, nullptr);
    tarvo::utils::SingleInstanceCoordinator after(f.hooks.server_name, f.hooks.lock_file_path);
    EXPECT_EQ(after.claim_primary(), tarvo::utils::InstanceClaimResult::PRIMARY);
}

// Holding the claim before the run makes the run secondary. It reports one message and ends with
// 0, and neither the splash nor the final flush happens.
TEST_F(ConsoleStartupTest, SecondLaunchShowsWhyAndEndsWithZero) {
    Fixture f;
    tarvo::utils::SingleInstanceCoordinator primary(f.hooks.server_name, f.hooks.lock_file_path);
    ASSERT_EQ(primary.claim_primary(), tarvo::utils::InstanceClaimResult::PRIMARY);
    EXPECT_EQ(f.run({"prog"}), 0);
    // Shown in the interface language the start put in force.
    EXPECT_EQ(f.critical, QStringList{tarvo::i18n::tr("Tarvo已在运行").content()});
    EXPECT_TRUE(f.calls.isEmpty());
}

TEST_F(ConsoleStartupTest, ConsoleFailureStillReleasesAndFlushes) {
    Fixture f;
    f.hooks.console_main = [](const std::optional<QString>&, tarvo::utils::SingleInstanceCoordinator*) -> int {
        // The exception has to be caught inside run_console, which turns it into status 1 and
        // still flushes and releases the claim.
        throw std::runtime_error("window failed");
    };
    EXPECT_EQ(f.run({"prog"}), 1);
    EXPECT_EQ(f.calls.last(), "flush 2");
    tarvo::utils::SingleInstanceCoordinator after(f.hooks.server_name, f.hooks.lock_file_path);
    EXPECT_EQ(after.claim_primary(), tarvo::utils::InstanceClaimResult::PRIMARY);
}

// The first script that exists is chosen, so b.qivs is ignored, and a name without a file gives no
// script.
TEST_F(ConsoleStartupTest, StartupScriptIsMadeAbsolute) {
    QTemporaryDir dir;
    QFile(dir.filePath("a.qivs")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("b.qivs")).open(QIODevice::WriteOnly);
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // canonicalPath resolves links in the temporary path, since the current directory may be
    // reported in resolved form.
    EXPECT_EQ(startup_script_from({"prog", "a.qivs", "b.qivs"}), QDir(dir.path()).canonicalPath() + "/a.qivs");
    EXPECT_EQ(startup_script_from({"prog", "missing.qivs"}), std::nullopt);
    // Leaves the folder before the end of the scope, where dir deletes it.
    QDir::setCurrent(old);
}
