/*
 * Builds the per-line record of one route: which ledger entries and language runs cover each line,
 * plus a label and role per occurrence. The routing callable hands over the runs of a block, which
 * are translated from block offsets to line offsets and kept in order. A second pass numbers the
 * speeches, and only then do the runs reach the result. The ledger is turned into entries last,
 * and both are sorted so that the cursors can walk a line from left to right. Memory is charged to
 * the work record along the way.
 */
#include "app/leafmill/bilingual/pdf_compare.h"

#include "app/leafmill/bilingual/ir_session.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <tuple>

// The per-line facts of one recognised route, and the cursor that walks them.
namespace leafmill::bilingual::pdf_compare {

namespace {

// Ticks with the block's first source line, or with no line.
void tick_block(Ticker& tick, const v11::RecognizedBlock& block) {
    if (block.sources.empty())
        tick();
    else
        tick(block.sources.front().source);
}

// One language run of a routed block, with what the numbering pass needs of
// its block.
struct RoutedRun {
    std::string type;
    std::optional<std::string> first_line;
    bool only_marks;  // every source line of the block is a page mark
    std::string side;
    std::optional<std::string> owner;
    std::optional<std::string> hint;
    // Half-open ranges as (line id, start, end), in the line's own offsets and no longer in the
    // block's.
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> pieces;
};

}  // namespace

Facts facts(const ir_session::PreparedBilingualSource& prepared, const Routed& routed,
            const std::optional<SideScripts>& side_scripts, bool two_files, const Checkpoint& checkpoint,
            const PageMap* page_of, Work* work) {
    const v11::Recognition& rec = prepared.recognition;
    const v11::PreparedSource& source = *prepared.source;
    Ticker tick(checkpoint, page_of ? *page_of : PageMap{});
    const auto& ledger = rec.projection->ledger;
    const auto& blocks = rec.blocks();

    _charge(work, FACT_BYTES * static_cast<std::int64_t>(rec.occurrences.size() + blocks.size() +
                                                        source.units.size() + ledger.size()));

    Facts out;
    // run_owner reads the labels as the recognition holds them.
    std::map<std::string, std::u32string> labels;
    // This has to come before routing and numbering, since both look owners up here: the labels
    // when a run's owner is chosen, the roles when its speech key is made.
    for (const auto& occurrence : rec.occurrences) {
        tick();
        labels[occurrence.id] = occurrence.observed_label;
        out.labels[occurrence.id] = text::to_utf8(occurrence.observed_label);
        out.roles[occurrence.id] = text::to_utf8(v11::label_key(occurrence.observed_label));
    }
    std::map<std::string, std::string> kinds;
    for (const auto& block : blocks) {
        tick_block(tick, block);
        kinds[block.id] = block.type;
    }
    // With two files a stage direction is reported as plain text. An unknown block id throws from
    // the lookup.
    const auto kind_of = [&](const std::string& block_id) {
        const std::string& kind = kinds.at(block_id);
        return two_files && kind == "stage_direction" ? std::string("text") : kind;
    };

    const v11::IdentityMap identity = rec.identity_by_block();
    const bool unit_route = source.unit_route.has_value();

    std::int64_t held = 0;
    // Charges a block as if each code point were its own run, cut across all its sources; the
    // yield below settles the difference.
    const Reserve reserve = [&](const v11::RecognizedBlock& block) {
        held = FACT_BYTES * static_cast<std::int64_t>(block.sources.size() + 1) *
               std::max<std::int64_t>(1, static_cast<std::int64_t>(block.text.size()));
        _charge(work, held);
    };

    // On a unit route the set stays empty, so no block there counts as page marks only.
    std::set<std::string> marks;
    if (!unit_route && source.geometry)
        marks.insert(source.geometry->page_mark_line_ids.begin(), source.geometry->page_mark_line_ids.end());

    std::vector<RoutedRun> ordered;
    {
        const Yield yield = [&](const v11::RecognizedBlock& block, const std::vector<v11::LanguageRun>& pieces) {
            tick_block(tick, block);
            const std::int64_t kept = block.text.empty() ? 0
                                                         : FACT_BYTES * static_cast<std::int64_t>(pieces.size()) *
                                                               static_cast<std::int64_t>(block.sources.size() + 1);
            // Swaps the reserve for what is really kept. Two sources and 50 code points reserve 3
            // * 50 = 150 units of FACT_BYTES; four runs keep 4 * 3 = 12, so 138 are released.
            if (kept > held)
                _charge(work, kept - held);
            else if (work)
                work->release(held - kept);
            held = 0;
            if (block.text.empty()) return;
            const v11::BlockIdentity* ident = identity.find(block.id);
            // The offsets below are running sums of the source lengths, so they are right only if
            // those lengths add up to the block's text exactly.
            std::int64_t mapped = 0;
            for (const auto& range : block.sources) mapped += range.end - range.start;
            if (mapped != static_cast<std::int64_t>(block.text.size()))
                throw ComparatorFault("block " + block.id + " does not map to its sources");
            // (offset in the block, line id, start in the line, length)
            std::vector<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>> offsets;
            std::int64_t offset = 0;
            for (const auto& range : block.sources) {
                offsets.emplace_back(offset, range.source, range.start, range.end - range.start);
                offset += range.end - range.start;
            }
            std::optional<std::string> first;
            if (!block.sources.empty()) first = block.sources.front().source;
            // all_of is true for an empty range, so without the first test a block with no sources
            // would pass as page marks and leave a speech open.
            const bool only_marks =
                !block.sources.empty() && std::all_of(block.sources.begin(), block.sources.end(),
                                                      [&](const v11::SourceRange& r) { return marks.count(r.source); });
            for (const auto& run : pieces) {
                RoutedRun item{block.type, first, only_marks, run.side, std::nullopt, std::nullopt, {}};
                if (block.type == "dialogue") {
                    if (!ident || !ident->occurrence_id)
                        throw ComparatorFault("dialogue block " + block.id + " has no owner");
                    std::optional<std::string> script;
                    if (side_scripts) {
                        const auto found = side_scripts->find(run.side);
                        if (found != side_scripts->end()) script = found->second;
                    }
                    const std::string owner = v11::run_owner(*ident, script, labels).first;
                    const auto label = labels.find(owner);
                    if (label == labels.end())
                        throw ComparatorFault("dialogue block " + block.id + " has an unknown owner");
                    item.owner = owner;
                    if (auto hint = v11::speaker_hint(label->second, false)) item.hint = text::to_utf8(*hint);
                }
                // Intersects the run with each source and shifts the overlap into line offsets.
                // With sources A 5 to 15 and B 0 to 8, the run 6 to 14 becomes A 11 to 15 and B 0
                // to 4.
                for (const auto& [base, line, line_start, length] : offsets) {
                    const std::int64_t low = std::max(run.start, base);
                    const std::int64_t high = std::min(run.end, base + length);
                    if (low < high) item.pieces.emplace_back(line, line_start + low - base, line_start + high - base);
                }
                ordered.push_back(std::move(item));
            }
        };
        routed(tick, reserve, work, yield);
    }

    using Key = std::tuple<std::optional<std::string>, std::optional<std::u32string>, std::optional<std::string>>;
    // The speech still open on each side, as its key and number; empty means the next dialogue run
    // there starts a new one.
    std::map<std::string, std::optional<std::pair<Key, std::int64_t>>> opened{{"source", std::nullopt},
                                                                             {"target", std::nullopt}};
    std::int64_t number = 0;
    auto& runs = out.runs;
    for (const auto& item : ordered) {
        if (item.first_line)
            tick(*item.first_line);
        else
            tick();
        std::optional<std::int64_t> unit;
        if (item.type != "dialogue") {
            // A page number or running head inside a speech does not end it.
            if (!item.only_marks) opened[item.side] = std::nullopt;
        } else {
            // Role and hint are part of the key beside the owner, so the same owner with a
            // different hint starts a new speech. The hint is compared in canonical form.
            const Key key{item.owner && !item.owner->empty() ? std::optional<std::string>(out.roles.at(*item.owner))
                                                             : std::nullopt,
                          item.hint ? std::optional<std::u32string>(text::canonical_text(text::to_u32(*item.hint)))
                                    : std::nullopt,
                          item.owner};
            auto& open = opened[item.side];
            // On a unit route no run continues an earlier one: each dialogue run gets its own
            // number.
            if (open && !unit_route && open->first == key) {
                unit = open->second;
            } else {
                unit = ++number;
                open = std::make_pair(key, *unit);
            }
            // In a single file, speech on one side closes the other. Equal keys on source, target,
            // source are numbered 1, 2, 3; with two files the third run rejoins the first and they
            // are 1, 2, 1.
            if (!two_files) opened[OTHER.at(item.side)] = std::nullopt;
        }
        for (const auto& [line, start, end] : item.pieces)
            runs[line].push_back(Run{start, end, item.side, item.owner, item.hint, unit});
    }

    _charge(work, FACT_BYTES * static_cast<std::int64_t>(ledger.size()));
    auto& entries = out.entries;
    for (const auto& entry : ledger) {
        tick(entry.source);
        if (entry.disposition == "header") {
            // A header entry carries its occurrence and no block, a payload entry its block and no
            // occurrence, a layout entry neither.
            entries[entry.source].push_back(Entry{entry.start, entry.end, "header", std::nullopt, entry.occurrence});
        } else if (entry.disposition == "payload") {
            // The ledger names the block of every payload entry.
            if (!entry.block) throw std::logic_error("");
            entries[entry.source].push_back(Entry{entry.start, entry.end, kind_of(*entry.block), entry.block, std::nullopt});
        } else {
            entries[entry.source].push_back(Entry{entry.start, entry.end, "layout", std::nullopt, std::nullopt});
        }
    }
    // Entries and runs were appended in ledger and block order, but a cursor needs the intervals
    // of a line in ascending order.
    for (auto& [line, sequence] : entries) {
        tick(line);
        std::sort(sequence.begin(), sequence.end());
    }
    for (auto& [line, sequence] : runs) {
        tick(line);
        std::sort(sequence.begin(), sequence.end());
    }
    return out;
}

// Returns the interval that holds the position, or null in a gap. Positions must not decrease
// between calls, since skipped intervals are not revisited. Ends are exclusive: with 0 to 4 and 6
// to 9, position 4 gives null and 6 gives the second. The result points into the vector, which
// must outlive its use.
template <class T>
const T* Cursor<T>::operator()(std::int64_t position) {
    while (_index < _intervals->size() && (*_intervals)[_index].end <= position) ++_index;
    if (_index < _intervals->size() && (*_intervals)[_index].start <= position) return &(*_intervals)[_index];
    return nullptr;
}

// The call operator is defined in this source file, so other files can link it only for the types
// instantiated here.
template class Cursor<Entry>;
template class Cursor<Run>;

Cursor<Entry> _cursor(const std::vector<Entry>& intervals) { return Cursor<Entry>(intervals); }
Cursor<Run> _cursor(const std::vector<Run>& intervals) { return Cursor<Run>(intervals); }

}  // namespace leafmill::bilingual::pdf_compare
