/*
 * Downloads one installer file with resume and SHA-256 checking, then hands it to the operating
 * system to open. InstallerDownloader::run() drives the work: it calls _download_once() until the
 * partial is complete, hashes it and renames it to its final name. A JSON sidecar beside the
 * partial records which download the bytes belong to, and _resume_point() trusts the partial only
 * while that record matches. Restart and Transient steer the retry loop inside run(), while
 * DownloadError and DownloadStopped leave it for the caller. Launching starts the Windows
 * installer directly, or on macOS a detached shell that outlives this process.
 */
#include "app/core/update_installer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <chrono>
#include <curl/curl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#endif
#if defined(Q_OS_MACOS)
#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>
#include <objc/message.h>
#include <objc/runtime.h>
#endif

#include "app/config/update_settings.h"
#include "app/core/tls.h"
#include "app/core/update_checker.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/packaged_runtime.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core {

namespace {

Q_LOGGING_CATEGORY(lcInstaller, "app.core.update_installer")

// The partial cannot be continued; the download starts again from zero.
class Restart : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A network problem worth retrying.
class Transient : public std::runtime_error {
public:
    Transient(const std::string& reason, bool progressed = false) : std::runtime_error(reason), progressed(progressed) {}
    // True when the failed attempt had received body bytes; run() then starts its list of retry
    // delays from the beginning.
    bool progressed;
};

// Only differences between two readings mean anything. The steady clock is used because a change
// of the system time would otherwise stall or flood the progress reports.
double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string what_or_type(const std::exception& error) {
    const std::string text = error.what();
    return text.empty() ? std::string(typeid(error).name()) : text;
}

// SHA-256 of a file in blocks; nullopt when it cannot be read. `stopped`
// ends it early with DownloadStopped.
std::optional<QString> file_sha256(const QString& path, const std::function<bool()>& stopped = {}) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        // Checked once per block, so a stop during the hashing of a large file takes effect after
        // at most one more read.
        if (stopped && stopped()) throw DownloadStopped();
        const QByteArray block = file.read(CHUNK_SIZE);
        // An empty block with an error set is a failed read, not the end of the file. Without this
        // test the digest of a truncated read could be returned as if it covered the whole file.
        if (block.isEmpty() && file.error() != QFileDevice::NoError) return std::nullopt;
        hash.addData(block);
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Plain http is accepted for the local machine only. An https URL gives false here too, so callers
// test for https separately.
bool is_loopback_http(const QUrl& url) {
    if (url.scheme() != QLatin1String("http")) return false;
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// Hops of a redirect chain followed before the download gives up.
constexpr int MAX_INSTALLER_REDIRECTS = 10;

// Scheme and host in lower case, the port with its default filled in.
bool same_origin(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() && port(a) == port(b);
}

// Group 1 is the version of an .exe name, group 2 that of a .pkg name, and group 3 the suffix of a
// partial or its sidecar, empty for a finished installer. The anchors keep files with other names
// out of the cleanup.
const QRegularExpression& installer_name_re() {
    static const QRegularExpression re(QStringLiteral(
        "^(?:Tarvo_Suite_Setup_(\\d+(?:\\.\\d+)*)\\.exe|Tarvo_Suite_(\\d+(?:\\.\\d+)*)\\.pkg)(\\.part|\\.part\\.json)?$"));
    return re;
}

}  // namespace

// The message is "code: detail", or the code alone when there is no detail. The base class is
// initialised before the members, so c and d are still intact when the message is built and are
// moved from afterwards.
DownloadError::DownloadError(QString c, QString d, bool r)
    : std::runtime_error((d.isEmpty() ? c : c + QStringLiteral(": ") + d).toStdString()),
      code(std::move(c)),
      detail(std::move(d)),
      resumable(r) {}

// ---- installer files ----

QString installer_dir() { return QDir(persistence::get_cache_root()).filePath(QStringLiteral("updates")); }

// A file that is already gone counts as removed. Other failures are logged and not thrown, so
// callers carry on and must not assume that the path is free.
void unlink_file(const QString& path) {
    std::error_code error;
    const std::filesystem::path p(path.toStdString());
    if (std::filesystem::remove(p, error) || !error) return;
    if (error == std::errc::no_such_file_or_directory) return;
    qCWarning(lcInstaller).noquote()
        << QStringLiteral("Unable to remove %1: %2").arg(path, QString::fromStdString(error.message()));
}

// The size is compared first because it costs no read of the contents. The digest is compared as
// text and toHex() yields lower case, so spec.sha256 has to be lower case to match.
bool verify_installer(const QString& path, const InstallerSpec& spec) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != spec.size) return false;
    const std::optional<QString> digest = file_sha256(path);
    return digest && *digest == spec.sha256;
}

