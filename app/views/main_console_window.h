#pragma once
// The console's main working window. One class carries the console's
// construction and wiring, live-subtitle controls, document handling and cue
// commands, reactions to document changes and shutdown, the subtitle screens
// of a performance, what each screen shows and the alignment panel. This
// header is the whole interface; each concern defines its methods in a
// main_console_window_<concern>.cpp file of this module.
//
// Methods are connected with function pointers, so none of them is
// registered as a Qt slot; command buttons reach their commands by name
// through register_command / command.
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QModelIndex>
#include <QPixmap>
#include <cstdint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "app/models/models.h"
#include "app/utils/json_bridge.h"
#include "app/utils/ordered_map.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/main_console_constants.h"
#include "app/views/playcontrol.h"
#include "app/views/search_replace_dialog.h"

class QCloseEvent;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QStatusBar;
class QStyledItemDelegate;
class QTabWidget;
class QTableView;
class QMenu;
class QPushButton;
class QTimer;
class QRegularExpression;
class QScreen;

namespace tarvo::config {
struct UpdateCheckSettings;
}
namespace tarvo::data {
class ScriptData;
}
namespace tarvo::utils {
class CharacterManager;
class QtLogHandler;
class ScriptFileLock;
class SingleInstanceCoordinator;
}
namespace tarvo::ui {
class Palette;
struct ScreenInfo;
}
namespace tarvo::ui::native {
class RowHoverTracker;
}
namespace tarvo::ui::ui_main_console_full {
class Ui_MainWindow;
}
namespace tarvo::core {
class AlignmentManager;
class CueEditor;
class ScriptManager;
class SubtitleOutputCoordinator;
class SubtitlePlayer;
class SubtitleScreenAssignmentService;
class SubtitleScreenConfigService;
class SubtitleWindowManager;
class SubtitleWindowStyleAdjustment;
namespace autosave {
class AutosaveManager;
struct SaveResult;
class SaveWritePendingError;
}
// Records of the update, announcement, admission, live and capture services.
class UpdateSettings;
class UserSession;
class UpdateCheckResult;
class UpdateCheckController;
class UpdateInstallController;
class MinVersionGate;
class InstallerSpec;
class UpdateInfo;
class InstallLaunchResult;
class MinVersionGateDecision;
class AnnouncementController;
class AnnouncementSnapshot;
struct Rejection;
struct AccountScope;
struct WalletView;
enum class TicketServerState;
namespace live {
class BetaQuotaMonitor;
class BillingMonitor;
class LiveScriptInfo;
class LiveSessionController;
class TicketSessionClient;
enum class LiveSessionState;
}  // namespace live
namespace online_service {
class OnlineLiveSessionInfo;
}
namespace cue_capture {
class CueCapture;
class CueCaptureAutoSession;
class CueCaptureCleanup;
class CueCaptureConsent;
class CueTimingCapture;
}  // namespace cue_capture
}  // namespace tarvo::core

