// Separate-paragraph speaker layout and speaker/dialogue paragraph-style pairs.
#include "app/leafmill/docx/profile_detector.h"

#include <algorithm>

namespace leafmill::docx {

// Treats every view as a possible speaker line and pairs it with the view that _next_view returns
// for its segment. Nothing is claimed here, so one paragraph can be the body of one pair and the
// label of the next; _separate_core and _style_cores decide which pairs count. Each RawPair keeps
// raw pointers into views, so that vector must outlive the pairs and must not be resized.
std::vector<RawPair> _separate_pairs(const std::vector<View>& views, const DocxHeuristicPolicy& policy) {
    std::vector<RawPair> pairs;
    for (const auto& view : views) {
        const std::u32string label = view.speaker_text();
        if (!_label_shape(label, *view.paragraph, policy)) continue;
        const View* body = _next_view(views, view.rank, view.segment);
        if (!body) continue;
        std::u32string body_text = body->text();
        // A blank or numbered paragraph cannot be a body, and the search does not go past it: the
        // label simply yields no pair.
        if (body_text.empty() || body->paragraph->numbering) continue;
        auto differences = _direct_contrast(view, view.speaker_span(), *body, body->span);
        std::optional<std::pair<std::string, std::string>> style_pair;
        const auto ls = view.style_id();
        const auto bs = body->style_id();
        // Set only when both paragraphs have a style id and the ids differ, so a single style pair
        // never uses one style for both roles. _style_cores depends on that.
        if (ls && bs && *ls != *bs) style_pair = std::pair(*ls, *bs);
        const bool length = _length_contrast(label, body_text, policy);
        pairs.push_back(RawPair{&view, body, label, std::move(body_text), length, std::move(differences),
                                std::move(style_pair)});
    }
    return pairs;
}

// Turns established pairs into events by walking forward from each body and collecting the
// paragraphs that continue it. A pair whose first body is refused gives no event, so the result
// can be shorter than the input.
std::vector<Event> _separate_events(const std::vector<View>& views, const std::vector<const RawPair*>& established,
                                    const std::set<std::u32string>& repeated_labels,
                                    const DocxHeuristicPolicy& policy) {
    std::set<std::string> body_styles;
    std::set<ParagraphSignature> body_direct;
    // Formatting learned from established bodies decides which later paragraphs may continue a
    // speech. Signatures come only from pairs with direct contrast, so formatting that does not
    // set a body apart from its label is not learned.
    for (const RawPair* pair : established) {
        if (auto s = pair->body->style_id()) body_styles.insert(*s);
        if (pair->direct_contrast) body_direct.insert(_paragraph_signature(*pair->body));
    }
    std::vector<const RawPair*> ordered = established;
    // The pairs arrive grouped by label, so a copy is sorted back into document order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const RawPair* a, const RawPair* b) {
        return a->label->block_index < b->label->block_index;
    });
    std::vector<Event> events;
    for (const RawPair* pair : ordered) {
        std::vector<BodySpan> spans;
        std::vector<std::u32string> values;
        const View* cursor = pair->body;
        // The limit includes the first body: with a limit of 3 and qualifying paragraphs at blocks
        // 5 to 8, blocks 5, 6 and 7 are taken.
        while (static_cast<std::int64_t>(spans.size()) < policy.following_body_paragraph_limit) {
            // A repeated label ends the run even if its bucket was not established; otherwise one
            // speech would swallow the next speaker line.
            if (repeated_labels.count(cursor->speaker_text())) break;
            if (cursor->paragraph->numbering || match_speaker_inline_colon(cursor->full)) break;
            // The first body skips this test because the pair already vouches for it. Later
            // paragraphs need a known body style or signature. Length contrast is a fallback for
            // when both sets are empty; once either holds an entry, length alone is not enough.
            if (!spans.empty()) {
                const auto style = cursor->style_id();
                bool ok = style && body_styles.count(*style);
                if (!ok) ok = body_direct.count(_paragraph_signature(*cursor)) > 0;
                if (!ok) {
                    ok = body_styles.empty() && body_direct.empty() &&
                         _length_contrast(pair->label_text, cursor->text(), policy);
                }
                if (!ok) break;
            }
            spans.emplace_back(cursor, cursor->span);
            values.push_back(cursor->text());
            cursor = _next_view(views, cursor->rank, cursor->segment);
            if (!cursor) break;
        }
        if (spans.empty()) continue;
        const bool contrast = pair->length_contrast || pair->direct_contrast || pair->style_pair;
        events.push_back(Event{"following", pair->label, pair->label->span, std::move(spans), pair->label_text,
                               std::move(values), contrast});
    }
    return events;
}

