// Licence classification, the notices file and the notice of one component.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/utils/third_party_notices.h"

namespace tarvo::utils {
namespace {

namespace fs = std::filesystem;

// Owns one folder for its lifetime. The process id keeps parallel test processes apart, the
// counter keeps instances within one process apart, and the destructor removes the whole tree, so
// paths from write() are good only while the object lives.
struct TempDir {
    fs::path path;
    TempDir() {
        static int counter = 0;
        path = fs::temp_directory_path() /
               ("tarvo_licence_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // Binary mode keeps CR LF and invalid UTF-8 exactly as given, which the loading tests rely on.
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // path is returned.
    fs::path write(const std::string& rel, const std::string& bytes) const {
        fs::path p = path / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// The fields are a list of pairs, so a key such as Classifier can be repeated. No file list is set
// here; tests that need one use ComponentFixture.
Distribution with(std::initializer_list<std::pair<std::string, std::string>> fields) {
    Distribution d;
    d.metadata = MetadataRecord(fields);
    d.version = "1.0";
    return d;
}

// ---- classification ---------------------------------------------------------------

TEST(LicenceClassificationTest, FreeTextRanks) {
    // 0 means no GNU licence, 1 the LGPL, 2 the GPL or AGPL. The names of the LGPL contain the
    // letters or words of the GPL, so a plain search for "GPL" would rank them 2.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"GPL-3.0-only", 2},
        {"AGPL-3.0", 2},
        {"LGPL-2.1-or-later", 1},
        {"GNU Lesser General Public License", 1},
        {"GNU Library or Lesser General Public License (LGPL)", 1},
        {"gpl", 2},
        {"MIT License", 0},
        {"GNU Affero General Public License", 2},
        {"LibGPL", 0},  // GPL must begin a word
    };
    for (const auto& [text, rank] : cases) EXPECT_EQ(gnu_rank(text), rank) << text;
}

TEST(LicenceClassificationTest, ExpressionsTakeTheLightestAlternativeAndTheHeaviestPart) {
    struct Case {
        const char* expression;
        int rank;
        const char* klass;
    };
    // OR takes the smaller rank and AND the larger. "MIT OR GPL-2.0-only AND LGPL-2.1-only" is
    // min(0, max(2, 1)) = 0, while "(GPL-2.0-only OR LGPL-2.1-only) AND MIT" is max(min(2, 1), 0)
    // = 1. Malformed text still gets a rank: "GPL-3.0-only OR" gives 0, as if the absent operand
    // had rank 0, and a stray bracket does not hide the licence after it.
    const Case cases[] = {
        {"MIT OR GPL-2.0-only", 0, ""},
        {"(MIT OR Apache-2.0) AND LGPL-2.1-or-later", 1, "LGPL"},
        {"LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only", 1, "LGPL"},
        {"GPL-2.0-or-later WITH Classpath-exception-2.0", 2, "GPL"},
        {"MIT or GPL-3.0", 2, "GPL"},  // a lower-case "or" is part of one atom
        {"Apache-2.0 AND GPL-3.0-only", 2, "GPL"},
        {"(GPL-3.0-only", 2, "GPL"},
        {"MIT ) LGPL-3.0-only", 1, "LGPL"},
        {"MIT AND", 0, ""},
        {"GPL-3.0-only OR", 0, ""},
        {"AND GPL-3.0-only", 2, "GPL"},
        {"", 0, ""},
        {"MIT OR GPL-2.0-only AND LGPL-2.1-only", 0, ""},  // AND binds tighter
        {"(GPL-2.0-only OR LGPL-2.1-only) AND MIT", 1, "LGPL"},
        {"GPL-3.0-only And MIT", 2, "GPL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expression_rank(c.expression), c.rank) << c.expression;
        // The same text then goes through a whole record, where ranks 0, 1 and 2 must come out as
        // "", "LGPL" and "GPL". The empty expression is checked by rank alone.
        if (*c.expression) {
            EXPECT_EQ(gnu_licence(with({{"License-Expression", c.expression}})), c.klass) << c.expression;
        }
    }
}

TEST(LicenceClassificationTest, DeepNestingStillYieldsARank) {
    // A parser that recursed once per bracket would go 5000 levels deep here. Both the unclosed
    // and the balanced form must return the rank of the one licence inside.
    std::string deep(5000, '(');
    deep += "GPL-3.0-only";
    EXPECT_EQ(expression_rank(deep), 2);
    EXPECT_EQ(expression_rank(std::string(5000, '(') + "MIT" + std::string(5000, ')')), 0);
}

TEST(LicenceClassificationTest, LicenceFieldAndClassifiers) {
    const std::string gpl_classifier = "License :: OSI Approved :: GNU General Public License (GPL)";
    const std::string mit_classifier = "License :: OSI Approved :: MIT License";
    const std::string lgpl_classifier = "License :: OSI Approved :: GNU Lesser General Public License v3 (LGPLv3)";
    // Placeholder fields give way to the classifiers.
    for (const char* placeholder : {"UNKNOWN", "unknown", "None", "Other", "see LICENSE", "OSI Approved"}) {
        // The placeholder alone gives no class. With an LGPL classifier beside it the class is
        // LGPL, which shows that the field is passed over and not taken as a rank of 0.
        EXPECT_EQ(gnu_licence(with({{"License", placeholder}})), "") << placeholder;
        EXPECT_EQ(gnu_licence(with({{"License", placeholder}, {"Classifier", lgpl_classifier}})), "LGPL") << placeholder;
    }
    // The heaviest classifier decides, here the second one.
    EXPECT_EQ(gnu_licence(with({{"Classifier", mit_classifier}, {"Classifier", gpl_classifier}})), "GPL");
    EXPECT_EQ(gnu_licence(with({{"Classifier", "License :: OSI Approved"}})), "");
    // Only the "License ::" group counts; the letters GPL under another heading mean nothing.
    EXPECT_EQ(gnu_licence(with({{"Classifier", "Programming Language :: GPL"}})), "");
    // The expression wins outright; the License field is read as one.
    EXPECT_EQ(gnu_licence(with({{"License-Expression", "MIT"}, {"License", "GPL-3.0"}, {"Classifier", gpl_classifier}})), "");
    // min(0, 2) = 0 settles the matter, so the GPL classifier is not consulted.
    EXPECT_EQ(gnu_licence(with({{"License", "MIT OR GPL-2.0-only"}, {"Classifier", gpl_classifier}})), "");
    // Length and line limits: 120 code points pass, 121 or several lines do not.
    const std::string at_limit = "GPL-3.0 " + std::string(112, 'x');
    // Guards the arithmetic of the limit: 8 characters of prefix plus 112 of filler.
    ASSERT_EQ(at_limit.size(), 120u);
    EXPECT_EQ(gnu_licence(with({{"License", at_limit}, {"Classifier", mit_classifier}})), "GPL");
    // One character more and the field is ignored. The MIT classifier then decides, and the GPL at
    // the start of the field no longer counts.
    EXPECT_EQ(gnu_licence(with({{"License", at_limit + "x"}, {"Classifier", mit_classifier}})), "");
    EXPECT_EQ(gnu_licence(with({{"License", "GPL-3.0\nsecond line"}})), "");
    std::string wide = "GPL ";
    // A limit measured in bytes would refuse this text; the class below proves that code points
    // are counted.
    for (int i = 0; i < 116; ++i) wide += "\xC3\xA9";  // 120 code points, 236 bytes
    EXPECT_EQ(gnu_licence(with({{"License", wide}})), "GPL");
}

TEST(LicenceClassificationTest, SummaryLine) {
    EXPECT_EQ(license_summary(with({{"License-Expression", "  MIT  "}, {"License", "BSD"}})), "MIT");
    // The summary shows a placeholder as it stands, although gnu_licence() passes over the same
    // value.
    EXPECT_EQ(license_summary(with({{"License", "UNKNOWN"}})), "UNKNOWN");
    EXPECT_EQ(license_summary(with({})), "unknown (see the licence text or the project page)");
    // Each licence classifier adds its last segment, in record order and with repeats kept; the
    // Topic entry is dropped.
    EXPECT_EQ(license_summary(with({{"Classifier", "License :: OSI Approved :: MIT License"},
                                    {"Classifier", "Topic :: Games"},
                                    {"Classifier", "License :: OSI Approved"},
                                    {"Classifier", "License :: OSI Approved :: MIT License"}})),
              "MIT License / OSI Approved / MIT License");
    // The limit of 120 code points holds for the summary too, so a longer field counts as no
    // licence.
    EXPECT_EQ(license_summary(with({{"License", std::string(121, 'x')}})),
              "unknown (see the licence text or the project page)");
}

TEST(LicenceClassificationTest, NormalisedNames) {
    // Letters go to lower case and a run of "-", "_" and "." shrinks to one "-", so "__" and ".-_"
    // each leave a single dash.
    EXPECT_EQ(normalize("Foo__Bar.Baz"), "foo-bar-baz");
    EXPECT_EQ(normalize("Foo_Bar.baz"), normalize("foo-bar-baz"));
    EXPECT_EQ(normalize("PySide6"), "pyside6");
    EXPECT_EQ(normalize("a.-_b"), "a-b");
}

TEST(LicenceClassificationTest, DebianCopyrightFiles) {
    EXPECT_EQ(dep5_expression("LGPL-3 or GPL-2"), "LGPL-3 OR GPL-2");
    // The comma before "and" makes it bind more loosely than the "or" on its left. The brackets
    // carry that grouping into an expression where AND would otherwise bind tighter.
    EXPECT_EQ(dep5_expression("GPL-2+ or Artistic-2.0, and BSD-3-clause"), "(GPL-2+ OR Artistic-2.0) AND (BSD-3-clause)");
    // "with" stays in lower case and the text stays whole, so the exception remains attached to
    // its licence.
    EXPECT_EQ(dep5_expression("GPL-3 with Qt-1.0 exception"), "GPL-3 with Qt-1.0 exception");
    // Three kinds of paragraph are mixed here. "Files: *" supplies the expression, the narrower
    // "Files: conanfile.py" supplies only a classifier, and the License paragraph without Files,
    // which carries the text, adds neither.
    const std::string qt =
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: qtbase\n\n"
        "Files: *\nCopyright: The Qt Company\nLicense: LGPL-3 or GPL-2\n\n"
        "Files: conanfile.py\nCopyright: x\nLicense: GPL-3 with Qt-1.0 exception\n\n"
        "License: LGPL-3\n This library is free software ...\n";
    MetadataRecord record;
    add_copyright_fields(record, qt);
    EXPECT_EQ(record.get("License-Expression"), "LGPL-3 OR GPL-2");
    EXPECT_EQ(record.get_all("Classifier"), std::vector<std::string>{"License :: GPL-3 with Qt-1.0 exception"});
    Distribution d;
    d.metadata = record;
    // The expression gives min(1, 2) = 1. The GPL classifier from conanfile.py cannot raise that,
    // because an expression wins outright.
    EXPECT_EQ(gnu_licence(d), "LGPL");
    // A free-form file: the licences it points to apply together.
    MetadataRecord old;
    add_copyright_fields(old, "The library is under the LGPL, see /usr/share/common-licenses/LGPL-2.1.\n"
                              "The tools are under /usr/share/common-licenses/GPL-2.\n");
    EXPECT_EQ(old.get("License-Expression"), std::nullopt);
    Distribution o;
    o.metadata = old;
    // With no expression the references count as classifiers, so the heaviest one decides; the
    // summary lists them in another order than the text does.
    EXPECT_EQ(gnu_licence(o), "GPL");
    EXPECT_EQ(license_summary(o), "GPL-2 / LGPL-2.1");
}

// ---- notices file ------------------------------------------------------------------

TEST(NoticesFileTest, Locations) {
    // Inside a bundle the notices lie in Resources, beside the MacOS folder; any other folder
    // holds them below app/licenses.
    EXPECT_EQ(notices_path("/Applications/Tarvo.app/Contents/MacOS"),
              fs::path("/Applications/Tarvo.app/Contents/Resources/THIRD_PARTY_NOTICES.txt"));
    EXPECT_EQ(notices_path("/opt/tarvo"), fs::path("/opt/tarvo/app/licenses/THIRD_PARTY_NOTICES.txt"));
    // The last three parts must match in exact letter case, and ".app" with nothing before it is
    // no bundle name.
    for (const char* not_a_bundle : {"Tarvo.app/Contents/macos", "Tarvo.APP/Contents/MacOS", "Tarvo.app/contents/MacOS",
                                     "/tmp/Contents/MacOS", "/tmp/.app/Contents/MacOS", "Tarvo.app/Contents/MacOS/x"})
        EXPECT_EQ(bundle_of(not_a_bundle), std::nullopt) << not_a_bundle;
    // Only the final ".app" matters, so earlier dots in the name are fine, and a relative path
    // gives a relative bundle.
    EXPECT_EQ(bundle_of("a.b.app/Contents/MacOS"), fs::path("a.b.app"));
    EXPECT_EQ(bundle_of("Tarvo.app/Contents/MacOS/"), fs::path("Tarvo.app"));
    // No ".." is removed: this one is not the MacOS folder of a bundle.
    EXPECT_EQ(bundle_of("Tarvo.app/Contents/MacOS/x/.."), std::nullopt);
    EXPECT_EQ(bundled_notices_path(), notices_path(application_package_path().parent_path()));
}

TEST(NoticesFileTest, LoadingFallsBackOnlyWhenTheFileCannotBeRead) {
    TempDir dir;
    // The counter shows whether the fallback ran, which the returned text alone would not prove.
    int fallbacks = 0;
    auto fallback = [&] {
        ++fallbacks;
        return std::string("development notices");
    };
    EXPECT_EQ(load_notices_text_from(dir.path / "missing.txt", fallback), "development notices");
    EXPECT_EQ(load_notices_text_from(dir.path, fallback), "development notices");  // a folder in its place
    EXPECT_EQ(fallbacks, 2);
    // An empty file is still a file that was read, so its empty text stands and the count stays at
    // 2.
    EXPECT_EQ(load_notices_text_from(dir.write("empty.txt", ""), fallback), "");
    // CR LF and a lone CR both become a line feed; the byte order mark is kept here because it is
    // not at the start.
    EXPECT_EQ(load_notices_text_from(dir.write("crlf.txt", "a\r\nb\rc\n\xEF\xBB\xBFz"), fallback),
              "a\nb\nc\n\xEF\xBB\xBFz");
    EXPECT_EQ(fallbacks, 2);
    // The file can be read but is not UTF-8. That must surface as an error, not be hidden behind
    // the development notices.
    EXPECT_THROW(load_notices_text_from(dir.write("bad.txt", "ok \xFF"), fallback), std::invalid_argument);
    EXPECT_EQ(fallbacks, 2);
}

// ---- component notice ----------------------------------------------------------------

struct ComponentFixture {
    TempDir dir;
    Distribution d;
    explicit ComponentFixture(std::initializer_list<std::pair<std::string, std::string>> fields) {
        d = with(fields);
        d.location = dir.path;
        // An empty list, not an unset one: file() pushes through this optional and needs a value
        // in it.
        d.files = std::vector<fs::path>{};
    }
    // Writes the file and lists it. Both halves matter, since license_files() works from the list
    // and then reads the text from disk.
    void file(const std::string& rel, const std::string& text) {
        dir.write(rel, text);
        d.files->push_back(rel);
    }
};

TEST(ComponentNoticeTest, ProjectPage) {
    EXPECT_EQ(home_page(with({{"Home-page", " https://a.example "}, {"Project-URL", "Source, https://b.example"}})),
              "https://a.example");
    EXPECT_EQ(home_page(with({{"Home-page", ""},
                              {"Project-URL", "Documentation, https://docs.example"},
                              {"Project-URL", "Source Code , https://src.example "}})),
              "https://src.example");
    EXPECT_EQ(home_page(with({{"Project-URL", "Documentation, https://docs.example"}})), "");
    // The first known label ends the search even when it has no address, so the Source entry
    // behind it is not used.
    EXPECT_EQ(home_page(with({{"Project-URL", "Homepage"}, {"Project-URL", "Source, https://src.example"}})), "");
    // Record order decides between known labels; Homepage has no priority over Source.
    EXPECT_EQ(home_page(with({{"Project-URL", "Source, https://s.example"}, {"Project-URL", "Homepage, https://h.example"}})),
              "https://s.example");
}

TEST(ComponentNoticeTest, DeclaredLicenceFilesAndThePatternFallback) {
    {
        ComponentFixture f({{"Name", "a"}, {"License-File", "LICENSE"}});
        // The declared name is also found below licenses/. The result is named relative to the
        // metadata folder, and blank lines around the text are cut.
        f.file("a-1.0.dist-info/licenses/LICENSE", "\n\nMIT text\n\n\n");
        f.file("a-1.0.dist-info/METADATA", "x");
        EXPECT_EQ(license_files(f.d), (std::vector<std::pair<std::string, std::string>>{{"licenses/LICENSE", "MIT text"}}));
    }
    {
        // The declared LICENSE is not in the metadata folder, so files are chosen by name pattern
        // instead. Letter case does not matter, list order is kept, and RECORD and METADATA do not
        // match.
        ComponentFixture f({{"Name", "b"}, {"License-File", "LICENSE"}});
        f.file("b.dist-info/COPYING", "c");
        f.file("b.dist-info/RECORD", "r");
        f.file("b.dist-info/METADATA", "m");
        f.file("b.dist-info/AUTHORS", "a");
        f.file("b.dist-info/sub/license.txt", "l");
        f.file("b/LICENSE", "outside the metadata folder");
        EXPECT_EQ(license_files(f.d), (std::vector<std::pair<std::string, std::string>>{
                                          {"COPYING", "c"}, {"AUTHORS", "a"}, {"sub/license.txt", "l"}}));
    }
    {
        // One declared file found is enough to rule out the pattern search: NOTICE is absent, yet
        // COPYING is not taken in its place.
        ComponentFixture f({{"Name", "c"}, {"License-File", "LICENSE"}, {"License-File", "NOTICE"}});
        f.file("c.dist-info/LICENSE", "L");
        f.file("c.dist-info/COPYING", "C");
        EXPECT_EQ(license_files(f.d), (std::vector<std::pair<std::string, std::string>>{{"LICENSE", "L"}}));
    }
    {
        // Both declarations, the second with blanks around it, lead to the same file, which must
        // appear once.
        ComponentFixture f({{"Name", "d"}, {"License-File", "LICENSE"}, {"License-File", " licenses/LICENSE "}});
        f.file("d.dist-info/licenses/LICENSE", "once");
        EXPECT_EQ(license_files(f.d), (std::vector<std::pair<std::string, std::string>>{{"licenses/LICENSE", "once"}}));
    }
    {
        // A listed file that is not UTF-8 or not on disk is skipped without an error, so the other
        // texts still reach the notice.
        ComponentFixture f({{"Name", "e"}});
        f.file("e.dist-info/LICENSE", "bad \xFF");
        f.file("e.dist-info/NOTICE", "good");
        f.d.files->push_back("e.dist-info/LICENSE.missing");
        EXPECT_EQ(license_files(f.d), (std::vector<std::pair<std::string, std::string>>{{"NOTICE", "good"}}));
    }
    EXPECT_TRUE(license_files(with({{"License-File", "LICENSE"}})).empty());  // no file list
}

TEST(ComponentNoticeTest, NoticeLines) {
    ComponentFixture f({{"License-Expression", "MIT"}, {"Home-page", "https://x.example"}});
    f.file("x.dist-info/LICENSE", "first\n\n\n");
    f.file("x.dist-info/NOTICE", "second");
    // The record has no Name, hence the "?". Trailing blank lines of a text are cut so that
    // exactly one empty line separates the sections.
    EXPECT_EQ(distribution_notice(f.d), RULE + "\n? 1.0\nLicence: MIT\nProject: https://x.example\n\n--- LICENSE ---\nfirst"
                                               "\n\n--- NOTICE ---\nsecond");
    ComponentFixture bare({{"Name", "y"}});
    // The only licence file is unreadable as UTF-8, so the notice has to say that the text is not
    // included.
    bare.file("y.dist-info/LICENSE", "\xFF");
    EXPECT_EQ(distribution_notice(bare.d), RULE + "\ny 1.0\nLicence: unknown (see the licence text or the project page)\n"
                                                  "Licence text: not included in the distribution; see the project page.");
}

TEST(ComponentNoticeTest, DebianPackageLayout) {
    ComponentFixture f({{"Name", "libfoo1"}, {"License-File", "copyright"}});
    // This folder now plays the part of the dist-info folder: names are relative to it, and the
    // changelog and the library are left out.
    f.d.metadata_dir = "usr/share/doc/libfoo1";
    f.file("usr/share/doc/libfoo1/copyright", "Format: x\n\nFiles: *\nLicense: Zlib\n");
    f.file("usr/share/doc/libfoo1/changelog.Debian.gz", "z");
    f.file("usr/lib/libfoo.so.1", "elf");
    EXPECT_EQ(license_files(f.d), (std::vector<std::pair<std::string, std::string>>{
                                      {"copyright", "Format: x\n\nFiles: *\nLicense: Zlib"}}));
}

TEST(ComponentNoticeTest, RuntimeLicenceAndGnuAppendix) {
    TempDir dir;
    NoticesSettings s;
    s.runtime_product = "GNU C Library";
    s.runtime_version = "2.36.0";
    // The first entry that can be read as a file wins; the absent path and the folder before it
    // are passed over.
    s.runtime_licence_files = {dir.path / "absent", dir.path, dir.write("second", "\nRuntime text\n\n")};
    EXPECT_EQ(interpreter_license_text(s), "Runtime text");
    s.runtime_licence_files = {dir.path / "absent"};
    EXPECT_EQ(interpreter_license_text(s),
              "GNU C Library 2.36.0 (LGPL-2.1-or-later): https://www.gnu.org/licenses/lgpl-2.1.html");
    // Unlike a component's licence file, a runtime text with invalid bytes is an error and not
    // skipped.
    s.runtime_licence_files = {dir.write("bad", "\xFF")};
    EXPECT_THROW(interpreter_license_text(s), std::invalid_argument);

    s.licence_texts_dir = dir.path / "licenses";
    dir.write("licenses/LGPL-3.0.txt", "\nL3\n");
    dir.write("licenses/LGPL-2.1.txt", "L21");
    // GPL-3.0.txt is not written yet, and one absent text is enough to fail the whole appendix.
    EXPECT_THROW(gnu_texts(s), std::runtime_error);
    dir.write("licenses/GPL-3.0.txt", "G3\n");
    const auto lines = gnu_texts(s);
    // Three texts of four lines each: the blocks start at 0, 4 and 8, with the heading at offset 1
    // and the text at offset 3.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1], "Appendix: GNU Lesser General Public License, version 3 (LGPL-3.0.txt)");
    EXPECT_EQ(lines[3], "L3");
    EXPECT_EQ(lines[5], "Appendix: GNU General Public License, version 3 (the LGPL-3.0 builds on it) (GPL-3.0.txt)");
    EXPECT_EQ(lines[8], RULE);
    EXPECT_EQ(lines[11], "L21");
}

}  // namespace
}  // namespace tarvo::utils

namespace tarvo::utils {
namespace {

TEST(DebianComponentTest, PackageDatabaseGivesTheRecordTheNoticesRead) {
    TempDir root;
    // The database lies below a root of its own, so the packages of the host do not matter.
    // libgone1 is removed with only its configuration left, and must count as not installed.
    root.write("var/lib/dpkg/status",
               "Package: libfoo1\nStatus: install ok installed\nVersion: 2.1-3\nHomepage: https://foo.example\n\n"
               "Package: libgone1\nStatus: deinstall ok config-files\nVersion: 1\n\n");
    // The list file carries the architecture in its name, while the lookup below uses the plain
    // package name. Its entries include folders, which are no licence files.
    root.write("var/lib/dpkg/info/libfoo1:amd64.list",
               "/.\n/usr\n/usr/lib/x86_64-linux-gnu/libfoo.so.1\n/usr/share/doc/libfoo1/copyright\n");
    root.write("usr/lib/x86_64-linux-gnu/libfoo.so.1", "elf");
    root.write("usr/share/doc/libfoo1/copyright",
               "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
               "Files: *\nCopyright: Foo\nLicense: LGPL-2.1+ or GPL-3\n\n"
               "Files: debian/*\nLicense: GPL-2+\n\n");
    DpkgMetadata dpkg(root.path);
    EXPECT_EQ(dpkg.distribution("libgone1"), std::nullopt);
    EXPECT_EQ(dpkg.distribution("libabsent"), std::nullopt);
    const auto foo = dpkg.distribution("libfoo1");
    ASSERT_TRUE(foo.has_value());
    EXPECT_EQ(foo->name(), "libfoo1");
    EXPECT_EQ(foo->version, "2.1-3");
    EXPECT_EQ(home_page(*foo), "https://foo.example");
    EXPECT_EQ(license_summary(*foo), "LGPL-2.1+ OR GPL-3");
    EXPECT_EQ(gnu_licence(*foo), "LGPL");
    EXPECT_EQ(foo->metadata.get_all("Classifier"), std::vector<std::string>{"License :: GPL-2+"});
    const auto files = license_files(*foo);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, "copyright");
    EXPECT_NE(files[0].second.find("License: LGPL-2.1+ or GPL-3"), std::string::npos);
    EXPECT_NE(distribution_notice(*foo).find("\n--- copyright ---\nFormat: "), std::string::npos);
}

}  // namespace
}  // namespace tarvo::utils
