#include "app/leafmill/pdf/pdf.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/document_ir_v4.h"

namespace {

// Names taken through the package are the defining modules' own.
static_assert(std::is_same_v<decltype(leafmill::pdf::Code::TIMEOUT), leafmill::pdf::Code>);
// parse_pdf is the isolated parse under its package name.
static_assert(std::is_same_v<decltype(&leafmill::pdf::parse_pdf), decltype(&leafmill::pdf::parse_pdf_mupdf_isolated)>);

TEST(PdfPackage, IsolatedParseNamesComeThroughThePackage) {
    leafmill::pdf::MuPdfOptions options;
    EXPECT_EQ(options.limits.max_pages(), 1000);
    EXPECT_THROW(leafmill::pdf::parse_pdf("", "a.pdf", options), leafmill::pdf::MuPdfProcessError);
}

TEST(PdfPackage, AStageFailureIsCaughtThroughThePackageError) {
    // A handler written against the package's error catches a failure that
    // a stage raises through its own module.
    bool caught = false;
    try {
        leafmill::pdf::fail(leafmill::pdf::Code::CANCELLED);
    } catch (const leafmill::pdf::PdfIngestionError& e) {
        caught = e.code() == "CANCELLED";
    }
    EXPECT_TRUE(caught);
    leafmill::pdf::PdfDocumentIRV4 document(leafmill::pdf::PdfSource("a.pdf", 1), {}, "no_text",
                                            "no_extractable_text", {});
    EXPECT_EQ(document.ir_version, "4");
}

}  // namespace
