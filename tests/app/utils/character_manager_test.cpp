/*
 * Exercises the character roster that mirrors a script's style colour map. Loading reads the map
 * without altering it, while adding, colouring and creating lookups update the roster and write
 * through to the map when a document is present. The system entry STAGE_INFO is put into the
 * roster even with no script, and it can be neither removed nor reset. Cleanup and import share
 * one similarity rule that decides which names merge, and signal counts show how often listeners
 * are told.
 */
#include "app/utils/character_manager.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/fake_script_document.h"

using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::models::CueListPtr;
using tarvo::models::SubtitleDocument;
using tarvo::models::TextMap;
using tarvo::utils::CharacterManager;

namespace {
using FakeScript = tarvo::testing::FakeScriptDocument;

QStringList roster_names(const CharacterManager& m) {
    QStringList names;
    for (const auto& entry : m.character_colors) names << entry.first;
    return names;
}

QStringList map_keys(const TextMap& map) {
    QStringList keys;
    for (const auto& entry : map) keys << entry.first;
    return keys;
}

// A null pointer makes a cue that has no character at all, which differs from one whose name is
// blank.
CueList cues_named(std::initializer_list<const char*> names) {
    CueList cues;
    for (const char* n : names) {
        std::optional<QString> c;
        if (n) c = QString::fromUtf8(n);
        cues.push_back(std::make_shared<Cue>(1, c, QStringLiteral("x")));
    }
    return cues;
}
}  // namespace

TEST(CharacterManager, LoadSkipsReservedEmptyAndBlankKeysAndWriteBackKeepsReserved) {
    FakeScript script;
    script.document_.style.color = TextMap{{"default", "#FFFFFF"}, {"highlight", "#FFCC00"}, {" Anna ", "#FF0000"},
                                          {"Bob", ""}, {"", "#00FF00"}};
    CharacterManager m;
    QSignalSpy changed(&m, &CharacterManager::colors_changed);
    m.set_script_data(&script);
    EXPECT_EQ(changed.count(), 1);
    // STAGE_INFO was not in the map, so it is appended after the loaded names.
    EXPECT_EQ(roster_names(m), (QStringList{"Anna", "STAGE_INFO"}));
    EXPECT_EQ(m.peek_character_color("Anna"), "#FF0000");
    EXPECT_TRUE(m.character_colors.at("STAGE_INFO").is_system);
    // All five original keys are still there: loading must not clean up the script by itself.
    EXPECT_EQ(script.document_.style.color.size(), 5u);
    m.save_config();
    // Saving is what drops Bob and the empty key and turns the padded key into Anna, with the
    // reserved keys kept in front.
    EXPECT_EQ(map_keys(script.document_.style.color), (QStringList{"default", "highlight", "Anna", "STAGE_INFO"}));
}

TEST(CharacterManager, SystemCharacterKeepsItsColourAndCannotBeRemoved) {
    FakeScript script;
    script.document_.style.color = TextMap{{"STAGE_INFO", "#00FF00"}, {"Anna", "#FF0000"}};
    CharacterManager m(&script);
    m.reset_to_default_colors();
    EXPECT_EQ(m.peek_character_color("STAGE_INFO"), "#00FF00");
    EXPECT_EQ(m.peek_character_color("Anna"), "#FFFFFF");
    QSignalSpy changed(&m, &CharacterManager::colors_changed);
    // Both refusals, for a system name and for an unknown one, have to stay silent.
    EXPECT_FALSE(m.remove_character("STAGE_INFO"));
    EXPECT_FALSE(m.remove_character("Nobody"));
    EXPECT_EQ(changed.count(), 0);
}

TEST(CharacterManager, RosterWorksWithoutADocument) {
    FakeScript script;
    // With no document there is nothing to load or write to, but the roster and its signals must
    // work all the same.
    script.has_document = false;
    CharacterManager m(&script);
    EXPECT_EQ(roster_names(m), QStringList{"STAGE_INFO"});
    QSignalSpy changed(&m, &CharacterManager::colors_changed);
    QSignalSpy added(&m, &CharacterManager::character_added);
    EXPECT_TRUE(m.add_character("Anna"));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toString(), "Anna");
}

