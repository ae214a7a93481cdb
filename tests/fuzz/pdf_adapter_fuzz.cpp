// The interpreter adapter's whole parse over arbitrary bytes, without and
// with its evidence, structure and acceptance sinks: every failure must be
// an ingestion failure, an invalid-argument finding of the model or of the
// evidence, or one of the adapter's fixed value errors.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/native_loader.h"
#include "glyphwarden/glyphwarden.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Bind the interpreter linked into this program through a backend root
    // of the program's own, removed at exit.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&inkwalker::engine_new), &info) || !info.dli_fname) std::abort();
    std::random_device rd;
    static const fs::path root = fs::temp_directory_path() / ("pdf_adapter_fuzz_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root / "app" / "glyphyard" / "native");
    fs::create_symlink(fs::absolute(info.dli_fname), root / "app" / "glyphyard" / "native" / "libinkwalker.so");
    Dl_info cff{};
    if (!dladdr(reinterpret_cast<void*>(&experimental_cff_evidence), &cff) || !cff.dli_fname) std::abort();
    fs::create_symlink(fs::absolute(cff.dli_fname), root / "app" / "glyphyard" / "native" / "glyphwarden.so");
    glyphyard::native_loader::set_backend_root(root);
    // The standard faces as installed: our manifest and Debian's AFM files.
    const fs::path metrics = root / "app" / "glyphyard" / "font-metrics";
    fs::create_directories(metrics);
    fs::copy_file(GLYPHYARD_METRICS_MANIFEST, metrics / "manifest.json");
    for (const auto& afm : fs::directory_iterator("/usr/share/fonts/type1/urw-base35"))
        if (afm.path().extension() == ".afm") fs::create_symlink(afm.path(), metrics / afm.path().filename());
    // An empty CMap catalogue.
    fs::create_directories(root / "app" / "glyphyard" / "cmap-data");
    std::ofstream(root / "app" / "glyphyard" / "cmap-data" / "manifest.json") << R"({"resources": {}})";
    std::ofstream(root / "app" / "glyphyard" / "reference-cmap-profile.json") << R"({"available": {}})";
    glyphyard::adapter::lib();
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace leafmill::pdf;
    ParserLimitValues limits;
    limits.max_file_bytes = 1 << 20;
    limits.max_pages = 8;
    limits.max_object_visits = 20000;
    limits.max_page_glyphs = 5000;
    limits.max_decoded_bytes = 1 << 22;
    limits.timeout_seconds = 5;
    ParseOptions options{ParserLimits(limits)};
    // Once plain, once traced with the evidence, structure and acceptance
    // sinks, each evidence page digested and each acceptance record's
    // verdict held against its reasons.
    glyphyard::adapter::Sinks traced;
    traced.evidence_sink = [](const std::shared_ptr<const glyphyard::evidence::Page>& page,
                              const std::vector<glyphyard::evidence::LegacyLine>&, const std::function<void()>&) {
        glyphyard::evidence::digest(*page);
    };
    traced.structure_sink = [](const std::shared_ptr<const glyphyard::StructureDocument>&) {};
    traced.acceptance_sink = [](const std::vector<std::shared_ptr<const glyphyard::StructureAcceptancePage>>& records) {
        for (const auto& r : records)
            if ((r->verdict == "accepted") != r->reasons.empty()) std::abort();
    };
    const glyphyard::adapter::Sinks plain;
    for (const glyphyard::adapter::Sinks* sinks : {&plain, static_cast<const glyphyard::adapter::Sinks*>(&traced)}) try {
        glyphyard::adapter::parse_pdf(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.pdf", 5,
                                      options, *sinks);
    } catch (const PdfIngestionError&) {
    } catch (const std::domain_error&) {  // the fixed value errors
    } catch (const std::invalid_argument&) {  // model validation, malformed entries the parser typed
    } catch (const std::out_of_range&) {      // a value the packets cannot carry
    } catch (const std::range_error&) {       // a page box beyond binary32
    } catch (const std::overflow_error&) {
    }
    return 0;
}
