#pragma once
// The pieces every bilingual import session shares: its error type, the
// language-tag normaliser and the closed-request check. No state; safe on
// any thread.
#include "app/leafmill/v11/model.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::bilingual::session {

using Json = nlohmann::ordered_json;

// A refusal of a bilingual session, from a closed list of codes; its
// message is the code alone, never the issues or the reason.
class BilingualError : public std::invalid_argument {
public:
    explicit BilingualError(const std::string& code, std::vector<v11::Issue> issues = {},
                            std::optional<std::string> reason = std::nullopt)
        : std::invalid_argument(code), code(code), issues(std::move(issues)), reason(std::move(reason)) {}
    const std::string code;
    const std::vector<v11::Issue> issues;
    const std::optional<std::string> reason;
};

// The primary subtag (before the first "-"), lower-cased; "cmn" and "yue"
// read as "zh". Nothing is trimmed or checked.
std::string iso639(std::string_view tag);

// The value itself when it is an object with exactly these keys (order and
// repeats of the names do not matter); else MALFORMED_REQUEST.
const Json& closed(const Json& value, const std::vector<std::string>& keys);

}  // namespace leafmill::bilingual::session
