/*
 * Checks when the italic paragraphs of a script are proposed as a stage direction rule. Markup
 * from the fixture is parsed into a document, and the proposal is drawn from it together with a
 * role induction, which is either worked out from the text or passed in. Three italic paragraphs
 * outside tables are enough and two are not. A speaker label in an italic paragraph, or an
 * induction that fails, gives an empty optional.
 */
#include "app/leafmill/docx/stage_suggestion.h"

#include "tests/app/leafmill/docx/ir_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using leafmill::docx::stage_suggestion::whole_italic;
namespace ss = leafmill::docx::stage_suggestion;
using namespace ir_fixture;

TEST(StageSuggestion, WholeItalic) {
    struct Case {
        const char* name;
        std::string paragraph;
        bool italic;
    } cases[] = {
        {"italic words then a plain space", Pr(I("He exits") + T(" ")), true},
        {"italic words then a plain full stop", Pr(I("He exits") + T(".")), false},
        {"no runs", P(""), false},
        {"only a no-break space", Pr(I("\u00A0")), false},
        {"plain", P("He exits."), false},
    };
    for (const auto& c : cases) {
        const auto doc = parse(c.paragraph);
        ASSERT_EQ(doc.blocks.size(), 1u) << c.name;
        EXPECT_EQ(whole_italic(doc.blocks[0]), c.italic) << c.name;
    }
    // A run whose italic is unsettled never counts as italic.
    IRParagraph p = parse(Pr(I("Exit"))).blocks[0];
    p.runs[0].effective_italic = std::nullopt;
    EXPECT_FALSE(whole_italic(p));
}

namespace {

std::string italics(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += Pr(I("He crosses the stage " + std::to_string(i) + "."));
    return out;
}

// Each label comes back with a different speech and none of the four paragraphs is italic, so this
// adds speakers without adding to the italic count.
const std::string DIALOGUE = P("ANNA: Good morning.") + P("BORIS: Good night.") + P("ANNA: Again.") + P("BORIS: Never.");

}  // namespace

TEST(StageSuggestion, CountsAndVetoes) {
    const auto three = ss::stage_suggestion(parse(DIALOGUE + italics(3)));
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->dump(), R"({"rule":{"kind":"text_style","style":"italic"},"paragraphCount":3})");
    EXPECT_FALSE(ss::stage_suggestion(parse(DIALOGUE + italics(2))).has_value());
    // Blank italic paragraphs and italic table cells never count, whatever include_tables says.
    EXPECT_FALSE(ss::stage_suggestion(parse(DIALOGUE + italics(2) + Pr(I("   ")))).has_value());
    EXPECT_FALSE(ss::stage_suggestion(parse(DIALOGUE + italics(2) + table({Pr(I("In a cell."))})), std::nullopt, true)
                     .has_value());
    // One italic paragraph holding a speaker label vetoes the whole proposal.
    const std::string italic_heads = Pr(I("ANNA: Softly.")) + Pr(I("ANNA: Lower.")) + P("BORIS: Loud.") + P("BORIS: Louder.");
    EXPECT_FALSE(ss::stage_suggestion(parse(italic_heads + italics(9))).has_value());
}

TEST(StageSuggestion, GivenInductionIsUsed) {
    const auto doc = parse(italics(3));
    role_induction::RoleInduction heads{{}, {}, {}};
    // The event marks the header He, 0 to 2, in the second of three italic paragraphs. The count
    // of three is met either way, so the passed induction decides: with this event there is no
    // proposal, with empty lists there is one.
    heads.events.push_back({0, doc.blocks[1].ordinal, 0, 2, U"He", {"colon", "start", "alpha", "first_upper", true, true}, "seed"});
    EXPECT_FALSE(ss::stage_suggestion(doc, heads).has_value());
    EXPECT_TRUE(ss::stage_suggestion(doc, role_induction::RoleInduction{{}, {}, {}}).has_value());
}

TEST(StageSuggestion, FailureAnswersNone) {
    // A paragraph text that is not UTF-8 makes the induction fail.
    auto doc = parse(italics(3));
    doc.blocks[0].text = "\xFF\xFE";
    EXPECT_FALSE(ss::stage_suggestion(doc).has_value());
}
