/*
 * Shows how a subtitle looks on screens of different proportions, by rendering a real subtitle
 * window that never appears on the desktop and painting its picture into a simulated screen.
 * Style, cue, name visibility and scene are kept as members and passed to that hidden window as
 * they change. Each change, as well as a show, resize or language switch, only starts a short
 * timer. When it fires, the hidden window is rendered at the scene's full size, then scaled and
 * framed to fit the label. Closing the dialog merely hides it, so this state is still there at the
 * next showing.
 */
#include "app/views/fullscreen_preview_wall.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/views/preview_subtitle_window.h"

namespace tarvo::views {

namespace {
// The selectors match the object names set in the constructor and in _setup_ui, so a name changed
// in one place must change in the other. The arrow of the selector is no image: it is a box of
// zero size whose coloured top border forms a triangle.
const char* const WALL_QSS = R"(
QDialog#fullscreenPreviewWall { background: #0b1220; }
QFrame#sceneCard {
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1,
        stop:0 #131d31, stop:1 #0f1728);
    border: 1px solid rgba(148, 163, 184, 0.22);
    border-radius: 18px;
}
QLabel#sceneTitle { color: #f8fafc; font-size: 16px; font-weight: 700; background: transparent; }
QLabel#sceneMeta { color: #94a3b8; font-size: 12px; background: transparent; }
QLabel#sceneViewport {
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1,
        stop:0 #06080d, stop:1 #020408);
    border: 1px solid rgba(255,255,255,0.06);
    border-radius: 14px;
}
QComboBox#sceneSelector {
    min-height: 34px;
    padding: 6px 40px 6px 14px;
    border: 1px solid rgba(96, 165, 250, 0.24);
    border-radius: 12px;
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1,
        stop:0 #162033, stop:1 #101827);
    color: #eff6ff;
    font-size: 13px;
    font-weight: 600;
    selection-background-color: rgba(96, 165, 250, 0.18);
}
QComboBox#sceneSelector:hover {
    border-color: rgba(125, 211, 252, 0.72);
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1,
        stop:0 #1b2942, stop:1 #13203a);
}
QComboBox#sceneSelector:focus {
    border: 1px solid #7dd3fc;
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1,
        stop:0 #1d2d49, stop:1 #152440);
}
QComboBox#sceneSelector::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 34px;
    border: none;
    background: rgba(125, 211, 252, 0.08);
    border-top-right-radius: 12px;
    border-bottom-right-radius: 12px;
}
QComboBox#sceneSelector::drop-down:hover { background: rgba(125, 211, 252, 0.14); }
QComboBox#sceneSelector::down-arrow {
    image: none;
    width: 0px;
    height: 0px;
    margin-right: 11px;
    border-left: 5px solid transparent;
    border-right: 5px solid transparent;
    border-top: 6px solid #cbd5e1;
}
QComboBox#sceneSelector QAbstractItemView {
    background: #0f172a;
    color: #e2e8f0;
    border: 1px solid rgba(125, 211, 252, 0.24);
    border-radius: 12px;
    padding: 8px;
    outline: none;
    selection-background-color: rgba(96, 165, 250, 0.18);
    selection-color: #f8fafc;
}
QComboBox#sceneSelector QAbstractItemView::item { min-height: 32px; padding: 6px 10px; border-radius: 8px; margin: 1px 0; }
QComboBox#sceneSelector QAbstractItemView::item:hover { background: rgba(148, 163, 184, 0.10); }
QComboBox#sceneSelector QAbstractItemView::item:selected {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0,
        stop:0 rgba(59, 130, 246, 0.28), stop:1 rgba(14, 165, 233, 0.18));
}
)";

// The title strip's automatic headline stands on the wall's own near-black
// ground in both themes; the light theme's "text" gives 1.6:1 there, its
// "text_secondary" 3.2:1. The dark theme's "text" already reads (15:1).
const char* headline_token(bool dark) { return dark ? "text" : "text_secondary"; }

