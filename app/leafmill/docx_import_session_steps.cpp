/*
 * Carries a session from its language to an open roster review. The first configure_language
 * parses the upload and detects a profile, format_preview renders candidate profiles, and
 * confirm_profile prepares the source and gives its candidates to the review. Previews go through
 * facets, which caches them per profile and renders without taking the lock itself. A change of
 * language or profile drops the accepted context and any application, since both rest on the
 * earlier candidates, and neither change is possible once a roster is confirmed.
 */
#include "app/leafmill/docx_import_session.h"

#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/role_induction.h"
#include "app/leafmill/docx/stage_suggestion.h"
#include "app/leafmill/docx/structure_search_bridge.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/plausibility.h"
#include "app/leafmill/v11/preview.h"
#include "app/leafmill/v11/recommendation.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>

namespace leafmill {

namespace {

// Time-outs and cancellations share one code, and a parser code not named here counts as an
// invalid document.
SessionErrorCode parser_failure(docx::Code code) {
    const std::string_view text = docx::code_text(code);
    if (text == "UNSUPPORTED_LEGACY_DOC") return SessionErrorCode::UNSUPPORTED_LEGACY_DOC;
    if (text == "RESOURCE_LIMIT") return SessionErrorCode::RESOURCE_LIMIT;
    if (text == "TIMEOUT" || text == "CANCELLED") return SessionErrorCode::IMPORT_TIMEOUT;
    return SessionErrorCode::INVALID_DOCX;
}

}  // namespace

// Validates first, because the cache key is taken from the normalised profile: two JSON forms that
// normalise alike share one entry. The lock is taken once to look up the cache and once to store,
// with the rendering in between.
std::optional<Json> ImportSession::facets(const std::shared_ptr<const docx::DocumentIR>& document,
                                          const std::optional<std::string>& script, const Json& value,
                                          std::shared_ptr<const docx::DocxProfileContext> context) {
    const v11::ValidationResult validated = v11::validate_profile(value, v11::validation_context(*document));
    if (!validated.profile) return std::nullopt;
    const Json normalized = v11::to_dict(*validated.profile);
    // The key covers the profile alone, not the script, which is why configure_language empties
    // the cache on each change.
    const std::string key = profile_cache_key(normalized);
    std::optional<LanguageConfiguration> language_then;
    {
        std::lock_guard lock(_lock);
        for (const auto& [k, cached] : _previews) {
            if (k == key) return cached;
        }
        // Callers without a context of their own, such as the role name callback in
        // configure_language, get the session's current one.
        if (!context) context = _format_context;
        // Remembered so that the store below can tell whether the language changed while the lock
        // was free.
        language_then = _language;
    }
    const auto prepared = v11::prepare_source(v11::SourceDocument(document), *validated.profile);
    const auto candidates = v11::extract_candidates(prepared);
    std::optional<CandidatePlausibilityContext> evidence;
    try {
        v11::AnalysisContextOptions options;
        if (context) options.docx_context = *context;
        evidence = v11::analysis_context(prepared, candidates, script, options);
    } catch (...) {
        evidence.reset();  // the preview goes on without evidence
    }
    const Json rendered = v11::preview_profile(prepared, script, evidence, candidates);
    const Json result = rendered.at("facets");
    std::lock_guard lock(_lock);
    // Facets rendered under a configuration that has since changed are not kept.
    if (_language == language_then) {
        // Two requests may render one profile at once: the later store wins.
        auto same = std::find_if(_previews.begin(), _previews.end(), [&](const auto& e) { return e.first == key; });
        if (same != _previews.end()) {
            same->second = result;
        } else {
            // Eviction goes by insertion, not by use: with 32 entries held, a new key pushes out
            // the oldest, even one that was just read. Replacing an existing key evicts nothing
            // and keeps its place.
            if (_previews.size() >= PREVIEW_CACHE_LIMIT) _previews.erase(_previews.begin());
            _previews.emplace_back(key, result);
        }
    }
    return result;
}

// The builder captures shared pointers and not the session, so it can run without the session lock
// and still sees the source, candidates and format context it was made for.
v11::EvidenceContextBuilder ImportSession::evidence_provider(const v11::SourcePtr& source,
                                                            const v11::CandidateSetPtr& candidates) const {
    const auto docx_context = _format_context;
    return [source, candidates, docx_context](const std::optional<std::string>& script) {
        v11::AnalysisContextOptions options;
        if (docx_context) options.docx_context = *docx_context;
        return v11::analysis_context(source, candidates, script, options);
    };
}

// Needs a parsed document and a language. The whole step runs under the lock, so no other request
// sees the new candidates paired with the old profile.
Json ImportSession::confirm_profile(const Json& value) {
    std::lock_guard lock(_lock);
    if (!_document || !_language) session_transport::fail(SessionErrorCode::INVALID_STEP);
    v11::ValidationResult validation = v11::validate_profile(value, v11::validation_context(*_document));
    if (!validation.profile) {
        throw ImportSessionError(SessionErrorCode::INVALID_PROFILE, std::nullopt, std::nullopt, validation.issues);
    }
    const v11::ImportProfile normalized = *validation.profile;
    // Comes before the roster check, so sending the confirmed profile again just returns the
    // state, even after the roster is confirmed, and leaves the review untouched.
    if (_confirmed_profile == normalized) return state();
    if (confirmed_roster()) session_transport::fail(SessionErrorCode::INVALID_STEP);
    // Built into locals first: if preparation or extraction throws, the review and the members
    // still belong to the earlier profile.
    const auto source = v11::prepare_source(v11::SourceDocument(_document), normalized);
    const auto candidates = v11::extract_candidates(source);
    if (!_review) {
        v11::ReviewSessionOptions options;
        options.script = _language->script_context;
        // The review shares the import session's identifier, which apply also requires in the
        // accepted context.
        options.session_id = _session_id;
        options.evidence_context = evidence_provider(source, candidates);
        _review = std::make_shared<v11::RosterReviewSessionV3>(source, candidates, options);
    } else {
        // The review object is kept and given new candidates, along with a new evidence builder,
        // since the old one is bound to the previous source.
        _review->replace_candidates(source, candidates, _language->script_context, evidence_provider(source, candidates));
    }
    _confirmed_profile = normalized;
    _prepared_source = source;
    _accepted_context.reset();
    _application_result.reset();
    _source_locations.reset();
    (void)_review->prepare();
    return state();
}

// An invalid profile does not stop the request: it gets its own entry with "ok" false and the loop
// goes on, so previews[i] answers profiles[i]. An empty array gives an empty list.
Json ImportSession::format_preview(const Json& profiles) {
    if (!profiles.is_array() || profiles.size() > PREVIEW_PROFILE_LIMIT) {
        session_transport::fail(SessionErrorCode::MALFORMED_REQUEST, "/profiles");
    }
    std::shared_ptr<const docx::DocumentIR> document;
    std::shared_ptr<const docx::DocxProfileContext> context;
    std::optional<std::string> script;
    {
        std::lock_guard lock(_lock);
        const ImportStep current = step();
        if (!_document || current == ImportStep::roster_confirmed || current == ImportStep::complete) {
            session_transport::fail(SessionErrorCode::INVALID_STEP);
        }
        // Copied under one hold of the lock, so every profile in the request is validated against
        // the same document and rendered with the same script and context, whatever other requests
        // change meanwhile.
        document = _document;
        context = _format_context;
        if (_language) script = _language->script_context;
    }
    const v11::ValidationContext validation = v11::validation_context(*document);
    Json previews = Json::array();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const v11::ValidationResult validated = v11::validate_profile(profiles[i], validation);
        if (!validated.profile) {
            Json issues = Json::array();
            for (const auto& issue : validated.issues) {
                // Issue paths are relative to their profile; the prefix makes them relative to the
                // request, so "/a" in the second profile becomes "/profiles/1/a".
                issues.push_back(Json{{"path", "/profiles/" + std::to_string(i) + issue.path}, {"reason", issue.reason}});
            }
            previews.push_back(Json{{"ok", false}, {"error", {{"code", "INVALID_PROFILE"}, {"issues", issues}}}});
            continue;
        }
        const Json normalized = v11::to_dict(*validated.profile);
        const auto found = facets(document, script, normalized, context);
        previews.push_back(Json{{"ok", true}, {"profile", normalized}, {"facets", found ? *found : Json(nullptr)}});
    }
    Json out = Json::object();
    out["schemaVersion"] = SESSION_TRANSPORT_VERSION;
    out["importSessionId"] = _session_id;
    out["previews"] = std::move(previews);
    return out;
}

