/*
 * Checks that LanguageColumnManager keeps three places in agreement when a language is added or
 * removed: the document's language list, the translations stored in the cues, and the table's
 * columns. Loaded supplies a document and a table model over one shared cue list, so a change made
 * through either side is visible in both. Codes arrive in varying spellings and are compared after
 * normalisation, which the tests probe with aliases such as zh_cn and ZH-hans.
 */
#include "app/core/language_column_manager.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/views/script_table_model.h"

using tarvo::core::LanguageColumnManager;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::models::SubtitleDocument;
using tarvo::views::ScriptTableModel;

namespace {
// A loaded script of three cues whose document and table share one cue list.
struct Loaded {
    SubtitleDocument document;
    ScriptTableModel model;
    // The model is built first from new cues, then the document takes over the model's list.
    // Giving each its own make_cues() result would let the two drift apart unnoticed.
    Loaded() : model(make_cues()) { document.cues = model.get_cues(); }
    // Static because it runs in the constructor's initialiser list, before the object is complete.
    static tarvo::models::CueListPtr make_cues() {
        auto cues = std::make_shared<CueList>();
        for (int i = 1; i <= 3; ++i)
            cues->push_back(std::make_shared<Cue>(i, QStringLiteral("A"), QStringLiteral("line %1").arg(i)));
        return cues;
    }
};
}  // namespace

TEST(LanguageColumnManager, OffersOnlyLanguagesWithoutAColumn) {
    ScriptTableModel empty;
    // A model without columns yields the full list, the baseline of 15 for the count below.
    const QStringList all = LanguageColumnManager::available_display_names(empty);
    ASSERT_EQ(all.size(), 15);
    EXPECT_EQ(all.front(), QStringLiteral("简体中文"));

    Loaded s;
    s.model.add_language_column(QStringLiteral("繁体中文"), QStringLiteral("cmn-Hant"));
    // The column's name is not one of the offered names, so the match has to come from the code,
    // whatever its letter case. Two columns are taken, which leaves 15 - 2 = 13.
    s.model.add_language_column(QStringLiteral("Chinese"), QStringLiteral("ZH-hans"));
    const QStringList left = LanguageColumnManager::available_display_names(s.model);
    EXPECT_EQ(left.size(), 13);
    EXPECT_FALSE(left.contains(QStringLiteral("繁体中文")));
    EXPECT_FALSE(left.contains(QStringLiteral("简体中文")));

    EXPECT_EQ(LanguageColumnManager::display_name_to_code(QStringLiteral("简体中文")), QStringLiteral("cmn-Hans"));
    EXPECT_EQ(LanguageColumnManager::display_name_to_code(QStringLiteral("越南语")), QStringLiteral("vi"));
    // Lookup goes by the exact display name: the English word for a listed language finds nothing,
    // just like a made-up one.
    for (const char* unknown : {"Vietnamese", "", "火星语"})
        EXPECT_FALSE(LanguageColumnManager::display_name_to_code(QString::fromUtf8(unknown))) << unknown;
}

TEST(LanguageColumnManager, AddKeepsMetadataCuesAndTableInStep) {
    Loaded s;
    s.document.meta.language = {QStringLiteral("zh")};
    QSignalSpy modified(&s.model, &ScriptTableModel::dataModified);
    ASSERT_TRUE(LanguageColumnManager::add_language(&s.document, s.document.cues, s.model,
                                                    QStringLiteral("简体中文"), QStringLiteral("zh_cn")));
    // zh_cn is stored in its normal form, cmn-Hans. The existing zh entry stays, although removal
    // treats it as an alias of the same language.
    EXPECT_EQ(s.document.meta.language, (QStringList{QStringLiteral("zh"), QStringLiteral("cmn-Hans")}));
    for (const auto& cue : *s.document.cues) EXPECT_EQ(cue->translation.get(QStringLiteral("cmn-Hans")), QString());
    EXPECT_EQ(s.model.translation_columns.get(QStringLiteral("简体中文")), QStringLiteral("cmn-Hans"));
    EXPECT_TRUE(s.model.is_modified());
    // A lower bound, since the number of signals one addition sends is not part of the contract.
    EXPECT_GE(modified.count(), 1);

    // Same code again: no second metadata entry; the table refuses the name.
    EXPECT_FALSE(LanguageColumnManager::add_language(&s.document, s.document.cues, s.model,
                                                     QStringLiteral("简体中文"), QStringLiteral("cmn-Hans")));
    EXPECT_EQ(s.document.meta.language.count(QStringLiteral("cmn-Hans")), 1);
}

TEST(LanguageColumnManager, AddBeforeAnyScriptIsLoaded) {
    ScriptTableModel model;
    // Null document and cues are accepted: the column is still created, and its code is still
    // normalised from EN to en.
    EXPECT_TRUE(LanguageColumnManager::add_language(nullptr, nullptr, model, QStringLiteral("英语"),
                                                    QStringLiteral("EN")));
    EXPECT_EQ(model.translation_columns.get(QStringLiteral("英语")), QStringLiteral("en"));
}

TEST(LanguageColumnManager, RemoveDropsEveryAliasFromMetadata) {
    Loaded s;
    ASSERT_TRUE(LanguageColumnManager::add_language(&s.document, s.document.cues, s.model,
                                                    QStringLiteral("简体中文"), QStringLiteral("cmn-Hans")));
    // Set after the column was added, so the list holds two spellings of one language with an
    // unrelated entry between them.
    s.document.meta.language = {QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("cmn-Hans")};
    // English is in the metadata but has no column. The table decides, so the call fails and must
    // leave all three entries alone.
    EXPECT_FALSE(LanguageColumnManager::remove_language(&s.document, s.model, QStringLiteral("英语")));
    EXPECT_EQ(s.document.meta.language.size(), 3);
    ASSERT_TRUE(LanguageColumnManager::remove_language(&s.document, s.model, QStringLiteral("简体中文")));
    EXPECT_EQ(s.document.meta.language, QStringList{QStringLiteral("en")});
    // The key itself has to be gone; a blank text under it would not be enough.
    for (const auto& cue : *s.document.cues) EXPECT_FALSE(cue->translation.contains(QStringLiteral("cmn-Hans")));
    EXPECT_TRUE(s.model.get_language_columns().isEmpty());
}

// A script may carry texts under a code that its language list does not name,
// so the table shows no column for it; adding that language must show those
// texts, not blank them.
TEST(LanguageColumnManager, AddKeepsTextsAlreadyStoredUnderTheCode) {
    Loaded s;
    // The list names zh alone, while the first and third cues get English texts below.
    s.document.meta.language = {QStringLiteral("zh")};
    (*s.document.cues)[0]->translation.set(QStringLiteral("en"), QStringLiteral("Hello"));
    (*s.document.cues)[2]->translation.set(QStringLiteral("en"), QStringLiteral("Bye"));
    // The code is passed as EN but the texts lie under en, so it must be normalised before the
    // cues are searched.
    ASSERT_TRUE(LanguageColumnManager::add_language(&s.document, s.document.cues, s.model,
                                                    QStringLiteral("英语"), QStringLiteral("EN")));
    const auto& cues = *s.document.cues;
    EXPECT_EQ(cues[0]->translation.get(QStringLiteral("en")), QStringLiteral("Hello"));
    // The cue without a stored text reads as blank, while its neighbours keep theirs.
    EXPECT_EQ(cues[1]->translation.get(QStringLiteral("en")), QString());
    EXPECT_EQ(cues[2]->translation.get(QStringLiteral("en")), QStringLiteral("Bye"));
}
