/*
 * Mounts the PDF import's HTTP routes on the server, all working on one shared session table. An
 * upload is admitted on its headers, then its body is either refused or handed to the handler, and
 * both of those ends release the place taken at admission. The GET routes share one wrapper that
 * passes the session id to a small answering function. The remaining steps go through a single
 * JSON POST route that takes the operation's name from the path. Exceptions caught here, and
 * refusals made on the spot, become error envelopes in one common function.
 */
#include "host/error_envelope.h"
#include "host/guarded_server.h"
#include "host/import_routes.h"
#include "sheetgate/errors.h"
#include "sheetgate/operation_route.h"
#include "sheetgate/resource_routes.h"
#include "sheetgate/review_session.h"
#include "sheetgate/upload_route.h"

#include <httplib.h>

namespace importhost {

namespace {

// Takes an exception_ptr so that catch blocks and the refusal callbacks, which have no exception
// in flight, can share it. The lambda lets the error mapping log an incident through the host's
// own log.
void answer_error(httplib::Response& res, const std::exception_ptr& failure) {
    const auto answer = sheetgate::map_error(failure, [](const std::exception_ptr& f, std::string_view code,
                                                         std::string_view message) {
        return log_incident(f, code, message);
    });
    envelope_response(res, answer.body);
}

// The file name's header as sent: the library would hand it over decoded
// once already, and the route decodes it itself.
std::optional<std::string> filename_header() {
    // An absent header gives nullopt, which stays distinct from an empty value; when the header is
    // repeated, the first value counts.
    const auto values = GuardedServer::raw_header_values("X-Filename");
    if (values.empty()) return std::nullopt;
    return values.front();
}

}  // namespace

std::shared_ptr<sheetgate::SheetgateSessions> mount_pdf_routes(GuardedServer& server, const std::string& prefix,
                                                               std::shared_ptr<sheetgate::SheetgateSessions> sessions,
                                                               sheetgate::MakeSession make_session) {
    // The defaults must be in place before the routes are built: the limits below read the table's
    // policy, and the handlers copy both pointers.
    if (!sessions) sessions = sheetgate::SheetgateSessions::make();
    if (!make_session) make_session = sheetgate::make_review_session;
    const std::string api = prefix + "/api/import/pdf";
    TemplateRoute upload;
    upload.method = "POST";
    upload.path = api + "/upload";
    upload.limit = sessions->policy.max_bytes;
    // The policy counts in seconds and the route in milliseconds, so 30 becomes 30000; a fraction
    // of a millisecond is cut off. The value is read once, while mounting.
    upload.body_deadline = std::chrono::milliseconds(static_cast<long long>(sessions->policy.upload_seconds * 1000));
    // The media type, the name and a place in the table come before the body.
    upload.before_body = [sessions](const httplib::Request& req, httplib::Response& res) {
        // On failure the error answer is already written when false is returned, so the caller has
        // nothing to add.
        try {
            const auto header = filename_header();
            (void)sheetgate::admit_upload(*sessions, req.get_header_value("Content-Type"), header);
            return true;
        } catch (...) {
            answer_error(res, std::current_exception());
            return false;
        }
    };
    upload.refused = [sessions](ReadFailure why, httplib::Response& res) {
        // The handler does not get a refused body, so the place taken in before_body has to be
        // given back here, whatever the reason; otherwise it would stay occupied.
        sheetgate::release_upload(*sessions);
        if (why == ReadFailure::CutOff) {
            answer_error(res, std::make_exception_ptr(std::runtime_error("the client went away during the upload")));
            return;
        }
        // CutOff has returned above, so a reason other than TooLarge is answered as a timeout.
        answer_error(res, std::make_exception_ptr(
                              sheetgate::PdfImportReviewError(why == ReadFailure::TooLarge ? "RESOURCE_LIMIT" : "IMPORT_TIMEOUT")));
    };
    upload.handler = [sessions](const httplib::Request& req, const std::string& body, httplib::Response& res) {
        // Declared outside the try block, so its destructor gives the place back after either the
        // answer or the error has been written, on every way out of the handler.
        struct Release {
            sheetgate::SheetgateSessions& table;
            ~Release() { sheetgate::release_upload(table); }
        } release{*sessions};
        try {
            // The name is read again because before_body hands nothing over to this handler.
            const auto header = filename_header();
            const Json answer = sheetgate::accept_upload(*sessions, *sheetgate::upload_filename(header), body);
            res.status = 201;
            res.set_header("Cache-Control", "no-store");
            res.set_content(answer.dump(), "application/json");
        } catch (...) {
            answer_error(res, std::current_exception());
        }
    };
    server.route(std::move(upload));

    // Removes the upload and its file (at the end of a running step); an
    // unknown id is no error.
    TemplateRoute cancel;
    cancel.method = "DELETE";
    cancel.path = api + "/sessions/{sid}";
    cancel.handler = [sessions](const httplib::Request& req, const std::string&, httplib::Response& res) {
        // The first match is the {sid} part of the path.
        sessions->remove(req.matches[1]);
        res.status = 204;
    };
    server.route(std::move(cancel));

    // The GET routes of one started import, each answering its failures
    // through the error mapping. They run on the request's own thread, as
    // every request of this server does.
    const auto get = [&](const std::string& path, std::function<void(const std::string&, httplib::Response&)> answer) {
        TemplateRoute route;
        route.method = "GET";
        route.path = api + path;
        // The answering function is moved into the handler, because the route outlives this call
        // and the parameter does not.
        route.handler = [answer = std::move(answer)](const httplib::Request& req, const std::string&,
                                                     httplib::Response& res) {
            // The answering functions below fetch their data before they touch the response, so a
            // failed lookup leaves no half-filled answer behind for the error to overwrite.
            try {
                answer(req.matches[1], res);
            } catch (...) {
                answer_error(res, std::current_exception());
            }
        };
        server.route(std::move(route));
    };
    // no_store is set for the geometry and the locations; the session state goes out without a
    // Cache-Control header.
    const auto json = [](httplib::Response& res, const Json& body, bool no_store) {
        res.status = 200;
        if (no_store) res.set_header("Cache-Control", "no-store");
        res.set_content(body.dump(), "application/json");
    };
    get("/sessions/{sid}", [sessions, json](const std::string& sid, httplib::Response& res) {
        json(res, sheetgate::session_state(*sessions, sid), false);
    });
    get("/source/{sid}/geometry", [sessions, json](const std::string& sid, httplib::Response& res) {
        json(res, sheetgate::source_geometry(*sessions, sid), true);
    });
    get("/source/{sid}", [sessions](const std::string& sid, httplib::Response& res) {
        // The file is fetched first, since the service supplies both the bytes and the
        // Content-Disposition value.
        const auto file = sheetgate::source_file(*sessions, sid);
        res.status = 200;
        res.set_header("Content-Disposition", file.content_disposition);
        res.set_header("Cache-Control", "no-store");
        res.set_content(file.bytes, "application/pdf");
    });
    get("/result/{sid}/document", [sessions](const std::string& sid, httplib::Response& res) {
        const std::string text = sheetgate::result_download(*sessions, sid);
        res.status = 200;
        // The download name is fixed and does not depend on the session or the uploaded file.
        res.set_header("Content-Disposition", "attachment; filename=script.qiv");
        res.set_content(text, "application/json");
    });
    get("/desktop/{sid}/locations", [sessions, json](const std::string& sid, httplib::Response& res) {
        json(res, sheetgate::desktop_locations(*sessions, sid), true);
    });

    // Every step of an import after its upload, last: "upload" is the upload route's.
    TemplateRoute operate;
    operate.method = "POST";
    operate.path = api + "/{operation}";
    // This kind makes the header check demand application/json; the upload route instead leaves
    // its media type to admit_upload.
    operate.kind = BodyKind::Json;
    operate.limit = sessions->policy.json_bytes;
    operate.body_deadline = std::chrono::milliseconds(static_cast<long long>(sessions->policy.upload_seconds * 1000));
    // Unlike the upload's callback, this one releases nothing, because no place in the table is
    // taken before the body of an operation.
    operate.refused = [](ReadFailure why, httplib::Response& res) {
        if (why == ReadFailure::CutOff) {
            answer_error(res, std::make_exception_ptr(std::runtime_error("the client went away during the request")));
            return;
        }
        answer_error(res, std::make_exception_ptr(sheetgate::PdfImportReviewError(
                              why == ReadFailure::TooLarge ? "RESOURCE_LIMIT" : "IMPORT_TIMEOUT")));
    };
    operate.handler = [sessions, make_session](const httplib::Request& req, const std::string& body,
                                               httplib::Response& res) {
        try {
            // make_session travels with each call, so the operation that starts an import can
            // build its session with the maker chosen at mounting.
            const Json answer = sheetgate::operate(*sessions, req.matches[1].str(), body, make_session);
            res.status = 200;
            res.set_content(answer.dump(), "application/json");
        } catch (const Json::parse_error&) {
            // Must stand before the catch-all, which would otherwise pass on the parser's own
            // exception instead of the MALFORMED_REQUEST code.
            answer_error(res, std::make_exception_ptr(sheetgate::PdfImportReviewError("MALFORMED_REQUEST")));
        } catch (...) {
            answer_error(res, std::current_exception());
        }
    };
    server.route(std::move(operate));
    // Returns the table in use, whether given or made here, so that the caller can tie its
    // lifetime and cleanup to it.
    return sessions;
}

}  // namespace importhost
