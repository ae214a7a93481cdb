// Page marks and running rows: what the margins of a printed script repeat
// from page to page stays out of segmentation.
#include "app/leafmill/pdf/geometric_rows.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace leafmill::pdf::geometric_rows {

namespace {

// The characters a plain strip removes: Unicode white space and the four
// information separators.
bool strip_space(char32_t c) { return v11::WHITE_SPACE.count(c) > 0 || (c >= 0x1C && c <= 0x1F); }

bool has_letter(const std::u32string& s) {
    return std::any_of(s.begin(), s.end(), [](char32_t c) { return text::is_letter(c); });
}

}  // namespace

// Makes texts that differ just in their numbers equal: "Page 9" and "Page 10" both become "Page
// #", because a run of digits of any length yields one mark. White space is stripped at the ends
// but left as it is inside. Text of nothing but white space gives an empty string.
std::u32string normalised_text(const std::u32string& value) {
    std::size_t begin = 0, end = value.size();
    while (begin < end && strip_space(value[begin])) ++begin;
    while (end > begin && strip_space(value[end - 1])) --end;
    std::u32string out;
    bool in_digits = false;
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = value[i];
        if (text::is_decimal(c)) {
            if (!in_digits) out.push_back(U'#');
            in_digits = true;
        } else {
            out.push_back(c);
            in_digits = false;
        }
    }
    return out;
}

// The result runs parallel to occurrences. An occurrence recurs when enough other pages of the
// same size hold an accepted occurrence at nearly the same height. The caller passes occurrences
// of one text, since texts are not compared here.
std::vector<bool> recurrences(const std::vector<PagePtr>& pages, const std::vector<Occurrence>& occurrences,
                              GeometryBudget& budget,
                              const std::function<bool(std::int64_t, const Row&)>& accept) {
    const std::size_t n = occurrences.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return occurrences[a].second->centre < occurrences[b].second->centre;
    });
    // centres[pos] belongs to occurrences[order[pos]]; the two must stay in step for the binary
    // searches below to lead back to the right row.
    std::vector<double> centres;
    centres.reserve(n);
    for (const std::size_t i : order) centres.push_back(occurrences[i].second->centre);

    const auto needed = static_cast<std::size_t>(G.recurrence_other_pages);
    std::vector<bool> out;
    out.reserve(n);
    for (const auto& [p, row] : occurrences) {
        // The reach scales with the height of the row being judged, so of two rows with different
        // heights one may find the other without being found by it.
        const double reach = G.recurrence_tolerance_height * row->h;
        // The slack widens the searched window a little against rounding at its ends. It merely
        // preselects; the comparison with reach inside the loop decides.
        const auto low = std::lower_bound(centres.begin(), centres.end(), row->centre - reach - SLACK) - centres.begin();
        const auto high = std::upper_bound(centres.begin(), centres.end(), row->centre + reach + SLACK) - centres.begin();
        std::set<std::int64_t> others;
        for (auto pos = low; pos < high && others.size() < needed; ++pos) {
            budget.charge(1);
            const auto& [q, r] = occurrences[order[static_cast<std::size_t>(pos)]];
            // Pages are counted, not rows: a second match on a page already counted adds nothing,
            // nor does a match on the row's own page.
            if (q == p || others.count(q)) continue;
            if (!same_size(pages.at(static_cast<std::size_t>(q))->size, pages.at(static_cast<std::size_t>(p))->size))
                continue;
            if (std::abs(r->centre - row->centre) > reach) continue;
            if (!accept(q, *r)) continue;
            others.insert(q);
        }
        out.push_back(others.size() >= needed);
    }
    return out;
}

