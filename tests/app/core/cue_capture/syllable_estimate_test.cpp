/*
 * Checks an estimator that turns a line of text and a language code into a syllable count, and the
 * function that picks that code from a script's language list. Both answer with an empty optional
 * when they cannot judge, which is kept apart from a count of 0 for text that has nothing to
 * count.
 */
#include <gtest/gtest.h>

#include "app/core/cue_capture/syllable_estimate.h"

namespace cc = tarvo::core::cue_capture;

namespace {
struct Case {
    const char* language;
    const char* text;
    // Empty means the text cannot be counted; 0 is a real result.
    std::optional<int> count;
};
}  // namespace

TEST(SyllableEstimate, CountsByLanguage) {
    const std::vector<Case> cases{
        {"en", "make", 1}, {"en", "makes", 1}, {"en", "table", 2}, {"en", "wishes", 2}, {"en", "jumped", 1},
        {"en", "wanted", 2}, {"en", "seeing", 2}, {"en", "the", 1}, {"en", "rhythm", 1}, {"en", "TV", 1},
        {"en", "hmm", 1}, {"en", "didn't", 2}, {"en", "isn't", 2}, {"en", "don't", 1}, {"en", "they're", 1},
        {"en", "Hello, world!", 3}, {"en", "Don't worry, I'll be there.", 6}, {"en", "created", 2},
        {"en", "mustn't", 1}, {"en", "don\u2019t", 1},
        {"fr", "aïe", 1}, {"fr", "pommes", 1}, {"fr", "elle", 1}, {"fr", "le", 1}, {"fr", "l'homme", 1},
        {"fr", "réel", 2}, {"fr", "créée", 2}, {"fr", "poète", 2}, {"fr", "naïf", 2}, {"fr", "Noël", 2},
        {"fr", "aiguë", 2}, {"fr", "quelque", 1}, {"fr", "Bonjour à tous", 4}, {"fr", "parlent", 2},
        {"de", "Bäume", 2}, {"de", "schön", 1}, {"de", "brr", 0}, {"de", "STRASSE", 2}, {"de", "Straße", 2},
        {"es", "ciudad", 2}, {"es", "país", 2}, {"it", "poeta", 3}, {"es", "aéreo", 4}, {"es", "guerra", 2},
        {"es", "pingüino", 3}, {"pt", "coração", 3}, {"it", "più", 1},
        {"ru", "привет", 2}, {"ru", "Доброе утро", 5}, {"ru", "в", 0},
        {"zh", "我爱你", 3}, {"zh", "一二三", 3}, {"ko", "안녕하세요", 5}, {"ko", "漢字", 2},
        {"zh", "你好 world", 3}, {"ko", "한국 TV", 2},
        {"vi", "Xin chào, các bạn!", 4}, {"vi", "Xin - chào", 2}, {"vi", "Xin\u00a0chào", 2},
        {"en", "", 0}, {"fr", "   ", 0}, {"ru", "!?", 0}, {"zh", "", 0},
        // No count: digits, letters the rule cannot read.
        {"en", "I have 2 cats", std::nullopt}, {"zh", "第\u0663幕", std::nullopt},
        {"en", "Привет", std::nullopt}, {"ru", "Hello", std::nullopt},
        {"zh", "こんにちは", std::nullopt}, {"es", "nº", std::nullopt}, {"de", "m²", std::nullopt},
        {"en", "don\u02bct", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cc::estimate_syllables(QString::fromUtf8(c.text), QString::fromLatin1(c.language)), c.count)
            << c.language << " " << c.text;
    }
}

TEST(SyllableEstimate, DecomposedAccentCountsAsPrecomposed) {
    // Here é is an e followed by a combining accent, and must still give the 2 of "réel".
    const QString decomposed = QString::fromUtf8("re\u0301el");
    EXPECT_EQ(cc::estimate_syllables(decomposed, QString("fr")), 2);
}

TEST(SyllableEstimate, NoLanguageGivesNoCount) {
    // Without a language even an empty text has no count, while {"en", ""} gives 0.
    EXPECT_EQ(cc::estimate_syllables("", std::nullopt), std::nullopt);
    EXPECT_EQ(cc::estimate_syllables("hello", std::nullopt), std::nullopt);
}

TEST(SyllableLanguage, Table) {
    // Case, region and script parts are dropped, cmn is treated as zh, and in the two-code list
    // the first one decides.
    const std::vector<std::pair<QStringList, std::optional<QString>>> cases{
        {{"fr"}, "fr"}, {{"FR"}, "fr"}, {{"zh_CN"}, "zh"}, {{"zh-TW"}, "zh"}, {{"cmn-Hans"}, "zh"},
        {{"en-US"}, "en"}, {{"pt_BR"}, "pt"}, {{"zh-TW", "en"}, "zh"}, {{"ja"}, std::nullopt},
        {{"ar"}, std::nullopt}, {{"hi"}, std::nullopt}, {{"th"}, std::nullopt}, {{"original"}, std::nullopt},
        {{}, std::nullopt}, {{""}, std::nullopt}, {{"  "}, std::nullopt}};
    for (const auto& [codes, expected] : cases)
        EXPECT_EQ(cc::syllable_language(codes), expected) << codes.join(",").toStdString();
}
