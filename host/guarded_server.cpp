#include "host/guarded_server.h"

#include "host/error_envelope.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace importhost {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Headers and request line together; the library's own line limits are
// checked only once a whole line has been buffered.
constexpr std::size_t HEADER_ALLOWANCE_BYTES = 65536;
// After the answer, what the client still sends is read and dropped for at
// most this long, so that it sees the answer rather than a reset.
constexpr std::chrono::milliseconds LINGER{1000};

// The bytes of framing a body may bring beyond its decoded limit: chunk
// sizes and the multipart boundaries and part headers.
std::size_t framing_allowance(std::size_t limit) { return limit / 16 + HEADER_ALLOWANCE_BYTES; }

Json error_body(BodyKind kind, const std::string& code) {
    if (kind == BodyKind::Json) return transport_error(code);
    return Json{{"error", {{"code", code}}}};
}

void refuse(httplib::Response& res, BodyKind kind, const Refusal& refusal) {
    envelope_response(res, error_body(kind, refusal.code));
    res.status = refusal.status;
}

// The reception of the request on one connection, shared by the stream that
// reads it and the handlers that run on the connection's thread.
struct Connection {
    int fd;
    SteadyClock::time_point since;
    SteadyClock::time_point deadline;
    // Until the body is read or the request refused; only a connection still
    // receiving may be cut to make room.
    std::atomic<bool> receiving{true};
    std::size_t raw_limit = HEADER_ALLOWANCE_BYTES;
    std::size_t raw_read = 0;
    bool deadline_passed = false;
    bool raw_limit_hit = false;
    // How long the answer may take from its first byte: the request
    // deadline, even when a route shortened the deadline of its body.
    SteadyClock::duration answer_window{};
    // The request line and headers as sent, up to the blank line: the
    // library hands header values over percent-decoded.
    std::string head;
    bool head_complete = false;
};

thread_local Connection* current_connection = nullptr;

// Polls `fd` for `events` until it is ready (true) or `until` has passed.
bool wait_for(int fd, short events, SteadyClock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 3600000)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

// A buffered socket stream whose reads stop at the request deadline and at
// the connection's byte allowance.
class DeadlineStream : public httplib::Stream {
public:
    DeadlineStream(Connection& connection, std::chrono::seconds read_timeout, std::chrono::seconds write_timeout)
        : _c(connection), _read_timeout(read_timeout), _write_timeout(write_timeout) {}

    bool is_readable() const override { return _pos < _len || wait_readable(); }

    // The answer, too, must be taken within the request deadline of its
    // first byte: a client that reads slowly holds a thread no longer.
    bool is_writable() const override {
        const auto now = SteadyClock::now();
        if (!_answer_deadline) _answer_deadline = now + _c.answer_window;
        return now < *_answer_deadline && wait_for(_c.fd, POLLOUT, std::min(*_answer_deadline, now + _write_timeout));
    }

