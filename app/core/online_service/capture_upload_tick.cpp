// The capture upload tick: waiting states, choosing a session, the signed
// exchange with its one clock-skew retry, and settling the answer.
#include "app/core/online_service/capture_upload.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/online_service/billing.h"
#include "app/core/tls.h"
#include "app/utils/error_names.h"

// The one definition of the category that capture_upload_state.cpp declares.
Q_LOGGING_CATEGORY(lcCaptureUpload, "app.core.online_service.capture_upload")

namespace tarvo::core::online_service {

std::string os_error_kind(int error);

namespace {

namespace fs = std::filesystem;
namespace cc = cue_capture;
namespace http = comm::side_lane_http;

double wall_clock() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Null and other non-numbers read as 0, which the waiting checks take as a time long past.
double number(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

std::int64_t count_of(const Json& failures, const std::string& name) {
    if (!failures.is_object()) return 0;
    const auto it = failures.find(name);
    return it != failures.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The kind of an error, never its message (which may quote a path).
std::string error_type_name(const std::exception_ptr& error) {
    // The handlers run from specific to general: filesystem_error and the others also derive from
    // std::exception, so the general handler must stay below them or their names would be lost.
    try {
        std::rethrow_exception(error);
    } catch (const http::TransferError& e) {
        return e.kind();
    } catch (const fs::filesystem_error& e) {
        return os_error_kind(e.code().value());
    } catch (const std::invalid_argument&) {
        return "ValueError";
    } catch (const std::bad_alloc&) {
        return "MemoryError";
    } catch (const std::exception& e) {
        return utils::demangled_type_name(typeid(e));
    } catch (...) {
        return "UnknownError";
    }
}

void log_info(const QString& message) { qCInfo(lcCaptureUpload).noquote() << message; }

// Looks for the marker of a running cleanup. symlink_status does not follow links, so even a
// dangling link of that name counts as the marker.
bool purging(const fs::path& root) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(root / cc::PURGING_FILE, ignored));
}

std::string sha256_hex(const std::string& bytes) {
    // fromRawData does not copy, so `bytes` must stay alive during the hash; it does, because the
    // hash is finished within this statement. The result is 64 lowercase hex digits.
    return QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace

// Tells why no upload may run now, or none when one may. A revoked key outranks the two times, and
// as the stored id is compared with the current one, installing a key with another id lifts that
// block without touching the file.
std::optional<std::string> _waiting(const Json& status, const std::string& key_id, double now) {
    const Json revoked = status.value("revoked_key_id", Json());
    if (revoked.is_string() && revoked.get<std::string>() == key_id) return std::string("revoked");
    // The comparison is strict, so an upload may run again at the very second the wait ends.
    if (now < number(status.value("stopped_until", Json(0)))) return std::string("stopped");
    if (now < number(status.value("next_attempt_at", Json(0)))) return std::string("backoff");
    return std::nullopt;
}

// Fills in whatever the answer holds and leaves the rest empty; a body that cannot be parsed still
// gives the status and Retry-After. _settle decides from these fields alone.
Reply _parse_reply(std::optional<long> status_code, const std::optional<std::string>& retry_after,
                    const std::string& raw, double now) {
    Reply reply;
    reply.status_code = status_code;
    reply.retry_after = parse_retry_after(retry_after, now);
    if (raw.empty() || !utils::is_valid_utf8(raw) || utils::json_nesting_exceeds(raw)) return reply;
    Json data = Json::parse(raw, nullptr, false);
    if (data.is_discarded()) return reply;
    // A valid answer that is not an object, such as a list, is treated as {} so that the lookups
    // below need no further type checks.
    if (!data.is_object()) data = Json::object();
    const auto error_it = data.find("error");
    const bool nested = error_it != data.end() && error_it->is_object();
    // The code may sit inside an "error" object or directly at the top level. With {"error":
    // {"code": "clock_skew"}} the inner object is searched.
    const Json& error = nested ? *error_it : data;
    const auto code = error.find("code");
    if (code != error.end() && code->is_string()) reply.code = code->get<std::string>();
    const Json* time = nullptr;
    // The time beside the code wins; the top level is the fallback. Since `error` is const,
    // contains() must come first: operator[] on a const object requires the key to exist.
    if (error.contains("server_time")) {
        time = &error["server_time"];
    } else if (data.contains("server_time")) {
        time = &data["server_time"];
    }
    if (time) {
        const Json accepted = _time_value(*time);
        // _time_value turns unusable times into 0, so 0 means "no server time" and rules out the
        // clock-skew retry.
        if (number(accepted) > 0) reply.server_time = number(accepted);
    }
    const auto upload_id = data.find("upload_id");
    if (upload_id != data.end() && upload_id->is_string()) reply.upload_id = upload_id->get<std::string>();
    return reply;
}

// Sends one request and turns every failure into a Reply. An exception gives an empty Reply,
// without a status, which _settle handles as an ordinary retry with backoff.
Reply _post(const std::string& url, const http::Headers& headers, const std::string& body,
             const CaptureTransport& client_factory, double now) {
    try {
        http::Request request;
        request.method = "POST";
        request.url = url;
        request.headers = headers;
        request.body = body;
        request.connect_timeout = CAPTURE_CONNECT_TIMEOUT_SECONDS;
        request.read_timeout = CAPTURE_READ_TIMEOUT_SECONDS;
        request.write_timeout = CAPTURE_WRITE_TIMEOUT_SECONDS;
        request.tls = tls::verified_ssl_context();  // a new context for every client
        std::string answer;
        bool too_long = false;
        // Collects the answer piece by piece and returns false past 65536 bytes to stop the
        // transfer, which bounds the memory an answer can take to the limit plus one chunk.
        const http::ChunkReader reader = [&](const char* data, std::size_t size) {
            answer.append(data, size);
            if (answer.size() > MAX_RESPONSE_BYTES) {
                too_long = true;
                return false;
            }
            return true;
        };
        const http::Response response = client_factory ? client_factory(request, reader) : http::perform(request, reader);
        if (too_long) {
            // An oversized answer keeps its status but none of its content. Even a 200 then
            // carries no upload id, so it does not count as sent.
            Reply reply;
            reply.status_code = response.status;
            return reply;
        }
        return _parse_reply(response.status, response.header("retry-after"), answer, now);
    } catch (...) {
        log_info(QStringLiteral("Cue capture upload not delivered: %1")
                     .arg(QString::fromStdString(error_type_name(std::current_exception()))));
        return Reply{};
    }
}

// Sends the body at most twice, the second time only after a clock-skew refusal. None means a
// cleanup is running or the session is no longer pending, and nothing more must be recorded
// against it.
std::optional<Reply> _exchange(const fs::path& root, const fs::path& path, const CaptureCredentials& credentials,
                                const std::string& upload_id, const std::string& body, const std::string& url,
                                const CaptureTransport& client_factory, const CaptureClock& clock) {
    // The body is the same for both attempts, so its digest is computed once; the timestamp and
    // thus the signature are made anew each time.
    const std::string digest = sha256_hex(body);
    double offset = 0.0;
    Reply reply;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A full cleanup can start and finish within one round trip.
        if (purging(root) || !_load_pending_session(path)) return std::nullopt;
        const auto timestamp = static_cast<std::int64_t>(std::floor(clock() + offset));
        const http::Headers headers =
            request_headers(credentials.first, credentials.second, timestamp, upload_id, digest);
        reply = _post(url, headers, body, client_factory, clock());
        // All three are needed: status 401, the code, and a usable server time. Without the time
        // there is nothing to correct the clock with.
        const bool skewed = reply.status_code == 401L && reply.code == "clock_skew" && reply.server_time.has_value();
        if (attempt == 0 && skewed) {
            // If the local clock reads 1000 and the server says 1300, the offset is 300 and the
            // second request is stamped about 1300. The offset lives for this exchange only and is
            // not saved.
            offset = *reply.server_time - clock();
            continue;
        }
        break;
    }
    return reply;
}

// Translates the answer into changes of `status` and an outcome word; _tick does the saving.
// Status and code must both match a known case, otherwise the answer falls through to the backoff
// at the end.
std::string _settle(Json& status, const fs::path& path, const std::string& upload_id, const std::string& key_id,
                    const Reply& reply, double now) {
    const long code_status = reply.status_code.value_or(0);
    const std::string code = reply.code.value_or(std::string());
    const bool has_code = reply.code.has_value();
    // A 2xx alone is not proof of delivery: the answer must echo this session's upload id.
    // Otherwise the session is kept and tried again later.
    if (code_status >= 200 && code_status <= 299 && reply.upload_id == upload_id) {
        status["failures"] = 0;
        status["next_attempt_at"] = 0;
        _discard(status, path);
        return "sent";
    }
    if (code_status == 401 && has_code && code == "key_revoked") {
        // The key's id is stored, not a flag, so _waiting can tell when a different key is in use.
        // The session stays pending for that key.
        status["revoked_key_id"] = key_id;
        return "revoked";
    }
    if (code_status == 410 && has_code && code == "capture_stopped") {
        // The service has paused capture: nothing is sent for 604800 seconds (seven days). The
        // session is kept and no failure is counted.
        status["stopped_until"] = now + PAUSE_SECONDS;
        return "stopped";
    }
    if ((code_status == 413 || code_status == 422) && has_code && code == "session_invalid") {
        // The fault lies with this one session, so it is removed and the backoff is left alone;
        // the next tick can go on with another session.
        _discard(status, path);
        return "rejected";
    }
    if (code_status == 422 && has_code && code == "schema_unsupported") {
        status["stopped_until"] = now + PAUSE_SECONDS;
        return "stopped";
    }
    // Two counts rise together: the channel's own, which sets the waiting time, and the session's,
    // which moves it back in the order so that one bad session does not hold up the rest.
    const std::int64_t failures = (status["failures"].is_number_integer() ? status["failures"].get<std::int64_t>() : 0) + 1;
    status["failures"] = failures;
    _count_failure(status, path.filename().string());
    // The wait doubles with the channel's failures: 1, 2, 4, 8, 16 hours, then 32 cut to 24.
    // Capping the exponent at 5 keeps the power small however high the count climbs.
    const double hours = std::min<double>(BACKOFF_MAX_HOURS, std::pow(2.0, std::min<std::int64_t>(failures - 1, 5)));
    const double retry = std::min<double>(static_cast<double>(reply.retry_after.value_or(0)), PAUSE_SECONDS);
    // The longer wait wins. On the third failure the backoff is 4 hours, 14400 seconds; a
    // Retry-After of 20000 extends it to 20000, while one of 60 changes nothing. Retry-After
    // itself is capped at seven days.
    const double delay = std::max(hours * 3600.0, retry);
    status["next_attempt_at"] = now + delay;
    if (reply.status_code) log_info(QStringLiteral("Cue capture upload refused: HTTP %1").arg(*reply.status_code));
    return "retry";
}

// Walks the sessions in order until one yields a body, then makes a single exchange and returns
// its outcome. Sessions skipped on the way cost no request.
std::string _upload_next(const fs::path& root, Json& status, const std::map<std::string, double>& sessions,
                         const CaptureCredentials& credentials, const std::string& url,
                         const CaptureTransport& client_factory, const CaptureClock& clock) {
    std::vector<std::tuple<std::int64_t, double, std::string>> order;
    for (const auto& [name, time] : sessions) order.emplace_back(count_of(status["session_failures"], name), time, name);
    // Tuples compare from left to right: fewest failures first, then the oldest modification time,
    // then the name, which makes the order the same on every run.
    std::sort(order.begin(), order.end());
    for (const auto& [count, time, name] : order) {
        (void)count;
        (void)time;
        const fs::path path = root / name;
        const std::optional<Json> session = _load_pending_session(path);
        if (!session) continue;
        std::optional<std::string> body;
        try {
            // Reads one byte past the limit if the file is that long, so build_payload finds it
            // too large and returns none.
            const std::string events = _read_limited(path / cc::EVENTS_FILE, MAX_RAW_BYTES);
            body = build_payload(*session, events);
        } catch (const fs::filesystem_error&) {
            // An unreadable events file or a manifest that cannot be encoded leaves the session on
            // disk and uncounted, and the next one is tried. Other exceptions, such as a
            // compressor failure, end the tick.
            continue;
        } catch (const std::invalid_argument&) {
            continue;
        }
        if (!body) {
            // A session over a size limit can never be sent, so it is removed at once instead of
            // being met again on each tick.
            _discard(status, path);
            continue;
        }
        const std::string upload_id = (*session)["upload_id"].get<std::string>();
        const std::optional<Reply> reply =
            _exchange(root, path, credentials, upload_id, *body, url, client_factory, clock);
        if (!reply) return "purging";
        return _settle(status, path, upload_id, credentials.first, *reply, clock());
    }
    return "idle";
}

// Checks the cheap preconditions first and touches the capture root only when root, key and
// address are all usable. Each early return names what was lacking.
std::string _tick(const LaneRuntime& runtime, const Json& payload, const CaptureTransport& client_factory,
                  const CaptureClock& clock) {
    const std::optional<fs::path> root = _upload_root(payload);
    if (!root) return "no_root";
    const auto credentials = _load_key();
    if (!credentials) return "no_key";
    const std::optional<std::string> url = capture_upload_url(runtime);
    if (!url) return "no_endpoint";
    if (purging(*root)) return "purging";
    std::map<std::string, double> sessions;
    try {
        sessions = _session_dirs(*root);
    } catch (const fs::filesystem_error& e) {
        // No capture root simply means nothing has been recorded or all of it was purged. Other
        // listing errors go up to run_capture_upload_tick and become "error".
        if (e.code() == std::errc::no_such_file_or_directory) return "idle";
        throw;
    }
    Json status = _read_status(*root);
    // The copy is taken after _read_status has replaced damaged fields, so repairs alone do not
    // cause a write; a real change during the tick does.
    const Json as_read = status;
    Json kept = Json::object();
    // Drops counts of sessions that no longer exist, so the file does not grow with old names.
    // This happens even on a tick that then only waits.
    for (const auto& [name, count] : status["session_failures"].items())
        if (sessions.count(name)) kept[name] = count;
    status["session_failures"] = std::move(kept);
    std::optional<std::string> outcome = _waiting(status, credentials->first, clock());
    if (!outcome) outcome = _upload_next(*root, status, sessions, *credentials, *url, client_factory, clock);
    // Saved after the exchange, whatever the outcome word, so backoff, pauses and counts survive a
    // restart of the worker.
    if (status != as_read) _write_status(*root, status);
    return *outcome;
}

Json run_capture_upload_tick(const LaneRuntime& runtime, const Json& payload, const CaptureTransport& client_factory,
                             const CaptureClock& clock) {
    // An empty clock means the system time in seconds since the epoch; passing another one lets a
    // caller control every time decision of the tick.
    const CaptureClock now = clock ? clock : CaptureClock(&wall_clock);
    try {
        return Json{{"status", _tick(runtime, payload, client_factory, now)}};
    } catch (...) {
        log_info(QStringLiteral("Cue capture upload tick failed: %1")
                     .arg(QString::fromStdString(error_type_name(std::current_exception()))));
        return Json{{"status", "error"}};
    }
}

}  // namespace tarvo::core::online_service
