/*
 * Runs the autosave manager against a fake open script, with a real save coordinator and real
 * files under a temporary home. An edit is announced with mark_dirty, and a debounce, a flush or a
 * directly invoked timeout then turns the script into a snapshot for the save worker, whose
 * outcome shows in the status list, the failure signal and the file on disk. Several tests replace
 * the process-wide worker services with slow or blocking ones to place an edit, a manual save or a
 * document switch inside a running save. The last tests cover scripts large enough to be copied in
 * slices.
 */
#include "app/core/autosave/autosave_manager.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/persistence/catalog_queue.h"
#include "app/persistence/signature_shadow.h"
#include "support/temp_home.h"
#include "tests/app/core/autosave/autosave_test_support.h"

using namespace tarvo::core::autosave;
using autosave_test::read_file;
using autosave_test::TempDir;
using autosave_test::write_file;
namespace fs = std::filesystem;

namespace {
// The open script as the manager sees it.
class FakeScript final : public AutosaveScriptSource {
public:
    // Null until load() is called, so a manager built before that sees no document. The first test
    // depends on this to check that an edit is then ignored.
    std::unique_ptr<tarvo::models::SubtitleDocument> doc;
    QString path;
    // The state of the file that the next save expects to find on disk. The manager moves it
    // forward through the setter after its own saves; the tests set it by hand after writing the
    // file themselves.
    std::optional<FileIdentityHint> identity;

    // Replaces the document with a new one that holds a single cue. The path and the identity are
    // left as they were, so a test that needs a file sets them itself.
    void load(const QString& doc_uuid) {
        doc = std::make_unique<tarvo::models::SubtitleDocument>();
        doc->doc_uuid = doc_uuid;
        doc->meta.title = QStringLiteral("Play");
        doc->cues->push_back(std::make_shared<tarvo::models::Cue>(1, QStringLiteral("A"), QStringLiteral("hi")));
    }
    tarvo::models::SubtitleDocument* document() override { return doc.get(); }
    QString filepath() const override { return path; }
    tarvo::models::CueListPtr cues() const override { return doc ? doc->cues : nullptr; }
    std::optional<FileIdentityHint> last_file_identity() const override { return identity; }
    void set_last_file_identity(const FileIdentityHint& id) override { identity = id; }
};

struct AutosaveManagerTest : ::testing::Test {
    // Members are destroyed in reverse order, so the temporary home outlasts everything that may
    // still write below it, and the manager goes before the script and coordinator it points to.
    tarvo::testing::TempHome home;
    TempDir dir;
    SaveCoordinator coordinator;
    FakeScript script;
    std::unique_ptr<AutosaveManager> manager;
    QStringList statuses;

    // The real script writer, signature and shadow log serve these saves.
    void SetUp() override { set_save_worker_services(default_save_worker_services()); }
    void TearDown() override {
        // The manager goes first because it holds a plain pointer to the coordinator, which is
        // shut down next.
        manager.reset();
        coordinator.shutdown();
        // The services belong to the whole process. A slow or blocking one left behind by a test
        // would carry over into whatever runs later.
        set_save_worker_services(default_save_worker_services());
        // Manifest events go to the catalogue writer; let it finish before HOME goes.
        tarvo::persistence::flush_catalog_queue(5.0);
        tarvo::persistence::flush_shadow_events(5.0);
    }
    // The default snapshot interval of a minute is longer than any wait in these tests. Tests that
    // pass a debounce of 10000 want that timer out of the way as well, and start the save
    // themselves.
    void make(int debounce_ms = 50, int snapshot_ms = 60000) {
        AutosaveManager::Options o;
        o.coordinator = &coordinator;
        o.debounce_ms = debounce_ms;
        o.snapshot_ms = snapshot_ms;
        o.flush_timeout_ms = 5000;
        manager = std::make_unique<AutosaveManager>(&script, o);
        // The manager is also the context object, so the connection ends with it and nothing is
        // added to the list afterwards.
        QObject::connect(manager.get(), &AutosaveManager::status_changed, manager.get(),
                         [this](const QString& s) { statuses << s; });
    }
};
}  // namespace

