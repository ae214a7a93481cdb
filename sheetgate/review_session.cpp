/*
 * Adapts the PDF import review session to the interface that table entries carry. The calls
 * forward to one shared session and add no locking, checks or error mapping of their own, so
 * results and exceptions reach the routes as the session gives them. The session pointer must not
 * be null, since it is used without a test.
 */
#include "sheetgate/review_session.h"

#include "app/leafmill/pdf/source_view.h"

namespace sheetgate {

ImportReviewOwner::ImportReviewOwner(std::shared_ptr<leafmill::pdf::PdfImportReviewSession> session)
    : _session(std::move(session)) {}

std::string ImportReviewOwner::session_id() const { return _session->session_id(); }
void ImportReviewOwner::set_session_id(std::string id) { _session->set_session_id(std::move(id)); }
std::string ImportReviewOwner::filename() const { return _session->filename; }
Json ImportReviewOwner::state() { return _session->state(); }
Json ImportReviewOwner::configure_language(const Json& value, const Json& revision) {
    return _session->configure_language(value, revision);
}
Json ImportReviewOwner::format_preview(const Json& profiles) { return _session->format_preview(profiles); }
Json ImportReviewOwner::confirm_profile(const Json& value, const Json& revision) {
    return _session->confirm_profile(value, revision);
}
Json ImportReviewOwner::build_result(const Json& revision) { return _session->build_result(revision); }
Json ImportReviewOwner::result_document() { return _session->result_document(); }
Json ImportReviewOwner::desktop_locations() { return _session->desktop_locations(); }
// The geometry is computed here from the session's document; the local keeps hold of what
// source_document() returned until the computation is done.
Json ImportReviewOwner::source_geometry() {
    const auto document = _session->source_document();
    return leafmill::pdf::source_view_geometry(*document);
}
Json ImportReviewOwner::advisory(const std::string& operation, const Json& request, const std::function<void()>& check) {
    return _session->advisory(operation, request, check);
}
// Hands out the same session, not a copy, so what the roster operations change through their
// temporary store is seen by later steps.
std::shared_ptr<leafmill::v11::ReviewOwner> ImportReviewOwner::roster_owner() { return _session; }

// Has the signature of MakeSession and can be passed to operate() as it is.
std::shared_ptr<ReviewOwner> make_review_session(std::string case_id, std::string filename, PdfLoader load) {
    return std::make_shared<ImportReviewOwner>(std::make_shared<leafmill::pdf::PdfImportReviewSession>(
        std::move(case_id), std::move(filename), std::move(load)));
}

}  // namespace sheetgate
