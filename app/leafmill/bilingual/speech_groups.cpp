/*
 * Aligns source units (a) with target units (b), one region at a time. Region::run groups units
 * into speeches, joins neighbouring units into candidate texts ("beads"), and scores the beads of
 * roles found on both sides. A first dynamic programme matches speeches, and its path becomes a
 * band within which a second one, dp, pairs units. calibrate may then tune the limits from that
 * result for another dp pass. score must come first, since the later steps read the matrices and
 * the rows and cols indexes it fills. Where scoring or the path fails, the whole input goes to the
 * aligner's legacy_align.
 */
#include "app/leafmill/bilingual/speech_groups.h"
#include "app/leafmill/numeric.h"

#include "app/leafmill/bilingual/group_aligner.h"
#include "app/leafmill/bilingual/speech_groups_region.h"
#include "app/leafmill/bilingual/embedder.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>

namespace leafmill::bilingual::speech_groups {

// The boundary kinds a bead may be joined across. "text" is not among them under any policy, so
// such a boundary keeps units apart.
std::set<std::string> SpeechPolicy::crossable() const {
    std::set<std::string> out;
    if (interleave) out.insert("interleave");
    if (blank) out.insert("blank");
    if (stage) out.insert("stage");
    return out;
}

// Each switch has its own bit, so two policies that differ in one switch alone get different
// flags. A new switch needs a new bit.
std::size_t SpeechPolicyHash::operator()(const SpeechPolicy& p) const {
    std::size_t flags = (p.interleave ? 1u : 0u) | (p.blank ? 2u : 0u) | (p.stage ? 4u : 0u) | (p.ratio ? 8u : 0u) |
                        (p.threshold ? 16u : 0u) | (p.position ? 32u : 0u);
    return std::hash<std::int64_t>{}(p.max_side) * 131 + flags;
}

namespace {

// Compensated (Neumaier) sum in index order: the same inputs give the same
// bits whatever the vector length.
double neumaier_dot(const std::vector<float>& x, const std::vector<float>& y) {
    double sum = 0.0, compensation = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double term = static_cast<double>(x[k]) * static_cast<double>(y[k]);
        const double t = sum + term;
        // Recovers what the addition rounded away, taking it from the smaller operand. For the
        // terms 1e16, 1 and -1e16 a plain sum gives 0; here the lost 1 is held in compensation and
        // the result is 1.
        if (std::fabs(sum) >= std::fabs(term)) compensation += (sum - t) + term;
        else compensation += (term - t) + sum;
        sum = t;
    }
    return sum + compensation;
}

}  // namespace

// The encoder is set just for the default scorer; a null encoder is the sign, throughout this
// class, that the aligner's own scorer does the work.
Similarity::Similarity(const CoarseGroupAligner& aligner) : scorer(aligner.scorer) {
    if (aligner.uses_default_scorer()) encoder = get_embedder();
}

// A custom scorer counts as semantic; the embedder does so with the "onnx" backend alone.
bool Similarity::semantic() const { return !encoder || encoder->backend() == "onnx"; }

// The cache is keyed by the encoder's input key, so texts with the same key share one vector.
std::u32string Similarity::key(const std::string& text_value) const {
    std::u32string chars = text::to_u32(text_value);
    return encoder ? encoder->input_key(chars) : chars;
}

// Scores each text of a against each of b. With an encoder, the texts not yet cached go out in one
// batch, and the matrix is then computed from cached vectors; the flag in the result tells whether
// the scores can be relied on as semantic.
group_aligner::ScorerResult Similarity::matrix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // An empty side needs no scoring and must not count as a failure, hence the true flag.
    if (a.empty() || b.empty()) return {Matrix(a.size(), b.size()), true};
    if (!encoder) return scorer(a, b);
    std::vector<std::u32string> missing;
    std::vector<std::u32string> missing_keys;
    std::set<std::u32string> queued;
    for (const auto* side : {&a, &b})
        for (const auto& t : *side) {
            auto k = key(t);
            // The second test also drops repeats within this call: for x, y, x with an empty
            // cache, just x and y are sent.
            if (cache.count(k) || !queued.insert(k).second) continue;
            missing.push_back(text::to_u32(t));
            missing_keys.push_back(k);
        }
    if (!missing.empty()) {
        leafmill::bilingual::Matrix encoded;
        try {
            encoded = encoder->encode(missing);
        } catch (const std::exception&) {
            // Nothing is cached: a later call tries these texts again.
            return {Matrix(a.size(), b.size()), false};
        }
        // When the row count is wrong, the vectors that did arrive are cached before the error is
        // thrown below.
        const std::size_t paired = std::min(missing.size(), encoded.rows);
        for (std::size_t r = 0; r < paired; ++r) {
            std::vector<float> row(encoded.cols);
            for (std::size_t c = 0; c < encoded.cols; ++c) row[c] = encoded(r, c);
            cache[missing_keys[r]] = std::move(row);
        }
        if (encoded.rows != missing.size())
            throw std::runtime_error("the embedder returned " + std::to_string(encoded.rows) + " vectors for " +
                                     std::to_string(missing.size()) + " texts");
    }
    Matrix out(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = cache.at(key(a[i]));
        for (std::size_t j = 0; j < b.size(); ++j) {
            const auto& y = cache.at(key(b[j]));
            if (x.size() != y.size()) throw std::runtime_error("embedding vectors differ in length");
            // Maps a dot product from -1..1 to 0..1, so 0.6 becomes 0.8; the clamp takes care of
            // values that rounding pushes just outside.
            const double value = (neumaier_dot(x, y) + 1.0) / 2.0;
            // NaN stays NaN.
            out.at(i, j) = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
        }
    }
    return {std::move(out), semantic()};
}

// The aligner and the similarity are kept as pointers and must outlive the region; the units are
// owned. Ratio and threshold start at the defaults and change in calibrate alone.
Region::Region(const CoarseGroupAligner& aligner_arg, Similarity& similarity_arg, const SpeechPolicy& policy_arg,
               std::vector<CoarseUnit> a_arg, std::vector<CoarseUnit> b_arg)
    : aligner(&aligner_arg),
      similarity(&similarity_arg),
      policy(policy_arg),
      a(std::move(a_arg)),
      b(std::move(b_arg)),
      ratio(aligner_arg.mass_ratio),
      threshold(group_aligner::MIN_SEMANTIC) {
    for (const auto& anchor : CoarseGroupAligner::anchors(a, b)) anchors.insert(anchor);
    if (a.empty()) {
        source_first = b.empty();
    } else if (b.empty()) {
        source_first = true;
    } else {
        auto low = [](const std::vector<CoarseUnit>& units) {
            std::int64_t value = units.front().position;
            for (const auto& unit : units) value = std::min(value, unit.position);
            return value;
        };
        // The side holding the lowest position is taken as the one that leads, with a tie going to
        // the source; adjacent uses this to tell the expected order within a pair.
        source_first = low(a) <= low(b);
    }
}

