#include "host/error_envelope.h"
#include "host/guarded_server.h"
#include "host/import_routes.h"
#include "sheetgate/errors.h"
#include "sheetgate/upload_route.h"

#include <httplib.h>

namespace importhost {

namespace {

void answer_error(httplib::Response& res, const std::exception_ptr& failure) {
    const auto answer = sheetgate::map_error(failure, [](const std::exception_ptr& f, std::string_view code,
                                                         std::string_view message) {
        return log_incident(f, code, message);
    });
    envelope_response(res, answer.body);
}

}  // namespace

std::shared_ptr<sheetgate::SheetgateSessions> mount_pdf_routes(GuardedServer& server, const std::string& prefix,
                      std::shared_ptr<sheetgate::SheetgateSessions> sessions) {
    if (!sessions) sessions = sheetgate::SheetgateSessions::make();
    const std::string api = prefix + "/api/import/pdf";
    TemplateRoute upload;
    upload.method = "POST";
    upload.path = api + "/upload";
    upload.limit = sessions->policy.max_bytes;
    upload.body_deadline = std::chrono::milliseconds(static_cast<long long>(sessions->policy.upload_seconds * 1000));
    // The media type, the name and a place in the table come before the body.
    upload.before_body = [sessions](const httplib::Request& req, httplib::Response& res) {
        try {
            const auto header = req.has_header("X-Filename") ? std::optional(req.get_header_value("X-Filename"))
                                                             : std::nullopt;
            (void)sheetgate::admit_upload(*sessions, req.get_header_value("Content-Type"), header);
            return true;
        } catch (...) {
            answer_error(res, std::current_exception());
            return false;
        }
    };
    upload.refused = [sessions](ReadFailure why, httplib::Response& res) {
        sheetgate::release_upload(*sessions);
        if (why == ReadFailure::CutOff) {
            answer_error(res, std::make_exception_ptr(std::runtime_error("the client went away during the upload")));
            return;
        }
        answer_error(res, std::make_exception_ptr(
                              sheetgate::PdfImportReviewError(why == ReadFailure::TooLarge ? "RESOURCE_LIMIT" : "IMPORT_TIMEOUT")));
    };
    upload.handler = [sessions](const httplib::Request& req, const std::string& body, httplib::Response& res) {
        struct Release {
            sheetgate::SheetgateSessions& table;
            ~Release() { sheetgate::release_upload(table); }
        } release{*sessions};
        try {
            const auto header = req.has_header("X-Filename") ? std::optional(req.get_header_value("X-Filename"))
                                                             : std::nullopt;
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
        sessions->remove(req.matches[1]);
        res.status = 204;
    };
    server.route(std::move(cancel));
    return sessions;
}

}  // namespace importhost
