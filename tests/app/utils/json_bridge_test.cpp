// The nesting check that guards every parse of untrusted JSON.
#include "app/utils/json_bridge.h"
#include "app/utils/json_separators.h"

#include <gtest/gtest.h>

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
    struct Row {
        const char* text;
        int limit;
        bool exceeds;
    };
    const Row rows[] = {{"[[1]]", 2, false},          {"[[[1]]]", 2, true},     {R"({"a": {"b": []}})", 3, false},
                        {R"({"a": {"b": []}})", 2, true}, {R"(["[[[[", "\"[[["])", 1, false},
                        {"]]]][[", 2, false},         {"[[[", 2, true}};
    for (const Row& row : rows)
        EXPECT_EQ(tarvo::utils::json_nesting_exceeds(row.text, row.limit), row.exceeds) << row.text;
}

TEST(JsonTruthy, FollowsLooseTruthOfEachKind) {
    using tarvo::utils::Json;
    struct Row {
        Json value;
        bool truthy;
    };
    const Row rows[] = {{Json(), false},
                        {Json(false), false},
                        {Json(true), true},
                        {Json(0), false},
                        {Json(-3), true},
                        {Json(0u), false},
                        {Json(18446744073709551615ull), true},
                        {Json(0.0), false},
                        {Json(-0.0), false},
                        {Json(0.25), true},
                        {Json(""), false},
                        {Json(" "), true},
                        {Json("0"), true},
                        {Json("false"), true},
                        {Json::array(), false},
                        {Json::array({Json()}), true},
                        {Json::object(), false},
                        {Json::object({{"a", nullptr}}), true},
                        {Json::binary({}), false},
                        {Json::binary({1}), true}};
    for (const Row& row : rows) EXPECT_EQ(tarvo::utils::json_truthy(row.value), row.truthy) << row.value.dump();
}

TEST(JsonSpacedSeparators, SpacesOnlyOutsideStrings) {
    struct Row {
        const char* compact;
        const char* spaced;
    };
    const Row rows[] = {{R"({"a":1,"b":[1,2]})", R"({"a": 1, "b": [1, 2]})"},
                        {R"({"k:v":"x,y"})", R"({"k:v": "x,y"})"},
                        {R"(["a\"b,c",1])", R"(["a\"b,c", 1])"},
                        {R"(["a\\",1])", R"(["a\\", 1])"},
                        {"{}", "{}"}};
    for (const Row& row : rows) EXPECT_EQ(tarvo::utils::with_spaced_separators(row.compact), row.spaced) << row.compact;
}
