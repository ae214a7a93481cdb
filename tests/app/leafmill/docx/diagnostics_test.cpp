/*
 * Pins down the error and limit layer of the DOCX reader: diagnostic codes and their texts, the
 * error that `fail` throws, limit validation, the budget's ceilings and clock, and the names and
 * ids made from source locators. Most failing calls run inside `capture`, which turns the thrown
 * error into a value whose diagnostics can be inspected. Bad limits and malformed names are
 * checked apart, since they raise standard exceptions instead.
 */
#include "app/leafmill/docx/diagnostics.h"
#include "app/leafmill/docx/security.h"
#include "app/leafmill/docx/source_locator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace leafmill::docx;

namespace {
// Returns a copy of the caught error, so its diagnostics outlive the handler. An exception of
// another type passes through, and a callable that throws nothing ends in the runtime_error below,
// so a missing failure cannot go unnoticed.
DocxIngestionError capture(const std::function<void()>& f) {
    try {
        f();
    } catch (const DocxIngestionError& e) {
        return e;
    }
    throw std::runtime_error("expected DocxIngestionError");
}
}  // namespace

TEST(DocxDiagnostics, CodesAreTheirOwnNamesInOrder) {
    // The count, the first and the last code fix the extent of the list; adding a code means
    // changing this number, and the last expectation too if the code goes at the end.
    ASSERT_EQ(all_codes().size(), 37u);
    EXPECT_EQ(code_text(all_codes().front()), "UNSUPPORTED_LEGACY_DOC");
    EXPECT_EQ(code_text(Code::TIMEOUT), "TIMEOUT");
    EXPECT_EQ(code_text(all_codes().back()), "INVALID_DIRECT_SIGNAL");
    for (Code c : all_codes()) EXPECT_EQ(code_from_text(code_text(c)), c);
    EXPECT_TRUE(Code::MACRO_IGNORED == std::string_view("MACRO_IGNORED"));
}

