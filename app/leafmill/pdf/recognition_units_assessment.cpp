// The geometry assessment of a whole document and its public entry.
#include "app/leafmill/pdf/recognition_units.h"

#include <algorithm>
#include <exception>
#include <map>
#include <unordered_set>

namespace leafmill::pdf {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

using namespace recognition;

// A page that passed both caps, with the fragments and spacing samples that later passes need.
// Skipped pages have no entry, so a position in this list is not a page ordinal.
struct Prepared {
    std::shared_ptr<const PdfPageV4> page;
    std::vector<Fragment> fragments;
    std::vector<SpacingSample> samples;
};

// Throws unless the span continues its line exactly: it must start where the previous span ended
// and end after its own number of characters. At offset 3, a span of 4 characters has to run from
// 3 to 7. A missing box is accepted, an invalid one is not.
void check_span(const PdfSpan& span, std::int64_t offset, std::int64_t page_position,
                const std::unordered_set<std::string>& ids) {
    if (ids.count(span.id) || span.text_start != offset ||
        span.text_end != offset + static_cast<std::int64_t>(span.text.size()) ||
        (span.bbox && !valid_box(*span.bbox)) || span.source_locator.page_index != page_position ||
        (span.provenance != "native_text" && span.provenance != "layout_separator"))
        throw PdfRecognitionInputError("invalid PDF span/source mapping");
}

// Copies the elements and leaves the source as it was. The two arguments must be different
// vectors, because insert may not read from the container it is growing.
template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Works in passes, since margins, flows and links are certified from all prepared pages together.
// The first loop checks the input, fills the ledger and builds fragments. Rows, flows and links
// follow, then the units of each prepared page, and last the references between units. Broken
// source mapping throws; a page over a cap only yields an issue.
GeometryAssessment assess_geometry(const PdfDocumentIRV4& document, const RowRepairHook& row_repair) {
    // One slice per span in page, block, line and span order. Fragments refer to slices by
    // position, so entries must not be removed or reordered once added.
    std::vector<SourceSlice> ledger;
    std::vector<PdfRecognitionUnit> units;
    std::vector<GeometryIssue> issues;
    std::vector<std::int64_t> unavailable_pages;
    std::vector<std::pair<std::int64_t, std::string>> unavailable_images;
    std::int64_t line_count = 0;
    // Kept across pages, which makes span ids unique in the whole document and not just in their
    // page.
    std::unordered_set<std::string> ids;
    std::vector<SpacingSample> spacing_samples;
    std::vector<IndentedFlow> layout_evidence;
    std::vector<Prepared> prepared;
    std::vector<MarginObservation> observations;

    for (std::size_t position = 0; position < document.pages.size(); ++position) {
        const auto& page_ptr = document.pages[position];
        const PdfPageV4& page = *page_ptr;
        const auto pi = static_cast<std::int64_t>(position);
        const std::size_t page_start = ledger.size();
        // The ordinal has to equal the position, because later passes find pages by ordinal and
        // step to the next page by adding one.
        if (page.ordinal != pi || !valid_box(page.bbox)) throw PdfRecognitionInputError("invalid PDF page");
        // Such a page is recorded as a whole, so its images are not listed singly. It is not
        // skipped here: lines it does have still go through the checks and into the ledger.
        if (page.provenance.kind == "image_only" || page.provenance.kind == "no_text") {
            unavailable_pages.push_back(pi);
        } else {
            for (const auto& image : page.images) unavailable_images.emplace_back(pi, image->id);
        }
        for (const auto& image : page.images)
            if (!valid_box(image->bbox)) throw PdfRecognitionInputError("invalid image footprint");
        // Holds plain pointers to lines that the document owns, so the document must outlive this
        // loop body.
        std::vector<std::pair<const PdfLine*, std::vector<std::int64_t>>> pending;
        for (std::size_t bi = 0; bi < page.blocks.size(); ++bi) {
            const PdfTextBlock& block = *page.blocks[bi];
            for (std::size_t li = 0; li < block.lines.size(); ++li) {
                const PdfLine& line = *block.lines[li];
                ++line_count;
                check_line_text(line);
                std::vector<std::int64_t> positions;
                std::int64_t offset = 0;
                for (std::size_t si = 0; si < line.spans.size(); ++si) {
                    const PdfSpan& span = *line.spans[si];
                    // The check has to come before the insert, or the span would collide with its
                    // own id.
                    check_span(span, offset, pi, ids);
                    ids.insert(span.id);
                    offset = span.text_end;
                    // Only a separator that is a lone line feed and closes the line's text counts
                    // as terminal. A line feed inside the line stays unclassified, and
                    // line_fragments treats the two differently.
                    const bool terminal = span.provenance == "layout_separator" && span.text == U"\n" &&
                                          span.text_end == static_cast<std::int64_t>(line.text.size());
                    // Taken before the push, so the size is the index the new slice is about to
                    // get.
                    positions.push_back(static_cast<std::int64_t>(ledger.size()));
                    ledger.push_back(SourceSlice{segment(page, block, line, span),
                                                 {pi, static_cast<std::int64_t>(bi), static_cast<std::int64_t>(li),
                                                  static_cast<std::int64_t>(si)},
                                                 terminal ? "layout_terminal_lf" : "unclassified",
                                                 std::nullopt});
                }
                pending.emplace_back(&line, std::move(positions));
            }
        }
        // Over a cap, the page keeps its ledger entries and nothing else.
        auto over = [&](std::size_t count) {
            // Both limits are inclusive: a count equal to its cap still passes.
            return static_cast<std::int64_t>(count) > P.max_fragments_per_page ||
                   static_cast<std::int64_t>(ledger.size() - page_start) > P.max_spans_per_page;
        };
        auto skip = [&] { issues.push_back(GeometryIssue{pi, "enumeration_limit", {}, page.bbox}); };
        // A line yields at least one fragment, so too many lines already means too many fragments.
        // Testing here saves the spacing and fragment work for such a page.
        if (over(pending.size())) {
            skip();
            continue;
        }
        // Collected before the fragments, because line_fragments judges the gaps between spans
        // with these samples.
        std::vector<SpacingSample> samples = collect_spacing(page);
        append(spacing_samples, samples);
        std::vector<Fragment> fragments;
        for (const auto& [line, positions] : pending) append(fragments, line_fragments(*line, positions, ledger, samples));
        // The count is tested again because a line that is not horizontal gives one fragment per
        // native span. The page's spacing samples have been added to the document's list by now
        // and stay there.
        if (over(fragments.size())) {
            skip();
            continue;
        }
        // Tested before the page's own observations: one page may carry the
        // count past the cap, and certification then refuses them all.
        if (static_cast<std::int64_t>(observations.size()) <= P.max_margin_observations)
            append(observations, margin_observations(page, fragments));
        prepared.push_back(Prepared{page_ptr, std::move(fragments), std::move(samples)});
    }

    // Needs the observations of all pages, which is why rows cannot be prepared inside the first
    // loop.
    const std::vector<MarginIsolation> margins = certify_margin_regions(observations);
    std::vector<PageRows> page_rows;
    // Keeps page_rows parallel to prepared; the unit pass below reads both with the same index.
    for (const Prepared& p : prepared) {
        std::vector<MarginIsolation> certificates;
        for (const MarginIsolation& m : margins)
            if (m.observation.page_index == p.page->ordinal) certificates.push_back(m);
        page_rows.push_back(prepare_page_rows(*p.page, p.fragments, p.samples, certificates));
    }

    std::vector<LayoutPage> layouts;
    for (const PageRows& rows : page_rows) layouts.push_back(rows.layout);
    const std::vector<TransferredFlow> transfers = certify_transferred_flows(layouts);
    // Takes the transferred flows as input, so the order of these two calls is fixed.
    const std::vector<TemplateFlow> templates = certify_template_flows(layouts, transfers);
    // The proven flows of a page: its transferred flows, then its template
    // flows.
    auto page_flows_of = [&](std::int64_t page_index) {
        std::vector<PageFlow> out;
        for (const TransferredFlow& f : transfers)
            if (f.page_index == page_index) out.push_back(PageFlow{f.row_indices, f.anchors, f.height});
        for (const TemplateFlow& f : templates)
            if (f.page_index == page_index) out.push_back(PageFlow{f.row_indices, f.anchors, f.height});
        return out;
    };
    // Puts the page's own local flows ahead of those certified across pages.
    auto flows_of = [&](const LayoutPage& layout) {
        std::vector<PageFlow> out;
        for (const IndentedFlow& f : layout.local_flows) out.push_back(PageFlow{f.row_indices, f.anchors, f.height});
        append(out, page_flows_of(layout.page_index));
        return out;
    };

    // The links and marks see the rows as prepared, before any repair.
    std::vector<std::vector<MarkRow>> row_summaries;
    // Both summaries gain one entry per prepared page, in the order of layouts, so the three lists
    // given to certify_page_links line up.
    std::vector<std::vector<PageFlow>> flow_summaries;
    for (const PageRows& rows : page_rows) {
        auto& summary = row_summaries.emplace_back();
        for (const Row& row : rows.rows) {
            MarkRow entry;
            for (const Fragment& m : row.members) {
                entry.boxes.push_back(m.box);
                append(entry.line_ids, m.line_ids);
            }
            summary.push_back(std::move(entry));
        }
        flow_summaries.push_back(flows_of(rows.layout));
    }
    const PageLinks linked = certify_page_links(layouts, row_summaries, flow_summaries);
    // A page can take part in more than one link, so its marked rows are merged into a set and a
    // row named twice counts once.
    std::map<std::int64_t, std::set<std::int64_t>> marks;
    for (const PageLink& link : linked.links)
        for (const auto& [page_index, rows] : link.marks) marks[page_index].insert(rows.begin(), rows.end());

    // Maps a page ordinal to its units by row, with an empty optional where a row has none. Links,
    // marks and flows carry row indexes from before the repair, so a repair hook has to keep the
    // row numbering.
    std::map<std::int64_t, std::vector<std::optional<PdfRecognitionUnit>>> row_units;
    for (std::size_t k = 0; k < prepared.size(); ++k) {
        const PdfPageV4& page = *prepared[k].page;
        // A copy, because the prepared rows are read again below for anchors and gutters and must
        // not show the repair.
        PageRows rows = page_rows[k];
        // Without a hook this stays empty, which is not the same as a set with no ids. With one,
        // it holds the line ids of rows that had no reason against them before the repair.
        std::optional<std::set<std::string>> witnesses;
        if (row_repair) {
            witnesses.emplace();
            for (const Row& row : rows.rows)
                if (!row.reason)
                    for (const Fragment& m : row.members) witnesses->insert(m.line_ids.begin(), m.line_ids.end());
            rows = row_repair(page, rows);
        }
        std::vector<std::vector<std::int64_t>> certified_elsewhere;
        for (const PageFlow& f : page_flows_of(page.ordinal)) certified_elsewhere.push_back(f.row_indices);
        const auto found = marks.find(page.ordinal);
        const std::set<std::int64_t> page_marks = found == marks.end() ? std::set<std::int64_t>{} : found->second;
        // The current unit count is passed as the first index for this page. With 12 units
        // collected so far, numbering goes on at 12, and the lookup by index in units further down
        // relies on that.
        PageUnits built = page_units(page, rows, ledger, static_cast<std::int64_t>(units.size()), prepared[k].samples,
                                     certified_elsewhere, page_marks, witnesses);
        row_units[page.ordinal] = std::move(built.row_units);
        append(units, built.units);
        append(issues, built.issues);
        append(layout_evidence, built.flows);
    }

    // Indented and wide-left units, against the flows of the unrepaired
    // layouts.
    std::vector<std::int64_t> indented, wide_left;
    for (const PageRows& rows : page_rows) {
        std::vector<std::pair<double, double>> anchors;
        for (const PageFlow& f : flows_of(rows.layout)) anchors.push_back(f.anchors);
        const AnchoredUnits found = anchored_units(row_units[rows.layout.page_index], anchors);
        append(indented, found.indented);
        append(wide_left, found.wide_left);
    }
    for (auto* list : {&indented, &wide_left}) {
        // Sorting must come first, since unique drops only neighbouring duplicates: 5, 2, 5
        // becomes 2, 5, 5 and then 2, 5.
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }

    // A unit at the end of a page continues at the start of the next.
    for (const PageLink& link : linked.links) {
        const auto& last = row_units.at(link.page_index).at(static_cast<std::size_t>(link.last_row));
        const auto& first = row_units.at(link.page_index + 1).at(static_cast<std::size_t>(link.first_row));
        // Both rows must have produced a unit, and a successor set earlier is kept. The change
        // goes into units, which is returned, and not into the copies held in row_units.
        if (last && first && !last->following)
            units.at(static_cast<std::size_t>(last->index)).following = first->index;
    }

    // Line feeds no unit took end unclassified.
    for (SourceSlice& slice : ledger)
        if (!slice.unit_index) slice.disposition = "unclassified";

    // Document diagnostics come first, then those of the pages in page order, skipped pages
    // included.
    std::vector<PdfDiagnostic> diagnostics;
    for (const auto& d : document.diagnostics) diagnostics.push_back(*d);
    for (const auto& page : document.pages)
        for (const auto& d : page->diagnostics) diagnostics.push_back(*d);
    std::vector<ColumnGutter> gutters;
    for (const PageRows& rows : page_rows) append(gutters, rows.gutters);

    // Moves the units out, so nothing below may read them. The evidence lists held in const
    // variables are copied instead.
    GeometryAssessment out{std::string(P.revision), std::move(units)};
    out.ledger = std::move(ledger);
    out.issues = std::move(issues);
    out.unavailable_pages = std::move(unavailable_pages);
    out.unavailable_images = std::move(unavailable_images);
    out.source_line_count = line_count;
    out.source_diagnostics = std::move(diagnostics);
    out.spacing_samples = std::move(spacing_samples);
    out.layout_evidence = std::move(layout_evidence);
    out.margin_evidence = margins;
    out.transfer_evidence = transfers;
    out.template_evidence = templates;
    out.page_links = linked.links;
    out.page_mark_line_ids = linked.mark_line_ids;
    out.indented_unit_indices = std::move(indented);
    out.wide_left_unit_indices = std::move(wide_left);
    out.column_gutters = std::move(gutters);
    return out;
}

// Validates first, then assesses without passing a repair hook. Only std::invalid_argument from
// the validation is wrapped; other exceptions, and errors of the assessment itself, reach the
// caller unchanged.
GeometryAssessment assess_pdf_geometry(const PdfDocumentIRV4& document) {
    try {
        validate_document(document);
    } catch (const std::invalid_argument& e) {
        // Keeps the validation's error as the cause.
        std::throw_with_nested(PdfRecognitionInputError(e.what()));
    }
    return assess_geometry(document);
}

}  // namespace leafmill::pdf
