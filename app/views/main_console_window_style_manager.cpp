// What the console does around the style manager: keeping an open
// manager's languages in step with the script, taking the manager's
// settings into the runtime style, and the modal manager offered to callers.
#include <QDebug>
#include <QMessageBox>

#include "app/core/autosave/autosave_manager.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

namespace {
// The keys taken from the manager, in the order they are taken; the
// manager's line_spacing and language entries are not among them.
constexpr const char* STYLE_MANAGER_KEYS[] = {
    "font",          "size",       "color",      "position",         "line_height",      "language_spacing",
    "horizontal_margin", "vertical_margin", "alignment", "scale_min", "scale_max", "font_min_primary",
    "font_max_primary", "font_min_secondary", "font_max_secondary", "background_color", "background_alpha"};
}  // namespace

void MainConsoleWindow::_update_style_manager_languages() {
    auto* manager = qobject_cast<StyleManagerDialog*>(style_manager_dialog.data());
    if (!manager) return;
    // A manager that was never shown or has been closed is left alone.
    if (manager->isHidden()) return;
    manager->set_available_languages(_get_script_available_languages());
}

void MainConsoleWindow::on_style_changed() {
    try {
        auto* manager = qobject_cast<StyleManagerDialog*>(style_manager_dialog.data());
        if (!manager) return;
        const utils::Json settings = manager->get_style_settings();
        if (settings.is_object() && !settings.empty()) {
            for (const char* key : STYLE_MANAGER_KEYS) {
                if (!settings.contains(key)) continue;
                const utils::Json& value = settings.at(key);
                if (std::string_view(key) == "color" && value.is_object()) {
                    // Merged: characters the manager does not know keep their colour.
                    if (!style_data.contains("color") || !style_data["color"].is_object())
                        style_data["color"] = utils::Json::object();
                    for (const auto& [name, colour] : value.items()) style_data["color"][name] = colour;
                } else {
                    style_data[key] = value;
                }
            }
        }
        try {
            const QColor background = manager->current_background_color;
            if (background.isValid()) {
                style_data["background_color"] = background.name().toStdString();
                style_data["background_alpha"] = background.alpha();
            }
        } catch (const std::exception&) {
            // What was set stays; the rest of the change still applies.
        }
        // An empty choice is no choice: the console keeps its own list.
        if (!manager->selected_languages.isEmpty()) selected_languages = QStringList(manager->selected_languages);
        _sync_style_to_subtitle_windows();
        update_status(i18n::tr("样式已更新并应用到所有字幕窗口"));
        // The console's own style coming back from the manager is no edit
        // (opening a script would otherwise mark it changed).
        if (autosave_manager && !_pushing_style_to_manager) autosave_manager->mark_dirty(QStringLiteral("style_manager"));
    } catch (const std::exception& error) {
        qCCritical(lcMainConsole).noquote() << QStringLiteral("应用样式变化时出错: %1").arg(QString::fromUtf8(error.what()));
    }
}

void MainConsoleWindow::show_style_manager_dialog() {
    try {
        // Unbound on purpose: no script, no window manager, no connections.
        StyleManagerDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted) qInfo().noquote() << QStringLiteral("样式管理完成");
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("显示样式管理对话框时出错: ") + QString::fromUtf8(error.what());
        QMessageBox::information(this, i18n::tr("样式管理"), i18n::tr("样式管理功能暂不可用"));
    }
}

}  // namespace tarvo::views
