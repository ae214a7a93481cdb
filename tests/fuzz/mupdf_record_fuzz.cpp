// The tagged record decoder of everything that crosses the worker boundary,
// the page check behind it, and the certificate records. Only the reader's
// own refusal (MuPdfProcessError) may end a read; a value that is read
// writes back.
#include "app/glyphyard/certificate_ipc.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::pdf;
    glyphyard::install_pdf_services();
    const auto text = fuzz_support::bytes_of(data, size);
    try {
        auto value = decode_record(text);
        encode_record(value);
    } catch (const MuPdfProcessError&) {
    }
    MuPdfBudget budget(MuPdfOptions{});
    try {
        decode_page(text, budget);
    } catch (const MuPdfProcessError&) {
    }
    return 0;
}
