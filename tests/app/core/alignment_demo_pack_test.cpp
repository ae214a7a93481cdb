// The demo pack's manifest as the console reads it, and the pack's script
// path, which must stay inside the pack folder whatever the manifest says.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/alignment_demo_pack.h"
#include "app/core/alignment_manager.h"

using tarvo::core::DemoPackError;
using tarvo::core::DemoPackManifest;
using tarvo::utils::Json;
using Code = DemoPackError::Code;

namespace {

// Checks how a demo pack's manifest is parsed from bytes or read from a folder, and how its script
// entry becomes a path, with tables that pair each hostile input with the error code it must
// raise. The helpers prepare the inputs: one puts a file on disk with the folders above it, the
// other makes a manifest that carries just a script value, so that the path test needs no parser.
// The last test covers cue texts and the registered demo functions, which it has to empty again
// before it ends.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE needs a void function and leaves only this helper; the calling test runs on with
    // the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Takes Json rather than a text, so that rows can pass null or a number as the script.
DemoPackManifest with_script(const Json& script) {
    DemoPackManifest manifest;
    manifest.script = script;
    return manifest;
}

}  // namespace

TEST(AlignmentDemoPack, ManifestKeys) {
    const DemoPackManifest full = tarvo::core::parse_demo_pack_manifest(
        R"({"name":"Hamlet","cue_lines_sha256":"ab12","script":"show.qivs","audio":{"file":"a.wav"}})");
    EXPECT_EQ(full.name, "Hamlet");
    EXPECT_EQ(full.cue_lines_sha256, "ab12");
    EXPECT_EQ(full.script, "show.qivs");
    // Missing keys are null, other kinds are kept as they are.
    const DemoPackManifest sparse = tarvo::core::parse_demo_pack_manifest(R"({"name":7})");
    // The number survives parsing, so the parser does not vouch for the kind of a value; whoever
    // uses a key must check it.
    EXPECT_EQ(sparse.name, 7);
    EXPECT_TRUE(sparse.cue_lines_sha256.is_null());
    EXPECT_TRUE(sparse.script.is_null());
}

TEST(AlignmentDemoPack, HostileManifestsAreRefusedWithTheirCode) {
    struct Row {
        const char* name;
        QByteArray bytes;
        Code code;
    };
    // The 200 nested arrays are well-formed JSON with an array at the root, so NOT_JSON instead of
    // NOT_OBJECT shows that depth is refused before the root's kind is judged. The large row is a
    // valid object as well: its text value alone has the full limit, and the 9 bytes before and 2
    // after it put the whole 11 bytes over.
    const std::vector<Row> rows = {
        {"not JSON", "{name:", Code::NOT_JSON},
        {"empty", "", Code::NOT_JSON},
        {"an array", "[1,2]", Code::NOT_OBJECT},
        {"a text", "\"pack\"", Code::NOT_OBJECT},
        {"not UTF-8", "{\"name\":\"\xff\xfe\"}", Code::NOT_UTF8},
        {"nested too deep", QByteArray(200, '[') + QByteArray(200, ']'), Code::NOT_JSON},
        {"too large", "{\"name\":\"" + QByteArray(tarvo::core::MAX_MANIFEST_BYTES, 'x') + "\"}", Code::TOO_LARGE},
    };
    for (const Row& row : rows) {
        try {
            tarvo::core::parse_demo_pack_manifest(row.bytes);
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test too.
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const DemoPackError& error) {
            EXPECT_EQ(error.code(), row.code) << row.name << ": " << error.what();
        }
    }
}

TEST(AlignmentDemoPack, ReadsTheManifestFileOfAFolder) {
    QTemporaryDir pack;
    EXPECT_FALSE(tarvo::core::demo_pack_has_manifest(pack.path()));
    EXPECT_FALSE(tarvo::core::demo_pack_has_manifest(QString()));
    // A folder named manifest.json is no manifest.
    QDir(pack.path()).mkdir(QStringLiteral("manifest.json"));
    EXPECT_FALSE(tarvo::core::demo_pack_has_manifest(pack.path()));
    QTemporaryDir other;
    write(other.filePath("manifest.json"), R"({"name":"Demo"})");
    EXPECT_TRUE(tarvo::core::demo_pack_has_manifest(other.path()));
    EXPECT_EQ(tarvo::core::read_demo_pack_manifest(other.path()).name, "Demo");
    try {
        // This folder was never created, so the code must be UNREADABLE and not one of the parse
        // codes.
        tarvo::core::read_demo_pack_manifest(pack.filePath("missing"));
        ADD_FAILURE() << "read a missing manifest";
    } catch (const DemoPackError& error) {
        EXPECT_EQ(error.code(), Code::UNREADABLE);
    }
}

