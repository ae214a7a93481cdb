// Candidate speaker programs, the baseline's program and profile signatures.
#include "app/leafmill/docx/structure_search/engine.h"

#include <algorithm>
#include <map>
#include <set>

namespace leafmill::docx::structure_search {

namespace {

using StyleKey = std::pair<std::string, std::string>;  // (speaker style, body style)
using Event = std::pair<std::u32string, std::u32string>;  // (label, body paragraph text)

// Turns the facts into the speaker programs that the search will try. A few fixed layouts come
// first, then style pairs mined from neighbouring paragraphs where a label in one style is
// followed by a long enough body in another. A pair must recur, vary in its bodies and pass an
// audit of both styles over the whole document before it becomes a program. The remaining
// functions translate an existing profile into a program and reduce profiles to a canonical text,
// by which the search recognises duplicates.
bool agrees(std::int64_t agreement, std::int64_t uses, const SearchPolicy& policy) {
    // Cross-multiplying avoids fractions: at 9/10, 18 of 20 passes (180 >= 180) and 17 of 20 fails
    // (170 < 180). Zero uses pass.
    return policy.style_agreement_denominator * agreement >= policy.style_agreement_numerator * uses;
}

// Checks that both styles are used consistently: paragraphs in the speaker style should be whole
// labels, and those in the body style should not be recurring labels. A label seen too rarely to
// recur does not count against the body style.
bool audited(const StyleKey& key, const std::vector<Fact>& facts, const std::set<std::u32string>& recurrent,
             const SearchPolicy& policy) {
    std::int64_t speaker_uses = 0, speaker_agreement = 0, body_uses = 0, body_agreement = 0;
    for (const auto& fact : facts) {
        const auto style = fact.style();
        if (!style) continue;
        if (*style == key.first) {
            ++speaker_uses;
            if (fact.whole) ++speaker_agreement;
        }
        if (*style == key.second) {
            ++body_uses;
            if (!fact.whole || !recurrent.count(fact.whole->label)) ++body_agreement;
        }
    }
    return agrees(speaker_agreement, speaker_uses, policy) && agrees(body_agreement, body_uses, policy);
}

// JSON text with every object's keys sorted, ", " and ": " separators and
// non-ASCII characters written as themselves.
void write_sorted(const Json& value, std::string& out) {
    if (value.is_object()) {
        std::vector<std::pair<std::string, const Json*>> items;
        // Holds pointers into value, which must stay unchanged until the loop below has written
        // them.
        for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(it.key(), &it.value());
        // UTF-8 byte order is code-point order.
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ", ";
            out += Json(items[i].first).dump();
            out += ": ";
            write_sorted(*items[i].second, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            write_sorted(value[i], out);
        }
        out += ']';
    } else {
        out += value.dump();
    }
}

}  // namespace

std::pair<std::vector<Program>, bool> _programs(const std::vector<Fact>& facts, const SearchPolicy& policy) {
    // The head_line program is offered only if some paragraph has a head marker with a body beside
    // it.
    const bool head_line = std::any_of(facts.begin(), facts.end(), [](const Fact& f) { return f.head && f.head->body; });
    std::vector<Program> programs = {{"whole", "following"},
                                     {"paragraph", "none"},
                                     {"paragraph", "blank_separated"},
                                     {"line", "next_marker"}};
    if (head_line) programs.push_back({"head_line", "following"});

    // Pairs keep the order of first appearance, while pair_index maps a key to its slot so that
    // later events join the same entry.
    std::vector<std::pair<StyleKey, std::vector<Event>>> pairs;
    std::map<StyleKey, std::size_t> pair_index;
    for (std::size_t i = 0; i + 1 < facts.size(); ++i) {
        const Fact& left = facts[i];
        const Fact& right = facts[i + 1];
        // An event needs a whole-paragraph label on the left and its neighbour in the same
        // segment.
        if (left.segment != right.segment || !left.whole) continue;
        const auto s = left.style();
        const auto b = right.style();
        // Equal or missing styles cannot tell speaker from body, so such neighbours are no
        // evidence for a style program.
        if (!s || s->empty() || !b || b->empty() || *s == *b) continue;
        const auto label_length = static_cast<std::int64_t>(left.whole->label.size());
        // By default a 10-character label needs at least 20 characters after it, which keeps short
        // neighbours such as a second label from counting as a body.
        if (static_cast<std::int64_t>(right.text.size()) <
            std::max(policy.body_minimum_length, policy.body_label_ratio * label_length)) {
            continue;
        }
        const StyleKey key{*s, *b};
        const auto [it, fresh] = pair_index.emplace(key, pairs.size());
        if (fresh) pairs.emplace_back(key, std::vector<Event>{});
        pairs[it->second].second.emplace_back(left.whole->label, right.text);
    }

    std::map<std::u32string, std::int64_t> role_counts;
    for (const auto& f : facts) {
        if (f.whole) ++role_counts[f.whole->label];
    }
    std::set<std::u32string> recurrent;
    for (const auto& [label, count] : role_counts) {
        if (count >= policy.minimum_repetition) recurrent.insert(label);
    }

    std::vector<std::pair<StyleKey, std::int64_t>> supported;  // key, number of events
    // The cheap counts run first, because the audit walks all the facts again for each pair that
    // reaches it.
    for (const auto& [key, events] : pairs) {
        if (static_cast<std::int64_t>(events.size()) < policy.minimum_events) continue;
        std::set<std::u32string> bodies;
        for (const auto& e : events) bodies.insert(e.second);
        if (static_cast<std::int64_t>(bodies.size()) < policy.minimum_body_variation) continue;
        if (!audited(key, facts, recurrent, policy)) continue;
        supported.emplace_back(key, static_cast<std::int64_t>(events.size()));
    }
    // Most events first, then key order, so the cut below does not depend on where a pair first
    // appeared.
    std::stable_sort(supported.begin(), supported.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    // With ten surviving pairs and a limit of eight, the first eight become programs and the flag
    // reports that the list was cut.
    const bool limited = static_cast<std::int64_t>(supported.size()) > policy.max_style_pairs;
    for (std::size_t i = 0; i < supported.size() && static_cast<std::int64_t>(i) < policy.max_style_pairs; ++i) {
        programs.push_back({"style", "following", {supported[i].first.first}, {supported[i].first.second}});
    }
    return {std::move(programs), limited};
}

// Reverses the mapping that _compile makes from program to speaker layout, so a baseline is
// replayed by the same rules as a generated candidate. Inline profiles split on their
// continuation: next_marker gives line placement, other values give paragraph placement with that
// value as scope.
Program _baseline_program(const v11::ImportProfile& profile) {
    if (std::holds_alternative<v11::LineHead>(profile.speaker)) return {"head_line", "following"};
    if (std::holds_alternative<v11::Separate>(profile.speaker)) return {"whole", "following"};
    if (const auto* s = std::get_if<v11::SpeakerStyle>(&profile.speaker)) {
        return {"style", "following", s->speaker_style_ids, s->dialogue_style_ids};
    }
    if (const auto* i = std::get_if<v11::Inline>(&profile.speaker)) {
        return {i->continuation == "next_marker" ? "line" : "paragraph", i->continuation};
    }
    // The detector never seeds the search with another layout.
    throw std::invalid_argument("no structure-search program for this speaker layout");
}

// The version is left out, so profiles that differ only there share a signature. Keys are sorted
// but arrays are not, so the same rules in another order give a different one.
std::string _signature(const v11::ImportProfile& profile) {
    Json value = v11::to_dict(profile);
    value.erase("version");
    std::string out;
    write_sorted(value, out);
    return out;
}

}  // namespace leafmill::docx::structure_search
