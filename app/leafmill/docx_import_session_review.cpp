/*
 * Passes the roster review steps on to the review that confirm_profile opens, holding the session
 * lock around each call. Only confirmation changes the session itself, by recording the context
 * that apply will later demand.
 */
#include "app/leafmill/docx_import_session.h"

namespace leafmill {

namespace {

v11::RosterReviewSessionV3& ready(const std::shared_ptr<v11::RosterReviewSessionV3>& review) {
    if (!review) throw v11::ReviewError("REVIEW_NOT_READY");
    return *review;
}

}  // namespace

Json ImportSession::prepare() {
    std::lock_guard lock(_lock);
    return ready(_review).prepare();
}

Json ImportSession::detail(const ReviewContext& context, const std::string& candidate_id, std::int64_t offset) {
    std::lock_guard lock(_lock);
    return ready(_review).detail(context, candidate_id, offset);
}

Json ImportSession::preview(const ReviewContext& context, const std::string& candidate_id,
                            std::int64_t occurrence_index) {
    std::lock_guard lock(_lock);
    return ready(_review).preview(context, candidate_id, occurrence_index);
}

Json ImportSession::confirm(const ReviewContext& context, const std::vector<v11::DraftCharacter>& characters,
                            const std::vector<v11::DraftDisposition>& dispositions) {
    std::lock_guard lock(_lock);
    Json response = ready(_review).confirm(context, characters, dispositions);
    // Reached only when the review accepted the confirmation; a throw above leaves the earlier
    // context and application in place. Clearing the result is enough to withdraw the locations
    // too, as their readers also require it.
    _accepted_context = context;
    _application_result.reset();
    return response;
}

}  // namespace leafmill
