// Inline-colon layouts: record-like paragraphs, packed turns, the inline
// hypothesis and inline turns scoped by blank lines.
#include "app/leafmill/docx/profile_detector.h"

#include "app/leafmill/docx/inline_turns.h"

#include <algorithm>

namespace leafmill::docx {

namespace {

// The span must lie inside the text with start no greater than end. A negative length would wrap
// to a huge count and return the rest of the text, and a start beyond the text throws.
std::u32string slice(const std::u32string& text, const TextSpan& span) {
    return text.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end - span.start));
}

}  // namespace

// Finds form-like runs in which k different labels recur in the same order, with short values and
// no contrast between label and value. With k of 2 and three repeats, Name, Age, Name, Age, Name,
// Age over six consecutive views is such a run.
std::set<std::int64_t> _record_paragraphs(const std::vector<View>& views, const RawInline& inline_map,
                                          const DocxHeuristicPolicy& policy) {
    std::set<std::int64_t> marked;
    const auto n = static_cast<std::int64_t>(views.size());
    // Every start is tried with windows of fixed length, and overlapping windows cover longer
    // runs. Eight matching paragraphs with a window of six are all marked, by the starts 0, 1 and
    // 2.
    for (std::int64_t s = 0; s < n; ++s) {
        for (std::int64_t k = policy.record_key_min; k <= policy.record_key_max; ++k) {
            const std::int64_t required = k * policy.record_cycle_min_repeats;
            // Rejects sizes that would make the modulo below meaningless and windows that would
            // read past the last view.
            if (k <= 0 || required <= 0 || n - s < required) continue;
            bool ok = true;
            std::vector<const InlineEntry*> entries;
            for (std::int64_t i = s; i < s + required && ok; ++i) {
                const View& v = views[static_cast<std::size_t>(i)];
                // A cycle may not cross a segment boundary, even where the labels go on matching.
                if (v.segment != views[static_cast<std::size_t>(s)].segment) ok = false;
            }
            for (std::int64_t i = s; i < s + required && ok; ++i) {
                const auto it = inline_map.find(views[static_cast<std::size_t>(i)].block_index);
                // The window has to be unbroken: a single paragraph without an inline label ends
                // the attempt for this k.
                if (it == inline_map.end()) {
                    ok = false;
                } else {
                    entries.push_back(&it->second);
                }
            }
            if (!ok) continue;
            std::vector<std::u32string> keys;
            for (std::int64_t i = 0; i < k; ++i) keys.push_back(std::get<0>(*entries[static_cast<std::size_t>(i)]));
            // The k labels must all differ. This keeps a cycle of two, such as A, B, A, B, from
            // also passing as a cycle of four.
            if (std::set<std::u32string>(keys.begin(), keys.end()).size() != keys.size()) continue;
            for (std::int64_t i = 0; i < required && ok; ++i) {
                // Position i has to repeat the label at i modulo k, so with k of 2 positions 0, 2
                // and 4 share a label.
                if (std::get<0>(*entries[static_cast<std::size_t>(i)]) != keys[static_cast<std::size_t>(i % k)]) ok = false;
            }
            for (std::int64_t i = 0; i < required && ok; ++i) {
                if (static_cast<std::int64_t>(std::get<1>(*entries[static_cast<std::size_t>(i)]).size()) >
                    policy.record_value_max_codepoints) {
                    ok = false;
                }
            }
            for (std::int64_t i = 0; i < required && ok; ++i) {
                const View& v = views[static_cast<std::size_t>(s + i)];
                const auto& [key, value, label_span, body_span] = *entries[static_cast<std::size_t>(i)];
                // One entry that reads like speech, by length or by formatting, rejects the whole
                // window. Its paragraphs can still be marked through another window.
                if (_length_contrast(key, value, policy) || _direct_contrast(v, label_span, v, body_span)) ok = false;
            }
            if (!ok) continue;
            for (std::int64_t i = s; i < s + required; ++i) marked.insert(views[static_cast<std::size_t>(i)].block_index);
        }
    }
    return marked;
}

