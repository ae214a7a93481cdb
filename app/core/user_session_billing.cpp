// Live-minute quota, wallet reads with one shared back-off, and the
// checkout hand-off with a back-off of its own.
#include <algorithm>
#include <cmath>

#include "app/core/online_service/beta_quota.h"
#include "app/core/online_service/billing.h"
#include "app/core/online_service/errors.h"
#include "app/core/user_session.h"
#include "app/core/user_session_private.h"

namespace tarvo::core {

using namespace user_session_detail;
using online_service::BetaQuotaHTTPError;
using online_service::BillingHTTPError;
using utils::Json;

namespace {
// Null both for another error type and for another status, so callers can test and bind in one
// condition.
const BillingHTTPError* billing_error(const std::exception_ptr& error, int status) {
    const BillingHTTPError* typed = error_as<BillingHTTPError>(error);
    return typed && typed->status_code() == status ? typed : nullptr;
}

bool is_superseded(const Json& value) {
    const Json flag = member(value, "superseded");
    return flag.is_boolean() && flag.get<bool>();
}
}  // namespace

void UserSession::beta_quota(ResultHandler on_success, ErrorHandler on_error, const Json& live_session_id) {
    Json payload = Json::object();
    // A null or empty id is left out of the payload. A string is sent unchanged and another value
    // is turned into text, so the field is a string whenever it is present.
    if (utils::json_truthy(live_session_id))
        payload["live_session_id"] =
            live_session_id.is_string() ? live_session_id : Json(utils::to_utf8(utils::identifier_text(live_session_id)));
    const AccountScope scope = account_scope();
    QPointer<UserSession> self(this);
    // Quota answers reach the caller whatever the account became: the caller
    // checks the scope itself, so that it can reset its own in-flight state.
    _submit(
        QString::fromLatin1(online_service::BETA_QUOTA_ACTION), payload, std::move(on_success),
        [self, scope, on_error](std::exception_ptr error) {
            // The caller hears first. Its callback may destroy the facade or change the account,
            // so both are checked again before the refresh.
            if (on_error) on_error(error);
            if (!self || !(self->account_scope() == scope)) return;
            const BetaQuotaHTTPError* http = error_as<BetaQuotaHTTPError>(error);
            // Here 403 triggers a profile refresh as well as 401; the wallet and checkout paths
            // react to 401 only. The empty handler is there because the caller already has the
            // original error.
            if (http && (http->status_code() == 401 || http->status_code() == 403))
                self->refresh_profile({}, [](std::exception_ptr) {});
        },
        online_service::HOST_TIMEOUT_SECONDS);
}

void UserSession::billing_request(const QString& action, const Json& payload, ResultHandler on_success,
                                  ErrorHandler on_error) {
    // Thrown before the back-off is touched; this misuse does not go through on_error.
    if (action != QLatin1String("billing_summary") && action != QLatin1String("billing_statements"))
        throw std::invalid_argument("unknown billing action");
    const AccountScope scope = account_scope();
    // An account change clears the wallet back-off at the new account's first read.
    if (!(_billing_backoff_scope == scope)) {
        _billing_backoff_scope = scope;
        _billing_backoff_until = 0.0;
        _billing_backoff_attempt = 0;
    }
    // Both wallet reads share this deadline, so a 429 on the summary also holds back the
    // statements. The refusal reports whole seconds: 12.3 left gives floor(13.299) = 13, while
    // exactly 12 stays 12.
    const double remaining = _billing_backoff_until - _monotonic();
    if (remaining > 0) {
        if (on_error)
            on_error(std::make_exception_ptr(
                BillingHTTPError(429, "Billing reads are backing off", std::nullopt,
                                 Json{{"retry_after", static_cast<std::int64_t>(std::floor(remaining + 0.999))}})));
        return;
    }
    QPointer<UserSession> self(this);
    auto ok = [self, scope, on_success](const Json& value) {
        if (!self) return;
        // A good answer restarts the doubling but leaves a running deadline alone. Superseded
        // answers and those of another account do not count as good.
        if (!is_superseded(value) && scope == self->_billing_backoff_scope) self->_billing_backoff_attempt = 0;
        if (on_success) on_success(scope == self->account_scope() ? value : superseded_result());
    };
    auto err = [self, scope, on_success, on_error](std::exception_ptr error) {
        if (!self) return;
        // A late 429 for a previous account must not hold back the current one, hence the scope
        // test.
        if (const BillingHTTPError* throttled = billing_error(error, 429);
            throttled && scope == self->_billing_backoff_scope) {
            ++self->_billing_backoff_attempt;
            double delay = 0.0;
            if (const std::optional<std::int64_t> retry = throttled->retry_after()) {
                delay = static_cast<double>(*retry);  // the server's time, unbounded
            } else {
                // Without a server time the wait doubles per attempt: 60, 120, 240 seconds, up to
                // 1920 at the sixth. The seventh would be 3840 and is capped at 3600. Limiting the
                // exponent to 30 keeps the power bounded.
                const double doubled = BILLING_BACKOFF_MIN_SECONDS *
                                       std::pow(2.0, std::min(self->_billing_backoff_attempt - 1, 30));
                delay = std::min<double>(doubled, BILLING_BACKOFF_MAX_SECONDS);
            }
            // A back-off is never shortened.
            self->_billing_backoff_until = std::max(self->_billing_backoff_until, self->_monotonic() + delay);
        }
        // After an account change even a failure arrives through on_success, as a superseded
        // result. Returning here also keeps an old account's 401 from refreshing the new profile.
        if (!(scope == self->account_scope())) {
            if (on_success) on_success(superseded_result());
            return;
        }
        if (on_error) on_error(error);
        if (billing_error(error, 401)) self->refresh_profile({}, [](std::exception_ptr) {});
    };
    _submit(action, payload, ok, err, BILLING_READ_TIMEOUT);
}

void UserSession::checkout_handoff_request(ResultHandler on_success, ErrorHandler on_error) {
    const AccountScope scope = account_scope();
    // The scope is stored with the deadline, so an entry left by another account is ignored
    // without being reset.
    const auto& [backoff_scope, backoff_until] = _handoff_backoff;
    if (backoff_scope == scope && _monotonic() < backoff_until) {
        if (on_error)
            on_error(std::make_exception_ptr(BillingHTTPError(429, "Checkout handoff is backing off")));
        return;
    }
    // Tested after the back-off, so a throttled caller gets the 429 even while the worker is down.
    if (!_host_is_available()) {
        if (on_error)
            on_error(std::make_exception_ptr(online_service::OnlineServiceUnavailable("Online Service is not ready")));
        return;
    }
    QPointer<UserSession> self(this);
    auto ok = [self, scope, on_success](const Json& value) {
        if (!self) return;
        if (on_success) on_success(scope == self->account_scope() ? value : superseded_result());
    };
    auto err = [self, scope, on_error](std::exception_ptr error) {
        // Taken before on_error runs, so the back-off and the 401 refresh depend on the account at
        // arrival.
        const bool current = self && scope == self->account_scope();
        if (current) {
            if (const BillingHTTPError* throttled = billing_error(error, 429)) {
                const std::optional<std::int64_t> retry = throttled->retry_after();
                // No doubling here: without a server time each 429 waits a flat 60 seconds. The
                // new deadline replaces the old one, even if it is earlier.
                const double delay = retry ? static_cast<double>(*retry) : BILLING_BACKOFF_MIN_SECONDS;
                self->_handoff_backoff = {scope, self->_monotonic() + delay};
            }
        }
        // Unlike in billing_request, the error is passed on unchanged after an account change, and
        // even when the facade is gone.
        if (on_error) on_error(error);
        // Tests self again because the callback may have destroyed the facade.
        if (current && self && billing_error(error, 401)) self->refresh_profile({}, [](std::exception_ptr) {});
    };
    // _submit takes seconds, and dividing by 1000.0 keeps the fraction: 2500 ms would become 2.5.
    _submit(QStringLiteral("billing_checkout_handoff"), Json::object(), ok, err,
            CHECKOUT_HANDOFF_WAIT_MS / 1000.0);
}

}  // namespace tarvo::core
