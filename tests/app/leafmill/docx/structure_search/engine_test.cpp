/*
 * Follows the search for the import profile of a DOCX script step by step, then as a whole.
 * Paragraphs with text become facts with possible speaker markers; the facts yield speaker
 * programs and stage rule atoms; combinations of these are compiled to profiles and evaluated for
 * support, contradictions and speech mass. The best passing profile is proposed unless a rival
 * that reads other speakers comes too close. The underscored step functions are called directly,
 * so a test can feed one step with the output of the steps before it. Bounds come from a policy,
 * and tests that need other bounds change a copy.
 */
#include "app/leafmill/docx/structure_search/engine.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/validation.h"

#include "tests/app/leafmill/docx/ir_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using namespace leafmill::docx::structure_search;
using namespace ir_fixture;
using leafmill::TextSpan;
namespace v11 = leafmill::v11;

namespace {

DocumentIR doc_of(const std::vector<std::string>& paragraphs, const std::string& styles_xml = "") {
    std::string body;
    for (const auto& p : paragraphs) body += P(p);
    return parse(body, styles_xml);
}

// A separate-paragraph script: label paragraphs, each followed by its speech.
const std::vector<std::string> SEPARATE = {
    "ANNA",  "Hello there, how are you today?", "BORIS", "I am fine, thank you very much.",
    "ANNA",  "That is good to hear, my friend.", "BORIS", "Indeed it is, I am very happy.",
};

const std::vector<std::string> INLINE = {
    "ANNA: Hello there, how are you today?", "BORIS: I am fine, thank you very much.",
    "ANNA: That is good to hear, my friend.", "BORIS: Indeed it is, I am very happy.",
};

v11::ImportProfile profile_of(const v11::Speaker& speaker, std::vector<v11::Rule> stage = {}) {
    return v11::ImportProfile{"docx", speaker, std::move(stage)};
}

// Flattens each program to one string, so that order, placement, scope and style ids are compared
// at once, as in style/following S=Sp B=Dl. The limit flag returned beside the programs is not
// covered and has to be checked apart.
std::vector<std::string> pairs_of(const std::vector<Program>& programs) {
    std::vector<std::string> out;
    for (const auto& p : programs) {
        std::string s = p.placement + "/" + p.scope;
        for (const auto& id : p.speaker_styles) s += " S=" + id;
        for (const auto& id : p.body_styles) s += " B=" + id;
        out.push_back(s);
    }
    return out;
}

}  // namespace

TEST(DocxStructureSearchPolicy, DefaultsAndOverrides) {
    EXPECT_EQ(POLICY.revision, "docx-structure-search-2");
    EXPECT_EQ(POLICY.max_candidates, 48);
    EXPECT_EQ(POLICY.max_label_buckets, 4096);
    EXPECT_EQ(POLICY.ambiguity_margin_denominator, 10);
    SearchPolicy other = POLICY;
    other.max_candidates = 3;
    EXPECT_NE(other, POLICY);
    EXPECT_EQ(POLICY.max_candidates, 48);
}

