/*
 * Each account backend operation here checks its arguments, builds a path and often a JSON body,
 * and hands both to _request. That method takes one copy of the token, adds the headers, sends
 * once through the HttpSession and turns the answer into a JSON value or an exception. Answers
 * outside 200 to 299 end in _raise_for_status, which picks the exception type and cuts down the
 * error body. The base URL and time-out are set in the constructor, while the token may change at
 * any time and is read and written under its mutex. Ticket operations share ticket_path, and
 * exact_toc_target asks for the server's capabilities before it acts.
 */
#include "app/comm/userbackend/api_client.h"

#include <QLoggingCategory>
#include <QUuid>
#include <cmath>
#include <stdexcept>

#include "app/comm/client_headers.h"

Q_LOGGING_CATEGORY(lcApiClient, "app.comm.userbackend.api_client")

namespace tarvo::comm::userbackend {

namespace {
// Builds the what() text: status 404, code NOT_FOUND and message "gone" give "[404] NOT_FOUND:
// gone". A missing or empty code shows as "unknown" here only; code() still returns what was
// passed in.
std::string backend_error_text(int status, const std::optional<QString>& code, const QString& message) {
    const QString shown = code && !code->isEmpty() ? *code : QStringLiteral("unknown");
    return "[" + std::to_string(status) + "] " + shown.toStdString() + ": " + message.toStdString();
}

// Only null and "" count as empty. A 0, false or {} is a value, so a numeric error code of 0 is
// still reported.
bool non_empty(const utils::Json& value) {
    return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

// A string comes back without JSON quotes, anything else as compact JSON, so the number 42 becomes
// "42". The replace handler puts a substitute in place of invalid UTF-8, so building an error text
// does not itself throw on such bytes.
QString value_text(const utils::Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, utils::Json::error_handler_t::replace));
}

// A missing value and one of blanks alone both come out as an empty string, so callers need a
// single isEmpty test.
QString trimmed(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }
// Does not trim: a text of blanks alone is not empty here, unlike after trimmed().
bool empty(const std::optional<QString>& text) { return !text || text->isEmpty(); }

utils::Json text_json(const QString& text) { return text.toStdString(); }

// The entry code is percent-encoded, so a slash inside it cannot add a path level: "A/1" gives
// "/me/live-channels/A%2F1/toc-session".
QString ticket_path(const QString& entry_code) {
    return QStringLiteral("/me/live-channels/") + ApiClient::quote_path_segment(entry_code) +
           QStringLiteral("/toc-session");
}

// This 409 is made locally, not received. As a BackendError with a fixed code it reaches callers
// by the same route as a conflict reported by the server, and cause keeps the failure that led to
// it, if there was one.
[[noreturn]] void exact_close_required(const char* message, std::exception_ptr cause = nullptr) {
    throw BackendError(409, QStringLiteral("TOC_EXACT_CLOSE_REQUIRED"), QString::fromUtf8(message), std::nullopt, cause);
}
}  // namespace

bool holds_non_finite_number(const utils::Json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    // Iterating a JSON object visits its values, so this one loop covers arrays and objects at any
    // depth. Integers, strings, booleans and null fall through to false.
    if (value.is_structured())
        for (const auto& item : value)
            if (holds_non_finite_number(item)) return true;
    return false;
}

// The base class is initialised before the members, so the text is built from code before code is
// moved into _code. A payload that is not a JSON object is dropped, so payload() holds either an
// object or nothing.
BackendError::BackendError(int status_code, std::optional<QString> code, const QString& message,
                           std::optional<utils::Json> payload, std::exception_ptr cause)
    : ApiError(backend_error_text(status_code, code, message), std::move(cause)),
      _status_code(status_code),
      _code(std::move(code)),
      _message(message),
      _payload(payload && payload->is_object() ? std::move(payload) : std::nullopt) {}

