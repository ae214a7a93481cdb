// A saved display state comes back from the start-intent journal and the
// worker: any decoded value as the previous state, the cue texts and the
// state to mask. Only the module's own refusal may come out.
#include "app/core/live/materialized_display.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::vector<std::string> pieces = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 2);
    if (tarvo::utils::json_nesting_exceeds(pieces[0])) return 0;
    const tarvo::utils::Json previous = tarvo::utils::Json::parse(pieces[0], nullptr, false);
    if (previous.is_discarded()) return 0;
    tarvo::utils::Json authored = tarvo::utils::Json::object();
    if (pieces.size() > 1 && !tarvo::utils::json_nesting_exceeds(pieces[1])) {
        authored = tarvo::utils::Json::parse(pieces[1], nullptr, false);
        if (authored.is_discarded()) authored = tarvo::utils::Json::object();
    }
    const QStringList languages{QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("fr")};
    try {
        const tarvo::utils::Json next =
            tarvo::core::live::materialize(previous, languages, authored, "c1", 2, QStringLiteral("#FFFFFF"));
        (void)tarvo::core::live::blackout_projection(next);
        (void)tarvo::core::live::materialize(next, languages, authored, "c2", 3);
    } catch (const tarvo::core::live::MaterializeError&) {
    }
    try {
        (void)tarvo::core::live::blackout_projection(previous);
    } catch (const tarvo::core::live::MaterializeError&) {
    }
    return 0;
}
