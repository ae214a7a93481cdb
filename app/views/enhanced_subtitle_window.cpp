/*
 * Builds the subtitle window and reports its state. The two labels and the separator sit in a
 * content widget of fixed canvas size, which a proxy places in a graphics scene under a clipping
 * item; a view shows that scene as the central widget, with the adjustment overlay on its
 * viewport. Text is therefore laid out in canvas units, and the view maps it to the real window
 * size. The constructor sets the sizes first, builds this tree, and only then registers the window
 * with the player, which may be null.
 */
#include "app/views/enhanced_subtitle_window.h"

#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QPen>
#include <QTimer>

#include "app/core/player.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/subtitle_content_widget.h"

namespace tarvo::views {

Q_LOGGING_CATEGORY(lcEnhancedSubtitleWindow, "app.views.enhanced_subtitle_window")

const std::map<QString, Qt::CursorShape>& EnhancedSubtitleWindow::EDGE_CURSORS() {
    // Built on the first call and shared afterwards. Opposite corners have the same cursor because
    // they are dragged along the same diagonal.
    static const std::map<QString, Qt::CursorShape> cursors{
        {QStringLiteral("left"), Qt::SizeHorCursor},        {QStringLiteral("right"), Qt::SizeHorCursor},
        {QStringLiteral("top"), Qt::SizeVerCursor},         {QStringLiteral("bottom"), Qt::SizeVerCursor},
        {QStringLiteral("top-left"), Qt::SizeFDiagCursor},  {QStringLiteral("bottom-right"), Qt::SizeFDiagCursor},
        {QStringLiteral("top-right"), Qt::SizeBDiagCursor}, {QStringLiteral("bottom-left"), Qt::SizeBDiagCursor},
    };
    return cursors;
}

EnhancedSubtitleWindow::EnhancedSubtitleWindow(int window_id, core::SubtitlePlayer* player, QWidget* parent)
    : QMainWindow(parent),
      window_id(window_id),
      player(player),
      _screen_config(core::SubtitleWindowScreenConfig::default_for(window_id).validated()) {
    // All three sizes start at normal_size, 800 by 600, so canvas and output agree until a screen
    // configuration is applied. They must be set before setup_ui, which sizes the content widget
    // from _logical_canvas_size.
    _logical_canvas_size = normal_size;
    _detected_output_size = normal_size;
    _viewport_output_region = QRectF(0, 0, normal_size.first, normal_size.second);

    setup_ui();
    setup_connections();
    // Taken after setup_ui has resized the window, so the remembered geometry has the normal size.
    _normal_geometry = geometry();

    // The second line needs both an active second language in the player and two display
    // languages. display_languages starts with one entry, so 1 >= 2 fails and the line starts
    // hidden even if the player reports it active.
    const bool second_language = player && player->get_second_language_active(window_id);
    const bool show_second = second_language && display_languages.size() >= 2;
    secondary_label->setVisible(show_second);
    separator->setVisible(show_second);
    update_layout();

    // Done after the widget tree exists, because from here on the player holds a pointer to this
    // window.
    if (player) player->register_subtitle_window(window_id, this);

    // Starting a single-shot timer again restarts its wait, so a burst of starts less than 50 ms
    // apart ends in one update_font_sizes call. The pointer is null until here, so code that runs
    // during setup_ui cannot count on it.
    _resize_timer = new QTimer(this);
    _resize_timer->setSingleShot(true);
    _resize_timer->setInterval(50);
    connect(_resize_timer, &QTimer::timeout, this, &EnhancedSubtitleWindow::update_font_sizes);

    _dbg(QStringLiteral("Initialized"));
}

EnhancedSubtitleWindow::~EnhancedSubtitleWindow() {
    // The proxy owns the content block; drop our aliases before Qt tears
    // the scene down so no late event reaches a half-destroyed tree.
    _content_widget = nullptr;
    primary_label = nullptr;
    secondary_label = nullptr;
    separator = nullptr;
}

// Builds from the inside out: content widget, proxy, clip, view, overlay. The transform, spacing
// and pending style follow, since they act on those objects.
void EnhancedSubtitleWindow::setup_ui() {
    ui::set_window_title(this, i18n::tr("字幕窗口 {v0}", {{QStringLiteral("v0"), static_cast<long long>(window_id)}}));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setMouseTracking(true);
    resize(normal_size.first, normal_size.second);
    setStyleSheet(QStringLiteral("background-color: black;"));

    // Created without a parent because a scene accepts only top-level widgets; the proxy returned
    // by addWidget then owns it. The three pointers below are aliases into it and must not be
    // deleted.
    _content_widget = new SubtitleContentWidget();
    _content_widget->setFixedSize(_logical_canvas_size.first, _logical_canvas_size.second);
    primary_label = _content_widget->primary_label;
    secondary_label = _content_widget->secondary_label;
    separator = _content_widget->separator;

    setup_label_style(primary_label, true);
    setup_label_style(secondary_label, false);

    _canvas_scene = new QGraphicsScene(this);
    _canvas_proxy = _canvas_scene->addWidget(_content_widget);

    // The clip cuts off whatever its children draw outside the canvas rectangle. It works only for
    // child items, which is why the proxy is reparented to it below; without a pen it draws no
    // outline.
    _canvas_clip = new QGraphicsRectItem(0, 0, normal_size.first, normal_size.second);
    _canvas_clip->setPen(Qt::NoPen);
    _canvas_clip->setFlag(QGraphicsItem::ItemClipsChildrenToShape, true);
    _canvas_scene->addItem(_canvas_clip);
    _canvas_proxy->setParentItem(_canvas_clip);

    _canvas_view = new QGraphicsView(_canvas_scene, this);
    _canvas_view->setObjectName(QStringLiteral("SubtitleCanvasView"));
    _canvas_view->setFrameShape(QFrame::NoFrame);
    // With both bars off the viewport keeps the full size of the view, and a scene larger than the
    // window cannot take space from the picture.
    _canvas_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _canvas_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _canvas_view->setRenderHint(QPainter::Antialiasing, true);
    _canvas_view->setRenderHint(QPainter::TextAntialiasing, true);
    _canvas_view->setStyleSheet(QStringLiteral("background: black; border: none;"));
    // Lets mouse input pass through the view to this window, which handles dragging, edge resizing
    // and the context menu itself.
    _canvas_view->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setCentralWidget(_canvas_view);
    // The view covers the whole window and paints its own black: filling
    // the window underneath it first would fill every repainted pixel twice.
    setAttribute(Qt::WA_OpaquePaintEvent, true);

    // A child of the viewport, not an item in the scene, so it draws in viewport coordinates and
    // its lines and tag are not scaled with the canvas. Its size is copied once here; the event
    // filter lets this window see later viewport events such as resizes.
    _adjustment_overlay = new SubtitleAdjustmentOverlay(_canvas_view->viewport());
    _adjustment_overlay->setGeometry(_canvas_view->viewport()->rect());
    _canvas_view->viewport()->installEventFilter(this);

    _refresh_screen_transform();
    update_layout();

    _replay_pending_style();

    // With this policy Qt emits customContextMenuRequested instead of calling contextMenuEvent, so
    // the menu depends on the connection below.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &EnhancedSubtitleWindow::show_context_menu);
}

// Gives a label its starting look and overwrites the stored font family and base size, so calling
// it later discards values set by a style. Sizes are points at the canvas's 96 dots per inch: 48
// points make 64 canvas pixels, 36 points make 48.
void EnhancedSubtitleWindow::setup_label_style(QLabel* label, bool is_primary) {
    qCDebug(lcEnhancedSubtitleWindow).noquote()
        << QStringLiteral("Window %1: setup_label_style called, is_primary=%2")
               .arg(window_id)
               .arg(is_primary ? QStringLiteral("True") : QStringLiteral("False"));
    const int size = is_primary ? 48 : 36;
    _style_font_family = QStringLiteral("Arial");
    if (is_primary) {
        _style_base_font_primary = 48;
    } else {
        _style_base_font_secondary = 36;
    }
    label->setFont(_logical_canvas_font(QStringLiteral("Arial"), size));
    const QString color = is_primary ? QStringLiteral("white") : QStringLiteral("#cccccc");
    label->setStyleSheet(QStringLiteral("QLabel { color: ") + color +
                         QStringLiteral("; background-color: transparent; border: none; }"));
}

// Applies the spacing only while the second language is active; otherwise it passes 0, so a lone
// primary line keeps no gap. The default 15 thus becomes 15 or 0. Label visibility is not changed
// here.
void EnhancedSubtitleWindow::update_layout(double language_spacing) {
    const bool second_language = player && player->get_second_language_active(window_id);
    _content_widget->set_language_spacing(second_language ? language_spacing : 0);
}

void EnhancedSubtitleWindow::_dbg(const QString& message) const {
    if (!_debug_verbose) return;
    qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: %2").arg(window_id).arg(message);
}

// Reads the current state at each call and stores nothing. size is the window's own size, while
// logical_size is the canvas and need not match it.
utils::Json EnhancedSubtitleWindow::get_window_info() const {
    const auto [logical_width, logical_height] = get_logical_canvas_size();
    const auto region = get_output_region();
    utils::Json info = utils::Json::object();
    info["window_id"] = window_id;
    info["is_visible"] = isVisible();
    info["is_fullscreen"] = is_fullscreen;
    info["is_dragging"] = dragging;
    info["auto_font_scale_enabled"] = get_auto_font_scale_enabled();
    info["position"] = utils::Json::array({x(), y()});
    info["size"] = utils::Json::array({width(), height()});
    info["logical_size"] = utils::Json::array({logical_width, logical_height});
    info["detected_output_size"] = utils::Json::array({_detected_output_size.first, _detected_output_size.second});
    info["output_region"] = utils::Json::array({region[0], region[1], region[2], region[3]});
    // The resolution source and fit mode are written as text, but rotation as the number of its
    // enumerator, so readers must treat them differently.
    info["resolution_source"] = core::enum_value(_screen_config.resolution_source).toStdString();
    info["rotation"] = static_cast<int>(_screen_config.rotation);
    info["fit_mode"] = core::enum_value(_screen_config.fit_mode).toStdString();
    // Without a player this is false rather than missing, so the set of keys stays the same.
    info["second_language_active"] = player && player->get_second_language_active(window_id);
    return info;
}

}  // namespace tarvo::views