TEST_F(AutosaveManagerTest, DirtyStateAndGeneration) {
    make();
    // With no document loaded, this must neither raise the generation nor report a status.
    manager->mark_dirty(QStringLiteral("nothing loaded"));
    EXPECT_EQ(manager->current_generation(), 0);
    EXPECT_FALSE(manager->is_dirty());
    EXPECT_TRUE(statuses.isEmpty());

    script.load(QStringLiteral("doc-a"));
    manager->mark_dirty();
    manager->mark_dirty();
    // Each edit counts as a generation of its own, but the modified status is reported only on the
    // change from clean to dirty.
    EXPECT_EQ(manager->current_generation(), 2);
    EXPECT_EQ(statuses, QStringList{STATUS_MODIFIED});
    manager->mark_saved();
    // The clean status, unlike the modified one, is sent again even when nothing has changed.
    manager->mark_saved();
    EXPECT_EQ(statuses, (QStringList{STATUS_MODIFIED, STATUS_CLEAN, STATUS_CLEAN}));
}

TEST_F(AutosaveManagerTest, DebouncedDraftSaveClearsDirty) {
    script.load(QStringLiteral("doc-draft"));
    // The script has no path, so the save goes to the draft file named by its document id.
    make(30);
    manager->mark_dirty();
    // This wait keeps the Qt event loop running. A plain sleep would stop the debounce timer from
    // firing in this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.contains(STATUS_SAVED); }, 5000));
    EXPECT_FALSE(manager->is_dirty());
    const QString draft = AutosaveManager::get_draft_path(QStringLiteral("doc-draft"));
    EXPECT_EQ(manager->last_autosave_path(), draft);
    EXPECT_TRUE(fs::exists(draft.toStdString()));
    EXPECT_EQ(statuses, (QStringList{STATUS_MODIFIED, STATUS_SAVING, STATUS_SAVED}));
}

TEST_F(AutosaveManagerTest, InPlaceSaveWritesHistoryAndRemovesStaleDraft) {
    script.load(QStringLiteral("doc-file"));
    script.path = dir.q("Show.qivs");
    write_file(dir.path / "Show.qivs", "{}");
    // Taken after the file is written, so the save finds what it expects. Taken earlier, it would
    // not describe this file and the save could be refused as an outside change.
    script.identity = FileIdentityHint::capture(script.path);
    const QString draft = AutosaveManager::get_draft_path(QStringLiteral("doc-file"));
    // A leftover draft with the same document id. Once the script itself is saved in place, the
    // draft is out of date and has to disappear.
    write_file(draft.toStdString(), "old draft");
    make(10000);
    manager->mark_dirty();
    ASSERT_TRUE(manager->flush_pending());
    EXPECT_NE(read_file(dir.path / "Show.qivs"), "{}");
    EXPECT_FALSE(fs::exists(draft.toStdString()));
    // The identity must now describe the file as just written. If it still described the old one,
    // the next autosave would take our own write for someone else's.
    EXPECT_EQ(script.identity, FileIdentityHint::capture(script.path));
}

TEST_F(AutosaveManagerTest, OutsideChangePausesAutosaveUntilManualSave) {
    script.load(QStringLiteral("doc-conflict"));
    script.path = dir.q("Show.qivs");
    write_file(dir.path / "Show.qivs", "{}");
    script.identity = FileIdentityHint::capture(script.path);
    make(10000);
    QSignalSpy failed(manager.get(), &AutosaveManager::save_failed);
    write_file(dir.path / "Show.qivs", "{\"theirs\": 1}");  // changed behind our back
    manager->mark_dirty();
    // The file no longer matches the captured identity, so the flush reports failure and leaves
    // the other content alone. The edit is still unsaved, which is why the manager must stay
    // dirty.
    EXPECT_FALSE(manager->flush_pending());
    EXPECT_EQ(read_file(dir.path / "Show.qivs"), "{\"theirs\": 1}");
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(QStringLiteral("目标文件已被外部修改，自动保存已暂停：")));
    EXPECT_TRUE(manager->is_dirty());
    // Paused: no new attempt while the conflict stands.
    EXPECT_FALSE(manager->flush_pending());
    // Still one signal after the second flush: the operator is told once and not on every attempt.
    EXPECT_EQ(failed.count(), 1);
    manager->mark_saved();  // the operator decided
    EXPECT_EQ(statuses.back(), STATUS_CLEAN);
}

