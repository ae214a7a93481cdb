// The About window's logo: trimmed of its transparent margins, fitted to a
// square box, and cross-faded to a random variant while the pointer is over
// it. Decoded logos are cached for the whole process.
#include <QEnterEvent>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QStackedLayout>

#include "app/views/about_dialog.h"

namespace tarvo::views {

namespace {

int g_trim_computations = 0;

// Gives both caches their key, so a symbolic link and its target, or a relative and an absolute
// spelling, share one entry instead of being decoded twice.
QString resolved(const QString& path) {
    // Absolute with links followed; for a missing file the absolute path.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

}  // namespace

// Keyed by resolved path and box size, since the stored pixmap is already scaled. An empty
// optional records a file that was missing or failed to decode, so _load_pixmap does not try it
// again while the entry stays.
std::map<std::pair<QString, int>, std::optional<QPixmap>>& about_pixmap_cache() {
    // Never destroyed: pixmaps must not outlive the GUI application object
    // in static destruction at exit.
    static auto* cache = new std::map<std::pair<QString, int>, std::optional<QPixmap>>();
    return *cache;
}

// An empty value is a result too: it means there is nothing to crop by, and it is kept so the
// pixels are not scanned again.
std::map<QString, TrimBounds>& about_trim_bounds_cache() {
    static std::map<QString, TrimBounds> cache;
    return cache;
}

int about_trim_computations() { return g_trim_computations; }

HoverLogoWidget::HoverLogoWidget(const QString& normal_logo, const QStringList& hover_logos, int max_size,
                                 QWidget* parent)
    : QWidget(parent), _rng(std::random_device{}()), _max_size(max_size) {
    _normal_label = new QLabel(this);
    _hover_label = new QLabel(this);
    for (const QString& path : hover_logos)
        if (QFileInfo::exists(path)) _hover_logo_paths << path;
    const std::optional<QPixmap> pixmap = _load_pixmap(normal_logo, max_size);

    auto* layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setStackingMode(QStackedLayout::StackAll);
    _normal_label->setAlignment(ABOUT_ALIGN_CENTER);
    _hover_label->setAlignment(ABOUT_ALIGN_CENTER);
    layout->addWidget(_normal_label);
    layout->addWidget(_hover_label);

    if (!pixmap) {
        // The maker's name, untranslated, in place of the artwork.
        _normal_label->setText(QStringLiteral("Studio Quenbro"));
        _hover_label->hide();
        setMinimumHeight(120);
        return;
    }
    _normal_label->setPixmap(*pixmap);
    // Starting with the normal artwork means that the fade still shows a logo if no hover variant
    // can be loaded.
    _hover_label->setPixmap(*pixmap);
    _normal_effect = new QGraphicsOpacityEffect(_normal_label);
    _normal_effect->setOpacity(1.0);
    _normal_label->setGraphicsEffect(_normal_effect);
    _hover_effect = new QGraphicsOpacityEffect(_hover_label);
    _hover_effect->setOpacity(0.0);
    _hover_label->setGraphicsEffect(_hover_effect);
    setFixedSize(max_size, max_size);
    setAttribute(Qt::WA_Hover, true);
    setMouseTracking(true);
}

void HoverLogoWidget::enterEvent(QEnterEvent* event) {
    _select_random_hover_logo();
    _animate_hover(true);
    QWidget::enterEvent(event);
}

void HoverLogoWidget::leaveEvent(QEvent* event) {
    _animate_hover(false);
    QWidget::leaveEvent(event);
}

// Cross-fades by running two opacity animations in parallel, one towards 1 and the other towards
// 0. The effects' current opacities are the only record of progress, so the running group has to
// stop before they are read.
void HoverLogoWidget::_animate_hover(bool show_cyber) {
    if (!_normal_effect || !_hover_effect) return;
    if (_animation_group) _animation_group->stop();
    const double normal_target = show_cyber ? 0.0 : 1.0;
    const double hover_target = show_cyber ? 1.0 : 0.0;
    auto fade = [this](QGraphicsOpacityEffect* effect, double target) {
        auto* animation = new QPropertyAnimation(effect, "opacity", this);
        animation->setDuration(HOVER_FADE_MS);
        // Starting from the present opacity avoids a jump when the pointer turns back midway: left
        // at 0.4, the normal logo goes from 0.4 to 1.0, again over the full HOVER_FADE_MS.
        animation->setStartValue(effect->opacity());
        animation->setEndValue(target);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        return animation;
    };
    QPropertyAnimation* normal = fade(_normal_effect, normal_target);
    QPropertyAnimation* hover = fade(_hover_effect, hover_target);
    // The replaced group is released once stopped; it is never restarted.
    if (_animation_group) _animation_group->deleteLater();
    auto* group = new QParallelAnimationGroup(this);
    group->addAnimation(normal);
    group->addAnimation(hover);
    _animation_group = group;
    group->start();
}

void HoverLogoWidget::_select_random_hover_logo() {
    if (_hover_logo_paths.isEmpty()) return;
    QStringList candidates = _hover_logo_paths;
    // Leaves out the variant shown last: with a, b and c listed and b current, the draw is between
    // a and c. If the list holds only repeats of the current path, others is empty and the full
    // list is used.
    if (_hover_logo_paths.size() > 1 && _current_hover_path) {
        QStringList others;
        for (const QString& path : _hover_logo_paths)
            if (path != *_current_hover_path) others << path;
        if (!others.isEmpty()) candidates = others;
    }
    std::uniform_int_distribution<qsizetype> pick(0, candidates.size() - 1);
    const QString chosen = candidates.at(pick(_rng));
    const std::optional<QPixmap> pixmap = _load_pixmap(chosen, _max_size);
    // On failure the label and _current_hover_path both stay as they were, so they keep describing
    // the same picture.
    if (!pixmap) return;
    _current_hover_path = chosen;
    _hover_label->setPixmap(*pixmap);
}

std::optional<QPixmap> HoverLogoWidget::_load_pixmap(const QString& path, int max_size) {
    auto& cache = about_pixmap_cache();
    const std::pair<QString, int> key{resolved(path), max_size};
    if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;
    if (!QFileInfo::exists(path)) {
        cache[key] = std::nullopt;
        return std::nullopt;
    }
    QPixmap pixmap(path);
    if (pixmap.isNull()) {
        cache[key] = std::nullopt;
        return std::nullopt;
    }
    // Cropping comes before scaling so the visible artwork, not its margins, is what gets fitted
    // to the box.
    if (const TrimBounds bounds = _get_trim_bounds(path)) pixmap = pixmap.copy(*bounds);
    QPixmap scaled = pixmap.scaled(max_size, max_size, ABOUT_KEEP_ASPECT, ABOUT_SMOOTH);
    cache[key] = scaled;
    return scaled;
}

TrimBounds HoverLogoWidget::_get_trim_bounds(const QString& path) {
    auto& cache = about_trim_bounds_cache();
    const QString key = resolved(path);
    if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;
    ++g_trim_computations;
    const TrimBounds bounds = _get_trim_bounds_with_decoder(path);
    cache[key] = bounds;
    return bounds;
}

TrimBounds HoverLogoWidget::_get_trim_bounds_with_decoder(const QString& path) {
    return _get_trim_bounds_with_qimage(path);
}

TrimBounds HoverLogoWidget::_get_trim_bounds_with_qimage(const QString& path) {
    QImage image(path);
    // An empty result tells _load_pixmap to use the whole picture; without an alpha channel there
    // are no transparent margins to find.
    if (image.isNull() || !image.hasAlphaChannel()) return std::nullopt;
    // Every pixel is read; one conversion keeps the scan to plain bytes.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The box starts inverted, so the first pixel that reaches the threshold sets all four sides.
    // If none does, right stays at -1, below left, and the check after the loop reports nothing to
    // trim.
    int left = argb.width();
    int top = argb.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) >= TRIM_ALPHA_THRESHOLD) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < left || bottom < top) return std::nullopt;
    // Both edges are inclusive, hence the added one: left 10 and right 19 give a width of 10.
    return QRect(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace tarvo::views
