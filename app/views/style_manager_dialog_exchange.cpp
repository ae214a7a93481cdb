// Loading the style from the open document, the reset to defaults, saving
// into the document, and the style exchange with the console.
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <exception>
#include <vector>

#include "app/data/script_data.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_style_manager_dialog.h"
#include "app/views/style_manager_dialog.h"
#include "app/views/style_manager_values.h"

namespace tarvo::views {

using utils::Json;

namespace {

// One blocker per style control the form has; released with the vector.
std::vector<std::unique_ptr<QSignalBlocker>> block_style_controls(const ui::Ui_StyleManagerDialog& form) {
    // While the blockers live, setting a control does not run its handler, which would otherwise
    // write to the record and project or save a half-loaded style. Each QSignalBlocker restores
    // the state it found, so nested use is fine: an inner set ending inside an outer one leaves
    // the signals blocked.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* control : std::vector<QObject*>{
             form.fontComboBox, form.fontSizeSpinBox, form.lineSpacingSpinBox, form.languageSpacingSpinBox,
             form.backgroundOpacitySlider, form.scaleMinSpinBox, form.scaleMaxSpinBox, form.primaryFontMinSpinBox,
             form.primaryFontMaxSpinBox, form.secondaryFontMinSpinBox, form.secondaryFontMaxSpinBox}) {
        if (control) {
            blockers.push_back(std::make_unique<QSignalBlocker>(control));
        }
    }
    return blockers;
}

// An empty map gives an empty object here, not null.
Json color_map_json(const models::TextMap& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) {
        out[utils::to_utf8(key)] = utils::to_utf8(value);
    }
    return out;
}

}  // namespace

// Binds a script in three steps: take its languages, offer languages if none are known yet, then
// load the whole style. A null script ends in the defaults through _load_style_from_script().
void StyleManagerDialog::set_script_data(data::ScriptData* script_data_) {
    script_data = script_data_;
    models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
    // Early: the script's shown languages, so the offer below keeps them.
    try {
        // Raising the flag before the offer is made stops set_available_languages() from filtering
        // the script's selection. An empty list is skipped, so the current selection stays for the
        // moment.
        if (document && !document->style.selected_languages.isEmpty()) {
            selected_languages = document->style.selected_languages;
            _selected_languages_from_script = true;
            _update_language_display();
            _update_preview_languages();
            qCDebug(lcStyleManagerDialog).noquote()
                << QStringLiteral("从script提前应用selected_languages: ") + selected_languages.join(", ");
        }
    } catch (const std::exception&) {
    }
    try {
        if (document) {
            const QStringList codes = document->get_all_languages();
            // Only fills a gap: an offer that is already set is not replaced. Having no display
            // names, it uses each code as its own name, so en and fr become en -> en and fr -> fr.
            if (!codes.isEmpty() && available_languages.empty()) {
                LanguageMap offer;
                for (const QString& code : codes) {
                    offer.set(code, code);
                }
                set_available_languages(offer);
                qCDebug(lcStyleManagerDialog).noquote() << QStringLiteral("预填可用语言: ") + codes.join(", ");
            }
        }
    } catch (const std::exception&) {
    }
    // Starts by resetting the record, the languages and the flag, then reads them from the
    // document again. The early assignment above therefore matters only while the offer is being
    // made.
    _load_style_from_script();
}

// Brings the record, the members and the controls back to the defaults together. It does not save,
// project or emit, so a caller that wants the windows to follow must sync them itself.
void StyleManagerDialog::_initialize_default_style() {
    // Replaces the whole record, so keys left by an earlier script or runtime snapshot do not
    // survive.
    style_data = reset_style_data();
    _selected_languages_from_script = false;
    selected_languages = {QStringLiteral("original")};
    current_font_color = QColor(QStringLiteral("#FFFFFF"));
    current_background_color = QColor(QStringLiteral("#000000"));
    current_background_color.setAlpha(200);
    position_offset_x = 0;
    position_offset_y = 0;
    {
        // The blockers end with this inner scope. The numbers set here are also the fallbacks in
        // update_from_runtime_style(), so change them in both places.
        const auto blockers = block_style_controls(*ui);
        ui->fontComboBox->setCurrentFont(QFont(QStringLiteral("Arial")));
        ui->fontSizeSpinBox->setValue(42);
        if (ui->lineSpacingSpinBox) ui->lineSpacingSpinBox->setValue(1.2);
        if (ui->languageSpacingSpinBox) ui->languageSpacingSpinBox->setValue(15);
        ui->backgroundOpacitySlider->setValue(200);
        // The slider's signal is blocked, so its handler does not refresh the label and the text
        // has to be set by hand.
        ui::set_text(ui->backgroundOpacityLabel, QStringLiteral("200"));
        if (ui->scaleMinSpinBox) ui->scaleMinSpinBox->setValue(0.5);
        if (ui->scaleMaxSpinBox) ui->scaleMaxSpinBox->setValue(3.0);
        if (ui->primaryFontMinSpinBox) ui->primaryFontMinSpinBox->setValue(12);
        if (ui->primaryFontMaxSpinBox) ui->primaryFontMaxSpinBox->setValue(300);
        if (ui->secondaryFontMinSpinBox) ui->secondaryFontMinSpinBox->setValue(10);
        if (ui->secondaryFontMaxSpinBox) ui->secondaryFontMaxSpinBox->setValue(240);
    }
    _update_background_color_preview();
    _update_language_display();
    qCDebug(lcStyleManagerDialog).noquote() << QStringLiteral("使用默认样式配置");
}