namespace tarvo::views {

class AnnouncementCenterDialog;
class CharacterDelegate;
class LiveSubtitleControlCell;
class TicketControlBar;
class EditorDownloadDialog;
class ScriptDetectorDialog;
class DebugLogWindow;
class DynamicUIManager;
class RehearsalSubtitleToolbox;
class ScriptTableModel;
class SearchReplaceMatch;
class SplitInlinePopup;
class TheaterTableProxyModel;
class TheaterTableEventFilter;
class TheaterTableHead;

class MainConsoleWindow : public QMainWindow,
                          public CharacterManagerCarrier,
                          public SearchReplaceHost,
                          public PlayControlOwner {
    Q_OBJECT
public:
    // Search targets: (actual row, character, language code, text).
    using SearchTarget = std::tuple<int, std::optional<QString>, std::optional<QString>, QString>;

    // ---- Construction and wiring ----

    // Construction and start-up.
    MainConsoleWindow();
    ~MainConsoleWindow() override;
    void set_update_dialog_parent(QWidget* parent_widget);
    void start_startup_update_check();
    void _check_orphan_drafts_on_startup();

    // Update check and new-version notice.
    void _init_update_check(const config::UpdateCheckSettings* settings = nullptr);
    void _setup_update_menu_action();
    void trigger_manual_update_check();
    void _setup_update_hint_widget();
    static QString _format_update_time(const std::optional<double>& timestamp);
    QString _last_update_confirmation_text();
    void _on_update_check_completed(const core::UpdateCheckResult& result, bool manual);
    core::MinVersionGateDecision update_hint_gate_decision();
    void _refresh_update_hint_severity();
    void _show_update_hint(const core::UpdateCheckResult& result);
    void show_update_details();
    bool _update_modal_deferred_for_show();
    void _open_update_reminder(const core::UpdateCheckResult& result);
    void _show_manual_update_feedback(const core::UpdateCheckResult& result);
    void _clear_update_dialog();
    void _clear_update_status_dialog();
    bool _update_install_show_active();
    void _start_update_download(const core::InstallerSpec& spec);
    void _open_update_download_dialog();
    void _clear_update_download_dialog();
    void _on_update_install_state_changed();
    core::InstallLaunchResult _install_downloaded_update();
    void close_for_install();

    // Announcements.
    void _init_announcements(core::AnnouncementController* controller = nullptr);
    void start_announcements();
    // None until the first snapshot arrived.
    const core::AnnouncementSnapshot* announcements_snapshot() const;
    void _setup_announcements_menu_action();
    void _setup_announcements_widget();
    void _on_announcements_snapshot_changed(const core::AnnouncementSnapshot& snapshot);
    void _refresh_announcements_button();
    void show_announcements();
    void _on_announcements_displayed(const QStringList& ids);
    void _mark_announcements_read(const QStringList& ids);
    void _clear_announcements_dialog();
    void _register_announcement_commands();

    // Performance page, style management and style toolbar.
    void setup_theater_mode();
    void setup_style_management();
    static utils::Json _default_subtitle_style_data();
    void _setup_style_toolbar();
    void _polish_toolbar_combo_popup(QComboBox* combo_box);
    void _activate_toolbar_combo_popup(QComboBox* combo_box, QWidget* popup_window);
    void _dismiss_active_toolbar_combo_popup(const QString& reason = QString());
    void _check_toolbar_combo_popup_focus();
    void _enable_style_toolbar_controls();

    // Logging, window assembly from the layout and table set-up.
    void setup_logging();
    void init_ui_from_file();
    void _map_ui_file_elements();
    void _setup_table_models_and_properties();
    void setup_table_properties();

    // Performance-page mode badge and position.
    void _setup_theater_mode_badge();
    void _refresh_theater_position(std::optional<int> row_index = std::nullopt);
    QString _normalize_alignment_display_mode(const std::optional<QString>& mode);
    // (background, foreground, border) colours.
    std::tuple<QString, QString, QString> _theater_mode_badge_colors(const QString& mode,
                                                                     const utils::Json& snapshot);
    void _update_theater_mode_badge(const std::optional<utils::Json>& snapshot = std::nullopt);

    // Hover split and merge buttons of the edit table, and row mapping.
    void _setup_merge_hover_ui();
    void _setup_split_hover_ui();
    bool _is_splitable_row(int actual_row);
    void _handle_split_hover(const QPoint& pos);
    void _show_split_hover_button(int visible_row, int actual_row);
    void _hide_split_hover_button();
    void _on_split_hover_clicked();
    void _confirm_split_row(int actual_row, int source_pos,
                            const utils::OrderedMap<QString, int>& translation_positions);
    void _open_split_popup_for_row(int actual_row, std::optional<int> visible_row = std::nullopt);
    void _handle_merge_hover(const QPoint& pos);
    int _visible_row_to_actual_row(int visible_row);
    int _actual_row_to_visible_row(int actual_row);
    QList<int> _selected_script_actual_rows();
    int _first_selected_script_actual_row();
    bool _is_mergeable_pair(int upper_actual_row, int lower_actual_row);
    void _show_merge_hover_button(int upper_visible_row, int upper_actual_row);
    void _hide_merge_hover_button();
    QString _merge_text_with_space(const QString& upper_text, const QString& lower_text);
    void _on_merge_hover_clicked();
    void _merge_adjacent_cues(int upper_actual_row);

    // Shortcuts and performance-page keys.
    bool _is_cell_editing();
    std::function<void()> _shortcut_guard(std::function<void()> handler, bool needs_selection = false,
                                          bool block_when_editing = false);
    void setup_shortcuts();
    void _shortcut_copy_cue();
    void _shortcut_cut_cue();
    void _shortcut_paste_cue_after();
    void _shortcut_paste_cue_before();
    void _shortcut_move_up();
    void _shortcut_move_down();
    bool _is_theater_mode_active();
    void _install_theater_global_key_filter();
    void _handle_space_blackout();
    void _handle_theater_updown(const QString& direction);  // "up" or "down"
    void install_theater_combobox_key_filter();

    // Signal wiring, script file lock and save guard.
    void setup_signals();
    // The document commands buttons reach by name (load_script, ...).
    void _register_document_commands();
    void _update_script_file_lock(const QString& filepath);
    int _current_save_generation();
    bool _reacquire_current_file_lock_unless_pending();
    void _configure_script_save_commit_guard(data::ScriptData* script_data);

    // ---- Live-subtitle controls ----

    // Live session set-up, billing, admission and rejections.
    void _setup_live_integration();
    void _bind_server_billing(LiveSubtitleControlCell* cell, core::live::LiveSessionController* controller);
    void _sync_live_billing_entry();
    QString _live_admission_authority();
    void _sync_live_admission_authority();
    void _on_live_session_billing(const core::online_service::OnlineLiveSessionInfo& result);
    void _on_live_billing_state(core::live::LiveSessionState live_state);
    void _on_live_start_rejected(const core::Rejection& rejection);
    void _on_live_rejection_action(const QString& action);
    void _open_live_checkout();
    void _live_checkout_done(std::optional<bool> opened);

    // Script and display data for the live session.
    core::live::LiveScriptInfo _build_live_script_info();
    std::optional<utils::Json> _build_live_display_config();
    std::optional<QString> _resolve_live_cue_color(const models::Cue& cue);

    // Starting and stopping, tickets, audience entry and entitlements.
    bool _ensure_live_login();
    void _on_live_start_clicked();
    void _check_live_beta_open();
    bool _cancel_live_beta_check();
    void _continue_live_start();
    void _start_live_after_beta_quota_check(core::live::BetaQuotaMonitor* quota);
    void _on_live_stop_requested();
    void _on_ticket_start_clicked();
    void _on_ticket_end_clicked();
    void _on_live_qr_clicked();
    void _on_live_state_changed(core::live::LiveSessionState state);
    void _on_ticket_state_changed(core::TicketServerState state);
    void _on_audience_entry_ready(const QString& _entry_code, const QString& entry_url);
    void _request_audience_entry();
    void _on_live_last_cue_reached();
    void _on_entitlements_changed(const utils::Json& _entitlements);
    void _refresh_entitlement_indicators();

    // Player binding.
    void _unbind_player_signals(core::SubtitlePlayer* player);
    void _bind_player_signals();

    // Cue-timing capture and consent.
    void _setup_release_cue_capture();
    // None while capture is not set up.
    core::cue_capture::CueCaptureConsent* cue_capture_consent();
    void _offer_cue_capture_consent_prompt();
    void _setup_cue_timing_capture();
    void _on_cue_timing_capture_toggled(bool checked);
    void _start_cue_timing_capture();
    void _stop_cue_timing_capture(const QString& reason = QStringLiteral("switched_off"));
    void _on_cue_timing_recorded(int count);
    void _on_cue_timing_capture_failed(const QString& error);
    void _on_cue_timing_state_changed(const QString& _state);
    void _update_cue_timing_toggle_enabled();
    utils::Json _cue_timing_context();
    void _open_cue_timing_capture_folder();

    // ---- Document handling and cue commands ----

    // Player cue reactions.
    void _on_player_cue_changed_ui(const models::Cue& _cue);
    void _on_player_cue_cleared_ui();

    // Autosave status and window title.
    void _setup_autosave_status_label();
    void _setup_autosave_hooks();
    QString _get_script_title();
    QString _build_window_title(const QString& save_hint = QString());
    void _refresh_window_title(const QString& save_hint = QString());
    void _on_autosave_status_changed(const QString& status);
    void _on_autosave_failed(const QString& detail);

    // Opening scripts and replacing the open script.
    void new_temporary_subtitle();
    void load_script();
    QStringList recent_subtitle_paths();
    static void _record_recent_subtitle(const QString& file_path);
    bool open_recent_subtitle(const QString& file_path);
    void clear_recent_subtitles();
    bool open_script_from_startup(const QString& file_path);
    bool _has_active_playback_for_external_open();
    void _activate_for_external_open();
    // "save", "discard" or "cancel".
    QString _confirm_script_replacement(const QString& target_label, bool allow_discard, bool save_failed = false);
    bool _commit_active_editor_for_script_replacement();
    bool _has_active_editor_for_script_replacement();
    bool _prepare_for_script_replacement(const QString& reason, const QString& target_label,
                                         bool allow_discard = true, bool silent_active = false);
    bool handle_external_open_request(const QString& file_path);
    void _process_pending_external_open_request();

    // Companion editor.
    void import_from_docx();
    void _show_editor_download_dialog(bool failed);
    void _clear_editor_download_dialog();
    static void _refresh_editor_download_link(QObject* session);
    void _register_editor_import_commands();

    // Adopting a loaded script.
    void _on_load_progress(int progress, const QString& message);
    // Takes ownership of the delivered controller; a refused one is deleted.
    bool _on_script_loaded(data::ScriptData* script_data);
    void _recover_newer_draft(data::ScriptData* current);
    void _load_script_style_settings();
    void _update_style_ui_from_data();
    void _fill_style_ui_from_data();
    void _setup_translation_columns();
    void _setup_translation_columns_fallback();
    void _update_language_combo();

    // Search and replace.
    void open_search_replace_dialog();
    void _register_search_commands();
    void _on_search_replace_dialog_closed(QObject* _obj = nullptr);
    std::vector<SearchTarget> get_search_targets() override;
    bool focus_on_search_match(const SearchReplaceMatch& match) override;
    bool apply_search_replacement(const SearchReplaceMatch& match, const QString& replacement,
                                  const QRegularExpression& pattern) override;
    int apply_search_replace_all(const QRegularExpression& pattern, const QString& replacement,
                                 const std::vector<SearchReplaceMatch>& matches) override;
    int _ensure_visible_row_for_search(int actual_row);
    void _ensure_language_column_visible(const QString& language_code);
    std::optional<QString> _get_text_for_match(const SearchReplaceMatch& match);
    bool _set_text_for_match(const SearchReplaceMatch& match, const QString& new_text);
    std::optional<std::pair<int, int>> _find_span_for_match(const QString& text, const QRegularExpression& pattern,
                                                            const QString& expected);

    // Languages, load results and cue structure.
    void on_language_selection_changed(const QStringList& selected_lang_codes);
    QString _get_language_display_name(const QString& lang_code);
    void _on_load_error(const QString& error_message);
    void _on_load_access_denied(const QString& file_path);
    void _on_load_finished();
    void _on_cue_structure_changed();
    void _bind_script_data_structure_signal(data::ScriptData* script_data);
    // The controller whose cueStructureChanged reaches _on_cue_structure_changed.
    QPointer<data::ScriptData> _structure_signal_script_data;
    QMetaObject::Connection _structure_signal_connection;

    // Table synchronisation, column layout and inline editing.
    void sync_theater_model();
    void adjust_edit_column_widths();
    void _on_edit_col_resized(int logical_index, int _old_size, int new_size);
    void adjust_theater_column_widths();
    void _on_theater_col_resized(int logical_index, int _old_size, int _new_size);
    void _schedule_theater_row_height_refresh();
    void _refresh_theater_selected_row_layout();
    void _on_script_item_double_clicked(const QModelIndex& index);
    QList<int> _get_text_column_indices();
    void _setup_multiline_text_delegates();

    // Windows, status bar and log.
    void show_subtitle_window();
    void show_playcontrol_window();
    // What the play-control window reads of and hands to its owner.
    core::SubtitlePlayer* current_player() const override;
    core::SubtitleWindowManager* current_subtitle_window_manager() const override;
    void store_screen_language_selection(int screen_id, const ScreenLanguageSelection& selection) override;
    void store_screen_hide_charname(int screen_id, bool hide) override;
    void show_debug_window();
    void refresh_display();
    void update_status(const QString& message);
    void show_error(const QString& message);
    void add_log_message(const QString& message, int level);

    // Undo and redo, row selection and saving as.
    void _on_history_changed(bool can_undo, bool can_redo);
    void _on_cut_transaction_changed(const std::optional<utils::Json>& transaction);
    void _select_row(int row);
    void undo_edit();
    void redo_edit();
    void save_script();
    void _register_save_as_commands();
    bool _load_saved_subtitle(const QString& file_path, data::ScriptData* source, int generation);

    // Cue commands, context menu and selection.
    void add_cue();
    void delete_cue();
    void select_all_cues();
    void duplicate_cue();
    void _dismiss_active_context_menu(const QString& reason = QString());
    void _check_ctx_menu_focus();
    void show_edit_context_menu(const QPoint& position);
    void _move_cue_up(int row);
    void _move_cue_down(int row);
    void _copy_cue_line(int row);
    void _cut_cue_line(int row);
    void _paste_cue_line(int row, bool before);
    // Registers the cue, status and save commands under their names.
    void _register_cue_commands();
    void _on_script_table_selection_changed();
    void _enhance_selection_visual_feedback();
    void _on_script_selection_changed();

    // ---- Reactions to document changes and shutdown ----

    // Data-model events.
    void on_script_data_modified();
    void on_script_data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                const QList<int>& roles);
    void on_validation_error(const QString& message, int row, int column);
    void on_style_manager_language_changed();

