#include "app/leafmill/bilingual/speech_groups.h"

#include "app/leafmill/bilingual/group_aligner.h"
#include "app/leafmill/bilingual/speech_groups_region.h"
#include "app/leafmill/bilingual/embedder.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace leafmill::bilingual::speech_groups {

std::set<std::string> SpeechPolicy::crossable() const {
    std::set<std::string> out;
    if (interleave) out.insert("interleave");
    if (blank) out.insert("blank");
    if (stage) out.insert("stage");
    return out;
}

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
        if (std::fabs(sum) >= std::fabs(term)) compensation += (sum - t) + term;
        else compensation += (term - t) + sum;
        sum = t;
    }
    return sum + compensation;
}

}  // namespace

Similarity::Similarity(const CoarseGroupAligner& aligner) : scorer(aligner.scorer) {
    if (aligner.uses_default_scorer()) encoder = get_embedder();
}

bool Similarity::semantic() const { return !encoder || encoder->backend() == "onnx"; }

std::u32string Similarity::key(const std::string& text_value) const {
    std::u32string chars = text::to_u32(text_value);
    return encoder ? encoder->input_key(chars) : chars;
}

group_aligner::ScorerResult Similarity::matrix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (!encoder) {
        auto result = scorer(a, b);
        return result;
    }
    std::vector<std::u32string> missing;
    std::vector<std::u32string> missing_keys;
    std::set<std::u32string> queued;
    for (const auto* side : {&a, &b})
        for (const auto& t : *side) {
            auto k = key(t);
            if (cache.count(k) || !queued.insert(k).second) continue;
            missing.push_back(text::to_u32(t));
            missing_keys.push_back(k);
        }
    if (!missing.empty()) {
        const auto encoded = encoder->encode(missing);
        for (std::size_t r = 0; r < missing.size(); ++r) {
            std::vector<float> row(encoded.cols);
            for (std::size_t c = 0; c < encoded.cols; ++c) row[c] = encoded(r, c);
            cache[missing_keys[r]] = std::move(row);
        }
    }
    Matrix out(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = cache.at(key(a[i]));
        for (std::size_t j = 0; j < b.size(); ++j) {
            const double value = (neumaier_dot(x, cache.at(key(b[j]))) + 1.0) / 2.0;
            out.at(i, j) = std::clamp(value, 0.0, 1.0);
        }
    }
    return {std::move(out), semantic()};
}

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
        source_first = low(a) <= low(b);
    }
}

double Region::deviation(IndexRange ga, IndexRange gb) const {
    if (!expected) return 0.0;
    const double x = static_cast<double>(ga.start + (ga.stop - 1)) / 2.0;
    const double y = static_cast<double>(gb.start + (gb.stop - 1)) / 2.0;
    const auto& [xs, ys] = *expected;
    double want;
    if (x <= xs.front()) {
        want = ys.front() + (x - xs.front());
    } else if (x >= xs.back()) {
        want = ys.back() + (x - xs.back());
    } else {
        std::size_t k = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
        const double slope = (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
        want = slope * (x - xs[k]) + ys[k];
    }
    return std::fabs(y - want);
}

double Region::bar(double deviation_value) const {
    if (floor && deviation_value <= POSITION_TOLERANCE) return *floor;
    return threshold;
}

double Region::position_penalty(double deviation_value) {
    if (deviation_value <= POSITION_TOLERANCE) return 0.0;
    return std::min(POSITION_CAP, POSITION_WEIGHT * (deviation_value - POSITION_TOLERANCE));
}

std::optional<double> Region::sim(const GroupKey& ka, const GroupKey& kb) const {
    auto row = rows.find(ka);
    auto col = cols.find(kb);
    if (row == rows.end() || col == cols.end() || row->second.first != col->second.first) return std::nullopt;
    auto matrix = matrices.find(row->second.first);
    if (matrix == matrices.end()) return std::nullopt;
    return matrix->second.at(row->second.second, col->second.second);
}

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
            for (auto i : pending) hi[i] = first;
            pending.clear();
            for (auto i : ua) {
                lo[i] = first;
                hi[i] = last + 1;
            }
            consumed = last + 1;
        } else if (!ua.empty()) {
            for (auto i : ua) {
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
        high = std::max(high, std::min(m, hi[i] + BAND));
        low = std::min(std::max(low, lo[i] - BAND), high);
        out.push_back({low, high});
    }
    if (!out.empty()) out.back().second = m;
    return out;
}

