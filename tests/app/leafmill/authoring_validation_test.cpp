/*
 * Checks how an authoring document is judged: first against a JSON schema, then by rules on
 * identity, canonical text, character references and translation hints. Tests start from the valid
 * sample document, change a detail and compare the resulting message, with the schema loaded once
 * from the source tree and shared. The dispatch tests compare the quick path by block type with
 * whole-document validation, and alter copies of the schema to see when that path is given up. The
 * last test depends on order: the backend root is set before the process-wide instance is asked
 * for.
 */
#include "app/leafmill/authoring_validation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/leafmill/text.h"

namespace leafmill {
namespace {

// Four different lower-case ids, so the sample has no identity collision. Cases create one by
// copying an id from one place to another.
const char* DOC_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* CHAR_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char* BLOCK_1 = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const char* BLOCK_2 = "6fa459ea-ee8a-4ca4-894e-db77e160355e";

// Built from the source directory known at compile time, so the tests do not depend on the
// directory they are started from.
std::filesystem::path repo_schema() {
    return authoring_schema_path(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
}

// Loaded on first use and kept until the process ends, so references into it stay valid. If
// loading throws, the static stays uninitialised and the next caller tries again.
const AuthoringValidation& shipped() {
    static const AuthoringValidation v = AuthoringValidation::load_file(repo_schema());
    return v;
}

// Returns a fresh value per call, so a change made by one case cannot reach the next. The first
// block refers to the one character, and target_language is null, which the cases on translation
// hints rely on.
Json document() {
    return Json::parse(std::string(R"({
      "document_id": ")") + DOC_ID + R"(", "schema_version": "2", "revision": 0, "title": "Act One",
      "source_language": "en", "target_language": null, "ai_translation": false,
      "created_at": "2026-01-02T03:04:05.000006Z", "updated_at": "2026-01-02T03:04:05.000006Z",
      "imported_from": {"filename": "Act One.docx", "format": "docx"},
      "characters": [{"id": ")" + CHAR_ID + R"(", "display_name": "Anna", "aliases": ["A."]}],
      "blocks": [
        {"id": ")" + BLOCK_1 + R"(", "type": "dialogue", "source_text": "Hello", "translation": null,
         "character_id": ")" + CHAR_ID + R"(", "speaker_hint": "ANNA"},
        {"id": ")" + BLOCK_2 + R"(", "type": "stage_direction", "source_text": "She leaves.", "translation": null}
      ]})");
}

// Gives the message of the refusal, or "ok". Other exception types pass through and fail the test.
// The default argument is evaluated per call, so shipped() is not touched when a validator is
// passed in.
std::string outcome(const Json& doc, const AuthoringValidation& v = shipped()) {
    try {
        v.validate_document(doc);
    } catch (const EditorDocumentApplicationError& e) {
        return e.what();
    }
    return "ok";
}

TEST(AuthoringSchemaTest, ShippedSchemaLoadsWithFullDispatch) {
    EXPECT_EQ(repo_schema().filename(), "document.schema.json");
    // Three steps up from the file lead over authoring and contracts to host, so the schema lies
    // next to backend and not inside it.
    EXPECT_EQ(repo_schema().parent_path().parent_path().parent_path().filename(), "host");
    const auto& dispatch = shipped().block_dispatch();
    // ASSERT and not EXPECT, because the loop below dereferences the optional.
    ASSERT_TRUE(dispatch.has_value());
    for (const char* kind : {"dialogue", "stage_direction", "scene_heading", "text"}) {
        ASSERT_TRUE(dispatch->branches.count(kind)) << kind;
        EXPECT_TRUE(dispatch->branches.at(kind).built) << kind;
    }
    EXPECT_EQ(outcome(document()), "ok");
}

TEST(AuthoringSchemaTest, SchemaLiesBesideTheBackendRootHoweverTheRootIsWritten) {
    const std::filesystem::path expected = "/srv/host/contracts/authoring/document.schema.json";
    // For a path with a trailing slash parent_path() only drops the slash: "/srv/host/backend/"
    // gives "/srv/host/backend". The root therefore has to be normalised before stepping up, and
    // "./" has to go as well.
    for (const char* root : {"/srv/host/backend", "/srv/host/backend/", "/srv/host/backend//", "/srv/host/./backend/"}) {
        EXPECT_EQ(authoring_schema_path(root), expected) << root;
    }
}

TEST(AuthoringSchemaTest, LoadingFailsForMissingOrBrokenSchema) {
    auto dir = std::filesystem::temp_directory_path() / "leafmill_schema_test";
    std::filesystem::create_directories(dir);
    EXPECT_ANY_THROW(AuthoringValidation::load_file(dir / "missing.json"));
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(dir / "bad.json") << "{ not json";
    }
    EXPECT_ANY_THROW(AuthoringValidation::load_file(dir / "bad.json"));
    // Readable JSON is not enough. The $defs are empty here, while the small schema in
    // LanguageValidatorIgnoresFormats, which defines language, is accepted.
    EXPECT_ANY_THROW(AuthoringValidation(Json{{"$defs", Json::object()}, {"properties", {{"blocks", {}}}}}));
    std::filesystem::remove_all(dir);
}

TEST(AuthoringValidationTest, CheckOrderAndMessages) {
    // One change to the sample and the message it must lead to; the name is printed when the case
    // fails.
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* expected;
    };
    // Some cases hold two faults to fix the order of checks. The first has a repeated id and a
    // numeric title, and the schema error wins. "X\r" as a hint without a target language is
    // reported as not canonical, ahead of the missing language.
    const std::vector<Case> cases = {
        {"schema before identity", [](Json& d) { d["blocks"][1]["id"] = BLOCK_1; d["title"] = 5; },
         "EditorDocument schema validation failed"},
        {"block id equals document id", [](Json& d) { d["blocks"][1]["id"] = DOC_ID; },
         "EditorDocument identity collision"},
        {"character id equals block id", [](Json& d) { d["characters"][0]["id"] = BLOCK_2;
                                                       // The reference moves along with the character's id,
                                                       // so it still resolves and the collision is the one
                                                       // fault left.
                                                       d["blocks"][0]["character_id"] = BLOCK_2; },
         "EditorDocument identity collision"},
        {"title CR LF", [](Json& d) { d["title"] = "Act\r\nOne"; }, "EditorDocument metadata is not canonical"},
        {"title lone CR", [](Json& d) { d["title"] = "Act\rOne"; }, "EditorDocument metadata is not canonical"},
        {"title decomposed", [](Json& d) { d["title"] = "Caf" + text::to_utf8(U"e\u0301"); },
         "EditorDocument metadata is not canonical"},
        {"filename", [](Json& d) { d["imported_from"]["filename"] = "a\r.docx"; },
         "EditorDocument metadata is not canonical"},
        {"second alias", [](Json& d) { d["characters"][0]["aliases"] = {"A.", "An\r\n"}; },
         "EditorDocument character is not canonical"},
        {"empty aliases", [](Json& d) { d["characters"][0]["aliases"] = Json::array(); }, "ok"},
        {"stage direction text", [](Json& d) { d["blocks"][1]["source_text"] = "x\ry"; },
         "EditorDocument block is not canonical"},
        {"null character", [](Json& d) { d["blocks"][0]["character_id"] = nullptr; }, "ok"},
        {"unknown character", [](Json& d) { d["blocks"][0]["character_id"] = BLOCK_2; d["blocks"][1]["id"] =
                                               "9a7b3c1d-0000-4000-8000-000000000001"; },
         "EditorDocument character reference is invalid"},
        {"translation hint with target", [](Json& d) { d["target_language"] = "zh-CN";
                                                        // The same kind of hint is refused in the next case,
                                                        // where target_language stays null.
                                                        d["blocks"][0]["translation_speaker_hint"] = "安娜"; },
         "ok"},
        {"translation hint without target", [](Json& d) { d["blocks"][0]["translation_speaker_hint"] = "X"; },
         "EditorDocument translation speaker hint requires a target language"},
        {"non-canonical translation hint first", [](Json& d) { d["blocks"][0]["translation_speaker_hint"] = "X\r"; },
         "EditorDocument speaker hint is not canonical"},
        {"blocks in order", [](Json& d) {
             // Block 0 has an unknown character and block 1 has text that is not canonical. The
             // message belongs to block 0, so blocks are finished one by one.
             d["blocks"][0]["character_id"] = "9a7b3c1d-0000-4000-8000-000000000001";
             d["blocks"][1]["source_text"] = "a\r\n"; },
         "EditorDocument character reference is invalid"},
        {"no characters and blocks", [](Json& d) { d["characters"] = Json::array(); d["blocks"] = Json::array(); },
         "ok"},
    };
    for (const auto& c : cases) {
        Json d = document();
        c.change(d);
        // Kept to show that validation only judges: text that is not canonical is reported and not
        // rewritten in place.
        const Json before = d;
        EXPECT_EQ(outcome(d), c.expected) << c.name;
        EXPECT_EQ(d, before) << c.name;
    }
}

