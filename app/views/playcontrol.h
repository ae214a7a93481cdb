#pragma once
// The play-control window: a top-level window over the console's open
// script, cue player and subtitle window manager. Per screen it shows and
// hides the output window, switches screens 2 and 3, picks the primary and
// second language, switches the second language and character names,
// limits the screen to one character and nudges the subtitle; it reports the
// current cue in a short time-stamped status log and holds the speech
// alignment controls. It switches no cue and never creates a second player,
// window manager or output window: it borrows the console's.
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/models/models.h"
#include "app/utils/json_bridge.h"

class QCloseEvent;
class QFrame;
class QLayout;
class QComboBox;

namespace tarvo::core {
class SubtitlePlayer;
class SubtitleWindowManager;
namespace alignment {
class AlignmentRuntimeService;
}
}  // namespace tarvo::core
namespace tarvo::data {
class ScriptData;
}
namespace tarvo::ui {
class Ui_MainWindow;
}

namespace tarvo::views {

// The window's own logger for show-all, characters and nudges.
Q_DECLARE_LOGGING_CATEGORY(lcPlayControl)

// One screen's language choice; a null or empty code is no choice.
struct ScreenLanguageSelection {
    std::optional<QString> primary;
    std::optional<QString> secondary;
    bool operator==(const ScreenLanguageSelection&) const = default;
};

// What the window needs of its owner (the console). A parent widget that
// implements it is the owner: the window reads its current player and
// manager, hands it show/hide clicks, and lets it apply each screen's
// languages under its own rules.
class PlayControlOwner {
public:
    virtual ~PlayControlOwner();
    virtual core::SubtitlePlayer* current_player() const = 0;
    virtual core::SubtitleWindowManager* current_subtitle_window_manager() const = 0;
    virtual void toggle_subtitle_window(int window_id) = 0;
    virtual void show_all_screens() = 0;
    // The console's per-screen language map entry and character-name flag.
    virtual void store_screen_language_selection(int screen_id, const ScreenLanguageSelection& selection) = 0;
    virtual void store_screen_hide_charname(int screen_id, bool hide) = 0;
    // The console's own per-screen application (its signature, so the console's member overrides it).
    virtual void _apply_language_selection_to_window(int screen_id, bool auto_refresh = true) = 0;
};

class PlayControlWindow : public QWidget {
    Q_OBJECT
public:
    PlayControlWindow(data::ScriptData* script_data = nullptr, QWidget* parent = nullptr,
                      core::SubtitlePlayer* player = nullptr,
                      core::SubtitleWindowManager* subtitle_window_manager = nullptr);
    ~PlayControlWindow() override;

    // --- construction, runtime binding, status log
    void bind_theater_runtime(data::ScriptData* script_data, core::SubtitlePlayer* player,
                              core::SubtitleWindowManager* subtitle_window_manager);
    void set_script_data(data::ScriptData* script_data);
    void on_cue_changed(const models::CuePtr& cue);
    void on_cue_cleared();
    void update_status(const QString& message);
    // Status line, modal message box and error log line.
    void show_error(const QString& message);
    void setup_components();
    void setup_signals();
    void _disconnect_theater_runtime_signals();

    // --- workbench layout
    void _apply_workbench_style();
    // Moves `inner` out of the page's box layout into a new tile at its place.
    static QFrame* _wrap_in_tile(QWidget* page, QLayout* inner);

    // --- subtitle window visibility
    void setup_screen_signals();
    void initialize_screen_button_texts();
    void update_screen_button_text(int window_id, bool is_visible);
    void check_and_update_show_all_button();
    void on_window_created(int window_id);
    void on_window_shown(int window_id);
    void on_window_hidden(int window_id);
    void on_window_destroyed(int window_id);
    void show_all_screens();
    void toggle_subtitle_window(int window_id);
    void hide_subtitle();

    // --- screen switches
    void setup_screen_ui_states();
    void on_screen_2_toggled(bool checked);
    void on_screen_3_toggled(bool checked);
    void on_2nd_lang_1_toggled(bool checked);
    void on_2nd_lang_2_toggled(bool checked);
    void on_2nd_lang_3_toggled(bool checked);
    void on_hide_charname_1_toggled(bool checked);
    void on_hide_charname_2_toggled(bool checked);
    void on_hide_charname_3_toggled(bool checked);
    void update_screen_2_state(bool enabled);
    void update_screen_3_state(bool enabled);
    void update_2nd_lang_tab_state(int screen_num, bool enabled);

    // --- per-screen languages
    void setup_language_combo_boxes();
    // (display name, code) pairs; codes trimmed, non-empty and unique.
    std::vector<std::pair<QString, QString>> _get_script_languages() const;
    QString _get_language_display_name(const QString& code) const;
    std::optional<QString> _get_source_language_code() const;
    void _connect_primary_language_combo_signals();
    void _connect_language_combo_signals();
    void on_primary_language_changed(int screen_id, QComboBox* combo);
    void on_second_language_changed(int screen_id, QComboBox* combo);
    void _apply_language_selection_to_window(int screen_id);

    // --- per-screen characters
    void load_character_list();
    void setup_character_combo_boxes();
    void on_character_assignment_changed(int screen_id, const QString& character);
    void update_subtitle_display_for_screen(int screen_id);

    // --- position nudges
    void setup_position_signals();
    void adjust_subtitle_position(int screen, int subtab, const QString& direction);
    void reset_subtitle_position(int screen, int subtab);

    // --- script style projection
    // Null without a bound script.
    std::optional<utils::Json> _build_style_settings_from_script() const;
    void _apply_script_style_to_window(int window_id);
    void _apply_script_style_to_all_windows();

    // --- speech alignment
    void initialize_alignment_system();
    void start_alignment();
    void update_button_states();
    void on_component_error(const QString& component_name, const QString& error_message);
    void on_alignment_started();
    void on_alignment_stopped();
    void on_component_standby(const QString& component_name);
    void on_all_components_ready();

    // The owner, when the parent widget is one.
    PlayControlOwner* owner() const;

    std::unique_ptr<ui::Ui_MainWindow> ui;
    QPointer<data::ScriptData> script_data;
    QPointer<core::SubtitlePlayer> player;
    QPointer<core::SubtitleWindowManager> subtitle_window_manager;
    QPointer<core::SubtitlePlayer> _connected_player;
    QPointer<core::SubtitleWindowManager> _connected_subtitle_window_manager;
    std::unique_ptr<core::alignment::AlignmentRuntimeService> alignment_manager;
    int current_cue_index = -1;
    int components_ready_count = 0;
    QStringList character_list;
    std::map<int, std::optional<QString>> screen_character_assignments;
    std::map<int, ScreenLanguageSelection> screen_language_selection;
    std::map<int, bool> screen_hide_charname;
    QSet<QString> _connected_lang_combos;
    int position_step = 10;

    // Status log length; older lines are dropped.
    static constexpr int STATUS_LOG_LINES = 100;
    // Characters of a cue line quoted in the status log.
    static constexpr int STATUS_LINE_CHARS = 50;

    // Test support: stands in for the edition switch that offers alignment.
    static void set_ai_tracking_probe_for_tests(std::function<bool()> probe);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSet<QString> _connected_character_combos;
};

// The window's own rules, after the shared dialog sheet.
extern const char* const PLAYCONTROL_QSS;

}  // namespace tarvo::views
