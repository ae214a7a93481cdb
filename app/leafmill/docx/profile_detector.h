/*
 * Declares the data and the stage functions that turn a parsed document into one speaker-layout
 * decision. Paragraph views feed the builders, which return Core candidates; _measure turns each
 * into a MeasuredCore, _comparison sets coherent ones against each other and against unsupported
 * rivals, and _attach_optional makes a profile from the winner. The inline builder has to run
 * before the blank-scope builder and the record check, because its raw entries and exclusions are
 * their input. The stages share one vector of views, which must stay in place and unchanged in
 * size while events point into it.
 */
#pragma once
// The Word profile detector: builds every supported speaker-layout
// hypothesis over normalised paragraph views, measures each against fixed
// gates, compares rivals, removes conflicting and refined hypotheses, selects
// one layout only when it leads clearly, attaches optional stage, scene and
// cue rules, and returns a version-11 profile or a no-match together with
// the complete evidence. Pure computation on the caller's thread; integer
// arithmetic; offsets count code points of paragraph texts.
//
// The working records (View, Event, Core, ...) never leave one detection and
// refer to the views of that detection by pointer; the evidence records
// address text only by block id and offsets.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/profile_policy.h"
#include "app/leafmill/grammar.h"
#include "app/leafmill/profile_detection_result.h"
#include "app/leafmill/v11/model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::docx {

// ---- public vocabulary ----

using NoMatchReason = std::string;  // "insufficient_repetition", "insufficient_reach", "ambiguous_boundaries",
                                    // "conflicting_formats", "unsupported_structure",
                                    // "unsupported_complexity", "optional_omission"
using GateName = std::string;       // "repetition", "reach", "distribution", "contradictions",
                                    // "style_audit", "competition"
using CoreKind = std::string;       // "inline", "inline_blank_scope", "inline_turns", "separate", "word_style"
using OptionalRole = std::string;   // "stage", "scene", "cue"

using DocxProfileDetectionResult = ProfileDetectionResult<v11::ImportProfile>;
using DocxMatchedProfile = MatchedProfile<v11::ImportProfile>;

class DocxProfileDetectorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The defaults give the baseline run: tables included and inline turns off. The same values apply
// when the caller passes no options.
struct DetectorOptions {
    std::function<bool()> is_cancelled = nullptr;
    bool include_tables = true;
    // Takes effect only together with a policy equal to DOCX_HEURISTIC_4, which the detector then
    // replaces with DOCX_HEURISTIC_5.
    bool allow_inline_turns = false;
};

// The range is half open, so its length is end minus start and equal values mean an empty span.
struct EvidenceSpan {
    std::string block_id;
    std::int64_t start;
    std::int64_t end;
    friend bool operator==(const EvidenceSpan&, const EvidenceSpan&) = default;
};

struct EventEvidence {
    std::string relation;
    EvidenceSpan label;
    std::vector<EvidenceSpan> bodies;
    friend bool operator==(const EventEvidence&, const EventEvidence&) = default;
};

struct StyleUseAudit {
    std::string style_id;
    std::string role;  // "speaker", "dialogue", "stage", "scene"
    std::int64_t observed;
    std::int64_t agreeing;
    bool passed;
    friend bool operator==(const StyleUseAudit&, const StyleUseAudit&) = default;
};

struct GateEvidence {
    GateName name;
    bool passed;
    friend bool operator==(const GateEvidence&, const GateEvidence&) = default;
};

struct CoreHypothesisEvidence {
    std::string key;
    CoreKind kind;
    std::vector<std::string> speaker_style_ids;
    std::vector<std::string> dialogue_style_ids;
    std::int64_t n;
    std::int64_t t;
    std::int64_t e;
    std::int64_t p;
    std::int64_t b;
    std::int64_t a;
    std::vector<std::int64_t> band_event_starts;
    std::vector<std::int64_t> band_supported_paragraphs;
    std::vector<EventEvidence> events;
    std::vector<StyleUseAudit> style_audits;
    std::vector<GateEvidence> gates;
    std::vector<EventEvidence> occurrences;
    friend bool operator==(const CoreHypothesisEvidence&, const CoreHypothesisEvidence&) = default;
};

