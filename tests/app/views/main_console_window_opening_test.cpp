// Opening scripts on a real console with the real load thread: the load
// command and its file dialog, the recent list, the start-up path by file
// type, the guard that runs before the open script is replaced, paths
// forwarded from outside, and what the console shows after an adoption.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/core/cue_editor.h"
#include "app/core/player.h"
#include "app/core/script_manager.h"
#include "app/i18n/i18n.h"
#include "app/persistence/recent_subtitles.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/character_manager.h"
#include "app/utils/file_lock.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "support/log_capture.h"
#include "tests/app/views/console_document_fixture.h"

using console_document::BoxAnswers;
using console_document::show_document;
using tarvo::views::MainConsoleWindow;

namespace {

// Expected texts pass through the same lookup function at the moment of comparison, so an
// expectation follows the current language instead of pinning one wording.
QString tr(const char* text, const tarvo::i18n::TextValues& values = {}) { return QString(tarvo::i18n::tr(text, values)); }
// Fills a text whose only placeholder is v0: with the path /x/a.qivs, "正在打开剧本: {v0}" becomes the
// message ending in /x/a.qivs.
QString tr1(const char* text, const QString& v0) { return tr(text, {{QStringLiteral("v0"), v0}}); }

}  // namespace

// Describes the load controls by two complete appearances. Each needs the progress bar and both
// load buttons to agree, so a state restored only halfway, such as a hidden bar beside a button
// that is still off, matches neither.
class ConsoleOpening : public ConsoleDocument {
protected:
    // Looked up again on each call. SetUp has asserted that it is found, which is why the callers
    // dereference it unchecked.
    QProgressBar* progress() { return console.widget_attribute_as<QProgressBar>(QStringLiteral("progress_bar")); }
    // The loading appearance: progress bar shown, both load buttons off.
    bool loading_look() {
        // isHidden() reads the bar's own flag. isVisible() would also depend on the window around
        // it, and would be false for a console that is not shown.
        return !progress()->isHidden() && !widget("load_script_btn")->isEnabled() &&
               !widget("load_script_theater_btn")->isEnabled();
    }
    // This is not the negation of loading_look(): both can be false at once, so a test that wants
    // the idle state has to ask for it here.
    bool idle_look() {
        return progress()->isHidden() && widget("load_script_btn")->isEnabled() &&
               widget("load_script_theater_btn")->isEnabled();
    }
    // The base set-up runs first, because the lookups below need its console. A fatal failure here
    // keeps the test body from running, so the tests can use these three widgets without checking
    // them.
    void SetUp() override {
        ConsoleDocument::SetUp();
        ASSERT_NE(progress(), nullptr);
        ASSERT_NE(widget("load_script_btn"), nullptr);
        ASSERT_NE(widget("load_script_theater_btn"), nullptr);
    }
    void edit_first_line(const QString& text) {
        const QModelIndex cell = console.script_model->index(0, tarvo::views::ScriptTableModel::COLUMN_LINE);
        ASSERT_TRUE(console.script_model->setData(cell, text));
    }
};

// ---- the load command ----