ApiClient::ApiClient(std::optional<FrontendConfig> config, std::optional<QString> access_token,
                     std::shared_ptr<HttpSession> client)
    : _access_token(std::move(access_token)) {
    // Without a config the defaults of FrontendConfig apply. Both values are copied, so later
    // changes to the caller's record do not reach this client.
    const FrontendConfig record = config ? *config : FrontendConfig();
    _base_url = record.api_base_url;
    _timeout_seconds = record.request_timeout_seconds;
    // A session passed in is used as it is: no adapter is mounted, no default headers are set and
    // _owns_client stays false. It still sends the identity headers, because _request adds them to
    // each request.
    if (client) {
        _client = std::move(client);
    } else {
        _client = std::make_shared<HttpSession>();
        // One attempt per call: the callers decide what to repeat.
        auto adapter = std::make_shared<SystemTrustAdapter>(RetryPolicy{}, 4, 8, false);
        _client->mount("http://", adapter);
        _client->mount("https://", adapter);
        HeaderList defaults;
        for (const auto& [name, value] : client_headers(QString::fromLatin1(API_CLIENT_COMPONENT)))
            defaults.emplace_back(name.toStdString(), value.toStdString());
        _client->set_default_headers(defaults);
        _owns_client = true;
    }
}

ApiClient::~ApiClient() { close(); }

// Closes only a session made by the constructor; one passed in may have other users and is left
// open. The pointer is kept, so an explicit close followed by destruction calls the session's
// close twice, and that call must tolerate it.
void ApiClient::close() {
    if (_owns_client && _client) _client->close();
}

void ApiClient::set_access_token(const std::optional<QString>& token) {
    std::lock_guard lock(_token_mutex);
    _access_token = token;
}

// Returns a copy made under the lock, so the caller can use it after another thread has replaced
// the token.
std::optional<QString> ApiClient::access_token() const {
    std::lock_guard lock(_token_mutex);
    return _access_token;
}

QString ApiClient::quote_path_segment(const QString& text) {
    static const char* HEX = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    for (const char raw : bytes) {
        // Plain char may be signed. Without this cast a byte such as 0xC3 could be negative, and
        // the shift below would give an index outside HEX.
        const auto c = static_cast<unsigned char>(raw);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '.' || c == '-' || c == '~';
        if (plain) {
            out += QLatin1Char(static_cast<char>(c));
        } else {
            out += QLatin1Char('%');
            // High four bits first, then the low four. The letter é is the bytes C3 A9 in UTF-8;
            // for C3 the indexes are 12 and 3, and the whole letter becomes "%C3%A9".
            out += QLatin1Char(HEX[c >> 4]);
            out += QLatin1Char(HEX[c & 15]);
        }
    }
    return out;
}

// Ends in a throw on every path, which _request relies on where it calls this without a return
// after it. The reason phrase is the first choice of message and a non-empty message in the body
// replaces it; with neither, the text is "Request failed".
void ApiClient::_raise_for_status(long status, const std::string& reason, const std::optional<utils::Json>& payload) {
    QString message = reason.empty() ? QStringLiteral("Request failed")
                                     : QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    std::optional<QString> code;
    std::optional<utils::Json> error_payload;
    if (payload && payload->is_object()) {
        const utils::Json& body = *payload;
        const auto nested = body.find("error");
        // Accepts both {"error": {"code": ...}} and a flat {"code": ...}. If "error" is present
        // but not an object, for example a plain string, the outer body is searched instead.
        const utils::Json& error = nested != body.end() && nested->is_object() ? *nested : body;
        if (const auto it = error.find("code"); it != error.end() && non_empty(*it)) code = value_text(*it);
        if (const auto it = error.find("message"); it != error.end() && non_empty(*it)) message = value_text(*it);
        // Only these five keys are copied, with their JSON types unchanged, so other content of
        // the answer does not travel in the exception. When none is present the payload is
        // {"error": {}}, not nothing.
        utils::Json kept = utils::Json::object();
        for (const char* key : {"code", "message", "retryable", "action", "notices"})
            if (const auto it = error.find(key); it != error.end()) kept[key] = *it;
        error_payload = utils::Json{{"error", kept}};
    }
    // AuthRequiredError derives from BackendError, so a caller that treats a 401 differently must
    // catch it first.
    if (status == 401) throw AuthRequiredError(401, code, message, error_payload);
    throw BackendError(static_cast<int>(status), code, message, error_payload);
}