// How far the centre of the b range lies from where the curve expects it for the centre of the a
// range. Without a curve it is 0, so the first dp pass has no position penalty. Units 2 and 3, as
// the range 2 to 4, have the centre 2.5.
double Region::deviation(IndexRange ga, IndexRange gb) const {
    if (!expected) return 0.0;
    const double x = static_cast<double>(ga.start + (ga.stop - 1)) / 2.0;
    const double y = static_cast<double>(gb.start + (gb.stop - 1)) / 2.0;
    const auto& [xs, ys] = *expected;
    double want;
    if (x <= xs.front()) {
        // Outside the known points the curve goes on with slope 1: one unit further in a means one
        // unit further in b.
        want = ys.front() + (x - xs.front());
    } else if (x >= xs.back()) {
        want = ys.back() + (x - xs.back());
    } else {
        // x lies strictly between the ends here, so points k and k + 1 both exist. With points (2,
        // 3) and (6, 11), x = 4 gives slope 2 and the expected place 7.
        std::size_t k = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
        const double slope = (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
        want = slope * (x - xs[k]) + ys[k];
    }
    return std::fabs(y - want);
}

// Near the expected position a pair may pass with the lower floor; elsewhere, or before
// calibration, the threshold holds. calibrate sets the floor no higher than the threshold.
double Region::bar(double deviation_value) const {
    if (floor && deviation_value <= POSITION_TOLERANCE) return *floor;
    return threshold;
}

// Free up to the tolerance, then growing linearly up to the cap, so that one far-off pair cannot
// cost without limit.
double Region::position_penalty(double deviation_value) {
    if (deviation_value <= POSITION_TOLERANCE) return 0.0;
    return std::min(POSITION_CAP, POSITION_WEIGHT * (deviation_value - POSITION_TOLERANCE));
}

// No value means that the two beads cannot be compared: one of them was not scored, or their roles
// differ. Callers treat this differently from a low score.
std::optional<double> Region::sim(const GroupKey& ka, const GroupKey& kb) const {
    auto row = rows.find(ka);
    auto col = cols.find(kb);
    if (row == rows.end() || col == cols.end() || row->second.first != col->second.first) return std::nullopt;
    auto matrix = matrices.find(row->second.first);
    if (matrix == matrices.end()) return std::nullopt;
    return matrix->second.at(row->second.second, col->second.second);
}

// Turns the speech matching into one range of b positions per unit of a, which keeps dp near that
// path. The bounds count units of b used up so far: a speech matched with units 4 to 6 gets lo 4
// and hi 7.
Band Region::band(const Speeches& sa, const Speeches& sb, const SpeechPairs& pairs) const {
    const std::size_t n = a.size();
    const auto m = static_cast<std::int64_t>(b.size());
    std::vector<std::int64_t> lo(n, 0), hi(n, m);
    std::int64_t consumed = 0;
    std::vector<std::size_t> pending;
    for (const auto& [left, right] : pairs) {
        std::vector<std::size_t> ua, ub;
        for (auto s : left) ua.insert(ua.end(), sa[s].begin(), sa[s].end());
        for (auto s : right) ub.insert(ub.end(), sb[s].begin(), sb[s].end());
        if (!ua.empty() && !ub.empty()) {
            const auto first = static_cast<std::int64_t>(*std::min_element(ub.begin(), ub.end()));
            const auto last = static_cast<std::int64_t>(*std::max_element(ub.begin(), ub.end()));
            // Unmatched units of a waited for their upper bound; it is the start of the next
            // matched b speech. Those with no later match keep the full length m.
            for (auto i : pending) hi[i] = first;
            pending.clear();
            for (auto i : ua) {
                lo[i] = first;
                hi[i] = last + 1;
            }
            consumed = last + 1;
        } else if (!ua.empty()) {
            for (auto i : ua) {
                // The lower bound of an unmatched speech is what the earlier pairs have already
                // used up in b.
                lo[i] = consumed;
                pending.push_back(i);
            }
        } else if (!ub.empty()) {
            consumed = static_cast<std::int64_t>(*std::max_element(ub.begin(), ub.end())) + 1;
        }
    }
    Band out;
    std::int64_t low = 0, high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Each range is widened by BAND on both sides and made non-decreasing from row to row.
        // high is settled first and low is cut to it, so no row is empty.
        high = std::max(high, std::min(m, hi[i] + BAND));
        low = std::min(std::max(low, lo[i] - BAND), high);
        out.push_back({low, high});
    }
    // The path must end with all of b used up, so the last row has to reach m.
    if (!out.empty()) out.back().second = m;
    return out;
}

// Keeps a merged group from carrying a unit that fits nothing: each single unit on either side
// needs a partner at or above the bar. With the bar at 0.5, two units scoring 0.9 and 0.3 against
// one target fail, however good their joined text is.
bool Region::supported(const GroupKey& ka, const GroupKey& kb, double bar_value) const {
    std::vector<GroupKey> a_parts, b_parts;
    for (std::size_t t = 0; t < ka.second; ++t) a_parts.push_back({ka.first + t, 1});
    for (std::size_t t = 0; t < kb.second; ++t) b_parts.push_back({kb.first + t, 1});
    auto best_of = [](const std::vector<std::optional<double>>& values) {
        // Pairs without a score are passed over; if none has one, the best is 0.
        std::optional<double> best;
        for (const auto& value : values)
            if (value && (!best || *value > *best)) best = value;
        return best ? *best : 0.0;
    };
    for (const auto& part : a_parts) {
        std::vector<std::optional<double>> values;
        for (const auto& other : b_parts) values.push_back(sim(part, other));
        if (best_of(values) < bar_value) return false;
    }
    for (const auto& part : b_parts) {
        std::vector<std::optional<double>> values;
        for (const auto& other : a_parts) values.push_back(sim(other, part));
        if (best_of(values) < bar_value) return false;
    }
    return true;
}

