/*
 * Adjusts the style option for cells in the ID column once the base delegate has filled it.
 */
#include "app/views/cue_row_delegate.h"

#include <QPalette>

#include "app/ui/theme.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

void CueRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    ui::native::RowBlockDelegate::initStyleOption(option, index);
    if (index.column() == ScriptTableModel::COLUMN_ID) {
        // Setting every colour group keeps the text muted in inactive and disabled states.
        option->palette.setColor(QPalette::All, QPalette::Text, ui::color(QStringLiteral("text_muted")));
    }
}

}  // namespace tarvo::views
