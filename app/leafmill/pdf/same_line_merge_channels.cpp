// Channels, labels and gutter vetoes: whether a joint's gap is a column
// channel or a word gap, and whether a line reads as a speaker label.
#include "app/leafmill/pdf/same_line_merge.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <cmath>

namespace leafmill::pdf::same_line_merge {

namespace {

// Supplies the tests that guard a candidate boundary. Both channel and vetoed look only at the
// middle share of the gap, computed by core, so that small intrusions at its edges do not count.
// channel reports the nearest baselines on both sides of the joint and the spans there that cross
// this core, while vetoed asks whether a known column gutter overlaps it. label judges text alone.
// The sorted spans that channel needs are built on first use and kept in the page state.
bool in_space(char32_t c) { return space().find(c) != std::u32string::npos; }
// U+001C to U+001F also separate words here, whether or not WHITE_SPACE contains them.
bool word_break(char32_t c) { return v11::WHITE_SPACE.count(c) > 0 || (c >= 0x1C && c <= 0x1F); }

// The middle channel_core share of the gap from a's right edge to b's left.
std::pair<double, double> core(const Candidate& c) {
    // With edges at 100 and 110 and a channel_core of 0.6, the margin is 0.2 * 10 = 2 and the core
    // runs from 102 to 108.
    const double width = c.b->bbox->x0 - c.a->bbox->x1;
    const double margin = (1 - POLICY.channel_core) / 2 * width;
    return {c.a->bbox->x1 + margin, c.b->bbox->x0 - margin};
}

}  // namespace

// True for a short text with few words whose last non-blank character is one of label_ends. Blank
// text is not a label.
bool label(std::u32string_view value) {
    std::size_t b = 0, e = value.size();
    while (b < e && in_space(value[b])) ++b;
    while (e > b && in_space(value[e - 1])) --e;
    const std::u32string_view v = value.substr(b, e - b);
    if (v.empty() || static_cast<std::int64_t>(v.size()) > POLICY.label_max_chars) return false;
    // Counts starts of words, so repeated blanks add nothing: "Dr  Lee:" counts as two.
    std::int64_t words = 0;
    bool in_word = false;
    for (const char32_t c : v) {
        if (word_break(c)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
    }
    if (words > POLICY.label_max_words) return false;
    // Compared as a one-character string, so an entry of label_ends matches only if it is a single
    // character.
    const std::u32string last(1, v.back());
    return std::any_of(POLICY.label_ends.begin(), POLICY.label_ends.end(),
                       [&](const std::string& end) { return text::to_u32(end) == last; });
}

Channel channel(Page& state, const Candidate& c) {
    if (!state.content_spans || !state.baselines) {
        std::vector<ContentSpan> spans;
        for (const auto& line : state.lines)
            for (const auto& s : natives(*line))
                if (s->bbox && s->origin && !s->text.empty() && !white(s->text))
                    spans.push_back({s->origin->y, s->bbox->x0, s->bbox->x1, s->id});
        // baselines copies the order of spans, so an index found in one is valid in the other. The
        // binary searches below need ascending baselines, which means ContentSpan must order by
        // baseline first.
        std::sort(spans.begin(), spans.end());
        std::vector<double> baselines;
        for (const auto& s : spans) baselines.push_back(s.baseline);
        state.content_spans = std::move(spans);
        state.baselines = std::move(baselines);
    }
    geometry_assert(c.a->origin && c.a->bbox && c.b->bbox);
    const double y = c.a->origin->y, h = c.height;
    const auto [low, high] = core(c);
    // Limits the search to baselines at most this far from the joint, in either direction.
    const double reach = POLICY.neighbour_max_height * h;
    const auto& baselines = *state.baselines;
    const auto lo = std::lower_bound(baselines.begin(), baselines.end(), y - reach) - baselines.begin();
    const auto hi = std::upper_bound(baselines.begin(), baselines.end(), y + reach) - baselines.begin();

    std::optional<double> nearest_of[2];
    std::vector<std::string> hits;
    const int signs[2] = {+1, -1};
    for (int k = 0; k < 2; ++k) {
        const double sign = signs[k];
        std::vector<const ContentSpan*> side;
        for (auto i = lo; i < hi; ++i) {
            const ContentSpan& e = (*state.content_spans)[static_cast<std::size_t>(i)];
            const double d = sign * (e.baseline - y);
            // The lower bound keeps out the joint's own line. With height 10 and limits of 0.5 and
            // 2, only offsets above 5 and up to 20 count.
            if (POLICY.neighbour_min_height * h < d && d <= reach) side.push_back(&e);
        }
        // A side without neighbours leaves its baseline unset in the result.
        if (side.empty()) continue;
        const ContentSpan* best = side.front();
        for (const ContentSpan* e : side)
            if (std::abs(e->baseline - y) < std::abs(best->baseline - y)) best = e;
        const double nearest = best->baseline;
        nearest_of[k] = nearest;
        // Spans close to the nearest baseline count as the same neighbouring line. Those
        // overlapping the core with positive width are hits, and an id is listed once even if
        // several spans carry it.
        for (const ContentSpan* e : side)
            if (std::abs(e->baseline - nearest) <= POLICY.neighbour_baseline_height * h &&
                std::min(e->x1, high) > std::max(e->x0, low) &&
                std::find(hits.begin(), hits.end(), e->span_id) == hits.end())
                hits.push_back(e->span_id);
    }
    return Channel{nearest_of[0], nearest_of[1], std::move(hits)};
}

// Returns whether a gutter forbids the join and how many gutters were checked. Touching or
// overlapping spans have no gap to veto. If the geometric rows cannot be had, the answer is a
// veto, since the absence of a common gutter is then unproven.
std::pair<bool, std::int64_t> vetoed(Page& state, Raw& raw, const Candidate& c) {
    if (!(c.gap > 0)) return {false, 0};
    geometry_assert(c.a->bbox && c.b->bbox && c.a->origin);
    const auto [low, high] = core(c);
    const double y = c.a->origin->y;
    std::int64_t tracks = 0;
    bool hit = false;
    for (const auto& g : state.gutters) {
        if (!(g.y0 <= y && y <= g.y1)) continue;
        // Counting goes on after a hit, so the number covers every base gutter at this height.
        ++tracks;
        hit = hit || std::min(g.x1, high) > std::max(g.x0, low);
    }
    if (hit) return {true, tracks};
    // Only a gap no base gutter settles makes the geometric rows be computed.
    if (!raw.get()) return {true, tracks};
    const auto common = raw.common_gutters(state.page->ordinal);
    const bool on_common = std::any_of(common.begin(), common.end(), [&](const std::pair<double, double>& g) {
        return std::min(g.second, high) > std::max(g.first, low);
    });
    return {on_common, tracks + static_cast<std::int64_t>(common.size())};
}

}  // namespace leafmill::pdf::same_line_merge
