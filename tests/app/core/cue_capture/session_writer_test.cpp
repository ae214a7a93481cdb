/*
 * Drives a session writer from open to end in a temporary directory and checks what it leaves on
 * disk: a folder holding a JSON manifest and a file of one-line JSON events, or no folder at all.
 * The writer works on its own thread, so the calls here only queue jobs, and the files are read
 * after wait() has returned or after polling. A capture run shared with the writer can be
 * withdrawn, which prevents or removes the folder. Times go in as nanoseconds and come out as
 * milliseconds since the start.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/core/cue_capture/capture_run.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/cue_capture/session_writer.h"
#include "tests/support/log_capture.h"

namespace cc = tarvo::core::cue_capture;
namespace fs = std::filesystem;
using tarvo::utils::Json;

namespace {

// Nanoseconds in one millisecond. A switch at 20000.0 ms is submitted as START + 20000 * MS and
// read back as 20000.0 in the event fields.
constexpr std::int64_t MS = 1'000'000;
// The clock value at which a session opens. It is not zero, so a t_ms of 0.0 in the first event
// shows that times are taken relative to it.
constexpr std::int64_t START = 5'000 * MS;
// 2026-12-19 12:00:00 UTC.
constexpr std::int64_t WALL = 1'797'681'600LL * 1'000'000'000LL;

// Binary mode keeps the bytes as written, which matters because the tests check the last character
// and the exact line breaks of the manifest.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses one JSON value per line. A missing file gives an empty list, and a line cut short fails
// the test in the parser.
std::vector<Json> read_events(const fs::path& folder) {
    std::vector<Json> out;
    std::ifstream in(folder / cc::EVENTS_FILE);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
}

// The id is 100 + index so that a mix-up of the two shows: row 1 must appear as id 101. A null
// character leaves the field unset, which differs from an empty name. The default line has 12
// characters and 3 English syllables, figures that later checks rely on.
cc::CueView view(int index, const char* character = "ANNA", const char* line = "Hello there.") {
    cc::CueView v;
    v.index = index;
    v.id = 100 + index;
    if (character) v.character = QString::fromUtf8(character);
    v.line = QString::fromUtf8(line);
    return v;
}

// A writer that is already running, with shorthands for the jobs it takes. The order is open, then
// switches, then end; the files are final only once end has returned true.
struct Session {
    fs::path root;
    cc::CaptureRunPtr run;
    cc::SessionWriterPtr writer;
    // Must follow the script that is bound, because switch_to uses it to decide whether a next cue
    // exists. A test that binds another script sets it by hand.
    int cue_count = 100;

    Session(const fs::path& r, cc::CaptureRunPtr capture_run = nullptr, int max_pending = cc::MAX_PENDING_SWITCHES)
        : root(r), run(std::move(capture_run)) {
        // Uses the member run, since the parameter capture_run has already been moved from.
        writer = std::make_shared<cc::SessionWriter>(root, max_pending, run);
        writer->begin();
    }
    void open(cc::ScriptInfo script = {100, {"en"}, std::nullopt}, cc::OptionalView cue = std::nullopt) {
        cue_count = script.cue_count;
        writer->submit_open_session(WALL, START, script, cue, false, Json());
    }
    // A switch from `from` to `to` at `t_ms` after the start.
    void switch_to(int ordinal, int from, int to, double t_ms, const char* reason = "Manual next") {
        cc::SwitchJob job;
        // The mark carries the row the switch came from, and -1 stands for no row selected before.
        job.mark = {QString::fromLatin1(reason), WALL, START + static_cast<std::int64_t>(t_ms * MS), from};
        job.ordinal = ordinal;
        job.index = to;
        // The previous cue is the row above the target, not the row `from`: a switch from 7 to 9
        // carries row 8 here. Odd rows speak as ANNA and even rows as BEN, so neighbouring rows
        // always differ in speaker.
        if (to > 0) job.previous = view(to - 1, to % 2 ? "BEN" : "ANNA");
        job.current = view(to, to % 2 ? "ANNA" : "BEN");
        // The last row has no following cue; with 10 cues that is row 9.
        if (to + 1 < cue_count) job.following = view(to + 1);
        job.cue_count = cue_count;
        writer->submit_switch(job);
    }
    // `seen` is the number of switches the caller counted. What was seen but not written shows up
    // as dropped_events, so 2 seen and 1 written gives 1. The result tells whether the thread
    // finished within 5 seconds.
    bool end(const char* reason, double t_ms, int seen) {
        writer->request_end(WALL, START + static_cast<std::int64_t>(t_ms * MS), reason, Json(), seen);
        return writer->wait(5.0);
    }
    // Returns an empty list when the root was never created, where the directory iterator would
    // throw. The order is unspecified, so callers use the count or the single entry.
    std::vector<fs::path> folders() const {
        std::vector<fs::path> out;
        if (!fs::exists(root)) return out;
        for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path());
        return out;
    }
};

// 31 forward switches 20 s apart: good enough to keep.
void play_good_show(Session& s) {
    // The last switch falls at 31 * 20000 = 620000 ms, before the end at 700000 ms that the tests
    // use.
    for (int i = 1; i <= 31; ++i) s.switch_to(i, i - 1, i, i * 20000.0);
}

}  // namespace

class SessionWriterTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // A child that does not exist yet, so a test can tell whether the writer created anything at
    // all.
    fs::path root() const { return fs::path(tmp.path().toStdString()) / "upload"; }
};

TEST_F(SessionWriterTest, GoodShowIsKeptForUploadWithoutText) {
    auto run = std::make_shared<cc::CaptureRun>(fs::path(tmp.path().toStdString()) / "cfg" / "k.key");
    Session s(root(), run);
    // The second language and the document id are there to be searched for later: neither may
    // reach the files as given.
    s.open({100, {"zh", "fr-CA"}, QString("doc-uuid-1")}, view(0));
    play_good_show(s);
    ASSERT_TRUE(s.end("idle", 700000.0, 31));
    const auto folders = s.folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(cc::is_session_dir_name(folders[0].filename().string()));
    const std::string manifest_raw = read_text(folders[0] / cc::SESSION_FILE);
    EXPECT_NE(manifest_raw.back(), '\n');
    // Checks the raw text for the two-space indent, which parsing would hide.
    EXPECT_NE(manifest_raw.find("\n  \"app\": {\n    \"version\": "), std::string::npos) << manifest_raw;
    const Json m = Json::parse(manifest_raw);
    // The order of the fields is checked too, not just their presence, so adding or moving a
    // manifest field means changing this list.
    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "tier", "end_reason", "switch_count",
                                              "dropped_events", "app", "upload_id", "started_date", "duration_ms",
                                              "script_key", "cue_count_max", "quality", "upload_state", "run_id"}));
    EXPECT_EQ(m["schema_version"], 4);
    EXPECT_EQ(m["end_reason"], "idle");
    EXPECT_EQ(m["switch_count"], 31);
    EXPECT_EQ(m["dropped_events"], 0);
    EXPECT_EQ(m["upload_state"], "pending");
    EXPECT_EQ(m["run_id"], run->run_id);
    EXPECT_EQ(m["started_date"], "2026-12-19");
    EXPECT_EQ(m["duration_ms"].get<double>(), 700000.0);
    EXPECT_TRUE(cc::is_session_dir_name(m["upload_id"].get<std::string>()));
    // The upload id has the same form as the folder name but must be a different value.
    EXPECT_NE(m["upload_id"], folders[0].filename().string());
    EXPECT_EQ(m["script_key"].get<std::string>().size(), 22u);
    EXPECT_EQ(m["quality"]["policy_version"], 1);
    // The temporary name must be gone once the manifest is in place.
    EXPECT_FALSE(fs::exists(folders[0] / "session.json.tmp"));

    const std::string events_raw = read_text(folders[0] / cc::EVENTS_FILE);
    // Neither dialogue, character names, the document id nor the exact language tag may be found
    // in the event text; the parsed events below carry counts and mapped languages instead.
    for (const char* secret : {"Hello there", "ANNA", "BEN", "doc-uuid-1", "fr-CA"})
        EXPECT_EQ(events_raw.find(secret), std::string::npos) << secret;
    EXPECT_EQ(manifest_raw.find("doc-uuid-1"), std::string::npos);
    // The prefix is 36 characters long, so this fixes both the field order and the spacing of the
    // first line.
    EXPECT_EQ(events_raw.substr(0, 36), R"({"type": "session_start", "seq": 0, )");
    const auto events = read_events(folders[0]);
    // One start, 31 switches and one end.
    ASSERT_EQ(events.size(), 33u);
    EXPECT_EQ(events[0]["t_ms"].get<double>(), 0.0);
    EXPECT_NE(events_raw.find(R"("t_ms": 0.0, )"), std::string::npos);
    EXPECT_EQ(events[0]["source_languages"], Json::parse(R"(["cmn-Hans", "other"])"));
    // The method follows zh, the first language in the list.
    EXPECT_EQ(events[0]["syllable_method"], "zh-v1");
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["seq"], i);
    const Json& first = events[1];
    EXPECT_EQ(first["type"], "cue_switch");
    EXPECT_EQ(first["source"], "operator");
    EXPECT_EQ(first["step"], 1);
    // The first switch has no earlier switch to measure from. The second comes at 40000 ms, 20000
    // ms after the first, which gives its dwell.
    EXPECT_TRUE(first["dwell_ms"].is_null());
    EXPECT_EQ(events[2]["dwell_ms"].get<double>(), 20000.0);
    EXPECT_EQ(first["current_cue"]["id"], 101);
    EXPECT_EQ(first["current_cue"]["chars"], 12);
    EXPECT_EQ(events.back()["type"], "session_end");
    EXPECT_EQ(events.back()["end_reason"], "idle");
}

TEST_F(SessionWriterTest, KeepDecisionByReasonAndFigures) {
    struct Case {
        const char* reason;
        bool good;
        bool kept;
    };
    // A good show is kept for four of the reasons and thrown away for the other four. The last row
    // shows that a keeping reason is not enough when the figures are poor.
    const std::vector<Case> cases{{"idle", true, true},          {"app_closed", true, true},
                                  {"script_changed", true, true}, {"output_stopped", true, true},
                                  {"online_started", true, false}, {"withdrawn", true, false},
                                  {"switched_off", true, false},  {"failed", true, false},
                                  {"idle", false, false}};
    for (const auto& c : cases) {
        // Each case gets a root of its own so that folder counts do not mix; "idle" occurs twice,
        // hence the good or poor level.
        const fs::path r = root() / c.reason / (c.good ? "good" : "poor");
        Session s(r);
        s.open();
        if (c.good) play_good_show(s);
        else s.switch_to(1, 0, 1, 1000.0);
        ASSERT_TRUE(s.end(c.reason, 700000.0, c.good ? 31 : 1));
        EXPECT_EQ(s.folders().size(), c.kept ? 1u : 0u) << c.reason << (c.good ? " good" : " poor");
    }
}

TEST_F(SessionWriterTest, FailedWritingKeepsFolderAsFailed) {
    tarvo::testing::LogCapture log;
    Session s(root());
    s.open();
    s.switch_to(1, 0, 1, 1000.0);
    // Jobs run in the order they were queued, so the first switch is written, this one throws on
    // the writer's thread, and the second switch is lost.
    s.writer->submit([] { throw std::runtime_error("disk /secret full"); });
    s.switch_to(2, 1, 2, 2000.0);
    ASSERT_TRUE(s.end("idle", 5000.0, 2));
    EXPECT_TRUE(s.writer->failure());
    const auto folders = s.folders();
    ASSERT_EQ(folders.size(), 1u);
    const Json m = Json::parse(read_text(folders[0] / cc::SESSION_FILE));
    // The failure replaces the "idle" that was asked for. Such a folder stays on disk, whereas a
    // show ended with the reason "failed" is deleted in the test above.
    EXPECT_EQ(m["end_reason"], "failed");
    // No upload state, so the folder is not marked as pending.
    EXPECT_TRUE(m["upload_state"].is_null());
    EXPECT_EQ(m["switch_count"], 1);
    EXPECT_EQ(m["dropped_events"], 1);
    const auto events = read_events(folders[0]);
    // The start and the first switch only; no session_end is written after a failure.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back()["type"], "cue_switch");
    // The log names the kind of exception but not its message, which may hold a path.
    EXPECT_EQ(log.count_containing("Cue timing capture stopped: runtime_error"), 1);
    EXPECT_EQ(log.count_containing("/secret"), 0);
}

TEST_F(SessionWriterTest, WithdrawalBeforeOpenCreatesNothing) {
    auto run = std::make_shared<cc::CaptureRun>(fs::path(tmp.path().toStdString()) / "k.key");
    auto writer = std::make_shared<cc::SessionWriter>(root(), 4096, run);
    // Withdrawn before the thread starts, so the queued open must create neither the root folder
    // nor the key file.
    run->withdraw();
    writer->begin();
    writer->submit_open_session(WALL, START, {10, {}, QString("uuid")}, std::nullopt, false);
    writer->request_end(WALL, START + MS, "idle", Json(), 0);
    ASSERT_TRUE(writer->wait(5.0));
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(fs::exists(*run->key_path));
    EXPECT_FALSE(writer->directory());
}

TEST_F(SessionWriterTest, WithdrawalAfterOpenDeletesFolderAndWritesNothingMore) {
    auto run = std::make_shared<cc::CaptureRun>();
    Session s(root(), run);
    s.open();
    s.switch_to(1, 0, 1, 1000.0);
    // Let the open run, then withdraw.
    for (int i = 0; i < 500 && !s.writer->directory(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The folder has to exist before the withdrawal, otherwise this would repeat the case above.
    // The wait is bounded at about 500 * 2 ms, one second.
    ASSERT_TRUE(s.writer->directory());
    run->withdraw();
    play_good_show(s);
    // "idle" after a full show is what keeps a folder elsewhere, so the empty root here comes from
    // the withdrawal. The count is 1 + 31 = 32.
    ASSERT_TRUE(s.end("idle", 700000.0, 32));
    EXPECT_TRUE(s.folders().empty());
}

TEST_F(SessionWriterTest, PendingLimitDropsSwitches) {
    Session s(root(), nullptr, 0);
    s.open();
    s.switch_to(1, 0, 1, 1000.0);
    s.switch_to(2, 1, 2, 2000.0);
    // With a limit of 0 the switches are refused when submitted, so the count can be read without
    // waiting for the thread.
    EXPECT_EQ(s.writer->dropped_jobs(), 2);
    ASSERT_TRUE(s.end("failed", 3000.0, 2));
    EXPECT_EQ(s.writer->written_switches(), 0);
}

TEST_F(SessionWriterTest, OrdinalGapsStepsSpeakersAndRebind) {
    Session s(root());
    s.open({10, {}, std::nullopt}, std::nullopt);
    s.switch_to(1, -1, 0, 1000.0);       // first row, nothing selected before
    s.switch_to(2, 0, 1, 2000.0);
    s.switch_to(5, 7, 9, 3000.0);        // 3 and 4 lost; last row
    cc::SwitchJob stage;
    // This reason is recorded as source "system", while the default "Manual next" counts as
    // "operator".
    stage.mark = {QStringLiteral("Initial selection"), WALL, START + 4000 * MS, 9};
    stage.ordinal = 6;
    stage.index = 9;
    // No character at all gives a null role without the stage flag; STAGE_INFO also gives a null
    // role but sets the flag.
    stage.previous = view(8, nullptr);
    stage.current = view(9, "STAGE_INFO");
    stage.cue_count = 10;
    s.writer->submit_switch(stage);
    s.writer->submit_bind_script(WALL, START + 5000 * MS, {12, {"en"}, std::nullopt}, view(3, "CARL"), true);
    s.cue_count = 12;
    s.switch_to(7, 3, 4, 6000.0);
    const auto dir = [&] {
        // Reads while the session is still open, because the "switched_off" at the end deletes the
        // folder. Five written switches mean that the bind queued before the fifth is done too.
        // Gives up after about 2 seconds.
        for (int i = 0; i < 1000 && s.writer->written_switches() < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return *s.writer->directory();
    }();
    const auto events = read_events(dir);
    // The start, four switches, the bind and one more switch.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_TRUE(events[0]["current_cue"].is_null());
    EXPECT_EQ(events[0]["source_languages"], Json::array());
    EXPECT_TRUE(events[0]["syllable_method"].is_null());
    const Json& a = events[1];
    EXPECT_TRUE(a["step"].is_null());
    EXPECT_TRUE(a["previous_cue"].is_null());
    EXPECT_FALSE(a["speaker_changed"].get<bool>());
    // Roles are numbers given in the order speakers are met: row 0 is BEN, so BEN is 1 and ANNA
    // becomes 2.
    EXPECT_EQ(a["current_cue"]["role"], 1);  // BEN first met
    EXPECT_EQ(a["dropped_before"], 0);
    const Json& b = events[2];
    EXPECT_EQ(b["step"], 1);
    EXPECT_EQ(b["dwell_ms"].get<double>(), 1000.0);
    EXPECT_TRUE(b["speaker_changed"].get<bool>());
    EXPECT_EQ(b["previous_cue"]["role"], 1);  // BEN
    EXPECT_EQ(b["current_cue"]["role"], 2);   // ANNA
    const Json& c = events[3];
    // Ordinal 5 after 2 means 3 and 4 are missing. The dwell is then unknown and stays null, but
    // the step is still 9 - 7 = 2.
    EXPECT_EQ(c["dropped_before"], 2);
    EXPECT_TRUE(c["dwell_ms"].is_null());
    EXPECT_EQ(c["step"], 2);
    EXPECT_TRUE(c["next_cue"].is_null());
    const Json& d = events[4];
    EXPECT_EQ(d["source"], "system");
    EXPECT_TRUE(d["current_cue"]["role"].is_null());
    EXPECT_TRUE(d["current_cue"]["is_stage_info"].get<bool>());
    EXPECT_TRUE(d["previous_cue"]["role"].is_null());
    EXPECT_FALSE(d["previous_cue"]["is_stage_info"].get<bool>());
    EXPECT_TRUE(d["speaker_changed"].get<bool>());
    const Json& bound = events[5];
    EXPECT_EQ(bound["type"], "script_bound");
    EXPECT_EQ(bound["cue_count"], 12);
    EXPECT_EQ(bound["syllable_method"], "en-v1");
    EXPECT_TRUE(bound["blackout"].get<bool>());
    EXPECT_EQ(bound["current_cue"]["role"], 1);  // numbering restarts: CARL
    EXPECT_EQ(bound["current_cue"]["syllables"], 3);
    const Json& e = events[6];
    EXPECT_TRUE(e["dwell_ms"].is_null());  // first switch on the new script
    // Ordinals run on across the bind: 7 follows 6, so nothing counts as lost.
    EXPECT_EQ(e["dropped_before"], 0);
    ASSERT_TRUE(s.end("switched_off", 7000.0, 7));
    EXPECT_TRUE(s.folders().empty());
}

TEST_F(SessionWriterTest, WaitReportsWhetherTheThreadEnded) {
    auto writer = std::make_shared<cc::SessionWriter>(root());
    // A writer that never started has no thread to wait for, so even a zero timeout succeeds.
    EXPECT_TRUE(writer->wait(0.0));  // never started
    writer->begin();
    EXPECT_TRUE(writer->is_running());
    // The thread is idle but alive until an end is requested, so a zero timeout reports false.
    EXPECT_FALSE(writer->wait(0.0));
    writer->request_end(WALL, START, "switched_off", Json(), 0);
    EXPECT_TRUE(writer->wait(5.0));
    EXPECT_FALSE(writer->is_running());
    EXPECT_FALSE(fs::exists(root()));  // ended before any open: nothing on disk
}

TEST(EventLine, SpacedSeparatorsAndNumbers) {
    Json j = Json::object();
    j["a"] = 1;
    j["b"] = 1500.0;
    j["c"] = Json::array({1, 2});
    j["d"] = "é";
    j["e"] = nullptr;
    // Whole doubles keep their ".0", and text outside ASCII is written as it is, not escaped.
    EXPECT_EQ(cc::event_line(j), "{\"a\": 1, \"b\": 1500.0, \"c\": [1, 2], \"d\": \"é\", \"e\": null}");
}
