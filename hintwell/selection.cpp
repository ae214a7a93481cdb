// Trial recognition of a planned source, and the turning of the user's
// explicit choices into plans issued on a fresh source.
#include "hintwell/advisory.h"

#include "app/leafmill/digest.h"

#include <map>
#include <set>
#include <stdexcept>

namespace hintwell {

namespace {

// Callers may pass no check, which turns each checkpoint into a no-op.
void call(const Check& check) {
    if (check) check();
}

[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }

// Rows into a map, refusing a key repeated within the one sequence.
std::map<std::string, std::string> read_rows(const Choices& rows, const Check& check) {
    // A repeated key is refused even when both rows name the same option. The map sorts by key, so
    // the order of the rows is lost here; selection_revision works from the rows themselves for
    // that reason.
    std::map<std::string, std::string> out;
    for (const auto& [key, option] : rows) {
        call(check);
        if (!out.emplace(key, option).second) refuse("duplicate or malformed choice");
    }
    return out;
}

bool offers(const Group& group, const std::string& option) {
    for (const auto& o : group.options)
        if (o.id == option) return true;
    return false;
}

// Every string written here is an id made by discovery or the catalogue, so
// none holds a quote or a backslash.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Writes rows in the form of a Python tuple: no rows give (), one row gives (('g1', 'a'),) and two
// give (('g1', 'a'), ('g2', 'b')). The text goes into a digest, so even a changed space would
// change the revision.
std::string rows_text(const Choices& rows) {
    if (rows.empty()) return "()";
    std::string out = "(";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out += ", ";
        out += "(" + quoted(rows[i].first) + ", " + quoted(rows[i].second) + ")";
    }
    if (rows.size() == 1) out += ",";
    return out + ")";
}

}  // namespace

// Runs recognition from start to end without any user decision: every candidate is marked
// unresolved. Each stage feeds the next, and the ledger is checked before the document is applied,
// so a result that fails the check yields no Trial.
Trial apply(const SourcePtr& source) {
    using namespace leafmill::v11;
    auto candidates = extract_candidates(source);
    std::vector<DraftDisposition> dispositions;
    dispositions.reserve(candidates->candidates.size());
    for (const auto& c : candidates->candidates) dispositions.push_back({c.id, "unresolved"});
    auto roster = build_roster(source, candidates, {}, dispositions);
    Recognition recognition = recognize(source, roster);
    // The inventory is dereferenced just below, so its absence is refused first, with the same
    // message as a failed check.
    if (!source->inventory) refuse("ledger");
    if (!validate_ledger(*source->inventory, recognition.blocks(), recognition.projection->ledger).empty())
        refuse("ledger");
    AppliedDocument applied = apply_recognition(source, roster, recognition, "en");
    return Trial{std::move(candidates), std::move(roster), std::move(recognition), std::move(applied)};
}

// Checks the answers against the review and returns the plans they select. The plans follow the
// review's order of groups and items, not that of the rows, and the list is empty when every item
// is kept.
std::vector<Plan> selected_plans(const Review& review, const SourcePtr& source, const Choices& choices,
                                 const std::string& review_id, const Choices& overrides, const Check& check) {
    validate(review, *source);
    if (review_id != review.id) refuse("stale review selection");
    // The type guarantees an immutable sequence of string pairs; only repeated keys remain to refuse.
    const auto answers = read_rows(choices, check);
    const auto instance = read_rows(overrides, check);

    std::set<std::string> group_ids;
    std::set<std::string> item_ids;
    for (const auto& group : review.groups) {
        group_ids.insert(group.id);
        for (const auto& item : group.items) item_ids.insert(item.id);
    }
    std::set<std::string> answered;
    for (const auto& [key, option] : answers) answered.insert(key);
    // Comparing whole sets refuses both gaps and extras: for groups g1 and g2, answers for g1
    // alone fail, and so do answers for g1, g2 and g3. It also ensures that the at() below finds
    // its key.
    if (answered != group_ids) refuse("every group requires an explicit choice");
    for (const auto& [key, option] : instance)
        if (!item_ids.count(key)) refuse("foreign instance override");

    std::vector<Plan> plans;
    for (const auto& group : review.groups) {
        const std::string& answer = answers.at(group.id);
        if (!offers(group, answer)) refuse("unknown group option");
        for (const auto& item : group.items) {
            call(check);
            const auto over = instance.find(item.id);
            // An override replaces the group's answer for its one item; the other items keep that
            // answer.
            const std::string& option = over == instance.end() ? answer : over->second;
            // The option is tested against the item's own group, so an override cannot borrow an
            // option that only another group offers.
            if (!offers(group, option)) refuse("unknown instance option");
            // Keeping an item adds no plan for it.
            if (option == KEEP.id) continue;
            for (const auto& [id, plan] : item.alternatives) {
                if (id == option) {
                    plans.push_back(plan);
                    break;
                }
            }
        }
    }
    return plans;
}

// The digest covers the rows in the order given, so equal choices listed in another order give
// another revision. The review id is included, which ties the revision to one review.
std::string selection_revision(const std::string& review_id, const Choices& choices, const Choices& overrides) {
    const std::string text = "(" + quoted(review_id) + ", " + rows_text(choices) + ", " + rows_text(overrides) + ")";
    return std::string(REVISION) + "-" + leafmill::sha256_hex(text);
}

// Nothing is issued until selected_plans has accepted the rows. The limits come from the review,
// so the selection is issued under the ones recorded there.
SourcePtr confirm(const Review& review, const SourcePtr& source, const Choices& choices, const std::string& review_id,
                  const Choices& overrides, const Check& check) {
    call(check);
    auto plans = selected_plans(review, source, choices, review_id, overrides, check);
    return leafmill::v11::_issue_selected(source, std::move(plans), review.limits,
                                          selection_revision(review.id, choices, overrides), check);
}

// Goes through confirm, so it refuses exactly what confirm refuses, then runs a trial on the
// issued source. Only the counts and locations are returned, not that source.
Json preview(const Review& review, const SourcePtr& source, const Choices& choices, const std::string& review_id,
             const Choices& overrides, const Check& check) {
    const auto issued = confirm(review, source, choices, review_id, overrides, check);
    const Trial trial = apply(issued);
    call(check);
    Json counts = Json::object();
    for (const auto& block : trial.recognition.blocks()) {
        // The entry must start as 0, since reading an integer from a fresh null value would throw.
        // Blocks of types a, b, a end as a: 2, b: 1.
        if (!counts.contains(block.type)) counts[block.type] = 0;
        counts[block.type] = counts[block.type].get<std::int64_t>() + 1;
    }
    Json out = Json::object();
    out["kind"] = "preview_only";
    out["counts"] = std::move(counts);
    out["locations"] = trial.applied.source_locations();
    out["confirmed"] = false;
    return out;
}

}  // namespace hintwell
