// Row preparation of one page.
#include "app/leafmill/pdf/recognition_units.h"

#include <algorithm>
#include <unordered_set>

namespace leafmill::pdf::recognition {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

bool meets_any(const BBox& box, const std::vector<BBox>& others) {
    return std::any_of(others.begin(), others.end(), [&](const BBox& o) { return intersects(box, o); });
}

// Builds one row from a component, ordering its members from left to right. Later checks overwrite
// earlier reasons: a footprint hit beats an image hit, which beats the span limit, which beats a
// reason brought in by a member.
Row assemble(const std::vector<Fragment>& members, const std::vector<BBox>& footprints,
             const std::vector<BBox>& image_boxes, const std::vector<SpacingSample>& samples) {
    std::vector<BBox> boxes;
    for (const Fragment& m : members) boxes.push_back(m.box);
    Row row{union_of(boxes), members, std::nullopt};
    // Runs before the sort, so with several flawed members the reason comes from the first in
    // fragment order and not from the leftmost.
    for (const Fragment& m : members)
        if (m.reason) {
            row.reason = m.reason;
            break;
        }
    std::stable_sort(row.members.begin(), row.members.end(),
                     [](const Fragment& l, const Fragment& r) { return l.box.x0 < r.box.x0; });
    const auto& ordered = row.members;
    std::size_t spans = 0;
    for (const Fragment& m : ordered) spans += m.native.size();
    // The limit is tested first so that an oversized row skips the span comparisons below.
    if (static_cast<std::int64_t>(spans) > P.max_native_spans_per_row) {
        row.reason = "enumeration_limit";
    } else if (!row.reason) {
        // The tests work on single spans, not on members, so a misplaced span inside one fragment
        // also makes the row ambiguous. Each member needs at least one line id here.
        std::vector<Fragment> natives;
        for (const Fragment& m : ordered)
            for (const auto& span : m.native) natives.push_back(span_geometry(span, m.line_ids.front(), m.box));
        if (!same_rows(natives)) row.reason = "ambiguous_row";
        if (!unique_nonadjacent(natives)) row.reason = "ambiguous_row";
        std::vector<std::string> excluded;
        for (const Fragment& m : members) excluded.insert(excluded.end(), m.line_ids.begin(), m.line_ids.end());
        for (std::size_t k = 1; k < ordered.size(); ++k) {
            const Fragment& left = ordered[k - 1];
            const Fragment& right = ordered[k];
            geometry_assert(!left.native.empty() && !right.native.empty());
            // Neighbouring members must be close enough and also follow each other in glyph order.
            // If the left one ends at glyph 41, the right one has to start at 42; a jump means
            // other text was drawn between them.
            if (!gap_allowed(left, right, P.join_gap_height, samples, excluded) ||
                right.native.front()->glyph_ordinals.front() != left.native.back()->glyph_ordinals.back() + 1)
                row.reason = "ambiguous_row";
        }
    }
    if (meets_any(row.box, image_boxes)) row.reason = "unavailable_source";
    if (meets_any(row.box, footprints)) row.reason = "unsupported_direction";
    return row;
}

}  // namespace

// Sets aside isolated and margin text, groups the rest into rows, then derives columns and layout
// from those rows. The margins passed in must belong to this page, as their issues are stamped
// with its ordinal unchecked.
PageRows prepare_page_rows(const PdfPageV4& page, const std::vector<Fragment>& fragments,
                           const std::vector<SpacingSample>& samples, const std::vector<MarginIsolation>& margins) {
    PageRows out{{}, {}, {}, {}, LayoutPage{page.ordinal, page.bbox, {}, {}}, {}};
    const auto isolated = isolated_vertical_fragments(page, fragments);
    std::vector<bool> set_aside(fragments.size(), false);
    // The footprints must be complete before any row is assembled, because assemble rejects rows
    // that meet one.
    for (std::size_t i : isolated) {
        set_aside[i] = true;
        out.isolated_footprints.push_back(fragments[i].box);
        out.issues.push_back(GeometryIssue{page.ordinal, "unsupported_direction", fragments[i].line_ids, fragments[i].box});
    }
    std::unordered_set<std::string> margin_ids;
    for (const MarginIsolation& m : margins) {
        margin_ids.insert(m.observation.line_ids.begin(), m.observation.line_ids.end());
        out.issues.push_back(GeometryIssue{page.ordinal, "isolated_margin", m.observation.line_ids, m.observation.bbox});
    }
    std::vector<Fragment> remaining;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (set_aside[i]) continue;
        const auto& ids = fragments[i].line_ids;
        // One shared line id is enough to drop the whole fragment.
        if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return margin_ids.count(id) > 0; }))
            continue;
        remaining.push_back(fragments[i]);
    }
    std::vector<BBox> image_boxes;
    for (const auto& image : page.images) image_boxes.push_back(image->bbox);

    // The component indices refer to remaining, not to fragments, whose numbering differs once
    // something was set aside.
    for (const auto& component : components(remaining)) {
        std::vector<Fragment> members;
        for (std::size_t i : component) members.push_back(remaining[i]);
        out.rows.push_back(assemble(members, out.isolated_footprints, image_boxes, samples));
    }

    // Column tracks: a clean or continuous row stands as one fragment.
    std::vector<Fragment> tracks;
    // Merging a row into one box keeps the gaps between its members out of the column search. Only
    // the box is widened; the other fields stay those of the first member. Other failed rows enter
    // member by member, so their gaps remain visible.
    for (const Row& row : out.rows) {
        if (!row.reason || (*row.reason == "ambiguous_row" && continuous_failed_row(row.members))) {
            Fragment whole = row.members.front();
            whole.box = row.box;
            tracks.push_back(std::move(whole));
        } else {
            tracks.insert(tracks.end(), row.members.begin(), row.members.end());
        }
    }
    out.bands = column_bands(tracks);
    if (!out.bands.empty()) out.gutters = column_gutters(page.ordinal, tracks);

    // Puts the highest row first, as y grows upwards. Row positions in the layout, and later in
    // page_units, refer to this order, so it must not change afterwards.
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const Row& l, const Row& r) { return l.box.y1 > r.box.y1; });
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        const Row& row = out.rows[i];
        if (row.reason) {
            // The empty slot keeps layout.rows parallel to out.rows.
            out.layout.rows.push_back(std::nullopt);
            continue;
        }
        const Fragment& first = row.members.front();
        const Fragment& last = row.members.back();
        // A clean row's members are eligible fragments, which carry baselines.
        geometry_assert(first.baseline.has_value() && !first.native.empty() && !last.native.empty());
        // The corridor reaches up to the row before, even if that one failed. With rows at 520 to
        // 532 and 500 to 512 it covers 500 to 532, so an image lying between the two clears the
        // flag stored in the layout row.
        const BBox corridor = i == 0 ? row.box : union_of({out.rows[i - 1].box, row.box});
        std::vector<std::string> line_ids;
        for (const Fragment& m : row.members) line_ids.insert(line_ids.end(), m.line_ids.begin(), m.line_ids.end());
        out.layout.rows.push_back(LayoutRow{row.box, *first.baseline, first.native.front()->glyph_ordinals.front(),
                                            last.native.back()->glyph_ordinals.back(), std::move(line_ids),
                                            !meets_any(corridor, image_boxes) &&
                                                !meets_any(corridor, out.isolated_footprints)});
    }
    // Without column bands no row needs certifying, since page_units questions only rows that
    // overlap a band.
    if (!out.bands.empty()) out.layout.local_flows = certify_indented_flows(page.ordinal, out.layout.rows);
    return out;
}

}  // namespace leafmill::pdf::recognition
