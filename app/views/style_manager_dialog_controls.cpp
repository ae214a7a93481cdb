// The style manager's control handlers: metrics, position, apply, colours
// and display languages. Each writes the working record, then saves and/or
// projects in the order its control fixes.
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_style_manager_dialog.h"
#include "app/utils/character_manager.h"
#include "app/views/character_color_dialog.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/language_selection_dialog.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

using utils::Json;

namespace {

// The function-local static is built on first use and returned by reference, so the test setter
// and pick_color() work on the same object. It stays an empty std::function until a test fills it.
std::function<QColor(const QColor&, QWidget*, const QString&)>& color_picker() {
    static std::function<QColor(const QColor&, QWidget*, const QString&)> picker;
    return picker;
}

// An empty std::function tests false, so Qt's modal dialog opens unless a picker was injected.
// Both report cancelling as an invalid colour, which callers must check with isValid() before
// using the result.
QColor pick_color(const QColor& initial, QWidget* parent, const QString& title) {
    if (const auto& picker = color_picker()) {
        return picker(initial, parent, title);
    }
    return QColorDialog::getColor(initial, parent, title);
}

// The colour map of the bound document's style, or null when a link is missing or the map is empty.
Json document_colors(data::ScriptData* script_data) {
    // The links are tested left to right, so a missing script or document is never dereferenced.
    // Callers test the result with is_object(): null makes them keep the colours they already
    // hold, where an empty object would wipe them.
    if (!script_data || !script_data->document() || script_data->document()->style.color.empty()) {
        return nullptr;
    }
    Json out = Json::object();
    for (const auto& [key, value] : script_data->document()->style.color) {
        out[utils::to_utf8(key)] = utils::to_utf8(value);
    }
    return out;
}

}  // namespace

void StyleManagerDialog::set_color_picker_for_tests(
    std::function<QColor(const QColor&, QWidget*, const QString&)> picker) {
    // Setting an empty function brings Qt's own dialog back for later calls.
    color_picker() = std::move(picker);
}

// ---- metrics and position ----

void StyleManagerDialog::_on_font_changed(const QFont& font) {
    // Updates the record and the windows without saving. The document gets the family at the next
    // _save_style_to_script(), which reads it from the combo box again.
    style_data["font"] = utils::to_utf8(font.family());
    _update_preview();
    _sync_to_subtitle_windows();
}

// Like the font, the size is projected at once but reaches the document only with a later save.
void StyleManagerDialog::_on_font_size_changed(int size) {
    style_data["size"] = size;
    _update_preview();
    _sync_to_subtitle_windows();
}

void StyleManagerDialog::_on_language_spacing_changed(int spacing) {
    // A later save takes this value from the record and not from the spin box, so the assignment
    // here is what carries it into the document.
    style_data["language_spacing"] = spacing;
    _update_preview();
    _sync_to_subtitle_windows();
}

void StyleManagerDialog::_on_line_height_changed(double line_height) {
    style_data["line_height"] = line_height;
    // The record must be updated first, because the save copies line_height from it. A successful
    // save also emits styleChanged, so its listeners run before the windows are updated.
    _save_style_to_script();
    _update_preview();
    _sync_to_subtitle_windows();
}

void StyleManagerDialog::_on_scaling_params_changed() {
    // No relation between a minimum and its maximum is enforced here: the
    // windows resolve inverted pairs when they apply the style.
    if (ui->scaleMinSpinBox) style_data["scale_min"] = ui->scaleMinSpinBox->value();
    // All six limits are read again whichever one changed, and a control the form lacks leaves its
    // key as it was. Nothing is saved here, and _save_style_to_script() does not copy these six
    // keys into the document's style.
    if (ui->scaleMaxSpinBox) style_data["scale_max"] = ui->scaleMaxSpinBox->value();
    if (ui->primaryFontMinSpinBox) style_data["font_min_primary"] = ui->primaryFontMinSpinBox->value();
    if (ui->primaryFontMaxSpinBox) style_data["font_max_primary"] = ui->primaryFontMaxSpinBox->value();
    if (ui->secondaryFontMinSpinBox) style_data["font_min_secondary"] = ui->secondaryFontMinSpinBox->value();
    if (ui->secondaryFontMaxSpinBox) style_data["font_max_secondary"] = ui->secondaryFontMaxSpinBox->value();
    _update_preview();
    _sync_to_subtitle_windows();
}

// Moves are relative and add up: from (0, 0), two calls with (5, 0) give {"x": 10, "y": 0}. The
// two offset members are the authority, since each save rebuilds "position" from them; a change
// made to the record alone would be overwritten.
void StyleManagerDialog::_adjust_position(int dx, int dy) {
    position_offset_x += dx;
    position_offset_y += dy;
    style_data["position"] = Json{{"x", position_offset_x}, {"y", position_offset_y}};
    _save_style_to_script();
    _update_preview();
    _sync_to_subtitle_windows();
}

