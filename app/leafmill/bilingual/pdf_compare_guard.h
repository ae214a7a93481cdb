#pragma once
// A routing operation held under a comparison's work budget: while it runs
// it holds FACT_BYTES per code point of its text (at least one), released
// however it ends. Used by the routing callables of the unit routes.
#include "app/leafmill/bilingual/pdf_compare.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace leafmill::bilingual::pdf_compare {

// `route` itself when there is no work record. A charge that passes the
// budget raises WorkLimit before `route` is called, and is not released.
template <class Route>
Route guarded(Work* work, Route route) {
    if (!work) return route;
    return [work, route = std::move(route)](std::u32string_view text) {
        const std::int64_t bound = FACT_BYTES * std::max<std::int64_t>(1, static_cast<std::int64_t>(text.size()));
        work->charge(bound);
        struct Release {
            Work* work;
            std::int64_t bound;
            ~Release() { work->release(bound); }
        } release{work, bound};
        return route(text);
    };
}

}  // namespace leafmill::bilingual::pdf_compare
