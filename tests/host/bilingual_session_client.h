#pragma once
// The bilingual session routes driven over HTTP as a client drives them:
// every request a JSON body with the transport version and the session id,
// each side's roles confirmed with every candidate included, then the
// proposed pairing applied. Shared by the Word and PDF program tests.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace host_test {

// A file of the engine's test fixtures, as it is stored.
inline std::string fixture_bytes(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/fixtures/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class BilingualSession {
public:
    using Json = nlohmann::ordered_json;
    // `base` is the routes' prefix, e.g. "/api/import/docx/bilingual".
    BilingualSession(httplib::Client& client, std::string base, std::string id)
        : _client(client), _base(std::move(base)), _id(std::move(id)) {}

    // The answer of the session route `route` to `extra` and the session's
    // own members; the test fails unless it is 200.
    Json post(const std::string& route, const Json& extra) const {
        Json request{{"schemaVersion", "2"}, {"importSessionId", _id}};
        for (const auto& [k, v] : extra.items()) request[k] = v;
        auto answer = _client.Post((_base + "/session/" + route).c_str(), request.dump(), "application/json");
        EXPECT_TRUE(answer);
        if (!answer) return Json();
        EXPECT_EQ(answer->status, 200) << route << " " << answer->body;
        return Json::parse(answer->body);
    }

    // Confirms the source's and then the target's roles of a prepare answer,
    // every candidate included, and applies the pairing they propose: the
    // apply's answer.
    Json confirm_all_and_apply(const Json& prepared) const {
        const Json target = post("confirm-roles", {{"prepareRevision", prepared["prepareRevision"]},
                                                   {"side", "source"},
                                                   {"roles", include_all(prepared["candidates"])}});
        const Json pairing = post("confirm-roles", {{"prepareRevision", target["prepareRevision"]},
                                                    {"side", "target"},
                                                    {"roles", include_all(target["candidates"])}});
        Json roles = Json::array();
        for (const auto& role : pairing["roles"])
            roles.push_back(
                {{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
        return post("apply", {{"prepareRevision", pairing["prepareRevision"]}, {"roles", roles}});
    }

private:
    static Json include_all(const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows)
            roles.push_back({{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
        return roles;
    }

    httplib::Client& _client;
    std::string _base;
    std::string _id;
};

}  // namespace host_test
