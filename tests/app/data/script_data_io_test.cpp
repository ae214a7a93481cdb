// Loading, identity resolution, formal saves, writes elsewhere and
// dissociation through the real save pipeline.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "app/models/script_contract.h"
#include "app/models/script_signature.h"
#include "app/persistence/script_catalog.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
#include "tests/app/data/script_data_fixture.h"
#include "tests/support/log_capture.h"

using namespace tarvo::data;
namespace autosave = tarvo::core::autosave;
namespace persistence = tarvo::persistence;
using tarvo::models::SubtitleDocument;

namespace {

// Matches a lower-case version 4 UUID: the third group must start with 4 and the fourth with 8, 9,
// a or b. Identifiers such as "known-doc" in later tests fail this form, so it tells a freshly
// drawn identity from a seeded one.
const QRegularExpression UUID_FORM(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

// The file must have a "meta" object, because that lookup has no default. A key missing inside it
// gives an empty string, so a comparison with an expected identifier fails with readable output
// instead of throwing.
QString meta_text(const Json& file, const char* key) {
    return QString::fromStdString(file["meta"].value(key, std::string()));
}

// Loads the manifest again on each call, so a test can ask before and after a save. An entry that
// is absent comes back as nullopt, which compares unequal to any path and can be told from an
// empty text.
std::optional<QString> manifest_path(const QString& doc_id, const char* key) {
    return persistence::manifest_text(persistence::load_script_manifest(doc_id), key);
}

// Runs the callable and returns the text of the std::invalid_argument it throws. The marker
// returned when nothing is thrown makes a comparison with the expected message fail visibly. An
// exception of another type passes through and fails the test, so the type is checked along with
// the text.
template <typename F>
std::string invalid_value_message(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<not thrown>";
}

}  // namespace

class ScriptDataLoad : public ScriptDataFixture {};

TEST_F(ScriptDataLoad, AdoptsTheFileWithReportManifestAndShadowEvent) {
    const QString p = write_script(QStringLiteral("show.qivs"));
    ScriptData data;
    ASSERT_TRUE(data.load_from_file(p));
    ASSERT_NE(data.document(), nullptr);
    EXPECT_EQ(data.cues(), data.document()->cues);
    EXPECT_EQ(data.filepath(), p);
    EXPECT_EQ(data.last_file_identity(), FileIdentityHint::capture(p));

    const Json& report = data.load_report();
    std::vector<std::string> keys;
    for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
    // The keys are gathered in iteration order, so this pins their sequence as well as their
    // names. Adding, removing or reordering a report key means changing this list.
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "cue_count", "doc_uuid", "online_script_id", "doc_hash",
                                              "identity_resolution", "online_identity_migration"}));
    EXPECT_EQ(report["cue_count"], 3);
    EXPECT_EQ(report["identity_resolution"]["status"], "untracked");
    EXPECT_EQ(report["online_identity_migration"]["status"], "not_needed");

    const QString doc_id = *data.document()->doc_uuid;
    // The manifest holds the normalized spelling of a path, so the raw path has to go through the
    // same function before the two are compared.
    EXPECT_EQ(manifest_path(doc_id, "last_loaded_path"), persistence::manifest_normalize_path(p));

    // The flush has to succeed before the events are read, otherwise the event of this load might
    // not be among them yet and events.back() would be a different one or nothing.
    ASSERT_TRUE(persistence::flush_shadow_events(5.0));
    const auto events = persistence::read_signature_events();
    ASSERT_FALSE(events.empty());
    const Json& last = events.back();
    EXPECT_EQ(last["kind"], "load");
    EXPECT_EQ(last["reason"], "load_from_file");
    EXPECT_EQ(last["extra"]["identity_resolution"], "untracked");
    EXPECT_TRUE(QString::fromStdString(last["signature"].get<std::string>()).startsWith("csig:v1:sha256:"));

    // The same path again is the known script.
    ScriptData again;
    // The first load put this path into the manifest under the script's identifier. A second
    // controller that shares nothing in memory with the first finds it there, and the status moves
    // from "untracked" to "tracked".
    ASSERT_TRUE(again.load_from_file(p));
    EXPECT_EQ(again.load_report()["identity_resolution"]["status"], "tracked");
}

// Both failing loads run on one controller that never held a document, so the two checks at the
// end cover malformed content and a missing file together.
TEST_F(ScriptDataLoad, FailuresMapToTheirKindsAndLeaveTheControllerAlone) {
    ScriptData data;
    const QString bad = path(QStringLiteral("bad.qivs"));
    overwrite(bad, "{not json");
    const std::string msg = invalid_value_message([&] { data.load_from_file(bad); });
    // With a start position of 0, rfind can match nowhere but at the very beginning, so this is a
    // prefix test. The parser's own detail after the prefix is left open and printed on failure.
    EXPECT_EQ(msg.rfind("剧本格式错误: ", 0), 0u) << msg;
    EXPECT_THROW(data.load_from_file(path(QStringLiteral("missing.qivs"))), ScriptFileNotFoundError);
    EXPECT_EQ(data.document(), nullptr);
    EXPECT_TRUE(data.filepath().isEmpty());
}

// The second file carries the identifier of the first but lies at another path and has different
// content. The load settles this by giving the copy a new doc_uuid and writing it into the copy,
// while the online identifier stays shared by both.
TEST_F(ScriptDataLoad, AChangedCopyGetsANewIdentityWrittenIntoIt) {
    const QString original = write_script(QStringLiteral("a.qivs"));
    ScriptData first;
    ASSERT_TRUE(first.load_from_file(original));
    const QString doc_id = *first.document()->doc_uuid;

    SubtitleDocument changed = sample_document(doc_id);
    (*changed.cues)[0]->line = QStringLiteral("changed");
    const QString copy = write_script(QStringLiteral("b.qivs"), std::move(changed));
    ScriptData second;
    ASSERT_TRUE(second.load_from_file(copy));
    const Json& identity = second.load_report()["identity_resolution"];
    EXPECT_EQ(identity["status"], "copied");
    const QString new_id = *second.document()->doc_uuid;
    EXPECT_NE(new_id, doc_id);
    EXPECT_TRUE(UUID_FORM.match(new_id).hasMatch());
    EXPECT_EQ(meta_text(read_json(copy), "doc_uuid"), new_id);
    EXPECT_EQ(second.document()->online_script_id, first.document()->online_script_id);
    // The baseline must describe the file as it is after the identity rewrite. If it still
    // described the file as first read, the next ordinary save would take the load's own write for
    // an external change and be refused.
    EXPECT_EQ(second.last_file_identity(), FileIdentityHint::capture(copy));
}

