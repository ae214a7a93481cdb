#pragma once
// The one way files are written: a temporary sibling is written, flushed and
// synced, then atomically renamed over the target (and the folder synced),
// so a crash leaves either the old or the new file, never a torn one.
// Qt-free so the import engine shares it.
//
// The staged pieces below let a writer run its own check between the
// finished temporary file and the commit (the save pipeline re-checks the
// target's identity there).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::utils {

struct AtomicWriteResult {
    bool ok = false;
    std::string error;  // what failed, with the OS reason; empty on success
    explicit operator bool() const { return ok; }
};

// Replaces (or creates) `target` with `data`, readable by the owner only.
// The temporary sibling is removed on failure.
AtomicWriteResult write_file_atomic(const std::filesystem::path& target, std::string_view data);

// Access rights of the new file when it replaces an existing one.
enum class ReplaceMode {
    owner_only,     // 0600 whatever the old file had
    keep_existing,  // the old file's permission bits, and its group where the user may set it;
                    // a file that did not exist yet is still owner only
};
AtomicWriteResult write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                    ReplaceMode replace_mode);

// Creates `target` (owner only) with `data` only when it does not exist yet; an existing
// target is left untouched and reported with `exists` set.
struct CreateResult {
    bool ok = false;
    bool exists = false;
    std::string error;
    explicit operator bool() const { return ok; }
};
CreateResult create_file_exclusive(const std::filesystem::path& target, std::string_view data);

// ---- staged writes ----

// A complete, synced and closed temporary sibling of a target, with the
// size and modification time it had when it was closed. A rename or a hard
// link keeps both, so they are the committed target's identity too.
struct StagedFile {
    bool ok = false;
    std::filesystem::path temp;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string error;
    explicit operator bool() const { return ok; }
};

// Writes `data` into a new sibling "." + stem + "_" + random + ".tmp" of
// `target`, created exclusively with `mode`, then flushes, syncs and closes
// it. The target's folder must exist. Nothing is left behind on failure.
// With ReplaceMode::keep_existing an existing target's permission bits and
// group are given to the sibling before it is synced (the set-id bits
// never; the group bits only when the group could be given as well).
StagedFile stage_sibling(const std::filesystem::path& target, std::string_view data,
                         unsigned mode = 0600, ReplaceMode replace_mode = ReplaceMode::owner_only);

// The name pattern of such siblings: "." + stem + "_" + 12 characters of
// [0-9a-z] + ".tmp", stem not empty.
bool is_temp_sibling_name(std::string_view file_name);

// Name of such a sibling (not created).
std::filesystem::path temp_sibling_path(const std::filesystem::path& target);

// Atomic rename of a staged file over the target (replaces or creates);
// the folder is synced after the rename, so the new name survives a power cut.
AtomicWriteResult commit_rename(const std::filesystem::path& temp,
                                const std::filesystem::path& target);

// Create-only commit: hard-links the staged file to the target name (the
// folder synced), then drops the temporary name. `exists` tells that an entry (a dangling link
// included) was already there; the staged file is then still in place.
struct LinkResult {
    bool ok = false;
    bool exists = false;
    bool linked = false;  // the target name was created (even if the unlink failed)
    int os_errno = 0;
    std::string error;
    explicit operator bool() const { return ok; }
};
LinkResult commit_link(const std::filesystem::path& temp, const std::filesystem::path& target);

// Removes a name, ignoring every error (a missing file included).
void remove_quietly(const std::filesystem::path& path);

// Size and modification time (ns since the epoch) by one stat, following links.
bool stat_identity(const std::filesystem::path& path, std::int64_t& size, std::int64_t& mtime_ns);

// The same stat with the inode number and the change time (ns), which a
// rewrite cannot set back the way it can set back the modification time.
struct FileStat {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    std::int64_t ctime_ns = 0;
};
bool stat_file(const std::filesystem::path& path, FileStat& out);

// Test support: told of every folder that was synced successfully.
using FolderSyncObserver = std::function<void(const std::filesystem::path& folder)>;
void set_folder_sync_observer_for_tests(FolderSyncObserver observer);

}  // namespace tarvo::utils
