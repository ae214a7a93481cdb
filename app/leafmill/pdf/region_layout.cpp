/*
 * Finds hanging-indent text among a page's rows in two stages. IndentedRunSearch walks down the
 * rows and cuts out runs whose left edges stay on one of two anchors; certify then measures a run
 * against its median row height and yields a flow or nothing. Coordinates grow upward, so a lower
 * row has the smaller baseline. Certification relies on the shape the search gives a run: it opens
 * with a left row followed by an indented one.
 */
#include "app/leafmill/pdf/region_layout.h"
#include "app/leafmill/numeric.h"

#include <algorithm>
#include <cmath>

namespace leafmill::pdf {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

using leafmill::median;

double width(const LayoutRow& row) { return row.bbox.x1 - row.bbox.x0; }

std::optional<IndentedFlow> certify(std::int64_t page, const IndentedRun& run) {
    const auto& rows = run.members;
    if (static_cast<std::int64_t>(rows.size()) > P.max_flow_rows) return std::nullopt;
    std::vector<double> heights;
    for (const LayoutRow& r : rows) heights.push_back(row_height(r));
    const double h = median(heights);
    const double indent = run.anchors.second - run.anchors.first;
    // The search compared the indent with the smaller of the first two rows; the median of the
    // whole run can differ, so the range is tested again. The negated form also refuses a NaN.
    if (!(P.flow_min_indent_height * h <= indent && indent <= P.flow_max_indent_height * h)) return std::nullopt;
    for (const LayoutRow& r : rows)
        if (std::abs(row_height(r) - h) > P.flow_height_variation * h || width(r) < P.flow_min_width_height * h)
            return std::nullopt;
    // Neither list stays empty, because a run from the search starts with sides 0 and 1, so both
    // medians have input.
    std::vector<double> left_widths, right_widths;
    for (std::size_t i = 0; i < rows.size(); ++i) (run.sides[i] == 0 ? left_widths : right_widths).push_back(width(rows[i]));
    // Left rows start near the left anchor, so a width above the indent means reaching past the
    // indent anchor. This caps that reach, while the bridge count below demands some of it.
    for (double w : left_widths)
        if (w > indent + P.flow_left_extension_height * h) return std::nullopt;
    if (median(right_widths) < std::max(P.flow_right_width_ratio * median(left_widths), P.flow_min_right_width_height * h))
        return std::nullopt;
    std::vector<std::vector<std::string>> bridges;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (run.sides[i] == 0 && rows[i].bbox.x1 - run.anchors.second >= P.flow_bridge_height * h)
            bridges.push_back(rows[i].line_ids);
    // The search never puts two left rows together, so side 0 alone marks a forward step. Steps
    // between two indented rows go in neither list: sides 0, 1, 1, 0, 1 give two forward pitches,
    // one return pitch and one ignored step.
    std::vector<double> forward, returns;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const double pitch = rows[i].baseline - rows[i + 1].baseline;
        if (run.sides[i] == 0) forward.push_back(pitch);
        else if (run.sides[i + 1] == 0) returns.push_back(pitch);
    }
    if (static_cast<std::int64_t>(bridges.size()) < P.flow_min_bridges ||
        static_cast<std::int64_t>(forward.size()) < P.flow_min_forward ||
        static_cast<std::int64_t>(returns.size()) < P.flow_min_return)
        return std::nullopt;
    if (!stable_pitches(forward, h) || !stable_pitches(returns, h)) return std::nullopt;
    IndentedFlow flow{page, std::string(P.revision), {}, {}, run.anchors, h, std::move(bridges), {}, {}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        flow.row_indices.push_back(run.start + static_cast<std::int64_t>(i));
        flow.line_ids.insert(flow.line_ids.end(), rows[i].line_ids.begin(), rows[i].line_ids.end());
    }
    for (double p : forward) flow.forward_pitches.push_back(p / h);
    for (double p : returns) flow.return_pitches.push_back(p / h);
    return flow;
}

}  // namespace