// Removes installers that are not newer than the running version, and partials that do not belong
// to the kept version. With current 2.1.0 and keep 2.3.0, a finished 2.0.0 goes and a finished
// 2.2.0 stays, but a 2.2.0 partial goes and a 2.3.0 partial stays. Without keep, partials of every
// version go.
void cleanup_downloads(const QString& directory, const QString& current_version, const std::optional<InstallerSpec>& keep) {
    const QDir folder(directory);
    if (!folder.exists()) return;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = installer_name_re().match(name);
        if (!m.hasMatch()) continue;
        // Only one of the two version groups takes part in a match; the other one is empty.
        const QString version = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        const bool partial = !m.captured(3).isEmpty();
        bool newer = false;
        try {
            newer = update_checker::compare_versions(version, current_version) > 0;
        } catch (const std::exception&) {
            // A version that cannot be compared counts as not newer, so its file is removed below.
            newer = false;
        }
        bool remove = !newer;
        if (partial && (!keep || keep->version != version)) remove = true;
        if (remove) unlink_file(folder.filePath(name));
    }
}

// ---- the downloader ----

InstallerDownloader::InstallerDownloader(InstallerSpec spec, QString directory, Progress progress, QString user_agent)
    : _spec(std::move(spec)), _directory(std::move(directory)), _progress(std::move(progress)),
      _user_agent(std::move(user_agent)) {
    // The default probe, held in a replaceable member. It asks for the space available to this
    // user rather than all free space, and it throws on failure, which _download_once() treats as
    // "unknown" and lets the download go on.
    disk_free = [](const QString& path) -> std::int64_t {
        std::error_code error;
        const auto info = std::filesystem::space(std::filesystem::path(path.toStdString()), error);
        if (error) throw std::filesystem::filesystem_error("free space", error);
        return static_cast<std::int64_t>(info.available);
    };
}

InstallerDownloader::~InstallerDownloader() = default;

QString InstallerDownloader::final_path() const { return QDir(_directory).filePath(_spec.file_name()); }
// The two suffixes have to stay the ones installer_name_re() matches, otherwise
// cleanup_downloads() no longer finds the leftovers.
QString InstallerDownloader::part_path() const { return final_path() + QStringLiteral(".part"); }
QString InstallerDownloader::meta_path() const { return final_path() + QStringLiteral(".part.json"); }

void InstallerDownloader::stop() {
    {
        // The flag is set under the mutex that _wait_stop() holds while it tests the flag.
        // Otherwise the notification could fall between that test and the sleep, and the worker
        // would wait out its full delay.
        std::lock_guard<std::mutex> guard(_stop_mutex);
        _stop_flag = true;
    }
    _stop_cv.notify_all();
}

// Sleeps between retries and returns true as soon as a stop is requested, false when the time has
// run out. The predicate also covers a stop made before the wait began, and negative times become
// zero.
bool InstallerDownloader::_wait_stop(double seconds) {
    std::unique_lock<std::mutex> lock(_stop_mutex);
    return _stop_cv.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), [this] { return _stop_flag.load(); });
}

// Reports that follow the last one too closely are dropped unless forced, so the first and last
// positions are sent with force. A standard exception from the callback is logged and swallowed,
// because a failing display must not end the transfer.
void InstallerDownloader::_report(std::int64_t done, bool force) {
    if (!_progress) return;
    const double now = monotonic_seconds();
    if (!force && now - _last_progress < PROGRESS_INTERVAL_SECONDS) return;
    _last_progress = now;
    try {
        _progress(done, _spec.size);
    } catch (const std::exception& error) {
        qCDebug(lcInstaller).noquote() << QStringLiteral("Progress callback failed") << QString::fromUtf8(error.what());
    }
}

// The partial and its sidecar go together: _resume_point() accepts neither without the other.
void InstallerDownloader::_discard_partial() {
    unlink_file(part_path());
    unlink_file(meta_path());
}

