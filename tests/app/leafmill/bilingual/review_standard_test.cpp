/*
 * Checks how doubts about the rows of one side are found and then merged into a suggestion. The
 * first test parses a real document, narrows its candidates to the occurrences a side keeps and
 * records what side_doubts hands to its evidence callback. The second runs combine over a table of
 * suggestions, reasons and doubts. Both functions work on lists of reason codes, whose order is
 * part of the result.
 */
#include "app/leafmill/bilingual/review_standard.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/ir_session.h"
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/errors.h"
#include "app/leafmill/v11/plausibility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/app/leafmill/bilingual/session_fixture.h"

namespace leafmill::bilingual::review_standard {
namespace {

constexpr auto& fixture = leafmill::testing::fixture_bytes;

TEST(BilingualSideDoubts, EvidenceSeesOnlyThisSidesOccurrencesUnderItsScript) {
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    const auto ir = std::make_shared<const docx::DocumentIR>(
        docx::parse_docx(fixture("bilingual_scene.docx"), "bilingual_scene.docx"));
    const auto prepared =
        ir_session::prepared_source(ir, v11::to_dict(v11::ImportProfile{"docx", v11::Separate{}}));
    const auto& all = prepared->candidates->candidates;
    ASSERT_EQ(all.size(), 2u);
    ASSERT_GE(all[0].occurrences.size(), 2u);
    // The first row keeps one of its occurrences, the second none.
    const std::vector<SideRow> rows{{all[0], {all[0].occurrences[1].id, "elsewhere"}}, {all[1], {}}};
    std::vector<std::optional<ScriptContext>> scripts;
    std::shared_ptr<const v11::CandidateSet> seen;
    // The callback records its arguments and then returns a real analysis context, so side_doubts
    // runs on genuine evidence.
    const Evidence recording = [&](const std::shared_ptr<const v11::CandidateSet>& set,
                                   const std::optional<ScriptContext>& script) {
        seen = set;
        scripts.push_back(script);
        return v11::analysis_context(prepared->source, set, script);
    };
    const auto doubts = side_doubts(*prepared->source, rows, "zh-Hans", recording, std::string("fr"));
    ASSERT_EQ(doubts.size(), 2u);
    ASSERT_NE(seen, nullptr);
    // A single entry shows that the evidence is asked once for all rows, with the script derived
    // from "zh-Hans".
    EXPECT_EQ(scripts, (std::vector<std::optional<ScriptContext>>{"HAN"}));
    ASSERT_EQ(seen->candidates.size(), 2u);
    EXPECT_EQ(seen->candidates[0].id, all[0].id);
    ASSERT_EQ(seen->candidates[0].occurrences.size(), 1u);
    EXPECT_EQ(seen->candidates[0].occurrences[0].id, all[0].occurrences[1].id);
    EXPECT_EQ(seen->candidates[1].label_key, all[1].label_key);
    EXPECT_TRUE(seen->candidates[1].occurrences.empty());
    // Doubts are in reason order, never the hint-only codes.
    for (const auto& entry : doubts)
        for (const auto& code : entry) {
            EXPECT_NE(code, "not_head_like");
            EXPECT_NE(code, "no_counterpart");
            EXPECT_NE(code, "other_language");
        }
}

TEST(BilingualSideDoubts, CombineKeepsExclusionsAndMergesDoubts) {
    using V = std::vector<Reason>;
    struct Case {
        Suggestion suggestion;
        V reasons, doubts;
        Suggestion want;
        V want_reasons;
    };
    // Doubts turn "include" into "review" and bring the merged codes into reason order, which
    // drops the unknown "made_up". An exclusion, or an empty doubt list, returns the reasons
    // untouched, with their order and duplicates kept.
    const std::vector<Case> cases{
        {"include", {"other_language", "not_head_like"}, {"singleton"}, "review",
         {"not_head_like", "other_language", "singleton"}},
        {"exclude", {"no_counterpart"}, {"body_text"}, "exclude", {"no_counterpart"}},
        {"include", {"other_language", "not_head_like"}, {}, "include", {"other_language", "not_head_like"}},
        {"review", {"made_up"}, {"many_words"}, "review", {"many_words"}},
        {"exclude", {"singleton", "singleton"}, {}, "exclude", {"singleton", "singleton"}},
    };
    for (const auto& c : cases) EXPECT_EQ(combine(c.suggestion, c.reasons, c.doubts), std::make_pair(c.want, c.want_reasons));
}

}  // namespace
}  // namespace leafmill::bilingual::review_standard
