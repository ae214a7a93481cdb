#pragma once
// A backend root for an import host that parses PDFs: the source tree's
// backend files, the authoring contracts beside it, and the built native
// libraries of the PDF worker, all linked into a folder of the test's own
// that is removed with it.
#include <filesystem>
#include <random>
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

}  // namespace host_test
