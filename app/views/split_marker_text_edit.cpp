/*
 * Turns a mouse click into a split position and draws a scissors label over the text there. A
 * click is mapped to a document cursor, then to a code point count, and set_marker_pos() maps that
 * back to pixels.
 */
#include "app/views/split_marker_text_edit.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTextCursor>
#include <algorithm>

#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

SplitMarkerTextEdit::SplitMarkerTextEdit(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setReadOnly(true);
    setPlainText(text);
    setMinimumHeight(72);
    _marker_label = new QLabel(QString::fromUtf8("\u2702\uFE0F"), viewport());
    ui::themed(_marker_label, QStringLiteral("color: $danger; font-size: 16px; font-weight: bold;"));
    _marker_label->hide();
}

void SplitMarkerTextEdit::set_marker_pos(int pos) {
    const QString text = toPlainText();
    const int length = static_cast<int>(utils::code_point_length(text));
    const int clamped = std::max(0, std::min(pos, length));
    _marker_pos = clamped;

    // The document counts UTF-16 units; the marker counts code points.
    const int document_pos = static_cast<int>(utils::code_point_left(text, clamped).size());
    // This cursor is a copy used for measuring; mousePressEvent() places the caret. In "a😀b"
    // marker 2 is document position 3, as the emoji takes two UTF-16 units.
    QTextCursor cursor = textCursor();
    cursor.setPosition(document_pos);
    const QRect caret = cursorRect(cursor);
    // Keeps the label in view: in a 300 pixel viewport a caret at 290 gives 278, and one at 5
    // gives 2.
    const int x = std::max(2, std::min(caret.x() - 8, std::max(2, viewport()->width() - 22)));
    const int y = std::max(2, caret.y() - 20);
    _marker_label->move(x, y);
    _marker_label->show();
    emit markerChanged(clamped);
}

void SplitMarkerTextEdit::mousePressEvent(QMouseEvent* event) {
    const QTextCursor cursor = cursorForPosition(event->position().toPoint());
    setTextCursor(cursor);
    const QString before = toPlainText().left(cursor.position());
    set_marker_pos(static_cast<int>(utils::code_point_length(before)));
    QTextEdit::mousePressEvent(event);
}

}  // namespace tarvo::views
