// Optional-role candidates, the choice of one rule per role, and the
// assembly of the proposed profile.
#include "app/leafmill/docx/profile_detector.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>

namespace leafmill::docx {

namespace {

// Spans are half-open code-point offsets: start 2 and end 5 give three characters. A start past
// the end of the text makes substr throw std::out_of_range.
std::u32string slice(const std::u32string& text, const TextSpan& span) {
    return text.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end - span.start));
}

// One paragraph that fits a rule, with the part of its text that counts as content. The view
// pointer borrows from the views vector, which must stay in place while matches exist.
struct Match {
    const View* view;
    TextSpan content;
};

// Turns matches into the counts that _qualify_optional tests. Anchors and payloads are sets, so a
// repeated block or text counts once, while spans and adjacent count per match. Two paragraphs
// with identical content give two anchors but one payload.
OptionalCandidate measured(const OptionalRole& role, const std::string& method, v11::Rule rule,
                           const std::vector<Match>& matches, const std::vector<View>& views,
                           const std::set<std::int64_t>& support) {
    OptionalCandidate c{role, method, std::move(rule), {}, {}, {}, 0};
    for (const auto& m : matches) {
        c.anchors.insert(m.view->block_index);
        c.spans.emplace_back(m.view->block_index, m.content);
        c.payloads.insert(slice(m.view->full, m.content));
        if (_adjacent_to_support(*m.view, views, support)) ++c.adjacent;
    }
    return c;
}

std::string join(const std::vector<std::string>& values, const char* by) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? by : "") + values[i];
    return out;
}

// Without a colon, find returns npos and the whole method is kept, so "word_style" is a family of
// its own, while "delimiter:multi" reduces to "delimiter".
std::string family(const std::string& method) { return method.substr(0, method.find(':')); }

}  // namespace

// The one gate used when generating, choosing and reporting candidates, so a change here moves all
// three together. all_of is true for an empty list, so candidates without audits rest on the three
// counts alone.
bool _qualify_optional(const OptionalCandidate& candidate, const DocxHeuristicPolicy& policy) {
    return static_cast<std::int64_t>(candidate.anchors.size()) >= policy.optional_anchor_min &&
           static_cast<std::int64_t>(candidate.payloads.size()) >= policy.optional_payload_min &&
           candidate.adjacent >= policy.optional_adjacent_min &&
           std::all_of(candidate.audits.begin(), candidate.audits.end(), [](const StyleUseAudit& a) { return a.passed; });
}

// Neighbours are taken by rank, not block index, so blank paragraphs, which have no view, do not
// break adjacency. The segment test keeps a paragraph across a table cell or section boundary from
// counting as support.
bool _adjacent_to_support(const View& anchor, const std::vector<View>& views, const std::set<std::int64_t>& support) {
    for (const std::int64_t r : {anchor.rank - 1, anchor.rank + 1}) {
        // The first view asks for rank -1 and the last for views.size(), so both ends must be
        // skipped before indexing.
        if (r < 0 || r >= static_cast<std::int64_t>(views.size())) continue;
        const View& neighbour = views[static_cast<std::size_t>(r)];
        if (neighbour.segment == anchor.segment && support.count(neighbour.block_index)) return true;
    }
    return false;
}

