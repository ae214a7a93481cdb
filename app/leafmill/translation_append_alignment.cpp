// Entries, alignment, stage-direction placement and the conservation proof.
#include "app/leafmill/translation_append.h"

#include "app/leafmill/bilingual/speech_groups.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace leafmill::translation_append {

namespace {

// The reference points into the block and lasts only as long as that Json does. A missing key or a
// value that is not a string throws.
const std::string& str(const Json& block, const char* key) { return block.at(key).get_ref<const std::string&>(); }

// Newlines go between texts and never at the end, so an empty list gives an empty string.
// check_conservation rebuilds its expected texts with this same function, so a new separator would
// change both sides of that comparison together.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += '\n';
        out += texts[i];
    }
    return out;
}

}  // namespace

// Each non-blank narrative block becomes an entry, but only dialogue with a resolved speaker also
// becomes a unit for the aligner. The two lists are therefore numbered differently, and owners[u]
// leads from unit u back to its entry. Positions count entries upward from first, while index
// counts all blocks, skipped ones included.
Entries _entries(const Json& blocks, const CharacterOf& character, std::string_view side, std::int64_t first) {
    Entries out;
    // Gathers the kinds of break met since the last unit. A blank block yields no entry yet still
    // counts as a break; a block outside NARRATIVE leaves no trace.
    std::set<std::string> since;
    std::optional<std::string> last;
    std::int64_t run = 0;
    std::int64_t index = -1;
    for (const auto& block : blocks) {
        ++index;
        const std::string& kind = str(block, "type");
        if (!NARRATIVE.count(kind)) continue;
        const std::string& text = str(block, "source_text");
        if (is_blank(text)) {
            since.insert("blank");
            continue;
        }
        const auto position = first + static_cast<std::int64_t>(out.entries.size());
        std::optional<std::string> speaker;
        if (kind == "dialogue") speaker = character(block);
        out.entries.push_back(Entry{index, str(block, "id"), kind, text, speaker, position});
        if (!speaker) {
            since.insert(kind == "stage_direction" ? "stage" : "text");
            last.reset();
            continue;
        }
        // A run is an unbroken stretch of one speaker. Speeches A, A, a stage direction, then A
        // and B get runs 1, 1, 2 and 3. A blank block between two speeches of A also starts a new
        // run, because since is then not empty.
        if (speaker != last || !since.empty()) ++run;
        CoarseUnit unit;
        unit.text = text;
        unit.character = *speaker;
        unit.region = 0;
        unit.run = run;
        unit.position = position;
        unit.ordinal = position;
        unit.paragraph = std::string(side) + ":" + out.entries.back().block_id;
        unit.boundary = since;
        if (block.contains("speaker_hint") && !block["speaker_hint"].is_null())
            unit.hint = block["speaker_hint"].is_string() ? block["speaker_hint"].get<std::string>()
                                                          : block["speaker_hint"].dump();
        out.units.push_back(std::move(unit));
        out.owners.push_back(out.entries.size() - 1);
        since.clear();
        last = speaker;
    }
    return out;
}

// The policy is copied, altered and stored back whole. Stage matching is switched off because
// stage directions never become units here; _stage_directions places them after the speeches are
// aligned.
CoarseGroupAligner default_aligner(std::string_view source_language, std::string_view language) {
    CoarseGroupAligner aligner(source_language, language);
    if (aligner.policy) {
        auto policy = *aligner.policy;
        policy.stage = false;
        aligner.policy = policy;
    }
    return aligner;
}

// Walks both sides with running counters, so the groups laid end to end must read 0, 1, 2 and so
// on. With three sources, {0,1},{2} passes, while {0},{2} fails at 2 because 1 was due. The last
// test catches units left over at the end. A group may be empty on one side.
void _check_groups(const std::vector<CoarseGroup>& groups, std::size_t sources, std::size_t targets) {
    std::size_t a = 0;
    std::size_t b = 0;
    const auto fail = [] { throw ConservationError("aligner groups do not cover each side once in order"); };
    for (const auto& group : groups) {
        for (const auto i : group.source)
            if (i != a++) fail();
        for (const auto i : group.target)
            if (i != b++) fail();
    }
    if (a != sources || b != targets) fail();
}

