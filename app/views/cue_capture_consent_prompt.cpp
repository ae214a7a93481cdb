/*
 * Builds the opt-in card for cue-timing capture and decides whether to offer it.
 * maybe_show_consent_prompt is the way in: it stops early when the feature is not offered, capture
 * is on by default, the prompt is not due or a show is running, and otherwise creates the card and
 * opens it. The card leaves the screen through put_away, which is reached from its buttons, from a
 * change in the consent object, or from a show signal once the busy test confirms that a show
 * runs. The answer is stored in the consent object; the card itself keeps just a closed flag.
 */
#include "app/views/cue_capture_consent_prompt.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/announcements.h"
#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/core/cue_capture/cue_capture_notice.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/integrations/privacy_policy.h"
#include "app/ui/native/icons.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"
#include "app/utils/error_names.h"
#include "app/views/fluent_dialog_base.h"
#include "app/views/fluent_main_window.h"
#include "app/views/main_console_window.h"
#include "app/views/privacy_policy_link.h"

Q_LOGGING_CATEGORY(lcConsentPrompt, "app.views.cue_capture_consent_prompt")

namespace tarvo::views {

const char* const CARD_QSS =
    "\nQFrame#cueCaptureConsentPrompt {\n"
    "    background-color: $surface;\n"
    "    border: 1px solid $border_strong;\n"
    "    border-radius: 12px;\n"
    "}\n";

const i18n::LocalizedText& CONSENT_TITLE() {
    static const i18n::LocalizedText title = i18n::tr("帮助改进字幕追踪");
    return title;
}

const std::vector<i18n::LocalizedText>& CONSENT_PARAGRAPHS() {
    static const std::vector<i18n::LocalizedText> paragraphs{
        i18n::tr("开启后，Tarvo 会在演出时记录字幕切换的时机，并上传给我们，用来改进字幕追踪。"),
        i18n::tr("会记录：切换时机；每条字幕的序号、长度和角色编号等数字；演出日期和时长；字幕语言、软件版本和系统类型；一个随机编号，只用来看出两场演出是否用了同一份剧本文件，从它看不出是哪部剧本。"),
        i18n::tr("不会记录：台词、角色名、剧本名、账号信息。"),
        i18n::tr("联机字幕开启期间不收集，开启时正在记录的这一段也会删除。"),
        i18n::tr("这些数据不与账号关联，我们不会尝试关联。"),
        i18n::tr("随时可以在设置中关闭。关闭后，这台电脑上还没上传的数据会被删除；已上传的数据不能撤回。"),
    };
    return paragraphs;
}

void add_consent_text(QBoxLayout* layout, QWidget* parent) {
    for (const i18n::LocalizedText& paragraph : CONSENT_PARAGRAPHS()) {
        auto* label = new QLabel(parent);
        ui::set_text(label, paragraph);
        label->setProperty("role", "hint");
        label->setWordWrap(true);
        layout->addWidget(label);
    }
}

PrivacyPolicyLink* consent_privacy_link(QWidget* parent) {
    // The published page's address in hand: the server's configuration
    // never redirects this link.
    return new PrivacyPolicyLink(parent, [] {
        // Sets the address and leaves the other fields at their defaults. The lambda captures
        // nothing, so the link can call it long after this function has returned.
        comm::userbackend::FrontendConfig record;
        record.privacy_policy_url = QString::fromLatin1(integrations::PRIVACY_POLICY_FALLBACK_URL);
        return std::optional<comm::userbackend::FrontendConfig>(record);
    });
}

// ---- the card ----

CueCaptureConsentPrompt::CueCaptureConsentPrompt(QWidget* host, core::cue_capture::CueCaptureConsent* consent,
                                                 BusyTest busy, const std::vector<ShowSignal>& show_signals)
    : QFrame(host), _host(host), _consent(consent), _busy(std::move(busy)) {
    // Must match the selector in CARD_QSS, or the card loses its background, border and rounded
    // corners.
    setObjectName(QStringLiteral("cueCaptureConsentPrompt"));
    // An explicit hide keeps the host's own show() from revealing the card before open() has
    // placed it.
    hide();
    apply_dialog_style(this, QString::fromUtf8(CARD_QSS));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 16);
    layout->setSpacing(8);

