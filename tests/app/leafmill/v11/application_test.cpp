#include "app/leafmill/v11/application.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/leafmill/pdf_fixture.h"

namespace leafmill::v11 {
namespace {

TEST(ApplicationIssues, SortKeyPutsPositionsFirstThenCodeThenBlock) {
    const std::vector<ApplicationIssue> given{{"STRUCTURAL_AMBIGUITY", 3, "b"},
                                              {"CUE_EFFECT_FALLBACK", std::nullopt, std::nullopt},
                                              {"CUE_EFFECT_FALLBACK", 3, std::nullopt},
                                              {"CUE_EFFECT_FALLBACK", 3, "b"},
                                              {"CUE_EFFECT_FALLBACK", 0, std::nullopt}};
    auto sorted = given;
    std::sort(sorted.begin(), sorted.end(),
              [](const ApplicationIssue& a, const ApplicationIssue& b) { return a.sort_key() < b.sort_key(); });
    EXPECT_EQ(sorted, (std::vector<ApplicationIssue>{given[4], given[3], given[2], given[0], given[1]}));

    struct Pair {
        ApplicationIssue first, second;
    };
    for (const auto& [a, b] : std::vector<Pair>{
             {{"X", 0, std::nullopt}, {"X", 1, std::nullopt}},
             {{"X", 1, std::nullopt}, {"A", std::nullopt, std::nullopt}},
             {{"X", 1, ""}, {"X", 1, std::nullopt}},
             {{"CUE_EFFECT_FALLBACK", 1, "z"}, {"NFC_CANONICALIZATION", 1, "a"}},
             {{"NFC_CANONICALIZATION", 1, "z"}, {"UNCLASSIFIED_CONTENT", 1, "a"}},
         })
        EXPECT_LT(a.sort_key(), b.sort_key()) << a.to_dict().dump() << " " << b.to_dict().dump();
    EXPECT_EQ(ApplicationIssue({"CUE_EFFECT_FALLBACK", std::nullopt, std::nullopt}).to_dict().dump(),
              R"({"code":"CUE_EFFECT_FALLBACK","sourceOrdinal":null,"documentBlockId":null})");
    EXPECT_EQ(ApplicationIssue({"UNRESOLVED_SPEAKER", 4, "id"}).to_dict().dump(),
              R"({"code":"UNRESOLVED_SPEAKER","sourceOrdinal":4,"documentBlockId":"id"})");
    EXPECT_EQ(APPLICATION_ISSUE_CODES.size(), 9u);
    EXPECT_TRUE(APPLICATION_ISSUE_CODES.count("NFC_CANONICALIZATION"));
}

TEST(ApplicationIssues, SourceOrdinalsMapLinesToTheirPage) {
    auto document = testing::make_document(
        {testing::make_page(0, {{{"a"}}}), testing::make_page(1, {{{"b"}, {"c"}}, {{"d"}}})});
    auto source = std::make_shared<const PreparedSource>(
        document, nullptr, nullptr, std::vector<Unit>{}, ImportProfile{"pdf", Separate{}});
    const auto ordinals = source_ordinals(*source);
    ASSERT_EQ(ordinals.size(), 4u);
    EXPECT_EQ(ordinals[0], (std::pair<std::string, std::int64_t>{document->pages[0]->blocks[0]->lines[0]->id, 0}));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(ordinals[i].second, 1);
    EXPECT_EQ(ordinals[3].first, document->pages[1]->blocks[1]->lines[0]->id);

    auto empty = testing::make_document({testing::make_page(0, {})});
    EXPECT_TRUE(source_ordinals(PreparedSource(empty, nullptr, nullptr, {}, ImportProfile{"pdf", Separate{}})).empty());
}

TEST(ApplicationIssues, FirstWordStopsOnlyAtHorizontalWhiteSpace) {
    const std::vector<std::pair<std::u32string, std::optional<std::u32string>>> cases{
        {U"two words", U"two"},       {U"two\u00A0words", U"two"}, {U"two\u3000words", U"two"},
        {U"two\tw", U"two"},          {U"two\u2009words", U"two\u2009words"},
        {U"two\nwords", U"two\nwords"}, {U" lead", std::nullopt}, {U"\tlead", std::nullopt},
        {U"\u00A0lead", std::nullopt}, {U"\u3000lead", std::nullopt},
    };
    for (const auto& [t, expected] : cases) {
        const auto m = _WORD().match(t);
        std::optional<std::u32string> got;
        if (m) got = m->text(t);
        EXPECT_EQ(got, expected);
    }
}

TEST(ApplicationIssues, PresentationCountsAreOwnedPerInstance) {
    PdfPresentation a;
    PdfPresentation b;
    EXPECT_TRUE(a.separators.empty() && a.removed.empty() && a.added.empty());
    a.removed.add_characters(U"a\u00ADa");
    a.separators.add(" ");
    EXPECT_EQ(a.removed["a"], 2);
    EXPECT_EQ(a.removed["\u00AD"], 1);
    EXPECT_EQ(a.removed["z"], 0);
    EXPECT_EQ(a.separators[" "], 1);
    EXPECT_TRUE(b.removed.empty());
    EXPECT_TRUE(b.separators.empty());
}

}  // namespace
}  // namespace leafmill::v11
