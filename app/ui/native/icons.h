#pragma once
// The kit's line icons, drawn in code on a 24x24 grid. Unless a colour is
// pinned, the colour is decided at each paint from the palette in force and
// the mode and state Qt asks for, so icons follow a theme switch as they are.
#include <QColor>
#include <QIcon>
#include <QIconEngine>
#include <QString>
#include <optional>

namespace tarvo::ui::native {

enum class Icon {
    ADD, APPEARANCE, CHECK, CHEVRON_DOWN, CHEVRON_RIGHT, CLOSE, DEVELOPER_TOOLS, DOCUMENT,
    EDIT, FOLDER, GLOBE, HISTORY, INFO, MAXIMIZE, MEGAPHONE, MINIMIZE, PEOPLE, REMOVE,
    RESTORE, SAVE_AS, SEARCH, SETTINGS, STAGE, UPDATE,
};

QString glyph_key(Icon member);
// A QIcon drawing the member's glyph; `color` pins a colour for every mode.
QIcon icon(Icon member, const std::optional<QColor>& color = std::nullopt);

class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QString name, std::optional<QColor> color) : _name(std::move(name)), _color(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;

    static QColor _theme_color(QIcon::Mode mode, QIcon::State state = QIcon::Off);
    static void _draw(const QString& name, QPainter* p, const QColor& color);

private:
    QString _name;
    std::optional<QColor> _color;
};

}  // namespace tarvo::ui::native
