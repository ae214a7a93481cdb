// The open script's style becomes the console's runtime style and fills the
// style toolbar. Showing a script's own style is not an edit: the value
// controls' signals are blocked while they are filled.
#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLoggingCategory>
#include <QSpinBox>
#include <cmath>

#include "app/data/language_catalogue.h"
#include "app/data/script_data.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {

// The style toolbar's reactions that another concern owns, by name.
void run(MainConsoleWindow* console, const char* name) {
    // The lookup result is tested before the call, so a name with no command behind it does
    // nothing and raises no error.
    if (const MainConsoleWindow::Command command = console->command(QString::fromLatin1(name))) command(false);
}

QString json_text(const utils::Json& value) { return QString::fromStdString(value.dump()); }

}  // namespace

// Builds the style in layers: defaults first, then each field the script has set, then the
// controls, and last the apply command. A throw at any step ends in the warning at the bottom, and
// style_data keeps whatever was merged up to then.
void MainConsoleWindow::_load_script_style_settings() {
    try {
        // Both are reset before the document is looked at, so nothing from a previously open
        // script shows through where the new one sets no value.
        style_data = _default_subtitle_style_data();
        selected_languages = QStringList{QStringLiteral("original")};
        models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
        // Without a document the defaults are still shown and applied, so the toolbar and the
        // runtime style agree even when nothing was loaded.
        if (!document) {
            qCWarning(lcMainConsole).noquote() << QString::fromUtf8("没有剧本文档信息，使用默认样式");
            _update_style_ui_from_data();
            run(this, "_apply_style_changes");
            return;
        }
        const models::Style& style = document->style;
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("从剧本文件加载样式信息...");
        auto debug = [](const char* text, const QString& value) {
            qCDebug(lcMainConsole).noquote() << QString::fromUtf8(text).arg(value);
        };
        if (!style.font.isEmpty()) {
            style_data["font"] = style.font.toStdString();
            debug("   字体 %1", style.font);
        }
        // Zero counts as unset here and keeps the default size.
        if (style.size != 0) {
            style_data["size"] = style.size;
            debug("   字体大小: %1", QString::number(style.size));
        }
        // A non-empty colour map replaces the default map as a whole; the two are not merged. The
        // "default" entry must exist afterwards, so a script holding only {"A": "#FF0000"} ends up
        // with A in red and "default" in #FFFFFF.
        if (!style.color.empty()) {
            utils::Json colors = utils::Json::object();
            for (const auto& [key, value] : style.color) colors[key.toStdString()] = value.toStdString();
            if (!colors.contains("default")) colors["default"] = "#FFFFFF";
            style_data["color"] = colors;
            QStringList shown;
            // The log lists the script's own entries, so a "default" added above does not appear
            // in it.
            for (const auto& [key, value] : style.color) shown << key + QStringLiteral(": ") + value;
            debug("   颜色设置: %1", shown.join(QStringLiteral(", ")));
        }
        if (!style.position.empty()) {
            // Once the script has any position entry, a missing axis becomes 0 and does not fall
            // back to the default position: {"x": 120} gives x 120 and y 0.
            style_data["position"] = {{"x", static_cast<int>(style.position.value(QStringLiteral("x"), 0))},
                                      {"y", static_cast<int>(style.position.value(QStringLiteral("y"), 0))}};
            debug("   位置设置: %1", json_text(style_data["position"]));
        }
        if (style.line_height != 0.0) {
            style_data["line_height"] = style.line_height;
            debug("   行间距: %1", QString::number(style.line_height));
        }
        // Margins are copied without a test because 0 is a real margin; treating it as unset would
        // bring the default margin back.
        style_data["horizontal_margin"] = style.horizontal_margin;
        debug("   水平页边距: %1", QString::number(style.horizontal_margin));
        style_data["vertical_margin"] = style.vertical_margin;
        debug("   垂直页边距: %1", QString::number(style.vertical_margin));
        // The comparison is exact and case-sensitive. Any other word, "Left" included, leaves the
        // default alignment in place.
        if (style.alignment == QLatin1String("left") || style.alignment == QLatin1String("center") ||
            style.alignment == QLatin1String("right")) {
            style_data["alignment"] = style.alignment.toStdString();
            debug("   对齐方式: %1", style.alignment);
        }
        if (style.language_spacing != 0) {
            style_data["language_spacing"] = style.language_spacing;
            debug("   语言间距: %1", QString::number(style.language_spacing));
        }
        // An empty list keeps the "original" entry set at the top, so at least one language stays
        // selected.
        if (!style.selected_languages.isEmpty()) {
            selected_languages = style.selected_languages;
            debug("   显示语言: %1", style.selected_languages.join(QStringLiteral(", ")));
        }
        if (!style.background_color.isEmpty()) {
            style_data["background_color"] = style.background_color.toStdString();
            debug("   背景颜色: %1", style.background_color);
        }
        // Copied even when it is 0, since that is a meaningful alpha and not a missing one.
        style_data["background_alpha"] = style.background_alpha;
        debug("   背景透明度: %1", QString::number(style.background_alpha));
        // The controls are filled before the apply command runs, so whatever it reads from them
        // already matches style_data.
        _update_style_ui_from_data();
        {
            _applying_loaded_script_style = true;
            // Clears the flag when the block is left, also when the command throws. Without it a
            // failed apply would leave the console marked as loading a script style.
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{_applying_loaded_script_style};
            run(this, "_apply_style_changes");
        }
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("剧本样式信息加载完成");
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("加载剧本样式信息失败: %1").arg(QString::fromUtf8(error.what()));
    }
}

