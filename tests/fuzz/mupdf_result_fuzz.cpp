// The calling process's reader of the worker's result stream: a whole
// "result.bin" read back under tight limits. Only the reader's own refusal
// (MuPdfProcessError) may end a read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/glyphyard/certificate_ipc.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "fuzz/fuzz_support.h"

namespace {

// One file of this process, in a folder of its own that goes at exit.
const std::filesystem::path& scratch_file() {
    static const std::filesystem::path path = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "mupdf-result-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        static std::string folder = templ;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return std::filesystem::path(templ) / "result.bin";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::pdf;
    glyphyard::install_pdf_services();
    const auto& path = scratch_file();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    MuPdfLimitValues v;
    v.max_pages = 20;
    v.max_result_bytes = 4 << 20;
    v.max_page_result_bytes = 1 << 20;
    v.max_wire_result_bytes = 1 << 20;
    v.max_wire_page_bytes = 1 << 20;
    v.timeout_seconds = 10;
    MuPdfBudget budget(MuPdfOptions{MuPdfLimits(v)});
    try {
        auto document = read_result(path, budget);
        // Whatever was accepted writes back.
        encode_record(leafmill::GraphValue(document));
    } catch (const MuPdfProcessError&) {
    }
    return 0;
}
