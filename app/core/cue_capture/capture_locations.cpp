/*
 * Supplies the places where cue captures are kept, the random key of this installation, and small
 * helpers for random names, logging, rounding and thread names. install_key reads the key file or
 * creates it, and script_key uses that key to turn a document id into a short keyed name. A new
 * key is written to a temporary file and then hard-linked into place, so creators racing for a
 * missing file settle on one key. Failed file calls are thrown as filesystem_error with their
 * errno value.
 */
#include "app/core/cue_capture/capture_locations.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QThread>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <pthread.h>
#include <typeinfo>
#include <unistd.h>

#include "app/core/cue_capture/cue_capture_common.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/rounding.h"

namespace tarvo::core::cue_capture {

Q_LOGGING_CATEGORY(lcCueTimingCapture, "app.core.cue_timing_capture")

namespace fs = std::filesystem;

namespace {

[[noreturn]] void raise_errno(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// The whole file, or nullopt when it does not exist.
std::optional<std::string> read_whole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        raise_errno("cannot read the capture key", path, errno);
    }
    std::string data;
    // Reading stops past the key's size: a longer file is damaged either way.
    const int err = read_descriptor(fd, data, INSTALL_KEY_BYTES);
    ::close(fd);
    if (err != 0) raise_errno("cannot read the capture key", path, err);
    return data;
}

// Removes only the temporary name. After a successful link the key lives on under its final name;
// after a rename the temporary name is gone and the unlink does nothing.
struct TempRemover {
    fs::path path;
    ~TempRemover() { ::unlink(path.c_str()); }
};

}  // namespace

fs::path capture_root() {
    return fs::path(persistence::get_internal_data_root().toStdString()) / CAPTURE_DIR_NAME;
}

fs::path upload_root() {
    return fs::path(persistence::get_internal_data_root().toStdString()) / "cue_capture_upload";
}

fs::path install_key_path() { return fs::path(persistence::get_config_root().toStdString()) / INSTALL_KEY_FILE; }

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    auto* gen = QRandomGenerator::system();
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(gen->bounded(256));
    return out;
}

// Returns two digits per byte, so a count of 8 gives 16 characters. The unsigned loop variable
// keeps the shifted index within 0 to 15 for bytes above 127.
std::string random_hex(std::size_t count) {
    static const char* digits = "0123456789abcdef";
    const std::string raw = random_bytes(count);
    std::string out;
    out.reserve(count * 2);
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

std::string install_key(const fs::path& path) {
    if (auto existing = read_whole(path); existing && existing->size() == INSTALL_KEY_BYTES) return *existing;
    fs::create_directories(path.parent_path());
    const std::string key = random_bytes(INSTALL_KEY_BYTES);
    const fs::path temp = path.parent_path() / (path.filename().string() + "." + random_hex(8) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) raise_errno("cannot create the capture key", temp, errno);
    // Created only after the exclusive open succeeded, so it can never delete a file that this
    // call did not make.
    TempRemover remover{temp};
    std::size_t written = 0;
    while (written < key.size()) {
        const ssize_t n = ::write(fd, key.data() + written, key.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            raise_errno("cannot write the capture key", temp, err);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) raise_errno("cannot write the capture key", temp, errno);
    // Unlike rename, link fails when the target exists, so a key that another process has just
    // published is not overwritten.
    if (::link(temp.c_str(), path.c_str()) == 0) return key;
    if (errno != EEXIST) raise_errno("cannot link the capture key", path, errno);
    // Another creator won, or the file is damaged.
    if (auto other = read_whole(path); other && other->size() == INSTALL_KEY_BYTES) return *other;
    if (::rename(temp.c_str(), path.c_str()) != 0) raise_errno("cannot replace the capture key", path, errno);
    return key;
}

// An HMAC-SHA256 of the id under the install key, shortened and encoded without slashes or
// padding. The same id gives the same result only while the key file keeps its content.
std::string script_key(const fs::path& key_path, const QString& doc_uuid) {
    const std::string key = install_key(key_path);
    const QByteArray digest = QMessageAuthenticationCode::hash(
        doc_uuid.toUtf8(), QByteArray(key.data(), static_cast<qsizetype>(key.size())), QCryptographicHash::Sha256);
    const QByteArray encoded = digest.left(static_cast<qsizetype>(SCRIPT_KEY_BYTES))
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return encoded.toStdString();
}

// Without detail only the error's type is logged, which keeps out the paths that filesystem_error
// puts into its text.
void log_problem(bool detail, const QString& message, const std::exception& error) {
    const QString what = detail ? QString::fromUtf8(error.what()) : QString::fromStdString(utils::error_type_name(error));
    qCWarning(lcCueTimingCapture).noquote() << QStringLiteral("%1: %2").arg(message, what);
}

// Ties go to the even neighbour: 0.125 at 2 places becomes 12.5, then 12, then 0.12. Infinities
// and NaN are returned unchanged because they have no integer form.
double round_places(double value, int places) {
    if (!std::isfinite(value)) return value;
    const double scale = std::pow(10.0, places);
    return static_cast<double>(utils::round_half_even(value * scale)) / scale;
}

void name_current_thread(const char* name) {
    // Linux accepts at most 15 characters plus the terminator and rejects longer names, so
    // snprintf cuts the name; the Qt object name keeps its full length.
    char os_name[16] = {};
    std::snprintf(os_name, sizeof(os_name), "%s", name);
    pthread_setname_np(pthread_self(), os_name);
    if (QThread* thread = QThread::currentThread()) thread->setObjectName(QString::fromLatin1(name));
}

}  // namespace tarvo::core::cue_capture
