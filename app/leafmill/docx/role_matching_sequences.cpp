// Alias suggestion, turn alignment and the matching of two speaking sequences
// and of the two scripts of one induction.
#include "app/leafmill/docx/role_matching.h"

#include "app/leafmill/linear_sum_assignment.h"
#include "app/leafmill/numeric.h"
#include "app/leafmill/pinyin.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace leafmill::docx::role_matching {

using role_induction::InducedRole;
using role_induction::RoleInduction;

// ---- aliases ------------------------------------------------------------------------------

std::int64_t _edits(std::u32string_view a, std::u32string_view b) {
    // Only two rows are kept: previous[j] is the cost of turning the first i - 1 characters of a
    // into the first j of b. The starting row is the cost of pure insertion, so an empty a gives
    // b.size().
    std::vector<std::int64_t> previous(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<std::int64_t>(j);
    std::vector<std::int64_t> row(b.size() + 1);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        // The finished row becomes previous and the old one is overwritten in the next round.
        // After the last swap the answer therefore lies in previous, not in row.
        std::swap(previous, row);
    }
    return previous[b.size()];
}

namespace {

// Splits at whitespace. Runs of whitespace and blanks at either end give no empty words, so the
// word counts compared in suggest_aliases are real ones.
std::vector<Label> words_of(const Label& t) {
    std::vector<Label> out;
    Label piece;
    for (const char32_t c : t) {
        if (text::is_whitespace(c)) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) out.push_back(piece);
    return out;
}

}  // namespace

// Tries three reasons for each label in a fixed order: equal folds, then a near spelling, then a
// shortened name. The first that applies wins, and a label gets at most one suggestion.
std::vector<AliasSuggestion> suggest_aliases(const RoleInduction& induction, const MatchingPolicy& policy) {
    std::vector<const InducedRole*> roles;
    for (const auto& r : induction.roles) {
        if (r.script == "alpha" || r.script == "cjk") roles.push_back(&r);
    }
    std::map<Label, AliasSuggestion> out;
    std::vector<const InducedRole*> visit = roles;
    // The rarest labels are visited first, with ties broken by label, so a rare form is folded
    // into a frequent one and the result does not depend on the order of induction.roles.
    std::stable_sort(visit.begin(), visit.end(), [](const InducedRole* a, const InducedRole* b) {
        return std::tie(a->lines, a->label) < std::tie(b->lines, b->label);
    });
    for (const auto* r : visit) {
        std::vector<const InducedRole*> others;
        for (const auto* o : roles) {
            // A label that is already an alias can no longer serve as a canonical form. This
            // prevents two labels with equal line counts from pointing at each other: the first
            // one visited becomes the alias and then drops out of the choice for the second.
            if (o->script == r->script && o->label != r->label && out.count(o->label) == 0) others.push_back(o);
        }
        const Label fold = _fold(r->label);
        const InducedRole* canonical = nullptr;
        for (const auto* o : others) {
            // A label with fewer lines than r is never its canonical form. Among the rest the one
            // with the most lines wins, and the greater label on a tie.
            if (_fold(o->label) != fold || o->lines < r->lines) continue;
            if (!canonical || std::tie(o->lines, o->label) > std::tie(canonical->lines, canonical->label)) canonical = o;
        }
        if (canonical) {
            out[r->label] = AliasSuggestion{r->label, canonical->label, "case"};
            continue;
        }
        // The two looser tests below are only for labels seen at most once. A label that recurs is
        // taken as a role of its own unless its fold equals another's.
        if (r->lines > 1) continue;
        std::vector<const InducedRole*> recurrent;
        for (const auto* o : others) {
            if (o->lines >= 2) recurrent.push_back(o);
        }
        std::vector<const InducedRole*> spelling;
        const bool long_enough =
            r->script == "alpha" || static_cast<std::int64_t>(r->label.size()) >= policy.cjk_spelling_min_length;
        for (const auto* o : recurrent) {
            if (!long_enough) break;
            // The cast rounds down, so the allowance grows in steps. With the default ratio of
            // 0.15, a label of 6 characters allows 0 edits, one of 7 allows 1 (1.05) and one of 14
            // allows 2 (2.1). Beyond that spelling_max_edits is the cap.
            const auto ratio_bound = static_cast<std::int64_t>(policy.spelling_ratio * static_cast<double>(o->label.size()));
            if (_edits(fold, _fold(o->label)) <= std::min(policy.spelling_max_edits, ratio_bound)) spelling.push_back(o);
        }
        // Only a single candidate is accepted. With two or more near spellings the choice would be
        // arbitrary, so the label goes on to the shortened test instead.
        if (spelling.size() == 1) {
            out[r->label] = AliasSuggestion{r->label, spelling.front()->label, "spelling"};
            continue;
        }
        const std::vector<Label> words = words_of(fold);
        std::vector<const InducedRole*> shortened;
        for (const auto* o : recurrent) {
            const std::vector<Label> theirs = words_of(_fold(o->label));
            // The other label must have strictly more words. This also keeps the iterator
            // arithmetic below in range, since theirs.end() - words.size() then cannot pass
            // theirs.begin().
            if (theirs.size() <= words.size()) continue;
            // Whole words are compared at either end: "smith" and "john" both fit "john smith",
            // while "smi" does not, and neither does a word from the middle of a longer name.
            const bool suffix = std::equal(words.begin(), words.end(), theirs.end() - static_cast<std::ptrdiff_t>(words.size()));
            const bool prefix = std::equal(words.begin(), words.end(), theirs.begin());
            if (suffix || prefix) shortened.push_back(o);
        }
        if (shortened.size() == 1 && r->script == "alpha") {
            out[r->label] = AliasSuggestion{r->label, shortened.front()->label, "shortened"};
        }
    }
    std::vector<AliasSuggestion> result;
    for (const auto& [label, s] : out) result.push_back(s);
    // The map yields its entries by label alone, so they are sorted again to bring all aliases of
    // one canonical label together.
    std::stable_sort(result.begin(), result.end(), [](const AliasSuggestion& a, const AliasSuggestion& b) {
        return std::tie(a.canonical, a.label) < std::tie(b.canonical, b.label);
    });
    return result;
}

