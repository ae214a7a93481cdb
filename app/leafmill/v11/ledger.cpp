/*
 * Turns unit views over source texts into recognized blocks and a ledger that accounts for each
 * source character exactly once. project drives the work: withdraw_uncertified drops units that
 * touch incompletely covered PDF sources, _map_view carries view offsets back to source offsets,
 * canonical_ledger sorts and joins the entries, and validate_ledger checks the result before it is
 * returned. Ranges are half-open and count char32_t units in the joined span text of one source.
 * Source maps and span ranges hold pointers into the inventory, which must therefore stay alive
 * and unchanged while they are in use.
 */
#include "app/leafmill/v11/ledger.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

namespace leafmill::v11 {

namespace {

// Malformed input ends here as std::invalid_argument, whereas a source identity that cannot be
// looked up during mapping, sorting or projection raises KeyError.
[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// An unset value still yields an empty GraphValue, so the fields after it keep their positions.
GraphValue opt(const std::optional<std::string>& value) { return value ? GraphValue(*value) : GraphValue(); }
GraphValue opt(const std::optional<std::int64_t>& value) { return value ? GraphValue(*value) : GraphValue(); }

template <class R>
GraphValue records(const std::vector<R>& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    // Each record is copied into shared ownership, so the graph value does not depend on the
    // vector it was built from.
    for (const auto& v : values) items.emplace_back(std::make_shared<const R>(v));
    return make_tuple(std::move(items));
}

GraphValue texts(const std::vector<std::string>& values) {
    return make_tuple(std::vector<GraphValue>(values.begin(), values.end()));
}

std::int64_t size_of(const std::u32string& s) { return static_cast<std::int64_t>(s.size()); }

// One source text with its derived values read once for a whole call.
struct Source {
    // Borrowed, like the span pointers inside ranges: a Source must not outlive the record it was
    // read from.
    const SourceText* record;
    std::u32string text;
    std::vector<SpanRange> ranges;
};

Source read_source(const SourceText& record) { return Source{&record, record.text(), record.span_ranges()}; }

// Ranges are half-open, so a boundary belongs to the later span: with [0,3) and [3,5), offset 3
// gives index 1 and offset 5 throws. An empty span can never be the answer.
std::size_t span_index_in(const std::vector<SpanRange>& ranges, std::int64_t offset) {
    for (std::size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].start <= offset && offset < ranges[i].end) return i;
    throw std::out_of_range("no span holds the offset");
}

}  // namespace

// ---- records ---------------------------------------------------------------------

const RecordType SourceSpan::TYPE{"SourceSpan", true, {"text", "provenance"}};
// The names in each list match, position by position, the values that the type's fields() returns
// below; reordering or adding a field means changing both.
const RecordType SourceText::TYPE{"SourceText", true, {"id", "spans"}};
const RecordType SourceInventory::TYPE{"SourceInventory", true, {"source_format", "sources"}};
const RecordType SourceRange::TYPE{"SourceRange", true, {"source", "start", "end"}};
const RecordType LedgerEntry::TYPE{"LedgerEntry", true, {"source", "start", "end", "disposition", "block", "occurrence"}};
const RecordType RecognizedBlock::TYPE{"RecognizedBlock", true, {"id", "type", "text", "sources", "occurrence"}};
const RecordType ViewPart::TYPE{"ViewPart", true, {"kind", "start", "end", "block", "type", "occurrence"}};
const RecordType UnitView::TYPE{"UnitView", true, {"id", "slices", "hidden", "parts"}};
const RecordType Withdrawal::TYPE{"Withdrawal", true, {"units", "uncertified_lines", "withdrawn_units"}};
const RecordType Projection::TYPE{"Projection", true, {"blocks", "ledger", "uncertified_lines", "withdrawn_units"}};
const RecordType Violation::TYPE{"Violation", true, {"code", "entry", "block", "source", "start", "end"}};

// Text leaves as UTF-8 here, while offsets elsewhere go on counting char32_t units, so they cannot
// index these bytes once the text goes beyond ASCII.
std::vector<GraphValue> SourceSpan::fields() const { return {text::to_utf8(text), provenance}; }
std::vector<GraphValue> SourceText::fields() const { return {id, records(spans)}; }
std::vector<GraphValue> SourceInventory::fields() const { return {source_format, records(sources)}; }
std::vector<GraphValue> SourceRange::fields() const { return {source, start, end}; }
std::vector<GraphValue> LedgerEntry::fields() const {
    return {source, start, end, disposition, opt(block), opt(occurrence)};
}
std::vector<GraphValue> RecognizedBlock::fields() const {
    return {id, type, text::to_utf8(text), records(sources), opt(occurrence)};
}
std::vector<GraphValue> ViewPart::fields() const { return {kind, start, end, opt(block), type, opt(occurrence)}; }
std::vector<GraphValue> UnitView::fields() const { return {id, records(slices), records(hidden), records(parts)}; }
std::vector<GraphValue> Withdrawal::fields() const {
    return {records(units), texts(uncertified_lines), texts(withdrawn_units)};
}
std::vector<GraphValue> Projection::fields() const {
    return {records(blocks), records(ledger), texts(uncertified_lines), texts(withdrawn_units)};
}
std::vector<GraphValue> Violation::fields() const {
    return {code, opt(entry), opt(block), opt(source), opt(start), opt(end)};
}

// The spans joined in order form the text that start and end offsets refer to. The string is
// rebuilt on each call, so loops are better served by one read_source.
std::u32string SourceText::text() const {
    std::u32string out;
    for (const auto& span : spans) out += span.text;
    return out;
}

// The ranges touch without gaps and cover the whole text: spans "abc" and "\n" give [0,3) and
// [3,4). Each one points at its element in spans, so changing that vector invalidates them.
std::vector<SpanRange> SourceText::span_ranges() const {
    std::vector<SpanRange> out;
    out.reserve(spans.size());
    std::int64_t offset = 0;
    for (const auto& span : spans) {
        std::int64_t end = offset + size_of(span.text);
        out.push_back(SpanRange{offset, end, &span});
        offset = end;
    }
    return out;
}

// Equals text().size() without building the string.
std::int64_t SourceText::length() const {
    std::int64_t n = 0;
    for (const auto& span : spans) n += size_of(span.text);
    return n;
}

UnitView UnitView::with_parts(std::vector<ViewPart> replacement) const {
    return UnitView(id, slices, hidden, std::move(replacement));
}

Json SourceRange::to_dict() const {
    Json out = Json::object();
    out["source"] = source;
    out["start"] = start;
    out["end"] = end;
    return out;
}

Json LedgerEntry::to_dict() const {
    Json out = Json::object();
    out["source"] = source;
    out["start"] = start;
    out["end"] = end;
    out["disposition"] = disposition;
    // Unset fields are left out of the object altogether, not written as null.
    if (block) out["block"] = *block;
    if (occurrence) out["occurrence"] = *occurrence;
    return out;
}

// The block's id is not part of this form; Projection::to_dict uses it as the key under which the
// form is stored.
Json RecognizedBlock::to_dict() const {
    Json out = Json::object();
    out["type"] = type;
    out["text"] = text::to_utf8(text);
    Json ranges = Json::array();
    for (const auto& r : sources) ranges.push_back(r.to_dict());
    out["sources"] = std::move(ranges);
    if (occurrence) out["occurrence"] = *occurrence;
    return out;
}

// The caller's flag, not the source format, decides whether the two PDF lists are written. With it
// they appear even when empty; without it they are left out even when they hold something.
Json Projection::to_dict(bool pdf) const {
    Json out = Json::object();
    Json forms = Json::object();
    // A repeated id keeps the place of its first block and the form of its last.
    for (const auto& block : blocks) forms[block.id] = block.to_dict();
    out["blocks"] = std::move(forms);
    Json entries = Json::array();
    for (const auto& entry : ledger) entries.push_back(entry.to_dict());
    out["ledger"] = std::move(entries);
    if (pdf) {
        out["uncertifiedLines"] = uncertified_lines;
        out["withdrawnUnits"] = withdrawn_units;
    }
    return out;
}

Json Violation::to_dict() const {
    Json out = Json::object();
    // The tests below ask whether a value is set, so an entry or start of 0 is still written.
    out["code"] = code;
    if (entry) out["entry"] = *entry;
    if (block) out["block"] = *block;
    if (source) out["source"] = *source;
    if (start) out["start"] = *start;
    if (end) out["end"] = *end;
    return out;
}

// Each record type here passes a different leading constant to hash_fields, so two types with
// equal field values do not feed it the same input.
std::size_t hash_value(const SourceSpan& r) { return hash_fields(0x5350414eULL, r.text, r.provenance); }
std::size_t hash_value(const SourceText& r) { return hash_fields(0x53545854ULL, r.id, r.spans); }
std::size_t hash_value(const SourceInventory& r) { return hash_fields(0x494e5654ULL, r.source_format, r.sources); }
std::size_t hash_value(const SourceRange& r) { return hash_fields(0x524e4745ULL, r.source, r.start, r.end); }
std::size_t hash_value(const LedgerEntry& r) {
    return hash_fields(0x454e5452ULL, r.source, r.start, r.end, r.disposition, r.block, r.occurrence);
}
std::size_t hash_value(const RecognizedBlock& r) {
    return hash_fields(0x424c4f43ULL, r.id, r.type, r.text, r.sources, r.occurrence);
}
std::size_t hash_value(const ViewPart& r) {
    return hash_fields(0x50415254ULL, r.kind, r.start, r.end, r.block, r.type, r.occurrence);
}
std::size_t hash_value(const UnitView& r) { return hash_fields(0x56494557ULL, r.id, r.slices, r.hidden, r.parts); }
std::size_t hash_value(const Withdrawal& r) {
    return hash_fields(0x57445257ULL, r.units, r.uncertified_lines, r.withdrawn_units);
}
std::size_t hash_value(const Projection& r) {
    return hash_fields(0x50524f4aULL, r.blocks, r.ledger, r.uncertified_lines, r.withdrawn_units);
}
std::size_t hash_value(const Violation& r) {
    return hash_fields(0x56494f4cULL, r.code, r.entry, r.block, r.source, r.start, r.end);
}

// Next coverage count for a byte, stopping at 2: 0 becomes 1, 1 becomes 2, and 2 or more gives 2.
// Thus 0 means untouched, 1 covered once and 2 covered repeatedly, and the count cannot wrap round
// to 0 however many entries overlap.
const std::array<std::uint8_t, 256> INCREMENT_COVERAGE = [] {
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::min(2, v + 1));
    return table;
}();

