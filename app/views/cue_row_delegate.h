#pragma once
// Default delegate of the edit table: cells on the row block, the cue number
// in the theme's muted text colour.
#include "app/ui/native/rows.h"

namespace tarvo::views {

class CueRowDelegate : public ui::native::RowBlockDelegate {
    Q_OBJECT
public:
    using ui::native::RowBlockDelegate::RowBlockDelegate;

protected:
    // The colour is looked up on every call, so it follows a theme switch.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace tarvo::views
