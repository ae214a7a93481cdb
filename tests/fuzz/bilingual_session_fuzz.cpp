// A request body of the bilingual Word session, after one sound preparation
// of a small two-language script. The first byte picks the operation, the
// rest is the JSON request; an "importSessionId" of "S" stands for the
// session's own. Only the session's BilingualError may refuse a request.
#include "app/leafmill/bilingual/ir_session.h"
#include "app/leafmill/docx/zip_archive.h"
#include "app/leafmill/v11/model.h"
#include "fuzz/leafmill_support.h"

namespace {

// Packs the smallest Word file this target needs: the content types, the relationship to the main
// part and the document itself, with one paragraph per line. The lines go into the XML unescaped,
// so they must not contain characters such as & or <.
std::string script() {
    std::string body;
    // After the opening line, each speaker name is followed by a French line and then its Chinese
    // counterpart, which gives the preparation both languages to separate.
    for (const char* line : {"Un salon.", "ANNA", "Bonjour.", "你好。", "MARC", "Salut.", "嗨。", "ANNA", "Oui.", "是。"})
        body += std::string("<w:p><w:r><w:t>") + line + "</w:t></w:r></w:p>";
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
    using namespace leafmill::bilingual::ir_session;
    if (size < 1 || size > 4096) return 0;
    static const std::string upload = script();
    // Parsed before the session is built, so input that is not JSON costs no document reading. The
    // size check above guarantees the first byte exists.
    Json request = fuzz_leafmill::json_after_first_byte(data, size);
    if (request.is_discarded()) return 0;
    // A new session for each input keeps one request's changes from reaching the next; only the
    // uploaded bytes are shared.
    IrBilingualSession session(upload, "scene.docx");
    // The session has to exist first, because its own id replaces the placeholder. Without this
    // step, fuzzed requests would hardly ever name the right session.
    fuzz_leafmill::own_session_id(request, session.session_id);
    // Preparation uses a fixed valid profile and comes before the fuzzed request, so that later
    // operations find a prepared session.
    fuzz_leafmill::prepare_french_chinese(
        session, leafmill::v11::to_dict(leafmill::v11::ImportProfile{"docx", leafmill::v11::Separate{}}));
    fuzz_leafmill::session_request(session, data[0], request);
    return 0;
}
