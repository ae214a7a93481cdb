/*
 * Checks the save path against real files in temporary directories: first one worker called
 * directly, then a coordinator that queues jobs for a single worker, then the encoding and history
 * pruning that saves depend on. The serialiser and data layer are swapped through one global
 * service table, so a test installs its callbacks before it submits a job. Direct worker tests get
 * their result before dispatch returns, while coordinator tests spin the event loop to receive
 * theirs. An identity captured from disk ties one save to the next and goes stale as soon as the
 * file is written again.
 */
#include "app/core/autosave/save_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QElapsedTimer>
#include <QThread>

#include "app/core/autosave/history_snapshots.h"
#include "app/models/script_file_text.h"

#include <cmath>
#include <QDateTime>
#include <sys/resource.h>
#include <csignal>
#include "tests/app/core/autosave/autosave_test_support.h"

using namespace tarvo::core::autosave;
using autosave_test::read_file;
using autosave_test::TempDir;
using autosave_test::write_file;
namespace fs = std::filesystem;

namespace {
// Stand-ins for the script file format and the data layer, recording calls.
struct Services {
    // Entries are appended in call order, so back() is the latest recorded event.
    std::vector<SignatureEvent> events;
    // Returned for whatever path is asked about. A test sets it to the signature of an earlier
    // save to make the next one look unchanged.
    QString last_history_signature;
    bool fail_signature = false;
    // The callbacks capture `this`, so the object must outlive every job that may call them. Tests
    // declare it before the worker or coordinator, which are then destroyed first.
    Services() {
        SaveWorkerServices s;
        s.serialize_to_dict = [](const tarvo::models::SubtitleDocument& doc) {
            Json map = Json::object();
            map["meta"] = {{"title", doc.meta.title.toStdString()}};
            map["cues"] = Json::array();
            return map;
        };
        s.content_signature_from_canonical = [this](const Json& map) -> QString {
            if (fail_signature) throw std::runtime_error("cannot sign");
            // Eight characters of the dump reach no further than the first key and its colon, so
            // snapshots sign alike whatever their title. Tests steer the comparison through
            // last_history_signature instead.
            return QStringLiteral("csig:v1:sha256:") + QString::fromStdString(map.dump()).left(8);
        };
        s.get_last_history_signature = [this](const QString&) { return last_history_signature; };
        s.record_signature_event = [this](const SignatureEvent& e) { events.push_back(e); };
        set_save_worker_services(s);
    }
    // The table is global: without this, later tests would call lambdas that point to a destroyed
    // object. It also undoes the replacements that tests install on top.
    ~Services() { set_save_worker_services(default_save_worker_services()); }
};

// Leaves history_path and expected_file unset, so a caller adds them only where they matter. Each
// call draws a new job id, which keeps results of different jobs apart.
ScriptSaveSnapshot snapshot_for(const QString& target, const QString& title = QStringLiteral("T")) {
    auto doc = std::make_shared<tarvo::models::SubtitleDocument>();
    doc->meta.title = title;
    ScriptSaveSnapshot s;
    s.job_id = new_job_id();
    s.generation = 3;
    s.target_path = target;
    s.document = doc;
    s.doc_id = QStringLiteral("doc1");
    s.reason = QStringLiteral("debounce");
    return s;
}

// Relies on dispatch emitting save_finished before it returns. The connection is single-shot
// because the lambda refers to the local `out`: if it stayed connected, the next run on the same
// worker would write through a dangling reference.
SaveResult run(SaveWorker& worker, const SaveJob& job) {
    std::optional<SaveResult> out;
    QObject::connect(&worker, &SaveWorker::save_finished, &worker, [&](const SaveResult& r) { out = r; },
                     Qt::SingleShotConnection);
    worker.dispatch(job);
    EXPECT_TRUE(out.has_value());
    // The EXPECT above does not end the test, so a missing result becomes a default one here and
    // is not read from an empty optional.
    return out.value_or(SaveResult{});
}
}  // namespace

