// The hand-over to the quota and wallet lanes' operations, in a unit of its
// own: these headers keep their constants apart from the boundary's.
#include "app/core/online_service/beta_quota.h"
#include "app/core/online_service/billing.h"
#include "app/core/online_service/runtime_private.h"

namespace tarvo::core::online_service {

bool is_billing_action(const std::string& action) { return BILLING_ACTIONS().count(action) != 0; }

utils::Json lane_billing(const LaneRuntime& runtime, const std::string& action, const utils::Json& payload) {
    return run_billing(runtime, action, payload);
}

utils::Json lane_beta_quota(const LaneRuntime& runtime, const utils::Json& payload) {
    return run_beta_quota(runtime, payload);
}

}  // namespace tarvo::core::online_service