// Sets narrow, recurring and marginal on the rows and core on the pages, and returns the indexes
// of pages that have rows but no core. The steps build on one another: cores need the narrow and
// recurring flags, and marking needs the cores of all pages.
std::set<std::int64_t> marginal_rows(const std::vector<PagePtr>& pages, GeometryBudget& budget) {
    const auto count = static_cast<std::int64_t>(pages.size());
    std::unordered_map<const Row*, std::u32string> norm;
    std::vector<std::u32string> seen_order;
    std::map<std::u32string, std::vector<Occurrence>> seen;

    // 1. Narrow flags and occurrences.
    for (std::int64_t p = 0; p < count; ++p) {
        const Page& page = *pages[static_cast<std::size_t>(p)];
        budget.charge(static_cast<std::int64_t>(page.rows.size()));
        for (const auto& row : page.rows) {
            // Width is measured in row heights, so the limit follows the type size instead of
            // being a fixed distance.
            row->narrow = (row->x1 - row->x0) <= G.narrow_row_heights * row->h;
            const std::u32string& t = norm[row.get()] = normalised_text(row->text);
            // A blank row is left out of the recurrence check, but its narrow flag is set, so it
            // can still become a page mark by its position.
            if (t.empty()) continue;
            auto [it, fresh] = seen.try_emplace(t);
            if (fresh) seen_order.push_back(t);
            it->second.emplace_back(p, row);
        }
    }

    // 2. Recurrence, every occurrence counting.
    const auto any = [](std::int64_t, const Row&) { return true; };
    // Texts are taken in the order they were first met, which keeps the order of budget charges
    // tied to the document.
    for (const auto& t : seen_order) {
        const auto& occ = seen[t];
        const auto verdicts = recurrences(pages, occ, budget, any);
        for (std::size_t i = 0; i < occ.size(); ++i) occ[i].second->recurring = verdicts[i];
    }

    // 3. Page cores.
    std::vector<std::optional<std::pair<double, double>>> cores;
    for (const auto& page : pages) {
        std::optional<std::pair<double, double>> core;
        for (const auto& row : page->rows) {
            // Narrow and recurring rows are the candidates for marks and running rows; letting
            // them in would stretch the core over the very margins it should leave out. Remaining
            // centres of 700, 400 and 90 give the pair 700 and 90, largest first.
            if (row->narrow || row->recurring) continue;
            core = core ? std::pair{std::max(core->first, row->centre), std::min(core->second, row->centre)}
                        : std::pair{row->centre, row->centre};
        }
        page->core = core;
        cores.push_back(core);
    }

    // 4. Outside the core; a page without one has no row outside.
    const auto outside = [&](std::int64_t p, const Row& row) {
        // The comparisons are strict, so the rows that define the edges of the core count as
        // inside.
        const auto& core = cores.at(static_cast<std::size_t>(p));
        return core && (row.centre > core->first || row.centre < core->second);
    };

    // 5. Body text: counted inside the cores more often than outside.
    std::map<std::u32string, std::int64_t> inside, outer;
    for (std::int64_t p = 0; p < count; ++p) {
        const Page& page = *pages[static_cast<std::size_t>(p)];
        if (!cores[static_cast<std::size_t>(p)]) continue;
        budget.charge(static_cast<std::int64_t>(page.rows.size()));
        // Counts go by normalised text across all pages that have a core, so one text gathers both
        // an inside and an outside number.
        for (const auto& row : page.rows) ++(outside(p, *row) ? outer : inside)[norm[row.get()]];
    }
    std::set<std::u32string> body_text;
    for (const auto& [t, n] : inside) {
        const auto o = outer.find(t);
        // A text seen three times inside and once outside is body text; at two and two it is not.
        // Texts without a letter, such as a bare "#", never qualify, so numbers in the body do not
        // protect page numbers in the margin.
        if (n > (o == outer.end() ? 0 : o->second) && has_letter(t)) body_text.insert(t);
    }
    const auto body = [&](const Row& row) { return body_text.count(norm[&row]) > 0; };

    // 6. Marking.
    std::vector<std::vector<RowPtr>> narrow_out(pages.size());
    // Collected for all pages before any marking, because a row needs witnesses from later pages
    // as well as earlier ones.
    for (std::int64_t p = 0; p < count; ++p)
        for (const auto& row : pages[static_cast<std::size_t>(p)]->rows)
            if (row->narrow && outside(p, *row) && !body(*row)) narrow_out[static_cast<std::size_t>(p)].push_back(row);

    const auto witnesses_needed = static_cast<std::size_t>(G.page_mark_other_pages);
    std::map<std::u32string, std::unordered_map<const Row*, bool>> running;
    std::set<std::int64_t> no_core;
    for (std::int64_t p = 0; p < count; ++p) {
        const Page& page = *pages[static_cast<std::size_t>(p)];
        if (!cores[static_cast<std::size_t>(p)]) {
            if (!page.rows.empty()) no_core.insert(p);
            continue;
        }
        for (const auto& row : page.rows) {
            if (!outside(p, *row) || body(*row)) continue;
            if (row->narrow) {
                // Witnesses are other pages of the same size with a narrow outside row whose box
                // overlaps this one. Text is not compared, so marks that change from page to page
                // still support each other by position.
                std::set<std::int64_t> witnesses;
                for (std::int64_t q = 0; q < count && witnesses.size() < witnesses_needed; ++q) {
                    if (q == p || !same_size(pages[static_cast<std::size_t>(q)]->size, page.size)) continue;
                    for (const auto& other : narrow_out[static_cast<std::size_t>(q)]) {
                        budget.charge(1);
                        if (overlaps_box(*row, *other)) {
                            witnesses.insert(q);
                            break;
                        }
                    }
                }
                if (witnesses.size() >= witnesses_needed) {
                    row->marginal = "page_mark";
                    // A page mark is settled here. A narrow row with too few witnesses goes on to
                    // the running-row check instead.
                    continue;
                }
            }
            if (!row->recurring) continue;
            const std::u32string& t = norm[row.get()];
            auto memo = running.find(t);
            // The second recurrence check accepts just occurrences outside their page's core, so a
            // text that recurs at this height inside the cores lends no support. The verdicts for
            // a text are worked out once, on first need, and stored per row because two rows with
            // the same text can differ.
            if (memo == running.end()) {
                const auto& occ = seen[t];
                const auto verdicts = recurrences(pages, occ, budget, outside);
                memo = running.try_emplace(t).first;
                for (std::size_t i = 0; i < occ.size(); ++i) memo->second[occ[i].second.get()] = verdicts[i];
            }
            if (memo->second[row.get()]) row->marginal = "running_row";
        }
    }

    // 7. Kept causes.
    for (const auto& page : pages)
        for (const auto& row : page->rows)
            if (row->marginal) row->kept.insert(*row->marginal);
    // None of the rows on these pages was marked marginal, since without a core nothing counts as
    // outside.
    return no_core;
}

}  // namespace leafmill::pdf::geometric_rows
