#pragma once
// A read presentation to an authoring document: one dialogue block per page,
// all spoken by one placeholder character, validated against the host's
// authoring schema. No speaker recognition takes place; nothing is kept
// between calls, so calls may run on several threads at once.
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/ppt/document_ir.h"
#include "app/leafmill/ppt/package.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace leafmill::ppt {

using Json = nlohmann::ordered_json;

// The built document does not satisfy the authoring schema.
class AuthoringSchemaViolation : public std::invalid_argument {
public:
    AuthoringSchemaViolation(const std::string& what, std::vector<SchemaIssue> issues)
        : std::invalid_argument(what), _issues(std::move(issues)) {}
    const std::vector<SchemaIssue>& issues() const { return _issues; }

private:
    std::vector<SchemaIssue> _issues;
};

inline constexpr std::string_view PLACEHOLDER_NAME = "PPT占位角色";

// CR LF and then lone CR to LF, then NFC; nothing else changes.
std::string normalize(std::string_view text);

// A fresh random version-4 UUID in canonical lower-case form.
std::string random_uuid4();

struct ApplySources {
    std::function<std::string()> uuid = random_uuid4;  // drawn: character, blocks in order, document
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// UTC time as YYYY-MM-DDTHH:MM:SS.ffffffZ, six fractional digits always.
std::string import_timestamp(std::chrono::system_clock::time_point when);

// The import result {version, document, summary, diagnostics}. A rejected
// language fails with INVALID_REQUEST before anything is drawn; a document
// the schema refuses fails with AuthoringSchemaViolation.
Json apply_ppt(const PptDocumentIR& ir, const std::string& source_language, const AuthoringValidation& validation,
               const ApplySources& sources = {});
// The same over the process-wide authoring validation of the backend root.
Json apply_ppt(const PptDocumentIR& ir, const std::string& source_language);

}  // namespace leafmill::ppt
