/*
 * Sets the source language of an import session, and on the first call also loads and analyses the
 * document. Later calls reuse the stored document, analysis and detection and replace only what
 * depends on the language. New values are gathered in locals, the recommendation is computed or
 * looked up, the roster review is told, and then the language-dependent members and the revision
 * change together. Both session locks are held from the comparison with the current language to
 * the end.
 */
#include "app/leafmill/pdf/import_review_session.h"

#include "app/leafmill/cancellation.h"
#include "app/leafmill/language_configuration.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/diagnostic_capture.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/pdf/source_diagnostics.h"
#include "app/leafmill/pdf/stage_suggestion.h"
#include "app/leafmill/source_provenance.h"

#include <algorithm>

namespace leafmill::pdf {

namespace {

// The tag of an exact {"task": "monolingual", "sourceLanguage": <tag>}.
std::string language_of(const Json& value) {
    const auto malformed = [] { return PdfImportReviewError("MALFORMED_REQUEST", "/languageConfiguration"); };
    // Two members, both of the expected names, means that nothing else can be present.
    if (!value.is_object() || value.size() != 2 || !value.contains("task") || !value.contains("sourceLanguage"))
        throw malformed();
    const Json& task = value.at("task");
    if (!task.is_string() || task.get_ref<const std::string&>() != "monolingual") throw malformed();
    const Json& tag = value.at("sourceLanguage");
    if (!tag.is_string() || !is_language_tag(tag.get_ref<const std::string&>())) throw malformed();
    return tag.get<std::string>();
}

}  // namespace

Json PdfImportReviewSession::configure_language(const Json& value, const Json& revision) {
    std::lock_guard lock(_lock);
    _check(revision);
    const std::string language = language_of(value);
    // Choosing the language already set keeps the revision, the previews and the result as they
    // are.
    if (_language == language) return state();
    std::lock_guard analysis_lock(_analysis_lock);

    auto document = _document;
    auto analysis = _analysis;
    auto detection = _detection;
    Json source_diagnostic = _diagnostics["source"];
    std::optional<Json> suggestion = _stage_suggestion;
    if (!document) {
        // Until one configuration succeeds, each call loads afresh and a
        // failure keeps nothing of what it loaded.
        document = _load();
        analysis = std::make_shared<PdfSourceAnalysis>(document);
        validate_pdf_document(document);
        // A document with no text to extract is refused before the audit is asked for, since there
        // is nothing to detect a layout from.
        if (document->extraction_status == "no_extractable_text") throw PdfImportReviewError("INVALID_SOURCE");
        const PdfDetectionAudit* audit = nullptr;
        try {
            audit = &analysis->audit();
        } catch (const std::exception&) {
            // The original exception travels along as the cause, while the caller sees only the
            // code.
            throw PdfImportReviewError("DETECTION_FAILED", std::nullopt, {}, std::current_exception());
        }
        detection = audit->result;
        source_diagnostic = Json::object();
        // _revision is raised further down, so the report is given the number it will be published
        // under: with _revision at 0 it says 1.
        source_diagnostic["revision"] = _revision + 1;
        const Json captured = diagnostic_capture::capture_diagnostic(
            [&] { return source_diagnostics::_source_report(*document, *audit); });
        for (const auto& [key, item] : captured.items()) source_diagnostic[key] = item;
        suggestion = pdf_stage_suggestion(document, *analysis, &*detection);
    }
    _stage_suggestion = std::move(suggestion);
    // These members must be set before _recommend() is called, since it reads them from the
    // session and returns nothing when one is absent.
    _document = document;
    _detection = detection;
    _analysis = analysis;

    // The recommendation comes before anything of the language is stored
    // and before the roster review is told, so that its failure leaves both
    // as they were; a stored one is only ever reused.
    auto known = std::find_if(_recommendations.begin(), _recommendations.end(),
                              [&](const auto& entry) { return entry.first == language; });
    if (known == _recommendations.end()) {
        auto recommended = _recommend(language);
        // An empty recommendation is stored as well, so a language that has none is not computed
        // again.
        _recommendations.emplace_back(language, std::move(recommended));
        // emplace_back() may reallocate the vector and invalidate known, so the iterator is taken
        // afresh.
        known = std::prev(_recommendations.end());
    }
    const std::optional<Json> recommended = known->second;

    if (_review && _profile) _review->invalidate_for_import_language_change(language_script_context(language));

    // What was derived under the former language goes. _recommendations stays because its entries
    // are keyed by language: going from "en" to "de" and back finds the first one again.
    _advisory.reset();
    _advisory_selection.reset();
    _language = language;
    _result.reset();
    _previews.clear();
    _recommended = recommended;
    ++_revision;
    _diagnostics["source"] = std::move(source_diagnostic);
    // Null marks the format diagnostics as not recorded; confirm_profile() tests for it when the
    // same profile is confirmed again.
    _diagnostics["format"] = nullptr;
    _publish_diagnostics();
    return state();
}

}  // namespace leafmill::pdf