// The language validator stands apart from the whole-document one and leaves "format" out of
// account.
TEST(AuthoringValidationTest, LanguageValidatorIgnoresFormats) {
    EXPECT_TRUE(shipped().language_validator().is_valid("zh-CN"));
    EXPECT_FALSE(shipped().language_validator().is_valid("not a tag"));
    EXPECT_FALSE(shipped().language_validator().is_valid(3));
    // The uuid format is put on language on purpose of contrast: "en" passes the language
    // validator, but as the member lang it fails the whole schema, where formats are enforced.
    Json schema{{"$defs", {{"language", {{"type", "string"}, {"format", "uuid"}}}}},
                {"properties", {{"blocks", {{"type", "array"}}}, {"lang", {{"$ref", "#/$defs/language"}}}}}};
    AuthoringValidation v(schema);
    EXPECT_TRUE(v.language_validator().is_valid("en"));
    EXPECT_FALSE(v.validator().is_valid(Json{{"lang", "en"}}));
    // A blocks schema that is a plain array has no branches by type, so there is nothing to
    // dispatch on.
    EXPECT_FALSE(v.block_dispatch().has_value());
}

// The fast path must give the same answer as whole-document validation.
TEST(BlockDispatchTest, AgreesWithWholeValidation) {
    const auto& v = shipped();
    // Index 0 and 5 are valid. The others fail on a null speaker_hint, a blank or empty
    // translation, an extra member in it, an upper-case id, a wrong version digit, a wrong variant
    // digit, an unknown member, an unknown type, a missing type, and a block that is no object.
    std::vector<Json> blocks = {
        Json{{"id", BLOCK_1}, {"type", "dialogue"}, {"source_text", ""}, {"translation", nullptr}, {"character_id", nullptr}},
        Json{{"id", BLOCK_1}, {"type", "dialogue"}, {"source_text", "a"}, {"translation", nullptr},
             {"character_id", nullptr}, {"speaker_hint", nullptr}},
        Json{{"id", BLOCK_1}, {"type", "text"}, {"source_text", "a"}, {"translation", {{"text", "\u3000"}}}},
        Json{{"id", BLOCK_1}, {"type", "text"}, {"source_text", "a"}, {"translation", {{"text", ""}}}},
        Json{{"id", BLOCK_1}, {"type", "text"}, {"source_text", "a"}, {"translation", {{"text", "t"}, {"x", 1}}}},
        Json{{"id", BLOCK_1}, {"type", "text"}, {"source_text", "a"}, {"translation", {{"text", "t"}}}},
        Json{{"id", "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"}, {"type", "text"}, {"source_text", "a"}, {"translation", nullptr}},
        Json{{"id", "1b4e28ba-2fa1-51d2-883f-0016d3cca427"}, {"type", "text"}, {"source_text", "a"}, {"translation", nullptr}},
        Json{{"id", "1b4e28ba-2fa1-41d2-c83f-0016d3cca427"}, {"type", "text"}, {"source_text", "a"}, {"translation", nullptr}},
        Json{{"id", BLOCK_1}, {"type", "text"}, {"source_text", "a"}, {"translation", nullptr}, {"note", "n"}},
        Json{{"id", BLOCK_1}, {"type", "poem"}, {"source_text", "a"}, {"translation", nullptr}},
        Json{{"id", BLOCK_1}, {"source_text", "a"}, {"translation", nullptr}},
        Json("block"),
    };
    // Runs parallel to blocks by index, so a new sample needs an entry here at the same place.
    std::vector<bool> expect_valid = {true, false, false, false, false, true, false, false, false, false, false, false, false};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Json d = document();
        // With a single block in an otherwise valid document, the verdict rests on that block.
        d["blocks"] = Json::array({blocks[i]});
        // Agreement alone would miss an error shared by both paths, so the next line also holds
        // the result against the known answer.
        EXPECT_EQ(v.schema_failed(d), !v.validator().is_valid(d)) << i;
        EXPECT_EQ(v.schema_failed(d), !expect_valid[i]) << i;
    }
    // Shapes without blocks to dispatch: a document that is no object and one lacking the member
    // fail, while an empty list passes.
    Json not_object = Json::array();
    EXPECT_TRUE(v.schema_failed(not_object));
    Json no_blocks = document();
    no_blocks.erase("blocks");
    EXPECT_TRUE(v.schema_failed(no_blocks));
    Json empty = document();
    empty["blocks"] = Json::array();
    EXPECT_FALSE(v.schema_failed(empty));
}

