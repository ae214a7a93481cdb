/*
 * Pins down the fixed catalogue of ingestion codes and messages, the value semantics of a
 * diagnostic, and the exception that fail throws. A helper catches that exception and hands back a
 * copy, so tests can look at its text, code and diagnostics as plain values. Two ways of making a
 * diagnostic are kept apart: one built directly defaults to a warning, while one raised through
 * fail is an error.
 */
#include "app/leafmill/pdf/diagnostics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

namespace leafmill::pdf {
namespace {

// ADD_FAILURE is used since FAIL returns without a value and would not compile in a function with
// a result. The last return gives the caller something to work with when fail has come back
// normally.
PdfIngestionError caught(Code code, std::optional<PdfSourceLocator> locator = std::nullopt,
                         std::optional<LimitDetails> details = std::nullopt) {
    try {
        fail(code, std::move(locator), std::move(details));
    } catch (const PdfIngestionError& e) {
        return e;
    }
    ADD_FAILURE() << "fail returned";
    return PdfIngestionError(PdfDiagnostic(code));
}

TEST(PdfDiagnostics, CatalogueHoldsFifteenCodesWithTheirMessagesInOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"INVALID_INPUT", "Expected PDF bytes and a basename."},
        {"MALFORMED_PDF", "The PDF could not be parsed without repair."},
        {"ENCRYPTED_PDF", "Encrypted PDF is unsupported; provide an unencrypted copy."},
        {"UNSUPPORTED_PDF", "The PDF uses a feature outside the supported extraction profile."},
        {"RESOURCE_LIMIT", "PDF ingestion exceeded a configured resource limit."},
        {"CANCELLED", "PDF ingestion was cancelled."},
        {"TIMEOUT", "PDF ingestion exceeded its cooperative deadline."},
        {"READING_ORDER_UNVERIFIED", "Geometric enumeration does not establish reading order."},
        {"UNMAPPED_GLYPH", "Some glyphs could not be mapped reliably to Unicode."},
        {"UNGROUPED_TEXT", "Ungrouped text was preserved in a fallback geometric container."},
        {"IMAGE_CONTENT_NOT_EXTRACTED", "Image placements are recorded; image content was not read."},
        {"IMAGE_ONLY_PAGE", "Image content exists without extractable native text; OCR was not run."},
        {"NO_TEXT_PAGE", "No extractable native text was observed on this page."},
        {"PARSER_WARNING", "The PDF parser reported a possible extraction limitation."},
        {"INTERACTIVE_CONTENT_IGNORED", "Interactive or optional content is outside this extraction."},
    };
    ASSERT_EQ(MESSAGES.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Positions must agree between MESSAGES and all_codes, and the text lookup must lead back
        // to the same code, so inserting a code in one list alone shows up here.
        EXPECT_EQ(MESSAGES[i].first, all_codes()[i]);
        EXPECT_EQ(code_text(MESSAGES[i].first), expected[i].first);
        EXPECT_EQ(MESSAGES[i].second, expected[i].second);
        EXPECT_EQ(message_of(all_codes()[i]), expected[i].second);
        EXPECT_EQ(code_from_text(expected[i].first), all_codes()[i]);
    }
}

// Comparison with text is case-sensitive, and an unknown or differently cased name yields an empty
// optional instead of an exception.
TEST(PdfDiagnostics, CodeIsItsOwnText) {
    EXPECT_EQ(to_string(Code::CANCELLED), "CANCELLED");
    EXPECT_TRUE(Code::CANCELLED == "CANCELLED");
    EXPECT_FALSE(Code::CANCELLED == "cancelled");
    EXPECT_FALSE(Code::TIMEOUT == "CANCELLED");
    EXPECT_EQ(code_from_text("cancelled"), std::nullopt);
    EXPECT_EQ(code_from_text("WORKER_PROTOCOL"), std::nullopt);
}

TEST(PdfDiagnostics, DiagnosticDefaultsToAWarningWithoutLocatorOrDetails) {
    PdfDiagnostic d(Code::NO_TEXT_PAGE);
    EXPECT_EQ(d.severity, "warning");
    EXPECT_EQ(d.source_locator, std::nullopt);
    EXPECT_EQ(d.details, std::nullopt);
    EXPECT_EQ(d.message(), "No extractable native text was observed on this page.");
    // Nothing is checked when it is built.
    PdfDiagnostic odd(Code::NO_TEXT_PAGE, PdfSourceLocator(-1, -5), "fatal");
    EXPECT_EQ(odd.severity, "fatal");
}

