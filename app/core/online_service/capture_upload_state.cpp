// The capture upload's disk side: the capture root check, the upload status
// file, the session listing, pending-session manifests and safe removal.
#include "app/core/online_service/capture_upload.h"

#include <QLoggingCategory>
#include <QString>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/cue_capture/cue_capture_common.h"
#include "app/utils/utf8.h"

// The category is defined in capture_upload_tick.cpp; both files log under the same name.
Q_DECLARE_LOGGING_CATEGORY(lcCaptureUpload)

namespace tarvo::core::online_service {

// Declared by hand here and in capture_upload_tick.cpp, not in the header, so a change of
// signature must be made in both places.
std::string os_error_kind(int error);

namespace {

namespace fs = std::filesystem;
namespace cc = cue_capture;

// Exclusive upper limit, in seconds, for a time taken from the status file or from a server
// answer.
constexpr double TIME_LIMIT = 1e12;

// Reads a count of at least 1 that fits in std::int64_t. Zero, negative numbers, floats such as
// 3.0 and other types give none, which callers treat as "no failures yet".
std::optional<std::int64_t> positive_int(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // The JSON library keeps non-negative parsed integers as unsigned, so a value above the
        // signed maximum has to be caught before the cast.
        if (n == 0 || n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer() && value.get<std::int64_t>() > 0) return value.get<std::int64_t>();
    return std::nullopt;
}

// Looks up a key without throwing or inserting: a non-object or an absent key gives a shared null.
// The result may refer into `payload`, so the payload must outlive it.
const Json& member(const Json& payload, const std::string& key) {
    static const Json missing;
    if (!payload.is_object()) return missing;
    const auto it = payload.find(key);
    return it == payload.end() ? missing : *it;
}

// A path ending in "/" has an empty filename, which would fail the folder-name check in
// _upload_root. The root "/" itself is kept.
fs::path without_trailing_separators(const std::string& text) {
    std::string t = text;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return fs::path(t);
}

// Callers pass the error number in, saved before any close() that could overwrite errno.
// os_error_kind later turns the same number into a loggable name.
[[noreturn]] void throw_os(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool valid_utf8(const std::string& bytes) { return utils::is_valid_utf8(bytes); }

}  // namespace

std::string os_error_kind(int error) {
    switch (error) {
        case ENOENT:
            return "FileNotFoundError";
        case EEXIST:
            return "FileExistsError";
        case ENOTEMPTY:
            return "DirectoryNotEmptyError";
        case EACCES:
        case EPERM:
            return "PermissionError";
        case EISDIR:
            return "IsADirectoryError";
        case ENOTDIR:
            return "NotADirectoryError";
        default:
            return "OSError";
    }
}

// Accepts the payload's root only if it is absolute and its last component is the capture folder's
// fixed name. This matters because the tick renames and deletes folders below it.
std::optional<fs::path> _upload_root(const Json& payload) {
    const Json& root = member(payload, "root");
    if (!root.is_string() || root.get_ref<const std::string&>().empty()) return std::nullopt;
    const fs::path path = without_trailing_separators(root.get<std::string>());
    if (!path.is_absolute() || path.filename() != cc::UPLOAD_ROOT_DIR_NAME) return std::nullopt;
    return path;
}

// Returns the value unchanged, keeping its number type, when it lies in [0, 1e12); anything else
// becomes 0. For the waiting times 0 means "not waiting", so a damaged field cannot block the
// channel for good.
Json _time_value(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() < static_cast<std::uint64_t>(TIME_LIMIT) ? value : Json(0);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= 0 && n < static_cast<std::int64_t>(TIME_LIMIT) ? value : Json(0);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return d >= 0 && d < TIME_LIMIT ? value : Json(0);  // NaN fails both
    }
    return Json(0);
}

// A missing, unreadable or malformed file gives the defaults: no waits, no failures, no revoked
// key. One bad field resets itself alone and leaves the others as stored.
Json _read_status(const fs::path& root) {
    Json data = Json::object();
    const fs::path file = root / cc::STATUS_FILE;
    std::string bytes;
    bool read = false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        read = cc::read_descriptor(fd, bytes) == 0;
        ::close(fd);
    }
    // UTF-8 and nesting are checked before parsing, since the parser recurses or allocates by the
    // input's shape.
    if (read && valid_utf8(bytes)) {
        // A status file nested past the untrusted limit is not mere damage:
        // it is refused, and the tick ends with its error outcome.
        if (utils::json_nesting_exceeds(bytes)) throw std::runtime_error("upload status nested too deeply");
        Json parsed = Json::parse(bytes, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) data = std::move(parsed);
    }
    Json status = Json::object();
    status["next_attempt_at"] = _time_value(member(data, "next_attempt_at"));
    const auto failures = positive_int(member(data, "failures"));
    status["failures"] = failures ? *failures : 0;
    Json session_failures = Json::object();
    const Json& stored = member(data, "session_failures");
    if (stored.is_object()) {
        for (const auto& [name, count] : stored.items()) {
            const auto n = positive_int(count);
            // Entries whose name is not a session folder name, or whose count is not positive, are
            // dropped here.
            if (cc::is_session_dir_name(name) && n) session_failures[name] = *n;
        }
    }
    status["session_failures"] = std::move(session_failures);
    status["stopped_until"] = _time_value(member(data, "stopped_until"));
    const Json& revoked = member(data, "revoked_key_id");
    status["revoked_key_id"] = revoked.is_string() ? revoked : Json();
    return status;
}

