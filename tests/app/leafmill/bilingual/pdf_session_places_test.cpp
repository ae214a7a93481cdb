// The place index of a prepared PDF: block and occurrence places in reading
// order, speeches merged into one place, and their page rectangles.
#include "app/leafmill/bilingual/pdf_session.h"

#include <gtest/gtest.h>

#include "app/leafmill/errors.h"
#include "app/leafmill/v11/source.h"
#include "tests/app/leafmill/pdf/continuation_fixture.h"


namespace {

namespace ps = leafmill::bilingual::pdf_session;
namespace v11 = leafmill::v11;
using Strings = std::vector<std::string>;

// Builds the prepared source the fixture works on. With uncertified = n, unit n is taken out of
// the geometry before preparing, so n must be below the number of units. For n = 0 there is no
// unit before it, and no link is cleared.
leafmill::bilingual::ir_session::PreparedPtr prepared_of(const std::vector<std::string>& lines, std::optional<std::size_t> uncertified = std::nullopt) {
    auto s = continuation_fixture::script({lines});
    if (uncertified) {
        // That line keeps no unit and stays uncertified.
        auto& units = s.geometry.units;
        units.erase(units.begin() + static_cast<std::ptrdiff_t>(*uncertified));
        // The erase moves only later units, so the unit before the gap keeps index n - 1. Its
        // following is cleared so that it does not lead on to the unit just removed.
        if (*uncertified > 0) units[*uncertified - 1].following = std::nullopt;
    }
    v11::PrepareOptions options{"tok"};
    options.geometry = s.geometry;
    return ps::_unresolved(v11::prepare_source(s.document, v11::ImportProfile{"pdf", v11::Separate{}}, options), false);
}

// Ten lines: HAMLET speaks two lines, OPHELIA, HAMLET and OPHELIA one each,
// and a last HAMLET label stands alone as text. Line i is unit "pdu:i".
class PdfPlacesOfAScene : public ::testing::Test {
protected:
    leafmill::bilingual::ir_session::PreparedPtr prepared =
        prepared_of({"HAMLET", "To be, or not to be,", "that is the question.", "OPHELIA", "Good my lord.", "HAMLET",
                     "Go.", "OPHELIA", "Stay.", "HAMLET"});
    // Members are initialised in the order they are declared, and this one dereferences prepared,
    // so it has to stay below it. Each test gets a fresh fixture, so places registered in one test
    // are unknown in the next.
    ps::PdfPlaces places{*prepared};

    // Takes the bare unit id ("5", not "pdu:5") and returns the first match in candidate order.
    // The reference points into prepared, and an unknown unit throws, which fails the test instead
    // of handing back a dangling result.
    const v11::Occurrence& occurrence_on(const std::string& unit) const {
        for (const auto& candidate : prepared->candidates->candidates)
            for (const auto& occurrence : candidate.occurrences)
                if (occurrence.unit_id == unit) return occurrence;
        throw std::logic_error("no occurrence on unit " + unit);
    }
    Strings keys(const leafmill::bilingual::pdf_session::Json& mapping) const {
        Strings out;
        for (auto it = mapping.begin(); it != mapping.end(); ++it) out.push_back(it.key());
        return out;
    }
};

TEST_F(PdfPlacesOfAScene, BlocksAndOccurrencesAreOrderedByTheirFirstDialogueBlock) {
    const auto& blocks = prepared->recognition.blocks();
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(places.block(blocks[0]), (Strings{"pdu:1"}));
    // The first number is the index of the block; the second is 1 for the block itself and 0 for a
    // label heading it.
    EXPECT_EQ(places.order("pdu:1"), (std::pair<std::int64_t, std::int64_t>{0, 1}));
    EXPECT_EQ(places.order("pdu:2"), (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(places.order("pdu:8"), (std::pair<std::int64_t, std::int64_t>{4, 1}));
    // A label sorts just before the first block spoken under it.
    EXPECT_THROW(places.order("pdu:5"), leafmill::KeyError) << "registered only when asked for";
    EXPECT_EQ(places.occurrence(occurrence_on("5")), (Strings{"pdu:5"}));
    EXPECT_EQ(places.order("pdu:5"), (std::pair<std::int64_t, std::int64_t>{3, 0}));
    EXPECT_EQ(places.occurrence(occurrence_on("0")), (Strings{"pdu:0"}));
    EXPECT_EQ(places.order("pdu:0"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(places.occurrence(occurrence_on("0")), (Strings{"pdu:0"})) << "asked twice";
    EXPECT_EQ(places.order("pdu:0"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    // The last label is also the place of a text block, which registered it first.
    EXPECT_EQ(places.occurrence(occurrence_on("9")), (Strings{"pdu:9"}));
    EXPECT_EQ(places.order("pdu:9"), (std::pair<std::int64_t, std::int64_t>{5, 1}));
    EXPECT_EQ(places.speeches({"pdu:9", "pdu:9"}), (Strings{"pdu:9"})) << "it keeps the block's want of a speech";
}

TEST_F(PdfPlacesOfAScene, ConsecutivePlacesOfOneSpeechBecomeOnePlace) {
    // A label becomes known only through occurrence(), and the row that merges into "pdu:0-2"
    // needs "pdu:0" registered.
    places.occurrence(occurrence_on("0"));
    struct Case {
        const char* what;
        Strings in;
        Strings out;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one place never registered", {"elsewhere"}, {"elsewhere"}},
        {"a label and the two lines it heads", {"pdu:0", "pdu:1", "pdu:2", "pdu:4"}, {"pdu:0-2", "pdu:4"}},
        {"a speech, another, the first again", {"pdu:1", "pdu:2", "pdu:4", "pdu:1"}, {"pdu:1-2", "pdu:4", "pdu:1"}},
        {"two speeches of one character", {"pdu:2", "pdu:6"}, {"pdu:2", "pdu:6"}},
        {"one place twice", {"pdu:4", "pdu:4"}, {"pdu:4"}},
        {"a merged place is merged no further", {"pdu:1-2", "pdu:4"}, {"pdu:1-2", "pdu:4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(places.speeches(c.in), c.out) << c.what;
    // A merged place sorts where its run began.
    EXPECT_EQ(places.order("pdu:0-2"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    // Both merged names exist only because rows of the table produced them, so these checks must
    // follow the loop.
    EXPECT_EQ(places.order("pdu:1-2"), (std::pair<std::int64_t, std::int64_t>{0, 1}));
}

TEST_F(PdfPlacesOfAScene, RectanglesComeInAscendingOrderOfPlace) {
    // Registers "pdu:1-2", which rects() could not look up otherwise.
    places.speeches({"pdu:1", "pdu:2"});
    const auto rects = places.rects({"pdu:4", "pdu:1-2"});
    // Asked for as 4 then 1-2, but {0, 1} sorts before {2, 1}.
    EXPECT_EQ(keys(rects), (Strings{"pdu:1-2", "pdu:4"}));
    EXPECT_EQ(rects["pdu:4"].dump(), R"([{"pageIndex":0,"bbox":[72.0,650.0,300.0,660.0]}])");
    // One rectangle for each of the two merged lines, not one box around both.
    EXPECT_EQ(rects["pdu:1-2"].size(), 2u) << rects.dump();
    EXPECT_TRUE(places.rects({}).empty());
    EXPECT_THROW(places.rects({"pdu:5"}), leafmill::KeyError) << "a place the locations never handed out";
}

}  // namespace
