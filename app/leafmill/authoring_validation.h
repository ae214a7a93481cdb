#pragma once
// Validation of every authoring document the engine produces: the host's
// authoring schema (with a shortcut per block kind) and the engine's own
// rules for canonical text, unique identifiers, character references and
// speaker hints.
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/leafmill/json_schema.h"
#include "app/leafmill/regex.h"

namespace leafmill {

using Json = nlohmann::ordered_json;

// Raised by the validation and by the builders of authoring documents; its
// whole content is its one message.
class EditorDocumentApplicationError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Where the schema lies relative to the host's backend root: in a
// "contracts" folder beside it, not inside it.
std::filesystem::path authoring_schema_path(const std::filesystem::path& backend_root);

class AuthoringValidation {
public:
    // Reads and parses the schema file; throws on a missing or unreadable
    // file, bad UTF-8, bad JSON, or a schema without $defs/language.
    static AuthoringValidation load_file(const std::filesystem::path& schema_path);
    explicit AuthoringValidation(Json schema);

    const Json& schema() const { return _schema; }
    const SchemaValidator& validator() const { return _validator; }
    const SchemaValidator& language_validator() const { return _language_validator; }

    // Throws EditorDocumentApplicationError at the first failing check.
    void validate_document(const Json& document) const;

    // The block shortcut, exposed for tests.
    struct Branch {
        std::set<std::string> keys;
        std::shared_ptr<const SchemaValidator> branch;
        bool built = false;
    };
    struct Dispatch {
        std::shared_ptr<const SchemaValidator> root;
        std::shared_ptr<const SchemaValidator> any_block;
        std::map<std::string, Branch> branches;
    };
    const std::optional<Dispatch>& block_dispatch() const { return _dispatch; }
    bool schema_failed(const Json& document) const;
    bool built_block_valid(const Json& block, const std::string& kind) const;

private:
    std::optional<Dispatch> derive_dispatch() const;

    Json _schema;
    SchemaValidator _validator;
    SchemaValidator _language_validator;
    std::optional<Dispatch> _dispatch;
};

// A null translation, or an object whose one member "text" is nonblank.
bool translation_valid(const Json& value);
// The built-in block model that the fast check rests on.
const Json& built_blocks();
const Json& built_defs();

// The process-wide validation, loaded once on first use from the schema of
// the configured backend root. The backend root is, in order: the value set
// with set_backend_root, the environment variable LEAFMILL_BACKEND_ROOT,
// "host/backend" under the working folder.
void set_backend_root(const std::filesystem::path& backend_root);
// The configured backend root, by the order above.
std::filesystem::path backend_root();
const AuthoringValidation& authoring_validation();

}  // namespace leafmill
