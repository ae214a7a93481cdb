// Page windows and the merge and split mapping between the two routes.
#include "app/leafmill/bilingual/pdf_compare.h"

#include <algorithm>

namespace leafmill::bilingual::pdf_compare {

std::map<std::int64_t, std::int64_t> windows_of(const Counter<std::int64_t>& page_totals, std::int64_t minimum,
                                                const Tick& tick) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pages(page_totals.begin(), page_totals.end());
    // Page order, not the order the pages were first counted in.
    std::sort(pages.begin(), pages.end());
    std::map<std::int64_t, std::int64_t> result;
    std::int64_t window = 0;
    std::int64_t acc = 0;
    for (const auto& [page, total] : pages) {
        if (tick) tick();
        result[page] = window;
        acc += total;
        if (acc >= minimum) {
            ++window;
            acc = 0;
        }
    }
    // A short tail with text would measure a risk over too little text: it
    // joins the window before it. A tail of empty pages stays on its own.
    if (acc != 0 && window != 0) {
        for (auto& [page, assigned] : result) {
            if (assigned == window) assigned = window - 1;
        }
    }
    return result;
}

namespace {

template <class P>
std::pair<std::set<P>, std::set<P>> pair_mapping(const std::set<P>& pairs, const Tick& tick) {
    using A = typename P::first_type;
    using B = typename P::second_type;
    std::map<B, std::set<A>> by_b;
    std::map<A, std::set<B>> by_a;
    for (const P& pair : pairs) {
        if (tick) tick();
        by_b[pair.second].insert(pair.first);
        by_a[pair.first].insert(pair.second);
    }
    std::set<P> merged;
    std::set<P> split;
    for (const P& pair : pairs) {
        if (tick) tick();
        if (by_b[pair.second].size() > 1) merged.insert(pair);
        if (by_a[pair.first].size() > 1) split.insert(pair);
    }
    return {std::move(merged), std::move(split)};
}

}  // namespace

std::pair<std::set<TurnPair>, std::set<TurnPair>> _mapping(const std::set<TurnPair>& pairs, const Tick& tick) {
    return pair_mapping(pairs, tick);
}

std::pair<std::set<UnitPair>, std::set<UnitPair>> _mapping(const std::set<UnitPair>& pairs, const Tick& tick) {
    return pair_mapping(pairs, tick);
}

}  // namespace leafmill::bilingual::pdf_compare
