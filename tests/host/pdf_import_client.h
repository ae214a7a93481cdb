#pragma once
// A whole PDF import driven over HTTP as a client drives it: upload, start
// (the cost confirmed), language, the proposed profile confirmed, the roster
// prepared and confirmed with every candidate the review does not doubt as a
// character and the others excluded, the result
// built and the authoring document downloaded. Shared by the program test
// and the PDF import benchmark.
#include "tests/host/session_steps.h"

#include <string>
#include <vector>

namespace host_test {

inline const char* const PDF_IMPORT_ROUTES[] = {"/api/import/pdf/upload",  "/api/import/pdf/start",
                                                "/api/import/pdf/language", "/api/import/pdf/profile",
                                                "/api/import/pdf/prepare",  "/api/import/pdf/confirm",
                                                "/api/import/pdf/sessions", "/api/import/pdf/result",
                                                "/api/import/pdf/result/document"};

// Stops at the first answer that is not the expected status or not JSON;
// the steps run so far are returned either way. The last step's body is the
// authoring document when the road went through.
inline std::vector<Step> run_pdf_import(httplib::Client& client, const std::string& pdf,
                                        const std::string& filename, const std::string& language = "en") {
    using Json = nlohmann::ordered_json;
    const std::string base = "/api/import/pdf";
    StepRecorder record(client);
    const Step* uploaded =
        record.send(base + "/upload", pdf, "application/pdf", {{"X-Filename", filename}}, 201);
    if (!uploaded) return record.steps;
    const std::string id = Json::parse(uploaded->body).value("uploadId", "");
    auto state = record.post(base + "/start", Json{{"confirmed", true}, {"uploadId", id}});
    if (!state) return record.steps;
    state = record.post(base + "/language",
                        Json{{"importSessionId", id},
                             {"revision", (*state)["revision"]},
                             {"languageConfiguration", {{"task", "monolingual"}, {"sourceLanguage", language}}}});
    if (!state) return record.steps;
    const Json detection = (*state)["detection"];
    const Json proposal = detection.is_object() ? detection.value("proposal", Json()) : Json();
    state = record.post(base + "/profile",
                        Json{{"importSessionId", id}, {"revision", (*state)["revision"]}, {"profile", proposal}});
    if (!state) return record.steps;
    const auto prepared = record.post(base + "/prepare", Json{{"schemaVersion", "3"}, {"importSessionId", id}});
    if (!prepared) return record.steps;
    if (!record.post(base + "/confirm", confirm_every_candidate(*prepared, true))) return record.steps;
    state = record.get(base + "/sessions/" + id, base + "/sessions");
    if (!state) return record.steps;
    if (!record.post(base + "/result", Json{{"importSessionId", id}, {"revision", (*state)["revision"]}})) {
        return record.steps;
    }
    record.get(base + "/result/" + id + "/document", base + "/result/document");
    return record.steps;
}

}  // namespace host_test
