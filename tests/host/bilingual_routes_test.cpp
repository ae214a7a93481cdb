// The bilingual routes served by a guarded server on a free loopback port,
// over sessions of a test kind, so that each route's answers, the registry
// and the body limits can be seen over HTTP.
#include "duetgate/duetgate.h"
#include "host/bilingual_routes.h"
#include "host/guarded_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using duetgate::BilingualError;
using duetgate::Json;
using namespace std::chrono_literals;

// A record of what reached the test kind and its sessions. The server handles requests on its own
// threads, so add() takes the lock.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> log;
    void add(std::string what) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
    }
};

class TestSession : public duetgate::Session {
public:
    TestSession(std::string id, std::string data, bool pair, std::shared_ptr<Calls> calls)
        : _id(std::move(id)), _data(std::move(data)), _pair(pair), _calls(std::move(calls)) {}
    std::string session_id() const override { return _id; }
    Json created() override { return Json{{"schemaVersion", "2"}, {"importSessionId", _id}}; }
    Json operate(const std::string& action, const Json& request) override {
        _calls->add(action + " " + _id);
        // The request picks the failure: "profile" gives an error with issues, "reason" one with a
        // reason, and any other value an ordinary exception whose text must not reach the client.
        if (request.contains("fail")) {
            const std::string how = request["fail"];
            if (how == "profile") throw BilingualError("INVALID_PROFILE", {leafmill::v11::Issue{"/profile", "shape"}});
            if (how == "reason") throw BilingualError("INVALID_STEP", {}, std::string("ROLES_NOT_CONFIRMED"));
            throw std::runtime_error("secret detail");
        }
        // Echoes the action, so a test can see which operation a route chose.
        return Json{{"action", action}, {"request", request}};
    }
    std::string original(std::string_view file) override {
        // A one-file session refuses the translation as a malformed request; a two-file session
        // refuses it as a wrong step until one is attached.
        if (file == duetgate::TRANSLATION) {
            if (!_pair) throw BilingualError("MALFORMED_REQUEST");
            if (_translation.empty()) throw BilingualError("INVALID_STEP");
            return _translation;
        }
        return _data;
    }
    Json geometry(std::string_view file) override {
        // Unlike original(), this does not look at _pair, so a one-file session answers
        // INVALID_STEP here. The tests use the difference to see that the session's own error is
        // passed on.
        if (file == duetgate::TRANSLATION && _translation.empty()) throw BilingualError("INVALID_STEP");
        return Json{{"schemaVersion", "1"}, {"pages", Json::array()}};
    }
    Json locations() override { return Json{{"sourceSha256", "x"}}; }
    void close() override { _calls->add("close " + _id); }
    // Tells the routes whether an attachment is allowed; attach_translation() does not check it
    // again.
    bool takes_translation() const override { return _pair; }
    Json attach_translation(std::string data, std::string filename, bool confirmed) override {
        // An empty string means that nothing is attached yet, so a second call is refused and the
        // first translation stays.
        if (!_translation.empty()) throw BilingualError("INVALID_STEP");
        _translation = std::move(data);
        return Json{{"file", "translation"}, {"filename", filename}, {"confirmed", confirmed}};
    }

private:
    std::string _id;
    std::string _data;
    bool _pair;
    std::shared_ptr<Calls> _calls;
    // Empty until attach_translation() succeeds.
    std::string _translation;
};

// Makes a session kind whose loader is steered by the uploaded bytes. Kinds given the same counter
// never hand out the same id, which lets one-file and two-file sessions be looked up through the
// same routes.
duetgate::SessionKind test_kind(bool pair, std::shared_ptr<Calls> calls, std::shared_ptr<std::atomic<int>> counter) {
    duetgate::SessionKind kind;
    kind.media_type = "application/pdf";
    kind.ending = ".pdf";
    kind.make = [pair, calls, counter](std::string data, std::string filename, bool confirmed,
                                       const std::string& version) -> std::shared_ptr<duetgate::Session> {
        // The checks run in this order and before the log and the counter, so a refused upload
        // leaves no "make" entry and uses up no number. "%PDF-costly" passes only with confirmed
        // set; "%PDF-crash" stands for a fault that is not a BilingualError.
        if (data.rfind("%PDF-", 0) != 0) throw BilingualError("INVALID_SOURCE");
        if (data.find("costly") != std::string::npos && !confirmed) throw BilingualError("COST_CONFIRMATION_REQUIRED");
        if (data.find("crash") != std::string::npos) throw std::logic_error("fault");
        calls->add("make " + filename + " " + version);
        // The ids run s1, s2 and so on, across both kinds.
        return std::make_shared<TestSession>("s" + std::to_string(++*counter), std::move(data), pair, calls);
    };
    return kind;
}

