/*
 * Creates, places, shows and destroys the subtitle output windows, following signals from the
 * player, the configuration service and the assignment service. An activation runs through
 * show_window, which creates the window if needed, places it on its assigned screen and then shows
 * it; a deactivation runs through hide_window. Resolution and font scale edits go to the
 * configuration service and reach an existing window through windowConfigChanged. The shared state
 * is the windows map of guarded pointers, where a missing id and a null entry both mean that there
 * is no window. Exceptions caught here become a log line and a false result.
 */
#include "app/core/subtitle_window_manager.h"

#include <QLoggingCategory>
#include <QRect>
#include <QScreen>
#include <QVariant>
#include <QWindow>
#include <cmath>

#include "app/core/player.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/views/enhanced_subtitle_window.h"

Q_LOGGING_CATEGORY(lcSubtitleWindowManager, "app.core.subtitle_window_manager")

namespace tarvo::core {

namespace {
constexpr int MIN_WINDOWED_WIDTH = 480;
constexpr int MIN_WINDOWED_HEIGHT = 320;
constexpr double WINDOWED_WIDTH_SHARE = 0.58;
constexpr double WINDOWED_HEIGHT_SHARE = 0.62;

QString id_list(const std::vector<int>& ids) {
    QStringList parts;
    for (int id : ids) parts << QString::number(id);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
}  // namespace

SubtitleWindowManager::SubtitleWindowManager(SubtitlePlayer* player, SubtitleScreenConfigService* config_service,
                                             SubtitleScreenAssignmentService* assignment_service, QObject* parent)
    : QObject(parent), player(player), config_service(config_service), assignment_service(assignment_service) {
    // The configuration service is kept as a plain pointer and used without a null test later, so
    // it must also outlive its use here. The player and the assignment service are guarded
    // pointers and may be absent.
    if (!config_service) throw std::invalid_argument("window manager needs a screen configuration service");
    setup_connections();
    qCInfo(lcSubtitleWindowManager) << "Initialized";
}

// Entries of destroyed windows hold null, and deleting null does nothing, so no test is needed.
SubtitleWindowManager::~SubtitleWindowManager() {
    // Windows are top-level and have no Qt parent; the manager owns them.
    for (auto& [id, window] : windows) delete window.data();
}

// Meant to run once, from the constructor. A second call would duplicate the connections, and each
// slot would then run twice per signal.
void SubtitleWindowManager::setup_connections() {
    if (player) connect(player.data(), &SubtitlePlayer::windowStateChanged, this, &SubtitleWindowManager::on_window_state_changed);
    connect(config_service, &SubtitleScreenConfigService::windowConfigChanged, this,
            &SubtitleWindowManager::on_screen_config_changed);
    if (assignment_service) {
        connect(assignment_service.data(), &SubtitleScreenAssignmentService::assignmentChanged, this,
                &SubtitleWindowManager::on_screen_assignment_changed);
    }
}

// A window that does not exist yet needs nothing here, because create_window reads the current
// configuration itself. The size stays empty when no screen is known.
void SubtitleWindowManager::on_screen_config_changed(int window_id, const SubtitleWindowScreenConfig& config) {
    if (auto* window = get_window(window_id)) {
        const auto detected = _detected_size(window_id);
        std::optional<std::pair<double, double>> size;
        if (detected) size = std::pair<double, double>(detected->first, detected->second);
        window->apply_screen_config(config, size);
    }
}

void SubtitleWindowManager::on_screen_assignment_changed(int window_id, QObject* screen) {
    auto* window = get_window(window_id);
    if (!window) return;
    window->set_assigned_screen(screen);
    // Without a screen the window has nowhere to be shown. The call goes straight to the window,
    // so windowHidden is not emitted on this path.
    if (!screen) window->hide_window();
}

void SubtitleWindowManager::on_window_state_changed(int window_id, bool active) {
    if (active) {
        // The test leaves a visible window as it is; show_window would place it again and, by its
        // default argument, switch it to fullscreen.
        if (!is_window_visible(window_id)) show_window(window_id);
    } else {
        hide_window(window_id);
    }
}

// A null entry left by destroy_window counts as absent, so a destroyed window can be created again
// under the same id.
bool SubtitleWindowManager::create_window(int window_id) {
    if (get_window(window_id)) {
        qCWarning(lcSubtitleWindowManager, "Window %d already exists", window_id);
        return false;
    }
    // Declared outside the try block so that the handler can delete it. It is still null if the
    // constructor itself throws.
    views::EnhancedSubtitleWindow* window = nullptr;
    try {
        window = new views::EnhancedSubtitleWindow(window_id, player.data());
        window->normal_size = {800, 600};
        window->resize(800, 600);
        if (assignment_service) window->set_assigned_screen(assignment_service->assigned_screen(window_id));
        const auto config = config_service->get_config(window_id);
        // The new window is not in the map yet, so it is passed along to let _detected_size fall
        // back to the window's own screen.
        const auto detected = _detected_size(window_id, window);
        std::optional<std::pair<double, double>> size;
        if (detected) size = std::pair<double, double>(detected->first, detected->second);
        window->apply_screen_config(config, size);
        if (const auto it = default_positions.find(window_id); it != default_positions.end()) {
            window->set_window_position(it->second.first, it->second.second);
        }
        // Registered as the last step, so a failure earlier in the setup leaves the map without a
        // pointer to a half-built window.
        windows[window_id] = window;
    } catch (const std::exception& error) {
        qCCritical(lcSubtitleWindowManager, "Failed to create window %d: %s", window_id, error.what());
        // A half-built window is no window: nothing else owns it.
        delete window;
        return false;
    }
    qCInfo(lcSubtitleWindowManager, "Created window %d", window_id);
    emit windowCreated(window_id);
    return true;
}

// An existing window reports its own canvas. Otherwise the size is worked out from the
// configuration, and automatic mode without a detected screen uses 800x600, the size create_window
// gives a new window.
std::pair<int, int> SubtitleWindowManager::get_window_resolution(int window_id) {
    if (auto* window = get_window(window_id)) return window->get_logical_canvas_size();
    const auto config = config_service->get_config(window_id);
    auto detected = _detected_size(window_id);
    if (config.resolution_source == ResolutionSource::AUTO && !detected) detected = std::make_pair(800, 600);
    return config.resolve_logical_size(detected);
}

// The two unnamed flags have no effect. The record is changed through the configuration service,
// whose signal updates the window, and an exception from there, such as the one for an unknown id,
// becomes false.
bool SubtitleWindowManager::set_window_resolution(int window_id, int width, int height, bool, bool) {
    try {
        config_service->update_config(window_id,
                                      utils::Json{{"resolution_source", "custom"}, {"custom_width", width}, {"custom_height", height}});
        qCInfo(lcSubtitleWindowManager, "Applied logical resolution for window %d: %dx%d", window_id, width, height);
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcSubtitleWindowManager, "Failed to apply resolution for window %d: %s", window_id, error.what());
        return false;
    }
}

// Unlike the setter, this lets the exception for an unknown window id reach the caller.
bool SubtitleWindowManager::get_window_auto_font_scale(int window_id) const {
    return config_service->get_config(window_id).auto_font_scale;
}

bool SubtitleWindowManager::set_window_auto_font_scale(int window_id, bool enabled, bool) {
    try {
        config_service->update_config(window_id, utils::Json{{"auto_font_scale", enabled}});
        qCInfo(lcSubtitleWindowManager, "Applied auto font scale for window %d: %s", window_id,
               enabled ? "True" : "False");
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcSubtitleWindowManager, "Failed to apply auto font scale for window %d: %s", window_id,
                   error.what());
        return false;
    }
}

