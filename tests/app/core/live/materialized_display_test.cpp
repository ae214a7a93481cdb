/*
 * Pins down how materialize folds a cue's authored texts into the previous state, and how
 * blackout_projection blanks the result. Tests that need history feed one returned state into the
 * next call, because the previous state passed in is the only memory between cues. From it come
 * the carried text, its colour and the one remembered earlier text per language. The remaining
 * tests cover serialised form, language lists and the inputs that must throw MaterializeError.
 */
#include "app/core/live/materialized_display.h"

#include <gtest/gtest.h>

using tarvo::core::live::A1;
using tarvo::core::live::blackout_projection;
using tarvo::core::live::materialize;
using tarvo::core::live::MaterializeError;
using tarvo::utils::Json;

namespace {

// Order matters: the first language is the primary one. With no authored text P goes blank, while
// S carries its earlier text over.
const QStringList PS{"P", "S"};

// A const Json cannot insert a missing key on lookup, so ask only for languages that the state
// holds.
std::string text_of(const Json& state, const char* lang) { return state["states"][lang]["text"].get<std::string>(); }
std::string previous_of(const Json& state, const char* lang) {
    return state["states"][lang]["meta"]["previous_text"].get<std::string>();
}

}  // namespace

// The worked sequence: one-step history, carry-over, jumps and a repeat.
TEST(MaterializedDisplay, SequenceKeepsOneStepOfHistoryPerLanguage) {
    // Each row is one call, and the indexes choose the case. Going 1 to 2 is a single step, so P
    // remembers p1, and the unauthored S shows s1 again with s1 as its previous text. Going 2 to 5
    // is a jump and clears both histories. The second "c" row repeats the cue, and "d" at 6 steps
    // on from 5, so S remembers s3.
    struct Step {
        const char* id;
        int index;
        Json authored;
        const char* p_shows;
        const char* p_previous;
        const char* s_shows;
        const char* s_previous;
    } steps[] = {
        {"a", 1, {{"P", "p1"}, {"S", "s1"}}, "p1", "", "s1", ""},
        {"b", 2, {{"P", "p2"}}, "p2", "p1", "s1", "s1"},
        {"c", 5, {{"P", "p3"}, {"S", "s3"}}, "p3", "", "s3", ""},
        {"c", 5, {{"P", "p3"}, {"S", "s3"}}, "p3", "", "s3", ""},
        {"d", 6, {{"S", "s4"}}, "", "", "s4", "s3"},
    };
    // Starts as null, which materialize accepts as having no previous state.
    Json state;
    int call = 0;
    for (const Step& step : steps) {
        ++call;
        const Json before = state;
        // The colour changes after the first call so that a carried colour can be told apart from
        // the current one.
        const QString colour = call == 1 ? QStringLiteral("#FF0000") : QStringLiteral("#00FF00");
        Json next = materialize(state, PS, step.authored, step.id, step.index, colour);
        EXPECT_EQ(state, before) << "call " << call << " changed its previous state";
        EXPECT_EQ(next["mode"], A1);
        EXPECT_EQ(next["cue_id"], step.id);
        EXPECT_EQ(next["cue_index"], step.index);
        EXPECT_EQ(text_of(next, "P"), step.p_shows) << "call " << call;
        EXPECT_EQ(previous_of(next, "P"), step.p_previous) << "call " << call;
        EXPECT_EQ(text_of(next, "S"), step.s_shows) << "call " << call;
        EXPECT_EQ(previous_of(next, "S"), step.s_previous) << "call " << call;
        if (call == 2) {
            // The carried text keeps the colour of the cue it came from; its meta names the new cue.
            EXPECT_EQ(next["states"]["S"]["meta"]["color"], "#FF0000");
            EXPECT_EQ(next["states"]["S"]["meta"]["cue_id"], "b");
            // The remembered meta holds just these three keys. It has no previous_text or
            // previous_meta of its own, so history cannot nest deeper with each cue.
            const Json expected_prev = {{"cue_id", "a"}, {"cue_index", 1}, {"color", "#FF0000"}};
            EXPECT_EQ(next["states"]["P"]["meta"]["previous_meta"], expected_prev);
        }
        if (call == 4) {
            EXPECT_EQ(next, state) << "the same cue again gives the same state";
        }
        state = next;
    }
}

