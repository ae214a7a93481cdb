#include "duetgate/pdf_session.h"

namespace duetgate {

namespace ps = leafmill::bilingual::pdf_session;

PdfSession::PdfSession(std::string data, std::string filename, bool confirmed, Slot* slot, Loader load,
                       std::string profile_version) {
    ps::SessionOptions options;
    options.confirmed = confirmed;
    options.slot = slot;
    options.load = std::move(load);
    options.profile_version = std::move(profile_version);
    _session = std::make_unique<ps::PdfBilingualSession>(std::move(data), std::move(filename), std::move(options));
}

std::string PdfSession::session_id() const { return _session->session_id; }

Json PdfSession::created() { return _session->created(); }

Json PdfSession::operate(const std::string& action, const Json& request) {
    if (action == "prepare") return _session->prepare(request);
    if (action == "confirm_roles") return _session->confirm_roles(request);
    if (action == "review_roles") return _session->review_roles(request);
    if (action == "format_preview") return _session->format_preview(request);
    if (action == "apply") return _session->apply(request);
    // The comparison of recognition routes is not part of this session yet.
    throw BilingualError("MALFORMED_REQUEST");
}

std::string PdfSession::original(std::string_view file) { return _session->original(file); }

Json PdfSession::geometry(std::string_view file) { return _session->geometry(file); }

Json PdfSession::locations() { return _session->locations(); }

// Nothing runs that a new turn would stop while the session has no
// comparison of its own.
void PdfSession::close() {}

SessionKind pdf_session_kind(Slot* slot, Loader load) {
    SessionKind kind;
    kind.media_type = "application/pdf";
    kind.ending = ".pdf";
    kind.make = [slot, load = std::move(load)](std::string data, std::string filename, bool confirmed,
                                               const std::string& profile_version) {
        return std::make_shared<PdfSession>(std::move(data), std::move(filename), confirmed, slot, load,
                                            profile_version);
    };
    return kind;
}

}  // namespace duetgate
