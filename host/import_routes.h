#pragma once
// The import host's own routes: the PowerPoint import (one upload in, one
// authoring document out) and the error answers of the server itself.
#include <cstddef>
#include <filesystem>
#include <string>

namespace httplib {
class Server;
}

namespace importhost {

struct HostLimits {
    // A larger request is refused with 413 before any route runs: the
    // presentation limit of the reader plus room for the request's framing.
    std::size_t max_request_bytes = 33554432 + 65536;
    int read_timeout_seconds = 30;
    int write_timeout_seconds = 30;
};

// POST /ppt/import: the body is the .pptx file itself; the query names it
// ("filename") and gives its language ("sourceLanguage"). The answer is the
// import result, or an error envelope {"error": {"code", "message"}}.
void mount_import_routes(httplib::Server& server, const HostLimits& limits = {});

// Sets the engine's backend root and loads the authoring schema below its
// parent folder; throws when the folder or the schema is unusable.
void use_backend_root(const std::filesystem::path& root);

}  // namespace importhost
