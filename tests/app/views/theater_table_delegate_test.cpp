/*
 * Checks how the delegate colours, paints and measures table cells. Most tests paint one cell into
 * an off-screen image and compare single pixels with theme tokens or blends; others call the
 * static helpers or the height functions directly. The fixture's view is not shown, but it
 * supplies column widths, hidden and moved columns, the font and the hovered row, while item roles
 * supply text, character colours and assist marks. The theme is global and the delegate keeps its
 * own copy of the colours, so both are put back before each test.
 */
#include "app/views/theater_table_delegate.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/ui/native/rows.h"
#include "app/ui/theme.h"
#include "app/views/script_table_model.h"

using tarvo::views::ScriptTableModel;
using tarvo::views::TheaterTableDelegate;
namespace ui = tarvo::ui;

namespace {

class TheaterDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both calls are needed, in this order: the reset restores the palette, and the sync
        // copies it into the delegate's static colours, which could still be dark from an earlier
        // test.
        ui::reset_theme_for_tests();
        TheaterTableDelegate::_sync_theme();
        model.setRowCount(2);
        model.setColumnCount(4);
        view.setModel(&model);
        // Widths can only be set once the model has given the header its sections. 200 matches the
        // default image width of paint_cell.
        for (int c = 0; c < 4; ++c) view.setColumnWidth(c, 200);
    }
    void TearDown() override { ui::reset_theme_for_tests(); }

    // Paints one cell of row 0 into a transparent image of the cell's size.
    QImage paint_cell(int column, bool selected = false, QSize size = QSize(200, 70)) {
        QImage image(size, QImage::Format_ARGB32);
        // Starting from full transparency makes alpha 0 mean that the delegate left the pixel
        // alone.
        image.fill(Qt::transparent);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(0, 0), size);
        // Through this pointer the delegate can ask the view about hidden columns, visual order
        // and the hovered row; the last test leaves it out on purpose.
        option.widget = &view;
        option.font = view.font();
        option.state = QStyle::State_Enabled;
        if (selected) option.state |= QStyle::State_Selected;
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, column));
        painter.end();
        return image;
    }
    // Puts the same mark on all four cells of row 0, so differences between the painted cells come
    // from their columns. An invalid QVariant as progress stands for no progress.
    void set_assist(const QColor& colour, QVariant opacity, QVariant progress) {
        for (int c = 0; c < 4; ++c) {
            model.setData(model.index(0, c),
                          QVariantMap{{"color", colour}, {"opacity", opacity}, {"progress", progress}},
                          ScriptTableModel::ASSIST_ROLE);
        }
    }
    // Counts exact matches only. Antialiased edge pixels are mixed colours and do not count, so
    // callers compare with a low threshold or with zero.
    static int count_colour(const QImage& image, const QColor& colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour ? 1 : 0;
        return n;
    }

    // Declaration order matters: the delegate is built from the view's address and must follow it.
    // Destruction runs in reverse, so the model outlives the view that uses it.
    QStandardItemModel model;
    QTableView view;
    TheaterTableDelegate delegate{&view};
};

// Looks the token up at call time, so the result follows the theme in force at that moment.
QColor token(const char* name) { return ui::color(QString::fromLatin1(name)); }
// darker() keeps 16-bit channels; a painted pixel has 8.
QColor opaque(const QColor& c) { return QColor(c.rgba()); }

}  // namespace

