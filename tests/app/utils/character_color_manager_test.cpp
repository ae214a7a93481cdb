/*
 * Exercises the legacy colour manager, which loads a roster from the script's style colours and
 * keeps later changes to itself until save_config() writes them back. Lookups of unknown names
 * create entries, and signals report what changed. STAGE_INFO has no special standing here: it is
 * absent from a loaded roster and can be added like other names.
 */
#include "app/utils/character_color_manager.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/fake_script_document.h"

using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::models::TextMap;
using tarvo::testing::FakeScriptDocument;
using tarvo::utils::legacy::CharacterColorManager;

namespace {
QStringList names_of(const CharacterColorManager& m) {
    QStringList names;
    for (const auto& e : m.character_colors) names << e.first;
    return names;
}
}  // namespace

TEST(LegacyCharacterColorManager, ChangesStayInTheRosterUntilSaved) {
    FakeScriptDocument script;
    // Both Anna keys trim to one name, and the later colour #00FF00 wins. Bob is dropped for his
    // empty colour, and the two reserved keys do not become characters.
    script.document_.style.color = TextMap{{"default", "#FFFFFF"}, {"highlight", "#FFCC00"}, {"Anna", "#FF0000"},
                                          {" Anna ", "#00FF00"}, {"Bob", ""}};
    CharacterColorManager m(QString(), &script);
    EXPECT_EQ(m.config_file, "character_colors.json");
    EXPECT_EQ(names_of(m), QStringList{"Anna"});  // no system character, later key's colour
    EXPECT_EQ(m.character_colors.at("Anna").color, "#00FF00");

    QSignalSpy changed(&m, &CharacterColorManager::colors_changed);
    QSignalSpy added(&m, &CharacterColorManager::character_added);
    // This getter creates Cy in white and so emits both signals, yet the script's map stays
    // untouched.
    EXPECT_EQ(m.get_character_color("Cy"), "#FFFFFF");
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(script.document_.style.color.contains("Cy"));
    EXPECT_TRUE(m.add_character("Ben", QString("")));
    EXPECT_EQ(m.character_colors.at("Ben").color, "");
    m.save_config();
    QStringList keys;
    for (const auto& e : script.document_.style.color) keys << e.first;
    // Ben is in the roster but has an empty colour, so saving leaves him out; the reserved keys
    // survive in front.
    EXPECT_EQ(keys, (QStringList{"default", "highlight", "Anna", "Cy"}));
}

TEST(LegacyCharacterColorManager, SpecificSignalComesFirst) {
    CharacterColorManager m;
    QStringList order;
    QObject::connect(&m, &CharacterColorManager::character_added, [&] { order << "added"; });
    QObject::connect(&m, &CharacterColorManager::character_removed, [&] { order << "removed"; });
    QObject::connect(&m, &CharacterColorManager::colors_changed, [&] { order << "changed"; });
    m.add_character("Anna");
    m.remove_character("Anna");
    EXPECT_EQ(order, (QStringList{"added", "changed", "removed", "changed"}));
    order.clear();
    m.reset_to_default_colors();
    EXPECT_EQ(order, QStringList{"changed"});
}

TEST(LegacyCharacterColorManager, MergeKeepsTheLongerOrLaterNameWithoutSystemRule) {
    CharacterColorManager m;
    m.add_character("STAGE_INFO");
    m.add_character("stage__info", QString("#FF0000"));
    m.add_character("Anna", QString("#00FF00"));
    m.add_character("anna");
    QSignalSpy changed(&m, &CharacterColorManager::colors_changed);
    // The double underscore keeps stage__info apart from STAGE_INFO, so only the Anna pair merges.
    // At equal length the later name stays and takes over #00FF00, since it had only the default
    // colour.
    EXPECT_EQ(m.cleanup_duplicates(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(names_of(m), (QStringList{"STAGE_INFO", "stage__info", "anna"}));
    EXPECT_EQ(m.character_colors.at("anna").color, "#00FF00");

    CueList cues;
    for (const char* c : {" Zed ", "zed", "  "}) cues.push_back(std::make_shared<Cue>(1, QString(c), "x"));
    changed.clear();
    // The result counts names added before merging: Zed and zed make 2, the blank one is skipped,
    // and then zed replaces Zed.
    EXPECT_EQ(m.import_characters_from_cues(cues), 2);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(m.character_colors.contains("zed"));
    EXPECT_FALSE(m.character_colors.contains("Zed"));
}
