// Live thumbnails of the screen cards: windows are grabbed only after they
// changed, at most once per 500 ms tick.
#include <QDebug>
#include <QLabel>
#include <QTimer>
#include <exception>

#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// Per-screen widgets of the layout, by name prefix and screen id; null when
// the layout lacks them.
template <class T>
T* layout_widget(const ui::ui_main_console_full::Ui_MainWindow* layout, const QString& name) {
    // A missing layout gives null just like a missing widget, so callers need a single check.
    return layout ? layout->attribute_as<T>(name) : nullptr;
}

constexpr int THUMBNAIL_INTERVAL_MS = 500;
constexpr int THUMBNAIL_WIDTH = 290;
constexpr int THUMBNAIL_HEIGHT = 230;

}  // namespace

// Prepares the timer without starting it; start_thumbnail_updates does nothing until this has run.
// Assigning an empty set matters as well, because update_all_thumbnails returns early while
// _thumbnail_dirty holds no set at all.
void MainConsoleWindow::setup_thumbnail_capture() {
    try {
        thumbnail_update_timer = new QTimer(this);
        connect(thumbnail_update_timer, &QTimer::timeout, this, &MainConsoleWindow::update_all_thumbnails);
        thumbnail_update_timer->setInterval(THUMBNAIL_INTERVAL_MS);
        enable_thumbnail_capture = true;
        _thumbnail_dirty = QSet<int>();
        qInfo().noquote() << QStringLiteral("缩略图捕获功能已初始化");
    } catch (...) {
        qCritical().noquote() << QStringLiteral("初始化缩略图捕获功能失败: ") + exception_text(std::current_exception());
    }
}

void MainConsoleWindow::start_thumbnail_updates() {
    if (thumbnail_update_timer && enable_thumbnail_capture) {
        thumbnail_update_timer->start();
        qInfo().noquote() << QStringLiteral("缩略图更新定时器已启动");
    }
}

// The marks in _thumbnail_dirty survive a stop, so they are still waiting at the first tick after
// a restart.
void MainConsoleWindow::stop_thumbnail_updates() {
    if (thumbnail_update_timer) {
        thumbnail_update_timer->stop();
        qInfo().noquote() << QStringLiteral("缩略图更新定时器已停止");
    }
}

void MainConsoleWindow::update_all_thumbnails() {
    if (!enable_thumbnail_capture || !_thumbnail_dirty || _thumbnail_dirty->isEmpty()) return;
    try {
        // Marks made while refreshing belong to the next tick.
        const QList<int> screens = _thumbnail_dirty->values();
        _thumbnail_dirty->clear();
        // A screen is refreshed once per tick however often it was marked. Each call catches its
        // own exceptions, so one failing screen does not keep the others from being refreshed.
        for (const int screen_id : screens) update_thumbnail_for_screen(screen_id);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("更新缩略图失败: ") + exception_text(std::current_exception());
    }
}

// Ends in one of three states: the inactive placeholder for an absent or hidden window, the scaled
// picture, or the error placeholder when the grab gave a null pixmap.
void MainConsoleWindow::update_thumbnail_for_screen(int screen_id) {
    try {
        if (!subtitle_window_manager) return;
        const auto found = subtitle_window_manager->windows.find(screen_id);
        // An entry can be present while its window pointer is null, so the pointer is tested below
        // as well as the lookup.
        QWidget* window = found == subtitle_window_manager->windows.end() ? nullptr : found->second.data();
        if (!window || !window->isVisible()) {
            set_thumbnail_placeholder(screen_id, false);
            return;
        }
        const QPixmap picture = capture_window_screenshot(window);
        if (!picture.isNull()) {
            set_thumbnail_pixmap(screen_id, scale_pixmap_to_thumbnail(picture));
        } else {
            set_thumbnail_placeholder(screen_id, true);
        }
    } catch (...) {
        qWarning().noquote() << QStringLiteral("更新屏幕%1缩略图失败: ").arg(screen_id) + exception_text(std::current_exception());
    }
}

// grab() renders the widget itself rather than copying the screen, so other windows lying on top
// do not appear in the picture. A null pixmap tells the caller that the capture failed.
QPixmap MainConsoleWindow::capture_window_screenshot(QWidget* window) {
    try {
        return window->grab();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("捕获窗口截图失败: ") + exception_text(std::current_exception());
        return QPixmap();
    }
}

// The two constants are a bounding box, not the final size. A 1920x1080 window is limited by the
// width: 290 * 1080 / 1920 gives 290x163. The fast transformation trades smoothness for less work
// on each refresh. If scaling throws, the picture is returned at full size.
QPixmap MainConsoleWindow::scale_pixmap_to_thumbnail(const QPixmap& pixmap) {
    try {
        return pixmap.scaled(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT, Qt::KeepAspectRatio, Qt::FastTransformation);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("缩放截图失败: ") + exception_text(std::current_exception());
        return pixmap;
    }
}

void MainConsoleWindow::set_thumbnail_pixmap(int screen_id, const QPixmap& pixmap) {
    try {
        // Screen 2 looks for the label thumbnail_2; a screen without such a label is skipped
        // silently.
        auto* label = layout_widget<QLabel>(ui.get(), QStringLiteral("thumbnail_%1").arg(screen_id));
        if (!label) return;
        label->setPixmap(pixmap);
        // The picture alone; the last placeholder's frame stays on purpose.
        label->setText(QString());
    } catch (...) {
        qWarning().noquote() << QStringLiteral("设置屏幕%1缩略图失败: ").arg(screen_id) + exception_text(std::current_exception());
    }
}

// is_error separates a failed grab, framed in the danger colours, from a screen whose window is
// absent or hidden. The colours are palette names resolved by ui::themed, not fixed values.
void MainConsoleWindow::set_thumbnail_placeholder(int screen_id, bool is_error) {
    try {
        auto* label = layout_widget<QLabel>(ui.get(), QStringLiteral("thumbnail_%1").arg(screen_id));
        if (!label) return;
        // Removes the last picture, which must not remain once the screen stops delivering one.
        label->clear();
        if (is_error) {
            ui::set_text(label, i18n::tr("屏幕{v0}\n捕获失败", {{"v0", screen_id}}));
            ui::themed(label, QStringLiteral("border: 1px solid $danger; background-color: $danger_soft;"));
        } else {
            ui::set_text(label, i18n::tr("屏幕{v0}缩略图\n(未激活)", {{"v0", screen_id}}));
            ui::themed(label, QStringLiteral("border: 1px solid $border_strong; background-color: $surface_alt;"));
        }
    } catch (...) {
        qWarning().noquote() << QStringLiteral("设置屏幕%1占位图失败: ").arg(screen_id) + exception_text(std::current_exception());
    }
}

}  // namespace tarvo::views