// Each channel is base plus weight times the difference, with the fraction cut: 10, 20, 30 towards
// black at 0.45 gives 5.5, 11, 16.5 and so 5, 11, 16. Weights outside 0 to 1 are clamped, and the
// alpha of both inputs is ignored.
TEST_F(TheaterDelegateTest, BlendTruncatesAndIsOpaque) {
    struct Case {
        const char* name;
        QColor base, accent;
        double weight;
        QColor expected;
    } cases[] = {
        {"half", QColor(0, 0, 0), QColor(255, 255, 255), 0.5, QColor(127, 127, 127)},
        {"above one", QColor(0, 0, 0), QColor(10, 20, 30), 1.5, QColor(10, 20, 30)},
        {"below zero", QColor(1, 2, 3), QColor(255, 255, 255), -0.2, QColor(1, 2, 3)},
        {"translucent inputs", QColor(0, 0, 0, 128), QColor(255, 255, 255, 64), 0.5, QColor(127, 127, 127)},
        {"text muted 55/45", QColor(100, 100, 100), QColor(200, 200, 200), 0.45, QColor(145, 145, 145)},
        {"text to black", QColor(10, 20, 30), QColor(0, 0, 0), 0.45, QColor(5, 11, 16)},
    };
    for (const Case& c : cases) {
        const QColor got = TheaterTableDelegate::_blend(c.base, c.accent, c.weight);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(got.alpha(), 255) << c.name;
    }
}

// An invalid colour means no accent. White and grey are turned down for having no saturation,
// which keeps ordinary backgrounds from being taken for a character colour.
TEST_F(TheaterDelegateTest, BackgroundAccentKeepsOnlySaturatedVisibleBrushes) {
    EXPECT_FALSE(TheaterTableDelegate::_background_accent(QVariant()).isValid());
    EXPECT_FALSE(TheaterTableDelegate::_background_accent(QColor(255, 0, 0)).isValid()) << "a colour, not a brush";
    EXPECT_FALSE(TheaterTableDelegate::_background_accent(QBrush(QColor(255, 0, 0, 0))).isValid());
    EXPECT_FALSE(TheaterTableDelegate::_background_accent(QBrush(QColor(255, 255, 255))).isValid());
    EXPECT_FALSE(TheaterTableDelegate::_background_accent(QBrush(QColor(128, 128, 128))).isValid());
    // Any visible alpha will do, but the accent comes back opaque: 128 is not carried over.
    EXPECT_EQ(TheaterTableDelegate::_background_accent(QBrush(QColor(255, 0, 0, 128))), QColor(255, 0, 0));
}

// Selection beats hover when both are set. A character colour is mixed in at 0.12 over the
// selection, at 0.28 over the canvas, and at 0.34 when hovered, so a tinted row deepens instead of
// switching to the hover token.
TEST_F(TheaterDelegateTest, RowFillFollowsSelectionHoverAndCharacter) {
    const QColor none;
    const QColor red(255, 0, 0);
    // Fully transparent, so a plain row paints no block at all.
    EXPECT_EQ(TheaterTableDelegate::_row_fill_color(none, false, false), QColor(0, 0, 0, 0));
    EXPECT_EQ(TheaterTableDelegate::_row_fill_color(none, false, true), token("row_hover"));
    EXPECT_EQ(TheaterTableDelegate::_row_fill_color(none, true, true), token("current"));
    EXPECT_EQ(TheaterTableDelegate::_row_fill_color(red, true, false),
              ui::native::blend(token("current"), red, 0.12));
    EXPECT_EQ(TheaterTableDelegate::_row_fill_color(red, false, false),
              ui::native::blend(token("canvas"), red, 0.28));
    EXPECT_EQ(TheaterTableDelegate::_row_fill_color(red, false, true),
              ui::native::blend(token("canvas"), red, 0.34));
}

TEST_F(TheaterDelegateTest, AssistFillWeightsAndOpacityClamp) {
    const QColor cyan(0, 188, 212);
    EXPECT_EQ(TheaterTableDelegate::_assist_fill_color(cyan, 45, false), QColor(165, 227, 233));
    // The flag strengthens the mark a little: red falls from 165 to 155, closer to the 0 of the
    // cyan.
    EXPECT_EQ(TheaterTableDelegate::_assist_fill_color(cyan, 45, true), QColor(155, 224, 231));
    // Opacity is a percentage held between 10 and 100, so 5 paints like 10 and 150 like 100.
    EXPECT_EQ(TheaterTableDelegate::_assist_fill_color(cyan, 5, false),
              TheaterTableDelegate::_assist_fill_color(cyan, 10, false));
    EXPECT_EQ(TheaterTableDelegate::_assist_fill_color(cyan, 150, false),
              TheaterTableDelegate::_assist_fill_color(cyan, 100, false));
    ui::apply(nullptr, QString(ui::DARK));
    // No cell is painted here, so the new palette has to be copied over by hand before the dark
    // fill can be checked.
    TheaterTableDelegate::_sync_theme();
    EXPECT_EQ(TheaterTableDelegate::_assist_fill_color(cyan, 45, false), QColor(14, 79, 85));
}

