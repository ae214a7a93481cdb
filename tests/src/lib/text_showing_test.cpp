// Text state, text positioning, code decoding and glyph geometry.
#include <gtest/gtest.h>

#include "src/inkwalker_packets.h"

namespace inkwalker_test {
namespace {

// Holds copies, so the results can be checked after the handle is gone.
struct Outcome {
    std::string error;
    std::vector<Event> events;
    std::vector<PositionEvent> positions;
};

// The default trace value of 0 turns tracing off and is not a limit of zero records; otherwise the
// untraced contents below would fail at their first operator.
Outcome run(const FontSpec& font, const std::string& content, std::uint32_t trace = 0,
        const Matrix& page = IDENTITY) {
    Handle h;
    h.font(font);
    inkwalker::engine_trace_config(h.get(), trace);
    Outcome r;
    if (h.page({text_scope(content)}, page) < 0) r.error = h.error();
    r.events = h.events();
    r.positions = h.positions();
    return r;
}

// The first byte decides the width: 00 to 7F is a code of its own, while 81 can only begin a
// two-byte code. One code of each width is mapped, so <41> gives 100 and <8140> gives 200, and the
// rest of both ranges is valid but unmapped.
FontSpec mode0_font() {
    FontSpec f;
    f.mode = 0;
    f.ranges = {{1, 0x00, 0x7F}, {2, 0x8000, 0xFFFF}};
    f.codes = {{1, 0x41, 100}, {2, 0x8140, 200}};
    return f;
}

TEST(TextShowing, EmptyStringNeedsAFontButCountsAsAShow) {
    EXPECT_EQ(run(FontSpec{}, "() Tj").error, "missing_font");
    EXPECT_EQ(run(FontSpec{}, "[] TJ").error, "missing_font");
    const Outcome r = run(FontSpec{}, "/F1 1 Tf () Tj [] TJ (A) Tj");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.events.size(), 1u);
    // The empty string was show 0 and the empty array show 1. Neither made an event, but both
    // advanced the counter.
    EXPECT_EQ(r.events[0].show, 2u);
}

TEST(TextShowing, TwoByteFontWithAnOddByte) {
    FontSpec f;
    f.mode = 2;
    // The bytes 01 02 form the code 0x0102, high byte first. The single 03 left at the end still
    // makes an event: its code and cid are 0, while raw keeps the byte and start and end cover
    // just that one.
    const Outcome r = run(f, "/F1 1 Tf <010203> Tj");
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].code, 0x0102u);
    EXPECT_EQ(r.events[0].cid, 0x0102u);
    EXPECT_EQ(r.events[0].raw, 0x0102u);
    EXPECT_EQ(r.events[0].end, 2u);
    EXPECT_EQ(r.events[1].code, 0u);
    EXPECT_EQ(r.events[1].cid, 0u);
    EXPECT_EQ(r.events[1].raw, 3u);
    EXPECT_EQ(r.events[1].start, 2u);
    EXPECT_EQ(r.events[1].end, 3u);
}

TEST(TextShowing, CodeSpaceDecoding) {
    const Outcome r = run(mode0_font(), "/F1 1 Tf <418140> Tj");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].cid, 100u);
    EXPECT_EQ(r.events[1].code, 0x8140u);
    EXPECT_EQ(r.events[1].cid, 200u);
    EXPECT_EQ(r.events[1].raw, 0x8140u);
    EXPECT_EQ(r.events[1].start, 1u);
    EXPECT_EQ(run(mode0_font(), "/F1 1 Tf <42> Tj").error, "unmapped_encoding");
    EXPECT_EQ(run(mode0_font(), "/F1 1 Tf <4181> Tj").error, "unmapped_encoding");
    FontSpec empty;
    empty.mode = 0;
    EXPECT_EQ(run(empty, "/F1 1 Tf <41> Tj").error, "unmapped_encoding");
    // Without ranges, a miss at every width up to 4 is unmapped.
    FontSpec wide;
    wide.mode = 0;
    wide.codes = {{4, 0x01020304, 5}};
    EXPECT_EQ(run(wide, "/F1 1 Tf <01020304> Tj").events.at(0).cid, 5u);
    // The first four bytes match the only entry, and the fifth is left alone with no entry for it.
    EXPECT_EQ(run(wide, "/F1 1 Tf <0102030405> Tj").error, "unmapped_encoding");
}

