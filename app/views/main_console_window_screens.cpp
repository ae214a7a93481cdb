// The performance page's set of screens: adding and removing screens 2 and
// 3, rendering the cards and the button bar, and ending one screen's formal
// performance.
#include <QAbstractButton>
#include <QDebug>
#include <QLabel>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/native/icons.h"
#include "app/ui/theme.h"
#include "app/utils/error_names.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/core/subtitle_screen_config.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/data/script_data.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
constexpr int kTheaterScreenScrollMargin = 12;
// The layout may lack any of these widgets; each step needing one is skipped.
template <typename T, typename Layout>
T* screen_widget(const Layout& ui, const QString& name) {
    return ui ? ui->template attribute_as<T>(name) : nullptr;
}
}  // namespace


// Takes the first id in _theater_screen_ids that is not configured yet, so a gap is filled before
// a higher id is used: with ids 1, 2 and 3 possible and 1 and 3 configured, it adds 2. Returns the
// id added, or nullopt when all of them are configured already; the controls are refreshed in both
// cases.
std::optional<int> MainConsoleWindow::add_theater_screen() {
    for (const int id : _theater_screen_ids) {
        if (_configured_theater_screen_ids.contains(id)) continue;
        _configured_theater_screen_ids.append(id);
        // Keeps the list ascending. remove_theater_screen takes the last entry as the screen to
        // drop, so an unsorted list would make it remove a different one.
        std::sort(_configured_theater_screen_ids.begin(), _configured_theater_screen_ids.end());
        refresh_theater_screen_manager_ui();
        update_status(i18n::tr("已添加屏幕{v0}，当前共{v1}个字幕屏幕",
                               {{QStringLiteral("v0"), id},
                                {QStringLiteral("v1"), static_cast<int>(_configured_theater_screen_ids.size())}}));
        qInfo().noquote() << QStringLiteral("剧场模式：已添加屏幕 %1").arg(id);
        return id;
    }
    refresh_theater_screen_manager_ui();
    update_status(i18n::tr("字幕屏幕已达到上限（最多{v0}个）",
                           {{QStringLiteral("v0"), static_cast<int>(_theater_screen_ids.size())}}));
    return std::nullopt;
}

// Removes the last configured screen other than 1, so with 1, 2 and 3 configured it is 3 that
// goes. Screen 1 is never a candidate; when nothing else is configured the method only refreshes,
// reports and returns nullopt. The performance, assignment, window and thumbnail are dealt with
// while the id is still in the list.
std::optional<int> MainConsoleWindow::remove_theater_screen() {
    QList<int> removable;
    for (const int id : _configured_theater_screen_ids) {
        if (id != 1) removable << id;
    }
    if (removable.isEmpty()) {
        refresh_theater_screen_manager_ui();
        update_status(i18n::tr("至少需要保留 1 个字幕屏幕"));
        return std::nullopt;
    }
    const int id = removable.last();
    // The rehearsal adjustment is left first when it works on this window, since the window is
    // destroyed further down.
    if (_rehearsal_adjustment_window_id == id) _exit_rehearsal_adjustment();
    // A running performance is ended together with its screen assignment; without one, only a
    // remaining assignment is released. The removal goes on whatever the stop returns, and the
    // steps below still deal with a window that is left.
    if (subtitle_output_coordinator && subtitle_output_coordinator->is_theater_window_active(id)) {
        _stop_theater_performance(id, /*release_assignment=*/true);
    } else if (subtitle_screen_assignment_service && subtitle_screen_assignment_service->assigned_screen(id)) {
        subtitle_screen_assignment_service->unassign(id);
    }
    if (auto* box = screen_widget<QAbstractButton>(ui, QStringLiteral("activate_screen_%1").arg(id))) {
        // Unchecking the box here only mirrors the state. Without the blocker its signals would
        // reach the connected slots as if the user had clicked.
        const QSignalBlocker blocker(box);
        box->setChecked(false);
    }
    if (subtitle_window_manager) {
        try {
            // A visible window is hidden through the console's own method before it is destroyed.
            // An exception here is logged and does not stop the removal, so the id still leaves
            // the list below.
            if (subtitle_window_manager->is_window_visible(id)) hide_subtitle_window_for_monitor(id);
            if (subtitle_window_manager->get_window(id)) subtitle_window_manager->destroy_window(id);
        } catch (const std::exception& error) {
            qWarning().noquote() << QStringLiteral("移除屏幕%1时销毁字幕窗口失败: %2").arg(id).arg(QString::fromUtf8(error.what()));
        }
    }
    // A failing call into the player is dropped, so that the list and the page are still brought
    // up to date.
    if (player) {
        try {
            player->set_window_active(id, false);
        } catch (...) {
        }
    }
    if (_thumbnail_dirty) _thumbnail_dirty->remove(id);
    set_thumbnail_placeholder(id, false);
    update_screen_button_text(id, false);
    // Must come before the refresh, which reads this list to hide the card and set the count. The
    // status text below also counts the screens after the removal.
    _configured_theater_screen_ids.removeAll(id);
    refresh_theater_screen_manager_ui();
    update_status(i18n::tr("已移除屏幕{v0}，当前保留{v1}个字幕屏幕",
                           {{QStringLiteral("v0"), id},
                            {QStringLiteral("v1"), static_cast<int>(_configured_theater_screen_ids.size())}}));
    qInfo().noquote() << QStringLiteral("剧场模式：已移除屏幕 %1").arg(id);
    return id;
}

