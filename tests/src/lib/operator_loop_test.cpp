// The operator loop: operand stack, arity, graphics state, forms, images,
// marked content and every structural limit.
#include <gtest/gtest.h>

#include "src/inkwalker_packets.h"

namespace inkwalker_test {
namespace {

// Callers end the repeated piece with a space, so that neighbouring tokens do not run together.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(OperatorLoop, Outcomes) {
    struct Case {
        std::string content;
        std::string outcome;
    };
    // Several rows work as pairs around a limit. 64 operands reach the unknown operator and 65 do
    // not, which sets the stack limit, while colour operators already stop after 32. An arity
    // error names the operator and the number of operands it found. Inside BX an unknown operator
    // also drops its operands, or the row with "1 2 foo" would end as dangling. The two long
    // numbers lie around the midpoint between the largest float and 2^128: just below it the value
    // rounds down to a finite float, at the midpoint it rounds up to infinity and is refused.
    const std::vector<Case> cases = {
        {"1 2", "dangling_operands"},
        {"Tj", "arity:Tj:0"},
        {"1 2 Tj", "arity:Tj:2"},
        {"1 2 3 re", "arity:re:3"},
        {repeat("1 ", 64) + "sc", "color_operands"},
        {repeat("1 ", 32) + "sc", "ok"},
        {repeat("1 ", 33) + "scn", "color_operands"},
        {repeat("1 ", 64) + "pop", "unsupported_operator:pop"},
        {repeat("1 ", 65) + "pop", "operand_stack_limit"},
        {repeat("q ", 64), "ok"},
        {repeat("q ", 65), "graphics_depth"},
        {"Q", "graphics_underflow"},
        {"q Q Q", "graphics_underflow"},
        {"EMC", "marked_underflow"},
        {"EX", "compatibility_underflow"},
        {repeat("/P BMC ", 64), "ok"},
        {repeat("/P BMC ", 65), "structure_limit"},
        {repeat("BX ", 64), "ok"},
        {repeat("BX ", 65), "structure_limit"},
        {"foo", "unsupported_operator:foo"},
        {"BX 1 2 foo (x) d0 EX", "ok"},
        {"BX null EX", "ok"},
        {"null", "unsupported_operator:null"},
        {"/Name 1 m", "number_expected"},
        {"(1) g", "number_expected"},
        {"1 cs", "name_expected"},
        {"/DeviceRGB cs /P0 scn 0.1 0.2 /x scn", "ok"},
        {"(x) 0.5 sc", "number_expected"},
        {"[1 2] 0 d", "ok"},
        {"[1 /a] 0 d", "number_expected"},
        {"1 0 d", "dash_array"},
        {"[1] /a d", "number_expected"},
        {"/P /Props BDC EMC", "ok"},
        {"/P 1 BDC", "marked_properties"},
        {"/P (x) DP /P 1 DP", "ok"},
        {"1 /x DP", "name_expected"},
        {"/x MP 1 MP", "name_expected"},
        {"/GS0 gs", "gs_resource"},
        {"/Im Do", "xobject_resource"},
        {"ET ET BT BT ET", "ok"},
        {"W n W* n h f", "ok"},
        {"1 0 0 1 0 0 cm 1 w 0 J 0 j 10 M 1 i 0 g 0 G 1 0 0 rg 1 0 0 RG 0 0 0 1 k 0 0 0 1 K", "ok"},
        {"/DeviceGray CS /Perceptual ri /Sh sh", "ok"},
        {"/F1 12 Tf 1 Tc 2 Tw 3 TL 4 Ts 50 Tz 3 Tr 1 2 Td 1 2 TD T* 1 0 0 1 0 0 Tm", "ok"},
        {"100000000000000000000000000000000000000 0 0 100000000000000000000000000000000000000 0 0 cm 100000000000000000000000000000000000000 0 0 100000000000000000000000000000000000000 0 0 cm 0 0 m", "ok"},
        {"340282356779733661637539395458142568447.9 g", "ok"},
        {"340282356779733661637539395458142568448 g", "number_expected"},
    };
    // Some contents are hundreds of characters long, so a failure message shows only the first 60.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.content), c.outcome) << c.content.substr(0, 60);
}

// The count runs over the path being built, not over the page. In the last check 60000 operators
// before the painting and 60000 after it make 120000, which would fail if "f" did not set the
// count back to zero.
TEST(OperatorLoop, PathConstructionLimit) {
    EXPECT_EQ(outcome(repeat("0 0 m ", 100000) + "n"), "ok");
    EXPECT_EQ(outcome(repeat("0 0 m ", 100001) + "n"), "structure_limit");
    // Painting resets the count.
    EXPECT_EQ(outcome(repeat("0 0 m ", 60000) + "f " + repeat("h ", 60000) + "S"), "ok");
}

TEST(OperatorLoop, GraphicsStateResourceChecks) {
    Handle h;
    ScopeSpec s;
    // The second field decides: 0 lets gs pass and 1 has it refused. The entry itself is legal in
    // a packet, and the refusal comes only with the state that is used.
    s.states = {{"Plain", 0, 11}, {"WithFont", 1, 12}};
    s.content = "/Plain gs";
    EXPECT_EQ(h.page({s}), 0);
    s.content = "/WithFont gs";
    EXPECT_EQ(h.page({s}), -1);
    EXPECT_EQ(h.error(), "ExtGState_Font_unsupported");
}

TEST(OperatorLoop, QRestoresTheWholeGraphicsState) {
    Handle h;
    h.font(FontSpec{});
    h.font(FontSpec{});
    // The font, the size and the matrix are all changed between q and Q. If Q left one of them
    // out, the event would show binding 8, size 20 or a first matrix entry above 10.
    ScopeSpec s = text_scope("BT /F1 10 Tf q /F2 20 Tf 2 0 0 2 0 0 cm Q (A) Tj ET");
    s.fonts.push_back({"F2", 1, 8});
    ASSERT_EQ(h.page({s}), 1);
    const Event e = h.events()[0];
    EXPECT_EQ(e.binding, 7u);
    EXPECT_FLOAT_EQ(e.size, 10);
    EXPECT_FLOAT_EQ(e.matrix[0], 10);
}

// An image event reuses glyph fields: the entry's last three values arrive as code, cid and
// binding, so 7, 8 and 42 for the image inside the form. The path holds the ordinal of the form
// call, and image calls do not advance it: the first /Fm Do is ordinal 0 although /Im Do came
// before it.
TEST(OperatorLoop, ImageEventsCarryScopeAndFormPath) {
    Handle h;
    ScopeSpec page;
    page.content = "/Im Do /Fm Do /Fm Do";
    page.xobjects = {{"Im", 1, 0, IDENTITY, 5, 6, 41}, {"Fm", 0, 1, {2, 0, 0, 2, 1, 1}}};
    ScopeSpec form;
    form.content = "0 1 -1 0 0 0 cm /Im2 Do";
    form.xobjects = {{"Im2", 1, 0, IDENTITY, 7, 8, 42}};
    ASSERT_EQ(h.page({page, form}), 3);
    const auto events = h.events();
    EXPECT_EQ(events[0].scope, 0u);
    EXPECT_EQ(events[0].depth, 0u);
    EXPECT_EQ(events[1].scope, 1u);
    EXPECT_EQ(events[1].depth, 1u);
    EXPECT_EQ(events[1].path[0], 0u);
    EXPECT_EQ(events[2].path[0], 1u);  // the second Do is form ordinal 1
    EXPECT_EQ(events[2].binding, 42u);
    EXPECT_EQ(events[2].code, 7u);
    EXPECT_EQ(events[2].cid, 8u);
    // ctm = rotation x form matrix: (x, y) -> (-2y + 1, 2x + 1).
    const float expected[6] = {0, 2, -2, 0, 1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(events[2].matrix[i], expected[i]) << i;
    // The box encloses the unit square after the mapping. Its corners (0,0), (1,0), (0,1) and
    // (1,1) go to (1,1), (1,3), (-1,1) and (-1,3), so x runs from -1 to 1 and y from 1 to 3.
    EXPECT_FLOAT_EQ(events[2].bbox[0], -1);
    EXPECT_FLOAT_EQ(events[2].bbox[1], 1);
    EXPECT_FLOAT_EQ(events[2].bbox[2], 1);
    EXPECT_FLOAT_EQ(events[2].bbox[3], 3);
    // These fields have a meaning only for glyphs, and an image event must leave them at zero.
    for (std::uint32_t v : {events[2].show, events[2].start, events[2].raw, events[2].op, events[2].trace_id}) {
        EXPECT_EQ(v, 0u);
    }
}

TEST(OperatorLoop, FormCyclesAndDepth) {
    // Builds forms + 1 scopes, where scope 0 is the page and each one calls the next. The last
    // scope either draws an image, so that the depth reached can be read from its event, or calls
    // scope 1 again. With three forms and a cycle the run goes 0, 1, 2, 3, 1, so the loop does not
    // pass through the page itself.
    auto form_chain = [](int forms, bool cycle) {
        std::vector<ScopeSpec> scopes;
        for (int i = 0; i <= forms; ++i) {
            ScopeSpec s;
            if (i < forms) {
                s.content = "/X Do";
                s.xobjects.push_back({"X", 0, static_cast<std::uint32_t>(i + 1)});
            } else if (cycle) {
                s.content = "/X Do";
                s.xobjects.push_back({"X", 0, 1});
            } else {
                s.content = "/Im Do";
                s.xobjects.push_back({"Im", 1, 0, IDENTITY, 1, 1, 1});
            }
            scopes.push_back(s);
        }
        return scopes;
    };
    Handle h;
    // 32 nested forms are the deepest accepted nesting, and one more is refused with the same
    // error as a real cycle.
    ASSERT_EQ(h.page(form_chain(32, false)), 1) << h.error();
    EXPECT_EQ(h.events()[0].depth, 32u);
    EXPECT_EQ(h.page(form_chain(33, false)), -1);
    EXPECT_EQ(h.error(), "form_depth_or_cycle");
    EXPECT_EQ(h.page(form_chain(3, true)), -1);
    EXPECT_EQ(h.error(), "form_depth_or_cycle");
    ScopeSpec self;
    self.content = "/X Do";
    self.xobjects.push_back({"X", 0, 0});
    EXPECT_EQ(h.page({self}), -1);
    EXPECT_EQ(h.error(), "form_depth_or_cycle");
    // Calling one form twice in a row is no cycle. Only a scope that is still running counts, so a
    // scope must stop counting once its form returns.
    ScopeSpec twice;
    twice.content = "/X Do /X Do";
    twice.xobjects.push_back({"X", 0, 1});
    EXPECT_EQ(h.page({twice, ScopeSpec{}}), 0) << h.error();
    ScopeSpec missing;
    missing.content = "/X Do";
    // Scope 5 is named while the packet holds just scope 0. The index must be checked before the
    // scope is used.
    missing.xobjects.push_back({"X", 0, 5});
    EXPECT_EQ(h.page({missing}), -1);
    EXPECT_EQ(h.error(), "scope_index");
}

TEST(OperatorLoop, FormReturnsTextMatricesButNotGraphicsState) {
    Handle h;
    h.font(FontSpec{});
    h.font(FontSpec{});
    ScopeSpec page = text_scope("BT /F1 10 Tf /Fm Do (A) Tj T* (B) Tj");
    page.xobjects.push_back({"Fm", 0, 1});
    // The form changes the matrix, the font and the size, then sets the text position and ends
    // without ET. Only the text position may reach the page: a leaked font would show as binding 9
    // and size 30.
    ScopeSpec form = text_scope("2 0 0 2 0 0 cm /F2 30 Tf BT 1 0 0 1 50 60 Tm");
    form.fonts.push_back({"F2", 1, 9});
    page.content = "BT /F1 10 Tf 15 TL /Fm Do (A) Tj T* (B) Tj";
    ASSERT_EQ(h.page({page, form}), 2) << h.error();
    const auto events = h.events();
    EXPECT_EQ(events[0].binding, 7u);
    EXPECT_FLOAT_EQ(events[0].size, 10);
    EXPECT_FLOAT_EQ(events[0].matrix[0], 10);  // the form's cm did not flow back
    EXPECT_FLOAT_EQ(events[0].matrix[4], 50);
    EXPECT_FLOAT_EQ(events[0].matrix[5], 60);
    // The line matrix came back too: T* starts from (50, 60).
    EXPECT_FLOAT_EQ(events[1].matrix[4], 50);
    // The page's leading of 15 is subtracted from the form's line position: 60 - 15 = 45.
    EXPECT_FLOAT_EQ(events[1].matrix[5], 45);
}

// The last two numbers passed to page are the limit on glyphs and the limit on events of both
// kinds. Five glyphs pass with 5 and 5, and lowering either one below five fails with the same
// error.
TEST(OperatorLoop, EventLimits) {
    Handle h;
    h.font(FontSpec{});
    const std::string packet = page_packet({text_scope("BT /F1 1 Tf (ABCDE) Tj")});
    EXPECT_EQ(h.page(packet, 10, 5, 5), 5);
    EXPECT_EQ(h.page(packet, 10, 4, 100), -1);
    EXPECT_EQ(h.error(), "page_event_limit");
    // The glyphs stored before the limit was hit stay readable after the failure, so a caller must
    // go by the return value and not by whether events exist.
    EXPECT_EQ(h.events().size(), 4u);
    EXPECT_EQ(h.page(packet, 10, 100, 3), -1);
    EXPECT_EQ(h.error(), "page_event_limit");
    // Images count against the event limit only.
    ScopeSpec images;
    images.content = "/Im Do /Im Do";
    images.xobjects.push_back({"Im", 1, 0, IDENTITY, 1, 1, 1});
    // A glyph limit of 0 does not stop the two images, which fit the event limit of 2 exactly.
    EXPECT_EQ(h.page(page_packet({images}), 10, 0, 2), 2);
    EXPECT_EQ(h.page(page_packet({images}), 10, 0, 1), -1);
}

TEST(OperatorLoop, NonfiniteGeometryIsNeverStored) {
    Handle h;
    ScopeSpec s;
    // Each number fits in a float, so reading them succeeds; only the product of the two matrices
    // overflows. The error comes when the image would store that matrix, and it must come before
    // the event is appended.
    s.content = "1000000000000000000000000000000 0 0 1000000000000000000000000000000 0 0 cm 1000000000000000000000000000000 0 0 1000000000000000000000000000000 0 0 cm /Im Do";
    s.xobjects.push_back({"Im", 1, 0, IDENTITY, 1, 1, 1});
    EXPECT_EQ(h.page({s}), -1);
    EXPECT_EQ(h.error(), "nonfinite_geometry");
    EXPECT_TRUE(h.events().empty());
}

TEST(OperatorLoop, OperationLimitSpansTheFormsOfAPage) {
    // A form of a million operations, invoked 101 times: the page's one
    // counter passes 100,000,000 (a few seconds of work).
    ScopeSpec page;
    page.content = repeat("/X Do ", 101);
    page.xobjects.push_back({"X", 0, 1});
    ScopeSpec form;
    form.content = repeat("n ", 1000000);
    Handle h;
    // The time limit of 600 seconds is generous so that the operation limit, not the deadline,
    // ends the run. The limit must hold across forms, since no single scope here comes near it.
    EXPECT_EQ(h.page(page_packet({page, form}), 600), -1);
    EXPECT_EQ(h.error(), "operation_limit");
    // 99 calls make 99,000,000 operations in the form and 198 objects in the page, which stays
    // below the limit. The pair shows that the refusal depends on the total and not on the form's
    // size.
    page.content = repeat("/X Do ", 99);
    EXPECT_EQ(h.page(page_packet({page, form}), 600), 0) << h.error();
}

TEST(OperatorLoop, OperationCounterCountsEveryObject) {
    // Objects and operators both count: the cancel callback is polled at the 2048th.
    Handle h;
    int polls = 0;
    ScopeSpec s;
    s.content = repeat("1 g ", 1024);  // 2048 objects
    // A lambda without captures converts to a plain function pointer, which leaves the void
    // pointer as the way to reach the counter.
    auto count = [](void* p) -> int32_t {
        ++*static_cast<int*>(p);
        return 0;
    };
    EXPECT_EQ(h.page(page_packet({s}), 10, 1, 1, count, &polls), 0);
    // If only operators counted, the 1024 "g" would never reach 2048 and there would be two polls.
    EXPECT_EQ(polls, 3);  // before, at the 2048th object, after
}

}  // namespace
}  // namespace inkwalker_test