// Builds candidates in a fixed order: whole-text delimiters for stage, then prefixes, then a word
// style for stage and scene. The style step has to run last because it has no text test of its
// own: it learns from the blocks that the qualified earlier candidates point at.
std::vector<OptionalCandidate> _optional_candidates(const OptionalRole& role, const std::vector<View>& views,
                                                    const std::set<std::int64_t>& support,
                                                    const DocxHeuristicPolicy& policy) {
    std::vector<OptionalCandidate> result;
    std::vector<OptionalCandidate> anchor_sources;
    if (role == "stage") {
        std::vector<std::pair<std::string, OptionalCandidate>> delimiter_sources;
        for (const auto& cls : policy.optional_delimiter_classes) {
            std::vector<Match> matches;
            for (const auto& view : views) {
                if (const auto m = match_whole_delimiter(view.full, cls)) matches.push_back({&view, m->content});
            }
            // Kept even with zero matches, so the evidence also lists the classes that were tried
            // and found nothing.
            auto c = measured(role, "delimiter:" + cls, v11::Delimiter{{cls}, {}}, matches, views, support);
            result.push_back(c);
            anchor_sources.push_back(c);
            delimiter_sources.emplace_back(cls, std::move(c));
        }
        if (policy.multi_delimiter_enabled) {
            std::vector<const std::pair<std::string, OptionalCandidate>*> qualifying;
            for (const auto& s : delimiter_sources) {
                if (_qualify_optional(s.second, policy)) qualifying.push_back(&s);
            }
            // With a single qualifying class the combined rule would merely repeat that class's
            // own candidate.
            if (qualifying.size() >= 2) {
                std::vector<std::string> classes;
                for (const auto* s : qualifying) classes.push_back(s->first);
                // Sorting makes the rule and its _rule_key independent of the order in which the
                // policy lists the classes.
                std::sort(classes.begin(), classes.end());
                OptionalCandidate multi{role, "delimiter:multi", v11::Delimiter{classes, {}}, {}, {}, {}, 0};
                for (const auto* s : qualifying) {
                    multi.anchors.insert(s->second.anchors.begin(), s->second.anchors.end());
                    multi.spans.insert(multi.spans.end(), s->second.spans.begin(), s->second.spans.end());
                    multi.payloads.insert(s->second.payloads.begin(), s->second.payloads.end());
                    // Adjacency is summed per class while anchors are merged as a set, so adjacent
                    // counts matches here too, not distinct blocks.
                    multi.adjacent += s->second.adjacent;
                }
                // Not added to anchor_sources, since the classes it merges are already there and
                // would supply the same blocks again.
                result.push_back(std::move(multi));
            }
        }
    }
    const std::vector<std::string>& hints = role == "stage"   ? policy.stage_prefix_hints
                                            : role == "scene" ? policy.scene_prefix_hints
                                                              : policy.cue_prefix_hints;
    for (const auto& separator : policy.optional_prefix_separators) {
        // Two passes per separator: each literal must qualify on its own matches, then the
        // survivors are merged into one rule. A weak literal therefore cannot ride along on the
        // counts of a strong one.
        std::vector<std::string> qualified;
        std::vector<Match> joined;
        for (const auto& literal : hints) {
            const std::vector<std::u32string> values = {text::to_u32(literal)};
            std::vector<Match> matches;
            for (const auto& view : views) {
                if (const auto m = match_prefix(view.full, values, separator)) matches.push_back({&view, m->content});
            }
            const auto provisional = measured(role, "prefix:" + separator + ":" + literal,
                                              v11::Prefix{{literal}, separator}, matches, views, support);
            if (_qualify_optional(provisional, policy)) {
                qualified.push_back(literal);
                joined.insert(joined.end(), matches.begin(), matches.end());
            }
        }
        // Unlike delimiters, a separator with no qualified literal leaves no candidate and so no
        // evidence entry.
        if (qualified.empty()) continue;
        std::vector<std::string> values = qualified;
        std::sort(values.begin(), values.end());
        // Measured afresh over the joined matches, so the payload set drops texts shared between
        // literals instead of adding up their separate counts.
        auto c = measured(role, "prefix:" + separator, v11::Prefix{values, separator}, joined, views, support);
        result.push_back(c);
        anchor_sources.push_back(std::move(c));
    }
    if (role == "stage" || role == "scene") {
        std::map<std::int64_t, TextSpan> anchor_blocks;
        for (const auto& source : anchor_sources) {
            if (!_qualify_optional(source, policy)) continue;
            // The last source to name a block wins. Prefix sources follow delimiter sources, so a
            // block matched by both keeps the prefix content span.
            for (const auto& [block, span] : source.spans) anchor_blocks[block] = span;
        }
        struct Item {
            const View* view;
            TextSpan span;
            std::u32string payload;
        };
        std::map<std::string, std::vector<Item>> by_style;  // ids in code-point order
        for (const auto& view : views) {
            const auto it = anchor_blocks.find(view.block_index);
            const auto style = view.style_id();
            if (it == anchor_blocks.end() || !style) continue;
            by_style[*style].push_back(Item{&view, it->second, slice(view.full, it->second)});
        }
        std::vector<StyleUseAudit> audits;
        std::vector<std::string> passing;
        for (const auto& [style_key, items] : by_style) {
            const std::string& style = style_key;
            // Counts every view with this style, whether or not a text rule matched it. This is
            // the denominator that exposes a style also used for ordinary paragraphs.
            const auto observed = static_cast<std::int64_t>(
                std::count_if(views.begin(), views.end(), [&](const View& v) { return v.style_id() == style; }));
            std::set<std::int64_t> blocks;
            std::set<std::u32string> payloads;
            for (const auto& i : items) {
                blocks.insert(i.view->block_index);
                payloads.insert(i.payload);
            }
            const auto agreeing = static_cast<std::int64_t>(blocks.size());
            // The share is compared by cross-multiplying, which avoids rounding. If the policy
            // asked for 9/10, 18 agreeing out of 20 observed gives 180 >= 180 and passes, while 17
            // gives 170 and fails.
            const bool passed = agreeing >= policy.optional_anchor_min &&
                                static_cast<std::int64_t>(payloads.size()) >= policy.optional_payload_min &&
                                agreeing * policy.style_audit_denominator >= observed * policy.style_audit_numerator;
            audits.push_back(StyleUseAudit{style, role, observed, agreeing, passed});
            if (passed) passing.push_back(style);
        }
        // Too many passing styles yield no style candidate at all, rather than a list cut to the
        // limit.
        if (!passing.empty() && static_cast<std::int64_t>(passing.size()) <= policy.style_ids_per_role_limit) {
            // The candidate carries the audits of failed styles too, and _qualify_optional needs
            // each audit to pass. One failing style among the anchored blocks thus disqualifies
            // the candidate, although it still appears in the evidence.
            OptionalCandidate c{role, "word_style", v11::WordStyle{passing}, {}, {}, {}, 0, audits};
            for (const auto& style : passing) {
                for (const auto& i : by_style[style]) {
                    c.anchors.insert(i.view->block_index);
                    c.spans.emplace_back(i.view->block_index, i.span);
                    c.payloads.insert(i.payload);
                    if (_adjacent_to_support(*i.view, views, support)) ++c.adjacent;
                }
            }
            result.push_back(std::move(c));
        }
    }
    return result;
}

