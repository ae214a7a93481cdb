#pragma once
// How the console asks the online-service worker for one capture upload
// tick: a single request handed to the worker's supervisor on the GUI
// thread, never waiting for the worker and never starting it. The outcome
// never comes back to the interface; the upload lane keeps its own state.
#include <QString>
#include <exception>

#include "app/utils/json_bridge.h"

namespace tarvo::core {
class UserSession;
}
namespace tarvo::core::online_service {
class OnlineServiceHost;
}

namespace tarvo::core::cue_capture {

// Hands one "capture_upload_tick" request for `root` to `host` (the
// account session facade's online host). True when a request was queued;
// false when the worker is not available (silently) or the request was
// refused or could not be sent (logged). Never throws; a missing host is
// logged like any other failure.
bool request_upload_tick(online_service::OnlineServiceHost* host, const QString& root);
// The same through the account session facade's host; a missing facade is
// logged like a missing host.
bool request_upload_tick(UserSession* user_session, const QString& root);

// The request's error callback: one information line with the error's type
// name, never its message.
void _log_failure(const std::exception_ptr& exc);
// The request's result callback: the result is of no use to the console.
void _ignore_result(const utils::Json& result);

}  // namespace tarvo::core::cue_capture
