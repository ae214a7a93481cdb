/*
 * Extends the bilingual session to two DOCX files: the source passed at creation and a translation
 * attached later. Calls must follow an order: attach_translation stores the second document,
 * prepare checks both profiles and builds the speaker candidates, and role pairing and alignment
 * then work on what prepare left behind. Each file supplies one side only, so its speakers are
 * never taken for the other language. Session state is guarded by the inherited lock, while the
 * built translation view is shared through atomic pointer access. The free functions at the top
 * hold the steps that do not depend on this class.
 */
#include "app/leafmill/bilingual/pair_session.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/source_view.h"
#include "app/leafmill/docx/stage_suggestion.h"
#include "app/leafmill/docx_source_input.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace leafmill::bilingual::pair_session {

using ir_session::BilingualError;

namespace {

// Counts paragraphs with content inside tables. prepare uses the number to explain why a side has
// no dialogue, so blank cells must not count.
std::int64_t table_paragraphs(const docx::DocumentIR& document) {
    std::int64_t n = 0;
    for (const auto& paragraph : document.blocks)
        if (paragraph.table_context && !paragraph.is_blank) ++n;
    return n;
}

}  // namespace

// ---- shared with the other two-file sessions -----------------------------------------------

std::vector<std::u32string> head_sequence(const std::vector<std::u32string>& events, const Roles& names) {
    // Keeps the order and the repetitions of the events and drops those without a name. Events A,
    // B, A, C with names for A and C give the names of A, A, C.
    std::vector<std::u32string> out;
    for (const auto& key : events)
        for (const auto& [k, name] : names)
            if (k == key) {
                out.push_back(name);
                break;
            }
    return out;
}

v11::NameMap name_map(const Roles& roles) {
    v11::NameMap out;
    for (const auto& [key, name] : roles) out[key] = text::to_utf8(name);
    return out;
}

Json stage_summary(const PreparedPtr& source, const PreparedPtr& translation) {
    // Reaching this without both files is a mistake in the calling order, not in a request, so it
    // is not reported as a BilingualError.
    if (!source || !translation) throw std::logic_error("the summary needs both prepared files");
    std::int64_t n = 0;
    for (const auto* prepared : {source.get(), translation.get()})
        for (const auto& block : prepared->recognition.blocks())
            if (block.type == "stage_direction") ++n;
    Json out = Json::object();
    out["stageDirectionsAsTextCount"] = n;
    return out;
}

std::unique_ptr<group_aligner::CoarseGroupAligner> without_stage_crossing(
    std::unique_ptr<group_aligner::CoarseGroupAligner> aligner, bool stage_crossing) {
    // Crossing is only ever switched off here. When it is allowed, the policy keeps whatever it
    // was set to, and an aligner without a policy passes through unchanged.
    if (aligner->policy && !stage_crossing) aligner->policy->stage = false;
    return aligner;
}

void add_rooted(std::vector<v11::Issue>& into, const std::string& key, const std::vector<v11::Issue>& issues) {
    // Prefixes the path with the request key so that issues of the two profiles can be told apart:
    // "/x" under "sourceProfile" becomes "/sourceProfile/x".
    for (const auto& issue : issues) into.push_back({"/" + key + issue.path, issue.reason});
}

void refuse_profiles(std::vector<v11::Issue> issues) {
    // Sorting by path and then reason makes the reported order independent of the order in which
    // the issues were collected. The function always ends by throwing.
    std::stable_sort(issues.begin(), issues.end(), [](const v11::Issue& p, const v11::Issue& q) {
        return std::tie(p.path, p.reason) < std::tie(q.path, q.reason);
    });
    throw BilingualError("INVALID_PROFILE", std::move(issues));
}

Json located_with_translation(ir_session::IrBilingualSession& session, const std::optional<std::string>& translation) {
    // The translation arrives by reference, so the lock must be taken before it is tested or
    // hashed.
    std::lock_guard guard(session.lock);
    if (!translation) throw std::logic_error("locations need an attached translation");
    // The qualified name bypasses virtual dispatch. A plain call could lead back to the override
    // in PairBilingualSession, which calls this function.
    Json out = session.IrBilingualSession::locations();
    out["translationSha256"] = sha256_hex(*translation);
    return out;
}

// ---- creation and attachment ---------------------------------------------------------------

PairBilingualSession::PairBilingualSession(std::string upload, std::string name)
    : IrBilingualSession(std::move(upload), std::move(name)) {}

Json PairBilingualSession::created() const {
    Json out = IrBilingualSession::created();
    out["file"] = "source";
    return out;
}

