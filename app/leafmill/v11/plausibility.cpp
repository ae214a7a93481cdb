/*
 * Gathers detector evidence about speaker candidates and hands it to the plausibility analysis.
 * `analyze` validates the candidates, takes the given context or has `analysis_context` build one,
 * and reduces each candidate to an id, a label and its occurrences. For Word sources the context
 * counts how often a candidate lies in labels or bodies of supported hypotheses; for PDF sources
 * it compares candidate headers with the segments an audit marked as speaker, body or furniture.
 * The detection must belong to the same document or geometry object, except that a nominated PDF
 * source may bring the audit of its earlier geometry.
 */
#include "app/leafmill/v11/plausibility.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/nomination_policy.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace leafmill::v11 {

namespace {

using SpanMap = std::map<std::string, std::set<std::pair<std::int64_t, std::int64_t>>>;

// True when one recorded span of the same block holds the whole range, ends included. A range 5 to
// 9 is covered by a span 3 to 10, but not by two spans 3 to 7 and 7 to 10, since spans are not
// joined.
bool covered(const DocxProvenance& p, const SpanMap& spans) {
    auto it = spans.find(p.block_id);
    if (it == spans.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const auto& s) { return s.first <= p.start && p.end <= s.second; });
}

// A hypothesis with no gates passes, as all_of is true for an empty range.
bool all_gates_passed(const docx::CoreHypothesisEvidence& h) {
    return std::all_of(h.gates.begin(), h.gates.end(), [](const docx::GateEvidence& g) { return g.passed; });
}

// Which supported hypotheses describe the confirmed layout; none for the
// layouts the detector forms no hypothesis of.
std::optional<std::vector<const docx::CoreHypothesisEvidence*>> matching_hypotheses(
    const Speaker& speaker, const std::vector<const docx::CoreHypothesisEvidence*>& supported) {
    std::vector<const docx::CoreHypothesisEvidence*> out;
    auto of_kind = [&](std::string_view kind) {
        for (const auto* h : supported)
            if (h->kind == kind) out.push_back(h);
    };
    if (std::holds_alternative<Separate>(speaker)) {
        of_kind("separate");
    } else if (const auto* style = std::get_if<SpeakerStyle>(&speaker)) {
        // The kind alone is not enough here: both id lists must equal those of the confirmed
        // layout, in the same order.
        for (const auto* h : supported)
            if (h->kind == "word_style" && h->speaker_style_ids == style->speaker_style_ids &&
                h->dialogue_style_ids == style->dialogue_style_ids)
                out.push_back(h);
    } else if (const auto* in = std::get_if<Inline>(&speaker)) {
        // An unlisted continuation text leaves `out` empty, which the caller treats like nullopt.
        if (in->continuation == "none") of_kind("inline");
        else if (in->continuation == "blank_separated") of_kind("inline_blank_scope");
        else if (in->continuation == "next_marker") of_kind("inline_turns");
    } else {
        return std::nullopt;
    }
    return out;
}

// Maps the full matching text back to source segments, so that lines from two geometries can be
// compared by what they cover in the source.
std::vector<PdfSourceSegment> whole_text(const pdf::PdfRecognitionUnit& unit) {
    return unit.map_range(0, static_cast<std::int64_t>(unit.matching_text.size()));
}

// A position outside the list throws std::out_of_range; a negative one becomes a huge index and
// fails the same way.
const pdf::PdfRecognitionUnit& unit_at(const pdf::GeometryAssessment& geometry, std::int64_t position) {
    return geometry.units.at(static_cast<std::size_t>(position));
}

}  // namespace

// ---- Word format evidence ---------------------------------------------------------------

