#pragma once
// Shared by the .cpp files of UserSession only.
#include <QLoggingCategory>
#include <exception>
#include <string>

#include "app/utils/json_bridge.h"

namespace tarvo::core {

Q_DECLARE_LOGGING_CATEGORY(lcUserSession)

namespace user_session_detail {

// A mapping's member, or null when the value is not an object or lacks it.
utils::Json member(const utils::Json& value, const char* key);
// The truth value of a JSON value: false for null, false, zero and empty
// text, lists and objects.
bool truth(const utils::Json& value);
// A plain invalid-value error carrying only its message.
std::exception_ptr invalid_value(const QString& message);
// An OnlineServiceUnavailable with this message.
std::exception_ptr unavailable(const std::string& message);
// The error as an E, or null; the pointer lives as long as `error`.
template <typename E>
const E* error_as(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E& typed) {
        return &typed;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace user_session_detail
}  // namespace tarvo::core
