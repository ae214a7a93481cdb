/*
 * Presents the ticket cell from a few stored facts: the last server state, the sign-in, the
 * entitlement, whether a script is loaded and the audience address. Setters for script and access
 * store their value and run apply_state again with the state already held, so buttons, status and
 * detail line are worked out together. With ticketing switched off the same widgets serve a
 * smaller cell, in which the server state has no effect on what is shown. Clicks change nothing
 * here and go out as signals.
 */
#include "app/views/live_control_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_fit.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

using core::TicketServerState;

namespace {

// The second rule matches the dynamic property ticketActive, which apply_state sets as a bool and
// the stylesheet compares as the text "true". The property name and the object names set in
// _build_ui must stay in step with these selectors.
const char* const CELL_QSS =
    "QFrame#ticketControlCell { background: $chrome_tile; border: 1px solid transparent; border-radius: 10px; }\n"
    "QFrame#ticketControlCell[ticketActive=\"true\"] { background: $warning_soft; border-color: $warning; }\n"
    "QLabel#ticketControlTitle { color: $text; font-size: $font_body; font-weight: 700; background: transparent; }\n"
    "QLabel#ticketControlState, QLabel#ticketControlDetail { color: $text_secondary; font-size: $font_caption; "
    "background: transparent; }\n";

// Turns a level such as "ok" or "pending" into a colour token and hands it to the theme as a $
// name, so no colour value is fixed here.
void set_level_colour(QLabel* label, const QString& level) {
    ui::themed(label, QStringLiteral("color: $") + ui::status_token(level) + QStringLiteral(";"));
}

}  // namespace

// An explicit argument wins over the edition's setting, including an explicit false. The choice is
// made once, and _build_ui and apply_state both branch on it.
TicketControlBar::TicketControlBar(QWidget* parent, std::optional<bool> ticketing_enabled)
    : QFrame(parent), _ticketing_enabled(ticketing_enabled ? *ticketing_enabled : edition::ticketing_enabled()) {
    setObjectName(QStringLiteral("ticketControlCell"));
    _server_detail_text = i18n::tr("从服务器读取票根发放状态");
    // The widgets must exist before apply_state, which writes to the labels and buttons without
    // checking the pointers.
    _build_ui();
    apply_state(TicketServerState::UNKNOWN);
}

void TicketControlBar::_build_ui() {
    setMinimumHeight(118);
    ui::themed(this, QString::fromUtf8(CELL_QSS));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 10, 14, 10);
    root->setSpacing(7);

    auto* heading = new QHBoxLayout();
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(8);
    title_label = new QLabel(this);
    title_label->setObjectName(QStringLiteral("ticketControlTitle"));
    title_label->setWordWrap(true);
    ui::set_text(title_label, i18n::tr("票根管理"));
    state_label = new QLabel(this);
    state_label->setObjectName(QStringLiteral("ticketControlState"));
    ui::set_text(state_label, i18n::tr("尚未同步"));
    heading->addWidget(title_label, 1);
    heading->addWidget(state_label);
    root->addLayout(heading);

    toc_label = new QLabel(this);
    toc_label->setObjectName(QStringLiteral("ticketControlDetail"));
    toc_label->setWordWrap(true);
    ui::set_text(toc_label, i18n::tr("从服务器读取票根发放状态"));
    root->addWidget(toc_label);

    ticket_btn = new ui::native::PrimaryPushButton(QString(), this);
    ui::set_text(ticket_btn, i18n::tr("同步票根状态"));
    ui::set_tool_tip(ticket_btn, i18n::tr("同步服务端状态，或管理票根发放"));
    root->addWidget(ticket_btn);

    auto* actions = new ui::ActionRowLayout(nullptr, 7, true);
    end_btn = new ui::native::PushButton(QString(), this);
    ui::set_text(end_btn, i18n::tr("结束发放"));
    ui::set_tool_tip(end_btn, i18n::tr("只结束服务端票根发放，不影响联机字幕"));
    // Both secondary buttons start hidden; apply_state shows them when the state or the address
    // calls for it.
    end_btn->hide();
    qr_btn = new ui::native::PushButton(QString(), this);
    ui::set_text(qr_btn, i18n::tr("显示/保存观众二维码"));
    ui::set_tool_tip(qr_btn, i18n::tr("显示/保存观众二维码"));
    qr_btn->hide();
    actions->addWidget(end_btn);
    actions->addWidget(qr_btn);
    root->addLayout(actions);

    // The click's checked flag is dropped: each request carries no value.
    connect(ticket_btn, &QPushButton::clicked, this, [this] { emit startRequested(); });
    connect(end_btn, &QPushButton::clicked, this, [this] { emit endRequested(); });
    connect(qr_btn, &QPushButton::clicked, this, [this] { emit qrRequested(); });

    // The smaller cell reuses the widgets built above and overrides their texts. The main button
    // still emits startRequested, so the receiver has to know which mode the cell is in.
    if (!_ticketing_enabled) {
        setMinimumHeight(0);
        ui::set_text(title_label, i18n::tr("票根"));
        state_label->hide();
        end_btn->hide();
        ui::set_text(ticket_btn, i18n::tr("发放票根"));
        ui::set_tool_tip(ticket_btn, QString());
    }
}

