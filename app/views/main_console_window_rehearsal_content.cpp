// What a rehearsed subtitle window shows and how its style stays apart from
// the script's: the rehearsal cue and preview languages, the longest-cue
// locator, the per-window style profile over the script style, and the
// subtitle position offset.
#include <QDebug>
#include <QLabel>
#include <cmath>
#include <exception>
#include <limits>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_config.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/utils/unicode_text.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"
#include "app/views/rehearsal_subtitle_toolbox.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

namespace {

// The cue's text in one language code; "original" is the source line.
QString cue_text_for(const models::Cue& cue, const QString& code) {
    // The source line is tested first, so a translation stored under this same code would not be
    // used.
    if (code == QStringLiteral("original")) return cue.line;
    // A code without a translation gives an empty string, which later counts as length zero.
    return cue.translation.value(code);
}

// Average stripped length in code points over the chosen languages.
double cue_length_for(const models::Cue& cue, const QStringList& languages) {
    // The list must not be empty, as its size is the divisor; the locator returns early in that
    // case. Lengths of 12 and 7 give 19 / 2 = 9.5, and a cue of 12 whose second language is
    // missing gives 6, so gaps lower the average.
    qsizetype total = 0;
    for (const QString& code : languages) total += utils::code_point_length(utils::strip(cue_text_for(cue, code)));
    return static_cast<double>(total) / static_cast<double>(languages.size());
}

// A stored position component as an integer; fractions are cut towards
// zero, anything else is no number.
std::optional<int> position_component(const utils::Json& value) {
    // Callers pass null for a missing key, so an absent component means no offset.
    if (value.is_null()) return 0;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        const auto number = value.get<long long>();
        // The range is checked on the wide type before narrowing: 5000000000 gives no number
        // instead of a wrapped value.
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.is_number_float()) {
        const double real = value.get<double>();
        // The finite check and the range check come before the cast, because converting an
        // out-of-range double to int is undefined. With them passed, -3.9 becomes -3.
        if (!std::isfinite(real) || std::abs(real) > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(std::trunc(real));
    }
    if (value.is_string()) {
        bool ok = false;
        // Text must be a whole integer after trimming: \" 12 \" gives 12, while \"12.5\" fails and
        // ends as no number.
        const int number = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        if (ok) return number;
    }
    return std::nullopt;
}

// Refills the runtime style in place (other parts hold the object) while
// the console's own change handlers must not store a half-loaded style.
void load_runtime_style(MainConsoleWindow* console, const utils::Json& style) {
    // While this flag is up, the persist method returns true without storing, so handlers fired by
    // the widget refresh below write no profile. The guard lowers it on every way out, also when a
    // refresh throws.
    console->_loading_rehearsal_style_adjustment = true;
    struct ClearLoading {
        bool& flag;
        ~ClearLoading() { flag = false; }
    } clear_loading{console->_loading_rehearsal_style_adjustment};
    // The argument must be a separate object: passing the console's own style here would empty it
    // before it could be copied.
    console->style_data.clear();
    for (auto it = style.begin(); it != style.end(); ++it) console->style_data[it.key()] = it.value();
    console->_update_style_ui_from_data();
}

}  // namespace

bool MainConsoleWindow::_rehearsal_adjustment_enabled() { return _rehearsal_adjustment_window_id.has_value(); }

bool MainConsoleWindow::_theater_window_active(int window_id) {
    return subtitle_output_coordinator && subtitle_output_coordinator->is_theater_window_active(window_id);
}

// Falls back in steps: the player's current cue, the cue at the console's index if that is in
// range, then the first cue. No value means that there is no script or an empty one; the pointer
// inside can still be null if the list holds an empty entry.
std::optional<models::CuePtr> MainConsoleWindow::_current_rehearsal_cue() {
    if (player && player->current_cue()) return player->current_cue();
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    if (!cues || cues->empty()) return std::nullopt;
    if (current_cue_index >= 0 && current_cue_index < static_cast<int>(cues->size())) return (*cues)[current_cue_index];
    return cues->front();
}

