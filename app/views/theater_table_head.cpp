/*
 * Keeps a small strip of two labels placed over the right end of a table header. The owner changes
 * the labels and then calls refresh, which resizes and places the strip and reserves matching
 * padding in the header's last section. Between those calls the strip listens to the header's
 * resize events and only moves itself.
 */
#include "app/views/theater_table_head.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <algorithm>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::views {

namespace {
const char* const HEAD_QSS =
    "QLabel#theaterHeadMeta { color: $text_muted; font-size: $font_caption; background: transparent; }";
}

TheaterTableHead::TheaterTableHead(QHeaderView* header) : QWidget(header) {
    setObjectName(QStringLiteral("theaterTableHead"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    position = new QLabel(this);
    position->setObjectName(QStringLiteral("theaterHeadMeta"));
    badge = new QLabel(QStringLiteral("MANUAL"), this);
    badge->setObjectName(QStringLiteral("theaterModeBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedHeight(22);
    badge->hide();
    layout->addWidget(position);
    layout->addWidget(badge);
    const auto hints = i18n::tr(QString::fromUtf8("↑ ↓ 切换台词 · 空格 遮蔽屏幕 · 双击 跳转"));
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(position), static_cast<QWidget*>(badge)}) {
        ui::set_tool_tip(w, hints);
    }
    ui::themed(this, QString::fromLatin1(HEAD_QSS));
    // No real room is negative, so the refresh below is certain to write the header's padding
    // once.
    _reserved = -1;
    header->installEventFilter(this);
    refresh();
}

void TheaterTableHead::refresh() {
    adjustSize();
    _place();
    // isVisibleTo asks whether the badge would show if the strip did, so the answer also holds
    // before the window is on screen.
    const bool shown = !position->text().isEmpty() || badge->isVisibleTo(this);
    // A strip 180 wide reserves 180 + 2 * 12 = 204.
    const int room = shown ? width() + 2 * GAP : IDLE_PADDING;
    QWidget* header = parentWidget();
    if (!header || room == _reserved) return;
    _reserved = room;
    // Replaces the header's own sheet; its other rules come from the table's.
    header->setStyleSheet(QStringLiteral("QHeaderView::section:last { padding-right: ") + QString::number(room) +
                          QStringLiteral("px; }"));
}

void TheaterTableHead::_place() {
    QWidget* header = parentWidget();
    if (!header) return;
    // In a header 900 wide a strip of 180 starts at 708. A header narrower than the strip pins it
    // to 0 rather than pushing it out to the left.
    const int x = std::max(0, header->width() - width() - GAP);
    const int y = std::max(0, (header->height() - height()) / 2);
    move(x, y);
    raise();
}

bool TheaterTableHead::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
    return false;
}

}  // namespace tarvo::views