    // Translation languages of the script.
    void _refresh_script_language_manager_dialog();
    void _handle_script_language_data_changed(const QString& message);
    bool _add_script_translation_language(const QString& language_name);
    bool _remove_script_translation_language(const QString& language_name);
    void show_script_language_manager();

    // Script information, dissociation, in-place saving with conflicts.
    void show_edit_script_info();
    void _on_dissociate_requested();
    bool _save_current_script_with_conflict_handling();
    bool _resolve_save_conflict(const QString& target_path);
    void _note_pending_save(const core::autosave::SaveWritePendingError& pending);
    void _on_pending_save_settled(const core::autosave::SaveResult& result);
    void _commit_manual_save_to_autosave(std::int64_t generation);
    void _on_script_info_saved();

    // Line style check.
    void detect_subtitle_style();
    void jump_to_line(int row);
    // Rows of the edit table as shown (visible rows under a filter).
    void highlight_problem_lines(const QList<int>& problem_rows);

    // Style manager entry and the selected cue.
    void show_original_style_manager();
    // The first selected edit-table row's cue itself (not a copy); null when none.
    models::CuePtr _get_current_selected_cue();
    // Registers the script-language, script-information and style-check
    // commands and connects page switches to on_tab_changed.
    void _register_script_tool_commands();

