#pragma once
// The minimum supported version gate in front of new online sessions: it
// keeps the latest valid update-check result and refuses a new live session
// or ticket issuing while that result puts the running version below the
// minimum the online services still support. With no valid result nothing
// is gated.
#include <QString>
#include <functional>
#include <optional>

#include "app/core/update_models.h"
#include "app/i18n/localized_text.h"

namespace tarvo::core {

class MinVersionGateDecision {
public:
    // True when the latest valid update-check result puts the running
    // version below the minimum that the online services still support.
    bool blocked = false;
    QString current_version;
    QString minimum_version;
    QString download_url;
    bool operator==(const MinVersionGateDecision& other) const = default;
};

// The decision that does not block.
extern const MinVersionGateDecision ALLOWED;

using DownloadUrlResolver = std::function<QString(const UpdateInfo&)>;

// A provenance and no error message.
bool is_valid_update_result(const std::optional<UpdateCheckResult>& result);
// The details' is_force_update; a failing comparison counts as not below.
bool is_below_minimum(const std::optional<UpdateInfo>& info);
MinVersionGateDecision evaluate_min_version_gate(const std::optional<UpdateCheckResult>& result,
                                                 const DownloadUrlResolver& download_url_resolver = {});
// A skipped version may hide only a reminder that is not forced.
bool may_skip_reminder(const std::optional<UpdateInfo>& info, const std::optional<QString>& skipped_version);
i18n::LocalizedText format_refusal_message(const MinVersionGateDecision& decision);

class MinVersionGate {
public:
    explicit MinVersionGate(DownloadUrlResolver download_url_resolver = {});

    // Keeps the result when it is valid; returns whether it was kept.
    bool record_result(const std::optional<UpdateCheckResult>& result);
    const std::optional<UpdateCheckResult>& latest_result() const { return _result; }
    // Evaluated afresh at every call.
    MinVersionGateDecision evaluate() const;
    // Nothing when starting is allowed.
    std::optional<i18n::LocalizedText> refusal_message() const;

private:
    DownloadUrlResolver _download_url_resolver;
    std::optional<UpdateCheckResult> _result;
};

}  // namespace tarvo::core
