// One capture upload tick at a time against a scripted loopback capture
// service: signing and payload, settling each kind of answer, backoff that
// survives a restart (the state lives in the status file), clock-skew
// retry, and the purge and deletion races.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <deque>
#include <fstream>
#include <mutex>

#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/online_service/capture_upload.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::core::online_service {
namespace {

namespace fs = std::filesystem;

// Start of the test clock in seconds. It is a whole number, so the time header reads exactly
// "1700000000", and expected waits can be written as T0 plus a number of seconds.
constexpr double T0 = 1700000000.0;

// Stops at the first code other than Z_OK and returns what it has. Its caller compares the
// complete text, so a body that ends early fails there.
std::string gunzip(const std::string& data) {
    z_stream s{};
    // The 16 added to the window bits selects the gzip wrapper.
    inflateInit2(&s, 15 + 16);
    std::string out;
    char buffer[65536];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
    }
    inflateEnd(&s);
    return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, which is not valid JSON, so tests that may have no
// status file check for it before parsing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One scripted reply. The defaults describe a 200 with an empty body, which by itself doesn't
// confirm an upload.
struct Answer {
    int status = 200;
    std::string body;  // "{id}" is replaced by the request's upload id
    // Left empty, no Retry-After header is sent at all.
    std::string retry_after;
};

// Copies of what the handler saw, because the request object belongs to the server's own call.
struct Received {
    httplib::Headers headers;
    std::string body;
};

// Joins a temporary upload root, a loopback server and a clock that the test moves by hand. The
// handler runs on the server's side while the test waits in tick(), so the list of requests and
// the script are guarded by mutex.
struct CaptureService {
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString()) / cue_capture::UPLOAD_ROOT_DIR_NAME;
    testing::ScriptedHttpServer http;
    std::mutex mutex;
    // Replies taken from the front, one per request. Once it is empty, fallback answers every
    // further request.
    std::deque<Answer> script;
    Answer fallback{200, R"({"upload_id":"{id}"})", ""};
    std::vector<Received> received;
    // Runs after the request is recorded and before the reply is written, which lets a test change
    // the disk while an upload is in flight.
    std::function<void()> on_request;
    double now = T0;

    // The route is registered before the server starts, so the first request already finds it.
    CaptureService() {
        fs::create_directories(root);
        http.server().Post("/api/user/capture/cue-timing/v1", [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                // The lock covers only the list and the script. It is released before on_request
                // runs, so a callback may call requests() without a deadlock.
                std::lock_guard lock(mutex);
                received.push_back({req.headers, req.body});
                if (!script.empty()) {
                    answer = script.front();
                    script.pop_front();
                } else {
                    answer = fallback;
                }
            }
            if (on_request) on_request();
            std::string body = answer.body;
            const auto at = body.find("{id}");
            // Replaces the 4 characters of the placeholder with the id from the request header, so
            // the reply confirms whichever session was sent. Only the first placeholder is
            // replaced.
            if (at != std::string::npos) body.replace(at, 4, req.get_header_value("X-Tarvo-Capture-Upload"));
            res.status = answer.status;
            // Gives the redirect a target, so a client that followed it would end with a different
            // answer than the 302.
            if (answer.status == 302) res.set_header("Location", "/elsewhere");
            if (!answer.retry_after.empty()) res.set_header("Retry-After", answer.retry_after);
            res.set_content(body, "application/json");
        });
        http.start();
        set_capture_key_loader([] { return CaptureKeyComponent{{"KEY_ID", "kid-1"}, {"KEY", "secret"}}; });
    }
    // The key loader is shared by the whole process and has to be reset for the tests that follow.
    ~CaptureService() { set_capture_key_loader({}); }

    LaneRuntime runtime() {
        // The base ends in a slash on purpose. It must be trimmed before the capture path is
        // added, or the request would miss the registered route.
        const std::string base = http.url(QStringLiteral("/api/user/")).toStdString();
        return LaneRuntime{[] { return std::optional<LaneToken>(); }, [base] { return base; }};
    }
    // Runs one complete tick and returns its outcome. The clock lambda reads now at the time of
    // the call, so a test moves time by changing that field. No state is passed between ticks, so
    // each one acts like a fresh start that knows only the disk.
    std::string tick() {
        return run_capture_upload_tick(runtime(), Json{{"root", root.string()}}, {}, [this] { return now; })["status"];
    }
    // Builds a pending session that is age seconds old. Passing nullopt for events leaves the
    // events file out, which makes the session unreadable for the upload.
    fs::path session(const std::string& id, const std::optional<std::string>& events = std::string("{\"cue\":1}\n"),
                     double age = 0) {
        const fs::path path = root / id;
        fs::create_directories(path);
        const Json manifest{{"tier", "cue_ids"}, {"upload_id", id}, {"upload_state", "pending"}, {"run_id", "r1"},
                            {"cues", 3}};
        write_file(path / cue_capture::SESSION_FILE, manifest.dump());
        // The session folder is deleted after a successful send, so a copy is kept outside the
        // root for rebuilding the expected body. Each call overwrites it, so it matches only the
        // latest session.
        write_file(root / ".." / "manifest_copy.json", manifest.dump());
        if (events) write_file(path / cue_capture::EVENTS_FILE, *events);
        // Has to come last: creating files in the folder updates its time and would undo the
        // ageing. The real clock is used here, which is enough because only the order among
        // sessions matters.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(static_cast<int>(age)));
        return path;
    }
    // Needs an existing status file; without one the parse throws and the test fails.
    Json status() const { return Json::parse(read_file(root / cue_capture::STATUS_FILE)); }
    std::size_t requests() {
        std::lock_guard lock(mutex);
        return received.size();
    }
};

