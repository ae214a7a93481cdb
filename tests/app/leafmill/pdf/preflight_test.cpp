// The cost preflight on built documents: decisions, reasons, sampling, the
// content scan's bounds and the classification of failures.
#include "app/leafmill/pdf/preflight.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/leafmill/pdf/extraction.h"
#include "support/fuzz_seeds.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

using testing::deflate_bytes;
using testing::PdfBuilder;
using testing::simple_pdf;

using Reasons = std::vector<std::string>;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A one-page document with that content, that resources text, and further
// objects (numbered from 5 on) for the resources to name.
std::string page_with(const std::string& content, const std::string& resources = "<< >>",
                      const std::vector<std::string>& extra = {}) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    // The page is named as object 4 before it exists, so the order of the add calls here must not
    // change.
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.add_stream("", content);
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources " + resources + " /Contents 3 0 R >>");
    for (const auto& e : extra) b.add(e);
    return b.build(1);
}

// Returns a body instead of adding an object, so that page_with can number it among its further
// objects.
std::string form(const std::string& content, const std::string& extra_entries = "") {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] " + extra_entries + " /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Fields not named keep their default limits, and the second member, which other tests fill with a
// cancellation callback, stays empty.
ParseOptions caller(std::initializer_list<std::pair<std::string_view, LimitValue>> fields) {
    return ParseOptions{ParserLimits().replaced(fields), {}};
}

// Holds for every result, whatever the document: a rejection, the "rejected" status, a failure
// code and a missing timeout come together or not at all.
void expect_invariants(const PdfPreflightResult& r) {
    EXPECT_EQ(r.decision == "reject", r.inspection_status == "rejected");
    EXPECT_EQ(r.decision == "reject", r.failure_code.has_value());
    EXPECT_EQ(r.decision == "reject", !r.recommended_timeout_seconds.has_value());
    // Sample pages are picked from the page count, so without a count there can be none.
    if (!r.page_count) {
        EXPECT_TRUE(r.sampled_page_indices.empty());
    }
    EXPECT_LE(r.sampled_page_indices.size(), 5u);
}

// Every file the preflight tests judge is a seed of the object parser's fuzz
// target (only when seeds are being collected).
PdfPreflightResult judged(std::string_view file, const std::optional<ParseOptions>& options = std::nullopt) {
    // The size bound keeps padded and bulky files out of the seeds; they are still judged.
    if (file.size() < 16384) fuzz_seeds::keep("pdf_objects", file);
    return preflight_pdf(file, options);
}

