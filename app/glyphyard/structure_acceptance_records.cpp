// The parent's re-check of the structure acceptance records of one parse.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/glyphyard/graphics_state_records.h"
#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/structure_rows.h"

namespace glyphyard::structure_acceptance {

// Maps each reason code to its position in REASONS, which is the order a record must list its
// reasons in. Built on the first call and shared by later ones.
const std::map<std::string, std::size_t>& RANK() {
    static const std::map<std::string, std::size_t> rank = [] {
        std::map<std::string, std::size_t> r;
        for (std::size_t i = 0; i < REASONS.size(); ++i) r.emplace(std::string(REASONS[i]), i);
        return r;
    }();
    return rank;
}

namespace {

using leafmill::pdf::PdfPageV4;
namespace rows = leafmill::pdf::structure_rows;
using Indices = std::set<std::int64_t>;

[[noreturn]] void broken(const char* rule) { throw std::invalid_argument(rule); }

bool has(const Strings& codes, const char* code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

// Rebuilds what it can of the record from the page and the structure runs, and throws on the first
// disagreement. The order matters: shape and verdict are settled before the ranges are expanded,
// and the span rules rely on the class sets having been proven.
void validate_record(const PdfPageV4& page, const StructurePage& structure, const StructureAcceptancePage& record,
                     const std::string& digest, const std::string& evidence) {
    const std::int64_t n = page.provenance.native_glyph_count;
    // Shape.
    {
        const auto& rank = RANK();
        bool bad = record.page != page.ordinal || record.source_digest != digest ||
                   record.evidence_digest != evidence || record.policy != POLICY ||
                   record.stroke_facts != graphics_state::STROKE_FACTS ||
                   (record.partition != "complete" && record.partition != "incomplete") ||
                   (record.checks != "complete" && record.checks != "stopped") ||
                   (record.verdict != "accepted" && record.verdict != "rejected");
        if (!bad) {
            // The rank test below refuses only a falling rank, so a repeated code would pass it;
            // this set catches the repeat.
            std::set<std::string> seen;
            for (const auto& r : record.reasons)
                if (!seen.insert(r).second) bad = true;
            std::int64_t last = -1;
            for (const auto& r : record.reasons) {
                if (bad) break;
                const auto at = rank.find(r);
                if (at == rank.end()) {
                    bad = true;
                } else {
                    // Ranks 2, 5, 3 fail at the third code, because 3 is less than the last rank
                    // 5.
                    if (static_cast<std::int64_t>(at->second) < last) bad = true;
                    last = static_cast<std::int64_t>(at->second);
                }
            }
        }
        if (bad) broken("acceptance record shape");
    }
    const auto& c = *record.counts;
    const std::int64_t counts[7] = {c.p_owned_glyphs,  c.body_glyphs,  c.artifact_glyphs, c.unowned_whitespace_glyphs,
                                    c.unclassified_glyphs, c.paint_events, c.annotations};
    for (auto v : counts)
        if (v < 0) broken("acceptance counts");
    // Together with the next test this ties the verdict to the reasons: accepted means there are
    // none, rejected means there is at least one.
    if (record.verdict == "accepted" && (record.partition != "complete" || record.checks != "complete" ||
                                         !record.reasons.empty() || !record.unclassified_ranges.empty()))
        broken("acceptance verdict");
    if (record.verdict == "rejected" && record.reasons.empty()) broken("acceptance verdict");
    // An incomplete partition is accepted in one form only, a stop on budget with no ranges and no
    // glyph counts. There is then nothing to compare with the page, hence the early return. Paint
    // events and annotations are not held to zero.
    if (record.partition == "incomplete") {
        const bool stopped = record.verdict == "rejected" && record.checks == "stopped" &&
                             record.reasons == Strings{"budget_exhausted"} && record.p_owned_ranges.empty() &&
                             record.artifact_ranges.empty() && record.unowned_whitespace_ranges.empty() &&
                             record.unclassified_ranges.empty() && c.p_owned_glyphs == 0 && c.body_glyphs == 0 &&
                             c.artifact_glyphs == 0 && c.unowned_whitespace_glyphs == 0 && c.unclassified_glyphs == 0;
        if (!stopped) broken("acceptance incomplete partition");
        return;
    }
    // The four class sets, in the order of CLASSES.
    Indices sets[4];
    // Must stay in step with sets: the indexes 0 to 3 are used below by meaning, for the ownership
    // comparison and the count checks.
    const Ranges* fields[4] = {&record.p_owned_ranges, &record.artifact_ranges, &record.unowned_whitespace_ranges,
                               &record.unclassified_ranges};
    for (int k = 0; k < 4; ++k) {
        std::int64_t previous = -1;
        for (const auto& [start, stop] : *fields[k]) {
            // Ranges are half open, ascending, non-empty and separated by a gap. After 0 to 3, a
            // range starting at 3 fails since 3 < 3 is false, so touching ranges must be merged;
            // one starting at 4 passes. Starting previous at -1 lets the first range begin at 0.
            if (!(previous < start && start < stop && stop <= n)) broken("acceptance ranges");
            for (std::int64_t i = start; i < stop; ++i) sets[k].insert(i);
            previous = stop;
        }
    }
    const Indices& owned_set = sets[0];
    const Indices& artifact_set = sets[1];
    const Indices& unclassified_set = sets[3];
    {
        // The sum of the sizes finds overlaps that the union hides. With n = 3, the sets {0, 1}
        // and {1} add up to 3, but their union has 2 members and the record fails.
        std::size_t total = 0;
        Indices all;
        for (const auto& s : sets) {
            total += s.size();
            all.insert(s.begin(), s.end());
        }
        if (static_cast<std::int64_t>(total) != n || static_cast<std::int64_t>(all.size()) != n ||
            (n > 0 && (*all.begin() != 0 || *all.rbegin() != n - 1)))
            broken("acceptance partition coverage");
    }
    // A key means that the glyph is owned; the value may still be empty when its run names no
    // paragraph.
    std::map<std::int64_t, std::optional<std::int64_t>> owner;
    Indices expected_a, artifact_runs;
    for (const auto& run : structure.runs) {
        const auto cls = rows::run_class(run->issues, run->paragraph);
        const bool artifact_issue = has(run->issues, "artifact");
        for (std::int64_t i = run->start; i < run->end; ++i) {
            if (cls == std::string(rows::P_OWNED)) owner[i] = run->paragraph;
            if (cls == std::string(rows::ARTIFACT)) expected_a.insert(i);
            // Kept apart from expected_a because a run can carry the artifact issue without being
            // classed as an artifact. The last check uses this set to tell the two kinds of
            // unclassified glyph apart.
            if (artifact_issue) artifact_runs.insert(i);
        }
    }
    {
        Indices owned_indices;
        for (const auto& [i, p] : owner) owned_indices.insert(i);
        // Whole sets are compared, so a record with the right number of glyphs in the wrong places
        // still fails.
        if (owned_indices != owned_set || expected_a != artifact_set) broken("acceptance partition");
    }
    auto remaining = [&](std::int64_t i) { return i >= 0 && i < n && !owned_set.count(i) && !artifact_set.count(i); };

    // Only noted here, because a rejected record may describe a page that breaks the span rules.
    // It becomes an error once the verdict is known to be accepted.
    bool violation = false;
    // Bounds for the body glyph count, which cannot be derived exactly from the spans.
    std::int64_t lower = 0, upper = 0;
    std::vector<const leafmill::pdf::PdfSpan*> flat;
    for (const auto& block : page.blocks)
        for (const auto& line : block->lines) {
            std::set<std::string> kinds;
            // Two levels of optional: the outer one is empty until the line has an owned span, the
            // inner one is empty when that span's glyphs have no paragraph.
            std::optional<std::optional<std::int64_t>> last;
            std::set<std::optional<std::int64_t>> seen;
            for (const auto& span : line->spans) {
                // Every span is stored, also those skipped next, because the gap test after the
                // loop depends on what stands between native spans.
                flat.push_back(span.get());
                if (span->provenance != "native_text" || span->glyph_ordinals.empty()) continue;
                const Indices glyphs(span->glyph_ordinals.begin(), span->glyph_ordinals.end());
                Indices owned;
                std::set<std::optional<std::int64_t>> owners;
                bool all_owned = true, all_artifact = true, all_rest = true;
                for (auto g : glyphs) {
                    if (owned_set.count(g)) {
                        owned.insert(g);
                        owners.insert(owner.at(g));
                    } else {
                        all_owned = false;
                    }
                    if (!artifact_set.count(g)) all_artifact = false;
                    if (!remaining(g)) all_rest = false;
                }
                const bool atomic = all_owned || all_artifact || all_rest;
                // A span that mixes classes or paragraphs raises only the upper bound, as it does
                // not prove that any of its glyphs is a body glyph.
                if (!atomic || owners.size() > 1) {
                    violation = true;
                    upper += static_cast<std::int64_t>(owned.size());
                    continue;
                }
                if (!owned.empty()) {
                    kinds.insert("p_owned");
                    // The span has exactly one owner at this point, so its first glyph speaks for
                    // all of them.
                    const auto paragraph = owner.at(span->glyph_ordinals.front());
                    if (!last || *last != paragraph) {
                        // A paragraph may continue over neighbouring spans but not resume after
                        // another: owners 1, 1, 2 pass, while 1, 2, 1 is a violation.
                        if (seen.count(paragraph)) violation = true;
                        seen.insert(paragraph);
                        last = paragraph;
                    }
                    // A span with visible text has at least one body glyph and at most all its
                    // owned ones. Two such spans with 3 and 5 owned glyphs allow a count from 2 to
                    // 8.
                    if (!rows::white(span->text)) {
                        lower += 1;
                        upper += static_cast<std::int64_t>(owned.size());
                    }
                } else if (all_artifact) {
                    kinds.insert("artifact");
                } else {
                    const bool any_unclassified = std::any_of(glyphs.begin(), glyphs.end(),
                                                              [&](std::int64_t g) { return unclassified_set.count(g); });
                    // White text must have no unclassified glyph and other text must have at least
                    // one, so equal answers are the error. This holds for rejected records too.
                    if (rows::white(span->text) == any_unclassified) broken("acceptance whitespace split");
                }
            }
            if (kinds == std::set<std::string>{"p_owned", "artifact"}) violation = true;
        }
    std::vector<std::size_t> native;
    for (std::size_t i = 0; i < flat.size(); ++i)
        if (flat[i]->provenance == "native_text") native.push_back(i);
    for (std::size_t k = 1; k < native.size(); ++k) {
        // Neighbouring positions have nothing between them. Native spans at 4 and 6 enclose a span
        // that is not native and are examined; those at 4 and 5 are not.
        if (native[k] <= native[k - 1] + 1) continue;
        std::set<std::optional<std::int64_t>> collected;
        for (const auto* span : {flat[native[k - 1]], flat[native[k]]})
            for (auto g : span->glyph_ordinals) {
                const auto o = owner.find(g);
                collected.insert(o == owner.end() ? std::nullopt : o->second);
            }
        // A violation needs both sides to share one real paragraph. A glyph without an owner adds
        // an empty value, which either makes a second member or is itself the empty single member.
        if (collected.size() == 1 && *collected.begin()) violation = true;
    }
    if (violation && record.verdict == "accepted") broken("acceptance span or line rule");
    if (!(lower <= c.body_glyphs && c.body_glyphs <= upper)) broken("acceptance body count");
    if (c.p_owned_glyphs != static_cast<std::int64_t>(sets[0].size()) ||
        c.artifact_glyphs != static_cast<std::int64_t>(sets[1].size()) ||
        c.unowned_whitespace_glyphs != static_cast<std::int64_t>(sets[2].size()) ||
        c.unclassified_glyphs != static_cast<std::int64_t>(sets[3].size()))
        broken("acceptance counts");
    bool in_artifact = false, outside = false;
    // The conditional picks which flag to set, so a mixed set of glyphs raises both.
    for (auto g : unclassified_set) (artifact_runs.count(g) ? in_artifact : outside) = true;
    // Each code must be present exactly when its kind of glyph is; a superfluous code fails just
    // like a missing one.
    if (has(record.reasons, "artifact_not_neutral") != in_artifact ||
        has(record.reasons, "ownership_incomplete") != outside)
        broken("acceptance unclassified codes");
}

}  // namespace

void validate_records(const std::vector<std::shared_ptr<const PdfPageV4>>& document_pages,
                      const std::vector<std::shared_ptr<const StructurePage>>& structure_pages,
                      const std::vector<std::shared_ptr<const StructureAcceptancePage>>& records,
                      const std::vector<std::string>& digests, const std::vector<std::string>& evidence_digests) {
    if (records.size() != document_pages.size()) broken("acceptance record count");
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Tested inside the loop, so a bad record on an earlier page is reported before a list
        // that is too short.
        if (i >= structure_pages.size() || i >= digests.size() || i >= evidence_digests.size())
            throw std::invalid_argument("acceptance inputs of different lengths");
        validate_record(*document_pages[i], *structure_pages[i], *records[i], digests[i], evidence_digests[i]);
    }
    // The loop finds only lists shorter than the records; this finds the longer ones.
    if (structure_pages.size() != records.size() || digests.size() != records.size() ||
        evidence_digests.size() != records.size())
        throw std::invalid_argument("acceptance inputs of different lengths");
}

}  // namespace glyphyard::structure_acceptance
