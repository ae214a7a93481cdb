// The capture root's files that anyone may have written, as the upload
// lane reads them: the upload status file (read field by field; only an
// over-deep nesting is refused) and a session manifest (pending or not).
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/online_service/capture_upload.h"
#include "fuzz/fuzz_support.h"

namespace oq = tarvo::core::online_service;
namespace cc = tarvo::core::cue_capture;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz_support::bytes_of(data, size);
    static QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / cc::UPLOAD_ROOT_DIR_NAME;
    const fs::path session = root / "0123456789abcdef0123456789abcdef";
    try {
        fs::create_directories(session);
        for (const fs::path& file : {root / cc::STATUS_FILE, session / cc::SESSION_FILE}) {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    } catch (const fs::filesystem_error&) {
        return 0;
    }
    try {
        oq::Json status = oq::_read_status(root);
        oq::_count_failure(status, "ffffffffffffffffffffffffffffffff");
        oq::_write_status(root, status);
        (void)oq::_read_status(root);
    } catch (const std::runtime_error&) {
    }
    if (const auto manifest = oq::_load_pending_session(session)) {
        try {
            (void)oq::build_payload(*manifest, "{}\n");
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
