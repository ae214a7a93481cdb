// Save-as on a real console over real .qivs files, its boxes answered by a
// timer: the copy, the switch to it, the untouched working file, and the
// refusals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QStatusBar>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/core/script_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/persistence/recent_subtitles.h"
#include "app/views/main_console_window.h"
#include "app/views/console_host.h"
#include "app/views/script_table_model.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/wait_until.h"

using namespace console_test;
namespace models = tarvo::models;

namespace {

// Answers the boxes save-as opens: the choice box by the button `choice`,
// the file dialog with `path` (its own default when empty), any other box by
// its first accepting button, each recorded as "title|text".
struct SaveAsAnswerer {
    // Save-as blocks the test inside the event loops of its modal boxes, so the answers have to
    // come from a timer that those same loops keep firing.
    QTimer timer;
    QString choice;
    QString path;
    QStringList seen;
    QStringList file_dialog_defaults;  // the file each file dialog offered
    // Runs with the file dialog still open, after its path is chosen and before the accept, so a
    // test can change the console just ahead of the write.
    std::function<void()> before_file_accept;

    // The answerer must exist before save_script is called, as the timer starts here and the call
    // does not return until the boxes are closed.
    SaveAsAnswerer(QString choice_text, QString chosen_path) : choice(std::move(choice_text)), path(std::move(chosen_path)) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Each tick deals only with the modal widget on top. A box opened by the file dialog
            // is therefore answered first, and the dialog waits beneath it.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* files = qobject_cast<QFileDialog*>(modal)) {
                // Read before the chosen path is put in, so this first entry is the dialog's own
                // offer and not the test's answer.
                file_dialog_defaults << files->selectedFiles().value(0);
                // The mark sits on the dialog and not on the answerer: a tick that finds the same
                // dialog again does not answer it twice, while another file dialog would still get
                // its answer.
                if (files->property("answered").toBool()) return;
                files->setProperty("answered", true);
                if (!path.isEmpty()) files->selectFile(path);
                if (before_file_accept) before_file_accept();
                // Later, so that a box the dialog opens reaches this timer again.
                QTimer::singleShot(0, files, [files] { static_cast<QDialog*>(files)->accept(); });
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return;
            // Recorded before the click, because the click closes the box. Tests compare these
            // entries as whole strings or by prefix.
            seen << box->windowTitle() + "|" + box->text();
            // The match is on the exact visible text, so a test has to pass the button's label as
            // the console shows it. An empty choice skips the match and leaves the box to the
            // accepting buttons below.
            for (QAbstractButton* b : box->buttons())
                if (!choice.isEmpty() && b->text() == choice) {
                    b->click();
                    return;
                }
            // Ok for a warning, Yes for the file dialog's overwrite question.
            for (QMessageBox::StandardButton accepting : {QMessageBox::Ok, QMessageBox::Yes})
                if (QAbstractButton* b = box->button(accepting)) {
                    b->click();
                    return;
                }
            // A box with neither the chosen button nor Ok or Yes is closed all the same, as an
            // open one would keep save_script from returning.
            box->reject();
        });
        timer.start();
    }
};

