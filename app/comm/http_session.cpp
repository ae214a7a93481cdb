/*
 * Sends blocking HTTP requests through libcurl with pooled handles, retries and time limits.
 * HttpSession::send merges the default headers and picks the adapter with the longest matching
 * prefix; the adapter's send then loops over attempt, which runs one transfer and either returns
 * an answer of whatever status or throws HttpTransportError. During a transfer the callbacks fill
 * a local Transfer, whose flags later tell a quiet read or an oversized body from other failures.
 * _mutex guards the pools and the recorded waits, and is free while libcurl works or a retry
 * sleeps.
 */
#include "app/comm/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include "app/core/tls.h"

namespace tarvo::comm {

namespace {
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

struct ParsedUrl {
    std::string scheme, host;
    long port = 0;
    bool ok = false;
};

// Splits an address with libcurl's own parser, so the checks made here see the same host the
// transfer will use. Scheme and host come back lower-cased, and an https address without a port
// gets 443. On failure ok stays false and the other fields keep their defaults.
ParsedUrl parse_url(const std::string& url) {
    ParsedUrl out;
    CURLU* handle = curl_url();
    if (!handle) return out;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            out.scheme = lower(scheme);
            out.host = lower(host);
            out.ok = true;
            if (curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port)
                out.port = std::strtol(port, nullptr, 10);
        }
        // Pointers that were never filled are still null, which curl_free accepts.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    return out;
}

bool loopback_host(const std::string& host) {
    // libcurl's parser returns an IPv6 host with its brackets, hence the bracketed form beside the
    // bare one.
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8 in dotted form.
    int parts[4];
    char tail = 0;
    if (std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (int part : parts)
        if (part < 0 || part > 255) return false;
    return parts[0] == 127;
}

struct Transfer {
    HttpResponse response;
    bool too_large = false;
    // Read time-out: the longest quiet spell once the request is under way.
    CURL* curl = nullptr;
    double read_timeout = 0;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    // Real counts are never negative, so -1 makes the first progress call count as movement and
    // restart the clock.
    curl_off_t last_down = -1, last_up = -1;
    bool read_timed_out = false;
};

// libcurl calls this throughout the transfer, about once a second when nothing moves, so a quiet
// read can overrun its limit slightly. A non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // The pre-transfer time stays 0 until the connection and its handshakes are done; that phase
    // is left to the connect time-out.
    if (pretransfer == 0 || down != transfer->last_down || up != transfer->last_up) {
        // Still connecting, or bytes moved: the quiet spell starts again.
        transfer->last_down = down;
        transfer->last_up = up;
        transfer->last_activity = now;
        return 0;
    }
    // With a limit of 10 seconds and the last byte at second 3, the first call after second 13
    // ends the transfer.
    if (std::chrono::duration<double>(now - transfer->last_activity).count() > transfer->read_timeout) {
        transfer->read_timed_out = true;
        return 1;
    }
    return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Checked before appending, so the stored body never exceeds the limit; exactly 16777216 bytes
    // still fit. Returning fewer bytes than were offered makes libcurl fail the transfer, and the
    // flag lets attempt name the cause.
    if (transfer->response.body.size() + bytes > MAX_RESPONSE_BYTES) {
        transfer->too_large = true;
        return 0;
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::string line = trim(std::string(data, bytes));
    // For "HTTP/1.1 404 Not Found" the second space is at index 12, so the reason becomes "Not
    // Found". A line without a second space leaves it empty.
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after an interim answer): start over.
        transfer->response.headers.clear();
        transfer->response.reason.clear();
        const auto first = line.find(' ');
        if (first != std::string::npos) {
            const auto second = line.find(' ', first + 1);
            if (second != std::string::npos) transfer->response.reason = trim(line.substr(second + 1));
        }
    } else if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
        // Splitting at the first colon keeps later colons in the value. Names are lower-cased
        // because HttpResponse::header compares them exactly; repeated headers are all kept, and
        // header returns the first.
        transfer->response.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    return bytes;
}

// The kind decides whether send may retry: Connect and Tls for any method, Read only for allowed
// methods, Refused and Other not at all.
HttpTransportError::Kind classify(CURLcode code, CURL* curl) {
    using K = HttpTransportError::Kind;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return K::Connect;
    case CURLE_OPERATION_TIMEDOUT: {
        // The connect time is still 0 if the TCP connection was never made, which separates a
        // failed connect from a later stall.
        curl_off_t connected = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
        return connected > 0 ? K::Read : K::Connect;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return K::Tls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return K::Read;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return K::Refused;
    default:
        return K::Other;
    }
}

