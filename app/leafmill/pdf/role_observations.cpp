/*
 * Decides by layout which units stand as speaker labels in front of a body unit. Label-like units
 * are paired with the unit that follows them and grouped by label; a pair is proved by a second
 * pair of its own label, and the remaining pairs can be proved by two such seeds of two other
 * labels. The result maps unit indices to the units that prove them, beside a set of indices for
 * which a limit was exceeded. Observations point into the caller's units, and seeds into the
 * groups, so neither may change once pointers are taken.
 */
#include "app/leafmill/pdf/role_observations.h"

#include "app/leafmill/grammar.h"
#include "app/leafmill/pdf/format_policy.h"
#include "app/leafmill/text.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace leafmill::pdf {

namespace {

const FormatConflictPolicy& P = format_policy::POLICY;

double height(const PdfRecognitionUnit& u) { return u.bbox.y1 - u.bbox.y0; }
double pitch(const RoleObservation& o) { return std::fabs(o.unit->baseline - o.body->baseline); }

bool usable_text(const std::u32string& text) {
    if (text::strip(text).empty()) return false;
    return text.find(U'\n') == std::u32string::npos && text.find(U'\r') == std::u32string::npos;
}

bool has_content(const std::string& text) {
    // Only spaces and tabs count as blank here, and an empty string has no content.
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' ' && c != '\t'; });
}

}  // namespace

bool _disjoint(const RoleObservation& a, const RoleObservation& b) {
    // Pairs 4-5 and 5-6 are not disjoint, as unit 5 is the body of one and the label of the other.
    // A pair is never disjoint from itself either, so the search for seeds needs no separate test
    // for that.
    std::int64_t mine[2] = {a.unit->index, a.body->index};
    std::int64_t theirs[2] = {b.unit->index, b.body->index};
    for (auto x : mine)
        for (auto y : theirs)
            if (x == y) return false;
    return true;
}

bool _same_track(const RoleObservation& a, const RoleObservation& b) {
    double ha = height(*a.unit), hb = height(*b.unit), da = height(*a.body), db = height(*b.body);
    double h = std::min(ha, hb);
    // Comes before the ratio tests, which two zero heights would pass. The smaller label height
    // then scales the tolerances for left edges and pitch.
    if (!(std::min({ha, hb, da, db}) > 0)) return false;
    if (std::max(ha, hb) > P.max_height_ratio * std::min(ha, hb)) return false;
    if (std::max(da, db) > P.max_height_ratio * std::min(da, db)) return false;
    if (std::fabs(a.unit->bbox.x0 - b.unit->bbox.x0) > P.x_tolerance_height * h) return false;
    if (std::fabs(a.body->bbox.x0 - b.body->bbox.x0) > P.x_tolerance_height * h) return false;
    if (std::fabs(a.shear.first - b.shear.first) > P.shear_tolerance ||
        std::fabs(a.shear.second - b.shear.second) > P.shear_tolerance)
        return false;
    return std::fabs(pitch(a) - pitch(b)) <= P.pitch_tolerance_height * h;
}

