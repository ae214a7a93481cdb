#pragma once
// The audience entry of a live show as a QR code, with a button that saves
// the code as a PNG file. The address is never shown as text: it leaves the
// dialog only inside the image on screen and in the saved file.
#include <QPixmap>
#include <QString>
#include <functional>

#include "app/views/fluent_dialog_base.h"

class QLabel;
class QPushButton;

namespace tarvo::views {

// Side of the square label that holds the code, and its inner padding.
inline constexpr int QR_SIZE = 280;
inline constexpr int QR_PADDING = 12;

class LiveQrDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    explicit LiveQrDialog(QWidget* parent = nullptr, const QString& entry_url = {});

    // The QR image of `text` at the encoder's own size (10-pixel modules, a
    // 4-module quiet zone, level M, black on white), or a null pixmap when
    // the text is empty or no image can be made. Never throws.
    static QPixmap _make_qr_pixmap(const QString& text);

    void _save_qr();

    // The save path question and the failure box, replaceable by tests.
    struct Dialogs {
        std::function<QString(QWidget* parent, const QString& caption, const QString& suggested, const QString& filter)>
            get_save_file_name;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> show_warning;
    };
    Dialogs dialogs;

    QPushButton* save_btn = nullptr;
    QLabel* qr_label = nullptr;
    QLabel* headline_label = nullptr;
    QLabel* hint_label = nullptr;  // only without an address

    const QString& entry_url() const { return _entry_url; }
    const QPixmap& qr_pixmap() const { return _qr_pixmap; }

private:
    void _build_ui();

    QString _entry_url;
    QPixmap _qr_pixmap;
};

}  // namespace tarvo::views