// Writes a temporary file beside the target and renames it over the old one, so a reader finds
// either the old state or the new one, not a half-written file. Failure is logged and not reported
// to the caller; the previous file then stays in force.
void _write_status(const fs::path& root, const Json& status) {
    // ASCII output with the replace handler cannot throw on bad UTF-8, so a strange string does
    // not prevent saving.
    const std::string text = status.dump(-1, ' ', true, Json::error_handler_t::replace);
    const fs::path target = root / cc::STATUS_FILE;
    const fs::path temporary = root / (std::string(cc::STATUS_FILE) + ".tmp");
    int error = 0;
    // No O_CREAT of folders: a root that a purge removed stays removed.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
    } else {
        std::size_t done = 0;
        // write() may take fewer bytes than asked, so the loop goes on from `done`; an interrupted
        // call is simply repeated.
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // A late write error can surface at close(), so the rename waits for its result. The first
        // error is the one kept for the log.
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    }
    if (error != 0)
        qCInfo(lcCaptureUpload).noquote()
            << QStringLiteral("Cue capture upload state not saved: %1").arg(QString::fromStdString(os_error_kind(error)));
}

std::map<std::string, double> _session_dirs(const fs::path& root) {
    std::map<std::string, double> sessions;
    fs::directory_iterator it(root);  // an error opening the scan goes to the caller
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!cc::is_session_dir_name(name)) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) {
            // Infinity keeps the session in the listing, so its failure count is not pruned, yet
            // sorts it after those with a known time and the same count.
            sessions[name] = std::numeric_limits<double>::infinity();
            continue;
        }
        // lstat does not follow links, so a symbolic link to a folder is skipped here, as are
        // plain files.
        if (!S_ISDIR(st.st_mode)) continue;
        try {
            if (cc::is_link(entry.path())) continue;
        } catch (const fs::filesystem_error&) {
            sessions[name] = std::numeric_limits<double>::infinity();
            continue;
        }
        sessions[name] = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    }
    return sessions;
}

std::string _read_limited(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_os("cannot open", path, errno);
    std::string out;
    char buffer[8192];
    // The one extra byte lets the caller tell "exactly at the limit" from "too long": with a limit
    // of 1048576, a result of 1048577 bytes means the file is larger.
    const std::size_t wanted = limit + 1;
    while (out.size() < wanted) {
        const std::size_t ask = std::min(sizeof buffer, wanted - out.size());
        const ssize_t n = ::read(fd, buffer, ask);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw_os("cannot read", path, error);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Gives the manifest only while the session is still waiting for upload. _upload_next uses it to
// choose a session, and _exchange calls it again before each request to notice that the session
// has gone or changed.
std::optional<Json> _load_pending_session(const fs::path& path) {
    std::string bytes;
    try {
        bytes = _read_limited(path / cc::SESSION_FILE, MAX_SESSION_FILE_BYTES);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    if (bytes.size() > MAX_SESSION_FILE_BYTES || !valid_utf8(bytes) || utils::json_nesting_exceeds(bytes))
        return std::nullopt;
    Json manifest = Json::parse(bytes, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
    // A missing field reads as null and so never equals the expected string. Sessions of another
    // tier or upload state are left on disk untouched.
    if (member(manifest, "tier") != Json(cc::TIER_CUE_IDS)) return std::nullopt;
    if (member(manifest, "upload_state") != Json(cc::UPLOAD_STATE_PENDING)) return std::nullopt;
    const Json& upload_id = member(manifest, "upload_id");
    // The upload id must have the same form as a session folder name, so what reaches the header
    // and the signed text is limited to that form.
    if (!upload_id.is_string() || !cc::is_session_dir_name(upload_id.get<std::string>())) return std::nullopt;
    return manifest;
}

// Renames the folder first, so it leaves the session listing in one step, then deletes it. Returns
// true once the session is out of the listing, even if some files could not be deleted.
bool _remove_session(const fs::path& path) {
    const fs::path target = path.parent_path() / (std::string(cc::DELETING_PREFIX) + path.filename().string());
    if (::rename(path.c_str(), target.c_str()) != 0) {
        const int error = errno;
        // Already gone counts as removed, for instance when a cleanup got there first.
        if (error == ENOENT) return true;
        qCInfo(lcCaptureUpload).noquote()
            << QStringLiteral("Cue capture session not removed: %1").arg(QString::fromStdString(os_error_kind(error)));
        return false;
    }
    std::error_code ignored;
    fs::remove_all(target, ignored);  // removes links as links, never follows them
    return true;
}

// Raises the session's count by one, starting at 1 when the stored value is missing or unusable.
// _upload_next sorts by this count, so a failing session moves behind the others.
void _count_failure(Json& status, const std::string& name) {
    Json& failures = status["session_failures"];
    const auto current = positive_int(member(failures, name));
    failures[name] = (current ? *current : 0) + 1;
}

// Removes a session that is finished with, whether sent or refused. If the folder cannot be
// removed, its count is raised, so it does not stand in front of sessions with fewer failures on
// the next tick.
void _discard(Json& status, const fs::path& path) {
    const std::string name = path.filename().string();
    if (_remove_session(path)) {
        status["session_failures"].erase(name);
    } else {
        _count_failure(status, name);
    }
}

}  // namespace tarvo::core::online_service
