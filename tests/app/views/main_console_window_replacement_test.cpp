// The guard that runs before the open script is replaced, on a real console
// with real script files: the question about unsaved changes, saving first,
// a failed save, the one-shot discard permission, an open cell editor, a
// show starting while the guard waits, and paths forwarded from outside.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/core/player.h"
#include "app/core/script_manager.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "support/log_capture.h"
#include "tests/app/views/console_document_fixture.h"

using console_document::BoxAnswers;
using console_document::show_document;

namespace {

QString tr(const char* text) { return QString(tarvo::i18n::tr(text)); }
// Fills the {v0} placeholder by name. The tests pass a file name, or a generic label where no file
// has been chosen yet.
QString tr1(const char* text, const QString& v0) {
    return QString(tarvo::i18n::tr(text, {{QStringLiteral("v0"), v0}}));
}

// The buttons recorded from a box are compared as a sorted list, so the expected ones can be
// written in reading order. The list is taken by value, which leaves the caller's own list
// unsorted.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

}  // namespace

// Starts each test with the first script loaded and the second only written to disk, so that a
// switch has a real target. BoxAnswers answers the message boxes in the order given and records
// them in seen. The load command gets its file from threads.pick, and threads.opened lists the
// paths opened so far, beginning with the first script.
class ReplacementGuard : public ConsoleDocument {
protected:
    void SetUp() override {
        ConsoleDocument::SetUp();
        first = write_script(QStringLiteral("first.qivs"), show_document(QStringLiteral("First"), 2));
        second = write_script(QStringLiteral("second.qivs"), show_document(QStringLiteral("Second"), 3));
        // A failure here ends SetUp, and gtest then skips the test body, so no test runs with
        // outgoing still null.
        ASSERT_TRUE(open_and_wait(first));
        // Borrowed from the console, which owns the script. The tests use the address as an
        // identity, to tell whether the same script is still open, so it should not be
        // dereferenced once a switch has gone through.
        outgoing = console.script_data.get();
    }
    // Opens the cell editor on the first cue's line and types into it,
    // without committing.
    QWidget* type_into_line_cell(const QString& text) {
        // Qt gives keyboard focus only inside the active window. Without these three calls the
        // editor might open but would not become the application's focus widget, and the guard's
        // commit starts from the focus.
        console.show();
        console.activateWindow();
        QApplication::setActiveWindow(&console);
        QTableView* table = console.script_table;
        const QModelIndex cell = console.script_model->index(0, tarvo::views::ScriptTableModel::COLUMN_LINE);
        table->setCurrentIndex(cell);
        table->edit(cell);
        QWidget* editor = table->indexWidget(cell);
        if (!editor) {
            // Fallback for an editor that the view does not report for the index: a visible direct
            // child of the viewport is taken, the last one if there are several.
            for (QWidget* child : table->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisible()) editor = child;
        }
        if (!editor) return nullptr;
        // Which editor class appears is up to the delegate, so the three text widgets are tried in
        // turn. Any other class gives null, which callers must treat as a failed setup.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(text);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) plain->setPlainText(text);
        else if (auto* rich = qobject_cast<QTextEdit*>(editor)) rich->setPlainText(text);
        else return nullptr;
        // Focus goes in after the text, and the event loop runs once so that the focus change has
        // been delivered before the guard looks for the editor.
        editor->setFocus();
        QCoreApplication::processEvents();
        return editor;
    }
    // Reads the model and not the editor widget, so text that is typed but uncommitted does not
    // show here. A changed result therefore proves that a commit took place.
    QString first_line() {
        return console.script_model->data(console.script_model->index(0, tarvo::views::ScriptTableModel::COLUMN_LINE))
            .toString();
    }
    QString first, second;
    tarvo::data::ScriptData* outgoing = nullptr;
};

