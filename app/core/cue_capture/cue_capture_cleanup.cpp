/*
 * Deletes capture data on a detached thread, one pass at a time for each CueCaptureCleanup.
 * request() gathers writer handles and either starts a pass or marks one to follow; _launch picks
 * a full pass while the consent has a purge pending and a routine one otherwise. A full pass
 * empties the root and removes the installation key, while a routine pass applies the age, run and
 * count rules to session folders. The thread reports through Relay and a queued signal to
 * _on_pass_finished, which starts the follow-up or clears the pending purge.
 */
#include "app/core/cue_capture/cue_capture_cleanup.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/cue_capture/cue_capture_consent.h"

namespace tarvo::core::cue_capture {

Q_LOGGING_CATEGORY(lcCleanup, "app.core.cue_capture_cleanup")

namespace fs = std::filesystem;
using utils::Json;

namespace {

double monotonic_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

void log_fs(const char* message, const std::error_code&) {
    log_cleanup_problem(QString::fromLatin1(message), QStringLiteral("filesystem_error"));
}

// True when the path is gone afterwards.
bool remove_entry(const fs::path& path) {
    std::error_code ec;
    const bool folder = fs::is_directory(path, ec);
    if (ec && not_found(ec)) return true;
    bool link = false;
    try {
        link = is_link(path);
    } catch (const fs::filesystem_error& error) {
        if (not_found(error.code())) return true;
        log_fs("an item was not deleted", error.code());
        return false;
    }
    ec.clear();
    // remove_all is kept for real folders. A link goes through fs::remove, which deletes the link
    // itself and leaves its target alone.
    if (folder && !link) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec && !not_found(ec)) {
        log_fs("an item was not deleted", ec);
        return false;
    }
    return true;
}

// Direct entries in listing order; a missing root gives none.
std::vector<fs::path> children(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) {
        if (not_found(ec)) return out;
        throw fs::filesystem_error("cannot list the capture root", root, ec);
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw fs::filesystem_error("cannot list the capture root", root, ec);
        out.push_back(it->path());
    }
    return out;
}

bool mark_purging(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return true;
    const fs::path marker = root / PURGING_FILE;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::futimens(fd, nullptr) != 0) {
        if (fd >= 0) ::close(fd);
        log_fs("the purging mark was not written", std::error_code(errno, std::generic_category()));
        return false;
    }
    ::close(fd);
    return true;
}

double modified_seconds(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw fs::filesystem_error("cannot examine entry", path, std::error_code(errno, std::generic_category()));
    }
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

void log_cleanup_problem(const QString& message, const QString& type_name) {
    qCWarning(lcCleanup).noquote() << QStringLiteral("Cue capture cleanup: %1: %2").arg(message, type_name);
}

// No value means not a manifest of this tier, whether from broken JSON, a non-object or another
// tier; routine_pass then judges the folder by age alone.
std::optional<Json> parse_manifest(const std::string& bytes) {
    Json value;
    try {
        value = Json::parse(bytes);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    const auto tier = value.find("tier");
    if (tier == value.end() || !tier->is_string() || tier->get<std::string>() != TIER_CUE_IDS) return std::nullopt;
    return value;
}

std::optional<Json> read_manifest(const fs::path& directory) {
    const fs::path file = directory / SESSION_FILE;
    // Never through a link: the manifest is read as the entry it is.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file or a link counts as no manifest, but other errors throw, which makes
        // routine_pass keep the folder instead of taking it for an orphan.
        if (errno == ENOENT || errno == ELOOP) return std::nullopt;
        throw fs::filesystem_error("cannot read a manifest", file, std::error_code(errno, std::generic_category()));
    }
    std::string bytes;
    const int err = read_descriptor(fd, bytes);
    ::close(fd);
    if (err == EISDIR) return std::nullopt;
    if (err != 0) throw fs::filesystem_error("cannot read a manifest", file, std::error_code(err, std::generic_category()));
    return parse_manifest(bytes);
}

