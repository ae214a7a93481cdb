// Optional screens 2 and 3 and each screen's second-language and
// character-name switches. Controls are looked up by name on the layout and
// skipped when it lacks them (the console layout has none of them).
#include <QTabWidget>
#include <stdexcept>

#include "app/core/player.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
QWidget* layout_widget(const ui::ui_main_console_full::Ui_MainWindow* layout, const QString& name) {
    return layout ? layout->attribute_as<QWidget>(name) : nullptr;
}
}  // namespace

// One name list per screen serves layouts that have only some of these controls. An id other than
// 2 or 3 is a programming error and throws before any control is touched.
void MainConsoleWindow::update_optional_screen_state(int screen_id, bool enabled) {
    QStringList names;
    if (screen_id == 2) {
        names = {"activate_2nd_lang_2", "hideCharname_2", "screen_AsignTo_2", "comboBox_screen_assign_2",
                 "pushButton_showscreen_2", "lang_subtabs_2"};
    } else if (screen_id == 3) {
        // The assignment control of screen 3 goes by one of two names depending on the layout, so
        // its presence is tested before the list is built.
        const bool has_assign = ui && ui->attribute(QStringLiteral("screen_AsignTo_3"));
        names = {"activate_2nd_lang_3", "hideCharname_3",
                 has_assign ? QStringLiteral("screen_AsignTo_3") : QStringLiteral("label_tab3_assign"),
                 "comboBox_screen_assign_3", "pushButton_showscreen_3", "lang_subtabs_3"};
    } else {
        throw std::invalid_argument("only screens 2 and 3 are optional");
    }
    for (const QString& name : names) {
        if (QWidget* widget = layout_widget(ui.get(), name)) widget->setEnabled(enabled);
    }
}

void MainConsoleWindow::update_screen_2_state(bool enabled) { update_optional_screen_state(2, enabled); }

void MainConsoleWindow::update_screen_3_state(bool enabled) { update_optional_screen_state(3, enabled); }

void MainConsoleWindow::update_2nd_lang_tab_state(int screen_num, bool enabled) {
    // An unknown screen is ignored here, unlike the exception above.
    if (screen_num < 1 || screen_num > 3) return;
    auto* tabs = qobject_cast<QTabWidget*>(layout_widget(ui.get(), QStringLiteral("lang_subtabs_%1").arg(screen_num)));
    const QString page = QStringLiteral("sub_lang_%1_2").arg(screen_num);
    // The order matters: tabs can only be found through an existing layout, so once it is
    // non-null, ui may be dereferenced.
    if (!tabs || !ui->attribute(page)) return;
    for (int index = 0; index < tabs->count(); ++index) {
        // The page is found by object name instead of a fixed index, so reordering tabs does no
        // harm. For screen 2 this looks for "sub_lang_2_2" inside "lang_subtabs_2".
        if (QWidget* widget = tabs->widget(index); widget && widget->objectName() == page) {
            tabs->setTabEnabled(index, enabled);
            return;
        }
    }
}

void MainConsoleWindow::on_screen_2_toggled(bool checked) {
    update_screen_2_state(checked);
    if (player) player->set_window_active(2, checked);
    update_status((checked ? i18n::tr("屏幕{v0}已激活", {{"v0", 2}}) : i18n::tr("屏幕{v0}已禁用", {{"v0", 2}})).render());
}

void MainConsoleWindow::on_screen_3_toggled(bool checked) {
    update_screen_3_state(checked);
    if (player) player->set_window_active(3, checked);
    update_status((checked ? i18n::tr("屏幕{v0}已激活", {{"v0", 3}}) : i18n::tr("屏幕{v0}已禁用", {{"v0", 3}})).render());
}

void MainConsoleWindow::on_2nd_lang_toggled(int screen_id, bool checked) {
    // Recorded first: the projection and the redraw read the map.
    screen_second_language_enabled[screen_id] = checked;
    update_2nd_lang_tab_state(screen_id, checked);
    // Only provisional: the language call below tells the player again, and when the screen has no
    // second language code it ends as false even though the switch is on.
    if (player) player->set_second_language_active(screen_id, checked);
    _apply_language_selection_to_window(screen_id);
    // Comes after the languages are set, so the current cue is redrawn with the new choice.
    update_subtitle_display_for_screen(screen_id);
    update_status((checked ? i18n::tr("屏幕{v0}第二语言已激活", {{"v0", screen_id}})
                           : i18n::tr("屏幕{v0}第二语言已禁用", {{"v0", screen_id}}))
                      .render());
}

void MainConsoleWindow::on_hide_charname_toggled(int screen_id, bool checked) {
    // Stored first, because the language call reads this map at its end and passes the value to
    // the window; in the reverse order the window would get the previous setting.
    screen_hide_charname[screen_id] = checked;
    _apply_language_selection_to_window(screen_id);
    update_subtitle_display_for_screen(screen_id);
    update_status((checked ? i18n::tr("屏幕{v0}角色名已隐藏", {{"v0", screen_id}})
                           : i18n::tr("屏幕{v0}角色名已显示", {{"v0", screen_id}}))
                      .render());
}

}  // namespace tarvo::views
