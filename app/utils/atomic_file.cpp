/*
 * Writes files so that a reader of the target name finds either the old content or the complete
 * new one. stage_sibling writes and syncs the data under a temporary name in the target's folder.
 * commit_rename then replaces the target, or commit_link creates it if the name is still free, and
 * both sync the folder afterwards. write_file_atomic and create_file_exclusive join these steps
 * and remove the temporary file on failure; code that calls the steps directly has to do that
 * itself.
 */
#include "app/utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>

namespace tarvo::utils {

namespace {

// Reads errno, so it has to be called before any close or unlink that could overwrite the failed
// call's value.
std::string os_error(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

constexpr std::size_t RANDOM_PART_LENGTH = 12;
constexpr std::string_view RANDOM_DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string random_part() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     (static_cast<std::uint64_t>(::getpid()) << 32)};
    std::string out;
    std::uint64_t v = rng() ^ counter++;
    for (std::size_t i = 0; i < RANDOM_PART_LENGTH; ++i) {
        out.push_back(RANDOM_DIGITS[v % RANDOM_DIGITS.size()]);
        v /= RANDOM_DIGITS.size();
    }
    return out;
}

// write may take just part of the data: if 6 of 10 bytes go out, p moves on by 6 and the loop
// sends the other 4. An interrupted call is repeated. On failure errno is left for the caller's
// message.
bool write_all(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

FolderSyncObserver& folder_sync_observer() {
    static FolderSyncObserver observer;
    return observer;
}

void sync_folder(const std::filesystem::path& folder) {
    // A bare file name such as "a.txt" has an empty parent path, which stands for the current
    // folder.
    const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        const bool synced = ::fsync(dfd) == 0;
        ::close(dfd);
        // Failures to open or sync the folder are not reported; the observer hears of successful
        // syncs alone.
        if (synced && folder_sync_observer()) folder_sync_observer()(folder);
    }
}

// Best effort: a mode or group that cannot be given leaves the file owner only.
void adopt_access_of(int fd, const std::filesystem::path& target) {
    struct stat old {};
    struct stat mine {};
    // With no old regular file to copy from, the new file keeps the mode it was created with.
    if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || ::fstat(fd, &mine) != 0) return;
    // Keeps the plain permission bits and drops set-id and sticky bits: 04755 becomes 0755.
    mode_t mode = old.st_mode & 0777;
    // Group rights go only to the old file's own group, never to whichever
    // group the new file happens to get.
    if (mine.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) mode &= ~mode_t(0070);
    ::fchmod(fd, mode);
}

}  // namespace

// Has to match what temp_sibling_path builds. The tail is 1 + 12 + 4 = 17 characters, so with the
// dot and a one-character stem the shortest accepted name has 19.
bool is_temp_sibling_name(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    // "." + stem (at least one character) + "_" + random part + ".tmp"
    const std::size_t tail = 1 + RANDOM_PART_LENGTH + suffix.size();
    if (name.size() < 2 + tail || name.front() != '.') return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    const std::string_view random = name.substr(name.size() - suffix.size() - RANDOM_PART_LENGTH, RANDOM_PART_LENGTH);
    if (name[name.size() - tail] != '_') return false;
    for (char c : random)
        if (RANDOM_DIGITS.find(c) == std::string_view::npos) return false;
    return true;
}

void set_folder_sync_observer_for_tests(FolderSyncObserver observer) {
    folder_sync_observer() = std::move(observer);
}

// Stays in the target's folder because rename and link cannot cross file systems. "data.json"
// gives ".data_", twelve random characters and ".tmp".
std::filesystem::path temp_sibling_path(const std::filesystem::path& target) {
    return target.parent_path() / ("." + target.stem().string() + "_" + random_part() + ".tmp");
}

