/*
 * Builds the JSON preview of a prepared source from a trial recognition in which speaker
 * candidates stay unresolved. The recognized blocks and occurrences are sorted into facets, each
 * with a count taken over its full list and a few spread examples with excerpts and block ids. A
 * Locations object, built over the source first, turns source ranges into those ids; on the PDF
 * path it also records the rectangles of each id as it resolves it. The closing PDF step reads
 * these rectangles back, so an id must have been resolved through the same object before it can be
 * looked up.
 */
#include "app/leafmill/v11/preview.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/plausibility.h"
#include "app/leafmill/v11/verification.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace leafmill::v11 {

namespace {

Json rectangle(std::int64_t page, const pdf::BBox& box) {
    Json out = Json::object();
    out["pageIndex"] = page;
    out["bbox"] = Json::array({box.x0, box.y0, box.x1, box.y1});
    return out;
}

// Goes by the document the variant holds, while render_preview decides on writing locations by the
// profile's source_format.
bool is_word(const PreparedSource& source) { return std::holds_alternative<DocxDocumentPtr>(source.document); }

}  // namespace

// The constructor of Locations only tests whether a value is present, so a structure with index 0
// still counts as located.
std::optional<std::int64_t> _structure_index(const Unit& unit) {
    if (!unit.structure) return std::nullopt;
    return unit.structure->index;
}

// Sorts the indexes, drops duplicates and joins neighbours into runs, so the id does not depend on
// the order in which units were found. For example 5, 3, 4, 4, 9 becomes "pdu:3-5,9".
std::string _unit_id(const std::vector<std::int64_t>& indexes) {
    const std::set<std::int64_t> values(indexes.begin(), indexes.end());
    // This is where a PDF range that overlaps no located unit ends: ranges passes an empty list
    // and the preview fails.
    if (values.empty()) throw std::invalid_argument("preview has no certified unit location");
    std::string out = "pdu:";
    auto it = values.begin();
    bool first_run = true;
    while (it != values.end()) {
        const std::int64_t start = *it;
        std::int64_t end = start;
        ++it;
        while (it != values.end() && *it == end + 1) end = *it++;
        if (!first_run) out += ",";
        first_run = false;
        out += std::to_string(start);
        if (end != start) out += "-" + std::to_string(end);
    }
    return out;
}

// The tables hold raw pointers into the source's units and PDF pages, so the source must outlive
// this object and its unit list must not change meanwhile.
Locations::Locations(const PreparedSource& source, Tick tick) : source(source) {
    for (std::size_t i = 0; i < source.units.size(); ++i) {
        const Unit& unit = source.units[i];
        if (tick) {
            tick(unit.view.slices.empty() ? std::nullopt : std::optional<std::string>(unit.view.slices.front().source));
        }
        // Units without a location are entered here too. Looking up such a unit on the PDF path
        // therefore succeeds at first and fails later, in ranges.
        by_id[unit.id] = &unit;
        // Units reach by_source only with a pdf part or a structure. ranges relies on this when it
        // dereferences the structure of a unit that has no pdf part.
        if (unit.pdf || _structure_index(unit))
            for (const auto& slice : unit.view.slices)
                by_source[slice.source].emplace_back(static_cast<std::int64_t>(i), &unit, slice);
    }
    // Word ids are the source names themselves, so the line table below is needed for PDF alone.
    if (is_word(source)) return;
    for (const auto& page : std::get<PdfDocumentPtr>(source.document)->pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) {
                if (tick) tick(line->id);
                native_lines[line->id] = NativeLine{page.get(), block.get(), line.get()};
            }
}

