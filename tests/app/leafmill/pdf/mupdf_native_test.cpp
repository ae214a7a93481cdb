// The native observation binding: MuPDF's version check, the library's
// loading and checks, and the handling of observation records, with an
// in-process stand-in for the library's four functions.
#include "app/leafmill/pdf/mupdf_native.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/app/leafmill/pdf/native_library_fake.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

// Objects are numbered from 1 in the order they are added, which is what the references rely on:
// the pages are objects 3 and 4. A changed order would break the links and the object numbers
// expected in the document test.
std::string two_page_pdf() {
    testing::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>");
    return b.build(1);
}

// Points the fake library at a script owned by the fixture. A test fills the script with records,
// a status and versions, calls observe, then reads back from the same script what the library was
// given and what the record callback answered.
class NativeBinding : public ::testing::Test {
protected:
    void SetUp() override { script = &_script; }
    // The script dies with the fixture, so the global pointer must not keep its address.
    void TearDown() override { script = nullptr; }
    std::pair<std::vector<NativeGlyph>, std::vector<NativeImage>> observe(MuPdfBudget* budget = nullptr) {
        // Each call builds a new bridge and so repeats the version and library checks; the script
        // must describe a matching library before observe is called.
        NativeBridge bridge(right_versions, [](const std::string&) { return fake_library(); });
        // Page index 1 is the second page, 400 units high. The matrix turns the y axis over: y 400
        // at the top becomes 0, and y 0 becomes 400.
        return bridge.page(_document, 1, Matrix{1, 0, 0, -1, 0, 400}, budget);
    }
    // Catches just the error type asked for; any other one escapes and fails the test, so the type
    // is checked along with the message.
    template <class E>
    std::string failure(MuPdfBudget* budget = nullptr) {
        try {
            observe(budget);
        } catch (const E& e) {
            return e.what();
        }
        return "no failure";
    }
    Script _script;
    MuPdfDocument _document{two_page_pdf()};
};

TEST(NativeBridgeVersions, TheLinkedMuPdfIsNotTheOneTheLibraryIsBuiltFor) {
    // Debian 12 ships an older MuPDF: the native reader reports its
    // dependency as unavailable before anything is loaded.
    EXPECT_NE(mupdf_versions().second, NATIVE_VERSION);
    EXPECT_EQ(mupdf_versions().first, mupdf_versions().second);
    try {
        // Without arguments the bridge uses the real version query and loader.
        NativeBridge bridge;
        FAIL() << "bridge built";
    } catch (const NativeExtractionError& e) {
        EXPECT_EQ(e.code, "DEPENDENCY_VERSION");
        EXPECT_STREQ(e.what(), "DEPENDENCY_VERSION");
    }
}

TEST(NativeBridgeVersions, BothVersionsMustMatch) {
    // Each of the two versions must equal the expected one character for character; even a
    // trailing space is a mismatch.
    const std::vector<std::pair<std::pair<std::string, std::string>, bool>> cases = {
        {{"1.28.2", "1.28.2"}, true}, {{"1.28.2", "1.21.1"}, false}, {{"1.28.1", "1.28.2"}, false},
        {{"1.28.2 ", "1.28.2"}, false}};
    for (const auto& [versions, loads] : cases) {
        // Set by the loader alone, so it shows that a version mismatch stops the bridge before it
        // tries to load anything.
        bool loaded = false;
        Script s;
        // This test has no fixture, so it publishes a script itself; the fake library needs one
        // for the checks that follow loading.
        script = &s;
        const auto build = [&] {
            NativeBridge bridge([&] { return versions; },
                                [&](const std::string& path) {
                                    loaded = true;
                                    EXPECT_EQ(path, library_path());
                                    return fake_library();
                                });
        };
        if (loads) {
            EXPECT_NO_THROW(build()) << versions.first << " " << versions.second;
        } else {
            EXPECT_THROW(build(), NativeExtractionError) << versions.first << " " << versions.second;
        }
        EXPECT_EQ(loaded, loads);
        // The script ends with this pass of the loop, so the pointer is cleared first.
        script = nullptr;
    }
}

TEST(NativeBridgeLoading, TheLibraryIsNotInstalledHere) {
    EXPECT_EQ(std::filesystem::path(library_path()).filename(), "zyl_mupdf_v3_font2.dylib");
    EXPECT_EQ(std::filesystem::path(library_path()).parent_path().filename(), "zyl_mupdf_native");
    try {
        load_native_library(library_path());
        FAIL() << "the native library loaded";
    } catch (const NativeLibraryError& e) {
        EXPECT_NE(std::string(e.what()).find("zyl_mupdf_v3_font2.dylib"), std::string::npos) << e.what();
    }
    // With the right MuPDF, the missing file is the loader's error, unchanged.
    try {
        NativeBridge bridge(right_versions, load_native_library);
        FAIL() << "bridge built";
    } catch (const NativeLibraryError& e) {
        EXPECT_NE(std::string(e.what()).find("zyl_mupdf_native"), std::string::npos) << e.what();
    }
}