// A small bonus for groups whose units stand next to each other in the document with the leading
// side first. Positions 7 and 8 against 9 span 2, one less than the three units, and so count as
// contiguous. Both ranges must be non-empty.
double Region::adjacent(IndexRange ga, IndexRange gb) const {
    std::vector<std::int64_t> positions;
    for (auto i = ga.start; i < ga.stop; ++i) positions.push_back(a[i].position);
    for (auto j = gb.start; j < gb.stop; ++j) positions.push_back(b[j].position);
    const auto [low, high] = std::minmax_element(positions.begin(), positions.end());
    const bool contiguous = *high - *low == static_cast<std::int64_t>(positions.size()) - 1;
    const bool oriented = source_first ? a[ga.stop - 1].position < b[gb.start].position
                                       : b[gb.stop - 1].position < a[ga.start].position;
    return contiguous && oriented ? group_aligner::ADJACENCY_BONUS : 0.0;
}

// The gain of pairing two beads, or no value when the pair is not allowed. Both mass maps are read
// with at(), which works because a score exists only for beads that are also in the maps.
std::optional<double> Region::pair_gain(const GroupKey& ka, const GroupKey& kb,
                                        const std::map<GroupKey, std::int64_t>& mass_a,
                                        const std::map<GroupKey, std::int64_t>& mass_b) const {
    const auto [start_a, p] = ka;
    const auto [start_b, q] = kb;
    auto score = sim(ka, kb);
    if (!score) return std::nullopt;
    // Anchors count for one-to-one pairs alone. They lift the score limit below, but not the need
    // for a score.
    const bool anchored = p == 1 && q == 1 && anchors.count({start_a, start_b}) > 0;
    const IndexRange ga{start_a, start_a + p};
    const IndexRange gb{start_b, start_b + q};
    const double dev = deviation(ga, gb);
    const double needed = bar(dev);
    if (*score < needed && !anchored) return std::nullopt;
    if (p + q > 2 && !supported(ka, kb, needed)) return std::nullopt;
    // Length is judged relative to the usual ratio of the two sides: at that ratio the quotient is
    // 1, its logarithm is 0 and no penalty follows. Twice and half the ratio cost the same.
    const double mass_ratio = (static_cast<double>(mass_a.at(ka)) / static_cast<double>(mass_b.at(kb))) / ratio;
    // The terms in this order: the result must match to the last bit.
    double gain = 2.0 * (*score - threshold) - UNIT_MERGE * static_cast<double>(p + q - 2);
    gain -= group_aligner::LENGTH_WEIGHT * std::fabs(std::log(mass_ratio));
    gain += adjacent(ga, gb);
    gain += anchored ? ANCHOR_SOFT : 0.0;
    gain -= position_penalty(dev);
    return gain;
}

// Best path over cells (i, j), meaning that i units of a and j units of b are used up, limited to
// the band. Each step pairs two beads or skips one unit. No value is returned when the end cannot
// be reached within the band. Needs at least one unit in a.
std::optional<std::vector<CoarseGroup>> Region::dp(const Beads& beads_a, const Beads& beads_b,
                                                   const Band& band_rows) const {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::map<GroupKey, std::int64_t> mass_a, mass_b;
    for (const auto& [key, text] : beads_a) mass_a[key] = group_aligner::mass(text);
    for (const auto& [key, text] : beads_b) mass_b[key] = group_aligner::mass(text);
    const auto top = static_cast<std::size_t>(std::max<std::int64_t>(policy.max_side, 0));
    std::vector<std::pair<std::size_t, std::size_t>> actions;
    // A max_side below 2 also gets these actions; the two-unit beads do not exist then, so
    // pair_gain turns the merging ones down.
    if (top <= 2) {
        actions = {{1, 1}, {1, 2}, {2, 1}};
    } else {
        for (std::size_t p = 1; p <= top; ++p)
            for (std::size_t q = 1; q <= top; ++q) actions.push_back({p, q});
    }
    // Skips come last in the list, so on a tie the pairing listed earlier wins.
    actions.push_back({1, 0});
    actions.push_back({0, 1});

    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    // Row 0 stands for no unit of a used yet. It starts at 0 and shares the upper limit of the
    // first unit, so leading units of b can be skipped.
    spans.push_back({0, band_rows.at(0).second});
    for (std::size_t i = 1; i <= n; ++i) spans.push_back(band_rows.at(i - 1));
    constexpr double NEG = -std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> cost(n + 1);
    std::vector<std::vector<int>> back(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const auto width = std::max<std::int64_t>(spans[i].second - spans[i].first + 1, 0);
        cost[i].assign(static_cast<std::size_t>(width), NEG);
        back[i].assign(static_cast<std::size_t>(width), -1);
    }
    // Rows store just their own span, so an index must be tested with inside before cell turns it
    // into an offset.
    auto inside = [&](std::size_t row, std::int64_t j) { return spans[row].first <= j && j <= spans[row].second; };
    auto cell = [&](std::size_t row, std::int64_t j) -> double& {
        return cost[row][static_cast<std::size_t>(j - spans[row].first)];
    };
    if (!cost[0].empty() && inside(0, 0)) cell(0, 0) = 0.0;

    for (std::size_t i = 0; i <= n; ++i) {
        for (std::int64_t j = spans[i].first; j <= spans[i].second; ++j) {
            if (i == 0 && j == 0) continue;
            double best = NEG;
            int chosen = -1;
            for (std::size_t index = 0; index < actions.size(); ++index) {
                const auto [p, q] = actions[index];
                // An action may not use more units than the cell has, and its starting cell must
                // lie in the band and be reachable. Since each action moves back at least one
                // unit, that cell has been filled already.
                if (p > i || static_cast<std::int64_t>(q) > j) continue;
                const std::int64_t pj = j - static_cast<std::int64_t>(q);
                if (!inside(i - p, pj)) continue;
                const double before = cell(i - p, pj);
                if (!std::isfinite(before)) continue;
                double gain;
                if (p == 0 || q == 0) {
                    gain = -UNIT_GAP;
                } else {
                    const GroupKey ka{i - p, p};
                    const GroupKey kb{static_cast<std::size_t>(pj), q};
                    auto paired = pair_gain(ka, kb, mass_a, mass_b);
                    if (!paired) continue;
                    gain = *paired;
                }
                const double value = before + gain;
                // The margin keeps rounding noise from deciding between equal paths: a later
                // action must be better by more than 1e-12.
                if (value > best + 1e-12) {
                    best = value;
                    chosen = static_cast<int>(index);
                }
            }
            cell(i, j) = best;
            back[i][static_cast<std::size_t>(j - spans[i].first)] = chosen;
        }
    }
    const auto end_j = static_cast<std::int64_t>(m);
    if (!inside(n, end_j) || !std::isfinite(cell(n, end_j))) return std::nullopt;
    std::vector<CoarseGroup> groups;
    std::size_t i = n;
    std::int64_t j = end_j;
    // Walks back from the end through the chosen actions. At (5, 7) the action {1, 2} yields
    // source unit 4 with target units 5 and 6, and goes on at (4, 5). The groups come out last
    // first, hence the reversal.
    while (i > 0 || j > 0) {
        const int index = back[i][static_cast<std::size_t>(j - spans[i].first)];
        const auto [p, q] = actions.at(static_cast<std::size_t>(index));
        CoarseGroup group;
        for (std::size_t k = i - p; k < i; ++k) group.source.push_back(k);
        for (auto k = static_cast<std::size_t>(j) - q; k < static_cast<std::size_t>(j); ++k) group.target.push_back(k);
        groups.push_back(std::move(group));
        i -= p;
        j -= static_cast<std::int64_t>(q);
    }
    std::reverse(groups.begin(), groups.end());
    return groups;
}