// Anchors cut both texts into numbered gaps: gap 0 lies before the first anchor and gap
// anchors.size() after the last. Stage directions are paired gap by gap, in order. The binary
// searches need anchors in ascending order on both sides, which _check_groups has established by
// the time align calls this.
std::int64_t _stage_directions(const std::vector<Entry>& source, const std::vector<Entry>& translation,
                               const std::vector<AnchorSpan>& anchors, Placed& placed) {
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> firsts;
    std::vector<std::int64_t> lasts;
    for (const auto& [s, f, l] : anchors) {
        starts.push_back(source.at(s).position);
        firsts.push_back(translation.at(f).position);
        lasts.push_back(translation.at(l).position);
    }
    std::map<std::size_t, std::vector<std::size_t>> left;
    std::map<std::size_t, std::vector<std::size_t>> right;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i].kind != "stage_direction") continue;
        // The gap number is the count of anchors that start earlier: with anchors at 2 and 5, a
        // direction at 3 falls in gap 1.
        const auto k = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), source[i].position) -
                                                starts.begin());
        left[k].push_back(i);
    }
    for (std::size_t i = 0; i < translation.size(); ++i) {
        if (translation[i].kind != "stage_direction") continue;
        const auto position = translation[i].position;
        // Finds the first anchor that ends after this direction. With spans 10 to 12 and 14 to 14,
        // position 13 gives k = 1 and precedes 14, so it lies in gap 1; position 11 gives k = 0
        // but does not precede 10, so it stays unplaced.
        const auto k =
            static_cast<std::size_t>(std::lower_bound(lasts.begin(), lasts.end(), position) - lasts.begin());
        // Within an anchor's translated span: neither before nor after it.
        if (k == anchors.size() || position < firsts[k]) right[k].push_back(i);
    }
    std::int64_t count = 0;
    for (const auto& [k, targets] : right) {
        const auto it = left.find(k);
        const std::size_t sources = it == left.end() ? 0 : it->second.size();
        // Unequal counts leave no sure pairing, so the whole gap stays unplaced. Lists in right
        // are never empty, so a gap absent from left always stops here, before its iterator is
        // read.
        if (targets.size() != sources) continue;
        for (std::size_t j = 0; j < targets.size(); ++j) placed[targets[j]] = it->second[j];
        count += static_cast<std::int64_t>(targets.size());
    }
    return count;
}

// Turns unit groups into entry spans of the form source, first target, last target, and records
// each translated entry of an anchor in placed.
std::vector<AnchorSpan> _anchors(const std::vector<CoarseGroup>& groups, const Entries& source,
                                 const Entries& translation, Placed& placed) {
    std::vector<AnchorSpan> anchors;
    for (const auto& group : groups) {
        std::vector<std::size_t> sources;
        std::vector<std::size_t> targets;
        std::set<std::optional<std::string>> characters;
        for (const auto u : group.source) {
            sources.push_back(source.owners.at(u));
            characters.insert(source.entries[sources.back()].character);
        }
        for (const auto u : group.target) {
            targets.push_back(translation.owners.at(u));
            characters.insert(translation.entries[targets.back()].character);
        }
        // Speakers on both sides are compared as source character ids, since align maps the
        // translation's ids through the roles first. A group with no members at all fails here
        // too.
        if (characters.size() != 1) throw ConservationError("aligner grouped different characters");
        // Only one source speech with its translation anchors; a merged
        // source or an untranslated speech places nothing.
        if (sources.size() == 1 && !targets.empty()) {
            // Targets ascend, so front and back are the ends of the span. A speech translated as
            // three blocks gives one anchor and three placements.
            anchors.emplace_back(sources[0], targets.front(), targets.back());
            for (const auto t : targets) placed[t] = sources[0];
        }
    }
    return anchors;
}

