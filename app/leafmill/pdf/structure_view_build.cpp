// Construction of the structure view from the document model and the
// audited structure.
#include "app/leafmill/pdf/structure_view.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/leafmill/numeric.h"
#include "app/leafmill/pdf/document_ir_v4.h"

namespace leafmill::pdf::structure_view {

namespace {

namespace rows = structure_rows;
using SpanPtr = std::shared_ptr<const PdfSpan>;

// Turns a document and its audited structure into view units in successive passes. The first cuts
// the pages into raw units, records where each span sits and sets aside hidden white space and
// white lines. The next derives row boxes and a right margin per track, and the last emits the
// units with labelled boundaries. Margins draw on the whole document, so no boundary can be
// labelled until all pages are read. A line feed in white text or a joint without a seam class
// ends the work with a refused view.
bool has_lf(const PdfSpan& span) { return span.text.find(U'\n') != std::u32string::npos; }
bool native(const PdfSpan& span) { return span.provenance == "native_text"; }

std::u32string joined(const std::vector<SpanPtr>& spans) {
    std::u32string out;
    for (const auto& s : spans) out += s->text;
    return out;
}

// A refusal covers the whole document: units, white lines, count and margins gathered so far are
// all dropped.
StructureView refused(Rejection rejection) { return StructureView{{}, {}, std::move(rejection), 0, std::nullopt}; }

// All units of a page share one `where` map, which the pointer keeps alive after the page loop has
// moved on.
struct RawUnit {
    std::int64_t page;
    rows::Unit unit;
    std::shared_ptr<const Where> where;
};

// Rows whose left edges round to the same integer share a track; halves go to the even side, so
// 72.5 gives 72 and 73.5 gives 74. `_label` rounds the same way to find the margin, and the two
// must stay in step.
std::int64_t track_key(double x0) { return static_cast<std::int64_t>(round_half_even(x0, 0)); }

}  // namespace

StructureView build_view(const PdfDocumentIRV4& document, const AuditedStructure& structure) {
    // 1-2. Page-content references by (page object, MCID), and node positions; later entries win.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> references;
    // The key holds only page and MCID, so a reference into another stream would be confused with
    // page content of the same number.
    for (const auto& r : structure.references)
        if (!r.stream_object) references[{r.page_object, r.mcid}] = r.order;
    std::map<std::int64_t, std::int64_t> node_order;
    for (std::size_t i = 0; i < structure.nodes.size(); ++i)
        node_order[structure.nodes[i]] = static_cast<std::int64_t>(i);
    const rows::ReferenceOrder order = [&references](std::int64_t page_object, std::int64_t mcid) {
        const auto found = references.find({page_object, mcid});
        return found == references.end() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(found->second);
    };

    // 3. Units, hidden white space and white-space lines, page by page.
    std::vector<RawUnit> raw;
    std::vector<std::string> whitespace_lines;
    std::map<std::pair<std::int64_t, std::size_t>, std::vector<Slice>> hidden;
    std::unordered_map<std::string, std::string> blocks_of;
    const std::size_t common = std::min(document.pages.size(), structure.pages.size());
    for (std::size_t p = 0; p < common; ++p) {
        const PdfPageV4& page = *document.pages[p];
        const AuditedPage& record = structure.pages[p];
        const auto page_units = rows::units(page, record.page_object, record.runs, order, node_order);
        // Covers the white spans adopted by a unit as well as its members, so those are not
        // collected again as hidden.
        std::unordered_map<std::string, std::size_t> member;
        for (std::size_t i = 0; i < page_units.size(); ++i)
            for (const auto& span : page_units[i].spans) member[span->id] = i;
        std::set<std::int64_t> artifact;
        for (const auto& run : record.runs)
            if (rows::run_class(run.issues, run.paragraph) == std::string(rows::ARTIFACT))
                for (std::int64_t o = run.start; o < run.end; ++o) artifact.insert(o);

        auto where = std::make_shared<Where>();
        for (const auto& block : page.blocks)
            for (const auto& line : block->lines) {
                std::vector<std::optional<std::size_t>> owners;
                for (std::size_t s = 0; s < line->spans.size(); ++s) {
                    const PdfSpan& span = *line->spans[s];
                    (*where)[span.id] = {line->id, block->ordinal, line->ordinal, static_cast<std::int64_t>(s)};
                    // Unlike `where`, this map runs across all pages, so span ids have to be
                    // unique in the whole document.
                    blocks_of[span.id] = block->id;
                    const auto found = member.find(span.id);
                    // One entry per span, empty or not, keeps `owners` parallel to `line->spans`
                    // for the searches below.
                    owners.push_back(found == member.end() ? std::nullopt : std::optional<std::size_t>(found->second));
                }
                const bool owned = std::any_of(owners.begin(), owners.end(), [](const auto& o) { return o.has_value(); });
                if (!owned) {
                    // 3.5. A white line no unit owns: kept as a white-space line unless an artifact paints it.
                    if (line->spans.empty()) continue;
                    bool all_white = true, painted = false;
                    for (const auto& span : line->spans) {
                        all_white = all_white && rows::white(span->text);
                        for (auto o : span->glyph_ordinals) painted = painted || artifact.count(o) != 0;
                    }
                    if (!all_white || painted) continue;
                    // Tested only after the white and artifact checks, so a line feed in an
                    // unowned line that is visible or painted does not refuse the view.
                    for (const auto& span : line->spans)
                        if (native(*span) && has_lf(*span)) return refused("native_lf_in_layout");
                    whitespace_lines.push_back(line->id);
                    continue;
                }
                // 3.6. Unowned white spans go with the nearest owned span before them, else after them.
                for (std::size_t s = 0; s < line->spans.size(); ++s) {
                    if (owners[s]) continue;
                    std::optional<std::size_t> target;
                    // The decrement sits in the condition, so the unsigned index never wraps and
                    // the loop is skipped for the first span. With owners {none, 3, none, 5}, span
                    // 0 goes to unit 3 by the forward search and span 2 goes to unit 3 rather than
                    // 5.
                    for (std::size_t k = s; k-- > 0 && !target;) target = owners[k];
                    for (std::size_t k = s + 1; k < owners.size() && !target; ++k) target = owners[k];
                    const PdfSpan& span = *line->spans[s];
                    if (span.text.empty() || !rows::white(span.text)) continue;
                    if (native(span) && has_lf(span)) return refused("native_lf_in_layout");
                    // `target` is set here because the line has at least one owned span. The key
                    // is the page ordinal and the unit's index on that page, which the last pass
                    // rebuilds by counting, so `raw` must keep the units in this order.
                    hidden[{page.ordinal, *target}].push_back(
                        Slice{line->id, span.text_start, span.text_end, block->id, span.id});
                }
            }
        // 3.7. A white unit must not carry a line feed.
        for (const auto& unit : page_units) {
            // Stricter than the tests on lines above: here a line feed counts whatever the span's
            // provenance.
            if (rows::white(joined(unit.spans)) &&
                std::any_of(unit.spans.begin(), unit.spans.end(), [](const SpanPtr& s) { return has_lf(*s); }))
                return refused("native_lf_in_layout");
            raw.push_back({page.ordinal, unit, where});
        }
    }
    // Checked only after the loop, so a line-feed refusal on a common page is returned before a
    // mismatch can throw.
    if (document.pages.size() != structure.pages.size())
        throw std::invalid_argument("structure pages (" + std::to_string(structure.pages.size()) +
                                    ") do not match document pages (" + std::to_string(document.pages.size()) + ")");

    // 4. Row boxes and texts; tracks of the units with visible text.
    std::vector<std::vector<std::pair<BBox, std::u32string>>> row_facts;
    std::map<std::int64_t, std::vector<double>> tracks;
    for (const auto& entry : raw) {
        std::vector<std::pair<BBox, std::u32string>> facts;
        for (const auto& row : entry.unit.rows) {
            std::vector<BBox> boxes;
            std::u32string text;
            for (auto i : row) {
                const PdfSpan& span = *entry.unit.spans.at(static_cast<std::size_t>(i));
                if (span.bbox) boxes.push_back(*span.bbox);
                text += span.text;
            }
            // A row without any boxed span still gets an entry, a zero box, so that `facts` stays
            // parallel to the unit's rows.
            facts.emplace_back(boxes.empty() ? BBox(0, 0, 0, 0) : _union(boxes), std::move(text));
        }
        // White units add no edges, so invisible rows cannot move a margin.
        if (!rows::white(joined(entry.unit.spans)))
            for (const auto& [box, text] : facts) tracks[track_key(box.x0)].push_back(box.x1);
        row_facts.push_back(std::move(facts));
    }

    // 5. Right margin per track: the largest edge, or the 95th percentile from 20 edges on.
    std::map<std::int64_t, double> margins;
    for (auto& [key, edges] : tracks) {
        std::sort(edges.begin(), edges.end());
        const std::size_t n = edges.size();
        // With 19 edges the index is 18, the largest. With 20 it is 19 * 0.95 = 18.05, cut to 18,
        // the second largest, so one overlong row no longer sets the margin.
        const std::size_t at = n < 20 ? n - 1 : static_cast<std::size_t>(static_cast<double>(n - 1) * 0.95);
        margins[key] = edges[at];
    }

    // 6. View units with their slices, rows and labelled boundaries.
    std::vector<ViewUnit> units;
    std::map<std::int64_t, std::size_t> page_counts;
    std::int64_t count = 0;
    for (std::size_t p = 0; p < raw.size(); ++p) {
        const auto& [page, unit, where] = raw[p];
        // Counts units per page in the order of `raw`, which gives back the index used as the
        // second part of the `hidden` key.
        const std::size_t local = page_counts[page]++;
        const std::u32string text = joined(unit.spans);
        std::vector<Slice> slices;
        for (const auto& span : unit.spans)
            if (!span->text.empty())
                slices.push_back(Slice{std::get<0>(where->at(span->id)), span->text_start, span->text_end,
                                       blocks_of.at(span->id), span->id});
        std::vector<std::int64_t> row_starts;
        std::int64_t offset = 0;
        // Rows of 5, 3 and 4 characters start at 0, 5 and 8. These offsets fit the joined text
        // because `rows` hands out every span index once and in ascending order.
        for (const auto& row : unit.rows) {
            row_starts.push_back(offset);
            for (auto i : row) offset += static_cast<std::int64_t>(unit.spans.at(static_cast<std::size_t>(i))->text.size());
        }
        const auto& facts = row_facts[p];
        std::vector<Boundary> boundaries;
        if (!rows::white(text)) {
            for (std::size_t r = 1; r < unit.rows.size(); ++r) {
                const auto& [upper_box, upper] = facts[r - 1];
                const auto& [lower_box, lower] = facts[r];
                // Must come before the seam test, since `back()` and `front()` are undefined on an
                // empty string.
                if (upper.empty() || lower.empty()) return refused("unsupported_seam");
                const auto seam = seam_class(upper.back(), lower.front());
                // A single joint without a seam class refuses the entire view, not just this unit.
                if (!seam) return refused("unsupported_seam");
                ++count;
                std::string kind = _label(upper_box, lower_box, lower, margins);
                // The offset is the start of the later row; the addresses name the last character
                // before the joint and the first one after it.
                boundaries.push_back(Boundary{row_starts[r], std::move(kind), *seam,
                                              _address(page, *where, unit, unit.rows[r - 1], true),
                                              _address(page, *where, unit, unit.rows[r], false)});
            }
        }
        std::vector<BBox> row_boxes;
        for (const auto& fact : facts) row_boxes.push_back(fact.first);
        const auto attached = hidden.find({page, local});
        // Each raw unit yields exactly one view unit, so `position` is also the unit's index in
        // the finished list.
        units.push_back(ViewUnit{static_cast<std::int64_t>(p), page, unit.paragraph, text, std::move(slices),
                                 attached == hidden.end() ? std::vector<Slice>{} : attached->second,
                                 std::move(row_starts), std::move(row_boxes), std::move(boundaries)});
    }
    return StructureView{std::move(units), std::move(whitespace_lines), std::nullopt, count, std::move(margins)};
}

}  // namespace leafmill::pdf::structure_view