    // Style toolbar.
    void _on_font_changed(const QString& font_family);
    void _on_font_size_changed(int size);
    void _on_font_color_clicked();
    void _on_line_spacing_changed(double spacing);
    void _on_horizontal_margin_changed(int margin);
    void _on_vertical_margin_changed(int margin);
    void _on_alignment_changed(const QString& alignment);
    void _update_alignment_buttons();
    void _on_display_language_clicked();
    void _update_display_language_button();
    void _apply_style_changes();
    void _sync_style_to_subtitle_windows();
    void _register_style_reaction_commands();

    // Page switching and the style manager's languages.
    void on_tab_changed(int index);
    // Display name -> language code.
    utils::OrderedMap<QString, QString> _get_script_available_languages();
    void _update_style_manager_languages();
    // Slot of the non-modal style manager's styleChanged.
    void on_style_changed();
    // A fresh style manager run modally; offered to callers, no control opens it.
    void show_style_manager_dialog();

    // Character colours, performance buttons and the alignment settings pop-up.
    // The character dialog is handed this console through set_console
    // (script_model and _reindex_all_cues), so that a deletion of a
    // character's lines reaches the edit table.
    void manage_character_colors();
    void _on_character_colors_updated();
    void show_character_color_dialog();
    void filter_by_character();
    void show_character_filter_dialog();
    void _update_theater_buttons();
    void open_alignment_console();

    // Performance-table languages, fonts and theme.
    void show_theater_language_dialog();
    void on_theater_language_selection_changed(const QStringList& selected_languages);
    void on_theater_table_font_size_changed(int font_size);
    void on_theater_table_font_bold_changed(bool is_bold);
    void _on_interface_theme_changed(const ui::Palette* _palette = nullptr);
    // A size is cut toward zero and clamped into 10..96; one that is not a
    // finite number throws before anything is stored.
    void _apply_theater_table_font_size(double font_size);
    void _apply_theater_table_font_settings(std::optional<double> font_size = std::nullopt,
                                            std::optional<bool> is_bold = std::nullopt);
    QString _get_theater_source_language_code();
    QStringList _get_theater_language_options();
    QStringList _normalize_theater_display_languages(const std::optional<QStringList>& selected_languages = std::nullopt);
    QSet<QString> _resolve_theater_visible_language_codes(
        const std::optional<QStringList>& selected_languages = std::nullopt);
    void _apply_theater_source_column_visibility();
    void update_theater_table_display();
    // The customisation dialog's command, for the performance page's button.
    void _register_theater_table_commands();

    // Cue stepping, selection and stopping pre-show media.
    void prev_subtitle();
    void next_subtitle();
    void sync_subtitle_to_playcontrol();
    void on_theater_item_double_clicked(const QModelIndex& index);
    // Offered for a single click; bound to no signal.
    void _on_theater_item_clicked(const QModelIndex& index);
    void _stop_all_slideshows();
    void update_table_selection(int index);

    // Edit-table upkeep.
    void _update_character_delegate();
    void _reindex_all_cues();
    void _on_cell_changed(int row, int col, const QString& old_value, const QString& new_value);

    // Shutdown. The closeEvent override is declared with its body.
    void close_from_host(QCloseEvent* event);
    void closeEvent(QCloseEvent* event) override;
    // True only while the shell's close runs the sequence.
    bool _closing_with_host = false;

    // ---- Rehearsal, screens and pre-show media ----

    // Recognition-strategy settings.
    void placeholder_action_1();
    QString _resolve_script_aws_custom_word();
    void placeholder_action_2();
    void _apply_alignment_strategy_settings(const utils::Json& config);
    // Created by the first opening, reused afterwards.
    QPointer<QDialog> _alignment_strategy_settings_dialog;

