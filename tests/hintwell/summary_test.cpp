/*
 * Builds small in-memory PDF sources, runs discover() on them and checks the JSON that summary()
 * and cards() make from the resulting review. The helpers turn short texts into units and a
 * source, and five_groups() supplies the shared material for both tests. summary() is held to
 * totals and the first three groups, cards() to paging, excerpts and argument checks. Both
 * functions take the review object that discover() returned and refuse a copy of it.
 */
#include "hintwell/advisory.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace leafmill::v11;

namespace hintwell {
namespace {

// The text is copied into the PDF part before it is moved into the unit, so both hold the same
// characters. `page` is a zero-based index; the cards show it plus one.
Unit line(std::string id, std::u32string text, std::int64_t page = 0) {
    leafmill::pdf::PdfRecognitionUnit pdf{0};
    pdf.page_index = page;
    pdf.matching_text = text;
    return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{}, nullptr, std::move(pdf));
}

// One profile serves every source here: its BRACKET delimiter and its NARR prefix with COLON match
// the way the test lines are written, such as "[laughs]" and "NARR: leaves".
SourcePtr source_of(std::vector<Unit> units) {
    return std::make_shared<const PreparedSource>(
        DocxDocumentPtr(), nullptr, nullptr, std::move(units),
        ImportProfile{"pdf", Inline{"none"}, {Delimiter{{"BRACKET"}, {}}, Prefix{{"NARR"}, "COLON"}}});
}

// Returns the exception's text, or "(none)" when nothing is thrown, so a call that wrongly
// succeeds fails the comparison instead of passing unnoticed.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Keeps the object's own order. Comparing the whole list therefore catches a missing, an added and
// a moved member alike.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

// Exactly 80 characters: the opening quote, 78 in between and the closing quote. This is the
// longest excerpt shown uncut.
const std::u32string EIGHTY = U"“" + std::u32string(78, U'字') + U"”";

// Five families, the quotation one of two items; blocked reasons A, B, A.
SourcePtr five_groups() {
    // q2 has 81 characters, one more than EIGHTY, and lies on page index 4. The units q1 to c give
    // the 6 instances; b1 and b3 have no quotation at all and b2 opens one without closing it,
    // which gives the 3 blocked ones.
    return source_of({line("q1", EIGHTY, 0), line("q2", U"“" + std::u32string(79, U'字') + U"”", 4),
                      line("m", U"[SMS] Meet me at noon."), line("a", U"[RECORDING] Meet me at noon."),
                      line("r", U"[RECORDING] JOHN: Meet me at noon."), line("c", U"JOHN: Hello [laughs]"),
                      line("b1", U"NARR: leaves"), line("b2", U"NARR: “open"), line("b3", U"NARR: stays")});
}

TEST(HintwellSummary, CountsReasonsAndTheFirstThreeGroups) {
    const auto source = five_groups();
    const auto review = discover(source);
    const Json s = summary(*review);
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"reviewId", "confirmed", "groups", "additionalGroups",
                                                    "totalGroups", "totalInstances", "blockedInstances",
                                                    "blockedReasons", "groupsAvailable", "selectionRequired"}));
    EXPECT_EQ(s["reviewId"], review->id);
    EXPECT_EQ(s["confirmed"], false);
    EXPECT_EQ(s["groups"].size(), 3u);
    // Five groups less the three listed.
    EXPECT_EQ(s["additionalGroups"], 2);
    EXPECT_EQ(s["totalGroups"], 5);
    EXPECT_EQ(s["totalInstances"], 6);
    EXPECT_EQ(s["blockedInstances"], 3);
    // The two equal reasons are added up although b2's different one lies between them. Comparing
    // the dump also fixes the order of the keys.
    EXPECT_EQ(s["blockedReasons"].dump(), R"({"no_closed_quote_boundary":2,"unbalanced_quote":1})");
    EXPECT_EQ(s["groupsAvailable"],
              Json::parse(R"(["whole_quotation","audio_without_speaker","closed_stage_segments",)"
                          R"("explicit_recorded_speaker","explicit_written_media"])"));
    EXPECT_EQ(s["selectionRequired"], true);
    const Json& first = s["groups"][0];
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"id", "title", "support", "pages", "selected", "options",
                                                        "examples", "limitation"}));
    EXPECT_EQ(first["support"], 2);
    // Counts the distinct pages 0 and 4, not the span between them.
    EXPECT_EQ(first["pages"], 2);
    // Null until an option is chosen; the member is present all the same.
    EXPECT_TRUE(first["selected"].is_null());
    EXPECT_EQ(keys_of(first["options"][0]), (std::vector<std::string>{"id", "title", "explanation"}));
    EXPECT_EQ(first["options"][1]["id"], "quoted_text");
    EXPECT_EQ(first["limitation"], "排序仅反映结构和重复支持，不是准确概率；需核对原文。");

    const auto empty = discover(source_of({}));
    const Json none = summary(*empty);
    // A source without units still yields a review, with empty arrays and objects rather than null
    // or absent members.
    EXPECT_EQ(none["groups"], Json::array());
    EXPECT_EQ(none["additionalGroups"], 0);
    EXPECT_EQ(none["totalInstances"], 0);
    EXPECT_EQ(none["blockedReasons"], Json::object());
    EXPECT_EQ(none["groupsAvailable"], Json::array());
}

