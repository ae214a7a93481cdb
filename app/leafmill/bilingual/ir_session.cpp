/*
 * Covers a session from upload to format preview: parsing, detection, preparation of a source
 * under a profile, and the checks of request and revision. The public constructor sets the order
 * of steps, as detection needs the parsed document and the stage suggestion needs the induction
 * that detection returns. Detection and previews both reach _facets, which keeps its answers in
 * _previews under the session lock. Views of the current preparation load _prepared or _router
 * once, atomically, and work on that copy. _invalidate raises the revision, and _revision turns
 * away requests that carry another one.
 */
#include "app/leafmill/bilingual/ir_session.h"

#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/source_view.h"
#include "app/leafmill/docx/stage_suggestion.h"
#include "app/leafmill/docx/structure_search_bridge.h"
#include "app/leafmill/docx/style_options.h"
#include "app/leafmill/docx_source_input.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/language_configuration.h"
#include "app/leafmill/bilingual/routing.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/preview.h"
#include "app/leafmill/v11/recommendation.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace leafmill::bilingual::ir_session {

namespace {

// Keys sorted at every level, non-ASCII kept: the cache key of a profile.
std::string sorted_text(const Json& value) { return nlohmann::json::parse(value.dump()).dump(-1, ' ', false); }

}  // namespace

// Counts occurrences, not candidates, so one frequent label can outweigh many rare ones. With 9
// alpha and 3 cjk occurrences 4 * 3 >= 12 holds; with 10 and 3, 12 >= 13 fails. Labels of another
// script or none count for neither side, and without the sum check a set of only such labels would
// pass as 0 >= 0.
bool names_both_scripts(const v11::CandidateSet& candidates) {
    std::int64_t alpha = 0, cjk = 0;
    for (const auto& candidate : candidates.candidates) {
        const auto script = v11::letter_script(candidate.label_key);
        const auto n = static_cast<std::int64_t>(candidate.occurrences.size());
        if (script == "alpha") alpha += n;
        if (script == "cjk") cjk += n;
    }
    return alpha + cjk > 0 && 4 * std::min(alpha, cjk) >= alpha + cjk;
}

PreparedPtr prepared_source(const std::shared_ptr<const docx::DocumentIR>& ir, const Json& value,
                            const std::string& prefix, bool cross_script) {
    const auto validated = v11::validate_profile(value, v11::validation_context(*ir));
    if (!validated.profile) {
        std::vector<v11::Issue> issues;
        for (const auto& issue : validated.issues) issues.push_back({prefix + issue.path, issue.reason});
        throw BilingualError("INVALID_PROFILE", std::move(issues));
    }
    v11::PrepareOptions options;
    options.include_tables = false;
    const auto source = v11::prepare_source(v11::SourceDocument(ir), *validated.profile, options);
    const auto candidates = v11::extract_candidates(source);
    std::vector<v11::DraftDisposition> dispositions;
    // No label has been decided on at this point, so each candidate enters the roster as
    // unresolved; recognize_unresolved below asks recognition to take such labels all the same.
    for (const auto& candidate : candidates->candidates) dispositions.push_back({candidate.id, "unresolved"});
    const auto roster = v11::build_roster(source, candidates, {}, dispositions);
    v11::RecognizeOptions recognition;
    recognition.recognize_unresolved = true;
    recognition.allow_recovery = false;
    // The caller's flag alone is not enough: a play whose labels keep almost wholly to one script
    // is recognized in the plain mode even when the flag is set.
    recognition.cross_script = cross_script && names_both_scripts(*candidates);
    auto recognized = v11::recognize(source, roster, recognition);
    return std::make_shared<const PreparedBilingualSource>(
        PreparedBilingualSource{source, candidates, roster, std::move(recognized)});
}

// ---- places ------------------------------------------------------------------------------

SourcePlaces::SourcePlaces(const PreparedBilingualSource& prepared) {
    const auto& units = prepared.source->units;
    for (std::size_t i = 0; i < units.size(); ++i) _order[units[i].id] = static_cast<std::int64_t>(i);
}

