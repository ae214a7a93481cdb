/*
 * Keeps the billing entry settings, the pending checkout and the wallet of the current account,
 * and emits signals when they change. Settings enter through apply_public_config with a fetch time
 * and are cleared once too old, so the answers about the entry are worked out at each call.
 * Checkout and wallet reads are asynchronous: each takes a sequence number and remembers the
 * account scope, and its answer is matched against both before use. Session functions may be
 * missing or throw, and either case ends like an ordinary failure.
 */
#include "app/core/billing_state.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QSet>

#include "app/comm/userbackend/frontend_config.h"
#include "app/core/billing_purchase_routes.h"
#include "app/core/cue_capture/capture_locations.h"
#include "app/core/online_service/billing.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/utils/error_names.h"

namespace tarvo::core {

Q_LOGGING_CATEGORY(lcBillingState, "app.core.billing_state")

namespace {

// Callers lower-case the value first. Any other non-blank value, such as "0", means off and still
// wins over the server's setting.
const QSet<QString>& true_values() {
    static const QSet<QString> values{QStringLiteral("yes"), QStringLiteral("true"), QStringLiteral("1"),
                                      QStringLiteral("on")};
    return values;
}

QString reason_text(const QString& reason) { return reason.isEmpty() ? QStringLiteral("-") : reason; }

}  // namespace

double system_wall_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Counts from the first call, so only differences between two readings mean anything. Unlike the
// wall clock it does not jump when the system time is set.
double system_monotonic_seconds() {
    static QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return static_cast<double>(origin.nsecsElapsed()) / 1e9;
}

// Finds the signals by name at run time, so the source can be any QObject class; a signal it does
// not have is skipped.
void connect_account_signals(QObject* source, QObject* receiver, const char* slot_signature) {
    if (!source || !receiver) return;
    const QMetaObject* meta = source->metaObject();
    // Needs the exact normalized signature, and gives -1 for a slot that was not declared to the
    // meta-object system.
    const int slot_index = receiver->metaObject()->indexOfSlot(slot_signature);
    if (slot_index < 0) return;
    const QMetaMethod handler = receiver->metaObject()->method(slot_index);
    // A slot without arguments takes any signal; its arguments are ignored.
    for (const char* name : {"logged_in", "logged_out", "profile_changed"}) {
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name() == name) {
                QObject::connect(source, method, receiver, handler);
                // Stops at the first signal of that name; otherwise an overloaded signal could be
                // connected several times.
                break;
            }
        }
    }
}

// The one checkout that waits for a sign-in code. It records the account and address at the time
// of the request, so that _finish_checkout can tell whether the code still fits them.
struct BillingState::PendingCheckout {
    quint64 seq = 0;
    AccountScope scope;
    QString url;
    ReadyCallback on_ready;
    double started_monotonic = 0.0;
    double started_wall = 0.0;
    // A child of the BillingState, not owned by this record; _finish_checkout stops it and
    // schedules its deletion.
    QTimer* timer = nullptr;

    // A code that comes now is too late: more than the wait by either clock,
    // or the wall clock went back by more than a second.
    bool late(double wall_now, double monotonic_now) const {
        // Divided by 1000.0 to compare in seconds. Both clocks are tested because a monotonic
        // clock may stand still while the computer sleeps, and the wall clock may be set by hand.
        const double limit = CHECKOUT_HANDOFF_WAIT_MS / 1000.0;
        const double wall_age = wall_now - started_wall;
        return monotonic_now - started_monotonic > limit || wall_age > limit || wall_age < -1.0;
    }
};

// With an empty port nobody counts as signed in and no request can be sent.
BillingState::BillingState(QObject* parent) : BillingState(AccountSessionPort{}, {}, parent) {}