// An empty choice keeps the previous languages, so a rehearsed window is not left without any.
void MainConsoleWindow::_set_rehearsal_preview_languages(const QStringList& languages) {
    if (!_rehearsal_adjustment_window_id || languages.isEmpty()) return;
    _rehearsal_preview_languages = languages;
    _apply_language_selection_to_window(*_rehearsal_adjustment_window_id);
}

void MainConsoleWindow::_locate_longest_rehearsal_cue(const QStringList& languages) {
    if (languages.isEmpty()) return;
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    i18n::LocalizedText message;
    if (!cues || cues->empty() || !player) {
        message = i18n::tr("请先加载剧本");
    } else {
        int chosen = 0;
        // Starting below zero lets the first row win even at length 0, so a result of 0 afterwards
        // means that no row has text in these languages.
        double longest = -1.0;
        for (int row = 0; row < static_cast<int>(cues->size()); ++row) {
            const double length = (*cues)[row] ? cue_length_for(*(*cues)[row], languages) : 0.0;
            if (length > longest) {  // the first of equal lengths stays
                longest = length;
                chosen = row;
            }
        }
        if (longest <= 0.0) {
            message = i18n::tr("所选语言没有可显示的台词");
        } else {
            // The order matters: slideshows are stopped and the measured languages are chosen
            // before the player moves to the cue.
            _stop_all_slideshows();
            _set_rehearsal_preview_languages(languages);
            player->switch_to_cue((*cues)[chosen], QStringLiteral("Rehearsal longest line"));
            message = i18n::tr("已定位最长台词：第 {v0} 行（平均 {v1} 字符）",
                               {{QStringLiteral("v0"), chosen + 1}, {QStringLiteral("v1"), QString::number(longest, 'g', 6)}});
        }
    }
    update_status(message);
    if (auto* toolbox = qobject_cast<RehearsalSubtitleToolbox*>(rehearsal_subtitle_toolbox.data());
        toolbox && toolbox->status_label) {
        ui::set_text(toolbox->status_label, message);
    }
}

// A failed read is logged and treated like a window without a profile, so the merge falls back to
// the plain script style.
std::optional<core::SubtitleWindowStyleAdjustment> MainConsoleWindow::_window_style_adjustment(int window_id) {
    if (!subtitle_screen_config_service) return std::nullopt;
    try {
        return subtitle_screen_config_service->get_config(window_id).style_adjustment;
    } catch (...) {
        qWarning().noquote() << QStringLiteral("读取字幕窗口 %1 的微调样式失败").arg(window_id)
                             << exception_text(std::current_exception());
        return std::nullopt;
    }
}

// Profile keys replace those of the script style and the remaining keys stay: {a: 1, b: 2} with a
// profile of {b: 5} gives {a: 1, b: 5}. A style that is not an object is returned unchanged.
utils::Json MainConsoleWindow::_merge_window_style_adjustment(int window_id, const utils::Json& style_settings) {
    utils::Json merged = style_settings;  // a deep copy: the caller's map stays as it was
    const std::optional<core::SubtitleWindowStyleAdjustment> profile = MainConsoleWindow::_window_style_adjustment(window_id);
    if (profile && merged.is_object()) {
        const utils::Json style_form = profile->to_style_dict();
        for (auto it = style_form.begin(); it != style_form.end(); ++it) merged[it.key()] = it.value();
    }
    return merged;
}

// While one window is rehearsed the runtime style is that window's
// effective style: keep it as the window's profile, not in the script.
bool MainConsoleWindow::_persist_active_rehearsal_style_adjustment() {
    // The result says whether a rehearsal owns the runtime style, not whether anything was stored.
    // It is also true while a style is loading or the service is absent, so that callers keep the
    // rehearsed style out of the script in those cases too.
    if (!_rehearsal_adjustment_window_id) return false;
    if (_loading_rehearsal_style_adjustment) return true;
    if (!subtitle_screen_config_service || !style_data.is_object()) return true;
    const core::SubtitleWindowStyleAdjustment profile = core::SubtitleWindowStyleAdjustment::from_style_dict(style_data);
    utils::Json changes = utils::Json::object();
    changes["style_adjustment"] = profile.to_dict();
    subtitle_screen_config_service->update_config(*_rehearsal_adjustment_window_id, changes);
    return true;
}