TEST(SaveWorker, SnapshotWritesHistoryAndReportsIdentity) {
    TempDir dir;
    Services services;
    SaveWorker worker;
    auto s = snapshot_for(dir.q("draft.autosave.qivs"));
    s.history_path = dir.q("history/draft_backup_1.qivs");
    const SaveResult r = run(worker, s);
    ASSERT_TRUE(r.ok) << r.error.value_or(QString()).toStdString();
    EXPECT_EQ(r.generation, 3);
    EXPECT_EQ(r.reason, QStringLiteral("debounce"));
    EXPECT_TRUE(r.history_created && r.history_resolved);
    EXPECT_EQ(read_file(dir.path / "history/draft_backup_1.qivs"), read_file(dir.path / "draft.autosave.qivs"));
    EXPECT_EQ(r.written_file, FileIdentityHint::capture(dir.q("draft.autosave.qivs")));
    EXPECT_EQ(r.content_hash->size(), 64);
    ASSERT_EQ(services.events.size(), 1u);
    EXPECT_EQ(services.events[0].kind, QStringLiteral("autosave"));
    EXPECT_EQ(services.events[0].extra->at("generation"), 3);

    // Same signature as the newest history snapshot: no second copy.
    services.last_history_signature = *r.content_signature;
    s.job_id = new_job_id();
    s.history_path = dir.q("history/draft_backup_2.qivs");
    const SaveResult again = run(worker, s);
    EXPECT_TRUE(again.ok);
    EXPECT_FALSE(again.history_created);
    // Resolved without a new file: a match with the newest snapshot settles the history step, so
    // created and resolved have to be read separately.
    EXPECT_TRUE(again.history_resolved);
    EXPECT_FALSE(fs::exists(dir.path / "history/draft_backup_2.qivs"));

    // Without a signature the history copy is never skipped.
    services.fail_signature = true;
    // last_history_signature still holds the matching value, but signing throws, so there is
    // nothing to compare. The save succeeds all the same and writes the second backup, which the
    // previous run left absent.
    const SaveResult unsigned_result = run(worker, s);
    EXPECT_TRUE(unsigned_result.ok);
    EXPECT_FALSE(unsigned_result.content_signature);
    EXPECT_TRUE(unsigned_result.history_created);
}

TEST(SaveWorker, SnapshotConflictsAndFailures) {
    TempDir dir;
    Services services;
    SaveWorker worker;
    write_file(dir.path / "show.qivs", "v1");
    auto s = snapshot_for(dir.q("show.qivs"));
    s.expected_file = FileIdentityHint{true, 2, 1};  // not what is on disk
    SaveResult r = run(worker, s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.conflict, CONFLICT_EXTERNAL_MODIFIED);
    // Zero encoding time shows that the conflict was found before the document was serialised.
    EXPECT_EQ(r.encode_ms, 0.0);
    EXPECT_EQ(read_file(dir.path / "show.qivs"), "v1");

    // The same job passes once its identity is captured afresh, since it is compared with the file
    // as it is at the time of the save.
    s.expected_file = FileIdentityHint::capture(dir.q("show.qivs"));
    r = run(worker, s);
    EXPECT_TRUE(r.ok);

    // Expected absent, but a file appears before the commit: a conflict, never an overwrite.
    auto fresh = snapshot_for(dir.q("new.qivs"));
    // A hint that says "absent" is a real expectation and differs from leaving expected_file
    // unset.
    fresh.expected_file = FileIdentityHint{false};
    SaveWorkerServices racing = save_worker_services();
    // The serialiser runs between the pre-check and the commit, so creating the file inside it
    // produces the race every time, without a second thread.
    racing.serialize_to_dict = [&](const tarvo::models::SubtitleDocument&) {
        write_file(dir.path / "new.qivs", "theirs");
        return Json::object();
    };
    set_save_worker_services(racing);
    r = run(worker, fresh);
    // The file appeared after the pre-check, so the writer's create-only commit refused it.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.conflict, CONFLICT_EXTERNAL_MODIFIED);
    // A hash is present because this save got as far as encoding, unlike the first conflict, which
    // stopped earlier.
    EXPECT_TRUE(r.content_hash);
    EXPECT_EQ(read_file(dir.path / "new.qivs"), "theirs");

    SaveWorkerServices failing = racing;
    failing.serialize_to_dict = [](const tarvo::models::SubtitleDocument&) -> Json {
        throw std::invalid_argument("schema 校验失败");
    };
    set_save_worker_services(failing);
    r = run(worker, snapshot_for(dir.q("x.qivs")));
    EXPECT_FALSE(r.ok);
    // A failure carries an error but no conflict, so a caller can tell a document that cannot be
    // saved from a file that changed. The exception type is put in front of its message.
    EXPECT_FALSE(r.conflict);
    EXPECT_TRUE(r.error->startsWith(QStringLiteral("invalid_argument: ")));
    EXPECT_FALSE(fs::exists(dir.path / "x.qivs"));
}

