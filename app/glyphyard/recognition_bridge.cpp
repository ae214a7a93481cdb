/*
 * Turns analysed page layouts into line proofs and uses those proofs to clear rows the geometry
 * left ambiguous. A Collector takes pages in index order and gathers proofs, counts and receipts;
 * bind checks each proof again against the finished document and passes the accepted ones to a
 * Bound. Its assess runs the geometry assessment with repair as the hook, and the RepairState
 * filled there feeds first stamp and then receipt, which consumes it. Evidence that contradicts
 * the document or the legacy text throws instead of being dropped.
 */
#include "app/glyphyard/recognition_bridge.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "app/leafmill/pdf/record_fields.h"
#include "app/leafmill/text.h"

namespace glyphyard::recognition_bridge {

namespace {

// Must stay equal to the basis overlap_policy::classify returns. With another spelling, bind would
// keep these proofs even when told to leave them out, and repair would count their rows as earlier
// evidence.
constexpr std::string_view CROSS_OBJECT = "cross_object_opaque_fill";

bool rests_on_cross_object(const LineProof& proof) {
    return std::find(proof.bases.begin(), proof.bases.end(), CROSS_OBJECT) != proof.bases.end();
}

}  // namespace

// ---- count table ----

std::int64_t Counts::operator[](std::string_view key) const {
    for (const auto& [k, n] : _items)
        if (k == key) return n;
    return 0;
}

void Counts::add(std::string_view key, std::int64_t n) {
    // A linear search over a vector keeps the keys in the order they were first counted, which a
    // sorted map would lose.
    for (auto& [k, count] : _items)
        if (k == key) {
            count += n;
            return;
        }
    _items.emplace_back(std::string(key), n);
}

// ---- proof map ----

const LineProof* ProofMap::find(const ProofKey& key) const {
    const auto at = _index.find(key);
    return at == _index.end() ? nullptr : _values[at->second].get();
}

void ProofMap::put(std::shared_ptr<const LineProof> proof) {
    ProofKey key{proof->page, proof->line_id};
    // The index stores a position in _values, so the size is taken before the push. Putting keys
    // A, B and then A again leaves the order A, B, with A's proof replaced.
    const auto [at, fresh] = _index.emplace(std::move(key), _values.size());
    if (fresh)
        _values.push_back(std::move(proof));
    else
        _values[at->second] = std::move(proof);
}

std::int64_t glyph_ordinal(std::string_view glyph_id) {
    // The last ":g" counts, so an earlier one in the id does no harm: "a:g1:g12" gives 12.
    const auto at = glyph_id.rfind(":g");
    if (at == std::string_view::npos) throw std::invalid_argument("glyph id");
    const std::string_view digits = glyph_id.substr(at + 2);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must use up the whole rest of the id. Overflow arrives as an error code, and the
    // minus sign is refused by hand because from_chars accepts it for signed types.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || digits[0] == '-')
        throw std::invalid_argument("glyph id");
    return value;
}

// ---- collector ----

Collector::Collector(CollectorOptions options)
    : check(std::move(options.check)), layout_limits(options.layout_limits) {}

void Collector::observe(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy,
                        const Check& check_arg) {
    observe_with(page, legacy, check_arg,
                 [](const evidence::Page& p, const layout_candidates::Limits& limits, const Check& combined) {
                     return layout_candidates::analyze(p, layout_candidates::AnalyzeOptions{limits, combined});
                 });
}

void Collector::observe_with(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy,
                             const Check& check_arg, const Analysis& analysis) {
    const auto both = [&] {
        run_check();
        if (check_arg) check_arg();
    };
    both();
    // The number of receipts is the next index expected: after two pages, only index 2 is
    // accepted. As the receipt is appended last, a page that fails does not advance the sequence.
    if (page.index != static_cast<std::int64_t>(pages.size())) throw std::invalid_argument("nonsequential evidence");
    if (source_sha && *source_sha != page.document_sha256) throw std::invalid_argument("mixed evidence source");
    source_sha = page.document_sha256;
    // The analysis polls the caller's check first: it is the parse's own.
    const Check combined = [&] {
        if (check_arg) check_arg();
        run_check();
    };
    const layout_candidates::Layout layout = analysis(page, layout_limits, combined);

    // Keyed by the complete glyph list in order, so a candidate matches a whole line or nothing.
    // If two legacy lines hold the same list, the later one wins. The pointers borrow from legacy
    // and are used only during this call.
    std::map<std::vector<std::string>, const evidence::LegacyLine*> by_glyphs;
    for (const auto& line : legacy) by_glyphs[line.glyph_ids] = &line;
    std::int64_t proposed = 0;
    for (const auto& candidate : layout.lines) {
        both();
        counts.add(candidate.status);
        if (candidate.status != "proposed") continue;
        ++proposed;
        const auto match = by_glyphs.find(candidate.glyph_ids);
        // A different division of glyphs into lines is no error: the candidate is counted and
        // gives no proof. Once the glyphs agree, though, a difference in text throws.
        if (match == by_glyphs.end()) {
            counts.add("partition_deferred");
            continue;
        }
        const evidence::LegacyLine& line = *match->second;
        if (!candidate.text || *candidate.text != line.text) throw std::invalid_argument("candidate text differs");
        std::vector<std::int64_t> ordinals;
        ordinals.reserve(candidate.glyph_ids.size());
        for (const auto& id : candidate.glyph_ids) ordinals.push_back(glyph_ordinal(id));
        // The set removes repeats: overlaps with the bases nonoverlap, nonoverlap and
        // binary32_roundoff leave two entries, binary32_roundoff first.
        std::set<std::string> bases;
        for (const auto& overlap : candidate.overlaps) bases.insert(overlap.basis);
        // A std::set of UTF-8 texts sorts by code point.
        proofs.push_back(std::make_shared<const LineProof>(page.index, line.id, line.text, std::move(ordinals),
                                                           Strings(bases.begin(), bases.end())));
        counts.add("exact_whole_line");
    }
    PageReceipt receipt;
    receipt.page = page.index;
    receipt.evidence_sha256 = evidence::digest(page);
    // Counts every proposed candidate, including those deferred for want of a matching legacy
    // line.
    receipt.candidate_lines = proposed;
    receipt.unresolved_glyphs = static_cast<std::int64_t>(layout.unresolved_glyph_ids.size());
    receipt.budget_abstained = layout.status == "budget_abstained";
    pages.push_back(std::move(receipt));
}

Bound Collector::bind(std::shared_ptr<const pdf::PdfDocumentIRV4> document, bool include_cross_object,
                      bool gate) const {
    if (pages.size() != document->pages.size()) throw std::invalid_argument("incomplete evidence");
    // Holds raw pointers into the document, which stays alive through the shared pointer until the
    // lookups are done and it is moved into the Bound.
    std::map<ProofKey, const pdf::PdfLine*> lines;
    for (const auto& page : document->pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) lines[{page->ordinal, line->id}] = line.get();
    auto accepted = std::make_shared<ProofMap>();
    for (const auto& proof : proofs) {
        run_check();
        const auto at = lines.find({proof->page, proof->line_id});
        bool holds = at != lines.end() && leafmill::text::to_utf8(at->second->text) == proof->text;
        if (holds) {
            // One counter runs across all spans of the line, so the spans [4, 5] and [6] match the
            // ordinals [4, 5, 6]. Surplus glyphs fail the bounds test, and missing ones leave next
            // short of the size.
            std::size_t next = 0;
            for (const auto& span : at->second->spans)
                for (const std::int64_t ordinal : span->glyph_ordinals)
                    holds = holds && next < proof->ordinals.size() && proof->ordinals[next++] == ordinal;
            holds = holds && next == proof->ordinals.size();
        }
        if (!holds) throw std::invalid_argument("evidence/IR mismatch");
        // The filter comes after the comparison, so a proof that is about to be left out must
        // still agree with the document.
        if (!include_cross_object && rests_on_cross_object(*proof)) continue;
        accepted->put(proof);
    }
    return Bound(std::move(document), std::move(accepted), check, include_cross_object, gate);
}

// ---- row repair ----

std::pair<pdf::GeometryAssessment, RepairReceipt> Bound::assess(
    const std::shared_ptr<const pdf::PdfDocumentIRV4>& to_assess, const RowHook& row_extension) const {
    // Compares addresses, so an equal copy of the document is refused as well.
    if (to_assess.get() != document.get()) throw std::invalid_argument("bound source identity mismatch");
    if (check) check();
    pdf::validate_document(*to_assess);
    // Lives for this one assessment and is filled through the hook below, so repeated calls do not
    // add to each other's counts.
    RepairState state;
    pdf::GeometryAssessment result =
        pdf::assess_geometry(*to_assess, [&](const pdf::PdfPageV4& page, const rows::PageRows& prepared) {
            return repair(state, page, prepared, row_extension);
        });
    // The order matters: stamp reads the recovered lines, and receipt then moves the state away.
    result = stamp(std::move(result), state);
    if (check) check();
    return {std::move(result), receipt(std::move(state))};
}

std::string Bound::revision() const {
    // With include_cross_object set and gate clear, the suffixes are "-all-augment".
    return std::string(REVISION) + (include_cross_object ? "-all" : "-pre-cross") + (gate ? "-gate" : "-augment");
}

namespace {

// A fragment's own native spans are one clean left-to-right run: usable
// spans on one row, none reaching past its neighbour, glyph ordinals rising
// strictly from span to span.
bool native_barrier(const rows::Fragment& f) {
    // True means the fragment must stay ambiguous; having no native spans to judge by counts as
    // such a barrier.
    if (f.native.empty()) return true;
    std::vector<rows::Fragment> native;
    // Taking the first line id relies on repair, which calls this only for fragments with exactly
    // one.
    for (const auto& span : f.native) native.push_back(rows::span_geometry(span, f.line_ids.front(), f.box));
    for (const auto& span : f.native)
        if (rows::native_reason(*span)) return true;
    if (!rows::same_rows(native) || !rows::unique_nonadjacent(native)) return true;
    // Compares the first ordinal of a span with the last of the one before: [3, 4] then [5, 6]
    // passes, [3, 4] then [4, 5] is a barrier.
    for (std::size_t i = 1; i < f.native.size(); ++i)
        if (f.native[i]->glyph_ordinals.front() <= f.native[i - 1]->glyph_ordinals.back()) return true;
    return false;
}

}  // namespace

rows::PageRows Bound::repair(RepairState& state, const pdf::PdfPageV4& page, rows::PageRows prepared,
                             const RowHook& row_extension) const {
    const auto run_check = [this] {
        if (check) check();
    };
    run_check();
    std::vector<rows::Row> out;
    out.reserve(prepared.rows.size());
    // Each row is pushed exactly once on every path, so the number and order of the rows survive
    // the repair.
    for (auto& row : prepared.rows) {
        run_check();
        // In gate mode one member line without a proof withholds the whole row. A reason already
        // present is kept, and the row skips the repair below.
        if (gate) {
            bool unproven = false;
            for (const auto& member : row.members)
                for (const auto& id : member.line_ids) unproven = unproven || !proofs->contains({page.ordinal, id});
            if (unproven) {
                state.stats.add("rows_withheld_by_upstream");
                if (!row.reason || row.reason->empty()) row.reason = "ambiguous_row";
                out.push_back(std::move(row));
                continue;
            }
        }
        if (row.reason != "ambiguous_row" || row.members.size() != 1) {
            out.push_back(std::move(row));
            continue;
        }
        const rows::Fragment& f = row.members.front();
        // A proof speaks for one line, so a fragment joined from several is not looked up. The
        // fragment must itself be marked ambiguous, not just its row.
        const LineProof* proof = f.line_ids.size() == 1 ? proofs->find({page.ordinal, f.line_ids.front()}) : nullptr;
        if (!proof || f.reason != "ambiguous_row") {
            out.push_back(std::move(row));
            continue;
        }
        if (native_barrier(f)) {
            state.stats.add("existing_native_barrier");
            out.push_back(std::move(row));
            continue;
        }
        // Works on a copy because f refers into the row. The reason has to go from both levels: it
        // is reset on the fragment here and left empty on the rebuilt row.
        rows::Fragment cleared = f;
        cleared.reason.reset();
        out.push_back(rows::Row{row.box, {std::move(cleared)}, std::nullopt});
        state.stats.add("repaired_intrinsic_rows");
        // Exactly one of these two counters rises with each repaired row, so together they equal
        // repaired_intrinsic_rows.
        state.stats.add(rests_on_cross_object(*proof) ? "cross_object_rows" : "earlier_evidence_rows");
        state.recovered.emplace_back(page.ordinal, proof->line_id);
    }
    rows::PageRows repaired{std::move(out),         std::move(prepared.issues), std::move(prepared.isolated_footprints),
                            std::move(prepared.bands), std::move(prepared.layout), std::move(prepared.gutters)};
    // The extension runs for each page passed in, even when no row on it was repaired.
    if (!row_extension) return repaired;
    return row_extension(page, repaired);
}

pdf::GeometryAssessment Bound::stamp(pdf::GeometryAssessment assessment, const RepairState& state) const {
    const std::string stamped = revision();
    const std::set<ProofKey> repaired(state.recovered.begin(), state.recovered.end());
    assessment.policy_revision = stamped;
    for (auto& unit : assessment.units) {
        unit.policy_revision = stamped;
        // One repaired line among a unit's slices is enough to make this false; a unit without
        // slices gets true, as none_of holds for an empty range.
        unit.independent_witness = std::none_of(unit.source_slices.begin(), unit.source_slices.end(),
                                                [&](const leafmill::PdfSourceSegment& s) {
                                                    return repaired.count({s.page_index, s.line_id}) != 0;
                                                });
    }
    return assessment;
}

RepairReceipt Bound::receipt(RepairState state) const {
    // The digest covers all bound proofs, whether or not they repaired a row, so it identifies the
    // evidence and not the outcome of the pass.
    return RepairReceipt{std::move(state.stats), std::move(state.recovered),
                         evidence::canonical_digest(leafmill::pdf::record_fields::records(proofs->values()))};
}

}  // namespace glyphyard::recognition_bridge
