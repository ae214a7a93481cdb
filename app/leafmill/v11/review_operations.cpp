// The JSON operations of the roster review and the store of review owners.
#include "app/leafmill/v11/review.h"

#include "app/leafmill/text.h"

#include <algorithm>

namespace leafmill::v11 {

namespace {

// Indices 0 .. n-1 in the text order of their decimal forms (0, 1, 10, 11, ..., 2),
// so that the first malformed element reported has the smallest pointer.
std::vector<std::size_t> visiting_order(std::size_t n) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // No two indices share a decimal form, so the unstable sort still has a single possible
    // result.
    std::sort(order.begin(), order.end(),
              [](std::size_t a, std::size_t b) { return std::to_string(a) < std::to_string(b); });
    return order;
}

// Request texts are UTF-8 from the parser; a value built otherwise may not
// be, and is refused where it stands rather than failing untyped.
std::u32string code_points(const std::string& value, const std::string& path) {
    if (!text::is_valid_utf8(value)) _fail("MALFORMED_REQUEST", path);
    return text::to_u32(value);
}

}  // namespace

// The readers throw at the first defect, so the order of the checks decides which pointer is
// reported. Within an element the members are read in text order: aliases, displayName, key,
// origin.
std::vector<DraftCharacter> _characters(const Json& value) {
    _array(value, "/characters");
    // Slots are filled out of array order but by index. A defect throws, so once the loop ends
    // each slot holds a value and can be dereferenced when copied out.
    std::vector<std::optional<DraftCharacter>> filed(value.size());
    for (auto i : visiting_order(value.size())) {
        const std::string p = "/characters/" + std::to_string(i);
        const Json& element = value[i];
        _object(element, {"key", "displayName", "aliases", "origin"}, p);
        const Json& aliases = _array(element.at("aliases"), p + "/aliases");
        std::vector<std::u32string> alias_texts(aliases.size());
        for (auto j : visiting_order(aliases.size())) {
            const std::string ap = p + "/aliases/" + std::to_string(j);
            alias_texts[j] = code_points(_string(aliases[j], ap), ap);
        }
        auto display = code_points(_string(element.at("displayName"), p + "/displayName"), p + "/displayName");
        const auto& key = _string(element.at("key"), p + "/key", Pattern::key);
        const Json& origin = element.at("origin");
        if (!origin.is_object()) _fail("MALFORMED_REQUEST", p + "/origin");
        std::optional<std::string> candidate_id;
        // The kind must be known before the allowed members of origin can be chosen, so it is
        // looked up before _object runs. A missing kind is reported at "/origin/kind".
        const Json* kind = origin.contains("kind") ? &origin.at("kind") : nullptr;
        // Comparing a JSON value with text is false for other types, so a kind such as 5 falls
        // through to the last branch instead of throwing a type error.
        if (kind && *kind == "candidate") {
            _object(origin, {"kind", "candidateId"}, p + "/origin");
            candidate_id = _string(origin.at("candidateId"), p + "/origin/candidateId", Pattern::candidate);
        } else if (kind && *kind == "manual") {
            // The candidate id stays empty here, and that absence is how _canonical_decisions
            // recognises a manual character.
            _object(origin, {"kind"}, p + "/origin");
        } else {
            _fail("MALFORMED_REQUEST", p + "/origin/kind");
        }
        filed[i] = DraftCharacter{key, std::move(display), std::move(alias_texts), std::move(candidate_id)};
    }
    std::vector<DraftCharacter> out;
    for (auto& c : filed) out.push_back(std::move(*c));
    return out;
}

std::vector<DraftDisposition> _dispositions(const Json& value) {
    _array(value, "/dispositions");
    std::vector<std::optional<DraftDisposition>> filed(value.size());
    for (auto i : visiting_order(value.size())) {
        const std::string p = "/dispositions/" + std::to_string(i);
        const Json& element = value[i];
        // Without this check a non-object element such as 5 would be reported at its "/kind",
        // because contains answers false for it.
        if (!element.is_object()) _fail("MALFORMED_REQUEST", p);
        const Json* kind_value = element.contains("kind") ? &element.at("kind") : nullptr;
        if (!kind_value || !kind_value->is_string()) _fail("MALFORMED_REQUEST", p + "/kind");
        const auto& kind = kind_value->get_ref<const std::string&>();
        if (kind != "character" && kind != "excluded" && kind != "unresolved") _fail("MALFORMED_REQUEST", p + "/kind");
        // The allowed members depend on the kind, so an "excluded" or "unresolved" disposition
        // that also carries characterKey does not match the set given to _object.
        std::set<std::string> names{"candidateId", "kind"};
        if (kind == "character") names.insert("characterKey");
        _object(element, names, p);
        const auto& candidate_id = _string(element.at("candidateId"), p + "/candidateId", Pattern::candidate);
        if (kind == "character") {
            const auto& key = _string(element.at("characterKey"), p + "/characterKey", Pattern::key);
            filed[i] = DraftDisposition{candidate_id, kind, key};
        } else {
            // The character key is left absent for these two kinds.
            filed[i] = DraftDisposition{candidate_id, kind};
        }
    }
    std::vector<DraftDisposition> out;
    for (auto& d : filed) out.push_back(std::move(*d));
    return out;
}

