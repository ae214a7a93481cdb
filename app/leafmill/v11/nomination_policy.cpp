/*
 * Ties an extended PDF source to the original one, and later picks speaker headers with that
 * evidence. bind_nomination pairs the units of both sources by their source slices, refuses if an
 * original text, fact, role or link changed, and stores what the original decided, under extended
 * unit ids, in a new copy of the extended source. validate_nomination ties the evidence to that
 * object by address. select_separate starts with this check and then combines the stored decisions
 * with headers found in units that only the extended source has.
 */
#include "app/leafmill/v11/nomination_policy.h"

#include "app/leafmill/hash.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/classification.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/source.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace leafmill::v11 {

namespace {

[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }

using SourceKey = std::vector<PdfSourceSegment>;

struct SourceKeyHash {
    std::size_t operator()(const SourceKey& key) const {
        // The seed starts as the segment count, so an empty key hashes to 0; the segments are then
        // folded in one after another.
        std::size_t seed = key.size();
        for (const PdfSourceSegment& segment : key) hash_combine(seed, segment.hash());
        return seed;
    }
};

// The pointer serves as an identity only. It drops the document's type, so bind_nomination
// compares the variant index beside it.
const void* document_object(const SourceDocument& document) {
    return std::visit([](const auto& d) -> const void* { return d.get(); }, document);
}

std::unordered_map<std::string, std::string> roles_of(const PreparedSource& source) {
    std::unordered_map<std::string, std::string> roles;
    for (auto& [id, role] : classify_units(source)) roles.emplace(std::move(id), std::move(role));
    return roles;
}

// A unit without a role yields the static empty string, which keeps the returned reference valid
// and makes two units without a role compare equal.
const std::string& role(const std::unordered_map<std::string, std::string>& roles, const std::string& id) {
    static const std::string none;
    auto it = roles.find(id);
    return it == roles.end() ? none : it->second;
}

}  // namespace

// Refuses before `pdf` is read. Once bind_nomination has built its key maps, it can therefore use
// `a.pdf` without another test.
SourceKey source_key(const Unit& unit) {
    if (!unit.pdf) refuse("nomination requires PDF units");
    return unit.pdf->source_slices;
}

std::set<std::string> positional(const PreparedSource& source) {
    std::map<std::int64_t, std::vector<const Unit*>> groups;
    for (const Unit& u : source.units) groups[u.sequence].push_back(&u);
    std::set<std::string> out;
    for (const auto& [_, group] : groups) {
        // The last non-blank unit is found first because that one alone is exempt. With linked
        // units a, b and a blank c in one sequence, b is skipped and both a and c are returned. In
        // an all-blank sequence `last` stays null and each linked unit counts.
        const Unit* last = nullptr;
        for (const Unit* u : group) {
            if (!u->blank()) last = u;
        }
        for (const Unit* u : group) {
            if (last && u->id == last->id) continue;
            if (u->pdf && u->pdf->following) out.insert(u->id);
        }
    }
    return out;
}

