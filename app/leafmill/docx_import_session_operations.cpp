/*
 * Routes requests to sessions: each one is checked for shape, its session is looked up in the
 * store, and the payload goes to the method of that session. Sessions do their own locking, so
 * nothing is locked here.
 */
#include "app/leafmill/docx_import_session.h"

namespace leafmill {

// An unknown identifier and one that belongs to another kind of review owner give the same error.
// The returned shared pointer keeps the session alive for the caller's step even if the store lets
// go of it meanwhile.
std::shared_ptr<ImportSession> ImportSessionOperations::session(const std::string& session_id) {
    std::shared_ptr<v11::ReviewOwner> owner;
    try {
        owner = sessions.get(session_id);
    } catch (const v11::ReviewError&) {
        session_transport::fail(SessionErrorCode::SESSION_UNAVAILABLE);
    }
    auto found = std::dynamic_pointer_cast<ImportSession>(owner);
    if (!found) session_transport::fail(SessionErrorCode::SESSION_UNAVAILABLE);
    return found;
}

Json ImportSessionOperations::create(std::string_view source, const std::string& filename,
                                     std::string_view transport_version) {
    // Tested before the upload is copied or checked. The default empty version is refused too, so
    // callers must pass "2".
    if (transport_version != SESSION_TRANSPORT_VERSION) {
        session_transport::fail(SessionErrorCode::UNSUPPORTED_TRANSPORT_VERSION, "/schemaVersion");
    }
    auto created = std::make_shared<ImportSession>(source, filename);
    try {
        sessions.add(created);
    } catch (const SessionLimitError&) {
        // The store is full of sessions still in use: refused, none forgotten.
        session_transport::fail(SessionErrorCode::RESOURCE_LIMIT, std::nullopt, "IMPORT_SESSION_LIMIT");
    }
    return created->state();
}

Json ImportSessionOperations::get_state(const std::string& session_id) { return session(session_id)->state(); }

Json ImportSessionOperations::configure_language(const Json& request) {
    // The payload points into the request document, so it is valid only as long as the request is.
    const auto [id, payload] = session_transport::request(request, "languageConfiguration");
    return session(id)->configure_language(*payload);
}

Json ImportSessionOperations::confirm_profile(const Json& request) {
    const auto [id, payload] = session_transport::request(request, "profile");
    return session(id)->confirm_profile(*payload);
}

Json ImportSessionOperations::format_preview(const Json& request) {
    const auto [id, payload] = session_transport::request(request, "profiles");
    return session(id)->format_preview(*payload);
}

Json ImportSessionOperations::apply_recognized_import(const Json& request) {
    const auto [id, payload] = session_transport::request(request, "acceptedContext");
    const ReviewContext context = session_transport::review_context(*payload);
    // Compares the two identifiers inside the request before any lookup: a request for session "a"
    // with a context naming "b" fails here, whether or not either exists.
    if (context.import_session_id != id) session_transport::fail(SessionErrorCode::STALE_ROSTER_CONTEXT, "/acceptedContext");
    return session(id)->apply(context);
}

}  // namespace leafmill