// Whether a curl time-out was the whole-transfer budget rather than the
// connect time-out: once connected, or when the budget was the shorter of the
// two, it is the budget (a quiet read ends through the progress callback).
bool deadline_passed(CURL* curl, long budget_ms, long connect_ms) {
    // Without a budget no total limit was set, so a time-out cannot be the deadline.
    if (budget_ms <= 0) return false;
    // With a budget of 4000 ms and a connect limit of 10000 ms, the budget runs out first even
    // while still connecting.
    if (budget_ms <= connect_ms) return true;
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    return connected > 0;
}

double now_seconds() {
    // Wall-clock time, because a Retry-After date is a calendar time; deadlines use the steady
    // clock, which clock changes do not move.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
// A function-local static is initialised exactly once even when several threads arrive together.
// Both the adapter and the session constructors call this, so the order in which they are built
// does not matter.
void ensure_curl() { static CurlGlobal once; }
}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return std::nullopt;
}

bool PoolKey::operator<(const PoolKey& o) const {
    // Every field takes part, here and in the equality below. Leaving out ca_bundle, for example,
    // would let a request reuse a connection that was verified against a different bundle.
    return std::tie(scheme, host, port, ca_bundle, uses_system_context) <
           std::tie(o.scheme, o.host, o.port, o.ca_bundle, o.uses_system_context);
}
bool PoolKey::operator==(const PoolKey& o) const {
    return std::tie(scheme, host, port, ca_bundle, uses_system_context) ==
           std::tie(o.scheme, o.host, o.port, o.ca_bundle, o.uses_system_context);
}

HeaderList merge_headers(const HeaderList& base, const HeaderList& over) {
    HeaderList out = base;
    for (const auto& [name, value] : over) {
        const std::string key = lower(name);
        // The search covers what was already added from over, so repeated names there collapse to
        // the last one. set_default_headers relies on this by merging into an empty list.
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return lower(entry.first) == key; });
        if (it != out.end())
            *it = {name, value};
        else
            out.emplace_back(name, value);
    }
    return out;
}

bool is_loopback_url(const std::string& url) {
    const ParsedUrl parsed = parse_url(url);
    return parsed.ok && loopback_host(parsed.host);
}

std::optional<double> parse_retry_after(const std::string& value, double now_epoch_seconds) {
    const std::string text = trim(value);
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Long digit strings skip stod, which throws when a number is out of range.
        if (text.size() > 12) return 1e12;  // far above any cap
        return std::stod(text);
    }
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (text.empty() || when == -1) return std::nullopt;
    // A date 30 seconds ahead gives 30, and a date already past gives 0 rather than a negative
    // wait.
    return std::max(0.0, static_cast<double>(when) - now_epoch_seconds);
}

// ---- adapter ----

SystemTrustAdapter::SystemTrustAdapter(RetryPolicy retries, int pool_connections, int pool_maxsize, bool)
    : _system_ssl_context(core::tls::verified_ssl_context()),
      _retries(std::move(retries)),
      _pool_connections(std::max(1, pool_connections)),
      _pool_maxsize(std::max(1, pool_maxsize)) {
    ensure_curl();
}

SystemTrustAdapter::~SystemTrustAdapter() { close(); }

// Frees only the cached handles. One that is in use belongs to its running attempt, and give_back
// frees it on return because _closed is set. A second call, such as the destructor's, finds
// nothing left to free.
void SystemTrustAdapter::close() {
    std::lock_guard lock(_mutex);
    for (auto& [key, handles] : _pools)
        for (void* handle : handles) curl_easy_cleanup(static_cast<CURL*>(handle));
    _pools.clear();
    _pool_order.clear();
    _closed = true;
}

int SystemTrustAdapter::pool_count() const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(_pools.size());
}

std::vector<double> SystemTrustAdapter::waits_for_tests() const {
    std::lock_guard lock(_mutex);
    return _waits;
}

PoolKey SystemTrustAdapter::pool_key_for(const HttpRequest& request) const {
    const ParsedUrl parsed = parse_url(request.url);
    PoolKey key;
    key.scheme = parsed.scheme;
    key.host = parsed.host;
    key.port = parsed.port;
    key.ca_bundle = request.ca_bundle;
    key.uses_system_context = request.ca_bundle.empty();
    return key;
}

