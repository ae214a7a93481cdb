// The audience QR dialog: the code, its absence, and saving it.
#include "app/views/live_qr_dialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "tests/support/chinese_interface.h"

namespace tarvo::views {
namespace {

// The leak check at the end of the first test searches for "example.org", so a new host here needs
// the same change there; otherwise that check passes without testing anything.
const QString URL = QStringLiteral("https://live.example.org/a/7QX2-K9PD");

class LiveQrDialogTest : public testing::ChineseInterfaceTest {};

// Every text the dialog carries, to prove the address never appears.
QStringList all_texts(const QWidget& dialog) {
    // The child searches below are recursive but skip the dialog itself, so its own title and
    // tooltip go in first.
    QStringList texts{dialog.windowTitle(), dialog.toolTip()};
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text() << label->toolTip();
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        texts << button->text() << button->toolTip();
    return texts;
}

// Exact comparison: a grey pixel from smoothing is neither black nor white, which the sampling
// loop relies on.
bool is_black(const QImage& image, int x, int y) { return image.pixelColor(x, y) == QColor(Qt::black); }
bool is_white(const QImage& image, int x, int y) { return image.pixelColor(x, y) == QColor(Qt::white); }

TEST_F(LiveQrDialogTest, AddressBecomesAFullSizeCodeShownAt254) {
    LiveQrDialog dialog(nullptr, QStringLiteral("  \n") + URL + QStringLiteral(" \t"));
    EXPECT_EQ(dialog.entry_url(), URL);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("观众入口"));
    EXPECT_EQ(dialog.size(), QSize(360, 420));
    EXPECT_EQ(dialog.headline_label->text(), QStringLiteral("观众扫码入口"));
    EXPECT_EQ(dialog.headline_label->property("role").toString(), QStringLiteral("headline"));
    EXPECT_EQ(dialog.hint_label, nullptr);
    EXPECT_TRUE(dialog.save_btn->isEnabled());
    EXPECT_EQ(dialog.save_btn->text(), QStringLiteral("保存"));
    EXPECT_EQ(dialog.save_btn->property("variant").toString(), QStringLiteral("primary"));
    EXPECT_EQ(dialog.qr_label->size(), QSize(QR_SIZE, QR_SIZE));
    EXPECT_TRUE(dialog.qr_label->styleSheet().contains(QStringLiteral("background: #FFFFFF")));
    // The label holds a copy scaled to 254, while qr_pixmap() keeps the full encoder size, the one
    // that saving writes.
    EXPECT_EQ(dialog.qr_label->pixmap().size(), QSize(254, 254));

    const QImage image = dialog.qr_pixmap().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.width(), image.height());
    // Side = (4 * version + 17 + 8) * 10 for a version between 1 and 40.
    const int modules = image.width() / 10 - 8;
    // The division above drops a remainder, so 375 pixels would pass as 29 modules without this
    // check. A correct version 3 code gives 370 / 10 - 8 = 29, and (29 - 17) % 4 = 0.
    EXPECT_EQ(image.width() % 10, 0);
    EXPECT_EQ((modules - 17) % 4, 0);
    // Version 1 has 4 * 1 + 17 = 21 modules a side, version 40 has 4 * 40 + 17 = 177.
    EXPECT_GE(modules, 21);
    EXPECT_LE(modules, 177);
    // Quiet zone white; the top-left finder pattern: dark ring, light ring, dark centre.
    for (int x = 0; x < 40; x += 3) EXPECT_TRUE(is_white(image, x, 55)) << x;
    // The 4 quiet modules take 40 pixels, so 45 is the middle of module 0 and 105 of module 6, the
    // two ends of the 7-module dark ring. 55 falls in module 1, the light ring, and 75 in module
    // 3, the centre.
    EXPECT_TRUE(is_black(image, 45, 45));
    EXPECT_TRUE(is_black(image, 105, 45));
    EXPECT_TRUE(is_white(image, 55, 55));
    EXPECT_TRUE(is_black(image, 75, 75));
    // A step of 7 shares no factor with the 10-pixel module, so the samples land at every offset
    // within a module and would meet blurred borders.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            ASSERT_TRUE(is_black(image, x, y) || is_white(image, x, y)) << x << "," << y;

    for (const QString& text : all_texts(dialog)) EXPECT_FALSE(text.contains(QStringLiteral("example.org"))) << text.toStdString();
}

