// The nesting check that guards every parse of untrusted JSON.
#include "app/utils/json_bridge.h"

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