    // Rehearsal adjustment of one subtitle window.
    bool _rehearsal_adjustment_enabled();
    bool _theater_window_active(int window_id);
    std::optional<models::CuePtr> _current_rehearsal_cue();
    void _set_rehearsal_preview_languages(const QStringList& languages);
    void _locate_longest_rehearsal_cue(const QStringList& languages);
    QMap<QString, QWidget*> _rehearsal_style_widgets();
    std::optional<core::SubtitleWindowStyleAdjustment> _window_style_adjustment(int window_id);
    utils::Json _merge_window_style_adjustment(int window_id, const utils::Json& style_settings);
    bool _persist_active_rehearsal_style_adjustment();
    void _begin_rehearsal_style_adjustment(int window_id);
    void _restore_style_after_rehearsal();
    std::pair<int, int> _current_subtitle_position();
    std::pair<int, int> _adjust_rehearsal_subtitle_position(int dx, int dy);
    std::pair<int, int> _reset_rehearsal_subtitle_position();
    std::pair<int, int> _set_rehearsal_subtitle_position(int x, int y, const QString& status_message);
    // The one toolbox, created at the first call, pointed at `window_id`.
    RehearsalSubtitleToolbox* _ensure_rehearsal_toolbox(int window_id);
    void _on_subtitle_screen_persistence_warning(const QString& message);
    void _on_subtitle_screen_assignment_changed(int window_id, QObject* screen);
    bool _start_rehearsal_adjustment(int focus_window_id);
    void _exit_rehearsal_adjustment(bool close_toolbox = true);
    void _on_rehearsal_toolbox_closed();

    // The set of performance screens and their cards.
    QList<int> get_all_theater_screen_ids();
    QList<int> get_configured_theater_screen_ids();
    bool is_theater_screen_configured(int screen_id);
    void _connect_add_monitor_screen_button();
    void on_add_monitor_screen_clicked();
    void _scroll_monitor_screen_bar_into_view();
    void on_remove_monitor_screen_clicked();
    std::optional<int> add_theater_screen();
    std::optional<int> remove_theater_screen();
    void _update_theater_output_controls(int window_id);
    void _update_all_theater_output_controls();
    void refresh_theater_screen_manager_ui();
    void _update_monitor_screens_compact_height();
    void _refresh_monitor_screen_action_icons();

    // Card set-up and buttons, starting and ending a screen's performance.
    void setup_screen_ui_states();
    // The screens' commands that buttons and other concerns reach by name.
    void _register_screen_commands();
    void initialize_screen_button_texts();
    void setup_character_assignment_buttons();
    void setup_assign_to_screen_buttons();
    void setup_rehearsal_preview_buttons();
    void _update_rehearsal_preview_button_states(std::optional<bool> running = std::nullopt);
    void on_rehearsal_preview_clicked(int screen_id);
    void on_assign_to_screen_clicked(int screen_id);
    bool _stop_theater_performance(int window_id, bool release_assignment);

    // Pre-show media.
    bool _try_start_slideshow_on_window(int window_id);
    bool _try_start_slideshow_on_window_internal(int window_id, bool update_status_message = true);
    // Invokable: the layout's pre-show media button reaches it by name once
    // the operator confirms the media dialog.
    Q_INVOKABLE void apply_pre_show_media_config();

    // Placing windows on physical displays and temporary hiding. The
    // eventFilter override is declared with its body.
    bool assign_subtitle_window_to_physical_screen(int window_id, const ui::ScreenInfo& screen_info);
    // Raises (after logging) for an index outside the displays present.
    void move_window_to_screen(QWidget* window, const ui::ScreenInfo& screen_info, bool windowed_preview = false);
    void on_monitor_checkbox_toggled(int screen_id, bool checked);

    // Showing and hiding windows from the cards, and the window manager.
    void update_thumbnail_status(int screen_id, bool is_active);
    bool show_subtitle_window_for_monitor(int window_id);
    bool hide_subtitle_window_for_monitor(int window_id);
    bool should_stop_thumbnail_updates();
    bool ensure_subtitle_window_manager();
    bool _create_subtitle_window_manager();
    QList<core::SubtitleWindowManager*> _iter_subtitle_window_managers();
    std::pair<int, int> get_subtitle_window_resolution(int window_id);
    bool get_subtitle_window_auto_font_scale(int window_id);
    bool set_subtitle_window_resolution(int window_id, int width, int height, bool apply_immediately = true,
                                        bool exit_fullscreen = true, std::optional<bool> auto_font_scale = std::nullopt);

    // Live thumbnails.
    void setup_thumbnail_capture();
    void start_thumbnail_updates();
    void stop_thumbnail_updates();
    void update_all_thumbnails();
    void update_thumbnail_for_screen(int screen_id);
    QPixmap capture_window_screenshot(QWidget* window);
    QPixmap scale_pixmap_to_thumbnail(const QPixmap& pixmap);
    void set_thumbnail_pixmap(int screen_id, const QPixmap& pixmap);
    void set_thumbnail_placeholder(int screen_id, bool is_error = false);

    // Optional screens 2 and 3, and the older visibility toggle.
    void update_optional_screen_state(int screen_id, bool enabled);
    void update_screen_2_state(bool enabled);
    void update_screen_3_state(bool enabled);
    void update_2nd_lang_tab_state(int screen_num, bool enabled);
    void on_screen_2_toggled(bool checked);
    void on_screen_3_toggled(bool checked);
    void on_2nd_lang_toggled(int screen_id, bool checked);
    void on_hide_charname_toggled(int screen_id, bool checked);
    void toggle_subtitle_window(int window_id) override;

    // ---- Per-screen display, blackout and alignment panel ----

    // Per-screen characters.
    void _refresh_character_list();
    void load_character_list();
    void initialize_default_character_assignments();
    void apply_character_assignment_to_window(int window_id);
    void setup_character_combo_boxes();
    void setup_character_assignment_button(int screen_id, QComboBox* combo);
    void update_character_assignment_display(int screen_id);
    void open_character_assignment_dialog(int screen_id);

    // Per-screen languages.
    void setup_language_combo_boxes();
    void _connect_primary_language_combo_signals();
    void _connect_language_combo_signals();
    void on_primary_language_changed(int screen_id, QComboBox* combo);
    void on_second_language_changed(int screen_id, QComboBox* combo);
    void _apply_language_selection_to_window(int screen_id, bool auto_refresh = true) override;
    std::pair<std::optional<QString>, std::optional<QString>> _map_language_selection_to_code(
        const std::optional<QString>& primary, const std::optional<QString>& secondary);
    std::optional<QString> _get_source_language_code();

    // Character assignment change.
    void on_character_assignment_changed(int screen_id, const QStringList& selected_characters);
    void on_character_assignment_changed_simple(int screen_id, const QString& item_text);

