// One image slot of the pre-show media dialog: its picture, painting, click
// and right-click, and the drags that fill and reorder the slots.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "app/i18n/i18n.h"
#include "app/ui/image_slideshow_dialog.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::ui {

// Lower case and with the dot: dropped names are lowered before the lookup, and _pick_file puts
// "*" in front of each entry to build its patterns.
const QStringList SUPPORTED_EXTS = {QStringLiteral(".jpeg"), QStringLiteral(".jpg"), QStringLiteral(".png"),
                                     QStringLiteral(".webp"), QStringLiteral(".gif"), QStringLiteral(".svg"),
                                     QStringLiteral(".bmp")};
const QStringList SUPPORTED_VIDEO_EXTS = {QStringLiteral(".mp4")};

namespace {
// A release this close to its press is a click, whatever the platform's
// drag distance.
constexpr int CLICK_SLOP = 10;
constexpr int DRAG_IMAGE_BOX = 64;

// Accepts both separators and cuts after the later one, so "a\b/c.png" gives "c.png". With no
// separator both searches return -1, and mid(0) returns the whole string.
QString last_component(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

// The first dropped local file with a supported image extension.
QString first_supported_file(const QMimeData* data) {
    for (const QUrl& url : data->urls()) {
        // toLocalFile is empty for a URL that is not a local file. Whether the file exists is
        // checked later, in set_image.
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && SUPPORTED_EXTS.contains(_drop_extension(path).toLower())) return path;
    }
    return {};
}
}  // namespace

// The extension with its dot and its original case: "photo.PNG" gives ".PNG". A name with nothing
// but dots before the last dot has none, so ".png" and "..png" both give an empty string, while
// "photo." gives ".".
QString _drop_extension(const QString& path) {
    const QString name = last_component(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) return name.mid(dot);
    }
    return {};
}

// Differs from _drop_extension in two cases: "clip." gives an empty string instead of ".", and
// "..mp4" gives ".mp4" instead of an empty string.
QString _video_extension(const QString& path) {
    const QString name = last_component(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return {};
    return name.mid(dot);
}

// The order of the tests is the priority: a drag over the slot beats hovering, and hovering beats
// the picture state. Disabling replaces the border colour alone, so an empty disabled slot keeps
// its dashed line. The strings are palette names that paintEvent resolves.
SlotLook _slot_look(bool drop_active, bool hovered, bool has_picture, bool enabled) {
    SlotLook look;
    if (drop_active)
        look = {"accent", "accent_soft_hover", Qt::SolidLine};
    else if (hovered)
        look = {"accent_border", "accent_soft", Qt::SolidLine};
    else if (has_picture)
        look = {"border", "surface", Qt::SolidLine};
    else
        look = {"border_strong", "surface", Qt::DashLine};
    if (!enabled) look.border = "border";
    return look;
}

QPoint _thumbnail_origin(const QRect& frame, const QSize& thumb) {
    // Floor division, as the frame is never smaller than the thumbnail box.
    const auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    return {frame.left() + floor_half(frame.width() - thumb.width()),
            frame.top() + floor_half(frame.height() - thumb.height())};
}

ImageSlotWidget::ImageSlotWidget(int index_, QWidget* parent) : QWidget(parent), index(index_) {
    setFixedSize(SLOT_SIZE, SLOT_SIZE);
    // Without this Qt sends the widget no drag or drop events.
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    set_tool_tip(this, i18n::tr("点击选择图片 / 拖入图片文件\n右键清除"));
}

// Fills or empties the slot: an empty path, or one that is not an existing file, clears both the
// path and the picture. imageChanged is emitted either way, even when the path is the same as
// before.
void ImageSlotWidget::set_image(const QString& path) {
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        _image_path = path;
        _pixmap = QPixmap(path);  // a file that does not decode leaves a null pixmap
    } else {
        _image_path.clear();
        _pixmap.reset();
    }
    update();
    emit imageChanged();
}

void ImageSlotWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 1.5 wide and centred on the frame, so it reaches 0.75 pixels outwards; the inset
    // of 1 keeps it from being clipped.
    const QRect frame = rect().adjusted(1, 1, -1, -1);
    // _pixmap can be unset, or set but null after a failed decode. Both cases draw the placeholder
    // text.
    const bool picture = _pixmap && !_pixmap->isNull();
    const SlotLook look = _slot_look(_drop_active, _hovered, picture, isEnabled());

    QPen pen(color(QString::fromLatin1(look.border)));
    pen.setWidthF(1.5);
    pen.setStyle(look.line);
    painter.setPen(pen);
    painter.setBrush(color(QString::fromLatin1(look.fill)));
    painter.drawRoundedRect(frame, 8, 8);

    if (picture) {
        // Leaves at least 4 pixels free on each side within the frame. _pixmap itself keeps its
        // full size, so scaling starts from the original at each paint.
        const QPixmap thumb = _pixmap->scaled(frame.size() - QSize(8, 8), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawPixmap(_thumbnail_origin(frame, thumb.size()), thumb);

        const QRect badge(rect().topLeft() + QPoint(6, 6), QSize(22, 22));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(QStringLiteral("accent")));
        painter.drawRoundedRect(badge, 4, 4);
        painter.setPen(color(QStringLiteral("on_accent")));
        QFont font;
        font.setPointSize(10);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter, QString::number(index + 1));
    } else {
        painter.setPen(color(QStringLiteral("text_muted")));
        QFont font;
        font.setPointSize(11);
        painter.setFont(font);
        painter.drawText(frame, Qt::AlignCenter, i18n::tr("将图片拖入\n或点击选择"));
    }
    painter.end();
}

