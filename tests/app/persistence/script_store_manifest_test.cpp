/*
 * Tests the JSON manifest kept for each document: loading with defaults and repairs, merging
 * updates, and the record functions that write the manifest and then submit a matching catalog
 * event. The fixture replaces the event submitter, so events land in a vector and can be inspected
 * without a catalog. The order matters: a failed manifest write sends no event, while a failed
 * submission leaves the written manifest valid. The last tests use the background writer, which
 * later loads and updates wait for.
 */
#include "app/persistence/script_store_manifest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <future>

#include "app/persistence/storage_paths.h"
#include "app/utils/iso_time.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace tarvo::persistence {
namespace {

// Holds copies of the submitter's arguments, which arrive as references and may be gone after the
// call.
struct Submitted {
    QString kind, doc_id;
    CatalogEventOptions options;
};

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback captures this fixture, so TearDown has to remove it; otherwise a later
        // record call would reach a destroyed object.
        detail::set_manifest_event_submitter_for_tests(
            [this](const QString& kind, const QString& doc, const CatalogEventOptions& o) {
                // Throws before storing, so a refused event never shows up in events.
                if (fail_submit) throw std::runtime_error("queue unavailable");
                events.push_back({kind, doc, o});
            });
    }
    void TearDown() override { detail::set_manifest_event_submitter_for_tests({}); }
    void write_manifest(const QString& doc, const QByteArray& data) { testing::write_test_manifest(doc, data); }
    QByteArray read_manifest(const QString& doc) { return testing::read_test_file(get_script_manifest_path(doc)); }
    static QString text(const Manifest& m, const char* key) { return manifest_text(m, key).value_or("<null>"); }

    // Created before SetUp runs, so the manifest, draft and catalog paths all lie in a temporary
    // home.
    testing::TempHome home;
    std::vector<Submitted> events;
    bool fail_submit = false;
};

TEST_F(ManifestTest, MissingFileGivesDefaultsAndCreatesNothing) {
    const Manifest m = load_script_manifest("doc");
    ASSERT_EQ(m.size(), 21u);
    // The keys keep a fixed order. Sorted by name, "doc_uuid" would come before "schema_version".
    EXPECT_EQ(m.begin().key(), "schema_version");
    EXPECT_EQ(m["schema_version"], 1);
    EXPECT_EQ(text(m, "doc_uuid"), "doc");
    EXPECT_EQ(text(m, "draft_path"), get_script_draft_path(QStringLiteral("doc")));
    EXPECT_TRUE(m["title"].is_null());
    EXPECT_TRUE(utils::parse_iso_datetime(text(m, "updated_at")));
    // Loading an unknown document must leave no trace, not even the store folder.
    EXPECT_FALSE(QFileInfo::exists(get_script_store_root()));
}

