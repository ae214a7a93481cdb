#pragma once
// The one way files are written: a temporary sibling is written, flushed and
// synced, then atomically renamed over the target (and the folder synced),
// so a crash leaves either the old or the new file, never a torn one.
// Qt-free so the import engine shares it.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::utils {

struct AtomicWriteResult {
    bool ok = false;
    std::string error;  // what failed, with the OS reason; empty on success
    explicit operator bool() const { return ok; }
};

// Replaces (or creates) `target` with `data`. The temporary sibling is
// removed on failure.
AtomicWriteResult write_file_atomic(const std::filesystem::path& target, std::string_view data);

// Creates `target` with `data` only when it does not exist yet; an existing
// target is left untouched and reported with `exists` set.
struct CreateResult {
    bool ok = false;
    bool exists = false;
    std::string error;
    explicit operator bool() const { return ok; }
};
CreateResult create_file_exclusive(const std::filesystem::path& target, std::string_view data);

}  // namespace tarvo::utils
