/*
 * Plays the account, metering and live services with two HTTP servers that share one set of state
 * under one mutex. For a request, the handler strips the service's prefix, records it, takes a
 * queued answer or works one out from the state, and sends it at once or as a trickle. Tokens tie
 * the services together: an access token obtains a live token, that opens a start intent, and the
 * intent's session hands out the controller token that pushes and ends need. Tests set users and
 * answers up first, then read copies of what was recorded.
 */
#pragma once
// The account backend and the live backend as one scripted fake on
// 127.0.0.1 (two servers, plain http to loopback; the metering service's
// live-minute quota sits beside the account backend): it keeps the little state
// a show needs (signed-in users, live-control tokens, start intents, live
// sessions with their controller tokens and accepted revisions) and records
// every request it gets. A test may put a one-off answer in front of any
// route with `answer_once`, and make the next answer of a route trickle in
// with `drip_once`.
#include <httplib.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/json_bridge.h"
#include "support/scripted_http_server.h"

namespace tarvo::testing {

// Recorded before the answer is chosen, so refused requests and those given a one-off answer are
// here too. A request outside both account prefixes is not.
struct BackendRequest {
    std::string service;  // "account", "meter" or "live"
    std::string method;
    std::string path;  // below the service's base address
    std::string authorization;
    utils::Json body;  // null without a body; discarded when it is not JSON
};

// Created by the first POST of a start intent and kept for the fake's lifetime; once ended is set,
// nothing clears it.
struct FakeLiveSession {
    std::string live_session_id;
    std::string intent_id;
    std::string entry_code;
    std::string controller_token;
    // Starting at 0 means the first accepted push must carry revision 1 or higher.
    long long accepted_revision = 0;
    bool ended = false;
    std::string end_reason;
    std::vector<utils::Json> display_states;  // accepted push bodies, in order
};

// The request handlers hold a pointer to this object and run on server threads, so what they touch
// is guarded by the mutex or is atomic.
class FakeOnlineBackend {
public:
    static constexpr const char* ACCOUNT_PREFIX = "/api/user";
    static constexpr const char* METER_PREFIX = "/api/usage";

    // Routes are in place before the servers start, so no early request can find a server without
    // its handler.
    FakeOnlineBackend() {
        route(_account, "account");
        route(_live, "live");
        _account.start();
        _live.start();
    }
    ~FakeOnlineBackend() {
        _closing = true;  // a trickling answer stops at its next byte
        // Both servers are stopped while the mutex and the maps their handlers use still exist.
        _live.stop();
        _account.stop();
    }
    // A copy's servers would need handlers bound to the copy, while the existing ones point at
    // this object.
    FakeOnlineBackend(const FakeOnlineBackend&) = delete;
    FakeOnlineBackend& operator=(const FakeOnlineBackend&) = delete;

    QString account_base_url() const { return _account.url(QString::fromLatin1(ACCOUNT_PREFIX)); }
    QString live_base_url() const { return _live.url(QString()); }
    // Metering shares the account server; the handler tells the two apart by the path prefix
    // alone.
    QString meter_base_url() const { return _account.url(QString::fromLatin1(METER_PREFIX)); }

    // A user the account backend knows, reached with `access_token`.
    void add_user(const std::string& user_id, const std::string& access_token, const std::string& nickname = "Host",
                  const std::string& refresh_token = "refresh-1") {
        std::lock_guard guard(_mutex);
        _users[access_token] = utils::Json{{"user_id", user_id}, {"nickname", nickname}, {"status", "active"}};
        // A refresh token leads to an access token, and that to the profile. Two users added with
        // the default refresh token would share one entry, and it would lead to the later user.
        _refresh_tokens[refresh_token] = access_token;
    }
    void set_public_config(utils::Json config) {
        std::lock_guard guard(_mutex);
        // Replaces the whole answer; fields left out of the new value do not keep their defaults.
        _public_config = std::move(config);
    }
    // The live-minute quota the metering service reports to a signed-in user.
    void set_beta_quota(utils::Json answer) {
        std::lock_guard guard(_mutex);
        _beta_quota = std::move(answer);
    }
    void set_entitlements(utils::Json answer) {
        std::lock_guard guard(_mutex);
        _entitlements = std::move(answer);
    }
    // The next request of `method` `path` (below the service's base) gets
    // this answer instead of the fake's own.
    void answer_once(const std::string& method, const std::string& path, int status, utils::Json body) {
        std::lock_guard guard(_mutex);
        // Answers queued for the same route go out in the order they were added. The key holds no
        // service name, so "GET /healthz" is one queue for the account and live backends. A null
        // body sends a status without content.
        _once[method + " " + path].push_back({status, std::move(body)});
    }