void StyleManagerDialog::_reset_position() {
    position_offset_x = 0;
    position_offset_y = 0;
    style_data["position"] = Json{{"x", 0}, {"y", 0}};
    // The result is only logged. Without script data the save returns false, and the windows are
    // still reset below.
    const bool saved = _save_style_to_script();
    qCDebug(lcStyleManagerDialog) << "position reset saved:" << saved;
    _sync_to_subtitle_windows();
    // The manager is held by a QPointer, which turns null if the manager is destroyed, so it is
    // tested on each use. A window id that yields null is skipped.
    if (core::SubtitleWindowManager* manager = subtitle_window_manager) {
        for (int window_id = 1; window_id <= 3; ++window_id) {
            if (EnhancedSubtitleWindow* window = manager->get_window(window_id)) {
                try {
                    window->reset_subtitle_position(QStringLiteral("both"));
                } catch (const std::exception&) {
                    // One window's failure must not keep the others at their old place.
                }
            }
        }
    }
    _update_preview();
}

void StyleManagerDialog::_on_apply_changes_clicked() {
    QPushButton* button = ui->applyChangesButton;
    try {
        _save_style_to_script();
        _sync_to_subtitle_windows();
        // A successful save has already emitted styleChanged, so listeners can run twice for one
        // click and should tolerate it. This second signal also goes out when there is no script
        // data to save into.
        emit styleChanged();
        _update_preview();
        qCInfo(lcStyleManagerDialog).noquote() << QStringLiteral("所有样式修改已强制应用到字幕窗口");
        const QString before = button->text();
        ui::set_text(button, i18n::tr(QStringLiteral("已应用")));
        QTimer::singleShot(1000, button, [button, before] { ui::set_text(button, before); });
    } catch (const std::exception& error) {
        qCCritical(lcStyleManagerDialog).noquote() << QStringLiteral("应用修改失败: ") + QString::fromUtf8(error.what());
        ui::set_text(button, i18n::tr(QStringLiteral("应用失败")));
        QTimer::singleShot(2000, button, [button] { ui::set_text(button, i18n::tr(QStringLiteral("应用所有修改"))); });
    }
}

// ---- colours ----

void StyleManagerDialog::_on_font_color_clicked() {
    // The roster, the cues and the colour map all come from the console here, not from this
    // dialog's own script_data. Without a console the roster is built on a null script and imports
    // nothing.
    StyleManagerOwner* console = owner();
    try {
        utils::CharacterManager* roster = console ? console->character_manager() : nullptr;
        if (!roster) {
            data::ScriptData* console_script = console ? console->owner_script_data() : nullptr;
            auto* made = new utils::CharacterManager(console_script);
            if (console_script && console_script->cues() && !console_script->cues()->empty()) {
                made->import_characters_from_cues(*console_script->cues());
            }
            // The new roster needs exactly one keeper: the console when there is one, otherwise
            // this dialog, which deletes it as a Qt child.
            if (console) {
                console->adopt_character_manager(made);
            } else {
                made->setParent(this);
            }
            roster = made;
        }
        CharacterColorDialog dialog(roster, this);
        // The signal is handled while the modal dialog is still open, so colour updates can reach
        // the console and the windows before the user accepts. The branch below then reads the map
        // once more on acceptance.
        connect(&dialog, &CharacterColorDialog::colors_updated, this, [this] { _on_character_colors_updated(); });
        if (dialog.exec() == QDialog::Accepted) {
            try {
                const Json colors = document_colors(console ? console->owner_script_data() : nullptr);
                // Null means no colours were found, and the record keeps its previous map.
                if (colors.is_object()) {
                    style_data["color"] = colors;
                }
            } catch (const std::exception& error) {
                qCWarning(lcStyleManagerDialog).noquote()
                    << QStringLiteral("刷新颜色映射失败: ") + QString::fromUtf8(error.what());
            }
            _update_preview();
            _sync_to_subtitle_windows();
        }
    } catch (const std::exception& error) {
        // Fallback when the roster or its dialog throws: one plain font colour is picked instead.
        // Cancelling gives an invalid colour and changes nothing.
        qCCritical(lcStyleManagerDialog).noquote() << QStringLiteral("打开角色管理器失败: ") + QString::fromUtf8(error.what());
        const QColor picked = pick_color(current_font_color, this, i18n::tr(QStringLiteral("选择字体颜色")));
        if (picked.isValid()) {
            current_font_color = picked;
            _update_preview();
            _sync_to_subtitle_windows();
        }
    }
}

