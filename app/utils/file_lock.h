#pragma once
// Advisory lock on the open script file: on Windows the file stays open with
// read sharing only, so other programs cannot write it while the console
// edits it. Elsewhere acquiring only records the path and succeeds.
#include <QString>
#include <functional>
#include <optional>

namespace tarvo::utils {

class ScriptFileLock {
public:
    ScriptFileLock() = default;
    ~ScriptFileLock() { release(); }
    ScriptFileLock(const ScriptFileLock&) = delete;
    ScriptFileLock& operator=(const ScriptFileLock&) = delete;

    bool acquire(const QString& path);
    void release();
    std::optional<QString> locked_path() const { return _locked_path; }
    bool is_locked() const { return _handle != nullptr; }

    // Releases for the duration of `body` (a save replacing the file), then
    // locks the same path again, also when `body` throws.
    void paused(const std::function<void()>& body);

private:
    void* _handle = nullptr;  // Windows file handle while locked
    std::optional<QString> _locked_path;
};

}  // namespace tarvo::utils
