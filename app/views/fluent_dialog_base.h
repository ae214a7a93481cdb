#pragma once
// Themed dialog base: the shared dialog style sheet followed by the
// dialog's own "$token" rule templates, composed again on every theme
// switch. Until the frameless window chrome exists the dialog keeps the
// system caption (the chrome's "system" frame mode): no title strip, no
// generated headline, content margins as designed.
#include <QDialog>
#include <QStringList>

#include "app/i18n/localized_text.h"

class QLabel;
class QPushButton;

namespace tarvo::ui {
class Palette;
}

namespace tarvo::views {

// The shared dialog rules for the light (false) or dark (true) palette,
// colours written in.
QString _build_dialog_qss(bool dark);

// Dialog parts whose text follows the interface language: a label with an
// object name (empty for none), an optional style role and word wrap; a
// push button.
QLabel* make_role_label(const i18n::TextValue& text, const QString& object_name, const char* role, QWidget* parent,
                        bool word_wrap = false);
QPushButton* make_text_button(const i18n::TextValue& text, QWidget* parent);

class FluentFramelessDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit FluentFramelessDialogBase(QWidget* parent = nullptr);

    // Records the template (once per text) and sets the composed sheet.
    void append_dialog_style(const QString& style_template);
    const QStringList& dialog_style_templates() const { return _dialog_style_templates; }

protected:
    // Base sheet; a dialog may replace it.
    virtual QString _base_dialog_qss(bool dark) const;
    QString _compose_dialog_qss() const;
    virtual void _apply_fluent_style();
    void _on_theme_changed();

private:
    QStringList _dialog_style_templates;
};

}  // namespace tarvo::views
