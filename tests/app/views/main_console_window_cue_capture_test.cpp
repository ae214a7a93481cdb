// The console's side of cue-timing capture with a real console and player:
// the release set-up, the capture in force, the blackout reaching it, and
// the close ending the automatic session and waiting for its writer.
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/cue_capture/capture_locations.h"
#include "app/core/cue_capture/cue_capture_auto.h"
#include "app/core/cue_capture/cue_capture_cleanup.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/core/cue_capture/cue_timing_capture.h"
#include "app/core/cue_capture/full_cue_timing_capture.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/data/script_data.h"
#include "app/core/live/live_session_controller.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"
#include "tests/app/data/script_data_fixture.h"
#include "tests/support/wait_until.h"

namespace cc = tarvo::core::cue_capture;
namespace fs = std::filesystem;
using tarvo::utils::Json;
using tarvo::views::MainConsoleWindow;
using State = cc::CueCaptureAutoSession::State;

namespace {

// Each line of the events file is one JSON object. The file is read from the start on every call,
// and a file that does not exist yet gives an empty list, so polling may begin before the first
// write.
std::vector<Json> read_events(const fs::path& folder) {
    std::vector<Json> out;
    std::ifstream in(folder / cc::EVENTS_FILE);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
}

// The active flag tells the start of a blackout from its end. Events are written in the
// background, so callers poll this instead of checking once.
bool has_blackout(const fs::path& folder, bool active) {
    for (const Json& e : read_events(folder))
        if (e["type"] == "blackout" && e["active"] == active) return true;
    return false;
}

}  // namespace

// The fixture owns the player and the console merely points to it, so a test that swaps the player
// must put this one back. Automatic captures begin in start_show; manual ones are created by the
// tests or through the switch.
class ConsoleCueCapture : public ScriptDataFixture {
protected:
    void SetUp() override {
        ScriptDataFixture::SetUp();
        // Every console of this process shares the settings store: start granted.
        QSettings(QStringLiteral("Pelsa"), QStringLiteral("Tarvo")).remove(QStringLiteral("capture"));
        // The constructor sets up the consent from the stored settings, so the old capture keys
        // have to be gone by now.
        console = std::make_unique<MainConsoleWindow>();
        ASSERT_TRUE(console->script_data->load_from_file(write_script("show.qivs")));
        // The player works on the loaded script's cues, so loading comes first. The signals are
        // bound last because binding uses the console's current player.
        player = std::make_unique<tarvo::core::SubtitlePlayer>(console->script_data->cues());
        console->player = player.get();
        console->_bind_player_signals();
    }
    void TearDown() override {
        // The console goes before the player it points to.
        console.reset();
        player.reset();
        // The autosave coordinator is shared by the whole process, so it is resumed for the next
        // test, also after one that ran closeEvent.
        tarvo::core::autosave::resume_shared_coordinator();
        ScriptDataFixture::TearDown();
    }
    // Formal output on: the automatic session starts a recorder.
    cc::CueTimingCapture* start_show() {
        // Two things happen after the mode change without being immediate: the session creates its
        // recorder, then the recorder gets its folder. Both are awaited so that callers can read
        // the directory at once.
        console->subtitle_output_coordinator->_set_mode(tarvo::core::SubtitleOutputMode::THEATER);
        EXPECT_TRUE(tarvo::testing::wait_until([&] { return console->_cue_capture_auto->capture() != nullptr; }, 2000));
        cc::CueTimingCapture* capture = console->_cue_capture_auto->capture();
        if (capture) {
            EXPECT_TRUE(tarvo::testing::wait_until([&] { return capture->directory().has_value(); }, 2000));
        }
        // EXPECT does not stop the helper, so a timeout can return null here and callers have to
        // assert on the result.
        return capture;
    }

    // Members are destroyed in reverse order, which would drop the player first; TearDown resets
    // both explicitly to get the opposite order.
    std::unique_ptr<MainConsoleWindow> console;
    std::unique_ptr<tarvo::core::SubtitlePlayer> player;
};

