// What each subtitle window shows besides the cue: the console's colours,
// script style with blackout, languages and characters, re-applied in that
// order whenever the window manager creates or shows a window; the blackout
// switch; the per-screen character and language projection.
#include <QSet>
#include <QAbstractButton>
#include <QDebug>
#include <QComboBox>
#include <QLabel>
#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_window_manager.h"
#include "app/core/alignment_manager.h"
#include "app/data/script_data.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_main_console_full.h"
#include "app/utils/character_manager.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/core/cue_capture/cue_capture.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/ticket_session_client.h"
#include "app/views/live_control_bar.h"
#include "app/views/live_subtitle_control_cell.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {
using utils::Json;

// The result can be null, and each caller tests it before use, so a layout without the named
// control is simply skipped.
template <class T>
T* layout_widget(const ui::ui_main_console_full::Ui_MainWindow* layout, const QString& name) {
    return layout ? layout->attribute_as<T>(name) : nullptr;
}

// Restores the earlier blocked state instead of plainly unblocking, so an object that was already
// silenced by an outer caller stays silenced after the change.
template <class Change>
void quietly(QObject* object, Change change) {
    const bool was_blocked = object->blockSignals(true);
    change();
    object->blockSignals(was_blocked);
}

// Selection entry that stands for the script's own language. The style builder turns it into null
// and the language mapping turns it into the script's language code, so both must compare against
// this one constant.
const QString SOURCE_LANGUAGE_MARKER = QStringLiteral("源语言");

// Numbers of the style map: JSON numbers as they are, numeric texts parsed;
// anything else fails the whole build.
double number_of(const Json& value, const char* key) {
    // A JSON boolean does not count as a number here, so it needs its own case below: true becomes
    // 1.0 and false 0.0.
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        bool ok = false;
        // Parsing follows the C locale whatever the system language: " 1.5 " gives 1.5 after
        // trimming, while "1,5" is refused and ends in the exception below.
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return parsed;
    }
    // Null, arrays, objects and unreadable texts end here. The key goes into the message so that
    // the log line written by the style builder names the setting at fault.
    throw std::invalid_argument(std::string("not a number: ") + key);
}
long long int_of(const Json& value, const char* key) {
    // Integers are taken directly, because a detour through double would lose exactness beyond
    // 2^53.
    if (value.is_number_integer()) return value.get<long long>();
    // Fractions are cut toward zero, not rounded: 12.9 gives 12, -3.7 gives -3 and the text "41.9"
    // gives 41.
    return static_cast<long long>(std::trunc(number_of(value, key)));
}
// Numbers, zero included, and empty objects or arrays do not count as empty, so they pass through
// the font, background and alignment checks unchanged.
bool is_empty_or_false(const Json& value) {
    return value.is_null() || (value.is_string() && value.get<std::string>().empty()) ||
           (value.is_boolean() && !value.get<bool>());
}
// A value that is not a string becomes its JSON text, so the number 12 reads as "12" instead of
// raising a type error.
QString text_of(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}
}  // namespace

// ---- life cycle of the windows ----

void MainConsoleWindow::setup_subtitle_window_manager_signals() {
    // Meant to run once per manager: the connections are not unique, so a second call would run
    // each handler twice per signal. With this object as receiver, Qt drops them when the console
    // window is destroyed.
    if (!subtitle_window_manager) return;
    connect(subtitle_window_manager, &core::SubtitleWindowManager::windowCreated, this,
            &MainConsoleWindow::on_window_created);
    connect(subtitle_window_manager, &core::SubtitleWindowManager::windowDestroyed, this,
            [this](int id) { on_window_destroyed(id); });
    connect(subtitle_window_manager, &core::SubtitleWindowManager::windowShown, this,
            [this](int id) { on_window_shown(id); });
    connect(subtitle_window_manager, &core::SubtitleWindowManager::windowHidden, this,
            [this](int id) { on_window_hidden(id); });
}

