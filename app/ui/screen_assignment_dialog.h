#pragma once
// Modal picker of the physical display on which a subtitle window is shown
// full screen. It only chooses: it moves no window and stores nothing.
#include <QListWidget>
#include <QRect>
#include <functional>
#include <optional>
#include <vector>

#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QPushButton;

namespace tarvo::ui {

// One detected display; its users only read it.
struct ScreenInfo {
    ScreenInfo(int screen_index, i18n::TextValue name, QRect geometry, bool is_primary = false);

    int screen_index;
    i18n::TextValue name;
    QRect geometry;
    bool is_primary;

    // Row text in the interface language of this moment, e.g.
    // "Screen 2 (HDMI-1) - 1920×1080".
    QString to_string() const;
    // The same text, bound so that it follows a language switch.
    i18n::TextValue display_text() const;
};

class ScreenListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit ScreenListWidget(QWidget* parent = nullptr);
};

class ScreenAssignmentDialog : public views::FluentFramelessDialogBase {
    Q_OBJECT
public:
    // What the windowing system reports of one display, in its list order.
    struct DetectedScreen {
        QString name;
        QRect geometry;
        bool is_primary = false;
    };
    using ScreenProbe = std::function<std::vector<DetectedScreen>()>;
    // The application's screens; replaceable so other display layouts can
    // be exercised. A probe may throw.
    static ScreenProbe screen_probe;
    static std::vector<DetectedScreen> application_screens();

    explicit ScreenAssignmentDialog(QWidget* parent = nullptr);

    static std::optional<ScreenInfo> show_screen_selection_dialog(QWidget* parent = nullptr);

    std::optional<ScreenInfo> get_selected_screen_info() const;
    void detect_screens();
    void on_screen_selected(QListWidgetItem* item);
    void update_ok_button_state();
    void accept_selection();

    int selected_screen_index = -1;
    std::vector<ScreenInfo> available_screens;
    ScreenListWidget* screen_list = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* ok_button = nullptr;

signals:
    void screenSelected(int screen_index);

private:
    void setup_ui();
    void _on_selection_changed();
    void _add_unselectable_row(const i18n::TextValue& text);
    void _sync_row_tool_tips();
};

}  // namespace tarvo::ui