TEST(PdfDiagnostics, EqualityAndHashCoverEveryField) {
    PdfSourceLocator at(2, 7, {1, 0});
    PdfDiagnostic base(Code::RESOURCE_LIMIT, at, "error", LimitDetails("max_page_glyphs", 30000, 30001));
    EXPECT_EQ(base, PdfDiagnostic(Code::RESOURCE_LIMIT, at, "error", LimitDetails("max_page_glyphs", 30000, 30001)));
    EXPECT_EQ(base.hash(), PdfDiagnostic(Code::RESOURCE_LIMIT, at, "error",
                                         LimitDetails("max_page_glyphs", 30000, 30001)).hash());
    // Each entry departs from base in one place: code, locator path, locator absent, severity,
    // observed figure, limit name, details absent. A field left out of the comparison would make
    // one of them equal to base.
    const std::vector<PdfDiagnostic> others = {
        PdfDiagnostic(Code::TIMEOUT, at, "error", LimitDetails("max_page_glyphs", 30000, 30001)),
        PdfDiagnostic(Code::RESOURCE_LIMIT, at.child(0), "error", LimitDetails("max_page_glyphs", 30000, 30001)),
        PdfDiagnostic(Code::RESOURCE_LIMIT, std::nullopt, "error", LimitDetails("max_page_glyphs", 30000, 30001)),
        PdfDiagnostic(Code::RESOURCE_LIMIT, at, "warning", LimitDetails("max_page_glyphs", 30000, 30001)),
        PdfDiagnostic(Code::RESOURCE_LIMIT, at, "error", LimitDetails("max_page_glyphs", 30000, 30002)),
        PdfDiagnostic(Code::RESOURCE_LIMIT, at, "error", LimitDetails("max_pages", 30000, 30001)),
        PdfDiagnostic(Code::RESOURCE_LIMIT, at, "error", std::nullopt),
    };
    for (const auto& other : others) EXPECT_NE(base, other);
    // The seven variants differ from each other too, and the second insert of base finds the
    // first, so the set ends at 7 + 1 = 8.
    std::unordered_set<PdfDiagnostic> set(others.begin(), others.end());
    set.insert(base);
    set.insert(base);
    EXPECT_EQ(set.size(), others.size() + 1);
    EXPECT_EQ(set.count(base), 1u);
}

// An integer 30 and a real 30.0 are equal, so their hashes have to agree as well; otherwise equal
// details could land in different buckets of an unordered set.
TEST(PdfDiagnostics, LimitNumbersCompareByValue) {
    LimitDetails whole("timeout_seconds", std::int64_t{30}, std::int64_t{31});
    LimitDetails real("timeout_seconds", 30.0, 31.0);
    EXPECT_EQ(whole, real);
    EXPECT_EQ(whole.hash(), real.hash());
    EXPECT_NE(whole, LimitDetails("timeout_seconds", 30.5, 31.0));
}

TEST(PdfDiagnostics, FailWithACodeAloneRaisesOneErrorDiagnostic) {
    auto e = caught(Code::TIMEOUT);
    EXPECT_STREQ(e.what(), "PDF ingestion exceeded its cooperative deadline.");
    EXPECT_EQ(e.code(), Code::TIMEOUT);
    ASSERT_EQ(e.diagnostics().size(), 1u);
    EXPECT_EQ(e.diagnostics()[0], PdfDiagnostic(Code::TIMEOUT, std::nullopt, "error", std::nullopt));
    EXPECT_STREQ(caught(Code::CANCELLED).what(), "PDF ingestion was cancelled.");
}

// The exception text is the fixed catalogue message; limit name, maximum and observed value travel
// in the diagnostic's details, where a caller has to look for them.
TEST(PdfDiagnostics, LimitFiguresStayOutOfTheText) {
    PdfSourceLocator at(0, 3);
    auto e = caught(Code::RESOURCE_LIMIT, at, LimitDetails("max_page_glyphs", 30000, 30001));
    EXPECT_STREQ(e.what(), "PDF ingestion exceeded a configured resource limit.");
    ASSERT_EQ(e.diagnostics().size(), 1u);
    const auto& d = e.diagnostics()[0];
    EXPECT_EQ(d.severity, "error");
    EXPECT_EQ(d.source_locator, at);
    ASSERT_TRUE(d.details.has_value());
    EXPECT_EQ(d.details->name, "max_page_glyphs");
    EXPECT_EQ(std::get<std::int64_t>(d.details->maximum), 30000);
    EXPECT_EQ(std::get<std::int64_t>(d.details->observed), 30001);
}

// The casts start from std::exception so that the type is decided at run time. A null result means
// that a handler for std::runtime_error or std::invalid_argument will not catch an ingestion
// error.
TEST(PdfDiagnostics, IngestionErrorIsNoArgumentOrRuntimeError) {
    auto e = caught(Code::MALFORMED_PDF);
    const std::exception* base = &e;
    EXPECT_EQ(dynamic_cast<const std::runtime_error*>(base), nullptr);
    EXPECT_EQ(dynamic_cast<const std::invalid_argument*>(base), nullptr);
}

TEST(PdfDiagnostics, FailWhileHandlingAnotherFailureCarriesNoLinkToIt) {
    try {
        try {
            throw std::runtime_error("xref offset 17 out of range");
        } catch (const std::runtime_error&) {
            // Raised inside an active handler, where std::throw_with_nested would have attached
            // the xref error; the cast to std::nested_exception below would then succeed.
            fail(Code::MALFORMED_PDF, PdfSourceLocator(0, 1));
        }
    } catch (const PdfIngestionError& e) {
        EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "The PDF could not be parsed without repair.");
        return;
    }
    FAIL() << "no ingestion error";
}

TEST(PdfDiagnostics, GraphFieldsFollowDeclarationOrder) {
    // Without details the last field is a null value, not a missing one, so the four positions
    // still match the names listed in TYPE.
    PdfDiagnostic d(Code::UNGROUPED_TEXT, PdfSourceLocator(1, 2, {0}));
    auto fields = d.fields();
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].kind(), ValueKind::code);
    EXPECT_EQ(std::get<CodeValue>(fields[0].value).text, "UNGROUPED_TEXT");
    EXPECT_EQ(fields[1].kind(), ValueKind::record);
    EXPECT_EQ(std::get<std::string>(fields[2].value), "warning");
    EXPECT_EQ(fields[3].kind(), ValueKind::null);
    EXPECT_EQ(PdfDiagnostic::TYPE.fields, (std::vector<std::string>{"code", "source_locator", "severity", "details"}));
}

}  // namespace
}  // namespace leafmill::pdf
