// Page templates shared by other pages, the runs of a page's rows that
// follow one, and the template-flow certification of a document.
#include "app/leafmill/pdf/layout_template.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace leafmill::pdf {

namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

bool sizes_agree(double x, double y) { return std::max(x, y) <= std::min(x, y) * (1 + P.transfer_page_variation); }

}  // namespace

namespace layout_template {

// Gathers around each seed the shapes compatible with it, keeps the groups that pass the page
// count and pairwise tests, and then places the median anchors of each group on this page.
std::vector<PageTemplate> templates(const LayoutPage& page, const std::vector<FlowShape>& seeds) {
    // Members are told apart by their place among the seeds, not by value.
    std::vector<std::size_t> others;
    // Shapes from the page itself are left out, so a page cannot serve as evidence for its own
    // template.
    for (std::size_t k = 0; k < seeds.size(); ++k)
        if (seeds[k].page != page.page_index) others.push_back(k);
    const double width = page.bbox.x1 - page.bbox.x0;
    const double page_height = page.bbox.y1 - page.bbox.y0;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t s : others) {
        const FlowShape& seed = seeds[s];
        // Only the seed's page size is compared with this page directly; the other members enter
        // through their compatibility with the seed.
        if (!sizes_agree(seed.size.first, width) || !sizes_agree(seed.size.second, page_height)) continue;
        std::vector<std::size_t> group;
        for (std::size_t o : others)
            if (compatible(seed, seeds[o])) group.push_back(o);
        // Pages are counted once each: three flows from a single page are support from one page,
        // not three.
        std::vector<std::int64_t> pages;
        std::vector<FlowShape> members;
        for (std::size_t o : group) {
            if (std::find(pages.begin(), pages.end(), seeds[o].page) == pages.end()) pages.push_back(seeds[o].page);
            members.push_back(seeds[o]);
        }
        // Being compatible with the seed does not make two members compatible with each other. A
        // group that fails is dropped whole, not trimmed.
        if (static_cast<std::int64_t>(pages.size()) < P.transfer_min_other_pages || !pairwise_compatible(members))
            continue;
        // The group lists its members in seed order, so equal member sets
        // are equal lists.
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(std::move(group));
    }
    std::vector<PageTemplate> out;
    for (const auto& group : groups) {
        std::vector<double> lefts, indents, heights;
        std::vector<FlowShape> members;
        for (std::size_t o : group) {
            lefts.push_back(seeds[o].anchors.first);
            indents.push_back(seeds[o].anchors.second);
            heights.push_back(seeds[o].height);
            members.push_back(seeds[o]);
        }
        // Shape anchors are fractions of the page width, turned back into coordinates here: a
        // median left of 0.1 on a page 600 wide that starts at x 20 lands at 80. Heights are taken
        // as they are, without scaling.
        out.push_back(PageTemplate{{page.bbox.x0 + median(lefts) * width, page.bbox.x0 + median(indents) * width},
                                   median(heights),
                                   std::move(members)});
    }
    return out;
}

// Sorts a row by where it starts, after checking its height against the template.
std::optional<int> side(const LayoutRow& row, const std::pair<double, double>& anchors, double height) {
    const double h = row.bbox.y1 - row.bbox.y0;
    if (std::abs(h - height) > P.transfer_height_variation * height) return std::nullopt;
    // The smaller of the two heights keeps the tolerance tight when they differ.
    const double tolerance = P.track_tolerance_height * std::min(h, height);
    int found;
    // The left anchor is tried first, so it wins when both lie within tolerance.
    if (std::abs(row.bbox.x0 - anchors.first) <= tolerance) found = 0;
    else if (std::abs(row.bbox.x0 - anchors.second) <= tolerance) found = 1;
    else return std::nullopt;
    // A left row may not run far past the indent anchor.
    if (found == 0 && row.bbox.x1 - row.bbox.x0 > (anchors.second - anchors.first) + P.flow_left_extension_height * h)
        return std::nullopt;
    return found;
}