TEST_F(LiveQrDialogTest, NoAddressOrOnlyBlanksShowsTheEmptyTile) {
    for (const QString& address : {QString(), QStringLiteral("   \n\t")}) {
        LiveQrDialog dialog(nullptr, address);
        EXPECT_TRUE(dialog.entry_url().isEmpty());
        EXPECT_TRUE(dialog.qr_pixmap().isNull());
        EXPECT_TRUE(dialog.qr_label->text().isEmpty());
        EXPECT_TRUE(dialog.qr_label->pixmap().isNull());
        const QString surface = ui::palette().value(QStringLiteral("surface_alt"));
        EXPECT_TRUE(dialog.qr_label->styleSheet().contains(QStringLiteral("background: ") + surface));
        // Asserted, not expected, because the next lines dereference the pointer.
        ASSERT_NE(dialog.hint_label, nullptr);
        EXPECT_EQ(dialog.hint_label->text(), QStringLiteral("（无观众入口）"));
        EXPECT_EQ(dialog.hint_label->property("role").toString(), QStringLiteral("hint"));
        EXPECT_FALSE(dialog.save_btn->isEnabled());
    }
}

TEST_F(LiveQrDialogTest, AddressTooLongForAnyVersionSaysSo) {
    // 4010 characters. The lower-case letters rule out alphanumeric mode, whose limit of 4296
    // would fit them; byte mode ends at 2953 for version 40.
    const QString huge = QStringLiteral("https://x/") + QString(4000, QLatin1Char('q'));
    EXPECT_TRUE(LiveQrDialog::_make_qr_pixmap(huge).isNull());
    LiveQrDialog dialog(nullptr, huge);
    EXPECT_EQ(dialog.qr_label->text(), QStringLiteral("无法生成二维码图片。"));
    EXPECT_TRUE(dialog.qr_label->wordWrap());
    // No hint here: the failure text sits in the code label, which sets this case apart from a
    // missing address.
    EXPECT_EQ(dialog.hint_label, nullptr);
    EXPECT_FALSE(dialog.save_btn->isEnabled());
    EXPECT_FALSE(dialog.qr_label->styleSheet().contains(QStringLiteral("#FFFFFF")));
}

TEST_F(LiveQrDialogTest, SaveNamesGetPngAppendedUnlessTheyEndInPng) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The suffix test ignores case, so SHOUT.PNG stays as it is, and a foreign suffix is kept with
    // .png added after it, not replaced.
    struct Row {
        const char* chosen;
        const char* written;
    } rows[] = {
        {"code", "code.png"},
        {"photo.jpg", "photo.jpg.png"},
        {"SHOUT.PNG", "SHOUT.PNG"},
        {"plain.png", "plain.png"},
    };
    LiveQrDialog dialog(nullptr, URL);
    QStringList asked;
    int warnings = 0;
    // Captured by reference, so each loop turn changes what the stubbed file dialog returns.
    QString next;
    dialog.dialogs.get_save_file_name = [&](QWidget* parent, const QString& caption, const QString& suggested,
                                            const QString& filter) {
        EXPECT_EQ(parent, &dialog);
        asked << caption << suggested << filter;
        return next;
    };
    dialog.dialogs.show_warning = [&](QWidget*, const QString&, const QString&) { ++warnings; };
    for (const Row& row : rows) {
        next = dir.filePath(QString::fromUtf8(row.chosen));
        dialog._save_qr();
        const QString written = dir.filePath(QString::fromUtf8(row.written));
        ASSERT_TRUE(QFileInfo::exists(written)) << row.written;
        const QImage saved(written, "PNG");
        EXPECT_EQ(saved.size(), dialog.qr_pixmap().size()) << "the full encoder image is written";
    }
    // Each save adds three strings, so the four rows leave twelve; the first three belong to the
    // first save.
    EXPECT_EQ(asked.mid(0, 3), (QStringList{QStringLiteral("保存观众二维码"), QStringLiteral("观众二维码.png"),
                                            QStringLiteral("PNG 图片 (*.png)")}));
    EXPECT_EQ(warnings, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("photo.jpg"))));
}

TEST_F(LiveQrDialogTest, CancelWritesNothingAndAFailedWriteWarns) {
    QTemporaryDir dir;
    LiveQrDialog dialog(nullptr, URL);
    QString next;
    QStringList warning;
    dialog.dialogs.get_save_file_name = [&](QWidget*, const QString&, const QString&, const QString&) { return next; };
    dialog.dialogs.show_warning = [&](QWidget*, const QString& title, const QString& text) { warning << title << text; };
    // next is still null here, which stands for a cancelled file dialog.
    dialog._save_qr();
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(warning.isEmpty());

    // The folder does not exist in the fresh temporary directory, so the write fails as long as
    // saving does not create parents.
    next = dir.filePath(QStringLiteral("missing/folder/code.png"));
    dialog._save_qr();
    EXPECT_EQ(warning, (QStringList{QStringLiteral("保存失败"),
                                    QStringLiteral("无法保存二维码图片，请检查保存位置或磁盘空间后重试。")}));
    EXPECT_TRUE(dialog.save_btn->isEnabled());
}

}  // namespace
}  // namespace tarvo::views