std::vector<CandidateFormatEvidence> _docx_evidence(const PreparedSource& source, const CandidateSet& candidates,
                                                    const docx::DocxProfileContext& context) {
    const auto* word = std::get_if<DocxDocumentPtr>(&source.document);
    // The document is compared by address, so the context of an equal copy is refused too.
    if (!word || context.document != word->get())
        throw std::invalid_argument("format context belongs to another document");
    const auto& evidence = context.evidence;
    // An empty result means there is no evidence to give, which differs from the zero counts
    // written below for candidates that were looked up and not found.
    if (!evidence.selected_key) return {};

    std::vector<const docx::CoreHypothesisEvidence*> supported;
    for (const auto& h : evidence.hypotheses)
        if (all_gates_passed(h)) supported.push_back(&h);
    auto found = matching_hypotheses(source.profile.speaker, supported);
    if (!found || found->empty()) return {};
    auto matching = std::move(*found);

    // A Separate layout also takes in supported word_style hypotheses that the detector compared
    // as compatible with it. A pair may stand either way round, so both sides are tested. `keys`
    // is filled before `matching` grows, so a hypothesis added here brings in no further ones.
    if (std::holds_alternative<Separate>(source.profile.speaker)) {
        std::set<std::string> keys;
        for (const auto* h : matching) keys.insert(h->key);
        std::set<std::string> compatible;
        for (const auto& c : evidence.comparisons) {
            if (!c.compatible) continue;
            if (keys.count(c.left)) compatible.insert(c.right);
            else if (keys.count(c.right)) compatible.insert(c.left);
        }
        for (const auto* h : supported)
            if (h->kind == "word_style" && compatible.count(h->key)) matching.push_back(h);
    }

    // Hypotheses may record the same span; the sets keep it once.
    SpanMap labels, bodies;
    for (const auto* h : matching)
        for (const auto& event : h->occurrences) {
            labels[event.label.block_id].emplace(event.label.start, event.label.end);
            for (const auto& body : event.bodies) bodies[body.block_id].emplace(body.start, body.end);
        }

    std::vector<CandidateFormatEvidence> out;
    for (const auto& candidate : candidates.candidates) {
        // Labels and bodies are counted separately, so one occurrence may add to both. Three
        // occurrences with two in labels and one in a body give a row with 2 and 1; a candidate
        // with no hits still gets a row with 0 and 0.
        std::int64_t speaker = 0, body = 0;
        for (const auto& o : candidate.occurrences) {
            const auto* p = std::get_if<DocxProvenance>(&o.provenance);
            if (!p) continue;
            if (covered(*p, labels)) ++speaker;
            if (covered(*p, bodies)) ++body;
        }
        out.push_back(CandidateFormatEvidence{candidate.id, speaker, body});
    }
    return out;
}

// ---- PDF review evidence ----------------------------------------------------------------

