/*
 * Takes a PDF upload from its request headers to a filed and preflighted session entry.
 * admit_upload judges the headers and raises table.uploads, accept_upload then handles the body
 * while that reservation is held, and release_upload lowers the count again. In between, the body
 * goes through store_upload into a temporary file, an entry for that file is filed, and the
 * preflight runs through table.run. The session table is the shared state: its lock is held here
 * while the count changes and while the preflight result is written.
 */
#include "sheetgate/upload_route.h"

#include "app/leafmill/pdf/preflight.h"
#include "app/leafmill/text.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace sheetgate {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns two digits for each random byte, high half first, so 16 bytes give 32 characters and
// 0x3f becomes "3f".
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `got` until the buffer is full.
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

std::optional<std::string> upload_filename(const std::optional<std::string>& header) {
    if (!header) return "document.pdf";
    std::string bytes;
    const std::string& v = *header;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A percent sign without two hex digits after it is kept as it stands: "%41.pdf" becomes
        // "A.pdf", while "5%.pdf" stays unchanged.
        if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
            i += 2;
        } else {
            bytes += v[i];
        }
    }
    const std::string name = leafmill::text::utf8_with_replacement(bytes);
    if (name.empty() || leafmill::text::code_point_length(name) > 255) return std::nullopt;
    // The check runs on the decoded name, so "a%2Fb.pdf" is refused for its slash. The explicit
    // length 5 keeps the NUL in the set, which a plain C string would end at.
    if (name.find_first_of(std::string_view("/\\\r\n\0", 5)) != std::string::npos) return std::nullopt;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".pdf") != 0) return std::nullopt;
    return name;
}

std::string admit_upload(SheetgateSessions& table, std::string_view content_type,
                         const std::optional<std::string>& filename_header) {
    // Parameters after the first semicolon are ignored: "application/pdf;v=1" passes. Without a
    // semicolon the whole value is compared.
    if (content_type.substr(0, content_type.find(';')) != "application/pdf") throw PdfImportReviewError("INVALID_SOURCE");
    const auto name = upload_filename(filename_header);
    if (!name) throw PdfImportReviewError("INVALID_SOURCE");
    std::lock_guard guard(table.lock);
    table.expire();
    // Filed entries and reserved uploads count together, and the test and the increment share one
    // lock, so two requests cannot both take the last place.
    if (table.filed() + table.uploads >= table.policy.max_sessions) throw PdfImportReviewError("IMPORT_BUSY");
    ++table.uploads;
    return *name;
}

void release_upload(SheetgateSessions& table) {
    std::lock_guard guard(table.lock);
    if (table.uploads > 0) --table.uploads;
}

std::filesystem::path store_upload(const std::string& data, const std::filesystem::path& folder) {
    for (;;) {
        const auto path = folder / ("qiv-pdf-" + random_hex(16) + ".pdf");
        // O_EXCL makes creation fail with EEXIST if the name is taken; the loop then draws a new
        // random name instead of overwriting the file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw std::system_error(errno, std::generic_category(), "cannot store the upload");
        }
        std::size_t written = 0;
        while (written < data.size()) {
            const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The error number is saved first because close and remove may change errno.
                const int error = errno;
                ::close(fd);
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
                throw std::system_error(error, std::generic_category(), "cannot store the upload");
            }
            written += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            throw std::system_error(errno, std::generic_category(), "cannot store the upload");
        }
        return path;
    }
}

Json accept_upload(SheetgateSessions& table, const std::string& filename, const std::string& data,
                   const std::filesystem::path& folder) {
    // The whole signature must lie within the first 1024 bytes, so it can start at offset 1019 at
    // the latest.
    if (data.empty() || std::string_view(data).substr(0, 1024).find("%PDF-") == std::string_view::npos) {
        throw PdfImportReviewError("INVALID_SOURCE");
    }
    auto entry = std::make_shared<Entry>(store_upload(data, folder), nullptr);
    entry->filename = filename;
    table.file(entry);
    try {
        // The step may outlive this request (a time-out): it owns what it reads and writes.
        auto bytes = std::make_shared<const std::string>(data);
        auto checked = std::make_shared<leafmill::pdf::PdfPreflightResult>();
        table.run(entry, [entry, bytes, checked] {
            leafmill::pdf::ParseOptions options;
            options.is_cancelled = [entry] { return entry->cancelled.load(); };
            *checked = leafmill::pdf::preflight_pdf(*bytes, options);
            return Json(checked->decision);
        });
        const leafmill::pdf::PdfPreflightResult result = *checked;
        if (result.decision == "reject") {
            const bool limit = result.failure_code && leafmill::pdf::code_text(*result.failure_code) == "RESOURCE_LIMIT";
            throw PdfImportReviewError(limit ? "RESOURCE_LIMIT" : "INVALID_SOURCE");
        }
        {
            // The entry is already in the table at this point, so its result is written under the
            // table's lock.
            std::lock_guard guard(table.lock);
            entry->preflight = Json{{"decision", result.decision},
                                    {"recommendedTimeoutSeconds", result.recommended_timeout_seconds
                                                                      ? Json(*result.recommended_timeout_seconds)
                                                                      : Json()}};
        }
        return Json{{"uploadId", entry->sid}, {"requiresConfirmation", result.decision == "confirm"}};
    } catch (...) {
        // Covers a failed step as well as the rejection thrown above; the original exception then
        // goes on to the caller.
        table.remove(entry->sid);
        throw;
    }
}

}  // namespace sheetgate
