#pragma once
// The plausibility context of a prepared source's speaker candidates (the
// Word detector's format evidence or the PDF audit's review evidence) and the
// plausibility analysis over it: the roster review's default analyzer. Plain
// functions without state; every error reaches the caller unchanged.
#include "app/leafmill/candidate_plausibility.h"
#include "app/leafmill/docx/profile_detector.h"
#include "app/leafmill/pdf/profile_detector.h"
#include "app/leafmill/pdf/review_evidence.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/source.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace leafmill::v11 {

using WordDetector = std::function<std::pair<docx::DocxProfileDetectionResult, docx::DocxProfileContext>(
    const docx::DocumentIR&, const docx::DetectorOptions&)>;
using PdfAuditor = std::function<pdf::PdfDetectionAudit(const PdfDocumentPtr&,
                                                        const std::shared_ptr<const pdf::GeometryAssessment>&)>;

struct AnalysisContextOptions {
    // A detection the caller already holds; no detection runs then.
    std::optional<docx::DocxProfileContext> docx_context = std::nullopt;
    // An audit the caller already holds, and the geometry it was computed on.
    std::shared_ptr<const pdf::PdfDetectionAudit> pdf_audit = nullptr;
    std::shared_ptr<const pdf::GeometryAssessment> pdf_original_geometry = nullptr;
    // The detector and the auditor used when none of the above is given. The
    // baseline Word detector by default. The PDF audit is not available in
    // this build yet: without an auditor the PDF path needs `pdf_audit`.
    WordDetector detect = nullptr;
    PdfAuditor audit = nullptr;
};

// A prepared source keeps its own copy of the assessment it was prepared
// over, so an audit kept beside the source names another object. When the
// source is not nominated and its copy equals the audit's geometry, this is
// the same audit naming the source's copy (sharing the source); otherwise
// the audit as given, so that another generation is still refused.
std::shared_ptr<const pdf::PdfDetectionAudit> own_geometry_audit(
    const std::shared_ptr<const PreparedSource>& source, std::shared_ptr<const pdf::PdfDetectionAudit> audit);

// The context of the Word path (block count and format evidence) or of the
// PDF path (review evidence), chosen by the source's document alone.
CandidatePlausibilityContext analysis_context(const std::shared_ptr<const PreparedSource>& source,
                                              const std::shared_ptr<const CandidateSet>& candidates,
                                              const std::optional<ScriptContext>& script,
                                              const AnalysisContextOptions& options = {});

// Validates the set against the source, takes the given context (it must be
// built for `script`: "analysis script belongs to another review
// generation") or builds one, and runs the plausibility analysis.
CandidatePlausibilityResult analyze(const std::shared_ptr<const PreparedSource>& source,
                                    const std::shared_ptr<const CandidateSet>& candidates,
                                    const std::optional<ScriptContext>& script,
                                    const std::optional<CandidatePlausibilityContext>& context = std::nullopt,
                                    const AnalysisContextOptions& options = {});

// Per candidate, its occurrences within the detector's speaker-label spans and
// within its dialogue spans, for the hypotheses of the confirmed layout whose
// gates all passed; empty when the detector says nothing about that layout.
// std::invalid_argument "format context belongs to another document".
std::vector<CandidateFormatEvidence> _docx_evidence(const PreparedSource& source, const CandidateSet& candidates,
                                                    const docx::DocxProfileContext& context);

// Where each candidate's occurrences stand against the audit's witnesses:
// speaker position, body, page furniture; and its pages and regions.
pdf::PdfReviewEvidence _pdf_evidence(const PreparedSource& source, const CandidateSet& candidates,
                                     const pdf::PdfDetectionAudit& audit,
                                     const pdf::GeometryAssessment* original_geometry = nullptr);

}  // namespace leafmill::v11