// The label starts without a parent; adding it to a layout gives it its owner. The sheet is read
// as Latin-1, so it should stay plain ASCII.
QLabel* plain_label(const i18n::TextValue& text, const char* sheet) {
    auto* label = new QLabel;
    ui::set_text(label, text);
    label->setStyleSheet(QString::fromLatin1(sheet));
    return label;
}
}  // namespace

// Loaded once and kept for the life of the program, which is why _get_scene_spec can return
// references into it. The list must not be empty, since the constructor and the fallback both take
// its front.
const std::vector<core::SubtitleSceneSpec>& FullscreenPreviewWall::SCENES() {
    static const std::vector<core::SubtitleSceneSpec> scenes = core::get_subtitle_scene_specs();
    return scenes;
}

FullscreenPreviewWall::FullscreenPreviewWall(QWidget* parent) : FluentFramelessDialogBase(parent) {
    setObjectName(QStringLiteral("fullscreenPreviewWall"));
    ui::set_window_title(this, i18n::tr("字幕全屏渲染模拟"));
    resize(1080, 760);
    setMinimumSize(780, 560);
    // The wall is reused after closing, so a close must not delete it; closeEvent keeps to the
    // same rule.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Chosen before _setup_ui, which fills the header from the current scene.
    _current_scene_key = SCENES().front().key;
    // Created ahead of the UI and the preview window, because _schedule_refresh uses the timer
    // without a null check.
    _refresh_timer = new QTimer(this);
    _refresh_timer->setSingleShot(true);
    _refresh_timer->setInterval(REFRESH_DELAY_MS);
    connect(_refresh_timer, &QTimer::timeout, this, [this] { _refresh_current_scene(); });
    _setup_ui();
    _create_preview_window();
    // The simulated screen's caption is painted into the picture: a language
    // switch paints it again.
    if (i18n::LanguageEvents* events = i18n::events()) {
        connect(events, &i18n::LanguageEvents::changed, this, [this] { _schedule_refresh(); });
    }
}

QString FullscreenPreviewWall::_base_dialog_qss(bool dark) const {
    // The wall sheet follows the base sheet on every theme switch too.
    const ui::Palette& p = dark ? ui::DARK_PALETTE : ui::LIGHT_PALETTE;
    // Later rules win over equal ones before them, so the wall sheet follows the base and the
    // headline colour comes last. The arg call binds to the last literal only and leaves any
    // percent sign in the other sheets alone.
    return FluentFramelessDialogBase::_base_dialog_qss(dark) + QString::fromUtf8(WALL_QSS) +
           QStringLiteral("QLabel#dialogHeadline { color: %1; }\n").arg(p.value(QLatin1String(headline_token(dark))));
}