TEST(NativeBridgeLoading, ALibraryWithoutTheFunctionsIsRefusedByTheLoader) {
    try {
        // A real library that the system loader can open, so the failure comes from looking up the
        // functions and the message names the missing one.
        load_native_library("libz.so.1");
        FAIL() << "zlib passed for the native library";
    } catch (const NativeLibraryError& e) {
        EXPECT_NE(std::string(e.what()).find("zyl_version"), std::string::npos) << e.what();
    }
}

TEST_F(NativeBinding, LibraryChecks) {
    struct Case {
        const char* name;
        int abi;
        const char* version;
        int size;
        bool passes;
    };
    const int size = static_cast<int>(sizeof(Observation));
    // The first row matches in full and each other row changes one value, so a refusal can be put
    // down to that value. The size check guards the record layout: with a different size, fields
    // would be read from the wrong offsets.
    const std::vector<Case> cases = {{"matching", 4, "1.28.2", size, true},
                                     {"ABI 3", 3, "1.28.2", size, false},
                                     {"version 1.28.1", 4, "1.28.1", size, false},
                                     {"version with a suffix", 4, "1.28.2-x", size, false},
                                     {"record of another size", 4, "1.28.2", size - 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _script.abi = c.abi;
        _script.version = c.version;
        _script.size = c.size;
        try {
            NativeBridge bridge(right_versions, [](const std::string&) { return fake_library(); });
            EXPECT_TRUE(c.passes);
        } catch (const NativeExtractionError& e) {
            EXPECT_FALSE(c.passes);
            EXPECT_EQ(e.code, "NATIVE_ABI_VERSION");
        }
    }
}

TEST_F(NativeBinding, RecordsBecomeGlyphsAndImages) {
    // Glyphs and images arrive in one stream and are sorted into two lists, each keeping the order
    // of arrival.
    _script.records = {glyph_record(0), image_record(), glyph_record(1)};
    _script.records[2].kind = 7;  // any kind but 1 is a glyph
    const auto [glyphs, images] = observe();
    ASSERT_EQ(glyphs.size(), 2u);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], (NativeImage{{0, 0, 100, 50}, 640, 480, 12, {1, 4}}));
    const NativeGlyph& g = glyphs[0];
    EXPECT_EQ(g.invocation, std::vector<std::int64_t>{7});
    EXPECT_EQ(g.encoded, "A");
    EXPECT_EQ(g.text, U"A");
    EXPECT_EQ(g.mapping, "to_unicode");
    EXPECT_EQ(g.resource_path, std::vector<std::int64_t>{3});
    EXPECT_EQ(g.resource_name, U"F1");
    EXPECT_EQ(g.font_name, U"Helvetica");
    EXPECT_EQ(g.nominal_size, 12.5);
    EXPECT_EQ(g.matrix, (Matrix{12, 0, 0, 12, 72.25, 700}));
    EXPECT_EQ(g.op, "Tj");
    EXPECT_EQ(*g.style, FontStyleEvidence());
    EXPECT_EQ(glyphs[1].ordinal, 1);
    // The library saw the document structure, the page object and the transform.
    EXPECT_EQ(_script.document, _document.pdf());
    EXPECT_EQ(_script.page, _document.page_object(1));
    EXPECT_EQ(_script.matrix, (std::array<float, 6>{1, 0, 0, -1, 0, 400}));
}

TEST_F(NativeBinding, EmptyPage) {
    const auto [glyphs, images] = observe();
    EXPECT_TRUE(glyphs.empty());
    EXPECT_TRUE(images.empty());
}

TEST_F(NativeBinding, ArrayBoundsAndEmptyBytes) {
    Observation wide = glyph_record(0);
    // The counts claim more than the arrays hold. Copying has to stop at the array bounds, 256
    // code points, 32 invocation entries and 33 path entries, or it would read past the record.
    wide.count = 300;
    for (int i = 0; i < 256; ++i) wide.unicode[i] = 'a' + i % 26;
    wide.depth = 40;
    wide.font_depth = 40;
    Observation empty = glyph_record(1);
    empty.start = empty.end = 5;
    empty.encoded = nullptr;  // never read for an empty range
    // A negative depth gives an empty path rather than a huge size.
    empty.font_depth = -1;
    _script.records = {wide, empty};
    MuPdfBudget budget{MuPdfOptions{}};
    const auto [glyphs, images] = observe(&budget);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].text.size(), 256u);
    EXPECT_EQ(glyphs[0].invocation.size(), 32u);
    EXPECT_EQ(glyphs[0].resource_path.size(), 33u);
    // The budget is charged with the count the record claims, not with what was copied: 300 for
    // the wide glyph and 1 for the empty one.
    EXPECT_EQ(budget.codepoints, 301);
    EXPECT_EQ(budget.page_glyphs, 2);
    EXPECT_EQ(glyphs[1].encoded, "");
    EXPECT_TRUE(glyphs[1].resource_path.empty());
}