bool Region::supported(const GroupKey& ka, const GroupKey& kb, double bar_value) const {
    std::vector<GroupKey> a_parts, b_parts;
    for (std::size_t t = 0; t < ka.second; ++t) a_parts.push_back({ka.first + t, 1});
    for (std::size_t t = 0; t < kb.second; ++t) b_parts.push_back({kb.first + t, 1});
    auto best_of = [](const std::vector<std::optional<double>>& values) {
        std::optional<double> best;
        for (const auto& value : values)
            if (value && (!best || *value > *best)) best = value;
        return best ? *best : 0.0;
    };
    for (const auto& part : a_parts) {
        std::vector<std::optional<double>> values{sim(part, kb)};
        for (const auto& other : b_parts) values.push_back(sim(part, other));
        if (best_of(values) < bar_value) return false;
    }
    for (const auto& part : b_parts) {
        std::vector<std::optional<double>> values{sim(ka, part)};
        for (const auto& other : a_parts) values.push_back(sim(other, part));
        if (best_of(values) < bar_value) return false;
    }
    return true;
}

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

std::optional<double> Region::pair_gain(const GroupKey& ka, const GroupKey& kb,
                                        const std::map<GroupKey, std::int64_t>& mass_a,
                                        const std::map<GroupKey, std::int64_t>& mass_b) const {
    const auto [start_a, p] = ka;
    const auto [start_b, q] = kb;
    auto score = sim(ka, kb);
    if (!score) return std::nullopt;
    const bool anchored = p == 1 && q == 1 && anchors.count({start_a, start_b}) > 0;
    const IndexRange ga{start_a, start_a + p};
    const IndexRange gb{start_b, start_b + q};
    const double dev = deviation(ga, gb);
    const double needed = bar(dev);
    if (*score < needed && !anchored) return std::nullopt;
    if (p + q > 2 && !supported(ka, kb, needed)) return std::nullopt;
    const double mass_ratio = (static_cast<double>(mass_a.at(ka)) / static_cast<double>(mass_b.at(kb))) / ratio;
    // The terms in this order: the result must match to the last bit.
    double gain = 2.0 * (*score - threshold) - UNIT_MERGE * static_cast<double>(p + q - 2);
    gain -= group_aligner::LENGTH_WEIGHT * std::fabs(std::log(mass_ratio));
    gain += adjacent(ga, gb);
    gain += anchored ? ANCHOR_SOFT : 0.0;
    gain -= position_penalty(dev);
    return gain;
}

std::optional<std::vector<CoarseGroup>> Region::dp(const Beads& beads_a, const Beads& beads_b,
                                                   const Band& band_rows) const {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::map<GroupKey, std::int64_t> mass_a, mass_b;
    for (const auto& [key, text] : beads_a) mass_a[key] = group_aligner::mass(text);
    for (const auto& [key, text] : beads_b) mass_b[key] = group_aligner::mass(text);
    const auto top = static_cast<std::size_t>(std::max<std::int64_t>(policy.max_side, 0));
    std::vector<std::pair<std::size_t, std::size_t>> actions;
    if (top <= 2) {
        actions = {{1, 1}, {1, 2}, {2, 1}};
    } else {
        for (std::size_t p = 1; p <= top; ++p)
            for (std::size_t q = 1; q <= top; ++q) actions.push_back({p, q});
    }
    actions.push_back({1, 0});
    actions.push_back({0, 1});

    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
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

std::vector<CoarseGroup> align_speeches(CoarseGroupAligner& aligner, const std::vector<CoarseUnit>& a,
                                        const std::vector<CoarseUnit>& b, const SpeechPolicy& policy) {
    (void)policy;
    aligner.calibration.clear();
    Similarity similarity(aligner);
    if (!similarity.semantic()) return aligner.legacy_align(a, b);
    throw std::logic_error("speech-group regions are not available in this build");
}

}  // namespace leafmill::bilingual::speech_groups
