/*
 * Builds the JSON a client receives for one comparison record. comparison_object assembles the
 * main object from the small helpers and embeds the first page of groups, while groups_page serves
 * any later page from the offset the previous one returned. Details are filled in only when the
 * record holds a comparison and its state is a comparable one; otherwise their keys stay, set to
 * null. Nothing is cached between calls, so every page depends just on the record and the offset.
 */
#include "app/leafmill/bilingual/pdf_units.h"

#include <algorithm>
#include <set>
#include <stdexcept>

// The JSON wire forms of a comparison record: the comparison object and the
// pages of its groups. Pure functions of the record.
namespace leafmill::bilingual::pdf_units {

namespace {

using pdf_compare::Comparison;
using pdf_compare::Counter;

// The first text is the key written to JSON, the second the name looked up in the comparison's
// counts. They differ in spelling, so changing the first alters the output and changing the second
// alters what is read.
const std::vector<std::pair<std::string, std::string>> COUNT_KEYS{
    {"equal", "equal"},
    {"gainToParagraph", "gain_para"},
    {"gainToLine", "gain_line"},
    {"headerChange", "header_change"},
    {"typeConflict", "type_conflict"},
    {"roleConflict", "role_conflict"},
    {"sideChange", "side_changed"},
    {"sideChangeLetters", "side_letter"},
    {"hintDifference", "hint_diff"},
    {"turnMerge", "turn_merge"},
    {"turnSplit", "turn_split"},
    {"turnUnion", "turn_union"},
    {"unitMerge", "unit_merge"},
    {"unitSplit", "unit_split"},
    {"unitUnion", "unit_union"},
};

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A route with no counter reads as an empty one, which spares callers a null check. The empty
// counter is static because a reference to it is returned.
const Counter<std::string>& counter(const pdf_compare::Ordered<std::string, Counter<std::string>>& by_route,
                                    std::string_view route) {
    static const Counter<std::string> NONE;
    const auto* found = by_route.find(std::string(route));
    return found ? *found : NONE;
}

std::string other_route(const std::string& lead) {
    return std::string(lead == pdf_compare::PARA ? pdf_compare::LINE : pdf_compare::PARA);
}

// Holding a comparison is not enough: a record can have one and still be in a state whose details
// are withheld.
bool comparable(const Record& record) {
    return record.comparison && std::find(COMPARABLE_STATES.begin(), COMPARABLE_STATES.end(), record.verdict.state) !=
                                    COMPARABLE_STATES.end();
}

Json sides_object(const Comparison& comparison) {
    Json out = Json::object();
    for (const auto side : pdf_compare::SIDES) {
        // A side with no counts still gets its entry, so the object has one key for each member of
        // SIDES.
        const auto& counts = counter(comparison.sides, side);
        Json entry = Json::object();
        entry["denominator"] = counts.count("total");
        for (const auto& [key, name] : SIDE_KEYS) entry[key] = counts.count(name);
        out[std::string(side)] = std::move(entry);
    }
    return out;
}

Json windows_object(const Comparison& comparison) {
    Json peaks = Json::array();
    for (const auto risk : pdf_compare::RISKS) {
        const auto* peak = comparison.peaks.find(std::string(risk));
        // A risk without a peak is left out of the list rather than written as zero.
        if (!peak) continue;
        Json entry = Json::object();
        entry["check"] = risk;
        entry["codePoints"] = peak->value;
        entry["windowCodePoints"] = peak->total;
        // Page numbers are held from 0 and shown from 1: first_page 0 and last_page 2 become pages
        // 1 to 3.
        entry["pages"] = Json{{"first", peak->first_page + 1}, {"last", peak->last_page + 1}};
        peaks.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["count"] = comparison.windows;
    out["peaks"] = std::move(peaks);
    return out;
}

Json failed_list(const pdf_compare::Verdict& verdict) {
    Json out = Json::array();
    for (const auto& [check, scope] : verdict.failed) out.push_back(Json{{"check", check}, {"scope", scope}});
    return out;
}

// Two kinds of null can appear: the whole object when no coverage was graded, and a single route's
// value when that route has no grade.
Json coverage_object(const pdf_compare::Verdict& verdict) {
    if (!verdict.coverage) return nullptr;
    Json out = Json::object();
    for (const auto& [route, grade] : *verdict.coverage) out[route] = optional_text(grade);
    return out;
}

Json speeches_object(const std::optional<Speeches>& speeches) {
    // Missing speeches become null, while a present but empty map becomes an empty object.
    if (!speeches) return nullptr;
    Json out = Json::object();
    for (const auto& [route, sides] : *speeches) {
        Json by_side = Json::object();
        for (const auto& [side, counts] : sides) {
            Json named = Json::object();
            for (const auto& [name, value] : counts) named[name] = value;
            by_side[side] = std::move(named);
        }
        out[route] = std::move(by_side);
    }
    return out;
}

Json reasons_list(const std::vector<Reason>& reasons) {
    Json out = Json::array();
    for (const auto& reason : reasons) {
        Json entry = Json::object();
        // at() throws if either key is absent, so an entry must carry both, as the ones built by
        // _reasons do.
        entry["route"] = reason.at("route");
        entry["reason"] = reason.at("reason");
        out.push_back(std::move(entry));
    }
    return out;
}

Json attributed_object(const Record& record) {
    Json out = Json::object();
    // Both routes are written in either case; a route absent from the map and one present without
    // a number both come out as null.
    for (const char* route : {"line", "paragraph"}) {
        const auto found = record.attributed.find(route);
        out[route] = found != record.attributed.end() && found->second ? Json(*found->second) : Json(nullptr);
    }
    return out;
}

}  // namespace

// Describes one route's half of a group; role and side may be absent and are then null.
Json _part(const pdf_compare::State& state) {
    Json out = Json::object();
    out["kind"] = state.kind;
    out["labelKey"] = optional_text(state.role);
    out["side"] = optional_text(state.side);
    return out;
}

Json _counts(const Comparison& comparison) {
    Json out = Json::object();
    for (const auto& [key, name] : COUNT_KEYS) out[key] = comparison.counts.count(name);
    const std::string& lead = comparison.lead;
    const auto& known = counter(comparison.role_cp, other_route(lead));
    // A role counts as existing if the other route has it too. If the lead gains 90 code points
    // for B and 40 for A, and the other route knows only A, the largest existing gain is 40. With
    // no such role it stays 0.
    std::int64_t largest = 0;
    for (const auto& [role, gain] : counter(comparison.gain_roles, lead))
        if (known.contains(role)) largest = std::max(largest, gain);
    out["stageGain"] = comparison.gain_stage.count(lead);
    out["newRoleGain"] = pdf_compare::new_role_gain(comparison);
    out["largestExistingRoleGain"] = largest;
    const auto* longest_new = comparison.longest.find("newRole");
    const auto* longest_existing = comparison.longest.find("existingRole");
    // A scope that was not recorded is reported as 0, not null.
    out["longestNewRoleScope"] = longest_new ? *longest_new : 0;
    out["longestExistingRoleScope"] = longest_existing ? *longest_existing : 0;
    return out;
}

// Sorts roles into three separate lists and leaves out those with equal counts. With A 100 and B
// 20 by line, and A 70 and C 5 by paragraph, onlyLine holds B, onlyParagraph holds C and changed
// holds A with a difference of 30. Without a comparison it throws, so callers must check first.
Json _roles(const Record& record) {
    if (!record.comparison) throw std::logic_error("role lists need a comparison");
    const auto& l = counter(record.comparison->role_cp, pdf_compare::LINE);
    const auto& p = counter(record.comparison->role_cp, pdf_compare::PARA);
    std::vector<std::string> only_line, only_paragraph, changed;
    for (const auto& [role, points] : l) {
        if (!p.contains(role))
            only_line.push_back(role);
        else if (points != p.count(role))
            changed.push_back(role);
    }
    for (const auto& [role, points] : p)
        if (!l.contains(role)) only_paragraph.push_back(role);
    const auto difference = [&](const std::string& role) {
        const std::int64_t d = l.count(role) - p.count(role);
        return d < 0 ? -d : d;
    };
    const auto page = [&](std::vector<std::string> keys) {
        // The largest difference comes first and ties go by key. Keys within a list are unique, so
        // the order is the same on each call and the cut below keeps the same roles.
        std::sort(keys.begin(), keys.end(), [&](const std::string& x, const std::string& y) {
            const auto dx = difference(x), dy = difference(y);
            return dx != dy ? dx > dy : x < y;
        });
        Json items = Json::array();
        for (std::size_t i = 0; i < keys.size() && i < ROLE_PAGE; ++i) {
            const auto label = record.labels.find(keys[i]);
            Json item = Json::object();
            item["labelKey"] = keys[i];
            // A role with no recorded spelling is shown by its key.
            item["label"] = label == record.labels.end() ? keys[i] : label->second;
            item["line"] = l.count(keys[i]);
            item["paragraph"] = p.count(keys[i]);
            items.push_back(std::move(item));
        }
        Json out = Json::object();
        // The total covers the full list, so a client can tell when items were cut at ROLE_PAGE.
        out["total"] = keys.size();
        out["items"] = std::move(items);
        return out;
    };
    Json out = Json::object();
    out["onlyLine"] = page(std::move(only_line));
    out["onlyParagraph"] = page(std::move(only_paragraph));
    out["changed"] = page(std::move(changed));
    return out;
}

// Returns the page and, apart from it, the boxes its examples point to. Were GROUP_PAGE 20 with 45
// groups, offset 0 would give nextOffset 20, offset 20 would give 40, and offset 40 would give
// five items and null.
std::pair<Json, Json> groups_page(const Record& record, std::int64_t offset) {
    if (!record.comparison) throw std::logic_error("group pages need a comparison");
    const auto& groups = record.comparison->groups;
    const auto n = static_cast<std::int64_t>(groups.size());
    // An offset equal to the number of groups is accepted and gives an empty page; one beyond it,
    // or a negative one, is a malformed request.
    if (offset < 0 || offset > n) throw ir_session::BilingualError("MALFORMED_REQUEST");
    Json items = Json::array();
    Json locations = Json::object();
    const std::int64_t stop = std::min(offset + static_cast<std::int64_t>(GROUP_PAGE), n);
    for (std::int64_t i = offset; i < stop; ++i) {
        const auto& group = groups[static_cast<std::size_t>(i)];
        // Examples run parallel to groups, with index i in both meaning the same group. A shorter
        // example list makes at() throw.
        const auto& [line_ids, paragraph_ids] = record.examples.at(static_cast<std::size_t>(i));
        // Only ids used on this page are copied, and an id shared by several groups appears once
        // because it is the key.
        for (const auto* ids : {&line_ids, &paragraph_ids})
            for (const auto& id : *ids) locations[id] = record.rects.at(id);
        Json item = Json::object();
        item["class"] = group.key.group_kind;
        item["codePoints"] = group.code_points;
        // A group lies on a single page, so first and last are equal.
        item["pages"] = Json{{"first", group.page + 1}, {"last", group.page + 1}};
        item["line"] = _part(group.x);
        item["paragraph"] = _part(group.y);
        item["examples"] = Json{{"line", line_ids}, {"paragraph", paragraph_ids}};
        items.push_back(std::move(item));
    }
    const std::int64_t end = offset + static_cast<std::int64_t>(items.size());
    Json page = Json::object();
    page["total"] = n;
    page["offset"] = offset;
    page["items"] = std::move(items);
    page["nextOffset"] = end < n ? Json(end) : Json(nullptr);
    return {std::move(page), std::move(locations)};
}

Json comparison_object(const Record& record, const std::string& session_id, const std::optional<std::string>& file) {
    const auto& verdict = record.verdict;
    const bool shown = comparable(record);
    Json out = Json::object();
    out["schemaVersion"] = "2";
    out["importSessionId"] = session_id;
    // Unlike the other optional values, an absent file name leaves its key out altogether.
    if (file) out["file"] = *file;
    Json page = nullptr;
    Json locations = Json::object();
    // Offset 0 is valid even with no groups, so this call cannot fail on its range check. When
    // details are withheld, groups stays null and locations an empty object.
    if (shown) std::tie(page, locations) = groups_page(record, 0);
    out["comparisonRevision"] = record.revision;
    out["state"] = verdict.state;
    out["reason"] = optional_text(verdict.reason);
    out["selection"] = optional_text(verdict.selection);
    out["denominator"] = record.denominator;
    out["coverage"] = coverage_object(verdict);
    out["paragraphRoute"] = optional_text(record.paragraph_route);
    out["reasons"] = reasons_list(record.reasons);
    out["attributed"] = attributed_object(record);
    if (shown) {
        const Comparison& comparison = *record.comparison;
        out["lead"] = comparison.lead == pdf_compare::LINE ? "line" : "paragraph";
        out["counts"] = _counts(comparison);
        out["sides"] = sides_object(comparison);
        out["windows"] = windows_object(comparison);
        out["failed"] = failed_list(verdict);
        out["roles"] = _roles(record);
        out["speeches"] = speeches_object(record.speeches);
    } else {
        // These must be the same keys as in the branch above, so that a client finds them in every
        // state.
        for (const char* key : {"lead", "counts", "sides", "windows", "failed", "roles", "speeches"}) out[key] = nullptr;
    }
    out["groups"] = std::move(page);
    out["formatHint"] = record.format_hint ? *record.format_hint : Json(nullptr);
    out["locations"] = std::move(locations);
    return out;
}

}  // namespace leafmill::bilingual::pdf_units