TEST(Preflight, ASmallDocumentProceeds) {
    const std::string file = simple_pdf(1);
    const auto r = judged(file);
    expect_invariants(r);
    EXPECT_EQ(r.decision, "proceed");
    EXPECT_EQ(r.inspection_status, "sampled");
    EXPECT_TRUE(r.reasons.empty());
    EXPECT_EQ(r.sampled_page_indices, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(r.page_count, 1);
    // The default content holds BT, Tf, Tj and ET; operands such as /F1 and 12 are not counted.
    EXPECT_EQ(r.sampled_operators, 4);
    EXPECT_EQ(r.recommended_timeout_seconds, 30);
    EXPECT_EQ(r.version, "0");
    EXPECT_EQ(r.policy_version, "pdf-cost-v0");
    EXPECT_EQ(r.file_bytes, static_cast<std::int64_t>(file.size()));
    // Leaving the options out must give the same result as passing default ones.
    EXPECT_EQ(r, judged(file, ParseOptions{}));
}

TEST(Preflight, LargeFileBoundIsInclusive) {
    std::string file = simple_pdf(1);
    // Padding goes after the end marker, so the offsets inside the file stay right. Trailing
    // spaces are accepted there, unlike the "x" and the NUL byte in the rejection cases.
    file.append(static_cast<std::size_t>(LARGE_FILE_BYTES) - file.size(), ' ');
    auto r = judged(file);
    EXPECT_EQ(r.reasons, (Reasons{"LARGE_FILE"}));
    EXPECT_EQ(r.decision, "confirm");
    EXPECT_EQ(r.recommended_timeout_seconds, 180);
    // One byte below the bound the reason disappears, which pins the comparison to the exact size.
    file.pop_back();
    EXPECT_TRUE(judged(file).reasons.empty());
}

// The expected indices are i * (pages - 1) / 4 rounded down, for i from 0 to 4. Ten pages give 0,
// 2.25, 4.5, 6.75 and 9, hence 0, 2, 4, 6, 9, so the first and last page are both sampled. The
// rows with 299 and 300 pages also fix where MANY_PAGES begins.
TEST(Preflight, SamplesAtMostFivePagesSpreadOverTheDocument) {
    struct Case {
        int pages;
        std::vector<std::int64_t> sampled;
        Reasons reasons;
    } cases[] = {
        {5, {0, 1, 2, 3, 4}, {}},
        {6, {0, 1, 2, 3, 5}, {}},
        {10, {0, 2, 4, 6, 9}, {}},
        {299, {0, 74, 149, 223, 298}, {}},
        {300, {0, 74, 149, 224, 299}, {"MANY_PAGES"}},
    };
    for (const auto& c : cases) {
        const auto r = judged(simple_pdf(c.pages));
        expect_invariants(r);
        EXPECT_EQ(r.page_count, c.pages);
        EXPECT_EQ(r.sampled_page_indices, c.sampled) << c.pages;
        EXPECT_EQ(r.reasons, c.reasons) << c.pages;
        EXPECT_EQ(r.decision, c.reasons.empty() ? "proceed" : "confirm") << c.pages;
    }
}

// Each file here has one fault, and the preflight must return it as a rejected result with the
// matching code instead of throwing.
TEST(Preflight, RejectionsComeBackAsResults) {
    // The catalog has no /Pages, yet the expected code is ENCRYPTED_PDF, so encryption has to be
    // noticed before the page tree is needed.
    PdfBuilder encrypted;
    encrypted.add("<< /Type /Catalog >>");
    encrypted.add("<< /Filter /Standard >>");
    PdfBuilder uu;
    uu.add("<< /Type /Catalog /Pages 2 0 R >>");
    uu.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    uu.add("<< /Type /Page /MediaBox [0 0 1 1] /UserUnit 2 >>");
    PdfBuilder rotated;
    rotated.add("<< /Type /Catalog /Pages 2 0 R >>");
    // The rotation sits on the tree node and not on the page, so it is found only if inherited
    // attributes are followed; 45 is no multiple of 90.
    rotated.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 45 >>");
    rotated.add("<< /Type /Page /MediaBox [0 0 1 1] >>");
    // Neither the page nor its parent has a /MediaBox, so there is nothing to inherit either.
    PdfBuilder no_box;
    no_box.add("<< /Type /Catalog /Pages 2 0 R >>");
    no_box.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    no_box.add("<< /Type /Page >>");
    PdfBuilder ref_loop;
    ref_loop.add("<< /Type /Catalog /Pages 2 0 R >>");
    ref_loop.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    ref_loop.add("<< /Type /Page /MediaBox [0 0 1 1] /Contents 4 0 R >>");
    // Objects 4 and 5 consist only of a reference to each other, so resolving the page's content
    // never reaches a stream.
    ref_loop.add("5 0 R");
    ref_loop.add("4 0 R");
    PdfBuilder loop;
    loop.add("<< /Type /Catalog /Pages 2 0 R >>");
    // The tree node lists itself as its only kid.
    loop.add("<< /Type /Pages /Kids [2 0 R] /Count 1 >>");
    struct Case {
        const char* name;
        std::string file;
        ParseOptions options;
        Code code;
    } cases[] = {
        {"over the caller's file cap", simple_pdf(1), caller({{"max_file_bytes", std::int64_t{100}}}), Code::RESOURCE_LIMIT},
        {"byte before the header", " " + simple_pdf(1), {}, Code::MALFORMED_PDF},
        {"no end marker", simple_pdf(1) + "x", {}, Code::MALFORMED_PDF},
        {"NUL after the end marker", simple_pdf(1) + std::string(1, '\0'), {}, Code::MALFORMED_PDF},
        {"encrypted", encrypted.build(1, "/Encrypt 2 0 R"), {}, Code::ENCRYPTED_PDF},
        {"user unit", uu.build(1), {}, Code::UNSUPPORTED_PDF},
        {"inherited rotation", rotated.build(1), {}, Code::UNSUPPORTED_PDF},
        {"page without media box", no_box.build(1), {}, Code::MALFORMED_PDF},
        {"page tree loop", loop.build(1), {}, Code::MALFORMED_PDF},
        {"reference loop", ref_loop.build(1), {}, Code::MALFORMED_PDF},
        {"over the caller's page cap", simple_pdf(3), caller({{"max_pages", std::int64_t{2}}}), Code::RESOURCE_LIMIT},
        {"damaged content", page_with("q Q"), {}, Code::MALFORMED_PDF},
    };
    // The last case: corrupt Flate data in the content.
    cases[11].file = [] {
        // Index 11 is the "damaged content" row, whose "q Q" is only a placeholder and would scan
        // without error. A row inserted before it would make this assignment hit the wrong case.
        PdfBuilder b;
        b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
        b.add_stream("/Filter /FlateDecode", "this is not zlib data");
        b.add("<< /Type /Page /MediaBox [0 0 1 1] /Contents 3 0 R >>");
        return b.build(1);
    }();
    for (const auto& c : cases) {
        const auto r = judged(c.file, c.options);
        expect_invariants(r);
        EXPECT_EQ(r.decision, "reject") << c.name;
        EXPECT_EQ(r.inspection_status, "rejected") << c.name;
        EXPECT_EQ(r.failure_code, c.code) << c.name;
    }
    // The byte cap applies before any parsing, so there is no page count and both operator
    // counters stay at zero.
    const auto r = judged(simple_pdf(1), caller({{"max_file_bytes", std::int64_t{100}}}));
    EXPECT_FALSE(r.page_count);
    EXPECT_EQ(r.sampled_operators, 0);
    EXPECT_EQ(r.max_sampled_page_operators, 0);
}

TEST(Preflight, OperatorThresholdMarksComplexContentAndStopsTheScan) {
    // The two counts sit on either side of the threshold, which is inclusive at 5000.
    for (int ops : {4999, 5000}) {
        PdfBuilder b;
        b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>");
        b.add_stream("", repeat("q ", ops));
        b.add("<< /Type /Page /MediaBox [0 0 1 1] /Contents 3 0 R >>");
        b.add_stream("", "q Q");
        b.add("<< /Type /Page /MediaBox [0 0 1 1] /Contents 5 0 R >>");
        const auto r = judged(b.build(1));
        expect_invariants(r);
        if (ops == 4999) {
            EXPECT_EQ(r.decision, "proceed");
            // 4999 operators on the first page plus 2 on the second. The total passes 5000 and the
            // document still proceeds, because the threshold applies to a single page.
            EXPECT_EQ(r.sampled_operators, 5001);
            EXPECT_EQ(r.max_sampled_page_operators, 4999);
        } else {
            EXPECT_EQ(r.reasons, (Reasons{"COMPLEX_CONTENT"}));
            // The scan ended early, yet the only reason given is COMPLEX_CONTENT;
            // INSPECTION_INCOMPLETE is not added to it.
            EXPECT_EQ(r.inspection_status, "incomplete");
            EXPECT_EQ(r.decision, "confirm");
            EXPECT_EQ(r.recommended_timeout_seconds, 180);
            EXPECT_EQ(r.sampled_page_indices, (std::vector<std::int64_t>{0})) << "later pages are not scanned";
            EXPECT_EQ(r.max_sampled_page_operators, 5000);
        }
    }
}

struct ScanCase {
    const char* name;
    std::string file;
    std::string status;  // "sampled", "incomplete" or a failure code
    // A negative count means the row does not check it. Zero cannot serve for that, as the empty
    // content row expects exactly 0.
    std::int64_t operators = -1;
};

TEST(Preflight, ContentScanFollowsFormsAndRefusesBrokenDrawing) {
    // The data is no real JPEG, so the rows that draw this image pass only if the scan counts the
    // Do without decoding the image.
    const std::string image = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter /DCTDecode /Length 3 >>\n"
                              "stream\nabc\nendstream";
    // A form's operators count again at each draw: three draws of "q Q" cost one Do and two
    // operators each, 9 in all. Missing or empty form resources fall back to the page's, but a
    // dictionary with an empty /XObject does not, so /Im is then not found. Do takes the last
    // operand, and an operator in between discards the names before it. Resources are looked at
    // only when a Do needs them. The inline image row stops at BI, with q and Q already counted.
    const ScanCase cases[] = {
        {"empty content list", page_with(""), "sampled", 0},
        {"image drawn", page_with("/Im0 Do", "<< /XObject << /Im0 5 0 R >> >>", {image}), "sampled", 1},
        {"form drawn three times", page_with("/F Do /F Do /F Do", "<< /XObject << /F 5 0 R >> >>", {form("q Q")}),
         "sampled", 9},
        {"form without resources uses the page's",
         page_with("/F Do", "<< /XObject << /F 5 0 R /Im 6 0 R >> >>", {form("/Im Do"), image}), "sampled", 2},
        {"form with empty resources uses the page's",
         page_with("/F Do", "<< /XObject << /F 5 0 R /Im 6 0 R >> >>", {form("/Im Do", "/Resources << >>"), image}),
         "sampled", 2},
        {"form with its own resources",
         page_with("/F Do", "<< /XObject << /F 5 0 R >> >>", {form("/Im Do", "/Resources << /XObject << >> >>"), image}),
         "MALFORMED_PDF"},
        {"second of two names", page_with("/A /Im0 Do", "<< /XObject << /Im0 5 0 R >> >>", {image}), "sampled", 1},
        {"Do first", page_with("Do", "<< /XObject << >> >>"), "MALFORMED_PDF"},
        {"Do after an operator", page_with("/Im0 q Do", "<< /XObject << /Im0 5 0 R >> >>", {image}), "MALFORMED_PDF"},
        {"Do after a number", page_with("5 Do", "<< /XObject << >> >>"), "MALFORMED_PDF"},
        {"missing name", page_with("/X Do", "<< /XObject << >> >>"), "MALFORMED_PDF"},
        {"no XObject entry", page_with("/X Do", "<< >>"), "MALFORMED_PDF"},
        {"resources not a dictionary, no Do", page_with("q Q", "5"), "sampled", 2},
        {"resources not a dictionary", page_with("/X Do", "5"), "MALFORMED_PDF"},
        {"XObject without subtype",
         page_with("/X Do", "<< /XObject << /X 5 0 R >> >>", {"<< /Length 1 >>\nstream\nq\nendstream"}), "UNSUPPORTED_PDF"},
        {"PostScript XObject",
         page_with("/X Do", "<< /XObject << /X 5 0 R >> >>", {"<< /Subtype /PS /Length 1 >>\nstream\nq\nendstream"}),
         "UNSUPPORTED_PDF"},
        {"XObject not a stream", page_with("/X Do", "<< /XObject << /X 5 0 R >> >>", {"<< /Subtype /Form >>"}),
         "MALFORMED_PDF"},
        {"form drawing itself", page_with("/F Do", "<< /XObject << /F 5 0 R >> >>", {form("q /F Do")}), "MALFORMED_PDF"},
        {"forms drawing each other",
         page_with("/A Do", "<< /XObject << /A 5 0 R /B 6 0 R >> >>", {form("/B Do"), form("/A Do")}), "MALFORMED_PDF"},
        {"page content drawn as a form", page_with("/F Do", "<< /XObject << /F 3 0 R >> >>"), "UNSUPPORTED_PDF"},
        {"inline image", page_with("q Q BI /W 1 /H 1 ID x EI"), "incomplete", 2},
    };
    // A status other than the two inspection outcomes is read as the text of a failure code.
    for (const auto& c : cases) {
        const auto r = judged(c.file);
        expect_invariants(r);
        if (c.status == "sampled" || c.status == "incomplete") {
            EXPECT_EQ(r.inspection_status, c.status) << c.name;
            if (c.status == "incomplete") {
                EXPECT_EQ(r.reasons, (Reasons{"INSPECTION_INCOMPLETE"})) << c.name;
            }
        } else {
            // Stops the test here when the code is missing, since the next line dereferences it.
            ASSERT_TRUE(r.failure_code) << c.name;
            EXPECT_EQ(to_string(*r.failure_code), c.status) << c.name;
        }
        if (c.operators >= 0) {
            EXPECT_EQ(r.sampled_operators, c.operators) << c.name;
        }
    }
}

TEST(Preflight, ContentListWithANumberFailsBeforeAnyToken) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.add_stream("", "q Q q Q");
    // The stream in the list is valid and has four operators. A count of zero shows that the whole
    // list is checked before its first stream is scanned.
    b.add("<< /Type /Page /MediaBox [0 0 1 1] /Contents [3 0 R 7] >>");
    const auto r = judged(b.build(1));
    EXPECT_EQ(r.failure_code, Code::MALFORMED_PDF);
    EXPECT_EQ(r.sampled_operators, 0);
}