// Records the identity of the download that the partial's bytes belong to. A missing ETag is
// stored as null, which _resume_point() reads as no ETag. I/O failures leave as std::system_error,
// which open_part turns into a DownloadError.
void InstallerDownloader::_write_meta(const std::optional<QString>& etag) {
    nlohmann::ordered_json meta = nlohmann::ordered_json::object();
    meta["url"] = _spec.url.toStdString();
    meta["sha256"] = _spec.sha256.toStdString();
    meta["size"] = _spec.size;
    meta["etag"] = etag ? nlohmann::ordered_json(etag->toStdString()) : nlohmann::ordered_json(nullptr);
    std::string text;
    // Joined by hand to get one line with a space after each comma and colon; the last argument of
    // dump() escapes non-ASCII characters.
    for (auto it = meta.begin(); it != meta.end(); ++it) {
        if (!text.empty()) text += ", ";
        text += nlohmann::ordered_json(it.key()).dump(-1, ' ', true) + ": " + it.value().dump(-1, ' ', true);
    }
    text = "{" + text + "}";
    const QString temporary = meta_path() + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        throw std::system_error(std::make_error_code(std::errc::io_error), file.errorString().toStdString());
    file.close();
    std::error_code error;
    // The text is written to a temporary file and renamed over the sidecar, so an interrupted
    // write leaves the previous sidecar in place instead of half a JSON document.
    std::filesystem::rename(temporary.toStdString(), meta_path().toStdString(), error);
    if (error) throw std::system_error(error, "replace " + meta_path().toStdString());
}

// Returns the byte position to continue from and the ETag to insist on. URL, SHA-256 and size in
// the sidecar must all equal the current spec; otherwise both files are deleted and the download
// begins at 0. An offset equal to the full size is valid and means that only the check is left.
std::pair<std::int64_t, std::optional<QString>> InstallerDownloader::_resume_point() {
    std::optional<nlohmann::ordered_json> meta;
    QFile file(meta_path());
    if (file.open(QIODevice::ReadOnly)) {
        try {
            const QByteArray bytes = file.readAll();
            nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
            // Unreadable or malformed JSON leaves meta empty, which ends in the discard below
            // rather than in an error.
            if (parsed.is_object()) meta = std::move(parsed);
        } catch (const nlohmann::ordered_json::exception&) {
        }
    }
    const QFileInfo part(part_path());
    const auto same = [&](const char* key, const nlohmann::ordered_json& expected) {
        return meta->contains(key) && (*meta)[key] == expected;
    };
    if (!part.isFile() || !meta || !same("url", _spec.url.toStdString()) || !same("sha256", _spec.sha256.toStdString()) ||
        !same("size", _spec.size)) {
        _discard_partial();
        return {0, std::nullopt};
    }
    const std::int64_t offset = part.size();
    // More bytes than the installer has cannot be a prefix of it, so there is nothing to continue.
    if (offset > _spec.size) {
        _discard_partial();
        return {0, std::nullopt};
    }
    std::optional<QString> etag;
    if (meta->contains("etag") && (*meta)["etag"].is_string() && !(*meta)["etag"].get<std::string>().empty())
        etag = QString::fromStdString((*meta)["etag"].get<std::string>());
    return {offset, etag};
}

namespace {

// One transfer's state between libcurl's callbacks.
struct Transfer {
    InstallerDownloader* self = nullptr;
    CURL* handle = nullptr;
    // Absolute position in the installer file. It starts at the resume point, returns to 0 when
    // the server answers 200, and grows with each written block.
    std::int64_t offset = 0;
    // Bytes written from this response alone, without the resumed part; it decides whether a
    // failure counts as having made progress.
    std::int64_t received = 0;
    std::int64_t size = 0;
    long status = 0;
    // Names in lower case, from the latest response only. A repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    bool started = false;  // the body's checks ran and the file is open
    std::unique_ptr<QFile> part;
    std::exception_ptr failure;  // what ended the transfer from inside a callback
    // Checks status and headers and opens the partial; it throws to reject the response before a
    // byte is written.
    std::function<void()> begin_body;
    std::function<void(std::int64_t)> report;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string line(data, size * count);
    // A status line begins a new response, for example the final one after an interim 100, so
    // headers collected earlier no longer apply.
    if (line.rfind("HTTP/", 0) == 0) {
        t->headers.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        t->headers[name] = value;
    }
    return size * count;
}

// Writes one block to the partial. The first block of a response that is not a redirect triggers
// begin_body(), so the existing partial stays untouched until status and headers have been
// accepted.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        if (!t->started) {
            long status = 0;
            curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
            // Claiming the whole block as consumed lets the transfer finish normally, so that
            // _download_once() can read the Location header.
            if (status >= 300 && status < 400) return n;  // a redirect's own body
            t->begin_body();
            t->started = true;
        }
        if (t->self->stopped()) throw DownloadStopped();
        // Tested before the write, so the partial cannot grow past its size. With size 1000 and
        // offset 990, a block of 20 bytes throws and none of it is stored.
        if (t->offset + std::int64_t(n) > t->size) throw Restart("server sent more bytes than expected");
        if (t->part->write(data, qint64(n)) != qint64(n))
            throw DownloadError(QString::fromLatin1(ERROR_IO), t->part->errorString(), true);
        t->offset += std::int64_t(n);
        t->received += std::int64_t(n);
        t->report(t->offset);
    } catch (...) {
        // Exceptions must not travel through libcurl's C frames. They are parked here, and
        // _download_once() throws them again once curl_easy_perform() has returned.
        t->failure = std::current_exception();
        return 0;  // abort the transfer
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A non-zero result makes libcurl abort. libcurl also calls this while no data arrives, so a
    // stop works on a stalled connection where on_body() is not reached.
    return t->self->stopped() ? 1 : 0;
}

}  // namespace

