/*
 * Feeds marked-content property lists to three functions and checks two answers about each list: a
 * kind and a pair of facts. property_kind judges one list, properties gives the kinds by name plus
 * a flag that is true when no list is unusable, and structure_properties gives the pairs by name.
 * The objects come from an ObjectStore, whose resolver follows references, and the last argument
 * is a callback that can stop the work by throwing. The later tests cover size limits and tell an
 * empty answer from a failed one.
 */
#include "app/glyphyard/marked_content.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "pdf_object_fixtures.h"

namespace glyphyard::marked_content {
namespace {

using namespace glyphyard::testing;

using Facts = std::pair<std::int64_t, std::int64_t>;

TEST(MarkedContent, KindsAndFactsOfOneList) {
    ObjectStore store;
    const struct {
        const char* name;
        Object list;
        // Kind 0 is unusable, 1 an ordinary dictionary and 2 one whose Type is the name
        // Pagination, Layout, Page or Background. An OC, OCGs or VE key gives 0, and OC does so
        // even beside Type Layout.
        int kind;
        // The first number is MCID plus one, so that 0 can mean no usable MCID: 0 gives 1 and 7
        // gives 8. The second adds 1 when ActualText or Alt is present, even as null, and 4 when
        // the MCID or the list itself is unusable. A boolean MCID beside a null Alt therefore
        // gives 0 and 5.
        Facts facts;
    } cases[] = {
        {"MCID only", dict({{"MCID", 7}}), 1, {8, 0}},
        {"MCID and ActualText", dict({{"MCID", 7}, {"ActualText", str("x")}}), 1, {8, 1}},
        {"Alt only", dict({{"Alt", str("x")}}), 1, {0, 1}},
        {"MCID 0", dict({{"MCID", 0}}), 1, {1, 0}},
        {"largest MCID", dict({{"MCID", 16777214}}), 1, {16777215, 0}},
        {"MCID past the largest", dict({{"MCID", 16777215}}), 1, {0, 4}},
        {"negative MCID", dict({{"MCID", -1}}), 1, {0, 4}},
        {"real MCID", dict({{"MCID", 3.0}}), 1, {0, 4}},
        {"boolean MCID with Alt", dict({{"MCID", true}, {"Alt", Object()}}), 1, {0, 5}},
        {"MCID by reference", dict({{"MCID", store.put(40, 9)}}), 1, {10, 0}},
        {"a name", name("X"), 0, {0, 4}},
        {"a number", Object(5), 0, {0, 4}},
        {"Pagination", dict({{"Type", name("Pagination")}}), 2, {0, 0}},
        {"Layout", dict({{"Type", name("Layout")}}), 2, {0, 0}},
        {"Page", dict({{"Type", name("Page")}}), 2, {0, 0}},
        {"Background", dict({{"Type", name("Background")}}), 2, {0, 0}},
        {"optional-content group type", dict({{"Type", name("OCG")}}), 0, {0, 0}},
        {"Artifact type", dict({{"Type", name("Artifact")}}), 0, {0, 0}},
        {"type as a string", dict({{"Type", str("Layout")}}), 0, {0, 0}},
        {"OC", dict({{"OC", dict()}, {"Type", name("Layout")}}), 0, {0, 0}},
        {"OCGs", dict({{"OCGs", arr()}}), 0, {0, 0}},
        {"VE", dict({{"VE", arr()}}), 0, {0, 0}},
        {"chain of 63", store.chain(100, 63, dict({{"MCID", 1}})), 1, {2, 0}},
        {"chain of 64", store.chain(200, 64, dict({{"MCID", 1}})), 0, {0, 4}},
        {"reference to null", store.put(41, Object()), 0, {0, 4}},
        {"dangling reference", ref(999), 0, {0, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Object props = dict({{"L", c.list}});
        EXPECT_EQ(property_kind(c.list, store.resolver(), {}), c.kind);
        const auto [usable, kinds] = properties(props, store.resolver(), {});
        EXPECT_EQ(usable, c.kind != 0);
        // An unusable list keeps its entry, with kind 0, instead of being dropped.
        EXPECT_EQ(kinds, (std::map<std::string, int>{{"L", c.kind}}));
        EXPECT_EQ(structure_properties(props, store.resolver(), {}), (std::map<std::string, Facts>{{"L", c.facts}}));
    }
}

Object keys(int n) {
    auto d = std::make_shared<Dict>();
    for (int i = 0; i < n; ++i) (*d)["K" + std::to_string(i)] = Object(i);
    return d;
}

TEST(MarkedContent, SizeLimits) {
    ObjectStore store;
    EXPECT_EQ(property_kind(keys(64), store.resolver(), {}), 1);
    EXPECT_EQ(property_kind(keys(65), store.resolver(), {}), 0);
    auto big = std::make_shared<Dict>();
    for (std::size_t i = 0; i < MAX_PROPERTIES; ++i) (*big)["P" + std::to_string(i)] = dict();
    EXPECT_TRUE(properties(Object(big), store.resolver(), {}).first);
    EXPECT_EQ(structure_properties(Object(big), store.resolver(), {}).size(), MAX_PROPERTIES);
    (*big)["extra"] = dict();
    // One entry too many empties the whole answer; the map is not cut down to the limit.
    EXPECT_EQ(properties(Object(big), store.resolver(), {}), (std::pair<bool, std::map<std::string, int>>{false, {}}));
    EXPECT_TRUE(structure_properties(Object(big), store.resolver(), {}).empty());
}

TEST(MarkedContent, EmptyBrokenAndCancelled) {
    ObjectStore store;
    // The failed answer differs from that for an empty dictionary only in its flag: false here,
    // true there.
    const auto none = std::pair<bool, std::map<std::string, int>>{false, {}};
    EXPECT_EQ(properties(dict(), store.resolver(), {}), (std::pair<bool, std::map<std::string, int>>{true, {}}));
    EXPECT_TRUE(structure_properties(dict(), store.resolver(), {}).empty());
    for (const Object& not_dict : {arr(), Object()}) {
        EXPECT_EQ(properties(not_dict, store.resolver(), {}), none);
        EXPECT_TRUE(structure_properties(not_dict, store.resolver(), {}).empty());
    }
    // One unusable list: not usable, yet every kind is given.
    const auto [usable, kinds] = properties(dict({{"A", dict()}, {"B", dict({{"OC", dict()}})}}), store.resolver(), {});
    EXPECT_FALSE(usable);
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"A", 1}, {"B", 0}}));