void MainConsoleWindow::on_add_monitor_screen_clicked() {
    // At the limit no card was added, so there is nothing to scroll to.
    if (!add_theater_screen()) return;
    // After the new card has been laid out.
    QTimer::singleShot(0, this, [this] { _scroll_monitor_screen_bar_into_view(); });
}

void MainConsoleWindow::on_remove_monitor_screen_clicked() { remove_theater_screen(); }

// Can be called repeatedly. Each button has its own flag, so it is connected once, and a button
// that is absent now can still be connected by a later call. A second connection would run the
// handler twice, adding or removing two screens per click.
void MainConsoleWindow::_connect_add_monitor_screen_button() {
    if (auto* add = screen_widget<QAbstractButton>(ui, QStringLiteral("addMonitorScreenButton"));
        add && !_add_screen_button_connected) {
        connect(add, &QAbstractButton::clicked, this, [this] { on_add_monitor_screen_clicked(); });
        _add_screen_button_connected = true;
    }
    if (auto* remove = screen_widget<QAbstractButton>(ui, QStringLiteral("removeMonitorScreenButton"));
        remove && !_remove_screen_button_connected) {
        connect(remove, &QAbstractButton::clicked, this, [this] { on_remove_monitor_screen_clicked(); });
        _remove_screen_button_connected = true;
    }
}

void MainConsoleWindow::_scroll_monitor_screen_bar_into_view() {
    auto* area = screen_widget<QScrollArea>(ui, QStringLiteral("leftControlScrollArea"));
    auto* bar = screen_widget<QWidget>(ui, QStringLiteral("monitorScreenManagerButtonBar"));
    // A hidden bar is not scrolled to. The margin is vertical only: none at the sides, 12 pixels
    // above and below.
    if (area && bar && bar->isVisible()) area->ensureWidgetVisible(bar, 0, kTheaterScreenScrollMargin);
}

