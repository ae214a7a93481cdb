/*
 * Tests whether label-and-body events of one kind recur widely enough in a document to be
 * accepted. Events are grouped by label, those at repeated page positions are dropped, and labels
 * with too few distinct bodies fall away; most later tests use the survivors. A failed test adds a
 * reason and the work goes on, so acceptance means an empty list. Only an excess of labels returns
 * early.
 */
#include <algorithm>
#include <map>
#include <set>

#include "app/leafmill/pdf/profile_detector.h"

namespace leafmill::pdf {

CoreEvidence _evaluate(const std::string& kind, const std::vector<Event>& events, const GeometryAssessment& geometry,
                       const SourceAccounting& accounting, const PdfDocumentIRV4& document,
                       const PdfHeuristicPolicy& policy) {
    const auto observed = static_cast<std::int64_t>(events.size());
    std::vector<std::u32string> order;
    std::map<std::u32string, std::vector<const Event*>> buckets;
    // The map sorts labels by code point, so the order of first appearance is kept apart in
    // `order` and drives the later loops. The buckets point into `events`, which must stay in
    // place meanwhile.
    for (const auto& e : events) {
        auto& bucket = buckets[e.label];
        if (bucket.empty()) order.push_back(e.label);
        bucket.push_back(&e);
    }
    if (static_cast<std::int64_t>(order.size()) > policy.max_labels)
        return CoreEvidence{kind, false, {"candidate_limit"}, {}, {}, 0, 0, 0, observed, 0, 0, 0,
                            accounting.eligible_codepoints};

    std::set<std::int64_t> furniture;
    for (const auto& label : order) {
        std::vector<PdfRecognitionUnit> units;
        for (const auto* e : buckets[label]) units.push_back(e->unit);
        const auto found = repeated_page_position_units(units, document, policy);
        furniture.insert(found.begin(), found.end());
    }
    std::vector<std::pair<std::u32string, std::vector<Event>>> repeated;
    std::set<std::u32string> recurrent;
    for (const auto& label : order) {
        std::vector<Event> kept;
        std::set<std::u32string> bodies;
        for (const auto* e : buckets[label])
            if (!furniture.count(e->unit.index)) {
                kept.push_back(*e);
                bodies.insert(e->body);
            }
        // Distinct bodies count here, not events: with a minimum of 4, a label with nine events
        // but three different bodies is dropped.
        if (static_cast<std::int64_t>(bodies.size()) >= policy.min_bodies_per_label) {
            recurrent.insert(label);
            repeated.emplace_back(label, std::move(kept));
        }
    }
    std::vector<const Event*> supported;
    for (const auto& e : events)
        if (recurrent.count(e.label) && !furniture.count(e.unit.index)) supported.push_back(&e);

    std::vector<std::string> reasons;
    std::set<std::pair<std::u32string, std::u32string>> pairs;
    for (const auto* e : supported) pairs.emplace(e->label, e->body);
    const auto independent = static_cast<std::int64_t>(pairs.size());
    // Two labels with four bodies each pass the label minimum of 2 but give only 8 pairs, short of
    // 10.
    if (static_cast<std::int64_t>(repeated.size()) < policy.min_labels || independent < policy.min_independent_events)
        reasons.push_back("insufficient_independent_recurrence");
    std::set<std::int64_t> lengths;
    for (const auto* e : supported) lengths.insert(_length(e->body));
    if (static_cast<std::int64_t>(lengths.size()) < policy.min_body_length_variants) reasons.push_back("uniform_records");
    // Unlike the tests around it, this one sees the events before any were dropped.
    if (_record_cycle(events, policy)) reasons.push_back("cyclic_key_value_records");
    const double n_supported = static_cast<double>(supported.size());
    if (static_cast<double>(independent) < n_supported * (1.0 - policy.max_duplicate_event_fraction))
        reasons.push_back("repeated_identical_records");

    std::set<std::pair<std::u32string, std::u32string>> substantial_pairs;
    // A body may hold several lines joined by line feeds, while _body_support refuses multi-line
    // text, so the lines are tried in turn until one passes.
    for (const auto* e : supported) {
        std::size_t start = 0;
        while (true) {
            const std::size_t end = e->body.find(U'\n', start);
            const std::u32string_view line = std::u32string_view(e->body).substr(
                start, end == std::u32string::npos ? std::u32string::npos : end - start);
            if (_body_support(e->label, line, policy)) {
                substantial_pairs.emplace(e->label, e->body);
                break;
            }
            if (end == std::u32string::npos) break;
            start = end + 1;
        }
    }
    const auto substantial = static_cast<std::int64_t>(substantial_pairs.size());
    // The fixed minimum governs small sets and the share large ones: 10 pairs need max(4, 2) = 4,
    // and 30 pairs need max(4, 6) = 6.
    if (static_cast<double>(substantial) <
        std::max(static_cast<double>(policy.min_substantial_bodies),
                 static_cast<double>(independent) * policy.min_substantial_body_fraction))
        reasons.push_back("insufficient_substantial_body_support");

    std::int64_t stable = 0;
    for (const auto& [label, group] : repeated) {
        std::int64_t best = 0;
        // Each label uses the anchor that agrees with most of its events, so labels may sit at
        // different places. Best counts of 18 and 17 from 40 events add up to 35, above the 34
        // that an outlier share of 0.15 demands.
        for (const auto& anchor : _anchors(group, policy)) {
            std::int64_t count = 0;
            for (const auto& e : group)
                if (_stable_transition(anchor, e, policy)) ++count;
            best = std::max(best, count);
        }
        stable += best;
    }
    if (!supported.empty() && static_cast<double>(stable) < n_supported * (1.0 - policy.max_track_outlier_fraction))
        reasons.push_back("unstable_geometry_transition");

    const auto all_size = static_cast<std::int64_t>(geometry.units.size());
    std::vector<std::int64_t> indexes;
    for (const auto* e : supported) indexes.push_back(e->unit.index);
    if (!indexes.empty()) {
        std::set<std::int64_t> bins;
        const std::int64_t size = std::max<std::int64_t>(1, all_size);
        // Of 200 units in 4 bins, index 49 gives 196 / 200 = 0, index 50 gives 1 and index 199
        // gives 3. The min keeps an index at or past the end in the last bin.
        for (auto i : indexes) bins.insert(std::min(policy.distribution_bins - 1, i * policy.distribution_bins / size));
        const auto [lo, hi] = std::minmax_element(indexes.begin(), indexes.end());
        const double reach = static_cast<double>(*hi - *lo + 1) / static_cast<double>(size);
        // Two clusters at opposite ends have a long reach but fill only two bins, so reach alone
        // would pass them.
        if (static_cast<std::int64_t>(bins.size()) < policy.min_distribution_bins || reach < policy.min_event_reach)
            reasons.push_back("localized_records");
    }

    std::set<std::int64_t> covered_set;
    for (const auto* e : supported) covered_set.insert(e->body_units.begin(), e->body_units.end());
    std::int64_t covered = 0;
    // An inline unit also holds its label, so only the body text counts. Otherwise whole units are
    // summed through the set, which counts a unit once even if several events share it.
    if (kind == "inline") {
        for (const auto* e : supported) covered += _length(e->body);
    } else {
        for (auto i : covered_set) covered += _length(geometry.units.at(static_cast<std::size_t>(i)).matching_text);
    }
    if (static_cast<double>(covered) < static_cast<double>(accounting.source_codepoints) * policy.min_coverage)
        reasons.push_back("insufficient_document_body_coverage");

    const bool ok = reasons.empty();
    return CoreEvidence{kind,
                        ok,
                        std::move(reasons),
                        std::move(indexes),
                        std::vector<std::int64_t>(covered_set.begin(), covered_set.end()),
                        independent,
                        static_cast<std::int64_t>(repeated.size()),
                        covered,
                        observed,
                        static_cast<std::int64_t>(furniture.size()),
                        substantial,
                        stable,
                        accounting.eligible_codepoints - covered,
                        std::vector<std::int64_t>(furniture.begin(), furniture.end())};
}

}  // namespace leafmill::pdf
