// The console's reactions to its services: load outcomes, the cue-structure
// signal across controllers, document edits and refused edits, the signal
// wiring, the play-control entry and the performance table's single click.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QThread>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/cue_editor.h"
#include "app/core/player.h"
#include "app/core/script_manager.h"
#include "app/data/script_data.h"
#include "app/persistence/recent_subtitles.h"
#include "app/utils/logging_handler.h"
#include "app/views/console_host.h"
#include "app/views/character_delegate.h"
#include "app/views/playcontrol.h"
#include "support/log_capture.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/wait_until.h"

using namespace console_test;
namespace models = tarvo::models;

namespace {

class ConsoleReactions : public ConsoleFixture {
protected:
    static void open_loaded(MainConsoleWindow& console, const QString& file) {
        ASSERT_TRUE(console.open_script_from_startup(file));
        ASSERT_TRUE(tarvo::testing::wait_until(
            [&] { return console.script_data->filepath() == file && !console.script_manager->is_loading(); }, 10000));
    }
    static QString status_text(MainConsoleWindow& console) {
        return console.widget_attribute_as<QLabel>("status_label")->text();
    }
};

}  // namespace

// A denied read removes a listed entry, also when reported in another form,
// and leaves an unlisted one alone.
TEST_F(ConsoleReactions, DeniedReadRemovesOnlyAListedEntry) {
    const QString listed = write_script(QStringLiteral("listed.qivs"));
    const QString other = write_script(QStringLiteral("other.qivs"));
    ASSERT_TRUE(tarvo::persistence::record_recent_subtitle(listed));
    Console console;
    console.update_status(QStringLiteral("before"));
    console._on_load_access_denied(other);
    EXPECT_EQ(status_text(console), "before");
    EXPECT_EQ(tarvo::persistence::load_recent_subtitles().size(), 1);

    const QString spelled = path(QStringLiteral("./sub/../listed.qivs"));
    console._on_load_access_denied(spelled);
    EXPECT_EQ(status_text(console), "没有权限读取，已从最近列表中移除：" + spelled);
    EXPECT_TRUE(tarvo::persistence::load_recent_subtitles().isEmpty());
}

// A failed load shows its message in the error box, then logs it; the load's
// end hides the progress bar and enables both load buttons again.
TEST_F(ConsoleReactions, FailedLoadShowsTheErrorAndRestoresTheButtons) {
    const QString broken = path(QStringLiteral("broken.qivs"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    Console console;
    ModalAnswerer answer;
    tarvo::testing::LogCapture log;
    ASSERT_TRUE(console.open_script_from_startup(broken));
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !answer.seen.isEmpty() && !console.script_manager->is_loading(); },
                                           10000));
    EXPECT_TRUE(answer.seen.first().startsWith("错误|")) << answer.seen.join("\n").toStdString();
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return log.count_containing("剧本加载失败: ") == 1; }, 2000));
    auto* progress = console.widget_attribute_as<QWidget>("progress_bar");
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->isVisible());
    for (const char* name : {"load_script_btn", "load_script_theater_btn"})
        if (auto* button = console.widget_attribute_as<QWidget>(name)) { EXPECT_TRUE(button->isEnabled()) << name; }
    EXPECT_TRUE(console.script_data->filepath().isEmpty()) << "the console keeps what it had";
}

// One connection per bound controller: binding twice refreshes once, another
// controller takes the connection over, none drops it.
TEST_F(ConsoleReactions, StructureSignalFollowsTheBoundController) {
    Console console;
    open(console, numbered_document(3));
    QSignalSpy resets(console.theater_model.get(), &QAbstractItemModel::modelReset);
    tarvo::data::ScriptData* first = console.script_data.get();
    console._bind_script_data_structure_signal(first);
    console._bind_script_data_structure_signal(first);
    emit first->cueStructureChanged();
    EXPECT_EQ(resets.count(), 1);

    tarvo::data::ScriptData second;
    console._bind_script_data_structure_signal(&second);
    emit first->cueStructureChanged();
    EXPECT_EQ(resets.count(), 1) << "the earlier controller reaches nothing";
    emit second.cueStructureChanged();
    EXPECT_EQ(resets.count(), 2);

    console._bind_script_data_structure_signal(nullptr);
    emit second.cueStructureChanged();
    EXPECT_EQ(resets.count(), 2);
}