TEST(TextShowing, WordSpacingOnlyForTheOneByteSpace) {
    FontSpec one;
    const Outcome r1 = run(one, "/F1 10 Tf 3 Tw ( A) Tj");
    ASSERT_EQ(r1.events.size(), 2u);
    // A space moves by 500/1000 x 10 = 5 and then by the word spacing of 3. In the two-byte font
    // the code 0x0020 has the same number but gets no word spacing, so the second glyph stays at
    // 5.
    EXPECT_FLOAT_EQ(r1.events[1].matrix[4], 5 + 3);
    FontSpec two;
    two.mode = 2;
    const Outcome r2 = run(two, "/F1 10 Tf 3 Tw <00200041> Tj");
    ASSERT_EQ(r2.events.size(), 2u);
    EXPECT_FLOAT_EQ(r2.events[1].matrix[4], 5);
}

TEST(TextShowing, AdvanceWithSpacingAndTheLineMatrixStays) {
    const Outcome r = run(FontSpec{}, "BT /F1 10 Tf 1 Tc (AB) Tj (C) Tj ET", 100);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_FLOAT_EQ(r.events[1].matrix[4], 6);
    EXPECT_FLOAT_EQ(r.events[2].matrix[4], 12);
    const PositionEvent& tj = r.positions[3];
    EXPECT_FLOAT_EQ(tj.after[4], 12);
    // Showing text moves the text matrix by (5 + 1) x 2 = 12 but not the line matrix. T* and Td
    // start from the line matrix, so they would be off if showing moved it too.
    EXPECT_FLOAT_EQ(tj.line_after[4], 0);
}

TEST(TextShowing, TextArrayAdjustments) {
    const Outcome r = run(FontSpec{}, "/F1 10 Tf [(A) -500 (B) 1000 (CD)] TJ (E) Tj");
    ASSERT_EQ(r.events.size(), 5u);
    // A number moves the pen by minus its thousandths of the size: -500 gives +5, so B starts at
    // 10. B ends at 15 and 1000 takes 10 away, so C starts at 5, left of B.
    EXPECT_FLOAT_EQ(r.events[1].matrix[4], 5 + 5);
    EXPECT_FLOAT_EQ(r.events[2].matrix[4], 10 + 5 - 10);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.events[i].show, 0u);
        EXPECT_EQ(r.events[i].op, 1u);
    }
    // The operand index counts the strings of the array and skips the numbers, so (B) is 1 and
    // (CD) is 2. The start offset begins again in each string, which puts D at 1.
    EXPECT_EQ(r.events[0].operand, 0u);
    EXPECT_EQ(r.events[1].operand, 1u);
    EXPECT_EQ(r.events[3].operand, 2u);
    EXPECT_EQ(r.events[3].start, 1u);
    EXPECT_EQ(r.events[4].show, 1u);
    EXPECT_EQ(r.events[4].op, 0u);
    EXPECT_EQ(run(FontSpec{}, "/F1 10 Tf (A) TJ").error, "TJ_array");
    EXPECT_EQ(run(FontSpec{}, "/F1 10 Tf [/A] TJ").error, "number_expected");
    EXPECT_EQ(run(FontSpec{}, "/F1 10 Tf [[1]] TJ").error, "number_expected");
}

