/*
 * Walks one bilingual import session from raw request to finished document. Preparation finds the
 * label candidates of both sides, confirmation fixes the names of the source side and then of the
 * target side, and application checks the chosen pairs, aligns the two sides and builds the
 * document that the location report later describes. The public requests take the session lock and
 * hand their results on through members, so they have to come in that order. Reopening or
 * repeating an earlier step drops the roles confirmed after it. Bad requests end in a
 * BilingualError with a code.
 */
#include "app/leafmill/bilingual/ir_session.h"

#include "app/leafmill/block_facts.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/language_configuration.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <set>

namespace leafmill::bilingual::ir_session {

namespace {

using docx::role_suggestion::language_script;

std::string utf8(const std::u32string& value) { return text::to_utf8(value); }

// The returned pointer aims into roles, so it is good only until that list changes; an unknown key
// gives nullptr.
const std::u32string* find_role(const Roles& roles, const std::u32string& key) {
    for (const auto& [k, name] : roles)
        if (k == key) return &name;
    return nullptr;
}

// A known key is overwritten in place, so keys stay unique and keep the order of their first
// arrival: K1=A, K2=B, K1=C leaves K1=C, K2=B.
void put_role(Roles& roles, const std::u32string& key, const std::u32string& name) {
    for (auto& [k, value] : roles)
        if (k == key) {
            value = name;
            return;
        }
    roles.emplace_back(key, name);
}

// Floats such as 1.0 are refused even when their value fits, as are strings and booleans.
bool strict_integer(const Json& value, std::int64_t wanted) {
    if (!value.is_number_integer()) return false;
    // Unsigned values are compared as unsigned, because reading one above the signed range as
    // int64 could turn it into a negative number that matches by accident.
    if (value.is_number_unsigned()) return wanted >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(wanted);
    return value.get<std::int64_t>() == wanted;
}

// roster_name of a JSON string; absent for a refused name.
std::optional<std::u32string> roster_of(const Json& value) { return v11::roster_name(text::to_u32(value.get<std::string>())); }

}  // namespace

// ---- preparation ---------------------------------------------------------------------------

std::vector<std::u32string> head_order(const PreparedBilingualSource& prepared) {
    // Maps each candidate occurrence id to its label key, so that the sorted occurrences below can
    // be turned into keys.
    std::map<std::string, std::u32string> keys;
    for (const auto& candidate : prepared.candidates->candidates)
        for (const auto& occurrence : candidate.occurrences) keys[occurrence.id] = candidate.label_key;
    std::vector<const v11::Occurrence*> heard;
    for (const auto& occurrence : prepared.recognition.occurrences) heard.push_back(&occurrence);
    // The sort is stable, so occurrences with equal order keys stay in the order recognition gave
    // them.
    std::stable_sort(heard.begin(), heard.end(), [](const v11::Occurrence* x_, const v11::Occurrence* y_) {
        return x_->order_key() < y_->order_key();
    });
    std::vector<std::u32string> out;
    // Repeated labels stay repeated, since the result is a sequence of events and not a set. An
    // occurrence that belongs to no candidate makes at() throw.
    for (const auto* occurrence : heard) out.push_back(keys.at(occurrence->id));
    return out;
}

void IrBilingualSession::_language(const Json& a_, const Json& b_) {
    // The type check comes first because get<std::string>() throws its own JSON error on any other
    // type.
    if (!a_.is_string() || !b_.is_string()) throw BilingualError("INVALID_LANGUAGE");
    const std::string x = a_.get<std::string>(), y = b_.get<std::string>();
    // Two different tags are still refused when iso639 gives the same value for both, since the
    // sides could not be told apart by language.
    if (!is_language_tag(x) || !is_language_tag(y) || iso639(x) == iso639(y)) throw BilingualError("INVALID_LANGUAGE");
}

PreparedPtr IrBilingualSession::_prepare_file(const Json& value, bool cross_script) {
    return prepared_source(ir, value, "", cross_script);
}

std::shared_ptr<const v11::LanguageRouter> IrBilingualSession::_language_router(const PreparedBilingualSource& prepared,
                                                                                const std::string& x,
                                                                                const std::string& y) {
    return std::make_shared<const v11::LanguageRouter>(prepared.recognition, x, y);
}

// Both language arguments are ignored. A stored _induction is used when there is one; otherwise
// roles are induced from the file with tables left out. Any exception turns into neutral hints, so
// a failure here cannot stop prepare.
RoleHints IrBilingualSession::_role_hints(const std::string&, const std::string&) {
    try {
        if (_induction) return docx::role_suggestion::role_hints(*_induction);
        docx::role_induction::InductionOptions options;
        options.include_tables = false;
        return docx::role_suggestion::role_hints(
            docx::role_induction::induce_roles(*ir, std::nullopt, std::nullopt, options));
    } catch (...) {
        return docx::role_suggestion::NEUTRAL_HINTS;
    }
}

Json IrBilingualSession::prepare(const Json& request) {
    _request(request, {"sourceLanguage", "targetLanguage", "profile"});
    std::lock_guard guard(lock);
    const Json& x = request.at("sourceLanguage");
    const Json& y = request.at("targetLanguage");
    _language(x, y);
    const std::string na = x.get<std::string>(), nb = y.get<std::string>();
    // Tells the preparation whether the two languages are written in different scripts.
    const bool cross = language_script(na) != language_script(nb);
    const auto prepared = _prepare_file(request.at("profile"), cross);
    const auto router = _language_router(*prepared, na, nb);
    const auto hints = _role_hints(na, nb);
    // The results stay in locals until the checks below have passed.
    auto [found, spoken] = _candidate_rows(*prepared, router.get(), std::nullopt, na, nb, hints);
    // Both sides need at least one candidate. The error is picked in order: tables present and
    // nothing spoken found, then a router that cannot separate the languages, then plain lack of
    // dialogue.
    if (found.at("source").empty() || found.at("target").empty()) {
        if (table_count > 0 && spoken.empty()) throw BilingualError("TABLE_CONTENT_UNSUPPORTED");
        if (router->cannot_separate()) throw BilingualError("LANGUAGE_DATA_UNAVAILABLE");
        throw BilingualError("NO_DIALOGUE");
    }
    // From here on the session takes over the new preparation. The throws above come earlier, so a
    // refused request leaves these members as they were.
    a = na;
    b = nb;
    // A thread that reads these pointers without holding the lock has to use std::atomic_load, or
    // it races with this store.
    std::atomic_store(&_prepared, prepared);
    std::atomic_store(&_router, router);
    candidates = std::move(found);
    sequence = std::move(spoken);

    // Kept for _head_sequences, which filters this one list by the confirmed rosters.
    head_events = head_order(*prepared);

    // Names confirmed for an earlier preparation refer to its label keys, so both sides start
    // again, beginning with the source.
    source_roles.reset();
    target_roles.reset();
    review_side = "source";
    _invalidate();
    // Built after _invalidate, so the reply carries the revision as it stands after that call.
    Json out = _review();
    out["profile"] = v11::to_dict(prepared->source->profile);
    return out;
}

// ---- review --------------------------------------------------------------------------------

Json IrBilingualSession::_review() const {
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    out["prepareRevision"] = revision;
    out["side"] = review_side;
    Json listed = Json::array();
    // When review_side is no key of candidates, as with "pairing", the reply holds an empty list
    // instead of failing.
    if (candidates.contains(review_side))
        for (const auto& row : candidates.at(review_side)) listed.push_back(row);
    out["candidates"] = std::move(listed);
    const Json extra = _review_extra();
    // Extra fields are written last and replace a field of the same name set above.
    for (const auto& [key, value] : extra.items()) out[key] = value;
    return out;
}

Json IrBilingualSession::review_roles(const Json& request) {
    _request(request, {"prepareRevision", "side"});
    std::lock_guard guard(lock);
    _revision(request);
    const Json& side = request.at("side");
    if (side != "source" && side != "target") throw BilingualError("MALFORMED_REQUEST");
    // The target side can be opened only while source names are confirmed, because pairing needs
    // both.
    if (candidates.empty() || (side == "target" && !source_roles)) throw BilingualError("ROLES_NOT_CONFIRMED");
    // Reopening the source drops both rosters; reopening the target keeps the source names and
    // drops its own.
    if (side == "source") source_roles.reset();
    target_roles.reset();
    review_side = side.get<std::string>();
    _invalidate();
    return _review();
}

std::pair<std::vector<std::u32string>, std::vector<std::u32string>> IrBilingualSession::_head_sequences(
    const Roles& source_names, const Roles& target_names) {
    std::vector<std::u32string> x, y;
    // Replays the heard labels in order and writes the confirmed name for each side. With events
    // K1, K2, K1, source K1=A and target K2=B, x becomes A, A and y becomes B. A key on both
    // rosters adds to both lists, and a key on neither is skipped.
    for (const auto& key : head_events) {
        if (const auto* name = find_role(source_names, key)) x.push_back(*name);
        if (const auto* name = find_role(target_names, key)) y.push_back(*name);
    }
    return {x, y};
}

v11::IntakePtr IrBilingualSession::_intake(const Roles& source_names, const Roles& target_names) {
    // A missing preparation is a mistake of the calling code and not of the request, hence
    // logic_error and not a BilingualError code.
    if (!_prepared || !_router) throw std::logic_error("intake needs a preparation");
    v11::NameMap xs, ys;
    for (const auto& [key, name] : source_names) xs[key] = utf8(name);
    for (const auto& [key, name] : target_names) ys[key] = utf8(name);
    // The lambda captures this copy of the shared pointer, so the router stays alive for as long
    // as the options do, even if _router is replaced.
    const auto router = _router;
    v11::IntakeOptions options;
    options.route = [router](std::u32string_view t) { return router->route(t); };
    options.side_scripts = std::map<v11::Side, std::string>{{"source", language_script(a)}, {"target", language_script(b)}};
    return v11::intake(_prepared->source, _prepared->recognition, xs, ys, options);
}

// Collects three kinds of evidence for match_single_file: speech units with their weight, names
// tied by a shared label key, and the order in which the names are heard.
std::vector<docx::role_matching::RolePair> IrBilingualSession::_pair_suggestions(const Roles& source_names,
                                                                                const Roles& target_names) {
    std::optional<std::vector<docx::role_matching::Unit>> units;
    try {
        const auto taken = _intake(source_names, target_names);
        // Filled apart from units and moved over only when complete, so an exception halfway
        // leaves no partial evidence behind.
        std::vector<docx::role_matching::Unit> made;
        for (const auto& unit : taken->units) {
            // The unit's own text is preferred, and the coarse text stands in when it is absent.
            const std::string spoken = unit.text ? utf8(*unit.text) : unit.coarse.text;
            made.emplace_back(unit.side, text::to_u32(unit.character_id), group_aligner::speech_mass(spoken));
        }
        units = std::move(made);
    } catch (...) {
        units.reset();  // pairing goes on without turn evidence
    }
    std::set<std::u32string> xs, ys;
    for (const auto& [key, name] : source_names) xs.insert(name);
    for (const auto& [key, name] : target_names) ys.insert(name);
    // A label key confirmed on both sides ties its two names directly, without any guess from the
    // text.
    std::set<std::pair<std::u32string, std::u32string>> explicit_;
    for (const auto& [key, name] : source_names)
        if (const auto* other = find_role(target_names, key)) explicit_.emplace(name, *other);
    // Handed over as a callable, so the sequences are matched only if it is invoked. It captures
    // the rosters by reference and must not outlive this call.
    const auto aligned = [this, &source_names, &target_names] {
        const auto [x, y] = _head_sequences(source_names, target_names);
        return docx::role_matching::match_sequences(x, y);
    };
    return docx::role_matching::match_single_file(xs, ys, explicit_, units, aligned);
}

// ---- confirmation --------------------------------------------------------------------------

Json IrBilingualSession::confirm_roles(const Json& request) {
    _request(request, {"prepareRevision", "side", "roles"});
    std::lock_guard guard(lock);
    _revision(request);
    const Json& side = request.at("side");
    if (side != "source" && side != "target") throw BilingualError("MALFORMED_REQUEST");
    // Only the side under review can be confirmed. Once both are done review_side is "pairing", so
    // changing a name means calling review_roles first.
    if (candidates.empty() || side != review_side) throw BilingualError("ROLES_NOT_CONFIRMED");
    const Json& given = request.at("roles");
    const Json& listed = candidates.at(side.get<std::string>());
    // One decision is expected for every listed candidate, excluded ones too, and rowId must equal
    // its position: the third entry has to carry 2.
    if (!given.is_array() || given.size() != listed.size()) throw BilingualError("INVALID_ROLES");
    Roles confirmed;
    for (std::size_t index = 0; index < given.size(); ++index) {
        const Json& decision = closed(given[index], {"rowId", "name", "include"});
        if (!strict_integer(decision.at("rowId"), static_cast<std::int64_t>(index)) ||
            !decision.at("include").is_boolean() || !decision.at("name").is_string())
            throw BilingualError("INVALID_ROLES");
        // An excluded row has had its id and types checked, but its name is not put through
        // roster_of, so an empty name does no harm there.
        if (!decision.at("include").get<bool>()) continue;
        const auto name = roster_of(decision.at("name"));
        if (!name) throw BilingualError("INVALID_ROLES");
        // If two rows share a label key, the later name replaces the earlier one.
        put_role(confirmed, text::to_u32(listed[index].at("labelKey").get<std::string>()), *name);
    }
    // A side with every row excluded is refused, since nothing would be left to pair.
    if (confirmed.empty()) throw BilingualError("INVALID_ROLES");

    // Confirming the source does not finish the step: it clears the target names and answers with
    // the candidates of the target side.
    if (side == "source") {
        source_roles = confirmed;
        target_roles.reset();
        review_side = "target";
        _invalidate();
        return _review();
    }
    if (!source_roles) throw BilingualError("ROLES_NOT_CONFIRMED");
    // Matching works on canonical names, while the stored rosters keep the confirmed spelling. The
    // label keys are the same in both.
    Roles source_ids, target_ids;
    for (const auto& [key, name] : *source_roles) source_ids.emplace_back(key, v11::canonical_text(name));
    for (const auto& [key, name] : confirmed) target_ids.emplace_back(key, v11::canonical_text(name));
    std::vector<std::pair<std::u32string, std::u32string>> target_keys;  // identity -> first label key
    // Labels confirmed under one name become a single choice: K1=N, K2=N, K3=M yields N with K1
    // and M with K3.
    for (const auto& [key, identity] : target_ids)
        if (std::none_of(target_keys.begin(), target_keys.end(), [&](const auto& e) { return e.first == identity; }))
            target_keys.emplace_back(identity, key);
    std::map<std::u32string, std::u32string> suggested;
    for (const auto& pair : _pair_suggestions(source_ids, target_ids)) suggested[pair.source] = pair.target;
    std::vector<RoleMapping> made;
    for (const auto& [key, name] : *source_roles) {
        const auto found = suggested.find(v11::canonical_text(name));
        // A source name without a suggestion gets an empty identity. Its row is still made, with
        // no target key and an empty targetName in the reply.
        const std::u32string identity = found == suggested.end() ? U"" : found->second;
        std::u32string target_key;
        for (const auto& [id, k] : target_keys)
            if (!identity.empty() && id == identity) target_key = k;
        made.emplace_back(key, name, target_key, identity);
    }
    // Called before the new rows are stored, so whatever it resets cannot wipe them.
    _invalidate();
    target_roles = confirmed;
    review_side = "pairing";
    rows = made;
    // These are the target names that apply will accept, besides the empty string.
    target_options.clear();
    for (const auto& [identity, key] : target_keys) target_options.push_back(identity);

    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    out["prepareRevision"] = revision;
    Json roles = Json::array();
    // The row index goes out as rowId and has to come back unchanged and in the same order in
    // apply.
    for (std::size_t i = 0; i < rows->size(); ++i)
        roles.push_back(Json{{"rowId", i},
                             {"sourceName", utf8((*rows)[i].lang_a_display)},
                             {"targetName", utf8((*rows)[i].lang_b_display)}});
    out["roles"] = std::move(roles);
    Json options = Json::array();
    for (const auto& option : target_options) options.push_back(utf8(option));
    out["targetOptions"] = std::move(options);
    return out;
}

// ---- application ---------------------------------------------------------------------------

std::unique_ptr<group_aligner::CoarseGroupAligner> IrBilingualSession::_aligner() {
    return std::make_unique<group_aligner::CoarseGroupAligner>(a, b);
}

v11::BilingualGroups IrBilingualSession::_aligned(const v11::IntakePtr& source, const v11::IntakePtr& target) {
    // The options hold a bare pointer to the aligner, so this owner has to live until align_intake
    // returns.
    auto aligner = _aligner();
    v11::AlignOptions options;
    options.source_language = a;
    options.target_language = b;
    options.aligner = aligner.get();
    return v11::align_intake(source, target, options);
}

v11::BilingualGroups IrBilingualSession::_groups(const Roles& source_names, const Roles& target_names) {
    return _aligned(_intake(source_names, target_names));
}

// Builds one character per source name, in order of first appearance, and merges the aliases of
// mappings that share the name.
std::vector<v11::BilingualCharacter> IrBilingualSession::_characters(const std::vector<RoleMapping>& mappings) {
    struct Entry {
        std::u32string name;
        std::vector<std::u32string> aliases;
        std::set<std::u32string> annotated;
    };
    std::vector<Entry> entries;
    for (const auto& mapping : mappings) {
        const std::u32string& name = mapping.lang_a_display;
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
        if (entry == entries.end()) entry = entries.insert(entries.end(), Entry{name, {}, {}});
        // The order here decides the alias order: target name, target aliases, source label key,
        // source name, source aliases.
        std::vector<std::u32string> values{mapping.lang_b_display};
        values.insert(values.end(), mapping.aliases_b.begin(), mapping.aliases_b.end());
        values.push_back(mapping.lang_a_key);
        values.push_back(name);
        values.insert(values.end(), mapping.aliases_a.begin(), mapping.aliases_a.end());
        for (const auto& raw : values) {
            const std::u32string value = text::strip(v11::canonical_text(raw));
            // An alias that is empty, or equal to the name once canonical and stripped, adds
            // nothing. For name N with target M and label key N, only M remains.
            if (value.empty() || value == name) continue;
            // Annotated labels go into a sorted set that is appended after the plain aliases;
            // plain ones keep their order and are checked for duplicates by search.
            if (v11::label_facts(value).annotated) {
                entry->annotated.insert(value);
            } else if (std::find(entry->aliases.begin(), entry->aliases.end(), value) == entry->aliases.end()) {
                entry->aliases.push_back(value);
            }
        }
    }
    std::vector<v11::BilingualCharacter> out;
    for (auto& entry : entries) {
        std::vector<std::u32string> aliases = entry.aliases;
        aliases.insert(aliases.end(), entry.annotated.begin(), entry.annotated.end());
        out.push_back({utf8(entry.name), entry.name, std::move(aliases)});
    }
    return out;
}

Json IrBilingualSession::apply(const Json& request) {
    _request(request, {"prepareRevision", "roles"});
    std::lock_guard guard(lock);
    _revision(request);
    if (!rows || !source_roles || !target_roles) throw BilingualError("ROLES_NOT_CONFIRMED");
    const Json& given = request.at("roles");
    // Repeating apply with equal decisions returns the stored result without building it again.
    // Different decisions are refused until the stored result has been cleared.
    if (result) {
        // Compared by value: a decision's key order does not matter.
        const auto plain = [](const Json& value) { return nlohmann::json::parse(value.dump()); };
        if (!decisions || plain(given) != plain(*decisions)) throw BilingualError("INVALID_ROLES");
        return *result;
    }
    if (!given.is_array() || given.size() != rows->size()) throw BilingualError("INVALID_ROLES");
    std::vector<RoleMapping> confirmed;
    std::map<std::u32string, std::u32string> role_target, target_role;
    for (std::size_t index = 0; index < given.size(); ++index) {
        const Json& decision = closed(given[index], {"rowId", "sourceName", "targetName"});
        std::optional<std::u32string> normalized;
        if (decision.at("sourceName").is_string()) normalized = roster_of(decision.at("sourceName"));
        const Json& target = decision.at("targetName");
        // An empty string means the row is left unpaired, while nullopt means that roster_of
        // refused the given name. The test below lets the first through and rejects the second.
        std::optional<std::u32string> selected = std::u32string();
        if (target.is_string() && !target.get<std::string>().empty()) selected = roster_of(target);
        if (!strict_integer(decision.at("rowId"), static_cast<std::int64_t>(index)) || !normalized ||
            !target.is_string() || !selected ||
            (!selected->empty() &&
             std::find(target_options.begin(), target_options.end(), *selected) == target_options.end()))
            throw BilingualError("INVALID_ROLES");
        // Names must pair one to one across rows. Rows N-M and N-M agree and pass; N-M with N-P
        // fails here, and N-M with Q-M fails in the reverse map below. N left unpaired in one row
        // and paired in another fails too.
        if (const auto found = role_target.find(*normalized); found != role_target.end()) {
            if (found->second != *selected) throw BilingualError("INVALID_ROLES");
        } else {
            role_target[*normalized] = *selected;
        }
        // Unpaired rows stay out of the reverse map, so several source names may have no target.
        if (!selected->empty()) {
            if (const auto found = target_role.find(*selected); found != target_role.end()) {
                if (found->second != *normalized) throw BilingualError("INVALID_ROLES");
            } else {
                target_role[*selected] = *normalized;
            }
        }
        // Gathers every target label key confirmed under the chosen name. The first becomes the
        // row's main key, and the full list travels along as its target aliases.
        std::vector<std::u32string> covered;
        if (!selected->empty())
            for (const auto& [key, name] : *target_roles)
                if (name == *selected) covered.push_back(key);
        const RoleMapping& row = (*rows)[index];
        confirmed.emplace_back(row.lang_a_key, *normalized, covered.empty() ? U"" : covered.front(), *selected, 0.0, 0.0,
                               0.0, 0.0, 0.0, row.aliases_a, covered, true, false);
    }
    Roles source_names, target_names;
    for (const auto& mapping : confirmed) {
        put_role(source_names, mapping.lang_a_key, mapping.lang_a_display);
        // Target labels are filed under the source name, which gives both sides of a pair one
        // shared identity. With K1=N paired to M, and M confirmed for K5 and K6, the source roster
        // is K1=N and the target roster K5=N, K6=N.
        for (const auto& key : mapping.aliases_b) put_role(target_names, key, mapping.lang_a_display);
    }
    // Fails when every row was left unpaired, because no target label would then take part.
    if (target_names.empty()) throw BilingualError("INVALID_ROLES");

    const auto groups = _groups(source_names, target_names);
    auto applied = std::make_shared<const v11::AppliedBilingualDocument>(
        v11::apply_bilingual(groups, _characters(confirmed), a, b));
    const Json& document = applied->document;
    // Checked before anything is stored, so an empty document leaves the session without a result.
    if (document.at("blocks").empty()) throw BilingualError("NO_DIALOGUE");

    // Aligned counts groups, skipped counts the members of one-sided groups. Groups of 1+1, 2+1
    // and 2+0 give 2 aligned and 2 skipped.
    std::int64_t aligned = 0, skipped = 0;
    for (const auto& group : groups.groups) {
        if (!group.source.empty() && !group.target.empty()) {
            ++aligned;
        } else {
            skipped += static_cast<std::int64_t>(group.source.size() + group.target.size());
        }
    }
    const auto count = [&](const char* type) {
        std::int64_t n = 0;
        for (const auto& block : document.at("blocks"))
            if (block.at("type") == type) ++n;
        return n;
    };
    Json summary = Json::object();
    summary["sourceCueCount"] = groups.source->side("source").size();
    summary["targetCueCount"] = groups.target->side("target").size();
    summary["alignedPairCount"] = aligned;
    summary["skippedGapCount"] = skipped;
    summary["dialogueCount"] = count("dialogue");
    summary["stageDirectionCount"] = count("stage_direction");
    summary["textCount"] = count("text");
    const Json tables = _summary_tables();
    // Table fields come after the counts and extra fields after those, so a later one replaces an
    // earlier one of the same name.
    for (const auto& [key, value] : tables.items()) summary[key] = value;
    const Json extra = _summary_extra();
    for (const auto& [key, value] : extra.items()) summary[key] = value;
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    out["document"] = document;
    out["summary"] = std::move(summary);

    // Looked up before the members are set: a block without a location makes at() throw while the
    // session still counts as not applied.
    const auto located = applied->located_sources();
    std::vector<std::pair<std::string, std::vector<Json>>> places;
    std::vector<std::pair<std::string, std::map<std::string, std::vector<std::int64_t>>>> sides;
    for (const auto& block : document.at("blocks")) {
        const std::string id = block.at("id").get<std::string>();
        places.emplace_back(id, located.first.at(id));
        sides.emplace_back(id, located.second.at(id));
    }
    // The decisions are kept next to the result because a repeated apply compares against them.
    decisions = given;
    _locations = std::move(places);
    _sides = std::move(sides);
    result = out;
    _applied = std::move(applied);
    return out;
}

// ---- locations -----------------------------------------------------------------------------

Json IrBilingualSession::locations() {
    std::lock_guard guard(lock);
    // Locations exist only after a successful apply whose result has not been dropped since.
    if (!result || !_applied) throw BilingualError("ROLES_NOT_PREPARED");
    Json out = Json::object();
    out["sourceSha256"] = sha256_hex(source);
    Json blocks = Json::object();
    for (const auto& [id, records] : _locations) blocks[id] = Json(records);
    out["blocks"] = std::move(blocks);
    Json sides = Json::object();
    for (const auto& [id, by_side] : _sides) {
        Json entry = Json::object();
        // A side with no entry for the block is left out of the object, not reported as an empty
        // list.
        for (const auto& name : {"source", "translation"})
            if (const auto found = by_side.find(name); found != by_side.end()) entry[name] = Json(found->second);
        sides[id] = std::move(entry);
    }
    out["sides"] = std::move(sides);
    const auto stage = _applied->recognized_stage_directions();
    out["blockFacts"] = block_facts(_applied->document, std::vector<std::string>(stage.begin(), stage.end()));
    return out;
}

}  // namespace leafmill::bilingual::ir_session
