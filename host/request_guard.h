#pragma once
// The checks every request to the host passes before its body is read. The
// host serves the console on this machine only, so it answers only requests
// addressed to its loopback name and port (a page that rebinds its own name
// to 127.0.0.1 still sends its own name as Host), only requests that are not
// sent by a page of another site (a browser names that site in Origin), and
// its JSON routes only JSON, a type no page can send to another site without
// asking first. A body is taken only as it is sent: an encoding the host does
// not need would be inflated on the way in, past any limit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace importhost {

enum class BodyKind {
    Upload,  // the file itself, any media type
    Json,    // a JSON request document
};

// What a refused request is answered: the HTTP status and the code of the
// host's error envelope.
struct Refusal {
    int status;
    std::string code;
    bool operator==(const Refusal&) const = default;
};

// The headers of one request that the checks look at: every value of each,
// in the order they came (a header sent twice is refused where it matters).
struct RequestHeaders {
    std::vector<std::string> host;
    std::vector<std::string> origin;
    std::vector<std::string> content_type;
    std::vector<std::string> content_encoding;
    std::vector<std::string> transfer_encoding;
    std::vector<std::string> content_length;
};

// "127.0.0.1:<port>", "[::1]:<port>" or "localhost:<port>" (the name in any
// letter case), nothing else.
bool is_loopback_host(std::string_view host, int port);

// The origin of a page served by this host under one of its loopback names.
bool is_own_origin(std::string_view origin, int port);

// The media type of a Content-Type value: lower case, parameters and the
// spaces around it dropped.
std::string media_type(std::string_view content_type);

// Who sent the request: a Host other than the loopback names with `port`,
// or an Origin of another site, is FORBIDDEN (403).
std::optional<Refusal> check_sender(const RequestHeaders& headers, int port);

// How the body comes: an encoding other than identity, or a JSON route's
// body that is not application/json, is UNSUPPORTED_MEDIA_TYPE (415); a
// declared length above `limit` is RESOURCE_LIMIT (413), refused before a
// byte of the body is read; framing the library would misread is
// MALFORMED_REQUEST (400).
std::optional<Refusal> check_body(const RequestHeaders& headers, BodyKind kind, std::size_t limit);

// The sender first, then the body.
std::optional<Refusal> check_request(const RequestHeaders& headers, BodyKind kind, int port, std::size_t limit);

}  // namespace importhost
