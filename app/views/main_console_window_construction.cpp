// Construction of the console window: the owned objects and fields in their
// fixed order, the log hook-up, the window built from its layout with both
// cue tables, the edit page made current and an empty undo history. The
// connections to, and set-up calls of, the console's other concerns (load
// and autosave signals, screen and theme signals, shortcuts, performance
// mode, style management, signal wiring, update check, announcements,
// deferred start-up work, menus) join this sequence together with those
// concerns.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QTabWidget>
#include <QTimer>

#include "app/core/alignment_manager.h"
#include "app/core/autosave/autosave_manager.h"
#include "app/core/cue_editor.h"
#include "app/core/script_manager.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/data/script_data.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/persistence/subtitle_screen_config_store.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/utils/character_manager.h"
#include "app/utils/file_lock.h"
#include "app/utils/logging_handler.h"
#include "app/views/character_delegate.h"
#include "app/views/fluent_dialog_base.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {
QTimer* make_timer(QObject* parent, int interval_ms, bool single_shot) {
    auto* timer = new QTimer(parent);
    timer->setInterval(interval_ms);
    timer->setSingleShot(single_shot);
    return timer;
}
}  // namespace

MainConsoleWindow::MainConsoleWindow() : QMainWindow(nullptr) {
    load_console_module();
    i18n::initialize(QCoreApplication::instance());
    script_data = std::make_unique<data::ScriptData>();

    try {
        const QString icon_path = application_asset(QStringLiteral("Pelsa.ico"));
        if (!icon_path.isEmpty() && QFileInfo::exists(icon_path)) {
            setWindowIcon(QIcon(icon_path));
            qCInfo(lcMainConsole).noquote() << QStringLiteral("MainConsoleWindow图标设置成功: %1").arg(icon_path);
        } else {
            const QString expected = icon_path.isEmpty() ? QStringLiteral("app/assets/Pelsa.ico") : icon_path;
            qCWarning(lcMainConsole).noquote() << QStringLiteral("图标文件不存在: %1").arg(expected);
        }
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote()
            << QStringLiteral("设置MainConsoleWindow图标失败: %1").arg(QString::fromUtf8(error.what()));
    }

    script_manager = new core::ScriptManager(this);
    connect(script_manager, &core::ScriptManager::load_progress, this, &MainConsoleWindow::_on_load_progress);
    connect(script_manager, &core::ScriptManager::load_finished, this, [this](QObject* loaded) {
        auto* controller = qobject_cast<data::ScriptData*>(loaded);
        if (controller)
            _on_script_loaded(controller);
        else if (loaded)
            loaded->deleteLater();
    });
    connect(script_manager, &core::ScriptManager::load_access_denied, this, &MainConsoleWindow::_on_load_access_denied);
    connect(script_manager, &core::ScriptManager::load_failed, this, &MainConsoleWindow::_on_load_error);
    connect(script_manager, &core::ScriptManager::load_done, this, &MainConsoleWindow::_on_load_finished);
    _pending_external_open_path.clear();
    _external_open_in_progress = false;
    _character_manager = std::make_unique<utils::CharacterManager>(script_data.get());
    dynamic_ui_manager = std::make_unique<DynamicUIManager>(this);

    script_model = std::make_unique<ScriptTableModel>(nullptr, _character_manager.get(), false);
    theater_model = std::make_unique<ScriptTableModel>(nullptr, _character_manager.get(), false);
    theater_proxy_model = new TheaterTableProxyModel(this);
    theater_proxy_model->setSourceModel(theater_model.get());

    _theater_table_font_size = THEATER_TABLE_DEFAULT_FONT_SIZE;
    _theater_table_font_bold = false;
    _theater_sync_timer = make_timer(this, 300, true);
    connect(_theater_sync_timer, &QTimer::timeout, this, [this] {
        // A failed synchronisation ends at the timer, not in the event loop.
        try {
            sync_theater_model();
        } catch (const std::exception& error) {
            qCCritical(lcMainConsole).noquote() << QStringLiteral("同步剧场模式失败: %1").arg(QString::fromUtf8(error.what()));
        }
    });
    character_delegate = new CharacterDelegate(this);

    // The edition is asked only when the component exists.
    if (const core::AlignmentManagerFactory factory = AlignmentManager(); factory && edition::ai_tracking_enabled()) {
        alignment_manager = factory(this);
    }

    subtitle_screen_config_service =
        new core::SubtitleScreenConfigService(std::make_shared<persistence::SubtitleScreenConfigStore>(),
                                              core::SubtitleScreenConfigService::DEFAULT_DEBOUNCE_MS, this);
    subtitle_screen_assignment_service = new core::SubtitleScreenAssignmentService(
        [this]() -> QObject* { return screen(); }, {}, true, this);
    // The provider reads the field at each call, so a manager created or
    // replaced later is reached without rewiring.
    subtitle_output_coordinator = new core::SubtitleOutputCoordinator(
        [this] { return subtitle_window_manager; }, subtitle_screen_assignment_service,
        [this](const models::CuePtr& cue) { unified_subtitle_switch(cue); }, this);
    // Direct: a released binding reaches the console inside the call that released it.
    connect(subtitle_screen_assignment_service, &core::SubtitleScreenAssignmentService::assignmentChanged, this,
            &MainConsoleWindow::_on_subtitle_screen_assignment_changed);
    connect(subtitle_screen_config_service, &core::SubtitleScreenConfigService::persistenceWarning, this,
            &MainConsoleWindow::_on_subtitle_screen_persistence_warning);

    _snapshot_throttle_timer = make_timer(this, 60, true);
    connect(_snapshot_throttle_timer, &QTimer::timeout, this, &MainConsoleWindow::_flush_pending_runtime_snapshot);
    _ctx_menu_focus_timer = make_timer(this, 80, false);
    _toolbar_combo_focus_timer = make_timer(this, 80, false);
    connect(_toolbar_combo_focus_timer, &QTimer::timeout, this, &MainConsoleWindow::_check_toolbar_combo_popup_focus);

    cue_editor = new core::CueEditor(script_model.get(), script_data.get(), core::CueEditor::DEFAULT_HISTORY_LIMIT, this);

    setup_logging();
    _init_update_check();
    _init_announcements();
    init_ui_from_file();
    try {
        if (tab_widget && edit_tab) tab_widget->setCurrentWidget(edit_tab);
    } catch (...) {
        // Choosing the first page is cosmetic; the console works without it.
    }
    cue_editor->clear_history();
    _register_screen_commands();
    _register_document_commands();
    _register_cue_commands();
    _register_style_reaction_commands();
    _register_save_as_commands();
    _register_script_tool_commands();
    _register_alignment_commands();
    _register_theater_table_commands();
    connect(ui::events(), &ui::ThemeEvents::changed, this, [this](const ui::Palette* palette) {
        // The theme switch must not see the handler's failure.
        try {
            _on_interface_theme_changed(palette);
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("剧场表格主题切换处理失败: ") + QString::fromUtf8(error.what());
        }
    });
    if (i18n::LanguageEvents* language = i18n::events()) {
        // The bound texts are in the new language now; what is sized from
        // them (the cue counter's strip, the screen cards' area) follows once
        // their layouts have seen the new texts.
        connect(language, &i18n::LanguageEvents::changed, this, [this] {
            QTimer::singleShot(0, this, [this] {
                try {
                    _refresh_theater_position();
                    _update_monitor_screens_compact_height();
                } catch (const std::exception& error) {
                    qCWarning(lcMainConsole).noquote() << QStringLiteral("界面语言切换后的布局刷新失败: ") +
                                                              QString::fromUtf8(error.what());
                }
            });
        });
    }
    _register_announcement_commands();
    _register_editor_import_commands();
    _register_search_commands();
    try {
        setup_shortcuts();
    } catch (...) {
        // The console starts with the shortcuts made so far.
    }
    setup_theater_mode();
    setup_style_management();
    // The screens' set-up runs from the signal wiring, through its command.
    setup_signals();
    autosave_manager = new core::autosave::AutosaveManager(script_data.get(), this);
    connect(autosave_manager, &core::autosave::AutosaveManager::status_changed, this,
            &MainConsoleWindow::_on_autosave_status_changed);
    connect(autosave_manager, &core::autosave::AutosaveManager::save_failed, this,
            &MainConsoleWindow::_on_autosave_failed);
    _setup_autosave_status_label();
    _setup_update_hint_widget();
    _setup_announcements_widget();
    _setup_autosave_hooks();
    _script_file_lock = std::make_unique<utils::ScriptFileLock>();
    _configure_script_save_commit_guard(script_data.get());
    _refresh_window_title();
    script_data->add_pending_save_listener(
        QStringLiteral("main_console"), [this](const core::autosave::SaveResult& result) { _on_pending_save_settled(result); });

    QTimer::singleShot(0, this, [this] { start_startup_update_check(); });
    QTimer::singleShot(1200, this, [this] { _check_orphan_drafts_on_startup(); });
    _setup_update_menu_action();
    QTimer::singleShot(3000, this, [this] { start_announcements(); });
    QTimer::singleShot(5000, this, [this] { _offer_cue_capture_consent_prompt(); });
    // The menu-bar entry comes last, after every other menu.
    _setup_announcements_menu_action();
}

