// Cuts between the header runs of an accepted name track.
#include "app/leafmill/pdf/geometric_separate.h"

#include <algorithm>
#include <limits>

namespace leafmill::pdf::geometric_separate {

using geometric_rows::Page;
using geometric_rows::Row;

namespace {

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

// Looks for a reason why the rows lying between two name rows keep them apart. An empty list
// charges 0 and gives no cause.
class Judge {
public:
    Judge(const SeparateHeaders& separate, GeometryBudget& budget) : _separate(separate), _budget(budget) {}

    std::optional<Cut> operator()(const std::vector<const Row*>& crossed) const {
        const auto n = count(_separate.rules->rules.size());
        // The whole cost is charged before any text is matched: with 3 rules, a crossed row of 20
        // characters costs 20 × (3 + 2) + 1 = 101 steps.
        std::int64_t steps = 0;
        for (const auto* row : crossed) steps += count(row->text.size()) * (n + 2) + 1;
        _budget.charge(steps);
        // A full pass of its own, so that a row that is not marginal anywhere in the list wins
        // over a grammar hit on an earlier row.
        for (const auto* row : crossed)
            if (!row->marginal) return "kept_row";
        for (const auto* row : crossed) {
            if (present(_separate.rules->classification_cause(row->text)) || present(_separate.cause(row->text)) ||
                present(_separate.rules->style_cause(*row)))
                return "grammar_marginal";
        }
        return std::nullopt;
    }

private:
    // An empty string counts as no cause, just like a missing value.
    static bool present(const std::optional<std::string>& cause) { return cause && !cause->empty(); }
    const SeparateHeaders& _separate;
    GeometryBudget& _budget;
};

// Without ordinals the result is -1, so for the caller each line feed with an ordinal from 0 up
// comes after the row.
std::int64_t last_ordinal(const Row& row) {
    const auto ordinals = row.ordinals();
    if (ordinals.empty()) return -1;
    return *std::max_element(ordinals.begin(), ordinals.end());
}

std::int64_t first_ordinal(const Row& row) {
    const auto ordinals = row.ordinals();
    if (ordinals.empty()) return geometric_rows::NO_GLYPH;
    return *std::min_element(ordinals.begin(), ordinals.end());
}

}  // namespace

// Maps a unit index n to the cause that separates unit n - 1 from unit n; an index that is absent
// means no cut. `off_track` uses the same indexes. The first cause found wins, so the order of the
// tests decides what is reported.
std::map<std::int64_t, Cut> _cuts(const GeometricRows& rows, const GeometricUnits& units,
                                  const std::set<std::int64_t>& off_track, const SeparateHeaders& separate,
                                  GeometryBudget& budget) {
    const auto& pages = rows.pages;
    const Judge judge(separate, budget);
    constexpr double INF = std::numeric_limits<double>::infinity();
    std::map<std::int64_t, Cut> cuts;
    for (std::size_t n = 1; n < units.units.size(); ++n) {
        // Every unit must hold at least one row, since back() and front() are taken unchecked.
        const Row& a = *units.units[n - 1].back();
        const Row& b = *units.units[n].front();
        // The joint width of both rows; only the image tests use it, crossed rows count wherever
        // they lie horizontally.
        const double lo = std::min(a.x0, b.x0);
        const double hi = std::max(a.x1, b.x1);
        std::optional<Cut> cause;
        if (off_track.count(static_cast<std::int64_t>(n))) {
            cause = "off_track_name";
        } else if (a.page == b.page) {
            const Page& page = *pages.at(static_cast<std::size_t>(a.page));
            budget.charge(count(page.rows.size() + page.images.size() + page.lf_ordinals.size()) + 1);
            // Page coordinates grow upwards, so the band runs from b's centre up to a's. With
            // centres 700 and 660, a kept row from 675 to 685 crosses, because 685 > 675; one that
            // only touches the edge of the band does not.
            std::vector<const Row*> crossed;
            for (const auto& r : page.rows)
                if (!r->kept.empty() && std::min(r->y1, a.centre) > std::max(r->y0, b.centre)) crossed.push_back(r.get());
            if (geometric_rows::lf_between(page, a, b)) {
                cause = "native_lf";
            } else {
                cause = judge(crossed);
            }
            if (!cause) {
                for (const auto& image : page.images) {
                    if (geometric_rows::meets(image, lo, hi, b.centre, a.centre)) {
                        cause = "image";
                        break;
                    }
                }
            }
        } else if (b.page == a.page + 1) {
            const Page& pa = *pages.at(static_cast<std::size_t>(a.page));
            const Page& pb = *pages.at(static_cast<std::size_t>(b.page));
            budget.charge(count(pa.rows.size() + pb.rows.size() + pa.images.size() + pb.images.size() +
                                pa.lf_ordinals.size() + pb.lf_ordinals.size()) +
                          2);
            // Across a page break the band is open-ended: what lies under a's centre on the upper
            // page and what lies over b's centre on the lower one.
            std::vector<const Row*> crossed;
            for (const auto& r : pa.rows)
                if (!r->kept.empty() && r->y0 < a.centre) crossed.push_back(r.get());
            for (const auto& r : pb.rows)
                if (!r->kept.empty() && r->y1 > b.centre) crossed.push_back(r.get());
            const auto last = last_ordinal(a);
            const auto first = first_ordinal(b);
            if (!geometric_rows::same_size(pa.size, pb.size)) {
                cause = "page_size";
            } else if (std::any_of(pa.lf_ordinals.begin(), pa.lf_ordinals.end(), [&](auto o) { return o > last; }) ||
                       std::any_of(pb.lf_ordinals.begin(), pb.lf_ordinals.end(), [&](auto o) { return o < first; })) {
                cause = "native_lf";
            } else {
                cause = judge(crossed);
            }
            if (!cause) {
                // The infinite bounds extend the band to the foot of the upper page and, below, to
                // the head of the lower page.
                const bool above = std::any_of(pa.images.begin(), pa.images.end(), [&](const BBox& box) {
                    return geometric_rows::meets(box, lo, hi, -INF, a.centre);
                });
                // Starts from `above`, so it is true when an image on either page is in the way.
                const bool below = above || std::any_of(pb.images.begin(), pb.images.end(), [&](const BBox& box) {
                    return geometric_rows::meets(box, lo, hi, b.centre, INF);
                });
                if (below) cause = "image";
            }
        } else {
            // Pages that are neither equal nor consecutive are always cut; the scan only picks the
            // cause. With a on page 2 and b on page 5, pages 3 and 4 are searched for a row kept
            // as "kept_page".
            std::int64_t between = 0;
            bool kept_page = false;
            for (auto p = a.page + 1; p < b.page; ++p) {
                const Page& page = *pages.at(static_cast<std::size_t>(p));
                between += count(page.rows.size());
                for (const auto& r : page.rows)
                    if (r->kept.count("kept_page")) kept_page = true;
            }
            budget.charge(1 + between);
            cause = kept_page ? "kept_page" : "page_gap";
        }
        if (cause) cuts.emplace(static_cast<std::int64_t>(n), *cause);
    }
    return cuts;
}

}  // namespace leafmill::pdf::geometric_separate
