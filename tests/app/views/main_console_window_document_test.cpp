// The console window with a real script file: opening through the script
// load service, the tables and the player after adoption, the performance
// keys, the window title, paths forwarded from outside and the save commit
// guard.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/recovery_dialog.h"
#include "app/persistence/storage_paths.h"
#include "app/core/player.h"
#include "app/core/script_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "app/utils/file_lock.h"
#include "app/views/console_host.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "app/views/search_replace_dialog.h"
#include "support/log_capture.h"
#include "tests/app/views/console_document_fixture.h"

using console_document::show_document;
using tarvo::views::MainConsoleWindow;
namespace autosave = tarvo::core::autosave;

namespace {

// Rows come in the selection model's order and count just when they are selected across all
// columns, as selectedRows() defines it.
QList<int> selected_rows(QTableView* table) {
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows << index.row();
    return rows;
}

// Sends a key through the application, as the event loop would; true when
// a filter or the receiver accepted it.
bool send_key(QWidget* receiver, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              const QString& text = QString()) {
    QKeyEvent event(type, key, modifiers, text);
    // A Qt event starts out accepted. Without this call, a key nobody handled would be reported as
    // consumed.
    event.ignore();
    // sendEvent delivers at once and runs the application's event filters first, so the accepted
    // flag is final when it returns.
    QApplication::sendEvent(receiver, &event);
    return event.isAccepted();
}

}  // namespace

TEST_F(ConsoleDocument, OpeningAScriptFillsBothTablesAndPutsThePlayerOnTheFirstCue) {
    EXPECT_EQ(console.windowTitle(), "Tarvo");
    // The title itself contains a spaced hyphen, so the title parser used below has to give the
    // name back whole and not split it there.
    const QString p = write_script(QStringLiteral("show.qivs"), show_document(QStringLiteral("戏 - 一"), 5));
    ASSERT_TRUE(open_and_wait(p));

    EXPECT_EQ(console.script_model->rowCount(), 5);
    EXPECT_EQ(console.theater_model->rowCount(), 5);
    EXPECT_TRUE(console.script_model->translation_columns.contains(console._get_language_display_name("en")));
    ASSERT_NE(console.player, nullptr);
    EXPECT_EQ(console.player->current_index(), 0);
    // The console keeps its own copy of the cue index, which has to follow the player's from the
    // first cue on.
    EXPECT_EQ(console.current_cue_index, 0);
    EXPECT_EQ(selected_rows(console.script_table), QList<int>{0});
    EXPECT_EQ(selected_rows(console.theater_table), QList<int>{0});

    // The shell reads the title back in the one shared format.
    const auto parts = tarvo::views::parse_window_title(console.windowTitle());
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->script, QStringLiteral("戏 - 一"));
    EXPECT_FALSE(parts->hint);
    // The console holds a lock on the script it has open, and the lock names exactly this path.
    EXPECT_EQ(console._script_file_lock->locked_path().value_or(QString()), p);

    // The player's later switches move both tables.
    console.player->go(3);
    EXPECT_EQ(console.current_cue_index, 3);
    EXPECT_EQ(selected_rows(console.script_table), QList<int>{3});
    EXPECT_EQ(selected_rows(console.theater_table), QList<int>{3});

    // The cue on screen leaves the projection: no cue is current any more.
    console.player->refresh_cue_projection(std::make_shared<tarvo::models::CueList>());
    EXPECT_EQ(console.current_cue_index, -1);
    EXPECT_TRUE(selected_rows(console.script_table).isEmpty());
    EXPECT_TRUE(selected_rows(console.theater_table).isEmpty());
}

