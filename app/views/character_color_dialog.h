#pragma once
// Character manager dialog: every character of the open script with its
// colour swatch, and the roster commands add, delete (with the character's
// lines), merge near-duplicates and reset colours. Every change is applied
// to the roster at once; the dialog never saves.
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/views/destructive_action_dialog.h"
#include "app/views/fluent_dialog_base.h"

class QDialogButtonBox;
class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarvo::utils {
class CharacterManager;
}

namespace tarvo::views {

class ScriptTableModel;

// Clickable colour swatch of a table cell.
class ColorPreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit ColorPreviewWidget(const QString& color = QStringLiteral("#FFFFFF"), QWidget* parent = nullptr);
    // A text that names no colour gives white.
    void set_color(const QString& color);
    const QString& color() const { return _color_name; }
    const QColor& qcolor() const { return _color; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor _color = QColor(QStringLiteral("#FFFFFF"));
    QString _color_name;
};

class CharacterColorDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // The nested modal questions; Qt's standard dialogs by default.
    struct Prompts {
        std::function<std::optional<QString>(QWidget*, const QString& title, const QString& label)> ask_text;
        std::function<std::optional<QColor>(QWidget*, const QColor& initial)> ask_color;
        std::function<bool(QWidget*, const QString& title, const QString& text)> ask_yes_no;
        std::function<void(QWidget*, const QString& title, const QString& text)> inform;
        std::function<void(QWidget*, const QString& title, const QString& text)> warn;
        std::function<bool(QWidget*, const DestructiveActionDialog::Texts&)> confirm_destructive;
    };
    static Prompts standard_prompts();

    explicit CharacterColorDialog(utils::CharacterManager* color_manager, QWidget* parent = nullptr,
                                  Prompts prompts = standard_prompts());

    // The console's edit-table model and its renumbering, reached after a
    // deletion so that the table shows the script's remaining cues.
    void set_console(ScriptTableModel* script_model, std::function<void()> reindex_all_cues);

    void load_character_colors();
    void open_color_picker_for_row(int row);
    void add_character();
    void remove_character();
    void cleanup_duplicates();
    void reset_colors();
    void on_selection_changed();
    void on_cell_double_clicked(int row, int column);
    void _update_status_label(const QString& selected_character = QString());
    void _update_preview_label(const QString& character_name = QString(),
                               const QString& color = QStringLiteral("#FFFFFF"));

    utils::CharacterManager* color_manager;
    QLabel* title_label = nullptr;
    QLabel* instruction_label = nullptr;
    QFrame* toolbar_card = nullptr;
    QLabel* toolbar_title_label = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* add_character_button = nullptr;
    QPushButton* remove_character_button = nullptr;
    QPushButton* cleanup_duplicates_button = nullptr;
    QPushButton* reset_colors_button = nullptr;
    QFrame* table_card = nullptr;
    QLabel* table_hint_label = nullptr;
    QTableWidget* character_color_table = nullptr;
    QFrame* preview_card = nullptr;
    QLabel* preview_title_label = nullptr;
    QLabel* preview_caption_label = nullptr;
    QLabel* preview_text_label = nullptr;
    QDialogButtonBox* button_box = nullptr;

signals:
    void colors_updated();

private:
    void setup_ui();
    void setup_table();
    void connect_signals();
    void _append_dialog_style();

    Prompts _prompts;
    ScriptTableModel* _script_model = nullptr;
    std::function<void()> _reindex_all_cues;
};

}  // namespace tarvo::views
