#include "app/views/fluent_dialog_base.h"

#include <QLabel>
#include <QPushButton>

#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::views {

QString _build_dialog_qss(bool dark) {
    const ui::Palette& p = dark ? ui::DARK_PALETTE : ui::LIGHT_PALETTE;
    static const QString TEMPLATE = QStringLiteral(
        "QDialog { background-color: $surface; color: $text; }\n"
        "QLabel { color: $text; }\n"
        "QLabel[role=\"headline\"] { font-size: 20px; font-weight: 700; color: $text; }\n"
        "QLabel[role=\"section\"] { font-size: 13px; font-weight: 700; color: $text; }\n"
        "QLabel[role=\"caption\"], QLabel[role=\"hint\"] { font-size: 12px; color: $text_secondary; }\n"
        "QFrame { background: transparent; }\n"
        "QFrame[role=\"tile\"] { background-color: $chrome_tile; border-radius: 10px; }\n"
        "QPushButton { background-color: $accent_soft; color: $accent_text; border: 1px solid $border;"
        " border-radius: $radius_sm; padding: 6px 14px; }\n"
        "QPushButton:hover { background-color: $accent_soft_hover; }\n"
        "QPushButton:disabled { background-color: $surface_hover; color: $text_disabled; }\n"
        "QPushButton[variant=\"primary\"], QPushButton[default=\"true\"] { background-color: $accent;"
        " color: $on_accent; border: none; }\n"
        "QPushButton[variant=\"primary\"]:hover, QPushButton[default=\"true\"]:hover { background-color: $accent_hover; }\n"
        "QPushButton[variant=\"primary\"]:pressed, QPushButton[default=\"true\"]:pressed {"
        " background-color: $accent_pressed; }\n"
        "QPushButton[variant=\"danger\"] { background-color: $danger_fill; color: $on_danger; border: none; }\n"
        "QPushButton[variant=\"danger\"]:hover { background-color: $danger_fill_hover; }\n"
        "QDialogButtonBox QPushButton { min-width: 80px; }\n"
        "QListView::indicator, QListWidget::indicator { width: 16px; height: 16px; }\n"
        "QListView::item, QListWidget::item { padding: 6px 8px; }\n");
    return ui::qss(TEMPLATE, &p);
}

QLabel* make_role_label(const i18n::TextValue& text, const QString& object_name, const char* role, QWidget* parent,
                        bool word_wrap) {
    auto* label = new QLabel(parent);
    if (!object_name.isEmpty()) label->setObjectName(object_name);
    if (role) label->setProperty("role", QString::fromLatin1(role));
    label->setWordWrap(word_wrap);
    ui::set_text(label, text);
    return label;
}

QPushButton* make_text_button(const i18n::TextValue& text, QWidget* parent) {
    auto* button = new QPushButton(parent);
    ui::set_text(button, text);
    return button;
}

FluentFramelessDialogBase::FluentFramelessDialogBase(QWidget* parent) : QDialog(parent) {
    _apply_fluent_style();
    connect(ui::events(), &ui::ThemeEvents::changed, this, [this] { _on_theme_changed(); });
}

QString FluentFramelessDialogBase::_base_dialog_qss(bool dark) const { return _build_dialog_qss(dark); }

QString FluentFramelessDialogBase::_compose_dialog_qss() const {
    QStringList extra;
    for (const QString& t : _dialog_style_templates) extra << ui::qss(t);
    const QString base = _base_dialog_qss(ui::is_dark());
    return extra.isEmpty() ? base : base + QLatin1Char('\n') + extra.join(QLatin1Char('\n'));
}

void FluentFramelessDialogBase::_apply_fluent_style() { setStyleSheet(_compose_dialog_qss()); }

void FluentFramelessDialogBase::append_dialog_style(const QString& style_template) {
    if (!_dialog_style_templates.contains(style_template)) _dialog_style_templates.append(style_template);
    setStyleSheet(_compose_dialog_qss());
}

void FluentFramelessDialogBase::_on_theme_changed() { _apply_fluent_style(); }

}  // namespace tarvo::views
