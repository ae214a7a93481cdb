// Line fragments, source segments of spans and the vertical overlap index.
#include "app/leafmill/pdf/recognition_units.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <limits>

namespace leafmill::pdf::recognition {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

// Marks that no line has been taken as the top one yet; position 0 is a real line and cannot serve
// for that.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

using Native = std::vector<std::pair<std::int64_t, std::shared_ptr<const PdfSpan>>>;

// One fragment for the whole line, standing for all of its ledger positions.
Fragment whole_line(const PdfLine& line, const std::vector<std::int64_t>& indexes, const Native& native,
                    std::string reason) {
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    for (const auto& [position, span] : native) spans.push_back(span);
    // The entries cover separators too, while the span list holds native spans only. There is no
    // baseline, and the reason tells why the line was not analysed further.
    return Fragment{indexes, line.bbox, std::nullopt, std::move(spans), {line.id}, std::move(reason)};
}

}  // namespace

// Copies the span's place in the document into a segment that stands on its own. The text becomes
// UTF-8, but start and end still count characters: an "é" advances the offsets by 1 and takes two
// bytes, so the offsets must not be used to index the converted text.
PdfSourceSegment segment(const PdfPageV4& page, const PdfTextBlock& block, const PdfLine& line, const PdfSpan& span) {
    std::optional<std::array<double, 4>> bbox;
    if (span.bbox) bbox = std::array<double, 4>{span.bbox->x0, span.bbox->y0, span.bbox->x1, span.bbox->y1};
    std::optional<std::array<double, 2>> origin;
    if (span.origin) origin = std::array<double, 2>{span.origin->x, span.origin->y};
    return PdfSourceSegment(page.ordinal, page.id, page.source_locator.page_object_id, block.id, block.ordinal,
                            line.id, line.ordinal, span.id, span.source_locator, span.text_start, span.text_end,
                            text::to_utf8(span.text), bbox, origin, span.matrix, span.glyph_ordinals,
                            span.provenance, span.bbox ? "span" : "none");
}

// Takes the shape from span_geometry, then sets the ledger positions and the reason, replacing
// whatever these two fields held.
Fragment span_fragment(const std::shared_ptr<const PdfSpan>& span, std::vector<std::int64_t> entries,
                       const std::string& line_id, const BBox& fallback) {
    Fragment out = span_geometry(span, line_id, fallback);
    out.entries = std::move(entries);
    out.reason = native_reason(*span);
    return out;
}

// A horizontal line becomes one fragment, any other line one fragment per native span, and lines
// that fail an early test one fragment with a reason. Doubtful lines are never dropped, so the
// result is not empty and their ledger positions stay covered.
std::vector<Fragment> line_fragments(const PdfLine& line, const std::vector<std::int64_t>& indexes,
                                     const std::vector<SourceSlice>& ledger,
                                     const std::vector<SpacingSample>& samples) {
    // Guards the paired loops against lists of different length. Whole-line fragments still
    // receive the full list of positions.
    const std::size_t paired = std::min(indexes.size(), line.spans.size());
    Native native;
    for (std::size_t k = 0; k < paired; ++k)
        if (line.spans[k]->provenance == "native_text") native.emplace_back(indexes[k], line.spans[k]);
    if (native.empty()) return {whole_line(line, indexes, native, "unavailable_source")};
    if (static_cast<std::int64_t>(native.size()) > P.max_native_spans_per_line)
        return {whole_line(line, indexes, native, "enumeration_limit")};

    auto disposition = [&](std::size_t k) -> const std::string& {
        return ledger.at(static_cast<std::size_t>(indexes[k])).disposition;
    };
    if (line.writing_mode != "horizontal") {
        // Only the terminal line feed may be a separator here: any other
        // leaves the order of the line's pieces unproven.
        for (std::size_t k = 0; k < paired; ++k)
            if (line.spans[k]->provenance == "layout_separator" && disposition(k) != "layout_terminal_lf")
                return {whole_line(line, indexes, native, "ambiguous_row")};
        // Other separators have led to a return above, so the terminal line feeds are the only
        // positions without a native span.
        std::vector<std::int64_t> terminal;
        for (std::size_t k = 0; k < indexes.size(); ++k)
            if (disposition(k) == "layout_terminal_lf") terminal.push_back(indexes[k]);
        std::vector<Fragment> out;
        for (std::size_t k = 0; k < native.size(); ++k) {
            const auto& [position, span] = native[k];
            std::vector<std::int64_t> entries{position};
            // The last piece takes the line feed along. With native spans at 4 and 5 and the line
            // feed at 6, the pieces hold {4} and {5, 6}.
            if (k + 1 == native.size()) entries.insert(entries.end(), terminal.begin(), terminal.end());
            Fragment piece = span_fragment(span, std::move(entries), line.id, line.bbox);
            // Only a single glyph has a direction the row model can hold.
            if (span->glyph_ordinals.size() != 1) piece.reason = "unsupported_direction";
            out.push_back(std::move(piece));
        }
        return out;
    }

    std::vector<Fragment> pieces;
    for (const auto& [position, span] : native) pieces.push_back(span_fragment(span, {position}, line.id, line.bbox));
    // The first piece with a reason decides for the whole line, and the order and gap tests are
    // then left out.
    std::optional<std::string> reason;
    for (const Fragment& piece : pieces)
        if (piece.reason) {
            reason = piece.reason;
            break;
        }
    if (!reason) {
        if (!same_rows(pieces)) reason = "ambiguous_row";
        const std::vector<std::string> excluded{line.id};
        for (std::size_t k = 1; k < pieces.size(); ++k) {
            const Fragment& a = pieces[k - 1];
            const Fragment& b = pieces[k];
            if (!gap_allowed(a, b, P.native_gap_height, samples, excluded)) {
                reason = "ambiguous_row";
                // The line is already ambiguous, so the glyph order of this pair no longer
                // matters.
                continue;
            }
            // Eligible spans carry glyph ordinals.
            geometry_assert(!a.native.back()->glyph_ordinals.empty() && !b.native.front()->glyph_ordinals.empty());
            // Glyph ordinals must rise strictly from one span to the next: after a span ending at
            // 7, one starting at 8 passes, while 7 or 5 makes the line ambiguous.
            if (b.native.front()->glyph_ordinals.front() <= a.native.back()->glyph_ordinals.back())
                reason = "ambiguous_row";
        }
        if (!unique_nonadjacent(pieces)) reason = "ambiguous_row";
    }
    std::vector<BBox> boxes;
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    for (const Fragment& piece : pieces) {
        boxes.push_back(piece.box);
        spans.push_back(piece.native.front());
    }
    // Spans are merged even when a reason was found. The fragment takes the baseline of the first
    // piece and all positions of the line, separators included.
    return {Fragment{indexes, union_of(boxes), pieces.front().baseline, std::move(spans), {line.id}, reason}};
}

