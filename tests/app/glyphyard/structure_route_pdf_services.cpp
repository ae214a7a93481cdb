// The geometry stage's line services, in a file of their own: the
// recognition-unit header and the adapter's interpreter header both declare
// a layout page of their own, so the two are never included together.
#include <map>
#include <memory>

#include "app/leafmill/pdf/analysis.h"

#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/v11/pdf_line_services.h"

namespace glyphyard::testing {

// Registers the geometry assessment as the line route's; the handle puts
// back what was registered before.
std::shared_ptr<void> use_geometry_line_services() {
    auto saved = std::make_shared<leafmill::v11::PdfLineServices>(
        leafmill::v11::register_pdf_line_services(leafmill::v11::PdfLineServices{
            [](const leafmill::PdfDocumentPtr& document) { return leafmill::pdf::assess_pdf_geometry(*document); }}));
    return std::shared_ptr<void>(nullptr, [saved](void*) { leafmill::v11::register_pdf_line_services(*saved); });
}

namespace {

class StructureOnly : public leafmill::pdf::DocumentCertificates {
public:
    explicit StructureOnly(leafmill::pdf::StructureCertificates facts) : _facts(std::move(facts)) {}
    const leafmill::pdf::StructureCertificates& structure() const override { return _facts; }
    leafmill::pdf::GeometryAssessment assess(const std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4>& document,
                                             const leafmill::pdf::RowRepairHook& row_extension) const override {
        return leafmill::pdf::assess_geometry(*document, row_extension);
    }

private:
    leafmill::pdf::StructureCertificates _facts;
};

}  // namespace

// Hands each document the structure facts put in `retained` for it, once;
// the handle puts back the hand-over registered before.
std::shared_ptr<void> use_structure_handover(
    std::map<const leafmill::pdf::PdfDocumentIRV4*, leafmill::pdf::StructureCertificates>& retained) {
    auto saved = std::make_shared<leafmill::pdf::CertificateTake>(leafmill::pdf::register_certificate_take(
        [&retained](const std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4>& document)
            -> std::shared_ptr<const leafmill::pdf::DocumentCertificates> {
            auto it = retained.find(document.get());
            if (it == retained.end()) return nullptr;
            auto taken = std::make_shared<const StructureOnly>(std::move(it->second));
            retained.erase(it);
            return taken;
        }));
    return std::shared_ptr<void>(nullptr, [saved](void*) { leafmill::pdf::register_certificate_take(*saved); });
}

}  // namespace glyphyard::testing