// Accepts the translation once and holds the lock throughout, so two attachments at the same time
// cannot both pass the first test.
Json PairBilingualSession::attach_translation(std::string data, std::string name) {
    std::lock_guard guard(lock);
    // Before the bytes are looked at: a second attachment fails whatever it holds.
    if (translation) throw BilingualError("INVALID_STEP");
    check_docx_source(data, name);
    auto document = std::make_shared<const docx::DocumentIR>(docx::parse_docx(data, name));
    auto [found, induction] = _detect(std::string(TRANSLATION), document);
    auto suggestion = docx::stage_suggestion::stage_suggestion(*document, induction);
    const std::int64_t tables = table_paragraphs(*document);

    // Members are set only after checking, parsing, detection and the stage suggestion have
    // succeeded. If one of them throws, the session is still without a translation and another
    // file can be attached. The bytes are moved last because the parser reads them first.
    translation = std::move(data);
    translation_filename = std::move(name);
    translation_ir = document;
    translation_detection = found;
    _translation_induction = std::move(induction);
    translation_stage_suggestion = suggestion;
    translation_table_count = tables;
    Json out = _describe(*document, found, tables, suggestion);
    out["file"] = TRANSLATION;
    return out;
}

std::pair<std::string, std::shared_ptr<const docx::DocumentIR>> PairBilingualSession::_preview_document(
    const Json& request) {
    _request(request, {"file", "profiles"});
    // The file name selects the document. Asking for the translation before it is attached is a
    // wrong step, while any unknown value is a malformed request.
    const Json& file = request.at("file");
    if (file == "source") return {"source", ir};
    if (file != TRANSLATION) throw BilingualError("MALFORMED_REQUEST");
    if (!translation_ir) throw BilingualError("INVALID_STEP");
    return {std::string(TRANSLATION), translation_ir};
}

// ---- preparation and role pairing ----------------------------------------------------------

std::pair<RoleHints, RoleHints> PairBilingualSession::_pair_hints(const std::string&, const std::string&) {
    // Hints merely assist the choice of roles, so any failure here falls back to neutral hints and
    // does not stop prepare. The language arguments are not used.
    try {
        if (!translation_ir) throw std::logic_error("no translation");
        docx::role_induction::InductionOptions options;
        options.include_tables = false;
        // Reuses the inductions already held by the session. A missing one is worked out again
        // from the document, with tables left out.
        const auto source_induction =
            _induction ? *_induction : docx::role_induction::induce_roles(*ir, std::nullopt, std::nullopt, options);
        const auto translation_induction =
            _translation_induction
                ? *_translation_induction
                : docx::role_induction::induce_roles(*translation_ir, std::nullopt, std::nullopt, options);
        return docx::role_suggestion::pair_role_hints(source_induction, translation_induction);
    } catch (...) {
        return {docx::role_suggestion::NEUTRAL_HINTS, docx::role_suggestion::NEUTRAL_HINTS};
    }
}

// Checks both profiles, prepares both files and builds the candidate rows in local variables
// first. A refusal up to that point leaves the results of an earlier prepare in place.
Json PairBilingualSession::prepare(const Json& request) {
    _request(request, {"sourceLanguage", "targetLanguage", "sourceProfile", "translationProfile"});
    std::lock_guard guard(lock);
    if (!translation_ir) throw BilingualError("INVALID_STEP");
    const Json& x = request.at("sourceLanguage");
    const Json& y = request.at("targetLanguage");
    _language(x, y);
    const std::string na = x.get<std::string>(), nb = y.get<std::string>();

    // Issues of both profiles are gathered before refusing, so the caller sees them all in one
    // answer.
    std::vector<v11::Issue> issues;
    for (const auto& [key, document] : {std::pair<std::string, const docx::DocumentIR*>{"sourceProfile", ir.get()},
                                        {"translationProfile", translation_ir.get()}}) {
        const auto validated = v11::validate_profile(request.at(key), v11::validation_context(*document));
        add_rooted(issues, key, validated.issues);
    }
    if (!issues.empty()) refuse_profiles(std::move(issues));
    const auto first = ir_session::prepared_source(ir, request.at("sourceProfile"));
    const auto second = ir_session::prepared_source(translation_ir, request.at("translationProfile"));
    const auto [source_hints, translation_hints] = _pair_hints(na, nb);
    // The side is fixed for each file, and only the rows of that side are used below.
    auto source_rows = _candidate_rows(*first, nullptr, v11::Side("source"), na, nb, source_hints).first;
    auto target_rows = _candidate_rows(*second, nullptr, v11::Side("target"), na, nb, translation_hints).first;
    const bool source_empty = source_rows.at("source").empty();
    const bool target_empty = target_rows.at("target").empty();
    if (source_empty || target_empty) {
        // Judged per file: only an empty side's own tables count.
        if ((source_empty && table_count > 0) || (target_empty && translation_table_count > 0))
            throw BilingualError("TABLE_CONTENT_UNSUPPORTED");
        throw BilingualError("NO_DIALOGUE");
    }

    // From here on the session takes over the new results; the checks that refuse a request are
    // behind.
    a = na;
    b = nb;
    std::atomic_store(&_prepared, first);
    _translation_prepared = second;
    Json rows_by_side = Json::object();
    rows_by_side["source"] = std::move(source_rows.at("source"));
    rows_by_side["target"] = std::move(target_rows.at("target"));
    candidates = std::move(rows_by_side);
    head_events = ir_session::head_order(*first);
    translation_head_events = ir_session::head_order(*second);
    // Roles chosen earlier belong to the previous candidates, so preparing again clears them and
    // restarts the review at the source side.
    source_roles.reset();
    target_roles.reset();
    review_side = "source";
    _invalidate();
    Json out = _review();
    // Returns the profiles held by the prepared sources, not the JSON sent in the request.
    out["sourceProfile"] = v11::to_dict(first->source->profile);
    out["translationProfile"] = v11::to_dict(second->source->profile);
    return out;
}