BillingState::BillingState(AccountSessionPort session, SecondsClock clock, QObject* parent)
    : QObject(parent),
      _session(std::move(session)),
      _clock(clock ? std::move(clock) : SecondsClock(&system_wall_seconds)),
      _monotonic(&system_monotonic_seconds) {
    // Lets walletChanged carry its WalletView through queued connections.
    qRegisterMetaType<WalletView>();
    // Set before the account signals are connected, so that the first signal is compared with the
    // scope at construction.
    _wallet_scope = _scope();
    _refresh_timer = new QTimer(this);
    _refresh_timer->setInterval(PUBLIC_CONFIG_REFRESH_MS);
    connect(_refresh_timer, &QTimer::timeout, this, [this] { refresh_public_config(QStringLiteral("timer")); });
    _refresh_timer->start();
    // Expiry causes no event of its own; this timer notices it and lets entryChanged go out even
    // when nobody asks for the entry.
    _expiry_timer = new QTimer(this);
    _expiry_timer->setInterval(EXPIRY_CHECK_MS);
    connect(_expiry_timer, &QTimer::timeout, this, &BillingState::check_entry_expiry);
    _expiry_timer->start();

    connect_account_signals(_session.account_signals, this, "_handle_account_signal()");
}

// Defined here, where PendingCheckout is complete, because the unique_ptr that holds it needs the
// full type to delete it.
BillingState::~BillingState() = default;

// The name and the empty argument list must match the string given in the constructor; a mismatch
// would silently leave the account signals unconnected.
void BillingState::_handle_account_signal() { _on_account_changed(); }

void BillingState::apply_public_config(const utils::Json& payload, bool fresh) {
    // A payload that is not fresh changes nothing, not even the fetch time, so it cannot prolong
    // the life of older settings.
    if (!fresh || !payload.is_object()) return;
    _entry_enabled = comm::userbackend::billing_entry_enabled_from(payload);
    _checkout_raw = comm::userbackend::billing_checkout_url_from(payload);
    _handoff_enabled = comm::userbackend::billing_checkout_handoff_enabled_from(payload);
    // Stamped before _emit_entry, which asks for the age of the settings and would otherwise find
    // them missing or expired.
    _entry_fetched_at = _clock();
    _emit_entry();
}

// Not a plain query: when the settings are too old it clears them. Setting the clock right again
// does not bring them back; only a new fresh payload does.
bool BillingState::_server_entry_fresh() {
    if (!_entry_fetched_at) return false;
    const double age = _clock() - *_entry_fetched_at;
    if (age >= 0.0 && age <= ENTRY_TTL_SECONDS) return true;
    // Expired, or the wall clock went back before the fetch.
    _entry_fetched_at.reset();
    _entry_enabled = false;
    _checkout_raw.reset();
    _handoff_enabled = false;
    return false;
}

bool BillingState::entry_visible() {
    if (edition::is_mas()) return false;
    // An override decides alone, so it can show the entry without any server settings or hide it
    // in spite of them.
    if (const std::optional<QString> override_value = env_override(ENTRY_ENV))
        return true_values().contains(override_value->toLower());
    return _entry_enabled && _server_entry_fresh();
}

std::optional<QString> BillingState::checkout_url() {
    if (!entry_visible()) return std::nullopt;
    std::optional<QString> raw = env_override(CHECKOUT_URL_ENV);
    if (!raw) raw = _server_entry_fresh() ? _checkout_raw : std::nullopt;
    if (!raw) return std::nullopt;
    // An overriding address goes through the same policy as the server's, so a bad one gives no
    // value.
    return core::checkout_url(utils::to_json(*raw), i18n::current_language());
}

bool BillingState::checkout_handoff_enabled() {
    if (!entry_visible()) return false;
    if (const std::optional<QString> override_value = env_override(HANDOFF_ENV))
        return true_values().contains(override_value->toLower());
    return _handoff_enabled && _server_entry_fresh();
}

void BillingState::check_entry_expiry() { _emit_entry(); }

void BillingState::_emit_entry() {
    const bool visible = entry_visible();
    // The server's raw address, not the validated or overriding one.
    const std::pair<bool, std::optional<QString>> current{visible, visible ? _checkout_raw : std::nullopt};
    // While hidden, the address counts as none, so a change of address alone emits nothing. The
    // new pair is stored before the signal, so a slot that leads back here does not emit it again.
    if (current == _entry_visible_last) return;
    _entry_visible_last = current;
    emit entryChanged();
}

