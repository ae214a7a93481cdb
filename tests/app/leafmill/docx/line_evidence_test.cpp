/*
 * Follows the evidence chain that leads from a parsed document to speaker labels. `line_facts`
 * cuts paragraphs into trimmed lines with their script runs, format runs and flips;
 * `head_opportunities` proposes places where a label could end on each line; `label_evidence` and
 * `label_events` gather those proposals per label. Each stage takes the output of the one before,
 * together with the same document, so facts and opportunities must not be mixed between documents.
 * The helpers flatten the results into short strings, so that a whole list can be compared at
 * once.
 */
#include "app/leafmill/docx/line_evidence.h"

#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/ir_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using namespace ir_fixture;
using leafmill::text::to_u32;
using leafmill::text::to_utf8;

namespace {

// Writes the runs as "script start-end" without a gap before the start, such as "cjk0-1 alpha1-2";
// a line without letters gives an empty string.
std::string runs_of(const LineFact& f) {
    std::string out;
    for (const auto& r : f.scripts) out += (out.empty() ? "" : " ") + r.script + std::to_string(r.start) + "-" + std::to_string(r.end);
    return out;
}

std::vector<std::string> opportunities(const DocumentIR& doc, const std::vector<LineFact>& facts) {
    std::vector<std::string> out;
    for (const auto& o : head_opportunities(doc, facts)) {
        out.push_back(std::to_string(o.line) + " " + o.boundary + " " + std::to_string(o.start) + "-" +
                      std::to_string(o.end) + ">" + std::to_string(o.body_start) + " " + to_utf8(o.label));
    }
    return out;
}

std::vector<std::string> opportunities(const std::string& line) {
    const auto doc = parse(P(line));
    return opportunities(doc, line_facts(doc));
}

}  // namespace

TEST(DocxLineEvidence, CjkRangesLookAtTheCodePointOnly) {
    // Most values come in pairs on either side of a range edge, such as 0x33FF and 0x3400 or
    // 0xD7AF and 0xD7B0. The others show that position decides: the katakana middle dot 0x30FB
    // counts although it is punctuation, and the iteration mark 0x3005 does not although it is
    // used with ideographs.
    struct Case {
        char32_t c;
        bool cjk;
    } cases[] = {{0x33FF, false}, {0x3400, true},   {0x9FFF, true},    {0xA000, false}, {0xF900, true},
                 {0xFAFF, true},  {0x3040, true},   {0x30FB, true},    {0x30FF, true},  {0x3005, false},
                 {0x3001, false}, {0xAC00, true},   {0xD7AF, true},    {0xD7B0, false}, {0x20000, true},
                 {0x323AF, true}, {0x323B0, false}, {0xFF21, false},   {U'A', false}};
    for (const auto& c : cases) EXPECT_EQ(is_cjk(c.c), c.cjk) << std::hex << static_cast<std::uint32_t>(c.c);
}

TEST(DocxLineEvidence, ScriptRunsSpanNeutralsBetweenLettersOfOneScript) {
    // Digits, spaces and punctuation join a run when letters of the same script lie on both sides,
    // so "A1 B" is one run 0-4. They do not open one: the full stop before A leaves the run
    // starting at 1. A letter outside the CJK ranges counts as alpha, which is why the iteration
    // mark and the full-width A share a run.
    struct Case {
        const char* text;
        std::int64_t start, end;
        const char* runs;
    } cases[] = {
        {"  Hamlet:  To be", 2, 16, "alpha2-16"},
        {"A1 B", 0, 4, "alpha0-4"},
        {"\xE7\x8E\x8B" "A", 0, 2, "cjk0-1 alpha1-2"},                    // 王A
        {"A\xE7\x8E\x8B" "B", 0, 3, "alpha0-1 cjk1-2 alpha2-3"},          // A王B
        {"\xE3\x80\x82" "A", 0, 2, "alpha1-2"},                           // 。A
        {"\xE3\x80\x85\xEF\xBC\xA1", 0, 2, "alpha0-2"},                   // 々Ａ
        {"\xE3\x83\xBB", 0, 1, "cjk0-1"},                                 // ・
        {"\xE3\x80\x81", 0, 1, ""},                                       // 、
        {"\xF0\xA0\x80\x80" "x", 0, 2, "cjk0-1 alpha1-2"},                // U+20000 is one offset
    };
    for (const auto& c : cases) {
        const auto facts = line_facts(parse(P(c.text)));
        ASSERT_EQ(facts.size(), 1u) << c.text;
        EXPECT_EQ(facts[0].start, c.start) << c.text;
        EXPECT_EQ(facts[0].end, c.end) << c.text;
        EXPECT_EQ(runs_of(facts[0]), c.runs) << c.text;
    }
}

