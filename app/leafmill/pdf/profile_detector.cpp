/*
 * Measures how regular a layout is, from unit positions on the pages and from the order and
 * geometry of speaker events. Repeated positions are found by comparing all units with a few
 * evenly spaced anchors, and _anchors draws events by the same spacing. The functions keep no
 * state between calls, but input order matters: it selects the anchors and defines cycles.
 */
#include "app/leafmill/pdf/profile_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <set>

namespace leafmill::pdf {

std::set<std::int64_t> repeated_page_position_units(const std::vector<PdfRecognitionUnit>& units,
                                                    const PdfDocumentIRV4& document,
                                                    const PdfHeuristicPolicy& policy) {
    std::map<std::int64_t, std::int64_t> per_page;
    for (const auto& u : units) ++per_page[u.page_index];
    // Too few pages cannot show repetition. Below, one page with too many units empties the whole
    // result, not just its own share.
    if (static_cast<std::int64_t>(per_page.size()) < policy.min_furniture_pages) return {};
    for (const auto& [page, count] : per_page)
        if (count > policy.max_furniture_events_per_label_page) return {};

    auto position = [&](const PdfRecognitionUnit& u) -> std::array<double, 3> {
        const BBox& b = document.pages.at(static_cast<std::size_t>(u.page_index))->bbox;
        double width = b.x1 - b.x0, height = b.y1 - b.y0;
        if (!(width > 0) || !(height > 0)) {
            constexpr double nan = std::numeric_limits<double>::quiet_NaN();
            return {nan, nan, nan};  // compares false with everything, itself included
        }
        // Fractions of the page make pages of different sizes comparable.
        return {(u.bbox.x0 - b.x0) / width, (u.bbox.y0 - b.y0) / height, (u.bbox.y1 - u.bbox.y0) / height};
    };
    std::vector<std::array<double, 3>> positions;
    positions.reserve(units.size());
    for (const auto& u : units) positions.push_back(position(u));

    auto n = static_cast<std::int64_t>(units.size());
    std::int64_t size = std::min(n, policy.max_track_anchors);
    for (std::int64_t i = 0; i < size; ++i) {
        // With 10 units and 4 anchors this picks positions 0, 2, 5 and 7. Without units the loop
        // never runs, so `size` is not zero here.
        auto a = positions[static_cast<std::size_t>(i * n / size)];
        std::vector<std::size_t> matched;
        for (std::size_t k = 0; k < units.size(); ++k) {
            const auto& p = positions[k];
            // The smaller box sets the tolerance, so a tall unit cannot widen its own match.
            double h = std::min(a[2], p[2]);
            if (std::abs(p[1] - a[1]) <= h * policy.furniture_y_tolerance_height &&
                std::abs(p[0] - a[0]) <= h * policy.x_tolerance_height)
                matched.push_back(k);
        }
        std::set<std::int64_t> pages;
        for (auto k : matched) pages.insert(units[k].page_index);
        // The first anchor with a large enough share of all units on enough distinct pages
        // decides; groups around later anchors are not merged in.
        if (static_cast<double>(matched.size()) >= static_cast<double>(n) * policy.min_furniture_fraction &&
            static_cast<std::int64_t>(pages.size()) >= policy.min_furniture_pages) {
            std::set<std::int64_t> out;
            for (auto k : matched) out.insert(units[k].index);
            return out;
        }
    }
    return {};
}

}  // namespace leafmill::pdf

namespace leafmill::pdf {

bool _record_cycle(const std::vector<Event>& events, const PdfHeuristicPolicy& policy) {
    const auto n = static_cast<std::int64_t>(events.size());
    for (std::int64_t size = policy.min_record_cycle; size <= policy.max_record_cycle; ++size) {
        if (n < size * policy.min_record_repeats) continue;
        std::set<std::u32string> head;
        for (std::int64_t i = 0; i < size; ++i) head.insert(events[static_cast<std::size_t>(i)].label);
        // Labels within a cycle must differ, or A B A B repeated would pass as a cycle of four.
        if (static_cast<std::int64_t>(head.size()) != size) continue;
        bool cycle = true;
        // Every event is compared with its slot in the first cycle. An unfinished last round is
        // accepted: A B C three times and then A still passes for size 3, but one label out of
        // place refuses that size.
        for (std::int64_t i = 0; cycle && i < n; ++i)
            cycle = events[static_cast<std::size_t>(i)].label == events[static_cast<std::size_t>(i % size)].label;
        if (cycle) return true;
    }
    return false;
}

bool _stable_transition(const Event& a, const Event& b, const PdfHeuristicPolicy& policy) {
    const double ah = a.unit.bbox.y1 - a.unit.bbox.y0;
    const double bh = b.unit.bbox.y1 - b.unit.bbox.y0;
    // The smallest of the four heights scales both left-edge tolerances, and a zero height refuses
    // the pair.
    const double h = std::min({ah, bh, a.body_height, b.body_height});
    if (!(h > 0)) return false;
    if (std::max(ah, bh) > policy.max_height_ratio * std::min(ah, bh)) return false;
    if (std::max(a.body_height, b.body_height) > policy.max_height_ratio * std::min(a.body_height, b.body_height))
        return false;
    if (std::abs(a.unit.bbox.x0 - b.unit.bbox.x0) > policy.x_tolerance_height * h) return false;
    return std::abs(a.body_x - b.body_x) <= policy.x_tolerance_height * h;
}

// The first event is included if there is one, the last not necessarily: 10 events and a limit of
// 4 give 0, 2, 5 and 7.
std::vector<Event> _anchors(const std::vector<Event>& events, const PdfHeuristicPolicy& policy) {
    const auto n = static_cast<std::int64_t>(events.size());
    const std::int64_t size = std::min(n, policy.max_track_anchors);
    std::vector<Event> out;
    for (std::int64_t i = 0; i < size; ++i) out.push_back(events[static_cast<std::size_t>(i * n / size)]);
    return out;
}

}  // namespace leafmill::pdf