// The operator's save of the open file, made by this process while a
// debounced snapshot waits for the save worker, is no outside change: the
// snapshot leaves expecting that save's identity, and autosave goes on.
TEST_F(AutosaveManagerTest, OwnSaveOfTheFileIsNoOutsideChangeForAWaitingSnapshot) {
    script.load(QStringLiteral("doc-own"));
    script.path = dir.q("Show.qivs");
    write_file(dir.path / "Show.qivs", "{}");
    script.identity = FileIdentityHint::capture(script.path);
    make(10000);
    QSignalSpy failed(manager.get(), &AutosaveManager::save_failed);

    // Another script's save holds the worker until released.
    std::atomic<bool> release{false};
    // Starts from the current services and replaces just the serializer, so the rest of the save
    // runs as usual.
    SaveWorkerServices held = save_worker_services();
    // Blocks only for doc-blocker, so later jobs for our own script pass straight through. The
    // flag is atomic because the worker thread reads it while the test thread sets it.
    held.serialize_to_dict = [&release](const tarvo::models::SubtitleDocument& d) {
        while (d.doc_uuid == QStringLiteral("doc-blocker") && !release) QThread::msleep(1);
        return d.to_dict();
    };
    set_save_worker_services(held);
    FakeScript blocker;
    blocker.load(QStringLiteral("doc-blocker"));
    AutosaveManager::Options o;
    o.coordinator = &coordinator;
    o.debounce_ms = 10000;
    AutosaveManager other(&blocker, o);
    other.mark_dirty();
    // Calls the timer's slot by name instead of waiting ten seconds. The call returns false if no
    // such slot can be invoked, so the assertion also catches a renamed slot.
    ASSERT_TRUE(QMetaObject::invokeMethod(&other, "_on_snapshot_timeout"));

    // Queued behind it: the operator's save of the file, then our snapshot.
    RawWriteJob formal;
    formal.job_id = QStringLiteral("formal-save");
    formal.target_path = script.path;
    formal.payload = script.doc->to_dict();
    formal.reason = QStringLiteral("manual_save");
    // The same identity that our snapshot would expect at this moment. Once this job has run, the
    // file has a new one, and a snapshot still tied to the old value would be refused.
    formal.expected_file = script.identity;
    ASSERT_TRUE(coordinator.submit(formal));
    manager->mark_dirty();
    ASSERT_TRUE(QMetaObject::invokeMethod(manager.get(), "_on_snapshot_timeout"));
    EXPECT_FALSE(manager->is_busy_saving());  // held back: the worker is busy

    release = true;
    // Ends on either outcome, so a failure shows up at once with its message in the next check
    // instead of as a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.contains(STATUS_SAVED) || failed.count() > 0; }, 5000));
    EXPECT_EQ(failed.count(), 0) << (failed.isEmpty() ? "" : failed.at(0).at(0).toString().toStdString());
    EXPECT_TRUE(statuses.contains(STATUS_SAVED));
    EXPECT_FALSE(manager->is_dirty());
    EXPECT_EQ(script.identity, FileIdentityHint::capture(script.path));
    // The blocking serializer refers to the local flag, so the worker has to be done before this
    // function returns.
    EXPECT_TRUE(coordinator.wait_idle(5000));
}

TEST_F(AutosaveManagerTest, ResultOfAReplacedDocumentTouchesNothing) {
    script.load(QStringLiteral("doc-old"));
    make(10000);
    int after_hooks = 0;
    // The hook before the write does nothing; the one after it counts its calls, so the test can
    // tell whether the pair was completed.
    manager->set_around_write_hooks([] {}, [&] {
        ++after_hooks;
        return true;
    });
    manager->mark_dirty();
    // Block the worker so the save is still in flight at the switch.
    SaveWorkerServices slow = save_worker_services();
    slow.serialize_to_dict = [](const tarvo::models::SubtitleDocument& d) {
        QThread::msleep(200);
        return d.to_dict();
    };
    // Has to be in place before the snapshot is handed over. The 200 ms pause then leaves enough
    // time to switch documents while the save is running.
    set_save_worker_services(slow);
    QTest::qWait(1);
    ASSERT_TRUE(QMetaObject::invokeMethod(manager.get(), "_on_snapshot_timeout"));
    EXPECT_TRUE(manager->is_busy_saving());
    FakeScript other;
    other.load(QStringLiteral("doc-new"));
    manager->update_script_data(&other);
    // The manager lets go of the old save at the switch, although the worker is still busy with
    // it.
    EXPECT_FALSE(manager->is_busy_saving());
    // Makes the new document dirty before the old result arrives. Otherwise a result that wrongly
    // cleared the flag would go unnoticed.
    manager->mark_dirty();
    EXPECT_TRUE(coordinator.wait_idle(5000));
    // The write did take place, so its closing hook must still run, and exactly once, even though
    // the result no longer concerns the open document.
    EXPECT_EQ(after_hooks, 1);
    EXPECT_TRUE(manager->is_dirty());  // the old result did not mark the new document saved
}

