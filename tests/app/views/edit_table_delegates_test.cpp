/*
 * Runs two item-view delegates by hand, without a view: a small model supplies the indexes, and
 * the tests pass in the style option, parent widget and cell rectangle. The cue row test reads
 * back the palette and brush left in the option; the text tests create an editor, place it, load
 * it and write it back to the model. The theme is shared state outside the delegates, so the test
 * that changes it resets it at both ends.
 */
#include <QStandardItemModel>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "app/views/cue_row_delegate.h"
#include "app/views/multi_line_text_delegate.h"

using tarvo::views::CueRowDelegate;
using tarvo::views::MultiLineTextDelegate;
namespace ui = tarvo::ui;

namespace {
// Republishes the protected initStyleOption, so a test can call it without painting a row.
struct CueRowProbe : CueRowDelegate {
    using CueRowDelegate::initStyleOption;
};
}  // namespace

TEST(CueRowDelegate, NumberColumnIsMutedAndFollowsTheTheme) {
    ui::reset_theme_for_tests();
    QStandardItemModel model(1, 3);
    CueRowProbe delegate;
    QStyleOptionViewItem number;
    delegate.initStyleOption(&number, model.index(0, 0));
    EXPECT_EQ(number.palette.color(QPalette::Active, QPalette::Text), QColor("#7A887F"));
    EXPECT_EQ(number.palette.color(QPalette::Disabled, QPalette::Text), QColor("#7A887F"));
    EXPECT_EQ(number.backgroundBrush.style(), Qt::NoBrush) << "the row block is the only background";

    // The default text colour depends on the platform palette, so it is read from the untouched
    // option and not written as a constant.
    QStyleOptionViewItem line;
    const QColor before = line.palette.color(QPalette::Text);
    delegate.initStyleOption(&line, model.index(0, 2));
    EXPECT_EQ(line.palette.color(QPalette::Text), before);

    // The same delegate object must now answer with the dark colour, so a colour stored at
    // construction would fail here.
    ui::apply(nullptr, QString(ui::DARK));
    QStyleOptionViewItem dark;
    delegate.initStyleOption(&dark, model.index(0, 0));
    EXPECT_EQ(dark.palette.color(QPalette::Text), QColor("#7E9086"));
    ui::reset_theme_for_tests();
}

// The editor is 500×200 and its corner is the cell's, pulled back to fit but not below 0. Cell x
// 700 in a width of 1000 gives min(700, 500) = 500; x 100 in a width of 400 gives min(100, -100),
// raised to 0.
TEST(MultiLineTextDelegate, EditorIsFixedSizeAndKeptInsideTheViewport) {
    struct Case {
        const char* name;
        QSize viewport;
        QRect cell;
        QPoint expected;
    } cases[] = {
        {"far from the edges", {1000, 800}, {100, 100, 120, 30}, {100, 100}},
        {"wide cell", {1000, 800}, {50, 60, 700, 30}, {50, 60}},
        {"tall cell", {1000, 800}, {50, 60, 100, 260}, {50, 60}},
        {"near the right edge", {1000, 800}, {700, 10, 300, 30}, {500, 10}},
        {"exactly meets the right edge", {1000, 800}, {500, 10, 300, 30}, {500, 10}},
        {"narrow viewport", {400, 800}, {100, 10, 100, 30}, {0, 10}},
        {"low viewport", {1000, 150}, {10, 100, 100, 30}, {10, 0}},
        {"exactly meets the bottom", {1000, 300}, {10, 100, 100, 30}, {10, 100}},
    };
    MultiLineTextDelegate delegate;
    for (const Case& c : cases) {
        // The editor becomes a child of this widget and is deleted with it at the end of the pass.
        QWidget viewport;
        viewport.resize(c.viewport);
        QStyleOptionViewItem option;
        option.rect = c.cell;
        QWidget* editor = delegate.createEditor(&viewport, option, QModelIndex());
        delegate.updateEditorGeometry(editor, option, QModelIndex());
        EXPECT_EQ(editor->geometry(), QRect(c.expected, QSize(500, 200))) << c.name;
    }
    QTextEdit orphan;
    QStyleOptionViewItem option;
    option.rect = QRect(5000, 5000, 10, 10);
    delegate.updateEditorGeometry(&orphan, option, QModelIndex());
    EXPECT_EQ(orphan.geometry().topLeft(), QPoint(5000, 5000)) << "no parent, no clamping";
}

TEST(MultiLineTextDelegate, PlainTextRoundTripKeepsBreaksAndSpaces) {
    QStandardItemModel model(1, 3);
    model.setData(model.index(0, 2), "first line\nsecond line");
    MultiLineTextDelegate delegate;
    QWidget viewport;
    auto* editor = qobject_cast<QTextEdit*>(delegate.createEditor(&viewport, {}, model.index(0, 2)));
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->acceptRichText());
    EXPECT_EQ(editor->wordWrapMode(), QTextOption::WordWrap);
    EXPECT_EQ(editor->minimumSize(), QSize(250, 100));
    EXPECT_EQ(editor->maximumHeight(), 200);
    EXPECT_TRUE(editor->styleSheet().contains("border: 2px solid #3F6179")) << editor->styleSheet().toStdString();
    delegate.setEditorData(editor, model.index(0, 2));
    EXPECT_EQ(editor->toPlainText(), "first line\nsecond line");

    // Column 1 was not filled, so the model returns an invalid value.
    delegate.setEditorData(editor, model.index(0, 1));
    EXPECT_EQ(editor->toPlainText(), "first line\nsecond line") << "no edit data leaves the editor alone";

    // Outer spaces and a line break would expose trimming or rich-text conversion on the way to
    // the model.
    editor->setPlainText("  typed\nanew  ");
    delegate.setModelData(editor, &model, model.index(0, 2));
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), "  typed\nanew  ");
}
