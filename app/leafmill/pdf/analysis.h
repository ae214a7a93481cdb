#pragma once
// The per-document analysis of one parsed PDF: what it was created with
// and the analyses it computes on first use and then keeps. Not
// thread-safe: the import session that owns it runs one operation at a time.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/leafmill/pdf/geometric_route.h"
#include "app/leafmill/pdf/profile_detector.h"
#include "app/leafmill/pdf/same_line_merge.h"
#include "app/leafmill/pdf/structure_view.h"
#include "app/leafmill/pdf/synthetic_italic.h"
#include "app/leafmill/source_provenance.h"
#include "app/leafmill/v11/model.h"

namespace leafmill::pdf {

namespace structure_route {
struct RouteDecision;
}

// The certificate bundle of a parsed document as the analysis reads it: the
// audited structure and, when the parse was asked for them, the page
// acceptance records.
struct StructureCertificates {
    std::optional<structure_view::AuditedStructure> structure;
    std::optional<std::vector<structure_view::PageVerdict>> acceptance;
};

// The fragment certificates retained for one document by its extraction,
// as the analysis uses them. The extraction runtime sits above this module
// and implements it.
class DocumentCertificates {
public:
    virtual ~DocumentCertificates() = default;
    virtual const StructureCertificates& structure() const = 0;
    // Binds the certificates afresh to `document` and assesses it, with
    // `row_extension` after the certificates' own row repair.
    virtual GeometryAssessment assess(const std::shared_ptr<const PdfDocumentIRV4>& document,
                                      const RowRepairHook& row_extension) const = 0;
};

// Hands out, once, the certificates retained for the very document object;
// none when nothing was retained. std::invalid_argument "certificate source
// identity" when the entry was made for another object.
using CertificateTake =
    std::function<std::shared_ptr<const DocumentCertificates>(const std::shared_ptr<const PdfDocumentIRV4>&)>;
// Registers the hand-over (none clears it); returns the one registered before.
CertificateTake register_certificate_take(CertificateTake take);

inline constexpr std::size_t GEOMETRIC_PROFILES = 8;

// An insertion-ordered map of at most GEOMETRIC_PROFILES entries, the least
// recently used at the front. Profiles are few, so lookups are linear.
template <class Key, class Value>
class ProfileCache {
public:
    // The entry, or null; `refresh` makes a hit the newest.
    Value* find(const Key& key, bool refresh) {
        for (auto it = _entries.begin(); it != _entries.end(); ++it) {
            if (!(it->first == key)) continue;
            if (refresh) _entries.splice(_entries.end(), _entries, it);
            return &_entries.back().second;
        }
        return nullptr;
    }
    const Value* peek(const Key& key) const {
        for (const auto& entry : _entries)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }
    // Stores as the newest entry, replacing an equal key's; past the bound
    // the oldest goes. List nodes keep handed-out references valid.
    Value& store(const Key& key, Value value) {
        for (auto it = _entries.begin(); it != _entries.end(); ++it)
            if (it->first == key) {
                _entries.erase(it);
                break;
            }
        _entries.emplace_back(key, std::move(value));
        if (_entries.size() > GEOMETRIC_PROFILES) _entries.pop_front();
        return _entries.back().second;
    }
    std::size_t size() const { return _entries.size(); }
    std::vector<Key> keys() const {
        std::vector<Key> out;
        for (const auto& entry : _entries) out.push_back(entry.first);
        return out;
    }

private:
    std::list<std::pair<Key, Value>> _entries;
};

using LineFacts = std::pair<std::set<std::string>, std::optional<geometric_styles::LineStyles>>;

class PdfSourceAnalysis : public geometric_route::GeometricAnalysis {
public:
    // Takes the certificates retained for `document` (only the first
    // analysis of a document object gets them) and keeps the document's
    // source-validation entry alive. std::logic_error when no hand-over is
    // registered; the hand-over's identity failure passes out.
    explicit PdfSourceAnalysis(std::shared_ptr<const PdfDocumentIRV4> document, bool structure_units = false,
                               std::optional<Condition> geometric_units = std::nullopt);
    ~PdfSourceAnalysis() override;
    PdfSourceAnalysis(const PdfSourceAnalysis&) = delete;
    PdfSourceAnalysis& operator=(const PdfSourceAnalysis&) = delete;

    std::shared_ptr<const PdfDocumentIRV4> document() const override { return _document; }
    bool structure_units() const { return _structure_units; }
    std::optional<Condition> geometric_units() const override { return _geometric_units; }

    // The policy revisions in force when the record was built, in field
    // order: geometry, detector, synthetic italics, format, geometric rows,
    // same-line merge.
    const std::string geometry_revision;
    const std::string detector_revision;
    const std::string synthetic_revision;
    const std::string format_revision;
    const std::string geometric_revision;
    const std::string merge_revision;