// The window id must already be recorded, because the persist step below stores under that member
// and not under this argument.
void MainConsoleWindow::_begin_rehearsal_style_adjustment(int window_id) {
    if (!style_data.is_object()) return;
    // A later window of the same rehearsal starts again from the script
    // style, never from the previous window's profile.
    if (!_rehearsal_base_style_data) _rehearsal_base_style_data = style_data;
    const utils::Json effective = MainConsoleWindow::_merge_window_style_adjustment(window_id, *_rehearsal_base_style_data);
    load_runtime_style(this, effective);
    // Nothing was stored during the load, so the merged style is stored here once. The window thus
    // has a profile even if the user adjusts nothing.
    MainConsoleWindow::_persist_active_rehearsal_style_adjustment();
    _apply_style_changes();
}

void MainConsoleWindow::_restore_style_after_rehearsal() {
    const std::optional<utils::Json> base = std::move(_rehearsal_base_style_data);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly. A
    // repeated call then finds no base and returns, and the next rehearsal saves a fresh one.
    _rehearsal_base_style_data.reset();
    if (!base || !base->is_object() || !style_data.is_object()) return;
    // The script style is loaded but not persisted: the window id is still set at this point of an
    // exit, and storing now would overwrite the window's profile.
    load_runtime_style(this, *base);
    _apply_style_changes();
}

// A missing component counts as 0, so {x: 5} gives (5, 0). One unreadable component discards both,
// so x 5 with a y of \"abc\" gives (0, 0) and not a half-valid offset.
std::pair<int, int> MainConsoleWindow::_current_subtitle_position() {
    const utils::Json position =
        style_data.is_object() && style_data.contains("position") ? style_data["position"] : utils::Json::object();
    if (!position.is_object()) return {0, 0};
    const std::optional<int> x = position_component(position.value("x", utils::Json()));
    const std::optional<int> y = position_component(position.value("y", utils::Json()));
    if (!x || !y) return {0, 0};
    return {*x, *y};
}

// The step is added to the stored position, so (10, -4) moved by (0, 5) becomes (10, 1). The
// returned pair is the new position, not the step.
std::pair<int, int> MainConsoleWindow::_adjust_rehearsal_subtitle_position(int dx, int dy) {
    const auto [x, y] = _current_subtitle_position();
    return _set_rehearsal_subtitle_position(x + dx, y + dy, nudge_status_text(dx, dy));
}

std::pair<int, int> MainConsoleWindow::_reset_rehearsal_subtitle_position() {
    return _set_rehearsal_subtitle_position(0, 0, i18n::tr("字幕位置已回正"));
}

// Nudge and reset both end here. The position is written to the runtime style first, then to an
// open style dialog's copy, then to the place that owns the style, and is applied to the display
// last.
std::pair<int, int> MainConsoleWindow::_set_rehearsal_subtitle_position(int x, int y, const QString& status_message) {
    utils::Json position = utils::Json::object();
    position["x"] = x;
    position["y"] = y;
    if (!style_data.is_object()) style_data = utils::Json::object();
    style_data["position"] = position;
    if (auto* manager = qobject_cast<StyleManagerDialog*>(style_manager_dialog.data())) {
        // Its own nudges continue from here.
        manager->position_offset_x = x;
        manager->position_offset_y = y;
        if (!manager->style_data.is_object()) manager->style_data = utils::Json::object();
        manager->style_data["position"] = position;
    }
    // In a rehearsal the position belongs to the window's profile; otherwise it belongs to the
    // script. The result decides both the script sync and the autosave mark, because the runtime
    // style contains profile values during a rehearsal that must not reach the script.
    const bool rehearsal = MainConsoleWindow::_persist_active_rehearsal_style_adjustment();
    if (!rehearsal && script_data && script_data->document()) {
        script_data->sync_style_from_dict(style_data, selected_languages);
    }
    _apply_style_changes();
    if (!rehearsal && autosave_manager) autosave_manager->mark_dirty(QStringLiteral("style_position"));
    update_status(status_message);
    return {x, y};
}

}  // namespace tarvo::views