// For Word this returns the distinct source names in order of first appearance and records no
// rectangles. For PDF it returns exactly one id covering all the parts, or throws, and stores the
// rectangles of that id in locations.
std::vector<std::string> Locations::ranges(const std::vector<SourceRange>& parts) {
    if (is_word(source)) {
        std::vector<std::string> out;
        for (const auto& part : parts)
            if (std::find(out.begin(), out.end(), part.source) == out.end()) out.push_back(part.source);
        return out;
    }
    const std::set<std::string> uncertified(source.uncertified_lines.begin(), source.uncertified_lines.end());
    const SourceRange* first_uncertified = nullptr;
    std::set<std::string> named;
    for (const auto& part : parts) {
        named.insert(part.source);
        if (!first_uncertified && uncertified.count(part.source)) first_uncertified = &part;
    }
    if (first_uncertified) {
        if (named.size() > 1) throw std::invalid_argument("an uncertified preview block crosses source lines");
        const auto it = native_lines.find(first_uncertified->source);
        if (it == native_lines.end()) throw std::invalid_argument("unknown uncertified source line");
        const auto& [page, block, line] = it->second;
        const std::string id = "pdl:" + std::to_string(page->ordinal) + ":" + std::to_string(block->ordinal) + ":" +
                               std::to_string(line->ordinal);
        locations[id] = Json::array({rectangle(page->ordinal, line->bbox)});
        return {id};
    }
    // Keyed by the unit's position in the source: a unit hit by several parts or slices is
    // recorded once, and the rectangles come out in source order.
    std::map<std::int64_t, const Unit*> recorded;
    for (const auto& part : parts) {
        const auto it = by_source.find(part.source);
        if (it == by_source.end()) continue;
        // Ranges are half-open, so touching ends do not overlap: a part 10 to 20 misses a slice 20
        // to 30 because 20 < 20 is false, but hits a slice 19 to 30.
        for (const auto& [position, unit, slice] : it->second)
            if (part.start < slice.end && slice.start < part.end) recorded.emplace(position, unit);
    }
    std::vector<std::int64_t> indexes;
    Json rectangles = Json::array();
    for (const auto& [position, unit] : recorded) {
        if (unit->pdf) {
            indexes.push_back(unit->pdf->location());
            rectangles.push_back(rectangle(unit->pdf->page_index, unit->pdf->bbox));
        } else {
            // A structure may cover several indexes and rows. Each row gets its own rectangle with
            // its own page, so the number of rectangles need not match the number of indexes.
            for (const std::int64_t i : unit->structure->indexes()) indexes.push_back(i);
            for (std::size_t row = 0; row < unit->structure->rows.size(); ++row)
                rectangles.push_back(rectangle(unit->structure->row_page(row), unit->structure->rows[row]));
        }
    }
    // Built before the store, so a failure here leaves no entry in locations.
    const std::string id = _unit_id(indexes);
    locations[id] = std::move(rectangles);
    return {id};
}

// Locates the whole unit that holds the occurrence, not just the label's own range. The empty
// check matters for a Word unit without slices, since the PDF path gives one id or throws.
std::string Locations::occurrence(const Occurrence& item) {
    const auto it = by_id.find(item.unit_id);
    if (it == by_id.end()) throw KeyError(item.unit_id);
    const auto found = ranges(it->second->view.slices);
    if (found.empty()) throw std::out_of_range("occurrence unit has no location");
    return found.front();
}

std::vector<std::string> Locations::block(const RecognizedBlock& block) { return ranges(block.sources); }

// Returns the candidate set together with the recognition, because a null argument is replaced by
// a freshly extracted set and the caller needs the one the recognition was made from.
PreviewRecognition _preview_recognition(const std::shared_ptr<const PreparedSource>& source,
                                        std::shared_ptr<const CandidateSet> candidates) {
    if (!candidates) candidates = extract_candidates(source);
    std::vector<DraftDisposition> dispositions;
    // Each candidate gets an explicit "unresolved" disposition; recognize_unresolved below then
    // lets recognition work with them although nobody has confirmed a speaker.
    for (const auto& c : candidates->candidates) dispositions.push_back({c.id, "unresolved"});
    auto roster = build_roster(source, candidates, {}, dispositions);
    Recognition recognition = recognize(source, roster, {.recognize_unresolved = true, .allow_recovery = false});
    return {std::move(candidates), std::move(recognition)};
}

