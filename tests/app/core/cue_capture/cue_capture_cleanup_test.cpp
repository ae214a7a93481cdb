/*
 * Tests how recorded sessions are deleted: routine_pass weeds the upload folder by state, run id
 * and age, full_pass empties it and removes the install key, and CueCaptureCleanup runs such
 * passes in the background. session() and manifest() build folders whose modification time is
 * their age relative to a fixed NOW, so the limits can be hit to the second. A full pass is bound
 * to the generation it was launched for and gives up when that has moved on or the latch stays
 * held. The purge owed after a withdrawal is cleared by a complete full pass, not by a routine or
 * overtaken one.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

#include "app/core/cue_capture/capture_run.h"
#include "app/core/cue_capture/cue_capture_cleanup.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/cue_capture/cue_capture_consent.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace cc = tarvo::core::cue_capture;
namespace fs = std::filesystem;

namespace {

constexpr double NOW = 2'000'000'000.0;
constexpr double DAY = 86400.0;

// Pads with zeros to the 32 lowercase hex digits of a session name, so 10 gives 31 digits of
// padding and value ending in "0a". The buffer has one more place for the terminator.
std::string hex_name(int n) {
    char buf[33];
    std::snprintf(buf, sizeof(buf), "%032x", n);
    return buf;
}

void set_mtime(const fs::path& p, double t) {
    struct utimbuf times {static_cast<time_t>(t), static_cast<time_t>(t)};
    ::utime(p.c_str(), &times);
}

// The time is set last, because writing the manifest into the folder would update it again. An
// empty manifest text leaves the folder without a session file.
fs::path session(const fs::path& root, const std::string& name, const std::string& manifest, double mtime) {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    if (!manifest.empty()) std::ofstream(dir / cc::SESSION_FILE) << manifest;
    set_mtime(dir, mtime);
    return dir;
}

// A null state is written as JSON null, which marks a session as unfinished; a null run_id leaves
// the field out altogether.
std::string manifest(const char* state, const char* run_id = "runA") {
    std::string m = R"({"tier": "cue_ids", "upload_state": )";
    m += state ? std::string("\"") + state + "\"" : "null";
    if (run_id) m += std::string(R"(, "run_id": ")") + run_id + "\"";
    return m + "}";
}

}  // namespace

class CleanupTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Only names the folder. Tests create it themselves or through session(), and one relies on
    // its absence.
    fs::path root() const { return fs::path(tmp.path().toStdString()) / "upload"; }
};

TEST_F(CleanupTest, RoutinePassDecidesEachEntry) {
    fs::create_directories(root());
    struct Case {
        std::string name;
        std::string manifest;
        double age;
        bool stays;
    };
    // For unfinished sessions the run id decides and not the age: 90 days old stays when it
    // belongs to this run, 10 seconds old goes when it does not. Both age limits are strict, so
    // exactly one day or 30 days stays and one second more goes.
    const std::vector<Case> cases{
        {hex_name(1), manifest(nullptr, "runA"), 90 * DAY, true},   // unfinished, this run
        {hex_name(2), manifest(nullptr, "runB"), 10, false},        // unfinished, earlier run
        {hex_name(3), manifest(nullptr, nullptr), 10, false},       // no run id
        {hex_name(4), "{broken", 10, true},                         // damaged, young
        {hex_name(5), "{broken", DAY + 1, false},                   // damaged, old
        {hex_name(6), R"({"tier": "other", "upload_state": null})", DAY + 1, false},
        {hex_name(7), "[1]", DAY, true},                            // exactly one day old
        {"0123456789ABCDEF0123456789ABCDEF", manifest(nullptr, "runB"), 10, true},  // not a session name
        {hex_name(8), manifest("pending"), 30 * DAY, true},          // exactly 30 days
        {hex_name(9), manifest("pending"), 30 * DAY + 1, false},
        {hex_name(10), manifest("sent"), 10, true},                  // other state, young
    };
    for (const auto& c : cases) session(root(), c.name, c.manifest, NOW - c.age);
    fs::create_directories(root() / ".del-abc");
    std::ofstream(root() / cc::STATUS_FILE) << "{}";
    std::ofstream(root() / cc::PURGING_FILE);
    std::ofstream(root() / "stray.txt") << "x";
    const fs::path outside = fs::path(tmp.path().toStdString()) / "outside";
    // Unfinished and from another run, so this session would be deleted if a pass followed one of
    // the links to it.
    session(outside.parent_path(), "outside", manifest(nullptr, "runB"), NOW - 10);
    fs::create_directory_symlink(outside, root() / hex_name(11));
    // Of the two links, this one is removed because of its name, but only the link goes. The one
    // with a session name is left in place.
    fs::create_symlink(outside, root() / ".del-link");

    EXPECT_TRUE(cc::routine_pass(root(), "runA", NOW));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(root() / c.name), c.stays) << c.name;
    EXPECT_FALSE(fs::exists(root() / ".del-abc"));
    EXPECT_TRUE(fs::exists(root() / cc::STATUS_FILE));
    EXPECT_TRUE(fs::exists(root() / cc::PURGING_FILE));
    EXPECT_TRUE(fs::exists(root() / "stray.txt"));
    EXPECT_TRUE(fs::is_symlink(root() / hex_name(11)));
    EXPECT_FALSE(fs::is_symlink(root() / ".del-link"));
    EXPECT_TRUE(fs::exists(outside / cc::SESSION_FILE));  // never followed
}

TEST_F(CleanupTest, RoutinePassKeepsTwentyNewestPending) {
    // Larger i means newer, and all are far younger than 30 days, so only the limit of 20 applies:
    // 25 less 20 leaves the five oldest, 0 to 4, to be deleted.
    for (int i = 0; i < 25; ++i) session(root(), hex_name(100 + i), manifest("pending"), NOW - 1000 + i);
    EXPECT_TRUE(cc::routine_pass(root(), "runA", NOW));
    for (int i = 0; i < 25; ++i) EXPECT_EQ(fs::exists(root() / hex_name(100 + i)), i >= 5) << i;
}

// Its content would condemn this folder, but a manifest that cannot be read gives no ground for
// deletion. The folder stays, the problem is logged and the pass reports itself incomplete.
TEST_F(CleanupTest, UnreadableManifestIsNotChecked) {
    tarvo::testing::LogCapture log;
    const fs::path dir = session(root(), hex_name(1), manifest(nullptr, "runB"), NOW - 10);
    ::chmod((dir / cc::SESSION_FILE).c_str(), 0);
    // Permissions do not stop root from reading, so the case cannot be set up there.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    EXPECT_FALSE(cc::routine_pass(root(), "runA", NOW));
    EXPECT_TRUE(fs::exists(dir));
    EXPECT_EQ(log.count_containing("Cue capture cleanup: an item was not checked: filesystem_error"), 1);
}

TEST_F(CleanupTest, MissingRootPassesAndFullPassRemovesKey) {
    const fs::path cfg = fs::path(tmp.path().toStdString()) / "cfg";
    fs::create_directories(cfg);
    const fs::path key = cfg / "cue_capture_install.key";
    std::ofstream(key) << std::string(32, 'k');
    // Temporary key files go when the name starts with the key name and a dot and ends in ".tmp",
    // even with nothing between. "other.tmp" lacks the start and the ".keep" file lacks the end,
    // so both stay.
    std::ofstream(cfg / "cue_capture_install.key.0011223344556677.tmp") << "t";
    std::ofstream(cfg / "cue_capture_install.key..tmp") << "t";
    std::ofstream(cfg / "other.tmp") << "t";
    std::ofstream(cfg / "cue_capture_install.key.tmp.keep") << "t";
    cc::CaptureRun run(key);
    // A folder that does not exist counts as a complete pass, and neither pass creates it.
    EXPECT_TRUE(cc::routine_pass(root(), run.run_id, NOW));
    EXPECT_TRUE(cc::full_pass(root(), run, 0, {}));
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(fs::exists(key));
    EXPECT_FALSE(fs::exists(cfg / "cue_capture_install.key.0011223344556677.tmp"));
    EXPECT_FALSE(fs::exists(cfg / "cue_capture_install.key..tmp"));
    EXPECT_TRUE(fs::exists(cfg / "other.tmp"));
    EXPECT_TRUE(fs::exists(cfg / "cue_capture_install.key.tmp.keep"));
}

TEST_F(CleanupTest, FullPassRemovesEverythingButNeverFollowsLinks) {
    session(root(), hex_name(1), manifest("pending"), NOW);
    std::ofstream(root() / cc::STATUS_FILE) << "{}";
    const fs::path outside = fs::path(tmp.path().toStdString()) / "keep";
    fs::create_directories(outside);
    std::ofstream(outside / "precious") << "x";
    fs::create_directory_symlink(outside, root() / "link");
    cc::CaptureRun run;
    int waited = 0;
    // The second function waits for a recorder that is still finishing. It must be called once,
    // with a time no longer than the writer limit.
    std::vector<cc::FinishingCapture> captures{{[] { return true; }, [&](double t) {
                                                    ++waited;
                                                    EXPECT_LE(t, cc::WRITER_WAIT_S);
                                                    return true;
                                                }}};
    EXPECT_TRUE(cc::full_pass(root(), run, 0, captures));
    EXPECT_EQ(waited, 1);
    EXPECT_TRUE(fs::exists(root()));
    // The folder itself remains but is empty: the link inside is gone, while the file behind it is
    // untouched.
    EXPECT_TRUE(fs::is_empty(root()));
    EXPECT_TRUE(fs::exists(outside / "precious"));
}

TEST_F(CleanupTest, FullPassStopsOnNewWithdrawalOrHeldLatch) {
    session(root(), hex_name(1), manifest("pending"), NOW);
    cc::CaptureRun run;
    run.withdraw();
    // The stale pass deletes no session and leaves the purging marker in place, so the work is
    // still visibly owed.
    EXPECT_FALSE(cc::full_pass(root(), run, 0, {}));  // launched for generation 0, now 1
    EXPECT_TRUE(fs::exists(root() / hex_name(1)));
    EXPECT_TRUE(fs::exists(root() / cc::PURGING_FILE));

    // Holds the latch for 5.5 seconds, longer than full_pass is willing to wait for it.
    std::thread holder([&] {
        std::lock_guard lock(run.latch);
        std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    });
    // Gives the thread time to take the latch first; otherwise the pass could get it and succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cc::full_pass(root(), run, 1, {}));
    // Once the holder is done, the same call with the same generation succeeds.
    holder.join();
    EXPECT_TRUE(fs::exists(root() / hex_name(1)));
    EXPECT_TRUE(cc::full_pass(root(), run, 1, {}));
    EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(CleanupTest, SchedulerClearsPurgeAfterCompleteFullPass) {
    QSettings store(tmp.filePath("s.ini"), QSettings::IniFormat);
    cc::CueCaptureConsent consent(&store, nullptr, true);
    auto run = std::make_shared<cc::CaptureRun>();
    session(root(), hex_name(1), manifest("pending"), NOW);
    cc::CueCaptureCleanup cleanup(&consent, run, root(), 10);
    QSignalSpy cleared(&cleanup, &cc::CueCaptureCleanup::purgeCleared);
    consent.choose(false);
    // Comes before the request, so that the pass is launched for the new generation and not
    // overtaken by it.
    run->withdraw();
    cleanup.request();
    cleanup.request();  // while running: one further pass
    EXPECT_TRUE(cleanup.is_running());
    // Waits for both, because the second request keeps the scheduler running after the first pass.
    // The count must be exactly 1, so the further pass may not clear again.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return cleared.count() == 1 && !cleanup.is_running(); }, 5000));
    EXPECT_FALSE(consent.purge_pending());
    EXPECT_FALSE(fs::exists(root() / hex_name(1)));
}

TEST_F(CleanupTest, RoutinePassAndStaleGenerationNeverClearPurge) {
    QSettings store(tmp.filePath("s.ini"), QSettings::IniFormat);
    cc::CueCaptureConsent consent(&store, nullptr, true);
    auto run = std::make_shared<cc::CaptureRun>();
    cc::CueCaptureCleanup cleanup(&consent, run, root(), 10);
    QSignalSpy cleared(&cleanup, &cc::CueCaptureCleanup::purgeCleared);
    // Leaves something for the routine pass to delete, as proof that it really ran before the
    // signal count is checked.
    fs::create_directories(root() / ".del-left");
    cleanup.start();  // routine: consent granted, nothing owed
    ASSERT_TRUE(tarvo::testing::wait_until(
        [&] { return !fs::exists(root() / ".del-left") && !cleanup.is_running(); }, 3000));
    EXPECT_EQ(cleared.count(), 0);
    consent.choose(false);
    cleanup.request();
    // The order is the point: the pass was launched for generation 0, which is now 1, so it cannot
    // complete and the purge stays pending.
    run->withdraw();  // overtakes the running full pass
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !cleanup.is_running(); }, 8000));
    EXPECT_EQ(cleared.count(), 0);
    EXPECT_TRUE(consent.purge_pending());
}
