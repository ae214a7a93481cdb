#pragma once
// The per-document analysis of one parsed PDF: what it was created with
// and the analyses it computes on first use and then keeps. Not
// thread-safe: the import session that owns it runs one operation at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <deque>
#include <functional>

#include "app/leafmill/pdf/structure_view.h"
#include "app/leafmill/v11/model.h"

namespace leafmill::pdf {

// The certificate bundle of a parsed document as the analysis reads it: the
// audited structure and, when the parse was asked for them, the page
// acceptance records.
struct StructureCertificates {
    std::optional<structure_view::AuditedStructure> structure;
    std::optional<std::vector<structure_view::PageVerdict>> acceptance;
};

// How the bundle retained for a parsed document is taken over. The runtime
// that keeps the bundles sits above this library and registers it; returns
// the earlier source. Without one, no bundle is found.
using CertificateSource =
    std::function<std::shared_ptr<const StructureCertificates>(const std::shared_ptr<const PdfDocumentIRV4>&)>;
CertificateSource register_certificate_source(CertificateSource source);

class PdfSourceAnalysis {
public:
    // Takes over the bundle retained for `document`, or none.
    static PdfSourceAnalysis create(std::shared_ptr<const PdfDocumentIRV4> document, bool structure_units = false);

    PdfSourceAnalysis(std::shared_ptr<const PdfDocumentIRV4> document, bool structure_units = false,
                      std::shared_ptr<const StructureCertificates> certificates = nullptr);

    const std::shared_ptr<const PdfDocumentIRV4>& document() const { return _document; }
    bool structure_units() const { return _structure_units; }
    // Absent when no bundle was handed over.
    const StructureCertificates* certificates() const { return _certificates.get(); }

    // Built from the document and the bundle's structure on first use, then
    // kept. std::logic_error when the bundle or its structure is absent.
    const StructureView& structure_view();
    // One more than the highest index of the line-geometry recognition
    // units, 0 when there are none; computed once.
    std::int64_t structure_base_index();
    // The lines the line route, prepared for `profile`, leaves uncertified;
    // prepared once per profile and merge state.
    const std::set<std::string>& line_uncertified(const v11::ImportProfile& profile, bool merged = true);

private:
    std::shared_ptr<const PdfDocumentIRV4> _document;
    bool _structure_units;
    std::shared_ptr<const StructureCertificates> _certificates;
    std::optional<StructureView> _structure_view;
    std::optional<std::int64_t> _structure_base_index;
    // A deque keeps handed-out references valid as entries are added.
    std::deque<std::pair<std::pair<v11::ImportProfile, bool>, std::set<std::string>>> _uncertified;
};

}  // namespace leafmill::pdf