// ---- alignment ----------------------------------------------------------------------------

std::vector<std::pair<std::size_t, std::size_t>> _align(const std::vector<std::size_t>& a,
                                                        const std::vector<std::size_t>& b, const Matrix& score,
                                                        double gap) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n == 0 || m == 0) return {};
    // Both sizes are widened to 64 bits before multiplying, so the product is not cut short where
    // size_t is narrower. The check must come before moves is allocated, which takes one byte per
    // cell. 8192 x 8192 turns is exactly the limit and still passes.
    if (static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(m) > MAX_ALIGNMENT_CELLS) {
        throw AlignmentTooLarge("turn alignment of " + std::to_string(n) + " x " + std::to_string(m) +
                                " turns exceeds its cell limit");
    }
    // Row by row; every cell follows the same rule as a diagonal sweep, so
    // scores and moves are the same. Moves: 0 match, 1 up, 2 left.
    std::vector<std::uint8_t> moves(n * m);
    std::vector<double> previous(m + 1);
    std::vector<double> row(m + 1);
    // The borders hold the cost of skipping every turn so far, which makes the alignment global:
    // unmatched turns at the start are charged like those in the middle.
    for (std::size_t j = 0; j <= m; ++j) previous[j] = gap * static_cast<double>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = gap * static_cast<double>(i);
        const auto& scores = score.at(a[i - 1]);
        for (std::size_t j = 1; j <= m; ++j) {
            const double diagonal = previous[j - 1] + scores.at(b[j - 1]);
            const double up = previous[j] + gap;
            const double left = row[j - 1] + gap;
            // The strict comparisons settle ties in favour of a match, then up. With a = {0}, b =
            // {0, 0}, a score of 1 and a gap of -0.2, the last cell gets 0.8 both from a match and
            // from the left. The match wins, so the second turn of b is the one paired.
            const bool from_up = up > diagonal;
            const double best = from_up ? up : diagonal;
            const bool from_left = left > best;
            row[j] = from_left ? left : best;
            moves[(i - 1) * m + (j - 1)] = from_left ? 2 : (from_up ? 1 : 0);
        }
        std::swap(previous, row);
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t i = n;
    std::size_t j = m;
    // Walks back from the last cell, so pairs come out last first. Once either sequence is used
    // up, the turns left in the other are all gaps and there is nothing more to record.
    while (i > 0 && j > 0) {
        const std::uint8_t move = moves[(i - 1) * m + (j - 1)];
        if (move == 0) {
            pairs.emplace_back(a[i - 1], b[j - 1]);
            --i;
            --j;
        } else if (move == 1) {
            --i;
        } else {
            --j;
        }
    }
    return pairs;
}