bool SubtitleWindowManager::destroy_window(int window_id) {
    views::EnhancedSubtitleWindow* window = get_window(window_id);
    if (!window) {
        qCWarning(lcSubtitleWindowManager, "Window %d does not exist", window_id);
        return false;
    }
    try {
        if (window->player) {
            // The window lives on until the event loop handles deleteLater, so it is cut off from
            // the player's signal to keep it from reacting in between.
            disconnect(window->player.data(), &SubtitlePlayer::secondLanguageStateChanged, window,
                       &views::EnhancedSubtitleWindow::on_second_language_state_changed);
        }
        if (player) player->unregister_subtitle_window(window_id);
        window->hide();
        // Deferred deletion lets this be called from a handler of the window itself. The map entry
        // is cleared at once, since the guarded pointer would stay set until the real deletion.
        window->deleteLater();
        // Storing null instead of erasing keeps the id listed, and get_all_window_info then
        // reports it with exists set to false.
        windows[window_id] = nullptr;
    } catch (const std::exception& error) {
        qCCritical(lcSubtitleWindowManager, "Failed to destroy window %d: %s", window_id, error.what());
        return false;
    }
    qCInfo(lcSubtitleWindowManager, "Destroyed window %d", window_id);
    emit windowDestroyed(window_id);
    return true;
}

