// The review session: revisions and invalidation, preparation, detail pages
// and source previews.
#include "app/leafmill/v11/review.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/plausibility.h"

#include <algorithm>
#include <map>
#include <set>

namespace leafmill::v11 {

namespace {

// An absent or empty id is replaced by a fresh token, which must pass the same pattern as a given
// one. Returning by value matters: _string refers into the temporary Json, and the copy is taken
// before that dies.
std::string checked_session_id(const std::optional<std::string>& given) {
    std::string id = given && !given->empty() ? *given : fresh_source_token();
    return _string(Json(id), "/importSessionId", Pattern::session);
}

void check_script(const std::optional<ScriptContext>& script) {
    if (script && *script != "HAN" && *script != "LATIN") throw std::invalid_argument("invalid script context");
}

// Links an evidence tier to the group name and suggested action that the response shows for it.
struct Group {
    const char* name;
    const char* action;
    const char* tier;
};
// _response emits the groups in this order. check_result accepts the same three tiers, so a tier
// added to one place needs the other too, or its candidates would fail the analysis or drop out of
// the response.
constexpr Group GROUPS[] = {
    {"RECOGNIZED", "INCLUDE", "PRIMARY"},
    {"NEEDS_REVIEW", "REVIEW", "REVIEW"},
    {"OTHER_LABELS", "EXCLUDE", "SUSPICIOUS"},
};

// The checks a result must pass before it is cached; any failure counts as a
// failed analysis, so the messages never reach a client.
void check_result(const CandidatePlausibilityResult& result, const CandidateSet& candidates) {
    // Coverage is tested both ways. For candidates a and b, evidence a, b, b fails on the repeated
    // insert, and evidence a alone fails the set comparison. _response relies on this when it
    // looks up each evidence id with at().
    std::set<std::string> expected;
    for (const auto& c : candidates.candidates) expected.insert(c.id);
    std::set<std::string> seen;
    for (const auto& e : result.evidence)
        if (!seen.insert(e.candidate_id).second) throw std::logic_error("analysis must cover exactly the current candidates");
    if (seen != expected) throw std::logic_error("analysis must cover exactly the current candidates");
    if (result.policy_version.empty()) throw std::logic_error("analysis requires a policy revision");
    for (const auto& e : result.evidence) {
        if (e.review_tier != "PRIMARY" && e.review_tier != "REVIEW" && e.review_tier != "SUSPICIOUS")
            throw std::logic_error("analysis contains an unknown tier");
        (void)reason_codes(e.flags);
    }
}

Json string_array(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

}  // namespace

// ---- state ------------------------------------------------------------------------------

RosterReviewSessionV3::RosterReviewSessionV3(SourcePtr source, CandidateSetPtr candidates,
                                             ReviewSessionOptions options)
    : _session_id(checked_session_id(options.session_id)), _analyzer(std::move(options.analyzer)),
      _evidence_context(options.evidence_context) {
    // The first candidate set takes the same route as later ones, so it meets the same checks and
    // advances both revisions once from their initial values.
    replace_candidates(std::move(source), std::move(candidates), options.script, std::move(options.evidence_context));
}

// The pointer is copied under the lock, so the caller's roster stays alive even if
// replace_candidates clears the member afterwards. It is null while nothing is confirmed.
std::shared_ptr<const Roster> RosterReviewSessionV3::confirmed_roster() const {
    std::lock_guard lock(_lock);
    return _confirmed_roster;
}

void RosterReviewSessionV3::replace_candidates(SourcePtr source, CandidateSetPtr candidates,
                                               const std::optional<ScriptContext>& script,
                                               EvidenceContextBuilder evidence_context, bool new_source_generation) {
    // Validation and the script check finish before the lock is taken and before any member
    // changes, so rejected input leaves the session as it was.
    try {
        validate_candidates(candidates, source, source ? source->context : nullptr);
    } catch (const ReviewError&) {
        // ReviewError derives from std::invalid_argument, so it has to be caught first; otherwise
        // the next handler would replace its code with PROVENANCE_INTEGRITY_FAILED.
        throw;
    } catch (const std::invalid_argument&) {
        throw ReviewError("PROVENANCE_INTEGRITY_FAILED", std::nullopt, std::current_exception());
    }
    check_script(script);
    std::lock_guard lock(_lock);
    // A new source generation skips _mutable and may therefore replace a confirmed roster, but an
    // expired session still refuses. Its context must differ from the current one. Without the
    // flag, a confirmed review stays closed.
    if (new_source_generation) {
        if (_expired) _fail("SESSION_UNAVAILABLE");
        if (_source && *_source->context == *source->context)
            throw std::invalid_argument("replacement requires a fresh source generation");
    } else {
        _mutable();
    }
    // Comes before the assignments because it can throw: the old source and candidates then remain
    // together instead of being half replaced.
    _advance(true);
    _confirmed_roster = nullptr;
    _source = std::move(source);
    _candidates = std::move(candidates);
    _script = script;
    _evidence_context = std::move(evidence_context);
}

// The caller must hold the lock. A review revision is used up by every change, a candidate
// revision only when the candidates flag is set.
void RosterReviewSessionV3::_advance(bool candidates) {
    // Both limits are tested before either counter moves, so the two cannot get out of step. The
    // bound is the one _uint applies to incoming revisions, so a larger number could not be sent
    // back by a client. Reaching it expires the session.
    if (_review_revision >= MAX_SAFE_INTEGER || (candidates && _candidate_revision >= MAX_SAFE_INTEGER)) {
        _expired = true;
        _fail("SESSION_UNAVAILABLE");
    }
    ++_review_revision;
    if (candidates) ++_candidate_revision;
    // A preparation belongs to one review revision. Without this reset, _check would let requests
    // through on evidence from before the change.
    _preparation.reset();
}

// The caller must hold the lock. Expiry is reported ahead of confirmation when both hold.
void RosterReviewSessionV3::_mutable() const {
    if (_expired) _fail("SESSION_UNAVAILABLE");
    if (_confirmed_roster) _fail("REVIEW_ALREADY_CONFIRMED");
}

// The candidates themselves stay in place. Only their revision moves, so contexts handed out
// earlier fail with STALE_CANDIDATE_SET and prepare has to run again.
void RosterReviewSessionV3::invalidate_candidate_set() {
    std::lock_guard lock(_lock);
    _mutable();
    _advance(true);
}

void RosterReviewSessionV3::invalidate_for_import_language_change() { invalidate_candidate_set(); }

// Leaves the candidate revision alone, so an older context fails with STALE_REVIEW rather than
// STALE_CANDIDATE_SET.
void RosterReviewSessionV3::invalidate_plausibility() {
    std::lock_guard lock(_lock);
    _mutable();
    _advance(false);
}

void RosterReviewSessionV3::change_script_context(const std::optional<ScriptContext>& script) {
    check_script(script);
    std::lock_guard lock(_lock);
    _mutable();
    // Setting the same script again keeps the revision and the preparation, so contexts already
    // held by clients go on working.
    if (script == _script) return;
    _advance(false);
    _script = script;
}

ReviewContext RosterReviewSessionV3::_context() const {
    return ReviewContext{_session_id, _candidate_revision, _review_revision};
}

// The order picks the most telling error, since a candidate change moves both revisions. With the
// session at candidate 3 and review 7, a context of 2/6 gives STALE_CANDIDATE_SET, 3/6 gives
// STALE_REVIEW, and 3/7 without a preparation gives REVIEW_NOT_READY. A confirmed roster makes
// even matching revisions stale.
void RosterReviewSessionV3::_check(const ReviewContext& context) const {
    if (_expired || context.import_session_id != _session_id) _fail("SESSION_UNAVAILABLE");
    if (context.candidate_revision != _candidate_revision) _fail("STALE_CANDIDATE_SET");
    if (context.review_revision != _review_revision || _confirmed_roster) _fail("STALE_REVIEW");
    if (!_preparation) _fail("REVIEW_NOT_READY");
}

// ---- preparation ------------------------------------------------------------------------

Json RosterReviewSessionV3::prepare() {
    // Held through the whole analysis, so the revisions in the response belong to the evidence it
    // shows. Other threads' locked calls wait meanwhile.
    std::lock_guard lock(_lock);
    _mutable();
    // The work is done once per review revision. A failed analysis is cached as well, so it is not
    // retried until something calls _advance.
    if (!_preparation) {
        try {
            // Stands outside the analysis try block on purpose: a provenance failure must reach
            // the caller as an error and not shrink to the neutral group.
            validate_candidates(_candidates, _source, _source->context);
        } catch (const ReviewError&) {
            throw;
        } catch (const std::invalid_argument&) {
            throw ReviewError("PROVENANCE_INTEGRITY_FAILED", std::nullopt, std::current_exception());
        }
        std::optional<CandidatePlausibilityResult> evidence;
        try {
            CandidatePlausibilityResult result;
            if (_analyzer) {
                result = _analyzer(_source, _candidates, _script);
            } else {
                std::optional<CandidatePlausibilityContext> context;
                if (_evidence_context) context = _evidence_context(_script);
                result = analyze(_source, _candidates, _script, context);
            }
            // Checked before it is moved into evidence, so a result that breaks the rules is
            // treated like an analyzer that threw.
            check_result(result, *_candidates);
            evidence = std::move(result);
        } catch (...) {
            // A failed analysis is an answer, not an error: the neutral group.
            evidence.reset();
        }
        // A preparation with empty evidence differs from no preparation: after a failed analysis
        // _check still passes, and detail and preview can be used.
        _preparation = Preparation{std::move(evidence)};
    }
    return _response();
}

// Picks the first occurrence of each distinct label and stops at two. Labels A, A, B give the
// indexes 0 and 2, which are positions in the full list and so fit the occurrence_index of
// preview.
Json _examples(const Candidate& candidate) {
    Json out = Json::array();
    std::set<std::u32string> seen;
    for (std::size_t i = 0; i < candidate.occurrences.size() && out.size() < 2; ++i) {
        const auto& occurrence = candidate.occurrences[i];
        if (!seen.insert(occurrence.observed_label).second) continue;
        const auto& label = occurrence.observed_label;
        Json example = Json::object();
        example["occurrenceId"] = occurrence.id;
        example["occurrenceIndex"] = static_cast<std::int64_t>(i);
        // The cut is made on UTF-32 text before conversion, so it counts code points and cannot
        // split a UTF-8 sequence. Distinct long labels may share a preview, as duplicates are
        // judged on the whole label.
        example["rawHeaderPreview"] = text::to_utf8(std::u32string_view(label).substr(0, HEADER_PREVIEW_LENGTH));
        example["truncated"] = label.size() > HEADER_PREVIEW_LENGTH;
        out.push_back(std::move(example));
    }
    return out;
}

Json RosterReviewSessionV3::_response() const {
    if (!_preparation) throw std::logic_error("review response without a preparation");
    const auto& evidence = _preparation->evidence;
    std::map<std::string, const Candidate*> by_id;
    for (const auto& c : _candidates->candidates) by_id.emplace(c.id, &c);
    std::map<std::string, std::optional<MergeSuggestion>> suggestions;
    for (auto& [id, suggestion] : merge_suggestions(*_candidates)) suggestions.emplace(id, std::move(suggestion));

    auto entry = [&](const Candidate& candidate, const std::vector<std::string>& codes) {
        Json out = Json::object();
        out["candidateId"] = candidate.id;
        out["labelKey"] = text::to_utf8(candidate.label_key);
        out["occurrenceCount"] = static_cast<std::int64_t>(candidate.occurrences.size());
        out["reasonCodes"] = string_array(codes);
        out["headerExamples"] = _examples(candidate);
        out["detailAvailability"] = "available";
        auto it = suggestions.find(candidate.id);
        // The optional is tested as well as the lookup, because merge_suggestions lists candidates
        // without a suggestion too. Either way the field is present and null.
        out["mergeSuggestion"] = it != suggestions.end() && it->second ? it->second->to_dict() : Json(nullptr);
        return out;
    };
    auto group = [](const char* name, const char* action, Json rows) {
        Json out = Json::object();
        out["group"] = name;
        out["suggestedAction"] = action;
        // Must be read before the next statement moves rows away.
        out["candidateCount"] = rows.size();
        out["candidates"] = std::move(rows);
        return out;
    };

    Json groups = Json::array();
    // Without evidence every candidate goes into one group, in candidate order and with no reason
    // codes.
    if (!evidence) {
        Json rows = Json::array();
        for (const auto& c : _candidates->candidates) rows.push_back(entry(c, {}));
        groups.push_back(group("NEUTRAL", "REVIEW", std::move(rows)));
    } else {
        for (const auto& g : GROUPS) {
            Json rows = Json::array();
            // Rows keep the order of the evidence, not of the candidate set. A tier with no match
            // still yields its group, with a count of 0.
            for (const auto& e : evidence->evidence)
                if (e.review_tier == g.tier) rows.push_back(entry(*by_id.at(e.candidate_id), reason_codes(e.flags)));
            groups.push_back(group(g.name, g.action, std::move(rows)));
        }
    }

    Json plausibility = Json::object();
    plausibility["status"] = evidence ? "available" : "analysis_failed";
    plausibility["policyRevision"] = evidence ? Json(evidence->policy_version) : Json(nullptr);
    Json out = Json::object();
    out["schemaVersion"] = "3";
    out["context"] = _context().to_dict();
    out["candidateSetVersion"] = "3";
    out["plausibility"] = std::move(plausibility);
    out["candidateCount"] = static_cast<std::int64_t>(_candidates->candidates.size());
    out["groups"] = std::move(groups);
    return out;
}

// ---- detail pages and previews -----------------------------------------------------------

const Candidate& RosterReviewSessionV3::_candidate(const std::string& candidate_id, std::int64_t index,
                                                   const std::string& path) const {
    // An unknown id is reported before a bad index. The index must name an existing occurrence, so
    // a candidate without occurrences refuses even 0. The path comes from the caller, as detail
    // and preview name the field differently. The returned reference points into _candidates and
    // is good only while the lock is held.
    const auto& all = _candidates->candidates;
    auto it = std::find_if(all.begin(), all.end(), [&](const Candidate& c) { return c.id == candidate_id; });
    if (it == all.end()) _fail("UNKNOWN_CANDIDATE_ID", "/candidateId");
    if (index < 0 || index >= static_cast<std::int64_t>(it->occurrences.size())) _fail("INVALID_DETAIL_OFFSET", path);
    return *it;
}

namespace {

Json segment_details(const std::vector<PdfSourceSegment>& segments) {
    Json out = Json::array();
    for (const auto& s : segments) out.push_back(s.detail());
    return out;
}

// Word provenance supplies its own form, while the PDF form is put together here from two segment
// lists. std::get throws if the variant holds neither.
Json source_of(const Provenance& provenance) {
    if (const auto* word = std::get_if<DocxProvenance>(&provenance)) return word->to_dict();
    const auto& pdf = std::get<PdfProvenance>(provenance);
    Json out = Json::object();
    out["sourceFormat"] = "pdf";
    out["rawHeaderSegments"] = segment_details(pdf.header_segments);
    out["baseLabelSegments"] = segment_details(pdf.base_segments);
    return out;
}

}  // namespace

Json RosterReviewSessionV3::detail(const ReviewContext& context, const std::string& candidate_id,
                                   std::int64_t offset) {
    std::lock_guard lock(_lock);
    _check(context);
    // An offset equal to the occurrence count is an error, not an empty page; clients are meant to
    // stop when nextOffset is null.
    const Candidate& candidate = _candidate(candidate_id, offset, "/offset");
    auto count = static_cast<std::int64_t>(candidate.occurrences.size());
    // The sum cannot overflow because _candidate has already held offset below the count.
    std::int64_t end = std::min(offset + DETAIL_PAGE_SIZE, count);
    Json rows = Json::array();
    for (std::int64_t i = offset; i < end; ++i) {
        const auto& o = candidate.occurrences[static_cast<std::size_t>(i)];
        Json row = Json::object();
        row["occurrenceId"] = o.id;
        row["observedLabel"] = text::to_utf8(o.observed_label);
        row["baseLabel"] = text::to_utf8(o.base_label);
        row["trailing"] = o.trailing;
        row["source"] = source_of(o.provenance);
        rows.push_back(std::move(row));
    }
    Json out = Json::object();
    out["schemaVersion"] = "3";
    out["context"] = context.to_dict();
    out["candidateId"] = candidate.id;
    out["labelKey"] = text::to_utf8(candidate.label_key);
    out["occurrenceCount"] = count;
    out["offset"] = offset;
    // If the page size were 10, 25 occurrences read from offset 10 would give end 20 and
    // nextOffset 20; from offset 20, end is 25 and nextOffset null.
    out["nextOffset"] = end < count ? Json(end) : Json(nullptr);
    out["occurrences"] = std::move(rows);
    return out;
}

Json RosterReviewSessionV3::preview(const ReviewContext& context, const std::string& candidate_id,
                                    std::int64_t occurrence_index) {
    std::lock_guard lock(_lock);
    _check(context);
    // Only a source that holds a Word document can be previewed, and this is settled before the
    // candidate id is looked at.
    const auto* document = std::get_if<DocxDocumentPtr>(&_source->document);
    if (!document || !*document) _fail("UNSUPPORTED_TRANSPORT_VERSION");
    const Candidate& candidate = _candidate(candidate_id, occurrence_index, "/occurrenceIndex");
    const auto& provenance = candidate.occurrences[static_cast<std::size_t>(occurrence_index)].provenance;
    const auto* word = std::get_if<DocxProvenance>(&provenance);
    // The source is a Word document, so provenance of another kind contradicts the session's own
    // data rather than the request.
    if (!word) throw InvariantError();
    const auto& blocks = (*document)->blocks;
    auto target_it = std::find_if(blocks.begin(), blocks.end(),
                                  [&](const docx::IRParagraph& p) { return p.id == word->block_id; });
    if (target_it == blocks.end()) _fail("PROVENANCE_INTEGRITY_FAILED");
    auto target = static_cast<std::int64_t>(target_it - blocks.begin());
    // The window is clamped to the document and gets shorter at its edges. Were
    // PREVIEW_CONTEXT_BLOCKS 2, target 1 of 10 blocks would give blocks 0 to 3.
    auto first = std::max<std::int64_t>(0, target - PREVIEW_CONTEXT_BLOCKS);
    auto last = std::min<std::int64_t>(static_cast<std::int64_t>(blocks.size()) - 1, target + PREVIEW_CONTEXT_BLOCKS);
    Json window = Json::array();
    int marked = 0;
    for (auto i = first; i <= last; ++i) {
        const auto& p = blocks[static_cast<std::size_t>(i)];
        // Compares ids instead of positions, so that a second block with the same id inside the
        // window is counted and refused below.
        bool is_target = p.id == word->block_id;
        marked += is_target ? 1 : 0;
        Json block = Json::object();
        block["blockId"] = p.id;
        block["text"] = p.text;
        block["isTarget"] = is_target;
        window.push_back(std::move(block));
    }
    if (marked != 1) _fail("PROVENANCE_INTEGRITY_FAILED");
    auto count = static_cast<std::int64_t>(candidate.occurrences.size());
    Json out = Json::object();
    out["schemaVersion"] = "3";
    out["context"] = context.to_dict();
    out["candidateId"] = candidate.id;
    out["labelKey"] = text::to_utf8(candidate.label_key);
    out["occurrenceIndex"] = occurrence_index;
    out["occurrenceCount"] = count;
    // Null marks either end of the occurrence list, so a client can step through it without
    // knowing the limits.
    out["previousOccurrenceIndex"] = occurrence_index > 0 ? Json(occurrence_index - 1) : Json(nullptr);
    out["nextOccurrenceIndex"] = occurrence_index + 1 < count ? Json(occurrence_index + 1) : Json(nullptr);
    out["targetBlockId"] = word->block_id;
    out["blocks"] = std::move(window);
    return out;
}

}  // namespace leafmill::v11
