#pragma once
// A whole monolingual Word import driven over HTTP as a client drives it:
// upload, language, the proposed profile confirmed, the roster prepared and
// confirmed with every candidate as a character, then the application.
// Shared by the golden test and the session benchmark.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace host_test {

struct WordStep {
    std::string route;
    int status = 0;
    std::string body;  // the answer as sent
    double seconds = 0;
};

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
    std::vector<WordStep> steps;
    auto send = [&](const std::string& target, const std::string& body, const char* type) -> const WordStep* {
        WordStep step;
        step.route = target.substr(0, target.find('?'));
        const auto start = std::chrono::steady_clock::now();
        auto res = client.Post(target, body, type);
        step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (res) {
            step.status = res->status;
            step.body = res->body;
        }
        steps.push_back(std::move(step));
        const WordStep& last = steps.back();
        if (last.status != 200 || !Json::accept(last.body)) return nullptr;
        return &last;
    };
    auto post = [&](const std::string& route, const Json& body) -> std::optional<Json> {
        const WordStep* step = send(route, body.dump(), "application/json");
        if (!step) return std::nullopt;
        return Json::parse(step->body);
    };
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
    Json characters = Json::array();
    Json dispositions = Json::array();
    for (const auto& group : (*prepared)["groups"]) {
        for (const auto& c : group["candidates"]) {
            characters.push_back({{"key", c["labelKey"]},
                                  {"displayName", c["labelKey"]},
                                  {"aliases", Json::array()},
                                  {"origin", {{"kind", "candidate"}, {"candidateId", c["candidateId"]}}}});
            dispositions.push_back(
                {{"candidateId", c["candidateId"]}, {"kind", "character"}, {"characterKey", c["labelKey"]}});
        }
    }
    const auto roster = post("/roster/confirm", Json{{"schemaVersion", "3"},
                                                     {"action", "CONFIRM_ROSTER"},
                                                     {"context", (*prepared)["context"]},
                                                     {"characters", characters},
                                                     {"dispositions", dispositions}});
    if (!roster) return steps;
    post("/docx/apply", req("acceptedContext", (*roster)["acceptedContext"]));
    return steps;
}

}  // namespace host_test
