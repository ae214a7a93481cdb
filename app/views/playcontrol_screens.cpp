// Showing and hiding the subtitle output windows, and the per-screen
// activation, second-language and character-name switches.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTabWidget>

#include "app/core/player.h"
#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_playcontrol.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {

// Defines the logging category that the sibling sources also write to. The macro creates a
// function, so defining it again in another source of this namespace would fail at link time.
Q_LOGGING_CATEGORY(lcPlayControl, "app.views.playcontrol")


namespace {

// The screen messages here share the placeholder {v0}, and this builds the value for it.
i18n::TextValues id_value(int window_id) { return {{QStringLiteral("v0"), window_id}}; }

// The result may be null if the form lacks the button, so callers test it.
QPushButton* show_button(const ui::Ui_MainWindow& form, int window_id) {
    return form.screen(window_id).show_button;
}

}  // namespace

// ---- visibility ----

void PlayControlWindow::setup_screen_signals() {
    // Skips boxes that the form does not have. toggled also fires when code changes the state
    // through setChecked, so the handlers run for those changes as well as for clicks.
    auto wire_box = [this](QCheckBox* box, void (PlayControlWindow::*handler)(bool)) {
        if (box) {
            connect(box, &QCheckBox::toggled, this, handler);
        }
    };
    // The box for screen 1 is not connected, because setup_screen_ui_states keeps it checked and
    // disabled.
    wire_box(ui->activate_screen_2, &PlayControlWindow::on_screen_2_toggled);
    wire_box(ui->activate_screen_3, &PlayControlWindow::on_screen_3_toggled);
    wire_box(ui->activate_2nd_lang_1, &PlayControlWindow::on_2nd_lang_1_toggled);
    wire_box(ui->activate_2nd_lang_2, &PlayControlWindow::on_2nd_lang_2_toggled);
    wire_box(ui->activate_2nd_lang_3, &PlayControlWindow::on_2nd_lang_3_toggled);
    wire_box(ui->hideCharname_1, &PlayControlWindow::on_hide_charname_1_toggled);
    wire_box(ui->hideCharname_2, &PlayControlWindow::on_hide_charname_2_toggled);
    wire_box(ui->hideCharname_3, &PlayControlWindow::on_hide_charname_3_toggled);
    for (int window_id = 1; window_id <= 3; ++window_id) {
        if (QPushButton* button = show_button(*ui, window_id)) {
            // The number is captured by value, so each button keeps its own screen after the loop
            // ends.
            connect(button, &QPushButton::clicked, this, [this, window_id] { toggle_subtitle_window(window_id); });
        }
    }
}

// Puts the buttons into the wording for the state in which no window is shown. It does not ask the
// manager, so it belongs to the initial setup.
void PlayControlWindow::initialize_screen_button_texts() {
    for (int window_id = 1; window_id <= 3; ++window_id) {
        update_screen_button_text(window_id, false);
    }
    if (ui->showAllscrenns) {
        ui::set_text(ui->showAllscrenns, i18n::tr("显示所有窗口"));
    }
}

// The text names what the next click will do, not the current state: a visible window gets the
// "hide" wording.
void PlayControlWindow::update_screen_button_text(int window_id, bool is_visible) {
    if (QPushButton* button = show_button(*ui, window_id)) {
        ui::set_text(button, is_visible ? i18n::tr("隐藏屏幕 {v0}", id_value(window_id))
                                        : i18n::tr("显示屏幕 {v0}", id_value(window_id)));
    }
}

// Derives the wording from the windows themselves. One visible window is enough for "hide all".
// With windows 1 and 2 open, hiding 1 keeps that wording, and hiding 2 as well switches it to
// "show all".
void PlayControlWindow::check_and_update_show_all_button() {
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    if (!manager || !ui->showAllscrenns) {
        return;
    }
    bool any_visible = false;
    for (int window_id = 1; window_id <= 3 && !any_visible; ++window_id) {
        // Existence is tested first, so visibility is asked only about a window that has been
        // created.
        if (manager->get_window(window_id) && manager->is_window_visible(window_id)) {
            any_visible = true;
        }
    }
    ui::set_text(ui->showAllscrenns, any_visible ? i18n::tr("隐藏所有窗口") : i18n::tr("显示所有窗口"));
}

// Reports the creation only. The button keeps its wording, since a created window is not
// necessarily shown.
void PlayControlWindow::on_window_created(int window_id) {
    update_status(i18n::tr("字幕窗口 {v0} 已创建", id_value(window_id)));
}

void PlayControlWindow::on_window_shown(int window_id) {
    update_status(i18n::tr("字幕窗口 {v0} 已显示", id_value(window_id)));
    update_screen_button_text(window_id, true);
}

// The shared button is recomputed as well, because this may have been the last visible window.
void PlayControlWindow::on_window_hidden(int window_id) {
    update_status(i18n::tr("字幕窗口 {v0} 已隐藏", id_value(window_id)));
    update_screen_button_text(window_id, false);
    check_and_update_show_all_button();
}

