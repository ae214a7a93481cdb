#pragma once
// Gives a test process a temporary folder of its own and points TMPDIR at it,
// so every temporary file, folder and local socket the tests make lands there
// and goes with it at exit, however the test left it. Child processes (death
// tests, crash children, helper programs) inherit TMPDIR and so stay inside.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tarvo::testing {

class TestTempRoot {
public:
    TestTempRoot() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/t-XXXXXX";
        if (!::mkdtemp(templ.data())) return;  // tests then use the shared folder as before
        _path = templ;
        ::setenv("TMPDIR", _path.c_str(), 1);
        current() = _path;
        // exit() from inside a test skips main's locals.
        std::atexit([] { remove(current()); });
    }
    ~TestTempRoot() { remove(_path); }
    TestTempRoot(const TestTempRoot&) = delete;
    TestTempRoot& operator=(const TestTempRoot&) = delete;
    const std::string& path() const { return _path; }

private:
    static std::string& current() {
        static std::string path;
        return path;
    }
    static void remove(const std::string& path) {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string _path;
};

}  // namespace tarvo::testing
