#pragma once
// A backend root for an import host that parses PDFs: the source tree's
// backend files, the authoring contracts beside it, and the built native
// libraries of the PDF worker, all linked into a folder of the test's own
// that is removed with it; an import host started on it; and a PDF made
// costly to load.
#include "tests/host/host_process.h"

#include <httplib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace host_test {

class PdfBackend {
public:
    PdfBackend() {
        namespace fs = std::filesystem;
        std::random_device rd;
        _dir = fs::temp_directory_path() / ("importhost_pdf_" + std::to_string(rd()) + std::to_string(rd()));
        const fs::path source = fs::path(TARVO_SOURCE_DIR) / "host";
        root = _dir / "backend";
        fs::create_directories(root / "app" / "glyphyard" / "native");
        fs::create_directory_symlink(source / "contracts", _dir / "contracts");
        for (const auto& item : fs::directory_iterator(source / "backend" / "app")) {
            if (item.path().filename() != "glyphyard") fs::create_symlink(item.path(), root / "app" / item.path().filename());
        }
        for (const auto& item : fs::directory_iterator(source / "backend" / "app" / "glyphyard")) {
            fs::create_symlink(item.path(), root / "app" / "glyphyard" / item.path().filename());
        }
        fs::create_symlink(INKWALKER_LIBRARY, root / "app" / "glyphyard" / "native" / "libinkwalker.so");
        fs::create_symlink(GLYPHWARDEN_LIBRARY, root / "app" / "glyphyard" / "native" / "glyphwarden.so");
    }
    ~PdfBackend() {
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }
    PdfBackend(const PdfBackend&) = delete;
    PdfBackend& operator=(const PdfBackend&) = delete;

    std::filesystem::path root;

private:
    std::filesystem::path _dir;
};

// An import host on a backend of its own, and a client of it that waits as
// long as a parse may take. `host.port` is 0 when it did not start.
struct PdfHost {
    PdfHost() : host({"--backend-root", backend.root.string()}), client("127.0.0.1", host.port) {
        client.set_read_timeout(120, 0);
    }

    PdfBackend backend;
    Host host;
    httplib::Client client;
};

// `pdf` with ten MiB of comment between its trailer and "startxref", which
// moves no offset: large enough that its load asks for a confirmation.
inline std::string costly_pdf(std::string pdf) {
    const auto at = pdf.rfind("startxref");
    if (at == std::string::npos) throw std::invalid_argument("a PDF without startxref");
    pdf.insert(at, "%" + std::string(10 * 1024 * 1024, 'x') + "\n");
    return pdf;
}

}  // namespace host_test
