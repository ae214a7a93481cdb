#pragma once
// The operation route of the PDF import: "start" turns a preflighted upload
// into its review session under the upload's own id; every other operation
// finds that session by the request's "importSessionId" (or the one inside
// its "context") and forwards the request object to the session or to the
// roster review operations, through the table's busy slot and wait limit.
#include "sheetgate/session_table.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace sheetgate {

using leafmill::pdf::PdfLoader;

// Makes the review session of one upload: case id (the upload's id), file
// name, and the loader that parses the stored upload when the session first
// needs its document.
using MakeSession = std::function<std::shared_ptr<ReviewOwner>(std::string case_id, std::string filename, PdfLoader load)>;

// The operations whose entry survives a time-out: they only read the
// session, or replace its advisory review.
extern const std::set<std::string, std::less<>> READ_ONLY_OPERATIONS;

// The session a request names: its own "importSessionId" when it has the
// key (whatever the value), else the one of an object "context", else null.
Json request_session_id(const Json& request);

// The whole route after the body has been read within the policy's limits:
// `body` is decoded and answered. Failures leave as exceptions for the
// route's error mapping.
Json operate(SheetgateSessions& table, std::string_view operation, std::string_view body, const MakeSession& make);

// The loader of the start step: reads the upload at `path` and parses it in
// the isolated worker within `budget` seconds, stopping once `cancelled`
// answers true.
PdfLoader upload_loader(std::filesystem::path path, std::string filename, double budget, std::function<bool()> cancelled);

}  // namespace sheetgate