// Calls the question directly, without a load, and checks the whole box for each combination of
// the two flags. The save_failed flag picks the icon, title and text and removes the save button;
// allow_discard decides whether there is a button for going on without saving.
TEST_F(ReplacementGuard, TheQuestionHasOneFormForUnsavedChangesAndOneAfterAFailedSave) {
    QWidget host;
    // The box must be parented to this widget and not to the console itself, which the last check
    // in the loop verifies.
    console.set_update_dialog_parent(&host);
    struct Case {
        const char* name;
        bool allow_discard;
        bool save_failed;
        BoxAnswers::Answer answer;
        QMessageBox::Icon icon;
        const char* title;
        const char* text;
        // Already translated, because it contains the label. The title and text are plain keys and
        // pass through tr() in the loop.
        QString informative;
        QStringList buttons;
        const char* result;
    };
    const QString label = QStringLiteral("next.qivs");
    const QString ask = tr1("是否保存后切换到“{v0}”？", label);
    const QString again = tr1("是否仍要加载“{v0}”？", label);
    const char* plain_text = "当前剧本有未保存的修改。";
    const char* failed_text = "当前字幕未能完整保存，继续加载可能丢失未保存的修改。";
    const QStringList all = {tr("保存并切换"), tr("放弃修改并切换"), tr("取消")};
    // With both flags unfavourable, as in the last row, cancelling is the only button left.
    // Loading anyway after a failed save returns the same "discard" as giving up the changes in
    // the first form, so callers need to handle just three results.
    const Case cases[] = {
        {"save", true, false, BoxAnswers::role(QMessageBox::AcceptRole), QMessageBox::Question, "切换剧本", plain_text,
         ask, all, "save"},
        {"discard", true, false, BoxAnswers::role(QMessageBox::DestructiveRole), QMessageBox::Question, "切换剧本",
         plain_text, ask, all, "discard"},
        {"escape", true, false, BoxAnswers::escape(), QMessageBox::Question, "切换剧本", plain_text, ask, all, "cancel"},
        {"no discard offered", false, false, BoxAnswers::role(QMessageBox::RejectRole), QMessageBox::Question,
         "切换剧本", plain_text, ask, {tr("保存并切换"), tr("取消")}, "cancel"},
        {"failed save, load anyway", true, true, BoxAnswers::role(QMessageBox::DestructiveRole), QMessageBox::Warning,
         "保存失败", failed_text, again, {tr("继续加载"), tr("取消")}, "discard"},
        {"failed save, no discard", false, true, BoxAnswers::escape(), QMessageBox::Warning, "保存失败", failed_text,
         again, {tr("取消")}, "cancel"},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so seen holds only this case's box and index 0 is the right
        // one.
        BoxAnswers answers({c.answer});
        EXPECT_EQ(console._confirm_script_replacement(label, c.allow_discard, c.save_failed), c.result) << c.name;
        // Fatal on purpose: the next line indexes the first element, which does not exist if no
        // box came up.
        ASSERT_EQ(answers.seen.size(), 1u) << c.name;
        const auto& seen = answers.seen[0];
        EXPECT_EQ(seen.icon, c.icon) << c.name;
        EXPECT_EQ(seen.title, tr(c.title)) << c.name;
        EXPECT_EQ(seen.text, tr(c.text)) << c.name;
        EXPECT_EQ(seen.informative, c.informative) << c.name;
        EXPECT_EQ(seen.buttons, sorted(c.buttons)) << c.name;
        // Cancelling is the default in all six cases, so a stray Enter key neither saves nor loses
        // anything.
        EXPECT_EQ(seen.default_button, tr("取消")) << c.name;
        EXPECT_EQ(seen.parent, &host) << c.name;
    }
}