namespace {

using leafmill::median;

// Linear interpolation between order statistics; NaN when a sample is NaN.
double quantile(std::vector<double> values, double q) {
    // NaN has to be caught before sorting, because it breaks the ordering that std::sort requires.
    // The list must not be empty.
    for (double v : values)
        if (std::isnan(v)) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    // For eight values and q = 0.9, h is 6.3: the result lies three tenths of the way from the
    // seventh to the eighth smallest.
    const double h = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(h));
    const auto above = static_cast<std::size_t>(std::ceil(h));
    const double t = h - static_cast<double>(below);
    const double lo = values[below], hi = values[above];
    const double diff = hi - lo;
    return t >= 0.5 ? hi - diff * (1.0 - t) : lo + diff * t;
}

// NaN passes through unchanged.
double clamp_range(double value, std::pair<double, double> range) {
    if (value < range.first) return range.first;
    if (value > range.second) return range.second;
    return value;
}

struct Neumaier {
    double total = 0.0;
    double comp = 0.0;
    void add(double x) {
        const double t = total + x;
        comp += std::fabs(total) >= std::fabs(x) ? (total - t) + x : (x - t) + total;
        total = t;
    }
    // After an infinite term the compensation becomes NaN; it is then left out, so that the total
    // stays infinite.
    double result() const { return comp != 0.0 && std::isfinite(comp) ? total + comp : total; }
};

}  // namespace

// Rounds by printing and parsing again, so 0.4567 becomes 0.457. It serves the reported
// calibration values; the calculation goes on with the unrounded ones.
double round3(double value) {
    if (!std::isfinite(value)) return value;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return std::strtod(buffer, nullptr);
}

// The mean of each column over the rows: {1, 4} and {3, 8} give {2, 6}. The rows must be at least
// as long as the first one.
std::vector<double> compensated_mean(const std::vector<std::vector<double>>& values,
                                     const std::optional<std::vector<std::vector<bool>>>& valid) {
    if (values.empty()) return {};
    const std::size_t columns = values.front().size();
    std::vector<double> out(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        // The first row is counted whatever the mask says; the mask applies from the second row
        // on. Adding 0.0 turns a negative zero into a plain one.
        double total = 0.0 + values[0][c];
        double comp = 0.0;
        std::size_t count = 1;
        for (std::size_t k = 1; k < values.size(); ++k) {
            const double x = values[k][c];
            const double t = total + x;
            const double step = std::fabs(total) >= std::fabs(x) ? (total - t) + x : (x - t) + total;
            if (!valid || (*valid)[k][c]) {
                total = t;
                comp += step;
                ++count;
            }
        }
        if (!valid) count = values.size();
        const double result = comp != 0.0 && std::isfinite(comp) ? total + comp : total;
        out[c] = result / static_cast<double>(count);
    }
    return out;
}

// The value of matching speeches grows with their size and with the affinity above MIN_SEMANTIC.
// Size 2 at an affinity 0.1 above it gives 2 * 1.2 = 2.4, before the merge cost and the anchor
// bonus.
std::vector<double> speech_gain(const std::vector<double>& size, const std::vector<double>& affinity, int merged,
                                const std::vector<bool>& anchored) {
    std::vector<double> out(size.size());
    for (std::size_t k = 0; k < size.size(); ++k) {
        const double d = affinity[k] - group_aligner::MIN_SEMANTIC;
        double gain = size[k] * (1.0 + 2.0 * d);
        gain = gain - SPEECH_MERGE * static_cast<double>(merged);
        out[k] = anchored[k] ? gain + ANCHOR_BONUS : gain;
    }
    return out;
}

// Puts forward one kind of move for several cells. The cell changes just for a clear improvement,
// so on a tie the earlier offer stays, and the order of the calls in match_speeches is an order of
// preference. A NaN value loses the comparison.
void offer(std::vector<double>& best, std::vector<std::uint8_t>& move, const std::vector<std::int64_t>& cells,
           const std::vector<double>& values, std::uint8_t code) {
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const auto c = static_cast<std::size_t>(cells[k]);
        if (values[k] > best[c] + 1e-12) {
            best[c] = values[k];
            move[c] = code;
        }
    }
}

// Adds the moves that skip a speech of b. They run along the row itself, so they come after the
// other moves have filled it. With best {0, -9, -9} and gaps {-1, -1} the row becomes {0, -1, -2},
// and cells 1 and 2 get move 5.
std::vector<double> left_moves(const std::vector<double>& best, const std::vector<double>& gaps,
                               std::vector<std::uint8_t>& move) {
    const std::size_t m = gaps.size();
    std::vector<double> limits(best.size());
    for (std::size_t j = 0; j < best.size(); ++j) limits[j] = best[j] + 1e-12;
    std::vector<std::size_t> starts;
    for (std::size_t j = 1; j <= m; ++j)
        if (best[j - 1] + gaps[j - 1] > limits[j]) starts.push_back(j);
    if (starts.empty()) return best;
    std::vector<double> values = best;
    std::size_t end = 0;
    for (const auto first : starts) {
        // A start that an earlier run has already covered is passed over.
        if (first <= end) continue;
        double left = values[first - 1];
        std::size_t j = first;
        while (j <= m) {
            const double value = left + gaps[j - 1];
            // The comparison is with the row as it was before any skip, plus the margin; the run
            // ends at the first cell that does better without it.
            if (!(value > limits[j])) break;
            values[j] = value;
            left = value;
            ++j;
        }
        for (std::size_t k = first; k < j; ++k) move[k] = 5;
        end = j;
    }
    return values;
}