// ---- inventory operations ------------------------------------------------------

SourceMap _source_map(const SourceInventory& inventory) {
    // A repeated identity overwrites its earlier slot, so a map smaller than the source list
    // reveals duplicates. The values point into the inventory passed in.
    SourceMap map;
    for (const auto& source : inventory.sources) map[source.id] = &source;
    if (map.size() < inventory.sources.size()) fail("source inventory has duplicate identities");
    return map;
}

// Accepts a null source, so callers can pass on a failed lookup and get false. Empty ranges are
// refused too, which means a source of length 0 has no valid range.
bool _valid_range(const SourceText* source, std::int64_t start, std::int64_t end) {
    if (!source) return false;
    return 0 <= start && start < end && end <= source->length();
}

std::size_t _span_index(const SourceText& source, std::int64_t start) {
    return span_index_in(source.span_ranges(), start);
}

// Cuts a range at span boundaries, so each piece lies within one span: with spans [0,3) and [3,5),
// the range [1,4) becomes [1,3) and [3,4). A valid range gives at least one piece, in source
// order.
std::vector<SourceRange> _split(const SourceText& source, std::int64_t start, std::int64_t end) {
    if (!_valid_range(&source, start, end)) fail("source range is empty or out of bounds");
    std::vector<SourceRange> out;
    for (const auto& r : source.span_ranges())
        if (r.start < end && start < r.end) out.emplace_back(source.id, std::max(r.start, start), std::min(r.end, end));
    return out;
}

