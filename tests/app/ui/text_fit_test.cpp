#include "app/ui/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/ui/compact_toolbar_buttons.h"

using namespace tarvo::ui;

TEST(TextFit, WhichControlsFollowTheirText) {
    QPushButton empty;
    QPushButton button("Go");
    QToolButton tool;
    tool.setText("t");
    QLabel wrapped("w");
    wrapped.setWordWrap(true);
    QLabel label("l");
    QComboBox none;
    QComboBox some;
    some.addItem("x");
    QCheckBox check("c");
    EXPECT_FALSE(_fits_from_text(&empty));
    EXPECT_TRUE(_fits_from_text(&button));
    EXPECT_FALSE(_fits_from_text(&tool));
    EXPECT_FALSE(_fits_from_text(&wrapped));
    EXPECT_TRUE(_fits_from_text(&label));
    EXPECT_FALSE(_fits_from_text(&none));
    EXPECT_TRUE(_fits_from_text(&some));
    EXPECT_TRUE(_fits_from_text(&check));
}

TEST(TextFit, DesignedMinimumIsKeptOnlyWhileWiderThanTheText) {
    QPushButton button("OK");
    button.setMinimumWidth(300);
    _fit_widget(&button);
    EXPECT_EQ(button.property(_DESIGNED_MIN_WIDTH).toInt(), 300);
    EXPECT_EQ(button.minimumWidth(), 300);
    button.setText(QString(200, QLatin1Char('W')));
    _fit_widget(&button);
    EXPECT_EQ(button.minimumWidth(), 0);
    button.setText("OK");
    _fit_widget(&button);
    EXPECT_EQ(button.minimumWidth(), 300);

    QPushButton fixed("x");
    fixed.setFixedWidth(50);
    _fit_widget(&fixed);
    EXPECT_FALSE(fixed.property(_DESIGNED_MIN_WIDTH).isValid());

    ElidingToolbarButton eliding;
    eliding.setText("long");
    eliding.setMinimumWidth(90);
    _fit_widget(&eliding);
    EXPECT_EQ(eliding.minimumWidth(), 90);

    QLabel plain("a");
    _fit_widget(&plain);
    plain.setMinimumWidth(40);  // as a later style-sheet polish would
    _fit_widget(&plain);
    EXPECT_EQ(plain.minimumWidth(), 0);
}

TEST(TextFit, WindowGrowsToItsLayoutAndNeverShrinksItsMinimum) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* button = new QPushButton(QString(80, QLatin1Char('W')));
    button->setMinimumWidth(10);
    layout->addWidget(button);
    dialog.resize(50, 50);
    dialog.setMinimumSize(20, 400);
    fit_window_text(&dialog);
    EXPECT_GE(dialog.width(), button->minimumSizeHint().width());
    EXPECT_EQ(dialog.minimumHeight(), 400);
    EXPECT_GE(dialog.height(), 400);
    EXPECT_GE(dialog.minimumWidth(), button->minimumSizeHint().width());

    // A child panel gets its controls fitted and nothing else.
    QWidget top;
    auto* panel = new QWidget(&top);
    auto* inner = new QVBoxLayout(panel);
    auto* label = new QLabel("text");
    label->setMinimumWidth(1);
    inner->addWidget(label);
    panel->resize(5, 5);
    fit_window_text(panel);
    EXPECT_EQ(label->minimumWidth(), 0);
    EXPECT_EQ(panel->size(), QSize(5, 5));
}
