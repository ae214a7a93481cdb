// The console's one subtitle window manager, created on demand over the
// console's own screen services, and the windows' logical size and font
// scaling with fallbacks that work without a manager.
#include <QApplication>
#include <QDebug>
#include <exception>

#include "app/core/player.h"
#include "app/core/subtitle_screen_config.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/utils/json_bridge.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// The last resort for a size, used when the stored configuration cannot be resolved.
constexpr std::pair<int, int> FALLBACK_RESOLUTION{800, 600};

// Matches on both type and id, so other top-level widgets and subtitle windows with another id
// give null. The const_cast is there because callers loop over const pointers but need the window
// type back.
EnhancedSubtitleWindow* top_level_window_for(int window_id, const QWidget* widget) {
    auto* window = qobject_cast<EnhancedSubtitleWindow*>(const_cast<QWidget*>(widget));
    return window && window->window_id == window_id ? window : nullptr;
}
}  // namespace

// Can be called repeatedly: an existing manager ends it at once with true. It builds the player
// too if there is none yet, which takes a script with at least one cue. With no player and an
// empty cue list it returns false and creates nothing.
bool MainConsoleWindow::ensure_subtitle_window_manager() {
    try {
        if (subtitle_window_manager) return true;
        const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
        if (!player && cues && !cues->empty()) {
            player = new core::SubtitlePlayer(cues, this);
            // The console's handlers are bound before the manager is built on the same player.
            _bind_player_signals();
            qInfo().noquote() << QStringLiteral("为字幕窗口管理器初始化播放器");
        }
        if (!player) {
            qWarning().noquote() << QStringLiteral("无法初始化字幕窗口管理器：播放器或剧本数据不可用");
            return false;
        }
        // The returned flag can be ignored, because its one false case, a missing player, was
        // ruled out just above.
        _create_subtitle_window_manager();
        qInfo().noquote() << QStringLiteral("成功初始化字幕窗口管理器");
        return true;
    } catch (...) {
        qCritical().noquote() << QStringLiteral("初始化字幕窗口管理器失败: ") + exception_text(std::current_exception());
        return false;
    }
}

// Needs a player and returns false without one. It does not look for an earlier manager; that test
// is the caller's, as in ensure_subtitle_window_manager. The signal setup comes after the
// assignment so that it finds the manager in its field.
bool MainConsoleWindow::_create_subtitle_window_manager() {
    if (!player) return false;
    subtitle_window_manager = new core::SubtitleWindowManager(player, subtitle_screen_config_service,
                                                              subtitle_screen_assignment_service, this);
    setup_subtitle_window_manager_signals();
    return true;
}

// Gives a list of none or one, so the getters below can loop over it without a null test.
QList<core::SubtitleWindowManager*> MainConsoleWindow::_iter_subtitle_window_managers() {
    if (subtitle_window_manager) return {subtitle_window_manager};
    return {};
}

// Asks the sources from most to least direct: the manager, a live window with this id, the stored
// configuration, and last 800 by 600. A manager that throws is logged and passed over, so the
// caller still gets a size.
std::pair<int, int> MainConsoleWindow::get_subtitle_window_resolution(int window_id) {
    for (core::SubtitleWindowManager* manager : _iter_subtitle_window_managers()) {
        try {
            return manager->get_window_resolution(window_id);
        } catch (...) {
            qDebug().noquote() << QStringLiteral("从字幕窗口管理器读取分辨率失败") << exception_text(std::current_exception());
        }
    }
    // Windows that exist without a manager remember their windowed size.
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (const EnhancedSubtitleWindow* window = top_level_window_for(window_id, widget)) {
            return window->normal_size;
        }
    }
    const core::SubtitleWindowScreenConfig config = subtitle_screen_config_service->get_config(window_id);
    try {
        return config.resolve_logical_size(FALLBACK_RESOLUTION);
    } catch (...) {
        return FALLBACK_RESOLUTION;
    }
}

// Follows the same order as the resolution lookup, but ends at the stored flag and needs no
// constant to fall back on.
bool MainConsoleWindow::get_subtitle_window_auto_font_scale(int window_id) {
    for (core::SubtitleWindowManager* manager : _iter_subtitle_window_managers()) {
        try {
            return manager->get_window_auto_font_scale(window_id);
        } catch (...) {
            qDebug().noquote() << QStringLiteral("从字幕窗口管理器读取自动字号缩放状态失败")
                               << exception_text(std::current_exception());
        }
    }
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (const EnhancedSubtitleWindow* window = top_level_window_for(window_id, widget)) {
            return window->get_auto_font_scale_enabled();
        }
    }
    return subtitle_screen_config_service->get_config(window_id).auto_font_scale;
}

// Changes the stored configuration instead of touching a window. The source is switched to custom
// together with the two numbers, so that the given size is the one in force. True means that the
// service took the update without throwing.
bool MainConsoleWindow::set_subtitle_window_resolution(int window_id, int width, int height, bool /*apply_immediately*/,
                                                       bool /*exit_fullscreen*/, std::optional<bool> auto_font_scale) {
    // The service's change notice reaches the live window at once, so the
    // two switches have nothing left to decide.
    utils::Json changes{{"resolution_source", core::enum_value(core::ResolutionSource::CUSTOM).toStdString()},
                        {"custom_width", width},
                        {"custom_height", height}};
    // A value not given leaves the key out, so the request carries no change to the font scaling.
    if (auto_font_scale) changes["auto_font_scale"] = *auto_font_scale;
    try {
        subtitle_screen_config_service->update_config(window_id, changes);
        return true;
    } catch (...) {
        qCritical().noquote() << QStringLiteral("设置字幕窗口逻辑分辨率失败") << exception_text(std::current_exception());
        return false;
    }
}

}  // namespace tarvo::views
