#include "sheetgate/errors.h"

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/mupdf_limits.h"
#include "app/leafmill/v11/review.h"

#include <map>
#include <set>

namespace sheetgate {

namespace {

// The object inside `p` as a T, alive as long as `p` is.
template <class T>
const T* as(const std::exception_ptr& p) {
    try {
        std::rethrow_exception(p);
    } catch (const T& e) {
        return &e;
    } catch (...) {
    }
    return nullptr;
}

// A failure's explicit cause: the one a review error keeps, or a nested one.
std::exception_ptr cause_of(const std::exception_ptr& p) {
    if (const auto* own = as<PdfImportReviewError>(p); own && own->cause()) return own->cause();
    const auto* nested = as<std::nested_exception>(p);
    return nested ? nested->nested_ptr() : nullptr;
}

const std::map<std::string, std::string> WORKER_CODES = {
    {"INVALID_INPUT", "INVALID_SOURCE"},
    {"TIMEOUT", "IMPORT_TIMEOUT"},
    {"RESOURCE_LIMIT", "RESOURCE_LIMIT"},
    {"CANCELLED", "SESSION_UNAVAILABLE"},
    {"DEPENDENCY_UNAVAILABLE", "PDF_ENGINE_UNAVAILABLE"},
};

}  // namespace

ErrorAnswer map_error(const std::exception_ptr& failure, const LogIncident& log_incident) {
    if (const auto* review = as<leafmill::v11::ReviewError>(failure)) return {review->to_dict(), std::nullopt};
    const auto* own = as<PdfImportReviewError>(failure);
    std::string code = own ? own->code() : "INTERNAL_IMPORT_ERROR";
    // The first worker error on the chain decides; a chain that comes back
    // to a link already seen ends the walk.
    std::set<const void*> seen;
    for (std::exception_ptr link = failure; link; link = cause_of(link)) {
        const auto* object = as<std::exception>(link);
        if (object && !seen.insert(object).second) break;
        if (const auto* worker = as<leafmill::pdf::MuPdfProcessError>(link)) {
            const auto mapped = WORKER_CODES.find(worker->code());
            code = mapped == WORKER_CODES.end() ? "INTERNAL_IMPORT_ERROR" : mapped->second;
            break;
        }
    }
    if (const auto* ingestion = as<leafmill::pdf::PdfIngestionError>(failure)) {
        if (code != "PDF_ENGINE_UNAVAILABLE") {
            code = leafmill::pdf::code_text(ingestion->code()) == "CANCELLED" ? "SESSION_UNAVAILABLE" : "INVALID_SOURCE";
        }
    }
    std::optional<std::string> incident;
    if (code == "INTERNAL_IMPORT_ERROR") incident = log_incident(failure, code, "PDF operation failed");
    // The session's own body (its path, or a profile's issues) when its code stands.
    Json body = own && own->code() == code ? own->to_dict() : Json{{"error", {{"code", code}}}};
    if (incident) body["error"]["incidentId"] = *incident;
    return {body, incident};
}

}  // namespace sheetgate
