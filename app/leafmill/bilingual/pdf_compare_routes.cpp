// The route comparison: segments counted per file, side, page and window,
// the lead route, its gains, and the ranked groups of differences.
#include "app/leafmill/bilingual/pdf_compare.h"

#include <algorithm>

namespace leafmill::bilingual::pdf_compare {

namespace {

using Wide = __int128;

// The position in SEVERITY, so a lower number is more severe; a kind not listed there ranks after
// all the others.
std::int64_t severity_rank(const std::string& group_kind) {
    for (std::size_t i = 0; i < SEVERITY.size(); ++i) {
        if (SEVERITY[i] == group_kind) return static_cast<std::int64_t>(i);
    }
    return static_cast<std::int64_t>(SEVERITY.size());
}

// Named strings rather than conversions on the spot, because the counting pass binds references to
// them that a temporary would leave dangling.
const std::string LINE_NAME(LINE);
const std::string PARA_NAME(PARA);

}  // namespace

// Walks the segments three times: to collect the turn and unit pairs, to count, and to form gains
// and groups. The order is fixed by need: counting wants the complete merge and split sets, and
// grouping wants the lead, which comes from the counts.
Comparison compare(const Lines& lines, const Facts& line, const Facts& para, const Parameters& parameters,
                   const Checkpoint& checkpoint, Work* work) {
    // 1. Segments and ticker.
    const std::vector<Segment> found = segments(lines, line, para, checkpoint, work);
    PageMap pages;
    for (const Line& each : lines) pages[each.id] = each.page;
    Ticker tick(checkpoint, std::move(pages));
    const Tick bare = [&tick] { tick(); };

    // 2. Turn and unit pairings.
    std::set<TurnPair> turns;
    std::set<UnitPair> units;
    for (const Segment& s : found) {
        tick(s.line);
        if (s.turn) turns.insert(*s.turn);
        if (s.unit) units.insert(*s.unit);
    }
    const auto [turn_merge, turn_split] = _mapping(turns, bare);
    const auto [unit_merge, unit_split] = _mapping(units, bare);
    // Turns are grouped for merges and splits alike, while units are grouped for merges only; the
    // risk counts below draw the same line.
    std::set<TurnPair> turned = turn_merge;
    turned.insert(turn_split.begin(), turn_split.end());

    // 3. Counting pass.
    Counter<std::string> c;
    Counter<std::int64_t> page_total;
    Counter<std::string> side_total;
    Ordered<std::string, Counter<std::int64_t>> page_bad;
    Ordered<std::string, Counter<std::string>> side_bad;
    Ordered<std::string, Counter<std::string>> role_cp;
    // Both routes get an entry even if no segment has a role, because step 8 looks the other route
    // up with at().
    role_cp[LINE_NAME];
    role_cp[PARA_NAME];
    for (const Segment& s : found) {
        tick(s.line);
        const std::int64_t n = s.code_points;
        c.add("total", n);
        page_total.add(s.page, n);
        c.add(s.primary, n);
        for (const auto& [route, state] : {std::pair<const std::string&, const State&>{LINE_NAME, s.x},
                                           std::pair<const std::string&, const State&>{PARA_NAME, s.y}}) {
            c.add(route + ":" + state.kind, n);
            if (state.role) role_cp[route].add(*state.role, n);
        }
        // A segment counts once for each distinct side its two states name. Ten code points that
        // are source on one route and target on the other add 10 to both sides, so side totals can
        // add up to more than the total.
        std::vector<std::string> sides;
        if (s.x.side) sides.push_back(*s.x.side);
        if (s.y.side && (sides.empty() || sides.front() != *s.y.side)) sides.push_back(*s.y.side);
        for (const std::string& side : sides) side_total.add(side, n);

        // The risks of this one segment. It can carry several at once, and each is then added to
        // its page and to its sides.
        Ordered<std::string, std::int64_t> bad;
        if (s.primary == "role_conflict" || s.primary == "type_conflict") bad["conflict"] = n;
        if (s.primary == "header_change") bad["header_change"] = n;
        if (s.side_changed) {
            c.add("side_changed", n);
            c.add("side_letter", s.letters);
            c.add("side_letterless", n - s.letters);
            // Only letters count as side risk: punctuation may sit on either side.
            if (s.letters != 0) bad["side"] = s.letters;
        }
        // A pair can be in both sets. Eight such code points add 8 to turn_merge and 8 to
        // turn_split, but only 8 to turn_union and to the turn risk.
        const bool merged = s.turn && turn_merge.count(*s.turn) != 0;
        const bool split = s.turn && turn_split.count(*s.turn) != 0;
        if (merged || split) {
            bad["turn"] = n;
            c.add("turn_union", n);
        }
        c.add("turn_merge", merged ? n : 0);
        c.add("turn_split", split ? n : 0);
        const bool unit_merged = s.unit && unit_merge.count(*s.unit) != 0;
        const bool unit_split_ = s.unit && unit_split.count(*s.unit) != 0;
        // A unit split alone is no risk: paragraph units may be cut finer.
        if (unit_merged) bad["unit"] = n;
        c.add("unit_merge", unit_merged ? n : 0);
        c.add("unit_split", unit_split_ ? n : 0);
        c.add("unit_union", unit_merged || unit_split_ ? n : 0);
        if (s.hint) {
            bad["hint"] = n;
            c.add("hint_diff", n);
        }
        for (const auto& [key, value] : bad) {
            page_bad[key].add(s.page, value);
            for (const std::string& side : sides) side_bad[key].add(side, value);
        }
    }

    // 4. Attribution and lead.
    Ordered<std::string, std::int64_t> attributed;
    for (const std::string& route : {LINE_NAME, PARA_NAME}) {
        std::int64_t sum = 0;
        for (std::string_view kind : ATTRIBUTED) sum += c.count(route + ":" + std::string(kind));
        attributed[route] = sum;
    }
    // A tie goes to the paragraph route.
    const std::string lead = attributed.at(PARA_NAME) >= attributed.at(LINE_NAME) ? PARA_NAME : LINE_NAME;
    const std::string other = lead == LINE_NAME ? PARA_NAME : LINE_NAME;

    // 5. Gains and groups.
    const std::map<std::string, std::string, std::less<>> toward = {{"gain_para", PARA_NAME},
                                                                     {"gain_line", LINE_NAME}};
    Ordered<std::string, Counter<std::string>> gain_roles;
    Ordered<std::string, Counter<std::string>> gain_scope;
    for (const std::string& route : {LINE_NAME, PARA_NAME}) {
        gain_roles[route];
        gain_scope[route];
    }
    Counter<std::string> gain_stage;
    std::vector<Group> groups;
    for (std::size_t index = 0; index < found.size(); ++index) {
        const Segment& s = found[index];
        const auto position = static_cast<std::int64_t>(index);
        tick(s.line);
        if (auto gaining = toward.find(s.primary); gaining != toward.end()) {
            const std::string& to = gaining->second;
            // The state is read from the gaining route. Stage directions are tallied by route
            // alone, and other gains need both a role and an owner to be counted.
            const State& st = to == LINE_NAME ? s.x : s.y;
            if (st.kind == "stage_direction") {
                gain_stage.add(to, s.code_points);
            } else if (st.role && st.owner) {
                gain_roles[to].add(*st.role, s.code_points);
                gain_scope[to].add(*st.owner, s.code_points);
            }
        }
        std::optional<GroupKey> group_key = _group_key(s, lead, turned, unit_merge, toward);
        // Without a key the segment still takes its position, so it ends the
        // run of the group before it.
        if (!group_key) continue;
        // A segment joins the last group only if key and page match and it directly follows. With
        // equal keys at positions 3, 4 and 6, the first two form one group, whose rank moves from
        // 3 to 4, and 6 opens another because 4 is not 5. The states shown stay those of the first
        // segment.
        if (!groups.empty()) {
            Group& last = groups.back();
            if (last.key == *group_key && last.page == s.page && last.rank == position - 1) {
                last.code_points += s.code_points;
                last.last = Place{s.line, s.last};
                last.rank = position;
                continue;
            }
        }
        // Checked only when a new group is needed, so joining an existing one still works at the
        // limit and costs no further charge.
        if (static_cast<std::int64_t>(groups.size()) >= MAX_GROUPS)
            throw WorkLimit("more than " + std::to_string(MAX_GROUPS) + " groups");
        if (work != nullptr) work->charge(GROUP_WORK_BYTES);
        groups.push_back(Group{std::move(*group_key), s.page, Place{s.line, s.first}, Place{s.line, s.last}, position,
                               position, s.code_points, s.x, s.y});
    }

    // 6. Group order: severity, larger first, then earlier.
    if (checkpoint) checkpoint();
    {
        // Sorted by key, then moved once: groups are large to copy.
        struct Order {
            std::int64_t severity;
            std::int64_t code_points;
            std::int64_t start;
            std::size_t index;
        };
        std::vector<Order> order;
        order.reserve(groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i)
            order.push_back(Order{severity_rank(groups[i].key.group_kind), groups[i].code_points, groups[i].start, i});
        // Each group starts at a different segment position, so no two compare equal and the
        // result does not depend on how std::sort treats ties.
        std::sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
            if (a.severity != b.severity) return a.severity < b.severity;
            if (a.code_points != b.code_points) return a.code_points > b.code_points;
            return a.start < b.start;
        });
        std::vector<Group> sorted;
        sorted.reserve(groups.size());
        // The indexes refer to the unsorted vector, so it has to stay in place until the last
        // group has been moved out.
        for (const Order& o : order) sorted.push_back(std::move(groups[o.index]));
        groups = std::move(sorted);
    }
    if (checkpoint) checkpoint();

    // 7. Page windows and peaks.
    const std::map<std::int64_t, std::int64_t> windows = windows_of(page_total, parameters.p10, bare);
    Counter<std::int64_t> window_total;
    Ordered<std::int64_t, std::vector<std::int64_t>> window_pages;
    for (const auto& [page, n] : page_total) {
        tick();
        const std::int64_t window = windows.at(page);
        window_total.add(window, n);
        window_pages[window].push_back(page);
    }
    // For each risk, the window with the highest share of risky code points. A risk that occurs
    // nowhere gets no peak.
    Ordered<std::string, Peak> peaks;
    for (std::string_view risk : RISKS) {
        const std::string key(risk);
        const Counter<std::int64_t>* counter = page_bad.find(key);
        if (counter == nullptr || counter->empty()) continue;
        Counter<std::int64_t> per;
        for (const auto& [page, value] : *counter) {
            tick();
            per.add(windows.at(page), value);
        }
        std::vector<std::int64_t> visited;
        for (const auto& [window, value] : per) visited.push_back(window);
        // Ascending order is what makes a tie fall to the lower window below.
        std::sort(visited.begin(), visited.end());
        std::int64_t best = visited.front();
        for (std::size_t i = 1; i < visited.size(); ++i) {
            // The shares are compared by cross-multiplying, which avoids rounding; the wide type
            // keeps the products from overflowing. If best has 3 of 40 and w has 5 of 50, then 5 *
            // 40 = 200 beats 3 * 50 = 150 and w takes over.
            const std::int64_t w = visited[i];
            // A strictly higher share of risky code points; a tie keeps the lower window.
            if (Wide(per.count(w)) * window_total.count(best) > Wide(per.count(best)) * window_total.count(w))
                best = w;
        }
        // The page range covers the window's pages with segments, including those without this
        // risk.
        const std::vector<std::int64_t>& best_pages = window_pages.at(best);
        peaks[key] = Peak{per.count(best), window_total.count(best),
                          *std::min_element(best_pages.begin(), best_pages.end()),
                          *std::max_element(best_pages.begin(), best_pages.end())};
    }

    // 8. Longest single-owner gain of the lead route, for roles the other
    // route never has and for roles it has.
    std::set<std::string> other_roles;
    // Roles count as known to the other route only if some segment there carries them; being
    // listed in its facts is not enough.
    for (const auto& [role, count] : role_cp.at(other)) other_roles.insert(role);
    const Ordered<std::string, std::string>& lead_roles = lead == LINE_NAME ? line.roles : para.roles;
    std::int64_t new_scope = 0;
    std::int64_t old_scope = 0;
    // Takes the largest total of one owner, not a sum over owners. Gains of 30 and 50 under roles
    // new to the other route and 70 under a shared role give newRole 50 and existingRole 70.
    for (const auto& [owner, count] : gain_scope.at(lead)) {
        const std::string* role = lead_roles.find(owner);
        // An owner without a role in the lead route's facts is counted as new.
        if (role == nullptr || other_roles.count(*role) == 0) {
            new_scope = std::max(new_scope, count);
        } else {
            old_scope = std::max(old_scope, count);
        }
    }
    Ordered<std::string, std::int64_t> longest;
    longest["newRole"] = new_scope;
    longest["existingRole"] = old_scope;

    // 9. Result.
    Ordered<std::string, Counter<std::string>> sides;
    // Each side lists all the risks, with zero where none was found, so a reader need not test for
    // missing keys.
    for (std::string_view side_name : SIDES) {
        const std::string side(side_name);
        Counter<std::string>& counted = sides[side];
        counted["total"] = side_total.count(side);
        for (std::string_view risk : RISKS) {
            const Counter<std::string>* bad = side_bad.find(std::string(risk));
            counted[std::string(risk)] = bad == nullptr ? 0 : bad->count(side);
        }
    }
    Comparison result;
    result.counts = std::move(c);
    result.attributed = std::move(attributed);
    result.lead = lead;
    result.sides = std::move(sides);
    result.windows = static_cast<std::int64_t>(window_total.size());
    result.peaks = std::move(peaks);
    result.gain_roles = std::move(gain_roles);
    result.gain_stage = std::move(gain_stage);
    result.longest = std::move(longest);
    result.role_cp = std::move(role_cp);
    result.groups = std::move(groups);
    return result;
}

}  // namespace leafmill::bilingual::pdf_compare