// Lays the document's style over a fresh set of defaults. It does not call
// _sync_to_subtitle_windows(), and neither does set_script_data(), so projecting is left to the
// caller.
void StyleManagerDialog::_load_style_from_script() {
    models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
    if (!document) {
        _initialize_default_style();
        return;
    }
    // Resetting first means that a value skipped below, being empty or out of range, falls back to
    // the default and not to what the previous script had.
    _initialize_default_style();
    const models::Style& style = document->style;
    {
        const auto blockers = block_style_controls(*ui);
        try {
            if (!style.font.isEmpty()) {
                ui->fontComboBox->setCurrentFont(QFont(style.font));
                style_data["font"] = utils::to_utf8(style.font);
            }
            // The spin box limits the number to its own range while the record takes it unchanged.
            // A later save reads the size from the spin box, so the control's value is the one
            // that goes back into the document.
            ui->fontSizeSpinBox->setValue(style.size);
            style_data["size"] = style.size;
            if (!style.color.empty()) {
                style_data["color"] = color_map_json(style.color);
                // Only the "default" entry sets the font colour; without it the white from the
                // reset stays.
                if (const auto fallback = style.color.get(QStringLiteral("default"))) {
                    current_font_color = QColor(*fallback);
                }
            }
            if (!style.position.empty()) {
                Json position = Json::object();
                for (const auto& [key, value] : style.position) {
                    position[utils::to_utf8(key)] = value;
                }
                style_data["position"] = position;
                // A missing axis counts as 0, so a document holding just x = 10 gives the offsets
                // (10, 0). Other keys are copied into the record, but the next save rebuilds
                // "position" with x and y alone.
                position_offset_x = style.position.value(QStringLiteral("x"), 0);
                position_offset_y = style.position.value(QStringLiteral("y"), 0);
            }
            // Any other text is ignored and the record keeps its default alignment.
            if (style.alignment == QLatin1String("left") || style.alignment == QLatin1String("center") ||
                style.alignment == QLatin1String("right")) {
                style_data["alignment"] = utils::to_utf8(style.alignment);
            }
            // Negative margins are raised to 0: -4 becomes 0 and 12 stays 12.
            style_data["horizontal_margin"] = std::max(0, style.horizontal_margin);
            style_data["vertical_margin"] = std::max(0, style.vertical_margin);
            // Colour and alpha are taken together. Without a background colour the document's
            // alpha is not read either, and black at 200 remains.
            if (!style.background_color.isEmpty()) {
                QColor background(style.background_color);
                const int alpha = style.background_alpha;
                background.setAlpha(std::clamp(alpha, 0, 255));
                current_background_color = background;
                ui->backgroundOpacitySlider->setValue(alpha);
                ui::set_text(ui->backgroundOpacityLabel, QString::number(alpha));
            }
            // Taken from the document again because the reset above cleared both the selection and
            // the flag. With the flag raised, a later offer of languages leaves the script's
            // selection alone.
            selected_languages = style.selected_languages;
            _update_language_display();
            _update_preview_languages();
            _selected_languages_from_script = true;
            // Both ends are included. A value outside, such as 3.5, is dropped and not clamped, so
            // the spin box stays at 1.2.
            if (style.line_height >= 0.5 && style.line_height <= 3.0) {
                style_data["line_height"] = style.line_height;
                if (ui->lineSpacingSpinBox) ui->lineSpacingSpinBox->setValue(style.line_height);
                qCDebug(lcStyleManagerDialog) << "line height from the script:" << style.line_height;
            }
            // The same rule for 0 to 100: a spacing of 120 is dropped and the spin box stays at
            // 15, while 0 is accepted.
            if (style.language_spacing >= 0 && style.language_spacing <= 100) {
                style_data["language_spacing"] = style.language_spacing;
                if (ui->languageSpacingSpinBox) ui->languageSpacingSpinBox->setValue(style.language_spacing);
                qCDebug(lcStyleManagerDialog) << "language spacing from the script:" << style.language_spacing;
            }
            qCInfo(lcStyleManagerDialog).noquote()
                << QStringLiteral("从script文件加载样式配置: ") + QString::fromStdString(style_data.dump());
        } catch (const std::exception& error) {
            qCCritical(lcStyleManagerDialog).noquote()
                << QStringLiteral("加载样式配置失败: ") + QString::fromUtf8(error.what());
            // A failure part way would leave a mix of defaults and script values, so everything is
            // reset again. The outer blockers are still alive and keep the controls silent.
            _initialize_default_style();
        }
    }
    _update_background_color_preview();
    _update_preview();
}