std::shared_ptr<const PreparedSource> bind_nomination(const std::shared_ptr<const PreparedSource>& original,
                                                      const std::shared_ptr<const PreparedSource>& extended,
                                                      const BindOptions& options) {
    auto check = [&] {
        if (options.check) options.check();
    };
    check();
    if (!original || !extended) refuse("nomination source type");
    if (original->nomination || extended->nomination) refuse("nested nomination evidence");
    // The document must be the same object, not an equal copy, while profile and inventory are
    // compared by value. The null tests on the inventories come before they are dereferenced.
    if (document_object(original->document) != document_object(extended->document) ||
        original->document.index() != extended->document.index() || !(original->profile == extended->profile) ||
        !original->inventory || !extended->inventory || !(*original->inventory == *extended->inventory)) {
        refuse("nomination source/profile mismatch");
    }
    if (!original->geometry || !extended->geometry) refuse("nomination requires source geometry");
    // With the default limit of 100000, sources of 60000 and 45000 units are refused though each
    // would fit alone.
    const auto total = static_cast<std::int64_t>(original->units.size() + extended->units.size());
    if (total > options.max_units) refuse("nomination unit budget exceeded");

    std::unordered_map<SourceKey, const Unit*, SourceKeyHash> original_keys, extended_keys;
    // A repeated key overwrites its entry and leaves the map smaller than the unit list. The size
    // test below uses this to refuse duplicates in either source.
    for (const Unit& u : original->units) original_keys[source_key(u)] = &u;
    for (const Unit& u : extended->units) extended_keys[source_key(u)] = &u;
    if (original_keys.size() != original->units.size() || extended_keys.size() != extended->units.size()) {
        refuse("nomination complete original units required");
    }
    // The test runs one way: each original key must still exist, while extra keys in the extended
    // source are the units it adds.
    for (const auto& [key, _] : original_keys) {
        if (!extended_keys.count(key)) refuse("nomination complete original units required");
    }

    const auto original_roles = roles_of(*original);
    const auto extended_roles = roles_of(*extended);
    std::map<std::string, std::string> id_map;
    std::unordered_map<std::string, const Unit*> original_by_id, extended_by_id;
    for (const Unit& u : original->units) original_by_id.emplace(u.id, &u);
    for (const Unit& u : extended->units) extended_by_id.emplace(u.id, &u);

    // Keys are unique here, so source order of the original units is key order.
    for (const Unit& a : original->units) {
        check();
        const Unit& b = *extended_keys.at(a.pdf->source_slices);
        // A failed comparison throws, so after this loop each original unit has an entry and the
        // later `id_map.at` calls can rely on it.
        id_map[a.id] = b.id;
        if (a.text != b.text || !(a.view.slices == b.view.slices) || !(a.view.hidden == b.view.hidden) ||
            !(a.facts == b.facts) || a.excluded != b.excluded ||
            role(original_roles, a.id) != role(extended_roles, b.id)) {
            refuse("nomination original unit facts changed");
        }
        // A link is followed by turning its number into a unit id, so 7 leads to the unit "7". An
        // original link to an id that is not listed is passed over. Otherwise the extended unit
        // must link to the unit with the same source slices; slices are compared because the ids
        // may differ between the two sources.
        if (!a.pdf->following) continue;
        auto target = original_by_id.find(std::to_string(*a.pdf->following));
        if (target == original_by_id.end()) continue;
        const Unit* next = nullptr;
        if (b.pdf->following) {
            auto found = extended_by_id.find(std::to_string(*b.pdf->following));
            if (found != extended_by_id.end()) next = found->second;
        }
        if (!next || !next->pdf || next->pdf->source_slices != target->second->pdf->source_slices) {
            refuse("nomination original adjacency changed");
        }
    }

    const std::set<std::string> positional_ids = positional(*original);
    std::map<std::u32string, std::int64_t> counter;
    for (const Unit& u : original->units) {
        check();
        if (!positional_ids.count(u.id) || role(original_roles, u.id) != "ordinary") continue;
        // Each header counts, so a unit with two headers of one base key adds two.
        for (const Header& h : _header_matches(*original, u)) ++counter[label_facts(h.observed_label).base_key];
    }
    const std::shared_ptr<const CandidateSet> candidates = extract_candidates(original);
    std::vector<NominationOccurrence> occurrences;
    std::set<std::u32string> reported;
    for (const Candidate& c : candidates->candidates) {
        reported.insert(c.label_key);
        // Occurrences are stored under extended ids, because select_separate looks them up among
        // the extended source's units.
        for (const Occurrence& o : c.occurrences) occurrences.emplace_back(id_map.at(o.unit_id), o.header, o.trailing);
    }

    if (!extended->context || !extended->context->geometry_policy) {
        throw std::logic_error("an extended PDF source without a geometry policy");
    }
    // The context is copied before it is stamped, so `extended` keeps its own policy text.
    SourceContext stamped = *extended->context;
    stamped.geometry_policy = *stamped.geometry_policy + "+" + std::string(NOMINATION_REVISION);
    auto context = std::make_shared<const SourceContext>(std::move(stamped));

    // The addresses stored below are taken from `bound` after the copy, because those of
    // `extended` would not match the returned object. Source and evidence also get the same
    // context pointer, as validate_nomination compares pointers.
    auto bound = std::make_shared<PreparedSource>(*extended);
    bound->context = context;
    NominationEvidence evidence;
    evidence.document = document_object(bound->document);
    evidence.units = &bound->units;
    evidence.profile = &bound->profile;
    evidence.context = context;
    for (const auto& [_, mapped] : id_map) evidence.original_units.insert(mapped);
    evidence.original_occurrences = std::move(occurrences);
    evidence.original_positional_counts.assign(counter.begin(), counter.end());  // map order: ascending key
    for (const std::string& id : positional_ids) evidence.original_manual_positions.insert(id_map.at(id));
    evidence.original_reported_keys = std::move(reported);
    bound->nomination = std::move(evidence);
    check();
    return bound;
}

