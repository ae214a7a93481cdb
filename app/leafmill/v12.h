/*
 * Declares a profile that wraps a version-11 profile with one added unit setting, and the
 * validation that produces it from JSON.
 */
#pragma once
// Version-12 import profiles: version 11 plus the PDF unit granularity.
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/validation.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace leafmill::v12 {

using Json = nlohmann::ordered_json;
using PdfUnits = std::string;  // "auto", "line", "paragraph"

extern const std::vector<std::string> PDF_UNITS;
extern const std::set<std::string> ROOT_KEYS_V12;

struct ProfileV12 {
    v11::ImportProfile profile;
    PdfUnits units;

    Json to_dict() const;
    friend bool operator==(const ProfileV12&, const ProfileV12&) = default;
};

// On success `value` is set and `issues` is empty. On failure `value` is nullopt, and `issues`
// holds the defects by path.
struct ValidationResultV12 {
    std::optional<ProfileV12> value;
    std::vector<v11::Issue> issues;
    friend bool operator==(const ValidationResultV12&, const ValidationResultV12&) = default;
};

ValidationResultV12 validate_profile_v12(const Json& value, const v11::ValidationContext& context);

}  // namespace leafmill::v12
