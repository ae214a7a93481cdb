// The LGPL scan of a build: its record helpers, the Qt scan and the whole
// scan with its uncovered-library check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/utils/third_party_notices.h"

namespace tarvo::utils {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        static int counter = 0;
        path = fs::temp_directory_path() / ("tarvo_lgpl_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // The default content is for files where only the name matters to the scan.
    fs::path write(const std::string& rel, const std::string& bytes = "x") const {
        fs::path p = path / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

std::string core_bytes(const std::string& version) {
    // The length of 6 is needed because the literal holds zero bytes, at which a plain conversion
    // would stop. The literal is split because E is a hex digit and would otherwise join the \x7f
    // escape.
    return std::string("\x7f" "ELF\0\0", 6) + "This is Qt " + version + " (x86_64-little_endian-lp64 shared) build";
}

const NoticesSettings& settings() { return default_notices_settings(); }
const std::string& main_package() { return settings().qt_distributions[0]; }

ShownPath relative_to(const fs::path& base) {
    // The base is captured by value, so the returned function does not depend on the caller's path
    // staying alive.
    return [base](const fs::path& p) { return p.lexically_relative(base).generic_string(); };
}

// ---- record helpers ------------------------------------------------------------------

TEST(LgplRecordTest, Listing) {
    std::vector<std::string> paths;
    for (int i = 0; i < 25; ++i) paths.push_back("lib" + std::to_string(100 + i));
    EXPECT_EQ(listing({paths.begin(), paths.begin() + 24}).size(), 24u);
    std::vector<std::string> repeated(paths.begin(), paths.begin() + 24);
    // 30 entries but only 24 distinct ones: repeats go before the limit is applied, so nothing is
    // cut.
    repeated.insert(repeated.end(), paths.begin(), paths.begin() + 6);
    EXPECT_EQ(listing(repeated).size(), 24u);
    auto cut = listing(paths);
    ASSERT_EQ(cut.size(), 25u);
    EXPECT_EQ(cut.back(), "... and 1 more");
    // A limit of 0 leaves just the line with the count.
    EXPECT_EQ(listing({"c", "a", "b"}, 0), std::vector<std::string>{"... and 3 more"});
}

TEST(LgplRecordTest, QtModuleNames) {
    // One module under its macOS, Windows and Linux names, with and without version endings and in
    // several letter cases, must give one spelling.
    for (const char* core : {"QtCore", "Qt6Core.dll", "qt6core.dll", "QT6CORE.DLL", "libQt6Core.so.6", "libQt6Core.so.6.9.3"})
        EXPECT_EQ(qt_module(core), "Core") << core;
    EXPECT_EQ(qt_module("Qt6WebEngineCore.dll"), "WebEngineCore");
    EXPECT_EQ(qt_module("qt6charts.dll"), "charts");  // not an LGPL module: its own letter case
    // Another major version, a symbol file, a binding module and a library without a Qt module
    // name are all refused.
    for (const char* other : {"libQt6Core.so.5", "Qt6Core.pdb", "QtCore.abi3.so", "libqxcb.so"})
        EXPECT_EQ(qt_module(other), std::nullopt) << other;
}

TEST(LgplRecordTest, ReleasesAndSources) {
    // Keeps at most the first three numbers and drops a Debian epoch and suffix: "1:6.4.2-5" gives
    // "6.4.2".
    EXPECT_EQ(qt_release("6.8.0.2"), "6.8.0");
    EXPECT_EQ(qt_release("6.9.3"), "6.9.3");
    EXPECT_EQ(qt_release("6.9"), "6.9");
    EXPECT_EQ(qt_release(""), "");
    EXPECT_EQ(qt_release("6.4.2+dfsg-10"), "6.4.2");
    EXPECT_EQ(qt_release("1:6.4.2-5"), "6.4.2");
    const auto qt = qt_sources("6.9.3");
    ASSERT_EQ(qt.size(), 2u);
    EXPECT_EQ(qt[0], "https://download.qt.io/archive/qt/6.9/6.9.3/single/qt-everywhere-src-6.9.3.tar.xz");
    EXPECT_EQ(qt[1], "https://code.qt.io/cgit/qt/qt5.git/tag/?h=v6.9.3 (git tag v6.9.3 of qt5.git and its submodules)");
    const auto binding = binding_sources("6.4.2+dfsg-10");
    ASSERT_EQ(binding.size(), 2u);
    // The package address needs the full Debian version, where the Qt sources use the plain
    // release.
    EXPECT_EQ(binding[0], "https://deb.debian.org/debian/pool/main/q/qt6-base/qt6-base_6.4.2+dfsg-10.dsc");
    EXPECT_EQ(binding[1], "https://snapshot.debian.org/package/qt6-base/6.4.2+dfsg-10/");
    EXPECT_EQ(ffmpeg_sources("7.1.1", "6.9.3").size(), 3u);
}

TEST(LgplRecordTest, FilesAndVersions) {
    TempDir dir;
    auto regular = dir.write("a/b.txt");
    dir.write("a.txt");
    // Links to files and to folders are both left out, so nothing is listed twice. Paths compare
    // part by part: "a" sorts before "a.txt", which puts a/b.txt first, although plain text order
    // would put it last.
    fs::create_symlink(regular, dir.path / "link.txt");
    fs::create_directory_symlink(dir.path / "a", dir.path / "linked_dir");
    EXPECT_EQ(regular_files(dir.path), (std::vector<fs::path>{regular, dir.path / "a.txt"}));
    EXPECT_TRUE(regular_files(dir.path / "absent").empty());
    // Two version strings in one file: the first one counts.
    auto core = dir.write("QtCore", core_bytes("6.9.3") + core_bytes("6.8.0"));
    EXPECT_EQ(qt_version_of(core), "6.9.3");
    // A file that can be read but has no full version gives an empty string; one that cannot be
    // read throws.
    EXPECT_EQ(qt_version_of(dir.write("QtGui", "Qt 6.9 (no")), "");
    EXPECT_THROW(qt_version_of(dir.path / "absent"), std::runtime_error);
    LgplScan fresh;
    EXPECT_TRUE(fresh.components.empty() && fresh.problems.empty() && fresh.ffmpeg_files.empty());
    EXPECT_TRUE(fresh.qt_version.empty() && fresh.ffmpeg_version.empty());
}

// ---- Qt scan -------------------------------------------------------------------------

struct QtBuild {
    // Stands for one build. A test writes files into dir, may replace distributions, and then
    // calls run(), which lists the folder at that moment, so files written later would not be
    // seen. covered receives the full paths that the Qt scan claims, while the entries show paths
    // relative to dir.
    TempDir dir;
    std::map<std::string, std::string> distributions{{main_package(), "6.9.3"}};
    LgplScan scan;
    std::set<fs::path> covered;
    void run() {
        covered = scan_qt(scan, regular_files(dir.path), relative_to(dir.path), distributions);
    }
};

TEST(QtScanTest, PinsQtAndWritesBothEntries) {
    QtBuild b;
    b.dir.write("Frameworks/QtCore", core_bytes("6.9.3"));
    b.dir.write("Qt6Core.dll", core_bytes("6.9.3"));
    b.dir.write("Frameworks/QtGui", "gui");
    b.dir.write("qt6/plugins/platforms/libqxcb.so");
    b.dir.write("other/plugins/imageformats/libqjpeg.so");  // no packaging folder above it
    b.run();
    // front() is evaluated only when the check fails, and then there is at least one problem to
    // show.
    EXPECT_TRUE(b.scan.problems.empty()) << b.scan.problems.front();
    EXPECT_EQ(b.scan.qt_version, "6.9.3");
    ASSERT_EQ(b.scan.components.size(), 2u);
    const auto& qt = b.scan.components[0];
    EXPECT_EQ(qt.name, "Qt");
    EXPECT_EQ(qt.version, "6.9.3");
    EXPECT_EQ(qt.licence, "LGPL-3.0-only");
    // Libraries are listed file by file, plugins only by their family folder.
    EXPECT_EQ(qt.where, (std::vector<std::string>{"Frameworks/QtCore", "Frameworks/QtGui", "Qt6Core.dll",
                                                  "qt6/plugins/platforms/"}));
    EXPECT_EQ(qt.source, qt_sources("6.9.3"));
    EXPECT_EQ(*qt.note, "Qt contains third-party components under their own licences: "
                        "https://doc.qt.io/qt-6/licenses-used-in-qt.html");
    EXPECT_NE(qt.relink.find("official qt6-base 6.9.3 Debian binary packages"), std::string::npos);
    EXPECT_NE(qt.relink.find("compatible Qt 6.9 build"), std::string::npos);
    // Compares the tail of the text, since the advice must end with the signing note.
    EXPECT_EQ(qt.relink.substr(qt.relink.size() - std::string(RESIGN).size()), RESIGN);
    const auto& binding = b.scan.components[1];
    EXPECT_EQ(binding.version, "6.9.3");
    EXPECT_EQ(binding.source, binding_sources("6.9.3"));
    EXPECT_EQ(*binding.note, "");
    // Four of the five files are claimed; the plugin outside the packaging folder is left for
    // other checks.
    EXPECT_EQ(b.covered.size(), 4u);
    EXPECT_FALSE(b.covered.count(b.dir.path / "other/plugins/imageformats/libqjpeg.so"));
}

TEST(QtScanTest, VersionProblems) {
    {
        QtBuild b;  // no core library
        b.dir.write("libQt6Gui.so.6.9.3");
        b.run();
        EXPECT_EQ(b.scan.problems,
                  std::vector<std::string>{"Qt is compiled in, but no Qt Core library (QtCore, Qt6Core.dll) is in the build"});
        // Nothing was read from a library, so the pinned version stays empty, while the entry
        // falls back to the version of the main package.
        EXPECT_EQ(b.scan.qt_version, "");
        EXPECT_EQ(b.scan.components[0].version, "6.9.3");
        EXPECT_EQ(b.covered.size(), 1u);
    }
    {
        QtBuild b;  // one unreadable version
        b.dir.write("a/libQt6Core.so.6", "no version");
        b.dir.write("b/libQt6Core.so.6.9.3", core_bytes("6.9.3"));
        b.run();
        ASSERT_EQ(b.scan.problems.size(), 1u);
        // The two lists run in parallel: the empty version belongs to the first path. One readable
        // library is not enough when another disagrees.
        EXPECT_EQ(b.scan.problems[0],
                  "cannot read one Qt version from ['a/libQt6Core.so.6', 'b/libQt6Core.so.6.9.3']: ['', '6.9.3']");
    }
    {
        QtBuild b;  // a packaging fix release of the same Qt
        b.distributions = {{main_package(), "6.8.0.2"}};
        b.dir.write("QtCore", core_bytes("6.8.0"));
        b.run();
        EXPECT_TRUE(b.scan.problems.empty());
        EXPECT_NE(b.scan.components[0].relink.find("qt6-base 6.8.0.2 "), std::string::npos);
        EXPECT_NE(b.scan.components[0].relink.find("compatible Qt 6.8 build"), std::string::npos);
    }
    {
        QtBuild b;  // another Qt than the packaging wraps
        b.dir.write("QtCore", core_bytes("6.9.2"));
        b.run();
        EXPECT_EQ(b.scan.problems, std::vector<std::string>{"the build ships Qt 6.9.2, but qt6-base is 6.9.3"});
        // The version found in the library goes into the entry, even though the package says
        // otherwise.
        EXPECT_EQ(b.scan.components[0].version, "6.9.2");
    }
    {
        QtBuild b;  // packages of two versions; only the support library named
        b.distributions = {{settings().qt_distributions[3], "6.9.2"}, {main_package(), "6.9.3"}};
        b.dir.write("QtCore", core_bytes("6.9.3"));
        b.run();
        // One message names both versions, with the main package first although it is given second
        // above.
        EXPECT_EQ(b.scan.problems, std::vector<std::string>{"the Debian Qt 6 distributions are of different versions: {'" +
                                                            main_package() + "': '6.9.3', '" +
                                                            settings().qt_distributions[3] + "': '6.9.2'}"});
    }
    {
        QtBuild b;
        b.distributions = {{settings().qt_distributions[3], "6.9.2"}};
        b.dir.write("QtCore", core_bytes("6.9.3"));
        b.run();
        EXPECT_TRUE(b.scan.problems.empty());
        // Without the main package there is no packaging version to record or to compare with the
        // library.
        EXPECT_EQ(b.scan.components[1].version, "");
        EXPECT_EQ(b.scan.components[0].version, "6.9.3");
    }
}

TEST(QtScanTest, ModulesAndPluginFamilies) {
    QtBuild b;
    b.dir.write("QtCore", core_bytes("6.9.3"));
    b.dir.write("QtCharts");
    b.dir.write("qt6/QtCharts.abi3.so");
    b.dir.write("qt6/plugins/webview/libqtwebview.so");
    b.dir.write("qt6/plugins/multimedia/libavcodec.so.61");
    b.dir.write("qt6/plugins/multimedia/libgmp.so.10");
    b.run();
    // Both Charts files share one message. An unknown module or plugin family is reported but does
    // not stop the scan.
    EXPECT_EQ(b.scan.problems,
              (std::vector<std::string>{
                  "Qt Charts (QtCharts, qt6/QtCharts.abi3.so) is not in QT_LGPL_MODULES; some Qt modules are GPL or "
                  "commercial only: check its licence",
                  "Qt plugin family 'webview' is not in QT_LGPL_PLUGIN_FAMILIES: check its licence"}));
    // The unknown family is still claimed and listed, so its file is not reported a second time as
    // uncovered.
    EXPECT_TRUE(b.covered.count(b.dir.path / "qt6/plugins/webview/libqtwebview.so"));
    // These two lie in a Qt plugin folder but are not Qt's own. They stay unclaimed for the later
    // checks, and with no Qt file left in it the multimedia family is not listed.
    EXPECT_FALSE(b.covered.count(b.dir.path / "qt6/plugins/multimedia/libavcodec.so.61"));
    EXPECT_FALSE(b.covered.count(b.dir.path / "qt6/plugins/multimedia/libgmp.so.10"));
    const auto& where = b.scan.components[0].where;
    EXPECT_NE(std::find(where.begin(), where.end(), "qt6/plugins/webview/"), where.end());
    EXPECT_EQ(std::count(where.begin(), where.end(), "qt6/plugins/multimedia/"), 0);
    // The abi3 module belongs to the packaging entry, not to the Qt one.
    EXPECT_EQ(b.scan.components[1].where, std::vector<std::string>{"qt6/QtCharts.abi3.so"});
}

TEST(QtScanTest, LongListingsAreCut) {
    QtBuild b;
    b.dir.write("QtCore", core_bytes("6.9.3"));
    for (int i = 0; i < 29; ++i) b.dir.write("QtWidgets" + std::to_string(i));
    for (int i = 0; i < 15; ++i) b.dir.write("qt6/plugins/platforms/p" + std::to_string(i) + ".so");
    for (int i = 0; i < 15; ++i) b.dir.write("qt6/plugins/styles/s" + std::to_string(i) + ".so");
    b.run();
    const auto& where = b.scan.components[0].where;
    // QtCore and 29 widget files make 30: 24 are shown, one line counts the other 6, and two
    // plugin folders follow, 27 in all. The 30 plugin files do not use up the limit because their
    // folders are added after the cut.
    ASSERT_EQ(where.size(), 27u);
    EXPECT_EQ(where[24], "... and 6 more");
    EXPECT_EQ(where[25], "qt6/plugins/platforms/");
    EXPECT_EQ(where[26], "qt6/plugins/styles/");
}

// ---- the whole scan ----------------------------------------------------------------------

TEST(LgplScanTest, UncoveredGnuLibrariesAreReported) {
    TempDir dir;
    const fs::path root = dir.path / "Tarvo.app/Contents/MacOS";
    dir.write("Tarvo.app/Contents/MacOS/libgmp.10.dylib");
    dir.write("Tarvo.app/Contents/MacOS/LIBGMP.10.DYLIB");
    dir.write("Tarvo.app/Contents/MacOS/libgstreamer-1.0.0.dylib");
    dir.write("Tarvo.app/Contents/MacOS/libgstapp-1.0.0.dylib");
    dir.write("Tarvo.app/Contents/MacOS/libgmpxx.4.dylib");
    dir.write("Tarvo.app/Contents/MacOS/libavcodec.dylib");
    dir.write("Tarvo.app/Contents/MacOS/QtCore", core_bytes("6.9.3"));
    // The link must not add a report of its own for the library it points to.
    fs::create_symlink(root / "libgmp.10.dylib", root / "libgmp.dylib");
    // No distributions are passed, so the Qt scan does not start despite the QtCore file. The
    // third argument sets the folder from which paths are shown.
    const auto shown = scan_lgpl(root, {}, dir.path / "Tarvo.app");
    EXPECT_TRUE(shown.components.empty());
    EXPECT_EQ(shown.qt_version, "");
    const std::string tail = " looks like LGPL or GPL code that the notices do not cover";
    // Letter case does not matter for a match but does for the order, so the upper-case name comes
    // first. libgmpxx only begins like libgmp and is not reported.
    EXPECT_EQ(shown.problems, (std::vector<std::string>{"Contents/MacOS/LIBGMP.10.DYLIB" + tail,
                                                        "Contents/MacOS/libgmp.10.dylib" + tail,
                                                        "Contents/MacOS/libgstapp-1.0.0.dylib" + tail,
                                                        "Contents/MacOS/libgstreamer-1.0.0.dylib" + tail}));
    // Without a third argument paths are shown from the root itself, and the trailing slash must
    // not change them.
    const auto plain = scan_lgpl(root.string() + "/", {});
    ASSERT_EQ(plain.problems.size(), 4u);
    EXPECT_EQ(plain.problems[1], "libgmp.10.dylib" + tail);
}

TEST(LgplScanTest, FamilyScansRunInOrderAndCoverTheirCandidates) {
    TempDir dir;
    dir.write("QtCore", core_bytes("6.9.3"));
    dir.write("libquadmath.0.dylib");
    // The zero bytes are added as characters because they end each text, as in a compiled library;
    // inside one literal they would cut the string short.
    dir.write("libavutil.so.59", std::string("FFmpeg version 7.1.1") + '\0' + "libavutil license: LGPL version 2.1 or later" + '\0');
    dir.write("qt6/plugins/imageformats/libgmp.so.10");
    // The main package under another spelling still starts the Qt scan; the later spelling wins.
    std::string spelled = main_package();
    // The cast matters because toupper() is undefined for a negative char.
    for (auto& c : spelled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto scan = scan_lgpl(dir.path, {{spelled, "1.0"}, {main_package(), "6.9.3"}});
    EXPECT_EQ(scan.qt_version, "6.9.3");
    ASSERT_EQ(scan.components.size(), 3u);  // Qt, packaging, FFmpeg; libquadmath unrecorded
    EXPECT_EQ(scan.components[0].name, "Qt");
    EXPECT_EQ(scan.components[2].name, "FFmpeg (Qt Multimedia's media backend)");
    EXPECT_EQ(scan.ffmpeg_version, "7.1.1");
    // The FFmpeg scan saw the pinned Qt: its pairing with 6.9.3 is recorded.
    for (const auto& p : scan.problems) EXPECT_EQ(p.find("QT_FFMPEG_RELEASES"), std::string::npos) << p;
    ASSERT_FALSE(scan.problems.empty());
    // The check for uncovered libraries runs after the family scans, so its report comes last.
    EXPECT_EQ(scan.problems.back(), "qt6/plugins/imageformats/libgmp.so.10 looks like LGPL or GPL code that the notices do not cover");
    for (const auto& p : scan.problems) EXPECT_EQ(p.find("libquadmath.0.dylib looks like"), std::string::npos) << p;
    // libquadmath gets a message from its own scan and counts as covered from then on, so the loop
    // above finds no second report. A result of 0 means that the message starts with this text.
    EXPECT_EQ(scan.problems.end()[-2].find("libquadmath.0.dylib: libquadmath (LGPL)"), 0u);
}

TEST(LgplScanTest, EmptyRoots) {
    TempDir dir;
    // An absent folder is an empty build, not an error.
    const auto nothing = scan_lgpl(dir.path / "absent", {{"zlib", "1"}});
    EXPECT_TRUE(nothing.components.empty());
    EXPECT_TRUE(nothing.problems.empty());
    const auto qt_only = scan_lgpl(dir.path, {{main_package(), "6.9.3"}});
    EXPECT_EQ(qt_only.problems,
              std::vector<std::string>{"Qt is compiled in, but no Qt Core library (QtCore, Qt6Core.dll) is in the build"});
    // The distribution alone starts the Qt scan, so both entries are written even though the
    // folder holds no file.
    EXPECT_EQ(qt_only.components.size(), 2u);
}

}  // namespace
}  // namespace tarvo::utils