TEST(SaveWorker, RawWriteThreeStateRule) {
    TempDir dir;
    Services services;
    SaveWorker worker;
    // One job goes through the whole rule: without an expectation it creates the file but refuses
    // an existing one, a matching identity allows the overwrite, and a stale one is refused until
    // force_overwrite is set.
    RawWriteJob job{new_job_id(), dir.q("s.qivs"), Json{{"meta", {{"doc_uuid", "u1"}}}, {"cues", Json::array({1, 2})}}};
    job.intent.generation = 9;
    SaveResult r = run(worker, job);  // no expected identity, no file: created
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.generation, 9);
    EXPECT_EQ(r.intent, job.intent);
    // The event takes its values from the payload: u1 from meta, and 2 from the length of the
    // array [1, 2].
    EXPECT_EQ(services.events.back().doc_uuid, QStringLiteral("u1"));
    EXPECT_EQ(services.events.back().cue_count, 2);

    r = run(worker, job);  // now it exists and nobody confirmed overwriting
    EXPECT_EQ(r.conflict, CONFLICT_EXTERNAL_MODIFIED);
    // The conflict value is the one a changed file gives in the snapshot test, so the error is
    // what tells "never confirmed" from "modified since".
    EXPECT_EQ(r.error, ERROR_EXISTS_UNCONFIRMED);

    job.expected_file = FileIdentityHint::capture(dir.q("s.qivs"));
    job.payload["meta"]["title"] = "changed";
    job.backup_path = dir.q("history/s_backup_1.qivs");
    // Read before the save, because the backup must hold the version being replaced and not the
    // new payload.
    const std::string before = read_file(dir.path / "s.qivs");
    r = run(worker, job);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(read_file(dir.path / "history/s_backup_1.qivs"), before);
    // The backup is a file of its own, written when the save ran.
    EXPECT_GE(FileIdentityHint::capture(dir.q("history/s_backup_1.qivs")).mtime_ns, job.expected_file->mtime_ns);

    r = run(worker, job);  // the identity moved on with the last write
    EXPECT_EQ(r.error, ERROR_EXTERNAL_MODIFIED);
    // Force wins even over the stale identity that is still set in the job.
    job.force_overwrite = true;
    EXPECT_TRUE(run(worker, job).ok);
}

