/*
 * Checks the delegate that edits a table's name column with a combo box. The tests cover its name
 * list first, then refreshing that list from a model, and last one whole edit: create the editor,
 * load it, commit its text and place it. The cues are shared with the table model, so a commit can
 * be read straight from the cue.
 */
#include "app/views/character_delegate.h"

#include <QComboBox>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/views/script_table_model.h"

using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::views::CharacterDelegate;
using tarvo::views::ScriptTableModel;

TEST(CharacterDelegate, NameListStaysSortedAndDistinct) {
    CharacterDelegate d;
    EXPECT_TRUE(d.get_character_list().isEmpty());
    // The repeated "b" collapses while the empty string stays as an entry, and upper case sorts
    // before lower case, giving "", "A", "b".
    d.set_character_list({"b", "A", "b", ""});
    EXPECT_EQ(d.get_character_list(), (QStringList{"", "A", "b"}));
    d.add_character("");
    d.add_character("B");
    EXPECT_EQ(d.get_character_list(), (QStringList{"", "A", "B", "b"}));
    d.remove_character("nobody");
    d.remove_character("");
    EXPECT_EQ(d.get_character_list(), (QStringList{"A", "B", "b"}));
    // Appending to the returned list must not reach the delegate's own list, so its size stays at
    // 3.
    QStringList copy = d.get_character_list();
    copy << "Z";
    EXPECT_EQ(d.get_character_list().size(), 3);
}

TEST(CharacterDelegate, RefreshOnlyAddsTrimmedTextsOfColumnOne) {
    QStandardItemModel model(4, 2);
    model.setData(model.index(0, 1), " Anna ");
    model.setData(model.index(1, 1), "   ");
    // A numeric cell adds no name, so "7" is absent from the expected list.
    model.setData(model.index(2, 1), 7);
    CharacterDelegate d;
    d.set_character_list({"Zed"});
    d.update_characters_from_model(&model);
    EXPECT_EQ(d.get_character_list(), (QStringList{"Anna", "Zed"}));
    model.setData(model.index(0, 1), "Bob");
    // With auto update off the refresh does nothing, so "Bob" is not added.
    d.set_auto_update(false);
    d.update_characters_from_model(&model);
    EXPECT_EQ(d.get_character_list(), (QStringList{"Anna", "Zed"}));
}

TEST(CharacterDelegate, EditorPicksOrTypesAndCommitsThroughTheModel) {
    auto cues = std::make_shared<CueList>();
    cues->push_back(std::make_shared<Cue>(1, QString("Anna"), "x"));
    cues->push_back(std::make_shared<Cue>(2, QString("anna"), "y"));
    ScriptTableModel model(cues);
    CharacterDelegate d;
    d.set_character_list({"Anna"});
    QWidget parent;
    QStyleOptionViewItem option;
    const QModelIndex first = model.index(0, 1);
    auto* combo = qobject_cast<QComboBox*>(d.createEditor(&parent, option, first));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), 2);  // "anna" merged from the model
    d.setEditorData(combo, first);
    EXPECT_EQ(combo->currentText(), "Anna");

    combo->setEditText("  New One ");
    d.setModelData(combo, &model, first);
    EXPECT_EQ(cues->at(0)->character, "New One");
    EXPECT_TRUE(d.get_character_list().contains("New One"));

    // A blank commit is refused by the model and changes nothing.
    combo->setEditText("  ");
    d.setModelData(combo, &model, first);
    EXPECT_EQ(cues->at(0)->character, "New One");

    option.rect = QRect(5, 6, 100, 18);
    // A cell 18 high is raised to 25, while one 40 high keeps its height.
    d.updateEditorGeometry(combo, option, first);
    EXPECT_EQ(combo->geometry(), QRect(5, 6, 100, 25));
    option.rect = QRect(5, 6, 100, 40);
    d.updateEditorGeometry(combo, option, first);
    EXPECT_EQ(combo->geometry().height(), 40);
}