// A load outside the load thread (the stand-alone window, a direct call) has
// no registered writer; the identity rewrite still goes through the shared
// save pipeline instead of failing with "剧本身份迁移写入失败".
TEST_F(ScriptDataLoad, AChangedCopyLoadsWithoutARegisteredWriter) {
    const QString original = write_script(QStringLiteral("a.qivs"));
    ScriptData first;
    ASSERT_TRUE(first.load_from_file(original));
    const QString doc_id = *first.document()->doc_uuid;
    SubtitleDocument changed = sample_document(doc_id);
    (*changed.cues)[0]->line = QStringLiteral("changed");
    const QString copy = write_script(QStringLiteral("b.qivs"), std::move(changed));
    // An empty function takes the registered writer away, which puts this load in the position of
    // one made without a load thread.
    set_load_migration_writer({});
    ScriptData second;
    bool loaded = false;
    // The exception is caught here so that its message appears as a test failure. The flag then
    // stops the test before it reads a report and a document that a failed load would not have
    // supplied.
    try {
        loaded = second.load_from_file(copy);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(second.load_report()["identity_resolution"]["status"], "copied");
    EXPECT_NE(second.document()->doc_uuid, doc_id);
    EXPECT_EQ(meta_text(read_json(copy), "doc_uuid"), *second.document()->doc_uuid);
}

// A byte-for-byte copy has the same identifier and the same content, so the load joins it to the
// known script. The bytes are compared before and after because this case needs no identity
// rewrite, unlike the changed copy.
TEST_F(ScriptDataLoad, AnUnchangedCopyStaysTheSameScript) {
    const QString original = write_script(QStringLiteral("a.qivs"));
    ScriptData first;
    ASSERT_TRUE(first.load_from_file(original));
    const QString copy = path(QStringLiteral("b.qivs"));
    ASSERT_TRUE(QFile::copy(original, copy));
    const QByteArray before = read(copy);
    ScriptData second;
    ASSERT_TRUE(second.load_from_file(copy));
    EXPECT_EQ(second.load_report()["identity_resolution"]["status"], "copied_merged");
    EXPECT_EQ(second.document()->doc_uuid, first.document()->doc_uuid);
    EXPECT_EQ(read(copy), before);
}

// A draft path belongs to the store itself. Were it recorded as last_loaded_path, the manifest
// would name the internal draft as the place where the user's script lives, so the entry has to
// stay absent after the load.
TEST_F(ScriptDataLoad, AScriptInsideItsOwnStoreIsNotRecorded) {
    SubtitleDocument doc = sample_document(QStringLiteral("22222222-2222-4333-8444-555555555555"));
    const QString draft = persistence::get_script_draft_path(*doc.doc_uuid);
    // The store's directory for this identifier may not exist yet, and the script is written
    // straight to the draft path, so the directory has to be made first.
    persistence::ensure_directory(QFileInfo(draft).absolutePath());
    save_script(doc, draft);
    ScriptData data;
    ASSERT_TRUE(data.load_from_file(draft));
    EXPECT_EQ(data.load_report()["identity_resolution"]["status"], "internal_store");
    EXPECT_FALSE(manifest_path(*doc.doc_uuid, "last_loaded_path").has_value());
}

TEST_F(ScriptDataLoad, AnOlderFileReceivesItsOnlineIdentifier) {
    SubtitleDocument doc = sample_document();
    const QString p = write_script(QStringLiteral("old.qivs"), std::move(doc));
    Json payload = read_json(p);
    // Removing the key from the written JSON turns a current file into one from before online
    // identifiers. The load has to create one, put it into the file and hold the same value in the
    // document, with the baseline captured after that write.
    payload["meta"].erase("online_script_id");
    overwrite(p, QByteArray::fromStdString(payload.dump(2)));
    ScriptData data;
    ASSERT_TRUE(data.load_from_file(p));
    EXPECT_EQ(data.load_report()["online_identity_migration"]["status"], "persisted");
    const QString written = meta_text(read_json(p), "online_script_id");
    EXPECT_FALSE(written.isEmpty());
    EXPECT_EQ(data.document()->online_script_id, written);
    EXPECT_EQ(data.last_file_identity(), FileIdentityHint::capture(p));
}

// ---- formal save ----

class ScriptDataSave : public ScriptDataFixture {
protected:
    // Writes a sample script, loads it and returns its path. It uses EXPECT because the ASSERT
    // macros return without a value and do not compile in a function that returns one. A failed
    // load is therefore reported here, but the calling test carries on.
    QString open(ScriptData& data, const QString& name = QStringLiteral("show.qivs")) {
        const QString p = write_script(name);
        EXPECT_TRUE(data.load_from_file(p));
        return p;
    }
};

TEST_F(ScriptDataSave, SavesInPlaceAndMovesTheBaseline) {
    ScriptData data;
    const QString p = open(data);
    (*data.cues())[1]->line = QStringLiteral("edited");
    ASSERT_TRUE(data.save_to_file());
    EXPECT_EQ(read_json(p)["cues"][1]["line"], "edited");
    // After a save the baseline must be the identity of the file just written. Otherwise a second
    // save in the same session would see its own output as someone else's change.
    EXPECT_EQ(data.last_file_identity(), FileIdentityHint::capture(p));
    ASSERT_TRUE(data.last_save_result().has_value());
    EXPECT_TRUE(data.last_save_result()->commit_verified);
    EXPECT_EQ(data.document()->doc_hash, tarvo::models::script_hash(*data.cues()));
    EXPECT_EQ(manifest_path(*data.document()->doc_uuid, "last_manual_save_path"),
              persistence::manifest_normalize_path(p));
}

TEST_F(ScriptDataSave, RefusesAnExternallyChangedFileUntilForced) {
    ScriptData data;
    const QString p = open(data);
    // The pause separates the outside write from the load in time, and the added newline makes the
    // file one byte longer. The file thus differs from the captured baseline in time and in length
    // while its JSON content stays valid.
    QThread::msleep(5);
    overwrite(p, read(p) + "\n");
    EXPECT_FALSE(data.save_to_file());
    EXPECT_EQ(data.last_save_result()->conflict, autosave::CONFLICT_EXTERNAL_MODIFIED);
    // No path means the current working file, and true forces the write over the conflict. The
    // forced save also takes the new file as baseline, which ends the conflict for later saves.
    EXPECT_TRUE(data.save_to_file(std::nullopt, true));
    EXPECT_EQ(data.last_file_identity(), FileIdentityHint::capture(p));
}

// The order of the checks is fixed here: a missing path throws even when there is no document,
// while a given path without a document logs and returns false. Callers therefore have to handle
// an exception and a false result separately.
TEST_F(ScriptDataSave, PathChecksComeFirst) {
    ScriptData empty;
    EXPECT_EQ(invalid_value_message([&] { empty.save_to_file(); }), "没有指定保存路径");
    EXPECT_EQ(invalid_value_message([&] { empty.save_same_script_to_location(QString()); }), "没有指定保存路径");
    EXPECT_EQ(invalid_value_message([&] { empty.save_as_independent_script(QString()); }), "没有指定副本保存路径");
    tarvo::testing::LogCapture log;
    EXPECT_FALSE(empty.save_to_file(path(QStringLiteral("x.qivs"))));
    EXPECT_EQ(log.count_containing(QStringLiteral("document不存在，无法保存")), 1);

    ScriptData data;
    const QString p = open(data);
    // The extra "/./" spells the path of the working file in another way. Both calls must still
    // recognise it, so a plain comparison of the two strings would not be enough.
    const QString relative = QFileInfo(p).absolutePath() + QStringLiteral("/./show.qivs");
    EXPECT_EQ(invalid_value_message([&] { data.save_same_script_to_location(relative); }), "保存路径不能与当前工作文件相同");
    EXPECT_EQ(invalid_value_message([&] { data.save_as_independent_script(relative); }), "副本路径不能与当前工作文件相同");
}

TEST_F(ScriptDataSave, LegacyTargetsAndExistingOtherFilesAreRefused) {
    ScriptData data;
    open(data);
    // Kept for comparison with the state after the refused .json target: that refusal comes before
    // a save result exists, so last_save_result() must stay as it was.
    const auto before = data.last_save_result();
    (*data.cues())[0]->id = 40;
    EXPECT_FALSE(data.save_to_file(path(QStringLiteral("export.json"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("export.json"))));
    EXPECT_EQ(data.last_save_result(), before);
    // The first cue was set to 40 above and reads 1 again although nothing was written.
    // Preparation for saving changes the document in memory, so a refused save is not free of
    // effects on the cues.
    EXPECT_EQ((*data.cues())[0]->id, 1);  // prepared, not rolled back

    const QString other = write_script(QStringLiteral("other.qivs"));
    const QByteArray other_bytes = read(other);
    // This target exists and is not the working file, so the controller has no baseline that would
    // permit replacing it. It is treated like an external change: the save reports a conflict and
    // leaves the bytes untouched.
    EXPECT_FALSE(data.save_to_file(other));
    EXPECT_EQ(data.last_save_result()->conflict, autosave::CONFLICT_EXTERNAL_MODIFIED);
    EXPECT_EQ(read(other), other_bytes);

    const QString fresh = path(QStringLiteral("fresh.qivs"));
    // A target that does not exist yet has nothing to lose, so the save succeeds, and the
    // controller moves its working path to the new file.
    EXPECT_TRUE(data.save_to_file(fresh));
    EXPECT_EQ(data.filepath(), fresh);
}

TEST_F(ScriptDataSave, TheCommitGuardDecidesAndAFailingGuardFallsBack) {
    ScriptData data;
    const QString p = open(data);
    const QString original_path = data.filepath();
    int calls = 0;
    // The guard receives the result of the finished write and returns the result to use, paired
    // with a flag for draft cleanup. By turning ok to false it makes save_to_file return false,
    // and the working path and baseline stay those of the opened file.
    data.set_save_commit_guard([&](const SaveResult& r) {
        ++calls;
        SaveResult refused = r;
        refused.ok = false;
        refused.error = QStringLiteral("lock lost");
        return std::make_pair(refused, false);
    });
    const auto baseline = data.last_file_identity();
    EXPECT_FALSE(data.save_to_file(path(QStringLiteral("elsewhere.qivs"))));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(data.filepath(), original_path);
    EXPECT_EQ(data.last_file_identity(), baseline);

    // The return type has to be spelled out, since a body that only throws would be deduced as
    // void. The exception is logged and the built-in check decides instead; it finds the written
    // file unchanged, so the save succeeds.
    data.set_save_commit_guard([](const SaveResult&) -> std::pair<SaveResult, bool> { throw std::runtime_error("g"); });
    tarvo::testing::LogCapture log;
    EXPECT_TRUE(data.save_to_file());
    EXPECT_EQ(log.count_containing(QStringLiteral("保存最终提交守卫失败: g")), 1);
    EXPECT_EQ(data.last_file_identity(), FileIdentityHint::capture(p));
}

// Takes one result through three states: without a written_file identity it is refused, with an
// identity that matches the file it is verified and cleanup is allowed, and after the file is
// removed it becomes a conflict with cleanup denied. Denying cleanup keeps the draft when the
// formal file cannot be confirmed.
TEST_F(ScriptDataSave, TheBuiltInCheckRefusesAMissingOrChangedWrittenFile) {
    ScriptData data;
    const QString p = write_script(QStringLiteral("f.qivs"));
    SaveResult r;
    r.ok = true;
    r.target_path = p;
    EXPECT_FALSE(data._verify_formal_save_commit(r).first.ok);
    r.written_file = FileIdentityHint::capture(p);
    const auto [ok, cleanup] = data._verify_formal_save_commit(r);
    EXPECT_TRUE(ok.ok && ok.commit_verified && cleanup);
    QFile::remove(p);
    const auto [gone, no_cleanup] = data._verify_formal_save_commit(r);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.conflict, autosave::CONFLICT_EXTERNAL_MODIFIED);
    EXPECT_EQ(gone.error, QStringLiteral("目标文件在保存提交确认前被外部修改"));
    EXPECT_FALSE(no_cleanup);
}

TEST_F(ScriptDataSave, DraftCleanupSparesTheSaveTarget) {
    ScriptData data;
    const QString doc_id = QStringLiteral("33333333-2222-4333-8444-555555555555");
    const QString draft = persistence::get_script_draft_path(doc_id);
    const QString legacy = *persistence::get_legacy_script_draft_path(doc_id);
    persistence::ensure_directory(QFileInfo(draft).absolutePath());
    overwrite(draft, "{}");
    overwrite(legacy, "{}");
    // The save target is the draft itself, so deleting it would destroy what was just saved. The
    // legacy draft of the same identifier is a different file and goes. In the second call the
    // target lies elsewhere, and the remaining draft is removed too.
    data._cleanup_draft_after_formal_save(draft, doc_id);
    EXPECT_TRUE(QFile::exists(draft));
    EXPECT_FALSE(QFile::exists(legacy));
    data._cleanup_draft_after_formal_save(path(QStringLiteral("x.qivs")), doc_id);
    EXPECT_FALSE(QFile::exists(draft));
}

// Follows a save across its two phases. While the write is pending, the call throws and the
// controller stays on the old path with a result marked timed_out. Once the write settles, the
// listener hears it a single time, and path and baseline move to the target.
TEST_F(ScriptDataSave, AWriteThatOutlivesTheWaitSettlesOnceLater) {
    ScriptData data;
    const QString p = open(data);
    int heard = 0;
    data.add_pending_save_listener(QStringLiteral("console"), [&](const SaveResult&) { ++heard; });
    (*data.cues())[0]->line = QStringLiteral("late");
    ScriptData::SaveOptions options;
    // A wait of zero normally ends before the worker has written the file, which produces the
    // pending state without a slow disk. A worker can still be quicker, so the test skips in that
    // case instead of failing.
    options.write_timeout_ms = 0;
    const QString target = path(QStringLiteral("late.qivs"));
    QString job;
    try {
        data.save_to_file(target, false, options);
        GTEST_SKIP() << "the worker finished inside a zero wait";
    } catch (const autosave::SaveWritePendingError& e) {
        job = e.job_id;
        EXPECT_EQ(e.reason, QStringLiteral("manual_save"));
        ASSERT_TRUE(e.intent.has_value());
        EXPECT_TRUE(e.intent->affects_current_document);
    }
    EXPECT_FALSE(job.isEmpty());
    EXPECT_TRUE(data.last_save_result()->timed_out);
    // The new path must not be adopted yet, because the write could still fail and would leave the
    // controller pointing at a file that was never completed.
    EXPECT_EQ(data.filepath(), p);
    ASSERT_TRUE(wait_until([&] { return heard > 0; }));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(data.filepath(), target);
    EXPECT_EQ(data.last_file_identity(), FileIdentityHint::capture(target));
    EXPECT_EQ(read_json(target)["cues"][0]["line"], "late");
}

TEST_F(ScriptDataSave, ASecondWriteToAPendingPathIsRefusedBeforeSubmission) {
    ScriptData data;
    open(data);
    ScriptData::SaveOptions options;
    options.write_timeout_ms = 0;
    const QString target = path(QStringLiteral("busy.qivs"));
    try {
        data.save_to_file(target, false, options);
        GTEST_SKIP() << "the worker finished inside a zero wait";
    } catch (const autosave::SaveWritePendingError&) {
    }
    // The first write may settle between the exception and this point. The path would then be free
    // and a second save would not be refused as pending, so the refusal can be tested only while
    // the coordinator still lists the path.
    if (!autosave::get_save_coordinator()->is_path_pending(target)) GTEST_SKIP() << "first write already done";
    try {
        data.save_to_file(target);
        ADD_FAILURE() << "second save was not refused";
    } catch (const autosave::SaveWritePendingError& e) {
        // Both cases raise the same exception type, and the job identifier tells them apart: a
        // submitted write that outlasted the wait has one, as in the previous test, while a save
        // refused before submission has none.
        EXPECT_TRUE(e.job_id.isEmpty());
    }
}

// ---- writing elsewhere ----

TEST_F(ScriptDataSave, TheSameScriptElsewhereKeepsIdentityAndWorkingFile) {
    ScriptData data;
    const QString p = open(data);
    const QString doc_id = *data.document()->doc_uuid;
    const auto baseline = data.last_file_identity();
    const QString target = path(QStringLiteral("second.qivs"));
    ASSERT_TRUE(data.save_same_script_to_location(target));
    const Json written = read_json(target);
    EXPECT_EQ(meta_text(written, "doc_uuid"), doc_id);
    EXPECT_EQ(meta_text(written, "online_script_id"), *data.document()->online_script_id);
    EXPECT_EQ(data.filepath(), p);
    EXPECT_EQ(data.last_file_identity(), baseline);
    // Writing the script to a second place keeps its doc_uuid, so both files share one manifest.
    // The path known there must not switch to the second file, since the controller goes on
    // working with the first.
    EXPECT_NE(manifest_path(doc_id, "last_known_path"), persistence::manifest_normalize_path(target));

    tarvo::testing::LogCapture log;
    // The target now exists from the first call. Repeating the call without a confirmed overwrite
    // is refused, even though the file there came from this same controller.
    EXPECT_FALSE(data.save_same_script_to_location(target));
    EXPECT_EQ(data.last_save_result()->conflict, autosave::CONFLICT_EXTERNAL_MODIFIED);
    EXPECT_EQ(log.count_containing(QStringLiteral("保存到新位置中止，目标已存在未确认覆盖: ")), 1);
}

TEST_F(ScriptDataSave, AnIndependentScriptGetsNewIdentitiesAndItsOwnManifest) {
    ScriptData data;
    const QString p = open(data);
    const QString doc_id = *data.document()->doc_uuid;
    const auto revision = data.document()->script_revision;
    const QString a = path(QStringLiteral("copy1.qivs"));
    const QString b = path(QStringLiteral("copy2.qivs"));
    ASSERT_TRUE(data.save_as_independent_script(a));
    // Goes through the other entry point for copies. Its result must be independent as well: the
    // second file gets an identifier different from that of the first copy, not a shared one.
    ASSERT_TRUE(data.save_as_copy_to_file(b));
    const Json ja = read_json(a), jb = read_json(b);
    const QString new_doc = meta_text(ja, "doc_uuid"), new_online = meta_text(ja, "online_script_id");
    EXPECT_TRUE(UUID_FORM.match(new_doc).hasMatch());
    EXPECT_TRUE(UUID_FORM.match(new_online).hasMatch());
    EXPECT_NE(new_doc, new_online);
    EXPECT_NE(new_doc, doc_id);
    EXPECT_NE(meta_text(jb, "doc_uuid"), new_doc);
    // The copy starts a history of its own: revision 1 with no parent, whatever revision the open
    // document has reached. A parent taken over from the source would tie the two scripts together
    // again.
    EXPECT_EQ(ja["script_revision"]["revision_number"], 1);
    EXPECT_TRUE(ja["script_revision"]["parent_revision_id"].is_null());
    EXPECT_EQ(meta_text(ja, "title"), data.document()->meta.title);
    EXPECT_EQ(manifest_path(new_doc, "last_manual_save_path"), persistence::manifest_normalize_path(a));
    EXPECT_EQ(manifest_path(new_doc, "online_script_id"), new_online);

    EXPECT_EQ(data.document()->doc_uuid, doc_id);
    EXPECT_EQ(data.document()->script_revision, revision);
    EXPECT_EQ(data.filepath(), p);
    // Saving after both copies shows that the new identities did not leak into the open document.
    // If they had, this save would write a foreign doc_uuid into the working file.
    EXPECT_TRUE(data.save_to_file());
    EXPECT_EQ(meta_text(read_json(p), "doc_uuid"), doc_id);
}

// A zone far from UTC: the stamps the file stores in UTC ("...Z") must be
// the instant of the save, not the local wall-clock time labelled UTC.
TEST_F(ScriptDataSave, UpdateTimesAreStoredAsTheUtcInstant) {
    // Changes the process-wide time zone for the length of the test and puts it back on every way
    // out, including a failed ASSERT. The old value is read by the member initialisers, which run
    // before the constructor body replaces it.
    struct ZoneGuard {
        QByteArray old = qgetenv("TZ");
        bool had = qEnvironmentVariableIsSet("TZ");
        ZoneGuard() {
            qputenv("TZ", "XXT-8");  // eight hours east of UTC
            // The C library keeps the zone it has already read, so tzset() is needed after each
            // change of TZ for the new value to count.
            tzset();
        }
        ~ZoneGuard() {
            // An unset variable and an empty one mean different things to the C library, so a TZ
            // that was not set before has to be removed again rather than restored as an empty
            // text.
            if (had) qputenv("TZ", old);
            else qunsetenv("TZ");
            tzset();
        }
    } zone;
    // Returns the distance in seconds between a stored stamp and the present. A local time wrongly
    // labelled UTC would be 8 hours or 28800 seconds off, far beyond the limit of 120, which still
    // leaves room for a slow run.
    const auto seconds_from_now = [](const Json& stamp) {
        const QString text = QString::fromStdString(stamp.get<std::string>());
        EXPECT_TRUE(text.endsWith(u'Z')) << text.toStdString();
        // The first 19 characters hold the date and time down to the second, as in
        // 2024-01-01T00:00:00. Cutting there drops a fraction of any length along with the old
        // suffix, and the Z put back makes Qt read the value as UTC.
        const QDateTime at = QDateTime::fromString(text.left(19) + u'Z', Qt::ISODate);
        // This check carries weight: secsTo() returns 0 for an invalid date, so a stamp that
        // cannot be parsed would otherwise look like a perfect match.
        EXPECT_TRUE(at.isValid()) << text.toStdString();
        return std::abs(at.secsTo(QDateTime::currentDateTimeUtc()));
    };
    ScriptData data;
    const QString p = open(data);
    ASSERT_TRUE(data.save_to_file());
    EXPECT_LE(seconds_from_now(read_json(p)["meta"]["updated_at"]), 120);

    const QString copy = path(QStringLiteral("independent.qivs"));
    ASSERT_TRUE(data.save_as_independent_script(copy));
    const Json written = read_json(copy);
    EXPECT_LE(seconds_from_now(written["meta"]["updated_at"]), 120);
    // A first revision takes its time from the update time.
    EXPECT_LE(seconds_from_now(written["script_revision"]["created_at"]), 120);
}

// ---- dissociation ----

TEST_F(ScriptDataSave, DissociationWritesANewIdentityInPlace) {
    ScriptData data;
    const QString p = open(data);
    const QString old_doc = *data.document()->doc_uuid;
    const auto result = data.dissociate_current_script();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["old_doc_uuid"], old_doc.toStdString());
    const QString new_doc = QString::fromStdString((*result)["new_doc_uuid"].get<std::string>());
    EXPECT_TRUE(UUID_FORM.match(new_doc).hasMatch());
    EXPECT_EQ(data.document()->doc_uuid, new_doc);
    // The document identifier and the online identifier are two separate identities, so the new
    // value of one must not be reused for the other.
    EXPECT_NE(data.document()->online_script_id, new_doc);
    const Json written = read_json(p);
    EXPECT_EQ(meta_text(written, "doc_uuid"), new_doc);
    EXPECT_EQ(written["script_revision"]["revision_number"], 1);
    EXPECT_EQ(manifest_path(new_doc, "last_manual_save_path"), persistence::manifest_normalize_path(p));
}

