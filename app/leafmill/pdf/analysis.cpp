/*
 * Computes the analyses of one PDF document lazily, each getter pulling in those it depends on and
 * keeping its result. The base geometry feeds the certificate-extended geometry and the merge
 * evidence, and these feed the merged geometry and the unit numbering. On top of them, prepare
 * tries the structure route, then the geometric route, then the line route, and records the
 * decisions on the way. The hand-over of certificates is process-wide state behind a mutex and
 * must be registered before an analysis is constructed.
 */
#include "app/leafmill/pdf/analysis.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "app/leafmill/pdf/format_policy.h"
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/pdf/profile_policy.h"
#include "app/leafmill/pdf/structure_route.h"
#include "app/leafmill/v11/nomination_policy.h"
#include "app/leafmill/v11/source.h"

namespace leafmill::pdf {

namespace {

std::mutex take_mutex;
// A function-local static, so a registration made during static initialisation already finds a
// constructed slot. Callers hold take_mutex.
CertificateTake& take_slot() {
    static CertificateTake take;
    return take;
}

// Returns a copy, so the constructor calls the hand-over without holding the mutex.
CertificateTake registered_take() {
    std::lock_guard lock(take_mutex);
    return take_slot();
}

constexpr const char* MISMATCH = "PDF analysis source/policy mismatch";
constexpr const char* PRE_MERGE = "pre-merge";

}  // namespace

CertificateTake register_certificate_take(CertificateTake take) {
    std::lock_guard lock(take_mutex);
    std::swap(take_slot(), take);
    return take;
}

PdfSourceAnalysis::PdfSourceAnalysis(std::shared_ptr<const PdfDocumentIRV4> document, bool structure_units,
                                     std::optional<Condition> geometric_units)
    : geometry_revision(GEOMETRY_POLICY.revision),
      detector_revision(PDF_HEURISTIC_POLICY.revision),
      synthetic_revision(synthetic_italic::POLICY.revision),
      format_revision(format_policy::POLICY.revision),
      geometric_revision(geometric_rows::G.revision),
      merge_revision(same_line_merge::POLICY.revision),
      _document(std::move(document)),
      _structure_units(structure_units),
      _geometric_units(std::move(geometric_units)) {
    if (!_document) throw std::invalid_argument("PDF analysis needs a document");
    const CertificateTake take = registered_take();
    if (!take) throw std::logic_error("certificate hand-over unavailable");
    // A null result is allowed: the extended geometry is then the base geometry itself.
    _certificates = take(_document);
    _validation = retain_pdf_source(_document);
}

PdfSourceAnalysis::~PdfSourceAnalysis() = default;

void PdfSourceAnalysis::check(const std::shared_ptr<const PdfDocumentIRV4>& document) const {
    // The document is compared by address, so an equal copy is refused too. The revisions were
    // copied at construction, so a policy that has changed since then also fails here.
    if (document.get() != _document.get() || geometry_revision != GEOMETRY_POLICY.revision ||
        detector_revision != PDF_HEURISTIC_POLICY.revision ||
        synthetic_revision != synthetic_italic::POLICY.revision ||
        format_revision != format_policy::POLICY.revision || geometric_revision != geometric_rows::G.revision ||
        merge_revision != same_line_merge::POLICY.revision)
        throw std::invalid_argument(MISMATCH);
}

const GeometryAssessment& PdfSourceAnalysis::geometry() {
    if (!_geometry) _geometry = std::make_shared<const GeometryAssessment>(assess_pdf_geometry(*_document));
    return *_geometry;
}

const PdfDetectionAudit& PdfSourceAnalysis::audit() {
    if (!_audit) {
        (void)geometry();
        // The geometry call above has to come first: it fills _geometry, and the audit receives
        // that shared pointer.
        _audit = _audit_pdf_profile(*_document, _geometry);
    }
    return *_audit;
}

const std::map<std::string, SyntheticItalicProof>& PdfSourceAnalysis::synthetic_italics() {
    if (!_synthetic_italics) {
        const auto proofs = collect_synthetic_italics(*_document, geometry().units);
        _synthetic_italics.emplace(proofs.begin(), proofs.end());
    }
    return *_synthetic_italics;
}

const GeometryAssessment& PdfSourceAnalysis::extended_geometry() {
    // Returning the same object, not a copy, matters: prepare compares addresses to see whether
    // certificates changed anything.
    if (!_certificates) return geometry();
    if (!_extended_geometry) _extended_geometry = _certificates->assess(_document, nullptr);
    return *_extended_geometry;
}

const same_line_merge::MergeEvidence& PdfSourceAnalysis::merge_evidence() {
    if (!_merge_evidence) {
        // The raw rows are another analysis than geometric_rows: no
        // exemptions, and not kept.
        auto raw = [this] {
            return std::make_shared<const geometric_rows::GeometricRows>(geometric_rows::analyse(*_document));
        };
        // The rows go in as a callable, so they are analysed only if the collection asks for them.
        // Using geometric_rows() there would recurse, because it reads its exemptions from this
        // evidence.
        _merge_evidence = same_line_merge::collect(_document, geometry(), raw);
    }
    return *_merge_evidence;
}

const GeometryAssessment& PdfSourceAnalysis::merged_geometry() {
    if (!_merged_geometry) {
        const auto& evidence = merge_evidence();
        same_line_merge::RecoveredLines joined;
        std::optional<GeometryAssessment> repaired;
        if (!evidence.recovered().empty()) {
            const auto repair = same_line_merge::row_repair(evidence, geometry(), joined);
            // Both branches apply the row repair; with certificates it runs as an extension of
            // their own repair. When no line was recovered this block is skipped and joined keeps
            // its default state.
            repaired = _certificates ? _certificates->assess(_document, repair) : assess_geometry(*_document, repair);
        }
        const GeometryAssessment& result = repaired ? *repaired : extended_geometry();
        // The first free index is passed as a callable because working it out can trigger the
        // geometric row analysis. recovered_base_index never reads the merged geometry, so the
        // call back into this object does not loop.
        _merged_geometry = same_line_merge::finish(result, evidence, joined, extended_geometry(),
                                                   [this] { return recovered_base_index(); });
    }
    return *_merged_geometry;
}

const geometric_rows::GeometricRows& PdfSourceAnalysis::geometric_rows() {
    if (!_geometric_rows) {
        // The exemptions are passed by pointer, so this local has to live until the analysis
        // returns.
        const auto exempt = merge_evidence().exemptions();
        _geometric_rows = geometric_rows::analyse(*_document, std::nullopt, &exempt);
    }
    return *_geometric_rows;
}

std::int64_t PdfSourceAnalysis::structure_base_index() {
    if (!_structure_base_index) {
        // Starting at -1 makes the base 0 when there are no units. Both geometries are scanned
        // because either may hold the highest index: with 11 in the base and 14 in the extended
        // one, the result is 15.
        std::int64_t largest = -1;
        for (const auto& unit : geometry().units) largest = std::max(largest, unit.index);
        for (const auto& unit : extended_geometry().units) largest = std::max(largest, unit.index);
        _structure_base_index = largest + 1;
    }
    return *_structure_base_index;
}

const StructureView& PdfSourceAnalysis::structure_view() {
    if (!_structure_view) {
        const StructureCertificates* bundle = certificates();
        if (!bundle || !bundle->structure) throw std::logic_error("");
        _structure_view = structure_view::build_view(*_document, *bundle->structure);
    }
    return *_structure_view;
}

std::int64_t PdfSourceAnalysis::geometric_base_index() {
    if (!_geometric_base_index) {
        const StructureCertificates* bundle = certificates();
        std::int64_t base = structure_base_index();
        // Structure units take the indexes right after the existing ones, but only if the switch
        // is on and the structure is accepted. With a structure base of 15 and 4 structure units,
        // geometric numbering starts at 19; otherwise it starts at 15. The view is built only
        // after acceptance.
        if (_structure_units && bundle &&
            structure_view::accepted(bundle->structure ? &*bundle->structure : nullptr,
                                     bundle->acceptance ? &*bundle->acceptance : nullptr))
            base += static_cast<std::int64_t>(structure_view().units.size());
        _geometric_base_index = base;
    }
    return *_geometric_base_index;
}

std::int64_t PdfSourceAnalysis::recovered_base_index() {
    if (!_recovered_base_index) {
        const std::int64_t base = geometric_base_index();
        if (!_geometric_units) {
            _recovered_base_index = base;
        } else {
            try {
                (void)geometric_rows();
            } catch (const geometric_rows::GeometryBudgetExceeded&) {
                // Over budget there are no geometric rows to number, so the base stands. It is
                // stored because geometric_rows() keeps nothing on failure and would repeat the
                // whole analysis on the next call.
                _recovered_base_index = base;
                return base;
            }
            // Past the body rows and the layout lines the geometric view
            // numbers from geometric_base_index; the layout lines come from
            // the geometric view module, which this build does not have yet.
            throw std::logic_error("geometric view layout lines unavailable");
        }
    }
    return *_recovered_base_index;
}

const LineFacts& PdfSourceAnalysis::_line_route(const v11::ImportProfile& profile, bool merged) {
    // Merged and unmerged facts have separate caches, so neither evicts the other. The reference
    // returned points into the cache and holds until that entry is evicted, that is, once
    // GEOMETRIC_PROFILES other profiles have been stored or used after it.
    auto& cache = merged ? _line_facts : _premerge_line_facts;
    const std::pair<v11::ImportProfile, std::string> key{profile, merged ? merge_revision : PRE_MERGE};
    if (auto* hit = cache.find(key, true)) return *hit;
    // Asking for lines only keeps this call out of the structure and geometric routes, so
    // geometric_segmentation can request line styles without starting route selection again.
    const auto source = prepare(profile, true, merged);
    LineFacts facts{std::set<std::string>(source->uncertified_lines.begin(), source->uncertified_lines.end()),
                    geometric_styles::line_styles(*source, profile)};
    return cache.store(key, std::move(facts));
}

const std::set<std::string>& PdfSourceAnalysis::line_uncertified(const v11::ImportProfile& profile, bool merged) {
    return _line_route(profile, merged).first;
}

std::optional<geometric_styles::LineStyles> PdfSourceAnalysis::line_styles(const v11::ImportProfile& profile,
                                                                           bool merged) {
    // A profile without style rules is answered here, which spares preparing a source for it.
    if (geometric_styles::style_rules(profile).empty()) return std::nullopt;
    return _line_route(profile, merged).second;
}

// Null until prepare has tried the structure route for an equal profile. The pointer is owned by
// the stored entry and dies when a later prepare for that profile replaces the decision.
const structure_route::RouteDecision* PdfSourceAnalysis::route_decision(const v11::ImportProfile& profile) const {
    for (const auto& [key, decision] : _route_decisions)
        if (key == profile) return decision.get();
    return nullptr;
}

std::optional<geometric_route::GeometricDecision> PdfSourceAnalysis::geometric_decision(
    const v11::ImportProfile& profile) const {
    // peek leaves the order of use alone, so reading a decision does not protect it from eviction.
    const auto* decision = _geometric_decisions.peek(profile);
    if (!decision) return std::nullopt;
    return *decision;
}

void PdfSourceAnalysis::_remember(const v11::ImportProfile& profile, geometric_route::GeometricDecision decision) {
    _geometric_decisions.store(profile, std::move(decision));
}

const std::pair<geometric_units::GeometricUnits, GeometricView>& PdfSourceAnalysis::geometric_segmentation(
    const v11::ImportProfile& profile) {
    if (auto* hit = _geometric_profiles.find(profile, true)) return *hit;
    if (!_geometric_units) throw std::logic_error("");
    const auto& rows = geometric_rows();
    const auto styles = line_styles(profile, true);
    // The styles are passed as a pointer into the local optional, null when the profile has no
    // style rules.
    auto units = geometric_units::segment(rows, profile, *_geometric_units, std::nullopt, nullptr,
                                          styles ? &*styles : nullptr);
    // The view is built before the units are moved into the cache, and a failure here stores
    // nothing.
    auto view = build_view(rows, units);
    return _geometric_profiles.store(profile, {std::move(units), std::move(view)});
}

GeometricView PdfSourceAnalysis::build_view(const geometric_rows::GeometricRows&,
                                            const geometric_units::GeometricUnits&) {
    // The view construction belongs to the geometric view module, not built
    // into this engine yet: the geometric route cannot hand over a source.
    throw std::logic_error("geometric view unavailable");
}

std::optional<std::string> PdfSourceAnalysis::rejection(const GeometricView&) {
    throw std::logic_error("geometric view unavailable");
}

std::shared_ptr<const v11::PreparedSource> PdfSourceAnalysis::prepare(const v11::ImportProfile& profile,
                                                                      bool line_only, bool merge) {
    // Without merging, both unit routes are skipped even if line_only is false.
    const bool only_lines = line_only || !merge;
    std::optional<structure_route::RouteDecision> structure;
    if (_structure_units && !only_lines) {
        auto [decision, source] = structure_route::resolve(*this, profile);
        // Stored before the source is looked at, so a refusal can be read back through
        // route_decision as well. This is a copy, because the decision itself is moved on to the
        // geometric route below.
        auto stored = std::make_shared<const structure_route::RouteDecision>(decision);
        auto it = std::find_if(_route_decisions.begin(), _route_decisions.end(),
                               [&](const auto& entry) { return entry.first == profile; });
        if (it != _route_decisions.end()) {
            it->second = stored;
        } else {
            _route_decisions.emplace_back(profile, stored);
        }
        structure = std::move(decision);
        if (source) {
            if (_geometric_units) {
                // The geometric route is not consulted once the structure route has won, so a
                // decision naming the winner is recorded in its place.
                geometric_route::GeometricDecision won{"structure", *_geometric_units};
                won.structure = "structure";
                _remember(profile, std::move(won));
            }
            return source;
        }
    }
    if (_geometric_units && !only_lines) {
        // Reached only when the structure route is off or gave no source. The decision is
        // remembered either way, and a null source falls through to the line route.
        auto [decision, source] =
            geometric_route::resolve(*this, profile, structure ? &*structure : nullptr);
        _remember(profile, decision);
        if (source) return source;
    }
    const v11::SourceDocument document(_document);
    const GeometryAssessment& base = geometry();
    const GeometryAssessment* final_geometry = nullptr;
    if (merge) {
        const GeometryAssessment& merged = merged_geometry();
        // Without certificates and with an unchanged unit count, one preparation on the base
        // geometry is enough. It carries the merge revision, and the second pass and the
        // nomination binding are skipped.
        if (&extended_geometry() == &base && merged.units.size() == base.units.size())
            return v11::prepare_source(document, profile,
                                       v11::PrepareOptions{std::nullopt, true, base, merge_evidence().revision});
        final_geometry = &merged;
    } else {
        final_geometry = &extended_geometry();
    }
    auto base_source = v11::prepare_source(document, profile, v11::PrepareOptions{std::nullopt, true, base});
    // True only for an unmerged request without certificates, since extended_geometry() then
    // returns the base object.
    if (final_geometry == &base) return base_source;
    auto final_source = v11::prepare_source(document, profile, v11::PrepareOptions{std::nullopt, true, *final_geometry});
    // The final geometry differs from the base here, so the document is prepared on both and the
    // two sources are bound together.
    return v11::bind_nomination(base_source, final_source);
}

}  // namespace leafmill::pdf