// Forms nested `levels` deep below the page.
std::string nested_forms(int levels) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.add_stream("", "/F Do");
    b.add("<< /Type /Page /MediaBox [0 0 1 1] /Resources << /XObject << /F 5 0 R >> >> /Contents 3 0 R >>");
    for (int i = 0; i < levels; ++i) {
        // Forms take the numbers from 5 on and each names its successor in its own resources. With
        // two levels, object 5 draws object 6, which holds "q Q".
        const int next = 5 + i + 1;
        if (i + 1 < levels)
            b.add(form("/F Do", "/Resources << /XObject << /F " + std::to_string(next) + " 0 R >> >>"));
        else
            b.add(form("q Q"));
    }
    return b.build(1);
}

// Sixteen levels are the deepest the probe follows by itself, and one more leaves the inspection
// incomplete. When the caller's limit is also 16, the same file is rejected, so at equal bounds
// the caller's limit decides.
TEST(Preflight, FormDepthIsBoundedByTheProbeAndTheCaller) {
    EXPECT_EQ(judged(nested_forms(16)).inspection_status, "sampled");
    const auto deep = judged(nested_forms(17));
    EXPECT_EQ(deep.inspection_status, "incomplete");
    EXPECT_EQ(deep.reasons, (Reasons{"INSPECTION_INCOMPLETE"}));
    const auto strict = judged(nested_forms(17), caller({{"max_figure_depth", std::int64_t{16}}}));
    EXPECT_EQ(strict.decision, "reject");
    EXPECT_EQ(strict.failure_code, Code::RESOURCE_LIMIT);
}

