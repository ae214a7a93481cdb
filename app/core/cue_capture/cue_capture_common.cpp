/*
 * Small stateless helpers for code that walks a capture root: they judge an entry by its name or
 * its link type and read an open descriptor in blocks. A path that cannot be examined surfaces as
 * an exception, while a failed read comes back as an errno value.
 */
#include "app/core/cue_capture/cue_capture_common.h"

#include <cerrno>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::core::cue_capture {

namespace {
// Windows marks a directory junction with IO_REPARSE_TAG_MOUNT_POINT; no
// other system reports reparse tags, so the tag is 0 here.
[[maybe_unused]] constexpr unsigned long JUNCTION_TAG = 0xA0000003UL;

unsigned long reparse_tag(const std::filesystem::path&) { return 0; }
}  // namespace

const std::set<std::string>& local_only_fields() {
    static const std::set<std::string> fields{"upload_state", "run_id"};
    return fields;
}

bool is_session_dir_name(const std::string& name) {
    if (name.size() != 32) return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool is_link(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::filesystem::filesystem_error("cannot examine entry", path,
                                                std::error_code(errno, std::generic_category()));
    }
    if (S_ISLNK(st.st_mode)) return true;
    return reparse_tag(path) == JUNCTION_TAG;
}

int read_descriptor(int fd, std::string& out, std::size_t limit) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buffer, static_cast<std::size_t>(n));
        // The test follows the append, so out can exceed limit by up to one 8192-byte block. Both
        // endings return 0, and only out.size() > limit shows that reading stopped early. Bytes
        // already in out count towards the limit.
        if (out.size() > limit) return 0;
    }
}

}  // namespace tarvo::core::cue_capture
