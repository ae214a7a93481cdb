/*
 * Turns live-session operations into blocking HTTP calls against one base URL, and the answers
 * into result structs or typed exceptions. Most operations build a JSON body and hand method,
 * path, token and body to _request, which sends through the session, decodes the answer and passes
 * statuses of 400 and above to _raise_for_status. start_session, push_display_state and
 * end_session then map the JSON with from_mapping, while the other operations return it as
 * decoded. _request reads the base URL without a lock, so update_base_url must not run while
 * another thread is sending.
 */
#include "app/comm/live_backend_client.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <cmath>
#include <stdexcept>

#include "app/comm/client_headers.h"
#include "app/comm/userbackend/api_client.h"

Q_LOGGING_CATEGORY(lcLiveBackend, "app.comm.live_backend_client")

namespace tarvo::comm {

namespace {
std::int64_t now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

// Identifiers go through here before they enter a path, so that a character such as a slash inside
// one is meant to stay within its own path segment.
QString segment(const QString& identifier) { return userbackend::ApiClient::quote_path_segment(identifier); }

// Returns a reference into the record, so the record must outlive the result. A member that is
// present but null passes; an absent member, or a record that is not an object, throws before the
// caller can build its request.
const utils::Json& record_member(const utils::Json& record, const char* name) {
    if (!record.is_object() || !record.contains(name))
        throw std::invalid_argument(std::string("start-intent record lacks ") + name);
    return record.at(name);
}
// Text form for use in a path: an intent_id stored as the number 12 comes back as "12".
QString record_text(const utils::Json& record, const char* name) { return json_to_text(record_member(record, name)); }

std::string to_std(const QString& text) { return text.toStdString(); }
}  // namespace

// The base URL is normalized in the initializer list, so an unusable one throws before a session
// exists. With a session passed in, retry_post_requests has no effect, since the retry policy
// belongs to the session built here.
LiveBackendClient::LiveBackendClient(const QString& base_url, std::shared_ptr<HttpSession> session, LiveTimeout timeout,
                                     bool retry_post_requests)
    : _base_url(_normalize_base_url(base_url)), _timeout(timeout) {
    if (session) {
        _session = std::move(session);
    } else {
        _session = _create_session(retry_post_requests);
        // Marks the session as ours to close; one passed in may still serve other clients and is
        // left open by close().
        _owns_session = true;
    }
}

// Closing an owned session here also affects code that kept a copy of the pointer from session().
LiveBackendClient::~LiveBackendClient() { close(); }

void LiveBackendClient::close() {
    if (_owns_session && _session) _session->close();
}

// Normalization runs before the assignment, so a rejected URL throws and leaves the former one in
// place. Later requests use the new base with the same session.
void LiveBackendClient::update_base_url(const QString& base_url) { _base_url = _normalize_base_url(base_url); }

// Brings a base URL to the one form _request relies on: an http or https scheme, in lower case as
// compared here, and a single slash at the end. A base ending in "/api/live///" comes out ending
// in "/api/live/".
QString LiveBackendClient::_normalize_base_url(const QString& base_url) {
    QString text = base_url.trimmed();
    // Removes spaces inside the text as well, which trimmed() leaves alone.
    text.remove(QLatin1Char(' '));
    if (text.isEmpty()) throw std::invalid_argument("base_url is empty");
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        throw std::invalid_argument("base_url must start with http:// or https://");
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    // Exactly one slash is put back, because _request strips the leading slashes of a path and
    // joins the two without a separator.
    return text + QLatin1Char('/');
}

// Builds the session used when the caller supplies none: one retry policy, one adapter for both
// schemes and the default headers. It is static and touches no client state, so the constructor
// can call it at any point.
std::shared_ptr<HttpSession> LiveBackendClient::_create_session(bool retry_post_requests) {
    auto session = std::make_shared<HttpSession>();
    RetryPolicy retries;
    retries.total = 2;
    retries.connect = 2;
    retries.read = 2;
    retries.status = 2;
    // Statuses for which a retry may help: rate limiting and server-side failures. Others, such as
    // 404 or 409, are left off the list.
    retries.status_forcelist = {429, 500, 502, 503, 504};
    retries.allowed_methods = {"GET"};
    // With POST listed, a start, push or end request may reach the server more than once, so a
    // caller that cannot accept repeats must pass false.
    if (retry_post_requests) retries.allowed_methods.insert("POST");
    retries.backoff_factor = 0.25;
    retries.respect_retry_after = true;
    auto adapter = std::make_shared<SystemTrustAdapter>(retries, 4, 8, false);
    session->mount("http://", adapter);
    session->mount("https://", adapter);
    HeaderList defaults = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    // Merged one by one into the JSON defaults instead of appended, so a client header is combined
    // with the existing list by merge_headers.
    for (const auto& [name, value] : client_headers(QString::fromLatin1(LIVE_CLIENT_COMPONENT)))
        defaults = merge_headers(defaults, {{name.toStdString(), value.toStdString()}});
    session->set_default_headers(defaults);
    return session;
}

// Trims a required argument and rejects none, empty and whitespace-only values alike. Callers must
// go on with the returned text, not the raw argument: " abc " is sent as "abc". The name serves
// only for the error message.
QString LiveBackendClient::_require_text(const std::optional<QString>& value, const char* name) {
    const QString text = value.value_or(QString()).trimmed();
    if (text.isEmpty()) throw std::invalid_argument(std::string(name) + " is empty");
    return text;
}

// Produces the language map that push_display_state sends. {" en ": " Hi ", "": 5} becomes {"en":
// "Hi"}: the blank code is skipped before its value is looked at, so the 5 raises no error there.
// A text that is empty after trimming is kept, which lets a push send blank text for a language.
utils::Json LiveBackendClient::_normalize_display_texts(const utils::Json& display_texts) {
    utils::Json out = utils::Json::object();
    if (display_texts.is_object()) {
        for (const auto& [key, text] : display_texts.items()) {
            const QString code = QString::fromStdString(key).trimmed();
            if (code.isEmpty()) continue;
            if (!text.is_string()) throw std::invalid_argument("display text must be a concrete string");
            // ordered_json keeps the first position of a key that is set again.
            out[code.toStdString()] = QString::fromStdString(text.get<std::string>()).trimmed().toStdString();
        }
    }
    // Reached with nothing collected when the input is not an object, is empty, or has blank codes
    // alone.
    if (out.empty()) throw std::invalid_argument("display_texts must contain at least one language");
    return out;
}

// Picks the most specific message the payload offers, then throws the type that matches the
// status. The order is a non-empty "detail" string, the "error" object or string, then a top-level
// "code"; the HTTP reason is the fallback. The payload goes along unchanged, so the exception can
// derive its code and end reason from it.
void LiveBackendClient::_raise_for_status(int status_code, const std::optional<QString>& reason,
                                          const std::optional<utils::Json>& payload) {
    QString message = reason && !reason->isEmpty() ? *reason : QStringLiteral("Request failed");
    if (payload && payload->is_object()) {
        const utils::Json& body = *payload;
        const auto detail = body.find("detail");
        const auto error = body.find("error");
        const auto code = body.find("code");
        // The type is tested before get_ref, which throws on a mismatch. A "detail" that is an
        // object falls through to the next branches and is left to end_reason_from_error_payload.
        if (detail != body.end() && detail->is_string() && !detail->get_ref<const std::string&>().empty()) {
            message = QString::fromStdString(detail->get<std::string>());
        } else if (error != body.end() && error->is_object()) {
            // {"error": {"code": "E1"}} gives the message "E1". Once "error" is an object the
            // later branches are out of play, so with neither member usable the HTTP reason stays,
            // even if a top-level "code" exists.
            const auto inner_message = error->find("message");
            const auto inner_code = error->find("code");
            if (inner_message != error->end() && utils::json_truthy(*inner_message))
                message = json_to_text(*inner_message);
            else if (inner_code != error->end() && utils::json_truthy(*inner_code))
                message = json_to_text(*inner_code);
        } else if (error != body.end() && error->is_string() && !error->get_ref<const std::string&>().empty()) {
            message = QString::fromStdString(error->get<std::string>());
        } else if (code != body.end() && code->is_string()) {
            // A top-level "message" counts only beside a string "code", which is also the fallback
            // text.
            const auto top_message = body.find("message");
            message = top_message != body.end() && utils::json_truthy(*top_message) ? json_to_text(*top_message)
                                                                            : QString::fromStdString(code->get<std::string>());
        }
    } else if (payload && payload->is_string()) {
        // _request passes a body that is not JSON as a string, so a plain-text error page becomes
        // the message here.
        const QString text = QString::fromStdString(payload->get<std::string>()).trimmed();
        if (!text.isEmpty()) message = text;
    }
    // The specific types derive from LiveBackendHTTPError, so handlers for them must come before a
    // handler for the base. A status such as 404 or 500 arrives as the base type itself.
    switch (status_code) {
    case 401: throw LiveBackendAuthError(status_code, message, payload);
    case 403: throw LiveBackendPermissionError(status_code, message, payload);
    case 409: throw LiveBackendConflictError(status_code, message, payload);
    case 410: throw LiveBackendGoneError(status_code, message, payload);
    case 429: throw LiveBackendRateLimitError(status_code, message, payload);
    default: throw LiveBackendHTTPError(status_code, message, payload);
    }
}

// The single path to the network for the operations of this class. Transport and encoding failures
// become LiveBackendNetworkError, statuses from 400 up become HTTP errors, and an undecodable or
// empty answer becomes LiveBackendPayloadError when JSON is required. It keeps nothing between
// calls; the token lives in this request's headers.
utils::Json LiveBackendClient::_request(const std::string& method, const QString& path,
                                        const std::optional<QString>& bearer_token,
                                        const std::optional<utils::Json>& json_body, bool require_json) {
    HttpRequest request;
    request.method = method;
    // Set on the request as well as in the session defaults, because a session passed in by the
    // caller did not go through _create_session.
    for (const auto& [name, value] : client_headers(QString::fromLatin1(LIVE_CLIENT_COMPONENT)))
        request.headers.emplace_back(name.toStdString(), value.toStdString());
    if (bearer_token && !bearer_token->isEmpty())
        request.headers.emplace_back("Authorization", "Bearer " + bearer_token->toStdString());
    // "/healthz" becomes "healthz" and follows the base's closing slash, so the base's own path is
    // kept and no double slash appears.
    QString relative = path;
    while (relative.startsWith(QLatin1Char('/'))) relative.remove(0, 1);
    request.url = (_base_url + relative).toStdString();
    request.connect_timeout_seconds = _timeout.connect_seconds;
    request.read_timeout_seconds = _timeout.read_seconds;
    request.total_timeout_seconds = _timeout.total_seconds;
    const std::string path_text = path.toStdString();

    HttpResponse response;
    try {
        if (json_body) {
            // The JSON library would write NaN or infinity as null without an error, so such a
            // body is refused first. The throw sits inside the try block and therefore reaches the
            // caller as LiveBackendNetworkError, although nothing was sent.
            if (userbackend::holds_non_finite_number(*json_body))
                throw HttpTransportError(HttpTransportError::Kind::Refused,
                                         "Out of range float values are not JSON compliant");
            // The strict handler throws on text that is not valid UTF-8; the second catch below
            // turns that into a network error too.
            request.body = json_body->dump(-1, ' ', false, utils::Json::error_handler_t::strict);
        }
        response = _session->send(request);
    } catch (const HttpTransportError& error) {
        qCWarning(lcLiveBackend).noquote() << QStringLiteral("LiveBackend %1 %2 failed: %3")
                                                  .arg(QString::fromStdString(method), path, QString::fromUtf8(error.what()));
        // The original exception travels as the cause, so a caller can still rethrow it to learn
        // the kind of failure.
        throw LiveBackendNetworkError(error.what(), std::current_exception());
    } catch (const utils::Json::exception& error) {
        qCWarning(lcLiveBackend).noquote() << QStringLiteral("LiveBackend %1 %2 failed: %3")
                                                  .arg(QString::fromStdString(method), path, QString::fromUtf8(error.what()));
        throw LiveBackendNetworkError(error.what(), std::current_exception());
    }

    std::optional<utils::Json> decoded;
    if (!response.body.empty()) {
        try {
            // Checked before parsing; the throw lands in the catch below, so a body nested too
            // deeply is treated like one that does not parse.
            if (utils::json_nesting_exceeds(response.body)) throw std::runtime_error("JSON nests too deeply");
            decoded = utils::Json::parse(response.body);
        } catch (const std::exception&) {
            // An error status skips this throw even when JSON is required. A 502 with an HTML body
            // thus still surfaces as an HTTP error with that text as its payload, and not as a
            // decoding failure.
            if (response.status < 400 && require_json)
                throw LiveBackendPayloadError("Cannot decode JSON from " + path_text, std::current_exception());
            // The body as text; bytes that are not UTF-8 are replaced.
            decoded = utils::Json(QString::fromUtf8(response.body.data(), static_cast<qsizetype>(response.body.size()))
                                      .toStdString());
        }
        // A body holding the literal null counts as no body, so it fails a call that requires JSON
        // just as an empty one does.
        if (decoded && decoded->is_null()) decoded.reset();
    }
    // Tested after decoding, since the error message is drawn from the payload. Statuses below
    // 400, 3xx included, continue as success.
    if (response.status >= 400) {
        qCWarning(lcLiveBackend).noquote() << QStringLiteral("LiveBackend %1 %2 returned HTTP %3")
                                                  .arg(QString::fromStdString(method), QString::fromStdString(request.url))
                                                  .arg(response.status);
        _raise_for_status(static_cast<int>(response.status),
                          QString::fromUtf8(response.reason.data(), static_cast<qsizetype>(response.reason.size())),
                          decoded);
    }
    if (require_json && !decoded) throw LiveBackendPayloadError("Empty JSON response from " + path_text);
    return decoded ? *decoded : utils::Json();
}

utils::Json LiveBackendClient::healthz() { return _request("GET", QStringLiteral("/healthz"), std::nullopt, std::nullopt, true); }
utils::Json LiveBackendClient::readyz() { return _request("GET", QStringLiteral("/readyz"), std::nullopt, std::nullopt, true); }

// Confirms that the server speaks the durable start protocol and returns the capabilities, which
// are then known to be an object. end_start_intent relies on that when it looks up a further
// member.
utils::Json LiveBackendClient::start_capabilities(const QString& live_access_token) {
    utils::Json capabilities;
    try {
        capabilities = _request("GET", QStringLiteral("/live/v2/capabilities"), live_access_token, std::nullopt, true);
    } catch (const LiveBackendHTTPError& error) {
        // Only 404 means that the route is absent. The bare throw keeps the exact type, so a 401
        // still arrives as LiveBackendAuthError.
        if (error.status_code() != 404) throw;
        throw LiveBackendProtocolError(
            "联机服务缺少 /live/v2/capabilities 接口，请检查后端部署版本和路由；更新服务后可重新开启联机。",
            std::current_exception());
    }
    // Evaluated left to right: at() and get_ref would throw a JSON exception on a missing or
    // non-string member, whereas a failed test here ends in the protocol error.
    const bool durable = capabilities.is_object() && capabilities.contains("protocol") &&
                         capabilities.at("protocol").is_string() &&
                         capabilities.at("protocol").get_ref<const std::string&>() == "durable-start-v2";
    if (!durable) throw LiveBackendProtocolError("联机服务不支持 durable-start-v2，请更新后端服务后重新开启联机。");
    return capabilities;
}

// Sends a journal row under the id it already carries, so recover, cancel and end can later
// address the same intent by that id. Missing members throw before the request goes out.
utils::Json LiveBackendClient::register_start_intent(const utils::Json& record, const QString& live_access_token,
                                                     const QString& device_id) {
    const QString intent_id = record_text(record, "intent_id");
    const utils::Json& parameters = record_member(record, "parameters");
    utils::Json body = utils::Json::object();
    if (parameters.is_object())
        for (const auto& [key, value] : parameters.items()) body[key] = value;
    else if (!parameters.is_null())
        throw std::invalid_argument("start-intent parameters are not a mapping");
    // Written after the parameters so that these four fields win. With parameters {"mode":
    // "manual", "device_id": "old"} and device_id "d1", the body carries "d1". Null parameters
    // leave a body of just these fields.
    body["device_id"] = to_std(device_id);
    body["entry_code"] = record_member(record, "entry_code");
    body["original_user_id"] = record_member(record, "owner_id");
    body["service_origin"] = record_member(record, "live_origin");
    return _request("POST", QStringLiteral("/live/v2/start-intents/") + segment(intent_id), live_access_token, body, true);
}

// A plain GET by id, so the session built by _create_session may retry it even when POST retries
// are off.
utils::Json LiveBackendClient::recover_start_intent(const QString& intent_id, const QString& live_access_token) {
    return _request("GET", QStringLiteral("/live/v2/start-intents/") + segment(intent_id), live_access_token,
                    std::nullopt, true);
}

utils::Json LiveBackendClient::cancel_start_intent(const utils::Json& record, const QString& live_access_token) {
    const QString intent_id = record_text(record, "intent_id");
    // One pair in double braces makes an object with a single member, not an array. The entry code
    // keeps its stored JSON type.
    const utils::Json body = {{"entry_code", record_member(record, "entry_code")}};
    return _request("POST", QStringLiteral("/live/v2/start-intents/") + segment(intent_id) + QStringLiteral("/cancel"),
                    live_access_token, body, true);
}

// Costs two requests: capabilities are fetched anew on each call, and the end request goes out
// only if the server announces the matching end protocol.
utils::Json LiveBackendClient::end_start_intent(const utils::Json& record, const QString& live_access_token) {
    const utils::Json capabilities = start_capabilities(live_access_token);
    const auto end_protocol = capabilities.find("end_protocol");
    // A server can pass the start check and still fail here, since the end protocol is announced
    // in a member of its own.
    if (end_protocol == capabilities.end() || !end_protocol->is_string() ||
        end_protocol->get_ref<const std::string&>() != "durable-end-v2")
        throw LiveBackendPayloadError("Server does not support durable end recovery");
    const QString intent_id = record_text(record, "intent_id");
    const utils::Json body = {{"entry_code", record_member(record, "entry_code")}};
    return _request("POST", QStringLiteral("/live/v2/start-intents/") + segment(intent_id) + QStringLiteral("/end"),
                    live_access_token, body, true);
}

// Opens a session for an entry code. The result carries the controller token and next_revision,
// which belong to the push and end calls that follow; the access token is used for this request
// alone.
StartLiveSessionResult LiveBackendClient::start_session(const StartSessionArgs& args) {
    const QString entry_code = _require_text(args.entry_code, "entry_code");
    const QString device_id = _require_text(args.device_id, "device_id");
    const QString token = _require_text(args.live_access_token, "live_access_token");
    utils::Json body = utils::Json::object();
    body["device_id"] = to_std(device_id);
    // The member is sent in either case, as an empty object when no usable snapshot is given.
    body["current_script_snapshot"] =
        args.current_script_snapshot && utils::json_truthy(*args.current_script_snapshot) ? *args.current_script_snapshot
                                                                                   : utils::Json::object();
    body["mode"] = args.mode.isEmpty() ? std::string("manual") : to_std(args.mode);
    body["replace_existing"] = args.replace_existing;
    // None leaves the member out and the choice to the server, while a blank string is sent as
    // "production". ticket_claim_mode below follows the same rule with "none".
    if (args.session_type) {
        const QString type = args.session_type->trimmed();
        body["session_type"] = type.isEmpty() ? std::string("production") : to_std(type);
    }
    if (args.ticket_claim_mode) {
        const QString mode = args.ticket_claim_mode->trimmed();
        body["ticket_claim_mode"] = mode.isEmpty() ? std::string("none") : to_std(mode);
    }
    if (args.display_config && utils::json_truthy(*args.display_config)) body["display_config"] = *args.display_config;
    const utils::Json answer = _request(
        "POST", QStringLiteral("/live/channels/") + segment(entry_code) + QStringLiteral("/sessions/start"), token, body, true);
    if (!answer.is_object()) throw LiveBackendPayloadError("start_session response is not a JSON object");
    return StartLiveSessionResult::from_mapping(answer);
}

// Sends one cue for all its languages under the caller's revision number, which is neither checked
// nor advanced here. The states come from display_texts or, if given, from materialized_state;
// display_texts must hold at least one language in both cases, because it is sent either way.
PushDisplayStateResult LiveBackendClient::push_display_state(const PushArgs& args) {
    const QString session_id = _require_text(args.live_session_id, "live_session_id");
    const QString token = _require_text(args.controller_token, "controller_token");
    const QString cue_id = _require_text(args.cue_id, "cue_id");
    const utils::Json texts = _normalize_display_texts(args.display_texts);

    // Shared by all languages in the plain mode. A materialized state brings its own meta, so
    // text_color has no effect there.
    utils::Json meta = {{"cue_id", to_std(cue_id)}, {"cue_index", args.cue_index}};
    if (args.text_color) {
        const QString color = args.text_color->trimmed();
        if (!color.isEmpty()) meta["color"] = to_std(color);
    }
    utils::Json states = utils::Json::array();
    if (args.materialized_state) {
        const utils::Json& state = *args.materialized_state;
        // The whole shape is checked while the body is being built, so a malformed state throws
        // before anything is sent.
        if (!state.is_object() || !state.contains("states") || !state.at("states").is_object())
            throw std::invalid_argument("materialized_state must hold states");
        for (const auto& [lang, entry] : state.at("states").items()) {
            if (!entry.is_object() || !entry.contains("text") || !entry.contains("meta"))
                throw std::invalid_argument("materialized state of " + lang + " lacks text or meta");
            states.push_back({{"lang", lang}, {"cue_text", entry.at("text")}, {"cue_meta", entry.at("meta")}});
        }
    } else {
        // Texts {"en": "Hi", "de": "Hallo"} for cue "c1" at index 3 give two states, both with
        // meta {"cue_id": "c1", "cue_index": 3}.
        for (const auto& [lang, text] : texts.items())
            states.push_back({{"lang", lang}, {"cue_text", text}, {"cue_meta", meta}});
    }
    utils::Json body = utils::Json::object();
    body["revision"] = args.revision;
    body["cue_id"] = to_std(cue_id);
    body["cue_index"] = args.cue_index;
    body["display_texts"] = texts;
    body["states"] = states;
    // Zero is treated like none and replaced by the current time; end_session does the same.
    body["client_time_ms"] = args.client_time_ms && *args.client_time_ms != 0 ? *args.client_time_ms : now_ms();
    // Tells the server which way the states were built; the member is absent in the plain mode.
    if (args.materialized_state) body["display_state_mode"] = "materialized-full-state-v1";
    const utils::Json answer = _request(
        "POST", QStringLiteral("/live/sessions/") + segment(session_id) + QStringLiteral("/display-state"), token, body, true);
    if (!answer.is_object()) throw LiveBackendPayloadError("display-state response is not a JSON object");
    return PushDisplayStateResult::from_mapping(answer);
}

// Ends a session with its controller token, not the access token that started it. An empty reason
// is sent as "operator_ended".
EndLiveSessionResult LiveBackendClient::end_session(const QString& live_session_id, const QString& controller_token,
                                                    const QString& reason, std::optional<std::int64_t> client_time_ms) {
    const QString session_id = _require_text(live_session_id, "live_session_id");
    const QString token = _require_text(controller_token, "controller_token");
    utils::Json body = utils::Json::object();
    body["reason"] = reason.isEmpty() ? std::string("operator_ended") : to_std(reason);
    body["client_time_ms"] = client_time_ms && *client_time_ms != 0 ? *client_time_ms : now_ms();
    const utils::Json answer =
        _request("POST", QStringLiteral("/live/sessions/") + segment(session_id) + QStringLiteral("/end"), token, body, true);
    if (!answer.is_object()) throw LiveBackendPayloadError("end response is not a JSON object");
    return EndLiveSessionResult::from_mapping(answer);
}

// In contrast to end_session, the arguments are sent as given, without trimming or a default
// reason, no client time is included, and the decoded JSON is returned unmapped.
utils::Json LiveBackendClient::end_session_v2(const QString& live_session_id, const QString& controller_token,
                                              const QString& reason) {
    const utils::Json body = {{"reason", to_std(reason)}};
    return _request("POST", QStringLiteral("/live/v2/sessions/") + segment(live_session_id) + QStringLiteral("/end"),
                    controller_token, body, true);
}

}  // namespace tarvo::comm