void ImageSlotWidget::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void ImageSlotWidget::leaveEvent(QEvent* event) {
    _hovered = false;
    // Clears the drop highlight too, so it cannot outlast the pointer's visit.
    _drop_active = false;
    update();
    QWidget::leaveEvent(event);
}

void ImageSlotWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _drag_start_pos = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void ImageSlotWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // A click needs a left press recorded on this slot and a Manhattan distance below 10: a
        // move of (6, 3) counts, one of (6, 4) does not. The stored press is dropped before
        // _pick_file opens a dialog, so none is pending while the dialog runs.
        const bool click =
            _drag_start_pos && (event->position().toPoint() - *_drag_start_pos).manhattanLength() < CLICK_SLOP;
        _drag_start_pos.reset();
        if (click) _pick_file();
    }
    QWidget::mouseReleaseEvent(event);
}

void ImageSlotWidget::contextMenuEvent(QContextMenuEvent* event) {
    if (has_image()) clear_image();
    event->accept();  // no menu, and the parent does not get it either
}

void ImageSlotWidget::_pick_file() {
    QStringList patterns;
    for (const QString& ext : SUPPORTED_EXTS) patterns << QLatin1Char('*') + ext;
    patterns.sort();
    const QString caption = i18n::tr("选择图片");
    const QString filter = i18n::tr("图片文件 ({v0})", {{QStringLiteral("v0"), patterns.join(QLatin1Char(' '))}});
    // choose_file, when set, replaces the system dialog. A cancelled dialog returns an empty path,
    // and the slot then keeps its picture.
    const QString path = choose_file ? choose_file(this, caption, filter)
                                     : QFileDialog::getOpenFileName(this, caption, QString(), filter);
    if (!path.isEmpty()) set_image(path);
}

// Starts a drag once a recorded left press has moved further than the platform's drag distance.
// Empty slots have nothing to move and cannot start one.
void ImageSlotWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!_drag_start_pos || !has_image() ||
        (event->position().toPoint() - *_drag_start_pos).manhattanLength() <= QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // The index travels as decimal text, which dropEvent parses in base 10. The QDrag takes
    // ownership of the mime data.
    data->setData(QString::fromLatin1(MIME_SLOT_INDEX), QByteArray::number(index));
    drag->setMimeData(data);
    if (_pixmap && !_pixmap->isNull())
        drag->setPixmap(_pixmap->scaled(DRAG_IMAGE_BOX, DRAG_IMAGE_BOX, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The target's drop handler makes the exchange; the result is not needed here.
    if (run_drag)
        run_drag(drag, Qt::MoveAction);
    else
        drag->exec(Qt::MoveAction);
    drag->deleteLater();
    // exec returns after the drop has been handled. Forgetting the press here keeps further moves
    // from starting a second drag and the release from counting as a click.
    _drag_start_pos.reset();
}

// Decides whether this slot takes the drag: another slot's index, or a list of URLs with at least
// one supported image. After a refusal Qt sends this widget no move or drop for that drag.
void ImageSlotWidget::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(QString::fromLatin1(MIME_SLOT_INDEX))) {
        _drop_active = true;
        event->acceptProposedAction();
    } else if (data->hasUrls()) {
        if (!first_supported_file(data).isEmpty()) {
            _drop_active = true;
            event->acceptProposedAction();
            update();
            return;
        }
        // Left unaccepted: the drag is refused.
    } else {
        event->ignore();
    }
    update();
}

void ImageSlotWidget::dragMoveEvent(QDragMoveEvent* event) {
    _drop_active = true;
    update();
    // No type check is needed here, since moves arrive after dragEnterEvent has accepted the drag.
    event->acceptProposedAction();
}

void ImageSlotWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    _drop_active = false;
    update();
    QWidget::dragLeaveEvent(event);
}

void ImageSlotWidget::dropEvent(QDropEvent* event) {
    _drop_active = false;
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(QString::fromLatin1(MIME_SLOT_INDEX))) {
        bool ok = false;
        // The index of the slot where the drag began, while index is the slot being dropped on.
        const int source =
            QString::fromUtf8(data->data(QString::fromLatin1(MIME_SLOT_INDEX))).toInt(&ok, 10);
        event->acceptProposedAction();
        // A payload that is not a number never comes from one of our slots.
        if (ok) {
            if (ImageSlideshowDialog* dialog = _find_dialog()) dialog->_swap_slots(source, index);
        }
    } else if (data->hasUrls()) {
        // The URLs are searched again because dragEnterEvent keeps no path. When several files are
        // dropped, the first supported one is used and the others are ignored.
        const QString path = first_supported_file(data);
        if (!path.isEmpty()) {
            set_image(path);
            event->acceptProposedAction();
            update();
            return;
        }
    }
    update();
}

// Climbs the parents because the slot sits several widgets below the dialog. Returns null for a
// slot placed outside one, and a drop from another slot then exchanges nothing.
ImageSlideshowDialog* ImageSlotWidget::_find_dialog() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* dialog = qobject_cast<ImageSlideshowDialog*>(w)) return dialog;
    }
    return nullptr;
}

}  // namespace tarvo::ui
