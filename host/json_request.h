#pragma once
// The reader of the import host's JSON request bodies, which are untrusted:
// bounded in size, UTF-8 only, nesting bounded so that parsing cannot
// exhaust the stack.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace importhost {

inline constexpr std::size_t MAX_JSON_REQUEST_BYTES = 1048576;
inline constexpr int MAX_JSON_REQUEST_DEPTH = 64;

// code: "RESOURCE_LIMIT" (too large) or "MALFORMED_REQUEST" (not UTF-8, not
// JSON, nested too deeply).
class JsonRequestError : public std::runtime_error {
public:
    explicit JsonRequestError(std::string code) : std::runtime_error(code), _code(std::move(code)) {}
    const std::string& code() const { return _code; }

private:
    std::string _code;
};

nlohmann::ordered_json read_json_request(std::string_view body, std::size_t max_bytes = MAX_JSON_REQUEST_BYTES);

}  // namespace importhost
