#pragma once
// The import host's own routes: the PowerPoint import (one upload in, one
// authoring document out) and the error answers of the server itself.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>

#include "sheetgate/operation_route.h"

namespace importhost {

class GuardedServer;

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
void mount_import_routes(GuardedServer& server);

// The Word import operations and the roster review operations over one
// session store (idle sessions forgotten after 7200 s, at most 8 kept; when
// 8 are kept, a new one replaces only a session left idle for 900 s, and is
// refused with RESOURCE_LIMIT otherwise):
//   POST /docx/sessions?filename=...&schemaVersion=2   body: the .docx bytes
//   POST /docx/state, /docx/source-view, /docx/source-locations,
//        /docx/desktop-locations, /docx/source-hash     body: {"importSessionId"}
//   POST /docx/configure-language, /docx/confirm-profile, /docx/format-preview,
//        /docx/apply                                   body: the request document
//   POST /roster/prepare, /roster/detail, /roster/preview, /roster/confirm
// Every route but the uploads takes application/json only. Refusals answer
// the error document of their transport.
void mount_word_routes(GuardedServer& server);

// The bilingual import routes (duetgate.h) of the one-file and two-file
// Word sessions, under {prefix}/api/import/docx/bilingual.
void mount_bilingual_routes(GuardedServer& server, const std::string& prefix = "");

// The bilingual import routes (duetgate.h) of the PDF sessions, under
// {prefix}/api/import/pdf/bilingual. `load_slot`, when given, admits one PDF
// load at a time (a second is refused with IMPORT_BUSY); it must outlive
// the server.
void mount_pdf_bilingual_routes(GuardedServer& server, const std::string& prefix = "",
                                std::counting_semaphore<>* load_slot = nullptr);

// The PDF import routes over one upload table (a new one when none is
// given; it is returned, so that the host can remove its entries and their
// files when it stops), under {prefix}/api/import/pdf:
//   POST /upload   body: the PDF; headers Content-Type application/pdf and
//                  X-Filename (percent-encoded) -> 201 {"uploadId", "requiresConfirmation"}
//   DELETE /sessions/{sid}   removes the upload -> 204
//   GET /sessions/{sid}, /source/{sid}/geometry, /source/{sid},
//       /result/{sid}/document, /desktop/{sid}/locations
//   POST /{operation}   body: the JSON request of "start", "language", ...
// Sessions are made by `make_session` (the PDF import review session when
// none is given).
std::shared_ptr<sheetgate::SheetgateSessions> mount_pdf_routes(GuardedServer& server, const std::string& prefix = "",
                                                               std::shared_ptr<sheetgate::SheetgateSessions> sessions = nullptr,
                                                               sheetgate::MakeSession make_session = nullptr);

// Sets the engine's backend root and loads the authoring schema below its
// parent folder; throws when the folder or the schema is unusable.
void use_backend_root(const std::filesystem::path& root);

}  // namespace importhost
