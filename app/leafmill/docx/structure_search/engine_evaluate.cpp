// Scoring one candidate profile by replaying the document's turns under it.
#include "app/leafmill/docx/structure_search/engine.h"

#include "app/leafmill/numeric.h"

#include "app/leafmill/docx/inline_turns.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>

namespace leafmill::docx::structure_search {

// Scores a profile in two passes over the facts. The first gathers label counts and bodies and
// picks the seeds, labels that recur with varied bodies. The second walks the paragraphs in order,
// carries the active speaker along, and sorts text into header, body and stage-direction spans or
// records a contradiction. Paragraphs holding a span form the support, which together with the
// body mass, contrasts and distribution decides whether the candidate passes.
std::int64_t _union_mass(const std::vector<LocatedSpan>& spans) {
    const std::set<LocatedSpan> ordered(spans.begin(), spans.end());
    std::int64_t total = 0;
    std::map<std::int64_t, std::int64_t> end_by_paragraph;
    // The set drops duplicates and sorts by paragraph, then start, so one running end per
    // paragraph is enough to count overlaps once: (4,0,10), (4,5,12) and (4,20,25) add 10, 2 and
    // 5, giving 17.
    for (const auto& [ordinal, start, end] : ordered) {
        const auto it = end_by_paragraph.find(ordinal);
        const std::int64_t covered = it == end_by_paragraph.end() ? start : it->second;
        total += std::max<std::int64_t>(0, end - std::max(start, covered));
        end_by_paragraph[ordinal] = it == end_by_paragraph.end() ? end : std::max(end, it->second);
    }
    return total;
}

Evaluation _evaluate(const v11::ImportProfile& profile, const Program& program, const std::vector<Fact>& facts,
                     const SearchPolicy& policy) {
    const Json serialised = v11::to_dict(profile);
    const Json& stage_list = serialised.at("stageDirection");
    if (!stage_list.is_array()) throw std::logic_error("serialised profile holds no stage-direction list");
    const auto stage_cost = static_cast<std::int64_t>(stage_list.size());

    // First pass: how often each label occurs and with which bodies.
    std::map<std::u32string, std::int64_t> counts;
    std::map<std::u32string, std::set<std::u32string>> values;
    // Indexed like facts and filled by the first pass, so the second pass replays the very markers
    // that were counted.
    std::vector<std::vector<Marker>> marks_of(facts.size());
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const Fact& fact = facts[i];
        marks_of[i] = _markers(fact, program);
        for (const auto& mark : marks_of[i]) {
            ++counts[mark.label];
            std::u32string body;
            if (mark.body) {
                body = span_text(fact.text, *mark.body);
            } else if (i + 1 < facts.size() && facts[i + 1].segment == fact.segment) {
                // A marker without its own body borrows the next paragraph's text, but not across
                // a segment boundary; there the body stays empty.
                body = facts[i + 1].text;
            }
            values[mark.label].insert(std::move(body));
        }
    }
    std::set<std::u32string> seeds;
    // Repetition alone is not enough: with the default policy a label seen five times with one
    // identical body is no seed, while one seen twice with two different bodies is.
    for (const auto& [label, count] : counts) {
        if (count >= policy.minimum_repetition &&
            static_cast<std::int64_t>(values[label].size()) >= policy.minimum_body_variation) {
            seeds.insert(label);
        }
    }
    const auto seeded = [&](const std::vector<Marker>& marks) {
        return std::any_of(marks.begin(), marks.end(), [&](const Marker& m) { return seeds.count(m.label) > 0; });
    };

