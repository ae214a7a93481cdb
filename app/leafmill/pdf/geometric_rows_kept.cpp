// The kept rows beyond the in-row checks and the page marks, the closure over
// shared lines, and the pages that stay out whole.
#include "app/leafmill/pdf/geometric_rows.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace leafmill::pdf::geometric_rows {

namespace {

// First occurrences keep their place, so b, a, b gives b, a. The linear search suits the short id
// lists of a row; closure relies on the result to file a row once under a line it names twice.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids)
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    return out;
}

// Spans and line ids are parallel: the k-th id names the line that the k-th span came from. A
// difference in number, or an id the page does not hold, is an error in the caller's data and
// throws rather than keeping the row.
void direction_and_unmapped(const Page& page, GeometryBudget& budget) {
    for (const auto& row : page.rows) {
        budget.charge(static_cast<std::int64_t>(row->spans.size()));
        if (row->spans.size() != row->lines.size()) throw std::logic_error("row spans and line ids differ in number");
        for (std::size_t k = 0; k < row->spans.size(); ++k) {
            const PdfSpan& span = *row->spans[k];
            const auto line = page.lines.find(row->lines[k]);
            if (line == page.lines.end()) throw std::logic_error("row names a line its page does not hold");
            if (!direction_ok(span, *line->second)) row->kept.insert("direction");
            // U+FFFD is the Unicode replacement character, so a single one means part of the
            // span's text could not be decoded.
            if (span.text.find(U'\uFFFD') != std::u32string::npos) row->kept.insert("unmapped");
        }
    }
}

// Compares neighbours in page order and flags both when the later centre is not below the earlier
// one in value and the heights overlap. Rows at 700 to 712 and 701 to 713 have centres 706 and 707
// and share 701 to 712, so both are kept. Rows that merely touch are not flagged, as the
// comparison is strict.
void fragments(const Page& page) {
    Row* previous = nullptr;
    for (const auto& row : page.rows) {
        // A marginal row is passed over without resetting previous, so the rows on either side of
        // it are still compared. The marginal flags must therefore be set before this runs.
        if (row->marginal) continue;
        if (previous && row->centre >= previous->centre &&
            std::min(row->y1, previous->y1) > std::max(row->y0, previous->y0)) {
            row->kept.insert("fragment");
            previous->kept.insert("fragment");
        }
        previous = row.get();
    }
}

// A sweep over rows sorted by lower edge, which avoids testing all pairs. Rows already kept as
// "no_grouping_span" take no part, so that cause has to be present beforehand.
void overlaps(const Page& page, GeometryBudget& budget) {
    std::vector<Row*> boxed;
    for (const auto& row : page.rows)
        if (!row->kept.count("no_grouping_span")) boxed.push_back(row.get());
    std::stable_sort(boxed.begin(), boxed.end(), [](const Row* a, const Row* b) { return a->y0 < b->y0; });
    for (std::size_t i = 0; i < boxed.size(); ++i) {
        Row& a = *boxed[i];
        for (std::size_t j = i + 1; j < boxed.size(); ++j) {
            Row& b = *boxed[j];
            budget.charge(1);
            // The rows after b start at least as high as b, so none of them can reach into a
            // either. With a ending at 112, a b that starts at 112 ends the inner loop.
            if (b.y0 >= a.y1) break;
            if (overlaps_box(a, b)) {
                a.kept.insert("overlap");
                b.kept.insert("overlap");
            }
        }
    }
}

}  // namespace

void other_kept_rows(const std::vector<PagePtr>& pages, GeometryBudget& budget) {
    for (const auto& page : pages) {
        direction_and_unmapped(*page, budget);
        fragments(*page);
        overlaps(*page, budget);
    }
}

