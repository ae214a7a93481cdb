#pragma once
// The import host's own routes: the PowerPoint import (one upload in, one
// authoring document out) and the error answers of the server itself.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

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

struct Answer {
    int status;
    nlohmann::ordered_json body;
};

// The PowerPoint import of one request: the file's bytes, its name and its
// source language, all as the client sent them. Never throws: refusals are
// error envelopes (a name or language that is not UTF-8 is
// MALFORMED_REQUEST), unexpected failures are logged incidents with 500.
Answer answer_ppt_import(std::string_view body, std::string_view filename, std::string_view language);

// POST /ppt/import: the body is the .pptx file itself; the query names it
// ("filename") and gives its language ("sourceLanguage"). The answer is the
// import result, or an error envelope {"error": {"code", "message"}}.
void mount_import_routes(httplib::Server& server, const HostLimits& limits = {});

// Sets the engine's backend root and loads the authoring schema below its
// parent folder; throws when the folder or the schema is unusable.
void use_backend_root(const std::filesystem::path& root);

}  // namespace importhost
