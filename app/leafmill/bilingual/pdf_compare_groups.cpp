// The key under which a segment's difference is grouped for the user.
#include "app/leafmill/bilingual/pdf_compare.h"

namespace leafmill::bilingual::pdf_compare {

std::optional<GroupKey> _group_key(const Segment& s, std::string_view lead, const std::set<TurnPair>& turned,
                                   const std::set<UnitPair>& merged,
                                   const std::map<std::string, std::string, std::less<>>& toward) {
    auto keyed = [&s](std::string group_kind) {
        return GroupKey{std::move(group_kind), s.x.kind, s.x.role, s.x.side, s.y.kind, s.y.role, s.y.side};
    };
    // The tests run in SEVERITY order: a segment that qualifies for several
    // kinds is filed under the most severe one.
    if (s.primary == "role_conflict" || s.primary == "type_conflict" || s.primary == "header_change")
        return keyed(s.primary);
    if (s.side_changed && s.letters != 0) return keyed("side");
    if (s.turn && turned.count(*s.turn) != 0) return keyed("turn");
    if (s.unit && merged.count(*s.unit) != 0) return keyed("unit");
    if (s.hint) return keyed("hint");
    if (auto gaining = toward.find(s.primary); gaining != toward.end())
        return keyed(gaining->second == lead ? "forward_gain" : "reverse_gain");
    return std::nullopt;
}

}  // namespace leafmill::bilingual::pdf_compare