// A speech is a run of neighbouring units with the same character, broken by a "text" boundary. A
// unit without a character stands alone. The characters X, X, none, Y give {0, 1}, {2}, {3}.
Speeches speeches(const std::vector<CoarseUnit>& units) {
    Speeches out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto& unit = units[i];
        if (!out.empty() && !unit.character.empty() && units[out.back().back()].character == unit.character &&
            !unit.boundary.count("text"))
            out.back().push_back(i);
        else
            out.push_back({i});
    }
    return out;
}

// Builds the joined texts that dp may pair, keyed by first unit and unit count. They stay within
// one speech: for the units 3, 4, 5 and max_side 2, with nothing in the way, the keys are {3,1},
// {3,2}, {4,1}, {4,2}, {5,1}.
Beads Region::beads(const std::vector<CoarseUnit>& units, const Speeches& speech_list) const {
    const auto crossable_kinds = policy.crossable();
    Beads out;
    for (const auto& speech : speech_list) {
        for (std::size_t k = 0; k < speech.size(); ++k) {
            const std::size_t s = speech[k];
            // Single units are entered whatever the policy says; calibrate and targets rely on
            // them.
            out[{s, 1}] = units[s].text;
            for (std::int64_t size = 2; size <= policy.max_side; ++size) {
                const auto count = static_cast<std::size_t>(size);
                if (k + count > speech.size()) break;
                // Just the boundary of the newly added unit needs a test, as the shorter bead has
                // passed already. A failure ends the growth, since any longer bead would contain
                // the same boundary.
                const auto& added = units[speech[k + count - 1]];
                const bool crossable_all = std::all_of(added.boundary.begin(), added.boundary.end(),
                                                       [&](const std::string& kind) {
                                                           return crossable_kinds.count(kind) > 0;
                                                       });
                if (!crossable_all) break;
                std::vector<const CoarseUnit*> parts;
                std::vector<std::size_t> indices;
                for (std::size_t t = k; t < k + count; ++t) {
                    parts.push_back(&units[speech[t]]);
                    indices.push_back(speech[t]);
                }
                if (!group_aligner::compatible_hints(parts)) break;
                out[{s, count}] = group_aligner::joined_text(units, indices);
            }
        }
    }
    return out;
}

// Scores the beads role by role, for roles that occur on both sides. Units with another role or
// none get no row or column, so sim has no value for them and dp can just skip them. Returns false
// as soon as one matrix is not semantic.
bool Region::score(const Beads& beads_a, const Beads& beads_b) {
    std::set<std::string> in_a, in_b, roles;
    for (const auto& unit : a)
        if (!unit.character.empty()) in_a.insert(unit.character);
    for (const auto& unit : b)
        if (!unit.character.empty()) in_b.insert(unit.character);
    std::set_intersection(in_a.begin(), in_a.end(), in_b.begin(), in_b.end(), std::inserter(roles, roles.end()));
    for (const auto& role : roles) {
        std::vector<GroupKey> ka, kb;
        std::vector<std::string> ta, tb;
        // The first unit's character speaks for the whole bead, because a bead does not leave its
        // speech.
        for (const auto& [key, value] : beads_a)
            if (a[key.first].character == role) {
                ka.push_back(key);
                ta.push_back(value);
            }
        for (const auto& [key, value] : beads_b)
            if (b[key.first].character == role) {
                kb.push_back(key);
                tb.push_back(value);
            }
        auto [matrix, semantic_flag] = similarity->matrix(ta, tb);
        if (!semantic_flag) return false;
        matrices[role] = std::move(matrix);
        // Remembers where each bead sits in its role's matrix; sim finds its score through these
        // two maps.
        for (std::size_t i = 0; i < ka.size(); ++i) rows[ka[i]] = {role, i};
        for (std::size_t j = 0; j < kb.size(); ++j) cols[kb[j]] = {role, j};
    }
    return true;
}

// The mean, over the side with fewer units, of each unit's best score on the other side. Three
// units against two are averaged over the two. A unit with no score at all counts as 0, and
// neither side may be empty.
double Region::affinity(const std::vector<std::size_t>& ua, const std::vector<std::size_t>& ub) const {
    const bool flipped = ua.size() > ub.size();
    const auto& small = flipped ? ub : ua;
    const auto& large = flipped ? ua : ub;
    Neumaier sum;
    for (const auto x : small) {
        std::optional<double> best;
        for (const auto y : large) {
            auto value = flipped ? sim({y, 1}, {x, 1}) : sim({x, 1}, {y, 1});
            if (value && (!best || *value > *best)) best = value;
        }
        sum.add(best ? *best : 0.0);
    }
    return sum.result() / static_cast<double>(small.size());
}

