/*
 * Takes CueCaptureAutoSession through its states with a real player, coordinator, consent and
 * cleanup, but a fake live controller, a hand-set clock and a factory that counts recorders.
 * Recording is wanted while the output is in theater mode, online subtitles are idle and consent
 * stands. A start is queued to the event loop, so tests call settle() before they expect RUNNING,
 * whereas endings take effect at once. Leaving theater mode only opens a grace period; online
 * subtitles, another player or withdrawn consent end the session directly. Recorders let go after
 * running are counted as finishing until they are done, and wait() waits for them.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/core/cue_capture/cue_capture_auto.h"
#include "app/core/cue_capture/cue_capture_cleanup.h"
#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/data/script_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace cc = tarvo::core::cue_capture;
namespace fs = std::filesystem;
using State = cc::CueCaptureAutoSession::State;
using tarvo::core::SubtitleOutputCoordinator;
using tarvo::core::SubtitleOutputMode;
using tarvo::core::SubtitlePlayer;

// A live controller as the console relays it: a text state and its signal.
class FakeLiveController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state)
public:
    QString state() const { return _state; }
    // Stores the state before emitting, because the session also reads it back through its
    // live_state option and must find the new value there.
    void set_state(const QString& s) {
        _state = s;
        emit stateChanged(s);
    }
signals:
    void stateChanged(const QString& state);

private:
    QString _state = QStringLiteral("idle");
};

namespace {

std::shared_ptr<tarvo::models::CueList> make_cues(int n) {
    auto cues = std::make_shared<tarvo::models::CueList>();
    for (int i = 0; i < n; ++i) cues->push_back(std::make_shared<tarvo::models::Cue>(i + 1, QString("A"), QString("x")));
    return cues;
}

// Members are destroyed in reverse order. The session is declared last and so goes first, while
// the consent, cleanup, coordinator and player it points to still exist.
class AutoSessionTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QSettings store{tmp.filePath("s.ini"), QSettings::IniFormat};
    cc::CueCaptureConsent consent{&store, nullptr, true};
    cc::CaptureRunPtr run = std::make_shared<cc::CaptureRun>();
    std::unique_ptr<cc::CueCaptureCleanup> cleanup;
    SubtitleOutputCoordinator coordinator{[] { return nullptr; }, nullptr};
    FakeLiveController live;
    std::shared_ptr<tarvo::models::CueList> cues = make_cues(5);
    SubtitlePlayer player{cues};
    tarvo::data::ScriptData script;
    // Nanoseconds, on the scale of the player's last_switch.perf_ns. It stands still unless a test
    // moves it.
    std::int64_t now = 1'000'000'000;
    int starts = 0;
    int ticks = 0;
    bool fail_start = false;
    bool bad_root = false;  // the recorder's writer fails on its own
    std::unique_ptr<cc::CueCaptureAutoSession> session;

    fs::path root() const { return fs::path(tmp.path().toStdString()) / "upload"; }

    void SetUp() override {
        cleanup = std::make_unique<cc::CueCaptureCleanup>(&consent, run, root(), 60000);
        make_session(false);
    }
    // May be called again in a test to change the upload setting. The new session is built before
    // the assignment destroys the old one.
    void make_session(bool upload) {
        cc::CueCaptureAutoSession::Options o;
        o.coordinator = &coordinator;
        o.live_state = [this] { return live.state(); };
        o.request_tick = [this] {
            ++ticks;
            return true;
        };
        o.root = root();
        o.clock = [this] { return now; };
        o.upload_enabled = upload;
        // Counts every attempt, so starts also rises when the recorder then fails to start.
        o.capture_class = [this](SubtitlePlayer* p, tarvo::data::ScriptData* s, cc::CueTimingCapture::Options opt) {
            ++starts;
            if (bad_root) {
                // A plain file stands where a parent folder is needed, so the folder below it
                // cannot be created. The start still succeeds and the recorder fails afterwards.
                std::ofstream(tmp.filePath("blocker").toStdString()) << "x";
                opt.root = fs::path(tmp.filePath("blocker").toStdString()) / "upload";
            }
            auto capture = std::make_shared<cc::CueTimingCapture>(p, s, std::move(opt));
            // Throws while the recorder is starting, so here the start itself fails, unlike with
            // bad_root.
            if (fail_start)
                capture->writer_factory = [](const fs::path&, int, const cc::CaptureRunPtr&) -> cc::SessionWriterPtr {
                    throw std::runtime_error("no writer");
                };
            return capture;
        };
        session = std::make_unique<cc::CueCaptureAutoSession>(&consent, cleanup.get(), run, std::move(o));
        // With the session as the context object, the connection ends when the session is
        // destroyed.
        QObject::connect(&live, &FakeLiveController::stateChanged, session.get(),
                         &cc::CueCaptureAutoSession::on_live_state);
    }
    void theater() { coordinator._set_mode(SubtitleOutputMode::THEATER); }
    void hidden() { coordinator._set_mode(SubtitleOutputMode::HIDDEN); }
    // Runs the event loop for 5 ms, which lets a queued start go through.
    void settle() { QTest::qWait(5); }
};

}  // namespace

// Two inputs arrive before the event loop runs, and they must lead to one start, not two.
TEST_F(AutoSessionTest, StartsOnceWhenEverythingHolds) {
    session->rebind(&player, &script);
    theater();
    session->on_output_mode("theater");  // a second input in the same turn
    EXPECT_EQ(session->state(), State::IDLE);  // the start waits for the event loop
    settle();
    EXPECT_EQ(session->state(), State::RUNNING);
    EXPECT_EQ(starts, 1);
    ASSERT_NE(session->capture(), nullptr);
    EXPECT_TRUE(session->capture()->is_active());
}

// The conditions are looked at again when the queued start comes up, so a switch back to hidden in
// the same turn cancels it.
TEST_F(AutoSessionTest, UndoneBeforeTheStartStartsNothing) {
    session->rebind(&player, &script);
    theater();
    hidden();
    settle();
    EXPECT_EQ(session->state(), State::IDLE);
    EXPECT_EQ(starts, 0);
}

// Default options carry no coordinator, and without one nothing can start even with a player
// bound.
TEST_F(AutoSessionTest, NoCoordinatorMeansNoSession) {
    cc::CueCaptureAutoSession bare(&consent, cleanup.get(), run, {});
    bare.rebind(&player, &script);
    settle();
    EXPECT_EQ(bare.state(), State::IDLE);
    EXPECT_EQ(bare.capture(), nullptr);
}

TEST_F(AutoSessionTest, GraceKeepsTheRecorderUntilItElapses) {
    session->rebind(&player, &script);
    theater();
    settle();
    // Kept for comparison: a return within the grace period must carry on with this very recorder.
    auto* first = session->capture();
    hidden();
    EXPECT_EQ(session->state(), State::GRACE);
    theater();
    EXPECT_EQ(session->state(), State::RUNNING);
    EXPECT_EQ(session->capture(), first);
    hidden();
    // Called directly in place of waiting for the grace timer.
    session->_on_grace_elapsed();
    EXPECT_EQ(session->state(), State::IDLE);
    EXPECT_EQ(session->capture(), nullptr);
    // The recorder has left the session but may still be writing, so it is counted as finishing.
    EXPECT_EQ(session->finishing_count(), 1u);
    session->_on_grace_elapsed();  // stale: nothing
    EXPECT_EQ(session->state(), State::IDLE);
    EXPECT_TRUE(session->wait(5.0));
}

TEST_F(AutoSessionTest, OnlineSubtitlesEndTheSessionAtOnce) {
    session->rebind(&player, &script);
    theater();
    settle();
    ASSERT_EQ(session->state(), State::RUNNING);
    live.set_state("connecting");
    EXPECT_EQ(session->state(), State::IDLE);
    EXPECT_EQ(session->capture(), nullptr);
    settle();
    // The output is still in theater mode, yet no second start follows until the live state is
    // idle again.
    EXPECT_EQ(starts, 1);
    live.set_state("idle");
    settle();
    EXPECT_EQ(session->state(), State::RUNNING);
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(session->wait(5.0));
    // The session that online subtitles ended was deleted, not kept.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return session->capture()->directory().has_value(); }, 2000));
    int folders = 0;
    for (const auto& e : fs::directory_iterator(root())) folders += e.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 1);  // only the running one
}

// Rebinding compares the objects: the same pair changes nothing, while another player ends the
// session at once and queues a new start.
TEST_F(AutoSessionTest, RebindEndsTheSessionAndStartsAnother) {
    session->rebind(&player, &script);
    theater();
    settle();
    session->rebind(&player, &script);  // the same objects: nothing
    EXPECT_EQ(starts, 1);
    SubtitlePlayer other(make_cues(3));
    session->rebind(&other, &script);
    EXPECT_EQ(session->finishing_count(), 1u);
    settle();
    EXPECT_EQ(session->state(), State::RUNNING);
    EXPECT_EQ(starts, 2);
}

TEST_F(AutoSessionTest, WithdrawalEndsAndPurges) {
    session->rebind(&player, &script);
    theater();
    settle();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return session->capture()->directory().has_value(); }, 2000));
    // Copied now, because capture() is null once consent is withdrawn.
    const fs::path folder = *session->capture()->directory();
    // The session ends and the generation rises inside this call. Deleting the folder is left to
    // the cleanup, which works in the background and is waited for below.
    consent.choose(false);
    EXPECT_EQ(run->generation.load(), 1);
    EXPECT_EQ(session->state(), State::IDLE);
    EXPECT_EQ(session->capture(), nullptr);
    EXPECT_TRUE(cleanup->is_running());
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !cleanup->is_running(); }, 8000));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(consent.purge_pending());  // the complete full pass cleared it
    consent.choose(true);
    settle();
    EXPECT_EQ(session->state(), State::RUNNING);
    EXPECT_EQ(starts, 2);
}

// The latch keeps a failing start from being tried again and again. A new player does not release
// it; it opens only when recording stops being wanted, here through hidden().
TEST_F(AutoSessionTest, FailedStartLatchesOffUntilNotWanted) {
    tarvo::testing::LogCapture log;
    fail_start = true;
    session->rebind(&player, &script);
    theater();
    settle();
    EXPECT_EQ(session->state(), State::LATCHED_OFF);
    // The recorder never ran, so there is nothing to finish.
    EXPECT_EQ(session->finishing_count(), 0u);
    EXPECT_EQ(log.count_containing("Cue capture did not start: runtime_error"), 1);
    SubtitlePlayer other(make_cues(2));
    session->rebind(&other, &script);
    settle();
    EXPECT_EQ(session->state(), State::LATCHED_OFF);
    EXPECT_EQ(starts, 1);
    hidden();
    EXPECT_EQ(session->state(), State::IDLE);
    fail_start = false;
    theater();
    settle();
    EXPECT_EQ(session->state(), State::RUNNING);
}

TEST_F(AutoSessionTest, RecorderFailureLatchesOffOnlyWhileWanted) {
    tarvo::testing::LogCapture log;
    bad_root = true;
    session->rebind(&player, &script);
    theater();
    settle();
    // The start went through, since the failure comes later from the recorder itself.
    ASSERT_EQ(session->state(), State::RUNNING);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return session->state() != State::RUNNING; }, 3000));
    EXPECT_EQ(session->state(), State::LATCHED_OFF);
    EXPECT_EQ(session->capture(), nullptr);
    // This recorder had been running, so unlike one that failed to start it is counted as
    // finishing.
    EXPECT_EQ(session->finishing_count(), 1u);
    EXPECT_EQ(log.count_containing("Cue capture stopped: filesystem_error"), 1);
    hidden();
    EXPECT_EQ(session->state(), State::IDLE);
    // During a grace period the same failure leaves the session idle.
    theater();
    settle();
    ASSERT_EQ(session->state(), State::RUNNING);
    hidden();
    ASSERT_EQ(session->state(), State::GRACE);
    // Recording is no longer wanted during grace, so there is nothing to latch against and the
    // session goes straight to IDLE.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return session->state() != State::GRACE; }, 3000));
    EXPECT_EQ(session->state(), State::IDLE);
    EXPECT_EQ(session->finishing_count(), 2u);
    EXPECT_TRUE(session->wait(5.0));
}

// After a long time without a cue switch the recorder is ended, and the session then waits for a
// real switch before it records again.
TEST_F(AutoSessionTest, IdleEndWaitsForTheNextSwitch) {
    session->rebind(&player, &script);
    // Makes a first switch, so that last_switch holds a time to measure from.
    player.go(0);
    theater();
    settle();
    ASSERT_EQ(session->state(), State::RUNNING);
    now = player.last_switch.perf_ns + cc::IDLE_LIMIT_NS;
    session->_on_idle_check();
    EXPECT_EQ(session->state(), State::RUNNING);  // exactly 45 minutes
    // The limit itself is still allowed; one nanosecond beyond it ends the session.
    now += 1;
    session->_on_idle_check();
    EXPECT_EQ(session->state(), State::WAITING_SWITCH);
    // The signal alone is not a switch: the cue is the same as before, so the session keeps
    // waiting until next() moves on.
    emit player.cueChanged(player.current_cue());
    settle();
    EXPECT_EQ(session->state(), State::WAITING_SWITCH);
    player.next();
    settle();
    EXPECT_EQ(session->state(), State::RUNNING);
    EXPECT_EQ(starts, 2);
}

// CLOSED is final. A later rebind and a second end() are accepted but change nothing, and no
// recorder is started even though theater mode still holds.
TEST_F(AutoSessionTest, EndClosesForGood) {
    session->rebind(&player, &script);
    theater();
    settle();
    session->note_blackout(true);
    session->end();
    EXPECT_EQ(session->state(), State::CLOSED);
    EXPECT_TRUE(session->wait(5.0));
    SubtitlePlayer other(make_cues(2));
    session->rebind(&other, &script);
    session->end();
    settle();
    EXPECT_EQ(session->state(), State::CLOSED);
    EXPECT_EQ(starts, 1);
}

// The timer exists to request uploads: a first interval after creation, then the regular one. The
// handler is called directly, so no test time is spent waiting for it.
TEST_F(AutoSessionTest, UploadTicks) {
    make_session(true);
    EXPECT_TRUE(session->tick_timer()->isActive());
    EXPECT_EQ(session->tick_timer()->interval(), cc::FIRST_TICK_MS);
    session->_on_tick_due();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(session->tick_timer()->interval(), cc::TICK_MS);
    session->rebind(&player, &script);
    theater();
    settle();
    session->_on_tick_due();
    EXPECT_EQ(ticks, 1);  // never during a show
    hidden();
    session->_on_grace_elapsed();
    // The delay after a session may fall anywhere from the minimum up to, but not including, the
    // maximum, so the test checks a range and not a value.
    const int delay = session->tick_timer()->interval();
    EXPECT_GE(delay, cc::TICK_AFTER_SESSION_MIN_MS);
    EXPECT_LT(delay, cc::TICK_AFTER_SESSION_MAX_MS);
    consent.choose(false);
    // Without consent a due tick makes no request, so the count stays at 1.
    session->_on_tick_due();
    EXPECT_EQ(ticks, 1);
    make_session(false);
    EXPECT_FALSE(session->tick_timer()->isActive());
}

#include "cue_capture_auto_gui_test.moc"
