// Saving the open script in place from the console: the conflict dialog, the
// autosave baseline after a committed save, and late results judged by the
// intent frozen at submission.
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_records.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
namespace autosave = tarvo::core::autosave;

// Saves the open script back to its own file and compares the file on disk, the autosave dirty
// flag and the status line afterwards. The first tests go through the real save call, with edit()
// making the console dirty and file_line() reading the outcome from disk instead of the model. The
// later ones write nothing: they record a pending save by hand with _note_pending_save and then
// hand its SaveResult to the console, so the order of submission, further edits and result is
// fixed. The case tables build a new Console per row, so no dirty state carries over.
class ConsoleInPlaceSave : public ConsoleFixture {
protected:
    // An edit as the edit table makes it: one undoable step, then the
    // autosave manager hears of it.
    static void edit(Console& console, int row, const QString& text) {
        console.script_model->setData(console.script_model->index(row, 2), text, Qt::EditRole);
        // The mark is set by hand, so is_dirty() after edit() says nothing about whether the model
        // itself reports changes.
        console.autosave_manager->mark_dirty(QStringLiteral("dataModified"));
    }
    std::string file_line(int row) const { return read_json(script_path)["cues"][row]["line"].get<std::string>(); }
};

TEST_F(ConsoleInPlaceSave, SavedInPlaceWithoutDialogAndCountsAsSaved) {
    Console console;
    wire(console);
    open(console, numbered_document(3));
    ModalAnswerer answer;
    edit(console, 1, "edited");
    ASSERT_TRUE(console.autosave_manager->is_dirty());
    // A known text goes in first, so an untouched status line can be told from one that was
    // cleared.
    console.update_status("before");
    EXPECT_TRUE(console._save_current_script_with_conflict_handling());
    EXPECT_EQ(file_line(1), "edited");
    EXPECT_FALSE(console.autosave_manager->is_dirty());
    EXPECT_TRUE(answer.seen.isEmpty());
    EXPECT_EQ(status(console), "before") << "a plain success shows nothing";
}

TEST_F(ConsoleInPlaceSave, EditSaveEditAutosaveRunsWithoutConflict) {
    Console console;
    wire(console);
    open(console, numbered_document(3));
    QSignalSpy failures(console.autosave_manager, &autosave::AutosaveManager::save_failed);
    edit(console, 0, "first");
    ASSERT_TRUE(console._save_current_script_with_conflict_handling());
    // The first save must have moved the autosave baseline to the file it wrote. With the old
    // baseline, this flush would take the console's own write for an outside change and fail.
    edit(console, 2, "second");  // at once, no pause
    ASSERT_TRUE(console.autosave_manager->is_dirty());
    EXPECT_TRUE(console.autosave_manager->flush_pending(QStringLiteral("test")));
    EXPECT_EQ(failures.count(), 0);
    EXPECT_FALSE(console.autosave_manager->is_dirty());
    EXPECT_EQ(file_line(0), "first");
    EXPECT_EQ(file_line(2), "second");
}

TEST_F(ConsoleInPlaceSave, ExternalChangeAsksHowToGoOn) {
    // Overwriting is the one choice that returns true. Choosing a copy starts save-as but still
    // returns false, because the open file itself stays unsaved.
    struct Case {
        const char* button;
        bool result;
        bool overwritten;
        bool save_as_started;
        const char* status;
    } cases[] = {{"覆盖", true, true, false, "已覆盖保存外部修改的文件"},
                 {"另存为副本", false, false, true, ""},
                 {"", false, false, false, ""}};  // cancel
    for (const Case& c : cases) {
        Console console;
        wire(console);
        open(console, numbered_document(2));
        bool save_as_started = false;
        console.register_command("save_script", [&](bool) { save_as_started = true; });
        edit(console, 0, "ours");
        // Separates the outside write in time from the load, so that the file's timestamp can
        // differ.
        QThread::msleep(5);
        // One extra newline changes the bytes but not the JSON, so the conflict arises even when
        // the content means the same.
        const QByteArray theirs = read(script_path) + "\n";
        overwrite(script_path, theirs);

        ModalAnswerer answer;
        answer.button_text = QString::fromUtf8(c.button);
        EXPECT_EQ(console._save_current_script_with_conflict_handling(), c.result) << c.button;
        EXPECT_EQ(answer.seen, QStringList{"保存冲突|目标文件已被其他程序修改："}) << c.button;
        EXPECT_EQ(save_as_started, c.save_as_started) << c.button;
        if (c.overwritten) {
            EXPECT_EQ(file_line(0), "ours");
            EXPECT_FALSE(console.autosave_manager->is_dirty());
        } else {
            // The comparison is byte for byte: without an overwrite even the added newline must
            // survive, and the edit stays dirty for a later save.
            EXPECT_EQ(read(script_path), theirs) << c.button;
            EXPECT_TRUE(console.autosave_manager->is_dirty()) << c.button;
        }
        EXPECT_EQ(status(console), QString::fromUtf8(c.status)) << c.button;
    }
}