// Keeps the steps shared by the save-as tests: write a script, open it as a user would, change a
// line in the model, and read a line back from disk.
class ConsoleSaveAs : public ConsoleFixture {
protected:
    // The second cue's character is the one value the tests vary: blanks there make save-as
    // refuse, a name lets it go through. The returned path is what the console is later compared
    // with.
    QString write_show(const QString& second_character, const QString& name = QStringLiteral("hamlet.qivs")) {
        models::SubtitleDocument doc = sample_document();
        doc.meta.title = QStringLiteral("Hamlet");
        (*doc.cues)[1]->character = second_character;
        return write_script(name, std::move(doc));
    }
    // Opens through the load service, as the console does.
    static void open_loaded(MainConsoleWindow& console, const QString& file) {
        // A failed ASSERT in a helper leaves only the helper. The test goes on, so its later
        // checks can fail as a consequence of this one.
        ASSERT_TRUE(console.open_script_from_startup(file));
        // The load finishes after the call returns. The path alone is not enough to wait for: the
        // player must exist and the manager must have stopped loading before a test may edit or
        // save.
        ASSERT_TRUE(tarvo::testing::wait_until(
            [&] { return console.script_data && console.script_data->filepath() == file && console.player &&
                         !console.script_manager->is_loading(); },
            10000));
    }
    static void edit(MainConsoleWindow& console, int row, const QString& text) {
        // Column 2 holds the spoken line. Going through the model's setData, as a cell edit does,
        // is what makes the autosave manager see the script as dirty.
        ASSERT_TRUE(console.script_model->setData(console.script_model->index(row, 2), text, Qt::EditRole));
    }
    // Reads the file anew on each call, so it shows what was written and not what the console
    // holds. The row counts from 0, like the model's rows.
    static std::string file_line(const QString& file, int row) {
        return read_json(file)["cues"][row]["line"].get<std::string>();
    }
};

}  // namespace

TEST_F(ConsoleSaveAs, EmptyCharacterRefusesBeforeAnyChoice) {
    Console console;
    open_loaded(console, write_show(QStringLiteral("   ")));
    SaveAsAnswerer answer{QString(), QString()};
    console.save_script();
    // Exactly one entry: had the choice box opened too, it would have been recorded as a second
    // one.
    ASSERT_EQ(answer.seen.size(), 1);
    EXPECT_TRUE(answer.seen[0].startsWith("另存副本失败|")) << "a character of blanks counts as empty";
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("hamlet_copy.qivs"))));
}