TEST_F(ScriptDataSave, AFailedDissociationRollsTheIdentityBack) {
    ScriptData data;
    open(data);
    const auto old_doc = data.document()->doc_uuid;
    const auto old_online = data.document()->online_script_id;
    const auto old_revision = data.document()->script_revision;
    // Shutting down the shared coordinator after the load makes the write of the new identity
    // fail. The identifiers and the revision change in memory as part of the attempt, so all three
    // have to be put back, and the hash must still fit the cues.
    ASSERT_TRUE(autosave::shutdown_shared_coordinator());
    EXPECT_FALSE(data.dissociate_current_script().has_value());
    EXPECT_EQ(data.document()->doc_uuid, old_doc);
    EXPECT_EQ(data.document()->online_script_id, old_online);
    EXPECT_EQ(data.document()->script_revision, old_revision);
    EXPECT_EQ(data.document()->doc_hash, tarvo::models::script_hash(*data.cues()));

    ScriptData empty;
    // Without a document there is no identity to replace, and the call answers with nullopt rather
    // than an exception.
    EXPECT_FALSE(empty.dissociate_current_script().has_value());
}

TEST_F(ScriptDataSave, ALateRollbackLeavesAReplacedDocumentAlone) {
    ScriptData data;
    open(data);
    data.document()->doc_uuid = QStringLiteral("someone-else");
    tarvo::testing::LogCapture log;
    // Calls the rollback as if a dissociation to "new" had failed late. The document carries
    // "someone-else" by now, so putting "old" back would overwrite the identity of a different
    // script; the rollback skips it and logs that.
    data._rollback_dissociate_identity(QStringLiteral("old"), QStringLiteral("old-online"), std::nullopt,
                                       QStringLiteral("new"));
    EXPECT_EQ(data.document()->doc_uuid, QStringLiteral("someone-else"));
    EXPECT_EQ(log.count_containing(QStringLiteral("dissociate 晚失败回滚跳过")), 1);
}

