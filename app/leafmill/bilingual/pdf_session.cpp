/*
 * Runs the bilingual import of a PDF, from a first look at the bytes to the recognised source.
 * load_pdf screens, preflights and parses under an optional slot, and the session's constructor
 * stores the result before detection reads it. prepare then validates a profile, leaves the name
 * candidates unresolved and recognises the text, while places and reports stay pending until the
 * outcome is known. One lock guards the shared state and is taken again by nested calls. Failures
 * of the parsing process are translated into the session's own codes.
 */
#include "app/leafmill/bilingual/pdf_session.h"

#include "app/leafmill/pdf/mupdf_limits.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <typeinfo>

namespace leafmill::bilingual::pdf_session {

// From the codes of the PDF process to those of a session, so TIMEOUT becomes IMPORT_TIMEOUT. A
// code without an entry is not translated: _native_failure passes the original error on.
const std::map<std::string, std::string, std::less<>> NATIVE_FAILURES{
    {"INVALID_INPUT", "INVALID_SOURCE"},
    {"TIMEOUT", "IMPORT_TIMEOUT"},
    {"RESOURCE_LIMIT", "RESOURCE_LIMIT"},
    {"CANCELLED", "SESSION_UNAVAILABLE"},
    {"DEPENDENCY_UNAVAILABLE", "PDF_ENGINE_UNAVAILABLE"},
};

// The keys an action must have besides schemaVersion and importSessionId. The empty list of
// compare_cancel means just those two, not that anything is accepted.
const std::map<std::string, std::vector<std::string>, std::less<>> COMPARE_KEYS{
    {"compare", {"sourceLanguage", "targetLanguage", "profile"}},
    {"compare_groups", {"comparisonRevision", "offset"}},
    {"compare_cancel", {}},
};

// Checks the shape only: the key set, the version, and the types of the session id, revision and
// offset. The values under compare's own keys are not looked at here. An unknown action is refused
// in the same way as a bad body, and own may be dereferenced afterwards because malformed throws.
void compare_request_shape(std::string_view action, const Json& request) {
    const auto malformed = [] { throw BilingualError("MALFORMED_REQUEST"); };
    const auto own = COMPARE_KEYS.find(action);
    if (own == COMPARE_KEYS.end() || !request.is_object()) malformed();
    std::set<std::string> expected{"schemaVersion", "importSessionId"};
    expected.insert(own->second.begin(), own->second.end());
    std::set<std::string> keys;
    for (auto it = request.begin(); it != request.end(); ++it) keys.insert(it.key());
    // file is optional in each action. Erasing it here lets the comparison of the key sets below
    // stay exact.
    if (keys.erase("file")) {
        const Json& file = request["file"];
        if (!file.is_string() || (file != SOURCE && file != TRANSLATION)) malformed();
    }
    // Missing and surplus keys are both refused. This must precede the lookups below, since
    // operator[] on a const object requires that the key exists.
    if (keys != expected) malformed();
    if (!request["schemaVersion"].is_string() || request["schemaVersion"] != "2") malformed();
    if (!request["importSessionId"].is_string()) malformed();
    if (action == "compare_groups") {
        if (!request["comparisonRevision"].is_string()) malformed();
        const Json& offset = request["offset"];
        // nlohmann keeps booleans apart from integers.
        if (!offset.is_number_integer()) malformed();
        // An integer stored as unsigned cannot be negative and is not converted, because one above
        // the signed range would turn negative in get and be refused for the wrong reason.
        if (!offset.is_number_unsigned() && offset.get<std::int64_t>() < 0) malformed();
    }
}

// Reduces an error to what a report may carry: a code and, for an error that is not a
// BilingualError, its class name. The message is left out. A BilingualError keeps its own code and
// has no class name.
std::pair<std::string, std::optional<std::string>> _failure(const std::exception& error) {
    if (const auto* refusal = dynamic_cast<const BilingualError*>(&error)) return {refusal->code, std::nullopt};
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence free as the deleter. When it fails, the
    // mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && plain ? plain.get() : mangled;
    // The class's own name, without its namespaces.
    const auto colon = name.rfind("::");
    // For example, a::b::Fault becomes Fault.
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return {"IMPORT_FAILED", name};
}

// Cheap tests on the raw bytes, made before a slot is taken. The marker need not be at the very
// start, but it must lie wholly within the first 1024 bytes, so it can begin at offset 1019 at the
// latest.
void _screen(std::string_view bytes) {
    if (bytes.size() > MAX_PDF_BYTES) throw BilingualError("RESOURCE_LIMIT");
    if (bytes.empty() || bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos)
        throw BilingualError("INVALID_SOURCE");
}

// Never returns normally: each path throws. load_pdf depends on that, since it would otherwise go
// on with a null document.
void _native_failure(const pdf::MuPdfProcessError& error) {
    const auto it = NATIVE_FAILURES.find(error.code());
    if (it == NATIVE_FAILURES.end()) throw error;
    if (error.code() == "DEPENDENCY_UNAVAILABLE") {
        // throw_with_nested attaches the exception being handled at that moment, so the error is
        // thrown and caught here to become the nested cause. The other codes are translated
        // without a cause.
        try {
            throw error;
        } catch (...) {
            std::throw_with_nested(BilingualError(it->second));
        }
    }
    throw BilingualError(it->second);
}

}  // namespace leafmill::bilingual::pdf_session