TEST_F(ConsoleCueCapture, ReleaseSetUpCreatesConsentCleanupAndAutomaticSession) {
    ASSERT_TRUE(tarvo::edition::is_release_edition());
    ASSERT_NE(console->_cue_capture_consent, nullptr);
    EXPECT_EQ(console->cue_capture_consent(), console->_cue_capture_consent);
    ASSERT_NE(console->_cue_capture_cleanup, nullptr);
    // Cleanup has to watch the same root that automatic captures are written to.
    EXPECT_EQ(console->_cue_capture_cleanup->root(), cc::upload_root());
    // The automatic session exists exactly when the edition offers capture; the next line then
    // requires that this build does.
    ASSERT_EQ(tarvo::edition::cue_capture_offered(), console->_cue_capture_auto != nullptr);
    ASSERT_NE(console->_cue_capture_auto, nullptr);
    EXPECT_EQ(console->_cue_capture_consent->parent(), console.get());
    EXPECT_EQ(console->_cue_capture_auto->parent(), console.get());
    // While no manual capture is set, the automatic session's recorder is the one in force, here
    // still the session object itself. A null console is accepted and gives null.
    EXPECT_EQ(tarvo::views::_current_cue_capture(console.get()), console->_cue_capture_auto);
    EXPECT_EQ(console->_cue_timing_capture, nullptr);
    EXPECT_EQ(tarvo::views::_current_cue_capture(nullptr), nullptr);
}

TEST_F(ConsoleCueCapture, BlackoutReachesTheAutomaticCapture) {
    cc::CueTimingCapture* capture = start_show();
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(console->_cue_capture_auto->state(), State::RUNNING);
    const fs::path folder = *capture->directory();
    EXPECT_EQ(folder.parent_path(), cc::upload_root());
    console->hide_all_subtitles(true);
    // The first event must be in the file before the blackout is lifted, so each edge is checked
    // separately and in order.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return has_blackout(folder, true); }, 2000));
    console->hide_all_subtitles(false);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return has_blackout(folder, false); }, 2000));
    player->go(0);
    player->next();
    // go(0) and next() make two switches. The count changes during the calls, so no waiting is
    // needed, unlike for the file.
    EXPECT_EQ(capture->switch_count(), 2);
}

TEST_F(ConsoleCueCapture, GoingOnlineEndsTheAutomaticCapture) {
    ASSERT_NE(console->_live_controller, nullptr);
    ASSERT_NE(start_show(), nullptr);
    // The signal alone ends the capture; no connection is made. The session falls back to IDLE,
    // not to the CLOSED state that closing the console leaves.
    emit console->_live_controller->stateChanged(tarvo::core::live::LiveSessionState::CONNECTING);
    EXPECT_EQ(console->_cue_capture_auto->state(), State::IDLE);
    EXPECT_EQ(console->_cue_capture_auto->capture(), nullptr);
}

TEST_F(ConsoleCueCapture, ManualCaptureWinsAndGetsTheBlackout) {
    cc::CueTimingCapture::Options options;
    // A root inside the test's own folder keeps the manual recording apart from the upload root.
    options.root = fs::path(path(QStringLiteral("manual")).toStdString());
    auto manual = std::make_shared<cc::CueTimingCapture>(player.get(), console->script_data.get(), options);
    manual->start();
    // The console shares ownership, and the test keeps its own reference so that the capture can
    // still be inspected after the console lets go of it.
    console->_cue_timing_capture = manual;
    // A manual capture takes precedence over the automatic session, which exists at the same time.
    EXPECT_EQ(tarvo::views::_current_cue_capture(console.get()), manual.get());
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return manual->directory().has_value(); }, 2000));
    console->hide_all_subtitles(true);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return has_blackout(*manual->directory(), true); }, 2000));
    // Stopping ends the recording at once and clears the console's reference, but the writer may
    // still be finishing, hence the wait at the end.
    console->_stop_cue_timing_capture(QStringLiteral("switched_off"));
    EXPECT_EQ(console->_cue_timing_capture, nullptr);
    EXPECT_FALSE(manual->is_active());
    EXPECT_TRUE(manual->wait(5.0));
}

