#include "app/leafmill/pdf/analysis.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/leafmill/v11/pdf_line_services.h"
#include "app/leafmill/v11/source.h"

namespace leafmill::pdf {

namespace {

CertificateSource& certificate_source() {
    static CertificateSource source;
    return source;
}

}  // namespace

CertificateSource register_certificate_source(CertificateSource source) {
    return std::exchange(certificate_source(), std::move(source));
}

PdfSourceAnalysis PdfSourceAnalysis::create(std::shared_ptr<const PdfDocumentIRV4> document, bool structure_units) {
    const CertificateSource& source = certificate_source();
    auto certificates = source ? source(document) : nullptr;
    return PdfSourceAnalysis(std::move(document), structure_units, std::move(certificates));
}

PdfSourceAnalysis::PdfSourceAnalysis(std::shared_ptr<const PdfDocumentIRV4> document, bool structure_units,
                                     std::shared_ptr<const StructureCertificates> certificates)
    : _document(std::move(document)), _structure_units(structure_units), _certificates(std::move(certificates)) {}

const StructureView& PdfSourceAnalysis::structure_view() {
    if (!_structure_view) {
        if (!_certificates || !_certificates->structure) throw std::logic_error("");
        _structure_view = structure_view::build_view(*_document, *_certificates->structure);
    }
    return *_structure_view;
}

std::int64_t PdfSourceAnalysis::structure_base_index() {
    if (!_structure_base_index) {
        const auto assessment = v11::pdf_line_services().assess(_document);
        std::int64_t next = 0;
        for (const auto& unit : assessment.units) next = std::max(next, unit.index + 1);
        _structure_base_index = next;
    }
    return *_structure_base_index;
}

const std::set<std::string>& PdfSourceAnalysis::line_uncertified(const v11::ImportProfile& profile, bool merged) {
    for (const auto& [key, lines] : _uncertified)
        if (key.first == profile && key.second == merged) return lines;
    // The line preparation runs on the line geometry as assessed; it has no
    // same-line merge step of its own yet, so both merge states prepare alike.
    const auto source = v11::prepare_source(v11::SourceDocument(_document), profile);
    std::set<std::string> lines(source->uncertified_lines.begin(), source->uncertified_lines.end());
    _uncertified.emplace_back(std::make_pair(profile, merged), std::move(lines));
    return _uncertified.back().second;
}

}  // namespace leafmill::pdf
