/*
 * Drives a real player and checks what the cue timing recorder writes about it. start() attaches
 * the recorder and opens a session, player moves become switch events, and end() detaches it,
 * after which wait() reports whether the writer has finished. Writing lags behind the player, so
 * the tests wait for the written count and the event lines before they compare them. Events have
 * to be read before a session ends as "switched_off", because its folder is then removed. The
 * remaining tests cover dropped switches, writer failures, callbacks and the difference between
 * the full and the release capture.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/core/cue_capture/capture_run.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/cue_capture/cue_timing_capture.h"
#include "app/core/cue_capture/full_cue_timing_capture.h"
#include "app/core/player.h"
#include "app/data/script_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace cc = tarvo::core::cue_capture;
namespace fs = std::filesystem;
using tarvo::core::SubtitlePlayer;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::utils::Json;

namespace {

std::shared_ptr<CueList> make_cues(int n, const char* speaker = "ANNA") {
    auto cues = std::make_shared<CueList>();
    for (int i = 0; i < n; ++i) cues->push_back(std::make_shared<Cue>(10 + i, QString(speaker), QString("Line %1.").arg(i)));
    return cues;
}

std::vector<Json> read_events(const fs::path& folder) {
    std::vector<Json> out;
    // A file that does not exist yet simply yields no lines, so this can be called repeatedly
    // while the writer is still starting.
    std::ifstream in(folder / cc::EVENTS_FILE);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
}

class RecorderTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    tarvo::data::ScriptData script;
    // Declared before player, which is constructed from this list; SetUp puts the same list into
    // the script, so player and script agree on the cues.
    std::shared_ptr<CueList> cues = make_cues(6);
    SubtitlePlayer player{cues};

    void SetUp() override {
        tarvo::models::SubtitleDocument doc;
        doc.cues = cues;
        doc.meta.language = QStringList{"en"};
        doc.doc_uuid = QString("uuid-7");
        script.set_document(std::move(doc));
    }
    // Names a folder below the temporary directory without creating it; making it is left to the
    // capture.
    fs::path root() const { return fs::path(tmp.path().toStdString()) / "capture"; }
    cc::CueTimingCapture::Options options() {
        cc::CueTimingCapture::Options o;
        o.root = root();
        return o;
    }
    // Events written so far, once the writer has written `switches` switches.
    std::vector<Json> events_after(cc::CueTimingCapture& capture, int switches, std::size_t lines) {
        // Both conditions are needed because written_count covers switches alone, while session
        // starts, blackouts and rebinds add lines too: four switches can mean seven lines. A
        // timeout is recorded as a failure but still returns what was read, so callers assert the
        // size before indexing.
        EXPECT_TRUE(tarvo::testing::wait_until([&] {
            return capture.written_count() >= switches && capture.directory() &&
                   read_events(*capture.directory()).size() >= lines;
        }, 3000));
        return capture.directory() ? read_events(*capture.directory()) : std::vector<Json>{};
    }
};

}  // namespace

TEST_F(RecorderTest, SwitchesBlackoutAndRebindReachTheWriter) {
    int contexts = 0;
    auto o = options();
    // Counts how often the context is fetched. It is read at the start, at a real change of state,
    // at a rebind and at the end, but not for a switch.
    o.context = [&] {
        ++contexts;
        return Json("ctx");
    };
    cc::CueTimingCapture capture(&player, &script, o);
    EXPECT_TRUE(capture.wait());  // no writer yet
    capture.rebind(&player, nullptr);  // before start: nothing
    capture.start();
    EXPECT_TRUE(capture.is_active());
    EXPECT_EQ(contexts, 1);
    player.go(0);                              // nothing selected before
    player.next();
    emit player.cueChanged(player.current_cue());  // re-announced: no switch
    player.next();
    // go(0) and two next() calls make three; the repeated signal for the same cue adds none.
    EXPECT_EQ(capture.switch_count(), 3);
    EXPECT_EQ(contexts, 1);  // never per switch
    capture.note_blackout(true);
    // The state is already on, so this call neither fetches the context nor writes a second
    // blackout event.
    capture.note_blackout(true);
    EXPECT_EQ(contexts, 2);
    auto other_cues = make_cues(4, "BEN");
    SubtitlePlayer other(other_cues);
    // Moves before the rebind, so it is no switch for the capture; it shows up only as the current
    // cue, index 1, in the script_bound event.
    other.go(1);
    capture.rebind(&other, &script);
    EXPECT_EQ(contexts, 3);
    player.next();  // the old player no longer reaches the capture
    other.next();
    EXPECT_EQ(capture.switch_count(), 4);
    // Seven lines: session_start, three switches, blackout, script_bound and the switch made by
    // the second player.
    const auto events = events_after(capture, 4, 7);
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0]["type"], "session_start");
    EXPECT_EQ(events[0]["cue_count"], 6);
    EXPECT_EQ(events[0]["source_languages"], Json::array({"en"}));
    EXPECT_TRUE(events[0]["current_cue"].is_null());
    // With no earlier cue there is nothing to measure a step from, so it is null and not 0. The
    // next switch goes from index 0 to 1 and has step 1.
    EXPECT_TRUE(events[1]["step"].is_null());
    EXPECT_EQ(events[1]["current_cue"]["id"], 10);
    EXPECT_EQ(events[2]["step"], 1);
    EXPECT_EQ(events[2]["source"], "operator");
    EXPECT_EQ(events[3]["current_cue"]["index"], 2);
    EXPECT_EQ(events[4]["type"], "blackout");
    EXPECT_TRUE(events[4]["active"].get<bool>());
    EXPECT_EQ(events[5]["type"], "script_bound");
    EXPECT_EQ(events[5]["cue_count"], 4);
    EXPECT_EQ(events[5]["current_cue"]["index"], 1);
    EXPECT_EQ(events[6]["current_cue"]["index"], 2);
    // Blackout belongs to the capture and not to the player, so it carries over to the newly bound
    // one.
    EXPECT_TRUE(events[6]["blackout"].get<bool>());
    capture.end();
    EXPECT_EQ(contexts, 4);
    EXPECT_FALSE(capture.is_active());
    EXPECT_TRUE(capture.wait(5.0));
    EXPECT_FALSE(capture.is_writing());
    EXPECT_TRUE(fs::is_empty(root()));  // "switched_off" is never kept
    capture.end();                      // a second end does nothing
    capture.note_blackout(false);
    EXPECT_EQ(contexts, 4);
}

TEST_F(RecorderTest, DroppedSwitchesAreCountedAndSkipOrdinals) {
    auto o = options();
    // Leaves no room for waiting switches, so both moves below are dropped. They still raise
    // switch_count, which therefore counts what happened and not what was written.
    o.max_pending = 0;
    cc::CueTimingCapture capture(&player, &script, o);
    capture.start();
    player.go(0);
    player.next();
    EXPECT_EQ(capture.switch_count(), 2);
    EXPECT_EQ(capture.dropped_count(), 2);
    capture.end("failed");
    EXPECT_TRUE(capture.wait(5.0));
}

TEST_F(RecorderTest, WriterFailureEndsTheCaptureOnce) {
    tarvo::testing::LogCapture log;
    std::ofstream(tmp.filePath("blocker").toStdString()) << "x";
    auto o = options();
    // A folder cannot be created below a regular file, so the writer fails with a filesystem_error
    // after start() has returned.
    o.root = fs::path(tmp.filePath("blocker").toStdString()) / "capture";  // under a file
    int failures = 0;
    int recorded = 0;
    o.on_failure = [&](std::exception_ptr error) {
        ++failures;
        EXPECT_TRUE(error);
        // The handler itself throws, to show that this is logged by type and does not stop the
        // capture from shutting down.
        throw std::runtime_error("handler");
    };
    o.on_recorded = [&](int) { ++recorded; };
    cc::CueTimingCapture capture(&player, &script, o);
    capture.start();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !capture.is_active(); }, 3000));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(log.count_containing("Cue timing failure handler failed: runtime_error"), 1);
    EXPECT_EQ(log.count_containing("Cue timing capture stopped: filesystem_error"), 1);
    player.go(1);
    // The failed capture has let go of the player, so a later move is not counted, and another
    // poll() does not report the failure again.
    EXPECT_EQ(capture.switch_count(), 0);
    capture.poll();
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(capture.wait(5.0));
}

TEST_F(RecorderTest, WriterThatCannotBeMadeRaisesFromStart) {
    cc::CueTimingCapture capture(&player, &script, options());
    // Replaced before start(), which builds the writer through it. Failing here raises from
    // start() directly, unlike a failure during writing, which goes to on_failure.
    capture.writer_factory = [](const fs::path&, int, const cc::CaptureRunPtr&) -> cc::SessionWriterPtr {
        throw std::runtime_error("no writer");
    };
    EXPECT_THROW(capture.start(), std::runtime_error);
    EXPECT_FALSE(capture.is_active());
    EXPECT_TRUE(capture.wait(0.0));
}

TEST_F(RecorderTest, RecordedCallbackFollowsTheWrittenCount) {
    std::vector<int> counts;
    auto o = options();
    o.on_recorded = [&](int n) { counts.push_back(n); };
    cc::CueTimingCapture capture(&player, &script, o);
    capture.start();
    capture.poll();
    EXPECT_TRUE(counts.empty());  // (0, 0, false) is no news
    player.go(0);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !counts.empty(); }, 3000));
    EXPECT_EQ(counts, std::vector<int>{1});
    // The written count is still 1, so polling again brings no second callback.
    capture.poll();
    EXPECT_EQ(counts.size(), 1u);
    capture.end("app_closed");
    EXPECT_TRUE(capture.wait(5.0));
}

TEST_F(RecorderTest, OnlyTheInternalCaptureRecordsTextAndTheContextOfTheLastStateChange) {
    Json context{{"online_session_id", "ls-1"}, {"output_mode", "rehearsal"}, {"live_state", "idle"}, {"tracker", nullptr}};
    auto o = options();
    // Returns the current value of the local record, so edits to it below reach the capture only
    // when the capture asks again.
    o.context = [&] { return context; };
    cc::FullCueTimingCapture full(&player, &script, o);
    full.start();
    player.go(1);
    context["live_state"] = "live";
    player.next();  // the record is not read per switch
    full.note_state();
    player.next();
    EXPECT_EQ(full.switch_count(), 3);
    std::vector<Json> switches;
    for (const Json& e : events_after(full, 3, 4))
        if (e["type"] == "cue_switch") switches.push_back(e);
    ASSERT_EQ(switches.size(), 3u);
    EXPECT_EQ(switches[0]["context"]["text"], "Line 1.");
    EXPECT_EQ(switches[0]["context"]["online_session_id"], "ls-1");
    EXPECT_EQ(switches[1]["context"]["live_state"], "idle");
    EXPECT_EQ(switches[2]["context"]["live_state"], "live");
    EXPECT_EQ(switches[2]["context"]["text"], "Line 3.");
    full.end(QStringLiteral("switched_off"));
    EXPECT_TRUE(full.wait(5.0));

    // The release capture keeps text and identity out of its switches.
    QTemporaryDir other;
    auto r = options();
    // A root of its own keeps these events apart from those of the full capture, which has already
    // ended and no longer follows the shared player.
    r.root = fs::path(other.path().toStdString());
    r.context = [&] { return context; };
    cc::CueTimingCapture release(&player, &script, r);
    release.start();
    player.go(0);
    for (const Json& e : events_after(release, 1, 2))
        if (e["type"] == "cue_switch") { EXPECT_FALSE(e.contains("context")); }
    release.end(QStringLiteral("switched_off"));
    EXPECT_TRUE(release.wait(5.0));
}
