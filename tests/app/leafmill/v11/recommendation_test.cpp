/*
 * Exercises how a script's speaker layout is chosen: labels and turns are counted into facets,
 * facets give a score, and scores decide which layout a profile proposes. The first test counts
 * facets from built word sources. The others swap the real preview for a lookup table keyed by
 * layout, so each ranking, lead or fallback case rests on a few hand-picked numbers. Layouts
 * missing from that table yield no preview or throw, which also lets the tests show how failed
 * previews are handled.
 */
#include "app/leafmill/v11/recommendation.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "tests/app/leafmill/v11/recognition_fixture.h"

namespace leafmill::v11 {
namespace {

TEST(KnownLabelFacets, OnlyKnownLabelsCountAsDialogue) {
    auto source = recognition_fixture::word_source(
        {"HAMLET", "To be.", "GHOST", "Boo.", "HAMLET", "Go.", "GHOST", "Mark."});
    struct Case {
        std::set<std::u32string> known;
        int turns;
        int unlikely;
    };
    // The source alternates four labels with four speeches, so turns and unlikely roles add up to
    // 4 in each case. Knowing only HAMLET splits them 2 and 2. Lowercase "hamlet" matches nothing,
    // which pins the comparison as case-sensitive.
    for (const auto& c : std::vector<Case>{{{}, 0, 4}, {{U"HAMLET"}, 2, 2}, {{U"HAMLET", U"GHOST"}, 4, 0},
                                           {{U"hamlet"}, 0, 4}}) {
        const Json facets = known_label_facets(source, c.known);
        EXPECT_EQ(facets["dialogue"]["turnCount"], c.turns);
        EXPECT_EQ(facets["dialogue"]["incomplete"]["count"], c.unlikely);
        for (const auto& e : facets["dialogue"]["incomplete"]["examples"]) EXPECT_EQ(e["reason"], "unlikely_role");
    }
    // A script without labels: nothing to count.
    auto plain = recognition_fixture::word_source({"Just prose.", "More prose."});
    const Json none = known_label_facets(plain, {});
    EXPECT_EQ(none["dialogue"]["candidateCount"], 0);
    EXPECT_EQ(none["unclassified"]["blockCount"], 2);
}

// ---- recommendation ------------------------------------------------------------------------------

Json facets(std::int64_t turns, std::int64_t labels, std::int64_t incomplete) {
    // Builds only the three counts that the scoring tests vary.
    return Json{{"dialogue", {{"turnCount", turns}, {"labelCount", labels}, {"incomplete", {{"count", incomplete}}}}}};
}

Json profile(const std::string& format, const Json& speaker) {
    return Json{{"version", "11"}, {"sourceFormat", format}, {"speaker", speaker}, {"stageDirection", Json::array()},
                {"sceneHeading", Json::array()}, {"cue", Json::array()}};
}

const Json SEPARATE{{"kind", "separate"}};
const Json NONE{{"kind", "inline"}, {"continuation", "none"}};
const Json ROLES{{"kind", "role_names"}, {"names", Json::array({Json{{"label", "A"}, {"boundaries", {"colon"}}}})}};

// Facets per layout kind (and continuation); layouts not listed do not preview.
PreviewCallable fake(std::map<std::string, Json> table, bool throw_others = false) {
    // The table is captured by value, so the returned callable stays usable after the arguments to
    // fake are gone.
    return [table, throw_others](const Json& p) -> std::optional<Json> {
        const Json& s = p.at("speaker");
        std::string key = s.at("kind");
        // Inline variants share one kind, so the continuation joins the key, as in "inline:none".
        // Without it they could not be given different facets.
        if (s.contains("continuation")) key += ":" + s["continuation"].get<std::string>();
        const auto it = table.find(key);
        if (it != table.end()) return it->second;
        if (throw_others) throw std::runtime_error("cannot preview");
        return std::nullopt;
    };
}

std::vector<std::string> kinds(const std::vector<Json>& layouts) {
    std::vector<std::string> out;
    for (const auto& l : layouts)
        out.push_back(l["kind"].get<std::string>() + (l.contains("continuation") ? ":" + l["continuation"].get<std::string>() : ""));
    return out;
}

TEST(Recommendation, CandidateLayoutsAndScores) {
    using K = std::vector<std::string>;
    // SEPARATE is passed in although the list already has it, and it still appears once. The
    // expected order matters too, since the vectors are compared element by element.
    EXPECT_EQ(kinds(speaker_layouts(profile("docx", ROLES), SEPARATE)),
              (K{"separate", "inline:none", "inline:blank_separated", "inline:next_marker", "line_head", "role_names"}));
    const Json style{{"kind", "word_style"}, {"speakerStyleIds", {"S"}}, {"dialogueStyleIds", {"D"}}};
    EXPECT_EQ(kinds(speaker_layouts(profile("docx", style))),
              (K{"separate", "inline:none", "inline:blank_separated", "inline:next_marker", "word_style", "line_head"}));
    // A pdf profile gets fewer candidates than docx: no other inline continuations and no
    // line_head, with its own separate_colon placed last.
    EXPECT_EQ(kinds(speaker_layouts(profile("pdf", Json{{"kind", "separate_colon"}}))),
              (K{"separate", "inline:none", "separate_colon"}));
    // This speaker equals NONE except for its key order. It must still count as the same layout,
    // leaving separate and inline:none rather than three entries.
    EXPECT_EQ(speaker_layouts(profile("pdf", Json{{"continuation", "none"}, {"kind", "inline"}})).size(), 2u);

    // The score is turns minus incomplete entries: 10 - 4 = 6 here, and 2 - 5 = -3 below, so it is
    // not clamped at zero.
    EXPECT_EQ(score(facets(10, 2, 4)), 6);
    EXPECT_EQ(score(facets(2, 1, 5)), -3);
    // Thirty turns under a single label do not fit, so volume cannot make up for too few labels.
    // The next cases put the turn limit between 5 and 6 when nothing is incomplete, and show that
    // incomplete entries can undo a fit.
    EXPECT_FALSE(fits(facets(30, 1, 0)));
    EXPECT_TRUE(fits(facets(6, 2, 0)));
    EXPECT_FALSE(fits(facets(5, 2, 0)));
    EXPECT_FALSE(fits(facets(6, 2, 6)));
    // Facets without dialogue counts raise an error instead of scoring as zero.
    EXPECT_THROW(score(Json::object()), nlohmann::ordered_json::out_of_range);
}

TEST(Recommendation, RecommendRanksScoreThenKindThenOwnLayoutThenPosition) {
    const Json base = profile("docx", ROLES);
    // Both score 12 and role_names is the profile's own layout, yet inline wins: kind is weighed
    // before ownership.
    const auto tie = fake({{"role_names", facets(12, 2, 0)}, {"inline:none", facets(12, 2, 0)}});
    EXPECT_EQ(recommend(base, tie)["speaker"], NONE);
    const Json own = profile("docx", Json{{"kind", "inline"}, {"continuation", "next_marker"}});
    // Both score 5. The profile's own next_marker beats separate, which comes earlier in the
    // candidate list, so ownership is weighed before position.
    const auto equal = fake({{"separate", facets(5, 2, 0)}, {"inline:next_marker", facets(5, 2, 0)}});
    EXPECT_EQ(recommend(own, equal)["speaker"]["continuation"], "next_marker");
    // When every preview throws, the exceptions are absorbed and the profile comes back unchanged.
    EXPECT_EQ(recommend(base, fake({}, true)), base);
    // A score of 0 - 1 = -1 still wins when it is the only preview that succeeds; recommend does
    // not demand a fit.
    const auto only_line_head = fake({{"line_head", facets(0, 1, 1)}}, true);
    EXPECT_EQ(recommend(base, only_line_head)["speaker"]["kind"], "line_head");
}

TEST(Recommendation, ClearLayoutNeedsAFitAndATwofoldLead) {
    const Json base = profile("pdf", SEPARATE);
    const auto chosen = [&](std::map<std::string, Json> table, std::vector<Json> competitors = {}) {
        const auto r = clear_layout(base, fake(std::move(table)), competitors);
        // An empty result becomes the text "none", so each case can be compared as a plain string.
        return r ? r->at("speaker").dump() : std::string("none");
    };
    // A lead of exactly twofold is enough: 10 against 5 passes, while 9 against 5 below does not.
    // A rival with a negative score does not block the winner.
    EXPECT_EQ(chosen({{"separate", facets(10, 2, 0)}, {"inline:none", facets(5, 2, 0)}}), SEPARATE.dump());
    EXPECT_EQ(chosen({{"separate", facets(10, 2, 0)}, {"inline:none", facets(-3, 2, 3)}}), SEPARATE.dump());
    EXPECT_EQ(chosen({{"separate", facets(9, 2, 0)}, {"inline:none", facets(5, 2, 0)}}), "none");
    EXPECT_EQ(chosen({{"separate", facets(8, 2, 0)}, {"inline:none", facets(8, 2, 0)}}), "none");
    EXPECT_EQ(chosen({{"separate", facets(4, 2, 0)}}), "none");  // does not fit
    // line_head is not an ordinary pdf candidate and takes part only because it is passed as a
    // competitor. Its 30 beats 6, and the result is nothing rather than line_head itself.
    EXPECT_EQ(chosen({{"separate", facets(6, 2, 0)}, {"line_head", facets(30, 3, 0)}}, {Json{{"kind", "line_head"}}}),
              "none");
    EXPECT_EQ(chosen({}), "none");
}

TEST(Recommendation, RoleNamesStateCombinesDetectionAndInduction) {
    const Json detected = Json{{"status", "matched"}, {"proposal", profile("docx", SEPARATE)}};
    const Json unmatched = Json{{"status", "no_supported_match"}};
    const Json induced = Json{{"status", "matched"}, {"proposal", profile("docx", ROLES)}};
    // Without an induced match the detection result passes through untouched, even though no
    // layout previews.
    EXPECT_EQ(with_role_names(detected, unmatched, fake({})), detected);

    // The detected layout wins the preview, so the induced role names travel beside the proposal
    // under their own key.
    const Json matched = with_role_names(detected, induced, fake({{"separate", facets(9, 3, 0)}}));
    EXPECT_EQ(matched["status"], "matched");
    EXPECT_EQ(matched["proposal"]["speaker"], SEPARATE);
    EXPECT_EQ(matched["roleNames"], ROLES);

    // Here role_names is the only layout that previews, so it becomes the proposed speaker and the
    // separate roleNames entry is left out.
    const Json itself = with_role_names(detected, induced, fake({{"role_names", facets(9, 3, 0)}}));
    EXPECT_EQ(itself["proposal"]["speaker"], ROLES);
    EXPECT_FALSE(itself.contains("roleNames"));

    // Two turns are too few to fit, so the status stays unmatched and no proposal is made, but the
    // induced names are still offered. Comparing dumps also checks the key order.
    const Json weak = with_role_names(unmatched, induced, fake({{"role_names", facets(2, 2, 0)}}));
    const Json expected{{"status", "no_supported_match"}, {"roleNames", ROLES}};
    EXPECT_EQ(weak.dump(), expected.dump());
    // An induced proposal whose speaker is not role_names contributes nothing.
    const Json other = Json{{"proposal", profile("docx", NONE)}};
    EXPECT_EQ(with_role_names(unmatched, other, fake({{"inline:none", facets(2, 2, 0)}})), unmatched);
}

TEST(Recommendation, PdfDetectionMatchedOrAClearFallback) {
    int stage_calls = 0;
    const auto stage = [&] {
        ++stage_calls;
        return Json::array({Json{{"kind", "delimiter"}, {"delimiters", {"PAREN"}}, {"customDelimiters", Json::array()}}});
    };
    const Json matched{{"status", "matched"}, {"proposal", profile("pdf", NONE)}};
    // A matched detection is still re-ranked: inline gives way to separate, the only layout that
    // previews. The counter below proves that stage is not called on this path.
    const Json kept = recommend_pdf(matched, stage, fake({{"separate", facets(9, 3, 0)}}));
    EXPECT_EQ(kept["proposal"]["speaker"], SEPARATE);
    EXPECT_EQ(kept.begin().key(), "status");
    EXPECT_EQ(stage_calls, 0);

    const Json unmatched{{"status", "no_supported_match"}};
    // With no match, stage supplies the stageDirection rules for a new pdf profile, and the
    // speaker is then picked by preview.
    const Json fallback = recommend_pdf(unmatched, stage, fake({{"separate", facets(9, 3, 0)}}));
    EXPECT_EQ(stage_calls, 1);
    ASSERT_EQ(fallback["status"], "matched");
    EXPECT_EQ(fallback["proposal"]["speaker"], SEPARATE);
    EXPECT_EQ(fallback["proposal"]["sourceFormat"], "pdf");
    EXPECT_EQ(fallback["proposal"]["stageDirection"].size(), 1u);
    EXPECT_EQ(recommend_pdf(unmatched, stage, fake({{"inline:none", facets(9, 3, 0)}}))["proposal"]["speaker"], NONE);
    // A competitor that previews best, or a close second, offers nothing.
    EXPECT_EQ(recommend_pdf(unmatched, stage,
                            fake({{"separate", facets(9, 3, 0)}, {"separate_colon", facets(12, 3, 0)}})),
              unmatched);
    // 9 is less than twice 5, so the lead is too small.
    EXPECT_EQ(recommend_pdf(unmatched, stage, fake({{"separate", facets(9, 3, 0)}, {"inline:none", facets(5, 3, 0)}})),
              unmatched);
    EXPECT_EQ(recommend_pdf(unmatched, stage, fake({})), unmatched);
    int previews = 0;
    const PreviewCallable counting = [&](const Json&) -> std::optional<Json> {
        ++previews;
        return facets(9, 3, 0);
    };
    // stage runs before any preview. When it throws, the detection result is returned as it was
    // and the preview counter stays at 0.
    EXPECT_EQ(recommend_pdf(unmatched, [] () -> Json { throw std::runtime_error("no geometry"); }, counting), unmatched);
    EXPECT_EQ(previews, 0);
    // A proposal key holding null counts as no proposal, so the fallback still runs and turns the
    // status to matched.
    const Json null_proposal{{"status", "no_supported_match"}, {"proposal", nullptr}};
    EXPECT_EQ(recommend_pdf(null_proposal, stage, fake({{"separate", facets(9, 3, 0)}}))["status"], "matched");
}

}  // namespace
}  // namespace leafmill::v11