void StyleManagerDialog::_on_character_colors_updated() {
    StyleManagerOwner* console = owner();
    try {
        const Json colors = document_colors(console ? console->owner_script_data() : nullptr);
        // The record and the console's runtime style get the same map, and only then is the cue
        // table's delegate refreshed. The delegate is refreshed even when no map was found, and
        // the final projection runs even after an exception.
        if (colors.is_object()) {
            style_data["color"] = colors;
            if (console) {
                console->set_runtime_style_colors(colors);
            }
        }
        if (console) {
            console->_update_character_delegate();
        }
    } catch (const std::exception& error) {
        qCWarning(lcStyleManagerDialog).noquote()
            << QStringLiteral("颜色更新时刷新脚本映射失败: ") + QString::fromUtf8(error.what());
    }
    _sync_to_subtitle_windows();
}

void StyleManagerDialog::_on_background_color_clicked() {
    QColor picked = pick_color(current_background_color, this, i18n::tr(QStringLiteral("选择背景颜色")));
    if (!picked.isValid()) {
        return;
    }
    // The slider owns the opacity; the picker only the colour.
    picked.setAlpha(current_background_color.alpha());
    // Must be assigned before the save, which takes colour and alpha from this member. With alpha
    // 200 in force, picking #102030 stores #102030 at 200.
    current_background_color = picked;
    _update_background_color_preview();
    _update_preview();
    _save_style_to_script();
    _sync_to_subtitle_windows();
}

void StyleManagerDialog::_on_background_opacity_changed(int value) {
    // Only the alpha changes; the colour itself stays. The windows follow at once, while the
    // document receives the alpha with the next save from another action.
    current_background_color.setAlpha(value);
    ui::set_text(ui->backgroundOpacityLabel, QString::number(value));
    _update_background_color_preview();
    _update_preview();
    _sync_to_subtitle_windows();
}

// ---- languages ----

void StyleManagerDialog::set_available_languages(const LanguageMap& languages) {
    available_languages = languages;
    // A selection that came from the script is kept whole, even where the offer lacks one of its
    // codes. An empty offer filters nothing either, as it would otherwise throw away the user's
    // choice.
    if (_selected_languages_from_script || available_languages.empty()) {
        _update_language_display();
        _update_preview_languages();
        return;
    }
    QStringList valid;
    // Filters the selection in its own order. With original, en and fr selected and only en
    // offered, original and en remain; "original" passes without being offered.
    for (const QString& code : selected_languages) {
        bool offered = code == QLatin1String("original");
        for (const auto& [name, offered_code] : available_languages) {
            offered = offered || offered_code == code;
        }
        if (offered) {
            valid << code;
        }
    }
    // The filtered selection is never left empty: if just fr was selected and it is not offered,
    // the result is "original".
    if (valid.isEmpty()) {
        valid = {QStringLiteral("original")};
    }
    selected_languages = valid;
    _update_language_display();
    _update_preview_languages();
    _update_preview();
}

void StyleManagerDialog::_on_language_selection_clicked() {
    LanguageSelectionDialog dialog(available_languages, selected_languages, this);
    connect(&dialog, &LanguageSelectionDialog::languages_selected, this,
            [this](const QStringList& languages) { _on_languages_selected(languages); });
    // The return value of exec() is not used; a choice takes effect solely through the signal
    // connected above.
    dialog.exec();
}

void StyleManagerDialog::_on_languages_selected(const QStringList& languages) {
    // Assigned before the save, which copies this member into the document. Listeners of
    // languageSelectionChanged therefore find the saving and projecting already done.
    selected_languages = languages;
    _update_language_display();
    _update_preview_languages();
    _update_preview();
    _save_style_to_script();
    _sync_to_subtitle_windows();
    emit languageSelectionChanged();
    // From here on the choice counts as the user's, so a later set_available_languages() filters
    // it against its offer. The flag is cleared after the signal, so a listener that sets the
    // offer from within it still meets the old flag.
    _selected_languages_from_script = false;
    qCInfo(lcStyleManagerDialog).noquote() << QStringLiteral("语言选择处理完成，已同步到字幕窗口");
}

void StyleManagerDialog::_on_second_language_changed(int state) {
    // A partially checked box counts as off. This handler touches the preview widgets alone and
    // neither changes the record nor saves.
    const bool show = state == Qt::Checked;
    if (ui->secondarySubtitlePreviewLabel) ui->secondarySubtitlePreviewLabel->setVisible(show);
    if (ui->previewSeparator) ui->previewSeparator->setVisible(show);
    if (ui->previewWidgetLayout) {
        int spacing = 15;
        if (style_data.contains("language_spacing") && style_data.at("language_spacing").is_number()) {
            spacing = style_data.at("language_spacing").get<int>();
        }
        // The gap collapses to 0 when the second line is hidden. With language_spacing 20 it is 20
        // when checked and 0 when not; a missing or non-numeric entry gives 15 when checked.
        ui->previewWidgetLayout->setSpacing(show ? spacing : 0);
    }
    _update_preview();
}

}  // namespace tarvo::views
