// The geometry assessment of a whole document: the walk that checks it and
// fills the source ledger, the per-page caps, and the sequence of page
// steps, margin, flow and link certification that the units rest on.
#include "app/leafmill/pdf/recognition_units.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace leafmill::pdf::recognition {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

bool exceeds(std::int64_t count, std::int64_t cap) { return count > cap; }

// A page that passed both caps, with what its later steps need.
struct Prepared {
    const PdfPageV4* page;
    std::vector<Fragment> fragments;
    std::vector<SpacingSample> samples;
};

// A flow another page or a template proves for a page, as far as the
// assessment reads it.
struct ProvenFlow {
    std::int64_t page_index;
    std::vector<std::int64_t> row_indices;
    std::pair<double, double> anchors;
    double height;
};

template <class Flow>
ProvenFlow proven_of(const Flow& flow) {
    return ProvenFlow{flow.page_index, flow.row_indices, flow.anchors, flow.height};
}

// The walk of one page: checks, availability and its ledger entries. Returns
// the page's (line, ledger positions) pairs.
std::vector<std::pair<const PdfLine*, std::vector<std::int64_t>>> enumerate_page(const PdfPageV4& page, std::int64_t pi,
                                                                                 std::vector<SourceSlice>& ledger,
                                                                                 std::unordered_set<std::string>& ids,
                                                                                 GeometryAssessment& out) {
    if (page.ordinal != pi || !valid_box(page.bbox)) throw PdfRecognitionInputError("invalid PDF page");
    if (page.provenance.kind == "image_only" || page.provenance.kind == "no_text") {
        out.unavailable_pages.push_back(pi);
    } else {
        for (const auto& image : page.images) out.unavailable_images.emplace_back(pi, image->id);
    }
    for (const auto& image : page.images)
        if (!valid_box(image->bbox)) throw PdfRecognitionInputError("invalid image footprint");

    std::vector<std::pair<const PdfLine*, std::vector<std::int64_t>>> lines;
    for (std::size_t bi = 0; bi < page.blocks.size(); ++bi) {
        const PdfTextBlock& block = *page.blocks[bi];
        for (std::size_t li = 0; li < block.lines.size(); ++li) {
            const PdfLine& line = *block.lines[li];
            ++out.source_line_count;
            check_line_text(line);
            std::vector<std::int64_t> positions;
            std::int64_t offset = 0;
            for (std::size_t si = 0; si < line.spans.size(); ++si) {
                const PdfSpan& span = *line.spans[si];
                const bool mapped = !ids.contains(span.id) && span.text_start == offset &&
                                    span.text_end == offset + static_cast<std::int64_t>(span.text.size()) &&
                                    (!span.bbox || valid_box(*span.bbox)) && span.source_locator.page_index == pi &&
                                    (span.provenance == "native_text" || span.provenance == "layout_separator");
                if (!mapped) throw PdfRecognitionInputError("invalid PDF span/source mapping");
                ids.insert(span.id);
                offset = span.text_end;
                const bool terminal_lf = span.provenance == "layout_separator" && span.text == U"\n" &&
                                         span.text_end == static_cast<std::int64_t>(line.text.size());
                positions.push_back(static_cast<std::int64_t>(ledger.size()));
                ledger.push_back(SourceSlice{
                    segment(page, block, line, span),
                    {pi, static_cast<std::int64_t>(bi), static_cast<std::int64_t>(li), static_cast<std::int64_t>(si)},
                    terminal_lf ? "layout_terminal_lf" : "unclassified",
                    std::nullopt});
            }
            lines.emplace_back(&line, std::move(positions));
        }
    }
    return lines;
}

}  // namespace