// Builds the separate layout from labels that recur with enough different bodies. It produces two
// lists: events, from distinct label and body pairs, which _measure uses, and occurrence_events,
// which keeps the repeats for the evidence. Returns nothing when no label qualifies or no event
// survives the walk.
std::optional<Core> _separate_core(const std::vector<View>& views, const std::vector<RawPair>& pairs,
                                   const DocxHeuristicPolicy& policy) {
    std::vector<std::pair<std::u32string, std::vector<const RawPair*>>> buckets;
    std::map<std::u32string, std::size_t> bucket_of;
    std::map<Differences, std::int64_t> direct_counts;
    std::map<std::pair<std::string, std::string>, std::int64_t> style_counts;
    for (const auto& pair : pairs) {
        // The map holds each label's index in buckets, so buckets keeps first-seen order instead
        // of sorting by label text.
        const auto [it, fresh] = bucket_of.emplace(pair.label_text, buckets.size());
        if (fresh) buckets.emplace_back(pair.label_text, std::vector<const RawPair*>{});
        buckets[it->second].second.push_back(&pair);
        if (pair.direct_contrast) ++direct_counts[*pair.direct_contrast];
        if (pair.style_pair) ++style_counts[*pair.style_pair];
    }
    const std::int64_t repeated = policy.repeated_bucket_min_occurrences;
    std::vector<const RawPair*> established;
    std::vector<const RawPair*> all_established;
    std::int64_t contrast_count = 0;
    for (const auto& [label, members] : buckets) {
        if (static_cast<std::int64_t>(members.size()) < repeated) continue;
        std::set<std::u32string> bodies;
        for (const RawPair* p : members) bodies.insert(p->body_text);
        if (static_cast<std::int64_t>(bodies.size()) < policy.distinct_body_min) continue;
        std::set<std::pair<std::u32string, std::u32string>> seen;
        for (const RawPair* p : members) {
            all_established.push_back(p);
            // Members of a bucket share their label, so this drops repeated bodies. Bodies x, x, y
            // give three entries in all_established but two in established, and only those two can
            // raise contrast_count.
            if (!seen.emplace(p->label_text, p->body_text).second) continue;
            // Length contrast counts by itself, while a formatting or style difference must recur
            // in at least repeated pairs. Those tallies cover all pairs, including ones under
            // other labels.
            const bool witness = p->length_contrast ||
                                 (p->direct_contrast && direct_counts[*p->direct_contrast] >= repeated) ||
                                 (p->style_pair && style_counts[*p->style_pair] >= repeated);
            if (witness) ++contrast_count;
            established.push_back(p);
        }
    }
    if (established.empty()) return std::nullopt;
    std::set<std::u32string> repeated_labels;
    // Only the count matters here, not the distinct-body minimum, so a label can be repeated
    // without being established. It still stops body runs and can still become a contradiction.
    for (const auto& [label, members] : buckets) {
        if (static_cast<std::int64_t>(members.size()) >= repeated) repeated_labels.insert(label);
    }
    auto events = _separate_events(views, established, repeated_labels, policy);
    if (events.empty()) return std::nullopt;
    std::set<std::int64_t> supported;
    for (const auto& e : events) supported.insert(e.start());
    std::set<std::int64_t> contradictions;
    for (const auto& pair : pairs) {
        if (repeated_labels.count(pair.label_text) && !supported.count(pair.label->block_index)) {
            contradictions.insert(pair.label->block_index);
        }
    }
    auto occurrences = _separate_events(views, all_established, repeated_labels, policy);
    Core core{"separate", "separate", std::move(events), std::move(contradictions), contrast_count};
    core.occurrence_events = std::move(occurrences);
    return core;
}

namespace {

using StylePair = std::pair<std::string, std::string>;

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + ids[i];
    return out;
}

}  // namespace