// Each file's order of speaker heads is translated with that file's own names; heads without a
// name drop out.
std::pair<std::vector<std::u32string>, std::vector<std::u32string>> PairBilingualSession::_head_sequences(
    const Roles& source_names, const Roles& target_names) {
    return {head_sequence(head_events, source_names), head_sequence(translation_head_events, target_names)};
}

std::vector<docx::role_matching::RolePair> PairBilingualSession::_pair_suggestions(const Roles& source_names,
                                                                                  const Roles& target_names) {
    // Roles are matched through the order in which the named speakers appear in the two files, so
    // the suggestions depend on the names chosen so far.
    const auto [x, y] = _head_sequences(source_names, target_names);
    return docx::role_matching::match_sequences(x, y);
}

// ---- alignment and summary -----------------------------------------------------------------

std::unique_ptr<group_aligner::CoarseGroupAligner> PairBilingualSession::_aligner() {
    return without_stage_crossing(IrBilingualSession::_aligner(), stage_crossing);
}

v11::BilingualGroups PairBilingualSession::_groups(const Roles& source_names, const Roles& target_names) {
    // Both pointers are set by prepare, so alignment before it is an error in the calling code.
    if (!_prepared || !_translation_prepared) throw std::logic_error("alignment needs both prepared files");
    v11::IntakeOptions source_side;
    source_side.fixed_side = "source";
    // Source names go in the first name map and target names in the second; the other map stays
    // empty because the side of the whole file is already fixed.
    const auto first = v11::intake(_prepared->source, _prepared->recognition, name_map(source_names), {}, source_side);
    v11::IntakeOptions target_side;
    target_side.fixed_side = "target";
    const auto second = v11::intake(_translation_prepared->source, _translation_prepared->recognition, {},
                                    name_map(target_names), target_side);
    auto aligner = _aligner();
    v11::AlignOptions options;
    options.source_language = a;
    options.target_language = b;
    // The options merely borrow the aligner, so the owning pointer has to live until align_intake
    // returns.
    options.aligner = aligner.get();
    return v11::align_intake(first, second, options);
}

Json PairBilingualSession::_summary_extra() const {
    return stage_summary(_prepared, _translation_prepared);
}

std::int64_t PairBilingualSession::_excluded_tables() const { return table_count + translation_table_count; }

// ---- views ---------------------------------------------------------------------------------

std::string PairBilingualSession::source_view(const std::string& file) {
    // Anything but the translation name is answered with the source view, without an error for
    // unknown names.
    if (file != TRANSLATION) return IrBilingualSession::source_view();
    std::optional<std::string> bytes;
    std::shared_ptr<const docx::DocumentIR> document;
    {
        std::lock_guard guard(lock);
        if (!translation || !translation_ir) throw BilingualError("INVALID_STEP");
        // The bytes are copied and the document pointer is shared under the lock, so the slow
        // building below runs without blocking the session.
        bytes = translation;
        document = translation_ir;
    }
    // Loaded and stored atomically because the lock is no longer held. Two first callers may both
    // build the view; each returns a complete one, and the last stored is kept.
    if (const auto kept = std::atomic_load(&_translation_view)) return *kept;
    auto built = std::make_shared<const std::string>(docx::source_view_package(*bytes, *document));
    std::atomic_store(&_translation_view, built);
    return *built;
}

Json PairBilingualSession::locations() {
    // The lock is taken inside the helper, which receives the translation by reference and reads
    // it there.
    return located_with_translation(*this, translation);
}

}  // namespace leafmill::bilingual::pair_session
