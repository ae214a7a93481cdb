// Guarding the boundaries of a candidate group, the records of the accepted
// ones and the row checks that decide whether a group is applied.
#include "app/leafmill/pdf/same_line_merge.h"
#include "app/leafmill/numeric.h"

#include "app/leafmill/pdf/geometric_rows.h"

#include <algorithm>

namespace leafmill::pdf::same_line_merge {
namespace {

// Turns a candidate group into merge groups. guarded_groups drops boundaries that a gutter vetoes
// or no guard proves, which can split one candidate group into several. For each remaining run it
// writes the records through record and stores the verdict of row_checks. That verdict does not
// filter the result: a run that fails the checks is still returned, but marked as such.
const GeometryPolicy& P = GEOMETRY_POLICY;
using recognition::Fragment;

using leafmill::median;

// An accepted boundary with the guard that proved it. c points into the caller's candidate vector,
// which must stay unchanged while proofs are in use.
struct Proof {
    const Candidate* c;
    std::string_view guard;
    std::optional<Channel> channel;
    bool label;
    std::int64_t checked;
};

// One line as row_checks sees it. box is the union of its native spans' boxes, not the line's own
// bbox.
struct Member {
    BBox box;
    std::string id;
    std::vector<std::shared_ptr<const PdfSpan>> natives;
};

}  // namespace

// Tells whether the lines, put side by side, satisfy the recognition rules for one row and were
// drawn in one unbroken glyph sequence. Callers pass the whitespace lines too, so these also need
// spans with boxes and glyphs.
bool row_checks(const std::vector<std::shared_ptr<const PdfLine>>& lines) {
    std::vector<Member> members;
    for (const auto& line : lines) {
        auto spans = natives(*line);
        if (spans.empty() || static_cast<std::int64_t>(spans.size()) > P.max_native_spans_per_line) return false;
        std::vector<BBox> boxes;
        for (const auto& s : spans) {
            if (!s->bbox || s->glyph_ordinals.empty()) return false;
            boxes.push_back(*s->bbox);
        }
        members.push_back(Member{recognition::union_of(boxes), line->id, std::move(spans)});
    }
    // The glyph check at the end compares neighbours, so the lines must first run from left to
    // right: if one ends with glyph 57, the next has to start with 58.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.box.x0 < b.box.x0; });
    std::vector<Fragment> pieces;
    for (const Member& m : members)
        for (const auto& s : m.natives) pieces.push_back(recognition::span_geometry(s, m.id, m.box));
    // The limit applies to the whole row; lines that each pass their own limit can still exceed it
    // together.
    if (static_cast<std::int64_t>(pieces.size()) > P.max_native_spans_per_row) return false;
    if (!recognition::same_rows(pieces) || !recognition::unique_nonadjacent(pieces)) return false;
    // Each line starts with the glyph drawn right after the line to its left.
    for (std::size_t i = 0; i + 1 < members.size(); ++i)
        if (members[i + 1].natives.front()->glyph_ordinals.front() !=
            members[i].natives.back()->glyph_ordinals.back() + 1)
            return false;
    return true;
}

// Writes down one accepted boundary with its measurements, its guard and the ordinary rules it
// overrides. group holds the ids of all lines in the run, so records of the same run share it.
BoundaryRecord record(const Page& state, const std::vector<std::string>& group, const Candidate& c,
                      std::string_view guard, const std::optional<Channel>& channel, bool label,
                      std::int64_t checked, const std::vector<std::pair<std::string, std::string>>& word_keys) {
    // The candidate builder admits only spans with a box, an origin and glyphs.
    geometry_assert(c.a->bbox && c.b->bbox && c.a->origin && c.b->origin && !c.a->glyph_ordinals.empty() &&
                    !c.b->glyph_ordinals.empty());
    std::vector<std::string> replaced;
    // Names the rules this gap would break. The tests are independent, so one gap can list
    // several: with height 10 and factors of 0.1 and 0.3, a gap of 2 exceeds only the first limit,
    // while a gap of 4 exceeds both.
    if (c.gap > P.join_gap_height * c.height) {
        replaced.emplace_back("line:cross_line_gap");
        replaced.emplace_back("geometric:row_seam");
    }
    if (c.gap > P.native_gap_height * c.height) replaced.emplace_back("geometric:gutter");
    if (c.negative && c.gap < 0) {
        replaced.emplace_back("line:negative_gap");
        // An overlap proven by a combining mark is not listed as an overprint, however deep it is.
        if (c.gap < -geometric_rows::G.in_row_overlap_height * c.height && *c.negative != NEGATIVE_MARK)
            replaced.emplace_back("geometric:overprint");
    }
    std::vector<std::string> whitespace;
    for (std::int64_t i : c.whitespace) whitespace.push_back(state.lines.at(static_cast<std::size_t>(i))->id);
    const BBox& a = *c.a->bbox;
    const BBox& b = *c.b->bbox;
    // The values are positional and must follow the field order of BoundaryRecord. The word-gap
    // pairs are included only for the justified guard, the one that relies on them.
    return BoundaryRecord{POLICY.revision,
                          state.page->ordinal,
                          group,
                          state.lines.at(static_cast<std::size_t>(c.left))->id,
                          state.lines.at(static_cast<std::size_t>(c.right))->id,
                          std::move(whitespace),
                          c.a->id,
                          c.b->id,
                          c.a->glyph_ordinals.back(),
                          c.b->glyph_ordinals.front(),
                          c.gap,
                          c.em,
                          c.height,
                          {c.a->origin->y, c.b->origin->y},
                          c.overlap,
                          {a.y1 - a.y0, b.y1 - b.y0},
                          {geometric_rows::font_resource(*c.a), geometric_rows::font_resource(*c.b)},
                          font_name(*c.a),
                          c.font_class,
                          c.em,
                          {shear(*c.a), shear(*c.b)},
                          std::string(guard),
                          guard == GUARD_JUSTIFIED_CHANNEL ? word_keys
                                                           : std::vector<std::pair<std::string, std::string>>{},
                          channel,
                          label,
                          checked,
                          c.negative,
                          c.proof_keys,
                          std::move(replaced)};
}

// Proves each candidate boundary of one group and returns the surviving runs. members must not be
// empty, and candidates must be in line order, each starting at the line where the previous one
// ended.
std::vector<MergeGroup> guarded_groups(Page& state, Raw& raw, const std::vector<std::int64_t>& members,
                                       const std::vector<Candidate>& candidates) {
    // Word gaps are gathered over the whole group before any boundary is judged, so a wide gap is
    // measured against the spacing on both sides of it, itself included.
    std::vector<double> word_gaps;
    std::vector<std::pair<std::string, std::string>> word_keys;
    for (const Candidate& c : candidates)
        if (c.gap_em() >= POLICY.word_gap_em) {
            word_gaps.push_back(c.gap_em());
            word_keys.emplace_back(c.a->id, c.b->id);
        }
    // The median word gap; read only when there are word gaps.
    const double middle = word_gaps.empty() ? 0.0 : median(word_gaps);
    // Only the first line of the group can act as a label, and it affects only the first boundary.
    const bool label_first = label(state.lines.at(static_cast<std::size_t>(members.front()))->text);

    // Maximal runs of proven boundaries; an unproven one closes the run.
    std::vector<std::vector<Proof>> parts(1);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        const auto [vetoed_here, checked] = vetoed(state, raw, c);
        std::optional<Proof> proof;
        if (!vetoed_here) {
            // A gap this small needs no channel measurement; having no veto is enough.
            if (c.gap_em() < POLICY.guard_gap_em) {
                proof = Proof{&c, GUARD_BELOW, std::nullopt, false, checked};
            } else {
                const bool is_label = k == 0 && label_first;
                Channel measured = channel(state, c);
                bool ok;
                std::string_view guard;
                // After a label the gap may be of any width the candidate tests allowed, provided
                // the channel holds.
                if (is_label) {
                    ok = measured.holds();
                    guard = GUARD_LABEL_CHANNEL;
                } else if (c.gap <= P.native_gap_height * c.height) {
                    ok = measured.holds();
                    guard = GUARD_CHANNEL;
                } else {
                    // A gap above the native limit must also fit the line's own spacing. With word
                    // gaps of 1.0, 1.2 and 1.4 em the median is 1.2, so a justified_ratio of 1.5
                    // accepts up to 1.8 em. Too few word gaps give no basis for this and the
                    // boundary fails.
                    const bool justified = static_cast<std::int64_t>(word_gaps.size()) >= POLICY.justified_boundaries &&
                                           !word_gaps.empty() && c.gap_em() <= POLICY.justified_ratio * middle;
                    ok = measured.holds() && justified;
                    guard = GUARD_JUSTIFIED_CHANNEL;
                }
                if (ok) proof = Proof{&c, guard, std::move(measured), is_label, checked};
            }
        }
        // For boundaries judged yes, yes, no, yes, the parts hold two proofs and one. Consecutive
        // failures do not pile up empty parts, though the last part may be empty and is skipped
        // below.
        if (proof) parts.back().push_back(std::move(*proof));
        else if (!parts.back().empty()) parts.emplace_back();
    }

