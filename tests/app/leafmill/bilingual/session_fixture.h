#pragma once
// Small helpers of the bilingual session tests: the outcome of a call, the
// member names of an answer, a request envelope and the stored fixtures.
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/leafmill/bilingual/ir_session.h"

namespace leafmill::testing {

// The code of the session's refusal, or "ok"; any other error escapes.
inline std::string code_of(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const bilingual::session::BilingualError& e) {
        return e.code;
    }
}

// The code of the session's refusal, "other: " and the message of any other
// error, or "" when the call ends normally.
inline std::string code_or_other_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const bilingual::session::BilingualError& e) {
        return e.code;
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

// The member names of an object, in their order.
inline std::vector<std::string> keys_of(const bilingual::ir_session::Json& value) {
    std::vector<std::string> out;
    for (const auto& [key, item] : value.items()) out.push_back(key);
    return out;
}

// The transport members of a request to `session`, then those of `extra`.
inline bilingual::ir_session::Json envelope(const bilingual::ir_session::IrBilingualSession& session,
                                            const bilingual::ir_session::Json& extra) {
    bilingual::ir_session::Json out = bilingual::ir_session::Json::object();
    out["schemaVersion"] = "2";
    out["importSessionId"] = session.session_id;
    for (const auto& [key, value] : extra.items()) out[key] = value;
    return out;
}

// The bytes of a file of the import engine's test fixtures folder.
inline std::string fixture_bytes(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/fixtures/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace leafmill::testing
