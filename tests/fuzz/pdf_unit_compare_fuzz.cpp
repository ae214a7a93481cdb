// A request body of the comparison operations and the version-12
// preparation of the PDF bilingual session, after one sound comparison of a
// small tagged two-language script. The first byte picks the operation, the
// rest is the JSON request; an "importSessionId" of "S" stands for the
// session's own and a "comparisonRevision" of "R" for the sound comparison's.
// Only the session's BilingualError may refuse a request.
#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/log.h"
#include "fuzz/fuzz_support.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

namespace {

namespace ps = leafmill::bilingual::pdf_session;
using ps::Json;

// Puts one arbitrary request to a bilingual session that already holds a good comparison. The
// script and its structure are built once and kept across inputs, while a new session is made for
// each input and gets the prebuilt script from its loader. The sound comparison has to come first,
// because its revision and the session's id replace the placeholders in the request.
leafmill::testing::TaggedDocument scene() {
    leafmill::testing::TaggedPage page;
    int paragraph = 1;
    for (const char* line : {"MARIA: Yes, my lord. 是的。", "and more 还有。", "JOHN: Go. 走。", "MARIA: No. 不。"})
        page.push_back({{line, 72, 400, line[0] == 'a' ? paragraph - 1 : paragraph++}});
    return leafmill::testing::tagged_document({page});
}

Json profile() {
    return Json::parse(R"({"version": "12", "sourceFormat": "pdf", "speaker": {"kind": "inline", "continuation": "none"},
                           "stageDirection": [], "sceneHeading": [], "cue": [], "pdfUnits": "auto"})");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    leafmill::log::set_sink([](leafmill::log::Level, std::string_view, std::string_view) {});
    leafmill::log::set_record_sink(
        [](leafmill::log::Level, std::string_view, std::string_view, const leafmill::log::Attributes&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    const auto body = fuzz_support::bytes_of(data + 1, size - 1);
    // The false turns a syntax error into a discarded value instead of an exception, and the next
    // line drops such input.
    Json request = Json::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded()) return 0;

    static leafmill::testing::HandOver hand_over;
    static const auto built = scene();
    hand_over.retain(built.document,
                     std::make_shared<const leafmill::testing::FakeCertificates>(leafmill::pdf::StructureCertificates{
                         built.structure, std::vector<leafmill::pdf::structure_view::PageVerdict>{{"accepted", {}}}}));
    ps::SessionOptions options;
    options.profile_version = "12";
    // Ignores its two strings and its slot, so the text given to the session as the PDF is not
    // parsed here; the structure flag and the geometric condition do reach the analysis.
    options.load = [](const std::string&, const std::string&, bool, ps::Slot*, bool structure,
                      std::optional<leafmill::pdf::Condition> geometric) -> ps::Loaded {
        return {built.document, std::make_shared<leafmill::pdf::PdfSourceAnalysis>(built.document, structure, geometric)};
    };
    ps::PdfBilingualSession session("%PDF-1.7 scene", "scene.pdf", options);
    Json sound{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"sourceLanguage", "en"},
               {"targetLanguage", "zh"}, {"profile", profile()}};
    // This stands outside the try, so a refusal of the sound request ends the run as a failed
    // set-up.
    const std::string revision = session.compare(sound)["comparisonRevision"];
    if (request.is_object()) {
        // The contains() test comes first because indexing a missing key would add it to the
        // request as null.
        if (request.contains("importSessionId") && request["importSessionId"] == "S")
            request["importSessionId"] = session.session_id;
        if (request.contains("comparisonRevision") && request["comparisonRevision"] == "R")
            request["comparisonRevision"] = revision;
    }
    try {
        // A first byte of 6, for example, leaves 2 and cancels.
        switch (data[0] % 4) {
            case 0: (void)session.compare(request); break;
            case 1: (void)session.compare_groups(request); break;
            case 2: (void)session.compare_cancel(request); break;
            default: (void)session.prepare(request); break;
        }
    } catch (const ps::BilingualError&) {
    }
    return 0;
}
