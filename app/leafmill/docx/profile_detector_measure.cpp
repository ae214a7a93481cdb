// Measurement and gates, unsupported rival layouts, refinement relations,
// rival comparison and the hypothesis evidence.
#include "app/leafmill/docx/profile_detector.h"

#include "app/leafmill/numeric.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <cassert>

namespace leafmill::docx {

// Weaker than supported(): a failed reach or distribution gate is tolerated, so a pattern that is
// consistent but covers little of the document still counts. The gates are matched by name, so
// these strings must stay equal to the ones _measure writes.
bool MeasuredCore::locally_coherent() const {
    return std::all_of(gates.begin(), gates.end(), [](const GateEvidence& g) {
        return g.passed || (g.name != "repetition" && g.name != "contradictions" && g.name != "style_audit");
    });
}

bool MeasuredCore::supported() const {
    return std::all_of(gates.begin(), gates.end(), [](const GateEvidence& g) { return g.passed; });
}

// Returns the length of the union of the spans, so overlapping text counts once. Spans 0-5, 3-8
// and 10-12 merge into 0-8 and 10-12 and give 10. The argument is taken by value because it is
// sorted here, leaving the caller's order alone.
std::int64_t _merge_spans(std::vector<TextSpan> spans) {
    if (spans.empty()) return 0;
    std::sort(spans.begin(), spans.end(),
              [](const TextSpan& a, const TextSpan& b) { return std::pair(a.start, a.end) < std::pair(b.start, b.end); });
    std::int64_t total = 0;
    std::int64_t run_start = spans.front().start, run_end = spans.front().end;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start <= run_end) {
            run_end = std::max(run_end, spans[i].end);
        } else {
            total += run_end - run_start;
            run_start = spans[i].start;
            run_end = spans[i].end;
        }
    }
    return total + (run_end - run_start);
}