// The targets restrict step 4 alone, so seeds outside them are still proved and returned. Without
// targets all units are considered, and an empty cue_matches filters nothing.
RoleCompetitors collect_role_competitors(const std::vector<PdfRecognitionUnit>& units,
                                         const std::optional<std::set<std::int64_t>>& targets,
                                         const std::function<bool(const std::u32string&)>& cue_matches) {
    // Step 1: one observation per unit that reads as a label before a body on its page.
    std::vector<std::pair<std::u32string, std::vector<RoleObservation>>> groups;
    for (const auto& unit : units) {
        if (!unit.following) continue;
        const PdfRecognitionUnit& body = units.at(static_cast<std::size_t>(*unit.following));
        if (body.page_index != unit.page_index) continue;
        if (!usable_text(unit.matching_text) || !usable_text(body.matching_text)) continue;
        if (cue_matches && (cue_matches(unit.matching_text) || cue_matches(body.matching_text))) continue;
        auto label = match_speaker_label(unit.matching_text);
        if (!label) continue;
        // Holds the smallest and largest slant found in the label. Segments with matrix elements 2
        // and 3 of 0, 10 and 2, 10 give the pair 0, 0.2. Requiring a positive element 3 also rules
        // out division by zero, and a label with no usable segment is dropped.
        std::optional<std::pair<double, double>> shear;
        for (const auto& span : label->base_segments)
            for (const auto& segment : unit.map_range(span.start, span.end)) {
                if (!segment.matrix || (*segment.matrix)[3] <= 0 || !has_content(segment.text)) continue;
                double s = (*segment.matrix)[2] / (*segment.matrix)[3];
                shear = shear ? std::make_pair(std::min(shear->first, s), std::max(shear->second, s))
                              : std::make_pair(s, s);
            }
        if (!shear) continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == label->base_label; });
        if (group == groups.end()) {
            groups.emplace_back(label->base_label, std::vector<RoleObservation>{});
            group = std::prev(groups.end());
        }
        group->second.push_back(RoleObservation{&unit, label->base_label, &body, *shear});
    }

    // Step 2: seeds, proved by another observation of their own label.
    std::map<std::int64_t, std::vector<std::int64_t>> proofs;
    std::set<std::int64_t> overflow;
    std::vector<const RoleObservation*> seeds;
    for (const auto& [label, observations] : groups) {
        // Bounds the pairwise comparison below. A label over the limit supplies no seeds, and its
        // overflow also closes the gate for the other labels.
        if (static_cast<std::int64_t>(observations.size()) > P.max_observations_per_label) {
            for (const auto& o : observations) overflow.insert(o.unit->index);
            continue;
        }
        // The first fitting partner is recorded and the search stops, so an observation becomes a
        // seed at most once. A partner with the same body text proves nothing.
        for (const auto& t : observations)
            for (const auto& o : observations)
                if (_disjoint(t, o) && t.body->matching_text != o.body->matching_text && _same_track(t, o)) {
                    proofs[t.unit->index] = {o.unit->index};
                    seeds.push_back(&t);
                    break;
                }
    }

    // Step 3: the gate.
    if (!overflow.empty() || static_cast<std::int64_t>(seeds.size()) > P.max_templates) {
        for (const auto& [label, observations] : groups)
            for (const auto& o : observations) overflow.insert(o.unit->index);
    } else {
        // Step 4: every other target proved by two seeds of two other labels.
        std::map<std::int64_t, const RoleObservation*> by_unit;
        for (const auto& [label, observations] : groups)
            for (const auto& o : observations) by_unit[o.unit->index] = &o;
        struct Option {
            std::u32string label;
            std::vector<std::int64_t> support;
            std::set<std::int64_t> footprint;
        };
        std::vector<Option> all;
        // Options must stay in the order of the seeds, because the loop below uses one index for
        // both. A seed 10 with body 11 and partner 20 with body 21 has support 10, 20 and
        // footprint 10, 11, 20, 21.
        for (const RoleObservation* s : seeds) {
            Option option{s->label, {s->unit->index, proofs.at(s->unit->index).front()}, {}};
            for (auto index : option.support) {
                option.footprint.insert(index);
                option.footprint.insert(by_unit.at(index)->body->index);
            }
            all.push_back(std::move(option));
        }
        auto overlaps = [](const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
            return std::any_of(a.begin(), a.end(), [&](std::int64_t x) { return b.count(x) > 0; });
        };
        for (const auto& [label, observations] : groups)
            for (const auto& t : observations) {
                auto index = t.unit->index;
                if ((targets && !targets->count(index)) || proofs.count(index)) continue;
                std::set<std::int64_t> used{index, t.body->index};
                std::vector<std::pair<std::u32string, std::vector<const Option*>>> families;
                for (std::size_t k = 0; k < seeds.size(); ++k) {
                    const RoleObservation& s = *seeds[k];
                    // Only the seed has to share the target's track; its partner is merely kept
                    // from overlapping the target, through the footprint.
                    if (s.label == t.label || !_disjoint(t, s) || !_same_track(t, s) || overlaps(all[k].footprint, used))
                        continue;
                    auto family = std::find_if(families.begin(), families.end(),
                                               [&](const auto& f) { return f.first == s.label; });
                    if (family == families.end()) families.emplace_back(s.label, std::vector<const Option*>{&all[k]});
                    else family->second.push_back(&all[k]);
                }
                // Counts the pairs tried for one target across all its families, overlapping ones
                // included. Passing the limit marks this target alone, and the next target starts
                // again from zero.
                std::int64_t tried = 0;
                bool done = false;
                for (std::size_t i = 0; i < families.size() && !done; ++i)
                    for (std::size_t j = i + 1; j < families.size() && !done; ++j)
                        for (const Option* a : families[i].second) {
                            for (const Option* b : families[j].second) {
                                if (++tried > P.max_template_pairs) {
                                    overflow.insert(index);
                                    done = true;
                                    break;
                                }
                                if (overlaps(a->footprint, b->footprint)) continue;
                                // The proof lists four units: a seed and its partner from one
                                // label, then the same from the other. Targets proved here do not
                                // become seeds, so the order of targets does not affect the
                                // outcome.
                                std::vector<std::int64_t> proof = a->support;
                                proof.insert(proof.end(), b->support.begin(), b->support.end());
                                proofs[index] = std::move(proof);
                                done = true;
                                break;
                            }
                            if (done) break;
                        }
            }
    }
    // A unit that was neither proved nor marked is absent from both parts of the result.
    return RoleCompetitors{{proofs.begin(), proofs.end()}, std::move(overflow)};
}

}  // namespace leafmill::pdf