TEST(DocxLineEvidence, LinesAreLineFeedPiecesTrimmedAndNonEmpty) {
    const auto doc = parse(P("Line one\n\n  Line three  \n") + P("A\n\xE2\x80\x83") + P("\xE2\x80\x83\xE2\x80\x83"));
    const auto facts = line_facts(doc);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[0].index, 0);
    EXPECT_EQ(facts[0].start, 0);
    EXPECT_EQ(facts[0].end, 8);
    // The index counts the empty piece that produced no fact, so it goes from 0 to 2. The offset
    // 12 is the 8 letters and spaces of "Line one", two line feeds and the two trimmed spaces.
    EXPECT_EQ(facts[1].index, 2);
    EXPECT_EQ(facts[1].start, 12);
    EXPECT_EQ(facts[1].end, 22);
    EXPECT_EQ(facts[0].paragraph_id, doc.blocks[0].id);
    // An em space is not trimmable: its line is a fact without script runs;
    // a paragraph of em spaces alone is blank.
    EXPECT_EQ(facts[3].ordinal, 1);
    EXPECT_EQ(facts[3].index, 1);
    EXPECT_EQ(facts[3].start, 2);
    EXPECT_EQ(facts[3].end, 3);
    EXPECT_TRUE(facts[3].scripts.empty());
    // No paragraphs and nothing but blank paragraphs both give an empty list, not a placeholder
    // fact.
    EXPECT_TRUE(line_facts(parse("")).empty());
    EXPECT_TRUE(line_facts(parse(P("") + P("  "))).empty());
}

TEST(DocxLineEvidence, BlankBeforeStaysInsideItsSequence) {
    const auto doc = parse(P("") + P("A") + P("B") + P("") + P("") + P("C\nD") + P("", SECTION) + P("E") +
                           P("F", style("Speech") + NUMBERED) + table({P("") + P("G")}),
                           styles({"Speech"}));
    const auto facts = line_facts(doc);
    std::vector<std::string> got;
    for (const auto& f : facts) {
        // Packs a fact into its sequence number, then b, n and t for blank before, numbered and in
        // a table, with a dash where the flag is off, and last the style id or a dot.
        got.push_back(std::to_string(f.sequence) + (f.blank_before ? "b" : "-") + (f.numbered ? "n" : "-") +
                      (f.in_table ? "t" : "-") + f.style_id.value_or("."));
    }
    // Blank, A, B, blank, blank, C/D, blank closing the section; E opens the next sequence unmarked.
    EXPECT_EQ(got, (std::vector<std::string>{"0b--.", "0---.", "0b--.", "0---.", "1---.", "1-n-Speech", "2b-t."}));
}

TEST(DocxLineEvidence, SequencesWithAndWithoutTables) {
    const std::string body = P("a") + P("b") + table({P("c1"), P("c2"), P("c3")}) + P("d");
    std::vector<std::int64_t> with, without;
    for (const auto& f : line_facts(parse(body))) with.push_back(f.sequence);
    for (const auto& f : line_facts(parse(body), false)) without.push_back(f.sequence);
    // Each cell is a sequence of its own and the text after the table starts another, so the three
    // cells take 1, 2 and 3 and the last paragraph 4.
    EXPECT_EQ(with, (std::vector<std::int64_t>{0, 0, 1, 2, 3, 4}));
    // Leaving the cells out drops their facts, but the table still parts the text: d is in
    // sequence 1 and not in 0 with a and b.
    EXPECT_EQ(without, (std::vector<std::int64_t>{0, 0, 1}));
}

