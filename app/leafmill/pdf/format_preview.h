#pragma once
// What a candidate import profile would recognise in a PDF script, before
// the user confirms it: the source prepared through the document's analysis
// and the format preview rendered from it, without the profile itself.
#include <memory>
#include <optional>

#include "app/leafmill/candidate_plausibility.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/v11/plausibility.h"

namespace leafmill::pdf {

// std::invalid_argument "PDF analysis source/policy mismatch" unless
// `analysis` was built for this very document object. A failure while the
// plausibility context is built leaves the preview without one; failures of
// the preparation and the preview pass out.
Json preview_pdf_profile(const std::shared_ptr<const PdfDocumentIRV4>& document, const v11::ImportProfile& profile,
                         PdfSourceAnalysis& analysis, const std::optional<ScriptContext>& script = std::nullopt,
                         bool line_only = false, bool merge = true);

// The PDF evidence of the plausibility analysis of a source prepared through
// `analysis`: its audit, bound to the source's own copy of the geometry when
// the source was not nominated (a prepared source keeps a copy of its own, so
// the analysis's audit would name another generation), and the original
// geometry. The analysis computes both once and keeps them.
v11::AnalysisContextOptions pdf_plausibility_options(const std::shared_ptr<const v11::PreparedSource>& source,
                                                     PdfSourceAnalysis& analysis);

}  // namespace leafmill::pdf
