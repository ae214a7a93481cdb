#pragma once
// The import engine's view of the certificates retained for a document: the
// collector that the certificate reader kept, taken once by the document's
// source analysis.
#include <memory>

#include "app/glyphyard/fragment_bridge.h"
#include "app/leafmill/pdf/analysis.h"

namespace glyphyard {

// The collector's structure facts and its certificate-bound assessment.
std::shared_ptr<const leafmill::pdf::DocumentCertificates> document_certificates(
    std::shared_ptr<const fragment_bridge::Collector> collector);

// Registers `take` of the retention registry as the source analysis's
// certificate hand-over.
void install_certificate_handover();

}  // namespace glyphyard