TEST_F(NativeBinding, StyleEvidence) {
    // For bold and italic, -1 means not known, 0 no and 1 yes. The third code names the source of
    // the evidence: 0 unknown, 1 an embedded font program, 2 one of the standard 14 fonts.
    EXPECT_EQ(*_style_evidence(-1, -1, 0), FontStyleEvidence(std::nullopt, std::nullopt, "unknown"));
    EXPECT_EQ(*_style_evidence(1, 0, 2), FontStyleEvidence(true, false, "standard14"));
    EXPECT_EQ(*_style_evidence(0, 1, 1), FontStyleEvidence(false, true, "embedded_font_program"));
    // Equal codes give the same shared object, so glyphs with the same style need no copy each.
    EXPECT_EQ(_style_evidence(1, 0, 2).get(), _style_evidence(1, 0, 2).get());
    // Each row puts one code just outside its range and keeps the others valid.
    for (auto [b, i, s] : std::vector<std::tuple<int, int, int>>{{2, 0, 0}, {0, -2, 0}, {0, 0, 3}, {0, 0, -1}}) {
        try {
            _style_evidence(b, i, s);
            ADD_FAILURE() << b << i << s;
        } catch (const NativeExtractionError& e) {
            EXPECT_EQ(e.code, "FONT_STYLE_FACTS");
        }
    }
    // Bad style codes fail the page once the library has returned.
    Observation bad = glyph_record(0);
    bad.style_bold = 2;
    _script.records = {bad, glyph_record(1)};
    EXPECT_EQ(failure<NativeExtractionError>(), "FONT_STYLE_FACTS");
    // The callback answers 1 for the bad record and 0 for the good one after it. The failure is
    // kept and thrown later, so no exception has to cross the library's own frames.
    EXPECT_EQ(_script.answers, (std::vector<int>{1, 0}));
}