// The adopted controller is the one followed; a renumbering by the cue
// editing service reaches the same refresh and the player's projection.
TEST_F(ConsoleReactions, AdoptedControllerAndReindexReachTheRefresh) {
    const QString file = write_script(QStringLiteral("show.qivs"), numbered_document(4));
    Console console;
    open_loaded(console, file);
    ASSERT_TRUE(console.player);
    QSignalSpy resets(console.theater_model.get(), &QAbstractItemModel::modelReset);
    emit console.script_data->cueStructureChanged();
    EXPECT_EQ(resets.count(), 1);
    emit console.cue_editor->reindexed();
    EXPECT_EQ(resets.count(), 2);
}

// The title takes the unsaved hint, the controller shares the model's list,
// and a burst of edits leads to one synchronisation 300 ms after the last.
TEST_F(ConsoleReactions, ModificationsShareTheListAndSyncOnceAfterABurst) {
    Console console;
    open(console, numbered_document(3));
    console.script_data->set_cues(std::make_shared<models::CueList>());
    QSignalSpy resets(console.theater_model.get(), &QAbstractItemModel::modelReset);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(console.script_model->setData(console.script_model->index(i % 3, 2), QStringLiteral("edit %1").arg(i),
                                                  Qt::EditRole));
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(console.script_data->cues().get(), console.script_model->get_cues().get()) << "one list, no copy";
    const auto title = tarvo::views::parse_window_title(console.windowTitle());
    ASSERT_TRUE(title) << console.windowTitle().toStdString();
    EXPECT_EQ(title->script, "戏");
    EXPECT_TRUE(console.windowTitle().endsWith("  [未保存]")) << console.windowTitle().toStdString();
    EXPECT_EQ(resets.count(), 0) << "the timer restarted at every edit";
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return resets.count() >= 1; }, 2000));
    QThread::msleep(400);
    QCoreApplication::processEvents();
    EXPECT_EQ(resets.count(), 1);
}

// Data changes re-run the selection feedback only while the style manager
// shows and only when the first selected row lies in the changed range.
TEST_F(ConsoleReactions, DataChangeRerunsSelectionFeedbackOnlyForTheStyleManager) {
    Console console;
    console.resize(800, 300);
    console.show();
    open(console, numbered_document(60));
    QCoreApplication::processEvents();
    ASSERT_GT(console.script_table->verticalScrollBar()->maximum(), 0);
    QWidget manager;
    const auto scrolled_after = [&](bool manager_visible, int first, int last) {
        manager.setVisible(manager_visible);
        console.style_manager_dialog = &manager;
        console.script_table->scrollToTop();
        select_rows(console, {40});
        console.script_table->scrollToTop();
        const int before = console.script_table->verticalScrollBar()->value();
        console.on_script_data_changed(console.script_model->index(first, 0), console.script_model->index(last, 0), {});
        return console.script_table->verticalScrollBar()->value() != before;
    };
    EXPECT_TRUE(scrolled_after(true, 39, 41));
    EXPECT_FALSE(scrolled_after(true, 35, 39)) << "a range ending one row above";
    EXPECT_FALSE(scrolled_after(false, 39, 41)) << "a hidden style manager";

    // The style manager's language change re-runs the same feedback.
    console.script_table->scrollToTop();
    console.on_style_manager_language_changed();
    EXPECT_GT(console.script_table->verticalScrollBar()->value(), 0);
}

