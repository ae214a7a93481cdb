#include "app/core/autosave/leftover_temporaries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "tests/app/core/autosave/autosave_test_support.h"
#include "tests/support/temp_home.h"

using namespace tarvo::core::autosave;
using autosave_test::TempDir;
using autosave_test::write_file;
namespace fs = std::filesystem;

namespace {
void age(const fs::path& p, std::chrono::seconds by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}
bool has(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }
constexpr std::chrono::seconds OLD{3600};
}  // namespace

// Only the save pipeline's own leftovers go: the temporary-sibling name, a
// regular file of this user, resting long enough, and in a shared folder
// only those of the named script.
TEST(LeftoverTemporaries, RemovesOnlyOldOwnTemporarySiblings) {
    TempDir dir;
    const fs::path d = dir.path;
    struct Entry {
        const char* name;
        bool removed_for_stem;  // with stem "show"
        bool removed_for_any;   // without a stem
    };
    const Entry entries[] = {
        {".show_abcdefghijkl.tmp", true, true},
        {".show.v2_0123456789az.tmp", false, true},
        {".other_abcdefghijkl.tmp", false, true},
        {"show_abcdefghijkl.tmp", false, false},     // no leading dot
        {".show_ABCDEFGHIJKL.tmp", false, false},    // not the random alphabet
        {".show_abcdefghijk.tmp", false, false},     // one character short
        {".show_abcdefghijkl.tmp.bak", false, false},
        {"._abcdefghijkl.tmp", false, false},        // no stem
        {"show.qivs", false, false},
    };
    const auto make = [&] {
        for (const Entry& e : entries) {
            write_file(d / e.name, "x");
            age(d / e.name, OLD);
        }
        // Fresh: a save may still be writing it.
        write_file(d / ".show_freshfreshfr.tmp", "x");
        // Another user's, a link and a folder of the pattern stay.
        write_file(d / ".show_otheruserabc.tmp", "x");
        age(d / ".show_otheruserabc.tmp", OLD);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown((d / ".show_otheruserabc.tmp").c_str(), 4321, static_cast<gid_t>(-1)), 0);
        }
        write_file(d / "target.txt", "keep");
        fs::create_symlink(d / "target.txt", d / ".show_linklinklink.tmp");
        fs::create_directory(d / ".show_folderfolder.tmp");
        age(d / ".show_folderfolder.tmp", OLD);
        // Ahead of the clock: no evidence of age.
        write_file(d / ".show_futurefuture.tmp", "x");
        fs::last_write_time(d / ".show_futurefuture.tmp", fs::file_time_type::clock::now() + OLD);
    };
    const auto check = [&](bool with_stem, const QStringList& removed) {
        int expected = 0;
        for (const Entry& e : entries) {
            const bool gone = with_stem ? e.removed_for_stem : e.removed_for_any;
            expected += gone ? 1 : 0;
            EXPECT_EQ(!has(d / e.name), gone) << e.name << (with_stem ? " (stem)" : "");
        }
        EXPECT_EQ(removed.size(), expected);
        EXPECT_TRUE(has(d / ".show_freshfreshfr.tmp"));
        if (::geteuid() == 0) {
            EXPECT_TRUE(has(d / ".show_otheruserabc.tmp"));
        }
        EXPECT_TRUE(has(d / ".show_linklinklink.tmp"));
        EXPECT_TRUE(has(d / "target.txt"));
        EXPECT_TRUE(has(d / ".show_folderfolder.tmp"));
        EXPECT_TRUE(has(d / ".show_futurefuture.tmp"));
    };
    make();
    check(true, remove_leftover_save_temporaries(dir.q(""), QStringLiteral("show")));
    fs::remove_all(d);
    fs::create_directories(d);
    make();
    check(false, remove_leftover_save_temporaries(dir.q("")));
    EXPECT_TRUE(remove_leftover_save_temporaries(dir.q("missing")).isEmpty());
}

// What a killed save leaves (the staged sibling that was never renamed) is
// matched by the pattern, in each of the store's script and history folders.
TEST(LeftoverTemporaries, TheStoreSweepReachesScriptAndHistoryFolders) {
    tarvo::testing::TempHome home;
    const fs::path store(tarvo::persistence::get_script_store_dir(QStringLiteral("doc-1")).toStdString());
    const fs::path history = store / "history";
    fs::create_directories(history);
    std::vector<fs::path> leftovers;
    for (const fs::path& target : {store / "draft.autosave.qivs", store / "manifest.json",
                                   history / "s_backup_20260101_000000_000000.qivs"}) {
        const tarvo::utils::StagedFile staged = tarvo::utils::stage_sibling(target, "partial");
        ASSERT_TRUE(staged) << staged.error;
        age(staged.temp, OLD);
        leftovers.push_back(staged.temp);
    }
    write_file(store / "draft.autosave.qivs", "draft");
    const QStringList removed = remove_leftover_save_temporaries_in_store();
    EXPECT_EQ(removed.size(), 3);
    for (const fs::path& p : leftovers) EXPECT_FALSE(has(p)) << p;
    EXPECT_TRUE(has(store / "draft.autosave.qivs"));
}
