/*
 * Turns aligned groups of one or two intakes into a validated authoring document and keeps, for
 * each output block, the origins it was made from. The languages, ledgers, characters and coverage
 * of the pairing are checked before a block is built. Dialogue blocks then come from the groups
 * and the remaining blocks from each file; recognition issues follow, since they need the new
 * block ids. A block and its origins travel as one item through the ordering, so both lists end up
 * index-aligned. The location queries walk these lists in step and find a place through the
 * identity of the origin's intake.
 */
#include "app/leafmill/v11/bilingual_application.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/joins.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/verification.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace leafmill::v11 {

namespace {

using Position = std::pair<std::int64_t, std::int64_t>;

Json text_json(std::u32string_view value) { return Json(text::to_utf8(value)); }

// The source document's base name; both files of an import carry the source file's.
std::string basename_of(const PreparedSource& source) {
    if (const auto* word = std::get_if<DocxDocumentPtr>(&source.document)) return (*word)->source.basename;
    return std::get<PdfDocumentPtr>(source.document)->source.basename;
}

bool is_pdf(const PreparedSource& source) { return std::holds_alternative<PdfDocumentPtr>(source.document); }

const docx::DocumentIR& word_document(const PreparedSource& source) {
    const auto* word = std::get_if<DocxDocumentPtr>(&source.document);
    if (!word) throw InvariantError();
    return **word;
}

// The lowest position among the origins, or among those of one file. A filter that matches no
// origin leaves the maximum pair as the result, so _ordered asks holds before it filters.
Position smallest(const std::vector<OutputOrigin>& origins, std::optional<bool> translation_file = std::nullopt) {
    if (origins.empty()) throw std::invalid_argument("an output item without origins has no position");
    Position best{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
    for (const auto& origin : origins)
        if (!translation_file || origin.translation_file == *translation_file)
            best = std::min(best, origin.source_position);
    return best;
}

bool holds(const std::vector<OutputOrigin>& origins, bool translation_file) {
    return std::any_of(origins.begin(), origins.end(),
                       [&](const OutputOrigin& o) { return o.translation_file == translation_file; });
}

// Walks the blocks and their origins in step; they must pair exactly.
template <class F>
void strict_pairs(const Json& blocks, const std::vector<std::vector<OutputOrigin>>& origins, F each) {
    if (blocks.size() != origins.size()) throw std::invalid_argument("blocks and origins differ in length");
    for (std::size_t i = 0; i < origins.size(); ++i) each(blocks[i], origins[i]);
}

}  // namespace

// U+FEFF counts as blank along with white space, so a text made only of that mark has nothing to
// show.
bool nonblank(std::u32string_view value) {
    for (const char32_t c : value)
        if (c != U'\uFEFF' && !text::is_whitespace(c)) return true;
    return false;
}

// Turns the sides that support each record into lists of record indexes, with "target" filed under
// "translation". Supports {source} and {source, target} give source [0, 1] and translation [1].
SideIndexes _sides_of(const std::vector<std::set<Side>>& supports) {
    SideIndexes out{{"source", {}}, {"translation", {}}};
    for (std::size_t i = 0; i < supports.size(); ++i) {
        if (supports[i].count("source")) out["source"].push_back(static_cast<std::int64_t>(i));
        if (supports[i].count("target")) out["translation"].push_back(static_cast<std::int64_t>(i));
    }
    return out;
}

// Builds the side indexes too and drops them; a caller that needs both parts should call
// located_sources once.
nlohmann::ordered_map<std::string, std::vector<Json>> AppliedBilingualDocument::source_locations() const {
    return located_sources().first;
}

// stage_text holds ids of recognised blocks while the result holds output ids, so the test goes
// through the block's origin. Only a "text" block with exactly one origin qualifies.
std::set<std::string> AppliedBilingualDocument::recognized_stage_directions() const {
    std::set<std::string> out;
    strict_pairs(document.at("blocks"), origins, [&](const Json& block, const std::vector<OutputOrigin>& from) {
        if (block.at("type") != "text" || from.size() != 1) return;
        if (from.front().intake->stage_text.count(from.front().block_id()))
            out.insert(block.at("id").get<std::string>());
    });
    return out;
}

namespace {

// The intakes of the groups, each filed once under its identity.
std::vector<const BilingualIntake*> files_of(const BilingualGroups& groups) {
    // A one-file import holds the same intake object on both sides, so comparing the pointers
    // keeps it from being indexed twice.
    std::vector<const BilingualIntake*> out{groups.source.get()};
    if (groups.target.get() != groups.source.get()) out.push_back(groups.target.get());
    return out;
}

// The key is the intake's address: an equal copy of an intake is not found and counts as a broken
// invariant.
template <class Index>
const Index& filed(const std::map<const BilingualIntake*, Index>& by_file, const OutputOrigin& origin) {
    const auto found = by_file.find(origin.intake.get());
    if (found == by_file.end()) throw InvariantError();  // an intake of no group
    return found->second;
}

}  // namespace

// Paragraphs are indexed per file, so an id is looked up only in the document its origin came
// from. The format of the source file picks the branch for both files.
Located AppliedBilingualDocument::located_sources() const {
    if (is_pdf(*groups.source->source)) return _pdf_locations();
    std::map<const BilingualIntake*, std::unordered_map<std::string, const docx::IRParagraph*>> paragraphs_by_file;
    for (const auto* file : files_of(groups)) {
        auto& index = paragraphs_by_file[file];
        for (const auto& paragraph : word_document(*file->source).blocks) index[paragraph.id] = &paragraph;
    }
    Located out;
    strict_pairs(document.at("blocks"), origins, [&](const Json& block, const std::vector<OutputOrigin>& from) {
        const std::string id = block.at("id").get<std::string>();
        std::vector<Json> records;
        std::vector<std::set<Side>> supports;
        // Maps file and paragraph to the index of its record. When one paragraph was cut into a
        // source run and a target run of the same output block, the second run adds only its side:
        // there is one record, and index 0 is listed under both sides.
        std::map<std::pair<bool, std::string>, std::size_t> seen;
        for (const auto& origin : from) {
            const auto& paragraphs = filed(paragraphs_by_file, origin);
            for (const auto& range : origin.block->sources) {
                const auto key = std::make_pair(origin.translation_file, range.source);
                if (const auto found = seen.find(key); found != seen.end()) {
                    supports[found->second].insert(origin.side);
                    continue;
                }
                const auto found = paragraphs.find(range.source);
                if (found == paragraphs.end()) throw KeyError(range.source);
                const auto* paragraph = found->second;
                Json record = Json::object();
                record["format"] = "docx";
                record["blockId"] = paragraph->id;
                record["ordinal"] = paragraph->ordinal;
                record["part"] = paragraph->source_locator.part;
                record["path"] = paragraph->source_locator.path;
                record["nativeParaId"] = paragraph->source_locator.native_para_id
                                             ? Json(*paragraph->source_locator.native_para_id)
                                             : Json(nullptr);
                // This is the text of the recognised block that reached the paragraph first, not
                // the paragraph's own text; later origins on the same paragraph do not change it.
                record["sourceText"] = text_json(origin.block->text);
                if (origin.translation_file) record["file"] = "translation";
                // Taken before the push, so the size is the index the new record is about to get.
                seen[key] = records.size();
                records.push_back(std::move(record));
                supports.push_back({origin.side});
            }
        }
        out.first[id] = std::move(records);
        out.second[id] = _sides_of(supports);
    });
    return out;
}

// Finds places span by span: each source range names a line, and the spans of that line which the
// range touches become records. Unlike the Word branch, repeats are recognised by the content of
// the record and not by a source id.
Located AppliedBilingualDocument::_pdf_locations() const {
    using Line = std::pair<std::int64_t, const pdf::PdfLine*>;
    std::map<const BilingualIntake*, std::unordered_map<std::string, Line>> lines_by_file;
    for (const auto* file : files_of(groups)) {
        const auto* pdf_document = std::get_if<PdfDocumentPtr>(&file->source->document);
        if (!pdf_document) throw InvariantError();
        auto& index = lines_by_file[file];
        for (const auto& page : (*pdf_document)->pages)
            for (const auto& text_block : page->blocks)
                for (const auto& line : text_block->lines) index[line->id] = {page->ordinal, line.get()};
    }
    Located out;
    strict_pairs(document.at("blocks"), origins, [&](const Json& block, const std::vector<OutputOrigin>& from) {
        const std::string id = block.at("id").get<std::string>();
        std::vector<Json> records;
        std::vector<std::set<Side>> supports;
        for (const auto& origin : from) {
            const auto& lines = filed(lines_by_file, origin);
            for (const auto& range : origin.block->sources) {
                const auto found = lines.find(range.source);
                if (found == lines.end()) throw KeyError(range.source);
                const auto& [page, line] = found->second;
                for (const auto& span : line->spans) {
                    // Both intervals are half open. A range 5 to 9 takes a span 8 to 12, but not a
                    // span 9 to 12, which merely begins where the range ends.
                    if (!(range.start < span->text_end && span->text_start < range.end)) continue;
                    Json record = Json::object();
                    record["format"] = "pdf";
                    record["pageIndex"] = page;
                    // A span without a box gives null here and "none" below, so all such spans of
                    // one page and file fall together into a single record.
                    record["bbox"] = span->bbox ? Json::array({span->bbox->x0, span->bbox->y0, span->bbox->x1,
                                                              span->bbox->y1})
                                                : Json(nullptr);
                    record["mappingPrecision"] = span->bbox ? "span" : "none";
                    // Must be set before the search below, so that equal boxes in the two files
                    // stay separate records.
                    if (origin.translation_file) record["file"] = "translation";
                    // Records compare whole: equal boxes of one page and file are one place.
                    auto same = std::find(records.begin(), records.end(), record);
                    if (same == records.end()) {
                        records.push_back(std::move(record));
                        supports.emplace_back();
                        // The push may have moved the storage, so the iterator is taken anew.
                        // supports grows in the same step to keep its indexes equal to those of
                        // records.
                        same = records.end() - 1;
                    }
                    supports[static_cast<std::size_t>(same - records.begin())].insert(origin.side);
                }
            }
        }
        out.first[id] = std::move(records);
        out.second[id] = _sides_of(supports);
    });
    return out;
}

// Sorts keys paired with indexes and moves the items only afterwards, so no key is computed from
// an item already moved away. One file sorts by lowest source position. With two files, positions
// of the translation file are not comparable with those of the source, so blocks that hold both
// files serve as links between the two orders.
std::vector<OutputItem> _ordered(std::vector<OutputItem> items, const BilingualGroups& groups) {
    if (!groups.two_files) {
        // Each key once, before sorting.
        std::vector<std::pair<Position, std::size_t>> keys;
        for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(smallest(items[i].second), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<OutputItem> out;
        for (const auto& [key, index] : keys) out.push_back(std::move(items[index]));
        return out;
    }
    std::vector<std::pair<Position, Position>> links;  // (translation position, source position)
    for (const auto& [block, origins] : items)
        if (holds(origins, true) && holds(origins, false))
            links.emplace_back(smallest(origins, true), smallest(origins, false));
    std::sort(links.begin(), links.end());
    // Each anchor is the lowest source position of its own link and all later ones, which keeps
    // anchors ascending even where links cross. Links 1 to 4, 2 to 2 and 3 to 6 give the anchors
    // 2, 2 and 6, so a translation-only block at 0 goes ahead of source position 2.
    std::vector<Position> anchors(links.size());
    for (std::size_t k = links.size(); k-- > 0;)
        anchors[k] = k + 1 < links.size() ? std::min(links[k].second, anchors[k + 1]) : links[k].second;
    const auto& source = *groups.source->source;
    // Counted in the unit that origin_of uses for positions: recognised blocks for PDF, paragraphs
    // for Word. It supplies the key of translation-only blocks that no link follows.
    const auto count = is_pdf(source) ? static_cast<std::int64_t>(groups.source->recognition.blocks().size())
                                      : static_cast<std::int64_t>(word_document(source).blocks.size());
    using Key = std::tuple<Position, int, Position>;
    // The middle number breaks ties: a translation-only block (0) precedes the source block (1)
    // whose position it borrowed. The last part keeps translation-only blocks that share an anchor
    // in the order of their own file.
    const auto key_of = [&](const std::vector<OutputOrigin>& origins) -> Key {
        if (holds(origins, false)) return {smallest(origins, false), 1, {0, 0}};
        const Position own = smallest(origins);
        // Links ascend by translation position, so the first one beyond this block is the nearest
        // that follows it.
        for (std::size_t k = 0; k < links.size(); ++k)
            if (links[k].first > own) return {anchors[k], 0, own};
        return {{count + 1, 0}, 0, own};
    };
    std::vector<std::pair<Key, std::size_t>> keys;
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i].second), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<OutputItem> out;
    for (const auto& [key, index] : keys) out.push_back(std::move(items[index]));
    return out;
}