TEST(TextShowing, TextStateOperators) {
    struct Case {
        const char* content;
        const char* error;
    };
    // The rendering mode must be a whole number from 0 to 7. The last row shows that a negative
    // and a zero font size are accepted.
    const std::vector<Case> cases = {
        {"8 Tr", "text_render_mode"},   {"-1 Tr", "text_render_mode"}, {"1.5 Tr", "text_render_mode"},
        {"7 Tr", ""},                   {"/F9 1 Tf", "font_resource"}, {"/F1 /x Tf", "number_expected"},
        {"1 1 Tf", "name_expected"},    {"/F1 1 Tf 1 Tj", "string_expected"},
        {"/F1 1 Tf 1 '", "string_expected"}, {"/F1 1 Tf 1 2 3 \"", "string_expected"},
        {"/F1 1 Tf (a) 2 (b) \"", "number_expected"},
        {"/F1 -3 Tf (A) Tj /F1 0 Tf (A) Tj", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(run(FontSpec{}, c.content).error, c.error) << c.content;
}

TEST(TextShowing, UnsupportedFontAndBadIndex) {
    Handle h;
    h.font(FontSpec{});
    ScopeSpec s;
    s.content = "/U 1 Tf";
    // The index of all ones marks a font that cannot be used, and Tf refuses it at once. Index 3
    // does not exist either, with one font registered, but Tf accepts it and it fails only when it
    // is used.
    s.fonts = {{"U", 0xFFFFFFFF, 1}, {"B", 3, 1}};
    EXPECT_EQ(h.page({s}), -1);
    EXPECT_EQ(h.error(), "unsupported_font");
    s.content = "/B 1 Tf () Tj";  // no code, no font check
    EXPECT_EQ(h.page({s}), 0);
    s.content = "/B 1 Tf (A) Tj";
    EXPECT_EQ(h.page({s}), -1);
    EXPECT_EQ(h.error(), "font_index");
    // An empty array already looks the font up, unlike the empty string above, which needs none as
    // long as there is no code to decode.
    s.content = "/B 1 Tf [] TJ";
    EXPECT_EQ(h.page({s}), -1);
    EXPECT_EQ(h.error(), "font_index");
}

TEST(TextShowing, PositioningOperators) {
    // TD moves down by 14 and sets the leading to 14, so T* goes to -28. Td adds (20, 5) to the
    // line start, not to the pen, which gives x 20 and y -23. With a leading of 16 the two quote
    // operators go on to -39 and -55.
    const Outcome r = run(FontSpec{}, "BT /F1 10 Tf 0 -14 TD (A) Tj T* (B) Tj 20 5 Td (C) Tj 16 TL (D) ' 1 2 (E) \" ET", 100);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.events.size(), 5u);
    EXPECT_FLOAT_EQ(r.events[0].matrix[5], -14);
    EXPECT_FLOAT_EQ(r.events[1].matrix[5], -28);
    EXPECT_FLOAT_EQ(r.events[2].matrix[4], 20);
    EXPECT_FLOAT_EQ(r.events[2].matrix[5], -23);
    EXPECT_FLOAT_EQ(r.events[3].matrix[5], -39);
    EXPECT_EQ(r.events[3].op, 2u);
    EXPECT_EQ(r.events[4].op, 3u);
    EXPECT_FLOAT_EQ(r.events[4].matrix[5], -55);
    // The record after TD shows the leading it set.
    EXPECT_FLOAT_EQ(r.positions[3].leading, 14);
    // " set the spacing for what follows.
    const PositionEvent& last = r.positions.back();
    EXPECT_FLOAT_EQ(last.word_gap, 1);
    EXPECT_FLOAT_EQ(last.char_gap, 2);
}

TEST(TextShowing, ScalingRiseAndGlyphGeometry) {
    FontSpec f;
    f.metrics = {{'A', 600, 0, 0, 0}};
    // ctm scales by 2 and moves by (100, 200); text matrix moves to (10, 20).
    const Outcome r = run(f, "BT /F1 10 Tf 50 Tz 3 Ts 1 0 0 1 10 20 Tm (AA) Tj ET", 0, {2, 0, 0, 2, 100, 200});
    ASSERT_EQ(r.events.size(), 2u);
    const Event& e = r.events[0];
    EXPECT_FLOAT_EQ(e.matrix[0], 10);  // size x scale x ctm
    EXPECT_FLOAT_EQ(e.matrix[3], 20);
    EXPECT_FLOAT_EQ(e.matrix[4], 120);
    EXPECT_FLOAT_EQ(e.matrix[5], 246);  // (20 + rise 3) x 2 + 200
    EXPECT_FLOAT_EQ(e.advance, 0.6f);
    EXPECT_FLOAT_EQ(e.bbox[0], 120);
    EXPECT_FLOAT_EQ(e.bbox[2], 126);
    EXPECT_FLOAT_EQ(e.bbox[1], 246 - 0.2f * 20);
    EXPECT_FLOAT_EQ(e.bbox[3], 246 + 0.8f * 20);
    // Advance 0.6 x 10 x 0.5 in text space, doubled by the ctm.
    EXPECT_FLOAT_EQ(r.events[1].matrix[4], 126);
    EXPECT_EQ(e.vertical, 0u);
}

TEST(TextShowing, VerticalFont) {
    FontSpec f;
    f.vertical = 1;
    // The values are the width, the two parts of the offset from the pen to the glyph's origin,
    // and the vertical advance, in thousandths. At size 10 the origin moves by -5 and -8.8. The
    // box reaches 5 to each side of x = -5 and 10 down from y = -8.8.
    f.defaults = {1000, 500, 880, -1000};
    const Outcome r = run(f, "BT /F1 10 Tf (AB) Tj ET");
    ASSERT_EQ(r.events.size(), 2u);
    const Event& e = r.events[0];
    EXPECT_EQ(e.vertical, 1u);
    EXPECT_FLOAT_EQ(e.advance, -1);
    EXPECT_FLOAT_EQ(e.matrix[4], -5);
    EXPECT_FLOAT_EQ(e.matrix[5], -8.8f);
    EXPECT_FLOAT_EQ(e.bbox[0], -10);
    EXPECT_FLOAT_EQ(e.bbox[2], 0);
    EXPECT_FLOAT_EQ(e.bbox[1], -18.8f);
    EXPECT_FLOAT_EQ(e.bbox[3], -8.8f);
    // The pen moves along the second row by vw x size.
    EXPECT_FLOAT_EQ(r.events[1].matrix[5], -8.8f - 10);
}

// Modes 3 and 7 paint nothing, yet their glyphs are still reported. The render field lets a caller
// tell them apart.
TEST(TextShowing, InvisibleTextIsReported) {
    const Outcome r = run(FontSpec{}, "/F1 1 Tf 3 Tr (A) Tj 7 Tr (B) Tj");
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].render, 3u);
    EXPECT_EQ(r.events[1].render, 7u);
}

}  // namespace
}  // namespace inkwalker_test

