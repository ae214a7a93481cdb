// The text of one PDF unit, as extracted from an untrusted document: the
// mixed-structure scanner must answer every text with a result (never an
// error), keep its budgets, and report only spans and indexes inside the text.
#include "app/leafmill/text.h"
#include "app/leafmill/v11/mixed_scan.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill;
    const auto decoded = text::to_u32_with_surrogates(fuzz_support::bytes_of(data, size));
    if (!decoded) return 0;
    v11::mixed_scan::Limits limits;
    limits.unit_events = 64;
    limits.depth = 4;
    for (const auto* l : {&v11::mixed_scan::default_limits(), static_cast<const v11::mixed_scan::Limits*>(&limits)}) {
        const auto scan = v11::mixed_scan::scan(*decoded, *l);
        const auto length = static_cast<std::int64_t>(decoded->size());
        if (static_cast<std::int64_t>(scan.events.size()) > l->unit_events) __builtin_trap();
        for (const auto& e : scan.events)
            if (e.start < 0 || e.end != e.start + 1 || e.end > length || e.depth < 0 || e.depth > l->depth + 1)
                __builtin_trap();
        for (const auto& [a, b] : scan.top_brackets)
            if (a < 0 || b <= a || b > length) __builtin_trap();
        if (scan.incomplete_start && !scan.reason) __builtin_trap();
    }
    return 0;
}