TEST_F(TheaterDelegateTest, ThemeColoursFollowTheFirstPaintAfterASwitch) {
    // Compares addresses: the delegate points at the active palette itself.
    EXPECT_EQ(TheaterTableDelegate::THEME(), &ui::palette());
    EXPECT_EQ(TheaterTableDelegate::TEXT_MAIN(), QColor("#263C3A"));
    EXPECT_EQ(TheaterTableDelegate::ACCENT_ACTIVE(), QColor("#F97316"));
    ui::apply(nullptr, QString(ui::DARK));
    EXPECT_EQ(TheaterTableDelegate::TEXT_MAIN(), QColor("#263C3A")) << "nothing changes before a paint";
    // Which cell is painted does not matter; any paint notices the changed palette and refreshes
    // the cached colours.
    paint_cell(1);
    EXPECT_EQ(TheaterTableDelegate::THEME(), &ui::DARK_PALETTE);
    EXPECT_EQ(TheaterTableDelegate::BASE_BG(), QColor("#151C19"));
    EXPECT_EQ(TheaterTableDelegate::TEXT_MAIN(), QColor("#E1E9E4"));
    EXPECT_EQ(TheaterTableDelegate::TEXT_MUTED(), QColor("#A3B4AA"));
    EXPECT_EQ(TheaterTableDelegate::ACCENT_ACTIVE(), QColor("#FB923C"));
}

TEST_F(TheaterDelegateTest, PlainRowDrawsNoBlock) {
    const QImage image = paint_cell(1);
    EXPECT_EQ(image.pixelColor(100, 35).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20, 10).alpha(), 0);
}

TEST_F(TheaterDelegateTest, SelectedRowHasCurrentFillAndAccentBarInFirstColumn) {
    const QImage first = paint_cell(0, true);
    // The first visible cell leaves 12 px free on its left, so x 5 is empty, and the 4 px bar
    // covers x 12 to 15, which includes 13.
    EXPECT_EQ(first.pixelColor(100, 35), token("current"));
    // The bar: 4 px wide at the block's left edge (cell inset 12).
    EXPECT_EQ(first.pixelColor(13, 35), token("cue_marker"));
    EXPECT_EQ(first.pixelColor(5, 35).alpha(), 0) << "outer inset of the first column";
    EXPECT_EQ(first.pixelColor(100, 1).alpha(), 0) << "top margin";
    const QImage middle = paint_cell(1, true);
    // Only the outer ends of a row are inset. Inner cells fill from edge to edge, otherwise the
    // row would show as separate blocks.
    EXPECT_EQ(middle.pixelColor(1, 35), token("current")) << "inner cells join without gaps";
    EXPECT_EQ(middle.pixelColor(198, 35), token("current"));
}

TEST_F(TheaterDelegateTest, CharacterTintAndRowWideHover) {
    // The brush is on column 2 alone. Column 1 below has none and therefore shows the plain hover
    // token without a tint.
    model.setData(model.index(0, 2), QBrush(QColor(255, 0, 0)), Qt::BackgroundRole);
    EXPECT_EQ(paint_cell(2).pixelColor(100, 35), ui::native::blend(token("canvas"), QColor(255, 0, 0), 0.28));
    // The property holds the hovered row's number. The cells are painted without State_MouseOver,
    // so it is the property that lights column 1; with the value 1, row 0 goes dark again.
    view.setProperty(ui::native::HOVER_ROW_PROPERTY, 0);
    EXPECT_EQ(paint_cell(1).pixelColor(100, 35), token("row_hover")) << "every cell of the hovered row";
    view.setProperty(ui::native::HOVER_ROW_PROPERTY, 1);
    EXPECT_EQ(paint_cell(1).pixelColor(100, 35).alpha(), 0);
}