TEST_F(ConsoleReactions, WiredSignalsReachTheirSlots) {
    Console console;
    open(console, numbered_document(3));
    emit console.cue_editor->status_changed(QStringLiteral("from the editor"));
    EXPECT_EQ(status_text(console), "from the editor");

    auto* log_view = new QTextEdit(&console);
    console.set_widget_attribute("log_display", log_view);
    emit console.log_handler->emitter()->message_written(QStringLiteral("debug line"), 10);
    emit console.log_handler->emitter()->message_written(QStringLiteral("info line"), 20);
    EXPECT_FALSE(log_view->toPlainText().contains("debug line"));
    EXPECT_TRUE(log_view->toPlainText().contains("info line"));

    emit console.cue_editor->cut_transaction_changed(
        QVariantMap{{QStringLiteral("token"), 7}, {QStringLiteral("source_row"), 2}});
    EXPECT_TRUE(console._cue_clipboard_cut);
    EXPECT_EQ(console._cue_clipboard_cut_token, 7);
    EXPECT_EQ(console._cue_clipboard_source_rows, QList<int>{2});
    emit console.cue_editor->cut_transaction_changed(QVariant());
    EXPECT_FALSE(console._cue_clipboard_cut);

    console.script_table->clearSelection();
    emit console.cue_editor->selection_requested(2);
    ASSERT_EQ(console.script_table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(console.script_table->selectionModel()->selectedRows().first().row(), 2);

    // A refused edit reports the cell counted from 1 and makes it current.
    ModalAnswerer answer;
    emit console.script_model->validationError(QStringLiteral("bad"), 0, 1);
    EXPECT_EQ(answer.seen.value(0), "错误|数据验证错误 (行1, 列2): bad");
    EXPECT_EQ(console.script_table->currentIndex(), console.script_model->index(0, 1));
}

TEST_F(ConsoleReactions, PlayControlIsCreatedOnceAndRebound) {
    Console console;
    {
        ModalAnswerer answer;
        console.show_playcontrol_window();
        EXPECT_EQ(answer.seen.value(0), "错误|请先加载剧本");
        EXPECT_FALSE(console.playcontrol_window);
    }
    const QString file = write_script(QStringLiteral("show.qivs"), numbered_document(3));
    open_loaded(console, file);
    console.command("show_playcontrol_window")(false);
    QPointer<QWidget> first = console.playcontrol_window;
    ASSERT_TRUE(first);
    auto* control = qobject_cast<tarvo::views::PlayControlWindow*>(first.data());
    ASSERT_TRUE(control);
    EXPECT_EQ(control->player, console.player);
    EXPECT_TRUE(first->isVisible());
    first->hide();
    console.show_playcontrol_window();
    EXPECT_EQ(console.playcontrol_window, first);
    EXPECT_TRUE(first->isVisible());
}

// A click switches the player to the clicked cue, through the filter's
// mapping when one is active; rows outside the script do nothing.
TEST_F(ConsoleReactions, TheaterClickSwitchesThePlayer) {
    const QString file = write_script(QStringLiteral("show.qivs"), numbered_document(6));
    Console console;
    open_loaded(console, file);
    ASSERT_TRUE(console.player);
    console._on_theater_item_clicked(console.theater_model->index(3, 0));
    EXPECT_EQ(console.player->current_index(), 3);

    console.theater_model->set_character_filter(tarvo::views::ScriptTableModel::CharacterSet{QStringLiteral("B")});
    console._on_theater_item_clicked(console.theater_model->index(0, 0));
    EXPECT_EQ(console.player->current_index(), 1) << "visible row 0 is the first cue of B";
    console._on_theater_item_clicked(console.theater_model->index(-1, 0));
    EXPECT_EQ(console.player->current_index(), 1);
}

// Without speech following the wiring says nothing; a deletion refreshes the
// character editor's list from the script.
TEST_F(ConsoleReactions, WiringWithoutAlignmentIsSilentAndDeletionsRefreshTheCharacterList) {
    tarvo::testing::LogCapture log;
    Console console;
    for (const char* warning : {"剧场模式信号初始化失败: ", "对齐管理器信号连接失败: ", "对齐控制面板信号连接失败: "})
        EXPECT_EQ(log.count_containing(QString::fromUtf8(warning)), 0) << warning;
    open(console, numbered_document(3));
    console.character_delegate->set_character_list({QStringLiteral("stale")});
    emit console.cue_editor->cues_deleted({0});
    EXPECT_FALSE(console.character_delegate->get_character_list().contains("stale"));
    EXPECT_TRUE(console.character_delegate->get_character_list().contains("A"));
}

// A double-click on a text cell of the edit table opens its editor.
TEST_F(ConsoleReactions, EditTableDoubleClickIsWired) {
    Console console;
    console.resize(800, 300);
    console.show();
    open(console, numbered_document(5));
    QCoreApplication::processEvents();
    ASSERT_FALSE(console._has_active_editor_for_script_replacement());
    emit console.script_table->doubleClicked(console.script_model->index(2, 2));
    EXPECT_TRUE(console._has_active_editor_for_script_replacement());
}