// Finds paragraphs that hold a speaker label on a later line. A label counts only if it occurs
// often enough on such lines across the document, so one chance match does not mark a paragraph.
std::set<std::int64_t> _packed_inline_blocks(const std::vector<View>& views, const DocxHeuristicPolicy& policy) {
    std::vector<std::pair<std::int64_t, std::u32string>> found;
    for (const auto& view : views) {
        const std::u32string& text = view.full;
        // Starting at the first line break skips the first line on purpose. For "Ann: hi\nBob: no"
        // only "Bob: no" is tested, and a text without a line break is never examined.
        std::size_t from = text.find(U'\n');
        while (from != std::u32string::npos) {
            const std::size_t start = from + 1;
            const std::size_t next = text.find(U'\n', start);
            const std::u32string piece = text.substr(start, next == std::u32string::npos ? std::u32string::npos : next - start);
            if (const auto m = match_speaker_inline_colon(piece); m && _label_shape(m->base_label, *view.paragraph, policy)) {
                found.emplace_back(view.block_index, m->base_label);
            }
            from = next;
        }
    }
    std::map<std::u32string, std::int64_t> counts;
    // Counts run over all paragraphs. If the policy asked for two, Bob on a later line in blocks 4
    // and 9 would mark both.
    for (const auto& [b, label] : found) ++counts[label];
    std::set<std::int64_t> packed;
    for (const auto& [b, label] : found) {
        if (counts[label] >= policy.repeated_bucket_min_occurrences) packed.insert(b);
    }
    return packed;
}