TEST_F(ConsoleCueCapture, ANewPlayerEndsTheSessionAndFollowsTheNewOne) {
    cc::CueTimingCapture* first = start_show();
    ASSERT_NE(first, nullptr);
    // Both players stay alive together, so the old one can still switch cues later and show that
    // nobody listens to it.
    auto second = std::make_unique<tarvo::core::SubtitlePlayer>(console->script_data->cues());
    console->player = second.get();
    // Rebinding ends the running capture during the call. The output mode is still THEATER, so a
    // new recorder follows without another mode change.
    console->_bind_player_signals();
    EXPECT_FALSE(first->is_active());
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return console->_cue_capture_auto->capture() != nullptr; }, 2000));
    cc::CueTimingCapture* next = console->_cue_capture_auto->capture();
    EXPECT_NE(next, first);
    second->go(1);
    EXPECT_EQ(next->switch_count(), 1);
    player->go(2);  // the old player reaches no capture
    EXPECT_EQ(next->switch_count(), 1);
    // The second player is destroyed when the test returns, before TearDown. The session is
    // therefore ended, its writer awaited, and the console pointed back to the fixture's player.
    console->_cue_capture_auto->end();
    EXPECT_TRUE(console->_cue_capture_auto->wait(5.0));
    console->player = player.get();
}

