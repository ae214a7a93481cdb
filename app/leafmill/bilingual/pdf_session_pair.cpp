// The two-file PDF session: creation, the attachment of the translation,
// the file of a format preview, the preparation of both files and the hooks
// that pair, align and locate them.
#include "app/leafmill/bilingual/pdf_session.h"

#include "app/leafmill/bilingual/pair_session.h"
#include "app/leafmill/docx/role_suggestion.h"
#include "app/leafmill/v11/bilingual_pdf.h"
#include "app/leafmill/v11/validation.h"
#include "app/leafmill/v12.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace leafmill::bilingual::pdf_session {

namespace {

namespace shared = pair_session;

const std::vector<std::string> PAIR_KEYS{"sourceLanguage", "targetLanguage", "sourceProfile", "translationProfile"};
const std::vector<std::string> REVISION_KEYS{"sourceComparisonRevision", "translationComparisonRevision"};

}  // namespace

// ---- creation and attachment ---------------------------------------------------------------

PdfPairBilingualSession::PdfPairBilingualSession(std::string upload, std::string name, SessionOptions options)
    : PdfBilingualSession(std::move(upload), std::move(name), std::move(options)) {}

Json PdfPairBilingualSession::created() const {
    Json out = PdfBilingualSession::created();
    out["file"] = SOURCE;
    return out;
}

Json PdfPairBilingualSession::attach_translation(std::string data, std::string name, bool confirmed, Slot* slot) {
    {
        std::lock_guard guard(lock);
        // Before the bytes are looked at: a second attachment fails whatever it holds.
        if (translation) throw BilingualError("INVALID_STEP");
    }
    // The parse holds no lock, so the session's other operations go on meanwhile.
    Loaded loaded = _load(data, name, confirmed, slot, structure_units, geometric_units);

    std::lock_guard guard(lock);
    if (translation) throw BilingualError("INVALID_STEP");
    const std::string key(TRANSLATION);
    files[key] = std::move(loaded);
    _file_data[key] = data;
    std::pair<Json, std::optional<Json>> found;
    try {
        found = _detect_pdf(key);
    } catch (...) {
        files.erase(key);
        _file_data.erase(key);
        throw;
    }
    translation = std::move(data);
    translation_filename = std::move(name);
    translation_detection = std::move(found.first);
    translation_stage_suggestion = std::move(found.second);
    Json out = _described(key);
    out["file"] = TRANSLATION;
    return out;
}

std::string PdfPairBilingualSession::_preview_file(const Json& request) {
    _request(request, {"file", "profiles"});
    const Json& file = request.at("file");
    if (!file.is_string() || (file != SOURCE && file != TRANSLATION)) throw BilingualError("MALFORMED_REQUEST");
    std::string key = file.get<std::string>();
    std::lock_guard guard(lock);
    if (!files.contains(key)) throw BilingualError("INVALID_STEP");
    return key;
}

// ---- preparation ---------------------------------------------------------------------------

void PdfPairBilingualSession::_attached() const {
    // An attachment still detecting its file has its entry but no bytes yet.
    if (!files.contains(std::string(TRANSLATION)) || !translation) throw BilingualError("INVALID_STEP");
}

Json PdfPairBilingualSession::_prepare_operation(const Json& request) {
    if (profile_version == "12") return _prepare_pair_v12(request);
    _request(request, PAIR_KEYS);
    std::lock_guard guard(lock);
    _pending_places.clear();
    _attached();
    const Json& x = request.at("sourceLanguage");
    const Json& y = request.at("targetLanguage");
    _language(x, y);

    std::vector<v11::Issue> issues;
    std::vector<std::pair<std::string, std::optional<v11::ImportProfile>>> kept;
    for (const auto& [key, file] : {std::pair<std::string, std::string_view>{"sourceProfile", SOURCE},
                                    {"translationProfile", TRANSLATION}}) {
        const auto& document = *files.at(std::string(file)).first;
        auto verdict = v11::validate_profile(request.at(key), v11::validation_context(document));
        shared::add_rooted(issues, key, verdict.issues);
        kept.emplace_back(file, std::move(verdict.profile));
    }
    if (!issues.empty()) {
        // Both files are reported, the valid one with its profile.
        ReportExtras refused;
        refused.error = "INVALID_PROFILE";
        for (const auto& [file, profile] : kept) _report(file, "prepare", profile, refused);
        shared::refuse_profiles(std::move(issues));
    }

    // Each file is recognised with its own script alone: one language a file.
    auto first = _prepare_reported(std::string(SOURCE), request.at("sourceProfile"));
    auto second = _prepare_reported(std::string(TRANSLATION), request.at("translationProfile"));
    Json source_profile = v11::to_dict(first->source->profile);
    Json translation_profile = v11::to_dict(second->source->profile);
    return _prepared_pair(x.get<std::string>(), y.get<std::string>(), std::move(first), std::move(second),
                          std::move(source_profile), std::move(translation_profile));
}