TEST_F(ConsoleDocument, AutosaveStatusesSetTheTitleHint) {
    ASSERT_TRUE(open_and_wait(write_script(QStringLiteral("t.qivs"), show_document(QStringLiteral("Play"), 2))));
    struct Case {
        QString status;
        std::optional<QString> hint;
    } cases[] = {{autosave::STATUS_MODIFIED, QString(tarvo::i18n::tr("未保存"))},
                 {autosave::STATUS_SAVING, QString(tarvo::i18n::tr("自动保存中..."))},
                 {autosave::STATUS_SAVED, QString(tarvo::i18n::tr("已自动保存"))},
                 {autosave::STATUS_FAILED, QString(tarvo::i18n::tr("自动保存失败"))},
                 {autosave::STATUS_CLEAN, std::nullopt}};
    // The cases run on one window, so each hint has to replace the one before, and the last has to
    // remove it without harming the script name.
    for (const Case& c : cases) {
        // The handler is called directly; no real save has to run to go through the states.
        console._on_autosave_status_changed(c.status);
        // The label carries the status text as it comes, whereas the title gets a translated hint
        // chosen from it.
        EXPECT_EQ(console.autosave_status_label->text(), c.status);
        const auto parts = tarvo::views::parse_window_title(console.windowTitle());
        ASSERT_TRUE(parts) << console.windowTitle().toStdString();
        EXPECT_EQ(parts->script, "Play") << c.status.toStdString();
        EXPECT_EQ(parts->hint, c.hint) << c.status.toStdString();
    }
}