// Brings the page in line with _configured_theater_screen_ids, so callers change that list first
// and then call this. It goes through the possible ids, not just the configured ones, because the
// cards of removed screens have to be hidden too.
void MainConsoleWindow::refresh_theater_screen_manager_ui() {
    const QSet<int> configured(_configured_theater_screen_ids.begin(), _configured_theater_screen_ids.end());
    for (const int id : _theater_screen_ids) {
        const bool is_configured = configured.contains(id);
        if (auto* card = screen_widget<QWidget>(ui, QStringLiteral("monitor_frame_%1").arg(id))) card->setVisible(is_configured);
        if (auto* box = screen_widget<QAbstractButton>(ui, QStringLiteral("activate_screen_%1").arg(id))) {
            const QSignalBlocker blocker(box);
            // Only the box of an unconfigured screen is cleared at this point; the state of a
            // configured one is set by _update_theater_output_controls at the end of the pass.
            if (!is_configured) box->setChecked(false);
            box->setVisible(true);
        }
        if (!is_configured) {
            if (player) {
                try {
                    player->set_window_active(id, false);
                } catch (...) {
                }
            }
            // Hidden, not destroyed.
            if (subtitle_window_manager && subtitle_window_manager->is_window_visible(id)) {
                // Without a visible window to hide, the other branch sets just the thumbnail's
                // placeholder.
                hide_subtitle_window_for_monitor(id);
            } else {
                set_thumbnail_placeholder(id, false);
            }
        }
        // Runs after the hiding above because it reads whether the window is visible to decide the
        // state of the box.
        _update_theater_output_controls(id);
    }
    // Only 2 and 3 are optional; screen 1 cannot be removed and needs no such update.
    update_optional_screen_state(2, configured.contains(2));
    update_optional_screen_state(3, configured.contains(3));
    _update_rehearsal_preview_button_states();
    _refresh_monitor_screen_action_icons();
    const int current = static_cast<int>(_configured_theater_screen_ids.size());
    const int maximum = static_cast<int>(_theater_screen_ids.size());
    if (auto* badge = screen_widget<QLabel>(ui, QStringLiteral("monitorScreenCountBadge"))) {
        // With two of three screens configured the badge reads "2/3" in the accent colours; at
        // "3/3" it changes to the success colours.
        badge->setText(QStringLiteral("%1/%2").arg(current).arg(maximum));
        ui::themed(badge, current >= maximum
                              ? QStringLiteral("QLabel {background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 $success_soft, stop:1 $success_soft);border: 1px solid $success;border-radius: 11px;color: $success;font-size: 12px;font-weight: 700;padding: 4px 10px;}")
                              : QStringLiteral("QLabel {background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 $surface_alt, stop:1 $accent_soft);border: 1px solid $border;border-radius: 11px;color: $accent_text;font-size: 12px;font-weight: 700;padding: 4px 10px;}"));
    }
    if (auto* add = screen_widget<QAbstractButton>(ui, QStringLiteral("addMonitorScreenButton"))) {
        add->setEnabled(current < maximum);
        // The text for a single screen has the 1 written out and no {v0}, so the same arguments
        // serve both texts.
        add->setToolTip(current < maximum ? i18n::tr(current == 1 ? "当前已添加 1 个字幕屏幕，最多 {v1} 个"
                                                                  : "当前已添加 {v0} 个字幕屏幕，最多 {v1} 个",
                                                     {{QStringLiteral("v0"), current}, {QStringLiteral("v1"), maximum}})
                                          : i18n::tr("已达到字幕屏幕上限"));
    }
    if (auto* remove = screen_widget<QAbstractButton>(ui, QStringLiteral("removeMonitorScreenButton"))) {
        // With one screen left, remove_theater_screen would find nothing to remove once that
        // screen is 1, so the button is off below two.
        remove->setEnabled(current > 1);
        remove->setToolTip(current > 1 ? i18n::tr("移除最后一个额外字幕屏幕") : i18n::tr("至少保留 1 个字幕屏幕"));
    }
    // Comes last because showing and hiding cards changes the height that the layout asks for.
    _update_monitor_screens_compact_height();
}

