/*
 * Checks the schema engine first on small schemas written to temporary files, then the shipped
 * schema with the upgrade steps around it. The engine walks a value along a schema, rebuilds it in
 * schema order, fills in defaults and stops at the first error. A list for unknown paths makes the
 * walk tolerant, and nullptr makes it strict. Loading uses the tolerant form after upgrading older
 * shapes, saving the strict one. Many checks compare dump() texts or whole messages, because
 * member order and error order are part of the behaviour.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/data/script_schema_runtime.h"
#include "app/models/script_contract.h"

using namespace tarvo::data;

namespace {

// A runtime over a schema written to a temporary file.
class EngineFixture : public ::testing::Test {
protected:
    ScriptSchemaRuntime runtime_for(const Json& schema) {
        // Each schema gets its own file name, s0, s1 and so on, so a second runtime in one test
        // can't meet the first one's file or a schema already held for that path.
        const QString path = _dir.filePath(QStringLiteral("s%1.json").arg(_count++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(schema.dump()));
        // Closed before the runtime is built, so that the bytes are on disk when it reads the
        // path.
        file.close();
        return ScriptSchemaRuntime(path);
    }
    QTemporaryDir _dir;
    int _count = 0;
};

template <typename F>
std::string schema_message(F&& f) {
    try {
        f();
    } catch (const SchemaValidationError& e) {
        return e.what();
    }
    return "<no SchemaValidationError>";
}

Json j(const char* text) { return Json::parse(text); }

}  // namespace

TEST_F(EngineFixture, ObjectsRebuiltInSchemaOrderWithDefaultsAndUnknowns) {
    const ScriptSchemaRuntime rt = runtime_for(j(R"({"$defs":{"meta":{"type":"object","properties":{
        "title":{"type":"string"},"lang":{"type":"array","default":[]},"opt":{"type":"string"}},
        "required":["title","ghost"],"additionalProperties":false}},
        "type":"object","properties":{"meta":{"$ref":"#/$defs/meta"}},"additionalProperties":false})"));
    // The input has y before meta and x before title. The result follows the schema instead:
    // title, then the filled-in lang, then the unknown x, and y after all known root members.
    // "opt" has no default and stays absent, and the required "ghost", which has no property
    // entry, raises no error.
    const Json value = j(R"({"y":1,"meta":{"x":{"deep":true},"title":"T"}})");
    UnknownPaths unknown;
    Json out = rt._validate_schema(&value, rt.schema(), "$", &unknown);
    EXPECT_EQ(out.dump(), R"({"meta":{"title":"T","lang":[],"x":{"deep":true}},"y":1})");
    // The nested path comes first, because known members are walked before the unknown ones of the
    // same object are collected.
    EXPECT_EQ(unknown, (UnknownPaths{"$.meta.x", "$.y"}));
    // Defaults are copies.
    out["meta"]["lang"].push_back(1);
    // The previous line changed the returned lang. If the walk handed out the schema's own default
    // array, the 1 would show up in this second result.
    EXPECT_EQ(rt._validate_schema(&value, rt.schema(), "$", &unknown)["meta"]["lang"], Json::array());

    try {
        // Same value, but no list to collect into, so the first unknown field becomes an error
        // that carries its path as a separate member.
        rt._validate_schema(&value, rt.schema(), "$", nullptr);
        ADD_FAILURE();
    } catch (const UnknownFieldError& e) {
        EXPECT_EQ(e.field_path, "$.meta.x");
        EXPECT_STREQ(e.what(), "$.meta.x 不是允许的字段");
    }
    const Json no_title = j(R"({"meta":{}})");
    EXPECT_EQ(schema_message([&] { rt._validate_schema(&no_title, rt.schema(), "$", &unknown); }),
              "$.meta.title 缺少必需字段");
    const Json wrong = j(R"({"meta":{"title":3,"zz":1}})");
    EXPECT_EQ(schema_message([&] { rt._validate_schema(&wrong, rt.schema(), "$", &unknown); }),
              "$.meta.title 类型错误，期望 string");
}

TEST_F(EngineFixture, KeywordMessages) {
    // The runtime's own schema is empty because each row passes its schema in directly; the rows
    // below use no definitions from the root.
    const ScriptSchemaRuntime rt = runtime_for(j("{}"));
    // Rules worth knowing from the table: true is neither an integer nor a number, and 1.0 is not
    // an integer, yet the enum 1 accepts 1.0. Lengths count characters, so "中文" has length 2. A
    // pattern may match anywhere in the text unless it is anchored. A keyword meant for another
    // type is skipped, so minLength ignores an object and minimum ignores true. An unknown type
    // name and an empty $ref have no effect.
    const struct {
        const char* schema;
        const char* value;
        const char* message;  // empty: passes
    } cases[] = {
        {R"({"type":["string","null"]})", "5", "$ 类型错误，期望 ['string', 'null']"},
        {R"({"type":"integer"})", "true", "$ 类型错误，期望 integer"},
        {R"({"type":"integer"})", "1.0", "$ 类型错误，期望 integer"},
        {R"({"type":"number"})", "true", "$ 类型错误，期望 number"},
        {R"({"type":"number"})", "1", ""},
        {R"({"type":"misspelt"})", "{}", ""},
        {R"({"enum":["a",1.5,null]})", "\"b\"", "$ 不在允许的枚举值中: ['a', 1.5, None]"},
        {R"({"enum":[1]})", "1.0", ""},
        {R"({"const":"abc"})", "\"x\"", "$ 必须等于 'abc'"},
        {R"({"const":null})", "1", "$ 必须等于 None"},
        {R"({"minItems":2})", "[1]", "$ 至少需要 2 个元素"},
        {R"({"minLength":2})", "\"中文\"", ""},
        {R"({"minLength":3})", "\"中文\"", "$ 长度不能小于 3"},
        {R"({"pattern":"a"})", "\"cat\"", ""},
        {R"({"pattern":"^a$"})", "\"cat\"", "$ 不符合要求的格式"},
        {R"({"format":"date-time"})", "\"\"", ""},
        {R"({"format":"date-time"})", "\"2024-05-01\"", ""},
        {R"({"format":"date-time"})", "\"2024-05-01T10:00:00Z\"", ""},
        {R"({"format":"date-time"})", "\"yesterday\"", "$ 不是合法的 date-time: yesterday"},
        {R"({"minimum":0})", "-1", "$ 不能小于 0"},
        {R"({"maximum":1.5})", "2", "$ 不能大于 1.5"},
        {R"({"exclusiveMinimum":0})", "0.0", "$ 必须大于 0"},
        {R"({"minLength":5,"type":"object"})", "{}", ""},
        {R"({"minimum":5})", "true", ""},
        {R"({"type":"string"})", "null", "$ 类型错误，期望 string"},
        {R"({"minLength":5})", "null", ""},
        {R"({"propertyNames":{"pattern":"^[a-z]+$"}})", R"({"ok":1,"Bad":2})", "$.<key> 不符合要求的格式"},
        {R"({"items":{"type":"object","properties":{"n":{"type":"string"}}}})", R"([{},{"n":1}])",
         "$[1].n 类型错误，期望 string"},
        {R"({"$ref":"other.json#/x"})", "1", "不支持的 schema 引用: other.json#/x"},
        {R"({"$ref":"","type":"string"})", "1", "$ 类型错误，期望 string"},
    };
    for (const auto& c : cases) {
        const Json schema = j(c.schema);
        const Json value = j(c.value);
        // Passing a list keeps unknown members from raising errors, so a row's message can only
        // come from the keyword it tests.
        UnknownPaths unknown;
        const std::string got = schema_message([&] { rt._validate_schema(&value, schema, "$", &unknown); });
        EXPECT_EQ(got, *c.message ? c.message : "<no SchemaValidationError>") << c.schema << " " << c.value;
    }
}

// A value the walk may take apart is kept in place when its members already
// stand in schema order, and rebuilt otherwise; either way the result, the
// unknown paths and the first error are those of the walk over a value it
// must leave whole.
TEST_F(EngineFixture, OwnedAndBorrowedWalksAgree) {
    // "b" gets its default through a reference, "c" directly, while "d" and "e" have none. So
    // {"a":"x"} grows to a, b and c with b set to 0 and c to an empty array, and the other two
    // stay absent.
    const ScriptSchemaRuntime rt = runtime_for(j(R"({"$defs":{"n":{"type":"integer","default":0}},
        "type":"object","properties":{
        "a":{"type":"string"},"b":{"$ref":"#/$defs/n"},"c":{"type":"array","items":{"type":"string"},"default":[]},
        "d":{"type":"object","additionalProperties":{"type":"integer"}},
        "e":{"anyOf":[{"type":"string"},{"type":"object","properties":{"k":{"type":"integer"}},"additionalProperties":false}]}},
        "required":["a"],"additionalProperties":false})"));
    const struct {
        const char* value;
        const char* result;  // or the message
        std::vector<std::string> unknown;
        const char* strict = nullptr;  // the strict walk's message, when not the first unknown's
    } cases[] = {
        // In schema order, nothing to fill in: kept as it is.
        {R"({"a":"x","b":1,"c":["p"],"d":{"z":1,"y":2}})", R"({"a":"x","b":1,"c":["p"],"d":{"z":1,"y":2}})", {}},
        // Unknown members after the known ones, and between them.
        {R"({"a":"x","b":1,"c":[],"u":1,"v":{"w":2}})", R"({"a":"x","b":1,"c":[],"u":1,"v":{"w":2}})", {"$.u", "$.v"}},
        {R"({"u":1,"a":"x","v":2,"b":1,"c":[]})", R"({"a":"x","b":1,"c":[],"u":1,"v":2})", {"$.u", "$.v"}},
        // Out of schema order, and with defaults to fill in.
        {R"({"c":["q"],"b":2,"a":"x"})", R"({"a":"x","b":2,"c":["q"]})", {}},
        {R"({"a":"x"})", R"({"a":"x","b":0,"c":[]})", {}},
        {R"({"a":"x","c":[],"z":1})", R"({"a":"x","b":0,"c":[],"z":1})", {"$.z"}},
        // anyOf over an owned member: the first alternative that fits, unknowns of the one taken.
        {R"({"a":"x","b":1,"c":[],"e":"s"})", R"({"a":"x","b":1,"c":[],"e":"s"})", {}},
        {R"({"a":"x","b":1,"c":[],"e":{"k":1,"q":2}})", R"({"a":"x","b":1,"c":[],"e":{"k":1,"q":2}})", {"$.e.q"},
         "$.e 不符合 anyOf: $.e 类型错误，期望 string; $.e.q 不是允许的字段"},
        {R"({"a":"x","b":1,"c":[],"e":{"k":"no"}})",
         "$.e 不符合 anyOf: $.e 类型错误，期望 string; $.e.k 类型错误，期望 integer", {}},
        // Errors: the first in schema order, then the unknown members.
        {R"({"b":1})", "$.a 缺少必需字段", {}},
        {R"({"c":[1],"a":2})", "$.a 类型错误，期望 string", {}},
        {R"({"a":"x","b":"y","c":[1]})", "$.b 类型错误，期望 integer", {}},
        {R"({"a":"x","b":1,"c":["p",3]})", "$.c[1] 类型错误，期望 string", {}},
        {R"({"a":"x","b":1,"c":[],"d":{"z":"1"}})", "$.d.z 类型错误，期望 integer", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Json value = j(c.value);
        // One column holds either a result or a message. Results are objects and start with "{",
        // messages start with "$", so the first character decides.
        const bool fails = c.result[0] != '{';
        UnknownPaths borrowed_unknown;
        UnknownPaths owned_unknown;
        // The owned walk may take its argument apart, so it gets a copy. The borrowed walk reads
        // the original, which must stay whole for the later steps.
        Json owned_value = value;
        if (fails) {
            EXPECT_EQ(schema_message([&] { rt._validate_schema(&value, rt.schema(), "$", &borrowed_unknown); }), c.result);
            EXPECT_EQ(schema_message([&] { rt._validate_owned(owned_value, rt.schema(), "$", &owned_unknown); }),
                      c.result);
            continue;
        }
        const Json borrowed = rt._validate_schema(&value, rt.schema(), "$", &borrowed_unknown);
        const Json owned = rt._validate_owned(owned_value, rt.schema(), "$", &owned_unknown);
        // Comparing dumps rather than values makes a wrong member order fail too.
        EXPECT_EQ(borrowed.dump(), j(c.result).dump());  // member order counts
        EXPECT_EQ(owned.dump(), j(c.result).dump());
        EXPECT_EQ(borrowed_unknown, c.unknown);
        EXPECT_EQ(owned_unknown, c.unknown);
        // Strict mode normally reports the first unknown path. Inside anyOf an unknown member
        // makes that alternative fail instead, so {"k":1,"q":2} fits neither and the message lists
        // both reasons; such a row states its own text.
        const std::string strict = c.strict             ? c.strict
                                   : c.unknown.empty() ? "<no SchemaValidationError>"
                                                       : c.unknown.front() + " 不是允许的字段";
        // A fresh copy again, since the walk above may have emptied owned_value.
        Json strict_value = value;
        EXPECT_EQ(schema_message([&] { rt._validate_owned(strict_value, rt.schema(), "$", nullptr); }), strict);
    }
}

// A property whose reference does not resolve fails when the walk reaches
// it, so an earlier member's error still comes first.
TEST_F(EngineFixture, UnresolvedPropertyFailsInItsTurn) {
    const ScriptSchemaRuntime rt = runtime_for(j(R"({"type":"object","properties":{
        "a":{"type":"string"},"b":{"$ref":"#/$defs/none"}}})"));
    for (const char* text : {R"({"a":1,"b":2})", R"({"a":1})"}) {
        Json value = j(text);
        EXPECT_EQ(schema_message([&] { rt._validate_owned(value, rt.schema(), "$", nullptr); }),
                  "$.a 类型错误，期望 string");
    }
    // The reference is resolved even when b is absent, as in {"a":"x"}, and the input's member
    // order makes no difference. The failure is the JSON library's out_of_range, not a validation
    // error, because the schema is at fault and not the value.
    for (const char* text : {R"({"a":"x","b":2})", R"({"a":"x"})", R"({"b":2,"a":"x"})"}) {
        Json value = j(text);
        EXPECT_THROW(rt._validate_owned(value, rt.schema(), "$", nullptr), Json::out_of_range) << text;
    }
}

TEST_F(EngineFixture, AnyOfAndReferences) {
    const ScriptSchemaRuntime rt = runtime_for(j(R"({"$defs":{"a":{"$ref":"#/$defs/b"},
        "b":{"type":"object","properties":{"k":{"type":"integer"}},"additionalProperties":false}}})"));
    // This schema has no $defs of its own, so the reference is looked up in the runtime's root
    // schema, where a leads on to b.
    const Json schema = j(R"({"anyOf":[{"type":"string"},{"$ref":"#/$defs/a"}]})");
    const Json value = j(R"({"k":1,"u":2})");
    UnknownPaths unknown{"before"};
    EXPECT_EQ(rt._validate_schema(&value, schema, "$.v", &unknown), value);
    // Paths are appended, so what the caller had collected stays in front. The string alternative
    // that failed first leaves nothing behind in the list.
    EXPECT_EQ(unknown, (UnknownPaths{"before", "$.v.u"}));
    EXPECT_EQ(schema_message([&] { rt._validate_schema(&value, schema, "$.v", nullptr); }),
              "$.v 不符合 anyOf: $.v 类型错误，期望 string; $.v.u 不是允许的字段");

    // An absent member under anyOf+default: each alternative sees it absent.
    const Json holder = j(R"({"properties":{"p":{"default":1,"anyOf":[{"type":"string"},{"type":"integer"}]}}})");
    const Json empty = Json::object();
    EXPECT_EQ(schema_message([&] { rt._validate_schema(&empty, holder, "$", &unknown); }),
              "$.p 不符合 anyOf: $.p 缺少必需字段; $.p 缺少必需字段");
    const Json with_alt_default =
        j(R"({"properties":{"p":{"default":1,"anyOf":[{"type":"string","default":"d"}]}}})");
    // Here the alternative has a default of its own, and "d" is taken in preference to the outer
    // 1.
    EXPECT_EQ(rt._validate_schema(&empty, with_alt_default, "$", &unknown), j(R"({"p":"d"})"));
    const Json dangling = j(R"({"$ref":"#/$defs/none"})");
    EXPECT_THROW(rt._validate_schema(&value, dangling, "$", &unknown), Json::out_of_range);
}

TEST_F(EngineFixture, SplitMergeAndDefinition) {
    const ScriptSchemaRuntime rt = runtime_for(j(R"({"type":"object","additionalProperties":false,
        "properties":{"meta":{"type":"object","properties":{"title":{}},"additionalProperties":false},
                      "cues":{"type":"array"}},"$defs":{"cue":{"type":"object"}}})"));
    const Json value = j(R"({"meta":{"title":"T","x":1},"y":[1],"cues":[{"z":1}]})");
    // Cuts a value in two: what the schema knows, and an overlay with the same nesting that holds
    // the rest. x leaves meta and y leaves the root, while z stays in the known part, because the
    // schema says nothing about the elements of cues.
    const auto [known, overlay] = rt.split_unknown(value);
    EXPECT_EQ(known, j(R"({"meta":{"title":"T"},"cues":[{"z":1}]})"));
    EXPECT_EQ(overlay, j(R"({"meta":{"x":1},"y":[1]})"));
    const Json open = j(R"({"type":"object"})");
    // A schema that doesn't forbid additional properties knows no unknown members, so the value
    // comes back complete. Splitting a plain text gives an empty overlay.
    EXPECT_EQ(rt.split_unknown(value, &open).first, value);
    EXPECT_EQ(rt.split_unknown(Json("text")).second, Json::object());

    Json target = j(R"({"a":1,"meta":{"t":1}})");
    // The counterpart of split_unknown. A member already in the target wins, so a stays 1 and not
    // 2; objects are merged member by member, so meta gains x; z is new and goes to the end. A
    // null overlay, as in the next call, changes nothing.
    ScriptSchemaRuntime::merge_unknown(target, j(R"({"a":2,"meta":{"x":1},"z":3})"));
    EXPECT_EQ(target.dump(), R"({"a":1,"meta":{"t":1,"x":1},"z":3})");
    ScriptSchemaRuntime::merge_unknown(target, Json(nullptr));
    EXPECT_EQ(target.dump(), R"({"a":1,"meta":{"t":1,"x":1},"z":3})");

    // Returns a reference to the definition rather than its body, so it can be passed to the walk
    // and resolved there. An unknown name throws at once instead of yielding a reference that
    // fails later.
    EXPECT_EQ(rt.definition("cue"), j(R"({"$ref":"#/$defs/cue"})"));
    EXPECT_THROW(rt.definition("nope"), std::out_of_range);
}

// ---- the shipped schema and the normalisation pipeline ----

namespace {
// A minimal payload that both loading and saving accept, built anew on each call so a test can add
// members freely.
Json current_payload() {
    Json p = j(R"({"meta":{"title":"T"},"style":{},"cues":[{"id":1,"character":"A","line":"x"}]})");
    return p;
}
}  // namespace

TEST(ScriptSchema, FormatVersionGate) {
    const Json ok = j(R"({"format_version":1,"a":1})");
    // The integer 1 is accepted and removed, so later steps don't see the member. A root that is
    // not an object is passed on unchanged and left to the shape checks.
    EXPECT_EQ(ScriptSchemaRuntime::_accept_format_version(ok), j(R"({"a":1})"));
    EXPECT_EQ(ScriptSchemaRuntime::_accept_format_version(Json::array()), Json::array());
    const struct {
        const char* value;
        const char* detail;
    } refused[] = {{"2", "format_version=2"},       {"0", "format_version=0"},
                   {"-1", "format_version=-1"},     {"1.0", "format_version=1.0"},
                   {"true", "format_version=True"}, {"null", "format_version=None"},
                   {"\"1\"", "format_version='1'"}};
    for (const auto& c : refused) {
        // The cues are malformed on purpose: the version error has to come before any shape error,
        // since the shape rules may not apply to another format version.
        Json p = j(R"({"cues":"not an array"})");
        p["format_version"] = j(c.value);
        try {
            ScriptSchemaRuntime().normalize_for_load(p);
            ADD_FAILURE() << c.value;
        } catch (const NewerScriptFormatError& e) {
            EXPECT_EQ(e.detail, c.detail);
            EXPECT_EQ(std::string(e.what()), std::string("newer script format: ") + c.detail);
        }
    }
}

// Containers are checked from the outside in. With a bad meta and bad cues in one payload, meta is
// reported. The ids 1 and "1" count as duplicates because line ids are compared as text, and a cue
// without an id gets the missing-field message instead.
TEST(ScriptSchema, ShapeErrorsComeInOrder) {
    const ScriptSchemaRuntime rt;
    const struct {
        const char* payload;
        const char* message;
    } cases[] = {
        {"[]", "根对象必须是 JSON object"},
        {R"({"meta":[],"cues":"x"})", "$.meta 必须是 object"},
        {R"({"style":1})", "$.style 必须是 object"},
        {R"({"cues":{}})", "$.cues 必须是 array"},
        {R"({"meta":{"mics":[]}})", "$.meta.mics 必须是 object"},
        {R"({"style":{"color":"#FFFFFF"}})", "$.style.color 必须是 object"},
        {R"({"cues":[{"id":1},{"id":2},3]})", "$.cues[2] 必须是 object"},
        {R"({"cues":[{"id":1},{"id":"1"}]})", "revision-scoped line_id values must be unique"},
        {R"({"cues":[{"line":"no id"}]})", "$.cues[0].id 缺少必需字段"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(schema_message([&] { rt.normalize_for_load(j(c.payload)); }), c.message) << c.payload;
    }
}

TEST(ScriptSchema, MetaUpgrade) {
    Json root = j(R"({"misc":{"a":1},"miscs":{"a":2,"b":3}})");
    Json meta = j(R"({"mics":{"b":4,"c":5},"hash":"h","author":null,"translator":"  ",
                      "created_at":"","updated_at":" ","hotword_id":"","language":[]})");
    meta["mics"]["asr_hotword_id"] = " 42 ";
    // The three old places are merged, later ones winning: misc, then miscs, then meta.mics. So a
    // is 2 from miscs, b is 4 from mics, and c is 5. Both root members are removed afterwards.
    ScriptSchemaRuntime::_normalize_meta(meta, root);
    EXPECT_EQ(root, Json::object());
    EXPECT_EQ(meta["mics"].dump(), R"({"a":2,"b":4,"c":5,"asr_hotword_id":" 42 "})");
    EXPECT_FALSE(meta.contains("hash"));
    EXPECT_EQ(meta["author"], "");
    EXPECT_EQ(meta["translator"], "  ");
    EXPECT_EQ(meta["description"], "");
    EXPECT_EQ(meta["tags"], Json::array());
    // An empty timestamp becomes null, but one holding a blank is left alone, and so is the blank
    // translator. A null author and a missing description both turn into empty text.
    EXPECT_TRUE(meta["created_at"].is_null());
    EXPECT_EQ(meta["updated_at"], " ");
    // The empty hotword_id is filled from mics with the blanks trimmed, while the value inside
    // mics keeps its original " 42 ".
    EXPECT_EQ(meta["hotword_id"], "42");

    const struct {
        const char* meta;
        Json expected;
    } hotwords[] = {
        {R"({"mics":{"hotword_id":"","asr_hotword_id":"abc"}})", "abc"},
        {R"({"mics":{"hotword_id":7}})", "7"},
        {R"({"hotword_id":"own","mics":{"hotword_id":"other"}})", "own"},
        {R"({"mics":{"hotword_id":"\u3000"}})", nullptr},
        {R"({})", nullptr},
    };
    for (const auto& c : hotwords) {
        Json m = j(c.meta);
        Json r = Json::object();
        ScriptSchemaRuntime::_normalize_meta(m, r);
        // Needed before the next line: operator[] on a non-const Json inserts a null for a missing
        // key, so the rows expecting null would pass even if the key had never been written.
        ASSERT_TRUE(m.contains("hotword_id"));
        EXPECT_EQ(m["hotword_id"], c.expected) << c.meta;
    }
    Json text_misc = j(R"({"misc":"x"})");
    Json m = Json::object();
    ScriptSchemaRuntime::_normalize_meta(m, text_misc);
    // A misc that is not an object can't be merged, but it is still removed from the root.
    EXPECT_FALSE(text_misc.contains("misc"));
}

TEST(ScriptSchema, StyleAndCueUpgrade) {
    const struct {
        const char* style;
        const char* expected;
    } styles[] = {{"{}", "{}"},
                  {R"({"color":null})", R"({"color":null})"},
                  {R"({"color":{}})", R"({"color":{"default":"#FFFFFF"}})"},
                  {R"({"color":{"default":"","A":"#1"}})", R"({"color":{"default":"#FFFFFF","A":"#1"}})"},
                  {R"({"color":{"default":"#000000"}})", R"({"color":{"default":"#000000"}})"}};
    for (const auto& c : styles) {
        Json s = j(c.style);
        // A default colour is added when color is an object whose default is missing or empty. A
        // missing or null color stays as it is, and a replaced default keeps its place in front of
        // "A".
        ScriptSchemaRuntime::_normalize_style(s);
        EXPECT_EQ(s.dump(), c.expected);
    }

    Json cues = j(R"([
        {"translation":{"en":"Hi"},"line":null},
        {"translation":"x","cue_start":"","cue_end":0,"color":"   "},
        {"translations":{"fr":"Salut"},"translation":{"en":"Hi"},"color":3,"cue_start":" "},
        {"translations":null,"color":"\u3000","phonemes":null}])");
    ScriptSchemaRuntime::_normalize_cues(cues);
    // The null line becomes empty text in its old place, and the missing members are appended
    // behind it. The old translation is copied, not moved: removing it is the job of
    // _strip_noncanonical_fields.
    EXPECT_EQ(cues[0].dump(),
              R"({"translation":{"en":"Hi"},"line":"","translations":{"en":"Hi"},"pure_line":"","phonemes":"","notes":"","color":"default"})");
    EXPECT_EQ(cues[1]["translations"], Json::object());
    EXPECT_TRUE(cues[1]["cue_start"].is_null());
    // A zero time is a real time and must survive; it is the empty text in cue_start that becomes
    // null.
    EXPECT_EQ(cues[1]["cue_end"], 0);
    EXPECT_FALSE(cues[1].contains("cue_end") && cues[1]["cue_end"].is_null());
    EXPECT_EQ(cues[1]["color"], "default");
    // When both members are present, translations wins and the older translation is not mixed in.
    EXPECT_EQ(cues[2]["translations"], j(R"({"fr":"Salut"})"));
    // A colour of the wrong type is not repaired here, so that the schema walk can still report
    // it.
    EXPECT_EQ(cues[2]["color"], 3);
    EXPECT_EQ(cues[2]["cue_start"], " ");
    EXPECT_EQ(cues[3]["translations"], Json::object());
    EXPECT_EQ(cues[3]["color"], "default");
    EXPECT_EQ(cues[3]["phonemes"], "");

    const Json payload = j(R"({"misc":1,"miscs":{},"meta":{"hash":"h"},"cues":[1,{"translation":{},"stable_line_id":"s","x":1}]})");
    const Json before = payload;
    // Removes a fixed set of old members and nothing else: the unknown x stays, and the cue that
    // is just the number 1 is passed over. It works on a copy, which the next line confirms.
    EXPECT_EQ(ScriptSchemaRuntime::_strip_noncanonical_fields(payload).dump(), R"({"meta":{},"cues":[1,{"x":1}]})");
    EXPECT_EQ(payload, before);
    EXPECT_EQ(ScriptSchemaRuntime::_strip_noncanonical_fields(j(R"({"meta":3})")), j(R"({"meta":3})"));
}

TEST(ScriptSchema, LoadIsTolerantAndSaveIsStrict) {
    const ScriptSchemaRuntime rt;
    Json p = current_payload();
    p["format_version"] = 1;
    p["future"] = {{"k", 1}};
    p["meta"]["x"] = 1;
    p["cues"][0]["extra"] = true;
    const Json before = p;
    UnknownPaths unknown{"kept"};
    const Json loaded = rt.normalize_for_load(p, &unknown);
    EXPECT_EQ(p, before);
    // New paths go behind the caller's entry, in the order of the walk: meta, cues, then the
    // root's own unknown member. format_version is missing from the list because it was removed
    // beforehand.
    EXPECT_EQ(unknown, (UnknownPaths{"kept", "$.meta.x", "$.cues[0].extra", "$.future"}));
    EXPECT_FALSE(loaded.contains("format_version"));
    std::vector<std::string> keys;
    for (auto it = loaded.begin(); it != loaded.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"project_ref", "script_revision", "anchors", "meta", "style",
                                              "cues", "future"}));
    // Omitted members come back with their defaults, so code after a load can read them without
    // checking for presence.
    EXPECT_EQ(loaded["style"]["font"], "Arial");
    EXPECT_EQ(loaded["cues"][0]["character_cue_index"], -1);

    // A failing load leaves the list untouched.
    UnknownPaths untouched;
    Json bad = p;
    // The copy still has its unknown members, so a list filled during the walk would show them.
    // The list must stay empty, or a caller would keep paths from a load that failed.
    bad["meta"]["title"] = 5;
    EXPECT_THROW(rt.normalize_for_load(bad, &untouched), SchemaValidationError);
    EXPECT_TRUE(untouched.empty());

    // Save: legacy members are stripped first, unknown ones refused.
    Json save = current_payload();
    save["misc"] = {{"a", 1}};
    save["meta"]["hash"] = "h";
    save["cues"][0]["translation"] = {{"en", "x"}};
    save["cues"][0]["stable_line_id"] = "s";
    const Json saved = rt.normalize_for_save(save);
    EXPECT_FALSE(saved["cues"][0].contains("translation"));
    // The content of the old root member is not lost on saving: it ends up under meta.mics.
    EXPECT_EQ(saved["meta"]["mics"], j(R"({"a":1})"));
    // Not one of the old members that are stripped, so the strict walk refuses it. Saving stops
    // with the exact path rather than dropping the data silently.
    save["cues"][0]["extra"] = 1;
    try {
        rt.normalize_for_save(save);
        ADD_FAILURE();
    } catch (const UnknownFieldError& e) {
        EXPECT_EQ(e.field_path, "$.cues[0].extra");
    }
}

TEST(ScriptSchema, CachedPerPath) {
    const ScriptSchemaRuntime a;
    const ScriptSchemaRuntime b(QString{});
    // Compares addresses: an empty path stands for the default schema, and both runtimes must
    // share one parsed object instead of each loading it again.
    EXPECT_EQ(&a.schema(), &b.schema());
    EXPECT_TRUE(QFileInfo(a.schema_path()).isAbsolute());
    EXPECT_TRUE(a.schema().at("$defs").contains("scriptAnchor"));
}