TEST(SaveCoordinator, RoutesResultsInOrderAndServesLateClaims) {
    TempDir dir;
    Services services;
    SaveCoordinator coordinator;
    // The busy and pending checks below need work that outlives submit, so the test stops here if
    // the coordinator runs inline.
    ASSERT_FALSE(coordinator.is_inline());
    QStringList order;
    QObject::connect(&coordinator, &SaveCoordinator::finished, &coordinator,
                     [&](const SaveResult& r) { order << r.target_path; });
    std::vector<RawWriteJob> jobs;
    for (int i = 0; i < 3; ++i) {
        jobs.push_back(RawWriteJob{new_job_id(), dir.q("f" + std::to_string(i) + ".qivs"), Json::object()});
        jobs.back().force_overwrite = true;
        EXPECT_TRUE(coordinator.submit(jobs.back()));
    }
    EXPECT_TRUE(coordinator.is_busy());
    // The path is spelled differently from the submitted one but names the same file, so the
    // lookup has to compare normalised paths.
    EXPECT_TRUE(coordinator.is_path_pending(dir.q("./f2.qivs")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 5000));
    EXPECT_EQ(order, (QStringList{dir.q("f0.qivs"), dir.q("f1.qivs"), dir.q("f2.qivs")}));
    EXPECT_FALSE(coordinator.is_path_pending(dir.q("f2.qivs")));

    // A cached result goes to the first claimer only.
    auto first = coordinator.wait_for_result(jobs[0].job_id, 10);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ok);
    EXPECT_FALSE(coordinator.wait_for_result(jobs[0].job_id, 10));
    int delivered = 0;
    // Job 1 has finished and nobody has claimed it, so this is a claim that comes after the
    // result. Job 0 cannot serve here, as its result was used up above.
    coordinator.register_continuation(jobs[1].job_id, [&](const SaveResult& r) {
        EXPECT_EQ(r.job_id, jobs[1].job_id);
        ++delivered;
    });
    EXPECT_EQ(delivered, 0);  // later, on the event loop
    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered == 1; }, 1000));

    RawWriteJob sync{new_job_id(), dir.q("sync.qivs"), Json::object()};
    const SaveResult r = coordinator.run_write_sync(sync, 5000);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.timed_out);

    EXPECT_TRUE(coordinator.shutdown());
    EXPECT_FALSE(coordinator.submit(sync));
    const SaveResult refused = coordinator.run_write_sync(sync);
    // Neither ok nor timed out: the job was turned down, so no late result will follow and a
    // caller must not wait for one.
    EXPECT_FALSE(refused.ok || refused.timed_out);
    EXPECT_EQ(refused.error, QStringLiteral("保存协调器已停止接收新任务"));
    EXPECT_EQ(refused.job_id, sync.job_id);
}

TEST(SaveCoordinator, TimedOutWaitLeavesTheJobRunning) {
    TempDir dir;
    Services services;
    SaveWorkerServices slow = save_worker_services();
    SaveCoordinator coordinator;
    // A snapshot whose serialiser takes a while blocks the single worker.
    slow.serialize_to_dict = [](const tarvo::models::SubtitleDocument&) {
        QThread::msleep(300);
        return Json::object();
    };
    // Must come before the submit below, or the worker could pick up the fast serialiser and
    // finish within the short wait.
    set_save_worker_services(slow);
    coordinator.submit(snapshot_for(dir.q("slow.qivs")));
    RawWriteJob job{new_job_id(), dir.q("late.qivs"), Json::object()};
    // The worker is held for 300 ms and this waits for 20, so the write is still queued when the
    // call returns. A timeout says the result is yet to come, not that the write was dropped.
    const SaveResult r = coordinator.run_write_sync(job, 20);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.error, QStringLiteral("写入仍在进行（等待结果超时）"));
    int delivered = 0;
    // The timed-out wait leaves the result unclaimed, so a continuation under the same job id
    // still receives it.
    coordinator.register_continuation(job.job_id, [&](const SaveResult& late) {
        EXPECT_TRUE(late.ok);
        ++delivered;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered == 1; }, 5000));
    EXPECT_TRUE(fs::exists(dir.path / "late.qivs"));
    coordinator.shutdown();
}