TEST_F(AutosaveManagerTest, EditorPostponesUnlessForced) {
    script.load(QStringLiteral("doc-edit"));
    make(10000);
    bool editing = true;
    manager->set_is_editing_checker([&] { return editing; });
    manager->mark_dirty();
    // The timed save gives way while the editor is open: the slot runs but no save starts.
    ASSERT_TRUE(QMetaObject::invokeMethod(manager.get(), "_on_snapshot_timeout"));
    EXPECT_FALSE(manager->is_busy_saving());
    EXPECT_TRUE(manager->flush_pending());  // forced: saved despite the editor
    EXPECT_FALSE(manager->is_dirty());
    // Everything was saved by the flush, so there is nothing left to write, and that counts as
    // success.
    EXPECT_TRUE(manager->shutdown_save());
}

// Edit, then a manual save within the debounce: the debounce fires inside the
// save's wait. Its held-back snapshot must neither conflict with the manual
// save nor pause autosave; the next edit autosaves normally.
TEST_F(AutosaveManagerTest, ManualSaveInsideTheDebounceKeepsAutosaveRunning) {
    // A slow signature keeps the manual job running past the debounce.
    SaveWorkerServices slow = default_save_worker_services();
    // Copied before the member is replaced, so the wrapper calls the original function and not
    // itself.
    const auto sign = slow.content_signature_from_canonical;
    slow.content_signature_from_canonical = [sign](const Json& map) {
        QThread::msleep(150);
        return sign(map);
    };
    set_save_worker_services(slow);
    script.load(QStringLiteral("doc-manual"));
    script.path = dir.q("Show.qivs");
    // Written by the real script writer, because the test later reads the file back with the
    // loader.
    tarvo::data::save_script(*script.doc, script.path);
    script.identity = FileIdentityHint::capture(script.path);
    // The debounce of 20 ms is well below the 150 ms signature delay, so it runs out while the
    // manual save is still being waited for.
    make(20);
    QSignalSpy failed(manager.get(), &AutosaveManager::save_failed);
    tarvo::data::EnhancedScriptLoader loader;

    auto manual_save = [&](const QString& line) {
        script.doc->cues->at(0)->line = line;
        manager->mark_dirty(QStringLiteral("edit"));
        RawWriteJob job;
        job.job_id = new_job_id();
        job.target_path = script.path;
        job.payload = loader.serialize_to_dict(*script.doc);
        job.reason = QStringLiteral("manual_save");
        job.expected_file = script.identity;
        // Payload and generation are taken with no event loop turn between them, so the number
        // stands for exactly the edits that the payload contains. Keep them together, or a later
        // edit could be counted as saved.
        job.intent.generation = manager->current_generation();
        job.intent.affects_current_document = true;
        SaveResult result = coordinator.run_write_sync(job, 5000);
        EXPECT_TRUE(result.ok) << result.error.value_or(QString()).toStdString();
        // What the console does after a committed manual save.
        script.identity = result.written_file;
        result.commit_verified = true;
        manager->on_manual_save_committed(result);
    };
    manual_save(QStringLiteral("manual"));
    QTest::qWait(300);  // a held-back autosave would have run and failed by now
    EXPECT_EQ(failed.count(), 0) << (failed.isEmpty() ? "" : failed.at(0).at(0).toString().toStdString());
    EXPECT_FALSE(manager->is_dirty());
    // Read back from disk, since a clean flag alone would not show which text was written.
    EXPECT_EQ(tarvo::data::load_script(script.path).cues->at(0)->line, QStringLiteral("manual"));

    // A second edit autosaves on top of the manual save.
    script.doc->cues->at(0)->line = QStringLiteral("later");
    manager->mark_dirty(QStringLiteral("edit"));
    // This can succeed only if the manual save moved the expected identity forward. With the older
    // one, the flush would stop on a conflict.
    ASSERT_TRUE(manager->flush_pending());
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(tarvo::data::load_script(script.path).cues->at(0)->line, QStringLiteral("later"));

    // Edit → manual save → edit during its wait: the newer snapshot is re-based, not dropped.
    script.doc->cues->at(0)->line = QStringLiteral("saved by hand");
    manager->mark_dirty(QStringLiteral("edit"));
    RawWriteJob job;
    job.job_id = new_job_id();
    job.target_path = script.path;
    job.payload = loader.serialize_to_dict(*script.doc);
    job.expected_file = script.identity;
    job.intent.generation = manager->current_generation();
    job.intent.affects_current_document = true;
    // Fires during the wait below. The payload has already been taken, so the manual save writes
    // the earlier line, while the generation moves past the one stored in the job.
    QTimer::singleShot(5, manager.get(), [&] {
        script.doc->cues->at(0)->line = QStringLiteral("typed during the save");
        manager->mark_dirty(QStringLiteral("edit"));
    });
    SaveResult result = coordinator.run_write_sync(job, 5000);
    ASSERT_TRUE(result.ok);
    script.identity = result.written_file;
    result.commit_verified = true;
    manager->record_committed_external_write(result);
    // Polls the file itself, because the text typed during the save reaches the disk only through
    // a later autosave.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return tarvo::data::load_script(script.path).cues->at(0)->line == QStringLiteral("typed during the save");
    }, 5000));
    EXPECT_EQ(failed.count(), 0);
}

