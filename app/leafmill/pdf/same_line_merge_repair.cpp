// Applying the merge evidence: the recoverable-row test, the row-repair hook
// of the geometry assessment and the finishing of the repaired assessment.
#include "app/leafmill/pdf/same_line_merge.h"

#include "app/leafmill/pdf/geometric_rows.h"

#include <tuple>
#include <unordered_map>

namespace leafmill::pdf::same_line_merge {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;
using recognition::Fragment;
using recognition::PageRows;

using LinkKey = std::tuple<std::int64_t, std::string, std::string>;

// What the repair hook needs from the evidence and the base assessment, indexed by page. A link is
// keyed by page and two neighbouring line ids in left-to-right order, so the reversed pair is not
// found.
struct Lookups {
    std::map<LinkKey, BoundaryRecord> links;
    std::map<std::int64_t, std::vector<SpacingSample>> samples;
};

// The glyph ordinals must run on without a hole: if the left fragment ends at 41, the right one
// must begin at 42. Both fragments need at least one native span, which recoverable() checks
// before calling this.
bool continuous(const Fragment& left, const Fragment& right) {
    const auto& last = left.native.back()->glyph_ordinals;
    const auto& first = right.native.front()->glyph_ordinals;
    return !last.empty() && !first.empty() && first.front() == last.back() + 1;
}

// Has three answers: no value when the evidence holds no link for this pair, otherwise whether the
// link covers the gap as it is now measured.
std::optional<bool> covered_by(const Lookups& lookups, std::int64_t page, const Fragment& left,
                               const Fragment& right) {
    const std::string& x = left.line_ids.front();
    const std::string& y = right.line_ids.front();
    const auto found = lookups.links.find(LinkKey{page, x, y});
    if (found == lookups.links.end()) return std::nullopt;
    const BoundaryRecord& record = found->second;
    // Negative when the boxes overlap.
    const double gap = right.box.x0 - left.box.x1;
    // The record's own boundary: an overlap passes only as the very overlap
    // measured between its two spans.
    if (x == record.left_line && y == record.right_line) return gap >= 0 || gap == record.gap;
    // This link touches a whitespace line of the chain, so the recorded gap does not describe it.
    // A small overlap is allowed in proportion to the record's height: a factor of 0.1 and a
    // height of 10 would admit gaps down to -1.
    return gap >= -geometric_rows::G.in_row_overlap_height * record.height;
}

// Hashes a unit by its ordered list of source slices, so that finish() can find the same unit in
// the assessment made before the merge. The same slices in another order count as a different key.
struct SourceSlicesHash {
    std::size_t operator()(const std::vector<PdfSourceSegment>& slices) const {
        std::size_t h = slices.size();
        for (const PdfSourceSegment& s : slices) h = h * 1000003u ^ s.hash();
        return h;
    }
};

}  // namespace

// Decides whether an ambiguous row can stand as one row after all. The members must come in
// left-to-right order, since each is compared with the next. Any doubt returns false, and the hook
// then keeps the row as it was.
bool recoverable(const PdfPageV4& page, const PageRows& rows, const BBox& box, const std::vector<Fragment>& members,
                 const std::vector<SpacingSample>& samples, const CoveredFn& covered) {
    // The later front() and back() calls rely on this: each member has exactly one line and at
    // least one native span.
    for (const Fragment& m : members)
        if (m.reason || m.line_ids.size() != 1 || m.native.empty()) return false;
    std::vector<Fragment> pieces;
    // The row tests run on single spans rather than whole members, so a member whose own spans do
    // not line up is noticed too.
    for (const Fragment& m : members)
        for (const auto& span : m.native) pieces.push_back(recognition::span_geometry(span, m.line_ids.front(), m.box));
    // The cap is applied before the tests that take the whole list of pieces, which bounds their
    // work.
    if (static_cast<std::int64_t>(pieces.size()) > P.max_native_spans_per_row) return false;
    if (!recognition::same_rows(pieces) || !recognition::unique_nonadjacent(pieces)) return false;
    for (const auto& image : page.images)
        if (recognition::intersects(box, image->bbox)) return false;
    for (const BBox& footprint : rows.isolated_footprints)
        if (recognition::intersects(box, footprint)) return false;
    // Spacing samples of the row's own lines may not prove its own gaps.
    std::vector<std::string> excluded;
    for (const Fragment& m : members) excluded.push_back(m.line_ids.front());
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        const Fragment& left = members[i];
        const Fragment& right = members[i + 1];
        // Required even for pairs that the evidence covers; a link does not excuse a hole in the
        // glyph order.
        if (!continuous(left, right)) return false;
        const std::optional<bool> verdict = covered(page.ordinal, left, right);
        // Evidence about the pair is final both ways: a refused link is not given a second chance
        // by the ordinary gap rule, which only judges pairs without a link.
        if (verdict) {
            if (!*verdict) return false;
            continue;
        }
        if (!recognition::gap_allowed(left, right, P.join_gap_height, samples, excluded)) return false;
    }
    return true;
}

