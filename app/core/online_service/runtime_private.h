#pragma once
// What the runtime's operation files share and nobody else uses.
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <string>

#include "app/core/online_service/lane_runtime.h"
#include "app/core/online_service/live_start_intents.h"

Q_DECLARE_LOGGING_CATEGORY(lcOnlineRuntime)

namespace tarvo::core::online_service {

double now_seconds();
QString describe(const std::exception& error);

// The side lanes' operations (runtime_lanes.cpp).
bool is_billing_action(const std::string& action);
utils::Json lane_billing(const LaneRuntime& runtime, const std::string& action, const utils::Json& payload);
utils::Json lane_beta_quota(const LaneRuntime& runtime, const utils::Json& payload);

}  // namespace tarvo::core::online_service
