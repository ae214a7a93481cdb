#pragma once
// The blocking HTTP client of the backend clients, over libcurl: a session
// with default headers and transport adapters mounted per address prefix;
// each adapter keeps keep-alive connection pools keyed by host and TLS
// configuration and applies a bounded retry policy. HTTPS always verifies
// the peer and the host name; plain http goes only to loopback hosts.
// Redirects are never followed. No lock is held while a transfer runs.
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::core::tls {
class TlsContext;
}

namespace tarvo::comm {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;
    double connect_timeout_seconds = 10.0;
    // Longest wait between received bytes.
    double read_timeout_seconds = 10.0;
    // Bound of the whole request from the first attempt on: connecting,
    // sending, every byte of the answer, retries and their waits. When it
    // passes the request fails as a read time-out and is not retried, so a
    // server that trickles its answer cannot hold the caller past it. None:
    // only the per-phase time-outs above apply.
    std::optional<double> total_timeout_seconds;
    // Empty: verify against the system-trust context. Otherwise a PEM bundle
    // the caller names; verification stays on either way.
    std::string ca_bundle;
};

struct HttpResponse {
    long status = 0;
    std::string reason;   // the status line's phrase, may be empty
    HeaderList headers;   // names lower-cased, in arrival order
    std::string body;
    std::optional<std::string> header(const std::string& lower_name) const;
};

// Largest answer body read; a longer one fails the transfer, so a hostile
// server cannot make the worker hold an unbounded body.
inline constexpr std::size_t MAX_RESPONSE_BYTES = 16u * 1024u * 1024u;

class HttpTransportError : public std::runtime_error {
public:
    enum class Kind {
        Connect,   // resolve, refuse, unreachable, connect time-out
        Tls,       // handshake or certificate
        Read,      // read time-out, broken connection after connect
        Refused,   // refused locally: scheme, non-loopback http, body too large
        RetryAfter,  // unusable Retry-After on an answer to be retried
        Other,
    };
    HttpTransportError(Kind kind, const std::string& what, bool deadline = false)
        : std::runtime_error(what), _kind(kind), _deadline(deadline) {}
    Kind kind() const { return _kind; }
    // The request's whole budget ran out (a read time-out that is never retried).
    bool deadline_exceeded() const { return _deadline; }

private:
    Kind _kind;
    bool _deadline;
};

struct RetryPolicy {
    int total = 0;
    int connect = 0;
    int read = 0;
    int status = 0;
    std::set<long> status_forcelist;
    std::set<std::string> allowed_methods;
    double backoff_factor = 0.0;
    bool respect_retry_after = true;
    double max_retry_after_seconds = 21600.0;
};

// What a request's connection pool is looked up by.
struct PoolKey {
    std::string scheme, host;
    long port = 0;
    std::string ca_bundle;  // empty: the adapter's system-trust context
    bool uses_system_context = false;
    bool operator<(const PoolKey& other) const;
    bool operator==(const PoolKey& other) const;
};

// Owns the connection pools for the prefixes it is mounted on. The TLS
// context is made once, when the adapter is built; every pool shares it.
class SystemTrustAdapter {
public:
    explicit SystemTrustAdapter(RetryPolicy retries = {}, int pool_connections = 4, int pool_maxsize = 8,
                                bool pool_block = false);
    ~SystemTrustAdapter();
    SystemTrustAdapter(const SystemTrustAdapter&) = delete;
    SystemTrustAdapter& operator=(const SystemTrustAdapter&) = delete;

    // One request with the retry policy; throws HttpTransportError.
    HttpResponse send(const HttpRequest& request);
    PoolKey pool_key_for(const HttpRequest& request) const;
    const std::shared_ptr<core::tls::TlsContext>& system_ssl_context() const { return _system_ssl_context; }
    const RetryPolicy& retries() const { return _retries; }
    int pool_count() const;
    void close();

    // Test support: the waits the retry policy made, in seconds.
    std::vector<double> waits_for_tests() const;

private:
    // One attempt; `budget_seconds` bounds the whole transfer when given.
    HttpResponse attempt(const HttpRequest& request, std::optional<double> budget_seconds);
    void* take_handle(const PoolKey& key);
    void give_back(const PoolKey& key, void* handle);

    std::shared_ptr<core::tls::TlsContext> _system_ssl_context;
    RetryPolicy _retries;
    int _pool_connections;
    int _pool_maxsize;
    mutable std::mutex _mutex;
    std::map<PoolKey, std::vector<void*>> _pools;
    std::vector<PoolKey> _pool_order;  // least recently used first
    std::vector<double> _waits;
    bool _closed = false;
};

class HttpSession {
public:
    HttpSession();
    void mount(const std::string& prefix, std::shared_ptr<SystemTrustAdapter> adapter);
    // Later entries replace earlier ones of the same name (case-insensitive).
    void set_default_headers(const HeaderList& headers);
    const HeaderList& default_headers() const { return _defaults; }
    // Request headers are merged over the defaults for this request only.
    HttpResponse send(HttpRequest request);
    std::shared_ptr<SystemTrustAdapter> adapter_for(const std::string& url) const;
    void close();
    bool closed() const { return _closed; }

private:
    std::vector<std::pair<std::string, std::shared_ptr<SystemTrustAdapter>>> _adapters;
    HeaderList _defaults;
    std::atomic<bool> _closed{false};
};

// Header lists merged case-insensitively: a later name replaces an earlier
// one and keeps its place.
HeaderList merge_headers(const HeaderList& base, const HeaderList& over);

// Whether the host of an http(s) address is 127.0.0.0/8, ::1 or localhost.
bool is_loopback_url(const std::string& url);

// Seconds to wait for a Retry-After value: whole seconds or an HTTP date;
// none when the value is neither.
std::optional<double> parse_retry_after(const std::string& value, double now_epoch_seconds);

}  // namespace tarvo::comm
