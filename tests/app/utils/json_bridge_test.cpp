// The nesting check that guards every parse of untrusted JSON.
#include "app/utils/json_bridge.h"
#include "app/utils/json_separators.h"

#include <gtest/gtest.h>

// The limit itself is still allowed: depth 2 passes with limit 2, and depth 3 exceeds it.
TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
    struct Row {
        const char* text;
        int limit;
        bool exceeds;
    };
    // In the row with quoted brackets only the outer array counts, and an escaped quote must not
    // end its string early. The last two rows are not valid JSON: surplus closing brackets do not
    // raise the depth, and unclosed ones count as soon as they open.
    const Row rows[] = {{"[[1]]", 2, false},          {"[[[1]]]", 2, true},     {R"({"a": {"b": []}})", 3, false},
                        {R"({"a": {"b": []}})", 2, true}, {R"(["[[[[", "\"[[["])", 1, false},
                        {"]]]][[", 2, false},         {"[[[", 2, true}};
    for (const Row& row : rows)
        EXPECT_EQ(tarvo::utils::json_nesting_exceeds(row.text, row.limit), row.exceeds) << row.text;
}

TEST(JsonTruthy, FollowsLooseTruthOfEachKind) {
    using tarvo::utils::Json;
    struct Row {
        Json value;
        bool truthy;
    };
    // Numbers are false only at zero, negative zero included. Strings go by length and not by
    // meaning, so "0", "false" and a single space are true. Arrays, objects and binary values are
    // true once they hold something, even if that is just null.
    const Row rows[] = {{Json(), false},
                        {Json(false), false},
                        {Json(true), true},
                        {Json(0), false},
                        {Json(-3), true},
                        {Json(0u), false},
                        {Json(18446744073709551615ull), true},
                        {Json(0.0), false},
                        {Json(-0.0), false},
                        {Json(0.25), true},
                        {Json(""), false},
                        {Json(" "), true},
                        {Json("0"), true},
                        {Json("false"), true},
                        {Json::array(), false},
                        {Json::array({Json()}), true},
                        {Json::object(), false},
                        {Json::object({{"a", nullptr}}), true},
                        {Json::binary({}), false},
                        {Json::binary({1}), true}};
    for (const Row& row : rows) EXPECT_EQ(tarvo::utils::json_truthy(row.value), row.truthy) << row.value.dump();
}

TEST(JsonSpacedSeparators, SpacesOnlyOutsideStrings) {
    struct Row {
        const char* compact;
        const char* spaced;
    };
    const Row rows[] = {{R"({"a":1,"b":[1,2]})", R"({"a": 1, "b": [1, 2]})"},
                        {R"({"k:v":"x,y"})", R"({"k:v": "x,y"})"},
                        {R"(["a\"b,c",1])", R"(["a\"b,c", 1])"},
                        {R"(["a\\",1])", R"(["a\\", 1])"},
                        {"{}", "{}"}};
    for (const Row& row : rows) EXPECT_EQ(tarvo::utils::with_spaced_separators(row.compact), row.spaced) << row.compact;
}

// The one-pass encoder gives Qt's UTF-8 and refuses what Qt would replace.
TEST(JsonBridgeUtf8, MatchesQtForWellFormedTextAndRefusesUnpairedSurrogates) {
    // This character takes four bytes in UTF-8 and two units in UTF-16, so left(1) and right(1)
    // below cut it into unpaired halves.
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The samples sit on the edges of the encoded lengths: U+007F is the last one-byte character,
    // U+07FF the last with two, U+0800 the first with three and U+10FFFF the last with four. One
    // text starts with a null character, which is why the expected string is built with an
    // explicit size.
    for (const QString& text : {QString(), QStringLiteral("ascii \x01\x7F"), QStringLiteral("\u00e9\u07ff\u0800"),
                                QStringLiteral("第 5 句台词\uffff\ufffd"), pair + QStringLiteral("x") + pair,
                                QString(QChar(0)) + QStringLiteral("\U0010FFFF")}) {
        const QByteArray expected = text.toUtf8();
        EXPECT_EQ(tarvo::utils::to_utf8(text), std::string(expected.constData(), expected.size()));
        std::string out = "kept:";
        tarvo::utils::append_utf8(out, text);
        EXPECT_EQ(out, "kept:" + std::string(expected.constData(), expected.size()));
    }
    // The ways a surrogate can lack its partner: a high half alone, a low half after a letter, a
    // high half followed by a letter, and both halves in the wrong order.
    for (const QString& text : {QString(QChar(0xD800)), QStringLiteral("a") + QChar(0xDFFF), pair.left(1) + "x",
                                pair.right(1) + pair.left(1)}) {
        EXPECT_THROW(tarvo::utils::to_utf8(text), tarvo::utils::TextEncodingError);
        std::string out = "kept:";
        EXPECT_THROW(tarvo::utils::append_utf8(out, text), tarvo::utils::TextEncodingError);
        // A failed append leaves the output as it was. For "a" plus a lone half, the valid "a"
        // must not remain either.
        EXPECT_EQ(out, "kept:");
    }
}
