#include "app/leafmill/v11/candidates.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::v11 {
namespace {

using Tokens = std::vector<std::string>;

TEST(IdentityTest, FramedTokensHashToKnownDigests) {
    struct Case {
        const char* name;
        Tokens tokens;
        std::string stream;
        const char* digits;
    };
    const Case cases[] = {
        {"no tokens", {}, "1:0", "a6685f3b62d57bfc4935263140bae87fcd48088975c238c1c8455fa2c716659d"},
        {"two tokens", {"abc", "de"}, "1:23:abc2:de", "3d46fa26332bd6c6b8df61a30b3cc9c9541b9d549462ce2c27066157b8ff47bd"},
        {"bytes, not characters", {"\xC3\xA9"}, "1:12:\xC3\xA9",
         "dcd7b6d3ed32fbabd158d7b3c73c33f43fcab412c8f30e4544d0eb50d2248944"},
        {"ab c", {"ab", "c"}, "1:22:ab1:c", "7b2c0d01dd95d1288aa00be0ebcae7ffb71364b6eaf112f16fc06edc4e5c7a63"},
        {"a bc", {"a", "bc"}, "1:21:a2:bc", "c0c234e428d5fe5d91ffb41dec0e82e23ef712fa039ee83435e4553e54c0f876"},
        {"empty token", {""}, "1:10:", "47cc81d6bd24748fff239ac2170b681534de5aa7478765c34276268e510c6bb0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identity_stream(c.tokens), c.stream) << c.name;
        EXPECT_EQ(identity("occl3:", c.tokens), std::string("occl3:") + c.digits) << c.name;
        EXPECT_EQ(identity("cand3:", c.tokens).substr(6), c.digits) << c.name;  // the prefix is not hashed
    }
    EXPECT_EQ(identity_stream({"\xE4\xB8\xAD"}), "1:13:\xE4\xB8\xAD");  // a three-byte character
    EXPECT_EQ(identity("occl3:", {"abc", "de"}).size(), 70u);
    // An unpaired surrogate has no UTF-8 form.
    EXPECT_THROW(identity("occl3:", {"\xED\xA0\x80"}), text::EncodingError);
}

DocxProvenance word(std::optional<std::string> para_id, std::vector<std::pair<std::int64_t, std::int64_t>> base) {
    return DocxProvenance{"irb:1", 4, docx::SourceLocator{"word/document.xml", "/w:body/w:p[5]", para_id}, 0, 7,
                          std::move(base)};
}

TEST(ProvenanceTest, WordTokensAndJson) {
    EXPECT_EQ(word(std::nullopt, {}).tokens(),
              (Tokens{"docx", "irb:1", "4", "word/document.xml", "/w:body/w:p[5]", "none", "0", "7", "0"}));
    auto with = word("1A2B", {{0, 3}, {4, 7}});
    EXPECT_EQ(with.tokens(), (Tokens{"docx", "irb:1", "4", "word/document.xml", "/w:body/w:p[5]", "some", "1A2B", "0",
                                     "7", "2", "0", "3", "4", "7"}));
    EXPECT_EQ(with.to_dict().dump(),
              R"({"sourceFormat":"docx","blockId":"irb:1","ordinal":4,"sourceLocator":{"part":"word/document.xml",)"
              R"("path":"/w:body/w:p[5]","nativeParaId":"1A2B"},"rawHeaderStart":0,"rawHeaderEnd":7,)"
              R"("baseLabelSegments":[{"textStart":0,"textEnd":3},{"textStart":4,"textEnd":7}]})");
    auto bare = word(std::nullopt, {}).to_dict();
    EXPECT_TRUE(bare["sourceLocator"]["nativeParaId"].is_null());
    EXPECT_EQ(bare["baseLabelSegments"], Json::array());
}

TEST(ProvenanceTest, PdfTokensSpliceSegmentTokens) {
    auto document = testing::sample_document();
    auto segment = pdf_segment(*document, 0, "pdf:block:0:0", "pdf:line:0:0.0", "pdf:span:0:0.0.1", 6, 9);
    PdfProvenance none{{2, 5}, {}, {}};
    EXPECT_EQ(none.tokens(), (Tokens{"pdf", "2", "5", "0", "0"}));
    PdfProvenance one{{2, 5}, {segment}, {segment, segment}};
    Tokens expected{"pdf", "2", "5", "1"};
    for (const auto& t : segment.tokens()) expected.push_back(t);
    expected.push_back("2");
    for (int i = 0; i < 2; ++i)
        for (const auto& t : segment.tokens()) expected.push_back(t);
    EXPECT_EQ(one.tokens(), expected);
    Json form = one.to_dict();
    EXPECT_EQ(form["sourceFormat"], "pdf");
    EXPECT_EQ(form["visualOrder"], Json::array({2, 5}));
    EXPECT_EQ(form["rawHeaderSegments"], Json::array({segment.to_dict()}));
    EXPECT_EQ(form["baseLabelSegments"].size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : form.items()) keys.push_back(k);
    EXPECT_EQ(keys, (Tokens{"sourceFormat", "visualOrder", "rawHeaderSegments", "baseLabelSegments"}));
}

Header header(std::int64_t start, std::int64_t end) {
    return Header{U"HAMLET", U"HAMLET", start, end, std::nullopt, {TextSpan{start, end}}};
}

Occurrence word_occurrence(std::string id, std::int64_t ordinal, std::int64_t start, std::int64_t end) {
    DocxProvenance p = word(std::nullopt, {{start, end}});
    p.ordinal = ordinal;
    p.start = start;
    p.end = end;
    return Occurrence{std::move(id), U"HAMLET", U"HAMLET", false, p, "u", header(start, end)};
}

TEST(OccurrenceTest, WordOrderKeys) {
    // In sorted order: lower ordinal first whatever the offsets, then start, end, id.
    const Occurrence sorted[] = {word_occurrence("z", 1, 9, 12), word_occurrence("y", 2, 0, 5),
                                 word_occurrence("x", 2, 1, 3), word_occurrence("w", 2, 1, 4),
                                 word_occurrence("a", 2, 1, 5), word_occurrence("b", 2, 1, 5)};
    for (std::size_t i = 1; i < std::size(sorted); ++i)
        EXPECT_LT(sorted[i - 1].order_key(), sorted[i].order_key()) << i;
}

TEST(OccurrenceTest, PdfOrderKeys) {
    auto document = testing::make_document({testing::make_page(0, {{{"ab", "cd"}}}), testing::make_page(1, {{{"ef"}}})});
    auto seg = [&](int page, const char* span, std::int64_t s, std::int64_t e) {
        std::string p = std::to_string(page);
        return pdf_segment(*document, page, "pdf:block:" + p + ":0", "pdf:line:" + p + ":0.0", span, s, e);
    };
    auto a0 = seg(0, "pdf:span:0:0.0.0", 0, 1), a1 = seg(0, "pdf:span:0:0.0.0", 1, 2);
    auto b0 = seg(0, "pdf:span:0:0.0.1", 2, 3), c0 = seg(1, "pdf:span:1:0.0.0", 0, 1);
    auto occ = [](std::string id, std::pair<std::int64_t, std::int64_t> visual, std::vector<PdfSourceSegment> h) {
        return Occurrence{std::move(id), U"A", U"A", false, PdfProvenance{visual, std::move(h), {}}, "u", header(0, 1)};
    };
    const Occurrence sorted[] = {
        occ("z", {0, 9}, {a1}),        // page 0 first, whatever the visual order
        occ("y", {1, 0}, {a0}),        // then the visual order's first integer
        occ("x", {1, 1}, {a0}),        // then its second
        occ("w", {1, 1}, {a0, a1}),    // a prefix sorts before the longer address list ...
        occ("v", {1, 1}, {a1}),        // ... and the addresses decide
        occ("u", {1, 1}, {b0}),        // span ids compare as text
        occ("a", {0, 0}, {c0}),        // the next page
    };
    for (std::size_t i = 1; i < std::size(sorted); ++i)
        EXPECT_LT(sorted[i - 1].order_key(), sorted[i].order_key()) << i;
    EXPECT_THROW(occ("e", {0, 0}, {}).order_key(), std::out_of_range);
}

TEST(CandidateSetTest, JsonFormsAndValueSemantics) {
    SourceContext context{leafmill::SourceFormat::docx, "tok", "reader", "1", "full", "docx-recognition-v11", std::nullopt};
    CandidateSet empty{context, {}};
    EXPECT_EQ(empty.to_dict().dump(), R"({"version":"3","context":)" + context.to_dict().dump() + R"(,"candidates":[]})");

    Occurrence o = word_occurrence("occl3:x", 2, 0, 6);
    Json occurrence = o.to_dict();
    std::vector<std::string> keys;
    for (const auto& [k, v] : occurrence.items()) keys.push_back(k);
    EXPECT_EQ(keys, (Tokens{"occurrenceId", "observedLabel", "baseLabel", "trailing", "provenance"}));
    EXPECT_EQ(occurrence["trailing"], false);
    Candidate candidate{"cand3:y", U"HAMLET", U"HAMLET", {o}};
    Json form = candidate.to_dict();
    EXPECT_EQ(form["occurrenceCount"], 1);
    EXPECT_EQ(form["occurrences"].size(), 1u);
    EXPECT_FALSE(form.contains("id"));
    EXPECT_EQ(form["candidateId"], "cand3:y");

    CandidateSet set{context, {candidate}};
    CandidateSet twin{context, {candidate}};
    EXPECT_EQ(set, twin);
    EXPECT_EQ(hash_value(set), hash_value(twin));
    CandidateSet other = set;
    other.context.parser_version = "2";
    EXPECT_NE(set, other);
    std::unordered_set<CandidateSet> sets{set, twin, other};
    EXPECT_EQ(sets.size(), 2u);

    std::weak_ptr<const CandidateSet> weak;
    {
        auto held = std::make_shared<const CandidateSet>(set);
        weak = held;
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace leafmill::v11