std::vector<double> _quantiles(std::vector<double> values, std::int64_t k) {
    std::sort(values.begin(), values.end());
    const auto n = static_cast<std::int64_t>(values.size());
    std::vector<double> out;
    for (std::int64_t i = 0; i < k; ++i) {
        // Since i < k, i * n / k stays below n. Fewer values than k simply repeat: with n = 3 and
        // k = 4 the indices are 0, 0, 1, 2. Every role thus gets a profile of the same length
        // however often it speaks. An empty input makes the index -1, and at() throws.
        const std::int64_t index = std::min(n - 1, i * n / k);
        out.push_back(values.at(static_cast<std::size_t>(index)));
    }
    return out;
}

// ---- speaking-sequence matching -----------------------------------------------------------------

Label _sound(const Label& label) {
    if (std::any_of(label.begin(), label.end(), [](char32_t c) { return is_cjk(c); })) {
        const auto pieces = hanzi_to_pinyin(label);
        if (!pieces) return label;
        Label out;
        // The syllables are joined without separators, so that the result can be compared
        // character by character with the letters of a name in the other script.
        for (const auto& p : *pieces) out += p;
        return out;
    }
    Label out;
    for (const char32_t c : _fold(label)) {
        if (text::is_letter(c)) out.push_back(c);
    }
    return out;
}

namespace {

// Longest common run of x[alo:ahi] and y[blo:bhi] through the index of y,
// extended over characters left out of the index.
struct Matcher {
    // The texts are held by reference, so both labels must outlive the matcher.
    const Label& x;
    const Label& y;
    std::map<char32_t, std::vector<std::size_t>> index;

    Matcher(const Label& a, const Label& b) : x(a), y(b) {
        // Positions are stored in rising order. longest relies on this when it stops at the first
        // position past bhi.
        for (std::size_t j = 0; j < y.size(); ++j) index[y[j]].push_back(j);
        // In long texts a very frequent character cannot start a run.
        if (y.size() >= 200) {
            // The limit grows with the text: at 200 characters it is 3, so a character that occurs
            // 4 times or more in y is dropped from the index.
            const std::size_t popular = y.size() / 100 + 1;
            std::erase_if(index, [&](const auto& entry) { return entry.second.size() > popular; });
        }
    }

    std::tuple<std::size_t, std::size_t, std::size_t> longest(std::size_t alo, std::size_t ahi, std::size_t blo,
                                                              std::size_t bhi) const {
        std::size_t besti = alo;
        std::size_t bestj = blo;
        std::size_t bestsize = 0;
        // lengths[j] is the length of the common run that ends at the previous character of x and
        // at y[j]. Only one row is needed, because a run grows solely from the cell diagonally
        // before it.
        std::map<std::size_t, std::size_t> lengths;
        for (std::size_t i = alo; i < ahi; ++i) {
            std::map<std::size_t, std::size_t> next;
            const auto it = index.find(x[i]);
            if (it != index.end()) {
                for (const std::size_t j : it->second) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    const auto before = lengths.find(j - 1);
                    const std::size_t k = (j > 0 && before != lengths.end() ? before->second : 0) + 1;
                    next[j] = k;
                    // Being strict, this keeps the first run found among those of equal length.
                    if (k > bestsize) {
                        besti = i + 1 - k;
                        bestj = j + 1 - k;
                        bestsize = k;
                    }
                }
            }
            lengths = std::move(next);
        }
        // Characters dropped from the index break runs in the search above, so the best run is
        // widened here by direct comparison, first backwards and then forwards, without leaving
        // the given ranges.
        while (besti > alo && bestj > blo && x[besti - 1] == y[bestj - 1]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && x[besti + bestsize] == y[bestj + bestsize]) {
            ++bestsize;
        }
        return {besti, bestj, bestsize};
    }