MainConsoleWindow::~MainConsoleWindow() {
    // The drop-downs outlive this object's members while the base class
    // deletes its children: their pop-up trackers and destroyed-hooks must
    // not reach back into it then.
    if (_toolbar_combo_focus_timer) _toolbar_combo_focus_timer->stop();
    // The services die with the widget's children, after this object's own
    // members: their last notices must not reach its slots.
    if (subtitle_screen_assignment_service) subtitle_screen_assignment_service->disconnect(this);
    if (subtitle_screen_config_service) subtitle_screen_config_service->disconnect(this);
    for (auto it = _toolbar_combo_popup_trackers.begin(); it != _toolbar_combo_popup_trackers.end(); ++it) {
        it.key()->disconnect(this);
        delete it.value();
    }
    _toolbar_combo_popup_trackers.clear();
    if (_theater_global_key_filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(_theater_global_key_filter);
    // The download window and the search dialog report their destruction
    // back here: they go while the console is still whole.
    delete _update_download_dialog.data();
    delete search_replace_dialog.data();
    // Children that hold the owned models, roster or document go first.
    alignment_manager.reset();
    delete autosave_manager;
    delete cue_editor;
    delete subtitle_output_coordinator;
    delete theater_proxy_model;
    delete script_manager;
}

}  // namespace tarvo::views