namespace {
// The screen cards' designed least height.
constexpr int CARD_LEAST_HEIGHT = 144;

// Runs a call after each change of a widget's width.
class WidthWatcher : public QObject {
public:
    // The watched widget becomes the parent and deletes the watcher with itself, so the creator
    // keeps no pointer to it. The watcher must be created in the widget's thread, as an event
    // filter works only there.
    WidthWatcher(QWidget* watched, std::function<void()> on_width) : QObject(watched), _on_width(std::move(on_width)) {
        // Found again by name: the class has no meta-object of its own, so a
        // typed search would take any QObject child for it.
        setObjectName(QStringLiteral("monitorScreensWidthWatcher"));
        watched->installEventFilter(this);
    }
    // Reacts to width alone. The callback sets the widget's height, which causes further resize
    // events; answering those too would keep it running in circles. A change from 400x300 to
    // 400x450 therefore starts nothing, while 400x300 to 380x300 does.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            // The call waits for the event loop, so the measuring does not happen in the middle of
            // the resize. With the watcher as the timer's context, a waiting call is dropped when
            // the watcher is deleted.
            if (resize->size().width() != resize->oldSize().width()) QTimer::singleShot(0, this, _on_width);
        }
        // False lets the event go on to the widget, which still has to handle its own resize.
        return false;
    }

private:
    std::function<void()> _on_width;
};
}  // namespace

// Works in two stages: each card first gets the least height its wrapped texts need at its present
// width, then the area is fixed to the height the layout asks for with those cards. The order
// matters, as the layout's sizes are derived from the cards' minimum heights.
void MainConsoleWindow::_update_monitor_screens_compact_height() {
    auto* area = screen_widget<QWidget>(ui, QStringLiteral("monitor_screens_widget"));
    auto* layout = screen_widget<QLayout>(ui, QStringLiteral("monitor_screens_layout"));
    if (!area || !layout) return;
    // The cards' labels wrap: their height follows the area's width, so the
    // area is measured again whenever that changes.
    if (!area->findChild<QObject*>(QStringLiteral("monitorScreensWidthWatcher"), Qt::FindDirectChildrenOnly))
        new WidthWatcher(area, [this] { _update_monitor_screens_compact_height(); });
    // A card with wrapped texts needs more than its size hint says: never
    // less than its designed least height, never more than its most.
    for (int id : _theater_screen_ids) {
        auto* card = screen_widget<QWidget>(ui, QStringLiteral("monitor_frame_%1").arg(id));
        // A card without a width has not been laid out yet, and a height for wrapped text cannot
        // be worked out from it.
        if (!card || !card->layout() || card->width() <= 0) continue;
        const int needed = card->layout()->hasHeightForWidth() ? card->layout()->totalHeightForWidth(card->width())
                                                               : card->layout()->totalSizeHint().height();
        // With a maximum of 200, a need of 120 gives 144, 180 stays 180 and 260 gives 200.
        // std::clamp requires the card's maximum height to be at least CARD_LEAST_HEIGHT.
        card->setMinimumHeight(std::clamp(needed, CARD_LEAST_HEIGHT, card->maximumHeight()));
    }
    // Drops the sizes the layout has cached, so that the minimum heights just set are counted;
    // activate then redoes the layout at once instead of on a later event.
    layout->invalidate();
    layout->activate();
    // The larger of the two heights wins: a minimum of 310 and a hint of 330 give 330. The 0 keeps
    // a negative height out of the setters below.
    const int target = std::max({layout->minimumSize().height(), layout->sizeHint().height(), 0});
    // Equal minimum and maximum fix the height, so the area neither stretches into spare room nor
    // cuts off a card.
    area->setMinimumHeight(target);
    area->setMaximumHeight(target);
    area->updateGeometry();
    // The surrounding accordion does its own sizing: its content frame is told that the size hint
    // changed before the accordion adjusts to it.
    if (auto* accordion = screen_widget<QWidget>(ui, QStringLiteral("monitorScreensAccordion"))) {
        if (auto* body = accordion->findChild<QWidget*>(QStringLiteral("contentFrame"))) body->updateGeometry();
        accordion->adjustSize();
    }
}

