// Double-click cue jumps on the performance table of a real console, with a
// script file written and loaded here.
#include <QImage>
#include <QSignalSpy>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/comm/slideshow_config.h"
#include "app/core/player.h"
#include "app/core/subtitle_window_manager.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "tests/app/data/script_data_fixture.h"

using tarvo::views::MainConsoleWindow;

namespace {

// The characters alternate, so a filter on B leaves the cues at index 1 and 3. Ids count from 1,
// which makes the cue at index 2 the one with id 3.
tarvo::models::SubtitleDocument four_cue_document() {
    tarvo::models::SubtitleDocument doc;
    doc.meta.title = QStringLiteral("戏");
    doc.meta.language = {QStringLiteral("zh")};
    doc.doc_uuid = QStringLiteral("11111111-2222-4333-8444-555555555501");
    const QStringList who{"A", "B", "A", "B"};
    for (int i = 0; i < who.size(); ++i) {
        doc.cues->push_back(std::make_shared<tarvo::models::Cue>(i + 1, who[i], QStringLiteral("line %1").arg(i + 1)));
    }
    return doc;
}

}  // namespace

// Sets a console and a player on one loaded script, without starting playback. The console holds
// plain pointers to the player and the window manager, while the fixture owns them and has to take
// them down in the right order.
class ConsoleCueJump : public ScriptDataFixture {
protected:
    void SetUp() override {
        ScriptDataFixture::SetUp();
        console = std::make_unique<MainConsoleWindow>();
        ASSERT_TRUE(console->script_data->load_from_file(write_script("show.qivs", four_cue_document())));
        ASSERT_EQ(console->script_data->cues()->size(), 4u);
        // The table model and the player get the same cue list, so the index a table row maps to
        // is also the player's index.
        console->theater_model->set_cues(console->script_data->cues());
        player = std::make_unique<tarvo::core::SubtitlePlayer>(console->script_data->cues());
        console->player = player.get();
    }
    void TearDown() override {
        // The console lets go of the manager before the manager is destroyed, and is destroyed
        // itself before the player it points to. The check covers a set-up that made no console.
        if (console) console->subtitle_window_manager = nullptr;
        manager.reset();
        console.reset();
        player.reset();
        // This configuration lives outside the fixture, so it is reset here to keep one test's
        // slides out of the next.
        tarvo::comm::reset_slideshow_config();
        ScriptDataFixture::TearDown();
    }

    // The row counts what the table lists at the moment, so under a filter it is not the cue
    // index.
    QModelIndex theater_row(int row) const { return console->theater_table->model()->index(row, 0); }

    // Window 1 running an image slideshow from a real image file.
    tarvo::views::EnhancedSubtitleWindow* window_with_slideshow() {
        manager = std::make_unique<tarvo::core::SubtitleWindowManager>(player.get(),
                                                                       console->subtitle_screen_config_service);
        console->subtitle_window_manager = manager.get();
        // EXPECT is used because gtest's ASSERT macros return without a value and do not compile
        // in a function that returns a pointer.
        EXPECT_TRUE(manager->create_window(1));
        auto* window = manager->get_window(1);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString image_path = path("slide.png");
        // The slideshow is given a path, so the picture has to be on disk before the start.
        EXPECT_TRUE(image.save(image_path));
        tarvo::comm::SlideshowConfig config;
        config.set_images({image_path});
        EXPECT_TRUE(window->start_slideshow(config));
        EXPECT_TRUE(window->is_slideshow_running());
        return window;
    }

    std::unique_ptr<MainConsoleWindow> console;
    std::unique_ptr<tarvo::core::SubtitlePlayer> player;
    std::unique_ptr<tarvo::core::SubtitleWindowManager> manager;
};

