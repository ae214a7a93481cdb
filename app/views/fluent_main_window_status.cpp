// The update entry and the notification badge of the rail. Both follow
// console signals that may arrive during a show, so they change texts,
// tooltips and badges only: no window opens, none is raised, focus stays.
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/fluent_main_window.h"
#include "app/views/fluent_main_window_private.h"

namespace tarvo::views {

using ui::native::Badge;
using ui::native::BadgeLevel;
using ui::native::Icon;

// An empty result covers both a console without a gate and a gate that failed to read. The caller
// treats either as "not blocked" and shows the ordinary update hint.
std::optional<core::MinVersionGateDecision> PelsaFluentWindow::_update_hint_gate_decision() {
    if (!_inner->offers_update_hint_gate_decision()) return std::nullopt;
    try {
        return _inner->update_hint_gate_decision();
    } catch (...) {
        qDebug().noquote() << QStringLiteral("读取最低版本闸门失败\n") + utils::exception_message(std::current_exception());
        return std::nullopt;
    }
}

// The first call adds the rail entry and its badge; later calls find the entry by its route and
// change it in place, so repeated signals never add a second one. Errors end in the log and do not
// reach the signal's sender.
void PelsaFluentWindow::_on_update_hint_changed(const core::UpdateInfo& update_info) {
    try {
        const std::optional<core::MinVersionGateDecision> decision = _update_hint_gate_decision();
        // True only when a decision exists, which is what allows the branch below to dereference
        // it.
        const bool force = decision && decision->blocked;
        i18n::LocalizedText text;
        i18n::LocalizedText tooltip;
        if (force) {
            text = i18n::tr("需在下次演出前更新");
            tooltip = i18n::tr("当前版本 {v0} 低于最低支持版本 {v1}，将无法开启新的联机。点击查看更新详情。",
                         {{QStringLiteral("v0"), decision->current_version},
                          {QStringLiteral("v1"), decision->minimum_version}});
        } else {
            // A validated manifest always names its latest version.
            if (update_info.latest_version.isEmpty()) throw std::runtime_error("update info has no latest_version");
            text = i18n::tr("发现新版本 {v0}", {{QStringLiteral("v0"), update_info.latest_version}});
            tooltip = i18n::tr("点击查看新版本详情");
        }
        const QString route = QString::fromLatin1(UPDATE_HINT_ROUTE);
        if (ui::native::RailButton* existing = rail->widget(route)) {
            ui::set_text(existing, text);
            ui::set_tool_tip(existing, tooltip);
            _apply_update_hint_badge_level(force);
            return;
        }
        ui::native::RailItemOptions options;
        ConsoleLink* console = _inner.get();
        options.on_click = [console] { fluent_guarded([console] { console->run(QStringLiteral("show_update_details")); }); };
        options.position = QString::fromLatin1(ui::native::BOTTOM);
        options.tooltip = tooltip;
        ui::native::RailButton* entry = rail->add_item(route, Icon::UPDATE, text, options);
        // The same setters as on the update path above, so a new entry and an existing one get
        // text and tooltip in the same way.
        ui::set_text(entry, text);
        ui::set_tool_tip(entry, tooltip);
        _update_hint_badge = new Badge(entry, QStringLiteral("1"));
        _apply_update_hint_badge_level(force);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("显示新版本导航提示失败: ") + utils::exception_message(std::current_exception());
    }
}

// Does nothing until the entry has a badge. A blocked version shows "!" at error level, any other
// update "1" at attention level.
void PelsaFluentWindow::_apply_update_hint_badge_level(bool force) {
    if (!_update_hint_badge) return;
    _update_hint_badge->setLevel(force ? BadgeLevel::ERROR : BadgeLevel::ATTENTION);
    _update_hint_badge->setText(force ? QStringLiteral("!") : QStringLiteral("1"));
}

void PelsaFluentWindow::_show_announcements() {
    if (!_inner->offers(QStringLiteral("show_announcements"))) return;
    _inner->run(QStringLiteral("show_announcements"));
}

// Reduces the snapshot to a pair of unread count and importance, empty when nothing is unread, and
// rebuilds the badge only when that differs from the last one. Three ordinary unread items give
// (3, false); the same signal again returns early, while an important one among them gives (3,
// true) and a new badge.
void PelsaFluentWindow::_on_announcements_changed(const std::optional<core::AnnouncementSnapshot>& snapshot) {
    try {
        const int count = snapshot ? snapshot->unread_count() : 0;
        const bool important = snapshot && snapshot->has_unread_important();
        std::optional<std::pair<int, bool>> state;
        if (count > 0) state = std::make_pair(count, important);
        if (state == _announcements_badge_state) return;
        _remove_announcements_badge();
        _announcements_badge_state = state;
        if (!state) return;
        ui::native::RailButton* entry = rail->widget(QString::fromLatin1(ANNOUNCEMENTS_ROUTE));
        if (!entry) throw std::runtime_error("the notifications entry is missing");
        // Counts up to 99 are shown as they are; from 100 on the badge reads "99+".
        _announcements_badge = new Badge(entry, count < 100 ? QString::number(count) : QStringLiteral("99+"),
                                         important ? BadgeLevel::ERROR : BadgeLevel::ATTENTION);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("刷新通知角标失败: ") + utils::exception_message(std::current_exception());
    }
}

// The member is cleared before the badge goes, so a new one can be stored straight away. Hiding
// comes first because deleteLater waits for the event loop, and the old badge would stay visible
// until then.
void PelsaFluentWindow::_remove_announcements_badge() {
    QPointer<Badge> badge = _announcements_badge;
    _announcements_badge = nullptr;
    if (!badge) return;
    badge->hide();
    badge->deleteLater();
}

}  // namespace tarvo::views