// Cuts the text into turns that run from one marker to the next, also across paragraphs. It then
// keeps labels that repeat with varying bodies, demands enough packed paragraphs, drops duplicate
// turns and finally demands enough distinct starting paragraphs.
std::optional<Core> _inline_turns_core(const std::vector<View>& views, const DocxHeuristicPolicy& policy,
                                       const std::set<std::int64_t>& record_blocks) {
    struct Turn {
        const View* view;
        TextSpan label_span;
        std::u32string label;
        std::vector<BodySpan> spans;
        std::vector<std::u32string> values;
        bool contrast;
    };
    std::vector<Turn> turns;
    // Index of the turn that continues, or NO_TURN.
    constexpr std::size_t NO_TURN = static_cast<std::size_t>(-1);
    // An index and not a pointer, because adding a turn can move the vector's elements.
    std::size_t active = NO_TURN;
    std::optional<std::int64_t> segment;
    std::map<std::int64_t, std::set<std::u32string>> packed;
    for (const auto& view : views) {
        // The empty optional differs from every number, so the first view takes this path as well.
        if (view.segment != segment) active = NO_TURN;
        segment = view.segment;
        // Record-like and numbered paragraphs end the running turn, and their text goes to no one.
        // What follows is unassigned until the next marker.
        if (record_blocks.count(view.block_index) || view.paragraph->numbering) {
            active = NO_TURN;
            continue;
        }
        const std::u32string& text = view.full;
        const auto markers = inline_turn_markers(*view.paragraph);
        const auto length = static_cast<std::int64_t>(text.size());
        // Text ahead of the first marker, or the whole paragraph if there is none, continues the
        // turn from the previous paragraph. Without a running turn it is dropped.
        const TextSpan prefix = turn_span(text, 0, markers.empty() ? length : markers.front().line_start);
        if (active != NO_TURN && prefix.start < prefix.end) {
            turns[active].spans.emplace_back(&view, prefix);
            turns[active].values.push_back(slice(text, prefix));
        }
        for (std::size_t i = 0; i < markers.size(); ++i) {
            // A body reaches to the line of the next marker or to the end of the paragraph. In
            // "Ann: hi\nBob: no" the markers start at 0 and 8, so Ann's range ends at 8 and Bob's
            // at 15.
            const std::int64_t end = i + 1 < markers.size() ? markers[i + 1].line_start : length;
            const auto& m = markers[i].match;
            const TextSpan body = turn_span(text, m.body.start, end);
            const std::u32string body_text = slice(text, body);
            // Judged on the first piece of the body only, since later paragraphs are not known
            // yet. The event loop below tests again with the full text.
            bool contrast = _length_contrast(m.base_label, body_text, policy);
            if (!contrast) contrast = _direct_contrast(view, m.raw_header, view, body).has_value();
            turns.push_back(Turn{&view, m.raw_header, m.base_label, {{&view, body}}, {body_text}, contrast});
            active = turns.size() - 1;
            // A marker past offset 0 stands on a later line, and that is what makes the paragraph
            // packed.
            if (markers[i].line_start > 0) packed[view.block_index].insert(m.base_label);
        }
    }
    // For each label, the number of turns and the set of different bodies. A body is the whole
    // list of pieces, so the same words split differently over paragraphs count as different.
    std::map<std::u32string, std::pair<std::int64_t, std::set<std::vector<std::u32string>>>> groups;
    for (const auto& turn : turns) {
        auto& g = groups[turn.label];
        ++g.first;
        g.second.insert(turn.values);
    }
    std::set<std::u32string> established;
    for (const auto& [label, g] : groups) {
        // Repetition alone is not enough. If the policy asked for three turns and two bodies,
        // "yes", "yes", "no" would pass and three times "yes" would not.
        if (g.first >= policy.repeated_bucket_min_occurrences &&
            static_cast<std::int64_t>(g.second.size()) >= policy.distinct_body_min) {
            established.insert(label);
        }
    }
    std::int64_t packed_paragraphs = 0;
    for (const auto& [block, labels] : packed) {
        // A paragraph counts as packed only if at least one of its later-line labels is
        // established, so stray colons inside a text do not add to the total.
        if (std::any_of(labels.begin(), labels.end(), [&](const auto& l) { return established.count(l) > 0; })) {
            ++packed_paragraphs;
        }
    }
    if (packed_paragraphs < policy.inline_turns_min_packed_paragraphs) return std::nullopt;
    std::vector<Event> events;
    std::set<std::pair<std::u32string, std::vector<std::u32string>>> seen;
    for (const auto& turn : turns) {
        // The first turn with a given label and body is kept and repeats are skipped, so a
        // recurring phrase cannot inflate the number of events.
        if (!established.count(turn.label) || !seen.emplace(turn.label, turn.values).second) continue;
        bool contrast = turn.contrast;
        if (!contrast) {
            std::u32string joined;
            // Joins the pieces with line breaks, so a turn that opens with a short "Yes." and goes
            // on in the next paragraph can still show a length contrast.
            for (std::size_t i = 0; i < turn.values.size(); ++i) joined += (i ? U"\n" : U"") + turn.values[i];
            contrast = _length_contrast(turn.label, joined, policy);
        }
        events.push_back(Event{"next_marker", turn.view, turn.label_span, turn.spans, turn.label, turn.values, contrast});
    }
    // Turns in the same paragraph share a start: five turns packed into one paragraph count as one
    // here.
    std::set<std::int64_t> starts;
    for (const auto& e : events) starts.insert(e.start());
    if (static_cast<std::int64_t>(starts.size()) < policy.clean_event_min) return std::nullopt;
    const auto contrast_count =
        static_cast<std::int64_t>(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.contrast; }));
    return Core{"inline_turns", "inline_turns", std::move(events), record_blocks, contrast_count};
}