// The scorer applies only to the aligner built here; an aligner passed in is used as it is and the
// scorer is ignored. The local optional must stay in scope for the whole call because the pointer
// refers to it.
Json align(const AppendRequest& request, const SimilarityScorer& scorer, CoarseGroupAligner* aligner) {
    std::optional<CoarseGroupAligner> own;
    if (!aligner) {
        own.emplace(default_aligner(request.source_language, request.language));
        if (scorer) own->scorer = scorer;
        aligner = &*own;
    }
    const Entries source = _entries(
        request.document.at("blocks"),
        [](const Json& block) -> std::optional<std::string> {
            const Json& id = block.at("character_id");
            if (id.is_null()) return std::nullopt;
            return id.get<std::string>();
        },
        "source", 0);
    std::unordered_map<std::string, std::optional<std::string>> roles(request.roles.begin(), request.roles.end());
    // Translation positions start one past the next free source position: ten source entries take
    // 0 to 9 and the translation begins at 11. A character id without a role throws; a role
    // without a value makes the dialogue an entry that is not aligned.
    const Entries translation = _entries(
        request.translation.at("blocks"),
        [&roles](const Json& block) -> std::optional<std::string> {
            const Json& id = block.at("character_id");
            if (id.is_null()) return std::nullopt;
            return roles.at(id.get<std::string>());
        },
        "translation", static_cast<std::int64_t>(source.entries.size()) + 1);

    const auto groups = aligner->align(source.units, translation.units);
    _check_groups(groups, source.units.size(), translation.units.size());

    Placed placed;
    const auto anchors = _anchors(groups, source, translation, placed);
    const std::int64_t stages = _stage_directions(source.entries, translation.entries, anchors, placed);

    // Keyed by source entry, so assignments come out in source order, and each list ascends
    // because translation entries are visited in order.
    std::map<std::size_t, std::vector<std::size_t>> members;
    std::vector<std::pair<std::optional<std::string>, std::size_t>> unplaced;
    // Remembers the source block of the latest placed entry, which becomes the place for unplaced
    // text that follows. It is empty until something is placed, which gives a null afterBlockId.
    std::optional<std::string> after;
    for (std::size_t i = 0; i < translation.entries.size(); ++i) {
        const auto it = placed.find(i);
        if (it != placed.end()) {
            members[it->second].push_back(i);
            after = source.entries[it->second].block_id;
        } else {
            unplaced.emplace_back(after, i);
        }
    }

    // Holds block ids in the order of the result: all assignments, then all unplaced items.
    // check_conservation pairs lists and items by index, so both must grow in step.
    std::vector<std::vector<std::string>> lists;
    Json assignments = Json::array();
    for (const auto& [s, list] : members) {
        std::vector<std::string> ids;
        std::vector<std::string> texts;
        for (const auto t : list) {
            ids.push_back(translation.entries[t].block_id);
            texts.push_back(translation.entries[t].text);
        }
        assignments.push_back(Json{{"blockId", source.entries[s].block_id}, {"text", joined(texts)}});
        lists.push_back(std::move(ids));
    }
    Json unplaced_items = Json::array();
    for (const auto& [where, t] : unplaced) {
        unplaced_items.push_back(
            Json{{"afterBlockId", where ? Json(*where) : Json(nullptr)}, {"text", translation.entries[t].text}});
        lists.push_back({translation.entries[t].block_id});
    }
    std::int64_t missing = 0;
    for (std::size_t i = 0; i < source.entries.size(); ++i)
        if (source.entries[i].kind == "dialogue" && !members.count(i)) ++missing;

    Json result{{"schemaVersion", VERSION},
                {"documentRevision", request.revision},
                {"assignments", std::move(assignments)},
                {"unplaced", std::move(unplaced_items)},
                {"counts",
                 Json{{"dialogueAssigned", static_cast<std::int64_t>(anchors.size())},
                      {"stageAssigned", stages},
                      {"unplaced", static_cast<std::int64_t>(unplaced.size())},
                      {"sourceMissing", missing}}}};
    check_conservation(request, result, lists);
    return result;
}

