// The console's display configuration and cue colour for the live session.
#include <gtest/gtest.h>

#include "app/utils/character_manager.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
using tarvo::utils::Json;

namespace {

class ConsoleLiveDisplay : public ConsoleFixture {};

TEST_F(ConsoleLiveDisplay, DisplayConfigurationFromTheRuntimeStyle) {
    struct Row {
        const char* name;
        Json style;
        std::optional<Json> expected;
    } rows[] = {
        {"default style", MainConsoleWindow::_default_subtitle_style_data(),
         Json{{"text_color", "#FFFFFF"}, {"background_color", "#000000"}, {"background_alpha", 200}}},
        {"not a mapping", Json::array({1, 2}), std::nullopt},
        {"empty mapping", Json::object(), std::nullopt},
        {"no text colour, no background", Json{{"color", {{"default", ""}}}, {"background_alpha", 90}}, std::nullopt},
        {"text colour only", Json{{"color", {{"default", "#FF0000"}}}, {"background_alpha", 90}},
         Json{{"text_color", "#FF0000"}}},
        {"background without alpha", Json{{"background_color", "#101010"}},
         Json{{"background_color", "#101010"}, {"background_alpha", 200}}},
        {"fractional alpha", Json{{"background_color", "#101010"}, {"background_alpha", 127.9}},
         Json{{"background_color", "#101010"}, {"background_alpha", 127}}},
        {"alpha as digits", Json{{"background_color", "#101010"}, {"background_alpha", "64"}},
         Json{{"background_color", "#101010"}, {"background_alpha", 64}}},
        {"alpha not a number", Json{{"color", {{"default", "#FFFFFF"}}}, {"background_color", "#101010"}, {"background_alpha", "half"}},
         Json{{"text_color", "#FFFFFF"}, {"background_color", "#101010"}}},
        {"colour not a mapping", Json{{"color", "#FFFFFF"}, {"background_color", "#101010"}},
         Json{{"background_color", "#101010"}, {"background_alpha", 200}}},
    };
    Console console;
    for (const Row& row : rows) {
        console.style_data = row.style;
        const std::optional<Json> config = console._build_live_display_config();
        ASSERT_EQ(config.has_value(), row.expected.has_value()) << row.name;
        if (config) {
            // Key order is part of the answer.
            EXPECT_EQ(config->dump(), row.expected->dump()) << row.name;
        }
    }
}

TEST_F(ConsoleLiveDisplay, CueColourFromTheRosterWithoutChangingIt) {
    Console console;
    wire(console);
    open(console, numbered_document(2));
    tarvo::utils::CharacterManager* roster = console.character_manager();
    ASSERT_NE(roster, nullptr);
    roster->add_character(QStringLiteral("Hamlet"), QStringLiteral("  #00FF00 "));
    roster->add_character(QStringLiteral("Blank"), QStringLiteral("#ABCDEF"));
    roster->set_character_color(QStringLiteral("Blank"), QStringLiteral("   "));
    const QStringList before = roster->get_all_characters();
    struct Row {
        const char* name;
        std::optional<QString> speaker;
        std::optional<QString> expected;
    } rows[] = {
        {"known, trimmed both ways", QStringLiteral("  Hamlet "), QStringLiteral("#00FF00")},
        {"unknown speaker", QStringLiteral("Ghost"), QStringLiteral("#FFFFFF")},
        {"no speaker", std::nullopt, std::nullopt},
        {"blank speaker", QStringLiteral("   "), std::nullopt},
        {"blank colour", QStringLiteral("Blank"), std::nullopt},
    };
    for (const Row& row : rows) {
        tarvo::models::Cue cue(1, row.speaker, QStringLiteral("line"));
        EXPECT_EQ(console._resolve_live_cue_color(cue), row.expected) << row.name;
    }
    EXPECT_EQ(roster->get_all_characters(), before) << "the lookup never adds a speaker";
}

}  // namespace
