/*
 * Validates version-12 profiles by handing most of the work to the version-11 validator. The
 * document must carry exactly the expected root keys; its unit setting is then split off and the
 * rest is rewritten as a version-11 document. Checks run in stages, and a failed stage returns at
 * once, so the issues reported come from one stage and not from the whole document.
 */
#include "app/leafmill/v12.h"

#include <algorithm>

namespace leafmill::v12 {

const std::vector<std::string> PDF_UNITS = {"auto", "line", "paragraph"};
const std::set<std::string> ROOT_KEYS_V12 = [] {
    auto keys = v11::ROOT_KEYS;
    keys.insert("pdfUnits");
    return keys;
}();

namespace {
std::vector<v11::Issue> sorted_issues(std::vector<v11::Issue> issues) {
    std::stable_sort(issues.begin(), issues.end(), [](const v11::Issue& a, const v11::Issue& b) {
        return a.path != b.path ? a.path < b.path : a.reason < b.reason;
    });
    return issues;
}
}  // namespace

Json ProfileV12::to_dict() const {
    Json out = v11::to_dict(profile);
    out["version"] = "12";
    out["pdfUnits"] = units;
    return out;
}

ValidationResultV12 validate_profile_v12(const Json& value, const v11::ValidationContext& context) {
    const auto version = value.is_object() ? value.find("version") : value.end();
    if (!value.is_object() || version == value.end() || !version->is_string() || version->get<std::string>() != "12") {
        // Another version still gets version-11 validation, so its own defects are reported; a
        // document valid as version 11 fails with the single issue at /version.
        auto result = v11::validate_profile(value, context);
        if (!result.profile) return {std::nullopt, result.issues};
        return {std::nullopt, {v11::Issue{"/version", "version"}}};
    }
    std::set<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.insert(it.key());
    // Exact match: a missing key and an extra key both end here, so the lookup of pdfUnits below
    // finds its member.
    if (keys != ROOT_KEYS_V12) return {std::nullopt, {v11::Issue{"", "shape"}}};
    const Json& units = value["pdfUnits"];
    Json copy = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "pdfUnits") continue;
        copy[it.key()] = it.key() == "version" ? Json("11") : it.value();
    }
    if (!units.is_string() ||
        std::find(PDF_UNITS.begin(), PDF_UNITS.end(), units.get<std::string>()) == PDF_UNITS.end()) {
        // With a string such as "page" the reason is "value", with a number it is "shape".
        std::vector<v11::Issue> issues = {v11::Issue{"/pdfUnits", units.is_string() ? "value" : "shape"}};
        const Json& source = value["sourceFormat"];
        if (!source.is_string() || (source.get<std::string>() != "docx" && source.get<std::string>() != "pdf")) {
            issues.push_back({"/sourceFormat", "value"});
        } else if (source.get<std::string>() != context.source_format) {
            issues.push_back({"/sourceFormat", "source_format"});
        }
        return {std::nullopt, sorted_issues(std::move(issues))};
    }
    auto result = v11::validate_profile(copy, context);
    if (!result.profile) return {std::nullopt, result.issues};
    return {ProfileV12{std::move(*result.profile), units.get<std::string>()}, {}};
}

}  // namespace leafmill::v12
