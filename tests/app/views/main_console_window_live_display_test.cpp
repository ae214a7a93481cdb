// The console's display configuration and cue colour for the live session.
#include <gtest/gtest.h>

#include "app/core/live/live_session_controller.h"
#include "app/utils/character_manager.h"
#include "app/views/script_table_model.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
using tarvo::utils::Json;

namespace {

// Checks the values the console derives for a live session: the display configuration from
// style_data, a cue's colour from the character roster, and the script's identity, title and
// languages from the open document, the translation columns and the title override. The builder
// methods are called directly on a console with no session running, and their results are compared
// with tables of cases. The display and colour tables share one console, since their lookups
// depend on the row's input; the script table opens a new console per row because it loads a
// document each time.
class ConsoleLiveDisplay : public ConsoleFixture {};

TEST_F(ConsoleLiveDisplay, DisplayConfigurationFromTheRuntimeStyle) {
    // No expected value means no configuration at all, which happens when neither colour is
    // usable; an empty default text colour counts as missing. The alpha belongs to the background:
    // "text colour only" has an alpha of 90 in its style, but none in the answer.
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
        // The rows fix how alpha is read: a missing one becomes 200, 127.9 is cut to 127, the
        // string "64" becomes 64, and "half" drops the alpha key while the background colour
        // stays.
        const std::optional<Json> config = console._build_live_display_config();
        // Stops the test on a mismatch, so row.expected can be dereferenced below whenever config
        // has a value.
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
    // The colour here and the speaker in the first row both carry outer blanks; the lookup must
    // still match the name and return a bare #00FF00.
    roster->add_character(QStringLiteral("Hamlet"), QStringLiteral("  #00FF00 "));
    roster->add_character(QStringLiteral("Blank"), QStringLiteral("#ABCDEF"));
    // A colour made of blanks counts as no colour. It must not fall back to white as an unknown
    // speaker does.
    roster->set_character_color(QStringLiteral("Blank"), QStringLiteral("   "));
    const QStringList before = roster->get_all_characters();
    // White and no value are different answers: a named speaker missing from the roster gets
    // #FFFFFF, while a cue with no speaker or a blank one gets nothing.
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

namespace {

class ConsoleLiveScriptInfo : public ConsoleFixture {};

TEST_F(ConsoleLiveScriptInfo, IdentityTitleAndLanguagesOfTheOpenScript) {
    // The id is the online id if it is not empty, then the document's uuid, then an empty string.
    // The title is the override, then the document's own title even if it is only blanks, then
    // 未命名剧本 without a document. Languages are the source languages followed by the column codes,
    // trimmed, without empties or repeats: " zh-CN " and "" with " en " and "zh-CN" give zh-CN,
    // en.
    struct Row {
        const char* name;
        bool with_document;
        std::optional<QString> online_id, doc_uuid;
        QString title;
        QStringList source;
        std::vector<std::pair<QString, QString>> columns;
        std::optional<QString> override_title;
        const char* script_id;
        const char* expected_title;
        QStringList languages;
    } rows[] = {
        {"online id wins", true, QStringLiteral("on-1"), QStringLiteral("uuid-1"), "戏", {"zh-CN"}, {{"英语", "en"}},
         std::nullopt, "on-1", "戏", {"zh-CN", "en"}},
        {"empty online id falls to the document id", true, QString(), QStringLiteral("uuid-1"), "戏", {" zh-CN ", ""},
         {{"英语", " en "}, {"中文", "zh-CN"}}, std::nullopt, "uuid-1", "戏", {"zh-CN", "en"}},
        {"blank title is a title", true, std::nullopt, std::nullopt, "  ", {}, {{"法语", "fr"}}, std::nullopt, "", "  ",
         {"fr"}},
        {"override first", true, std::nullopt, QStringLiteral("u"), "戏", {"zh"}, {}, QStringLiteral("特别场"), "u",
         "特别场", {"zh"}},
        {"no document", false, std::nullopt, std::nullopt, "", {}, {{"英语", "en"}}, std::nullopt, "", "未命名剧本",
         {"en"}},
    };
    for (const Row& row : rows) {
        Console console;
        wire(console);
        if (row.with_document) {
            tarvo::models::SubtitleDocument doc = numbered_document(1);
            doc.online_script_id = row.online_id;
            doc.doc_uuid = row.doc_uuid;
            doc.meta.title = row.title;
            doc.meta.language = row.source;
            open(console, std::move(doc));
            // Loading gives a document without one an identifier: set the case's own.
            console.script_data->document()->online_script_id = row.online_id;
            console.script_data->document()->doc_uuid = row.doc_uuid;
        }
        // Clears whatever columns the model holds after loading, so that the row's own are the
        // only ones counted.
        console.script_model->translation_columns.clear();
        for (const auto& [name, code] : row.columns) console.script_model->translation_columns.set(name, code);
        console._live_title_override = row.override_title;
        const tarvo::core::live::LiveScriptInfo info = console._build_live_script_info();
        EXPECT_EQ(info.script_id(), QString::fromUtf8(row.script_id)) << row.name;
        EXPECT_EQ(info.title(), QString::fromUtf8(row.expected_title)) << row.name;
        EXPECT_EQ(info.available_languages(), row.languages) << row.name;
        // The default is the first language of the list, so a source language wins over the
        // columns; the row with no source language gets its first column, fr.
        EXPECT_EQ(info.default_language(),
                  row.languages.isEmpty() ? std::nullopt : std::optional<QString>(row.languages.first()))
            << row.name;
        // The builder leaves the fingerprint unset, with or without a document.
        EXPECT_FALSE(info.script_fingerprint().has_value()) << row.name;
    }
}

}  // namespace