TEST_F(ConsoleInPlaceSave, LateResultsClearTheUnsavedStateOnlyForTheSameGenerationAndDocument) {
    // Clearing the dirty flag needs a recorded intent, a successful and verified commit, the open
    // document, its own file and an unchanged generation. "current" meets them all; each other row
    // breaks one of them and must stay dirty.
    struct Case {
        const char* name;
        bool recorded = true;
        bool ok = true;
        bool verified = true;
        bool affects = true;
        int generation_shift = 0;
        const char* doc_uuid = nullptr;  // none: the open document's
        const char* error = nullptr;
        bool saved;
        const char* status;
    } cases[] = {
        {"current", true, true, true, true, 0, nullptr, nullptr, true, "保存已完成：%1"},
        {"edited since", true, true, true, true, 1, nullptr, nullptr, false, "保存已完成：%1"},
        {"other document", true, true, true, true, 0, "99999999-2222-4333-8444-555555555555", nullptr, false,
         "保存已完成：%1"},
        {"copy elsewhere", true, true, true, false, 0, nullptr, nullptr, false, "保存已完成：%1"},
        {"not verified", true, true, false, true, 0, nullptr, nullptr, false, "保存已完成：%1"},
        {"never recorded", false, true, true, true, 0, nullptr, nullptr, false, "保存已完成：%1"},
        {"failed, no text", true, false, true, true, 0, nullptr, nullptr, false, "保存最终失败：%1"},
        {"failed", true, false, true, true, 0, nullptr, "disk full", false, "保存最终失败：disk full"},
    };
    for (const Case& c : cases) {
        Console console;
        wire(console);
        open(console, numbered_document(2));
        edit(console, 0, "pending");
        // Read after the first edit and before the shift edits, as a submitted save would freeze
        // it. With a shift of 1 the manager has moved on by the time the result arrives.
        const auto generation = console.autosave_manager->current_generation();

        autosave::SaveIntent intent;
        intent.generation = generation;
        intent.doc_uuid = c.doc_uuid ? QString::fromUtf8(c.doc_uuid) : console.script_data->document()->doc_uuid;
        intent.affects_current_document = c.affects;
        autosave::SaveWritePendingOptions options;
        options.job_id = QStringLiteral("job-1");
        options.intent = intent;
        // Without this call the result comes for an unknown job: the status line still reports it,
        // but the document stays dirty.
        if (c.recorded) console._note_pending_save(autosave::SaveWritePendingError(script_path, std::nullopt, options));
        EXPECT_EQ(console._pending_save_generations.contains("job-1"), c.recorded) << c.name;
        for (int i = 0; i < c.generation_shift; ++i) edit(console, 1, QStringLiteral("later %1").arg(i));

        autosave::SaveResult result;
        result.job_id = QStringLiteral("job-1");
        result.target_path = script_path;
        result.ok = c.ok;
        result.commit_verified = c.verified;
        if (c.error) result.error = QString::fromUtf8(c.error);
        console._on_pending_save_settled(result);

        EXPECT_EQ(!console.autosave_manager->is_dirty(), c.saved) << c.name;
        // arg() puts the path in place of %1. The row with "disk full" has no %1, so its text
        // stays as written: an error text takes the place of the path.
        EXPECT_EQ(status(console), QString::fromUtf8(c.status).arg(script_path)) << c.name;
        // The record goes whatever the outcome, so settled jobs do not pile up in the map.
        EXPECT_FALSE(console._pending_save_generations.contains("job-1")) << c.name;
    }
}

// A record needs a job id as its key and an intent to judge the result by. The first error has
// only the intent, the second only the job id, and both are dropped.
TEST_F(ConsoleInPlaceSave, APendingErrorWithoutJobRecordsNothing) {
    Console console;
    autosave::SaveWritePendingOptions options;
    options.intent = autosave::SaveIntent{};
    console._note_pending_save(autosave::SaveWritePendingError("/x.qivs", std::nullopt, options));
    options.job_id = "job-2";
    options.intent.reset();
    console._note_pending_save(autosave::SaveWritePendingError("/x.qivs", std::nullopt, options));
    EXPECT_TRUE(console._pending_save_generations.isEmpty());
}

TEST_F(ConsoleInPlaceSave, TheLateResultArrivesThroughTheControllersListener) {
    Console console;
    wire(console);
    open(console, numbered_document(2));
    autosave::SaveResult result;
    result.job_id = "job-3";
    result.target_path = script_path;
    result.ok = false;
    result.error = QStringLiteral("gone");
    // Enters at the script controller, not at the console's handler, so it fails if the two are
    // not connected. job-3 was never recorded, yet its failure must still be shown.
    console.script_data->_notify_pending_save_settled(result);
    EXPECT_EQ(status(console), "保存最终失败：gone");
}