// Proposes cores from paragraph styles. Recurring speaker and dialogue style pairs become
// candidates, along with merged groups of pairs that share a style, and each candidate's events
// are rebuilt from the views. Candidates are judged independently, so a single pair and the group
// containing it can both be returned.
std::vector<Core> _style_cores(const std::vector<View>& views, const std::vector<RawPair>& pairs,
                               const DocxHeuristicPolicy& policy) {
    std::map<StylePair, std::vector<const RawPair*>> grouped;
    for (const auto& pair : pairs) {
        if (pair.style_pair) grouped[*pair.style_pair].push_back(&pair);
    }
    std::set<StylePair> definitions;  // ordered by speaker id, then dialogue id
    for (const auto& [key, members] : grouped) {
        std::set<std::u32string> bodies;
        for (const RawPair* p : members) bodies.insert(p->body_text);
        if (static_cast<std::int64_t>(members.size()) >= policy.style_pair_min_transitions &&
            static_cast<std::int64_t>(bodies.size()) >= policy.distinct_body_min) {
            definitions.insert(key);
        }
    }
    // Too many qualifying pairs give no style cores at all, rather than a truncated selection.
    if (static_cast<std::int64_t>(definitions.size()) > policy.witnessed_style_pair_limit) return {};

    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> seeded;
    for (const auto& [s, d] : definitions) seeded.push_back({{s}, {d}});
    std::set<StylePair> unseen = definitions;
    while (!unseen.empty()) {
        std::set<StylePair> component = {*unseen.begin()};
        // role_ids is fixed during a pass, so passes repeat until nothing is added. Starting from
        // (A,B) with (C,B) and (C,D) unseen, the first pass adds (C,B) through B, the second adds
        // (C,D) through C, and the third stops.
        while (true) {
            std::set<std::string> role_ids;
            for (const auto& [s, d] : component) {
                role_ids.insert(s);
                role_ids.insert(d);
            }
            bool added = false;
            for (const auto& pair : unseen) {
                if (component.count(pair)) continue;
                if (role_ids.count(pair.first) || role_ids.count(pair.second)) {
                    component.insert(pair);
                    added = true;
                }
            }
            if (!added) break;
        }
        for (const auto& pair : component) unseen.erase(pair);
        std::set<std::string> speakers, dialogues;
        for (const auto& [s, d] : component) {
            speakers.insert(s);
            dialogues.insert(d);
        }
        // If a style is a speaker in one pair and dialogue in another, the roles of the merged
        // group are ambiguous and only its single pairs stay as candidates. A group of one is
        // already in seeded.
        const bool disjoint = std::none_of(speakers.begin(), speakers.end(),
                                           [&](const std::string& id) { return dialogues.count(id) > 0; });
        if (disjoint && component.size() > 1) {
            seeded.push_back({{speakers.begin(), speakers.end()}, {dialogues.begin(), dialogues.end()}});
        }
    }

    std::vector<Core> cores;
    for (const auto& [speaker_ids, dialogue_ids] : seeded) {
        // Clamped before the cast, because a negative limit would turn into a huge unsigned value
        // and admit every candidate.
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(policy.style_ids_per_role_limit, 0));
        if (speaker_ids.size() > limit || dialogue_ids.size() > limit) continue;
        const auto has = [](const std::vector<std::string>& ids, const std::optional<std::string>& id) {
            return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
        };
        std::vector<Event> events;
        std::set<std::int64_t> claimed_body;
        for (const auto& view : views) {
            if (!has(speaker_ids, view.style_id())) continue;
            const std::u32string label = view.speaker_text();
            if (!_label_shape(label, *view.paragraph, policy)) continue;
            std::vector<BodySpan> spans;
            std::vector<std::u32string> values;
            const View* cursor = _next_view(views, view.rank, view.segment);
            while (cursor && static_cast<std::int64_t>(spans.size()) < policy.following_body_paragraph_limit &&
                   has(dialogue_ids, cursor->style_id()) && !claimed_body.count(cursor->block_index)) {
                spans.emplace_back(cursor, cursor->span);
                values.push_back(cursor->text());
                claimed_body.insert(cursor->block_index);
                cursor = _next_view(views, cursor->rank, cursor->segment);
            }
            if (spans.empty()) continue;
            events.push_back(Event{"following", &view, view.speaker_span(), std::move(spans), label,
                                   std::move(values), true});
        }
        std::set<std::int64_t> label_blocks, body_blocks;
        for (const auto& e : events) {
            label_blocks.insert(e.start());
            for (const auto& [v, s] : e.body_spans) body_blocks.insert(v->block_index);
        }
        std::vector<StyleUseAudit> audits;
        std::set<std::int64_t> contradictions;
        bool passed = true;
        for (const auto& [role, ids, agreeing_set] :
             {std::tuple<const char*, const std::vector<std::string>*, const std::set<std::int64_t>*>{
                  "speaker", &speaker_ids, &label_blocks},
              std::tuple<const char*, const std::vector<std::string>*, const std::set<std::int64_t>*>{
                  "dialogue", &dialogue_ids, &body_blocks}}) {
            // Audits each style over all its uses in the document, not just those in events. A use
            // outside the role's blocks becomes a contradiction.
            for (const auto& id : *ids) {
                std::vector<std::int64_t> uses;
                for (const auto& v : views) {
                    if (v.style_id() == id) uses.push_back(v.block_index);
                }
                std::int64_t agreeing = 0;
                for (const auto b : uses) {
                    if (agreeing_set->count(b)) {
                        ++agreeing;
                    } else {
                        contradictions.insert(b);
                    }
                }
                const auto observed = static_cast<std::int64_t>(uses.size());
                // The share is compared by cross-multiplication, which avoids rounding. With a
                // fraction of 9/10, 18 agreeing uses out of 20 pass (180 >= 180) and 17 fail (170
                // < 180).
                const bool ok = agreeing >= policy.style_role_min_uses &&
                                agreeing * policy.style_audit_denominator >= policy.style_audit_numerator * observed;
                audits.push_back(StyleUseAudit{id, role, observed, agreeing, ok});
                passed = passed && ok;
            }
        }
        // One failed style rejects the whole candidate, so every core returned here has only
        // passed audits.
        if (!passed || events.empty()) continue;
        const auto contrast_count = static_cast<std::int64_t>(events.size());
        cores.push_back(Core{"word_style:" + joined(speaker_ids) + "->" + joined(dialogue_ids), "word_style",
                             std::move(events), std::move(contradictions), contrast_count, speaker_ids,
                             dialogue_ids, std::move(audits)});
    }
    return cores;
}

}  // namespace leafmill::docx