// Follows one load command from an open editor to the adopted script. The order under test is
// commit, question, save, then load: a commit after the save would leave the typed text out of the
// file.
TEST_F(ReplacementGuard, SaveAndSwitchCommitsTheOpenCellEditorAndSavesBeforeTheLoad) {
    ASSERT_NE(type_into_line_cell(QStringLiteral("typed but not committed")), nullptr);
    ASSERT_TRUE(console._has_active_editor_for_script_replacement());
    // Typing alone does not make the script dirty. The question below can therefore only come from
    // the commit that the guard makes first.
    ASSERT_FALSE(console.autosave_manager->is_dirty());
    QString line_when_asked;
    // The callback runs while the box is open, so it records what the model held at the moment of
    // asking, and only then presses the save button.
    BoxAnswers answers({[&](QMessageBox* box) {
        line_when_asked = first_line();
        BoxAnswers::role(QMessageBox::AcceptRole)(box);
    }});
    threads.pick = [&](const console_document::LoadThreads::Pick&) { return second; };
    console.load_script();
    ASSERT_TRUE(wait_loaded(second));
    ASSERT_EQ(answers.seen.size(), 1u) << "the adoption does not ask again";
    // The load command asks before a file has been picked, so the question can only speak of
    // "another script". The adoption and forwarded paths know the file and name it.
    EXPECT_EQ(answers.seen[0].informative, tr1("是否保存后切换到“{v0}”？", tr("另一个剧本")));
    EXPECT_EQ(line_when_asked, QStringLiteral("typed but not committed")) << "committed before the question";
    // Reads the file on disk and not the model, since by now the console already shows the second
    // script.
    EXPECT_TRUE(read(first).contains("typed but not committed")) << "the save wrote the committed cell";
    EXPECT_FALSE(console.autosave_manager->is_dirty());
}

// Makes serialising throw and then answers the second question in both possible ways. Neither
// answer may end in a silent loss: cancelling keeps the first script open, and only an explicit
// choice loads the second.
TEST_F(ReplacementGuard, AFailedSaveOffersOnlyLoadingAnywayOrCancelling) {
    tarvo::testing::LogCapture log;
    // Starts from the current set of services and swaps a single function, so the rest of the save
    // path runs as usual until the document is serialised.
    auto services = tarvo::core::autosave::save_worker_services();
    services.serialize_to_dict = [](const tarvo::models::SubtitleDocument&) -> tarvo::utils::Json {
        throw std::runtime_error("the disk says no");
    };
    tarvo::core::autosave::set_save_worker_services(services);
    struct Case {
        const char* name;
        QMessageBox::ButtonRole on_failure;
        QString open_afterwards;
    } cases[] = {{"cancel", QMessageBox::RejectRole, first}, {"load anyway", QMessageBox::DestructiveRole, second}};
    // The order of the cases matters. Cancelling leaves the first script open, so the second case
    // starts from the same place; the other way round, the first script would already be gone.
    for (const Case& c : cases) {
        console.autosave_manager->mark_dirty(QStringLiteral("test"));
        // The first answer asks for a save, which then fails; the second belongs to the question
        // that follows the failure.
        BoxAnswers answers({BoxAnswers::role(QMessageBox::AcceptRole), BoxAnswers::role(c.on_failure)});
        threads.pick = [&](const console_document::LoadThreads::Pick&) { return second; };
        console.load_script();
        // Only the second case has a load to wait for. The cancelled one goes straight on to the
        // idle check.
        if (c.open_afterwards == second) { ASSERT_TRUE(wait_loaded(second)) << c.name; }
        ASSERT_TRUE(wait_idle());
        QCoreApplication::processEvents();
        EXPECT_EQ(console.script_data->filepath(), c.open_afterwards) << c.name;
        // Boxes of the question itself; the autosave failure may add its own notice.
        std::vector<console_document::BoxSeen> questions;
        // Selecting by title keeps the count meaningful. Exactly two are expected even when the
        // load goes on, so loading anyway also covers the adoption, which would otherwise ask a
        // third time.
        for (const auto& seen : answers.seen)
            if (seen.title == tr("切换剧本") || seen.title == tr("保存失败")) questions.push_back(seen);
        ASSERT_EQ(questions.size(), 2u) << c.name;
        EXPECT_EQ(questions[1].title, tr("保存失败")) << c.name;
        EXPECT_EQ(questions[1].buttons, sorted({tr("继续加载"), tr("取消")})) << c.name;
    }
    // One entry for the script opened in SetUp and one for the second case; the cancelled case
    // opened nothing.
    EXPECT_EQ(threads.opened, (QStringList{first, second}));
}