// Filled only on a match, since the detector attaches optional roles after a layout has been
// selected.
struct OptionalHypothesisEvidence {
    OptionalRole role;
    std::string method;
    std::string normalized_rule;
    std::vector<EvidenceSpan> anchors;
    std::vector<std::string> collision_block_ids;
    bool qualified;
    bool attached;
    std::optional<NoMatchReason> reason;
    friend bool operator==(const OptionalHypothesisEvidence&, const OptionalHypothesisEvidence&) = default;
};

// The left side is always a coherent core. The right side is a coherent core later in build order,
// or an unsupported rival.
struct ComparisonEvidence {
    std::string left;
    std::string right;
    bool compatible;
    // Decisive for the outcome: a true value bars the left core from selection, and the right one
    // too when it is a core. If no supported core remains, the no-match reason becomes
    // "conflicting_formats".
    bool material;
    std::int64_t exclusive_event_starts;
    std::int64_t exclusive_body_codepoints;
    std::int64_t max_window_exclusive_events;
    std::int64_t max_window_exclusive_paragraphs;
    friend bool operator==(const ComparisonEvidence&, const ComparisonEvidence&) = default;
};

struct DetectorEvidence {
    std::string policy_revision;
    std::vector<std::string> accepted_ir;  // ir_version, parser name, version, fidelity profile
    std::int64_t n;
    std::int64_t t;
    std::vector<CoreHypothesisEvidence> hypotheses;
    std::vector<OptionalHypothesisEvidence> optional_hypotheses;
    std::vector<ComparisonEvidence> comparisons;
    // Once cores have been measured, the detector sets exactly one of this and outcome_reason: the
    // key on a match, the reason on a no-match.
    std::optional<std::string> selected_key;
    std::optional<NoMatchReason> outcome_reason;
    friend bool operator==(const DetectorEvidence&, const DetectorEvidence&) = default;
};

// A detection kept for later steps. `document` is the caller's own object,
// not a copy: whoever keeps the context keeps the document alive.
struct DocxProfileContext {
    const DocumentIR* document;
    DetectorEvidence evidence;
};

// ---- working records ----

struct View {
    // The identity of a paragraph throughout the detection: raw entries, exclusions,
    // contradictions and event starts are all keyed by it. It is not the position in the vector of
    // views.
    std::int64_t block_index;
    std::int64_t rank;
    const IRParagraph* paragraph;
    // The detector adds up the lengths of these spans to get the total t.
    TextSpan span;
    std::optional<SpeakerLabelMatch> speaker_label;
    // Turns, blank-line scopes and record cycles stop at a change of this value, so text from two
    // segments is never joined into one of them.
    std::int64_t segment;
    // Read by the blank-scope builder, where a blank after the start of a turn allows the next
    // label to open a new one.
    bool blank_before;
    // Spans are offsets into this string. Being UTF-32, one element is one code point and slicing
    // needs no decoding.
    std::u32string full;  // the paragraph text in code points

    // The blank-scope builder stores this as the value that belongs to span, so the two have to
    // describe the same characters.
    std::u32string text() const;
    std::optional<std::string> style_id() const;
    std::u32string speaker_text() const;
    TextSpan speaker_span() const;
};

using BodySpan = std::pair<const View*, TextSpan>;

// One label with the text spoken under it. In the inline builders body_spans and body_values run
// in parallel: entry i of one is the text of entry i of the other, and entry 0 lies in the label's
// own paragraph.
struct Event {
    std::string relation;
    const View* label_view;
    TextSpan label_span;
    std::vector<BodySpan> body_spans;
    std::u32string label_text;
    std::vector<std::u32string> body_values;
    bool contrast;
    // Several events can share a start when one paragraph holds several turns. Code that needs
    // separate paragraphs has to count distinct starts, not events.
    std::int64_t start() const { return label_view->block_index; }
    // Views are compared by address, so events with the same text from two detections are not
    // equal.
    friend bool operator==(const Event&, const Event&) = default;
};

