/*
 * Edits a table cell as multi-line plain text in a box larger than the cell. The view asks for the
 * editor, has it filled from the model's edit role and placed over the cell, and on commit has the
 * text written back under the same role. The delegate holds no editing state of its own: the text
 * lives in the editor widget until it reaches the model.
 */
#include "app/views/multi_line_text_delegate.h"

#include <QTextEdit>
#include <algorithm>

#include "app/ui/theme.h"

namespace tarvo::views {

namespace {
const char* const EDITOR_QSS =
    "QTextEdit { border: 2px solid $accent; border-radius: 6px; padding: 8px; background-color: $field; "
    "color: $text; font-size: 12pt; }\n"
    "QTextEdit:focus { border: 2px solid $accent_hover; }\n";
}

MultiLineTextDelegate::MultiLineTextDelegate(QObject* parent) : ui::native::RowBlockDelegate(parent) {}

QWidget* MultiLineTextDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex&) const {
    auto* editor = new QTextEdit(parent);
    // Keeps pasted formatting out, so the editor shows the same plain text that setModelData will
    // hand over.
    editor->setAcceptRichText(false);
    editor->setWordWrapMode(QTextOption::WordWrap);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor->setMinimumSize(250, 100);
    // Equal to the height set in updateEditorGeometry; a smaller maximum would cut that geometry
    // short.
    editor->setMaximumHeight(EDITOR_HEIGHT);
    ui::themed(editor, QString::fromLatin1(EDITOR_QSS));
    return editor;
}

void MultiLineTextDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* text_edit = qobject_cast<QTextEdit*>(editor);
    if (!text_edit || !index.model()) return;
    const QVariant value = index.model()->data(index, Qt::EditRole);
    // An invalid value leaves the new editor empty.
    if (value.isValid()) text_edit->setPlainText(value.toString());
}

void MultiLineTextDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* text_edit = qobject_cast<QTextEdit*>(editor);
    if (!text_edit || !model) return;
    model->setData(index, text_edit->toPlainText(), Qt::EditRole);
}

// Starts at the cell's top left corner and shifts back only as far as needed. In an 800 by 600
// parent a cell at (400, 450) would reach 900 and 650, so the editor moves to (300, 400). A parent
// only 450 wide would give -50, which is raised to 0, so the editor's start stays visible.
void MultiLineTextDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex&) const {
    int x = option.rect.left();
    int y = option.rect.top();
    if (const QWidget* parent = editor->parentWidget()) {
        // Strict tests: an editor that exactly meets an edge stays put.
        if (x + EDITOR_WIDTH > parent->width()) x = std::max(0, parent->width() - EDITOR_WIDTH);
        if (y + EDITOR_HEIGHT > parent->height()) y = std::max(0, parent->height() - EDITOR_HEIGHT);
    }
    editor->setGeometry(x, y, EDITOR_WIDTH, EDITOR_HEIGHT);
}

}  // namespace tarvo::views
