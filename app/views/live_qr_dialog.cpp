/*
 * Renders the audience address as a QR code once, at construction, and keeps that full-size
 * pixmap. The label shows a scaled copy, while saving writes the original. A null pixmap is the
 * one sign of failure: it selects the label's background and text, disables the save button and
 * makes _save_qr return at once. The file and warning dialogs are plain function members, filled
 * with Qt's dialogs before the widgets are built.
 */
#include "app/views/live_qr_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <qrencode.h>

#include <memory>

#include "app/i18n/i18n.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/utils/json_bridge.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

namespace {

// The encoder's standard picture: modules of 10 pixels, a quiet zone of 4 modules.
constexpr int MODULE_PIXELS = 10;
constexpr int QUIET_ZONE_MODULES = 4;

// libqrencode allocates the code itself, so it has to be released with QRcode_free and not with
// delete.
struct QrCodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Side of the code shown on screen: the label's inner square without its border.
constexpr int shown_side() { return QR_SIZE - 2 * (QR_PADDING + 1); }

}  // namespace

LiveQrDialog::LiveQrDialog(QWidget* parent, const QString& entry_url)
    : FluentFramelessDialogBase(parent), _entry_url(utils::strip(entry_url)) {
    // The defaults are set in the constructor; a replacement assigned afterwards is the one
    // _save_qr calls.
    dialogs.get_save_file_name = [](QWidget* owner, const QString& caption, const QString& suggested,
                                    const QString& filter) {
        return QFileDialog::getSaveFileName(owner, caption, suggested, filter);
    };
    dialogs.show_warning = [](QWidget* owner, const QString& title, const QString& text) {
        QMessageBox::warning(owner, title, text);
    };
    ui::set_window_title(this, i18n::tr("观众入口"));
    resize(360, 420);
    _build_ui();
}

void LiveQrDialog::_build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 20);
    layout->setSpacing(14);

    headline_label = new QLabel(this);
    ui::set_text(headline_label, i18n::tr("观众扫码入口"));
    headline_label->setProperty("role", QStringLiteral("headline"));
    layout->addWidget(headline_label);

    // Must run before the label is styled, as the background below depends on whether there is an
    // image.
    _qr_pixmap = _make_qr_pixmap(_entry_url);

    qr_label = new QLabel(this);
    qr_label->setFixedSize(QR_SIZE, QR_SIZE);
    qr_label->setAlignment(Qt::AlignCenter);
    // The code gets a fixed white ground in light and dark themes alike, because scanners need the
    // contrast. Without an image the label follows the theme.
    const QString background = _qr_pixmap.isNull() ? QStringLiteral("$surface_alt") : QStringLiteral("#FFFFFF");
    ui::themed(qr_label, QStringLiteral("QLabel { border: 1px solid $hairline; border-radius: 10px; background: ") +
                             background + QStringLiteral("; color: $text_secondary; padding: ") +
                             QString::number(QR_PADDING) + QStringLiteral("px; }"));
    layout->addWidget(qr_label, 0, Qt::AlignCenter);

    // The shown side is 280 - 2 * (12 + 1) = 254 pixels, leaving room for the padding and the
    // one-pixel border on both sides. A failed encoding puts a message in the label; an empty
    // address leaves it blank and adds the hint underneath.
    if (!_qr_pixmap.isNull()) {
        qr_label->setPixmap(
            _qr_pixmap.scaled(shown_side(), shown_side(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else if (!_entry_url.isEmpty()) {
        qr_label->setWordWrap(true);
        ui::set_text(qr_label, i18n::tr("无法生成二维码图片。"));
    }

    if (_entry_url.isEmpty()) {
        hint_label = new QLabel(this);
        ui::set_text(hint_label, i18n::tr("（无观众入口）"));
        hint_label->setProperty("role", QStringLiteral("hint"));
        hint_label->setAlignment(Qt::AlignCenter);
        layout->addWidget(hint_label);
    }

    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    save_btn = new ui::native::PrimaryPushButton(QString(), this);
    ui::set_text(save_btn, i18n::tr("保存"));
    save_btn->setEnabled(!_qr_pixmap.isNull());
    connect(save_btn, &QPushButton::clicked, this, [this] { _save_qr(); });
    buttons->addWidget(save_btn);
    layout->addLayout(buttons);
}

QPixmap LiveQrDialog::_make_qr_pixmap(const QString& text) {
    if (text.isEmpty()) return {};
    try {
        // The local keeps the bytes alive while the encoder reads them through constData.
        const QByteArray bytes = text.toUtf8();
        // Version 0 lets the encoder pick the smallest that holds the text.
        std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
        // The encoder returns null when it can't encode, for example when the text is too long for
        // the largest code.
        if (!code || code->width <= 0) return {};
        const int modules = code->width;
        // The quiet zone counts on both sides: a code of 21 modules gives (21 + 8) * 10 = 290
        // pixels.
        const int side = (modules + 2 * QUIET_ZONE_MODULES) * MODULE_PIXELS;
        QImage mono(side, side, QImage::Format_Mono);
        if (mono.isNull()) return {};
        // A mono image stores colour indexes, so 0 is made white and 1 black. Filling with 0 then
        // paints the quiet zone and the light modules, and the loop has to set just the dark ones.
        mono.setColorCount(2);
        mono.setColor(0, qRgb(255, 255, 255));
        mono.setColor(1, qRgb(0, 0, 0));
        mono.fill(0);
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                // The lowest bit of each module byte says dark.
                if (!(code->data[y * modules + x] & 1)) continue;
                // The module in column 0 starts after the quiet zone, at (0 + 4) * 10 = 40, and
                // covers pixels 40 to 49.
                const int left = (x + QUIET_ZONE_MODULES) * MODULE_PIXELS;
                const int top = (y + QUIET_ZONE_MODULES) * MODULE_PIXELS;
                for (int py = top; py < top + MODULE_PIXELS; ++py)
                    for (int px = left; px < left + MODULE_PIXELS; ++px) mono.setPixel(px, py, 1);
            }
        }
        const QImage rgb = mono.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull()) return {};
        return QPixmap::fromImage(rgb);
    } catch (...) {
        // Any exception, such as a failed allocation, becomes the null pixmap that callers already
        // test for.
        return {};
    }
}

void LiveQrDialog::_save_qr() {
    // The button is disabled without an image, but this method is public and can be called
    // directly.
    if (_qr_pixmap.isNull()) return;
    QString path = dialogs.get_save_file_name(this, i18n::tr("保存观众二维码"),
                                              i18n::tr("观众二维码").content() + QStringLiteral(".png"),
                                              i18n::tr("PNG 图片 (*.png)"));
    // An empty path means the user cancelled, so no message follows.
    if (path.isEmpty()) return;
    // The check ignores case: "code.PNG" stays, "code" becomes "code.png" and "code.jpg" becomes
    // "code.jpg.png", so the name matches the PNG format written below.
    if (!path.toLower().endsWith(QStringLiteral(".png"))) path += QStringLiteral(".png");
    if (!_qr_pixmap.save(path, "PNG")) {
        dialogs.show_warning(this, i18n::tr("保存失败"),
                             i18n::tr("无法保存二维码图片，请检查保存位置或磁盘空间后重试。"));
    }
}

}  // namespace tarvo::views