// False means there is no manager or no such window. True means the steps were run, not that each
// succeeded, because the helpers log their own failures and carry on.
bool MainConsoleWindow::_restore_subtitle_window_runtime_state(int window_id) {
    if (!subtitle_window_manager) return false;
    EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(window_id);
    if (!window) return false;
    try {
        // The window receives a bare pointer while ownership stays with the member here, so the
        // character manager has to outlive the window's use of it. A failure is only logged, and
        // the style, languages and characters still follow.
        if (_character_manager) window->set_character_manager(_character_manager.get());
    } catch (...) {
        qDebug().noquote() << QStringLiteral("窗口 %1 注入角色颜色管理器失败").arg(window_id)
                           << exception_text(std::current_exception());
    }
    // The style may carry an older language list, so the languages follow
    // it, and the character filter comes last, right before a cue is drawn.
    _apply_script_style_to_window(window_id);
    // Auto refresh is passed as off because the window's character filter is set only by the next
    // call.
    _apply_language_selection_to_window(window_id, false);
    apply_character_assignment_to_window(window_id);
    return true;
}

void MainConsoleWindow::on_window_created(int window_id) {
    update_status(i18n::tr("字幕窗口 {v0} 已创建", {{"v0", window_id}}).render());
    qInfo().noquote() << QStringLiteral("字幕窗口 %1 已创建").arg(window_id);
    try {
        // Nothing may escape from here: the handler runs as a Qt slot, and Qt does not support
        // exceptions travelling back through signal delivery.
        _restore_subtitle_window_runtime_state(window_id);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("窗口 %1 恢复运行时状态时出错(已忽略): ").arg(window_id) +
                                  exception_text(std::current_exception());
    }
}

void MainConsoleWindow::on_window_shown(int window_id) {
    update_status(i18n::tr("字幕窗口 {v0} 已显示", {{"v0", window_id}}).render());
    update_screen_button_text(window_id, true);
    qInfo().noquote() << QStringLiteral("字幕窗口 %1 已显示").arg(window_id);
    try {
        // Needed again although creation already did it. Switching the blackout skips windows that
        // are not visible, so a window hidden at that moment picks up the current flag here,
        // through the style step.
        _restore_subtitle_window_runtime_state(window_id);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("窗口 %1 显示后恢复状态时出错(已忽略): ").arg(window_id) +
                                  exception_text(std::current_exception());
    }
    // Placed after the guarded block, so the output controls are refreshed even when restoring the
    // window failed.
    _update_theater_output_controls(window_id);
}

void MainConsoleWindow::on_window_hidden(int window_id) {
    update_status(i18n::tr("字幕窗口 {v0} 已隐藏", {{"v0", window_id}}).render());
    update_screen_button_text(window_id, false);
    auto* box = layout_widget<QAbstractButton>(ui.get(), QStringLiteral("activate_screen_%1").arg(window_id));
    // Hiding does not end formal output: a performing screen's box stays
    // checked (hidden), without running its toggle handler.
    const bool performing = subtitle_output_coordinator->is_theater_window_active(window_id);
    // The comparison comes first, so a box that already agrees is left alone. A screen that is not
    // performing gets unchecked, again without its handler.
    if (box && box->isChecked() != performing) quietly(box, [box, performing] { box->setChecked(performing); });
    _update_theater_output_controls(window_id);
    _update_rehearsal_preview_button_states();
    qInfo().noquote() << QStringLiteral("字幕窗口 %1 已隐藏").arg(window_id);
}

// The handler itself leaves the stored characters, languages and name switches of the screen
// alone, so a window created later under the same id gets them back through the restore step.
void MainConsoleWindow::on_window_destroyed(int window_id) {
    update_status(i18n::tr("字幕窗口 {v0} 已销毁", {{"v0", window_id}}).render());
    update_screen_button_text(window_id, false);
    _update_theater_output_controls(window_id);
    qInfo().noquote() << QStringLiteral("字幕窗口 %1 已销毁").arg(window_id);
}