TEST(Preflight, ProbeLimitsMakeAnInspectionIncompleteUnlessTheCallersAreLower) {
    // A page tree with more kids than the probe's object visits.
    std::string kids;
    // Object 9 does not exist, so the file would be faulty if the kids were all examined; the
    // visit limit has to end the walk first.
    for (int i = 0; i < 20001; ++i) kids += "9 0 R ";
    PdfBuilder wide;
    wide.add("<< /Type /Catalog /Pages 2 0 R >>");
    wide.add("<< /Type /Pages /Kids [" + kids + "] /Count 20001 >>");
    const std::string wide_file = wide.build(1);
    auto r = judged(wide_file);
    EXPECT_EQ(r.inspection_status, "incomplete");
    EXPECT_EQ(r.reasons, (Reasons{"INSPECTION_INCOMPLETE"}));
    // The walk over the tree never finished, so the number of pages is unknown and no sample could
    // be chosen.
    EXPECT_FALSE(r.page_count);
    EXPECT_TRUE(r.sampled_page_indices.empty());
    EXPECT_EQ(r.recommended_timeout_seconds, 180);
    // With 15000 visits the caller's own limit is reached before the probe's, which turns the same
    // file into a rejection.
    r = judged(wide_file, caller({{"max_object_visits", std::int64_t{15000}}}));
    EXPECT_EQ(r.failure_code, Code::RESOURCE_LIMIT);

    // A content stream decoding past the probe's 2 MiB.
    const std::string big = simple_pdf(1, repeat("q Q ", 600000), true);
    // 600000 repeats of four bytes decode to 2400000 bytes, above the 2097152 of 2 MiB.
    // COMPLEX_CONTENT is absent despite the many operators, so the decoding limit strikes before
    // they are counted.
    r = judged(big);
    EXPECT_EQ(r.inspection_status, "incomplete");
    EXPECT_EQ(r.reasons, (Reasons{"INSPECTION_INCOMPLETE"}));

    // A Flate bomb in the content, under a caller cap below the bomb.
    const std::string bomb = simple_pdf(1, std::string(100'000'000, ' '), true);
    // The cap of 1000000 bytes is below the probe's 2 MiB, so the caller's limit is the one that
    // is hit.
    r = judged(bomb, caller({{"max_stream_bytes", std::int64_t{1000000}}}));
    EXPECT_EQ(r.failure_code, Code::RESOURCE_LIMIT);
}

