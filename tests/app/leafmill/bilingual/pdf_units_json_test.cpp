// The comparison object of a record and the pages of its groups.
#include "app/leafmill/bilingual/pdf_units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pu = leafmill::bilingual::pdf_units;
namespace pc = leafmill::bilingual::pdf_compare;
using pu::Json;
using Strings = std::vector<std::string>;

// Gives the refusal's code, or "ok" when the action ends normally. It catches only BilingualError,
// so another exception type escapes and fails the test instead of passing for a refusal.
std::string code_of(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const leafmill::bilingual::session::BilingualError& e) {
        return e.code;
    }
}

// Json keeps its members in insertion order, so comparing this list with an expected one checks
// the order of the members as well as their names.
Strings keys(const Json& object) {
    Strings out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// The x state becomes the "line" member of a group item and the y state its "paragraph" member.
// The page is zero-based here, while the written page numbers start at one. y sets its first field
// alone, which lets GroupItems check how absent values are written.
pc::Group group(std::int64_t page, const std::string& kind = "side") {
    pc::Group g{};
    g.key.group_kind = kind;
    g.page = page;
    g.code_points = 3;
    g.x = pc::State{"dialogue", std::string("HAMLET"), std::nullopt, std::nullopt, std::string("source")};
    g.y = pc::State{"text"};
    return g;
}

// A comparable record with `n` groups; group i is located by "pdl:i" on the
// line route and by "pdu:shared" on the paragraph route.
pu::Record record_with(std::size_t n, const std::string& state = "keep_line") {
    // This handle stays mutable while the record sees the same object as const. The groups pushed
    // after the record is built therefore show up in the record.
    auto comparison = std::make_shared<pc::Comparison>();
    comparison->lead = "paragraph";
    // The bare subscripts create empty counters, so both routes have an entry in role_cp even in
    // tests that add no roles.
    comparison->role_cp["line"];
    comparison->role_cp["paragraph"];
    comparison->gain_roles["paragraph"];
    pu::Record record{pu::Identity{}, "rev", pc::Verdict{state, std::nullopt, "line"}, comparison, 100,
                      {{"line", 5}, {"paragraph", 9}}, "structure", {{{"route", "geometry"}, {"reason", "switch_off"}}},
                      std::nullopt, {}, {}, {}};
    for (std::size_t i = 0; i < n; ++i) {
        // The remainder keeps page indexes between 0 and 6: group 4 lies on page 4, group 7 on
        // page 0 again.
        comparison->groups.push_back(group(static_cast<std::int64_t>(i % 7)));
        const std::string id = "pdl:" + std::to_string(i);
        record.examples.push_back({{id}, {"pdu:shared"}});
        record.rects[id] = Json::array({Json{{"pageIndex", 0}, {"bbox", {0, 0, 1, 1}}}});
    }
    // An empty rectangle list is enough for the shared identifier to be listed among the
    // locations.
    record.rects["pdu:shared"] = Json::array();
    return record;
}

// An offset may equal the total: 120 of 120 gives an empty page with no locations, while 121 and
// -1 are refused. A full page at offset 50 holds groups 50 to 99 and names 100 as the next offset.
TEST(PdfUnitsGroupPages, PagesOfFiftyWithTheirLocations) {
    const auto record = record_with(120);
    const struct {
        std::int64_t offset;
        std::size_t items;
        Json next;
    } cases[] = {{0, 50, 50}, {50, 50, 100}, {100, 20, nullptr}, {120, 0, nullptr}};
    for (const auto& c : cases) {
        const auto [page, locations] = pu::groups_page(record, c.offset);
        EXPECT_EQ(page["total"], 120);
        EXPECT_EQ(page["offset"], c.offset);
        EXPECT_EQ(page["items"].size(), c.items) << c.offset;
        EXPECT_EQ(page["nextOffset"], c.next) << c.offset;
        // One member per identifier the page names, the shared one once.
        EXPECT_EQ(locations.size(), c.items ? c.items + 1 : 0u) << c.offset;
    }
    EXPECT_EQ(code_of([&] { pu::groups_page(record, 121); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { pu::groups_page(record, -1); }), "MALFORMED_REQUEST");
    // Exactly fifty groups fill one page, and nextOffset is still null: it is set when groups
    // remain, not whenever a page is full.
    const auto [whole, _] = pu::groups_page(record_with(50), 0);
    EXPECT_EQ(whole["items"].size(), 50u);
    EXPECT_TRUE(whole["nextOffset"].is_null());
}

TEST(PdfUnitsGroupPages, GroupItems) {
    // Offset 4 of five groups leaves one item, group 4, whose page index 4 is written as page 5.
    const auto [page, locations] = pu::groups_page(record_with(5), 4);
    const Json& item = page["items"][0];
    EXPECT_EQ(keys(item), (Strings{"class", "codePoints", "pages", "line", "paragraph", "examples"}));
    EXPECT_EQ(item["pages"], (Json{{"first", 5}, {"last", 5}})) << "page index 4";
    EXPECT_EQ(item["line"], (Json{{"kind", "dialogue"}, {"labelKey", "HAMLET"}, {"side", "source"}}));
    // Absent optional values are written as null members and not left out, so the objects of both
    // routes have the same shape.
    EXPECT_EQ(item["paragraph"], (Json{{"kind", "text"}, {"labelKey", nullptr}, {"side", nullptr}}));
    EXPECT_EQ(item["examples"], (Json{{"line", {"pdl:4"}}, {"paragraph", {"pdu:shared"}}}));
    EXPECT_EQ(keys(locations), (Strings{"pdl:4", "pdu:shared"}));
}

TEST(PdfUnitsComparisonObject, NotComparableRecordsShowNoComparison) {
    auto record = record_with(3, "empty");
    // With no comparison behind the record, the object has to be built from the record's own
    // fields alone.
    record.comparison = nullptr;
    const Json out = pu::comparison_object(record, "s-1", std::nullopt);
    // No file was passed, so the list has no "file" member. The members that need a comparison
    // stay in place and hold null, which keeps the shape stable for a reader.
    EXPECT_EQ(keys(out), (Strings{"schemaVersion", "importSessionId", "comparisonRevision", "state", "reason",
                                  "selection", "denominator", "coverage", "paragraphRoute", "reasons", "attributed",
                                  "lead", "counts", "sides", "windows", "failed", "roles", "speeches", "groups",
                                  "formatHint", "locations"}));
    for (const char* key : {"lead", "counts", "sides", "windows", "failed", "roles", "speeches", "groups"})
        EXPECT_TRUE(out[key].is_null()) << key;
    EXPECT_TRUE(out["locations"].is_object() && out["locations"].empty());
    EXPECT_EQ(out["state"], "empty");
    EXPECT_EQ(out["denominator"], 100);
    EXPECT_EQ(out["paragraphRoute"], "structure");
    EXPECT_EQ(out["reasons"], Json::parse(R"([{"route": "geometry", "reason": "switch_off"}])"));
    EXPECT_EQ(out["attributed"], (Json{{"line", 5}, {"paragraph", 9}}));
    // A state outside the comparable ones with a comparison still shows none.
    EXPECT_TRUE(pu::comparison_object(record_with(3, "line_only"), "s-1", std::nullopt)["counts"].is_null());
}

TEST(PdfUnitsComparisonObject, ComparableRecordWithFileCountsWindowsAndRoles) {
    auto record = record_with(2, "divergent");
    // Casting const away is allowed because record_with created the object as non-const. The
    // record shares it, so the changes below reach comparison_object.
    auto comparison = std::const_pointer_cast<pc::Comparison>(record.comparison);
    comparison->counts.add("gain_para", 7);
    comparison->counts.add("side_letter", 2);
    // Only the target side gets counts, yet the result lists the source side too, and lists it
    // first.
    comparison->sides["target"].add("total", 40);
    comparison->sides["target"].add("side", 4);
    comparison->windows = 3;
    // Peaks in another order than the risks: written in the order of the risks.
    comparison->peaks["hint"] = pc::Peak{1, 10, 0, 0};
    comparison->peaks["conflict"] = pc::Peak{2, 20, 3, 5};
    // Against the paragraph counters below, A occurs only under the line route, D and E only under
    // the paragraph route. B has 4 under both and is no change; C goes from 6 to 9 and is the
    // single changed role.
    comparison->role_cp["line"] = pc::Counter<std::string>{{"A", 10}, {"B", 4}, {"C", 6}};
    comparison->role_cp["paragraph"] = pc::Counter<std::string>{{"B", 4}, {"C", 9}, {"D", 3}, {"E", 3}};
    comparison->gain_roles["paragraph"] = pc::Counter<std::string>{{"C", 3}, {"D", 3}};
    comparison->longest["newRole"] = 2;
    comparison->longest["existingRole"] = 1;
    record.verdict.failed = {{"side", "file"}};
    record.labels = {{"A", "Alpha"}};
    const Json out = pu::comparison_object(record, "s-1", std::string("translation"));
    // When a file is given, its member comes third, straight after importSessionId.
    EXPECT_EQ(keys(out)[2], "file");
    EXPECT_EQ(out["file"], "translation");
    EXPECT_EQ(out["lead"], "paragraph");
    EXPECT_EQ(out["counts"]["gainToParagraph"], 7);
    EXPECT_EQ(out["counts"]["sideChangeLetters"], 2);
    EXPECT_EQ(out["counts"]["equal"], 0);
    EXPECT_EQ(out["counts"]["stageGain"], 0) << "no stage gain for the lead route";
    EXPECT_EQ(out["counts"]["largestExistingRoleGain"], 3) << "C is known to the line route, D is not";
    EXPECT_EQ(out["counts"]["longestNewRoleScope"], 2);
    EXPECT_EQ(keys(out["sides"]), (Strings{"source", "target"}));
    EXPECT_EQ(out["sides"]["target"]["denominator"], 40);
    EXPECT_EQ(out["sides"]["target"]["sideChangeLetters"], 4);
    EXPECT_EQ(out["windows"]["count"], 3);
    ASSERT_EQ(out["windows"]["peaks"].size(), 2u);
    EXPECT_EQ(out["windows"]["peaks"][0]["check"], "conflict");
    // The peak was stored with zero-based pages 3 and 5, which are written as 4 and 6.
    EXPECT_EQ(out["windows"]["peaks"][0]["pages"], (Json{{"first", 4}, {"last", 6}}));
    EXPECT_EQ(out["windows"]["peaks"][1]["pages"]["first"], 1);
    EXPECT_EQ(out["failed"], Json::parse(R"([{"check": "side", "scope": "file"}])"));
    const Json& roles = out["roles"];
    EXPECT_EQ(roles["onlyLine"]["items"][0], (Json{{"labelKey", "A"}, {"label", "Alpha"}, {"line", 10}, {"paragraph", 0}}));
    // Equal differences are ordered by label key; a role without a label shows its key.
    EXPECT_EQ(roles["onlyParagraph"]["items"][0]["labelKey"], "D");
    EXPECT_EQ(roles["onlyParagraph"]["items"][1]["label"], "E");
    EXPECT_EQ(roles["changed"]["total"], 1) << "B has the same code points under both routes";
    EXPECT_EQ(out["groups"]["items"].size(), 2u);
    // Locations follow the first mention: group 0 names its line identifier and then the shared
    // one, so group 1 adds only "pdl:1".
    EXPECT_EQ(keys(out["locations"]), (Strings{"pdl:0", "pdu:shared", "pdl:1"}));
}

// The total counts every role while the item list stops at twenty. The roles run from R100 with 1
// code point to R124 with 25, and since the paragraph route has none of them, each count is also
// the difference used for sorting.
TEST(PdfUnitsComparisonObject, RoleListsHoldTwentyItems) {
    auto record = record_with(0);
    auto comparison = std::const_pointer_cast<pc::Comparison>(record.comparison);
    for (int i = 0; i < 25; ++i) comparison->role_cp["line"].add("R" + std::to_string(100 + i), i + 1);
    comparison->role_cp["paragraph"];
    const Json roles = pu::_roles(record);
    EXPECT_EQ(roles["onlyLine"]["total"], 25);
    EXPECT_EQ(roles["onlyLine"]["items"].size(), 20u);
    EXPECT_EQ(roles["onlyLine"]["items"][0]["labelKey"], "R124") << "the largest difference first";
}

}  // namespace