// 32 lower-case hex digits each, the only form of id that the upload accepts as a session folder.
const std::string A(32, 'a');
const std::string B(32, 'b');
const std::string C(32, 'c');

TEST(CaptureUploadTick, SendsOneSignedSessionAndDeletesIt) {
    CaptureService service;
    // No final line feed, to show that the events bytes are sent as they are.
    service.session(A, std::string("{\"e\":1}\n{\"e\":2}"));
    EXPECT_EQ(service.tick(), "sent");
    ASSERT_EQ(service.requests(), 1u);
    // Read without the lock, which works because the only request was finished when tick()
    // returned.
    const Received& r = service.received[0];
    // Dereferences the result of find(), so it may be used only for headers that are known to be
    // present.
    auto header = [&r](const char* name) { return r.headers.find(name)->second; };
    EXPECT_EQ(header("Content-Type"), "application/x-ndjson");
    EXPECT_EQ(header("Content-Encoding"), "gzip");
    EXPECT_EQ(header("X-Tarvo-Capture-Key"), "kid-1");
    EXPECT_EQ(header("X-Tarvo-Capture-Time"), "1700000000");
    EXPECT_EQ(header("X-Tarvo-Capture-Upload"), A);
    EXPECT_EQ(header("User-Agent"), "Tarvo-Capture");
    // The upload is identified by its signature alone; no lane token is sent along.
    EXPECT_EQ(r.headers.count("Authorization"), 0u);
    // The loopback server hands the handler the body already inflated; the
    // gzip bytes on the wire are the deterministic body built from the session.
    const std::string expected_raw =
        "{\"tier\":\"cue_ids\",\"upload_id\":\"" + A + "\",\"cues\":3}\n{\"e\":1}\n{\"e\":2}";
    EXPECT_EQ(r.body, expected_raw);
    // The body is rebuilt from the manifest copy. This works only because the same input
    // compresses to the same bytes every time.
    const auto wire = build_payload(Json::parse(read_file(service.root / ".." / "manifest_copy.json")),
                                    "{\"e\":1}\n{\"e\":2}");
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(gunzip(*wire), expected_raw);
    const std::string digest =
        QCryptographicHash::hash(QByteArray::fromStdString(*wire), QCryptographicHash::Sha256).toHex().toStdString();
    // The digest is taken over the compressed bytes, not the text. The signatures match only if
    // the body that was signed is byte for byte the one rebuilt here.
    EXPECT_EQ(header("X-Tarvo-Capture-Signature"), sign("secret", signing_text("kid-1", 1700000000, A, digest)));
    EXPECT_FALSE(fs::exists(service.root / A));
    // Nothing changed in the upload status, so no status file was written.
    EXPECT_FALSE(fs::exists(service.root / cue_capture::STATUS_FILE));
    // With the session deleted, a second tick finds nothing to send.
    EXPECT_EQ(service.tick(), "idle");
}