TEST_F(ConsoleCueCapture, ClosingEndsTheAutomaticSessionAndWaitsForItsWriter) {
    cc::CueTimingCapture* capture = start_show();
    ASSERT_NE(capture, nullptr);
    // The path is copied now because it is needed after the capture has finished and its folder is
    // gone.
    const fs::path folder = *capture->directory();
    // Switches the writer may still be working through when the close begins.
    const int cues = player->total_cues();
#if defined(__SANITIZE_ADDRESS__)
    // The close waits one second; a sanitized writer is several times slower.
    constexpr int SWITCHES = 500;
#else
    constexpr int SWITCHES = 3000;
#endif
    // The remainder keeps the index within the script: with 3 cues the calls run 0, 1, 2, 0 and so
    // on.
    for (int i = 0; i < SWITCHES; ++i) player->go(i % cues);
    // Every switch is counted as it happens, however far the writer lags behind.
    EXPECT_EQ(capture->switch_count(), SWITCHES);
    QCloseEvent event;
    console->closeEvent(&event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(console->_cue_capture_auto->state(), State::CLOSED);
    // The close waited for the writer: the short show is settled (too short
    // to keep) before closeEvent returned.
    EXPECT_FALSE(capture->is_active());
    // These checks run once, without polling, since a wait here would hide a close that returned
    // before the writer was done.
    EXPECT_FALSE(capture->is_writing());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ConsoleCueCapture, ShowStateChangesReachOnlyARunningManualCapture) {
    auto* toggle = new tarvo::ui::ui_main_console_full::ToggleSwitch(console.get());
    auto* status_label = new QLabel(console.get());
    // The set-up looks the widgets up by these names, so they must be registered before it runs.
    // The console is their parent and deletes them.
    console->ui->add_attribute(QStringLiteral("cueTimingCaptureToggle"), toggle);
    console->ui->add_attribute(QStringLiteral("cueTimingCaptureStatus"), status_label);
    console->_setup_cue_timing_capture();
    console->_update_cue_timing_toggle_enabled();
    // No capture: a change of the output mode is ignored.
    console->subtitle_output_coordinator->_set_mode(tarvo::core::SubtitleOutputMode::REHEARSAL);
    EXPECT_EQ(console->_cue_timing_capture, nullptr);

    // Checking the switch creates the capture during the call, so the next line can test it
    // directly.
    toggle->setChecked(true);
    ASSERT_NE(console->_cue_timing_capture, nullptr);
    // This copy keeps the capture alive once the console drops its own reference, so its last
    // context can be compared afterwards.
    auto manual = console->_cue_timing_capture;
    EXPECT_NE(dynamic_cast<cc::FullCueTimingCapture*>(manual.get()), nullptr) << "the internal tier's capture";
    console->subtitle_output_coordinator->_set_mode(tarvo::core::SubtitleOutputMode::THEATER);
    // Each mode change refreshes the context during the call. The two contains checks below only
    // require the keys, whatever their values are.
    EXPECT_EQ(manual->last_context()["output_mode"], "theater");
    console->subtitle_output_coordinator->_set_mode(tarvo::core::SubtitleOutputMode::HIDDEN);
    EXPECT_EQ(manual->last_context()["output_mode"], "hidden");
    EXPECT_EQ(manual->last_context()["live_state"], "idle");
    EXPECT_TRUE(manual->last_context().contains("online_session_id"));
    EXPECT_TRUE(manual->last_context().contains("tracker"));

    // The capture gives up: the switch goes off without a stop, the row and the status line say why.
    console->_on_cue_timing_capture_failed(QStringLiteral("磁盘已满"));
    EXPECT_EQ(console->_cue_timing_capture, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(status_label->text(), tarvo::i18n::tr("采集已停止：{v0}", {{"v0", QStringLiteral("磁盘已满")}}).render());
    // The switch stays usable after a failure, so the operator can start another capture.
    EXPECT_TRUE(toggle->isEnabled());
    // A later show-state change reaches nobody; the given-up capture keeps its last context.
    console->subtitle_output_coordinator->_set_mode(tarvo::core::SubtitleOutputMode::THEATER);
    EXPECT_EQ(manual->last_context()["output_mode"], "hidden");
    // The failure path released the capture without ending it, so the test ends it and waits for
    // its writer before the player goes away.
    manual->end(QStringLiteral("switched_off"));
    EXPECT_TRUE(manual->wait(5.0));
}

TEST_F(ConsoleCueCapture, CaptureRowStartsAndStopsTheManualCapture) {
    auto* toggle = new tarvo::ui::ui_main_console_full::ToggleSwitch(console.get());
    auto* status_label = new QLabel(console.get());
    auto* open = new QPushButton(console.get());
    console->ui->add_attribute(QStringLiteral("cueTimingCaptureToggle"), toggle);
    console->ui->add_attribute(QStringLiteral("cueTimingCaptureStatus"), status_label);
    console->ui->add_attribute(QStringLiteral("cueTimingCaptureOpenButton"), open);
    // Set-up writes the first status text, so all three widgets have to be registered by now.
    console->_setup_cue_timing_capture();
    EXPECT_EQ(status_label->text(), tarvo::i18n::tr("未开启").render());
    console->_update_cue_timing_toggle_enabled();
    EXPECT_TRUE(toggle->isEnabled());  // a script with cues is open

    toggle->setChecked(true);
    ASSERT_NE(console->_cue_timing_capture, nullptr);
    auto manual = console->_cue_timing_capture;
    EXPECT_EQ(tarvo::views::_current_cue_capture(console.get()), manual.get());
    // The status line starts at zero because opening the capture is not itself a switch.
    EXPECT_EQ(status_label->text(), tarvo::i18n::tr("采集中：已记录 {v0} 次切换", {{"v0", 0}}).render());
    player->go(0);
    player->next();
    // Unchecking stops the capture and turns the status into a summary: go(0) and next() above
    // give the 2.
    toggle->setChecked(false);
    EXPECT_EQ(console->_cue_timing_capture, nullptr);
    EXPECT_FALSE(manual->is_active());
    EXPECT_EQ(status_label->text(), tarvo::i18n::tr("本次记录 {v0} 次切换", {{"v0", 2}}).render());
    // The writer may outlive the stop, so it is awaited before the player is taken away below.
    EXPECT_TRUE(manual->wait(5.0));

    // Without a player the switch flips back and nothing is kept.
    console->player = nullptr;
    // The handler refuses to start without a player and unchecks the switch again during this
    // call.
    toggle->setChecked(true);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(console->_cue_timing_capture, nullptr);
    // The player is put back so that TearDown finds the console as SetUp left it.
    console->player = player.get();
}
