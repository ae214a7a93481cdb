/*
 * Turns the blocks of a PDF recognition into runs of text that each carry one side. A cursor
 * prepares itself on its first step, settling the sides of kept lines and restating the
 * recognition's ledger as positions in unit text, then walks the blocks in order. A block with
 * such a position is checked against its unit's text, cut at hard boundaries, routed segment by
 * segment and recoloured where whole lines overlap it; a block without one takes a single side.
 * Ranges are half-open and count char32_t elements from the start of either the unit or the block,
 * and `start` converts between the two.
 */
#include "app/leafmill/v11/bilingual_pdf.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <stdexcept>

namespace leafmill::v11 {

namespace {

// The range is half-open and an empty one counts as blank. Indexing is unchecked, so the caller
// must keep low and high within the text.
bool blank_range(std::u32string_view text, std::int64_t low, std::int64_t high) {
    for (std::int64_t i = low; i < high; ++i)
        if (!WHITE_SPACE.count(text[static_cast<std::size_t>(i)])) return false;
    return true;
}

std::optional<std::string> first_source(const std::vector<SourceRange>& ranges) {
    if (ranges.empty()) return std::nullopt;
    return ranges.front().source;
}

}  // namespace

// ---- router ------------------------------------------------------------------------------

PdfLanguageRouter::PdfLanguageRouter(const Recognition& recognition, std::string_view source_language,
                                     std::string_view target_language, const Recognition* baseline)
    : LanguageRouter(recognition, source_language, target_language, true) {
    // The baseline gets a router of its own, built for the same two languages, so whole-line sides
    // can differ from what this router's own route would give.
    if (baseline) _baseline.emplace(*baseline, source_language, target_language, true);
}

Side PdfLanguageRouter::whole_side(std::u32string_view text) {
    if (!_baseline) throw std::invalid_argument("a unit route's whole lines need the line route's router");
    // The key owns its characters because the memo outlives the caller's view.
    const std::u32string key(text);
    if (const auto found = _whole.find(key); found != _whole.end()) return found->second;
    const LanguageRouter& baseline = *_baseline;
    // Routes through the baseline, not through this object's own route; mixing them up would still
    // run but give lines the wrong recognition's sides.
    const Side side = whole_line_side(text, [&](std::u32string_view t) { return baseline.route(t); });
    _whole.emplace(key, side);
    return side;
}

RouteFunction PdfLanguageRouter::route_function() const {
    // Captures the raw object address, so copying or moving the router does not carry the bound
    // function along with it.
    return [this](std::u32string_view text) { return route(text); };
}

WholeSideFunction PdfLanguageRouter::whole_side_function() {
    // A null result becomes an empty std::function, which the callers below test before use.
    if (!_baseline) return nullptr;
    return [this](std::u32string_view text) { return whole_side(text); };
}

Side whole_line_side(std::u32string_view text, const RouteFunction& route) {
    // The first run decides alone, however short it is: a line with two characters of one side
    // followed by forty of the other takes the side of the two.
    const auto runs = bilingual_runs(text, route(text));
    return runs.runs.empty() ? Side("source") : runs.runs.front().side;
}

// ---- routed pieces -----------------------------------------------------------------------

std::vector<LanguageRun> unit_routed_pieces(const Unit& unit, std::int64_t start, std::u32string_view text,
                                            const RouteFunction& route, const WholeSideFunction& whole_side) {
    // Without structure there are no boundaries or whole lines to respect, so start and whole_side
    // go unused and the route sees the text in one piece.
    if (!unit.structure) return route(text);
    return structure_routed_pieces(unit.structure->hard, unit.structure->whole_lines, start, text, route, whole_side);
}

std::vector<LanguageRun> structure_routed_pieces(const std::vector<std::int64_t>& hard,
                                                 const std::vector<WholeLine>& whole_lines, std::int64_t start,
                                                 std::u32string_view text, const RouteFunction& route,
                                                 const WholeSideFunction& whole_side) {
    // Segments are routed first because the whole-line step only recolours positions that a piece
    // already covers.
    const auto pieces = segment_routed_pieces(hard, start, text, route);
    return _whole_line_sides(pieces, whole_lines, start, static_cast<std::int64_t>(text.size()), whole_side);
}

std::vector<LanguageRun> segment_routed_pieces(const std::vector<std::int64_t>& hard, std::int64_t start,
                                               std::u32string_view text, const RouteFunction& route) {
    const auto length = static_cast<std::int64_t>(text.size());
    // Cuts the block at the boundaries strictly inside it. With start 10, length 8 and boundaries
    // 10, 14 and 18, only 14 counts, giving lows 0 and 4 with highs 4 and 8.
    std::vector<std::int64_t> lows{0};
    std::vector<std::int64_t> highs;
    // Boundaries must come in ascending order, since each one closes the segment opened by the one
    // before; out of order, segments would overlap. A repeated boundary only yields an empty
    // segment, which is skipped below.
    for (const auto boundary : hard)
        if (start < boundary && boundary < start + length) {
            lows.push_back(boundary - start);
            highs.push_back(boundary - start);
        }
    highs.push_back(length);
    std::vector<LanguageRun> out;
    for (std::size_t k = 0; k < lows.size(); ++k) {
        const std::int64_t low = lows[k];
        const std::int64_t high = highs[k];
        // Blank segments never reach the route and leave a gap in the result, so an empty or blank
        // text yields no pieces.
        if (!(low < high) || blank_range(text, low, high)) continue;
        // The route sees only the segment and answers in its coordinates, so low is added back to
        // reach block coordinates.
        for (const auto& run : route(text.substr(static_cast<std::size_t>(low), static_cast<std::size_t>(high - low))))
            out.push_back({run.start + low, run.end + low, run.side});
    }
    return out;
}

std::vector<LanguageRun> _whole_line_sides(const std::vector<LanguageRun>& pieces, const std::vector<WholeLine>& whole,
                                           std::int64_t start, std::int64_t length,
                                           const WholeSideFunction& whole_side) {
    // The part of a whole line that falls in this block, in block coordinates, with the line's
    // full text: the side is decided from the entire line even when the block holds only some of
    // it.
    struct Range {
        std::int64_t low;
        std::int64_t high;
        const std::u32string* text;
    };
    std::vector<Range> ranges;
    // Clips each overlapping line to the block. With start 100 and length 20, a line at 95 to 110
    // becomes 0 to 10; a line that merely touches the block's edge is left out.
    for (const auto& line : whole)
        if (line.start < start + length && start < line.end)
            ranges.push_back({std::max<std::int64_t>(line.start - start, 0), std::min(line.end - start, length), &line.text});
    // With no overlap the pieces go back as they came, so neighbours of equal side stay separate
    // here, unlike on the path below, and whole_side may be absent.
    if (ranges.empty()) return pieces;
    if (!whole_side) throw std::invalid_argument("a unit route's whole lines need the line route's sides");
    // One slot per position, empty where no piece lies. Pieces at 0-3 and 4-6 of one side under a
    // line at 0-5 of the other become 0-3 and 4-5 of the line's side, then 5-6 of the old one.
    std::vector<std::optional<Side>> entries(static_cast<std::size_t>(length));
    // Checked access makes a piece that reaches past the block throw instead of writing out of
    // bounds.
    for (const auto& piece : pieces)
        for (std::int64_t i = piece.start; i < piece.end; ++i) entries.at(static_cast<std::size_t>(i)) = piece.side;
    for (const auto& range : ranges) {
        const Side side = whole_side(*range.text);
        // Only filled slots change side, so gaps between pieces stay gaps. Where whole lines
        // overlap each other, the later one in the list wins.
        for (std::int64_t i = range.low; i < range.high; ++i)
            if (entries[static_cast<std::size_t>(i)]) entries[static_cast<std::size_t>(i)] = side;
    }
    std::vector<LanguageRun> out;
    std::int64_t k = 0;
    // Rebuilds runs from the slots, joining neighbours of equal side and breaking at each gap or
    // change of side.
    while (k < length) {
        const auto& entry = entries[static_cast<std::size_t>(k)];
        if (!entry) {
            ++k;
            continue;
        }
        std::int64_t end = k + 1;
        while (end < length && entries[static_cast<std::size_t>(end)] == entry) ++end;
        out.push_back({k, end, *entry});
        k = end;
    }
    return out;
}

SideOf _whole_line_side_of(const RouteFunction& route, const std::optional<Side>& fixed_side,
                           const WholeSideFunction& whole_side) {
    // Captures copies, so the result does not depend on the lifetime of the arguments. The
    // missing-policy check waits until a side is asked for.
    return [route, fixed_side, whole_side](std::u32string_view text) -> Side {
        if (fixed_side) return *fixed_side;
        if (whole_side) return whole_side(text);
        if (!route) throw InvariantError();
        return whole_line_side(text, route);
    };
}

// ---- kept sides --------------------------------------------------------------------------

KeptSides _kept_sides(const PreparedSource& source, const SideOf& side_of, const TickHook& tick) {
    if (source.kept_rows.empty()) return {};
    std::map<std::string, std::u32string> texts;
    // Texts are gathered once for the whole inventory, because a row refers to its lines by id and
    // the same line may stand in several rows.
    for (const auto& item : source.inventory->sources) {
        if (tick) tick(item.id);
        texts[item.id] = item.text();
    }
    const auto text_of = [&](const std::string& id) -> const std::u32string& {
        const auto found = texts.find(id);
        if (found == texts.end()) throw KeyError(id);
        return found->second;
    };
    // The vector keeps the order of first offer and the map finds a line's place in it; the set
    // gathers the distinct sides offered by different rows.
    std::vector<std::pair<std::string, std::set<Side>>> offered;
    std::map<std::string, std::size_t> where;
    for (const auto& row : source.kept_rows) {
        if (tick) tick(row.empty() ? std::nullopt : std::optional<std::string>(row.front()));
        std::vector<bool> lettered;
        for (const auto& id : row) lettered.push_back(letter_script(text_of(id)).has_value());
        const auto n = static_cast<std::int64_t>(row.size());
        for (std::int64_t k = 0; k < n; ++k) {
            const std::string& line = row[static_cast<std::size_t>(k)];
            const auto& own = text_of(line);
            if (lettered[static_cast<std::size_t>(k)] || blank_range(own, 0, static_cast<std::int64_t>(own.size()))) continue;
            std::optional<std::int64_t> chosen;
            // Searches backwards first, and any lettered line before wins over a closer one after:
            // in a row of lettered, dash, dash, lettered, the second dash takes the first line's
            // side. The test is for presence, so index 0 counts as chosen.
            for (std::int64_t i = k - 1; i >= 0 && !chosen; --i)
                if (lettered[static_cast<std::size_t>(i)]) chosen = i;
            for (std::int64_t i = k + 1; i < n && !chosen; ++i)
                if (lettered[static_cast<std::size_t>(i)]) chosen = i;
            // A row without any lettered line offers nothing.
            if (!chosen) continue;
            const Side side = side_of(text_of(row[static_cast<std::size_t>(*chosen)]));
            // For a line already seen, emplace leaves the old place untouched and the new side
            // joins the existing set.
            auto [at, fresh] = where.emplace(line, offered.size());
            if (fresh) offered.emplace_back(line, std::set<Side>{});
            offered[at->second].second.insert(side);
        }
    }
    // A line offered both sides is left out altogether; the cursor then decides it from its own
    // text.
    KeptSides out;
    for (const auto& [line, sides] : offered)
        if (sides.size() == 1) out.emplace_back(line, *sides.begin());
    return out;
}

// ---- views -------------------------------------------------------------------------------

const BlockRange* IntakeViews::range_of(const std::string& block_id) const {
    const auto found = block_index.find(block_id);
    // Points into block_ranges, so the pointer lasts only until that vector changes or the views
    // go away.
    return found == block_index.end() ? nullptr : &block_ranges[found->second].second;
}

IntakeViews _views(const PreparedSource& source, const Recognition& recognition, const TickHook& tick) {
    // A stretch of one source as a unit shows it: low and high are source positions, offset is
    // where the stretch begins in the unit's text.
    struct Slice {
        std::int64_t low;
        std::int64_t high;
        const std::string* unit;
        std::int64_t offset;
    };
    std::map<std::string, std::vector<Slice>> slices;
    for (const auto& unit : source.units) {
        if (tick) tick(first_source(unit.view.slices));
        // A unit's text is its slices laid end to end, so each slice begins at the summed lengths
        // of those before it.
        std::int64_t offset = 0;
        for (const auto& slice : unit.view.slices) {
            slices[slice.source].push_back({slice.start, slice.end, &unit.id, offset});
            offset += slice.end - slice.start;
        }
    }
    IntakeViews out;
    auto& block_at = out.block_index;
    std::map<HeaderKey, std::size_t> header_at;
    for (const auto& entry : recognition.projection->ledger) {
        if (tick) tick(entry.source);
        const auto found = slices.find(entry.source);
        // Entries from sources that no unit shows are passed over, so their blocks end up without
        // a range.
        if (found == slices.end()) continue;
        for (const auto& slice : found->second) {
            // Intersects the entry with the slice, then shifts it into the unit. For a slice 0-20
            // at offset 5, an entry 4-9 lands at 9-14.
            const std::int64_t start = std::max(slice.low, entry.start);
            const std::int64_t end = std::min(slice.high, entry.end);
            if (start >= end) continue;
            const std::int64_t low = slice.offset + start - slice.low;
            const std::int64_t high = slice.offset + end - slice.low;
            if (entry.disposition == "payload") {
                if (!entry.block) throw InvariantError();
                const auto [at, fresh] = block_at.emplace(*entry.block, out.block_ranges.size());
                if (fresh) {
                    out.block_ranges.emplace_back(*entry.block, BlockRange{*slice.unit, low, high});
                    continue;
                }
                BlockRange& range = out.block_ranges[at->second].second;
                // A block may be built from several ledger entries, but they must all lie in one
                // unit, since its range is a single span of that unit's text.
                if (range.unit != *slice.unit) throw std::invalid_argument("a recognized PDF block crosses visual lines");
                // The range grows to enclose every part, including whatever lies between them.
                range.start = std::min(range.start, low);
                range.end = std::max(range.end, high);
            } else if (entry.disposition == "header") {
                if (!entry.occurrence) throw InvariantError();
                // The unit is part of the key, so an occurrence seen in two units gets a range in
                // each, where a payload block would throw.
                const HeaderKey key{*slice.unit, *entry.occurrence};
                const auto [at, fresh] = header_at.emplace(key, out.headers.size());
                if (fresh) {
                    out.headers.emplace_back(key, std::make_pair(low, high));
                    continue;
                }
                auto& range = out.headers[at->second].second;
                range.first = std::min(range.first, low);
                range.second = std::max(range.second, high);
            } else {
                out.layout[*slice.unit].emplace_back("layout", low, high);
            }
        }
    }
    return out;
}

// ---- block runs --------------------------------------------------------------------------

IntakeRuns _block_runs(std::u32string_view text, const Unit& native, std::int64_t start, const RouteFunction& route,
                       const std::optional<Side>& fixed_side, const WholeSideFunction& whole_side) {
    const auto length = static_cast<std::int64_t>(text.size());
    // A fixed side covers the block from end to end, with no routing and no layout left over.
    if (fixed_side) return IntakeRuns{{LanguageRun{0, length, *fixed_side}}, {}};
    IntakeRuns result =
        bilingual_runs(text, route ? unit_routed_pieces(native, start, text, route, whole_side) : std::vector<LanguageRun>{});
    // When routing finds no run, the whole text counts as source, so the result always has at
    // least one run. This must come before the line feed step, which hands back an empty list
    // unchanged.
    if (result.runs.empty()) result = IntakeRuns{{LanguageRun{0, length, "source"}}, {}};
    if (native.structure) result = _native_lf_payload(text, result);
    return result;
}

IntakeRuns _native_lf_payload(std::u32string_view text, const IntakeRuns& runs) {
    const auto has_lf = [&](std::int64_t low, std::int64_t high) {
        for (std::int64_t i = low; i < high; ++i)
            if (text[static_cast<std::size_t>(i)] == U'\n') return true;
        return false;
    };
    if (runs.runs.empty() ||
        std::none_of(runs.layout.begin(), runs.layout.end(), [&](const auto& r) { return has_lf(r.first, r.second); }))
        return runs;
    // For "ab", space, line feed, space, "cd", the runs are 0-2 and 5-7 with layout 2-5. The first
    // run grows to 4, taking the line feed at 3, and only 4-5 stays layout.
    std::vector<LanguageRun> work = runs.runs;
    for (const auto& [low, high] : runs.layout) {
        if (!has_lf(low, high)) continue;
        std::optional<std::size_t> before;
        // Relies on runs in ascending order: the last match is the nearest run before the gap.
        for (std::size_t i = 0; i < work.size(); ++i)
            if (work[i].end <= low) before = i;
        if (before) {
            // The backward scan needs no lower limit because has_lf has already found a line feed
            // in this gap.
            std::int64_t last = high - 1;
            while (text[static_cast<std::size_t>(last)] != U'\n') --last;
            work[*before].end = last + 1;
            continue;
        }
        // Reached only when no run ends before the gap, which is the case of leading layout; the
        // next run is then pulled back to the first line feed.
        std::optional<std::size_t> after;
        for (std::size_t i = 0; i < work.size() && !after; ++i)
            if (work[i].start >= high) after = i;
        if (!after) throw InvariantError();
        std::int64_t first = low;
        while (text[static_cast<std::size_t>(first)] != U'\n') ++first;
        work[*after].start = first;
    }
    IntakeRuns out;
    out.runs = work;
    // Layout is recomputed as whatever the widened runs leave uncovered, so runs and layout still
    // tile the text without overlap.
    std::int64_t cursor = 0;
    for (const auto& run : work) {
        if (cursor < run.start) out.layout.emplace_back(cursor, run.start);
        cursor = run.end;
    }
    if (cursor < static_cast<std::int64_t>(text.size())) out.layout.emplace_back(cursor, static_cast<std::int64_t>(text.size()));
    return out;
}

// ---- lazy walk ---------------------------------------------------------------------------

IntakeRunsCursor::IntakeRunsCursor(const PreparedSource& source, const Recognition& recognition,
                                   IntakeRunsOptions options)
    : _source(source), _recognition(recognition), _options(std::move(options)) {}

void IntakeRunsCursor::prepare() {
    // The two flags being equal means that both or neither were given, and either case is refused.
    if (static_cast<bool>(_options.route) == _options.fixed_side.has_value())
        throw std::invalid_argument("intake requires exactly one routing policy or file side");
    // Must be set before the kept sides are worked out, as they call it.
    _side_of = _whole_line_side_of(_options.route, _options.fixed_side, _options.whole_side);
    for (const auto& unit : _source.units) {
        if (_options.tick) _options.tick(first_source(unit.view.slices));
        _units[unit.id] = &unit;
    }
    for (const auto& [line, side] : _kept_sides(_source, _side_of, _options.tick)) _kept.emplace(line, side);
    // The namespace qualifier is needed because the member of the same name hides the function.
    // Headers and layout are dropped next, since the walk looks up only block ranges.
    _views = v11::_views(_source, _recognition, _options.tick);
    _views.headers.clear();
    _views.layout.clear();
    _prepared = true;
}

std::optional<BlockRuns> IntakeRunsCursor::next() {
    if (_ended) return std::nullopt;
    // Any exception, including one thrown by a hook, ends the walk: later calls return absent
    // instead of retrying a half-finished preparation or skipping past the failed block.
    try {
        if (!_prepared) prepare();
        const auto& blocks = _recognition.blocks();
        if (_index >= blocks.size()) {
            _ended = true;
            return std::nullopt;
        }
        const RecognizedBlock& block = blocks[_index++];
        if (_options.tick) _options.tick(first_source(block.sources));
        if (_options.before) _options.before(block);
        const auto length = static_cast<std::int64_t>(block.text.size());
        const BlockRange* range = _views.range_of(block.id);
        if (!range) {
            // Only blocks whose id starts with "line:" may lack a range. The five characters are
            // cut off to get the line id, so "line:p1" looks up "p1"; a line without a kept side
            // is decided from its own text.
            if (block.id.rfind("line:", 0) != 0) throw std::invalid_argument("a recognized PDF block has no certified view");
            const auto kept = _kept.find(block.id.substr(5));
            const Side side = kept != _kept.end() ? kept->second : _side_of(block.text);
            return BlockRuns{block, {LanguageRun{0, length, side}}};
        }
        const auto unit = _units.find(range->unit);
        if (unit == _units.end()) throw KeyError(range->unit);
        const Unit& native = *unit->second;
        // The block must match its unit's text exactly, because hard boundaries and whole lines
        // are given in unit positions and would otherwise cut the block in the wrong places.
        if (native.text.compare(static_cast<std::size_t>(range->start), static_cast<std::size_t>(range->end - range->start),
                                block.text) != 0)
            throw std::invalid_argument("recognized PDF block text differs from its view");
        auto runs = _block_runs(block.text, native, range->start, _options.route, _options.fixed_side, _options.whole_side);
        // Only the runs are handed on; the layout ranges are dropped, so a caller sees them just
        // as gaps between runs.
        return BlockRuns{block, std::move(runs.runs)};
    } catch (...) {
        _ended = true;
        throw;
    }
}

IntakeRunsCursor intake_runs(const PreparedSource& source, const Recognition& recognition, IntakeRunsOptions options) {
    return IntakeRunsCursor(source, recognition, std::move(options));
}

}  // namespace leafmill::v11