// On success the file is closed and synced, and the caller owns the temporary name: it has to be
// renamed, linked or removed. On failure temp is cleared and error tells which step failed.
StagedFile stage_sibling(const std::filesystem::path& target, std::string_view data, unsigned mode,
                         ReplaceMode replace_mode) {
    StagedFile staged;
    int fd = -1;
    // A name clash with another writer's temporary file is retried, never reused.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        staged.temp = temp_sibling_path(target);
        fd = ::open(staged.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Another name helps only against a clash; other errors, such as a missing folder, end the
        // loop at once.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        staged.error = os_error("cannot create temporary file", staged.temp);
        staged.temp.clear();
        return staged;
    }
    const bool written = write_all(fd, data);
    // After the data (a write may clear set-id bits), before the sync.
    if (written && replace_mode == ReplaceMode::keep_existing) adopt_access_of(fd, target);
    // The sync has to succeed before any rename, or a crash could leave the target name pointing
    // at data that never reached the disk.
    if (!written || ::fsync(fd) != 0) {
        staged.error = os_error("cannot write temporary file", staged.temp);
        ::close(fd);
        remove_quietly(staged.temp);
        staged.temp.clear();
        return staged;
    }
    if (::close(fd) != 0) {
        staged.error = os_error("cannot close temporary file", staged.temp);
        remove_quietly(staged.temp);
        staged.temp.clear();
        return staged;
    }
    // Rename and link change neither size nor modification time, so these values also describe the
    // target right after the commit.
    if (!stat_identity(staged.temp, staged.size, staged.mtime_ns)) {
        staged.error = os_error("cannot read the identity of", staged.temp);
        remove_quietly(staged.temp);
        staged.temp.clear();
        return staged;
    }
    staged.ok = true;
    return staged;
}

// On failure the temporary file is left in place for the caller to remove.
AtomicWriteResult commit_rename(const std::filesystem::path& temp,
                                const std::filesystem::path& target) {
    AtomicWriteResult result;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        result.error = os_error("cannot replace", target);
        return result;
    }
    // The new name reaches the disk only with its folder.
    sync_folder(target.parent_path());
    result.ok = true;
    return result;
}

LinkResult commit_link(const std::filesystem::path& temp, const std::filesystem::path& target) {
    LinkResult result;
    // link() fails with EEXIST instead of replacing: the whole create-only decision.
    if (::link(temp.c_str(), target.c_str()) != 0) {
        result.os_errno = errno;
        result.exists = errno == EEXIST;
        result.error = result.exists ? "target exists: " + target.string()
                                     : os_error("cannot create", target);
        return result;
    }
    // Set before the cleanup, so a caller can tell "target created, temporary name left over"
    // (linked without ok) from "nothing created".
    result.linked = true;
    sync_folder(target.parent_path());
    if (::unlink(temp.c_str()) != 0) {
        result.os_errno = errno;
        result.error = os_error("cannot remove temporary name", temp);
        return result;
    }
    result.ok = true;
    return result;
}

void remove_quietly(const std::filesystem::path& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

// Leaves size and mtime_ns untouched on failure. Time is joined into nanoseconds: 2 s and 5 ns
// give 2000000005.
bool stat_identity(const std::filesystem::path& path, std::int64_t& size, std::int64_t& mtime_ns) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<std::int64_t>(st.st_size);
    mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

// Adds inode and change time to the identity: a file replaced by rename shows another inode, and a
// mode change moves ctime while mtime stays.
bool stat_file(const std::filesystem::path& path, FileStat& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out.size = static_cast<std::int64_t>(st.st_size);
    out.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return true;
}

AtomicWriteResult write_file_atomic(const std::filesystem::path& target, std::string_view data) {
    // The target ends up with the 0600 it was staged with, even if the old file had wider rights.
    return write_file_atomic(target, data, ReplaceMode::owner_only);
}

AtomicWriteResult write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                    ReplaceMode replace_mode) {
    AtomicWriteResult result;
    StagedFile staged = stage_sibling(target, data, 0600, replace_mode);
    if (!staged) {
        result.error = staged.error;
        return result;
    }
    result = commit_rename(staged.temp, target);
    if (!result) remove_quietly(staged.temp);
    return result;
}

CreateResult create_file_exclusive(const std::filesystem::path& target, std::string_view data) {
    CreateResult result;
    StagedFile staged = stage_sibling(target, data, 0600);
    if (!staged) {
        result.error = staged.error;
        return result;
    }
    const LinkResult link = commit_link(staged.temp, target);
    if (!link.linked) {
        remove_quietly(staged.temp);
        result.exists = link.exists;
        result.error = link.error;
        return result;
    }
    // The target already exists with its full content, so a leftover temporary name is tried once
    // more and the call still counts as a success.
    if (!link.ok) remove_quietly(staged.temp);
    result.ok = true;
    return result;
}

}  // namespace tarvo::utils
