#include "app/leafmill/v11/recommendation.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/v11/recognition_fixture.h"

namespace leafmill::v11 {
namespace {

TEST(KnownLabelFacets, OnlyKnownLabelsCountAsDialogue) {
    auto source = recognition_fixture::word_source(
        {"HAMLET", "To be.", "GHOST", "Boo.", "HAMLET", "Go.", "GHOST", "Mark."});
    struct Case {
        std::set<std::u32string> known;
        int turns;
        int unlikely;
    };
    for (const auto& c : std::vector<Case>{{{}, 0, 4}, {{U"HAMLET"}, 2, 2}, {{U"HAMLET", U"GHOST"}, 4, 0},
                                           {{U"hamlet"}, 0, 4}}) {
        const Json facets = known_label_facets(source, c.known);
        EXPECT_EQ(facets["dialogue"]["turnCount"], c.turns);
        EXPECT_EQ(facets["dialogue"]["incomplete"]["count"], c.unlikely);
        for (const auto& e : facets["dialogue"]["incomplete"]["examples"]) EXPECT_EQ(e["reason"], "unlikely_role");
    }
    // A script without labels: nothing to count.
    auto plain = recognition_fixture::word_source({"Just prose.", "More prose."});
    const Json none = known_label_facets(plain, {});
    EXPECT_EQ(none["dialogue"]["candidateCount"], 0);
    EXPECT_EQ(none["unclassified"]["blockCount"], 2);
}

}  // namespace
}  // namespace leafmill::v11
