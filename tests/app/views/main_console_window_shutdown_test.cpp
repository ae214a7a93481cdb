// Closing a real console with a script file written and loaded here: the
// hosted-window rule, the order rehearsal/screen settings -> closing save ->
// writer drain -> output teardown, and a refusal that keeps everything
// running.
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/core/player.h"
#include "app/i18n/i18n.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/views/main_console_window.h"
#include "support/log_capture.h"
#include "tests/app/data/script_data_fixture.h"

using tarvo::views::MainConsoleWindow;

namespace {

// Screen settings store that records each write in the shared journal and
// can be told to fail.
struct JournalStore : tarvo::core::ScreenConfigStorage {
    // Points to the fixture's list, which the window handler writes to as well. Sharing one list
    // is what makes the order of saves and window teardown comparable.
    QStringList* journal = nullptr;
    // Called at the moment of each save, so the entry tells whether the script file already held
    // the edit at that time.
    std::function<QString()> describe;
    bool fail = false;
    Configs load() override {
        Configs configs;
        for (int id : {1, 2, 3}) configs.emplace(id, tarvo::core::SubtitleWindowScreenConfig::default_for(id));
        return configs;
    }
    // Throws before anything is written to the journal, so a failed save leaves no entry behind.
    void save(const Configs&) override {
        if (fail) throw std::runtime_error("disk full");
        *journal << QStringLiteral("screen settings saved; ") + describe();
    }
    bool needs_rewrite() const override { return false; }
    QString last_warning() const override { return {}; }
};

}  // namespace

// Connects a console to a real script file, a player, a screen settings service and one output
// window. Settings saves and window teardown both go into one journal, together with whether the
// script on disk held the edit at that moment.
class ConsoleShutdown : public ScriptDataFixture {
protected:
    void SetUp() override {
        ScriptDataFixture::SetUp();
        console = std::make_unique<MainConsoleWindow>();
        script_path = write_script("show.qivs");
        ASSERT_TRUE(console->script_data->load_from_file(script_path));
        // The player works on the same cues as the console. The fixture owns it and the console
        // only gets a plain pointer, so the player has to outlive the console.
        player = std::make_unique<tarvo::core::SubtitlePlayer>(console->script_data->cues());
        console->player = player.get();

        store = std::make_shared<JournalStore>();
        store->journal = &journal;
        store->describe = [this] { return on_disk_has_edit() ? QStringLiteral("script saved") : QStringLiteral("script not saved"); };
        // Parented to the console and therefore deleted with it. The store is shared, so the
        // fixture can still make it fail later.
        console->subtitle_screen_config_service =
            new tarvo::core::SubtitleScreenConfigService(store, 60000, console.get());

        manager = new tarvo::core::SubtitleWindowManager(player.get(), console->subtitle_screen_config_service,
                                                         nullptr, console.get());
        console->subtitle_window_manager = manager;
        ASSERT_TRUE(manager->create_window(1));
        // Checks the file when the window is destroyed, not at the end of the test. That is what
        // proves the closing save came first.
        QObject::connect(manager, &tarvo::core::SubtitleWindowManager::windowDestroyed, [this](int id) {
            journal << QStringLiteral("window %1 destroyed; ").arg(id) +
                           (on_disk_has_edit() ? QStringLiteral("script saved") : QStringLiteral("script not saved"));
        });
    }
    // The console goes first because it and the window manager hold plain pointers to the player.
    // The autosave coordinator is shared beyond this console, so it is resumed before the next
    // test uses it.
    void TearDown() override {
        console.reset();
        player.reset();
        tarvo::core::autosave::resume_shared_coordinator();
        ScriptDataFixture::TearDown();
    }

    // An operator edit: a changed line and pending screen settings.
    void edit() {
        (*console->script_data->cues())[0]->line = QStringLiteral("edited line");
        // The line is changed directly in the cue, past the table model, so autosave has to be
        // told that there is something to save.
        console->autosave_manager->mark_dirty(QStringLiteral("test"));
        auto config = console->subtitle_screen_config_service->get_config(1);
        config.output_x = 17;
        console->subtitle_screen_config_service->set_config(1, config);
    }
    // Reads the file and not the cues in memory, so it turns true only once a save has really
    // reached the disk.
    bool on_disk_has_edit() const { return read(script_path).contains("edited line"); }
    QString status() const {
        auto* label = console->widget_attribute_as<QLabel>(QStringLiteral("status_label"));
        return label ? label->text() : QString();
    }

