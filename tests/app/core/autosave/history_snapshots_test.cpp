/*
 * Checks which history snapshots are deleted when a folder exceeds its limit. The tests fill a
 * temporary folder with files of chosen names and ages, call prune_history_snapshots and look at
 * what is left and what was logged. Without a record of the order of making, modification times
 * decide; a caller that names the snapshot it has just made gets it recorded, and recorded
 * snapshots outrank the rest. Files whose names do not match the snapshot pattern are neither
 * counted nor deleted.
 */
#include "app/core/autosave/history_snapshots.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>
#include <set>

#include "tests/app/core/autosave/autosave_test_support.h"

using namespace tarvo::core::autosave;
using autosave_test::LogCapture;
using autosave_test::TempDir;
using autosave_test::write_file;
namespace fs = std::filesystem;

namespace {
constexpr const char* WORKER_LOG = "app.core.autosave.save_worker";

// Writes a snapshot whose modification time is `age` seconds in the past.
void snapshot(const fs::path& dir, const std::string& name, int age) {
    write_file(dir / name, name);
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}
// Looks at the entry itself and does not follow a link, so a dangling link counts as present.
bool has(const fs::path& dir, const std::string& name) { return fs::exists(fs::symlink_status(dir / name)); }
}  // namespace

// A name matches if it has \"_backup_\" and ends in .qivs or .json, in lower case. The parts
// around the marker may be empty, as in _backup_.json, but a further suffix such as .tmp rules the
// file out.
TEST(PruneHistory, NameMatching) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {{"x_backup_1.qivs", true}, {"x_backup_.qivs", true}, {"_backup_.json", true},
                 {"x_backup.qivs", false},  {"x_backup_1.qivs.tmp", false}, {"manifest.json", false},
                 {"x_backup_1.QIVS", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_history_snapshot_name(QString::fromUtf8(c.name)), c.matches) << c.name;
}

TEST(PruneHistory, WithinLimitNothingHappens) {
    TempDir dir;
    // Exactly as many as the limit allows, so the boundary itself must delete nothing.
    for (int i = 0; i < 20; ++i) snapshot(dir.path, "s_backup_" + std::to_string(i) + ".qivs", i);
    LogCapture log(WORKER_LOG);
    prune_history_snapshots(dir.q(""), AUTOSAVE_HISTORY_KEEP_COUNT);
    EXPECT_EQ(autosave_test::entry_count(dir.path), 20u);
    EXPECT_TRUE(log.lines.isEmpty());
    // A folder that does not exist is no error and logs nothing, even with a limit of 0.
    prune_history_snapshots(dir.q("missing"), 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(PruneHistory, OldestOfBothKindsGoByModificationTime) {
    TempDir dir;
    // Names carry stamps opposite to the times: the times decide.
    for (int i = 0; i < 18; ++i) snapshot(dir.path, "s_backup_" + std::to_string(100 + i) + ".qivs", 10 + i);
    for (int i = 0; i < 5; ++i) snapshot(dir.path, "s_backup_" + std::to_string(i) + ".json", 5 + i * 10);
    snapshot(dir.path, "manifest.json", 1000);
    snapshot(dir.path, "x_backup.qivs", 1000);
    prune_history_snapshots(dir.q(""), 20);
    // Oldest three of all 23: .json at age 45, 35 and the .qivs at age 27.
    EXPECT_FALSE(has(dir.path, "s_backup_4.json"));
    EXPECT_FALSE(has(dir.path, "s_backup_3.json"));
    EXPECT_FALSE(has(dir.path, "s_backup_117.qivs"));
    // At age 26 this is the oldest survivor, one second younger than the last file deleted.
    EXPECT_TRUE(has(dir.path, "s_backup_116.qivs"));
    EXPECT_TRUE(has(dir.path, "manifest.json"));
    EXPECT_TRUE(has(dir.path, "x_backup.qivs"));
    // 25 files less 3. The manifest and x_backup.qivs stay although they are by far the oldest.
    EXPECT_EQ(autosave_test::entry_count(dir.path), 22u);

    // A limit of 0 clears every snapshot and leaves just the two files that do not match.
    prune_history_snapshots(dir.q(""), 0);
    EXPECT_EQ(autosave_test::entry_count(dir.path), 2u);
}

TEST(PruneHistory, UndeletableEntryCostsOnlyItself) {
    TempDir dir;
    snapshot(dir.path, "a_backup_1.qivs", 1);
    // A folder with a snapshot's name and the greatest age: it is due for deletion first, but
    // cannot be removed as a file.
    fs::create_directory(dir.path / "old_backup_0.qivs");
    fs::last_write_time(dir.path / "old_backup_0.qivs", fs::file_time_type::clock::now() - std::chrono::seconds(100));
    snapshot(dir.path, "b_backup_2.qivs", 50);
    LogCapture log(WORKER_LOG);
    prune_history_snapshots(dir.q(""), 1);
    EXPECT_TRUE(has(dir.path, "a_backup_1.qivs"));
    // The failure on the folder must not end the run, so the next one due is still deleted, and
    // there is one warning.
    EXPECT_FALSE(has(dir.path, "b_backup_2.qivs"));
    EXPECT_TRUE(has(dir.path, "old_backup_0.qivs"));
    EXPECT_EQ(log.count(QtWarningMsg), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("删除旧历史快照失败")));
}

TEST(PruneHistory, DanglingLinkStopsBeforeAnyDeletion) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) snapshot(dir.path, "s_backup_" + std::to_string(i) + ".qivs", i);
    // The link's target does not exist, so its time cannot be read. The order is then incomplete
    // and nothing may be deleted: all four entries stay, though the limit is 1.
    fs::create_symlink(dir.path / "gone", dir.path / "z_backup_9.qivs");
    LogCapture log(WORKER_LOG);
    prune_history_snapshots(dir.q(""), 1);
    EXPECT_EQ(autosave_test::entry_count(dir.path), 4u);
    EXPECT_TRUE(log.contains(QStringLiteral("历史快照清理失败")));
}

