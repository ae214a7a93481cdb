/*
 * Forwards the roster steps of an import session to the current roster review and builds the final
 * document from the confirmed roster. The result is built once, on request, and kept together with
 * its source locations until another step resets it. The readers for the document and the
 * locations return copies and require build_result() to have succeeded first. Each call holds the
 * session lock from start to end.
 */
#include "app/leafmill/pdf/import_review_session.h"

#include "app/leafmill/block_facts.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/v11/application.h"
#include "app/leafmill/v11/recognition.h"

namespace leafmill::pdf {

Json PdfImportReviewSession::prepare() {
    std::lock_guard lock(_lock);
    auto& review = _current_review();
    // The plausibility analysis reads the document's analysis.
    std::lock_guard analysis_lock(_analysis_lock);
    // Runs with both locks held, the session lock taken first as elsewhere in the session.
    return review.prepare();
}

Json PdfImportReviewSession::detail(const ReviewContext& context, const std::string& candidate_id,
                                    std::int64_t offset) {
    std::lock_guard lock(_lock);
    return _current_review().detail(context, candidate_id, offset);
}

Json PdfImportReviewSession::preview(const ReviewContext& context, const std::string& candidate_id,
                                     std::int64_t occurrence_index) {
    std::lock_guard lock(_lock);
    return _current_review().preview(context, candidate_id, occurrence_index);
}

Json PdfImportReviewSession::confirm(const ReviewContext& context, const std::vector<v11::DraftCharacter>& characters,
                                     const std::vector<v11::DraftDisposition>& dispositions) {
    std::lock_guard lock(_lock);
    Json body = _current_review().confirm(context, characters, dispositions);
    // Reached only when the review has accepted the roster; if confirm() throws, the revision
    // stays as it was.
    ++_revision;
    return body;
}

// Needs a current revision, a confirmed roster and a language. The roster is applied to the source
// that the review currently holds, and a second call returns the stored result without recognizing
// again.
Json PdfImportReviewSession::build_result(const Json& revision) {
    std::lock_guard lock(_lock);
    if (!_is_current(revision)) throw PdfImportReviewError("STALE_SESSION");
    const auto roster = confirmed_roster();
    if (!roster || !_language) throw PdfImportReviewError("INVALID_STEP");
    if (!_result) {
        Json result = Json::object();
        Json locations;
        // Everything is assembled in locals, so a failure at any stage stores neither a partial
        // result nor locations that belong to no result.
        try {
            auto& review = _current_review();
            const auto current_inputs = review.inputs();
            const v11::Recognition recognition = review.recognize();
            const v11::AppliedDocument applied =
                v11::apply_recognition(current_inputs->source, roster, recognition, *_language);
            result["schemaVersion"] = "1";
            result["importSessionId"] = _session_id;
            result["revision"] = _revision;
            result["document"] = applied.document;
            result["pages"] = applied.page_ranges();
            result["recognition"] = applied.diagnostics_dict();
            locations = applied.source_locations();
        } catch (const std::exception&) {
            throw PdfImportReviewError("RESULT_FAILED", std::nullopt, {}, std::current_exception());
        }
        // Written together with _result under one lock, since the readers test only _result before
        // they use the locations.
        _source_locations = std::move(locations);
        _result = std::move(result);
    }
    return *_result;
}

Json PdfImportReviewSession::result_document() const {
    std::lock_guard lock(_lock);
    if (!_result) throw PdfImportReviewError("RESULT_NOT_READY");
    return _result->at("document");
}

Json PdfImportReviewSession::source_locations() const {
    std::lock_guard lock(_lock);
    // Tests the result and not the locations themselves, so a caller can tell "not built yet" from
    // a document whose location set is empty.
    if (!_result) throw PdfImportReviewError("RESULT_NOT_READY");
    return _source_locations;
}

// Combines the stored locations with values derived from them and from the result document.
// Nothing is cached, so the sides and block facts are computed on each call.
Json PdfImportReviewSession::desktop_locations() const {
    std::lock_guard lock(_lock);
    if (!_result) throw PdfImportReviewError("RESULT_NOT_READY");
    Json blocks = _source_locations;
    // Must come before blocks is moved into the output below, since it reads them.
    Json sides = monolingual_sides(blocks);
    Json out = Json::object();
    out["blocks"] = std::move(blocks);
    out["sides"] = std::move(sides);
    out["blockFacts"] = block_facts(_result->at("document"));
    return out;
}

}  // namespace leafmill::pdf
