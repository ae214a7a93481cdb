// Input of the two-file Word session. A first byte below 200 picks a request
// operation on a session whose French script and Chinese translation are
// attached and prepared; the rest is the JSON request, where an
// "importSessionId" of "S" stands for the session's own. From 200 on, the
// rest is the bytes of a translation attached to a fresh session. Only the
// session's own refusals and the Word reader's errors may end a call.
#include "app/leafmill/bilingual/pair_session.h"
#include "app/leafmill/docx/diagnostics.h"
#include "app/leafmill/docx/zip_archive.h"
#include "app/leafmill/docx_source_input.h"
#include "app/leafmill/v11/model.h"
#include "fuzz/leafmill_support.h"

namespace {

std::string script(const std::vector<const char*>& lines) {
    std::string body;
    for (const char* line : lines) body += std::string("<w:p><w:r><w:t>") + line + "</w:t></w:r></w:p>";
    leafmill::docx::ZipWriter writer;
    writer.add("[Content_Types].xml",
               R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
               R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
               R"(<Default Extension="xml" ContentType="application/xml"/>)"
               R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    writer.add("_rels/.rels",
               R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
               R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    writer.add("word/document.xml",
               std::string(R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)") +
                   body + "</w:body></w:document>");
    return writer.finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_leafmill::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::bilingual::pair_session;
    using leafmill::bilingual::ir_session::BilingualError;
    if (size < 1 || size > 4096) return 0;
    static const std::string first = script({"Un salon.", "ANNA", "Bonjour.", "MARC", "Salut.", "ANNA", "Oui."});
    static const std::string second = script({"客厅。", "安娜", "你好。", "马克", "嗨。", "安娜", "是。"});
    const auto body = fuzz_support::bytes_of(data + 1, size - 1);
    PairBilingualSession session(first, "scene.docx");
    if (data[0] >= 200) {
        try {
            (void)session.attach_translation(std::string(body.begin(), body.end()), "translation.docx");
        } catch (const BilingualError&) {
        } catch (const leafmill::DocxSourceInputError&) {
        } catch (const leafmill::docx::DocxIngestionError&) {
        }
        return 0;
    }
    Json request = Json::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded()) return 0;
    session.attach_translation(second, "translation.docx");
    fuzz_leafmill::own_session_id(request, session.session_id);
    const Json profile = leafmill::v11::to_dict(leafmill::v11::ImportProfile{"docx", leafmill::v11::Separate{}});
    Json sound = Json::object();
    sound["schemaVersion"] = "2";
    sound["importSessionId"] = session.session_id;
    sound["sourceLanguage"] = "fr";
    sound["targetLanguage"] = "zh";
    sound["sourceProfile"] = profile;
    sound["translationProfile"] = profile;
    session.prepare(sound);
    fuzz_leafmill::session_request(session, data[0], request);
    return 0;
}