// ---- background load thread ----

class ScriptLoaderThread : public ScriptDataFixture {
protected:
    struct Seen {
        std::vector<std::pair<int, QString>> progress;
        QObject* loaded = nullptr;
        QStringList errors;
        QStringList denied;
    };
    // Records the signals of one thread from start to finish. The connected functors hold
    // references to the local record, so a thread must have nothing left to emit once this
    // returns.
    Seen run(LoadScriptThread& thread) {
        Seen seen;
        QObject::connect(&thread, &LoadScriptThread::progress_updated,
                         [&](int p, const QString& s) { seen.progress.emplace_back(p, s); });
        QObject::connect(&thread, &LoadScriptThread::script_loaded, [&](QObject* o) { seen.loaded = o; });
        QObject::connect(&thread, &LoadScriptThread::error_occurred, [&](const QString& e) { seen.errors << e; });
        QObject::connect(&thread, &LoadScriptThread::access_denied, [&](const QString& e) { seen.denied << e; });
        thread.start();
        EXPECT_TRUE(wait_until([&] { return thread.isFinished(); }));
        // The result is handed over through the application thread's event loop, and the thread
        // can be finished before that event is handled. Handling pending events here makes sure
        // the record is complete before it is returned.
        QCoreApplication::processEvents();
        return seen;
    }
};