// Copies the working style into the open document in memory. Returns false without script data or
// after an exception, and true once each field has been written.
bool StyleManagerDialog::_save_style_to_script() {
    if (!script_data) {
        return false;
    }
    try {
        // Font and size are taken from the controls and the position from the offset members,
        // overriding whatever the record held. Other fields below come from the record, so a
        // handler must have stored its value there first.
        style_data["font"] = utils::to_utf8(ui->fontComboBox->currentFont().family());
        style_data["size"] = ui->fontSizeSpinBox->value();
        style_data["position"] = Json{{"x", position_offset_x}, {"y", position_offset_y}};
        // Script data without a document gets an empty one, so that there is a style to write to.
        if (!script_data->document()) {
            script_data->set_document(std::optional<models::SubtitleDocument>(models::SubtitleDocument()));
        }
        // The style is changed in place, field by field, so fields assigned before an exception
        // keep their new values.
        models::Style& style = script_data->document()->style;
        style.font = utils::json_text(style_data.at("font"));
        style.size = style_values::to_int(style_data.at("size"));
        // Built apart and assigned whole: characters no longer in the record disappear from the
        // document, and a value that fails to convert leaves the document's old map in place.
        models::TextMap colors;
        for (const auto& [key, value] : style_data.at("color").items()) {
            colors.set(QString::fromStdString(key), utils::json_text(value));
        }
        style.color = colors;
        models::IntMap position;
        for (const auto& [key, value] : style_data.at("position").items()) {
            position.set(QString::fromStdString(key), style_values::to_int(value));
        }
        style.position = position;
        // This and the following optional keys are written only when present; an absent key leaves
        // the document's value as it is.
        if (style_data.contains("alignment")) {
            style.alignment = utils::json_text(style_data.at("alignment"));
        }
        if (style_data.contains("horizontal_margin")) {
            style.horizontal_margin = style_values::to_int(style_data.at("horizontal_margin"));
        }
        if (style_data.contains("vertical_margin")) {
            style.vertical_margin = style_values::to_int(style_data.at("vertical_margin"));
        }
        if (style_data.contains("line_height")) {
            style.line_height = style_values::to_real(style_data.at("line_height"));
            qCDebug(lcStyleManagerDialog) << "saved line height" << style.line_height;
        }
        if (style_data.contains("language_spacing")) {
            style.language_spacing = style_values::to_int(style_data.at("language_spacing"));
            qCDebug(lcStyleManagerDialog) << "saved language spacing" << style.language_spacing;
        }
        // QColor::name() gives #rrggbb without alpha, so the alpha needs its own field. Black at
        // 200 is stored as "#000000" and 200. Both come from the member, not from the record's
        // background keys.
        style.background_color = current_background_color.name();
        style.background_alpha = current_background_color.alpha();
        style.selected_languages = selected_languages;
        qCInfo(lcStyleManagerDialog).noquote()
            << QStringLiteral("样式配置已保存到script数据: ") + QString::fromStdString(style_data.dump());
    } catch (const std::exception& error) {
        qCCritical(lcStyleManagerDialog).noquote() << QStringLiteral("保存样式配置失败: ") + QString::fromUtf8(error.what());
        return false;
    }
    // Sent only after a complete save and outside the try block. Handlers that save before they
    // project emit it while the windows still show the old style.
    emit styleChanged();
    return true;
}

