/*
 * Checks which role classify_units gives each unit of a source, using small sources built in
 * memory with no document behind them. The helpers build word units, PDF lines and structure
 * units, and each test joins them with an import profile whose rules decide the outcome. Later
 * checks in a test mostly copy the base source and change one input, so a changed role can be
 * traced to that input. The last test also covers plan evidence, which must be bound to the very
 * source object being classified.
 */
#include "app/leafmill/v11/classification.h"

#include "app/leafmill/v11/mixed_policy.h"

#include <gtest/gtest.h>

using namespace leafmill;
using namespace leafmill::v11;

namespace {

using Roles = std::vector<std::pair<std::string, UnitRole>>;

std::string role_of(const PreparedSource& source, const std::string& id, const std::set<std::u32string>& keys = {}) {
    for (const auto& [unit, role] : classify_units(source, keys)) {
        if (unit == id) return role;
    }
    return "<none>";
}

Unit word(const std::string& id, std::u32string text, std::optional<std::string> style = std::nullopt) {
    return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{std::move(style)});
}

// The style covers the line as a whole, with no per-character formatting. The index is used twice,
// as the unit's position and as its recognition index, and the competitor checks refer to a line
// by that number.
Unit pdf_line(const std::string& id, std::u32string text, std::optional<FormatState> style, std::int64_t index) {
    return Unit(id, std::move(text), 0, index, UnitView(id, {}), RuleFacts{std::nullopt, {}, style}, nullptr,
                pdf::PdfRecognitionUnit{index});
}

// Carries a structure but no recognition unit, which is what sets it apart from pdf_line when the
// text and style are the same.
Unit structure_unit(const std::string& id, std::u32string text, std::optional<FormatState> style) {
    auto structure = std::make_shared<const StructureUnit>(0, 0, std::vector<pdf::BBox>{pdf::BBox()},
                                                           std::vector<std::int64_t>{0}, std::vector<std::int64_t>{});
    return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{std::nullopt, {}, style}, nullptr,
                std::nullopt, false, std::move(structure));
}

PreparedSource source_of(std::vector<Unit> units, ImportProfile profile) {
    return PreparedSource(DocxDocumentPtr(), nullptr, nullptr, std::move(units), std::move(profile));
}

// The second field is the italic flag; the third stays undecided.
const FormatState ITALIC{false, true, std::nullopt};

}  // namespace

TEST(V11Classification, WordUnits) {
    const Rule stage_paren = Delimiter{{"PAREN"}, {}};
    const Rule stage_any_bracket = Delimiter{{"PAREN", "BRACKET"}, {}};
    const Rule stage_sfx = Prefix{{"SFX"}, "COLON"};
    const Rule italic = StyleRule{"italic"};
    const Rule heading = Prefix{{"ACT"}, "WHITESPACE"};
    const Rule cue = Prefix{{"SFX"}, "COLON"};
    const std::u32string inline_turn = U"HAMLET: (exits) now";
    Unit italic_unit = word("italic", inline_turn);
    // Formatting is held per character, so it needs one entry for each character of the text for
    // the whole unit to count as italic.
    italic_unit.facts.formatting.assign(inline_turn.size(), ITALIC);
    Unit excluded = word("excluded", U"(exit)");
    excluded.excluded = true;
    Unit blank_excluded = word("blank_excluded", U" ");
    blank_excluded.excluded = true;

    // Two matching rules of the same kind do not conflict: "(exit)" fits both bracket rules and is
    // still stage. "SFX: bang" fits a stage rule and the cue rule, so it is ambiguous. Blank text
    // wins over the excluded flag, and the trailing space in "(a) " does not stop the bracket
    // match.
    const PreparedSource source = source_of(
        {word("empty", U""), word("spaces", U"\t\u3000"), word("stage", U"(exit)"), excluded,
         word("stage_and_cue", U"SFX: bang"), word("heading", U"ACT I"), word("plain", U"HAMLET: hi"), italic_unit,
         blank_excluded, word("two_stage_rules", U"(a) ")},
        ImportProfile{"docx", Separate{}, {stage_paren, italic, stage_sfx, stage_any_bracket}, {heading}, {cue}});
    EXPECT_EQ(classify_units(source), (Roles{{"empty", "blank"},
                                             {"spaces", "blank"},
                                             {"stage", "stage"},
                                             {"excluded", "excluded"},
                                             {"stage_and_cue", "ambiguous"},
                                             {"heading", "heading"},
                                             {"plain", "ordinary"},
                                             {"italic", "stage"},  // font checks are for PDF units only
                                             {"blank_excluded", "blank"},
                                             {"two_stage_rules", "stage"}}));
}

TEST(V11Classification, SpeakerStyleParagraphs) {
    const Rule cue = Prefix{{"SFX"}, "NONE"};
    const PreparedSource source = source_of(
        {word("a", U"SFX x", std::string("Speaker")), word("b", U"SFX x", std::string("Other")),
         word("c", U"HAMLET", std::string("Speaker"))},
        ImportProfile{"docx", SpeakerStyle{{"Speaker"}, {"Dialogue"}}, {}, {}, {cue}});
    // The speaker style competes with the cue rule on "a". Unit "b" has the same text in another
    // style and is a plain cue, while "c" has the speaker style but matches no rule.
    EXPECT_EQ(role_of(source, "a"), "ambiguous");
    EXPECT_EQ(role_of(source, "b"), "cue");
    EXPECT_EQ(role_of(source, "c"), "ordinary");
    PreparedSource plain = source;
    // With separate speakers the paragraph style no longer counts, so the cue rule stands alone.
    plain.profile.speaker = Separate{};
    EXPECT_EQ(role_of(plain, "a"), "cue");
}