bool SubtitleWindowManager::show_window(int window_id, bool fullscreen) {
    // Checked before anything is created, so a window without a screen is not built just to be
    // refused.
    if (assignment_service && !assignment_service->assigned_screen(window_id)) {
        qCWarning(lcSubtitleWindowManager, "Window %d has no current-session physical screen assignment", window_id);
        return false;
    }
    if (!get_window(window_id) && !create_window(window_id)) return false;
    try {
        // Placement comes first because it selects the screen and the window mode; it also makes
        // the window visible through showFullScreen or showNormal.
        if (!place_window_on_assigned_screen(window_id, fullscreen)) {
            qCWarning(lcSubtitleWindowManager, "Could not place window %d on its assigned screen", window_id);
            return false;
        }
        get_window(window_id)->show_window();
    } catch (const std::exception& error) {
        qCCritical(lcSubtitleWindowManager, "Failed to show window %d: %s", window_id, error.what());
        return false;
    }
    qCInfo(lcSubtitleWindowManager, "Shown window %d", window_id);
    emit windowShown(window_id);
    return true;
}

// Deactivating a window that was not created also ends here, with a warning, a false result and no
// windowHidden signal.
bool SubtitleWindowManager::hide_window(int window_id) {
    views::EnhancedSubtitleWindow* window = get_window(window_id);
    if (!window) {
        qCWarning(lcSubtitleWindowManager, "Window %d does not exist", window_id);
        return false;
    }
    try {
        window->hide_window();
    } catch (const std::exception& error) {
        qCCritical(lcSubtitleWindowManager, "Failed to hide window %d: %s", window_id, error.what());
        return false;
    }
    qCInfo(lcSubtitleWindowManager, "Hidden window %d", window_id);
    emit windowHidden(window_id);
    return true;
}

void SubtitleWindowManager::show_all_windows() {
    const std::vector<int> ids = player ? player->get_active_windows() : std::vector<int>{};
    for (int id : ids) show_window(id);
    qCInfo(lcSubtitleWindowManager).noquote() << QStringLiteral("Shown all active windows: %1").arg(id_list(ids));
}

// The ids are collected first because hide_window emits a signal, and a connected slot could
// change the map during the loop.
void SubtitleWindowManager::hide_all_windows() {
    std::vector<int> ids;
    for (const auto& [id, window] : windows) {
        if (window && window->isVisible()) ids.push_back(id);
    }
    for (int id : ids) hide_window(id);
    qCInfo(lcSubtitleWindowManager) << "Hidden all windows";
}

void SubtitleWindowManager::destroy_all_windows() {
    std::vector<int> ids;
    for (const auto& [id, window] : windows) ids.push_back(id);
    for (int id : ids) {
        // Looked up again for each id, since a slot run by an earlier windowDestroyed may have
        // removed this window too. Null entries are passed over without a warning.
        if (get_window(id)) destroy_window(id);
    }
    qCInfo(lcSubtitleWindowManager) << "Destroyed all windows";
}

views::EnhancedSubtitleWindow* SubtitleWindowManager::get_window(int window_id) const {
    const auto it = windows.find(window_id);
    return it == windows.end() ? nullptr : it->second.data();
}

bool SubtitleWindowManager::is_window_visible(int window_id) const {
    const auto* window = get_window(window_id);
    return window && window->isVisible();
}

std::map<int, utils::Json> SubtitleWindowManager::get_all_window_info() const {
    std::map<int, utils::Json> info;
    for (const auto& [id, window] : windows) {
        info[id] = window ? window->get_window_info() : utils::Json{{"window_id", id}, {"exists", false}};
    }
    return info;
}

