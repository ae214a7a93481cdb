/*
 * Chooses one implementation of the file interface at compile time and hands it out through a
 * single accessor. The accessor looks at an atomic override pointer first and otherwise returns a
 * platform object built on first use, so a changed override takes effect from the next lookup.
 * Failures come back as false or an invalid handle; the cause stays behind in last_error() until a
 * later failure on the same thread replaces it.
 */
#include "app/core/autosave/windows_file_api.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvo::core::autosave {

namespace {

#ifdef _WIN32
class Kernel32FileApi final : public WindowsFileApi {
public:
    bool replace_file(const QString& replaced, const QString& replacement, const QString& backup,
                      std::uint32_t flags) override {
        // The two null arguments are reserved by ReplaceFileW. The utf16() pointers are
        // zero-terminated and stay valid for the call because the caller's strings are not changed
        // meanwhile.
        return ::ReplaceFileW(reinterpret_cast<LPCWSTR>(replaced.utf16()),
                              reinterpret_cast<LPCWSTR>(replacement.utf16()),
                              reinterpret_cast<LPCWSTR>(backup.utf16()), flags, nullptr,
                              nullptr) != 0;
    }
    std::intptr_t find_first_stream(const QString& file, int level, StreamData* data,
                                    std::uint32_t flags) override {
        HANDLE h = ::FindFirstStreamW(reinterpret_cast<LPCWSTR>(file.utf16()),
                                      static_cast<STREAM_INFO_LEVELS>(level), data, flags);
        // INVALID_HANDLE_VALUE is -1, so a failed search turns into INVALID_FIND_HANDLE by the
        // cast alone.
        return reinterpret_cast<std::intptr_t>(h);
    }
    bool find_next_stream(std::intptr_t handle, StreamData* data) override {
        return ::FindNextStreamW(reinterpret_cast<HANDLE>(handle), data) != 0;
    }
    bool find_close(std::intptr_t handle) override {
        return ::FindClose(reinterpret_cast<HANDLE>(handle)) != 0;
    }
    std::uint32_t last_error() override { return ::GetLastError(); }
};
using PlatformFileApi = Kernel32FileApi;
#else
// No named streams here; the replace moves the replaced file to the backup
// name and the replacement onto the replaced name, keeping both files'
// size and modification time as ReplaceFileW does.
class PosixFileApi final : public WindowsFileApi {
public:
    bool replace_file(const QString& replaced, const QString& replacement, const QString& backup,
                      std::uint32_t) override {
        const std::string a = replaced.toStdString();
        const std::string b = replacement.toStdString();
        const std::string c = backup.toStdString();
        std::error_code ec;
        // Both files are checked before anything moves, so a missing replacement does not leave
        // the replaced file stranded under its backup name.
        if (!std::filesystem::exists(a, ec)) return fail(WIN_ERROR_FILE_NOT_FOUND);
        if (!std::filesystem::exists(b, ec)) return fail(WIN_ERROR_FILE_NOT_FOUND);
        // With an empty backup name this step is skipped, and the rename below overwrites the
        // replaced file directly.
        if (!c.empty() && std::rename(a.c_str(), c.c_str()) != 0) return fail(errno_code());
        if (std::rename(b.c_str(), a.c_str()) != 0) {
            // Taken before the rollback, whose own rename may change errno; the caller then learns
            // why the replacement failed.
            const std::uint32_t code = errno_code();
            if (!c.empty()) std::rename(c.c_str(), a.c_str());
            return fail(code);
        }
        return true;
    }
    std::intptr_t find_first_stream(const QString& file, int, StreamData*, std::uint32_t) override {
        std::error_code ec;
        // An existing file reports end of streams and a missing one reports not found. Both return
        // the invalid handle, so only last_error() tells them apart.
        _error = std::filesystem::exists(file.toStdString(), ec) ? WIN_ERROR_HANDLE_EOF
                                                                 : WIN_ERROR_FILE_NOT_FOUND;
        return INVALID_FIND_HANDLE;
    }
    bool find_next_stream(std::intptr_t, StreamData*) override {
        _error = WIN_ERROR_HANDLE_EOF;
        return false;
    }
    bool find_close(std::intptr_t) override { return true; }
    std::uint32_t last_error() override { return _error; }

private:
    // Bit 29 marks application-defined codes, which keeps errno values apart from system ones:
    // ENOENT, 2, becomes 0x20000002 and is not mistaken for WIN_ERROR_FILE_NOT_FOUND.
    static std::uint32_t errno_code() { return 0x20000000u | static_cast<std::uint32_t>(errno); }
    bool fail(std::uint32_t code) {
        _error = code;
        return false;
    }
    // Kept per thread like GetLastError, so parallel calls don't overwrite each other's cause. A
    // successful replace leaves the old value in place.
    thread_local static std::uint32_t _error;
};
thread_local std::uint32_t PosixFileApi::_error = 0;
using PlatformFileApi = PosixFileApi;
#endif

std::atomic<WindowsFileApi*> g_override{nullptr};

}  // namespace

WindowsFileApi& windows_file_api() {
    if (WindowsFileApi* api = g_override.load()) return *api;
    static PlatformFileApi platform;
    return platform;
}

// Only the pointer is stored, without ownership: the object has to outlive its use through
// references already handed out.
void set_windows_file_api(WindowsFileApi* api) { g_override.store(api); }

}  // namespace tarvo::core::autosave
