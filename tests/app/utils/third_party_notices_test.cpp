/*
 * Checks the third-party notices from their smallest pieces up to the finished document. The first
 * tests cover listing, wrapping and the written offer on lines held in memory. The scan tests then
 * write fake libraries to a temporary directory and read back what the scan adds to an LgplScan,
 * which gathers components and problems side by side. The last group feeds package records,
 * compilation reports and loaded modules into the document builders. Package lookups go through
 * FakeMetadata, except in the Debian test, which reads the machine's own package database.
 */
#include "app/utils/third_party_notices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tarvo::utils {
namespace {

namespace fs = std::filesystem;

// A scratch directory that lives as long as the object. The process id keeps parallel test
// processes apart and the counter keeps instances within one process apart, so two fixtures in a
// test never share files. Don't copy one: the copy would hold the same path, and the first
// destructor to run would delete the tree under the other.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("tarvo_notices_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    static int& counter() {
        static int n = 0;
        return n;
    }
    fs::path write(const std::string& rel, const std::string& bytes) const {
        fs::path p = path / rel;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the caller can read the file at once. Binary mode keeps newlines and NUL bytes exactly
        // as given.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// Every line gets its own newline, so a search for "x\n" also proves that the line ends there, and
// an empty entry shows up as two newlines in a row.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The lines as running text, for phrases that wrapping may break.
std::string flowing(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + " ";
    return out;
}

// Leaves the list of files where the component was found empty, which is why the offer tests
// expect "(none found)" for it.
LgplComponent component(std::string name, std::string licence) {
    LgplComponent c;
    c.name = std::move(name);
    c.version = "1.0";
    c.licence = std::move(licence);
    c.source = {"https://example.org/src.tar.xz"};
    c.relink = "Rebuild it.";
    return c;
}

TEST(ThirdPartyNoticesTest, ListingCutsLongLists) {
    std::vector<std::string> many;
    // The names run from f100 to f129, all with three digits, so sorting them as text keeps their
    // numeric order.
    for (int i = 0; i < 30; ++i) many.push_back("f" + std::to_string(100 + i));
    auto l = listing(many);
    // 30 names are over the limit: 24 are kept and the 25th line counts the rest, 30 - 24 = 6.
    ASSERT_EQ(l.size(), 25u);
    EXPECT_EQ(l.back(), "... and 6 more");
    // The input comes back sorted and without its duplicate, so callers need not prepare the list.
    EXPECT_EQ(listing({"b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
}

TEST(ThirdPartyNoticesTest, WrapWordAndHyphenModes) {
    // "aaa bbb" is exactly 7 characters, so the width itself is still allowed.
    EXPECT_EQ(wrap_text("aaa bbb ccc", 7), (std::vector<std::string>{"aaa bbb", "ccc"}));
    EXPECT_TRUE(wrap_text("   ", 10).empty());
    // A word longer than the width is cut hard, 4 + 4 + 2 characters here, instead of running
    // over.
    EXPECT_EQ(wrap_text("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
    // With the flag on, a line may end after a hyphen: "see third-" takes 10 of 12 columns and
    // "party" would make 15. With it off, "third-party" has 11 characters and moves to a line of
    // its own.
    EXPECT_EQ(wrap_text("see third-party now", 12, true), (std::vector<std::string>{"see third-", "party now"}));
    EXPECT_EQ(wrap_text("see third-party now", 12, false), (std::vector<std::string>{"see", "third-party", "now"}));
    EXPECT_EQ(wrap_text("x LGPL-3.0 y", 7, true), (std::vector<std::string>{"x LGPL-", "3.0 y"}));
    // A no-break space never breaks.
    EXPECT_EQ(wrap_text("ab\xC2\xA0" "cd ef", 5), (std::vector<std::string>{"ab\xC2\xA0" "cd", "ef"}));
}

// Phrases inside a paragraph are searched in the flowing form, since wrapping may put a line break
// in them. Whole lines and blocks are searched in the joined form, where the line ends are part of
// what is checked.
TEST(WrittenOfferTest, ReleaseYearsAndSections) {
    NoticesSettings s;
    s.offer_company = "Pelsa Theatre Technology Limited";
    // No number of years is passed, so the default of three applies and is spelled as a word. The
    // name "FFmpeg (backend)" loses its bracketed part in the sentence on licence versions, which
    // reads "FFmpeg: version 2.1 or later".
    auto lines = written_offer({component("Qt", "LGPL-3.0-only"), component("FFmpeg (backend)", "LGPL-2.1-or-later")},
                               "1.4.2", "87", s);
    std::string text = joined(lines);
    std::string flow = flowing(lines);
    EXPECT_EQ(lines[0], RULE);
    EXPECT_EQ(lines[1], OFFER_TITLE);
    EXPECT_NE(flow.find("for at least three years"), std::string::npos);
    EXPECT_NE(flow.find("this version of Tarvo (1.4.2, build 87)"), std::string::npos);
    EXPECT_NE(flow.find("Pelsa Theatre Technology Limited"), std::string::npos);  // never split
    EXPECT_NE(text.find("and name the Tarvo version and build.\n"), std::string::npos);
    // The citation depends on the licences present: one LGPL 2.1 and one LGPL 3 component bring in
    // both groups of sections. It stays on one line however long it is.
    EXPECT_NE(text.find("(LGPL 2.1 sections 6(b) and 6(c); LGPL 3 section 4(d)(1), GPL 3 section 6(d), plus the written offer.)"),
              std::string::npos);
    EXPECT_NE(flow.find("Qt: version 3, which builds on"), std::string::npos);
    EXPECT_NE(flow.find("FFmpeg: version 2.1 or later"), std::string::npos);
    EXPECT_NE(flow.find(" (the LGPL 3 libraries at no charge)."), std::string::npos);
    EXPECT_NE(text.find("Version: 1.0; licence: LGPL-3.0-only; dynamically linked\nIn this build:\n  (none found)\nSource:\n"),
              std::string::npos);
    EXPECT_EQ(lines.back(), "");
    // Running text must fit 98 columns. Lines that start with "Write to", with an indent or with
    // the citation are exempt, because they are not wrapped to that width.
    for (const auto& l : lines)
        if (l.rfind("Write to", 0) != 0 && l.rfind("  ", 0) != 0 && l.rfind("(LGPL", 0) != 0) { EXPECT_LE(l.size(), 98u) << l; }
}

TEST(WrittenOfferTest, LesserOnlyAndUnknownLicences) {
    NoticesSettings s;
    // Both components shorten to "A" and share a licence, so the sentence names A once. The empty
    // build drops ", build" from the version text, and the explicit 7 is printed as a digit.
    auto offer = written_offer({component("A (x)", "LGPL-2.1-or-later"), component("A (y)", "LGPL-2.1-or-later")},
                               "1.4.2", "", s, 7);
    auto text = joined(offer);
    auto flow = flowing(offer);
    EXPECT_NE(flow.find("for at least 7 years"), std::string::npos);
    EXPECT_NE(flow.find("(1.4.2), it will"), std::string::npos);
    EXPECT_NE(text.find("name the Tarvo version.\n(LGPL 2.1 sections 6(b) and 6(c).)\n"), std::string::npos);
    EXPECT_EQ(text.find("GPL 3 section 6(d))"), std::string::npos);
    EXPECT_NE(flow.find("(A: version 2.1 or later;"), std::string::npos);
    // MIT is neither LGPL 2.1 nor LGPL 3, so the licence is quoted as it stands and the citation
    // line is left out. The empty version also removes the brackets after the product name.
    auto other = written_offer({component("B", "MIT")}, "", "", s);
    std::string t2 = joined(other);
    std::string f2 = flowing(other);
    EXPECT_NE(f2.find("(B: MIT;"), std::string::npos);
    EXPECT_NE(f2.find("this version of Tarvo, it will"), std::string::npos);
    EXPECT_NE(t2.find("name the Tarvo version.\n\n\n" + RULE), std::string::npos);
    LgplComponent empty_relink = component("C", "MIT");
    empty_relink.relink = "";
    auto l3 = written_offer({empty_relink}, "", "", s);
    // The last line is empty, so the one before it must be the heading itself: an empty relink
    // text adds no line of its own.
    EXPECT_EQ(l3[l3.size() - 2], "Relinking:");
}

// Settings that point at small licence texts in a private directory. The texts have different
// numbers of blank lines before and after them, so the tests can tell that the document trims
// them. The fixture must outlive the call that builds the document, since its destructor deletes
// the files.
struct DocumentFixture {
    TempDir dir;
    NoticesSettings s;
    DocumentFixture() {
        dir.write("licenses/LGPL-3.0.txt", "\nLGPL3 TEXT\n\n");
        dir.write("licenses/GPL-3.0.txt", "GPL3 TEXT\n");
        dir.write("licenses/LGPL-2.1.txt", "LGPL21 TEXT\n\n\n");
        s.licence_texts_dir = dir.path / "licenses";
        s.runtime_licence_files = {dir.write("runtime.txt", "\nRUNTIME LICENCE\n")};
    }
};

// The name and licence go into the metadata while the version is a field of its own, as the
// document builders read them.
Distribution dist(std::string name, std::string version, std::string licence = "MIT") {
    Distribution d;
    d.metadata.add("Name", std::move(name));
    d.metadata.add("License-Expression", std::move(licence));
    d.version = std::move(version);
    return d;
}

TEST(BuildNoticesTest, EmptyDocument) {
    DocumentFixture f;
    std::string text = build_notices({}, {}, f.s);
    std::string title = "Tarvo - third-party software notices";
    ASSERT_EQ(title.size(), 36u);
    // A search that may match at position 0 alone is a prefix test. The underline must be as long
    // as the title, 36 characters.
    EXPECT_EQ(text.rfind(title + "\n" + std::string(36, '=') + "\n\n", 0), 0u);
    EXPECT_NE(text.find(f.s.runtime_product + " packages (0)\n"), std::string::npos);
    EXPECT_NE(text.find("RUNTIME LICENCE"), std::string::npos);
    EXPECT_EQ(text.find("written offer"), std::string::npos);
    EXPECT_EQ(text.find("Qt and"), std::string::npos);
    EXPECT_NE(text.find("Appendix: GNU Lesser General Public License, version 2.1 (LGPL-2.1.txt)\n\nLGPL21 TEXT"),
              std::string::npos);
    // LGPL-2.1.txt ends in three newlines, but the document must end in a single one after the
    // last T of TEXT.
    EXPECT_EQ(text.substr(text.size() - 2), "T\n");
}

TEST(BuildNoticesTest, SortedDeduplicatedPackagesAndSections) {
    DocumentFixture f;
    LgplScan scan;
    scan.components = {component("Qt", "LGPL-3.0-only")};
    scan.qt_version = "6.9.3";
    NoticesInput in;
    in.app_version = "1.4.2";
    in.build = "87";
    in.lgpl = scan;
    in.source_note = "Made here.";
    // Foo_Bar and foo.bar count as one package because case and the separator are ignored, so four
    // entries give a count of 3. The entry kept is the one listed later, which also has the higher
    // version. The rest are sorted by name.
    std::string text = build_notices({dist("zeta", "1"), dist("Foo_Bar", "1"), dist("foo.bar", "2"),
                                      dist(f.s.qt_distributions[0], "6.9.3")},
                                     in, f.s);
    EXPECT_EQ(text.rfind("Tarvo 1.4.2, build 87 - third-party software notices\n", 0), 0u);
    EXPECT_NE(text.find("packages (3)\n\n  foo.bar 2 - MIT\n  " + f.s.qt_distributions[0] + " 6.9.3 - MIT\n  zeta 1 - MIT\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Foo_Bar 1"), std::string::npos);
    EXPECT_NE(text.find("\nMade here.\n"), std::string::npos);
    EXPECT_NE(text.find("offered below, before the appendix ('Source code of the LGPL libraries: written offer')."),
              std::string::npos);
    EXPECT_NE(text.find("Tarvo uses Qt 6.9.3 and "), std::string::npos);
    // The scan holds no FFmpeg files, so the document says that the backend is absent and leaves
    // out the FFmpeg section.
    EXPECT_NE(text.find("This build does not include Qt Multimedia's FFmpeg backend"), std::string::npos);
    EXPECT_EQ(text.find("(Qt Multimedia)\n"), std::string::npos);
}

TEST(BuildNoticesTest, FfmpegWithoutQtAndCompilerRuntime) {
    DocumentFixture f;
    LgplScan scan;
    // The document shows file names without their directories and in the order given here, not
    // sorted. With no Qt version in the scan, the FFmpeg section stands without a Qt one.
    scan.ffmpeg_files = {"lib/libavutil.so.59", "lib/libavcodec.so.61"};
    NoticesInput in;
    in.lgpl = scan;
    in.compiler_runtime = dist("libstdc++6", "12.2.0");
    std::string text = build_notices({}, in, f.s);
    EXPECT_NE(text.find("\nFFmpeg (Qt Multimedia)\n"), std::string::npos);
    EXPECT_NE(text.find("libraries: libavutil.so.59, libavcodec.so.61.\n"), std::string::npos);
    EXPECT_EQ(text.find("Qt and"), std::string::npos);
    EXPECT_NE(text.find("GCC 12.2.0 runtime\n\nTarvo is compiled with GCC."), std::string::npos);
}

// Builds a fake library from the text markers that the FFmpeg scan looks for. An empty argument
// leaves its marker out, which stands for a library that does not state that fact.
std::string ffmpeg_lib(const std::string& version, const std::string& licence, const std::string& config = "") {
    // The escape sits in a literal of its own because E is a hex digit and would be read as part
    // of it.
    std::string b("\x7f" "ELF junk", 8);
    // The terminating NUL is added as a one-character string. Appending the literal "\0" would add
    // nothing, as it reads as an empty C string.
    if (!version.empty()) b += std::string("FFmpeg version ") + version + std::string(1, '\0');
    if (!licence.empty()) b += "libavutil license: " + licence + std::string(1, '\0');
    if (!config.empty()) b += std::string(1, '\0') + config + std::string(1, '\0');
    return b;
}

TEST(FfmpegScanTest, PinsOneVersion) {
    TempDir dir;
    // libswscale carries no version text, and the scan accepts that. The version comes from the
    // other two, which agree, and the configuration comes from libavutil alone.
    std::vector<fs::path> libs = {
        dir.write("lib/libavcodec.so.61", ffmpeg_lib("7.1.1", "LGPL version 2.1 or later")),
        dir.write("lib/libavutil.so.59",
                  ffmpeg_lib("7.1.1", "LGPL version 2.1 or later", "--prefix=/x --enable-shared --disable-gpl")),
        dir.write("lib/libswscale.so.8", ffmpeg_lib("", "LGPL version 2.1 or later")),
    };
    LgplScan scan;
    // Needed for a scan without problems: the FFmpeg version is also checked against the Qt
    // version it is recorded with, and an unset Qt version is reported, as MajorsAndQtPairing
    // shows.
    scan.qt_version = "6.9.3";
    auto shown = [&](const fs::path& p) { return p.lexically_relative(dir.path).generic_string(); };
    scan_ffmpeg(scan, libs, shown);
    EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
    EXPECT_EQ(scan.ffmpeg_version, "7.1.1");
    ASSERT_EQ(scan.components.size(), 1u);
    EXPECT_EQ(*scan.components[0].note, "Configured with: --prefix=/x --enable-shared --disable-gpl");
    EXPECT_EQ(scan.components[0].where.size(), 3u);
}

TEST(FfmpegScanTest, ReportsProblems) {
    TempDir dir;
    std::vector<fs::path> libs = {
        dir.write("libavcodec.so.61", ffmpeg_lib("7.1.1", "LGPL version 2.1 or later") + ffmpeg_lib("7.0", "GPL version 3")),
        dir.write("libavfilter.so.10", ffmpeg_lib("", "")),
    };
    LgplScan scan;
    auto shown = [&](const fs::path& p) { return p.filename().string(); };
    scan_ffmpeg(scan, libs, shown);
    // The list is compared whole, so the order counts: first the problems of each file, in file
    // order, then the one about the set. With no agreed version, neither the library majors nor
    // the Qt pairing is reported.
    std::vector<std::string> expected = {
        "cannot read the FFmpeg version of libavcodec.so.61: ['7.0', '7.1.1']",
        "libavcodec.so.61 is FFmpeg under 'GPL version 3', not 'LGPL version 2.1 or later' (the notices describe that licence only)",
        "cannot read the FFmpeg version of libavfilter.so.10: []",
        "libavfilter.so.10 does not state its FFmpeg licence",
        "the FFmpeg libraries are of different versions: ['7.0', '7.1.1']",
    };
    EXPECT_EQ(scan.problems, expected);
    // A component is still added when the version is unsettled, with "?" in its place and an empty
    // note.
    EXPECT_EQ(scan.components[0].version, "?");
    EXPECT_EQ(*scan.components[0].note, "");
}

TEST(FfmpegScanTest, MajorsAndQtPairing) {
    TempDir dir;
    // The version and licence are fine here, so the scan gets as far as the two recorded tables.
    // Each of them lacks an entry, and each gives one problem.
    std::vector<fs::path> libs = {dir.write("libavfilter.so.10", ffmpeg_lib("7.1.1", "LGPL version 2.1 or later"))};
    LgplScan scan;
    scan_ffmpeg(scan, libs, [](const fs::path& p) { return p.filename().string(); });
    ASSERT_EQ(scan.problems.size(), 2u);
    EXPECT_EQ(scan.problems[0],
              "libavfilter.so.10: avfilter 10 is not the avfilter of FFmpeg 7.1.1 recorded in FFMPEG_LIBRARY_MAJORS (None)");
    EXPECT_NE(scan.problems[1].find("with Qt ?, but QT_FFMPEG_RELEASES records nothing for that Qt"), std::string::npos);
}

TEST(QuadmathScanTest, UnrecordedBuildIsOneProblem) {
    TempDir dir;
    auto lib = dir.write("libs/libquadmath.0.dylib", "x");
    dir.write("libs/libgfortran.5.dylib", "needs libquadmath");
    LgplScan scan;
    // No OpenBLAS library lies in the tree, so the build that libquadmath came from can't be told.
    // That gives one problem and no component, since there is no source to name.
    scan_libquadmath(scan, {lib}, regular_files(dir.path), [](const fs::path& p) { return p.filename().string(); },
                     "darwin", {{"numpy", "2.1"}});
    ASSERT_EQ(scan.problems.size(), 1u);
    EXPECT_NE(scan.problems[0].find("libquadmath.0.dylib: libquadmath (LGPL) from an OpenBLAS build that "
                                    "OPENBLAS_LIBQUADMATH does not record (darwin, OpenBLAS not found)"),
              std::string::npos);
    EXPECT_TRUE(scan.components.empty());
}

TEST(QuadmathScanTest, RecordedBuildIsPinned) {
    TempDir dir;
    auto lib = dir.write("libs/libquadmath.0.dylib", "x");
    dir.write("libs/libgfortran.5.dylib", "needs libquadmath");
    // This file is the one difference from the test above. The version in its bytes identifies a
    // recorded build, which supplies the GCC version and the source to offer.
    dir.write("libs/libscipy_openblas64_.dylib", "OpenBLAS 0.3.31.188.0 build");
    LgplScan scan;
    scan_libquadmath(scan, {lib}, regular_files(dir.path), [](const fs::path& p) { return p.filename().string(); },
                     "darwin", {{"numpy", "2.1"}});
    ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();
    ASSERT_EQ(scan.components.size(), 1u);
    EXPECT_EQ(scan.components[0].version, "GCC 11.3.0");
    EXPECT_NE(scan.components[0].source[0].find("gcc-11.3.0-2 (tag gcc-11.3.0-2, commit 2d280e7"), std::string::npos);
}

// Package records held in memory. A lookup can end in three ways: a record, nothing for an unknown
// name, or an exception for "broken". Tests change the maps between calls, and the next call sees
// the new contents.
class FakeMetadata : public PackageMetadata {
public:
    std::map<std::string, Distribution> dists;
    // Maps a loaded module to the names of the distributions that provide it. A name may be listed
    // here without having a record in dists.
    std::map<std::string, std::vector<std::string>> packages;
    std::optional<Distribution> distribution(const std::string& name) const override {
        if (name == "broken") throw std::runtime_error("unreadable record");
        auto it = dists.find(name);
        if (it == dists.end()) return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::vector<std::string>> packages_distributions() const override { return packages; }
};

TEST(NoticesForBuildTest, ReportsAndRefusals) {
    DocumentFixture f;
    // Nested elements are read too, and names are trimmed, so " b " becomes "b". Elements without
    // a name or with a blank one are skipped.
    auto r1 = f.dir.write("r1.xml", R"(<distribution name=" b " version="1"><x><distribution name="a" version="1.0"/></x>
      <distribution version="9"/><distribution name="  "/></distribution>)");
    auto r2 = f.dir.write("r2.xml", R"(<root><distribution name="C" version="2"/><distribution name="b" version="3"/></root>)");
    auto map = report_distributions({r1, r2});
    // A later report replaces the version but not the position: b was first seen in r1 with
    // version 1, keeps its first place and ends with version 3 from r2.
    EXPECT_EQ(map, (std::vector<std::pair<std::string, std::string>>{{"b", "3"}, {"a", "1.0"}, {"C", "2"}}));
    FakeMetadata meta;
    auto program = f.dir.path / "program";
    fs::create_directories(program);
    // Turns the outcome into a string, the exception's message or "ok". It holds the metadata by
    // reference, so each call below sees the records as they are at that moment.
    auto refusal = [&] {
        try {
            notices_for_build({r1, r2}, program, "1.0.9", "", &meta, f.s);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("ok");
    };
    // The checks run in stages, and the first that fails decides the message: installed packages,
    // then versions, then licences. Names are in byte order here, which puts the capital C before
    // a.
    EXPECT_EQ(refusal(), "distributions named in the compilation report are not installed: C, a, b");
    meta.dists = {{"a", dist("a", "1.0.0")}, {"b", dist("b", "3")}, {"C", dist("C", "2", "LGPL-2.1-or-later")}};
    // Versions are compared as text, so 1.0 and 1.0.0 count as different.
    EXPECT_EQ(refusal(), "the compilation report names other versions than the build environment has: a 1.0 (installed 1.0.0)");
    meta.dists["a"] = dist("a", "1.0", "GPL-3.0-only");
    EXPECT_EQ(refusal(),
              "third-party notices incomplete (LGPL/GPL):\n"
              "  a 1.0 is GPL-licensed (GPL-3.0-only); a GPL component cannot ship in Tarvo\n"
              "  C 2 is LGPL-licensed (LGPL-2.1-or-later); record its source for the written offer");
    meta.dists["a"] = dist("a", "1.0");
    meta.dists["C"] = dist("C", "2");
    EXPECT_EQ(refusal(), "ok");
    std::string text = notices_for_build({r1, r2}, program, "1.0.9", "12", &meta, f.s);
    EXPECT_NE(text.find("Generated on "), std::string::npos);
    EXPECT_NE(text.find("packages (3)"), std::string::npos);
}

TEST(NoticesForBuildTest, QtBindingIsCovered) {
    NoticesSettings s;
    auto qt = dist(s.qt_distributions[0], "6.4", "LGPL-3.0-only");
    Distribution unnamed;
    unnamed.version = "1";
    unnamed.metadata.add("License", "GNU Lesser General Public License v2");
    // The Qt package is LGPL too but gives no problem, because the settings list it as covered.
    // The other has no name, so it is reported as "?", and its licence is found in the free-text
    // License field.
    auto problems = gnu_licence_problems({qt, unnamed}, s);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("? 1 is LGPL-licensed", 0), 0u);
}

TEST(NoticesForCurrentProcessTest, BuildsFromLoadedLibraries) {
    DocumentFixture f;
    auto modules = loaded_modules();
    // The next lines use the first module as a key, and calling front() on an empty list would be
    // undefined.
    ASSERT_FALSE(modules.empty());
    FakeMetadata meta;
    // A lookup that fails costs only its own component.
    meta.packages[modules.front()] = {"Zed", "alpha", "ghost", "broken"};
    meta.dists = {{"Zed", dist("Zed", "1")}, {"alpha", dist("alpha", "2")}};
    std::string text = notices_for_current_process(&meta, f.s);
    EXPECT_NE(text.find("\nDevelopment run: generated from the modules loaded in this process"), std::string::npos);
    EXPECT_NE(text.find("packages (2)\n\n  alpha 2 - MIT\n  Zed 1 - MIT\n"), std::string::npos);
    EXPECT_EQ(text.find(", build"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::utils

namespace tarvo::utils {
namespace {

TEST(NoticesForCurrentProcessTest, ShippedFileIsReadFirst) {
    TempDir dir;
    dir.write("app/licenses/THIRD_PARTY_NOTICES.txt", "shipped notices\n");
    // The fallback returns a different text, so the result shows that the file was used.
    EXPECT_EQ(load_notices_text_from(notices_path(dir.path), [] { return std::string("fallback"); }), "shipped notices\n");
}

TEST(NoticesForCurrentProcessTest, DebianPackageDatabase) {
    // The test depends on the machine's package database and can't run on other systems, so it
    // skips there instead of failing.
    if (!std::filesystem::exists("/var/lib/dpkg/status")) GTEST_SKIP() << "no Debian package database";
    DpkgMetadata dpkg;
    auto libc = dpkg.distribution("libc6");
    ASSERT_TRUE(libc.has_value());
    EXPECT_FALSE(libc->version.empty());
    EXPECT_FALSE(dpkg.distribution("no-such-package-here").has_value());
    NoticesSettings s;
    // Uses the licence texts of the source tree, found through a path set at compile time, so this
    // test also needs those files to be present.
    s.licence_texts_dir = std::filesystem::path(TARVO_SOURCE_DIR) / "app" / "assets" / "licenses";
    std::string text = notices_for_current_process(&dpkg, s);
    EXPECT_NE(text.find("\n  libc6 " + libc->version + " - "), std::string::npos);
    EXPECT_NE(text.find("Appendix: GNU General Public License, version 3"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::utils