// Each repeat is nine numbers and one operator, so a page has 30000 tokens but only 3000
// operators, below the complexity threshold. The total over the pages ends the scan with four of
// the five pages in the list.
TEST(Preflight, TheTokenCapSpansPages) {
    // Five pages of 30000 tokens each: no page is complex, the inspection is.
    const auto r = judged(simple_pdf(5, repeat("1 2 3 4 5 6 7 8 9 q ", 3000)));
    EXPECT_EQ(r.inspection_status, "incomplete");
    EXPECT_EQ(r.reasons, (Reasons{"INSPECTION_INCOMPLETE"}));
    EXPECT_EQ(r.sampled_page_indices.size(), 4u);
    EXPECT_LT(r.max_sampled_page_operators, 5000);
}

TEST(Preflight, AParserWarningMakesTheInspectionIncomplete) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    // Written by hand because add_stream would give the right length. /Length says 2 while the
    // data has 7 bytes; the four operators expected below show that the reader recovers the full
    // data and goes on, with a warning.
    b.add("<< /Length 2 >>\nstream\nq Q q Q\nendstream");
    b.add("<< /Type /Page /MediaBox [0 0 1 1] /Contents 3 0 R >>");
    const auto r = judged(b.build(1));
    EXPECT_EQ(r.inspection_status, "incomplete");
    EXPECT_EQ(r.reasons, (Reasons{"INSPECTION_INCOMPLETE"}));
    EXPECT_EQ(r.sampled_operators, 4);
}