// Changes no setting itself; results count only when they are handed to apply_public_config. The
// error callback holds just the reason text, so it can run after this object is gone.
void BillingState::refresh_public_config(const QString& reason) {
    if (!_session.fetch_public_config) return;
    try {
        _session.fetch_public_config(
            [reason](const std::exception_ptr& error) {
                qCInfo(lcBillingState).noquote()
                    << QStringLiteral("public-config refresh (%1) failed: %2").arg(reason_text(reason), utils::exception_message(error));
            },
            true);
    } catch (const std::exception& exc) {
        qCDebug(lcBillingState).noquote()
            << QStringLiteral("public-config refresh could not be submitted: %1").arg(QString::fromUtf8(exc.what()));
    } catch (...) {
        qCDebug(lcBillingState).noquote() << QStringLiteral("public-config refresh could not be submitted");
    }
}

// A missing or throwing session function counts as signed out, which leads to the plain checkout
// page and no wallet read.
bool BillingState::_signed_in() {
    if (!_session.is_authenticated) return false;
    try {
        return _session.is_authenticated();
    } catch (...) {
        return false;
    }
}

// Never throws; a failed read gives the default scope. Compared with a real account's scope that
// is a different one, so the wallet then looks empty instead of showing a balance of uncertain
// ownership.
AccountScope BillingState::_scope() {
    if (!_session.account_scope) return {};
    try {
        return _session.account_scope();
    } catch (const std::exception& exc) {
        qCDebug(lcBillingState).noquote()
            << QStringLiteral("billing state could not read account scope: %1").arg(QString::fromUtf8(exc.what()));
    } catch (...) {
        qCDebug(lcBillingState).noquote() << QStringLiteral("billing state could not read account scope");
    }
    return {};
}

AttributionOwner BillingState::owner() { return _scope().owner(); }

QString BillingState::confirm_session(const QString& live_session_id, const utils::Json& raw) {
    return attribution.confirm(owner(), live_session_id, raw);
}

// When it returns CHECKOUT_STARTED, on_ready has already run or is left to _finish_checkout; with
// the other two results it is never called. It may therefore run before this function returns.
QString BillingState::request_checkout(ReadyCallback on_ready) {
    if (_checkout_pending) return QString::fromLatin1(CHECKOUT_PENDING);
    if (!checkout_url()) return QString::fromLatin1(CHECKOUT_UNAVAILABLE);
    const bool signed_in = _signed_in();
    // Worked out again after the session was asked, since the settings can expire in between;
    // on_ready must accept no value.
    const std::optional<QString> url = checkout_url();
    if (!signed_in || !checkout_handoff_enabled()) {
        if (on_ready) on_ready(url);
        return QString::fromLatin1(CHECKOUT_STARTED);
    }
    const quint64 seq = ++_checkout_seq;
    auto pending = std::make_unique<PendingCheckout>();
    pending->seq = seq;
    pending->scope = _scope();
    // A missing address is stored as empty text. No validated address equals that, so
    // _finish_checkout will not attach a code.
    pending->url = url.value_or(QString());
    pending->on_ready = std::move(on_ready);
    pending->started_monotonic = _monotonic();
    pending->started_wall = _clock();
    // The record, its timer and the signal stand before the request, whose
    // answer may come before it returns.
    pending->timer = new QTimer(this);
    pending->timer->setSingleShot(true);
    pending->timer->setInterval(CHECKOUT_HANDOFF_WAIT_MS);
    // Captures the number, not the record, so a timeout of an earlier checkout cannot end a later
    // one.
    connect(pending->timer, &QTimer::timeout, this, [this, seq] { _finish_checkout(seq, std::nullopt); });
    pending->timer->start();
    _checkout_pending = std::move(pending);
    emit checkoutPendingChanged(true);
    try {
        // Thrown to reach the handler below, so a missing function finishes with the plain page
        // like a failed request.
        if (!_session.checkout_handoff_request) throw std::runtime_error("no checkout hand-off request");
        _session.checkout_handoff_request([this, seq](const utils::Json& reply) { _finish_checkout(seq, reply); },
                                          [this, seq](const std::exception_ptr&) { _finish_checkout(seq, std::nullopt); });
    } catch (const std::exception& exc) {
        qCDebug(lcBillingState).noquote()
            << QStringLiteral("checkout handoff could not be submitted: %1").arg(QString::fromUtf8(exc.what()));
        // Does nothing if the request had already answered before it threw, so on_ready is not run
        // twice.
        _finish_checkout(seq, std::nullopt);
    } catch (...) {
        qCDebug(lcBillingState).noquote() << QStringLiteral("checkout handoff could not be submitted");
        _finish_checkout(seq, std::nullopt);
    }
    return QString::fromLatin1(CHECKOUT_STARTED);
}

