/*
 * Picks a speaker layout for an import profile by previewing the profile under several layouts and
 * scoring the dialogue facets that come back. speaker_layouts supplies the ordered candidates,
 * guarded drops those whose preview throws, and score and fits judge the rest. recommend takes the
 * best-ranked layout, while clear_layout answers only when one layout wins by a set lead.
 * with_role_names and recommend_pdf use these to refine or fill in a detection, and return it
 * unchanged when nothing convincing is found.
 */
#include "app/leafmill/v11/recommendation.h"

#include "app/leafmill/v11/validation.h"

#include <algorithm>
#include <tuple>

namespace leafmill::v11 {

// Candidates whose label key is missing from known are passed to the renderer as doubtful; only
// the facets of that preview are returned.
Json known_label_facets(const std::shared_ptr<const PreparedSource>& source, const std::set<std::u32string>& known) {
    const PreviewRecognition run = _preview_recognition(source);
    std::set<std::string> doubtful;
    for (const auto& c : run.candidates->candidates)
        if (!known.count(c.label_key)) doubtful.insert(c.id);
    return render_preview(*source, *run.candidates, run.recognition, doubtful)["facets"];
}

namespace {

bool same(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

bool among(const std::vector<Json>& layouts, const Json& layout) {
    return std::any_of(layouts.begin(), layouts.end(), [&](const Json& l) { return same(l, layout); });
}

Json with_speaker(const Json& profile, const Json& speaker) {
    Json out = profile;
    out["speaker"] = speaker;
    return out;
}

// A layout whose preview throws counts as unusable, so one failure drops that candidate and the
// search goes on.
std::optional<Json> guarded(const PreviewCallable& preview, const Json& profile) {
    try {
        return preview(profile);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Order matters to callers: between otherwise equal layouts the earlier one wins.
std::vector<Json> speaker_layouts(const Json& proposal, const std::optional<Json>& detected) {
    const bool word = proposal.at("sourceFormat") == "docx";
    std::vector<Json> list{Json{{"kind", "separate"}}};
    for (const char* c : {"none", "blank_separated", "next_marker"}) {
        list.push_back(Json{{"kind", "inline"}, {"continuation", c}});
        // Sources other than Word get a single inline variant, with continuation "none".
        if (!word) break;
    }
    std::vector<Json> known;
    const Json& own = proposal.at("speaker");
    if (!own.is_null()) known.push_back(own);
    if (detected && !detected->is_null()) known.push_back(*detected);
    if (word) {
        for (const auto& k : known)
            if (k.at("kind") == "word_style") list.push_back(k);
        list.push_back(Json{{"kind", "line_head"}});
    }
    for (const auto& k : known)
        if (k.at("kind") == "role_names") list.push_back(k);
    // Adds known layouts of any remaining kind at the end; those already listed are removed by the
    // loop below, which keeps the first position.
    for (const auto& k : known) list.push_back(k);
    std::vector<Json> out;
    for (const auto& l : list)
        if (!among(out, l)) out.push_back(l);
    return out;
}

// Complete turns only: 12 turns with 3 incomplete score 9. The result can serve as a rank because
// a layout that yields more but broken turns gains nothing.
std::int64_t score(const Json& facets) {
    const Json& dialogue = facets.at("dialogue");
    return dialogue.at("turnCount").get<std::int64_t>() - dialogue.at("incomplete").at("count").get<std::int64_t>();
}

bool fits(const Json& facets) {
    const std::int64_t turns = facets.at("dialogue").at("turnCount").get<std::int64_t>();
    const std::int64_t labels = facets.at("dialogue").at("labelCount").get<std::int64_t>();
    return score(facets) > 0 && labels >= 2 && turns >= CLEAR_TURNS_PER_LABEL * labels;
}

Json recommend(const Json& proposal, const PreviewCallable& preview, const std::optional<Json>& detected) {
    const auto layouts = speaker_layouts(proposal, detected);
    using Rank = std::tuple<std::int64_t, bool, bool, std::int64_t>;
    std::optional<std::pair<Rank, const Json*>> kept;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const Json& layout = layouts[i];
        const auto facets = guarded(preview, with_speaker(proposal, layout));
        if (!facets) continue;
        const bool own = same(layout, proposal.at("speaker")) || (detected && same(layout, *detected));
        // Compared left to right: higher score, then any kind but role_names, then a layout
        // already proposed or detected, then the earlier position. The index is negated so that
        // position 0 beats position 3, as 0 > -3.
        const Rank rank{score(*facets), layout.at("kind") != "role_names", own, -static_cast<std::int64_t>(i)};
        if (!kept || rank > kept->first) kept = std::pair{rank, &layout};
    }
    // Reached only when every preview threw.
    if (!kept) return proposal;
    return with_speaker(proposal, *kept->second);
}

// Competitors outside the standard layouts can block a result but never be one: if such a layout
// scores best, the answer is empty.
std::optional<Json> clear_layout(const Json& base, const PreviewCallable& preview, const std::vector<Json>& competitors) {
    const auto layouts = speaker_layouts(base);
    std::vector<Json> candidates = layouts;
    for (const auto& c : competitors)
        if (!among(layouts, c)) candidates.push_back(c);
    struct Scored {
        std::int64_t score;
        Json facets;
        // Points into candidates, which must not grow once scoring starts.
        const Json* layout;
    };
    std::vector<Scored> scored;
    for (const auto& layout : candidates) {
        auto facets = guarded(preview, with_speaker(base, layout));
        if (!facets) continue;
        scored.push_back({score(*facets), std::move(*facets), &layout});
    }
    if (scored.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < scored.size(); ++i)
        if (scored[i].score > scored[best].score) best = i;
    const std::int64_t value = scored[best].score;
    if (!fits(scored[best].facets)) return std::nullopt;
    if (!among(layouts, *scored[best].layout)) return std::nullopt;
    // Negative rival scores count as zero. With a lead factor of 2, a best score of 9 is blocked
    // by a rival at 5 (10 > 9) but not by one at 4.
    for (std::size_t i = 0; i < scored.size(); ++i)
        if (i != best && CLEAR_LEAD * std::max<std::int64_t>(0, scored[i].score) > value) return std::nullopt;
    return with_speaker(base, *scored[best].layout);
}

Json with_role_names(const Json& detection, const Json& induced, const PreviewCallable& preview) {
    if (!induced.contains("proposal") || !induced["proposal"].is_object()) return detection;
    const Json& proposal = induced["proposal"];
    const Json& own = proposal.at("speaker");
    const bool role_names = own.at("kind") == "role_names";
    Json best;
    if (detection.contains("proposal") && detection["proposal"].is_object()) {
        // A detected layout competes here with the induced one, and the winner needs no fits
        // check; without a detected proposal it does.
        best = recommend(proposal, preview, detection["proposal"].at("speaker"));
    } else {
        best = recommend(proposal, preview);
        const auto facets = guarded(preview, best);
        if (!facets || !fits(*facets)) {
            if (!role_names) return detection;
            return Json{{"status", "no_supported_match"}, {"roleNames", own}};
        }
    }
    Json out{{"status", "matched"}, {"proposal", best}};
    // Keeps the induced role names available when another layout won.
    if (role_names && !same(best.at("speaker"), own)) out["roleNames"] = own;
    return out;
}

Json recommend_pdf(const Json& detection, const std::function<Json()>& stage, const PreviewCallable& preview) {
    const Json* proposal = detection.contains("proposal") ? &detection["proposal"] : nullptr;
    if (proposal && proposal->is_object()) {
        Json out = detection;
        out["proposal"] = recommend(*proposal, preview);
        return out;
    }
    std::optional<ImportProfile> found;
    try {
        Json base = Json::object();
        base["version"] = "11";
        base["sourceFormat"] = "pdf";
        base["speaker"] = Json{{"kind", "separate"}};
        // stage runs only when the detection has no proposal; if it throws, the detection is
        // returned as it came.
        base["stageDirection"] = stage();
        base["sceneHeading"] = Json::array();
        base["cue"] = Json::array();
        const auto chosen = clear_layout(base, preview, {Json{{"kind", "separate_colon"}}});
        if (chosen) found = validate_profile(*chosen, ValidationContext{"pdf"}).profile;
    } catch (const std::exception&) {
        found.reset();
    }
    if (!found) return detection;
    return Json{{"status", "matched"}, {"proposal", to_dict(*found)}};
}

}  // namespace leafmill::v11