// Learns the limits from the groups of the first dp pass. Returns true when at least one value was
// set, which is what makes run try again.
bool Region::calibrate(const std::vector<CoarseGroup>& groups, const Beads& beads_a, const Beads& beads_b) {
    struct Pair {
        std::size_t i, j;
        double score;
    };
    std::vector<Pair> pairs;
    for (const auto& group : groups) {
        // One-to-one groups alone are used, because their scores and lengths belong to a single
        // pair of units.
        if (group.source.size() != 1 || group.target.size() != 1) continue;
        const std::size_t i = group.source.front(), j = group.target.front();
        if (auto value = sim({i, 1}, {j, 1})) pairs.push_back({i, j, *value});
    }
    std::vector<std::pair<std::size_t, std::size_t>> confident;
    for (const auto& pair : pairs)
        if (pair.score >= CONFIDENT) confident.push_back({pair.i, pair.j});
    // With too few confident pairs nothing is changed, and the first result stands.
    if (static_cast<std::int64_t>(confident.size()) < CALIBRATION_MIN_PAIRS) return false;

    if (policy.ratio) {
        std::vector<double> samples;
        for (const auto& [i, j] : confident)
            samples.push_back(static_cast<double>(group_aligner::mass(beads_a.at({i, 1}))) /
                              static_cast<double>(group_aligner::mass(beads_b.at({j, 1}))));
        // The median keeps a few odd lengths from moving the ratio, and the range limits it when
        // the samples as a whole are unusual.
        ratio = clamp_range(median(samples), RATIO_RANGE);
        calibration["ratio"] = round3(ratio);
    }
    std::vector<double> negative;
    const auto m = static_cast<std::int64_t>(b.size());
    // Collects scores of probably wrong pairs: each source unit against the targets some steps
    // before and after its match. Targets of another role have no score and drop out.
    for (const auto& pair : pairs)
        for (const auto shift : SHIFTS)
            for (const auto other : {static_cast<std::int64_t>(pair.j) - shift, static_cast<std::int64_t>(pair.j) + shift})
                if (0 <= other && other < m)
                    if (auto value = sim({pair.i, 1}, {static_cast<std::size_t>(other), 1})) negative.push_back(*value);
    const bool enough = negative.size() >= 8;
    if (policy.threshold && enough) {
        // The threshold is set where about nine tenths of the wrong pairs fall below it, within
        // the permitted range.
        threshold = clamp_range(quantile(negative, 0.9), THRESHOLD_RANGE);
        calibration["threshold"] = round3(threshold);
    }
    if (policy.position) {
        auto points = confident;
        std::sort(points.begin(), points.end());
        std::vector<double> offsets;
        for (const auto& [i, j] : points) offsets.push_back(static_cast<double>(j) - static_cast<double>(i));
        std::vector<std::pair<std::size_t, std::size_t>> kept;
        for (std::size_t k = 0; k < points.size(); ++k) {
            // The window holds up to five points on either side, fewer at the ends: for k = 2 of
            // 20 points it runs from 0 to 7. A pair whose offset is far from the local median is
            // left out of the curve.
            const std::size_t from = k >= 5 ? k - 5 : 0;
            const std::size_t to = std::min(points.size(), k + 6);
            const double centre = median(std::vector<double>(offsets.begin() + static_cast<std::ptrdiff_t>(from),
                                                             offsets.begin() + static_cast<std::ptrdiff_t>(to)));
            if (std::fabs(offsets[k] - centre) <= OUTLIER) kept.push_back(points[k]);
        }
        if (static_cast<std::int64_t>(kept.size()) >= CALIBRATION_MIN_PAIRS) {
            std::vector<double> xs, ys;
            double running = -std::numeric_limits<double>::infinity();
            for (const auto& [i, j] : kept) {
                xs.push_back(static_cast<double>(i));
                // The running maximum keeps the curve from falling: targets 4, 3, 6 would be
                // entered as 4, 4, 6.
                running = std::max(running, static_cast<double>(j));
                ys.push_back(running);
            }
            expected = PositionCurve{std::move(xs), std::move(ys)};
            calibration["position_points"] = static_cast<double>(kept.size());
            if (enough) {
                const double q = quantile(negative, 0.5);
                // The floor is the median of the wrong pairs, raised to the lower end of the range
                // if need be and then held at or below the threshold. The threshold must therefore
                // be settled first.
                const double r = THRESHOLD_RANGE.first > q ? THRESHOLD_RANGE.first : q;
                floor = threshold < r ? threshold : r;
                calibration["position_floor"] = round3(*floor);
            }
        }
    }
    return !calibration.empty();
}

// Gathers what match_speeches needs about one role's speeches in b. sizes, starts and units run
// parallel to speeches, and columns lists the matrix columns of their units end to end: sizes 2,
// 1, 3 give starts 0, 2, 3.
Targets Region::targets(const std::string& role, const std::vector<std::string>& role_b, const Speeches& sb,
                        const std::vector<std::int64_t>& size_b) const {
    Targets t;
    for (std::size_t j = 0; j < role_b.size(); ++j)
        if (role_b[j] == role) t.speeches.push_back(static_cast<std::int64_t>(j));
    std::int64_t start = 0;
    for (const auto j : t.speeches) {
        const auto index = static_cast<std::size_t>(j);
        t.units.push_back(sb[index]);
        t.sizes.push_back(size_b[index]);
        t.starts.push_back(start);
        start += size_b[index];
        for (const auto u : sb[index]) t.columns.push_back(static_cast<std::int64_t>(cols.at({u, 1}).second));
    }
    // Records which speeches of the role follow each other directly in b, as indexes into this
    // list: for the speeches 2, 3, 7 just index 0 is kept.
    for (std::size_t i = 0; i + 1 < t.speeches.size(); ++i)
        if (t.speeches[i + 1] - t.speeches[i] == 1) t.pairs.push_back(static_cast<std::int64_t>(i));
    const auto& matrix = matrices.at(role);
    t.has_nan = std::any_of(matrix.values.begin(), matrix.values.end(), [](double v) { return std::isnan(v); });
    return t;
}

// Precomputes for one speech of a two sets of best scores: per own unit within each target speech,
// and per target unit over the whole speech. affinities can then value merges without going back
// to the matrix.
Maxima Region::maxima(const std::vector<std::size_t>& speech, const Targets& t) const {
    Maxima out;
    out.speech = speech;
    // With a NaN in the matrix the maxima stay empty, and affinities works from the speech's units
    // instead.
    if (t.has_nan) return out;
    const auto& matrix = matrices.at(a[speech.front()].character);
    const std::size_t count = t.speeches.size();
    out.columns.assign(t.columns.size(), -std::numeric_limits<double>::infinity());
    for (const auto u : speech) {
        const std::size_t row = rows.at({u, 1}).second;
        std::vector<double> best(count, -std::numeric_limits<double>::infinity());
        for (std::size_t j = 0; j < count; ++j) {
            const auto from = static_cast<std::size_t>(t.starts[j]);
            // A speech's columns end where the next one starts; the last runs to the end of the
            // list.
            const auto to = j + 1 < count ? static_cast<std::size_t>(t.starts[j + 1]) : t.columns.size();
            for (std::size_t c = from; c < to; ++c) {
                const double value = matrix.at(row, static_cast<std::size_t>(t.columns[c]));
                best[j] = std::max(best[j], value);
                out.columns[c] = std::max(out.columns[c], value);
            }
        }
        out.rows.push_back(std::move(best));
    }
    return out;
}

