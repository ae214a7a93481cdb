// Line context of head candidates, the candidates themselves, seeds,
// selection and heading families.
#include "app/leafmill/docx/role_induction.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace leafmill::docx::role_induction {

namespace {

// Cutting never fails: bounds are clamped to the text.
Text cut(const Text& t, std::int64_t start, std::int64_t end) {
    // Both bounds are clamped to the text before any cast, so a negative start cannot turn into a
    // huge unsigned offset and substr cannot throw. On an 8-character text, 5 to 99 gives
    // characters 5 to 7, and a reversed or empty span gives an empty text.
    const auto n = static_cast<std::int64_t>(t.size());
    start = std::clamp<std::int64_t>(start, 0, n);
    end = std::clamp<std::int64_t>(end, 0, n);
    if (start >= end) return {};
    return t.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

const Text& text_of(const Texts& texts, std::int64_t ordinal) { return texts.at(ordinal); }

Text line_text(const Texts& texts, const LineFact& fact) {
    return cut(text_of(texts, fact.ordinal), fact.start, fact.end);
}

// Reduces the flags of several runs to one. Yes and yes gives yes, while yes together with unset
// gives unset, because unset counts as a value of its own here. An empty list is unset too, so a
// caller cannot tell "no runs" from "runs that disagree".
Flag common(const std::vector<Flag>& values) {
    std::vector<Flag> distinct;
    for (const auto& v : values) {
        if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
    }
    return distinct.size() == 1 ? distinct.front() : std::nullopt;
}

}  // namespace

// Collects the flags of the runs that overlap the half-open span from start to end. A run that
// merely touches the span stays out: for the span 5 to 7, a run 0 to 5 is ignored and a run 5 to 9
// counts.
Format _format(const LineFact& fact, std::int64_t start, std::int64_t end) {
    std::vector<Flag> bolds;
    std::vector<Flag> italics;
    for (const auto& run : fact.formats) {
        if (run.start < end && run.end > start) {
            bolds.push_back(run.bold);
            italics.push_back(run.italic);
        }
    }
    return {common(bolds), common(italics)};
}

// The order of STRONG is the priority: a candidate seen with both "eol" and "colon" reports
// "colon". The throw is not reached for candidates built by _candidates, which admits only kinds
// from STRONG.
std::string _boundary(const Candidate& c) {
    for (const auto& kind : STRONG) {
        if (c.boundaries.count(kind) > 0) return kind;
    }
    throw std::invalid_argument("head candidate without a strong boundary kind");
}

// Gives the text after the label on its own line, without the separators in TRAILING that come
// first. For "Anna : hello" and a label ending after "Anna" that is "hello". A line with
// separators alone gives an empty text, which _body takes as the sign to look at the next line.
Text _rest(const Texts& texts, const LineFact& fact, std::int64_t end) {
    const Text piece = cut(text_of(texts, fact.ordinal), end, fact.end);
    std::size_t i = 0;
    while (i < piece.size() && TRAILING.count(piece[i]) > 0) ++i;
    return piece.substr(i);
}

// Looks on the label's own line first, then at most one line ahead. The next line counts only
// within the same sequence, so a label at the end of one sequence does not borrow text from the
// following one. That next line is returned whole, with its leading separators, and may itself be
// empty. c.line must be a valid index into facts.
Text _body(const Texts& texts, const std::vector<LineFact>& facts, const Candidate& c) {
    const auto& fact = facts.at(static_cast<std::size_t>(c.line));
    Text rest = _rest(texts, fact, c.end);
    if (!rest.empty()) return rest;
    const auto next = static_cast<std::size_t>(c.line) + 1;
    if (next >= facts.size()) return rest;
    if (facts[next].sequence != fact.sequence) return rest;
    return line_text(texts, facts[next]);
}

Text _follow(const Texts& texts, const std::vector<LineFact>& facts, const Candidate& c) {
    return _body(texts, facts, c);
}

// True when a stand-alone label and the text after it are each written in one script, but in
// different ones. Mixed scripts or a text without letters give false. The pure checks must come
// before the comparison, since they also rule out the empty optionals that are dereferenced there.
bool _foreign_follow(const Texts& texts, const std::vector<LineFact>& facts, const Candidate& c) {
    if (!c.stand_alone()) return false;
    const auto label = _letter_script(c.label);
    const auto body = _letter_script(_body(texts, facts, c));
    const auto pure = [](const std::optional<std::string>& s) { return s == "alpha" || s == "cjk"; };
    return pure(label) && pure(body) && *label != *body;
}

std::set<std::int64_t> _quoted_lines(const Texts& texts, const std::vector<LineFact>& facts,
                                     const std::set<std::int64_t>& starts) {
    std::int64_t depth = 0;
    std::int64_t sequence = -1;
    std::set<std::int64_t> quoted;
    for (std::size_t n = 0; n < facts.size(); ++n) {
        const auto i = static_cast<std::int64_t>(n);
        const auto& fact = facts[n];
        // A new sequence or a line in starts drops the open depth, so a quote that is not closed
        // cannot mark everything after it as quoted.
        if (fact.sequence != sequence || starts.count(i) > 0) {
            depth = 0;
            sequence = fact.sequence;
        }
        // This has to run before the line's own quotes are counted, because depth here still
        // describes the state at the line's beginning.
        if (depth > 0) quoted.insert(i);
        std::int64_t opens = 0;
        std::int64_t closes = 0;
        for (const char32_t ch : line_text(texts, fact)) {
            opens += OPEN_QUOTES.count(ch) > 0 ? 1 : 0;
            closes += CLOSE_QUOTES.count(ch) > 0 ? 1 : 0;
        }
        // Only the line's net balance matters. The floor at zero keeps a stray closing quote from
        // cancelling an opening one on a later line.
        depth = std::max<std::int64_t>(0, depth + opens - closes);
    }
    return quoted;
}

// Fields of a record line stand at most this many characters apart.
constexpr std::int64_t RECORD_FIELD_DISTANCE = 30;

// Looks for a second "field:" on the same line. The search starts at the end of the label, so the
// colon right after the label is the first of the two. In "Name: Ann Role: Clerk" they stand 10
// apart and the text between them has the label's script, so the line counts as a record. A
// distance of exactly 30 still passes.
bool _record_line(const Texts& texts, const LineFact& fact, const Candidate& c) {
    const Text examined = cut(text_of(texts, fact.ordinal), c.end, fact.end);
    std::vector<std::size_t> colons;
    for (std::size_t i = 0; i < examined.size() && colons.size() < 2; ++i) {
        if (examined[i] == U':' || examined[i] == U'\uFF1A') colons.push_back(i);
    }
    if (colons.size() < 2) return false;
    if (static_cast<std::int64_t>(colons[1] - colons[0]) > RECORD_FIELD_DISTANCE) return false;
    return _script(examined.substr(colons[0], colons[1] - colons[0])) == _script(c.label);
}

// Tells whether an uncased end-of-line candidate has a similar neighbour on the line directly
// above or below. The neighbour must stand alone, start its line and fall in the same shape group.
// Candidates with another boundary or any cased letter are turned away at once.
bool _short_run(const std::vector<Candidate>& cands, const Candidate& c, const ShapeOf& shape) {
    const Shape sh = shape(c);
    if (sh.boundary != "eol" || sh.case_ != "uncased") return false;
    for (const auto& x : cands) {
        if (x.line != c.line - 1 && x.line != c.line + 1) continue;
        if (x.anchor != "start" || !x.stand_alone()) continue;
        if (shape(x).group() == sh.group()) return true;
    }
    return false;
}

// ---- candidates, seeds and selection -----------------------------------------------------------

CandidateMap _candidates(const Texts& texts, const std::vector<LineFact>& facts,
                         const std::vector<HeadOpportunity>& opps) {
    // Turns opportunities into candidates, one for each distinct line, start and trimmed end. The
    // index holds positions in out instead of pointers, because positions stay valid while out
    // grows.
    CandidateMap out;
    std::map<CandidateKey, std::size_t> index;
    for (const auto& o : opps) {
        if (std::find(STRONG.begin(), STRONG.end(), o.boundary) == STRONG.end()) continue;
        const Text& t = text_of(texts, o.ordinal);
        std::int64_t end = o.end;
        // The range checks stand before the character access and protect it. Trimming makes
        // opportunities that differ only in trailing separators share one key: "Anna: " from 0 to
        // 6 and "Anna" from 0 to 4 both end at 4.
        while (end > o.start && end <= static_cast<std::int64_t>(t.size()) &&
               TRAILING.count(t[static_cast<std::size_t>(end - 1)]) > 0) {
            --end;
        }
        const Text label = cut(t, o.start, end);
        if (!_label_shaped(label, POLICY)) continue;
        const std::string anchor = o.start == facts.at(static_cast<std::size_t>(o.line)).start ? "start" : "run";
        // A label that starts inside a line and is bounded only by the line's end is simply the
        // tail of that line, so this opportunity is dropped.
        if (anchor == "run" && o.boundary == "eol") continue;
        const CandidateKey key{o.line, o.start, end};
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, out.size()).first;
            out.emplace_back(key, Candidate{o.line, o.ordinal, o.start, end, label, {}, anchor});
        }
        // Runs for new and known keys alike, so a span reported once as "colon" and once as
        // "bracket" becomes one candidate with both kinds.
        out[it->second].second.boundaries.insert(o.boundary);
    }
    return out;
}