// Starts a fresh server for each test on a port the system picks, with the routes mounted under
// "/p". The log and the counter belong to the fixture, so they outlive a restart within a test.
class BilingualRoutes : public ::testing::Test {
protected:
    void SetUp() override { start(false); }
    void TearDown() override { stop(); }

    // The order matters: routes are mounted before the server listens, and the port is known only
    // after binding, so it is handed to the server between the two. The wait at the end keeps a
    // test from sending requests to, or stopping, a server that is not yet running.
    void start(bool offer_v12, importhost::HostLimits limits = {}) {
        server = std::make_unique<importhost::GuardedServer>(limits);
        duetgate::MountOptions options;
        options.one_file = test_kind(false, calls, counter);
        options.two_file = test_kind(true, calls, counter);
        options.offer_v12 = offer_v12;
        duetgate::mount_duetgate(importhost::duetgate_host(*server), "/p", std::move(options));
        port = server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        server->set_bound_port(port);
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(1ms);
    }
    // Does nothing without a server, so a test may call it before start() to change the options.
    // The thread is joined before the server is destroyed, because it still runs inside it.
    void stop() {
        if (!server) return;
        server->stop();
        thread.join();
        server.reset();
    }

    httplib::Result post(const std::string& path, const std::string& body, const std::string& type = "application/pdf") {
        httplib::Client client("127.0.0.1", port);
        return client.Post((base + path).c_str(), body, type.c_str());
    }
    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", port);
        return client.Get((base + path).c_str());
    }
    // For error answers only. A failed connection becomes "no answer", which matches no code and
    // so fails the comparison with a readable text.
    static std::string code_of(const httplib::Result& res) {
        if (!res) return "no answer";
        const Json body = Json::parse(res->body);
        return body["error"]["code"];
    }
    // Gives the new session's id, or an empty string when creation is refused, so one call serves
    // tests of both outcomes.
    std::string create(const std::string& query = "filename=a.pdf&schemaVersion=2", const std::string& body = "%PDF-1.7") {
        auto res = post("/session?" + query, body);
        if (!res || res->status != 200) return "";
        return Json::parse(res->body)["importSessionId"];
    }
    // The two members that operations need, plus `extra`. An extra member of the same name
    // replaces the default.
    Json op(const std::string& id, Json extra = Json::object()) {
        Json out{{"schemaVersion", "2"}, {"importSessionId", id}};
        for (auto& [k, v] : extra.items()) out[k] = v;
        return out;
    }

    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<std::atomic<int>> counter = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<importhost::GuardedServer> server;
    std::thread thread;
    int port = 0;
    // The mount prefix "/p" comes first, then the path of the PDF routes.
    const std::string base = "/p/api/import/pdf/bilingual";
};

