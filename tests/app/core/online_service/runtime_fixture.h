/*
 * Tests drive an OnlineServiceRuntime over loopback HTTP: a test scripts answers by method and
 * path, runs a command, then reads back the recorded requests and the intent journal. The runtime,
 * the journal and the token store all take their settings from config_payload(), so a test and its
 * runtime work on the same files. SetUp has to run before a runtime is made, because it registers
 * the key store and the default answers that sign-in and a start depend on.
 */
#pragma once
// A runtime between two scripted backends on 127.0.0.1: the account backend
// and the live backend, each recording the requests it got. HOME, the key
// store and the token file live in a temporary folder per test.
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/comm/userbackend/key_store.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/live_start_intents.h"
#include "app/core/online_service/runtime.h"
#include "support/scoped_env.h"
#include "support/scripted_http_server.h"
#include "support/temp_home.h"

namespace tarvo::core::online_service::testing {

using utils::Json;

struct Seen {
    std::string method;
    std::string path;
    std::string authorization;
    Json body;
};

// A scripted backend: every route answers from a replaceable function.
class FakeBackend {
public:
    using Answer = std::function<std::pair<int, Json>(const httplib::Request&)>;

    FakeBackend() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // The answer is copied out under the lock and called after the lock is released. An
            // answer may therefore block, or call on() and seen() itself, without stalling other
            // requests or deadlocking on the non-recursive mutex.
            Answer answer;
            {
                std::lock_guard guard(_mutex);
                Seen seen{req.method, req.path, req.get_header_value("Authorization"), Json()};
                // Parsing runs with exceptions off, so a malformed body is recorded as a discarded
                // value instead of throwing in the server thread. An empty body stays null.
                if (!req.body.empty()) seen.body = Json::parse(req.body, nullptr, false);
                _seen.push_back(seen);
                // Keys match exactly as "METHOD /path", for example "GET /me". A request without a
                // route has already been recorded here, so tests see it even though it gets the
                // 404.
                for (const auto& [key, fn] : _routes)
                    if (key == req.method + " " + req.path) answer = fn;
            }
            if (!answer) {
                res.status = 404;
                res.set_content(R"({"error":{"code":"NOT_FOUND","message":"no route"}})", "application/json");
                return;
            }
            const auto [status, body] = answer(req);
            res.status = status;
            // A null body sends the status alone, without a content type.
            if (!body.is_null()) res.set_content(body.dump(), "application/json");
        };
        _server.server().Get(".*", handler);
        _server.server().Post(".*", handler);
        _server.server().Put(".*", handler);
        _server.server().Delete(".*", handler);
        _server.start();
    }

    // A second call for the same route replaces the first answer, so a test can change the backend
    // between two commands. A request already being answered keeps the copy it took.
    void on(const std::string& method, const std::string& path, Answer answer) {
        std::lock_guard guard(_mutex);
        _routes[method + " " + path] = std::move(answer);
    }
    void reply(const std::string& method, const std::string& path, int status, Json body) {
        on(method, path, [status, body](const httplib::Request&) { return std::make_pair(status, body); });
    }
    // Returns a copy taken under the lock, so callers can loop over it while server threads go on
    // recording.
    std::vector<Seen> seen() {
        std::lock_guard guard(_mutex);
        return _seen;
    }
    std::vector<std::string> requests() {
        std::vector<std::string> lines;
        for (const auto& s : seen()) lines.push_back(s.method + " " + s.path);
        return lines;
    }
    int count(const std::string& method, const std::string& path) {
        int n = 0;
        for (const auto& s : seen()) n += (s.method == method && s.path == path);
        return n;
    }
    // Clears only the record and leaves the routes, so later counts cover just the next step.
    void forget() {
        std::lock_guard guard(_mutex);
        _seen.clear();
    }
    QString url() const { return _server.url(QString()); }

private:
    tarvo::testing::ScriptedHttpServer _server;
    std::mutex _mutex;
    std::map<std::string, Answer> _routes;
    std::vector<Seen> _seen;
};

class RuntimeTest : public ::testing::Test {
protected:
    tarvo::testing::TempHome home;
    tarvo::testing::ScopedEnv no_token_path{"TARVO_TOKEN_STORE_PATH"};
    // The initializer reads home, so home must stay declared above this member.
    tarvo::testing::ScopedEnv xdg{"XDG_DATA_HOME", home.file(QStringLiteral("xdg")).toLocal8Bit()};
    FakeBackend account;
    FakeBackend live;

