#pragma once
// The bilingual import routes: a client uploads a script that holds a play
// in two languages (or the source-language file, to which the translation is
// attached later), drives its session through preparation, role review and
// confirmation and apply, and reads back its files and desktop locations.
//
// The module knows sessions only through `Session` and the host only
// through `Host`: the host registers the routes behind its own request
// guards, reads the bodies within the limits a route gives, and chooses the
// HTTP status of every error envelope.
//
// Routes under {prefix}{base}, base "/api/import/pdf/bilingual" by default:
//   POST   /session                            body: the file; ?filename&schemaVersion=2[&confirmed][&importProfileVersion]
//   POST   /pair/session                       likewise, for a two-file session
//   POST   /pair/session/{id}/translation      body: the translation file; ?filename[&confirmed]
//   POST   /session/prepare, /session/confirm-roles, /session/review-roles,
//          /session/format-preview, /session/compare, /session/compare-groups,
//          /session/compare-cancel, /session/apply       body: the JSON request
//   DELETE /session/{id}
//   GET    /session/{id}/source, /session/{id}/translation,
//          /session/{id}/source/geometry, /session/{id}/translation/geometry,
//          /desktop/{id}/locations
// Failures answer {"schemaVersion": "2", "error": {"code", "issues" only for
// INVALID_PROFILE, "reason" when the error has one}}.
#include "app/leafmill/bilingual/ir_session.h"
#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/session_registry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace duetgate {

using Json = nlohmann::ordered_json;
using leafmill::bilingual::ir_session::BilingualError;

inline constexpr std::size_t MAX_BILINGUAL_SESSIONS = 4;
inline constexpr std::chrono::seconds UPLOAD_SECONDS{30};
// The largest file a bilingual session takes, and the routes read.
inline constexpr std::size_t MAX_UPLOAD_BYTES = leafmill::bilingual::pdf_session::MAX_PDF_BYTES;
using leafmill::bilingual::pdf_session::SOURCE;
using leafmill::bilingual::pdf_session::TRANSLATION;

// What the routes call on a session. Every failure the client may see is a
// BilingualError with its code; anything else is an incident.
class Session {
public:
    virtual ~Session() = default;
    virtual std::string session_id() const = 0;
    virtual Json created() = 0;
    // One of the eight JSON operations, by its name ("prepare",
    // "confirm_roles", ...), with the checked request.
    virtual Json operate(const std::string& action, const Json& request) = 0;
    // The file as uploaded: SOURCE, or the attached TRANSLATION.
    virtual std::string original(std::string_view file) = 0;
    virtual std::string media_type() const { return "application/pdf"; }
    virtual Json geometry(std::string_view file) = 0;
    virtual Json locations() = 0;
    // Supersedes running work; frees nothing.
    virtual void close() = 0;
    // Two-file sessions only (the routes refuse it to others).
    virtual bool takes_translation() const { return false; }
    virtual Json attach_translation(std::string data, std::string filename, bool confirmed);
};

// How one session of a mount is made from its upload.
struct SessionKind {
    std::string media_type;  // the Content-Type an upload must name
    std::string ending;      // the file name's ending, compared in lower case
    std::function<std::shared_ptr<Session>(std::string data, std::string filename, bool confirmed,
                                           const std::string& profile_version)>
        make;
};

// A route as the host registers it: path template with "{identifier}"
// segments (handed over in `req.matches[1]`), the body's limit and deadline,
// a check of the request before its body is read, and the answer to a body
// that could not be read.
enum class ReadFailure { TooLarge, TimedOut, CutOff };
struct Route {
    std::string method;
    std::string path;
    bool json = false;
    std::size_t limit = 0;
    std::optional<std::chrono::milliseconds> body_deadline;
    std::function<bool(const httplib::Request&, httplib::Response&)> before_body;
    std::function<void(ReadFailure, httplib::Response&)> refused;
    std::function<void(const httplib::Request&, const std::string& body, httplib::Response&)> handler;
};

// The host's web services the routes use.
struct Host {
    std::function<void(Route)> add_route;
    // Writes the error envelope with the status the host chooses for its code.
    std::function<void(httplib::Response&, const Json& envelope)> envelope_response;
    // Records one incident; returns its identifier.
    std::function<std::string(const std::exception_ptr&, std::string_view code, std::string_view message)>
        log_incident;
};

struct MountOptions {
    std::string base = "/api/import/pdf/bilingual";
    SessionKind one_file;
    std::optional<SessionKind> two_file;  // without it the pair routes answer MALFORMED_REQUEST
    // Import profile version "12" offered at creation; read once per mount.
    bool offer_v12 = false;
};

// "ZYL_PDF_BILINGUAL_V12" is exactly "1".
bool v12_offered();

// ---- the shared functions of the routes, for the routes and their tests ----

// The envelope of a failure.
Json failure_envelope(std::string_view code, const std::vector<leafmill::v11::Issue>& issues = {},
                      const std::optional<std::string>& reason = std::nullopt,
                      const std::optional<std::string>& incident_id = std::nullopt);

// The query of an upload as a multi-map: key to every value, in order.
using Query = std::multimap<std::string, std::string>;

// The query of a request target ("/path?a=1&b"), percent-decoded, bytes
// that are not UTF-8 replaced by U+FFFD.
Query parse_query(std::string_view target);

// Nothing when the upload is not acceptable (keys, "confirmed", media type,
// file name); else whether it carries the user's confirmation.
std::optional<bool> upload_query(const Query& query, std::string_view content_type, const SessionKind& kind,
                                 const std::set<std::string>& keys, const std::set<std::string>& optional = {});

// The checks of a JSON operation's request before its session is looked
// up: MALFORMED_REQUEST for a body that is not a JSON object of transport
// "2" with a text "importSessionId", or a comparison request of the wrong
// shape (the PDF sessions' own shape check). Returns the parsed request.
Json operation_request(std::string_view body, const std::string& action);

// Registers the routes; the state they share lives as long as they do.
void mount_duetgate(const Host& host, const std::string& prefix, MountOptions options);

}  // namespace duetgate
