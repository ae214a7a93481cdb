/*
 * Answers questions about where things lie in the upload: the bookmarked copy, the locations of
 * applied blocks and the hash. The copy needs only a parsed document, while the locations need a
 * finished application and are read back from its stored text.
 */
#include "app/leafmill/docx_import_session.h"

#include "app/leafmill/block_facts.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/docx/source_view.h"

namespace leafmill {

std::string ImportSession::source_view() {
    std::shared_ptr<const docx::DocumentIR> document;
    {
        std::lock_guard lock(_lock);
        if (!_document) session_transport::fail(SessionErrorCode::INVALID_STEP);
        if (_source_view) return *_source_view;
        // Sharing ownership keeps the parsed document alive once the lock is released. _source is
        // const, so the build can read it unlocked.
        document = _document;
    }
    std::string built = docx::source_view_package(_source, *document);
    std::lock_guard lock(_lock);
    // Two builds at once: the first one cached stays and both answer it.
    if (!_source_view) _source_view = std::move(built);
    return *_source_view;
}

Json ImportSession::source_locations() const {
    std::lock_guard lock(_lock);
    if (!_application_result || !_source_locations) session_transport::fail(SessionErrorCode::INVALID_STEP);
    return Json::parse(*_source_locations);
}

Json ImportSession::desktop_locations() const {
    std::lock_guard lock(_lock);
    if (!_application_result || !_source_locations) session_transport::fail(SessionErrorCode::INVALID_STEP);
    Json out = Json::object();
    // Must be stored before the sides are computed from it: out["blocks"] on a missing member
    // would insert null and pass that on.
    out["blocks"] = Json::parse(*_source_locations);
    out["sides"] = monolingual_sides(out["blocks"]);
    out["blockFacts"] = block_facts(Json::parse(*_application_result).at("document"));
    return out;
}

std::string ImportSession::source_hash() const { return sha256_hex(_source); }

std::string ImportSessionOperations::source_view(const std::string& session_id) {
    return session(session_id)->source_view();
}
Json ImportSessionOperations::source_locations(const std::string& session_id) {
    return session(session_id)->source_locations();
}
Json ImportSessionOperations::desktop_locations(const std::string& session_id) {
    return session(session_id)->desktop_locations();
}
std::string ImportSessionOperations::source_hash(const std::string& session_id) {
    return session(session_id)->source_hash();
}

}  // namespace leafmill
