// The position trace: one record per operator with its operands, matrices,
// text state, glyph counts and marked-content classification.
#include <gtest/gtest.h>

#include "src/inkwalker_packets.h"

namespace inkwalker_test {
namespace {

// A copy of what a run left behind, which outlives the handle. The error stays empty when the page
// succeeded.
struct Traced {
    std::string error;
    std::vector<Event> events;
    std::vector<PositionEvent> positions;
};

// Tracing is set before the page runs, since records are made during the run. Events and positions
// are read after a failure as well.
Traced trace(const std::vector<ScopeSpec>& scopes, std::uint32_t limit = 1000) {
    Handle h;
    h.font(FontSpec{});
    inkwalker::engine_trace_config(h.get(), limit);
    Traced t;
    if (h.page(scopes) < 0) t.error = h.error();
    t.events = h.events();
    t.positions = h.positions();
    return t;
}

// The text scope binds the name F1 to the registered font with binding 7, which is the value the
// records below show.
Traced trace(const std::string& content, std::uint32_t limit = 1000) { return trace({text_scope(content)}, limit); }

// Copies the six values into a vector, so that a whole record can be compared, and printed on
// failure, in one check.
std::vector<float> params(const PositionEvent& p) { return {p.params, p.params + 6}; }

TEST(PositionTrace, OperationIds) {
    const std::string content =
        "BT ET 1 0 0 1 0 0 Tm 1 1 Td 1 1 TD T* /F1 1 Tf () Tj [] TJ () ' 0 0 () \" 0 Tc 0 Tw 100 Tz 0 Ts 0 TL 0 Tr "
        "q Q 1 0 0 1 0 0 cm 0 0 1 rg 0 g 0 0 0 0 k 0 0 1 RG 0 G 0 0 0 0 K 0 0 1 1 re 0 0 m 1 1 l 1 1 1 1 1 1 c "
        "1 1 1 1 v 1 1 1 1 y h W W* n f S b B* [] 0 d 1 i 0 j 0 J 1 M 1 w /Sh sh /DeviceGray CS 0 SC 0 SCN "
        "/P BMC EMC /P /Q BDC EMC /P /Q DP /P MP BX EX /Perceptual ri /DeviceGray cs 0 sc 0 scn BX d0 EX";
    // One number for each operator of the content, in order. Some operators share one: the
    // painting operators f, S, b and B* are 39, the six line-style operators from d to w are 40,
    // and the marked-content operators are 43. Stroking CS, SC and SCN share 42, whereas cs is 47
    // and sc and scn are 48. An unknown operator inside BX gets 0. Consumers see these numbers, so
    // a new operator must not shift them.
    const std::vector<std::uint32_t> ids = {
        1, 2, 3, 4, 5, 6, 13, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 23, 24, 25, 26, 27, 28, 29, 30, 31,
        32, 33, 34, 35, 36, 37, 38, 39, 39, 39, 39, 40, 40, 40, 40, 40, 40, 41, 42, 42, 42, 43, 43, 43, 43, 43,
        43, 44, 44, 46, 47, 48, 48, 44, 0, 44};
    const Traced t = trace(content);
    ASSERT_EQ(t.error, "");
    // Stops here on a different length, because the loop below would otherwise read past the end
    // of the records.
    ASSERT_EQ(t.positions.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(t.positions[i].op, ids[i]) << i;
        EXPECT_EQ(t.positions[i].id, i);
    }
}

TEST(PositionTrace, LimitCountsEveryOperator) {
    // The limit is inclusive: three records fit into 3 and the fourth operator fails the page.
    EXPECT_EQ(trace("q Q q", 3).error, "");
    EXPECT_EQ(trace("q Q q Q", 3).error, "position_event_limit");
    // Unknown operators inside BX ... EX still get a record.
    const Traced t = trace("BX 1 2 foo EX", 10);
    ASSERT_EQ(t.positions.size(), 3u);
    EXPECT_EQ(t.positions[1].op, 0u);
    // The operands of the unknown operator fill the record from the front, and the unused places
    // are zero.
    EXPECT_EQ(params(t.positions[1]), (std::vector<float>{1, 2, 0, 0, 0, 0}));
}

TEST(PositionTrace, MatricesObjectsAndTextState) {
    const Traced t = trace("BT 1 0 0 1 10 20 Tm /F1 12 Tf 2 Tc (AB) Tj ET (C) Tj");
    ASSERT_EQ(t.error, "");
    const PositionEvent& bt = t.positions[0];
    // The record of BT still shows object 0 and inactive, the situation before BT takes effect;
    // the next record shows object 1 and active. A binding of all ones means that no font has been
    // chosen yet.
    EXPECT_EQ(bt.object, 0u);
    EXPECT_EQ(bt.active, 0u);
    EXPECT_EQ(bt.binding, 0xFFFFFFFFu);
    EXPECT_EQ(bt.resource, 0xFFFFFFFFu);
    const PositionEvent& tm = t.positions[1];
    EXPECT_EQ(tm.object, 1u);
    EXPECT_EQ(tm.active, 1u);
    EXPECT_EQ(params(tm), (std::vector<float>{1, 0, 0, 1, 10, 20}));
    EXPECT_FLOAT_EQ(tm.before[4], 0);
    EXPECT_FLOAT_EQ(tm.after[4], 10);
    EXPECT_FLOAT_EQ(tm.after[5], 20);
    EXPECT_FLOAT_EQ(tm.line_after[5], 20);
    const PositionEvent& tj = t.positions[4];
    EXPECT_EQ(tj.op, 7u);
    EXPECT_EQ(tj.binding, 7u);
    EXPECT_FLOAT_EQ(tj.size, 12);
    EXPECT_FLOAT_EQ(tj.char_gap, 2);
    // first_glyph is an index into the events and glyph_count the number that follow, so the
    // glyphs of this operator are events 0 and 1. The events point back through trace_id, which is
    // the index of the record.
    EXPECT_EQ(tj.first_glyph, 0u);
    EXPECT_EQ(tj.glyph_count, 2u);
    // Each glyph moves by half the size plus the character gap, so 12 x 0.5 + 2 = 8, and two of
    // them move the start from 10 to 26.
    EXPECT_FLOAT_EQ(tj.after[4], 10 + 2 * (6 + 2));
    EXPECT_EQ(t.events[0].trace_id, 4u);
    EXPECT_EQ(t.events[1].trace_id, 4u);
    const PositionEvent& after_et = t.positions[6];
    // ET ends the object but does not reset the counter, so text shown outside still carries
    // number 1.
    EXPECT_EQ(after_et.active, 0u);
    EXPECT_EQ(after_et.object, 1u);
    EXPECT_EQ(after_et.first_glyph, 2u);
    EXPECT_EQ(t.events[2].trace_id, 6u);
}

TEST(PositionTrace, FormRecordsFollowTheirDo) {
    ScopeSpec page = text_scope("BT /F1 1 Tf 2 0 0 2 0 0 cm /Fm Do ET");
    page.xobjects.push_back({"Fm", 0, 1});
    const ScopeSpec form = text_scope("BT /F1 1 Tf (ABCDE) Tj ET");
    const Traced t = trace({page, form});
    ASSERT_EQ(t.error, "");
    // The page makes four records up to and including Do, the form makes four, and the page's ET
    // comes last.
    ASSERT_EQ(t.positions.size(), 4u + 4u + 1u);
    const PositionEvent& do_record = t.positions[3];
    EXPECT_EQ(do_record.op, 21u);
    // The Do record comes before the form's records, yet its count includes the five glyphs the
    // form shows. The count can therefore be known only when the form has returned.
    EXPECT_EQ(do_record.glyph_count, 5u);
    EXPECT_FLOAT_EQ(do_record.ctm[0], 2);
    EXPECT_EQ(t.positions[4].scope, 1u);
    // A form's run starts outside any text object; its BT goes on with the page's counter.
    EXPECT_EQ(t.positions[4].object, 0u);
    // The page's BT was object 1, so the form's BT gives object 2 instead of starting again at 1.
    EXPECT_EQ(t.positions[5].object, 2u);
    EXPECT_EQ(t.positions[8].scope, 0u);
}

TEST(PositionTrace, ResourceAndColourValues) {
    // For cs the first value is the number of components, 4 for the device space and 3 for Lab as
    // listed in the scope, with 0 for an unlisted name. "0.5 sc" gives a leading 1 and then the
    // value, whereas SC keeps its operands from the first place on. A pattern name or a fifth
    // operand leaves the record at zero.
    ScopeSpec s = text_scope("/GS1 gs /DeviceCMYK cs /Lab cs /Unknown cs 0.5 sc /P0 scn 1 2 3 4 5 sc 1 2 SC");
    s.states.push_back({"GS1", 0, 77});
    s.colors.push_back({"Lab", 3});
    const Traced t = trace({s});
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.positions[0].resource, 77u);
    EXPECT_EQ(t.positions[1].resource, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(t.positions[1].params[0], 4);
    EXPECT_FLOAT_EQ(t.positions[2].params[0], 3);
    EXPECT_FLOAT_EQ(t.positions[3].params[0], 0);
    EXPECT_EQ(params(t.positions[4]), (std::vector<float>{1, 0.5f, 0, 0, 0, 0}));
    EXPECT_EQ(params(t.positions[5]), (std::vector<float>(6, 0)));
    EXPECT_EQ(params(t.positions[6]), (std::vector<float>(6, 0)));
    EXPECT_EQ(params(t.positions[7]), (std::vector<float>{1, 2, 0, 0, 0, 0}));
}

// With tracing on, the record needs the operand of gs and cs before the operator checks its own
// arity, so a missing one has another error text than in an untraced run. The last two lines pin
// the untraced texts.
TEST(PositionTrace, EarlierFailuresThanTheOperatorsOwn) {
    EXPECT_EQ(trace("gs").error, "gs_arity");
    EXPECT_EQ(trace("1 gs").error, "name_expected");
    EXPECT_EQ(trace("/Missing gs").error, "gs_resource");
    EXPECT_EQ(trace("cs").error, "color_arity");
    EXPECT_EQ(trace("(x) cs").error, "name_expected");
    EXPECT_EQ(outcome("gs"), "arity:gs:0");
    EXPECT_EQ(outcome("cs"), "arity:cs:0");
}

TEST(PositionTrace, MarkedContentClassification) {
    ScopeSpec base = text_scope("");
    // The last two values, 9 and 1, turn up unchanged as the fifth and sixth value of the records
    // that name this entry.
    base.properties.push_back({"Known", 1, 9, 1});
    struct Case {
        const char* content;
        std::vector<float> params;
    };
    // The six values are the kind (1 opens, 2 closes, 3 is a point), whether the content is
    // admitted, the depth before and after, the MCID plus one, and flags. The plus one keeps 0
    // free for "none", so MCID 7 gives 8. The largest accepted MCID is 16777214, whose 16777215 a
    // float still holds exactly. In the flags 1 goes with ActualText, 2 with Artifact and 4 with a
    // value that is bad, repeated or not found. With MCID 3 and then 4 the later one wins, giving
    // 5, and the flag is set as well.
    const std::vector<Case> cases = {
        {"/Artifact << /Type /Pagination >> BDC", {1, 1, 0, 1, 0, 2}},
        {"/Span << /MCID 7 >> BDC", {1, 1, 0, 1, 8, 0}},
        {"/Span << /MCID +7 >> BDC", {1, 1, 0, 1, 8, 0}},
        {"/Span << /MCID -1 >> BDC", {1, 1, 0, 1, 0, 4}},
        {"/Span << /MCID 7.0 >> BDC", {1, 1, 0, 1, 0, 4}},
        {"/Span << /MCID 16777214 >> BDC", {1, 1, 0, 1, 16777215, 0}},
        {"/Span << /MCID 16777215 >> BDC", {1, 1, 0, 1, 0, 4}},
        {"/Span << /MCID 3 /MCID 4 >> BDC", {1, 1, 0, 1, 5, 4}},
        {"/Span << /ActualText (x) >> BDC", {1, 1, 0, 1, 0, 1}},
        {"/Span << /Type /Pagination >> BDC", {1, 0, 0, 1, 0, 0}},
        {"/Span << /Type /Other >> BDC", {1, 0, 0, 1, 0, 0}},
        {"/Span << /Type /Page /Type /Page >> BDC", {1, 0, 0, 1, 0, 0}},
        {"/Span << /OC /x >> BDC", {1, 0, 0, 1, 0, 0}},
        {"/OC /oc1 BDC", {1, 0, 0, 1, 0, 4}},
        {"/OC /Known BDC", {1, 0, 0, 1, 9, 1}},
        {"/Span /Known BDC", {1, 1, 0, 1, 9, 1}},
        {"/Span /Missing BDC", {1, 0, 0, 1, 0, 4}},
        {"/Span BMC", {1, 1, 0, 1, 0, 0}},
        {"/Artifact BMC", {1, 1, 0, 1, 0, 2}},
        {"/P /Known DP", {3, 1, 0, 0, 9, 1}},
        {"/P (x) DP", {3, 0, 0, 0, 0, 4}},
        {"/P MP", {3, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Copying the base gives each case the same Known entry and a depth that starts at 0.
        ScopeSpec s = base;
        s.content = c.content;
        const Traced t = trace({s});
        ASSERT_EQ(t.error, "") << c.content;
        ASSERT_EQ(t.positions.size(), 1u);
        EXPECT_EQ(params(t.positions[0]), c.params) << c.content;
    }
    // More than 64 entries exclude a dictionary.
    std::string big = "/Span <<";
    // The keys K0 to K64 are all different, so the number of entries and not a repeated key
    // excludes the dictionary. The page itself still succeeds.
    for (int i = 0; i < 65; ++i) big += " /K" + std::to_string(i) + " 1";
    ScopeSpec s = base;
    s.content = big + " >> BDC";
    EXPECT_EQ(trace({s}).positions.at(0).params[1], 0.0f);
    // The scope's own flag is needed too; EMC reports the depths around it.
    s.content = "/Span BMC /Span BMC EMC";
    s.admitted = 2;
    const Traced t = trace({s});
    // EMC is kind 2, and the depth goes from 2 before it to 1 after it.
    EXPECT_EQ(params(t.positions[2]), (std::vector<float>{2, 0, 2, 1, 0, 0}));
    EXPECT_FLOAT_EQ(t.positions[1].params[3], 2);
}

TEST(PositionTrace, NonfinitePositionFailsThePage) {
    // Each matrix is finite and only their product overflows. A record stores the current matrix,
    // so tracing turns the overflow into an error even though nothing is drawn.
    EXPECT_EQ(trace("1000000000000000000000000000000 0 0 1000000000000000000000000000000 0 0 cm 1000000000000000000000000000000 0 0 1000000000000000000000000000000 0 0 cm q").error, "nonfinite_position");
    // Untraced, no record holds the overflowing matrix.
    EXPECT_EQ(outcome("1000000000000000000000000000000 0 0 1000000000000000000000000000000 0 0 cm 1000000000000000000000000000000 0 0 1000000000000000000000000000000 0 0 cm q"), "ok");
}

}  // namespace
}  // namespace inkwalker_test
