/*
 * Checks how a folder private to the user is made and chosen, with real folders, links and modes
 * under a throwaway root. The first test puts a path in some state, runs ensure_private_dir on it
 * and compares the verdict and the final mode. The second drives user_private_dir through two
 * environment variables, which are process-wide and therefore saved before the cases and put back
 * after them.
 */
#include "app/utils/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace tarvo::utils;
namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path root;
    Scratch() {
        std::string templ = (fs::temp_directory_path() / "private_dir_XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given and returns that same buffer, so it
        // needs a writable string, and the path is copied before templ goes away.
        root = ::mkdtemp(templ.data());
    }
    ~Scratch() { fs::remove_all(root); }
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

}  // namespace

TEST(PrivateDir, CreatesTightensAndRefuses) {
    Scratch s;
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> prepare;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"new, with missing parents", [](const fs::path&) {}, true},
        {"ours, open to others", [](const fs::path& d) { fs::create_directories(d); ::chmod(d.c_str(), 0777); }, true},
        {"a symbolic link to a folder",
         [&](const fs::path& d) { fs::create_directories(d.parent_path()); fs::create_directory(s.root / "elsewhere");
                                  fs::create_directory_symlink(s.root / "elsewhere", d); }, false},
        {"a plain file", [](const fs::path& d) { fs::create_directories(d.parent_path()); std::ofstream(d) << "x"; }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own numbered tree, such as 1/a/b for the first, so nothing prepared
        // by one can affect the next.
        const fs::path dir = s.root / std::to_string(++n) / "a" / "b";
        c.prepare(dir);
        const auto result = ensure_private_dir(dir);
        EXPECT_EQ(result.ok, c.ok) << c.label << ": " << result.error;
        if (c.ok) EXPECT_EQ(mode_of(dir), 0700u) << c.label;
        else EXPECT_FALSE(result.error.empty()) << c.label;
    }
    EXPECT_NE(mode_of(s.root / "elsewhere"), 0700u);  // the link's target was left alone
}

TEST(PrivateDir, RuntimeFolderMustBePrivateElseTheCacheIsUsed) {
    Scratch s;
    const fs::path runtime = s.root / "run", cache = s.root / "cache";
    fs::create_directories(runtime);
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because a later setenv may invalidate the pointer from getenv. After that
    // the pointer only tells an unset variable from a set one.
    const std::string saved_runtime = old_runtime ? old_runtime : "";
    const char* old_cache = std::getenv("XDG_CACHE_HOME");
    const std::string saved_cache = old_cache ? old_cache : "";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    struct Case {
        unsigned runtime_mode;
        const char* runtime_env;
        fs::path expected;
    };
    // The runtime folder is taken when its path is absolute and its mode shuts others out. Mode
    // 0755 fails the second condition and "relative/run" the first, so both end in the cache
    // folder.
    const std::vector<Case> cases = {
        {0700, runtime.c_str(), runtime / "tarvo-x"},
        {0755, runtime.c_str(), cache / "tarvo-x"},
        {0700, "relative/run", cache / "tarvo-x"},
    };
    for (const auto& c : cases) {
        ::chmod(runtime.c_str(), c.runtime_mode);
        ::setenv("XDG_RUNTIME_DIR", c.runtime_env, 1);
        EXPECT_EQ(user_private_dir("tarvo-x"), c.expected) << c.runtime_env << " " << c.runtime_mode;
        EXPECT_EQ(mode_of(c.expected), 0700u);
    }
    if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
    if (old_cache) ::setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
}
