#include "app/core/billing_state.h"

#include <QLoggingCategory>
#include <QUrl>

#include "app/edition/edition.h"

namespace tarvo::core {

Q_LOGGING_CATEGORY(lcBillingState, "app.core.billing_state")

BillingState::BillingState(QObject* parent) : QObject(parent) {}

bool BillingState::entry_visible() const {
    if (edition::is_mas()) return false;
    if (!_entry_flag || !_fetched_at.isValid()) return false;
    if (_fetched_at.secsTo(QDateTime::currentDateTimeUtc()) > PUBLIC_CONFIG_MAX_AGE_SECONDS) return false;
    const QUrl url(_checkout_url);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void BillingState::refresh_public_config(const QString& reason) {
    bool submitted = false;
    try {
        submitted = _submitter && _submitter(reason);
    } catch (...) {
        submitted = false;
    }
    if (!submitted) qCDebug(lcBillingState) << "public-config refresh could not be submitted";
}

void BillingState::apply_public_config(bool entry_flag, const QString& checkout_url, const QDateTime& fetched_at) {
    _entry_flag = entry_flag;
    _checkout_url = checkout_url;
    _fetched_at = fetched_at;
}

void BillingState::apply_public_config_error(const QString& reason, const QString& error) {
    qCDebug(lcBillingState).noquote() << QStringLiteral("public-config refresh (%1) failed: %2").arg(reason, error);
}

}  // namespace tarvo::core