    ssize_t read(char* ptr, size_t size) override {
        if (_pos == _len) {
            if (!wait_readable()) return -1;
            ssize_t n;
            do {
                n = ::recv(_c.fd, _buffer, sizeof _buffer, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            _pos = 0;
            _len = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, _len - _pos);
        if (_c.raw_read + n > _c.raw_limit) {
            n = _c.raw_limit - std::min(_c.raw_limit, _c.raw_read);
            if (n == 0) {
                _c.raw_limit_hit = true;
                return -1;
            }
        }
        std::copy_n(_buffer + _pos, n, ptr);
        if (!_c.head_complete) {
            // Bounded by the connection's header allowance, like the read itself.
            const std::size_t from = _c.head.size() < 3 ? 0 : _c.head.size() - 3;
            _c.head.append(_buffer + _pos, n);
            const auto end = _c.head.find("\r\n\r\n", from);
            if (end != std::string::npos) {
                _c.head.resize(end + 2);
                _c.head_complete = true;
            }
        }
        _pos += n;
        _c.raw_read += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(_c.fd, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return _c.fd; }

private:
    bool wait_readable() const {
        const auto now = SteadyClock::now();
        if (now >= _c.deadline) {
            _c.deadline_passed = true;
            return false;
        }
        if (wait_for(_c.fd, POLLIN, std::min(_c.deadline, now + _read_timeout))) return true;
        if (SteadyClock::now() >= _c.deadline) _c.deadline_passed = true;
        return false;
    }

    void address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int rc = remote ? ::getpeername(_c.fd, reinterpret_cast<sockaddr*>(&addr), &len)
                              : ::getsockname(_c.fd, reinterpret_cast<sockaddr*>(&addr), &len);
        if (rc != 0) return;
        char host[NI_MAXHOST];
        char serv[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                          NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(serv);
        }
    }

    Connection& _c;
    std::chrono::seconds _read_timeout;
    std::chrono::seconds _write_timeout;
    mutable std::optional<SteadyClock::time_point> _answer_deadline;
    char _buffer[16384];
    std::size_t _pos = 0;
    std::size_t _len = 0;
};

RequestHeaders headers_of(const httplib::Request& req) {
    RequestHeaders out;
    const auto all = [&req](const char* name) {
        std::vector<std::string> values;
        const auto [first, last] = req.headers.equal_range(name);
        for (auto it = first; it != last; ++it) values.push_back(it->second);
        return values;
    };
    out.host = all("Host");
    out.origin = all("Origin");
    out.content_type = all("Content-Type");
    out.content_encoding = all("Content-Encoding");
    out.transfer_encoding = all("Transfer-Encoding");
    out.content_length = all("Content-Length");
    return out;
}

// How a route takes its body.
struct BodyRule {
    BodyKind kind;
    std::size_t limit;
    std::optional<std::chrono::milliseconds> deadline;
};

struct TemplateRule {
    std::string method;
    std::regex path;
    BodyRule body;
};

// Reads the whole body within `limit` decoded bytes into `body`.
std::optional<ReadFailure> read_body(const httplib::Request& req, const httplib::ContentReader& read,
                                     std::size_t limit, std::string& body) {
    // Reserved whole, so the body is never copied as it grows: only the
    // pages written become resident.
    const std::size_t declared = req.get_header_value_count("Content-Length") == 1
                                     ? req.get_header_value<std::uint64_t>("Content-Length")
                                     : limit;
    body.reserve(std::min(declared, limit));
    std::size_t decoded = 0;
    bool over = false;
    const auto count = [&](std::size_t n) {
        decoded += n;
        over = decoded > limit;
        return !over;
    };
    // A multipart body is not an upload these routes take: its parts are
    // counted and dropped, and the route sees an empty body.
    const bool complete = req.is_multipart_form_data()
                              ? read([](const httplib::MultipartFormData&) { return true; },
                                     [&](const char*, std::size_t n) { return count(n); })
                              : read([&](const char* data, std::size_t n) {
                                    if (!count(n)) return false;
                                    body.append(data, n);
                                    return true;
                                });
    Connection* c = current_connection;
    if (c) c->receiving = false;
    if (complete) return std::nullopt;
    if (over || (c && c->raw_limit_hit)) return ReadFailure::TooLarge;
    if (c && c->deadline_passed) return ReadFailure::TimedOut;
    return ReadFailure::CutOff;
}

}  // namespace

struct GuardedServer::Members {
    HostLimits limits;
    std::atomic<int> port{0};
    std::map<std::string, BodyKind> routes;
    std::vector<TemplateRule> templates;

    // Connections being served. A connection leaves before its socket is
    // closed, so a cut never reaches a socket number that was reused.
    mutable std::mutex mutex;
    std::vector<Connection*> live;
    bool stopping = false;
    std::atomic<std::size_t> cut{0};

    bool enter(Connection* c) {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        live.push_back(c);
        return true;
    }
    void leave(Connection* c) {
        std::lock_guard lock(mutex);
        live.erase(std::remove(live.begin(), live.end(), c), live.end());
    }
    // Shuts the socket of the connection that has been receiving longest:
    // its reads end at once and its thread is free for the next one.
    void cut_slowest() {
        std::lock_guard lock(mutex);
        Connection* slowest = nullptr;
        for (Connection* c : live) {
            if (c->receiving && (!slowest || c->since < slowest->since)) slowest = c;
        }
        if (!slowest) return;
        slowest->receiving = false;
        ::shutdown(slowest->fd, SHUT_RDWR);
        ++cut;
    }
    // On stop: every connection ends now, none starts.
    void cut_all() {
        std::lock_guard lock(mutex);
        stopping = true;
        for (Connection* c : live) ::shutdown(c->fd, SHUT_RDWR);
    }