TEST_F(ConsoleDocument, PerformancePageKeysStepAndOnlyThere) {
    ASSERT_TRUE(open_and_wait(write_script(QStringLiteral("k.qivs"), show_document(QStringLiteral("K"), 3))));
    // The fields sit in a window apart from the console. Keys sent there can step the show just
    // because the filter is installed on the application.
    QDialog other;
    auto* field = new QLineEdit(&other);
    // A widget that takes no keys itself, so only a filter can consume one.
    auto* plain = new QWidget(&other);

    // Edit page: the keys reach the text field unchanged.
    console.tab_widget->setCurrentWidget(console.edit_tab);
    send_key(field, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(field->text(), " ");
    // The player stays on cue 0 because the filter leaves keys alone while the edit page is shown.
    send_key(field, QEvent::KeyPress, Qt::Key_Down);
    EXPECT_EQ(console.player->current_index(), 0);

    console.tab_widget->setCurrentWidget(console.theater_tab);
    ASSERT_TRUE(console._is_theater_mode_active());
    // The steps build on one another: the index runs 0, 1, 2, 2, 1, 1, 0, 0. A key at either end
    // is still consumed, so it does not reach the widget, while Ctrl+Down is let through and
    // changes nothing.
    struct Step {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool consumed;
        int index_after;
    } steps[] = {
        {QEvent::ShortcutOverride, Qt::Key_Down, Qt::NoModifier, true, 0},  // claims, does not act
        {QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, true, 1},
        {QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, true, 2},
        {QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, true, 2},  // last cue: consumed, no change
        {QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, true, 1},
        {QEvent::KeyPress, Qt::Key_Down, Qt::ControlModifier, false, 1},
        {QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, true, 0},
        {QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, true, 0},  // first cue
    };
    for (const Step& s : steps) {
        // Qt sends ShortcutOverride ahead of a key press, and accepting it keeps a shortcut from
        // taking the key. Acting on it as well would move two cues for one press, hence index 0
        // after the first step.
        const bool consumed = send_key(plain, s.type, s.key, s.modifiers);
        EXPECT_EQ(consumed, s.consumed) << s.key << " " << int(s.type);
        EXPECT_EQ(console.player->current_index(), s.index_after) << s.key << " " << int(s.type);
    }
    EXPECT_EQ(selected_rows(console.script_table), QList<int>{0});
    // Space belongs to the show here: nothing is typed.
    send_key(field, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The single space is the one typed on the edit page; a second would mean that the key had
    // slipped through to the field.
    EXPECT_EQ(field->text(), " ");

    // One application filter however often it is asked for.
    QObject* filter = console._theater_global_key_filter;
    // A second filter on the application would handle the same key again, so a repeated install
    // has to keep the existing object.
    console._install_theater_global_key_filter();
    EXPECT_EQ(console._theater_global_key_filter, filter);
}

// The shell's own stack, showing whichever page it was last told to.
class ShellStack : public tarvo::views::ConsolePages {
public:
    // The stack stores plain pointers and deletes nothing; the pages still belong to the console.
    explicit ShellStack(QList<QWidget*> pages) : _pages(std::move(pages)) {}
    // Out-of-range indexes, -1 included, give null, so currentWidget() needs no check of its own.
    QWidget* widget(int index) const override { return index >= 0 && index < _pages.size() ? _pages[index] : nullptr; }
    QWidget* currentWidget() const override { return widget(_current); }
    int currentIndex() const override { return _current; }
    // A page that is not in the list makes indexOf return -1, after which no page counts as
    // current.
    void setCurrentWidget(QWidget* page) override { _current = static_cast<int>(_pages.indexOf(page)); }
    // The index is stored unchecked; widget() does the range check when it is read.
    void setCurrentIndex(int index) override { _current = index; }
    int count() const override { return static_cast<int>(_pages.size()); }

private:
    QList<QWidget*> _pages;
    int _current = 0;
};

TEST_F(ConsoleDocument, UnderTheShellThePageItShowsDecidesThePerformanceKeys) {
    ASSERT_TRUE(open_and_wait(write_script(QStringLiteral("s.qivs"), show_document(QStringLiteral("S"), 3))));
    auto stack = std::make_shared<ShellStack>(QList<QWidget*>{console.edit_tab, console.theater_tab});
    // From here the console asks this stack which page is showing. The test keeps its own
    // reference so that it can switch pages as the shell would.
    tarvo::views::set_console_pages(&console, stack);
    QDialog other;
    auto* plain = new QWidget(&other);
    // The console's own tab widget stays on the edit page; the shell shows
    // the performance page.
    console.tab_widget->setCurrentWidget(console.edit_tab);
    // The two page holders disagree on purpose. If the console still asked its own tab widget,
    // performance mode would be off here.
    stack->setCurrentWidget(console.theater_tab);
    EXPECT_TRUE(console._is_theater_mode_active());
    EXPECT_TRUE(send_key(plain, QEvent::KeyPress, Qt::Key_Down));
    EXPECT_EQ(console.player->current_index(), 1);
    EXPECT_FALSE(console.blackout_active);
    EXPECT_TRUE(send_key(plain, QEvent::KeyPress, Qt::Key_Space));
    // Space toggles the blackout, so the key has to act and not just be swallowed.
    EXPECT_TRUE(console.blackout_active);

    // And the other way round: the shell shows the edit page.
    console.tab_widget->setCurrentWidget(console.theater_tab);
    stack->setCurrentWidget(console.edit_tab);
    EXPECT_FALSE(console._is_theater_mode_active());
    EXPECT_FALSE(send_key(plain, QEvent::KeyPress, Qt::Key_Space));
    // Blackout stays on because the second Space was not taken; had it been, the toggle would have
    // switched it off.
    EXPECT_TRUE(console.blackout_active);

    // A search hit brings the shell back to the edit page.
    stack->setCurrentWidget(console.theater_tab);
    tarvo::views::SearchReplaceMatch match;
    match.cue_index = 1;
    match.start = 0;
    match.end = 1;
    // The matched text is read from the cue itself, so it agrees with the range 0 to 1, the first
    // letter of the second cue.
    match.matched_text = console.script_data->cues()->at(1)->line.left(1);
    EXPECT_TRUE(console.focus_on_search_match(match));
    // The check reads the shell's stack, since the console's own tab widget is not what the user
    // sees here.
    EXPECT_EQ(stack->currentWidget(), console.edit_tab.data());
    // The stack is taken away before the test ends, because it holds plain pointers to the
    // console's pages.
    tarvo::views::set_console_pages(&console, nullptr);
}

TEST_F(ConsoleDocument, TheEditToolbarsSearchButtonOpensTheSearchDialog) {
    ASSERT_TRUE(open_and_wait(write_script(QStringLiteral("f.qivs"), show_document(QStringLiteral("F"), 3))));
    // The button is looked up under its registered attribute name, so the test also fails if the
    // toolbar does not register it.
    auto* button = console.widget_attribute_as<QAbstractButton>(QStringLiteral("search_replace_btn"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    // The dialog is made on the first click and does not exist before.
    EXPECT_FALSE(console.search_replace_dialog);
    button->click();
    ASSERT_TRUE(console.search_replace_dialog);
    EXPECT_TRUE(console.search_replace_dialog->isVisible());
    // A QPointer turns null when its object is deleted. The comparison below therefore fails if
    // the second click replaced the dialog, even at the same address.
    QPointer<QWidget> first = console.search_replace_dialog;
    // A second click raises the same dialog.
    button->click();
    EXPECT_EQ(console.search_replace_dialog, first);
    console.search_replace_dialog->close();
}

TEST_F(ConsoleDocument, ExternalRequestsDuringALoadAreQueuedOnceLatestWins) {
    tarvo::testing::LogCapture log;
    const QString first = write_script(QStringLiteral("first.qivs"), show_document(QStringLiteral("First"), 2));
    const QString second = write_script(QStringLiteral("second.qivs"), show_document(QStringLiteral("Second"), 3));
    const QString third = write_script(QStringLiteral("third.qivs"), show_document(QStringLiteral("Third"), 4));

    // The call returns while the load is still running. The next check makes sure of that, since
    // otherwise the later requests would open directly and not be queued.
    ASSERT_TRUE(console.handle_external_open_request(first));
    ASSERT_TRUE(console.script_manager->is_loading());
    EXPECT_TRUE(console.handle_external_open_request(second));
    EXPECT_TRUE(console.handle_external_open_request(third));
    // There is one waiting place, not a list: the third path overwrites the second, although both
    // calls returned true and both were logged.
    EXPECT_EQ(console._pending_external_open_path, third);
    EXPECT_EQ(log.count_containing(QStringLiteral("当前剧本仍在加载，已排队外部打开请求: ")), 2);

    // Nothing here starts the queued open; the console does so when the first load ends. Waiting
    // for the path alone could stop before the loading state has been cleared.
    ASSERT_TRUE(wait_until([&] { return console.script_data->filepath() == third && !console.script_manager->is_loading(); }));
    // The second file was not opened at all, so no work was spent on a path that had been
    // replaced.
    EXPECT_EQ(threads.opened, (QStringList{first, third}));
    EXPECT_TRUE(console._pending_external_open_path.isEmpty());
    EXPECT_FALSE(console._external_open_in_progress);
    EXPECT_EQ(console.script_model->rowCount(), 4);
    EXPECT_EQ(tarvo::views::parse_window_title(console.windowTitle())->script, "Third");
}

TEST_F(ConsoleDocument, ARequestDuringTheGuardsDialogWaitsForThatOpen) {
    const QString first = write_script(QStringLiteral("a.qivs"), show_document(QStringLiteral("A"), 2));
    const QString second = write_script(QStringLiteral("b.qivs"), show_document(QStringLiteral("B"), 3));
    const QString third = write_script(QStringLiteral("c.qivs"), show_document(QStringLiteral("C"), 4));
    ASSERT_TRUE(open_and_wait(first));
    // Without unsaved changes the guard would have no reason to ask, and the box this test needs
    // would not appear.
    console.autosave_manager->mark_dirty(QStringLiteral("test"));

    // Answers every confirmation box: first a forwarded path arrives while
    // the box is open, then the box is cancelled; later boxes discard.
    int boxes = 0;
    bool queued_result = false;
    QTimer answer;
    // The box runs its own event loop inside the open call, and the timer keeps firing there. That
    // is how a second request can arrive while the first is still waiting for an answer.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer also fires when no box is open; such ticks do nothing and are not counted.
        if (!box) return;
        ++boxes;
        if (boxes == 1) {
            // The request is made before the box is rejected, so it meets an open that is still in
            // progress and has to be queued.
            queued_result = console.handle_external_open_request(third);
            box->reject();
            return;
        }
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    });
    answer.start(20);

    EXPECT_FALSE(console.handle_external_open_request(second)) << "the first box was cancelled";
    EXPECT_TRUE(queued_result);
    // Cancelling ends just the open of the second file; the path queued meanwhile survives and is
    // tried next.
    EXPECT_EQ(console._pending_external_open_path, third);
    ASSERT_TRUE(wait_until([&] { return console.script_data->filepath() == third && !console.script_manager->is_loading(); }));
    EXPECT_EQ(threads.opened, (QStringList{first, third}));
    // Box one belongs to the second file and is cancelled, box two to the third and discards. That
    // answer has to carry over to the adoption, or the user would be asked about the same changes
    // twice.
    EXPECT_EQ(boxes, 2) << "the queued open asked once more, and the adoption did not ask again";
}

TEST_F(ConsoleDocument, CommitGuardConfirmsOnlyTheFileTheWorkerWrote) {
    const QString p = write_script(QStringLiteral("g.qivs"), show_document(QStringLiteral("G"), 2));
    ASSERT_TRUE(open_and_wait(p));
    const QString elsewhere = write_script(QStringLiteral("copy.qivs"), show_document(QStringLiteral("G"), 2));
    tarvo::data::ScriptData* data = console.script_data.get();
    const auto uuid = data->document()->doc_uuid;
    const std::int64_t generation = console._current_save_generation();

    // Builds a successful result as a save worker would report it. The path, the written file's
    // identity and the generation can be varied one by one, so each case differs from the good one
    // in a single point.
    auto result_for = [&](const QString& target, bool with_identity, std::int64_t intent_generation) {
        autosave::SaveResult r;
        r.job_id = QStringLiteral("job");
        r.target_path = target;
        r.ok = true;
        // The identity is captured while the result is built, so it describes the file as it is
        // then, before the overwrite further down.
        if (with_identity) r.written_file = autosave::FileIdentityHint::capture(target);
        autosave::SaveIntent intent;
        intent.generation = intent_generation;
        intent.doc_uuid = uuid;
        intent.affects_current_document = true;
        r.intent = intent;
        return r;
    };
    struct Case {
        const char* name;
        autosave::SaveResult result;
        bool ok;
        bool cleanup;
        const char* error;
    } cases[] = {
        {"current file, current generation", result_for(p, true, generation), true, true, nullptr},
        {"edited since", result_for(p, true, generation + 1), true, false, nullptr},
        {"another file", result_for(elsewhere, true, generation), true, false, nullptr},
        {"no written identity", result_for(p, false, generation), false, false, "目标文件在保存提交确认前被外部修改"},
    };
    // The ok flag and the cleanup flag are separate answers. A good write of an older generation
    // or of another file stays ok but gets no cleanup. A result without an identity fails, since
    // nothing ties the file on disk to the worker's write.
    for (const Case& c : cases) {
        const auto [checked, cleanup] = data->_verify_formal_save_commit(c.result);
        EXPECT_EQ(checked.ok, c.ok) << c.name;
        // Verification goes along with ok, although the result came in with ok already true.
        EXPECT_EQ(checked.commit_verified, c.ok) << c.name;
        EXPECT_EQ(cleanup, c.cleanup) << c.name;
        if (c.error) {
            EXPECT_EQ(checked.conflict, QStringLiteral("external_modified")) << c.name;
            EXPECT_EQ(checked.error, QString::fromUtf8(c.error)) << c.name;
        }
    }

    // A late result is judged by the intent noted when its write went pending.
    console._pending_save_generations.insert(QStringLiteral("job"),
                                             tarvo::utils::Json{{"generation", generation},
                                                                {"doc_uuid", uuid->toStdString()},
                                                                {"affects_current_document", true}});
    // By its own intent this result is five generations off and would lose the cleanup, as "edited
    // since" does. The intent stored under its job id has the current generation and takes
    // precedence, so the cleanup is granted.
    const auto [noted, noted_cleanup] = data->_verify_formal_save_commit(result_for(p, true, generation + 5));
    EXPECT_TRUE(noted.commit_verified);
    EXPECT_TRUE(noted_cleanup);
    // The stored intent is removed so that the next result, which has the same job id, is judged
    // by its own.
    console._pending_save_generations.clear();

    // The file changed after the worker's write.
    const autosave::SaveResult written = result_for(p, true, generation);
    // The pause gives the second write a different modification time, even where file times are
    // coarse.
    QThread::msleep(20);
    overwrite(p, QByteArray("{}\n"));
    const auto [late, late_cleanup] = data->_verify_formal_save_commit(written);
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.error, QString::fromUtf8("目标文件在保存提交确认前被外部修改"));
    EXPECT_FALSE(late_cleanup);
}

TEST_F(ConsoleDocument, TheScriptsStyleFillsTheToolbarWithoutMarkingItChanged) {
    // The style holds values at or past the edges: an unknown font, a size above the spin box
    // range, zeros and a capitalised alignment. They show which ones are kept, replaced or limited
    // for display.
    tarvo::models::SubtitleDocument doc = show_document(QStringLiteral("S"), 2);
    doc.style.font = QStringLiteral("No Such Font Family");
    doc.style.size = 300;
    doc.style.horizontal_margin = 0;
    doc.style.language_spacing = 0;
    doc.style.background_alpha = 0;
    doc.style.alignment = QStringLiteral("Left");
    doc.style.color = tarvo::models::TextMap{{QStringLiteral("A"), QStringLiteral("#123456")}};
    doc.style.selected_languages = {QStringLiteral("original"), QStringLiteral("en")};
    ASSERT_TRUE(open_and_wait(write_script(QStringLiteral("s.qivs"), std::move(doc))));

    const tarvo::utils::Json& style = console.style_data;
    EXPECT_EQ(style["font"], "No Such Font Family");
    EXPECT_EQ(style["size"], 300) << "the runtime style keeps what the spin box cannot show";
    EXPECT_EQ(style["horizontal_margin"], 0);
    EXPECT_EQ(style["background_alpha"], 0);
    // Zero is a real value for the margin and the background alpha, but for the spacing it leaves
    // the default of 15 in place.
    EXPECT_EQ(style["language_spacing"], 15) << "zero spacing is not taken";
    EXPECT_EQ(style["alignment"], "center") << "only the three exact words are taken";
    // The script names a colour for A alone, so the runtime style adds a default entry for the
    // other characters.
    EXPECT_EQ(style["color"], (tarvo::utils::Json{{"A", "#123456"}, {"default", "#FFFFFF"}}));
    EXPECT_EQ(style["scale_max"], 3.0);
    EXPECT_EQ(console.selected_languages, (QStringList{"original", "en"}));

    EXPECT_EQ(console.ui->fontComboBox->currentText(), "No Such Font Family");
    // The spin box stops at 200 while the runtime style keeps 300. If the box wrote its value back
    // while being filled, the script's size would be lost.
    EXPECT_EQ(console.ui->fontSizeSpinBox->value(), 200);
    EXPECT_EQ(console.ui->horizontalMarginSpinBox->value(), 0);
    // "Left" was not accepted, so the toolbar shows the centre alignment that is really in use.
    EXPECT_TRUE(console.ui->alignCenterButton->isChecked());
    EXPECT_FALSE(console.ui->alignLeftButton->isChecked());
    EXPECT_TRUE(console.ui->fontComboBox->isEnabled());
    EXPECT_TRUE(console.ui->horizontalMarginSpinBox->isEnabled());
    EXPECT_FALSE(console.ui->fontSizeSpinBox->signalsBlocked()) << "blocking is restored";
    EXPECT_FALSE(console.autosave_manager->is_dirty()) << "showing the script's own style is no edit";
}

TEST_F(ConsoleDocument, AShowBlocksReplacementAndForwardedPathsAreDroppedSilently) {
    tarvo::testing::LogCapture log;
    // The lifecycle state is trimmed and compared without regard to case, so "  TRACKING " counts
    // as active. A running flag wins over an idle state, and a snapshot that is not an object
    // counts as inactive.
    struct Case {
        tarvo::utils::Json snapshot;
        bool active;
    } cases[] = {
        {{{"running", false}, {"lifecycle_state", "  TRACKING "}}, true},
        {{{"running", false}, {"lifecycle_state", "connecting"}}, true},
        {{{"running", false}, {"lifecycle_state", "idle"}}, false},
        {{{"running", true}, {"lifecycle_state", "idle"}}, true},
        {tarvo::utils::Json::array(), false},
    };
    for (const Case& c : cases) {
        console._alignment_runtime_snapshot = c.snapshot;
        EXPECT_EQ(console._has_active_playback_for_external_open(), c.active) << c.snapshot.dump();
    }
    // The running flag alone is enough; the lifecycle state is missing here.
    console._alignment_runtime_snapshot = {{"running", true}};
    const QString p = write_script(QStringLiteral("show.qivs"), show_document(QStringLiteral("X"), 2));
    // During a show the request is refused outright. Unlike one that arrives during a load, it is
    // not kept, so no script can appear by itself once the show ends.
    EXPECT_FALSE(console.handle_external_open_request(p));
    EXPECT_EQ(log.count_containing(QStringLiteral("播放状态活跃，静默拦截外部剧本打开请求: ") + p), 1);
    EXPECT_TRUE(threads.opened.isEmpty());
    EXPECT_TRUE(console._pending_external_open_path.isEmpty());
    EXPECT_FALSE(console._external_open_in_progress);
}

TEST_F(ConsoleDocument, AStaleResultForTheOpenFileIsRefused) {
    const QString p = write_script(QStringLiteral("same.qivs"), show_document(QStringLiteral("Kept"), 2));
    ASSERT_TRUE(open_and_wait(p));
    // The pointer is kept so that the end of the test can tell the same object from an equal one
    // loaded again.
    tarvo::data::ScriptData* kept = console.script_data.get();

    // A result for the same file that recorded no identity of what it read.
    auto stale = new tarvo::data::ScriptData();
    stale->load_from_file(p);
    // The path still matches the open script, but with no identity the console cannot tell whether
    // this content is current.
    stale->clear_last_file_identity();
    QString box_title;
    // The box blocks the call below, so its answer is scheduled first and runs in the box's own
    // event loop. If no box appears, the title stays empty and the check fails.
    QTimer::singleShot(50, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_title = box->windowTitle();
            box->accept();
        }
    });
    EXPECT_FALSE(console._on_script_loaded(stale));
    EXPECT_EQ(box_title, QString(tarvo::i18n::tr("剧本已更新")));
    EXPECT_EQ(console.script_data.get(), kept);
    EXPECT_EQ(console.script_model->rowCount(), 2);
}