TEST(DocxLineEvidence, FormatRunsAndFlips) {
    // The style id is not defined in the document, so bold cannot be settled and stays unset
    // instead of becoming false.
    const std::string unresolved = "<w:rStyle w:val=\"Missing\"/>";
    // `formats` counts runs after equal neighbours are merged, and `flips` lists the offsets where
    // visible text changes its look. In the second row the two plain runs merge to one, which
    // leaves 2 formats and a flip at 6. In the third the bold italic space is skipped, so the flip
    // moves on to 7, where "To be" begins.
    struct Case {
        std::string runs;
        std::size_t formats;
        std::vector<std::int64_t> flips;
    } cases[] = {
        {B("Ham") + B("let"), 1, {}},
        {B("Hamlet") + T(": ") + T("To be"), 2, {6}},
        {B("Hamlet") + T(" ", "<w:b/><w:i/>") + T("To be"), 3, {7}},  // a run of a space alone is not visible
        {T("A", unresolved) + T("B"), 2, {1}},                          // none differs from false
        {T("A") + I("B"), 2, {1}},                                      // italic alone flips
        {T("A") + B("  ") + T("B"), 3, {}},                             // formatting on white space alone
    };
    for (const auto& c : cases) {
        const auto facts = line_facts(parse(Pr(c.runs)));
        ASSERT_EQ(facts.size(), 1u);
        EXPECT_EQ(facts[0].formats.size(), c.formats) << c.runs;
        EXPECT_EQ(facts[0].flips, c.flips) << c.runs;
    }
    const auto merged = line_facts(parse(Pr(B("Ham") + B("let"))))[0].formats[0];
    EXPECT_EQ(merged, (FormatRun{0, 6, true, false}));
    EXPECT_EQ(line_facts(parse(Pr(T("A", unresolved))))[0].formats[0].bold, std::nullopt);

    // Equal formatting merges only when the runs touch.
    IRParagraph gap = parse(Pr(B("ab") + B("cd") + T("e"))).blocks[0];
    // Moving the second run's start from 2 to 3 opens a hole at offset 2, which parsed text would
    // not show. The two bold runs then no longer touch and must stay apart.
    gap.runs[1].text_start = 3;
    const auto formats = _formats(gap, 0, 5);
    EXPECT_EQ(formats, (std::vector<FormatRun>{{0, 2, true, false}, {3, 4, true, false}, {4, 5, false, false}}));
    // The hole is no flip, since the text on both sides is bold; the one change of look is at 4,
    // where the plain "e" begins.
    EXPECT_EQ(_flips(U"abcde", formats), (std::vector<std::int64_t>{4}));
}

TEST(DocxLineEvidence, TrimNarrowsPastHorizontalWhiteSpaceAndLineFeeds) {
    // Four kinds of horizontal space precede the x at offset 4, and a line feed and a space follow
    // it, so what is left is 4-5.
    EXPECT_EQ(_trim(U" \t\u00A0\u3000x\n ", 0, 7), (std::pair<std::int64_t, std::int64_t>(4, 5)));
    // With nothing visible the start moves up to the end, giving an empty span at 4 instead of a
    // reversed one. The carriage return and the em space below are kept, so that span does not
    // shrink.
    EXPECT_EQ(_trim(U"  \n ", 0, 4), (std::pair<std::int64_t, std::int64_t>(4, 4)));
    EXPECT_EQ(_trim(U"\rx\u2003", 0, 3), (std::pair<std::int64_t, std::int64_t>(0, 3)));
}

