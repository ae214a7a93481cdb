/*
 * Prepares the evidence for mixed-style planning and feeds groups of units to Call::propose, whose
 * plans collect in the shared Call. Setup gathers the styles, reported headers and a style fact
 * for each span, and has to finish before the first proposal. The units are then walked in source
 * order: with an inline speaker layout each eligible unit is proposed alone, otherwise adjoining
 * units are collected until something separates them. Reasons for leaving units out or splitting
 * groups go to an optional observer.
 */
#include "app/leafmill/pdf/mixed_style.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/pdf/mixed_style_call.h"
#include "app/leafmill/pdf/synthetic_italic.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <set>
#include <variant>

namespace leafmill::pdf::mixed_style {

// Only exceptions derived from std::exception are absorbed here; others pass through to the
// caller.
void Call::record(std::string_view reason, const Reported& units) {
    if (!observer) return;
    try {
        observer(reason, units);
    } catch (const std::exception&) {
        // An observer never changes the planning; once it fails it hears no more.
        observer = nullptr;
    }
}

// A unit without a role is an error and not an ordinary unit, so the role map must cover the units
// asked about.
const std::string& Call::role(const Unit& unit) const {
    const auto found = roles.find(unit.id);
    if (found == roles.end()) throw KeyError(unit.id);
    return found->second;
}

// Throws for a span id that the pass over the document's pages did not record, which keeps a wrong
// reference apart from Fact::unknown.
Fact Call::value(const std::string& span_id) const {
    const auto found = values.find(span_id);
    if (found == values.end()) throw KeyError(span_id);
    return found->second;
}

// Having no header is the normal case, so a missing entry gives a shared empty list. It is static
// because the function returns a reference.
const std::vector<v11::Header>& Call::heads_of(const Unit& unit) const {
    static const std::vector<v11::Header> none;
    const auto found = heads.find(unit.id);
    return found == heads.end() ? none : found->second;
}

namespace {

bool is_break(char32_t c) { return c == U'\r' || c == U'\n' || c == U'\u2028' || c == U'\u2029'; }

// The font's claim for one style, as far as the span lets it be used.
Fact claim(const PdfSpan& span, const std::string& style, const std::set<std::string>& synthetic) {
    const auto* v4 = dynamic_cast<const PdfSpanV4*>(&span);
    if (!v4 || !v4->font_style_usable) return Fact::unknown;
    const bool italic = style == "italic";
    // A style other than italic or bold ends here as unknown, since there is no usability flag to
    // consult for it.
    if (!(italic ? v4->font_style_usable->italic : style == "bold" && v4->font_style_usable->bold))
        return Fact::unknown;
    if (!v4->source_font || !v4->source_font->style) return Fact::unknown;
    const auto& evidence = italic ? v4->source_font->style->italic : v4->source_font->style->bold;
    // A font that says nothing about the style differs from one that denies it: silence gives
    // unknown, even for a span that is drawn sheared.
    if (!evidence) return Fact::unknown;
    if (*evidence) return Fact::styled;
    // An upright font drawn sheared is italic all the same.
    if (italic) return synthetic.count(span.id) ? Fact::styled : Fact::plain;
    return Fact::plain;
}

// One styled fact decides the result, and otherwise one unknown prevents plain. Styled with
// unknown gives styled, plain with unknown gives unknown, and plain needs all facts to be plain.
Fact combine(const std::vector<Fact>& facts) {
    if (std::find(facts.begin(), facts.end(), Fact::styled) != facts.end()) return Fact::styled;
    if (std::find(facts.begin(), facts.end(), Fact::unknown) != facts.end()) return Fact::unknown;
    return Fact::plain;
}

// Returns the first reason that separates two units, or null when they adjoin. Both units must
// have their pdf part; the walk in plans makes sure of that before a unit can enter a group.
const char* boundary(const Unit& previous, const Unit& unit) {
    if (previous.pdf->page_index != unit.pdf->page_index) return "boundary.page";
    if (previous.sequence != unit.sequence) return "boundary.sequence";
    if (previous.pdf->following != unit.pdf->index) return "boundary.adjacency";
    return nullptr;
}

}  // namespace

std::map<std::string, Plan> plans(const std::shared_ptr<const PreparedSource>& source, const Roles& roles,
                                  const Limits& limits, const Check& check, const Observer& observe) {
    Call call{*source, roles, limits, check, observe};
    const auto& profile = source->profile;
    for (const auto& rule : profile.stage_direction)
        if (const auto* style = std::get_if<v11::StyleRule>(&rule)) call.styles.push_back(style->style);

    const auto* held = std::get_if<leafmill::PdfDocumentPtr>(&source->document);
    const PdfDocumentIRV4* document = held ? held->get() : nullptr;
    const auto* inline_layout = std::get_if<v11::Inline>(&profile.speaker);
    const bool layout = std::holds_alternative<v11::Separate>(profile.speaker) ||
                        std::holds_alternative<v11::SeparateColon>(profile.speaker) ||
                        (inline_layout && inline_layout->continuation == "none");
    // Planning needs a style rule, a PDF document with geometry, and a speaker layout that is
    // separate or inline without continuation. If one is missing, all units are reported together
    // and there are no plans.
    if (call.styles.empty() || !document || !source->geometry || !layout) {
        Reported all;
        all.reserve(source->units.size());
        for (const auto& unit : source->units) all.push_back(&unit);
        call.record("not_applicable", all);
        return {};
    }
    call.inline_layout = inline_layout != nullptr;

    const auto candidates = v11::extract_candidates(source);  // held: the loop ranges over its member
    for (const auto& candidate : candidates->candidates)
        for (const auto& occurrence : candidate.occurrences)
            call.heads[occurrence.unit_id].push_back(occurrence.header);

    std::set<std::string> synthetic;
    // Shear only matters to the italic claim, so the proofs are collected only when an italic rule
    // exists.
    if (std::find(call.styles.begin(), call.styles.end(), "italic") != call.styles.end())
        for (auto& [span_id, proof] : collect_synthetic_italics(*document, source->geometry->units))
            synthetic.insert(span_id);

    std::vector<Fact> facts(call.styles.size());
    for (const auto& page : document->pages) {
        call.tick();
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& span : line->spans) {
                    // The buffer is reused from span to span. Each entry is overwritten before
                    // combine reads it, so nothing carries over.
                    for (std::size_t s = 0; s < call.styles.size(); ++s)
                        facts[s] = claim(*span, call.styles[s], synthetic);
                    call.values.insert_or_assign(span->id, combine(facts));
                }
    }

