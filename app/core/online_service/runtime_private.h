#pragma once
// What the runtime's operation files share and nobody else uses.
#include <QLoggingCategory>
#include <QString>

#include <exception>

#include "app/core/online_service/live_start_intents.h"

Q_DECLARE_LOGGING_CATEGORY(lcOnlineRuntime)

namespace tarvo::core::online_service {

double now_seconds();
QString describe(const std::exception& error);

}  // namespace tarvo::core::online_service
