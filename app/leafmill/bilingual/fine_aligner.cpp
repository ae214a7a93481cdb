/*
 * Splits each pair of aligned cues into smaller numbered pairs. Side B is cut into clauses and
 * packed into groups by length, side A is cut into sentences, and dynamic programming gives each
 * group a consecutive run of those sentences, in order. FineAligner::align passes complete pairs
 * to align_one, which normalizes both texts, returns short ones whole and runs the other steps on
 * the rest. Similarity comes from embeddings if they work, else from character n-gram vectors,
 * else from shared characters. If the partition throws, the pair is kept as one unscored shard.
 */
#include "app/leafmill/bilingual/fine_aligner.h"

#include "app/leafmill/bilingual/embedder.h"
#include "app/leafmill/log.h"
#include "app/leafmill/numeric.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>

namespace leafmill::bilingual::fine_aligner {

// Gates the n-gram stage of dp_partition_a_to_match_b. When false, a run without usable embeddings
// goes straight to the character overlap score.
const bool TFIDF_OK = true;

namespace {

constexpr const char* LOGGER = "app.leafmill.bilingual.fine_aligner";
// Marks a table cell that no valid partition reaches. It is so far below any sum of similarities
// that adding a few scores to it still leaves it under NEG / 2, the limit tested after the tables
// are filled.
constexpr double NEG = -1e9;

// Covers Unicode spaces and line breaks as well as the ASCII ones. Zero-width characters are not
// included; norm() deletes those.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string trim(const std::u32string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A run of two or more whitespace characters becomes one plain space, but a single one is kept as
// it is. So a lone newline survives and can still act as a split point, while two newlines in a
// row turn into a space.
std::u32string collapse_spaces(const std::u32string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        if (!is_space(s[i])) {
            out += s[i++];
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && is_space(s[j])) ++j;
        if (j - i >= 2) out += U' ';
        else out += s[i];
        i = j;
    }
    return out;
}

// One left-to-right sweep removing open ... close spans with neither
// bracket inside.
std::u32string remove_spans(const std::u32string& s, char32_t open, char32_t close) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == open) {
            // The scan stops at either bracket, so only an innermost span is dropped. From
            // "a(b(c)d)" one sweep leaves "a(bd)", and an opening bracket without a partner is
            // copied like any other character.
            std::size_t k = i + 1;
            while (k < s.size() && s[k] != open && s[k] != close) ++k;
            if (k < s.size() && s[k] == close) {
                i = k + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Joins the half-open range from..to, so equal bounds give an empty string. The partition relies
// on this for groups that receive no sentence.
std::u32string join(const std::vector<std::u32string>& parts, std::size_t from, std::size_t to,
                    const std::u32string& separator) {
    std::u32string out;
    for (std::size_t k = from; k < to; ++k) {
        if (k > from) out += separator;
        out += parts[k];
    }
    return out;
}

bool in(const std::set<char32_t>& set, char32_t c) { return set.count(c) > 0; }

// Compares the sets of distinct characters, so order and repeats do not count. "abc" and "bcd"
// share 2 of 4 characters and score 0.5. Two empty texts score 1.
double jaccard(const std::u32string& a, const std::u32string& b) {
    std::set<char32_t> sa(a.begin(), a.end()), sb(b.begin(), b.end());
    if (sa.empty() && sb.empty()) return 1.0;
    std::size_t common = 0;
    for (char32_t c : sa) common += sb.count(c);
    const std::size_t total = sa.size() + sb.size() - common;
    return static_cast<double>(common) / static_cast<double>(std::max<std::size_t>(1, total));
}

// Compensated sum in index order, so equal inputs give equal bits.
double neumaier(const std::vector<double>& terms) {
    double sum = 0.0, c = 0.0;
    for (double x : terms) {
        const double t = sum + x;
        // The smaller operand is the one that loses low bits in the addition, so the lost part is
        // recovered from it and gathered in c. For 1e16, 1, -1e16 a plain sum gives 0, while this
        // one gives 1.
        if (std::fabs(sum) >= std::fabs(x)) c += (sum - t) + x;
        else c += (x - t) + sum;
        sum = t;
    }
    return sum + c;
}

using Rows = std::vector<std::vector<double>>;

// Widens the values to double, so the prefix sums and norms built from them are accumulated in
// double precision.
Rows to_rows(const Matrix& m) {
    Rows out(m.rows, std::vector<double>(m.cols));
    for (std::size_t r = 0; r < m.rows; ++r)
        for (std::size_t c = 0; c < m.cols; ++c) out[r][c] = static_cast<double>(m(r, c));
    return out;
}

double norm2(const std::vector<double>& v) {
    std::vector<double> squares;
    squares.reserve(v.size());
    for (double x : v) squares.push_back(x * x);
    return std::sqrt(neumaier(squares));
}

}  // namespace

// Brings text to the form the splitters expect: NFKC first, then invisible characters out and
// special spaces made plain, and whitespace tidied last. The length limits of FineAligner are
// compared with text that has been through here.
std::u32string norm(const std::u32string& s) {
    if (s.empty()) return {};
    std::u32string t = text::nfkc(std::u32string_view(s));
    std::u32string kept;
    for (char32_t c : t) {
        // Dropping these before the spaces are collapsed matters: two spaces with a zero-width
        // character between them then form one run and shrink to one space.
        if ((c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF) continue;
        if (c == 0xA0 || c == 0x202F || c == 0x205F || c == 0x3000) c = U' ';
        kept += c;
    }
    return trim(collapse_spaces(kept));
}

// Deletes bracketed text along with its brackets, ASCII and full-width pairs separately, so an
// opening bracket of one kind is not closed by the other. It repeats until a pass changes nothing,
// which peels nested brackets from the inside out. Each pass that changes the text shortens it, so
// the loop ends.
std::u32string strip_brackets(const std::u32string& s) {
    if (s.empty()) return s;
    std::u32string current = s;
    while (true) {
        std::u32string next = remove_spans(current, U'(', U')');
        next = remove_spans(next, U'\uFF08', U'\uFF09');
        next = trim(collapse_spaces(next));
        if (next == current) return next;
        current = std::move(next);
    }
}

// Cuts after each delimiter, which stays at the end of its piece, and then merges pieces too short
// to stand alone. The result is empty when nothing but bracketed text or whitespace was given.
std::vector<std::u32string> fr_sentences(const std::u32string& text_value, std::int64_t fr_min_len) {
    const std::u32string t = strip_brackets(norm(text_value));
    if (t.empty()) return {};
    std::vector<std::u32string> raw;
    std::u32string buffer;
    for (char32_t c : t) {
        buffer += c;
        if (in(FR_P_STRONG, c) || in(FR_P_WEAK, c) || in(NL_SET, c)) {
            raw.push_back(trim(buffer));
            buffer.clear();
        }
    }
    if (!buffer.empty()) raw.push_back(trim(buffer));
    // A piece can be empty after trimming, for example when it held only a newline, and must not
    // count as a sentence.
    raw.erase(std::remove(raw.begin(), raw.end(), std::u32string()), raw.end());
    // Closing quotes alone are short whatever their number, so they rejoin the sentence they end.
    auto is_short = [&](const std::u32string& piece) {
        if (static_cast<std::int64_t>(piece.size()) < fr_min_len) return true;
        return std::all_of(piece.begin(), piece.end(), [](char32_t c) { return in(FR_QUOTES_CLOSE, c); });
    };
    std::vector<std::u32string> merged;
    // A short piece is added to the sentence before it. With none before it, it is put in front of
    // the next raw piece, which is then judged at its new length, hence the loop by index. With a
    // minimum of 10, "Oui." and "Il est parti." become the single sentence "Oui. Il est parti.". A
    // short piece with no neighbour is kept.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::u32string& piece = raw[i];
        if (!is_short(piece)) merged.push_back(piece);
        else if (!merged.empty()) merged.back() += U" " + piece;
        else if (i + 1 < raw.size()) raw[i + 1] = piece + U" " + raw[i + 1];
        else merged.push_back(piece);
    }
    return merged;
}

// Cuts side B after each delimiter in one pass and then returns stray closing quotes to the clause
// before them.
std::vector<std::u32string> zh_clauses(const std::u32string& text_value) {
    const std::u32string t = strip_brackets(norm(text_value));
    if (t.empty()) return {};
    const std::size_t n = t.size();
    std::vector<std::u32string> out;
    std::u32string buffer;
    auto flush = [&] {
        std::u32string piece = trim(buffer);
        if (!piece.empty()) out.push_back(std::move(piece));
        buffer.clear();
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t ch = t[i];
        buffer += ch;
        // Three or more dots count as one delimiter. In "好...吗" the match starts at index 1, j
        // stops at 4, two more dots are appended and i moves to 3, so the loop goes on at the last
        // character. Without the jump each remaining dot would be examined again.
        if (ch == U'.' && i + 2 < n && t[i + 1] == U'.' && t[i + 2] == U'.') {
            std::size_t j = i + 3;
            while (j < n && t[j] == U'.') ++j;
            buffer += t.substr(i + 1, j - 1 - i);
            i = j - 1;
            flush();
        } else if (in(ZH_P_STRONG, ch) || in(ZH_P_WEAK, ch) || in(NL_SET, ch)) {
            flush();
        }
    }
    // Text after the last delimiter still forms a clause.
    flush();
    std::vector<std::u32string> result;
    for (const auto& clause : out) {
        // A closing quote often follows the full stop that ended its clause and would otherwise
        // stand alone. At the very start there is no earlier clause, so the fragment stays.
        const bool fragment = clause.size() <= 2 && std::all_of(clause.begin(), clause.end(), [](char32_t c) {
                                  return in(ZH_QUOTES_CLOSE, c);
                              });
        if (fragment && !result.empty()) result.back() = trim(result.back() + clause);
        else result.push_back(clause);
    }
    return result;
}

// Packs clauses greedily in order and opens a new group when the next clause would pass max_len. A
// clause longer than max_len is not split and gets its own group. With lengths 8, 7, 14, 3 and
// limits 5 and 15, the groups measure 15, 14 and 3, and the short tail is then merged to give 15
// and 17.
std::vector<std::u32string> zh_group_by_len(const std::vector<std::u32string>& clauses, std::int64_t min_len,
                                            std::int64_t max_len) {
    if (clauses.empty()) return {};
    std::vector<std::u32string> groups;
    std::vector<std::u32string> current;
    std::int64_t cur_len = 0;
    auto close = [&] { groups.push_back(trim(join(current, 0, current.size(), U""))); };
    for (const auto& clause : clauses) {
        const auto length = static_cast<std::int64_t>(clause.size());
        if (current.empty()) {
            current = {clause};
            cur_len = length;
        } else if (cur_len + length <= max_len) {
            current.push_back(clause);
            cur_len += length;
        } else {
            close();
            current = {clause};
            cur_len = length;
        }
    }
    close();
    auto length_of = [](const std::u32string& s) { return static_cast<std::int64_t>(s.size()); };
    // Repairing a short end takes priority over max_len, so a merged group may exceed it. The tail
    // is handled before the head, and the size is tested again because the first merge may leave
    // one group, which is kept at any length.
    if (groups.size() >= 2 && length_of(groups.back()) < min_len) {
        groups[groups.size() - 2] = trim(groups[groups.size() - 2] + groups.back());
        groups.pop_back();
    }
    if (groups.size() >= 2 && length_of(groups.front()) < min_len) {
        groups[1] = trim(groups[0] + groups[1]);
        groups.erase(groups.begin());
    }
    return groups;
}

// Returns one shard per side-B group, in order, with the consecutive side-A sentences that suit it
// best. The similarity source is chosen first, then the tables are filled, and the cuts are read
// back from them.
std::vector<Shard> dp_partition_a_to_match_b(const std::vector<std::u32string>& b_groups,
                                             const std::vector<std::u32string>& a_sents) {
    const std::size_t N = b_groups.size();
    const std::size_t M = a_sents.size();
    std::vector<Shard> shards;
    if (N == 0) return shards;
    if (M == 0) {
        for (std::size_t i = 0; i < N; ++i) shards.emplace_back(static_cast<std::int64_t>(i + 1), U"", b_groups[i], 0.0);
        return shards;
    }
    auto embedder = get_embedder();
    std::optional<Rows> a_matrix, b_matrix;
    if (embedder->backend() == "onnx") {
        try {
            const std::string before = embedder->backend();
            Rows b_rows = to_rows(embedder->encode(b_groups));
            Rows a_rows = to_rows(embedder->encode(a_sents));
            // The embedder may change its backend during a call. Vectors from two different
            // backends cannot be compared, so both matrices are discarded unless the backend was
            // the same before and after encoding.
            if (before != "onnx" || embedder->backend() != "onnx")
                throw std::runtime_error("ONNX 推理过程中后端已降级");
            const std::size_t b_width = b_rows.empty() ? 0 : b_rows.front().size();
            const std::size_t a_width = a_rows.empty() ? 0 : a_rows.front().size();
            if (b_width != a_width) throw std::runtime_error("embedding 维度不一致");
            a_matrix = std::move(a_rows);
            b_matrix = std::move(b_rows);
        } catch (const std::exception&) {
            a_matrix.reset();
            b_matrix.reset();
        }
    }
    // The backend is asked again, so an embedder that switched to tfidf while encoding is picked
    // up here. If encoding failed and it still reports onnx, this stage is skipped and the
    // character overlap is used.
    if (!a_matrix && embedder->backend() == "tfidf" && TFIDF_OK) {
        std::vector<std::u32string> texts(a_sents);
        // Both sides go through one call so that their columns describe the same n-grams. The rows
        // are split again at M below.
        texts.insert(texts.end(), b_groups.begin(), b_groups.end());
        // The second round, with a lower bound of 1, runs only if the first one throws, since
        // success leaves the loop.
        for (std::size_t lo : {std::size_t(2), std::size_t(1)}) {
            try {
                Rows rows = char_ngram_tfidf(texts, lo, 4);
                for (auto& row : rows) {
                    const double length = norm2(row);
                    // A row without any weight stays zero, as dividing by its length would produce
                    // NaN.
                    if (length > 0.0)
                        for (double& x : row) x /= length;
                }
                a_matrix = Rows(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(M));
                b_matrix = Rows(rows.begin() + static_cast<std::ptrdiff_t>(M), rows.end());
                break;
            } catch (const std::exception&) {
                a_matrix.reset();
                b_matrix.reset();
            }
        }
    }

    std::function<double(std::size_t, std::size_t, std::size_t)> group_score;
    // Declared outside the branch because group_score captures both by reference and is called
    // long after the branch has ended.
    Rows prefix, b_unit;
    if (a_matrix && b_matrix) {
        const std::size_t d = a_matrix->front().size();
        prefix.assign(M + 1, std::vector<double>(d, 0.0));
        // prefix[i] is the sum of the first i sentence vectors, so the sum for sentences t to j -
        // 1 is one subtraction, whatever the length of the run.
        for (std::size_t i = 0; i < M; ++i)
            for (std::size_t c = 0; c < d; ++c) prefix[i + 1][c] = prefix[i][c] + (*a_matrix)[i][c];
        for (const auto& row : *b_matrix) {
            // The small addend keeps a zero vector divisible. Its score is then 0 and not NaN.
            const double scale = norm2(row) + 1e-12;
            std::vector<double> u(row.size());
            for (std::size_t c = 0; c < row.size(); ++c) u[c] = row[c] / scale;
            b_unit.push_back(std::move(u));
        }
        // Cosine similarity between group k and the summed vectors of sentences t to j - 1. The
        // width d is captured by value because it is local to this branch.
        group_score = [&, d](std::size_t k, std::size_t t, std::size_t j) {
            std::vector<double> s(d);
            for (std::size_t c = 0; c < d; ++c) s[c] = prefix[j][c] - prefix[t][c];
            const double scale = norm2(s) + 1e-12;
            std::vector<double> products(d);
            for (std::size_t c = 0; c < d; ++c) products[c] = (s[c] / scale) * b_unit[k][c];
            return neumaier(products);
        };
    } else {
        group_score = [&](std::size_t k, std::size_t t, std::size_t j) {
            return jaccard(b_groups[k], join(a_sents, t, j, U" "));
        };
    }

    // dp[k][j] is the best total when groups 0 to k take exactly the first j sentences, and
    // par[k][j] is the sentence at which group k then starts. Column 0 stays at NEG, as each group
    // must take at least one sentence.
    std::vector<std::vector<double>> dp(N, std::vector<double>(M + 1, NEG));
    std::vector<std::vector<std::int32_t>> par(N, std::vector<std::int32_t>(M + 1, -1));
    for (std::size_t j = 1; j <= M; ++j) {
        dp[0][j] = group_score(0, 0, j);
        par[0][j] = 0;
    }
    for (std::size_t k = 1; k < N; ++k) {
        // The break also protects the loop bound below, whose unsigned subtraction would wrap
        // around with fewer sentences than groups.
        if (M < N) break;  // no cell of these rows is in range
        // The bounds leave one sentence for each earlier and each later group. With N = 3 and M =
        // 5, group 1 can end only at j = 2 to 4.
        for (std::size_t j = k + 1; j <= M - (N - 1 - k); ++j) {
            double best = NEG;
            std::int32_t bt = -1;
            for (std::size_t t = k; t < j; ++t) {
                const double sc = dp[k - 1][t] + group_score(k, t, j);
                // The strict comparison keeps the smallest t on a tie, so equal scores give the
                // same cuts on each run.
                if (sc > best) {
                    best = sc;
                    bt = static_cast<std::int32_t>(t);
                }
            }
            dp[k][j] = best;
            par[k][j] = bt;
        }
    }
    std::vector<std::int64_t> cuts;
    const auto m = static_cast<std::int64_t>(M);
    const auto n = static_cast<std::int64_t>(N);
    // A NaN total compares false both ways: it takes the fallback as well.
    if (!(dp[N - 1][M] > NEG / 2)) {
        cuts.push_back(0);
        if (n <= m) {
            // An even split that does not look at scores, with the last group taking the
            // remainder. For 7 sentences and 3 groups the step is 2 and the cuts are 0, 2, 4, 7.
            const std::int64_t step = std::max<std::int64_t>(1, m / n);
            std::int64_t cur = 0;
            for (std::int64_t k = 1; k < n; ++k) {
                const std::int64_t max_cur = m - (n - k);
                const std::int64_t proposal = std::min(max_cur, cur + step);
                cur = std::max(cuts.back(), std::min(proposal, m));
                cuts.push_back(cur);
            }
        } else {
            // With fewer sentences than groups, the first groups take one each and the others get
            // empty text. For 2 sentences and 4 groups the cuts are 0, 1, 2, 2, 2.
            for (std::int64_t k = 1; k < n; ++k) cuts.push_back(std::min(k, m));
        }
        cuts.push_back(m);
    } else {
        std::vector<std::int64_t> starts;
        std::int64_t j = m;
        // Walks back from the last group: the start of group k is the end of group k - 1. Starts
        // are gathered last to first and so inserted in reverse. Group 0 needs no lookup because
        // it starts at 0.
        for (std::size_t k = N - 1; k >= 1; --k) {
            const std::int64_t t = par[k][static_cast<std::size_t>(j)];
            starts.push_back(t);
            j = t;
        }
        cuts.push_back(0);
        cuts.insert(cuts.end(), starts.rbegin(), starts.rend());
        cuts.push_back(m);
    }
    for (auto& c : cuts) c = std::clamp<std::int64_t>(c, 0, m);
    cuts.front() = 0;
    cuts.back() = m;
    // Holds the N + 1 cuts in non-decreasing order, so each pair of neighbours is a valid range
    // for join().
    for (std::size_t k = 1; k < cuts.size(); ++k) cuts[k] = std::max(cuts[k], cuts[k - 1]);

    for (std::size_t k = 0; k < N; ++k) {
        const auto c = static_cast<std::size_t>(cuts[k]);
        const auto c2 = static_cast<std::size_t>(cuts[k + 1]);
        // Totals accumulate along the traced path, so subtracting the total of the previous groups
        // leaves the score of group k alone.
        const double value = k == 0 ? dp[0][c2] : dp[k][c2] - dp[k - 1][c];
        shards.emplace_back(static_cast<std::int64_t>(k + 1), trim(join(a_sents, c, c2, U" ")), b_groups[k],
                            round_half_even(value, 4));
    }
    return shards;
}

// The length limits count characters as UTF-32 code points, not bytes.
FineAligner::FineAligner(std::int64_t zh_min, std::int64_t zh_max, std::int64_t skip_b, std::int64_t fr_min, bool)
    : zh_min_len(zh_min), zh_max_len(zh_max), skip_b_threshold(skip_b), fr_min_len(fr_min) {}

// Keeps the input order and leaves out pairs that lack a cue on either side, which align_one would
// reject with an exception.
std::vector<ShardedPair> FineAligner::align(const std::vector<AlignedPair>& coarse_pairs) const {
    std::vector<ShardedPair> out;
    for (const auto& pair : coarse_pairs)
        if (pair.a_cue && pair.b_cue) out.push_back(align_one(pair));
    return out;
}

ShardedPair FineAligner::align_one(const AlignedPair& pair) const {
    if (!pair.a_cue || !pair.b_cue) throw std::invalid_argument("_align_one expects non-gap aligned pair");
    const std::u32string a_text = norm(pair.a_cue->text);
    const std::u32string b_text = norm(pair.b_cue->text);
    // The full texts stored here are normalized but keep their brackets; only the split pieces
    // lose them.
    ShardedPair result(pair.seq_idx, pair.a_cue->role_display, pair.b_cue->role_display, a_text, b_text);
    // A short side B is not worth dividing and becomes one shard with both whole texts. Its score
    // is unset, which tells it apart from a shard that was scored 0.
    if (static_cast<std::int64_t>(b_text.size()) <= skip_b_threshold) {
        result.shards.emplace_back(1, a_text, b_text, std::nullopt);
        return result;
    }
    const auto groups = zh_group_by_len(zh_clauses(b_text), zh_min_len, zh_max_len);
    // No group remains when side B consists of bracketed text alone, so the count is raised to 1
    // for the branch below.
    const std::size_t count = std::max<std::size_t>(1, groups.size());
    const auto sentences = fr_sentences(a_text, fr_min_len);
    // Without side-A sentences there is nothing to partition, so each group gets an empty side A
    // and the score 0.
    if (sentences.empty()) {
        // With no group at all the one shard holds the whole side-B text.
        for (std::size_t i = 0; i < count; ++i)
            result.shards.emplace_back(static_cast<std::int64_t>(i + 1), U"", i < groups.size() ? groups[i] : b_text,
                                       0.0);
        return result;
    }
    try {
        result.shards = dp_partition_a_to_match_b(groups, sentences);
    } catch (const std::exception& e) {
        // The failure is logged with the pair's index and stays local to this pair, so align()
        // goes on with the next one.
        log::warning(LOGGER, "[FineAligner] DP 失败 (seq=" + std::to_string(pair.seq_idx) + "): " + e.what() +
                                 "，回退为整对");
        result.shards.clear();
        result.shards.emplace_back(1, a_text, b_text, std::nullopt);
    }
    return result;
}

}  // namespace leafmill::bilingual::fine_aligner