    // A parser error or a malformed-document error anywhere empties the whole answer.
    store.broken = {50};
    store.malformed = {51};
    for (std::int64_t bad : {50, 51}) {
        // The bad reference sits in the MCID, a value that structure_properties has to read; for
        // properties it stands in place of the list itself.
        const Object props = dict({{"A", dict({{"MCID", 1}})}, {"B", dict({{"MCID", ref(bad)}})}});
        EXPECT_EQ(properties(dict({{"A", dict()}, {"B", ref(bad)}}), store.resolver(), {}), none);
        EXPECT_TRUE(structure_properties(props, store.resolver(), {}).empty());
    }
    // Cancellation passes through, and so does an error that is not about the objects.
    int calls = 0;
    const auto cancel_late = [&] {
        // Throws on the third call exactly, so three entries must bring at least three checks.
        if (++calls == 3) leafmill::pdf::fail(leafmill::pdf::Code::CANCELLED);
    };
    const Object props = dict({{"A", dict()}, {"B", dict()}, {"C", dict()}});
    EXPECT_THROW(properties(props, store.resolver(), cancel_late), leafmill::pdf::PdfIngestionError);
    // Without this reset the count would already be past 3 and the callback would never throw
    // again.
    calls = 0;
    EXPECT_THROW(structure_properties(props, store.resolver(), cancel_late), leafmill::pdf::PdfIngestionError);
    EXPECT_THROW(properties(props, store.resolver(), [] { throw std::runtime_error("other"); }), std::runtime_error);
}

}  // namespace
}  // namespace glyphyard::marked_content