// The groups name their units by index into the two side lists, and those units name recognised
// blocks by id; both steps are resolved here. Nothing is returned unless the finished document
// passes validation.
AppliedBilingualDocument apply_bilingual(const BilingualGroups& groups, const std::vector<BilingualCharacter>& characters,
                                         const std::string& source_language, const std::string& target_language) {
    const auto& validation = authoring_validation();
    if (!validation.language_validator().is_valid(Json(source_language)) ||
        !validation.language_validator().is_valid(Json(target_language)))
        throw EditorDocumentApplicationError("invalid bilingual language");

    // For one file the target is the source again, so listing it once keeps its blocks and issues
    // from being output twice.
    std::vector<IntakePtr> files{groups.source};
    if (groups.two_files) files.push_back(groups.target);
    for (const auto& file : files) {
        // Both contexts must be present and equal; a context missing on either side is treated
        // like a mismatch.
        if (!file->source->context || !file->recognition.source_context ||
            !(*file->source->context == *file->recognition.source_context))
            throw EditorDocumentApplicationError("bilingual intake ledger or source mismatch");
        // Only std::invalid_argument is translated into the application error; exceptions of
        // unrelated types pass through.
        try {
            validate_projection(*file->source, file->recognition.projection);
        } catch (const std::invalid_argument&) {
            throw EditorDocumentApplicationError("bilingual intake ledger or source mismatch");
        }
    }

    std::set<std::string> keys;
    for (const auto& character : characters) {
        keys.insert(character.key);
        // Names must already be in the form roster_name gives them. They are compared and refused,
        // not corrected, so the document shows exactly what was passed in.
        bool roster_form = roster_name(character.display_name) == character.display_name;
        for (const auto& alias : character.aliases) roster_form = roster_form && roster_name(alias) == alias;
        if (!roster_form) throw EditorDocumentApplicationError("invalid bilingual character metadata");
    }
    // The set drops repeated keys, so a smaller size means that two characters share one. The id
    // table below would otherwise silently keep only one id for both.
    if (keys.size() != characters.size()) throw EditorDocumentApplicationError("invalid bilingual character metadata");
    std::map<std::string, std::string> character_ids;
    // The document refers to characters by fresh ids; the keys serve only to match the units of
    // this import.
    for (const auto& character : characters) character_ids[character.key] = fresh_source_token();

    // The group indexes count within these lists, not within `units`, so the lists must keep the
    // order that side returns.
    const auto a = groups.source->side("source");
    const auto b = groups.target->side("target");
    // Sorted, the indexes must read 0, 1, 2 and so on up to count. For a count of 3, {0, 2, 2}
    // fails at position 1, and a list of another length fails at once. This also guarantees that
    // the later lookups by index are in range.
    const auto covers = [](const std::vector<std::size_t>& seen, std::size_t count) {
        std::vector<std::size_t> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.size() != count) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (sorted[i] != i) return false;
        return true;
    };
    std::vector<std::size_t> seen_a, seen_b;
    for (const auto& group : groups.groups) {
        seen_a.insert(seen_a.end(), group.source.begin(), group.source.end());
        seen_b.insert(seen_b.end(), group.target.begin(), group.target.end());
    }
    if (!covers(seen_a, a.size()) || !covers(seen_b, b.size()))
        throw EditorDocumentApplicationError("pairing does not cover every intake unit exactly once");

    const bool pdf = is_pdf(*groups.source->source);
    std::map<const BilingualIntake*, std::unordered_map<std::string, const RecognizedBlock*>> native_blocks;
    // Ordinals say where an issue is reported, orders where a block is placed. For PDF these
    // differ: a page ordinal against the block's index in the recognition. Word uses the paragraph
    // ordinal for both, so orders stay unfilled there.
    std::map<const BilingualIntake*, std::unordered_map<std::string, std::int64_t>> ordinals_by_file;
    std::map<const BilingualIntake*, std::unordered_map<std::string, std::int64_t>> orders_by_file;
    for (const auto& file : files) {
        auto& natives = native_blocks[file.get()];
        const auto& blocks = file->recognition.blocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) natives[blocks[i].id] = &blocks[i];
        auto& ordinals = ordinals_by_file[file.get()];
        if (pdf) {
            for (const auto& [id, ordinal] : source_ordinals(*file->source)) ordinals[id] = ordinal;
            auto& orders = orders_by_file[file.get()];
            for (std::size_t i = 0; i < blocks.size(); ++i) orders[blocks[i].id] = static_cast<std::int64_t>(i);
        } else {
            for (const auto& paragraph : word_document(*file->source).blocks) ordinals[paragraph.id] = paragraph.ordinal;
        }
    }

    std::vector<ApplicationIssue> issues;
    // Maps translation-file flag and recognised block id to the output block id. The groups and
    // the other blocks both fill it, and the issues of a file read it last.
    std::map<std::pair<bool, std::string>, std::string> remapped;
    std::vector<OutputItem> items;

    const auto origin_of = [&](const IntakePtr& file, const std::string& block_id, const Side& side,
                               bool translation_file) {
        const RecognizedBlock* block = native_blocks.at(file.get()).at(block_id);
        Position position{0, 0};
        if (pdf) {
            position = {orders_by_file.at(file.get()).at(block_id), 0};
        } else {
            if (block->sources.empty()) throw InvariantError();
            const auto& ordinals = ordinals_by_file.at(file.get());
            // The flag is needed because the initial position {0, 0} would beat every real
            // candidate. With it, ranges at paragraph 7 from 0 and paragraph 6 from 12 give the
            // position {6, 12}.
            bool first = true;
            for (const auto& range : block->sources) {
                const Position candidate{ordinals.at(range.source), range.start};
                if (first || candidate < position) position = candidate;
                first = false;
            }
        }
        return OutputOrigin{file, block, position, translation_file, side};
    };
    // PDF text is made canonical first and then plain; the counts of what was removed and added
    // are not kept here.
    const auto text_of = [&](const RecognizedBlock& block) {
        auto out = canonical_text(block.text);
        if (pdf) {
            CountMap removed, added;
            out = pdf_plain_text(out, removed, added);
        }
        return out;
    };
    // A unit that carries its own text is used as it stands, without passing through text_of.
    // Otherwise the first block's text stands for the unit.
    const auto unit_text = [&](const IntakeUnit& unit, const std::vector<OutputOrigin>& origins) {
        if (unit.text) return *unit.text;
        return text_of(*origins.at(0).block);
    };
    // Adds at most one issue per origin, even if both text and hint changed. The recognised text
    // is compared with its canonical form alone, so the plain-text step for PDF does not raise
    // this issue by itself.
    const auto changed = [&](const OutputOrigin& origin, const std::string& block_id,
                             const std::optional<std::u32string>& hint) {
        const bool text_changed = origin.block->text != canonical_text(origin.block->text);
        const bool hint_changed = hint && *hint != canonical_text(*hint);
        if (!text_changed && !hint_changed) return;
        std::optional<std::int64_t> ordinal;
        // A PDF block takes the page ordinal of its first source range. With no range, or one that
        // has no ordinal, the issue is still written, but without a position.
        if (pdf) {
            if (!origin.block->sources.empty()) {
                const auto& ordinals = ordinals_by_file.at(origin.intake.get());
                if (const auto found = ordinals.find(origin.block->sources.front().source); found != ordinals.end())
                    ordinal = found->second;
            }
        } else {
            ordinal = origin.source_position.first;
        }
        issues.push_back({"NFC_CANONICALIZATION", ordinal, block_id});
    };

    for (const auto& group : groups.groups) {
        // The coverage check sorted its own copies, so the order inside a group has to be checked
        // here, before the texts are joined in that order.
        if (!std::is_sorted(group.source.begin(), group.source.end()) ||
            !std::is_sorted(group.target.begin(), group.target.end()))
            throw EditorDocumentApplicationError("pairing constituents are not in source order");
        std::vector<const IntakeUnit*> source_units, target_units;
        for (const auto i : group.source) source_units.push_back(&a.at(i));
        for (const auto j : group.target) target_units.push_back(&b.at(j));
        // bilingual_group decides on all members of both sides together, and its decision also
        // supplies the two speaker hints written below.
        std::vector<IntakeJoinFacts> membership;
        for (const auto* unit : source_units) membership.push_back({"source", unit->character_id, unit->hint});
        for (const auto* unit : target_units) membership.push_back({"target", unit->character_id, unit->hint});
        const auto decision = bilingual_group(membership);
        // An empty group is refused here, which is what makes reading front() below valid.
        if (membership.empty() || !decision.admissible)
            throw EditorDocumentApplicationError("pairing violates character/hint admissibility");
        // The first member's character is written for the whole group and must be the key of a
        // character passed in.
        const auto& named = membership.front().character;
        const auto character = named ? character_ids.find(*named) : character_ids.end();
        if (character == character_ids.end())
            throw EditorDocumentApplicationError("pairing names an unconfirmed character");

        std::vector<std::vector<OutputOrigin>> source_origins, target_origins;
        std::vector<OutputOrigin> origins;
        for (const auto* unit : source_units) {
            auto& list = source_origins.emplace_back();
            for (const auto& id : unit->block_ids()) list.push_back(origin_of(groups.source, id, "source", false));
            origins.insert(origins.end(), list.begin(), list.end());
        }
        for (const auto* unit : target_units) {
            auto& list = target_origins.emplace_back();
            // The file flag is set only for a two-file import. In a one-file import the side is
            // "target" while the flag stays false, so side and file must not be taken for each
            // other.
            for (const auto& id : unit->block_ids())
                list.push_back(origin_of(groups.target, id, "target", groups.two_files));
            origins.insert(origins.end(), list.begin(), list.end());
        }
        const std::string block_id = fresh_source_token();
        // One line break goes between units, not between the blocks inside a unit: units "Oui."
        // and "Non." become "Oui.\nNon.", and no units give an empty text.
        const auto joined = [&](const std::vector<const IntakeUnit*>& units,
                                const std::vector<std::vector<OutputOrigin>>& lists) {
            std::u32string out;
            for (std::size_t k = 0; k < units.size(); ++k) {
                if (k) out += U'\n';
                out += unit_text(*units[k], lists[k]);
            }
            return out;
        };
        Json block = Json::object();
        block["id"] = block_id;
        block["type"] = "dialogue";
        block["character_id"] = character->second;
        block["source_text"] = text_json(joined(source_units, source_origins));
        // Null tells a speech with no translation unit apart from one whose translation text is
        // empty.
        if (target_units.empty()) {
            block["translation"] = nullptr;
        } else {
            block["translation"] = Json::object({{"text", text_json(joined(target_units, target_origins))}});
        }
        if (decision.speaker_hint) block["speaker_hint"] = text_json(*decision.speaker_hint);
        if (decision.translation_speaker_hint)
            block["translation_speaker_hint"] = text_json(*decision.translation_speaker_hint);
        // Points each recognised block of the group at the one output block. The unit's hint is
        // examined again for every block of the unit, so a changed hint is noted once per member
        // block.
        const auto note = [&](const std::vector<const IntakeUnit*>& units,
                              const std::vector<std::vector<OutputOrigin>>& lists) {
            for (std::size_t k = 0; k < units.size(); ++k)
                for (const auto& origin : lists[k]) {
                    remapped[{origin.translation_file, origin.block_id()}] = block_id;
                    changed(origin, block_id, units[k]->hint);
                }
        };
        note(source_units, source_origins);
        note(target_units, target_origins);
        items.emplace_back(std::move(block), std::move(origins));
    }

    for (const auto& file : files) {
        const bool translation_file = groups.two_files && file == groups.target;
        std::unordered_map<std::string, Side> side_table;
        for (const auto& [id, side] : file->other_sides) side_table[id] = side;
        for (const auto& recognized : file->recognition.blocks()) {
            // Dialogue reaches the output only through the groups above; every other block makes
            // exactly one output block.
            if (recognized.type == "dialogue") continue;
            const auto found = side_table.find(recognized.id);
            // The intake must have assigned a side to each block that is not dialogue; a gap stops
            // the application instead of defaulting to a side.
            if (found == side_table.end()) throw KeyError(recognized.id);
            Side side = found->second;
            const auto output = text_of(recognized);
            // A blank text is kept as a source block with a null translation, not as a translation
            // that shows nothing. The changed side is also the one stored in the origin.
            if (side == "target" && !nonblank(output)) side = "source";
            const std::string block_id = fresh_source_token();
            Json block = Json::object();
            block["id"] = block_id;
            block["type"] = recognized.type;
            // A target block has no source counterpart, so its source text is empty and its own
            // text goes into the translation.
            block["source_text"] = side == "target" ? Json("") : text_json(output);
            block["translation"] = side == "target" ? Json::object({{"text", text_json(output)}}) : Json(nullptr);
            auto origin = origin_of(file, recognized.id, side, translation_file);
            changed(origin, block_id, std::nullopt);
            remapped[{translation_file, recognized.id}] = block_id;
            items.emplace_back(std::move(block), std::vector<OutputOrigin>{std::move(origin)});
        }
        // Runs after this file's other blocks, because an issue may name any of them. Blocks made
        // from several recognised ones collect all their issues under one id, and an issue without
        // a block stays without one.
        for (const auto& issue : file->recognition.issues) {
            std::optional<std::string> written;
            if (issue.block_id) {
                const auto found = remapped.find({translation_file, *issue.block_id});
                if (found == remapped.end()) throw KeyError(*issue.block_id);
                written = found->second;
            }
            issues.push_back({issue.code, issue.source_ordinal, written});
        }
    }

    // Issues refer to blocks by id and not by index, so reordering at this late point leaves them
    // valid.
    items = _ordered(std::move(items), groups);

    const std::string stamp = _timestamp(std::chrono::system_clock::now());
    const std::string name = text::to_utf8(canonical_text(text::to_u32(basename_of(*groups.source->source))));
    // Only the last extension is cut: "acte.v2.docx" gives the title "acte.v2", and a name without
    // a dot is used whole.
    const auto dot = name.rfind('.');
    Json document = Json::object();
    document["document_id"] = fresh_source_token();
    document["schema_version"] = "2";
    document["revision"] = 0;
    document["title"] = dot == std::string::npos ? name : name.substr(0, dot);
    document["source_language"] = source_language;
    document["target_language"] = target_language;
    document["ai_translation"] = false;
    document["created_at"] = stamp;
    document["updated_at"] = stamp;
    document["imported_from"] = Json::object({{"filename", name}, {"format", pdf ? "pdf" : "docx"}});
    Json listed = Json::array();
    for (const auto& character : characters) {
        Json aliases = Json::array();
        // Starting with the display name drops an alias that repeats it as well as repeats among
        // the aliases, in the order given. ANNA with the aliases ANNA, NINA, NINA keeps only NINA.
        std::set<std::u32string> taken{character.display_name};
        for (const auto& alias : character.aliases)
            if (taken.insert(alias).second) aliases.push_back(text_json(alias));
        Json entry = Json::object();
        entry["id"] = character_ids.at(character.key);
        entry["display_name"] = text_json(character.display_name);
        entry["aliases"] = std::move(aliases);
        listed.push_back(std::move(entry));
    }
    document["characters"] = std::move(listed);
    Json blocks = Json::array();
    std::vector<std::vector<OutputOrigin>> origins;
    // Block and origins leave the pair at the same index, which strict_pairs and the location
    // queries rely on.
    for (auto& [block, from] : items) {
        blocks.push_back(std::move(block));
        origins.push_back(std::move(from));
    }
    document["blocks"] = std::move(blocks);

    // Comes after ordering and the character list, so what is checked is the document as it will
    // be returned.
    validation.validate_document(document);

    // Issues were gathered from the groups first and then file by file; sorting makes their order
    // independent of that.
    std::stable_sort(issues.begin(), issues.end(),
                     [](const ApplicationIssue& x, const ApplicationIssue& y) { return x.sort_key() < y.sort_key(); });
    return AppliedBilingualDocument{std::move(document), std::move(issues), std::move(origins), groups};
}

}  // namespace leafmill::v11
