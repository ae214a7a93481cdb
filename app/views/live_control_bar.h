#pragma once
// The ticket cell of the performance page: a passive tile that presents the
// server's audience ticket-issuing state, the operator's access and the
// audience entry of the live show. Its buttons only emit requests; the
// console decides what they do.
#include <QFrame>
#include <QString>
#include <optional>

#include "app/core/ticket_state.h"
#include "app/i18n/localized_text.h"

class QLabel;
class QPushButton;

namespace tarvo::views {

class TicketControlBar : public QFrame {
    Q_OBJECT
public:
    // `ticketing_enabled` absent: the build's edition decides.
    explicit TicketControlBar(QWidget* parent = nullptr, std::optional<bool> ticketing_enabled = std::nullopt);

    void apply_state(core::TicketServerState state);
    void set_state_text(const QString& text, const QString& level = QStringLiteral("muted"));
    void set_toc_text(const QString& text, const QString& level = QStringLiteral("muted"));
    void set_entry_url(const QString& entry_url);
    void set_script_available(bool available);
    void set_access_state(bool authenticated, std::optional<bool> entitlement_available);

    bool ticketing_enabled() const { return _ticketing_enabled; }
    const QString& entry_url() const { return _entry_url; }
    core::TicketServerState state() const { return _state; }

    QLabel* title_label = nullptr;
    QLabel* state_label = nullptr;
    QLabel* toc_label = nullptr;
    QPushButton* ticket_btn = nullptr;
    QPushButton* end_btn = nullptr;
    QPushButton* qr_btn = nullptr;

signals:
    void startRequested();
    void endRequested();
    void qrRequested();

private:
    void _build_ui();
    void _refresh_detail_text();
    bool _can_manage() const;

    bool _ticketing_enabled;
    QString _entry_url;
    core::TicketServerState _state = core::TicketServerState::UNKNOWN;
    bool _script_available = false;
    bool _authenticated = false;
    std::optional<bool> _entitlement_available;
    // The initial text stays translatable; the server's texts arrive translated.
    i18n::TextValue _server_detail_text{QString()};
    QString _server_detail_level = QStringLiteral("muted");
};

}  // namespace tarvo::views
