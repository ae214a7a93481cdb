#pragma once
// Between the parsed JSON of a script file and the reader/writer: the
// format-version gate, the upgrade of older payload shapes, and the check
// against the script schema document — tolerant on load (unknown members of
// closed objects are kept and reported), strict on save (they are refused).
//
// The check implements only the keywords the schema document uses: $ref
// (local), anyOf, default, type, enum, const, properties, required,
// additionalProperties, propertyNames, items, minItems, minLength, pattern,
// format "date-time", minimum, maximum, exclusiveMinimum.
#include <QString>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/utils/json_bridge.h"

namespace tarvo::data {

using Json = utils::Json;
// JSON paths ("$.cues[3].x") of unknown members, in walk order.
using UnknownPaths = std::vector<std::string>;

class SchemaValidationError : public std::invalid_argument {
public:
    explicit SchemaValidationError(const std::string& message) : std::invalid_argument(message) {}
    QString message() const { return QString::fromUtf8(what()); }
};

class UnknownFieldError : public SchemaValidationError {
public:
    explicit UnknownFieldError(std::string path)
        : SchemaValidationError(path + " 不是允许的字段"), field_path(std::move(path)) {}
    std::string field_path;
};

class NewerScriptFormatError : public SchemaValidationError {
public:
    explicit NewerScriptFormatError(std::string detail_text)
        : SchemaValidationError("newer script format: " + detail_text), detail(std::move(detail_text)) {}
    std::string detail;
};

inline constexpr int SUPPORTED_FORMAT_VERSION = 1;

// Python-like display forms used in schema messages: `plain` writes a text
// as it is, `quoted` in quotes; containers show their items quoted.
std::string schema_plain_form(const Json& value);
std::string schema_quoted_form(const Json& value);

class ScriptSchemaRuntime {
public:
    // An empty path selects default_schema_path(). Read and parse errors of
    // the schema document come out unchanged.
    explicit ScriptSchemaRuntime(const QString& schema_path = QString());

    // models/tarvo_script_file.schema.json in the application package folder
    // beside the program (utils::application_package_dir), links resolved.
    static QString default_schema_path();

    const QString& schema_path() const { return _schema_path; }
    const Json& schema() const { return *_schema; }

    // Gate, upgrade, tolerant check. Paths of unknown members are appended
    // to `unknown_fields` only when the whole normalisation succeeds.
    // Taken by value: a caller done with its parsed tree moves it in.
    Json normalize_for_load(Json payload, UnknownPaths* unknown_fields = nullptr) const;
    // Upgrade, strip of non-canonical members, strict check. The writer,
    // which has just set every cue's line_hash and the doc_hash, says so
    // with `hashes_current` and the hashes are not computed a second time.
    Json normalize_for_save(Json payload, bool hashes_current = false) const;

    // {"$ref": "#/$defs/<name>"}; std::out_of_range when $defs lacks it.
    Json definition(const std::string& name) const;
    // (known part, overlay of unknown members) of a value under a closed
    // object schema; `schema` null means the whole document.
    std::pair<Json, Json> split_unknown(const Json& value, const Json* schema = nullptr) const;
    // The same, taking the members out of a value the caller gives up.
    std::pair<Json, Json> split_unknown(Json&& value, const Json* schema = nullptr) const;
    // Only the overlay of split_unknown, without building the known part.
    Json unknown_overlay(const Json& value, const Json* schema = nullptr) const;
    // Program's own members win; objects under one key merge recursively.
    static void merge_unknown(Json& target, const Json& overlay);

    static Json _accept_format_version(const Json& payload);
    Json _normalize_legacy_payload(const Json& payload) const;
    void _normalize_legacy_payload_in_place(Json& payload, bool hashes_current = false) const;
    static void _normalize_meta(Json& meta, Json& root);
    static void _normalize_style(Json& style);
    static void _normalize_cues(Json& cues);
    static Json _strip_noncanonical_fields(const Json& payload);
    static void _strip_noncanonical_fields_in_place(Json& payload);

    // The validation walk. `value` null stands for an absent member; a
    // null `unknown` selects strict mode.
    Json _validate_schema(const Json* value, const Json& schema, const std::string& path,
                          UnknownPaths* unknown) const;
    // The same walk over a value the caller gives up: its members are moved
    // into the result.
    Json _validate_owned(Json& value, const Json& schema, const std::string& path, UnknownPaths* unknown) const;
    Json _validate_object(const Json& value, const Json& schema, const std::string& path,
                          UnknownPaths* unknown) const;
    Json _validate_array(const Json& value, const Json& schema, const std::string& path,
                         UnknownPaths* unknown) const;
    static Json _validate_string(const Json& value, const Json& schema, const std::string& path);
    static Json _validate_number(const Json& value, const Json& schema, const std::string& path);
    const Json& _resolve_schema(const Json& schema) const;
    static bool _matches_type(const Json& value, const Json& expected_type);

    // Shared, read-only parsed documents, one per resolved path.
    static std::shared_ptr<const Json> _load_schema(const QString& path);

private:
    QString _schema_path;
    std::shared_ptr<const Json> _schema;
};

}  // namespace tarvo::data