// Sends one upload per case and compares the error code. The refusals called MALFORMED_REQUEST
// come from the routes, since the test kind's loader never throws that code.
TEST_F(BilingualRoutes, CreationChecksItsQueryBeforeTheBody) {
    struct Case {
        std::string query;
        std::string type;
        std::string body;
        std::string code;  // empty: created
    };
    // The second case shows what is tolerated: an upper-case ending, a parameter after the media
    // type, and a confirmed costly file. The media type itself must match in case, with no space
    // before the semicolon. "%2F" is decoded before the name is checked, so it counts as a slash.
    // Profile versions 11 and 12 are both refused, as this server does not offer the choice.
    const std::vector<Case> cases = {
        {"filename=a.pdf&schemaVersion=2", "application/pdf", "%PDF-1.7", ""},
        {"filename=A.PDF&schemaVersion=2&confirmed=1", "application/pdf; x=y", "%PDF-costly", ""},
        // The transport version is judged first, whatever else is wrong.
        {"filename=a.pdf", "text/plain", "%PDF-1.7", "UNSUPPORTED_TRANSPORT_VERSION"},
        {"filename=a.pdf&schemaVersion=1", "application/pdf", "%PDF-1.7", "UNSUPPORTED_TRANSPORT_VERSION"},
        {"filename=a.pdf&schemaVersion=2", "Application/PDF", "%PDF-1.7", "MALFORMED_REQUEST"},
        {"filename=a.pdf&schemaVersion=2", "application/pdf ;x", "%PDF-1.7", "MALFORMED_REQUEST"},
        {"filename=a.pdf&schemaVersion=2&other=1", "application/pdf", "%PDF-1.7", "MALFORMED_REQUEST"},
        {"filename=a.pdf&schemaVersion=2&confirmed=yes", "application/pdf", "%PDF-1.7", "MALFORMED_REQUEST"},
        {"filename=a%2Fb.pdf&schemaVersion=2", "application/pdf", "%PDF-1.7", "MALFORMED_REQUEST"},
        {"filename=a.docx&schemaVersion=2", "application/pdf", "%PDF-1.7", "MALFORMED_REQUEST"},
        {"filename=a.pdf&schemaVersion=2&importProfileVersion=11", "application/pdf", "%PDF-1.7", "MALFORMED_REQUEST"},
        {"filename=a.pdf&schemaVersion=2&importProfileVersion=12", "application/pdf", "%PDF-1.7", "MALFORMED_REQUEST"},
        // The loader's refusals, and a fault of ours that stays an incident.
        {"filename=a.pdf&schemaVersion=2", "application/pdf", "", "INVALID_SOURCE"},
        {"filename=a.pdf&schemaVersion=2", "application/pdf", "%PDF-costly", "COST_CONFIRMATION_REQUIRED"},
        {"filename=a.pdf&schemaVersion=2", "application/pdf", "%PDF-crash", "IMPORT_FAILED"},
    };
    for (const auto& c : cases) {
        auto res = post("/session?" + c.query, c.body, c.type);
        ASSERT_TRUE(res) << c.query;
        if (c.code.empty()) {
            EXPECT_EQ(res->status, 200) << c.query << res->body;
            // Success answers must not be cached either, as they carry a session id.
            EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
        } else {
            EXPECT_EQ(code_of(res), c.code) << c.query << " " << c.type;
        }
    }
    // Sent again to look at the whole envelope: an unexpected exception becomes a 500 with an
    // incident id, and its text "fault" appears nowhere in the answer.
    auto crash = post("/session?filename=a.pdf&schemaVersion=2", "%PDF-crash");
    const Json envelope = Json::parse(crash->body);
    EXPECT_EQ(crash->status, 500);
    EXPECT_TRUE(envelope["error"].contains("incidentId"));
    EXPECT_EQ(envelope.dump().find("fault"), std::string::npos) << "no text of the fault reaches the client";
}

TEST_F(BilingualRoutes, ProfileVersionTwelveOnlyWhileOffered) {
    // The fixture has already started a server without version 12, so that one is replaced. The
    // log carries over.
    stop();
    start(true);
    EXPECT_NE(create("filename=a.pdf&schemaVersion=2&importProfileVersion=12"), "");
    // A repeated parameter is refused even when both values agree.
    EXPECT_EQ(create("filename=a.pdf&schemaVersion=2&importProfileVersion=12&importProfileVersion=12"), "");
    // The last entry is still the accepted creation, with its version handed to the loader; the
    // refused one never got that far.
    EXPECT_EQ(calls->log.back(), "make a.pdf 12");
}

