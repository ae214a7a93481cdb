#pragma once
// Decision of the minimum supported version gate in front of live subtitling.
#include <QString>

namespace tarvo::core {

class MinVersionGateDecision {
public:
    // True when the latest valid update-check result puts the running
    // version below the minimum that the online services still support.
    bool blocked = false;
    QString current_version;
    QString minimum_version;
};

// The decision that does not block.
extern const MinVersionGateDecision ALLOWED;

}  // namespace tarvo::core