// The row list of the empty-character warning and the row it selects.
TEST_F(ConsoleSaveAs, EmptyCharacterWarningNamesTheRows) {
    struct Case {
        const char* name;
        QList<int> empty;  // 1-based positions without a character
        QString message;
    };
    // At most five rows are spelled out. With {2, 4, 6, 8, 10, 12} the text names 2 to 10, leaves
    // out 12 and gives the total of 6 instead; three rows are still listed in full.
    const Case cases[] = {
        {"one", {3}, "第 3 行的角色名为空，请填写后再保存。"},
        {"three", {1, 2, 5}, "第 1、2、5 行的角色名为空，请填写后再保存。"},
        {"six", {2, 4, 6, 8, 10, 12}, "第 2、4、6、8、10 等 6 行的角色名为空，请填写后再保存。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models::SubtitleDocument doc;
        doc.meta.title = QStringLiteral("Rows");
        // Twelve cues numbered from 1, so a cue's number equals its position in the message, and
        // the longest case, which reaches row 12, still fits.
        for (int i = 1; i <= 12; ++i)
            doc.cues->push_back(std::make_shared<models::Cue>(i, c.empty.contains(i) ? QString() : QStringLiteral("A"),
                                                              QStringLiteral("line %1").arg(i)));
        const QString file = write_script(QStringLiteral("rows_%1.qivs").arg(c.name), std::move(doc));
        Console console;
        open_loaded(console, file);
        SaveAsAnswerer answer{QString(), QString()};
        console.save_script();
        ASSERT_EQ(answer.seen.size(), 1);
        EXPECT_EQ(answer.seen[0], "另存副本失败|" + c.message + "\n\n提示：您可以双击角色列的单元格来编辑角色名。");
        const QModelIndexList selected = console.script_table->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        // The message counts from 1 and the table from 0: for {1, 2, 5} the selected row is 0, for
        // {3} it is 2. Only the first empty row is selected, however many there are.
        EXPECT_EQ(selected[0].row(), c.empty.first() - 1);
    }
}

// Both modes end to end: the copy holds the console's unsaved edit, the
// console switches to it, the working file stays as it was, and later
// edits and autosaves go to the copy.
TEST_F(ConsoleSaveAs, CopyIsWrittenAndTheConsoleMovesToIt) {
    struct Case {
        const char* name;
        QString button;
        QString file_name;
        // True when the copy keeps both the doc_uuid and the online_script_id of the original,
        // false when both must differ.
        bool same_identity;
        QString status_prefix;
    };
    const Case cases[] = {
        {"same script", "同一剧本新位置", "hamlet_copy.qivs", true, "剧本已保存到新位置（同一剧本）: "},
        {"independent", "创建独立剧本", "hamlet_independent.qivs", false, "独立剧本已创建: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString original = write_show(QStringLiteral("B"));
        // Taken before the console opens the file, so a write during the opening or the edit would
        // show up as well as one by the save.
        const QByteArray original_bytes = read(original);
        const QString copy = path(c.file_name);
        // Save-as refuses a target that already exists, so a file left under this name would end
        // the case in the error box.
        QFile::remove(copy);
        Console console;
        open_loaded(console, original);
        edit(console, 1, QStringLiteral("edited before"));
        // Without an unsaved edit the copy would equal the working file, and the later check for
        // the edited line would prove nothing.
        ASSERT_TRUE(console.autosave_manager->is_dirty());

        // The dialog's own default name is taken as it stands.
        SaveAsAnswerer answer(c.button, QString());
        console.save_script();
        ASSERT_EQ(answer.file_dialog_defaults.size(), 1);
        EXPECT_EQ(answer.file_dialog_defaults[0], copy);
        ASSERT_TRUE(QFile::exists(copy)) << answer.seen.join("\n").toStdString();
        EXPECT_EQ(file_line(copy, 1), "edited before");
        const auto copied = read_json(copy).at("meta");
        const auto kept = read_json(original).at("meta");
        ASSERT_TRUE(copied.at("doc_uuid").is_string());
        // Compares two truths: whether the ids are equal, and whether they should be. An
        // independent copy that kept the old id fails just as a same-script copy with a new one
        // does.
        EXPECT_EQ(copied.at("doc_uuid") == kept.at("doc_uuid"), c.same_identity);
        EXPECT_EQ(copied.at("online_script_id") == kept.at("online_script_id"), c.same_identity);
        EXPECT_EQ(console.recent_subtitle_paths().value(0), copy);

        // The copy is on disk when save_script returns, but the switch is a load of its own that
        // may still be running.
        ASSERT_TRUE(tarvo::testing::wait_until(
            [&] { return console.script_data->filepath() == copy && !console.script_manager->is_loading(); }, 10000));
        EXPECT_TRUE(answer.seen.filter("错误|").isEmpty()) << answer.seen.join("\n").toStdString();
        EXPECT_EQ(read(original), original_bytes) << "the working file is never written";
        EXPECT_FALSE(console.autosave_manager->is_dirty());
        const auto title = tarvo::views::parse_window_title(console.windowTitle());
        ASSERT_TRUE(title) << console.windowTitle().toStdString();
        EXPECT_EQ(title->script, "Hamlet");
        EXPECT_FALSE(console.windowTitle().contains("[")) << "the copy opens saved";

        // Row 0 this time, so that the file can show both edits side by side: the one carried over
        // by the copy in row 1 and the one autosaved after the switch.
        edit(console, 0, QStringLiteral("edited after"));
        ASSERT_TRUE(console.autosave_manager->is_dirty());
        ASSERT_TRUE(console.autosave_manager->flush_pending(QStringLiteral("test")));
        EXPECT_EQ(file_line(copy, 0), "edited after") << "autosave follows the new path";
        EXPECT_EQ(file_line(copy, 1), "edited before");
        EXPECT_EQ(read(original), original_bytes);
        // Lets the save worker finish before this round's console goes away and the next round
        // writes hamlet.qivs again.
        tarvo::core::autosave::get_save_coordinator()->wait_idle(5000);
    }
}

// The answerer says Yes to an overwrite question, so the refusal checked here has to come from the
// save itself and not from the dialog.
TEST_F(ConsoleSaveAs, ExistingTargetIsNeverOverwritten) {
    const QString original = write_show(QStringLiteral("B"));
    const QString existing = write_script(QStringLiteral("taken.qivs"));
    const QByteArray existing_bytes = read(existing);
    Console console;
    open_loaded(console, original);
    SaveAsAnswerer answer("同一剧本新位置", existing);
    console.save_script();
    EXPECT_TRUE(answer.seen.contains("错误|另存剧本失败")) << answer.seen.join("\n").toStdString();
    EXPECT_EQ(read(existing), existing_bytes);
    EXPECT_EQ(console.script_data->filepath(), original);
}

// An error that is no std::exception after the copy is written still ends in
// the error box, not in the caller.
TEST_F(ConsoleSaveAs, ForeignErrorIsToldInTheErrorBox) {
    const QString original = write_show(QStringLiteral("B"));
    Console console;
    open_loaded(console, original);
    // With no label to write to, the status text reaches the status bar, whose messageChanged
    // signal is hooked next.
    console.set_widget_attribute(QStringLiteral("status_label"), nullptr);
    QObject::connect(console.status_bar.data(), &QStatusBar::messageChanged, console.status_bar.data(),
                     [](const QString& text) {
                         // The slot runs inside the emit, so the throw travels up through the
                         // console's own status update. Only the success text triggers it, which
                         // places the error after the write; an int carries no message, hence
                         // "unknown error" in the box.
                         if (text.startsWith(QStringLiteral("剧本已保存到新位置"))) throw 7;
                     });
    SaveAsAnswerer answer("同一剧本新位置", path(QStringLiteral("foreign_copy.qivs")));
    console.save_script();
    EXPECT_TRUE(answer.seen.contains("错误|另存剧本失败: unknown error")) << answer.seen.join("\n").toStdString();
    EXPECT_EQ(console.script_data->filepath(), original);
}

// Each block has its own answerer, and the first is gone before the second starts. Two running at
// once would give the same dialog different paths.
TEST_F(ConsoleSaveAs, WorkingFileAndNameSuffixes) {
    const QString original = write_show(QStringLiteral("B"));
    Console console;
    open_loaded(console, original);
    {
        // The working file through another spelling of its folder.
        SaveAsAnswerer answer("同一剧本新位置", path(QStringLiteral("./hamlet")));
        // "./hamlet" equals the working file only after two steps: the missing suffix is added,
        // giving hamlet.qivs, and the "./" is resolved. A plain comparison of the strings would
        // let it through.
        console.save_script();
        EXPECT_TRUE(answer.seen.contains("另存失败|保存路径不能与当前工作文件相同，请选择新的文件名或目录。"))
            << answer.seen.join("\n").toStdString();
    }
    {
        SaveAsAnswerer answer("创建独立剧本", path(QStringLiteral("notes.txt")));
        console.save_script();
        // The suffix is appended and does not replace another one, so notes.txt becomes
        // notes.txt.qivs.
        EXPECT_TRUE(QFile::exists(path(QStringLiteral("notes.txt.qivs"))));
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("notes.txt"))));
    }
}