// ---- script style ----

std::optional<Json> MainConsoleWindow::_build_style_settings_from_script(std::optional<int> window_id) {
    try {
        if (!script_data) return std::nullopt;
        const models::SubtitleDocument* document = script_data->document();
        // A script without a document is still styled, from the live values and the constants
        // alone.
        const std::optional<Json> document_style =
            document ? std::optional<Json>(document->style.to_dict()) : std::nullopt;
        // Anything but an object counts as having no live settings, which keeps the key lookups
        // below valid.
        const Json runtime = style_data.is_object() ? style_data : Json::object();
        const auto style_value = [&](const char* key, const Json& fallback) -> Json {
            // Presence decides, not content: a live key holding null still hides the document's
            // value. A live size of null with a document size of 36 therefore gives 42, from the
            // null check further down. The lookup also has to follow the presence test, since
            // reading an absent key of a constant JSON object is undefined.
            if (runtime.contains(key)) return runtime[key];
            if (document_style && document_style->contains(key)) return (*document_style)[key];
            return fallback;
        };

        Json font = style_value("font", "Arial");
        if (is_empty_or_false(font)) font = "Arial";
        Json size = style_value("size", 42);
        if (size.is_null()) size = 42;
        Json color = style_value("color", nullptr);
        // Any other shape is replaced by an object with just a white default.
        if (!color.is_object()) color = Json{{"default", "#FFFFFF"}};
        // An object that only has colours under other keys keeps them and gains the default entry.
        if (!color.contains("default")) color["default"] = "#FFFFFF";
        Json position = style_value("position", nullptr);
        if (!position.is_object()) position = Json{{"x", 0}, {"y", 0}};
        Json background = style_value("background_color", "#000000");
        if (is_empty_or_false(background)) background = "#000000";
        Json alpha = style_value("background_alpha", 200);
        if (alpha.is_null()) alpha = 200;
        // Clamped to the 0 to 255 range of an alpha channel: 300 becomes 255, -5 becomes 0 and the
        // text "128" becomes 128.
        const long long alpha_value = std::max(0LL, std::min(255LL, int_of(alpha, "background_alpha")));
        Json alignment = style_value("alignment", "center");
        const QString alignment_text = is_empty_or_false(alignment) ? QStringLiteral("center") : text_of(alignment);
        // The match is exact and case-sensitive, so "Left" is unknown and ends up as "center" in
        // the settings.
        const bool known_alignment = alignment_text == QLatin1String("left") || alignment_text == QLatin1String("center") ||
                                     alignment_text == QLatin1String("right");

        Json languages_source = Json::array();
        for (const QString& entry : selected_languages) languages_source.push_back(entry.toStdString());
        // The live selection wins; the list stored in the style is consulted only when that
        // selection is empty.
        if (languages_source.empty()) languages_source = style_value("selected_languages", nullptr);
        Json languages = Json::array();
        // A missing list, an empty one or a value that is not an array ends as a single null, so
        // the result holds at least one language. Null stands for the script's own language.
        if (languages_source.is_array() && !languages_source.empty()) {
            for (const Json& entry : languages_source) {
                if (entry.is_null()) {
                    languages.push_back(nullptr);
                    continue;
                }
                const QString text = text_of(entry);
                // The folded copy serves the comparison only. From ["Original", " EN "] the result
                // is [null, " EN "]: the order is kept, and a real language keeps its spelling and
                // spaces.
                const QString folded = text.trimmed().toLower();
                if (folded == QLatin1String("original") || folded == SOURCE_LANGUAGE_MARKER || folded.isEmpty()) {
                    languages.push_back(nullptr);
                } else {
                    languages.push_back(text.toStdString());
                }
            }
        } else {
            languages.push_back(nullptr);
        }

        Json settings = Json::object();
        settings["font"] = font;
        settings["size"] = int_of(size, "size");
        settings["color"] = color;
        // Each coordinate falls back separately, so {"x": 12.7} gives x 12 and y 0.
        settings["position"] = Json{{"x", position.contains("x") ? int_of(position["x"], "x") : 0},
                                    {"y", position.contains("y") ? int_of(position["y"], "y") : 0}};
        settings["alignment"] = known_alignment ? alignment_text.toStdString() : std::string("center");
        settings["background_color"] = background;
        settings["background_alpha"] = alpha_value;
        // The remaining values have no null check of their own: the constant applies only when the
        // key is absent, and a key that holds null makes the conversion throw.
        settings["line_height"] = number_of(style_value("line_height", 1.3), "line_height");
        settings["language_spacing"] = int_of(style_value("language_spacing", 10), "language_spacing");
        settings["horizontal_margin"] = int_of(style_value("horizontal_margin", 40), "horizontal_margin");
        settings["vertical_margin"] = int_of(style_value("vertical_margin", 40), "vertical_margin");
        settings["scale_min"] = number_of(style_value("scale_min", 0.1), "scale_min");
        settings["scale_max"] = number_of(style_value("scale_max", 10.0), "scale_max");
        settings["font_min_primary"] = int_of(style_value("font_min_primary", 8), "font_min_primary");
        settings["font_max_primary"] = int_of(style_value("font_max_primary", 200), "font_max_primary");
        settings["font_min_secondary"] = int_of(style_value("font_min_secondary", 8), "font_min_secondary");
        settings["font_max_secondary"] = int_of(style_value("font_max_secondary", 200), "font_max_secondary");
        settings["selected_languages"] = languages;
        // Without an id the caller gets the settings shared by all screens, before any per-window
        // adjustment.
        if (!window_id) return settings;
        return _merge_window_style_adjustment(*window_id, settings);
    } catch (...) {
        // One bad value discards the whole set instead of yielding a half-built style; callers see
        // the empty result and leave the window as it is.
        qDebug().noquote() << QStringLiteral("构建剧本样式失败(已忽略): ") + exception_text(std::current_exception());
        return std::nullopt;
    }
}