void validate_nomination(const PreparedSource& source) {
    if (!source.nomination) return;
    const NominationEvidence& e = *source.nomination;
    // Addresses are compared, not contents: an equal copy of the source has its own units vector
    // and fails here.
    if (e.document != document_object(source.document) || e.units != &source.units || e.profile != &source.profile ||
        e.context != source.context) {
        refuse("nomination evidence binding mismatch");
    }
}

std::vector<SeparateSelection> select_separate(const PreparedSource& source,
                                               const std::map<std::string, std::vector<Header>>& headers) {
    validate_nomination(source);
    if (!source.nomination) throw std::logic_error("separate selection of a source without nomination evidence");
    const NominationEvidence& evidence = *source.nomination;
    std::unordered_map<std::string, const Unit*> by_id;
    for (const Unit& u : source.units) by_id.emplace(u.id, &u);
    const std::set<std::string> positional_ids = positional(source);
    std::map<std::u32string, std::int64_t> counter;
    // Counts below two are dropped rather than carried over. An original count of 1 plus one new
    // header gives 1, which is not enough; an original 2 plus one gives 3, and two new headers
    // without an original count give 2, so those are chosen.
    for (const auto& [key, count] : evidence.original_positional_counts) {
        if (count >= 2) counter[key] = count;
    }
    static const std::vector<Header> none;
    auto heads = [&](const std::string& id) -> const std::vector<Header>& {
        auto it = headers.find(id);
        return it == headers.end() ? none : it->second;
    };
    std::vector<std::pair<const Unit*, const Header*>> fresh, trailing;
    for (const Unit& u : source.units) {
        // Original units are settled by the stored occurrences, so just the added units are sorted
        // into positional and trailing headers.
        if (evidence.original_units.count(u.id)) continue;
        for (const Header& h : heads(u.id)) {
            if (positional_ids.count(u.id)) {
                ++counter[label_facts(h.observed_label).base_key];
                fresh.emplace_back(&u, &h);
            } else {
                trailing.emplace_back(&u, &h);
            }
        }
    }
    // The unit pointers in the result lead into `source.units` and are usable only while the
    // source lives.
    std::vector<SeparateSelection> result;
    for (const auto& [id, header, flag] : evidence.original_occurrences) {
        const auto& found = heads(id);
        // A stored occurrence needs an equal header in the caller's map for that unit; one that is
        // gone refuses the whole selection.
        if (std::find(found.begin(), found.end(), header) == found.end()) refuse("nomination original grammar changed");
        result.emplace_back(by_id.at(id), header, flag);
    }
    // Runs after the counting is complete, so the first of two new headers with one base key is
    // chosen as well as the second.
    for (const auto& [u, h] : fresh) {
        if (counter[label_facts(h->observed_label).base_key] >= 2) result.emplace_back(u, *h, false);
    }
    // The full keys are collected before a trailing header is added, so trailing headers cannot
    // vouch for each other.
    std::set<std::u32string> keys;
    for (const auto& [u, h, flag] : result) keys.insert(label_facts(h.observed_label).key);
    for (const auto& [u, h] : trailing) {
        if (keys.count(label_facts(h->observed_label).key)) result.emplace_back(u, *h, true);
    }
    return result;
}

}  // namespace leafmill::v11
