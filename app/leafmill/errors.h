#pragma once
// Typed errors of the import engine. Each carries a code from its module's
// closed list, a JSON-pointer path to the offending value, a reason, and
// optional structured issues; the HTTP routes turn them into error envelopes.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace leafmill {

using Json = nlohmann::ordered_json;

class ImportError : public std::runtime_error {
public:
    ImportError(std::string code, std::string reason, std::string path = {}, Json issues = Json::array())
        : std::runtime_error(code + ": " + reason), _code(std::move(code)), _reason(std::move(reason)),
          _path(std::move(path)), _issues(std::move(issues)) {}
    const std::string& code() const { return _code; }
    const std::string& reason() const { return _reason; }
    const std::string& path() const { return _path; }
    const Json& issues() const { return _issues; }

private:
    std::string _code;
    std::string _reason;
    std::string _path;
    Json _issues;
};

// A lookup of a value outside its closed set (a bracket class, a separator
// kind, a flag): an interface fault of the caller, not bad input.
class KeyError : public std::out_of_range {
public:
    explicit KeyError(const std::string& key) : std::out_of_range("unknown key: " + key), _key(key) {}
    const std::string& key() const { return _key; }

private:
    std::string _key;
};

// Escapes one reference token of a JSON pointer ("~" -> "~0", "/" -> "~1").
std::string json_pointer_token(const std::string& token);

}  // namespace leafmill