// A destroyed window counts as not visible, so the buttons are updated as for a hidden one.
void PlayControlWindow::on_window_destroyed(int window_id) {
    update_status(i18n::tr("字幕窗口 {v0} 已销毁", id_value(window_id)));
    update_screen_button_text(window_id, false);
    check_and_update_show_all_button();
}

// Hands the request to the owning console if there is one. Otherwise it works on the manager
// directly: a visible window is hidden, a hidden one is shown, and a missing one is created and
// then shown.
void PlayControlWindow::toggle_subtitle_window(int window_id) {
    if (PlayControlOwner* console = owner()) {
        console->toggle_subtitle_window(window_id);
        return;
    }
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    if (!manager) {
        update_status(i18n::tr("字幕窗口管理器未初始化"));
        return;
    }
    const bool exists = manager->get_window(window_id) != nullptr;
    if (exists && manager->is_window_visible(window_id)) {
        // The wording and status change only when the manager reports success, so a failed hide
        // leaves the button as it was.
        if (manager->hide_window(window_id)) {
            update_screen_button_text(window_id, false);
            update_status(i18n::tr("已隐藏字幕窗口 {v0}", id_value(window_id)));
        }
        return;
    }
    // Windows are created on first use. For an existing hidden window the test stops at !exists
    // and goes straight to showing it.
    if (!exists && !manager->create_window(window_id)) {
        update_status(i18n::tr("创建字幕窗口 {v0} 失败", id_value(window_id)));
        return;
    }
    if (manager->show_window(window_id)) {
        update_screen_button_text(window_id, true);
        update_status(i18n::tr("已显示字幕窗口 {v0}", id_value(window_id)));
    }
}

// Shows or hides the three windows with one button, and like the single toggle it leaves the work
// to an owning console when there is one.
void PlayControlWindow::show_all_screens() {
    if (PlayControlOwner* console = owner()) {
        console->show_all_screens();
        return;
    }
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    if (!manager) {
        update_status(i18n::tr("字幕窗口管理器未初始化"));
        return;
    }
    // The fallback decides by what the button says, not by the windows.
    const bool hide = ui->showAllscrenns && ui->showAllscrenns->text() == i18n::tr("隐藏所有窗口").content();
    if (hide) {
        manager->hide_all_windows();
        if (ui->showAllscrenns) {
            ui::set_text(ui->showAllscrenns, i18n::tr("显示所有窗口"));
        }
        update_status(i18n::tr("已隐藏所有字幕窗口"));
        // The per-screen buttons follow the bulk action, so that their next click offers to show
        // the window again.
        for (int window_id = 1; window_id <= 3; ++window_id) {
            update_screen_button_text(window_id, false);
        }
        return;
    }
    for (int window_id = 1; window_id <= 3; ++window_id) {
        if (!manager->get_window(window_id)) {
            if (!manager->create_window(window_id)) {
                qCCritical(lcPlayControl).noquote() << QStringLiteral("Failed to create window %1").arg(window_id);
                // A screen whose window cannot be created is skipped, and the loop still goes on
                // to the remaining screens.
                continue;
            }
            qCDebug(lcPlayControl).noquote() << QStringLiteral("Created window %1").arg(window_id);
        }
        if (manager->show_window(window_id)) {
            qCDebug(lcPlayControl).noquote() << QStringLiteral("Showed window %1").arg(window_id);
            update_screen_button_text(window_id, true);
        }
    }
    if (ui->showAllscrenns) {
        ui::set_text(ui->showAllscrenns, i18n::tr("隐藏所有窗口"));
    }
    update_status(i18n::tr("已显示所有字幕窗口（1,2,3）"));
}

// Hides the windows and does not toggle. It goes straight to the manager without consulting an
// owner.
void PlayControlWindow::hide_subtitle() {
    if (core::SubtitleWindowManager* manager = subtitle_window_manager) {
        manager->hide_all_windows();
        update_status(i18n::tr("已隐藏所有字幕窗口"));
    } else {
        update_status(i18n::tr("字幕窗口管理器未初始化"));
    }
}

// ---- switches ----

void PlayControlWindow::setup_screen_ui_states() {
    if (ui->activate_screen_1) {
        ui->activate_screen_1->setChecked(true);
        // Screen 1 is permanently active: its box is checked and then locked, so the user cannot
        // switch it off.
        ui->activate_screen_1->setEnabled(false);
    }
    if (ui->activate_screen_2) {
        ui->activate_screen_2->setChecked(false);
        // Called explicitly because setChecked(false) emits no signal when the box is already
        // unchecked, and the controls would then stay enabled.
        update_screen_2_state(false);
    }
    if (ui->activate_screen_3) {
        ui->activate_screen_3->setChecked(false);
        update_screen_3_state(false);
    }
    for (int screen = 1; screen <= 3; ++screen) {
        // The second-language page starts out locked on each screen until its switch is turned on.
        update_2nd_lang_tab_state(screen, false);
    }
    for (int screen = 1; screen <= 3; ++screen) {
        if (auto* box = findChild<QCheckBox*>(QStringLiteral("hideCharname_%1").arg(screen))) {
            // Hidden names are the default, the same value that
            // _apply_language_selection_to_window assumes when no flag is stored. If the handlers
            // are already connected, checking an unchecked box here also runs them.
            box->setChecked(true);
        }
    }
    initialize_screen_button_texts();
}