namespace {
// A serialiser that holds the single worker for `ms`.
void slow_serialiser(int ms) {
    // Starts from the current table to keep the recording callbacks. A Services object must be
    // alive, and its destructor undoes the change.
    SaveWorkerServices s = save_worker_services();
    // Raw writes bring their payload ready made and do not call this, so tests submit a snapshot
    // when they want the worker occupied.
    s.serialize_to_dict = [ms](const tarvo::models::SubtitleDocument&) {
        QThread::msleep(ms);
        return Json::object();
    };
    set_save_worker_services(s);
}
}  // namespace

TEST(SaveCoordinatorShutdown, IdleWaitsAreBounded) {
    TempDir dir;
    Services services;
    SaveCoordinator coordinator;
    EXPECT_TRUE(coordinator.wait_idle(10));
    slow_serialiser(1000);
    coordinator.submit(snapshot_for(dir.q("a.qivs")));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(coordinator.wait_idle(100));
    // 800 lies between the 100 ms bound and the 1000 ms job, so the wait must have ended by its
    // own bound, with room for a slow machine.
    EXPECT_LT(clock.elapsed(), 800);
    EXPECT_TRUE(coordinator.is_busy());
    // The first wait gave up without cancelling anything, so a longer one sees the same job
    // through.
    EXPECT_TRUE(coordinator.wait_idle(5000));
    EXPECT_TRUE(coordinator.shutdown());
    EXPECT_FALSE(coordinator.submit(snapshot_for(dir.q("b.qivs"))));
    // A completed shutdown is final. Only one that its guard turned down can be resumed.
    EXPECT_FALSE(coordinator.resume_after_cancelled_shutdown());
}

TEST(SaveCoordinatorShutdown, RejectedGuardKeepsTheThreadForAResume) {
    TempDir dir;
    Services services;
    SaveCoordinator coordinator;
    int finished = 0;
    QObject::connect(&coordinator, &SaveCoordinator::finished, &coordinator, [&] { ++finished; });
    EXPECT_FALSE(coordinator.shutdown_guarded([] { return false; }));
    // A guard that throws counts as a refusal, and the exception does not leave shutdown_guarded.
    EXPECT_FALSE(coordinator.shutdown_guarded([]() -> bool { throw std::runtime_error("gone"); }));
    // A refused guard does not reopen the queue by itself: submissions stay closed until the
    // resume.
    EXPECT_FALSE(coordinator.submit(snapshot_for(dir.q("x.qivs"))));
    ASSERT_TRUE(coordinator.resume_after_cancelled_shutdown());
    EXPECT_TRUE(coordinator.submit(snapshot_for(dir.q("x.qivs"))));
    EXPECT_TRUE(coordinator.wait_idle(5000));
    // One, because the job refused earlier reports nothing. The count is read straight after
    // wait_idle, so delivery must be over by the time that returns true.
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(coordinator.shutdown());
}

TEST(SaveCoordinatorShutdown, DiscardDropsOnlyJobsNotStarted) {
    TempDir dir;
    Services services;
    SaveCoordinator coordinator;
    QStringList done;
    QObject::connect(&coordinator, &SaveCoordinator::finished, &coordinator,
                     [&](const SaveResult& r) { done << r.target_path; });
    slow_serialiser(200);
    for (int i = 0; i < 4; ++i) coordinator.submit(snapshot_for(dir.q("j" + std::to_string(i) + ".qivs")));
    autosave_test::LogCapture log("app.core.autosave.save_worker");
    EXPECT_TRUE(coordinator.shutdown(true));
    // The running job ends normally and is reported, while the waiting ones give no result at all.
    // Four submitted less one started leaves the three named in the log message.
    EXPECT_EQ(done, QStringList{dir.q("j0.qivs")});
    EXPECT_TRUE(log.contains(QStringLiteral("用户放弃 3 个尚未开始的保存任务")));
}