// Posts to the operation routes and tells apart three places of refusal: the shape check in the
// route, the session lookup, and the session's own operation.
TEST_F(BilingualRoutes, OperationsReachTheirOwnSessionOperation) {
    const std::string id = create();
    ASSERT_NE(id, "");
    struct Case {
        std::string route;
        std::string body;
        std::string code;  // empty: answered by the operation
    };
    // The shape differs by route: confirm-roles lets an extra member through, compare does not. An
    // offset must be a non-negative integer, so -1 and true are refused. The version and the
    // session id must be strings; the number 2 is not taken for "2". The last three cases get past
    // the shape check and fail inside the session.
    const std::vector<Case> cases = {
        {"prepare", op(id).dump(), ""},
        {"confirm-roles", op(id, {{"extra", 1}}).dump(), ""},
        {"compare-cancel", op(id).dump(), ""},
        {"compare-groups", op(id, {{"comparisonRevision", "r"}, {"offset", 0}}).dump(), ""},
        {"compare-groups", op(id, {{"comparisonRevision", "r"}, {"offset", -1}}).dump(), "MALFORMED_REQUEST"},
        {"compare-groups", op(id, {{"comparisonRevision", "r"}, {"offset", true}}).dump(), "MALFORMED_REQUEST"},
        {"compare-groups", op(id, {{"comparisonRevision", 1}, {"offset", 0}}).dump(), "MALFORMED_REQUEST"},
        {"compare-cancel", op(id, {{"file", "other"}}).dump(), "MALFORMED_REQUEST"},
        // The shape is judged before the session is looked up.
        {"compare", op("nobody", {{"extra", 1}}).dump(), "MALFORMED_REQUEST"},
        {"apply", op("nobody").dump(), "SESSION_UNAVAILABLE"},
        {"apply", "[1]", "MALFORMED_REQUEST"},
        {"apply", "{broken", "MALFORMED_REQUEST"},
        {"apply", "", "MALFORMED_REQUEST"},
        {"apply", Json{{"schemaVersion", 2}, {"importSessionId", id}}.dump(), "MALFORMED_REQUEST"},
        {"apply", Json{{"schemaVersion", "2"}, {"importSessionId", 1}}.dump(), "MALFORMED_REQUEST"},
        {"apply", std::string(100, '[') + std::string(100, ']'), "MALFORMED_REQUEST"},
        {"review-roles", op(id, {{"fail", "reason"}}).dump(), "INVALID_STEP"},
        {"format-preview", op(id, {{"fail", "profile"}}).dump(), "INVALID_PROFILE"},
        {"apply", op(id, {{"fail", "fault"}}).dump(), "IMPORT_FAILED"},
    };
    for (const auto& c : cases) {
        // The query names another operation on purpose; only the path may decide.
        auto res = post("/session/" + c.route + "?operation=apply", c.body, "application/json");
        ASSERT_TRUE(res) << c.route;
        if (c.code.empty()) {
            ASSERT_EQ(res->status, 200) << c.route << res->body;
            std::string action = c.route;
            // Routes are written with hyphens and actions with underscores: "confirm-roles" must
            // arrive as "confirm_roles".
            std::replace(action.begin(), action.end(), '-', '_');
            EXPECT_EQ(Json::parse(res->body)["action"], action) << "the route's own operation, whatever the query";
        } else {
            EXPECT_EQ(code_of(res), c.code) << c.route << " " << c.body.substr(0, 80);
        }
    }
    const Json reason = Json::parse(post("/session/review-roles", op(id, {{"fail", "reason"}}).dump(),
                                         "application/json")->body);
    // Compares the whole error object, so an unwanted extra member, such as an incident id, would
    // fail too.
    EXPECT_EQ(reason["error"], (Json{{"code", "INVALID_STEP"}, {"reason", "ROLES_NOT_CONFIRMED"}}));
    const Json profile = Json::parse(post("/session/format-preview", op(id, {{"fail", "profile"}}).dump(),
                                          "application/json")->body);
    // Each issue keeps its path and reason, so a client can point at the faulty part of the
    // profile.
    EXPECT_EQ(profile["error"]["issues"], (Json::array({{{"path", "/profile"}, {"reason", "shape"}}})));
}