// A discard is chosen before the file is picked but used only when the loaded script is adopted.
// If the script is edited in between, the choice no longer covers what would be lost, and the
// question has to come back.
TEST_F(ReplacementGuard, ADiscardHoldsAtAdoptionOnlyWhileNothingChanged) {
    struct Case {
        const char* name;
        bool edit_after_choice;
        std::size_t questions;
        QString open_afterwards;
    } cases[] = {{"unchanged", false, 1, second}, {"edited while loading", true, 2, first}};
    for (const Case& c : cases) {
        // The first case leaves the second script open, so the first is loaded again before the
        // next round.
        if (console.script_data->filepath() != first) { ASSERT_TRUE(open_and_wait(first)); }
        console.autosave_manager->mark_dirty(QStringLiteral("test"));
        // Both cases get two answers. The unchanged one uses only the discard; the edited one uses
        // the rejection at the adoption and so stays on the first script.
        BoxAnswers answers(
            {BoxAnswers::role(QMessageBox::DestructiveRole), BoxAnswers::role(QMessageBox::RejectRole)});
        threads.pick = [&](const console_document::LoadThreads::Pick&) {
            // The pick happens after the question and before the adoption, which makes it the
            // right moment for an edit that the recorded permission does not cover.
            if (c.edit_after_choice) console.autosave_manager->mark_dirty(QStringLiteral("typing"));
            return second;
        };
        console.load_script();
        ASSERT_TRUE(wait_idle()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(answers.seen.size(), c.questions) << c.name;
        EXPECT_EQ(console.script_data->filepath(), c.open_afterwards) << c.name;
        if (c.questions == 2) {
            EXPECT_EQ(answers.seen[1].informative, tr1("是否保存后切换到“{v0}”？", QStringLiteral("second.qivs")));
            EXPECT_EQ(status(), tr("已取消切换剧本，当前剧本保持不变")) << c.name;
        }
        // The permission must be gone whether it was used, as in the first case, or found
        // outdated, as in the second.
        EXPECT_FALSE(console._script_replacement_discard_authorization) << c.name;
    }
}

// Plants a permission by hand and calls the guard with different reasons. It counts only when the
// reason is the adoption and both the script and its generation match; otherwise the operator is
// asked. Each call also uses it up, so an old permission cannot serve a later switch.
TEST_F(ReplacementGuard, OnlyTheAdoptionHonoursThePermissionAndEveryCallClearsIt) {
    console.autosave_manager->mark_dirty(QStringLiteral("test"));
    const std::int64_t now = console.autosave_manager->current_generation();
    // A different object, so its address cannot equal that of the open script even though the
    // generation matches.
    tarvo::data::ScriptData stranger;
    struct Case {
        const char* name;
        QString reason;
        const tarvo::data::ScriptData* controller;
        std::int64_t generation;
        // Whether the question must appear. As it is answered with a rejection, the guard returns
        // true exactly when it did not ask.
        bool asked;
    } cases[] = {
        {"adoption, same script and generation", QStringLiteral("script_adoption"), outgoing, now, false},
        {"adoption, edited since", QStringLiteral("script_adoption"), outgoing, now - 1, true},
        {"adoption, another script", QStringLiteral("script_adoption"), &stranger, now, true},
        {"an open command", QStringLiteral("open_script"), outgoing, now, true},
        {"a recent entry", QStringLiteral("open_recent_subtitle"), outgoing, now, true},
    };
    for (const Case& c : cases) {
        // The permission is a pair of script address and generation. With now - 1 the pair
        // describes the script before its latest edit and is therefore out of date.
        console._script_replacement_discard_authorization = std::make_pair(c.controller, c.generation);
        BoxAnswers answers({BoxAnswers::role(QMessageBox::RejectRole)});
        EXPECT_EQ(console._prepare_for_script_replacement(c.reason, QStringLiteral("x.qivs")), !c.asked) << c.name;
        EXPECT_EQ(answers.seen.size(), c.asked ? 1u : 0u) << c.name;
        EXPECT_FALSE(console._script_replacement_discard_authorization) << c.name;
    }
    // A discard chosen at an open command is recorded for the adoption; one
    // chosen at the adoption itself is not.
    for (const QString& reason : {QStringLiteral("external_open"), QStringLiteral("script_adoption")}) {
        BoxAnswers answers({BoxAnswers::role(QMessageBox::DestructiveRole)});
        EXPECT_TRUE(console._prepare_for_script_replacement(reason, QStringLiteral("x.qivs")));
        if (reason == QLatin1String("script_adoption")) {
            EXPECT_FALSE(console._script_replacement_discard_authorization);
        } else {
            ASSERT_TRUE(console._script_replacement_discard_authorization);
            // Recorded for the script and generation that were open when the choice was made. The
            // generation is still the one read at the start, as the questions in between changed
            // nothing.
            EXPECT_EQ(console._script_replacement_discard_authorization->first, outgoing);
            EXPECT_EQ(console._script_replacement_discard_authorization->second, now);
        }
    }
    // Without a discard button, choosing nothing but saving or cancelling.
    BoxAnswers answers({BoxAnswers::role(QMessageBox::RejectRole)});
    // The third argument withdraws the discard button, so a dirty script can only be saved or
    // kept.
    EXPECT_FALSE(console._prepare_for_script_replacement(QStringLiteral("open_script"), QStringLiteral("x"), false));
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0].buttons, sorted({tr("保存并切换"), tr("取消")}));
}

