/*
 * Runs the import of an old JSON script into a .qivs file, with the dialogs replaced by callbacks
 * that record and answer. The flow checks the source, asks for a target, asks again if that target
 * exists, then converts and reports. It returns the written path, or no value when the user
 * cancels or the source is refused. Real files in a temporary directory show what was written and
 * that the source keeps its bytes.
 */
#include "app/views/legacy_json_import_flow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"

using tarvo::views::LegacyImportDialogs;
using tarvo::views::prompt_legacy_json_import;

namespace {

// The two raw literals join into one JSON text with no line break between them: one cue with one
// translation.
const char* const LEGACY =
    R"({"meta":{"title":"Old","language":["en"]},"style":{},)"
    R"("cues":[{"id":1,"character":"A","line":"一","translation":{"en":"One"}}]})";

// Records what the flow showed and answers its dialogs as scripted.
struct Script {
    // Removed together with the Script, so paths handed out are usable only while it lives.
    QTemporaryDir dir;
    QString chosen;  // the save dialog's answer; empty cancels
    // Cancel by default, so a conflict that a test did not expect ends without a result instead of
    // overwriting a file.
    LegacyImportDialogs::ConflictChoice conflict = LegacyImportDialogs::ConflictChoice::Cancel;
    // One entry per message box, "critical|title|text" or "info|title", in the order shown.
    QStringList shown;
    // Stays empty when the save dialog was never opened.
    QString initial_target;
    int conflicts_asked = 0;

    Script() { tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh")); }
    QString path(const QString& name) const { return dir.filePath(name); }
    // The file is closed on return, so the bytes are on disk before the caller uses the path.
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path(name);
    }
    QByteArray read(const QString& file) const {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // The callbacks capture this and read the answers when called, so the Script must outlive the
    // returned object.
    LegacyImportDialogs dialogs() {
        LegacyImportDialogs d;
        d.get_save_file_name = [this](QWidget*, const QString&, const QString& initial, const QString&) {
            initial_target = initial;
            return chosen;
        };
        d.ask_conflict = [this](QWidget*, const QString&) {
            ++conflicts_asked;
            return conflict;
        };
        d.show_critical = [this](QWidget*, const QString& title, const QString& text) {
            // The two-argument form of arg fills both places in one pass, so a percent sign in the
            // title is not taken for a place marker.
            shown << QStringLiteral("critical|%1|%2").arg(title, text);
        };
        d.show_information = [this](QWidget*, const QString& title, const QString&) {
            shown << QStringLiteral("info|%1").arg(title);
        };
        return d;
    }
};

}  // namespace

TEST(LegacyJsonImportFlow, ConvertsToTheChosenNameAndKeepsTheSource) {
    Script s;
    const QString source = s.write("play.json", LEGACY);
    s.chosen = s.path("converted");  // no extension: ".qivs" is added
    const auto result = prompt_legacy_json_import(source, nullptr, s.dialogs());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, s.path("converted.qivs"));
    // The suggested name swaps the source's extension: play.json becomes play.qivs.
    EXPECT_EQ(s.initial_target, s.path("play.qivs"));
    EXPECT_EQ(s.shown, QStringList{"info|转换完成"});
    EXPECT_EQ(s.read(source), QByteArray(LEGACY));
    EXPECT_TRUE(QFile::exists(*result));
}

TEST(LegacyJsonImportFlow, CancelsAndRefusals) {
    Script s;
    const QString source = s.write("play.json", LEGACY);
    s.chosen.clear();
    EXPECT_FALSE(prompt_legacy_json_import(source, nullptr, s.dialogs()));
    EXPECT_TRUE(s.shown.isEmpty()) << "a cancelled save dialog shows nothing";

    // An existing target answered with cancel converts nothing.
    const QString existing = s.write("taken.qivs", "keep");
    s.chosen = existing;
    EXPECT_FALSE(prompt_legacy_json_import(source, nullptr, s.dialogs()));
    EXPECT_EQ(s.conflicts_asked, 1);
    EXPECT_EQ(s.read(existing), QByteArray("keep"));

    // Renaming writes the first free name beside it.
    s.conflict = LegacyImportDialogs::ConflictChoice::Rename;
    const auto renamed = prompt_legacy_json_import(source, nullptr, s.dialogs());
    ASSERT_TRUE(renamed.has_value());
    // taken.qivs exists and taken_1.qivs does not, so counting stops at 1.
    EXPECT_EQ(*renamed, s.path("taken_1.qivs"));
    EXPECT_EQ(s.read(existing), QByteArray("keep"));

    // A file that is no legacy script fails before any target is asked for.
    const QString text_file = s.write("notes.txt", LEGACY);
    // The earlier runs filled both records; clearing them lets the checks below speak for this run
    // alone.
    s.shown.clear();
    s.initial_target.clear();
    // The bytes are the same valid script as before and only the .txt name differs, so the name
    // alone is enough for a refusal.
    EXPECT_FALSE(prompt_legacy_json_import(text_file, nullptr, s.dialogs()));
    ASSERT_EQ(s.shown.size(), 1);
    EXPECT_TRUE(s.shown[0].startsWith("critical|导入旧版剧本失败|所选文件不是可识别的 Pelsa 旧版剧本："));
    EXPECT_TRUE(s.initial_target.isEmpty());
}

TEST(LegacyJsonImportFlow, ChoosingTheLegacyFileItselfNeverOverwritesIt) {
    Script s;
    const QString source = s.write("play.json", LEGACY);
    s.chosen = source;
    const auto result = prompt_legacy_json_import(source, nullptr, s.dialogs());
    ASSERT_TRUE(result.has_value());
    // The extension is added to the full name instead of replacing .json, which moves the target
    // away from the source.
    EXPECT_EQ(*result, s.path("play.json.qivs"));
    EXPECT_EQ(s.read(source), QByteArray(LEGACY));
}

TEST(LegacyJsonImportFlow, OverwriteReplacesTheChosenTargetAndReturnsIt) {
    Script s;
    const QString source = s.write("play.json", LEGACY);
    const QString existing = s.write("Stage.QIVS", "old bytes");  // the script extension in capitals stays
    s.chosen = existing;
    s.conflict = LegacyImportDialogs::ConflictChoice::Overwrite;
    const auto result = prompt_legacy_json_import(source, nullptr, s.dialogs());
    ASSERT_TRUE(result.has_value());
    // The extension is compared without regard to case; otherwise the target would become
    // Stage.QIVS.qivs and no conflict would arise.
    EXPECT_EQ(*result, existing);
    EXPECT_EQ(s.conflicts_asked, 1);
    EXPECT_NE(s.read(existing), QByteArray("old bytes"));
    EXPECT_EQ(s.read(source), QByteArray(LEGACY));
    EXPECT_EQ(s.shown, QStringList{"info|转换完成"});
}