// The value is checked before the lock is taken, so a malformed request touches no session state.
Json ImportSession::configure_language(const Json& value) {
    const LanguageConfiguration configuration = language_configuration(value);
    std::lock_guard lock(_lock);
    const std::optional<LanguageConfiguration> previous = _language;
    // Compares the tag as it was sent, so a change of letter case alone counts as a new
    // configuration, while an exact repeat returns the state and keeps all results.
    if (previous == configuration) return state();
    if (confirmed_roster()) session_transport::fail(SessionErrorCode::INVALID_STEP);
    // Set before detection runs, because facets reads _language to decide whether what it rendered
    // may be cached. The failure paths below must therefore put the previous value back.
    _language = configuration;
    _previews.clear();
    if (!_document) {
        try {
            _document = std::make_shared<const docx::DocumentIR>(docx::parse_docx(_source, _filename));
        } catch (const docx::DocxIngestionError& e) {
            // The parser threw before _document was assigned, so only the language needs
            // restoring, and the next call parses afresh.
            _language = previous;
            session_transport::fail(parser_failure(e.code()), "/source");
        }
        try {
            auto [result, context] = docx::detect_docx_profile_with_context(*_document);
            _detector_result = std::move(result);
            _format_context = std::make_shared<const docx::DocxProfileContext>(std::move(context));
            _stage_suggestion = docx::stage_suggestion::stage_suggestion(*_document);
        } catch (const docx::DocxProfileDetectorError&) {
            // Undoes whatever part of detection was done. The document has to go as well: its
            // presence makes later calls skip both parsing and detection.
            _document.reset();
            _detector_result.reset();
            _format_context.reset();
            _detection.reset();
            _stage_suggestion.reset();
            _language = previous;
            session_transport::fail(SessionErrorCode::DETECTION_FAILED);
        }
        const Json detection = to_dict(*_detector_result);
        const auto document = _document;
        const auto script = configuration.script_context;
        const Json induced = docx::role_induction::role_names_proposal(*document, detection).detection;
        // The callback passes no context, so _format_context must already be set. The lock is held
        // here, and facets can take it again only because the mutex is re-entrant.
        _detection = v11::with_role_names(detection, induced, [this, document, script](const Json& profile) {
            return facets(document, script, profile);
        });
    } else if (_review) {
        // A review implies a prepared source, since confirm_profile sets both. The confirmed
        // profile stays valid under the new language, so only the candidates are extracted again,
        // and the review gets the new script.
        const auto candidates = v11::extract_candidates(_prepared_source);
        _review->replace_candidates(_prepared_source, candidates, configuration.script_context,
                                    evidence_provider(_prepared_source, candidates));
        (void)_review->prepare();
    }
    // Until the roster is confirmed again, apply refuses with ROSTER_NOT_CONFIRMED.
    _accepted_context.reset();
    _application_result.reset();
    _source_locations.reset();
    return state();
}

}  // namespace leafmill