TEST_F(ConsoleCueJump, DoubleClickSwitchesThePlayerToThatCueAndRepeatsTheCurrentOne) {
    QSignalSpy changed(player.get(), &tarvo::core::SubtitlePlayer::cueChanged);
    console->on_theater_item_double_clicked(theater_row(2));
    EXPECT_EQ(player->current_index(), 2);
    // The stored reason shows that the jump went through the player's request path for manual
    // switches.
    EXPECT_EQ(player->last_switch.reason, "Manual/External request");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<tarvo::models::CuePtr>()->id, 3);

    // The cue already on screen is announced again.
    console->on_theater_item_double_clicked(theater_row(2));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(player->current_index(), 2);
}

TEST_F(ConsoleCueJump, UnderACharacterFilterTheVisibleRowMapsToItsCue) {
    console->theater_model->set_character_filter(tarvo::views::ScriptTableModel::CharacterSet{QStringLiteral("B")});
    // With cues A, B, A, B the filtered rows 0 and 1 stand for the cues 1 and 3.
    console->on_theater_item_double_clicked(theater_row(0));
    EXPECT_EQ(player->current_index(), 1) << "first cue of B, not cue 0";
    console->on_theater_item_double_clicked(theater_row(1));
    EXPECT_EQ(player->current_index(), 3);
}

TEST_F(ConsoleCueJump, ValidJumpEndsPreShowMediaFirst) {
    auto* window = window_with_slideshow();
    // Starting from true makes the check below fail when the signal does not arrive at all.
    bool running_at_switch = true;
    // Sender and receiver share a thread, so the lambda runs inside the emit and sees the
    // slideshow as it is at the moment of the switch. Looking after the call could not tell which
    // came first.
    QObject::connect(player.get(), &tarvo::core::SubtitlePlayer::cueChanged, console.get(),
                     [&] { running_at_switch = window->is_slideshow_running(); });
    console->on_theater_item_double_clicked(theater_row(1));
    EXPECT_EQ(player->current_index(), 1);
    EXPECT_FALSE(running_at_switch) << "media ends before the switch";
    EXPECT_FALSE(window->is_slideshow_running());
}

TEST_F(ConsoleCueJump, RowsWithoutACueChangeNothingAndKeepTheMedia) {
    auto* window = window_with_slideshow();
    QSignalSpy changed(player.get(), &tarvo::core::SubtitlePlayer::cueChanged);

    // A row the filtered model does not list maps to -1.
    console->theater_model->set_character_filter(tarvo::views::ScriptTableModel::CharacterSet{QStringLiteral("B")});
    // The filter leaves rows 0 and 1, so row 3 lies past the end although the script does have a
    // cue 3.
    console->on_theater_item_double_clicked(console->theater_model->index(3, 0));
    console->theater_model->clear_character_filter();
    console->on_theater_item_double_clicked(QModelIndex());  // row -1
    EXPECT_EQ(changed.count(), 0);
    // The player has not been started, so -1 is its initial position and not the result of a jump.
    EXPECT_EQ(player->current_index(), -1);
    EXPECT_TRUE(window->is_slideshow_running());

    // Without a player nothing is asked for, and the media plays on.
    console->player = nullptr;
    console->on_theater_item_double_clicked(theater_row(0));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(window->is_slideshow_running());
}

TEST_F(ConsoleCueJump, StoppingMediaWithoutAManagerOrRunningMediaIsQuiet) {
    // The three calls meet no manager, a running slideshow and one that has already stopped.
    console->subtitle_window_manager = nullptr;
    console->_stop_all_slideshows();
    auto* window = window_with_slideshow();
    console->_stop_all_slideshows();
    EXPECT_FALSE(window->is_slideshow_running());
    console->_stop_all_slideshows();  // nothing left running: no failure
    EXPECT_FALSE(window->is_slideshow_running());
}

TEST_F(ConsoleCueJump, TheTablesDoubleClickIsWiredToTheJump) {
    // Emitting the table's own signal, where the other tests call the slot, makes this fail if the
    // connection is missing.
    emit console->theater_table->doubleClicked(theater_row(3));
    EXPECT_EQ(player->current_index(), 3);
}