// Argument and token problems are thrown before anything is sent. After that, a transport failure
// or an undecodable success is a plain ApiError without a status, while an answer with a failing
// status is a BackendError.
utils::Json ApiClient::_request(const std::string& method, const QString& path, const std::optional<utils::Json>& json_body,
                                const std::optional<HeaderList>& params, bool require_auth) {
    const std::optional<QString> token = access_token();  // one read for the check and the header
    const bool has_token = token && !token->isEmpty();
    // An empty token counts as none. This has the same type and status as a 401 from the server,
    // so callers can handle both in one place.
    if (require_auth && !has_token)
        throw AuthRequiredError(401, QStringLiteral("AUTH_REQUIRED"), QStringLiteral("Local access_token is missing."));

    HttpRequest request;
    request.method = method;
    for (const auto& [name, value] : client_headers(QString::fromLatin1(API_CLIENT_COMPONENT)))
        request.headers.emplace_back(name.toStdString(), value.toStdString());
    request.headers.emplace_back("X-Request-ID", QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString());
    // Depends on holding a token, not on require_auth: calls that need no sign-in still send the
    // header when a token is set.
    if (has_token) request.headers.emplace_back("Authorization", "Bearer " + token->toStdString());
    // Leaves exactly one slash at the join: a base ending in "/v1//" with the path "me" or "/me"
    // gives "/v1/me".
    QString base = _base_url;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QString address = base + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    // Names and values are both encoded, so "&" or "=" inside a value cannot split a pair. The "?"
    // is added unconditionally, so a path passed together with params must not carry a query of
    // its own.
    if (params && !params->empty()) {
        QStringList pairs;
        for (const auto& [name, value] : *params)
            pairs << quote_path_segment(QString::fromStdString(name)) + QLatin1Char('=') +
                         quote_path_segment(QString::fromStdString(value));
        address += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    }
    request.url = address.toStdString();
    request.connect_timeout_seconds = _timeout_seconds;
    request.read_timeout_seconds = _timeout_seconds;
    // The configured time-out is that of the whole request as well: a server
    // that trickles its answer cannot hold the caller's lane past it.
    request.total_timeout_seconds = _timeout_seconds;
    if (json_body) {
        // Compact UTF-8; a body that cannot be JSON reaches the caller as it is.
        if (holds_non_finite_number(*json_body))
            throw std::invalid_argument("Out of range float values are not JSON compliant");
        // The strict handler throws on a string that is not valid UTF-8. That happens before send,
        // so no partly valid body goes out.
        request.body = json_body->dump(-1, ' ', false, utils::Json::error_handler_t::strict);
        request.headers.emplace_back("Content-Type", "application/json");
    }

    HttpResponse response;
    try {
        response = _client->send(request);
    } catch (const HttpTransportError& error) {
        qCWarning(lcApiClient).noquote() << QStringLiteral("HTTP %1 %2 failed: %3")
                                                .arg(QString::fromStdString(method), path, QString::fromUtf8(error.what()));
        // The transport exception is kept as the cause, so a caller can still examine it after
        // catching ApiError.
        throw ApiError(std::string("Network error: ") + error.what(), std::current_exception());
    }
    const bool success = response.status >= 200 && response.status < 300;
    // A successful answer without a body becomes JSON null, so callers must test for null before
    // looking up keys. A 204 is treated this way even if bytes came with it.
    if (response.status == 204 || response.body.empty()) {
        if (success) return utils::Json();
        _raise_for_status(response.status, response.reason, std::nullopt);
    }
    utils::Json decoded;
    try {
        // The depth is checked before parsing, so an over-nested body is never built into a value.
        // The exception thrown here takes the same catch as a syntax error.
        if (utils::json_nesting_exceeds(response.body)) throw std::runtime_error("JSON nests too deeply");
        decoded = utils::Json::parse(response.body);
    } catch (const std::exception&) {
        // A success that cannot be read is an error of its own. For a failing status, such as a
        // 502 with an HTML page, the status matters more, so it is reported with the reason phrase
        // alone.
        if (success) throw ApiError("Cannot decode JSON from " + path.toStdString(), std::current_exception());
        _raise_for_status(response.status, response.reason, std::nullopt);
    }
    if (!success) _raise_for_status(response.status, response.reason, decoded);
    return decoded;
}

// ---- operations ----

utils::Json ApiClient::get_health() { return _request("GET", QStringLiteral("/healthz"), std::nullopt, std::nullopt, false); }
// Passing false for require_auth lets this work before sign-in, as for the health check.
utils::Json ApiClient::get_public_config() {
    return _request("GET", QStringLiteral("/public-config"), std::nullopt, std::nullopt, false);
}
utils::Json ApiClient::get_me() { return _request("GET", QStringLiteral("/me")); }