TEST(DocxHeadOpportunities, BoundariesInTheirFixedOrder) {
    using V = std::vector<std::string>;
    // The limit of 40 code points applies to the trimmed label. With forty letters the colon at 41
    // still gives a label 0-40 and a body from 42, but the whole line, at 45, is too long for an
    // eol entry. One letter more and nothing is proposed.
    const std::string forty(40, 'a');
    const std::string fortyone(41, 'a');
    // The body start is the offset right after the boundary, before any space: the colon of "JOHN:
    // Hello there" is at 4, so it is 5. An eol entry takes the whole line as the label and leaves
    // an empty body. The case entry ends with the last uppercase token and keeps its punctuation,
    // hence "JOHN:" at 0-5.
    struct Case {
        std::string line;
        V expected;
    } cases[] = {
        {"JOHN: Hello there", {"0 colon 0-4>5 JOHN", "0 eol 0-17>17 JOHN: Hello there", "0 case 0-5>5 JOHN:"}},
        {"JOHN (angrily): Hello",
         {"0 colon 0-14>15 JOHN (angrily)", "0 bracket 0-4>5 JOHN", "0 eol 0-21>21 JOHN (angrily): Hello",
          "0 case 0-4>4 JOHN"}},
        {"(aside) JOHN: Hello", {"0 colon 0-12>13 (aside) JOHN", "0 eol 0-19>19 (aside) JOHN: Hello"}},
        {"(JOHN: aside) hello", {"0 eol 0-19>19 (JOHN: aside) hello", "0 case 0-6>6 (JOHN:"}},
        {"ANNA, hello", {"0 comma 0-4>5 ANNA", "0 eol 0-11>11 ANNA, hello", "0 case 0-5>5 ANNA,"}},
        {forty + " : hi", {"0 colon 0-40>42 " + forty}},
        {fortyone + ": hi", {}},
        {"123: hello", {"0 eol 0-10>10 123: hello"}},
        {"JOHN - hello", {"0 eol 0-12>12 JOHN - hello"}},
        {"JOHN 123 hello", {"0 eol 0-14>14 JOHN 123 hello"}},
        {"JOHN \xE7\xB4\x84\xE7\xBF\xB0 hello",
         {"0 eol 0-13>13 JOHN \xE7\xB4\x84\xE7\xBF\xB0 hello", "0 script 0-4>5 JOHN",
          "0 case 0-7>7 JOHN \xE7\xB4\x84\xE7\xBF\xB0", "0 eol 5-13>13 \xE7\xB4\x84\xE7\xBF\xB0 hello",
          "0 eol 8-13>13 hello"}},
        {"\xE7\xB4\x84\xE7\xBF\xB0 hello",
         {"0 eol 0-8>8 \xE7\xB4\x84\xE7\xBF\xB0 hello", "0 script 0-2>3 \xE7\xB4\x84\xE7\xBF\xB0",
          "0 eol 3-8>8 hello"}},
        {"MARY SMITH", {"0 eol 0-10>10 MARY SMITH"}},
        {"hello JOHN", {"0 eol 0-10>10 hello JOHN"}},
        {"\xC7\x85" "emal hi", {"0 eol 0-8>8 \xC7\x85" "emal hi"}},
        {"STRA\xE1\xBA\x9E" "E hallo", {"0 eol 0-12>12 STRA\xE1\xBA\x9E" "E hallo", "0 case 0-6>6 STRA\xE1\xBA\x9E" "E"}},
        // A full-width colon right before the script switch stays in the script label.
        {"ANNA\xEF\xBC\x9A\xE4\xBD\xA0\xE5\xA5\xBD",
         {"0 colon 0-4>5 ANNA", "0 eol 0-7>7 ANNA\xEF\xBC\x9A\xE4\xBD\xA0\xE5\xA5\xBD",
          "0 script 0-5>5 ANNA\xEF\xBC\x9A", "0 eol 5-7>7 \xE4\xBD\xA0\xE5\xA5\xBD"}},
    };
    // A change of script opens further starting points: in the line with JOHN, two ideographs and
    // hello, the runs at 5 and 8 each add an eol entry after those of the line start. A case entry
    // needs uppercase words at the start and something after them, so neither "MARY SMITH" nor
    // "hello JOHN" has one. The title-case digraph is not uppercase, while the capital sharp s is.
    for (const auto& c : cases) EXPECT_EQ(opportunities(c.line), c.expected) << c.line;
}

