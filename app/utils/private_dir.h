#pragma once
// Folders only this user may enter: created with mode 0700 and, when they
// already exist, accepted only as real folders (never a symbolic link)
// owned by this user, with any group or other permission taken away.
// Qt-free, so it runs before the application object exists.
#include <filesystem>
#include <string>

namespace tarvo::utils {

struct PrivateDirResult {
    bool ok = false;
    std::string error;  // what was refused or failed, with the OS reason
    explicit operator bool() const { return ok; }
};

// From now on the process creates files and folders for its user alone
// (umask 077), whatever the library that creates them (settings, database
// journals, Qt's own files).
void restrict_new_files_to_owner();

// Creates every missing component of `dir` with mode 0700; components that
// exist are left as they are.
PrivateDirResult create_private_dirs(const std::filesystem::path& dir);

// Missing components are created with mode 0700; the last component must
// end up private to this user.
PrivateDirResult ensure_private_dir(const std::filesystem::path& dir);

// $XDG_RUNTIME_DIR when it is an absolute, real folder of this user with no
// group or other access; empty otherwise.
std::filesystem::path user_runtime_dir();

// `name` inside the runtime folder when there is one, else inside the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache), made private;
// empty when neither can be used.
std::filesystem::path user_private_dir(const std::string& name);

}  // namespace tarvo::utils
