// Requests to the one-file PDF bilingual session over a small French and
// Chinese scene loaded in process, prepared once before each request. The
// first byte picks the operation (format preview, prepare, role review,
// role confirmation, apply); the rest is the JSON request, where an
// "importSessionId" of "S" stands for the session's own. Only the session's
// own refusals may end a call.
#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/log.h"
#include "fuzz/fuzz_support.h"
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
    leafmill::log::set_sink([](leafmill::log::Level, std::string_view, std::string_view) {});
    leafmill::log::set_record_sink(
        [](leafmill::log::Level, std::string_view, std::string_view, const leafmill::log::Attributes&) {});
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
    const auto body = fuzz_support::bytes_of(data + 1, size - 1);
    Json request = Json::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded()) return 0;
    if (request.is_object() && request.contains("importSessionId") && request["importSessionId"] == "S")
        request["importSessionId"] = session.session_id;
    Json sound = Json::object();
    sound["schemaVersion"] = "2";
    sound["importSessionId"] = session.session_id;
    sound["sourceLanguage"] = "fr";
    sound["targetLanguage"] = "zh";
    sound["profile"] = session.detection.at("proposal");
    session.prepare(sound);
    try {
        switch (data[0] % 5) {
            case 0: (void)session.format_preview(request); break;
            case 1: (void)session.prepare(request); break;
            case 2: (void)session.review_roles(request); break;
            case 3: (void)session.confirm_roles(request); break;
            default: (void)session.apply(request); break;
        }
    } catch (const ps::BilingualError&) {
    }
    return 0;
}