TEST(SaveCoordinatorShutdown, SharedInstanceLifecycle) {
    SaveCoordinator* shared = get_save_coordinator();
    EXPECT_EQ(get_save_coordinator(), shared);
    EXPECT_TRUE(shutdown_shared_coordinator());
    EXPECT_EQ(get_save_coordinator(), shared);  // still registered, now refusing
    // The shared instance follows the same rule as a local one: after a completed shutdown there
    // is nothing to resume.
    EXPECT_FALSE(resume_shared_coordinator());
    reset_save_coordinator_for_tests();
    // After a reset the next call builds a coordinator that accepts work again.
    TempDir dir;
    SaveCoordinator* fresh = get_save_coordinator();
    EXPECT_TRUE(fresh->submit(RawWriteJob{new_job_id(), dir.q("fresh.qivs"), Json::object()}));
    EXPECT_TRUE(fresh->wait_idle(5000));
    EXPECT_TRUE(fs::exists(dir.path / "fresh.qivs"));
    // Runs while the temporary directory still exists, and lets later tests start with a
    // coordinator of their own.
    reset_save_coordinator_for_tests();
}

TEST(LoadMigration, OnTheCoordinatorThreadItIsTheOrdinaryWrite) {
    TempDir dir;
    Services services;
    SaveCoordinator coordinator;
    RawWriteJob job{new_job_id(), dir.q("m.qivs"), Json::object(), QStringLiteral("load_identity_migration")};
    // Caller and coordinator share a thread here, so the call has to bring in the result itself,
    // with no event loop running outside it.
    const SaveResult r = coordinator.run_load_migration_sync(job, 5000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reason, QStringLiteral("load_identity_migration"));
    coordinator.shutdown();
}

TEST(LoadMigration, FromALoaderThread) {
    TempDir dir;
    Services services;
    SaveCoordinator coordinator;
    write_file(dir.path / "m.qivs", "old");
    RawWriteJob job{new_job_id(), dir.q("m.qivs"), Json{{"migrated", true}}, QStringLiteral("load_identity_migration")};
    job.expected_file = FileIdentityHint::capture(dir.q("m.qivs"));

    std::optional<SaveResult> got;
    // `got` is written on the loader thread, so it may be read only after that thread has
    // finished.
    QThread* loader = QThread::create([&] { got = coordinator.run_load_migration_sync(job, 5000); });
    loader->start();
    // Keeps this thread's event loop turning while the loader waits. A plain blocking wait could
    // hold up the very delivery the loader depends on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return loader->isFinished(); }, 5000));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->written_file, FileIdentityHint::capture(dir.q("m.qivs")));
    EXPECT_FALSE(coordinator.wait_for_result(job.job_id, 0));  // consumed by the continuation
    delete loader;

    // A busy worker and a short bound: pending, not failed; the write follows.
    slow_serialiser(300);
    coordinator.submit(snapshot_for(dir.q("other.qivs")));
    RawWriteJob late = job;
    late.job_id = new_job_id();
    // The first migration rewrote the file, so the identity copied from `job` would now be a
    // conflict. The snapshot ahead in the queue writes another file and leaves this one valid.
    late.expected_file = FileIdentityHint::capture(dir.q("m.qivs"));
    late.payload = Json{{"late", true}};
    QStringList finished;
    QObject::connect(&coordinator, &SaveCoordinator::finished, &coordinator,
                     [&](const SaveResult& r) { finished << r.job_id; });
    // The 30 ms bound ends well inside the 300 ms for which the worker is held.
    loader = QThread::create([&] { got = coordinator.run_load_migration_sync(late, 30); });
    loader->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loader->isFinished(); }, 5000));
    EXPECT_TRUE(got->timed_out);
    EXPECT_EQ(got->error, QStringLiteral("身份迁移仍在进行"));
    // The loader returned before the write took place, so the file may be read only once the job
    // itself is reported.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.contains(late.job_id); }, 5000));
    EXPECT_NE(read_file(dir.path / "m.qivs").find("late"), std::string::npos);
    delete loader;

    // Refused once the coordinator stops accepting.
    coordinator.shutdown_guarded([] { return false; });
    // The copied expected_file is stale by now, yet the refusal is what gets reported, not a
    // conflict.
    RawWriteJob refused = job;
    refused.job_id = new_job_id();
    loader = QThread::create([&] { got = coordinator.run_load_migration_sync(refused, 5000); });
    loader->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loader->isFinished(); }, 5000));
    EXPECT_FALSE(got->ok || got->timed_out);
    EXPECT_EQ(got->error, QStringLiteral("保存协调器已停止接收新任务"));
    delete loader;
    // Leaves the state of the refused guard, so the final shutdown starts from a coordinator that
    // accepts work.
    coordinator.resume_after_cancelled_shutdown();
    coordinator.shutdown();
}