TEST_F(ConsoleOpening, TheLoadCommandShowsItsLoadingLookOpensTheDialogInTheScriptsFolderAndLoadsTheChoice) {
    const QString chosen = write_script(QStringLiteral("chosen.qivs"), show_document(QStringLiteral("Chosen"), 3));
    // Leftovers of an earlier load: range 0 to 7, value 5, bar hidden. They differ from the
    // expected 0, 100 and 0, so the values seen during the dialog must have been set by the load
    // command.
    progress()->setRange(0, 7);
    progress()->setValue(5);
    progress()->hide();
    // Filled while the dialog counts as open, since the look has to be up by then and not only
    // afterwards. The starting values -1 and false match no expectation, so a picker that is never
    // called cannot pass.
    struct During {
        bool loading_look = false;
        int minimum = -1, maximum = -1, value = -1;
        QString status;
    } during;
    // Stands in for the file dialog: it samples the console at that moment, then returns the path
    // the operator chose. Returning an empty string is a cancelled dialog.
    threads.pick = [&](const console_document::LoadThreads::Pick&) {
        during = {loading_look(), progress()->minimum(), progress()->maximum(), progress()->value(), status()};
        return chosen;
    };
    const MainConsoleWindow::Command load = console.command(QStringLiteral("load_script"));
    ASSERT_TRUE(load);
    load(false);

    // Fatal, because front() on an empty container is undefined.
    ASSERT_EQ(threads.picks.size(), 1u);
    const auto& pick = threads.picks.front();
    EXPECT_EQ(pick.parent, &console);
    EXPECT_EQ(pick.caption, tr("选择字幕文件"));
    EXPECT_EQ(pick.dir, tarvo::persistence::get_default_user_scripts_root());
    EXPECT_TRUE(QFileInfo(pick.dir).isDir()) << "the scripts folder is created for the dialog";
    // The current format first, then the legacy import, then all files.
    const QStringList filters = pick.filter.split(QStringLiteral(";;"));
    // Fatal as well, since the three checks that follow index the list directly.
    ASSERT_EQ(filters.size(), 3) << pick.filter.toStdString();
    EXPECT_TRUE(filters[0].endsWith(QStringLiteral("(*.qivs)")));
    EXPECT_TRUE(filters[1].endsWith(QStringLiteral("(*.json)")));
    EXPECT_TRUE(filters[2].endsWith(QStringLiteral("(*)")));
    EXPECT_TRUE(during.loading_look);
    EXPECT_EQ(during.minimum, 0);
    EXPECT_EQ(during.maximum, 100);
    EXPECT_EQ(during.value, 0);
    EXPECT_EQ(during.status, tr("正在加载剧本..."));
    // These two checks have to come before the wait below. Once the load has ended the look is
    // idle again, and both would fail.
    EXPECT_TRUE(console.script_manager->is_loading());
    EXPECT_TRUE(loading_look()) << "the look stays until the loader ends";

    ASSERT_TRUE(wait_loaded(chosen));
    EXPECT_TRUE(idle_look());
    EXPECT_EQ(console.script_model->rowCount(), 3);
    // The single entry shows that the choice was loaded once.
    EXPECT_EQ(threads.opened, QStringList{chosen});
    EXPECT_EQ(console.recent_subtitle_paths(), QStringList{chosen});
}

