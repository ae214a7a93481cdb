/*
 * Packs the capture root into a JSON payload and submits it to the online host with two callbacks,
 * one that drops the result and one that logs the error type. Failures before the submission go
 * through that same logging function, so both kinds read alike in the log.
 */
#include "app/core/cue_capture/cue_capture_tick.h"

#include <QLoggingCategory>

#include <stdexcept>

#include "app/core/online_service/errors.h"
#include "app/core/online_service/host.h"
#include "app/core/online_service/protocol.h"
#include "app/core/user_session.h"

Q_LOGGING_CATEGORY(lcCueCaptureTick, "app.core.cue_capture_tick")

namespace tarvo::core::cue_capture {

// An exception_ptr reveals its type only by being rethrown. A null pointer, or an exception not
// derived from std::exception, leaves the name at UnknownError.
void _log_failure(const std::exception_ptr& exc) {
    std::string name = "UnknownError";
    try {
        if (exc) std::rethrow_exception(exc);
    } catch (const std::exception& e) {
        name = online_service::error_type_name(e);
    } catch (...) {
    }
    qCInfo(lcCueCaptureTick).noquote()
        << QStringLiteral("Cue capture upload tick not completed: %1").arg(QString::fromStdString(name));
}

void _ignore_result(const utils::Json&) {}

bool request_upload_tick(online_service::OnlineServiceHost* host, const QString& root) {
    try {
        if (!host) throw std::invalid_argument("no online-service host");
        if (!host->is_available()) return false;
        const utils::Json payload{{"root", root.toStdString()}};
        const std::optional<QString> operation =
            host->submit(QString::fromLatin1(online_service::CAPTURE_UPLOAD_ACTION), payload, &_ignore_result,
                         &_log_failure);
        // An empty optional means that no operation was queued, so the caller gets false.
        return operation.has_value();
    } catch (...) {
        _log_failure(std::current_exception());
        return false;
    }
}

bool request_upload_tick(UserSession* user_session, const QString& root) {
    // Checked here because the delegating call below dereferences the session outside the other
    // overload's try block.
    if (!user_session) {
        _log_failure(std::make_exception_ptr(std::invalid_argument("no account session")));
        return false;
    }
    return request_upload_tick(user_session->online_host(), root);
}

}  // namespace tarvo::core::cue_capture
