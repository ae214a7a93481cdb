#pragma once
// The routes that act on one started PDF import by its id: its state, the
// page geometry of its source, the uploaded PDF itself, the finished
// document as a file, and its desktop locations with the digest of the
// upload. Each looks its entry up without pending entries (an upload not
// yet started counts as missing); state, download and locations go through
// the busy slot and keep their entry on a time-out, the file and geometry
// reads do not.
#include "sheetgate/session_table.h"

#include <string>
#include <string_view>

namespace sheetgate {

Json session_state(SheetgateSessions& table, const std::string& sid);
Json source_geometry(SheetgateSessions& table, const std::string& sid);

struct SourceFile {
    std::string bytes;
    std::string content_disposition;  // inline, under the session's file name
};
SourceFile source_file(SheetgateSessions& table, const std::string& sid);

// The authoring document as the JSON text of the download.
std::string result_download(SheetgateSessions& table, const std::string& sid);

// {"sourceSha256", then the session's "blocks", "sides" and "blockFacts"}.
Json desktop_locations(SheetgateSessions& table, const std::string& sid);

// Every byte of the UTF-8 text as "%XX" (upper-case hex) except ASCII
// letters, digits, "-", ".", "_" and "~".
std::string percent_encode(std::string_view text);

// JSON text without indentation, ", " between items and ": " after keys,
// non-ASCII characters as they are.
std::string document_text(const Json& value);

// The SHA-256 of the stored upload, 64 lower-case hex digits.
std::string upload_digest(const std::filesystem::path& path);

}  // namespace sheetgate