// Reduces a core to counts and five named gates. Support is the set of blocks used as label or
// body, so a block that serves several events counts once. The totals n and t are the yardsticks
// for paragraph coverage and body length. Competition with other layouts is not judged here;
// _core_evidence adds that gate later.
MeasuredCore _measure(const Core& core, const std::vector<View>& views, std::int64_t n, std::int64_t t,
                      const DocxHeuristicPolicy& policy) {
    std::set<std::int64_t> support;
    std::map<std::int64_t, std::vector<TextSpan>> body_by_block;
    for (const auto& event : core.events) {
        support.insert(event.start());
        for (const auto& [view, span] : event.body_spans) {
            support.insert(view->block_index);
            body_by_block[view->block_index].push_back(span);
        }
    }
    std::int64_t contradicted = 0;
    // A block that also supports the core, for example as a body paragraph, is not held against
    // it.
    for (const auto b : core.contradictions) {
        if (!support.count(b)) ++contradicted;
    }
    std::int64_t body_mass = 0;
    std::vector<std::pair<std::int64_t, TextSpan>> body_spans;
    // The map yields blocks in ascending order and the spans are sorted within each block, so
    // body_spans comes out in document order. Overlapping spans stay separate in that list; only
    // body_mass merges them.
    for (auto& [block, spans] : body_by_block) {
        body_mass += _merge_spans(spans);
        std::vector<TextSpan> ordered = spans;
        std::stable_sort(ordered.begin(), ordered.end(), [](const TextSpan& a, const TextSpan& b) {
            return std::pair(a.start, a.end) < std::pair(b.start, b.end);
        });
        for (const auto& s : ordered) body_spans.emplace_back(block, s);
    }
    std::set<std::int64_t> starts;
    for (const auto& e : core.events) starts.insert(e.start());
    const std::int64_t k = policy.distribution_band_count;
    std::vector<std::int64_t> band_events(static_cast<std::size_t>(k), 0), band_support = band_events,
        band_sizes = band_events;
    for (const auto& view : views) {
        // Splits the document into k bands by rank. With n = 10 and k = 4, ranks 0-2 fall in band
        // 0, 3-4 in band 1, 5-7 in band 2 and 8-9 in band 3. The lower bound on n prevents
        // division by zero, and the upper clamp keeps a rank at or beyond n in the last band.
        const auto band =
            static_cast<std::size_t>(std::min(floor_quotient(k * view.rank, std::max<std::int64_t>(n, 1)), k - 1));
        ++band_sizes[band];
        if (starts.count(view.block_index)) ++band_events[band];
        if (support.count(view.block_index)) ++band_support[band];
    }
    const auto e = static_cast<std::int64_t>(core.events.size());
    const auto p = static_cast<std::int64_t>(support.size());
    std::set<std::u32string> distinct;
    for (const auto& ev : core.events) distinct.insert(ev.body_values.begin(), ev.body_values.end());
    // Distinct bodies are counted over single paragraph values, so one event with several
    // different paragraphs contributes several of them.
    bool repetition = e >= policy.clean_event_min && core.contrast_count >= policy.contrast_witness_min &&
                      static_cast<std::int64_t>(distinct.size()) >= policy.distinct_body_min;
    // This kind must also show enough scope boundaries and continuation paragraphs; ordinary
    // repetition is not sufficient for it.
    if (core.kind == "inline_blank_scope") {
        repetition = repetition && core.scope_boundaries >= policy.blank_scope_min_boundaries &&
                     core.scope_continuation_paragraphs >= policy.blank_scope_min_continuation_paragraphs;
    }
    // Both measures must hold: enough paragraphs and enough body text. With a paragraph multiplier
    // of 2, for instance, the support must cover at least half of n.
    const bool reach = policy.paragraph_reach_multiplier * p >= n && policy.body_mass_multiplier * body_mass >= t;
    bool distribution = true;
    // Short documents pass without a band check. In longer ones a band qualifies only if enough
    // events start in it and enough of its paragraphs are support, so a pattern confined to one
    // stretch fails when several bands are required.
    if (n >= policy.distribution_min_paragraphs) {
        std::int64_t qualified = 0;
        for (std::size_t b = 0; b < band_events.size(); ++b) {
            if (band_events[b] >= policy.distribution_event_starts &&
                policy.distribution_support_denominator * band_support[b] >=
                    policy.distribution_support_numerator * band_sizes[b]) {
                ++qualified;
            }
        }
        distribution = qualified >= policy.distribution_qualified_bands;
    }
    // Limits contradictions to a share of support plus contradictions. With a multiplier of 10 and
    // p = 18, two contradictions pass (20 <= 20) and three fail (30 > 21).
    const bool contradictions = policy.contradiction_multiplier * contradicted <= p + contradicted;
    // A core without style audits passes, since all_of is true for an empty list.
    const bool audits = std::all_of(core.style_audits.begin(), core.style_audits.end(),
                                    [](const StyleUseAudit& a) { return a.passed; });
    return MeasuredCore{core,
                        std::move(support),
                        std::move(body_spans),
                        n,
                        t,
                        e,
                        p,
                        body_mass,
                        contradicted,
                        std::move(band_events),
                        std::move(band_support),
                        {{"repetition", repetition},
                         {"reach", reach},
                         {"distribution", distribution},
                         {"contradictions", contradictions},
                         {"style_audit", audits}}};
}

// ---- unsupported rivals ----

