/*
 * Draws small glyphs into PNG files in a temporary folder and hands back url() values for style
 * sheets. url() names a file after glyph and colour and has _render() make whichever of the two
 * scales is missing; _render() prepares the canvas and _paint() draws on it.
 */
#include "app/ui/qss_assets.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <array>
#include <map>
#include <stdexcept>

namespace tarvo::ui::qss_assets {

namespace {
// Edge in pixels at scale 1; an unknown name throws.
int canvas_edge(const QString& name) {
    static const std::map<QString, int> SIZES = {
        {QStringLiteral("check"), 16}, {QStringLiteral("dot"), 16},
        {QStringLiteral("chevron_down"), 12}, {QStringLiteral("chevron_up"), 12}};
    auto it = SIZES.find(name);
    if (it == SIZES.end()) throw std::out_of_range("unknown glyph: " + name.toStdString());
    return it->second;
}

// Points lie on a 16 by 16 grid whatever the canvas size. "dot" has no entry, as _paint() draws it
// before asking for points.
const std::array<QPointF, 3>& glyph_points(const QString& name) {
    static const std::map<QString, std::array<QPointF, 3>> SHAPES = {
        {QStringLiteral("check"), {QPointF(3.8, 8.4), QPointF(6.6, 11.2), QPointF(12.2, 5.0)}},
        {QStringLiteral("chevron_down"), {QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)}},
        {QStringLiteral("chevron_up"), {QPointF(4, 10), QPointF(8, 6), QPointF(12, 10)}}};
    auto it = SHAPES.find(name);
    if (it == SHAPES.end()) throw std::out_of_range("unknown glyph: " + name.toStdString());
    return it->second;
}
}  // namespace

QString _folder() {
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("tarvo-qss-assets"));
    // mkpath() also succeeds when the folder already exists, so this can run on every url() call.
    if (!QDir().mkpath(path)) throw std::runtime_error("cannot create " + path.toStdString());
    return path;
}

void _paint(const QString& name, QPainter* painter, const QColor& color) {
    if (name == QLatin1String("dot")) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawEllipse(QPointF(8, 8), 3.5, 3.5);
        return;
    }
    painter->setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const auto& points = glyph_points(name);
    QPainterPath path(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    painter->drawPath(path);
}

void _render(const QString& name, const QColor& color, int scale, const QString& target) {
    const int edge = canvas_edge(name) * scale;
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 16-unit grid onto the canvas. A chevron at scale 2 has an edge of 24 px and a
    // factor of 1.5, so its 2-unit pen comes out 3 px wide.
    painter.scale(edge / 16.0, edge / 16.0);
    _paint(name, &painter, color);
    // Painting must have ended before the image is saved.
    painter.end();
    image.save(target);
}

QString url(const QString& name, const QString& color) {
    const QColor qcolor(color);
    const QDir folder(_folder());
    // The name includes alpha, so colours differing only in opacity get separate files; mid(1)
    // drops the "#". Opaque #ff8800 for "check" gives check-ffff8800.
    const QString stem = name + QLatin1Char('-') + qcolor.name(QColor::HexArgb).mid(1).toLower();
    const std::array<std::pair<int, const char*>, 2> scales = {{{1, ""}, {2, "@2x"}}};
    for (const auto& [scale, suffix] : scales) {
        const QString target = folder.filePath(stem + QLatin1String(suffix) + QStringLiteral(".png"));
        // An existing file is used as it is, so a changed shape does not show until the files
        // drawn earlier are gone.
        if (!QFileInfo::exists(target)) _render(name, qcolor, scale, target);
    }
    // Only the plain name goes into the sheet; Qt finds the @2x file beside it on high-density
    // screens.
    const QString path = QDir::fromNativeSeparators(QFileInfo(folder.filePath(stem + QStringLiteral(".png"))).absoluteFilePath());
    return QStringLiteral("url(\"") + path + QStringLiteral("\")");
}

}  // namespace tarvo::ui::qss_assets
