#pragma once
// Compares the per-script manifests with the catalogue and lists every
// disagreement. Writes nothing of its own (opening the catalogue may create
// or migrate it; loading a manifest may write back a repaired time). Errors
// propagate; there is no partial report.
#include <QString>

#include "app/utils/json_bridge.h"

namespace tarvo::persistence {

constexpr int CATALOG_AUDIT_TIME_TOLERANCE_S = 5;

// {"checked": n, "mismatches": [...], "consistent": bool}
utils::Json audit_catalog(const QString& db_path = QString());

}  // namespace tarvo::persistence