GeometryAssessment assess_geometry(const PdfDocumentIRV4& document, const RowRepair& row_repair) {
    GeometryAssessment out{std::string(P.revision), {}};
    std::vector<SourceSlice> ledger;
    std::unordered_set<std::string> ids;
    std::vector<Prepared> prepared;
    std::vector<MarginObservation> observations;

    for (std::size_t position = 0; position < document.pages.size(); ++position) {
        const PdfPageV4& page = *document.pages[position];
        const auto pi = static_cast<std::int64_t>(position);
        const std::size_t page_start = ledger.size();
        const auto lines = enumerate_page(page, pi, ledger, ids, out);
        const auto page_spans = static_cast<std::int64_t>(ledger.size() - page_start);
        const GeometryIssue cap_issue{pi, "enumeration_limit", {}, page.bbox};
        // The line count is tested before any spacing or fragment work, so an
        // oversized page costs only its enumeration.
        if (exceeds(static_cast<std::int64_t>(lines.size()), P.max_fragments_per_page) ||
            exceeds(page_spans, P.max_spans_per_page)) {
            out.issues.push_back(cap_issue);
            continue;
        }
        std::vector<SpacingSample> samples = collect_spacing(page);
        out.spacing_samples.insert(out.spacing_samples.end(), samples.begin(), samples.end());
        std::vector<Fragment> fragments;
        for (const auto& [line, positions] : lines) {
            auto pieces = line_fragments(*line, positions, ledger, samples);
            fragments.insert(fragments.end(), std::make_move_iterator(pieces.begin()),
                             std::make_move_iterator(pieces.end()));
        }
        if (exceeds(static_cast<std::int64_t>(fragments.size()), P.max_fragments_per_page) ||
            exceeds(page_spans, P.max_spans_per_page)) {
            out.issues.push_back(cap_issue);
            continue;
        }
        // Tested before the page adds its own, so the count may pass the cap by one page.
        if (static_cast<std::int64_t>(observations.size()) <= P.max_margin_observations) {
            auto found = margin_observations(page, fragments);
            observations.insert(observations.end(), found.begin(), found.end());
        }
        prepared.push_back(Prepared{&page, std::move(fragments), std::move(samples)});
    }

    out.margin_evidence = certify_margin_regions(observations);
    std::vector<PageRows> page_rows;
    std::vector<LayoutPage> layouts;
    for (const Prepared& p : prepared) {
        std::vector<MarginIsolation> certificates;
        for (const MarginIsolation& m : out.margin_evidence)
            if (m.observation.page_index == p.page->ordinal) certificates.push_back(m);
        page_rows.push_back(prepare_page_rows(*p.page, p.fragments, p.samples, certificates));
        layouts.push_back(page_rows.back().layout);
    }

    out.transfer_evidence = certify_transferred_flows(layouts);
    out.template_evidence = certify_template_flows(layouts, out.transfer_evidence);
    std::vector<ProvenFlow> proven;
    for (const auto& flow : out.transfer_evidence) proven.push_back(proven_of(flow));
    for (const auto& flow : out.template_evidence) proven.push_back(proven_of(flow));
    const auto page_flows_of = [&proven](std::int64_t page_index) {
        std::vector<const ProvenFlow*> flows;
        for (const ProvenFlow& f : proven)
            if (f.page_index == page_index) flows.push_back(&f);
        return flows;
    };

    // The links are certified on the rows as prepared, before any repair.
    std::vector<std::vector<MarkRow>> row_summaries;
    std::vector<std::vector<PageFlow>> flow_summaries;
    for (const PageRows& rows : page_rows) {
        std::vector<MarkRow> summary;
        for (const Row& row : rows.rows) {
            MarkRow mark;
            for (const Fragment& f : row.members) {
                mark.boxes.push_back(f.box);
                mark.line_ids.insert(mark.line_ids.end(), f.line_ids.begin(), f.line_ids.end());
            }
            summary.push_back(std::move(mark));
        }
        row_summaries.push_back(std::move(summary));
        std::vector<PageFlow> flows;
        for (const IndentedFlow& f : rows.layout.local_flows)
            flows.push_back(PageFlow{f.row_indices, f.anchors, f.height});
        for (const ProvenFlow* f : page_flows_of(rows.layout.page_index))
            flows.push_back(PageFlow{f->row_indices, f->anchors, f->height});
        flow_summaries.push_back(std::move(flows));
    }
    PageLinks links = certify_page_links(layouts, row_summaries, flow_summaries);
    out.page_links = std::move(links.links);
    out.page_mark_line_ids = std::move(links.mark_line_ids);

    std::map<std::int64_t, std::set<std::int64_t>> marks;
    for (const PageLink& link : out.page_links)
        for (const auto& [page_index, rows] : link.marks) marks[page_index].insert(rows.begin(), rows.end());

    std::map<std::int64_t, std::vector<std::optional<PdfRecognitionUnit>>> row_units;
    for (std::size_t k = 0; k < prepared.size(); ++k) {
        const PdfPageV4& page = *prepared[k].page;
        PageRows rows = page_rows[k];
        std::optional<std::set<std::string>> witness_line_ids;
        if (row_repair) {
            witness_line_ids.emplace();
            for (const Row& row : rows.rows)
                if (!row.reason)
                    for (const Fragment& f : row.members)
                        witness_line_ids->insert(f.line_ids.begin(), f.line_ids.end());
            rows = row_repair(page, rows);
        }
        std::vector<std::vector<std::int64_t>> certified_elsewhere;
        for (const ProvenFlow* f : page_flows_of(page.ordinal)) certified_elsewhere.push_back(f->row_indices);
        const auto page_marks = marks.find(page.ordinal);
        PageUnits built = page_units(
            page, rows, ledger, static_cast<std::int64_t>(out.units.size()), prepared[k].samples, certified_elsewhere,
            page_marks == marks.end() ? std::set<std::int64_t>{} : page_marks->second, witness_line_ids);
        row_units[page.ordinal] = std::move(built.row_units);
        out.units.insert(out.units.end(), built.units.begin(), built.units.end());
        out.issues.insert(out.issues.end(), built.issues.begin(), built.issues.end());
        out.layout_evidence.insert(out.layout_evidence.end(), built.flows.begin(), built.flows.end());
    }

    // Anchors come from the unrepaired layouts.
    for (const PageRows& rows : page_rows) {
        const std::int64_t page_index = rows.layout.page_index;
        std::vector<std::pair<double, double>> anchors;
        for (const IndentedFlow& f : rows.layout.local_flows) anchors.push_back(f.anchors);
        for (const ProvenFlow* f : page_flows_of(page_index)) anchors.push_back(f->anchors);
        const AnchoredUnits found = anchored_units(row_units[page_index], anchors);
        out.indented_unit_indices.insert(out.indented_unit_indices.end(), found.indented.begin(), found.indented.end());
        out.wide_left_unit_indices.insert(out.wide_left_unit_indices.end(), found.wide_left.begin(),
                                          found.wide_left.end());
    }
    for (auto* indices : {&out.indented_unit_indices, &out.wide_left_unit_indices}) {
        std::sort(indices->begin(), indices->end());
        indices->erase(std::unique(indices->begin(), indices->end()), indices->end());
    }

    // A link joins the last unit of a page to the first of the next, unless
    // the unit already has a successor on its own page.
    for (const PageLink& link : out.page_links) {
        const auto& last = row_units.at(link.page_index).at(static_cast<std::size_t>(link.last_row));
        const auto& first = row_units.at(link.page_index + 1).at(static_cast<std::size_t>(link.first_row));
        if (last && first && !last->following)
            out.units.at(static_cast<std::size_t>(last->index)).following = first->index;
    }

    for (SourceSlice& entry : ledger)
        if (!entry.unit_index) entry.disposition = "unclassified";
    out.ledger = std::move(ledger);

    for (const auto& d : document.diagnostics) out.source_diagnostics.push_back(*d);
    for (const auto& page : document.pages)
        for (const auto& d : page->diagnostics) out.source_diagnostics.push_back(*d);
    for (const PageRows& rows : page_rows)
        out.column_gutters.insert(out.column_gutters.end(), rows.gutters.begin(), rows.gutters.end());
    return out;
}

}  // namespace leafmill::pdf::recognition
