// An embedded CMap program through the CMap reader, in CID and in Unicode
// mode, with a small catalogue of one CMap so that parent chains are walked.
// Only the ingestion error and the token reader's own errors may end a read.
#include "app/glyphyard/cmap_compat.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/diagnostics.h"
#include "fuzz/fuzz_support.h"

#include <memory>

namespace {


void read_both(std::string_view data) {
    using namespace glyphyard::cmap_compat;
    using namespace leafmill::pdf;
    Catalogue catalogue;
    catalogue.resources = nlohmann::json::object();
    catalogue.available = nlohmann::json::object();
    for (bool unicode : {false, true}) {
        Budget budget(ParseOptions{});
        Reader reader(budget, true, nullptr, &catalogue);
        auto stream = std::make_shared<Stream>(std::make_shared<Dict>(), std::string(data));
        try {
            MapPtr map = reader.read(Object(stream), unicode);
            for (const auto& e : map->codes.items())
                if (e.key.width < 1 || e.key.width > 4) __builtin_trap();
            // A second read of the same stream is the cached map.
            if (reader.read(Object(stream), unicode) != map) __builtin_trap();
        } catch (const PdfIngestionError&) {
        } catch (const PdfParserError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_both(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