// Makes one attempt to fetch the missing bytes, following redirects, and returns the number
// received. It returns normally only when the partial has its full size; the content is still
// unchecked then, and run() does the hashing. Every other result is an exception whose type tells
// run() whether to wait, start over or give up.
std::int64_t InstallerDownloader::_download_once() {
    auto [offset, etag] = _resume_point();
    _report(offset, true);
    // The partial was already complete, for instance when the process ended before the check, so
    // no request is made.
    if (offset == _spec.size) return 0;

    // Only the missing part has to fit: with 60 of 100 MB present, 40 MB plus the margin are
    // needed.
    const std::int64_t needed = _spec.size - offset + DISK_MARGIN_BYTES;
    std::int64_t free_bytes = needed;
    try {
        if (disk_free) free_bytes = disk_free(_directory);
    } catch (const std::exception&) {
        // A probe that fails must not block the download, so the free space is taken to be just
        // enough.
        free_bytes = needed;
    }
    if (free_bytes < needed) throw DownloadError(QString::fromLatin1(ERROR_DISK_SPACE), _directory, true);

    // Redirects are followed only within the first origin, hop by hop.
    QString current_url = _spec.url;
    for (int hop = 0;; ++hop) {
        const QUrl url(current_url);
        // Inside the loop, so a redirect target has to pass the same scheme test as the first URL.
        if (url.scheme() != QLatin1String("https") && !is_loopback_http(url))
            throw DownloadError(QString::fromLatin1(ERROR_NOT_ALLOWED), current_url, false);

        CURL* curl = curl_easy_init();
        if (!curl) throw Transient("the HTTP client could not be created");
        struct curl_slist* header_list = nullptr;
        const auto add_header = [&](const std::string& h) { header_list = curl_slist_append(header_list, h.c_str()); };
        add_header("User-Agent: " + _user_agent.toStdString());
        // Offsets, Content-Length and the digest all refer to the plain file, so the server is
        // asked not to compress it.
        add_header("Accept-Encoding: identity");
        if (offset != 0) {
            add_header("Range: bytes=" + std::to_string(offset) + "-");
            // Makes the server answer 412 if the file has changed since the partial was begun;
            // otherwise new bytes could be appended to old ones.
            if (etag) add_header("If-Match: " + etag->toStdString());
        }
        std::shared_ptr<tls::TlsContext> tls_context;
        Transfer t;
        t.self = this;
        t.handle = curl;
        t.offset = offset;
        t.size = _spec.size;
        t.report = [this](std::int64_t done) { _report(done); };
        // Kept apart from t.offset, which a 200 sets back to 0 and every block advances. The
        // checks below need the position this request asked for.
        const std::int64_t requested_from = offset;
        // The sidecar describes the response whose bytes come next; then the
        // partial opens for appending or afresh.
        const auto open_part = [&] {
            try {
                const auto it = t.headers.find("etag");
                _write_meta(it == t.headers.end() ? std::nullopt
                                                  : std::optional<QString>(QString::fromStdString(it->second)));
                const QIODevice::OpenMode mode = t.offset == 0 ? (QIODevice::WriteOnly | QIODevice::Truncate)
                                                               : (QIODevice::WriteOnly | QIODevice::Append);
                if (!t.part->open(mode))
                    throw std::system_error(std::make_error_code(std::errc::io_error), t.part->errorString().toStdString());
            } catch (const std::system_error& error) {
                // Converted to a DownloadError because a local disk problem should reach the
                // caller at once; a plain std::system_error would be retried as a network fault.
                throw DownloadError(QString::fromLatin1(ERROR_IO), QString::fromUtf8(error.what()), true);
            }
        };
        // An error status, mapped the same whether or not a body came with it.
        const auto fail_on_status = [&](long status) {
            if (status < 400) return;
            // The server refuses to continue this partial: the file changed (412) or the range
            // does not fit (416). Without a Range request the same codes are ordinary HTTP errors.
            if ((status == 412 || status == 416) && requested_from != 0)
                throw Restart("HTTP " + std::to_string(status) + " on resume");
            // Server errors may pass, so they are retried; the remaining 4xx codes end the
            // download.
            if (status >= 500) throw Transient("HTTP " + std::to_string(status));
            throw DownloadError(QString::fromLatin1(ERROR_HTTP), QString::number(status), false);
        };
        t.begin_body = [&] {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
            fail_on_status(t.status);
            // A 206 counts only when a range was requested; an unrequested one falls through to
            // the HTTP error at the end.
            if (requested_from != 0 && t.status == 206) {
                static const QRegularExpression re(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
                const auto it = t.headers.find("content-range");
                const QString range = utils::strip(it == t.headers.end() ? QString() : QString::fromStdString(it->second));
                const QRegularExpressionMatch m = re.match(range);
                // Appending is right only if the range begins exactly where the partial ends and
                // the total is unchanged. For offset 500 of 1000, "bytes 500-999/1000" passes
                // while "bytes 0-999/1000" restarts from zero. The end of the range is not
                // compared; a short one shows up later as a connection closed early.
                if (!m.hasMatch() || m.captured(1).toLongLong() != requested_from || m.captured(3).toLongLong() != _spec.size)
                    throw Restart("unexpected Content-Range");
                t.part = std::make_unique<QFile>(part_path());
                open_part();
            } else if (t.status == 200) {
                const auto it = t.headers.find("content-length");
                if (it != t.headers.end()) {
                    const QString value = utils::strip(QString::fromStdString(it->second));
                    bool digits = !value.isEmpty();
                    for (QChar c : value) digits = digits && c >= u'0' && c <= u'9';
                    // A different length means that the server holds another file, which is
                    // refused before the partial is truncated. A missing or non-numeric header is
                    // let through, since size and digest are checked later anyway.
                    if (digits && value.toLongLong() != _spec.size)
                        throw DownloadError(QString::fromLatin1(ERROR_MISMATCH),
                                            QStringLiteral("Content-Length %1 != %2").arg(QString::fromStdString(it->second)).arg(_spec.size),
                                            false);
                }
                // A 200 carries the whole file even if a range was requested, so writing begins at
                // 0 and open_part truncates the old partial.
                t.offset = 0;
                t.part = std::make_unique<QFile>(part_path());
                open_part();
            } else {
                throw DownloadError(QString::fromLatin1(ERROR_HTTP), QString::number(t.status), false);
            }
        };

        curl_easy_setopt(curl, CURLOPT_URL, current_url.toUtf8().constData());
        // libcurl does not copy this list, so it may be freed only after curl_easy_perform() has
        // returned.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        // The download runs on a worker thread, where libcurl's signal-based timeouts must not be
        // used.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Redirects are handled by the loop, which checks scheme and origin before it follows one.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(std::clamp<std::int64_t>(chunk_size, 1024, CURL_MAX_READ_SIZE)));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeout * 1000));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // There is no limit on the total time. The transfer ends when it stays below one byte per
        // second for the timeout; the minimum of 1 matters because 0 would switch the check off.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(timeout)));
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
        if (url.scheme() == QLatin1String("https")) {
            // Held in a variable declared outside this branch, so the context is still alive while
            // curl_easy_perform() runs.
            tls_context = tls::verified_ssl_context();
            tls_context->apply(curl);
        }
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        // Has to be read before the cleanup, which destroys the handle.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(header_list);
        curl_easy_cleanup(curl);
        // Closing flushes the buffered bytes, which must be on file before the next attempt
        // measures the partial or run() hashes it.
        if (t.part) t.part->close();

        // Looked at before libcurl's own code, which would show just a generic write error in
        // place of the real cause.
        if (t.failure) {
            try {
                std::rethrow_exception(t.failure);
            } catch (const DownloadError&) {
                throw;
            } catch (const DownloadStopped&) {
                throw;
            } catch (const Restart&) {
                throw;
            } catch (const Transient&) {
                throw;
            } catch (const std::system_error& error) {
                throw Transient(what_or_type(error), t.received > 0);
            }
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && stopped()) throw DownloadStopped();
        // No status means that no response arrived at all. If there is one, it is judged first, so
        // that a 404 on a broken connection is not retried as a network problem.
        if (code != CURLE_OK && status == 0) throw Transient(curl_easy_strerror(code), t.received > 0);
        if (status >= 300 && status < 400 && t.headers.count("location")) {
            const QUrl target = url.resolved(QUrl(QString::fromStdString(t.headers["location"])));
            if (!same_origin(url, target)) {
                qCWarning(lcInstaller).noquote()
                    << QStringLiteral("Refusing redirect to another origin: %1").arg(target.toString());
                throw DownloadError(QString::fromLatin1(ERROR_HTTP), QString::number(status), false);
            }
            // hop counts from 0, so ten redirects are followed and the eleventh is an error.
            if (hop >= MAX_INSTALLER_REDIRECTS) throw DownloadError(QString::fromLatin1(ERROR_HTTP), QString::number(status), false);
            current_url = target.toString();
            continue;
        }
        // Needed for error responses without a body, where begin_body() has not run.
        fail_on_status(status);
        if (!t.started) {
            // A success without any body byte still gets the status checks.
            t.status = status;
            try {
                t.begin_body();
                // This file was opened just now, after the close that follows the transfer. An
                // empty 200 leaves an empty partial and ends below as a connection closed early.
                t.part->close();
            } catch (const std::system_error& error) {
                throw Transient(what_or_type(error), false);
            }
        }
        if (code != CURLE_OK) throw Transient(curl_easy_strerror(code), t.received > 0);
        _report(t.offset, true);
        // The bytes received so far stay in the partial, so the next attempt continues after them.
        if (t.offset < _spec.size) throw Transient("connection closed early", t.received > 0);
        return t.received;
    }
}

// Returns the path of the verified installer or throws. DownloadError and DownloadStopped pass
// straight through the loop, and a stop leaves the partial and its sidecar in place for a later
// resume.
QString InstallerDownloader::run() {
    const QFileInfo final_info(final_path());
    if (final_info.isFile()) {
        // A finished file from an earlier run is reused only after a full check. An unreadable one
        // has no digest, compares unequal and is deleted below.
        if (final_info.size() == _spec.size && file_sha256(final_path(), [this] { return stopped(); }) == _spec.sha256) {
            _report(_spec.size, true);
            return final_path();
        }
        unlink_file(final_path());
    }
    if (!QDir().mkpath(_directory))
        throw DownloadError(QString::fromLatin1(ERROR_IO), QStringLiteral("cannot create %1").arg(_directory), false);
    std::size_t retry_index = 0;
    int restarts = 0;
    bool integrity_retry = true;
    for (;;) {
        if (stopped()) throw DownloadStopped();
        try {
            _download_once();
        } catch (const Restart& restart) {
            ++restarts;
            qCInfo(lcInstaller).noquote() << QStringLiteral("Installer download restarts from zero: %1").arg(QString::fromUtf8(restart.what()));
            _discard_partial();
            // Two restarts are tolerated in one run; the third means that the server keeps
            // contradicting the spec.
            if (restarts > 2) throw DownloadError(QString::fromLatin1(ERROR_MISMATCH), QString::fromUtf8(restart.what()), false);
            continue;
        } catch (const Transient& transient) {
            // The delays limit failures in a row without progress, not failures overall. With
            // three delays, the fourth such failure ends the download, but an attempt that
            // received data starts the count again.
            if (transient.progressed) retry_index = 0;
            if (retry_index >= retry_delays.size())
                throw DownloadError(QString::fromLatin1(ERROR_NETWORK), QString::fromUtf8(transient.what()), true);
            const double delay = retry_delays[retry_index++];
            qCInfo(lcInstaller).noquote() << QStringLiteral("Installer download interrupted (%1); retry in %2 s")
                                                 .arg(QString::fromUtf8(transient.what()))
                                                 .arg(delay, 0, 'f', 0);
            if (_wait_stop(delay)) throw DownloadStopped();
            continue;
        }
        const QFileInfo part(part_path());
        std::optional<QString> digest;
        if (part.size() == _spec.size) {
            digest = file_sha256(part_path());
            if (!digest) throw DownloadError(QString::fromLatin1(ERROR_IO), QStringLiteral("cannot read %1").arg(part_path()), false);
        }
        // A partial of the wrong size has no digest and is handled like one with the wrong
        // content.
        if (digest && *digest == _spec.sha256) {
            std::error_code error;
            // Renamed only after the digest matched, so unchecked bytes from this download do not
            // appear under the final name. The sidecar is removed afterwards, because it is still
            // needed for a resume if the rename fails.
            std::filesystem::rename(part_path().toStdString(), final_path().toStdString(), error);
            if (error) throw DownloadError(QString::fromLatin1(ERROR_IO), QString::fromStdString(error.message()), false);
            unlink_file(meta_path());
            _report(_spec.size, true);
            return final_path();
        }
        _discard_partial();
        // Wrong content cannot be repaired by resuming, so the partial is dropped and the file is
        // fetched once more from zero. A second mismatch ends in the checksum error.
        if (integrity_retry) {
            integrity_retry = false;
            qCWarning(lcInstaller).noquote() << QStringLiteral("Installer failed verification; downloading it again once");
            continue;
        }
        throw DownloadError(QString::fromLatin1(ERROR_CHECKSUM), QString(), false);
    }
}

// ---- launch ----

QString installer_language_argument(const QString& language) {
    // Only the beginning of the code counts, in any case: "zh_CN" and "zh-Hant" both give Chinese,
    // "fr-CA" gives French, and an unknown or empty code gives English.
    const QString code = language.toLower();
    if (code.startsWith(QLatin1String("zh"))) return QStringLiteral("/LANG=chinesesimplified");
    if (code.startsWith(QLatin1String("fr"))) return QStringLiteral("/LANG=french");
    return QStringLiteral("/LANG=english");
}

// After "sh -c script" the next word becomes $0, so the script sees the pid as $1, the path as $2
// and the waiting time in seconds as $3. The order must match the script. The path is passed as an
// argument of its own and not pasted into the script text.
QStringList macos_handoff_arguments(const QString& path, qint64 pid) {
    return {QStringLiteral("/bin/sh"),         QStringLiteral("-c"),  QString::fromLatin1(MACOS_WAIT_AND_OPEN),
            QStringLiteral("tarvo-open-installer"), QString::number(pid), path,
            QString::number(MACOS_OPEN_WAIT_SECONDS)};
}

#if defined(Q_OS_UNIX)

// Starts a program that is not a child of this process and returns once its exec has succeeded or
// failed. Failures in the child or grandchild come back through a pipe as an errno value and are
// thrown here as LaunchError.
void start_detached_process(const DetachedProcess& process) {
    if (process.argv.isEmpty()) throw LaunchError("No program to start");
    // Everything the child needs is made before fork: between fork and exec
    // only async-signal-safe calls are allowed in a threaded program.
    std::vector<QByteArray> encoded;
    for (const QString& arg : process.argv) encoded.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    // argv only points into the buffers of encoded, which must therefore stay unchanged until
    // execv().
    for (QByteArray& arg : encoded) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const QByteArray cwd = QFile::encodeName(process.working_directory);
    rlimit files{};
    // The upper bound for closing descriptors: a limit of 256 closes 3 to 255. An unknown,
    // unlimited or very high limit is capped at 65536 to keep the loop short.
    const int max_fd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536))
                           : 65536;
    // The grandchild reports a failed exec through this pipe; a successful
    // exec closes it (close-on-exec) and the parent reads end of file.
    int report[2];
    if (::pipe(report) != 0) throw LaunchError(std::strerror(errno));
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, since the two close() calls may overwrite errno.
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw LaunchError(std::strerror(error));
    }
    if (child == 0) {
        ::close(report[0]);
        // Leaves with _exit(), because exit() would run the exit handlers and flush the stream
        // buffers copied from the parent.
        auto fail = [&](int error) {
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof(error));
            ::_exit(127);
        };
        // Done before the second fork, so the grandchild is in the new session without leading it
        // and cannot pick up a controlling terminal.
        if (process.new_session && ::setsid() < 0) fail(errno);
        // The second fork leaves the process to init: no zombie under the console.
        const pid_t grandchild = ::fork();
        if (grandchild < 0) fail(errno);
        // The middle process ends at once, so the parent's waitpid() does not wait for the started
        // program.
        if (grandchild > 0) ::_exit(0);
        if (!cwd.isEmpty() && ::chdir(cwd.constData()) != 0) fail(errno);
        if (process.null_standard_streams) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd < 0) fail(errno);
            for (int fd = 0; fd < 3; ++fd)
                if (::dup2(null_fd, fd) < 0) fail(errno);
            // If standard streams were closed, open() may have returned 0, 1 or 2; that descriptor
            // is now in use and has to stay open.
            if (null_fd > 2) ::close(null_fd);
        }
        // The report pipe is spared, or a failing execv() could no longer be told to the parent;
        // on success close-on-exec shuts it.
        if (process.close_other_descriptors)
            for (int fd = 3; fd < max_fd; ++fd)
                if (fd != report[1]) ::close(fd);
        ::execv(argv[0], argv.data());
        // Reached only when execv() failed, as it does not return on success.
        fail(errno);
    }
    ::close(report[1]);
    int status = 0;
    // Collects the middle process so that it does not remain as a zombie; a wait interrupted by a
    // signal is repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        // Blocks until the grandchild has started the program or failed. The end of file can
        // arrive only because the parent has closed its own writing end above.
        got = ::read(report[0], &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A complete int is the errno of a failed step; zero bytes mean that the pipe was closed by a
    // successful exec.
    if (got == static_cast<ssize_t>(sizeof(error))) throw LaunchError(std::strerror(error));
}