void FullscreenPreviewWall::_setup_ui() {
    _apply_fluent_style();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(14);
    root->addWidget(plain_label(i18n::tr("全屏字幕效果预览"),
                                "color: #e2e8f0; font-size: 22px; font-weight: 800; background: transparent;"));
    root->addWidget(plain_label(i18n::tr("下拉切换不同屏幕比例，点击台词查看效果"),
                                "color: #94a3b8; font-size: 13px; background: transparent;"));

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 4, 0, 4);
    controls->setSpacing(10);
    controls->addWidget(plain_label(i18n::tr("屏幕比例"),
                                    "color: #cbd5e1; font-size: 13px; font-weight: 700; background: transparent;"));
    sceneSelector = new QComboBox(this);
    sceneSelector->setObjectName(QStringLiteral("sceneSelector"));
    sceneSelector->setMinimumWidth(240);
    for (const core::SubtitleSceneSpec& scene : SCENES()) {
        // The key travels as item data, and _on_scene_changed reads that and not the visible text.
        // The title can therefore be translated without affecting which scene is chosen.
        sceneSelector->addItem(scene.display_title(), scene.key);
        ui::set_item_text(sceneSelector, sceneSelector->count() - 1, i18n::tr(scene.title));
    }
    sceneSelector->setCurrentIndex(0);
    polish_combo_popup(sceneSelector);
    // Connected last: filling and selecting index 0 run no scene switch.
    connect(sceneSelector, &QComboBox::currentIndexChanged, this, [this](int index) { _on_scene_changed(index); });
    controls->addWidget(sceneSelector);
    controls->addStretch(1);
    root->addLayout(controls);

    sceneCard = new QFrame(this);
    sceneCard->setObjectName(QStringLiteral("sceneCard"));
    auto* card = new QVBoxLayout(sceneCard);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(10);
    sceneTitleLabel = new QLabel(sceneCard);
    sceneTitleLabel->setObjectName(QStringLiteral("sceneTitle"));
    sceneMetaLabel = new QLabel(sceneCard);
    sceneMetaLabel->setObjectName(QStringLiteral("sceneMeta"));
    sceneViewportLabel = new QLabel(sceneCard);
    sceneViewportLabel->setObjectName(QStringLiteral("sceneViewport"));
    sceneViewportLabel->setAlignment(Qt::AlignCenter);
    sceneViewportLabel->setMinimumHeight(300);
    sceneViewportLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui::set_text(sceneViewportLabel, i18n::tr("等待渲染"));
    sceneViewportLabel->setStyleSheet(sceneViewportLabel->styleSheet() + QStringLiteral("color: #475569; font-size: 14px;"));
    card->addWidget(sceneTitleLabel);
    card->addWidget(sceneMetaLabel);
    card->addWidget(sceneViewportLabel, 1);
    root->addWidget(sceneCard, 1);

    // The selection of index 0 was made before the signal was connected, so the first header has
    // to be filled by hand.
    _update_scene_header();
}

// With WA_DontShowOnScreen, show() takes the window through polishing and layout as usual, yet
// nothing appears on the desktop. The wall is its parent and destroys it.
void FullscreenPreviewWall::_create_preview_window() {
    auto* preview = new PreviewSubtitleWindow(this);
    preview->setAttribute(Qt::WA_DontShowOnScreen, true);
    preview->set_character_name_visible(!_hide_character_name);
    preview->show();
    // Stored before the scene is applied, since _apply_scene_to_preview_window returns at once
    // while this pointer is null.
    _preview_window = preview;
    _apply_scene_to_preview_window();
}

// A missing style, or one that is not an object, becomes an empty object. The style is remembered
// even without a preview window. Name visibility and cue are sent again after the style, so they
// are set on top of it.
void FullscreenPreviewWall::apply_unified_style(const std::optional<StyleSettings>& style_settings) {
    _current_style = style_settings && style_settings->is_object() ? *style_settings : StyleSettings::object();
    if (!_preview_window) return;
    _preview_window->apply_unified_style(_current_style);
    _preview_window->set_character_name_visible(!_hide_character_name);
    if (_current_cue) _preview_window->set_preview_cue(_current_cue);
    _schedule_refresh();
}

// A null cue is stored and passed on as well, whereas the other paths skip a null one and leave
// the window's cue alone.
void FullscreenPreviewWall::display_cue(const models::CuePtr& cue) {
    _current_cue = cue;
    if (_preview_window) _preview_window->set_preview_cue(cue);
    _schedule_refresh();
}

void FullscreenPreviewWall::set_hide_character_name(bool hide) {
    _hide_character_name = hide;
    if (_preview_window) _preview_window->set_character_name_visible(!_hide_character_name);
    _schedule_refresh();
}

// Starting a running single-shot timer begins its interval again, so a burst of changes, such as
// dragging the window's edge, ends in one rendering after the last of them.
void FullscreenPreviewWall::_schedule_refresh() { _refresh_timer->start(); }

