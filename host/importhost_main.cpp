// The import host: an HTTP server on 127.0.0.1 that supplies what the host
// web service supplies to the import engine (backend root with the authoring
// schema, stop-word and settings files; linear-sum assignment; error
// envelopes) and answers the import routes.
//
//   importhost [--port N] [--backend-root DIR] [--request-deadline SECONDS]
//
// Port 0 (the default) takes a free port. Once the server listens, the line
// "port N" is printed on standard output. SIGTERM and SIGINT stop it. The
// request deadline bounds the reception of each request (default 60 s).
#include "host/guarded_server.h"
#include "host/import_routes.h"
#include "host/linear_sum_assignment.h"
#include "app/glyphyard/certificate_ipc.h"
#include "hintwell/advisory.h"
#include "sheetgate/lifespan.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <semaphore>
#include <string>
#include <unistd.h>

namespace {

importhost::GuardedServer* running = nullptr;

void on_signal(int) {
    if (running) running->stop();
}

// The program's own folder: an installed host keeps "backend" beside it.
std::filesystem::path program_folder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
}

std::filesystem::path default_backend_root() {
    const auto beside = program_folder() / "backend";
    if (std::filesystem::is_directory(beside)) return beside;
#ifdef IMPORTHOST_SOURCE_BACKEND
    return IMPORTHOST_SOURCE_BACKEND;
#else
    return beside;
#endif
}

int usage() {
    std::cerr << "usage: importhost [--port N] [--backend-root DIR] [--request-deadline SECONDS]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Each request runs on a thread of its own, and glibc would give every
    // such thread an allocation arena of its own: memory a step freed in one
    // arena is not reused by the next step's thread, and a host came to hold
    // half again its live heap. One arena keeps resident memory near it.
    mallopt(M_ARENA_MAX, 1);
    int port = 0;
    importhost::HostLimits limits;
    std::filesystem::path backend_root = default_backend_root();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || value < 0 || value > 65535) return usage();
            port = static_cast<int>(value);
        } else if (arg == "--request-deadline" && i + 1 < argc) {
            char* end = nullptr;
            const double seconds = std::strtod(argv[++i], &end);
            if (!end || *end != '\0' || !(seconds > 0 && seconds <= 86400)) return usage();
            limits.request_deadline = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        } else if (arg == "--backend-root" && i + 1 < argc) {
            backend_root = argv[++i];
        } else {
            return usage();
        }
    }
    try {
        importhost::use_backend_root(backend_root);
    } catch (const std::exception& e) {
        std::cerr << "importhost: " << e.what() << "\n";
        return 1;
    }
    importhost::register_linear_sum_assignment();
    // The PDF sessions parse in the worker program beside this one.
    glyphyard::install_pdf_services();
    // The PDF import review finds its style advisory by name.
    hintwell::register_style_advisory();

    // Each PDF load of the bilingual routes runs a worker process of its
    // own; one at a time keeps the host's memory to one worker's cap. It
    // outlives the server, whose requests take it.
    std::counting_semaphore<> pdf_load_slot(1);
    importhost::GuardedServer server(limits);
    importhost::mount_import_routes(server);
    importhost::mount_word_routes(server);
    importhost::mount_bilingual_routes(server);
    importhost::mount_pdf_bilingual_routes(server, "", &pdf_load_slot);
    // Reaps idle uploads while the host serves; removes the rest as it stops.
    std::optional<sheetgate::SessionLifespan> pdf_lifespan(std::in_place, importhost::mount_pdf_routes(server));
    // Loopback only: the host is a stand-in for a service behind the console.
    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        bound = -1;
    }
    if (bound <= 0) {
        std::cerr << "importhost: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    server.set_bound_port(bound);
    running = &server;
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::cout << "port " << bound << std::endl;
    const bool ok = server.listen_after_bind();
    running = nullptr;
    pdf_lifespan.reset();
    return ok ? 0 : 1;
}