// Uses the same fields as operator== and hashes spans by content, as that operator compares them.
// A field added to one must be added to the other, or equal fragments could get different hashes.
std::size_t hash_value(const Fragment& f) {
    std::size_t seed = hash_fields(0x3f6a1c2d, f.entries, f.baseline, f.line_ids, f.reason);
    hash_combine(seed, f.box.hash());
    for (const auto& span : f.native) hash_combine(seed, span ? span->hash() : 0);
    return seed;
}

// Tells whether a line with another id shares a vertical stretch with the box. A binary search and
// one stored summary answer it without a scan over the lines.
bool VerticalOverlapQuery::operator()(const BBox& box, const std::string& line_id) const {
    if (!(box.y1 > box.y0)) return false;
    // Counts the lines that start strictly below box.y1. With starts 0, 10, 20 and a box from 12
    // to 20, k is 2: the third line only touches the box.
    const auto k = static_cast<std::size_t>(std::lower_bound(_starts.begin(), _starts.end(), box.y1) - _starts.begin());
    if (k == 0) return false;
    const Summary& s = _maxima[k - 1];
    // If the highest end belongs to the asking line itself, the best end among the other ids is
    // used, so a line does not overlap itself.
    const bool asked = s.top_position != NONE && _ids[s.top_position] == line_id;
    return asked ? s.second > box.y0 : s.top > box.y0;
}

// Builds the prefix summaries the query reads. Lines without positive height are left out, as they
// cannot overlap anything vertically.
VerticalOverlapQuery y_overlap_query(const std::vector<std::shared_ptr<const PdfLine>>& lines) {
    struct Entry {
        double start, end;
        const std::string* id;
    };
    std::vector<Entry> entries;
    for (const auto& line : lines)
        if (line->bbox.y1 > line->bbox.y0) entries.push_back({line->bbox.y0, line->bbox.y1, &line->id});
    // The query's binary search and the running maxima both depend on ascending starts.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& l, const Entry& r) { return l.start < r.start; });
    VerticalOverlapQuery out;
    const double lowest = -std::numeric_limits<double>::infinity();
    double top = lowest, second = lowest;
    std::size_t top_position = NONE;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        out._ids.push_back(*e.id);
        out._starts.push_back(e.start);
        // A further box of the top line raises only its own end. Passing it on to second would
        // make the line count as its own neighbour.
        if (top_position != NONE && out._ids[top_position] == *e.id) {
            top = std::max(top, e.end);
        } else if (e.end > top) {
            second = top;
            top = e.end;
            top_position = k;
        } else {
            // Keeps second as the highest end among ids other than the top one. Ends 10 for a, 30
            // for b and 20 for a leave top at 30 and second at 20.
            second = std::max(second, e.end);
        }
        out._maxima.push_back({top, top_position, second});
    }
    return out;
}

}  // namespace leafmill::pdf::recognition