    // The body rule of the route the request is for.
    std::optional<BodyRule> rule_of(const httplib::Request& req) const {
        const auto route = routes.find(req.path);
        if (route != routes.end()) {
            if (req.method != "POST") return std::nullopt;
            return BodyRule{route->second, limit_of(route->second), std::nullopt};
        }
        for (const auto& t : templates) {
            if (t.method == req.method && std::regex_match(req.path, t.path)) return t.body;
        }
        return std::nullopt;
    }
    std::optional<Refusal> admit(const httplib::Request& req) const {
        const RequestHeaders headers = headers_of(req);
        if (auto refusal = check_sender(headers, port.load())) return refusal;
        const auto rule = rule_of(req);
        if (!rule) return Refusal{404, "NOT_FOUND"};
        return check_body(headers, rule->kind, rule->limit);
    }
    BodyKind kind_of(const httplib::Request& req) const {
        const auto rule = rule_of(req);
        return rule ? rule->kind : BodyKind::Upload;
    }
    std::size_t limit_of(BodyKind kind) const {
        return kind == BodyKind::Json ? limits.max_json_request_bytes : limits.max_request_bytes;
    }
};

namespace {

// A fixed set of connection threads that makes room when it is full.
class ConnectionPool : public httplib::TaskQueue {
public:
    ConnectionPool(std::size_t threads, std::function<void()> make_room, std::function<void()> stop_all)
        : _size(std::max<std::size_t>(threads, 1)), _make_room(std::move(make_room)), _stop_all(std::move(stop_all)) {
        for (std::size_t i = 0; i < _size; ++i) _threads.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override {
        bool full = false;
        {
            std::lock_guard lock(_mutex);
            _jobs.push_back(std::move(fn));
            full = _busy + _jobs.size() > _size;
        }
        if (full) _make_room();
        _wake.notify_one();
    }

    void shutdown() override {
        _stop_all();
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        for (auto& t : _threads) t.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return _stop || !_jobs.empty(); });
                if (_jobs.empty()) return;
                job = std::move(_jobs.front());
                _jobs.pop_front();
                ++_busy;
            }
            job();
            std::lock_guard lock(_mutex);
            --_busy;
        }
    }

    const std::size_t _size;
    std::function<void()> _make_room;
    std::function<void()> _stop_all;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    std::size_t _busy = 0;
    bool _stop = false;
    std::vector<std::thread> _threads;
};

}  // namespace

GuardedServer::GuardedServer(HostLimits limits) : _m(std::make_unique<Members>()) {
    _m->limits = limits;
    set_payload_max_length(limits.max_request_bytes);
    set_read_timeout(limits.read_timeout_seconds, 0);
    set_write_timeout(limits.write_timeout_seconds, 0);
    new_task_queue = [m = _m.get()] {
        return new ConnectionPool(m->limits.connection_threads, [m] { m->cut_slowest(); }, [m] { m->cut_all(); });
    };
    // Refusals are answered before a byte of the body is read.
    set_pre_routing_handler([m = _m.get()](const httplib::Request& req, httplib::Response& res) {
        Connection* c = current_connection;
        if (auto refusal = m->admit(req)) {
            if (c) c->receiving = false;
            refuse(res, m->kind_of(req), *refusal);
            return HandlerResponse::Handled;
        }
        if (c) {
            const auto rule = m->rule_of(req);
            const std::size_t limit = rule ? rule->limit : m->limit_of(BodyKind::Upload);
            c->raw_limit = c->raw_read + limit + framing_allowance(limit);
            if (rule && rule->deadline) c->deadline = std::min(c->deadline, SteadyClock::now() + *rule->deadline);
        }
        return HandlerResponse::Unhandled;
    });
    // A client that asks before it sends its body hears a refusal at once.
    set_expect_100_continue_handler([m = _m.get()](const httplib::Request& req, httplib::Response& res) {
        if (auto refusal = m->admit(req)) {
            refuse(res, m->kind_of(req), *refusal);
            return refusal->status;
        }
        return 100;
    });
    // Answers the library makes itself (a request it cannot parse) get an
    // envelope too, unless a route already wrote one.
    set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const Connection* c = current_connection;
        if (c && c->deadline_passed) res.status = 408;
        const int status = res.status;
        std::string code = "MALFORMED_REQUEST";
        if (status == 408) code = "REQUEST_TIMEOUT";
        if (status == 404) code = "NOT_FOUND";
        if (status == 405) code = "METHOD_NOT_ALLOWED";
        if (status == 413) code = "RESOURCE_LIMIT";
        if (status >= 500) code = "INTERNAL_IMPORT_ERROR";
        envelope_response(res, Json{{"error", {{"code", code}}}});
        res.status = status;
    });
    set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
        const std::string id = log_incident(failure, "INTERNAL_IMPORT_ERROR", "request failed");
        envelope_response(res, Json{{"error", {{"code", "INTERNAL_IMPORT_ERROR"}, {"incidentId", id}}}});
    });
}

GuardedServer::~GuardedServer() = default;

