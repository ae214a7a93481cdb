// The speaker-layout decision and the detection entry points.
#include "app/leafmill/docx/profile_detector.h"

#include "app/leafmill/numeric.h"

#include <algorithm>

namespace leafmill::docx {

namespace {

// Searching backwards from position 0 can only match at the start, so this is a prefix test. Such
// a key stands for a rival format and not for a core that could be selected.
bool is_unsupported_key(const std::string& key) { return key.rfind("unsupported:", 0) == 0; }

// Shared ending for every outcome reached after measuring. The caller passes either a selected key
// or a reason, and the evidence carries all measured cores, including those that lost or failed a
// gate.
DetectorEvidence outcome_evidence(const DocumentIR& document, const DocxHeuristicPolicy& policy, std::int64_t n,
                                  std::int64_t t, const std::vector<MeasuredCore>& measured,
                                  const std::vector<ComparisonEvidence>& comparisons,
                                  std::vector<OptionalHypothesisEvidence> optional,
                                  std::optional<std::string> selected, std::optional<NoMatchReason> reason) {
    // A match has no reason, so the base record is built with an empty string and the next line
    // then puts the real optional in its place. The reason has to be read here, before it is moved
    // from.
    DetectorEvidence evidence = _empty_evidence(document, policy, n, t, reason.value_or(""));
    evidence.outcome_reason = std::move(reason);
    for (const auto& m : measured) evidence.hypotheses.push_back(_core_evidence(m, comparisons));
    evidence.optional_hypotheses = std::move(optional);
    evidence.comparisons = comparisons;
    evidence.selected_key = std::move(selected);
    return evidence;
}

}  // namespace

// Runs in stages: count the distinct labels and styles, build candidate cores, measure them,
// compare the coherent ones, drop conflicting and refined cores, then demand a clear lead. Each
// early return carries the evidence gathered so far, so a no-match can be explained.
std::pair<DocxProfileDetectionResult, DetectorEvidence> _detect_docx_profile(const DocumentIR& document,
                                                                            const std::optional<DetectorOptions>& given,
                                                                            const DocxHeuristicPolicy& given_policy) {
    const DetectorOptions options = given ? *given : DetectorOptions{};
    // The inline-turns option only upgrades a policy equal to DOCX_HEURISTIC_4. A caller who
    // passes another policy keeps it, even with the option set.
    const DocxHeuristicPolicy& policy =
        options.allow_inline_turns && given_policy == DOCX_HEURISTIC_4 ? DOCX_HEURISTIC_5 : given_policy;
    _validate_input(document, policy);
    _cancel(options);
    const auto [views, by_block] = _build_views(document, options.include_tables);
    (void)by_block;
    const auto n = static_cast<std::int64_t>(views.size());
    std::int64_t t = 0;
    // The total length in code points over the paragraph spans: spans 0 to 5 and 2 to 10 give 13.
    for (const auto& v : views) t += v.span.end - v.span.start;
    if (views.empty()) return {NoSupportedMatch{}, _empty_evidence(document, policy, n, t, "insufficient_repetition")};

    // Distinct labels are collected in both forms, the whole paragraph as a label and the part
    // before an inline colon. A name used in both forms counts once.
    std::set<std::u32string> label_shapes;
    std::set<std::string> styles;
    for (const auto& view : views) {
        const std::u32string speaker = view.speaker_text();
        if (_label_shape(speaker, *view.paragraph, policy)) label_shapes.insert(speaker);
        if (const auto m = match_speaker_inline_colon(view.full); m && _label_shape(m->base_label, *view.paragraph, policy)) {
            label_shapes.insert(m->base_label);
        }
        if (const auto s = view.style_id()) styles.insert(*s);
    }
    // Reaching a limit exactly still passes. The check comes before the builders so that a
    // document with too many labels or styles is turned away before hypotheses are built and
    // compared in pairs.
    if (static_cast<std::int64_t>(label_shapes.size()) > policy.label_bucket_limit ||
        static_cast<std::int64_t>(styles.size()) > policy.explicit_style_id_limit) {
        return {NoSupportedMatch{}, _empty_evidence(document, policy, n, t, "unsupported_complexity")};
    }
    _cancel(options);

    // This has to run first: its raw entries and exclusions feed the blank-scope builder, and the
    // raw entries also feed the record check for inline turns.
    auto inline_result = _inline_core(views, policy);
    std::optional<Core> inline_scope;
    if (policy.blank_scope_enabled) {
        inline_scope = _inline_blank_scope_core(views, inline_result.raw, inline_result.excluded, policy);
    }
    const auto pairs = _separate_pairs(views, policy);
    auto separate = _separate_core(views, pairs, policy);
    auto style_cores = _style_cores(views, pairs, policy);
    std::optional<Core> turns;
    if (policy.inline_turns_enabled) {
        const auto record_blocks = _record_paragraphs(views, inline_result.raw, policy);
        turns = _inline_turns_core(views, policy, record_blocks);
    }
    std::vector<Core> raw_cores;
    // The order of this list, followed by the style cores, decides which core is the left side of
    // a comparison and which comes first when the later stable sort finds a full tie.
    for (auto* c : {&inline_result.core, &inline_scope, &separate, &turns}) {
        if (*c) raw_cores.push_back(std::move(**c));
    }
    for (auto& c : style_cores) raw_cores.push_back(std::move(c));
    if (static_cast<std::int64_t>(raw_cores.size()) > policy.normalized_core_candidate_limit) {
        return {NoSupportedMatch{}, _empty_evidence(document, policy, n, t, "unsupported_complexity")};
    }

    std::vector<MeasuredCore> measured;
    // The vector is filled completely before pointers to its elements are taken below. Adding a
    // core later could move the elements and leave those pointers dangling.
    for (const auto& core : raw_cores) measured.push_back(_measure(core, views, n, t, policy));
    const auto unsupported = _unsupported_rivals(views, policy);
    _cancel(options);

    std::vector<const MeasuredCore*> coherent;
    for (const auto& m : measured) {
        if (m.locally_coherent()) coherent.push_back(&m);
    }
    std::vector<ComparisonEvidence> comparisons;
    // Each pair of coherent cores is compared once, and each coherent core also meets every
    // unsupported rival. Three cores and two rivals give 3 + 6 = 9 comparisons.
    for (std::size_t i = 0; i < coherent.size(); ++i) {
        for (std::size_t j = i + 1; j < coherent.size(); ++j) {
            const bool compatible = _compatible_refinement(*coherent[i], *coherent[j]);
            comparisons.push_back(
                _comparison(*coherent[i], coherent[j]->core.key, coherent[j]->core.events, views, policy, compatible));
        }
        for (const auto& rival : unsupported) {
            comparisons.push_back(_comparison(*coherent[i], rival.key, rival.events, views, policy, false));
        }
    }

    // A material difference rules out both sides. Coherent cores that are not supported take part
    // as well, so a layout that could not win itself can still block one that could.
    std::set<std::string> material_keys;
    for (const auto& c : comparisons) {
        if (!c.material) continue;
        material_keys.insert(c.left);
        if (!is_unsupported_key(c.right)) material_keys.insert(c.right);
    }
    std::vector<const MeasuredCore*> supported;
    for (const auto& m : measured) {
        if (m.supported() && !material_keys.count(m.core.key)) supported.push_back(&m);
    }
    if (supported.empty()) {
        // The reasons go from specific to general: a material conflict is named first, then
        // coherent cores that lacked support, and insufficient repetition is left when no core was
        // coherent.
        NoMatchReason reason = "insufficient_repetition";
        if (std::any_of(comparisons.begin(), comparisons.end(), [](const auto& c) { return c.material; })) {
            reason = "conflicting_formats";
        } else if (!coherent.empty()) {
            reason = "insufficient_reach";
        }
        return {NoSupportedMatch{}, outcome_evidence(document, policy, n, t, measured, comparisons, {}, std::nullopt, reason)};
    }

    // Keys are collected first and erased after all pairs are seen. A core already beaten can
    // therefore still eliminate another, and the result does not hang on the order of the pairs.
    std::set<std::string> eliminated;
    for (std::size_t i = 0; i < supported.size(); ++i) {
        for (std::size_t j = i + 1; j < supported.size(); ++j) {
            const MeasuredCore& x = *supported[i];
            const MeasuredCore& y = *supported[j];
            const std::set<std::string> kinds = {x.core.kind, y.core.kind};
            // Returns y whenever x is not of the kind asked for, without checking y. The answer is
            // only meaningful for a pair known to hold both kinds.
            const auto of_kind = [&](const char* kind) { return x.core.kind == kind ? &x : &y; };
            if (kinds == std::set<std::string>{"inline", "inline_turns"} && _compatible_refinement(x, y)) {
                const MeasuredCore* inline_core = of_kind("inline");
                const MeasuredCore* turns_core = of_kind("inline_turns");
                // Turns win a tie but must not lose on either measure. Against an inline core with
                // p 40 and b 900, turns with 40 and 900 win, while 41 and 899 lose.
                if (turns_core->p >= inline_core->p && turns_core->b >= inline_core->b) {
                    eliminated.insert(inline_core->core.key);
                } else {
                    eliminated.insert(turns_core->core.key);
                }
            } else if (_inline_scope_refinement(x, y)) {
                const MeasuredCore* inline_core = of_kind("inline");
                const MeasuredCore* scope = of_kind("inline_blank_scope");
                // Here the tie goes to the plain inline core: the blank-line scope has to gain
                // strictly in p or b to replace it.
                if (scope->p > inline_core->p || scope->b > inline_core->b) {
                    eliminated.insert(inline_core->core.key);
                } else {
                    eliminated.insert(scope->core.key);
                }
            } else if (_style_refinement(x, y)) {
                const MeasuredCore* separate_core = of_kind("separate");
                const MeasuredCore* style = of_kind("word_style");
                // Separate wins when strictly ahead in p or b, and the style core wins when p, b
                // and e are all equal. In the remaining cases both stay and the lead check below
                // decides.
                if (separate_core->p > style->p || separate_core->b > style->b) {
                    eliminated.insert(style->core.key);
                } else if (separate_core->p == style->p && separate_core->b == style->b &&
                           separate_core->e == style->e) {
                    eliminated.insert(separate_core->core.key);
                }
            }
        }
    }
    std::erase_if(supported, [&](const MeasuredCore* m) { return eliminated.count(m->core.key) > 0; });
    std::stable_sort(supported.begin(), supported.end(), [](const MeasuredCore* x, const MeasuredCore* y) {
        // Larger p, b and e come first, and a is negated so that the smaller value wins: with the
        // rest equal, a of 1 precedes a of 3.
        return std::tuple(x->p, x->b, x->e, -x->a) > std::tuple(y->p, y->b, y->e, -y->a);
    });
    const MeasuredCore& selected = *supported.front();
    if (supported.size() > 1) {
        const std::int64_t lead = ceil_quotient(n, policy.selection_lead_denominator);
        // Every rival is checked, not just the runner-up, because one with a much lower p may
        // still have a larger b, and that alone makes the result ambiguous. With a lead of 5, a p
        // of 50 passes against 45 but not against 46.
        for (std::size_t k = 1; k < supported.size(); ++k) {
            const MeasuredCore& rival = *supported[k];
            if (selected.p < rival.p + lead || selected.b < rival.b) {
                return {NoSupportedMatch{}, outcome_evidence(document, policy, n, t, measured, comparisons, {},
                                                             std::nullopt, "ambiguous_boundaries")};
            }
        }
    }
    // Optional roles are worked out for the winner alone, which is why the no-match outcomes above
    // pass an empty list for them.
    auto [profile, optional] = _attach_optional(selected, views, document, policy);
    return {DocxMatchedProfile{std::move(profile)},
            outcome_evidence(document, policy, n, t, measured, comparisons, std::move(optional), selected.core.key,
                             std::nullopt)};
}

std::pair<DocxProfileDetectionResult, DocxProfileContext> detect_docx_profile_with_context(
    const DocumentIR& document, const std::optional<DetectorOptions>& options) {
    // No policy is passed, so the default DOCX_HEURISTIC_4 applies and the options are the one way
    // for callers of this function to turn on inline turns.
    auto [result, evidence] = _detect_docx_profile(document, options);
    return {std::move(result), DocxProfileContext{&document, std::move(evidence)}};
}

DocxProfileDetectionResult detect_docx_profile(const DocumentIR& document,
                                               const std::optional<DetectorOptions>& options) {
    return _detect_docx_profile(document, options).first;
}

}  // namespace leafmill::docx