pdf::PdfReviewEvidence _pdf_evidence(const PreparedSource& source, const CandidateSet& candidates,
                                     const pdf::PdfDetectionAudit& audit,
                                     const pdf::GeometryAssessment* original_geometry) {
    const auto* document = std::get_if<PdfDocumentPtr>(&source.document);
    if (!document || !*document) throw InvariantError();
    const pdf::GeometryAssessment* own = source.geometry ? &*source.geometry : nullptr;
    // The geometries are compared by address. If both are null they match here and fail at the
    // invariant test after this block.
    if (audit.geometry.get() != own) {
        // Only a nominated source may bring the audit of its earlier geometry.
        validate_nomination(source);
        // validate_nomination returns quietly for a source without evidence, so the nomination is
        // tested here as well. The audit's geometry must also be the very object the caller passed
        // as the original one.
        if (!audit.geometry || audit.geometry.get() != original_geometry || !source.nomination)
            throw std::invalid_argument("PDF review geometry belongs to another source generation");
    }
    if (!own || !audit.geometry) throw InvariantError();
    // Two geometries may be in play from here on: positions in the audit's cores index the units
    // of `detector`, while candidate lines are looked up in `own`. The two meet through source
    // segments.
    const pdf::GeometryAssessment& detector = *audit.geometry;

    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, const pdf::PdfRecognitionUnit*> lookup;
    for (const auto& u : own->units) lookup[{u.page_index, u.region_index, u.line_index}] = &u;

    const auto speaker_kind = kind_of(source.profile.speaker);
    const auto* matched = std::get_if<MatchedProfile<ImportProfile>>(&audit.result);
    const bool compatible = matched && kind_of(matched->proposal.speaker) == speaker_kind;

    pdf::Ranges speakers, bodies, furniture;
    for (const auto& core : audit.cores) {
        if (core.kind != speaker_kind) continue;
        // Furniture is taken from cores of the right kind even when the proposal does not match or
        // the core is unsupported; speaker and body ranges need both.
        for (auto position : core.furniture_units) furniture.add(whole_text(unit_at(detector, position)));
        if (!compatible || !core.supported) continue;
        for (auto position : core.event_units) {
            const auto& unit = unit_at(detector, position);
            const auto& text = unit.matching_text;
            if (core.kind == "inline") {
                // The audit names just the line, so the header is parsed again and the first match
                // is used. No match means the line no longer fits what the audit recorded.
                auto headers = inline_headers(text, "none");
                if (headers.empty()) throw std::invalid_argument("detector inline witness no longer matches source");
                const Header& header = headers.front();
                speakers.add(unit.map_range(header.start, header.end));
                if (!header.body_start) throw InvariantError();
                // Characters in HWS at the end of the line are left out of the body: a
                // 20-character line ending in two of them gives a body end of 18.
                auto body_end = static_cast<std::int64_t>(text.size());
                while (body_end > 0 && HWS.count(text[static_cast<std::size_t>(body_end - 1)])) --body_end;
                bodies.add(unit.map_range(*header.body_start, body_end));
            } else {
                // Such a line gives a speaker range and no body; for "separate" cores the bodies
                // are added below from `body_units`.
                auto header = separate_header(text);
                if (!header) throw std::invalid_argument("detector separate witness no longer matches source");
                speakers.add(unit.map_range(header->start, header->end));
            }
        }
        if (core.kind == "separate")
            for (auto position : core.body_units) bodies.add(whole_text(unit_at(detector, position)));
    }

    pdf::PdfReviewEvidence out{*source.context, audit.policy_revision,
                               std::visit([](const auto& r) { return r.status; }, audit.result), compatible,
                               {}, {}, {}};
    for (const auto& candidate : candidates.candidates) {
        pdf::PdfCandidateReviewEvidence entry{candidate.id, {}, {}, {}, {}, {}, {}};
        std::set<std::int64_t> pages;
        std::set<std::pair<std::int64_t, std::int64_t>> regions;
        std::vector<std::pair<std::string, const pdf::PdfRecognitionUnit*>> located;
        std::set<std::string> furniture_ids;
        for (const auto& o : candidate.occurrences) {
            entry.occurrence_ids.push_back(o.id);
            const auto* p = std::get_if<PdfProvenance>(&o.provenance);
            if (!p || p->header_segments.empty()) throw InvariantError();
            const auto& segments = p->header_segments;
            // The line is found by the page of the first header segment and the region and line in
            // `visual_order`.
            auto it = lookup.find({segments.front().page_index, p->visual_order.first, p->visual_order.second});
            if (it == lookup.end()) throw std::invalid_argument("candidate has no certified visual line");
            const auto& unit = *it->second;
            pdf::Ranges own_text;
            // Finding a line by its position does not show that the header is on it, so the
            // header's segments must also lie within the line's full text.
            own_text.add(whole_text(unit));
            if (!own_text.covers(segments))
                throw std::invalid_argument("candidate header does not belong to its certified unit");
            pages.insert(unit.page_index);
            regions.emplace(unit.page_index, unit.region_index);
            located.emplace_back(o.id, &unit);
            // The three tests are independent and each needs the header covered in full, so an
            // occurrence may land in several lists or in none.
            if (speakers.covers(segments)) entry.speaker_occurrence_ids.push_back(o.id);
            if (bodies.covers(segments)) entry.body_occurrence_ids.push_back(o.id);
            if (furniture.covers(segments)) furniture_ids.insert(o.id);
        }
        // The position test is given this candidate's lines together, so it has to wait until the
        // loop above has located them.
        std::vector<pdf::PdfRecognitionUnit> located_units;
        for (const auto& [id, unit] : located) located_units.push_back(*unit);
        auto positional = pdf::repeated_page_position_units(located_units, **document);
        // An occurrence is listed once even when both signs of furniture apply, and the list keeps
        // occurrence order.
        for (const auto& [id, unit] : located)
            if (positional.count(unit->index) || furniture_ids.count(id)) entry.furniture_occurrence_ids.push_back(id);
        entry.pages.assign(pages.begin(), pages.end());
        entry.regions.assign(regions.begin(), regions.end());
        out.candidates.push_back(std::move(entry));
    }

    // Eligible pages and regions come from the audited geometry, which for a nominated source may
    // be the earlier one. The sets yield ascending lists without repeats.
    std::set<std::int64_t> eligible_pages;
    std::set<std::pair<std::int64_t, std::int64_t>> eligible_regions;
    for (const auto& u : detector.units) {
        eligible_pages.insert(u.page_index);
        eligible_regions.emplace(u.page_index, u.region_index);
    }
    out.eligible_pages.assign(eligible_pages.begin(), eligible_pages.end());
    out.eligible_regions.assign(eligible_regions.begin(), eligible_regions.end());
    return out;
}

std::shared_ptr<const pdf::PdfDetectionAudit> own_geometry_audit(
    const std::shared_ptr<const PreparedSource>& source, std::shared_ptr<const pdf::PdfDetectionAudit> audit) {
    // With nothing to rebind, the audit goes back unchanged, null included. A nominated source is
    // left alone because _pdf_evidence lets it use the audit of its earlier geometry.
    if (!source || !source->geometry || source->nomination || !audit || !audit->geometry) return audit;
    // Rebinding is for a geometry that is equal in value but a different object. An audit with
    // other content goes back as it is, and the identity test in _pdf_evidence then refuses it.
    if (audit->geometry.get() == &*source->geometry || !(*audit->geometry == *source->geometry)) return audit;
    auto bound = std::make_shared<pdf::PdfDetectionAudit>(*audit);
    // This aliasing pointer names the geometry inside the source and keeps the whole source alive
    // as long as the audit holds it.
    bound->geometry = std::shared_ptr<const pdf::GeometryAssessment>(source, &*source->geometry);
    return bound;
}