// Two levels of giving up are told apart: a single branch may be left unbuilt while dispatch
// stays, or the whole dispatch may be absent.
TEST(BlockDispatchTest, SchemaShapeDecidesDispatch) {
    const Json base = shipped().schema();
    {
        Json s = base;
        // The property is added to dialogue and text; those two branches drop out and
        // stage_direction is still built.
        s["$defs"]["dialogueBlock"]["properties"]["note"] = Json{{"type", "string"}, {"maxLength", 10}};
        s["$defs"]["textBlock"]["properties"]["note"] = Json{{"type", "string"}, {"maxLength", 10}};
        AuthoringValidation v(s);
        ASSERT_TRUE(v.block_dispatch());
        EXPECT_FALSE(v.block_dispatch()->branches.at("dialogue").built);
        EXPECT_FALSE(v.block_dispatch()->branches.at("text").built);
        EXPECT_TRUE(v.block_dispatch()->branches.at("stage_direction").built);
    }
    {
        Json s = base;
        s["$defs"]["dialogueBlock"]["properties"]["note"] = Json{{"type", "string"}, {"maxLength", 10}};
        AuthoringValidation v(s);  // "note" declared by dialogue only: shared map sees it once
        ASSERT_TRUE(v.block_dispatch());
        EXPECT_FALSE(v.block_dispatch()->branches.at("dialogue").built);
        EXPECT_TRUE(v.block_dispatch()->branches.at("text").built);
    }
    {
        Json s = base;
        // The id definition is shared by the blocks, so changing its pattern leaves no branch
        // built, though the dispatch itself remains.
        s["$defs"]["id"]["pattern"] = "^.+$";
        AuthoringValidation v(s);
        ASSERT_TRUE(v.block_dispatch());
        for (const auto& [kind, b] : v.block_dispatch()->branches) EXPECT_FALSE(b.built) << kind;
    }
    {
        Json s = base;
        // A rule on the array as a whole cannot be judged block by block, so there is no dispatch
        // at all.
        s["properties"]["blocks"]["minItems"] = 1;
        EXPECT_FALSE(AuthoringValidation(s).block_dispatch());
    }
    {
        Json s = base;
        // Two branches now claim "dialogue", and the type no longer picks out one of them.
        s["$defs"]["textBlock"]["properties"]["type"]["const"] = "dialogue";
        EXPECT_FALSE(AuthoringValidation(s).block_dispatch());
    }
    {
        Json s = base;
        // Here one branch redefines source_text, a property the other blocks have too. Unlike the
        // added "note" above, this removes the whole dispatch.
        s["$defs"]["textBlock"]["properties"]["source_text"] = Json{{"type", "string"}, {"minLength", 1}};
        EXPECT_FALSE(AuthoringValidation(s).block_dispatch());
    }
}

