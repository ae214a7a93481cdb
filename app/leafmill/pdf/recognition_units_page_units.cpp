// The recognition units of one page.
#include "app/leafmill/pdf/recognition_units.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <map>

namespace leafmill::pdf::recognition {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

// Appends ids not yet present and keeps the order of first appearance.
template <class Strings>
void add_distinct(std::vector<std::string>& out, const Strings& ids) {
    for (const auto& id : ids)
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
}

// Turns one clean row into a unit and marks its ledger entries as used. An entry must pass through
// here only once: a separator already renamed to layout_join_lf would be taken for text on a
// second run.
PdfRecognitionUnit build_unit(const PdfPageV4& page, const Row& row, std::vector<SourceSlice>& ledger,
                              std::int64_t index, std::int64_t region, std::int64_t line,
                              const std::vector<SpacingSample>& samples) {
    std::vector<std::int64_t> entries;
    for (const Fragment& m : row.members) entries.insert(entries.end(), m.entries.begin(), m.entries.end());
    PdfRecognitionUnit unit{index, page.ordinal, region, line};
    unit.policy_revision = std::string(P.revision);
    unit.bbox = row.box;
    std::int64_t offset = 0;
    const bool joined = row.members.size() > 1;
    // Entries are positions in the ledger, visited member by member from left to right, so the
    // text comes out in visual order. A position outside the ledger makes at() throw.
    for (std::int64_t p : entries) {
        SourceSlice& item = ledger.at(static_cast<std::size_t>(p));
        const PdfSourceSegment source = item.source;
        // A terminal line feed is kept as a separator and stays out of the matching text and its
        // offsets. In a row of several members it is renamed to show that it was bridged by
        // joining.
        if (item.disposition == "layout_terminal_lf") {
            unit.layout_separators.push_back(source);
            item.disposition = joined ? "layout_join_lf" : "layout_terminal_lf";
        } else {
            const std::u32string text = text::to_u32(source.text);
            const auto length = static_cast<std::int64_t>(text.size());
            // Offsets count the units of the UTF-32 text and the ranges are half open. Sources of
            // 5 and 3 characters map to 0 to 5 and 5 to 8, with no gap between them.
            unit.mapping.push_back(ViewSlice{offset, offset + length, source});
            unit.matching_text += text;
            offset += length;
            unit.source_slices.push_back(source);
            item.disposition = "matching";
        }
        item.unit_index = index;
        unit.visual_enumeration.push_back(item.enumeration);
    }
    // Keeps both orders: a visual sequence of 7, 8, 5 has the original enumeration 5, 7, 8.
    unit.original_enumeration = unit.visual_enumeration;
    std::sort(unit.original_enumeration.begin(), unit.original_enumeration.end());
    // A clean row's first member is an eligible fragment, which has a baseline.
    geometry_assert(!row.members.empty() && row.members.front().baseline.has_value());
    unit.baseline = *row.members.front().baseline;
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    std::vector<std::string> excluded;
    for (const Fragment& m : row.members) {
        spans.insert(spans.end(), m.native.begin(), m.native.end());
        excluded.insert(excluded.end(), m.line_ids.begin(), m.line_ids.end());
    }
    // Spans are flattened across members first, so the pair on either side of a member border is
    // examined as well. Pairs that yield no evidence add nothing.
    for (std::size_t k = 1; k < spans.size(); ++k)
        if (auto evidence = negative_gap_evidence(*spans[k - 1], *spans[k], samples, excluded))
            unit.gap_evidence.push_back(std::move(*evidence));
    return unit;
}

// True when every source slice lies on an allowed line; a unit without slices passes too.
bool witness_lines(const PdfRecognitionUnit& unit, const std::set<std::string>& allowed) {
    return std::all_of(unit.source_slices.begin(), unit.source_slices.end(),
                       [&](const PdfSourceSegment& s) { return allowed.count(s.line_id) > 0; });
}

}  // namespace