// View offsets count through the unit's slices laid end to end. With slices A[10,14) and B[0,6)
// the view is 10 long, and the part [2,7) maps to A[12,14) and B[0,3), each further cut at span
// boundaries by _split.
std::vector<SourceRange> _map_view(const SourceMap& sources, const UnitView& unit, std::int64_t start,
                                   std::int64_t end) {
    std::int64_t view_size = 0;
    for (const auto& slice : unit.slices) view_size += slice.end - slice.start;
    if (!(0 <= start && start < end && end <= view_size)) fail("view part is empty or out of bounds");
    std::vector<SourceRange> result;
    std::int64_t view_start = 0;
    for (const auto& slice : unit.slices) {
        std::int64_t view_end = view_start + (slice.end - slice.start);
        std::int64_t low = std::max(view_start, start);
        std::int64_t high = std::min(view_end, end);
        if (low < high) {
            auto found = sources.find(slice.source);
            if (found == sources.end()) throw KeyError(slice.source);
            const SourceText& text = *found->second;
            for (auto& mapped : _split(text, slice.start + low - view_start, slice.start + high - view_start)) {
                // Two slices may abut in the source, so a piece that continues the previous one
                // within the same span extends it. Each piece lies in a single span, so comparing
                // the spans of the two starts is enough; pieces from different spans stay apart.
                if (!result.empty()) {
                    SourceRange& previous = result.back();
                    if (previous.source == mapped.source && previous.end == mapped.start &&
                        _span_index(text, previous.start) == _span_index(text, mapped.start)) {
                        previous.end = mapped.end;
                        continue;
                    }
                }
                result.push_back(std::move(mapped));
            }
        }
        view_start = view_end;
    }
    return result;
}

