#pragma once
// The PDF upload: the request's media type and file name are judged and a
// place in the table reserved before a byte of the body is read; the body is
// then checked for the PDF signature, stored in an owner-only temporary file
// under a random name, filed, and preflighted under the busy slot.
#include "sheetgate/session_table.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sheetgate {

// The file name of "X-Filename" (percent-decoded; "+" stays "+", bytes that
// are not UTF-8 become U+FFFD), or nothing when it is refused.
std::optional<std::string> upload_filename(const std::optional<std::string>& header);

// Steps before the body. INVALID_SOURCE for a media type other than
// application/pdf or a refused name, IMPORT_BUSY when filed entries and
// reservations fill the table; otherwise reserves a place (give it back with
// `release_upload`, whatever follows) and returns the file name.
std::string admit_upload(SheetgateSessions& table, std::string_view content_type,
                         const std::optional<std::string>& filename_header);
void release_upload(SheetgateSessions& table);

// The rest, with the reservation held: {"uploadId", "requiresConfirmation"}.
// A failure after filing removes the entry again.
Json accept_upload(SheetgateSessions& table, const std::string& filename, const std::string& data,
                   const std::filesystem::path& folder = std::filesystem::temp_directory_path());

// Creates "qiv-pdf-<random>.pdf" in `folder`, readable by its owner only,
// holding `data`.
std::filesystem::path store_upload(const std::string& data, const std::filesystem::path& folder);

}  // namespace sheetgate
