#include "app/utils/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace tarvo::utils {

namespace {

std::string os_error(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                      "-" + std::to_string(counter++) + "-" + std::to_string(rd());
    return target.parent_path() / name;
}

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

void sync_folder(const std::filesystem::path& folder) {
    const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Writes the data into a fresh temporary sibling; returns its path or an error.
bool write_temp(const std::filesystem::path& target, std::string_view data,
                std::filesystem::path& temp, std::string& error) {
    temp = temp_sibling(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = os_error("cannot create temporary file", temp);
        return false;
    }
    if (!write_all(fd, data) || ::fsync(fd) != 0) {
        error = os_error("cannot write temporary file", temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (::close(fd) != 0) {
        error = os_error("cannot close temporary file", temp);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

AtomicWriteResult write_file_atomic(const std::filesystem::path& target, std::string_view data) {
    AtomicWriteResult result;
    std::filesystem::path temp;
    if (!write_temp(target, data, temp, result.error)) return result;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        result.error = os_error("cannot replace", target);
        ::unlink(temp.c_str());
        return result;
    }
    sync_folder(target.parent_path());
    result.ok = true;
    return result;
}

CreateResult create_file_exclusive(const std::filesystem::path& target, std::string_view data) {
    CreateResult result;
    std::filesystem::path temp;
    if (!write_temp(target, data, temp, result.error)) return result;
    // link() fails with EEXIST instead of replacing, which makes the commit
    // atomic and create-only.
    if (::link(temp.c_str(), target.c_str()) != 0) {
        result.exists = errno == EEXIST;
        result.error = result.exists ? "target exists: " + target.string() : os_error("cannot create", target);
        ::unlink(temp.c_str());
        return result;
    }
    ::unlink(temp.c_str());
    sync_folder(target.parent_path());
    result.ok = true;
    return result;
}

}  // namespace tarvo::utils
