#pragma once
// Shared by the .cpp files of UserSession only.
#include <QLoggingCategory>
#include <exception>

#include "app/core/online_service/errors.h"

#include "app/utils/json_bridge.h"

namespace tarvo::core {

Q_DECLARE_LOGGING_CATEGORY(lcUserSession)

namespace user_session_detail {

// A mapping's member, or null when the value is not an object or lacks it.
utils::Json member(const utils::Json& value, const char* key);
// A plain invalid-value error carrying only its message.
std::exception_ptr invalid_value(const QString& message);
using online_service::error_as;

}  // namespace user_session_detail
}  // namespace tarvo::core