namespace {

// Groups in order of first appearance of their key.
template <class Key, class Value>
struct FirstSeen {
    std::vector<std::pair<Key, Value>> entries;
    std::map<Key, std::size_t> index;
    // Inserts a default value for an unknown key. The reference points into a vector, so it holds
    // only until the next new key is added.
    Value& operator[](const Key& key) {
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, entries.size()).first;
            entries.emplace_back(key, Value{});
        }
        return entries[it->second].second;
    }
};

}  // namespace

// Picks labels that look like repeated heads from their own evidence: enough distinct lines, few
// words, no terminal mark at the end, one prevailing boundary kind, and following texts that exist
// and differ. The groups hold pointers into cands, which must stay unchanged meanwhile.
std::set<Text> _seeds(const Texts& texts, const std::vector<LineFact>& facts, const std::vector<Candidate>& cands,
                      const InductionPolicy& policy) {
    FirstSeen<Text, std::vector<const Candidate*>> by_label;
    for (const auto& c : cands) by_label[c.label].push_back(&c);
    std::set<Text> seeds;
    for (const auto& [label, members] : by_label.entries) {
        // Per line, in order of first appearance: the union of boundaries and the last candidate.
        FirstSeen<std::int64_t, std::pair<std::set<std::string>, const Candidate*>> per_line;
        for (const auto* c : members) {
            auto& slot = per_line[c->line];
            slot.first.insert(c->boundaries.begin(), c->boundaries.end());
            slot.second = c;
        }
        const auto n = static_cast<std::int64_t>(per_line.entries.size());
        // Labels must not be empty, since label.back() is read here. _label_shaped guarantees that
        // for candidates from _candidates.
        if (n < policy.seed_min_lines || _words(label) > policy.max_tokens || TERMINAL.count(label.back()) > 0) {
            continue;
        }
        std::int64_t dominant = 0;
        for (const auto& kind : STRONG) {
            std::int64_t count = 0;
            // A line with two kinds counts for both. With "colon" on four of five lines and "eol"
            // on two, dominant is 4.
            for (const auto& [line, slot] : per_line.entries) count += slot.first.count(kind) > 0 ? 1 : 0;
            dominant = std::max(dominant, count);
        }
        std::int64_t present = 0;
        std::set<Text> beginnings;
        for (const auto& [line, slot] : per_line.entries) {
            const Text body = _body(texts, facts, *slot.second);
            if (body.empty()) continue;
            ++present;
            beginnings.insert(body.substr(0, 12));
        }
        const auto variety = static_cast<std::int64_t>(beginnings.size());
        const double lines = static_cast<double>(n);
        // The shares are taken of the distinct lines, not of the candidates. Variety has a floor
        // of two: at a variety share of 0.5, ten lines need five different beginnings, but three
        // lines still need two.
        if (static_cast<double>(dominant) >= policy.seed_boundary_share * lines &&
            static_cast<double>(present) >= policy.seed_body_present * lines &&
            static_cast<double>(variety) >= std::max(2.0, policy.seed_body_variety * lines)) {
            seeds.insert(label);
        }
    }
    return seeds;
}