struct Core {
    // Conflicts and eliminations are recorded by this key alone, so two cores of one detection
    // with the same key would be removed together.
    std::string key;
    CoreKind kind;
    std::vector<Event> events;
    // Block indexes that speak against the layout. The inline core puts its excluded paragraphs
    // here, the blank-scope core labels that came without a blank line, and the inline-turns core
    // the record-like paragraphs.
    std::set<std::int64_t> contradictions;
    std::int64_t contrast_count;
    // The fields from here on have defaults because the builders initialise the first five by
    // position. A new field placed above would shift those values.
    std::vector<std::string> speaker_style_ids = {};
    std::vector<std::string> dialogue_style_ids = {};
    std::vector<StyleUseAudit> style_audits = {};
    // Counts kept events whose turn began after a blank line that followed an earlier turn. The
    // first turn of a segment does not count.
    std::int64_t scope_boundaries = 0;
    // Paragraphs added to kept turns beyond the label's own: a turn spread over three paragraphs
    // adds 2.
    std::int64_t scope_continuation_paragraphs = 0;
    // The inline core lists every occurrence here, while events holds each pair of label and body
    // once. A label with "Yes" four times and "No" once gives 2 events and 5 occurrences.
    std::optional<std::vector<Event>> occurrence_events = std::nullopt;
    friend bool operator==(const Core&, const Core&) = default;
};

// Holds its own copy of the core, but the events in it still point to the views, so the views have
// to outlive it.
struct MeasuredCore {
    Core core;
    std::set<std::int64_t> supported_paragraphs;
    std::vector<std::pair<std::int64_t, TextSpan>> body_spans;
    std::int64_t n;
    std::int64_t t;
    // When cores are ranked, a larger p wins, then a larger b, then a larger e, and last a smaller
    // a.
    std::int64_t e;
    std::int64_t p;
    std::int64_t b;
    std::int64_t a;
    std::vector<std::int64_t> band_events;
    std::vector<std::int64_t> band_support;
    std::vector<GateEvidence> gates;
    // The entry condition for comparisons. A core that passes here but not supported() cannot be
    // selected, yet it can still block others through a material difference.
    bool locally_coherent() const;
    bool supported() const;
};

// (alignment, the ten indentation values, the eight spacing values).
using LayoutTuple = std::tuple<std::optional<std::string>, std::optional<std::vector<std::optional<std::string>>>,
                               std::optional<std::vector<std::optional<std::string>>>>;
struct Difference {
    std::string name;  // "bold", "italic", "underline", "layout"
    std::optional<bool> left_flag = std::nullopt;
    std::optional<bool> right_flag = std::nullopt;
    std::optional<LayoutTuple> left_layout = std::nullopt;
    std::optional<LayoutTuple> right_layout = std::nullopt;
    // The ordering lets a list of differences serve as a map key, which is how the inline builder
    // counts equal formatting patterns. It says nothing about which difference is stronger.
    friend auto operator<=>(const Difference&, const Difference&) = default;
    friend bool operator==(const Difference&, const Difference&) = default;
};
using Differences = std::vector<Difference>;
using ParagraphSignature = std::tuple<std::optional<bool>, std::optional<bool>, std::optional<bool>, LayoutTuple>;

struct RawPair {
    const View* label;
    const View* body;
    std::u32string label_text;
    std::u32string body_text;
    bool length_contrast;
    std::optional<Differences> direct_contrast;
    std::optional<std::pair<std::string, std::string>> style_pair;
};

// Can never be selected. It exists to be compared with the coherent cores, and its only effect on
// the decision is to rule one out.
struct UnsupportedRival {
    std::string key;
    std::vector<Event> events;
};

