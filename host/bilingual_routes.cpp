/*
 * Connects the duetgate routes to the guarded HTTP server. duetgate_host wraps the server in
 * callbacks that add routes, write error envelopes and log incidents, and each mount function
 * passes such a host, with its session kinds, to mount_duetgate. The callback that adds routes
 * holds the server by reference, so the server must outlive the host.
 */
#include "duetgate/duetgate.h"
#include "duetgate/pdf_session.h"
#include "duetgate/word_session.h"
#include "host/bilingual_routes.h"
#include "host/error_envelope.h"
#include "host/guarded_server.h"
#include "host/import_routes.h"

#include <httplib.h>

namespace importhost {

duetgate::Host duetgate_host(GuardedServer& server) {
    duetgate::Host host;
    host.add_route = [&server](duetgate::Route r) {
        TemplateRoute route;
        route.method = r.method;
        route.path = r.path;
        route.kind = r.json ? BodyKind::Json : BodyKind::Upload;
        route.limit = r.limit;
        route.body_deadline = r.body_deadline;
        route.before_body = std::move(r.before_body);
        // Wrapped only when set: the server tests this member and writes its own refusal if it is
        // empty. A wrapper around an empty function would pass that test and then throw when
        // called.
        if (r.refused) {
            route.refused = [refused = std::move(r.refused)](ReadFailure why, httplib::Response& res) {
                // The two ReadFailure enums are separate types, so the value is translated by
                // name; anything but TooLarge and TimedOut becomes CutOff.
                refused(why == ReadFailure::TooLarge   ? duetgate::ReadFailure::TooLarge
                        : why == ReadFailure::TimedOut ? duetgate::ReadFailure::TimedOut
                                                       : duetgate::ReadFailure::CutOff,
                        res);
            };
        }
        route.handler = std::move(r.handler);
        server.route(std::move(route));
    };
    host.envelope_response = [](httplib::Response& res, const Json& body) { envelope_response(res, body); };
    host.log_incident = [](const std::exception_ptr& failure, std::string_view code, std::string_view message) {
        return log_incident(failure, code, message);
    };
    return host;
}

void mount_bilingual_routes(GuardedServer& server, const std::string& prefix) {
    duetgate::MountOptions options;
    options.base = "/api/import/docx/bilingual";
    options.one_file = duetgate::word_session_kind();
    options.two_file = duetgate::word_session_kind(true);
    options.offer_v12 = duetgate::v12_offered();
    duetgate::mount_duetgate(duetgate_host(server), prefix, std::move(options));
}

// Leaves base at its default, unlike the Word routes. Both session kinds receive the same
// semaphore pointer.
void mount_pdf_bilingual_routes(GuardedServer& server, const std::string& prefix, std::counting_semaphore<>* load_slot) {
    duetgate::MountOptions options;
    options.one_file = duetgate::pdf_session_kind(load_slot);
    options.two_file = duetgate::pdf_session_kind(load_slot, leafmill::bilingual::pdf_session::load_pdf, true);
    options.offer_v12 = duetgate::v12_offered();
    duetgate::mount_duetgate(duetgate_host(server), prefix, std::move(options));
}

}  // namespace importhost