// An open cell editor at the end of the write refuses the switch: the copy
// stays on disk and first in the recent list, the console keeps the old
// file, which is still unsaved.
TEST_F(ConsoleSaveAs, RefusedSwitchKeepsTheOldFileDirty) {
    const QString original = write_show(QStringLiteral("B"));
    const QString copy = path(QStringLiteral("kept_copy.qivs"));
    Console console;
    console.show();
    open_loaded(console, original);
    edit(console, 1, QStringLiteral("unsaved"));
    SaveAsAnswerer answer("同一剧本新位置", copy);
    // The editor opens while the file dialog is still up, so it is already there when the write
    // ends and the switch is considered. It sits in row 0, away from the unsaved edit in row 1.
    answer.before_file_accept = [&] { console.script_table->edit(console.script_model->index(0, 2)); };
    console.save_script();
    ASSERT_TRUE(QFile::exists(copy));
    // Canonical paths are compared so that two spellings of the same folder, for example through a
    // symbolic link, count as one file.
    EXPECT_EQ(QFileInfo(console.script_data->filepath()).canonicalFilePath(), QFileInfo(original).canonicalFilePath());
    EXPECT_EQ(console.recent_subtitle_paths().value(0), copy);
    // The status names the copy, as the console itself still shows the old file.
    EXPECT_EQ(console.widget_attribute_as<QLabel>("status_label")->text(),
              "字幕已另存，但当前字幕状态已变化，未自动切换：" + copy);
    EXPECT_TRUE(console.autosave_manager->is_dirty()) << "a save-as never marks the working script saved";
    EXPECT_FALSE(console.script_manager->is_loading());
}

