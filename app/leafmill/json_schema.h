#pragma once
// A JSON Schema (Draft 2020-12) validator for the keywords the engine's
// schemas use: type, enum, const, properties, required, additionalProperties,
// patternProperties, propertyNames, items, prefixItems, min/maxItems,
// uniqueItems, min/maxProperties, min/maxLength, pattern, format, minimum,
// maximum, exclusiveMinimum, exclusiveMaximum, multipleOf, allOf, anyOf,
// oneOf, not, if/then/else, $ref (within the root resource) and $defs.
// Unknown keywords are ignored, as annotations are.
//
// "pattern" uses ECMA-style searches where \s and \S mean exactly the 29
// characters of the engine's whitespace set. With format checking on,
// "uuid" is asserted; other formats are annotations.
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace leafmill {

using Json = nlohmann::ordered_json;

class SchemaError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Equality of JSON values as JSON: object member order never matters,
// 1 equals 1.0, booleans are not numbers.
bool json_equal(const Json& a, const Json& b);

struct SchemaIssue {
    std::string instance_path;  // JSON pointer into the instance
    std::string keyword;
    std::string message;
};

class SchemaValidator {
public:
    // Builds a validator whose root (and reference base) is `schema`.
    explicit SchemaValidator(Json schema, bool format_check = false);

    bool format_check() const { return _format_check; }
    // A validator of `schema` that resolves references against this
    // validator's root and checks formats as this one does.
    SchemaValidator derive(Json schema) const;

    std::vector<SchemaIssue> errors(const Json& instance) const;
    bool is_valid(const Json& instance) const;

private:
    SchemaValidator(std::shared_ptr<const Json> root, std::shared_ptr<const Json> schema, bool format_check,
                    std::shared_ptr<const void> cache);
    std::shared_ptr<const Json> _root;
    std::shared_ptr<const Json> _schema;
    bool _format_check;
    std::shared_ptr<const void> _cache;  // compiled patterns, shared by derived validators
};

}  // namespace leafmill