// An editor the guard cannot commit blocks the switch although the script is otherwise unmodified.
// The caller chooses whether a box explains this or the call just returns false.
TEST_F(ReplacementGuard, AnEditorThatCannotBeCommittedRefusesLoudlyOrSilently) {
    tarvo::testing::LogCapture log;
    QWidget* editor = type_into_line_cell(QStringLiteral("half typed"));
    ASSERT_NE(editor, nullptr);
    // The focus goes elsewhere while the editor stays open (its delegate
    // would otherwise close it on losing the focus): the walk from the
    // focus cannot reach it.
    const QModelIndex cell = console.script_model->index(0, tarvo::views::ScriptTableModel::COLUMN_LINE);
    editor->removeEventFilter(console.script_table->itemDelegateForIndex(cell));
    // Parented to the console, which deletes it along with its other children.
    auto* elsewhere = new QLineEdit(&console);
    elsewhere->show();
    elsewhere->setFocus();
    QCoreApplication::processEvents();
    // Confirms the setup. If the focus were still in the cell, the guard could commit the text and
    // the refusal would never be reached.
    ASSERT_EQ(QApplication::focusWidget(), elsewhere);
    ASSERT_TRUE(console._has_active_editor_for_script_replacement());
    struct Case {
        bool silent;
        std::size_t boxes;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        BoxAnswers answers({BoxAnswers::accept()});
        // The fourth argument is the silent flag. It changes only whether a box appears; the
        // result is false both times.
        EXPECT_FALSE(console._prepare_for_script_replacement(QStringLiteral("open_script"), QStringLiteral("x"), true,
                                                              c.silent));
        ASSERT_EQ(answers.seen.size(), c.boxes) << c.silent;
        if (c.boxes) {
            EXPECT_EQ(answers.seen[0].title, tr("无法切换剧本"));
            EXPECT_EQ(answers.seen[0].text, tr("当前单元格编辑尚未提交。"));
        }
    }
    BoxAnswers answers({BoxAnswers::accept()});
    // A forwarded path goes through the silent form: no box, only a line in the log, and the file
    // is not opened.
    EXPECT_FALSE(console.handle_external_open_request(second));
    EXPECT_TRUE(answers.seen.empty());
    EXPECT_EQ(log.count_containing(QStringLiteral("外部剧本打开未通过切换前置条件: ") + second), 1);
    EXPECT_EQ(threads.opened, QStringList{first});
}

