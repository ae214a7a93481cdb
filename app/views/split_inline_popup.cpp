/*
 * Builds a pop-up with one marker box for the source line and one for each translation column,
 * then turns the clicked markers into a single split request. The boxes hold the marker state
 * themselves; it is read only on confirming, by button or Enter. A bad source marker keeps the
 * pop-up open with a red hint, while a good one is emitted together with the translation markers
 * before the window closes.
 */
#include "app/views/split_inline_popup.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/models/models.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"
#include "app/views/split_marker_text_edit.h"

namespace tarvo::views {

namespace {
// Qt style sheets know no $ names, so both sheets go through ui::themed() and not straight to
// setStyleSheet().
const char* const POPUP_QSS =
    "QFrame { background: $surface; border: 1px solid $border; border-radius: 8px; }"
    "QLabel { color: $text; border: none; }"
    "QTextEdit { background: $field; color: $text; border: 1px solid $border_strong; border-radius: 4px; "
    "selection-background-color: $accent_soft; selection-color: $text; }"
    "QPushButton { padding: 5px 10px; border: 1px solid $border_strong; border-radius: 6px; "
    "background: $surface_alt; color: $text; }"
    "QPushButton:hover { background: $accent_soft; border-color: $accent_border; }"
    "QPushButton:pressed { background: $accent_soft_hover; }";
// Set on the button itself, so it wins over the QPushButton rules inherited from the pop-up's
// sheet.
const char* const CONFIRM_QSS =
    "QPushButton { padding: 5px 10px; border: 1px solid $accent; border-radius: 6px; background: $accent; "
    "color: $on_accent; }"
    "QPushButton:hover { background: $accent_hover; border-color: $accent_hover; }"
    "QPushButton:pressed { background: $accent_pressed; border-color: $accent_pressed; }"
    "QPushButton:disabled { background: $surface_hover; border-color: $border; color: $text_disabled; }";
}  // namespace

// Qt::Popup makes a click outside the window close it, which like Cancel emits no request.
SplitInlinePopup::SplitInlinePopup(const models::Cue& cue,
                                   const utils::OrderedMap<QString, QString>& translation_columns, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setFrameShape(QFrame::StyledPanel);
    setLineWidth(1);
    ui::themed(this, QString::fromLatin1(POPUP_QSS));

    _source_editor = new SplitMarkerTextEdit(cue.line, this);
    _hint_label = new QLabel(this);
    ui::set_text(_hint_label,
                 i18n::tr(QString::fromUtf8("先在源语言点一个✂️，再在翻译语言点✂️（可选），按 Enter 或点击确认")));
    ui::themed(_hint_label, QStringLiteral("color: $text_secondary;"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto* title = new QLabel(this);
    ui::set_text(title, i18n::tr(QString::fromUtf8("台词切分")));
    ui::themed(title, QStringLiteral("color: $text; font-weight: bold; font-size: $font_body;"));
    layout->addWidget(title);
    layout->addWidget(_hint_label);
    auto* source_label = new QLabel(this);
    ui::set_text(source_label, i18n::tr(QString::fromUtf8("源语言")));
    layout->addWidget(source_label);
    layout->addWidget(_source_editor);

    for (const auto& [display_name, code] : translation_columns) {
        // The column's display name is shown as it is, untranslated.
        layout->addWidget(new QLabel(display_name, this));
        auto* editor = new SplitMarkerTextEdit(cue.translation.value(code), this);
        // Keyed by language code, not by display name, because the request reports positions by
        // code.
        _translation_editors.set(code, editor);
        layout->addWidget(editor);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _cancel_btn = new QPushButton(this);
    ui::set_text(_cancel_btn, i18n::tr(QString::fromUtf8("取消")));
    _confirm_btn = new QPushButton(this);
    ui::set_text(_confirm_btn, i18n::tr(QString::fromUtf8("确认切分 (Enter)")));
    _confirm_btn->setDefault(true);
    ui::themed(_confirm_btn, QString::fromLatin1(CONFIRM_QSS));
    buttons->addWidget(_cancel_btn);
    buttons->addWidget(_confirm_btn);
    layout->addLayout(buttons);

    connect(_cancel_btn, &QPushButton::clicked, this, &QWidget::close);
    connect(_confirm_btn, &QPushButton::clicked, this, &SplitInlinePopup::_on_confirm);
}

// A QFrame has no default-button handling as QDialog has, so Enter is caught here. Key_Return is
// the main key and Key_Enter the one on the keypad.
void SplitInlinePopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _on_confirm();
        return;
    }
    QFrame::keyPressEvent(event);
}

void SplitInlinePopup::_on_confirm() {
    const std::optional<int> source = _source_editor->marker_pos();
    const int length = static_cast<int>(utils::code_point_length(_source_editor->toPlainText()));
    // Both halves must keep at least one code point: a line of length 4 accepts 1, 2 and 3, while
    // 0 and 4 would leave one side empty. The test for a missing marker comes first because the
    // others read its value.
    if (!source || *source <= 0 || *source >= length) {
        ui::set_text(_hint_label, i18n::tr(QString::fromUtf8("源语言切分点无效：请在文本中间点击一个✂️")));
        ui::themed(_hint_label, QStringLiteral("color: $danger;"));
        return;
    }
    Positions positions;
    for (const auto& [code, editor] : _translation_editors) {
        // A box without a marker is left out of the map. A marker that was set is passed on as it
        // is, so it can be anywhere in 0..length, both ends included.
        if (const std::optional<int> marker = editor->marker_pos()) positions.set(code, *marker);
    }
    // Directly connected receivers run before close(), while the pop-up is still open.
    emit confirmRequested(*source, positions);
    close();
}

}  // namespace tarvo::views