// ---- withdrawal and canonical order ---------------------------------------------

Withdrawal withdraw_uncertified(const SourceInventory& inventory, const std::vector<UnitView>& units) {
    // Other formats keep all their units, and their ranges are not checked at this point.
    if (inventory.source_format != "pdf") return Withdrawal(units, {}, {});
    SourceMap sources = _source_map(inventory);
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < inventory.sources.size(); ++i) position[inventory.sources[i].id] = i;

    std::vector<const UnitView*> active;
    for (const auto& unit : units) active.push_back(&unit);
    std::unordered_set<std::string> withdrawn;
    while (true) {
        std::vector<std::vector<std::uint8_t>> coverage;
        coverage.reserve(inventory.sources.size());
        for (const auto& source : inventory.sources)
            coverage.emplace_back(static_cast<std::size_t>(source.length()), std::uint8_t{0});
        for (const UnitView* unit : active) {
            // Hidden ranges certify text just as visible slices do, and below they also tie a unit
            // to the sources it touches.
            for (const auto* ranges : {&unit->slices, &unit->hidden}) {
                for (const auto& range : *ranges) {
                    auto found = sources.find(range.source);
                    const SourceText* text = found == sources.end() ? nullptr : found->second;
                    // Checking first means an unknown source fails here with a message, before
                    // position.at and the fill rely on a known source and bounds within it.
                    if (!_valid_range(text, range.start, range.end)) fail("unit source range is invalid");
                    auto& bytes = coverage[position.at(range.source)];
                    // This marks presence and does not count, so overlapping units pass here;
                    // project meets the overlap later, in validate_ledger.
                    std::fill(bytes.begin() + range.start, bytes.begin() + range.end, std::uint8_t{1});
                }
            }
        }
        std::unordered_set<std::string> uncertified;
        // One uncovered character makes the whole source uncertified. A source of length 0 has
        // nothing to cover and is never listed.
        for (std::size_t i = 0; i < inventory.sources.size(); ++i)
            if (std::find(coverage[i].begin(), coverage[i].end(), 0) != coverage[i].end())
                uncertified.insert(inventory.sources[i].id);
        std::unordered_set<std::string> rejected_ids;
        for (const UnitView* unit : active) {
            bool touches = false;
            for (const auto* ranges : {&unit->slices, &unit->hidden})
                for (const auto& range : *ranges) touches = touches || uncertified.count(range.source) > 0;
            // Rejection goes by id, so active units that share an id leave together even if only
            // one of them touches an uncertified source.
            if (touches) rejected_ids.insert(unit->id);
        }
        // At this point no remaining unit touches an uncertified source, so project can claim each
        // of those sources whole without overlapping a kept unit. The lists below follow inventory
        // order and input unit order, since the hash sets have no stable order.
        if (rejected_ids.empty()) {
            std::vector<UnitView> kept;
            for (const UnitView* unit : active) kept.push_back(*unit);
            std::vector<std::string> lines;
            for (const auto& source : inventory.sources)
                if (uncertified.count(source.id)) lines.push_back(source.id);
            std::vector<std::string> removed;
            for (const auto& unit : units)
                if (withdrawn.count(unit.id)) removed.push_back(unit.id);
            return Withdrawal(std::move(kept), std::move(lines), std::move(removed));
        }
        withdrawn.insert(rejected_ids.begin(), rejected_ids.end());
        std::erase_if(active, [&](const UnitView* unit) { return rejected_ids.count(unit->id) > 0; });
    }
}