    void SetUp() override {
        comm::userbackend::register_key_store(
            std::make_shared<comm::userbackend::OwnerOnlyFileKeyStore>(utils::to_utf8(home.file(QStringLiteral("keys")))));
        // The user id "u1" is also the default of save_login and begin_intent, so the owner check
        // passes unless a test changes one of them.
        account.reply("GET", "/me", 200, Json{{"user_id", "u1"}, {"nickname", "Host"}});
        account.reply("POST", "/me/live-tokens", 200, Json{{"access_token", "live-tok"}});
        live.reply("GET", "/live/v2/capabilities", 200,
                   Json{{"protocol", "durable-start-v2"},
                        {"controller_lifetime_protocol", "deliberate-takeover-v1"},
                        {"end_protocol", "durable-end-v2"},
                        {"display_state_modes", Json::array({"materialized-full-state-v1"})}});
    }
    void TearDown() override { comm::userbackend::register_key_store(nullptr); }

    QString token_path() const { return home.file(QStringLiteral("online/tokens.json")); }
    // Only the account backend is configured here. The live backend's address reaches the runtime
    // through the journaled intent, which begin_intent opens with live.url().
    Json config_payload() const {
        return Json{{"api_base_url", utils::to_utf8(account.url())}, {"token_store_path", utils::to_utf8(token_path())}};
    }
    comm::userbackend::FrontendConfig config() const {
        return comm::userbackend::FrontendConfig::from_worker_fields(config_payload());
    }
    // Each call builds a new journal object, so tests rely on changes made through one object
    // being visible to the next and to the runtime.
    LiveStartIntents journal() const { return LiveStartIntents(config()); }

    // A saved login in the key store, as an earlier sign-in left it.
    void save_login(const QString& user = QStringLiteral("u1"), std::optional<double> expires_at = std::nullopt,
                    std::optional<QString> refresh = QStringLiteral("refresh-1")) {
        comm::userbackend::StoredToken token;
        token.access_token = QStringLiteral("access-1");
        token.refresh_token = refresh;
        token.expires_at = expires_at;
        token.user_id = user;
        comm::userbackend::TokenStore(config().api_base_url, config().token_store_path).save(token, true);
    }
    std::unique_ptr<OnlineServiceRuntime> make_runtime(SignInFlows flows = {}) {
        return std::make_unique<OnlineServiceRuntime>(config_payload(), std::move(flows));
    }

    // A journaled intent as the console writes it before "live_start".
    QString begin_intent(const Json& parameters = Json::object(), const QString& owner = QStringLiteral("u1")) {
        // The result is dereferenced without a check, so begin has to yield a record. The owner is
        // a parameter so that a test can journal an intent for someone other than the signed-in
        // user.
        const auto rec = journal().begin(owner, live.url(), QStringLiteral("ENTRY1"), parameters);
        return utils::from_utf8((*rec)["intent_id"].get<std::string>());
    }

    // Live backend answers for a start that recovers as current.
    void script_active_recovery(const QString& intent_id, const std::string& session = "ls-1") {
        // POST on the intent's path registers it and GET recovers its result. Both answers must
        // repeat the intent id, since a start rejects an answer that names another intent.
        const std::string id = utils::to_utf8(intent_id);
        live.reply("POST", "/live/v2/start-intents/" + id, 200, Json{{"protocol", "durable-start-v2"}, {"intent_id", id}});
        live.reply("GET", "/live/v2/start-intents/" + id, 200,
                   Json{{"protocol", "durable-start-v2"},
                        {"intent_id", id},
                        {"controller_lifetime_protocol", "deliberate-takeover-v1"},
                        {"disposition", "active"},
                        {"control_disposition", "CURRENT"},
                        {"observation", "fresh"},
                        {"result",
                         {{"live_session_id", session},
                          {"entry_code", "ENTRY1"},
                          {"controller_token", "ctl-secret"},
                          {"session_nonce", "nonce-secret"},
                          {"next_revision", 1},
                          {"display_config", {{"display_state_mode", "materialized-full-state-v1"}}}}}});
    }
    // The two flags are kept opposite, as a valid receipt needs: completed true gives
    // cleanup_pending false, and completed false gives cleanup_pending true.
    Json end_receipt(const std::string& session, bool completed = true) {
        return Json{{"end_protocol", "durable-end-v2"},
                    {"accepted", true},
                    {"live_session_id", session},
                    {"completed", completed},
                    {"cleanup_pending", !completed}};
    }
};

// The message of what `fn` throws as E; fails the test when it throws nothing.
template <typename E, typename F>
std::string message_of(F&& fn) {
    // Types derived from E are caught too, while an unrelated exception passes through to the
    // test. Without a throw, the empty result normally makes the caller's comparison fail as well.
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected error not thrown";
    return {};
}

}  // namespace tarvo::core::online_service::testing
