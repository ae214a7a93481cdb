/*
 * Turns the player's cues into drawing calls on subtitle windows, for two writers that claim
 * windows by id: a theater set and a rehearsal selection. The prepare, start and enter methods
 * refuse or skip an id that the other writer holds, so both can run at once on different windows.
 * After a claim changes, _sync_mode derives the mode again. Cues arrive through bind_player's
 * connections or refresh_output and go to _render_theater or _render_rehearsal, which skip hidden
 * windows unless a custom theater renderer takes over. A rehearsal is prepared first, then its
 * window must be visible before enable_rehearsal can draw.
 */
#include "app/core/subtitle_output_coordinator.h"

#include <QLoggingCategory>
#include <algorithm>

#include "app/core/player.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/views/enhanced_subtitle_window.h"

Q_LOGGING_CATEGORY(lcSubtitleOutputCoordinator, "app.core.subtitle_output_coordinator")

namespace tarvo::core {

// These texts are what modeChanged carries, so changing one changes what its receivers compare
// against.
QString enum_value(SubtitleOutputMode mode) {
    switch (mode) {
        case SubtitleOutputMode::HIDDEN: return QStringLiteral("hidden");
        case SubtitleOutputMode::REHEARSAL: return QStringLiteral("rehearsal");
        case SubtitleOutputMode::THEATER: return QStringLiteral("theater");
    }
    // Reached only for a value outside the three enumerators; the result is then a null string.
    return QString();
}

SubtitleOutputCoordinator::SubtitleOutputCoordinator(WindowManagerProvider window_manager_provider,
                                                     SubtitleScreenAssignmentService* assignment_service,
                                                     TheaterRenderer theater_renderer, QObject* parent)
    : QObject(parent),
      _window_manager_provider(std::move(window_manager_provider)),
      _assignment_service(assignment_service),
      _theater_renderer(std::move(theater_renderer)) {}

SubtitlePlayer* SubtitleOutputCoordinator::bound_player() const { return _player.data(); }

// Both parts are asked because the mode follows the set only at the next _sync_mode. While
// leave_theater hides its windows the set is already empty but the mode is still THEATER, and this
// reports false.
bool SubtitleOutputCoordinator::has_active_theater_output() const {
    return _mode == SubtitleOutputMode::THEATER && !_theater_window_ids.empty();
}

// Not a passive check: assigned_screen may rebind or drop a dead screen and emit signals while
// doing so. It also throws std::invalid_argument for an id that is not a known subtitle window.
bool SubtitleOutputCoordinator::_has_screen(int window_id) const {
    return _assignment_service && _assignment_service->assigned_screen(window_id) != nullptr;
}

// Order is kept and it matters, since callers compare selections with !=. For example {2, 1, 2}
// becomes {2, 1}, which counts as a different selection from {1, 2}.
std::vector<int> SubtitleOutputCoordinator::normalize_selection(const std::vector<int>& window_ids) {
    std::vector<int> selection;
    for (int id : window_ids) {
        if (std::find(selection.begin(), selection.end(), id) == selection.end()) selection.push_back(id);
    }
    if (selection.empty()) selection.push_back(1);
    return selection;
}

// Null unbinds. Binding the same living player again returns early, so its signals are not
// connected twice.
void SubtitleOutputCoordinator::bind_player(SubtitlePlayer* player) {
    // A bound player that was deleted is not "the same": a new player may
    // reuse its address and must still be connected.
    if (player == _bound_player_raw && (!player || _player)) return;
    // Cuts all connections from the old player to this object, so a replaced player can no longer
    // change the cues here.
    if (_player) disconnect(_player.data(), nullptr, this, nullptr);
    _player = player;
    _bound_player_raw = player;
    if (player) {
        connect(player, &SubtitlePlayer::cueChanged, this, &SubtitleOutputCoordinator::_on_player_cue_changed);
        connect(player, &SubtitlePlayer::cueCleared, this, &SubtitleOutputCoordinator::_on_player_cue_cleared);
    }
}

// Claims the windows and stores the cue without drawing. Everything that can refuse is checked
// before any state changes, so a false return leaves a running rehearsal as it was. One window
// with both a screen and a window object is enough for the whole selection.
bool SubtitleOutputCoordinator::prepare_rehearsal(const std::vector<int>& window_ids, models::CuePtr cue) {
    const std::vector<int> selection = normalize_selection(window_ids);
    for (int id : selection) {
        if (_theater_window_ids.count(id)) return false;
    }
    SubtitleWindowManager* manager = _manager();
    // Taken before disable_rehearsal below, which clears _rehearsal_cue; without this copy,
    // switching windows with no cue argument would lose the cue.
    const models::CuePtr selected = cue ? cue : _rehearsal_cue;
    if (!manager || !selected) return false;
    const bool usable = std::any_of(selection.begin(), selection.end(),
                                    [&](int id) { return _has_screen(id) && manager->get_window(id); });
    if (!usable) return false;
    if (_rehearsal_active && selection != _rehearsal_window_ids) disable_rehearsal();
    _rehearsal_window_ids = selection;
    _rehearsal_cue = selected;
    _rehearsal_active = true;
    _sync_mode();
    _set_rehearsal_overlay(true);
    return true;
}

// For an unchanged, active selection only the cue is replaced. Otherwise prepare_rehearsal runs
// first, and its refusal ends the call.
bool SubtitleOutputCoordinator::enable_rehearsal(const std::vector<int>& window_ids, models::CuePtr cue) {
    const std::vector<int> selection = normalize_selection(window_ids);
    if (!_rehearsal_active || selection != _rehearsal_window_ids) {
        if (!prepare_rehearsal(selection, cue)) return false;
    } else if (cue) {
        _rehearsal_cue = cue;
    }
    const bool shown = _render_rehearsal();
    // Nothing was drawn, for instance because no window is visible yet. The rehearsal is ended in
    // full, which also gives up the screen assignments of its windows.
    if (!shown) disable_rehearsal();
    return shown;
}

void SubtitleOutputCoordinator::disable_rehearsal() {
    // Runs even when no rehearsal is active, so a preview flag left on the last selection is still
    // switched off.
    _set_rehearsal_overlay(false);
    if (!_rehearsal_active) return;
    _hide_rehearsal_windows();
    // Ending a rehearsal also releases its screens, so the next one needs a new assignment first.
    // The windows are hidden before their screens are taken away.
    for (int id : _rehearsal_window_ids) {
        if (_has_screen(id)) _assignment_service->unassign(id);
    }
    _rehearsal_active = false;
    _rehearsal_cue = nullptr;
    _sync_mode();
}

// The cue is stored even without an active rehearsal, and a later prepare_rehearsal called without
// a cue picks it up. A null cue during a rehearsal keeps it active but draws nothing and returns
// false.
bool SubtitleOutputCoordinator::update_rehearsal_cue(models::CuePtr cue) {
    _rehearsal_cue = std::move(cue);
    if (!_rehearsal_active) return false;
    return _render_rehearsal();
}

// True means that the window is claimed, not that something was drawn: visibility is not required
// here, and there may be no cue yet.
bool SubtitleOutputCoordinator::start_theater_window(int window_id) {
    if (_rehearsal_active &&
        std::find(_rehearsal_window_ids.begin(), _rehearsal_window_ids.end(), window_id) != _rehearsal_window_ids.end()) {
        return false;
    }
    SubtitleWindowManager* manager = _manager();
    if (!manager || !manager->get_window(window_id) || !_has_screen(window_id)) return false;
    _theater_window_ids.insert(window_id);
    _sync_mode();
    refresh_output();
    return true;
}

// Only gives up the claim; the window is neither hidden nor cleared, unlike in leave_theater.
bool SubtitleOutputCoordinator::stop_theater_window(int window_id) {
    const bool was_active = _theater_window_ids.erase(window_id) > 0;
    _sync_mode();
    return was_active;
}

// Replaces the whole set with the ids as given and draws nothing; refresh_output does the drawing.
// Rehearsal ends first so that no id can belong to both writers.
void SubtitleOutputCoordinator::restore_theater_windows(const std::vector<int>& window_ids) {
    if (_rehearsal_active) disable_rehearsal();
    _theater_window_ids = std::set<int>(window_ids.begin(), window_ids.end());
    _sync_mode();
}

// Adds to the set and never removes from it, so windows claimed earlier stay. If the set is still
// empty afterwards, the mode does not change.
void SubtitleOutputCoordinator::enter_theater() {
    if (SubtitleWindowManager* manager = _manager()) {
        for (const auto& [id, window] : manager->windows) {
            if (!window) continue;
            if (_rehearsal_active && std::find(_rehearsal_window_ids.begin(), _rehearsal_window_ids.end(), id) !=
                                         _rehearsal_window_ids.end()) {
                continue;
            }
            if (!_has_screen(id)) continue;
            if (manager->is_window_visible(id)) _theater_window_ids.insert(id);
        }
    }
    if (_theater_window_ids.empty()) return;
    _sync_mode();
    refresh_output();
}

void SubtitleOutputCoordinator::leave_theater() {
    // With only a rehearsal running, leaving ends that rehearsal. If theater windows exist, a
    // rehearsal on other windows goes on and the mode falls back to REHEARSAL.
    if (_theater_window_ids.empty() && _rehearsal_active) {
        disable_rehearsal();
        return;
    }
    // The ids are copied because the set is cleared before the windows are hidden.
    const std::vector<int> ids(_theater_window_ids.begin(), _theater_window_ids.end());
    _theater_window_ids.clear();
    _hide_theater_windows(ids);
    _sync_mode();
}

// The theater cue is the argument, else the player's current cue, else the last one the player
// sent. Rehearsal changes only for an explicit argument and otherwise redraws its own cue. For
// theater, true means that a cue was passed on for rendering, even if no window was visible.
bool SubtitleOutputCoordinator::refresh_output(models::CuePtr cue) {
    models::CuePtr chosen = cue;
    if (!chosen && _player) chosen = _player->current_cue();
    if (!chosen) chosen = _last_theater_cue;
    bool result = false;
    if (!_theater_window_ids.empty() && chosen) {
        _render_theater(chosen);
        result = true;
    }
    if (_rehearsal_active) {
        if (cue) _rehearsal_cue = cue;
        if (_render_rehearsal()) result = true;
    }
    return result;
}

void SubtitleOutputCoordinator::_on_player_cue_changed(const models::CuePtr& cue) {
    _last_theater_cue = cue;
    if (!_theater_window_ids.empty()) _render_theater(cue);
    if (_rehearsal_active) {
        _rehearsal_cue = cue;
        _render_rehearsal();
    }
}

// The stored cues are dropped before the manager is asked for, so a later refresh cannot bring
// them back from here. An active rehearsal stays active and draws again with the next cue.
void SubtitleOutputCoordinator::_on_player_cue_cleared() {
    _last_theater_cue = nullptr;
    _rehearsal_cue = nullptr;
    SubtitleWindowManager* manager = _manager();
    if (!manager) return;
    std::set<int> targets = _theater_window_ids;
    if (_rehearsal_active) targets.insert(_rehearsal_window_ids.begin(), _rehearsal_window_ids.end());
    for (int id : targets) {
        if (auto* window = manager->get_window(id)) window->clear_cue();
    }
}

// A custom renderer replaces the loop completely: it gets the cue unchecked, even null, and must
// choose the windows itself.
void SubtitleOutputCoordinator::_render_theater(const models::CuePtr& cue) {
    if (_theater_renderer) {
        _theater_renderer(cue);
        return;
    }
    SubtitleWindowManager* manager = _manager();
    if (!manager || !cue) return;
    for (int id : _theater_window_ids) {
        auto* window = manager->get_window(id);
        if (window && manager->is_window_visible(id)) window->display_cue(*cue);
    }
}

// Each outcome is announced through rehearsalAvailabilityChanged. One drawn window is enough for
// success: with windows 1 and 2 selected and only 2 visible, the result is true.
bool SubtitleOutputCoordinator::_render_rehearsal() {
    SubtitleWindowManager* manager = _manager();
    if (!manager) {
        emit rehearsalAvailabilityChanged(false, i18n::tr("字幕窗口尚未就绪"));
        return false;
    }
    if (!_rehearsal_cue) {
        emit rehearsalAvailabilityChanged(false, i18n::tr("请先选择一条台词"));
        return false;
    }
    const models::CuePtr cue = _rehearsal_cue;  // a drawn window may change it through the player
    bool drawn = false;
    for (int id : _rehearsal_window_ids) {
        if (!_has_screen(id)) continue;
        auto* window = manager->get_window(id);
        if (!window || !manager->is_window_visible(id)) continue;
        window->set_adjustment_preview_enabled(true);
        window->display_cue(*cue);
        drawn = true;
    }
    emit rehearsalAvailabilityChanged(drawn, drawn ? i18n::tr("已显示到实际字幕屏") : i18n::tr("当前字幕窗口未分配物理屏幕"));
    return drawn;
}

void SubtitleOutputCoordinator::_hide_rehearsal_windows() {
    SubtitleWindowManager* manager = _manager();
    if (!manager) return;
    for (int id : _rehearsal_window_ids) {
        if (auto* window = manager->get_window(id)) {
            window->set_adjustment_preview_enabled(false);
            manager->hide_window(id);
        }
    }
}

void SubtitleOutputCoordinator::_hide_theater_windows(std::optional<std::vector<int>> window_ids) {
    SubtitleWindowManager* manager = _manager();
    if (!manager) return;
    const std::vector<int> targets =
        window_ids ? *window_ids : std::vector<int>(_theater_window_ids.begin(), _theater_window_ids.end());
    for (int id : targets) {
        if (!manager->get_window(id) || !manager->is_window_visible(id)) continue;
        if (_player) _player->set_window_active(id, false);
        // Asked again because the player call just before may already have hidden the window.
        if (manager->is_window_visible(id)) manager->hide_window(id);
    }
}

// Theater outranks rehearsal when both are active. Call this after any change to
// _theater_window_ids or _rehearsal_active, or mode() and the signal go stale.
void SubtitleOutputCoordinator::_sync_mode() {
    if (!_theater_window_ids.empty()) {
        _set_mode(SubtitleOutputMode::THEATER);
    } else if (_rehearsal_active) {
        _set_mode(SubtitleOutputMode::REHEARSAL);
    } else {
        _set_mode(SubtitleOutputMode::HIDDEN);
    }
}

void SubtitleOutputCoordinator::_set_rehearsal_overlay(bool enabled) {
    SubtitleWindowManager* manager = _manager();
    if (!manager) return;
    for (int id : _rehearsal_window_ids) {
        if (auto* window = manager->get_window(id)) window->set_adjustment_preview_enabled(enabled);
    }
}

void SubtitleOutputCoordinator::_set_mode(SubtitleOutputMode mode) {
    if (mode == _mode) return;
    qCDebug(lcSubtitleOutputCoordinator).noquote()
        << QStringLiteral("Subtitle output mode changed: %1 -> %2").arg(enum_value(_mode), enum_value(mode));
    // Set before the signal, so a slot that calls mode() already reads the new value.
    _mode = mode;
    emit modeChanged(enum_value(mode));
}

}  // namespace tarvo::core