TEST(CanonicalTextTest, LineBreaksAndComposition) {
    EXPECT_EQ(text::canonical_text(std::string_view("a\r\nb\rc")), "a\nb\nc");
    // The first CR stands alone and gives one line feed; the CR LF after it gives one more, so the
    // result is two and not three.
    EXPECT_EQ(text::canonical_text(std::string_view("\r\r\n")), "\n\n");
    // The letter e and the combining acute accent become the single character U+00E9, whose UTF-8
    // bytes are C3 A9.
    EXPECT_EQ(text::canonical_text(text::to_utf8(U"e\u0301")), "\xC3\xA9");
}

TEST(CanonicalTextTest, WhitespaceSetHasExactly29Members) {
    std::u32string set;
    // Goes through the code points in ascending order, so the expected string must be sorted too.
    // Surrogates, D800 to DFFF, are skipped because they are not characters by themselves.
    for (char32_t c = 0; c < 0x110000; ++c)
        if (!(c >= 0xD800 && c <= 0xDFFF) && text::is_whitespace(c)) set += c;
    EXPECT_EQ(set, std::u32string(U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
                                  U"\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"));
}

}  // namespace
}  // namespace leafmill

namespace leafmill {
namespace {

TEST(AuthoringSchemaTest, ProcessWideValidationUsesConfiguredBackendRoot) {
    // Has to come before authoring_validation(), which finds its schema through this root.
    set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    const AuthoringValidation& v = authoring_validation();
    // The same address twice means that one instance is built and then shared, so the schema is
    // not read again per call.
    EXPECT_EQ(&v, &authoring_validation());
    EXPECT_TRUE(v.block_dispatch().has_value());
    EXPECT_EQ(outcome(document(), v), "ok");
}

}  // namespace
}  // namespace leafmill
