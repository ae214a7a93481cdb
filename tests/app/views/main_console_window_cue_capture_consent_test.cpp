// The console's one-time capture offer with a real console: the built-in
// notice opening the announcement centre once five seconds after start (the
// build captures by default), never during a show, and the card for a
// consent that asks.
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/core/live/live_session_controller.h"

#include "app/core/announcements.h"
#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/core/cue_capture/cue_capture_notice.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/edition/edition.h"
#include "app/views/announcement_dialog.h"
#include "app/views/cue_capture_consent_prompt.h"
#include "app/views/fluent_main_window.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

using namespace console_test;
namespace cc = tarvo::core::cue_capture;
using tarvo::core::AnnouncementController;
using tarvo::views::CueCaptureConsentPrompt;

namespace {

// The settings and the temporary folder are fixture members, so they outlive the console each test
// creates, and the controller can keep its pointer to the settings. A fresh folder per test keeps
// read marks from leaking into the next one.
class ConsoleConsentOffer : public ConsoleFixture {
protected:
    QTemporaryDir dir;
    tarvo::config::AnnouncementSettings settings;
    void SetUp() override {
        ConsoleFixture::SetUp();
        settings.endpoint_url = QString();  // no fetch: only the built-in entries
        settings.state_file_path = dir.filePath(QStringLiteral("state.json"));
        settings.cache_file_path = dir.filePath(QStringLiteral("cache.json"));
        // What the program ships: the source the console registers.
        settings.built_in_entries_provider = tarvo::config::get_announcement_settings().built_in_entries_provider;
    }
    // The shipped-entries source is static and would otherwise stay registered for later tests in
    // the process.
    void TearDown() override {
        tarvo::config::AnnouncementSettings::set_shipped_entries_source({});
        ConsoleFixture::TearDown();
    }
    // The console gets the controller before it starts, so it is already in place when the first
    // entries are processed. The console is the controller's parent and deletes it.
    AnnouncementController* attach(MainConsoleWindow& console) {
        auto* controller = new AnnouncementController(&settings, &console);
        console._init_announcements(controller);
        controller->start(600000);
        return controller;
    }
    // A missing snapshot also gives false, so a test first asserts that the notice is unread
    // before a later false can mean that it was read.
    static bool notice_unread(MainConsoleWindow& console) {
        const tarvo::core::AnnouncementSnapshot* s = console.announcements_snapshot();
        return s && s->unread_ids.count(QString::fromLatin1(cc::NOTICE_ID));
    }
};

}  // namespace

TEST_F(ConsoleConsentOffer, FiveSecondsAfterStartTheNoticeOpensTheCentreOnce) {
    ASSERT_TRUE(tarvo::edition::cue_capture_default_on()) << "this build captures by default";
    MainConsoleWindow console;
    ASSERT_NE(console.cue_capture_consent(), nullptr);
    EXPECT_TRUE(console.cue_capture_consent()->default_on());
    attach(console);
    ASSERT_TRUE(notice_unread(console));
    EXPECT_FALSE(console._announcements_dialog);
    // The offer must fall between the end of this wait and 2500 ms after it, roughly 4 to 6.5
    // seconds from here, which brackets the five-second delay.
    QTest::qWait(4000);
    EXPECT_FALSE(console._announcements_dialog);  // not yet
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return console._announcements_dialog != nullptr; }, 2500));
    QPointer<tarvo::views::AnnouncementCenterDialog> centre = console._announcements_dialog.data();
    EXPECT_TRUE(centre->displayed_ids().contains(QString::fromLatin1(cc::NOTICE_ID)));
    EXPECT_FALSE(notice_unread(console));
    // A second store reads the state file afresh, so this proves that the read mark reached the
    // disk and not just the snapshot.
    EXPECT_TRUE(tarvo::core::ReadStateStore(settings.state_file_path).read_ids().count(QString::fromLatin1(cc::NOTICE_ID)));
    // No card is ever shown on this path.
    EXPECT_TRUE(console.findChildren<CueCaptureConsentPrompt*>().isEmpty());
    centre->close();
    // The closed dialog is deleted later, so the pending delete is delivered now; otherwise the
    // console could still point to the old centre and the second offer would prove nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(console._announcements_dialog);
    // Read now: a second offer opens nothing.
    console._offer_cue_capture_consent_prompt();
    EXPECT_FALSE(console._announcements_dialog);
}

TEST_F(ConsoleConsentOffer, DuringAShowTheNoticeWaitsForTheNextRun) {
    MainConsoleWindow console;
    attach(console);
    ASSERT_TRUE(notice_unread(console));
    // A running alignment snapshot is enough to count as a show, which the next line confirms
    // before the offer is made.
    console._alignment_runtime_snapshot = {{"running", true}};
    ASSERT_TRUE(console._has_active_playback_for_external_open());
    // Calling the offer directly replaces the five-second wait.
    console._offer_cue_capture_consent_prompt();
    EXPECT_FALSE(console._announcements_dialog);
    EXPECT_TRUE(notice_unread(console));
    // Nothing is saved either, so the notice is still unread when the next run loads this file.
    EXPECT_TRUE(tarvo::core::ReadStateStore(settings.state_file_path).read_ids().empty());
}

