/*
 * Turns one preparation into the candidate rows of both sides. _candidate_rows first walks the
 * dialogue, cuts each block into language runs or gives it whole to a fixed side, and gathers one
 * SideFact per side and label. Labels without dialogue are added next, and labels in the other
 * side's script are then dropped. Only after that do the facts become JSON rows, because a row's
 * id is its index in the side's list and any later insertion or removal would shift the ids that
 * merge and alias entries refer to. _route_block, _places and _plausibility_evidence are virtual
 * steps that a derived session can replace.
 */
#include "app/leafmill/bilingual/ir_session.h"

#include "app/leafmill/bilingual/label_split.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/plausibility.h"

#include <algorithm>
#include <set>

namespace leafmill::bilingual::ir_session {

namespace {

using docx::role_suggestion::language_script;

// What one label has gathered on one side. candidate points into the prepared source's candidate
// set, so a fact must not outlive the preparation. sample is the label's first run of text on that
// side, or its first observed label if it has no dialogue.
struct SideFact {
    const v11::Candidate* candidate;
    std::set<std::string> occurrences;
    std::u32string sample;
    std::vector<std::string> blocks;
};

// Label key to its fact, in insertion order: the order of the side's rows.
using Facts = std::vector<std::pair<std::u32string, SideFact>>;

// Searches linearly, as the list has to keep its insertion order. The pointer goes stale once
// emplace_back makes the vector grow, so take it again after adding a fact.
SideFact* find_fact(Facts& facts, const std::u32string& key) {
    for (auto& [k, fact] : facts)
        if (k == key) return &fact;
    return nullptr;
}

void append_unique(std::vector<std::string>& into, const std::string& value) {
    if (std::find(into.begin(), into.end(), value) == into.end()) into.push_back(value);
}

}  // namespace

// Routes by the text alone. An override must return offsets into block.text, because
// _candidate_rows cuts that string with them.
std::vector<v11::LanguageRun> IrBilingualSession::_route_block(const PreparedBilingualSource&,
                                                               const v11::RecognizedBlock& block,
                                                               const v11::LanguageRouter& router) {
    return router.route(block.text);
}

std::shared_ptr<const SourcePlaces> IrBilingualSession::_places(const PreparedBilingualSource& prepared) {
    return std::make_shared<const SourcePlaces>(prepared);
}

// Picks the detector context whose document is the very object that was prepared, compared by
// address, so the context of another file is not applied. If none matches, or the source is not a
// Word document, the analysis runs without one. The returned function shares ownership of source
// and context and can outlive this call.
Evidence IrBilingualSession::_plausibility_evidence(const PreparedBilingualSource& prepared) {
    std::shared_ptr<const docx::DocxProfileContext> picked;
    if (const auto* word = std::get_if<v11::DocxDocumentPtr>(&prepared.source->document))
        for (const auto& [file, context] : _format_contexts)
            if (context && context->document == word->get()) {
                picked = context;
                break;
            }
    const auto source = prepared.source;
    return [source, picked](const std::shared_ptr<const v11::CandidateSet>& set,
                            const std::optional<ScriptContext>& script) {
        v11::AnalysisContextOptions options;
        if (picked) options.docx_context = *picked;
        return v11::analysis_context(source, set, script, options);
    };
}

CandidateRows IrBilingualSession::_candidate_rows(const PreparedBilingualSource& prepared,
                                                  const v11::LanguageRouter* router,
                                                  const std::optional<v11::Side>& fixed_side, const std::string& x,
                                                  const std::string& y, const RoleHints& hints) {
    const auto& rec = prepared.recognition;
    const auto places = _places(prepared);
    std::map<std::string, const v11::Candidate*> by_occurrence;
    for (const auto& candidate : prepared.candidates->candidates)
        for (const auto& occurrence : candidate.occurrences) by_occurrence[occurrence.id] = &candidate;
    const auto identities = rec.identity_by_block();
    std::map<std::string, Facts> facts{{"source", {}}, {"target", {}}};
    std::vector<SequenceEntry> spoken_sequence;
    const std::map<std::string, std::string> side_scripts{{"source", language_script(x)}, {"target", language_script(y)}};
    const bool cross =
        !fixed_side && side_scripts.at("source") != side_scripts.at("target") && names_both_scripts(*prepared.candidates);
    std::map<std::string, std::string> header_units;
    std::map<std::string, std::u32string> observed;
    for (const auto& candidate : prepared.candidates->candidates)
        for (const auto& occurrence : candidate.occurrences) {
            header_units[occurrence.id] = occurrence.unit_id;
            observed[occurrence.id] = occurrence.observed_label;
        }
    // Side and label pairs where the label stands in the same source unit as dialogue it owns. The
    // script filter further down spares these pairs.
    std::set<std::pair<std::string, std::u32string>> own_text;

    bool met = false;
    for (const auto& block : rec.blocks()) {
        if (block.type != "dialogue") continue;
        const auto* identity = identities.find(block.id);
        if (!identity || !identity->occurrence_id) throw std::logic_error("dialogue block without its occurrence");
        // With neither a fixed side nor a router this stays empty: the block adds no fact, yet met
        // becomes true, and the labels are listed under "source" later on.
        std::vector<std::pair<v11::Side, std::u32string>> runs;
        if (fixed_side) {
            runs.emplace_back(*fixed_side, block.text);
        } else if (router) {
            // start and end are half-open offsets: a run from 4 to 9 takes five characters.
            for (const auto& run : _route_block(prepared, block, *router))
                runs.emplace_back(run.side, block.text.substr(run.start, run.end - run.start));
        }
        for (const auto& [side, text_] : runs) {
            if (side != "source" && side != "target") throw std::logic_error("routed run without a side");
            const std::optional<std::string> script =
                fixed_side ? std::nullopt : std::optional<std::string>(side_scripts.at(side));
            // The owner is chosen for each run, with the side's script as a guide, so two runs of
            // one block can go to different labels. A fixed side passes no script.
            const std::string owner = v11::run_owner(*identity, script, observed).first;
            const v11::Candidate* candidate = by_occurrence.at(owner);
            const auto& unit = header_units.at(owner);
            if (std::any_of(block.sources.begin(), block.sources.end(),
                            [&](const v11::SourceRange& r) { return r.source == unit; }))
                own_text.emplace(side, candidate->label_key);
            auto& side_facts = facts.at(side);
            SideFact* fact = find_fact(side_facts, candidate->label_key);
            if (!fact) {
                side_facts.emplace_back(candidate->label_key, SideFact{candidate, {}, text_, {}});
                fact = &side_facts.back().second;
            }
            // A set, so a block counts once per owner and side however often its language changes.
            // Runs A, B, A with one owner give an occurrence count of 1 on each side but three
            // entries in spoken_sequence.
            fact->occurrences.insert(owner);
            for (const auto& place : places->block(block)) append_unique(fact->blocks, place);
            spoken_sequence.emplace_back(side == "source" ? "A" : "B", candidate->label_key);
        }
        met = true;
    }
    // Without a dialogue block both lists come back empty, even when candidates exist.
    if (!met) return {Json{{"source", Json::array()}, {"target", Json::array()}}, {}};

    // Gathers the keys of both sides, so a label that spoke on one side only is not added to the
    // other by the pass below.
    std::set<std::u32string> seen;
    for (const auto& [side, side_facts] : facts)
        for (const auto& [key, fact] : side_facts) seen.insert(key);
    for (const auto& candidate : prepared.candidates->candidates) {
        if (seen.count(candidate.label_key)) continue;
        // Relies on each candidate having at least one occurrence.
        const auto& first = candidate.occurrences.front();
        std::set<v11::Side> sides;
        if (fixed_side) {
            sides.insert(*fixed_side);
        } else if (router) {
            // Here the label's own text is routed, as there is no dialogue to go by. A label with
            // text in both languages gets a row on each side, and one that yields no run gets
            // none.
            for (const auto& run : router->route(first.observed_label)) sides.insert(run.side);
        } else {
            sides.insert("source");
        }
        for (const auto& side : sides) {
            if (side != "source" && side != "target") throw std::logic_error("label without a side");
            SideFact fact{&candidate, {}, first.observed_label, {}};
            for (const auto& occurrence : candidate.occurrences) {
                fact.occurrences.insert(occurrence.id);
                for (const auto& place : places->occurrence(occurrence)) fact.blocks.push_back(place);
            }
            auto& side_facts = facts.at(side);
            // Reached when two candidates share a label key: the later fact takes over the earlier
            // one's position.
            if (SideFact* existing = find_fact(side_facts, candidate.label_key)) {
                *existing = std::move(fact);
            } else {
                side_facts.emplace_back(candidate.label_key, std::move(fact));
            }
        }
    }

    if (cross) {
        for (const std::string side : {"source", "target"}) {
            auto& side_facts = facts.at(side);
            // Drops a label written wholly in one script from the side whose language uses the
            // other. With an alpha source and a cjk target, an alpha label that picked up target
            // runs loses its target row, unless own_text shows it beside dialogue of that side.
            // Labels whose script is not in SINGLE_SCRIPTS stay.
            side_facts.erase(std::remove_if(side_facts.begin(), side_facts.end(),
                                            [&](const auto& entry) {
                                                const auto script = v11::letter_script(entry.first);
                                                return script && v11::SINGLE_SCRIPTS.count(*script) &&
                                                       *script != side_scripts.at(side) &&
                                                       !own_text.count({side, entry.first});
                                            }),
                             side_facts.end());
        }
    }

    std::set<std::string> spoken;
    for (const auto& block : rec.blocks())
        if (block.type == "dialogue")
            for (const auto& place : places->block(block)) spoken.insert(place);

    std::map<std::u32string, std::pair<std::u32string, std::u32string>> suggested;
    if (!fixed_side) {
        std::vector<std::u32string> labels;
        for (const std::string side : {"source", "target"})
            for (const auto& [key, fact] : facts.at(side)) labels.push_back(key);
        // Takes the labels of both sides together, source first; emplace keeps the first pair if a
        // label comes back twice.
        for (const auto& [label, pair] :
             label_split::suggested_names(labels, x, y, router ? router->model.get() : nullptr))
            suggested.emplace(label, pair);
    }

    Json out = Json::object();
    const auto evidence_of = [&] { return _plausibility_evidence(prepared); };
    for (const auto& [side, language] : {std::pair<std::string, std::string>{"source", x}, {"target", y}}) {
        const auto& values = facts.at(side);
        std::vector<std::u32string> labels;
        std::map<std::string, std::int64_t> ids;
        v11::CandidateSet subset{prepared.candidates->context, {}};
        std::vector<review_standard::SideRow> pairs;
        // labels, subset and pairs grow in step with values, so index i means the same row in
        // each. Hints and doubts are matched to rows by that index too, which is why their sizes
        // are checked below.
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto& fact = values[i].second;
            labels.push_back(fact.candidate->label_key);
            ids[fact.candidate->id] = static_cast<std::int64_t>(i);
            subset.candidates.push_back(*fact.candidate);
            pairs.emplace_back(*fact.candidate, fact.occurrences);
        }
        // Computed over this side's candidates alone, so that a merge target has a row in this
        // list; ids.at below throws for any other. guidance.at likewise needs an entry for each
        // candidate, empty where there is no advice.
        const auto guidance_list = v11::merge_suggestions(subset);
        const std::map<std::string, std::optional<v11::MergeSuggestion>> guidance(guidance_list.begin(),
                                                                                  guidance_list.end());
        std::optional<std::string> other;
        if (!fixed_side) other = side == "source" ? y : x;
        const auto doubts = side_doubts(*prepared.source, pairs, language, evidence_of(), other);
        const auto hint_list = hints.hints(labels, language_script(language));
        if (hint_list.size() != values.size() || doubts.size() != values.size())
            throw std::logic_error("hints or doubts do not pair with the rows");
        Json listed = Json::array();
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto& fact = values[i].second;
            const auto& hint = hint_list[i];
            const auto [suggestion, reasons] = combine(hint.suggestion, hint.reasons, doubts[i]);
            Json merge = nullptr;
            if (const auto& m = guidance.at(fact.candidate->id)) {
                if (!m->candidate_id) {
                    merge = Json{{"kind", "group"}, {"baseKey", text::to_utf8(m->base_key.value_or(U""))}};
                } else {
                    merge = Json{{"kind", "into"}, {"rowId", ids.at(*m->candidate_id)}};
                }
            }
            Json alias = nullptr;
            // aliasOf is a row index on this side: with labels X, Y, Z an alias of Y gives 1. An
            // alias that has no row here leaves it null.
            if (hint.alias_of) {
                const auto at = std::find(labels.begin(), labels.end(), *hint.alias_of);
                if (at != labels.end()) alias = static_cast<std::int64_t>(at - labels.begin());
            }
            // A label that stands in a unit of its own is listed beside the dialogue it
            // introduces. One that shares a unit with dialogue is not added here, as that unit
            // already came in through fact.blocks for whoever speaks it.
            std::vector<std::string> units = fact.blocks;
            for (const auto& occurrence : fact.candidate->occurrences)
                if (fact.occurrences.count(occurrence.id))
                    for (const auto& place : places->occurrence(occurrence))
                        if (!spoken.count(place)) units.push_back(place);
            std::vector<std::string> distinct;
            for (const auto& unit : units) append_unique(distinct, unit);
            std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> keyed;
            // order() throws KeyError for an id it does not know, so each place from _places must
            // be one that the same object can rank. Sorting by that rank gives document order,
            // whatever order the runs were found in.
            for (const auto& unit : distinct) keyed.emplace_back(places->order(unit), unit);
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& p, const auto& q) { return p.first < q.first; });
            Json block_ids = Json::array();
            for (const auto& [order, unit] : keyed) block_ids.push_back(unit);

            Json row = Json::object();
            row["rowId"] = i;
            row["labelKey"] = text::to_utf8(fact.candidate->label_key);
            row["occurrenceCount"] = fact.occurrences.size();
            row["sample"] = text::to_utf8(fact.sample);
            row["suggestion"] = suggestion;
            row["reasons"] = reasons;
            row["aliasOf"] = alias;
            row["occurrenceBlockIds"] = std::move(block_ids);
            row["mergeSuggestion"] = std::move(merge);
            // The key is left out, not set to null, when there is no suggestion. The pair holds
            // the source name first and the target name second.
            if (const auto found = suggested.find(fact.candidate->label_key); found != suggested.end())
                row["suggestedName"] =
                    text::to_utf8(side == "source" ? found->second.first : found->second.second);
            listed.push_back(std::move(row));
        }
        out[side] = std::move(listed);
    }
    return {out, spoken_sequence};
}

}  // namespace leafmill::bilingual::ir_session
