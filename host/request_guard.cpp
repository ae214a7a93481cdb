/*
 * Decides from the headers alone whether a request may go on, giving back a refusal with status
 * and code, or nothing when it passes. The sender is checked before the body's headers, so a
 * foreign Host or Origin is answered with 403 whatever else is wrong. The checks hold no state and
 * can be called separately or together.
 */
#include "host/request_guard.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace importhost {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// "<name>:<port>" with one of the loopback names; the port in plain digits.
bool is_loopback_authority(std::string_view authority, int port) {
    // The last colon splits off the port, so "[::1]:8080" gives "[::1]" and "8080". A name without
    // a port is refused.
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string name = lower(authority.substr(0, colon));
    const std::string_view digits = authority.substr(colon + 1);
    // Five digits cover every port, and refusing a leading zero leaves one spelling for each.
    if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing characters: "80a" parses as 80 but stops before the "a".
    if (ec != std::errc() || end != digits.data() + digits.size() || value != port) return false;
    return name == "127.0.0.1" || name == "[::1]" || name == "localhost";
}

const Refusal FORBIDDEN{403, "FORBIDDEN"};
const Refusal MALFORMED{400, "MALFORMED_REQUEST"};
const Refusal UNSUPPORTED{415, "UNSUPPORTED_MEDIA_TYPE"};
const Refusal TOO_LARGE{413, "RESOURCE_LIMIT"};

}  // namespace

bool is_loopback_host(std::string_view host, int port) { return port > 0 && is_loopback_authority(host, port); }

bool is_own_origin(std::string_view origin, int port) {
    constexpr std::string_view scheme = "http://";
    if (port <= 0 || origin.size() <= scheme.size() || lower(origin.substr(0, scheme.size())) != scheme) return false;
    return is_loopback_authority(origin.substr(scheme.size()), port);
}

std::string media_type(std::string_view content_type) {
    // Without a semicolon the whole value is kept; "Application/JSON; charset=utf-8" gives
    // "application/json".
    return lower(trim(content_type.substr(0, content_type.find(';'))));
}

std::optional<Refusal> check_sender(const RequestHeaders& headers, int port) {
    // Exactly one Host is required, while Origin may be absent but not repeated.
    if (headers.host.size() != 1 || !is_loopback_host(trim(headers.host.front()), port)) return FORBIDDEN;
    if (headers.origin.size() > 1) return FORBIDDEN;
    if (headers.origin.size() == 1 && !is_own_origin(trim(headers.origin.front()), port)) return FORBIDDEN;
    return std::nullopt;
}

std::optional<Refusal> check_request(const RequestHeaders& headers, BodyKind kind, int port, std::size_t limit) {
    if (auto refusal = check_sender(headers, port)) return refusal;
    return check_body(headers, kind, limit);
}

std::optional<Refusal> check_body(const RequestHeaders& headers, BodyKind kind, std::size_t limit) {
    for (const auto& encoding : headers.content_encoding) {
        if (lower(trim(encoding)) != "identity") return UNSUPPORTED;
    }
    // The library reads a chunked body only when chunked is all it names;
    // anything else it would read to the end of the connection.
    if (headers.transfer_encoding.size() > 1) return MALFORMED;
    const bool chunked = headers.transfer_encoding.size() == 1;
    if (chunked && lower(trim(headers.transfer_encoding.front())) != "chunked") return MALFORMED;
    // Two statements of the body's length could disagree, so having both is refused.
    if (chunked && !headers.content_length.empty()) return MALFORMED;
    if (headers.content_length.size() > 1) return MALFORMED;
    if (headers.content_length.size() == 1) {
        const std::string_view digits = trim(headers.content_length.front());
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return MALFORMED;
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
        // On overflow from_chars leaves length at 0, which would pass the limit, so the error code
        // is tested as well. A length equal to the limit passes.
        if (ec == std::errc::result_out_of_range || length > limit) return TOO_LARGE;
        if (ec != std::errc() || end != digits.data() + digits.size()) return MALFORMED;
    }
    if (kind == BodyKind::Json) {
        // A missing or repeated Content-Type is refused for JSON; other kinds are not checked
        // here.
        if (headers.content_type.size() != 1) return UNSUPPORTED;
        const std::string type = media_type(headers.content_type.front());
        if (type != "application/json") return UNSUPPORTED;
    }
    return std::nullopt;
}

}  // namespace importhost