// Comparing the dumped string also fixes the key order, with languages in list order rather than
// sorted. The numeric id 7 becomes the string "7", the text is trimmed, and the blank "fr" is
// treated like the absent "en": empty text and no colour key.
TEST(MaterializedDisplay, FirstStateWithoutPrevious) {
    const Json state =
        materialize(nullptr, QStringList{"zh", "en", "fr"}, Json{{"zh", "  你好 "}, {"fr", "   "}}, 7, 3, QString("#ABCDEF"));
    const std::string expected = R"({"mode":"materialized-full-state-v1","cue_id":"7","cue_index":3,"states":{)"
                                 R"("zh":{"text":"你好","meta":{"cue_id":"7","cue_index":3,"color":"#ABCDEF","previous_text":"","previous_meta":{}}},)"
                                 R"("en":{"text":"","meta":{"cue_id":"7","cue_index":3,"previous_text":"","previous_meta":{}}},)"
                                 R"("fr":{"text":"","meta":{"cue_id":"7","cue_index":3,"previous_text":"","previous_meta":{}}}}})";
    EXPECT_EQ(state.dump(), expected);
}

TEST(MaterializedDisplay, PrimaryLanguageAlwaysCarriesTheGivenColour) {
    // An empty primary text still takes the colour; no colour leaves the key out everywhere.
    Json with = materialize(Json::object(), PS, Json::object(), "x", 1, QString("#111111"));
    EXPECT_EQ(with["states"]["P"]["meta"]["color"], "#111111");
    EXPECT_FALSE(with["states"]["S"]["meta"].contains("color"));
    // An empty optional and an optional holding a null QString must both count as no colour.
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        Json without = materialize(nullptr, PS, Json{{"P", "p"}, {"S", "s"}}, "x", 1, none);
        EXPECT_FALSE(without["states"]["P"]["meta"].contains("color"));
        EXPECT_FALSE(without["states"]["S"]["meta"].contains("color"));
    }
}

// The starting cue is "a" at index 5, so only index 6 keeps p1 and s1 as history. Index 5 under
// another id is neither a step nor a repeat, which shows that the index alone does not decide.
TEST(MaterializedDisplay, NonAdjacentMovesClearTheHistory) {
    const Json first = materialize(nullptr, PS, Json{{"P", "p1"}, {"S", "s1"}}, "a", 5);
    struct Case {
        const char* name;
        const char* id;
        int index;
        bool history;
    } cases[] = {
        {"one step forward", "b", 6, true},
        {"two steps forward", "b", 7, false},
        {"one step back", "b", 4, false},
        {"other cue at the same index", "b", 5, false},
    };
    for (const Case& c : cases) {
        const Json next = materialize(first, PS, Json{{"P", "p2"}, {"S", "s2"}}, c.id, c.index);
        EXPECT_EQ(previous_of(next, "P"), c.history ? "p1" : "") << c.name;
        EXPECT_EQ(previous_of(next, "S"), c.history ? "s1" : "") << c.name;
        if (!c.history) {
            EXPECT_EQ(next["states"]["P"]["meta"]["previous_meta"], Json::object()) << c.name;
        }
    }
}

TEST(MaterializedDisplay, OldMetaWithoutIndexNeverCountsAsOneStep) {
    const Json previous = {{"states", {{"P", {{"text", "old"}, {"meta", {{"cue_id", "a"}}}}}}}};
    // Indexes 0 and 1 would look like one step if a missing index were read as -1 or 0, and "old"
    // would then appear as history.
    for (const int index : {0, 1, 2, 99}) {
        const Json next = materialize(previous, QStringList{"P"}, Json{{"P", "old"}}, "a", index);
        EXPECT_EQ(previous_of(next, "P"), "") << index;
    }
}

