/*
 * Pins down which pairs of source bytes and file name the .docx input check accepts, and which
 * code and path a refused pair reports. A helper turns a call into one string, so a table row
 * states a pass or a refusal in the same form. Rows that break two rules at once fix the order of
 * the tests, and a second test fixes the length limit of the name.
 */
#include "app/leafmill/docx_source_input.h"

#include <gtest/gtest.h>

namespace {

// An exception of another type is not caught here and fails the calling test. The expected what()
// is the bare code, so the path has to be read from path().
std::string outcome(std::string_view source, std::string_view name) {
    try {
        leafmill::check_docx_source(source, name);
        return "ok";
    } catch (const leafmill::DocxSourceInputError& e) {
        EXPECT_EQ(std::string(e.what()), e.code());
        return e.code() + " " + e.path();
    }
}

TEST(DocxSourceInput, TestsRunInTheirOrder) {
    const std::string legacy(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    const std::string zip = "PK\x03\x04 rest";
    struct Case {
        const char* why;
        std::string source;
        std::string name;
        std::string expected;
    };
    // Legacy bytes named play.txt report UNSUPPORTED_LEGACY_DOC, so the legacy test must come
    // before the suffix test.
    const std::vector<Case> cases = {
        {"bytes first", "", "", "INVALID_SOURCE /source"},
        {"empty name", zip, "", "INVALID_SOURCE /filename"},
        {"a slash before the legacy test", zip, "a/b.doc", "INVALID_SOURCE /filename"},
        {"a backslash", zip, "a\\b.docx", "INVALID_SOURCE /filename"},
        {"a tab", zip, "a\tb.docx", "INVALID_SOURCE /filename"},
        {"a line feed", zip, "a\nb.docx", "INVALID_SOURCE /filename"},
        {"DEL passes", zip, "a\x7F" "b.docx", "ok"},
        {"non-Latin letters and punctuation pass", zip, "\xE5\x89\xA7\xE6\x9C\xAC: *?.docx", "ok"},
        {"legacy name", zip, "play.doc", "UNSUPPORTED_LEGACY_DOC /filename"},
        {"legacy name in upper case", zip, "PLAY.DOC", "UNSUPPORTED_LEGACY_DOC /filename"},
        {"legacy bytes behind a .docx name", legacy + "x", "play.docx", "UNSUPPORTED_LEGACY_DOC /filename"},
        {"legacy bytes behind another name", legacy, "play.txt", "UNSUPPORTED_LEGACY_DOC /filename"},
        {"no suffix", zip, "play", "INVALID_SOURCE /filename"},
        {"a backup suffix", zip, "play.docx.bak", "INVALID_SOURCE /filename"},
        {"upper-case suffix", zip, "PLAY.DOCX", "ok"},
        {"the suffix alone", zip, ".docx", "ok"},
        {"not a package still passes", "plain text", "play.docx", "ok"},
        {"a name that is not UTF-8", zip, "\xFF.docx", "INVALID_SOURCE /filename"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.source, c.name), c.expected) << c.why;
}

TEST(DocxSourceInput, NameLengthCountsCharacters) {
    // The suffix counts towards the limit: 250 + 5 = 255 characters pass, 251 + 5 = 256 do not.
    EXPECT_EQ(outcome("x", std::string(250, 'a') + ".docx"), "ok");
    EXPECT_EQ(outcome("x", std::string(251, 'a') + ".docx"), "INVALID_SOURCE /filename");
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";  // 250 characters, 500 bytes
    // With the suffix this is 255 characters in 505 bytes, so a limit counted in bytes would
    // refuse it.
    EXPECT_EQ(outcome("x", wide + ".docx"), "ok");
}

}  // namespace
