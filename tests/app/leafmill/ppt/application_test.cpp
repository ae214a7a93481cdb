/*
 * Checks how apply_ppt turns a parsed presentation into the JSON result with its document, summary
 * and diagnostics. The tests up to the last build a PptDocumentIR by hand through frame, page and
 * model, pass it in with the shared schema validator, and read the returned JSON. Identifiers and
 * time come through ApplySources, so a test can count, fix or spoil them. The last test takes the
 * longer way, from a stored presentation through parse_ppt into apply_ppt.
 */
#include "app/leafmill/ppt/application.h"

#include "app/leafmill/ppt/parser.h"
#include "tests/app/leafmill/ppt/ppt_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using leafmill::ppt::apply_ppt;
using leafmill::ppt::ApplySources;
using leafmill::ppt::PptDocumentIR;
using leafmill::ppt::PptPage;
using leafmill::ppt::PptParagraph;
using leafmill::ppt::PptTextFrame;

// The schema is loaded from disk on the first call and kept in a function-local static, so all
// tests share one validator and the returned reference stays valid between them.
const leafmill::AuthoringValidation& validation() {
    static const auto v = leafmill::AuthoringValidation::load_file(leafmill::authoring_schema_path(
        std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend"));
    return v;
}

// The runs stay empty, so the block texts expected below can come only from the paragraph text.
PptTextFrame frame(const std::vector<std::string>& paragraphs) {
    std::vector<PptParagraph> ps;
    for (const auto& p : paragraphs) ps.push_back(PptParagraph{p, {}});
    return PptTextFrame{"/p:sld", ps};
}

// Identity and part name follow from the page number: page 1 gets native id "256" and part
// ppt/slides/slide1.xml.
PptPage page(std::int64_t n, bool hidden, std::vector<PptTextFrame> frames) {
    return PptPage{n, std::to_string(255 + n), "ppt/slides/slide" + std::to_string(n) + ".xml", hidden, std::move(frames)};
}

// The three fixed numbers are the byte length, width and height, which no test here looks at.
PptDocumentIR model(std::vector<PptPage> pages, const std::string& basename = "Act.One.pptx",
                    std::vector<leafmill::ppt::Diagnostic> diagnostics = {}) {
    return PptDocumentIR{basename, 100, 1, 1, std::move(pages), std::move(diagnostics)};
}

// Counts the identifiers it hands out.
struct CountingUuids {
    int drawn = 0;
    // The callback holds a pointer to this object, so the counter must outlive the sources it
    // returns. Only uuid is replaced here; the other members keep their defaults.
    ApplySources sources() {
        ApplySources s;
        s.uuid = [this] {
            ++drawn;
            return leafmill::ppt::random_uuid4();
        };
        return s;
    }
};

TEST(PptApplication, PagesBecomeDialogueBlocksOfOnePlaceholder) {
    // The second diagnostic leaves its page out, and page 2 has no frames at all; both have to
    // survive into the result.
    const auto result = apply_ppt(model({page(1, false, {frame({"A", "", "B"})}), page(2, true, {}),
                                         page(3, false, {frame({"X"}), frame({"Y"})})},
                                        "Act.One.pptx",
                                        {{"HIDDEN_SLIDE", "Hidden slide is retained in source order.", 2},
                                         {"EXTERNAL_LINK_IGNORED", "External relationships are not fetched."}}),
                                  "en-GB", validation());
    EXPECT_EQ(result["version"], "0");
    const auto& doc = result["document"];
    // Comparing a vector and not a set makes the key order part of the contract: an object sorted
    // by key would begin with ai_translation and fail.
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"document_id", "schema_version", "revision", "title", "source_language",
                                              "target_language", "ai_translation", "created_at", "updated_at",
                                              "imported_from", "characters", "blocks"}));
    EXPECT_EQ(doc["title"], "Act.One");
    EXPECT_EQ(doc["imported_from"], (leafmill::ppt::Json{{"filename", "Act.One.pptx"}, {"format", "pptx"}}));
    ASSERT_EQ(doc["characters"].size(), 1u);
    EXPECT_EQ(doc["characters"][0]["display_name"], "PPT\xE5\x8D\xA0\xE4\xBD\x8D\xE8\xA7\x92\xE8\x89\xB2");
    const auto& blocks = doc["blocks"];
    ASSERT_EQ(blocks.size(), 3u);
    // The paragraphs "A", "" and "B" are joined with single line feeds, so the empty one shows as
    // two line feeds in a row.
    EXPECT_EQ(blocks[0]["source_text"], "A\n\nB");
    // A page without frames still gives a block with empty text, which keeps one block for each
    // page.
    EXPECT_EQ(blocks[1]["source_text"], "");
    EXPECT_EQ(blocks[2]["source_text"], "X\nY") << "frames join with one line feed";
    // The set starts with the document and character ids and gains three block ids, five in all; a
    // repeated id would leave it smaller.
    std::set<std::string> ids{doc["document_id"].get<std::string>(), doc["characters"][0]["id"].get<std::string>()};
    for (const auto& b : blocks) {
        EXPECT_EQ(b["character_id"], doc["characters"][0]["id"]);
        EXPECT_EQ(b["type"], "dialogue");
        EXPECT_TRUE(b["translation"].is_null());
        ids.insert(b["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 5u) << "all identifiers are distinct";
    // Pages 1 and 3 hold text and page 2 is the hidden one.
    EXPECT_EQ(result["summary"], (leafmill::ppt::Json{{"pages", 3}, {"text_pages", 2}, {"hidden_pages", 1}}));
    EXPECT_EQ(result["diagnostics"][0], (leafmill::ppt::Json{{"code", "HIDDEN_SLIDE"},
                                                            {"message", "Hidden slide is retained in source order."},
                                                            {"page", 2}}));
    EXPECT_TRUE(result["diagnostics"][1]["page"].is_null());
    EXPECT_EQ(doc["created_at"], doc["updated_at"]);
}

TEST(PptApplication, TextIsNormalisedNotTrimmed) {
    // The input mixes both carriage-return forms with a decomposed e and accent. The returns must
    // become line feeds and the pair must compose into one character.
    const auto result = apply_ppt(model({page(1, true, {frame({"a\r\nb\rc", "e\xCC\x81"})}), page(2, false, {frame({"  ", "\t"})})}),
                                  "fr", validation());
    const auto& blocks = result["document"]["blocks"];
    EXPECT_EQ(blocks[0]["source_text"], "a\nb\nc\n\xC3\xA9");
    EXPECT_EQ(blocks[1]["source_text"], "  \n\t");
    EXPECT_EQ(result["summary"], (leafmill::ppt::Json{{"pages", 2}, {"text_pages", 1}, {"hidden_pages", 1}}))
        << "a hidden page with text counts twice; white space alone is no text";
}

TEST(PptApplication, TitlesFromNames) {
    struct Case {
        std::string basename;
        std::string title;
    };
    // Only the last extension is cut, so "Act.One.pptx" keeps its inner dot, and a name that is
    // all extension leaves an empty title. Titles are composed like the block texts.
    const std::vector<Case> cases = {{"Act.One.pptx", "Act.One"}, {"plain", "plain"}, {".pptx", ""},
                                     {"Cafe\xCC\x81.pptx", "Caf\xC3\xA9"}};
    for (const auto& c : cases) {
        const auto result = apply_ppt(model({}, c.basename), "de", validation());
        EXPECT_EQ(result["document"]["title"], c.title) << c.basename;
        EXPECT_TRUE(result["document"]["blocks"].empty());
        EXPECT_EQ(result["summary"]["pages"], 0);
    }
}

TEST(PptApplication, RejectedLanguageDrawsNothing) {
    for (const std::string tag : {"", "english", "e", "en_GB", "12"}) {
        CountingUuids uuids;
        // The explicit try block lets the code and the message both be compared. ADD_FAILURE does
        // not throw, so an accepted tag is reported and the loop goes on to the count.
        try {
            (void)apply_ppt(model({page(1, false, {})}), tag, validation(), uuids.sources());
            ADD_FAILURE() << tag << " was accepted";
        } catch (const leafmill::ppt::PptIngestionError& e) {
            EXPECT_EQ(e.code(), "INVALID_REQUEST");
            EXPECT_EQ(std::string(e.what()), "Choose a valid source language.");
        }
        // A count of zero shows that the language is tested before any identifier is made.
        EXPECT_EQ(uuids.drawn, 0) << tag;
    }
    CountingUuids uuids;
    (void)apply_ppt(model({page(1, false, {}), page(2, false, {})}), "zh-Hant-TW", validation(), uuids.sources());
    EXPECT_EQ(uuids.drawn, 4) << "character, two blocks, document";
}

TEST(PptApplication, TimestampsCarrySixDigits) {
    using namespace std::chrono;
    // 1700000000 seconds after the epoch is 22:13:20 UTC on 14 November 2023. A whole second must
    // still print its six zeros, so all stamps have the same width.
    const system_clock::time_point whole{seconds(1700000000)};
    EXPECT_EQ(leafmill::ppt::import_timestamp(whole), "2023-11-14T22:13:20.000000Z");
    EXPECT_EQ(leafmill::ppt::import_timestamp(whole + microseconds(42)), "2023-11-14T22:13:20.000042Z");
    ApplySources fixed;
    fixed.now = [&] { return whole; };
    const auto result = apply_ppt(model({}), "en", validation(), fixed);
    EXPECT_EQ(result["document"]["created_at"], "2023-11-14T22:13:20.000000Z");
}

TEST(PptApplication, SchemaRefusalIsTheValidatorsOwn) {
    // The bad identifier goes into the document unchanged and the schema turns it down, so
    // apply_ppt must validate what it built before returning it.
    ApplySources bad;
    bad.uuid = [] { return std::string("not-a-uuid"); };
    EXPECT_THROW((void)apply_ppt(model({}), "en", validation(), bad), leafmill::ppt::AuthoringSchemaViolation);
}

TEST(PptApplication, LibreOfficePresentationEndToEnd) {
    const auto ir = leafmill::ppt::parse_ppt(ppt_fixture::read_fixture("three_scenes.pptx"), "three_scenes.pptx");
    const auto result = apply_ppt(ir, "en", validation());
    const auto& blocks = result["document"]["blocks"];
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]["source_text"], "MARIA: Good evening.\nJOHN: Caf\xC3\xA9 au lait?");
    EXPECT_EQ(blocks[1]["source_text"], "Hidden words");
    // A line break inside one paragraph ends up as the same line feed that joins two paragraphs,
    // as in the first block, so the block text no longer tells them apart.
    EXPECT_EQ(blocks[2]["source_text"], "First line\nsecond line");
    EXPECT_EQ(result["summary"]["hidden_pages"], 1);
    EXPECT_EQ(result["document"]["title"], "three_scenes");
}

}  // namespace
