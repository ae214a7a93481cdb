#include "app/core/min_version_gate.h"

namespace tarvo::core {

const MinVersionGateDecision ALLOWED{};

}  // namespace tarvo::core