// Puts entries in inventory order, then by start and end, and joins neighbours that differ only in
// range. Payload entries [0,2) and [2,5) of one block become [0,5) if they lie in the same span;
// overlapping entries are left as they are for validation to report.
std::vector<LedgerEntry> canonical_ledger(const SourceInventory& inventory, const std::vector<LedgerEntry>& entries) {
    SourceMap sources = _source_map(inventory);
    std::unordered_map<std::string, std::size_t> order;
    for (std::size_t i = 0; i < inventory.sources.size(); ++i) order[inventory.sources[i].id] = i;

    using Key = std::tuple<std::size_t, std::int64_t, std::int64_t>;
    std::vector<std::pair<Key, const LedgerEntry*>> keyed;
    keyed.reserve(entries.size());
    for (const auto& entry : entries) {
        auto found = order.find(entry.source);
        if (found == order.end()) throw KeyError(entry.source);
        keyed.emplace_back(Key{found->second, entry.start, entry.end}, &entry);
    }
    // Only position is compared, so the stable sort is what keeps entries with the same source and
    // range in their input order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<LedgerEntry> result;
    for (const auto& [key, entry] : keyed) {
        const SourceText* text = sources.at(entry->source);
        // The bounds check must come before _span_index, which throws when no span holds the
        // start.
        if (!_valid_range(text, entry->start, entry->end)) fail("canonicalization requires bounded nonempty entries");
        if (!result.empty()) {
            LedgerEntry& previous = result.back();
            if (previous.source == entry->source && previous.end == entry->start &&
                previous.disposition == entry->disposition && previous.block == entry->block &&
                previous.occurrence == entry->occurrence &&
                _span_index(*text, previous.start) == _span_index(*text, entry->start)) {
                previous.end = entry->end;
                continue;
            }
        }
        result.push_back(*entry);
    }
    return result;
}

// ---- validation ------------------------------------------------------------------