TEST(SaveWorkerEncoding, NonFiniteNumbersKeepTheScriptFileTokens) {
    // A NaN cue time must not become null: the file form writes the token
    // and the reader takes it back as a number.
    tarvo::utils::Json map = tarvo::utils::Json::object();
    map["cue_start"] = std::nan("");
    map["cue_end"] = -HUGE_VAL;
    map["title"] = "\u5267\u672c";
    const std::string text = encode_script_json(map);
    EXPECT_NE(text.find("\"cue_start\": NaN"), std::string::npos) << text;
    EXPECT_NE(text.find("\"cue_end\": -Infinity"), std::string::npos) << text;
    // Standard JSON has no such tokens, so the text has to go back through the script file reader
    // and not a strict parser.
    const auto back = tarvo::models::parse_script_file_text(text);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(back["cue_start"].get<double>()));
    EXPECT_EQ(back["title"], map["title"]);
}

namespace {
// Pads the last field to six digits, so micro 7 becomes 000007 and names within one second sort in
// time order.
std::string stamp_name(const QDateTime& at, int micro) {
    return "s_backup_" + at.toString("yyyyMMdd_HHmmss").toStdString() + "_" +
           QStringLiteral("%1").arg(micro, 6, 10, QLatin1Char('0')).toStdString() + ".qivs";
}
}  // namespace