void MainConsoleWindow::_refresh_monitor_screen_action_icons() {
    auto* add = screen_widget<QAbstractButton>(ui, QStringLiteral("addMonitorScreenButton"));
    auto* remove = screen_widget<QAbstractButton>(ui, QStringLiteral("removeMonitorScreenButton"));
    // The icons are set on both buttons or on neither.
    if (!add || !remove) return;
    add->setIconSize(QSize(18, 18));
    remove->setIconSize(QSize(18, 18));
    // No pinned colour: the glyph takes the palette in force at each paint.
    add->setIcon(ui::native::icon(ui::native::Icon::ADD));
    remove->setIcon(ui::native::icon(ui::native::Icon::REMOVE));
    // The buttons show just the glyph; refresh_theater_screen_manager_ui explains them through
    // their tooltips.
    add->setText(QString());
    remove->setText(QString());
}

// Ends the performance of one window and destroys the window. Returns true only when the whole
// sequence ran through; a nested call, a window with nothing to stop and an exception all give
// false. With release_assignment false the window keeps its physical screen for a later
// activation.
bool MainConsoleWindow::_stop_theater_performance(int window_id, bool release_assignment) {
    // A stop of this window is already running further up the call chain.
    if (_ending_theater_window_ids.contains(window_id)) return false;
    const bool was_active =
        subtitle_output_coordinator && subtitle_output_coordinator->is_theater_window_active(window_id);
    const bool has_window = subtitle_window_manager && subtitle_window_manager->get_window(window_id);
    // Either condition alone is enough to go on: a window can still be open without a performance,
    // and a performance can be active without a window.
    if (!was_active && !has_window) {
        _update_theater_output_controls(window_id);
        return false;
    }
    // From here until the matching remove, a further call for this window returns at once.
    _ending_theater_window_ids.insert(window_id);
    bool ok = false;
    try {
        // Output ends from the source outwards: first the coordinator, then the player's feed to
        // this window, and only then is the window itself destroyed.
        if (subtitle_output_coordinator) subtitle_output_coordinator->stop_theater_window(window_id);
        if (player) player->set_window_active(window_id, false);
        if (subtitle_window_manager) {
            // Fetched after the two stops above, so the pointer is current when it is used. The
            // slideshow is stopped while the window still exists.
            if (EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(window_id)) {
                window->stop_slideshow();
                subtitle_window_manager->destroy_window(window_id);
            }
        }
        if (release_assignment && subtitle_screen_assignment_service &&
            subtitle_screen_assignment_service->assigned_screen(window_id)) {
            subtitle_screen_assignment_service->unassign(window_id);
        }
        set_thumbnail_placeholder(window_id, false);
        // Thumbnail updates are shared between the screens, so they end only when
        // should_stop_thumbnail_updates agrees, not with each stopped window.
        if (should_stop_thumbnail_updates()) stop_thumbnail_updates();
        update_status(i18n::tr("字幕窗口 {v0} 已停用并关闭", {{QStringLiteral("v0"), window_id}}));
        ok = true;
    } catch (...) {
        // Steps completed before the exception are not undone. The controls updated below read the
        // coordinator and the window manager afresh and so show what was really reached.
        const QString message = utils::exception_message(std::current_exception());
        qCritical().noquote() << QStringLiteral("退出字幕窗口 %1 演出失败").arg(window_id) << message;
        update_status(i18n::tr("字幕窗口 {v0} 停用失败: {v1}",
                               {{QStringLiteral("v0"), window_id}, {QStringLiteral("v1"), message}}));
    }
    // Reached after success and failure alike, because the handler above catches everything. An id
    // left in the set would make each later stop of this window return without doing anything.
    _ending_theater_window_ids.remove(window_id);
    _update_theater_output_controls(window_id);
    _update_rehearsal_preview_button_states();
    return ok;
}