TEST(DocxHeadOpportunities, FlipsPerLineAndRepeatsSuppressed) {
    // Offsets belong to the paragraph and not to the line: the two leading spaces put JOHN at 2-6,
    // and the line feed at 11 puts MORE at 12. The line number, in contrast, runs on through the
    // whole document.
    const auto doc = parse(Pr(B("Hamlet") + T(" To be")) + Pr(T("  ") + B("JOHN") + T(" says\nMORE words")));
    auto facts = line_facts(doc);
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(opportunities(doc, facts),
              (std::vector<std::string>{"0 eol 0-12>12 Hamlet To be", "0 flip 0-6>6 Hamlet", "1 eol 2-11>11 JOHN says",
                                        "1 flip 2-6>6 JOHN", "1 case 2-6>6 JOHN", "2 eol 12-22>22 MORE words", "2 case 12-16>16 MORE"}));
    // Two flips that trim to one span record one opportunity, the first.
    facts[0].flips = {6, 7};
    const auto all = head_opportunities(doc, facts);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& o) { return o.boundary == "flip" && o.line == 0; }),
              1);
    // A cut at 7 would give the same label after trimming but a body start of 7, so the 6 shows
    // that the entry from the first flip was kept.
    EXPECT_EQ(all[1].body_start, 6);
    // A fact that names no block of the document.
    facts[0].ordinal = 99;
    // The altered fact has to fail loudly, because reading another paragraph's text with its
    // offsets would yield plausible but wrong labels.
    EXPECT_THROW(head_opportunities(doc, facts), std::out_of_range);
}

TEST(DocxLabelEvidence, AggregatesPerLabel) {
    // 20 line facts: ANNA with a colon on lines 0, 1 and 2; BOB alone on 3 before a speech line.
    std::string body = P("ANNA: Hello there, a long speech that goes on") + P("ANNA: Hello there, a long speech that differs") +
                       P("ANNA: Good night") + P("B.O B") + P("Reply line") + P("", SECTION) + P("B.O B");
    for (int i = 0; i < 14; ++i) body += P("x" + std::to_string(i) + " y");
    const auto doc = parse(body);
    const auto facts = line_facts(doc);
    // The count matters for the spread checked below: with 20 facts a tenth of the document is two
    // lines, so adding or removing a line in the body would move the borders.
    ASSERT_EQ(facts.size(), 20u);
    const auto opps = head_opportunities(doc, facts);
    const auto evidence = label_evidence(doc, facts, opps);
    ASSERT_GE(evidence.size(), 2u);
    EXPECT_EQ(evidence[0].first, U"ANNA");
    const LabelEvidence& anna = evidence[0].second;
    EXPECT_EQ(anna.lines, 3);
    EXPECT_EQ(anna.boundaries, (std::vector<std::pair<Boundary, std::int64_t>>{{"colon", 3}}));
    EXPECT_EQ(anna.distinct_bodies, 2);  // the two long bodies agree in their first 30 code points
    EXPECT_EQ(anna.spread, 2);           // lines 0 and 1 share a tenth, line 2 is in the next
    EXPECT_EQ(anna.sequences, 1);
    EXPECT_TRUE(anna.uppercase);
    EXPECT_EQ(anna.script, "alpha");
    EXPECT_FALSE(anna.terminal);
    const auto bob = std::find_if(evidence.begin(), evidence.end(), [](const auto& e) { return e.first == U"B.O B"; });
    ASSERT_NE(bob, evidence.end());
    EXPECT_EQ(bob->second.lines, 2);
    // The empty paragraph with the section break lies between the two lines, so the same label is
    // seen in sequence 0 and again in sequence 1.
    EXPECT_EQ(bob->second.sequences, 2);
    // Tokens are split at white space and not at the full stop, so "B.O" and "B" make two.
    EXPECT_EQ(bob->second.tokens, 2);
    EXPECT_TRUE(bob->second.uppercase);
    // Alone on its line: the body is the next line of its sequence, or empty across a sequence end.
    const auto alone = std::find_if(opps.begin(), opps.end(), [](const auto& o) { return o.label == U"B.O B"; });
    std::map<std::int64_t, std::u32string> texts;
    for (const auto& b : doc.blocks) texts[b.ordinal] = to_u32(b.text);
    EXPECT_EQ(_body(texts, facts, *alone), U"Reply line");
    // Searching from the back finds the later of the two lines, which is fact 5; the line after
    // it, "x0 y", opens the run of filler lines.
    const auto last = std::find_if(opps.rbegin(), opps.rend(), [](const auto& o) { return o.label == U"B.O B"; });
    EXPECT_EQ(last->line, 5);
    EXPECT_EQ(_body(texts, facts, *last), U"x0 y");  // same sequence: the next line
    EXPECT_TRUE(label_evidence(doc, facts, {}).empty());
    EXPECT_TRUE(label_evidence(doc, {}, {}).empty());
}