namespace inkwalker_test {
namespace {

// Always answers "go on", so it measures how often a run polls without changing the run.
int32_t count_polls(void* polls) {
    ++*static_cast<int*>(polls);
    return 0;
}

// The counter goes up before it is compared, so the third poll itself returns 1.
int32_t stop_on_third(void* polls) { return ++*static_cast<int*>(polls) >= 3 ? 1 : 0; }

TEST(TextShowing, LongStringsPollTheCancelCallbackEvery1024Events) {
    Handle h;
    h.font(FontSpec{});
    // The string is one operand of a single operator, so the operation counter stays far below
    // 2048. The polls inside the string must come from the count of events.
    const std::string packet = page_packet({text_scope("BT /F1 1 Tf (" + std::string(3000, 'A') + ") Tj ET")});
    int polls = 0;
    ASSERT_EQ(h.page(packet, 10, 5000, 5000, count_polls, &polls), 3000);
    // Before parsing, before events 0, 1024 and 2048, and after the run.
    EXPECT_EQ(polls, 5);
    // The counter is at 5 from the first run; without the reset the next run would be stopped at
    // its first poll.
    polls = 0;
    EXPECT_EQ(h.page(packet, 10, 5000, 5000, stop_on_third, &polls), -1);
    EXPECT_EQ(h.error(), "cancelled_or_budget");
    // The third poll comes before event 1024 is stored, so events 0 to 1023 exist and remain
    // readable after the cancellation.
    EXPECT_EQ(h.events().size(), 1024u);
}

}  // namespace
}  // namespace inkwalker_test