// Gives the affinity of one or two speeches of a with each target speech, or with each pair of
// neighbouring ones when merged. The results follow the order of t.speeches or t.pairs. It uses
// the same rule as affinity, from the prepared maxima.
std::vector<double> Region::affinities(const std::vector<const Maxima*>& parts, const Targets& t, bool merged) const {
    std::vector<double> out;
    if (t.has_nan) {
        std::vector<std::size_t> ua;
        for (const auto* part : parts) ua.insert(ua.end(), part->speech.begin(), part->speech.end());
        if (!merged) {
            for (const auto& units : t.units) out.push_back(affinity(ua, units));
        } else {
            for (const auto p : t.pairs) {
                auto ub = t.units[static_cast<std::size_t>(p)];
                const auto& next = t.units[static_cast<std::size_t>(p) + 1];
                ub.insert(ub.end(), next.begin(), next.end());
                out.push_back(affinity(ua, ub));
            }
        }
        return out;
    }
    std::vector<std::vector<double>> unit_rows = parts.front()->rows;
    std::vector<double> columns = parts.front()->columns;
    if (parts.size() > 1) {
        // Merging two speeches of a adds the second one's units as further rows, while for each
        // target unit the better of the two scores counts.
        for (const auto& row : parts[1]->rows) unit_rows.push_back(row);
        for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = std::max(columns[c], parts[1]->columns[c]);
    }
    std::vector<std::int64_t> starts = t.starts, sizes = t.sizes;
    if (merged) {
        std::vector<std::int64_t> pair_starts, pair_sizes;
        for (auto& row : unit_rows) {
            std::vector<double> joined;
            for (const auto p : t.pairs)
                joined.push_back(std::max(row[static_cast<std::size_t>(p)], row[static_cast<std::size_t>(p) + 1]));
            row = std::move(joined);
        }
        for (const auto p : t.pairs) {
            const auto k = static_cast<std::size_t>(p);
            // Two neighbouring speeches lie end to end in columns, so the pair keeps the first
            // start and adds the sizes: starts 0 and 2 with sizes 2 and 1 become start 0, size 3.
            pair_starts.push_back(starts[k]);
            pair_sizes.push_back(sizes[k] + sizes[k + 1]);
        }
        starts = std::move(pair_starts);
        sizes = std::move(pair_sizes);
    }
    const auto n = static_cast<std::int64_t>(unit_rows.size());
    out.assign(sizes.size(), 0.0);
    const std::size_t last = columns.size() - 1;
    for (std::size_t j = 0; j < sizes.size(); ++j) {
        // Averages over the smaller side, and on equal sizes over a, just as affinity does: 2
        // units against 3 use the rows, 4 against 3 the columns.
        if (n <= sizes[j]) {
            std::vector<std::vector<double>> column;
            for (const auto& row : unit_rows) column.push_back({row[j]});
            out[j] = compensated_mean(column).front();
        } else {
            std::vector<std::vector<double>> column;
            for (std::int64_t k = 0; k < sizes[j]; ++k)
                column.push_back({columns[std::min(static_cast<std::size_t>(starts[j] + k), last)]});
            out[j] = compensated_mean(column).front();
        }
    }
    return out;
}

