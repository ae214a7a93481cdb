#pragma once
// What a candidate import profile would recognise in a PDF script, before
// the user confirms it: the source prepared through the document's analysis
// and the format preview rendered from it, without the profile itself.
#include <memory>
#include <optional>

#include "app/leafmill/candidate_plausibility.h"
#include "app/leafmill/pdf/analysis.h"

namespace leafmill::pdf {

// std::invalid_argument "PDF analysis source/policy mismatch" unless
// `analysis` was built for this very document object. A failure while the
// plausibility context is built leaves the preview without one; failures of
// the preparation and the preview pass out.
Json preview_pdf_profile(const std::shared_ptr<const PdfDocumentIRV4>& document, const v11::ImportProfile& profile,
                         PdfSourceAnalysis& analysis, const std::optional<ScriptContext>& script = std::nullopt,
                         bool line_only = false, bool merge = true);

}  // namespace leafmill::pdf