double row_height(const LayoutRow& row) { return row.bbox.y1 - row.bbox.y0; }

bool row_edge(const LayoutRow& a, const LayoutRow& b) {
    if (!b.clear_before || !(a.bbox.y0 >= b.bbox.y1)) return false;
    const double step = a.baseline - b.baseline;
    if (!(0 < step && step <= P.pitch_height * std::max(row_height(a), row_height(b)))) return false;
    return b.first_glyph == a.last_glyph + 1;
}

std::optional<IndentedRun> IndentedRunSearch::next() {
    const LayoutRows& rows = _rows;
    const std::size_t n = rows.size();
    while (_start + 1 < n) {
        const std::size_t start = _start;
        const auto& a = rows[start];
        const auto& b = rows[start + 1];
        if (!a || !b || !row_edge(*a, *b)) {
            ++_start;
            continue;
        }
        const double h = std::min(row_height(*a), row_height(*b));
        const double indent = b->bbox.x0 - a->bbox.x0;
        if (!(P.flow_min_indent_height * h <= indent && indent <= P.flow_max_indent_height * h)) {
            ++_start;
            continue;
        }
        IndentedRun run{static_cast<std::int64_t>(start), {*a, *b}, {0, 1}, {a->bbox.x0, b->bbox.x0}};
        std::size_t end = start + 2;
        while (end < n) {
            const auto& row = rows[end];
            if (!row || !row_edge(run.members.back(), *row)) break;
            // Offsets are measured from the anchors of the first two rows, not from the previous
            // row, so small shifts cannot add up to a drift. A row within reach of both anchors
            // counts as left.
            const double tolerance = P.track_tolerance_height * std::min(h, row_height(*row));
            int side;
            if (std::abs(row->bbox.x0 - run.anchors.first) <= tolerance) side = 0;
            else if (std::abs(row->bbox.x0 - run.anchors.second) <= tolerance) side = 1;
            else break;
            if (side == 0 && run.sides.back() == 0) break;
            run.members.push_back(*row);
            run.sides.push_back(side);
            ++end;
        }
        // Resume at the row that stopped the extension, also after a
        // discarded or trimmed run.
        _start = end;
        if (static_cast<std::int64_t>(run.members.size()) > P.max_flow_rows) continue;
        // A closing left row has no indented row after it. At least two rows remain, since the run
        // began with 0, 1. The removed row is not offered again, because the cursor is already
        // past it.
        if (run.sides.back() == 0) {
            run.members.pop_back();
            run.sides.pop_back();
        }
        return run;
    }
    return std::nullopt;
}

std::vector<IndentedRun> indented_runs(const LayoutRows& rows) {
    std::vector<IndentedRun> out;
    IndentedRunSearch search(rows);
    while (auto run = search.next()) out.push_back(std::move(*run));
    return out;
}

bool stable_pitches(const std::vector<double>& pitches, double height) {
    if (static_cast<std::int64_t>(pitches.size()) - 1 < P.flow_external_witnesses) return false;
    for (std::size_t i = 0; i < pitches.size(); ++i) {
        // Leaving a pitch out of its own median keeps an outlier from vouching for itself: in 12,
        // 12, 12, 15 the last one lies 3 away from the median 12 of the others.
        std::vector<double> others;
        for (std::size_t j = 0; j < pitches.size(); ++j)
            if (j != i) others.push_back(pitches[j]);
        if (std::abs(pitches[i] - median(others)) > P.flow_pitch_deviation * height) return false;
    }
    return true;
}

std::vector<IndentedFlow> certify_indented_flows(std::int64_t page_index, const LayoutRows& rows) {
    std::vector<IndentedFlow> out;
    for (const IndentedRun& run : indented_runs(rows))
        if (auto flow = certify(page_index, run)) out.push_back(std::move(*flow));
    return out;
}

}  // namespace leafmill::pdf
