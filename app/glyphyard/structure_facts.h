#pragma once
// The structure audit and page acceptance records as the import engine's
// tagged-structure route reads them. That route sits below this runtime and
// cannot see its records, so the parent hands it these facts.
#include <memory>
#include <vector>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/structure_records.h"
#include "app/leafmill/pdf/analysis.h"

namespace glyphyard {

leafmill::pdf::structure_view::AuditedStructure audited_structure(const StructureDocument& document);
std::vector<leafmill::pdf::structure_view::PageVerdict> page_verdicts(
    const std::vector<std::shared_ptr<const StructureAcceptancePage>>& records);
// The bundle of one parsed document: its structure when it has one, and the
// acceptance records when the parse was asked for them.
leafmill::pdf::StructureCertificates structure_certificates(const CertificateEvidence& evidence);

}  // namespace glyphyard
