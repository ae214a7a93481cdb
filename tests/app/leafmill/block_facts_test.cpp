/*
 * Checks block_facts, which turns a document's blocks into JSON keyed by block id with a
 * fingerprint for each side that holds text, along with monolingual_sides and the profile
 * detection result types. The helpers doc and block build the inputs, and error_of turns a thrown
 * BlockFactsError into its message, so refusals are compared as text just like results. Several
 * results are compared as dumped strings, which pins their key order as well as their values.
 */
#include "app/leafmill/block_facts.h"

#include <gtest/gtest.h>

#include "app/leafmill/profile_detection_result.h"

namespace leafmill {
namespace {

Json doc(Json blocks) { return Json{{"document_id", "doc-1"}, {"blocks", std::move(blocks)}}; }

// Without a fourth argument the translation is JSON null; a present one is an object holding its
// words under "text".
Json block(const char* id, const char* type, const char* source, Json translation = nullptr) {
    return Json{{"id", id}, {"type", type}, {"source_text", source}, {"translation", translation}};
}

// Gives "ok" when nothing is thrown. An exception of another type is not caught here and fails the
// test.
std::string error_of(const Json& d, std::vector<std::string> stage = {}) {
    try {
        block_facts(d, stage);
    } catch (const BlockFactsError& e) {
        return e.what();
    }
    return "ok";
}

TEST(BlockFactsTest, FingerprintIsSha256OfUtf8) {
    EXPECT_EQ(fingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THROW(fingerprint("a\r\nb"), BlockFactsError);
    // The bytes CC 81 are U+0301, a combining acute accent. NFC joins it with the e into U+00E9,
    // so the decomposed pair is refused instead of being normalised on the way.
    EXPECT_THROW(fingerprint("e\xCC\x81"), BlockFactsError);
}

TEST(BlockFactsTest, BlankSidesAreLeftOut) {
    // U+3000, the ideographic space, counts as blank just like an ASCII space, so b2 loses both
    // sides and drops out together with b1.
    Json d = doc({block("b1", "text", "  "), block("b2", "text", "\u3000", Json{{"text", " "}})});
    Json facts = block_facts(d);
    EXPECT_EQ(facts.dump(), R"({"schemaVersion":1,"documentId":"doc-1","blocks":{}})");
    Json mixed = doc({block("b1", "text", "Hi"), block("b2", "text", " ", Json{{"text", "Salut"}})});
    facts = block_facts(mixed);
    EXPECT_EQ(facts["blocks"]["b1"].size(), 1u);
    EXPECT_TRUE(facts["blocks"]["b1"].contains("source"));
    EXPECT_EQ(facts["blocks"]["b2"].size(), 1u);
    EXPECT_EQ(facts["blocks"]["b2"]["translation"]["fingerprint"], fingerprint("Salut"));
    // A blank side is skipped before the canonical check.
    EXPECT_EQ(error_of(doc({block("b1", "text", "\r\n")})), "ok");
    EXPECT_EQ(error_of(doc({block("b1", "text", "a\rb")})), "Authoring text is not canonical NFC/LF");
}

TEST(BlockFactsTest, SpeakerHintsOnlyForDialogueTexts) {
    Json b1 = block("b1", "dialogue", "Hello", Json{{"text", "Bonjour"}});
    b1["speaker_hint"] = " ANNA ";
    Json b2 = block("b2", "text", "Note");
    b2["speaker_hint"] = "X";
    Json b3 = block("b3", "dialogue", "Yes");
    // A hint that is not a string is left out without an error.
    b3["speaker_hint"] = 5;
    Json facts = block_facts(doc({b1, b2, b3}));
    EXPECT_EQ(facts["blocks"]["b1"]["source"]["speakerHint"], " ANNA ");
    EXPECT_FALSE(facts["blocks"]["b1"]["translation"].contains("speakerHint"));
    EXPECT_FALSE(facts["blocks"]["b2"]["source"].contains("speakerHint"));
    EXPECT_FALSE(facts["blocks"]["b3"]["source"].contains("speakerHint"));
    std::vector<std::string> keys;
    for (auto& [k, v] : facts["blocks"]["b1"]["source"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"fingerprint", "speakerHint"}));
}

TEST(BlockFactsTest, RecognisedStageDirections) {
    Json d = doc({block("t1", "text", "Exit.", Json{{"text", "Sort."}}), block("d1", "dialogue", "Hi"),
                  Json{{"id", "x"}, {"type", "text"}}, block("blank", "text", " ")});
    // Naming t1 twice is accepted, and so is naming a text block whose source is blank, although
    // that block still gets no entry.
    Json facts = block_facts(d, {"t1", "t1", "blank"});
    EXPECT_EQ(facts["blocks"]["t1"]["source"]["recognizedStageDirection"], true);
    EXPECT_EQ(facts["blocks"]["t1"]["translation"]["recognizedStageDirection"], true);
    EXPECT_FALSE(facts["blocks"].contains("blank"));
    EXPECT_EQ(error_of(d, {"d1"}), "a recognized stage direction must be a text block");
    EXPECT_EQ(error_of(d, {"nope"}), "a recognized stage direction is not a block of the document");
    // x stands in the document but has no source_text, and naming it gives the same error as an
    // unknown id.
    EXPECT_EQ(error_of(d, {"x"}), "a recognized stage direction is not a block of the document");
    // An earlier non-canonical text wins over a later stage-direction error.
    Json bad = doc({block("b0", "text", "a\rb"), block("d1", "dialogue", "Hi")});
    EXPECT_EQ(error_of(bad, {"d1"}), "Authoring text is not canonical NFC/LF");
}

TEST(BlockFactsTest, MonolingualSides) {
    // Three entries under z become the indices 0, 1 and 2, all on the source side. z stays ahead
    // of a, so input order is kept rather than sorted.
    Json locations = Json::parse(R"({"z":[{},{},{}],"a":[]})");
    EXPECT_EQ(monolingual_sides(locations).dump(),
              R"({"z":{"source":[0,1,2],"translation":[]},"a":{"source":[],"translation":[]}})");
}

struct TestProfile {
    std::string version;
    bool operator==(const TestProfile&) const = default;
    Json to_dict() const { return Json{{"version", version}}; }
};

TEST(ProfileDetectionResultTest, FormsAndEquality) {
    using Result = ProfileDetectionResult<TestProfile>;
    Result none = NoSupportedMatch{};
    EXPECT_EQ(to_dict(none).dump(), R"({"status":"no_supported_match"})");
    EXPECT_EQ(NoSupportedMatch{}, NoSupportedMatch{});
    MatchedProfile<TestProfile> a{TestProfile{"11"}}, b{TestProfile{"11"}}, c{TestProfile{"12"}};
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    Json form = a.to_dict();
    EXPECT_EQ(form.dump(), R"({"status":"matched","proposal":{"version":"11"}})");
    // to_dict hands out a separate value: a change to it must not reach the profile held in a.
    form["proposal"]["version"] = "x";
    EXPECT_EQ(a.to_dict()["proposal"]["version"], "11");
    EXPECT_TRUE(std::holds_alternative<MatchedProfile<TestProfile>>(Result(a)));
}

}  // namespace
}  // namespace leafmill
