/*
 * Opens the checkout page in the browser and runs the live-minutes window. show_billing_window()
 * keeps one open window per owner; the window draws the shared billing state's wallet, asks for a
 * fresh read at once and on a timer, and follows a present wallet with a request for the charge
 * records. Answers arrive later, so request callbacks hold a QPointer, and the window checks its
 * active flag, the request number and the account scope taken at construction. While an address
 * with a fragment is being opened, a message handler cuts that fragment out of Qt's log output.
 */
#include "app/views/billing_dialog.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>

#include "app/core/billing_state.h"
#include "app/core/online_service/billing.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

namespace {

std::function<bool(const QString&)>& url_opener() {
    static std::function<bool(const QString&)> opener;
    return opener;
}

bool open_in_browser(const QString& address) {
    if (url_opener()) return url_opener()(address);
    return QDesktopServices::openUrl(QUrl(address));
}

// The innermost guard; each guard is fixed before it is published and
// stays unchanged until its handler is replaced again, so the handler,
// which Qt may call on any thread, only reads.
std::atomic<const _redacted_qt_messages*>& innermost_guard() {
    static std::atomic<const _redacted_qt_messages*> guard{nullptr};
    return guard;
}

}  // namespace

void _redacted_qt_messages::_handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const _redacted_qt_messages* guard = innermost_guard().load();
    QString text = message;
    // Every secret of every nested guard goes; the program's handler gets the rest.
    QtMessageHandler outermost = nullptr;
    // Walks from the innermost guard outwards. With a guard for "abc" inside one for "xyz", both
    // words are replaced, and outermost ends as the handler the program had before the first
    // guard.
    for (const _redacted_qt_messages* g = guard; g; g = g->_outer) {
        text.replace(g->_secret, QStringLiteral("<redacted>"));
        outermost = g->_replaced;
    }
    if (outermost) {
        outermost(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

_redacted_qt_messages::_redacted_qt_messages(const QString& secret) : _secret(secret), _outer(innermost_guard().load()) {
    innermost_guard().store(this);
    _replaced = qInstallMessageHandler(&_redacted_qt_messages::_handle);
    // A nested install gets _handle itself back; keeping that as the replaced handler would make
    // _handle call itself without end.
    if (_outer) _replaced = _outer->_replaced;  // the outer guard's handler is this one's own
}

// Guards must end in the reverse order of their creation, as local objects do. An inner one leaves
// _handle in place for the outer; the last one puts the program's handler back.
_redacted_qt_messages::~_redacted_qt_messages() {
    qInstallMessageHandler(_outer ? &_redacted_qt_messages::_handle : _replaced);
    innermost_guard().store(_outer);
}

void set_url_opener_for_tests(std::function<bool(const QString& address)> opener) {
    url_opener() = std::move(opener);
}

bool _open_url(const QString& address) {
    const int hash = address.indexOf(QLatin1Char('#'));
    // For "pay#abc" hash is 3 and the fragment "abc". Without a fragment there is nothing to hide,
    // and an empty text must not reach the guard, whose replace() would match everywhere.
    const QString fragment = hash < 0 ? QString() : address.mid(hash + 1);
    if (fragment.isEmpty()) return open_in_browser(address);
    _redacted_qt_messages guard(fragment);
    return open_in_browser(address);
}

// Hands back the outcome code of request_checkout(). on_done gets nullopt when no address came,
// otherwise whether the browser opened; with a null state it is not called at all.
QString open_checkout_page(core::BillingState* state, std::function<void(std::optional<bool> opened)> on_done) {
    if (!state) return QString::fromLatin1(core::CHECKOUT_UNAVAILABLE);
    return state->request_checkout([on_done = std::move(on_done)](const std::optional<QString>& url) {
        if (!url || url->isEmpty()) {
            if (on_done) on_done(std::nullopt);
            return;
        }
        const bool opened = _open_url(*url);
        if (on_done) on_done(opened);
    });
}

i18n::LocalizedText checkout_opened_text(std::optional<bool> opened) {
    // An unset value compares unequal to true and so gets the failure sentence as well.
    if (opened == true) return i18n::tr("收银页已打开。完成后请返回此处刷新余额。");
    return i18n::tr("无法打开浏览器，请稍后重试。");
}

std::optional<i18n::LocalizedText> wallet_balance_text(const std::optional<core::WalletView>& view) {
    if (!view) return std::nullopt;
    const std::optional<core::online_service::BillingSnapshot> snapshot = view->snapshot();
    // Tested before the snapshot, so these two states hide the line even if figures exist.
    if (view->state == QLatin1String(core::online_service::WALLET_NONE) ||
        view->state == QLatin1String(core::online_service::WALLET_FORBIDDEN))
        return std::nullopt;
    if (!snapshot) return i18n::tr("余额：未获取");
    // The sentence names available, debt, frozen; the summary lists them otherwise.
    i18n::LocalizedText line = i18n::tr("可用 {v0} 分钟 · 欠费 {v1} 分钟 · 退款冻结 {v2} 分钟",
                                        {{QStringLiteral("v0"), static_cast<long long>(snapshot->available)},
                                         {QStringLiteral("v1"), static_cast<long long>(snapshot->debt)},
                                         {QStringLiteral("v2"), static_cast<long long>(snapshot->frozen)}});
    if (view->stale() && view->fetched_at) {
        // fetched_at is in seconds: 90.5 becomes 90500 ms. The time is added for stale figures
        // alone, to show their age.
        const QString time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*view->fetched_at * 1000.0))
                                 .toLocalTime()
                                 .toString(QStringLiteral("HH:mm"));
        return i18n::JoinedText({line, QStringLiteral(" · "), i18n::tr("更新于 {v0}", {{QStringLiteral("v0"), time}})});
    }
    return line;
}