TEST_F(ScriptLoaderThread, HandsTheLoadedControllerToTheApplicationThread) {
    LoadScriptThread thread(write_script(QStringLiteral("t.qivs")));
    Seen seen = run(thread);
    ASSERT_NE(seen.loaded, nullptr);
    // The receiver of script_loaded owns the controller, so the test has to free it. Taking
    // ownership right after the null check also covers an early exit from a later ASSERT.
    std::unique_ptr<QObject> owned(seen.loaded);
    // The controller must belong to the application thread after the handover. A QObject left with
    // the finished load thread would have no event loop to deliver its queued signals and events.
    EXPECT_EQ(seen.loaded->thread(), QCoreApplication::instance()->thread());
    auto* data = qobject_cast<ScriptData*>(seen.loaded);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->cues()->size(), 3u);
    ASSERT_EQ(seen.progress.size(), 2u);
    EXPECT_EQ(seen.progress[0].first, 30);
    EXPECT_EQ(seen.progress[1], std::make_pair(100, QStringLiteral("成功加载 3 条台词")));
    EXPECT_TRUE(seen.errors.isEmpty());
}

// The result is handed over when the application thread gets to it: a load
// stopped or left without a receiver by then hands nothing over and frees
// its result (which the sanitizer build would report as a leak).
TEST_F(ScriptLoaderThread, AResultNobodyTakesAnyMoreIsNotHandedOver) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped after the load" : "receiver gone after the load");
        LoadScriptThread thread(write_script(QStringLiteral("late.qivs")));
        QObject* loaded = nullptr;
        const QMetaObject::Connection taken =
            QObject::connect(&thread, &LoadScriptThread::script_loaded, [&](QObject* o) { loaded = o; });
        thread.start();
        // wait() blocks without running the event loop, unlike run(), so the handover is still
        // pending afterwards. That gap is where the interruption or the disconnect has to fall.
        ASSERT_TRUE(thread.wait(10000));
        if (stop) thread.requestInterruption();
        else QObject::disconnect(taken);
        QCoreApplication::processEvents();
        EXPECT_EQ(loaded, nullptr);
        // Does nothing when the pointer is null, as expected. If the result was handed over after
        // all, it is freed here so the failure does not bring a leak with it.
        delete loaded;
    }
}