// Lists each unit once, at its first appearance: ranges from units p1, p1, p2 give {p1, p2}.
std::vector<std::string> SourcePlaces::block(const v11::RecognizedBlock& block) const {
    std::vector<std::string> out;
    for (const auto& range : block.sources)
        if (std::find(out.begin(), out.end(), range.source) == out.end()) out.push_back(range.source);
    return out;
}

std::vector<std::string> SourcePlaces::occurrence(const v11::Occurrence& occurrence) const {
    return {occurrence.unit_id};
}

// The first number is the unit's index in the prepared source. Callers compare the whole pair, so
// an override can use the second number to rank places within one unit.
std::pair<std::int64_t, std::int64_t> SourcePlaces::order(const std::string& place) const {
    const auto found = _order.find(place);
    if (found == _order.end()) throw KeyError(place);
    return {found->second, 0};
}

// ---- creation ----------------------------------------------------------------------------

IrBilingualSession::IrBilingualSession(std::string upload, std::string name) {
    // Must come before _init_state, which takes the upload and name by move; after that only the
    // members source and filename hold them.
    check_docx_source(upload, name);
    _init_state(std::move(upload), std::move(name));
    ir = std::make_shared<const docx::DocumentIR>(docx::parse_docx(source, filename));
    table_count = 0;
    // Detection and preparation run with include_tables off, so these non-blank table paragraphs
    // are the text the import leaves out; created() reports the count.
    for (const auto& paragraph : ir->blocks)
        if (paragraph.table_context && !paragraph.is_blank) ++table_count;
    // The key "source" is the one _preview_document returns too, so facets cached during detection
    // also serve later previews of the same profile.
    auto [found, induction] = _detect("source", ir);
    detection = std::move(found);
    _induction = std::move(induction);
    stage_suggestion = docx::stage_suggestion::stage_suggestion(*ir, _induction);
}

// Runs no check, parse or detection and leaves ir null. The base created() and source_view()
// dereference ir, so a derived class has to set it or override them.
IrBilingualSession::IrBilingualSession(std::string upload, std::string name, StateOnly) {
    _init_state(std::move(upload), std::move(name));
}

// Draws a new session id, so _request rejects requests that carry another one. Leaves ir,
// detection and stage_suggestion alone; the public constructor fills them after this call.
void IrBilingualSession::_init_state(std::string upload, std::string name) {
    session_id = v11::fresh_source_token();
    source = std::move(upload);
    filename = std::move(name);
    rows.reset();
    result.reset();
    decisions.reset();
    revision = 0;
    target_options.clear();
    candidates = Json::object();
    sequence.clear();
    head_events.clear();
    source_roles.reset();
    target_roles.reset();
    review_side = "source";
    _locations.clear();
    _sides.clear();
    _previews.clear();
    _source_view.reset();
    _prepared.reset();
    _router.reset();
    _applied.reset();
    _induction.reset();
    _format_contexts.clear();
    a.clear();
    b.clear();
    table_count = 0;
}

std::pair<Json, std::optional<docx::role_induction::RoleInduction>> IrBilingualSession::_detect(
    const std::string& file, const std::shared_ptr<const docx::DocumentIR>& document) {
    std::optional<docx::DocxProfileDetectionResult> found;
    try {
        docx::DetectorOptions options;
        options.include_tables = false;
        options.allow_inline_turns = true;
        auto [result_, context] = docx::structure_search_bridge::detect_docx_profile_with_context(*document, options);
        found = std::move(result_);
        auto kept = std::make_shared<const docx::DocxProfileContext>(std::move(context));
        // Keeps one context per file key: a repeated detection replaces the entry in place.
        // _plausibility_evidence later finds the entry by the address of the document inside the
        // context, not by this key.
        const auto same = std::find_if(_format_contexts.begin(), _format_contexts.end(),
                                       [&](const auto& entry) { return entry.first == file; });
        if (same != _format_contexts.end()) {
            same->second = kept;
        } else {
            _format_contexts.emplace_back(file, kept);
        }
    } catch (const docx::DocxProfileDetectorError&) {
        throw BilingualError("DETECTION_FAILED");
    }
    const Json plain = leafmill::to_dict(*found);
    auto proposal = docx::role_induction::role_names_proposal(*document, plain);
    const Json answer = v11::with_role_names(
        plain, proposal.detection, [this, file, document](const Json& profile) { return _facets(file, document, profile); });
    return {answer, std::move(proposal.induction)};
}