TEST_F(TheaterDelegateTest, HiddenFirstColumnMovesTheRoundedEndAndBar) {
    view.setColumnHidden(0, true);
    const QImage image = paint_cell(1, true);
    EXPECT_EQ(image.pixelColor(5, 35).alpha(), 0);
    EXPECT_EQ(image.pixelColor(13, 35), token("cue_marker"));
    // The hidden column 0 still holds visual position 0, so position 1 is the first visible one.
    // After the move the visible order is 3, 1, 2.
    view.horizontalHeader()->moveSection(view.horizontalHeader()->visualIndex(3), 1);
    EXPECT_EQ(paint_cell(3, true).pixelColor(13, 35), token("cue_marker")) << "visual order decides";
    // Column 1 is now an inner cell: the pixel that held the bar a moment ago shows the ordinary
    // selection fill.
    EXPECT_EQ(paint_cell(1, true).pixelColor(13, 35), token("current"));
}

TEST_F(TheaterDelegateTest, AssistRowFillBadgeAndProgress) {
    const QColor cyan(0, 188, 212);
    set_assist(cyan, 45, 0.5);
    const QImage line = paint_cell(ScriptTableModel::COLUMN_LINE, false, QSize(214, 70));
    // Block 3..67; track 4 px high at bottom - 9 (y 58..62), x from 14 to 214-12.
    EXPECT_EQ(line.pixelColor(100, 30), QColor(165, 227, 233));
    EXPECT_EQ(line.pixelColor(40, 60), opaque(cyan.darker(110))) << "done part";
    const QColor track = line.pixelColor(180, 60);
    EXPECT_NE(track, opaque(cyan.darker(110)));
    EXPECT_NE(track, QColor(165, 227, 233)) << "the track lies over the fill";
    // The track runs from 14 to 202. Half of its 188 px is 94, so the done part ends at x 108: 105
    // lies inside it and 111 beyond it.
    EXPECT_EQ(line.pixelColor(105, 60), opaque(cyan.darker(110))) << "half of the 188 px track";
    EXPECT_NE(line.pixelColor(111, 60), opaque(cyan.darker(110)));

    const QImage first = paint_cell(0);
    // Pill 26x15 centred at the block's centre, bottom 6 above the block's bottom.
    const double centre = (12.0 + 200.0) / 2.0;
    // With the block's bottom at 67 the pill spans y 46 to 61, and centred on x 106 it spans 93 to
    // 119. The sample at 97, 48 falls into its left padding, clear of the text.
    EXPECT_EQ(first.pixelColor(static_cast<int>(centre) - 9, 67 - 21 + 2), opaque(cyan.darker(118)));
    // Glyph edges are antialiased, so a single pure white pixel is enough.
    EXPECT_GT(count_colour(first, QColor(255, 255, 255)), 0) << "white badge text";

    const QImage other = paint_cell(3);
    EXPECT_EQ(count_colour(other, opaque(cyan.darker(110))), 0) << "no progress outside the line cell";
    EXPECT_EQ(count_colour(other, opaque(cyan.darker(118))), 0) << "no badge outside the first cell";
}

// The bar first appears somewhere above 0.01 and no later than 0.02. In a 200 px cell the track is
// 174 px wide, so 0.02 gives about 3.5 px, just enough to cover the sample at x 15.
TEST_F(TheaterDelegateTest, AssistProgressThresholds) {
    const QColor cyan(0, 188, 212);
    struct Case {
        QVariant progress;
        bool bar;
    } cases[] = {{QVariant(), false}, {0.0, false}, {0.01, false}, {0.02, true}, {1.0, true}};
    for (const Case& c : cases) {
        set_assist(cyan, 45, c.progress);
        const QImage line = paint_cell(ScriptTableModel::COLUMN_LINE);
        EXPECT_EQ(line.pixelColor(15, 60) == opaque(cyan.darker(110)), c.bar) << c.progress.toString().toStdString();
    }
    set_assist(cyan, 45, 1.0);
    const QImage full = paint_cell(ScriptTableModel::COLUMN_LINE);
    // The track ends at 188, so 186 lies just inside its right end.
    EXPECT_EQ(full.pixelColor(186, 60), opaque(cyan.darker(110))) << "progress 1.0 covers the whole track";
}