// A full disk must cost no history backup, and the new backup is ranked by
// its own stamp, not by the time of the version it copies.
TEST(SaveWorker, ManualBackupsSurviveAFullDiskAndRankByTheirStamp) {
    TempDir dir;
    Services services;
    SaveWorker worker;
    fs::create_directories(dir.path / "history");
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    // Fills the history exactly to its limit, so one more backup forces one removal. Stamps are a
    // second apart and i = 0 is the oldest.
    for (int i = 0; i < AUTOSAVE_HISTORY_KEEP_COUNT; ++i) {
        write_file(dir.path / "history" / stamp_name(yesterday.addSecs(i), 0), "old " + std::to_string(i));
    }
    write_file(dir.path / "s.qivs", std::string(64 * 1024, 'x'));  // the version a backup copies
    // Ten years back: if the new backup were ranked by the time of the file it copies, it would be
    // the oldest and be pruned at once.
    fs::last_write_time(dir.path / "s.qivs", fs::file_time_type::clock::now() - std::chrono::hours(24 * 3650));
    RawWriteJob job{new_job_id(), dir.q("s.qivs"), Json{{"meta", {{"doc_uuid", "u1"}}}, {"cues", Json::array()}}};
    // Captured after the time change, because the modification time is part of the identity.
    job.expected_file = FileIdentityHint::capture(dir.q("s.qivs"));
    const std::string fresh = stamp_name(QDateTime::currentDateTime(), 0);
    job.backup_path = dir.q("history/" + fresh);

    {
        // Writes beyond 16 KiB fail (EFBIG) as on a full disk.
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with EFBIG. The 64 KiB copy then fails while the small payload still
        // fits.
        const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered, so the process can raise it again without privileges.
        small.rlim_cur = 16 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const SaveResult r = run(worker, job);
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and handler belong to the whole process, so both are put back before the checks go
        // on to use files.
        std::signal(SIGXFSZ, previous_handler);
        EXPECT_TRUE(r.ok);  // the save itself fits
    }
    EXPECT_FALSE(fs::exists(dir.path / "history" / fresh));
    // The count still equals the limit, so nothing was pruned to make room for a copy that then
    // failed.
    EXPECT_EQ(autosave_test::entry_count(dir.path / "history"), static_cast<std::size_t>(AUTOSAVE_HISTORY_KEEP_COUNT));
    for (const auto& e : fs::directory_iterator(dir.path / "history")) {
        // rfind with position 0 tests for a prefix: each remaining file must still hold its old
        // content.
        EXPECT_EQ(read_file(e.path()).rfind("old ", 0), 0u) << e.path();
    }

    // With room again, the new backup stays and the oldest stamp goes.
    write_file(dir.path / "s.qivs", std::string(64 * 1024, 'y'));
    // The first save replaced this file, so the old version, its time and its identity are all set
    // up again.
    fs::last_write_time(dir.path / "s.qivs", fs::file_time_type::clock::now() - std::chrono::hours(24 * 3650));
    job.expected_file = FileIdentityHint::capture(dir.q("s.qivs"));
    ASSERT_TRUE(run(worker, job).ok);
    EXPECT_EQ(read_file(dir.path / "history" / fresh), std::string(64 * 1024, 'y'));
    // The limit is exceeded by one, so just the earliest stamp goes and the one a second later
    // stays.
    EXPECT_FALSE(fs::exists(dir.path / "history" / stamp_name(yesterday, 0)));
    EXPECT_TRUE(fs::exists(dir.path / "history" / stamp_name(yesterday.addSecs(1), 0)));
    std::size_t snapshots = 0;
    for (const auto& e : fs::directory_iterator(dir.path / "history"))
        snapshots += is_history_snapshot_name(QString::fromStdString(e.path().filename().string())) ? 1 : 0;
    EXPECT_EQ(snapshots, static_cast<std::size_t>(AUTOSAVE_HISTORY_KEEP_COUNT));
}

TEST(PruneHistoryStamps, StampsRankAndTheNewSnapshotIsKept) {
    EXPECT_FALSE(history_stamp_seconds("s_backup_1.qivs"));
    EXPECT_FALSE(history_stamp_seconds("s_backup_20240101_120000_000001.txt"));
    // The name holds the marker twice and the last one counts, since a script's own name may
    // contain it.
    const auto a = history_stamp_seconds("a_backup_x_backup_20240101_120000_000001.qivs");
    const auto b = history_stamp_seconds("b_backup_20240101_120000_1000000.json");
    ASSERT_TRUE(a && b);
    // Both fall in the same second, with 1 and 1000000 in the last field. The larger number ranks
    // later even though it has seven digits.
    EXPECT_LT(*a, *b);
    // A missing last field counts as zero: 12:00:01 less 12:00:00.000001 is 0.999999 s.
    EXPECT_NEAR(history_stamp_seconds("c_backup_20240101_120001.qivs").value() - *a, 1.0 - 1e-6, 1e-7);

    TempDir dir;
    const QDateTime later = QDateTime::currentDateTime().addDays(1);  // a clock that ran ahead
    for (int i = 0; i < 3; ++i) write_file(dir.path / stamp_name(later.addSecs(i), 0), "x");
    const std::string now = stamp_name(QDateTime::currentDateTime(), 0);
    write_file(dir.path / now, "new");
    // Four files against a limit of three: by stamp alone today's file is the oldest and would go.
    // Naming it as the new snapshot keeps it.
    prune_history_snapshots(dir.q(""), 3, dir.q(now));
    EXPECT_TRUE(fs::exists(dir.path / now));
}