    // This pass only produces reports, so it is skipped without an observer, including one that
    // was dropped after failing.
    if (call.observer) {
        for (const auto& unit : source->units) {
            if (!unit.pdf) continue;
            bool styled = false, plain = false;
            const auto length = static_cast<std::int64_t>(unit.text.size());
            for (const auto& slice : unit.pdf->mapping) {
                // Slices are cut to the text: in a text of length 10, 8 to 12 becomes 8 to 10, and
                // 12 to 15 becomes the empty 10 to 10. An empty slice counts as blank and is
                // skipped below.
                const auto from = std::clamp<std::int64_t>(slice.start, 0, length);
                const auto to = std::clamp<std::int64_t>(slice.end, from, length);
                const auto begin = unit.text.begin();
                // Blank slices are no evidence, so a plain space beside styled words does not make
                // a unit mixed.
                if (std::all_of(begin + from, begin + to, v11::is_hws)) continue;
                const Fact fact = call.value(slice.source.span_id);
                styled = styled || fact == Fact::styled;
                plain = plain || fact == Fact::plain;
            }
            if (styled && plain) call.record("mixed_style_evidence", {&unit});
        }
    }

    Reported group;
    // Also runs with an empty group, for instance at two ineligible units in a row, so propose is
    // called with no units then.
    const auto flush = [&] {
        call.propose(group);
        group.clear();
    };
    for (const auto& unit : source->units) {
        call.tick();
        const char* ineligible = nullptr;
        // The order matters: the pdf part is checked first because boundary dereferences it later,
        // and the role is looked up only for units that are not blank. Only the first reason that
        // applies is reported.
        if (!unit.pdf)
            ineligible = "uncertified_unit";
        else if (unit.blank())
            ineligible = "blank_unit";
        else if (const auto& role = call.role(unit); role != "ordinary" && role != "stage")
            ineligible = "block.whole_unit_role";
        else if (std::any_of(unit.text.begin(), unit.text.end(), is_break))
            ineligible = "block.native_line_break";
        // An ineligible unit joins no group and also ends the open one, so units on its two sides
        // are never proposed together.
        if (ineligible) {
            call.record(ineligible, {&unit});
            flush();
            continue;
        }
        if (call.inline_layout) {
            call.propose({&unit});
            continue;
        }
        // A unit with a reported header separates groups in the same way and is not proposed
        // itself.
        if (!call.heads_of(unit).empty()) {
            call.record("block.reported_header", {&unit});
            flush();
            continue;
        }
        // Unlike the cases above, a boundary keeps the current unit: the old group is proposed and
        // this unit starts the next one.
        if (!group.empty()) {
            const Unit& previous = *group.back();
            if (const char* reason = boundary(previous, unit)) {
                call.record(reason, {&previous, &unit});
                flush();
            }
        }
        group.push_back(&unit);
    }
    // The last group has no later unit to end it, so without this call it would be lost.
    flush();
    return std::move(call.result);
}

}  // namespace leafmill::pdf::mixed_style