TEST(DocxDiagnostics, FailChoosesPartFromArgumentsOrSource) {
    const SourceLocator src{"word/document.xml", "/w:document[1]"};
    struct Case {
        std::optional<SourceLocator> source;
        std::optional<std::string> part;
        std::optional<std::string> expected_part;
        std::size_t refs;
    };
    // An empty part counts as not given: with a source it falls back to the source's part, and
    // without one the part stays unset. The reference count follows the source alone, so
    // overriding the part with "other.xml" still keeps one reference.
    const std::vector<Case> cases = {
        {src, std::nullopt, "word/document.xml", 1},
        {src, "other.xml", "other.xml", 1},
        {src, "", "word/document.xml", 1},
        {std::nullopt, "", std::nullopt, 0},
        {std::nullopt, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto e = capture([&] { fail(Code::MALFORMED_XML, "m", {.source = c.source, .part = c.part}); });
        ASSERT_EQ(e.diagnostics().size(), 1u);
        const auto& d = e.diagnostics().front();
        EXPECT_EQ(d.severity, Severity::Error);
        EXPECT_EQ(d.part, c.expected_part);
        EXPECT_EQ(d.source_refs.size(), c.refs);
        EXPECT_FALSE(d.details);
    }
}

TEST(DocxDiagnostics, ErrorMessageAndDetails) {
    const auto e = capture([] { fail(Code::CANCELLED, "DOCX ingestion was cancelled."); });
    EXPECT_STREQ(e.what(), "CANCELLED: DOCX ingestion was cancelled.");
    EXPECT_EQ(e.code(), Code::CANCELLED);
    const DiagnosticDetails details{.limit_name = "max_entries", .limit = std::int64_t{2}, .observed = std::int64_t{3}};
    const auto r = capture([&] { fail(Code::RESOURCE_LIMIT, "x", {.details = details}); });
    EXPECT_EQ(r.diagnostics().front().details, details);
    // Leaving out the trailing members must compare equal to giving an empty one, so short
    // initialisers can be used in expectations.
    EXPECT_EQ((IRDiagnostic{Severity::Warning, Code::TABLE_FLATTENED, "t"}),
              (IRDiagnostic{Severity::Warning, Code::TABLE_FLATTENED, "t", {}}));
    EXPECT_EQ(severity_text(Severity::Info), "info");
}

TEST(DocxLimits, ValidationNamesTheFirstBadField) {
    EXPECT_NO_THROW(ParserLimits{}.validate());
    struct Case {
        ParserLimits limits;
        const char* message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The last row has two bad fields, and the message must name max_file_bytes, so the order of
    // the checks is part of the contract. Infinity and NaN need rows of their own, because a plain
    // test for a positive number would let infinity through.
    const std::vector<Case> cases = {
        {ParserLimits{.max_entries = 0}, "max_entries must be finite and positive"},
        {ParserLimits{.timeout_seconds = -1}, "timeout_seconds must be finite and positive"},
        {ParserLimits{.timeout_seconds = inf}, "timeout_seconds must be finite and positive"},
        {ParserLimits{.timeout_seconds = std::nan("")}, "timeout_seconds must be finite and positive"},
        {ParserLimits{.max_file_bytes = -1, .max_xml_depth = 0}, "max_file_bytes must be finite and positive"},
    };
    for (const auto& c : cases) {
        try {
            // Validation is reached through the Budget constructor here, so a budget with bad
            // limits cannot come into being.
            Budget b(ParseOptions{.limits = c.limits});
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(ParserLimits{.timeout_seconds = 1e300}.validate());
}

TEST(DocxBudget, LimitPassesAtCeilingAndCarriesDetails) {
    const Budget budget;
    // A value equal to its ceiling passes: 2048 entries and a ratio of 200 are accepted, while a
    // depth of 129 against 128 below is the first value to fail.
    EXPECT_NO_THROW(budget.limit("max_entries", std::int64_t{2048}));
    EXPECT_NO_THROW(budget.limit("max_compression_ratio", 200.0, "a.xml"));
    const auto e = capture([&] { budget.limit("max_xml_depth", std::int64_t{129}, "word/document.xml"); });
    const auto& d = e.diagnostics().front();
    EXPECT_EQ(d.code, Code::RESOURCE_LIMIT);
    EXPECT_EQ(d.message, "DOCX ingestion resource limit exceeded.");
    EXPECT_EQ(d.part, "word/document.xml");
    EXPECT_EQ(d.details->limit_name, "max_xml_depth");
    EXPECT_EQ(d.details->limit, Number{std::int64_t{128}});
    EXPECT_EQ(d.details->observed, Number{std::int64_t{129}});
    EXPECT_FALSE(capture([&] { budget.limit("max_total_bytes", std::int64_t{1} << 40); }).diagnostics().front().part);
    // An unknown limit name is a mistake in the calling code, so it surfaces as out_of_range and
    // not as an ingestion error.
    EXPECT_THROW(budget.limit("max_nothing", std::int64_t{1}), std::out_of_range);
}

TEST(DocxBudget, CancellationBeforeTimeout) {
    int calls = 0;
    // The sleep outlasts the one-nanosecond budget, so both reasons to stop hold when `check`
    // runs; getting CANCELLED shows that the callback is consulted before the clock. The counter
    // then proves that construction does not call it and that one check calls it once.
    const Budget cancelled(ParseOptions{.limits = {.timeout_seconds = 1e-9}, .is_cancelled = [&] { return ++calls > 0; }});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(capture([&] { cancelled.check(); }).code(), Code::CANCELLED);
    EXPECT_EQ(calls, 1);
    const Budget timed(ParseOptions{.limits = {.timeout_seconds = 1e-9}, .is_cancelled = [] { return false; }});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto e = capture([&] { timed.check(); });
    EXPECT_EQ(e.code(), Code::TIMEOUT);
    EXPECT_STREQ(e.what(), "TIMEOUT: DOCX ingestion exceeded its cooperative time budget.");
    EXPECT_NO_THROW(Budget{}.check());
}

TEST(DocxNames, QualifiedAndBlockId) {
    // The argument is taken whole as the local name, so a prefix in it is not resolved: "w:p" ends
    // up after the closing brace unchanged.
    EXPECT_EQ(q("w:p"), "{" + std::string(W) + "}w:p");
    EXPECT_EQ(qualified("p"), "p");
    EXPECT_EQ(qualified(q("body")), "w:body");
    // A namespace without a known prefix is written out as Q{...}. The split falls at the first
    // closing brace, so "{urn:x}a}b" has the local name "a}b", and a known namespace with a slash
    // added no longer matches its prefix.
    EXPECT_EQ(qualified("{urn:x}y"), "Q{urn:x}y");
    EXPECT_EQ(qualified("{}y"), "Q{}y");
    EXPECT_EQ(qualified("{urn:x}a}b"), "Q{urn:x}a}b");
    EXPECT_EQ(qualified("{" + std::string(W) + "/}p"), "Q{" + std::string(W) + "/}p");
    EXPECT_EQ(qualified("{" + std::string(PR) + "}Relationship"), "pr:Relationship");
    EXPECT_THROW(qualified("{urn:x"), std::invalid_argument);

    const SourceLocator a{"word/document.xml", "/w:document[1]/w:body[1]/w:p[3]"};
    SourceLocator empty_native = a;
    empty_native.native_para_id = "";
    SourceLocator native = a;
    native.native_para_id = "1A2B";
    EXPECT_EQ(block_id(a), block_id(empty_native));
    EXPECT_NE(block_id(a), block_id(native));
    EXPECT_NE(block_id(a), block_id(SourceLocator{"word/other.xml", a.path}));
    // The length is the 4 characters of "irb:" plus the 64 hex digits of a SHA-256 digest.
    EXPECT_EQ(block_id(a).size(), 68u);
    // SHA-256 of "word/document.xml\0/w:document[1]/w:body[1]/w:p[3]\0".
    EXPECT_EQ(block_id(a), "irb:4a25f4364de2f8acd3e4510ec7cce67de91e35be5cd901fec2675c94e2eda83c");
    EXPECT_EQ(SourceLocatorHash{}(a), SourceLocatorHash{}(SourceLocator{a.part, a.path}));
    EXPECT_NE(a, native);
}
