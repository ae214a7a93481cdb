/*
 * Adapts the PDF bilingual sessions to the Session interface the routes call. The constructor
 * builds a one-file or a two-file session, and the methods pass their calls on to it. _session
 * owns the object; _pair is set for a two-file session only and stands for the ability to take a
 * translation. pdf_session_kind packs slot, loader and mode into a factory that the mount calls
 * for an admitted upload.
 */
#include "duetgate/pdf_session.h"

namespace duetgate {

namespace ps = leafmill::bilingual::pdf_session;

PdfSession::PdfSession(std::string data, std::string filename, bool confirmed, Slot* slot, Loader load,
                       std::string profile_version, bool pair)
    : _slot(slot) {
    ps::SessionOptions options;
    options.confirmed = confirmed;
    options.slot = slot;
    options.load = std::move(load);
    options.profile_version = std::move(profile_version);
    if (pair) {
        auto made = std::make_unique<ps::PdfPairBilingualSession>(std::move(data), std::move(filename), std::move(options));
        // The object keeps its address when ownership moves to _session, so this pointer stays
        // valid as long as _session holds it.
        _pair = made.get();
        _session = std::move(made);
    } else {
        _session = std::make_unique<ps::PdfBilingualSession>(std::move(data), std::move(filename), std::move(options));
    }
}

std::string PdfSession::session_id() const { return _session->session_id; }

Json PdfSession::created() { return _session->created(); }

Json PdfSession::operate(const std::string& action, const Json& request) {
    if (action == "prepare") return _session->prepare(request);
    if (action == "confirm_roles") return _session->confirm_roles(request);
    if (action == "review_roles") return _session->review_roles(request);
    if (action == "format_preview") return _session->format_preview(request);
    if (action == "compare") return _session->compare(request);
    if (action == "compare_groups") return _session->compare_groups(request);
    if (action == "compare_cancel") return _session->compare_cancel(request);
    if (action == "apply") return _session->apply(request);
    throw BilingualError("MALFORMED_REQUEST");
}

std::string PdfSession::original(std::string_view file) { return _session->original(file); }

Json PdfSession::geometry(std::string_view file) { return _session->geometry(file); }

Json PdfSession::locations() { return _session->locations(); }

void PdfSession::close() { _session->close(); }

bool PdfSession::takes_translation() const { return _pair != nullptr; }

Json PdfSession::attach_translation(std::string data, std::string filename, bool confirmed) {
    if (!_pair) throw BilingualError("MALFORMED_REQUEST");
    // The slot was kept from construction for this second load, which is handed the same one as
    // the first.
    return _pair->attach_translation(std::move(data), std::move(filename), confirmed, _slot);
}

SessionKind pdf_session_kind(Slot* slot, Loader load, bool pair) {
    SessionKind kind;
    kind.media_type = "application/pdf";
    kind.ending = ".pdf";
    kind.make = [slot, load = std::move(load), pair](std::string data, std::string filename, bool confirmed,
                                                     const std::string& profile_version) {
        // load is copied for each session, since the factory runs once per upload and must keep
        // its own; slot is a plain pointer shared by all of them.
        return std::make_shared<PdfSession>(std::move(data), std::move(filename), confirmed, slot, load,
                                            profile_version, pair);
    };
    return kind;
}

}  // namespace duetgate