// Builds the hook that the geometry assessment runs for a page's rows. The hook shares ownership
// of the lookups, so evidence and base may go away, but it writes through a plain pointer to
// recovered, which must outlive the returned function.
RowRepair row_repair(const MergeEvidence& evidence, const GeometryAssessment& base, RecoveredLines& recovered) {
    auto lookups = std::make_shared<Lookups>();
    for (const MergeGroup& group : evidence.recovered())
        for (const BoundaryRecord& record : group.boundaries) {
            const std::vector<std::string> chain = record.chain();
            // A chain A, W, B is stored as the links A-W and W-B, both carrying the whole record.
            // If two records yield the same link, the later one replaces the earlier.
            for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                lookups->links.insert_or_assign(LinkKey{group.page_index, chain[i], chain[i + 1]}, record);
        }
    for (const SpacingSample& sample : base.spacing_samples) lookups->samples[sample.page_index].push_back(sample);

    RecoveredLines* sink = &recovered;
    return [lookups, sink](const PdfPageV4& page, const PageRows& rows) {
        const CoveredFn covered = [lookups](std::int64_t ordinal, const Fragment& left, const Fragment& right) {
            return covered_by(*lookups, ordinal, left, right);
        };
        // An empty list to bind the reference to when the page has no samples, which avoids
        // copying the list when it has some.
        static const std::vector<SpacingSample> none;
        const auto found = lookups->samples.find(page.ordinal);
        const std::vector<SpacingSample>& samples = found == lookups->samples.end() ? none : found->second;
        // Only the rows are rebuilt; the other parts of the page result are carried over
        // unchanged.
        PageRows out{{}, rows.issues, rows.isolated_footprints, rows.bands, rows.layout, rows.gutters};
        out.rows.reserve(rows.rows.size());
        for (const recognition::Row& row : rows.rows) {
            bool linked = false;
            // A row qualifies only if it was set aside as ambiguous and at least one neighbouring
            // pair is linked by the evidence. Rows the merge has nothing to say about keep their
            // reason.
            if (row.reason == "ambiguous_row" && row.members.size() >= 2)
                for (std::size_t i = 0; i + 1 < row.members.size() && !linked; ++i) {
                    const Fragment& a = row.members[i];
                    const Fragment& b = row.members[i + 1];
                    linked = !a.line_ids.empty() && !b.line_ids.empty() &&
                             lookups->links.count(LinkKey{page.ordinal, a.line_ids.front(), b.line_ids.front()}) > 0;
                }
            if (linked && recoverable(page, rows, row.box, row.members, samples, covered)) {
                // The empty reason is what turns the row into an accepted one. Its lines go into
                // the sink, which finish() later uses to tell merged units from untouched ones.
                out.rows.push_back(recognition::Row{row.box, row.members, std::nullopt});
                for (const Fragment& m : row.members) sink->emplace(page.ordinal, m.line_ids.front());
            } else {
                out.rows.push_back(row);
            }
        }
        return out;
    };
}

