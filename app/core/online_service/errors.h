#pragma once
// Failures across the process boundary. In the worker an error becomes an
// error record (a mapping of plain values); in the console the record is
// rebuilt as a typed error, handed on as a std::exception_ptr so that
// callers can tell kinds apart by rethrowing and catching.
//
// Error types of other modules take part in two ways:
//  - `ErrorFields`: an error that carries a status, a code, a payload or a
//    message kept apart from its display text derives from it as well, so
//    that `serialize_exception` can read them. The record's type name is the
//    error's most-derived class name (RTTI, namespace dropped).
//  - `register_error_rebuilder`: the module that owns one of the accepted
//    type names may register how to construct it from the decoded fields.
//    The backend clients' and sign-in flows' errors are known here and
//    rebuilt directly; another accepted name that nobody has registered
//    rebuilds as OnlineServiceError.
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/comm/userbackend/api_client.h"
#include "app/core/online_service/protocol.h"
#include "app/utils/error_names.h"

namespace tarvo::core::online_service {

class ErrorFields {
public:
    virtual ~ErrorFields() = default;
    // Each returns null when the error has no such field.
    virtual Json status_code_field() const { return Json(); }
    virtual Json code_field() const { return Json(); }
    virtual Json payload_field() const { return Json(); }
    // The `message` field, for types that keep one apart from what().
    virtual std::optional<std::string> message_field() const { return std::nullopt; }
};

// Base of every error the console-side boundary raises itself.
class OnlineServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The worker is starting, stopped, crashed or busy.
class OnlineServiceUnavailable : public OnlineServiceError {
public:
    using OnlineServiceError::OnlineServiceError;
};
// An operation exceeded its bounded deadline.
class OnlineServiceTimeout : public OnlineServiceError {
public:
    using OnlineServiceError::OnlineServiceError;
};
// An invalid or incompatible envelope or error record.
class OnlineServiceProtocolError : public OnlineServiceError {
public:
    using OnlineServiceError::OnlineServiceError;
};

// The typed outcome of a journaled live-start intent; caught wherever an
// ApiError is.
class LiveControlDispositionError : public comm::userbackend::ApiError, public ErrorFields {
public:
    LiveControlDispositionError(const std::string& disposition, const std::string& intent_id,
                                const Json& observation = Json(), const Json& end_reason = Json(),
                                const Json& error = Json());
    static constexpr const char* CODE = "LIVE_CONTROL_DISPOSITION";
    const std::string& code() const { return _code; }
    const Json& payload() const { return _payload; }

    Json code_field() const override { return Json(_code); }
    Json payload_field() const override { return _payload; }

private:
    std::string _code = CODE;
    Json _payload;
};

// Fields of a decoded record, after the defaults of its type's row.
struct RebuiltErrorFields {
    std::string message;
    std::optional<long long> status_code;  // none where the row leaves it out
    Json code;                             // null or text
    Json payload;                          // null or a mapping
    std::optional<long long> retry_after;  // e-mail sign-in only
};
using ErrorRebuilder = std::function<std::exception_ptr(const RebuiltErrorFields&)>;

// Registers the constructor of one accepted type name ("AuthRequiredError",
// "BackendError", ...); a later registration replaces an earlier one, which
// is returned (an empty rebuilder unregisters). Thread-safe; normally done
// once at start-up by the owning module.
ErrorRebuilder register_error_rebuilder(const std::string& type_name, ErrorRebuilder rebuilder);

// The error record of a failure; never fails.
Json serialize_exception(const std::exception& error);
Json serialize_exception(const std::exception_ptr& error);

// The typed error of a record; any plain value gives an error object.
std::exception_ptr deserialize_exception(const Json& record);

// Most-derived class name of the error, without namespaces.
using utils::error_type_name;
// what() of the error, or a fixed text for a non-standard one.
std::string error_text(const std::exception_ptr& error);

// The error as a T, or null when it is of another kind. The pointer lives as
// long as `error`.
template <typename T>
const T* error_as(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const T& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace tarvo::core::online_service