// Collects whole-paragraph entries of label, colon and body, sets aside record-like and packed
// paragraphs, groups the rest by label and keeps labels that repeat with varying bodies.
InlineCoreResult _inline_core(const std::vector<View>& views, const DocxHeuristicPolicy& policy) {
    RawInline raw;
    for (const auto& view : views) {
        const auto m = match_speaker_inline_colon(view.full);
        if (!m) continue;
        // A body that begins with two slashes is what a web address leaves after its scheme and
        // colon, so "http" does not become a speaker.
        if (_label_shape(m->base_label, *view.paragraph, policy) && !m->body_text.starts_with(U"//")) {
            raw[view.block_index] = InlineEntry{m->base_label, m->body_text, m->raw_header, m->body};
        }
    }
    // Needs the complete raw map, because a cycle can only be recognised once its neighbours are
    // entered.
    const auto records = _record_paragraphs(views, raw, policy);
    const auto packed = _packed_inline_blocks(views, policy);
    std::set<std::int64_t> excluded = records;
    excluded.insert(packed.begin(), packed.end());

    struct Occurrence {
        const View* view;
        std::u32string body;
        TextSpan label_span;
        TextSpan body_span;
    };
    // The vector keeps labels in order of first appearance and the map finds their index. With a
    // map alone, the events would come out sorted by label.
    std::vector<std::pair<std::u32string, std::vector<Occurrence>>> buckets;
    std::map<std::u32string, std::size_t> bucket_of;
    for (const auto& view : views) {
        const auto it = raw.find(view.block_index);
        if (it == raw.end() || excluded.count(view.block_index)) continue;
        const auto& [label, body, label_span, body_span] = it->second;
        // The emplace leaves a known label untouched and returns its old index. Only a new label
        // takes the current size, which is the slot filled on the next line.
        const auto [b, fresh] = bucket_of.emplace(label, buckets.size());
        if (fresh) buckets.emplace_back(label, std::vector<Occurrence>{});
        buckets[b->second].second.push_back(Occurrence{&view, body, label_span, body_span});
    }
    struct Prepared {
        const View* view;
        std::u32string label;
        std::u32string body;
        TextSpan label_span;
        TextSpan body_span;
        std::optional<Differences> differences;
        bool length;
    };
    std::map<Differences, std::int64_t> direct_counts;
    std::vector<Prepared> prepared;
    std::vector<bool> qualifying(buckets.size(), false);
    for (std::size_t bi = 0; bi < buckets.size(); ++bi) {
        const auto& [label, occurrences] = buckets[bi];
        std::set<std::u32string> bodies;
        for (const auto& o : occurrences) bodies.insert(o.body);
        if (static_cast<std::int64_t>(occurrences.size()) < policy.repeated_bucket_min_occurrences ||
            static_cast<std::int64_t>(bodies.size()) < policy.distinct_body_min) {
            continue;
        }
        qualifying[bi] = true;
        std::set<std::u32string> seen;
        for (const auto& o : occurrences) {
            // Only the first occurrence of each body is prepared, so repeated phrases do not raise
            // the formatting counts either.
            if (!seen.insert(o.body).second) continue;
            auto differences = _direct_contrast(*o.view, o.label_span, *o.view, o.body_span);
            // Counts equal formatting patterns over all labels. The counts are final only after
            // this loop, which is why contrast is decided in a second pass.
            if (differences) ++direct_counts[*differences];
            prepared.push_back(Prepared{o.view, label, o.body, o.label_span, o.body_span, std::move(differences),
                                        _length_contrast(label, o.body, policy)});
        }
    }
    std::vector<Event> events;
    std::int64_t contrast_count = 0;
    std::map<std::pair<std::u32string, std::u32string>, bool> witnessed;
    for (const auto& p : prepared) {
        // A length contrast counts by itself, while a formatting difference has to recur in
        // exactly the same form. With a threshold of three, a pattern found on two entries would
        // be treated as chance.
        const bool contrast = p.length || (p.differences && direct_counts[*p.differences] >=
                                                                policy.repeated_bucket_min_occurrences);
        if (contrast) ++contrast_count;
        events.push_back(Event{"none", p.view, p.label_span, {{p.view, p.body_span}}, p.label, {p.body}, contrast});
        // Remembers the verdict for each label and body so that the repeats below receive the same
        // one without being measured again.
        witnessed.emplace(std::pair(p.label, p.body), contrast);
    }
    if (events.empty()) return {std::nullopt, std::move(raw), std::move(excluded)};
    std::vector<Event> occurrence_events;
    for (std::size_t bi = 0; bi < buckets.size(); ++bi) {
        if (!qualifying[bi]) continue;
        const auto& [label, occurrences] = buckets[bi];
        // Goes through all occurrences again, this time including repeats, so the full extent of
        // the layout stays available beside the reduced events.
        for (const auto& o : occurrences) {
            const auto w = witnessed.find(std::pair(label, o.body));
            if (w == witnessed.end()) continue;
            occurrence_events.push_back(
                Event{"none", o.view, o.label_span, {{o.view, o.body_span}}, label, {o.body}, w->second});
        }
    }
    std::set<std::int64_t> supported;
    for (const auto& e : events) supported.insert(e.start());
    std::set<std::int64_t> contradictions;
    // Excluded paragraphs were kept out of the buckets, so they yield no event and count against
    // this layout.
    for (const auto b : excluded) {
        if (!supported.count(b)) contradictions.insert(b);
    }
    Core core{"inline", "inline", std::move(events), std::move(contradictions), contrast_count};
    core.occurrence_events = std::move(occurrence_events);
    return {std::move(core), std::move(raw), std::move(excluded)};
}