void MainConsoleWindow::_apply_script_style_to_window(int window_id) {
    if (!subtitle_window_manager) return;
    EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(window_id);
    if (!window) return;
    // Built anew for each window, because the id decides which adjustment is merged in.
    const std::optional<Json> settings = _build_style_settings_from_script(window_id);
    if (!settings || settings->empty()) return;
    try {
        window->apply_unified_style(*settings);
        // A style never lifts or imposes a blackout by itself.
        window->set_blackout(blackout_active);
        // Reached only when both calls above went through, so a failed style does not mark the
        // window's thumbnail as dirty.
        if (_thumbnail_dirty) _thumbnail_dirty->insert(window_id);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("将剧本样式应用到窗口 %1 失败(已忽略): ").arg(window_id) +
                                  exception_text(std::current_exception());
    }
}

void MainConsoleWindow::_apply_script_style_to_all_windows() {
    if (!subtitle_window_manager) return;
    // The ids are fixed, and a screen without a window is skipped inside the call.
    for (const int id : {1, 2, 3}) _apply_script_style_to_window(id);
}

// ---- blackout and button texts ----

void MainConsoleWindow::hide_all_subtitles(std::optional<bool> checked) {
    // An explicit value sets the state and no value flips it. It is stored before anything else
    // because the windows, the button and the status text below all read the member.
    blackout_active = checked ? *checked : !blackout_active;
    // The capture and the live controller are told whether or not a subtitle window exists, so
    // their view of the blackout does not depend on what is on screen.
    if (core::cue_capture::CueCapture* capture = _current_cue_capture(this)) capture->note_blackout(blackout_active);
    if (_live_controller) _live_controller->set_blackout(blackout_active);
    try {
        if (subtitle_window_manager) {
            for (const int id : {1, 2, 3}) {
                EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(id);
                // A hidden window needs no call now: it receives the stored flag together with its
                // style when it is shown.
                if (!window || !subtitle_window_manager->is_window_visible(id)) continue;
                window->set_blackout(blackout_active);
                if (_thumbnail_dirty) _thumbnail_dirty->insert(id);
            }
        }
        // The state may have been flipped without the button, so its check mark has to be brought
        // in line.
        update_blackout_button_text();
        if (subtitle_window_manager) {
            update_status(blackout_active ? i18n::tr("已遮蔽所有已显示的字幕窗口（黑屏）").render()
                                          : i18n::tr("已停止遮蔽，恢复字幕显示").render());
        } else {
            update_status(blackout_active ? i18n::tr("已开启遮蔽，后续字幕窗口将以黑屏状态显示").render()
                                          : i18n::tr("已关闭遮蔽，后续字幕窗口将正常显示").render());
        }
    } catch (...) {
        qWarning().noquote() << QStringLiteral("切换遮蔽状态失败: ") + exception_text(std::current_exception());
    }
}

