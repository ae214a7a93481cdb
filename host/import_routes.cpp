#include "host/import_routes.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/ppt/application.h"
#include "app/leafmill/ppt/parser.h"
#include "app/leafmill/text.h"
#include "host/error_envelope.h"

#include <httplib.h>

namespace importhost {

namespace {

Json ppt_error(const leafmill::ppt::PptIngestionError& e) {
    return Json{{"error", {{"code", e.code()}, {"message", e.message()}}}};
}

Json code_only(const std::string& code) { return Json{{"error", {{"code", code}}}}; }

void ppt_import(const httplib::Request& req, httplib::Response& res) {
    const std::string filename = req.has_param("filename") ? req.get_param_value("filename") : std::string();
    const std::string language = req.has_param("sourceLanguage") ? req.get_param_value("sourceLanguage") : std::string();
    const Answer answer = answer_ppt_import(req.body, filename, language);
    envelope_response(res, answer.body);
    res.status = answer.status;
}

}  // namespace

Answer answer_ppt_import(std::string_view body, std::string_view filename, std::string_view language) {
    const auto malformed = [](const char* path) {
        return Answer{400, Json{{"error", {{"code", "MALFORMED_REQUEST"}, {"path", path}}}}};
    };
    // Query values arrive percent-decoded and may be any bytes.
    if (!leafmill::text::is_valid_utf8(filename)) return malformed("/filename");
    if (!leafmill::text::is_valid_utf8(language)) return malformed("/sourceLanguage");
    try {
        const auto ir = leafmill::ppt::parse_ppt(body, filename);
        return Answer{200, leafmill::ppt::apply_ppt(ir, std::string(language))};
    } catch (const leafmill::ppt::PptIngestionError& e) {
        const Json envelope = ppt_error(e);
        return Answer{status_for(e.code()), envelope};
    } catch (...) {
        const std::string id = log_incident(std::current_exception(), "INTERNAL_IMPORT_ERROR", "PPT import failed");
        return Answer{500, Json{{"error", {{"code", "INTERNAL_IMPORT_ERROR"}, {"incidentId", id}}}}};
    }
}

void use_backend_root(const std::filesystem::path& root) {
    if (!std::filesystem::is_directory(root)) {
        throw std::runtime_error("backend root is not a folder: " + root.string());
    }
    leafmill::set_backend_root(root);
    (void)leafmill::authoring_validation();
}

void mount_import_routes(httplib::Server& server, const HostLimits& limits) {
    server.set_payload_max_length(limits.max_request_bytes);
    server.set_read_timeout(limits.read_timeout_seconds, 0);
    server.set_write_timeout(limits.write_timeout_seconds, 0);
    server.Post("/ppt/import", ppt_import);
    // Answers the server itself makes (unknown route, oversized body) get
    // an envelope too, unless a route already wrote one.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const int status = res.status;
        std::string code = "MALFORMED_REQUEST";
        if (status == 404) code = "NOT_FOUND";
        if (status == 405) code = "METHOD_NOT_ALLOWED";
        if (status == 413) code = "RESOURCE_LIMIT";
        if (status >= 500) code = "INTERNAL_IMPORT_ERROR";
        envelope_response(res, code_only(code));
        res.status = status;
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
        const std::string id = log_incident(failure, "INTERNAL_IMPORT_ERROR", "request failed");
        envelope_response(res, Json{{"error", {{"code", "INTERNAL_IMPORT_ERROR"}, {"incidentId", id}}}});
    });
}

}  // namespace importhost