// Reply, error and timeout all end here, and the first to come wins: it takes the record away, and
// the others find none or another number.
void BillingState::_finish_checkout(quint64 seq, const std::optional<utils::Json>& value) {
    if (!_checkout_pending || _checkout_pending->seq != seq) return;
    // Taken out before any signal or callback, so that code run from them can start a new
    // checkout.
    const std::unique_ptr<PendingCheckout> record = std::move(_checkout_pending);
    if (record->timer) {
        record->timer->stop();
        // Deleted later because this call may come from the timer's own timeout signal.
        record->timer->deleteLater();
    }
    const std::optional<QString> url = checkout_url();
    // The code is used only if it came in time, for the same account and the same address, with
    // the hand-off still enabled. If any test fails, for example after a change of language, the
    // current address is opened without it.
    const bool usable = value && !record->late(_clock(), _monotonic()) && record->scope == _scope() &&
                        url == std::optional<QString>(record->url) && checkout_handoff_enabled();
    // The code lives only here and in the address handed over.
    const std::optional<QString> code = usable ? handoff_code(*value) : std::nullopt;
    const bool with_code = url && !url->isEmpty() && code && !code->isEmpty();
    qCInfo(lcBillingState).noquote()
        << QStringLiteral("checkout page: %1").arg(with_code ? QStringLiteral("with sign-in code") : QStringLiteral("plain"));
    // Emitted before the callback, so listeners have seen the wait end by the time the page is
    // opened.
    emit checkoutPendingChanged(false);
    if (record->on_ready) record->on_ready(with_code ? std::optional<QString>(with_handoff(*url, *code)) : url);
}

// True when an older balance is still shown although the latest read did not succeed; a view
// without a payload is not stale.
bool WalletView::stale() const { return payload.has_value() && state != QLatin1String(online_service::WALLET_PRESENT); }

