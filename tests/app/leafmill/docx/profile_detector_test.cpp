/*
 * Checks the DOCX profile detector step by step, from the policy constants to the comparison of
 * finished hypotheses. A small document is turned into views, its non-blank paragraphs, and these
 * go to the builders of the separate, inline, packed, blank-scoped, paragraph-style and rival
 * layouts. The resulting cores are measured against gates and then compared in pairs. Events hold
 * plain pointers into the view vector, so the views must stay alive and in place as long as a core
 * or a measurement is used.
 */
#include "app/leafmill/docx/profile_detector.h"

#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/ir_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using namespace ir_fixture;
using leafmill::TextSpan;
using leafmill::text::to_utf8;
namespace v11 = leafmill::v11;

namespace {

// One paragraph per string, so list index, block index and view rank agree as long as no string is
// blank. A newline inside a string stays inside its paragraph, which the packed-paragraph test
// relies on.
DocumentIR doc_of(const std::vector<std::string>& paragraphs, const std::string& styles_xml = "") {
    std::string body;
    for (const auto& p : paragraphs) body += P(p);
    return parse(body, styles_xml);
}

const DocxHeuristicPolicy& H4 = DOCX_HEURISTIC_4;

// Label and speech in separate paragraphs, speech long enough to contrast.
std::vector<std::string> separate_script(int turns) {
    const char* names[] = {"HAMLET", "HORATIO", "OPHELIA"};
    std::vector<std::string> out;
    for (int i = 0; i < turns; ++i) {
        out.push_back(names[i % 3]);
        out.push_back("Speech number " + std::to_string(i) + " goes on for a while.");
    }
    return out;
}

// Renders an event as start and label, such as 2:HAMLET, so one list comparison checks which turns
// were found and in what order.
std::vector<std::string> starts_of(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::to_string(e.start()) + ":" + to_utf8(e.label_text));
    return out;
}

// The name must exist, since callers dereference the pointer at once. It leads into m: with a
// temporary measurement it is valid until the end of the full expression and must not be stored.
const GateEvidence* gate(const MeasuredCore& m, const std::string& name) {
    for (const auto& g : m.gates) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

}  // namespace

// Equality includes the revision name, so changing a copy and comparing it proves that nothing
// else differs: revision 4 is 3 under another name, and 5 is 4 with inline turns on. A field
// changed in one revision alone breaks the chain.
TEST(DocxHeuristicPolicy, RevisionsFormOneChain) {
    EXPECT_EQ(DOCX_HEURISTIC_4.revision, "docx-heuristic-4");
    DocxHeuristicPolicy renamed = DOCX_HEURISTIC_3;
    renamed.revision = "docx-heuristic-4";
    EXPECT_EQ(renamed, DOCX_HEURISTIC_4);
    EXPECT_NE(DOCX_HEURISTIC_3, DOCX_HEURISTIC_4);
    DocxHeuristicPolicy five = DOCX_HEURISTIC_4;
    five.revision = "docx-heuristic-5";
    five.inline_turns_enabled = true;
    EXPECT_EQ(five, DOCX_HEURISTIC_5);
    EXPECT_FALSE(DOCX_HEURISTIC_1.blank_scope_enabled);
    EXPECT_TRUE(DOCX_HEURISTIC_2.blank_scope_enabled);
    EXPECT_EQ(DOCX_HEURISTIC_2.optional_delimiter_classes.size(), 2u);
    EXPECT_EQ(DOCX_HEURISTIC_3.optional_delimiter_classes.size(), 3u);
    for (const auto* p : {&DOCX_HEURISTIC_1, &DOCX_HEURISTIC_2, &DOCX_HEURISTIC_3, &DOCX_HEURISTIC_4, &DOCX_HEURISTIC_5}) {
        EXPECT_EQ(p->inline_turns_min_packed_paragraphs, 3);
    }
}

// Block indices run over the whole document, ranks over the views, and segments rise at section
// and table borders. With tables left out, the views are blocks 1, 4, 5 and 8, and D is in segment
// 3 because the skipped cell still used up segment 2.
TEST(DocxProfileDetector, ViewsSegmentsAndBlanks) {
    const auto doc = parse(P("") + P("A") + P("") + P("") + P("B", SECTION) + P("C") + table({P("") + P("T")}) + P("D"));
    const auto [views, by_block] = _build_views(doc, false);
    std::vector<std::string> got;
    for (const auto& v : views) {
        got.push_back(to_utf8(v.text()) + std::to_string(v.block_index) + "/" + std::to_string(v.rank) + "s" +
                      std::to_string(v.segment) + (v.blank_before ? "b" : ""));
    }
    // The blank inside the left-out table does not mark D; the table still starts segments (one cell, one key).
    EXPECT_EQ(got, (std::vector<std::string>{"A1/0s0b", "B4/1s0b", "C5/2s1", "D8/3s3"}));
    EXPECT_EQ(by_block.at(5)->rank, 2);
    // The next view comes back as a pointer into the vector. A segment border gives null just as
    // the end does, which keeps a label from being paired with text across a section.
    EXPECT_EQ(_next_view(views, 0, 0), &views[1]);
    EXPECT_EQ(_next_view(views, 1, 0), nullptr);  // the section signal
    EXPECT_EQ(_next_view(views, 3, 4), nullptr);  // the last view
    const auto [with_tables, unused] = _build_views(doc);
    EXPECT_EQ(with_tables.size(), 5u);
    EXPECT_TRUE(with_tables[3].blank_before);  // the blank paragraph of the cell
    EXPECT_EQ(views[0].speaker_text(), U"A");
    EXPECT_FALSE(views[0].style_id());
}