// Converts the prepared rows into numbered units, then links neighbouring units into chains. It
// appends to prepared.issues and rewrites ledger entries, so run it once per page. Indices start
// at first_index, which lets numbering continue across pages.
PageUnits page_units(const PdfPageV4& page, PageRows& prepared, std::vector<SourceSlice>& ledger,
                     std::int64_t first_index, const std::vector<SpacingSample>& samples,
                     const std::vector<std::vector<std::int64_t>>& certified_elsewhere,
                     const std::set<std::int64_t>& marks,
                     const std::optional<std::set<std::string>>& track_witness_line_ids) {
    // Holds positions in prepared.rows, gathered from this page's own flows and from the caller.
    std::set<std::int64_t> certified;
    for (const IndentedFlow& f : prepared.layout.local_flows) certified.insert(f.row_indices.begin(), f.row_indices.end());
    for (const auto& rows : certified_elsewhere) certified.insert(rows.begin(), rows.end());

    std::vector<Row> rows;
    for (std::size_t i = 0; i < prepared.rows.size(); ++i) {
        // Works on a copy, so the reasons added here do not reach prepared.rows. A page mark is
        // tested before the bands and therefore wins. A clean row level with a column band is
        // refused unless certified, because its place in the reading order is open.
        Row row = prepared.rows[i];
        const auto position = static_cast<std::int64_t>(i);
        if (!row.reason) {
            if (marks.count(position)) row.reason = "page_mark";
            else if (!certified.count(position) &&
                     std::any_of(prepared.bands.begin(), prepared.bands.end(),
                                 [&](const BBox& band) { return overlap_y(row.box, band); }))
                row.reason = "ambiguous_region_order";
        }
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& l, const Row& r) { return l.box.y1 > r.box.y1; });

    PageUnits out{{}, {}, prepared.layout.local_flows, {}};
    // A failed row closes the region, and the next clean row opens a new one with line numbers
    // from 0. For clean, clean, failed, clean the region and line are 0/0, 0/1, none, 1/0.
    std::int64_t region = -1, region_lines = 0;
    bool new_region = true;
    for (const Row& row : rows) {
        if (row.reason) {
            std::vector<std::string> ids;
            for (const Fragment& m : row.members) add_distinct(ids, m.line_ids);
            prepared.issues.push_back(GeometryIssue{page.ordinal, *row.reason, ids, row.box});
            // Keeps row_units parallel to the rows, so that units on either side of a failed row
            // are not paired below.
            out.row_units.push_back(std::nullopt);
            new_region = true;
            continue;
        }
        if (new_region) {
            ++region;
            region_lines = 0;
            new_region = false;
        }
        out.units.push_back(build_unit(page, row, ledger, first_index + static_cast<std::int64_t>(out.units.size()),
                                       region, region_lines, samples));
        // This copy still lacks its chain and successor; it is refreshed at the end.
        out.row_units.push_back(out.units.back());
        ++region_lines;
    }

    std::vector<std::pair<PdfRecognitionUnit, PdfRecognitionUnit>> pairs;
    for (std::size_t k = 1; k < out.row_units.size(); ++k) {
        const auto& a = out.row_units[k - 1];
        const auto& b = out.row_units[k];
        if (!a || !b || a->region_index != b->region_index) continue;
        // Positive when b lies below a. With heights 10 and 12 and a factor of 2, a pitch up to 24
        // passes, so baselines 700 and 686 qualify with 14. Equal or rising baselines are refused.
        const double pitch = a->baseline - b->baseline;
        const BBox corridor = union_of({a->bbox, b->bbox});
        if (!(0 < pitch && pitch <= P.pitch_height * std::max(height(a->bbox), height(b->bbox)))) continue;
        // An image or isolated vertical text touching the joint box of both units breaks the link.
        const bool blocked =
            std::any_of(page.images.begin(), page.images.end(), [&](const auto& i) { return intersects(corridor, i->bbox); }) ||
            std::any_of(prepared.isolated_footprints.begin(), prepared.isolated_footprints.end(),
                        [&](const BBox& f) { return intersects(corridor, f); });
        if (!blocked) pairs.emplace_back(*a, *b);
    }
    std::vector<std::pair<PdfRecognitionUnit, PdfRecognitionUnit>> witnesses;
    // Without a witness list every pair may testify; with one, both units must lie wholly on
    // listed lines. This narrows the witnesses only, not the pairs to be linked.
    for (const auto& pair : pairs)
        if (!track_witness_line_ids ||
            (witness_lines(pair.first, *track_witness_line_ids) && witness_lines(pair.second, *track_witness_line_ids)))
            witnesses.push_back(pair);
    std::map<std::int64_t, std::int64_t> edges;
    // Horizontal overlap is proof enough for an edge. Units without it, such as short pieces at
    // different indents, need support from the witnesses.
    for (const auto& [a, b] : pairs)
        if (overlap_x(a.bbox, b.bbox) || track_witnessed(a, b, witnesses)) edges[a.index] = b.index;

    std::int64_t chain = -1;
    const PdfRecognitionUnit* previous = nullptr;
    for (PdfRecognitionUnit& unit : out.units) {
        // The count test comes first so that the lookup by operator[] does not insert an edge for
        // a unit that has none.
        const bool continues = previous && edges.count(previous->index) && edges[previous->index] == unit.index;
        // Each break after the first unit is reported, including one caused by a failed row in
        // between. With units 0, 1, 2 and one edge from 0 to 1, the chains are 0, 0, 1 and unit 2
        // gets the issue.
        if (!continues) {
            ++chain;
            if (previous) {
                std::vector<std::string> ids;
                for (const PdfSourceSegment& s : unit.source_slices) add_distinct(ids, std::vector<std::string>{s.line_id});
                prepared.issues.push_back(GeometryIssue{page.ordinal, "unproven_adjacency", ids, unit.bbox});
            }
        }
        if (auto edge = edges.find(unit.index); edge != edges.end()) unit.following = edge->second;
        unit.chain_index = chain;
        previous = &unit;
    }
    std::map<std::int64_t, const PdfRecognitionUnit*> by_index;
    for (const PdfRecognitionUnit& unit : out.units) by_index[unit.index] = &unit;
    // Replaces the early copies with the finished units, so both lists agree on chain_index and
    // following.
    for (auto& entry : out.row_units)
        if (entry) entry = *by_index.at(entry->index);
    // Copied last, to include the issues from row preparation as well as those added above.
    out.issues = prepared.issues;
    return out;
}

}  // namespace leafmill::pdf::recognition