TEST(CharacterManager, CreatingAndNonCreatingLookups) {
    FakeScript script;
    CharacterManager m(&script);
    QSignalSpy changed(&m, &CharacterManager::colors_changed);
    // An empty name gets the default colour without becoming an entry, so no signal follows.
    EXPECT_EQ(m.get_character_color(""), "#FFFFFF");
    EXPECT_EQ(m.peek_character_color("Anna"), "#FFFFFF");
    EXPECT_EQ(changed.count(), 0);
    // Unlike the peek above, this lookup adds Anna, writes her to the map and signals once;
    // repeating it changes nothing.
    EXPECT_EQ(m.get_character_color("Anna"), "#FFFFFF");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(script.document_.style.color.contains("Anna"));
    m.get_character_color("Anna");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m.peek_character_color(" Anna "), "#FFFFFF");
    m.set_character_color("Anna", "#123456");
    // Peeking does not trim. The padded name is simply unknown and yields the default, which shows
    // only now that Anna's own colour differs.
    EXPECT_EQ(m.peek_character_color(" Anna "), "#FFFFFF");
    EXPECT_EQ(m.peek_character_color("Anna"), "#123456");
    m.set_character_color("Anna", "#123456");
    // One signal came from creating Anna and one from each of the two set calls, although the
    // second set the same colour.
    EXPECT_EQ(changed.count(), 3);
    // An empty colour is kept in the roster but left out of the map.
    m.set_character_color("Anna", "");
    EXPECT_EQ(m.peek_character_color("Anna"), "");
    EXPECT_FALSE(script.document_.style.color.contains("Anna"));
    EXPECT_FALSE(m.add_character("Anna"));
}

TEST(CharacterManager, NamesSortByCodePoint) {
    CharacterManager m;
    for (const char* n : {"bob", "Anna", "张三"}) m.add_character(QString::fromUtf8(n));
    // Capitals sort before small letters and Chinese characters last: A is U+0041, S U+0053, b
    // U+0062 and 张 U+5F20. A locale-aware sort would put bob before STAGE_INFO.
    EXPECT_EQ(m.get_all_characters(), (QStringList{"Anna", "STAGE_INFO", "bob", QString::fromUtf8("张三")}));
}

TEST(CharacterManager, ReservedNamesNeverOverwriteStyleColours) {
    FakeScript script;
    script.document_.style.color = TextMap{{"default", "#111111"}, {"highlight", "#222222"}};
    CharacterManager m(&script);
    auto cues = cues_named({"highlight", " default "});
    // The padded name trims to a reserved key as well, so the check has to hold after trimming, or
    // a character's colour would replace a style colour.
    m.import_characters_from_cues(cues);
    EXPECT_EQ(script.document_.style.color.value("default"), "#111111");
    EXPECT_EQ(script.document_.style.color.value("highlight"), "#222222");
}

