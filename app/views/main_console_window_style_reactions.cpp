// The style toolbar's reactions and the projection of the runtime style onto
// the style manager, the subtitle windows and the line style check.
#include <QAbstractButton>
#include <QDialog>
#include <QInputDialog>
#include <QPushButton>
#include <QVariant>
#include <cmath>
#include <iostream>
#include <utility>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/ui/compact_toolbar_buttons.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/language_selection_dialog.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/script_detector_dialog.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

namespace {

// Takes style changes from the toolbar into style_data and projects them onto the style manager,
// the subtitle windows and the line check. The value slots share change_style, which ends in
// _apply_style_changes; the language choice calls that method directly. It updates the manager
// first, whose signal leads back through on_style_changed, and _pushing_style_to_manager marks
// that echo as no edit. _sync_style_to_subtitle_windows then completes the background values,
// merges each window's own adjustment and restyles only windows whose projection differs from the
// last one.
QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Set on a window with the last mapping and languages this console projected
// onto it, so an unchanged projection does not restyle (and repaint) it.
constexpr const char* PROJECTED_STYLE_PROPERTY = "_tarvo_projected_style";

// One value slot: store, keep the rehearsal profile in step, apply, mark.
void change_style(MainConsoleWindow* console, const char* key, utils::Json value, const char* reason,
                  const QString& done_message, const char* failed_message) {
    try {
        console->style_data[key] = std::move(value);
        // The buttons are refreshed after the store, so they follow the new value.
        if (std::string(key) == "alignment") console->_update_alignment_buttons();
        // True means the active rehearsal adjustment has taken the change, and the autosave mark
        // below is then left out.
        const bool rehearsal = console->_persist_active_rehearsal_style_adjustment();
        // This handles standard exceptions itself, so the change is still marked for saving when
        // projecting it has failed.
        console->_apply_style_changes();
        if (!rehearsal && console->autosave_manager)
            console->autosave_manager->mark_dirty(QString::fromLatin1(reason));
        qCInfo(lcMainConsole).noquote() << done_message;
    } catch (const std::exception& error) {
        // failed_message is a UTF-8 template whose %1 is filled only here, unlike done_message,
        // which arrives complete.
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8(failed_message).arg(error_text(error));
    }
}

// Only the two background keys are read from the script's own style. Any other key, or a null
// document, gives the fallback.
utils::Json script_style_value(const models::SubtitleDocument* document, const char* key, utils::Json fallback) {
    if (!document) return fallback;
    const std::string name(key);
    if (name == "background_color") return utils::to_json(document->style.background_color);
    if (name == "background_alpha") return document->style.background_alpha;
    return fallback;
}

// Only null and the empty string count. A string of blanks, 0 and false are values.
bool empty_value(const utils::Json& value) {
    return value.is_null() || (value.is_string() && value.get<std::string>().empty());
}

// Whole-number opacity 0..255; anything that is no number gives 200.
int opacity_of(const utils::Json& value) {
    long long number = 200;
    if (value.is_number_integer()) {
        number = value.get<long long>();
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        // NaN and infinity cannot be cast to an integer, so they take the default before the
        // clamp.
        if (!std::isfinite(real)) return 200;
        // The first clamp keeps the cast within the range of long long even for 1e300. The
        // fraction is cut, so 127.9 gives 127.
        number = static_cast<long long>(std::trunc(std::clamp(real, -1e12, 1e12)));
    } else if (value.is_string()) {
        bool ok = false;
        // Text must be a whole number: " 128 " gives 128, while "12.5" is rejected and gives 200.
        number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok) return 200;
    } else {
        return 200;
    }
    // Numbers outside the range move to its nearest end: -5 becomes 0 and 300 becomes 255.
    return static_cast<int>(std::clamp<long long>(number, 0, 255));
}

// The fallback covers only an absent key. A stored null is returned as it is, so callers that
// cannot use null test for it themselves.
utils::Json taken(const utils::Json& style, const char* key, utils::Json fallback) {
    return style.contains(key) ? style.at(key) : fallback;
}