// ---- loading and preparation ---------------------------------------------------------------

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/geometric_route.h"
#include "app/leafmill/pdf/parser.h"
#include "app/leafmill/pdf/preflight.h"
#include "app/leafmill/pdf/source_view.h"
#include "app/leafmill/pdf/stage_suggestion.h"
#include "app/leafmill/pdf/structure_route.h"
#include "app/leafmill/docx/role_suggestion.h"
#include "app/leafmill/profile_detection_result.h"
#include "app/leafmill/v11/preview.h"
#include "app/leafmill/v11/recommendation.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/plausibility.h"

#include <algorithm>
#include <variant>
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

#include <cstdlib>

namespace leafmill::bilingual::pdf_session {

namespace {

// The line-only, unmerged preview of one valid profile.
Json _line_preview(pdf::PdfSourceAnalysis& analysis, const v11::ImportProfile& profile) {
    analysis.check(analysis.document());
    return v11::preview_profile(analysis.prepare(profile, true, false));
}

// Releases the slot on every way out of the parse.
struct Held {
    // Null when the caller gave no slot, in which case there is nothing to release.
    Slot* slot;
    ~Held() {
        if (slot) slot->release();
    }
};

std::optional<std::string> env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

// The steps go from cheap to costly, and each can refuse: screening, the slot, the preflight, the
// user's confirmation, the parse. The document and its analysis are returned together because the
// analysis is built on that very document object.
Loaded load_pdf(const std::string& data, const std::string& filename, bool confirmed, Slot* slot,
                bool structure_units, std::optional<pdf::Condition> geometric_units) {
    _screen(data);
    if (slot && !slot->try_acquire()) throw BilingualError("IMPORT_BUSY");
    std::shared_ptr<const pdf::PdfDocumentIRV4> document;
    {
        // Created only after the slot was acquired, so that an IMPORT_BUSY refusal does not
        // release a slot held by someone else. It lives to the end of this block.
        const Held held{slot};
        pdf::PdfPreflightResult preflight;
        try {
            // These three kinds of preflight error become INVALID_SOURCE whatever their code. Only
            // the parse further down tells a timeout or a missing engine apart.
            preflight = pdf::preflight_pdf(data);
        } catch (const pdf::MuPdfProcessError&) {
            throw BilingualError("INVALID_SOURCE");
        } catch (const pdf::PdfIngestionError&) {
            throw BilingualError("INVALID_SOURCE");
        } catch (const std::invalid_argument&) {
            throw BilingualError("INVALID_SOURCE");
        }
        if (preflight.decision == "reject")
            throw BilingualError(preflight.failure_code == pdf::Code::RESOURCE_LIMIT
                                     ? "RESOURCE_LIMIT"
                                     : "INVALID_SOURCE");
        // A caller that has confirmed passes here with the same preflight decision; a rejected
        // file is refused above even when confirmed.
        if (preflight.decision == "confirm" && !confirmed) throw BilingualError("COST_CONFIRMATION_REQUIRED");
        pdf::MuPdfLimitValues limits;
        // A missing, zero or negative recommendation falls back to 30 seconds; a recommendation of
        // 120 gives 120.0.
        const auto seconds = preflight.recommended_timeout_seconds.value_or(0);
        limits.timeout_seconds = seconds > 0 ? static_cast<double>(seconds) : 30.0;
        pdf::MuPdfOptions options;
        options.limits = pdf::MuPdfLimits(limits);
        options.structure_acceptance = structure_units;
        try {
            document = pdf::parse_pdf(data, filename, options);
        } catch (const pdf::PdfIngestionError&) {
            throw BilingualError("INVALID_SOURCE");
        } catch (const pdf::MuPdfProcessError& error) {
            _native_failure(error);
        }
    }
    // The slot is free again from here on, so the analysis and the validation do not hold up
    // another import.
    auto analysis = std::make_shared<pdf::PdfSourceAnalysis>(document, structure_units, geometric_units);
    pdf::validate_document(*document);
    // A file can parse correctly and still have no text to import, which only the extraction
    // status shows.
    if (document->extraction_status == "no_extractable_text") throw BilingualError("INVALID_SOURCE");
    return {document, analysis};
}

// Recognises a source before anybody has decided on its names. Each candidate gets the disposition
// "unresolved", the roster is built from those alone, and recognition is told to work with
// unresolved names and without recovery. Candidates and roster are returned with the recognition,
// so that later steps use the same set.
ir_session::PreparedPtr _unresolved(const std::shared_ptr<const v11::PreparedSource>& source, bool cross_script) {
    const auto candidates = v11::extract_candidates(source);
    std::vector<v11::DraftDisposition> dispositions;
    for (const auto& candidate : candidates->candidates) dispositions.push_back({candidate.id, "unresolved"});
    const auto roster = v11::build_roster(source, candidates, {}, dispositions);
    v11::RecognizeOptions options;
    options.recognize_unresolved = true;
    options.allow_recovery = false;
    // Both scripts among the names count only when the languages differ in script.
    options.cross_script = cross_script && ir_session::names_both_scripts(*candidates);
    auto recognized = v11::recognize(source, roster, options);
    return std::make_shared<const ir_session::PreparedBilingualSource>(
        ir_session::PreparedBilingualSource{source, candidates, roster, std::move(recognized)});
}

// The profile is validated against this document's own context, so one that is valid for another
// file can fail here. The issues found travel with INVALID_PROFILE.
ir_session::PreparedPtr prepared_pdf(pdf::PdfSourceAnalysis& analysis, const Json& value, bool cross_script) {
    const auto validated = v11::validate_profile(value, v11::validation_context(*analysis.document()));
    if (!validated.profile) throw BilingualError("INVALID_PROFILE", validated.issues);
    return _unresolved(analysis.prepare(*validated.profile), cross_script);
}

v11::Recognition recognize_prepared(const std::shared_ptr<const v11::PreparedSource>& source, bool cross_script) {
    return _unresolved(source, cross_script)->recognition;
}

// The true passed to prepare asks for the line route even where the analysis has unit routes
// switched on; merge decides whether lines are joined within it.
v11::Recognition recognize_line_route(pdf::PdfSourceAnalysis& analysis, const v11::ImportProfile& profile,
                                      bool cross_script, bool merge) {
    return recognize_prepared(analysis.prepare(profile, true, merge), cross_script);
}

// ---- the one-file session ------------------------------------------------------------------

PdfBilingualSession::PdfBilingualSession(std::string upload, std::string name, SessionOptions options)
    : IrBilingualSession(std::move(upload), std::move(name), StateOnly{}),
      _load(std::move(options.load)),
      profile_version(std::move(options.profile_version)) {
    // Version 12 fixes both unit routes for the session, whatever the process switches say. For
    // other versions the switches are read once here, so a later change does not affect a running
    // session.
    if (profile_version == "12") {
        structure_units = true;
        geometric_units = pdf::Condition("in-page");
    } else {
        structure_units = pdf::structure_route::switch_on();
        geometric_units = pdf::geometric_route::switch_value();
    }
    // A report setting is read only when its route is on, so a route that is off cannot turn
    // reporting on by itself.
    if (structure_units) structure_report = env(pdf::structure_route::REPORT);
    if (geometric_units) geometric_report = env(pdf::geometric_route::REPORT);
    _file_data[std::string(SOURCE)] = source;
    files[std::string(SOURCE)] = _load(source, filename, options.confirmed, options.slot, structure_units,
                                       geometric_units);
    // Detection looks the file up in files, so the load above has to be stored first.
    auto [found, suggestion] = _detect_pdf(std::string(SOURCE));
    detection = std::move(found);
    stage_suggestion = std::move(suggestion);
}

const std::string& PdfBilingualSession::original(std::string_view file) const {
    if (file != SOURCE) throw BilingualError("MALFORMED_REQUEST");
    return source;
}

// A translation that is not loaded yet is a matter of order and gives INVALID_STEP; an unknown
// file name is a malformed request.
Json PdfBilingualSession::geometry(std::string_view file) {
    std::shared_ptr<const pdf::PdfDocumentIRV4> document;
    {
        std::lock_guard guard(lock);
        const auto found = files.find(std::string(file));
        if (found == files.end()) throw BilingualError(file == TRANSLATION ? "INVALID_STEP" : "MALFORMED_REQUEST");
        // The copied shared pointer keeps the document alive after the lock is given up, even if
        // the entry in files is replaced.
        document = found->second.first;
    }
    // The document is immutable: built outside the lock.
    return pdf::source_view_geometry(*document);
}

std::string PdfBilingualSession::source_view() { throw BilingualError("MALFORMED_REQUEST"); }

Json PdfBilingualSession::created() const { return _described(std::string(SOURCE)); }

// Returns the recommendation and the stage suggestion, both drawn from the one audit that the
// analysis holds. The audit pointer stays valid because files keeps the analysis alive during the
// call.
std::pair<Json, std::optional<Json>> PdfBilingualSession::_detect_pdf(const std::string& file) {
    const auto& [document, analysis] = files.at(file);
    const pdf::PdfDetectionAudit* audit = nullptr;
    try {
        audit = &analysis->audit();
    } catch (...) {
        // The cause stays inside: the code alone reaches the client.
        throw BilingualError("DETECTION_FAILED");
    }
    const auto stage = [audit] { return pdf::whole_line_stage_rule(*audit->geometry); };
    const auto facets = [this, file](const Json& value) { return _facets_of(file, value); };
    Json found = v11::recommend_pdf(leafmill::to_dict(audit->result), stage, facets);
    auto suggestion = pdf::pdf_stage_suggestion(document, *analysis, &audit->result);
    return {std::move(found), std::move(suggestion)};
}

// Gives the facets of a profile's line preview, or nothing when the profile is not valid for the
// document. The key holds the file as well, as the same profile yields different facets in another
// file.
std::optional<Json> PdfBilingualSession::_facets_of(const std::string& file, const Json& value) {
    const auto& [document, analysis] = files.at(file);
    const auto validated = v11::validate_profile(value, v11::validation_context(*document));
    if (!validated.profile) return std::nullopt;
    // Sorted keys: equal profiles share one entry whatever order they came in.
    const std::pair<std::string, std::string> key{
        file, nlohmann::json::parse(v11::to_dict(*validated.profile).dump()).dump()};
    {
        std::lock_guard guard(lock);
        for (const auto& [k, cached] : _line_facets)
            if (k == key) return cached;
    }
    // Computed without the lock, so two threads may work on the same key at once. That is why the
    // key is searched again before the result is stored.
    const Json facets = _line_preview(*analysis, *validated.profile).at("facets");
    std::lock_guard guard(lock);
    // The front entry is the one added first, and a hit does not move an entry back. Erasing must
    // come before the search below, because it would invalidate the iterator found.
    if (_line_facets.size() >= PREVIEW_CACHE_LIMIT) _line_facets.erase(_line_facets.begin());
    const auto same = std::find_if(_line_facets.begin(), _line_facets.end(),
                                   [&](const auto& entry) { return entry.first == key; });
    if (same != _line_facets.end())
        same->second = facets;
    else
        _line_facets.emplace_back(key, facets);
    return facets;
}

Json PdfBilingualSession::_described(const std::string& file) const {
    const bool source_file = file == SOURCE;
    // A copy, so the version 12 fields added below do not change the stored detection.
    Json found = source_file ? detection : translation_detection;
    const std::optional<Json>& suggestion = source_file ? stage_suggestion : translation_stage_suggestion;
    if (profile_version == "12" && found.is_object() && found.contains("proposal") && found["proposal"].is_object()) {
        Json& proposal = found["proposal"];
        proposal["version"] = "12";
        proposal["pdfUnits"] = "auto";
    }
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    out["importProfileVersion"] = profile_version;
    out["detection"] = std::move(found);
    out["stageSuggestion"] = suggestion ? *suggestion : Json(nullptr);
    return out;
}

// A route that is off has no key at all, rather than one with false or null.
Json PdfBilingualSession::_switch() const {
    Json out = Json::object();
    if (structure_units) out["structure_units"] = true;
    if (geometric_units) out["geometric_units"] = *geometric_units;
    return out;
}

// A setting that is present but empty counts as no report.
bool PdfBilingualSession::_reporting() const {
    return (structure_report && !structure_report->empty()) || (geometric_report && !geometric_report->empty());
}

// Has two ways through the same operation. Without reporting, only pending places need clearing
// after a failure. With reporting, the lock is held for the whole call, so that the operation
// name, the languages and the queue belong to this one preparation. In both cases the original
// exception goes on to the caller.
Json PdfBilingualSession::prepare(const Json& request) {
    // Before the lock: a comparison that holds it gives it up at its next checkpoint.
    if (profile_version == "12") {
        _supersede(std::string(SOURCE));
        if (_pair()) _supersede(std::string(TRANSLATION));
    }
    if (!_reporting()) {
        try {
            return _prepare_operation(request);
        } catch (...) {
            // The operation's own lock was released when it threw, so it is taken again to drop
            // the places of the failed attempt.
            std::lock_guard guard(lock);
            _pending_places.clear();
            throw;
        }
    }
    std::lock_guard guard(lock);
    _pending_reports.clear();
    // Numbered from a counter that a failure does not set back: prepare-1 that fails is followed
    // by prepare-2.
    report_operation = "prepare-" + std::to_string(++_report_operations);
    _report_languages.reset();
    // The request is not validated yet, so the languages are noted only when both are strings. A
    // malformed request is left for the operation to refuse, and its report then has no languages.
    if (request.is_object()) {
        const auto x = request.find("sourceLanguage");
        const auto y = request.find("targetLanguage");
        if (x != request.end() && y != request.end() && x->is_string() && y->is_string())
            _report_languages.emplace(x->get<std::string>(), y->get<std::string>());
    }
    Json out;
    try {
        out = _prepare_operation(request);
    } catch (const std::exception& error) {
        _pending_places.clear();
        // The report gets the reduced code and class name, while the throw below passes on the
        // full error.
        const auto [code, exception] = _failure(error);
        _flush_reports(code, exception);
        throw;
    } catch (...) {
        // Not an error: no lines; the next reported prepare drops the queue.
        _pending_places.clear();
        throw;
    }
    _flush_reports();
    return out;
}

Json PdfBilingualSession::_prepare_operation(const Json& request) {
    // With reporting on, prepare already holds this lock on the same thread, so it has to be a
    // recursive one.
    std::lock_guard guard(lock);
    _pending_places.clear();
    // The version-12 preparation selects its unit route first.
    if (profile_version == "12") return _prepare_single_v12(request);
    return IrBilingualSession::prepare(request);
}

// Success and failure are recorded differently. A failure is reported at once with the profile
// value, as there is no prepared source to describe, whereas a success joins the queue that
// prepare flushes when the operation ends.
ir_session::PreparedPtr PdfBilingualSession::_prepare_reported(const std::string& file, const Json& value,
                                                               bool cross_script) {
    auto& analysis = *files.at(file).second;
    if (!_reporting()) return prepared_pdf(analysis, value, cross_script);
    ir_session::PreparedPtr prepared;
    try {
        prepared = prepared_pdf(analysis, value, cross_script);
    } catch (const std::exception& error) {
        const auto [code, exception] = _failure(error);
        _report_failure(file, value, code, exception);
        throw;
    }
    _pending_reports.push_back({file, prepared, cross_script});
    return prepared;
}

std::shared_ptr<const ir_session::SourcePlaces> PdfBilingualSession::_places(
    const ir_session::PreparedBilingualSource& prepared) {
    auto places = std::make_shared<const PdfPlaces>(prepared);
    _latest_places = places;
    return places;
}

// Finds the loaded file behind a prepared source and returns a function that builds its analysis
// context later. A source that is not a PDF, or whose document is not among the files, is a logic
// error.
ir_session::Evidence PdfBilingualSession::_plausibility_evidence(const ir_session::PreparedBilingualSource& prepared) {
    const auto* pdf_document = std::get_if<leafmill::PdfDocumentPtr>(&prepared.source->document);
    std::shared_ptr<pdf::PdfSourceAnalysis> analysis;
    // The very document object, not an equal one.
    for (const auto& [file, loaded] : files)
        if (pdf_document && loaded.first.get() == pdf_document->get()) {
            analysis = loaded.second;
            break;
        }
    if (!analysis) throw std::logic_error("prepared PDF without its loaded file");
    const auto source = prepared.source;
    // Source and analysis are captured as shared pointers, so the function does not depend on the
    // session's files when it runs. The audit and the geometry are asked for only then.
    return [source, analysis](const std::shared_ptr<const v11::CandidateSet>& set,
                              const std::optional<ScriptContext>& script) {
        v11::AnalysisContextOptions options;
        // Aliased to the analysis, which computes each once and keeps it.
        options.pdf_audit = std::shared_ptr<const pdf::PdfDetectionAudit>(analysis, &analysis->audit());
        options.pdf_original_geometry = std::shared_ptr<const pdf::GeometryAssessment>(analysis, &analysis->geometry());
        return v11::analysis_context(source, set, script, options);
    };
}

// Turns the confirmed names of both sides into UTF-8 and passes them on with the recognition they
// belong to. It needs a finished preparation and its router, and throws a logic error without
// them.
v11::IntakePtr PdfBilingualSession::_intake(const ir_session::Roles& source_names,
                                            const ir_session::Roles& target_names) {
    if (!_prepared || !_router) throw std::logic_error("intake needs a preparation");
    v11::NameMap xs, ys;
    for (const auto& [key, name] : source_names) xs[key] = text::to_utf8(name);
    for (const auto& [key, name] : target_names) ys[key] = text::to_utf8(name);
    // A local copy, so that the route function shares ownership of the router instead of reaching
    // through the session, whose router may be replaced.
    const auto router = _router;
    v11::PdfIntakeOptions options;
    options.route = [router](std::u32string_view t) { return router->route(t); };
    options.side_scripts = std::map<v11::Side, std::string>{{"source", docx::role_suggestion::language_script(a)},
                                                            {"target", docx::role_suggestion::language_script(b)}};
    options.whole_side = _whole_side(router);
    return v11::pdf_intake(_prepared->source, _prepared->recognition, xs, ys, options);
}

Json PdfBilingualSession::_summary_tables() const { return Json::object(); }

void PdfBilingualSession::_invalidate() {
    // Pending places become current only here, before the base class invalidates its own state.
    // Files without pending places keep the ones they had. A failed prepare clears what is still
    // pending, so it cannot be published by a later one.
    for (auto& [file, places] : _pending_places) _places_by_file[file] = places;
    _pending_places.clear();
    IrBilingualSession::_invalidate();
}

ir_session::PreparedPtr PdfBilingualSession::_prepare_file(const Json& value, bool cross_script) {
    return _prepare_reported(std::string(SOURCE), value, cross_script);
}

// When the source was prepared by units, the same profile is recognised a second time by the line
// route, and the router gets that as its baseline. Otherwise the prepared recognition is enough.
std::shared_ptr<const v11::LanguageRouter> PdfBilingualSession::_language_router(
    const ir_session::PreparedBilingualSource& prepared, const std::string& x, const std::string& y) {
    // A preparation by paragraph units sides whole lines as the line route
    // would; tagged-structure units are compared with unmerged lines.
    if (prepared.source->structure) {
        // The last argument is the merge flag: a unit route of "structure" gives false, another or
        // absent unit route gives true. The scripts are compared so that the baseline follows the
        // same cross-script rule as a preparation.
        const auto baseline = recognize_line_route(
            *files.at(std::string(SOURCE)).second, prepared.source->profile,
            docx::role_suggestion::language_script(x) != docx::role_suggestion::language_script(y),
            prepared.source->unit_route != std::optional<std::string>("structure"));
        return std::make_shared<const v11::PdfLanguageRouter>(prepared.recognition, x, y, &baseline);
    }
    return std::make_shared<const v11::PdfLanguageRouter>(prepared.recognition, x, y);
}

// Returns an empty function for a null router or one without a baseline, so a caller must test it
// before calling. The static cast is unchecked and holds only while routers come from
// _language_router.
v11::WholeSideFunction _whole_side(const std::shared_ptr<const v11::LanguageRouter>& router) {
    if (!router) return nullptr;
    // The routers of these sessions are PDF routers (`_language_router`); the
    // whole-line decisions are the router's own cache, and its session owns it.
    const auto owned =
        std::const_pointer_cast<v11::PdfLanguageRouter>(std::static_pointer_cast<const v11::PdfLanguageRouter>(router));
    if (!owned->has_baseline()) return nullptr;
    // The function shares ownership of the router and so can outlive the call that made it.
    return [owned](std::u32string_view text) { return owned->whole_side(text); };
}

// Both languages are ignored: a PDF session gives the same neutral hints for each pair.
ir_session::RoleHints PdfBilingualSession::_role_hints(const std::string&, const std::string&) {
    return docx::role_suggestion::NEUTRAL_HINTS;
}

}  // namespace leafmill::bilingual::pdf_session