TEST_F(ScriptLoaderThread, EmptyScriptsMissingFilesAndInterruptions) {
    SubtitleDocument empty_doc = sample_document();
    empty_doc.cues->clear();
    LoadScriptThread empty(write_script(QStringLiteral("empty.qivs"), std::move(empty_doc)));
    Seen a = run(empty);
    ASSERT_NE(a.loaded, nullptr);
    delete a.loaded;
    EXPECT_EQ(a.progress.back().second, QStringLiteral("成功加载空剧本（可开始添加台词）"));

    LoadScriptThread missing(path(QStringLiteral("none.qivs")));
    Seen b = run(missing);
    EXPECT_EQ(b.loaded, nullptr);
    ASSERT_EQ(b.errors.size(), 1);
    EXPECT_TRUE(b.errors[0].contains(QStringLiteral("none.qivs")));

    overwrite(path(QStringLiteral("bad.qivs")), "[");
    LoadScriptThread bad(path(QStringLiteral("bad.qivs")));
    Seen c = run(bad);
    ASSERT_EQ(c.errors.size(), 1);
    EXPECT_TRUE(c.errors[0].startsWith(QStringLiteral("剧本格式错误: ")));

    // Asked to stop while the load runs: the load completes, nothing is handed over.
    LoadScriptThread stopped(write_script(QStringLiteral("s.qivs")));
    // The direct connection runs the functor inside the emitting call, so the request is in place
    // before the load goes on. A queued one would wait for the application thread and might come
    // too late. One progress signal is therefore seen and the final one at 100 is not.
    QObject::connect(&stopped, &LoadScriptThread::progress_updated, &stopped,
                     [&](int, const QString&) { stopped.requestInterruption(); }, Qt::DirectConnection);
    Seen d = run(stopped);
    EXPECT_EQ(d.progress.size(), 1u);
    EXPECT_EQ(d.loaded, nullptr);
    EXPECT_TRUE(d.errors.isEmpty());

    // Asked to stop before it starts (start() clears Qt's own request): only `finished`.
    LoadScriptThread early(write_script(QStringLiteral("e.qivs")));
    bool finished = false;
    QObject::connect(&early, &QThread::finished, [&] { finished = true; });
    early.requestInterruption();
    Seen e = run(early);
    EXPECT_TRUE(e.progress.empty());
    EXPECT_EQ(e.loaded, nullptr);
    EXPECT_TRUE(e.errors.isEmpty());
    EXPECT_TRUE(finished);
}

// ---- merges through the catalogue, and changes during a load ----

