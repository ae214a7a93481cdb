#pragma once
// A whole monolingual Word import driven over HTTP as a client drives it:
// upload, language, the proposed profile confirmed, the roster prepared and
// confirmed with every candidate as a character, then the application.
// Shared by the golden test and the session benchmark.
#include "tests/host/session_steps.h"

#include <string>
#include <vector>

namespace host_test {

using WordStep = Step;

inline const char* const WORD_SESSION_ROUTES[] = {"/docx/sessions",   "/docx/configure-language",
                                                  "/docx/confirm-profile", "/roster/prepare",
                                                  "/roster/confirm",  "/docx/apply"};

// Stops at the first answer that is not 200 or not JSON; the steps run so
// far are returned either way. With `previews`, the format previews of the
// proposal and of `previews` as its speaker are asked for between the
// language and the profile, as a step of their own.
inline std::vector<WordStep> run_word_session(httplib::Client& client, const std::string& docx,
                                              const std::string& filename, const std::string& language = "en",
                                              const std::vector<nlohmann::ordered_json>& previews = {}) {
    using Json = nlohmann::ordered_json;
    StepRecorder record(client);
    auto& steps = record.steps;
    auto send = [&](const std::string& target, const std::string& body, const char* type) {
        return record.send(target, body, type);
    };
    auto post = [&](const std::string& route, const Json& body) { return record.post(route, body); };
    const WordStep* created = send("/docx/sessions?filename=" + filename + "&schemaVersion=2", docx,
                                   "application/octet-stream");
    if (!created) return steps;
    const std::string id = Json::parse(created->body)["importSessionId"];
    auto req = [&](const std::string& member, const Json& payload) {
        return Json{{"schemaVersion", "2"}, {"importSessionId", id}, {member, payload}};
    };
    const auto configured =
        post("/docx/configure-language", req("languageConfiguration", {{"sourceLanguage", language}, {"task", "monolingual"}}));
    if (!configured) return steps;
    const Json proposal = (*configured)["detection"].value("proposal", Json());
    if (!previews.empty()) {
        Json profiles = Json::array({proposal});
        for (const auto& speaker : previews) {
            Json p = proposal;
            p["speaker"] = speaker;
            profiles.push_back(p);
        }
        if (!post("/docx/format-preview", req("profiles", profiles))) return steps;
    }
    if (!post("/docx/confirm-profile", req("profile", proposal))) return steps;
    const auto prepared = post("/roster/prepare", Json{{"schemaVersion", "3"}, {"importSessionId", id}});
    if (!prepared) return steps;
    const auto roster = post("/roster/confirm", confirm_every_candidate(*prepared));
    if (!roster) return steps;
    post("/docx/apply", req("acceptedContext", (*roster)["acceptedContext"]));
    return steps;
}

}  // namespace host_test