TEST(HintwellCards, PagesExcerptsAndBlockedCount) {
    const auto source = five_groups();
    const auto review = discover(source);
    const Json page = cards(*review);
    EXPECT_EQ(keys_of(page), (std::vector<std::string>{"reviewId", "confirmed", "cards", "totalGroups", "nextOffset"}));
    EXPECT_EQ(page["cards"].size(), 3u);
    // The default page starts at 0 and holds three cards, so the next one starts at 3.
    EXPECT_EQ(page["nextOffset"], 3);
    const Json& card = page["cards"][0];
    EXPECT_EQ(keys_of(card), (std::vector<std::string>{"id", "title", "selected", "options", "support", "pages",
                                                       "examples", "limitation", "blockedExampleCount"}));
    EXPECT_EQ(card["blockedExampleCount"], 0);  // only the stage-quotation card shows it
    ASSERT_EQ(card["examples"].size(), 2u);
    const Json& whole = card["examples"][0];
    EXPECT_EQ(keys_of(whole), (std::vector<std::string>{"id", "excerpt", "truncated", "pageNumber", "segments"}));
    EXPECT_EQ(whole["excerpt"], leafmill::text::to_utf8(EIGHTY));
    EXPECT_EQ(whole["truncated"], false);
    EXPECT_EQ(whole["pageNumber"], 1);
    const Json& cut = card["examples"][1];
    // The cut counts characters, not UTF-8 bytes: 80 characters of three bytes each stay, and only
    // the closing quote is lost.
    EXPECT_EQ(cut["excerpt"], leafmill::text::to_utf8(U"“" + std::u32string(79, U'字')));  // whole characters
    EXPECT_EQ(cut["truncated"], true);
    EXPECT_EQ(cut["pageNumber"], 5);

    // Offset, limit, expected cards and next offset. With five groups, 3 + 3 passes the end and
    // leaves two cards and no next page; 2 + 1 leads to 3. An offset equal to the total is valid
    // and gives an empty page.
    const std::vector<std::tuple<int, int, std::size_t, Json>> pages{
        {3, 3, 2, nullptr}, {5, 3, 0, nullptr}, {2, 1, 1, 3}, {4, 1, 1, nullptr}};
    for (const auto& [offset, limit, count, next] : pages) {
        const Json p = cards(*review, offset, limit);
        EXPECT_EQ(p["cards"].size(), count) << offset;
        EXPECT_EQ(p["nextOffset"], next) << offset;
    }
    // An offset may not pass the total of 5 and a limit must be 1 to 3. Both must be JSON
    // integers: true, 1.0, "1" and null are refused, not converted.
    for (const auto& [offset, limit] : std::vector<std::pair<Json, Json>>{
             {6, 3}, {-1, 3}, {0, 0}, {0, 4}, {true, 3}, {0, true}, {1.0, 3}, {"1", 3}, {nullptr, 3}})
        EXPECT_EQ(message([&] { cards(*review, offset, limit); }), "invalid card page") << offset << limit;

    const auto quoted = discover(source_of({line("s", U"NARR: He says “hi” now"), line("b", U"NARR: leaves")}));
    EXPECT_EQ(cards(*quoted)["cards"][0]["blockedExampleCount"], 1);
    const auto empty = discover(source_of({}));
    EXPECT_EQ(cards(*empty)["cards"], Json::array());
    EXPECT_TRUE(cards(*empty)["nextOffset"].is_null());
    // With no groups, 0 is the only valid offset.
    EXPECT_EQ(message([&] { cards(*empty, 1); }), "invalid card page");

    // The copy has the same id and content, yet is refused: the object itself is what counts. The
    // page arguments are invalid too, which shows that the review is checked before them.
    const Review copy = *review;
    EXPECT_EQ(message([&] { cards(copy, true, 0); }), "foreign or expired review");
    EXPECT_EQ(message([&] { summary(copy); }), "foreign or expired review");
}

}  // namespace
}  // namespace hintwell
