#pragma once
// The one fixed sentence a window shows for a failed account or sign-in
// operation. An exception's own message can name hosts, repeat response
// bodies or carry token fragments, so it goes to the log only and the user
// sees a sentence chosen by the exception's class.
#include <exception>

#include "app/i18n/localized_text.h"

namespace tarvo::views {

// Logs the error once (warning level, class name and message) and returns
// the translated sentence for its class: key-store failure, expired sign-in,
// service failure with its HTTP status, network failure, anything else.
i18n::LocalizedText account_error_text(const std::exception_ptr& error);

}  // namespace tarvo::views
