#pragma once
// The import host's HTTP server: the library's request parsing and routing,
// with the reading of each connection our own, so that no request can hold
// more of the host than its route allows.
//
// - Every connection carries one request (answers say "Connection: close").
//   Its reception, headers and body, must end within the request deadline;
//   a read waits at most the read timeout and never past the deadline. The
//   answer must be taken within as long again from its first byte.
// - Bodies are counted as they arrive, after any transfer decoding, and the
//   read stops at the route's limit with 413; the bytes of framing the
//   library reads (headers, chunk sizes) are bounded too.
// - When every connection thread is taken and another connection waits, the
//   connection that has been receiving longest is cut, so a new connection
//   always finds a thread however many connections send slowly.
// - Requests are checked (request_guard.h) before a byte of their body is
//   read; unknown routes are answered without reading their body.
#include "host/request_guard.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace importhost {

struct HostLimits {
    // The presentation limit of the reader plus room for the request's
    // framing: the most bytes an upload's body may decode to.
    std::size_t max_request_bytes = 33554432 + 65536;
    // The most bytes a JSON route's body may decode to.
    std::size_t max_json_request_bytes = 1048576;
    // The longest one wait for the client may last, reading or writing.
    int read_timeout_seconds = 30;
    int write_timeout_seconds = 30;
    // Whole reception of one request, headers and body. A loopback upload
    // at the body limit takes well under a second.
    std::chrono::milliseconds request_deadline{60000};
    // Threads serving connections; one more connection than this cuts the
    // slowest one still receiving.
    std::size_t connection_threads = 16;
};

// A POST route's handler: `body` is the whole body, within the route's limit.
using BodyHandler = std::function<void(const httplib::Request&, const std::string& body, httplib::Response&)>;

// Why the body of a request could not be read whole.
enum class ReadFailure {
    TooLarge,  // it decodes to more than the route's limit
    TimedOut,  // it did not arrive within the deadline
    CutOff,    // the client went away, or its framing was broken
};

// A route of a path template: every "{name}" matches one non-empty path
// segment (never a "/"), its text handed to the handler in `req.matches`,
// in template order. GET and DELETE routes take no body at all.
struct TemplateRoute {
    std::string method;  // "POST", "GET" or "DELETE"
    std::string path;
    BodyKind kind = BodyKind::Upload;
    std::size_t limit = 0;  // decoded body bytes; a POST route's limit
    // The whole body must have arrived this long after the headers did
    // (never later than the request deadline).
    std::optional<std::chrono::milliseconds> body_deadline;
    // Asked before a byte of the body is read: false when it answered the
    // request itself.
    std::function<bool(const httplib::Request&, httplib::Response&)> before_body;
    // The answer to a body that could not be read; the server's own when empty.
    std::function<void(ReadFailure, httplib::Response&)> refused;
    BodyHandler handler;
};

// Every value of the header `name` (any letter case) in `head`, a request
// line and its header lines as sent, each "\r\n"-terminated; blanks and
// tabs around a value dropped.
std::vector<std::string> header_values(std::string_view head, std::string_view name);

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(HostLimits limits = {});
    ~GuardedServer() override;

    const HostLimits& limits() const;

    // POST `path` (exact): the body is read under the limit of `kind`, a
    // failed read answered by the server itself: 413 RESOURCE_LIMIT, 408
    // REQUEST_TIMEOUT, 400 MALFORMED_REQUEST, in the envelope of `kind`.
    void post(const std::string& path, BodyKind kind, BodyHandler handler);

    // A route under a path template; templates are tried in the order added.
    void route(TemplateRoute route);

    // The regular expression a path template matches as.
    static std::string template_pattern(const std::string& path);

    // The port the server is bound to, which Host and Origin must name.
    // Until it is set every request is refused.
    void set_bound_port(int port);

    // Every value of a header of the request served on this thread, as the
    // client sent it (the library's own values come percent-decoded), in
    // order; none outside a request's handler.
    static std::vector<std::string> raw_header_values(std::string_view name);

    // Connections cut because another connection needed their thread.
    std::size_t cut_connections() const;

private:
    bool process_and_close_socket(socket_t sock) override;

    struct Members;
    std::unique_ptr<Members> _m;
};

}  // namespace importhost
