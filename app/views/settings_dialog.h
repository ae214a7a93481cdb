#pragma once
// The console's settings window. Its general section sets the interface
// language and the appearance through the same save-and-apply operations as
// the menus, so there is nothing to confirm; where the build offers
// cue-timing capture and the console has a consent object, a data and
// privacy section adds the capture switch, the consent text and the local
// capture folder. Non-modal, one per main window, deleted on close. The
// window keeps no copy of any choice: it reads them back (`sync`).
#include <QPointer>
#include <QString>
#include <utility>
#include <vector>

#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarvo::core::cue_capture {
class CueCaptureConsent;
}
namespace tarvo::ui::native {
class PrimaryPushButton;
class PushButton;
class SegmentedWidget;
}  // namespace tarvo::ui::native
namespace tarvo::ui::ui_main_console_full {
class ToggleSwitch;
}

namespace tarvo::views {

class PrivacyPolicyLink;

// The appearance choices as (theme mode, label), in menu order; made once.
const std::vector<std::pair<QString, i18n::LocalizedText>>& APPEARANCE_MODES();

// The folder where capture sessions wait for upload. Path arithmetic only:
// it touches no disk and creates nothing.
QString capture_data_folder();

// The console's capture consent as the shell window holds it (the shell's
// hidden console, then its consent); null when any step is missing.
core::cue_capture::CueCaptureConsent* _capture_consent_of(QWidget* parent);

class SettingsDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // `capture_consent` is kept only when the build offers cue capture; it
    // alone decides whether the capture section and the scroll area exist.
    explicit SettingsDialog(QWidget* parent = nullptr, core::cue_capture::CueCaptureConsent* capture_consent = nullptr);

    // Shows the language, appearance and capture choice in force; saves
    // nothing.
    void sync();
    // The base's sizing, then the scroll area widened so the content is never
    // cut horizontally, then the base's again.
    void fit_text() override;

    void _on_language_chosen(int index);
    void _on_mode_chosen(const QString& mode);
    void _on_language_changed(const QString& language);
    QVBoxLayout* _scrolling_content(QVBoxLayout* frame);

    // The data and privacy section.
    void _add_capture_section(QBoxLayout* root);
    void _on_view_capture_data();
    // Runs on the folder-check thread and touches only the path; its answer
    // reaches `window` on the GUI thread, or nobody when it is gone.
    static void _check_capture_folder(QPointer<SettingsDialog> window);
    void _on_capture_folder_checked(bool exists);

    // Guarded: the console (and its consent) may go before this window.
    QPointer<core::cue_capture::CueCaptureConsent> _capture_consent;
    QComboBox* language_combo = nullptr;
    ui::native::SegmentedWidget* appearance = nullptr;
    ui::native::PrimaryPushButton* done_button = nullptr;
    QWidget* _content = nullptr;
    QScrollArea* _scroll = nullptr;
    ui::ui_main_console_full::ToggleSwitch* capture_toggle = nullptr;
    PrivacyPolicyLink* capture_privacy_link = nullptr;
    ui::native::PushButton* capture_data_button = nullptr;
    QLabel* capture_data_hint = nullptr;

signals:
    // The folder check's answer (does the folder exist), delivered on the
    // GUI thread.
    void _captureFolderChecked(bool exists);
};

// The only opener: builds the window for `parent` when it has none (or its
// window is gone), then shows, raises and activates it.
SettingsDialog* show_settings_dialog(QWidget* parent);

// Makes the shell's Settings entry open this window.
void register_settings_window();

}  // namespace tarvo::views
