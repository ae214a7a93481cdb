// Format previews of up to eight candidate profiles on a session's PDF, with
// a bounded cache of computed previews (oldest insertion leaves first).
#include "app/leafmill/bilingual/pdf_session.h"

#include "app/leafmill/pdf/format_preview.h"
#include "app/leafmill/v11/validation.h"
#include "app/leafmill/v12.h"

#include <algorithm>

namespace leafmill::bilingual::pdf_session {

namespace {

Json refused(std::size_t index, const std::vector<v11::Issue>& issues) {
    Json listed = Json::array();
    for (const auto& issue : issues) {
        Json item = Json::object();
        item["path"] = "/profiles/" + std::to_string(index) + issue.path;
        item["reason"] = issue.reason;
        listed.push_back(std::move(item));
    }
    Json error = Json::object();
    error["code"] = "INVALID_PROFILE";
    error["issues"] = std::move(listed);
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(error);
    return out;
}

Json accepted(Json profile, const Json& found) {
    Json out = Json::object();
    out["ok"] = true;
    out["profile"] = std::move(profile);
    for (auto it = found.begin(); it != found.end(); ++it) out[it.key()] = it.value();
    return out;
}

const Json& profiles_of(const Json& request) {
    const Json& profiles = request.at("profiles");
    if (!profiles.is_array() || profiles.empty() || profiles.size() > PREVIEW_PROFILE_LIMIT)
        throw BilingualError("MALFORMED_REQUEST");
    return profiles;
}

}  // namespace

std::string PdfBilingualSession::_preview_file(const Json& request) {
    _request(request, {"profiles"});
    return std::string(SOURCE);
}

Json PdfBilingualSession::format_preview(const Json& request) {
    if (profile_version == "12") {
        const std::string file = _preview_file(request);
        // A comparison still running on the file stops, even for profiles refused below.
        _supersede(file);
        std::shared_ptr<const pdf::PdfDocumentIRV4> document;
        {
            std::lock_guard guard(lock);
            document = files.at(file).first;
        }
        return _format_preview_v12(file, document, request.at("profiles"));
    }
    std::string file;
    std::shared_ptr<const pdf::PdfDocumentIRV4> document;
    {
        std::lock_guard guard(lock);
        file = _preview_file(request);
        document = files.at(file).first;
    }
    const Json& profiles = profiles_of(request);
    const auto context = v11::validation_context(*document);
    Json previews = Json::array();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const auto validated = v11::validate_profile(profiles[i], context);
        if (!validated.profile) {
            previews.push_back(refused(i, validated.issues));
            continue;
        }
        const Json found = _preview(file, *validated.profile, false);
        previews.push_back(accepted(v11::to_dict(*validated.profile), found));
    }
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    out["previews"] = std::move(previews);
    return out;
}

Json PdfBilingualSession::_format_preview_v12(const std::string& file,
                                              const std::shared_ptr<const pdf::PdfDocumentIRV4>& document,
                                              const Json& profiles) {
    if (!profiles.is_array() || profiles.empty() || profiles.size() > PREVIEW_PROFILE_LIMIT)
        throw BilingualError("MALFORMED_REQUEST");
    const auto context = v11::validation_context(*document);
    Json previews = Json::array();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const auto result = v12::validate_profile_v12(profiles[i], context);
        auto issues = result.issues;
        // Only line units can be previewed; paragraph units need a comparison.
        if (result.value && result.value->units != "line") issues = {v11::Issue{"/pdfUnits", "capability"}};
        if (!issues.empty() || !result.value) {
            previews.push_back(refused(i, issues));
            continue;
        }
        const Json found = _preview(file, result.value->profile, true);
        previews.push_back(accepted(result.value->to_dict(), found));
    }
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    out["previews"] = std::move(previews);
    return out;
}

Json PdfBilingualSession::_preview(const std::string& file, const v11::ImportProfile& profile, bool line_only) {
    Loaded loaded;
    {
        std::lock_guard guard(lock);
        loaded = files.at(file);
    }
    const auto& [document, analysis] = loaded;
    // Sorted keys: equal profiles share one entry whatever order they came in.
    std::string text = nlohmann::json::parse(v11::to_dict(profile).dump()).dump();
    if (line_only) text += "+line";
    const std::pair<std::string, std::string> key{file, std::move(text)};
    {
        std::lock_guard guard(lock);
        for (const auto& [k, cached] : _previews)
            if (k == key) return cached;
    }
    Json found;
    try {
        found = pdf::preview_pdf_profile(document, profile, *analysis, std::nullopt, line_only);
    } catch (const std::exception&) {
        ReportExtras extras;
        extras.error = "EXTRACTION_FAILED";
        _report(file, "preview", profile, extras);
        // The cause stays inside: the code alone reaches the client.
        throw BilingualError("EXTRACTION_FAILED");
    }
    _report(file, "preview", profile);
    std::lock_guard guard(lock);
    if (_previews.size() >= PREVIEW_CACHE_LIMIT) _previews.erase(_previews.begin());
    const auto same =
        std::find_if(_previews.begin(), _previews.end(), [&](const auto& entry) { return entry.first == key; });
    if (same != _previews.end())
        same->second = found;
    else
        _previews.emplace_back(key, found);
    return found;
}

}  // namespace leafmill::bilingual::pdf_session