// Wraps the filling in a signal block on the five value controls. Call this one and not
// _fill_style_ui_from_data directly: the inner method neither checks ui nor blocks anything.
void MainConsoleWindow::_update_style_ui_from_data() {
    if (!ui) return;
    QList<QPair<QWidget*, bool>> blocked;
    for (QWidget* control : {static_cast<QWidget*>(ui->fontComboBox), static_cast<QWidget*>(ui->fontSizeSpinBox),
                             static_cast<QWidget*>(ui->lineSpacingSpinBox),
                             static_cast<QWidget*>(ui->horizontalMarginSpinBox),
                             static_cast<QWidget*>(ui->verticalMarginSpinBox)}) {
        // blockSignals returns the former state, which is kept so that a control already blocked
        // by a caller is still blocked afterwards.
        if (control) blocked.append({control, control->blockSignals(true)});
    }
    // Runs on every way out of the function. It refers to the list declared before it, which is
    // therefore still alive when the destructor reads it.
    struct Restore {
        QList<QPair<QWidget*, bool>>& list;
        ~Restore() {
            for (const auto& [control, was] : list) control->blockSignals(was);
        }
    } restore{blocked};
    _fill_style_ui_from_data();
}

// Copies style_data into the controls one by one, with a fallback for each missing key. If one
// read throws, the controls after it keep their old values.
void MainConsoleWindow::_fill_style_ui_from_data() {
    try {
        if (QComboBox* combo = ui->fontComboBox) {
            const QString name = QString::fromStdString(style_data.value("font", std::string("Microsoft YaHei UI")));
            const int found = combo->findText(name, Qt::MatchExactly);
            if (found >= 0) {
                combo->setCurrentIndex(found);
            } else {
                // A font that is not in the list is appended so the script's choice can still be
                // shown; the next load finds it by text and adds no duplicate.
                combo->addItem(name);
                combo->setCurrentText(name);
            }
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("更新字体设置: %1").arg(name);
        }
        if (QSpinBox* size = ui->fontSizeSpinBox) {
            const int value = style_data.value("size", 42);
            // A spin box clamps to its own range. If the range ended at 200, a size of 500 would
            // show as 200, while style_data and the log line keep 500 because no change signal
            // goes back.
            size->setValue(value);
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("更新字体大小: %1").arg(value);
        }
        if (QDoubleSpinBox* spacing = ui->lineSpacingSpinBox) {
            const double value = style_data.value("line_height", 1.2);
            // The box also rounds to its number of decimals: with two, 1.234 shows as 1.23, and
            // style_data keeps the full value.
            spacing->setValue(value);
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("更新行间距: %1x").arg(value);
        }
        if (QSpinBox* margin = ui->horizontalMarginSpinBox) {
            const int value = style_data.value("horizontal_margin", 40);
            margin->setValue(value);
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("更新水平页边距: %1px").arg(value);
        }
        if (QSpinBox* margin = ui->verticalMarginSpinBox) {
            const int value = style_data.value("vertical_margin", 40);
            margin->setValue(value);
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("更新垂直页边距: %1px").arg(value);
        }
        _update_alignment_buttons();
        run(this, "_update_display_language_button");
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("更新样式UI控件失败: %1").arg(QString::fromUtf8(error.what()));
    }
}

void MainConsoleWindow::_enable_style_toolbar_controls() {
    try {
        if (ui) {
            // Controls are looked up by name. A name that yields no widget gives a null cast
            // result and is skipped, so one absent control does not stop the rest from being
            // enabled.
            for (const char* name : {"fontComboBox", "fontSizeSpinBox", "fontColorButton", "lineSpacingSpinBox",
                                     "horizontalMarginSpinBox", "verticalMarginSpinBox", "alignLeftButton",
                                     "alignCenterButton", "alignRightButton", "displayLanguageButton",
                                     "detectStyleButton"}) {
                if (auto* control = qobject_cast<QWidget*>(ui->attribute(QString::fromLatin1(name)))) control->setEnabled(true);
            }
        }
        // Refreshed before the command below, so the display language button is updated with this
        // script's languages already in place.
        available_languages = _get_script_available_languages();
        run(this, "_update_display_language_button");
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("样式工具栏控件已启用");
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("启用样式工具栏控件失败: %1").arg(QString::fromUtf8(error.what()));
    }
}

// Derives the checked state of the three buttons from style_data alone, with "center" when the key
// is missing.
void MainConsoleWindow::_update_alignment_buttons() {
    if (!ui) return;
    const QString alignment = QString::fromStdString(style_data.value("alignment", std::string("center")));
    const std::pair<QAbstractButton*, const char*> buttons[] = {
        {ui->alignLeftButton, "left"}, {ui->alignCenterButton, "center"}, {ui->alignRightButton, "right"}};
    // Each button is compared with the same word, so at most one is asked to be checked: "right"
    // gives false, false, true. setChecked can emit toggled but does not emit clicked.
    for (const auto& [button, value] : buttons)
        if (button) button->setChecked(alignment == QLatin1String(value));
}

}  // namespace tarvo::views