void MainConsoleWindow::update_blackout_button_text() {
    auto* toggle = layout_widget<QAbstractButton>(ui.get(), QStringLiteral("hideSubtitle"));
    if (!toggle) return;
    // Keeps setChecked from emitting toggled, which would run whatever handler is attached
    // although only the display is being synchronised.
    toggle->blockSignals(true);
    try {
        toggle->setChecked(blackout_active);
    } catch (...) {
        // Unblocks before passing the exception on; otherwise the button would stay mute and later
        // clicks would go unheard.
        toggle->blockSignals(false);
        throw;
    }
    toggle->blockSignals(false);
    ui::set_tool_tip(toggle, blackout_active ? i18n::tr("已开启遮蔽") : i18n::tr("已关闭遮蔽"));
}

void MainConsoleWindow::update_screen_button_text(int window_id, bool is_visible) {
    auto* button = layout_widget<QAbstractButton>(ui.get(), QStringLiteral("pushButton_showscreen_%1").arg(window_id));
    if (!button) return;
    // The text names what the next click will do, not the present state: a visible screen gets the
    // "hide" wording.
    ui::set_text(button, is_visible ? i18n::tr("隐藏屏幕 {v0}", {{"v0", window_id}})
                                    : i18n::tr("显示屏幕 {v0}", {{"v0", window_id}}));
}

void MainConsoleWindow::update_theater_button_states() {
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    const bool has_data = cues && !cues->empty();
    // True only on the step from no cues to some cues. The first call with data gives true,
    // further calls give false, and it becomes true again only after a call without data.
    const bool newly_available = has_data && _theater_left_controls_ready != true;
    if (_live_subtitle_cell) _live_subtitle_cell->set_script_available(has_data);
    if (_ticket_control_bar) _ticket_control_bar->set_script_available(has_data);
    // Tied to the transition, because this method can be called repeatedly with the same script
    // and would otherwise synchronise each time.
    if (newly_available && _ticket_client) _ticket_client->synchronize();
    if (newly_available) _request_audience_entry();
    const auto enable = [this, has_data](const char* name) {
        if (auto* widget = layout_widget<QWidget>(ui.get(), QString::fromLatin1(name))) widget->setEnabled(has_data);
    };
    enable("blackoutControlFrame");
    _update_cue_timing_toggle_enabled();
    enable("initialNreset");
    if (auto* start = layout_widget<QWidget>(ui.get(), QStringLiteral("startAligner"))) {
        // The aligner needs both a script and ready components, and a missing manager counts as
        // not ready.
        const bool ready = alignment_manager && alignment_manager->are_all_components_ready();
        start->setEnabled(has_data && ready);
    }
    if (auto* toggle = layout_widget<QWidget>(ui.get(), QStringLiteral("hideSubtitle"))) {
        toggle->setEnabled(has_data);
        update_blackout_button_text();
    }
    // The flag beside each name is the expansion the section gets at the moment a script becomes
    // available.
    QList<std::pair<const char*, bool>> sections{{"monitorScreensAccordion", true}, {"preShowConfigAccordion", true}};
    if (edition::ai_tracking_enabled()) sections.append({"controlModeAccordion", false});
    for (const auto& [name, expanded_by_default] : sections) {
        auto* section = layout_widget<ui::ui_main_console_full::AccordionSection>(ui.get(), QString::fromLatin1(name));
        if (!section) continue;
        section->setEnabled(has_data);
        if (!has_data) {
            // Without cues a section is collapsed as well as disabled, so no open but dead panel
            // remains.
            section->setExpanded(false);
        } else if (newly_available) {
            // Skipped on later calls, so sections the operator has since folded or opened stay
            // that way.
            section->setExpanded(expanded_by_default);
        }
    }
    enable("theaterLanguageSelectButton");
    enable("imageSlideshowButton");
    _update_rehearsal_preview_button_states();
    // Remembered for the comparison at the top of the next call; without it each call with data
    // would count as a fresh script.
    _theater_left_controls_ready = has_data;
}