// Three ways for the dialog to end without its choice being loaded, run in turn on one console.
// Each starts with unsaved changes that the operator agrees to discard, so the guard grants a
// permission that the command then has to give up again.
TEST_F(ConsoleOpening, NothingStartedByTheDialogTakesTheLoadingLookBackAndDropsTheDiscardPermission) {
    const QString first = write_script(QStringLiteral("first.qivs"), show_document(QStringLiteral("First"), 2));
    const QString other = write_script(QStringLiteral("other.qivs"), show_document(QStringLiteral("Other"), 3));
    ASSERT_TRUE(open_and_wait(first));
    tarvo::data::ScriptData* kept = console.script_data.get();
    const QString json = _home.file(QStringLiteral("old.json"));
    overwrite(json, QByteArray("{\"subtitles\": []}"));
    struct Case {
        const char* name;
        std::function<QString()> pick;
        bool other_load_runs;
    } cases[] = {
        {"dialog cancelled", [] { return QString(); }, false},
        {"legacy import cancelled", [&] { return json; }, false},
        // Another load started while the dialog was open: the service
        // refuses the chosen file after the dialog closed.
        {"a load started meanwhile",
         [&] {
             // Runs inside the picker, so this load begins after the load command has passed its
             // own check for a running load. The path returned next is the one that gets refused.
             EXPECT_TRUE(console.open_script_from_startup(other));
             return first;
         },
         true},
    };
    for (const Case& c : cases) {
        // Repeated in each round so that the guard has unsaved changes to ask about. The answer
        // with the destructive role is the choice to discard them.
        console.autosave_manager->mark_dirty(QStringLiteral("test"));
        BoxAnswers answers({BoxAnswers::role(QMessageBox::DestructiveRole)});
        bool permission_during_pick = false;
        threads.pick = [&](const console_document::LoadThreads::Pick&) {
            // Read between the guard's answer and the end of the dialog, when the permission must
            // exist. After load_script() returns it must be gone: left behind, it could let a
            // later load drop unsaved changes without a question.
            permission_during_pick = console._script_replacement_discard_authorization.has_value();
            return c.pick();
        };
        console.load_script();
        EXPECT_EQ(answers.seen.size(), 1u) << c.name;
        EXPECT_TRUE(permission_during_pick) << c.name << ": the guard granted the discard";
        EXPECT_FALSE(console._script_replacement_discard_authorization) << c.name;
        // Expected in the third case too, although the other load is still running there. The look
        // follows what became of the dialog's choice, not is_loading().
        EXPECT_TRUE(idle_look()) << c.name;
        EXPECT_EQ(console.script_manager->is_loading(), c.other_load_runs) << c.name;
        // Only the first two cases leave the status and the document alone. In the third, the
        // other load sets its own status and is about to replace the script.
        if (!c.other_load_runs) {
            EXPECT_EQ(status(), tr("正在加载剧本...")) << c.name << ": the status is left as it is";
            EXPECT_EQ(console.script_data.get(), kept) << c.name;
        }
        // Lets the load of the third case finish while its answers are still in place and before
        // the list of opened files is read.
        ASSERT_TRUE(wait_idle());
    }
    EXPECT_EQ(threads.legacy_asked, QStringList{json});
    // The entry for first comes from the opening at the top, the one for other from the third
    // case. A further entry for first would mean that the refused choice was loaded after all.
    EXPECT_EQ(threads.opened, (QStringList{first, other}));
}

// The load is started on the script manager itself, without the console's dialog or guard, so the
// running load is the one thing that can stop the command.
TEST_F(ConsoleOpening, TheLoadCommandDoesNothingWhileALoadRuns) {
    const QString p = write_script(QStringLiteral("p.qivs"), show_document(QStringLiteral("P"), 2));
    console.autosave_manager->mark_dirty(QStringLiteral("test"));
    // The guard would ask, were it reached: the console is dirty.
    ASSERT_TRUE(console.script_manager->start_load(p));
    // No answers are supplied, because no box is expected.
    BoxAnswers answers({});
    console.load_script();
    // Delivers events already queued, so a box or dialog that was merely postponed would show up
    // before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(threads.picks.empty());
    EXPECT_TRUE(answers.seen.empty());
    ASSERT_TRUE(wait_idle());
}

TEST_F(ConsoleOpening, AScriptsFolderThatCannotBeCreatedLeavesTheDialogInTheSystemsPlace) {
    // Created before the command runs, so that the message logged on the way to the dialog is
    // caught.
    tarvo::testing::LogCapture log;
    // A plain file where the user's documents folder belongs.
    overwrite(_home.file(QStringLiteral("Documents")), QByteArray("not a folder"));
    // No folder can be created beneath a plain file. The command logs that once and still opens
    // the dialog, with an empty folder instead of a path that does not exist.
    console.load_script();
    ASSERT_EQ(threads.picks.size(), 1u);
    EXPECT_TRUE(threads.picks.front().dir.isEmpty());
    EXPECT_EQ(log.count_containing(QStringLiteral("无法创建默认字幕目录，使用系统默认位置: ")), 1);
    // The test sets no choice for the dialog, and the look is idle straight afterwards, just as
    // when the dialog is cancelled.
    EXPECT_TRUE(idle_look());
}