// The state is checked again after the question, because a show can begin while the box is open.
// The save the operator asked for is kept, but the switch is dropped before any file is picked or
// loaded.
TEST_F(ReplacementGuard, AShowThatStartsWhileTheGuardWaitsCancelsTheSwitchAfterTheSave) {
    tarvo::testing::LogCapture log;
    struct Case {
        const char* name;
        bool external;
    } cases[] = {{"open command", false}, {"forwarded path", true}};
    for (const Case& c : cases) {
        // Undoes the running state left by the round before. Otherwise the second case would be
        // stopped at the entry and never reach the question.
        console._alignment_runtime_snapshot = {{"running", false}, {"lifecycle_state", "idle"}};
        console.autosave_manager->mark_dirty(QStringLiteral("test"));
        BoxAnswers answers({[&](QMessageBox* box) {
                                // The show begins while the question is open.
                                console._alignment_runtime_snapshot = {{"running", true}};
                                BoxAnswers::role(QMessageBox::AcceptRole)(box);
                            },
                            BoxAnswers::accept()});
        threads.pick = [&](const console_document::LoadThreads::Pick&) { return second; };
        if (c.external)
            EXPECT_FALSE(console.handle_external_open_request(second));
        else
            console.load_script();
        QCoreApplication::processEvents();
        EXPECT_FALSE(console.autosave_manager->is_dirty()) << c.name << ": the save itself succeeded";
        // The load command adds a notice after the question, two boxes in all. The forwarded path
        // shows the question alone and reports its refusal in the log.
        ASSERT_EQ(answers.seen.size(), c.external ? 1u : 2u) << c.name;
        if (!c.external) {
            EXPECT_EQ(answers.seen[1].title, tr("切换已取消"));
            EXPECT_EQ(answers.seen[1].text, tr("保存期间当前剧本、编辑或运行状态发生了变化，请重试。"));
        }
        EXPECT_TRUE(threads.picks.empty()) << c.name;
        EXPECT_EQ(console.script_data.get(), outgoing) << c.name;
    }
    // Two rounds but one line, since only the forwarded path writes it.
    EXPECT_EQ(log.count_containing(QStringLiteral("外部剧本打开未通过切换前置条件: ") + second), 1);
    EXPECT_EQ(threads.opened, QStringList{first});
}

// Each kind of show stops every entry: the forwarded path silently, without
// raising the window; the recent entry with a status message; the load
// command with its warning box.
TEST_F(ReplacementGuard, EveryKindOfShowStopsEveryEntry) {
    tarvo::testing::LogCapture log;
    const QString entry = write_script(QStringLiteral("entry.qivs"), show_document(QStringLiteral("Entry"), 1));
    struct Case {
        const char* name;
        // Switches one kind of show on or off, so that the loop can treat all three alike.
        std::function<void(bool on)> show;
    } cases[] = {
        {"theatre output with its windows hidden",
         [&](bool on) { console.subtitle_output_coordinator->restore_theater_windows(on ? std::vector<int>{1}
                                                                                           : std::vector<int>{}); }},
        {"a playing player", [&](bool on) { on ? console.player->start_playback() : console.player->stop_playback(); }},
        {"a running alignment", [&](bool on) { console._alignment_runtime_snapshot = {{"running", on}}; }},
    };
    // Never shown by the test, so if it is visible later, the guard has raised it.
    QWidget host;
    console.set_update_dialog_parent(&host);
    ASSERT_NE(console.player, nullptr);
    for (const Case& c : cases) {
        // Checked before and after each case, so a show left running cannot make the next case
        // pass for the wrong reason.
        ASSERT_FALSE(console._has_active_playback_for_external_open()) << c.name;
        c.show(true);
        EXPECT_TRUE(console._has_active_playback_for_external_open()) << c.name;
        {
            // The inner block ends this set of answers before the load command gets its own, which
            // keeps the two counts apart.
            BoxAnswers answers({BoxAnswers::accept()});
            EXPECT_FALSE(console.handle_external_open_request(entry)) << c.name;
            EXPECT_FALSE(console.open_recent_subtitle(entry)) << c.name;
            EXPECT_EQ(status(), tr("演出进行中，请结束后再打开其他字幕")) << c.name;
            EXPECT_TRUE(answers.seen.empty()) << c.name;
            EXPECT_FALSE(host.isVisible()) << c.name << ": the window is not brought forward";
        }
        {
            BoxAnswers answers({BoxAnswers::accept()});
            console.load_script();
            ASSERT_EQ(answers.seen.size(), 1u) << c.name;
            EXPECT_EQ(answers.seen[0].text, tr("请先结束正式输出、排练、联机会话或播放，再切换剧本。")) << c.name;
        }
        c.show(false);
        EXPECT_FALSE(console._has_active_playback_for_external_open()) << c.name;
    }
    // One line for each of the three kinds of show. The recent entry and the load command do not
    // add to it.
    EXPECT_EQ(log.count_containing(QStringLiteral("播放状态活跃，静默拦截外部剧本打开请求: ") + entry), 3);
    EXPECT_TRUE(threads.picks.empty());
    EXPECT_EQ(threads.opened, QStringList{first});
}

