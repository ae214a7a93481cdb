/*
 * Splits the blocks of a recognized PDF into pieces that belong to one language side each, names
 * their speakers again, and groups the dialogue into speeches for the aligner. pdf_intake drives
 * the work: it checks that the recognition fits the source, cuts and retypes the blocks, projects
 * the new views into a final recognition and hands that to _speech_units. The two halves share the
 * piece id, which spells out the unit and its character range, so _speech_units can read positions
 * back from an id. The grouping looks up every final block in the sides map.
 */
#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/application.h"
#include "app/leafmill/v11/bilingual_pdf.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/verification.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace leafmill::v11 {

namespace ga = bilingual::group_aligner;

const std::map<Side, Side> OTHER{{"source", "target"}, {"target", "source"}};

namespace {

// Throws KeyError for an absent key instead of inserting a default as operator[] would. The result
// refers into the map, so the map must outlive it.
template <class Map, class Key>
const auto& lookup(const Map& map, const Key& key) {
    const auto found = map.find(key);
    if (found == map.end()) {
        if constexpr (std::is_convertible_v<Key, std::string>) throw KeyError(std::string(key));
        else throw KeyError(text::to_utf8(key));
    }
    return found->second;
}

// Keeps empty fields, so "a::b" gives "a", "" and "b", and an empty id gives one empty field.
// Callers can therefore rely on the field count.
std::vector<std::string> fields_of(const std::string& id) {
    std::vector<std::string> out{""};
    for (const char c : id) {
        if (c == ':') out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// The digit check comes first because stoll by itself would accept leading spaces, a sign and
// trailing characters. A number too large for stoll still throws std::out_of_range.
std::int64_t decimal(const std::string& field) {
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("block id offset is not a decimal integer");
    return std::stoll(field);
}

// An empty text counts as true, which lets a block that touches the edge of its unit pass the line
// tests below.
bool only_hws(std::u32string_view text) { return std::all_of(text.begin(), text.end(), is_hws); }

using SpeakerKey = std::tuple<std::string, std::optional<std::u32string>, std::optional<std::string>>;

// One speaker's run of dialogue blocks on one side. The block pointers refer into the final
// recognition, which must stay in place while speeches exist; position is the index of the first
// block there, and marks tells what lay between this speech and the side's previous one.
struct Speech {
    Side side;
    SpeakerKey key;
    std::vector<const RecognizedBlock*> blocks;
    std::int64_t position;
    std::set<std::string> marks;
    std::optional<std::u32string> hint;
    std::string character_id;
    // Stays empty for a speech of one block, otherwise holds the index of the block joined last.
    std::optional<std::int64_t> last = std::nullopt;
};

}  // namespace

// The removal and addition counts are required by pdf_plain_text but are dropped here, because
// only the text matters for joining.
std::u32string pdf_block_text(std::u32string_view text) {
    CountMap removed, added;
    return pdf_plain_text(canonical_text(text), removed, added);
}

// Takes the second field, so "block:u7:0:12" gives "u7". A unit id must hold no colon, or the
// fields would shift.
std::string _unit_of(const std::string& block_id) {
    const auto fields = fields_of(block_id);
    if (fields.size() < 2) throw KeyError(block_id);
    return fields[1];
}

// Offsets count characters of the unit's text, with the end exclusive: "block:u7:3:9" gives 3 and
// 9. Ids of another shape are refused rather than read as a range.
std::pair<std::int64_t, std::int64_t> _view_range(const std::string& block_id) {
    const auto fields = fields_of(block_id);
    if (fields.size() != 4) throw std::invalid_argument("block id does not have four fields");
    return {decimal(fields[2]), decimal(fields[3])};
}

// True when nothing but is_hws characters follows the block in its unit. The size test comes first
// because substr throws when its start lies past the end.
bool _ends_line(const std::map<std::string, const Unit*>& units, const RecognizedBlock& block) {
    const Unit& unit = *lookup(units, _unit_of(block.id));
    const auto high = static_cast<std::size_t>(_view_range(block.id).second);
    return high >= unit.text.size() || only_hws(std::u32string_view(unit.text).substr(high));
}

// The mirror of _ends_line: true when the unit's text before the block holds only is_hws
// characters, which includes a block that starts at 0.
bool _starts_line(const std::map<std::string, const Unit*>& units, const RecognizedBlock& block) {
    const Unit& unit = *lookup(units, _unit_of(block.id));
    const auto low = static_cast<std::size_t>(_view_range(block.id).first);
    return only_hws(std::u32string_view(unit.text).substr(0, std::min(low, unit.text.size())));
}

// Works in two passes. The first walks the blocks in order and collects speeches per side; the
// second joins each speech's text and numbers the runs, which needs the finished list.
SpeechUnits _speech_units(const PreparedSource& source, const Recognition& final,
                          const std::map<std::string, Side>& sides, bool two_files) {
    std::map<std::string, const Unit*> units;
    for (const auto& unit : source.units) units[unit.id] = &unit;
    std::set<std::string> mark_lines;
    TrackMargins margins;
    // With a structure the margins stay at their defaults. That is enough, because such a source
    // never joins blocks below, so _wrapped is not reached for it.
    if (source.structure) {
        mark_lines.insert(source.uncertified_lines.begin(), source.uncertified_lines.end());
    } else {
        if (!source.geometry) throw InvariantError();
        mark_lines.insert(source.geometry->page_mark_line_ids.begin(), source.geometry->page_mark_line_ids.end());
        margins = _track_margins(source);
    }
    const auto identities = final.identity_by_block();
    // Holds the index of the speech on each side that may still grow. An index stays valid when
    // the speeches vector reallocates, where a pointer would not.
    std::map<Side, std::optional<std::size_t>> open{{"source", std::nullopt}, {"target", std::nullopt}};
    // Collects, per side, what has interrupted the dialogue since that side's last speech began;
    // the next speech takes these as its marks.
    std::map<Side, std::set<std::string>> since{{"source", {}}, {"target", {}}};
    std::vector<Speech> speeches;
    std::vector<std::pair<std::string, Side>> other_sides;

    const auto& blocks = final.blocks();
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const RecognizedBlock& block = blocks[index];
        const Side& side = lookup(sides, block.id);
        if (block.type != "dialogue") {
            other_sides.emplace_back(block.id, side);
            // A block made up wholly of mark lines, such as a page mark in the middle of a speech,
            // neither closes the speech nor leaves a mark. A block without sources does not
            // qualify, since all_of alone would be true for an empty list.
            const bool transparent =
                !block.sources.empty() && std::all_of(block.sources.begin(), block.sources.end(),
                                                      [&](const SourceRange& r) { return mark_lines.count(r.source) > 0; });
            if (transparent) continue;
            since[side].insert(block.type == "stage_direction" ? "stage" : "text");
            open[side].reset();
            continue;
        }
        const BlockIdentity* identity = identities.find(block.id);
        if (!identity) throw KeyError(block.id);
        if (!identity->character_id) throw InvariantError();
        std::optional<std::u32string> hint;
        // The key uses the canonical hint, so two spellings with the same canonical form still
        // join. The speech itself keeps the hint as it was given.
        if (identity->speaker_hint) hint = canonical_text(*identity->speaker_hint);
        SpeakerKey key{*identity->character_id, hint, identity->occurrence_id};
        const auto position = static_cast<std::int64_t>(index);
        // Joining needs an open speech on the same side with the same character, hint and
        // occurrence. Two headers naming one character therefore start two speeches.
        if (!source.structure && open[side] && speeches[*open[side]].key == key && since[side].empty()) {
            Speech& speech = speeches[*open[side]];
            speech.blocks.push_back(&block);
            speech.last = position;
        } else {
            speeches.push_back(Speech{side, key, {&block}, position, since[side], identity->speaker_hint,
                                      *identity->character_id});
            open[side] = speeches.size() - 1;
            since[side].clear();
        }
        // In a mixed file a speech on one side ends the open speech on the other. Blocks in the
        // order source, target, source from one speaker give two source speeches, the second
        // marked "interleave".
        if (!two_files) {
            const Side& other = OTHER.at(side);
            since[other].insert("interleave");
            open[other].reset();
        }
    }

    std::vector<IntakeUnit> out;
    // Numbers stretches of neighbouring speeches that share side and character. On one side,
    // speakers A, A, B, A get runs 1, 1, 2, 3.
    std::int64_t run = 0;
    std::optional<std::pair<Side, std::string>> previous;
    for (const auto& speech : speeches) {
        std::u32string joined = pdf_block_text(speech.blocks.front()->text);
        for (std::size_t k = 1; k < speech.blocks.size(); ++k) {
            const RecognizedBlock& before = *speech.blocks[k - 1];
            const RecognizedBlock& after = *speech.blocks[k];
            const std::u32string next = pdf_block_text(after.text);
            // Blocks flow together only if the first ends its line, the second starts its line and
            // the margins suggest a wrap. Otherwise a line feed keeps them apart.
            const bool wrap = _ends_line(units, before) && _starts_line(units, after) &&
                              _wrapped(units, margins, before.id, after.id);
            joined += wrap ? reflow_separator(joined, next) : std::u32string(U"\n");
            joined += next;
        }
        const std::pair<Side, std::string> pair{speech.side, speech.character_id};
        if (!previous || *previous != pair) ++run;
        previous = pair;
        const std::string& first_id = speech.blocks.front()->id;
        const Unit& unit = *lookup(units, _unit_of(first_id));
        std::optional<std::string> hint;
        if (speech.hint) hint = text::to_utf8(*speech.hint);
        // The unit's order and id come from the first block, even when the speech runs on into
        // later units. With two files the side is put before the unit id, so equal ids from both
        // files stay distinct.
        ga::CoarseUnit coarse{text::to_utf8(joined),
                              speech.character_id,
                              0,
                              run,
                              speech.position,
                              unit.order,
                              two_files ? speech.side + ":" + unit.id : unit.id,
                              speech.marks,
                              hint,
                              speech.last};
        std::vector<std::string> members;
        for (const auto* block : speech.blocks) members.push_back(block->id);
        out.push_back(IntakeUnit{first_id, speech.side, speech.character_id, speech.hint, std::move(coarse),
                                 std::move(members), joined});
    }
    return {std::move(out), std::move(other_sides)};
}

// ---- intake --------------------------------------------------------------------------------

namespace {

// Writes the form that _unit_of and _view_range parse, so the three must change together: unit
// "u7" with 3 and 9 gives "block:u7:3:9".
std::string piece_id(const std::string& unit, std::int64_t low, std::int64_t high) {
    return "block:" + unit + ":" + std::to_string(low) + ":" + std::to_string(high);
}

}  // namespace

// Checks its input, cuts blocks into parts per unit, turns unclaimed speaker headers into text,
// merges that text with what follows, and projects the result. Issues are carried along by
// renaming the blocks they point at after each of the two cuts.
IntakePtr pdf_intake(const std::shared_ptr<const PreparedSource>& source, const Recognition& recognition,
                     const NameMap& source_names, const NameMap& target_names, const PdfIntakeOptions& options) {
    const auto* document = std::get_if<PdfDocumentPtr>(&source->document);
    // The recognition must carry a context equal to the source's own, because its offsets are
    // applied to the text of these units.
    if (!document || !*document || !source->context || !recognition.source_context ||
        !(*source->context == *recognition.source_context))
        throw std::invalid_argument("PDF bilingual intake requires its independently retained PDF source");
    const bool routing = static_cast<bool>(options.route);
    // The two flags are equal when both or neither are given, and both cases are refused.
    if (routing == options.fixed_side.has_value())
        throw std::invalid_argument("intake requires exactly one routing policy or file side");
    validate_projection(*source, recognition.projection);
    check_identity_names(source_names);
    check_identity_names(target_names);

    const SideOf side_of = _whole_line_side_of(options.route, options.fixed_side, options.whole_side);
    std::map<std::string, const Unit*> units;
    for (const auto& unit : source->units) units[unit.id] = &unit;
    std::map<std::string, Side> kept_sides;
    // emplace keeps the first side if a line occurs twice.
    for (const auto& [line, side] : _kept_sides(*source, side_of)) kept_sides.emplace(line, side);
    const IntakeViews views = _views(*source, recognition);
    const auto identity_table = recognition.identity_by_block();
    std::map<std::string, const Occurrence*> occurrences;
    std::map<std::string, std::u32string> labels;
    for (const auto& occurrence : recognition.occurrences) {
        occurrences[occurrence.id] = &occurrence;
        labels[occurrence.id] = occurrence.observed_label;
    }
    const auto routed_pieces = [&](const Unit& unit, std::int64_t start, std::u32string_view text) {
        if (!options.route) throw InvariantError();
        return unit_routed_pieces(unit, start, text, options.route, options.whole_side);
    };

    std::vector<RecognitionIssue> issues;
    // Speakers are settled anew below, so old UNRESOLVED_SPEAKER issues are dropped; a speaker
    // without a name gets UNCLASSIFIED_CONTENT instead.
    for (const auto& issue : recognition.issues)
        if (issue.code != "UNRESOLVED_SPEAKER") issues.push_back(issue);
    std::map<std::string, std::vector<ViewPart>> parts;
    std::vector<BlockIdentity> identities;
    std::map<std::string, Side> sides;
    std::map<std::string, std::vector<std::string>> issue_blocks;
    std::set<std::string> used;
    std::set<std::string> stage_text;

    for (const auto& block : recognition.blocks()) {
        const BlockRange* range = views.range_of(block.id);
        // Only blocks with a "line:" id may lack a range. The 5 skips that prefix to get the line
        // id; a line without a kept side is routed by its own text.
        if (!range) {
            if (block.id.rfind("line:", 0) != 0) throw std::invalid_argument("a recognized PDF block has no certified view");
            const auto kept = kept_sides.find(block.id.substr(5));
            sides[block.id] = kept != kept_sides.end() ? kept->second : side_of(block.text);
            continue;
        }
        const Unit& unit = *lookup(units, range->unit);
        const std::int64_t start = range->start;
        // The runs below are offsets into the block's text that get shifted by start, which is
        // right only if that text equals the unit's slice.
        if (unit.text.compare(static_cast<std::size_t>(start), static_cast<std::size_t>(range->end - start), block.text) != 0)
            throw std::invalid_argument("recognized PDF block text differs from its view");
        const auto runs = _block_runs(block.text, unit, start, options.route, options.fixed_side, options.whole_side);
        auto& unit_parts = parts[unit.id];
        for (const auto& [low, high] : runs.layout) unit_parts.emplace_back("layout", start + low, start + high);
        // Run offsets are relative to the block: with start 40, a run from 0 to 12 becomes the
        // piece 40 to 52.
        for (const auto& run : runs.runs) {
            const std::int64_t low = start + run.start;
            const std::int64_t high = start + run.end;
            const std::string id = piece_id(unit.id, low, high);
            sides[id] = run.side;
            issue_blocks[block.id].push_back(id);
            if (block.type != "dialogue") {
                BlockType type = block.type;
                // With a fixed side a stage direction enters the view as text, and its id is
                // remembered so that the intake can still report it as stage.
                if (options.fixed_side && type == "stage_direction") {
                    type = "text";
                    stage_text.insert(id);
                }
                unit_parts.emplace_back("block", low, high, id, type);
                continue;
            }
            const BlockIdentity* identity = identity_table.find(block.id);
            if (!identity) throw KeyError(block.id);
            std::optional<std::string> side_script;
            // A missing or empty map means no script is passed on. A map with entries must cover
            // the run's side, or lookup throws.
            if (options.side_scripts && !options.side_scripts->empty())
                side_script = lookup(*options.side_scripts, run.side);
            const auto [owner, candidate] = run_owner(*identity, side_script, labels);
            const Occurrence& occurrence = *lookup(occurrences, owner);
            const NameMap& names = run.side == "source" ? source_names : target_names;
            const auto character = names.find(label_key(occurrence.observed_label));
            // A label absent from the side's names turns the piece into text. Its occurrence is
            // not marked used here, so unless another piece claims it, the header becomes text as
            // well.
            if (character == names.end()) {
                unit_parts.emplace_back("block", low, high, id, "text");
                issues.push_back({"UNCLASSIFIED_CONTENT", unit.ordinal(), id});
                continue;
            }
            unit_parts.emplace_back("block", low, high, id, "dialogue", occurrence.id);
            used.insert(occurrence.id);
            identities.push_back(BlockIdentity{id, character->second, speaker_hint(occurrence.observed_label, false),
                                               candidate, occurrence.id});
        }
    }
    issues = issues_for_blocks(issues, issue_blocks);

    std::set<std::string> kept;
    // A header stays a header only if some dialogue piece claimed its occurrence. The others
    // become text blocks and are noted in kept, which starts the merging below.
    for (const auto& [key, range] : views.headers) {
        const auto& [unit_id, occurrence] = key;
        const auto [low, high] = range;
        if (used.count(occurrence)) {
            parts[unit_id].push_back(ViewPart::header(low, high, occurrence));
            continue;
        }
        const std::string id = piece_id(unit_id, low, high);
        kept.insert(id);
        parts[unit_id].emplace_back("block", low, high, id, "text");
        issues.push_back({"UNUSED_SPEAKER_HEADER", lookup(units, unit_id)->ordinal(), id});
    }

    std::map<std::string, std::vector<std::string>> remap;
    std::vector<UnitView> new_views;
    for (const auto& unit : source->units) {
        std::vector<ViewPart> ordered;
        if (const auto found = parts.find(unit.id); found != parts.end()) ordered = found->second;
        if (const auto found = views.layout.find(unit.id); found != views.layout.end())
            ordered.insert(ordered.end(), found->second.begin(), found->second.end());
        // The merge looks at neighbours, so parts must be in text order first; parts with the same
        // start keep their insertion order.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const ViewPart& x, const ViewPart& y) { return x.start < y.start; });
        std::vector<ViewPart> merged;
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            const ViewPart& part = ordered[i];
            if (part.kind != "block" || !part.block || !kept.count(*part.block)) {
                merged.push_back(part);
                continue;
            }
            std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> originals{{*part.block, part.start, part.end}};
            const std::int64_t merged_start = part.start;
            std::int64_t merged_end = part.end;
            // Absorbs the text blocks after a kept header, passing over layout, up to the first
            // part of another kind. A header 0 to 4, layout 4 to 5 and text 5 to 20 become one
            // stretch 0 to 20.
            std::size_t following = i + 1;
            while (true) {
                while (following < ordered.size() && ordered[following].kind == "layout") ++following;
                if (following >= ordered.size() || ordered[following].kind != "block" || ordered[following].type != "text")
                    break;
                const ViewPart& absorbed = ordered[following];
                if (!absorbed.block) throw InvariantError();
                originals.emplace_back(*absorbed.block, absorbed.start, absorbed.end);
                merged_end = absorbed.end;
                // Moving i to the absorbed part keeps it and the layout before it from being
                // emitted again. Layout after the last absorbed part is still ahead of i and is
                // kept.
                i = following;
                ++following;
            }
            const std::u32string text = unit.text.substr(static_cast<std::size_t>(merged_start),
                                                         static_cast<std::size_t>(merged_end - merged_start));
            IntakeRuns runs;
            // The joined stretch is split by side again, since the header and its text were first
            // cut apart from each other.
            if (options.fixed_side) runs.runs.push_back({0, static_cast<std::int64_t>(text.size()), *options.fixed_side});
            else runs = bilingual_runs(text, routed_pieces(unit, merged_start, text));
            if (unit.structure) runs = _native_lf_payload(text, runs);
            for (const auto& [low, high] : runs.layout) merged.emplace_back("layout", merged_start + low, merged_start + high);
            std::vector<ViewPart> rerouted;
            for (const auto& run : runs.runs) {
                const std::int64_t low = merged_start + run.start;
                const std::int64_t high = merged_start + run.end;
                const std::string id = piece_id(unit.id, low, high);
                sides[id] = run.side;
                rerouted.emplace_back("block", low, high, id, "text");
            }
            for (const auto& [id, low, high] : originals) {
                std::vector<std::string> covering;
                // Half-open ranges overlap by this test. With new pieces 0 to 12 and 12 to 20, an
                // original 5 to 20 maps to both and an original 0 to 4 to the first alone.
                for (const auto& piece : rerouted)
                    if (piece.start < high && piece.end > low) covering.push_back(*piece.block);
                remap[id] = covering;
            }
            merged.insert(merged.end(), rerouted.begin(), rerouted.end());
        }
        new_views.push_back(unit.view.with_parts(std::move(merged)));
    }

    const auto projected = project(*source->inventory, new_views);
    const auto projection =
        source->structure ? _structure_presentation(*source, *projected) : _pdf_presentation(*source, *projected);
    // Needed a second time because issues raised above may name pieces that the merge has
    // replaced.
    issues = issues_for_blocks(issues, remap);
    Recognition final{recognition.source_context, projection, std::move(identities), std::move(issues),
                      recognition.unavailable_source_count, recognition.occurrences};
    remember_projection(*source, final.projection);
    auto [intake_units, other_sides] = _speech_units(*source, final, sides, options.fixed_side.has_value());
    std::set<std::string> stage;
    // Keeps only ids that are still blocks of the final recognition, as a merge can replace a
    // remembered piece.
    for (const auto& block : final.blocks())
        if (stage_text.count(block.id)) stage.insert(block.id);
    // Moving final is possible only now: _speech_units pointed into its blocks, but the units it
    // returned hold their own strings.
    return std::make_shared<const BilingualIntake>(BilingualIntake{source, std::move(final), std::move(intake_units),
                                                                   std::move(other_sides), std::move(stage)});
}

}  // namespace leafmill::v11
