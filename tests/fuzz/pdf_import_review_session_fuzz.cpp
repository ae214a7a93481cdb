// A request value of the PDF import review session, on a small two-speaker
// script whose language is already configured (revision 1). The first byte
// picks the operation; the rest is JSON: a two-element array is taken as
// (value, revision), anything else as the value with the current revision.
// Only the session's own error and the roster review's may refuse.
#include "app/leafmill/pdf/import_review_session.h"
#include "fuzz/leafmill_support.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

namespace {

std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> script() {
    std::vector<std::string> lines;
    for (int i = 0; i < 8; ++i) lines.push_back(std::string(i % 2 ? "JOHN" : "MARIA") + ": line " + std::to_string(i));
    return leafmill::testing::lines_page(lines);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_leafmill::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::pdf;
    if (size < 1 || size > 4096) return 0;
    static leafmill::testing::HandOver hand_over;
    static const auto document = script();
    const Json parsed = fuzz_leafmill::json_after_first_byte(data, size);
    if (parsed.is_discarded()) return 0;
    PdfImportReviewSession session("case", "scene.pdf", [] { return document; });
    (void)session.configure_language(Json{{"task", "monolingual"}, {"sourceLanguage", "en"}}, 0);
    const bool pair = parsed.is_array() && parsed.size() == 2;
    const Json value = pair ? parsed[0] : parsed;
    const Json revision = pair ? parsed[1] : Json(1);
    try {
        switch (data[0] % 4) {
            case 0: (void)session.configure_language(value, revision); break;
            case 1: (void)session.format_preview(value); break;
            case 2: (void)session.confirm_profile(value, revision); break;
            default: (void)session.build_result(revision); break;
        }
    } catch (const PdfImportReviewError&) {
    } catch (const leafmill::v11::ReviewError&) {
    }
    return 0;
}