const HostLimits& GuardedServer::limits() const { return _m->limits; }

void GuardedServer::set_bound_port(int port) { _m->port = port; }

std::size_t GuardedServer::cut_connections() const { return _m->cut.load(); }

void GuardedServer::post(const std::string& path, BodyKind kind, BodyHandler handler) {
    _m->routes[path] = kind;
    const std::size_t limit = _m->limit_of(kind);
    Post(path, [kind, limit, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                           const httplib::ContentReader& read) {
        std::string body;
        if (const auto failure = read_body(req, read, limit, body)) {
            if (*failure == ReadFailure::TooLarge) {
                refuse(res, kind, Refusal{413, "RESOURCE_LIMIT"});
            } else if (*failure == ReadFailure::TimedOut) {
                refuse(res, kind, Refusal{408, "REQUEST_TIMEOUT"});
            } else {
                refuse(res, kind, Refusal{400, "MALFORMED_REQUEST"});
            }
            return;
        }
        handler(req, body, res);
    });
}

std::string GuardedServer::template_pattern(const std::string& path) {
    static const std::regex special(R"([.^$|()\[\]*+?\\])");
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '{') {
            const std::size_t close = path.find('}', i);
            if (close == std::string::npos) throw std::invalid_argument("unclosed segment name in " + path);
            out += "([^/]+)";
            i = close + 1;
            continue;
        }
        const std::string one(1, path[i]);
        out += std::regex_replace(one, special, "\\$&");
        ++i;
    }
    return out;
}

void GuardedServer::route(TemplateRoute r) {
    const std::string pattern = template_pattern(r.path);
    const BodyRule rule{r.kind, r.method == "POST" ? r.limit : 0, r.body_deadline};
    _m->templates.push_back(TemplateRule{r.method, std::regex(pattern), rule});
    auto handler = std::make_shared<TemplateRoute>(std::move(r));
    if (handler->method == "POST") {
        Post(pattern, [handler](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
            if (handler->before_body && !handler->before_body(req, res)) return;
            std::string body;
            if (const auto failure = read_body(req, read, handler->limit, body)) {
                if (handler->refused) {
                    handler->refused(*failure, res);
                } else {
                    const Refusal refusal = *failure == ReadFailure::TooLarge  ? Refusal{413, "RESOURCE_LIMIT"}
                                            : *failure == ReadFailure::TimedOut ? Refusal{408, "REQUEST_TIMEOUT"}
                                                                                : Refusal{400, "MALFORMED_REQUEST"};
                    refuse(res, handler->kind, refusal);
                }
                return;
            }
            handler->handler(req, body, res);
        });
        return;
    }
    const auto bodyless = [handler](const httplib::Request& req, httplib::Response& res) {
        if (Connection* c = current_connection) c->receiving = false;
        if (handler->before_body && !handler->before_body(req, res)) return;
        handler->handler(req, std::string(), res);
    };
    if (handler->method == "GET") {
        Get(pattern, bodyless);
    } else if (handler->method == "DELETE") {
        Delete(pattern, bodyless);
    } else {
        throw std::invalid_argument("no routes of method " + handler->method);
    }
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    Members& m = *_m;
    const auto now = SteadyClock::now();
    Connection connection{sock, now, now + m.limits.request_deadline};
    connection.answer_window = m.limits.request_deadline;
    bool ok = false;
    if (m.enter(&connection)) {
        current_connection = &connection;
        {
            DeadlineStream stream(connection, std::chrono::seconds(m.limits.read_timeout_seconds),
                                  std::chrono::seconds(m.limits.write_timeout_seconds));
            bool closed = false;
            ok = process_request(stream, true, closed, nullptr);
        }
        current_connection = nullptr;
        connection.receiving = false;
        // Read and drop what the client still sends, for a moment, so that
        // it reads the answer before the connection closes.
        ::shutdown(sock, SHUT_WR);
        const auto until = SteadyClock::now() + LINGER;
        char sink[16384];
        while (wait_for(sock, POLLIN, until)) {
            const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        m.leave(&connection);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

std::vector<std::string> header_values(std::string_view head, std::string_view name) {
    std::vector<std::string> out;
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
        }
        return true;
    };
    std::size_t at = head.find("\r\n");  // past the request line
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && same(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            out.emplace_back(value);
        }
        at = end;
    }
    return out;
}

std::vector<std::string> GuardedServer::raw_header_values(std::string_view name) {
    const Connection* c = current_connection;
    if (!c || !c->head_complete) return {};
    return header_values(c->head, name);
}

}  // namespace importhost
