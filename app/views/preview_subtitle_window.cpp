/*
 * Renders a cue in an output window kept away from the user and hands the result out as a
 * thumbnail. A placeholder player satisfies the base class; setting a cue or the name visibility
 * redraws through display_cue and then emits previewUpdated. The thumbnail shows the window as it
 * is at that moment, so cue and style have to be set before it is taken. Exceptions while styling,
 * repainting or grabbing are logged and not passed on.
 */
#include "app/views/preview_subtitle_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <exception>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

Q_LOGGING_CATEGORY(lcPreviewSubtitleWindow, "app.views.preview_subtitle_window")

namespace tarvo::views {

namespace {
QString size_text(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

DummyPlayerForPreview* new_placeholder() { return new DummyPlayerForPreview(); }
}  // namespace

DummyPlayerForPreview::DummyPlayerForPreview() : core::SubtitlePlayer(std::make_shared<models::CueList>()) {}

void DummyPlayerForPreview::set_current_cue(const models::CuePtr& cue) {
    // idx must match the list: one cue means index 0, an empty list means -1.
    cues->clear();
    if (cue) cues->push_back(cue);
    // Only the list is replaced: the player announces nothing.
    idx = cue ? 0 : -1;
}

PreviewSubtitleWindow::PreviewSubtitleWindow(QWidget* parent)
    : EnhancedSubtitleWindow(1, new_placeholder(), parent) {
    // The base constructor needs a player before this class has members, so the placeholder is
    // made in the initialiser and fetched back here. The cast holds because new_placeholder made
    // the object.
    _placeholder = static_cast<DummyPlayerForPreview*>(player.data());
    _placeholder->setParent(this);  // dies with the window
    is_preview_window = true;
    preview_cue = nullptr;
    character_name_visible = false;
    hide_character_name = true;
    hide();
    ui::set_window_title(this, i18n::tr("样式预览窗口 (隐藏)"));
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowFlags(windowFlags() | Qt::Tool);
    qCDebug(lcPreviewSubtitleWindow).noquote() << QStringLiteral("样式预览字幕窗口已创建");
}

void PreviewSubtitleWindow::set_preview_cue(const models::CuePtr& cue) {
    // Kept so that set_character_name_visible can display the cue again.
    preview_cue = cue;
    if (cue) {
        display_cue(*cue);
        qCDebug(lcPreviewSubtitleWindow).noquote()
            << QStringLiteral("设置预览台词: %1 - %2").arg(cue->id).arg(cue->character.value_or(QString()));
    } else {
        // Without a cue there is nothing to pass to display_cue, so the labels are emptied
        // directly.
        primary_label->setText(QString());
        secondary_label->setText(QString());
        qCDebug(lcPreviewSubtitleWindow).noquote() << QStringLiteral("清空预览台词");
    }
    emit previewUpdated();
}

void PreviewSubtitleWindow::set_character_name_visible(bool visible) {
    character_name_visible = visible;
    // The two flags are opposites and must change together, before display_cue runs again.
    hide_character_name = !visible;
    if (preview_cue) display_cue(*preview_cue);
    qCDebug(lcPreviewSubtitleWindow).noquote()
        << QStringLiteral("角色名显示设置: ") + (visible ? QStringLiteral("显示") : QStringLiteral("隐藏"));
    emit previewUpdated();
}

QPixmap PreviewSubtitleWindow::get_preview_thumbnail(std::pair<int, int> size) {
    try {
        // grab() paints the widget into a pixmap even while it is hidden, so nothing has to be on
        // a display.
        const QPixmap shot = grab();
        if (shot.isNull()) {
            qCWarning(lcPreviewSubtitleWindow).noquote() << QStringLiteral("截图为空");
            return QPixmap();
        }
        const QPixmap thumbnail = _scale_pixmap_to_thumbnail(shot, size);
        qCDebug(lcPreviewSubtitleWindow).noquote() << QStringLiteral("生成缩略图成功: 原尺寸") + size_text(shot.size()) +
                                                          QStringLiteral(" -> 缩略图") + size_text(thumbnail.size());
        return thumbnail;
    } catch (const std::exception& e) {
        qCCritical(lcPreviewSubtitleWindow).noquote() << QStringLiteral("生成缩略图失败: ") + QString::fromUtf8(e.what());
        return QPixmap();
    }
}

QPixmap PreviewSubtitleWindow::_scale_pixmap_to_thumbnail(const QPixmap& pixmap,
                                                          std::pair<int, int> thumbnail_size) const {
    try {
        // The size is a box to fit into: 1920x1080 in the default 290x230 gives 290x163.
        return pixmap.scaled(thumbnail_size.first, thumbnail_size.second, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } catch (const std::exception& e) {
        qCCritical(lcPreviewSubtitleWindow).noquote() << QStringLiteral("缩放截图失败: ") + QString::fromUtf8(e.what());
        return pixmap;
    }
}

void PreviewSubtitleWindow::force_render_update() {
    try {
        if (primary_label) primary_label->update();
        if (secondary_label) secondary_label->update();
        if (separator) separator->update();
        update();
        // update() only queues a paint; this delivers it before returning. Other pending events
        // run too, so unrelated slots may be called in the middle of this method.
        QApplication::processEvents();
    } catch (const std::exception& e) {
        qCCritical(lcPreviewSubtitleWindow).noquote() << QStringLiteral("强制渲染更新失败: ") + QString::fromUtf8(e.what());
    }
}

void PreviewSubtitleWindow::apply_unified_style(const StyleSettings& style_settings) {
    try {
        // If the base throws, the forced render is skipped and the caller sees no exception.
        EnhancedSubtitleWindow::apply_unified_style(style_settings);
        force_render_update();
        qCDebug(lcPreviewSubtitleWindow).noquote() << QStringLiteral("样式应用完成");
    } catch (const std::exception& e) {
        qCCritical(lcPreviewSubtitleWindow).noquote() << QStringLiteral("应用样式失败: ") + QString::fromUtf8(e.what());
    }
}

// The base handlers are not called, so the output window's own reactions to keys and clicks stay
// off.
void PreviewSubtitleWindow::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PreviewSubtitleWindow::mouseDoubleClickEvent(QMouseEvent* event) { event->ignore(); }
void PreviewSubtitleWindow::mousePressEvent(QMouseEvent* event) { event->ignore(); }

void PreviewSubtitleWindow::closeEvent(QCloseEvent* event) {
    // A close request only hides the window and is then refused, so the object lives on for later
    // previews.
    hide();
    event->ignore();
    qCDebug(lcPreviewSubtitleWindow).noquote() << QStringLiteral("预览窗口隐藏");
}

}  // namespace tarvo::views
