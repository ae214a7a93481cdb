/*
 * Holds at most one script file at a time and remembers its path, so that a save can let go of the
 * file and take it back afterwards. On Windows the open handle is the lock; elsewhere the handle
 * stays null, and so is_locked() stays false even after a successful acquire.
 */
#include "app/utils/file_lock.h"

#include <QDir>
#include <QLoggingCategory>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcFileLock, "app.utils.file_lock")

namespace tarvo::utils {

bool ScriptFileLock::acquire(const QString& path) {
#ifdef Q_OS_WIN
    const QString normalized = QDir::toNativeSeparators(path);
#else
    const QString normalized = path;
#endif
    if (_handle) {
        if (_locked_path == normalized) {
            return true;
        }
        // The old file is let go before the new one is opened, so a failed switch leaves nothing
        // locked.
        release();
    }
#ifdef Q_OS_WIN
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(normalized.utf16()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    _handle = handle;
    _locked_path = normalized;
    qCInfo(lcFileLock, "ScriptFileLock: locked '%s'", qUtf8Printable(normalized));
#else
    _locked_path = normalized;
#endif
    return true;
}

void ScriptFileLock::release() {
#ifdef Q_OS_WIN
    if (_handle) {
        CloseHandle(static_cast<HANDLE>(_handle));
        _handle = nullptr;
        qCInfo(lcFileLock, "ScriptFileLock: released '%s'", qUtf8Printable(_locked_path.value_or(QString())));
    }
#endif
    _locked_path.reset();
}

void ScriptFileLock::paused(const std::function<void()>& body) {
    // A copy is needed because release() clears the member. It is declared before the guard, so it
    // outlives the guard's destructor, which reads it.
    const std::optional<QString> held = _locked_path;
    release();
    struct Relock {
        ScriptFileLock* lock;
        const std::optional<QString>& path;
        ~Relock() {
            if (path) {
                lock->acquire(*path);
            }
        }
    } relock{this, held};
    body();
}

}  // namespace tarvo::utils