namespace {
// Puts a script straight into the catalogue, without a file or a manifest. A null online pointer
// or an empty signature is stored as a null value, so a test can choose which of the two
// identities a loaded file is able to match.
void catalogue_script(const char* doc, const char* online, const std::optional<QString>& signature) {
    auto c = persistence::connect_catalog();
    c->exec("INSERT INTO scripts(doc_uuid, title, current_content_signature, online_script_id, first_seen_at,"
            " updated_at) VALUES(?, 'K', ?, ?, 'x', '2024-01-01T00:00:00')",
            {doc, signature ? Json(signature->toStdString()) : Json(nullptr), online ? Json(online) : Json(nullptr)});
    // The row has to be committed before the load looks for it, since other connections do not see
    // an open transaction.
    c->commit();
}
QString signature_of(const SubtitleDocument& doc) {
    // The signature is computed on a deep copy because the cues are held through pointers. A plain
    // copy would share them with the document the caller is about to write.
    SubtitleDocument copy = doc.deep_copy();
    return tarvo::models::compute_content_signature(copy).first;
}
}  // namespace

TEST_F(ScriptDataLoad, AnUntrackedFileWithAKnownOnlineIdentifierMergesIntoThatScript) {
    // The row has no signature, so the online identifier is the sole ground for a match, and the
    // report must name it. The file's own doc_uuid gives way to "known-doc" in memory and on disk.
    catalogue_script("known-doc", "online-shared", std::nullopt);
    SubtitleDocument doc = sample_document(QStringLiteral("44444444-2222-4333-8444-555555555555"));
    doc.online_script_id = QStringLiteral("online-shared");
    const QString p = write_script(QStringLiteral("handed-over.qivs"), std::move(doc));
    ScriptData data;
    ASSERT_TRUE(data.load_from_file(p));
    const Json& identity = data.load_report()["identity_resolution"];
    EXPECT_EQ(identity["status"], "untracked_merged");
    EXPECT_EQ(identity["match"], "online_id");
    EXPECT_EQ(identity["new_uuid"], "known-doc");
    EXPECT_EQ(data.document()->doc_uuid, QStringLiteral("known-doc"));
    EXPECT_EQ(meta_text(read_json(p), "doc_uuid"), QStringLiteral("known-doc"));
    EXPECT_EQ(data.last_file_identity(), FileIdentityHint::capture(p));
}

TEST_F(ScriptDataLoad, AnExplicitUnknownOnlineIdentifierIsNeverOverriddenBySignature) {
    SubtitleDocument doc = sample_document(QStringLiteral("55555555-2222-4333-8444-555555555555"));
    doc.online_script_id = QStringLiteral("online-mine");
    // The catalogue row has exactly the content of the file but another online identifier. The
    // file states its own, so equal content must not pull it into the twin. The signature is taken
    // here because the document is moved away on the next line.
    catalogue_script("twin-doc", "online-twin", signature_of(doc));
    const QString p = write_script(QStringLiteral("mine.qivs"), std::move(doc));
    ScriptData data;
    ASSERT_TRUE(data.load_from_file(p));
    EXPECT_EQ(data.load_report()["identity_resolution"]["status"], "untracked");
    EXPECT_EQ(data.document()->doc_uuid, QStringLiteral("55555555-2222-4333-8444-555555555555"));
}

TEST_F(ScriptDataLoad, AnOlderFileMatchingSeveralScriptsStaysItsOwn) {
    SubtitleDocument doc = sample_document(QStringLiteral("66666666-2222-4333-8444-555555555555"));
    const QString signature = signature_of(doc);
    // Two scripts with the same signature make the content match undecidable. The load picks
    // neither: it keeps the file's own identity and lists both candidates in the report.
    catalogue_script("twin-1", nullptr, signature);
    catalogue_script("twin-2", nullptr, signature);
    const QString p = write_script(QStringLiteral("legacy.qivs"), std::move(doc));
    Json payload = read_json(p);
    // Without this the file would state its online identifier, and the match by signature that
    // this test needs would not be tried.
    payload["meta"].erase("online_script_id");
    overwrite(p, QByteArray::fromStdString(payload.dump(2)));
    ScriptData data;
    ASSERT_TRUE(data.load_from_file(p));
    const Json& identity = data.load_report()["identity_resolution"];
    EXPECT_EQ(identity["status"], "untracked");
    EXPECT_EQ(identity["merge_status"], "ambiguous");
    EXPECT_EQ(identity["merge_candidates"].size(), 2u);
}

TEST_F(ScriptDataLoad, AFileChangedDuringTheLoadIsNotAdopted) {
    SubtitleDocument doc = sample_document();
    const QString p = write_script(QStringLiteral("moving.qivs"), std::move(doc));
    Json payload = read_json(p);
    // The missing online identifier forces the load to write to the file, and that is what brings
    // the writer set below into play.
    payload["meta"].erase("online_script_id");
    overwrite(p, QByteArray::fromStdString(payload.dump(2)));
    // Someone writes the file right after the load's own identity write.
    auto* coordinator = autosave::get_save_coordinator();
    // Wraps the real write and then changes the file behind the load's back. The appended newlines
    // leave the JSON valid, so the load can notice the change by the file's identity and not by a
    // parse error. The captures are by value because the registered function can be kept beyond
    // this scope.
    set_load_migration_writer([coordinator, p](const autosave::RawWriteJob& job, int timeout_ms) {
        const SaveResult r = coordinator->run_load_migration_sync(job, timeout_ms);
        QThread::msleep(5);
        QFile f(p);
        f.open(QIODevice::Append);
        f.write("\n\n");
        return r;
    });
    ScriptData data;
    tarvo::testing::LogCapture log;
    try {
        data.load_from_file(p);
        ADD_FAILURE() << "load was adopted";
    } catch (const ScriptLoadConflictError& e) {
        EXPECT_STREQ(e.what(), "剧本在加载期间被外部修改，请重新打开");
    }
    // The conflict shows up after the document was read and its identity written, yet the
    // controller must stay empty instead of holding content that may no longer match the file.
    EXPECT_EQ(data.document(), nullptr);
    EXPECT_TRUE(data.filepath().isEmpty());
    EXPECT_EQ(log.count_containing(QStringLiteral("加载剧本时发生错误: ")), 1);
}

