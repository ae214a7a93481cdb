// One page's evaluation: the stages in their fixed order, and the record
// built from what they found.
#include <algorithm>

#include "app/glyphyard/graphics_state_records.h"
#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/document_ir_v4.h"

namespace glyphyard::structure_acceptance {

// Drives one page's evaluation and turns its findings into an acceptance record. evaluate calls
// partition first and run second on one Evaluation, so both draw on the same step budget and run
// finds every glyph classed. Running out of steps is caught here and becomes a rejection, while
// other exceptions pass to the caller. The verdict is "accepted" only when no stage left a reason.
void Evaluation::run() {
    structure_and_integrity();
    mapping_and_partition();
    if (body.empty()) return;  // nothing of the page's text could be shown wrongly
    rows_order_footprints();
    visibility();
    page_operations();
    paint();
    annotation_checks();
}

std::shared_ptr<const StructureAcceptancePage> evaluate(const evidence::Page& evidence,
                                                        const leafmill::pdf::PdfPageV4& page,
                                                        const StructurePage& record, const AuditView& audit,
                                                        const std::vector<Annotation>& annotations,
                                                        const std::function<void()>& check) {
    Evaluation e(evidence, page, record, audit, annotations, check);
    const auto paint_events = static_cast<std::int64_t>(
        std::count_if(evidence.positioning.begin(), evidence.positioning.end(),
                      [](const evidence::Position& p) { return p.op == 39; }));
    try {
        // Caught apart from run because ranges and counts need a class for every glyph, which a
        // stopped partition cannot give.
        e.partition();
    } catch (const Exhausted&) {
        // A partition that did not finish classes nothing: the record says only that.
        return std::make_shared<const StructureAcceptancePage>(
            page.ordinal, "", "", std::string(POLICY), graphics_state::STROKE_FACTS, "incomplete", "stopped", Ranges{},
            Ranges{}, Ranges{}, Ranges{}, "rejected", Strings{"budget_exhausted"},
            std::make_shared<const AcceptanceCounts>());
    }
    std::string checks = "complete";
    try {
        e.run();
    } catch (const Exhausted&) {
        // The classes are complete by now, so the record keeps its ranges, its counts and the
        // reasons found before the stop.
        e.reasons.insert("budget_exhausted");
        checks = "stopped";
    }
    const auto& rank = RANK();
    Strings reasons(e.reasons.begin(), e.reasons.end());
    // The set is in alphabetical order, but a record lists codes by rank: "unmapped_glyph" goes
    // before "annotation_unknown". A code missing from REASONS makes at throw.
    std::sort(reasons.begin(), reasons.end(),
              [&](const std::string& a, const std::string& b) { return rank.at(a) < rank.at(b); });
    auto count = [&](std::string_view cls) {
        return static_cast<std::int64_t>(std::count(e.classes.begin(), e.classes.end(), cls));
    };
    // The body count is part of the owned count: five owned glyphs, one of them a space, give 5
    // and 4.
    auto counts = std::make_shared<const AcceptanceCounts>(
        count(CLASSES[0]), static_cast<std::int64_t>(e.body.size()), count(CLASSES[1]), count(CLASSES[2]),
        count(CLASSES[3]), paint_events, static_cast<std::int64_t>(annotations.size()));
    // Must be settled before the reasons are moved into the record below.
    const std::string verdict = reasons.empty() ? "accepted" : "rejected";
    return std::make_shared<const StructureAcceptancePage>(
        page.ordinal, "", "", std::string(POLICY), graphics_state::STROKE_FACTS, "complete", checks,
        ranges(e.classes, CLASSES[0]), ranges(e.classes, CLASSES[1]), ranges(e.classes, CLASSES[2]),
        ranges(e.classes, CLASSES[3]), verdict, std::move(reasons), std::move(counts));
}

}  // namespace glyphyard::structure_acceptance
