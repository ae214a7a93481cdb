/*
 * Runs single HTTP requests through libcurl and supplies the text helpers for trimming, encoding
 * and splitting addresses. perform configures a new handle for each call; during
 * curl_easy_perform, libcurl calls on_header and on_body, which share one Transfer on perform's
 * stack. Header data is collected in the Response, while body bytes go straight to the caller's
 * reader and are not kept. A reader that refuses a chunk sets the stopped flag, by which perform
 * tells an intended end from a real write error.
 */
#include "app/comm/side_lane_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/core/tls.h"

namespace tarvo::comm::side_lane_http {
namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so bytes above 127 must pass through unsigned
    // char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The state both callbacks receive as their user pointer. It has to outlive the transfer, and the
// reader is only borrowed from perform's caller.
struct Transfer {
    const ChunkReader* reader = nullptr;
    bool stopped = false;
    Response response;
    bool status_line_seen = false;
};

// Returning any count other than the bytes offered makes curl abort with CURLE_WRITE_ERROR. A
// reader that holds no function accepts and discards the whole body.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (t->stopped) return 0;
    if (bytes == 0) return 0;
    if (*t->reader && !(*t->reader)(data, bytes)) {
        t->stopped = true;
        return 0;  // curl ends the transfer with a write error, which is ours
    }
    return bytes;
}

// curl passes one complete header line at a time, not null-terminated, hence the string built with
// a length. Ignored lines must also return their full size, or curl would abort the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    std::string line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (an interim 1xx answer was before it): start over.
        t->response.headers.clear();
        t->response.reason.clear();
        // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found",
        // and a status line that ends after its code leaves it empty.
        const auto first = line.find(' ');
        if (first != std::string::npos) {
            const auto second = line.find(' ', first + 1);
            if (second != std::string::npos) t->response.reason = trim(line.substr(second + 1));
        }
        t->status_line_seen = true;
        return bytes;
    }
    // Splitting at the first colon keeps later ones in the value, as in a Location address. The
    // blank line that ends the header block has no colon and is skipped.
    const auto colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
        t->response.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    return bytes;
}

// curl uses one code for all its time-outs, so the connected flag decides the name. It refers to
// the TCP connect, so a stall in the TLS handshake afterwards counts as "ReadTimeout".
std::string kind_of(CURLcode code, bool connected) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return connected ? "ReadTimeout" : "ConnectTimeout";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return "ConnectionError";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ISSUER_ERROR:
            return "SSLError";
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "InvalidURL";
        default:
            return "TransferError";
    }
}

// A value of 0 would switch curl's low-speed check off, hence the minimum of 1: 2.3 becomes 3, and
// 0 becomes 1.
long whole_seconds_up(double seconds) { return std::max(1L, static_cast<long>(std::ceil(seconds))); }

}  // namespace

