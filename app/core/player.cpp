/*
 * Holds the current position in a cue list and announces changes to it. Callers navigate by cue id
 * through switch_to_cue or by position through go; both set idx and _selected_cue first, then
 * stamp the switch in _mark_switch, then emit, so a listener already sees the new state. idx is a
 * position and _selected_cue is the object itself, which lets refresh_cue_projection find the cue
 * again when the list is replaced. The id map is derived from the list and has to be rebuilt with
 * it. Window flags are kept alongside and do not affect navigation.
 */
#include "app/core/player.h"

#include <QLoggingCategory>
#include <exception>

#include "app/utils/clock.h"

Q_LOGGING_CATEGORY(lcPlayer, "app.core.player")

namespace tarvo::core {

namespace {

// Log text only; the initial window_states give "{1: True, 2: False, 3: False}".
QString flags_text(const WindowFlags& flags) {
    QStringList parts;
    for (const auto& [id, on] : flags) {
        parts << QStringLiteral("%1: %2").arg(id).arg(on ? QStringLiteral("True") : QStringLiteral("False"));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The result points into the vector, so it must not be held across an emplace_back, which may
// reallocate. Null means the id has no entry.
bool* find_flag(WindowFlags& flags, int id) {
    for (auto& [key, value] : flags) {
        if (key == id) return &value;
    }
    return nullptr;
}

// nullopt keeps an unknown id apart from a flag that is off; the public getters fold both into
// false.
std::optional<bool> read_flag(const WindowFlags& flags, int id) {
    for (const auto& [key, value] : flags) {
        if (key == id) return value;
    }
    return std::nullopt;
}

// JSON object keys are strings, so window 1 appears under "1".
utils::Json flags_json(const WindowFlags& flags) {
    utils::Json out = utils::Json::object();
    for (const auto& [id, on] : flags) out[std::to_string(id)] = on;
    return out;
}

}  // namespace

// A null list becomes an empty one, because later code dereferences cues without checking. The
// metatype registration lets cueChanged carry a CuePtr over queued connections.
SubtitlePlayer::SubtitlePlayer(models::CueListPtr cues_, QObject* parent)
    : QObject(parent), cues(cues_ ? std::move(cues_) : std::make_shared<models::CueList>()) {
    qRegisterMetaType<models::CuePtr>();
    _rebuild_index();
    qCInfo(lcPlayer, "Initialized with %d cues", total_cues());
    qCDebug(lcPlayer, "Window states: %s", qUtf8Printable(flags_text(window_states)));
    qCDebug(lcPlayer, "Second language states: %s", qUtf8Printable(flags_text(second_lang_states)));
}

// Must run whenever cues is replaced, or lookups return positions from the old list. Ids 7, 8, 7
// give 7 -> 2 and 8 -> 1. Entries are dereferenced unchecked, so the list must not contain null
// cues.
void SubtitlePlayer::_rebuild_index() {
    _cue_id_to_index.clear();
    for (std::size_t i = 0; i < cues->size(); ++i) {
        _cue_id_to_index[(*cues)[i]->id] = static_cast<int>(i);  // later position wins
    }
}

// Reads by position, so it returns null for idx -1 and for an idx beyond a list that has shrunk
// since the last switch.
models::CuePtr SubtitlePlayer::current_cue() const {
    if (idx >= 0 && idx < total_cues()) return (*cues)[static_cast<std::size_t>(idx)];
    return nullptr;
}

std::optional<int> SubtitlePlayer::_find_cue_index(const models::Cue& target_cue) const {
    auto it = _cue_id_to_index.find(target_cue.id);
    if (it == _cue_id_to_index.end()) return std::nullopt;
    return it->second;
}

void SubtitlePlayer::_mark_switch(const QString& reason, int from_index) {
    // Both clocks are read before anything else, so time spent in before_switch does not shift the
    // stamp. A throwing callback is caught below, which lets the caller go on to emit its signals.
    const qint64 wall = utils::wall_clock_ns();
    const qint64 perf = utils::monotonic_ns();
    last_switch = CueSwitchMark{reason, wall, perf, from_index};
    if (!before_switch) return;
    try {
        before_switch();
    } catch (const std::exception& e) {
        qCCritical(lcPlayer, "before_switch listener failed: %s", e.what());
    } catch (...) {
        qCCritical(lcPlayer, "before_switch listener failed");
    }
}

// Unlike go, this does not stop when the cue is already selected: choosing it again writes a new
// mark, with from_index equal to idx, and emits again.
void SubtitlePlayer::switch_to_cue(const models::CuePtr& target_cue, const QString& reason) {
    if (!target_cue) {
        qCWarning(lcPlayer, "Received None as target_cue");
        return;
    }
    const auto position = _find_cue_index(*target_cue);
    // The map may be older than the list, since the list is shared, so the position is checked
    // against the present size before it is used as an index.
    if (!position || *position >= total_cues()) {
        qCWarning(lcPlayer, "Target Cue %lld not found in cues list", static_cast<long long>(target_cue->id));
        return;
    }
    const int previous = idx;
    idx = *position;
    // Keeps the list's own object rather than the caller's, because refresh_cue_projection later
    // compares addresses.
    _selected_cue = (*cues)[static_cast<std::size_t>(idx)];
    qCDebug(lcPlayer, "Switched to Cue %lld (index %d) - %s", static_cast<long long>(target_cue->id), idx,
            qUtf8Printable(reason));
    _mark_switch(reason, previous);
    emit cueChanged(target_cue);
    emit playbackStatusChanged(QStringLiteral("Switched to Cue %1: %2").arg(target_cue->id).arg(reason));
}

void SubtitlePlayer::go_by_cue_obj(const models::CuePtr& cue) {
    switch_to_cue(cue, QStringLiteral("Manual/External request"));
}

// Swaps in a new list while keeping the selection on the same object. If the cue at idx 1 has a
// row inserted before it, idx becomes 2 and no signal is sent, since the cue itself has not
// changed. With nothing selected, idx simply returns to -1.
void SubtitlePlayer::refresh_cue_projection(models::CueListPtr new_cues) {
    const models::CuePtr selected = _selected_cue;
    cues = new_cues ? std::move(new_cues) : std::make_shared<models::CueList>();
    _rebuild_index();
    if (!selected) {
        idx = -1;
        return;
    }
    for (std::size_t i = 0; i < cues->size(); ++i) {
        if ((*cues)[i].get() == selected.get()) {
            idx = static_cast<int>(i);
            return;
        }
    }
    // Only the object identifies the cue that was on screen: edits renumber ids.
    idx = -1;
    // Cleared before the signal, so a cueCleared handler that asks for the selection finds none.
    _selected_cue.reset();
    emit cueCleared();
}

// From the unselected state, idx -1, both next and prev land on the first cue: next asks for 0,
// and prev asks for -2, which go clamps to 0.
void SubtitlePlayer::next() { go(idx + 1, QStringLiteral("Manual next")); }
void SubtitlePlayer::prev() { go(idx - 1, QStringLiteral("Manual previous")); }

void SubtitlePlayer::go(int i, const QString& reason) {
    if (cues->empty()) {
        qCWarning(lcPlayer, "No cues available");
        return;
    }
    // Clamps instead of rejecting: with 5 cues, 9 becomes 4 and -3 becomes 0. The empty list was
    // handled above, as its upper bound would be -1.
    const int target = std::max(0, std::min(i, total_cues() - 1));
    // Stepping past either end therefore leaves the mark untouched and emits nothing.
    if (target == idx) return;
    const int previous = idx;
    idx = target;
    const models::CuePtr cue = (*cues)[static_cast<std::size_t>(idx)];
    _selected_cue = cue;
    qCDebug(lcPlayer, "Manual navigation: %d -> %d (Cue %lld) - %s", previous, idx,
            static_cast<long long>(cue->id), qUtf8Printable(reason));
    _mark_switch(reason, previous);
    emit cueChanged(cue);
    emit playbackStatusChanged(QStringLiteral("Manual navigation to Cue %1").arg(cue->id));
}

// Changes a flag and reports it; it does not move the selection. Repeated calls emit nothing.
void SubtitlePlayer::start_playback() {
    if (_is_playing) return;
    _is_playing = true;
    emit playbackStatusChanged(QStringLiteral("Playback started"));
    qCInfo(lcPlayer, "Playback started");
}

void SubtitlePlayer::stop_playback() {
    if (!_is_playing) return;
    _is_playing = false;
    emit playbackStatusChanged(QStringLiteral("Playback stopped"));
    qCInfo(lcPlayer, "Playback stopped");
}

// Emits only the status text, not cueCleared. last_switch and the window flags keep their values.
void SubtitlePlayer::reset() {
    idx = -1;
    _selected_cue.reset();
    _is_playing = false;
    emit playbackStatusChanged(QStringLiteral("Reset to initial state"));
    qCInfo(lcPlayer, "Reset to initial state");
}

utils::Json SubtitlePlayer::get_status() const {
    utils::Json status = utils::Json::object();
    const models::CuePtr cue = current_cue();
    status["current_index"] = idx;
    status["current_cue_id"] = cue ? utils::Json(cue->id) : utils::Json(nullptr);
    status["current_cue_line"] = cue ? utils::to_json(cue->line) : utils::Json(nullptr);
    status["is_playing"] = _is_playing;
    status["total_cues"] = total_cues();
    if (cues->empty()) {
        status["progress_percentage"] = 0;
    } else {
        // Uses the zero-based index, so idx 2 of 4 cues gives 50 and the last one gives 75. An
        // unselected idx of -1 counts as 0, and the branch above avoids dividing by zero.
        status["progress_percentage"] = static_cast<double>(std::max(0, idx)) / total_cues() * 100.0;
    }
    status["window_states"] = flags_json(window_states);
    status["second_lang_states"] = flags_json(second_lang_states);
    return status;
}

// An id without an entry is ignored, not added, so a new window has to be registered first. The
// signal fires only on a real change, after the flag is stored.
void SubtitlePlayer::set_window_active(int window_id, bool active) {
    bool* flag = find_flag(window_states, window_id);
    if (!flag) return;
    const bool old = *flag;
    *flag = active;
    if (old == active) return;
    qCInfo(lcPlayer, "Window %d %s", window_id, active ? "activated" : "deactivated");
    emit windowStateChanged(window_id, active);
}

void SubtitlePlayer::set_second_language_active(int window_id, bool active) {
    bool* flag = find_flag(second_lang_states, window_id);
    if (!flag) return;
    const bool old = *flag;
    *flag = active;
    if (old == active) return;
    qCInfo(lcPlayer, "Window %d second language %s", window_id, active ? "activated" : "deactivated");
    emit secondLanguageStateChanged(window_id, active);
}

bool SubtitlePlayer::get_window_active(int window_id) const {
    return read_flag(window_states, window_id).value_or(false);
}

bool SubtitlePlayer::get_second_language_active(int window_id) const {
    return read_flag(second_lang_states, window_id).value_or(false);
}

// Registering an id again swaps the object in place. Existing flags are left alone, so window 1
// stays active from its initial value, while a new id starts with both flags off.
void SubtitlePlayer::register_subtitle_window(int window_id, QObject* window_obj) {
    bool replaced = false;
    for (auto& [id, window] : subtitle_windows) {
        if (id == window_id) {
            window = window_obj;
            replaced = true;
        }
    }
    if (!replaced) subtitle_windows.emplace_back(window_id, window_obj);
    if (!find_flag(window_states, window_id)) window_states.emplace_back(window_id, false);
    if (!find_flag(second_lang_states, window_id)) second_lang_states.emplace_back(window_id, false);
    qCInfo(lcPlayer, "Registered subtitle window %d", window_id);
}

void SubtitlePlayer::unregister_subtitle_window(int window_id) {
    auto it = std::find_if(subtitle_windows.begin(), subtitle_windows.end(),
                           [&](const auto& entry) { return entry.first == window_id; });
    if (it == subtitle_windows.end()) return;
    subtitle_windows.erase(it);
    // The entries stay in place and are only switched off, without the state-changed signals that
    // the setters would send.
    if (bool* flag = find_flag(window_states, window_id)) *flag = false;
    if (bool* flag = find_flag(second_lang_states, window_id)) *flag = false;
    qCInfo(lcPlayer, "Unregistered subtitle window %d", window_id);
}

// Goes by the flags, not the registry, so window 1 is listed even before an object is registered
// for it.
std::vector<int> SubtitlePlayer::get_active_windows() const {
    std::vector<int> out;
    for (const auto& [id, on] : window_states) {
        if (on) out.push_back(id);
    }
    return out;
}

}  // namespace tarvo::core