// A value of the detector's: absent, zero or empty falls back.
double detector_number(const utils::Json& value, double fallback) {
    if (value.is_number()) {
        const double number = value.get<double>();
        return number == 0 ? fallback : number;
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (text.isEmpty()) return fallback;
        bool ok = false;
        const double number = text.toDouble(&ok);
        // Text that is neither blank nor a number is an error rather than a fallback.
        // _apply_style_changes catches it before the detector gets its arguments, so the dialog
        // keeps the style it had.
        if (!ok) throw std::invalid_argument("style value is no number");
        return number == 0 ? fallback : number;
    }
    // true counts as 1, and false falls back like zero.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : fallback;
    return fallback;
}

}  // namespace

// The value slots differ only in the key they set, the reason given to autosave and their log
// texts. A new one needs a key that _sync_style_to_subtitle_windows copies into its mapping, or
// the windows will not see the change.
void MainConsoleWindow::_on_font_changed(const QString& font_family) {
    change_style(this, "font", utils::to_json(font_family), "style_font",
                 QStringLiteral("字体已更改为: %1").arg(font_family), "字体更改失败: %1");
}

void MainConsoleWindow::_on_font_size_changed(int size) {
    change_style(this, "size", size, "style_size", QStringLiteral("字号已更改为: %1").arg(size), "字号更改失败: %1");
}

// The control is named for line spacing, but the value is stored under line_height, the key that
// the windows and the line check read.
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

// The toolbar buttons pass "left", "center" or "right". The key "alignment" also makes
// change_style refresh those buttons.
void MainConsoleWindow::_on_alignment_changed(const QString& alignment) {
    change_style(this, "alignment", utils::to_json(alignment), "style_alignment",
                 QStringLiteral("文本对齐已更改为: %1").arg(alignment), "文本对齐更改失败: %1");
}

void MainConsoleWindow::_on_font_color_clicked() {
    try {
        manage_character_colors();
        qCInfo(lcMainConsole).noquote() << QStringLiteral("已打开角色颜色管理对话框");
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("打开角色颜色管理对话框失败: %1").arg(error_text(error));
    }
}

// Asks through the language dialog and turns to a plain text prompt if that route throws.
// Cancelling the dialog is an ordinary end and does not bring up the prompt.
void MainConsoleWindow::_on_display_language_clicked() {
    try {
        LanguageSelectionDialog dialog(available_languages, selected_languages, this);
        // Nothing has been changed up to here, so a cancelled dialog leaves the selection and the
        // autosave state alone.
        if (dialog.exec() != QDialog::Accepted) return;
        selected_languages = dialog.get_selected_languages();
        _update_display_language_button();
        _apply_style_changes();
        if (autosave_manager) autosave_manager->mark_dirty(QStringLiteral("style_display_language"));
        qCInfo(lcMainConsole).noquote()
            << QStringLiteral("显示语言已更改为: %1").arg(QStringLiteral("[") + selected_languages.join(QStringLiteral(", ")) + QStringLiteral("]"));
        return;
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("显示语言更改失败: %1").arg(error_text(error));
    }
    bool ok = false;
    // The prompt starts with the current codes joined by commas, in the form that is split again
    // below.
    const QString text = QInputDialog::getText(this, tr("台词表多语对照显示"), tr("当前语言:"), QLineEdit::Normal,
                                               selected_languages.join(QStringLiteral(", ")), &ok);
    // Cancelling and confirming an empty line both keep the present selection.
    if (!ok || text.isEmpty()) return;
    QStringList codes;
    // Blanks around the commas are removed, so "zh, en" gives the codes zh and en.
    for (const QString& piece : text.split(QLatin1Char(','))) codes.append(piece.trimmed());
    selected_languages = codes;
    _update_display_language_button();
    _apply_style_changes();
    if (autosave_manager) autosave_manager->mark_dirty(QStringLiteral("style_display_language"));
}

void MainConsoleWindow::_update_display_language_button() {
    // The caption stays the same whatever the selection.
    if (!ui) qCWarning(lcMainConsole).noquote() << QStringLiteral("更新显示语言按钮失败: %1").arg(QStringLiteral("no layout"));
}