TEST_F(ConsoleDocument, ASavedCopyIsNotAdoptedWhenTheConsoleMovedOn) {
    const QString p = write_script(QStringLiteral("orig.qivs"), show_document(QStringLiteral("Orig"), 2));
    ASSERT_TRUE(open_and_wait(p));
    const QString copy = write_script(QStringLiteral("copy.qivs"), show_document(QStringLiteral("Copy"), 3));
    tarvo::data::ScriptData* kept = console.script_data.get();
    // Each case breaks one condition. The first names a target other than the file that was
    // loaded; the second has the right target but a generation one off the current one.
    struct Case {
        const char* name;
        QString target;
        int generation_offset;
    } cases[] = {{"another path", p, 0}, {"edited since the save", copy, 1}};
    for (const Case& c : cases) {
        console._save_as_load_context = tarvo::utils::Json{
            {"source", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(kept))},
            {"generation", console._current_save_generation() + c.generation_offset},
            {"target_path", c.target.toStdString()}};
        // A discard permission is put in place to show that a refusal withdraws it; left behind,
        // it could let a later replacement go ahead unasked.
        console._script_replacement_discard_authorization = std::make_pair(kept, std::int64_t{0});
        auto loaded = new tarvo::data::ScriptData();
        loaded->load_from_file(copy);
        EXPECT_FALSE(console._on_script_loaded(loaded)) << c.name;
        EXPECT_EQ(console.script_data.get(), kept) << c.name;
        EXPECT_FALSE(console._script_replacement_discard_authorization) << c.name;
        auto* status = console.widget_attribute_as<QLabel>("status_label");
        ASSERT_NE(status, nullptr);
        // The message names the target from the save context and not the file that was loaded, so
        // the first case shows the path of the original.
        EXPECT_EQ(status->text(), QString(tarvo::i18n::tr("字幕已另存，但当前字幕状态已变化，未自动切换：{v0}",
                                                          {{QStringLiteral("v0"), c.target}})))
            << c.name;
    }
    // Nothing moved: the copy becomes the open script.
    console._save_as_load_context = tarvo::utils::Json{
        {"source", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(kept))},
        {"generation", console._current_save_generation()},
        {"target_path", copy.toStdString()}};
    // A new object is loaded for this attempt because the earlier ones were already handed to the
    // console.
    auto loaded = new tarvo::data::ScriptData();
    loaded->load_from_file(copy);
    EXPECT_TRUE(console._on_script_loaded(loaded));
    EXPECT_EQ(console.script_data->filepath(), copy);
    // The original has two cues and the copy three, so the row count shows that the tables were
    // filled again as well.
    EXPECT_EQ(console.script_model->rowCount(), 3);
}