TEST_F(ManifestTest, DamagedFilesGiveDefaultsSilently) {
    testing::LogCapture log;
    // Valid JSON of the wrong type, broken JSON, a leading byte order mark and an invalid UTF-8
    // byte are all treated as if there were no manifest.
    for (const QByteArray& data : {QByteArray("[]"), QByteArray("\"text\""), QByteArray("{broken"),
                                   QByteArray("\xEF\xBB\xBF{}"), QByteArray("{\"title\": \"\xff\"}")}) {
        write_manifest("doc", data);
        const Manifest m = load_script_manifest("doc");
        EXPECT_TRUE(m["title"].is_null());
        // The damaged bytes stay for a later look. This also shows that the byte order mark case
        // was refused: an accepted "{}" has no updated_at and would have been repaired and written
        // back.
        EXPECT_EQ(read_manifest("doc"), data);
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(ManifestTest, UnusableUpdateTimeIsRepairedFromTheFileTime) {
    // Covers a missing key, null, empty text, a number and text that is no date. The first entry
    // is empty and the others end in a comma, so each still joins into valid JSON below.
    for (const QByteArray& bad : {QByteArray(""), QByteArray(R"("updated_at": null,)"),
                                  QByteArray(R"("updated_at": "",)"), QByteArray(R"("updated_at": 5,)"),
                                  QByteArray(R"("updated_at": "soon",)")}) {
        write_manifest("doc", "{" + bad + R"("title": "T", "last_loaded_at": "bad", "extra": [1]})");
        const Manifest m = load_script_manifest("doc");
        const QString repaired = text(m, "updated_at");
        EXPECT_TRUE(utils::parse_iso_datetime(repaired)) << repaired.toStdString();
        EXPECT_TRUE(m["last_loaded_at"].is_null());
        // If the repair were worked out again on each load, the value could change after this
        // pause, because writing the file also changes its time.
        QThread::msleep(5);
        const Manifest again = load_script_manifest("doc");
        EXPECT_EQ(text(again, "updated_at"), repaired);  // stable: the repair was written back
        const auto stored = utils::Json::parse(read_manifest("doc").toStdString());
        EXPECT_EQ(utils::from_utf8(stored["updated_at"]), repaired);
        // The repair rewrites the whole file, so a key the program does not know must survive it.
        EXPECT_EQ(stored["extra"], utils::Json::parse("[1]"));
    }
    // With a usable version time nothing is written back: bad optional times stay on disk.
    const QByteArray good = R"({"updated_at": "2024-01-01T10:00:00", "last_loaded_at": "bad"})";
    write_manifest("doc", good);
    EXPECT_TRUE(load_script_manifest("doc")["last_loaded_at"].is_null());
    EXPECT_EQ(read_manifest("doc"), good);
}

TEST_F(ManifestTest, SaveFormatAndCarriedKeys) {
    // The stored id and folder are wrong on purpose. Saving replaces both with values for the
    // document named in the call, while the title and the unknown key are carried over.
    write_manifest("doc", R"({"zeta": 1, "title": "雷雨", "doc_uuid": "stale", "script_store_dir": "/old"})");
    Manifest m = load_script_manifest("doc");
    save_script_manifest("doc", m);
    const QByteArray bytes = read_manifest("doc");
    EXPECT_TRUE(bytes.endsWith("}"));
    EXPECT_TRUE(bytes.contains("\n  \"title\": \"雷雨\",\n"));
    EXPECT_TRUE(bytes.contains("\"zeta\": 1\n}"));  // unknown key behind the known ones
    const auto stored = utils::Json::parse(bytes.toStdString());
    EXPECT_EQ(stored["doc_uuid"], "doc");
    EXPECT_EQ(utils::from_utf8(stored["script_store_dir"]), get_script_store_dir(QStringLiteral("doc")));
    // No temporary file may remain after a save. Hidden entries are listed too, as a name starting
    // with a dot would otherwise be missed.
    for (const QString& name : QDir(QFileInfo(get_script_manifest_path("doc")).path()).entryList(QDir::Hidden | QDir::Files))
        EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(get_script_manifest_path("doc")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner-only, as the temporary file was created
}

TEST_F(ManifestTest, UpdateMergeRules) {
    ManifestUpdate u;
    // A relative path is resolved against the current folder. One loaded path fills three fields
    // here, original_path among them because it was still empty.
    u.loaded_path = "rel/show.qivs";
    u.online_script_id = "online";
    Manifest m = update_script_manifest("doc", u);
    const QString abs = QDir::currentPath() + "/rel/show.qivs";
    EXPECT_EQ(text(m, "last_loaded_path"), abs);
    EXPECT_EQ(text(m, "last_known_path"), abs);
    EXPECT_EQ(text(m, "original_path"), abs);

    ManifestUpdate save;
    save.manual_save_path = "/x/saved.qivs";
    // Empty text means different things: an empty title replaces the stored one, but an empty
    // online id is ignored and "online" stays.
    save.title = "";
    save.online_script_id = "";
    m = update_script_manifest("doc", save);
    EXPECT_EQ(text(m, "original_path"), abs);  // kept once stored
    EXPECT_EQ(text(m, "last_known_path"), "/x/saved.qivs");
    EXPECT_EQ(text(m, "title"), "");
    EXPECT_EQ(text(m, "online_script_id"), "online");

    ManifestUpdate autosave;
    autosave.autosave_path = "/draft.autosave.qivs";
    // An autosave does not move last_known_path, so the user's saved file stays the known place.
    // An original_path given explicitly does replace the stored one.
    autosave.original_path = "/first.qivs";
    m = update_script_manifest("doc", autosave);
    EXPECT_EQ(text(m, "last_known_path"), "/x/saved.qivs");
    EXPECT_EQ(text(m, "original_path"), "/first.qivs");

    const QString before = text(m, "updated_at");
    QThread::msleep(2);
    // An update with no fields still moves updated_at forward.
    m = update_script_manifest("doc");
    EXPECT_TRUE(utils::iso_newer(text(m, "updated_at"), before));
}

// When one update both records and retires a recovery, retirement wins in the manifest and the
// recovery fields end up null. The catalog event works the other way and keeps the point it was
// given.
TEST_F(ManifestTest, RetirementClearsRecoveryAndGivesNewEpochs) {
    ManifestUpdate u;
    u.recovered_from = "/d.autosave.qivs";
    u.retire_recovery = true;
    const Manifest first = update_script_manifest("doc", u);
    EXPECT_TRUE(first["last_recovered_from"].is_null());
    EXPECT_TRUE(first["last_recovered_at"].is_null());
    EXPECT_FALSE(first["recovery_retired_at"].is_null());
    const QString epoch = text(first, "recovery_epoch");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(epoch).hasMatch());
    // Repeating the same update gives a different epoch, so each retirement can be told from the
    // one before.
    EXPECT_NE(text(update_script_manifest("doc", u), "recovery_epoch"), epoch);
}

TEST_F(ManifestTest, RecordsQueueMatchingEvents) {
    ScriptRecordValues v;
    v.title = "T";
    v.content_signature = "csig:v1:sha256:ab";
    v.observed_size = 3;
    const Manifest recovered = record_recovery("doc", "rel.qivs", "/draft.autosave.qivs", v);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "recovery");
    // An epoch first appears with a retirement, so the event carries none yet.
    EXPECT_FALSE(events[0].options.recovery_epoch);  // never retired
    EXPECT_EQ(events[0].options.recovered_from, QStringLiteral("/draft.autosave.qivs"));
    EXPECT_EQ(events[0].options.file_path, QStringLiteral("rel.qivs"));  // the caller's text
    EXPECT_EQ(text(recovered, "last_recovered_from"), "/draft.autosave.qivs");

    const Manifest saved = record_manual_save("doc", "/x/show.qivs", v);
    EXPECT_EQ(events[1].kind, "manual_save");
    EXPECT_TRUE(events[1].options.retire_recovery);
    // The event carries the time just written to the manifest, which lets the catalog refuse it if
    // a newer one has already been applied.
    EXPECT_EQ(events[1].options.manifest_updated_at, manifest_text(saved, "updated_at"));
    EXPECT_EQ(events[1].options.db_path, get_catalog_db_path());
    EXPECT_EQ(events[1].options.content_signature, v.content_signature);
    EXPECT_TRUE(saved["last_recovered_from"].is_null());

    // An ordinary autosave leaves recovery data alone. With the last argument true it counts as a
    // formal save: it retires the recovery data and starts a new epoch.
    record_autosave("doc", "/draft.autosave.qivs", v);
    EXPECT_FALSE(events[2].options.retire_recovery);
    const Manifest formal = record_autosave("doc", "/x/show.qivs", v, true);
    EXPECT_TRUE(events[3].options.retire_recovery);
    EXPECT_EQ(text(formal, "last_known_path"), "/x/show.qivs");
    EXPECT_NE(text(formal, "recovery_epoch"), text(saved, "recovery_epoch"));

    record_recovery("doc", "/x/show.qivs", "/d2");
    // A recovery after a retirement carries the epoch of the latest one, here from the formal
    // autosave and not from the manual save before it.
    EXPECT_EQ(events[4].options.recovery_epoch, manifest_text(formal, "recovery_epoch"));
    record_script_loaded("doc", "/x/show.qivs");
    EXPECT_EQ(events[5].kind, "load");
    EXPECT_FALSE(events[5].options.retire_recovery);
}

TEST_F(ManifestTest, CatalogueFailureNeverFailsTheRecord) {
    testing::LogCapture log;
    fail_submit = true;
    const Manifest m = record_manual_save("doc", "/x/show.qivs");
    // The manifest is written before the event is submitted, so the record succeeds and the
    // failure is only logged, once.
    EXPECT_EQ(text(m, "last_manual_save_path"), "/x/show.qivs");
    EXPECT_EQ(log.count_containing("manifest→catalog 双写入队失败（不影响正式保存）[manual_save]: queue unavailable"), 1);
}

TEST_F(ManifestTest, ManifestWriteFailureRaisesAndQueuesNothing) {
    // A file where the store folder should be makes the folder creation fail.
    QDir().mkpath(get_script_store_root());
    QFile blocker(get_script_store_dir(QStringLiteral("doc")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_ANY_THROW(record_script_loaded("doc", "/x.qivs"));
    EXPECT_TRUE(events.empty());
}

// With known paths stored and a new current path, the result depends on the disk: "copied" if a
// known file still exists elsewhere, "moved" if none does.
TEST_F(ManifestTest, PathConflictClassification) {
    const QString existing = home.file("exists.qivs");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // No manifest exists yet, so there is nothing to compare with.
    EXPECT_EQ(classify_script_path_conflict("doc", QStringLiteral("/new.qivs")).status, "untracked");
    ManifestUpdate u;
    u.original_path = existing;
    u.loaded_path = "/gone/a.qivs";
    u.autosave_path = "/auto.qivs";
    update_script_manifest("doc", u);

    // Without a current path nothing can be compared, but the known paths are still reported.
    // "/gone/a.qivs" is listed once although it was stored as both loaded and known path, and the
    // autosave path is left out.
    auto r = classify_script_path_conflict("doc", std::nullopt);
    EXPECT_EQ(r.status, "untracked");
    EXPECT_FALSE(r.current_path);
    EXPECT_EQ(r.known_paths, (QStringList{existing, "/gone/a.qivs"}));

    // Paths are normalized before comparing, so the double slash still matches.
    EXPECT_EQ(classify_script_path_conflict("doc", QStringLiteral("/gone//a.qivs")).status, "tracked");
    // The extra paths join the known ones without duplicates: existing is already there, so only
    // "/extra.qivs" is added, making three.
    r = classify_script_path_conflict("doc", QStringLiteral("/new.qivs"), {existing, "/extra.qivs"});
    EXPECT_EQ(r.status, "copied");
    EXPECT_EQ(r.existing_conflicting_paths, QStringList{existing});
    EXPECT_EQ(r.known_paths, (QStringList{existing, "/gone/a.qivs", "/extra.qivs"}));
    QFile::remove(existing);
    EXPECT_EQ(classify_script_path_conflict("doc", QStringLiteral("/new.qivs")).status, "moved");
    // The autosave path is stored in the manifest but does not count as a known location, so it is
    // not "tracked".
    EXPECT_EQ(classify_script_path_conflict("doc", QStringLiteral("/auto.qivs")).status, "moved");
}

TEST_F(ManifestTest, WriterJobsDoNotBlockTheCallerAndLaterAccessWaitsForThem) {
    std::promise<void> release;
    // The job waits on this until the test lets go, which keeps the writer busy for as long as
    // needed. The shared future can be copied into the job.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> started{false};
    submit_manifest_write([&started, gate] {
        started = true;
        gate.wait();
        ManifestUpdate older;
        older.doc_hash = "older";
        older.autosave_path = "/x/draft.qivs";
        // This call runs inside a writer job, so it must go ahead without waiting for the queue;
        // otherwise the job would wait for itself.
        update_script_manifest("doc", older);
    });
    while (!started) std::this_thread::yield();
    // The submitter got control back while the job still holds the writer.
    EXPECT_FALSE(flush_manifest_writes(0.05));
    // Another thread has to open the gate, because the update below blocks this one until the
    // queued job is done. Opening it after that call would never happen.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    // A later write waits for the queued one, so its newer fact wins.
    ManifestUpdate newer;
    newer.doc_hash = "newer";
    newer.manual_save_path = "/x/show.qivs";
    update_script_manifest("doc", newer);
    releaser.join();
    const Manifest m = load_script_manifest("doc");
    // Both updates were merged in order: the hash comes from the later one, and the autosave path
    // set only by the earlier one is kept.
    EXPECT_EQ(text(m, "doc_hash"), "newer");
    EXPECT_EQ(text(m, "last_autosave_path"), "/x/draft.qivs");
    EXPECT_TRUE(flush_manifest_writes(1.0));
}

TEST_F(ManifestTest, FailingWriterJobIsLoggedAndLaterJobsStillRun) {
    testing::LogCapture logs;
    // The exception must stop at the writer: it is logged, and the next job still runs.
    submit_manifest_write([] { throw std::runtime_error("disk gone"); });
    submit_manifest_write([] {
        ManifestUpdate u;
        u.title = "after";
        update_script_manifest("doc", u);
    });
    // No flush is needed, since loading waits for the queued jobs first.
    EXPECT_EQ(text(load_script_manifest("doc"), "title"), "after");
    EXPECT_EQ(logs.count_containing("disk gone"), 1);
}

}  // namespace
}  // namespace tarvo::persistence
