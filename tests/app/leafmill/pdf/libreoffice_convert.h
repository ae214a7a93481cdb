#pragma once
// Converts a text to PDF with LibreOffice in a folder of its own, removed
// afterwards, with LibreOffice's profile and temporary files inside it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace leafmill::testing {

struct LibreOfficePdf {
    std::string pdf;
    std::string error;  // why `pdf` is empty
};

// The export filter that writes tagged PDF (a structure tree over the text).
inline const std::string TAGGED_PDF_FILTER =
    "pdf:writer_pdf_Export:{\"UseTaggedPDF\":{\"type\":\"boolean\",\"value\":\"true\"}}";

// `name` gives the input's type by its extension (".html" for styled text).
inline LibreOfficePdf libreoffice_pdf_of(const std::string& text, const std::string& filter = "pdf",
                                         const std::string& name = "scene.txt") {
    namespace fs = std::filesystem;
    if (std::system("command -v libreoffice >/dev/null 2>&1") != 0) return {"", "libreoffice is not installed"};
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("leafmill_lo_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    std::ofstream(dir / name) << text;
    const std::string cmd = "TMPDIR='" + dir.string() + "' libreoffice -env:UserInstallation=file://" +
                            (dir / "profile").string() + " --headless --convert-to '" + filter + "' --outdir '" + dir.string() +
                            "' '" + (dir / name).string() + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    LibreOfficePdf out;
    {
        std::ifstream in(dir / fs::path(name).replace_extension(".pdf"), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.pdf = ss.str();
    }
    if (out.pdf.empty()) out.error = "conversion failed with " + std::to_string(rc);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

}  // namespace leafmill::testing
