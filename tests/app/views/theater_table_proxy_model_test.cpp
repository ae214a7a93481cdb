/*
 * Checks a proxy laid over the script table model that replaces the number column, column 0, with
 * each line's 1-based position in the whole script. The tests attach a source model to the proxy,
 * then change the character filter on the source and read the result through the proxy. Number
 * cells must keep their whole-script position under the filter, and other columns, headers and
 * flags are compared with what the source returns.
 */
#include "app/views/theater_table_proxy_model.h"

#include <gtest/gtest.h>

#include "app/views/script_table_model.h"
#include "support/chinese_interface.h"

using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::views::ScriptTableModel;
using tarvo::views::TheaterTableProxyModel;

namespace {
// Ids start at 107 and rise by 7, so an id can't be mistaken for a position: the first line has id
// 107 but must show as 1.
std::shared_ptr<CueList> cues_of(const QStringList& characters) {
    auto list = std::make_shared<CueList>();
    qint64 id = 100;
    for (const QString& c : characters) list->push_back(std::make_shared<Cue>(id += 7, c, "line " + c));
    return list;
}
using TheaterTableProxyModelTest = tarvo::testing::ChineseInterfaceTest;
}  // namespace

TEST_F(TheaterTableProxyModelTest, NumbersArePositionsInTheWholeScript) {
    QStringList characters;
    // The zero-based places 3, 7 and 12 give the numbers 4, 8 and 13 once only Ada's lines are
    // left.
    for (int i = 0; i < 42; ++i) characters << (i == 3 || i == 7 || i == 12 ? "Ada" : "Bo");
    ScriptTableModel source(cues_of(characters));
    TheaterTableProxyModel proxy;
    proxy.setSourceModel(&source);
    EXPECT_EQ(proxy.data(proxy.index(0, 0)).toString(), "1");
    EXPECT_EQ(proxy.data(proxy.index(41, 0)).toString(), "42");
    // toString() would also turn an integer into "42", so the type is checked separately.
    EXPECT_EQ(proxy.data(proxy.index(41, 0)).typeId(), QMetaType::QString);

    source.set_character_filter(ScriptTableModel::CharacterSet{"Ada"});
    ASSERT_EQ(proxy.rowCount(), 3);
    const char* expected[] = {"4", "8", "13"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(proxy.data(proxy.index(row, 0)).toString(), expected[row]);
        EXPECT_EQ(proxy.data(proxy.index(row, 0), Qt::EditRole).toString(), expected[row]);
        EXPECT_EQ(proxy.data(proxy.index(row, 1)), source.data(source.index(row, 1))) << "other columns pass";
    }
    // Only rows 0 to 2 exist under this filter.
    EXPECT_FALSE(proxy.data(proxy.index(5, 0)).isValid()) << "beyond the filtered list";
    source.set_character_filter(ScriptTableModel::CharacterSet{});
    EXPECT_EQ(proxy.rowCount(), 0) << "an empty filter is still a filter";
    source.clear_character_filter();
    EXPECT_EQ(proxy.data(proxy.index(5, 0)).toString(), "6");
}

TEST_F(TheaterTableProxyModelTest, ToolTipAndHeaderOfTheNumberColumn) {
    ScriptTableModel source(cues_of({"Ada", "Bo"}));
    TheaterTableProxyModel proxy;
    proxy.setSourceModel(&source);
    EXPECT_EQ(proxy.data(proxy.index(0, 0), Qt::ToolTipRole).toString(), "全局台词序号（只读）");
    // Only column 0 has a tool tip of the proxy's own; column 2 must give the source's.
    EXPECT_EQ(proxy.data(proxy.index(0, 2), Qt::ToolTipRole), source.data(source.index(0, 2), Qt::ToolTipRole));
    EXPECT_EQ(proxy.headerData(0, Qt::Horizontal).toString(), "序号");
    EXPECT_EQ(proxy.headerData(2, Qt::Horizontal), source.headerData(2, Qt::Horizontal));
    EXPECT_EQ(proxy.headerData(0, Qt::Vertical), source.headerData(0, Qt::Vertical));
    // The proxy replaces only the display text of this header, so the tool tip role must still
    // come from the source.
    EXPECT_EQ(proxy.headerData(0, Qt::Horizontal, Qt::ToolTipRole),
              source.headerData(0, Qt::Horizontal, Qt::ToolTipRole));
    EXPECT_EQ(proxy.flags(proxy.index(0, 0)), source.flags(source.index(0, 0)));
}

TEST_F(TheaterTableProxyModelTest, WithoutSourceThereIsNoPosition) {
    TheaterTableProxyModel proxy;
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_FALSE(proxy.data(QModelIndex()).isValid());
    EXPECT_EQ(proxy.headerData(0, Qt::Horizontal).toString(), "序号");
}
