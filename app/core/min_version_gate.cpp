/*
 * Decides from an update-check result whether the running version may start a new online session,
 * and words the refusal when it may not. MinVersionGate stores the last valid result and hands it
 * to the free functions, which test validity first, then the version, and only then ask for a
 * download address. Missing data or a failed comparison leads to "allowed", so a block needs
 * positive evidence.
 */
#include "app/core/min_version_gate.h"

#include <QLoggingCategory>
#include <exception>

#include "app/i18n/i18n.h"
#include "app/utils/unicode_text.h"

namespace tarvo::core {

namespace {
Q_LOGGING_CATEGORY(lcGate, "app.core.min_version_gate")
}

// The extern declaration in the header gives this constant external linkage; a namespace-level
// const would otherwise be private to this translation unit.
const MinVersionGateDecision ALLOWED{};

bool is_valid_update_result(const std::optional<UpdateCheckResult>& result) {
    if (!result || !result->source || result->source->isEmpty()) return false;
    return !result->error_message || result->error_message->isEmpty();
}

bool is_below_minimum(const std::optional<UpdateInfo>& info) {
    if (!info) return false;
    // is_force_update may throw, and the exception ends here because callers use the answer as a
    // plain condition.
    try {
        return info->is_force_update();
    } catch (const std::exception& error) {
        qCDebug(lcGate).noquote() << QStringLiteral("Minimum version comparison failed; not gating")
                                  << QString::fromUtf8(error.what());
        return false;
    }
}

// The resolver runs only for a version that is blocked. If it is unset or throws, the block still
// stands with an empty address.
MinVersionGateDecision evaluate_min_version_gate(const std::optional<UpdateCheckResult>& result,
                                                 const DownloadUrlResolver& download_url_resolver) {
    if (!is_valid_update_result(result)) return ALLOWED;
    const std::optional<UpdateInfo>& info = result->update_info;
    if (!is_below_minimum(info)) return ALLOWED;
    QString url;
    if (download_url_resolver) {
        try {
            url = utils::strip(download_url_resolver(*info));
        } catch (const std::exception& error) {
            url.clear();
            qCDebug(lcGate).noquote() << QStringLiteral("Download URL resolution failed") << QString::fromUtf8(error.what());
        }
    }
    return MinVersionGateDecision{true, info->current_version, info->minimum_supported_version.value_or(QString()), url};
}

bool may_skip_reminder(const std::optional<UpdateInfo>& info, const std::optional<QString>& skipped_version) {
    if (!info || !skipped_version || skipped_version->isEmpty()) return false;
    // The forced case is tested before the versions are compared, so a stored skip cannot hide a
    // required update.
    if (is_below_minimum(info)) return false;
    // This is text equality after trimming, not version order: " 2.1.0 " matches "2.1.0", but
    // "2.1" does not.
    return utils::strip(*skipped_version) == utils::strip(info->latest_version);
}

// An empty address selects the second text, which points to the official website. The keys v0 to
// v2 must match the placeholders in the translated text.
i18n::LocalizedText format_refusal_message(const MinVersionGateDecision& decision) {
    if (!decision.download_url.isEmpty())
        return i18n::tr("当前版本 {v0} 低于最低支持版本 {v1}，无法开启新的联机。请更新后再开启，下载地址：{v2}。本地编辑和离线播放不受影响。",
                        {{QStringLiteral("v0"), decision.current_version},
                         {QStringLiteral("v1"), decision.minimum_version},
                         {QStringLiteral("v2"), decision.download_url}});
    return i18n::tr("当前版本 {v0} 低于最低支持版本 {v1}，无法开启新的联机。请前往官网下载新版本。本地编辑和离线播放不受影响。",
                    {{QStringLiteral("v0"), decision.current_version}, {QStringLiteral("v1"), decision.minimum_version}});
}

MinVersionGate::MinVersionGate(DownloadUrlResolver download_url_resolver)
    : _download_url_resolver(std::move(download_url_resolver)) {}

bool MinVersionGate::record_result(const std::optional<UpdateCheckResult>& result) {
    // An invalid result leaves the stored one alone, so a failed check that follows a blocking
    // result does not lift the block.
    if (!is_valid_update_result(result)) return false;
    _result = result;
    return true;
}

MinVersionGateDecision MinVersionGate::evaluate() const {
    return evaluate_min_version_gate(_result, _download_url_resolver);
}

std::optional<i18n::LocalizedText> MinVersionGate::refusal_message() const {
    // One evaluation serves both the test and the message, so the resolver runs once and the text
    // matches the decision.
    const MinVersionGateDecision decision = evaluate();
    if (!decision.blocked) return std::nullopt;
    return format_refusal_message(decision);
}

}  // namespace tarvo::core
