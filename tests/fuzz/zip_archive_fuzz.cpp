// The ZIP directory and entry streams: reading a hostile archive ends in a
// ZipError or in data, never in a crash, a hang or an unbounded allocation.
#include "app/leafmill/docx/zip_archive.h"
#include "fuzz/fuzz_support.h"

namespace {
// Streamed bytes per entry and per input; a bomb is only read this far.
constexpr std::size_t MAX_ENTRY_READ = 1 << 20;
constexpr std::size_t MAX_INPUT_READ = 4 << 20;
constexpr std::size_t CHUNK = 65536;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace leafmill::docx;
    try {
        const ZipReader zip(fuzz_support::bytes_of(data, size));
        std::size_t total = 0;
        for (const ZipEntryInfo& entry : zip.entries()) {
            (void)zip.find(entry.name);
            try {
                auto stream = zip.open(entry);
                std::size_t read = 0;
                while (read < MAX_ENTRY_READ && total < MAX_INPUT_READ) {
                    const std::string piece = stream->read(CHUNK);
                    if (piece.empty()) break;
                    if (piece.size() > CHUNK) __builtin_trap();  // the stream broke its bound
                    read += piece.size();
                    total += piece.size();
                }
            } catch (const ZipError&) {
                // One damaged entry; the others are still read.
            }
        }
    } catch (const ZipError&) {
    }
    return 0;
}