// The refusal has to come before the loading look is put up. The test therefore records the
// controls beforehand and compares against that record, not against one of the two fixed
// appearances.
TEST_F(ConsoleOpening, ARefusedLoadCommandOpensNoDialogAndKeepsTheLook) {
    QWidget host;
    console.set_update_dialog_parent(&host);
    // The running flag in the snapshot is enough to make the console refuse; no real alignment has
    // to be started.
    console._alignment_runtime_snapshot = {{"running", true}};
    // A value the load command would reset to 0, so a look that was put up and taken back would
    // still be noticed.
    progress()->setValue(42);
    const bool bar_hidden = progress()->isHidden();
    const bool edit_enabled = widget("load_script_btn")->isEnabled();
    const bool theater_enabled = widget("load_script_theater_btn")->isEnabled();
    BoxAnswers answers({BoxAnswers::accept()});
    console.load_script();
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0].title, tr("无法切换剧本"));
    EXPECT_EQ(answers.seen[0].text, tr("请先结束正式输出、排练、联机会话或播放，再切换剧本。"));
    EXPECT_EQ(answers.seen[0].parent, &host) << "boxes sit on the dialog host";
    EXPECT_TRUE(threads.picks.empty());
    EXPECT_EQ(progress()->isHidden(), bar_hidden);
    EXPECT_EQ(progress()->value(), 42);
    EXPECT_EQ(widget("load_script_btn")->isEnabled(), edit_enabled);
    EXPECT_EQ(widget("load_script_theater_btn")->isEnabled(), theater_enabled);
    // The load command sets this status before its dialog opens, so finding another text shows
    // that it stopped earlier.
    EXPECT_NE(status(), tr("正在加载剧本..."));
}

// ---- one given path by its file type ----

TEST_F(ConsoleOpening, AStartUpPathIsOpenedByItsExtension) {
    tarvo::testing::LogCapture log;
    const QString converted =
        write_script(QStringLiteral("converted.qivs"), show_document(QStringLiteral("Converted"), 4));
    // An upper-case extension must be recognised like a lower-case one. cancelled.JSON checks the
    // same for the import.
    const QString upper = write_script(QStringLiteral("UPPER.QIVS"), show_document(QStringLiteral("Upper"), 3));
    const QString json = _home.file(QStringLiteral("legacy.json"));
    const QString cancelled_json = _home.file(QStringLiteral("cancelled.JSON"));
    const QString text = _home.file(QStringLiteral("notes.txt"));
    // All three files hold the same two bytes, so nothing but the name can explain why they are
    // treated differently. The size check at the end relies on this length.
    for (const QString& p : {json, cancelled_json, text}) overwrite(p, QByteArray("{}"));
    threads.legacy = [&](const QString& path) -> std::optional<QString> {
        if (path == json) return converted;
        return std::nullopt;
    };
    struct Case {
        QString path;
        bool started;
        QString loaded;  // the working file afterwards; empty: nothing adopted
        QString status;
    } cases[] = {
        {upper, true, upper, tr1("正在打开剧本: {v0}", upper)},
        {json, true, converted, tr1("正在导入旧版 JSON 剧本: {v0}", json)},
        {cancelled_json, false, QString(), tr1("正在导入旧版 JSON 剧本: {v0}", cancelled_json)},
        {text, false, QString(), tr1("无法识别的文件类型: {v0}", text)},
    };
    for (const Case& c : cases) {
        // Taken anew in each round, because the earlier cases change it: when cancelled.JSON is
        // tried, the working file is already converted.qivs, and it has to stay so.
        const QString before = console.script_data->filepath();
        const QStringList opened_before = threads.opened;
        EXPECT_EQ(console.open_script_from_startup(c.path), c.started) << c.path.toStdString();
        // Checked before waiting, while the message of the opening step is still the latest one.
        // For the cancelled import the same message simply remains.
        EXPECT_EQ(status(), c.status) << c.path.toStdString();
        if (c.started) {
            ASSERT_TRUE(wait_loaded(c.loaded)) << c.path.toStdString();
        } else {
            EXPECT_FALSE(console.script_manager->is_loading()) << c.path.toStdString();
            EXPECT_EQ(threads.opened, opened_before) << c.path.toStdString();
            EXPECT_EQ(console.script_data->filepath(), before) << c.path.toStdString();
        }
    }
    // notes.txt is absent, so an unknown type never reaches the import.
    EXPECT_EQ(threads.legacy_asked, (QStringList{json, cancelled_json}));
    EXPECT_EQ(log.count_containing(QStringLiteral("启动路径不是可识别的剧本文件，已忽略: ") + text), 1);
    EXPECT_EQ(QFile(json).size(), 2) << "the import leaves the .json file as it was";
    // The recent list holds only adopted current-format files.
    EXPECT_EQ(console.recent_subtitle_paths(), (QStringList{converted, upper}));
}

