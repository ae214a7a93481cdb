/*
 * Holds the claims of theater and rehearsal on window ids, the cue of each and the mode derived
 * from both. Callers bind a player, then claim windows through the rehearsal or theater methods;
 * the player's signals drive the drawing from there. The window manager is fetched through a
 * callback, while the player and the assignment service are watched through QPointer, so none of
 * the three is owned.
 */
#pragma once
// One display writer per real subtitle window: nobody, the rehearsal
// preview, or the formal theater output. Follows the cue player, decides
// which writer draws each cue, and announces the resulting mode. It never
// creates, destroys or binds windows to screens.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "app/models/models.h"

namespace tarvo::core {

class SubtitlePlayer;
class SubtitleScreenAssignmentService;
class SubtitleWindowManager;

// One value for the whole output, not per window: THEATER also covers a rehearsal running beside
// it on other windows.
enum class SubtitleOutputMode { HIDDEN, REHEARSAL, THEATER };
QString enum_value(SubtitleOutputMode mode);

class SubtitleOutputCoordinator : public QObject {
    Q_OBJECT
public:
    using WindowManagerProvider = std::function<SubtitleWindowManager*()>;
    using TheaterRenderer = std::function<void(const models::CuePtr&)>;

    SubtitleOutputCoordinator(WindowManagerProvider window_manager_provider,
                              SubtitleScreenAssignmentService* assignment_service,
                              TheaterRenderer theater_renderer = {}, QObject* parent = nullptr);

    SubtitleOutputMode mode() const { return _mode; }
    // Ascending and without duplicates, since it is copied from a std::set.
    std::vector<int> theater_window_ids() const { return {_theater_window_ids.begin(), _theater_window_ids.end()}; }
    bool is_theater_window_active(int window_id) const { return _theater_window_ids.count(window_id) > 0; }
    bool has_active_theater_output() const;
    bool has_active_rehearsal() const { return _rehearsal_active; }
    SubtitlePlayer* bound_player() const;
    // Still holds the last selection after a rehearsal has ended; has_active_rehearsal tells
    // whether one is running.
    const std::vector<int>& rehearsal_window_ids() const { return _rehearsal_window_ids; }
    models::CuePtr rehearsal_cue() const { return _rehearsal_cue; }

    void bind_player(SubtitlePlayer* player);
    bool enable_rehearsal(const std::vector<int>& window_ids = {1}, models::CuePtr cue = nullptr);
    bool prepare_rehearsal(const std::vector<int>& window_ids = {1}, models::CuePtr cue = nullptr);
    void disable_rehearsal();
    bool update_rehearsal_cue(models::CuePtr cue);

    bool start_theater_window(int window_id);
    bool stop_theater_window(int window_id);
    void restore_theater_windows(const std::vector<int>& window_ids);
    void enter_theater();
    void leave_theater();
    bool refresh_output(models::CuePtr cue = nullptr);

    void _on_player_cue_changed(const models::CuePtr& cue);
    void _on_player_cue_cleared();
    void _render_theater(const models::CuePtr& cue);
    bool _render_rehearsal();
    void _hide_rehearsal_windows();
    void _hide_theater_windows(std::optional<std::vector<int>> window_ids = std::nullopt);
    void _sync_mode();
    void _set_rehearsal_overlay(bool enabled);
    // Reached through _sync_mode; a mode set directly would be overwritten at the next sync.
    void _set_mode(SubtitleOutputMode mode);

    // Ids as given, first occurrence kept; empty means window 1.
    static std::vector<int> normalize_selection(const std::vector<int>& window_ids);

signals:
    void modeChanged(const QString& mode);
    // Sent on each rehearsal drawing attempt, so the same value can arrive repeatedly.
    void rehearsalAvailabilityChanged(bool available, const QString& message);

private:
    WindowManagerProvider _window_manager_provider;
    // Once the service is destroyed this reads as null and no window counts as having a screen, so
    // new claims are refused.
    QPointer<SubtitleScreenAssignmentService> _assignment_service;
    TheaterRenderer _theater_renderer;
    QPointer<SubtitlePlayer> _player;
    SubtitleOutputMode _mode = SubtitleOutputMode::HIDDEN;
    std::set<int> _theater_window_ids;
    std::vector<int> _rehearsal_window_ids{1};
    models::CuePtr _rehearsal_cue;
    bool _rehearsal_active = false;
    // Fallback for refresh_output when neither the caller nor the player has a cue.
    models::CuePtr _last_theater_cue;
    QObject* _bound_player_raw = nullptr;  // identity of the bound player, also once it is gone

    // Asked anew at each use, so the manager may appear later or be replaced. Null is a normal
    // answer that callers must check.
    SubtitleWindowManager* _manager() const { return _window_manager_provider ? _window_manager_provider() : nullptr; }
    bool _has_screen(int window_id) const;
};

}  // namespace tarvo::core