// ---- large scripts: the timed copy is taken in slices ----

namespace {
void grow(FakeScript& script, std::size_t cues) {
    for (std::size_t i = script.doc->cues->size(); i < cues; ++i)
        script.doc->cues->push_back(std::make_shared<tarvo::models::Cue>(
            static_cast<qint64>(i + 1), QStringLiteral("A"), QStringLiteral("line %1").arg(i + 1)));
}
}  // namespace

TEST_F(AutosaveManagerTest, LargeScriptCopiedInSlicesSurvivesEditsInBetween) {
    // Three full slices and a rest of 7, so the copy takes four steps and leaves room for an edit
    // between them.
    const std::size_t count = 3 * SNAPSHOT_SLICE_CUES + 7;
    struct Case {
        const char* name;
        std::function<void(FakeScript&)> edit;  // made while the copy is under way; empty: none
        std::size_t saved_cues;
        QString first_line;
    };
    const std::vector<Case> cases = {
        {"no edit", {}, count, QStringLiteral("hi")},
        // Already copied when it changes: the saved file must still have it.
        {"first cue edited", [](FakeScript& s) { s.doc->cues->at(0)->line = QStringLiteral("edited"); }, count,
         QStringLiteral("edited")},
        // The list shrinks under the copy: nothing may be read past its end.
        {"cues removed", [](FakeScript& s) { s.doc->cues->resize(SNAPSHOT_SLICE_CUES + 3); }, SNAPSHOT_SLICE_CUES + 3,
         QStringLiteral("hi")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases save the same number of cues, so the count alone would give them one
        // draft file. The first three letters of the name keep them apart.
        const QString doc_id = QStringLiteral("doc-sliced-%1").arg(c.saved_cues) + QString::fromUtf8(c.name).left(3);
        script.load(doc_id);
        grow(script, count);
        statuses.clear();
        make(1);
        manager->mark_dirty(QStringLiteral("edit"));
        // Stops while the copy is under way. Edits made from here on land between two slices,
        // which is the situation under test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager->is_taking_snapshot(); }, 5000));
        if (c.edit) {
            c.edit(script);
            manager->mark_dirty(QStringLiteral("edit"));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->is_dirty() && !manager->is_busy_saving(); }, 10000));
        const auto saved = tarvo::data::load_script(AutosaveManager::get_draft_path(doc_id));
        ASSERT_EQ(saved.cues->size(), c.saved_cues);
        EXPECT_EQ(saved.cues->front()->line, c.first_line);
        // Also holds for the shortened script: cutting the list to one slice plus 3 leaves cue
        // number SNAPSHOT_SLICE_CUES + 3 at the end, and its text carries that number.
        EXPECT_EQ(saved.cues->back()->line, QStringLiteral("line %1").arg(c.saved_cues));
        // Dropped before the next round calls load(), which destroys the document this manager was
        // working on.
        manager.reset();
    }
}

TEST_F(AutosaveManagerTest, FlushDuringASlicedCopySavesTheWholeScriptAtOnce) {
    script.load(QStringLiteral("doc-sliced-flush"));
    // Two slices and one cue more, so the last cue, edited below, falls into a third slice of its
    // own.
    grow(script, 2 * SNAPSHOT_SLICE_CUES + 1);
    make(1);
    manager->mark_dirty(QStringLiteral("edit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->is_taking_snapshot(); }, 5000));
    script.doc->cues->back()->line = QStringLiteral("last word");
    manager->mark_dirty(QStringLiteral("edit"));
    // Must not wait for the remaining slices or save a half-finished copy. The copy in progress is
    // given up, and the file has to hold the complete script with the latest edit.
    ASSERT_TRUE(manager->flush_pending());
    EXPECT_FALSE(manager->is_taking_snapshot());
    const auto saved = tarvo::data::load_script(AutosaveManager::get_draft_path(QStringLiteral("doc-sliced-flush")));
    ASSERT_EQ(saved.cues->size(), 2 * SNAPSHOT_SLICE_CUES + 1);
    EXPECT_EQ(saved.cues->back()->line, QStringLiteral("last word"));
    EXPECT_FALSE(manager->is_dirty());
}