TEST_F(ScriptDataSave, ALateIndependentCopyRegistersItsManifestOnce) {
    ScriptData data;
    open(data);
    int heard = 0;
    data.add_pending_save_listener(QStringLiteral("console"), [&](const SaveResult& r) {
        ++heard;
        EXPECT_TRUE(r.ok);
    });
    ScriptData::CopyOptions options;
    options.write_timeout_ms = 0;
    const QString target = path(QStringLiteral("late-copy.qivs"));
    try {
        data.save_as_independent_script(target, options);
        GTEST_SKIP() << "the worker finished inside a zero wait";
    } catch (const autosave::SaveWritePendingError& e) {
        ASSERT_TRUE(e.intent.has_value());
        // A late independent copy must not touch the open document when it settles. The intent
        // says so, and the exception names the identifier of the new script, not that of the open
        // one.
        EXPECT_FALSE(e.intent->affects_current_document);
        EXPECT_NE(e.doc_uuid, data.document()->doc_uuid);
    }
    ASSERT_TRUE(wait_until([&] { return heard > 0; }));
    EXPECT_EQ(heard, 1);
    const QString new_doc = meta_text(read_json(target), "doc_uuid");
    // The call itself ended with an exception, so the manifest entry of the new script has to come
    // from the late settlement.
    EXPECT_EQ(manifest_path(new_doc, "last_manual_save_path"), persistence::manifest_normalize_path(target));
    EXPECT_TRUE(data.last_save_result()->ok);
}

TEST_F(ScriptLoaderThread, ConstructionMakesSureLoadTimeWritesHaveAWriter) {
    // Starts from an empty writer so that the constructor must register one. The thread is never
    // started, which is why the path need not exist.
    set_load_migration_writer({});
    LoadScriptThread thread(path(QStringLiteral("x.qivs")));
    EXPECT_TRUE(static_cast<bool>(load_migration_writer()));
}

TEST_F(ScriptLoaderThread, ALoadTimeWriteFromTheLoadThreadGoesThroughTheCoordinator) {
    const QString p = write_script(QStringLiteral("older.qivs"));
    Json payload = read_json(p);
    payload["meta"].erase("online_script_id");
    overwrite(p, QByteArray::fromStdString(payload.dump(2)));
    LoadScriptThread thread(p);
    Seen seen = run(thread);
    ASSERT_NE(seen.loaded, nullptr) << seen.errors.join(QStringLiteral("; ")).toStdString();
    std::unique_ptr<QObject> owned(seen.loaded);
    auto* data = qobject_cast<ScriptData*>(seen.loaded);
    EXPECT_EQ(data->load_report()["online_identity_migration"]["status"], "persisted");
    EXPECT_EQ(meta_text(read_json(p), "online_script_id"), *data->document()->online_script_id);
}

TEST_F(ScriptLoaderThread, ASecondFileWithAKnownIdentityLoadsAsACopy) {
    SubtitleDocument big = sample_document();
    // The added cues take the ids 10 to 3009, clear of the three in the sample, and make the
    // script large enough for the load to have real work to do.
    for (int i = 0; i < 3000; ++i)
        big.cues->push_back(std::make_shared<tarvo::models::Cue>(10 + i, QStringLiteral("A"), QStringLiteral("line %1").arg(i)));
    const QString doc_id = *big.doc_uuid;
    // The changed version has to be a deep copy made before the original is moved into the file.
    // With shared cues, the edit further down would reach the original's cues too.
    SubtitleDocument changed = big.deep_copy();
    const QString first_path = write_script(QStringLiteral("big.qivs"), std::move(big));
    LoadScriptThread first(first_path);
    // The first load must be complete before the second starts, because it records the identity
    // that makes the second file count as a copy.
    Seen a = run(first);
    ASSERT_NE(a.loaded, nullptr) << a.errors.join("\n").toStdString();
    std::unique_ptr<QObject> owned_a(a.loaded);
    (*changed.cues)[0]->line = QStringLiteral("changed");
    const QString copy = write_script(QStringLiteral("big copy.qivs"), std::move(changed));
    LoadScriptThread second(copy);
    Seen b = run(second);
    ASSERT_NE(b.loaded, nullptr) << b.errors.join("\n").toStdString();
    std::unique_ptr<QObject> owned_b(b.loaded);
    auto* data = qobject_cast<ScriptData*>(b.loaded);
    EXPECT_NE(data->document()->doc_uuid, doc_id);
}

// A script opened through a symbolic link is saved into the file the link
// names: the link stays a link and nothing is left beside either of them. A
// file replaced by a link while it is open is still refused.
TEST_F(ScriptDataSave, AScriptOpenedThroughALinkIsSavedIntoTheFileItNames) {
    const QString real = write_script(QStringLiteral("real.qivs"));
    QDir(QFileInfo(real).absolutePath()).mkpath(QStringLiteral("links"));
    const QString link = path(QStringLiteral("links/current.qivs"));
    // A relative link target is resolved from the directory of the link, so "../real.qivs" seen
    // from "links" is the file written above.
    ASSERT_EQ(::symlink("../real.qivs", link.toLocal8Bit().constData()), 0);

    ScriptData data;
    ASSERT_TRUE(data.load_from_file(link));
    EXPECT_EQ(QFileInfo(data.filepath()).canonicalFilePath(), QFileInfo(real).canonicalFilePath());
    (*data.cues())[1]->line = QStringLiteral("edited");
    ASSERT_TRUE(data.save_to_file());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(read_json(real)["cues"][1]["line"], "edited");
    // Hidden and system entries are listed too, so a temporary or lock file left beside the link
    // would be found and fail the comparison.
    EXPECT_EQ(QDir(QFileInfo(link).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                 QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("current.qivs")});

    // Replaced by a link while open: refused, and the link's file untouched.
    ScriptData other;
    const QString plain = open(other, QStringLiteral("plain.qivs"));
    const QByteArray real_bytes = read(real);
    ASSERT_TRUE(QFile::remove(plain));
    // The path was loaded as a regular file and now leads to a different one. Following the link
    // would overwrite real.qivs with another script, so the save must fail and leave both the link
    // and its target as they are.
    ASSERT_EQ(::symlink(real.toLocal8Bit().constData(), plain.toLocal8Bit().constData()), 0);
    (*other.cues())[0]->line = QStringLiteral("not to be written");
    EXPECT_FALSE(other.save_to_file());
    EXPECT_EQ(read(real), real_bytes);
    EXPECT_TRUE(QFileInfo(plain).isSymLink());
}
