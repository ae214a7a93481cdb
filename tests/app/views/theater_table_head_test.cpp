/*
 * Checks a small widget that lies over the right end of a table header and shows a position text
 * and a mode badge. It reserves room for itself by writing a right padding for the last section
 * into the header's stylesheet, and refresh rewrites that only when the room changes. Placement is
 * separate: it follows header resizes through an event filter. The table is not shown in these
 * tests.
 */
#include "app/views/theater_table_head.h"

#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"

using tarvo::views::TheaterTableHead;

namespace {

// Sheets are compared as text, so this has to match the written rule character for character.
QString padding_rule(int px) { return QString("QHeaderView::section:last { padding-right: %1px; }").arg(px); }

class TheaterTableHeadTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        // The override hides the base version, so it must be called for the Chinese hint texts to
        // apply.
        ChineseInterfaceTest::SetUp();
        model.setColumnCount(3);
        table.setModel(&model);
    }
    // Declared before the table so that it outlives it.
    QStandardItemModel model;
    QTableView table;
};

}  // namespace

TEST_F(TheaterTableHeadTest, ConstructionLeavesTheIdlePaddingAndHints) {
    TheaterTableHead head(table.horizontalHeader());
    EXPECT_EQ(head.objectName(), "theaterTableHead");
    EXPECT_EQ(head.position->objectName(), "theaterHeadMeta");
    EXPECT_EQ(head.badge->objectName(), "theaterModeBadge");
    EXPECT_EQ(head.badge->text(), "MANUAL");
    EXPECT_TRUE(head.badge->isHidden());
    EXPECT_EQ(table.horizontalHeader()->styleSheet(), padding_rule(14));
    EXPECT_EQ(head._reserved, 14);
    const QString hints = QString::fromUtf8("↑ ↓ 切换台词 · 空格 遮蔽屏幕 · 双击 跳转");
    EXPECT_EQ(head.toolTip(), hints);
    EXPECT_EQ(head.position->toolTip(), hints);
    EXPECT_EQ(head.badge->toolTip(), hints);
}

TEST_F(TheaterTableHeadTest, RoomFollowsShownContentAndIsWrittenOnlyOnChange) {
    TheaterTableHead head(table.horizontalHeader());
    QHeaderView* header = table.horizontalHeader();

    head.position->setText("12 / 40");
    head.refresh();
    // Shown content reserves the widget's own width plus 24; without content the idle 14 applies.
    EXPECT_EQ(header->styleSheet(), padding_rule(head.width() + 24));

    // An unchanged refresh leaves the header's sheet alone.
    header->setStyleSheet("/* kept */");
    // The marker survives only because the needed room equals what was last written.
    head.refresh();
    EXPECT_EQ(header->styleSheet(), "/* kept */");

    head.position->clear();
    head.refresh();
    EXPECT_EQ(header->styleSheet(), padding_rule(14));

    // A badge that is not hidden counts while the page itself is off screen.
    ASSERT_FALSE(table.isVisible());
    // Under an unshown parent show() only clears the hidden flag and isVisible stays false, so
    // counting by visibility would lose the room.
    head.badge->show();
    head.refresh();
    EXPECT_EQ(header->styleSheet(), padding_rule(head.width() + 24));
}

TEST_F(TheaterTableHeadTest, PlacementAtTheHeadersRightEnd) {
    TheaterTableHead head(table.horizontalHeader());
    QHeaderView* header = table.horizontalHeader();
    // With a 150 x 22 widget, x is 800 - 150 - 12 = 638 and y is (40 - 22) / 2 = 9. A height of 41
    // gives 9.5, cut to 9. The narrow and low headers would give -12 and -6, and both are held at
    // 0.
    struct Case {
        const char* name;
        QSize header;
        QPoint expected;
    } cases[] = {
        {"normal", {800, 40}, {638, 9}},
        {"odd height rounds down", {800, 41}, {638, 9}},
        {"narrow", {150, 40}, {0, 9}},
        {"low", {800, 10}, {638, 0}},
    };
    for (const Case& c : cases) {
        header->resize(c.header);
        head.resize(150, 22);
        head._place();
        EXPECT_EQ(head.pos(), c.expected) << c.name;
    }
}

TEST_F(TheaterTableHeadTest, HeaderResizeRePlacesWithoutConsumingOrChangingRoom) {
    TheaterTableHead head(table.horizontalHeader());
    head.position->setText("3 / 9");
    head.refresh();
    const QString sheet = table.horizontalHeader()->styleSheet();
    const QSize size = head.size();
    QHeaderView* header = table.horizontalHeader();
    header->resize(600, 40);
    // Qt holds back resize events for widgets that are not shown, so the event is handed to the
    // filter directly.
    QResizeEvent event(QSize(600, 40), QSize(100, 40));
    EXPECT_FALSE(head.eventFilter(header, &event));
    EXPECT_EQ(head.pos().x(), 600 - size.width() - 12);
    EXPECT_EQ(head.size(), size);
    EXPECT_EQ(header->styleSheet(), sheet);
    QEvent other(QEvent::MouseButtonPress);
    EXPECT_FALSE(head.eventFilter(header, &other));
}
