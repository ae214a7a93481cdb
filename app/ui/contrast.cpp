/*
 * Measures contrast between colours: channels are made linear, weighted into a luminance, and two
 * luminances form the ratio.
 */
#include "app/ui/contrast.h"

#include <algorithm>
#include <cmath>

namespace tarvo::ui {

namespace {
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
}  // namespace

double relative_luminance(const QColor& color) {
    const QColor c = color.toRgb();
    // The weights sum to 1, so white gives 1 and black gives 0.
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composite(const QColor& over, const QColor& under) {
    const QColor o = over.toRgb();
    const QColor u = under.toRgb();
    const double a = o.alphaF();
    auto mix = [a](double top, double bottom) { return top * a + bottom * (1.0 - a); };
    // The result is opaque, because fromRgbF defaults alpha to 1. Half-transparent black over
    // white gives 0 * 0.5 + 1 * 0.5 = 0.5 in each channel.
    return QColor::fromRgbF(static_cast<float>(mix(o.redF(), u.redF())), static_cast<float>(mix(o.greenF(), u.greenF())),
                            static_cast<float>(mix(o.blueF(), u.blueF())));
}

}  // namespace tarvo::ui
