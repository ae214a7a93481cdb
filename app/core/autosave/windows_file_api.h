#pragma once
// The few kernel32 file functions that the guarded replace and the copy of
// named data streams need. On Windows they are the real calls; elsewhere a
// POSIX form stands in (a replace made of two renames, files without named
// streams), so the logic above them builds and runs on every platform.
#include <QString>
#include <cstdint>

namespace tarvo::core::autosave {

// Layout of WIN32_FIND_STREAM_DATA: stream size, then MAX_PATH + 36 UTF-16
// units of ":" + name + ":$DATA", zero-terminated.
struct StreamData {
    std::int64_t size = 0;
    char16_t name[296] = {};
    QString name_text() const { return QString::fromUtf16(name); }
};

constexpr std::intptr_t INVALID_FIND_HANDLE = -1;
constexpr std::uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t WIN_ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t WIN_ERROR_HANDLE_EOF = 38;
constexpr std::uint32_t WIN_ERROR_INVALID_PARAMETER = 87;

class WindowsFileApi {
public:
    virtual ~WindowsFileApi() = default;
    // ReplaceFileW(replaced, replacement, backup, flags, nullptr, nullptr).
    virtual bool replace_file(const QString& replaced, const QString& replacement,
                              const QString& backup, std::uint32_t flags) = 0;
    virtual std::intptr_t find_first_stream(const QString& file, int info_level, StreamData* data,
                                            std::uint32_t flags) = 0;
    virtual bool find_next_stream(std::intptr_t handle, StreamData* data) = 0;
    virtual bool find_close(std::intptr_t handle) = 0;
    // The calling thread's last error, read right after a failing call.
    virtual std::uint32_t last_error() = 0;
};

// The platform's implementation (kernel32 on Windows, the POSIX form elsewhere).
WindowsFileApi& windows_file_api();
// Tests replace it; nullptr restores the platform's.
void set_windows_file_api(WindowsFileApi* api);

}  // namespace tarvo::core::autosave