// Looks up under the lock, lets go of it for the costly preparation, then locks again to store.
// Two overlapping calls for one profile may therefore both compute and both store; the lookup then
// returns the older entry. A profile that does not validate gives nullopt and is not cached.
std::optional<Json> IrBilingualSession::_facets(const std::string& file,
                                                const std::shared_ptr<const docx::DocumentIR>& document,
                                                const Json& value) {
    const auto validated = v11::validate_profile(value, v11::validation_context(*document));
    if (!validated.profile) return std::nullopt;
    // The text is taken from the validated profile with sorted keys, so key order in a request
    // cannot split one profile over two entries. The file belongs to the key because the same
    // profile can give other facets on another document.
    const std::pair<std::string, std::string> key{file, sorted_text(v11::to_dict(*validated.profile))};
    {
        std::lock_guard guard(lock);
        for (const auto& [k, cached] : _previews)
            if (k == key) return cached;
    }
    v11::PrepareOptions options;
    options.include_tables = false;
    const auto prepared = v11::prepare_source(v11::SourceDocument(document), *validated.profile, options);
    const Json facets = v11::preview_profile(prepared).at("facets");
    std::lock_guard guard(lock);
    // At 32 entries the front one is dropped before the new one is added. A lookup does not move
    // its entry, so eviction goes by age, not by last use.
    if (_previews.size() >= PREVIEW_CACHE_LIMIT) _previews.erase(_previews.begin());
    _previews.emplace_back(key, facets);
    return facets;
}

Json IrBilingualSession::_describe(const docx::DocumentIR& document, const Json& found, std::int64_t tables,
                                   const std::optional<Json>& suggestion) const {
    std::vector<docx::IRParagraph> outside;
    for (const auto& paragraph : document.blocks)
        if (!paragraph.table_context) outside.push_back(paragraph);
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    out["importProfileVersion"] = "11";
    out["detection"] = found;
    out["styleOptions"] = docx::style_options(outside);
    out["excludedTableParagraphCount"] = tables;
    out["stageSuggestion"] = suggestion ? *suggestion : Json(nullptr);
    return out;
}

Json IrBilingualSession::created() const { return _describe(*ir, detection, table_count, stage_suggestion); }

// ---- views -------------------------------------------------------------------------------

std::vector<v11::RecognizedBlock> IrBilingualSession::observations() const {
    // The local pointer keeps this preparation alive until the blocks are returned, even if
    // another one is swapped in meanwhile.
    const auto prepared = std::atomic_load(&_prepared);
    if (!prepared) return {};
    return prepared->recognition.blocks();
}

std::shared_ptr<const bilingual::line_split::LineSplitter> IrBilingualSession::splitter() const {
    const auto router = std::atomic_load(&_router);
    if (!router || !router->splitter) return nullptr;
    // Shares the router's lifetime, so a later preparation cannot free it under the caller.
    return {router, &*router->splitter};
}

std::shared_ptr<const bilingual::line_split::SameScriptModel> IrBilingualSession::language_model() const {
    const auto router = std::atomic_load(&_router);
    return router ? router->model : nullptr;
}

// Unlike observations(), which answers with an empty list, this throws when no router is set. The
// splitter and the model may each be absent and are then passed as null.
std::vector<std::pair<std::string, std::u32string>> IrBilingualSession::_route(std::u32string_view text) const {
    const auto router = std::atomic_load(&_router);
    if (!router) throw std::logic_error("routing needs a preparation");
    return bilingual::routing::route_dialogue(text, a, b, router->splitter ? &*router->splitter : nullptr,
                                              router->model.get());
}

// ---- request checks, revision, invalidation ------------------------------------------------

void IrBilingualSession::_request(const Json& request, const std::vector<std::string>& keys) const {
    std::vector<std::string> all{"schemaVersion", "importSessionId"};
    all.insert(all.end(), keys.begin(), keys.end());
    // Runs before the lookups below, which use at() and so need both envelope keys to be present.
    closed(request, all);
    const Json& v = request.at("schemaVersion");
    const Json& id = request.at("importSessionId");
    if (!v.is_string() || v.get<std::string>() != version || !id.is_string() || id.get<std::string>() != session_id)
        throw BilingualError("MALFORMED_REQUEST");
}