    // Takes the longest common run, then does the same with what lies to the left of it in both
    // texts and what lies to the right, and adds up the lengths. A list of pending ranges replaces
    // recursion; the order they are taken in does not affect the total.
    std::size_t matched(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
        std::size_t total = 0;
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue = {{alo, ahi, blo, bhi}};
        while (!queue.empty()) {
            const auto [a0, a1, b0, b1] = queue.back();
            queue.pop_back();
            const auto [i, j, k] = longest(a0, a1, b0, b1);
            if (k == 0) continue;
            total += k;
            if (a0 < i && b0 < j) queue.emplace_back(a0, i, b0, j);
            if (i + k < a1 && j + k < b1) queue.emplace_back(i + k, a1, j + k, b1);
        }
        return total;
    }
};

}  // namespace

double _name_ratio(const Label& x, const Label& y) {
    // Two empty texts count as equal, which also avoids dividing 0 by 0. As an example of the
    // usual case, "anna" and "hanna" share a run of 4, giving 2 * 4 / 9, about 0.89.
    if (x.empty() && y.empty()) return 1.0;
    const Matcher matcher(x, y);
    const auto m = static_cast<double>(matcher.matched(0, x.size(), 0, y.size()));
    return 2.0 * m / static_cast<double>(x.size() + y.size());
}

namespace {

// Blocked pairwise summation (eight running sums per block of up to 128
// values, halves above that): the order a numeric-array mean adds in, so the
// prior keeps the same last bits as one.
double pairwise_sum(const double* a, std::size_t n) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        // Full groups of eight go into the running sums and the rest is added singly at the end.
        // For 20 values, the default number of quantiles, 16 go through the sums and the last 4
        // follow one by one. Any other grouping could change the last bits.
        for (; i < n - (n % 8); i += 8) {
            for (std::size_t j = 0; j < 8; ++j) r[j] += a[i + j];
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t half = n / 2;
    // The left half is cut to a multiple of 8 so that its blocks stay whole: 300 values split into
    // 144 and 156.
    half -= half % 8;
    return pairwise_sum(a, half) + pairwise_sum(a + half, n - half);
}

double greatest(const Matrix& m) {
    double best = -std::numeric_limits<double>::infinity();
    for (const auto& row : m) {
        for (const double v : row) best = std::max(best, v);
    }
    return best;
}

}  // namespace

