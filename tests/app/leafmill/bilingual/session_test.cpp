/*
 * Pins three parts of the session code: the error type, the reduction of a language tag to a code,
 * and the check that a request object holds an exact set of keys. The tests share no state, and
 * rejected requests are compared by their error code.
 */
#include "app/leafmill/bilingual/session.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace leafmill::bilingual::session {
namespace {

TEST(BilingualErrorType, MessageIsTheCodeAlone) {
    const BilingualError bare("INVALID_STEP");
    EXPECT_TRUE(bare.issues.empty());
    EXPECT_FALSE(bare.reason.has_value());
    EXPECT_STREQ(bare.what(), "INVALID_STEP");
    const BilingualError full("UNITS_UNAVAILABLE", {{"/profile", "shape"}}, "no paragraphs");
    EXPECT_STREQ(full.what(), "UNITS_UNAVAILABLE");
    EXPECT_EQ(full.issues.size(), 1u);
    EXPECT_EQ(full.reason, "no paragraphs");
    // A handler for invalid values receives it.
    EXPECT_THROW(throw BilingualError("MALFORMED_REQUEST"), std::invalid_argument);
}

TEST(BilingualLanguageTags, PrimarySubtagLowered) {
    // Only a hyphen ends the primary subtag, so zh_TW stays in one piece. The mapping of cmn and
    // yue to zh needs the entire subtag: cmnx passes through. A byte that is not valid UTF-8 is
    // kept.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},           {"-fr", ""},      {"FR", "fr"},   {"fr-CA", "fr"}, {"cmn", "zh"},
        {"CMN-Hans", "zh"}, {"Yue-HK", "zh"}, {"yue", "zh"},  {"zh_TW", "zh_tw"}, {" fr", " fr"},
        {"ÉO", "éo"},        {"cmnx", "cmnx"}, {"CMN\xff", "cmn\xff"},
    };
    for (const auto& [tag, code] : cases) EXPECT_EQ(iso639(tag), code) << tag;
}

TEST(BilingualClosedRequests, ExactKeySetsOnly) {
    const auto code_of = [](const Json& value, const std::vector<std::string>& keys) -> std::string {
        try {
            closed(value, keys);
        } catch (const BilingualError& e) {
            EXPECT_TRUE(e.issues.empty());
            return e.code;
        }
        return "";
    };
    for (const Json& value : {Json::array({"a"}), Json("a"), Json(nullptr)})
        EXPECT_EQ(code_of(value, {"a"}), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of(Json{{"a", 1}}, {"a", "b"}), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of(Json{{"a", 1}, {"b", 2}, {"c", 3}}, {"a", "b"}), "MALFORMED_REQUEST");
    // Key order, a null value and a key listed twice do not matter; the empty code means that
    // nothing was thrown.
    EXPECT_EQ(code_of(Json{{"b", nullptr}, {"a", 1}}, {"a", "b", "a"}), "");
    EXPECT_EQ(code_of(Json::object(), {}), "");
    EXPECT_EQ(code_of(Json{{"a", 1}}, {}), "MALFORMED_REQUEST");
    const Json value{{"a", 1}};
    // closed() hands back the same object, not a copy.
    EXPECT_EQ(&closed(value, {"a"}), &value);
}

}  // namespace
}  // namespace leafmill::bilingual::session