namespace {

// Wallet windows of owners; an owner without a parent widget has one slot.
constexpr const char* BILLING_WINDOW_PROPERTY = "_billing_window";

QPointer<BillingDialog>& parentless_billing_window() {
    static QPointer<BillingDialog> window;
    return window;
}

// A charge's minutes as sent: integers and fractions keep their form.
i18n::TextValue minutes_value(const utils::Json& entry) {
    const auto found = entry.find("charged_minutes");
    // A missing or null charge counts as 0; 2 stays an integer, 2.5 a fraction, and a string goes
    // through identifier_text().
    if (found == entry.end() || found->is_null()) return i18n::TextValue(0);
    if (found->is_number_integer()) return i18n::TextValue(found->get<long long>());
    if (found->is_number_float()) return i18n::TextValue(found->get<double>());
    return i18n::TextValue(utils::identifier_text(*found));
}

}  // namespace

BillingDialog::BillingDialog(QWidget* parent, core::UserSession* session_)
    : QDialog(parent), session(session_), state(session_ ? session_->billing_state() : nullptr) {
    // The object deletes itself after closing, which is why callbacks handed to later requests
    // hold a QPointer rather than a bare this.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    ui::set_window_title(this, i18n::tr("直播时长"));
    resize(420, 280);
    // Fixed for the window's life; a session that moves to another account no longer matches it,
    // and the window closes or ignores the answer.
    if (session) scope = session->account_scope();

    auto* layout = new QVBoxLayout(this);
    balance = new QLabel(this);
    ui::set_text(balance, i18n::tr("余额：未获取"));
    notice = new QLabel(this);
    usage = new QLabel(this);
    for (QLabel* label : {balance, notice, usage}) {
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    notice->hide();
    hint = new QLabel(this);
    ui::set_text(hint, _default_hint());
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* row = new QHBoxLayout();
    refresh_button = new QPushButton(this);
    ui::set_text(refresh_button, i18n::tr("刷新"));
    purchase_button = new QPushButton(this);
    ui::set_text(purchase_button, i18n::tr("去购买"));
    row->addWidget(refresh_button);
    row->addWidget(purchase_button);
    layout->addLayout(row);
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh(); });
    connect(purchase_button, &QPushButton::clicked, this, [this] { open_purchase(); });

    timer = new QTimer(this);
    timer->setInterval(REFRESH_INTERVAL_MS);
    connect(timer, &QTimer::timeout, this, [this] { refresh(); });

    if (session) {
        _subscriptions[0] = connect(session, &core::UserSession::logged_out, this, [this] { account_changed(); });
        _subscriptions[1] = connect(session, &core::UserSession::logged_in, this, [this] { account_changed(); });
        _subscriptions[2] = connect(session, &core::UserSession::profile_changed, this, [this] { account_changed(); });
    }
    if (state) {
        _subscriptions[3] = connect(state, &core::BillingState::walletChanged, this,
                                    [this](const core::WalletView& view) { _wallet_changed(view); });
        _subscriptions[4] = connect(state, &core::BillingState::entryChanged, this, [this] { _entry_changed(); });
        _subscriptions[5] = connect(state, &core::BillingState::checkoutPendingChanged, this,
                                    [this](bool pending) { _checkout_pending_changed(pending); });
    }

    // The signals report changes from here on, so the present state is applied by hand, the known
    // wallet included; the timer fires first after a full interval, hence the direct refresh().
    _entry_changed();
    if (state && state->checkout_pending()) _checkout_pending_changed(true);
    _render(state ? state->wallet() : core::WalletView{});
    timer->start();
    refresh();
}