struct OptionalCandidate {
    OptionalRole role;
    std::string method;
    v11::Rule rule;
    std::set<std::int64_t> anchors;
    std::vector<std::pair<std::int64_t, TextSpan>> spans;
    std::set<std::u32string> payloads;
    std::int64_t adjacent;
    std::vector<StyleUseAudit> audits = {};
    friend bool operator==(const OptionalCandidate&, const OptionalCandidate&) = default;
};

// (label text, body text, label span, body span) of an inline-colon paragraph.
using InlineEntry = std::tuple<std::u32string, std::u32string, TextSpan, TextSpan>;
using RawInline = std::map<std::int64_t, InlineEntry>;  // by block index, that is in view order

// ---- views, input checks and label tests ----

void _validate_input(const DocumentIR& document, const DocxHeuristicPolicy& policy);
// The detector calls this after the input checks, after the label and style limits, and after
// measuring with the rivals built. Long work added between those points needs its own call to stay
// responsive.
void _cancel(const DetectorOptions& options);
std::optional<std::vector<std::array<std::int64_t, 3>>> _table_key(const IRParagraph& paragraph);
// Views hold pointers into the document's blocks.
std::pair<std::vector<View>, std::map<std::int64_t, const View*>> _build_views(const DocumentIR& document,
                                                                                 bool include_tables = true);
const View* _next_view(const std::vector<View>& views, std::int64_t rank, std::int64_t segment);

// The shared gate for what may be a label: the complexity count, the raw inline entries and the
// packed-line search all rely on it. A change here shifts all three together.
bool _label_shape(std::u32string_view text, const IRParagraph& paragraph, const DocxHeuristicPolicy& policy);
std::optional<bool> _run_value(const IRParagraph& paragraph, const TextSpan& span, const std::string& attribute);
LayoutTuple _layout_tuple(const IRParagraph& paragraph);
// Label and body may lie in the same paragraph; the inline builders pass one view twice with
// different spans. They read an empty result as no formatting contrast.
std::optional<Differences> _direct_contrast(const View& label, const TextSpan& label_span, const View& body,
                                            const TextSpan& body_span);
bool _length_contrast(std::u32string_view label, std::u32string_view body, const DocxHeuristicPolicy& policy);

// ---- hypotheses ----

std::vector<RawPair> _separate_pairs(const std::vector<View>& views, const DocxHeuristicPolicy& policy);
// Takes the pairs from _separate_pairs, and the style builder takes the same ones, so a change to
// the pairing moves both kinds of core.
std::optional<Core> _separate_core(const std::vector<View>& views, const std::vector<RawPair>& pairs,
                                   const DocxHeuristicPolicy& policy);
std::vector<Event> _separate_events(const std::vector<View>& views, const std::vector<const RawPair*>& established,
                                    const std::set<std::u32string>& repeated_labels,
                                    const DocxHeuristicPolicy& policy);
ParagraphSignature _paragraph_signature(const View& view);

std::set<std::int64_t> _record_paragraphs(const std::vector<View>& views, const RawInline& inline_map,
                                          const DocxHeuristicPolicy& policy);
std::set<std::int64_t> _packed_inline_blocks(const std::vector<View>& views, const DocxHeuristicPolicy& policy);
// The record blocks do two jobs: they cut off a running turn and they become the contradictions of
// the resulting core.
std::optional<Core> _inline_turns_core(const std::vector<View>& views, const DocxHeuristicPolicy& policy,
                                       const std::set<std::int64_t>& record_blocks);
// The raw entries and exclusions are filled even when no core was found, because the later inline
// builders need them regardless.
struct InlineCoreResult {
    std::optional<Core> core;
    RawInline raw;
    std::set<std::int64_t> excluded;
};
InlineCoreResult _inline_core(const std::vector<View>& views, const DocxHeuristicPolicy& policy);
std::optional<Core> _inline_blank_scope_core(const std::vector<View>& views, const RawInline& raw,
                                             const std::set<std::int64_t>& excluded,
                                             const DocxHeuristicPolicy& policy);