    // Alignment initialisation and window-manager signals.
    void initialize_or_reset();
    void setup_subtitle_window_manager_signals();

    // Show all, blackout and screen button states.
    void show_all_screens() override;
    void hide_all_subtitles(std::optional<bool> checked = std::nullopt);
    void update_blackout_button_text();
    void update_screen_button_text(int window_id, bool is_visible);
    void update_theater_button_states();

    // Speech-following alignment: components, panel, demo mode, control modes.
    void on_component_standby(const QString& component_name);
    void on_all_components_ready();
    void on_component_error(const QString& component_name, const QString& error_msg);
    void on_alignment_started();
    void on_alignment_stopped();
    void _sync_alignment_panel_state(const std::optional<utils::Json>& snapshot = std::nullopt);
    void _set_alignment_status_text(const QString& text, const QString& color = QStringLiteral("#666666"));
    QString _format_alignment_status_text(const utils::Json& snapshot, const QString& fallback_status);
    QString _alignment_status_color(const utils::Json& snapshot);
    QString _format_alignment_drift_label(const QString& lifecycle_state, bool running, int capture_queue_last,
                                          int dropped_chunks);
    void on_alignment_runtime_snapshot_changed(const utils::Json& snapshot);
    void _flush_pending_runtime_snapshot();
    void _panel_connect();
    void _panel_disconnect();
    void _panel_tracking_toggle();
    void _panel_mode_changed(const QString& mode);
    void _panel_closed();
    QString _default_demo_pack_dir();
    void _panel_demo_pause_toggled(bool paused);
    void _panel_demo_toggled(bool checked);
    void _on_alignment_auto_disengaged(const QString& _reason);
    void _set_alignment_control_mode(const QString& mode, bool force_apply = false);
    void start_aligner_direct();
    // Connects the alignment manager's and panel's signals; nothing without
    // a manager.
    void _setup_alignment_signals();
    void _register_alignment_commands();

    // Subtitle window life cycle.
    bool _restore_subtitle_window_runtime_state(int window_id);
    void on_window_created(int window_id);
    void on_window_destroyed(int window_id);
    void on_window_shown(int window_id);
    void on_window_hidden(int window_id);

    // Writing the current cue, projecting the script style and highlighting.
    void unified_subtitle_switch(const models::CuePtr& cue);
    std::optional<utils::Json> _build_style_settings_from_script(std::optional<int> window_id = std::nullopt);
    void _apply_script_style_to_window(int window_id);
    void _apply_script_style_to_all_windows();
    void update_subtitle_display_for_screen(int screen_id);
    // The cue's line in `language` (a code or a column's display name), the
    // source line when that translation is missing or blank.
    QString get_line_for_language(const models::Cue& cue, const std::optional<QString>& language);
    void update_theater_highlight(int row_index);
    void _update_assist_highlight(const utils::Json& snapshot);

    // Output windows look the open script's character manager up here (the
    // roster field is therefore `_character_manager`).
    utils::CharacterManager* character_manager() const override;

    // ---- Widgets and commands by name ----

    // The console's widgets under their attribute names ("start_btn",
    // "status_bar", ...). An absent name differs from a name that holds no
    // widget: form loading sets every mapped name, to null where the form
    // lacks the widget. A destroyed widget reads as null.
    bool has_widget_attribute(const QString& name) const;
    QObject* widget_attribute(const QString& name) const;
    template <class T>
    T* widget_attribute_as(const QString& name) const {
        return qobject_cast<T*>(widget_attribute(name));
    }
    void set_widget_attribute(const QString& name, QObject* widget);

    // Console commands that buttons reach by name ("load_script", ...); each
    // concern registers its commands as it is built. A command without an
    // argument ignores `checked`.
    using Command = std::function<void(bool checked)>;
    void register_command(const QString& name, Command command);
    // Empty when the console has no command of that name.
    Command command(const QString& name) const;

    // ---- Owned objects and fields (children of the window, or owned here) ----

    // The generated layout, built by init_ui_from_file; null before.
    std::unique_ptr<ui::ui_main_console_full::Ui_MainWindow> ui;
    // The layout's widgets that the console works with directly; each also
    // reachable by its attribute name. Null before form loading.
    QPointer<QTabWidget> tab_widget;
    QPointer<QWidget> edit_tab;
    QPointer<QTableView> script_table;
    QPointer<QWidget> theater_tab;
    QPointer<QTableView> theater_table;
    QPointer<QStatusBar> status_bar;
    ui::native::RowHoverTracker* _script_row_hover = nullptr;
    ui::native::RowHoverTracker* _theater_row_hover = nullptr;
    TheaterTableEventFilter* _theater_event_filter = nullptr;
    // The console's hook into the process-wide log, attached by setup_logging.
    std::unique_ptr<utils::QtLogHandler> log_handler;

    std::unique_ptr<data::ScriptData> script_data;
    core::ScriptManager* script_manager = nullptr;
    std::unique_ptr<utils::CharacterManager> _character_manager;
    std::unique_ptr<DynamicUIManager> dynamic_ui_manager;
    std::unique_ptr<ScriptTableModel> script_model;
    std::unique_ptr<ScriptTableModel> theater_model;
    TheaterTableProxyModel* theater_proxy_model = nullptr;
    CharacterDelegate* character_delegate = nullptr;
    // Empty without an alignment component or in the release edition.
    std::unique_ptr<core::AlignmentManager> alignment_manager;
    core::SubtitleWindowManager* subtitle_window_manager = nullptr;
    core::SubtitleScreenConfigService* subtitle_screen_config_service = nullptr;
    core::SubtitleScreenAssignmentService* subtitle_screen_assignment_service = nullptr;
    core::SubtitleOutputCoordinator* subtitle_output_coordinator = nullptr;
    core::CueEditor* cue_editor = nullptr;
    core::autosave::AutosaveManager* autosave_manager = nullptr;
    std::unique_ptr<utils::ScriptFileLock> _script_file_lock;

