#include "app/leafmill/bilingual/pdf_session.h"

#include "app/leafmill/docx/role_suggestion.h"

#include <algorithm>
#include <set>

// The units of a version-12 preparation, and the single-file preparation
// that starts its review from them.
namespace leafmill::bilingual::pdf_session {

PdfBilingualSession::Selected PdfBilingualSession::_selected(const std::string& file, const v12::ProfileV12& value,
                                                             const Json* revision,
                                                             const std::pair<std::string, std::string>& languages) {
    const std::string& units = value.units;
    const v11::ImportProfile& rules = value.profile;
    pdf::PdfSourceAnalysis& analysis = *files.at(file).second;
    const auto identity = pdf_units::identity(file, _file_data.at(file), rules, languages, analysis);

    std::optional<pdf_units::Summary> summary;
    if (!revision) {
        // An automatic choice needs a comparison.
        if (units == "auto") throw BilingualError("MALFORMED_REQUEST");
    } else {
        if (!revision->is_string()) throw BilingualError("MALFORMED_REQUEST");
        const auto* found = _summaries.at(file).find(revision->get<std::string>());
        if (!found || !(found->identity == identity)) throw BilingualError("COMPARISON_STALE");
        summary = *found;
    }
    std::string selection = units;
    if (units == "auto") {
        if (summary->state == "divergent") throw BilingualError("UNIT_SELECTION_REQUIRED");
        selection = summary->selection.value_or("line");
    }
    std::shared_ptr<const pdf_units::Kept> kept;
    for (const auto& [key, entry] : _kept)
        if (key == file && entry->identity == identity && entry->selection == selection) kept = entry;
    const bool cross = !_pair() && docx::role_suggestion::language_script(languages.first) !=
                                       docx::role_suggestion::language_script(languages.second);

    Selected out;
    std::string route = "line";
    if (kept) {
        out.prepared = kept->prepared;
        out.router = kept->router;
    } else if (selection == "line") {
        out.prepared = _unresolved(analysis.prepare(rules, true), cross);
    } else {
        const auto source = analysis.prepare(rules);
        if (!source->unit_route) {
            const auto decision = analysis.geometric_decision(rules);
            throw BilingualError("UNITS_UNAVAILABLE", {}, decision ? decision->reason : std::nullopt);
        }
        out.prepared = _unresolved(source, cross);
    }
    if (selection == "paragraph") route = out.prepared->source->unit_route == "structure" ? "structure" : "geometry";
    if (_reporting()) _pending_reports.push_back({file, out.prepared, cross});
    out.units = Json::object();
    out.units["mode"] = units;
    out.units["selection"] = selection;
    out.units["route"] = route;
    out.units["state"] = summary ? Json(summary->state) : Json(nullptr);
    return out;
}

Json PdfBilingualSession::_prepare_single_v12(const Json& request) {
    static const std::set<std::string> REQUIRED{"importSessionId", "schemaVersion", "sourceLanguage",
                                                "targetLanguage", "profile"};
    if (!request.is_object()) throw BilingualError("MALFORMED_REQUEST");
    std::size_t required = 0;
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (REQUIRED.count(it.key()))
            ++required;
        else if (it.key() != "comparisonRevision")
            throw BilingualError("MALFORMED_REQUEST");
    }
    if (required != REQUIRED.size()) throw BilingualError("MALFORMED_REQUEST");
    if (request.at("schemaVersion") != std::string(version) || request.at("importSessionId") != session_id)
        throw BilingualError("MALFORMED_REQUEST");

    std::lock_guard guard(lock);
    const Json& x = request.at("sourceLanguage");
    const Json& y = request.at("targetLanguage");
    _language(x, y);
    const std::string na = x.get<std::string>(), nb = y.get<std::string>();
    const auto value = _v12_value(std::string(SOURCE), request.at("profile"));
    const auto found = request.find("comparisonRevision");
    auto selected = _selected(std::string(SOURCE), value, found == request.end() ? nullptr : &*found, {na, nb});
    std::shared_ptr<const v11::LanguageRouter> router = selected.router;
    if (!router) router = _language_router(*selected.prepared, na, nb);
    auto [rows, spoken] = _candidate_rows(*selected.prepared, router.get(), std::nullopt, na, nb, _role_hints(na, nb));
    if (rows.at("source").empty() || rows.at("target").empty()) {
        if (router->cannot_separate()) throw BilingualError("LANGUAGE_DATA_UNAVAILABLE");
        throw BilingualError("NO_DIALOGUE");
    }
    // Every check has passed: the review state is replaced from here on.
    a = na;
    b = nb;
    std::atomic_store(&_prepared, selected.prepared);
    std::atomic_store(&_router, router);
    candidates = std::move(rows);
    sequence = std::move(spoken);
    head_events = ir_session::head_order(*selected.prepared);
    source_roles.reset();
    target_roles.reset();
    review_side = "source";
    _units_now = {{std::string(SOURCE), selected.units}};
    _invalidate();
    Json out = _review();
    out["profile"] = value.to_dict();
    return out;
}

}  // namespace leafmill::bilingual::pdf_session
