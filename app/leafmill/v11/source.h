#pragma once
// A source prepared for recognition under a confirmed profile: ordered text
// units with the facts rules are matched against. Shared by identity (the
// mixed-segment binding refers to the very object), so always held through
// a shared_ptr.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/pdf/role_observations.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/nomination_policy.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace leafmill::pdf {
struct PdfDocumentIRV4;
}

namespace leafmill::v11 {

struct StructureUnit;  // unit of a mapped view (tagged-structure or geometric route)
struct MixedEvidence;

struct Unit {
    std::string id;
    std::u32string text;
    RuleFacts facts;
    std::optional<pdf::PdfRecognitionUnit> pdf = std::nullopt;  // PDF line route
    bool excluded = false;
    std::shared_ptr<const StructureUnit> structure = nullptr;  // mapped-view routes
    bool unresolved = false;
    // Nothing but white space (an empty text included).
    bool blank() const;
};

struct PreparedSource {
    std::vector<Unit> units;
    ImportProfile profile;
    pdf::RoleCompetitors competitors = {};
    std::optional<NominationEvidence> nomination = std::nullopt;
    std::shared_ptr<const MixedEvidence> mixed = nullptr;
};

// The context a profile is validated under for this source: "docx" with the
// paragraph style ids its blocks name, or "pdf" with none.
ValidationContext validation_context(const docx::DocumentIR& document);
ValidationContext validation_context(const pdf::PdfDocumentIRV4& document);

}  // namespace leafmill::v11