std::shared_ptr<ReviewOwner> RosterReviewOperationsV3::_session(const std::string& session_id) const {
    std::shared_ptr<ReviewOwner> owner;
    try {
        // Each way a lookup can report a missing owner ends as SESSION_UNAVAILABLE or as the
        // lookup's own ReviewError. The latter is not an out_of_range, so it passes through this
        // handler unchanged.
        owner = _sessions.get(session_id);
    } catch (const std::out_of_range&) {
        throw ReviewError("SESSION_UNAVAILABLE", std::nullopt, std::current_exception());
    }
    if (!owner) _fail("SESSION_UNAVAILABLE");
    // The owner may be some other kind of import session, so its version is checked before any
    // operation reaches it.
    if (owner->roster_transport_version() != "3") _fail("UNSUPPORTED_TRANSPORT_VERSION");
    return owner;
}

Json RosterReviewOperationsV3::prepare_roster_review(const Json& value) const {
    // The version is read before the member set, so a request of another schema version is refused
    // for its version and not for its differing members.
    _version(value);
    _object(value, {"schemaVersion", "importSessionId"});
    const auto& session_id = _string(value.at("importSessionId"), "/importSessionId", Pattern::session);
    // The returned pointer lives until the call ends, so the owner stays alive even if the store
    // forgets it meanwhile.
    return _session(session_id)->prepare();
}

Json RosterReviewOperationsV3::get_roster_candidate_detail(const Json& value) const {
    _version(value);
    _object(value, {"schemaVersion", "context", "candidateId", "offset"});
    // Members are read in text order: candidateId, context, offset. The session is looked up last,
    // so a malformed request never reaches the store.
    const auto& candidate_id = _string(value.at("candidateId"), "/candidateId", Pattern::candidate);
    auto context = _context(value.at("context"));
    // Zero is accepted. Nothing here compares the offset with the candidate's data; that is left
    // to the owner.
    auto offset = _uint(value.at("offset"), "/offset");
    return _session(context.import_session_id)->detail(context, candidate_id, offset);
}

Json RosterReviewOperationsV3::get_roster_source_preview(const Json& value) const {
    _version(value);
    _object(value, {"schemaVersion", "context", "candidateId", "occurrenceIndex"});
    const auto& candidate_id = _string(value.at("candidateId"), "/candidateId", Pattern::candidate);
    auto context = _context(value.at("context"));
    // The index counts from zero, and the session to ask comes from the context, as the request
    // has no separate session id.
    auto index = _uint(value.at("occurrenceIndex"), "/occurrenceIndex");
    return _session(context.import_session_id)->preview(context, candidate_id, index);
}

Json RosterReviewOperationsV3::confirm_roster_review(const Json& value) const {
    _version(value);
    _object(value, {"schemaVersion", "context", "action", "characters", "dispositions"});
    const Json& action = value.at("action");
    // The type is tested first because get_ref throws the library's own error on a value that is
    // not a string.
    if (!action.is_string() || action.get_ref<const std::string&>() != "CONFIRM_ROSTER")
        _fail("MALFORMED_REQUEST", "/action");
    // Characters are read before the context and dispositions, again in text order. A request with
    // faults in both characters and dispositions is therefore reported under "/characters".
    auto characters = _characters(value.at("characters"));
    auto context = _context(value.at("context"));
    auto dispositions = _dispositions(value.at("dispositions"));
    return _session(context.import_session_id)->confirm(context, characters, dispositions);
}

// ---- store ------------------------------------------------------------------------------

RosterReviewSessionStoreV3::RosterReviewSessionStoreV3(Options options)
    : _registry(IdleSessionRegistry<ReviewOwner>::Options{options.idle_seconds, options.max_sessions,
                                                          std::move(options.clock), options.evictable_idle_seconds}) {}

std::string RosterReviewSessionStoreV3::add(std::shared_ptr<ReviewOwner> session) {
    // The id is copied before the pointer is moved into the registry, since session must not be
    // dereferenced after that. The caller must pass a non-null session.
    std::string id = session->session_id();
    if (!_registry.add(id, std::move(session))) throw SessionLimitError();
    return id;
}

std::shared_ptr<ReviewOwner> RosterReviewSessionStoreV3::get(const std::string& session_id) {
    auto owner = _registry.get(session_id);
    // The registry answers null for an id it does not hold, and callers of this store get a
    // ReviewError instead of a null pointer.
    if (!owner) _fail("SESSION_UNAVAILABLE");
    return owner;
}

}  // namespace leafmill::v11
