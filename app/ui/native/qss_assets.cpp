/*
 * Renders small glyphs to PNG files and returns the url() text that lets a style sheet show them.
 * url() derives a file name from glyph and colour, asks render_glyph for the sizes that are
 * missing and reuses files already there, so the folder acts as a cache across runs. Changing a
 * shape here does not refresh files written earlier under the same name.
 */
#include "app/ui/native/qss_assets.h"

#include "app/utils/atomic_file.h"
#include "app/utils/private_dir.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace tarvo::ui::native {
namespace {

// Coordinates are on a 16-unit grid whatever the canvas size; render_glyph sets the scale. A name
// not tested here draws the upward chevron, so unknown names must be stopped earlier through
// glyph_size.
void paint(const QString& name, QPainter& painter, const QColor& color) {
    if (name == QLatin1String("dot")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(8, 8), 3.5, 3.5);
        return;
    }
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPointF points[3];
    if (name == QLatin1String("check")) {
        points[0] = {3.8, 8.4}, points[1] = {6.6, 11.2}, points[2] = {12.2, 5.0};
    } else if (name == QLatin1String("chevron_down")) {
        points[0] = {4, 6}, points[1] = {8, 10}, points[2] = {12, 6};
    } else {
        points[0] = {4, 10}, points[1] = {8, 6}, points[2] = {12, 10};
    }
    QPainterPath path(points[0]);
    path.lineTo(points[1]);
    path.lineTo(points[2]);
    painter.drawPath(path);
}

}  // namespace

int glyph_size(const QString& name) {
    if (name == QLatin1String("check") || name == QLatin1String("dot")) {
        return 16;
    }
    if (name == QLatin1String("chevron_down") || name == QLatin1String("chevron_up")) {
        return 12;
    }
    return 0;
}

QString assets_folder() {
    // Private to the user: in a shared temporary folder another user could
    // plant the images or point the folder elsewhere.
    const std::filesystem::path folder = utils::user_private_dir("tarvo-qss-assets");
    return folder.empty() ? QString() : QFile::decodeName(folder.c_str());
}

bool render_glyph(const QString& name, const QColor& color, int scale, const QString& target) {
    const int edge = glyph_size(name) * scale;
    if (edge == 0) {
        return false;
    }
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // For chevron_down at scale 2 the edge is 24, the factor 1.5 and the 2.0 stroke 3 pixels
        // wide.
        painter.scale(edge / 16.0, edge / 16.0);
        paint(name, painter, color);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Other instances of this user share the folder: a reader never sees a half-written file.
    return static_cast<bool>(utils::write_file_atomic(target.toStdString(), png.toStdString()));
}

QString url(const QString& name, const QString& color) {
    const QColor parsed(color);
    const QString folder = assets_folder();
    if (folder.isEmpty()) {
        return {};
    }
    // The alpha is part of the name, so translucent variants get their own files: "check" with
    // "#C42B35" gives "check-ffc42b35".
    const QString stem = name + QLatin1Char('-') + parsed.name(QColor::HexArgb).mid(1).toLower();
    const QString plain = QDir(folder).filePath(stem + QStringLiteral(".png"));
    // Qt finds the "@2x" file by its suffix on high-density screens, which is why only the plain
    // path is returned.
    const std::pair<int, QString> scales[] = {{1, plain}, {2, QDir(folder).filePath(stem + QStringLiteral("@2x.png"))}};
    for (const auto& [scale, target] : scales) {
        // The name is checked only when a file is missing; this also keeps render_glyph from being
        // called for an unknown glyph.
        if (!QFileInfo::exists(target) && glyph_size(name) == 0) {
            return {};
        }
        if (!QFileInfo::exists(target)) {
            render_glyph(name, parsed, scale, target);
        }
    }
    return QStringLiteral("url(\"") + QDir::fromNativeSeparators(QFileInfo(plain).absoluteFilePath()) +
           QStringLiteral("\")");
}

}  // namespace tarvo::ui::native
