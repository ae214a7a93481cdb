/*
 * Holds the subtitle style being edited and pushes it to the subtitle windows. The state is split
 * between style_data, the background colour with its alpha, and the selected languages;
 * get_style_settings() merges the three into one flat record, which each existing window receives
 * through apply_unified_style(). The constructor fills the state and the widgets before it
 * connects any signal, so setting up does not count as editing. Syncing needs a window manager,
 * and handing one over triggers the first sync.
 */
#include "app/views/style_manager_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/ui/ui_style_manager_dialog.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/style_manager_values.h"

namespace tarvo::views {

Q_LOGGING_CATEGORY(lcStyleManagerDialog, "app.views.style_manager_dialog")

using utils::Json;

StyleManagerOwner::~StyleManagerOwner() = default;

// The starting record is the reset record plus a highlight colour; "color" keeps its "default"
// entry.
Json StyleManagerDialog::default_style_data() {
    Json record = reset_style_data();
    record["color"]["highlight"] = "#FF0000";
    return record;
}

// The values here are repeated as fallbacks in get_style_settings(), so a changed default has to
// be changed in both places.
Json StyleManagerDialog::reset_style_data() {
    return Json{{"font", "Arial"},
                {"size", 42},
                {"color", Json{{"default", "#FFFFFF"}}},
                {"position", Json{{"x", 0}, {"y", 0}}},
                {"language_spacing", 15},
                {"line_height", 1.2},
                {"horizontal_margin", 40},
                {"vertical_margin", 40},
                {"alignment", "center"},
                {"scale_min", 0.5},
                {"scale_max", 3.0},
                {"font_min_primary", 12},
                {"font_max_primary", 300},
                {"font_min_secondary", 10},
                {"font_max_secondary", 240}};
}

StyleManagerDialog::StyleManagerDialog(QWidget* parent)
    : FluentFramelessDialogBase(parent), ui(std::make_unique<ui::Ui_StyleManagerDialog>()) {
    // Creates the widgets behind the `ui` pointers; each later step here relies on them.
    ui->setupUi(this);
    _append_dialog_style();
    current_font_color = QColor(QStringLiteral("white"));
    current_background_color = QColor(QStringLiteral("black"));
    current_background_color.setAlpha(200);
    position_offset_x = 0;
    position_offset_y = 0;
    style_data = default_style_data();
    script_data = nullptr;
    subtitle_window_manager = nullptr;
    available_languages = LanguageMap();
    // "original" is a marker for the script's own language, not a language code.
    selected_languages = {QStringLiteral("original")};
    _selected_languages_from_script = false;
    _setup_rehearsal_guidance();
    _update_background_color_preview();
    // Before the wiring, so no handler runs.
    ui->backgroundOpacitySlider->setValue(current_background_color.alpha());
    ui::set_text(ui->backgroundOpacityLabel, QString::number(current_background_color.alpha()));
    _connect_signals();
    setModal(false);
    _update_language_display();
}

// Defined here, where Ui_StyleManagerDialog is a complete type, as unique_ptr needs that to delete
// it.
StyleManagerDialog::~StyleManagerDialog() = default;

// Null when the dialog has no parent or the parent is not a StyleManagerOwner, so callers must
// check the result.
StyleManagerOwner* StyleManagerDialog::owner() const { return dynamic_cast<StyleManagerOwner*>(parentWidget()); }

void StyleManagerDialog::_append_dialog_style() {
    setObjectName(QStringLiteral("StyleManagerDialog"));
    // The selectors go by object name, so a button renamed in the form would lose this look.
    const QString buttons = QStringLiteral(
        "QToolButton#upButton, QToolButton#downButton, QToolButton#leftButton, QToolButton#rightButton, "
        "QToolButton#resetPositionButton");
    const QString hovered = QStringLiteral(
        "QToolButton#upButton:hover, QToolButton#downButton:hover, QToolButton#leftButton:hover, "
        "QToolButton#rightButton:hover, QToolButton#resetPositionButton:hover");
    append_dialog_style(buttons +
                        QStringLiteral(" { color: $accent_text; background: $accent_soft; border: 1px solid "
                                       "transparent; border-radius: 6px; padding: 0; }\n") +
                        hovered + QStringLiteral(" { background: $accent_soft_hover; }"));
}

// Replaces the preview area with a text that points to the theatre mode. A failure is only logged,
// so the dialog still opens without the text.
void StyleManagerDialog::_setup_rehearsal_guidance() {
    try {
        _hide_original_preview_controls();
        if (ui->previewSeparator) {
            ui->previewSeparator->hide();
        }
        rehearsal_guidance_label = new QLabel(this);
        ui::set_text(rehearsal_guidance_label,
                     i18n::tr(QStringLiteral("字幕显示效果已移至剧场模式。\n请在对应字幕屏幕组件中点击“预览/调整字幕样式”，"
                                             "选择物理屏幕后进行微调。")));
        rehearsal_guidance_label->setAlignment(Qt::AlignCenter);
        rehearsal_guidance_label->setWordWrap(true);
        rehearsal_guidance_label->setMinimumHeight(150);
        rehearsal_guidance_label->setStyleSheet(
            QStringLiteral("color: #D5DADD; background: transparent; padding: 18px;"));
        if (QVBoxLayout* layout = ui->previewWidgetLayout) {
            // Inserts before the last item of the layout: with four items the label gets index 3.
            // An empty layout would give -1, which is raised to 0.
            layout->insertWidget(std::max(0, layout->count() - 1), rehearsal_guidance_label);
        }
    } catch (const std::exception& error) {
        qCWarning(lcStyleManagerDialog).noquote()
            << QStringLiteral("初始化剧场排练引导区域失败: ") + QString::fromUtf8(error.what());
    }
}

// The controls are hidden and not deleted, so the `ui` pointers to them stay valid for other code.
void StyleManagerDialog::_hide_original_preview_controls() {
    try {
        for (QWidget* widget : std::vector<QWidget*>{ui->subtitlePreviewLabel, ui->secondarySubtitlePreviewLabel,
                                                     ui->showCharacterNameCheckBox}) {
            if (widget) {
                widget->hide();
            }
        }
        qCDebug(lcStyleManagerDialog) << "hid the in-dialog preview controls";
    } catch (const std::exception& error) {
        qCWarning(lcStyleManagerDialog).noquote()
            << QStringLiteral("隐藏原有预览控件失败: ") + QString::fromUtf8(error.what());
    }
}

// Called once, at the end of construction; a second call would connect each handler twice. The
// spin boxes tested for null are treated as optional, the other widgets must exist.
void StyleManagerDialog::_connect_signals() {
    connect(ui->fontComboBox, &QFontComboBox::currentFontChanged, this, &StyleManagerDialog::_on_font_changed);
    connect(ui->fontSizeSpinBox, &QSpinBox::valueChanged, this, &StyleManagerDialog::_on_font_size_changed);
    if (ui->languageSpacingSpinBox) {
        connect(ui->languageSpacingSpinBox, &QSpinBox::valueChanged, this,
                &StyleManagerDialog::_on_language_spacing_changed);
    }
    if (ui->lineSpacingSpinBox) {
        connect(ui->lineSpacingSpinBox, &QDoubleSpinBox::valueChanged, this,
                &StyleManagerDialog::_on_line_height_changed);
    }
    for (QDoubleSpinBox* box : {ui->scaleMinSpinBox, ui->scaleMaxSpinBox}) {
        if (box) {
            // The new value is dropped because the six limit boxes share one handler that takes no
            // argument.
            connect(box, &QDoubleSpinBox::valueChanged, this, [this] { _on_scaling_params_changed(); });
        }
    }
    for (QSpinBox* box : {ui->primaryFontMinSpinBox, ui->primaryFontMaxSpinBox, ui->secondaryFontMinSpinBox,
                          ui->secondaryFontMaxSpinBox}) {
        if (box) {
            connect(box, &QSpinBox::valueChanged, this, [this] { _on_scaling_params_changed(); });
        }
    }
    connect(ui->fontColorButton, &QPushButton::clicked, this, [this] { _on_font_color_clicked(); });
    connect(ui->backgroundColorButton, &QPushButton::clicked, this, [this] { _on_background_color_clicked(); });
    connect(ui->backgroundOpacitySlider, &QSlider::valueChanged, this,
            &StyleManagerDialog::_on_background_opacity_changed);
    // Screen y grows downwards, so moving up is a negative step.
    connect(ui->upButton, &QToolButton::clicked, this, [this] { _adjust_position(0, -POSITION_STEP); });
    connect(ui->downButton, &QToolButton::clicked, this, [this] { _adjust_position(0, POSITION_STEP); });
    connect(ui->leftButton, &QToolButton::clicked, this, [this] { _adjust_position(-POSITION_STEP, 0); });
    connect(ui->rightButton, &QToolButton::clicked, this, [this] { _adjust_position(POSITION_STEP, 0); });
    connect(ui->resetPositionButton, &QToolButton::clicked, this, [this] { _reset_position(); });
    connect(ui->languageSelectionButton, &QPushButton::clicked, this, [this] { _on_language_selection_clicked(); });
    connect(ui->applyChangesButton, &QPushButton::clicked, this, [this] { _on_apply_changes_clicked(); });
    connect(ui->detectScriptButton, &QPushButton::clicked, this, [this] { _on_detect_script_clicked(); });
}

// Picks one of three looks by alpha: stripes at 0, a plain "#rrggbb" at 255, and rgba() in
// between. The starting colour, black at 200, gives "rgba(0, 0, 0, 200)".
void StyleManagerDialog::_update_background_color_preview() {
    const QColor& c = current_background_color;
    QString sheet;
    if (c.alpha() == 0) {
        // Stripes stand for "transparent".
        sheet = QStringLiteral(
            "QLabel { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 transparent, "
            "stop: 0.25 $surface_hover, stop: 0.25 transparent, stop: 0.5 transparent, stop: 0.5 $surface_hover, "
            "stop: 0.75 $surface_hover, stop: 0.75 transparent, stop: 1 transparent); "
            "border: 1px solid $border_strong; border-radius: 6px; }");
    } else {
        // QColor::name() leaves out the alpha, so it serves only for a fully opaque colour.
        const QString fill = c.alpha() == 255 ? c.name()
                                              : QStringLiteral("rgba(%1, %2, %3, %4)")
                                                    .arg(c.red())
                                                    .arg(c.green())
                                                    .arg(c.blue())
                                                    .arg(c.alpha());
        sheet = QStringLiteral("QLabel { background-color: ") + fill +
                QStringLiteral("; border: 1px solid $border_strong; border-radius: 6px; }");
    }
    ui::themed(ui->backgroundColorPreview, sheet);
}

// Lists the selected languages by display name, in the order of selection. An empty selection gets
// its own text.
void StyleManagerDialog::_update_language_display() {
    if (selected_languages.isEmpty()) {
        ui::set_text(ui->selectedLanguagesLabel, i18n::tr(QStringLiteral("未选择语言")));
        return;
    }
    std::vector<i18n::TextValue> names;
    for (const QString& code : selected_languages) {
        if (code == QLatin1String("original")) {
            names.emplace_back(i18n::tr(QStringLiteral("原始语言")));
            continue;
        }
        QString name;
        // The map runs from display name to code, so the code is searched for and the first match
        // wins. A code that is not on offer is shown as it is.
        for (const auto& [display, offered] : available_languages) {
            if (offered == code) {
                name = display;
                break;
            }
        }
        names.emplace_back(name.isEmpty() ? code : name);
    }
    if (names.size() == 1) {
        ui::set_text(ui->selectedLanguagesLabel, names.front());
    } else {
        ui::set_text(ui->selectedLanguagesLabel, i18n::join_text(QStringLiteral(", "), names));
    }
}

// The first two selected codes become the primary and secondary language, and "original" is passed
// as null. So ["original", "en"] gives primary null, secondary "en" and the second line shown,
// while ["ja"] gives primary "ja" and no second line. Further codes appear only in
// "selected_languages".
Json StyleManagerDialog::_get_language_settings() const {
    Json settings{{"selected_languages", utils::to_json(selected_languages)},
                  {"primary_language", nullptr},
                  {"secondary_language", nullptr},
                  {"show_secondary_language", false}};
    if (!selected_languages.isEmpty() && selected_languages[0] != QLatin1String("original")) {
        settings["primary_language"] = utils::to_utf8(selected_languages[0]);
    }
    if (selected_languages.size() >= 2) {
        if (selected_languages[1] != QLatin1String("original")) {
            settings["secondary_language"] = utils::to_utf8(selected_languages[1]);
        }
        // Set by the count alone: a null secondary language with this flag on means that the
        // second line is the original text.
        settings["show_secondary_language"] = true;
    }
    return settings;
}

// Font, size, colour and position are read with at(), which throws when the key is missing, so
// style_data must hold them. The other style keys fall back to a default, which lets shorter
// records work.
Json StyleManagerDialog::get_style_settings() const {
    const auto value_or = [this](const char* key, const Json& fallback) {
        return style_data.contains(key) ? style_data.at(key) : fallback;
    };
    // One value feeds both "language_spacing" and "line_spacing" below, so the two keys cannot
    // differ.
    const Json spacing = value_or("language_spacing", 15);
    Json settings{
        {"font", style_data.at("font")},
        {"size", style_data.at("size")},
        {"color", style_data.at("color")},
        {"position", style_data.at("position")},
        {"background_color", utils::to_utf8(current_background_color.name())},
        {"background_alpha", current_background_color.alpha()},
        {"alignment", value_or("alignment", "center")},
        {"horizontal_margin", style_values::to_int(value_or("horizontal_margin", 40))},
        {"vertical_margin", style_values::to_int(value_or("vertical_margin", 40))},
        {"language_spacing", spacing},
        {"line_height", value_or("line_height", 1.2)},
        {"line_spacing", spacing},
        {"scale_min", style_values::to_real(value_or("scale_min", 0.5))},
        {"scale_max", style_values::to_real(value_or("scale_max", 3.0))},
        {"font_min_primary", style_values::to_int(value_or("font_min_primary", 12))},
        {"font_max_primary", style_values::to_int(value_or("font_max_primary", 300))},
        {"font_min_secondary", style_values::to_int(value_or("font_min_secondary", 10))},
        {"font_max_secondary", style_values::to_int(value_or("font_max_secondary", 240))},
    };
    // items() refers to the object it is called on, so the record is kept in a variable for the
    // length of the loop. Its keys land at the top level of the settings.
    const Json languages = _get_language_settings();
    for (const auto& [key, value] : languages.items()) {
        settings[key] = value;
    }
    return settings;
}

// Pushes the current style at once, so the windows match the dialog without waiting for an edit.
// Passing null detaches the dialog, and the sync then only logs a warning.
void StyleManagerDialog::set_subtitle_window_manager(core::SubtitleWindowManager* manager) {
    subtitle_window_manager = manager;
    _sync_to_subtitle_windows();
}

// Sends the current style to windows 1 to 3. Exceptions end here in the log, so a failed sync does
// not reach the caller.
void StyleManagerDialog::_sync_to_subtitle_windows() {
    core::SubtitleWindowManager* manager = subtitle_window_manager;
    if (!manager) {
        qCWarning(lcStyleManagerDialog).noquote() << QStringLiteral("subtitle_window_manager 为空，无法同步");
        return;
    }
    try {
        // Built once before the loop, so the windows all get the same record.
        const Json settings = get_style_settings();
        qCDebug(lcStyleManagerDialog).noquote()
            << QStringLiteral("style settings: ") + QString::fromStdString(settings.dump())
            << QStringLiteral("windows: %1").arg(manager->windows.size());
        int synced = 0;
        for (int window_id = 1; window_id <= 3; ++window_id) {
            EnhancedSubtitleWindow* window = manager->get_window(window_id);
            if (!window) {
                qCWarning(lcStyleManagerDialog).noquote() << QStringLiteral("字幕窗口 %1 不存在").arg(window_id);
                // A missing window does not stop the others: with window 2 absent, 1 and 3 are
                // still styled and the count is 2. An exception does end the loop, leaving the
                // later windows with their old style.
                continue;
            }
            window->apply_unified_style(settings);
            ++synced;
            qCDebug(lcStyleManagerDialog).noquote() << QStringLiteral("已同步到字幕窗口 %1").arg(window_id);
        }
        qCDebug(lcStyleManagerDialog).noquote() << QStringLiteral("样式已实时同步到 %1 个窗口").arg(synced);
    } catch (const std::exception& error) {
        qCCritical(lcStyleManagerDialog).noquote()
            << QStringLiteral("实时同步样式到字幕窗口失败: ") + QString::fromUtf8(error.what());
    }
}

// Styles the windows of the manager passed in and leaves the stored one as it was. Unlike the sync
// above it skips missing windows without logging and lets exceptions through to the caller.
void StyleManagerDialog::apply_to_subtitle_windows(core::SubtitleWindowManager* manager) {
    if (!manager) {
        return;
    }
    const Json settings = get_style_settings();
    for (int window_id = 1; window_id <= 3; ++window_id) {
        if (EnhancedSubtitleWindow* window = manager->get_window(window_id)) {
            window->apply_unified_style(settings);
        }
    }
}

// Adds no step of its own to the base class's closing.
void StyleManagerDialog::closeEvent(QCloseEvent* event) { FluentFramelessDialogBase::closeEvent(event); }

}  // namespace tarvo::views
