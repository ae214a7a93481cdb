/*
 * Runs, caches, pages and cancels the comparison of one loaded file. A request is checked, takes a
 * new turn for its file, and, unless it only cancels, then waits for the session lock and works on
 * the caches. Full records are found by revision, small summaries are kept per file, and a file
 * has at most one kept result. A summary outlives its evicted record and holds enough to compute
 * it again, so paging still works after eviction. Turns are atomics outside the lock, which lets a
 * new request stop the one that is holding it.
 */
#include "app/leafmill/bilingual/pdf_session.h"

#include "app/leafmill/v11/validation.h"

#include <algorithm>
#include <stdexcept>

// The comparison caches of a PDF bilingual session, its turns, and the
// operations that start, page and cancel the comparison of a loaded file.
namespace leafmill::bilingual::pdf_session {

namespace {

// Returns the atomic itself, not its value, so callers load and store the live turn. It is a
// template so that the const `_live` can share it with the callers that write.
template <class Session>
auto& turn_of(Session& session, const std::string& file) {
    if (file == SOURCE) return session._source_turn;
    if (file == TRANSLATION) return session._translation_turn;
    throw std::logic_error("no turn for file " + file);
}

}  // namespace

std::int64_t PdfBilingualSession::_supersede(const std::string& file) {
    // Both files draw from one counter, so a token is unique in the session. Example: a source
    // comparison holds 5 and a cancel draws 6; the source turn becomes 6, and the comparison's
    // next check finds 6 instead of 5 and ends.
    const std::int64_t token = ++_turn_counter;
    turn_of(*this, file).store(token);
    return token;
}

void PdfBilingualSession::_live(const std::string& file, std::int64_t token) const {
    if (turn_of(*this, file).load() != token) throw BilingualError("CANCELLED");
}

void PdfBilingualSession::close() {
    _supersede(std::string(SOURCE));
    _supersede(std::string(TRANSLATION));
}

const Json& PdfBilingualSession::_detection_of(const std::string& file) const {
    return file == SOURCE ? detection : translation_detection;
}

// The file must already be loaded, since `files.at` throws otherwise.
v12::ProfileV12 PdfBilingualSession::_v12_value(const std::string& file, const Json& value, const std::string& prefix) {
    const auto result = v12::validate_profile_v12(value, v11::validation_context(*files.at(file).first));
    if (!result.value) {
        std::vector<v11::Issue> issues;
        for (const auto& issue : result.issues) issues.push_back({prefix + issue.path, issue.reason});
        throw BilingualError("INVALID_PROFILE", std::move(issues));
    }
    return *result.value;
}

// The caller holds the session lock. The token is checked first because a newer request may have
// come in while this one waited for it.
pdf_units::RecordPtr PdfBilingualSession::_record(const std::string& file, const v11::ImportProfile& rules,
                                                  const std::pair<std::string, std::string>& languages,
                                                  std::int64_t token, bool keep) {
    _live(file, token);
    const auto& [document, analysis] = files.at(file);
    const auto identity = pdf_units::identity(file, _file_data.at(file), rules, languages, *analysis);
    const std::string revision = identity.revision(session_id);
    if (const auto* cached = _records.find(revision)) {
        // Copies the pointer before the caches are reordered, so the record stays alive whatever
        // happens to its entry. A hit leaves `_kept` as it is, whatever `keep` says.
        const pdf_units::RecordPtr record = *cached;
        _records.touch(revision);
        _remember(file, *record);
        return record;
    }
    auto& turn = turn_of(*this, file);
    // The check reads the turn through a reference to the session's atomic, so it sees a change
    // made by another thread that does not hold the lock.
    const auto checkpoint =
        pdf_units::deadline(_clock(), [&turn, token] { return turn.load() != token; }, _clock);
    pdf_units::FileComparison input{session_id, file,        identity,  document,          analysis,   rules,
                                    languages,  _pair(),     _detection_of(file), _unresolved, checkpoint};
    // No cache has been changed yet, so a comparison that throws here leaves them all as they
    // were.
    const auto compared = _comparer(input);
    const pdf_units::RecordPtr record = compared.record;
    // A record larger than the whole budget is answered but not cached.
    if (record->size <= pdf_units::BUDGET_BYTES) _records.put(revision, record);
    // Done even for a record too large to cache: `compare_groups` finds the revision through its
    // summary.
    _remember(file, *record);
    if (keep) {
        // The old result goes even when the new one is too large to store. Adding at the end makes
        // this file's result the last to be evicted.
        std::erase_if(_kept, [&](const auto& entry) { return entry.first == file; });
        if (compared.kept->size <= pdf_units::BUDGET_BYTES) _kept.emplace_back(file, compared.kept);
    }
    _within_budget();
    return record;
}

// A record is dropped together with its summary, so none stays cached that paging could no longer
// reach.
void PdfBilingualSession::_remember(const std::string& file, const pdf_units::Record& record) {
    auto& summaries = _summaries.at(file);
    summaries.put(record.revision, record.summary());
    while (summaries.size() > pdf_units::IDENTITIES_PER_FILE) {
        const auto dropped = summaries.pop_oldest();
        _records.erase(dropped.first);
    }
}

std::int64_t PdfBilingualSession::_cache_bytes() const {
    std::int64_t total = 0;
    for (const auto& [file, summaries] : _summaries)
        total += pdf_units::SUMMARY_BYTES * static_cast<std::int64_t>(summaries.size());
    for (const auto& [revision, record] : _records) total += record->size;
    for (const auto& [file, kept] : _kept) total += kept->size;
    return total;
}

// Example: with a budget of 100, summaries of 10, records of 40 and 30 and a kept result of 35
// make 115; dropping the older record leaves 75, and the kept result stays. Summaries alone may
// exceed the budget, and the loops then end on empty caches.
void PdfBilingualSession::_within_budget() {
    // An estimate equal to the budget fits.
    while (_cache_bytes() > pdf_units::BUDGET_BYTES && !_records.empty()) _records.pop_oldest();
    while (_cache_bytes() > pdf_units::BUDGET_BYTES && !_kept.empty()) _kept.erase(_kept.begin());
}

// ---- operations ----------------------------------------------------------------------------

std::string PdfBilingualSession::_compare_file(const Json& request, std::string_view action) {
    compare_request_shape(action, request);
    if (request.at("schemaVersion") != std::string(version) || request.at("importSessionId") != session_id)
        throw BilingualError("MALFORMED_REQUEST");
    const bool named = request.contains("file");
    // A pair session must name the file and a single-file session must not.
    if (named != _pair()) throw BilingualError("MALFORMED_REQUEST");
    if (profile_version != "12") throw BilingualError("INVALID_STEP");
    const std::string file = named ? request.at("file").get<std::string>() : std::string(SOURCE);
    if (!files.count(file)) throw BilingualError("INVALID_STEP");
    return file;
}

Json PdfBilingualSession::compare(const Json& request) {
    const std::string file = _compare_file(request, "compare");
    // Before any further check and before the lock: a running comparison of
    // the file gives the lock up at its next checkpoint.
    const std::int64_t token = _supersede(file);
    const Json& x = request.at("sourceLanguage");
    const Json& y = request.at("targetLanguage");
    // A request refused here has already taken the turn, so even an invalid profile ends the
    // file's running comparison.
    _language(x, y);
    const auto value = _v12_value(file, request.at("profile"));
    std::lock_guard guard(lock);
    const auto record = _record(file, value.profile, {x.get<std::string>(), y.get<std::string>()}, token, true);
    return pdf_units::comparison_object(*record, session_id,
                                        _pair() ? std::optional<std::string>(file) : std::nullopt);
}

Json PdfBilingualSession::compare_groups(const Json& request) {
    const std::string file = _compare_file(request, "compare_groups");
    const std::int64_t token = _supersede(file);
    const std::string revision = request.at("comparisonRevision").get<std::string>();
    const std::int64_t offset = request.at("offset").get<std::int64_t>();
    std::lock_guard guard(lock);
    _live(file, token);
    const auto* summary = _summaries.at(file).find(revision);
    // An unknown revision, a summary without generations and one whose last generation is not the
    // current one all count as stale.
    if (!summary || summary->identity.generations.empty() ||
        summary->identity.generations.back() != pdf_units::COMPARISON_GENERATION)
        throw BilingualError("COMPARISON_STALE");
    if (std::find(COMPARABLE.begin(), COMPARABLE.end(), summary->state) == COMPARABLE.end())
        throw BilingualError("INVALID_STEP");
    pdf_units::RecordPtr record;
    if (const auto* cached = _records.find(revision)) {
        record = *cached;
    } else {
        // Evicted: compare again from the rules and languages the summary keeps.
        const pdf_units::Identity identity = summary->identity;
        const auto validated = v11::validate_profile(Json::parse(identity.rules),
                                                     v11::validation_context(*files.at(file).first));
        if (!validated.profile) throw std::logic_error("the rules of a remembered comparison no longer validate");
        // `identity` is a copy because this call may reorder or drop the entry `summary` points
        // to. With `keep` false, paging leaves the file's kept result in place.
        record = _record(file, *validated.profile, identity.languages, token, false);
    }
    auto [page, locations] = pdf_units::groups_page(*record, offset);
    // Checked again because building the page takes time: a request overtaken meanwhile answers
    // CANCELLED instead of its page.
    _live(file, token);
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    if (_pair()) out["file"] = file;
    out["comparisonRevision"] = revision;
    out["groups"] = std::move(page);
    out["locations"] = std::move(locations);
    return out;
}

// Succeeds even when nothing is running. The stopped comparison reports CANCELLED to its own
// caller, not here.
Json PdfBilingualSession::compare_cancel(const Json& request) {
    const std::string file = _compare_file(request, "compare_cancel");
    // Never the lock: the acknowledgement comes at once.
    _supersede(file);
    Json out = Json::object();
    out["schemaVersion"] = version;
    out["importSessionId"] = session_id;
    return out;
}

}  // namespace leafmill::bilingual::pdf_session
