/*
 * Pins language tag parsing and the review vocabulary with tables of inputs and expected results.
 * The first test goes from tag syntax to the script context looked up for a tag; the second goes
 * from detector flags to reason codes and then to the JSON and hash of a review context.
 */
#include "app/leafmill/errors.h"
#include "app/leafmill/language_configuration.h"
#include "app/leafmill/review_common.h"

#include <gtest/gtest.h>

using namespace leafmill;

TEST(LanguageConfiguration, TagsAndScriptContext) {
    for (const char* good : {"en", "yue", "zh-Hant-TW", "pt-BR", "es-419", "EN-gb"}) EXPECT_TRUE(is_language_tag(good)) << good;
    // Refused here are a one-letter or seven-letter language, an underscore, an empty or
    // one-character subtag, trailing whitespace and a non-ASCII letter.
    for (const char* bad : {"", "e", "english", "zh_CN", "en-", "en--GB", "de-1", "en-x-private", "en ", "en\n",
                            "\xC3\xA9n"}) {
        EXPECT_FALSE(is_language_tag(bad)) << bad;
    }
    for (const char* han : {"zh", "zh-Hant-TW", "ZH-CN", "cmn", "yue"}) EXPECT_EQ(language_script_context(han), "HAN");
    for (const char* latin : {"en-GB", "Fr", "no"}) EXPECT_EQ(language_script_context(latin), "LATIN");
    // The context comes from a fixed set of languages, not from the script really used: nb is
    // written in Latin letters yet has none. A malformed tag such as zh_CN also gives none.
    for (const char* none : {"ja", "ko", "ru", "nb", "lzh", "", "zh_CN"}) EXPECT_FALSE(language_script_context(none)) << none;
}

TEST(ReviewCommon, ReasonCodesAndContext) {
    using V = std::vector<std::string>;
    struct Case {
        V flags;
        V want;
    };
    // Results are sorted and free of duplicates. A singleton hides low_frequency, and two flags
    // can end in one code, as the pair ending in LENGTH_OUTLIER shows.
    const Case cases[] = {
        {{}, {}},
        {{"singleton", "low_frequency"}, {"SINGLETON"}},
        {{"low_frequency"}, {"LOW_FREQUENCY"}},
        {{"localized", "highly_bursty"}, {"LOCALIZED"}},
        {{"long_han_label", "length_outlier"}, {"LENGTH_OUTLIER"}},
        {{"high_token_count", "han_sentence_punctuation", "punctuation_heavy"}, {"MANY_WORDS", "PUNCTUATION_HEAVY"}},
        {{"unusual_whitespace", "digit_heavy", "singleton"}, {"DIGIT_HEAVY", "SINGLETON", "UNUSUAL_WHITESPACE"}},
        {{"unusual_capitalization", "terminal_punctuation", "unusual_script_mix", "unusual_script_mix"},
         {"TERMINAL_PUNCTUATION", "UNUSUAL_CAPITALIZATION", "UNUSUAL_SCRIPT_MIX"}},
    };
    for (const auto& c : cases) EXPECT_EQ(reason_codes(c.flags), c.want);
    // The cases above use 14 different flags, so a new map entry fails here until this count is
    // updated.
    EXPECT_EQ(FLAG_TO_REASON.size(), 14u);
    try {
        reason_codes({"singleton", "bogus"});
        ADD_FAILURE();
    } catch (const KeyError& e) {
        EXPECT_EQ(e.key(), "bogus");
    }
    const ReviewContext ctx{"", 0, 0};
    EXPECT_EQ(ctx.to_dict().dump(), R"({"importSessionId":"","candidateRevision":0,"reviewRevision":0})");
    EXPECT_EQ((ReviewContext{"s", 3, 4}).to_dict().dump(), R"({"importSessionId":"s","candidateRevision":3,"reviewRevision":4})");
    // Equal contexts must hash alike; unequal ones may collide, so no inequality is checked.
    EXPECT_EQ(std::hash<ReviewContext>{}(ReviewContext{"s", 1, 2}), std::hash<ReviewContext>{}(ReviewContext{"s", 1, 2}));
}