// Text form of a rule, used to break ties, to sort evidence and as the reported rule. Lists are
// joined in stored order, so callers sort them first if equal sets should give equal keys.
std::string _rule_key(const v11::Rule& rule) {
    if (const auto* d = std::get_if<v11::Delimiter>(&rule)) {
        std::string key = "delimiter:" + join(d->delimiters, ",");
        if (!d->custom_delimiters.empty()) {
            std::vector<std::string> pairs;
            for (const auto& p : d->custom_delimiters) pairs.push_back(p.open + "|" + p.close);
            key += ":" + join(pairs, ",");
        }
        return key;
    }
    if (const auto* p = std::get_if<v11::Prefix>(&rule)) return "prefix:" + p->separator + ":" + join(p->values, ",");
    if (const auto* w = std::get_if<v11::WordStyle>(&rule)) return "word_style:" + join(w->style_ids, ",");
    return "text_style:" + std::get<v11::StyleRule>(rule).style;
}

// Returns a rule only when the evidence points one way; an empty result means either nothing
// qualified or the leaders disagree. The steps narrow from qualified, to covering, to those with
// the most anchors, and then settle ties.
std::optional<OptionalCandidate> _choose_optional(const std::vector<OptionalCandidate>& candidates,
                                                  const DocxHeuristicPolicy& policy) {
    std::vector<const OptionalCandidate*> qualified;
    for (const auto& c : candidates) {
        if (_qualify_optional(c, policy)) qualified.push_back(&c);
    }
    if (qualified.empty()) return std::nullopt;
    std::set<std::int64_t> all;
    for (const auto* c : qualified) all.insert(c->anchors.begin(), c->anchors.end());
    std::vector<const OptionalCandidate*> covering;
    for (const auto* c : qualified) {
        // A candidate must explain a large enough share of the blocks found by all qualified
        // candidates together. With a required share of 4/5, 8 anchors out of a union of 9 give 40
        // >= 36 and pass, while 3 anchors give 15 and drop out.
        if (policy.optional_coverage_denominator * static_cast<std::int64_t>(c->anchors.size()) >=
            policy.optional_coverage_numerator * static_cast<std::int64_t>(all.size())) {
            covering.push_back(c);
        }
    }
    if (covering.empty()) return std::nullopt;
    std::size_t best = 0;
    for (const auto* c : covering) best = std::max(best, c->anchors.size());
    std::vector<const OptionalCandidate*> leaders;
    for (const auto* c : covering) {
        if (c->anchors.size() == best) leaders.push_back(c);
    }
    if (leaders.size() == 1) return *leaders.front();
    const bool same_anchors = std::all_of(leaders.begin(), leaders.end(),
                                          [&](const auto* c) { return c->anchors == leaders.front()->anchors; });
    const auto styles = std::count_if(leaders.begin(), leaders.end(), [](const auto* c) { return c->method == "word_style"; });
    // When the tied rules select exactly the same blocks, the style rule is preferred over the
    // text rules.
    if (same_anchors && styles == 1) {
        return **std::find_if(leaders.begin(), leaders.end(), [](const auto* c) { return c->method == "word_style"; });
    }
    std::set<std::string> families;
    for (const auto* c : leaders) families.insert(family(c->method));
    // Leaders of different kinds, such as a prefix and a delimiter, are treated as ambiguous, so
    // no rule is chosen.
    if (families.size() > 1) return std::nullopt;
    const OptionalCandidate* chosen = leaders.front();
    for (const auto* c : leaders) {
        // Within one family the smallest key wins, which makes the result independent of candidate
        // order.
        if (_rule_key(c->rule) < _rule_key(chosen->rule)) chosen = c;
    }
    return *chosen;
}

