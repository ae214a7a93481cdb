/*
 * Declares the adapter that lets a PDF import review session serve as an entry's owner, and the
 * function that makes one for the start step.
 */
#pragma once
// The PDF import review session as the routes' entries carry it.
#include "sheetgate/operation_route.h"

namespace sheetgate {

// Copying an adapter would share the session behind it, not duplicate the review.
class ImportReviewOwner : public ReviewOwner {
public:
    explicit ImportReviewOwner(std::shared_ptr<leafmill::pdf::PdfImportReviewSession> session);

    std::string session_id() const override;
    void set_session_id(std::string id) override;
    std::string filename() const override;
    Json state() override;
    Json configure_language(const Json& value, const Json& revision) override;
    Json format_preview(const Json& profiles) override;
    Json confirm_profile(const Json& value, const Json& revision) override;
    Json build_result(const Json& revision) override;
    Json result_document() override;
    Json desktop_locations() override;
    Json source_geometry() override;
    Json advisory(const std::string& operation, const Json& request, const std::function<void()>& check) override;
    std::shared_ptr<leafmill::v11::ReviewOwner> roster_owner() override;

private:
    // Shared rather than owned alone because roster_owner() gives it out under its other base, and
    // a holder of that pointer may outlive this adapter.
    std::shared_ptr<leafmill::pdf::PdfImportReviewSession> _session;
};

// A new PdfImportReviewSession over the upload.
std::shared_ptr<ReviewOwner> make_review_session(std::string case_id, std::string filename, PdfLoader load);

}  // namespace sheetgate