std::pair<std::vector<SourceRange>, bool> _interval_union(const std::vector<SourceRange>& spans) {
    // Works on a sorted copy, because comparing each range with only the last output range is
    // enough once they are in order. Touching ranges join but do not count as repeated: A[0,3) and
    // A[3,5) give A[0,5) and false, while A[0,4) and A[3,5) give A[0,5) and true. Span boundaries
    // play no part.
    std::vector<SourceRange> sorted = spans;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SourceRange& a, const SourceRange& b) {
        return std::tie(a.source, a.start, a.end) < std::tie(b.source, b.start, b.end);
    });
    std::vector<SourceRange> out;
    bool repeated = false;
    for (auto& r : sorted) {
        if (!out.empty() && out.back().source == r.source && r.start <= out.back().end) {
            SourceRange& p = out.back();
            if (r.start < p.end) repeated = true;
            // A range may lie wholly inside the previous one, as A[2,4) does in A[0,6), so the end
            // must not move back.
            p.end = std::max(p.end, r.end);
        } else {
            out.push_back(std::move(r));
        }
    }
    return {std::move(out), repeated};
}

// Returns maximal half-open runs. For counts 0, 0, 1, 2, 2, "uncovered" gives [0,2) and "overlap"
// gives [3,5); a predicate other than "uncovered" is treated as overlap.
std::vector<std::pair<std::int64_t, std::int64_t>> _runs(const std::vector<std::uint8_t>& values,
                                                         std::string_view predicate) {
    bool uncovered = predicate == "uncovered";
    auto hit = [uncovered](std::uint8_t v) { return uncovered ? v == 0 : v >= 2; };
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    std::int64_t n = static_cast<std::int64_t>(values.size());
    for (std::int64_t i = 0; i < n;) {
        if (!hit(values[i])) {
            ++i;
            continue;
        }
        std::int64_t j = i;
        while (j < n && hit(values[j])) ++j;
        out.emplace_back(i, j);
        i = j;
    }
    return out;
}

namespace {

// Sort key of a violation; unset integers rank as -1, unset texts as "".
auto violation_key(const Violation& v) {
    // The views borrow the violation's strings, so a key is usable only while that violation stays
    // in place.
    return std::make_tuple(std::string_view(v.code), v.entry.value_or(-1), v.block ? std::string_view(*v.block) : "",
                           v.source ? std::string_view(*v.source) : "", v.start.value_or(-1), v.end.value_or(-1));
}

// Where a key ties (an unset text against the empty text), unset goes first,
// so that equal violations end up side by side.
auto presence(const Violation& v) {
    return std::make_tuple(v.entry.has_value(), v.block.has_value(), v.source.has_value(), v.start.has_value(),
                           v.end.has_value());
}

}  // namespace

