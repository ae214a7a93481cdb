// The performance page's features and the console's initial subtitle style
// with its toolbar: the toolbar's controls take their values from the
// runtime style before their change signals are connected, so building the
// window never reads as an edit.
#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QSpinBox>
#include <stdexcept>

#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// Prepares the performance page's features, the initial subtitle style and the style toolbar.
// setup_style_management must fill style_data before it calls _setup_style_toolbar, which takes
// each control's starting value from there. Controls are found by object name through
// form_control, and one the form lacks is skipped. A missing style key is treated more strictly:
// style_value throws, and the rest of the toolbar setup is abandoned with a warning.
template <class T>
T* form_control(MainConsoleWindow* console, const char* name) {
    return console->findChild<T*>(QString::fromLatin1(name));
}

// Returns a reference into the given style, so that object must outlive its use. The exception
// names the missing key, which then appears in the toolbar's warning.
const utils::Json& style_value(const utils::Json& style, const char* key) {
    if (!style.is_object() || !style.contains(key)) throw std::out_of_range(std::string("style has no ") + key);
    return style.at(key);
}
}  // namespace

// Errors from the badge or the two capture steps go to the caller and stop the steps after them.
// Only the live integration and the key filter may fail without ending the setup.
void MainConsoleWindow::setup_theater_mode() {
    qCInfo(lcMainConsole).noquote() << QStringLiteral("设置剧场模式功能...");
    _setup_theater_mode_badge();
    // A console without its online side still plays local subtitles.
    try {
        _setup_live_integration();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote()
            << QStringLiteral("联机字幕集成初始化失败（不影响本地字幕）: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("联机字幕集成初始化失败（不影响本地字幕）: unknown error");
    }
    _setup_cue_timing_capture();
    _setup_release_cue_capture();
    qCInfo(lcMainConsole).noquote() << QStringLiteral("剧场模式功能设置完成");
    try {
        install_theater_combobox_key_filter();
    } catch (...) {
        // The drop-downs keep their own Up/Down handling.
    }
}

// Meant to run once per window. A second run would connect the toolbar signals again, so each edit
// would be handled twice, and would drop the pointer to a style manager already open.
void MainConsoleWindow::setup_style_management() {
    qCInfo(lcMainConsole).noquote() << QStringLiteral("设置样式管理功能...");
    style_data = _default_subtitle_style_data();
    // While this is null, show_original_style_manager builds the dialog on its first call.
    style_manager_dialog = nullptr;
    available_languages = {};
    selected_languages = QStringList{QStringLiteral("original")};
    _setup_style_toolbar();
    qCInfo(lcMainConsole).noquote() << QStringLiteral("样式管理功能设置完成");
}

void MainConsoleWindow::_setup_style_toolbar() {
    try {
        if (auto* fonts = form_control<QComboBox>(this, "fontComboBox")) {
            const QStringList families = QFontDatabase::families();
            fonts->clear();
            fonts->addItems(families);
            // findText gives -1 when the font is not installed. The box then stays on the first
            // family, while style_data keeps the font it had, since no signal is connected yet.
            const int index = fonts->findText(utils::json_text(style_value(style_data, "font")));
            if (index >= 0) fonts->setCurrentIndex(index);
            _polish_toolbar_combo_popup(fonts);
            connect(fonts, &QComboBox::currentTextChanged, this, &MainConsoleWindow::_on_font_changed);
        }
        if (auto* size = form_control<QSpinBox>(this, "fontSizeSpinBox")) {
            // The spin box limits the value to its own range. Such a correction stays in the
            // control and does not reach style_data at this point.
            size->setValue(style_value(style_data, "size").get<int>());
            connect(size, &QSpinBox::valueChanged, this, &MainConsoleWindow::_on_font_size_changed);
        }
        if (auto* spacing = form_control<QDoubleSpinBox>(this, "lineSpacingSpinBox")) {
            spacing->setValue(style_value(style_data, "line_height").get<double>());
            connect(spacing, &QDoubleSpinBox::valueChanged, this, &MainConsoleWindow::_on_line_spacing_changed);
        }
        if (auto* horizontal = form_control<QSpinBox>(this, "horizontalMarginSpinBox")) {
            horizontal->setValue(style_value(style_data, "horizontal_margin").get<int>());
            connect(horizontal, &QSpinBox::valueChanged, this, &MainConsoleWindow::_on_horizontal_margin_changed);
        }
        if (auto* vertical = form_control<QSpinBox>(this, "verticalMarginSpinBox")) {
            vertical->setValue(style_value(style_data, "vertical_margin").get<int>());
            connect(vertical, &QSpinBox::valueChanged, this, &MainConsoleWindow::_on_vertical_margin_changed);
        }
        const std::pair<const char*, const char*> alignments[] = {
            {"alignLeftButton", "left"}, {"alignCenterButton", "center"}, {"alignRightButton", "right"}};
        for (const auto& [name, alignment] : alignments) {
            if (auto* button = form_control<QAbstractButton>(this, name)) {
                // The lambda outlives the loop, so it holds its own copy of the alignment text.
                const QString value = QString::fromLatin1(alignment);
                // The click's checked flag is not passed on.
                connect(button, &QAbstractButton::clicked, this, [this, value] { _on_alignment_changed(value); });
            }
        }
        // Runs once the buttons are connected, to make them show the stored alignment;
        // change_style calls it again after each alignment change.
        _update_alignment_buttons();
        qCInfo(lcMainConsole).noquote() << QStringLiteral("样式工具栏信号连接完成");
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote()
            << QStringLiteral("样式工具栏初始化失败: %1").arg(QString::fromUtf8(error.what()));
    }
}

}  // namespace tarvo::views