// The length bound is inclusive and counts code points: 40 pass, 41 fail. A label needs a letter,
// ideographs included, so A123 passes and 1234 does not. An ASCII or full-width colon rejects it,
// the small colon U+FE55 does not. A full stop counts against it only as the very last code point:
// "ANNA." fails, but "DR. " with its trailing space passes, as nothing is trimmed first. A line
// feed rejects, a carriage return does not.
TEST(DocxStructureSearch, LabelShape) {
    struct Case {
        std::u32string label;
        bool ok;
    } cases[] = {
        {std::u32string(40, U'a'), true}, {std::u32string(41, U'a'), false}, {U"", false},
        {U"1234", false},                 {U"A123", true},                    {U"\u738B\u5927", true},
        {U"AN\uFF1ANA", false},           {U"AN:NA", false},                  {U"AN\uFE55NA", true},
        {U"ANNA.", false},                {U"ANNA\u3002", false},             {U"ANNA\uFF1F", false},
        {U"DR. WHO", true},               {U"ANNA,", true},                   {U"AN\rNA", true},
        {U"AN\nNA", false},               {U"DR. ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(_shape(c.label, POLICY), c.ok) << leafmill::text::to_utf8(c.label);
    SearchPolicy small = POLICY;
    small.max_label_length = 3;
    EXPECT_FALSE(_shape(U"ANNA", small));
}

// The flag is asked for by field name. The answer is true only if there is a run with more than
// white space and each such run has the flag set. So the plain spaces between He and sits do no
// harm, while a paragraph of a space and a tab is not italic, as no run is left to judge.
TEST(DocxStructureSearch, WholeFormatIgnoresWhiteSpaceRuns) {
    struct Case {
        std::string runs;
        bool italic;
        bool bold;
    } cases[] = {
        {"", false, false},
        {T(" \t"), false, false},
        {I("He") + T("  ") + I("sits"), true, false},
        {I("He") + T("x", "<w:rStyle w:val=\"Missing\"/>"), false, false},  // an unsettled flag is not set
        {I("He") + T("\xE2\x80\x8B"), false, false},                         // a zero-width space counts
        {T("He", "<w:b/><w:i/>"), true, true},
    };
    for (const auto& c : cases) {
        const auto doc = parse(Pr(c.runs.empty() ? T("") : c.runs));
        ASSERT_FALSE(doc.blocks.empty());
        EXPECT_EQ(_whole_format(doc.blocks[0], "effective_italic"), c.italic) << c.runs;
        EXPECT_EQ(_whole_format(doc.blocks[0], "effective_bold"), c.bold) << c.runs;
    }
}

TEST(DocxStructureSearch, FactsSegmentsBlanksAndMarkers) {
    const std::string forty(40, 'A');
    const auto doc = parse(P("") + P("ANNA") + P("BORIS: Hello there") + P("x: //not speech") + P("", SECTION) +
                               P("ANNA: Hi", NUMBERED) + P(forty) + P(forty + "A") + P("ANNA\n") +
                               table({P("A1") + P("A2")}) + P("") + P("After"),
                           "");
    const auto facts = _facts(doc, true, POLICY);
    // Thirteen paragraphs go in and three of them are blank, which leaves ten facts. A blank shows
    // only through what follows it: as the blank flag of the next fact or, for the one carrying
    // the section break, as a step from segment 0 to 1 without the flag. Each table paragraph has
    // a segment to itself, here 2 and 3, and the text after the table is in 4.
    ASSERT_EQ(facts.size(), 10u);
    std::vector<std::string> got;
    // The string gives segment, blank before, whole marker, paragraph marker and number of line
    // markers. 0--P1 is thus a fact in segment 0 with no blank before it and no whole marker, but
    // with a paragraph marker and one line marker.
    for (const auto& f : facts) {
        got.push_back(std::to_string(f.segment) + (f.blank_before ? "b" : "-") + (f.whole ? "W" : "-") +
                      (f.paragraph_marker ? "P" : "-") + std::to_string(f.lines.size()));
    }
    // Blank first paragraph, whole label, inline label, a speech opening with "//", numbered, 40 and 41
    // code points, a trailing line feed, two paragraphs of one table cell, a blank after the table.
    EXPECT_EQ(got, (std::vector<std::string>{"0bW-0", "0--P1", "0---0", "1---0", "1-W-0", "1---0", "1---0",
                                             "2-W-0", "3-W-0", "4bW-0"}));
    // Spans are half open and count from the start of the paragraph: BORIS takes 0 to 5, the colon
    // and the space sit at 5 and 6, and the body runs from 7 to 18. The separator belongs to
    // neither span.
    EXPECT_EQ(facts[1].paragraph_marker->body, (TextSpan{7, 18}));
    EXPECT_EQ(facts[1].paragraph_marker->header, (TextSpan{0, 5}));
    EXPECT_EQ(facts[0].whole->header, (TextSpan{0, 4}));

    // Without tables the table paragraphs make no facts and the segment jumps.
    const auto body = _facts(parse(P("a b") + P("") + table({P("x") + P("y") + P("z")}) + P("c d")), false, POLICY);
    ASSERT_EQ(body.size(), 2u);
    // The three skipped table paragraphs still use up a segment each, and the step back to the
    // body takes one more, so the two facts lie 4 apart. The blank stood before the table and is
    // not carried into the new segment, so the flag is off.
    EXPECT_EQ(body[1].segment - body[0].segment, 4);
    EXPECT_FALSE(body[1].blank_before);
    EXPECT_TRUE(_facts(parse(P("") + P(" ")), true, POLICY).empty());
}

TEST(DocxStructureSearch, LineHeadFactsAndMarkersByPlacement) {
    const auto doc = parse(P("ANNA\nHello there.", style("Speaker")) + P("BORIS", style("Speaker")) + P("Hi there."),
                           styles({"Speaker"}));
    const auto facts = _facts(doc, true, POLICY);
    ASSERT_EQ(facts.size(), 3u);
    ASSERT_TRUE(facts[0].head);
    EXPECT_EQ(facts[0].head->body, (TextSpan{5, 17}));
    EXPECT_FALSE(facts[1].head);  // alone, once, not embedded
    SearchPolicy small = POLICY;
    small.max_label_length = 3;
    EXPECT_FALSE(_facts(doc, true, small)[0].head);

    // The placement picks which marker of the fact is read. The first paragraph has a head marker
    // but no whole one, as a label may not contain a line feed. Style placement also wants the
    // paragraph's style among the speaker styles, so BORIS matches for Speaker and not for Other.
    EXPECT_EQ(_markers(facts[0], Program{"head_line", "following"}).size(), 1u);
    EXPECT_TRUE(_markers(facts[0], Program{"whole", "following"}).empty());
    EXPECT_EQ(_markers(facts[1], Program{"whole", "following"}).size(), 1u);
    EXPECT_EQ(_markers(facts[1], Program{"style", "following", {"Speaker"}, {"Body"}}).size(), 1u);
    EXPECT_TRUE(_markers(facts[1], Program{"style", "following", {"Other"}, {"Body"}}).empty());
    EXPECT_TRUE(_markers(facts[2], Program{"style", "following", {"Speaker"}, {}}).empty());
    EXPECT_TRUE(_markers(facts[2], Program{"line", "next_marker"}).empty());
}

TEST(DocxStructureSearch, BaseAndStylePrograms) {
    using V = std::vector<std::string>;
    // These four come back even when there are no facts, and they stand first. Programs that need
    // evidence, such as head_line or style, are appended after them, so without a head line the
    // first style program has index 4.
    const V base = {"whole/following", "paragraph/none", "paragraph/blank_separated", "line/next_marker"};
    EXPECT_EQ(pairs_of(_programs({}, POLICY).first), base);
    EXPECT_FALSE(_programs({}, POLICY).second);
    EXPECT_EQ(pairs_of(_programs(_facts(doc_of({"ANNA", "Hi", "ANNA", "Bye"}), true, POLICY), POLICY).first), base);
    V with_head = base;
    with_head.push_back("head_line/following");
    EXPECT_EQ(pairs_of(_programs(_facts(doc_of({"ANNA\nHi there."}), true, POLICY), POLICY).first), with_head);

    // Speaker paragraphs in one style, speech in another: a style program.
    const auto styled = [](const std::vector<std::pair<std::string, std::string>>& paragraphs) {
        std::string body;
        for (const auto& [text, s] : paragraphs) body += P(text, s.empty() ? "" : style(s));
        return parse(body, styles({"Sp", "Dl", "Sp2"}));
    };
    const std::string speech1 = "Hello there, how are you?";
    const std::string speech2 = "Fine, thank you very much.";
    const auto three = styled({{"ANNA", "Sp"}, {speech1, "Dl"}, {"BORIS", "Sp"}, {speech2, "Dl"}, {"ANNA", "Sp"},
                               {speech1, "Dl"}});
    V expected = base;
    expected.push_back("style/following S=Sp B=Dl");
    EXPECT_EQ(pairs_of(_programs(_facts(three, true, POLICY), POLICY).first), expected);
    // Identical bodies only: one distinct body, no program.
    const auto same = styled({{"ANNA", "Sp"}, {speech1, "Dl"}, {"BORIS", "Sp"}, {speech1, "Dl"}, {"ANNA", "Sp"},
                              {speech1, "Dl"}});
    EXPECT_EQ(pairs_of(_programs(_facts(same, true, POLICY), POLICY).first), base);
    // A body of 11 code points after a 3-code-point label is too short; 12 is enough.
    const auto short_body = styled({{"ANA", "Sp"}, {"12345678901", "Dl"}, {"BOB", "Sp"}, {"abcdefghijk", "Dl"},
                                    {"ANA", "Sp"}, {"ABCDEFGHIJK", "Dl"}});
    EXPECT_EQ(pairs_of(_programs(_facts(short_body, true, POLICY), POLICY).first), base);
    const auto long_enough = styled({{"ANA", "Sp"}, {"123456789012", "Dl"}, {"BOB", "Sp"}, {"abcdefghijkl", "Dl"},
                                     {"ANA", "Sp"}, {"ABCDEFGHIJKL", "Dl"}});
    EXPECT_EQ(pairs_of(_programs(_facts(long_enough, true, POLICY), POLICY).first).size(), 5u);
    // A recurrent label paragraph in the dialogue style breaks the body audit only at two in ten.
    std::vector<std::pair<std::string, std::string>> audited = {{"ANNA", "Sp"}, {speech1, "Dl"}, {"BORIS", "Sp"},
                                                                {speech2, "Dl"}, {"ANNA", "Sp"}, {speech1, "Dl"}};
    // Three speeches, six plain lines and one ANNA make ten paragraphs in Dl, one of them a label,
    // and the style program stays as the fifth. The second ANNA makes it two labels among eleven,
    // and only the four base programs are left.
    for (int i = 0; i < 6; ++i) audited.push_back({"Plain speech number " + std::to_string(i) + ".", "Dl"});
    audited.push_back({"ANNA", "Dl"});
    EXPECT_EQ(pairs_of(_programs(_facts(styled(audited), true, POLICY), POLICY).first).size(), 5u);
    audited.push_back({"ANNA", "Dl"});
    EXPECT_EQ(pairs_of(_programs(_facts(styled(audited), true, POLICY), POLICY).first).size(), 4u);
}

TEST(DocxStructureSearch, StylePairCap) {
    // Nine speaker/dialogue style pairs, each with three events of varied bodies.
    const auto build = [](int pairs) {
        std::vector<std::string> ids;
        std::string body;
        for (int k = 0; k < pairs; ++k) {
            const std::string s = "S" + std::to_string(k), d = "D" + std::to_string(k);
            ids.push_back(s);
            ids.push_back(d);
            for (int e = 0; e < 3; ++e) {
                body += P("NAME" + std::to_string(k), style(s));
                body += P("Speech number " + std::to_string(e) + " of pair " + std::to_string(k) + ".", style(d));
            }
        }
        return parse(body, styles(ids));
    };
    // Four base and eight style programs make 12, with no limit reported. A ninth pair does not
    // lengthen the list and only sets the flag, so a caller has to read the flag to learn that a
    // pair was left out. Here that is S8, the last by id.
    const auto eight = _programs(_facts(build(8), true, POLICY), POLICY);
    EXPECT_EQ(eight.first.size(), 12u);
    EXPECT_FALSE(eight.second);
    const auto nine = _programs(_facts(build(9), true, POLICY), POLICY);
    EXPECT_EQ(nine.first.size(), 12u);
    EXPECT_TRUE(nine.second);
    // Equal event counts: by speaker style id, then body style id.
    EXPECT_EQ(nine.first[4].speaker_styles, std::vector<std::string>{"S0"});
    EXPECT_EQ(nine.first[11].speaker_styles, std::vector<std::string>{"S7"});
}

TEST(DocxStructureSearch, BaselineProgramsAndSignature) {
    EXPECT_EQ(_baseline_program(profile_of(v11::LineHead{})), (Program{"head_line", "following"}));
    EXPECT_EQ(_baseline_program(profile_of(v11::Separate{})), (Program{"whole", "following"}));
    EXPECT_EQ(_baseline_program(profile_of(v11::Inline{"none"})), (Program{"paragraph", "none"}));
    EXPECT_EQ(_baseline_program(profile_of(v11::Inline{"blank_separated"})), (Program{"paragraph", "blank_separated"}));
    EXPECT_EQ(_baseline_program(profile_of(v11::Inline{"next_marker"})), (Program{"line", "next_marker"}));
    EXPECT_EQ(_baseline_program(profile_of(v11::SpeakerStyle{{"a", "b"}, {"c", "d", "e"}})),
              (Program{"style", "following", {"a", "b"}, {"c", "d", "e"}}));

    auto p = profile_of(v11::Inline{"none"}, {v11::WordStyle{{"\xE8\x88\x9E"}}});
    // The copy differs only in its version, which the signature leaves out, so both give one
    // string. The keys are sorted, empty rule lists are written out and text outside ASCII stays
    // as UTF-8.
    auto q = p;
    q.version = "12";
    EXPECT_EQ(_signature(p), _signature(q));
    EXPECT_EQ(_signature(p), "{\"cue\": [], \"sceneHeading\": [], \"sourceFormat\": \"docx\", \"speaker\": "
                             "{\"continuation\": \"none\", \"kind\": \"inline\"}, \"stageDirection\": "
                             "[{\"kind\": \"word_style\", \"styleIds\": [\"\xE8\x88\x9E\"]}]}");
    EXPECT_NE(_signature(p), _signature(profile_of(v11::Inline{"blank_separated"})));
}

TEST(DocxStructureSearch, StageAtoms) {
    const auto atoms = [](const std::vector<std::string>& paragraphs) {
        return _stage_atoms(_facts(doc_of(paragraphs), true, POLICY), POLICY);
    };
    // Three paragraphs stand wholly in round brackets, with two different texts, and have
    // speaker-marked paragraphs next to them. That is enough for a PAREN atom; the bracket cases
    // below each break one of these conditions. The second member of the result tells whether a
    // limit was hit.
    const auto example = atoms({"ANNA", "(She sits.)", "BORIS: Good evening.", "(Pause.)", "(She sits.)", "ANNA: Yes."});
    ASSERT_EQ(example.first.size(), 1u);
    EXPECT_EQ(example.first[0].dump(), R"({"kind":"delimiter","delimiters":["PAREN"],"customDelimiters":[]})");
    EXPECT_FALSE(example.second);
    EXPECT_TRUE(atoms({}).first.empty());
    // One payload only.
    EXPECT_TRUE(atoms({"ANNA", "(Pause.)", "BORIS: Hi.", "(Pause.)", "(Pause.)", "ANNA: Yes."}).first.empty());
    // No witness next to a speaker-marked paragraph; a line-head neighbour does not count.
    EXPECT_TRUE(atoms({"(Pause.)", "Hello.", "(She sits.)", "Fine.", "(Exit.)", "ANNA\nHello.", "(Bow.)"}).first.empty());
    // Not witnesses: the depth returns to zero early, or a bracket of another class inside.
    EXPECT_TRUE(atoms({"ANNA", "(Pause.) (Exit.)", "BORIS: Hi.", "(Go.) (Run.)", "(A.) (B.)", "ANNA: Yes."}).first.empty());
    EXPECT_TRUE(atoms({"ANNA", "[He reads (aloud).]", "BORIS: Hi.", "[A (b).]", "[C (d).]", "ANNA: Yes."}).first.empty());

    // Italic paragraphs of one style: a word-style atom; nine in ten must be witnesses.
    const auto styled = [](int witnesses, int others) {
        std::string body;
        for (int i = 0; i < witnesses; ++i) {
            body += P("ANNA: Line " + std::to_string(i) + ".");
            body += Pr(I("He moves " + std::to_string(i) + "."), style("Stage"));
        }
        for (int i = 0; i < others; ++i) body += Pr(T("Plain " + std::to_string(i) + "."), style("Stage"));
        return _stage_atoms(_facts(parse(body, styles({"Stage"})), true, POLICY), POLICY);
    };
    // Both calls build ten paragraphs in style Stage. Nine italic ones and one plain meet nine in
    // ten exactly; eight and two do not. The share decides here and not the number, as three
    // witnesses are enough for each of the unmixed styles below.
    const auto nine = styled(9, 1);
    ASSERT_EQ(nine.first.size(), 1u);
    EXPECT_EQ(nine.first[0].dump(), R"({"kind":"word_style","styleIds":["Stage"]})");
    EXPECT_TRUE(styled(8, 2).first.empty());

    // Nine qualifying styles: no style atom and a limit; a bold or inline-marked italic paragraph is no witness.
    std::string many;
    std::vector<std::string> ids;
    for (int k = 0; k < 9; ++k) {
        ids.push_back("St" + std::to_string(k));
        for (int i = 0; i < 3; ++i) {
            many += P("ANNA: Line " + std::to_string(i) + ".");
            many += Pr(I("Move " + std::to_string(k) + " " + std::to_string(i) + "."), style(ids.back()));
        }
    }
    const auto limited = _stage_atoms(_facts(parse(many, styles(ids)), true, POLICY), POLICY);
    EXPECT_TRUE(limited.first.empty());
    EXPECT_TRUE(limited.second);
    // The copy raises the cap to nine, and the same facts now give one atom with all nine ids. So
    // it was the cap that emptied the answer above: styles beyond it are not trimmed to the first
    // few, the whole style atom is dropped.
    SearchPolicy eight = POLICY;
    eight.max_stage_styles = 9;
    EXPECT_EQ(_stage_atoms(_facts(parse(many, styles(ids)), true, POLICY), eight).first.at(0)["styleIds"].size(), 9u);

    // All three bracket classes and a style qualify: the style atom is cut and the flag set.
    std::string all;
    for (int i = 0; i < 3; ++i) {
        all += P("ANNA: Line " + std::to_string(i) + ".") + P("(Sit " + std::to_string(i) + ")");
        all += P("ANNA: Line " + std::to_string(i) + ".") + P("[Go " + std::to_string(i) + "]");
        all += P("ANNA: Line " + std::to_string(i) + ".") + P("{Run " + std::to_string(i) + "}");
        all += P("ANNA: Line " + std::to_string(i) + ".") + Pr(I("Move " + std::to_string(i) + "."), style("Stage"));
    }
    // Four atoms qualify and three are kept. The bracket atoms come before the style atom and
    // BRACE is the last of them, so the style is what falls away. Another order would change which
    // rules the search gets to combine.
    const auto cut = _stage_atoms(_facts(parse(all, styles({"Stage"})), true, POLICY), POLICY);
    ASSERT_EQ(cut.first.size(), 3u);
    EXPECT_EQ(cut.first[2]["delimiters"][0], "BRACE");
    EXPECT_TRUE(cut.second);
}

TEST(DocxStructureSearch, CompileAndStageMatches) {
    const auto doc = parse(P("A", style("Sp")) + P("B", style("Dl")), styles({"Sp", "Dl"}));
    const auto inline_blank = _compile(Program{"paragraph", "blank_separated"}, {}, doc);
    EXPECT_EQ(inline_blank.speaker, v11::Speaker(v11::Inline{"blank_separated"}));
    EXPECT_EQ(_compile(Program{"whole", "none"}, {}, doc).speaker, v11::Speaker(v11::Separate{}));
    EXPECT_EQ(_compile(Program{"head_line", "following"}, {}, doc).speaker, v11::Speaker(v11::LineHead{}));
    const Json brace = Json::parse(R"({"kind":"delimiter","delimiters":["BRACE"],"customDelimiters":[]})");
    const Json paren = Json::parse(R"({"kind":"delimiter","delimiters":["PAREN"],"customDelimiters":[]})");
    const auto merged = _compile(Program{"whole", "following"}, {paren, brace}, doc);
    ASSERT_EQ(merged.stage_direction.size(), 1u);
    // The two delimiter atoms end up in a single rule with its classes sorted: PAREN was passed
    // first, yet BRACE leads. Without the merge the profile would hold two rules of one kind.
    EXPECT_EQ(std::get<v11::Delimiter>(merged.stage_direction[0]).delimiters, (std::vector<std::string>{"BRACE", "PAREN"}));
    const Json dialogue_style = Json::parse(R"({"kind":"word_style","styleIds":["Dl"]})");
    EXPECT_NO_THROW(_compile(Program{"style", "following", {"Sp"}, {"Dl"}}, {}, doc));
    try {
        // Dl already holds the speech, so taking it for stage directions too would give one
        // paragraph two roles. The try block is needed to check the message as well as the type of
        // the exception.
        _compile(Program{"style", "following", {"Sp"}, {"Dl"}}, {dialogue_style}, doc);
        FAIL() << "an overlapping style must not compile";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unsupported native search program");
    }
    // A style the document does not use.
    EXPECT_THROW(_compile(Program{"style", "following", {"Nope"}, {"Dl"}}, {}, doc), std::invalid_argument);

    const auto facts = _facts(parse(P("(Exit.)") + P("&lt;&lt;Exit&gt;&gt;") + P("SFX: bang") + Pr(I("He sits.")) +
                                        P("Styled", style("Sp")) + P("Plain")),
                              true, POLICY);
    // Each row pairs a rule list with the expected answer for the six facts in order. One matching
    // rule is enough: in the last row Zz matches no paragraph, yet the PAREN rule after it still
    // finds the first. An empty list matches nothing.
    const std::vector<std::pair<std::vector<v11::Rule>, std::vector<bool>>> cases = {
        {{}, {false, false, false, false, false, false}},
        {{v11::Delimiter{{"PAREN"}, {}}}, {true, false, false, false, false, false}},
        {{v11::Delimiter{{}, {{"<<", ">>"}}}}, {false, true, false, false, false, false}},
        {{v11::Prefix{{"SFX"}, "COLON"}}, {false, false, true, false, false, false}},
        {{v11::StyleRule{"italic"}}, {false, false, false, true, false, false}},
        {{v11::WordStyle{{"Sp"}}}, {false, false, false, false, true, false}},
        {{v11::WordStyle{{"Zz"}}, v11::Delimiter{{"PAREN"}, {}}}, {true, false, false, false, false, false}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        std::vector<bool> got;
        for (const auto& f : facts) got.push_back(_stage_matches(f, cases[c].first));
        EXPECT_EQ(got, cases[c].second) << "case " << c;
    }
}

TEST(DocxStructureSearch, UnionMass) {
    // The first number keeps spans of different places apart; within one place an overlap counts
    // once. 0 to 10 and 5 to 15 merge to 0 to 15, mass 15. In the last row 0 to 5 takes in 0 to 2
    // although another place stands between them, and with 7 to 9 the sum is 5 + 2 = 7, so the
    // input need not be sorted.
    const std::vector<std::pair<std::vector<LocatedSpan>, std::int64_t>> cases = {
        {{}, 0},
        {{{4, 0, 10}, {4, 5, 15}}, 15},
        {{{4, 0, 10}, {5, 0, 10}}, 20},
        {{{4, 0, 10}, {4, 0, 10}}, 10},
        {{{4, 0, 10}, {4, 2, 5}}, 10},
        {{{4, 7, 7}}, 0},
        {{{3, 0, 5}, {2, 7, 9}, {3, 0, 2}}, 7},
    };
    for (const auto& [spans, mass] : cases) EXPECT_EQ(_union_mass(spans), mass);
}

TEST(DocxStructureSearch, EvaluateSeparateLayout) {
    const auto facts = _facts(doc_of(SEPARATE), true, POLICY);
    const auto e = _evaluate(profile_of(v11::Separate{}), Program{"whole", "following"}, facts, POLICY);
    EXPECT_TRUE(e.passed);
    EXPECT_EQ(e.markers.size(), 4u);
    EXPECT_EQ(e.support.size(), 8u);
    EXPECT_EQ(e.contradictions, 0);
    EXPECT_EQ(e.complexity, 1);
    std::int64_t speech = 0;
    for (std::size_t i = 1; i < SEPARATE.size(); i += 2) speech += static_cast<std::int64_t>(SEPARATE[i].size());
    EXPECT_EQ(e.body_mass, speech);
    // Support comes first and counts labels as well as speeches, 4 + 4 = 8; the mass after it
    // counts speech alone. Complexity stands last with its sign turned, so of two otherwise equal
    // profiles the simpler one has the higher rank.
    EXPECT_EQ(e.rank(), (std::array<std::int64_t, 5>{8, speech, 0, 0, -1}));

    // A label with always the same body is no seed: nothing opens a turn.
    const auto same = _facts(doc_of({"ANNA: same words here", "ANNA: same words here", "ANNA: same words here"}), true,
                             POLICY);
    const auto none = _evaluate(profile_of(v11::Inline{"none"}), Program{"paragraph", "none"}, same, POLICY);
    EXPECT_TRUE(none.markers.empty());
    EXPECT_FALSE(none.passed);
    const auto empty = _evaluate(profile_of(v11::Separate{}), Program{"whole", "following"}, {}, POLICY);
    EXPECT_FALSE(empty.passed);
    EXPECT_TRUE(empty.support.empty());
    EXPECT_EQ(empty.body_mass, 0);

    // A numbered paragraph ends the running turn; a segment change does too.
    const auto numbered = _facts(parse(P("ANNA") + P("One line of speech.") + P("Listed item.", NUMBERED) +
                                       P("Orphan text.") + P("ANNA") + P("Two lines of speech.") + P("", SECTION) +
                                       P("Beyond the section.")),
                                 true, POLICY);
    const auto n = _evaluate(profile_of(v11::Separate{}), Program{"whole", "following"}, numbered, POLICY);
    // ANNA and her speech are 0 and 1, then 4 and 5. The listed item at 2 closes the turn, so the
    // orphan text at 3 belongs to nobody although it is not numbered itself. The last paragraph
    // lies in a new segment and is left out as well.
    EXPECT_EQ(n.support, (std::set<std::int64_t>{0, 1, 4, 5}));
}

TEST(DocxStructureSearch, EvaluateScopesAndContradictions) {
    // Blank-separated: a marked paragraph during a running turn with no blank since is a contradiction.
    const auto blank_doc = _facts(parse(P("ANNA: Hello there, how are you?") + P("BORIS: Fine, thank you kindly.") +
                                        P("") + P("ANNA: Good to hear, my friend.") + P("BORIS: Indeed it is so.")),
                                  true, POLICY);
    const auto blank = _evaluate(profile_of(v11::Inline{"blank_separated"}), Program{"paragraph", "blank_separated"},
                                 blank_doc, POLICY);
    EXPECT_EQ(blank.markers.size(), 2u);
    EXPECT_EQ(blank.contradictions, 2);
    // Support holds the place in the document with blanks counted, not the index among the facts:
    // the second ANNA is the third fact but has number 3, since the blank takes 2. Both BORIS
    // paragraphs come during a running turn with no blank before them; they make the two
    // contradictions and get no support.
    EXPECT_EQ(blank.support, (std::set<std::int64_t>{0, 3}));

    // Scope none: two line turns in one paragraph, or one after offset 0, contradict.
    const auto none_doc = _facts(doc_of({"ANNA: Hello there.\nBORIS: Hi there.", "Intro\nANNA: Later on.",
                                         "BORIS: Alone here.", "ANNA: Again here.", "BORIS: Once more."}),
                                 true, POLICY);
    const auto none = _evaluate(profile_of(v11::Inline{"none"}), Program{"paragraph", "none"}, none_doc, POLICY);
    // The first paragraph holds two turns and the second has its turn behind Intro. Each gives one
    // contradiction and neither a marker nor support, which leaves paragraphs 2, 3 and 4.
    EXPECT_EQ(none.contradictions, 2);
    EXPECT_EQ(none.markers.size(), 3u);
    EXPECT_EQ(none.support, (std::set<std::int64_t>{2, 3, 4}));

    // Line placement: text before the first line marker continues the running turn.
    const auto line_doc = _facts(doc_of({"ANNA: Hello there.\nBORIS: Hi there.", "more of it\nANNA: Later on.",
                                         "BORIS: Bye now."}),
                                 true, POLICY);
    const auto line = _evaluate(profile_of(v11::Inline{"next_marker"}), Program{"line", "next_marker"}, line_doc, POLICY);
    EXPECT_EQ(line.markers.size(), 4u);
    EXPECT_TRUE(line.support.count(1));

    // A stage paragraph with a seed marker contradicts; without, it is a stage witness.
    const auto stage_doc = _facts(doc_of({"ANNA", "(ANNA)", "Hello there, my friend.", "ANNA", "(She sits.)",
                                          "Goodbye now, my friend."}),
                                  true, POLICY);
    const auto stage = _evaluate(profile_of(v11::Separate{}, {v11::Delimiter{{"PAREN"}, {}}}),
                                 Program{"whole", "following"}, stage_doc, POLICY);
    EXPECT_EQ(stage.stage_witnesses, 2);
    EXPECT_EQ(stage.complexity, 2);
    const auto style_cost = _evaluate(profile_of(v11::SpeakerStyle{{"a"}, {"b"}},
                                                 {v11::Delimiter{{"PAREN"}, {}}, v11::WordStyle{{"c"}}}),
                                      Program{"style", "following", {"a"}, {"b"}}, stage_doc, POLICY);
    // A whole label costs 1 alone and 2 with one rule, against 4 for this speaker with its two
    // styles and two rules. No paragraph here uses the styles a, b or c, so the cost comes from
    // the profile and not from what it matches.
    EXPECT_EQ(style_cost.complexity, 4);
}

TEST(DocxStructureSearch, EvaluateVerdictEdges) {
    // Names alternate by the parity of i and each speech carries its number, so a label that
    // returns brings a new speech and can become a seed. With from, a caller can add one pair at a
    // time without starting again at ANNA and number 0.
    const auto turns = [](int pairs, std::vector<std::string>& out, int from = 0) {
        const char* names[] = {"ANNA", "BORIS"};
        for (int i = from; i < from + pairs; ++i) {
            out.push_back(names[i % 2]);
            out.push_back("A rather long speech number " + std::to_string(i) + ".");
        }
    };
    const auto prefaces = [](int count, std::vector<std::string>& out) {
        for (int i = 0; i < count; ++i) out.push_back("Preface line " + std::to_string(out.size()) + ".");
    };
    const auto passed = [](const std::vector<std::string>& paragraphs, const SearchPolicy& policy) {
        return _evaluate(profile_of(v11::Separate{}), Program{"whole", "following"},
                         _facts(doc_of(paragraphs), true, policy), policy)
            .passed;
    };
    // Paragraph reach: ten supported of twenty pass, ten of twenty-one do not.
    SearchPolicy reach = POLICY;
    // A larger multiplier loosens its bound. 100 takes the body reach out of play, and a minimum
    // of 1000 paragraphs does the same for the distribution, which leaves the paragraph reach to
    // decide: 10 of 20 is exactly half, 10 of 21 is less.
    reach.body_reach_multiplier = 100;
    reach.distribution_minimum_paragraphs = 1000;
    std::vector<std::string> twenty, twenty_one;
    prefaces(10, twenty);
    turns(5, twenty);
    prefaces(11, twenty_one);
    turns(5, twenty_one);
    EXPECT_TRUE(passed(twenty, reach));
    EXPECT_FALSE(passed(twenty_one, reach));

    // Distribution: thirty facts with every turn in the last third fail; spread turns pass; below the
    // minimum paragraph count the test is not made.
    SearchPolicy spread = POLICY;
    spread.body_reach_multiplier = 100;
    // This bound has to be loosened too: the late list supports 10 of its 30 paragraphs, which the
    // usual half would reject whatever the distribution. The mixed list also has 30, ten rounds of
    // label, speech and preface, so the two differ in where the turns stand and not in length.
    spread.paragraph_reach_multiplier = 100;
    std::vector<std::string> late, mixed;
    prefaces(20, late);
    turns(5, late);
    for (int i = 0; i < 10; ++i) {
        turns(1, mixed, i);
        prefaces(1, mixed);
    }
    EXPECT_FALSE(passed(late, spread));
    EXPECT_TRUE(passed(mixed, spread));
    spread.distribution_minimum_paragraphs = 31;
    EXPECT_TRUE(passed(late, spread));

    // Body reach: the speech must cover a third of all text.
    SearchPolicy body = reach;
    // With 1 the speech alone would have to weigh as much as all the text, which the labels and
    // the ten preface lines rule out. The same list passed above with 100, so the body reach is
    // what fails it.
    body.body_reach_multiplier = 1;
    EXPECT_FALSE(passed(twenty, body));
}

TEST(DocxStructureSearch, SearchProposesTheSeparateLayout) {
    const auto doc = doc_of(SEPARATE);
    const auto result = search(doc);
    ASSERT_TRUE(result.proposal);
    EXPECT_EQ(result.proposal->speaker, v11::Speaker(v11::Separate{}));
    EXPECT_FALSE(result.ambiguous);
    EXPECT_FALSE(result.limit_reached);
    EXPECT_EQ(result.fact_count, 8);
    EXPECT_EQ(result.candidate_count, 4);
    EXPECT_EQ(result.candidate_count, static_cast<std::int64_t>(result.evaluations.size()));
    EXPECT_LE(result.supported_count, result.candidate_count);
    const Json summary = result.summary();
    EXPECT_EQ(summary.dump(),
              R"({"policy":"docx-structure-search-2","candidateCount":4,"supportedCount":)" +
                  std::to_string(result.supported_count) +
                  R"(,"factCount":8,"programs":[["whole","following"],["paragraph","none"],)"
                  R"(["paragraph","blank_separated"],["line","next_marker"]],"ambiguous":false,"limitReached":false,)"
                  R"("proposal":)" + v11::to_dict(*result.proposal).dump() + "}");

    // The baseline takes the place of the equal candidate and comes first.
    const auto seeded = search(doc, profile_of(v11::Separate{}));
    // The count stays at 4 because the baseline equals the whole/following candidate, which is not
    // evaluated a second time. A baseline unlike the others would add to the count.
    EXPECT_EQ(seeded.candidate_count, 4);
    EXPECT_EQ(seeded.evaluations[0].profile, profile_of(v11::Separate{}));
    EXPECT_EQ(seeded.proposal, profile_of(v11::Separate{}));

    // Nothing passes: the baseline's evaluation is still first.
    const auto flat = search(doc_of({"Just some prose.", "More prose here."}), profile_of(v11::Inline{"none"}));
    EXPECT_FALSE(flat.proposal);
    EXPECT_FALSE(flat.ambiguous);
    EXPECT_EQ(flat.supported_count, 0);
    EXPECT_EQ(flat.evaluations.at(0).profile, profile_of(v11::Inline{"none"}));
    EXPECT_TRUE(flat.summary()["proposal"].is_null());
}

TEST(DocxStructureSearch, SearchLimits) {
    const auto doc = doc_of(SEPARATE);
    SearchPolicy buckets = POLICY;
    buckets.max_label_buckets = 1;  // ANNA and BORIS are two labels, speeches more
    // The options are the table switch, a pointer to the policy, which must stay alive during the
    // call, and the cancel callback. The bucket limit ends the search once the facts are made: 8
    // are counted, but there are no programs, no candidates and no proposal.
    const auto early = search(doc, std::nullopt, {true, &buckets, nullptr});
    EXPECT_TRUE(early.limit_reached);
    EXPECT_EQ(early.candidate_count, 0);
    EXPECT_EQ(early.fact_count, 8);
    EXPECT_TRUE(early.programs.empty());
    EXPECT_FALSE(early.proposal);
    EXPECT_EQ(early.summary()["limitReached"], true);

    // Exactly filled by the last combination: no limit; one more waiting: limit.
    SearchPolicy four = POLICY;
    four.max_candidates = 4;
    EXPECT_FALSE(search(doc, std::nullopt, {true, &four, nullptr}).limit_reached);
    SearchPolicy three = POLICY;
    three.max_candidates = 3;
    // Unlike the bucket limit, the candidate cap keeps what has been evaluated. The
    // whole/following program comes first and so is among the three, and a proposal comes back
    // together with the limit flag. A set flag therefore does not mean that there is no proposal.
    const auto capped = search(doc, std::nullopt, {true, &three, nullptr});
    EXPECT_TRUE(capped.limit_reached);
    EXPECT_EQ(capped.candidate_count, 3);
    EXPECT_TRUE(capped.proposal);
}

TEST(DocxStructureSearch, SearchCancellation) {
    const auto doc = doc_of(SEPARATE);
    int calls = 0;
    EXPECT_THROW(search(doc, std::nullopt, {true, nullptr, [&] { return ++calls >= 1; }}), SearchCancelled);
    EXPECT_EQ(calls, 1);
    calls = 0;
    try {
        search(doc, std::nullopt, {true, nullptr, [&] { return ++calls >= 4; }});
        FAIL() << "the search must stop";
    } catch (const SearchCancelled& e) {
        EXPECT_STREQ(e.what(), "DOCX structure search cancelled");
    }
    EXPECT_EQ(calls, 4);  // start, after the facts, before the first and the second combination
    calls = 0;
    // The count is never below 0, so this callback never asks to stop and merely counts the polls
    // of a full run: two before the loop and one for each of the four combinations.
    EXPECT_NO_THROW(search(doc, std::nullopt, {true, nullptr, [&] { return ++calls < 0; }}));
    EXPECT_EQ(calls, 2 + 4);
}

TEST(DocxStructureSearch, SearchAmbiguity) {
    // Separate labels in mixed case and line-head labels in capitals read the speakers differently.
    std::vector<std::string> paragraphs;
    for (int i = 0; i < 3; ++i) {
        paragraphs.push_back("Boris");
        paragraphs.push_back("A rather long speech number " + std::to_string(i) + ".");
        paragraphs.push_back("ANNA\nAnother long speech number " + std::to_string(i) + ".");
    }
    // Whole labels find only Boris: the line feed keeps ANNA from being one, and her paragraphs
    // run on as his speech, so 9 of 9 are supported. Head lines find only ANNA, and the two
    // paragraphs before her first have no turn, which leaves 7.
    const auto doc = doc_of(paragraphs);
    const auto clear = search(doc);
    ASSERT_TRUE(clear.proposal);
    EXPECT_EQ(clear.proposal->speaker, v11::Speaker(v11::Separate{}));
    EXPECT_GE(clear.supported_count, 2);
    // Support 9 against 7: a margin of 3 (nine facts over 4) is not met, one of 2 is.
    SearchPolicy wide = POLICY;
    // The margin is rounded up. 9 / 4 gives 3, and the lead of 2 is too small; 9 / 5 gives 2,
    // which the lead just meets. If the margin is not met, the proposal is withheld and the better
    // profile is not returned in its place.
    wide.ambiguity_margin_denominator = 4;
    const auto ambiguous = search(doc, std::nullopt, {true, &wide, nullptr});
    EXPECT_TRUE(ambiguous.ambiguous);
    EXPECT_FALSE(ambiguous.proposal);
    SearchPolicy narrow = POLICY;
    narrow.ambiguity_margin_denominator = 5;
    EXPECT_FALSE(search(doc, std::nullopt, {true, &narrow, nullptr}).ambiguous);

    // Rivals with nested header sets are never ambiguous.
    SearchPolicy widest = POLICY;
    // With 1 the margin is as wide as the document, 4 paragraphs, so no passing profile can lead
    // another by that much. The result is still clear because the inline readings find the same
    // ANNA and BORIS headers or a part of them, and do not disagree about who speaks.
    widest.ambiguity_margin_denominator = 1;
    const auto inline_result = search(doc_of(INLINE), std::nullopt, {true, &widest, nullptr});
    EXPECT_GE(inline_result.supported_count, 2);
    EXPECT_FALSE(inline_result.ambiguous);
    EXPECT_TRUE(inline_result.proposal);
}
