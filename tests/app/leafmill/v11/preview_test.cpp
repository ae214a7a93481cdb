/*
 * Checks how a preview is built from a recognition result: source ranges become block ids, PDF ids
 * get page rectangles, and turns are summed up in facets with a few examples. Locations indexes a
 * prepared source once and collects rectangles as ranges are asked for, so its maps are read after
 * the calls to ranges. The later tests render whole previews for Word and PDF sources, then go
 * through the profile entry point, which also runs the plausibility analysis. Expected counts
 * follow from the paragraph lists at the top of each test.
 */
#include "app/leafmill/v11/preview.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf/continuation_fixture.h"
#include "tests/app/leafmill/v11/recognition_fixture.h"

namespace leafmill::v11 {
namespace {

using Strings = std::vector<std::string>;

// Input may be unsorted and hold duplicates: 7,3,4,5,5,10 becomes 3,4,5,7,10, and neighbours join
// into "3-5,7,10". A lone number has no dash, and an empty list has no id, so it throws.
TEST(PreviewLocations, UnitIdsAreAscendingRuns) {
    EXPECT_EQ(_unit_id({7, 3, 4, 5, 5, 10}), "pdu:3-5,7,10");
    EXPECT_EQ(_unit_id({12}), "pdu:12");
    EXPECT_EQ(_unit_id({4, 5}), "pdu:4-5");
    EXPECT_THROW(_unit_id({}), std::invalid_argument);
}

TEST(PreviewLocations, WordRangesAreTheParagraphIds) {
    auto source = recognition_fixture::word_source({"A", "B", "C"});
    int ticks = 0;
    // The callback ticks once for each of the three paragraphs while the index is being built.
    Locations index(*source, [&](const std::optional<std::string>&) { ++ticks; });
    EXPECT_EQ(ticks, 3);
    // Repeated paragraphs collapse to one id, and the order of first mention is kept: irb:2 stays
    // ahead of irb:1.
    EXPECT_EQ(index.ranges({{"irb:2", 0, 1}, {"irb:1", 0, 1}, {"irb:2", 0, 1}}), (Strings{"irb:2", "irb:1"}));
    EXPECT_TRUE(index.ranges({}).empty());
    EXPECT_TRUE(index.locations.empty());
    EXPECT_TRUE(index.native_lines.empty());
}

// Provides a source with both kinds of line: three backed by geometry units and one without.
class PdfPreviewLocations : public ::testing::Test {
protected:
    // Four lines on page 0; the last line has no unit and stays uncertified.
    std::shared_ptr<const PreparedSource> source = [] {
        // The fourth unit is removed, and the new last unit then loses its link to a following
        // one. Giving the second unit location index 7 makes indexes differ from line positions,
        // so a mix-up of the two would show in the ids.
        auto s = continuation_fixture::script({{"one", "two", "three", "four"}});
        s.geometry.units.pop_back();
        s.geometry.units.back().following = std::nullopt;
        s.geometry.units[1].location_index = 7;
        PrepareOptions options{"tok"};
        options.geometry = s.geometry;
        return prepare_source(s.document, ImportProfile{"pdf", Separate{}}, options);
    }();
    std::string line(int i) const {
        return std::get<PdfDocumentPtr>(source->document)->pages[0]->blocks[0]->lines[i]->id;
    }
};

TEST_F(PdfPreviewLocations, CertifiedUnitsGiveRunsAndRectanglesInSourceOrder) {
    // The other expectations only make sense if exactly the fourth line is uncertified, so the
    // test stops here otherwise.
    ASSERT_EQ(source->uncertified_lines, (Strings{line(3)}));
    int ticks = 0;
    Locations index(*source, [&](const std::optional<std::string>&) { ++ticks; });
    // The sum matches the three remaining units and the four lines of the page.
    EXPECT_EQ(ticks, 3 + 4);
    const auto id = index.ranges({{line(2), 0, 2}, {line(0), 1, 3}, {line(1), 0, 3}, {line(0), 0, 1}});
    EXPECT_EQ(id, (Strings{"pdu:0,2,7"}));
    ASSERT_EQ(index.locations["pdu:0,2,7"].size(), 3u);
    EXPECT_EQ(index.locations["pdu:0,2,7"][0].dump(), R"({"pageIndex":0,"bbox":[72.0,698.0,300.0,708.0]})");
    // Touching a slice's end does not address it.
    EXPECT_THROW(index.ranges({{line(0), 3, 3}}), std::invalid_argument);
    // For a PDF an empty request is an error, whereas a Word source answers it with an empty list.
    EXPECT_THROW(index.ranges({}), std::invalid_argument);
}

TEST_F(PdfPreviewLocations, UncertifiedLinesGiveOneNativeLineLocation) {
    Locations index(*source);
    // Two ranges on the same line share one location. The numbers in "pdl:0:0:3" agree with the
    // page, block and line index used by line(3).
    EXPECT_EQ(index.ranges({{line(3), 0, 2}, {line(3), 2, 4}}), (Strings{"pdl:0:0:3"}));
    EXPECT_EQ(index.locations["pdl:0:0:3"].dump(), R"([{"pageIndex":0,"bbox":[0.0,0.0,9.0,10.0]}])");
    try {
        // Mixing the uncertified line with a certified one is refused, since a native line
        // location stands for a single line. The try block is there to compare the message as well
        // as the type.
        index.ranges({{line(3), 0, 2}, {line(0), 0, 1}});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "an uncertified preview block crosses source lines");
    }
}

// ---- format preview -------------------------------------------------------------------------------

TEST(FormatPreview, SpreadAndExcerpt) {
    // Each item equals its own index, so the output reads directly as the chosen positions.
    const auto positions = [](int n) {
        std::vector<int> items;
        for (int i = 0; i < n; ++i) items.push_back(i);
        return _spread(items);
    };
    EXPECT_EQ(positions(3), (std::vector<int>{0, 1, 2}));
    // Above three items the first, a middle and the last are kept. The middle is (n-1)/2 with
    // halves rounded to the even number: 4 items give 1.5 and so 2, 6 give 2.5 and also 2, 8 give
    // 3.5 and so 4.
    EXPECT_EQ(positions(4), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(positions(5), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(positions(6), (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(positions(8), (std::vector<int>{0, 4, 7}));
    EXPECT_EQ(positions(10), (std::vector<int>{0, 4, 9}));
    // An excerpt is cut at 80 characters. Line feeds turn into spaces, while a carriage return is
    // left as it is.
    EXPECT_EQ(_excerpt(std::u32string(100, U'x')), std::u32string(80, U'x'));
    EXPECT_EQ(_excerpt(U"a\nb\rc"), U"a b\rc");
}

TEST(FormatPreview, WordPreviewCountsTurnsIncompleteLabelsAndFallbacks) {
    auto source = recognition_fixture::word_source(
        {"A room.", "HAMLET", "To be.", "Or not.", "OPHELIA", "", "HAMLET", "Go.", "OPHELIA", "Stay.", "GHOST", "Boo.",
         "GHOST", "Mark."});
    auto roster = recognition_fixture::roster_for(source, {{"HAMLET", "unresolved"}, {"OPHELIA", "unresolved"},
                                                           {"GHOST", "unresolved"}});
    const Recognition r = recognize(source, roster, {.recognize_unresolved = true, .allow_recovery = false});
    // The id is looked up by label and then passed as the set of doubtful candidates, which turns
    // both GHOST turns into incomplete ones.
    std::string ghost;
    for (const auto& c : roster->candidates->candidates)
        if (c.label_key == U"GHOST") ghost = c.id;
    const Json preview = render_preview(*source, *roster->candidates, r, {ghost});
    EXPECT_FALSE(preview.contains("locations"));
    const Json& dialogue = preview["facets"]["dialogue"];
    // Headers stand at irb:1, 4, 6, 8, 10 and 12. HAMLET twice and the second OPHELIA make three
    // turns with two labels; the OPHELIA at irb:4 has only an empty paragraph after it, and with
    // the two GHOST headers that makes three incomplete.
    EXPECT_EQ(dialogue["candidateCount"], 6);
    EXPECT_EQ(dialogue["turnCount"], 3);
    EXPECT_EQ(dialogue["labelCount"], 2);
    EXPECT_EQ(dialogue["incomplete"]["count"], 3);
    // Examples come in source order, so irb:4 precedes the GHOST headers.
    const Json& first_incomplete = dialogue["incomplete"]["examples"][0];
    EXPECT_EQ(first_incomplete["reason"], "no_dialogue");
    EXPECT_EQ(first_incomplete["excerpt"], "OPHELIA");
    EXPECT_TRUE(first_incomplete["bodyBlockIds"].empty());
    EXPECT_EQ(dialogue["incomplete"]["examples"][1]["reason"], "unlikely_role");
    EXPECT_EQ(dialogue["examples"][0].dump(),
              R"({"label":"HAMLET","headBlockId":"irb:1","bodyBlockIds":["irb:2","irb:3"],"excerpt":"To be."})");
    // Only HAMLET's first turn has more than one body paragraph, irb:2 and irb:3.
    EXPECT_EQ(preview["facets"]["continuation"]["turnCount"], 1);
    EXPECT_EQ(preview["facets"]["keptHeaders"]["count"], 1);
    EXPECT_EQ(preview["facets"]["keptHeaders"]["examples"][0]["blockId"], "irb:4");
    // "A room." and the unused OPHELIA header.
    EXPECT_EQ(preview["facets"]["unclassified"]["blockCount"], 2);
    EXPECT_EQ(preview["facets"]["stageDirection"]["blockCount"], 0);

    // A recognition made from another source is refused, even though its paragraph ids look alike.
    auto other = recognition_fixture::word_source({"HAMLET", "To be.", "HAMLET", "Go."});
    const Recognition foreign = recognize(other, recognition_fixture::roster_for(other));
    EXPECT_THROW(render_preview(*source, *roster->candidates, foreign), std::invalid_argument);
}

TEST(FormatPreview, PdfPreviewCarriesTheLocationsItsExamplesName) {
    auto s = continuation_fixture::script({{"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA",
                                            "Stay."}});
    PrepareOptions options{"tok"};
    options.geometry = s.geometry;
    auto source = prepare_source(s.document, ImportProfile{"pdf", Separate{}}, options);
    auto roster = recognition_fixture::roster_for(source, {{"HAMLET", "unresolved"}, {"OPHELIA", "unresolved"}});
    const Recognition r = recognize(source, roster, {.recognize_unresolved = true, .allow_recovery = false});
    const Json preview = render_preview(*source, *roster->candidates, r);
    // Header and speech pairs occupy units 0-1, 2-3, 4-5 and 6-7. Units 2 and 3 must be absent,
    // because the second turn is not among the examples and only named locations are carried.
    Strings keys;
    for (const auto& [key, value] : preview["locations"].items()) keys.push_back(key);
    // Four turns: the spread shows the first, third and fourth.
    EXPECT_EQ(keys, (Strings{"pdu:0", "pdu:1", "pdu:4", "pdu:5", "pdu:6", "pdu:7"}));
    EXPECT_EQ(preview["locations"]["pdu:1"].dump(), R"([{"pageIndex":0,"bbox":[72.0,686.0,300.0,696.0]}])");
    EXPECT_EQ(preview["facets"]["dialogue"]["turnCount"], 4);
}

TEST(FormatPreview, ProfilePreviewLeadsWithTheProfileAndSurvivesAFailingAnalysis) {
    auto source = recognition_fixture::word_source({"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.",
                                                    "OPHELIA", "Stay."});
    const Json preview = preview_profile(source, std::string("LATIN"));
    Strings keys;
    for (const auto& [key, value] : preview.items()) keys.push_back(key);
    // Checks the order of insertion, not just the presence of the keys; sorted keys would put
    // "facets" first.
    EXPECT_EQ(keys, (Strings{"profile", "facets"}));
    EXPECT_EQ(preview["profile"], to_dict(source->profile));
    EXPECT_EQ(preview["facets"]["dialogue"]["candidateCount"], 4);
    // A context of another script makes the analysis fail; nothing becomes doubtful.
    CandidatePlausibilityContext other{};
    other.script = "HAN";
    const Json fallback = preview_profile(source, std::string("LATIN"), other);
    // All four turns survive the failed analysis, so the preview falls back to an empty set of
    // doubtful candidates instead of passing the error on.
    EXPECT_EQ(fallback["facets"]["dialogue"]["turnCount"], 4);
    for (const auto& e : fallback["facets"]["dialogue"]["incomplete"]["examples"]) EXPECT_NE(e["reason"], "unlikely_role");

    // A source without any speaker header still yields a complete preview, with zero turns and the
    // profile in front.
    auto none = recognition_fixture::word_source({"Prose only."});
    const Json empty = preview_profile(none);
    EXPECT_EQ(empty.begin().key(), "profile");
    EXPECT_EQ(empty["facets"]["dialogue"]["turnCount"], 0);
}

}  // namespace
}  // namespace leafmill::v11
