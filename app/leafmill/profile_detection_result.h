#pragma once
// What a profile detector answers: a proposed import profile, or that no
// supported layout was found. Why not is kept in the detectors' evidence.
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace leafmill {

using Json = nlohmann::ordered_json;

namespace detail {
template <class Profile>
Json profile_json(const Profile& profile) {
    if constexpr (requires { profile.to_dict(); }) return profile.to_dict();
    else return to_dict(profile);  // found by argument-dependent lookup
}
}  // namespace detail

template <class Profile>
struct MatchedProfile {
    Profile proposal;
    std::string status = "matched";

    bool operator==(const MatchedProfile& o) const { return proposal == o.proposal; }
    Json to_dict() const {
        Json out = Json::object();
        out["status"] = "matched";
        out["proposal"] = detail::profile_json(proposal);
        return out;
    }
};

struct NoSupportedMatch {
    std::string status = "no_supported_match";

    bool operator==(const NoSupportedMatch&) const { return true; }
    Json to_dict() const { return Json{{"status", "no_supported_match"}}; }
};

template <class Profile>
using ProfileDetectionResult = std::variant<MatchedProfile<Profile>, NoSupportedMatch>;

template <class Profile>
Json to_dict(const ProfileDetectionResult<Profile>& result) {
    return std::visit([](const auto& r) { return r.to_dict(); }, result);
}

}  // namespace leafmill
