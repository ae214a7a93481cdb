#pragma once
// Records of the update check. Only what the console's hint readers use so
// far is defined here; the manifest parser fills them.
#include <QString>

namespace tarvo::core {

// The parsed update manifest.
class UpdateInfo {
public:
    // The newest version; never empty in a validated manifest.
    QString latest_version;
};

}  // namespace tarvo::core
