/*
 * Decides whether a document has one clear speaker layout and builds an import profile for it.
 * _audit_pdf_profile first checks that the geometry covers enough text, then evaluates the inline
 * and separate layouts side by side, and accepts a winner only if no rival reading covers too much
 * text. The winner's event lines are then kept out of _stage_rule, and the finished proposal must
 * pass validation. A rejection at either stage returns an audit with its reasons, and all exits
 * share the caller's geometry.
 */
#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/leafmill/pdf/profile_detector.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/validation.h"

namespace leafmill::pdf {

namespace {

// Maps a position to one of `distribution_bins` equal stretches of the document. With 4 bins and
// 10 units, index 7 gives 28 / 10 = 2. The outer minimum keeps an index at or past the end in the
// last bin, and the inner maximum avoids dividing by zero.
std::int64_t band(std::int64_t index, std::int64_t size, const PdfHeuristicPolicy& policy) {
    return std::min(policy.distribution_bins - 1, index * policy.distribution_bins / std::max<std::int64_t>(1, size));
}

}  // namespace

Json _stage_rule(const GeometryAssessment& geometry, const std::set<std::int64_t>& speaker_units,
                 const PdfHeuristicPolicy& policy) {
    const auto n = static_cast<std::int64_t>(geometry.units.size());
    Json classes = Json::array();
    // Each bracket class is judged on its own counts, so one may qualify while another fails.
    for (const auto& cls : WRAPPERS) {
        std::int64_t matches = 0;
        std::set<std::u32string> payloads;
        std::set<std::int64_t> bands;
        for (const auto& unit : geometry.units) {
            if (speaker_units.count(unit.index) || !_single_line(unit.matching_text)) continue;
            const auto m = match_whole_delimiter(unit.matching_text, cls);
            if (!m) continue;
            ++matches;
            // Only the text between the brackets is stored, so a direction repeated many times
            // counts once as a payload but each time as a match.
            payloads.insert(unit.matching_text.substr(static_cast<std::size_t>(m->content.start),
                                                      static_cast<std::size_t>(m->content.end - m->content.start)));
            bands.insert(band(unit.index, n, policy));
        }
        if (matches >= policy.min_stage_events && static_cast<std::int64_t>(payloads.size()) >= policy.min_stage_payloads &&
            static_cast<std::int64_t>(bands.size()) >= policy.min_stage_bins &&
            static_cast<double>(matches) <= static_cast<double>(n) * policy.max_stage_fraction)
            classes.push_back(cls);
    }
    // No class qualified: the result is an empty list, not a rule without delimiters.
    if (classes.empty()) return Json::array();
    Json rule = Json::object();
    rule["kind"] = "delimiter";
    rule["delimiters"] = std::move(classes);
    rule["customDelimiters"] = Json::array();
    return Json::array({std::move(rule)});
}

Json whole_line_stage_rule(const GeometryAssessment& geometry) { return _stage_rule(geometry, {}); }

PdfDetectionAudit _audit_pdf_profile(const PdfDocumentIRV4& document,
                                     std::shared_ptr<const GeometryAssessment> geometry_ptr) {
    const PdfHeuristicPolicy& P = PDF_HEURISTIC_POLICY;
    // This reference stays valid after `geometry_ptr` is moved into the result, because the object
    // itself does not move.
    const GeometryAssessment& geometry = *geometry_ptr;
    // Source and eligible text are both measured in code points that are not white space, so their
    // difference is the text that reached no unit.
    std::int64_t source = 0;
    for (const auto& slice : geometry.ledger) source += _length(text::to_u32(slice.source.text));
    std::int64_t eligible = 0;
    for (const auto& unit : geometry.units) eligible += _length(unit.matching_text);
    std::int64_t images = 0;
    for (const auto& page : document.pages) images += static_cast<std::int64_t>(page->images.size());
    SourceAccounting accounting{source, eligible, source - eligible, geometry.unavailable_pages, images};

    // These checks do not stop at the first failure, so an audit can carry several reasons. They
    // come before the event search, which is why a rejection here has no cores.
    std::vector<std::string> reasons;
    if (document.extraction_status == "no_extractable_text" || source == 0) reasons.push_back("no_usable_text");
    if (static_cast<std::int64_t>(geometry.units.size()) > P.max_units) reasons.push_back("enumeration_limit");
    if (static_cast<double>(eligible) < static_cast<double>(source) * P.min_geometry_coverage)
        reasons.push_back("geometry_coverage");
    if (!reasons.empty())
        return {P.revision, std::move(geometry_ptr), {}, std::move(reasons), NoSupportedMatch{}, std::move(accounting)};

    const auto inline_events = _inline_events(geometry.units, document);
    const auto separate_events = _separate_events(geometry.units, document);
    // The order is relied on below: index 0 is inline, index 1 is separate.
    std::vector<CoreEvidence> cores{_evaluate("inline", inline_events, geometry, accounting, document),
                                    _evaluate("separate", separate_events, geometry, accounting, document)};
    const bool inline_won = cores[0].supported, separate_won = cores[1].supported;
    if (inline_won && separate_won) reasons.push_back("competing_cores");
    if (!inline_won && !separate_won) reasons.push_back("no_supported_core");
    // Rivals are weighed only when exactly one layout is supported; the other two cases already
    // have their reason.
    if (inline_won != separate_won) {
        const CoreEvidence& winner = inline_won ? cores[0] : cores[1];
        const CoreEvidence& other = inline_won ? cores[1] : cores[0];
        // Rival text is measured against the winner's. If the fraction were 0.25, a winner
        // covering 4000 code points would fail once a rival reached 1000.
        const double bar = static_cast<double>(winner.covered_codepoints) * P.max_competing_fraction;
        if (other.independent_events >= P.min_competing_events && static_cast<double>(other.covered_codepoints) >= bar)
            reasons.push_back("material_competing_core");
        // Uses the other layout's raw events, including those its evaluation dropped, so a layout
        // that failed its gates can still block the winner. Repeated label and body pairs count
        // once towards the number of events, but each time towards the size.
        const auto& alternatives = inline_won ? separate_events : inline_events;
        std::set<std::pair<std::u32string, std::u32string>> pairs;
        std::int64_t alternative_size = 0;
        for (const auto& e : alternatives) {
            pairs.emplace(e.label, e.body);
            alternative_size += _length(e.body);
        }
        if (static_cast<std::int64_t>(pairs.size()) >= P.min_competing_events &&
            static_cast<double>(alternative_size) >= bar)
            reasons.push_back("material_alternative_boundaries");
        // Lines that open like a time stamp or an unsupported label form count with their whole
        // text, and just once if both tests match.
        std::int64_t unsupported = 0;
        for (const auto& unit : geometry.units)
            if (_unsupported_boundary(unit.matching_text) || _timestamp(unit.matching_text))
                unsupported += _length(unit.matching_text);
        if (static_cast<double>(unsupported) >= bar) reasons.push_back("material_unsupported_boundaries");
    }
    if (!reasons.empty())
        return {P.revision, std::move(geometry_ptr), std::move(cores), std::move(reasons), NoSupportedMatch{},
                std::move(accounting)};

    // With no reasons left, exactly one layout has won, so testing `inline_won` is enough.
    const CoreEvidence& winner = inline_won ? cores[0] : cores[1];
    Json speaker = Json::object();
    speaker["kind"] = winner.kind;
    if (winner.kind == "inline") speaker["continuation"] = "none";
    Json proposal = Json::object();
    proposal["version"] = "11";
    proposal["sourceFormat"] = "pdf";
    proposal["speaker"] = std::move(speaker);
    // Only the lines holding speaker events are excluded; body lines of a separate layout can
    // still count as stage directions.
    proposal["stageDirection"] =
        _stage_rule(geometry, std::set<std::int64_t>(winner.event_units.begin(), winner.event_units.end()));
    proposal["sceneHeading"] = Json::array();
    proposal["cue"] = Json::array();
    auto validated = v11::validate_profile(proposal, v11::ValidationContext{"pdf"});
    // A refused proposal is an exception and not a rejected audit, since the document itself
    // passed every check.
    if (!validated.profile) throw std::invalid_argument("native PDF proposal failed v11 validation");
    return {P.revision, std::move(geometry_ptr), std::move(cores), {},
            MatchedProfile<v11::ImportProfile>{std::move(*validated.profile)}, std::move(accounting)};
}

PdfDetectionAudit audit_pdf_profile(const PdfDocumentIRV4& document) {
    return _audit_pdf_profile(document, std::make_shared<const GeometryAssessment>(assess_pdf_geometry(document)));
}

PdfProfileDetectionResult detect_pdf_profile(const PdfDocumentIRV4& document) {
    // Drops the cores, reasons and accounting; a caller that has to explain a rejection needs the
    // audit instead.
    return audit_pdf_profile(document).result;
}

}  // namespace leafmill::pdf