// Best path over whole speeches, row by row in a. It keeps the last two rows of values, as a merge
// in a looks two rows back, and the move of each cell for the way back.
SpeechPairs Region::match_speeches(const Speeches& sa, const Speeches& sb) const {
    using Moves = std::pair<std::size_t, std::size_t>;
    // A move's code is its index here plus one, with 0 meaning not set: code 3 takes two speeches
    // of a and one of b. The codes passed to offer and the 5 in left_moves must follow this order.
    static constexpr Moves MOVES[] = {{1, 1}, {1, 2}, {2, 1}, {1, 0}, {0, 1}};
    const std::size_t n = sa.size(), m = sb.size();
    std::vector<std::string> role_a, role_b;
    for (const auto& speech : sa) role_a.push_back(a[speech.front()].character);
    for (const auto& speech : sb) role_b.push_back(b[speech.front()].character);
    std::vector<std::int64_t> size_b;
    std::vector<double> gap_a, gap_b;
    // Skipping a speech costs in proportion to its units.
    for (const auto& speech : sa) gap_a.push_back(-SPEECH_GAP * static_cast<double>(speech.size()));
    for (const auto& speech : sb) {
        size_b.push_back(static_cast<std::int64_t>(speech.size()));
        gap_b.push_back(-SPEECH_GAP * static_cast<double>(speech.size()));
    }
    std::map<std::string, Targets> targets_by_role;
    for (const auto& [role, matrix] : matrices) targets_by_role.emplace(role, targets(role, role_b, sb, size_b));
    std::map<std::size_t, std::size_t> speech_a, speech_b;
    for (std::size_t s = 0; s < n; ++s)
        for (const auto u : sa[s]) speech_a[u] = s;
    for (std::size_t s = 0; s < m; ++s)
        for (const auto u : sb[s]) speech_b[u] = s;
    std::map<std::size_t, std::vector<std::size_t>> anchored;
    // Anchors are given between units; here they become links between the speeches that hold those
    // units.
    for (const auto& [x, y] : anchors) anchored[speech_a.at(x)].push_back(speech_b.at(y));

    std::vector<std::vector<std::uint8_t>> back(n + 1, std::vector<std::uint8_t>(m + 1, 0));
    // Without any speech of a, a cell can be reached just by skipping speeches of b.
    for (std::size_t j = 1; j <= m; ++j) back[0][j] = 5;
    std::vector<double> row(m + 1, 0.0);
    for (std::size_t j = 1; j <= m; ++j) row[j] = row[j - 1] + gap_b[j - 1];
    std::vector<double> before = row;
    struct Current {
        std::string role;
        Maxima maxima;
        std::vector<bool> flags;
    };
    std::optional<Current> previous;
    std::vector<std::int64_t> all_cells(m + 1);
    for (std::size_t j = 0; j <= m; ++j) all_cells[j] = static_cast<std::int64_t>(j);
    constexpr double NEG = -std::numeric_limits<double>::infinity();

    for (std::size_t i = 1; i <= n; ++i) {
        std::vector<double> best(m + 1, NEG);
        std::vector<std::uint8_t> move(m + 1, 0);
        const auto& role = role_a[i - 1];
        std::optional<Current> current;
        auto found = targets_by_role.find(role);
        // A role that is missing in b has no targets, so its speech can only be skipped.
        if (found != targets_by_role.end()) {
            const Targets& t = found->second;
            const auto& S = t.speeches;
            const auto& Z = t.sizes;
            const auto& P = t.pairs;
            std::vector<bool> flags(S.size(), false);
            auto list = anchored.find(i - 1);
            if (list != anchored.end() && !list->second.empty())
                for (std::size_t k = 0; k < S.size(); ++k)
                    flags[k] = std::find(list->second.begin(), list->second.end(),
                                         static_cast<std::size_t>(S[k])) != list->second.end();
            current = Current{role, maxima(sa[i - 1], t), flags};
            const auto own = static_cast<std::int64_t>(sa[i - 1].size());
            {
                std::vector<double> size;
                std::vector<std::int64_t> cells;
                for (std::size_t k = 0; k < S.size(); ++k) {
                    // The size is half the units of both sides together: 3 against 2 count as 2.5.
                    size.push_back(static_cast<double>(own + Z[k]) / 2.0);
                    // Cells count speeches used up, so matching speech S[k] starts from cell S[k]
                    // and ends in S[k] + 1.
                    cells.push_back(S[k] + 1);
                }
                auto gain = speech_gain(size, affinities({&current->maxima}, t, false), 0, flags);
                std::vector<double> values;
                for (std::size_t k = 0; k < S.size(); ++k) values.push_back(row[static_cast<std::size_t>(S[k])] + gain[k]);
                offer(best, move, cells, values, 1);
            }
            if (!P.empty()) {
                std::vector<double> size;
                std::vector<bool> both;
                std::vector<std::int64_t> cells;
                for (const auto p : P) {
                    const auto k = static_cast<std::size_t>(p);
                    size.push_back(static_cast<double>(own + Z[k] + Z[k + 1]) / 2.0);
                    both.push_back(flags[k] || flags[k + 1]);
                    // The second speech of the pair directly follows the first, so two cells are
                    // passed at once.
                    cells.push_back(S[k] + 2);
                }
                auto gain = speech_gain(size, affinities({&current->maxima}, t, true), 1, both);
                std::vector<double> values;
                for (std::size_t k = 0; k < P.size(); ++k)
                    values.push_back(row[static_cast<std::size_t>(S[static_cast<std::size_t>(P[k])])] + gain[k]);
                offer(best, move, cells, values, 2);
            }
            // Two speeches of a can merge when they follow each other and share the role. The
            // flags of both then run over the same target list and can be combined by index.
            if (previous && previous->role == role) {
                const auto earlier = static_cast<std::int64_t>(sa[i - 2].size());
                std::vector<double> size;
                std::vector<bool> either;
                std::vector<std::int64_t> cells;
                for (std::size_t k = 0; k < S.size(); ++k) {
                    size.push_back(static_cast<double>(earlier + own + Z[k]) / 2.0);
                    either.push_back(previous->flags[k] || flags[k]);
                    cells.push_back(S[k] + 1);
                }
                auto gain = speech_gain(size, affinities({&previous->maxima, &current->maxima}, t, false), 1, either);
                std::vector<double> values;
                // The merge uses up two speeches of a, so it starts from the row before the last
                // one.
                for (std::size_t k = 0; k < S.size(); ++k)
                    values.push_back(before[static_cast<std::size_t>(S[k])] + gain[k]);
                offer(best, move, cells, values, 3);
            }
        }
        {
            std::vector<double> values(m + 1);
            // The skip reaches each cell with a finite value, so no cell of the row is left
            // without a move for the way back.
            for (std::size_t j = 0; j <= m; ++j) values[j] = row[j] + gap_a[i - 1];
            offer(best, move, all_cells, values, 4);
        }
        auto next = left_moves(best, gap_b, move);
        // The old row has to move to before ahead of being replaced; the next merge of two
        // speeches reads it there.
        before = std::move(row);
        row = std::move(next);
        back[i] = std::move(move);
        previous = std::move(current);
    }

    SpeechPairs out;
    std::size_t i = n, j = m;
    // Follows the moves back to the origin. The pairs hold speech indexes, either side may be
    // empty, and band needs them in text order, hence the reversal.
    while (i > 0 || j > 0) {
        const auto [p, q] = MOVES[back[i][j] - 1];
        std::vector<std::size_t> left, right;
        for (std::size_t k = i - p; k < i; ++k) left.push_back(k);
        for (std::size_t k = j - q; k < j; ++k) right.push_back(k);
        out.push_back({std::move(left), std::move(right)});
        i -= p;
        j -= q;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Aligns one region; no value asks the caller to fall back.
std::optional<std::vector<CoarseGroup>> Region::run() {
    const std::size_t n = a.size(), m = b.size();
    // With one side empty there is nothing to pair, so each unit becomes a group of its own. The
    // steps below count on both sides having units.
    if (n == 0 || m == 0) {
        std::vector<CoarseGroup> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(CoarseGroup{{i}, {}, false});
        for (std::size_t j = 0; j < m; ++j) out.push_back(CoarseGroup{{}, {j}, false});
        return out;
    }
    const auto sa = speeches(a);
    const auto sb = speeches(b);
    const auto beads_a = beads(a, sa);
    const auto beads_b = beads(b, sb);
    if (!score(beads_a, beads_b)) return std::nullopt;
    const auto band_rows = band(sa, sb, match_speeches(sa, sb));
    auto groups = dp(beads_a, beads_b, band_rows);
    // Calibration needs a first result to learn from, and the second pass reuses the beads, scores
    // and band. If that pass finds no path, the first result is returned.
    if (groups && (policy.ratio || policy.threshold || policy.position) && calibrate(*groups, beads_a, beads_b)) {
        auto second = dp(beads_a, beads_b, band_rows);
        if (second && !second->empty()) return second;
    }
    return groups;
}

std::vector<CoarseGroup> align_speeches(CoarseGroupAligner& aligner, const std::vector<CoarseUnit>& a,
                                        const std::vector<CoarseUnit>& b, const SpeechPolicy& policy) {
    // One similarity serves all regions, so a text that returns in a later region is not encoded
    // again.
    Similarity similarity(aligner);
    aligner.calibration.clear();
    if (!similarity.semantic()) return aligner.legacy_align(a, b);
    std::set<std::int64_t> regions;
    for (const auto& unit : a) regions.insert(unit.region);
    for (const auto& unit : b) regions.insert(unit.region);
    std::vector<CoarseGroup> out;
    // The set yields the regions in ascending number, and the groups are appended in that order.
    for (const auto value : regions) {
        std::vector<std::size_t> a_ids, b_ids;
        std::vector<CoarseUnit> region_a, region_b;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].region == value) {
                // Remembers where each unit stood in the caller's list, since the region numbers
                // its units from 0.
                a_ids.push_back(i);
                region_a.push_back(a[i]);
            }
        for (std::size_t j = 0; j < b.size(); ++j)
            if (b[j].region == value) {
                b_ids.push_back(j);
                region_b.push_back(b[j]);
            }
        Region region(aligner, similarity, policy, std::move(region_a), std::move(region_b));
        auto groups = region.run();
        aligner.calibration.push_back(region.calibration);
        // One failed region discards the groups collected so far, and the full input is aligned
        // the old way, so the two methods are not mixed in one result.
        if (!groups) return aligner.legacy_align(a, b);
        for (const auto& group : *groups) {
            CoarseGroup mapped;
            // Translates back to the caller's indexes: if the region took units 4 and 7, its unit
            // 1 becomes 7.
            for (const auto i : group.source) mapped.source.push_back(a_ids.at(i));
            for (const auto j : group.target) mapped.target.push_back(b_ids.at(j));
            mapped.anchored = group.anchored;
            out.push_back(std::move(mapped));
        }
    }
    return out;
}

}  // namespace leafmill::bilingual::speech_groups
