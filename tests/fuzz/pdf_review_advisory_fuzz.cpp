// An advisory request of the PDF import review session, as the routes hand
// it on, on a small script with a whole quotation and a narration whose
// language is configured and whose advisory review is open. The first byte
// picks the operation (open, detail, preview, confirm, or an unknown name);
// the rest is the JSON body, in which the text "$" as "reviewId" or
// "revision" stands for the open review's id or the current revision.
// Only the session's own refusals and the failures it passes on may escape.
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/import_review_session.h"
#include "fuzz/leafmill_support.h"
#include "hintwell/advisory.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

#include <filesystem>
#include <stdexcept>

namespace {

using leafmill::pdf::Json;

std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> script() {
    return leafmill::testing::lines_page({"MARIA: line one", "\u201cA whole quotation.\u201d", "JOHN: line two",
                                          "NARR: He leaves: now", "MARIA: line three"});
}

Json profile() {
    return Json{{"version", "11"},
                {"sourceFormat", "pdf"},
                {"speaker", {{"kind", "inline"}, {"continuation", "none"}}},
                {"stageDirection", Json::array({Json{{"kind", "prefix"}, {"values", {"NARR"}}, {"separator", "COLON"}}})},
                {"sceneHeading", Json::array()},
                {"cue", Json::array()}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_leafmill::silence_log();
    // Applied documents are checked against the schema of the source tree's backend.
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    hintwell::register_style_advisory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::pdf;
    if (size < 1 || size > 4096) return 0;
    static leafmill::testing::HandOver hand_over;
    static const auto document = script();
    Json value = fuzz_leafmill::json_after_first_byte(data, size);
    if (value.is_discarded()) return 0;

    PdfImportReviewSession session("case", "scene.pdf", [] { return document; });
    (void)session.configure_language(Json{{"task", "monolingual"}, {"sourceLanguage", "en"}}, 0);
    const Json opened = session.advisory("advisory-open", Json{{"importSessionId", "s"}, {"revision", 1}, {"profile", profile()}});
    if (value.is_object()) {
        if (value.contains("reviewId") && value["reviewId"] == "$") value["reviewId"] = opened["reviewId"];
        if (value.contains("revision") && value["revision"] == "$") value["revision"] = 1;
    }
    static const char* const operations[] = {"advisory-open", "advisory-detail", "advisory-preview",
                                             "advisory-confirm", "advisory-other"};
    try {
        (void)session.advisory(operations[data[0] % 5], value);
    } catch (const PdfImportReviewError&) {
    } catch (const leafmill::v11::ReviewError&) {
    } catch (const std::invalid_argument&) {
        // Failures of the trial recognition and of the roster review's
        // installation pass on unchanged, as invalid values.
    }
    return 0;
}