// ---- per-screen characters ----

namespace {
// Trimming makes " Anna" and "Anna" one character, and names that are blank after it are dropped.
void add_name(std::set<QString>& names, const QString& raw) {
    const QString name = raw.trimmed();
    if (!name.isEmpty()) names.insert(name);
}
}  // namespace

void MainConsoleWindow::load_character_list() {
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    if (!cues || cues->empty()) {
        character_list = {};
        return;
    }
    // The set removes duplicates between cues and the character manager and also supplies the
    // sorted order of the final list.
    std::set<QString> names;
    for (const models::CuePtr& cue : *cues) {
        if (cue && cue->character) add_name(names, *cue->character);
    }
    if (_character_manager) {
        // Adds characters known to the manager even when no cue in the script names them.
        for (const QString& name : _character_manager->get_all_characters()) add_name(names, name);
    }
    // std::set of QString sorts by UTF-16 units; code-point order differs
    // only past the BMP, which names here do not reach in practice.
    QStringList sorted;
    for (const QString& name : names) sorted.append(name);
    character_list = sorted;
    qInfo().noquote() << QStringLiteral("已加载 %1 个角色: %2").arg(character_list.size()).arg(character_list.join(", "));
    // Loading the list also resets the screens: each one is assigned all characters again,
    // replacing any narrower choice made before.
    initialize_default_character_assignments();
}

void MainConsoleWindow::initialize_default_character_assignments() {
    if (character_list.isEmpty()) return;
    for (const int id : {1, 2, 3}) {
        // Stored for hidden and missing windows too; those get it from this map when they are
        // restored. It must precede the display update, which reads the same map.
        screen_character_assignments[id] = character_list;
        update_character_assignment_display(id);
        if (subtitle_window_manager && subtitle_window_manager->is_window_visible(id)) {
            // Guarded per screen, so a failure on one does not keep the others from getting their
            // assignment.
            try {
                if (EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(id)) {
                    window->set_assigned_character(std::optional<QStringList>(character_list));
                }
            } catch (...) {
                qWarning().noquote()
                    << QStringLiteral("应用屏幕%1角色分配失败: %2").arg(id).arg(exception_text(std::current_exception()));
            }
        }
        qInfo().noquote() << QStringLiteral("屏幕%1默认角色分配完成，共%2个角色").arg(id).arg(character_list.size());
    }
}

