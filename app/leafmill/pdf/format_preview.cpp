/*
 * Renders the format preview for a PDF and a candidate profile. The analysis prepares the source,
 * candidates are extracted from it, and both feed the optional plausibility context and then the
 * preview itself. The document check has to come first, because the later steps draw on what the
 * analysis holds.
 */
#include "app/leafmill/pdf/format_preview.h"

#include <exception>

#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/plausibility.h"
#include "app/leafmill/v11/preview.h"
#include "app/leafmill/v11/source.h"

namespace leafmill::pdf {

Json preview_pdf_profile(const std::shared_ptr<const PdfDocumentIRV4>& document, const v11::ImportProfile& profile,
                         PdfSourceAnalysis& analysis, const std::optional<ScriptContext>& script, bool line_only,
                         bool merge) {
    analysis.check(document);
    const auto source = analysis.prepare(profile, line_only, merge);
    const auto candidates = v11::extract_candidates(source);
    std::optional<CandidatePlausibilityContext> context;
    try {
        // The options are built inside the try as well, so a failing geometry audit costs the
        // preview its context but not its result.
        context = v11::analysis_context(source, candidates, script, pdf_plausibility_options(source, analysis));
    } catch (const std::exception&) {
        // A preview without plausibility evidence is still a preview.
        context.reset();
    }
    const Json preview = v11::preview_profile(source, script, context, candidates);
    Json out = Json::object();
    // Copied key by key to leave out "profile", which the caller already has.
    for (const auto& [key, value] : preview.items())
        if (key != "profile") out[key] = value;
    return out;
}

v11::AnalysisContextOptions pdf_plausibility_options(const std::shared_ptr<const v11::PreparedSource>& source,
                                                     PdfSourceAnalysis& analysis) {
    v11::AnalysisContextOptions options;
    options.pdf_audit = v11::own_geometry_audit(source, analysis.shared_audit());
    options.pdf_original_geometry = analysis.shared_geometry();
    return options;
}

}  // namespace leafmill::pdf
