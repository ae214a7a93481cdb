#include "app/glyphyard/fragment_bridge.h"

#include <stdexcept>

#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/text.h"

namespace glyphyard::fragment_bridge {

using pdf::GEOMETRY_POLICY;

// ---- collector ----

Collector::Collector(CollectorOptions options)
    : EarlierCollector(std::move(options.base)), fragment_limits(options.fragment_limits) {}

std::string Collector::observe_source(const std::shared_ptr<const pdf::PdfPageV4>& page, const Check& check_arg) {
    const auto both = [&] {
        if (check_arg) check_arg();
        run_check();
    };
    both();
    if (page->ordinal != static_cast<std::int64_t>(source_pages.size()) ||
        static_cast<std::int64_t>(pages.size()) != page->ordinal + 1)
        throw std::invalid_argument("source/evidence page sequence");
    source_pages.push_back(evidence::canonical_digest(page));
    both();
    return source_pages.back();
}

Bound Collector::bind_fragments(std::shared_ptr<const pdf::PdfDocumentIRV4> document) const {
    if (source_pages.size() != document->pages.size()) throw std::invalid_argument("incomplete source fingerprints");
    for (std::size_t i = 0; i < source_pages.size(); ++i) {
        run_check();
        if (evidence::canonical_digest(document->pages[i]) != source_pages[i])
            throw std::invalid_argument("source geometry/font/locator mismatch");
    }
    EarlierBound original = bind(document);
    return Bound(std::move(document), std::move(original), std::make_shared<const FragmentMap>(fragments),
                 std::make_shared<const LinkMap>(links), check);
}

// ---- row repair ----

namespace {

std::optional<std::string> row_failure(const Bound& bound, const pdf::PdfPageV4& page, const rows::PageRows& prepared,
                                       const rows::Row& row, const std::vector<std::string>& ids) {
    for (const auto& m : row.members)
        if (m.reason || m.line_ids.size() != 1) return "fragment_native_barrier";
    for (const auto& id : ids) {
        const auto* f = bound.fragments->find({page.ordinal, id});
        if (!f || !(*f)->certified) return "fragment_evidence_unproven";
    }
    std::vector<rows::Fragment> native;
    std::int64_t spans = 0;
    for (const auto& m : row.members)
        for (const auto& span : m.native) {
            native.push_back(rows::span_geometry(span, m.line_ids.front(), m.box));
            ++spans;
        }
    if (!rows::same_rows(native)) return "baseline_or_height";
    if (!rows::unique_nonadjacent(native)) return "nonadjacent_overlap";
    if (spans > GEOMETRY_POLICY.max_native_spans_per_row) return "row_limit";
    for (const auto& image : page.images)
        if (rows::intersects(row.box, image->bbox)) return "obstacle";
    for (const auto& footprint : prepared.isolated_footprints)
        if (rows::intersects(row.box, footprint)) return "obstacle";
    return std::nullopt;
}

void record(RepairState& state, const std::string& reason, std::int64_t page, const std::vector<std::string>& ids) {
    if (!state.observe) return;
    try {
        state.observe(reason, page, ids);
    } catch (const std::exception&) {
        // An observer that fails is dropped; the row goes on as told.
        state.observe = nullptr;
    }
}

}  // namespace

rows::PageRows Bound::repair(RepairState& state, const pdf::PdfPageV4& page, rows::PageRows prepared,
                             const RowHook& row_extension) const {
    const auto run_check = [this] {
        if (check) check();
    };
    std::vector<rows::Row> out;
    out.reserve(prepared.rows.size());
    for (auto& row : prepared.rows) {
        run_check();
        if (row.reason != "ambiguous_row" || row.members.size() < 2) {
            out.push_back(std::move(row));
            continue;
        }
        state.stats.add("ambiguous_multi_rows");
        std::vector<std::string> ids;
        for (const auto& m : row.members) ids.insert(ids.end(), m.line_ids.begin(), m.line_ids.end());
        std::optional<std::string> failure = row_failure(*this, page, prepared, row, ids);
        std::vector<std::shared_ptr<const Link>> used;
        for (std::size_t i = 1; !failure && i < row.members.size(); ++i) {
            run_check();
            const rows::Fragment& a = row.members[i - 1];
            const rows::Fragment& b = row.members[i];
            // Members without a reason of their own carry spans with glyphs.
            pdf::geometry_assert(!a.native.empty() && !b.native.empty() && !a.native.back()->glyph_ordinals.empty() &&
                                 !b.native.front()->glyph_ordinals.empty());
            const std::int64_t last = a.native.back()->glyph_ordinals.back();
            const std::int64_t first = b.native.front()->glyph_ordinals.front();
            if (first != last + 1) {
                failure = "source_order";
                break;
            }
            const double gap = b.box.x0 - a.box.x1;
            const double height = std::min(rows::height(a.box), rows::height(b.box));
            if (gap >= 0 && gap <= GEOMETRY_POLICY.join_gap_height * height) continue;
            const auto* link = links->find({page.ordinal, a.line_ids.front(), b.line_ids.front()});
            bool proven = link && (*link)->ordinals == std::array<std::int64_t, 2>{last, first} && (*link)->gap == gap;
            if (proven && gap < 0) proven = !(*link)->word_spacing;
            if (proven && gap > 0)
                proven = (*link)->word_spacing && *(*link)->word_spacing > 0 &&
                         gap <= GEOMETRY_POLICY.native_gap_height * height;
            if (!proven) {
                failure = gap < 0 ? "negative_gap_unproven" : "positive_gap_unproven";
                break;
            }
            used.push_back(*link);
        }
        if (failure || used.empty()) {
            const std::string key = failure.value_or("no_new_proof");
            state.stats.add(key);
            record(state, key, page.ordinal, ids);
            out.push_back(std::move(row));
            continue;
        }
        state.stats.add("repaired_multi_rows");
        state.stats.add("joined_links", static_cast<std::int64_t>(used.size()));
        std::int64_t codepoints = 0;
        for (const auto& id : ids) {
            state.recovered.insert({page.ordinal, id});
            codepoints += static_cast<std::int64_t>(leafmill::text::to_u32((*fragments->find({page.ordinal, id}))->text).size());
        }
        state.proofs.push_back(ProofEntry{page.ordinal, ids, std::move(used), codepoints});
        out.push_back(rows::Row{row.box, std::move(row.members), std::nullopt});
    }
    rows::PageRows repaired{std::move(out),         std::move(prepared.issues), std::move(prepared.isolated_footprints),
                            std::move(prepared.bands), std::move(prepared.layout), std::move(prepared.gutters)};
    if (!row_extension) return repaired;
    return row_extension(page, std::move(repaired));
}

pdf::GeometryAssessment Bound::stamp(pdf::GeometryAssessment assessment, const RepairState& state) const {
    assessment.policy_revision = std::string(REVISION);
    for (auto& unit : assessment.units) {
        unit.policy_revision = std::string(REVISION);
        if (!unit.independent_witness) continue;
        for (const auto& s : unit.source_slices)
            if (state.recovered.count({s.page_index, s.line_id})) {
                unit.independent_witness = false;
                break;
            }
    }
    return assessment;
}

Receipt Bound::receipt(RepairState state, recognition_bridge::RepairReceipt original_receipt) const {
    return Receipt{std::move(state.stats), std::move(original_receipt), std::move(state.proofs),
                   std::vector<recognition_bridge::ProofKey>(state.recovered.begin(), state.recovered.end())};
}

}  // namespace glyphyard::fragment_bridge