TEST_F(TheaterDelegateTest, AssistOpacityZeroPaintsLikeDefaultAndSelectionAddsBar) {
    const QColor cyan(0, 188, 212);
    // Zero counts as not set and falls back to the look of 45; it is not raised to the minimum of
    // 10, which would give a paler fill.
    set_assist(cyan, 0, QVariant());
    EXPECT_EQ(paint_cell(1).pixelColor(100, 30), QColor(165, 227, 233));
    const QImage selected = paint_cell(0, true);
    EXPECT_EQ(selected.pixelColor(100, 20), QColor(165, 227, 233)) << "the mark's fill, not current";
    EXPECT_EQ(selected.pixelColor(12, 35), token("cue_marker"));
    // Replaces the mark of column 1 only. The colour name is a valid one, but the delegate wants a
    // stored QColor and does not convert the string.
    model.setData(model.index(0, 1), QVariantMap{{"color", "#00BCD4"}}, ScriptTableModel::ASSIST_ROLE);
    EXPECT_EQ(paint_cell(1).pixelColor(100, 30).alpha(), 0) << "a colour that is not a QColor is no mark";
}

// The two flags round the left and the right end. A rounded left end starts the path one radius
// in, at 8, 0, and closes it there; a square one leaves that side open, so neighbouring cells show
// no line between them.
TEST_F(TheaterDelegateTest, OutlinePathPieces) {
    const QRectF r(0, 0, 100, 50);
    const QPainterPath both = TheaterTableDelegate::_outline_path(r, 8.0, true, true);
    EXPECT_EQ(both.elementAt(0), QPointF(8, 0));
    EXPECT_EQ(QPointF(both.elementAt(both.elementCount() - 1)), QPointF(8, 0));
    const QPainterPath middle = TheaterTableDelegate::_outline_path(r, 8.0, false, false);
    // move, line along the top, move to the bottom right, line back: no vertical stroke.
    ASSERT_EQ(middle.elementCount(), 4);
    // The second move lifts the pen, which is what keeps the right side open as well.
    EXPECT_TRUE(middle.elementAt(2).isMoveTo());
    EXPECT_EQ(QPointF(middle.elementAt(3)), QPointF(0, 50));
    const QPainterPath last = TheaterTableDelegate::_outline_path(r, 8.0, false, true);
    EXPECT_EQ(QPointF(last.elementAt(0)), QPointF(0, 0));
    EXPECT_EQ(QPointF(last.elementAt(last.elementCount() - 1)), QPointF(0, 50));
}

TEST_F(TheaterDelegateTest, BadgeLeavesTheAreaAboveThePill) {
    QImage image(100, 64, QImage::Format_ARGB32);
    QPainter painter(&image);
    // The pill takes 15 px plus 6 px below it, so 64 - 21 leaves 43 for the text.
    EXPECT_EQ(delegate._paint_assist_badge(&painter, QRectF(0, 0, 100, 64), Qt::red), QRectF(0, 0, 100, 43));
    // The bottom is at 40 and the pill starts at 19, which would leave only 9 px. The remaining
    // height does not go below 16, so here the text area reaches into the pill.
    EXPECT_EQ(delegate._paint_assist_badge(&painter, QRectF(0, 10, 100, 30), Qt::red), QRectF(0, 10, 100, 16));
}