    // Second pass: replay the turns.
    std::set<LocatedSpan> headers;
    std::vector<LocatedSpan> bodies;
    std::vector<LocatedSpan> stage_spans;
    std::set<std::int64_t> contradictions;
    std::int64_t contrasts = 0;
    std::optional<std::u32string> active;
    std::optional<std::int64_t> segment;
    bool blank_since_marker = false;
    const bool is_line = program.placement == "line";
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const Fact& fact = facts[i];
        const IRParagraph& p = fact.paragraph;
        const auto length = static_cast<std::int64_t>(fact.text.size());
        // A speaker does not carry over into a new segment. The optional starts empty, so the
        // first fact takes this branch too.
        if (fact.segment != segment) {
            active.reset();
            blank_since_marker = false;
        }
        segment = fact.segment;
        if (fact.blank_before) blank_since_marker = true;
        const std::vector<Marker>& marks = marks_of[i];
        // Numbered paragraphs end the turn and add neither support nor contradiction, yet they
        // still count in n and t below and so weigh against the reach tests.
        if (p.numbering) {
            active.reset();
            continue;
        }
        // Tested before the turn logic, and active is left alone, so a speaker's text can resume
        // after a stage direction. A seeded label inside the matched paragraph means the two
        // readings conflict.
        if (_stage_matches(fact, profile.stage_direction)) {
            if (!marks.empty() && seeded(marks)) {
                contradictions.insert(p.ordinal);
            } else {
                stage_spans.emplace_back(p.ordinal, 0, length);
            }
            continue;
        }
        // With this scope a turn cannot outlast its paragraph. Several line markers, or a first
        // one that starts after position 0, show a layout that the scope cannot express.
        if (program.scope == "none") {
            active.reset();
            if (fact.lines.size() > 1 || (!fact.lines.empty() && fact.lines.front().line_start > 0)) {
                contradictions.insert(p.ordinal);
                continue;
            }
        }
        // Here a new speaker needs a blank since the previous accepted marker. Without one the
        // paragraph is a contradiction, and the earlier speaker stays active.
        if (!marks.empty() && program.scope == "blank_separated" && active && !blank_since_marker) {
            contradictions.insert(p.ordinal);
            continue;
        }
        // In line placement the text ahead of the first marker still belongs to the active
        // speaker: a marker whose line starts at 30 leaves 0 to 30 as the earlier turn's body.
        const std::int64_t prefix_end = is_line && !marks.empty() ? marks.front().line_start : length;
        if ((marks.empty() || (is_line && prefix_end > 0)) && active) {
            const auto style = fact.style();
            // Style programs accept continuation text only in their body styles. Other paragraphs
            // gain no body span, but they do not end the turn.
            const bool body_style =
                program.placement != "style" ||
                (style && std::find(program.body_styles.begin(), program.body_styles.end(), *style) !=
                              program.body_styles.end());
            if (body_style) {
                const TextSpan span = turn_span(fact.text, 0, prefix_end);
                if (span.start < span.end) bodies.emplace_back(p.ordinal, span.start, span.end);
            }
        }
        for (std::size_t k = 0; k < marks.size(); ++k) {
            const Marker& mark = marks[k];
            if (!seeds.count(mark.label)) {
                // An unseeded label closes the turn in these placements, so later text is not
                // credited to the speaker before it. In the whole and style placements that
                // speaker stays active.
                if (program.placement == "head_line" || program.placement == "paragraph" || is_line) active.reset();
                continue;
            }
            active = mark.label;
            blank_since_marker = false;
            headers.emplace(p.ordinal, mark.header.start, mark.header.end);
            std::int64_t size = 0;
            if (mark.body) {
                // A body runs up to the next marker's line in line placement, otherwise to the end
                // of the paragraph.
                const std::int64_t end = is_line && k + 1 < marks.size() ? marks[k + 1].line_start : length;
                const TextSpan span = turn_span(fact.text, mark.body->start, end);
                bodies.emplace_back(p.ordinal, span.start, span.end);
                size = span.end - span.start;
            } else {
                // The body lies in later paragraphs, so the longest body the first pass recorded
                // for this label stands in for its size.
                for (const auto& v : values[mark.label]) size = std::max(size, static_cast<std::int64_t>(v.size()));
            }
            // With the defaults a 5-character label needs a body of 12, since twice 5 is below the
            // minimum, and an 8-character label needs 16.
            if (size >= std::max(policy.body_minimum_length,
                                 policy.body_label_ratio * static_cast<std::int64_t>(mark.label.size()))) {
                ++contrasts;
            }
        }
    }

    std::set<std::int64_t> support;
    for (const auto& h : headers) support.insert(std::get<0>(h));
    for (const auto& b : bodies) support.insert(std::get<0>(b));
    for (const auto& s : stage_spans) support.insert(std::get<0>(s));
    std::vector<LocatedSpan> covered = bodies;
    covered.insert(covered.end(), stage_spans.begin(), stage_spans.end());
    const std::int64_t body_mass = _union_mass(covered);
    // Support wins when an ordinal is in both sets, which keeps the two counts disjoint for the
    // contradiction ratio below.
    for (const auto ordinal : support) contradictions.erase(ordinal);

    const auto n = static_cast<std::int64_t>(facts.size());
    std::int64_t t = 0;
    for (const auto& f : facts) t += static_cast<std::int64_t>(f.text.size());
    std::set<std::int64_t> starts;
    for (const auto& h : headers) starts.insert(std::get<0>(h));

    const std::int64_t bands_count = policy.distribution_bands;
    std::vector<std::int64_t> bands(static_cast<std::size_t>(std::max<std::int64_t>(bands_count, 0)), 0);
    std::vector<std::int64_t> band_support = bands;
    std::vector<std::int64_t> band_sizes = bands;
    if (bands_count > 0) {
        for (std::int64_t i = 0; i < n; ++i) {
            // Splits the facts by position into nearly equal bands: 14 facts in 3 bands fall into
            // groups of 5, 5 and 4.
            const auto band = static_cast<std::size_t>(
                std::min(bands_count - 1, floor_quotient(bands_count * i, std::max<std::int64_t>(n, 1))));
            const std::int64_t ordinal = facts[static_cast<std::size_t>(i)].paragraph.ordinal;
            if (starts.count(ordinal)) ++bands[band];
            if (support.count(ordinal)) ++band_support[band];
            ++band_sizes[band];
        }
    }
    std::int64_t qualifying_bands = 0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        // By default a band needs two paragraphs with headers and a third of its facts supported;
        // in a band of 5 that means 2, since 3 * 2 >= 5.
        if (bands[b] >= policy.minimum_band_starts &&
            policy.band_support_denominator * band_support[b] >= policy.band_support_numerator * band_sizes[b]) {
            ++qualifying_bands;
        }
    }
    // Documents under the paragraph minimum skip the spread test, because their bands would be too
    // small to tell anything.
    const bool distribution = n < policy.distribution_minimum_paragraphs || qualifying_bands >= policy.minimum_bands;

    const auto supported = static_cast<std::int64_t>(support.size());
    const auto contradicted = static_cast<std::int64_t>(contradictions.size());
    // The defaults ask for half the paragraphs supported, a third of the text covered and at most
    // a tenth contradicted: 18 supported with 2 contradicted passes (20 <= 20), with 3 it fails
    // (30 > 21).
    const bool passed = static_cast<std::int64_t>(starts.size()) >= policy.minimum_events &&
                        contrasts >= policy.minimum_contrast && policy.paragraph_reach_multiplier * supported >= n &&
                        policy.body_reach_multiplier * body_mass >= t &&
                        policy.contradiction_multiplier * contradicted <= supported + contradicted && distribution;
    // A style program with two stage-direction rules costs 1 + 1 + 2 = 4.
    const std::int64_t complexity = 1 + (program.placement == "style" ? 1 : 0) + stage_cost;
    // The support set is moved out here, so its size has to be read beforehand.
    return Evaluation{profile,   headers,      std::move(support),
                      body_mass, contradicted, static_cast<std::int64_t>(stage_spans.size()),
                      complexity, passed};
}

}  // namespace leafmill::docx::structure_search
