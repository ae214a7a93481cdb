/*
 * Edits a name cell through a combo box over one sorted list of distinct names that the delegate
 * keeps between edits. When an editor opens, names found in the model are merged into that list
 * and the combo is filled from it. The cell's text is then selected or shown, and on commit the
 * trimmed text goes to the model first and joins the list only if the model took it. Because Qt
 * declares these callbacks const, the list is mutable and the helpers that change it are const
 * too.
 */
#include "app/views/character_delegate.h"

#include <QComboBox>
#include <QLoggingCategory>
#include <QSet>
#include <algorithm>
#include <exception>

#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcCharacterDelegate, "app.views.character_delegate")

namespace tarvo::views {

namespace {
constexpr int MIN_EDITOR_HEIGHT = 25;

// Whatever adds names sorts them through here, so two lists with the same names are also equal
// element by element. _refresh_from relies on that to detect a change.
void sort_names(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return utils::compare_code_points(a, b) < 0; });
}

QString list_text(const QStringList& names) {
    QStringList quoted;
    for (const QString& n : names) quoted << QStringLiteral("'%1'").arg(n);
    return QStringLiteral("[%1]").arg(quoted.join(QStringLiteral(", ")));
}

// The $ names are theme placeholders and not style sheet syntax, so this text has to go through
// ui::themed rather than straight to setStyleSheet.
const QString EDITOR_STYLE = QStringLiteral(
    "QComboBox { border: 1px solid $accent; border-radius: 4px; padding: 2px 5px; background-color: $field;"
    " color: $text; }\n"
    "QComboBox:focus { border: 2px solid $accent; }\n"
    "QComboBox::drop-down { border: none; width: 20px; }\n"
    "QComboBox::down-arrow { image: none; border: 2px solid $text_secondary; border-top: none; border-right: none;"
    " width: 6px; height: 6px; margin: 2px; transform: rotate(-45deg); }");
}  // namespace

CharacterDelegate::CharacterDelegate(QObject* parent) : RowBlockDelegate(parent) {}

// Replaces the list instead of merging into it. The set drops duplicates but also loses the order,
// hence the sort: B, A, B becomes A, B.
void CharacterDelegate::set_character_list(const QStringList& characters) {
    QStringList names = QStringList(QSet<QString>(characters.begin(), characters.end()).values());
    sort_names(names);
    _character_list = names;
    qCDebug(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 设置角色列表 ") + list_text(_character_list);
}

// Empty and known names are ignored. The comparison is exact and case-sensitive, so "Bob" and
// "bob" become two entries.
void CharacterDelegate::_add_character(const QString& character) const {
    if (character.isEmpty() || _character_list.contains(character)) return;
    _character_list.append(character);
    sort_names(_character_list);
    qCDebug(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 添加角色 '%1'").arg(character);
}

void CharacterDelegate::add_character(const QString& character) { _add_character(character); }

// Removing one entry is enough because the list holds no duplicates. With auto update on, the name
// returns at the next refresh if a row of the model still has it.
void CharacterDelegate::remove_character(const QString& character) {
    if (!_character_list.removeOne(character)) return;
    qCDebug(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 移除角色 '%1'").arg(character);
}

// While this is off, neither opening an editor nor update_characters_from_model reads the model;
// names committed through an editor still join the list.
void CharacterDelegate::set_auto_update(bool enabled) {
    _auto_update = enabled;
    qCDebug(lcCharacterDelegate).noquote()
        << QStringLiteral("CharacterDelegate: 自动更新设置为 ") + (enabled ? QStringLiteral("True") : QStringLiteral("False"));
}

void CharacterDelegate::update_characters_from_model(const QAbstractItemModel* model) { _refresh_from(model); }

void CharacterDelegate::_refresh_from(const QAbstractItemModel* model) const {
    if (!_auto_update || !model) return;
    try {
        // Starting from the current names makes this a union, so names that no row uses are kept.
        // With A and C listed and rows " B ", "" and "A", the result is A, B, C.
        QSet<QString> names(_character_list.begin(), _character_list.end());
        for (int row = 0; row < model->rowCount(); ++row) {
            const QVariant value = model->data(model->index(row, 1), Qt::DisplayRole);
            // Only cells that really hold a string count; a number would otherwise be converted to
            // text and offered as a name.
            if (value.typeId() != QMetaType::QString) continue;
            const QString name = utils::strip(value.toString());
            if (!name.isEmpty()) names.insert(name);
        }
        QStringList merged = names.values();
        sort_names(merged);
        if (merged != _character_list) {
            _character_list = merged;
            qCDebug(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 合并更新角色列表 ") + list_text(merged);
        }
    } catch (const std::exception& error) {
        qCCritical(lcCharacterDelegate).noquote()
            << QStringLiteral("CharacterDelegate: 自动更新角色列表失败: ") + QString::fromUtf8(error.what());
    }
}

QWidget* CharacterDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    try {
        // The refresh has to come before addItems, so that names entered in other rows are already
        // among the choices.
        if (index.model()) _refresh_from(index.model());
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // This policy only affects the items of this one combo; the delegate's own list grows in
        // setModelData.
        combo->setInsertPolicy(QComboBox::InsertAlphabetically);
        combo->addItems(_character_list);
        ui::themed(combo, EDITOR_STYLE);
        qCDebug(lcCharacterDelegate).noquote()
            << QStringLiteral("CharacterDelegate: 创建编辑器，角色选项: ") + list_text(_character_list);
        return combo;
    } catch (const std::exception& error) {
        qCCritical(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 创建编辑器失败: ") + QString::fromUtf8(error.what());
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
}

void CharacterDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    const QVariant value = index.model() ? index.model()->data(index, Qt::EditRole) : QVariant();
    const QString text = value.isValid() ? value.toString() : QString();
    const int position = combo->findText(text);
    if (position >= 0) {
        combo->setCurrentIndex(position);
    } else {
        // A filled combo starts on its first item, so a text outside the list, including an empty
        // one, must be put in explicitly or the cell would seem to hold that first name.
        combo->setEditText(text);
    }
    qCDebug(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 设置编辑器数据为 '%1'").arg(text);
}

void CharacterDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    try {
        const QString value = utils::strip(combo->currentText());
        // The model decides first: a name it rejects is logged and never offered later. An empty
        // text is still written, which clears the cell, but it does not join the list.
        if (model->setData(index, value, Qt::EditRole)) {
            if (!value.isEmpty() && !_character_list.contains(value)) _add_character(value);
            qCDebug(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 设置模型数据为 '%1'").arg(value);
        } else {
            qCWarning(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 设置模型数据失败 '%1'").arg(value);
        }
    } catch (const std::exception& error) {
        qCCritical(lcCharacterDelegate).noquote() << QStringLiteral("CharacterDelegate: 设置模型数据失败: ") + QString::fromUtf8(error.what());
        QStyledItemDelegate::setModelData(editor, model, index);
    }
}

void CharacterDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
    QRect rect = option.rect;
    // Only the height grows and the top edge stays: in a row of 18 pixels the editor is 25 high
    // and covers 7 pixels below the row, while a row of 40 keeps its 40.
    rect.setHeight(std::max(rect.height(), MIN_EDITOR_HEIGHT));
    editor->setGeometry(rect);
}

void CharacterDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    RowBlockDelegate::initStyleOption(option, index);
    // Set after the base call, which fills the option from the index and could otherwise overwrite
    // the colour. All palette groups get it, so inactive and disabled views show the same text
    // colour.
    option->palette.setColor(QPalette::All, QPalette::Text, ui::color(QStringLiteral("brand")));
}

}  // namespace tarvo::views