namespace {

bool alphanumeric(char32_t c) { return text::is_letter(c) || text::is_numeric(c); }

// True when the label has at least one cased letter and all its cased letters are lowercase.
// Characters without case are ignored, so "a1" qualifies, while "1" and "Ab" do not. A character
// is cased when its lower and upper forms differ.
bool lower_case_letter_label(const std::u32string& label) {
    bool cased = false;
    for (const char32_t c : label) {
        const std::u32string_view one(&c, 1);
        if (text::to_lower(one) != text::to_upper(one)) {
            cased = true;
            if (!text::is_lowercase(c)) return false;
        }
    }
    return cased;
}

std::string lower(const std::string& name) {
    std::string out = name;
    // The cast matters because std::tolower has undefined behaviour for negative char values.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Splits a paragraph at the first usable tab or dash. The search runs on the bracket-aware text,
// whose positions can differ from the source, so the returned label and body strings come from
// that text while the spans are offsets into the original. Returns nothing when either side of the
// separator is empty.
std::optional<InlineEntry> _match_other_separator(const std::u32string& text, const std::string& separator) {
    const auto view = bracket_aware_speaker_view(text);
    if (!view) return std::nullopt;
    const std::u32string& v = view->text;
    const TextSpan whole = trim_horizontal_span(v);
    std::vector<char32_t> glyphs;
    if (separator == "TAB") {
        glyphs = {U'\t'};
    } else {
        glyphs = punctuation_glyphs("DASH");
    }
    std::optional<std::int64_t> position;
    for (std::int64_t i = whole.start; i < whole.end; ++i) {
        const char32_t c = v[static_cast<std::size_t>(i)];
        if (std::find(glyphs.begin(), glyphs.end(), c) == glyphs.end()) continue;
        // A dash directly between two letters or digits is taken as part of a word. In "A-B - hi"
        // the first dash is passed over and the second separates label "A-B" from body "hi".
        const bool word_hyphen = separator == "DASH" && i > whole.start && i + 1 < whole.end &&
                                 alphanumeric(v[static_cast<std::size_t>(i - 1)]) &&
                                 alphanumeric(v[static_cast<std::size_t>(i + 1)]);
        if (word_hyphen) continue;
        position = i;
        break;
    }
    if (!position) return std::nullopt;
    const TextSpan label_view = trim_horizontal_span(v, whole.start, *position);
    const TextSpan body_view = trim_horizontal_span(v, *position + 1, whole.end);
    if (label_view.start == label_view.end || body_view.start == body_view.end) return std::nullopt;
    // Maps the separator back to its source position, so both spans are trimmed against the
    // original text and can be used as offsets into the paragraph.
    const std::int64_t separator_start = view->source_indexes[static_cast<std::size_t>(*position)];
    const TextSpan source_whole = trim_horizontal_span(text);
    const TextSpan label_span = trim_horizontal_span(text, source_whole.start, separator_start);
    const TextSpan body_span = trim_horizontal_span(text, separator_start + 1, source_whole.end);
    return InlineEntry{span_text(v, label_view), span_text(v, body_view), label_span, body_span};
}

// Finds layouts that the detector does not support but that could explain the document instead:
// labels set off by another separator, and labels whose text sits in the next segment. They are
// returned as plain events without gates, in the form _comparison accepts for its right side.
std::vector<UnsupportedRival> _unsupported_rivals(const std::vector<View>& views, const DocxHeuristicPolicy& policy) {
    std::vector<UnsupportedRival> rivals;
    for (const auto& separator : policy.unsupported_inline_separators) {
        struct Item {
            const View* view;
            TextSpan label_span;
            TextSpan body_span;
            std::u32string body;
        };
        std::vector<std::pair<std::u32string, std::vector<Item>>> buckets;
        std::map<std::u32string, std::size_t> bucket_of;
        for (const auto& view : views) {
            const auto matched = _match_other_separator(view.full, separator);
            if (!matched) continue;
            const auto& [label, body, label_span, body_span] = *matched;
            // A lowercase label of exactly the minimum length before a tab looks like a list
            // marker. With a minimum of 1, "a" is dropped while "A" is kept.
            const bool bullet_like_tab = separator == "TAB" &&
                                         static_cast<std::int64_t>(label.size()) == policy.label_min_codepoints &&
                                         lower_case_letter_label(label);
            if (!_label_shape(label, *view.paragraph, policy) || bullet_like_tab) continue;
            const auto [it, fresh] = bucket_of.emplace(label, buckets.size());
            if (fresh) buckets.emplace_back(label, std::vector<Item>{});
            buckets[it->second].second.push_back(Item{&view, label_span, body_span, body});
        }
        std::vector<Event> events;
        for (const auto& [label, items] : buckets) {
            std::set<std::u32string> bodies;
            for (const auto& i : items) bodies.insert(i.body);
            // Uses the same recurrence thresholds as the separate layout, so a stray dash or tab
            // in ordinary prose does not create a rival.
            if (static_cast<std::int64_t>(items.size()) < policy.repeated_bucket_min_occurrences ||
                static_cast<std::int64_t>(bodies.size()) < policy.distinct_body_min) {
                continue;
            }
            for (const auto& i : items) {
                const bool contrast = _length_contrast(label, i.body, policy) ||
                                      _direct_contrast(*i.view, i.label_span, *i.view, i.body_span).has_value();
                events.push_back(Event{"unsupported_" + lower(separator), i.view, i.label_span, {{i.view, i.body_span}},
                                       label, {i.body}, contrast});
            }
        }
        const auto contrasting = std::count_if(events.begin(), events.end(), [](const Event& e) { return e.contrast; });
        if (static_cast<std::int64_t>(events.size()) >= policy.rival_min_events &&
            contrasting >= policy.contrast_witness_min) {
            rivals.push_back(UnsupportedRival{"unsupported:" + lower(separator), std::move(events)});
        }
    }
    std::vector<std::pair<std::u32string, std::vector<std::pair<const View*, const View*>>>> cross;
    std::map<std::u32string, std::size_t> cross_of;
    for (std::size_t i = 0; i + 1 < views.size(); ++i) {
        const View& view = views[i];
        // The rank is used as an index into views. The loop bound protects this access only while
        // each view's rank equals its position in the vector.
        const View& following = views[static_cast<std::size_t>(view.rank) + 1];
        if (following.segment == view.segment) continue;
        const std::u32string label = view.speaker_text();
        if (!_label_shape(label, *view.paragraph, policy)) continue;
        // Length contrast is required before a pair is collected, so every cross-cell event has
        // contrast and the final check needs only the number of events.
        if (!_length_contrast(label, following.text(), policy)) continue;
        const auto [it, fresh] = cross_of.emplace(label, cross.size());
        if (fresh) cross.emplace_back(label, std::vector<std::pair<const View*, const View*>>{});
        cross[it->second].second.emplace_back(&view, &following);
    }
    std::vector<Event> cross_events;
    for (const auto& [label, pairs] : cross) {
        std::set<std::u32string> texts;
        for (const auto& [l, f] : pairs) texts.insert(f->text());
        if (static_cast<std::int64_t>(pairs.size()) < policy.repeated_bucket_min_occurrences ||
            static_cast<std::int64_t>(texts.size()) < policy.distinct_body_min) {
            continue;
        }
        for (const auto& [l, f] : pairs) {
            cross_events.push_back(Event{"unsupported_cross_cell", l, l->speaker_span(), {{f, f->span}}, label,
                                         {f->text()}, true});
        }
    }
    if (static_cast<std::int64_t>(cross_events.size()) >= policy.rival_min_events) {
        rivals.push_back(UnsupportedRival{"unsupported:cross_cell", std::move(cross_events)});
    }
    return rivals;
}

// ---- refinement relations ----

namespace {

// Returns the two cores in the requested order, whichever way round they were passed, or two nulls
// if their kinds are not exactly this pair. Two cores of the same kind give a one-element set and
// therefore never match.
std::pair<const MeasuredCore*, const MeasuredCore*> by_kind(const MeasuredCore& left, const MeasuredCore& right,
                                                            const char* first, const char* second) {
    const std::set<std::string> kinds = {left.core.kind, right.core.kind};
    if (kinds != std::set<std::string>{first, second}) return {nullptr, nullptr};
    return left.core.kind == first ? std::pair(&left, &right) : std::pair(&right, &left);
}

}  // namespace

// The scope core refines the inline core when each of its starts is also an inline start; inline
// may have more. An empty scope core does not qualify, although an empty set would pass
// std::includes. That algorithm needs sorted ranges, which the sets provide.
bool _inline_scope_refinement(const MeasuredCore& left, const MeasuredCore& right) {
    const auto [inline_core, scope] = by_kind(left, right, "inline", "inline_blank_scope");
    if (!inline_core) return false;
    std::set<std::int64_t> inline_starts, scope_starts;
    for (const auto& e : inline_core->core.events) inline_starts.insert(e.start());
    for (const auto& e : scope->core.events) scope_starts.insert(e.start());
    return !scope_starts.empty() && std::includes(inline_starts.begin(), inline_starts.end(), scope_starts.begin(),
                                                  scope_starts.end());
}

// Compatible when the two cores share at least one label block and agree on the first body block
// at every shared label. Labels found by only one of them do not matter, nor does a difference in
// how far the bodies extend.
bool _style_refinement(const MeasuredCore& left, const MeasuredCore& right) {
    const auto [separate, style] = by_kind(left, right, "separate", "word_style");
    if (!separate) return false;
    const auto boundaries = [](const MeasuredCore& m) {
        std::map<std::int64_t, std::int64_t> out;
        for (const auto& e : m.core.events) {
            if (!e.body_spans.empty()) out[e.start()] = e.body_spans.front().first->block_index;
        }
        return out;
    };
    const auto a = boundaries(*separate);
    const auto b = boundaries(*style);
    bool shared = false;
    for (const auto& [start, body] : a) {
        const auto it = b.find(start);
        if (it == b.end()) continue;
        shared = true;
        if (it->second != body) return false;
    }
    return shared;
}

// Tells whether two cores are readings of the same structure rather than rivals. Inline and
// inline_turns match when every inline marker, meaning its block and label offsets, also appears
// among the turns; extra turns are allowed. That pair of kinds is settled here and does not fall
// through to the other two checks.
bool _compatible_refinement(const MeasuredCore& left, const MeasuredCore& right) {
    const auto [inline_core, turns] = by_kind(left, right, "inline", "inline_turns");
    if (inline_core) {
        std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> markers;
        for (const auto& e : turns->core.events) markers.emplace(e.start(), e.label_span.start, e.label_span.end);
        return std::all_of(inline_core->core.events.begin(), inline_core->core.events.end(), [&](const Event& e) {
            return markers.count({e.start(), e.label_span.start, e.label_span.end}) > 0;
        });
    }
    return _style_refinement(left, right) || _inline_scope_refinement(left, right);
}

// ---- rival comparison ----

ComparisonEvidence _comparison(const MeasuredCore& left, const std::string& right_key,
                               const std::vector<Event>& right_events, const std::vector<View>& views,
                               const DocxHeuristicPolicy& policy, bool compatible) {
    // Compatible readings are recorded with zero differences and are never material, so they
    // cannot fail the competition gate.
    if (compatible) return ComparisonEvidence{left.core.key, right_key, true, false, 0, 0, 0, 0};
    std::set<std::int64_t> left_starts, right_starts;
    for (const auto& e : left.core.events) left_starts.insert(e.start());
    for (const auto& e : right_events) right_starts.insert(e.start());
    std::set<std::int64_t> exclusive_starts, union_starts = left_starts;
    union_starts.insert(right_starts.begin(), right_starts.end());
    // Starts found on just one side, whichever side that is. Both inputs must be sorted, which the
    // sets guarantee.
    std::set_symmetric_difference(left_starts.begin(), left_starts.end(), right_starts.begin(), right_starts.end(),
                                  std::inserter(exclusive_starts, exclusive_starts.end()));
    std::map<std::int64_t, std::vector<TextSpan>> left_body, right_body;
    for (const auto& e : left.core.events) {
        for (const auto& [v, s] : e.body_spans) left_body[v->block_index].push_back(s);
    }
    for (const auto& e : right_events) {
        for (const auto& [v, s] : e.body_spans) right_body[v->block_index].push_back(s);
    }
    std::set<std::int64_t> blocks;
    for (const auto& [b, s] : left_body) blocks.insert(b);
    for (const auto& [b, s] : right_body) blocks.insert(b);
    std::int64_t exclusive_body = 0;
    std::set<std::int64_t> exclusive_paragraphs;
    for (const auto b : blocks) {
        const auto l = left_body.count(b) ? _merge_spans(left_body[b]) : 0;
        const auto r = right_body.count(b) ? _merge_spans(right_body[b]) : 0;
        // Only the merged lengths are compared. When they differ, the longer one is added in full:
        // 10 characters against 4 adds 10, not 6. A block with body text on one side only adds
        // that whole length.
        if (l != r) {
            exclusive_body += std::max(l, r);
            exclusive_paragraphs.insert(b);
        }
    }
    exclusive_paragraphs.insert(exclusive_starts.begin(), exclusive_starts.end());
    const auto count_views = static_cast<std::int64_t>(views.size());
    // Slides a window over the views to catch disagreement that is dense locally but small across
    // the document. The window shrinks to fit a short document: 5 views with a window of 3 give
    // starts 0, 1 and 2. The two maxima are kept independently and may come from different
    // windows.
    const std::int64_t window_size = std::min(policy.rival_window_paragraphs, count_views);
    std::int64_t max_events = 0, max_paragraphs = 0;
    if (window_size > 0) {
        for (std::int64_t s = 0; s + window_size <= count_views; ++s) {
            std::int64_t events = 0, paragraphs = 0;
            for (std::int64_t i = s; i < s + window_size; ++i) {
                const auto b = views[static_cast<std::size_t>(i)].block_index;
                events += static_cast<std::int64_t>(exclusive_starts.count(b));
                paragraphs += static_cast<std::int64_t>(exclusive_paragraphs.count(b));
            }
            max_events = std::max(max_events, events);
            max_paragraphs = std::max(max_paragraphs, paragraphs);
        }
    }
    const auto exclusive = static_cast<std::int64_t>(exclusive_starts.size());
    // A rival is material only if it has enough events of its own and one of three things holds:
    // enough exclusive starts, enough exclusive body text relative to left.t, or a dense enough
    // window. With a fraction of 1/10 and 20 starts in the union, 2 exclusive starts are enough.
    // Raising an empty union to 1 stops 0 >= 0 from counting as disagreement when the numerator is
    // positive.
    const bool material =
        static_cast<std::int64_t>(right_events.size()) >= policy.rival_min_events &&
        (policy.rival_fraction_denominator * exclusive >=
             policy.rival_fraction_numerator * std::max<std::int64_t>(static_cast<std::int64_t>(union_starts.size()), 1) ||
         policy.rival_fraction_denominator * exclusive_body >= policy.rival_fraction_numerator * left.t ||
         (max_events >= policy.rival_window_min_events &&
          policy.rival_window_support_denominator * max_paragraphs >=
              policy.rival_window_support_numerator * window_size));
    return ComparisonEvidence{left.core.key, right_key,      false,      material,
                              exclusive,     exclusive_body, max_events, max_paragraphs};
}

// ---- evidence ----

EventEvidence _event_evidence(const Event& event) {
    std::vector<EvidenceSpan> bodies;
    for (const auto& [view, span] : event.body_spans) bodies.push_back({view->paragraph->id, span.start, span.end});
    return EventEvidence{event.relation,
                         {event.label_view->paragraph->id, event.label_span.start, event.label_span.end},
                         std::move(bodies)};
}

// Packages a measured core for reporting. The competition gate is appended to a copy of the gates,
// so measured.supported() does not reflect it. A material comparison fails the core whether it
// stands on the left or the right.
CoreHypothesisEvidence _core_evidence(const MeasuredCore& measured, const std::vector<ComparisonEvidence>& comparisons) {
    const Core& core = measured.core;
    const bool competition = std::none_of(comparisons.begin(), comparisons.end(), [&](const ComparisonEvidence& c) {
        return c.material && (c.left == core.key || c.right == core.key);
    });
    std::vector<EventEvidence> events;
    for (const auto& e : core.events) events.push_back(_event_evidence(e));
    std::vector<GateEvidence> gates = measured.gates;
    gates.push_back({"competition", competition});
    std::vector<const Event*> source;
    // Falls back to the measured events when the core has no separate occurrence list. The
    // pointers refer to events owned by the core, so sorting them by start block neither copies
    // events nor changes the core.
    for (const auto& e : core.occurrence_events ? *core.occurrence_events : core.events) source.push_back(&e);
    std::stable_sort(source.begin(), source.end(), [](const Event* a, const Event* b) { return a->start() < b->start(); });
    std::vector<EventEvidence> occurrences;
    for (const Event* e : source) occurrences.push_back(_event_evidence(*e));
    return CoreHypothesisEvidence{core.key,      core.kind,           core.speaker_style_ids, core.dialogue_style_ids,
                                  measured.n,    measured.t,          measured.e,             measured.p,
                                  measured.b,    measured.a,          measured.band_events,   measured.band_support,
                                  std::move(events), core.style_audits, std::move(gates),     std::move(occurrences)};
}

}  // namespace leafmill::docx
