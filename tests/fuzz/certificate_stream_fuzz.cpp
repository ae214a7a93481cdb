// The calling process's reader of the worker's certificate stream, checked
// against a fixed two-page document. Only the reader's own refusal
// (MuPdfProcessError) may end a read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/glyphyard/certificate_ipc.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "tests/app/leafmill/pdf/worker_fixture.h"
#include "fuzz/fuzz_support.h"

namespace {

// Creates one private folder per process on the first call; later calls return the same path, so
// each input replaces the file before it.
const std::filesystem::path& scratch_file() {
    static const std::filesystem::path path = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "certificate-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        // The exit handler captures nothing and runs after templ is gone, so it needs a static
        // copy. Building the copy before registering the handler means it is destroyed only after
        // the handler has run.
        static std::string folder = templ;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return std::filesystem::path(templ) / "certificates.bin";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::pdf;
    glyphyard::install_pdf_services();
    static const auto document = testing::worker_document(2);
    const auto& path = scratch_file();
    {
        // Mode "wb" truncates, so a short input keeps no tail from a longer one.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(data, 1, size, f);
        // Closing flushes the buffered bytes before read opens the path.
        std::fclose(f);
    }
    MuPdfLimitValues v;
    v.max_result_bytes = 4 << 20;
    v.max_wire_result_bytes = 1 << 20;
    v.timeout_seconds = 10;
    for (bool acceptance : {false, true}) {
        // A new budget per pass, so the first pass cannot use up the second's.
        MuPdfBudget budget(MuPdfOptions{MuPdfLimits(v)});
        try {
            glyphyard::read(path, document, budget, acceptance);
            glyphyard::take(document);
        } catch (const MuPdfProcessError&) {
        }
    }
    return 0;
}
