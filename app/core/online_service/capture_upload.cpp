// The capture upload request: address, signing key, body and signature.
#include "app/core/online_service/capture_upload.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <dlfcn.h>
#include <zlib.h>

#include <cmath>
#include <mutex>

#include "app/core/cue_capture/cue_capture_common.h"
#include "app/edition/edition.h"

namespace tarvo::core::online_service {
namespace {

namespace http = comm::side_lane_http;

// Refuses what the compact writer would silently turn into null.
void check_finite(const Json& value) {
    // Integers, strings and booleans pass through untouched, since a floating-point value alone
    // can be NaN or infinite.
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw std::invalid_argument("manifest holds a non-finite number");
    // Iterating a JSON object yields its values, so one loop serves arrays and objects alike. The
    // recursion goes as deep as the manifest is nested, which _load_pending_session has already
    // limited.
    if (value.is_structured())
        for (const Json& child : value) check_finite(child);
}

// Compresses in a single deflate call into a buffer sized for the worst case. The result is never
// empty in the optional sense: failures leave as std::runtime_error, and the size limits are left
// to build_payload.
std::optional<std::string> gzip_level9(const std::string& raw) {
    z_stream stream{};
    // 15 window bits plus 16: a gzip member; zlib writes modification time 0
    // and no file name, so the same input always gives the same bytes.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("compressor unavailable");
    std::string out;
    // deflateBound must come after deflateInit2, because the bound depends on the chosen level,
    // window and gzip wrapper. With at least that much room, one Z_FINISH call can end the stream,
    // so any other return code is an error.
    out.resize(deflateBound(&stream, static_cast<uLong>(raw.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    // The narrowing to uInt loses nothing here, because build_payload refuses more than 16777216
    // bytes before it calls this function.
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) throw std::runtime_error("compression failed");
    // The bound is an upper limit, so the unused tail has to be cut off before the body is hashed
    // and sent.
    out.resize(produced);
    return out;
}

// The default key component: a shared library beside the program, loaded
// once and kept; a failed load is retried on the next call.
std::optional<CaptureKeyComponent> load_key_library() {
    // Guards the handle as well as the load itself, so two threads calling at the same time cannot
    // open the library twice.
    static std::mutex mutex;
    static void* handle = nullptr;
    std::lock_guard lock(mutex);
    if (!handle) {
        // Without a QCoreApplication instance Qt cannot give the program folder, so the folder is
        // then taken from the running executable's link in /proc.
        std::string dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath().toStdString()
                                                       : std::string();
        if (dir.empty()) {
            char buffer[4096];
            // readlink writes no terminating zero, so the string is built from the returned
            // length.
            const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
            if (n > 0) dir = std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path();
        }
        if (dir.empty()) return std::nullopt;
        const std::string file = (std::filesystem::path(dir) / "libtarvo_capture_key.so").string();
        // RTLD_NOW makes unresolved symbols fail here, not at a later use. RTLD_LOCAL keeps the
        // library's names out of symbol lookup for libraries loaded afterwards.
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return std::nullopt;
    }
    CaptureKeyComponent component;
    for (const char* name : {"KEY_ID", "KEY"}) {
        // dlsym returns the address of the variable, so the library must export KEY_ID and KEY as
        // `const char*` variables, not as char arrays. A missing symbol or null pointer leaves its
        // name out of the component, which _load_key then refuses.
        if (void* symbol = ::dlsym(handle, name)) {
            const char* const* text = static_cast<const char* const*>(symbol);
            if (*text) component[name] = std::string(*text);
        }
    }
    return component;
}

// The mutex and the slot are function-local statics, created on first use, so a loader can be set
// before main without depending on initialisation order. Hold this mutex whenever loader_slot is
// touched.
std::mutex& loader_mutex() {
    static std::mutex m;
    return m;
}
CaptureKeyLoader& loader_slot() {
    static CaptureKeyLoader loader;
    return loader;
}

}  // namespace

// Joins five lines with newlines and no newline at the end: prefix, key id, timestamp, upload id,
// body digest. Order and separators are part of the signature, so a change here needs the same
// change in the service.
std::string signing_text(const std::string& key_id, std::int64_t timestamp, const std::string& upload_id,
                         const std::string& body_sha256) {
    return std::string(SIGNING_PREFIX) + "\n" + key_id + "\n" + std::to_string(timestamp) + "\n" + upload_id + "\n" +
           body_sha256;
}

std::string sign(const std::string& key, const std::string& text) {
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString(text),
                                                            QByteArray::fromStdString(key), QCryptographicHash::Sha256);
    // The 32-byte MAC gives 44 Base64 characters with one "=" of padding, so the signature is 43
    // characters long.
    return mac.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// The key id, time and upload id sent as headers are the same values that go into the signed text;
// if one differed, the signature would no longer match. "identity" asks for an uncompressed
// answer, because _post passes the bytes straight to the JSON parser.
http::Headers request_headers(const std::string& key_id, const std::string& key, std::int64_t timestamp,
                              const std::string& upload_id, const std::string& body_sha256) {
    const std::string time = std::to_string(timestamp);
    return {{"Content-Type", "application/x-ndjson"},
            {"Content-Encoding", "gzip"},
            {"X-Tarvo-Capture-Key", key_id},
            {"X-Tarvo-Capture-Time", time},
            {"X-Tarvo-Capture-Upload", upload_id},
            {"X-Tarvo-Capture-Signature", sign(key, signing_text(key_id, timestamp, upload_id, body_sha256))},
            {"Accept", "application/json"},
            {"Accept-Encoding", "identity"},
            {"User-Agent", "Tarvo-Capture"}};
}

// The body is one manifest line followed by the events bytes exactly as read. A session that is
// not an object gives the manifest "{}".
std::optional<std::string> build_payload(const Json& session, const std::string& events) {
    Json manifest = Json::object();
    if (session.is_object()) {
        const auto& local = cue_capture::local_only_fields();
        for (const auto& [key, value] : session.items())
            if (!local.count(key)) manifest[key] = value;
    }
    check_finite(manifest);
    std::string line;
    try {
        // An indent of -1 writes everything on one line, and newlines inside strings are escaped,
        // so the first newline in the body ends the manifest. The strict handler throws on bad
        // UTF-8 where others would alter the text.
        line = manifest.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error& e) {
        throw std::invalid_argument(std::string("manifest cannot be encoded: ") + e.what());
    }
    std::string raw;
    raw.reserve(line.size() + 1 + events.size());
    raw += line;
    raw += '\n';
    raw += events;
    // Exactly 16777216 bytes still pass. The manifest line and its newline count too, so an events
    // file just under the limit can still be refused.
    if (raw.size() > MAX_RAW_BYTES) return std::nullopt;
    std::optional<std::string> body = gzip_level9(raw);
    if (body->size() > MAX_GZIP_BYTES) return std::nullopt;
    return body;
}

// Picks the base address, strips trailing slashes and validates it before adding the path: a base
// ending in "/api//" gives "/api/capture/cue-timing/v1". A blank override counts as unset and
// falls back to the runtime's address.
std::optional<std::string> capture_upload_url(const LaneRuntime& runtime, const std::string& build_edition) {
    std::string override_value;
    if (build_edition == edition::INTERNAL)
        override_value = http::trim(qEnvironmentVariable(CAPTURE_API_BASE_URL_ENV).toStdString());
    std::string base = !override_value.empty() ? override_value : runtime.read_api_base_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto parts = http::split_url(base);
    if (!parts) return std::nullopt;
    // A query or fragment would swallow the path appended below, and credentials in the address
    // are refused as well. An empty password is tolerated.
    if (!parts->username.empty() || (parts->password && !parts->password->empty()) || !parts->query.empty() ||
        !parts->fragment.empty() || parts->host.empty())
        return std::nullopt;
    // Plain http is accepted for loopback hosts alone; other hosts need https.
    if (!(parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_host(parts->host))))
        return std::nullopt;
    return base + CAPTURE_PATH;
}

std::optional<std::string> capture_upload_url(const LaneRuntime& runtime) {
    return capture_upload_url(runtime, edition::BUILD_EDITION);
}

void set_capture_key_loader(CaptureKeyLoader loader) {
    std::lock_guard lock(loader_mutex());
    loader_slot() = std::move(loader);
}

std::optional<std::pair<std::string, std::string>> _load_key() {
    CaptureKeyLoader loader;
    {
        std::lock_guard lock(loader_mutex());
        // The loader is copied under the lock and called after its release, so a slow loader does
        // not block set_capture_key_loader, and a loader that calls it cannot deadlock.
        loader = loader_slot();
    }
    std::optional<CaptureKeyComponent> component;
    try {
        component = loader ? loader() : load_key_library();
    } catch (...) {
        return std::nullopt;  // a component that fails as it loads counts as absent
    }
    if (!component) return std::nullopt;
    const auto id = component->find("KEY_ID");
    const auto key = component->find("KEY");
    // Both values must be present, strings and non-empty. A partial component counts as no key,
    // and the tick then ends with "no_key".
    if (id == component->end() || key == component->end()) return std::nullopt;
    if (!id->second.is_string() || !key->second.is_string()) return std::nullopt;
    std::string id_text = id->second.get<std::string>();
    std::string key_text = key->second.get<std::string>();
    if (id_text.empty() || key_text.empty()) return std::nullopt;
    return std::make_pair(std::move(id_text), std::move(key_text));
}

}  // namespace tarvo::core::online_service