#else

// launch_installer_macos() is compiled on every platform, so this definition is needed where fork
// does not exist; it reports the attempt as a LaunchError.
void start_detached_process(const DetachedProcess& process) {
    throw LaunchError("Cannot start " + (process.argv.isEmpty() ? std::string("a program") : process.argv.first().toStdString()) +
                      " on this platform");
}

#endif

// Without a pid, this application's own is handed to the script. The shell gets its own session,
// null streams and no inherited descriptors, so it does not depend on the console it was started
// from. A given popen replaces the real start.
void launch_installer_macos(const QString& path, std::optional<qint64> pid, const ProcessStarter& popen) {
    DetachedProcess process;
    process.argv = macos_handoff_arguments(path, pid.value_or(QCoreApplication::applicationPid()));
    process.working_directory = QFileInfo(path).absolutePath();
    process.null_standard_streams = true;
    process.close_other_descriptors = true;
    process.new_session = true;
    if (popen)
        popen(process);
    else
        start_detached_process(process);
}

void launch_installer(const QString& path, const QStringList& args) {
    // The suffix decides, not the platform, and args are not used for a .pkg. On Windows a .pkg
    // therefore ends in the LaunchError of the start function above.
    if (path.endsWith(QLatin1String(".pkg"))) {
        launch_installer_macos(path);
        return;
    }
#if defined(Q_OS_WIN)
    QProcess process;
    process.setProgram(path);
    process.setArguments(args);
    // A detached process does not belong to the QProcess object, so it keeps running after the
    // object is destroyed on return.
    if (!process.startDetached()) throw LaunchError(process.errorString().toStdString());
    return;
#else
    (void)args;
    throw LaunchError("The installer can only be opened on Windows and macOS");
#endif
}

