#pragma once
// Owner of the real subtitle output windows 1..3: creates them on demand
// with their screen settings and default place, keeps them in step with
// the player's activation flags, the screen configuration and the session
// screen assignment, and is the only one that destroys them.
#include <QObject>
#include <QPointer>
#include <map>
#include <optional>
#include <utility>

#include "app/core/subtitle_screen_config.h"
#include "app/utils/json_bridge.h"

namespace tarvo::views {
class EnhancedSubtitleWindow;
}

namespace tarvo::core {

class SubtitlePlayer;
class SubtitleScreenConfigService;
class SubtitleScreenAssignmentService;

class SubtitleWindowManager : public QObject {
    Q_OBJECT
public:
    // `config_service` is required (it holds the configuration store);
    // `assignment_service` is optional.
    SubtitleWindowManager(SubtitlePlayer* player, SubtitleScreenConfigService* config_service,
                          SubtitleScreenAssignmentService* assignment_service = nullptr, QObject* parent = nullptr);
    ~SubtitleWindowManager() override;

    QPointer<SubtitlePlayer> player;
    SubtitleScreenConfigService* config_service = nullptr;
    QPointer<SubtitleScreenAssignmentService> assignment_service;
    // An id whose entry holds null was destroyed.
    std::map<int, QPointer<views::EnhancedSubtitleWindow>> windows;
    std::map<int, std::pair<int, int>> default_positions{{1, {100, 100}}, {2, {950, 100}}, {3, {525, 550}}};

    void setup_connections();
    void on_screen_config_changed(int window_id, const SubtitleWindowScreenConfig& config);
    void on_screen_assignment_changed(int window_id, QObject* screen);
    void on_window_state_changed(int window_id, bool active);

    bool create_window(int window_id);
    std::pair<int, int> get_window_resolution(int window_id);
    bool set_window_resolution(int window_id, int width, int height, bool apply_immediately = true,
                               bool exit_fullscreen = true);
    bool get_window_auto_font_scale(int window_id) const;
    bool set_window_auto_font_scale(int window_id, bool enabled, bool apply_immediately = true);

    bool destroy_window(int window_id);
    bool show_window(int window_id, bool fullscreen = true);
    bool hide_window(int window_id);
    void show_all_windows();
    void hide_all_windows();
    void destroy_all_windows();
    views::EnhancedSubtitleWindow* get_window(int window_id) const;
    bool is_window_visible(int window_id) const;
    // Id to the window's info, or {"window_id", "exists": false}.
    std::map<int, utils::Json> get_all_window_info() const;
    bool set_window_position(int window_id, int x, int y);
    bool toggle_window_fullscreen(int window_id);
    bool place_window_on_assigned_screen(int window_id, bool fullscreen = true);
    int get_active_window_count() const;
    void update_default_position(int window_id, int x, int y);
    std::optional<std::pair<int, int>> _detected_size(int window_id, views::EnhancedSubtitleWindow* window = nullptr);

    // Windowed geometry on a screen's available area: right-aligned,
    // vertically centred.
    static QRect windowed_geometry(const QRect& available);

signals:
    void windowCreated(int window_id);
    void windowDestroyed(int window_id);
    void windowShown(int window_id);
    void windowHidden(int window_id);
};

}  // namespace tarvo::core
