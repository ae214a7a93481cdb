// Span kinds, visual rows and the structure units of a page.
#include <algorithm>
#include <cmath>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/pdf/structure_rows.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

namespace leafmill::pdf::structure_rows {

// Cuts a page's spans into one unit per owning paragraph and each unit into visual rows. `units`
// maps glyph ordinals to paragraphs through the runs, orders each paragraph's native spans by
// structure key, adopts white spans lying between consecutive members and then calls `rows` on the
// result. `rows` lets `span_kind` decide which spans can open a row and `same_row` compare their
// geometry. Row entries are indexes into the unit's span list, so the list must not be reordered
// once its rows are cut.
bool mark(char32_t ch) {
    const std::string category = text::general_category(ch);
    return category == "Mn" || category == "Me";
}

// One character that is neither white space nor a mark settles the answer as GROUPING and ends the
// scan. A space followed by U+0301 gives MARKS, and an empty text falls through to WHITESPACE.
std::string_view span_kind(std::u32string_view text) {
    bool marks = false;
    for (char32_t c : text) {
        if (v11::WHITE_SPACE.count(c)) continue;
        if (!mark(c)) return GROUPING;
        marks = true;
    }
    return marks ? MARKS : WHITESPACE;
}

// Baseline distance, vertical overlap and height ratio are all measured against the shorter of the
// two boxes, so the limits scale with the type size. A span without a box or origin matches
// nothing.
bool same_row(const PdfSpan& a, const PdfSpan& b) {
    if (!a.bbox || !b.bbox || !a.origin || !b.origin) return false;
    const GeometryPolicy& p = GEOMETRY_POLICY;
    const double ha = a.bbox->y1 - a.bbox->y0, hb = b.bbox->y1 - b.bbox->y0;
    const double h = std::min(ha, hb);
    // Written as a negation so that a NaN height is turned away too, which a test for h <= 0 would
    // let through.
    if (!(h > 0)) return false;
    if (!(std::fabs(a.origin->y - b.origin->y) <= p.baseline_height * h)) return false;
    if (!(std::min(a.bbox->y1, b.bbox->y1) - std::max(a.bbox->y0, b.bbox->y0) >= p.vertical_overlap * h))
        return false;
    // Heights of 10 and 14 pass only if `height_ratio` is at least 1.4.
    return std::max(ha, hb) <= p.height_ratio * h;
}

// Each index lands in exactly one row and the input order is kept. White or mark spans follow the
// open row, or wait in `pending` until a grouping span opens the first one. For white, "A", white,
// "B" with "B" on another baseline the result is {0, 1, 2} and {3}.
std::vector<std::vector<std::int64_t>> rows(const std::vector<std::shared_ptr<const PdfSpan>>& spans,
                                            const std::function<void(std::int64_t)>& charge) {
    std::vector<std::vector<std::int64_t>> out;
    std::vector<std::int64_t> pending;
    std::vector<const PdfSpan*> grouping;  // of the open row, in joining order
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto at = static_cast<std::int64_t>(i);
        const PdfSpan& span = *spans[i];
        if (span_kind(span.text) != GROUPING) {
            (out.empty() ? pending : out.back()).push_back(at);
            continue;
        }
        bool joins = false;
        if (!out.empty()) {
            std::int64_t tests = 0;
            joins = true;
            // The span must match every grouping span of the open row, not just the latest, so a
            // baseline that drifts a little with each span cannot chain separate rows together.
            for (const PdfSpan* g : grouping) {
                ++tests;
                if (!same_row(*g, span)) {
                    joins = false;
                    break;
                }
            }
            // The failing comparison is counted as well; nothing is charged while no row is open.
            if (charge) charge(tests);
        }
        if (joins) {
            out.back().push_back(at);
            grouping.push_back(&span);
        } else {
            pending.push_back(at);
            out.push_back(std::move(pending));
            // A moved-from vector has no guaranteed content, so it is emptied before the next row
            // reuses it.
            pending.clear();
            grouping = {&span};
        }
    }
    // Reached only when no grouping span occurred at all: the white and mark spans then form a
    // single row.
    if (!pending.empty()) out.push_back(std::move(pending));
    return out;
}

namespace {

// `units` dereferences `run.paragraph` after this test alone, so the P_OWNED class must imply that
// a paragraph is set.
bool owned(const Run& run) { return run_class(run.issues, run.paragraph) == std::string(P_OWNED); }

}  // namespace

// Gives each glyph ordinal of an owned run with an MCID the pair (reference order, ordinal).
// Sorting by it follows the structure first and falls back to glyph order within one piece of
// marked content.
std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> structure_key(std::int64_t page_object,
                                                                           const std::vector<Run>& runs,
                                                                           const ReferenceOrder& references) {
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> keys;
    for (const auto& run : runs) {
        if (!owned(run) || !run.mcid) continue;
        const auto found = references ? references(page_object, *run.mcid) : std::nullopt;
        // A missing callback and a failed lookup end the same way: the glyph keeps a key, with
        // UNKNOWN_ORDER in first place.
        const std::int64_t order = found.value_or(UNKNOWN_ORDER);
        for (std::int64_t o = run.start; o < run.end; ++o) keys[o] = {order, o};
    }
    return keys;
}

// Spans count as equal when they are the same object or hold the same record, so units built from
// two separate loads of a page can match. A null span equals only another null.
bool Unit::operator==(const Unit& o) const {
    if (paragraph != o.paragraph || rows != o.rows || spans.size() != o.spans.size()) return false;
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (!(spans[i] == o.spans[i] || (spans[i] && o.spans[i] && same_record(*spans[i], *o.spans[i]))))
            return false;
    return true;
}

