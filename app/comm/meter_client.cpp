/*
 * Performs one authenticated GET below a normalised base address and turns the outcome into a JSON
 * object or a typed error. The constructor makes the base end in a slash, which the URL building
 * depends on, and either adopts the caller's session or creates its own. get_beta_quota builds the
 * URL, lets the session carry it, parses the body and only then looks at the status. A transport
 * failure changes type twice on its way out: HttpTransportError becomes TransferError in the
 * session, and MeterNetworkError in the client.
 */
#include "app/comm/meter_client.h"

#include <QLoggingCategory>

#include "app/comm/http_session.h"

Q_LOGGING_CATEGORY(lcMeterClient, "app.comm.meter_client")

namespace tarvo::comm {
namespace {

using utils::Json;
namespace http = side_lane_http;

std::string text_of(const Json& value) { return utils::identifier_text(value).toStdString(); }

// These labels end up in MeterNetworkError::kind() and in the log line. A kind without a case of
// its own becomes "RequestException".
std::string kind_name(HttpTransportError::Kind kind) {
    using K = HttpTransportError::Kind;
    switch (kind) {
        case K::Connect:
            return "ConnectionError";
        case K::Tls:
            return "SSLError";
        case K::Read:
            return "ReadTimeout";
        case K::Refused:
            return "InvalidURL";
        default:
            return "RequestException";
    }
}

// The backend clients' HTTP session: one system-trust adapter (no retries,
// one pool of at most one connection) mounted for both schemes, and the two
// default headers of this client.
class BackendSession : public MeterSession {
public:
    BackendSession() {
        auto adapter = std::make_shared<SystemTrustAdapter>(RetryPolicy{}, 1, 1);
        _session.mount("http://", adapter);
        _session.mount("https://", adapter);
        _session.set_default_headers({{"Accept", "application/json"}, {"User-Agent", "Tarvo-Desktop/1.0 MeterClient"}});
    }

    Answer get(const std::string& url, const http::Headers& headers, std::pair<double, double> timeout) override {
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.headers = headers;
        request.connect_timeout_seconds = timeout.first;
        request.read_timeout_seconds = timeout.second;
        // The whole request ends after one connect and one read time-out's
        // worth, however the answer trickles in.
        request.total_timeout_seconds = timeout.first + timeout.second;
        // Failures are rethrown as the type the MeterSession interface promises, so get_beta_quota
        // needs to catch only TransferError, whichever session it was given.
        try {
            HttpResponse response = _session.send(std::move(request));
            return Answer{response.status, response.reason, std::move(response.body)};
        } catch (const HttpTransportError& failure) {
            throw http::TransferError(kind_name(failure.kind()), failure.what());
        }
    }
    void close() override { _session.close(); }

private:
    HttpSession _session;
};

// RFC 3986 resolution of a relative path below `base` (which ends in "/"
// after its path): the reference replaces the last path segment.
std::string resolve_relative(const std::string& base, const std::string& reference) {
    const auto parts = http::split_url(base);
    if (!parts || !parts->has_authority) return base + reference;
    std::string authority;
    const auto after_scheme = base.find("//");
    // The search starts behind the "//", otherwise the scheme's own slashes would end the
    // authority at once.
    const auto end = base.find_first_of("/?#", after_scheme + 2);
    authority = base.substr(0, end == std::string::npos ? std::string::npos : end);
    std::string path = parts->path.empty() ? std::string("/") : parts->path.substr(0, parts->path.rfind('/') + 1);
    return authority + path + reference;
}

}  // namespace

// std::runtime_error is a virtual base, so this most derived class initialises it and what()
// returns the text built here from status and message. The message handed to MeterError does not
// set it.
MeterHTTPError::MeterHTTPError(int status_code, const std::string& message, std::optional<std::string> code)
    : std::runtime_error(text_of(status_code, message)),
      BetaQuotaHTTPError(status_code, message, std::move(code)),
      MeterError(message) {}

MeterClient::MeterClient(const std::string& base_url, std::shared_ptr<MeterSession> session,
                         std::pair<double, double> timeout) {
    std::string text = http::trim(base_url);
    if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0)
        throw std::invalid_argument("meter base_url must start with http:// or https://");
    while (!text.empty() && text.back() == '/') text.pop_back();
    _base_url = text + "/";
    _timeout = timeout;
    // Ownership has to be recorded before the next line moves the pointer away.
    _owns_session = session == nullptr;
    _session = session ? std::move(session) : _create_session();
}

MeterClient::~MeterClient() { close(); }

void MeterClient::close() {
    // The destructor calls close() again after an explicit close; the flag keeps the session from
    // being closed twice.
    if (_closed) return;
    _closed = true;
    if (_owns_session && _session) _session->close();
}

std::shared_ptr<MeterSession> MeterClient::_create_session() { return std::make_shared<BackendSession>(); }

Json MeterClient::get_beta_quota(const std::string& access_token, const std::optional<std::string>& live_session_id) {
    const std::string token = http::trim(access_token);
    if (token.empty()) throw std::invalid_argument("access_token is empty");
    std::string url = resolve_relative(_base_url, "me/beta-quota");
    // An empty id counts as absent. Otherwise it is percent-encoded, so "a b" is sent as "a%20b".
    if (live_session_id && !live_session_id->empty()) url += "?live_session_id=" + http::url_encode(*live_session_id);

    MeterSession::Answer answer;
    try {
        answer = _session->get(url, {{"Authorization", "Bearer " + token}}, _timeout);
    } catch (const http::TransferError& failure) {
        qCInfo(lcMeterClient).noquote()
            << QStringLiteral("Meter GET /me/beta-quota failed: %1").arg(QString::fromStdString(failure.kind()));
        throw MeterNetworkError(failure.what(), failure.kind());
    }

    // An empty, too deeply nested or malformed body leaves the payload unset instead of throwing
    // here, so a 502 with an HTML page is still reported as an HTTP error with its status.
    std::optional<Json> payload;
    if (!answer.body.empty() && !utils::json_nesting_exceeds(answer.body)) {
        Json parsed = Json::parse(answer.body, nullptr, false);
        if (!parsed.is_discarded()) payload = std::move(parsed);
    }

    if (answer.status >= 400 && answer.status <= 599) {
        const Json* error = nullptr;
        if (payload && payload->is_object()) {
            // The pointer refers into the payload, which must stay unchanged until code and
            // message have been copied out.
            const auto it = payload->find("error");
            if (it != payload->end() && it->is_object()) error = &*it;
        }
        std::optional<std::string> code;
        std::string message;
        if (error) {
            const auto c = error->find("code");
            if (c != error->end() && utils::json_truthy(*c)) code = text_of(*c);
            const auto m = error->find("message");
            if (m != error->end() && utils::json_truthy(*m)) message = text_of(*m);
        }
        // The message falls back from the service's text to the reason phrase, then to a fixed
        // text. A 503 with an empty message and the reason "Service Unavailable" reports that
        // reason.
        if (message.empty()) message = answer.reason.empty() ? std::string("Request failed") : answer.reason;
        qCInfo(lcMeterClient).noquote() << QStringLiteral("Meter GET /me/beta-quota returned HTTP %1").arg(answer.status);
        throw MeterHTTPError(static_cast<int>(answer.status), message, code);
    }
    // Statuses outside 400 to 599 are judged by their body alone, so a 302 without a JSON object
    // ends here as a payload error.
    if (!payload || !payload->is_object()) throw MeterPayloadError("beta quota response is not a JSON object");
    return *payload;
}

}  // namespace tarvo::comm
