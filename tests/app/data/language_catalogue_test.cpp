/*
 * Pins how raw language codes are cleaned up and what is looked up from them. The tests call the
 * catalogue's free functions directly and share no state: one runs a table through normalisation,
 * one checks names, labels and ISO codes, and one checks the map's order and that changing it
 * leaves the catalogue as it was.
 */
#include "app/data/language_catalogue.h"

#include <gtest/gtest.h>


using namespace tarvo::data;

TEST(LanguageCatalogue, NormalisationTable) {
    // Case and underscores are not folded across the board: " EN " becomes "en", yet "pt-BR" keeps
    // its capitals, and "zh_cn" maps to "cmn-Hans" while "zh_hans" comes back unchanged.
    const struct {
        std::optional<QString> in;
        const char* out;
    } cases[] = {
        {std::nullopt, ""},          {QString(), ""},          {QStringLiteral("  \u3000 "), ""},
        {QStringLiteral("zh"), "cmn-Hans"}, {QStringLiteral("ZH"), "cmn-Hans"},
        {QStringLiteral(" zh-CN "), "cmn-Hans"}, {QStringLiteral("zh_cn"), "cmn-Hans"},
        {QStringLiteral("Zh-Hans"), "cmn-Hans"}, {QStringLiteral("zh-TW"), "cmn-Hant"},
        {QStringLiteral("ZH_TW"), "cmn-Hant"}, {QStringLiteral("zh-hant"), "cmn-Hant"},
        {QStringLiteral("cmn-HANT"), "cmn-Hant"}, {QStringLiteral("zh_hans"), "zh_hans"},
        {QStringLiteral(" EN "), "en"},     {QStringLiteral("pt-BR"), "pt-BR"},
        {QStringLiteral("ORIGINAL"), "original"}, {QStringLiteral("Original"), "original"},
    };
    for (const auto& c : cases) {
        const QString got = normalize_language_code(c.in);
        EXPECT_EQ(got, QString::fromUtf8(c.out)) << c.in.value_or(QStringLiteral("<absent>")).toStdString();
        EXPECT_EQ(normalize_language_code(got), got);  // idempotent
    }
}

TEST(LanguageCatalogue, NamesLabelsAndIsoCodes) {
    EXPECT_EQ(get_language_display_name(QStringLiteral(" EN ")), QStringLiteral("英语"));
    EXPECT_EQ(get_language_combo_label(QStringLiteral("en")), QStringLiteral("英语"));
    EXPECT_EQ(to_iso639(QStringLiteral("en")), QStringLiteral("en"));
    // A code without an entry gets its upper-cased form as the display name, while to_iso639 trims
    // it and otherwise leaves it alone.
    EXPECT_EQ(get_language_display_name(QStringLiteral("zh_hant")), QStringLiteral("ZH_HANT"));
    EXPECT_EQ(to_iso639(QStringLiteral(" zh_hant ")), QStringLiteral("zh_hant"));
    EXPECT_EQ(get_language_display_name(QStringLiteral("pt-BR")), QStringLiteral("PT-BR"));
    EXPECT_EQ(to_iso639(QStringLiteral("pt-BR")), QStringLiteral("pt-BR"));
    EXPECT_EQ(get_language_display_name(QStringLiteral("ORIGINAL")), QStringLiteral("原始语言"));
    EXPECT_EQ(to_iso639(QStringLiteral("original")), QStringLiteral("original"));
    EXPECT_EQ(to_iso639(QStringLiteral("zh-tw")), QStringLiteral("zh"));
    EXPECT_EQ(to_iso639(QStringLiteral("cmn-Hans")), QStringLiteral("zh"));
    for (const std::optional<QString>& empty : {std::optional<QString>(), std::optional<QString>(QString())}) {
        EXPECT_EQ(get_language_display_name(empty), QString());
        EXPECT_EQ(get_language_combo_label(empty), QString());
        EXPECT_EQ(to_iso639(empty), QString());
    }
    // Blank but not empty: the label comes back untouched, three spaces in and three out, although
    // normalisation turns blank input into an empty string.
    EXPECT_EQ(get_language_combo_label(QStringLiteral("   ")), QStringLiteral("   "));
}

TEST(LanguageCatalogue, MapIsACopyInCatalogueOrder) {
    auto map = supported_language_map();
    ASSERT_EQ(map.size(), 15u);
    EXPECT_EQ(map.keys().front(), QStringLiteral("简体中文"));
    EXPECT_EQ(map.keys().back(), QStringLiteral("越南语"));
    // Writes to the local map, so the fresh map and the item list read next must still hold
    // "cmn-Hans".
    map.set(QStringLiteral("简体中文"), QStringLiteral("xx"));
    EXPECT_EQ(supported_language_map().at(QStringLiteral("简体中文")), QStringLiteral("cmn-Hans"));
    EXPECT_EQ(supported_language_items()[0].second, QStringLiteral("cmn-Hans"));
}