    // The next request of `method` `path` gets its usual answer, but only
    // after `bytes` blanks sent one every `interval`: a server that never
    // falls silent long enough for a read time-out to end the request.
    void drip_once(const std::string& method, const std::string& path, std::chrono::milliseconds interval, int bytes) {
        std::lock_guard guard(_mutex);
        // Kept apart from the one-off answers, so a request may use up one of each: a scripted
        // answer that also trickles. With 20 bytes and 50 ms the blanks alone take at least one
        // second.
        _drips[method + " " + path].push_back({interval, bytes});
    }

    // Returns a copy made under the lock, so a test can go through it while server threads add
    // more. An empty service selects the requests of all three.
    std::vector<BackendRequest> requests(const std::string& service = {}) const {
        std::lock_guard guard(_mutex);
        std::vector<BackendRequest> out;
        for (const auto& r : _requests)
            if (service.empty() || r.service == service) out.push_back(r);
        return out;
    }
    // "METHOD path" of each request of `service`, in order.
    std::vector<std::string> request_lines(const std::string& service) const {
        std::vector<std::string> out;
        for (const auto& r : requests(service)) out.push_back(r.method + " " + r.path);
        return out;
    }
    int count(const std::string& service, const std::string& method, const std::string& path) const {
        int n = 0;
        // The comparison is worked out before the addition, so a request adds 1 only when both
        // method and path match.
        for (const auto& r : requests(service)) n += r.method == method && r.path == path;
        return n;
    }
    // The live backend ends a session on its own (quota spent, overdraft).
    void end_from_server(const std::string& live_session_id, const std::string& reason) {
        std::lock_guard guard(_mutex);
        // An unknown id throws std::out_of_range, which fails the test instead of creating a
        // session.
        FakeLiveSession& s = _sessions.at(live_session_id);
        s.ended = true;
        // The reason reaches the client in the 410 answer to its next display-state push.
        s.end_reason = reason;
    }
    std::vector<FakeLiveSession> sessions() const {
        std::lock_guard guard(_mutex);
        std::vector<FakeLiveSession> out;
        // The map sorts ids as text, so ls-10 comes before ls-2 and the order is not that of
        // creation once there are ten sessions.
        for (const auto& [id, s] : _sessions) out.push_back(s);
        return out;
    }
    std::optional<FakeLiveSession> session(const std::string& live_session_id) const {
        std::lock_guard guard(_mutex);
        const auto it = _sessions.find(live_session_id);
        if (it == _sessions.end()) return std::nullopt;
        // The caller gets a snapshot; later pushes do not show in it.
        return it->second;
    }

    // Handed out by the channel route. A start intent stores whatever entry code the client sends
    // and does not compare it with this one.
    static constexpr const char* ENTRY_CODE = "ENTRY-7";
    static constexpr const char* ENTRY_URL = "https://audience.example/e/ENTRY-7";

private:
    using Json = utils::Json;
    // A null body means a response with a status and no content.
    struct Answer {
        int status = 200;
        Json body;
    };