void MainConsoleWindow::update_character_assignment_display(int screen_id) {
    const QStringList assigned = screen_character_assignments.value(screen_id);
    if (auto* label = layout_widget<QLabel>(ui.get(), QStringLiteral("character_assign_label_%1").arg(screen_id))) {
        // Has to be tested first: with no characters loaded both sizes are 0, and the next test
        // would announce "all characters" for a screen that has none.
        if (assigned.isEmpty()) {
            ui::set_text(label, i18n::tr("此屏幕分配给: 未选择角色"));
        } else if (assigned.size() == character_list.size()) {
            // Only the counts are compared, which relies on the assignment being drawn from the
            // character list. With five characters, five read as "all", one shows its name and
            // three show as a number. If the script has a single character, assigning it reads as
            // "all".
            ui::set_text(label, i18n::tr("此屏幕分配给: 全部角色"));
        } else if (assigned.size() == 1) {
            ui::set_text(label, i18n::tr("此屏幕分配给: {v0}", {{"v0", assigned.first()}}));
        } else {
            ui::set_text(label, i18n::tr("此屏幕分配给: {v0}个角色", {{"v0", static_cast<int>(assigned.size())}}));
        }
    }
    if (auto* combo = layout_widget<QComboBox>(ui.get(), QStringLiteral("comboBox_screen_assign_%1").arg(screen_id))) {
        QString text;
        if (assigned.isEmpty()) {
            text = i18n::tr("未选择角色").render();
        } else if (assigned.size() == character_list.size()) {
            text = i18n::tr("全部角色").render();
        } else if (assigned.size() == 1) {
            text = assigned.first();
        } else {
            text = i18n::tr("{v0}个角色", {{"v0", static_cast<int>(assigned.size())}}).render();
        }
        // The box holds one summary entry, not the choice of names, so it is rebuilt from nothing
        // each time.
        combo->clear();
        combo->addItem(text, QStringLiteral("CURRENT"));
        combo->setCurrentIndex(0);
    }
}

void MainConsoleWindow::apply_character_assignment_to_window(int window_id) {
    try {
        if (!subtitle_window_manager) return;
        EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(window_id);
        if (!window) {
            qCritical().noquote() << QStringLiteral("屏幕%1窗口不存在").arg(window_id);
            return;
        }
        QStringList assigned = screen_character_assignments.value(window_id);
        // Tells a screen with no entry from one whose entry is an empty list, which value() alone
        // cannot do. The first defaults to all characters and is recorded; the second is kept as a
        // deliberate "none".
        if (!screen_character_assignments.contains(window_id) && !character_list.isEmpty()) {
            assigned = character_list;
            screen_character_assignments[window_id] = assigned;
        }
        // The optional is filled even for an empty list, so the window receives "no characters"
        // and not "no value".
        window->set_assigned_character(std::optional<QStringList>(assigned));
        qInfo().noquote() << QStringLiteral("屏幕%1角色分配已应用: %2个角色").arg(window_id).arg(assigned.size());
        // Character names are hidden unless the screen's switch has recorded otherwise.
        const bool hide = screen_hide_charname.value(window_id, true);
        window->set_hide_character_name(hide);
        qInfo().noquote() << QStringLiteral("屏幕%1角色名显示设置已应用: %2")
                                 .arg(window_id)
                                 .arg(hide ? i18n::tr("隐藏").render() : i18n::tr("显示").render());
    } catch (...) {
        qCritical().noquote() << QStringLiteral("应用屏底%1设置失败: %2").arg(window_id).arg(exception_text(std::current_exception()));
    }
}

// ---- per-screen languages ----

std::optional<QString> MainConsoleWindow::_get_source_language_code() {
    try {
        if (!script_data) return std::nullopt;
        const models::SubtitleDocument* document = script_data->document();
        // Only the first language listed in the document's metadata counts. No script, no
        // document, an empty list or a blank first entry all mean that the source language is
        // unknown.
        if (!document || document->meta.language.isEmpty()) return std::nullopt;
        const QString first = document->meta.language.first().trimmed();
        if (first.isEmpty()) return std::nullopt;
        return first;
    } catch (...) {
        return std::nullopt;
    }
}

