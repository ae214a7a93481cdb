/*
 * Creates and checks folders with POSIX calls and reports failures through PrivateDirResult.
 * user_private_dir picks a base, the runtime folder before the cache folder, and hands the full
 * path to ensure_private_dir. That creates the parents through create_private_dirs and applies the
 * owner and mode checks to the last component alone.
 */
#include "app/utils/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvo::utils {

namespace {

std::string refused(const char* what, const std::filesystem::path& dir) {
    return std::string(what) + " " + dir.string();
}

// Unset, empty and relative values all give an empty path, so callers need just one test.
std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

void restrict_new_files_to_owner() { ::umask(077); }

PrivateDirResult create_private_dirs(const std::filesystem::path& dir) {
    PrivateDirResult result;
    std::filesystem::path built;
    // "/a/b" is built up as "/", "/a", "/a/b"; a trailing slash yields an empty part, which is
    // skipped.
    for (const auto& part : dir.lexically_normal()) {
        if (part.empty()) continue;
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
        if (errno == EACCES || errno == EROFS || errno == EPERM) {
            struct stat st {};  // an existing folder above us may simply be closed to us
            if (::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        result.error = refused("cannot create folder", built) + ": " + std::strerror(errno);
        return result;
    }
    struct stat st {};
    // EEXIST above also covers plain files, so this check decides. stat follows links, so a link
    // to a folder passes here.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        result.error = refused("not a folder:", dir);
        return result;
    }
    result.ok = true;
    return result;
}

PrivateDirResult ensure_private_dir(const std::filesystem::path& dir) {
    PrivateDirResult result;
    if (dir.empty()) {
        result.error = "no folder given";
        return result;
    }
    const std::filesystem::path parent = dir.parent_path();
    // The result can be dropped: if a parent is still missing, the mkdir below fails and reports
    // the reason.
    if (!parent.empty()) create_private_dirs(parent);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        result.error = refused("cannot create folder", dir) + ": " + std::strerror(errno);
        return result;
    }
    struct stat st {};
    // lstat sees the link itself, so a link to a folder is refused before chmod, which would
    // follow it.
    if (::lstat(dir.c_str(), &st) != 0) {
        result.error = refused("cannot inspect folder", dir) + ": " + std::strerror(errno);
        return result;
    }
    if (!S_ISDIR(st.st_mode)) {
        result.error = refused("not a real folder:", dir);
        return result;
    }
    if (st.st_uid != ::getuid()) {
        result.error = refused("folder belongs to another user:", dir);
        return result;
    }
    // Mode 0750 leaves 050 under the mask and is reset to 0700; mode 0700 leaves nothing and is
    // not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        result.error = refused("cannot restrict folder", dir) + ": " + std::strerror(errno);
        return result;
    }
    result.ok = true;
    return result;
}

std::filesystem::path user_runtime_dir() {
    const std::filesystem::path dir = env_path("XDG_RUNTIME_DIR");
    if (dir.empty()) return {};
    struct stat st {};
    // Nothing is repaired here: a folder with wider access is passed over, and user_private_dir
    // turns to the cache folder.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        return {};
    }
    return dir;
}

std::filesystem::path user_private_dir(const std::string& name) {
    std::filesystem::path base = user_runtime_dir();
    if (base.empty()) {
        base = env_path("XDG_CACHE_HOME");
        if (base.empty()) {
            const std::filesystem::path home = env_path("HOME");
            if (home.empty()) return {};
            base = home / ".cache";
        }
    }
    const std::filesystem::path dir = base / name;
    // Once a runtime folder was found, a failure here gives an empty path without trying the cache
    // folder.
    return ensure_private_dir(dir) ? dir : std::filesystem::path();
}

}  // namespace tarvo::utils
