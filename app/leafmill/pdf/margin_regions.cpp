/*
 * Certifies margin labels by finding observations on other pages that agree with them in side,
 * position, page size and height. Each observation is first reduced to a tuple of the compared
 * values, or to nothing when its numbers cannot be used. For each distinct tuple one scan gathers
 * the compatible observations and decides whether they form a group on enough pages. The verdict
 * is kept for equal tuples, and an observation's own page is removed only when its certificate is
 * written.
 */
#include "app/leafmill/pdf/margin_regions.h"

#include "app/leafmill/pdf/geometry_policy.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace leafmill::pdf {

// Divides by the extent of the page box, so a box without width or height gives values that are
// not finite; usable filters those out later. A piece from 20 to 40 on a box from 0 to 600 has the
// horizontal position 30 / 600 = 0.05.
std::pair<double, double> MarginObservation::position() const {
    return {((bbox.x0 + bbox.x1) / 2 - page_box.x0) / (page_box.x1 - page_box.x0),
            ((bbox.y0 + bbox.y1) / 2 - page_box.y0) / (page_box.y1 - page_box.y0)};
}

namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

// What certification compares of one observation: side, horizontal and
// vertical position, page width and height, piece height. Compared exactly.
using Values = std::tuple<std::string, double, double, double, double, double>;

Values values(const MarginObservation& o) {
    const auto [horizontal, vertical] = o.position();
    return {o.side,
            horizontal,
            vertical,
            o.page_box.x1 - o.page_box.x0,
            o.page_box.y1 - o.page_box.y0,
            o.bbox.y1 - o.bbox.y0};
}

// Zero-width pages would put a not-a-number into the memo's ordering; such
// an observation takes no part at all.
bool usable(const MarginObservation& o, const Values& v) {
    const auto& [side, h, vert, width, height, piece] = v;
    (void)side;
    (void)piece;
    // The comparison with zero below is still needed after this test, since a page box with
    // reversed edges gives finite but negative extents.
    for (double x : {o.bbox.x0, o.bbox.y0, o.bbox.x1, o.bbox.y1, h, vert, width, height})
        if (!std::isfinite(x)) return false;
    return width > 0 && height > 0;
}

bool within(double a, double b, double variation) { return std::max(a, b) <= std::min(a, b) * (1 + variation); }

// Sides must be equal, positions may differ by a fraction of the page, and sizes by a factor of
// the smaller one. The relation is symmetric but not transitive, which is why neighborhood_pages
// checks the spread of the group as well.
bool compatible(const Values& a, const Values& b) {
    return std::get<0>(a) == std::get<0>(b) &&
           std::abs(std::get<1>(a) - std::get<1>(b)) <= P.margin_position_fraction &&
           std::abs(std::get<2>(a) - std::get<2>(b)) <= P.margin_position_fraction &&
           within(std::get<3>(a), std::get<3>(b), P.margin_page_size_variation) &&
           within(std::get<4>(a), std::get<4>(b), P.margin_page_size_variation) &&
           within(std::get<5>(a), std::get<5>(b), P.margin_height_variation);
}

// The pages of the group compatible with `own`, when the group covers
// enough pages, one observation each, and fits one tolerance band whole.
std::optional<std::set<std::int64_t>> neighborhood_pages(const Values& own,
                                                         const std::vector<MarginObservation>& observations,
                                                         const std::vector<std::optional<Values>>& facts) {
    std::vector<std::pair<std::int64_t, const Values*>> group;
    // The group points into facts, which must not change while the scan runs. The observation that
    // supplied the tuple is tested like the others and is not left out here.
    for (std::size_t i = 0; i < observations.size(); ++i)
        if (facts[i] && compatible(own, *facts[i])) group.emplace_back(observations[i].page_index, &*facts[i]);
    std::set<std::int64_t> pages;
    for (const auto& member : group) pages.insert(member.first);
    // Two compatible pieces on one page make the group ambiguous and reject it whole: members on
    // pages 4, 5 and 5 give two pages for three members.
    if (pages.size() < group.size()) return std::nullopt;
    // The observation's own page is in this count, so equality is not enough: with a minimum of 3
    // other pages, 4 pages are needed.
    if (static_cast<std::int64_t>(pages.size()) <= P.margin_min_other_pages) return std::nullopt;

    // Reads the first member, so it relies on the page count test above to turn away an empty
    // group.
    const auto spread_fits = [&](auto field, auto fits) {
        double lo = field(*group.front().second), hi = lo;
        for (const auto& member : group) {
            lo = std::min(lo, field(*member.second));
            hi = std::max(hi, field(*member.second));
        }
        return fits(lo, hi);
    };
    const auto positions = [](double lo, double hi) { return hi - lo <= P.margin_position_fraction; };
    const auto sizes = [](double variation) {
        return [variation](double lo, double hi) { return hi <= lo * (1 + variation); };
    };
    // Testing the lowest and highest value of each quantity covers all pairs in one pass. Sides
    // need no test, because each member already has the side of the common tuple.
    if (!spread_fits([](const Values& v) { return std::get<1>(v); }, positions) ||
        !spread_fits([](const Values& v) { return std::get<2>(v); }, positions) ||
        !spread_fits([](const Values& v) { return std::get<3>(v); }, sizes(P.margin_page_size_variation)) ||
        !spread_fits([](const Values& v) { return std::get<4>(v); }, sizes(P.margin_page_size_variation)) ||
        !spread_fits([](const Values& v) { return std::get<5>(v); }, sizes(P.margin_height_variation)))
        return std::nullopt;
    return pages;
}

}  // namespace

std::vector<MarginIsolation> certify_margin_regions(const std::vector<MarginObservation>& observations) {
    // Each distinct tuple scans all observations, so the work can grow with the square of their
    // number; this limit bounds it.
    if (static_cast<std::int64_t>(observations.size()) > P.max_margin_observations) return {};
    std::vector<std::optional<Values>> facts;
    facts.reserve(observations.size());
    for (const MarginObservation& o : observations) {
        Values v = values(o);
        // Unusable observations keep an empty slot, so facts and observations share one index.
        facts.push_back(usable(o, v) ? std::optional<Values>(std::move(v)) : std::nullopt);
    }
    // Observations with equal values share one scan.
    std::map<Values, std::optional<std::set<std::int64_t>>> verdicts;
    std::vector<MarginIsolation> out;
    for (std::size_t i = 0; i < observations.size(); ++i) {
        if (!facts[i]) continue;
        const Values& own = *facts[i];
        auto found = verdicts.find(own);
        // Sharing is sound because the scan depends on the tuple and not on the page it came from.
        // Rejections are stored too and are not computed again.
        if (found == verdicts.end()) found = verdicts.emplace(own, neighborhood_pages(own, observations, facts)).first;
        if (!found->second) continue;
        std::vector<std::int64_t> witnesses;
        // The set is ordered, so the witness pages come out ascending and without duplicates.
        for (std::int64_t page : *found->second)
            if (page != observations[i].page_index) witnesses.push_back(page);
        out.push_back(MarginIsolation{std::string(P.revision), observations[i], std::move(witnesses)});
    }
    return out;
}

}  // namespace leafmill::pdf
