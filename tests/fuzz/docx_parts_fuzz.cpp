// Word packages built from fuzzed parts, so that the packaging layers (content
// types, relationships, part names) see hostile XML inside a sound ZIP whose
// checksums hold. The input is name NUL content NUL name NUL content ...
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/zip_archive.h"
#include "fuzz/docx_limits.h"
#include "fuzz/leafmill_support.h"

namespace {
constexpr std::size_t MAX_PARTS = 12;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_leafmill::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::docx;
    const auto pieces = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 2 * MAX_PARTS);
    ZipWriter writer;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        ZipWriteEntry entry;
        entry.name = pieces[i];
        entry.content = pieces[i + 1];
        entry.method = 0;  // stored: the fuzzer's bytes reach the XML as they are
        writer.add(entry);
    }
    const std::string package = writer.finish();
    try {
        (void)parse_docx(package, "fuzz.docx", fuzz_docx::tight_options());
    } catch (const DocxIngestionError&) {
    }
    return 0;
}
