#include "app/leafmill/v11/preview.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf/continuation_fixture.h"
#include "tests/app/leafmill/v11/recognition_fixture.h"

namespace leafmill::v11 {
namespace {

using Strings = std::vector<std::string>;

TEST(PreviewLocations, UnitIdsAreAscendingRuns) {
    EXPECT_EQ(_unit_id({7, 3, 4, 5, 5, 10}), "pdu:3-5,7,10");
    EXPECT_EQ(_unit_id({12}), "pdu:12");
    EXPECT_EQ(_unit_id({4, 5}), "pdu:4-5");
    EXPECT_THROW(_unit_id({}), std::invalid_argument);
}

TEST(PreviewLocations, WordRangesAreTheParagraphIds) {
    auto source = recognition_fixture::word_source({"A", "B", "C"});
    int ticks = 0;
    _Locations index(*source, [&](const std::optional<std::string>&) { ++ticks; });
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(index.ranges({{"irb:2", 0, 1}, {"irb:1", 0, 1}, {"irb:2", 0, 1}}), (Strings{"irb:2", "irb:1"}));
    EXPECT_TRUE(index.ranges({}).empty());
    EXPECT_TRUE(index.locations.empty());
    EXPECT_TRUE(index.native_lines.empty());
}

class PdfPreviewLocations : public ::testing::Test {
protected:
    // Four lines on page 0; the last line has no unit and stays uncertified.
    std::shared_ptr<const PreparedSource> source = [] {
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
    ASSERT_EQ(source->uncertified_lines, (Strings{line(3)}));
    int ticks = 0;
    _Locations index(*source, [&](const std::optional<std::string>&) { ++ticks; });
    EXPECT_EQ(ticks, 3 + 4);
    const auto id = index.ranges({{line(2), 0, 2}, {line(0), 1, 3}, {line(1), 0, 3}, {line(0), 0, 1}});
    EXPECT_EQ(id, (Strings{"pdu:0,2,7"}));
    ASSERT_EQ(index.locations["pdu:0,2,7"].size(), 3u);
    EXPECT_EQ(index.locations["pdu:0,2,7"][0].dump(), R"({"pageIndex":0,"bbox":[72.0,698.0,300.0,708.0]})");
    // Touching a slice's end does not address it.
    EXPECT_THROW(index.ranges({{line(0), 3, 3}}), std::invalid_argument);
    EXPECT_THROW(index.ranges({}), std::invalid_argument);
}

TEST_F(PdfPreviewLocations, UncertifiedLinesGiveOneNativeLineLocation) {
    _Locations index(*source);
    EXPECT_EQ(index.ranges({{line(3), 0, 2}, {line(3), 2, 4}}), (Strings{"pdl:0:0:3"}));
    EXPECT_EQ(index.locations["pdl:0:0:3"].dump(), R"([{"pageIndex":0,"bbox":[0.0,0.0,100.0,10.0]}])");
    try {
        index.ranges({{line(3), 0, 2}, {line(0), 0, 1}});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "an uncertified preview block crosses source lines");
    }
}

}  // namespace
}  // namespace leafmill::v11