// Collects findings instead of stopping at the first; only a duplicate source identity throws from
// _source_map. Entries are checked one by one while their coverage is counted, then the counts
// show gaps and overlaps, and last each block is compared with its payload entries. An empty
// result means the ledger and the blocks agree with the inventory.
std::vector<Violation> validate_ledger(const SourceInventory& inventory, const std::vector<RecognizedBlock>& blocks,
                                       const std::vector<LedgerEntry>& ledger) {
    SourceMap sources = _source_map(inventory);
    std::unordered_set<std::string> block_map;
    for (const auto& block : blocks) block_map.insert(block.id);

    std::unordered_map<std::string, Source> read;
    std::unordered_map<std::string, std::vector<std::uint8_t>> coverage;
    for (const auto& source : inventory.sources) {
        Source s = read_source(source);
        coverage[source.id] = std::vector<std::uint8_t>(s.text.size(), 0);
        read.emplace(source.id, std::move(s));
    }
    std::unordered_map<std::string, std::vector<SourceRange>> payloads;
    // A header counts as consumed only when a dialogue block carries the same occurrence; blocks
    // of other types do not qualify.
    std::set<std::string> used_occurrences;
    for (const auto& block : blocks)
        if (block.type == "dialogue" && block.occurrence) used_occurrences.insert(*block.occurrence);

    bool pdf = inventory.source_format == "pdf";
    std::vector<Violation> violations;
    for (std::size_t i = 0; i < ledger.size(); ++i) {
        const LedgerEntry& entry = ledger[i];
        auto position = static_cast<std::int64_t>(i);
        auto found = sources.find(entry.source);
        const SourceText* text = found == sources.end() ? nullptr : found->second;
        if (entry.disposition == "payload" && !(entry.block && block_map.count(*entry.block)))
            violations.emplace_back("unknown_block", position);
        if (entry.disposition == "header" && !(entry.occurrence && used_occurrences.count(*entry.occurrence)))
            violations.emplace_back("unconsumed_header", position);
        // The reference checks above have already run, so one entry can be reported both for its
        // reference and for its range. Skipping the rest keeps bad offsets away from the coverage
        // bytes and the text.
        if (!_valid_range(text, entry.start, entry.end)) {
            violations.emplace_back("out_of_range", position);
            continue;
        }
        const Source& source = read.at(entry.source);
        // Only PDF entries must fit inside a single span; in other formats an entry may cross span
        // boundaries.
        if (pdf && std::none_of(source.ranges.begin(), source.ranges.end(), [&](const SpanRange& r) {
                return r.start <= entry.start && entry.end <= r.end;
            }))
            violations.emplace_back("crosses_span", position);
        auto& bytes = coverage.at(entry.source);
        for (std::int64_t p = entry.start; p < entry.end; ++p) bytes[p] = INCREMENT_COVERAGE[bytes[p]];
        if (entry.disposition == "payload") {
            // Gathered by block id for the comparison with the block's own sources further down.
            if (entry.block) payloads[*entry.block].emplace_back(entry.source, entry.start, entry.end);
        } else if (entry.disposition != "header") {
            // Only the line feed that a PDF reader appended as the line's end may be layout.
            std::optional<std::int64_t> hidden_lf;
            std::int64_t length = size_of(source.text);
            for (const auto& r : source.ranges)
                if (r.span->provenance == "layout_separator" && r.span->text == U"\n" && r.end == length)
                    hidden_lf = r.start;
            for (std::int64_t p = entry.start; p < entry.end; ++p) {
                char32_t c = source.text[p];
                // An unset hidden_lf compares unequal to every position, so a PDF source without
                // that final separator may have no line feed in its layout. For spans "abc" and
                // "\n", the latter a layout_separator, only position 3 is allowed. The break
                // limits this to one report per entry.
                if (!WHITE_SPACE.count(c) || (pdf && c == U'\n' && hidden_lf != p)) {
                    violations.emplace_back("layout_text", position);
                    break;
                }
            }
        }
    }

    for (const auto& source : inventory.sources) {
        const auto& bytes = coverage.at(source.id);
        for (auto [s, e] : _runs(bytes, "uncovered"))
            violations.emplace_back("uncovered", std::nullopt, std::nullopt, source.id, s, e);
        for (auto [s, e] : _runs(bytes, "overlap"))
            violations.emplace_back("overlap", std::nullopt, std::nullopt, source.id, s, e);
    }

    for (const auto& block : blocks) {
        std::vector<SourceRange> expected_spans;
        std::u32string joined;
        bool valid = true;
        // An invalid range marks the block as mismatched but does not end the loop, and it is kept
        // out of substr. The order of the list matters, because the block's text must equal the
        // pieces joined in that order.
        for (const auto& range : block.sources) {
            auto found = sources.find(range.source);
            const SourceText* text = found == sources.end() ? nullptr : found->second;
            if (!_valid_range(text, range.start, range.end)) {
                valid = false;
                continue;
            }
            expected_spans.push_back(range);
            joined += read.at(range.source).text.substr(range.start, range.end - range.start);
        }
        // Both sides are compared as unions, so the block and the ledger may cut the same text at
        // different points. Overlap within the block's own list counts against it here; overlap
        // among ledger entries shows up in the coverage counts.
        auto [expected, repeated] = _interval_union(expected_spans);
        auto listed = payloads.find(block.id);
        auto actual = _interval_union(listed == payloads.end() ? std::vector<SourceRange>{} : listed->second).first;
        if (!valid || repeated || block.text != joined || expected != actual)
            violations.emplace_back("block_mismatch", std::nullopt, block.id);
    }

    std::sort(violations.begin(), violations.end(), [](const Violation& a, const Violation& b) {
        auto ka = violation_key(a);
        auto kb = violation_key(b);
        if (ka != kb) return ka < kb;
        return presence(a) < presence(b);
    });
    // Two mismatched blocks with the same id yield equal violations; unique removes only adjacent
    // equals, hence the sort first.
    violations.erase(std::unique(violations.begin(), violations.end()), violations.end());
    return violations;
}