TEST(V11Classification, PdfFontEvidence) {
    const ImportProfile profile{"pdf", Separate{}, {Rule{StyleRule{"italic"}}}};
    PreparedSource source = source_of({pdf_line("p", U"Exit slowly", ITALIC, 1), pdf_line("blank", U"  ", ITALIC, 2),
                           pdf_line("undecided", U"Exit", FormatState{false, std::nullopt}, 3),
                           pdf_line("nostyle", U"Exit", std::nullopt, 4),
                           pdf_line("inline", U"HAMLET: hi", ITALIC, 5)},
                          profile);
    EXPECT_EQ(role_of(source, "p"), "stage");
    // Whitespace in a recognised PDF line is ordinary, not blank as in a word unit.
    EXPECT_EQ(role_of(source, "blank"), "ordinary");
    // An unknown italic flag gives ambiguous, whereas a line with no style at all simply fails the
    // rule and stays ordinary.
    EXPECT_EQ(role_of(source, "undecided"), "ambiguous");
    EXPECT_EQ(role_of(source, "nostyle"), "ordinary");
    // Italic text shaped like a speaker turn is ambiguous here, though the word unit of that shape
    // was stage.
    EXPECT_EQ(role_of(source, "inline"), "ambiguous");
    // The key equals the line's full text, which is enough to put the stage role in doubt.
    EXPECT_EQ(role_of(source, "p", {U"Exit slowly"}), "ambiguous");

    PreparedSource competed = source;
    // Key 1 is the index given to "p", not its place in the vector, which is 0.
    competed.competitors.proofs = {{1, {7}}};
    EXPECT_EQ(role_of(competed, "p"), "ambiguous");
    PreparedSource overflow = source;
    overflow.competitors.overflow_units = {1};
    EXPECT_EQ(role_of(overflow, "p"), "ambiguous");

    auto evidence = [](std::set<std::string> units, std::set<std::u32string> keys) {
        NominationEvidence e;
        e.original_units = std::move(units);
        e.original_reported_keys = std::move(keys);
        return e;
    };
    PreparedSource nominated = source;
    nominated.nomination = evidence({"p"}, {U"Other"});
    // For a nominated line, a key outside the originally reported ones does not count against it.
    // Once the same key is among the originals, as in the next case, the line is ambiguous again.
    EXPECT_EQ(role_of(nominated, "p", {U"Exit slowly"}), "stage");
    nominated.nomination = evidence({"p"}, {U"Exit slowly"});
    EXPECT_EQ(role_of(nominated, "p", {U"Exit slowly"}), "ambiguous");

    PreparedSource mapped = source_of({structure_unit("s", U"Exit", ITALIC), structure_unit("sb", U" ", ITALIC)}, profile);
    mapped.nomination = evidence({"s"}, {});
    EXPECT_EQ(role_of(mapped, "s"), "stage");
    // A structure unit gets no such allowance: the key is not among the original ones, yet it
    // still makes the nominated unit ambiguous.
    EXPECT_EQ(role_of(mapped, "s", {U"Exit"}), "ambiguous");
    EXPECT_EQ(role_of(mapped, "sb"), "blank");
}

TEST(V11Classification, MixedPlans) {
    auto source = std::make_shared<PreparedSource>(source_of(
        {word("b", U""), word("x", U"(exit)"), word("u", U"text"), word("a", U"(SFX: x)")},
        ImportProfile{"docx", Separate{}, {Rule{Delimiter{{"PAREN"}, {}}}}, {}, {}}));
    // These flags give the plans something to override: "x" is excluded and "u" unresolved before
    // any plan applies.
    source->units[1].excluded = true;
    source->units[2].unresolved = true;
    EXPECT_EQ(role_of(*source, "b"), "blank");  // no evidence: no binding needed

    auto plan = [](const char* id, bool text, bool ordinary) {
        Plan p{id, "test"};
        p.force_text = text;
        p.force_ordinary = ordinary;
        return p;
    };
    // The plans are listed in a different order from the units, so the result below also shows
    // that roles follow unit order.
    auto evidence = std::make_shared<const MixedEvidence>(MixedEvidence{
        "rev", {plan("a", false, true), plan("b", true, false), plan("u", true, true), plan("x", false, true)},
        {"a", "b", "u", "x"}, mixed_scan::default_limits()});
    source->mixed = evidence;
    // Attaching evidence by hand is not enough; classification throws until the source has been
    // issued with it.
    EXPECT_THROW(classify_units(*source), std::invalid_argument);  // not bound
    source->mixed = nullptr;
    source->context = std::make_shared<const SourceContext>(
        SourceContext{leafmill::SourceFormat::docx, "tok", "p", "1", "f", "s", "g"});
    const auto issued = _issue_selected(source, evidence->plans, evidence->limits, "rev");
    // Forced text wins when both flags are set, as for "u", and it applies even to the empty "b".
    // Forced ordinary overrides both the exclusion of "x" and the bracket rule that "(SFX: x)"
    // would match.
    EXPECT_EQ(classify_units(*issued),
              (Roles{{"b", "quoted_text"}, {"x", "ordinary"}, {"u", "quoted_text"}, {"a", "ordinary"}}));

    // A copy carries the same evidence but is another object.
    const PreparedSource copy = *issued;
    try {
        classify_units(copy);
        // Reached only if nothing was thrown; without it a missing exception would let the test
        // pass. The try block is used so that the message can be checked too.
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "mixed source binding mismatch");
    }
    // Equal evidence of another instance does not count either.
    auto other = std::make_shared<PreparedSource>(*issued);
    other->mixed = std::make_shared<const MixedEvidence>(*evidence);
    EXPECT_THROW(classify_units(*other), std::invalid_argument);
}
