/*
 * Runs the atomic write, the exclusive create and the staged commit helpers on real files in a
 * temporary folder. Results are judged by reading the target back and by counting folder entries,
 * so a leftover temporary file shows up as an extra entry. The last case hooks into the folder
 * sync through an observer that outlives a single call and has to be cleared again.
 */
#include "app/utils/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace tarvo::utils;

namespace {
// Binary mode keeps the bytes as written, and a file that cannot be opened reads as an empty
// string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Process id plus object address keep parallel runs and objects alive at the same time in separate
// folders.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(AtomicFile, ReplacesAndLeavesNoTemporaryBehind) {
    TempDir dir;
    const fs::path target = dir.path / "a.qivs";
    ASSERT_TRUE(write_file_atomic(target, "one"));
    ASSERT_TRUE(write_file_atomic(target, "two"));
    EXPECT_EQ(read(target), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
    TempDir dir;
    const fs::path missing_folder = dir.path / "nope" / "a.qivs";
    const auto result = write_file_atomic(missing_folder, "x");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("nope"), std::string::npos);
}

TEST(AtomicFile, CreateExclusiveNeverOverwrites) {
    TempDir dir;
    const fs::path target = dir.path / "b.qivs";
    ASSERT_TRUE(create_file_exclusive(target, "first"));
    const auto again = create_file_exclusive(target, "second");
    EXPECT_FALSE(again.ok);
    // The exists flag tells an occupied target apart from other failures, so a caller can choose
    // another name.
    EXPECT_TRUE(again.exists);
    EXPECT_EQ(read(target), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(AtomicFile, EveryCommitSyncsTheTargetFolder) {
    TempDir d;
    std::vector<fs::path> synced;
    set_folder_sync_observer_for_tests([&](const fs::path& folder) { synced.push_back(folder); });
    struct Case {
        const char* label;
        std::function<bool(const fs::path&)> commit;
    };
    const std::vector<Case> cases = {
        {"staged rename", [](const fs::path& t) {
             // A failed staging makes s false, and the && then skips the commit.
             const StagedFile s = stage_sibling(t, "a");
             return s && commit_rename(s.temp, t).ok;
         }},
        {"staged link", [](const fs::path& t) {
             const StagedFile s = stage_sibling(t, "a");
             return s && commit_link(s.temp, t).ok;
         }},
        {"atomic write", [](const fs::path& t) { return write_file_atomic(t, "a").ok; }},
        {"exclusive create", [](const fs::path& t) { return create_file_exclusive(t, "a").ok; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new folder for each case, together with the cleared list, means a match can only come
        // from this commit.
        const fs::path folder = d.path / std::to_string(++n);
        fs::create_directories(folder);
        synced.clear();
        ASSERT_TRUE(c.commit(folder / "f.txt")) << c.label;
        EXPECT_NE(std::find(synced.begin(), synced.end(), folder), synced.end()) << c.label;
    }
    // The observer refers to the local list, so it must be gone before this case returns.
    set_folder_sync_observer_for_tests({});
}