// Hands out a cached handle for the key, or a new one. The handle leaves the pool while in use, so
// two transfers cannot share it. Each easy handle keeps its own connections, which is why caching
// handles is what keeps connections alive.
void* SystemTrustAdapter::take_handle(const PoolKey& key) {
    {
        std::lock_guard lock(_mutex);
        // Moving the key to the back marks it as most recently used, so the front is the next to
        // be dropped.
        _pool_order.erase(std::remove(_pool_order.begin(), _pool_order.end(), key), _pool_order.end());
        _pool_order.push_back(key);
        auto& handles = _pools[key];
        // Only so many pools stay cached; the least recently used one goes.
        while (static_cast<int>(_pools.size()) > _pool_connections && !_pool_order.empty()) {
            // With room for 4 pools holding A, B, C and D, a request for E drops A. The limit is
            // at least 1 and the current key is last in the order, so its own pool survives.
            const PoolKey oldest = _pool_order.front();
            _pool_order.erase(_pool_order.begin());
            auto it = _pools.find(oldest);
            if (it == _pools.end()) continue;
            for (void* handle : it->second) curl_easy_cleanup(static_cast<CURL*>(handle));
            _pools.erase(it);
        }
        auto found = _pools.find(key);
        if (found != _pools.end() && !found->second.empty()) {
            // The handle returned last is taken first, as its connection has been idle for the
            // shortest time.
            void* handle = found->second.back();
            found->second.pop_back();
            return handle;
        }
        (void)handles;
    }
    return curl_easy_init();
}

// Takes over the handle, either caching it or cleaning it up, so the caller must not use it
// afterwards.
void SystemTrustAdapter::give_back(const PoolKey& key, void* handle) {
    std::lock_guard lock(_mutex);
    auto it = _pools.find(key);
    // Beyond the pool size (or a pool already dropped), the connection closes.
    if (_closed || it == _pools.end() || static_cast<int>(it->second.size()) >= _pool_maxsize) {
        curl_easy_cleanup(static_cast<CURL*>(handle));
        return;
    }
    it->second.push_back(handle);
}