TEST(CaptureUploadTick, BackoffGrowsAcrossRestartsAndASuccessResetsIt) {
    CaptureService service;
    service.session(A);
    service.fallback = {500, "{}", ""};
    // Each failure doubles the wait, starting at one hour: 3600, 7200 and so on up to 57600. The
    // next doubling would be 115200, which is cut to one day, 86400, and stays there.
    const double waits[] = {3600, 7200, 14400, 28800, 57600, 86400, 86400};
    for (double wait : waits) {
        SCOPED_TRACE(wait);
        testing::LogCapture log;
        EXPECT_EQ(service.tick(), "retry");
        EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture upload refused: HTTP 500")), 1);
        // The stored time is absolute, so the wait still holds for a worker that starts later and
        // reads only the file.
        EXPECT_DOUBLE_EQ(service.status()["next_attempt_at"].get<double>(), service.now + wait);
        // A later start of the worker still waits.
        service.now += wait - 1;
        const std::size_t before = service.requests();
        EXPECT_EQ(service.tick(), "backoff");
        EXPECT_EQ(service.requests(), before);
        service.now += 1;
    }
    EXPECT_EQ(service.status()["failures"], 7);
    EXPECT_EQ(service.status()["session_failures"][A], 7);
    service.fallback = {200, R"({"upload_id":"{id}"})", ""};
    EXPECT_EQ(service.tick(), "sent");
    // A success clears the total count, the waiting time and the session's own count together, so
    // the next failure starts again at one hour.
    EXPECT_EQ(service.status()["failures"], 0);
    EXPECT_EQ(service.status()["next_attempt_at"], 0);
    EXPECT_EQ(service.status()["session_failures"], Json::object());
}

// Retry-After can only lengthen the wait. Three days (259200) beats the first backoff of 3600,
// thirty days are cut to seven (604800), and 30 seconds or the word "soon" leave the 3600 in
// place.
TEST(CaptureUploadTick, RetryAfterLengthensTheWaitUpToSevenDays) {
    struct Row {
        const char* retry_after;
        double wait;
    } rows[] = {{"259200", 259200}, {"2592000", 604800}, {"30", 3600}, {"soon", 3600}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.retry_after);
        // A new service for each row, so each failure is the first one and the tick's own wait is
        // 3600.
        CaptureService service;
        service.session(A);
        service.fallback = {503, "", row.retry_after};
        EXPECT_EQ(service.tick(), "retry");
        EXPECT_DOUBLE_EQ(service.status()["next_attempt_at"].get<double>(), T0 + row.wait);
    }
}

TEST(CaptureUploadTick, ClockSkewGetsExactlyOneMoreSendOnTheServersClock) {
    // The fraction is there to show that the time is cut, not rounded: 1700000500.7 is sent as
    // 1700000500.
    const std::string skew = R"({"error":{"code":"clock_skew","server_time":1700000500.7}})";
    {
        CaptureService service;
        service.session(A);
        // Only the first request gets the 401. The second falls through to the default answer,
        // which confirms the upload.
        service.script = {{401, skew, ""}};
        EXPECT_EQ(service.tick(), "sent");
        ASSERT_EQ(service.requests(), 2u);
        EXPECT_EQ(service.received[1].headers.find("X-Tarvo-Capture-Time")->second, "1700000500");
        // The time is part of the signed text, so the second send needs a new signature, while the
        // body stays the same.
        EXPECT_NE(service.received[0].headers.find("X-Tarvo-Capture-Signature")->second,
                  service.received[1].headers.find("X-Tarvo-Capture-Signature")->second);
        EXPECT_EQ(service.received[0].body, service.received[1].body);
    }
    {
        CaptureService service;
        service.session(A);
        // Now every answer reports skew. After the second send the tick gives up and counts a
        // retry, so it can't loop on a server that keeps refusing.
        service.fallback = {401, skew, ""};
        EXPECT_EQ(service.tick(), "retry");
        EXPECT_EQ(service.requests(), 2u);
    }
    {
        CaptureService service;
        service.session(A);
        // A server_time of true is no usable time, so there is no second send at all.
        service.fallback = {401, R"({"error":{"code":"clock_skew","server_time":true}})", ""};
        EXPECT_EQ(service.tick(), "retry");
        EXPECT_EQ(service.requests(), 1u);
    }
}