// Each copy is reset from doc, so exactly one descriptor field is wrong per case. The lambda
// returns an empty text when nothing is thrown, which matches none of the expected messages.
// Options without a callback count as not cancelled.
TEST(DocxProfileDetector, InputChecksAndCancellation) {
    auto doc = doc_of({"A"});
    EXPECT_NO_THROW(_validate_input(doc, H4));
    const auto message = [&](const DocumentIR& d) {
        try {
            _validate_input(d, H4);
        } catch (const DocxProfileDetectorError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    auto other = doc;
    other.ir_version = "1";
    EXPECT_EQ(message(other), "unsupported DocxDocumentIR descriptor");
    other = doc;
    other.parser.version = "0.2.2";
    EXPECT_EQ(message(other), "unsupported DocxDocumentIR descriptor");
    other = doc;
    other.parser.fidelity_profile = "other";
    EXPECT_EQ(message(other), "unsupported DocxDocumentIR descriptor");
    EXPECT_NO_THROW(_cancel(DetectorOptions{}));
    EXPECT_NO_THROW(_cancel(DetectorOptions{[] { return false; }}));
    EXPECT_THROW(_cancel(DetectorOptions{[] { return true; }}), DocxProfileDetectorError);
}

// A label has 1 to 40 code points, no colon, line break or parenthesis, no closing full stop, and
// is not a bare number. The text is judged untrimmed: a full stop followed by a space passes, as
// does one in the middle of DR. WHO. The block adds a condition of its own, since a name in a
// numbered paragraph fails.
TEST(DocxProfileDetector, LabelShape) {
    const auto plain = parse(P("x")).blocks[0];
    const auto numbered = parse(P("x", NUMBERED)).blocks[0];
    struct Case {
        std::u32string text;
        bool ok;
    } cases[] = {
        {U"A", true},           {U"", false},            {std::u32string(40, U'a'), true}, {std::u32string(41, U'a'), false},
        {U"ANNA.", false},      {U"ANNA\u3002", false},  {U"ANNA,", true},                  {U"DR. WHO", true},
        {U"AN:NA", false},      {U"AN\uFF1ANA", false},  {U"ANNA (aside)", false},          {U"\u3010ANNA\u3011", false},
        {U"Jean-Luc", true},    {U"{ANNA}", true},       {U"1234", false},                  {U"1st", true},
        {U"\u5341\u4E8C", false}, {U"\u7B2C\u4E00", true}, {U"AN\nNA", false},              {U"AN\tNA", true},
        {U"ANNA. ", true},      {U"ANNA\uFF1B", false},  {U"ANNA\uFF0C", true},
    };
    for (const auto& c : cases) EXPECT_EQ(_label_shape(c.text, plain, H4), c.ok) << to_utf8(c.text);
    EXPECT_FALSE(_label_shape(U"ANNA", numbered, H4));
}

TEST(DocxProfileDetector, RunValuesLayoutAndContrast) {
    const auto doc = parse(Pr(B("Bold") + T(" ", "<w:b w:val=\"0\"/>") + B("more")) +
                           Pr(B("Bold") + T("plain", "<w:b w:val=\"0\"/>")) + Pr(B("Bold") + T("unset")) +
                           Pr(T("  ", "<w:b w:val=\"0\"/>")) + P("Centred", "<w:jc w:val=\"center\"/>") +
                           P("Indented", "<w:ind/>"));
    const auto& b = doc.blocks;
    // A span has a value only when its visible runs agree. Block 0 is bold over 0 to 9 because the
    // space at 4 has no vote. Block 1 mixes both values and block 2 leaves its second run unset,
    // so their full spans have none; nor has a blank or empty span.
    struct Case {
        std::size_t block;
        TextSpan span;
        std::optional<bool> value;
    } cases[] = {
        {0, {0, 4}, true},          {0, {0, 9}, true},  // white space never decides
        {1, {0, 9}, std::nullopt},  {1, {4, 9}, false}, {2, {0, 9}, std::nullopt},
        {3, {0, 2}, std::nullopt},  {0, {2, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_run_value(b[c.block], c.span, "bold"), c.value) << c.block << " " << c.span.start << "-" << c.span.end;
    }
    EXPECT_EQ(_layout_tuple(b[0]), (LayoutTuple{std::nullopt, std::nullopt, std::nullopt}));
    // An indent element without attributes yields a list of ten unset values, whereas a paragraph
    // without the element yields no list. The two therefore count as different layouts.
    EXPECT_EQ(std::get<1>(_layout_tuple(b[5])), (std::vector<std::optional<std::string>>(10)));

    const auto [views, unused] = _build_views(doc);
    const auto d = _direct_contrast(views[1], {0, 4}, views[1], {4, 9});
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (Differences{Difference{"bold", true, false}}));
    EXPECT_FALSE(_direct_contrast(views[2], {0, 4}, views[2], {4, 9}));  // an unset side never differs
    // Block 3 is blank and has no view, so views[4] is block 5, the paragraph with the empty
    // indent. The layout difference is the last entry of the list.
    const auto layout = _direct_contrast(views[4], views[4].span, views[2], views[2].span);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->back().name, "layout");

    // The body needs at least 12 code points and at least twice the label: a label of 3 asks for
    // 12 and not 6, a label of 8 asks for 16.
    struct Length {
        std::size_t label, body;
        bool ok;
    } lengths[] = {{3, 11, false}, {3, 12, true}, {8, 15, false}, {8, 16, true}, {0, 12, true}};
    for (const auto& l : lengths) {
        EXPECT_EQ(_length_contrast(std::u32string(l.label, U'a'), std::u32string(l.body, U'b'), H4), l.ok);
    }
}

// Pairs join a label paragraph to the one after it, and the core keeps those whose label recurs
// with different speech. The third HAMLET repeats the first text, so it is an occurrence and a
// contradiction at 4 but not an event, and contrast is counted for the two events alone.
TEST(DocxProfileDetector, SeparateLayout) {
    const auto doc = doc_of({"HAMLET", "To be or not to be, that is it.", "HAMLET", "Whether tis nobler in the mind.",
                             "HAMLET", "To be or not to be, that is it.", "Note.", "Ending words of the act here."});
    const auto [views, unused] = _build_views(doc);
    const auto pairs = _separate_pairs(views, H4);
    ASSERT_EQ(pairs.size(), 3u);  // "Note." ends in a full stop
    EXPECT_TRUE(pairs[0].length_contrast);
    const auto core = _separate_core(views, pairs, H4);
    ASSERT_TRUE(core);
    EXPECT_EQ(core->key, "separate");
    EXPECT_EQ(starts_of(core->events), (std::vector<std::string>{"0:HAMLET", "2:HAMLET"}));
    EXPECT_EQ(core->contradictions, (std::set<std::int64_t>{4}));  // the repeated body is not established
    ASSERT_TRUE(core->occurrence_events);
    EXPECT_EQ(core->occurrence_events->size(), 3u);
    EXPECT_EQ(core->contrast_count, 2);
    EXPECT_EQ(core->events[0].body_spans.size(), 1u);  // the next label paragraph stops the walk

    // Six styled speech paragraphs: the walk takes four.
    std::string body = P("HAMLET") + P("First speech paragraph here.", style("Sp"));
    // The first label has six speech paragraphs in one style, so neither a change of style nor the
    // next label explains a stop after four; that is the length limit of the walk.
    for (int i = 0; i < 5; ++i) body += P("More speech " + std::to_string(i) + " here.", style("Sp"));
    body += P("HAMLET") + P("Second speech paragraph.", style("Sp"));
    const auto long_doc = parse(body, styles({"Sp"}));
    const auto [long_views, u2] = _build_views(long_doc);
    const auto long_core = _separate_core(long_views, _separate_pairs(long_views, H4), H4);
    ASSERT_TRUE(long_core);
    EXPECT_EQ(long_core->events[0].body_spans.size(), 4u);

    // The same body twice only: no layout.
    const auto same = doc_of({"HAMLET", "Same words every time here.", "HAMLET", "Same words every time here."});
    // Two pairs with equal text amount to one distinct speech, which does not establish the label.
    const auto [same_views, u3] = _build_views(same);
    EXPECT_FALSE(_separate_core(same_views, _separate_pairs(same_views, H4), H4));
}

// Records look like inline turns but repeat a cycle of different keys with short values. The
// search takes the raw inline matches, so it does not depend on a core having been formed. Three
// full cycles are needed: 3 cycles give 6 paragraphs, 5 give 10, and 2 give none.
TEST(DocxProfileDetector, RecordParagraphs) {
    const auto records = [](int cycles, const std::string& second_key = "Role", const std::string& second_value = "Lead") {
        std::vector<std::string> paragraphs;
        for (int i = 0; i < cycles; ++i) {
            paragraphs.push_back("Name: Person " + std::to_string(i));
            paragraphs.push_back(second_key + ": " + second_value);
        }
        const auto doc = doc_of(paragraphs);
        const auto [views, unused] = _build_views(doc);
        return _record_paragraphs(views, _inline_core(views, H4).raw, H4).size();
    };
    EXPECT_EQ(records(3), 6u);
    EXPECT_EQ(records(2), 0u);
    EXPECT_EQ(records(5), 10u);
    // A key of 21 code points: a value of 40 neither contrasts nor is too long; 41 is too long.
    const std::string key(21, 'K');
    // A key of 21 asks for 42 code points before a value contrasts, so neither 40 nor 41 does. The
    // change between them comes from the value limit of 40 alone.
    EXPECT_EQ(records(3, key, std::string(40, 'x')), 6u);
    EXPECT_EQ(records(3, key, std::string(41, 'x')), 0u);
    // This value has 38 code points and is within the limit, but the key Role asks for just 12, so
    // it contrasts like speech and the cycle no longer counts as records.
    EXPECT_EQ(records(3, "Role", "This value is long enough to contrast."), 0u);
    const auto same_key = doc_of({"Name: a", "Name: b", "Name: c", "Name: d", "Name: e", "Name: f"});
    const auto [views, unused] = _build_views(same_key);
    EXPECT_TRUE(_record_paragraphs(views, _inline_core(views, H4).raw, H4).empty());
}

// Matches are grouped by label, and a label needs two different texts to form events. ANNA has
// three lines with two texts, BORIS two with two, CARL one: that makes 4 events and 3 + 2 = 5
// occurrences. The raw matches still hold CARL and the repeat.
TEST(DocxProfileDetector, InlineLayout) {
    const auto doc = doc_of({"ANNA: Hello there my friend.", "BORIS: Good day to you all.", "ANNA: Fine weather now.",
                             "BORIS: Another thing entirely.", "CARL: Only once here.", "Site: //example.org",
                             "ANNA: Hello there my friend."});
    const auto [views, unused] = _build_views(doc);
    const auto result = _inline_core(views, H4);
    ASSERT_TRUE(result.core);
    // Bucket order, then view order: ANNA's events first.
    EXPECT_EQ(starts_of(result.core->events), (std::vector<std::string>{"0:ANNA", "2:ANNA", "1:BORIS", "3:BORIS"}));
    EXPECT_EQ(result.raw.size(), 6u);  // the web address has no entry
    EXPECT_FALSE(result.raw.count(5));
    // ANNA's repeated text yields no second event but a third occurrence; CARL occurs once.
    ASSERT_TRUE(result.core->occurrence_events);
    EXPECT_EQ(result.core->occurrence_events->size(), 5u);
    EXPECT_EQ(result.core->contrast_count, 4);
    EXPECT_TRUE(result.core->contradictions.empty());
}

// Turns are cut out of a paragraph at its labelled lines. Three paragraphs with two labels each
// give 6 turns, and the unlabelled third line joins the text of BORIS, newline included. The
// policy asks for three packed paragraphs, so two of them yield no core.
TEST(DocxProfileDetector, PackedParagraphsAndInlineTurns) {
    std::vector<std::string> paragraphs;
    for (int i = 0; i < 3; ++i) {
        paragraphs.push_back("ANNA: Hello number " + std::to_string(i) + " to all.\nBORIS: Reply number " +
                             std::to_string(i) + " given.\nand more of it");
    }
    paragraphs.push_back("Unlabelled continuation text.");
    const auto doc = doc_of(paragraphs);
    const auto [views, unused] = _build_views(doc);
    EXPECT_EQ(_packed_inline_blocks(views, H4), (std::set<std::int64_t>{0, 1, 2}));
    const auto core = _inline_turns_core(views, DOCX_HEURISTIC_5, {});
    ASSERT_TRUE(core);
    EXPECT_EQ(core->events.size(), 6u);
    // The second line's turn takes the third line and the next paragraph's continuation only at the end.
    const Event& last = core->events.back();
    EXPECT_EQ(last.body_values.size(), 2u);
    EXPECT_EQ(last.body_values.back(), U"Unlabelled continuation text.");
    EXPECT_EQ(core->events[1].body_values.front(), U"Reply number 0 given.\nand more of it");
    // Only two packed paragraphs: absent.
    const auto two = doc_of({paragraphs[0], paragraphs[1]});
    const auto [two_views, u2] = _build_views(two);
    EXPECT_FALSE(_inline_turns_core(two_views, DOCX_HEURISTIC_5, {}));
    // A record block closes the turn and is the contradiction set.
    const auto with_record = _inline_turns_core(views, DOCX_HEURISTIC_5, {3});
    // Marking block 3 as a record takes that paragraph away from the last turn, which is left with
    // one body span instead of two.
    ASSERT_TRUE(with_record);
    EXPECT_EQ(with_record->contradictions, (std::set<std::int64_t>{3}));
    EXPECT_EQ(with_record->events.back().body_values.size(), 1u);
}

// Blocks 0, 3, 6 and 10 open the four turns; the first needs no blank line before it, so there are
// three boundaries. Blocks 1, 4, 8 and 11 are the continuations. Block 7 looks like a turn but
// follows no blank, so it counts against the layout, and the turn of block 6 still runs on to
// block 8.
TEST(DocxProfileDetector, BlankScopedInlineTurns) {
    const auto doc = parse(P("ANNA: Hello there.") + P("More from Anna.") + P("") + P("BORIS: Good day.") +
                           P("More from Boris.") + P("") + P("ANNA: Again.") + P("ANNA: Too soon.") + P("Still Anna.") +
                           P("") + P("BORIS: Bye.") + P("Last words."));
    const auto [views, unused] = _build_views(doc);
    const auto inline_result = _inline_core(views, H4);
    const auto core = _inline_blank_scope_core(views, inline_result.raw, inline_result.excluded, H4);
    ASSERT_TRUE(core);
    EXPECT_EQ(core->events.size(), 4u);
    EXPECT_EQ(core->scope_boundaries, 3);
    EXPECT_EQ(core->scope_continuation_paragraphs, 4);
    EXPECT_EQ(core->contradictions, (std::set<std::int64_t>{7}));  // a candidate before any blank line
    EXPECT_EQ(core->events[2].body_values.back(), U"Still Anna.");
}

// A candidate pairs speaker styles with a dialogue style, and an audit asks how many uses of a
// style fit its role. SpA or SpB alone explains 3 of the 6 Dl paragraphs, both together 6 of 6.
// The surviving core carries one audit for each of the three styles.
TEST(DocxProfileDetector, StylePairs) {
    std::string body;
    for (int i = 0; i < 3; ++i) {
        body += P(i % 2 ? "BORIS" : "ANNA", style("SpA")) + P("Speech " + std::to_string(i) + ".", style("Dl"));
        body += P("CARL", style("SpB")) + P("Other speech " + std::to_string(i) + ".", style("Dl"));
    }
    const auto doc = parse(body, styles({"SpA", "SpB", "Dl"}));
    const auto [views, unused] = _build_views(doc);
    const auto cores = _style_cores(views, _separate_pairs(views, H4), H4);
    std::vector<std::string> keys;
    for (const auto& c : cores) keys.push_back(c.key);
    // The single pairs fail the dialogue audit (half the Dl paragraphs follow the other speaker style);
    // the merged candidate passes.
    EXPECT_EQ(keys, (std::vector<std::string>{"word_style:SpA,SpB->Dl"}));
    ASSERT_EQ(cores.size(), 1u);
    EXPECT_EQ(cores[0].events.size(), 6u);
    EXPECT_EQ(cores[0].style_audits.size(), 3u);
    EXPECT_EQ(cores[0].style_audits[2], (StyleUseAudit{"Dl", "dialogue", 6, 6, true}));
}

TEST(DocxProfileDetector, MeasurementGates) {
    // Covered length counts a position once: touching spans give 9, the overlap of 0-5 with 3-8
    // gives 8, nested or repeated spans add nothing, and a gap is left out.
    struct Merge {
        std::vector<TextSpan> spans;
        std::int64_t covered;
    } merges[] = {{{}, 0}, {{{0, 5}, {5, 9}}, 9}, {{{0, 5}, {3, 8}}, 8}, {{{0, 2}, {4, 6}}, 4}, {{{2, 6}, {2, 6}}, 4},
                  {{{0, 10}, {2, 3}}, 10}};
    for (const auto& m : merges) EXPECT_EQ(_merge_spans(m.spans), m.covered);

    const auto doc = doc_of(separate_script(6));
    const auto [views, unused] = _build_views(doc);
    const auto core = _separate_core(views, _separate_pairs(views, H4), H4);
    ASSERT_TRUE(core);
    std::int64_t t = 0;
    for (const auto& v : views) t += v.span.end - v.span.start;
    const auto m = _measure(*core, views, static_cast<std::int64_t>(views.size()), t, H4);
    EXPECT_TRUE(m.supported());
    // Six turns of a label and a speech give e = 6 and p = 12. The twelve paragraphs fall into
    // three bands of four, each with 2 events and 4 supported paragraphs, so the support is spread
    // over the whole document.
    EXPECT_EQ(m.e, 6);
    EXPECT_EQ(m.p, 12);
    EXPECT_EQ(m.band_events, (std::vector<std::int64_t>{2, 2, 2}));
    EXPECT_EQ(m.band_support, (std::vector<std::int64_t>{4, 4, 4}));
    // Failing reach only: still locally coherent.
    const auto far = _measure(*core, views, 100, t, H4);
    // The paragraph total is an argument, so passing 100 makes the same core support 12 in 100.
    // Local coherence leaves reach out, which lets the detector tell a layout that is too small
    // from none.
    EXPECT_FALSE(gate(far, "reach")->passed);
    EXPECT_TRUE(far.locally_coherent());
    EXPECT_FALSE(far.supported());
    // Two events fail repetition.
    Core two = *core;
    two.events.resize(2);
    EXPECT_FALSE(gate(_measure(two, views, 12, t, H4), "repetition")->passed);
    // Contradictions: nine supported against one passes, eight against one fails.
    Core contradicted = *core;
    // Six turns set 12 supported paragraphs against this one contradiction, and the gate passes;
    // cut to four turns, the same contradiction stands against 8 and the gate fails. Block 99 is
    // not in the document: the size of the set is what matters here.
    contradicted.contradictions = {99};
    EXPECT_TRUE(gate(_measure(contradicted, views, 12, t, H4), "contradictions")->passed);
    contradicted.events.resize(4);  // 8 supported paragraphs
    EXPECT_FALSE(gate(_measure(contradicted, views, 12, t, H4), "contradictions")->passed);
    // A failed audit fails style_audit.
    Core audited = *core;
    audited.style_audits = {StyleUseAudit{"S", "speaker", 3, 2, false}};
    EXPECT_FALSE(_measure(audited, views, 12, t, H4).locally_coherent());
}

TEST(DocxProfileDetector, OtherSeparatorMatches) {
    // The split falls at the first separator that has a label before it and text after it, so A -
    // B - C gives A and B - C. A dash must be followed by white space, which spares the hyphen in
    // Jean-Luc, but needs none before it. A run of tabs counts as one, and a dash inside an
    // unclosed parenthesis does not split.
    struct Case {
        std::u32string text;
        std::string separator;
        std::optional<std::pair<std::u32string, std::u32string>> expected;
    } cases[] = {
        {U"Jean-Luc \u2013 Hello there, my friend", "DASH", std::pair(U"Jean-Luc", U"Hello there, my friend")},
        {U"HAMLET\u2013to be", "DASH", std::nullopt},
        {U"HAMLET\u2013 to be", "DASH", std::pair(U"HAMLET", U"to be")},
        {U"\u2013 Hello", "DASH", std::nullopt},
        {U"HAMLET \u2013", "DASH", std::nullopt},
        {U"A - B - C", "DASH", std::pair(U"A", U"B - C")},
        {U"HAMLET\t\tTo be", "TAB", std::pair(U"HAMLET", U"To be")},
        {U"\tHAMLET", "TAB", std::nullopt},
        {U"HAMLET (aside) \u2013 To be", "DASH", std::pair(U"HAMLET", U"To be")},
        {U"HAMLET (a \u2013 b", "DASH", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = _match_other_separator(c.text, c.separator);
        ASSERT_EQ(m.has_value(), c.expected.has_value()) << to_utf8(c.text);
        if (!m) continue;
        EXPECT_EQ(std::get<0>(*m), c.expected->first);
        EXPECT_EQ(std::get<1>(*m), c.expected->second);
    }
    const auto aside = _match_other_separator(U"HAMLET (aside) \u2013 To be", "DASH");
    // The aside is dropped from the label text but stays in the label span: HAMLET (aside) covers
    // 0 to 14, and after space, dash and space the speech covers 17 to 22.
    EXPECT_EQ(std::get<2>(*aside), (TextSpan{0, 14}));
    EXPECT_EQ(std::get<3>(*aside), (TextSpan{17, 22}));
}

// These layouts are collected as evidence against another layout. Four dash turns from two
// speakers are enough and two turns are not, while a tab after a lone letter is taken for a
// bullet. The cross-cell form joins a label to the speech in the neighbouring cell.
TEST(DocxProfileDetector, UnsupportedRivals) {
    const auto rivals = [](const std::vector<std::string>& paragraphs) {
        const auto doc = doc_of(paragraphs);
        const auto [views, unused] = _build_views(doc);
        std::vector<std::string> keys;
        for (const auto& r : _unsupported_rivals(views, H4)) keys.push_back(r.key + "/" + std::to_string(r.events.size()));
        return keys;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(rivals({"HAMLET \xE2\x80\x93 To be or not to be, that.", "HAMLET \xE2\x80\x93 Whether tis nobler still.",
                      "OPHELIA \xE2\x80\x93 Good my lord, how now.", "OPHELIA \xE2\x80\x93 My lord, I have remembrances."}),
              V{"unsupported:dash/4"});
    EXPECT_EQ(rivals({"HAMLET \xE2\x80\x93 To be or not to be, that.", "HAMLET \xE2\x80\x93 Whether tis nobler still."}),
              V{});  // two events only
    EXPECT_EQ(rivals({"a\tExit one.", "a\tExit two.", "a\tExit three."}), V{});  // bullet-like tabs
    // Label in one cell, speech in the next.
    std::string cells;
    for (int i = 0; i < 3; ++i) cells += table({P("HAMLET"), P("A long speech in the next cell " + std::to_string(i))});
    const auto doc = parse(cells);
    const auto [views, unused] = _build_views(doc);
    const auto cross = _unsupported_rivals(views, H4);
    ASSERT_EQ(cross.size(), 1u);
    EXPECT_EQ(cross[0].key, "unsupported:cross_cell");
    EXPECT_EQ(cross[0].events.size(), 3u);
}

// Hypotheses that read the same turns in compatible ways must not block each other. One set of
// events is reused under changed kinds to test that relation, then the comparison figures, and
// last the competition gate that depends on them.
TEST(DocxProfileDetector, RefinementAndComparison) {
    const auto doc = doc_of(separate_script(6));
    const auto [views, unused] = _build_views(doc);
    const auto core = *_separate_core(views, _separate_pairs(views, H4), H4);
    const auto measured = _measure(core, views, 12, 100, H4);
    Core style = core;
    style.kind = "word_style";
    style.key = "word_style:a->b";
    style.occurrence_events.reset();
    const auto style_measured = _measure(style, views, 12, 100, H4);
    EXPECT_TRUE(_style_refinement(measured, style_measured));
    EXPECT_TRUE(_style_refinement(style_measured, measured));  // symmetric
    EXPECT_TRUE(_compatible_refinement(measured, style_measured));
    EXPECT_FALSE(_compatible_refinement(measured, measured));  // one kind twice
    // Blank scope starts inside the inline starts.
    Core inline_core = core;
    inline_core.kind = "inline";
    Core scope = core;
    scope.kind = "inline_blank_scope";
    scope.events = {core.events[1], core.events[3]};
    EXPECT_TRUE(_inline_scope_refinement(_measure(inline_core, views, 12, 100, H4), _measure(scope, views, 12, 100, H4)));
    // An empty set of starts lies inside any other, but a scope without events is still refused.
    scope.events.clear();
    EXPECT_FALSE(_inline_scope_refinement(_measure(inline_core, views, 12, 100, H4), _measure(scope, views, 12, 100, H4)));

    // For a compatible pair the figures stay at zero without being counted. The next call does
    // count, and finds nothing because both sides have the same events.
    const auto compatible = _comparison(measured, "x", style.events, views, H4, true);
    EXPECT_EQ(compatible, (ComparisonEvidence{"separate", "x", true, false, 0, 0, 0, 0}));
    const auto same = _comparison(measured, "x", core.events, views, H4, false);
    EXPECT_FALSE(same.material);
    EXPECT_EQ(same.exclusive_event_starts, 0);
    // A rival with other starts and no bodies: every start exclusive, material.
    std::vector<Event> rival = {core.events[0], core.events[1], core.events[2]};
    // Each label moves onto its speech paragraph before the bodies are cleared, since the new view
    // is read from them. The three starts now fall on odd paragraphs and match none of the six
    // even ones, so 3 + 6 = 9 starts are exclusive.
    for (auto& e : rival) {
        e.label_view = e.body_spans.front().first;
        e.body_spans.clear();
    }
    const auto other = _comparison(measured, "unsupported:dash", rival, views, H4, false);
    EXPECT_TRUE(other.material);
    EXPECT_EQ(other.exclusive_event_starts, 9);
    rival.pop_back();  // two events are never material
    EXPECT_FALSE(_comparison(measured, "unsupported:dash", rival, views, H4, false).material);

    // Competition fails for a hypothesis named by a material comparison on either side.
    const auto evidence = _core_evidence(measured, {other});
    EXPECT_EQ(evidence.gates.size(), 6u);
    EXPECT_FALSE(evidence.gates.back().passed);
    EXPECT_TRUE(_core_evidence(measured, {}).gates.back().passed);
    ComparisonEvidence right_side = other;
    right_side.left = "inline";
    right_side.right = "separate";
    EXPECT_FALSE(_core_evidence(measured, {right_side}).gates.back().passed);
    EXPECT_EQ(evidence.occurrences.size(), core.occurrence_events->size());
    EXPECT_EQ(evidence.events[0].label.block_id, doc.blocks[0].id);
}

// Each relation says yes only for its own pair of kinds and only when the turns agree; swapping never matters.
TEST(DocxProfileDetector, RefinementRelationsSayNoWhereTheTurnsDisagree) {
    const auto doc = doc_of(separate_script(6));
    const auto [views, unused] = _build_views(doc);
    const auto core = *_separate_core(views, _separate_pairs(views, H4), H4);
    const std::vector<Event>& all = core.events;  // labels in even paragraphs, bodies in the odd ones
    // Occurrence events are cleared because they describe the turns of the original core and not
    // the events passed in.
    const auto hypothesis = [&](const std::string& kind, std::vector<Event> events) {
        Core c = core;
        c.kind = kind;
        c.key = kind;
        c.events = std::move(events);
        c.occurrence_events.reset();
        return _measure(c, views, 12, 100, H4);
    };
    // The variants are copies that each break one thing: a label span one code point longer, a
    // start on a speech paragraph, labels shifted one paragraph on, and a first body in another
    // paragraph. They share the views, so only pointers and spans differ.
    std::vector<Event> longer_label = all;
    longer_label[2].label_span.end += 1;
    std::vector<Event> moved_start = {all[0], all[1]};
    moved_start[1].label_view = &views[5];  // starts where the inline hypothesis has no turn
    std::vector<Event> other_labels = all;
    for (auto& e : other_labels) e.label_view = &views[static_cast<std::size_t>(e.label_view->rank) + 1];
    std::vector<Event> other_body = all;
    other_body[1].body_spans.front().first = &views[5];
    struct Case {
        std::string name;
        MeasuredCore left, right;
        bool compatible;
    };
    // Empty sides go different ways: inline without events agrees with inline turns, as no label
    // is missing among the markers, but an empty blank scope is refused. For styles only the
    // common labels are compared, so two of six turns with equal bodies are enough.
    const std::vector<Case> cases{
        {"inline labels all turn markers", hypothesis("inline", all), hypothesis("inline_turns", all), true},
        {"inline label longer than the marker", hypothesis("inline", longer_label), hypothesis("inline_turns", all),
         false},
        {"inline label missing among the markers", hypothesis("inline", all),
         hypothesis("inline_turns", {all[0], all[1]}), false},
        {"inline without events", hypothesis("inline", {}), hypothesis("inline_turns", all), true},
        {"blank scope inside the inline starts", hypothesis("inline_blank_scope", {all[1], all[3]}),
         hypothesis("inline", all), true},
        {"blank scope without events", hypothesis("inline_blank_scope", {}), hypothesis("inline", all), false},
        {"blank scope start outside the inline starts", hypothesis("inline_blank_scope", moved_start),
         hypothesis("inline", all), false},
        {"style with the same bodies", hypothesis("separate", all), hypothesis("word_style", {all[0], all[4]}), true},
        {"style without a common label", hypothesis("separate", all), hypothesis("word_style", other_labels), false},
        {"style with one other first body", hypothesis("separate", all), hypothesis("word_style", other_body), false},
        {"separate against inline", hypothesis("separate", all), hypothesis("inline", all), false},
        {"two word styles", hypothesis("word_style", all), hypothesis("word_style", all), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_compatible_refinement(c.left, c.right), c.compatible) << c.name;
        EXPECT_EQ(_compatible_refinement(c.right, c.left), c.compatible) << c.name << " (swapped)";
    }
}

TEST(DocxProfileDetector, ComparisonCountsBodiesAndWindows) {
    std::vector<std::string> paragraphs;
    for (int i = 0; i < 4; ++i) paragraphs.push_back(std::string(100, static_cast<char>('a' + i)));
    const auto doc = doc_of(paragraphs);
    const auto [views, unused] = _build_views(doc);
    const auto event = [&](int label, int body, std::int64_t start, std::int64_t end) {
        return Event{"following", &views[label], {0, 1}, {{&views[body], {start, end}}}, U"X", {U"x"}, true};
    };
    Core left{"separate", "separate", {event(0, 1, 0, 50), event(2, 3, 0, 30)}, {}, 2};
    const auto measured = _measure(left, views, 4, 400, H4);
    // Same starts; paragraph 1 covered 50 against 80 (exclusive, 80), paragraph 3 30 against 30 elsewhere (not).
    const std::vector<Event> rival = {event(0, 1, 0, 80), event(2, 3, 50, 80), event(2, 3, 60, 70)};
    // In paragraph 3 the rival's spans 50-80 and 60-70 merge to 30, equal in length to 0-30 on the
    // left, so nothing counts although the text differs. In paragraph 1 the lengths 50 and 80
    // differ, and the larger one counts in full, not the difference of 30.
    const auto c = _comparison(measured, "word_style:a->b", rival, views, H4, false);
    EXPECT_EQ(c.exclusive_event_starts, 0);
    EXPECT_EQ(c.exclusive_body_codepoints, 80);
    EXPECT_EQ(c.max_window_exclusive_events, 0);
    EXPECT_EQ(c.max_window_exclusive_paragraphs, 1);
    // 5 x 80 >= 400: the exclusive body reaches a fifth of the text.
    EXPECT_TRUE(c.material);
    // One more code point of total text puts 5 x 80 = 400 below 401, and no other measure is large
    // enough to make the comparison material.
    const auto less = _comparison(_measure(left, views, 4, 401, H4), "word_style:a->b", rival, views, H4, false);
    EXPECT_FALSE(less.material);
}

// Six exclusive turns are material when they fall within twenty paragraphs, not when they spread over twenty-one.
TEST(DocxProfileDetector, ComparisonWindowSpansTwentyParagraphs) {
    std::vector<std::string> paragraphs;
    for (int i = 0; i < 80; ++i) paragraphs.push_back("Paragraph " + std::to_string(i) + " of the play.");
    const auto doc = doc_of(paragraphs);
    const auto [views, unused] = _build_views(doc);
    const auto event = [&](std::size_t label, std::optional<std::size_t> body) {
        Event e{"following", &views[label], {0, 1}, {}, U"X", {U"x"}, true};
        if (body) e.body_spans.push_back({&views[*body], {0, 5}});
        return e;
    };
    // Forty shared turns keep the exclusive share of starts and of text small.
    std::vector<Event> shared;
    for (std::size_t i = 40; i < 80; ++i) shared.push_back(event(i, std::nullopt));
    // The assumed text length of 100000 keeps the six bodies of five code points, 30 in all, from
    // mattering, so the window decides.
    const auto measured = _measure(Core{"separate", "separate", shared, {}, 0}, views, 80, 100000, H4);
    struct Case {
        std::size_t last_start;  // five turns at 0, 4, ..., 16, then one more
        bool material;
    };
    for (const auto& c : {Case{19, true}, Case{20, false}}) {
        // The extra turns start at 0, 4, 8, 12, 16 and then 19 or 20. Paragraphs 0 to 19 are
        // twenty and hold six starts; 0 to 20 are twenty-one, so the fullest window holds five.
        // Six exclusive starts among 46 are too small a share to be material by themselves.
        std::vector<Event> rival = shared;
        for (std::size_t start : {std::size_t{0}, std::size_t{4}, std::size_t{8}, std::size_t{12}, std::size_t{16},
                                  c.last_start})
            rival.push_back(event(start, start + 1));
        const auto comparison = _comparison(measured, "word_style:a->b", rival, views, H4, false);
        EXPECT_EQ(comparison.exclusive_event_starts, 6) << c.last_start;
        EXPECT_EQ(comparison.material, c.material) << c.last_start;
        EXPECT_EQ(comparison.max_window_exclusive_events, c.material ? 6 : 5) << c.last_start;
    }
}
