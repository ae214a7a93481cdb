#pragma once
// The monolingual Word import session's transport (version "2"): its typed
// error with the closed code list and JSON form, and the checks a request
// document and its accepted roster context pass before any session sees
// them. All checks stop at the first failure, so one request gives at most
// one error. Stateless; safe on any thread.
#include "app/leafmill/review_common.h"
#include "app/leafmill/v11/model.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view SESSION_TRANSPORT_VERSION = "2";

enum class SessionErrorCode {
    UNSUPPORTED_TRANSPORT_VERSION,
    MALFORMED_REQUEST,
    SESSION_UNAVAILABLE,
    INVALID_SOURCE,
    UNSUPPORTED_LEGACY_DOC,
    INVALID_DOCX,
    RESOURCE_LIMIT,
    IMPORT_TIMEOUT,
    DETECTION_FAILED,
    INVALID_PROFILE,
    INVALID_STEP,
    ROSTER_NOT_CONFIRMED,
    STALE_ROSTER_CONTEXT,
    RECOGNITION_FAILED,
    APPLICATION_FAILED,
    INTERNAL_IMPORT_ERROR,
};

std::string_view to_string(SessionErrorCode code);
// The code of a text of the closed list; std::invalid_argument otherwise.
SessionErrorCode session_error_code(std::string_view text);

// The refusal of a Word import session; its message is its code.
class ImportSessionError : public std::invalid_argument {
public:
    explicit ImportSessionError(SessionErrorCode code, std::optional<std::string> path = std::nullopt,
                                std::optional<std::string> reason = std::nullopt, std::vector<v11::Issue> issues = {});
    SessionErrorCode code() const { return _code; }
    // A JSON pointer into the request or upload; member names unescaped.
    const std::optional<std::string>& path() const { return _path; }
    const std::optional<std::string>& reason() const { return _reason; }
    const std::vector<v11::Issue>& issues() const { return _issues; }
    // {"schemaVersion": "2", "error": {...}}: issues alone for INVALID_PROFILE,
    // else the code, the path (null when absent) and a reason when present.
    Json to_dict() const;

private:
    SessionErrorCode _code;
    std::optional<std::string> _path;
    std::optional<std::string> _reason;
    std::vector<v11::Issue> _issues;
};

// The language a Word script is written in; its JSON carries the task and
// the tag only.
struct LanguageConfiguration {
    std::string task = "monolingual";
    std::string source_language;  // as the client sent it, letter case kept
    std::optional<std::string> script_context;  // "HAN", "LATIN" or absent, from the tag
    Json to_dict() const;
    friend bool operator==(const LanguageConfiguration&, const LanguageConfiguration&) = default;
};

// The configuration of a request's "languageConfiguration" value; fails
// with MALFORMED_REQUEST at "/languageConfiguration" and below.
LanguageConfiguration language_configuration(const Json& value);

namespace session_transport {

[[noreturn]] void fail(SessionErrorCode code, std::optional<std::string> path = std::nullopt,
                       std::optional<std::string> reason = std::nullopt);
// The value when it is an object with exactly these member names; else
// MALFORMED_REQUEST at `pointer` or at `pointer` + "/" + the first name, by
// code point, of the symmetric difference.
const Json& object(const Json& value, const std::set<std::string>& names, const std::string& pointer = "");
// UNSUPPORTED_TRANSPORT_VERSION for another text, MALFORMED_REQUEST for no text.
void check_version(const Json& request);
// The import session identifier and the payload value of a request.
std::pair<std::string, const Json*> request(const Json& document, const std::string& payload);
// The accepted roster context of a request's "acceptedContext" value.
ReviewContext review_context(const Json& value);

}  // namespace session_transport

}  // namespace leafmill
