#pragma once
// Editor of the character column: an editable combo box over the known
// character names, so that a name can be picked or typed; a committed new
// name joins the list. Names are drawn in the theme's brand colour over
// the row block.
#include <QStringList>

#include "app/ui/native/rows.h"

namespace tarvo::views {

class CharacterDelegate : public ui::native::RowBlockDelegate {
    Q_OBJECT
public:
    explicit CharacterDelegate(QObject* parent = nullptr);

    void set_character_list(const QStringList& characters);
    QStringList get_character_list() const { return _character_list; }
    void add_character(const QString& character);
    void remove_character(const QString& character);
    // Merges the trimmed names of column 1 of the shown rows (only adds).
    void update_characters_from_model(const QAbstractItemModel* model);
    void set_auto_update(bool enabled);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    // The list is refreshed from const editor callbacks, as Qt declares them.
    mutable QStringList _character_list;
    bool _auto_update = true;
    void _add_character(const QString& character) const;
    void _refresh_from(const QAbstractItemModel* model) const;
};

}  // namespace tarvo::views