// The script and the context serve the plausibility step alone; recognition does not depend on
// them.
Json preview_profile(const std::shared_ptr<const PreparedSource>& source, const std::optional<ScriptContext>& script,
                     const std::optional<CandidatePlausibilityContext>& context,
                     std::shared_ptr<const CandidateSet> candidates) {
    const PreviewRecognition run = _preview_recognition(source, std::move(candidates));
    std::set<std::string> doubtful;
    // A throw may come after some ids were gathered, so the handler clears the set: the marks are
    // complete or absent. A context that analyze refuses thus costs the marks, not the preview.
    try {
        const auto result = analyze(source, run.candidates, script, context);
        for (const auto& item : result.evidence)
            if (item.review_tier == "SUSPICIOUS") doubtful.insert(item.candidate_id);
    } catch (const std::exception&) {
        doubtful.clear();  // an optional step: the preview goes on without it
    }
    Json out = Json::object();
    out["profile"] = to_dict(source->profile);
    const Json preview = render_preview(*source, *run.candidates, run.recognition, doubtful);
    for (const auto& [key, value] : preview.items()) out[key] = value;
    return out;
}

// Cuts at 80 code points, not bytes, so the later UTF-8 conversion cannot split a character. Each
// newline becomes one space, which keeps the length.
std::u32string _excerpt(std::u32string_view text) {
    std::u32string out(text.substr(0, 80));
    std::replace(out.begin(), out.end(), U'\n', U' ');
    return out;
}

namespace {

// Gathers block ids by key name at any depth. The names must match those render_preview writes: an
// id stored under a new key would be missing from the PDF locations unless it is added here.
void collect(const Json& value, std::set<std::string>& used) {
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if ((key == "blockId" || key == "headBlockId") && item.is_string()) used.insert(item.get<std::string>());
            else if (key == "bodyBlockIds" && item.is_array())
                for (const auto& id : item) used.insert(id.get<std::string>());
            else collect(item, used);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) collect(item, used);
    }
}

}  // namespace

