#pragma once
// The "Sign in with Apple" button, drawn to Apple's guidelines: white body,
// the published logo artwork at full height with the title beside it, a thin
// black outline on light surfaces, and the theme's focus ring for keyboard
// focus.
#include <QAbstractButton>
#include <QFont>
#include <optional>

class QSvgRenderer;

namespace tarvo::ui {
class Palette;
}

namespace tarvo::ui::native {

inline constexpr const char* WHITE = "white";
inline constexpr const char* WHITE_OUTLINE = "white_outline";
inline constexpr int MIN_WIDTH = 140;
inline constexpr int MIN_HEIGHT = 30;
inline constexpr int DEFAULT_HEIGHT = 34;
inline constexpr int BUTTON_CHROME = 14;
inline constexpr double TITLE_HEIGHT_RATIO = 0.43;
inline constexpr double RIGHT_MARGIN_RATIO = 0.08;
inline constexpr double CORNER_RADIUS = 6.0;
inline constexpr int HOVER_SHADE = 10;
inline constexpr int PRESSED_SHADE = 22;
inline constexpr double DISABLED_OPACITY = 0.4;

// Absolute path of the logo artwork in the application's assets.
QString logo_path();
QString style_for(const Palette& palette);

class AppleSignInButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AppleSignInButton(const QString& text = {}, QWidget* parent = nullptr,
                               std::optional<int> height = std::nullopt);

    QString appearance() const;
    int button_height() const;
    QFont title_font(std::optional<int> height = std::nullopt) const;
    double logo_width(double height) const;
    double _content_width(double height) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void _paint_button(QPainter* painter, const QRectF& rect);

    bool _keyboard_focus = false;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _on_theme_changed();

    std::optional<int> _fixed_height;
    QSvgRenderer* _logo = nullptr;
};

}  // namespace tarvo::ui::native
