/*
 * Drives the import of old JSON scripts into .qivs files, using real files in the fixture's
 * folder. Most tests write a source, call convert and compare the returned status, target path and
 * error with what is on disk. The last two call static helpers directly, one for picking a free
 * name and one for undoing a conversion, so those paths run without a full import.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <filesystem>

#include "app/data/legacy_script_importer.h"
#include "tests/app/data/script_file_fixture.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"

using namespace tarvo::data;
namespace fs = std::filesystem;

namespace {

// Carries no document id, so the ids the tests compare come from the importer. The second cue has
// no translation.
const QByteArray LEGACY = R"({"meta":{"title":"旧剧"},"misc":{"hotword_id":"h"},
    "cues":[{"id":1,"character":"A","line":"一","translation":{"en":"One"}},{"id":2,"character":"B","line":"二"}]})";

using ImporterFixture = ScriptFileFixture;

}  // namespace

TEST_F(ImporterFixture, ConvertsAndVerifiesWithoutTouchingTheSource) {
    const QString source = write("Play.JSON", LEGACY);
    LegacyScriptImporter importer;
    const LegacyImportResult result = importer.convert(source);
    ASSERT_TRUE(result.succeeded()) << result.error.value_or("").toStdString();
    EXPECT_EQ(result.target_path, path("Play.qivs"));
    EXPECT_FALSE(result.error.has_value());
    EXPECT_TRUE(result.details.empty());
    EXPECT_EQ(read(source), LEGACY);

    // Probing the same source separately must give the same ids and hash as the conversion did, so
    // they cannot be drawn at random on each call.
    const tarvo::models::SubtitleDocument probed = importer.probe(source);
    EXPECT_EQ(result.doc_uuid, probed.doc_uuid);
    EXPECT_EQ(result.online_script_id, probed.online_script_id);
    EXPECT_EQ(result.doc_hash, probed.doc_hash);
    const tarvo::models::SubtitleDocument converted = EnhancedScriptLoader().load_script(*result.target_path);
    EXPECT_EQ(converted.doc_uuid, probed.doc_uuid);
    EXPECT_EQ((*converted.cues)[0]->get_translation("en"), "One");

    const auto manifest = tarvo::persistence::load_script_manifest(*result.doc_uuid);
    EXPECT_NE(manifest.dump().find("Play.JSON"), std::string::npos);
}

// Older scripts may hold NaN or infinite timings; the file format keeps
// them, so the read-back check must find the converted file equal.
TEST_F(ImporterFixture, NonFiniteTimingsConvertAndReadBack) {
    // NaN is unequal to itself under IEEE rules, so a plain == on the timings would reject a
    // correct conversion.
    const QString source = write("timed.json", R"({"meta":{"title":"计时"},
        "cues":[{"id":1,"character":"A","line":"一","cue_start":NaN,"cue_end":Infinity},
                {"id":2,"character":"B","line":"二","cue_start":-Infinity,"cue_end":2.5}]})");
    const LegacyImportResult result = LegacyScriptImporter().convert(source);
    ASSERT_TRUE(result.succeeded()) << result.error.value_or("").toStdString();
    const QByteArray written = read(*result.target_path);
    EXPECT_TRUE(written.contains("\"cue_start\": NaN")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"cue_end\": Infinity"));
    EXPECT_TRUE(written.contains("\"cue_start\": -Infinity"));
}

TEST_F(ImporterFixture, SourceAndTargetNames) {
    LegacyScriptImporter importer;
    // The content is the same script the other tests convert; the .txt name alone makes convert
    // refuse it.
    const QString text_source = write("play.txt", LEGACY);
    const LegacyImportResult refused = importer.convert(text_source);
    EXPECT_EQ(refused.status, STATUS_ERROR);
    EXPECT_EQ(refused.error, QStringLiteral("不是旧版 Pelsa JSON 剧本（需要 .json 文件）: ") + text_source);
    EXPECT_FALSE(refused.target_path.has_value());
    EXPECT_EQ(importer.convert(path("missing.json")).status, STATUS_ERROR);

    const QString source = write("play.json", LEGACY);
    // A .qivs ending is kept as given, even in capitals. Other names get it appended, not swapped
    // in, so "out.json" becomes "out.json.qivs".
    EXPECT_EQ(importer.convert(source, path("out")).target_path, path("out.qivs"));
    EXPECT_EQ(importer.convert(source, path("out.json")).target_path, path("out.json.qivs"));
    EXPECT_EQ(importer.convert(source, path("OUT.QIVS")).target_path, path("OUT.QIVS"));

    // The link's path differs from the source's as text, so the check has to follow links.
    // Overwrite is asked for so that an existing target is not by itself a reason to stop.
    fs::create_symlink(source.toStdString(), path("link.qivs").toStdString());
    const LegacyImportResult same = importer.convert(source, path("link.qivs"), CONFLICT_OVERWRITE);
    EXPECT_EQ(same.error, QStringLiteral("输出路径不能与源文件相同"));
    EXPECT_EQ(read(source), LEGACY);
}

TEST_F(ImporterFixture, ConflictPolicies) {
    LegacyScriptImporter importer;
    // A line of its own gives this run's script its own store folder.
    QByteArray unique = LEGACY;
    unique.replace("\"二\"", "\"" + QUuid::createUuid().toByteArray() + "\"");
    const QString source = write("play.json", unique);
    const QString taken = write("play.qivs", "old");

    const LegacyImportResult cancelled = importer.convert(source);
    EXPECT_EQ(cancelled.status, STATUS_CANCELLED);
    EXPECT_EQ(cancelled.error, QStringLiteral("目标文件已存在，用户取消转换"));
    EXPECT_EQ(cancelled.target_path, taken);
    EXPECT_FALSE(cancelled.succeeded());
    EXPECT_EQ(read(taken), "old");

    write("play_1.qivs", "old1");
    // play_1 is taken, so rename gives play_2. That file then exists, and the unknown policy in
    // the next call also ends in a rename, giving play_3.
    EXPECT_EQ(importer.convert(source, std::nullopt, CONFLICT_RENAME).target_path, path("play_2.qivs"));
    EXPECT_EQ(importer.convert(source, std::nullopt, QStringLiteral("whatever")).status, STATUS_CONVERTED);
    EXPECT_TRUE(QFile::exists(path("play_3.qivs")));

    const LegacyImportResult overwritten = importer.convert(source, std::nullopt, CONFLICT_OVERWRITE);
    ASSERT_TRUE(overwritten.succeeded()) << overwritten.error.value_or("").toStdString();
    EXPECT_NE(read(taken), "old");
    const QString history = tarvo::persistence::get_script_history_dir(overwritten.doc_uuid);
    const QStringList copies = QDir(history).entryList({"play_backup_*.qivs"}, QDir::Files);
    // Exactly one copy is expected, which relies on the unique line keeping backups from other
    // runs out of this folder. Stopping here on a mismatch also protects copies[0] below.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(read(QDir(history).filePath(copies[0])), "old");
}

TEST_F(ImporterFixture, RenameCandidatesRunOut) {
    // Just the last suffix is split off, so the number goes after "a.b".
    const QString target = write("a.b.qivs", "x");
    EXPECT_EQ(LegacyScriptImporter::_find_free_target(target), path("a.b_1.qivs"));
    // With 1 to 999 all taken, the search ends in an exception instead of going on to 1000.
    for (int n = 1; n <= 999; ++n) write(QStringLiteral("a.b_%1.qivs").arg(n), "x");
    try {
        LegacyScriptImporter::_find_free_target(target);
        ADD_FAILURE();
    } catch (const TargetExistsError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("无法为 ") + target + QStringLiteral(" 找到可用的改名目标"));
    }
}

TEST_F(ImporterFixture, RollbackRespectsOtherWriters) {
    // New target: deleted when it is still the file written.
    const QString fresh = write("fresh.qivs", "mine");
    // The identity is captured right after the write, so it matches the file on disk. With no
    // backup to put back, undoing means deleting, and an empty return value means there is no
    // error to report.
    const auto mine = FileIdentityHint::capture(fresh);
    EXPECT_FALSE(LegacyScriptImporter::_rollback_target(fresh, std::nullopt, mine).has_value());
    EXPECT_FALSE(QFile::exists(fresh));

    // Overwritten target: the backup goes back over it.
    const QString target = write("t.qivs", "new");
    const QString backup = write("t_backup.qivs", "old");
    EXPECT_FALSE(LegacyScriptImporter::_rollback_target(target, backup, FileIdentityHint::capture(target)).has_value());
    EXPECT_EQ(read(target), "old");
    // The restore uses the backup up, so no second copy stays behind.
    EXPECT_FALSE(QFile::exists(backup));

    // Someone else rewrote the target: nothing is touched.
    const QString raced = write("r.qivs", "mine");
    auto written = FileIdentityHint::capture(raced);
    // Shifting the recorded size by one makes the file on disk look rewritten, without depending
    // on timestamp resolution.
    written.size += 1;
    const QString kept_backup = write("r_backup.qivs", "old");
    EXPECT_EQ(LegacyScriptImporter::_rollback_target(raced, kept_backup, written),
              QStringLiteral("转换校验失败，但目标文件在验证期间被外部修改；外部版本已保留，本次写入产物与备份均未触碰"));
    EXPECT_EQ(read(raced), "mine");
    EXPECT_TRUE(QFile::exists(kept_backup));
}