// ---- paths forwarded from outside ----

TEST_F(ReplacementGuard, AForwardedPathOnACleanScriptBringsTheHostForwardAndLoadsWithoutADialog) {
    struct Case {
        const char* name;
        bool minimised;
    } cases[] = {{"hidden host", false}, {"minimised host", true}};
    QString target = second;
    for (const Case& c : cases) {
        QWidget host;
        if (c.minimised) host.showMinimized();
        console.set_update_dialog_parent(&host);
        BoxAnswers answers({});
        EXPECT_TRUE(console.handle_external_open_request(target)) << c.name;
        EXPECT_TRUE(host.isVisible()) << c.name;
        EXPECT_FALSE(host.isMinimized()) << c.name;
        // Already cleared when the call returns, before the load is waited for. It covers the
        // handling of the request and not the load.
        EXPECT_FALSE(console._external_open_in_progress) << c.name;
        ASSERT_TRUE(wait_loaded(target)) << c.name;
        EXPECT_TRUE(answers.seen.empty()) << c.name;
        // The host is destroyed at the end of the round, so the console has to let go of it first.
        console.set_update_dialog_parent(nullptr);
        // The second script is now open; going back to the first makes the next round a real
        // switch again.
        target = first;
    }
    EXPECT_EQ(threads.opened, (QStringList{first, second, first}));
}

// Unlike a running show or a stuck editor, unsaved changes do bring up a question for a forwarded
// path. Declining it is a normal answer, so no further box follows and the open script stays the
// same object.
TEST_F(ReplacementGuard, AForwardedPathThatTheOperatorDeclinesIsRefusedWithoutAWarning) {
    tarvo::testing::LogCapture log;
    console.autosave_manager->mark_dirty(QStringLiteral("test"));
    BoxAnswers answers({BoxAnswers::role(QMessageBox::RejectRole)});
    EXPECT_FALSE(console.handle_external_open_request(second));
    ASSERT_EQ(answers.seen.size(), 1u) << "only the question, no refusal box";
    EXPECT_EQ(answers.seen[0].informative, tr1("是否保存后切换到“{v0}”？", QStringLiteral("second.qivs")));
    EXPECT_EQ(log.count_containing(QStringLiteral("用户取消剧本切换 [external_open]")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("外部剧本打开未通过切换前置条件: ") + second), 1);
    // Must be cleared on refusal as well as on success.
    EXPECT_FALSE(console._external_open_in_progress);
    EXPECT_EQ(threads.opened, QStringList{first});
    EXPECT_EQ(console.script_data.get(), outgoing);
}

// Two paths arrive, the second while the question for the first is still open. The later one is
// accepted and kept, the load chosen by the answer finishes, and only then is the kept path
// opened.
TEST_F(ReplacementGuard, APathForwardedDuringTheQuestionWaitsForTheLoadThatTheAnswerStarted) {
    const QString third = write_script(QStringLiteral("third.qivs"), show_document(QStringLiteral("Third"), 4));
    console.autosave_manager->mark_dirty(QStringLiteral("test"));
    bool queued = false;
    BoxAnswers answers({[&](QMessageBox* box) {
        // Called from inside the open box, so this request runs nested in the one that raised the
        // question. It returns true because the path has been taken over, not because it has been
        // loaded.
        queued = console.handle_external_open_request(third);
        BoxAnswers::role(QMessageBox::DestructiveRole)(box);
    }});
    EXPECT_TRUE(console.handle_external_open_request(second));
    EXPECT_TRUE(queued);
    EXPECT_TRUE(console.script_manager->is_loading());
    EXPECT_EQ(console._pending_external_open_path, third) << "kept while the load runs";
    ASSERT_TRUE(wait_loaded(third));
    // The third script follows the second and does not replace it, so both loads run in the order
    // in which the paths arrived.
    EXPECT_EQ(threads.opened, (QStringList{first, second, third}));
    EXPECT_EQ(answers.seen.size(), 1u) << "the loaded script was clean, so the queued path did not ask";
    EXPECT_TRUE(console._pending_external_open_path.isEmpty());
}