// Maps the kind string to a speaker rule. A kind not listed falls through to the style rule, so a
// new kind needs its own branch here.
v11::ImportProfile _core_profile(const Core& core) {
    v11::Speaker speaker;
    if (core.kind == "inline_turns") {
        speaker = v11::Inline{"next_marker"};
    } else if (core.kind == "inline_blank_scope") {
        speaker = v11::Inline{"blank_separated"};
    } else if (core.kind == "inline") {
        speaker = v11::Inline{"none"};
    } else if (core.kind == "separate") {
        speaker = v11::Separate{};
    } else {
        speaker = v11::SpeakerStyle{core.speaker_style_ids, core.dialogue_style_ids};
    }
    return v11::ImportProfile{"docx", std::move(speaker)};
}

// Chooses one rule per role, drops choices that conflict, validates the profile and then reports
// each candidate considered, chosen or not. Selection must be final before the evidence is built,
// because the attached flag is read from it.
std::pair<v11::ImportProfile, std::vector<OptionalHypothesisEvidence>> _attach_optional(
    const MeasuredCore& core, const std::vector<View>& views, const DocumentIR& document,
    const DocxHeuristicPolicy& policy) {
    const std::vector<std::string> roles = {"stage", "scene", "cue"};
    std::vector<OptionalCandidate> all;
    std::map<std::string, std::optional<OptionalCandidate>> selection;
    const auto touches = [](const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
        return std::any_of(a.begin(), a.end(), [&](std::int64_t x) { return b.count(x) > 0; });
    };
    for (const auto& role : roles) {
        auto candidates = _optional_candidates(role, views, core.supported_paragraphs, policy);
        all.insert(all.end(), candidates.begin(), candidates.end());
        auto chosen = _choose_optional(candidates, policy);
        // One block shared with the core's supported paragraphs is enough to drop the role; the
        // next-best candidate is not tried.
        if (chosen && touches(chosen->anchors, core.supported_paragraphs)) chosen.reset();
        selection[role] = std::move(chosen);
    }
    // An overlap removes both roles, and a removed role no longer counts in later pairs. If stage
    // overlaps scene and scene overlaps cue, the first pair clears stage and scene, so cue
    // survives.
    for (const auto& [a, b] : {std::pair<std::string, std::string>{"stage", "scene"}, {"stage", "cue"}, {"scene", "cue"}}) {
        if (!selection[a] || !selection[b]) continue;
        if (touches(selection[a]->anchors, selection[b]->anchors)) {
            selection[a].reset();
            selection[b].reset();
        }
    }
    v11::ImportProfile proposal = _core_profile(core.core);
    if (selection["stage"]) proposal.stage_direction = {selection["stage"]->rule};
    if (selection["scene"]) proposal.scene_heading = {selection["scene"]->rule};
    if (selection["cue"]) proposal.cue = {selection["cue"]->rule};
    // The validated profile, not the proposal, is what gets returned. A rejected proposal throws
    // instead of falling back to the core alone.
    auto validated = v11::validate_profile(v11::to_dict(proposal), v11::validation_context(document));
    if (!validated.profile) throw std::invalid_argument("native DOCX detector proposal failed v11 validation");

    // Holds pointers into all, which must not grow from here on.
    std::vector<const OptionalCandidate*> ordered;
    for (const auto& c : all) ordered.push_back(&c);
    std::stable_sort(ordered.begin(), ordered.end(), [](const OptionalCandidate* x, const OptionalCandidate* y) {
        return std::tuple(x->role, x->method, _rule_key(x->rule)) < std::tuple(y->role, y->method, _rule_key(y->rule));
    });
    const auto block_id = [&](std::int64_t index) { return document.blocks.at(static_cast<std::size_t>(index)).id; };
    std::vector<OptionalHypothesisEvidence> evidence;
    for (const OptionalCandidate* c : ordered) {
        // Collisions cover the core's blocks and qualified candidates of other roles, even those
        // not chosen. Being a set of block indexes, it lists ids in document order without
        // repeats.
        std::set<std::int64_t> collisions;
        for (const auto b : c->anchors) {
            if (core.supported_paragraphs.count(b)) collisions.insert(b);
        }
        for (const auto& other : all) {
            if (other.role == c->role || !_qualify_optional(other, policy)) continue;
            for (const auto b : c->anchors) {
                if (other.anchors.count(b)) collisions.insert(b);
            }
        }
        std::vector<EvidenceSpan> anchors;
        for (const auto& [index, span] : c->spans) anchors.push_back({block_id(index), span.start, span.end});
        std::vector<std::string> collision_ids;
        for (const auto b : collisions) collision_ids.push_back(block_id(b));
        // Compares the whole candidate, not just its rule, with the surviving selection. A choice
        // dropped for overlap is therefore reported as omitted.
        const bool attached = selection[c->role] && *selection[c->role] == *c;
        evidence.push_back(OptionalHypothesisEvidence{
            c->role, c->method, _rule_key(c->rule), std::move(anchors), std::move(collision_ids),
            _qualify_optional(*c, policy), attached,
            attached ? std::nullopt : std::optional<NoMatchReason>("optional_omission")});
    }
    return {std::move(*validated.profile), std::move(evidence)};
}

// Result for a run that ends without a profile: it still records the policy revision and parser
// descriptor, so the reason can be tied to the exact input format and rules.
DetectorEvidence _empty_evidence(const DocumentIR& document, const DocxHeuristicPolicy& policy, std::int64_t n,
                                 std::int64_t t, const NoMatchReason& reason) {
    return DetectorEvidence{policy.revision,
                            {document.ir_version, document.parser.name, document.parser.version,
                             document.parser.fidelity_profile},
                            n,
                            t,
                            {},
                            {},
                            {},
                            std::nullopt,
                            reason};
}

}  // namespace leafmill::docx