// Runs one transfer and returns its answer, error statuses such as 500 included; only transport
// failures and local refusals throw. The address checks come before take_handle, so a refusal has
// no handle to release.
HttpResponse SystemTrustAdapter::attempt(const HttpRequest& request, std::optional<double> budget_seconds) {
    using K = HttpTransportError::Kind;
    const ParsedUrl parsed = parse_url(request.url);
    if (!parsed.ok) throw HttpTransportError(K::Refused, "Invalid URL: " + request.url);
    if (parsed.scheme != "https" && parsed.scheme != "http")
        throw HttpTransportError(K::Refused, "Unsupported URL scheme: " + parsed.scheme);
    // Plain http carries tokens in the clear, so only loopback gets it.
    if (parsed.scheme == "http" && !loopback_host(parsed.host))
        throw HttpTransportError(K::Refused, "Refusing plain http to a non-loopback host: " + parsed.host);

    const PoolKey key = pool_key_for(request);
    CURL* curl = static_cast<CURL*>(take_handle(key));
    if (!curl) throw HttpTransportError(K::Other, "the HTTP client could not be created");
    // The reset clears what the previous request set, such as its method, body, time-outs and CA
    // bundle, which would otherwise leak into this one.
    curl_easy_reset(curl);  // keeps the handle's live connections

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // A name with nothing after the colon removes the header. libcurl could otherwise add "Expect:
    // 100-continue" to an upload and pause for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");

    Transfer transfer;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // A redirect would be followed inside libcurl, past the scheme and loopback checks above, so
    // the 3xx answer goes to the caller instead.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, parsed.scheme == "https" ? "https" : "http");
    // Loopback requests go direct even when the environment names a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const std::string method = request.method;
    if (method == "GET" && !request.body) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // CUSTOMREQUEST only changes the method word; NOBODY is what stops libcurl from waiting
        // for a body that a HEAD answer does not have.
        if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // POST and PUT without a body still send an empty one, so the request states a length of
        // 0.
        if (request.body || method == "POST" || method == "PUT") {
            const std::string& body = request.body ? *request.body : std::string();
            // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once.
            // Otherwise libcurl would measure the text itself and stop at the first zero byte. The
            // copy is needed because body is gone before the transfer starts.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
        }
    }
    // Rounded up and kept at 1 or more, since 0 would select libcurl's own default: 0.0004 seconds
    // becomes 1 ms.
    const long connect_ms = std::max(1L, static_cast<long>(std::ceil(request.connect_timeout_seconds * 1000.0)));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    // The whole transfer, however steadily the bytes trickle in.
    long budget_ms = 0;
    if (budget_seconds) {
        // Here 0 would mean no limit at all, so a nearly spent budget still becomes 1 ms.
        budget_ms = std::max(1L, static_cast<long>(std::ceil(*budget_seconds * 1000.0)));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, budget_ms);
    }
    // libcurl has no per-read time-out; the progress callback ends a
    // transfer that stays quiet longer than the read time-out.
    transfer.curl = curl;
    transfer.read_timeout = request.read_timeout_seconds;
    // Progress calls are off by default; without this line on_progress would never run and the
    // read time-out would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    // These pointers refer to a local variable and stay set in a pooled handle. The reset at the
    // start of the next attempt removes them before the handle performs again.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (parsed.scheme == "https") {
        if (key.uses_system_context) {
            _system_ssl_context->apply(curl);
        } else {
            // Both checks are needed: the first verifies the certificate chain against the bundle,
            // and the value 2 requires the certificate to match the host name.
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_bundle.c_str());
        }
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const K kind = code == CURLE_OK ? K::Other : classify(code, curl);
    // Detached before it is freed, because the handle may return to the pool and must not keep a
    // pointer to the released list.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        curl_easy_cleanup(curl);  // a failed connection is not reused
        // Tested first because libcurl reports the callback's abort under a code that classify
        // maps to Other, which send would not retry.
        if (transfer.read_timed_out)
            throw HttpTransportError(K::Read, "Read timed out. (read timeout=" + std::to_string(request.read_timeout_seconds) + ")");
        if (code == CURLE_OPERATION_TIMEDOUT && deadline_passed(curl, budget_ms, connect_ms))
            throw HttpTransportError(K::Read, "Request deadline exceeded. (total timeout=" +
                                                  std::to_string(*request.total_timeout_seconds) + ")", true);
        if (transfer.too_large)
            throw HttpTransportError(K::Refused, "Response body exceeds " + std::to_string(MAX_RESPONSE_BYTES) + " bytes");
        throw HttpTransportError(kind, curl_easy_strerror(code));
    }
    give_back(key, curl);
    transfer.response.status = status;
    return std::move(transfer.response);
}