// _refresh_current_scene does nothing while the wall is hidden, so whatever changed in the
// meantime is drawn from here.
void FullscreenPreviewWall::showEvent(QShowEvent* event) {
    FluentFramelessDialogBase::showEvent(event);
    _schedule_refresh();
}

void FullscreenPreviewWall::resizeEvent(QResizeEvent* event) {
    FluentFramelessDialogBase::resizeEvent(event);
    _schedule_refresh();
}

// Ignoring the event after hiding keeps Qt from closing the dialog itself; the wall and its
// preview window live on.
void FullscreenPreviewWall::closeEvent(QCloseEvent* event) {
    hide();
    event->ignore();
}

// A combo box reports -1 when it has no current item; that, or an entry without a key, leaves the
// present scene in place. The key is stored first because the calls after it look the scene up
// through it.
void FullscreenPreviewWall::_on_scene_changed(int index) {
    if (index < 0) return;
    const QVariant data = sceneSelector->itemData(index);
    if (!data.isValid() || data.toString().isEmpty()) return;
    _current_scene_key = data.toString();
    _update_scene_header();
    _apply_scene_to_preview_window();
    _schedule_refresh();
}

// An unknown key falls back to the first scene, so callers always get a valid reference.
const core::SubtitleSceneSpec& FullscreenPreviewWall::_get_scene_spec() const {
    for (const core::SubtitleSceneSpec& scene : SCENES()) {
        if (scene.key == _current_scene_key) return scene;
    }
    return SCENES().front();
}

void FullscreenPreviewWall::_update_scene_header() {
    const core::SubtitleSceneSpec& scene = _get_scene_spec();
    ui::set_text(sceneTitleLabel, i18n::tr(scene.title));
    ui::set_text(sceneMetaLabel, i18n::tr("分辨率: {v0}", i18n::TextValues{{QStringLiteral("v0"), scene.aspect_text()}}));
}

// The window takes the scene's size first, then style and cue. An empty style is skipped, so the
// window keeps the look it already has.
void FullscreenPreviewWall::_apply_scene_to_preview_window() {
    if (!_preview_window) return;
    const core::SubtitleSceneSpec& scene = _get_scene_spec();
    _preview_window->resize(scene.width, scene.height);
    if (!_current_style.empty()) _preview_window->apply_unified_style(_current_style);
    if (_current_cue) _preview_window->set_preview_cue(_current_cue);
}

// Produces the picture in two steps: the hidden window at scene size, then the framed composition
// at label size. A null picture from the first step is replaced by a failure text.
void FullscreenPreviewWall::_refresh_current_scene() {
    if (!isVisible()) return;
    if (!_preview_window) return;
    const core::SubtitleSceneSpec& scene = _get_scene_spec();
    const QPixmap raw_pixmap = _render_scene_pixmap(_preview_window, scene);
    _current_pixmap = raw_pixmap;
    if (raw_pixmap.isNull()) {
        sceneViewportLabel->setPixmap(QPixmap());
        ui::set_text(sceneViewportLabel, i18n::tr("渲染失败"));
        return;
    }
    const QSize target_size = sceneViewportLabel->size();
    // Before the layout has given the label any room there is nothing to compose for; the resize
    // that follows schedules another refresh.
    if (target_size.width() <= 0 || target_size.height() <= 0) return;
    const QPixmap composed = _compose_viewport_pixmap(raw_pixmap, target_size);
    // Emptying the text also releases its translation binding, so a
    // language switch never puts it back over the picture; QLabel drops a
    // pixmap on setText, so the picture is set last.
    ui::set_text(sceneViewportLabel, QString());
    sceneViewportLabel->setPixmap(composed);
}

