#pragma once
// The console's single source of the cue on screen. It keeps the open
// document's own cue list (never a copy), stamps every switch with its
// reason and both clocks before announcing it, and holds the per-window
// active and second-language flags of the output windows.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/models/models.h"

namespace tarvo::core {

// Immutable record of one cue switch.
struct CueSwitchMark {
    QString reason;
    qint64 wall_ns = 0;
    qint64 perf_ns = 0;
    int from_index = -1;
    bool operator==(const CueSwitchMark&) const = default;
};

// Insertion-ordered map of window id to flag; ids 1, 2, 3 first.
using WindowFlags = std::vector<std::pair<int, bool>>;

class SubtitlePlayer : public QObject {
    Q_OBJECT
public:
    explicit SubtitlePlayer(models::CueListPtr cues, QObject* parent = nullptr);

    // State read by the coordinator, live session and timing capture.
    models::CueListPtr cues;
    int idx = -1;
    CueSwitchMark last_switch;
    // Runs after the new mark is stored and before cueChanged; failures
    // are logged and swallowed.
    std::function<void()> before_switch;
    WindowFlags window_states{{1, true}, {2, false}, {3, false}};
    WindowFlags second_lang_states{{1, false}, {2, false}, {3, false}};
    // Non-owning registry of output windows (ids 1..3 present but empty).
    std::vector<std::pair<int, QPointer<QObject>>> subtitle_windows{{1, {}}, {2, {}}, {3, {}}};

    models::CuePtr current_cue() const;
    int current_index() const { return idx; }
    bool is_playing() const { return _is_playing; }
    int total_cues() const { return cues ? static_cast<int>(cues->size()) : 0; }
    models::CuePtr selected_cue() const { return _selected_cue; }

    // Selects the listed cue with the target's id (last one for duplicates).
    void switch_to_cue(const models::CuePtr& target_cue, const QString& reason = QString());
    void go_by_cue_obj(const models::CuePtr& cue);

    void refresh_cue_projection(models::CueListPtr cues);
    void next();
    void prev();
    void go(int i, const QString& reason = QStringLiteral("Manual navigation"));
    void start_playback();
    void stop_playback();
    void reset();
    // current_index, current_cue_id, current_cue_line, is_playing,
    // total_cues, progress_percentage, window_states, second_lang_states.
    utils::Json get_status() const;

    void set_window_active(int window_id, bool active);
    void set_second_language_active(int window_id, bool active);
    bool get_window_active(int window_id) const;
    bool get_second_language_active(int window_id) const;
    void register_subtitle_window(int window_id, QObject* window_obj);
    void unregister_subtitle_window(int window_id);
    std::vector<int> get_active_windows() const;

signals:
    void cueChanged(tarvo::models::CuePtr cue);
    void cueCleared();
    void playbackStatusChanged(const QString& status);
    void windowStateChanged(int window_id, bool active);
    void secondLanguageStateChanged(int window_id, bool active);

private:
    void _mark_switch(const QString& reason, int from_index);
    std::optional<int> _find_cue_index(const models::Cue& target_cue) const;
    void _rebuild_index();

    std::unordered_map<qint64, int> _cue_id_to_index;
    models::CuePtr _selected_cue;
    bool _is_playing = false;
};

}  // namespace tarvo::core

Q_DECLARE_METATYPE(tarvo::models::CuePtr)