// Order matters: the manager takes the new style first, because its signal makes on_style_changed
// copy the manager's settings back into style_data. Emitting before the update would write the
// manager's old values over the change just made.
void MainConsoleWindow::_apply_style_changes() {
    try {
        qCInfo(lcMainConsole).noquote()
            << QStringLiteral("应用样式变化: %1").arg(QString::fromStdString(style_data.dump()));
        if (auto* manager = qobject_cast<StyleManagerDialog*>(style_manager_dialog.data())) {
            manager->update_from_runtime_style(style_data, selected_languages);
            // The previous flag value is kept and put back, on the exception path too. If the flag
            // stayed true, real edits in the manager would no longer be marked for saving.
            const bool was_pushing = std::exchange(_pushing_style_to_manager, true);
            try {
                // The console's handler runs inside this emit, since both objects live in the same
                // thread, so the flag is still set when on_style_changed tests it.
                emit manager->styleChanged();
            } catch (...) {
                _pushing_style_to_manager = was_pushing;
                throw;
            }
            _pushing_style_to_manager = was_pushing;
            qCInfo(lcMainConsole).noquote() << QStringLiteral("已同步到样式管理器对话框");
        }
        // Needed when no manager exists. With one, on_style_changed has usually synced already,
        // and the signature test then spares the windows a second restyle.
        _sync_style_to_subtitle_windows();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("应用样式变化失败: %1").arg(error_text(error));
        std::cerr << "apply style changes: " << error.what() << '\n';
        // After a failure the line check is not updated either.
        return;
    }
    if (!_script_detector_dialog) return;
    try {
        // A hidden dialog is left as it is; detect_subtitle_style builds a new one with the
        // current style for the next check.
        if (!_script_detector_dialog->isVisible()) return;
        ScriptDetectorDialog::StyleArgs args;
        // "font_size" is used only if "size" is absent. A size of null or 0 still wins here and
        // then becomes 24 in detector_number.
        const utils::Json size = style_data.contains("size") ? style_data.at("size") : taken(style_data, "font_size", nullptr);
        // The cast drops the fraction, so a size of "36.5" is checked as 36.
        args.font_size = static_cast<int>(detector_number(size, 24));
        args.selected_languages = selected_languages;
        args.line_height = detector_number(taken(style_data, "line_height", nullptr), 1.2);
        args.language_spacing = static_cast<int>(detector_number(taken(style_data, "language_spacing", nullptr), 15));
        args.scale_min = detector_number(taken(style_data, "scale_min", nullptr), 0.5);
        args.scale_max = detector_number(taken(style_data, "scale_max", nullptr), 3.0);
        args.style_settings = style_data;
        _script_detector_dialog->set_style_settings(args);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("同步样式到检测对话框失败: %1").arg(error_text(error));
    }
}

