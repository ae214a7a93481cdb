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
#include <string>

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

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(HostLimits limits = {});
    ~GuardedServer() override;

    const HostLimits& limits() const;

    // POST `path` (exact): the body is read under the limit of `kind`, a
    // failed read answered by the server itself: 413 RESOURCE_LIMIT, 408
    // REQUEST_TIMEOUT, 400 MALFORMED_REQUEST, in the envelope of `kind`.
    void post(const std::string& path, BodyKind kind, BodyHandler handler);

    // The port the server is bound to, which Host and Origin must name.
    // Until it is set every request is refused.
    void set_bound_port(int port);

    // Connections cut because another connection needed their thread.
    std::size_t cut_connections() const;

private:
    bool process_and_close_socket(socket_t sock) override;

    struct Members;
    std::unique_ptr<Members> _m;
};

}  // namespace importhost
