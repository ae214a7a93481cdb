#include "hintwell/advisory.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/app/leafmill/pdf/continuation_fixture.h"

using namespace leafmill::v11;

namespace hintwell {
namespace {

// A PDF line without a source mapping: pages of it show no segments.
Unit line(std::string id, std::u32string text) {
    leafmill::pdf::PdfRecognitionUnit pdf{0};
    pdf.matching_text = text;
    return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{}, nullptr, std::move(pdf));
}

const ImportProfile PROFILE{"pdf", Inline{"none"}, {Delimiter{{"BRACKET"}, {}}, Prefix{{"NARR"}, "COLON"}}};

SourcePtr source_of(std::vector<Unit> units) {
    return std::make_shared<const PreparedSource>(DocxDocumentPtr(), nullptr, nullptr, std::move(units), PROFILE);
}

SourcePtr prepared(const std::vector<std::string>& lines) {
    auto script = continuation_fixture::script({lines}, {0, 1, 2, 3, 4, 5, 6, 7});
    PrepareOptions options{"tok"};
    options.geometry = script.geometry;
    return prepare_source(script.document, PROFILE, options);
}

std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

std::vector<std::string> shape(const Json& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.push_back(std::to_string(p["start"].get<int>()) + "-" + std::to_string(p["end"].get<int>()) + " " +
                      p["interpretation"].get<std::string>());
    return out;
}

TEST(HintwellParts, GapsRangesAndForcedText) {
    const auto source = source_of({line("u", U"0123456789")});
    const Unit& unit = source->units[0];
    Plan plan{"u", "closed_stage_segments"};
    plan.stages = {{2, 4}};
    plan.texts = {{6, 8}};
    EXPECT_EQ(shape(parts(unit, plan)),
              (std::vector<std::string>{"0-2 under_current_speaker_rule", "2-4 stage_direction",
                                        "4-6 under_current_speaker_rule", "6-8 text",
                                        "8-10 under_current_speaker_rule"}));
    EXPECT_EQ(parts(unit, plan)[1]["text"], "23");
    // Equal ranges: stage first, no gap between; a range reaching the end leaves no tail.
    plan.stages = {{5, 10}};
    plan.texts = {{5, 10}};
    EXPECT_EQ(shape(parts(unit, plan)),
              (std::vector<std::string>{"0-5 under_current_speaker_rule", "5-10 stage_direction", "5-10 text"}));
    // Forced text ignores the ranges.
    plan.force_text = true;
    EXPECT_EQ(shape(parts(unit, plan)), (std::vector<std::string>{"0-10 text"}));
    // No ranges: the whole unit stays under the speaker rule.
    EXPECT_EQ(shape(parts(unit, Plan{"u", "x"})), (std::vector<std::string>{"0-10 under_current_speaker_rule"}));
    // An empty text: nothing, or one empty text part when forced.
    const auto empty = source_of({line("e", U"")});
    EXPECT_TRUE(parts(empty->units[0], Plan{"e", "x"}).empty());
    Plan forced{"e", "x"};
    forced.force_text = true;
    EXPECT_EQ(shape(parts(empty->units[0], forced)), (std::vector<std::string>{"0-0 text"}));
    // A range outside the text ends the call.
    Plan outside{"u", "x"};
    outside.stages = {{8, 12}};
    EXPECT_EQ(message([&] { parts(unit, outside); }), "unit view range is out of bounds");
}

TEST(HintwellParts, PublicSegmentsKeepTheTenKeys) {
    const auto source = prepared({"JOHN: Hello [laughs]"});
    const Unit& unit = source->units[0];
    const Json segments = public_segments(unit, 6, 11);
    ASSERT_EQ(segments.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& item : segments[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>(std::begin(PUBLIC_KEYS), std::end(PUBLIC_KEYS))));
    EXPECT_EQ(segments[0]["text"], "Hello");
    EXPECT_EQ(segments[0]["textStart"], 6);
    EXPECT_EQ(segments[0]["textEnd"], 11);
    EXPECT_EQ(segments[0]["mappingPrecision"], "span");
    EXPECT_TRUE(public_segments(unit, 3, 3).empty());
}

TEST(HintwellDetail, GroupPagesWithProposedParts) {
    const auto source = prepared({"JOHN: Hello there.", "MARY: Good day [laughs]", "NARR: He says “hi” now"});
    const auto review = discover(source);
    const Json page = detail(*review, "closed_stage_segments");
    std::vector<std::string> keys;
    for (const auto& item : page.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"groupId", "total", "offset", "nextOffset", "items"}));
    EXPECT_EQ(page["total"], 1);
    EXPECT_TRUE(page["nextOffset"].is_null());
    const Json& item = page["items"][0];
    keys.clear();
    for (const auto& field : item.items()) keys.push_back(field.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "text", "evidence", "segments", "selected", "proposedParts"}));
    EXPECT_EQ(item["text"], "MARY: Good day [laughs]");
    EXPECT_TRUE(item["selected"].is_null());
    ASSERT_EQ(item["proposedParts"].size(), 1u);
    EXPECT_EQ(item["proposedParts"][0]["optionId"], "split_stage");
    const Json& split = item["proposedParts"][0]["parts"];
    EXPECT_EQ(shape(split).back(), "15-23 stage_direction");
    EXPECT_EQ(split.back()["segments"][0]["text"], "[laughs]");

    const Json quote = detail(*review, "stage_quotation");
    EXPECT_EQ(shape(quote["items"][0]["proposedParts"][0]["parts"]),
              (std::vector<std::string>{"0-14 stage_direction", "14-18 text", "18-22 stage_direction"}));
}

