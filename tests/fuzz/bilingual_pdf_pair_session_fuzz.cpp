// Input of the two-file PDF session. A first byte below 200 picks an
// operation on a session (under profile model 12 from 100 on) whose French
// script and Chinese translation (small documents built in memory) are
// attached, prepared and confirmed on both sides; the rest is the JSON
// request, where an "importSessionId" of "S" stands for the session's own,
// or for the original and geometry operations the file name. From 200 on,
// the rest is the lines of a translation attached to a fresh session, which
// is then prepared. Only the session's own refusals may end a call.
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/log.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/model.h"
#include "fuzz/fuzz_support.h"
#include "tests/app/leafmill/docx/assignment_fixture.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

#include <filesystem>
#include <map>
#include <memory>

namespace {

namespace ps = leafmill::bilingual::pdf_session;
using ps::Json;
using Lines = std::vector<std::string>;

const Lines FRENCH{"ANNA: Bonjour, Marc.", "MARC: Tu es en retard.", "ANNA: Le train était plein.", "MARC: Assieds-toi."};
const Lines CHINESE{"安娜: 你好，马克。", "马克: 你迟到了。", "安娜: 火车很挤。", "马克: 坐吧。"};

// The bytes name the document: "%PDF-fr", "%PDF-zh", or "%PDF-" and lines.
ps::Loaded load(const std::string& data, const std::string&, bool, ps::Slot*, bool structure,
                std::optional<leafmill::pdf::Condition> geometric) {
    ps::_screen(data);
    Lines lines;
    if (data == "%PDF-fr") {
        lines = FRENCH;
    } else if (data == "%PDF-zh") {
        lines = CHINESE;
    } else {
        std::string_view rest(data);
        rest.remove_prefix(5);
        while (!rest.empty() && lines.size() < 40) {
            const auto cut = rest.find('\n');
            const std::string line = leafmill::text::utf8_with_replacement(rest.substr(0, cut));
            if (!leafmill::text::strip(leafmill::text::to_u32(line)).empty()) lines.push_back(line);
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        }
    }
    if (lines.empty()) throw ps::BilingualError("INVALID_SOURCE");
    leafmill::testing::TaggedPage page;
    for (const auto& line : lines)
        page.push_back({{line, 72, 72 + 6.0 * static_cast<double>(leafmill::text::to_u32(line).size())}});
    const auto document = leafmill::testing::tagged_document({page}).document;
    return {document, std::make_shared<leafmill::pdf::PdfSourceAnalysis>(document, structure, geometric)};
}

Json envelope(const ps::PdfPairBilingualSession& session, Json extra) {
    Json out = Json::object();
    out["schemaVersion"] = "2";
    out["importSessionId"] = session.session_id;
    for (auto& [key, value] : extra.items()) out[key] = value;
    return out;
}

Json prepare_request(const ps::PdfPairBilingualSession& session) {
    Json profile = leafmill::v11::to_dict(leafmill::v11::ImportProfile{"pdf", leafmill::v11::Inline{"none"}});
    if (session.profile_version == "12") {
        profile["version"] = "12";
        profile["pdfUnits"] = "line";
    }
    return envelope(session, Json{{"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"sourceProfile", profile},
                                  {"translationProfile", profile}});
}

Json confirm(ps::PdfPairBilingualSession& session, const std::string& side, const Json& rows) {
    Json roles = Json::array();
    for (const auto& row : rows) roles.push_back(Json{{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
    return session.confirm_roles(
        envelope(session, Json{{"prepareRevision", session.revision}, {"side", side}, {"roles", roles}}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    leafmill::log::set_sink([](leafmill::log::Level, std::string_view, std::string_view) {});
    leafmill::log::set_record_sink(
        [](leafmill::log::Level, std::string_view, std::string_view, const leafmill::log::Attributes&) {});
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ps::BilingualError;
    if (size < 1 || size > 4096) return 0;
    static leafmill::testing::HandOver hand_over;
    static assignment_fixture::BruteForceAssignment assignment;
    const auto body = fuzz_support::bytes_of(data + 1, size - 1);
    ps::SessionOptions options;
    options.load = load;
    // From 100 to 199 the session works under profile model 12.
    if (data[0] >= 100 && data[0] < 200) options.profile_version = "12";
    ps::PdfPairBilingualSession session("%PDF-fr", "fr.pdf", options);
    if (data[0] >= 200) {
        try {
            (void)session.attach_translation("%PDF-" + std::string(body), "translation.pdf");
            (void)session.prepare(prepare_request(session));
        } catch (const BilingualError&) {
        }
        return 0;
    }
    session.attach_translation("%PDF-zh", "zh.pdf");
    const Json prepared = session.prepare(prepare_request(session));
    const Json target = confirm(session, "source", prepared["candidates"]);
    (void)confirm(session, "target", target["candidates"]);
    const int operation = data[0] % 8;
    if (operation >= 6) {
        try {
            if (operation == 6) (void)session.original(body);
            else (void)session.geometry(body);
        } catch (const BilingualError&) {
        }
        return 0;
    }
    Json request = Json::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded()) return 0;
    if (request.is_object() && request.contains("importSessionId") && request["importSessionId"] == "S")
        request["importSessionId"] = session.session_id;
    try {
        switch (operation) {
            case 0: (void)session.format_preview(request); break;
            case 1: (void)session.prepare(request); break;
            case 2: (void)session.review_roles(request); break;
            case 3: (void)session.confirm_roles(request); break;
            case 4: (void)session.apply(request); break;
            default: (void)session.locations(); break;
        }
    } catch (const BilingualError&) {
    }
    return 0;
}