TEST(CharacterManager, SimilarNames) {
    struct Case {
        const char* a;
        const char* b;
        bool similar;
    };
    // Names are similar when they are equal after dropping spaces and punctuation and ignoring
    // case. The underscore counts as part of the name, so STAGE_INFO differs from "stage info". A
    // shared beginning is not enough, and full-width, numeral or traditional forms are not
    // converted. Two names of punctuation alone both shrink to nothing and therefore match.
    const Case cases[] = {
        {"Jean Pierre", "Jean-Pierre", true}, {"Jean-Pierre", "JEAN·PIERRE", true}, {"Dr. Who", "dr who", true},
        {"张三", "张 三", true},              {"李四，", "李四", true},           {"Guard 1", "guard1", true},
        {"Ａｎｎａ", "ＡＮＮＡ", true},       {"…", "——", true},                  {"STAGE_INFO", "stage_info", true},
        {"Jean", "Jean-Pierre", false},       {"张三", "张三（老年）", false},     {"张三", "張三", false},
        {"ＡＮＮＡ", "anna", false},          {"Guard 1", "Guard １", false},      {"第一幕", "第1幕", false},
        {"STAGE_INFO", "stage info", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CharacterManager::_are_similar_characters(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.similar)
            << c.a << " / " << c.b;
    }
}

TEST(CharacterManager, MergeKeepsSystemLongerOrLaterNameAndHandsOverColour) {
    CharacterManager m;
    m.add_character("Anna", "#FF0000");
    m.add_character("anna");
    m.add_character("Bob", "#0000FF");
    m.add_character("bob", "#00FF00");
    m.add_character("Stage_Info", "#ABCDEF");
    QSignalSpy changed(&m, &CharacterManager::colors_changed);
    // Three pairs merge in one pass with one signal. Equal length favours the later name: anna has
    // only the default colour and inherits #FF0000, while bob keeps its own #00FF00. STAGE_INFO
    // wins as the system entry although it came first, and takes #ABCDEF from its twin.
    EXPECT_EQ(m.cleanup_duplicates(), 3);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(roster_names(m), (QStringList{"STAGE_INFO", "anna", "bob"}));
    EXPECT_EQ(m.peek_character_color("anna"), "#FF0000");
    EXPECT_EQ(m.peek_character_color("bob"), "#00FF00");
    EXPECT_EQ(m.peek_character_color("STAGE_INFO"), "#ABCDEF");
    EXPECT_EQ(m.cleanup_duplicates(), 0);
    EXPECT_EQ(changed.count(), 1);
}

TEST(CharacterManager, ThreeSimilarNamesLeaveOne) {
    CharacterManager m;
    m.add_character("A-b");  // A
    m.add_character("a b");  // B, same length: survives A
    m.add_character("ab", "#FF0000");  // C, shorter
    // The first two names have three characters each, so the later one wins; "ab" is shorter and
    // goes as well. Its red is not handed on, and the survivor stays white.
    EXPECT_EQ(m.cleanup_duplicates(), 2);
    EXPECT_EQ(roster_names(m), (QStringList{"STAGE_INFO", "a b"}));
    EXPECT_EQ(m.peek_character_color("a b"), "#FFFFFF");
}

TEST(CharacterManager, ImportAddsTrimmedNamesAndMergesThem) {
    FakeScript script;
    CharacterManager m(&script);
    m.add_character("Jean-Pierre", "#FF0000");
    QSignalSpy changed(&m, &CharacterManager::colors_changed);
    // Anna counts once, and the blank and absent names are skipped, leaving 2 additions. Then
    // "jean pierre", as long as Jean-Pierre but later, replaces it and inherits the red.
    EXPECT_EQ(m.import_characters_from_cues(cues_named({" Anna ", "Anna", "  ", nullptr, "jean pierre"})), 2);
    EXPECT_EQ(roster_names(m), (QStringList{"STAGE_INFO", "Anna", "jean pierre"}));
    EXPECT_EQ(m.peek_character_color("jean pierre"), "#FF0000");
    // One signal covers the whole batch of additions and the other the merge that follows.
    EXPECT_EQ(changed.count(), 2);

    changed.clear();
    // The name is added and counted, then merged straight into STAGE_INFO. The roster looks
    // unchanged, yet both signals are sent.
    EXPECT_EQ(m.import_characters_from_cues(cues_named({"stage_info"})), 1);
    EXPECT_EQ(roster_names(m), (QStringList{"STAGE_INFO", "Anna", "jean pierre"}));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(m.import_characters_from_cues({}), 0);
}

TEST(CharacterManager, KeysThatStripToOneNameKeepTheFirstPlaceAndTheLastColour) {
    FakeScript script;
    script.document_.style.color = TextMap{{"Anna", "#111111"}, {"Bob", "#222222"}, {"Anna ", "#333333"}};
    CharacterManager m(&script);
    EXPECT_EQ(roster_names(m), (QStringList{"Anna", "Bob", "STAGE_INFO"}));
    // The later key "Anna " replaces the colour but does not move the entry behind Bob.
    EXPECT_EQ(m.peek_character_color("Anna"), "#333333");
}