// Lets a turn run on through unlabelled paragraphs until a label appears after a blank line. For
// "Ann: hi", a blank, "Bob: no", "Cy: x", Bob opens a turn with boundary set, while Cy has no
// blank before it and is recorded as ambiguous.
std::optional<Core> _inline_blank_scope_core(const std::vector<View>& views, const RawInline& raw,
                                             const std::set<std::int64_t>& excluded,
                                             const DocxHeuristicPolicy& policy) {
    struct Scope {
        const View* view;
        std::u32string label;
        TextSpan label_span;
        std::vector<BodySpan> spans;
        std::vector<std::u32string> values;
        bool boundary;
    };
    std::vector<Scope> scoped;
    std::optional<Scope> active;
    std::optional<std::int64_t> segment;
    // Stays set until the next turn opens. A blank followed by a continuation paragraph therefore
    // still lets the label after it start a turn.
    bool blank_since_start = false;
    std::set<std::int64_t> ambiguous;
    const auto close = [&] {
        if (active) scoped.push_back(std::move(*active));
        // The reset is needed because moving the content out leaves the optional engaged, and a
        // second close would store an emptied turn.
        active.reset();
    };
    for (const auto& view : views) {
        if (segment && *segment != view.segment) {
            close();
            blank_since_start = false;
        }
        segment = view.segment;
        // Blanks ahead of the first turn are ignored, so that turn starts with boundary false.
        if (active && view.blank_before) blank_since_start = true;
        const auto item = raw.find(view.block_index);
        const bool candidate = item != raw.end() && !excluded.count(view.block_index);
        if (candidate && (!active || blank_since_start)) {
            close();
            const auto& [label, body, label_span, body_span] = item->second;
            // The blank flag is stored as the boundary here and so may be cleared only afterwards.
            active = Scope{&view, label, label_span, {{&view, body_span}}, {body}, blank_since_start};
            blank_since_start = false;
            continue;
        }
        if (candidate) {
            // The label neither opens a turn nor joins the running one. Its text is left out, and
            // the block later becomes a contradiction.
            ambiguous.insert(view.block_index);
            continue;
        }
        // Numbered paragraphs are skipped but do not end the turn, unlike in the inline-turns
        // builder. Excluded paragraphs are no candidates and so join as ordinary continuation
        // text.
        if (active && !view.paragraph->numbering) {
            active->spans.emplace_back(&view, view.span);
            active->values.push_back(view.text());
        }
    }
    // The last turn has no successor to close it and would be lost without this call.
    close();
    std::map<std::u32string, std::int64_t> counts;
    for (const auto& s : scoped) ++counts[s.label];
    std::vector<Event> events;
    std::int64_t contrast_count = 0, boundaries = 0, continuations = 0;
    for (const auto& s : scoped) {
        // Only the number of turns per label matters here. Identical bodies are neither merged nor
        // required to vary, unlike in the other two inline builders.
        if (counts[s.label] < policy.repeated_bucket_min_occurrences) continue;
        bool contrast = _length_contrast(s.label, s.values.front(), policy);
        if (!contrast) contrast = _direct_contrast(*s.view, s.label_span, *s.view, s.spans.front().second).has_value();
        // The first piece is tested by length and then by formatting. After that, any continuation
        // paragraph with enough length contrast is sufficient.
        for (std::size_t i = 1; !contrast && i < s.values.size(); ++i) contrast = _length_contrast(s.label, s.values[i], policy);
        if (contrast) ++contrast_count;
        if (s.boundary) ++boundaries;
        // Every scope holds at least the label's own body, so the difference is never negative.
        continuations += static_cast<std::int64_t>(s.spans.size()) - 1;
        events.push_back(Event{"blank_separated", s.view, s.label_span, s.spans, s.label, s.values, contrast});
    }
    if (events.empty()) return std::nullopt;
    Core core{"inline_blank_scope", "inline_blank_scope", std::move(events), std::move(ambiguous), contrast_count};
    core.scope_boundaries = boundaries;
    core.scope_continuation_paragraphs = continuations;
    return core;
}

}  // namespace leafmill::docx