// A missing argument leaves its key out, while an empty string is sent as "". Passing only
// nickname "Li" sends {"nickname": "Li"}.
utils::Json ApiClient::update_profile(const std::optional<QString>& nickname, const std::optional<QString>& avatar_url,
                                      const std::optional<QString>& email) {
    utils::Json body = utils::Json::object();
    if (nickname) body["nickname"] = text_json(*nickname);
    if (avatar_url) body["avatar_url"] = text_json(*avatar_url);
    if (email) body["email"] = text_json(*email);
    if (body.empty()) throw std::invalid_argument("update_profile requires at least one field.");
    return _request("PUT", QStringLiteral("/me"), body);
}

utils::Json ApiClient::get_account_settings() { return _request("GET", QStringLiteral("/me/account-settings")); }

utils::Json ApiClient::update_account_settings(const utils::Json& fields) {
    if (!fields.is_object() || fields.empty())
        throw std::invalid_argument("update_account_settings requires at least one field.");
    return _request("PUT", QStringLiteral("/me/account-settings"), fields);
}

utils::Json ApiClient::get_entitlements() { return _request("GET", QStringLiteral("/me/entitlements")); }

// Blank texts are replaced before the body is built, so the request has the same keys for every
// caller. Only device_id has no fallback and must be given.
utils::Json ApiClient::ensure_live_channel(const LiveChannelArgs& args) {
    const QString device_id = trimmed(args.device_id);
    if (device_id.isEmpty()) throw std::invalid_argument("device_id is empty.");
    QStringList languages;
    // Codes are trimmed and blank ones dropped; order and duplicates are kept. With no default
    // given, [" en ", "", "ja"] becomes ["en", "ja"] and the default is "en".
    for (const QString& language : args.available_languages.value_or(QStringList())) {
        const QString code = language.trimmed();
        if (!code.isEmpty()) languages << code;
    }
    if (languages.isEmpty()) languages << QStringLiteral("zh-CN");
    QString default_language = trimmed(args.default_language);
    if (default_language.isEmpty()) default_language = languages.first();
    // Keeps the rule that the default language is in the list: "fr" with ["en", "ja"] sends ["fr",
    // "en", "ja"].
    if (!languages.contains(default_language)) languages.prepend(default_language);

    utils::Json body = utils::Json::object();
    body["device_id"] = text_json(device_id);
    body["channel_hint"] = {
        {"channel_name", text_json(empty(args.channel_name) ? QStringLiteral("默认观众入口") : *args.channel_name)},
        {"default_language", text_json(default_language)},
        {"available_languages", utils::to_json(languages)}};
    // The fingerprint and id are sent as "" when not given, so both keys are present in every
    // request.
    body["current_script_snapshot"] = {
        {"title", text_json(empty(args.title) ? QStringLiteral("未命名剧本") : *args.title)},
        {"script_fingerprint", text_json(args.script_fingerprint.value_or(QString()))},
        {"script_id", text_json(args.script_id.value_or(QString()))}};
    body["qr"] = {{"source", text_json(empty(args.qr_source) ? QStringLiteral("default") : *args.qr_source)},
                  {"generate_asset", args.generate_qr_asset}};
    return _request("POST", QStringLiteral("/desktop/live-channels/ensure"), body);
}

utils::Json ApiClient::create_live_token(const std::optional<QString>& device_id, const std::optional<QStringList>& scope) {
    const QString device = trimmed(device_id);
    if (device.isEmpty()) throw std::invalid_argument("device_id is empty.");
    // An empty scope list is treated like a missing one, so the request always names at least one
    // scope.
    const QStringList scopes = scope && !scope->isEmpty() ? *scope : QStringList{QStringLiteral("live:control")};
    const utils::Json body = {{"device_id", text_json(device)}, {"scope", utils::to_json(scopes)}};
    return _request("POST", QStringLiteral("/me/live-tokens"), body);
}

utils::Json ApiClient::get_active_toc_session(const std::optional<QString>& entry_code) {
    const QString code = trimmed(entry_code);
    if (code.isEmpty()) throw std::invalid_argument("entry_code is empty.");
    return _request("GET", ticket_path(code) + QStringLiteral("/active"));
}

