#pragma once
// Delegate of the edit table's text columns: row-block painting, and a
// fixed-size plain-text editor laid over the cell and kept inside the view.
#include "app/ui/native/rows.h"

namespace tarvo::views {

class MultiLineTextDelegate : public ui::native::RowBlockDelegate {
    Q_OBJECT
public:
    static constexpr int EDITOR_WIDTH = 500;
    static constexpr int EDITOR_HEIGHT = 200;

    explicit MultiLineTextDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Hands the plain text over unchanged; trimming and validation are the model's.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
};

}  // namespace tarvo::views
