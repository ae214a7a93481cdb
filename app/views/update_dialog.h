#pragma once
// The two windows that answer an update check: the reminder of a newer
// version (versions, release notes, the way to the new version) and the
// answer to a manual check that found nothing newer or got no answer.
// Neither downloads anything; both follow the interface language.
#include <QPointer>
#include <QString>
#include <optional>

#include "app/core/update_models.h"
#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace tarvo::views {

class UpdateReminderDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    struct Options {
        QString download_url;
        bool is_force_update = false;
        std::optional<i18n::TextValue> notice;
        bool install_offered = false;
        bool installer_ready = false;
    };
    UpdateReminderDialog(const core::UpdateInfo& update_info, const Options& options, QWidget* parent = nullptr);

    const QString& download_url() const { return _download_url; }

    QLabel* force_label = nullptr;
    QLabel* notice_label = nullptr;
    QLabel* no_link_label = nullptr;
    QTextEdit* notes_edit = nullptr;
    QPushButton* install_button = nullptr;
    QPushButton* download_button = nullptr;
    QPushButton* later_button = nullptr;

    // Accepts first, then asks for the installer download.
    void _request_install();
    // Opens the kept link after the allow-list accepts it; always accepts.
    void _open_download_page();

signals:
    void install_requested();

private:
    core::UpdateInfo _update_info;
    QString _download_url;
    bool _is_force_update;
    bool _install_offered;
};

class UpdateCheckStatusDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    UpdateCheckStatusDialog(const i18n::TextValue& title, const i18n::TextValue& summary,
                            const std::optional<i18n::TextValue>& details, QWidget* parent = nullptr);

    static UpdateCheckStatusDialog* for_no_update(const QString& current_version, QWidget* parent = nullptr,
                                                  const std::optional<QString>& last_confirmed = std::nullopt);
    static UpdateCheckStatusDialog* for_network_fallback(const QString& network_error, QWidget* parent = nullptr,
                                                         const std::optional<QString>& last_confirmed = std::nullopt);
    static UpdateCheckStatusDialog* for_unavailable(QWidget* parent = nullptr);
    static UpdateCheckStatusDialog* for_failure(const QString& message, QWidget* parent = nullptr,
                                                const std::optional<QString>& last_confirmed = std::nullopt);
    // The text, then "最近一次联网确认：{v0}" on a line of its own when a time is known.
    static i18n::TextValue _with_last_confirmed(const i18n::TextValue& text, const std::optional<QString>& last_confirmed);

    QLabel* summary_label = nullptr;
    QTextEdit* details_edit = nullptr;
    QPushButton* ok_button = nullptr;
};

}  // namespace tarvo::views
