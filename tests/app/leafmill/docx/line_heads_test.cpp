/*
 * Exercises label detection on the first line of a paragraph, for one paragraph through
 * line_head_candidate and for a sequence through line_head_markers. Paragraphs are first parsed
 * from fixture XML, so spans and block ids come out of a parse rather than being hand-made. A
 * candidate is judged on its own text and numbering, while the sequence check also weighs
 * repetition and whether speech follows.
 */
#include "app/leafmill/docx/line_heads.h"

#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/ir_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using namespace ir_fixture;
using leafmill::TextSpan;

namespace {

std::optional<LineHeadMarker> candidate(const std::string& text, const std::string& ppr = "") {
    return line_head_candidate(parse(P(text, ppr)).blocks.at(0));
}

// Texts of the paragraphs that the run keeps, in order.
std::vector<std::string> kept(const std::vector<std::string>& paragraphs) {
    std::string body;
    for (const auto& p : paragraphs) body += P(p);
    const auto doc = parse(body);
    // seq points into doc.blocks, so doc must stay alive and unchanged while the markers are
    // computed.
    std::vector<const IRParagraph*> seq;
    for (const auto& b : doc.blocks) seq.push_back(&b);
    std::vector<std::string> out;
    for (const auto& [id, marker] : line_head_markers(seq)) {
        const auto it = std::find_if(doc.blocks.begin(), doc.blocks.end(), [&](const auto& b) { return b.id == id; });
        out.push_back(it->text);
    }
    return out;
}

}  // namespace

TEST(DocxLineHeads, CandidateSpansInParagraphCoordinates) {
    const auto a = candidate("ANNA\nHello there.");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->match.raw_header, (TextSpan{0, 4}));
    EXPECT_EQ(a->match.base_label, U"ANNA");
    EXPECT_EQ(a->body, (TextSpan{5, 17}));
    const auto b = candidate("  \nANNA\nHello there.");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->match.raw_header, (TextSpan{3, 7}));
    EXPECT_EQ(b->body, (TextSpan{8, 20}));
    const auto alone = candidate("ANNA");
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->body);
    // A bare label is a candidate without a body, but a label followed by nothing but blanks is no
    // candidate.
    EXPECT_FALSE(candidate("ANNA\n   "));
    const auto annotated = candidate("x\n(aside) BOB\nHi");
    EXPECT_FALSE(annotated);  // the first line is x, lower-case
    const auto bob = candidate("(aside) BOB\nHi");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->match.base_label, U"BOB");
    EXPECT_EQ(bob->match.raw_header, (TextSpan{0, 11}));
    EXPECT_EQ(bob->match.base_segments, (std::vector<TextSpan>{{8, 11}}));
    const auto shifted = candidate("\n(aside) BOB\nHi");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->match.base_segments, (std::vector<TextSpan>{{9, 12}}));
}

TEST(DocxLineHeads, WhichFirstLinesAreLabels) {
    const std::string forty(40, 'A');
    // Forty letters pass and forty-one fail. The split literal is needed because the E would
    // otherwise be read as another hex digit of the escape.
    struct Case {
        std::string first;
        bool label;
    } cases[] = {
        {"Anna", false},   {"ANNA:", false}, {"ANNA/BOB", false}, {"WHO?", false}, {"1234", false},
        {"DR. SMITH", true}, {"\xE7\x8E\x8B\xE5\xA4\xA7", true}, {forty, true},    {forty + "A", false},
        {"(BOB", false},   {"\xC7\x85" "EMAL", true},  // a title-case letter is not lower-case
    };
    for (const auto& c : cases) EXPECT_EQ(candidate(c.first + "\nSpeech.").has_value(), c.label) << c.first;
    EXPECT_FALSE(candidate("ANNA\nSpeech.", NUMBERED));
}

TEST(DocxLineHeads, RunKeepsCredibleLabels) {
    using V = std::vector<std::string>;
    // A single bare ANNA is dropped, while a second one with speech after it makes both count. In
    // the third case the last ANNA has blank paragraphs after it, so the first alone is kept.
    EXPECT_EQ(kept({"ANNA", "Hello"}), V{});
    EXPECT_EQ(kept({"ANNA", "Hello", "ANNA", "Bye"}), (V{"ANNA", "ANNA"}));
    EXPECT_EQ(kept({"ANNA", "Hello", "ANNA", "", " "}), V{"ANNA"});
    // A label with its speech in the same paragraph needs no repetition, unlike the bare BOB, and
    // it also vouches for a later bare ANNA.
    EXPECT_EQ(kept({"ANNA\nHello", "BOB", "Hi"}), V{"ANNA\nHello"});
    EXPECT_EQ(kept({"ANNA\nHello", "ANNA", "Hi"}), (V{"ANNA\nHello", "ANNA"}));
    EXPECT_EQ(kept({"Hi", "ANNA\nHello"}), V{"ANNA\nHello"});
}