Json render_preview(const PreparedSource& source, const CandidateSet& candidates, const Recognition& recognition,
                    const std::set<std::string>& suspicious) {
    // Accepts the same context object, two null contexts or two equal ones; a context missing on
    // one side only is refused.
    const bool same = recognition.source_context == source.context ||
                      (recognition.source_context && source.context && *recognition.source_context == *source.context);
    if (!same) throw std::invalid_argument("preview requires a source-bound valid recognition ledger");
    validate_projection(source, recognition.projection);
    Locations index(source);
    // Both maps are filled from the same occurrences, so once the label lookup further down has
    // succeeded, owners.at cannot fail for that occurrence.
    std::map<std::string, std::u32string> labels;
    std::map<std::string, std::string> owners;
    for (const auto& c : candidates.candidates)
        for (const auto& o : c.occurrences) {
            labels[o.id] = c.label_key;
            owners[o.id] = c.id;
        }
    // Dialogue without an occurrence joins no turn. Blocks keep their recognition order, so the
    // front of a body is its first block, the one the excerpt is taken from.
    std::map<std::string, std::vector<const RecognizedBlock*>> bodies;
    for (const auto& b : recognition.blocks())
        if (b.type == "dialogue" && b.occurrence) bodies[*b.occurrence].push_back(&b);

    std::vector<const Occurrence*> ordered;
    for (const auto& o : recognition.occurrences) ordered.push_back(&o);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Occurrence* a, const Occurrence* b) { return a->order_key() < b->order_key(); });
    // Only the spread examples are written out; every turn is still located,
    // so a turn without a location fails the preview as before.
    struct Turn {
        const Occurrence* occurrence;
        const std::u32string* label;
        const std::vector<const RecognizedBlock*>* body;
    };
    // Turns keep the address of their body, so this shared empty one must live as long as they do
    // and cannot move into the loop.
    const std::vector<const RecognizedBlock*> none;
    const auto turn_json = [&](const Turn& t) {
        const auto& body = *t.body;
        Json turn = Json::object();
        turn["label"] = text::to_utf8(*t.label);
        turn["headBlockId"] = index.occurrence(*t.occurrence);
        Json ids = Json::array();
        // Several blocks of one turn can resolve to the same id, for instance when they lie in the
        // same unit; it is listed once, at its first place.
        std::vector<std::string> seen;
        for (const auto* b : body)
            for (auto& id : index.block(*b))
                if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
                    seen.push_back(id);
                    ids.push_back(id);
                }
        turn["bodyBlockIds"] = std::move(ids);
        turn["excerpt"] = text::to_utf8(_excerpt(body.empty() ? std::u32string_view(t.occurrence->observed_label)
                                                               : std::u32string_view(body.front()->text)));
        // The same test as the one that fills the incomplete list, so dialogue examples carry no
        // reason. A missing body wins over a suspicious candidate when both apply.
        if (body.empty() || suspicious.count(owners.at(t.occurrence->id))) {
            turn["reason"] = body.empty() ? "no_dialogue" : "unlikely_role";
        }
        return turn;
    };
    // Occurrences with 0, 1 and 3 body blocks and no suspicious candidate give one incomplete
    // turn, two dialogue turns and one continued turn: a continued turn is also counted as
    // dialogue.
    std::vector<Turn> dialogue, continued, incomplete;
    std::set<std::u32string> speaking;
    for (const Occurrence* o : ordered) {
        const auto label = labels.find(o->id);
        if (label == labels.end()) throw KeyError(o->id);
        const auto found = bodies.find(o->id);
        const auto& body = found == bodies.end() ? none : found->second;
        (void)index.occurrence(*o);
        for (const auto* b : body) (void)index.block(*b);
        const Turn turn{o, &label->second, &body};
        if (body.empty() || suspicious.count(owners.at(o->id))) {
            incomplete.push_back(turn);
            continue;
        }
        // Collects label keys, so turns that share a label count once in labelCount.
        speaking.insert(label->second);
        if (body.size() > 1) continued.push_back(turn);
        dialogue.push_back(turn);
    }
    const auto turns_of = [&](const std::vector<Turn>& turns) {
        Json out = Json::array();
        for (const auto& t : _spread(turns)) out.push_back(turn_json(t));
        return out;
    };
    // Occurrences the ledger used as headers; the remaining ones form the keptHeaders facet.
    std::set<std::string> consumed;
    for (const auto& entry : recognition.projection->ledger)
        if (entry.disposition == "header" && entry.occurrence) consumed.insert(*entry.occurrence);
    std::map<std::string, const Unit*> units;
    for (const auto& u : source.units) units[u.id] = &u;
    std::vector<std::pair<const Occurrence*, const Unit*>> kept;
    for (const Occurrence* o : ordered) {
        if (consumed.count(o->id)) continue;
        const auto unit = units.find(o->unit_id);
        if (unit == units.end()) throw KeyError(o->unit_id);
        (void)index.occurrence(*o);
        kept.emplace_back(o, unit->second);
    }
    std::map<std::string, const RecognizedBlock*> by_id;
    for (const auto& b : recognition.blocks()) by_id[b.id] = &b;
    // Finds the blocks an issue code points at, each once and in issue order. Issues without a
    // block id are skipped, but an id unknown to the recognition throws.
    const auto named_by = [&](std::string_view code) {
        std::vector<const RecognizedBlock*> out;
        std::set<std::string> seen;
        for (const auto& issue : recognition.issues) {
            if (issue.code != code || !issue.block_id || issue.block_id->empty()) continue;
            if (!seen.insert(*issue.block_id).second) continue;
            const auto it = by_id.find(*issue.block_id);
            if (it == by_id.end()) throw KeyError(*issue.block_id);
            out.push_back(it->second);
        }
        return out;
    };
    // Word paragraphs that sit in a table and whose unit is excluded. The set stays empty for PDF,
    // where the filter in examples then drops nothing.
    std::set<std::string> table_paragraphs;
    if (const auto* word = std::get_if<DocxDocumentPtr>(&source.document)) {
        std::set<std::string> excluded;
        for (const auto& u : source.units)
            if (u.excluded) excluded.insert(u.id);
        for (const auto& p : (*word)->blocks)
            if (p.table_context && excluded.count(p.id)) table_paragraphs.insert(p.id);
    }
    const auto examples = [&](const std::vector<const RecognizedBlock*>& blocks) {
        std::vector<std::pair<const RecognizedBlock*, std::string>> items;
        for (const auto* b : blocks) {
            // One source in such a paragraph is enough to leave out the whole block, from the
            // count as well as the examples.
            if (std::any_of(b->sources.begin(), b->sources.end(),
                            [&](const SourceRange& r) { return table_paragraphs.count(r.source) > 0; }))
                continue;
            auto ids = index.block(*b);
            if (ids.empty()) throw std::out_of_range("preview block has no location");
            // Only the first id is kept, so a Word block spread over several paragraphs is shown
            // at its first one.
            items.emplace_back(b, std::move(ids.front()));
        }
        Json spread = Json::array();
        for (const auto& [b, id] : _spread(items)) {
            Json example = Json::object();
            example["blockId"] = id;
            example["excerpt"] = text::to_utf8(_excerpt(b->text));
            spread.push_back(std::move(example));
        }
        Json facet = Json::object();
        facet["blockCount"] = static_cast<std::int64_t>(items.size());
        facet["examples"] = std::move(spread);
        return facet;
    };
    const auto of_type = [&](std::string_view type) {
        std::vector<const RecognizedBlock*> out;
        for (const auto& b : recognition.blocks())
            if (b.type == type) out.push_back(&b);
        return out;
    };
    Json facets = Json::object();
    Json dialogue_facet = Json::object();
    // Counts occurrences, not candidates. Each occurrence ends up either as dialogue or as
    // incomplete, so 5 occurrences with 2 incomplete give a turnCount of 3.
    dialogue_facet["candidateCount"] = static_cast<std::int64_t>(recognition.occurrences.size());
    dialogue_facet["turnCount"] = static_cast<std::int64_t>(dialogue.size());
    dialogue_facet["labelCount"] = static_cast<std::int64_t>(speaking.size());
    dialogue_facet["examples"] = turns_of(dialogue);
    Json incomplete_facet = Json::object();
    incomplete_facet["count"] = static_cast<std::int64_t>(incomplete.size());
    incomplete_facet["examples"] = turns_of(incomplete);
    dialogue_facet["incomplete"] = std::move(incomplete_facet);
    facets["dialogue"] = std::move(dialogue_facet);
    Json continuation = Json::object();
    continuation["turnCount"] = static_cast<std::int64_t>(continued.size());
    continuation["examples"] = turns_of(continued);
    facets["continuation"] = std::move(continuation);
    facets["stageDirection"] = examples(of_type("stage_direction"));
    facets["sceneHeading"] = examples(named_by("SCENE_HEADING_FALLBACK"));
    facets["cue"] = examples(named_by("CUE_EFFECT_FALLBACK"));
    Json kept_facet = Json::object();
    kept_facet["count"] = static_cast<std::int64_t>(kept.size());
    Json kept_examples = Json::array();
    for (const auto& [o, unit] : _spread(kept)) {
        Json example = Json::object();
        example["blockId"] = index.occurrence(*o);
        // A kept header has no body to quote, so the excerpt shows the text of its whole unit.
        example["excerpt"] = text::to_utf8(_excerpt(unit->text));
        kept_examples.push_back(std::move(example));
    }
    kept_facet["examples"] = std::move(kept_examples);
    facets["keptHeaders"] = std::move(kept_facet);
    facets["unclassified"] = examples(of_type("text"));
    Json out = Json::object();
    out["facets"] = std::move(facets);
    if (source.profile.source_format == "pdf") {
        // The index also holds rectangles of turns that were located but not chosen as examples.
        // Collecting the ids from the finished facets limits the output to those shown, and at
        // finds them because they came from this same index.
        std::set<std::string> used;
        collect(out["facets"], used);
        Json locations = Json::object();
        for (const auto& id : used) locations[id] = index.locations.at(id);
        out["locations"] = std::move(locations);
    }
    return out;
}

}  // namespace leafmill::v11