TEST(CaptureUploadTick, AnswersSettleByStatusAndCode) {
    // An outcome needs the right status together with the right code: key_revoked under 401
    // revokes, under 409 it is an ordinary retry. The code may stand at the top level or inside
    // "error". A 200 counts as sent only with the session's own upload id at the top level of an
    // answer that isn't too long.
    struct Row {
        const char* name;
        Answer answer;
        const char* outcome;
        // Only a session that the service calls invalid is deleted. In the other rows it stays on
        // disk for a later attempt.
        bool session_kept;
        const char* refused_line;  // nullptr: none
    } rows[] = {
        {"revoked nested", {401, R"({"error":{"code":"key_revoked"}})", ""}, "revoked", true, nullptr},
        {"revoked top level", {401, R"({"code":"key_revoked"})", ""}, "revoked", true, nullptr},
        {"capture stopped", {410, R"({"error":{"code":"capture_stopped"}})", ""}, "stopped", true, nullptr},
        {"schema unsupported", {422, R"({"code":"schema_unsupported"})", ""}, "stopped", true, nullptr},
        {"invalid 413", {413, R"({"error":{"code":"session_invalid"}})", ""}, "rejected", false, nullptr},
        {"invalid 422", {422, R"({"error":{"code":"session_invalid"}})", ""}, "rejected", false, nullptr},
        {"413 other code", {413, R"({"error":{"code":"too_big"}})", ""}, "retry", true, "HTTP 413"},
        {"redirect", {302, "", ""}, "retry", true, "HTTP 302"},
        {"200 without upload id", {200, "{}", ""}, "retry", true, "HTTP 200"},
        {"200 other upload id", {200, R"({"upload_id":"ffffffffffffffffffffffffffffffff"})", ""}, "retry", true,
         "HTTP 200"},
        {"upload id only inside error", {200, R"({"error":{"upload_id":"{id}"}})", ""}, "retry", true, "HTTP 200"},
        {"over-long answer", {200, R"({"upload_id":"{id}","pad":")" + std::string(70000, 'p') + "\"}", ""}, "retry",
         true, "HTTP 200"},
        {"409", {409, R"({"code":"key_revoked"})", ""}, "retry", true, "HTTP 409"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CaptureService service;
        service.session(A);
        service.fallback = row.answer;
        testing::LogCapture log;
        EXPECT_EQ(service.tick(), row.outcome);
        EXPECT_EQ(fs::exists(service.root / A), row.session_kept);
        // The refused line belongs to retries only, once per tick. Revoked, stopped and rejected
        // have their own outcomes and don't write it.
        EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture upload refused")), row.refused_line ? 1 : 0);
        if (row.refused_line) {
            EXPECT_EQ(log.count_containing(QString::fromUtf8(row.refused_line)), 1);
        }
        // Neither the session id nor the key id may reach the log, whatever the answer was.
        EXPECT_EQ(log.count_containing(QString::fromStdString(A)), 0);
        EXPECT_EQ(log.count_containing(QStringLiteral("kid-1")), 0);
        // Only a retry counts a failure; the others keep failures and backoff.
        const bool written = fs::exists(service.root / cue_capture::STATUS_FILE);
        EXPECT_EQ(written ? service.status()["failures"].get<int>() : 0, std::string(row.outcome) == "retry" ? 1 : 0);
        if (std::string(row.outcome) == "stopped") {
            EXPECT_DOUBLE_EQ(service.status()["stopped_until"].get<double>(), T0 + PAUSE_SECONDS);
        }
    }
}

