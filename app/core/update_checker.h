#pragma once
// The update check's shared vocabulary that other services reuse: version
// numbers and their order, the download link policy, the provenance texts,
// the short description of an error and the HTTPS opener with its
// same-origin redirect rule. Qt Core only; safe on any thread.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::config {
struct UpdateCheckSettings;
}

namespace tarvo::core::update_checker {

inline constexpr const char* SOURCE_NETWORK = "network";
inline constexpr const char* SOURCE_CACHE = "cache";
inline constexpr const char* SOURCE_FALLBACK = "fallback";

// Refusal of a version text; what() is the message callers show or log.
class InvalidVersion : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Segments of a dotted numeric version, each kept as its digits without
// leading zeros so any length compares by value.
std::vector<std::string> parse_version(const QString& version);
// -1, 0 or 1; the left text's error wins when both are invalid.
int compare_versions(const QString& left, const QString& right);

// "beta" or "stable".
QString normalize_update_channel(const QString& value);

// The generic URL split as far as the link rules need it. nullopt when the
// authority cannot be split (unbalanced brackets, a bad IPv6 literal, a port
// that is not made of ASCII digits or is above 65535).
struct UrlAuthority {
    QString scheme;  // lower case; empty without a scheme
    bool has_authority = false;
    bool has_userinfo = false;  // any "@" in the authority
    QString host;               // as written; brackets removed
    QString port;               // digits; empty: none
    qlonglong port_number = -1; // leading zeros not counted; -1: none
};
std::optional<UrlAuthority> split_url_authority(const QString& url);

// https on the default port, no user information, host on the settings'
// allow-list (the build's settings when none are given). Never throws for
// any text.
bool is_allowed_download_url(const QString& url, const config::UpdateCheckSettings* settings = nullptr);

// Quoted form of a text in log and error messages: single quotes, or
// double quotes when it holds a single quote and no double quote.
QString quoted(const QString& text);

// The error's own message, or its kind's name when the message is empty.
QString describe_error(const std::exception& error);
QString describe_error(std::exception_ptr error);

// ---- HTTPS opener ----

// A final status outside 2xx, or a refused redirect.
class HttpError : public std::runtime_error {
public:
    HttpError(long status, const std::string& message) : std::runtime_error(message), status(status) {}
    long status;
};
// Connection, TLS, time-out, malformed HTTP.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpRequest {
    QString url;
    std::vector<std::pair<std::string, std::string>> headers;  // later names replace earlier ones
    double timeout_seconds = 5.0;
    // At most this many body bytes are read; -1 reads the whole body.
    std::int64_t max_body_bytes = -1;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    bool body_truncated = false;  // more than max_body_bytes arrived
    std::map<std::string, std::string> headers;  // names lower-cased, last value kept
    QString final_url;
    std::string header(const std::string& lower_name) const;
};

// Opens one GET on a fresh connection: https verified with the verified TLS
// context; plain http only to a loopback host (test servers). A redirect is
// followed only to the same origin (scheme and host in lower case, port
// with its default), at most MAX_REDIRECTS times.
inline constexpr int MAX_REDIRECTS = 10;
HttpResponse open_url(const HttpRequest& request);

// Test processes switch this on so that no test reaches an outside service:
// every host but loopback is then refused with a NetworkError.
void set_loopback_only(bool on);

}  // namespace tarvo::core::update_checker