    std::vector<MergeGroup> out;
    for (const std::vector<Proof>& part : parts) {
        if (part.empty()) continue;
        // Neighbouring proofs share a line, so the left line is added once and each proof then
        // adds its whitespace and right line.
        std::vector<std::shared_ptr<const PdfLine>> lines{state.lines.at(static_cast<std::size_t>(part.front().c->left))};
        for (const Proof& p : part) {
            for (std::int64_t w : p.c->whitespace) lines.push_back(state.lines.at(static_cast<std::size_t>(w)));
            lines.push_back(state.lines.at(static_cast<std::size_t>(p.c->right)));
        }
        std::vector<BBox> boxes;
        for (const auto& line : lines) boxes.push_back(line->bbox);
        const BBox united = recognition::union_of(boxes);
        // A run whose united box meets an image on the page is dropped entirely, without a record.
        const bool on_image = std::any_of(state.page->images.begin(), state.page->images.end(),
                                          [&](const auto& image) { return recognition::intersects(image->bbox, united); });
        if (on_image) continue;
        std::vector<std::string> ids;
        for (const auto& line : lines) ids.push_back(line->id);
        std::vector<BoundaryRecord> records;
        // Each record carries the ids of this run only, but the word-gap pairs of the whole
        // candidate group, since the median was taken over those.
        for (const Proof& p : part)
            records.push_back(record(state, ids, *p.c, p.guard, p.channel, p.label, p.checked, word_keys));
        out.push_back(MergeGroup{state.page->ordinal, ids, std::move(records), row_checks(lines)});
    }
    return out;
}

}  // namespace leafmill::pdf::same_line_merge
