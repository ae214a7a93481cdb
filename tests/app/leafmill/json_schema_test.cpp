/*
 * Holds the JSON Schema validator to tables of schema, instance and expected verdict, then
 * compares it with ajv when that is installed. The yes/no answer and the error list are separate
 * calls, so the tables ask both. Further tests cover schemas that cannot be evaluated, the switch
 * for format checks, validators derived from another root, and the paths carried by errors. The
 * ajv comparison collects its own verdicts first, runs the same cases in one node process and
 * compares the two lists by position.
 */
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
    // Numbers compare by value: 1.0 is an integer and [1,1.0] holds a duplicate, yet true does not
    // equal 1. Lengths count characters, so two two-byte letters satisfy minLength 2. A pattern
    // may match anywhere in the string. In the oneOf row that fails, 1 is both integer and number,
    // and two matching branches are one too many.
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
        // The list must be empty exactly when the instance is valid, otherwise the two entry
        // points disagree.
        EXPECT_EQ(v.errors(Json::parse(c.instance)).empty(), c.valid) << c.schema << " " << c.instance;
    }
}

// A schema the validator cannot use ends in SchemaError, whichever keyword
// breaks it and however the instance looks.
TEST(JsonSchemaTest, HostileSchemasEndInSchemaError) {
    // Besides malformed keywords, the rows hold evaluations that would not end by themselves: a
    // nested repetition that backtracks over a long run of "a", and "$ref":"#", which leads back
    // to the same schema with the same instance.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"pattern":"\\"})", R"("a")"},
        {R"({"pattern":"[a"})", R"("a")"},
        {R"({"pattern":"(a+)+$"})", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!")"},
        {R"({"$ref":5})", "1"},
        {R"({"$ref":"#%zz"})", "1"},
        {R"({"$defs":[{"type":"null"}],"$ref":"#/$defs/x1"})", "null"},
        {R"({"$defs":[{"type":"null"}],"$ref":"#/$defs/99999999999999999999999"})", "null"},
        {R"({"type":[1]})", "1"},
        {R"({"required":[1]})", "{}"},
        {R"({"minimum":"0"})", "1"},
        {R"({"minItems":-1})", "[]"},
        {R"({"maxLength":1e300})", R"("a")"},
        {R"({"$ref":"#"})", "1"},
        // Every level doubles the work: the step limit ends it.
        {R"({"$defs":{"a":{"allOf":[{"$ref":"#/$defs/a"},{"$ref":"#/$defs/a"}]}},"$ref":"#/$defs/a"})", "1"},
    };
    for (const auto& [schema, instance] : cases) {
        // Construction stands outside the expectations and must succeed even for a broken schema;
        // the error belongs to evaluation.
        const SchemaValidator v(Json::parse(schema));
        EXPECT_THROW(v.errors(Json::parse(instance)), SchemaError) << schema;
        EXPECT_THROW(v.is_valid(Json::parse(instance)), SchemaError) << schema;
    }
}

TEST(JsonSchemaTest, FormatIsAssertedOnlyWithChecker) {
    Json schema = Json::parse(R"({"format":"uuid"})");
    // The literal becomes a JSON string and is not parsed. Without the checker, "format" does not
    // affect the verdict.
    EXPECT_TRUE(SchemaValidator(schema, false).is_valid("nope"));
    SchemaValidator checked(schema, true);
    EXPECT_TRUE(checked.format_check());
    EXPECT_FALSE(checked.is_valid("nope"));
    EXPECT_TRUE(checked.is_valid("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST(JsonSchemaTest, DerivedValidatorResolvesAgainstFirstRoot) {
    SchemaValidator root(Json::parse(R"({"$defs":{"id":{"format":"uuid"}}})"), true);
    // The derived schema has no $defs of its own. Its reference resolves against the schema of the
    // validator it came from, and the format switch is carried over too.
    auto derived = root.derive(Json::parse(R"({"$ref":"#/$defs/id"})"));
    EXPECT_TRUE(derived.format_check());
    EXPECT_FALSE(derived.is_valid("x"));
    // The same schema standing alone has nothing for the reference to find, which is an error in
    // the schema and not an invalid instance.
    EXPECT_THROW(SchemaValidator(Json::parse(R"({"$ref":"#/$defs/id"})")).is_valid(1), SchemaError);
}

TEST(JsonSchemaTest, ErrorsCarryInstancePaths) {
    SchemaValidator v(Json::parse(R"({"properties":{"a/b":{"items":{"type":"string"}}}})"));
    auto errors = v.errors(Json::parse(R"({"a/b":["x",2]})"));
    ASSERT_EQ(errors.size(), 1u);
    // Paths are JSON Pointers: the slash inside the key "a/b" is written ~1, and the failing
    // element 2 has the zero-based index 1.
    EXPECT_EQ(errors[0].instance_path, "/a~1b/1");
    EXPECT_EQ(errors[0].keyword, "type");
}

}  // namespace
}  // namespace leafmill

// ajv as an oracle, when a copy of it is at hand (LEAFMILL_AJV_DIR names a
// folder with node_modules/ajv and node_modules/ajv-formats). ECMAScript's \s
// differs from the engine's whitespace set, so no case here depends on it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace leafmill {
namespace {

TEST(JsonSchemaOracleTest, AgreesWithAjv) {
    const char* dir = std::getenv("LEAFMILL_AJV_DIR");
    // An absent ajv skips the test, but an absent node is not looked for here and shows up later
    // as a failed command.
    if (!dir || !std::filesystem::exists(std::filesystem::path(dir) / "node_modules" / "ajv"))
        GTEST_SKIP() << "LEAFMILL_AJV_DIR does not name an ajv installation";
    std::ifstream schema_file(std::string(TARVO_SOURCE_DIR) + "/host/contracts/authoring/document.schema.json");
    Json authoring = Json::parse(schema_file);
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    Json doc = {{"document_id", uuid}, {"title", "T"}, {"source_language", "en"}, {"target_language", nullptr},
                {"imported_from", {{"filename", "a.docx"}}}, {"characters", Json::array()}, {"blocks", Json::array()}};
    std::vector<Json> instances;
    // The variants touch different parts of the schema: a blank translation, extra dialogue
    // fields, a UUID in upper case and an unknown block type. No verdict is written down for them,
    // because the test asks for agreement with ajv and nothing more.
    for (Json block : {Json{{"id", uuid}, {"type", "text"}, {"source_text", "a"}, {"translation", nullptr}},
                       Json{{"id", uuid}, {"type", "text"}, {"source_text", "a"}, {"translation", {{"text", " "}}}},
                       Json{{"id", uuid}, {"type", "dialogue"}, {"source_text", "a"}, {"translation", nullptr},
                            {"character_id", nullptr}, {"note", 3}},
                       Json{{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"type", "text"}, {"source_text", "a"},
                            {"translation", nullptr}},
                       Json{{"id", uuid}, {"type", "poem"}, {"source_text", "a"}, {"translation", nullptr}}}) {
        Json d = doc;
        d["blocks"].push_back(block);
        instances.push_back(d);
    }
    Json bad_lang = doc;
    bad_lang["source_language"] = "english language";
    instances.push_back(bad_lang);
    Json cases = Json::array();
    // Entry i here belongs to entry i of the cases array, so the two must grow together and in the
    // same order.
    std::vector<bool> ours;
    SchemaValidator authoring_validator(authoring, true);
    for (const auto& i : instances) {
        // The formats flag has to match the validator that gave our verdict: true for the
        // authoring schema, false for the small cases, which use the default constructor argument.
        cases.push_back({{"schema", authoring}, {"instance", i}, {"formats", true}});
        ours.push_back(authoring_validator.is_valid(i));
    }
    // The maxLength row separates ways of counting: the surrogate pair and "a" are two characters
    // but three UTF-16 units.
    const std::vector<std::pair<const char*, const char*>> small = {
        {R"({"type":"integer"})", "1.0"},          {R"({"const":{"a":[1,{"b":2}]}})", R"({"a":[1.0,{"b":2}]})"},
        {R"({"uniqueItems":true})", R"([{"a":1},{"a":1.0}])"}, {R"({"oneOf":[{"minimum":1},{"maximum":5}]})", "3"},
        {R"({"maxLength":2})", "\"\\ud83d\\ude00a\""}, {R"({"pattern":"^\\S+$"})", "\"a\\u00a0\""},
        {R"({"if":{"required":["a"]},"then":{"required":["b"]}})", R"({"a":1})"},
        {R"({"patternProperties":{"^x":false}})", R"({"xy":1})"}};
    for (const auto& [schema, instance] : small) {
        cases.push_back({{"schema", Json::parse(schema)}, {"instance", Json::parse(instance)}, {"formats", false}});
        ours.push_back(SchemaValidator(Json::parse(schema)).is_valid(Json::parse(instance)));
    }
    auto file = std::filesystem::temp_directory_path() / "leafmill_ajv_cases.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before node opens it.
    std::ofstream(file) << cases.dump();
    std::string command = std::string("node ") + TARVO_SOURCE_DIR + "/tests/support/ajv_oracle.js " + dir + " " + file.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    // The output is read to its end before pclose, since a child facing a full pipe would
    // otherwise be unable to finish.
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // A failure returns from the test here, ahead of the remove, so the case file stays on disk.
    ASSERT_EQ(pclose(pipe), 0) << output;
    std::filesystem::remove(file);
    Json theirs = Json::parse(output);
    // The sizes must agree before the loop, which indexes both lists with one counter.
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i].get<bool>()) << cases[i]["instance"].dump();
}

}  // namespace
}  // namespace leafmill