void IrBilingualSession::_revision(const Json& request) const {
    const Json& value = request.at("prepareRevision");
    // Booleans and floats are distinct JSON kinds here, so 1.0 and true fail.
    if (!value.is_number_integer()) throw BilingualError("STALE_PREPARATION");
    // An unsigned value is compared as unsigned, because 2^64 - 1 read as a signed 64-bit number
    // would turn into -1. The cast of revision loses nothing, as it starts at 0 and counts up. A
    // negative request value takes the signed branch and cannot match.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() != static_cast<std::uint64_t>(revision)
                                   : value.get<std::int64_t>() != revision)
        throw BilingualError("STALE_PREPARATION");
}

// Drops the rows, roles decisions and output locations that belong to one preparation. _previews,
// _format_contexts and _induction stay, since they depend on the file and its profiles. _prepared
// and _router stay as well, so the lock-free views go on answering from them until they are
// replaced.
void IrBilingualSession::_invalidate() {
    rows.reset();
    target_options = {};
    result.reset();
    decisions.reset();
    _locations = {};
    _applied.reset();
    _sides = {};
    revision += 1;
}

Json IrBilingualSession::_review_extra() const { return Json::object(); }
Json IrBilingualSession::_summary_extra() const { return Json::object(); }
std::int64_t IrBilingualSession::_excluded_tables() const { return table_count; }
Json IrBilingualSession::_summary_tables() const {
    Json out = Json::object();
    out["excludedTableParagraphCount"] = _excluded_tables();
    return out;
}

// ---- format preview ----------------------------------------------------------------------

std::pair<std::string, std::shared_ptr<const docx::DocumentIR>> IrBilingualSession::_preview_document(
    const Json& request) {
    _request(request, {"profiles"});
    return {"source", ir};
}

Json IrBilingualSession::format_preview(const Json& request) {
    std::pair<std::string, std::shared_ptr<const docx::DocumentIR>> chosen;
    {
        std::lock_guard guard(lock);
        chosen = _preview_document(request);
    }
    const auto& [file, document] = chosen;
    const Json& profiles = request.at("profiles");
    // An empty list or more than 8 profiles fails the whole request. A single invalid profile does
    // not: it gets its own entry with ok false, so previews[i] always answers profiles[i].
    if (!profiles.is_array() || profiles.empty() || profiles.size() > PREVIEW_PROFILE_LIMIT)
        throw BilingualError("MALFORMED_REQUEST");
    const auto context = v11::validation_context(*document);
    Json previews = Json::array();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const auto validated = v11::validate_profile(profiles[i], context);
        if (!validated.profile) {
            Json issues = Json::array();
            // Puts the profile's position before the path: an issue at "/x" in the second profile
            // is reported at "/profiles/1/x".
            for (const auto& issue : validated.issues)
                issues.push_back(Json{{"path", "/profiles/" + std::to_string(i) + issue.path}, {"reason", issue.reason}});
            previews.push_back(Json{{"ok", false}, {"error", Json{{"code", "INVALID_PROFILE"}, {"issues", issues}}}});
            continue;
        }
        const Json canonical = v11::to_dict(*validated.profile);
        const auto facets = _facets(file, document, canonical);
        previews.push_back(Json{{"ok", true}, {"profile", canonical}, {"facets", facets ? *facets : Json(nullptr)}});
    }
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    out["previews"] = std::move(previews);
    return out;
}

// ---- source view and locations ---------------------------------------------------------------

std::string IrBilingualSession::source_view() {
    // Two first requests must not both write the kept package; a failed
    // build leaves the flag unset, so the next request tries again.
    std::call_once(_source_view_once, [&] { _source_view = docx::source_view_package(source, *ir); });
    // call_once returns normally only after a build has succeeded, also for callers that waited,
    // so the optional holds a value here.
    return *_source_view;
}

}  // namespace leafmill::bilingual::ir_session
