/*
 * Wraps a certificate collector so that the source analysis can read its structure facts and ask
 * for assessments. The structure parts are converted once, at construction, and handed out by
 * reference, while each assessment goes back to the collector and binds it to the given document.
 * The installed hook takes the collector out of the registry, so a second request for the same
 * document finds nothing unless it was retained again.
 */
#include "app/glyphyard/certificate_handover.h"

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/structure_facts.h"

namespace glyphyard {

namespace {

class CollectorCertificates : public leafmill::pdf::DocumentCertificates {
public:
    explicit CollectorCertificates(std::shared_ptr<const fragment_bridge::Collector> collector)
        : _collector(std::move(collector)) {
        // A part the collector lacks is left as default-constructed.
        if (_collector->structure) _structure.structure = audited_structure(*_collector->structure);
        if (_collector->acceptance) _structure.acceptance = page_verdicts(*_collector->acceptance);
    }

    const leafmill::pdf::StructureCertificates& structure() const override { return _structure; }

    leafmill::pdf::GeometryAssessment assess(const std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4>& document,
                                             const leafmill::pdf::RowRepairHook& row_extension) const override {
        // Bound afresh each time: the binding proves the document's pages.
        const auto bound = _collector->bind_fragments(document);
        return bound.assess(document, {}, row_extension).first;
    }

private:
    std::shared_ptr<const fragment_bridge::Collector> _collector;
    leafmill::pdf::StructureCertificates _structure;
};

}  // namespace

std::shared_ptr<const leafmill::pdf::DocumentCertificates> document_certificates(
    std::shared_ptr<const fragment_bridge::Collector> collector) {
    // Null passes through, because the constructor dereferences the collector at once.
    if (!collector) return nullptr;
    return std::make_shared<const CollectorCertificates>(std::move(collector));
}

void install_certificate_handover() {
    leafmill::pdf::register_certificate_take([](const std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4>& document) {
        return document_certificates(take(document));
    });
}

}  // namespace glyphyard