TEST(CaptureUploadTick, RevokedKeyAndPauseHoldWithoutRequests) {
    CaptureService service;
    service.session(A);
    service.fallback = {401, R"({"error":{"code":"key_revoked"}})", ""};
    EXPECT_EQ(service.tick(), "revoked");
    EXPECT_EQ(service.status()["revoked_key_id"], "kid-1");
    // The session is still pending, but the revoked key id in the status file stops this tick
    // before it sends anything.
    EXPECT_EQ(service.tick(), "revoked");
    EXPECT_EQ(service.requests(), 1u);
    // A build with another key id is not affected.
    set_capture_key_loader([] { return CaptureKeyComponent{{"KEY_ID", "kid-2"}, {"KEY", "secret"}}; });
    service.fallback = {200, R"({"upload_id":"{id}"})", ""};
    Json status = service.status();
    // Sets the pause to end before the backoff, so that moving the clock passes through both in
    // turn: at T0 both hold, at T0 + 15 only the backoff, at T0 + 20 neither.
    status["stopped_until"] = T0 + 10;
    status["next_attempt_at"] = T0 + 20;
    write_file(service.root / cue_capture::STATUS_FILE, status.dump());
    EXPECT_EQ(service.tick(), "stopped");  // pause comes before backoff
    service.now = T0 + 15;
    EXPECT_EQ(service.tick(), "backoff");
    // Exactly the stored time, which already counts as due.
    service.now = T0 + 20;
    EXPECT_EQ(service.tick(), "sent");
}

TEST(CaptureUploadTick, EarlyOutcomes) {
    CaptureService service;
    // A session is waiting, so the outcomes below come from the checks themselves and not from an
    // empty root.
    service.session(A);
    // The path has the required last part but doesn't exist. That is "idle", while a relative path
    // is refused as "no_root".
    const std::string missing = (fs::path(service.dir.path().toStdString()) / "gone" / "cue_capture_upload").string();
    EXPECT_EQ(run_capture_upload_tick(service.runtime(), Json{{"root", missing}})["status"], "idle");
    EXPECT_EQ(run_capture_upload_tick(service.runtime(), Json{{"root", "relative/cue_capture_upload"}})["status"],
              "no_root");
    // Plain http to a host that isn't loopback gives no upload address, so the tick ends before
    // any request.
    const LaneRuntime unsafe{[] { return std::optional<LaneToken>(); }, [] { return std::string("http://b.example"); }};
    EXPECT_EQ(run_capture_upload_tick(unsafe, Json{{"root", service.root.string()}})["status"], "no_endpoint");
    // Replaces the loader that the service set up; the service's destructor clears this one as
    // well.
    set_capture_key_loader([] { return std::optional<CaptureKeyComponent>(); });
    EXPECT_EQ(service.tick(), "no_key");
    EXPECT_EQ(service.requests(), 0u);
}

TEST(CaptureUploadTick, PurgeMarkerStopsEverythingAndLeavesTheStatusAlone) {
    CaptureService service;
    service.session(A);
    // B has no folder, so an ordinary tick would drop its count and rewrite the file. Finding the
    // status unchanged shows that the purge marker is obeyed before that cleanup.
    const Json stale{{"next_attempt_at", 0}, {"failures", 1}, {"session_failures", {{B, 4}}}, {"stopped_until", 0},
                     {"revoked_key_id", nullptr}};
    write_file(service.root / cue_capture::STATUS_FILE, stale.dump());
    write_file(service.root / cue_capture::PURGING_FILE, "");
    EXPECT_EQ(service.tick(), "purging");
    EXPECT_EQ(service.status(), stale);
    EXPECT_EQ(service.requests(), 0u);
}

TEST(CaptureUploadTick, StaleFailureCountsAreDroppedEvenWhenBackingOff) {
    CaptureService service;
    service.session(A);
    // A has a folder and B has none, so only A's count may survive. The cleanup is saved even
    // though the tick then only waits.
    const Json stored{{"next_attempt_at", T0 + 100}, {"failures", 1}, {"session_failures", {{B, 4}, {A, 1}}},
                      {"stopped_until", 0}, {"revoked_key_id", nullptr}};
    write_file(service.root / cue_capture::STATUS_FILE, stored.dump());
    EXPECT_EQ(service.tick(), "backoff");
    EXPECT_EQ(service.status()["session_failures"], Json({{A, 1}}));
    // A tick that changes nothing leaves the file as it is.
    const auto written = fs::last_write_time(service.root / cue_capture::STATUS_FILE);
    const std::string text = read_file(service.root / cue_capture::STATUS_FILE);
    EXPECT_EQ(service.tick(), "backoff");
    EXPECT_EQ(read_file(service.root / cue_capture::STATUS_FILE), text);
    EXPECT_EQ(fs::last_write_time(service.root / cue_capture::STATUS_FILE), written);
}