// The comparison is exact, so the name must be given in lower case, the form on_header stores. Of
// repeated headers the first one is returned.
std::optional<std::string> Response::header(const std::string& lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return std::nullopt;
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Expects a host in the form split_url produces, lower case and without brackets; "[::1]" does not
// match.
bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::string url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Each byte becomes two hex digits, high half first: a space (0x20) gives "%20" and
            // the byte 0xE4 gives "%E4". The unsigned loop variable keeps the table index within 0
            // to 15.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<UrlParts> split_url(const std::string& text) {
    UrlParts parts;
    std::string rest = text;
    const auto colon = rest.find(':');
    // The text before the first colon counts as a scheme only if all its characters are allowed
    // there. "a/b:c" therefore stays a plain path, while "host:80" is read as scheme "host" with
    // path "80".
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const std::string candidate = rest.substr(0, colon);
        const bool valid = std::all_of(candidate.begin(), candidate.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
        if (valid) {
            parts.scheme = lower(candidate);
            rest = rest.substr(colon + 1);
        }
    }
    std::string netloc;
    if (rest.rfind("//", 0) == 0) {
        parts.has_authority = true;
        const auto end = rest.find_first_of("/?#", 2);
        netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        if ((netloc.find('[') != std::string::npos) != (netloc.find(']') != std::string::npos)) return std::nullopt;
    }
    // The fragment must be cut off before the query, because a '?' behind the '#' belongs to the
    // fragment: "/a#b?c" has no query.
    const auto hash = rest.find('#');
    if (hash != std::string::npos) {
        parts.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    const auto question = rest.find('?');
    if (question != std::string::npos) {
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    parts.path = rest;
    if (parts.has_authority) {
        std::string hostport = netloc;
        // The last '@' ends the user information, so an earlier one stays part of it. "u:" gives
        // an empty password, "u" gives none.
        const auto at = netloc.rfind('@');
        if (at != std::string::npos) {
            const std::string userinfo = netloc.substr(0, at);
            hostport = netloc.substr(at + 1);
            const auto sep = userinfo.find(':');
            parts.username = userinfo.substr(0, sep);
            if (sep != std::string::npos) parts.password = userinfo.substr(sep + 1);
        }
        if (!hostport.empty() && hostport[0] == '[') {
            const auto close = hostport.find(']');
            // The bracket test above covers the whole authority, so a ']' before the '@' can
            // satisfy it while the host's bracket stays open, as in "//a]@[b".
            if (close == std::string::npos) return std::nullopt;
            parts.host = lower(hostport.substr(1, close - 1));
            const std::string after = hostport.substr(close + 1);
            if (!after.empty() && after[0] == ':') parts.port = after.substr(1);
        } else {
            // The port stays text and is not checked here; "h:" gives the same empty port as "h".
            const auto sep = hostport.find(':');
            parts.host = lower(hostport.substr(0, sep));
            if (sep != std::string::npos) parts.port = hostport.substr(sep + 1);
        }
    }
    return parts;
}

Response perform(const Request& request, const ChunkReader& reader) {
    // curl's global set-up must come before the first handle. A local static is initialised once,
    // even when several threads arrive together.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
    CURL* curl = curl_easy_init();
    if (!curl) throw TransferError("TransferError", "the HTTP client could not be created");
    // Frees the handle and the header list on every way out, including the throws. curl does not
    // copy the list, so it has to live until the transfer is over.
    struct Cleanup {
        CURL* c;
        curl_slist* h = nullptr;
        ~Cleanup() {
            curl_slist_free_all(h);
            curl_easy_cleanup(c);
        }
    } cleanup{curl};

    for (const auto& [name, value] : request.headers)
        cleanup.h = curl_slist_append(cleanup.h, (name + ": " + value).c_str());
    // curl would otherwise add "Expect: 100-continue" to larger bodies.
    cleanup.h = curl_slist_append(cleanup.h, "Expect:");

    Transfer transfer;
    transfer.reader = &reader;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.h);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which is needed in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Any other scheme, such as file, fails with CURLE_UNSUPPORTED_PROTOCOL and is reported as
    // "InvalidURL".
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Nothing from the environment: no proxy variables, no netrc.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // 1024 is the smallest buffer curl accepts, so with a smaller chunk_bytes the reader can still
    // get chunks of up to 1024 bytes.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::max<std::size_t>(1024, request.chunk_bytes)));
    // Zero would select curl's own long default, so a budget below one millisecond is raised to 1.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     std::max(1L, static_cast<long>(request.connect_timeout * 1000.0)));
    // Read budget: the answer may not stall for longer than this.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, whole_seconds_up(request.read_timeout));
    std::optional<double> total = request.total_timeout;
    // Otherwise a whole-transfer cap that still leaves the read budget its share.
    if (!total && request.write_timeout)
        total = request.connect_timeout + *request.write_timeout + request.read_timeout;
    // With connect 2, write 10 and read 3 seconds and no explicit total, the cap is 15000 ms. With
    // neither a total nor a write budget, no overall limit is set.
    if (total) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(*total * 1000.0)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // Methods other than POST use the same body handling and only replace the method name.
        // curl adds a form Content-Type unless the request's headers name one.
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // curl reads the body from the caller's request during the transfer.
        static const std::string empty;
        const std::string& body = request.body ? *request.body : empty;
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The explicit size lets a body contain zero bytes; without it curl would measure the text
        // as a C string.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
    if (request.tls && request.url.rfind("https:", 0) == 0) request.tls->apply(curl);

    const CURLcode code = curl_easy_perform(curl);
    // A write error counts as success only if the reader asked to stop; status and headers have
    // arrived by then.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped)) {
        curl_off_t connect_us = 0;
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_us);
        throw TransferError(kind_of(code, connect_us > 0), curl_easy_strerror(code));
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // A member of a local object is not moved implicitly on return, so without std::move the
    // headers would be copied.
    return std::move(transfer.response);
}

}  // namespace tarvo::comm::side_lane_http
