/*
 * Checks how widths follow the text of widgets, at three levels: one widget through fit_widget, a
 * whole window through fit_window_text, and a row of buttons through ActionRowLayout. Buttons with
 * fixed hints keep the font out of the sums, so expected pixels are exact. The widget tests change
 * a hint and fit again; the layout tests call setGeometry without showing a window, then compare
 * the rectangles and heightForWidth.
 */
#include "app/ui/text_fit.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tarvo::ui;

namespace {
// A button whose hints are fixed, so geometry is exact on any font.
class FixedButton : public QPushButton {
public:
    FixedButton(int w, QWidget* parent = nullptr) : QPushButton("x", parent), _w(w) {}
    QSize sizeHint() const override { return {_w, 32}; }
    QSize minimumSizeHint() const override { return {_w, 32}; }
    // Public and read on each hint call, so a test can change it in place. Nothing is notified of
    // the change; the test must fit again itself.
    int _w;
};
}  // namespace

TEST(TextFitTest, DesignedMinimumComesBackWhenTheTextIsShort) {
    QWidget window;
    auto* button = new FixedButton(120, &window);
    button->setMinimumWidth(80);
    fit_widget(button);
    // The hint of 120 exceeds the designed 80, so the explicit minimum is dropped to 0 and a
    // layout falls back on minimumSizeHint(). The 80 is kept in a property, or it would be lost
    // here.
    EXPECT_EQ(button->minimumWidth(), 0);
    EXPECT_EQ(button->property(DESIGNED_MIN_WIDTH_PROPERTY).toInt(), 80);
    button->_w = 60;
    fit_widget(button);
    // With a hint of 60 the text needs less than the design, so the 80 comes back from the
    // property; minimumWidth() itself held 0 by now.
    EXPECT_EQ(button->minimumWidth(), 80);
    button->_w = 80;
    fit_widget(button);
    EXPECT_EQ(button->minimumWidth(), 0);  // equal needs no designed minimum
}

TEST(TextFitTest, WhichWidgetsAreFitted) {
    QWidget window;
    auto* tool = new QToolButton(&window);
    tool->setText("t");
    auto* wrapped = new QLabel("long text", &window);
    wrapped->setWordWrap(true);
    auto* empty = new QPushButton(&window);
    auto* edit = new QLineEdit(&window);
    auto* fixed = new QPushButton("fixed", &window);
    fixed->setFixedWidth(50);
    EXPECT_FALSE(fits_from_text(tool));
    EXPECT_FALSE(fits_from_text(wrapped));
    EXPECT_FALSE(fits_from_text(empty));
    EXPECT_FALSE(fits_from_text(edit));
    EXPECT_TRUE(fits_from_text(fixed));
    fit_window_text(&window);
    // A fixed-width button does count as sized by its text, yet the window pass leaves it alone:
    // no designed width is recorded and it stays at 50.
    EXPECT_FALSE(fixed->property(DESIGNED_MIN_WIDTH_PROPERTY).isValid());
    EXPECT_EQ(fixed->width(), 50);
}

TEST(TextFitTest, WindowMinimumOnlyGrows) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    inner->setMinimumSize(520, 300);
    layout->addWidget(inner);
    dialog.setMinimumSize(400, 320);
    dialog.resize(450, 350);
    fit_window_text(&dialog);
    // Width and height are settled separately: the layout needs 520 by 300 and the dialog asks for
    // 400 by 320, so the larger of each pair wins. The size grows only where it is too small, from
    // 450 to 520.
    EXPECT_EQ(dialog.minimumSize(), QSize(520, 320));
    EXPECT_EQ(dialog.size(), QSize(520, 350));
    // A second pass must change nothing, so fitting can be repeated.
    fit_window_text(&dialog);
    EXPECT_EQ(dialog.minimumSize(), QSize(520, 320));
}

namespace {
// Buttons A, B, C with hints 120, 80 and 90 px on a panel, spacing 7.
struct ThreeButtonRow {
    // Must stay declared before row: members are initialised in declaration order, and row's
    // constructor is handed this panel.
    QWidget panel;
    ActionRowLayout* row;
    FixedButton* a = new FixedButton(120);
    FixedButton* b = new FixedButton(80);
    FixedButton* c = new FixedButton(90);
    explicit ThreeButtonRow(bool even) : row(new ActionRowLayout(&panel, 7, even)) {
        row->addWidget(a);
        row->addWidget(b);
        row->addWidget(c);
    }
};
}  // namespace

TEST(ActionRowLayoutTest, OneRowSpareWidth) {
    for (bool even : {false, true}) {
        ThreeButtonRow r(even);
        auto* row = r.row;
        FixedButton *a = r.a, *b = r.b, *c = r.c;
        // The hints and gaps need 120 + 80 + 90 + 14 = 304, so 96 of the 400 px are spare. Uneven
        // gives them all to the first button, 120 + 96 = 216; even gives 32 to each.
        row->setGeometry(QRect(0, 0, 400, 32));
        if (!even) {
            EXPECT_EQ(a->geometry(), QRect(0, 0, 216, 32));
            EXPECT_EQ(b->geometry(), QRect(223, 0, 80, 32));
            EXPECT_EQ(c->geometry(), QRect(310, 0, 90, 32));
        } else {
            EXPECT_EQ(a->geometry(), QRect(0, 0, 152, 32));
            EXPECT_EQ(b->geometry(), QRect(159, 0, 112, 32));
            EXPECT_EQ(c->geometry(), QRect(278, 0, 122, 32));
        }
        // 304 is the exact need, so a row that just fits does not wrap.
        EXPECT_EQ(row->heightForWidth(304), 32);
        EXPECT_EQ(row->sizeHint(), QSize(304, 32));
    }
}

TEST(ActionRowLayoutTest, WrapsBehindTheFirstButton) {
    ThreeButtonRow r(false);
    auto* row = r.row;
    FixedButton *a = r.a, *b = r.b, *c = r.c;
    // 304 does not fit in 200, so the first button takes a full row. The next starts at y 32 + 7 =
    // 39.
    row->setGeometry(QRect(0, 0, 200, 100));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 200, 32));
    // 80 + 7 + 90 = 177 fits: spare 23 shared, remainder to the last.
    EXPECT_EQ(b->geometry(), QRect(0, 39, 91, 32));
    EXPECT_EQ(c->geometry(), QRect(98, 39, 102, 32));
    EXPECT_EQ(row->heightForWidth(200), 71);
    // 177 does not fit in 150 either, so the three buttons stack with two gaps of 7: 110.
    EXPECT_EQ(row->heightForWidth(150), 32 * 3 + 14);
    // Hidden buttons drop out of the sums but stay in the layout, as the count of 3 below shows.
    b->hide();
    c->hide();
    EXPECT_EQ(row->heightForWidth(10), 32);  // a single item never wraps
    row->setGeometry(QRect(0, 0, 100, 32));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 32));
    // An index past the end gives null and removes nothing.
    EXPECT_EQ(row->takeAt(5), nullptr);
    EXPECT_EQ(row->count(), 3);
}
