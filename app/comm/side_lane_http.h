#pragma once
// One HTTP request as the worker's side lanes (metering, wallet, capture
// upload) send it: through libcurl, redirects never followed, nothing taken
// from the environment (proxy variables, netrc, certificate files), separate
// connect and read budgets, and the answer body handed over chunk by chunk
// so the caller can stop reading at any point.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::core::tls {
class TlsContext;
}

namespace tarvo::comm::side_lane_http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;  // complete, query included
    Headers headers;  // sent as given, in this order
    std::optional<std::string> body;
    double connect_timeout = 2.0;
    // Longest silence while waiting for (more of) the answer; whole seconds
    // are what curl's low-speed check measures, so it is rounded up.
    double read_timeout = 3.0;
    // Budget for handing the body over (only sends with a body).
    std::optional<double> write_timeout;
    // Bound of the whole request, however steadily the answer trickles in.
    // Without one, a send with a write budget is capped at connect + write +
    // read, and any other request only by its connect and read budgets.
    std::optional<double> total_timeout;
    // Trust anchors for https; without one, the HTTP client's own default
    // root certificates are used (verification stays on either way).
    std::shared_ptr<core::tls::TlsContext> tls;
    // Receive buffer size, and so the largest chunk handed to the reader.
    std::size_t chunk_bytes = 8192;
};

struct Response {
    long status = 0;
    std::string reason;  // the status line's reason phrase, may be empty
    Headers headers;     // names in lower case, in arrival order
    std::optional<std::string> header(const std::string& lower_name) const;
};

// A request-level failure: no usable answer. `kind` names the failure
// class ("ConnectTimeout", "ReadTimeout", "ConnectionError", "SSLError",
// "InvalidURL", "TransferError") and is what logs may show; the text is
// curl's own description.
class TransferError : public std::runtime_error {
public:
    TransferError(std::string kind, const std::string& text) : std::runtime_error(text), _kind(std::move(kind)) {}
    const std::string& kind() const { return _kind; }

private:
    std::string _kind;
};

// Returns false to stop reading; the transfer then ends without an error.
using ChunkReader = std::function<bool(const char* data, std::size_t size)>;

// Sends one request and feeds the body to `reader` as it arrives. Throws
// TransferError for every failure before a complete answer; a reader that
// stopped early is not a failure.
Response perform(const Request& request, const ChunkReader& reader);

// Percent-encoding of a query value (RFC 3986 unreserved set kept).
std::string url_encode(const std::string& text);

// RFC 3986 split of an address, without touching the network. None when
// the text cannot be split (an unbalanced IPv6 bracket).
struct UrlParts {
    std::string scheme;  // lower case; empty without a scheme
    bool has_authority = false;
    std::string username;
    std::optional<std::string> password;
    std::string host;  // lower case, without IPv6 brackets
    std::string port;
    std::string path;
    std::string query;
    std::string fragment;
};
std::optional<UrlParts> split_url(const std::string& text);

// One of "localhost", "127.0.0.1", "::1".
bool is_loopback_host(const std::string& host);

// Blanks (ASCII white space) removed at both ends.
std::string trim(const std::string& text);

}  // namespace tarvo::comm::side_lane_http
