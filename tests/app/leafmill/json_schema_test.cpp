#include "app/leafmill/json_schema.h"

#include <gtest/gtest.h>

namespace leafmill {
namespace {

struct Case {
    const char* schema;
    const char* instance;
    bool valid;
};

TEST(JsonSchemaTest, KeywordTable) {
    const std::vector<Case> cases = {
        {R"({"type":"integer"})", "1.0", true},
        {R"({"type":"integer"})", "1.5", false},
        {R"({"type":"number"})", "true", false},
        {R"({"type":["string","null"]})", "null", true},
        {R"({"const":{"a":1,"b":[1,2]}})", R"({"b":[1,2.0],"a":1})", true},
        {R"({"const":[1,2]})", "[2,1]", false},
        {R"({"const":1})", "true", false},
        {R"({"enum":["a",null]})", "null", true},
        {R"({"required":["a"],"properties":{"a":{"type":"string"}},"additionalProperties":false})", R"({"a":"x"})", true},
        {R"({"required":["a"],"properties":{"a":{"type":"string"}},"additionalProperties":false})", R"({"a":"x","b":1})", false},
        {R"({"patternProperties":{"^x":{"type":"integer"}},"additionalProperties":false})", R"({"xa":1})", true},
        {R"({"items":{"type":"integer"},"minItems":1})", "[]", false},
        {R"({"prefixItems":[{"type":"string"}],"items":{"type":"integer"}})", R"(["a",1,2])", true},
        {R"({"uniqueItems":true})", R"([1,1.0])", false},
        {R"({"minLength":2})", "\"\u00e9\u00e9\"", true},
        {R"({"maxLength":1})", "\"\u00e9\u00e9\"", false},
        {R"({"pattern":"\\S"})", "\"\u3000\u2028 \"", false},
        {R"({"pattern":"\\S"})", "\"\u200b\"", true},
        {R"({"pattern":"^[\\s]+$"})", R"("\u0085\u001c")", true},
        {R"({"pattern":"b"})", "\"abc\"", true},
        {R"({"anyOf":[{"type":"string"},{"type":"null"}]})", "1", false},
        {R"({"oneOf":[{"type":"integer"},{"type":"number"}]})", "1", false},
        {R"({"oneOf":[{"type":"integer"},{"type":"string"}]})", "1", true},
        {R"({"not":{"type":"null"}})", "null", false},
        {R"({"if":{"type":"string"},"then":{"minLength":2},"else":{"type":"integer"}})", "\"a\"", false},
        {R"({"minimum":0,"exclusiveMaximum":10})", "10", false},
        {R"({"$defs":{"n":{"type":"null"}},"$ref":"#/$defs/n"})", "null", true},
        {"false", "1", false},
        {"true", "1", true},
    };
    for (const auto& c : cases) {
        SchemaValidator v(Json::parse(c.schema));
        EXPECT_EQ(v.is_valid(Json::parse(c.instance)), c.valid) << c.schema << " " << c.instance;
        EXPECT_EQ(v.errors(Json::parse(c.instance)).empty(), c.valid) << c.schema << " " << c.instance;
    }
}

TEST(JsonSchemaTest, FormatIsAssertedOnlyWithChecker) {
    Json schema = Json::parse(R"({"format":"uuid"})");
    EXPECT_TRUE(SchemaValidator(schema, false).is_valid("nope"));
    SchemaValidator checked(schema, true);
    EXPECT_TRUE(checked.format_check());
    EXPECT_FALSE(checked.is_valid("nope"));
    EXPECT_TRUE(checked.is_valid("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST(JsonSchemaTest, DerivedValidatorResolvesAgainstFirstRoot) {
    SchemaValidator root(Json::parse(R"({"$defs":{"id":{"format":"uuid"}}})"), true);
    auto derived = root.derive(Json::parse(R"({"$ref":"#/$defs/id"})"));
    EXPECT_TRUE(derived.format_check());
    EXPECT_FALSE(derived.is_valid("x"));
    EXPECT_THROW(SchemaValidator(Json::parse(R"({"$ref":"#/$defs/id"})")).is_valid(1), SchemaError);
}

TEST(JsonSchemaTest, ErrorsCarryInstancePaths) {
    SchemaValidator v(Json::parse(R"({"properties":{"a/b":{"items":{"type":"string"}}}})"));
    auto errors = v.errors(Json::parse(R"({"a/b":["x",2]})"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].instance_path, "/a~1b/1");
    EXPECT_EQ(errors[0].keyword, "type");
}

}  // namespace
}  // namespace leafmill