bool full_pass(const fs::path& root, CaptureRun& run, std::int64_t generation,
               const std::vector<FinishingCapture>& captures) {
    bool complete = mark_purging(root);
    const double deadline = monotonic_s() + WRITER_WAIT_S;
    for (const auto& capture : captures) {
        if (capture.wait) capture.wait(std::max(0.0, deadline - monotonic_s()));
    }
    // Getting the latch once shows that no writer is inside folder creation or its final manifest
    // at that moment. On a timeout the pass gives up, the purge stays pending and a later
    // request() tries again.
    if (!run.latch.try_lock_for(std::chrono::duration<double>(LATCH_WAIT_S))) return false;
    run.latch.unlock();
    // Repeated because a writer may have created the root during the wait, when the first call
    // found nothing to mark. The call stands left of && so that it runs even if complete is
    // already false; the removals below do the same.
    complete = mark_purging(root) && complete;
    for (const fs::path& entry : children(root)) {
        if (entry.filename() == PURGING_FILE) continue;
        // A newer withdrawal makes this pass outdated; the request() that comes with it leads to
        // another pass.
        if (run.generation.load() != generation) return false;
        complete = remove_entry(entry) && complete;
    }
    if (run.generation.load() != generation) return false;
    if (run.key_path) {
        complete = remove_entry(*run.key_path) && complete;
        const std::string prefix = run.key_path->filename().string() + ".";
        for (const fs::path& sibling : children(run.key_path->parent_path())) {
            const std::string name = sibling.filename().string();
            // For a key file k.key the prefix is "k.key." and at least 10 characters are needed:
            // k.key.ab.tmp is removed, while k.key.tmp has 9 and would need its last dot for both
            // prefix and suffix.
            if (name.size() >= prefix.size() + 4 && starts_with(name, prefix.c_str()) &&
                name.compare(name.size() - 4, 4, ".tmp") == 0) {
                complete = remove_entry(sibling) && complete;
            }
        }
    }
    if (!complete || run.generation.load() != generation) return false;
    // The marker goes last, so a purge that was cut short leaves it on disk.
    return remove_entry(root / PURGING_FILE);
}

