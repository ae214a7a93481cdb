// A capture session manifest as the cleanup reads it back from the capture
// root: only file-system errors may end a read; every other input is either
// a manifest of the cue_ids tier or no manifest at all.
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/core/cue_capture/cue_capture_cleanup.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "fuzz/fuzz_support.h"

namespace cc = tarvo::core::cue_capture;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz_support::bytes_of(data, size);
    (void)cc::parse_manifest(std::string(bytes));
    static QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "root";
    const fs::path session = root / "0123456789abcdef0123456789abcdef";
    try {
        fs::create_directories(session);
        {
            std::ofstream out(session / cc::SESSION_FILE, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        (void)cc::read_manifest(session);
        (void)cc::routine_pass(root, "ffffffffffffffffffffffffffffffff", 0.0);
    } catch (const fs::filesystem_error&) {
    }
    return 0;
}