TEST_F(ConsoleConsentOffer, AnAskingConsentGetsTheCardWhichAShowPutsAway) {
    // The store is declared before the console and so is destroyed after it, which matters because
    // the consent keeps a pointer to it. Its own file keeps the answer out of the shared settings.
    QSettings store(dir.filePath(QStringLiteral("consent.ini")), QSettings::IniFormat);
    MainConsoleWindow console;
    // With false for the default, this consent has to ask, so the offer takes the card's path
    // instead of the notice's.
    console._cue_capture_consent = new cc::CueCaptureConsent(&store, &console, false);
    console._offer_cue_capture_consent_prompt();
    const QList<CueCaptureConsentPrompt*> cards = console.findChildren<CueCaptureConsentPrompt*>();
    ASSERT_EQ(cards.size(), 1);
    QPointer<CueCaptureConsentPrompt> card = cards[0];
    EXPECT_EQ(card->parentWidget(), &console);  // no shell registered: the console hosts it
    // Showing the card already counts as asking, before any answer is given.
    EXPECT_FALSE(console._cue_capture_consent->prompt_due());
    // QRect::right() is left + width - 1, so a 20 pixel margin in a console 1000 wide puts the
    // edge at 979.
    EXPECT_EQ(card->geometry().right(), console.width() - 20 - 1);
    EXPECT_EQ(card->width(), 440);
    // Formal output starts while a show runs: away, without an answer.
    console._alignment_runtime_snapshot = {{"running", true}};
    // The mode change triggers the check for a show, so the running snapshot has to be set before
    // it.
    console.subtitle_output_coordinator->_set_mode(tarvo::core::SubtitleOutputMode::THEATER);
    EXPECT_TRUE(card->is_closed());
    // No stored key means that the question was put away unanswered, neither granted nor refused.
    EXPECT_FALSE(store.contains(QStringLiteral("capture/consent_choice")));
    console.subtitle_output_coordinator->_set_mode(tarvo::core::SubtitleOutputMode::HIDDEN);
    // Asked once: the next offer shows nothing.
    console._alignment_runtime_snapshot = tarvo::utils::Json::object();
    // Output is hidden and the show is over, so nothing but the earlier asking can hold the card
    // back.
    console._offer_cue_capture_consent_prompt();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(console.findChildren<CueCaptureConsentPrompt*>().isEmpty());
}

TEST_F(ConsoleConsentOffer, ALiveStateChangeDuringAShowPutsTheCardAway) {
    QSettings store(dir.filePath(QStringLiteral("consent_live.ini")), QSettings::IniFormat);
    MainConsoleWindow console;
    ASSERT_TRUE(console._live_controller);
    console._cue_capture_consent = new cc::CueCaptureConsent(&store, &console, false);
    console._offer_cue_capture_consent_prompt();
    const QList<CueCaptureConsentPrompt*> cards = console.findChildren<CueCaptureConsentPrompt*>();
    ASSERT_EQ(cards.size(), 1);
    QPointer<CueCaptureConsentPrompt> card = cards[0];
    EXPECT_FALSE(card->is_closed());
    console._alignment_runtime_snapshot = {{"running", true}};
    // Emitting the controller's signal by hand exercises the console's reaction without opening a
    // live connection.
    emit console._live_controller->stateChanged(tarvo::core::live::LiveSessionState::CONNECTING);
    EXPECT_TRUE(card->is_closed());
    EXPECT_FALSE(store.contains(QStringLiteral("capture/consent_choice")));
    console._alignment_runtime_snapshot = tarvo::utils::Json::object();
}

TEST_F(ConsoleConsentOffer, WithoutAConsentNothingHappens) {
    MainConsoleWindow console;
    attach(console);
    console._cue_capture_consent = nullptr;  // as in an edition without release capture
    tarvo::testing::LogCapture log;
    console._offer_cue_capture_consent_prompt();
    EXPECT_FALSE(console._announcements_dialog);
    EXPECT_TRUE(console.findChildren<CueCaptureConsentPrompt*>().isEmpty());
    // The offer must return early on a null consent, not run into an error that ends up as this
    // log line.
    EXPECT_EQ(log.count_containing(QStringLiteral("显示字幕追踪改进询问失败")), 0);
}

TEST_F(ConsoleConsentOffer, InTheShellTheNoticeOpensOnTheInnerConsoleAndTheCardSitsInTheShell) {
    // The shell builds its inner console through this maker, so it has to be set before the window
    // is created.
    tarvo::views::set_console_link_maker(tarvo::views::make_main_console_link);
    {
        // The inner scope destroys the window, and with it the console, before the maker is
        // cleared below.
        tarvo::views::PelsaFluentWindow window;
        MainConsoleWindow* console = window.inner();
        ASSERT_NE(console, nullptr);
        attach(*console);
        ASSERT_TRUE(notice_unread(*console));
        console->_offer_cue_capture_consent_prompt();  // the shell is the host
        ASSERT_TRUE(console->_announcements_dialog);
        // The dialog hangs on the shell and not on the inner console, since the shell is the
        // visible top-level window.
        EXPECT_EQ(console->_announcements_dialog->parentWidget(), &window);
        EXPECT_FALSE(notice_unread(*console));
        // The centre is dismissed first so that the card is offered with no dialog open.
        console->_announcements_dialog->reject();

        QSettings store(dir.filePath(QStringLiteral("consent.ini")), QSettings::IniFormat);
        console->_cue_capture_consent = new cc::CueCaptureConsent(&store, console, false);
        console->_offer_cue_capture_consent_prompt();
        const QList<CueCaptureConsentPrompt*> cards = window.findChildren<CueCaptureConsentPrompt*>();
        ASSERT_EQ(cards.size(), 1);
        EXPECT_EQ(cards[0]->parentWidget(), &window);
        // A click on the real button covers the whole path from the card through the consent to
        // the stored value.
        QTest::mouseClick(cards[0]->accept_button, Qt::LeftButton);
        EXPECT_EQ(store.value(QStringLiteral("capture/consent_choice")).toString(), QStringLiteral("granted"));
        EXPECT_TRUE(console->_cue_capture_consent->granted());
    }
    // The maker is global to the process, so it is cleared for the tests that follow.
    tarvo::views::set_console_link_maker({});
}
