/*
 * Tests the helpers that paint table rows as blocks and follow the pointer. An accent taken from a
 * cell's brush is blended with theme colours into the row fill, and edge_columns tells which
 * visible columns form the ends of the block. RowHoverTracker writes the row under the pointer
 * into a property of the view and hovered_row reads it from there, so the two share no other state
 * here.
 */
#include "app/ui/native/rows.h"

#include <QBrush>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/ui/theme.h"

using namespace tarvo::ui::native;

TEST(RowBlocks, BlendRoundsTiesToEvenAndClamps) {
    // Worked by channel: 244 + 11 x 0.28 = 247.08 gives 247, 246 x 0.72 = 177.12 gives 177, and
    // 243 x 0.72 = 174.96 gives 175.
    EXPECT_EQ(blend(QColor(244, 246, 243), QColor(255, 0, 0), 0.28), QColor(247, 177, 175));
    EXPECT_EQ(blend(Qt::black, Qt::white, 0.5), QColor(128, 128, 128));
    // 2.5 becomes 2, whereas 127.5 above becomes 128: a half goes to the even neighbour, not
    // upwards.
    EXPECT_EQ(blend(Qt::black, QColor(5, 5, 5), 0.5), QColor(2, 2, 2));
    // A weight below 0 counts as 0 and one above 1 as 1. The alpha of 7 in the next case does not
    // reach the result, which is opaque.
    EXPECT_EQ(blend(QColor(10, 20, 30), QColor(200, 200, 200), -0.5), QColor(10, 20, 30));
    EXPECT_EQ(blend(QColor(10, 20, 30), QColor(200, 200, 200, 7), 1.5), QColor(200, 200, 200));
}

TEST(RowBlocks, AccentNeedsAVisibleSaturatedBrush) {
    // Alpha only decides whether there is an accent; the accent itself comes back opaque.
    EXPECT_EQ(character_accent(QBrush(QColor(255, 0, 0, 128))), QColor(255, 0, 0));
    EXPECT_FALSE(character_accent(QBrush(QColor(255, 0, 0, 0))));
    EXPECT_FALSE(character_accent(QBrush(Qt::white)));
    EXPECT_FALSE(character_accent(QBrush(Qt::gray)));
    EXPECT_FALSE(character_accent(QBrush()));
    // A bare colour is refused, although it is visible and saturated: the value has to hold a
    // brush.
    EXPECT_FALSE(character_accent(QColor(255, 0, 0)));
    EXPECT_FALSE(character_accent(QVariant()));
}

TEST(RowBlocks, RowFillRules) {
    const QColor red(255, 0, 0);
    const QColor current = tarvo::ui::color("current");
    // With both flags set, the current row wins over hover, and the accent is mixed in at 12
    // percent.
    EXPECT_EQ(character_row_fill(red, true, true), blend(current, red, 0.12));
    EXPECT_EQ(character_row_fill(std::nullopt, true, false), current);
    EXPECT_EQ(character_row_fill(std::nullopt, false, true), tarvo::ui::color("row_hover"));
    EXPECT_FALSE(character_row_fill(std::nullopt, false, false));
    // With an accent, hover mixes 34 percent of it into the canvas colour and does not start from
    // row_hover.
    EXPECT_EQ(character_row_fill(red, false, true), blend(tarvo::ui::color("canvas"), red, 0.34));
}

TEST(RowBlocks, EdgeColumnsFollowVisualOrderAndHiddenSections) {
    QStandardItemModel model(2, 4);
    QTableView view;
    view.setModel(&model);
    QHeaderView* header = view.horizontalHeader();
    EXPECT_EQ(edge_columns(header), std::make_pair(0, 3));
    header->hideSection(0);
    // moveSection takes visual positions: the order 0, 1, 2, 3 becomes 0, 3, 1, 2. With section 0
    // hidden, the visible ends are sections 3 and 2.
    header->moveSection(3, 1);
    EXPECT_EQ(edge_columns(header), std::make_pair(3, 2));
    for (int i = 0; i < 4; ++i) header->hideSection(i);
    EXPECT_EQ(edge_columns(header), std::make_pair(-1, -1));
}

TEST(RowBlocks, MiddlePieceIsTheCellAndPaintingRestoresThePainter) {
    const QRectF cell(10, 10, 40, 20);
    EXPECT_EQ(row_block_path(cell, false, false, 8.0).boundingRect(), cell);
    QImage image(80, 40, QImage::Format_ARGB32);
    QPainter painter(&image);
    const auto hints = painter.renderHints();
    paint_row_block(&painter, cell, true, true, Qt::red, QColor(Qt::blue));
    EXPECT_EQ(painter.renderHints(), hints);
    EXPECT_FALSE(painter.hasClipping());
}

TEST(RowBlocks, HoveredRowReadsOnlyAnIntegerProperty) {
    QTableView view;
    EXPECT_EQ(hovered_row(nullptr), -1);
    EXPECT_EQ(hovered_row(&view), -1);
    // QVariant could convert this string to 3, so the case shows that the stored type counts, not
    // whether it converts.
    view.setProperty(HOVER_ROW_PROPERTY, QStringLiteral("3"));
    EXPECT_EQ(hovered_row(&view), -1);
    view.setProperty(HOVER_ROW_PROPERTY, 3);
    EXPECT_EQ(hovered_row(&view), 3);
}

TEST(RowHoverTracker, RecordsTheRowUnderThePointer) {
    QStandardItemModel model(3, 2);
    QTableView view;
    view.setModel(&model);
    view.resize(300, 300);
    EXPECT_EQ(hovered_row(&view), -1);
    auto* tracker = new RowHoverTracker(&view);
    EXPECT_EQ(view.property(HOVER_ROW_PROPERTY).toInt(), -1);
    EXPECT_TRUE(view.viewport()->hasMouseTracking());
    view.show();
    // Two pixels below the top edge of row 1, in the viewport coordinates that the mouse event
    // uses.
    const int y = view.rowViewportPosition(1) + 2;
    QMouseEvent move(QEvent::MouseMove, QPointF(5, y), QPointF(5, y), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // False lets the event travel on, so the view keeps its own mouse handling.
    EXPECT_FALSE(tracker->eventFilter(view.viewport(), &move));
    EXPECT_EQ(hovered_row(&view), 1);
    // This point lies below the last row, where the view has no row to report.
    QMouseEvent below(QEvent::MouseMove, QPointF(5, 290), QPointF(5, 290), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    tracker->eventFilter(view.viewport(), &below);
    EXPECT_EQ(hovered_row(&view), -1);
    tracker->eventFilter(view.viewport(), &move);
    QEvent leave(QEvent::Leave);
    EXPECT_FALSE(tracker->eventFilter(view.viewport(), &leave));
    EXPECT_EQ(hovered_row(&view), -1);
    view.setProperty(HOVER_ROW_PROPERTY, QStringLiteral("2"));
    EXPECT_EQ(hovered_row(&view), -1);
    // A whole number stored as a double is refused as well.
    view.setProperty(HOVER_ROW_PROPERTY, 2.0);
    EXPECT_EQ(hovered_row(&view), -1);
}