i18n::LocalizedText BillingDialog::_default_hint() { return i18n::tr("购买在浏览器中完成，请使用同一账户登录。"); }

bool BillingDialog::_alive() const { return active; }

bool BillingDialog::_current(int request) const {
    // If request 3 is waiting and a new wallet raises sequence to 4, the answer to 3 is dropped
    // here; closing raises it too.
    return active && request == sequence && session && scope == session->account_scope();
}

void BillingDialog::account_changed() {
    if (!session) return;
    // A profile change of the same signed-in account leaves the window open.
    if (!(scope == session->account_scope()) || !session->is_authenticated()) close();
}

void BillingDialog::_entry_changed() {
    if (!active) return;
    const bool available = state && state->checkout_url().has_value();
    purchase_button->setVisible(available);
    purchase_button->setEnabled(!(state && state->checkout_pending()));
    hint->setVisible(available);
}

void BillingDialog::_checkout_pending_changed(bool pending) {
    if (!_alive()) return;
    purchase_button->setEnabled(!pending);
    ui::set_text(hint, pending ? i18n::tr("正在打开收银页…") : _default_hint());
}

void BillingDialog::open_purchase() {
    if (!active) return;
    // The completion can come up to the hand-off wait later, after closing.
    QPointer<BillingDialog> self(this);
    const QString outcome = open_checkout_page(state, [self](std::optional<bool> opened) {
        if (self) self->_checkout_done(opened);
    });
    // The entry is read again, as the checkout address may have gone since the button was shown.
    if (self && outcome == QLatin1String(core::CHECKOUT_UNAVAILABLE)) _entry_changed();
}

void BillingDialog::_checkout_done(std::optional<bool> opened) {
    if (!_alive()) return;
    // No address came, so no page was tried; the button state is brought up to date and the hint
    // is left alone.
    if (!opened) {
        _entry_changed();
        return;
    }
    ui::set_text(hint, checkout_opened_text(opened));
}

void BillingDialog::refresh() {
    if (!active) return;
    // Disabled before the call, so that a wallet change arriving inside it can enable the button
    // again and have the last word.
    refresh_button->setEnabled(false);
    // No read started: nobody signed in, or another read is still awaited.
    if (!state || !state->refresh_wallet(QStringLiteral("dialog"))) refresh_button->setEnabled(true);
}

void BillingDialog::_wallet_changed(const core::WalletView& view) {
    if (!active || !session || !(scope == session->account_scope())) return;
    refresh_button->setEnabled(true);
    _render(view);
    if (view.state != QLatin1String(core::online_service::WALLET_PRESENT)) return;
    // Taken before the call: during the back-off the error arrives inside it.
    const int request = ++sequence;
    QPointer<BillingDialog> self(this);
    // Both callbacks end in _statements(); a failure passes nullopt and shows the usage as not
    // fetched.
    session->billing_request(
        QStringLiteral("billing_statements"), utils::Json::object(),
        [self, request](const utils::Json& value) {
            if (self) self->_statements(request, value);
        },
        [self, request](std::exception_ptr) {
            if (self) self->_statements(request, std::nullopt);
        });
}

