/*
 * Turns a recognised DOCX source into dialogue units tagged with a side, then pairs the units of
 * both sides into groups. The intake cuts each recognised block into runs of one side, settles
 * speakers again from the confirmed names, and builds a new projection in which unused speaker
 * headers become text. From the rewritten blocks it derives units with run numbers, positions and
 * context marks. Alignment takes one intake holding both sides, or one intake per side, and
 * rejects any group whose members do not fit together by character and hint.
 */
#include "app/leafmill/v11/bilingual.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/verification.h"

#include <algorithm>
#include <tuple>

namespace leafmill::v11 {

namespace ga = bilingual::group_aligner;

namespace {

// Finds a key that the caller expects to exist; a miss throws KeyError naming the key, converted
// to UTF-8 where it is not a std::string. The result refers into the map, so it must not outlive
// it.
template <class Map, class Key>
const auto& lookup(const Map& map, const Key& key) {
    const auto found = map.find(key);
    if (found == map.end()) {
        if constexpr (std::is_same_v<Key, std::string>) throw KeyError(key);
        else throw KeyError(text::to_utf8(key));
    }
    return found->second;
}

// An absent value never matches, and a value shorter than the prefix compares unequal, so no
// length check is needed.
bool starts_with(const std::optional<std::string>& value, std::string_view prefix) {
    return value && value->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Intake looks names up by the label_key of the observed label, so a key that is not its own
// label_key form could never be found. Values must be non-empty and already canonical; anything
// else throws std::invalid_argument.
void check_identity_names(const NameMap& names) {
    for (const auto& [key, value] : names) {
        const auto value32 = text::to_u32(value);
        if (key != label_key(key) || value32 != canonical_text(value32) || value.empty())
            throw std::invalid_argument("bilingual identity decisions are not canonical");
    }
}

// Moves issues from old block ids to the ids that replaced them. An issue without a block, or
// whose block is not in the table, passes unchanged. One whose block was split in two comes out
// twice, once per new id, with the same code and ordinal; an entry with an empty list drops the
// issue.
std::vector<RecognitionIssue> issues_for_blocks(const std::vector<RecognitionIssue>& issues,
                                                const std::map<std::string, std::vector<std::string>>& table) {
    std::vector<RecognitionIssue> out;
    for (const auto& issue : issues) {
        const auto found = issue.block_id ? table.find(*issue.block_id) : table.end();
        if (found == table.end()) {
            out.push_back(issue);
            continue;
        }
        for (const auto& id : found->second) out.push_back({issue.code, issue.source_ordinal, id});
    }
    return out;
}

// Works in four steps: split blocks into parts, decide which headers survive, merge kept headers
// with the text after them, then number the dialogue of the new projection. Exactly one of
// options.route and options.fixed_side must be set: a route splits a mixed file by text, a fixed
// side assigns the whole file to one language.
IntakePtr intake(const std::shared_ptr<const PreparedSource>& source, const Recognition& recognition,
                 const NameMap& source_names, const NameMap& target_names, const IntakeOptions& options) {
    if (!std::holds_alternative<DocxDocumentPtr>(source->document) || !source->context ||
        !recognition.source_context || !(*source->context == *recognition.source_context))
        throw std::invalid_argument("bilingual intake requires its independently retained DOCX source");
    const bool routing = static_cast<bool>(options.route);
    if (routing == options.fixed_side.has_value())
        throw std::invalid_argument("intake requires exactly one routing policy or file side");
    // Checked before anything reads the ledger or the block offsets, since every new part below is
    // computed from them.
    validate_projection(*source, recognition.projection);
    check_identity_names(source_names);
    check_identity_names(target_names);

    std::map<std::string, const Unit*> unit_table;
    for (const auto& unit : source->units) unit_table.emplace(unit.id, &unit);
    const auto identity_table = recognition.identity_by_block();
    std::map<std::string, const Occurrence*> occurrence_table;
    std::map<std::string, std::u32string> labels;
    for (const auto& occurrence : recognition.occurrences) {
        occurrence_table[occurrence.id] = &occurrence;
        labels[occurrence.id] = occurrence.observed_label;
    }
    // Unresolved speakers are not carried over because the speaker of each run is decided afresh
    // below; a run that still finds no name gets its own UNCLASSIFIED_CONTENT issue.
    std::vector<RecognitionIssue> issues;
    for (const auto& issue : recognition.issues)
        if (issue.code != "UNRESOLVED_SPEAKER") issues.push_back(issue);

    std::map<std::string, std::vector<ViewPart>> parts;
    std::map<std::string, Side> sides;
    std::map<std::string, std::vector<std::string>> issue_blocks;
    std::set<std::string> used;
    std::set<std::string> stage_text;
    std::vector<BlockIdentity> identities;
    std::map<std::string, std::vector<std::string>> remap;

    // Only layout spans are copied from the ledger here. Headers have to wait until the block loop
    // has shown which occurrences are used.
    for (const auto& entry : recognition.projection->ledger)
        if (entry.disposition == "layout") parts[entry.source].emplace_back("layout", entry.start, entry.end);

    for (const auto& block : recognition.blocks()) {
        if (block.sources.empty()) throw KeyError(block.id);
        const Unit& unit = *lookup(unit_table, block.sources.front().source);
        // Run offsets count from the start of the block text, while view parts count from the
        // start of the unit. With a block starting at 10, a run of 5 to 12 becomes the part 15 to
        // 22.
        const std::int64_t base = block.sources.front().start;
        IntakeRuns runs;
        if (routing) {
            runs = bilingual_runs(block.text, options.route(block.text));
        } else {
            runs.runs.push_back({0, static_cast<std::int64_t>(block.text.size()), *options.fixed_side});
        }
        auto& unit_parts = parts[unit.id];
        for (const auto& [low, high] : runs.layout) unit_parts.emplace_back("layout", base + low, base + high);
        for (std::size_t i = 0; i < runs.runs.size(); ++i) {
            const auto& run = runs.runs[i];
            // The run index keeps ids distinct when one block splits: block b with two runs gives
            // intake:b:0 and intake:b:1. issue_blocks records both so that issues of b can follow
            // them.
            const std::string run_id = "intake:" + block.id + ":" + std::to_string(i);
            sides[run_id] = run.side;
            issue_blocks[block.id].push_back(run_id);
            if (block.type != "dialogue") {
                BlockType type = block.type;
                // With a fixed side a stage direction goes into the view as plain text, and its id
                // is remembered so that the intake can still report it as a stage direction at the
                // end.
                if (!routing && type == "stage_direction") {
                    stage_text.insert(run_id);
                    type = "text";
                }
                unit_parts.emplace_back("block", base + run.start, base + run.end, run_id, type);
                continue;
            }
            const BlockIdentity* identity = identity_table.find(block.id);
            if (!identity) throw KeyError(block.id);
            std::optional<std::string> side_script;
            // An empty map counts as no script information. A non-empty one must have an entry for
            // the side of the run, otherwise the lookup throws KeyError.
            if (options.side_scripts && !options.side_scripts->empty())
                side_script = lookup(*options.side_scripts, run.side);
            const auto [owner, candidate] = run_owner(*identity, side_script, labels);
            const Occurrence& occurrence = *lookup(occurrence_table, owner);
            const NameMap& names = run.side == "source" ? source_names : target_names;
            const auto character = names.find(label_key(occurrence.observed_label));
            // Without a confirmed name for the label on this side, the run is kept as text and
            // reported. Its occurrence is not marked as used here, so the header also turns into
            // text unless another run claims it.
            if (character == names.end()) {
                unit_parts.emplace_back("block", base + run.start, base + run.end, run_id, "text");
                issues.push_back({"UNCLASSIFIED_CONTENT", unit.ordinal(), run_id});
                continue;
            }
            unit_parts.emplace_back("block", base + run.start, base + run.end, run_id, "dialogue", occurrence.id);
            used.insert(occurrence.id);
            identities.push_back(BlockIdentity{run_id, character->second,
                                               speaker_hint(occurrence.observed_label, false), candidate,
                                               occurrence.id});
        }
    }
    // Must precede the header loop and the merge: issues move from recognition block ids to run
    // ids here, and from run ids to merged ids after the projection.
    issues = issues_for_blocks(issues, issue_blocks);

    // A header stays a header only if some dialogue run uses its occurrence. Otherwise its span
    // becomes a text block with a "kept:" id, so the label is not lost from the document.
    for (const auto& entry : recognition.projection->ledger) {
        if (entry.disposition != "header") continue;
        const std::string occurrence = entry.occurrence.value_or("");
        if (entry.occurrence && used.count(occurrence)) {
            parts[entry.source].push_back(ViewPart::header(entry.start, entry.end, entry.occurrence));
            continue;
        }
        const std::string kept = "kept:" + occurrence;
        parts[entry.source].emplace_back("block", entry.start, entry.end, kept, "text");
        issues.push_back({"UNUSED_SPEAKER_HEADER", lookup(unit_table, entry.source)->ordinal(), kept});
    }

    std::vector<UnitView> views;
    for (const auto& unit : source->units) {
        std::vector<ViewPart> ordered;
        if (const auto found = parts.find(unit.id); found != parts.end()) ordered = found->second;
        // Parts were collected as layout, then runs, then headers, so they are put back into text
        // order; the merge below relies on neighbours in the list being neighbours in the unit.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const ViewPart& x, const ViewPart& y) { return x.start < y.start; });
        std::vector<ViewPart> merged;
        for (std::size_t index = 0; index < ordered.size(); ++index) {
            const ViewPart& part = ordered[index];
            if (!(part.kind == "block" && starts_with(part.block, "kept:"))) {
                merged.push_back(part);
                continue;
            }
            // A kept header swallows the text blocks that follow it, along with layout lying
            // between them. A header at 0 to 5, layout at 5 to 7 and text at 7 to 12 become one
            // span of 0 to 12. Dialogue or a stage direction stops the merge.
            std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> absorbed{{*part.block, part.start, part.end}};
            ViewPart header = part;
            std::size_t next = index + 1;
            while (next < ordered.size()) {
                while (next < ordered.size() && ordered[next].kind == "layout") ++next;
                if (next >= ordered.size() || ordered[next].kind != "block" || ordered[next].type != "text") break;
                if (!ordered[next].block) throw InvariantError();
                absorbed.emplace_back(*ordered[next].block, ordered[next].start, ordered[next].end);
                header = ViewPart(header.kind, header.start, ordered[next].end, header.block, header.type,
                                  header.occurrence);
                // Advances the outer loop only to the last absorbed block, so layout after it is
                // still visited and added as its own part.
                index = next;
                ++next;
            }
            // On a fixed side the merged span stays one block under the id of the header, and all
            // absorbed ids now point to it.
            if (!routing) {
                sides[*header.block] = *options.fixed_side;
                for (const auto& [id, low, high] : absorbed) remap[id] = {*header.block};
                merged.push_back(header);
                continue;
            }
            const auto header_text = unit.text.substr(static_cast<std::size_t>(header.start),
                                                      static_cast<std::size_t>(header.end - header.start));
            // The merged text is routed again as a whole, because the header and the absorbed text
            // may belong to different sides and the run borders may shift.
            const auto runs = bilingual_runs(header_text, options.route(header_text));
            for (const auto& [low, high] : runs.layout)
                merged.emplace_back("layout", header.start + low, header.start + high);
            std::vector<ViewPart> pieces;
            for (std::size_t j = 0; j < runs.runs.size(); ++j) {
                const auto& run = runs.runs[j];
                const std::string piece = *header.block + ":" + std::to_string(j);
                sides[piece] = run.side;
                pieces.emplace_back("block", header.start + run.start, header.start + run.end, piece, "text");
            }
            // An absorbed block maps to every piece it overlaps; ends are exclusive, so merely
            // touching does not count. With pieces 0 to 7 and 7 to 12, a block of 5 to 12 maps to
            // both, and one of 0 to 5 to the first alone.
            for (const auto& [id, low, high] : absorbed) {
                std::vector<std::string> covering;
                for (const auto& piece : pieces)
                    if (piece.start < high && piece.end > low) covering.push_back(*piece.block);
                remap[id] = covering;
            }
            merged.insert(merged.end(), pieces.begin(), pieces.end());
        }
        views.push_back(unit.view.with_parts(std::move(merged)));
    }

    const auto projection = project(*source->inventory, views);
    issues = issues_for_blocks(issues, remap);
    Recognition rewritten{recognition.source_context, projection, std::move(identities), std::move(issues),
                          recognition.unavailable_source_count, recognition.occurrences};

    const auto identities_by_block = rewritten.identity_by_block();
    std::vector<std::int64_t> blanks;
    for (const auto& unit : source->units)
        if (unit.blank()) blanks.push_back(unit.ordinal());
    // Both bounds are exclusive. With the starting ordinal of -1, a blank unit ahead of the first
    // dialogue of a side also counts.
    const auto blank_between = [&](std::int64_t low, std::int64_t high) {
        return std::any_of(blanks.begin(), blanks.end(), [&](std::int64_t b) { return b > low && b < high; });
    };
    // Collects, per side, what has been met since the last dialogue unit of that side. A unit
    // takes the marks of its own side and then clears them.
    std::map<Side, std::set<std::string>> since{{"source", {}}, {"target", {}}};
    std::map<Side, std::int64_t> side_ordinal{{"source", -1}, {"target", -1}};
    std::optional<std::tuple<Side, std::string, std::int64_t>> last_key;
    std::int64_t last_ordinal = -1;
    std::int64_t run_number = 0;
    std::int64_t position = 0;
    std::vector<IntakeUnit> units;
    std::vector<std::pair<std::string, Side>> other_sides;
    std::set<std::string> block_ids;
    for (const auto& block : rewritten.blocks()) {
        block_ids.insert(block.id);
        if (block.sources.empty()) throw KeyError(block.id);
        const Unit& unit = *lookup(unit_table, block.sources.front().source);
        const Side side = lookup(sides, block.id);
        if (block.type != "dialogue") {
            other_sides.emplace_back(block.id, side);
            since[side].insert(block.type == "stage_direction" ? "stage" : "text");
            // Text or a stage direction ends the current run, so the next dialogue starts a new
            // one even if the same character goes on. The position advances too, leaving a gap in
            // the unit positions.
            last_key.reset();
            ++position;
            continue;
        }
        const BlockIdentity* identity = identities_by_block.find(block.id);
        if (!identity) throw KeyError(block.id);
        if (!identity->character_id) throw InvariantError();
        const std::int64_t region = routing ? unit.sequence : 0;
        const auto key = std::make_tuple(side, *identity->character_id, region);
        auto& marks = since[side];
        if (blank_between(side_ordinal[side], unit.ordinal())) marks.insert("blank");
        // In a routed file a run ends when side, character or sequence changes, or at a blank
        // since the last dialogue of either side. On a fixed side any mark ends it. Two adjacent
        // lines of one character share a run number; a blank unit between them gives the second a
        // new one.
        const bool fresh = routing ? (!last_key || *last_key != key || blank_between(last_ordinal, unit.ordinal()))
                                   : (!last_key || *last_key != key || !marks.empty());
        if (fresh) ++run_number;
        std::optional<std::string> hint;
        if (identity->speaker_hint) hint = text::to_utf8(*identity->speaker_hint);
        // The side is put before the unit id for a fixed side, so equal unit ids from two separate
        // files stay distinct when both are aligned.
        ga::CoarseUnit coarse{text::to_utf8(block.text),
                              *identity->character_id,
                              region,
                              run_number,
                              position,
                              unit.ordinal(),
                              routing ? unit.id : side + ":" + unit.id,
                              marks,
                              hint,
                              std::nullopt};
        units.push_back(IntakeUnit{block.id, side, *identity->character_id, identity->speaker_hint, std::move(coarse)});
        marks.clear();
        // In a mixed file, dialogue on one side is recorded as an interruption for the other, to
        // be picked up by the next unit there.
        if (routing) since[side == "source" ? "target" : "source"].insert("interleave");
        side_ordinal[side] = unit.ordinal();
        last_key = key;
        last_ordinal = unit.ordinal();
        ++position;
    }
    remember_projection(*source, projection);
    // Stage directions absorbed into a kept header no longer exist as blocks, so only ids still
    // present in the new projection are reported.
    std::set<std::string> kept_stage;
    for (const auto& id : stage_text)
        if (block_ids.count(id)) kept_stage.insert(id);
    return std::make_shared<const BilingualIntake>(
        BilingualIntake{source, std::move(rewritten), std::move(units), std::move(other_sides), std::move(kept_stage)});
}

// A null target means that one intake holds both sides, and it then serves as source and target
// alike.
BilingualGroups align_intake(const IntakePtr& source, const IntakePtr& target, const AlignOptions& options) {
    const bool two_files = static_cast<bool>(target);
    const IntakePtr target_intake = two_files ? target : source;
    std::optional<ga::CoarseGroupAligner> built;
    ga::CoarseGroupAligner* aligner = options.aligner;
    if (!aligner) {
        built.emplace(options.source_language, options.target_language);
        // The stage switch is turned off only in an aligner built here for two files; one supplied
        // by the caller is used with its own policy.
        if (two_files && built->policy) built->policy->stage = false;
        aligner = &*built;
    }
    const auto source_units = source->side("source");
    const auto target_units = target_intake->side("target");
    std::vector<ga::CoarseUnit> a, b;
    for (const auto& unit : source_units) a.push_back(unit.coarse);
    for (const auto& unit : target_units) b.push_back(unit.coarse);
    auto groups = aligner->align(a, b);
    // Group members are indices into the unit lists, so a and b must keep the same order as
    // source_units and target_units. The result of the aligner is checked again, also for a
    // supplied one: an index out of range throws through at(), an inadmissible group throws
    // std::invalid_argument.
    for (const auto& group : groups) {
        std::vector<IntakeJoinFacts> members;
        for (const auto i : group.source) {
            const auto& unit = source_units.at(i);
            members.push_back({"source", unit.character_id, unit.hint});
        }
        for (const auto j : group.target) {
            const auto& unit = target_units.at(j);
            members.push_back({"target", unit.character_id, unit.hint});
        }
        if (!bilingual_group(members).admissible)
            throw std::invalid_argument("aligner returned a group excluded by hint admissibility");
    }
    return BilingualGroups{source, target_intake, std::move(groups), two_files};
}

}  // namespace leafmill::v11