TEST_F(ConsoleSaveAs, SwitchRefusedForAnotherControllerOrGeneration) {
    const QString original = write_show(QStringLiteral("B"));
    const QString elsewhere = write_script(QStringLiteral("other.qivs"));
    Console console;
    open_loaded(console, original);
    const int generation = console._current_save_generation();
    // A second controller object, told apart from the console's own by its address.
    tarvo::data::ScriptData stranger;
    EXPECT_FALSE(console._load_saved_subtitle(elsewhere, &stranger, generation));
    // The right controller with a generation one ahead of the current one: both have to match, so
    // either mismatch alone refuses the switch.
    EXPECT_FALSE(console._load_saved_subtitle(elsewhere, console.script_data.get(), generation + 1));
    // A refused switch must leave neither the load context nor the permission to discard edits
    // behind, where a later load could find them.
    EXPECT_FALSE(console._save_as_load_context);
    EXPECT_FALSE(console._script_replacement_discard_authorization);
    EXPECT_FALSE(console.script_manager->is_loading());
    EXPECT_EQ(console.script_data->filepath(), original);
}

// A save-as write that outlived its wait: a late verified success switches
// to the copy, an unverified or failed one drops the switch.
TEST_F(ConsoleSaveAs, LateResultCompletesThePendingSwitch) {
    struct Case {
        const char* name;
        bool ok;
        bool verified;
        // A switch needs both flags: ok without commit_verified is not enough, as the second case
        // shows.
        bool switches;
    };
    const Case cases[] = {{"verified", true, true, true}, {"unverified", true, false, false}, {"failed", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString original = write_show(QStringLiteral("B"));
        // The copy is written up front because no save runs here: the pending entry and the late
        // result are both made by hand.
        const QString copy = write_script(QStringLiteral("late_%1.qivs").arg(c.name).replace(' ', '_'));
        Console console;
        open_loaded(console, original);
        // Opening the original may have filled the list. Emptied here, it can have the copy on top
        // only through the late result.
        tarvo::persistence::clear_recent_subtitles();
        // The entry is found by its job id, so the key must equal late.job_id below. It remembers
        // the controller, by its address as a number, and the generation, the same pair that
        // _load_saved_subtitle checks.
        console._pending_save_as_switches.insert(
            "job-late", tarvo::utils::Json{{"source", static_cast<std::uint64_t>(
                                                          reinterpret_cast<std::uintptr_t>(console.script_data.get()))},
                                           {"generation", console._current_save_generation()},
                                           {"target_path", copy.toStdString()}});
        tarvo::core::autosave::SaveResult late;
        late.job_id = "job-late";
        late.ok = c.ok;
        late.commit_verified = c.verified;
        late.target_path = copy;
        console._on_pending_save_settled(late);
        // The entry goes in all three cases, so a failed result leaves no switch waiting either.
        EXPECT_TRUE(console._pending_save_as_switches.isEmpty());
        EXPECT_EQ(console.recent_subtitle_paths().value(0) == copy, c.switches);
        // Where no switch is expected the wait runs its full 300 and returns false, which gives an
        // unwanted load time to show itself.
        const bool switched = tarvo::testing::wait_until(
            [&] { return console.script_data->filepath() == copy && !console.script_manager->is_loading(); },
            c.switches ? 10000 : 300);
        EXPECT_EQ(switched, c.switches);
    }
}