// One run of the console a day ahead (25 snapshots), the next at the right
// time (10): the newest 20 made survive, whatever the stamps in their names
// and their modification times say, and the folder keeps its limit.
TEST(PruneHistory, TheNewestMadeSurviveAClockSetBack) {
    TempDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    int version = 0;
    // Acts as one save under the given clock: stamp and modification time both follow that clock,
    // and the content is a running number that tells the true order. Pruning runs after each one,
    // as the order record grows with each call.
    const auto make = [&](const QDateTime& clock) {
        const std::string name = "s_backup_" + clock.toString("yyyyMMdd_HHmmss_zzz000").toStdString() + ".qivs";
        write_file(dir.path / name, std::to_string(version++));
        fs::last_write_time(dir.path / name, fs::file_time_type::clock::now() +
                                                 std::chrono::seconds(now.secsTo(clock)));
        prune_history_snapshots(dir.q(""), AUTOSAVE_HISTORY_KEEP_COUNT, dir.q(name));
    };
    for (int i = 0; i < 25; ++i) make(now.addDays(1).addSecs(i));
    // These ten carry times about a day before the first 25. Ranked by time, they would be the
    // first to go.
    for (int i = 0; i < 10; ++i) make(now.addSecs(i));

    std::set<int> kept;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        // Skips entries that are not snapshots, whose content need not be a number for stoi.
        if (!is_history_snapshot_name(QString::fromStdString(e.path().filename().string()))) continue;
        kept.insert(std::stoi(autosave_test::read_file(e.path())));
    }
    std::set<int> expected;
    // 35 were made, numbered 0 to 34; the last 20 of them are 15 to 34.
    for (int v = 15; v < 35; ++v) expected.insert(v);
    EXPECT_EQ(kept, expected);
}

// Snapshots made before the order record existed rank below the recorded
// ones, among themselves by their stamps.
TEST(PruneHistory, UnrecordedSnapshotsRankBelowRecordedOnes) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) snapshot(dir.path, "s_backup_2000010" + std::to_string(i + 1) + "_000000.qivs", 0);
    // Recorded, although its stamp and time are the oldest of all.
    snapshot(dir.path, "s_backup_19990101_000000.qivs", 5000);
    // Naming the file here is what records it. It takes one of the two places, and the other goes
    // to the latest stamp among the unrecorded three, 20000103.
    prune_history_snapshots(dir.q(""), 2, dir.q("s_backup_19990101_000000.qivs"));
    EXPECT_TRUE(has(dir.path, "s_backup_19990101_000000.qivs"));
    EXPECT_TRUE(has(dir.path, "s_backup_20000103_000000.qivs"));
    EXPECT_FALSE(has(dir.path, "s_backup_20000102_000000.qivs"));
    EXPECT_FALSE(has(dir.path, "s_backup_20000101_000000.qivs"));
}