TEST_F(TheaterDelegateTest, NumberColumnColours) {
    QFont big = view.font();
    big.setPixelSize(40);
    // paint_cell takes its font from the view, so the size has to be set there.
    view.setFont(big);
    // The full block character is a solid area; at 40 px it leaves plenty of pixels in the exact
    // text colour, which thin strokes would not.
    model.setData(model.index(0, 0), QString::fromUtf8("\u2588"));
    model.setData(model.index(0, 0), QBrush(QColor(10, 20, 30)), Qt::ForegroundRole);
    // An ordinary number cell ignores the model's foreground and uses the muted colour.
    EXPECT_GT(count_colour(paint_cell(0), TheaterTableDelegate::TEXT_MUTED()), 20);
    EXPECT_GT(count_colour(paint_cell(0, true), QColor(10, 20, 30)), 20) << "selected keeps the foreground";
    model.setData(model.index(0, 0), QBrush(QColor(255, 0, 0)), Qt::BackgroundRole);
    const QColor blended = TheaterTableDelegate::_blend(QColor(10, 20, 30), TheaterTableDelegate::TEXT_MUTED(), 0.45);
    EXPECT_GT(count_colour(paint_cell(0), blended), 20) << "with an accent, a blend towards muted";
    model.setData(model.index(0, 1), QString::fromUtf8("\u2588"));
    model.setData(model.index(0, 1), QBrush(QColor(10, 20, 30)), Qt::ForegroundRole);
    EXPECT_GT(count_colour(paint_cell(1), QColor(10, 20, 30)), 20) << "text columns keep the foreground";
}

// Inner columns lose 26 px to padding and the two end columns 12 more for the outer inset, so 300
// gives 274 or 262. The small widths go down to 12, the narrowest width the wrap measurement uses.
TEST_F(TheaterDelegateTest, SelectedTextWidthPerColumnPosition) {
    struct Case {
        int column, width, expected;
    } cases[] = {{1, 300, 274}, {3, 300, 262}, {0, 300, 262}, {1, 38, 12}, {1, 39, 13}, {3, 50, 12}};
    for (const Case& c : cases) {
        view.setColumnWidth(c.column, c.width);
        EXPECT_EQ(delegate._selected_text_width(&view, c.column, 4), c.expected) << c.column << "/" << c.width;
    }
}

TEST_F(TheaterDelegateTest, WrapMemoSharesKeysAndEmptiesWhenFull) {
    const QFont font = view.font();
    const int lf = delegate._wrapped_text_height("a\nb", font, 200);
    // Line endings are unified before the key is formed, so both spellings share one entry.
    EXPECT_EQ(delegate._wrapped_text_height("a\r\nb", font, 200), lf);
    EXPECT_EQ(delegate.wrap_height_cache().size(), 1u);
    delegate._wrapped_text_height("x", font, 5);
    delegate._wrapped_text_height("x", font, 12);
    EXPECT_EQ(delegate.wrap_height_cache().size(), 2u) << "widths below 12 count as 12";
    EXPECT_EQ(delegate._wrapped_text_height("", font, 100), QFontMetrics(font).height());
    EXPECT_GT(lf, QFontMetrics(font).height()) << "two lines";

    TheaterTableDelegate fresh;
    // 512 different texts fill the memo exactly. The next new one empties it first and is then
    // stored alone, which bounds the memory without tracking the age of entries.
    for (int i = 0; i < 512; ++i) fresh._wrapped_text_height(QString::number(i), font, 100);
    EXPECT_EQ(fresh.wrap_height_cache().size(), 512u);
    fresh._wrapped_text_height("new", font, 100);
    EXPECT_EQ(fresh.wrap_height_cache().size(), 1u);
}

