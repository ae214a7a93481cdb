/*
 * Runs one file through the line route and, if a unit route was accepted, through the paragraph
 * route, then turns both results into facts, a comparison and a verdict. The line result is formed
 * first because its inventory and recognition also serve the paragraph side. One work budget is
 * shared by the facts, the comparison, the format hint and the examples. The outcome is a record
 * for display and the prepared result of the selected route, kept together with its router for
 * reuse.
 */
#include "app/leafmill/bilingual/pdf_units.h"

#include "app/leafmill/docx/role_suggestion.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

// The comparison of one PDF file under its line route and its paragraph
// route, from preparation to the record and the kept route result.
namespace leafmill::bilingual::pdf_units {

namespace {

std::string script_of(const std::string& tag) { return docx::role_suggestion::language_script(tag); }

}  // namespace

void _mapped(const std::function<void()>& step) {
    try {
        step();
    } catch (const pdf_compare::ComparatorFault& fault) {
        // Has to be thrown from within the handler, since that is where the current fault can be
        // captured as the nested exception.
        std::throw_with_nested(std::runtime_error(std::string("PDF comparison fault: ") + fault.what()));
    } catch (const pdf_compare::WorkLimit&) {
        // A new error: the limit is not its cause.
        throw ir_session::BilingualError("RESOURCE_LIMIT");
    }
}

Compared compare_file(const FileComparison& input) {
    const auto& [a, b] = input.languages;
    pdf::PdfSourceAnalysis& analysis = *input.analysis;
    const Checkpoint& checkpoint = input.checkpoint;
    const auto check = [&] {
        if (checkpoint) checkpoint();
    };
    // A pair never needs this, as each of its files is wholly one side. In a single file the flag
    // is set only when the scripts of the two languages differ.
    const bool cross = !input.pair && script_of(a) != script_of(b);

    const ir_session::PreparedPtr line = input.unresolved(analysis.prepare(input.rules, true), cross);
    check();
    // Must precede _reasons, which reads the decisions this preparation records for the profile.
    const auto source = analysis.prepare(input.rules);
    auto [route, reasons] = _reasons(analysis, input.rules);
    ir_session::PreparedPtr paragraph;
    if (source->unit_route) paragraph = input.unresolved(source, cross);
    // Both must be present or both absent; a route without a prepared paragraph result, or the
    // reverse, stops the comparison here.
    if (!paragraph != !route) throw std::runtime_error("the unit route decision and its source disagree");
    check();

    // Maps each native line to its zero-based page, so lines on the third page get 2.
    pdf_compare::PageMap page_of;
    for (std::size_t number = 0; number < input.document->pages.size(); ++number)
        for (const auto& block : input.document->pages[number]->blocks)
            for (const auto& l : block->lines) page_of[l->id] = static_cast<std::int64_t>(number);
    pdf_compare::Lines lines;
    // The line route's inventory serves both routes.
    for (const auto& text : line->source->inventory->sources) {
        const auto page = page_of.find(text.id);
        // A line the page map does not know is kept with page -1 instead of being dropped, so its
        // text still takes part.
        lines.push_back({text.id, text.text(), page == page_of.end() ? -1 : page->second});
    }
    std::optional<v11::Side> fixed;
    if (input.pair) fixed = input.file == "source" ? "source" : "target";
    std::optional<pdf_compare::SideScripts> scripts;
    if (!input.pair) scripts = pdf_compare::SideScripts{{"source", script_of(a)}, {"target", script_of(b)}};
    // Both stay null for a pair, where routed_by gets the fixed side instead. A single file has
    // routers and no fixed side, so routed_by receives exactly one of the two in either mode.
    std::shared_ptr<v11::PdfLanguageRouter> line_router, paragraph_router;
    if (!input.pair) {
        line_router = std::make_shared<v11::PdfLanguageRouter>(line->recognition, a, b);
        if (paragraph)
            paragraph_router =
                std::make_shared<v11::PdfLanguageRouter>(paragraph->recognition, a, b, &line->recognition);
    }

    pdf_compare::Work work;
    std::shared_ptr<pdf_compare::Comparison> comparison;
    std::optional<Speeches> speeches;
    pdf_compare::Verdict verdict;
    std::int64_t total = 0;
    std::map<std::string, std::optional<std::int64_t>> attributed;
    std::optional<Json> hint;
    // The results are declared outside because the step returns nothing; it fills them by
    // reference, and a fault leaves the function before they are read.
    _mapped([&] {
        const auto line_facts = pdf_compare::facts(*line, routed_by(line, line_router, fixed), scripts, input.pair,
                                                   checkpoint, &page_of, &work);
        std::int64_t lead = 0;
        if (!paragraph) {
            const auto [attributed_line, line_total] = pdf_compare::attributed_of(lines, line_facts, checkpoint);
            total = line_total;
            verdict = pdf_compare::classify(nullptr, attributed_line, line_total);
            // An empty optional says the paragraph route was not measured, which differs from a
            // route that attributed 0 characters.
            attributed = {{"line", attributed_line}, {"paragraph", std::nullopt}};
            lead = attributed_line;
        } else {
            const auto paragraph_facts = pdf_compare::facts(*paragraph, routed_by(paragraph, paragraph_router, fixed),
                                                            scripts, input.pair, checkpoint, &page_of, &work);
            comparison = std::make_shared<pdf_compare::Comparison>(pdf_compare::compare(
                lines, line_facts, paragraph_facts, pdf_compare::PARAMETERS, checkpoint, &work));
            std::vector<std::string> sides;
            if (fixed)
                sides = {*fixed};
            else
                sides.assign(pdf_compare::SIDES.begin(), pdf_compare::SIDES.end());
            Speeches counted;
            counted[std::string(pdf_compare::LINE)] = pdf_compare::speech_counts(line_facts, sides);
            counted[std::string(pdf_compare::PARA)] = pdf_compare::speech_counts(paragraph_facts, sides);
            speeches = counted;
            // A pair's speeches are one-sided: the classifier does not weigh them.
            verdict = pdf_compare::classify(comparison.get(), 0, 0, input.pair ? nullptr : &*speeches);
            total = comparison->counts.count("total");
            const auto* line_count = comparison->attributed.find(std::string(pdf_compare::LINE));
            const auto* para_count = comparison->attributed.find(std::string(pdf_compare::PARA));
            attributed = {{"line", line_count ? std::optional<std::int64_t>(*line_count) : std::nullopt},
                          {"paragraph", para_count ? std::optional<std::int64_t>(*para_count) : std::nullopt}};
            // The lead is the larger measured count: 400 for the line and 550 for the paragraph
            // route give 550, and a missing count is passed over.
            for (const auto& [name, value] : attributed)
                if (value) lead = std::max(lead, *value);
        }
        check();
        // Comes last in the step because the hint is weighed against `total` and `lead`, which
        // both branches above have to set first.
        hint = _format_hint(input.detection, input.rules, *input.document, analysis, input.unresolved, cross, lines,
                            page_of, fixed, total, lead, checkpoint, &work);
    });

    Rects rects;
    std::vector<Example> examples;
    if (comparison) {
        // The hook refers to this ticker and both location indexes receive the hook, so the ticker
        // is declared before them and outlives them.
        pdf_compare::Ticker tick(checkpoint, page_of);
        const v11::Locations::Tick hook = [&tick](const std::optional<std::string>& id) {
            if (id)
                tick(*id);
            else
                tick();
        };
        v11::Locations line_places(*line->source, hook);
        v11::Locations paragraph_places(*paragraph->source, hook);
        pdf_compare::Ticker loop(checkpoint, page_of);
        for (const auto& group : comparison->groups) {
            loop(group.first.first);
            // Only the ends of a group are located. Each group adds one entry to `examples`, so
            // the entry at an index belongs to the group at the same index.
            const std::vector<pdf_compare::Place> positions{group.first, group.last};
            _mapped([&] {
                auto x = _examples(line_places, positions, rects, work);
                auto y = _examples(paragraph_places, positions, rects, work);
                examples.emplace_back(std::move(x), std::move(y));
            });
        }
    }

    // The values follow the field order of Record, and `size` keeps its default of 0 for now.
    // Labels of the line result win over those of the paragraph result, which may be null here.
    auto record = std::make_shared<Record>(Record{
        input.identity,
        input.identity.revision(input.session_id),
        verdict,
        comparison,
        total,
        attributed,
        route,
        reasons,
        hint,
        _first_labels({line.get(), paragraph.get()}, checkpoint),
        std::move(examples),
        std::move(rects),
        speeches,
    });
    // Estimated only once the other fields are in place, since the estimate is taken from the
    // record itself.
    record->size = _record_size(*record);

    // A verdict without a selection keeps the line result, so a comparison that returns normally
    // always has something to reuse.
    const std::string selection = verdict.selection.value_or("line");
    std::shared_ptr<const Kept> kept;
    if (selection == "paragraph" && paragraph)
        kept = std::make_shared<const Kept>(
            Kept{input.identity, "paragraph", paragraph, paragraph_router, result_size(*paragraph)});
    else
        kept = std::make_shared<const Kept>(Kept{input.identity, "line", line, line_router, result_size(*line)});
    return {record, kept};
}

}  // namespace leafmill::bilingual::pdf_units