    QTimer* _theater_sync_timer = nullptr;         // single shot, 300 ms: sync_theater_model
    QTimer* _snapshot_throttle_timer = nullptr;    // single shot, 60 ms: _flush_pending_runtime_snapshot
    QTimer* _ctx_menu_focus_timer = nullptr;       // repeating, 80 ms: _check_ctx_menu_focus
    QTimer* _toolbar_combo_focus_timer = nullptr;  // repeating, 80 ms: _check_toolbar_combo_popup_focus

    QString _pending_external_open_path;
    bool _external_open_in_progress = false;
    // The shell window that hosts the console's dialogs; the console itself
    // when unset.
    QPointer<QWidget> _update_dialog_parent;
    // Update check, new-version hint and installer download.
    QPointer<QDialog> _update_dialog;
    QPointer<QDialog> _update_status_dialog;
    std::shared_ptr<const core::UpdateCheckResult> _update_hint_result;
    QPointer<QPushButton> _update_hint_button;
    bool _update_hint_force = false;
    std::shared_ptr<core::MinVersionGate> _min_version_gate;
    core::UpdateCheckController* _update_check_controller = nullptr;
    QPointer<QDialog> _update_download_dialog;
    core::UpdateInstallController* _update_install_controller = nullptr;
    QString _update_install_last_state;
    // Whether a show runs, for the update windows; the console's playback
    // probe unless replaced.
    std::function<bool()> _update_show_probe;
    // Announcements: the controller (null when it could not be created), the
    // last snapshot it published, the status-bar button and the open list.
    QPointer<core::AnnouncementController> _announcement_controller;
    std::shared_ptr<const core::AnnouncementSnapshot> _announcements_snapshot;
    QPointer<QPushButton> _announcements_button;
    QPointer<AnnouncementCenterDialog> _announcements_dialog;
    // The account session the online set-up binds; may stay null.
    QPointer<core::UserSession> _live_session;
    // The online side the live set-up leaves in place; each null until then
    // (and for good when the set-up failed before it).
    QPointer<core::live::LiveSessionController> _live_controller;
    QPointer<core::live::TicketSessionClient> _ticket_client;
    QPointer<LiveSubtitleControlCell> _live_subtitle_cell;
    QPointer<TicketControlBar> _ticket_control_bar;
    QPointer<core::live::BetaQuotaMonitor> _beta_quota_monitor;
    QPointer<core::live::BillingMonitor> _billing_monitor;
    QPointer<QLabel> _live_entitlement_label;
    QPointer<QLabel> _ticket_entitlement_label;
    std::optional<QString> _live_title_override;
    std::shared_ptr<core::AccountScope> _audience_entry_inflight_scope;  // null: none in flight
    bool _live_beta_check_pending = false;
    long long _live_beta_check_seq = 0;
    // The blocking sign-in window of the account windows; none: no window
    // can be offered and a sign-in counts as not given.
    std::function<bool(QWidget* parent, core::UserSession* session)> _live_login_window;
    // The one companion-editor notice, while it exists.
    QPointer<EditorDownloadDialog> _editor_download_dialog;
    // One-shot permission to drop the outgoing script's changes at adoption:
    // (outgoing controller by identity, autosave generation at the choice).
    std::optional<std::pair<const data::ScriptData*, std::int64_t>> _script_replacement_discard_authorization;
    QPointer<QLabel> autosave_status_label;
    // What the display-language button offers: display name -> code.
    utils::OrderedMap<QString, QString> available_languages;
    // The non-modal style manager once opened; null before.
    QPointer<QWidget> style_manager_dialog;
    // Set while the console hands its own style to the manager: the echo is
    // not an edit of the script.
    bool _pushing_style_to_manager = false;
    QPointer<ScriptDetectorDialog> _script_detector_dialog;
    // The latest script language window, kept after it closed; null before
    // the first opening.
    QPointer<QDialog> _script_language_manager_dialog;
    // The platform's editing shortcuts: action name -> key sequence text.
    utils::OrderedMap<QString, QString> _shortcut_map;
    QObject* _theater_global_key_filter = nullptr;
    QObject* _theater_updown_filter = nullptr;
    QSet<QComboBox*> _theater_keyfilter_targets;
    QPushButton* _merge_hover_button = nullptr;
    QObject* _merge_hover_filter = nullptr;
    std::optional<int> _merge_hover_upper_visible_row;
    std::optional<int> _merge_hover_upper_actual_row;
    QPushButton* _split_hover_button = nullptr;
    QObject* _split_hover_filter = nullptr;
    std::optional<int> _split_hover_visible_row;
    std::optional<int> _split_hover_actual_row;
    QPointer<SplitInlinePopup> _split_inline_popup;
    int _theater_table_font_size = THEATER_TABLE_DEFAULT_FONT_SIZE;
    bool _theater_table_font_bold = false;
    core::SubtitlePlayer* player = nullptr;  // the open script's cue player; a new one per adopted script
    QPointer<DebugLogWindow> debug_window;
    QPointer<QWidget> playcontrol_window;
    int current_cue_index = -1;
    int components_ready_count = 0;
    QPointer<QWidget> search_replace_dialog;
    QStringList character_list;
    // Per screen 1..3; every screen has entries of its own.
    QMap<int, QStringList> screen_character_assignments{{1, {}}, {2, {}}, {3, {}}};
    QMap<int, QMap<QString, std::optional<QString>>> screen_language_selection{
        {1, {{QStringLiteral("primary"), std::nullopt}, {QStringLiteral("secondary"), std::nullopt}}},
        {2, {{QStringLiteral("primary"), std::nullopt}, {QStringLiteral("secondary"), std::nullopt}}},
        {3, {{QStringLiteral("primary"), std::nullopt}, {QStringLiteral("secondary"), std::nullopt}}}};
    // A screen without an entry counts as switched on.
    QMap<int, bool> screen_second_language_enabled;
    QMap<int, bool> screen_hide_charname{{1, true}, {2, true}, {3, true}};
    QSet<QString> _connected_lang_combos;  // object names, each connected once
    const QList<int> _theater_screen_ids{1, 2, 3};
    QList<int> _configured_theater_screen_ids{1};
    QSet<int> _monitor_checkbox_connections;
    QSet<int> _character_assignment_button_connections;
    QSet<int> _assign_to_screen_button_connections;
    QSet<int> _rehearsal_preview_button_connections;
    std::optional<int> _rehearsal_adjustment_window_id;
    std::optional<QStringList> _rehearsal_preview_languages;
    std::optional<utils::Json> _rehearsal_base_style_data;
    bool _loading_rehearsal_style_adjustment = false;
    bool _ending_rehearsal_adjustment = false;
    QSet<int> _ending_theater_window_ids;
    bool _restoring_subtitle_output_state = false;
    // What a rehearsal took from the output, given back when it ends: the
    // rehearsed window's own display, and the window (performing or not)
    // whose display it borrowed.
    struct RehearsalBorrowedOutput {
        int window_id = 0;
        QPointer<QObject> own_screen;
        std::optional<int> holder;
        QPointer<QObject> holder_screen;
        bool holder_performing = false;
    };
    std::optional<RehearsalBorrowedOutput> _rehearsal_borrowed_output;
    bool _giving_back_rehearsal_output = false;
    void _give_back_rehearsal_output();
    QPointer<QWidget> rehearsal_subtitle_toolbox;
    bool _add_screen_button_connected = false;
    bool _remove_screen_button_connected = false;
    bool blackout_active = false;
    // Cue-timing capture: the manual capture of the internal edition, and the
    // automatic session of release builds with its consent and cleanup; each
    // empty while not set up. The console is the Qt parent of the last three.
    std::shared_ptr<core::cue_capture::CueTimingCapture> _cue_timing_capture;
    core::cue_capture::CueCaptureAutoSession* _cue_capture_auto = nullptr;
    core::cue_capture::CueCaptureConsent* _cue_capture_consent = nullptr;
    core::cue_capture::CueCaptureCleanup* _cue_capture_cleanup = nullptr;
    // The console's runtime style and its display languages.
    utils::Json style_data = utils::Json::object();
    QStringList selected_languages{QStringLiteral("original")};
    // Screens whose thumbnail the next tick grabs; empty until the
    // thumbnail set-up ran.
    std::optional<QSet<int>> _thumbnail_dirty;
    QTimer* thumbnail_update_timer = nullptr;  // repeating, 500 ms: update_all_thumbnails
    bool enable_thumbnail_capture = false;
    std::optional<int> _prev_theater_highlight_row;
    // Whether the last update_theater_button_states saw a script with cues.
    std::optional<bool> _theater_left_controls_ready;
    QStringList theater_display_languages;
    utils::Json _alignment_runtime_snapshot = initial_alignment_snapshot();
    QString _pending_tracking_mode = QStringLiteral("AI-AUTO");
    QPointer<QFrame> _theater_mode_frame;
    QPointer<QLabel> _theater_mode_badge;
    TheaterTableHead* _theater_head = nullptr;
    QStringList _last_badge_key;
    std::optional<utils::Json> _last_badge_snapshot;
    QStringList _last_status_key;
    std::optional<utils::Json> _pending_runtime_snapshot;
    std::vector<models::CuePtr> _cue_clipboard;
    bool _cue_clipboard_cut = false;
    QList<int> _cue_clipboard_source_rows;
    std::optional<qint64> _cue_clipboard_cut_token;
    qint64 _cue_clipboard_next_cut_token = 0;
    // Not owned: they may be gone at the next use.
    QPointer<QMenu> _active_context_menu;
    QPointer<QComboBox> _active_toolbar_combo;
    QPointer<QWidget> _active_toolbar_combo_popup;
    QMap<QComboBox*, QObject*> _toolbar_combo_popup_trackers;
    QMap<QString, utils::Json> _pending_save_generations;
    // The bounded wait of the dissociation's write-back, the controller's
    // default; tests shorten it to reach a write that outlasts the wait.
    int _dissociate_write_timeout_ms = 30000;
    QMap<QString, utils::Json> _pending_save_as_switches;
    // Set before loading a copy just saved elsewhere: {"source": the open
    // controller's address, "generation": the save generation, "target_path"}.
    std::optional<utils::Json> _save_as_load_context;
    // Cue-table layout: remembered edit widths by header text (absent until
    // the first is recorded), the one-time header connections, the wrapped
    // row-height refresh and the text columns' editor.
    std::optional<QMap<QString, int>> _edit_user_col_widths;
    bool _edit_col_resize_connected = false;
    bool _theater_col_resize_connected = false;
    QTimer* _theater_row_height_refresh_timer = nullptr;
    QStyledItemDelegate* multiline_text_delegate = nullptr;

    // The alignment state shown before any snapshot arrived; a fresh copy
    // per call.
    static utils::Json initial_alignment_snapshot();

signals:
    // A newer version that the update check found; emitted again only for
    // a new latest version or a changed minimum-version block.
    void update_hint_changed(const tarvo::core::UpdateInfo& info);
    // Every snapshot the announcement controller reports, after it is stored.
    void announcements_changed(const tarvo::core::AnnouncementSnapshot& snapshot);

private:
    QHash<QString, QPointer<QObject>> _widget_attributes;
    QHash<QString, Command> _commands;
};

// The window's manual cue-timing capture when it has one, else its automatic
// capture, else none; both offer the same operations.
core::cue_capture::CueCapture* _current_cue_capture(const MainConsoleWindow* window);

// The console program's entry after the start-up checks: builds and shows
// the main window (the bare console when the shell cannot be built), binds
// the coordinator to scripts opened from outside, opens `startup_script`
// when given and runs the event loop.
int main(const std::optional<QString>& startup_script = std::nullopt,
         utils::SingleInstanceCoordinator* single_instance_coordinator = nullptr);

}  // namespace tarvo::views
