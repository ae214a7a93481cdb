#pragma once
// The subtitle style manager: a non-modal editor of the open script's
// subtitle style. It keeps one working style record, shows it in its form,
// projects every change at once onto subtitle windows 1 to 3 and writes the
// style into the open document's Style (memory only; files are the console's
// business). It has no preview of its own: a notice points to theatre mode.
#include <QColor>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/utils/json_bridge.h"
#include "app/utils/ordered_map.h"
#include "app/views/fluent_dialog_base.h"

class QCloseEvent;
class QFont;
class QLabel;
class QTableView;

namespace tarvo::core {
class SubtitleWindowManager;
}
namespace tarvo::data {
class ScriptData;
}
namespace tarvo::ui {
class Ui_StyleManagerDialog;
}
namespace tarvo::utils {
class CharacterManager;
}

namespace tarvo::views {

class ScriptTableModel;
class ScriptDetectorDialog;

Q_DECLARE_LOGGING_CATEGORY(lcStyleManagerDialog)

// What the style manager needs of its parent, the console.
class StyleManagerOwner {
public:
    virtual ~StyleManagerOwner();
    virtual data::ScriptData* owner_script_data() const = 0;
    // Named as the console's roster accessor, so one member serves both.
    virtual utils::CharacterManager* character_manager() const = 0;
    // The console keeps the roster the style manager had to create.
    virtual void adopt_character_manager(utils::CharacterManager* manager) = 0;
    // Replaces the colour map of the console's runtime style, when it has one.
    virtual void set_runtime_style_colors(const utils::Json& colors) = 0;
    virtual void _update_character_delegate() = 0;
    // The console's cue table and its model, for bringing a line into view.
    virtual QTableView* owner_script_table() const = 0;
    virtual ScriptTableModel* owner_script_model() const = 0;
};

class StyleManagerDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    using LanguageMap = utils::OrderedMap<QString, QString>;  // display name -> code

    // Pixels one nudge moves the subtitle block.
    static constexpr int POSITION_STEP = 5;

    explicit StyleManagerDialog(QWidget* parent = nullptr);
    ~StyleManagerDialog() override;

    // The working record's defaults (15 keys) and the reset's (no "highlight").
    static utils::Json default_style_data();
    static utils::Json reset_style_data();

    // --- construction
    void _append_dialog_style();
    void _setup_rehearsal_guidance();
    void _hide_original_preview_controls();
    void _connect_signals();

    // --- binding, projection
    void set_subtitle_window_manager(core::SubtitleWindowManager* manager);
    void set_available_languages(const LanguageMap& languages);
    void _sync_to_subtitle_windows();
    void apply_to_subtitle_windows(core::SubtitleWindowManager* manager);
    utils::Json _get_language_settings() const;
    utils::Json get_style_settings() const;

    // --- metric controls
    void _on_font_changed(const QFont& font);
    void _on_font_size_changed(int size);
    void _on_language_spacing_changed(int spacing);
    void _on_line_height_changed(double line_height);
    void _on_scaling_params_changed();
    void _adjust_position(int dx, int dy);
    void _reset_position();
    void _on_apply_changes_clicked();

    // --- colours
    void _on_font_color_clicked();
    void _on_character_colors_updated();
    void _on_background_color_clicked();
    void _on_background_opacity_changed(int value);

    // --- languages
    void _on_second_language_changed(int state);
    void _on_language_selection_clicked();
    void _on_languages_selected(const QStringList& languages);
    QStringList get_selected_languages() const { return selected_languages; }
    void _update_language_display();
    void _update_preview_languages() {}
    void _update_background_color_preview();
    void _update_preview() {}

    // --- exchange with the console and the document
    utils::Json get_current_style() const;
    void apply_style(const utils::Json& style_dict);
    void update_from_runtime_style(const utils::Json& style_data,
                                   const std::optional<QStringList>& selected_languages = std::nullopt);
    void set_script_data(data::ScriptData* script_data);
    void _load_style_from_script();
    void _initialize_default_style();
    bool _save_style_to_script();
    QString get_character_color(const QString& character) const;
    void set_character_color(const QString& character, const QString& color);

    // --- line style check and line navigation in the console's cue table
    void _on_detect_script_clicked();
    void _on_jump_to_line(int row);
    void _on_highlight_lines(const QSet<int>& problem_rows);

    StyleManagerOwner* owner() const;

    std::unique_ptr<ui::Ui_StyleManagerDialog> ui;
    QColor current_font_color;
    QColor current_background_color;
    int position_offset_x = 0;
    int position_offset_y = 0;
    utils::Json style_data;
    QPointer<data::ScriptData> script_data;
    QPointer<core::SubtitleWindowManager> subtitle_window_manager;
    LanguageMap available_languages;
    QStringList selected_languages{QStringLiteral("original")};
    bool _selected_languages_from_script = false;
    QLabel* rehearsal_guidance_label = nullptr;
    // Created at the first check request and reused from then on.
    QPointer<ScriptDetectorDialog> detector_dialog;

    // Test support: stands in for Qt's colour picker (invalid = cancelled).
    static void set_color_picker_for_tests(std::function<QColor(const QColor&, QWidget*, const QString&)> picker);

signals:
    void languageSelectionChanged();
    void styleChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace tarvo::views
