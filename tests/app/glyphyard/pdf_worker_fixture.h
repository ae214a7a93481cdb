#pragma once
// Worker directories, worker runs and real PDF files for the tests of the
// isolated parse.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace glyphyard::testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A folder of the test's own, removed at its end.
class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("pdf-worker-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Runs `program` over `directory` with `input` on its standard input (the
// pipe is closed after it); returns the exit status, or -1 when it did not
// exit normally.
inline int run_worker_program(const fs::path& program, const fs::path& directory, const std::string& input) {
    int fds[2];
    if (::pipe(fds) != 0) return -2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string prog = program.string(), dir = directory.string();
    char* argv[] = {prog.data(), dir.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return -2;
    }
    if (!input.empty()) (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small well-formed PDF of one empty page.
inline std::string tiny_pdf() {
    std::string body = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto obj = [&](const std::string& text) {
        offsets.push_back(body.size());
        body += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::size_t xref = body.size();
    body += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        body += line;
    }
    body += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return body;
}

struct Converted {
    std::string pdf;
    std::string error;
};

// A play scene converted to PDF by LibreOffice in a folder of its own; empty
// (with the reason) when LibreOffice is not installed.
inline Converted libreoffice_pdf(const std::string& text) {
    if (std::system("command -v libreoffice >/dev/null 2>&1") != 0) return {"", "libreoffice is not installed"};
    ScratchDir dir;
    put(dir.path / "scene.txt", text);
    const std::string cmd = "TMPDIR='" + dir.path.string() + "' libreoffice -env:UserInstallation=file://" +
                            (dir.path / "profile").string() + " --headless --convert-to pdf --outdir '" +
                            dir.path.string() + "' '" + (dir.path / "scene.txt").string() + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    Converted out{slurp(dir.path / "scene.pdf"), ""};
    if (out.pdf.empty()) out.error = "conversion failed with " + std::to_string(rc);
    return out;
}

// Worker directories of isolated parses still in the temporary folder.
inline std::vector<std::string> leftover_worker_directories() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().rfind("zyl-mupdf-", 0) == 0) out.push_back(entry.path().string());
    return out;
}

}  // namespace glyphyard::testing