// Besides restyling the windows, this writes the completed background colour and opacity back into
// style_data, so later readers find them filled in.
void MainConsoleWindow::_sync_style_to_subtitle_windows() {
    try {
        if (!subtitle_window_manager) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("没有找到字幕窗口管理器，无法同步样式");
            return;
        }
        const models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
        utils::Json color = taken(style_data, "background_color", nullptr);
        // The background is taken from the runtime style first, then from the script's style, then
        // from the built-in default. An empty colour text counts as missing.
        if (empty_value(color)) color = script_style_value(document, "background_color", "#000000");
        utils::Json alpha = taken(style_data, "background_alpha", nullptr);
        // Only null counts as missing here, because 0 is a valid opacity: a stored 0 stays 0 and
        // is not replaced by 200.
        if (alpha.is_null()) alpha = script_style_value(document, "background_alpha", 200);
        // The second test is needed because the script's colour may itself be empty. A value that
        // is no string is stored as its JSON text, so the entry ends up as a string in every case.
        style_data["background_color"] = empty_value(color) ? utils::Json("#000000")
                                          : color.is_string() ? color
                                                              : utils::Json(color.dump());
        style_data["background_alpha"] = opacity_of(alpha);

        // Normally windows 1, 2 and 3 are served. While a rehearsal adjustment names a window,
        // only that one is touched and the others keep their look.
        std::vector<int> targets{1, 2, 3};
        if (_rehearsal_adjustment_window_id) targets = {*_rehearsal_adjustment_window_id};
        for (const int id : targets) {
            EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(id);
            if (!window) continue;
            qCInfo(lcMainConsole).noquote() << QStringLiteral("正在应用样式到字幕窗口 %1").arg(id);
            // Each window has its own try, so one that fails does not keep the next from being
            // styled.
            try {
                // The mapping is a fixed selection. The scale limits and the minimum and maximum
                // font sizes in style_data are not part of it, so changing those alone leaves the
                // signature, and thus the window, as it was.
                utils::Json mapping = utils::Json::object();
                mapping["font"] = taken(style_data, "font", "Microsoft YaHei UI");
                mapping["size"] = taken(style_data, "size", 42);
                mapping["color"] = taken(style_data, "color", utils::Json::object());
                mapping["position"] = taken(style_data, "position", utils::Json::object());
                mapping["line_height"] = taken(style_data, "line_height", 1.2);
                mapping["language_spacing"] = taken(style_data, "language_spacing", 15);
                mapping["horizontal_margin"] = taken(style_data, "horizontal_margin", 40);
                mapping["vertical_margin"] = taken(style_data, "vertical_margin", 40);
                mapping["alignment"] = taken(style_data, "alignment", "center");
                mapping["background_color"] = style_data["background_color"];
                mapping["background_alpha"] = style_data["background_alpha"];
                // The window's own adjustment is merged into this temporary mapping, so style_data
                // keeps the shared values. The signature is built from the merged result, so a
                // changed adjustment also triggers a restyle.
                const utils::Json merged = _merge_window_style_adjustment(id, mapping);
                // Skipping an identical projection keeps a window whose style
                // did not change from being restyled and repainted.
                const QString signature = QString::fromStdString(merged.dump()) + QLatin1Char('|') +
                                          selected_languages.join(QLatin1Char(','));
                // The language list is part of the signature, so a new selection restyles the
                // window even if the style is the same. Code that restyles a window by another
                // route should clear this property, or an identical projection will be skipped
                // later.
                if (window->property(PROJECTED_STYLE_PROPERTY).toString() != signature) {
                    window->apply_unified_style(merged);
                    _apply_language_selection_to_window(id, false);
                    // Stored only after both calls have succeeded. A window that threw keeps its
                    // old signature and is tried again at the next sync.
                    window->setProperty(PROJECTED_STYLE_PROPERTY, signature);
                }
                qCInfo(lcMainConsole).noquote() << QStringLiteral("样式已应用到窗口 %1").arg(id);
            } catch (const std::exception& error) {
                qCWarning(lcMainConsole).noquote()
                    << QStringLiteral("应用样式到窗口 %1 失败: %2").arg(id).arg(error_text(error));
                std::cerr << "apply style to window " << id << ": " << error.what() << '\n';
            }
        }
        // Refreshed once after the loop, when all windows have their final style, and also when
        // none needed a change.
        if (subtitle_output_coordinator) subtitle_output_coordinator->refresh_output();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("同步样式到字幕窗口失败: %1").arg(error_text(error));
        std::cerr << "sync style to subtitle windows: " << error.what() << '\n';
    }
}

// Makes the reactions callable by name and connects the two toolbar buttons that
// _setup_style_toolbar leaves out. It should run once, since a second run would open each dialog
// twice per click.
void MainConsoleWindow::_register_style_reaction_commands() {
    register_command(QStringLiteral("_apply_style_changes"), [this](bool) { _apply_style_changes(); });
    register_command(QStringLiteral("_sync_style_to_subtitle_windows"), [this](bool) { _sync_style_to_subtitle_windows(); });
    register_command(QStringLiteral("_update_display_language_button"), [this](bool) { _update_display_language_button(); });
    register_command(QStringLiteral("_on_font_color_clicked"), [this](bool) { _on_font_color_clicked(); });
    register_command(QStringLiteral("_on_display_language_clicked"), [this](bool) { _on_display_language_clicked(); });
    // The named commands are registered before this test, so they exist even without a layout;
    // only the button connections need one.
    if (!ui) return;
    if (ui->fontColorButton)
        connect(ui->fontColorButton, &QAbstractButton::clicked, this, [this] { _on_font_color_clicked(); });
    if (ui->displayLanguageButton)
        connect(ui->displayLanguageButton, &QAbstractButton::clicked, this, [this] { _on_display_language_clicked(); });
}

}  // namespace tarvo::views