void BillingDialog::_render(const core::WalletView& view) {
    if (const std::optional<i18n::LocalizedText> text = wallet_balance_text(view)) {
        ui::set_text(balance, *text);
        balance->setVisible(true);
    } else {
        balance->setVisible(false);
    }
    if (view.state != QLatin1String(core::online_service::WALLET_PRESENT)) ui::set_text(usage, QString());
    const QString notices = core::notices_text(view.notices, i18n::current_language()).value_or(QString());
    ui::set_text(notice, notices);
    notice->setVisible(!notices.isEmpty());
}

void BillingDialog::_statements(int request, const std::optional<utils::Json>& value) {
    if (!_current(request)) return;
    const utils::Json* items = nullptr;
    if (value && value->is_object()) {
        const auto found = value->find("items");
        if (found != value->end()) items = &*found;
    }
    // No answer, a non-object, a missing list and a list of the wrong type all read as not
    // fetched; an empty list is a real answer with its own sentence.
    if (!items || !items->is_array()) {
        ui::set_text(usage, i18n::tr("用量：未获取"));
        return;
    }
    if (items->empty()) {
        ui::set_text(usage, i18n::tr("暂无计费记录"));
        return;
    }
    std::vector<i18n::TextValue> lines;
    int taken = 0;
    for (const utils::Json& entry : *items) {
        // taken counts entries looked at, not lines made. If USAGE_LINES were 3, object, number,
        // object, object would give two lines: the number uses up the second place and the fourth
        // entry ends the loop.
        if (taken++ == USAGE_LINES) break;
        if (!entry.is_object()) continue;  // skipped, not replaced by a later entry
        const auto id = entry.find("live_session_id");
        const QString session_id = id == entry.end() || id->is_null() ? QString() : utils::identifier_text(*id);
        lines.emplace_back(i18n::tr("场次 {v0} · 已扣 {v1} 分钟",
                                    {{QStringLiteral("v0"), utils::code_point_left(session_id, SESSION_ID_SHOWN)},
                                     {QStringLiteral("v1"), minutes_value(entry)}}));
    }
    // Records came, but none looked at was an object; the label is emptied, since saying there are
    // no records would be untrue.
    if (lines.empty()) {
        ui::set_text(usage, QString());
        return;
    }
    ui::set_text(usage, i18n::join_text(QStringLiteral("\n"), lines));
}

void BillingDialog::closeEvent(QCloseEvent* event) {
    // The object outlives this event until its deferred deletion, so QPointer checks still pass;
    // the cleared flag and the raised sequence are what stop late answers.
    active = false;
    ++sequence;
    timer->stop();
    // A connection whose object is gone simply fails to disconnect.
    for (QMetaObject::Connection& connection : _subscriptions) QObject::disconnect(connection);
    QDialog::closeEvent(event);
}

BillingDialog* billing_window_of(QWidget* parent) {
    BillingDialog* window = nullptr;
    if (!parent) {
        window = parentless_billing_window().data();
    } else {
        window = qobject_cast<BillingDialog*>(parent->property(BILLING_WINDOW_PROPERTY).value<QObject*>());
    }
    // A closed window waits for its deletion; it no longer counts.
    return window && window->active ? window : nullptr;
}

void show_billing_window(QWidget* parent, core::UserSession* session) {
    if (!session) return;
    core::BillingState* state = session->billing_state();
    if (!state || !state->entry_visible() || !session->is_authenticated()) return;
    BillingDialog* window = billing_window_of(parent);
    if (!window) {
        window = new BillingDialog(parent, session);
        if (!parent) {
            parentless_billing_window() = window;
        } else {
            parent->setProperty(BILLING_WINDOW_PROPERTY, QVariant::fromValue<QObject*>(window));
            QPointer<QWidget> owner(parent);
            // A closed window can be destroyed after its successor took the property. The
            // comparison leaves the successor's entry alone; window serves as an address and is
            // not dereferenced. owner is checked because the parent may be going away itself.
            QObject::connect(window, &QObject::destroyed, parent, [owner, window] {
                if (owner && owner->property(BILLING_WINDOW_PROPERTY).value<QObject*>() == window)
                    owner->setProperty(BILLING_WINDOW_PROPERTY, QVariant());
            });
        }
    }
    window->show();
    window->raise();
}

}  // namespace tarvo::views