// Builds a flat snapshot from the controls and members without touching the record. The keys are
// the ones apply_style() reads, not those of style_data, and spacing, margins and scaling limits
// are not part of it.
Json StyleManagerDialog::get_current_style() const {
    return Json{{"font_family", utils::to_utf8(ui->fontComboBox->currentFont().family())},
                {"font_size", ui->fontSizeSpinBox->value()},
                {"font_color", utils::to_utf8(current_font_color.name())},
                {"background_color", utils::to_utf8(current_background_color.name())},
                {"background_alpha", current_background_color.alpha()},
                {"position_x", position_offset_x},
                {"position_y", position_offset_y},
                {"selected_languages", utils::to_json(selected_languages)}};
}

// Applies a partial style: a key that is absent leaves its setting alone. Signals are not blocked
// here, so a changed control notifies whatever is connected to it. The method itself neither saves
// nor syncs, and a conversion error reaches the caller with the earlier keys already applied.
void StyleManagerDialog::apply_style(const Json& style_dict) {
    if (style_dict.contains("font_family")) {
        ui->fontComboBox->setCurrentFont(QFont(utils::json_text(style_dict.at("font_family"))));
    }
    if (style_dict.contains("font_size")) {
        ui->fontSizeSpinBox->setValue(style_values::to_int(style_dict.at("font_size")));
    }
    if (style_dict.contains("font_color")) {
        current_font_color = QColor(utils::json_text(style_dict.at("font_color")));
    }
    if (style_dict.contains("background_color")) {
        QColor background(utils::json_text(style_dict.at("background_color")));
        // background_alpha counts only together with background_color. It is clamped, so 999
        // becomes 255, and a missing one gives 200.
        background.setAlpha(style_dict.contains("background_alpha")
                                ? std::clamp(style_values::to_int(style_dict.at("background_alpha")), 0, 255)
                                : 200);
        current_background_color = background;
        ui->backgroundOpacitySlider->setValue(background.alpha());
        ui::set_text(ui->backgroundOpacityLabel, QString::number(background.alpha()));
        _update_background_color_preview();
    }
    // Only the members change here; the record's "position" follows at the next save.
    if (style_dict.contains("position_x")) position_offset_x = style_values::to_int(style_dict.at("position_x"));
    if (style_dict.contains("position_y")) position_offset_y = style_values::to_int(style_dict.at("position_y"));
    if (style_dict.contains("selected_languages")) {
        selected_languages = utils::json_text_list(style_dict.at("selected_languages"));
        _update_language_display();
        _update_preview_languages();
    } else if (style_dict.contains("show_second_language")) {
        // Read only when selected_languages is absent: true selects original and en, false
        // original alone. The value must be a JSON boolean, since get<bool>() throws on other
        // types.
        selected_languages = style_dict.at("show_second_language").get<bool>()
                                 ? QStringList{QStringLiteral("original"), QStringLiteral("en")}
                                 : QStringList{QStringLiteral("original")};
        _update_language_display();
        _update_preview_languages();
    }
    _update_preview();
}