std::vector<RolePair> match_sequences(const std::vector<Label>& source, const std::vector<Label>& target,
                                      const MatchingPolicy& policy) {
    // The sets drop repeats and fix the order by code point. The matrix indices used from here on
    // therefore depend only on which labels occur.
    const std::set<Label> a_set(source.begin(), source.end());
    const std::set<Label> b_set(target.begin(), target.end());
    const std::vector<Label> a_roles(a_set.begin(), a_set.end());
    const std::vector<Label> b_roles(b_set.begin(), b_set.end());
    if (a_roles.empty() || b_roles.empty()) return {};
    std::map<Label, std::size_t> a_index;
    std::map<Label, std::size_t> b_index;
    for (std::size_t i = 0; i < a_roles.size(); ++i) a_index[a_roles[i]] = i;
    for (std::size_t j = 0; j < b_roles.size(); ++j) b_index[b_roles[j]] = j;

    const auto profiles = [](const std::vector<Label>& seq, const std::map<Label, std::size_t>& index) {
        std::vector<std::vector<double>> out(index.size());
        const double length = static_cast<double>(std::max<std::size_t>(1, seq.size()));
        // A turn's position is scaled to its own sequence, from 0 up to but not including 1, so
        // scripts of different lengths can be compared. A role speaking at turns 0 and 5 of 10
        // gets 0.0 and 0.5. Each list has at least one entry, as _quantiles requires.
        for (std::size_t t = 0; t < seq.size(); ++t) out[index.at(seq[t])].push_back(static_cast<double>(t) / length);
        return out;
    };
    const auto pa = profiles(source, a_index);
    const auto pb = profiles(target, b_index);
    const std::int64_t k = policy.profile_quantiles;
    std::vector<std::vector<double>> qa;
    std::vector<std::vector<double>> qb;
    std::vector<Label> sound_a;
    std::vector<Label> sound_b;
    for (std::size_t i = 0; i < a_roles.size(); ++i) {
        qa.push_back(_quantiles(pa[i], k));
        sound_a.push_back(_sound(a_roles[i]));
    }
    for (std::size_t j = 0; j < b_roles.size(); ++j) {
        qb.push_back(_quantiles(pb[j], k));
        sound_b.push_back(_sound(b_roles[j]));
    }

    const std::size_t rows = a_roles.size();
    const std::size_t cols = b_roles.size();
    Matrix prior(rows, std::vector<double>(cols, 0.0));
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            std::vector<double> differences;
            for (std::int64_t q = 0; q < k; ++q) {
                differences.push_back(std::abs(qa[i][static_cast<std::size_t>(q)] - qb[j][static_cast<std::size_t>(q)]));
            }
            const double sum = pairwise_sum(differences.data(), differences.size());
            const double n_x = static_cast<double>(pa[i].size());
            const double n_y = static_cast<double>(pb[j].size());
            // Adds the mean gap between the two profiles to a penalty for unequal turn counts,
            // which is the same in either direction. With 4 turns against 2 and identical profiles
            // the distance is 0.5 * ln 2, about 0.35, and the exponential below falls from 1 to
            // about 0.1.
            const double distance = sum / static_cast<double>(k) + policy.count_weight * std::abs(std::log(n_x / n_y));
            prior[i][j] = std::exp(-distance / policy.profile_scale) + policy.name_weight * _name_ratio(sound_a[i], sound_b[j]);
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> identical;
    for (std::size_t i = 0; i < rows; ++i) {
        const auto it = b_index.find(a_roles[i]);
        if (it != b_index.end()) identical.emplace_back(i, it->second);
    }
    std::vector<std::size_t> a_seq;
    std::vector<std::size_t> b_seq;
    for (const auto& l : source) a_seq.push_back(a_index.at(l));
    for (const auto& l : target) b_seq.push_back(b_index.at(l));

    Matrix belief = prior;
    Matrix final_(rows, std::vector<double>(cols, 0.0));
    Matrix co(rows, std::vector<double>(cols, 0.0));
    // The lower bound keeps the divisions by this value and by top finite even if every entry is
    // 0.
    const double prior_top = std::max(1e-09, greatest(prior));
    // Each pass aligns the turns with the current belief and rebuilds the belief from the pairs
    // found. The first pass has only the prior to go on. co and final_ keep the values of the last
    // pass for the selection below.
    for (std::int64_t pass = 0; pass < policy.iterations; ++pass) {
        co.assign(rows, std::vector<double>(cols, 0.0));
        const double top = std::max(1e-09, greatest(belief));
        Matrix scores(rows, std::vector<double>(cols));
        for (std::size_t i = 0; i < rows; ++i) {
            // Maps the strongest belief to 1 and a belief of 0 to -1. With the default gap of
            // -0.2, skipping both turns costs 0.4, so a pair is worth matching only if its belief
            // is at least about 0.3 of the strongest.
            for (std::size_t j = 0; j < cols; ++j) scores[i][j] = 2.0 * belief[i][j] / top - 1.0;
        }
        for (const auto& [i, j] : _align(a_seq, b_seq, scores, policy.gap)) co[i][j] += 1.0;
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < cols; ++j) {
                // Matched turns are measured against the geometric mean of both turn counts, so
                // frequent roles gain nothing from size alone: 3 matches between roles of 4 and 9
                // turns give 3 / 6 = 0.5. The value is 1 only when every turn of both roles is
                // matched with the other.
                const double norm = co[i][j] / std::sqrt(static_cast<double>(pa[i].size()) * static_cast<double>(pb[j].size()));
                // The prior adds at most 0.1, enough to separate close candidates but below the
                // default acceptance threshold on its own.
                final_[i][j] = norm + 0.1 * prior[i][j] / prior_top;
            }
        }
        // Other pairs reach at most 1.1, so 2 puts a label present on both sides above them. It
        // also becomes the top of the next pass, where the other pairs can then score no more than
        // about 0.1.
        for (const auto& [i, j] : identical) final_[i][j] = std::max(final_[i][j], 2.0);
        belief = final_;
    }

    Matrix cost = final_;
    for (auto& row : cost) {
        // The assignment minimises total cost, so the scores are negated to get the greatest total
        // instead. Each role ends up in at most one pair.
        for (auto& v : row) v = -v;
    }
    const Assignment assigned = linear_sum_assignment(cost);
    if (assigned.rows.size() != assigned.cols.size()) {
        throw std::logic_error("linear sum assignment: rows and columns differ in number");
    }
    std::vector<RolePair> out;
    for (std::size_t t = 0; t < assigned.rows.size(); ++t) {
        const std::size_t i = assigned.rows[t];
        const std::size_t j = assigned.cols.at(t);
        const bool explicit_pair = a_roles.at(i) == b_roles.at(j);
        // The assignment also pairs leftovers with no support, so a pair of different labels needs
        // at least one matched turn and a sufficient score. One match between two roles of 4 turns
        // gives 0.25, so the prior must supply the missing 0.05. Equal labels pass without any
        // matched turn.
        if (explicit_pair || (co[i][j] >= 1.0 && final_[i][j] >= policy.accept)) {
            out.push_back(RolePair{a_roles[i], b_roles[j], static_cast<std::int64_t>(co[i][j]),
                                   round_half_even(std::min(final_[i][j], 2.0), 4)});
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::vector<Label>>> _script_sequences(const RoleInduction& induction,
                                                                          const std::map<Label, Label>& canonical,
                                                                          const std::set<Label>& exclude) {
    // match_roles reads these entries by position, so their order must stay alpha, then cjk.
    std::vector<std::pair<std::string, std::vector<Label>>> out = {{"alpha", {}}, {"cjk", {}}};
    for (const auto& e : induction.events) {
        // Exclusion looks at the label as it stands in the event, before it is replaced by its
        // canonical form. Excluding a canonical label thus leaves its aliases in the sequence
        // under that name.
        if (exclude.count(e.label) > 0) continue;
        for (auto& [script, labels] : out) {
            if (script != e.shape.script) continue;
            // The lookup goes one step only: a canonical label that is itself listed as an alias
            // is not followed further.
            const auto it = canonical.find(e.label);
            labels.push_back(it == canonical.end() ? e.label : it->second);
        }
    }
    return out;
}

// ---- one induction ------------------------------------------------------------------------

namespace {

std::map<Label, Label> canonical_of(const std::vector<AliasSuggestion>& aliases) {
    std::map<Label, Label> out;
    // If a label is listed twice, the later suggestion replaces the earlier one.
    for (const auto& a : aliases) out[a.label] = a.canonical;
    return out;
}

// Returns a reference either into the map or to the argument itself, so both must outlive the
// result; do not keep it when passing a temporary label.
const Label& resolved(const std::map<Label, Label>& canonical, const Label& label) {
    const auto it = canonical.find(label);
    return it == canonical.end() ? label : it->second;
}

std::map<Label, std::int64_t> counted(const std::vector<Label>& seq) {
    std::map<Label, std::int64_t> out;
    for (const auto& l : seq) ++out[l];
    return out;
}

std::int64_t count_of(const std::map<Label, std::int64_t>& counts, const Label& l) {
    const auto it = counts.find(l);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

RoleMatching match_roles(const RoleInduction& induction, const std::vector<AliasSuggestion>& aliases,
                         const std::set<Label>& exclude, const MatchingPolicy& policy) {
    const auto canonical = canonical_of(aliases);
    std::vector<Label> explicit_;
    for (const auto& r : induction.roles) {
        // Roles of mixed script are reported separately, since events of that script enter neither
        // of the two sequences.
        if (r.script == "mixed" && exclude.count(r.label) == 0) explicit_.push_back(r.label);
    }
    const auto sequences = _script_sequences(induction, canonical, exclude);
    const auto& alpha = sequences[0].second;
    const auto& cjk = sequences[1].second;
    const std::set<Label> a_set(alpha.begin(), alpha.end());
    const std::set<Label> b_set(cjk.begin(), cjk.end());
    // With one side empty there is nothing to pair: all labels of the other side are returned as
    // unmatched and none is put up for review.
    if (a_set.empty() || b_set.empty()) {
        std::vector<Label> unmatched(a_set.begin(), a_set.end());
        unmatched.insert(unmatched.end(), b_set.begin(), b_set.end());
        return RoleMatching{aliases, {}, explicit_, unmatched, {}};
    }
    const auto pairs = match_sequences(alpha, cjk, policy);
    const auto counts_a = counted(alpha);
    const auto counts_b = counted(cjk);
    std::set<Label> matched;
    for (const auto& p : pairs) {
        matched.insert(p.source);
        matched.insert(p.target);
    }
    std::vector<Label> unmatched;
    for (const auto& l : a_set) {
        if (matched.count(l) == 0) unmatched.push_back(l);
    }
    for (const auto& l : b_set) {
        if (matched.count(l) == 0) unmatched.push_back(l);
    }
    // Unmatched labels are canonical ones, so the roles are grouped by canonical label to get back
    // to the original labels behind each. The pointers refer into induction.roles.
    std::map<Label, std::vector<const InducedRole*>> members;
    for (const auto& r : induction.roles) members[resolved(canonical, r.label)].push_back(&r);
    std::vector<Label> review;
    for (const auto& role : unmatched) {
        const auto it = members.find(role);
        if (it == members.end()) continue;
        for (const auto* member : it->second) {
            // The count is that of the canonical role with its aliases pooled, so a label seen
            // once but merged into a role of five turns is not listed. Both counts are added
            // because the same label can occur in either sequence.
            if (member->tier == "shape" && count_of(counts_a, role) + count_of(counts_b, role) <= 1) {
                review.push_back(member->label);
            }
        }
    }
    return RoleMatching{aliases, pairs, explicit_, unmatched, review};
}

// Applies the same tier and count test as match_roles but without matching anything, so a role is
// listed here whether or not it would find a partner.
std::set<Label> review_candidates(const RoleInduction& induction, const std::vector<AliasSuggestion>& aliases,
                                  const std::set<Label>& exclude) {
    const auto canonical = canonical_of(aliases);
    const auto sequences = _script_sequences(induction, canonical, exclude);
    std::map<Label, std::int64_t> counts;
    for (const auto& [script, labels] : sequences) {
        for (const auto& l : labels) ++counts[l];
    }
    std::set<Label> out;
    for (const auto& r : induction.roles) {
        // A role with no entry in either sequence counts as 0 and so qualifies as well, provided
        // its tier is "shape".
        if (r.tier == "shape" && count_of(counts, resolved(canonical, r.label)) <= 1) out.insert(r.label);
    }
    return out;
}

}  // namespace leafmill::docx::role_matching