    auto* heading = new QHBoxLayout();
    auto* title = new QLabel(this);
    ui::set_text(title, CONSENT_TITLE());
    title->setProperty("role", "section");
    heading->addWidget(title, 1);
    close_button = new QToolButton(this);
    close_button->setIcon(ui::native::icon(ui::native::Icon::CLOSE));
    close_button->setIconSize(QSize(14, 14));
    ui::set_tool_tip(close_button, i18n::tr("关闭"));
    ui::set_accessible_name(close_button, i18n::tr("关闭"));
    heading->addWidget(close_button);
    layout->addLayout(heading);

    add_consent_text(layout, this);

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(0, 6, 0, 0);
    privacy_link = consent_privacy_link(this);
    actions->addWidget(privacy_link);
    actions->addStretch(1);
    decline_button = new ui::native::PushButton(QString(), this);
    ui::set_text(decline_button, i18n::tr("不用了"));
    actions->addWidget(decline_button);
    accept_button = new ui::native::PrimaryPushButton(QString(), this);
    ui::set_text(accept_button, i18n::tr("开启"));
    actions->addWidget(accept_button);
    layout->addLayout(actions);

    connect(close_button, &QToolButton::clicked, this, [this] { _decline(); });
    connect(decline_button, &QPushButton::clicked, this, [this] { _decline(); });
    connect(accept_button, &QPushButton::clicked, this, [this] { _accept(); });
    // Only a click answers: a stray Space or Return never reaches them.
    for (QWidget* button : {static_cast<QWidget*>(close_button), static_cast<QWidget*>(decline_button),
                            static_cast<QWidget*>(accept_button)})
        button->setFocusPolicy(Qt::ClickFocus);

    // A choice made elsewhere settles the question too, so the card goes away without calling
    // choose().
    if (consent) connect(consent, &core::cue_capture::CueCaptureConsent::changed, this, [this] { put_away(); });
    // The show signals arrive as QMetaMethod values, so the slot has to be one as well. It is
    // found by its text: renaming the slot without changing this string gives index -1 and the
    // connections fail. Having no parameters, it fits signals with any arguments.
    const QMetaMethod handler = metaObject()->method(metaObject()->indexOfSlot("_on_show_state_changed()"));
    for (const ShowSignal& s : show_signals)
        if (s.sender && s.signal.isValid()) connect(s.sender, s.signal, this, handler);
    if (i18n::LanguageEvents* events = i18n::events())
        connect(events, &i18n::LanguageEvents::changed, this, [this] { _on_language_changed(); });
    // The card sits in no layout of the host, so it has to watch for the host's resizes and move
    // itself.
    if (host) host->installEventFilter(this);
}

void CueCaptureConsentPrompt::open() {
    // The question is used up from this moment, whatever happens next.
    if (_consent) _consent->mark_prompt_shown();
    // Applies the style sheet first, because borders and fonts change the height that _place()
    // measures.
    ensurePolished();
    _place();
    show();
    raise();
}

// May be called repeatedly. deleteLater() frees the card once control is back in the event loop,
// and until then another signal can still arrive; the flag turns that second call into a no-op.
void CueCaptureConsentPrompt::put_away() {
    if (_closed) return;
    _closed = true;
    if (_host) _host->removeEventFilter(this);
    hide();
    deleteLater();
}

// Closing comes first, so a changed signal sent during choose() finds the card already closed. The
// deferred deletion keeps this object alive for the second line.
void CueCaptureConsentPrompt::_accept() {
    put_away();
    if (_consent) _consent->choose(true);
}

