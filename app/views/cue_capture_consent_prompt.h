#pragma once
// The words of the cue-timing capture consent and its privacy link, shared
// by the one-time card and the settings window, and the card itself: a frame
// inside the main window that asks once, answers only through its own
// buttons, and puts itself away when a show starts. Where capture is on by
// default there is no question; the announcement centre opens once on the
// built-in notice instead.
#include <QFrame>
#include <QMetaMethod>
#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

#include "app/i18n/localized_text.h"
#include "app/ui/native/widgets.h"

class QBoxLayout;
class QToolButton;

namespace tarvo::core::cue_capture {
class CueCaptureConsent;
}

namespace tarvo::views {

class PrivacyPolicyLink;

// Made once per run; re-rendered by the bindings after a language switch.
const i18n::LocalizedText& CONSENT_TITLE();
const std::vector<i18n::LocalizedText>& CONSENT_PARAGRAPHS();

// Six word-wrapped hint labels owned by `parent`, appended to `layout`.
void add_consent_text(QBoxLayout* layout, QWidget* parent);
// A privacy link that always resolves from the published page's address.
PrivacyPolicyLink* consent_privacy_link(QWidget* parent);

// A signal that announces a change of show state.
struct ShowSignal {
    QObject* sender = nullptr;
    QMetaMethod signal;
};
template <class Sender, class Signal>
ShowSignal show_signal(Sender* sender, Signal signal) {
    return {sender, QMetaMethod::fromSignal(signal)};
}

using BusyTest = std::function<bool()>;

inline constexpr int CARD_WIDTH = 440;
inline constexpr int CARD_MARGIN = 20;
extern const char* const CARD_QSS;

class CueCaptureConsentPrompt : public QFrame {
    Q_OBJECT
public:
    CueCaptureConsentPrompt(QWidget* host, core::cue_capture::CueCaptureConsent* consent, BusyTest busy,
                            const std::vector<ShowSignal>& show_signals = {});

    void open();
    bool is_closed() const { return _closed; }
    bool eventFilter(QObject* watched, QEvent* event) override;

    QToolButton* close_button = nullptr;
    PrivacyPolicyLink* privacy_link = nullptr;
    ui::native::PushButton* decline_button = nullptr;
    ui::native::PrimaryPushButton* accept_button = nullptr;

public slots:
    void put_away();
    void _on_show_state_changed();

private:
    void _accept();
    void _decline();
    void _on_language_changed();
    void _place();

    QPointer<QWidget> _host;
    QPointer<core::cue_capture::CueCaptureConsent> _consent;
    BusyTest _busy;
    bool _closed = false;
};

bool _show_running(const BusyTest& busy);
void _open_unread_notice(QWidget* host, const BusyTest& busy);
// Called once per run; returns the opened card or null. Errors reach the caller.
CueCaptureConsentPrompt* maybe_show_consent_prompt(QWidget* host, core::cue_capture::CueCaptureConsent* consent,
                                                   const BusyTest& busy,
                                                   const std::vector<ShowSignal>& show_signals = {});

}  // namespace tarvo::views