std::vector<Unit> units(const PdfPageV4& page, std::int64_t page_object, const std::vector<Run>& runs,
                        const ReferenceOrder& references, const std::map<std::int64_t, std::int64_t>& node_order) {
    using SpanPtr = std::shared_ptr<const PdfSpan>;
    // 1-2. Owners and structure keys.
    std::map<std::int64_t, std::int64_t> owner;
    // Runs are half-open, so one with `start` equal to `end` owns nothing; where runs overlap, the
    // later one takes the glyph.
    for (const auto& run : runs)
        if (owned(run))
            for (std::int64_t o = run.start; o < run.end; ++o) owner[o] = *run.paragraph;
    const auto keys = structure_key(page_object, runs, references);

    // 3. Member spans per paragraph in order of first entry, and the native
    // spans of every line with their paragraph.
    std::vector<std::pair<std::int64_t, std::vector<SpanPtr>>> members;
    std::map<std::int64_t, std::size_t> member_at;
    std::vector<std::vector<std::pair<std::optional<std::int64_t>, SpanPtr>>> lines;
    for (const auto& block : page.blocks)
        for (const auto& line : block->lines) {
            std::vector<std::pair<std::optional<std::int64_t>, SpanPtr>> natives;
            for (const auto& span : line->spans) {
                // Dropping spans without glyphs here is what allows `front()` on the ordinals
                // further down.
                if (span->provenance != "native_text" || span->glyph_ordinals.empty()) continue;
                // An unowned glyph enters the set as an empty owner, so a partly owned span has
                // two owners and gets no paragraph. With ordinals 4 and 5 and only 4 owned by
                // paragraph 7, the set is {none, 7}.
                std::set<std::optional<std::int64_t>> owners;
                for (auto o : span->glyph_ordinals) {
                    const auto found = owner.find(o);
                    owners.insert(found == owner.end() ? std::nullopt : std::optional<std::int64_t>(found->second));
                }
                const std::optional<std::int64_t> paragraph =
                    owners.size() == 1 ? *owners.begin() : std::optional<std::int64_t>();
                natives.emplace_back(paragraph, span);
                if (paragraph) {
                    // `emplace` leaves an existing entry alone, so `at` points to the paragraph's
                    // slot whether or not it is new.
                    auto [at, fresh] = member_at.emplace(*paragraph, members.size());
                    if (fresh) members.emplace_back(*paragraph, std::vector<SpanPtr>{});
                    members[at->second].second.push_back(span);
                }
            }
            lines.push_back(std::move(natives));
        }

    // 4-5. Members in structure-key order, and each member's place.
    std::map<const PdfSpan*, std::pair<std::int64_t, std::size_t>> position;
    for (auto& [paragraph, spans] : members) {
        // Every member's key is looked up, so a record without one fails even for a single span.
        std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, SpanPtr>> keyed;
        // The first glyph alone places the span. `at` throws std::out_of_range if that glyph's
        // owning run has no MCID.
        for (const auto& span : spans) keyed.emplace_back(keys.at(span->glyph_ordinals.front()), span);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < spans.size(); ++i) {
            spans[i] = keyed[i].second;
            position[spans[i].get()] = {paragraph, i};
        }
    }

    // 6. White spans between two consecutive members of one paragraph.
    std::map<const PdfSpan*, std::vector<SpanPtr>> enclosed;
    for (const auto& natives : lines) {
        // The first and last native spans of a line are left out because they lack a neighbour on
        // one side; `i + 1 < size` also holds up for an empty list.
        for (std::size_t i = 1; i + 1 < natives.size(); ++i) {
            const auto& [paragraph, span] = natives[i];
            if (paragraph || !white(span->text)) continue;
            // An empty paragraph can also mean mixed owners, so each glyph is checked before the
            // span counts as free.
            if (std::any_of(span->glyph_ordinals.begin(), span->glyph_ordinals.end(),
                            [&](std::int64_t o) { return owner.count(o) != 0; }))
                continue;
            const auto left = position.find(natives[i - 1].second.get());
            const auto right = position.find(natives[i + 1].second.get());
            if (left == position.end() || right == position.end()) continue;
            // Neighbours on the line must also be neighbours in structure order: places 2 and 3 of
            // one paragraph enclose the span, 3 and 2 do not. Of two white spans side by side
            // neither is adopted, as each has a neighbour without a place.
            if (left->second.first == right->second.first && right->second.second == left->second.second + 1)
                enclosed[natives[i - 1].second.get()].push_back(span);
        }
    }

    // 7. Paragraphs in node order, unknown ones last in page-walk order.
    auto rank = [&](std::int64_t paragraph) {
        const auto found = node_order.find(paragraph);
        return found == node_order.end() ? UNKNOWN_ORDER : found->second;
    };
    std::stable_sort(members.begin(), members.end(),
                     [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    std::vector<Unit> out;
    for (const auto& [paragraph, spans] : members) {
        Unit unit;
        unit.paragraph = paragraph;
        for (const auto& span : spans) {
            unit.spans.push_back(span);
            // Adopted white space goes directly behind its left neighbour, which keeps the words
            // on either side apart in the unit's text.
            const auto adopted = enclosed.find(span.get());
            if (adopted != enclosed.end())
                unit.spans.insert(unit.spans.end(), adopted->second.begin(), adopted->second.end());
        }
        // Rows are cut last because their indexes have to count the adopted spans too.
        unit.rows = rows(unit.spans);
        out.push_back(std::move(unit));
    }
    return out;
}

}  // namespace leafmill::pdf::structure_rows