Json PdfPairBilingualSession::_prepare_pair_v12(const Json& request) {
    const auto malformed = [] { throw BilingualError("MALFORMED_REQUEST"); };
    if (!request.is_object()) malformed();
    std::set<std::string> allowed{"schemaVersion", "importSessionId"};
    allowed.insert(PAIR_KEYS.begin(), PAIR_KEYS.end());
    for (const auto& key : allowed)
        if (!request.contains(key)) malformed();
    allowed.insert(REVISION_KEYS.begin(), REVISION_KEYS.end());
    for (auto it = request.begin(); it != request.end(); ++it)
        if (!allowed.contains(it.key())) malformed();
    const Json& v = request.at("schemaVersion");
    if (!v.is_string() || v.get<std::string>() != version) malformed();
    const Json& id = request.at("importSessionId");
    if (!id.is_string() || id.get<std::string>() != session_id) malformed();

    std::lock_guard guard(lock);
    _pending_places.clear();
    _attached();
    const Json& x = request.at("sourceLanguage");
    const Json& y = request.at("targetLanguage");
    _language(x, y);
    const std::pair<std::string, std::string> languages{x.get<std::string>(), y.get<std::string>()};
    std::vector<v11::Issue> issues;
    std::vector<std::optional<v12::ProfileV12>> kept;
    for (const auto& [key, file] : {std::pair<std::string, std::string_view>{"sourceProfile", SOURCE},
                                    {"translationProfile", TRANSLATION}}) {
        const auto& document = *files.at(std::string(file)).first;
        auto result = v12::validate_profile_v12(request.at(key), v11::validation_context(document));
        shared::add_rooted(issues, key, result.issues);
        kept.push_back(std::move(result.value));
    }
    // No route report for a refused version-12 profile.
    if (!issues.empty()) shared::refuse_profiles(std::move(issues));
    for (const auto& value : kept)
        if (!value) throw std::logic_error("a version-12 profile without issues and without a value");

    // One file after the other, the source first: a refused translation
    // revision is found once the source is recognised.
    std::vector<Selected> chosen;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string file(i == 0 ? SOURCE : TRANSLATION);
        const auto found = request.find(REVISION_KEYS[i]);
        chosen.push_back(_selected(file, *kept[i], found == request.end() ? nullptr : &*found, languages));
    }
    std::map<std::string, Json> units{{std::string(SOURCE), chosen[0].units},
                                      {std::string(TRANSLATION), chosen[1].units}};
    return _prepared_pair(languages.first, languages.second, chosen[0].prepared, chosen[1].prepared,
                          kept[0]->to_dict(), kept[1]->to_dict(), std::move(units));
}

Json PdfPairBilingualSession::_prepared_pair(const std::string& x, const std::string& y, ir_session::PreparedPtr first,
                                             ir_session::PreparedPtr second, Json source_profile,
                                             Json translation_profile,
                                             std::optional<std::map<std::string, Json>> units) {
    const auto& neutral = docx::role_suggestion::NEUTRAL_HINTS;
    auto source_rows = _candidate_rows(*first, nullptr, v11::Side("source"), x, y, neutral).first;
    auto target_rows = _candidate_rows(*second, nullptr, v11::Side("target"), x, y, neutral).first;
    if (source_rows.at("source").empty() || target_rows.at("target").empty()) throw BilingualError("NO_DIALOGUE");

    a = x;
    b = y;
    std::atomic_store(&_prepared, first);
    _translation_prepared = second;
    Json rows_by_side = Json::object();
    rows_by_side["source"] = std::move(source_rows.at("source"));
    rows_by_side["target"] = std::move(target_rows.at("target"));
    candidates = std::move(rows_by_side);
    head_events = ir_session::head_order(*first);
    translation_head_events = ir_session::head_order(*second);
    source_roles.reset();
    target_roles.reset();
    review_side = "source";
    if (units) _units_now = std::move(*units);
    _invalidate();
    Json out = _review();
    out["sourceProfile"] = std::move(source_profile);
    out["translationProfile"] = std::move(translation_profile);
    return out;
}

// ---- role pairing and alignment ------------------------------------------------------------

std::pair<std::vector<std::u32string>, std::vector<std::u32string>> PdfPairBilingualSession::_head_sequences(
    const ir_session::Roles& source_names, const ir_session::Roles& target_names) {
    return {shared::head_sequence(head_events, source_names),
            shared::head_sequence(translation_head_events, target_names)};
}

std::vector<docx::role_matching::RolePair> PdfPairBilingualSession::_pair_suggestions(
    const ir_session::Roles& source_names, const ir_session::Roles& target_names) {
    const auto [x, y] = _head_sequences(source_names, target_names);
    return docx::role_matching::match_sequences(x, y);
}

std::unique_ptr<group_aligner::CoarseGroupAligner> PdfPairBilingualSession::_aligner() {
    return shared::without_stage_crossing(PdfBilingualSession::_aligner(), stage_crossing);
}

v11::BilingualGroups PdfPairBilingualSession::_groups(const ir_session::Roles& source_names,
                                                      const ir_session::Roles& target_names) {
    if (!_prepared || !_translation_prepared) throw std::logic_error("alignment needs both prepared files");
    // No route: every block of a file is its file's side, whatever its script.
    v11::PdfIntakeOptions source_side;
    source_side.fixed_side = "source";
    const auto first = v11::pdf_intake(_prepared->source, _prepared->recognition, shared::name_map(source_names), {},
                                       source_side);
    v11::PdfIntakeOptions target_side;
    target_side.fixed_side = "target";
    const auto second = v11::pdf_intake(_translation_prepared->source, _translation_prepared->recognition, {},
                                        shared::name_map(target_names), target_side);
    auto aligner = _aligner();
    v11::AlignOptions options;
    options.source_language = a;
    options.target_language = b;
    options.aligner = aligner.get();
    return v11::align_intake(first, second, options);
}

Json PdfPairBilingualSession::_summary_extra() const { return shared::stage_summary(_prepared, _translation_prepared); }

// ---- originals and locations ---------------------------------------------------------------

const std::string& PdfPairBilingualSession::original(std::string_view file) const {
    if (file != TRANSLATION) return PdfBilingualSession::original(file);
    std::lock_guard guard(lock);
    if (!translation) throw BilingualError("INVALID_STEP");
    // Never replaced once attached, so the reference outlives the lock.
    return *translation;
}

Json PdfPairBilingualSession::locations() { return shared::located_with_translation(*this, translation); }

}  // namespace leafmill::bilingual::pdf_session
