#pragma once
// The modal dialog that lists the script's translation languages and adds
// or removes one through handlers its opener installs; it changes no data
// itself. Its drop-down list's pop-up is themed and never stays on screen
// alone: it closes on ESC anywhere in the application, on a switch to
// another application (polled on Windows) and when the dialog closes.
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <unordered_map>

#include "app/views/fluent_dialog_base.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace tarvo::views {

// Whether the foreground window belongs to another process; nullopt where
// that cannot be told (every platform but Windows, or a failed call).
std::optional<bool> foreground_window_of_other_process();

class ScriptLanguageManagerDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    using LanguageHandler = std::function<bool(const QString& language_name)>;
    static constexpr int FOCUS_POLL_MS = 80;

    explicit ScriptLanguageManagerDialog(QWidget* parent = nullptr);
    ~ScriptLanguageManagerDialog() override;

    void set_handlers(LanguageHandler add_handler, LanguageHandler remove_handler);
    void set_language_state(const QStringList& current_languages, const QStringList& available_languages,
                            const QMap<QString, QString>& language_codes);
    void _setup_ui();
    void _handle_add_clicked();
    void _handle_remove_clicked();
    void _update_button_states();

    // Pop-up handling of the drop-down list (the base's own support is not started).
    void _polish_combo_popup(QComboBox* combo_box);
    void _activate_combo_popup(QComboBox* combo_box, QWidget* popup_window) override;
    void _dismiss_active_combo_popup(const QString& reason = {}) override;
    void _check_combo_popup_focus() override;
    void _install_global_key_filter();
    void _cleanup_tracker(const QObject* combo_box);

    // Shows the pop-up's tracker and the key filter the dialog's own state.
    class ComboPopupTracker : public QObject {
    public:
        ComboPopupTracker(QComboBox* combo, QWidget* popup, ScriptLanguageManagerDialog* owner);
        bool eventFilter(QObject* watched, QEvent* event) override;
        QPointer<QComboBox> _tracked_combo;
        QPointer<QWidget> _tracked_popup;
        QPointer<ScriptLanguageManagerDialog> _owner;
    };
    class DialogGlobalKeyFilter : public QObject {
    public:
        explicit DialogGlobalKeyFilter(ScriptLanguageManagerDialog* owner);
        bool eventFilter(QObject* watched, QEvent* event) override;
        ScriptLanguageManagerDialog* _owner;
    };

    LanguageHandler _add_handler;
    LanguageHandler _remove_handler;
    QMap<QString, QString> _language_codes;
    // The base's `_active_combo` and `_active_combo_popup` hold the open pair.
    std::unordered_map<const QObject*, QPointer<ComboPopupTracker>> _combo_popup_trackers;
    QTimer* _combo_focus_timer = nullptr;
    DialogGlobalKeyFilter* _global_key_filter = nullptr;
    QString _last_dismiss_reason;  // for tests: why the last pop-up was closed

    QListWidget* current_language_list = nullptr;
    QLabel* summary_label = nullptr;
    QComboBox* available_language_combo = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* close_button = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace tarvo::views
