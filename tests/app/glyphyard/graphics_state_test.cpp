/*
 * Exercises the graphics-state code bottom up: reading one parameter dictionary into a Resource,
 * page boxes and matrices, replaying position events into one snapshot per glyph, judging fills,
 * and attaching or validating the results on a page. Small builders turn operator numbers and
 * operands into events, and page_of numbers these by position, so an expected clip_event or
 * gs_event is an index into the event list. Refusals are compared by message through failure_of
 * and validation_failure, whereas blockers are findings that a successful replay returns. The
 * attach and validate tests come last and rest on the replay behaviour checked before them.
 */
#include "app/glyphyard/graphics_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "glyph_fixtures.h"

namespace glyphyard::graphics_state {
namespace {

using testing::event;
using testing::glyph;
using testing::page_of;
using testing::show;

// A parser object: a direct value, or an indirect reference to one.
class FakeObject : public HostObject {
public:
    // Only the direct value is required. Entries left out mean an empty dictionary, and a ref left
    // out means the object is direct and has no object number.
    explicit FakeObject(Direct direct, Entries entries = {}, std::optional<std::int64_t> ref = std::nullopt)
        : _direct(std::move(direct)), _entries(std::move(entries)), _ref(ref) {}
    std::optional<std::int64_t> objid() const override { return _ref; }
    Direct resolve1() const override { return _direct; }
    // Entries are exposed only when the direct value is a dictionary, so entries passed along with
    // another kind of value stay hidden.
    Entries dict_value() const override {
        return std::holds_alternative<Dictionary>(_direct) ? _entries : Entries{};
    }

private:
    Direct _direct;
    Entries _entries;
    std::optional<std::int64_t> _ref;
};

// Builds an object without entries, so value(HostObject::Dictionary{}) stands for an empty
// dictionary.
std::shared_ptr<const HostObject> value(HostObject::Direct d) { return std::make_shared<FakeObject>(std::move(d)); }
std::shared_ptr<const HostObject> name(const std::string& n) { return value(HostObject::Name{n}); }
std::shared_ptr<const HostObject> other() { return value(HostObject::Other{}); }
// Returns the object by value, not through a shared pointer, because resource_fact takes the outer
// object by reference. Entry values need the shared pointers that value, name and other make.
FakeObject dictionary(HostObject::Entries entries, std::optional<std::int64_t> ref = std::nullopt) {
    return FakeObject(HostObject::Dictionary{}, std::move(entries), ref);
}

// Reads a resource under a fixed id 3, scope 1 and name GS1, which the table test expects back
// unchanged. The callback counts its calls through the pointer when one is given, so the counter
// must outlive the call.
Resource fact_of(const HostObject& ref, int* checks = nullptr) {
    return resource_fact(3, 1, "GS1", ref, [checks] {
        if (checks) ++*checks;
    });
}

// One dictionary and the three groups its keys should be sorted into. A key with an accepted value
// lands in values, a refused value or unfamiliar key in unknown, and a stroke-only key in stroke.
struct FactCase {
    const char* name;
    HostObject::Entries entries;
    Parameters values;
    std::vector<std::string> unknown;
    std::vector<std::string> stroke;
};

TEST(ResourceFact, RecognisesParametersAndSortsTheRest) {
    using I = std::int64_t;
    // Expected values are typed: integer alpha 1 must come back as the real 1.0, while overprint
    // mode 1 stays an integer. A truth value is not accepted as a number, nor an integer as a
    // flag. Expected lists are in byte order, where upper case precedes lower case, so CA comes
    // before ca although the input has them reversed.
    const std::vector<FactCase> cases = {
        {"type only", {{"Type", name("ExtGState")}}, {}, {}, {}},
        {"real alpha", {{"ca", value(0.5)}}, {{"ca", 0.5}}, {}, {}},
        {"integer alpha one", {{"CA", value(I{1})}}, {{"CA", 1.0}}, {}, {}},
        {"integer alpha zero", {{"ca", value(I{0})}}, {{"ca", 0.0}}, {}, {}},
        {"alpha above one", {{"ca", value(1.5)}}, {}, {"ca"}, {}},
        {"alpha below zero", {{"ca", value(-0.1)}}, {}, {"ca"}, {}},
        {"alpha as truth value", {{"ca", value(true)}}, {}, {"ca"}, {}},
        {"blend name", {{"BM", name("Multiply")}}, {{"BM", std::string("Multiply")}}, {}, {}},
        {"blend array", {{"BM", other()}}, {}, {"BM"}, {}},
        {"soft mask none", {{"SMask", name("None")}}, {{"SMask", std::string("None")}}, {}, {}},
        {"soft mask dictionary", {{"SMask", value(HostObject::Dictionary{})}}, {}, {"SMask"}, {}},
        {"overprint mode one", {{"OPM", value(I{1})}}, {{"OPM", I{1}}}, {}, {}},
        {"overprint mode two", {{"OPM", value(I{2})}}, {}, {"OPM"}, {}},
        {"overprint mode truth value", {{"OPM", value(true)}}, {}, {"OPM"}, {}},
        {"overprint as integer", {{"OP", value(I{1})}}, {}, {"OP"}, {}},
        {"stroke-only keys", {{"LW", value(2.0)}, {"D", other()}}, {}, {}, {"D", "LW"}},
        {"unknown key", {{"Font", other()}}, {}, {"Font"}, {}},
        {"both alphas, upper case first", {{"ca", value(0.25)}, {"CA", value(0.75)}}, {{"CA", 0.75}, {"ca", 0.25}},
         {}, {}},
        {"flags", {{"TK", value(false)}, {"AIS", value(true)}}, {{"AIS", true}, {"TK", false}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Resource fact = fact_of(dictionary(c.entries));
        EXPECT_EQ(fact.id, 3);
        EXPECT_EQ(fact.scope, 1);
        EXPECT_EQ(fact.name, "GS1");
        // The dictionary was built without a reference, so no object number may be reported.
        EXPECT_EQ(fact.object, std::nullopt);
        EXPECT_EQ(fact.values, c.values);
        EXPECT_EQ(fact.unknown, c.unknown);
        EXPECT_EQ(fact.stroke, c.stroke);
    }
}

TEST(ResourceFact, ChecksEveryExaminedEntryUpToTheLimit) {
    // Type ends up in none of the three groups, yet it still costs one check.
    int checks = 0;
    fact_of(dictionary({{"Type", name("ExtGState")}}), &checks);
    EXPECT_EQ(checks, 1);

    // Exactly 64 entries are still examined one by one. Numbering from 100 keeps all names three
    // digits long, so text order equals numeric order and K100 sorts first.
    HostObject::Entries entries;
    for (int i = 0; i < 64; ++i) entries.emplace_back("K" + std::to_string(100 + i), value(true));
    checks = 0;
    Resource fact = fact_of(dictionary(entries), &checks);
    EXPECT_EQ(checks, 64);
    EXPECT_EQ(fact.unknown.size(), 64u);
    EXPECT_EQ(fact.unknown.front(), "K100");

    // The 65th entry crosses the limit and the whole dictionary is given up before any check runs.
    // Even the valid ca is dropped and dictionary_limit is the sole finding, but object number 12
    // is still recorded.
    entries.emplace_back("ca", value(0.5));
    checks = 0;
    fact = fact_of(dictionary(entries, 12), &checks);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(fact.unknown, std::vector<std::string>{"dictionary_limit"});
    EXPECT_TRUE(fact.values.empty());
    EXPECT_TRUE(fact.stroke.empty());
    EXPECT_EQ(fact.object, 12);
}

// The unresolved marker goes into the stroke list, not into unknown, and the object number 9
// survives.
TEST(ResourceFact, ReferenceToAnythingButADictionaryIsUnresolved) {
    const Resource fact = fact_of(FakeObject(HostObject::Other{}, {}, 9));
    EXPECT_EQ(fact.object, 9);
    EXPECT_TRUE(fact.values.empty());
    EXPECT_TRUE(fact.unknown.empty());
    EXPECT_EQ(fact.stroke, std::vector<std::string>{"unresolved"});
}

// An exception from the callback must pass through resource_fact unchanged, which is how a caller
// can stop the work.
TEST(ResourceFact, FailureOfTheCheckEndsTheCall) {
    EXPECT_THROW(resource_fact(0, 0, "GS", dictionary({{"ca", value(0.5)}}), [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

// Copies the numbers as given, without ordering or counting them, so tests can pass reversed boxes
// or leave the crop box empty.
evidence::Page boxed(std::vector<double> media, std::vector<double> crop, std::int64_t rotation) {
    evidence::Page page;
    for (double v : media) page.media_box.emplace_back(v);
    for (double v : crop) page.crop_box.emplace_back(v);
    page.rotation = rotation;
    return page;
}

TEST(PageGeometry, BoxesMatricesAndInitialClips) {
    // Doubling and adding 5 turns 1, 2, 3, 4 into 7, 9, 11, 13. A box of three numbers is refused
    // with invalid_argument, not GraphicsStateError.
    EXPECT_EQ(box_transform({1, 2, 3, 4}, {2, 0, 0, 2, 5, 5}), (Box{7, 9, 11, 13}));
    EXPECT_THROW(box_transform({1, 2, 3}, {2, 0, 0, 2, 5, 5}), std::invalid_argument);
    // Boxes that merely share the edge x = 10 have no common area, and a box of zero width has
    // none either; both give an empty box.
    EXPECT_TRUE(intersection({0, 0, 10, 10}, {10, 0, 20, 10}).empty());
    EXPECT_TRUE(intersection({5, 0, 5, 10}, {0, 0, 20, 10}).empty());
    EXPECT_EQ(intersection({0, 0, 10, 10}, {5, -5, 20, 8}), (Box{5, 0, 10, 8}));

    struct Case {
        std::vector<double> media, crop;
        std::int64_t rotation;
        Box clip;
    };
    // Clips are in rotated page space with the media box moved to the origin. For 270 degrees x
    // becomes 792 - y and y becomes x, so the crop 36, 36, 576, 756 maps to 36, 36, 756, 576.
    // Rotation 450 acts as 90 and -90 as 270. A box with reversed corners counts as empty and is
    // not reordered.
    const std::vector<Case> cases = {
        {{0, 0, 612, 792}, {0, 0, 612, 792}, 0, {0, 0, 612, 792}},
        {{0, 0, 612, 792}, {0, 0, 612, 792}, 90, {0, 0, 792, 612}},
        {{0, 0, 612, 792}, {0, 0, 612, 792}, -90, {0, 0, 792, 612}},
        {{0, 0, 612, 792}, {36, 36, 576, 756}, 270, {36, 36, 756, 576}},
        {{100, 100, 712, 892}, {100, 100, 712, 892}, 180, {0, 0, 612, 792}},
        {{0, 0, 612, 792}, {0, 0, 612, 792}, 450, {0, 0, 792, 612}},
        {{612, 792, 0, 0}, {612, 792, 0, 0}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        EXPECT_EQ(initial_clip(boxed(c.media, c.crop, c.rotation)), c.clip);
    }
    // The matrix needs no crop box. It sends corner (0, 0) to (792, 0) and (612, 792) to (0, 612).
    // Negative zero compares equal to zero, so its sign does not affect the check.
    EXPECT_EQ(page_matrix(boxed({0, 0, 612, 792}, {}, -90)), (Matrix{0, 1, -1, 0, 792, -0.0}));
    EXPECT_THROW(page_matrix(boxed({0, 0, 612, 792}, {0, 0, 612, 792}, 45)), GraphicsStateError);
    EXPECT_THROW(initial_clip(boxed({0, 0, 612, 792}, {0, 0, 612, 792}, 45)), GraphicsStateError);
    // No matrix is asked for when nothing is visible.
    EXPECT_TRUE(initial_clip(boxed({612, 792, 0, 0}, {612, 792, 0, 0}, 45)).empty());
}

// Position events; glyph slots are filled by show events.
using Events = std::vector<evidence::Position>;

// Params are brought to exactly six: shorter lists are filled with zeros and longer ones cut. The
// event keeps the fixture's identity transformation unless a test replaces ctm.
evidence::Position op(std::int64_t id, std::vector<double> params = {0, 0, 0, 0, 0, 0}) {
    evidence::Position p = event(id);
    params.resize(6, 0.0);
    p.params = params;
    return p;
}

// Both text matrices stay at x = 100, so the show claims glyphs without moving. The render
// argument matters to the text clip tests, where 4 and 7 add to the clip.
evidence::Position shows(std::int64_t first, std::int64_t count = 1, std::int64_t render = 0) {
    evidence::Position p = show(7, first, count, 100, 100);
    p.render = render;
    return p;
}

// Packs the six operands in the order replay reads them. Before and after are nesting depths: kind
// 1 raises the depth by one, kind 2 lowers it by one and kind 3 leaves it alone.
evidence::Position marked(double kind, double neutral, double before, double after, double mcid = 0,
                          double flags = 0) {
    return op(43, {kind, neutral, before, after, mcid, flags});
}

// Glyphs stand 6 units apart, the default glyph width, with ordinals from 0. The events must show
// each of them, since replay fails with a missing graphics glyph otherwise.
evidence::Page page_with(Events events, std::size_t glyphs = 1) {
    std::vector<evidence::Glyph> gs;
    for (std::size_t i = 0; i < glyphs; ++i) gs.push_back(glyph(static_cast<std::int64_t>(i), 100.0 + 6 * i));
    return page_of(std::move(gs), std::move(events));
}

// Throws when there is no first slot or it is empty. The snapshot is returned by value, so callers
// may bind it to a const reference although the Replay was a temporary.
Graphics first_snapshot(const Replay& r) { return r.snapshots.at(0).value(); }

// An empty string means the replay succeeded. Other exception types are not caught here, so tests
// that expect out_of_range or domain_error use EXPECT_THROW instead.
std::string failure_of(const evidence::Page& page) {
    try {
        replay(page);
    } catch (const GraphicsStateError& e) {
        return e.what();
    }
    return "";
}

TEST(Replay, EmptyPagesAndImages) {
    evidence::Page page = page_with({}, 0);
    Replay r = replay(page);
    EXPECT_TRUE(r.snapshots.empty());
    EXPECT_TRUE(r.blockers.empty());
    page.images.push_back({});
    EXPECT_EQ(replay(page).blockers, std::vector<std::string>{"image_on_page"});
    // One glyph but no event that shows it: its slot is never filled, which is an error and not a
    // blocker.
    EXPECT_EQ(failure_of(page_with({}, 1)), "missing graphics glyph");
}

TEST(Replay, FirstSnapshotHoldsTheDefaults) {
    const Graphics& g = first_snapshot(replay(page_with({op(1), shows(0)})));
    EXPECT_TRUE(g.known);
    EXPECT_EQ(g.clip_kind, "rect");
    EXPECT_EQ(g.clip, (std::vector<double>{0, 0, 612, 792}));
    EXPECT_EQ(g.fill, (Fill{"gray", {0.0}}));
    // Snapshots list parameters in byte order of their keys, which puts ca and op after all
    // upper-case names.
    const Parameters sorted = {{"AIS", false}, {"BM", std::string("Normal")}, {"CA", 1.0}, {"OP", false},
                               {"OPM", std::int64_t{0}}, {"SMask", std::string("None")}, {"TK", true},
                               {"ca", 1.0}, {"op", false}};
    EXPECT_EQ(g.parameters, sorted);
    EXPECT_EQ(g.depth, 0);
    EXPECT_FALSE(g.pending_clip);
    EXPECT_EQ(g.clip_event, std::nullopt);
    EXPECT_EQ(g.gs_event, std::nullopt);
}

TEST(Replay, NestedContentGivesUpAfterTheShapeChecks) {
    // Operator 19 with nothing saved would normally fail with a stack underflow. Adding operator
    // 21 makes replay give up before it runs the events, so there is a blocker and an empty slot
    // for the glyph instead of that error.
    Events bad_stack = {op(19), shows(0)};
    Events with_do = bad_stack;
    with_do.push_back(op(21));
    Replay r = replay(page_with(with_do));
    EXPECT_EQ(r.snapshots, std::vector<std::optional<Graphics>>(1));
    EXPECT_EQ(r.blockers, std::vector<std::string>{"form_or_xobject_unmodeled"});

    // A scope other than the page's own gives the same result without any operator 21.
    Events in_form = {shows(0)};
    in_form[0].scope = 1;
    EXPECT_EQ(replay(page_with(in_form)).blockers, std::vector<std::string>{"form_or_xobject_unmodeled"});

    // Resource bindings are checked before replay gives up: operator 19 may not carry a resource,
    // so this fails despite the nested content.
    evidence::Page unbound = page_with(with_do);
    unbound.positioning[0].resource = 0;
    EXPECT_EQ(failure_of(unbound), "unexpected graphics resource");
}

TEST(Replay, ResourceShapeAndBinding) {
    Resource r;
    r.id = 0;
    evidence::Page page = page_with({op(22), shows(0)});
    page.positioning[0].resource = 0;
    page.graphics_resources = {r};
    EXPECT_EQ(failure_of(page), "");

    // A resource's id must equal its index in the list and its scope must not be negative.
    page.graphics_resources[0].id = 1;
    EXPECT_EQ(failure_of(page), "graphics resource shape");
    page.graphics_resources[0].id = 0;
    page.graphics_resources[0].scope = -1;
    EXPECT_EQ(failure_of(page), "graphics resource shape");
    page.graphics_resources[0].scope = 0;
    // 64 pairs are allowed and 65 are not. The pairs here all repeat ca, so the shape check counts
    // them without refusing duplicates.
    page.graphics_resources[0].values = Parameters(64, {"ca", 0.5});
    EXPECT_EQ(failure_of(page), "");
    page.graphics_resources[0].values.push_back({"ca", 0.5});
    EXPECT_EQ(failure_of(page), "graphics resource shape");
    page.graphics_resources[0].values.clear();
    page.graphics_resources[0].unknown = std::vector<std::string>(65, "X");
    EXPECT_EQ(failure_of(page), "graphics resource shape");
    page.graphics_resources[0].unknown.clear();

    // Operator 22 must name a resource, the index must exist and the resource must have the
    // event's scope. Index 1 is one past the end of this single-entry list.
    page.positioning[0].resource = 1;
    EXPECT_EQ(failure_of(page), "graphics resource binding");
    page.positioning[0].resource = std::nullopt;
    EXPECT_EQ(failure_of(page), "graphics resource binding");
    page.positioning[0].resource = 0;
    page.graphics_resources[0].scope = 2;
    EXPECT_EQ(failure_of(page), "graphics resource binding");
}

TEST(Replay, SaveStackLimits) {
    // Depth counts the saves still open. The 64th is accepted, and one more fails even though it
    // comes after the last show.
    Events events(64, op(18));
    events.push_back(shows(0));
    const Replay r = replay(page_with(events));
    EXPECT_EQ(first_snapshot(r).depth, 64);
    events.push_back(op(18));
    EXPECT_EQ(failure_of(page_with(events)), "graphics stack limit");
    EXPECT_EQ(failure_of(page_with({op(19), shows(0)})), "graphics stack underflow");
    EXPECT_EQ(first_snapshot(replay(page_with({op(18), op(18), op(18), shows(0)}))).depth, 3);
}

TEST(Replay, RectangularClips) {
    struct Case {
        const char* name;
        Events events;
        std::string kind;
        std::vector<double> clip;
        std::optional<std::int64_t> clip_event;
    };
    // Here x becomes 300 - y and y becomes x, so x 10 to 110 and y 20 to 70 turn into x 230 to 280
    // and y 10 to 110.
    evidence::Position rotated = op(29, {10, 20, 100, 50});
    rotated.ctm = {0, 1, -1, 0, 300, 0};
    // This turn leaves the sides at a slant, so the result cannot be held as an upright box and
    // the clip becomes unknown.
    evidence::Position turned = op(29, {10, 20, 100, 50});
    turned.ctm = {0.8, 0.6, -0.6, 0.8, 0, 0};
    // Here x becomes 200 - x and y doubles, giving x 90 to 190 and y 40 to 140. The corners swap
    // sides in x and must be put back in order.
    evidence::Position mirrored = op(29, {10, 20, 100, 50});
    mirrored.ctm = {-1, 0, 0, 2, 200, 0};
    // A clip operator takes effect when the path ends, so clip_event is the index of operator 38,
    // not of 36 or 37. The rectangle is cut to the current clip: 600 to 700 by 780 to 830 becomes
    // 600 to 612 by 780 to 792. Only a path of one lone rectangle gives a usable box, and a later
    // rectangle cannot make an unknown clip known again.
    const std::vector<Case> cases = {
        {"rectangle", {op(29, {10, 20, 100, 50}), op(36), op(38), shows(0)}, "rect", {10, 20, 110, 70}, 2},
        {"beyond the page", {op(29, {600, 780, 100, 50}), op(37), op(38), shows(0)}, "rect", {600, 780, 612, 792},
         2},
        {"outside the page", {op(29, {700, 0, 10, 10}), op(36), op(38), shows(0)}, "empty", {}, 2},
        {"zero width", {op(29, {10, 20, 0, 50}), op(36), op(38), shows(0)}, "empty", {}, 2},
        {"two rectangles", {op(29, {10, 20, 100, 50}), op(29, {0, 0, 5, 5}), op(36), op(38), shows(0)}, "unknown",
         {}, 3},
        {"a move in the path", {op(30), op(29, {10, 20, 100, 50}), op(36), op(38), shows(0)}, "unknown", {}, 3},
        {"quarter turn", {rotated, op(36), op(38), shows(0)}, "rect", {230, 10, 280, 110}, 2},
        {"mirror", {mirrored, op(36), op(38), shows(0)}, "rect", {90, 40, 190, 140}, 2},
        {"rotation", {turned, op(36), op(38), shows(0)}, "unknown", {}, 2},
        {"clip without a path", {op(36), op(38), shows(0)}, "empty", {}, 1},
        {"unknown stays unknown",
         {op(30), op(36), op(38), op(29, {10, 20, 100, 50}), op(36), op(38), shows(0)}, "unknown", {}, 5},
        {"path without clip", {op(29, {10, 20, 100, 50}), op(38), shows(0)}, "rect", {0, 0, 612, 792},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Replay r = replay(page_with(c.events));
        const Graphics& g = first_snapshot(r);
        EXPECT_EQ(g.clip_kind, c.kind);
        EXPECT_EQ(g.clip, c.clip);
        EXPECT_EQ(g.clip_event, c.clip_event);
        // An unknown clip is reported through clip_kind alone; known covers the rest of the state
        // and stays true.
        EXPECT_EQ(g.known, true);
        EXPECT_TRUE(r.blockers.empty());
    }
}

TEST(Replay, InterleavingAndOpenClips) {
    // The glyph is shown between the clip operator and the end of the path, so it sees the old
    // clip with pending_clip set.
    Replay r = replay(page_with({op(29, {10, 20, 100, 50}), op(36), shows(0), op(38)}));
    EXPECT_TRUE(first_snapshot(r).pending_clip);
    EXPECT_EQ(r.blockers, std::vector<std::string>{"path_object_interleaving"});

    // The clip is unknown once interleaving spoilt the path.
    r = replay(page_with({op(29, {10, 20, 100, 50}), op(36), op(1), op(38), shows(0)}));
    EXPECT_EQ(first_snapshot(r).clip_kind, "unknown");

    r = replay(page_with({shows(0), op(29, {10, 20, 100, 50}), op(36)}));
    EXPECT_EQ(r.blockers, std::vector<std::string>{"unterminated_clip"});
    r = replay(page_with({shows(0), op(29, {10, 20, 100, 50}), op(39)}));
    EXPECT_EQ(r.blockers, std::vector<std::string>{"vector_paint_on_page"});
    // A painting operator ends the path as well: the pending clip is applied, and the paint is
    // reported as a blocker.
    r = replay(page_with({op(29, {10, 20, 100, 50}), op(36), op(39), shows(0)}));
    EXPECT_EQ(r.blockers, std::vector<std::string>{"vector_paint_on_page"});
    EXPECT_EQ(first_snapshot(r).clip, (std::vector<double>{10, 20, 110, 70}));
}

TEST(Replay, FillColours) {
    struct Case {
        const char* name;
        Events events;
        Fill fill;
        bool known;
    };
    // Operator 47 sets the component count, and operator 48 gives its operand count first, then
    // the components. The two counts must agree, so space 3 with a count of 3 works but space 2
    // does not. The solid fill keeps that count as its first value. Choosing a space without a
    // colour leaves the fill unknown.
    const std::vector<Case> cases = {
        {"rgb", {op(23, {1, 0, 0}), shows(0)}, {"rgb", {1.0, 0.0, 0.0}}, true},
        {"rgb out of range", {op(23, {1.5, 0, 0}), shows(0)}, {"unknown", {}}, false},
        {"gray", {op(24, {0.5}), shows(0)}, {"gray", {0.5}}, true},
        {"cmyk", {op(25, {0, 0, 0, 1}), shows(0)}, {"cmyk", {0, 0, 0, 1}}, true},
        {"solid in rgb space", {op(47, {3}), op(48, {3, 0.25, 0.5, 0.75}), shows(0)}, {"solid", {3, 0.25, 0.5, 0.75}},
         true},
        {"solid in two-component space", {op(47, {2}), op(48, {3, 0.25, 0.5, 0.75}), shows(0)}, {"unknown", {}},
         false},
        {"solid with other operand count", {op(47, {3}), op(48, {2, 0.25, 0.5}), shows(0)}, {"unknown", {}}, false},
        {"solid out of range", {op(47, {1}), op(48, {1, 2}), shows(0)}, {"unknown", {}}, false},
        {"colour space alone", {op(47, {1}), shows(0)}, {"unknown", {}}, false},
        {"stroking colour space", {op(42), shows(0)}, {"unknown", {}}, false},
        {"stroking device colour", {op(26, {1, 1, 1}), op(27), op(28), shows(0)}, {"gray", {0.0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Graphics& g = first_snapshot(replay(page_with(c.events)));
        EXPECT_EQ(g.fill, c.fill);
        EXPECT_EQ(g.known, c.known);
    }
    // The component count is set even when the fill is unknown.
    const Graphics& g =
        first_snapshot(replay(page_with({op(23, {1.5, 0, 0}), op(48, {3, 0.1, 0.2, 0.3}), shows(0)})));
    // The refused rgb colour still leaves a count of 3 behind, which is why the three components
    // that follow are accepted.
    EXPECT_EQ(g.fill, (Fill{"solid", {3, 0.1, 0.2, 0.3}}));
}

TEST(Replay, ExtendedStatesAndRenderingIntent) {
    // Ids follow the order of the list built below, as replay requires, so gs(1) refers to
    // unknown_key.
    Resource overprint;
    overprint.id = 0;
    overprint.values = {{"OP", true}};
    Resource unknown_key;
    unknown_key.id = 1;
    unknown_key.unknown = {"HT", "op"};
    Resource clears;
    clears.id = 2;
    clears.values = {{"op", false}};

    auto gs = [](std::int64_t resource) {
        evidence::Position p = op(22);
        p.resource = resource;
        return p;
    };
    // The first gs(1) marks HT and op unknown. Then gs(0) sets OP, which also sets op when the
    // dictionary has no op of its own, so op becomes known and only HT remains. The second gs(1)
    // makes op unknown again for the second glyph.
    evidence::Page page = page_with({gs(1), gs(0), shows(0), gs(1), shows(1)}, 2);
    page.graphics_resources = {overprint, unknown_key, clears};
    Replay r = replay(page);
    const Graphics& first = r.snapshots[0].value();
    EXPECT_EQ(first.unknown, std::vector<std::string>{"HT"});
    EXPECT_FALSE(first.known);
    EXPECT_EQ(first.gs_event, 1);
    // A missing key yields a default-built Value, which differs from true, so the comparisons
    // below fail instead of passing by accident.
    const auto op_value = [](const Graphics& g, const std::string& key) {
        for (const auto& [k, v] : g.parameters)
            if (k == key) return v;
        return Value{};
    };
    EXPECT_EQ(op_value(first, "op"), Value{true});
    EXPECT_EQ(op_value(first, "OP"), Value{true});
    EXPECT_EQ(r.snapshots[1]->unknown, (std::vector<std::string>{"HT", "op"}));

    // An explicit op entry clears the unknown mark too, even though its value equals the default.
    page = page_with({gs(1), gs(2), shows(0)});
    page.graphics_resources = {overprint, unknown_key, clears};
    EXPECT_EQ(first_snapshot(replay(page)).unknown, std::vector<std::string>{"HT"});

    // The unknown mark belongs to the saved state: operator 19 restores the state from before
    // operator 46, and the second glyph is known again.
    r = replay(page_with({op(18), op(46), shows(0), op(19), shows(1)}, 2));
    EXPECT_EQ(r.snapshots[0]->unknown, std::vector<std::string>{"rendering_intent"});
    EXPECT_FALSE(r.snapshots[0]->known);
    EXPECT_TRUE(r.snapshots[1]->unknown.empty());
    EXPECT_TRUE(r.snapshots[1]->known);
}

TEST(Replay, TextClips) {
    // Text added to the clip takes effect when the text object ends, so the clipping glyph itself
    // still sees the page rectangle. Its outline is not a box, hence the unknown clip from event 2
    // on.
    Replay r = replay(page_with({op(1), shows(0, 1, 7), op(2), shows(1)}, 2));
    EXPECT_EQ(r.snapshots[0]->clip_kind, "rect");
    EXPECT_EQ(r.snapshots[1]->clip_kind, "unknown");
    EXPECT_EQ(r.snapshots[1]->clip_event, 2);
    EXPECT_TRUE(r.blockers.empty());

    // A new text object that starts before the old one has ended is a blocker, and the collected
    // text clip is not applied.
    r = replay(page_with({op(1), shows(0, 1, 4), op(1), shows(1)}, 2));
    EXPECT_EQ(r.blockers, std::vector<std::string>{"unclosed_text_clip"});
    EXPECT_EQ(r.snapshots[1]->clip_kind, "rect");
    r = replay(page_with({op(1), shows(0, 1, 4)}));
    EXPECT_EQ(r.blockers, std::vector<std::string>{"unclosed_text_clip"});
}

TEST(Replay, MarkedContent) {
    EXPECT_TRUE(replay(page_with({marked(1, 1, 0, 1), shows(0), marked(2, 1, 1, 0)})).blockers.empty());
    EXPECT_EQ(replay(page_with({marked(1, 1, 0, 1), shows(0)})).blockers,
              std::vector<std::string>{"marked_content_unclosed"});
    EXPECT_EQ(replay(page_with({marked(3, 0, 0, 0), shows(0)})).blockers,
              std::vector<std::string>{"marked_content_unmodeled"});
    // These are the largest accepted operands: identifier 16777215 and flags 7. The failing table
    // below has each of them one higher.
    EXPECT_TRUE(replay(page_with({marked(1, 1, 0, 1, 16777215, 7), shows(0), marked(2, 1, 1, 0)})).blockers.empty());

    // The before matrix stays at x = 100, so the change to 200 looks like movement, which a marked
    // content event may not cause.
    evidence::Position moving = marked(3, 1, 0, 0);
    moving.after = testing::text_matrix(200);
    evidence::Position glyphs = marked(3, 1, 0, 0);
    glyphs.glyph_count = 1;
    // Each row spoils one rule of an otherwise plain event. In the depth out of step row the event
    // claims to start at depth 1 while nothing is open, so the recorded depth must match replay's
    // own count.
    const std::vector<std::pair<const char*, evidence::Position>> failing = {
        {"end at depth zero", marked(2, 1, 0, -1)},
        {"end with an identifier", marked(2, 1, 0, -1, 3)},
        {"unknown kind", marked(4, 1, 0, 0)},
        {"neutral neither 0 nor 1", marked(3, 2, 0, 0)},
        {"fractional identifier", marked(3, 1, 0, 0, 1.5)},
        {"identifier too large", marked(3, 1, 0, 0, 16777216)},
        {"negative identifier", marked(3, 1, 0, 0, -1)},
        {"flags too large", marked(3, 1, 0, 0, 0, 8)},
        {"depth out of step", marked(1, 1, 1, 2)},
        {"moves the text matrix", moving},
        {"carries glyphs", glyphs},
    };
    for (const auto& [name, p] : failing) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_of(page_with({p, shows(0)})), "marked content trace");
    }
    // Marked content may nest 64 deep; leaving it open is a blocker, but a 65th level is an error.
    Events deep;
    for (int i = 0; i < 64; ++i) deep.push_back(marked(1, 1, i, i + 1));
    deep.push_back(shows(0));
    EXPECT_EQ(replay(page_with(deep)).blockers, std::vector<std::string>{"marked_content_unclosed"});
    deep.push_back(marked(1, 1, 64, 65));
    EXPECT_EQ(failure_of(page_with(deep)), "marked content trace");
    // A NaN operand raises domain_error, which failure_of would let escape.
    EXPECT_THROW(replay(page_with({marked(3, 1, 0, 0, std::nan("")), shows(0)})), std::domain_error);
}

TEST(Replay, GlyphsAreClaimedOnce) {
    // The first show claims glyphs 0 to 5, so the second claims glyph 5 again. In the next check
    // the show reaches glyph 1 on a page that holds only glyph 0.
    EXPECT_EQ(failure_of(page_with({shows(0, 6), shows(5)}, 6)), "duplicate graphics glyph");
    EXPECT_THROW(replay(page_with({shows(0, 2)})), std::out_of_range);
}

TEST(Replay, BlockersAreSortedAndDistinct) {
    // Operator 0 appears twice but is reported once, and the names come out sorted, not in event
    // order.
    const Replay r = replay(page_with({op(45), op(0), op(41), op(44), op(0), op(39), shows(0)}));
    EXPECT_EQ(r.blockers, (std::vector<std::string>{"compatibility_section", "inline_image_on_page", "opaque_operator",
                                                    "shading_on_page", "vector_paint_on_page"}));
}

TEST(Replay, ChecksEveryResourceAndTwiceEveryEvent) {
    evidence::Page page = page_with({op(1), shows(0), op(2)});
    page.graphics_resources = {Resource{}};
    int calls = 0;
    replay(page, [&] { ++calls; });
    // One resource and three events give 1 + 2 * 3 = 7 calls.
    EXPECT_EQ(calls, 1 + 2 * 3);
}

// A state that both fill judgements accept. The refusal tests each change one part of it, so a
// refusal can be put down to that change.
Graphics black() {
    Graphics g;
    g.known = true;
    g.clip_kind = "rect";
    g.clip = {0, 0, 612, 792};
    g.fill = {"gray", {0.0}};
    g.parameters = DEFAULTS;
    return g;
}

TEST(OpaqueFill, JudgesTheFillUnderKnownState) {
    struct Case {
        Fill fill;
        bool opaque, solid;
    };
    // White is refused and anything short of exact white passes, as gray 0.999 shows. White is all
    // ones for one or three components and all zeros for four. opaque_fill refuses the solid tag
    // entirely, while opaque_solid_fill reads the leading count and judges the rest; a count of 2
    // is refused.
    const std::vector<Case> cases = {
        {{"gray", {0.0}}, true, true},
        {{"gray", {1.0}}, false, false},
        {{"gray", {0.999}}, true, true},
        {{"rgb", {1.0, 1.0, 0.5}}, true, true},
        {{"rgb", {1.0, 1.0, 1.0}}, false, false},
        {{"cmyk", {0.0, 0.0, 0.0, 0.0}}, false, false},
        {{"cmyk", {0.0, 0.0, 0.0, 0.01}}, true, true},
        {{"solid", {1.0, 0.5}}, false, true},
        {{"solid", {3.0, 1.0, 1.0, 1.0}}, false, false},
        {{"solid", {4.0, 0.0, 0.0, 0.0, 0.2}}, false, true},
        {{"solid", {4.0, 0.0, 0.0, 0.0, 0.0}}, false, false},
        {{"solid", {2.0, 0.0, 0.0}}, false, false},
        {{"unknown", {}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fill.tag + " " + std::to_string(c.fill.values.empty() ? -1 : c.fill.values.back()));
        Graphics g = black();
        g.fill = c.fill;
        EXPECT_EQ(opaque_fill(g), c.opaque);
        EXPECT_EQ(opaque_solid_fill(g), c.solid);
    }
}

TEST(OpaqueFill, RefusesUnknownStateClipsAndParameters) {
    std::vector<std::pair<const char*, Graphics>> cases;
    Graphics g = black();
    g.clip_kind = "empty";
    cases.emplace_back("empty clip", g);
    g = black();
    g.clip_kind = "unknown";
    cases.emplace_back("unknown clip", g);
    g = black();
    g.pending_clip = true;
    cases.emplace_back("pending clip", g);
    g = black();
    g.known = false;
    cases.emplace_back("unknown state", g);
    g = black();
    g.parameters[0].second = 0.5;
    cases.emplace_back("fill alpha", g);
    g = black();
    // When a key is repeated the last pair counts, so this 0.5 overrides the default alpha earlier
    // in the list.
    g.parameters.push_back({"ca", 0.5});
    cases.emplace_back("later pair wins", g);
    for (const auto& [name, graphics] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(opaque_fill(graphics));
        EXPECT_FALSE(opaque_solid_fill(graphics));
    }
    EXPECT_FALSE(opaque_fill(std::nullopt));
    EXPECT_FALSE(opaque_solid_fill(std::nullopt));
    // Pairs in any order with a repeated default still match.
    g = black();
    // The match goes by key and not by position, and a repeat that restates the default does no
    // harm.
    std::reverse(g.parameters.begin(), g.parameters.end());
    g.parameters.push_back({"ca", 1.0});
    EXPECT_TRUE(opaque_fill(g));
}

// Returns the refusal message, or an empty string when the page is accepted. Exceptions of other
// types pass through.
std::string validation_failure(const evidence::Page& page, const Check& check = {}) {
    try {
        validate(page, check);
    } catch (const GraphicsStateError& e) {
        return e.what();
    }
    return "";
}

TEST(Attach, CarriesOverEverythingButTheGraphicsFacts) {
    // One show covers both glyphs, so both must carry the same snapshot, and operator 0 supplies
    // the single blocker.
    evidence::Page page = page_with({op(1), shows(0, 2), op(0), op(2)}, 2);
    page.index = 4;
    page.rotation = 0;
    const evidence::Page out = testing::attached(page);
    EXPECT_EQ(out.graphics_blockers, std::vector<std::string>{"opaque_operator"});
    ASSERT_EQ(out.glyphs.size(), 2u);
    EXPECT_TRUE(out.glyphs[0].graphics.has_value());
    EXPECT_EQ(out.glyphs[0].graphics, out.glyphs[1].graphics);
    // Removing what attach added must give back the input page exactly; a field that attach
    // forgets to copy fails this comparison if the test page sets it.
    evidence::Page back = out;
    back.graphics_blockers.clear();
    for (auto& g : back.glyphs) g.graphics.reset();
    EXPECT_EQ(back, page);
    EXPECT_THROW(attach(page, [] { throw std::runtime_error("cancelled"); }), std::runtime_error);
}

TEST(Validate, PagesWithoutATraceCarryNoFacts) {
    // Replaying this page would fail, as its glyph has no show event. Without events validate does
    // not replay: it accepts the page with no checks made, provided it carries no snapshots,
    // resources or blockers.
    evidence::Page page = page_with({}, 1);
    int calls = 0;
    EXPECT_EQ(validation_failure(page, [&] { ++calls; }), "");
    EXPECT_EQ(calls, 0);
    page.glyphs[0].graphics = black();
    EXPECT_EQ(validation_failure(page), "unbound graphics evidence");
    page.glyphs[0].graphics.reset();
    page.graphics_resources = {Resource{}};
    EXPECT_EQ(validation_failure(page), "unbound graphics evidence");
    page.graphics_resources.clear();
    page.graphics_blockers = {"image_on_page"};
    EXPECT_EQ(validation_failure(page), "unbound graphics evidence");
}

TEST(Validate, ComparesAgainstAFreshReplay) {
    const evidence::Page page = testing::attached(page_with({op(1), shows(0), op(0), shows(1), op(2)}, 2));
    int calls = 0;
    EXPECT_EQ(validation_failure(page, [&] { ++calls; }), "");
    // With no resources, replaying five events makes ten checks; validate adds two more on this
    // page of two glyphs.
    EXPECT_EQ(calls, 2 * 5 + 2);

    std::vector<std::pair<const char*, evidence::Page>> mismatches;
    // Alters the second glyph's snapshot on a copy of the page, so validate has to compare beyond
    // the first glyph to notice it.
    auto changed = [&](const char* name, auto change) {
        evidence::Page p = page;
        Graphics g = *p.glyphs[1].graphics;
        change(g);
        p.glyphs[1].graphics = g;
        mismatches.emplace_back(name, p);
    };
    changed("known", [](Graphics& g) { g.known = false; });
    changed("clip", [](Graphics& g) { g.clip[2] = 611; });
    changed("fill", [](Graphics& g) { g.fill.values[0] = 0.5; });
    changed("depth", [](Graphics& g) { g.depth = 1; });
    changed("clip event", [](Graphics& g) { g.clip_event = 0; });
    changed("pending clip", [](Graphics& g) { g.pending_clip = true; });
    evidence::Page absent = page;
    absent.glyphs[0].graphics.reset();
    mismatches.emplace_back("absent", absent);
    for (const auto& [name, p] : mismatches) {
        SCOPED_TRACE(name);
        EXPECT_EQ(validation_failure(p), "graphics replay mismatch");
    }

    // This page also lacks a snapshot, yet the message is about the barriers, so blockers are
    // compared before glyphs.
    evidence::Page barriers = absent;
    barriers.graphics_blockers.push_back("vector_paint_on_page");
    EXPECT_EQ(validation_failure(barriers), "graphics page barriers");
    // The right count with one letter too many still fails, so names are compared in full.
    barriers.graphics_blockers = {"opaque_operatorx"};
    EXPECT_EQ(validation_failure(barriers), "graphics page barriers");
    barriers.graphics_blockers.clear();
    EXPECT_EQ(validation_failure(barriers), "graphics page barriers");
}

}  // namespace
}  // namespace glyphyard::graphics_state