// Gives every free row a side, then scans downwards, growing each run as far as it goes and
// resuming where it stopped.
std::vector<TemplateFlow> runs(const LayoutPage& page, const std::set<std::int64_t>& certified,
                               const std::pair<double, double>& anchors, double height,
                               const std::vector<FlowShape>& witnesses) {
    const LayoutRows& rows = page.rows;
    const std::size_t n = rows.size();
    auto is_certified = [&](std::size_t i) { return certified.count(static_cast<std::int64_t>(i)) > 0; };
    // An entry stays empty for a row that is missing, already certified or off the template. A
    // filled entry therefore proves that the row exists, which the dereferences below depend on.
    std::vector<std::optional<int>> sides(n);
    for (std::size_t i = 0; i < n; ++i)
        if (rows[i] && !is_certified(i)) sides[i] = side(*rows[i], anchors, height);
    // The set removes witnesses with the same page and lines and gives the ascending order the
    // record promises.
    std::set<std::pair<std::int64_t, std::vector<std::string>>> distinct;
    for (const FlowShape& w : witnesses) distinct.emplace(w.page, w.lines);
    const std::vector<std::pair<std::int64_t, std::vector<std::string>>> witness_flows(distinct.begin(),
                                                                                         distinct.end());
    std::vector<TemplateFlow> out;
    std::size_t start = 0;
    while (start < n) {
        if (!sides[start]) {
            ++start;
            continue;
        }
        // An indented row continues a flow: it opens a run only at the top
        // of the page or right below a certified row that runs on into it.
        if (*sides[start] == 1 && start > 0 &&
            !(is_certified(start - 1) && rows[start - 1] && row_edge(*rows[start - 1], *rows[start]))) {
            ++start;
            continue;
        }
        std::vector<std::int64_t> run{static_cast<std::int64_t>(start)};
        std::size_t end = start + 1;
        // Two left rows in succession end the run, and the second opens the next one. If all rows
        // are linked, sides 0, 1, 1, 0, 0, 1 first collect rows 0 to 3, lose row 3 below as a
        // trailing left row, and then give a second run of rows 4 and 5.
        while (end < n && sides[end] && !(*sides[end] == 0 && *sides[end - 1] == 0) &&
               row_edge(*rows[end - 1], *rows[end])) {
            run.push_back(static_cast<std::int64_t>(end));
            ++end;
        }
        // A flow ends on an indented row.
        if (*sides[static_cast<std::size_t>(run.back())] == 0) run.pop_back();
        if (!run.empty()) {
            std::vector<std::string> line_ids;
            for (std::int64_t i : run) {
                const auto& ids = rows[static_cast<std::size_t>(i)]->line_ids;
                line_ids.insert(line_ids.end(), ids.begin(), ids.end());
            }
            out.push_back(TemplateFlow{page.page_index, std::string(P.revision), std::move(run), std::move(line_ids),
                                       witness_flows, anchors, height});
        }
        // Resumes at the row that stopped the run, so a removed trailing row is not tried again
        // and the runs share no row.
        start = end;
    }
    return out;
}

}  // namespace layout_template

// Takes the local flows of all pages as seeds, applies the resulting templates page by page to
// rows nobody owns yet, and settles conflicts between templates last.
std::vector<TemplateFlow> certify_template_flows(const std::vector<LayoutPage>& pages,
                                                 const std::vector<TransferredFlow>& transfers) {
    std::vector<FlowShape> seeds;
    for (const LayoutPage& page : pages)
        for (const IndentedFlow& flow : page.local_flows) seeds.push_back(flow_shape(page, flow));
    // Each page compares every usable seed with the others, work that grows with the square of
    // their number, so this limit bounds the cost.
    if (static_cast<std::int64_t>(seeds.size()) > P.max_transfer_seeds) return {};
    // Keyed by page index, not by position in the sequence; several transferred flows of one page
    // merge into one set.
    std::map<std::int64_t, std::set<std::int64_t>> taken;
    for (const TransferredFlow& flow : transfers)
        taken[flow.page_index].insert(flow.row_indices.begin(), flow.row_indices.end());
    std::vector<TemplateFlow> out;
    for (const LayoutPage& page : pages) {
        // These rows are barred from new runs, yet one of them can still let an indented row
        // directly below it open a run.
        std::set<std::int64_t> certified;
        for (const IndentedFlow& flow : page.local_flows)
            certified.insert(flow.row_indices.begin(), flow.row_indices.end());
        if (auto it = taken.find(page.page_index); it != taken.end())
            certified.insert(it->second.begin(), it->second.end());
        // Conflicts show only once every template has run, so the flows are held here before any
        // is accepted.
        std::vector<TemplateFlow> found;
        for (const auto& t : layout_template::templates(page, seeds)) {
            auto flows = layout_template::runs(page, certified, t.anchors, t.height, t.group);
            found.insert(found.end(), std::make_move_iterator(flows.begin()), std::make_move_iterator(flows.end()));
        }
        // Rows two templates both claim are certified by neither.
        std::map<std::int64_t, int> claims;
        // Runs of one template share no row, so a count above 1 means that different templates
        // claim it.
        for (const TemplateFlow& flow : found)
            for (std::int64_t i : flow.row_indices) ++claims[i];
        // A single disputed row rejects the whole flow. If one template claims rows 3 to 6 and
        // another rows 6 to 8, row 6 counts 2 and both flows fall, including the undisputed rows 3
        // to 5.
        for (TemplateFlow& flow : found)
            if (std::all_of(flow.row_indices.begin(), flow.row_indices.end(),
                            [&](std::int64_t i) { return claims[i] == 1; }))
                out.push_back(std::move(flow));
    }
    return out;
}

}  // namespace leafmill::pdf