// Stamps the repaired assessment with the combined revision and settles each unit's location
// index. It must run after the hook has filled recovered, and pre_merge must be the assessment
// made without the merge.
GeometryAssessment finish(const GeometryAssessment& result, const MergeEvidence& evidence,
                          const RecoveredLines& recovered, const GeometryAssessment& pre_merge,
                          const std::function<std::int64_t()>& recovered_base) {
    const std::string revision = result.policy_revision + "+" + evidence.revision;
    std::unordered_map<std::vector<PdfSourceSegment>, std::int64_t, SourceSlicesHash> twins;
    // Maps each unit's slices to its index before the merge, so that a unit the merge left alone
    // keeps its old location.
    for (const PdfRecognitionUnit& unit : pre_merge.units) twins.insert_or_assign(unit.source_slices, unit.index);
    std::unordered_map<std::string, std::vector<const BoundaryRecord*>> by_left;
    // by_left stores pointers to records inside this local copy. recovered() returns by value, so
    // looping over the call directly would leave those pointers dangling.
    const std::vector<MergeGroup> groups = evidence.recovered();
    for (const MergeGroup& group : groups)
        for (const BoundaryRecord& record : group.boundaries) by_left[record.left_span].push_back(&record);

    std::optional<std::int64_t> counter;
    GeometryAssessment out = result;
    out.policy_revision = revision;
    out.units.clear();
    for (const PdfRecognitionUnit& unit : result.units) {
        bool merged = false;
        // One slice from a recovered line is enough to mark the whole unit as merged.
        for (const PdfSourceSegment& s : unit.source_slices)
            merged = merged || recovered.count({s.page_index, s.line_id}) > 0;
        std::optional<std::int64_t> location;
        if (!merged) {
            const auto twin = twins.find(unit.source_slices);
            if (twin != twins.end()) location = twin->second;
        }
        if (!location) {
            // The base is asked for at most once, and only when some unit needs a new location. A
            // base of 500 gives the first such unit 500 and the next 501.
            if (!counter) counter = recovered_base();
            location = (*counter)++;
        }
        PdfRecognitionUnit copy = unit;
        copy.policy_revision = revision;
        copy.location_index = location;
        if (merged) {
            // A merged unit rests on the merge evidence itself, so it may not serve as an
            // independent witness.
            copy.independent_witness = false;
            std::vector<std::string> spans;
            // Keeps each span id once, in order of first appearance, because several slices can
            // come from one span and would otherwise repeat the proofs below.
            for (const PdfSourceSegment& s : unit.source_slices)
                if (std::find(spans.begin(), spans.end(), s.span_id) == spans.end()) spans.push_back(s.span_id);
            for (const std::string& span : spans) {
                const auto listed = by_left.find(span);
                if (listed == by_left.end()) continue;
                // A boundary is added as proof only when both of its spans lie in this unit. A
                // record whose right span ended up in another unit proves nothing here.
                for (const BoundaryRecord* record : listed->second)
                    if (std::find(spans.begin(), spans.end(), record->right_span) != spans.end())
                        copy.gap_evidence.push_back(GapEvidence{std::string(GAP_PROVEN_BOUNDARY), record->left_span,
                                                                record->right_span, record->gap, 0.0, std::nullopt,
                                                                std::nullopt, std::nullopt, {}, {}, std::nullopt,
                                                                std::pair{record->left_glyph, record->right_glyph}});
            }
        }
        out.units.push_back(std::move(copy));
    }
    return out;
}

// Takes the lines from the evidence alone, whether or not the hook accepted their rows. Groups on
// one page are united into one set.
std::map<std::int64_t, std::set<std::string>> recovered_lines(const MergeEvidence& evidence) {
    std::map<std::int64_t, std::set<std::string>> out;
    for (const MergeGroup& group : evidence.recovered()) out[group.page_index].insert(group.lines.begin(), group.lines.end());
    return out;
}

}  // namespace leafmill::pdf::same_line_merge