// Keeps accepted candidates that do not overlap, working through each line from left to right.
// Lines come out in the order in which they first appear among the accepted candidates.
std::vector<Candidate> _select(const Texts& texts, const std::vector<LineFact>& facts,
                                const std::vector<Candidate>& cands, const std::set<Text>& accept,
                                const std::set<Text>& seeds) {
    FirstSeen<std::int64_t, std::vector<const Candidate*>> by_line;
    for (const auto& c : cands) {
        if (accept.count(c.label) > 0) by_line[c.line].push_back(&c);
    }
    std::vector<std::pair<Text, std::string>> seed_scripts;
    for (const auto& s : seeds) seed_scripts.emplace_back(s, _script(s));
    std::stable_sort(seed_scripts.begin(), seed_scripts.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::vector<Candidate> chosen;
    for (auto& [line, members] : by_line.entries) {
        // At the same start the longer candidate comes first and wins. Of 0 to 4, 0 to 9 and 12 to
        // 15, the second and third are chosen.
        std::stable_sort(members.begin(), members.end(), [](const Candidate* a, const Candidate* b) {
            if (a->start != b->start) return a->start < b->start;
            return a->end - a->start > b->end - b->start;
        });
        std::int64_t cursor = -1;
        for (const auto* c : members) {
            if (c->start < cursor) continue;
            if (c->stand_alone()) {
                const Text rest = _follow(texts, facts, *c);
                const std::string script = _script(c->label);
                bool shadowed = false;
                for (const auto& [seed, seed_script] : seed_scripts) {
                    // A stand-alone candidate gives way when the text after it begins with a seed
                    // of the same script. With the seed "Anna", a line "Berlin" followed by "Anna:
                    // hello" is dropped. This is a plain prefix test, and the skipped candidate
                    // does not move the cursor.
                    if (rest.starts_with(seed) && seed_script == script) {
                        shadowed = true;
                        break;
                    }
                }
                if (shadowed) continue;
            }
            chosen.push_back(*c);
            cursor = c->end;
        }
    }
    return chosen;
}

std::vector<std::pair<Text, std::set<std::int64_t>>> _lines_by_label(const std::vector<Candidate>& cands) {
    FirstSeen<Text, std::set<std::int64_t>> out;
    for (const auto& c : cands) out[c.label].insert(c.line);
    return std::move(out.entries);
}

// Finds labels that differ only in their numbering and are used only as stand-alone lines. A label
// without any candidate keeps its initial value and counts as standing alone.
std::set<Text> _heading_families(const std::set<Text>& labels, const std::vector<Candidate>& cands) {
    std::map<Text, bool> alone;
    for (const auto& l : labels) alone[l] = true;
    for (const auto& c : cands) {
        if (labels.count(c.label) > 0 && !c.stand_alone()) alone[c.label] = false;
    }
    std::map<Text, std::vector<Text>> families;
    for (const auto& l : labels) {
        const Text skeleton = _skeleton(l);
        Text unspaced;
        for (const char32_t ch : l) {
            if (ch != U' ') unspaced.push_back(ch);
        }
        // "Part 1" and "Part 2" both reduce to "Part", which differs from "Part1" and "Part2", so
        // they form a family. Plain "Part" equals its own skeleton and stays out, as does a label
        // made of numerals alone.
        if (!skeleton.empty() && skeleton != unspaced) families[skeleton].push_back(l);
    }
    std::set<Text> out;
    for (const auto& [skeleton, members] : families) {
        if (members.size() < 2) continue;
        // One member that also occurs in another form rules out the whole family, not just itself.
        const bool all_alone =
            std::all_of(members.begin(), members.end(), [&](const Text& m) { return alone.at(m); });
        if (all_alone) out.insert(members.begin(), members.end());
    }
    return out;
}

}  // namespace leafmill::docx::role_induction