// Repeats attempt until an answer is final, a retry counter is used up or the deadline leaves no
// room for the next wait. Counters are local copies, so each request starts with the full policy.
// Both total and the specific counter must be above 0: with total 3 and connect 1, a second
// connect failure is thrown although total is still 2.
HttpResponse SystemTrustAdapter::send(const HttpRequest& request) {
    using K = HttpTransportError::Kind;
    int total = _retries.total, connect = _retries.connect, read = _retries.read, status = _retries.status;
    int consecutive = 0;
    const bool method_allowed = _retries.allowed_methods.count(request.method) > 0;
    const auto backoff = [&] {
        // The first retry does not wait. With a factor of 0.5 the pauses are 0, 1 and 2 seconds.
        return consecutive <= 1 ? 0.0 : _retries.backoff_factor * std::pow(2.0, consecutive - 1);
    };
    const auto wait = [&](double seconds) {
        {
            std::lock_guard lock(_mutex);
            // Zero waits are recorded too, so the list has one entry per retry.
            _waits.push_back(seconds);
        }
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    const auto started = std::chrono::steady_clock::now();
    // Seconds left of the request's whole budget; none without one.
    const auto remaining = [&]() -> std::optional<double> {
        if (!request.total_timeout_seconds) return std::nullopt;
        return *request.total_timeout_seconds -
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // A retry only when its wait ends before the deadline.
    const auto time_for = [&](double wait_seconds) {
        const std::optional<double> left = remaining();
        return !left || *left > wait_seconds;
    };
    for (;;) {
        HttpResponse response;
        try {
            // Each attempt gets only what is left: with a total of 30 seconds and 12 already spent
            // on tries and waits, the next one may take 18.
            const std::optional<double> left = remaining();
            if (left && *left <= 0)
                throw HttpTransportError(K::Read, "Request deadline exceeded. (total timeout=" +
                                                      std::to_string(*request.total_timeout_seconds) + ")", true);
            response = attempt(request, left);
        } catch (const HttpTransportError& error) {
            // Connect and TLS failures happen before the request is sent, so any method may
            // repeat. After a read failure the server may already have acted, so the method must
            // be in allowed_methods.
            const bool connect_kind = error.kind() == K::Connect || error.kind() == K::Tls;
            const bool read_kind = error.kind() == K::Read && method_allowed;
            if (error.deadline_exceeded() || (!connect_kind && !read_kind)) throw;
            // A reference, so the decrement below reaches the counter that matches the failure.
            int& budget = connect_kind ? connect : read;
            if (total <= 0 || budget <= 0) throw;
            ++consecutive;
            const double pause = backoff();
            if (!time_for(pause)) throw;
            --budget;
            --total;
            wait(pause);
            continue;
        }
        const std::optional<std::string> retry_after = response.header("retry-after");
        const bool has_retry_after = retry_after && !trim(*retry_after).empty();
        // A 413 is retried only when the server names a wait, even if it is not in the status
        // list.
        const bool retry_status = method_allowed && (_retries.status_forcelist.count(response.status) > 0 ||
                                                     (response.status == 413 && has_retry_after));
        // Once the counters are used up, the last answer is returned as it is, not turned into an
        // exception.
        if (!retry_status || total <= 0 || status <= 0) return response;
        --status;
        --total;
        ++consecutive;
        double seconds = backoff();
        if (_retries.respect_retry_after && has_retry_after) {
            const std::optional<double> asked = parse_retry_after(*retry_after, now_seconds());
            if (!asked) throw HttpTransportError(K::RetryAfter, "Invalid Retry-After header: " + *retry_after);
            // The server's wait replaces the backoff, up to the cap: 120 gives 120 seconds, while
            // 99999 gives 21600 under the default policy. A value of 0 or a past date keeps the
            // backoff.
            if (*asked > 0) seconds = std::min(*asked, _retries.max_retry_after_seconds);
        }
        // A wait that would outlast the deadline: the answer as it is.
        if (!time_for(seconds)) return response;
        wait(seconds);
    }
}

// ---- session ----

HttpSession::HttpSession() { ensure_curl(); }

// Mounting the same prefix again replaces its adapter without closing the old one. _adapters has
// no lock, so mounting belongs before the session is shared between threads.
void HttpSession::mount(const std::string& prefix, std::shared_ptr<SystemTrustAdapter> adapter) {
    _adapters.erase(std::remove_if(_adapters.begin(), _adapters.end(), [&](const auto& e) { return e.first == prefix; }),
                    _adapters.end());
    _adapters.emplace_back(prefix, std::move(adapter));
    // Longest prefix first.
    std::stable_sort(_adapters.begin(), _adapters.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void HttpSession::set_default_headers(const HeaderList& headers) { _defaults = merge_headers({}, headers); }

// The list is sorted longest first, so the first match is the most specific. Case is ignored for
// the whole prefix; null means nothing matched, which send reports as Refused.
std::shared_ptr<SystemTrustAdapter> HttpSession::adapter_for(const std::string& url) const {
    const std::string lowered = lower(url);
    for (const auto& [prefix, adapter] : _adapters)
        if (lowered.rfind(lower(prefix), 0) == 0) return adapter;
    return nullptr;
}

HttpResponse HttpSession::send(HttpRequest request) {
    using K = HttpTransportError::Kind;
    if (_closed) throw HttpTransportError(K::Refused, "the HTTP session is closed");
    const std::shared_ptr<SystemTrustAdapter> adapter = adapter_for(request.url);
    if (!adapter) throw HttpTransportError(K::Refused, "No connection adapters were found for '" + request.url + "'");
    request.headers = merge_headers(_defaults, request.headers);
    return adapter->send(request);
}

void HttpSession::close() {
    // The exchange lets only the first caller go on, even if two threads close together. Adapters
    // are shared pointers, so one that is also mounted on another session is closed for that
    // session too.
    if (_closed.exchange(true)) return;
    for (auto& [prefix, adapter] : _adapters) adapter->close();
}

}  // namespace tarvo::comm
