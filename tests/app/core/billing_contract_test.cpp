#include "app/core/billing_contract.h"

#include <gtest/gtest.h>

using tarvo::core::LanguageTexts;
using tarvo::core::localized;

TEST(BillingContractLocalized, PicksTheLanguageThenChinese) {
    struct Case {
        const char* name;
        std::optional<LanguageTexts> texts;
        const char* language;
        std::optional<QString> expected;
    } cases[] = {
        {"no map", std::nullopt, "en", std::nullopt},
        {"empty map", LanguageTexts{}, "en", std::nullopt},
        {"own language", LanguageTexts{{"zh", "中"}, {"en", "en text"}}, "en", QString("en text")},
        {"empty own falls back to zh", LanguageTexts{{"zh", "中"}, {"en", ""}}, "en", QString("中")},
        {"only another language", LanguageTexts{{"en", "en text"}}, "fr", std::nullopt},
        {"no further fallback for zh", LanguageTexts{{"en", "a"}, {"fr", "b"}}, "zh", std::nullopt},
        {"kept as published", LanguageTexts{{"fr", "  x  "}}, "fr", QString("  x  ")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localized(c.texts ? &*c.texts : nullptr, c.language), c.expected) << c.name;
    }
}
