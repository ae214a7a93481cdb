/*
 * Previews what candidate profiles would extract, without changing the profile or the revision of
 * the session. Each profile is validated, looked up in a small cache by its normalized form and
 * computed on a miss. The session lock is held only to copy state and to read or write the cache,
 * while the extraction runs under the analysis lock alone. The language step uses the same
 * extraction to obtain the facets for its recommendation.
 */
#include "app/leafmill/pdf/import_review_session.h"

#include "app/leafmill/language_configuration.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/format_preview.h"
#include "app/leafmill/v11/recommendation.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>

namespace leafmill::pdf {

// An invalid profile fails only its own entry, and the others are still previewed. A failed
// extraction ends the whole request with EXTRACTION_FAILED. Entries keep the order of the request.
Json PdfImportReviewSession::format_preview(const Json& profiles) {
    if (!profiles.is_array() || profiles.empty() || profiles.size() > PREVIEW_PROFILE_LIMIT)
        throw PdfImportReviewError("MALFORMED_REQUEST", "/profiles");
    std::shared_ptr<const PdfDocumentIRV4> document;
    std::shared_ptr<PdfSourceAnalysis> analysis;
    std::optional<std::string> script;
    std::string session;
    {
        // Takes a consistent snapshot and lets go. The shared pointers keep the document and
        // analysis alive even if the session moves on during the previews.
        std::lock_guard lock(_lock);
        if (!_document || !_analysis || !_language) throw PdfImportReviewError("INVALID_STEP");
        document = _document;
        analysis = _analysis;
        script = language_script_context(*_language);
        session = _session_id;
    }
    const v11::ValidationContext context = v11::validation_context(*document);
    Json previews = Json::array();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const v11::ValidationResult validation = v11::validate_profile(profiles[i], context);
        if (!validation.profile) {
            Json issues = Json::array();
            // Each issue path is prefixed with the position of its profile: "/x" in the third
            // profile is reported as "/profiles/2/x".
            for (const auto& issue : validation.issues)
                issues.push_back(
                    Json{{"path", "/profiles/" + std::to_string(i) + issue.path}, {"reason", issue.reason}});
            previews.push_back(Json{{"ok", false}, {"error", {{"code", "INVALID_PROFILE"}, {"issues", issues}}}});
            continue;
        }
        const Json normalized = v11::to_dict(*validation.profile);
        Json found;
        try {
            found = _preview(document, *analysis, script, *validation.profile);
        } catch (const std::exception&) {
            throw PdfImportReviewError("EXTRACTION_FAILED", std::nullopt, {}, std::current_exception());
        }
        Json entry = Json::object();
        entry["ok"] = true;
        entry["profile"] = normalized;
        // Copied after ok and profile are set, so a member of the same name in the preview would
        // replace them.
        for (const auto& [key, item] : found.items()) entry[key] = item;
        previews.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["importSessionId"] = session;
    out["previews"] = std::move(previews);
    return out;
}

// Must be called with neither lock held, since it takes both in turn. The lock is released between
// the lookup and the store, so the state is tested again before anything is kept.
Json PdfImportReviewSession::_preview(const std::shared_ptr<const PdfDocumentIRV4>& document,
                                      PdfSourceAnalysis& analysis, const std::optional<std::string>& script,
                                      const v11::ImportProfile& profile) {
    // The key comes from the validated profile and not from the request, so two requests that
    // normalize to the same profile share one entry.
    const std::string key = profile_cache_key(v11::to_dict(profile));
    {
        std::lock_guard lock(_lock);
        for (const auto& [cached_key, cached] : _previews)
            if (cached_key == key) return cached;
    }
    Json found;
    {
        // _lock is free during this slow part, so other calls can proceed. The scope also ends
        // before _lock is taken again, which keeps to the order of _lock before _analysis_lock.
        std::lock_guard analysis_lock(_analysis_lock);
        found = preview_pdf_profile(document, profile, analysis, script);
    }
    std::lock_guard lock(_lock);
    // A preview computed for the language that a change has since replaced
    // is not kept: the cache belongs to the current script context.
    const std::optional<std::string> now = _language ? language_script_context(*_language) : std::nullopt;
    // The script context is compared, not the language itself: a change between two languages with
    // the same context still lets the preview be stored.
    if (_document == document && _language && now == script) {
        auto same = std::find_if(_previews.begin(), _previews.end(), [&](const auto& e) { return e.first == key; });
        if (same != _previews.end()) {
            same->second = found;  // two requests previewed one profile at once: the later store wins
        } else {
            // Drops the entry stored first. A cache hit does not move an entry, so this is
            // insertion order and not recency of use.
            if (_previews.size() >= PREVIEW_CACHE_LIMIT) _previews.erase(_previews.begin());
            _previews.emplace_back(key, found);
        }
    }
    return found;
}

std::vector<std::string> PdfImportReviewSession::_preview_keys() const {
    std::lock_guard lock(_lock);
    std::vector<std::string> out;
    for (const auto& entry : _previews) out.push_back(entry.first);
    return out;
}

// Takes no lock itself and relies on configure_language(), which holds both. The language is
// passed in because the new one is not yet stored in _language at this point.
std::optional<Json> PdfImportReviewSession::_recommend(const std::string& language) {
    const auto document = _document;
    const auto analysis = _analysis;
    if (!_detection || !document || !analysis) return std::nullopt;
    const std::optional<std::string> script = language_script_context(language);
    // Captures shared pointers by value, so the callback does not depend on session members. A
    // value that fails validation yields no facets instead of an error.
    const auto facets = [document, analysis, script](const Json& value) -> std::optional<Json> {
        const auto validation = v11::validate_profile(value, v11::validation_context(*document));
        if (!validation.profile) return std::nullopt;
        return preview_pdf_profile(document, *validation.profile, *analysis, script, false, false).at("facets");
    };
    const auto stage = [analysis] { return whole_line_stage_rule(*analysis->audit().geometry); };
    return v11::recommend_pdf(leafmill::to_dict(*_detection), stage, facets);
}

}  // namespace leafmill::pdf
