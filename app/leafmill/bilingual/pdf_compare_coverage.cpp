// Attribution coverage of one route, and its speeches per side.
#include "app/leafmill/bilingual/pdf_compare.h"

#include "app/leafmill/v11/unicode.h"

#include <algorithm>

namespace leafmill::bilingual::pdf_compare {

// Each line is cut at the boundaries of its entries and runs, so that one state holds for a whole
// piece, and the pieces' code points are summed into {attributed, total}. White space counts in
// neither number, and an empty line adds nothing.
std::pair<std::int64_t, std::int64_t> attributed_of(const Lines& lines, const Facts& result,
                                                    const Checkpoint& checkpoint) {
    PageMap pages;
    for (const Line& each : lines) pages[each.id] = each.page;
    Ticker tick(checkpoint, std::move(pages));
    std::int64_t attributed = 0;
    std::int64_t total = 0;
    for (const Line& each : lines) {
        tick(each.id);
        const std::u32string& text = each.text;
        if (text.empty()) continue;
        const auto length = static_cast<std::int64_t>(text.size());
        const std::vector<Entry>& entries = result.entries_of(each.id);
        const std::vector<Run>& runs = result.runs_of(each.id);
        std::vector<std::int64_t> cuts{0, length};
        for (const Entry& entry : entries) {
            cuts.push_back(entry.start);
            cuts.push_back(entry.end);
        }
        for (const Run& run : runs) {
            cuts.push_back(run.start);
            cuts.push_back(run.end);
        }
        // Boundaries outside the line would make the text indexing below run out of range, so they
        // go first. With length 10, an entry 0 to 4 and a run 2 to 10, the cuts become 0, 2, 4, 10
        // and give three pieces.
        std::erase_if(cuts, [length](std::int64_t c) { return c < 0 || c > length; });
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        // A cursor only moves forward, so each line needs a new pair and the cuts must be
        // ascending.
        Cursor<Entry> entry_at = _cursor(entries);
        Cursor<Run> run_at = _cursor(runs);
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const std::int64_t p = cuts[i];
            const std::int64_t q = cuts[i + 1];
            std::int64_t n = 0;
            for (std::int64_t k = p; k < q; ++k) {
                if (v11::WHITE_SPACE.count(text[static_cast<std::size_t>(k)]) == 0) ++n;
            }
            // White space is never looked up, so it needs no entry.
            if (n == 0) continue;
            // One lookup at p answers for the whole piece, because no interval starts or ends
            // between p and q.
            const Entry* entry = entry_at(p);
            const Run* run = run_at(p);
            // Whatever facts are measured, the state is named as the line route's.
            const State state = _state(LINE, result, entry, run, each.id + ":" + std::to_string(p));
            total += n;
            if (std::find(ATTRIBUTED.begin(), ATTRIBUTED.end(), state.kind) != ATTRIBUTED.end()) attributed += n;
        }
    }
    return {attributed, total};
}

// Gathers the distinct owners seen on each requested side; two owners that share a role give two
// speeches and one role.
SpeechCounts speech_counts(const Facts& result, const std::vector<std::string>& sides) {
    Ordered<std::string, std::set<std::string>> owners;
    // Naming each side up front gives a side without speeches its zero counts, and the same keys
    // filter out runs of other sides.
    for (const std::string& side : sides) owners[side];
    for (const auto& [line, runs] : result.runs) {
        for (const Run& run : runs) {
            if (!run.owner) continue;
            if (!owners.contains(run.side)) continue;
            owners[run.side].insert(*run.owner);
        }
    }
    SpeechCounts counts;
    for (const auto& [side, seen] : owners) {
        std::set<std::string> roles;
        // Every owner has a role in facts that were built whole; a missing one
        // is the builder's fault and the lookup failure reaches the caller.
        for (const std::string& owner : seen) roles.insert(result.roles.at(owner));
        Counter<std::string>& counted = counts[side];
        counted["speeches"] = static_cast<std::int64_t>(seen.size());
        counted["roles"] = static_cast<std::int64_t>(roles.size());
    }
    return counts;
}

}  // namespace leafmill::bilingual::pdf_compare