// The close button ends here as well as the decline button, so dismissing the card is stored as a
// refusal.
void CueCaptureConsentPrompt::_decline() {
    put_away();
    if (_consent) _consent->choose(false);
}

// The signal says that something changed, not what, so the busy test is asked again; a show that
// has just ended leaves the card up. Exceptions stop here because they must not travel through
// Qt's signal delivery.
void CueCaptureConsentPrompt::_on_show_state_changed() {
    try {
        if (_show_running(_busy)) put_away();
    } catch (...) {
        qCWarning(lcConsentPrompt).noquote() << QStringLiteral("Putting away the consent prompt failed")
                                             << utils::exception_message(std::current_exception());
    }
}

// Text in another language can wrap to a different number of lines, so the card is measured and
// placed again.
void CueCaptureConsentPrompt::_on_language_changed() {
    privacy_link->refresh();
    _place();
}

// Returning false lets the host handle its events as usual.
bool CueCaptureConsentPrompt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _host && event->type() == QEvent::Resize) _place();
    return false;
}

// Pins the card to the bottom right corner. In a 1000 by 700 host a card 300 high gets width 440,
// x 540 and y 380. A host 400 wide narrows it to 360 at x 20. If the host is too low, y stays at
// 20, so the top remains visible and the bottom is cut off.
void CueCaptureConsentPrompt::_place() {
    if (!_host) return;
    const int host_width = _host->width();
    const int host_height = _host->height();
    const int width = std::min(CARD_WIDTH, host_width - 2 * CARD_MARGIN);
    // The word-wrapped labels make the height depend on the width, so the width is settled first.
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    const int x = host_width - width - CARD_MARGIN;
    const int y = std::max(CARD_MARGIN, host_height - height - CARD_MARGIN);
    setGeometry(x, y, width, height);
}

// ---- the offer ----

bool _show_running(const BusyTest& busy) {
    try {
        return static_cast<bool>(busy());
    } catch (...) {
        qCDebug(lcConsentPrompt).noquote() << QStringLiteral("Reading the show state failed; treating it as running")
                                           << utils::exception_message(std::current_exception());
        return true;
    }
}

// The host may be the outer shell, whose inner() is the console, or the console itself; with
// another kind of widget nothing happens. The announcements open if the notice is still unread and
// no show is running.
void _open_unread_notice(QWidget* host, const BusyTest& busy) {
    MainConsoleWindow* console = nullptr;
    if (auto* shell = qobject_cast<PelsaFluentWindow*>(host)) console = shell->inner();
    else console = qobject_cast<MainConsoleWindow*>(host);
    if (!console) return;
    const core::AnnouncementSnapshot* snapshot = console->announcements_snapshot();
    if (!snapshot) return;
    if (!snapshot->unread_ids.count(QString::fromLatin1(core::cue_capture::NOTICE_ID))) return;
    if (_show_running(busy)) return;
    console->show_announcements();
}

// The checks open nothing by themselves, and the prompt is marked as shown in open(), so an offer
// dropped because of a running show does not use up the question. The card is a child of host and
// deletes itself after put_away(); a caller that keeps the pointer should hold it in a QPointer.
CueCaptureConsentPrompt* maybe_show_consent_prompt(QWidget* host, core::cue_capture::CueCaptureConsent* consent,
                                                   const BusyTest& busy, const std::vector<ShowSignal>& show_signals) {
    if (!consent) return nullptr;
    if (!edition::cue_capture_offered()) return nullptr;
    if (consent->default_on()) {
        _open_unread_notice(host, busy);
        return nullptr;
    }
    if (!consent->prompt_due()) return nullptr;
    if (_show_running(busy)) return nullptr;
    auto* card = new CueCaptureConsentPrompt(host, consent, busy, show_signals);
    card->open();
    return card;
}

}  // namespace tarvo::views
