#pragma once
// The steps of an import session driven over HTTP as a client drives it:
// each request's route, status, answer and time, kept in order. Shared by
// the session clients of the tests and the benchmarks.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace host_test {

// The error code an answer names ("" when it names none), "no answer"
// without an answer.
inline std::string error_code(const httplib::Result& res) {
    if (!res) return "no answer";
    const auto body = nlohmann::ordered_json::parse(res->body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
}

struct Step {
    std::string route;
    int status = 0;
    std::string body;  // the answer as sent
    double seconds = 0;
};

class StepRecorder {
public:
    using Json = nlohmann::ordered_json;
    explicit StepRecorder(httplib::Client& client) : _client(client) {}

    // The step, or null when its answer is not 200 or not JSON (it is kept
    // either way). `route` is the target without its query unless given.
    const Step* send(const std::string& target, const std::string& body, const char* type,
                     const httplib::Headers& headers = {}, int expected = 200, std::string route = {}) {
        const Step& last = keep(route.empty() ? target.substr(0, target.find('?')) : std::move(route),
                                [&] { return _client.Post(target, headers, body, type); });
        if (last.status != expected || !Json::accept(last.body)) return nullptr;
        return &last;
    }
    // A GET, kept as a step like the others; the answer when it is 200 and JSON.
    std::optional<Json> get(const std::string& target, std::string route = {}) {
        const Step& last = keep(route.empty() ? target : std::move(route), [&] { return _client.Get(target); });
        if (last.status != 200 || !Json::accept(last.body)) return std::nullopt;
        return Json::parse(last.body);
    }
    std::optional<Json> post(const std::string& target, const Json& body, std::string route = {}) {
        const Step* step = send(target, body.dump(), "application/json", {}, 200, std::move(route));
        if (!step) return std::nullopt;
        return Json::parse(step->body);
    }

    std::vector<Step> steps;

private:
    // Times one request and keeps it as a step.
    template <class Request>
    const Step& keep(std::string route, Request request) {
        Step step;
        step.route = std::move(route);
        const auto start = std::chrono::steady_clock::now();
        auto res = request();
        step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (res) {
            step.status = res->status;
            step.body = res->body;
        }
        steps.push_back(std::move(step));
        return steps.back();
    }

    httplib::Client& _client;
};

// The roster confirmation that takes every prepared candidate as a character
// of its own, named by its label; with `exclude_doubtful`, a candidate the
// review gives reasons against ("Exeunt." as a label) is excluded instead, as
// an operator would.
inline nlohmann::ordered_json confirm_every_candidate(const nlohmann::ordered_json& prepared,
                                                      bool exclude_doubtful = false) {
    using Json = nlohmann::ordered_json;
    Json characters = Json::array();
    Json dispositions = Json::array();
    for (const auto& group : prepared["groups"]) {
        for (const auto& c : group["candidates"]) {
            if (exclude_doubtful && !c.value("reasonCodes", Json::array()).empty()) {
                dispositions.push_back({{"candidateId", c["candidateId"]}, {"kind", "excluded"}});
                continue;
            }
            characters.push_back({{"key", c["labelKey"]},
                                  {"displayName", c["labelKey"]},
                                  {"aliases", Json::array()},
                                  {"origin", {{"kind", "candidate"}, {"candidateId", c["candidateId"]}}}});
            dispositions.push_back(
                {{"candidateId", c["candidateId"]}, {"kind", "character"}, {"characterKey", c["labelKey"]}});
        }
    }
    return Json{{"schemaVersion", "3"},
                {"action", "CONFIRM_ROSTER"},
                {"context", prepared["context"]},
                {"characters", characters},
                {"dispositions", dispositions}};
}

}  // namespace host_test
