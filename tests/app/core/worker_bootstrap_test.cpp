/*
 * Checks the start of a worker process in three parts: the retry around handle duplication, the
 * private failure log, and the process exit codes. The retry tests feed a scripted step and record
 * the waits instead of sleeping. The log tests point the environment at fresh folders, then read
 * back what _log_failure wrote and which permissions it left. The death tests change the spawn
 * facility inside a child process, so the parent's stays as it was, and two of them read the log
 * that the child left.
 */
#include "app/core/worker_bootstrap.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_env.h"

namespace tarvo::core {
namespace {

// A file that cannot be opened reads as an empty string, so a missing log and an empty one look
// the same to the checks below.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A duplication step that fails with the scripted errors, then answers 77.
struct ScriptedStep {
    std::vector<std::function<void()>> failures;
    int calls = 0;
    std::uintptr_t operator()(const HandleDuplication&) {
        // The count rises before the failure is thrown, so failed attempts are counted too. With
        // three failures, indexes 0 to 2 throw and the fourth call, index 3, returns 77.
        const int index = calls++;
        if (index < static_cast<int>(failures.size())) failures[index]();
        return 77;
    }
};

// The optional code lets a test raise a denial that carries no system error number at all.
std::function<void()> denied(std::optional<int> code) {
    return [code] { throw PermissionError("denied", code); };
}

TEST(WorkerBootstrapRetry, TransientAccessDenialIsRetriedWithTheFixedWaits) {
    // The step is shared because the wrapper stores a copy of the lambda; a step captured by value
    // would leave the test's own count at zero.
    auto step = std::make_shared<ScriptedStep>();
    step->failures = {denied(5), denied(5), denied(5)};
    std::vector<double> waits;
    DuplicateHandleStep wrapped = duplicate_with_transient_access_retry(
        [step](const HandleDuplication& r) { return (*step)(r); }, [&](double s) { waits.push_back(s); });
    EXPECT_EQ(wrapped({1, 2}), 77u);
    EXPECT_EQ(step->calls, 4);
    // Three failures mean three waits before the fourth attempt, each twice the one before.
    EXPECT_EQ(waits, (std::vector<double>{0.05, 0.1, 0.2}));
}

TEST(WorkerBootstrapRetry, PersistentDenialMakesNineAttemptsThenPassesTheLastFailure) {
    auto step = std::make_shared<ScriptedStep>();
    // Eight like failures and a distinct ninth show that the caller gets the last exception, not
    // the first.
    for (int i = 0; i < 8; ++i) step->failures.push_back(denied(5));
    step->failures.push_back([] { throw PermissionError("ninth", 5); });
    std::vector<double> waits;
    DuplicateHandleStep wrapped = duplicate_with_transient_access_retry(
        [step](const HandleDuplication& r) { return (*step)(r); }, [&](double s) { waits.push_back(s); });
    try {
        wrapped({});
        FAIL() << "the ninth failure must pass";
    } catch (const PermissionError& error) {
        EXPECT_STREQ(error.what(), "ninth");
    }
    EXPECT_EQ(step->calls, 9);
    // Nine attempts have eight waits between them. The first three make 0.35 seconds, so the other
    // five must add up to 4.2; the tolerance absorbs the rounding of the sum.
    EXPECT_NEAR(std::accumulate(waits.begin(), waits.end(), 0.0), 4.55, 1e-9);
}

TEST(WorkerBootstrapRetry, OtherFailuresPassAtTheFirstAttempt) {
    struct Case {
        const char* name;
        std::function<void()> failure;
    } cases[] = {
        {"sharing violation", denied(32)},
        {"permission error without a code", denied(std::nullopt)},
        {"not a permission error", [] { throw std::runtime_error("broken pipe"); }},
    };
    // Code 5 is what makes a permission error transient. Code 32, a missing code and another
    // exception type must each pass through after one call and no wait.
    for (const Case& c : cases) {
        auto step = std::make_shared<ScriptedStep>();
        step->failures = {c.failure};
        int waits = 0;
        DuplicateHandleStep wrapped = duplicate_with_transient_access_retry(
            [step](const HandleDuplication& r) { return (*step)(r); }, [&](double) { ++waits; });
        EXPECT_ANY_THROW(wrapped({})) << c.name;
        EXPECT_EQ(step->calls, 1) << c.name;
        EXPECT_EQ(waits, 0) << c.name;
    }
}

TEST(WorkerBootstrapRetry, InstallingTwiceKeepsOneWrapper) {
    SpawnFacility facility;
    auto step = std::make_shared<ScriptedStep>();
    // Twenty failures outlast the nine attempts of one wrapper, so the final call must throw.
    for (int i = 0; i < 20; ++i) step->failures.push_back(denied(5));
    facility.duplicate_handle = [step](const HandleDuplication& r) { return (*step)(r); };
    install_duplicate_handle_retry(facility, [](double) {});
    EXPECT_TRUE(facility._tarvo_access_retry);
    install_duplicate_handle_retry(facility, [](double) {});
    EXPECT_ANY_THROW(facility.duplicate_handle({}));
    EXPECT_EQ(step->calls, 9) << "a doubled wrapper would make 81 attempts";
}

TEST(WorkerBootstrapRetry, FacilityWithoutTheStepIsLeftAlone) {
    SpawnFacility facility;  // Linux: descriptors are inherited
    // There is nothing to wrap, so the flag stays unset; a wrapper around an empty step would look
    // callable and fail only when used.
    install_duplicate_handle_retry(facility);
    EXPECT_FALSE(facility.duplicate_handle);
    EXPECT_FALSE(facility._tarvo_access_retry);
}

TEST(WorkerBootstrapLog, EntryNamesTheExecutableProcessAndArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string body;
        std::string expected;
    } cases[] = {
        {"one flag", {"--flag"}, "x",
         "2024-05-01 21:07:33 TarvoOnlineService pid=4242 argv=['--flag']\nx\n"},
        {"no arguments", {}, "x", "2024-05-01 21:07:33 TarvoOnlineService pid=4242 argv=[]\nx\n"},
        {"two, one quoted", {"a'b", "c\\d"}, "x",
         "2024-05-01 21:07:33 TarvoOnlineService pid=4242 argv=['a\\'b', 'c\\\\d']\nx\n"},
        {"body ending in a break", {}, "x\n", "2024-05-01 21:07:33 TarvoOnlineService pid=4242 argv=[]\nx\n\n"},
    };
    // The executable path is cut down to its last part. Arguments are put in single quotes, with a
    // backslash before a quote or backslash inside them. One line break follows the body whatever
    // it ends in, so a body that already ends in a break leaves an empty line.
    for (const Case& c : cases) {
        EXPECT_EQ(format_failure_entry("2024-05-01 21:07:33", "/Applications/Foo/TarvoOnlineService", 4242,
                                       c.arguments, c.body),
                  c.expected)
            << c.name;
    }
}

// A private runtime folder for the log, and a shared temporary folder
// beside it where another user could plant names.
struct LogFolders {
    QTemporaryDir runtime;
    QTemporaryDir shared;
    // The folders are declared above because these initialisers read their paths, and members are
    // built in declaration order.
    tarvo::testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
    tarvo::testing::ScopedEnv shared_env{"TMPDIR", shared.path().toUtf8()};
    std::string log() const { return runtime.path().toStdString() + "/Tarvo/worker_bootstrap_errors.log"; }
};

unsigned mode_of(const std::string& path) {
    struct stat st {};
    // lstat describes a link itself and not its target. The failure value 01000 lies outside the
    // 0777 mask, so it can equal no real permission.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

TEST(WorkerBootstrapLog, AppendsEntriesInThePrivateTarvoFolder) {
    LogFolders folders;
    const std::string path = worker_bootstrap_log_path();
    EXPECT_EQ(path, folders.log());
    _log_failure(std::string("first"));
    try {
        throw std::runtime_error("pipe closed");
    } catch (...) {
        _log_failure();  // no details: the handled error describes itself
    }
    const std::string text = read_all(path);
    EXPECT_NE(text.find("pid=" + std::to_string(::getpid())), std::string::npos);
    EXPECT_NE(text.find("\nfirst\n"), std::string::npos);
    EXPECT_NE(text.find("std::runtime_error: pipe closed"), std::string::npos);
    EXPECT_LT(text.find("first"), text.find("pipe closed")) << "entries are appended in order";
    EXPECT_EQ(mode_of(folders.runtime.path().toStdString() + "/Tarvo"), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
}

// Names planted by another user never receive the entry, which holds the
// worker's command line and configuration.
TEST(WorkerBootstrapLog, PlantedNamesNeverReceiveTheEntry) {
    struct Case {
        const char* name;
        std::function<void(const LogFolders&, const std::string& bait)> plant;
        bool entry_in_private_log;
    } cases[] = {
        {"link at the old shared temporary name",
         [](const LogFolders& f, const std::string& bait) {
             std::filesystem::create_directory(f.shared.path().toStdString() + "/Tarvo");
             std::filesystem::create_symlink(bait, f.shared.path().toStdString() + "/Tarvo/worker_bootstrap_errors.log");
         },
         true},
        {"the private folder is a link",
         [](const LogFolders& f, const std::string& bait) {
             std::filesystem::create_directory_symlink(std::filesystem::path(bait).parent_path(),
                                                       f.runtime.path().toStdString() + "/Tarvo");
         },
         false},
        {"the log is a link",
         [](const LogFolders& f, const std::string& bait) {
             std::filesystem::create_directory(f.runtime.path().toStdString() + "/Tarvo");
             std::filesystem::create_symlink(bait, f.log());
         },
         false},
    };
    for (const Case& c : cases) {
        LogFolders folders;
        QTemporaryDir elsewhere;
        // The bait has the log's own file name, so a write that followed the linked folder would
        // land exactly in it.
        const std::string bait = elsewhere.path().toStdString() + "/worker_bootstrap_errors.log";
        std::ofstream(bait) << "";
        c.plant(folders, bait);
        _log_failure(std::string("--config={\"token_store_path\": \"/home/victim\"}"));
        EXPECT_EQ(read_all(bait), "") << c.name;
        // The first case leaves the private folder usable. In the other two the entry is dropped
        // rather than written through a link.
        EXPECT_EQ(read_all(folders.log()).find("victim") != std::string::npos, c.entry_in_private_log) << c.name;
    }
}

TEST(WorkerBootstrapLog, ExistingLogOpenToOthersIsTightened) {
    LogFolders folders;
    std::filesystem::create_directory(folders.runtime.path().toStdString() + "/Tarvo");
    std::ofstream(folders.log()) << "old\n";
    ::chmod(folders.log().c_str(), 0644);
    _log_failure(std::string("new"));
    EXPECT_EQ(mode_of(folders.log()), 0600u);
    EXPECT_EQ(read_all(folders.log()).rfind("old\n", 0), 0u) << "appended, never truncated";
}

TEST(WorkerBootstrapLog, UnwritableFolderIsSwallowed) {
    LogFolders folders;
    // A plain file where the "Tarvo" folder should be: nothing can be created.
    const std::string blocker = folders.runtime.path().toStdString() + "/Tarvo";
    std::ofstream(blocker) << "blocker";
    EXPECT_NO_THROW(_log_failure(std::string("lost")));
    EXPECT_EQ(read_all(blocker), "blocker");
}

TEST(WorkerBootstrapEntryDeathTest, StartedDirectlySaysSoAndExitsWithOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            spawn_facility().child_handshake = [] { return std::optional<int>(); };
            run_worker_entry("TarvoOnlineService");
        },
        ::testing::ExitedWithCode(1), "TarvoOnlineService is an internal worker executable\\.");
}

TEST(WorkerBootstrapEntryDeathTest, TaskStatusEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An optional with a value is the status of a finished task; even 0 must end the process and
    // not be taken for a missing handshake.
    EXPECT_EXIT(
        {
            spawn_facility().child_handshake = [] { return std::optional<int>(0); };
            run_worker_entry("TarvoOnlineService");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WorkerBootstrapEntryDeathTest, FailedHandshakeIsLoggedAndExitsWithThree) {
    // Forked, so the child writes into this test's own temporary folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    // A child started afresh would make its own folders under other names, and the parent would
    // then find no log to read.
    LogFolders folders;
    EXPECT_EXIT(
        {
            spawn_facility().child_handshake = []() -> std::optional<int> {
                throw std::runtime_error("console pipe is closed");
            };
            run_worker_entry("TarvoOnlineService");
        },
        ::testing::ExitedWithCode(EXIT_BOOTSTRAP_FAILED), "");
    const std::string text = read_all(folders.log());
    EXPECT_NE(text.find("console pipe is closed"), std::string::npos) << text;
}

TEST(WorkerBootstrapEntryDeathTest, EscapingErrorIsLoggedNotShown) {
    // The forked child shares the folders made below, and the parent reads the log from them once
    // the child has exited.
    GTEST_FLAG_SET(death_test_style, "fast");
    LogFolders folders;
    EXPECT_EXIT(
        {
            prepare_compiled_worker();
            // An error nobody catches: it reaches the last-resort handler.
            std::thread([] { throw std::logic_error("escaped the main routine"); }).join();
        },
        ::testing::ExitedWithCode(1), "");
    // An exception that leaves a thread function calls std::terminate, and join does not rethrow
    // it. The exit code 1 above, in place of an abort signal, shows that the installed handler
    // ran.
    const std::string text = read_all(folders.log());
    EXPECT_NE(text.find("std::logic_error: escaped the main routine"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvo::core