// Proves that each narrative text of the translation appears in the result exactly once and
// unaltered, then that placements and counts are consistent. A failed check throws
// ConservationError.
void check_conservation(const AppendRequest& request, const Json& result,
                        const std::vector<std::vector<std::string>>& members) {
    // Conserved texts of the translation, in document order.
    std::vector<std::pair<std::string, std::string>> texts;
    std::unordered_map<std::string, std::int64_t> order;
    for (const auto& block : request.translation.at("blocks")) {
        if (!NARRATIVE.count(str(block, "type")) || is_blank(str(block, "source_text"))) continue;
        order.emplace(str(block, "id"), static_cast<std::int64_t>(texts.size()));
        texts.emplace_back(str(block, "id"), str(block, "source_text"));
    }
    std::vector<const Json*> items;
    for (const auto& item : result.at("assignments")) items.push_back(&item);
    for (const auto& item : result.at("unplaced")) items.push_back(&item);
    std::vector<std::string> used;
    for (const auto& list : members) used.insert(used.end(), list.begin(), list.end());

    const auto ordinal = [&order](const std::string& id) {
        const auto it = order.find(id);
        return it == order.end() ? std::int64_t{-1} : it->second;
    };
    const auto lost = [] { throw ConservationError("translation text is not conserved"); };
    if (members.size() != items.size()) lost();
    // Unknown ids get -1 and sort to the front, where they cannot match. For blocks b1 and b2,
    // using b1 twice gives b1, b1 and fails at the second place, so lost and repeated ids are both
    // caught.
    std::stable_sort(used.begin(), used.end(),
                     [&ordinal](const std::string& x, const std::string& y) { return ordinal(x) < ordinal(y); });
    if (used.size() != texts.size()) lost();
    for (std::size_t i = 0; i < used.size(); ++i)
        if (used[i] != texts[i].first) lost();
    for (const auto& list : members)
        for (std::size_t i = 1; i < list.size(); ++i)
            if (ordinal(list[i - 1]) > ordinal(list[i])) lost();
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<std::string> parts;
        // The checks above have shown that all these ids are known, so this lookup finds them.
        for (const auto& id : members[i]) parts.push_back(texts[static_cast<std::size_t>(order.at(id))].second);
        const Json& text = items[i]->at("text");
        if (!text.is_string() || text.get_ref<const std::string&>() != joined(parts)) lost();
    }

    const auto invalid = [] { throw ConservationError("translation text placed at an invalid block"); };
    // Assignments may go only to non-blank dialogue or stage directions, and no block may receive
    // two. Unplaced text may follow any source block, blank ones included.
    std::unordered_set<std::string> targets;
    std::unordered_set<std::string> known;
    for (const auto& block : request.document.at("blocks")) {
        known.insert(str(block, "id"));
        const std::string& kind = str(block, "type");
        if ((kind == "dialogue" || kind == "stage_direction") && !is_blank(str(block, "source_text")))
            targets.insert(str(block, "id"));
    }
    std::vector<std::string> blocks;
    for (const auto& item : result.at("assignments")) blocks.push_back(item.at("blockId").get<std::string>());
    if (std::unordered_set<std::string>(blocks.begin(), blocks.end()).size() != blocks.size()) invalid();
    for (const auto& id : blocks)
        if (!targets.count(id)) invalid();
    for (const auto& item : result.at("unplaced")) {
        const Json& after = item.at("afterBlockId");
        if (!after.is_null() && !(after.is_string() && known.count(after.get<std::string>()))) invalid();
    }

    const Json& counts = result.at("counts");
    const auto wrong = [] { throw ConservationError("counts disagree with the result"); };
    if (counts.at("unplaced").get<std::int64_t>() != static_cast<std::int64_t>(result.at("unplaced").size())) wrong();
    if (counts.at("dialogueAssigned").get<std::int64_t>() + counts.at("stageAssigned").get<std::int64_t>() !=
        static_cast<std::int64_t>(result.at("assignments").size()))
        wrong();
}

}  // namespace leafmill::translation_append