// ---- context and analysis ----------------------------------------------------------------

CandidatePlausibilityContext analysis_context(const std::shared_ptr<const PreparedSource>& source,
                                              const std::shared_ptr<const CandidateSet>& candidates,
                                              const std::optional<ScriptContext>& script,
                                              const AnalysisContextOptions& options) {
    if (const auto* word = std::get_if<DocxDocumentPtr>(&source->document)) {
        std::optional<docx::DocxProfileContext> detection = options.docx_context;
        // A context passed in is used as it is. Otherwise the detector options follow the source:
        // tables are included only if no unit is excluded, and inline turns are allowed only for
        // the continuation "next_marker".
        if (!detection) {
            docx::DetectorOptions detector_options;
            detector_options.include_tables =
                std::none_of(source->units.begin(), source->units.end(), [](const Unit& u) { return u.excluded; });
            const auto* in = std::get_if<Inline>(&source->profile.speaker);
            detector_options.allow_inline_turns = in && in->continuation == "next_marker";
            if (options.detect) {
                detection = options.detect(**word, detector_options).second;
            } else {
                detection = docx::detect_docx_profile_with_context(**word, detector_options).second;
            }
        }
        auto blocks = static_cast<std::int64_t>((*word)->blocks.size());
        return CandidatePlausibilityContext{blocks, script, _docx_evidence(*source, *candidates, *detection)};
    }
    if (!source->geometry) throw InvariantError();
    std::shared_ptr<const pdf::PdfDetectionAudit> audit = options.pdf_audit;
    if (!audit) {
        const auto& document = std::get<PdfDocumentPtr>(source->document);
        // Shares the source's own assessment, so that the audit names it by identity.
        std::shared_ptr<const pdf::GeometryAssessment> geometry(source, &*source->geometry);
        // Unlike the Word branch, this one has no detector to fall back on, so the caller must
        // supply either an audit or the function that makes one.
        if (!options.audit) throw std::logic_error("the PDF profile audit is not available");
        audit = std::make_shared<const pdf::PdfDetectionAudit>(options.audit(document, geometry));
    }
    return CandidatePlausibilityContext{0, script, {},
                                        _pdf_evidence(*source, *candidates, *audit, options.pdf_original_geometry.get())};
}

CandidatePlausibilityResult analyze(const std::shared_ptr<const PreparedSource>& source,
                                    const std::shared_ptr<const CandidateSet>& candidates,
                                    const std::optional<ScriptContext>& script,
                                    const std::optional<CandidatePlausibilityContext>& context,
                                    const AnalysisContextOptions& options) {
    // Runs first, so the code below can take the candidates as belonging to this source and its
    // context.
    validate_candidates(candidates, source, source->context);
    CandidatePlausibilityContext used = [&] {
        if (context) return *context;
        // Just the two callbacks are carried over. A `docx_context`, `pdf_audit` or
        // `pdf_original_geometry` set in `options` is not used here; a ready detection has to
        // arrive through `context`.
        AnalysisContextOptions fresh;
        fresh.detect = options.detect;
        fresh.audit = options.audit;
        return analysis_context(source, candidates, script, fresh);
    }();
    // This matters for a context given by the caller; one built above holds this same script.
    if (used.script != script) throw std::invalid_argument("analysis script belongs to another review generation");
    std::vector<PlausibilityCandidate> facts;
    for (const auto& c : candidates->candidates) {
        PlausibilityCandidate fact{c.id, text::to_utf8(c.label_key), {}};
        for (const auto& o : c.occurrences) {
            // The ordinal is filled for Word occurrences and stays empty for PDF ones.
            std::optional<std::int64_t> ordinal;
            if (const auto* p = std::get_if<DocxProvenance>(&o.provenance)) ordinal = p->ordinal;
            fact.occurrences.push_back(PlausibilityOccurrence{o.id, ordinal});
        }
        facts.push_back(std::move(fact));
    }
    PlausibilityOptions analysis;
    analysis.is_pdf = source->context->source_format == leafmill::SourceFormat::pdf;
    analysis.source_context = *source->context;
    return analyze_plausibility_facts(facts, used, analysis);
}

}  // namespace leafmill::v11
