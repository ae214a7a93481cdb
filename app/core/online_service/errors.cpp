/*
 * Turns exceptions into plain JSON records and records back into typed exceptions. Serialising
 * gathers the fields through fields_of and passes text and payload through redaction before they
 * enter the record. Decoding checks the JSON type of each field, applies the defaults that belong
 * to the type name, then tries a registered rebuilder, the built-in table and last a generic
 * OnlineServiceError. Registered rebuilders sit in one process-wide map behind a mutex, so a type
 * that depends on one must be registered before its first record is decoded.
 */
#include "app/core/online_service/errors.h"


#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "app/comm/live_backend_errors.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/email_login_ops.h"
#include "app/core/online_service/oauth_login_ops.h"

namespace tarvo::core::online_service {

namespace {

// A function-local static is constructed on first call, so registration also works from another
// unit's static initialisers.
std::mutex& registry_lock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, ErrorRebuilder>& registry() {
    static std::map<std::string, ErrorRebuilder> map;
    return map;
}

// Returns a copy made under the lock. The rebuilder therefore runs with the lock released and may
// itself register another one without deadlocking.
ErrorRebuilder rebuilder_for(const std::string& name) {
    std::lock_guard<std::mutex> guard(registry_lock());
    auto it = registry().find(name);
    return it == registry().end() ? ErrorRebuilder() : it->second;
}

// Text comes back without quotes, other values as compact JSON, so the number 42 gives "42". The
// replace handler keeps dump() from throwing on invalid UTF-8.
std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool empty_value(const Json* value) { return value == nullptr || !utils::json_truthy(*value); }

// The pointer refers into the record, so it must not outlive it.
const Json* member(const Json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// Keeps the original type name in the text, since the type itself is lost: "SomeError" with "boom"
// reads "SomeError: boom".
std::exception_ptr fallback(const std::string& name, const std::string& message) {
    return std::make_exception_ptr(OnlineServiceError(name + ": " + message));
}

Json optional_text(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(); }

// The transported fields of an error: through ErrorFields, or read from the
// backend clients' errors, which keep theirs as plain members.
struct Fields {
    Json status;
    Json code;
    Json payload;
    std::optional<std::string> message;
};

// ErrorFields is asked first, so a type that derives from it decides for itself what is sent. An
// error matching no branch leaves the JSON fields null and the message unset, which makes the
// serialiser use what().
Fields fields_of(const std::exception& error) {
    Fields f;
    if (const auto* own = dynamic_cast<const ErrorFields*>(&error)) {
        f.status = own->status_code_field();
        f.code = own->code_field();
        f.payload = own->payload_field();
        f.message = own->message_field();
    } else if (const auto* backend = dynamic_cast<const comm::userbackend::BackendError*>(&error)) {
        f.status = backend->status_code();
        f.code = optional_text(backend->code());
        f.payload = backend->payload().value_or(Json());
        f.message = backend->message().toStdString();
    } else if (const auto* live = dynamic_cast<const comm::LiveBackendHTTPError*>(&error)) {
        f.status = live->status_code();
        f.code = optional_text(live->code());
        f.payload = live->payload().value_or(Json());
        f.message = live->message().toStdString();
    }
    return f;
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }
std::optional<QString> qcode(const Json& code) {
    return code.is_string() ? std::optional<QString>(QString::fromStdString(code.get<std::string>())) : std::nullopt;
}
std::optional<Json> opt_payload(const Json& payload) {
    return payload.is_null() ? std::nullopt : std::optional<Json>(payload);
}

// The types known to this unit, by the row's fields.
std::exception_ptr build_known(const std::string& name, const RebuiltErrorFields& f) {
    using namespace comm::userbackend;
    // These constructors take an int. The rows whose types use this value always fill in a status,
    // so 0 stands in only for types that ignore it; EmailLoginError gets the optional itself.
    const int status = static_cast<int>(f.status_code.value_or(0));
    if (name == "AuthRequiredError")
        return std::make_exception_ptr(AuthRequiredError(status, qcode(f.code), qtext(f.message), opt_payload(f.payload)));
    if (name == "BackendError")
        return std::make_exception_ptr(BackendError(status, qcode(f.code), qtext(f.message), opt_payload(f.payload)));
    if (name == "ApiError") return std::make_exception_ptr(ApiError(f.message));
    if (name == "TokenStoreError") return std::make_exception_ptr(TokenStoreError(f.message));
    if (name == "WeChatLoginCancelled") return std::make_exception_ptr(WeChatLoginCancelled(f.message));
    if (name == "WeChatLoginError") return std::make_exception_ptr(WeChatLoginError(f.message));
    if (name == "OAuthLoginCancelled") return std::make_exception_ptr(OAuthLoginCancelled(f.message));
    // get<std::string>() throws on a null code. The rows for this type and EmailLoginError put
    // "rejected" in place of a missing code before coming here.
    if (name == "OAuthLoginError") return std::make_exception_ptr(OAuthLoginError(f.code.get<std::string>(), f.message));
    if (name == "EmailLoginError")
        return std::make_exception_ptr(
            EmailLoginError(f.code.get<std::string>(), f.message, f.status_code, f.retry_after));
    if (name == "LiveBackendNetworkError") return std::make_exception_ptr(comm::LiveBackendNetworkError(f.message));
    if (name == "LiveBackendPayloadError") return std::make_exception_ptr(comm::LiveBackendPayloadError(f.message));
    if (name == "LiveBackendProtocolError") return std::make_exception_ptr(comm::LiveBackendProtocolError(f.message));
    const QString message = qtext(f.message);
    const std::optional<Json> payload = opt_payload(f.payload);
    if (name == "LiveBackendAuthError") return std::make_exception_ptr(comm::LiveBackendAuthError(status, message, payload));
    if (name == "LiveBackendPermissionError")
        return std::make_exception_ptr(comm::LiveBackendPermissionError(status, message, payload));
    if (name == "LiveBackendConflictError")
        return std::make_exception_ptr(comm::LiveBackendConflictError(status, message, payload));
    if (name == "LiveBackendGoneError") return std::make_exception_ptr(comm::LiveBackendGoneError(status, message, payload));
    if (name == "LiveBackendRateLimitError")
        return std::make_exception_ptr(comm::LiveBackendRateLimitError(status, message, payload));
    if (name == "LiveBackendHTTPError") return std::make_exception_ptr(comm::LiveBackendHTTPError(status, message, payload));
    // Null means the name is not in this table, and the caller then falls back. BillingHTTPError
    // and BetaQuotaHTTPError end here unless a rebuilder is registered for them.
    return nullptr;
}

}  // namespace

LiveControlDispositionError::LiveControlDispositionError(const std::string& disposition, const std::string& intent_id,
                                                         const Json& observation, const Json& end_reason,
                                                         const Json& error)
    : comm::userbackend::ApiError("Original controller disposition: " + disposition) {
    _payload = Json::object();
    _payload["controller_lifetime_protocol"] = "deliberate-takeover-v1";
    _payload["disposition"] = disposition;
    _payload["intent_id"] = intent_id;
    _payload["observation"] = observation;
    // An empty or non-text reason and a non-object error are both stored as null, so readers of
    // the payload meet one form of "none". The observation is stored as given.
    _payload["end_reason"] =
        end_reason.is_string() && !end_reason.get_ref<const std::string&>().empty() ? end_reason : Json();
    _payload["error"] = error.is_object() ? error : Json();
}

ErrorRebuilder register_error_rebuilder(const std::string& type_name, ErrorRebuilder rebuilder) {
    std::lock_guard<std::mutex> guard(registry_lock());
    // operator[] creates an empty entry when the name is new; the lines below either fill it or
    // erase it. Passing the returned value back in restores the earlier state, because an empty
    // one unregisters.
    ErrorRebuilder previous = registry()[type_name];
    if (rebuilder) registry()[type_name] = std::move(rebuilder);
    else registry().erase(type_name);
    return previous;
}

std::string error_text(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

Json serialize_exception(const std::exception& error) {
    const Fields fields = fields_of(error);
    const Json& status = fields.status;
    const Json& code = fields.code;
    const Json& payload = fields.payload;
    const std::optional<std::string>& message = fields.message;

    Json record = Json::object();
    record["type"] = error_type_name(error);
    // A message field that is set wins over what() even when it is an empty string.
    record["message"] = redact_text(message ? *message : std::string(error.what()));
    // A status that is not a whole number, or a payload that is not an object, is sent as null,
    // which matches what the decoder accepts.
    record["status_code"] = status.is_number_integer() ? status : Json();
    record["code"] = code.is_null() ? Json() : Json(redact_text(code));
    record["payload"] = payload.is_object() ? sanitize_value(payload) : Json();
    return record;
}

// A null pointer skips the rethrow and a non-standard exception lands in the empty handler; both
// then reach the fixed record below.
Json serialize_exception(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return serialize_exception(e);
    } catch (...) {
    }
    Json record = Json::object();
    record["type"] = "UnknownError";
    record["message"] = "unknown failure";
    record["status_code"] = nullptr;
    record["code"] = nullptr;
    record["payload"] = nullptr;
    return record;
}

std::exception_ptr deserialize_exception(const Json& record) {
    if (!record.is_object())
        return std::make_exception_ptr(OnlineServiceProtocolError("online service returned an invalid error"));

    const Json* type = member(record, "type");
    // An empty object {} thus decodes to an OnlineServiceError reading "OnlineServiceError: Online
    // service operation failed".
    const std::string name = empty_value(type) ? std::string("OnlineServiceError") : text_of(*type);
    const Json* message_value = member(record, "message");
    // Redacted on arrival too, so the text shown here does not depend on the sender having done
    // it.
    const std::string message =
        empty_value(message_value) ? std::string("Online service operation failed") : redact_text(*message_value);
    const Json* status_value = member(record, "status_code");
    // 0 stands for "no status" from here on, so a missing, non-integer or literal 0 status is
    // treated alike.
    const long long status =
        status_value && status_value->is_number_integer() ? status_value->get<long long>() : 0;
    const Json* code_value = member(record, "code");
    const Json code = code_value == nullptr || code_value->is_null() ? Json() : Json(text_of(*code_value));
    const Json* details_value = member(record, "payload");
    const Json details = details_value && details_value->is_object() ? *details_value : Json();

    // Each row supplies its own default: for AuthRequiredError a received 403 stays 403, while a
    // missing status becomes 401.
    auto status_else = [&](long long fallback_status) { return status != 0 ? status : fallback_status; };
    auto code_else_rejected = [&]() {
        return code.is_string() && !code.get_ref<const std::string&>().empty() ? code : Json("rejected");
    };

    RebuiltErrorFields f;
    f.message = message;
    std::string target = name;

    if (name == "AuthRequiredError") {
        f.status_code = status_else(401);
        f.code = code;
        f.payload = details;
    } else if (name == "BillingHTTPError") {
        f.status_code = status_else(503);
        f.code = code;
        f.payload = details;
    } else if (name == "MeterHTTPError" || name == "BetaQuotaHTTPError") {
        // Both names share one rebuilder, looked up under BetaQuotaHTTPError; a registration under
        // MeterHTTPError would not be consulted. The payload is not passed on for this type.
        target = "BetaQuotaHTTPError";
        f.status_code = status_else(503);
        f.code = code;
    } else if (name == "BackendError") {
        f.status_code = status_else(500);
        f.code = code;
        f.payload = details;
    } else if (name == "LiveControlDispositionError") {
        // Built directly, without the registry, because its content lies wholly in the payload.
        // With no payload there is nothing to rebuild from, so the generic error is used.
        if (!details.is_object() || details.empty()) return fallback(name, message);
        auto detail_text = [&](const char* key) {
            const Json* v = member(details, key);
            return v == nullptr || v->is_null() ? std::string() : text_of(*v);
        };
        auto detail = [&](const char* key) {
            const Json* v = member(details, key);
            return v ? *v : Json();
        };
        // The received message is not used; the constructor composes its text again from the
        // disposition.
        return std::make_exception_ptr(LiveControlDispositionError(detail_text("disposition"),
                                                                   detail_text("intent_id"), detail("observation"),
                                                                   detail("end_reason"), detail("error")));
    } else if (name == "OAuthLoginError") {
        f.code = code_else_rejected();
    } else if (name == "EmailLoginError") {
        f.code = code_else_rejected();
        // Left unset when absent, so status_code_field() of the rebuilt error gives null again
        // instead of an invented status.
        if (status != 0) f.status_code = status;
        // Reads back what EmailLoginError::payload() wrote: {"retry_after": 30} gives 30, while
        // null leaves it unset. The constructor drops zero and negative values.
        const Json* retry = details.is_object() ? member(details, "retry_after") : nullptr;
        if (retry && retry->is_number_integer()) f.retry_after = retry->get<long long>();
    } else if (name == "LiveBackendAuthError" || name == "LiveBackendPermissionError" ||
               name == "LiveBackendConflictError" || name == "LiveBackendGoneError" ||
               name == "LiveBackendRateLimitError" || name == "LiveBackendHTTPError") {
        f.status_code = status_else(500);
        // An empty object instead of null, so opt_payload hands these constructors an empty
        // mapping and not "no payload".
        f.payload = details.is_object() ? details : Json::object();
    } else if (name == "OnlineServiceTimeout") {
        return std::make_exception_ptr(OnlineServiceTimeout(message));
    } else if (name == "OnlineServiceUnavailable") {
        return std::make_exception_ptr(OnlineServiceUnavailable(message));
    } else if (name == "OnlineServiceProtocolError") {
        return std::make_exception_ptr(OnlineServiceProtocolError(message));
    } else if (!(name == "ApiError" || name == "TokenStoreError" || name == "WeChatLoginCancelled" ||
                 name == "WeChatLoginError" || name == "OAuthLoginCancelled" || name == "LiveBackendNetworkError" ||
                 name == "LiveBackendPayloadError" || name == "LiveBackendProtocolError")) {
        // The chain above is the list of accepted names. A name outside it returns here, before
        // the registry is consulted, so registering a rebuilder is not enough: a new type needs a
        // branch as well.
        return fallback(name, message);
    }

    try {
        // A registered rebuilder takes precedence over the built-in table, and one that returns
        // null passes the record on to it. If it throws, the table is skipped and the generic
        // error is returned.
        if (ErrorRebuilder rebuild = rebuilder_for(target)) {
            if (std::exception_ptr built = rebuild(f)) return built;
        }
        if (std::exception_ptr built = build_known(target, f)) return built;
    } catch (...) {
        // A constructor that refuses the record falls back like an unknown type.
    }
    return fallback(name, message);
}

}  // namespace tarvo::core::online_service