// Follows a one-file and a two-file session side by side through reading, attaching and
// cancelling. Both are read through the same "/session/" routes; only creation and attachment have
// "/pair/" in their path.
TEST_F(BilingualRoutes, FilesGeometryLocationsAndCancel) {
    const std::string one = create("filename=a.pdf&schemaVersion=2", "%PDF-one");
    auto pair = post("/pair/session?filename=b.pdf&schemaVersion=2", "%PDF-pair");
    ASSERT_EQ(pair->status, 200);
    const std::string two = Json::parse(pair->body)["importSessionId"];

    auto source = get("/session/" + one + "/source");
    EXPECT_EQ(source->body, "%PDF-one");
    EXPECT_EQ(source->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(source->get_header_value("Cache-Control"), "no-store");
    // The two codes differ because the test session's original() and geometry() refuse
    // differently; the routes hand on whichever they get.
    EXPECT_EQ(code_of(get("/session/" + one + "/translation")), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of(get("/session/" + one + "/translation/geometry")), "INVALID_STEP");
    EXPECT_EQ(get("/session/" + one + "/source/geometry")->status, 200);
    EXPECT_EQ(code_of(get("/session/" + two + "/translation")), "INVALID_STEP");

    // The translation goes to two-file sessions only.
    EXPECT_EQ(code_of(post("/pair/session/" + one + "/translation?filename=t.pdf", "%PDF-t")), "MALFORMED_REQUEST");
    // The attach route has its own set of query parameters: schemaVersion, required at creation,
    // is one too many here.
    EXPECT_EQ(code_of(post("/pair/session/" + two + "/translation?filename=t.pdf&schemaVersion=2", "%PDF-t")),
              "MALFORMED_REQUEST");
    EXPECT_EQ(code_of(post("/pair/session/nobody/translation?filename=t.pdf", "%PDF-t")), "SESSION_UNAVAILABLE");
    // The refused attempts before this have attached nothing, so the step is still open.
    // "confirmed=1" in the query reaches the session as true.
    auto attached = post("/pair/session/" + two + "/translation?filename=t.pdf&confirmed=1", "%PDF-t");
    ASSERT_EQ(attached->status, 200) << attached->body;
    EXPECT_EQ(Json::parse(attached->body)["confirmed"], true);
    EXPECT_EQ(code_of(post("/pair/session/" + two + "/translation?filename=u.pdf", "%PDF-u")), "INVALID_STEP");
    // Still the first translation, "%PDF-t", not the refused "%PDF-u".
    EXPECT_EQ(get("/session/" + two + "/translation")->body, "%PDF-t");
    EXPECT_EQ(Json::parse(get("/desktop/" + two + "/locations")->body)["sourceSha256"], "x");

    httplib::Client client("127.0.0.1", port);
    auto cancelled = client.Delete((base + "/session/" + one).c_str());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, 204);
    // Cancelling closes the session as well as removing it. Nothing is logged after the close, so
    // it is the last entry.
    EXPECT_EQ(calls->log.back(), "close " + one);
    // Cancelling twice gives the same answer, so a client may repeat the request without harm.
    EXPECT_EQ(client.Delete((base + "/session/" + one).c_str())->status, 204) << "an unknown session is no error";
    EXPECT_EQ(code_of(get("/session/" + one + "/source")), "SESSION_UNAVAILABLE");
    EXPECT_EQ(code_of(get("/desktop/" + one + "/locations")), "SESSION_UNAVAILABLE");
    EXPECT_EQ(get("/session/" + one + "/source/extra")->status, 404);
    EXPECT_EQ(get("/session//source")->status, 404);
}

// At most four sessions are kept, and reading one counts as use. Created as s1 to s4, the order of
// age becomes s2, s3, s4, s1 after the read, so the fifth pushes out s2 and not the first one
// made.
TEST_F(BilingualRoutes, AFifthSessionForgetsTheLeastRecentlyUsed) {
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(create());
    ASSERT_EQ(get("/session/" + ids[0] + "/source")->status, 200);  // now ids[1] is the oldest
    const std::string fifth = create();
    EXPECT_EQ(get("/session/" + fifth + "/source")->status, 200);
    EXPECT_EQ(get("/session/" + ids[0] + "/source")->status, 200);
    EXPECT_EQ(code_of(get("/session/" + ids[1] + "/source")), "SESSION_UNAVAILABLE");
}

// One request written by hand: `head`, then `body` in pieces `pause` apart,
// optionally hanging up before the end. Returns the answer's body.
std::string raw_exchange(int port, const std::string& head, const std::string& body, std::size_t piece,
                         std::chrono::milliseconds pause, bool hang_up_early) {
    // A plain socket is used because the HTTP client could not send a body slowly or leave it
    // unfinished.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // With 64 bytes in pieces of 16, hanging up early sends three pieces, 48 bytes, and stops
    // before the fourth. Only the sending side is shut down then, so the answer can still be read.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (hang_up_early && at + piece >= body.size()) {
            ::shutdown(fd, SHUT_WR);
            break;
        }
        std::this_thread::sleep_for(pause);
        // The server may answer and close before the body is complete. A failed send therefore
        // ends the loop rather than the exchange, and MSG_NOSIGNAL keeps it from raising SIGPIPE,
        // which would end the test program.
        if (::send(fd, body.data() + at, std::min(piece, body.size() - at), MSG_NOSIGNAL) < 0) break;
    }
    std::string answer;
    char buffer[4096];
    // Reads until the server closes the connection or an error occurs, as the answer's length is
    // not parsed. The function returns only then.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto split = answer.find("\r\n\r\n");
    // Skips the four bytes of the blank line that ends the headers. Without such a line, whatever
    // arrived is returned, so a failing test can print it.
    return split == std::string::npos ? answer : answer.substr(split + 4);
}