TEST_F(TheaterDelegateTest, SizeHintsAndRowHeights) {
    QStyleOptionViewItem option;
    option.font = view.font();
    // 200 equals the column widths from SetUp, so the hint and the view-based measurement below
    // wrap alike.
    option.rect = QRect(0, 0, 200, 30);
    model.setData(model.index(0, 0), "1\n2\n3\n4\n5\n6");
    model.setData(model.index(0, 1), "   ");
    // Six lines would need more than 70, but column 0 is left out of the measurement. The width of
    // the hint is always 0 in these checks; only the height carries information.
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), QSize(0, 70)) << "number column never grows";
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 1)), QSize(0, 70)) << "blank";
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 2)), QSize(0, 70)) << "none";
    EXPECT_EQ(delegate.row_height(&view, 0), 70);

    model.setData(model.index(0, 2), "one");
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 2)), QSize(0, 70));
    const QString tall = "1\n2\n3\n4\n5\n6\n7\n8";
    model.setData(model.index(0, 3), tall);
    // Measured through the delegate itself, so the expectation holds for whichever font the
    // machine has.
    const int measured = delegate._wrapped_text_height(tall, view.font(), delegate._selected_text_width(&view, 3, 4));
    // Guards the checks below: if text plus 22 px of padding did not exceed 82, the minimum for
    // selected rows would hide the measured height.
    ASSERT_GT(measured + 22, 82);
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 3)), QSize(0, measured + 22));
    EXPECT_EQ(delegate.row_height(&view, 0), measured + 22);
    EXPECT_EQ(delegate.selected_row_height(&view, 0), measured + 22);
    view.setColumnHidden(3, true);
    EXPECT_EQ(delegate.row_height(&view, 0), 70) << "hidden columns do not count";
    EXPECT_EQ(delegate.selected_row_height(&view, 0), 82);

    // Just outside the two-row model on either side; both functions answer with their minimum
    // instead of reading the model.
    for (int row : {-1, 2}) {
        EXPECT_EQ(delegate.row_height(&view, row), 70) << row;
        EXPECT_EQ(delegate.selected_row_height(&view, row), 82) << row;
    }
    // This view has no model at all, which must also yield the minimums.
    QTableView empty;
    EXPECT_EQ(delegate.row_height(&empty, 0), 70);
    EXPECT_EQ(delegate.selected_row_height(&empty, 0), 82);
}

TEST_F(TheaterDelegateTest, FontTakesOnlyTheModelsStyleFlags) {
    QFont base = view.font();
    base.setBold(true);
    base.setPointSize(17);
    EXPECT_TRUE(TheaterTableDelegate::_font_for_index(model.index(0, 1), base).bold());
    // Size and family differ from the base on purpose, to show that neither is taken over. The
    // explicit non-bold has to switch off the base's bold.
    QFont model_font("Serif", 40);
    model_font.setBold(false);
    model_font.setItalic(true);
    model.setData(model.index(0, 1), model_font, Qt::FontRole);
    const QFont got = TheaterTableDelegate::_font_for_index(model.index(0, 1), base);
    EXPECT_FALSE(got.bold());
    EXPECT_TRUE(got.italic());
    EXPECT_EQ(got.pointSize(), 17);
    EXPECT_EQ(got.family(), base.family());
}

TEST_F(TheaterDelegateTest, WithoutATableViewTheModelColumnsDecideTheEnds) {
    // No widget: column 0 is the first, the model's last column the last.
    auto paint_plain = [&](int column, QStyle::State extra) {
        QImage image(QSize(200, 70), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // option.widget stays null, so hidden columns cannot be looked up and the model's own
        // columns decide.
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 200, 70);
        option.font = view.font();
        option.state = QStyle::State_Enabled | extra;
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, column));
        return image;
    };
    view.setColumnHidden(0, true);  // ignored without the view
    const QImage first = paint_plain(0, QStyle::State_Selected);
    EXPECT_EQ(first.pixelColor(13, 35), token("cue_marker"));
    const QImage last = paint_plain(3, QStyle::State_Selected);
    // The last 12 px, x 188 to 199, stay free on the right end.
    EXPECT_EQ(last.pixelColor(195, 35).alpha(), 0) << "outer inset of the last column";
    EXPECT_EQ(last.pixelColor(150, 35), token("current"));
    // Without the row-hover property only the cell under the pointer lights.
    EXPECT_EQ(paint_plain(1, QStyle::State_MouseOver).pixelColor(100, 35), token("row_hover"));
    EXPECT_EQ(paint_plain(1, {}).pixelColor(100, 35).alpha(), 0);
}
