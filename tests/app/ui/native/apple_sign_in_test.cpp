/*
 * Tests how the Sign in with Apple button takes its look from the palette, derives its height,
 * title size and width, and paints its outline and pressed shade. Painting is checked by calling
 * _paint_button on an off-screen image and reading single pixels. The theme is set on the whole
 * application, so a test that switches to dark has to go back to light before it ends.
 */
#include "app/ui/native/apple_sign_in.h"

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "app/ui/theme.h"

using namespace tarvo::ui::native;

TEST(AppleSignIn, StyleFollowsTheSurfaceLightness) {
    EXPECT_EQ(style_for(tarvo::ui::LIGHT_PALETTE), WHITE_OUTLINE);
    EXPECT_EQ(style_for(tarvo::ui::DARK_PALETTE), WHITE);
    AppleSignInButton button("Sign in with Apple");
    EXPECT_EQ(button.appearance(), WHITE_OUTLINE);
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(button.appearance(), WHITE);
    tarvo::ui::apply(qApp, QStringLiteral("light"));
}

TEST(AppleSignIn, HeightsTitleSizesAndWidths) {
    // A requested height of 20 is raised to 30, while 40 is taken as given.
    EXPECT_EQ(AppleSignInButton("", nullptr, 20).button_height(), 30);
    EXPECT_EQ(AppleSignInButton("", nullptr, 40).button_height(), 40);
    AppleSignInButton button("x");
    QFont font = button.font();
    font.setPixelSize(10);
    button.setFont(font);
    const int line = QFontMetrics(button.font()).height();
    EXPECT_EQ(button.button_height(), std::max(34, line + 14));
    // The sizes fit 43% of the height with halves rounded to even: 50 gives 21.5 and so 22, 150
    // gives 64.5 and so 64.
    const std::pair<int, int> sizes[] = {{30, 13}, {34, 15}, {36, 15}, {40, 17}, {50, 22}, {150, 64}};
    for (const auto& [height, pixels] : sizes) EXPECT_EQ(button.title_font(height).pixelSize(), pixels) << height;
    EXPECT_EQ(button.title_font(50).weight(), QFont::Medium);
    EXPECT_EQ(button.sizeHint(), button.minimumSizeHint());
    EXPECT_GE(button.sizeHint().width(), MIN_WIDTH);
    AppleSignInButton long_title(QString(60, QLatin1Char('W')));
    const double content = long_title._content_width(long_title.button_height());
    // Dividing by 0.84 lets the content fill at most 84% of the width. Sixty wide letters keep
    // MIN_WIDTH from deciding the result.
    EXPECT_EQ(long_title.sizeHint().width(), static_cast<int>(std::ceil(content / 0.84)));
}

TEST(AppleSignIn, OutlineShadeAndFocusRing) {
    AppleSignInButton button("Sign in");
    button.resize(160, 34);
    auto render = [&] {
        QImage image(160, 34, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        button._paint_button(&p, QRectF(0, 0, 160, 34));
        return image;
    };
    const QImage outlined = render();
    EXPECT_LT(outlined.pixelColor(80, 0).lightness(), 128);   // black outline at the top edge
    EXPECT_EQ(outlined.pixelColor(150, 17), QColor(Qt::white));
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_GT(render().pixelColor(80, 0).lightness(), 200);   // no outline on dark surfaces
    tarvo::ui::apply(qApp, QStringLiteral("light"));

    button.show();
    button.setFocus(Qt::TabFocusReason);
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&button, &in);
    EXPECT_TRUE(button._keyboard_focus);
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&button, &out);
    EXPECT_FALSE(button._keyboard_focus);
    // Only the focus reason differs from the first event: Tab sets the flag, a click does not.
    QFocusEvent click(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(&button, &click);
    EXPECT_FALSE(button._keyboard_focus);
    button.setDown(true);
    // This pixel was pure white, lightness 255, with the button up.
    EXPECT_LT(render().pixelColor(150, 17).lightness(), 255);  // pressed shade
}
