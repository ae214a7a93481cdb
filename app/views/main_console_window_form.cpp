// Log hook-up and form loading of the console window: the generated layout
// is built into the window and its widgets are given console names.
#include <QAbstractButton>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <stdexcept>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_main_console_full.h"
#include "app/utils/logging_handler.h"
#include "app/views/main_console.h"

namespace tarvo::views {

namespace {
// Console attribute -> form object name, in the order they are visited.
const std::pair<const char*, const char*> UI_BUTTON_MAPPING[] = {
    {"new_script_btn", "newScriptButton"},
    {"load_script_btn", "loadScriptButton"},
    {"import_docx_btn", "importFromButton"},
    {"save_script_btn", "saveScriptButton"},
    {"add_cue_btn", "addCueButton"},
    {"delete_cue_btn", "deleteCueButton"},
    {"select_all_cues_btn", "selectAllCuesButton"},
    {"duplicate_cue_btn", "duplicateCueButton"},
    {"undo_btn", "undoButton"},
    {"redo_btn", "redoButton"},
    {"manage_language_btn", "manageLanguageButton"},
    {"edit_script_info_btn", "editScriptInfoButton"},
    {"search_replace_btn", "searchReplaceButton"},
    {"style_font_combo", "fontComboBox"},
    {"style_font_size", "fontSizeSpinBox"},
    {"style_font_color", "fontColorButton"},
    {"style_line_spacing", "lineSpacingSpinBox"},
    {"style_display_language", "displayLanguageButton"},
    {"style_detect", "detectStyleButton"},
    {"load_script_theater_btn", "loadScriptTheaterButton"},
    {"start_btn", "startButton"},
    {"pause_btn", "pauseButton"},
    {"stop_btn", "stopButton"},
    {"show_subtitle_btn", "showSubtitleButton"},
    {"language_combo", "languageComboBox"},
    {"initialNreset", "initialNreset"},
    {"startAligner", "startAligner"},
    {"hideSubtitle", "hideSubtitle"},
    {"placeholder_1", "placeholder_1"},
    {"placeholder_2", "placeholder_2"},
    {"comboBox_audio_source", "comboBox_audio_source"},
    {"comboBox_STT_engine", "comboBox_STT_engine"},
    {"theater_language_select_btn", "theaterLanguageSelectButton"},
    {"alignment_control_dialog", "alignmentControlDialog"},
};

// Turns a missing form object into an exception that names it, at the moment of mapping. Code that
// runs later can then use these widgets without a null test of its own.
template <class T>
T* required(T* widget, const char* name) {
    if (!widget) throw std::runtime_error(std::string("form object missing: ") + name);
    return widget;
}
}  // namespace

void MainConsoleWindow::setup_logging() {
    // The handler attaches itself to the process-wide log and forwards every
    // record; the program's own categories are opened down to debug (Qt's
    // internal ones stay as they are).
    log_handler = std::make_unique<utils::QtLogHandler>();
    // Later rules win over earlier ones, so the second line takes Qt's own categories out of what
    // the first one opened. In the reverse order the general rule would switch them on again.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
}

// The order matters: the form is built, its widgets are registered, gaps are filled, and only then
// are models attached to the tables.
void MainConsoleWindow::init_ui_from_file() {
    qCInfo(lcMainConsole).noquote() << QString::fromUtf8("使用UI文件初始化界面...");
    try {
        ui = std::make_unique<ui::ui_main_console_full::Ui_MainWindow>();
        ui->setupUi(this);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        qCCritical(lcMainConsole).noquote() << QString::fromUtf8("UI文件加载失败: %1").arg(text);
        // There is no fallback layout, so the failure is logged and passed on with its cause. Only
        // building the form is covered; an exception from the mapping below leaves this method as
        // it is.
        throw std::runtime_error(std::string("UI文件加载失败，无法继续: ") + error.what());
    }
    qCInfo(lcMainConsole).noquote() << QString::fromUtf8("UI文件加载成功");
    // Must come before the next call, since the mapping records which widgets the form lacks.
    _map_ui_file_elements();
    dynamic_ui_manager->setup_all_missing_components();
    _setup_table_models_and_properties();
    dynamic_ui_manager->print_component_summary();
    // Runs last, when the combo boxes have been through both mapping and creation.
    install_theater_combobox_key_filter();
}

// Treats widgets in two ways. The tabs, tables and status bar are required and throw when absent;
// the buttons and controls of the table above may be absent and are then registered as null.
void MainConsoleWindow::_map_ui_file_elements() {
    qCDebug(lcMainConsole).noquote() << QString::fromUtf8("映射UI文件元素...");
    tab_widget = required(ui->tabWidget, "tabWidget");
    edit_tab = required(ui->editTab, "editTab");
    script_table = required(ui->scriptView, "scriptView");
    set_widget_attribute(QStringLiteral("tab_widget"), tab_widget);
    set_widget_attribute(QStringLiteral("edit_tab"), edit_tab);
    set_widget_attribute(QStringLiteral("script_table"), script_table);
    // The same view is registered under two names, so a lookup by either one reaches it. The
    // theater table below is handled alike.
    set_widget_attribute(QStringLiteral("script_view"), script_table);

    for (const auto& [raw_attribute, raw_form_name] : UI_BUTTON_MAPPING) {
        const QString attribute = QString::fromLatin1(raw_attribute);
        const QString form_name = QString::fromLatin1(raw_form_name);
        // The lookup goes by object name and gives null for a name the form does not have, which
        // is an expected case here and not an error.
        if (QObject* widget = ui->attribute(form_name)) {
            set_widget_attribute(attribute, widget);
            if (attribute == QLatin1String("import_docx_btn")) {
                // The lookup returns a plain QObject, so the button calls need a cast; an object
                // of another class stays mapped but gets neither the enabling nor the tooltip.
                if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                    button->setEnabled(true);
                    ui::set_tool_tip(button, i18n::tr("在 Tarvo Editor 中导入剧本"));
                }
            }
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("映射按钮: %1 -> %2").arg(attribute, form_name);
        } else {
            // The null is registered on purpose: it clears whatever the name held and marks the
            // widget as still to be created.
            set_widget_attribute(attribute, nullptr);
            qCDebug(lcMainConsole).noquote() << QString::fromUtf8("标记待创建: %1").arg(attribute);
        }
    }

    theater_tab = required(ui->theaterTab, "theaterTab");
    theater_table = required(ui->theaterTable, "theaterTable");
    set_widget_attribute(QStringLiteral("theater_tab"), theater_tab);
    set_widget_attribute(QStringLiteral("theater_table"), theater_table);
    set_widget_attribute(QStringLiteral("theater_view"), theater_table);
    // Passed on without the required check, so whoever looks the progress bar up has to expect
    // null.
    set_widget_attribute(QStringLiteral("progress_bar"), ui->progressBar);
    // update_status falls back to this bar when there is no status label.
    status_bar = required(ui->statusbar, "statusbar");
    set_widget_attribute(QStringLiteral("status_bar"), status_bar);
    // The window has no log view of its own.
    set_widget_attribute(QStringLiteral("log_display"), nullptr);
    // The console layout has no language drop-down with a selection signal;
    // the connection joins on_language_selection_changed when one does.
    qCInfo(lcMainConsole).noquote() << QString::fromUtf8("UI元素映射完成");
}

}  // namespace tarvo::views