    // The structure facts of the taken certificates; absent without them.
    const StructureCertificates* certificates() const {
        return _certificates ? &_certificates->structure() : nullptr;
    }
    bool has_certificates() const { return _certificates != nullptr; }

    // std::invalid_argument "PDF analysis source/policy mismatch" unless
    // `document` is the very object analysed and every revision is current.
    void check(const std::shared_ptr<const PdfDocumentIRV4>& document) const;

    // Document-wide analyses, each computed on first successful read and
    // then kept; a failure keeps nothing.
    const GeometryAssessment& geometry();
    // The detection audit on the base geometry (shared with it, not copied).
    const PdfDetectionAudit& audit();
    const std::map<std::string, SyntheticItalicProof>& synthetic_italics();
    // The base geometry itself (the same object) without certificates.
    const GeometryAssessment& extended_geometry();
    const same_line_merge::MergeEvidence& merge_evidence();
    const GeometryAssessment& merged_geometry();
    const geometric_rows::GeometricRows& geometric_rows() override;
    std::int64_t structure_base_index();
    // std::logic_error without certificates carrying a structure.
    const StructureView& structure_view();
    std::int64_t geometric_base_index() override;
    std::int64_t recovered_base_index();

    // Per-profile analyses, cached by profile value.
    const std::set<std::string>& line_uncertified(const v11::ImportProfile& profile, bool merged = true) override;
    std::optional<geometric_styles::LineStyles> line_styles(const v11::ImportProfile& profile,
                                                            bool merged = true) override;
    const LineFacts& _line_route(const v11::ImportProfile& profile, bool merged);
    const structure_route::RouteDecision* route_decision(const v11::ImportProfile& profile) const;
    std::optional<geometric_route::GeometricDecision> geometric_decision(const v11::ImportProfile& profile) const;
    void _remember(const v11::ImportProfile& profile, geometric_route::GeometricDecision decision);
    // std::logic_error when the geometric route is off.
    const std::pair<geometric_units::GeometricUnits, GeometricView>& geometric_segmentation(
        const v11::ImportProfile& profile) override;
    GeometricView build_view(const geometric_rows::GeometricRows& rows,
                             const geometric_units::GeometricUnits& units) override;
    std::optional<std::string> rejection(const GeometricView& view) override;

    // The recognition source for a confirmed profile, by the structure
    // route, the geometric route or the line route, as the switches and the
    // decisions allow. An unmerged request is always line-only.
    std::shared_ptr<const v11::PreparedSource> prepare(const v11::ImportProfile& profile, bool line_only = false,
                                                       bool merge = true);

    // Cache sizes, for the owner's diagnostics.
    std::size_t line_facts_count(bool merged) const { return merged ? _line_facts.size() : _premerge_line_facts.size(); }
    std::size_t geometric_profiles_count() const { return _geometric_profiles.size(); }

private:
    std::shared_ptr<const PdfDocumentIRV4> _document;
    bool _structure_units;
    std::optional<Condition> _geometric_units;
    std::shared_ptr<const DocumentCertificates> _certificates;
    // Unbounded: one entry per distinct profile the structure route saw.
    std::vector<std::pair<v11::ImportProfile, std::shared_ptr<const structure_route::RouteDecision>>> _route_decisions;
    ProfileCache<v11::ImportProfile, geometric_route::GeometricDecision> _geometric_decisions;
    ProfileCache<v11::ImportProfile, std::pair<geometric_units::GeometricUnits, GeometricView>> _geometric_profiles;
    ProfileCache<std::pair<v11::ImportProfile, std::string>, LineFacts> _line_facts;
    ProfileCache<std::pair<v11::ImportProfile, std::string>, LineFacts> _premerge_line_facts;
    std::shared_ptr<PdfSourceValidation> _validation;

    std::shared_ptr<const GeometryAssessment> _geometry;
    std::optional<PdfDetectionAudit> _audit;
    std::optional<std::map<std::string, SyntheticItalicProof>> _synthetic_italics;
    std::optional<GeometryAssessment> _extended_geometry;  // only with certificates
    std::optional<same_line_merge::MergeEvidence> _merge_evidence;
    std::optional<GeometryAssessment> _merged_geometry;
    std::optional<geometric_rows::GeometricRows> _geometric_rows;
    std::optional<std::int64_t> _structure_base_index;
    std::optional<StructureView> _structure_view;
    std::optional<std::int64_t> _geometric_base_index;
    std::optional<std::int64_t> _recovered_base_index;
};

}  // namespace leafmill::pdf