TEST(Preflight, TheProbeDeadlineIsAnIncompleteInspection) {
    int calls = 0;
    // The timeout is 50 ms and the twentieth call sleeps for 80, so the deadline passes at a known
    // point however fast the machine is. The file must be large enough to cause twenty calls. The
    // callback returns false throughout, so the outcome comes from the clock and not from a
    // cancellation.
    ParseOptions options{ParserLimits().replaced({{"timeout_seconds", 0.05}}), [&] {
                             if (++calls == 20) std::this_thread::sleep_for(std::chrono::milliseconds(80));
                             return false;
                         }};
    const auto r = judged(simple_pdf(3), options);
    EXPECT_EQ(r.inspection_status, "incomplete");
    EXPECT_EQ(r.reasons, (Reasons{"INSPECTION_INCOMPLETE"}));
}

TEST(Preflight, CancellationLeavesAsAnErrorAndRestoresTheSlot) {
    // This budget is active before the preflight runs. The last check compares addresses, so the
    // slot must point at this very object again even though the call left by an exception.
    Budget outer{ParseOptions{}};
    ActiveBudgetScope scope(outer);
    int calls = 0;
    // True from the eleventh call on, so the cancellation lands while work is under way and not at
    // the first check.
    ParseOptions options{ParserLimits(), [&] { return ++calls > 10; }};
    try {
        judged(simple_pdf(3), options);
        ADD_FAILURE() << "no cancellation";
    } catch (const PdfIngestionError& e) {
        EXPECT_EQ(e.code(), Code::CANCELLED);
    }
    EXPECT_EQ(ACTIVE_BUDGET.get(), &outer);
}

TEST(Preflight, DamageOnALaterSamplePageRejectsWithTheReasonsFoundBefore) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    // Holds number 2 for the page tree, whose kids are known only after the loop.
    b.add("");
    const int good = b.add_stream("", "q Q");
    const int bad = b.add_stream("/Filter /FlateDecode", "garbage, not zlib");
    std::string kids;
    for (int i = 0; i < 300; ++i) {
        // Index 149 is the third of the five sample pages 0, 74, 149, 224 and 299. The other pages
        // share one good stream, so no other page can cause the rejection.
        const int p = b.add("<< /Type /Page /MediaBox [0 0 1 1] /Contents " + std::to_string(i == 149 ? bad : good) +
                            " 0 R >>");
        kids += std::to_string(p) + " 0 R ";
    }
    b.set(2, "<< /Type /Pages /Kids [" + kids + "] /Count 300 >>");
    const auto r = judged(b.build(1));
    EXPECT_EQ(r.decision, "reject");
    EXPECT_EQ(r.failure_code, Code::MALFORMED_PDF);
    // Reasons found before the damage survive the rejection, and the damaged page itself is in the
    // sample list while 224 and 299 are not.
    EXPECT_EQ(r.reasons, (Reasons{"MANY_PAGES"}));
    EXPECT_EQ(r.sampled_page_indices, (std::vector<std::int64_t>{0, 74, 149}));
    EXPECT_EQ(r.page_count, 300);
}

TEST(Preflight, ReasonsAreListedInTheirFixedOrder) {
    std::string file = simple_pdf(300, repeat("q ", 5000));
    // Adds the full bound on top of the document, so the size is past it whatever the document
    // takes. The comparison below depends on order: file size first, then page count, then
    // content.
    file.append(static_cast<std::size_t>(LARGE_FILE_BYTES), '\n');
    const auto r = judged(file);
    EXPECT_EQ(r.reasons, (Reasons{"LARGE_FILE", "MANY_PAGES", "COMPLEX_CONTENT"}));
}

}  // namespace
}  // namespace leafmill::pdf