TEST(HintwellDetail, PagingAndRefusals) {
    std::vector<Unit> units;
    for (int i = 0; i < 45; ++i) units.push_back(line("q" + std::to_string(i), U"“x”"));
    units.push_back(line("b1", U"NARR: leaves"));
    units.push_back(line("b2", U"NARR: “open"));
    const auto source = source_of(std::move(units));
    const auto review = discover(source);
    ASSERT_EQ(review->blocked.size(), 2u);

    const std::vector<std::tuple<int, int, std::size_t, Json>> pages{
        {0, 20, 20, 20}, {20, 20, 20, 40}, {40, 20, 5, nullptr}, {40, 5, 5, nullptr}, {44, 1, 1, nullptr}};
    for (const auto& [offset, limit, count, next] : pages) {
        const Json page = detail(*review, "whole_quotation", offset, limit);
        EXPECT_EQ(page["items"].size(), count) << offset;
        EXPECT_EQ(page["nextOffset"], next) << offset;
        EXPECT_EQ(page["offset"], offset);
    }
    EXPECT_EQ(detail(*review, "whole_quotation")["items"].size(), 20u);

    const std::vector<std::tuple<Json, Json, Json, std::string>> refused{
        {"whole_quotation", true, 20, "invalid detail page"},
        {"whole_quotation", 1.0, 20, "invalid detail page"},
        {"whole_quotation", "0", 20, "invalid detail page"},
        {"whole_quotation", -1, 20, "invalid detail page"},
        {"whole_quotation", 0, 0, "invalid detail page"},
        {"whole_quotation", 0, 21, "invalid detail page"},
        {"whole_quotation", 0, false, "invalid detail page"},
        {"nowhere", 0, 0, "invalid detail page"},  // the page is checked before the group
        {"nowhere", 0, 20, "unknown group/detail offset"},
        {42, 0, 20, "unknown group/detail offset"},
        {"whole_quotation", 45, 20, "unknown group/detail offset"},
    };
    for (const auto& [group, offset, limit, expected] : refused)
        EXPECT_EQ(message([&] { detail(*review, group, offset, limit); }), expected) << group << offset << limit;

    const Json blocked = blocked_detail(*review);
    std::vector<std::string> keys;
    for (const auto& item : blocked.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"total", "offset", "nextOffset", "items"}));
    EXPECT_EQ(blocked["total"], 2);
    EXPECT_EQ(blocked["items"][0]["unit"], "b1");
    EXPECT_EQ(blocked["items"][0]["reason"], "no_closed_quote_boundary");
    EXPECT_EQ(blocked["items"][1]["reason"], "unbalanced_quote");
    EXPECT_EQ(blocked["items"][1]["text"], "NARR: “open");
    EXPECT_EQ(blocked_detail(*review, 1, 1)["items"].size(), 1u);
    EXPECT_EQ(blocked_detail(*review, 0, 1)["nextOffset"], 1);
    for (const auto& [offset, limit] : std::vector<std::pair<Json, Json>>{{2, 20}, {-1, 20}, {0, 0}, {0.0, 20}})
        EXPECT_EQ(message([&] { blocked_detail(*review, offset, limit); }), "invalid blocked detail page");

    // Nothing blocked: every offset is refused.
    const auto clean = discover(source_of({line("q", U"“x”")}));
    EXPECT_EQ(message([&] { blocked_detail(*clean, 0); }), "invalid blocked detail page");

    // A review discovery did not issue is refused before the page is looked at.
    const Review copy = *review;
    EXPECT_EQ(message([&] { detail(copy, "nowhere", true, 0); }), "foreign or expired review");
    EXPECT_EQ(message([&] { blocked_detail(copy, true); }), "foreign or expired review");
}

}  // namespace
}  // namespace hintwell