// Returns a list where the other builders return at most one core, so it is the part that can
// drive up the candidate count checked against the policy limit.
std::vector<Core> _style_cores(const std::vector<View>& views, const std::vector<RawPair>& pairs,
                               const DocxHeuristicPolicy& policy);

// ---- measurement, rivals, refinement, comparison, evidence ----

std::int64_t _merge_spans(std::vector<TextSpan> spans);
MeasuredCore _measure(const Core& core, const std::vector<View>& views, std::int64_t n, std::int64_t t,
                      const DocxHeuristicPolicy& policy);
// (label text, body text, label span, body span) around the first separator glyph.
std::optional<InlineEntry> _match_other_separator(const std::u32string& text, const std::string& separator);
std::vector<UnsupportedRival> _unsupported_rivals(const std::vector<View>& views, const DocxHeuristicPolicy& policy);
bool _compatible_refinement(const MeasuredCore& left, const MeasuredCore& right);
bool _inline_scope_refinement(const MeasuredCore& left, const MeasuredCore& right);
bool _style_refinement(const MeasuredCore& left, const MeasuredCore& right);
// The right side comes as a key with events and not as a MeasuredCore, because unsupported rivals
// are never measured.
ComparisonEvidence _comparison(const MeasuredCore& left, const std::string& right_key,
                               const std::vector<Event>& right_events, const std::vector<View>& views,
                               const DocxHeuristicPolicy& policy, bool compatible);
EventEvidence _event_evidence(const Event& event);
CoreHypothesisEvidence _core_evidence(const MeasuredCore& measured, const std::vector<ComparisonEvidence>& comparisons);

// ---- optional roles and assembly ----

bool _qualify_optional(const OptionalCandidate& candidate, const DocxHeuristicPolicy& policy);
bool _adjacent_to_support(const View& anchor, const std::vector<View>& views, const std::set<std::int64_t>& support);
std::vector<OptionalCandidate> _optional_candidates(const OptionalRole& role, const std::vector<View>& views,
                                                    const std::set<std::int64_t>& support,
                                                    const DocxHeuristicPolicy& policy);
std::string _rule_key(const v11::Rule& rule);
std::optional<OptionalCandidate> _choose_optional(const std::vector<OptionalCandidate>& candidates,
                                                  const DocxHeuristicPolicy& policy);
v11::ImportProfile _core_profile(const Core& core);
// std::invalid_argument "native DOCX detector proposal failed v11 validation".
std::pair<v11::ImportProfile, std::vector<OptionalHypothesisEvidence>> _attach_optional(
    const MeasuredCore& core, const std::vector<View>& views, const DocumentIR& document,
    const DocxHeuristicPolicy& policy);
// Expects n and t ready from the caller: the number of views and their total length in code
// points. The detector also uses it as the base of every fuller record.
DetectorEvidence _empty_evidence(const DocumentIR& document, const DocxHeuristicPolicy& policy, std::int64_t n,
                                 std::int64_t t, const NoMatchReason& reason);

// ---- decision and entry points ----

std::pair<DocxProfileDetectionResult, DetectorEvidence> _detect_docx_profile(
    const DocumentIR& document, const std::optional<DetectorOptions>& options = std::nullopt,
    const DocxHeuristicPolicy& policy = DOCX_HEURISTIC_4);

// The baseline detector. DocxProfileDetectorError for an unusable document
// or cancellation; a proposal that fails validation is std::invalid_argument.
std::pair<DocxProfileDetectionResult, DocxProfileContext> detect_docx_profile_with_context(
    const DocumentIR& document, const std::optional<DetectorOptions>& options = std::nullopt);
// Runs the same detection as the variant with context and drops the evidence, so both give the
// same result for the same input.
DocxProfileDetectionResult detect_docx_profile(const DocumentIR& document,
                                               const std::optional<DetectorOptions>& options = std::nullopt);

}  // namespace leafmill::docx