utils::Json ApiClient::open_toc_session(const std::optional<QString>& entry_code,
                                        const std::optional<QString>& conflict_policy,
                                        const std::optional<QString>& linked_live_session_id,
                                        const std::optional<utils::Json>& toc_stub_summary) {
    const QString code = trimmed(entry_code);
    if (code.isEmpty()) throw std::invalid_argument("entry_code is empty.");
    utils::Json body = utils::Json::object();
    body["conflict_policy"] = text_json(empty(conflict_policy) ? QStringLiteral("reuse_active") : *conflict_policy);
    // This key is always sent, as null when no live session is linked, whereas toc_stub_summary is
    // left out altogether when not given.
    body["linked_live_session_id"] =
        !empty(linked_live_session_id) ? utils::Json(linked_live_session_id->trimmed().toStdString()) : utils::Json();
    if (toc_stub_summary) body["toc_stub_summary"] = *toc_stub_summary;
    return _request("POST", ticket_path(code) + QStringLiteral("/open"), body);
}

// Sends nothing and always throws. Ending a session goes through exact_toc_target with close set,
// which names the session to end.
void ApiClient::close_active_toc_session(const std::optional<QString>&, const QString&) {
    exact_close_required("请确认具体票根批次后结束发放。");
}

// Looks up or ends one named session, never just whichever is active. Both uses first need the
// server to announce the exact-close protocol; otherwise the call stops with
// TOC_EXACT_CLOSE_REQUIRED and no target or close request is sent.
utils::Json ApiClient::exact_toc_target(const std::optional<QString>& entry_code,
                                        const std::optional<QString>& expected_toc_session_id, bool close,
                                        const QString& reason) {
    if (empty(entry_code) || empty(expected_toc_session_id))
        throw std::invalid_argument("A confirmed entry and ToC target are required");
    const QString path = ticket_path(*entry_code);
    utils::Json capabilities;
    try {
        capabilities = _request("GET", path + QStringLiteral("/capabilities"));
    } catch (const AuthRequiredError&) {
        throw;
    } catch (const BackendError& error) {
        // A 404 or 405 is read as a server that lacks the capabilities route, and becomes the
        // local 409 with the original as its cause. Other statuses, such as 500, say nothing about
        // support and pass through unchanged.
        if (error.status_code() != 404 && error.status_code() != 405) throw;
        exact_close_required("票根服务尚不支持精确结束，请更新服务。", std::current_exception());
    }
    // The order matters: at() needs the key to exist and get_ref throws on a value that is not a
    // string. A null from an empty answer fails the first test and counts as unsupported.
    const bool exact = capabilities.is_object() && capabilities.contains("protocol") &&
                       capabilities.at("protocol").is_string() &&
                       capabilities.at("protocol").get_ref<const std::string&>() == "toc-exact-close-v1";
    if (!exact) exact_close_required("票根服务尚不支持精确结束，请更新服务。");
    // Without close this is a pure lookup of the named session, and reason is not used.
    if (!close)
        return _request("GET", path + QStringLiteral("/targets/") + quote_path_segment(*expected_toc_session_id));
    const utils::Json body = {{"protocol", "toc-exact-close-v1"},
                              {"expected_toc_session_id", text_json(*expected_toc_session_id)},
                              {"reason", text_json(reason)}};
    return _request("POST", path + QStringLiteral("/close-exact"), body);
}

// Names only the entry, not a session, and makes no capabilities request first, unlike
// exact_toc_target.
utils::Json ApiClient::revoke_active_toc_session(const std::optional<QString>& entry_code,
                                                 const std::optional<QString>& reason) {
    const QString code = trimmed(entry_code);
    if (code.isEmpty()) throw std::invalid_argument("entry_code is empty.");
    const utils::Json body = {{"reason", text_json(empty(reason) ? QStringLiteral("operator_revoked") : *reason)}};
    return _request("POST", ticket_path(code) + QStringLiteral("/revoke"), body);
}

// The answer is discarded and the local token stays set; a caller that wants it gone must call
// set_access_token with nothing.
void ApiClient::logout() { (void)_request("POST", QStringLiteral("/me/logout")); }

// Needs no access token, since the old one may already have expired. The answer is only returned:
// the caller must pass the new token to set_access_token before later calls use it.
utils::Json ApiClient::refresh_access_token(const std::optional<QString>& refresh_token,
                                            const std::optional<QString>& device_id) {
    if (empty(refresh_token)) throw std::invalid_argument("refresh_token is empty.");
    const utils::Json body = {{"refresh_token", text_json(*refresh_token)},
                              {"device_id", text_json(device_id ? *device_id : QStringLiteral("tarvo-desktop"))}};
    return _request("POST", QStringLiteral("/auth/refresh"), body, std::nullopt, false);
}

void ApiClient::delete_account() { (void)_request("DELETE", QStringLiteral("/me")); }

}  // namespace tarvo::comm::userbackend
