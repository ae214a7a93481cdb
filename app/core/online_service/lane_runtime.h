#pragma once
// What the worker's side lanes (quota, wallet, capture upload) read of the
// online-service runtime, and nothing more. Each call is one whole read made
// without the runtime's lock: the access token and its expiry verdict come
// from the same record, even while the control lane rewrites it.
#include <functional>
#include <optional>
#include <string>

namespace tarvo::core::online_service {

struct LaneToken {
    std::string access_token;
    // The record's expiry test with zero leeway: the wall clock has reached
    // `expires_at`. A record without an expiry time is never expired.
    bool expired = false;
};

struct LaneRuntime {
    // The current sign-in record; none while nobody is signed in.
    std::function<std::optional<LaneToken>()> token;
    // The configured account-backend base address (`config.api_base_url`).
    std::function<std::string()> api_base_url;

    std::optional<LaneToken> read_token() const { return token ? token() : std::nullopt; }
    std::string read_api_base_url() const { return api_base_url ? api_base_url() : std::string(); }
    // The current access token text, empty while signed out.
    std::string access_token() const {
        const auto t = read_token();
        return t ? t->access_token : std::string();
    }
};

}  // namespace tarvo::core::online_service