void StyleManagerDialog::update_from_runtime_style(const Json& snapshot,
                                                   const std::optional<QStringList>& languages) {
    // Anything but an object is ignored before the first change, so the current style stays
    // untouched.
    if (!snapshot.is_object()) {
        return;
    }
    // Merges at the top level only. Keys missing from the snapshot keep their values, but a nested
    // object replaces the old one entirely: a "color" holding just "default" drops the characters'
    // entries.
    for (const auto& [key, value] : snapshot.items()) {
        style_data[key] = value;  // nlohmann copies nested mappings
    }
    if (snapshot.contains("color") && snapshot.at("color").is_object()) {
        const Json& colors = snapshot.at("color");
        // A missing, non-text or empty default keeps the current font colour.
        if (colors.contains("default") && colors.at("default").is_string() &&
            !colors.at("default").get<std::string>().empty()) {
            current_font_color = QColor(utils::json_text(colors.at("default")));
        }
    }
    // Unlike the font colour, a missing background does not keep the current one: it becomes
    // black, with alpha 200 if no alpha is given either.
    QColor background(snapshot.contains("background_color") && snapshot.at("background_color").is_string()
                          ? utils::json_text(snapshot.at("background_color"))
                          : QStringLiteral("#000000"));
    int alpha = 200;
    if (snapshot.contains("background_alpha")) {
        try {
            // Numbers are clamped, so 300 becomes 255, while a value that cannot be converted
            // falls back to 200.
            alpha = std::clamp(style_values::to_int(snapshot.at("background_alpha")), 0, 255);
        } catch (const std::invalid_argument&) {
            alpha = 200;
        }
    }
    background.setAlpha(alpha);
    current_background_color = background;
    // A snapshot without "position" resets both offsets to 0, whereas one whose "position" is not
    // an object leaves them alone.
    const Json position = snapshot.contains("position") ? snapshot.at("position") : Json::object();
    if (position.is_object()) {
        const auto offset = [&](const char* axis) {
            // A missing axis, null and empty text all count as 0, so {"x": 12, "y": null} gives
            // (12, 0). Other values go through to_int(), whose exceptions are not caught here.
            if (!position.contains(axis) || position.at(axis).is_null()) return 0;
            const Json& v = position.at(axis);
            if (v.is_string() && v.get<std::string>().empty()) return 0;
            return style_values::to_int(v);
        };
        position_offset_x = offset("x");
        position_offset_y = offset("y");
    }
    // Without a list the current selection stays; an empty list that is passed does replace it.
    if (languages) {
        selected_languages = *languages;
    }
    {
        // The controls are filled from the merged record, not from the snapshot, so they also show
        // values the snapshot did not mention. Blocking keeps their handlers from writing back and
        // projecting in between.
        const auto blockers = block_style_controls(*ui);
        ui->fontComboBox->setCurrentFont(QFont(style_data.contains("font") && style_data.at("font").is_string()
                                                   ? utils::json_text(style_data.at("font"))
                                                   : QStringLiteral("Arial")));
        ui->fontSizeSpinBox->setValue(style_data.contains("size") ? style_values::to_int(style_data.at("size")) : 42);
        const auto real = [this](const char* key, double fallback) {
            return style_data.contains(key) ? style_values::to_real(style_data.at(key)) : fallback;
        };
        // The fallback applies only when the key is absent from the merged record; a value that is
        // present but cannot be converted throws.
        const auto whole = [this](const char* key, int fallback) {
            return style_data.contains(key) ? style_values::to_int(style_data.at(key)) : fallback;
        };
        if (ui->lineSpacingSpinBox) ui->lineSpacingSpinBox->setValue(real("line_height", 1.2));
        if (ui->languageSpacingSpinBox) ui->languageSpacingSpinBox->setValue(whole("language_spacing", 15));
        if (ui->scaleMinSpinBox) ui->scaleMinSpinBox->setValue(real("scale_min", 0.5));
        if (ui->scaleMaxSpinBox) ui->scaleMaxSpinBox->setValue(real("scale_max", 3.0));
        if (ui->primaryFontMinSpinBox) ui->primaryFontMinSpinBox->setValue(whole("font_min_primary", 12));
        if (ui->primaryFontMaxSpinBox) ui->primaryFontMaxSpinBox->setValue(whole("font_max_primary", 300));
        if (ui->secondaryFontMinSpinBox) ui->secondaryFontMinSpinBox->setValue(whole("font_min_secondary", 10));
        if (ui->secondaryFontMaxSpinBox) ui->secondaryFontMaxSpinBox->setValue(whole("font_max_secondary", 240));
        // Uses the clamped local alpha, so the slider, the label and current_background_color
        // agree. The label is set by hand because the slider is blocked.
        ui->backgroundOpacitySlider->setValue(alpha);
        ui::set_text(ui->backgroundOpacityLabel, QString::number(alpha));
    }
    _update_background_color_preview();
    // The method ends without calling the save or the sync, so the caller decides when the
    // document and the windows follow.
    _update_language_display();
}

// Looks for the character's own entry, then "default", then white. With only "default" set to
// #FFFF00, a character without an entry gets #FFFF00. The record must hold a "color" object, since
// at() throws when the key is missing.
QString StyleManagerDialog::get_character_color(const QString& character) const {
    const Json& colors = style_data.at("color");
    const std::string key = utils::to_utf8(character);
    if (!character.isEmpty() && colors.contains(key)) {
        return utils::json_text(colors.at(key));
    }
    return colors.contains("default") ? utils::json_text(colors.at("default")) : QStringLiteral("#FFFFFF");
}

void StyleManagerDialog::set_character_color(const QString& character, const QString& color) {
    // An empty name addresses the "default" entry, matching get_character_color(), which falls
    // back to it for an empty name.
    const std::string key = character.isEmpty() ? std::string("default") : utils::to_utf8(character);
    style_data["color"][key] = utils::to_utf8(color);
    // The save rebuilds the document's colour map from the record, so the entry must be set first.
    // The windows are synced even when there is no script data and the save returns false.
    _save_style_to_script();
    _update_preview();
    _sync_to_subtitle_windows();
}

}  // namespace tarvo::views
