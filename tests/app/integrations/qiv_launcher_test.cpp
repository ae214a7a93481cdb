// Finding and starting the companion editor, with a fake registry, a fake
// process starter and real files in a temporary folder.
#include "app/integrations/qiv_launcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"

namespace tarvo::integrations::qiv {
namespace {

using testing::ScopedEnv;

// An in-memory registry. Values and subkey lists are stored apart: set() does not register its
// subkey in keys, so a test that relies on enumeration has to fill keys as well.
class FakeRegistry : public RegistryAccess {
public:
    std::map<QString, RegValue> values;  // "hive|view|subkey|name"
    std::map<QString, QStringList> keys;  // "hive|view|subkey"
    std::optional<RegValue> read(const QString& hive, const QString& subkey, const QString& name,
                                 const QString& view) override {
        // The view comes second in the map key although it is the last argument. For a key's
        // unnamed default value the name is empty and the map key ends in a bar.
        const auto it = values.find(hive + '|' + view + '|' + subkey + '|' + name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    QStringList subkeys(const QString& hive, const QString& subkey, const QString& view) override {
        // An unknown key gives an empty list; the lookup also adds that empty entry to the map,
        // which does not change later answers.
        return keys[hive + '|' + view + '|' + subkey];
    }
    void set(const char* hive, const char* view, const QString& subkey, const QString& name, RegValue v) {
        values[QString::fromLatin1(hive) + '|' + view + '|' + subkey + '|' + name] = std::move(v);
    }
};

// Installs the fake registry for one test. The destructor body runs before the member is
// destroyed, so the global pointer is cleared while the registry still exists. It also resets the
// macOS switch and the LaunchServices lookup, which tests set themselves, so these do not carry
// over into the next test.
struct RegistryScope {
    FakeRegistry registry;
    RegistryScope() { set_registry_access(&registry); }
    ~RegistryScope() {
        set_registry_access(nullptr);
        set_macos_sources_enabled(std::nullopt);
        set_launch_services_lookup({});
    }
};

QString make_file(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    // The name may contain folders, such as "Tarvo/TarvoEditor.exe", and QFile does not create
    // them.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return path;
}

// Builds the least that can pass for a macOS bundle: a folder with Contents/Info.plist. A second
// call with the same name replaces the property list, which lets a test change the identifier in
// place.
QString make_bundle(const QTemporaryDir& dir, const QString& name, const QByteArray& plist) {
    const QString bundle = dir.filePath(name);
    QDir().mkpath(bundle + "/Contents");
    // A null array leaves the property list out, while an empty one that is not null would write
    // an empty file.
    if (!plist.isNull()) {
        QFile f(bundle + "/Contents/Info.plist");
        f.open(QIODevice::WriteOnly);
        f.write(plist);
    }
    return bundle;
}

// The extra XML goes unescaped into the top dictionary, so it has to consist of complete key and
// value pairs.
QByteArray info_plist(const char* id, const char* intents_xml = "") {
    return QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>") + id +
           "</string>" + intents_xml + "</dict></plist>";
}

// Stands in for the process starter and keeps what the last accepted start was given. The starter
// it hands out points back to this object, so the recorder must outlive it.
struct Recorder {
    QStringList argv;
    std::optional<QString> cwd;
    std::map<QString, QString> env;
    bool refuse = false;
    ProcessStarter starter() {
        return [this](const QStringList& a, const std::optional<QString>& c, const std::map<QString, QString>& e) {
            // Throws before anything is stored, so a refused start leaves the values of the
            // previous one in place.
            if (refuse) throw std::runtime_error("PermissionError: denied");
            argv = a;
            cwd = c;
            env = e;
        };
    }
};

TEST(QivTextRoutines, CommandsIconsAndPaths) {
    ScopedEnv home_var("QIV_TEST_DIR", QByteArray("/opt/x"));
    ScopedEnv unset("QIV_TEST_UNSET");
    struct Row {
        const char* raw;
        // What the same text yields when read as a command line and as an icon entry; no value
        // means no executable is found in it.
        std::optional<const char*> command, icon;
    };
    // A quoted command ends at the next quote; if that quote is missing, the rest is kept, " %1"
    // included. An unquoted one is cut after ".exe" in any letter case, but not inside a longer
    // name: in "C:\a.exe_b\c.exe x" the first ".exe" is followed by "_", so the cut comes after
    // "c.exe". Without ".exe" the first word counts, as in "rundll32". An icon entry loses a
    // trailing index such as ",0" or ", -101", but the comma in "Tarvo,v2" stays. What remains
    // must end in ".exe", so "icon.ico" yields nothing.
    const Row rows[] = {
        {R"("C:\Program Files\Tarvo\TarvoEditor.exe" "%1")", "C:\\Program Files\\Tarvo\\TarvoEditor.exe",
         "C:\\Program Files\\Tarvo\\TarvoEditor.exe"},
        {R"(C:\Program Files\Tarvo\TarvoEditor.exe --open "%1")", "C:\\Program Files\\Tarvo\\TarvoEditor.exe",
         std::nullopt},
        {R"(C:\Tools\QIV.EXE %1)", "C:\\Tools\\QIV.EXE", std::nullopt},
        {R"("C:\Tarvo\TarvoEditor.exe %1)", "C:\\Tarvo\\TarvoEditor.exe %1", std::nullopt},
        {R"(rundll32 shell32.dll)", "rundll32", std::nullopt},
        {R"(C:\a.exe_b\c.exe x)", "C:\\a.exe_b\\c.exe", std::nullopt},
        {R"(C:\Tarvo\TarvoEditor.exe,0)", "C:\\Tarvo\\TarvoEditor.exe", "C:\\Tarvo\\TarvoEditor.exe"},
        {R"(C:\Tarvo\TarvoEditor.exe, -101 )", "C:\\Tarvo\\TarvoEditor.exe", "C:\\Tarvo\\TarvoEditor.exe"},
        {R"(C:\Tarvo,v2\TarvoEditor.exe)", "C:\\Tarvo,v2\\TarvoEditor.exe", "C:\\Tarvo,v2\\TarvoEditor.exe"},
        {R"(C:\Tarvo\icon.ico)", "C:\\Tarvo\\icon.ico", std::nullopt},
    };
    for (const Row& row : rows) {
        const RegValue value = QString::fromLatin1(row.raw);
        EXPECT_EQ(_executable_from_command(value), row.command ? std::optional<QString>(QString::fromLatin1(*row.command)) : std::nullopt)
            << row.raw;
        EXPECT_EQ(_executable_from_icon(value), row.icon ? std::optional<QString>(QString::fromLatin1(*row.icon)) : std::nullopt)
            << row.raw;
    }
    // Quotes and spaces are stripped from both ends, however they are mixed, while the space
    // inside the path stays.
    EXPECT_EQ(_clean_path(QStringLiteral("  \"\"/opt/a b\"  ")), QStringLiteral("/opt/a b"));
    EXPECT_EQ(_clean_path(QStringLiteral("${QIV_TEST_DIR}/e")), QStringLiteral("/opt/x/e"));
    // An unknown variable stays as written. Replacing it with nothing would give "/e", a different
    // and absolute path.
    EXPECT_EQ(_clean_path(QStringLiteral("$QIV_TEST_UNSET/e")), QStringLiteral("$QIV_TEST_UNSET/e"));
    EXPECT_FALSE(_clean_path(QStringLiteral(" \" \" ")));
    // A value that is not text is no path. The list in the next check is refused as well, although
    // its single entry would do as an executable.
    EXPECT_FALSE(_clean_path(std::optional<RegValue>(qint64{5})));
    EXPECT_FALSE(_executable_from_command(std::optional<RegValue>(QStringList{QStringLiteral("a.exe")})));
}

TEST(QivLookup, WithoutARegistryOnlyTheOverrideCounts) {
    RegistryScope scope;
    set_registry_access(nullptr);  // the platform's: none on this system
    // Given without a value, so that an override set on the machine running the test does not
    // supply a location.
    ScopedEnv env(ENV_OVERRIDE);
    EXPECT_TRUE(_from_contract().empty());
    EXPECT_TRUE(_from_uninstall().empty());
    EXPECT_TRUE(_from_protocol().empty());
    EXPECT_TRUE(_from_association().empty());
    QStringList rejected;
    EXPECT_FALSE(find_qiv_executable(&rejected));
    // Nothing was found and nothing refused: the rejected list names candidates that failed, not
    // sources that were empty.
    EXPECT_TRUE(rejected.isEmpty());
    // The starter fails the test if it is called, because a missing editor has to be reported
    // without an attempt to start anything.
    const QivLaunchResult result = launch_qiv(QStringLiteral("import"), [](auto&&...) { FAIL(); });
    EXPECT_EQ(result.status, QLatin1String(NOT_INSTALLED));
    EXPECT_EQ(result.reason, QStringLiteral("no Qiv registration found"));
    EXPECT_FALSE(result.launched());
}

TEST(QivLookup, StaleRegistrationsAreRejectedInSourceOrder) {
    RegistryScope scope;
    QTemporaryDir dir;
    const QString editor = make_file(dir, QStringLiteral("Tarvo/TarvoEditor.exe"));
    // An override has to be an absolute path. A bad one is noted and the search moves on instead
    // of stopping there.
    ScopedEnv env(ENV_OVERRIDE, QByteArray("relative/editor"));
    FakeRegistry& r = scope.registry;
    r.set(HKCU, VIEW_DEFAULT, QString::fromLatin1(CONTRACT_KEY), QString::fromLatin1(CONTRACT_VALUE), QStringLiteral("/gone/TarvoEditor.exe"));
    const QString root = QString::fromLatin1(UNINSTALL_ROOT);
    // The subkeys are listed by hand because the values set below do not make them enumerable.
    r.keys[QStringLiteral("HKLM|64|") + root] = {QStringLiteral("{other}"), QStringLiteral("{tarvo}")};
    r.set(HKLM, VIEW_64, root + "\\{other}", QStringLiteral("DisplayName"), QStringLiteral("Qiv Viewer"));
    r.set(HKLM, VIEW_64, root + "\\{other}", QStringLiteral("InstallLocation"), dir.filePath(QStringLiteral("Tarvo")));
    // The name is accepted with surrounding spaces and with a version after it, so an update of
    // the editor does not hide its entry.
    r.set(HKLM, VIEW_64, root + "\\{tarvo}", QStringLiteral("DisplayName"), QStringLiteral("  Tarvo Editor 2.1.0-beta "));
    // This icon names an uninstaller instead of the editor. No rejection is expected for it; the
    // path has to come from the install location.
    r.set(HKLM, VIEW_64, root + "\\{tarvo}", QStringLiteral("DisplayIcon"), QStringLiteral("\"/x/Uninstall.exe\",0"));
    // InstallLocation holds a folder, so the editor's file name has to be added to it. The slash
    // at the end must not be doubled in the resulting path.
    r.set(HKLM, VIEW_64, root + "\\{tarvo}", QStringLiteral("InstallLocation"), dir.filePath(QStringLiteral("Tarvo")) + "/");

    QStringList rejected;
    const std::optional<QivLocation> found = find_qiv_executable(&rejected);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, editor);
    EXPECT_EQ(found->source, QLatin1String(SOURCE_UNINSTALL));
    EXPECT_EQ(found->hive, QLatin1String(HKLM));
    EXPECT_EQ(found->view, QLatin1String(VIEW_64));
    // The reasons keep the order in which the sources were tried, with the source's name in front:
    // first the override, then the contract.
    EXPECT_EQ(rejected, (QStringList{QStringLiteral("env: not an absolute path: relative/editor"),
                                     QStringLiteral("contract: missing: /gone/TarvoEditor.exe")}));
}

TEST(QivLookup, ContractHivesViewsAndAssociations) {
    RegistryScope scope;
    FakeRegistry& r = scope.registry;
    const QString key = QString::fromLatin1(CONTRACT_KEY), value = QString::fromLatin1(CONTRACT_VALUE);
    r.set(HKCU, VIEW_DEFAULT, key, value, QStringLiteral("/a"));
    r.set(HKLM, VIEW_64, key, value, QStringLiteral("/b"));
    r.set(HKLM, VIEW_32, key, value, QStringLiteral("/c"));
    // A number is not a path, so the four entries give three locations. The paths themselves need
    // not exist: gathering candidates does not check files, which happens later in
    // find_qiv_executable().
    r.set(HKLM, VIEW_DEFAULT, key, value, qint64{7});
    const std::vector<QivLocation> contract = _from_contract();
    ASSERT_EQ(contract.size(), 3u);
    EXPECT_EQ(contract[0], (QivLocation{QStringLiteral("/a"), QStringLiteral("contract"), QStringLiteral("HKCU"), QStringLiteral("default")}));
    EXPECT_EQ(contract[2], (QivLocation{QStringLiteral("/c"), QStringLiteral("contract"), QStringLiteral("HKLM"), QStringLiteral("32")}));

    // The empty name addresses the key's default value, which is where Windows keeps the command
    // of a shell verb.
    r.set(HKCU, VIEW_DEFAULT, QStringLiteral("Software\\Classes\\qiv\\shell\\open\\command"), QString(), QStringLiteral("\"/p/Qiv.exe\" \"%1\""));
    EXPECT_TRUE(_from_protocol().empty());  // no "URL Protocol" marker
    // The marker counts by being present; its text is empty here.
    r.set(HKCU, VIEW_DEFAULT, QStringLiteral("Software\\Classes\\qiv"), QStringLiteral("URL Protocol"), QString());
    ASSERT_EQ(_from_protocol().size(), 1u);
    EXPECT_EQ(_from_protocol()[0].path, QStringLiteral("/p/Qiv.exe"));

    // The association takes two steps: the default value of ".qiv" names a class, and that class
    // holds the command. The spaces around "Tarvo.Doc" have to be trimmed, or the second key would
    // not be found.
    r.set(HKCU, VIEW_DEFAULT, QStringLiteral("Software\\Classes\\.qiv"), QString(), QStringLiteral(" Tarvo.Doc "));
    r.set(HKCU, VIEW_DEFAULT, QStringLiteral("Software\\Classes\\Tarvo.Doc\\shell\\open\\command"), QString(), QStringLiteral("/p/notepad.exe %1"));
    EXPECT_TRUE(_from_association().empty());  // another program claims the type
    // Replaces the command stored under the same key. With the editor's own file name in it, the
    // association becomes a candidate.
    r.set(HKCU, VIEW_DEFAULT, QStringLiteral("Software\\Classes\\Tarvo.Doc\\shell\\open\\command"), QString(), QStringLiteral("/p/TarvoEditor.exe %1"));
    ASSERT_EQ(_from_association().size(), 1u);
}

// Arguments declared for an intent are accepted or dropped as a whole. A bad declaration does not
// prevent the start; the editor then runs without arguments.
TEST(QivLaunch, ContractIntentArgumentsAreValidatedWhole) {
    RegistryScope scope;
    QTemporaryDir dir;
    const QString editor = make_file(dir, QStringLiteral("bin/TarvoEditor.exe"));
    FakeRegistry& r = scope.registry;
    r.set(HKLM, VIEW_32, QString::fromLatin1(CONTRACT_KEY), QString::fromLatin1(CONTRACT_VALUE), editor);
    const QString intents = QString::fromLatin1(CONTRACT_KEY) + "\\Intents";
    struct Row {
        const char* name;
        std::optional<RegValue> declared;
        QStringList expected;
    };
    const QString long_arg(256, 'a');
    // The limits are eight entries of up to 256 characters: eight with 256 pass, nine short ones
    // fail, and so does a single one with 257. In the "empty text" row the valid "a" is dropped
    // along with its empty neighbour. A character with code zero is refused, as is a number in
    // place of text.
    const Row rows[] = {
        {"single text", RegValue(QStringLiteral("--import")), {QStringLiteral("--import")}},
        {"multi string", RegValue(QStringList{QStringLiteral("--mode"), QStringLiteral("import")}), {QStringLiteral("--mode"), QStringLiteral("import")}},
        {"eight of 256", RegValue(QStringList(8, long_arg)), QStringList(8, long_arg)},
        {"nine", RegValue(QStringList(9, QStringLiteral("a"))), {}},
        {"257 chars", RegValue(QStringList{QString(257, 'a')}), {}},
        {"empty text", RegValue(QStringList{QStringLiteral("a"), QString()}), {}},
        {"nul", RegValue(QStringList{QStringLiteral("a") + QChar(0)}), {}},
        {"number", RegValue(qint64{3}), {}},
        {"undeclared", std::nullopt, {}},
    };
    for (const Row& row : rows) {
        // Removes what the previous row declared. Without this the "undeclared" row would still
        // see the number left by the row before it.
        r.values.erase(QStringLiteral("HKLM|32|") + intents + "|import");
        if (row.declared) r.set(HKLM, VIEW_32, intents, QStringLiteral("import"), *row.declared);
        Recorder rec;
        const QivLaunchResult result = launch_qiv(QStringLiteral("import"), rec.starter());
        EXPECT_TRUE(result.launched()) << row.name;
        EXPECT_EQ(result.arguments, row.expected) << row.name;
        EXPECT_EQ(rec.argv, QStringList{editor} + row.expected) << row.name;
        // The editor starts in its own folder, not in the working folder of the calling program.
        EXPECT_EQ(rec.cwd, dir.filePath(QStringLiteral("bin"))) << row.name;
    }
    // The override never receives declared arguments.
    ScopedEnv env(ENV_OVERRIDE, editor.toUtf8());
    Recorder rec;
    EXPECT_TRUE(launch_qiv(QStringLiteral("import"), rec.starter()).arguments.isEmpty());
    EXPECT_EQ(rec.argv, QStringList{editor});
    // A start without an intent is allowed and simply opens the editor.
    EXPECT_TRUE(launch_qiv(std::nullopt, rec.starter()).launched());
}

TEST(QivLaunch, RefusedStartAndChildEnvironment) {
    RegistryScope scope;
    QTemporaryDir dir;
    const QString editor = make_file(dir, QStringLiteral("TarvoEditor"));
    // The override is put in quotes on purpose; the result below must name the plain path, so it
    // is cleaned like a registry value.
    ScopedEnv env(ENV_OVERRIDE, ("\"" + editor + "\"").toUtf8());
    ScopedEnv qt("qt_qpa_fake", QByteArray("1"));
    ScopedEnv keep("QIV_TEST_KEEP", QByteArray("yes"));
    Recorder rec;
    ASSERT_TRUE(launch_qiv(QStringLiteral("import"), rec.starter()).launched());
    // The child must not inherit the Qt variable, here in lower case, while unrelated variables
    // pass through. The check uses count() because operator[] would insert the missing name.
    EXPECT_EQ(rec.env.count(QStringLiteral("qt_qpa_fake")), 0u);
    EXPECT_EQ(rec.env[QStringLiteral("QIV_TEST_KEEP")], QStringLiteral("yes"));
    rec.refuse = true;
    testing::LogCapture log;
    // An exception from the starter becomes a result with status FAILED, and its text becomes the
    // reason unchanged. Executable and source stay filled in, so the caller can tell which
    // registration failed to start.
    const QivLaunchResult failed = launch_qiv(QStringLiteral("import"), rec.starter());
    EXPECT_EQ(failed.status, QLatin1String(FAILED));
    EXPECT_EQ(failed.executable, editor);
    EXPECT_EQ(failed.source, QLatin1String(SOURCE_ENV));
    EXPECT_EQ(failed.reason, QStringLiteral("PermissionError: denied"));
    EXPECT_EQ(log.count_containing(QStringLiteral("Starting Qiv failed (")), 1);

    // Real starts: a runnable program is launched detached; a file without
    // execute permission is refused by the system and reported, not thrown.
    ScopedEnv runnable(ENV_OVERRIDE, QByteArray("/bin/true"));
    // No starter is passed from here on, so the built-in one runs and a process is really started.
    EXPECT_TRUE(launch_qiv(QString()).launched());
    // This is the file from make_file(), which holds a single "x" and was created without execute
    // permission.
    runnable.set(editor.toUtf8());
    const QivLaunchResult refused = launch_qiv(QString());
    EXPECT_EQ(refused.status, QLatin1String(FAILED));
    // A refusal by the system is reported with the prefix "OSError: "; the rest of the text
    // depends on the system and is not compared.
    EXPECT_TRUE(refused.reason.startsWith(QStringLiteral("OSError: "))) << refused.reason.toStdString();
}

TEST(QivLaunch, BundlesStartThroughOpenWithTheirDeclaredArguments) {
    RegistryScope scope;
    // Turns the macOS sources on whatever the platform, so the test does not need a Mac.
    set_macos_sources_enabled(true);
    QTemporaryDir dir;
    // In a bundle the declared arguments sit in the property list, under the intent's name as an
    // array of texts, instead of in the registry.
    const QString bundle = make_bundle(
        dir, QStringLiteral("Tarvo Editor.app"),
        info_plist(MACOS_BUNDLE_ID, "<key>TarvoEditorIntents</key><dict><key>import</key><array><string>--import</string>"
                                    "<string>--new</string></array></dict>"));
    // The lookup is kept beyond this statement, so it holds its own copy of the path. The slash at
    // the end of its answer is there on purpose: it has to survive into the command line.
    set_launch_services_lookup([bundle](const QString& id) -> std::optional<QString> {
        EXPECT_EQ(id, QLatin1String(MACOS_BUNDLE_ID));
        return bundle + "/";
    });
    Recorder rec;
    const QivLaunchResult result = launch_qiv(QStringLiteral("import"), rec.starter());
    ASSERT_TRUE(result.launched());
    EXPECT_EQ(result.source, QLatin1String(SOURCE_LAUNCH_SERVICES));
    // A bundle is a folder and cannot be executed directly, so it is handed to open. What follows
    // "--args" goes to the application instead of to open itself.
    EXPECT_EQ(rec.argv, (QStringList{QStringLiteral("/usr/bin/open"), QStringLiteral("-a"), bundle + "/",
                                     QStringLiteral("--args"), QStringLiteral("--import"), QStringLiteral("--new")}));
    // The working folder is the one that contains the bundle; the slash at the end of the path
    // must not turn it into the bundle itself.
    EXPECT_EQ(rec.cwd, dir.path());
    launch_qiv(QStringLiteral("export"), rec.starter());
    // Nothing is declared for "export", so "--args" is left out together with the arguments.
    EXPECT_EQ(rec.argv, (QStringList{QStringLiteral("/usr/bin/open"), QStringLiteral("-a"), bundle + "/"}));

    // LaunchServices unreachable: only its own source is lost.
    set_launch_services_lookup({});
    EXPECT_TRUE(_from_app_folders().empty());  // the bundle is not in an application folder
    // The folder exists but has no property list, so the reason differs from the one for a path
    // that is missing altogether. Both messages repeat the path as it was given, including the
    // slash at the end.
    const QString broken = make_bundle(dir, QStringLiteral("Broken.APP"), QByteArray());
    EXPECT_EQ(_usable(broken + "/").second, QStringLiteral("not an application bundle: ") + broken + "/");
    EXPECT_EQ(_usable(dir.filePath(QStringLiteral("none.app"))).second,
              QStringLiteral("missing: ") + dir.filePath(QStringLiteral("none.app")));
}


TEST(QivLookup, ApplicationFolderBundlesNeedTheEditorsIdentifier) {
    RegistryScope scope;
    set_macos_sources_enabled(true);
    QTemporaryDir home;
    // Points the user's application folder into the temporary directory, so the bundle built below
    // lies where the search looks.
    ScopedEnv home_var("HOME", home.path().toUtf8());
    EXPECT_EQ(_app_folders(), (QStringList{QStringLiteral("/Applications"), home.filePath(QStringLiteral("Applications"))}));
    const QString bundle = make_bundle(home, QStringLiteral("Applications/Tarvo Editor.app"), info_plist("com.example.Other"));
    // Another identifier, or an array at the top: no candidate and no rejection.
    EXPECT_TRUE(_from_app_folders().empty());
    QFile array(bundle + "/Contents/Info.plist");
    // The array is well-formed but has no dictionary to hold an identifier, so parsing succeeds
    // and the bundle still has to be refused.
    ASSERT_TRUE(array.open(QIODevice::WriteOnly | QIODevice::Truncate));
    array.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    array.close();
    EXPECT_TRUE(_from_app_folders().empty());
    // Gathering skips such a bundle silently, whereas checking the path directly gives a reason.
    EXPECT_EQ(_usable(bundle).second, QStringLiteral("not an application bundle: ") + bundle);
    // The identifier must match exactly, letter case included.
    make_bundle(home, QStringLiteral("Applications/Tarvo Editor.app"), info_plist("com.quenbro.tarvoeditor"));
    EXPECT_TRUE(_from_app_folders().empty());
    make_bundle(home, QStringLiteral("Applications/Tarvo Editor.app"), info_plist(MACOS_BUNDLE_ID));
    const std::vector<QivLocation> found = _from_app_folders();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, bundle);
    EXPECT_EQ(found[0].source, QLatin1String(SOURCE_APP_FOLDER));
    // Hive and view belong to registry sources, so a location found in a folder has none.
    EXPECT_FALSE(found[0].hive.has_value());
    // A LaunchServices query that fails costs only its own source.
    set_launch_services_lookup([](const QString&) -> std::optional<QString> { throw std::runtime_error("no AppKit"); });
    QStringList rejected;
    const std::optional<QivLocation> location = find_qiv_executable(&rejected);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->source, QLatin1String(SOURCE_APP_FOLDER));
    // A source that fails to answer has not offered a candidate, so nothing is added to the
    // rejected list.
    EXPECT_TRUE(rejected.isEmpty());
    // On other platforms the two sources find nothing.
    set_macos_sources_enabled(false);
    EXPECT_TRUE(_from_app_folders().empty());
    // The bundle is still in place and the fake registry is empty, so switching the macOS sources
    // off must be enough to lose the editor.
    EXPECT_FALSE(find_qiv_executable().has_value());
}

}  // namespace
}  // namespace tarvo::integrations::qiv
