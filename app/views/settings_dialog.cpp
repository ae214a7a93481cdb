/*
 * Builds the settings window and keeps its controls in step with choices that are stored
 * elsewhere. A user's pick goes through a handler to a function that applies it, and sync() reads
 * the value in force back into the controls, also after a theme or language signal. The capture
 * section and the scroll area are built only when the constructor has kept a consent object. The
 * folder check leaves the GUI thread for a detached thread, and its answer comes back as a queued
 * call. Opening goes through show_settings_dialog, which reuses a window that is still there.
 */
#include "app/views/settings_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <thread>

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/persistence/storage_paths.h"
#include "app/ui/language_menu.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/cue_capture_consent_prompt.h"
#include "app/views/fluent_main_window.h"
#include "app/views/main_console_window.h"
#include "app/views/privacy_policy_link.h"

Q_LOGGING_CATEGORY(lcSettingsDialog, "app.views.settings_dialog")

namespace tarvo::views {

namespace cc = core::cue_capture;

// The list is built on the first call and the reference stays valid afterwards. The first element
// of a pair is the segment's key: it comes back as the mode in _on_mode_chosen, and sync() selects
// by the same kind of key, so it must stay a theme mode and not a label.
const std::vector<std::pair<QString, i18n::LocalizedText>>& APPEARANCE_MODES() {
    static const std::vector<std::pair<QString, i18n::LocalizedText>> modes{
        {QString::fromLatin1(ui::LIGHT), i18n::tr("浅色")},
        {QString::fromLatin1(ui::DARK), i18n::tr("深色")},
        {QString::fromLatin1(ui::SYSTEM), i18n::tr("跟随系统")},
    };
    return modes;
}

// Both the check on the worker thread and the later opening on the GUI thread ask this function,
// so they look at the same place. A root of "/data" and a directory named "x" give "/data/x".
QString capture_data_folder() {
    return QDir(persistence::get_internal_data_root()).filePath(QString::fromLatin1(cc::UPLOAD_ROOT_DIR_NAME));
}

// qobject_cast gives null for a null parent or another window type, and each step tests the one
// before it, so a broken chain ends in null and the window is built without the capture section.
cc::CueCaptureConsent* _capture_consent_of(QWidget* parent) {
    auto* shell = qobject_cast<PelsaFluentWindow*>(parent);
    MainConsoleWindow* console = shell ? shell->inner() : nullptr;
    return console ? console->cue_capture_consent() : nullptr;
}

// The order matters: the consent is settled first because it picks the layout, the controls come
// next, and sync() runs only once they exist.
SettingsDialog::SettingsDialog(QWidget* parent, cc::CueCaptureConsent* capture_consent)
    : FluentFramelessDialogBase(parent) {
    if (edition::cue_capture_offered()) _capture_consent = capture_consent;

    setObjectName(QStringLiteral("SettingsDialog"));
    ui::set_window_title(this, i18n::tr("设置"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setModal(false);
    setWindowModality(Qt::NonModal);
    // Starting size of the short window; _scrolling_content replaces it when there is a capture
    // section.
    resize(480, 300);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 0, 24, 20);
    outer->setSpacing(12);
    // Without a consent object the rows go straight into the dialog's own layout, and outer and
    // content are the same.
    QBoxLayout* content = _capture_consent ? _scrolling_content(outer) : outer;
    // Must follow the line above, since _scrolling_content is what sets _content.
    QWidget* content_owner = _content ? _content : this;

    auto* headline = new QLabel(content_owner);
    ui::set_text(headline, i18n::tr("设置"));
    headline->setProperty("role", "headline");
    content->addWidget(headline);

    auto* general = new QLabel(content_owner);
    ui::set_text(general, i18n::tr("通用"));
    general->setProperty("role", "section");
    content->addWidget(general);

    auto* tile = new QFrame(content_owner);
    tile->setProperty("role", "tile");
    auto* grid = new QGridLayout(tile);
    grid->setContentsMargins(16, 14, 16, 14);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(1, 1);

    auto* language_label = new QLabel(tile);
    ui::set_text(language_label, i18n::tr("界面语言 / Language / Langue"));
    grid->addWidget(language_label, 0, 0);
    // Items carry the language code as data. sync() finds the current language by that code and
    // _on_language_chosen passes it on, so the visible name is never used as a key.
    language_combo = new QComboBox(tile);
    language_combo->setObjectName(QStringLiteral("settingsLanguageCombo"));
    // Every language under its own name, the same in every interface language.
    for (const i18n::Language& language : i18n::LANGUAGES)
        language_combo->addItem(QString::fromUtf8(language.native_name), QString::fromLatin1(language.code));
    polish_combo_popup(language_combo);
    grid->addWidget(language_combo, 0, 1);

    auto* appearance_label = new QLabel(tile);
    ui::set_text(appearance_label, i18n::tr("外观"));
    grid->addWidget(appearance_label, 1, 0);
    appearance = new ui::native::SegmentedWidget(tile);
    for (const auto& [mode, label] : APPEARANCE_MODES()) {
        QPushButton* segment = appearance->addItem(mode, label.render());
        // The kit takes plain texts; bound here they follow a language switch.
        ui::set_text(segment, label);
    }
    grid->addWidget(appearance, 1, 1);
    content->addWidget(tile);

    // QComboBox emits activated only for a user's pick, not for setCurrentIndex, so sync() can
    // move the selection without starting another language change.
    connect(language_combo, &QComboBox::activated, this, [this](int index) { _on_language_chosen(index); });
    connect(appearance, &ui::native::SegmentedWidget::currentItemChanged, this,
            [this](const QString& mode) { _on_mode_chosen(mode); });

    if (_capture_consent) _add_capture_section(content);

    auto* closing_hint = new QLabel(content_owner);
    ui::set_text(closing_hint, i18n::tr("更改立即生效，并在下次启动时沿用。"));
    closing_hint->setProperty("role", "hint");
    closing_hint->setWordWrap(true);
    content->addWidget(closing_hint);
    content->addStretch(1);

    // The button row belongs to the outer layout, not to content, so it stays in view while the
    // rows above it scroll.
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    done_button = new ui::native::PrimaryPushButton(QString(), this);
    ui::set_text(done_button, i18n::tr("完成"));
    done_button->setDefault(true);
    buttons->addWidget(done_button);
    outer->addLayout(buttons);
    connect(done_button, &QPushButton::clicked, this, [this] { close(); });

    // First fill of the controls. sync() uses the language and appearance controls without a null
    // test, so it cannot run earlier than this.
    sync();

    connect(ui::events(), &ui::ThemeEvents::changed, this, [this] { sync(); });
    // Without a language event source the connection is skipped and the window still opens. Having
    // this window as the receiver ends the connection when it is deleted.
    if (i18n::LanguageEvents* language_events = i18n::events())
        connect(language_events, &i18n::LanguageEvents::changed, this,
                [this](const QString& language) { _on_language_changed(language); });
}

// Puts a scroll area into the frame and returns the column inside it for the caller to fill. It
// also sets _content and _scroll, which the other methods test to learn whether the window
// scrolls.
QVBoxLayout* SettingsDialog::_scrolling_content(QVBoxLayout* frame) {
    resize(540, 620);
    setMinimumHeight(360);
    _content = new QWidget(this);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so word-wrapped texts wrap to it. With the
    // horizontal bar off, fit_text has to keep the area wide enough.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_content);
    frame->addWidget(_scroll, 1);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    return column;
}

void SettingsDialog::sync() {
    const int index = language_combo->findData(i18n::current_language());
    // findData gives -1 for a code that is not in the list; the selection is then left as it is.
    if (index >= 0) language_combo->setCurrentIndex(index);
    appearance->setCurrentItem(ui::current_mode());
    // The consent may have been destroyed since the window was built; the switch then keeps its
    // last state.
    if (_capture_consent && capture_toggle) capture_toggle->setChecked(_capture_consent->granted());
}

void SettingsDialog::fit_text() {
    FluentFramelessDialogBase::fit_text();
    if (!_scroll || !_content) return;
    // The vertical bar takes its width from the viewport, so it is added to what the content
    // needs: 500 for the content and 17 for the bar make a minimum of 517. The second base pass
    // then works with this new minimum.
    _scroll->setMinimumWidth(_content->minimumSizeHint().width() + _scroll->verticalScrollBar()->sizeHint().width());
    FluentFramelessDialogBase::fit_text();
}

void SettingsDialog::_on_language_chosen(int index) {
    const QString code = language_combo->itemData(index).toString();
    // The combo box already shows the pick at this point. When choose_language returns false,
    // sync() puts the language in force back.
    if (!ui::choose_language(code, this)) sync();
}

void SettingsDialog::_on_mode_chosen(const QString& mode) {
    // Same fallback as for the language: a false result returns the segments to the current mode.
    if (!ui::choose_mode(mode, this)) sync();
}

void SettingsDialog::_on_language_changed(const QString&) {
    sync();
    if (_capture_consent && capture_privacy_link) capture_privacy_link->refresh();
    // The zero timer waits for the event loop, so other receivers of the same signal can change
    // their texts before the window is measured. It does not fire if the window is deleted first.
    QTimer::singleShot(0, this, [this] { _refit_text_if_visible(); });
}

// ---- the data and privacy section ----

void SettingsDialog::_add_capture_section(QBoxLayout* root) {
    // Same choice of parent as in the constructor: the scrolled widget when there is one.
    QWidget* owner = _content ? _content : this;
    auto* heading = new QLabel(owner);
    ui::set_text(heading, i18n::tr("数据与隐私"));
    heading->setProperty("role", "section");
    root->addWidget(heading);

    auto* tile = new QFrame(owner);
    tile->setProperty("role", "tile");
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);

    auto* switch_row = new QHBoxLayout();
    auto* title = new QLabel(tile);
    ui::set_text(title, CONSENT_TITLE());
    switch_row->addWidget(title, 1);
    capture_toggle = new ui::ui_main_console_full::ToggleSwitch(tile);
    capture_toggle->setObjectName(QStringLiteral("settingsCueCaptureToggle"));
    // The switch has no text of its own, so it gets the visible title as its accessible name.
    ui::set_accessible_name(capture_toggle, CONSENT_TITLE());
    switch_row->addWidget(capture_toggle);
    column->addLayout(switch_row);

    add_consent_text(column, tile);

    auto* links = new QHBoxLayout();
    capture_privacy_link = consent_privacy_link(tile);
    links->addWidget(capture_privacy_link);
    links->addStretch(1);
    capture_data_button = new ui::native::PushButton(QString(), tile);
    ui::set_text(capture_data_button, i18n::tr("查看本地数据"));
    links->addWidget(capture_data_button);
    column->addLayout(links);

    capture_data_hint = new QLabel(tile);
    capture_data_hint->setProperty("role", "hint");
    capture_data_hint->setWordWrap(true);
    // Stays hidden until a folder check ends without opening the folder.
    capture_data_hint->hide();
    column->addWidget(capture_data_hint);
    root->addWidget(tile);

    // A click is the user's choice; setting the switch from code (sync, the
    // consent's own signal) emits no click, so nothing feeds back.
    connect(capture_toggle, &QAbstractButton::clicked, this, [this](bool checked) {
        if (_capture_consent) _capture_consent->choose(checked);
    });
    connect(capture_data_button, &QPushButton::clicked, this, [this] { _on_view_capture_data(); });
    connect(this, &SettingsDialog::_captureFolderChecked, this, &SettingsDialog::_on_capture_folder_checked);
    // Moves the switch when the consent changes by some other route while this window is open.
    connect(_capture_consent, &cc::CueCaptureConsent::changed, this, [this](bool granted) {
        if (capture_toggle) capture_toggle->setChecked(granted);
    });
}

void SettingsDialog::_on_view_capture_data() {
    // Disabled while a check runs, so clicks cannot start a second one; _on_capture_folder_checked
    // enables it again.
    capture_data_button->setEnabled(false);
    // The disk may stall during a show: the GUI thread never waits on it.
    try {
        // Detached, so closing the window never waits for the disk. The thread gets a guarded
        // pointer, because the window may be deleted before the check ends.
        std::thread(&SettingsDialog::_check_capture_folder, QPointer<SettingsDialog>(this)).detach();
    } catch (const std::exception&) {
        // std::thread throws when no thread can be started. Answering directly keeps the button
        // from staying disabled.
        _on_capture_folder_checked(false);
    }
}

void SettingsDialog::_check_capture_folder(QPointer<SettingsDialog> window) {
    cc::name_current_thread("TarvoCaptureFolderCheck");
    bool exists = false;
    // An exception that left the thread function would end the program, so a failure here counts
    // as no folder.
    try {
        const QFileInfo folder(capture_data_folder());
        exists = folder.exists() && folder.isDir();
    } catch (...) {
        exists = false;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object left there is no event loop to deliver the answer, so it is
    // dropped.
    if (!app) return;
    // The guard is read on the GUI thread only, where the window is deleted.
    QMetaObject::invokeMethod(
        app,
        [window, exists] {
            // The call is queued to the application object rather than the window, which may be
            // gone; the guard is then null and nothing is emitted.
            if (window) emit window->_captureFolderChecked(exists);
        },
        Qt::QueuedConnection);
}

void SettingsDialog::_on_capture_folder_checked(bool exists) {
    capture_data_button->setEnabled(true);
    if (exists) {
        // A successful opening also clears a hint left by an earlier attempt. A refused one falls
        // through to the log line and the hint.
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(capture_data_folder()))) {
            capture_data_hint->hide();
            return;
        }
        qCWarning(lcSettingsDialog).noquote() << QStringLiteral("Opening the local capture data folder failed");
    }
    // Reached with exists true only after a failed opening, which is why true selects the retry
    // text and false the text about missing data.
    ui::set_text(capture_data_hint, exists ? i18n::tr("无法打开文件夹，请重试。") : i18n::tr("这台电脑上还没有数据。"));
    capture_data_hint->show();
    // The hint adds height when it appears, so the window is measured again.
    _refit_text_if_visible();
}

// ---- opening ----

SettingsDialog* show_settings_dialog(QWidget* parent) {
    auto* shell = qobject_cast<PelsaFluentWindow*>(parent);
    SettingsDialog* window = nullptr;
    if (shell) {
        // A shell window remembers its settings window in a member; for another kind of parent the
        // direct children are searched. With a null parent neither applies, and each call builds a
        // new window.
        window = qobject_cast<SettingsDialog*>(shell->_settings_dialog.data());
    } else if (parent) {
        window = parent->findChild<SettingsDialog*>(QString(), Qt::FindDirectChildrenOnly);
    }
    if (!window) {
        window = new SettingsDialog(parent, _capture_consent_of(parent));
        // Closing deletes the window, so the next call builds a fresh one and reads the choices
        // again.
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (shell) shell->_settings_dialog = window;
    }
    window->show();
    // A reused window may lie behind others, and show() alone would not bring it forward.
    window->raise();
    window->activateWindow();
    return window;
}

void register_settings_window() {
    // The maker's signature returns nothing, so the lambda drops the window pointer. Call this
    // before the entry in the table is used.
    fluent_window_makers().show_settings = [](QWidget* parent) { show_settings_dialog(parent); };
}

}  // namespace tarvo::views