TEST_F(NativeBinding, GlyphRecordsThatFail) {
    struct Case {
        const char* name;
        std::function<void(Observation&)> change;
    };
    // Each change spoils one field of a record that is otherwise accepted.
    const std::vector<Case> cases = {
        {"mapping code 3", [](Observation& r) { r.mapping = 3; }},
        {"operator code 4", [](Observation& r) { r.operator_id = 4; }},
        {"code point above the last", [](Observation& r) { r.unicode[0] = 0x110000; }},
        {"negative code point", [](Observation& r) { r.unicode[0] = -1; }},
        {"no resource name", [](Observation& r) { r.font_resource = nullptr; }},
        {"no font name", [](Observation& r) { r.font_name = nullptr; }},
        {"end before start", [](Observation& r) { r.end = -1; }},
        {"no bytes for a range", [](Observation& r) { r.encoded = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Observation r = glyph_record(0);
        c.change(r);
        _script.records = {r};
        // Answers pile up over calls, so they are cleared to leave just this case's one.
        _script.answers.clear();
        // A new budget for each case lets the glyph count start from 0.
        MuPdfBudget budget{MuPdfOptions{}};
        EXPECT_THROW(observe(&budget), std::exception);
        EXPECT_EQ(_script.answers, std::vector<int>{1});
        EXPECT_EQ(budget.page_glyphs, 1);  // charged before it failed
    }
    _script.records = {glyph_record(0)};
    // A null pointer in place of the record is refused as an invalid argument.
    _script.null_record = {true};
    EXPECT_THROW(observe(), std::invalid_argument);
}

TEST_F(NativeBinding, TheFirstRecordedFailureWinsWhateverTheStatus) {
    Observation a = glyph_record(0), b = glyph_record(1);
    // Records 0 and 1 fail for different reasons, and the library also reports a status and a code
    // of its own. The error of record 0 must win, as the later ones may merely follow from it.
    a.style_basis = 9;
    b.mapping = 9;
    _script.records = {a, b, glyph_record(2)};
    _script.status = 3;
    _script.error = "OTHER_CODE";
    EXPECT_EQ(failure<NativeExtractionError>(), "FONT_STYLE_FACTS");
    EXPECT_EQ(_script.answers, (std::vector<int>{1, 1, 0}));
    // Even when the library reports success, a failure kept from a record still fails the page.
    _script.status = 0;
    _script.answers.clear();
    EXPECT_EQ(failure<NativeExtractionError>(), "FONT_STYLE_FACTS");
    // With no record left to fail, the status decides and the code is taken from the library's
    // error text.
    _script.records.clear();
    _script.status = 3;
    EXPECT_EQ(failure<NativeExtractionError>(), "OTHER_CODE");
}

TEST_F(NativeBinding, BudgetErrorsPassUnchanged) {
    MuPdfOptions options;
    MuPdfLimitValues values;
    values.max_page_images = 1;
    options.limits = MuPdfLimits(values);
    MuPdfBudget budget(options);
    // The second image breaks the limit of 1 inside the callback. The error comes out with its own
    // type and limit name, not as a native extraction error.
    _script.records = {image_record(), image_record()};
    try {
        observe(&budget);
        FAIL() << "page passed";
    } catch (const MuPdfProcessError& e) {
        EXPECT_EQ(e.code(), "RESOURCE_LIMIT");
        EXPECT_EQ(e.limit(), "max_page_images");
    }
    // The refused image has been counted too.
    EXPECT_EQ(budget.page_images, 2);
}

TEST(NativeErrorCode, CodesFromTheErrorBuffer) {
    // Text passes as a code if it has an upper-case letter and neither a lower-case letter nor a
    // space. Digits, underscores, punctuation and even a tab are let through, but "12_34" has no
    // letter and falls back to NATIVE_FAILURE. In the last row the cut-off UTF-8 byte becomes
    // U+FFFD, written as EF BF BD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PAGE_TREE_BROKEN", "PAGE_TREE_BROKEN"},
        {"E2", "E2"},
        {"_X_", "_X_"},
        {"BAD-FONT!", "BAD-FONT!"},
        {"BAD\tFONT", "BAD\tFONT"},
        {"Bad font", "NATIVE_FAILURE"},
        {"BAD FONT", "NATIVE_FAILURE"},
        {"BADx", "NATIVE_FAILURE"},
        {"", "NATIVE_FAILURE"},
        {"12_34", "NATIVE_FAILURE"},
        {"BAD\xC3", "BAD\xEF\xBF\xBD"},
    };
    for (const auto& [text, code] : cases) {
        // Filling with zeros puts a NUL after the copied text, where reading stops.
        char buffer[NATIVE_ERROR_BUFFER_SIZE] = {};
        std::memcpy(buffer, text.data(), text.size());
        EXPECT_EQ(native_error_code(buffer, sizeof buffer), code) << text;
    }
    // A buffer without any NUL is read whole.
    char full[NATIVE_ERROR_BUFFER_SIZE];
    std::memset(full, 'Z', sizeof full);
    EXPECT_EQ(native_error_code(full, sizeof full), std::string(128, 'Z'));
}

TEST(NativeText, LenientUtf8KeepsBadBytesRecoverable) {
    // A byte that does not decode becomes U+DC00 plus its value, so FF turns into U+DCFF. Valid
    // UTF-8 cannot produce these lone surrogates, which is why the original bytes can be
    // recovered. In a bad sequence each byte is replaced separately: E2 82 gives two code points.
    const std::vector<std::pair<std::string, std::u32string>> cases = {
        {"Helvetica", U"Helvetica"},
        {"caf\xC3\xA9", U"caf\u00e9"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"a\xFF" "b", U"a\xDCFF" U"b"},
        {"\xC0\xAF", U"\xDCC0\xDCAF"},              // overlong
        {"\xED\xA0\x80", U"\xDCED\xDCA0\xDC80"},    // encoded surrogate
        {"\xE2\x82", U"\xDCE2\xDC82"},              // cut short
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(lenient_utf8(bytes), text) << bytes;
}

TEST(MuPdfDocumentHandle, OpensBytesAndAnswersItsQuestions) {
    MuPdfDocument doc(two_page_pdf());
    EXPECT_EQ(doc.page_count(), 2);
    // Pages are counted from 0, while the answers are the object numbers in the file, here 3 and
    // 4.
    EXPECT_EQ(doc.page_object_number(0), 3);
    EXPECT_EQ(doc.page_object_number(1), 4);
    EXPECT_FALSE(doc.has_encrypt_entry());
    EXPECT_FALSE(doc.was_repaired());
    EXPECT_FALSE(doc.has_unsaved_changes());
    // Index 2 is one past the last page and is an error, not an empty answer.
    EXPECT_THROW(doc.page_object_number(2), MuPdfError);
    EXPECT_THROW(MuPdfDocument("not a pdf at all"), MuPdfError);
    // A broken cross-reference table is repaired by MuPDF, and it says so.
    std::string broken = two_page_pdf();
    // The replacement has the same length, so the rest of the file keeps its byte offsets and just
    // the keyword is damaged.
    broken.replace(broken.find("xref"), 4, "xxxx");
    MuPdfDocument repaired(broken);
    EXPECT_TRUE(repaired.was_repaired());
}

}  // namespace
}  // namespace leafmill::pdf