void closure(const std::vector<PagePtr>& pages, GeometryBudget& budget) {
    for (const auto& page : pages) {
        std::unordered_map<std::string, std::vector<Row*>> by_line;
        for (const auto& row : page->rows) {
            budget.charge(static_cast<std::int64_t>(row->lines.size()));
            for (const auto& id : distinct(row->lines)) by_line[id].push_back(row.get());
        }
        std::vector<std::string> stack;
        // The lines of rows that already have a cause are the starting points of the spread.
        for (const auto& row : page->rows)
            if (!row->kept.empty())
                for (const auto& id : distinct(row->lines)) stack.push_back(id);
        std::set<std::string> done;
        while (!stack.empty()) {
            const std::string id = std::move(stack.back());
            stack.pop_back();
            // A line may be pushed by several rows but is expanded once, which bounds the work and
            // ends the loop on circular sharing.
            if (!done.insert(id).second) continue;
            for (Row* row : by_line[id]) {
                budget.charge(1);
                // A row with a cause was either a starting point or reached earlier, so its lines
                // have already been pushed.
                if (!row->kept.empty()) continue;
                row->kept.insert("shared_line");
                for (const auto& next : distinct(row->lines)) stack.push_back(next);
            }
        }
    }
}

// True when one single image covers all rows whose centres lie within the page core, edges
// included. Two images that cover half the rows each do not count together.
bool full_page_image(const Page& page) {
    if (!page.core) return false;
    const auto [largest, smallest] = *page.core;
    std::vector<const Row*> inside;
    for (const auto& row : page.rows)
        if (smallest <= row->centre && row->centre <= largest) inside.push_back(row.get());
    // Without this check all_of over no rows would be true, and any image at all would qualify.
    if (inside.empty()) return false;
    return std::any_of(page.images.begin(), page.images.end(), [&](const BBox& im) {
        return std::all_of(inside.begin(), inside.end(), [&](const Row* r) {
            return im.x0 <= r->x0 && im.x1 >= r->x1 && im.y0 <= r->y0 && im.y1 >= r->y1;
        });
    });
}

// Gives a page at most one cause, the first that applies in the order tested here. Keys are
// zero-based page indexes, as in no_core. The row causes are read along the way, so they must be
// settled before the call. A page without rows ends up with no cause, unless no_core names it.
std::map<std::int64_t, KeptPageCause> kept_pages(const std::vector<PagePtr>& pages,
                                                 const std::set<std::int64_t>& no_core, GeometryBudget& budget) {
    std::map<std::int64_t, KeptPageCause> result;
    for (std::size_t index = 0; index < pages.size(); ++index) {
        const Page& page = *pages[index];
        const auto p = static_cast<std::int64_t>(index);
        budget.charge(static_cast<std::int64_t>(page.rows.size()) * (static_cast<std::int64_t>(page.images.size()) + 1));
        std::optional<KeptPageCause> cause;
        if (no_core.count(p)) {
            cause = "no_core";
        } else {
            std::vector<std::pair<double, double>> gutters;
            std::size_t rows_with_gutters = 0;
            for (const auto& row : page.rows) {
                gutters.insert(gutters.end(), row->gutters.begin(), row->gutters.end());
                if (!row->gutters.empty()) ++rows_with_gutters;
            }
            // Looks for two gutters that share some width: (200, 230) and (225, 260) do, since 230
            // is greater than 225, while (200, 230) and (230, 260) only touch. One hit is enough,
            // so both loops stop there.
            bool common = false;
            const std::size_t n = gutters.size();
            for (std::size_t i = 0; i < n && !common; ++i) {
                budget.charge(static_cast<std::int64_t>(n - i));
                const auto& a = gutters[i];
                for (std::size_t j = i + 1; j < n; ++j) {
                    if (std::min(a.second, gutters[j].second) > std::max(a.first, gutters[j].first)) {
                        common = true;
                        break;
                    }
                }
            }
            if (rows_with_gutters >= 2 && common) {
                cause = "common_gutter";
            } else {
                const Row* before = nullptr;
                for (const auto& row : page.rows) {
                    if (!row->kept.empty()) continue;
                    if (before && row->centre < before->centre) {
                        cause = "reading_order_conflict";
                        break;
                    }
                    before = row.get();
                }
                if (!cause && full_page_image(page)) cause = "full_page_image";
            }
        }
        if (!cause) continue;
        result.emplace(p, *cause);
        // Rows that already have causes get this one as well, so their earlier causes stay
        // readable.
        for (const auto& row : page.rows) row->kept.insert("kept_page");
    }
    return result;
}

}  // namespace leafmill::pdf::geometric_rows