// ---- loads that fail ----

TEST_F(ConsoleOpening, AFailedLoadShowsItsMessageKeepsTheOpenScriptAndEndsTheLoadingLook) {
    const QString open = write_script(QStringLiteral("open.qivs"), show_document(QStringLiteral("Open"), 2));
    ASSERT_TRUE(open_and_wait(open));
    tarvo::data::ScriptData* kept = console.script_data.get();
    const QString bad = _home.file(QStringLiteral("bad.qivs"));
    overwrite(bad, QByteArray("this is no script {"));
    // A folder whose name passes as a script: the path exists, but it cannot be read as a file.
    const QString folder = _home.file(QStringLiteral("folder.qivs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char* name;
        QString path;
        bool from_dialog;
    } cases[] = {{"missing file", _home.file(QStringLiteral("gone.qivs")), true},
                 // The start-up path is judged by its name alone.
                 {"missing start-up file", _home.file(QStringLiteral("never.qivs")), false},
                 {"unreadable (a folder)", folder, true},
                 {"not a script", bad, true}};
    for (const Case& c : cases) {
        // Made anew in each round and before the load begins, so first() is the failure of this
        // case and not of an earlier one.
        QSignalSpy failed(console.script_manager, &tarvo::core::ScriptManager::load_failed);
        // The failure's error box; the loader's end is handled while it is open.
        bool idle_while_box_open = false;
        // Runs while the error box is open. It waits up to two seconds for the loader to end,
        // samples the look and only then accepts the box; sampling at once could catch the
        // controls before that end was handled.
        BoxAnswers errors({[&](QMessageBox* box) {
            wait_until([&] { return !console.script_manager->is_loading(); }, 2000);
            idle_while_box_open = idle_look();
            BoxAnswers::accept()(box);
        }});
        threads.pick = [&](const console_document::LoadThreads::Pick&) { return c.path; };
        if (c.from_dialog) {
            console.load_script();
            // Only the dialog path is checked for the loading look; the start-up path is checked
            // for being accepted.
            EXPECT_TRUE(loading_look()) << c.name;
        } else {
            EXPECT_TRUE(console.open_script_from_startup(c.path)) << c.name;
        }
        // Even a missing file gets as far as the loader, so the failure is reported from there and
        // not by a check made in advance.
        EXPECT_EQ(threads.opened.last(), c.path) << c.name;
        // Waits for both the signal and the loader's end, because the checks below need both and
        // this test assumes no order between them.
        ASSERT_TRUE(wait_until([&] { return !failed.isEmpty() && !console.script_manager->is_loading(); })) << c.name;
        EXPECT_FALSE(failed.first().value(0).toString().isEmpty()) << c.name;
        ASSERT_TRUE(wait_until([&] { return !errors.seen.empty(); })) << c.name;
        // The box repeats the message carried by the signal word for word.
        EXPECT_EQ(errors.seen.front().text, failed.first().value(0).toString()) << c.name;
        EXPECT_EQ(errors.seen.front().title, tr("错误")) << c.name;
        EXPECT_EQ(errors.seen.front().icon, QMessageBox::Critical) << c.name;
        // The box must be closed before errors goes out of scope and the next case begins.
        // Counting the boxes afterwards also catches a second one.
        ASSERT_TRUE(wait_until([] { return !QApplication::activeModalWidget(); })) << c.name;
        EXPECT_EQ(errors.seen.size(), 1u) << c.name;
        EXPECT_TRUE(idle_while_box_open) << c.name;
        EXPECT_TRUE(idle_look()) << c.name;
        EXPECT_EQ(console.script_data.get(), kept) << c.name;
        EXPECT_EQ(console.script_model->rowCount(), 2) << c.name;
        // Only the script opened at the top is listed: a path whose load failed is not recorded.
        EXPECT_EQ(console.recent_subtitle_paths(), QStringList{open}) << c.name;
    }
}

// ---- the recent list ----

TEST_F(ConsoleOpening, TheRecentListIsReadRecordedAndCleared) {
    const QString a = write_script(QStringLiteral("a.qivs"), show_document(QStringLiteral("A"), 1));
    const QString b = write_script(QStringLiteral("b.qivs"), show_document(QStringLiteral("B"), 2));
    EXPECT_TRUE(console.recent_subtitle_paths().isEmpty());
    // Recorded through the class, without a console, and then read back through one. The newest
    // entry comes first and a repeat moves up instead of being listed twice: a, then b a, then a
    // b.
    MainConsoleWindow::_record_recent_subtitle(a);
    MainConsoleWindow::_record_recent_subtitle(b);
    MainConsoleWindow::_record_recent_subtitle(a);
    EXPECT_EQ(console.recent_subtitle_paths(), (QStringList{a, b}));
    const MainConsoleWindow::Command clear = console.command(QStringLiteral("clear_recent_subtitles"));
    ASSERT_TRUE(clear);
    clear(false);
    EXPECT_TRUE(console.recent_subtitle_paths().isEmpty());
}

TEST_F(ConsoleOpening, AMissingRecentEntryIsRemovedAndReportedEvenDuringAShow) {
    const QString kept = write_script(QStringLiteral("kept.qivs"), show_document(QStringLiteral("Kept"), 2));
    const QString gone = _home.file(QStringLiteral("gone.qivs"));
    QWidget host;
    console.set_update_dialog_parent(&host);
    // The outcome must be the same with and without a show, so a missing file is dealt with before
    // a running show can refuse the opening.
    for (const bool show_running : {false, true}) {
        // The previous round removed the missing entry, so the list is rebuilt from nothing each
        // time.
        tarvo::persistence::clear_recent_subtitles();
        MainConsoleWindow::_record_recent_subtitle(kept);
        MainConsoleWindow::_record_recent_subtitle(gone);
        ASSERT_EQ(console.recent_subtitle_paths(), (QStringList{gone, kept}));
        console._alignment_runtime_snapshot = {{"running", show_running}};
        BoxAnswers answers({BoxAnswers::accept()});
        // False means that no load was started; the entry is dropped from the list all the same.
        EXPECT_FALSE(console.open_recent_subtitle(gone));
        ASSERT_EQ(answers.seen.size(), 1u) << show_running;
        EXPECT_EQ(answers.seen[0].title, tr("打开最近字幕"));
        EXPECT_EQ(answers.seen[0].text, tr1("找不到字幕文件，已从最近列表中移除：{v0}", gone));
        EXPECT_EQ(answers.seen[0].parent, &host);
        EXPECT_EQ(console.recent_subtitle_paths(), QStringList{kept}) << show_running;
        EXPECT_TRUE(threads.opened.isEmpty());
    }
}

TEST_F(ConsoleOpening, ARecentEntryOpensOnlyWhenNothingStandsInTheWay) {
    const QString first = write_script(QStringLiteral("first.qivs"), show_document(QStringLiteral("First"), 2));
    const QString entry = write_script(QStringLiteral("entry.qivs"), show_document(QStringLiteral("Entry"), 3));
    ASSERT_TRUE(open_and_wait(first));

    // A show: only a status message, no dialog, nothing loaded.
    console._alignment_runtime_snapshot = {{"running", false}, {"lifecycle_state", "tracking"}};
    {
        // The running flag is false here, so the lifecycle state "tracking" alone is enough to
        // count as a show.
        BoxAnswers answers({});
        EXPECT_FALSE(console.open_recent_subtitle(entry));
        QCoreApplication::processEvents();
        EXPECT_TRUE(answers.seen.empty());
        EXPECT_EQ(status(), tr("演出进行中，请结束后再打开其他字幕"));
    }
    // Removes the show, so that the refusals below can only come from the running load and the
    // unsaved changes.
    console._alignment_runtime_snapshot = {{"running", false}, {"lifecycle_state", "idle"}};

    // A load running: refused silently.
    ASSERT_TRUE(console.script_manager->start_load(first));
    EXPECT_FALSE(console.open_recent_subtitle(entry));
    // The load has to end before the next step, or it would again be the reason for the refusal.
    ASSERT_TRUE(wait_idle());

    // Unsaved changes and the operator cancels: the box names the file.
    console.autosave_manager->mark_dirty(QStringLiteral("test"));
    {
        BoxAnswers answers({BoxAnswers::role(QMessageBox::RejectRole)});
        EXPECT_FALSE(console.open_recent_subtitle(entry));
        ASSERT_EQ(answers.seen.size(), 1u);
        // The box gives the file name without its folder.
        EXPECT_EQ(answers.seen[0].informative, tr1("是否保存后切换到“{v0}”？", QStringLiteral("entry.qivs")));
    }
    // The script first appears twice: once for the opening at the top and once for the load that
    // was running during the second refusal. The entry has not reached the loader in any of the
    // three attempts.
    EXPECT_EQ(threads.opened, (QStringList{first, first}));

    // Discard: the entry loads, and the adoption does not ask again.
    {
        BoxAnswers answers({BoxAnswers::role(QMessageBox::DestructiveRole)});
        EXPECT_TRUE(console.open_recent_subtitle(entry));
        EXPECT_EQ(status(), tr1("正在打开剧本: {v0}", entry));
        // The wait stays inside the scope of answers, so a second question asked when the script
        // is adopted would be counted below.
        ASSERT_TRUE(wait_loaded(entry));
        EXPECT_EQ(answers.seen.size(), 1u);
    }
    EXPECT_EQ(console.script_model->rowCount(), 3);
    EXPECT_EQ(console.recent_subtitle_paths(), (QStringList{entry, first}));
}

TEST_F(ConsoleOpening, TheTemporarySubtitleEntryOnlyExplainsItself) {
    const QString p = write_script(QStringLiteral("p.qivs"), show_document(QStringLiteral("P"), 2));
    ASSERT_TRUE(open_and_wait(p));
    tarvo::data::ScriptData* kept = console.script_data.get();
    const MainConsoleWindow::Command entry = console.command(QStringLiteral("new_temporary_subtitle"));
    ASSERT_TRUE(entry);
    BoxAnswers answers({BoxAnswers::accept()});
    // Called twice to show that the entry explains itself each time, not just once.
    entry(false);
    entry(false);
    ASSERT_EQ(answers.seen.size(), 2u);
    for (const auto& seen : answers.seen) {
        EXPECT_EQ(seen.title, tr("新建临时字幕"));
        EXPECT_EQ(seen.text, tr("新建临时字幕功能暂未开放。"));
        EXPECT_EQ(seen.icon, QMessageBox::Information);
        // No dialog host is set in this test, so the console itself is the parent.
        EXPECT_EQ(seen.parent, &console);
    }
    EXPECT_EQ(console.script_data.get(), kept);
    EXPECT_FALSE(console.autosave_manager->is_dirty());
    EXPECT_TRUE(threads.opened == QStringList{p});
}