TEST(DocxLabelEvidence, BoundaryOrderLabelClassesAndEvents) {
    const auto doc = parse(P("ANNA: hi") + P("ANNA: ho"));
    const auto facts = line_facts(doc);
    // Builds an opportunity by hand. The line number fills both of the first two fields, which
    // fits a document with one line per paragraph. The end follows from the label's length, while
    // the body start is fixed at 4, just behind "ANNA", and does not matter for the other labels,
    // whose bodies are not checked.
    const auto op = [](std::int64_t line, std::int64_t start, const char* boundary, const std::u32string& label) {
        return HeadOpportunity{line, line, start, start + static_cast<std::int64_t>(label.size()), boundary, 4, label};
    };
    // Colon must come before flip in both rows. In the first row flip is seen first but counted
    // once against two, so the list does not simply keep the order of appearance; the second row
    // covers equal counts.
    const std::vector<std::pair<std::vector<const char*>, std::vector<std::pair<Boundary, std::int64_t>>>> orders = {
        {{"flip", "colon", "colon"}, {{"colon", 2}, {"flip", 1}}},
        {{"colon", "flip", "flip", "colon"}, {{"colon", 2}, {"flip", 2}}},
    };
    for (const auto& [kinds, expected] : orders) {
        std::vector<HeadOpportunity> opps;
        for (const char* k : kinds) opps.push_back(op(0, 0, k, U"ANNA"));
        EXPECT_EQ(label_evidence(doc, facts, opps)[0].second.boundaries, expected);
    }
    // One lowercase letter is enough to lose the uppercase flag, as "DR. WHo" shows, and
    // ideographs do not earn it because they have no case. Letters of both scripts make a label
    // mixed. An ellipsis at the end counts as terminal here, unlike in the search for inline turn
    // markers.
    struct Case {
        std::u32string label;
        const char* script;
        bool uppercase;
        std::int64_t tokens;
        bool terminal;
    } cases[] = {
        {U"DR. WHO", "alpha", true, 2, false},    {U"DR. WHo", "alpha", false, 2, false},
        {U"\u738B\u5927", "cjk", false, 1, false}, {U"Li\u738B", "mixed", false, 1, false},
        {U"WAIT\u2026", "alpha", true, 1, true},  {U"\u00DF", "alpha", false, 1, false},
    };
    for (const auto& c : cases) {
        const auto e = label_evidence(doc, facts, {op(0, 0, "eol", c.label)})[0].second;
        EXPECT_EQ(e.script, c.script) << to_utf8(c.label);
        EXPECT_EQ(e.uppercase, c.uppercase) << to_utf8(c.label);
        EXPECT_EQ(e.tokens, c.tokens) << to_utf8(c.label);
        EXPECT_EQ(e.terminal, c.terminal) << to_utf8(c.label);
    }
    // Digits carry no script, so a label without letters gets a value of its own instead of
    // falling into one of the letter classes.
    EXPECT_EQ(_label_script(U"123"), "none");
    // Events: one per label per line, in (line, start) order, keyed by script.
    const std::vector<HeadOpportunity> opps = {op(1, 0, "colon", U"ANNA"), op(0, 2, "colon", U"\u738B"),
                                               op(0, 0, "flip", U"ANNA"), op(0, 0, "colon", U"ANNA"),
                                               op(0, 0, "eol", U"OTHER")};
    using Events = std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::u32string>>>>;
    EXPECT_EQ(label_events(opps, {U"ANNA", U"\u738B"}),
              (Events{{"alpha", {{0, U"ANNA"}, {1, U"ANNA"}}}, {"cjk", {{0, U"\u738B"}}}}));
    EXPECT_TRUE(label_events({}, {U"ANNA"}).empty());
}
