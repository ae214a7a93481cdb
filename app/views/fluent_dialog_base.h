#pragma once
// Themed dialog base: the shared dialog style sheet followed by the
// dialog's own "$token" rule templates, composed again on every theme
// switch. Until the frameless window chrome exists the dialog keeps the
// system caption (the chrome's "system" frame mode): no title strip, no
// generated headline, content margins as designed.
#include <QDialog>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <optional>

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

// Size of a window after its one-time growth on first show: the designed
// size grown by `growth` (the width never below the size hint), capped at
// `screen_share` of the available area when there is a screen, then held
// inside the window's own limits (the minimum wins). Products are rounded
// half to even.
QSize grown_default_size(const QSize& designed, int hint_width, const QSize& minimum, const QSize& maximum,
                         const std::optional<QRect>& available, double growth = 1.15, double screen_share = 0.85);

class FluentFramelessDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit FluentFramelessDialogBase(QWidget* parent = nullptr);

    // Records the template (once per text) and sets the composed sheet.
    void append_dialog_style(const QString& style_template);
    const QStringList& dialog_style_templates() const { return _dialog_style_templates; }

    static constexpr double DEFAULT_SIZE_GROWTH = 1.15;
    static constexpr double MAX_SCREEN_SHARE = 0.85;

protected:
    void showEvent(QShowEvent* event) override;
    void _after_first_show();
    void _grow_default_size();
    // Base sheet; a dialog may replace it.
    virtual QString _base_dialog_qss(bool dark) const;
    QString _compose_dialog_qss() const;
    virtual void _apply_fluent_style();
    void _on_theme_changed();

private:
    QStringList _dialog_style_templates;
    std::optional<QSize> _designed_size;
    bool _default_size_settled = false;
};

}  // namespace tarvo::views
