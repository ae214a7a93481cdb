/*
 * Tests toolbar widgets that must work in little space: icons painted from code, a square icon
 * button, and a button and a label that shorten their text. Icons are drawn into images and judged
 * by the alpha and colour of single pixels. The shortened text is read from the widgets' own
 * helpers, while text() has to keep the full wording. Theme changes apply to the whole
 * application, so tests that switch to dark go back to light at the end.
 */
#include "app/ui/compact_toolbar_buttons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QStyleOptionButton>
#include <gtest/gtest.h>

#include "app/ui/theme.h"

using namespace tarvo::ui;

namespace {
// Builds a new engine for each image, so the colours come from the theme in force at the call.
QImage draw(const QString& kind, const QSize& size, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off) {
    ActionIconEngine engine(kind);
    return engine.pixmap(size, mode, state).toImage();
}

bool transparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// Colour of the most opaque pixel (fully covered at 48 px).
QColor strongest(const QImage& image) {
    // Starts fully transparent, so an empty image gives black. Alpha is set to 255 at the end to
    // allow comparison with opaque colours.
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha()) best = image.pixelColor(x, y);
    best.setAlpha(255);
    return best;
}
}  // namespace

TEST(ActionIconEngine, PlusSignInTheSecondaryTextColour) {
    ActionIconEngine engine("add");
    const QPixmap pm = engine.pixmap(QSize(20, 20), QIcon::Normal, QIcon::Off);
    EXPECT_EQ(pm.size(), QSize(20, 20));
    EXPECT_EQ(pm.devicePixelRatio(), 1.0);
    const QImage image = pm.toImage();
    // Measured at 48 px, where the stroke is about 1.42 * 48 / 20 = 3.4 px wide and covers whole
    // pixels; at 20 px, edge blending would leave none fully covered.
    EXPECT_EQ(strongest(draw("add", QSize(48, 48))), QColor("#52695F"));
    // Vertical stroke 1.42 px wide centred on x = 10, from y = 3.33 to 16.67
    // (plus caps): pixels 9 and 10 are each mostly covered.
    EXPECT_GT(qAlpha(image.pixel(9, 5)), 150);
    EXPECT_GT(qAlpha(image.pixel(10, 5)), 150);
    EXPECT_EQ(qAlpha(image.pixel(8, 5)), 0);
    EXPECT_EQ(qAlpha(image.pixel(10, 1)), 0);
    EXPECT_EQ(qAlpha(image.pixel(3, 3)), 0);
    EXPECT_EQ(strongest(draw("add", QSize(48, 48), QIcon::Disabled)), QColor("#A3ADA6"));
    // Hover and selection do not change the drawing; the disabled mode above does.
    EXPECT_EQ(draw("add", QSize(20, 20), QIcon::Active), image);
    EXPECT_EQ(draw("add", QSize(20, 20), QIcon::Selected, QIcon::On), image);
}

TEST(ActionIconEngine, UnknownKindsDrawNothingAndRedoMirrorsUndo) {
    // Kinds are matched with case, so "Add" is as unknown as "paste".
    for (const char* kind : {"", "Add", "paste"}) EXPECT_TRUE(transparent(draw(kind, QSize(24, 24)))) << kind;
    for (const char* kind : {"add", "copy", "delete", "select_all", "search", "undo", "redo"})
        EXPECT_FALSE(transparent(draw(kind, QSize(24, 24)))) << kind;
    const QImage redo = draw("redo", QSize(24, 24));
    const QImage mirrored_undo = draw("undo", QSize(24, 24)).mirrored(true, false);
    int worst = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            worst = std::max(worst, std::abs(qAlpha(redo.pixel(x, y)) - qAlpha(mirrored_undo.pixel(x, y))));
    // Edge smoothing may differ slightly between a mirrored drawing and a mirrored image, so up to
    // 8 of 255 alpha levels are tolerated.
    EXPECT_LE(worst, 8);
    // The copy must carry the kind along, or it would draw nothing.
    std::unique_ptr<QIconEngine> copy(ActionIconEngine("search").clone());
    EXPECT_EQ(copy->pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).toImage(), draw("search", QSize(24, 24)));
}

TEST(ActionIconEngine, PaintRestoresThePainterAndFollowsTheTheme) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // A shift made by the caller, which paint has to build on and leave in place.
    painter.translate(1, 2);
    const QTransform before = painter.transform();
    painter.setPen(QPen(Qt::red, 3));
    ActionIconEngine("add").paint(&painter, QRect(10, 10, 24, 24), QIcon::Normal, QIcon::Off);
    EXPECT_EQ(painter.transform(), before);
    EXPECT_EQ(painter.pen().color(), QColor(Qt::red));
    EXPECT_EQ(painter.pen().widthF(), 3.0);
    painter.end();
    // One pixel per unit from (10, 10), then the painter's own (1, 2) shift.
    EXPECT_GT(qAlpha(image.pixel(23, 20)), 100);
    // Row 14 is 14 - 2 - 10 = 2 units into the icon, above the stroke, which starts at 3.33 * 24 /
    // 20 = 4.
    EXPECT_EQ(qAlpha(image.pixel(23, 14)), 0);

    apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(strongest(draw("add", QSize(48, 48))), QColor("#A3B4AA"));
    apply(qApp, QStringLiteral("light"));
}

