/*
 * Registers the HTTP routes that import presentations and Word documents, and turns each outcome,
 * whether a result or a thrown exception, into a JSON answer with a status. A presentation is
 * handled in one request: its bytes are parsed, the result is applied, and nothing is kept here
 * between requests. Word import is a series of requests: one creates a session from the file, and
 * later ones work through operations objects built on a single session store. The two sets of
 * routes are mounted separately, neither mount function calling the other.
 */
#include "host/import_routes.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/ppt/application.h"
#include "app/leafmill/ppt/parser.h"
#include "app/leafmill/text.h"
#include "app/leafmill/docx_import_session.h"
#include "app/leafmill/session_registry.h"
#include "host/error_envelope.h"
#include "host/guarded_server.h"
#include "host/json_request.h"

#include <functional>

#include <malloc.h>

#include <httplib.h>

namespace importhost {

namespace {

Json ppt_error(const leafmill::ppt::PptIngestionError& e) {
    return Json{{"error", {{"code", e.code()}, {"message", e.message()}}}};
}

// An absent query parameter and an empty one look the same from here on. The status is assigned
// last, so the one chosen by answer_ppt_import is the one that stands.
void ppt_import(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    const std::string filename = req.has_param("filename") ? req.get_param_value("filename") : std::string();
    const std::string language = req.has_param("sourceLanguage") ? req.get_param_value("sourceLanguage") : std::string();
    const Answer answer = answer_ppt_import(body, filename, language);
    envelope_response(res, answer.body);
    res.status = answer.status;
}

}  // namespace

// Reports failures in the returned Answer, so the handler needs no catch of its own. The filename
// is checked first: if both values are bad UTF-8, the 400 names only "/filename".
Answer answer_ppt_import(std::string_view body, std::string_view filename, std::string_view language) {
    const auto malformed = [](const char* path) {
        return Answer{400, Json{{"error", {{"code", "MALFORMED_REQUEST"}, {"path", path}}}}};
    };
    // Query values arrive percent-decoded and may be any bytes.
    if (!leafmill::text::is_valid_utf8(filename)) return malformed("/filename");
    if (!leafmill::text::is_valid_utf8(language)) return malformed("/sourceLanguage");
    // Parsing and applying share one try, so a PptIngestionError from either gets the status of
    // its own code, and anything else becomes a 500.
    try {
        const auto ir = leafmill::ppt::parse_ppt(body, filename);
        return Answer{200, leafmill::ppt::apply_ppt(ir, std::string(language))};
    } catch (const leafmill::ppt::PptIngestionError& e) {
        const Json envelope = ppt_error(e);
        return Answer{status_for(e.code()), envelope};
    } catch (...) {
        // The exception goes to the log and the client gets only the incident id, with none of the
        // exception's text.
        const std::string id = log_incident(std::current_exception(), "INTERNAL_IMPORT_ERROR", "PPT import failed");
        return Answer{500, Json{{"error", {{"code", "INTERNAL_IMPORT_ERROR"}, {"incidentId", id}}}}};
    }
}

namespace {

// A Word step frees far more working memory than its session keeps: it goes
// back to the system at once rather than staying resident until the next.
struct ReturnFreedMemory {
    // Being a destructor, this runs on the error paths as well as on success.
    ~ReturnFreedMemory() { malloc_trim(0); }
};

// Runs `work` at once on the calling thread, which is why callers may capture their locals by
// reference. `trim` is declared first so that it is destroyed last, after the JSON result inside
// the try has been freed; declared later, it would trim while that memory was still held.
void answer(httplib::Response& res, const std::function<Json()>& work) {
    ReturnFreedMemory trim;
    try {
        const Json body = work();
        res.status = 200;
        // Compact output, with non-ASCII text left unescaped. The `replace` handler turns invalid
        // UTF-8 into U+FFFD; the default one would throw, and work already done would then be
        // answered as an internal error.
        res.set_content(body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace), "application/json");
        return;
    } catch (const JsonRequestError& e) {
        envelope_response(res, transport_error(e.code()));
    } catch (const leafmill::ImportSessionError& e) {
        envelope_response(res, e.to_dict());
    } catch (const leafmill::v11::ReviewError& e) {
        envelope_response(res, e.to_dict());
    } catch (...) {
        const std::string id = log_incident(std::current_exception(), "INTERNAL_IMPORT_ERROR", "Word import failed");
        envelope_response(res, Json{{"schemaVersion", "2"},
                                    {"error", {{"code", "INTERNAL_IMPORT_ERROR"}, {"path", nullptr}, {"incidentId", id}}}});
    }
}

std::string session_id_of(const Json& body) {
    // The order matters: operator[] on a const object must not be given a missing key, so
    // `contains` comes first. `[]`, `{}` and `{"importSessionId": 7}` are all refused, while an
    // empty string passes.
    if (!body.is_object() || !body.contains("importSessionId") || !body["importSessionId"].is_string()) {
        // The return below relies on this call not coming back.
        leafmill::session_transport::fail(leafmill::SessionErrorCode::MALFORMED_REQUEST, "/importSessionId");
    }
    return body["importSessionId"].get<std::string>();
}

}  // namespace

