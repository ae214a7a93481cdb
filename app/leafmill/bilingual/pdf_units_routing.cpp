#include "app/leafmill/bilingual/pdf_units.h"

#include "app/leafmill/bilingual/pdf_compare_guard.h"

#include <stdexcept>

// The routing callables of the unit routes: every recognised block of one
// prepared route with the language runs of its text, by the route's own
// language router under the work budget, or with the file's fixed side.
namespace leafmill::bilingual::pdf_units {

namespace {

v11::IntakeRunsOptions hooks(pdf_compare::Ticker& tick, const pdf_compare::Reserve& before) {
    v11::IntakeRunsOptions options;
    options.tick = [&tick](const std::optional<std::string>& line) {
        if (line)
            tick(*line);
        else
            tick();
    };
    options.before = before;
    return options;
}

void walk(const ir_session::PreparedBilingualSource& prepared, v11::IntakeRunsOptions options,
          const pdf_compare::Yield& yield) {
    auto cursor = v11::intake_runs(*prepared.source, prepared.recognition, std::move(options));
    while (auto next = cursor.next()) yield(next->first, next->second);
}

}  // namespace

pdf_compare::Routed routed_by(ir_session::PreparedPtr prepared, std::shared_ptr<v11::PdfLanguageRouter> router,
                              const std::optional<v11::Side>& fixed_side) {
    if (!router) {
        if (!fixed_side) throw std::logic_error("a routing callable needs a router or a file side");
        // Nothing is routed by language: the work record is not charged.
        return [prepared, side = *fixed_side](pdf_compare::Ticker& tick, const pdf_compare::Reserve& before,
                                              pdf_compare::Work*, const pdf_compare::Yield& yield) {
            auto options = hooks(tick, before);
            options.fixed_side = side;
            walk(*prepared, std::move(options), yield);
        };
    }
    // Read once: only a router built over a baseline decides whole lines.
    const bool whole = router->has_baseline();
    return [prepared, router, whole](pdf_compare::Ticker& tick, const pdf_compare::Reserve& before,
                                     pdf_compare::Work* work, const pdf_compare::Yield& yield) {
        auto options = hooks(tick, before);
        options.route = pdf_compare::guarded<v11::RouteFunction>(
            work, [router](std::u32string_view text) { return router->route(text); });
        if (whole)
            options.whole_side = pdf_compare::guarded<v11::WholeSideFunction>(
                work, [router](std::u32string_view text) { return router->whole_side(text); });
        walk(*prepared, std::move(options), yield);
    };
}

}  // namespace leafmill::bilingual::pdf_units
