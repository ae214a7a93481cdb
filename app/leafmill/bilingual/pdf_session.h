#pragma once
// The bilingual import sessions of PDF scripts: one PDF that carries both
// languages, or a source PDF with a translation PDF attached later. This
// header is the one the bilingual routes share with the sessions: the file
// keys, the size limit, the comparison request keys and their shape check
// live here and nowhere else.
#include "app/leafmill/bilingual/ir_session.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::pdf {
class MuPdfProcessError;
}

namespace leafmill::bilingual::pdf_session {

using Json = nlohmann::ordered_json;
using ir_session::BilingualError;

// Largest accepted PDF: 32 MiB.
inline constexpr std::size_t MAX_PDF_BYTES = 33'554'432;
// Keys of the two files in every per-file mapping, and the values of a
// request's "file".
inline constexpr std::string_view SOURCE = "source";
inline constexpr std::string_view TRANSLATION = "translation";

using ir_session::PREVIEW_CACHE_LIMIT;
using ir_session::PREVIEW_PROFILE_LIMIT;

// Codes of the isolated extraction that become session codes; the other
// extraction codes reach the caller as they are.
extern const std::map<std::string, std::string, std::less<>> NATIVE_FAILURES;
// The action-specific keys of the three comparison requests ("compare",
// "compare_groups", "compare_cancel"), besides "schemaVersion",
// "importSessionId" and the optional "file".
extern const std::map<std::string, std::vector<std::string>, std::less<>> COMPARE_KEYS;

// MALFORMED_REQUEST unless `request` has exactly the action's keys (plus an
// optional "file" of "source" or "translation"), "schemaVersion" "2", a
// string "importSessionId" and, for "compare_groups", a string
// "comparisonRevision" and an integer "offset" of at least 0.
void compare_request_shape(std::string_view action, const Json& request);

// The code a route report line names for a failure, and the class name of
// an unexpected one: (code, none) for a BilingualError, ("IMPORT_FAILED",
// class name) otherwise.
std::pair<std::string, std::optional<std::string>> _failure(const std::exception& error);

// The loader's first screen of the bytes: RESOURCE_LIMIT above
// MAX_PDF_BYTES, INVALID_SOURCE when empty or without "%PDF-" in the first
// 1024 bytes.
void _screen(std::string_view bytes);
// An extraction failure as the loader raises it: the mapped BilingualError
// for a code of NATIVE_FAILURES (with the failure nested as its cause only
// for DEPENDENCY_UNAVAILABLE), else the failure itself.
[[noreturn]] void _native_failure(const pdf::MuPdfProcessError& error);

}  // namespace leafmill::bilingual::pdf_session