// Parses the stored payload on every call, since the result can depend on the show. The exception
// types listed here become no value; any other reaches the caller.
std::optional<online_service::BillingSnapshot> WalletView::snapshot(const std::optional<QString>& live_session_id) const {
    if (!payload) return std::nullopt;
    try {
        return online_service::BillingSnapshot::from_payload(
            *payload, live_session_id ? std::optional<std::string>(utils::to_utf8(*live_session_id)) : std::nullopt);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::logic_error&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

WalletView BillingState::wallet() {
    // A reader never sees the previous account's balance, even before the reset ran.
    if (_wallet_scope != _scope()) return WalletView{};
    return _wallet;
}

// Clearing the in-flight time lets the new account read its wallet at once instead of waiting for
// the old account's answer.
bool BillingState::_reset_if_scope_changed() {
    const AccountScope current = _scope();
    if (current == _wallet_scope) return false;
    _wallet_scope = current;
    _wallet = WalletView{};
    ++_wallet_seq;  // every read issued before is dropped when it answers
    _wallet_inflight_since.reset();
    return true;
}

// True means that a read was issued, not that it succeeded; a read that fails at once also returns
// true.
bool BillingState::refresh_wallet(const QString& reason) {
    if (!_signed_in()) return false;
    _reset_if_scope_changed();
    const double now = _monotonic();
    // Without the time limit, a read that never answers would block all later ones for this
    // account. After the limit a new number is taken, and the late answer is dropped.
    if (_wallet_inflight_since && now - *_wallet_inflight_since < WALLET_INFLIGHT_GIVE_UP_SECONDS) return false;
    const quint64 seq = ++_wallet_seq;
    const AccountScope scope = _wallet_scope;
    // Set before the request, because the answer may arrive during the call and clears it.
    _wallet_inflight_since = now;
    qCDebug(lcBillingState).noquote() << QStringLiteral("wallet refresh (%1)").arg(reason_text(reason));
    try {
        if (!_session.billing_request) throw std::runtime_error("no wallet read");
        _session.billing_request(
            QStringLiteral("billing_summary"), utils::Json::object(),
            [this, seq, scope](const utils::Json& value) { _on_wallet(seq, scope, value, nullptr); },
            [this, seq, scope](const std::exception_ptr& error) { _on_wallet(seq, scope, std::nullopt, error); });
    } catch (...) {
        _on_wallet(seq, scope, std::nullopt, std::current_exception());
    }
    return true;
}

void BillingState::_on_wallet(quint64 seq, const AccountScope& scope, const std::optional<utils::Json>& value,
                              const std::exception_ptr& error) {
    // Leaves the in-flight time alone, as it belongs to a newer read or was already cleared by the
    // reset.
    if (seq != _wallet_seq) return;
    _wallet_inflight_since.reset();
    // Both are compared because the session may have changed accounts before the reset has run
    // here; the balance must not land under the new account.
    if (scope != _scope() || scope != _wallet_scope) return;
    const WalletView previous = _wallet;
    WalletView next;
    if (!error) {
        const utils::Json reply = value.value_or(utils::Json());
        if (reply.is_object()) {
            const auto superseded = reply.find("superseded");
            // A superseded reply leaves the view as it was and emits nothing.
            if (superseded != reply.end() && utils::json_truthy(*superseded)) return;
        }
        // Read before the summary is checked, so the notices are shown even when the summary is
        // refused.
        const NoticeList notices = reply.is_object() && reply.contains("notices") ? notices_from(reply["notices"]) : NoticeList{};
        // Parsed only as a check; the view stores the raw reply, and WalletView::snapshot parses
        // it again for a given show.
        try {
            (void)online_service::BillingSnapshot::from_payload(reply);
            next = WalletView{QString::fromLatin1(online_service::WALLET_PRESENT), reply, _clock(), notices};
        } catch (const std::exception& rejected) {
            // The summary itself is never logged, only why it was refused.
            qCWarning(lcBillingState).noquote()
                << QStringLiteral("wallet response rejected: %1").arg(QString::fromUtf8(rejected.what()));
            // Keeps the last good balance with its own fetch time, so the view shows how old it
            // is.
            next = WalletView{QString::fromLatin1(online_service::WALLET_UNKNOWN), previous.payload, previous.fetched_at,
                              notices};
        }
    } else {
        // These defaults remain when the thrown object is not a std::exception.
        QString outcome = QString::fromLatin1(online_service::WALLET_UNKNOWN);
        QString type_name = QStringLiteral("unknown_error");
        NoticeList notices;
        try {
            // Rethrown because an exception_ptr gives access to the error's type and payload only
            // through a handler.
            std::rethrow_exception(error);
        } catch (const std::exception& exc) {
            outcome = QString::fromStdString(online_service::classify_wallet_error(exc));
            type_name = QString::fromStdString(utils::error_type_name(exc));
            if (const utils::Json* payload = error_payload(exc); payload && payload->is_object() && payload->contains("error")) {
                const utils::Json& body = (*payload)["error"];
                if (body.is_object() && body.contains("notices")) notices = notices_from(body["notices"]);
            }
        } catch (...) {
        }
        // The kind only: never the message or a response body.
        qCInfo(lcBillingState).noquote() << QStringLiteral("wallet unavailable: %1 (%2)").arg(outcome, type_name);
        // These two outcomes remove the old balance. After any other failure it stays, with its
        // original fetch time.
        const bool dropped = outcome == QLatin1String(online_service::WALLET_NONE) ||
                             outcome == QLatin1String(online_service::WALLET_FORBIDDEN);
        next = dropped ? WalletView{outcome, std::nullopt, std::nullopt, notices}
                       : WalletView{outcome, previous.payload, previous.fetched_at, notices};
    }
    // Stored before the signal, so a slot that calls wallet() already gets the new view.
    _wallet = next;
    emit walletChanged(_wallet);
}

// Also called for profile changes; when the account scope is the same, the wallet stays and no
// signal goes out.
void BillingState::_on_account_changed() {
    if (_reset_if_scope_changed()) emit walletChanged(_wallet);
}

}  // namespace tarvo::core
