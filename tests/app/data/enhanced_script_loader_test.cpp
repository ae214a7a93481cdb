/*
 * Checks the path of a script file in both directions: text to Json tree to SubtitleDocument, and
 * back to text on disk. The text tests hold the reader to the library parser's results and error
 * messages, apart from non-finite numbers and the nesting limit. The loader tests write a file,
 * load it, and compare documents, payloads, carried unknown members and exact messages. Saving
 * also assigns identities and a revision to the document it is given, which several comparisons
 * rely on. Migration writes go through a process-wide writer, which one test replaces with a fake
 * and the fixture clears.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <random>

#include "app/data/enhanced_script_loader.h"
#include "app/models/script_contract.h"
#include "app/models/script_file_text.h"
#include "tests/app/data/script_file_fixture.h"

using namespace tarvo::data;
using tarvo::models::SubtitleDocument;
namespace autosave = tarvo::core::autosave;

namespace {

// Uses the library parser and not the reader under test, so expected values do not depend on the
// code being checked.
Json j(const char* text) { return Json::parse(text); }

class LoaderFixture : public ScriptFileFixture {
protected:
    QString write_json(const QString& name, const Json& payload) const {
        return write(name, QByteArray::fromStdString(tarvo::models::encode_script_file_text(payload)));
    }
    // A writer set by a test captures that test's locals by reference; left in place, it could be
    // called by a later test after they are gone.
    void TearDown() override { set_load_migration_writer({}); }
};

// The document has no uuid and no revision yet; those appear when it is first serialised. The
// anchor's line_id "2" names the second cue by its id as text.
SubtitleDocument sample_document() {
    SubtitleDocument doc;
    doc.meta.title = QStringLiteral("戏");
    doc.meta.created_at = QStringLiteral("2024-05-01T12:00:00Z");
    doc.cues->push_back(std::make_shared<tarvo::models::Cue>(1, QStringLiteral("A"), QStringLiteral("你好")));
    doc.cues->push_back(std::make_shared<tarvo::models::Cue>(2, std::nullopt, QStringLiteral("two")));
    (*doc.cues)[0]->set_translation("en", "Hello");
    (*doc.cues)[0]->cue_start = 1.0;
    tarvo::models::ScriptAnchor anchor;
    anchor.anchor_id = QStringLiteral("a1");
    anchor.line_id = QStringLiteral("2");
    anchor.edge = QStringLiteral("after");
    doc.anchors.push_back(anchor);
    return doc;
}

// Only E is caught. An exception of another type leaves the function and fails the test, so a
// match proves the type as well as the text.
template <typename E, typename F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<not thrown>";
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace

TEST(ScriptFileText, IndentedFormWithNonFiniteTokens) {
    const Json payload = j(R"({"a":[],"b":{},"c":[1,2.0,"é\n"],"d":{"x":null,"y":true}})");
    EXPECT_EQ(tarvo::models::encode_script_file_text(payload),
              "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    2.0,\n    \"é\\n\"\n  ],\n"
              "  \"d\": {\n    \"x\": null,\n    \"y\": true\n  }\n}");
    // Strict JSON has no spelling for these numbers, so the writer uses bare words. The string
    // member holds the same word and must survive as text.
    Json special = Json::object();
    special["n"] = std::nan("");
    special["p"] = HUGE_VAL;
    special["m"] = -HUGE_VAL;
    special["s"] = "NaN inside text";
    const std::string text = tarvo::models::encode_script_file_text(special);
    EXPECT_NE(text.find("\"n\": NaN"), std::string::npos);
    EXPECT_NE(text.find("\"m\": -Infinity"), std::string::npos);
    const Json back = tarvo::models::parse_script_file_text(text);
    EXPECT_TRUE(std::isnan(back["n"].get<double>()));
    EXPECT_EQ(back["p"].get<double>(), HUGE_VAL);
    EXPECT_EQ(back["m"].get<double>(), -HUGE_VAL);
    EXPECT_EQ(back["s"], "NaN inside text");
    // A repeated name keeps its first place and takes the last value: k is written before z
    // although its 2 came after it.
    EXPECT_EQ(tarvo::models::parse_script_file_text(R"({"k":1,"z":0,"k":2})").dump(), R"({"k":2,"z":0})");
    EXPECT_THROW(tarvo::models::parse_script_file_text(""), tarvo::models::ScriptJsonSyntaxError);
    EXPECT_THROW(tarvo::models::parse_script_file_text(std::string(2000, '[')), std::length_error);
}

// The save writes from a payload it frees as it goes: the text must be the
// one written from a payload that is kept, and a refusal must be the same.
TEST(ScriptFileText, ReleasingPayloadGivesTheSameText) {
    Json payload = j(R"({"a":[],"b":{},"c":[1,-2,2.5,1e300,"\u00e9\n\"q\\",[[]],{"k":{}}],"d":{"x":null,"y":true},)"
                     R"("e":[{"id":1,"t":["x","y"]},{"id":2,"t":[]}]})");
    payload["f"] = Json::array({std::nan(""), HUGE_VAL, -HUGE_VAL, 0.1});
    const std::string kept = tarvo::models::encode_script_file_text(payload);
    // The copy keeps the payload whole for comparison; the rvalue overload empties its argument,
    // as the null check below shows.
    Json consumed = payload;
    EXPECT_EQ(tarvo::models::encode_script_file_text(std::move(consumed)), kept);
    EXPECT_TRUE(consumed.is_null());
    for (const Json& scalar : {Json(nullptr), Json(3), Json("text"), Json::array(), Json::object()}) {
        Json copy = scalar;
        EXPECT_EQ(tarvo::models::encode_script_file_text(std::move(copy)), tarvo::models::encode_script_file_text(scalar));
    }
    Json bad = j(R"({"a":{"b":["fine"]}})");
    // These bytes are a surrogate code point in UTF-8 form, which is not valid UTF-8. The value
    // sits inside nested containers, so the refusal has to come up through them.
    bad["a"]["b"].push_back(std::string("\xED\xA0\x80"));
    EXPECT_THROW(tarvo::models::encode_script_file_text(bad), tarvo::models::CanonicalJsonError);
    EXPECT_THROW(tarvo::models::encode_script_file_text(std::move(bad)), tarvo::models::CanonicalJsonError);
}

// The reader builds its tree itself; it must be the library parser's, member
// order and repeated names included, and fail with the library's messages.
TEST(ScriptFileText, ReadsWhatTheLibraryParserReads) {
    std::string many = "{";
    // 7 and 113 share no factor, so the 300 members use 113 names and repeat them: i = 0, 113 and
    // 226 all give k0, which must end up holding 226.
    for (int i = 0; i < 300; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i * 7 % 113) + "\":" + std::to_string(i);
    many += ",\"\":[{\"\":1,\"\":{\"a\":[]}}]}";
    const std::string texts[] = {
        R"({"b":1,"a":{"y":[1,{"z":null}],"x":"t"},"c":[]})",
        R"({"k":{"a":1},"z":0,"k":{"b":2},"k":[3]})",
        R"([{"id":1,"id":2,"line":"x"},{"id":3,"t":{"en":"a","en":"b","fr":"c"}},[],{}])",
        R"({"":1,"":2,"e":-0.0,"n":18446744073709551615,"m":-9223372036854775808,"f":1e-7})",
        "\"top\"", "42", "null", "[]", many,
        // Brackets and non-finite words inside strings, after escaped quotes and backslashes.
        R"({"a":"\"[{NaN","b":"\\","c":"x\\\"]Infinity}","d":["-Infinity\\\\"],"\"{":"\u0022["})",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(tarvo::models::parse_script_file_text(text).dump(), Json::parse(text).dump()) << text;
    }
    // Once unescaped, the string is a backslash, a quote and NaN. A scan that took the escaped
    // quote for the end would treat that NaN as a number.
    const Json marked = tarvo::models::parse_script_file_text(R"({"s":"\\\"NaN","n":[NaN,"\\",-Infinity]})");
    EXPECT_EQ(marked["s"], "\\\"NaN");
    EXPECT_TRUE(std::isnan(marked["n"][0].get<double>()));
    EXPECT_EQ(marked["n"][1], "\\");
    EXPECT_EQ(marked["n"][2].get<double>(), -HUGE_VAL);
    // Here the two backslashes form one escaped backslash, so the next quote closes the string and
    // the 1001 brackets after it count as nesting, past the limit.
    EXPECT_THROW(tarvo::models::parse_script_file_text("[\"]\\\\\"" + std::string(1001, '[')), std::length_error);
    // With one backslash the quote is escaped and the string never closes. The same brackets are
    // then text, and the result is a syntax error.
    EXPECT_THROW(tarvo::models::parse_script_file_text("[\"]\\\"" + std::string(1001, '[')),
                 tarvo::models::ScriptJsonSyntaxError);
    // Inside a closed string 1001 brackets are plain characters and add no depth.
    EXPECT_EQ(tarvo::models::parse_script_file_text("[\"" + std::string(1001, '[') + "\"]")[0],
              std::string(1001, '['));
    for (const std::string text : {"{\"a\":1", "{\"a\" 1}", "[1,]", "{} x", "{\"a\":1e400}", "{\"a\":\"\\ud800\"}", "",
                                   "[\"\xC0\x80\"]", "[\"\xC3\"]", "[\"\xE0\x80\x80\"]", "[\"\xED\xA0\x80\"]",
                                   "[\"\xF0\x80\x80\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xF5\x80\x80\x80\"]",
                                   "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[\"\\x\"]", "[\"\t\"]", "[01]", "[-]", "[1.]",
                                   "[1e]", "[.5]", "[+1]", "[tru]", "[nul]", "\xC3\xA9"}) {
        // Were the library to accept a text, this would stay empty and match neither a message nor
        // "<not thrown>", so each sample must be refused by both.
        std::string expected;
        try {
            const Json parsed = Json::parse(text);
            static_cast<void>(parsed);
        } catch (const Json::exception& e) {
            expected = e.what();
        }
        EXPECT_EQ(message_of<tarvo::models::ScriptJsonSyntaxError>([&] { tarvo::models::parse_script_file_text(text); }),
                  expected);
    }
}

namespace {

// The value with the kind of every number spelled out: dump() writes an
// unsigned and a signed integer alike.
std::string typed_form(const Json& value) {
    switch (value.type()) {
        // The letters separate kinds that print alike: the text 0 is read as unsigned and gives
        // u0, while -0 is read as signed and gives i0.
        case Json::value_t::number_unsigned: return "u" + value.dump();
        case Json::value_t::number_integer: return "i" + value.dump();
        case Json::value_t::number_float: return "f" + value.dump();
        case Json::value_t::array: {
            std::string out = "[";
            for (const Json& item : value) out += typed_form(item) + ",";
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            for (auto it = value.begin(); it != value.end(); ++it) out += Json(it.key()).dump() + ":" + typed_form(*it) + ",";
            return out + "}";
        }
        default: return value.dump();
    }
}

std::string random_json(std::mt19937& random, int depth) {
    // Several numbers sit on the edges of their kinds. 18446744073709551615 is the largest
    // unsigned 64-bit value and the next one up becomes a float; 1e400 overflows, so even an
    // undamaged text can be an error.
    static const char* const scalars[] = {
        "0", "-0", "7", "-12", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "1.5", "-0.0", "2e10", "1E-7", "3.25e+2", "1e400", "1e-400", "4.9e-324",
        "true", "false", "null", "\"\"", "\"plain\"", "\"\\u00e9\\ud83c\\udfad\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
        "\"\xE7\xAC\xAC\xE5\x8F\xA5\"", "\"\\u0000\"", "\"k\"", "\"\xF0\x9F\x8E\xAD\""};
    // Two of the four draws are scalars and depth 5 allows nothing else, so at most five
    // containers nest and the recursion ends.
    const int kind = depth > 4 ? 0 : static_cast<int>(random() % 4);
    if (kind <= 1) return scalars[random() % (sizeof scalars / sizeof *scalars)];
    const int count = static_cast<int>(random() % 5);
    std::string out = kind == 2 ? "[" : "{";
    for (int i = 0; i < count; ++i) {
        if (i) out += random() % 3 ? "," : " ,\n ";
        if (kind == 3) out += std::string("\"") + "abcab"[random() % 5] + "\"" + (random() % 2 ? ":" : " : ");
        out += random_json(random, depth + 1);
    }
    return out + (kind == 2 ? "]" : "}");
}

}  // namespace

// Random texts, well-formed and then damaged a byte at a time: the reader's
// tree, number kinds included, or its error is the library parser's.
TEST(ScriptFileText, RandomTextsReadAsTheLibraryReadsThem) {
    std::mt19937 random(20261219);
    static const char damage[] = "{}[],:\"\\ 0-.e+tfnu\x01\x80\xC3\xED\xF4/x";
    for (int round = 0; round < 3000; ++round) {
        std::string text = random_json(random, 0);
        if (round % 2) {
            // Odd rounds are damaged, even ones stay as generated. The position may be one past
            // the end, which is valid for an insertion; erasing and replacing are skipped there.
            const std::size_t at = random() % (text.size() + 1);
            const int action = static_cast<int>(random() % 3);
            const char byte = damage[random() % (sizeof damage - 1)];
            if (action == 0 && at < text.size()) text.erase(at, 1);
            else if (action == 1) text.insert(at, 1, byte);
            else if (at < text.size()) text[at] = byte;
        }
        std::string expected;
        try {
            expected = typed_form(Json::parse(text));
        } catch (const Json::exception& e) {
            expected = std::string("error: ") + e.what();
        }
        std::string got;
        try {
            got = typed_form(tarvo::models::parse_script_file_text(text));
        } catch (const tarvo::models::ScriptJsonSyntaxError& e) {
            got = std::string("error: ") + e.what();
        }
        ASSERT_EQ(got, expected) << text;
    }
}

TEST_F(LoaderFixture, SaveAndLoadRoundTrip) {
    SubtitleDocument doc = sample_document();
    EnhancedScriptLoader loader;
    const QString target = path(QStringLiteral("sub/play.qivs"));
    loader.save_script(doc, target);
    const QByteArray bytes = read(target);
    EXPECT_FALSE(bytes.endsWith('\n'));
    EXPECT_TRUE(bytes.contains("\"cue_start\": 1.0"));
    EXPECT_TRUE(bytes.contains("你好"));
    const Json written = Json::parse(bytes.toStdString());
    EXPECT_EQ(keys_of(written), (std::vector<std::string>{"project_ref", "script_revision", "anchors", "meta",
                                                          "style", "cues"}));
    EXPECT_EQ(keys_of(written["meta"]).back(), "doc_hash");
    EXPECT_EQ(written["meta"]["created_at"], "2024-05-01T12:00:00Z");
    // The first revision takes its time from the document and not from the clock, so the written
    // value is predictable.
    EXPECT_EQ(written["script_revision"]["created_at"], "2024-05-01T12:00:00Z");
    EXPECT_EQ(written["meta"]["online_script_id"], written["meta"]["doc_uuid"]);
    EXPECT_EQ(keys_of(written["cues"][0]).size(), 18u);

    EnhancedScriptLoader reader;
    SubtitleDocument loaded = reader.load_script(target);
    ASSERT_TRUE(reader.last_file_identity.has_value());
    EXPECT_EQ(reader.last_file_identity->size, bytes.size());
    EXPECT_FALSE(reader.last_load_migrations.at(QStringLiteral("online_script_id_added")));
    // This holds because saving stored the uuid, online id and revision in doc itself; a save that
    // filled only the file would leave the two unequal.
    EXPECT_EQ(loaded, doc) << loaded.repr().toStdString() << "\n" << doc.repr().toStdString();
    EXPECT_EQ(EnhancedScriptLoader().serialize_to_dict(loaded), written);
    // Serialising an unchanged document publishes nothing.
    EXPECT_EQ(loader.serialize_to_dict(doc)["script_revision"], written["script_revision"]);
}

TEST_F(LoaderFixture, CarriedMembersTravelThroughLoadAndSave) {
    SubtitleDocument doc = sample_document();
    Json payload = EnhancedScriptLoader().serialize_to_dict(doc);
    payload["future_root"] = {{"k", 1}};
    payload["meta"]["future_meta"] = 1;
    payload["style"]["future_style"] = "s";
    // Opposite values in the two cues would expose a member carried over to the wrong cue.
    payload["cues"][0]["future_cue"] = true;
    payload["cues"][1]["future_cue"] = false;
    payload["anchors"][0]["future_anchor"] = 3;
    payload["script_revision"]["future_rev"] = 4;
    payload["project_ref"]["future_ref"] = 5;
    payload["project_ref"]["key"]["future_key"] = 6;
    const QString file = write_json(QStringLiteral("future.qivs"), payload);

    EnhancedScriptLoader loader;
    SubtitleDocument loaded = loader.load_script(file);
    EXPECT_EQ(loaded.extras, j(R"({"future_root":{"k":1}})"));
    EXPECT_EQ(loaded.meta.extras, j(R"({"future_meta":1})"));
    EXPECT_EQ((*loaded.cues)[0]->extras, j(R"({"future_cue":true})"));
    EXPECT_EQ(loaded.anchors[0].extras, j(R"({"future_anchor":3})"));
    // The reference's unknown members keep their nesting, so future_key returns under key and not
    // beside it.
    EXPECT_TRUE(tarvo::utils::json_equal(loaded.script_revision->project_ref_extras(),
                                         j(R"({"future_ref":5,"key":{"future_key":6}})")));

    Json again = loader.serialize_to_dict(loaded);
    // The script's content is unchanged, so no new revision arises and the revision's own unknown
    // members come back as well.
    EXPECT_TRUE(tarvo::utils::json_equal(again, payload));
    EXPECT_EQ(keys_of(again).back(), "future_root");
    EXPECT_EQ(keys_of(again["cues"][0]).back(), "future_cue");
    EXPECT_EQ(keys_of(again["anchors"][0]).back(), "future_anchor");

    // A new revision drops the revision's and reference's carried members only.
    (*loaded.cues)[0]->line = QStringLiteral("changed");
    again = loader.serialize_to_dict(loaded);
    // Changed content raises the number from 1 to 2. Members carried by the old revision go with
    // it, while those of meta and the cues belong to the document and stay.
    EXPECT_EQ(again["script_revision"]["revision_number"], 2);
    EXPECT_FALSE(again["script_revision"].contains("future_rev"));
    EXPECT_FALSE(again["project_ref"].contains("future_ref"));
    EXPECT_FALSE(again["project_ref"]["key"].contains("future_key"));
    EXPECT_EQ(again["meta"]["future_meta"], 1);
    EXPECT_EQ(again["cues"][1]["future_cue"], false);
}

TEST_F(LoaderFixture, LegacyShapesReadAsCurrentOnes) {
    // The sample mixes old spellings and blanks: translation for translations, a padded id, an
    // empty start time, a blank colour, and a line hash that does not match its line.
    const QString file = write(QStringLiteral("legacy.qivs"), R"({"format_version":1,"misc":{"hotword_id":" 42 "},
        "meta":{"title":"T","author":null,"created_at":""},
        "style":{"color":{}},
        "cues":[{"id":1,"character":"A","line":"x","translation":{"en":"Hello"},"cue_start":"","color":" ",
                 "stable_line_id":"s","line_hash":"sha256:stale"}]})");
    EnhancedScriptLoader loader;
    const SubtitleDocument doc = loader.load_script(file);
    EXPECT_TRUE(loader.last_load_migrations.at(QStringLiteral("online_script_id_added")));
    EXPECT_EQ(doc.meta.author, "");
    EXPECT_FALSE(doc.meta.created_at.has_value());
    EXPECT_EQ(doc.meta.hotword_id, QStringLiteral("42"));
    EXPECT_EQ(doc.meta.version, "1.0");
    EXPECT_EQ(doc.style.alignment, "center");
    EXPECT_EQ(doc.style.color.value(QStringLiteral("default")), "#FFFFFF");
    const auto& cue = *(*doc.cues)[0];
    EXPECT_EQ(cue.get_translation("en"), "Hello");
    EXPECT_FALSE(cue.cue_start.has_value());
    EXPECT_EQ(cue.color, "default");
    // Old names that were understood are used up; left in extras, they would be written back
    // beside their current form.
    EXPECT_TRUE(cue.extras.empty());
    EXPECT_EQ(cue.line_hash, tarvo::models::line_context_hash(cue));
    // Without an id of its own the script takes the document uuid as its online id, which is what
    // the migration flag reports.
    EXPECT_EQ(doc.online_script_id, doc.doc_uuid);
    EXPECT_EQ(doc.script_revision->revision_number(), 1);
}

TEST_F(LoaderFixture, ReadFailures) {
    EnhancedScriptLoader loader;
    EXPECT_EQ(message_of<ScriptFileNotFoundError>([&] { loader.load_script(path("none.qivs")); }),
              ("剧本文件不存在: " + path("none.qivs")).toStdString());
    QDir(_dir.path()).mkdir("folder.qivs");
    EXPECT_EQ(message_of<ScriptFormatError>([&] { loader.load_script(path("folder.qivs")); }).rfind(
                  "无法读取剧本文件: ", 0),
              0u);
    EXPECT_FALSE(loader.last_file_identity.has_value());

    // The samples go through the checks in order: encoding, JSON, then schema. A byte order mark
    // is valid UTF-8 and so fails as JSON, and the ids 1 and "1" collide because both give the
    // line id "1".
    const struct {
        QByteArray bytes;
        std::string prefix;
    } cases[] = {
        {"\xff\xfe{}", "文件编码不是 UTF-8: "},
        {"\xef\xbb\xbf{}", "JSON格式错误: "},
        {"", "JSON格式错误: "},
        // Limits of the text reader are format errors too, never another exception.
        {QByteArray(1001, '[') + QByteArray(1001, ']'), "JSON格式错误: JSON nesting deeper than 1000 levels"},
        {R"({"meta":{"title":"t","x":1e400}})", "JSON格式错误: "},
        {"[1]", "schema 校验失败: 根对象必须是 JSON object"},
        {R"({"meta":{"title":3}})", "schema 校验失败: $.meta.title 类型错误，期望 string"},
        {R"({"cues":[{"id":1},{"id":"1"}]})", "schema 校验失败: revision-scoped line_id values must be unique"},
    };
    for (const auto& c : cases) {
        const QString file = write(QStringLiteral("bad.qivs"), c.bytes);
        const std::string got = message_of<ScriptFormatError>([&] { loader.load_script(file); });
        EXPECT_EQ(got.rfind(c.prefix, 0), 0u) << got << " / " << c.prefix;
        // The bytes were read before the check that failed, so the identity of the rejected file
        // is known.
        EXPECT_TRUE(loader.last_file_identity.has_value());
    }
    EXPECT_TRUE(loader.last_load_migrations.at(QStringLiteral("online_script_id_added")));

    // The cues value would break the schema as well, so this error shows that the version is
    // checked first.
    const QString newer = write(QStringLiteral("newer.qivs"), R"({"format_version":2,"cues":"x"})");
    try {
        loader.load_script(newer);
        ADD_FAILURE();
    } catch (const ScriptNeedsUpgradeError& e) {
        EXPECT_NE(e.message().indexOf(QStringLiteral("format_version=2")), -1);
    }
}

TEST_F(LoaderFixture, SizeLimit) {
    EnhancedScriptLoader loader;
    const QString big = path(QStringLiteral("big.qivs"));
    // The lambda creates the file before it is resized, and growing it by size avoids building 64
    // MiB of text. 67108864 is 64 * 1024 * 1024, and one byte more is refused.
    std::filesystem::resize_file([&] { write(QStringLiteral("big.qivs"), "{}"); return big.toStdString(); }(),
                                 MAX_SCRIPT_FILE_BYTES + 1);
    EXPECT_EQ(message_of<ScriptFormatError>([&] { loader.load_script(big); }),
              ("剧本文件过大（67108865 字节，上限 67108864 字节）: " + big).toStdString());
    std::filesystem::resize_file(big.toStdString(), MAX_SCRIPT_FILE_BYTES);
    // At exactly the limit the file is accepted. The reading step is called by itself, because the
    // zero bytes after the braces are not JSON.
    const auto [bytes, identity] = EnhancedScriptLoader::_read_version(big);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(MAX_SCRIPT_FILE_BYTES));
    EXPECT_EQ(identity.size, MAX_SCRIPT_FILE_BYTES);
}

TEST_F(LoaderFixture, FieldReaderMessages) {
    const EnhancedScriptLoader loader;
    EXPECT_EQ(message_of<ScriptFormatError>([&] { loader._load_meta(Json::object()); }), "创建Meta对象失败: 'title'");
    EXPECT_EQ(message_of<ScriptFormatError>([&] { loader._load_style(Json::object()); }), "创建Style对象失败: 'font'");
    EXPECT_EQ(message_of<ScriptFormatError>([&] { loader._load_cues(Json::object()); }), "cues必须是列表类型");
    Json cues = Json::array({Json::object(), Json::object(), Json::object(), Json::object()});
    // Three complete entries leave index 3 as the one that fails, so the message must carry the
    // index within the list.
    for (int i = 0; i < 3; ++i) {
        cues[i] = j(R"({"id":1,"character":null,"line":"","pure_line":"","phonemes":"","character_cue_index":-1,
                        "translations":{},"notes":"","cue_start":null,"cue_end":null,"color":"default"})");
    }
    EXPECT_EQ(message_of<ScriptFormatError>([&] { loader._load_cues(cues); }),
              "cues[3] 格式错误: 创建Cue对象失败: 'id'");
    cues.erase(3);
    const auto loaded = loader._load_cues(cues);
    // None of the entries had head_tok, so each cue must get a list of its own; one shared default
    // would show the x in the second cue too.
    loaded[0]->head_tok.append(QStringLiteral("x"));
    EXPECT_TRUE(loaded[1]->head_tok.isEmpty());
}

TEST_F(LoaderFixture, SaveTargetsAndDirectWrite) {
    SubtitleDocument doc = sample_document();
    EnhancedScriptLoader loader;
    EXPECT_EQ(message_of<ScriptFormatError>([&] { loader.save_script(doc, path("OUT.JSON")); }),
              "正式剧本必须以 .qivs 保存；旧版 .json 仅支持单向导入，不能被正常保存链路写回（调试导出需显式允许）");
    // The refusal comes before identities are assigned, so this rejected save leaves the document
    // without them.
    EXPECT_FALSE(doc.doc_uuid.has_value());
    EXPECT_FALSE(doc.script_revision.has_value());
    loader.save_script(doc, path("OUT.JSON"), true);
    EXPECT_TRUE(QFile::exists(path("OUT.JSON")));
    // The json ending is refused even in capitals, but .txt is accepted and .qivs is not appended
    // to it.
    loader.save_script(doc, path("export.txt"));
    EXPECT_TRUE(QFile::exists(path("export.txt")));
    EXPECT_FALSE(QFile::exists(path("export.txt.qivs")));
    const QStringList leftovers = QDir(_dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Hidden | QDir::Files);
    EXPECT_TRUE(leftovers.isEmpty());

    // Own fields that break the strict check fail before any write.
    doc.meta.created_at = QStringLiteral("not a time");
    EXPECT_EQ(message_of<ScriptFormatError>([&] { loader.save_script(doc, path("bad.qivs")); }),
              "保存前 schema 校验失败: $.meta.created_at 不是合法的 date-time: not a time");
    EXPECT_FALSE(QFile::exists(path("bad.qivs")));
}

TEST_F(LoaderFixture, GuardedWritesAndOnlineIdBackfill) {
    std::vector<autosave::RawWriteJob> jobs;
    autosave::SaveResult next;
    // A fake save coordinator: applies the identity rule and writes.
    set_load_migration_writer([&](const autosave::RawWriteJob& job, int timeout_ms) {
        EXPECT_EQ(timeout_ms, 30000);
        jobs.push_back(job);
        autosave::SaveResult result = next;
        if (result.ok) {
            const auto current = autosave::FileIdentityHint::capture(job.target_path);
            // With an expected identity the file must still match it; without one the target must
            // not exist.
            const bool allowed = job.expected_file ? job.expected_file->matches(current) : !current.exists;
            if (!allowed) {
                result.ok = false;
                result.conflict = autosave::CONFLICT_EXTERNAL_MODIFIED;
                return result;
            }
            QFile file(job.target_path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(tarvo::models::encode_script_file_text(job.payload)));
            file.close();
            result.written_file = autosave::FileIdentityHint::capture(job.target_path);
        }
        return result;
    });

    const QString file = write(QStringLiteral("old.qivs"),
                               R"({"misc":{"a":1},"meta":{"title":"T","online_script_id":"  "},"cues":[]})");
    EnhancedScriptLoader loader;
    loader.load_script(file);
    const auto read_identity = loader.last_file_identity;
    next.ok = true;
    EXPECT_TRUE(loader.persist_online_script_id(file, QStringLiteral("online-1"), read_identity));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].reason, "load_identity_migration");
    EXPECT_EQ(jobs[0].expected_file, read_identity);
    Json after = Json::parse(read(file).toStdString());
    // The raw payload is written back with one member changed: misc stays, and nothing is added
    // that the old file lacked.
    EXPECT_EQ(after, j(R"({"misc":{"a":1},"meta":{"title":"T","online_script_id":"online-1"},"cues":[]})"));
    EXPECT_NE(loader.last_file_identity, read_identity);

    const QByteArray before = read(file);
    // The file now has an online id, so nothing is written and the job count stays at 1; the blank
    // id was what allowed the first call to write.
    EXPECT_FALSE(loader.persist_online_script_id(file, QStringLiteral("other")));
    EXPECT_EQ(read(file), before);
    EXPECT_EQ(jobs.size(), 1u);
    // read_identity describes the file before the first migration, so it no longer matches.
    EXPECT_EQ(message_of<ScriptLoadConflictError>([&] {
                  loader.persist_online_script_id(file, QStringLiteral("x"), read_identity);
              }),
              "剧本在身份迁移前被外部修改，请重新打开");

    SubtitleDocument doc = sample_document();
    // An empty ExpectedFile claims that no file is there, and the existing one contradicts it.
    EXPECT_EQ(message_of<ScriptLoadConflictError>([&] { loader.save_script(doc, file, false, ExpectedFile{}); }),
              "剧本在身份迁移时被外部修改，请重新打开");
    loader.save_script(doc, file, false, ExpectedFile{loader.last_file_identity});
    EXPECT_EQ(EnhancedScriptLoader().load_script(file), doc);

    const struct {
        autosave::SaveResult result;
        std::string message;
    } outcomes[] = {
        {[] { autosave::SaveResult r; r.timed_out = true; return r; }(), "剧本身份迁移仍在进行，请稍后重新打开"},
        {[] { autosave::SaveResult r; r.error = QStringLiteral("disk full"); return r; }(), "disk full"},
        {autosave::SaveResult{}, "剧本身份迁移写入失败"},
    };
    // A result's own error text is passed on; one with neither a timeout nor an error gets the
    // general message.
    for (const auto& o : outcomes) {
        next = o.result;
        set_load_migration_writer([&](const autosave::RawWriteJob&, int) { return next; });
        try {
            loader._write_migration_payload(Json::object(), file, std::nullopt);
            ADD_FAILURE();
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), o.message);
        }
    }
    next = autosave::SaveResult{};
    // A success without a written_file gives no identity to go on with, so it counts as a
    // conflict.
    next.ok = true;
    EXPECT_THROW(loader._write_migration_payload(Json::object(), file, std::nullopt), ScriptLoadConflictError);
}

TEST(UnknownPathSummary, FoldsCountsAndLimits) {
    // List indexes are folded away, so cues 3, 10 and 0 make one entry with a count of 3, and a
    // path seen once shows no count.
    EXPECT_EQ(_summarize_unknown_paths({"$.meta.y", "$.cues[3].x", "$.cues[10].x", "$.cues[0].x"}),
              QStringLiteral("$.cues[].x ×3, $.meta.y"));
    UnknownPaths many;
    // The names run from a to y. The first 20 end at t, which leaves 5 to be counted.
    for (int i = 0; i < 25; ++i) many.push_back("$.k" + std::string(1, static_cast<char>('a' + i)));
    const QString summary = _summarize_unknown_paths(many);
    EXPECT_TRUE(summary.endsWith(QStringLiteral("$.kt, …（另有 5 类）")));
}