#if defined(Q_OS_MACOS)

// Answers false when the question cannot be settled, with a debug log entry, so false does not
// prove that the editor is closed.
bool macos_editor_running() {
    try {
        // Asked at call time: AppKit is loaded with the GUI and may be absent.
        Class running = objc_getClass("NSRunningApplication");
        if (!running) {
            ::dlopen("/System/Library/Frameworks/AppKit.framework/AppKit", RTLD_LAZY | RTLD_GLOBAL);
            // Loading AppKit registers its classes, so the lookup is repeated before giving up.
            running = objc_getClass("NSRunningApplication");
        }
        if (!running) throw LaunchError("AppKit is not available");
        CFStringRef bundle_id =
            CFStringCreateWithCString(kCFAllocatorDefault, MACOS_EDITOR_BUNDLE_ID, kCFStringEncodingUTF8);
        if (!bundle_id) throw LaunchError("The bundle identifier could not be made");
        using ListCall = id (*)(id, SEL, CFStringRef);
        using CountCall = unsigned long (*)(id, SEL);
        // An autoreleased array; the GUI thread's event loop drains it.
        id list = reinterpret_cast<ListCall>(objc_msgSend)(reinterpret_cast<id>(running),
                                                           sel_registerName("runningApplicationsWithBundleIdentifier:"),
                                                           bundle_id);
        // The string came from a Create function and is owned here; the returned array is not
        // owned and must not be released.
        CFRelease(bundle_id);
        const unsigned long count = list ? reinterpret_cast<CountCall>(objc_msgSend)(list, sel_registerName("count")) : 0;
        return count > 0;
    } catch (const std::exception& error) {
        qCDebug(lcInstaller).noquote() << QStringLiteral("Could not check whether Tarvo Editor runs")
                                       << QString::fromUtf8(error.what());
    } catch (...) {
        qCDebug(lcInstaller).noquote() << QStringLiteral("Could not check whether Tarvo Editor runs");
    }
    return false;
}

#else

bool macos_editor_running() {
    // The companion editor is a macOS application; there is no AppKit to ask here.
    qCDebug(lcInstaller).noquote() << QStringLiteral("Could not check whether Tarvo Editor runs")
                                   << QStringLiteral("AppKit is not available on this platform");
    return false;
}

#endif

// The edition has the final say: if it has no self-update, no setting can switch the feature on.
// Next comes an explicit setting, true or false, and without one the feature is on only in a
// packaged build. A null pointer means the global settings.
bool in_app_install_enabled(const config::UpdateCheckSettings* settings) {
    if (!edition::self_update_enabled()) return false;
    const config::UpdateCheckSettings& s = settings ? *settings : config::get_update_settings();
    if (s.in_app_install_enabled) return *s.in_app_install_enabled;
    return utils::is_packaged();
}

// An empty code or any exception from the language lookup gives "zh", so callers get a usable code
// and need no error handling.
QString current_installer_language() {
    try {
        const QString code = i18n::current_language();
        return code.isEmpty() ? QStringLiteral("zh") : code;
    } catch (...) {
        return QStringLiteral("zh");
    }
}

}  // namespace tarvo::core
