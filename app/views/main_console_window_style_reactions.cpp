// The style toolbar's value handlers: each stores its value in the runtime
// style, applies it and marks the script changed for autosave.
#include "app/core/autosave/autosave_manager.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
void change_style(MainConsoleWindow* console, const char* key, utils::Json value, const char* reason,
                  const QString& done_message, const char* failed_message) {
    try {
        console->style_data[key] = std::move(value);
        console->_apply_style_changes();
        if (console->autosave_manager) console->autosave_manager->mark_dirty(QString::fromLatin1(reason));
        qCInfo(lcMainConsole).noquote() << done_message;
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8(failed_message).arg(QString::fromUtf8(error.what()));
    }
}
}  // namespace

void MainConsoleWindow::_on_font_changed(const QString& font_family) {
    change_style(this, "font", utils::to_json(font_family), "style_font",
                 QStringLiteral("字体已更改为: %1").arg(font_family), "字体更改失败: %1");
}

void MainConsoleWindow::_on_font_size_changed(int size) {
    change_style(this, "size", size, "style_size", QStringLiteral("字号已更改为: %1").arg(size), "字号更改失败: %1");
}

void MainConsoleWindow::_on_line_spacing_changed(double spacing) {
    change_style(this, "line_height", spacing, "style_line_height", QStringLiteral("行间距已更改为: %1").arg(spacing),
                 "行间距更改失败: %1");
}

void MainConsoleWindow::_on_horizontal_margin_changed(int margin) {
    change_style(this, "horizontal_margin", margin, "style_horizontal_margin",
                 QStringLiteral("水平页边距已更改为: %1px").arg(margin), "水平页边距更改失败: %1");
}

void MainConsoleWindow::_on_vertical_margin_changed(int margin) {
    change_style(this, "vertical_margin", margin, "style_vertical_margin",
                 QStringLiteral("垂直页边距已更改为: %1px").arg(margin), "垂直页边距更改失败: %1");
}

void MainConsoleWindow::_on_alignment_changed(const QString& alignment) {
    try {
        style_data["alignment"] = utils::to_json(alignment);
        _update_alignment_buttons();
        _apply_style_changes();
        if (autosave_manager) autosave_manager->mark_dirty(QStringLiteral("style_alignment"));
        qCInfo(lcMainConsole).noquote() << QStringLiteral("文本对齐已更改为: %1").arg(alignment);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("文本对齐更改失败: %1").arg(QString::fromUtf8(error.what()));
    }
}

void MainConsoleWindow::_apply_style_changes() {
    try {
        qCInfo(lcMainConsole).noquote()
            << QStringLiteral("应用样式变化: %1").arg(QString::fromStdString(style_data.dump()));
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("应用样式变化失败: %1").arg(QString::fromUtf8(error.what()));
    }
}

}  // namespace tarvo::views