QPixmap FullscreenPreviewWall::_render_scene_pixmap(PreviewSubtitleWindow* preview,
                                                    const core::SubtitleSceneSpec& scene) {
    const int width = scene.width;
    const int height = scene.height;
    preview->resize(width, height);
    // Polishing and event processing let style, pending resize and layout take effect first;
    // rendering straight after resize could catch the window in its former arrangement.
    preview->ensurePolished();
    QApplication::processEvents();
    // Event processing may have destroyed the window (its owner closed).
    if (!_preview_window) return QPixmap();
    preview->force_render_update();
    QPixmap pixmap(width, height);
    // A new pixmap has undefined content, so it is filled first. Black then shows wherever the
    // subtitle window paints nothing.
    pixmap.fill(QColor(QStringLiteral("#000000")));
    preview->render(&pixmap);
    return pixmap;
}

// Fits the picture into the label with its proportions kept and centres it. For a 1000x540 label
// the margin is 540 / 18 = 30, leaving 940x480; a 1920x1080 picture becomes 853x480 and sits at x
// = 73.5, y = 30.
QPixmap FullscreenPreviewWall::_compose_viewport_pixmap(const QPixmap& raw_pixmap, const QSize& target_size) {
    const int W = target_size.width();
    const int H = target_size.height();
    QPixmap viewport(target_size);
    viewport.fill(QColor(QStringLiteral("#05070b")));
    QPainter painter(&viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // The margin never drops below 22, which leaves room for the decoration: the shadow reaches
    // furthest, 8 + 10 = 18 pixels beyond the picture on the right and 8 + 12 = 20 below. The
    // lower bound of 1 on the content keeps the scaled size valid in a tiny label.
    const int safe_margin = std::max(22, std::min(W, H) / 18);
    const int content_width = std::max(1, W - 2 * safe_margin);
    const int content_height = std::max(1, H - 2 * safe_margin);
    const QPixmap scaled = raw_pixmap.scaled(content_width, content_height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const double screen_x = (W - scaled.width()) / 2.0;
    const double screen_y = (H - scaled.height()) / 2.0;
    const QRectF screen_rect(screen_x, screen_y, scaled.width(), scaled.height());
    const QRectF bezel_rect = screen_rect.adjusted(-8, -8, 8, 8);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(15, 23, 42, 210));
    painter.drawRoundedRect(bezel_rect, 18, 18);
    const QRectF shadow_rect = bezel_rect.adjusted(3, 4, 10, 12);
    painter.setBrush(QColor(2, 6, 23, 110));
    painter.drawRoundedRect(shadow_rect, 22, 22);

    // Painted after bezel and shadow, so it covers their middle and leaves only the rims visible.
    // The cast drops half pixels: 73.5 is drawn at 73, while the frames keep the fraction.
    painter.drawPixmap(static_cast<int>(screen_x), static_cast<int>(screen_y), scaled);

    const QPen solid_pen(QColor(255, 255, 255, 42), 1.2);
    painter.setPen(solid_pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(screen_rect.adjusted(-1, -1, 1, 1), 14, 14);

    QPen dash_pen(QColor(QStringLiteral("#93c5fd")), 1.6);
    dash_pen.setStyle(Qt::DashLine);
    // Dash lengths count in pen widths: at 1.6 wide, 6 and 5 give dashes of 9.6 pixels and gaps of
    // 8.
    dash_pen.setDashPattern({6, 5});
    painter.setPen(dash_pen);
    painter.drawRoundedRect(screen_rect.adjusted(-6, -6, 6, 6), 16, 16);

    // The bezel ends 8 pixels below the picture, so a strip starting 28 above that end and 20 high
    // covers the picture's lowest 20 pixels. With the picture from y = 30 to 510, the caption runs
    // from 490 to 510.
    const QRectF caption_rect(bezel_rect.left(), bezel_rect.top() + bezel_rect.height() - 28, bezel_rect.width(), 20);
    painter.setPen(QColor(148, 163, 184, 160));
    painter.drawText(caption_rect, Qt::AlignCenter, i18n::tr("模拟屏幕边界"));
    // Painting has to finish before the pixmap is handed out, as the painter would otherwise still
    // be active on it at the return.
    painter.end();
    return viewport;
}

}  // namespace tarvo::views