// Turns two selections into language codes. With source "zh" and a column "French" mapped to "fr",
// no primary and "French" as secondary give "zh" and "fr". When the source is unknown, entries
// that refer to it stay empty.
std::pair<std::optional<QString>, std::optional<QString>> MainConsoleWindow::_map_language_selection_to_code(
    const std::optional<QString>& primary, const std::optional<QString>& secondary) {
    const std::optional<QString> source = _get_source_language_code();
    const auto map_one = [&](const std::optional<QString>& selection, bool is_primary) -> std::optional<QString> {
        // An unset primary means the script's own language, whereas an unset secondary means that
        // there is no second line.
        if (!selection) return is_primary ? source : std::nullopt;
        if (*selection == SOURCE_LANGUAGE_MARKER) return source;
        if (script_model && script_model->translation_columns.contains(*selection)) {
            return script_model->translation_columns.value(*selection);
        }
        // A text that is neither the marker nor a known column is taken to be a code already.
        return selection;
    };
    return {map_one(primary, true), map_one(secondary, false)};
}

// Chooses the languages from the first source that applies: the rehearsal preview, then the
// screen's own selection, then the global one.
void MainConsoleWindow::_apply_language_selection_to_window(int screen_id, bool auto_refresh) {
    if (!subtitle_window_manager) return;
    EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(screen_id);
    if (!window) return;
    const auto entry = screen_language_selection.value(screen_id);
    const std::optional<QString> entry_primary = entry.value(QStringLiteral("primary"));
    const std::optional<QString> entry_secondary = entry.value(QStringLiteral("secondary"));
    // One of the two is enough. With only a secondary chosen, the mapping fills the primary with
    // the source language and the global list is ignored.
    const bool per_screen = entry_primary || entry_secondary;
    // The preview affects only the screen being adjusted; the other screens keep their regular
    // languages.
    const bool rehearsal = _rehearsal_adjustment_window_id == screen_id && _rehearsal_preview_languages &&
                           !_rehearsal_preview_languages->isEmpty();

    std::pair<std::optional<QString>, std::optional<QString>> codes;
    if (rehearsal) {
        const QStringList& preview = *_rehearsal_preview_languages;
        const auto code_of = [](const QString& v) -> std::optional<QString> {
            // Preview entries bypass the mapping, so anything except "original" goes to the window
            // as it stands.
            return v == QLatin1String("original") ? std::nullopt : std::optional<QString>(v);
        };
        codes = {code_of(preview.at(0)), preview.size() > 1 ? code_of(preview.at(1)) : std::nullopt};
    } else if (per_screen) {
        codes = _map_language_selection_to_code(entry_primary, entry_secondary);
    } else {
        // The fallback guarantees a first entry, which the access to element 0 below depends on.
        const QStringList global = selected_languages.isEmpty() ? QStringList{QStringLiteral("original")} : selected_languages;
        const auto marker_of = [](const QString& v) {
            // Converted to the marker so that the mapping yields the source code in either
            // position. With source "zh", the list ["original", "fr"] gives "zh" and "fr". An
            // empty value in second place would instead mean no second language.
            return v == QLatin1String("original") ? SOURCE_LANGUAGE_MARKER : v;
        };
        codes = _map_language_selection_to_code(marker_of(global.at(0)),
                                                global.size() > 1 ? std::optional<QString>(marker_of(global.at(1)))
                                                                  : std::nullopt);
    }
    try {
        window->set_languages(codes.first, codes.second, auto_refresh, rehearsal);
        if (player) {
            // Without a second code the player is told false whatever the switch says. A rehearsal
            // shows its second language even if the screen's switch is off; otherwise the switch
            // decides and counts as on until it is recorded.
            const bool second = !codes.second ? false
                                : rehearsal   ? true
                                              : screen_second_language_enabled.value(screen_id, true);
            player->set_second_language_active(screen_id, second);
        }
        // Repeated from the character assignment because the name switch calls only this method,
        // and its change would not reach the window without this line.
        window->set_hide_character_name(screen_hide_charname.value(screen_id, true));
    } catch (...) {
        qWarning().noquote() << QStringLiteral("应用语言选择失败: ") + exception_text(std::current_exception());
    }
}

}  // namespace tarvo::views
