/*
 * Pairs the units of two sequences into small groups of indices, at most two units against one.
 * With a policy set, align() hands the work to speech_groups::align_speeches. Without one,
 * legacy_align() splits both sides by region, region() fixes the anchors and counts runs and
 * speakers, and span() finds the best path through each stretch between anchors, using the
 * similarities that scores() collects. Indices are local to the vector each step receives, so each
 * caller shifts or maps them back before passing groups on.
 */
#include "app/leafmill/bilingual/group_aligner.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace leafmill::bilingual::group_aligner {

namespace {

constexpr const char* INVALID_RESULT = "invalid coarse similarity result";
constexpr const char* INCOMPLETE_PATH = "incomplete coarse alignment path";

// The ranges take in Han characters, kana and Hangul syllables; characters outside them can still
// count as parts of words in mass().
bool is_cjk_char(char32_t cp) {
    return (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7AF);
}

bool is_word_char(char32_t cp) { return text::is_letter(cp) || text::is_numeric(cp); }

// The result depends on the order of the calls, so the same values mixed in another order normally
// give another hash.
void hash_mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Line ends are unified (CRLF and a lone CR become LF) and the text is put in NFC, so hints that
// differ only in that encoding compare equal. An absent hint stays nullopt, which is distinct from
// an empty string.
std::optional<std::string> hint_value(const CoarseUnit& unit) {
    if (!unit.hint) return std::nullopt;
    std::string out;
    const std::string& hint = *unit.hint;
    for (std::size_t k = 0; k < hint.size(); ++k) {
        if (hint[k] == '\r') {
            out += '\n';
            // Skips the LF of a CRLF pair, so that "a\r\nb" gives one line feed and not two.
            if (k + 1 < hint.size() && hint[k + 1] == '\n') ++k;
        } else {
            out += hint[k];
        }
    }
    return text::nfc(std::string_view(out));
}

// Copies the half-open range [from, to); from must not exceed to, and equal bounds give an empty
// stretch.
std::vector<CoarseUnit> pick(const std::vector<CoarseUnit>& units, std::size_t from, std::size_t to) {
    return std::vector<CoarseUnit>(units.begin() + static_cast<std::ptrdiff_t>(from),
                                   units.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

bool is_cjk_language(std::string_view code) {
    // Without a hyphen find() returns npos and substr() keeps the whole code, so "zh-Hant" and
    // "ZH" both end as "zh".
    std::string head(code.substr(0, code.find('-')));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "yue" || head == "zh" || head == "ja" || head == "ko" || head == "cmn";
}

// Mixes in the fields that the defaulted operator== compares, so equal units hash alike. A field
// added to CoarseUnit may be left out here, but a value that equality ignores must not be mixed
// in.
std::size_t CoarseUnitHash::operator()(const CoarseUnit& unit) const {
    std::size_t seed = std::hash<std::string>{}(unit.text);
    hash_mix(seed, std::hash<std::string>{}(unit.character));
    hash_mix(seed, std::hash<std::int64_t>{}(unit.region));
    hash_mix(seed, std::hash<std::int64_t>{}(unit.run));
    hash_mix(seed, std::hash<std::int64_t>{}(unit.position));
    hash_mix(seed, std::hash<std::int64_t>{}(unit.ordinal));
    hash_mix(seed, std::hash<std::string>{}(unit.paragraph));
    for (const auto& label : unit.boundary) hash_mix(seed, std::hash<std::string>{}(label));
    // An absent hint or last mixes in a fixed value, so absence also takes part in the hash.
    hash_mix(seed, unit.hint ? std::hash<std::string>{}(*unit.hint) : 0x51);
    hash_mix(seed, unit.last ? std::hash<std::int64_t>{}(*unit.last) : 0x52);
    return seed;
}

std::size_t CoarseGroupHash::operator()(const CoarseGroup& group) const {
    std::size_t seed = group.anchored ? 1 : 0;
    for (auto i : group.source) hash_mix(seed, i);
    // Separates the two lists: without it, source {1} with target {2} would hash like source {1,
    // 2} with an empty target.
    hash_mix(seed, 0xfeed);
    for (auto j : group.target) hash_mix(seed, j);
    return seed;
}

// Rejects NaN as well as both infinities; an empty matrix passes.
bool Matrix::all_finite() const {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::int64_t mass(std::string_view utf8) {
    std::u32string chars = text::to_u32(utf8);
    std::int64_t cjk = 0;
    for (char32_t& cp : chars) {
        if (is_cjk_char(cp)) {
            ++cjk;
            // The counted character becomes a space so that it also ends a word: "ab你cd" gives 1
            // character plus 2 words, a mass of 3.
            cp = U' ';
        }
    }
    std::int64_t words = 0;
    bool in_word = false;
    for (char32_t cp : chars) {
        bool word = is_word_char(cp);
        // A word is counted at its first character, when the previous one was not a letter or
        // number.
        if (word && !in_word) ++words;
        in_word = word;
    }
    // The floor of 1 keeps the ratio and logarithm in span() finite for text that is empty or all
    // punctuation.
    return std::max<std::int64_t>(1, cjk + words);
}

std::int64_t speech_mass(std::string_view text) { return mass(text); }

std::string joined_text(const std::vector<CoarseUnit>& units, const std::vector<std::size_t>& indices) {
    std::string out;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        if (k) out += '\n';
        out += units.at(indices[k]).text;
    }
    return out;
}

// A unit with a hint and one without are incompatible, because nullopt is a value of its own in
// the set. An empty list is compatible.
bool compatible_hints(const std::vector<const CoarseUnit*>& units) {
    std::set<std::optional<std::string>> values;
    for (const CoarseUnit* unit : units) values.insert(hint_value(*unit));
    return values.size() <= 1;
}

bool compatible_hints(const std::vector<CoarseUnit>& units) {
    std::vector<const CoarseUnit*> refs;
    for (const auto& unit : units) refs.push_back(&unit);
    return compatible_hints(refs);
}

// Gives nothing when either span has no entry or when the speakers differ, which span() treats as
// a forbidden match. Spans enter source and target only after the matrix of their role is stored,
// so matrices.at() finds it.
std::optional<std::pair<double, bool>> ScoreTable::get(const GroupKey& a, const GroupKey& b) const {
    auto left = source.find(a);
    auto right = target.find(b);
    if (left == source.end() || right == target.end()) return std::nullopt;
    if (left->second.first != right->second.first) return std::nullopt;
    const auto& [matrix, semantic] = matrices.at(left->second.first);
    return std::make_pair(matrix.at(left->second.second, right->second.second), semantic);
}

// An empty scorer is replaced by local_similarities, wrapped as a plain ScorerFunction pointer;
// uses_default_scorer() relies on that exact stored type.
CoarseGroupAligner::CoarseGroupAligner(std::string_view source_language, std::string_view target_language,
                                       SimilarityScorer scorer_arg,
                                       std::optional<speech_groups::SpeechPolicy> policy_arg)
    : policy(policy_arg),
      scorer(scorer_arg ? std::move(scorer_arg) : SimilarityScorer(ScorerFunction(&local_similarities))) {
    bool source_cjk = is_cjk_language(source_language);
    bool target_cjk = is_cjk_language(target_language);
    // mass_ratio is the source mass expected per unit of target mass. From a word-counted source
    // to a character-counted target it is 0.75, so 9 words against 12 characters count as equal
    // length; the other direction uses the inverse.
    if (source_cjk == target_cjk) mass_ratio = 1.0;
    else if (target_cjk) mass_ratio = 0.75;
    else mass_ratio = 4.0 / 3.0;
}

// target() yields a pointer only if the std::function holds this very pointer type, so a lambda
// that merely calls local_similarities is reported as not the default.
bool CoarseGroupAligner::uses_default_scorer() const {
    const ScorerFunction* fn = scorer.target<ScorerFunction>();
    return fn && *fn == &local_similarities;
}

std::vector<CoarseGroup> CoarseGroupAligner::align(const std::vector<CoarseUnit>& a,
                                                   const std::vector<CoarseUnit>& b) {
    if (policy) {
        // Copied: the path may not rely on the field staying put while it runs.
        speech_groups::SpeechPolicy current = *policy;
        return speech_groups::align_speeches(*this, a, b, current);
    }
    return legacy_align(a, b);
}

Candidates CoarseGroupAligner::candidates(const std::vector<CoarseUnit>& units) {
    Candidates out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const CoarseUnit& unit = units[i];
        // A unit without a speaker gets no span, so it has no score and span() can place it only
        // in a one-sided group.
        if (unit.character.empty()) continue;
        out.push_back({{i, 1}, {unit.character, unit.text}});
        // Two neighbours form a span only within one run, with the same speaker and compatible
        // hints. The key is the start index and the length, as in {3, 2} for units 3 and 4.
        if (i + 1 < units.size()) {
            const CoarseUnit& other = units[i + 1];
            if (other.character == unit.character && other.run == unit.run && compatible_hints(std::vector<const CoarseUnit*>{&unit, &other}))
                out.push_back({{i, 2}, {unit.character, unit.text + "\n" + other.text}});
        }
    }
    return out;
}

// Scores spans speaker by speaker, with one scorer call for each speaker found on both sides.
// Spans of a speaker found on one side only get a mass but no matrix entry, so get() returns
// nothing for them.
ScoreTable CoarseGroupAligner::scores(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b) const {
    Candidates aa = candidates(a);
    Candidates bb = candidates(b);
    ScoreTable table;
    for (const auto& [key, value] : aa) table.source_mass[key] = mass(value.second);
    for (const auto& [key, value] : bb) table.target_mass[key] = mass(value.second);
    std::set<std::string> left_roles, right_roles;
    for (const auto& entry : aa) left_roles.insert(entry.second.first);
    for (const auto& entry : bb) right_roles.insert(entry.second.first);
    std::vector<std::string> roles;
    std::set_intersection(left_roles.begin(), left_roles.end(), right_roles.begin(), right_roles.end(),
                          std::back_inserter(roles));  // std::string compares by code unit: code-point order
    // Numbers the distinct texts of one role in order of first appearance. Two neighbouring units
    // "Oui" and "Oui" give row 0 for "Oui" and row 1 for the joined text; both single spans share
    // row 0, so repeated lines are scored once.
    auto texts_of = [](const Candidates& spans, const std::string& role, std::vector<std::string>& texts,
                       std::map<std::string, std::size_t>& ids) {
        for (const auto& [key, value] : spans) {
            if (value.first != role) continue;
            if (ids.emplace(value.second, texts.size()).second) texts.push_back(value.second);
        }
    };
    for (const std::string& role : roles) {
        std::vector<std::string> left_texts, right_texts;
        std::map<std::string, std::size_t> left_ids, right_ids;
        texts_of(aa, role, left_texts, left_ids);
        texts_of(bb, role, right_texts, right_ids);
        ScorerResult result = scorer(left_texts, right_texts);
        const Matrix& matrix = result.first;
        // The scorer can be supplied by the caller, so its shape is checked before the unchecked
        // indexing of Matrix::at(). A NaN would make the comparisons in span() fail silently, so
        // non-finite values are refused too.
        if (matrix.rows != left_texts.size() || matrix.cols != right_texts.size() ||
            matrix.values.size() != matrix.rows * matrix.cols || !matrix.all_finite())
            throw std::invalid_argument(INVALID_RESULT);
        table.matrices[role] = std::move(result);
        for (const auto& [key, value] : aa)
            if (value.first == role) table.source[key] = {role, left_ids.at(value.second)};
        for (const auto& [key, value] : bb)
            if (value.first == role) table.target[key] = {role, right_ids.at(value.second)};
    }
    return table;
}

// Dynamic programme over prefixes: dp(i, j) is the best total gain for the first i source and j
// target units, and back holds the move that reached it. The counts and turns describe the whole
// region, while a and b are one stretch of it. Order is kept on both sides, so groups never cross.
std::vector<CoarseGroup> CoarseGroupAligner::span(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b,
                                                  const Counts& run_a, const Counts& run_b,
                                                  const RoleCounts& role_a, const RoleCounts& role_b,
                                                  bool source_first, const std::optional<Turns>& turns) const {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<CoarseGroup> groups;
    // With one side empty, each unit of the other becomes its own one-sided group and the scorer
    // is not called.
    if (n == 0) {
        for (std::size_t j = 0; j < m; ++j) groups.push_back({{}, {j}});
        return groups;
    }
    if (m == 0) {
        for (std::size_t i = 0; i < n; ++i) groups.push_back({{i}, {}});
        return groups;
    }
    ScoreTable table = scores(a, b);
    constexpr double NEG = -std::numeric_limits<double>::infinity();
    Matrix dp(n + 1, m + 1, NEG);
    std::vector<std::uint8_t> back((n + 1) * (m + 1), 0);
    dp.at(0, 0) = 0.0;
    // Pairs of source and target units consumed. The order matters for ties: one to one is tried
    // first and the gaps last. The number stored in back is the index plus 1, leaving 0 for no
    // move.
    static constexpr std::pair<std::size_t, std::size_t> ACTIONS[] = {{1, 1}, {1, 2}, {2, 1}, {1, 0}, {0, 1}};
    auto count = [](const auto& counts, const auto& key) -> std::int64_t {
        auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second;
    };
    for (std::size_t i = 0; i <= n; ++i) {
        for (std::size_t j = 0; j <= m; ++j) {
            if (i == 0 && j == 0) continue;
            double best = NEG;
            for (std::uint8_t number = 1; number <= 5; ++number) {
                const auto [p, q] = ACTIONS[number - 1];
                if (i < p || j < q) continue;
                double gain = 0.0;
                if (p == 0 || q == 0) {
                    // Leaving a unit unmatched costs 0.08, so a match has to beat two gaps, -0.16,
                    // to replace a pair of single units.
                    gain = -GAP_COST;
                } else {
                    const GroupKey ka{i - p, p};
                    const GroupKey kb{j - q, q};
                    auto score = table.get(ka, kb);
                    // No score means different speakers, an unknown speaker or two units that may
                    // not be joined.
                    if (!score) continue;
                    const auto [similarity, semantic] = *score;
                    if (semantic && similarity < MIN_SEMANTIC) continue;
                    // In a two-to-one match the single units must also reach the threshold by
                    // themselves. A joined similarity of 0.80 with parts at 0.90 and 0.40 is
                    // refused, so a strong unit cannot carry an unrelated neighbour.
                    if (semantic && p + q > 2) {
                        std::vector<std::optional<std::pair<double, bool>>> parts;
                        if (p == 2) {
                            parts.push_back(table.get({i - 2, 1}, {j - 1, 1}));
                            parts.push_back(table.get({i - 1, 1}, {j - 1, 1}));
                        } else {
                            parts.push_back(table.get({i - 1, 1}, {j - 2, 1}));
                            parts.push_back(table.get({i - 1, 1}, {j - 1, 1}));
                        }
                        bool refused = std::any_of(parts.begin(), parts.end(), [](const auto& part) {
                            return !part || part->first < MIN_SEMANTIC;
                        });
                        if (refused) continue;
                    }
                    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
                    for (std::size_t k = i - p; k < i; ++k) spans.push_back({a[k].position, a[k].end()});
                    for (std::size_t k = j - q; k < j; ++k) spans.push_back({b[k].position, b[k].end()});
                    std::sort(spans.begin(), spans.end());
                    // Contiguous means that the sorted position ranges of both sides follow
                    // without a hole or overlap: 4-5, 6-6, 7-9 passes, while 4-5, 7-9 does not.
                    bool contiguous = true;
                    for (std::size_t k = 1; k < spans.size(); ++k)
                        if (spans[k].first != spans[k - 1].second + 1) contiguous = false;
                    const CoarseUnit& first_a = a[i - p];
                    const CoarseUnit& first_b = b[j - q];
                    // The side that comes first in the region must also end before the other
                    // begins within this group.
                    bool oriented = source_first ? a[i - 1].end() < first_b.position : b[j - 1].end() < first_a.position;
                    // The group must take in whole runs. Run sizes are counted over the region, so
                    // units lying beyond an anchor still count against a partial match.
                    bool whole_runs = count(run_a, first_a.run) == static_cast<std::int64_t>(p) &&
                                      count(run_b, first_b.run) == static_cast<std::int64_t>(q);
                    bool complete_packet = contiguous && oriented && whole_runs;
                    // Holds when the speaker has exactly one unit on each side of the region,
                    // which leaves no other candidate to confuse it with.
                    std::int64_t speaks = count(role_a, first_a.character);
                    bool unique_role = speaks == count(role_b, first_b.character) && speaks == 1;
                    bool same_turn = false;
                    if (turns) {
                        auto it = turns->find(first_a.run);
                        same_turn = it != turns->end() && it->second == first_b.run && whole_runs;
                    }
                    // Scores that do not come from the model are not trusted as evidence, so the
                    // match needs support from structure: a complete packet, a unique speaker or
                    // the same turn.
                    if (!semantic && !complete_packet && !unique_role && !same_turn) continue;
                    // The logarithm makes too long and too short equally costly: twice or half the
                    // expected mass both give about 0.69, a penalty of about 0.14.
                    double length_error = std::fabs(std::log(static_cast<double>(table.source_mass.at(ka)) /
                                                             static_cast<double>(table.target_mass.at(kb)) / mass_ratio));
                    // A semantic match earns twice its margin over the threshold, while a
                    // structural one earns a flat 0.25 whatever its similarity. For example,
                    // similarity 0.80 with masses 12 and 9 at ratio 4/3 has no length error and
                    // gains 0.30, or 0.34 with the adjacency bonus; joining a second unit would
                    // take off 0.12.
                    gain = semantic ? 2.0 * (similarity - MIN_SEMANTIC) : 0.25;
                    gain -= MERGE_COST * static_cast<double>(p + q - 2) + LENGTH_WEIGHT * length_error;
                    if (contiguous && oriented) gain += ADJACENCY_BONUS;
                }
                double value = dp.at(i - p, j - q) + gain;
                // The small margin keeps rounding noise from deciding: moves of equal value leave
                // the earlier action in place, so results stay repeatable.
                if (value > best + 1e-12) {
                    best = value;
                    back[i * (m + 1) + j] = number;
                }
            }
            dp.at(i, j) = best;
        }
    }
    // Walks back from the full prefixes to the origin, collecting groups last to first; the
    // reverse below restores reading order.
    std::size_t i = n, j = m;
    while (i > 0 || j > 0) {
        std::uint8_t number = back[i * (m + 1) + j];
        // A zero here would leave i and j unchanged if it were followed, so the walk stops with an
        // exception instead.
        if (number == 0) throw std::invalid_argument(INCOMPLETE_PATH);
        const auto [p, q] = ACTIONS[number - 1];
        CoarseGroup group;
        for (std::size_t k = i - p; k < i; ++k) group.source.push_back(k);
        for (std::size_t k = j - q; k < j; ++k) group.target.push_back(k);
        groups.push_back(std::move(group));
        i -= p;
        j -= q;
    }
    std::reverse(groups.begin(), groups.end());
    return groups;
}

// An anchor is a pair fixed without scoring: a paragraph label held by exactly one unit on each
// side, with the same known speaker and the same ordinal.
std::vector<Anchor> CoarseGroupAligner::anchors(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b) {
    std::map<std::string, std::vector<std::size_t>> by_a, by_b;
    for (std::size_t i = 0; i < a.size(); ++i) by_a[a[i].paragraph].push_back(i);
    for (std::size_t j = 0; j < b.size(); ++j) by_b[b[j].paragraph].push_back(j);
    std::vector<Anchor> found;
    for (const auto& [paragraph, source] : by_a) {
        auto target = by_b.find(paragraph);
        if (target == by_b.end() || paragraph.empty()) continue;
        if (source.size() != 1 || target->second.size() != 1) continue;
        std::size_t i = source.front(), j = target->second.front();
        if (!a[i].character.empty() && a[i].character == b[j].character && a[i].ordinal == b[j].ordinal)
            found.push_back({i, j});
    }
    // With anchors in source order, the targets must rise strictly. One crossing, such as (0, 2)
    // and (1, 1), discards them all, since region() cuts both sides at each anchor and needs
    // ranges that run forward.
    std::sort(found.begin(), found.end());
    for (std::size_t k = 1; k < found.size(); ++k)
        if (found[k].second <= found[k - 1].second) return {};
    return found;
}

// Maps source runs to target runs when both sides show the same sequence of speakers. Runs 1, 1, 3
// spoken by A, A, B against runs 2, 4 spoken by A, B give 1 to 2 and 3 to 4. A different length,
// an unknown speaker or one mismatch gives an empty map, so no match gains support from it.
Turns CoarseGroupAligner::turns(const std::vector<CoarseUnit>& a, const std::vector<CoarseUnit>& b) {
    auto pairs_of = [](const std::vector<CoarseUnit>& units) {
        std::vector<std::pair<std::int64_t, std::string>> out;
        // Repeated units of a run collapse to one entry per run and speaker, so the number of
        // units in a turn may differ between the sides.
        std::set<std::pair<std::int64_t, std::string>> seen;
        for (const auto& unit : units)
            if (seen.insert({unit.run, unit.character}).second) out.push_back({unit.run, unit.character});
        return out;
    };
    auto left = pairs_of(a);
    auto right = pairs_of(b);
    if (left.size() != right.size()) return {};
    for (std::size_t k = 0; k < left.size(); ++k)
        if (left[k].second.empty() || left[k].second != right[k].second) return {};
    Turns out;
    for (std::size_t k = 0; k < left.size(); ++k) out[left[k].first] = right[k].first;
    return out;
}

std::vector<CoarseGroup> CoarseGroupAligner::region(const std::vector<CoarseUnit>& a,
                                                    const std::vector<CoarseUnit>& b) const {
    // Counted before the split at anchors, so whole-run and unique-speaker tests in span() see the
    // full region.
    Counts run_a, run_b;
    RoleCounts role_a, role_b;
    for (const auto& unit : a) {
        ++run_a[unit.run];
        ++role_a[unit.character];
    }
    for (const auto& unit : b) {
        ++run_b[unit.run];
        ++role_b[unit.character];
    }
    // Positions compared as integers where both sides have units; an empty
    // side counts as infinitely late.
    bool source_first;
    if (a.empty()) source_first = b.empty();
    else if (b.empty()) source_first = true;
    else {
        // The lowest position is searched for because the units need not be sorted by position; a
        // tie counts as source first.
        std::int64_t low_a = a.front().position, low_b = b.front().position;
        for (const auto& unit : a) low_a = std::min(low_a, unit.position);
        for (const auto& unit : b) low_b = std::min(low_b, unit.position);
        source_first = low_a <= low_b;
    }
    std::optional<Turns> turn_map = turns(a, b);
    std::vector<Anchor> stops = anchors(a, b);
    // The end of both sides serves as a last stop, so the stretch after the final anchor goes
    // through the same loop. With anchor (2, 1) and 5 source units, the source stretches are [0,
    // 2) and [3, 5).
    stops.push_back({a.size(), b.size()});
    std::vector<CoarseGroup> out;
    std::size_t start_a = 0, start_b = 0;
    for (const auto& [i, j] : stops) {
        auto groups = span(pick(a, start_a, i), pick(b, start_b, j), run_a, run_b, role_a, role_b, source_first,
                           turn_map);
        for (const auto& group : groups) {
            CoarseGroup shifted;
            // span() numbers units from the start of its stretch, so the offset is added to get
            // indices within the region.
            for (auto k : group.source) shifted.source.push_back(k + start_a);
            for (auto k : group.target) shifted.target.push_back(k + start_b);
            out.push_back(std::move(shifted));
        }
        // True for real anchors only, as the closing stop has i equal to a.size(). The anchor
        // itself is emitted between the two stretches it separates and marked as anchored.
        if (i < a.size()) out.push_back({{i}, {j}, true});
        start_a = i + 1;
        start_b = j + 1;
    }
    return out;
}

// Aligns region by region, so units of different regions cannot meet in one group. Groups come out
// by ascending region number, which need not be the order of the input.
std::vector<CoarseGroup> CoarseGroupAligner::legacy_align(const std::vector<CoarseUnit>& a,
                                                          const std::vector<CoarseUnit>& b) const {
    // Regions are gathered from both sides, so one found on a single side still yields its units
    // as one-sided groups and no unit is lost.
    std::set<std::int64_t> regions;
    for (const auto& unit : a) regions.insert(unit.region);
    for (const auto& unit : b) regions.insert(unit.region);
    std::vector<CoarseGroup> out;
    for (std::int64_t number : regions) {
        std::vector<std::size_t> a_ids, b_ids;
        std::vector<CoarseUnit> left, right;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].region == number) {
                // a_ids and left grow together: entry k of a_ids is the input index of left[k],
                // which the mapping below uses to restore the caller's indices.
                a_ids.push_back(i);
                left.push_back(a[i]);
            }
        for (std::size_t j = 0; j < b.size(); ++j)
            if (b[j].region == number) {
                b_ids.push_back(j);
                right.push_back(b[j]);
            }
        for (const auto& group : region(left, right)) {
            CoarseGroup mapped;
            for (auto k : group.source) mapped.source.push_back(a_ids.at(k));
            for (auto k : group.target) mapped.target.push_back(b_ids.at(k));
            // The flag has to be copied by hand, because mapped starts out as not anchored.
            mapped.anchored = group.anchored;
            out.push_back(std::move(mapped));
        }
    }
    return out;
}

}  // namespace leafmill::bilingual::group_aligner