// A draft newer than the file being opened is offered; restoring it refills
// the tables with the draft's cues and says so, keeping the file's path.
TEST_F(ConsoleDocument, ANewerDraftIsOfferedOnOpenAndRestoringItRefillsTheTables) {
    struct Case {
        const char* name;
        const char* uuid;
        // The two cases have ids of their own because the draft's folder is derived from the id; a
        // shared one would let the first draft turn up in the second case.
        bool restore;
        int rows;
        QString first_line;
    } cases[] = {{"kept", "11111111-2222-4333-8444-aaaaaaaaaaa1", false, 2, QStringLiteral("line 1")},
                 {"restored", "11111111-2222-4333-8444-aaaaaaaaaaa2", true, 3, QStringLiteral("draft 1")}};
    for (const Case& c : cases) {
        // Script and draft get the same id and title and differ in their cues, two against three,
        // so the row count tells which one is shown.
        auto make = [&](bool draft) {
            auto doc = show_document(QStringLiteral("Formal"), 2);
            doc.doc_uuid = QString::fromLatin1(c.uuid);
            if (draft) {
                // The draft gets a new list, so its three cues replace the two from show_document
                // and are not added to them.
                doc.cues = std::make_shared<tarvo::models::CueList>();
                for (int i = 1; i <= 3; ++i)
                    doc.cues->push_back(
                        std::make_shared<tarvo::models::Cue>(i, QStringLiteral("B"), QStringLiteral("draft %1").arg(i)));
            }
            return doc;
        };
        const QString p = write_script(QString::fromLatin1(c.name) + QStringLiteral(".qivs"), make(false));
        // The script is dated two minutes back, so the draft written next is newer by a clear
        // margin and not by a clock tick.
        std::filesystem::last_write_time(p.toStdString(),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(120));
        const QString store = tarvo::persistence::get_script_store_dir(QString::fromLatin1(c.uuid));
        QDir().mkpath(store);
        auto draft = make(true);
        tarvo::data::save_script(draft, store + QStringLiteral("/draft.autosave.qivs"));

        int offered = 0;
        QTimer driver;
        driver.setInterval(20);
        // The recovery dialog blocks the open, so the timer presses its button from inside the
        // dialog's event loop. Filtering by dialog type leaves other modal windows alone.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<autosave::AutosaveRecoveryDialog*>(QApplication::activeModalWidget())) {
                ++offered;
                (c.restore ? dialog->restore_btn : dialog->keep_btn)->click();
            }
        });
        driver.start();
        ASSERT_TRUE(open_and_wait(p)) << c.name;
        driver.stop();
        // Exactly one offer is expected; a second dialog would be answered by the timer too and
        // show up in this count.
        EXPECT_EQ(offered, 1) << c.name;
        // Even after restoring, the console stays on the script's own path, so a later save does
        // not go to the draft file.
        EXPECT_EQ(console.script_data->filepath(), p) << c.name;
        EXPECT_EQ(console.script_model->rowCount(), c.rows) << c.name;
        EXPECT_EQ(console.theater_model->rowCount(), c.rows) << c.name;
        const QModelIndex first = console.script_model->index(0, tarvo::views::ScriptTableModel::COLUMN_LINE);
        EXPECT_EQ(console.script_model->data(first).toString(), c.first_line) << c.name;
        auto* status = console.widget_attribute_as<QLabel>("status_label");
        ASSERT_NE(status, nullptr);
        // The comparison with the flag covers both cases: the message must appear after a restore
        // and must not appear when the file's version was kept.
        EXPECT_EQ(status->text() == tarvo::i18n::tr("已从自动保存草稿恢复"), c.restore) << c.name;
    }
}