// An entitlement that has not arrived yet compares unequal to true, so "unknown" counts as "may
// not manage".
bool TicketControlBar::_can_manage() const { return _authenticated && _entitlement_available == true; }

void TicketControlBar::apply_state(TicketServerState state) {
    // Stored before anything else, because the detail text below reads _state and the setters
    // replay it later.
    _state = state;
    if (!_ticketing_enabled) {
        // Without ticketing the main button stays enabled even when signed out or with no script
        // loaded.
        ticket_btn->setEnabled(true);
        end_btn->hide();
        qr_btn->setVisible(!_entry_url.isEmpty());
        _refresh_detail_text();
        return;
    }
    const bool active = state == TicketServerState::ACTIVE;
    const bool can_manage = _can_manage();
    i18n::LocalizedText button_text;
    bool button_enabled = false;
    i18n::LocalizedText state_text;
    QString level;
    // SYNCING, OPENING and CLOSING leave button_enabled at false, so no second request can be
    // clicked while one is under way.
    switch (state) {
    case TicketServerState::SYNCING:
        button_text = i18n::tr("正在同步…");
        state_text = i18n::tr("同步中");
        level = QStringLiteral("pending");
        break;
    case TicketServerState::OPENING:
        button_text = i18n::tr("正在提交…");
        state_text = i18n::tr("提交中");
        level = QStringLiteral("pending");
        break;
    case TicketServerState::CLOSING:
        button_text = i18n::tr("管理票根发放");
        state_text = i18n::tr("正在结束");
        level = QStringLiteral("pending");
        break;
    case TicketServerState::ACTIVE:
        button_text = i18n::tr("管理票根发放");
        // Managing a running issue needs no loaded script, unlike starting one in the INACTIVE
        // case.
        button_enabled = can_manage;
        state_text = i18n::tr("● 发放中");
        level = QStringLiteral("ok");
        break;
    case TicketServerState::INACTIVE:
        button_text = i18n::tr("开启票根发放");
        button_enabled = _script_available && can_manage;
        state_text = i18n::tr("未发放");
        level = QStringLiteral("muted");
        break;
    // UNKNOWN ends up here: the button then offers a sync, which needs access but no script.
    default:
        button_text = i18n::tr("同步票根状态");
        button_enabled = can_manage;
        state_text = i18n::tr("状态未知");
        level = QStringLiteral("warning");
        break;
    }
    ui::set_text(ticket_btn, button_text);
    ticket_btn->setEnabled(button_enabled);

    const bool closing = state == TicketServerState::CLOSING;
    // While closing, the button stays visible but disabled, so the user sees the progress text in
    // the place that was clicked.
    end_btn->setVisible(active || closing);
    // Ending asks for a sign-in but not for the entitlement. With ACTIVE, signed in and
    // entitlement false, ticket_btn is disabled while end_btn still works, which matches the
    // sentence in _refresh_detail_text.
    end_btn->setEnabled(active && _authenticated);
    ui::set_text(end_btn, closing ? i18n::tr("正在结束…") : i18n::tr("结束发放"));

    qr_btn->setVisible(!_entry_url.isEmpty());
    ui::set_text(state_label, state_text);
    set_level_colour(state_label, level);
    _refresh_detail_text();

    setProperty("ticketActive", active);
    // Qt does not re-evaluate property selectors when a dynamic property changes; without unpolish
    // and polish the tile would keep its old background.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

// Writes straight to the label and stores nothing, so the next apply_state replaces it with the
// text for the state.
void TicketControlBar::set_state_text(const QString& text, const QString& level) {
    ui::set_text(state_label, text);
    set_level_colour(state_label, level);
}

void TicketControlBar::set_toc_text(const QString& text, const QString& level) {
    // Kept even when it can't be shown yet: the detail line uses it once the account is signed in
    // and entitled.
    _server_detail_text = text;
    _server_detail_level = level;
    _refresh_detail_text();
}

void TicketControlBar::set_entry_url(const QString& entry_url) {
    // An address of nothing but white space becomes empty and hides the QR button.
    _entry_url = utils::strip(entry_url);
    qr_btn->setVisible(!_entry_url.isEmpty());
    // With ticketing on, the detail line does not depend on the address, so there is nothing to
    // redraw.
    if (!_ticketing_enabled) _refresh_detail_text();
}

void TicketControlBar::set_script_available(bool available) {
    _script_available = available;
    // Replays the held state, since a loaded script decides whether the INACTIVE button is
    // enabled.
    apply_state(_state);
}

void TicketControlBar::set_access_state(bool authenticated, std::optional<bool> entitlement_available) {
    _authenticated = authenticated;
    _entitlement_available = entitlement_available;
    apply_state(_state);
}

void TicketControlBar::_refresh_detail_text() {
    if (!_ticketing_enabled) {
        // An address outranks the sign-in check: if one is present, the scan hint appears even
        // when signed out.
        if (!_entry_url.isEmpty())
            ui::set_text(toc_label, i18n::tr("观众扫描二维码即可进入联机字幕"));
        else if (!_authenticated)
            ui::set_text(toc_label, i18n::tr("登录后可显示观众入口二维码"));
        else
            ui::set_text(toc_label, i18n::tr("正在准备观众入口二维码…"));
        set_level_colour(toc_label, QStringLiteral("muted"));
        return;
    }
    QString level;
    // The first unmet condition decides the line: not signed in, entitlement still unknown,
    // entitlement refused, and only then the server's text.
    if (!_authenticated) {
        ui::set_text(toc_label, i18n::tr("登录后可使用票根功能"));
        level = QStringLiteral("warning");
    } else if (!_entitlement_available) {
        ui::set_text(toc_label, i18n::tr("正在确认账号权限…"));
        level = QStringLiteral("pending");
    } else if (!*_entitlement_available && _state == TicketServerState::ACTIVE) {
        // This case comes before the general refusal so that the user learns that the end button
        // still works.
        ui::set_text(toc_label, i18n::tr("当前账号无票根权限；仍可结束现有发放"));
        level = QStringLiteral("warning");
    } else if (!*_entitlement_available) {
        ui::set_text(toc_label, i18n::tr("当前账号未开通票根权限"));
        level = QStringLiteral("warning");
    } else {
        // The server's own text, already in the interface language.
        ui::set_text(toc_label, _server_detail_text);
        level = _server_detail_level;
    }
    set_level_colour(toc_label, level);
}

}  // namespace tarvo::views