// ---- projection -------------------------------------------------------------------

std::shared_ptr<const Projection> project(const SourceInventory& inventory, const std::vector<UnitView>& units) {
    // From here on only the units that survive withdrawal are mapped, and the map and the lookups
    // borrow from the inventory.
    SourceMap sources = _source_map(inventory);
    Withdrawal withdrawal = withdraw_uncertified(inventory, units);
    std::vector<RecognizedBlock> blocks;
    std::vector<LedgerEntry> entries;
    std::unordered_set<std::string> seen_blocks;
    auto lookup = [&](const std::string& id) -> const SourceText& {
        auto found = sources.find(id);
        if (found == sources.end()) throw KeyError(id);
        return *found->second;
    };

    for (const auto& unit : withdrawal.units) {
        // Hidden ranges are already in source offsets, so they need only cutting at spans, unlike
        // parts, which go through _map_view.
        for (const auto& range : unit.hidden)
            for (auto& r : _split(lookup(range.source), range.start, range.end))
                entries.emplace_back(std::move(r.source), r.start, r.end, "layout");
        for (const auto& part : unit.parts) {
            auto mapped = _map_view(sources, unit, part.start, part.end);
            bool payload = part.kind == "block";
            if (payload) {
                // Identities must be distinct across all the kept units, because the ledger ties
                // payload to a block by id alone.
                if (!part.block || seen_blocks.count(*part.block)) fail("block parts need distinct identities");
                seen_blocks.insert(*part.block);
                std::u32string text;
                // The text is joined in view order, the same order as the ranges stored with the
                // block, which validate_ledger relies on when it rebuilds the text.
                for (const auto& r : mapped) text += lookup(r.source).text().substr(r.start, r.end - r.start);
                blocks.emplace_back(*part.block, part.type, std::move(text), mapped, part.occurrence);
            }
            // A part that is not a block passes its kind on as the disposition. Block identity
            // goes only on payload entries and occurrence only on header entries; a block's
            // occurrence is kept on the block itself.
            Disposition disposition = payload ? std::string("payload") : part.kind;
            for (const auto& r : mapped)
                entries.emplace_back(r.source, r.start, r.end, disposition,
                                     payload ? part.block : std::nullopt,
                                     disposition == "header" ? part.occurrence : std::nullopt);
        }
    }

    // An uncertified source has at least one uncovered character, so it is not empty and _split
    // accepts its full length. It becomes one text block, with one payload entry for each nonempty
    // span.
    for (const auto& id : withdrawal.uncertified_lines) {
        const SourceText& line = lookup(id);
        std::string identity = "line:" + id;
        auto ranges = _split(line, 0, line.length());
        // Only clashes with blocks from units need checking, since source identities are unique
        // and so are the identities made from them.
        if (seen_blocks.count(identity)) fail("uncertified-line block identity collides");
        blocks.emplace_back(identity, "text", line.text(), ranges);
        for (const auto& r : ranges) entries.emplace_back(r.source, r.start, r.end, "payload", identity);
    }

    auto projection = std::make_shared<const Projection>(std::move(blocks), canonical_ledger(inventory, entries),
                                                         withdrawal.uncertified_lines, withdrawal.withdrawn_units);
    // Slices count as coverage during withdrawal, but only parts, hidden ranges and uncertified
    // lines produce entries. Visible text that no part claims is therefore caught here as
    // uncovered, and the call throws without returning a projection.
    if (!validate_ledger(inventory, projection->blocks, projection->ledger).empty())
        fail("projection violates source conservation");
    return projection;
}

}  // namespace leafmill::v11