void mount_word_routes(GuardedServer& server) {
    leafmill::v11::RosterReviewSessionStoreV3::Options options;
    options.idle_seconds = leafmill::IMPORT_SESSION_IDLE_SECONDS;
    options.max_sessions = leafmill::MAX_IMPORT_SESSIONS;
    options.evictable_idle_seconds = leafmill::EVICTABLE_IMPORT_SESSION_IDLE_SECONDS;
    // Shared by every handler thread for the life of the server.
    auto store = std::make_shared<leafmill::v11::RosterReviewSessionStoreV3>(options);
    // Both operations objects receive `*store`, not the shared pointer, so each handler also
    // captures `store` to keep it alive. No lock is taken here, so handlers on different threads
    // may enter these objects at the same time.
    auto ops = std::make_shared<leafmill::ImportSessionOperations>(*store);
    auto review = std::make_shared<leafmill::v11::RosterReviewOperationsV3>(*store);
    using Request = httplib::Request;
    using Response = httplib::Response;
    // The one Word route whose body is the file itself, so its other inputs come from the query; a
    // missing one reaches `create` as an empty string.
    server.post("/docx/sessions", BodyKind::Upload,
                [store, ops](const Request& req, const std::string& body, Response& res) {
                    answer(res, [&] {
                        const std::string filename =
                            req.has_param("filename") ? req.get_param_value("filename") : std::string();
                        const std::string version =
                            req.has_param("schemaVersion") ? req.get_param_value("schemaVersion") : std::string();
                        return ops->create(body, filename, version);
                    });
                });
    server.post("/docx/state", BodyKind::Json, [store, ops](const Request&, const std::string& body, Response& res) {
        // The body is parsed and the id extracted inside the lambda, so that what they throw meets
        // the catches in `answer`.
        answer(res, [&] { return ops->get_state(session_id_of(read_json_request(body))); });
    });
    server.post("/docx/source-locations", BodyKind::Json,
                [store, ops](const Request&, const std::string& body, Response& res) {
                    answer(res, [&] { return ops->source_locations(session_id_of(read_json_request(body))); });
                });
    server.post("/docx/desktop-locations", BodyKind::Json,
                [store, ops](const Request&, const std::string& body, Response& res) {
                    answer(res, [&] { return ops->desktop_locations(session_id_of(read_json_request(body))); });
                });
    server.post("/docx/source-hash", BodyKind::Json,
                [store, ops](const Request&, const std::string& body, Response& res) {
                    answer(res, [&] {
                        const std::string id = session_id_of(read_json_request(body));
                        return Json{{"importSessionId", id}, {"sourceHash", ops->source_hash(id)}};
                    });
                });
    // The bookmarked copy is answered as the Word file itself.
    server.post(
        "/docx/source-view", BodyKind::Json, [store, ops](const Request&, const std::string& body, Response& res) {
            // `answer` can only send JSON, so the document is carried out through this variable
            // and the lambda returns an empty object as a placeholder.
            std::string view;
            answer(res, [&] {
                view = ops->source_view(session_id_of(read_json_request(body)));
                return Json::object();
            });
            // On success the placeholder is overwritten. This relies on failures leaving a status
            // other than 200, so that their error envelope stays in place.
            if (res.status == 200) {
                res.set_content(view, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
            }
        });
    using Operation = Json (leafmill::ImportSessionOperations::*)(const Json&);
    // These operations take the whole parsed body, so session_id_of is not applied to it here.
    const std::pair<const char*, Operation> word[] = {
        {"/docx/configure-language", &leafmill::ImportSessionOperations::configure_language},
        {"/docx/confirm-profile", &leafmill::ImportSessionOperations::confirm_profile},
        {"/docx/format-preview", &leafmill::ImportSessionOperations::format_preview},
        {"/docx/apply", &leafmill::ImportSessionOperations::apply_recognized_import},
    };
    for (const auto& [route, operation] : word) {
        server.post(route, BodyKind::Json,
                    [store, ops, operation = operation](const Request&, const std::string& body, Response& res) {
            answer(res, [&] { return ((*ops).*operation)(read_json_request(body)); });
        });
    }
    using ReviewOperation = Json (leafmill::v11::RosterReviewOperationsV3::*)(const Json&) const;
    // A separate table is needed because these members belong to another class and are const,
    // which makes their pointers a different type.
    const std::pair<const char*, ReviewOperation> roster[] = {
        {"/roster/prepare", &leafmill::v11::RosterReviewOperationsV3::prepare_roster_review},
        {"/roster/detail", &leafmill::v11::RosterReviewOperationsV3::get_roster_candidate_detail},
        {"/roster/preview", &leafmill::v11::RosterReviewOperationsV3::get_roster_source_preview},
        {"/roster/confirm", &leafmill::v11::RosterReviewOperationsV3::confirm_roster_review},
    };
    for (const auto& [route, operation] : roster) {
        server.post(route, BodyKind::Json,
                    [store, review, operation = operation](const Request&, const std::string& body, Response& res) {
            answer(res, [&] { return ((*review).*operation)(read_json_request(body)); });
        });
    }
}

void use_backend_root(const std::filesystem::path& root) {
    // A missing path counts as not a folder, and a link to a folder is accepted. On this throw the
    // previous root is left unchanged.
    if (!std::filesystem::is_directory(root)) {
        throw std::runtime_error("backend root is not a folder: " + root.string());
    }
    // The root is set before authoring_validation is called, so that call runs with the new root.
    // If it throws, the new root stays set.
    leafmill::set_backend_root(root);
    (void)leafmill::authoring_validation();
}

// An uploaded file is read as raw bytes whatever its Content-Type says:
// clients such as curl send a file as a form unless told otherwise.
void mount_import_routes(GuardedServer& server) { server.post("/ppt/import", BodyKind::Upload, ppt_import); }

}  // namespace importhost
