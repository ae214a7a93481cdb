/*
 * Turns one PDF document and a confirmed import profile into an immutable input bundle, and keeps
 * a wrapped roster review supplied with the current one. Extraction runs from the analysis to a
 * prepared source, then to candidates and an optional diagnostic; the bundle also feeds the
 * builder of plausibility contexts. The session swaps in a new bundle only after the wrapped
 * review has accepted its source and candidates, so a throw on the way leaves the previous bundle
 * in place. Recognition needs a roster confirmed first.
 */
#include "app/leafmill/pdf/roster_review.h"

#include "app/leafmill/pdf/diagnostic_capture.h"
#include "app/leafmill/v11/plausibility.h"
#include "app/leafmill/v11/preview.h"

#include <stdexcept>
#include <utility>
#include <variant>

namespace leafmill::pdf {

namespace {

// False when the source holds another kind of document or an empty pointer, so a null `document`
// never matches, not even a source whose own pointer is null.
bool from_document(const v11::PreparedSource& source, const std::shared_ptr<const PdfDocumentIRV4>& document) {
    const auto* own = std::get_if<PdfDocumentPtr>(&source.document);
    // The very object: an equal copy is another document.
    return own && *own && own->get() == document.get();
}

// A null document here is a caller's error, hence logic_error rather than the invalid_argument
// used for refused input.
std::shared_ptr<PdfSourceAnalysis> new_analysis(const std::shared_ptr<const PdfDocumentIRV4>& document) {
    if (!document) throw std::logic_error("roster review without a PDF document");
    return std::make_shared<PdfSourceAnalysis>(document);
}

}  // namespace

// The checks run from analysis to document to source, so nothing is prepared or extracted for
// input that an earlier check refuses. Both the constructor and the later replacements come
// through here, which gives every bundle the same guarantees.
PdfReviewInputsPtr _extract_inputs(const std::shared_ptr<const PdfDocumentIRV4>& document,
                                   const v11::ImportProfile& confirmed_profile,
                                   const std::shared_ptr<PdfSourceAnalysis>& analysis,
                                   const ExtractInputsOptions& options) {
    if (!analysis) throw std::invalid_argument("PDF analysis source/policy mismatch");
    analysis->check(document);
    if (document->extraction_status == "no_extractable_text")
        throw std::invalid_argument("PDF without extractable text cannot enter roster review");
    const std::shared_ptr<const v11::PreparedSource> source =
        options.selected_source ? options.selected_source : analysis->prepare(confirmed_profile);
    // Checked for a source just prepared too.
    if (!source || !from_document(*source, document) || !(source->profile == confirmed_profile))
        throw std::invalid_argument("selected source mismatch");
    // The context is dereferenced when the bundle is built below, so its absence must stop the
    // extraction here.
    if (!source->context) throw std::logic_error("prepared PDF source without a source context");
    auto candidates = v11::extract_candidates(source);

    std::optional<Json> diagnostic;
    // The report borrows `source` and `candidates` by reference, so the capture has to come before
    // `candidates` is moved into the bundle.
    if (options.inspect) {
        // How the script reads when no candidate is resolved.
        const auto report = [&source, &candidates]() -> Json {
            const v11::PreviewRecognition run = v11::_preview_recognition(source, candidates);
            Json out = Json::object();
            out["profile"] = v11::to_dict(source->profile);
            out["candidates"] = candidates->to_dict();
            out["recognition"] = run.recognition.projection->to_dict(true);
            return out;
        };
        diagnostic = diagnostic_capture::capture_diagnostic(report);
    }
    // The initializers follow the field order of PdfReviewInputs. Profile and context are copied
    // from the source itself, so they cannot disagree with it.
    return std::make_shared<const PdfReviewInputs>(PdfReviewInputs{
        document, source->profile, *source->context, std::move(candidates), source, analysis, std::move(diagnostic)});
}

v11::EvidenceContextBuilder _review_evidence_context(const PdfReviewInputsPtr& inputs) {
    if (!inputs || !inputs->analysis) throw std::invalid_argument("PDF analysis source/policy mismatch");
    inputs->analysis->check(inputs->document);
    // Audit and geometry are requested when the builder is called, not when it is made, so
    // creating a session does not ask for them here.
    return [inputs](const std::optional<ScriptContext>& script) {
        v11::AnalysisContextOptions options;
        // The analysis computes both once and keeps them, so another script
        // context analyses nothing again.
        options.pdf_audit = v11::own_geometry_audit(inputs->source, inputs->analysis->shared_audit());
        options.pdf_original_geometry = inputs->analysis->shared_geometry();
        return v11::analysis_context(inputs->source, inputs->candidates, script, options);
    };
}

// Everything that can refuse the input runs before the members are filled. The id is read back
// from the wrapped review because the requested one may be absent or empty, and `inputs` is moved
// last because the review's construction still reads it.
PdfRosterReviewSession::PdfRosterReviewSession(std::shared_ptr<const PdfDocumentIRV4> document,
                                               const v11::ImportProfile& confirmed_profile,
                                               PdfRosterReviewOptions options) {
    auto analysis = options.analysis ? options.analysis : new_analysis(document);
    auto inputs = _extract_inputs(document, confirmed_profile, analysis,
                                  ExtractInputsOptions{options.inspect, options.selected_source});
    _inspect = options.inspect;
    _script = options.script;
    v11::ReviewSessionOptions review;
    review.script = options.script;
    review.session_id = options.session_id;
    review.evidence_context = _review_evidence_context(inputs);
    _review = std::make_unique<v11::RosterReviewSessionV3>(inputs->source, inputs->candidates, std::move(review));
    _session_id = _review->session_id();
    _inputs = std::move(inputs);
}

// The caller gets shared ownership of an immutable bundle, so it stays valid and unchanged after a
// later replacement.
PdfReviewInputsPtr PdfRosterReviewSession::inputs() const {
    std::lock_guard lock(_lock);
    return _inputs;
}

std::shared_ptr<const v11::Roster> PdfRosterReviewSession::confirmed_roster() const {
    std::lock_guard lock(_lock);
    return _review->confirmed_roster();
}

void PdfRosterReviewSession::replace_confirmed_inputs(std::shared_ptr<const PdfDocumentIRV4> document,
                                                      const v11::ImportProfile& confirmed_profile,
                                                      const std::optional<ScriptContext>& script) {
    std::lock_guard lock(_lock);
    const PdfReviewInputsPtr previous = _inputs;
    // Compares object identity, as the source check does: an equal document loaded again gets a
    // new analysis.
    const bool same_document = document.get() == previous->document.get();
    if (same_document && confirmed_profile == previous->confirmed_profile) {
        // With document, profile and script all unchanged, the wrapped review is not called at
        // all.
        if (script == _script) return;
        _review->change_script_context(script);
        _script = script;
        return;
    }
    // A changed profile keeps the analysis and all it has computed.
    auto analysis = same_document ? previous->analysis : new_analysis(document);
    auto inputs = _extract_inputs(document, confirmed_profile, analysis, ExtractInputsOptions{_inspect, nullptr});
    // Decided by the source context, not by the profile: a changed profile that yields an equal
    // context does not count as a new generation.
    const bool new_generation = !(inputs->source_context == previous->source_context);
    _review->replace_candidates(inputs->source, inputs->candidates, script, _review_evidence_context(inputs),
                                new_generation);
    _inputs = std::move(inputs);
    _script = script;
}

// The source's own profile is passed as the confirmed one, so the profile comparison always holds
// here and the document identity check does the refusing. Later calls that change the script
// compare against this profile.
void PdfRosterReviewSession::install_selected(std::shared_ptr<const v11::PreparedSource> source,
                                              const std::optional<ScriptContext>& script) {
    std::lock_guard lock(_lock);
    if (!source) throw std::invalid_argument("selected source mismatch");
    // Never inspected: the selection is the advisory's, not a profile's.
    auto inputs = _extract_inputs(_inputs->document, source->profile, _inputs->analysis,
                                  ExtractInputsOptions{false, source});
    _review->replace_candidates(inputs->source, inputs->candidates, script, _review_evidence_context(inputs), true);
    _inputs = std::move(inputs);
    _script = script;
}

void PdfRosterReviewSession::change_script_context(const std::optional<ScriptContext>& script) {
    std::lock_guard lock(_lock);
    // Takes the lock a second time on the same thread, which is why the mutex is recursive.
    // Document and profile are the current ones, so the call ends in the script-only branch and
    // `_inputs`, which the profile reference points into, is not replaced.
    replace_confirmed_inputs(_inputs->document, _inputs->confirmed_profile, script);
}

void PdfRosterReviewSession::invalidate_for_import_language_change(const std::optional<ScriptContext>& script) {
    std::lock_guard lock(_lock);
    // Calls the wrapped review directly, since replace_confirmed_inputs would return without
    // effect for an unchanged script.
    _review->replace_candidates(_inputs->source, _inputs->candidates, script, _review_evidence_context(_inputs));
    _script = script;
}

Json PdfRosterReviewSession::prepare() {
    std::lock_guard lock(_lock);
    return _review->prepare();
}

Json PdfRosterReviewSession::detail(const ReviewContext& context, const std::string& candidate_id,
                                    std::int64_t offset) {
    std::lock_guard lock(_lock);
    return _review->detail(context, candidate_id, offset);
}

Json PdfRosterReviewSession::preview(const ReviewContext& context, const std::string& candidate_id,
                                     std::int64_t occurrence_index) {
    std::lock_guard lock(_lock);
    return _review->preview(context, candidate_id, occurrence_index);
}

Json PdfRosterReviewSession::confirm(const ReviewContext& context, const std::vector<v11::DraftCharacter>& characters,
                                     const std::vector<v11::DraftDisposition>& dispositions) {
    std::lock_guard lock(_lock);
    return _review->confirm(context, characters, dispositions);
}

// One lock covers both reading the roster and recognizing, so no replacement can pair the roster
// with a different source.
v11::Recognition PdfRosterReviewSession::recognize() {
    std::lock_guard lock(_lock);
    auto roster = _review->confirmed_roster();
    if (!roster) throw std::invalid_argument("PDF roster has not been confirmed");
    return v11::recognize(_inputs->source, roster);
}

}  // namespace leafmill::pdf