bool routine_pass(const fs::path& root, const std::string& run_id, std::optional<double> now_given) {
    const double now =
        now_given ? *now_given : static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    std::vector<std::pair<double, fs::path>> pending;
    bool complete = true;
    for (const fs::path& entry : children(root)) {
        const std::string name = entry.filename().string();
        try {
            if (name == PURGING_FILE || name == STATUS_FILE) continue;
            if (starts_with(name, DELETING_PREFIX)) {
                complete = remove_entry(entry) && complete;
                continue;
            }
            if (is_link(entry) || !fs::is_directory(entry)) continue;
            const double modified = modified_seconds(entry);
            std::optional<Json> manifest;
            if (is_session_dir_name(name)) manifest = read_manifest(entry);
            std::optional<std::string> state;
            if (manifest) {
                const auto it = manifest->find("upload_state");
                // A state that is neither text nor null still counts as a state, so the folder
                // falls to the age rule instead of the run rule, which deletes folders of other
                // runs at once.
                if (it != manifest->end() && it->is_string()) state = it->get<std::string>();
                else if (it != manifest->end() && !it->is_null()) state = std::string();  // another value
            }
            if (state && *state == UPLOAD_STATE_PENDING) {
                pending.emplace_back(modified, entry);
            } else if (manifest && !state) {
                // A manifest without an upload state is kept while its run_id is this run's, since
                // that session may still be open; from any other run it is a leftover.
                const auto it = manifest->find("run_id");
                const bool current = it != manifest->end() && it->is_string() && it->get<std::string>() == run_id;
                if (!current) complete = remove_entry(entry) && complete;
            } else if (now - modified > ORPHAN_AGE_S) {
                complete = remove_entry(entry) && complete;
            }
        } catch (const fs::filesystem_error& error) {
            log_cleanup_problem(QStringLiteral("an item was not checked"), QString::fromStdString(utils::error_type_name(error)));
            complete = false;
        }
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Signed, so that below the limit it is negative and selects nothing. If the limit were 3, 5
    // pending folders would give 2, so positions 0 and 1, the oldest, go whatever their age.
    const long surplus = static_cast<long>(pending.size()) - PENDING_MAX_COUNT;
    for (std::size_t position = 0; position < pending.size(); ++position) {
        const auto& [modified, path] = pending[position];
        if (static_cast<long>(position) < surplus || now - modified > PENDING_MAX_AGE_S)
            complete = remove_entry(path) && complete;
    }
    return complete;
}

// ---- scheduler ----

struct CueCaptureCleanup::Relay {
    // Held by the thread while it emits and by the destructor while it clears target, so the
    // signal is never sent from an object being destroyed.
    std::mutex mutex;
    CueCaptureCleanup* target = nullptr;
};

CueCaptureCleanup::CueCaptureCleanup(CueCaptureConsent* consent, CaptureRunPtr run,
                                     std::optional<fs::path> root, int startup_delay_ms, QObject* parent)
    : QObject(parent),
      _consent(consent),
      _run(std::move(run)),
      _root(root ? *root : upload_root()),
      _relay(std::make_shared<Relay>()) {
    _relay->target = this;
    _startup_timer = new QTimer(this);
    _startup_timer->setSingleShot(true);
    _startup_timer->setInterval(startup_delay_ms);
    connect(_startup_timer, &QTimer::timeout, this, [this] { request(); });
    // Queued, so the slot runs in this object's thread and not under the relay mutex the cleanup
    // thread holds while emitting.
    connect(this, &CueCaptureCleanup::_passFinished, this, &CueCaptureCleanup::_on_pass_finished,
            Qt::QueuedConnection);
}

CueCaptureCleanup::~CueCaptureCleanup() {
    std::lock_guard lock(_relay->mutex);
    _relay->target = nullptr;
}

void CueCaptureCleanup::start() { _startup_timer->start(); }

void CueCaptureCleanup::request(const std::vector<FinishingCapture>& captures) {
    try {
        for (const auto& capture : captures) _captures.push_back(capture);
        if (_running) {
            _rerun = true;
            return;
        }
        _launch();
    } catch (...) {
        log_cleanup_problem(QStringLiteral("no pass was started"), current_exception_type_name());
    }
}

void CueCaptureCleanup::_launch() {
    std::vector<FinishingCapture> still;
    for (const auto& capture : _captures) {
        if (capture.is_writing && capture.is_writing()) still.push_back(capture);
    }
    _captures = still;
    const bool full = _consent->purge_pending();
    // Read here, before the thread exists, so a withdrawal made at any time during the pass shows
    // as a difference. The thread gets copies and never touches this object except through the
    // relay.
    const std::int64_t generation = _run->generation.load();
    _running = true;
    _running_full = full;
    try {
        std::thread([full, generation, captures = _captures, root = _root, run = _run, relay = _relay] {
            name_current_thread("cue-capture-cleanup");
            bool complete = false;
            try {
                complete = full ? full_pass(root, *run, generation, captures) : routine_pass(root, run->run_id);
            } catch (...) {
                log_cleanup_problem(QStringLiteral("the pass stopped"), current_exception_type_name());
            }
            std::lock_guard lock(relay->mutex);
            if (relay->target) emit relay->target->_passFinished(complete, generation);
            else qCDebug(lcCleanup).noquote() << QStringLiteral("Cue capture cleanup outlived its window");
        }).detach();
    } catch (...) {
        // If no thread could be created, no finish signal will come, so the flag must fall here or
        // every later request would only set _rerun.
        _running = false;
        throw;
    }
}

void CueCaptureCleanup::_on_pass_finished(bool complete, qint64 generation) {
    try {
        _running = false;
        // A requested rerun comes before the result, which is dropped; the new pass reads
        // purge_pending() again.
        if (_rerun) {
            _rerun = false;
            _launch();
            return;
        }
        if (_running_full && complete && generation == _run->generation.load()) {
            // Cleared before the signal, because a listener such as CueCaptureAutoSession checks
            // purge_pending() when it arrives.
            _consent->set_purge_pending(false);
            emit purgeCleared();
        }
    } catch (...) {
        log_cleanup_problem(QStringLiteral("the result was not handled"), current_exception_type_name());
    }
}

}  // namespace tarvo::core::cue_capture
