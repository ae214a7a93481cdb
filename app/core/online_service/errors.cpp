#include "app/core/online_service/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace tarvo::core::online_service {

namespace {

std::mutex& registry_lock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, ErrorRebuilder>& registry() {
    static std::map<std::string, ErrorRebuilder> map;
    return map;
}

ErrorRebuilder rebuilder_for(const std::string& name) {
    std::lock_guard<std::mutex> guard(registry_lock());
    auto it = registry().find(name);
    return it == registry().end() ? ErrorRebuilder() : it->second;
}

std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool empty_value(const Json* value) { return value == nullptr || !is_truthy(*value); }

const Json* member(const Json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

std::exception_ptr fallback(const std::string& name, const std::string& message) {
    return std::make_exception_ptr(OnlineServiceError(name + ": " + message));
}

}  // namespace

LiveControlDispositionError::LiveControlDispositionError(const std::string& disposition, const std::string& intent_id,
                                                         const Json& observation, const Json& end_reason,
                                                         const Json& error)
    : std::runtime_error("Original controller disposition: " + disposition) {
    _payload = Json::object();
    _payload["controller_lifetime_protocol"] = "deliberate-takeover-v1";
    _payload["disposition"] = disposition;
    _payload["intent_id"] = intent_id;
    _payload["observation"] = observation;
    _payload["end_reason"] =
        end_reason.is_string() && !end_reason.get_ref<const std::string&>().empty() ? end_reason : Json();
    _payload["error"] = error.is_object() ? error : Json();
}

ErrorRebuilder register_error_rebuilder(const std::string& type_name, ErrorRebuilder rebuilder) {
    std::lock_guard<std::mutex> guard(registry_lock());
    ErrorRebuilder previous = registry()[type_name];
    if (rebuilder) registry()[type_name] = std::move(rebuilder);
    else registry().erase(type_name);
    return previous;
}

std::string error_type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const auto cut = name.rfind("::");
    return cut == std::string::npos ? name : name.substr(cut + 2);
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
    const auto* fields = dynamic_cast<const ErrorFields*>(&error);
    const Json status = fields ? fields->status_code_field() : Json();
    const Json code = fields ? fields->code_field() : Json();
    const Json payload = fields ? fields->payload_field() : Json();
    const std::optional<std::string> message = fields ? fields->message_field() : std::nullopt;

    Json record = Json::object();
    record["type"] = error_type_name(error);
    record["message"] = redact_text(message ? *message : std::string(error.what()));
    record["status_code"] = status.is_number_integer() ? status : Json();
    record["code"] = code.is_null() ? Json() : Json(redact_text(code));
    record["payload"] = payload.is_object() ? sanitize_value(payload) : Json();
    return record;
}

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
    const std::string name = empty_value(type) ? std::string("OnlineServiceError") : text_of(*type);
    const Json* message_value = member(record, "message");
    const std::string message =
        empty_value(message_value) ? std::string("Online service operation failed") : redact_text(*message_value);
    const Json* status_value = member(record, "status_code");
    const long long status =
        status_value && status_value->is_number_integer() ? status_value->get<long long>() : 0;
    const Json* code_value = member(record, "code");
    const Json code = code_value == nullptr || code_value->is_null() ? Json() : Json(text_of(*code_value));
    const Json* details_value = member(record, "payload");
    const Json details = details_value && details_value->is_object() ? *details_value : Json();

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
        target = "BetaQuotaHTTPError";
        f.status_code = status_else(503);
        f.code = code;
    } else if (name == "BackendError") {
        f.status_code = status_else(500);
        f.code = code;
        f.payload = details;
    } else if (name == "LiveControlDispositionError") {
        if (!details.is_object() || details.empty()) return fallback(name, message);
        auto detail_text = [&](const char* key) {
            const Json* v = member(details, key);
            return v == nullptr || v->is_null() ? std::string() : text_of(*v);
        };
        auto detail = [&](const char* key) {
            const Json* v = member(details, key);
            return v ? *v : Json();
        };
        return std::make_exception_ptr(LiveControlDispositionError(detail_text("disposition"),
                                                                   detail_text("intent_id"), detail("observation"),
                                                                   detail("end_reason"), detail("error")));
    } else if (name == "OAuthLoginError") {
        f.code = code_else_rejected();
    } else if (name == "EmailLoginError") {
        f.code = code_else_rejected();
        if (status != 0) f.status_code = status;
        const Json* retry = details.is_object() ? member(details, "retry_after") : nullptr;
        if (retry && retry->is_number_integer()) f.retry_after = retry->get<long long>();
    } else if (name == "LiveBackendAuthError" || name == "LiveBackendPermissionError" ||
               name == "LiveBackendConflictError" || name == "LiveBackendGoneError" ||
               name == "LiveBackendRateLimitError" || name == "LiveBackendHTTPError") {
        f.status_code = status_else(500);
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
        return fallback(name, message);
    }

    if (ErrorRebuilder rebuild = rebuilder_for(target)) {
        try {
            if (std::exception_ptr built = rebuild(f)) return built;
        } catch (...) {
            // A constructor that refuses the record falls back like an unknown type.
        }
    }
    return fallback(name, message);
}

}  // namespace tarvo::core::online_service
