/*
 * Exercises how SubtitleContentWidget turns requested margins, language spacing and a position
 * offset into real geometry. Margins are stored as requested but applied only as far as the
 * minimum content extent allows. That extent depends on the fonts and on which labels are shown,
 * and the block is then centred in the resulting safe rectangle. The widgets are never shown, so
 * the tests call refresh_geometry() after fixing the size, before they read positions.
 */
#include "app/views/subtitle_content_widget.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

using tarvo::views::SubtitleContentWidget;

namespace {
// Picks a pixel size whose line spacing is the wanted value on this machine.
QFont font_with_line_spacing(int wanted) {
    QFont best;
    for (int px = 1; px < 400; ++px) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(px);
        const int spacing = QFontMetrics(f).lineSpacing();
        if (spacing == wanted) return f;
        // The sizes are tried upwards, so without an exact match the last one below the target is
        // returned. Callers that need the exact value must check it.
        if (spacing < wanted) best = f;
    }
    return best;
}
}  // namespace

TEST(SubtitleContentWidget, TreeAndInitialState) {
    SubtitleContentWidget w;
    EXPECT_EQ(w.objectName(), "SubtitleContentWidget");
    EXPECT_EQ(w.safe_area->objectName(), "SubtitleSafeArea");
    EXPECT_EQ(w.subtitle_block->objectName(), "SubtitleBlock");
    EXPECT_EQ(w.layout->itemAt(0)->widget(), w.primary_label);
    EXPECT_EQ(w.layout->itemAt(1)->widget(), w.separator);
    // isHidden() tells an explicitly hidden child from one whose parent is merely not shown yet;
    // isVisible() would be false for both.
    EXPECT_TRUE(w.separator->isHidden());
    EXPECT_TRUE(w.secondary_label->isHidden());
    EXPECT_EQ(w.get_requested_safe_margins(), std::make_pair(40, 40));
    SubtitleContentWidget empty;
    // With no width to share out, the request of 10 is still remembered unchanged.
    empty.setFixedSize(0, 100);
    EXPECT_EQ(empty.set_safe_margins(10, 10), empty.get_effective_safe_margins());
    EXPECT_EQ(empty.get_requested_safe_margins(), std::make_pair(10, 10));
    const auto applied = w.set_safe_margins(-5, 30);
    EXPECT_EQ(applied, w.get_effective_safe_margins());
    EXPECT_EQ(w.get_requested_safe_margins(), std::make_pair(0, 30));
    w.set_language_spacing(-3);
    EXPECT_EQ(w.layout->spacing(), 0);
    // The fraction is dropped, not rounded: 12.9 gives 12.
    w.set_language_spacing(12.9);
    EXPECT_EQ(w.layout->spacing(), 12);
}

TEST(SubtitleContentWidget, MarginsAreClampedToTheMinimumExtent) {
    const QFont primary = font_with_line_spacing(24);
    const QFont secondary = font_with_line_spacing(18);
    ASSERT_EQ(QFontMetrics(primary).lineSpacing(), 24);
    ASSERT_EQ(QFontMetrics(secondary).lineSpacing(), 18);
    SubtitleContentWidget w;
    w.setFixedSize(320, 180);
    w.refresh_geometry();
    w.primary_label->setFont(primary);
    w.secondary_label->setFont(secondary);
    w.secondary_label->show();
    w.separator->show();
    w.set_language_spacing(15);
    EXPECT_EQ(w._minimum_content_extent(), std::make_pair(48, 74));
    // The clamp leaves exactly the minimum extent: (320 - 48) / 2 = 136 and (180 - 74) / 2 = 53.
    EXPECT_EQ(w.set_safe_margins(200, 100), std::make_pair(136, 53));
    EXPECT_EQ(w.safe_rect(), QRect(136, 53, 48, 74));

    // The separator is still shown here, yet it adds no height once the second line is hidden.
    w.secondary_label->hide();
    w.set_language_spacing(500);
    EXPECT_EQ(w._minimum_content_extent(), std::make_pair(48, 24)) << "no spacing without a second line";
    w.secondary_label->show();
    w.separator->hide();
    w.set_language_spacing(15);
    EXPECT_EQ(w._minimum_content_extent().second, 24 + 18 + 15);

    SubtitleContentWidget tiny;
    tiny.primary_label->setFont(primary);
    tiny.setFixedSize(20, 10);
    tiny.refresh_geometry();  // a hidden widget gets its resize event only when shown
    // One line needs 24 pixels, but the extent is capped at the widget's own 20 x 10, so the
    // margins become 0 and never negative.
    EXPECT_EQ(tiny._minimum_content_extent(), std::make_pair(20, 10));
    EXPECT_EQ(tiny.get_effective_safe_margins(), std::make_pair(0, 0));
    EXPECT_EQ(tiny.safe_rect(), QRect(0, 0, 20, 10));
}

TEST(SubtitleContentWidget, BlockPlacementAndOffsetClamp) {
    SubtitleContentWidget w;
    w.setFixedSize(1920, 1080);
    w.refresh_geometry();
    w.primary_label->setFont(font_with_line_spacing(60));
    const int line = QFontMetrics(w.primary_label->font()).lineSpacing();
    w.refresh_geometry();
    EXPECT_EQ(w.safe_rect(), QRect(40, 40, 1840, 1000));
    const QRect block = w.subtitle_block->geometry();
    EXPECT_EQ(block.width(), 1840);
    EXPECT_GE(block.height(), line) << "empty labels still get one line";
    // The block's position is relative to the safe area, so the 40 pixel margin does not appear in
    // it.
    EXPECT_EQ(block.y(), (1000 - block.height()) / 2);
    w.set_position_offset(5000, -5000);
    // One pixel column and one pixel row stay inside the safe area: x stops at 1840 - 1, y at 1 -
    // height.
    EXPECT_EQ(w.subtitle_block->geometry().topLeft(), QPoint(1839, 1 - block.height()));
    w.set_position_offset(0, -100);
    // An offset counts from the centred position and replaces the previous one; it does not add
    // up.
    EXPECT_EQ(w.subtitle_block->geometry().y(), (1000 - block.height()) / 2 - 100);

    // Long text wraps against the block width and grows the block.
    w.primary_label->setText(QString(400, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("word ")));
    w.refresh_geometry();
    EXPECT_GT(w.subtitle_block->height(), block.height());
    EXPECT_LE(w.subtitle_block->height(), 1000);
}
