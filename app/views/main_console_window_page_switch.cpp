// Page switching and the languages the open script offers for display.
// Going to the performance page takes over what an open style manager still
// holds; going anywhere else ends the rehearsal adjustment of a window.
#include <QTabWidget>

#include "app/data/language_catalogue.h"
#include "app/i18n/i18n.h"
#include "app/views/console_host.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

// Registers the script tools by name and hooks up the tab signal. The guarded helper wraps a
// member function in a callback that ignores the command's bool argument and logs whatever is
// thrown.
void MainConsoleWindow::_register_script_tool_commands() {
    // Buttons reach these through the command table; nothing may leave a
    // button's slot as an exception.
    const auto guarded = [this](void (MainConsoleWindow::*operation)(), const char* name) {
        // Captures by value, because the callback is called long after the helper has returned.
        // The captured name is a bare pointer, so pass string literals, which live as long as the
        // program.
        return [this, operation, name](bool) {
            try {
                (this->*operation)();
            } catch (...) {
                qCCritical(lcMainConsole).noquote()
                    << QString::fromLatin1(name) + QStringLiteral(" 执行失败: ") + exception_text(std::current_exception());
            }
        };
    };
    register_command(QStringLiteral("show_script_language_manager"),
                     guarded(&MainConsoleWindow::show_script_language_manager, "show_script_language_manager"));
    register_command(QStringLiteral("show_edit_script_info"),
                     guarded(&MainConsoleWindow::show_edit_script_info, "show_edit_script_info"));
    register_command(QStringLiteral("detect_subtitle_style"),
                     guarded(&MainConsoleWindow::detect_subtitle_style, "detect_subtitle_style"));
    if (tab_widget) connect(tab_widget.data(), &QTabWidget::currentChanged, this, &MainConsoleWindow::on_tab_changed);
}

// Runs as a slot, so the outer try keeps exceptions from reaching Qt's event handling.
void MainConsoleWindow::on_tab_changed(int index) {
    try {
        if (!tab_widget) return;
        // A host that shows the pages itself answers the page queries.
        ConsolePages* pages = console_pages(this);
        QWidget* page = pages ? pages->currentWidget() : tab_widget->currentWidget();
        // The current page is preferred, and the signal's index is the fallback. If both give
        // null, the page is not the theater tab and the switch is handled like a move to an
        // ordinary page.
        if (!page) page = pages ? pages->widget(index) : tab_widget->widget(index);

        if (theater_tab && page == theater_tab.data()) {
            // No visible style manager means nothing to take over. Returning here also skips the
            // call at the end, so the rehearsal adjustment survives a switch to this page.
            if (!style_manager_dialog || !style_manager_dialog->isVisible()) return;
            qCInfo(lcMainConsole).noquote() << QStringLiteral("切换到剧场模式，自动应用StyleManager修改并关闭窗口");
            try {
                auto* manager = qobject_cast<StyleManagerDialog*>(style_manager_dialog.data());
                // Thrown to reach the catch below, which logs it and still closes the dialog.
                if (!manager) throw std::runtime_error("style_manager_dialog is not a style manager");
                // Apply comes before close, so the changes are taken from a dialog that is still
                // open.
                manager->_on_apply_changes_clicked();
                manager->close();
                update_status(i18n::tr("已自动应用样式修改并关闭样式管理器"));
            } catch (...) {
                qCCritical(lcMainConsole).noquote()
                    << QStringLiteral("自动应用StyleManager修改时出错: %1").arg(exception_text(std::current_exception()));
                // Tested again because the failure may have come after the dialog was already
                // gone. Closing it on errors too means that it does not stay open over the
                // performance page.
                if (style_manager_dialog) style_manager_dialog->close();
            }
            return;
        }
        _exit_rehearsal_adjustment();
    } catch (...) {
        qCCritical(lcMainConsole).noquote()
            << QStringLiteral("处理tab切换时出错: %1").arg(exception_text(std::current_exception()));
    }
}

// Maps language name to code, in the order the model lists them. The caller gets the full
// catalogue if there is no model, if the model names no languages, or if reading it fails.
utils::OrderedMap<QString, QString> MainConsoleWindow::_get_script_available_languages() {
    try {
        utils::OrderedMap<QString, QString> languages;
        if (script_model) {
            for (const auto& [name, code] : script_model->get_all_translation_languages()) languages.set(name, code);
        }
        // One test covers both a missing model and a script without translations, as the map is
        // empty in either case.
        if (languages.empty()) languages = data::supported_language_map();
        return languages;
    } catch (...) {
        qCCritical(lcMainConsole).noquote()
            << QStringLiteral("获取脚本语言时出错: %1").arg(exception_text(std::current_exception()));
        return data::supported_language_map();
    }
}

}  // namespace tarvo::views
