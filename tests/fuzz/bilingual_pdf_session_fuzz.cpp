// Requests to the one-file PDF bilingual session over a small French and
// Chinese scene loaded in process, prepared once before each request. The
// first byte picks the operation (format preview, prepare, role review,
// role confirmation, apply); the rest is the JSON request, where an
// "importSessionId" of "S" stands for the session's own. Only the session's
// own refusals may end a call.
#include "app/leafmill/bilingual/pdf_session.h"
#include "fuzz/leafmill_support.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

namespace {

namespace ps = leafmill::bilingual::pdf_session;

std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> scene() {
    const char* speakers[] = {"MARIE", "JEAN", "PAUL"};
    const char* french[] = {"Bonjour a tous les amis.", "Le bateau est en retard.", "Allons au moulin ce soir."};
    const char* chinese[] = {"大家好朋友们。", "船又晚了。", "今晚我们去磨坊。"};
    leafmill::testing::TaggedPage page;
    for (int i = 0; i < 9; ++i)
        page.push_back({{std::string(speakers[i % 3]) + ": " + french[i % 3] + " " + chinese[i % 3], 72, 500, i + 1}});
    return leafmill::testing::tagged_document({page}).document;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_leafmill::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ps::Json;
    if (size < 1 || size > 4096) return 0;
    static leafmill::testing::HandOver hand_over;
    static const auto document = scene();
    ps::SessionOptions options;
    options.load = [](const std::string&, const std::string&, bool, ps::Slot*, bool structure,
                      std::optional<std::string> geometric) -> ps::Loaded {
        return {document, std::make_shared<leafmill::pdf::PdfSourceAnalysis>(document, structure, geometric)};
    };
    ps::PdfBilingualSession session("%PDF-1.7", "scene.pdf", options);
    Json request = fuzz_leafmill::json_after_first_byte(data, size);
    if (request.is_discarded()) return 0;
    fuzz_leafmill::own_session_id(request, session.session_id);
    fuzz_leafmill::prepare_french_chinese(session, session.detection.at("proposal"));
    fuzz_leafmill::session_request(session, data[0], request);
    return 0;
}