    static Json error_body(const std::string& code, const std::string& message) {
        return Json{{"error", {{"code", code}, {"message", message}}}};
    }
    static std::string bearer(const httplib::Request& req) {
        const std::string header = req.get_header_value("Authorization");
        // The 7 is the length of "Bearer " with its space. A missing header or another scheme
        // gives an empty string, and the token lookups then decide.
        return header.rfind("Bearer ", 0) == 0 ? header.substr(7) : std::string();
    }
    static long long now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    // "/a/b/c" split into its segments.
    static std::vector<std::string> segments(const std::string& path) {
        std::vector<std::string> out;
        std::string part;
        // The leading slash is skipped so that no empty segment comes first:
        // "/live/sessions/ls-1/end" gives four parts.
        for (char c : path.substr(path.empty() ? 0 : 1)) {
            if (c == '/') {
                out.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        // The last segment has no slash after it to push it, so it is added here; a path that ends
        // in a slash gets an empty last part.
        out.push_back(part);
        return out;
    }

    void route(ScriptedHttpServer& server, const std::string& service) {
        // The service name is captured by value because the handler outlives this call.
        auto handler = [this, service](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                // One lock covers recording, choosing the answer and changing the state, so
                // requests arriving together at the two servers are handled one after the other.
                std::lock_guard guard(_mutex);
                std::string path = req.path;
                std::string kind = service;
                if (service == "account") {
                    if (path.rfind(METER_PREFIX, 0) == 0) {
                        kind = "meter";
                        // Cuts the base off, so "/api/usage/me/beta-quota" is recorded and matched
                        // as "/me/beta-quota".
                        path = path.substr(std::string(METER_PREFIX).size());
                    } else if (path.rfind(ACCOUNT_PREFIX, 0) == 0) {
                        path = path.substr(std::string(ACCOUNT_PREFIX).size());
                    } else {
                        answer = {404, error_body("NOT_FOUND", "outside the account base")};
                        reply(res, answer);
                        return;
                    }
                }
                BackendRequest seen{kind, req.method, path, req.get_header_value("Authorization"), nullptr};
                // The last argument turns parse exceptions off; bad input gives a discarded value
                // instead.
                if (!req.body.empty()) seen.body = Json::parse(req.body, nullptr, false);
                // A body that is not JSON is stored as null, so the routes only have to ask
                // whether it is an object.
                if (seen.body.is_discarded()) seen.body = nullptr;
                _requests.push_back(seen);
                auto& queue = _once[req.method + " " + path];
                if (!queue.empty()) {
                    // A one-off answer bypasses the routes below and leaves the state as it was: a
                    // scripted reply to a start creates no intent and no session.
                    answer = queue.front();
                    queue.pop_front();
                } else {
                    answer = kind == "account" ? account(seen, req) : kind == "meter" ? meter(seen, req) : live(seen, req);
                }
                // Looked up after the answer is chosen, so the route has already changed the state
                // before the first blank is sent.
                auto& drips = _drips[req.method + " " + path];
                if (!drips.empty()) {
                    const Drip drip = drips.front();
                    drips.pop_front();
                    // Only sets up the sending. The blanks go out after this handler has returned
                    // and released the lock, so a slow answer does not hold up other requests.
                    trickle(res, answer, drip);
                    return;
                }
            }
            reply(res, answer);
        };
        // The pattern takes any path, so an unknown route is still recorded and gets the fake's
        // own JSON error.
        server.server().Get(".*", handler);
        server.server().Post(".*", handler);
        server.server().Put(".*", handler);
        server.server().Delete(".*", handler);
    }
    struct Drip {
        std::chrono::milliseconds interval;
        int bytes = 0;
    };
    // Leading blanks are JSON white space, so a reader that waits them out
    // gets the answer whole.
    void trickle(httplib::Response& res, const Answer& answer, const Drip& drip) {
        res.status = answer.status;
        // The blanks are part of the body and so of the announced length: 3 blanks before 10 bytes
        // of JSON make 13.
        const std::string body = std::string(static_cast<std::size_t>(drip.bytes), ' ') +
                                 (answer.body.is_null() ? std::string() : answer.body.dump());
        // The lambda holds its own copies of body and drip, because it runs after this function
        // has returned.
        res.set_content_provider(body.size(), "application/json",
                                 [this, body, drip](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Returning false breaks the transfer off, so closing waits
                                     // for about one interval and not for the rest of the blanks.
                                     if (_closing) return false;
                                     if (offset < static_cast<size_t>(drip.bytes)) {
                                         // The wait comes before each blank, the first included.
                                         std::this_thread::sleep_for(drip.interval);
                                         return sink.write(body.data() + offset, 1);
                                     }
                                     // From the first byte after the blanks on, whatever remains
                                     // is offered in one piece.
                                     return sink.write(body.data() + offset, body.size() - offset);
                                 });
    }
    static void reply(httplib::Response& res, const Answer& answer) {
        res.status = answer.status;
        if (!answer.body.is_null()) res.set_content(answer.body.dump(), "application/json");
    }

    // ---- account backend ----
    Answer account(const BackendRequest& r, const httplib::Request& req) {
        // Health, public configuration and refresh come before the user lookup, so they work
        // without a valid access token.
        const std::string key = r.method + " " + r.path;
        if (key == "GET /healthz") return {200, Json{{"ok", true}}};
        if (key == "GET /public-config") return {200, _public_config};
        if (key == "POST /auth/refresh") {
            // value() throws on anything but an object, hence the check first.
            const std::string refresh = r.body.is_object() ? r.body.value("refresh_token", "") : "";
            const auto it = _refresh_tokens.find(refresh);
            if (it == _refresh_tokens.end()) return {401, error_body("INVALID_REFRESH_TOKEN", "refresh token rejected")};
            // A fresh pair; the old access token stops working, the old refresh token too.
            const int serial = ++_refresh_serial;
            const std::string access = "access-refreshed-" + std::to_string(serial);
            const std::string next_refresh = "refresh-rotated-" + std::to_string(serial);
            // The profile is copied out before its old entry is erased, so the user stays the same
            // under the new token.
            const Json profile = _users[it->second];
            // Has to come before the erase of it below, since it still supplies the old access
            // token here.
            _users.erase(it->second);
            _users[access] = profile;
            _refresh_tokens.erase(it);
            // After the first refresh, access-refreshed-1 and refresh-rotated-1 are the pair in
            // force, and the next refresh must use the latter.
            _refresh_tokens[next_refresh] = access;
            return {200, Json{{"access_token", access}, {"refresh_token", next_refresh}, {"expires_in", 3600},
                              {"token_type", "Bearer"}}};
        }
        const auto user = _users.find(bearer(req));
        // From here on an unknown token gets 401, even on a route that does not exist.
        if (user == _users.end()) return {401, error_body("AUTH_REQUIRED", "Not logged in.")};
        const Json& profile = user->second;
        if (key == "GET /me") return {200, profile};
        // Logout is only acknowledged: the token stays in the user map and goes on working.
        if (key == "POST /me/logout") return {200, Json{{"ok", true}}};
        if (key == "GET /me/entitlements") return {200, _entitlements};
        if (key == "POST /desktop/live-channels/ensure") {
            // The entry token is both inside the channel and beside it.
            const Json entry{{"entry_code", ENTRY_CODE}, {"entry_url", ENTRY_URL}};
            return {200, Json{{"live_channel", {{"channel_id", "ch-1"}, {"entry_code", ENTRY_CODE}, {"entry_token", entry}}},
                              {"entry_token", entry}}};
        }
        if (key == "POST /me/live-tokens") {
            const std::string token = "live-token-" + std::to_string(++_live_token_serial);
            // The live backend checks only that the token is present; the user id is stored beside
            // it but not compared. The expires_in in the answer is reported and not enforced.
            _live_tokens[token] = profile.value("user_id", "");
            return {200, Json{{"access_token", token}, {"expires_in", 900}, {"token_type", "Bearer"}}};
        }
        return {404, error_body("NOT_FOUND", "no route " + key)};
    }

    // ---- metering service ----
    Answer meter(const BackendRequest& r, const httplib::Request& req) {
        // Uses the account backend's user map, so a token replaced by a refresh is refused here as
        // well.
        if (!_users.count(bearer(req))) return {401, error_body("AUTH_REQUIRED", "Not logged in.")};
        if (r.method == "GET" && r.path == "/me/beta-quota") return {200, _beta_quota};
        return {404, error_body("NOT_FOUND", "no meter route " + r.path)};
    }

    // ---- live backend ----
    Answer live(const BackendRequest& r, const httplib::Request& req) {
        const std::vector<std::string> parts = segments(r.path);
        const std::string key = r.method + " " + r.path;
        if (key == "GET /healthz" || key == "GET /readyz") return {200, Json{{"ok", true}}};
        // The segment third from the end is "sessions" in both path forms: second of four in
        // /live/sessions/ls-1/end, third of five in /live/v2/sessions/ls-1/end.
        const bool control_path = parts.size() >= 4 && parts[parts.size() - 3] == "sessions";
        // Control paths skip this check because they carry a controller token, which
        // session_control compares with that of the session.
        if (!control_path && !_live_tokens.count(bearer(req)))
            return {401, error_body("INVALID_LIVE_TOKEN", "live token rejected")};
        if (key == "GET /live/v2/capabilities")
            return {200, Json{{"protocol", "durable-start-v2"},
                              {"controller_lifetime_protocol", "deliberate-takeover-v1"},
                              {"end_protocol", "durable-end-v2"},
                              {"display_state_modes", Json::array({"materialized-full-state-v1"})}}};
        // /live/v2/start-intents/<id>[/cancel|/end]
        if (parts.size() >= 4 && parts[0] == "live" && parts[1] == "v2" && parts[2] == "start-intents")
            return start_intent(r, parts);
        // /live/sessions/<id>/display-state, /live/sessions/<id>/end, /live/v2/sessions/<id>/end
        if (control_path) return session_control(r, req, parts);
        return {404, error_body("NOT_FOUND", "no route " + key)};
    }

    Answer start_intent(const BackendRequest& r, const std::vector<std::string>& parts) {
        // The caller has made sure that there are at least four parts.
        const std::string& id = parts[3];
        const std::string action = parts.size() == 5 ? parts[4] : "";
        auto it = _intents.find(id);
        if (r.method == "POST" && action.empty()) {
            // A repeated POST with the same id gets the same answer but makes no second session
            // and keeps the first body, so a client may retry a start.
            if (it == _intents.end()) {
                Intent intent;
                intent.body = r.body;
                // Intents are not erased, so their number plus one is a fresh id: ls-1, then ls-2.
                intent.live_session_id = "ls-" + std::to_string(_intents.size() + 1);
                FakeLiveSession s;
                s.live_session_id = intent.live_session_id;
                s.intent_id = id;
                s.entry_code = r.body.is_object() ? r.body.value("entry_code", "") : "";
                s.controller_token = "controller-" + intent.live_session_id;
                _sessions[s.live_session_id] = s;
                it = _intents.emplace(id, intent).first;
            }
            // The session is not named here; the client learns its id and controller token from a
            // GET of the intent.
            return {200, Json{{"protocol", "durable-start-v2"}, {"intent_id", id}}};
        }
        if (it == _intents.end()) return {404, error_body("START_INTENT_NOT_FOUND", "unknown start intent")};
        FakeLiveSession& s = _sessions[it->second.live_session_id];
        if (r.method == "GET" && action.empty()) {
            // A cancelled intent reads as ended even while the session's own flag is unset.
            const bool over = s.ended || it->second.cancelled;
            Json mode_config = Json::object();
            const Json& body = it->second.body;
            // The session runs in the display mode the start asked for.
            Json wanted = body.is_object() ? body.value("display_state_mode", Json()) : Json();
            // A string at the top level of the body wins; display_config is looked at only without
            // one.
            if (!wanted.is_string() && body.is_object() && body.contains("display_config") &&
                body["display_config"].is_object())
                wanted = body["display_config"].value("display_state_mode", Json());
            // When neither place names a mode, the answer carries an empty display_config.
            if (wanted.is_string()) mode_config["display_state_mode"] = wanted;
            Json answer{{"protocol", "durable-start-v2"},
                        {"intent_id", it->first},
                        {"controller_lifetime_protocol", "deliberate-takeover-v1"},
                        {"disposition", over ? "ended" : "active"},
                        {"control_disposition", over ? "ENDED" : "CURRENT"},
                        {"observation", "fresh"}};
            // The controller token is given out only while the session is active. next_revision is
            // one above the last accepted, so a client that comes back after revision 4 goes on
            // with 5.
            if (!over)
                answer["result"] = Json{{"live_session_id", s.live_session_id},
                                        {"entry_code", s.entry_code},
                                        {"controller_token", s.controller_token},
                                        {"session_nonce", "nonce-" + s.live_session_id},
                                        {"status", "live"},
                                        {"next_revision", s.accepted_revision + 1},
                                        {"display_config", mode_config}};
            return {200, answer};
        }
        if (r.method == "POST" && (action == "cancel" || action == "end")) {
            it->second.cancelled = true;
            // Only an end closes the session itself, after which pushes get 410; a cancel marks
            // just the intent.
            if (action == "end") s.ended = true;
            return {200, Json{{"protocol", "durable-start-v2"},
                              {"intent_id", it->first},
                              {"disposition", action == "cancel" ? "cancelled" : "ended"},
                              {"cleanup_pending", false}}};
        }
        return {404, error_body("NOT_FOUND", "no start-intent route")};
    }

    Answer session_control(const BackendRequest& r, const httplib::Request& req, const std::vector<std::string>& parts) {
        // Id and action are counted from the end of the path, so the same code serves the plain
        // and the v2 form.
        const std::string& id = parts[parts.size() - 2];
        const std::string& action = parts.back();
        const bool v2 = parts.size() == 5 && parts[1] == "v2";
        auto it = _sessions.find(id);
        if (r.method != "POST" || it == _sessions.end()) return {404, error_body("SESSION_NOT_FOUND", "unknown session")};
        FakeLiveSession& s = it->second;
        // A live token does not work here; the token must be the one made for this very session.
        if (bearer(req) != s.controller_token)
            return {401, error_body("INVALID_CONTROLLER_TOKEN", "controller token rejected")};
        // The push exists only in the plain form; under v2 it falls through to the 404 at the end.
        if (action == "display-state" && !v2) {
            // Checked before the revision, so a stale push to an ended session gets 410 and not
            // 409.
            if (s.ended)
                return {410, Json{{"error", {{"code", "SESSION_ENDED"}, {"message", "the live session has ended"},
                                             {"detail", {{"end_reason", s.end_reason}}}}}}};
            // A push without a revision counts as 0, which the next check refuses.
            const long long revision = r.body.is_object() ? r.body.value("revision", 0LL) : 0;
            // Revisions must grow but may skip: after 3, a 7 is accepted, while a second 3 gets
            // 409 with current_revision 3.
            if (revision <= s.accepted_revision)
                return {409, Json{{"error", {{"code", "STALE_REVISION"}, {"message", "stale revision"},
                                             {"current_revision", s.accepted_revision}}}}};
            s.accepted_revision = revision;
            s.display_states.push_back(r.body);
            return {200, Json{{"ok", true}, {"accepted_revision", revision}, {"duplicate", false},
                              {"server_time_ms", now_ms()}}};
        }
        if (action == "end") {
            s.ended = true;
            // An end may be repeated; each one replaces the reason, including one set by
            // end_from_server.
            s.end_reason = r.body.is_object() ? r.body.value("reason", "") : "";
            if (v2)
                return {200, Json{{"end_protocol", "durable-end-v2"},
                                  {"accepted", true},
                                  {"live_session_id", s.live_session_id},
                                  {"completed", true},
                                  {"cleanup_pending", false}}};
            return {200, Json{{"ok", true}, {"live_session_id", s.live_session_id}, {"status", "ended"}}};
        }
        return {404, error_body("NOT_FOUND", "no session route")};
    }

    struct Intent {
        // The body of the first POST, kept because a later GET reads the display mode from it.
        Json body;
        std::string live_session_id;
        bool cancelled = false;
    };

    // Mutable so that the const readers can lock it too.
    mutable std::mutex _mutex;
    std::vector<BackendRequest> _requests;
    std::map<std::string, std::deque<Answer>> _once;
    std::map<std::string, std::deque<Drip>> _drips;
    // Atomic because the trickling sender reads it without holding the mutex.
    std::atomic<bool> _closing{false};
    std::map<std::string, Json> _users;  // access token -> profile
    std::map<std::string, std::string> _refresh_tokens;
    std::map<std::string, std::string> _live_tokens;  // token -> user id
    int _live_token_serial = 0;
    int _refresh_serial = 0;
    std::map<std::string, Intent> _intents;
    std::map<std::string, FakeLiveSession> _sessions;
    Json _public_config = Json{{"wechat_app_id", "wx-test"},
                               {"cloudbase_env_id", "env-test"},
                               {"cloudbase_auth_access_key", "publishable-key"},
                               {"email_login_enabled", true},
                               {"live_service_open", true},
                               {"live_beta_open", true},
                               {"live_admission_authority", "client_beta_quota"},
                               {"version", 1}};
    // Sent as it stands: the 588 remaining is 600 minus 12 written out by hand, so a test that
    // changes one figure must change the others itself.
    Json _beta_quota = Json{{"can_start", true},       {"warn_level", "none"},        {"quota_minutes", 600},
                            {"used_minutes", 12},      {"remaining_minutes", 588},    {"quota_tier", "beta"},
                            {"hard_stop_enabled", true}, {"start_block_enabled", true}};
    Json _entitlements = Json{{"features", Json::array({Json{{"key", "live_subtitle"}, {"enabled", true}}})}};
    // The servers are declared after the state, so they are built last and destroyed first.
    ScriptedHttpServer _account;
    ScriptedHttpServer _live;
};

}  // namespace tarvo::testing