TEST(AlignmentDemoPack, ScriptPathStaysInsideThePack) {
    QTemporaryDir root;
    // The pack sits one level below the temporary folder, which gives parent paths and links real
    // targets outside the pack.
    const QString pack = root.filePath("pack");
    QDir().mkpath(pack + "/scripts");
    write(pack + "/scripts/show.qivs", "{}");
    write(root.filePath("secret.qivs"), "{}");
    QDir().mkpath(root.filePath("elsewhere"));
    // The names of these links look harmless as text; a check has to follow them on disk to see
    // that they leave the pack.
    ASSERT_TRUE(QFile::link(root.filePath("secret.qivs"), pack + "/link_out.qivs"));
    ASSERT_TRUE(QFile::link(root.filePath("elsewhere"), pack + "/dir_out"));
    ASSERT_TRUE(QFile::link(pack + "/scripts/show.qivs", pack + "/link_in.qivs"));
    // gone.qivs is never created, so a check that follows links only to existing targets would
    // miss that this one points outside.
    ASSERT_TRUE(QFile::link(root.filePath("gone.qivs"), pack + "/dangling_out.qivs"));

    struct Row {
        const char* name;
        Json script;
        std::optional<QString> resolved;  // none: refused
        // Fits the rows refused for leaving the pack, which can then omit it; accepted rows never
        // compare it.
        Code code = Code::SCRIPT_OUTSIDE;
    };
    // In "scripts/../../secret.qivs" the first ".." returns to the pack and the second leaves it,
    // so counting from the start of the text matters. A good link resolves to its own path, not to
    // its target's. "./" cleans to the pack folder, which is no script, hence NO_SCRIPT and not
    // SCRIPT_OUTSIDE.
    const std::vector<Row> rows = {
        {"plain", "scripts/show.qivs", pack + "/scripts/show.qivs"},
        {"dot parts are cleaned", "./scripts/./show.qivs", pack + "/scripts/show.qivs"},
        {"Windows separators", "scripts\\show.qivs", pack + "/scripts/show.qivs"},
        {"not there yet", "later/new.qivs", pack + "/later/new.qivs"},
        {"link inside the pack", "link_in.qivs", pack + "/link_in.qivs"},
        {"parent", "../secret.qivs", std::nullopt},
        {"parent in the middle", "scripts/../../secret.qivs", std::nullopt},
        {"parent with Windows separators", "scripts\\..\\..\\secret.qivs", std::nullopt},
        {"absolute", (root.filePath("secret.qivs")).toStdString(), std::nullopt},
        {"drive letter", "C:\\show.qivs", std::nullopt},
        {"drive-relative", "C:show.qivs", std::nullopt},
        {"network share", "\\\\host\\share\\show.qivs", std::nullopt},
        {"link to a file outside", "link_out.qivs", std::nullopt},
        {"through a link to a folder outside", "dir_out/show.qivs", std::nullopt},
        {"dangling link outside", "dangling_out.qivs", std::nullopt},
        {"missing", nullptr, std::nullopt, Code::NO_SCRIPT},
        {"not a text", 3, std::nullopt, Code::NO_SCRIPT},
        {"blank", "  ", std::nullopt, Code::NO_SCRIPT},
        {"the pack folder itself", "./", std::nullopt, Code::NO_SCRIPT},
    };
    for (const Row& row : rows) {
        try {
            const QString resolved = tarvo::core::resolve_demo_pack_script(pack, with_script(row.script));
            // Must be fatal, because the next line dereferences the optional. It ends the whole
            // test, so later rows are not tried after a wrong acceptance.
            ASSERT_TRUE(row.resolved.has_value()) << row.name << ": accepted as " << resolved.toStdString();
            EXPECT_EQ(resolved, *row.resolved) << row.name;
        } catch (const DemoPackError& error) {
            // A good row that is refused fails here, and its message carries the reason given by
            // the error.
            EXPECT_FALSE(row.resolved.has_value()) << row.name << ": " << error.what();
            EXPECT_EQ(error.code(), row.code) << row.name;
        }
    }
}

TEST(AlignmentDemoFunctions, CueLinesAndRegistry) {
    tarvo::models::CueList cues{std::make_shared<tarvo::models::Cue>(1, QStringLiteral("A"), QStringLiteral("一")),
                                std::make_shared<tarvo::models::Cue>(2, std::nullopt, QStringLiteral("two"))};
    EXPECT_EQ(tarvo::core::CueAdapter(cues).cue_lines(), (QStringList{QStringLiteral("一"), QStringLiteral("two")}));

    // Holds only while nothing has been registered earlier in the same process.
    EXPECT_FALSE(tarvo::core::alignment_demo_functions().available()) << "no runtime in this build";
    tarvo::core::register_alignment_demo_functions(
        {[] { return QStringLiteral("/packs/demo"); }, [](const QStringList& lines) { return lines.join('|'); }});
    const tarvo::core::AlignmentDemoFunctions demo = tarvo::core::alignment_demo_functions();
    ASSERT_TRUE(demo.available());
    EXPECT_EQ(demo.default_demo_pack_dir(), QStringLiteral("/packs/demo"));
    // The registered function joins the lines with a bar, so "a|b" proves that the whole list
    // arrived in order.
    EXPECT_EQ(demo.cue_lines_sha256({"a", "b"}), QStringLiteral("a|b"));
    // Registering an empty set takes the functions away again; otherwise they would stay for tests
    // that run later in this process.
    tarvo::core::register_alignment_demo_functions({});
    EXPECT_FALSE(tarvo::core::alignment_demo_functions().available());
}