TEST(IconToolbarButton, LabelIsNameAndTooltipOnly) {
    IconToolbarButton button("copy");
    EXPECT_EQ(button.size(), QSize(36, 36));
    EXPECT_EQ(button.iconSize(), QSize(20, 20));
    EXPECT_TRUE(button.toolTip().isEmpty());
    EXPECT_TRUE(button.accessibleName().isEmpty());
    EXPECT_TRUE(button.styleSheet().contains("QToolButton:hover { background: #EDF2F6; }"));
    // The text is kept and also copied to the tooltip and the accessible name, since the button
    // itself shows an icon.
    button.setText("Copy");
    EXPECT_EQ(button.text(), "Copy");
    EXPECT_EQ(button.toolTip(), "Copy");
    EXPECT_EQ(button.accessibleName(), "Copy");
    button.setText("");
    EXPECT_TRUE(button.toolTip().isEmpty() && button.accessibleName().isEmpty() && button.text().isEmpty());
    apply(qApp, QStringLiteral("dark"));
    // The existing button must pick up the new palette without being rebuilt.
    EXPECT_TRUE(button.styleSheet().contains("QToolButton:hover { background: #25313A; }"));
    apply(qApp, QStringLiteral("light"));
}

TEST(ElidingToolbarButton, ShrinksTo64AndElidesItsLabel) {
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    auto* button = new ElidingToolbarButton(&host);
    // Preferred lets the layout go below the size hint, down to the minimum of 64.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setText("A rather long toolbar label that cannot fit");
    row->addWidget(button);
    EXPECT_EQ(button->toolTip(), button->text());
    EXPECT_EQ(button->minimumSizeHint().width(), 64);
    EXPECT_GT(button->sizeHint().width(), 64);
    host.resize(20, 40);
    host.show();
    EXPECT_EQ(button->width(), 64);
    QStyleOptionButton option;
    // Copies the button's current rectangle, which sets the room for the text.
    option.initFrom(button);
    option.text = button->text();
    const QString elided = button->_elided_text(option);
    EXPECT_NE(elided, button->text());
    EXPECT_TRUE(elided.endsWith(QChar(0x2026)));
    EXPECT_EQ(button->text(), "A rather long toolbar label that cannot fit");
    host.resize(1000, 40);
    // Lets pending layout work finish, so that the rectangle read next has the new width.
    QCoreApplication::processEvents();
    option.rect = button->rect();
    EXPECT_EQ(button->_elided_text(option), button->text());
}

TEST(ElidingLabel, ElidesToItsContentsWidth) {
    ElidingLabel label("A caption that is too long for its room");
    EXPECT_EQ(label.minimumSizeHint().width(), 32);
    label.resize(60, 20);
    EXPECT_NE(label._elided(), label.text());
    label.setIndent(-1);
    label.setMargin(0);
    label.resize(2000, 20);
    EXPECT_EQ(label._elided(), label.text());
    // The margin applies on both sides: 2000 - 2 * 1000 leaves no width, and the result is an
    // empty string.
    label.setMargin(1000);
    EXPECT_EQ(label._elided(), QString());
}

TEST(ElidingToolbarButton, TooltipTable) {
    auto shown = [](QWidget* w) {
        // The tooltip is shared by the application, so an earlier one must be gone before the next
        // is judged.
        QToolTip::hideText();
        QCoreApplication::processEvents();
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(w, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    ElidingToolbarButton button;
    button.setText("A long label for a narrow button");
    button.resize(64, 30);
    button.show();
    EXPECT_EQ(shown(&button), "A long label for a narrow button");
    // Clearing the tooltip does not hide the label while it is cut short.
    button.setToolTip("");
    EXPECT_EQ(shown(&button), "A long label for a narrow button");
    button.setToolTip("extra");
    EXPECT_EQ(shown(&button), "A long label for a narrow button\nextra");
    // The label fits now, so just the extra text remains.
    button.resize(800, 30);
    EXPECT_EQ(shown(&button), "extra");

    ElidingLabel label("A caption that is far too long for its room");
    label.resize(40, 20);
    label.show();
    EXPECT_EQ(shown(&label), label.text());
    QToolTip::hideText();
}