TEST(MaterializedDisplay, EmptyTextDropsHistoryAndLanguagesFollowTheSequence) {
    Json state = materialize(nullptr, PS, Json{{"P", "p1"}, {"S", "s1"}}, "a", 1);
    state = materialize(state, PS, Json{{"P", "p2"}, {"S", "s2"}}, "b", 2);
    // Confirms that there is history to lose; without it the empty result below would prove
    // nothing.
    ASSERT_EQ(previous_of(state, "P"), "p1");
    // An empty primary text loses its history, and the next text inherits that empty history.
    state = materialize(state, PS, Json{{"S", "s3"}}, "c", 3);
    EXPECT_EQ(previous_of(state, "P"), "");
    state = materialize(state, PS, Json{{"P", "p4"}, {"S", "s4"}}, "d", 4);
    EXPECT_EQ(previous_of(state, "P"), "");
    EXPECT_EQ(previous_of(state, "S"), "s3");
    // S dropped, N added without history; an empty sequence gives empty states.
    const Json fewer = materialize(state, QStringList{"P", "N"}, Json{{"P", "p4"}}, "d", 4);
    EXPECT_FALSE(fewer["states"].contains("S"));
    EXPECT_EQ(text_of(fewer, "N"), "");
    EXPECT_EQ(materialize(state, QStringList{}, Json::object(), "d", 4)["states"], Json::object());
}

TEST(MaterializedDisplay, RepeatedLanguageKeepsFirstPosition) {
    const Json state = materialize(nullptr, QStringList{"P", "S", "P"}, Json{{"P", "p"}, {"S", "s"}}, "a", 1);
    // Stops the test before begin() is dereferenced on an empty object.
    ASSERT_EQ(state["states"].size(), 2u);
    EXPECT_EQ(state["states"].begin().key(), "P");
    // The entry holds the values of the later occurrence (here the same supplied text).
    EXPECT_EQ(text_of(state, "P"), "p");
}

TEST(MaterializedDisplay, BlackoutProjectionMasksACopy) {
    // Two adjacent cues with a colour give the state text, history and colour, so the mask has
    // something to remove in each. The expected meta has no colour key at all, while the cue id
    // and index stay.
    Json state = materialize(nullptr, PS, Json{{"P", "p1"}, {"S", "s1"}}, "a", 1, QString("#FFFFFF"));
    state = materialize(state, PS, Json{{"P", "p2"}, {"S", "s2"}}, "b", 2, QString("#FFFFFF"));
    const Json before = state;
    const Json masked = blackout_projection(state);
    EXPECT_EQ(state, before);
    EXPECT_EQ(masked["mode"], A1);
    EXPECT_EQ(masked["cue_id"], "b");
    EXPECT_EQ(masked["cue_index"], 2);
    const Json expected_meta = {{"cue_id", "b"}, {"cue_index", 2}, {"previous_text", ""}, {"previous_meta", Json::object()}};
    ASSERT_EQ(masked["states"].size(), 2u);
    for (const auto& [lang, entry] : masked["states"].items()) {
        EXPECT_EQ(entry["text"], "") << lang;
        EXPECT_EQ(entry["meta"], expected_meta) << lang;
    }
}

// Each call has one malformed argument: a previous state that is an array, "states" that is a
// number, a language entry that is a plain string, authored texts as an array, and an index that
// is not a number.
TEST(MaterializedDisplay, MalformedInputIsRefused) {
    const Json good = materialize(nullptr, PS, Json{{"P", "p"}}, "a", 1);
    EXPECT_THROW(materialize(Json::array(), PS, Json::object(), "a", 1), MaterializeError);
    EXPECT_THROW(materialize(Json{{"states", 3}}, PS, Json::object(), "a", 1), MaterializeError);
    EXPECT_THROW(materialize(Json{{"states", {{"P", "x"}}}}, PS, Json::object(), "a", 1), MaterializeError);
    EXPECT_THROW(materialize(good, PS, Json::array(), "a", 1), MaterializeError);
    EXPECT_THROW(materialize(good, PS, Json::object(), "a", "one"), MaterializeError);
    for (const char* key : {"states", "cue_id", "cue_index"}) {
        // A fresh copy per key means that exactly one key is missing each time, so each is shown
        // to be required by itself.
        Json broken = good;
        broken.erase(key);
        EXPECT_THROW(blackout_projection(broken), MaterializeError) << key;
    }
}
