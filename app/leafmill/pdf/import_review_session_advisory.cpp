#include "app/leafmill/pdf/import_review_session.h"

namespace leafmill::pdf {

// No style advisory module is bound in this build, so every advisory request
// fails with the binding failure before it touches the session.
Json PdfImportReviewSession::advisory(const std::string&, const Json&, const std::function<void()>&) {
    throw StyleAdvisoryUnavailable("style advisory module hintwell is not available");
}

}  // namespace leafmill::pdf
