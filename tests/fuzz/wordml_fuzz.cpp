// The WordprocessingML reader on hostile XML: the input is the main document
// part, optionally followed by NUL and the styles part, NUL and the numbering
// part, placed in a sound package. Only DocxIngestionError may end a parse.
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/zip_archive.h"
#include "fuzz/docx_limits.h"
#include "fuzz/leafmill_support.h"

namespace {

// Styles and numbering are declared even for inputs that bring no such parts, which lets one
// constant serve all three shapes of package.
const char* const CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
    "</Types>";

// Leads the reader from the package root to the main part; the target must equal the entry name
// word/document.xml used below.
const char* const ROOT_RELS =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    "</Relationships>";

// Left without its closing tag, since the relationships that follow depend on how many parts the
// input has.
const char* const RELS_HEAD =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
const char* const STYLES_REL =
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
const char* const NUMBERING_REL =
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)";

// Method 0 stores the content uncompressed, so the fuzzed bytes stand unchanged in the package.
void add_stored(leafmill::docx::ZipWriter& writer, std::string name, std::string content) {
    leafmill::docx::ZipWriteEntry entry;
    entry.name = std::move(name);
    entry.content = std::move(content);
    entry.method = 0;
    writer.add(entry);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_leafmill::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::docx;
    // parts[0] is read without a size check, so the split has to yield at least one piece even for
    // empty input.
    const auto parts = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 3);
    ZipWriter writer;
    add_stored(writer, "[Content_Types].xml", CONTENT_TYPES);
    add_stored(writer, "_rels/.rels", ROOT_RELS);
    add_stored(writer, "word/document.xml", parts[0]);
    // Numbering is nested under styles: two pieces give styles with rId1 alone, three give both
    // parts with rId1 and rId2, and one leaves the package without document relationships.
    if (parts.size() > 1) {
        std::string rels = std::string(RELS_HEAD) + STYLES_REL;
        add_stored(writer, "word/styles.xml", parts[1]);
        if (parts.size() > 2) {
            rels += NUMBERING_REL;
            add_stored(writer, "word/numbering.xml", parts[2]);
        }
        // Written last, once rels holds a relationship for each optional part added above; the
        // closing tag completes RELS_HEAD.
        add_stored(writer, "word/_rels/document.xml.rels", rels + "</Relationships>");
    }
    // The package is finished outside the try, so an error in building it does not pass for a
    // refused document.
    const std::string package = writer.finish();
    try {
        (void)parse_docx(package, "fuzz.docx", fuzz_docx::tight_options());
    } catch (const DocxIngestionError&) {
    }
    return 0;
}