namespace {

// Locks or unlocks a screen's controls together. The activation box is not in the list, because it
// has to stay usable for turning the screen back on.
void set_group_enabled(const ui::Ui_MainWindow& form, int screen, bool enabled) {
    const auto page = form.screen(screen);
    // The element type is spelled out because the members are pointers to different widget
    // classes, from which no common list type can be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{page.second_language, page.hide_names, page.assign_label,
                                                           page.assign_combo, page.show_button, page.language_tabs}) {
        if (widget) {
            widget->setEnabled(enabled);
        }
    }
}

}  // namespace

void PlayControlWindow::update_screen_2_state(bool enabled) { set_group_enabled(*ui, 2, enabled); }
void PlayControlWindow::update_screen_3_state(bool enabled) { set_group_enabled(*ui, 3, enabled); }

// Updates the controls and tells the player whether screen 2 is active. An output window that is
// already open is not hidden by this handler.
void PlayControlWindow::on_screen_2_toggled(bool checked) {
    update_screen_2_state(checked);
    if (player) {
        player->set_window_active(2, checked);
    }
    update_status(checked ? i18n::tr("屏幕{v0}已激活", id_value(2)) : i18n::tr("屏幕{v0}已禁用", id_value(2)));
}

// Mirrors the handler for screen 2, with the same split between controls, player and status.
void PlayControlWindow::on_screen_3_toggled(bool checked) {
    update_screen_3_state(checked);
    if (player) {
        player->set_window_active(3, checked);
    }
    update_status(checked ? i18n::tr("屏幕{v0}已激活", id_value(3)) : i18n::tr("屏幕{v0}已禁用", id_value(3)));
}

// Enables or disables the tab of a screen's second language. Numbers outside 1 to 3 are refused
// before they reach the form lookup.
void PlayControlWindow::update_2nd_lang_tab_state(int screen_num, bool enabled) {
    if (screen_num < 1 || screen_num > 3) {
        return;
    }
    QTabWidget* tabs = ui->screen(screen_num).language_tabs;
    // For screen 2 this is "sub_lang_2_2": the screen number followed by the slot.
    const QString page_name = QStringLiteral("sub_lang_%1_2").arg(screen_num);
    if (!tabs || !findChild<QWidget*>(page_name)) {
        return;
    }
    // Found by name, not by a fixed index.
    for (int index = 0; index < tabs->count(); ++index) {
        QWidget* page = tabs->widget(index);
        if (page && page->objectName() == page_name) {
            // The page stays in the tab bar and is merely enabled or disabled, so the other
            // indexes do not shift.
            tabs->setTabEnabled(index, enabled);
            return;
        }
    }
}

namespace {

// Shared body of the three second-language slots. The redraw comes after the apply step, so the
// current cue is drawn with the settings just passed on.
void second_language_toggled(PlayControlWindow* window, int screen, bool checked) {
    window->update_2nd_lang_tab_state(screen, checked);
    if (window->player) {
        window->player->set_second_language_active(screen, checked);
    }
    window->_apply_language_selection_to_window(screen);
    window->update_subtitle_display_for_screen(screen);
    window->update_status(checked ? i18n::tr("屏幕{v0}第二语言已激活", id_value(screen))
                                  : i18n::tr("屏幕{v0}第二语言已禁用", id_value(screen)));
}

void hide_charname_toggled(PlayControlWindow* window, int screen, bool checked) {
    // Stored before the apply step, which reads the flag back from this map. In the other order
    // the window would receive the previous value.
    window->screen_hide_charname[screen] = checked;
    window->_apply_language_selection_to_window(screen);
    // Redraws the cue on screen at once; otherwise the changed name setting would wait for the
    // next cue.
    window->update_subtitle_display_for_screen(screen);
    window->update_status(checked ? i18n::tr("屏幕{v0}角色名已隐藏", id_value(screen))
                                  : i18n::tr("屏幕{v0}角色名已显示", id_value(screen)));
}

}  // namespace

// The toggled signal carries only the checked state, so each screen needs a slot of its own to
// supply its number.
void PlayControlWindow::on_2nd_lang_1_toggled(bool checked) { second_language_toggled(this, 1, checked); }
void PlayControlWindow::on_2nd_lang_2_toggled(bool checked) { second_language_toggled(this, 2, checked); }
void PlayControlWindow::on_2nd_lang_3_toggled(bool checked) { second_language_toggled(this, 3, checked); }
void PlayControlWindow::on_hide_charname_1_toggled(bool checked) { hide_charname_toggled(this, 1, checked); }
void PlayControlWindow::on_hide_charname_2_toggled(bool checked) { hide_charname_toggled(this, 2, checked); }
void PlayControlWindow::on_hide_charname_3_toggled(bool checked) { hide_charname_toggled(this, 3, checked); }

}  // namespace tarvo::views
