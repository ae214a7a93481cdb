#include "app/core/worker_bootstrap.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "support/scoped_env.h"

namespace tarvo::core {
namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A duplication step that fails with the scripted errors, then answers 77.
struct ScriptedStep {
    std::vector<std::function<void()>> failures;
    int calls = 0;
    std::uintptr_t operator()(const HandleDuplication&) {
        const int index = calls++;
        if (index < static_cast<int>(failures.size())) failures[index]();
        return 77;
    }
};

std::function<void()> denied(std::optional<int> code) {
    return [code] { throw PermissionError("denied", code); };
}

TEST(WorkerBootstrapRetry, TransientAccessDenialIsRetriedWithTheFixedWaits) {
    auto step = std::make_shared<ScriptedStep>();
    step->failures = {denied(5), denied(5), denied(5)};
    std::vector<double> waits;
    DuplicateHandleStep wrapped = duplicate_with_transient_access_retry(
        [step](const HandleDuplication& r) { return (*step)(r); }, [&](double s) { waits.push_back(s); });
    EXPECT_EQ(wrapped({1, 2}), 77u);
    EXPECT_EQ(step->calls, 4);
    EXPECT_EQ(waits, (std::vector<double>{0.05, 0.1, 0.2}));
}

TEST(WorkerBootstrapRetry, PersistentDenialMakesNineAttemptsThenPassesTheLastFailure) {
    auto step = std::make_shared<ScriptedStep>();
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
    for (const Case& c : cases) {
        EXPECT_EQ(format_failure_entry("2024-05-01 21:07:33", "/Applications/Foo/TarvoOnlineService", 4242,
                                       c.arguments, c.body),
                  c.expected)
            << c.name;
    }
}

TEST(WorkerBootstrapLog, AppendsEntriesInTheTarvoTemporaryFolder) {
    QTemporaryDir temp;
    tarvo::testing::ScopedEnv tmpdir("TMPDIR", temp.path().toUtf8());
    const std::string path = worker_bootstrap_log_path();
    EXPECT_EQ(path, temp.path().toStdString() + "/Tarvo/worker_bootstrap_errors.log");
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
}

TEST(WorkerBootstrapLog, UnwritableFolderIsSwallowed) {
    QTemporaryDir temp;
    // A plain file where the "Tarvo" folder should be: nothing can be created.
    std::ofstream(temp.path().toStdString() + "/Tarvo") << "blocker";
    tarvo::testing::ScopedEnv tmpdir("TMPDIR", temp.path().toUtf8());
    EXPECT_NO_THROW(_log_failure(std::string("lost")));
    EXPECT_EQ(read_all(temp.path().toStdString() + "/Tarvo"), "blocker");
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
    QTemporaryDir temp;
    tarvo::testing::ScopedEnv tmpdir("TMPDIR", temp.path().toUtf8());
    EXPECT_EXIT(
        {
            spawn_facility().child_handshake = []() -> std::optional<int> {
                throw std::runtime_error("console pipe is closed");
            };
            run_worker_entry("TarvoOnlineService");
        },
        ::testing::ExitedWithCode(EXIT_BOOTSTRAP_FAILED), "");
    const std::string text = read_all(temp.path().toStdString() + "/Tarvo/worker_bootstrap_errors.log");
    EXPECT_NE(text.find("console pipe is closed"), std::string::npos) << text;
}

TEST(WorkerBootstrapEntryDeathTest, EscapingErrorIsLoggedNotShown) {
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir temp;
    tarvo::testing::ScopedEnv tmpdir("TMPDIR", temp.path().toUtf8());
    EXPECT_EXIT(
        {
            prepare_compiled_worker();
            // An error nobody catches: it reaches the last-resort handler.
            std::thread([] { throw std::logic_error("escaped the main routine"); }).join();
        },
        ::testing::ExitedWithCode(1), "");
    const std::string text = read_all(temp.path().toStdString() + "/Tarvo/worker_bootstrap_errors.log");
    EXPECT_NE(text.find("std::logic_error: escaped the main routine"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvo::core