// Makes console methods callable by name. Each command receives the checked state of its caller,
// but only hide_all_subtitles makes use of it.
void MainConsoleWindow::_register_screen_commands() {
    register_command(QStringLiteral("setup_screen_ui_states"), [this](bool) { setup_screen_ui_states(); });
    register_command(QStringLiteral("update_theater_button_states"), [this](bool) { update_theater_button_states(); });
    // The switch mirrors blackout_active, so its toggle always asks for the
    // other state; a call asking for the present state is a call without an
    // argument (the Space key passes false), which toggles.
    register_command(QStringLiteral("hide_all_subtitles"), [this](bool checked) {
        // With the blackout off, the Space key's false equals the present state and becomes a call
        // without an argument; with the blackout on, the same false is passed on and asks for off.
        // Both ways the key toggles.
        hide_all_subtitles(checked == blackout_active ? std::nullopt : std::optional<bool>(checked));
    });
    register_command(QStringLiteral("show_all_screens"), [this](bool) { show_all_screens(); });
    register_command(QStringLiteral("ensure_subtitle_window_manager"), [this](bool) { ensure_subtitle_window_manager(); });
    register_command(QStringLiteral("load_character_list"), [this](bool) { load_character_list(); });
    register_command(QStringLiteral("setup_character_combo_boxes"), [this](bool) { setup_character_combo_boxes(); });
    register_command(QStringLiteral("setup_language_combo_boxes"), [this](bool) { setup_language_combo_boxes(); });
    register_command(QStringLiteral("_refresh_character_list"), [this](bool) { _refresh_character_list(); });
}

// Returns a copy, so a caller may loop over it while screens are added or removed.
QList<int> MainConsoleWindow::get_all_theater_screen_ids() { return _theater_screen_ids; }

QList<int> MainConsoleWindow::get_configured_theater_screen_ids() { return _configured_theater_screen_ids; }

bool MainConsoleWindow::is_theater_screen_configured(int screen_id) {
    return _configured_theater_screen_ids.contains(screen_id);
}




// Derives the controls of one screen from three facts: whether it is configured, performing and
// visible. Calling it again without a change gives the same result, so it can follow any step that
// may have altered one of them.
void MainConsoleWindow::_update_theater_output_controls(int window_id) {
    const bool performing = subtitle_output_coordinator && subtitle_output_coordinator->is_theater_window_active(window_id);
    const bool configured = is_theater_screen_configured(window_id);
    // The window is looked up first, so visibility is asked only for a window that exists.
    const bool visible = subtitle_window_manager && subtitle_window_manager->get_window(window_id) &&
                         subtitle_window_manager->is_window_visible(window_id);
    if (auto* button = screen_widget<QAbstractButton>(ui, QStringLiteral("assign_to_screen_%1").arg(window_id))) {
        button->setText(performing ? i18n::tr("停用屏幕") : i18n::tr("激活屏幕"));
        button->setToolTip(performing ? i18n::tr("停用并彻底关闭该字幕窗口") : i18n::tr("选择物理屏幕并激活正式字幕输出"));
        button->setEnabled(configured);
    }
    if (auto* box = screen_widget<QAbstractButton>(ui, QStringLiteral("activate_screen_%1").arg(window_id))) {
        const QSignalBlocker blocker(box);
        box->setEnabled(configured && performing);
        // Checked means that the screen is performing while its window is hidden. A performing
        // screen with a visible window is unchecked, and one that is not performing is unchecked
        // and also disabled.
        box->setChecked(performing && !visible);
    }
}

// Covers unconfigured screens as well, whose button and box end up disabled.
void MainConsoleWindow::_update_all_theater_output_controls() {
    for (const int id : _theater_screen_ids) _update_theater_output_controls(id);
}



}  // namespace tarvo::views