    // Reset by hand in TearDown: members are destroyed in reverse order, which would otherwise
    // take the player away before the console.
    std::unique_ptr<MainConsoleWindow> console;
    std::unique_ptr<tarvo::core::SubtitlePlayer> player;
    std::shared_ptr<JournalStore> store;
    // Owned by the console, so this pointer is valid only until the console is reset.
    tarvo::core::SubtitleWindowManager* manager = nullptr;
    QString script_path;
    QStringList journal;
};

TEST_F(ConsoleShutdown, ClosingSettlesTheDocumentBeforeTheOutputsGo) {
    edit();
    QCloseEvent event;
    console->closeEvent(&event);

    EXPECT_TRUE(event.isAccepted());
    // Exactly two entries, in this order. The screen settings are written while the script is
    // still unsaved, and the output window goes only once the script is on disk.
    EXPECT_EQ(journal, (QStringList{"screen settings saved; script not saved", "window 1 destroyed; script saved"}))
        << journal.join(" | ").toStdString();
    EXPECT_FALSE(console->autosave_manager->is_dirty());
    EXPECT_EQ(manager->get_window(1), nullptr);
    EXPECT_FALSE(console->subtitle_screen_config_service->is_dirty());
}

TEST_F(ConsoleShutdown, HiddenConsoleClosesOnlyThroughItsShell) {
    QWidget shell;
    // From here on the console counts as hosted: it ignores a close event of its own and closes
    // only through close_from_host().
    console->set_update_dialog_parent(&shell);
    edit();
    tarvo::testing::LogCapture log;
    QCloseEvent direct;
    console->closeEvent(&direct);
    // A new QCloseEvent starts out accepted, so false here means that the console itself turned
    // the event down.
    EXPECT_FALSE(direct.isAccepted());
    EXPECT_EQ(log.count_containing("内部窗口被直接关闭，已忽略；退出 Tarvo 请关闭主窗口"), 1);
    EXPECT_TRUE(journal.isEmpty()) << "nothing saved or stopped";
    EXPECT_FALSE(on_disk_has_edit());
    EXPECT_NE(manager->get_window(1), nullptr);

    QCloseEvent hosted;
    // Runs the whole closing sequence and leaves the answer on the host's event. The flag that
    // lets it through is cleared again by the time the call returns.
    console->close_from_host(&hosted);
    EXPECT_TRUE(hosted.isAccepted());
    EXPECT_FALSE(console->_closing_with_host);
    EXPECT_TRUE(on_disk_has_edit());
    EXPECT_EQ(manager->get_window(1), nullptr);
}

// The settings save comes early in closing, so its failure can still stop everything: the output
// window stays, the settings stay pending and the operator is told why.
TEST_F(ConsoleShutdown, FailedScreenSettingsSaveRefusesAndKeepsEverythingRunning) {
    edit();
    store->fail = true;
    QCloseEvent event;
    console->closeEvent(&event);

    EXPECT_FALSE(event.isAccepted());
    EXPECT_EQ(status(), tarvo::i18n::tr("字幕屏幕配置保存失败，已取消关闭；请检查配置目录权限或磁盘空间后重试关闭"));
    EXPECT_NE(manager->get_window(1), nullptr) << "outputs stay";
    EXPECT_TRUE(console->subtitle_screen_config_service->is_dirty());
    EXPECT_TRUE(journal.isEmpty());
    // Leaving rehearsal flushed autosave even though the close was refused.
    EXPECT_TRUE(on_disk_has_edit());

    // Closing again retries the save and now completes.
    store->fail = false;
    // A fresh event is needed because the first one already carries the refusal. The pending
    // settings are still marked dirty, so this attempt saves them again.
    QCloseEvent again;
    console->closeEvent(&again);
    EXPECT_TRUE(again.isAccepted());
    EXPECT_TRUE(on_disk_has_edit());
    EXPECT_EQ(manager->get_window(1), nullptr);
}