bool SubtitleWindowManager::set_window_position(int window_id, int x, int y) {
    auto* window = get_window(window_id);
    if (!window) return false;
    window->set_window_position(x, y);
    // Remembered so that a window destroyed and created again opens at the same place. Nothing is
    // stored when the window does not exist; update_default_position covers that case.
    default_positions[window_id] = {x, y};
    return true;
}

bool SubtitleWindowManager::toggle_window_fullscreen(int window_id) {
    auto* window = get_window(window_id);
    if (!window) return false;
    window->toggle_fullscreen();
    return true;
}

// The share of the area is raised to the minimum first and capped to the area last, so the result
// fits even on a small screen. An area of 1920x1040 at (0, 0) gives width 1113 and height 644,
// placed at x = 1920 - 1113 = 807 and y = (1040 - 644) / 2 = 198. An area of 400x300 is first
// raised to 480x320 and then cut back to 400x300.
QRect SubtitleWindowManager::windowed_geometry(const QRect& available) {
    const int aw = available.width();
    const int ah = available.height();
    const int width = std::min(std::max(MIN_WINDOWED_WIDTH, static_cast<int>(std::trunc(aw * WINDOWED_WIDTH_SHARE))), aw);
    const int height =
        std::min(std::max(MIN_WINDOWED_HEIGHT, static_cast<int>(std::trunc(ah * WINDOWED_HEIGHT_SHARE))), ah);
    const int x = available.left() + std::max(0, aw - width);
    const int y = available.top() + std::max(0, (ah - height) / 2);
    return QRect(x, y, width, height);
}

bool SubtitleWindowManager::place_window_on_assigned_screen(int window_id, bool fullscreen) {
    if (!assignment_service) return false;
    QObject* screen = assignment_service->assigned_screen(window_id);
    auto* window = get_window(window_id);
    if (!screen || !window) return false;
    try {
        // Geometry is read through Qt properties, so any QObject offering them can serve as a
        // screen. The cast below limits setScreen to a real QScreen.
        const QRect geometry = screen->property("geometry").toRect();
        window->set_assigned_screen(screen);
        // There is no handle until the native window has been created; in that case the move or
        // setGeometry below does the positioning alone.
        if (QWindow* handle = window->windowHandle()) {
            if (auto* real_screen = qobject_cast<QScreen*>(screen)) handle->setScreen(real_screen);
        }
        if (fullscreen) {
            // Moved onto the target screen first, so that fullscreen takes effect there and not on
            // the screen the window was on before.
            window->move(geometry.topLeft());
            window->showFullScreen();
            return true;
        }
        // Windowed mode uses the available area, which leaves out space reserved by the desktop
        // such as a taskbar, while fullscreen starts from the full geometry.
        const QRect target = windowed_geometry(screen->property("availableGeometry").toRect());
        // Leaving fullscreen has to come before setGeometry, so that the target rectangle applies
        // to a normal window.
        window->showNormal();
        window->setGeometry(target);
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcSubtitleWindowManager, "Failed to place window %d on assigned screen: %s", window_id, error.what());
        return false;
    }
}

int SubtitleWindowManager::get_active_window_count() const {
    int count = 0;
    // The conditional covers the whole test, so a null entry or a hidden window adds 0.
    for (const auto& [id, window] : windows) count += window && window->isVisible() ? 1 : 0;
    return count;
}

// Works without a window and does not move an existing one; the position is used the next time
// create_window runs for this id.
void SubtitleWindowManager::update_default_position(int window_id, int x, int y) {
    default_positions[window_id] = {x, y};
    qCDebug(lcSubtitleWindowManager, "Updated default position for window %d: (%d, %d)", window_id, x, y);
}

// The assignment service's screen wins over the one stored in the window. An empty result means
// that no screen is known, and the caller decides what to use instead.
std::optional<std::pair<int, int>> SubtitleWindowManager::_detected_size(int window_id,
                                                                        views::EnhancedSubtitleWindow* window) {
    QObject* screen = assignment_service ? assignment_service->assigned_screen(window_id) : nullptr;
    if (!screen && window) screen = window->_assigned_screen.data();
    if (!screen) return std::nullopt;
    return detected_output_pixel_size(screen);
}

}  // namespace tarvo::core