TEST_F(BilingualRoutes, UploadBodiesAreBoundedInSizeAndTime) {
    // At the limit the body is taken whole; one byte more is refused.
    std::string limit(duetgate::MAX_UPLOAD_BYTES, 'x');
    // Replaces five bytes with five, so the length stays exactly at the limit while the loader
    // accepts the start.
    limit.replace(0, 5, "%PDF-");
    EXPECT_EQ(post("/session?filename=a.pdf&schemaVersion=2", limit)->status, 200);
    limit.push_back('x');
    EXPECT_EQ(code_of(post("/session?filename=a.pdf&schemaVersion=2", limit)), "RESOURCE_LIMIT");
    // Releases the large buffer before the rest of the test; clear() alone would keep the memory.
    limit.clear();
    limit.shrink_to_fit();

    // The announced length is a parameter of its own, so a request can promise more than it sends.
    const auto head = [&](std::size_t length) {
        return "POST " + base + "/session?filename=a.pdf&schemaVersion=2 HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(port) + "\r\nContent-Type: application/pdf\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    // A client that goes away before its body is complete.
    const std::string cut = raw_exchange(port, head(64), std::string(64, 'x'), 16, 0ms, true);
    EXPECT_EQ(Json::parse(cut)["error"]["code"], "INVALID_SOURCE") << cut;
}

// Does not use the fixture, because the routes' deadline has to be changed while they are being
// mounted.
TEST(BilingualRoutesDeadline, ABodyStillArrivingAfterTheUploadDeadlineTimesOut) {
    // The route's deadline is its own: the server's request deadline is far longer.
    importhost::HostLimits limits;
    limits.read_timeout_seconds = 1;
    importhost::GuardedServer server(limits);
    duetgate::Host host = importhost::duetgate_host(server);
    // Keeps the host's own function before replacing it; a wrapper calling host.add_route would
    // call itself without end.
    const auto add = host.add_route;
    // Must be in place before mount_duetgate(), which registers the routes through it. Routes
    // without a body deadline pass unchanged; the others get 300 ms, so the test need not wait for
    // the real one.
    host.add_route = [add](duetgate::Route r) {
        if (r.body_deadline) r.body_deadline = 300ms;
        add(std::move(r));
    };
    duetgate::MountOptions options;
    // Only the one-file kind is set, as a single creation route is enough here.
    options.one_file = test_kind(false, std::make_shared<Calls>(), std::make_shared<std::atomic<int>>(0));
    duetgate::mount_duetgate(host, "", std::move(options));
    const int port = server.bind_to_any_port("127.0.0.1");
    server.set_bound_port(port);
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    const std::string head = "POST /api/import/pdf/bilingual/session?filename=a.pdf&schemaVersion=2 HTTP/1.1\r\nHost: "
                             "127.0.0.1:" +
                             std::to_string(port) + "\r\nContent-Type: application/pdf\r\nContent-Length: 40\r\n\r\n";
    const auto started = std::chrono::steady_clock::now();
    // Forty bytes in pieces of four at 100 ms apart take about a second, so the 300 ms run out
    // after roughly three pieces. Data keeps arriving throughout, so it is the total time that
    // ends the upload, not a silent client. Taken whole, this body would give INVALID_SOURCE,
    // since it lacks the "%PDF-" start.
    const std::string answer = raw_exchange(port, head, std::string(40, 'x'), 4, 100ms, false);
    EXPECT_EQ(Json::parse(answer)["error"]["code"], "IMPORT_TIMEOUT") << answer;
    // A loose upper bound: the answer must come, and the connection close, without a long wait,
    // while a slow machine still passes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // The serving thread refers to the local server, so it has to end before the server goes out
    // of scope.
    server.stop();
    serving.join();
}

}  // namespace