TEST(CaptureUploadTick, UnreadableSessionsAreSkippedAndOversizeOnesDeleted) {
    CaptureService service;
    // The three sessions are tried in order of age within one tick. A stays because its events
    // can't be read, B is deleted without a request since its events alone pass the raw limit by
    // one byte, and C is sent.
    service.session(A, std::nullopt, 300);                                // oldest, no events: skipped
    service.session(B, std::string(MAX_RAW_BYTES + 1, 'x'), 200);         // oversize: deleted
    service.session(C, std::string("{}\n"), 100);                         // sent
    EXPECT_EQ(service.tick(), "sent");
    ASSERT_EQ(service.requests(), 1u);
    EXPECT_EQ(service.received[0].headers.find("X-Tarvo-Capture-Upload")->second, C);
    EXPECT_TRUE(fs::exists(service.root / A));
    EXPECT_FALSE(fs::exists(service.root / B));
    EXPECT_FALSE(fs::exists(service.root / C));
}

TEST(CaptureUploadTick, FailedSessionsGoBehindTheOthers) {
    CaptureService service;
    // A is the older one, so it goes first as long as neither has failed.
    service.session(A, std::string("{}\n"), 300);
    service.session(B, std::string("{}\n"), 100);
    service.fallback = {500, "", ""};
    EXPECT_EQ(service.tick(), "retry");  // the oldest first
    // Moves past the one-hour wait after the first failure. A now has one failure and B none, so B
    // is sent next although A is older.
    service.now += 3600;
    service.fallback = {200, R"({"upload_id":"{id}"})", ""};
    EXPECT_EQ(service.tick(), "sent");
    EXPECT_EQ(service.received[1].headers.find("X-Tarvo-Capture-Upload")->second, B);
}

TEST(CaptureUploadTick, DeletionDuringClockSkewStopsTheSecondSend) {
    CaptureService service;
    service.session(A);
    // Here server_time stands beside "error" and not inside it, and the tick still takes the
    // clock-skew path.
    service.script = {{401, R"({"error":{"code":"clock_skew"},"server_time":1700000500})", ""}};
    // Renames the session away while its first request is being answered, as a deletion would.
    // Before sending again the tick must notice that the folder is gone and end as "purging".
    service.on_request = [&service] {
        // Takes the error as a value, so that a failed rename doesn't throw inside the server's
        // handler.
        std::error_code ignored;
        fs::rename(service.root / A, service.root / (".del-" + A), ignored);
    };
    EXPECT_EQ(service.tick(), "purging");
    EXPECT_EQ(service.requests(), 1u);
    EXPECT_FALSE(fs::exists(service.root / cue_capture::STATUS_FILE));  // no failure counted
}

TEST(CaptureUploadTick, NoAnswerIsOneNotDeliveredLineAndARetry) {
    CaptureService service;
    service.session(A);
    // Stopped after the set-up, so the address is well formed but nothing answers there.
    service.http.stop();
    testing::LogCapture log;
    EXPECT_EQ(service.tick(), "retry");
    EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture upload not delivered: ConnectionError")), 1);
    // "Refused" is the wording for an HTTP answer that was turned down; without any answer only
    // the not-delivered line may appear.
    EXPECT_EQ(log.count_containing(QStringLiteral("refused")), 0);
    // No answer counts as a failure just like a bad answer, so the same backoff applies.
    EXPECT_EQ(service.status()["failures"], 1);
}

TEST(CaptureUploadTick, AnErrorEndsTheTickWithItsOutcome) {
    CaptureService service;
    service.session(A);
    // Nesting this deep makes reading the status throw. The tick must catch that, log one line and
    // return "error" without sending the waiting session.
    write_file(service.root / cue_capture::STATUS_FILE, std::string(5000, '['));
    testing::LogCapture log;
    EXPECT_EQ(service.tick(), "error");
    EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture upload tick failed: ")), 1);
    EXPECT_EQ(service.requests(), 0u);
}

}  // namespace
}  // namespace tarvo::core::online_service
