/*
 * Checks how billing fields in backend JSON become display text, notices, rejections and a billing
 * mode for a session. The tests build upwards: picking a language and cleaning text come first,
 * notices and rejections rest on them, and rejections are then read out of exceptions, including
 * the error classes of three backends. Many cases feed malformed input and expect that field to be
 * dropped, not an exception. Only the session attribution keeps state, so the order of calls in
 * its test matters.
 */
#include "app/core/billing_contract.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/comm/live_backend_errors.h"
#include "app/comm/userbackend/api_client.h"
#include "app/core/online_service/billing.h"
#include "app/utils/unicode_text.h"

using tarvo::core::LanguageTexts;
using tarvo::core::localized;

TEST(BillingContractLocalized, PicksTheLanguageThenChinese) {
    // The fallback has a single step, from the language asked for to zh. Asking for fr when only
    // en is there gives nothing, not the English text.
    struct Case {
        const char* name;
        std::optional<LanguageTexts> texts;
        const char* language;
        std::optional<QString> expected;
    } cases[] = {
        {"no map", std::nullopt, "en", std::nullopt},
        {"empty map", LanguageTexts{}, "en", std::nullopt},
        {"own language", LanguageTexts{{"zh", "中"}, {"en", "en text"}}, "en", QString("en text")},
        {"empty own falls back to zh", LanguageTexts{{"zh", "中"}, {"en", ""}}, "en", QString("中")},
        {"only another language", LanguageTexts{{"en", "en text"}}, "fr", std::nullopt},
        {"no further fallback for zh", LanguageTexts{{"en", "a"}, {"fr", "b"}}, "zh", std::nullopt},
        {"kept as published", LanguageTexts{{"fr", "  x  "}}, "fr", QString("  x  ")},
    };
    for (const Case& c : cases) {
        // A missing map is passed as a null pointer and gives the same answer as an empty one.
        EXPECT_EQ(localized(c.texts ? &*c.texts : nullptr, c.language), c.expected) << c.name;
    }
}

namespace {

using tarvo::core::clean_text;
using tarvo::core::Notice;
using tarvo::core::NoticeList;
using tarvo::core::notices_from;
using tarvo::core::notices_level;
using tarvo::core::notices_text;
using tarvo::core::Rejection;
using tarvo::core::rejection_from_error;
using tarvo::core::rejection_from_exception;
using tarvo::core::session_billing_mode;
using tarvo::core::SessionAttribution;
using Json = tarvo::utils::Json;

// The text is a plain string here, not a language map, which notices_from stores under zh.
Json notice(const char* text, const char* level = "info") { return Json{{"level", level}, {"text", text}}; }

}  // namespace

TEST(BillingContractCleanText, CollapsesEveryKindOfSpaceAndCutsInCodePoints) {
    const std::string ideographic = "\xE3\x80\x80";  // U+3000
    // Kept in a string of its own because a hex escape takes in every hex digit that follows:
    // written in one literal, the "b" after it would become part of the escape.
    const std::string zero_width = "\xE2\x80\x8B";   // U+200B does not count as space
    struct Case {
        const char* name;
        Json value;
        std::optional<QString> expected;
    } cases[] = {
        {"not a string", Json(5), std::nullopt},
        {"null", Json(), std::nullopt},
        {"only blanks", Json(" \t" + ideographic + "\xC2\xA0 "), std::nullopt},
        {"two words", Json("  a\t" + ideographic + "b  "), QString("a b")},
        {"line breaks and NEL", Json("a\r\n\xC2\x85 b"), QString("a b")},
        {"zero width kept", Json("a" + zero_width + "b"), QString::fromUtf8("a\u200Bb")},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_text(c.value), c.expected) << c.name;

    // 501 characters (one outside the BMP) keep their first 500; a cut that
    // falls on a space keeps it.
    const std::string long_text = "\xF0\x9F\x98\x80" + std::string(500, 'x');
    const std::optional<QString> cut = clean_text(Json(long_text));
    ASSERT_TRUE(cut);
    // The first character takes two UTF-16 units, so 500 code points are 501 units. A cut at 500
    // units would leave only 499 characters.
    EXPECT_EQ(tarvo::utils::code_point_length(*cut), 500);
    // 499 letters, a space and two more letters make 502. The first 500 end on the space, which
    // stays because trimming comes before the cut.
    const std::optional<QString> spaced = clean_text(Json(std::string(499, 'x') + " yz"));
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->size(), 500);
    EXPECT_TRUE(spaced->endsWith(QLatin1Char(' ')));
}

TEST(BillingContractNotices, ExaminesFiveElementsAndSkipsMalformedOnes) {
    Json seven = Json::array();
    for (int i = 0; i < 7; ++i) seven.push_back(notice(std::to_string(i).c_str()));
    Json number_first = Json::array({Json(1)});
    // Seven elements with the malformed one in front: the first five are examined, and less the
    // number that leaves four. If bad elements were not counted, the result would be five.
    for (int i = 0; i < 6; ++i) number_first.push_back(notice("n"));
    // A notice needs at least one usable text. In the last row de is not a known language and en
    // is blank once cleaned, so the whole notice is dropped.
    struct Case {
        const char* name;
        Json value;
        std::size_t count;
    } cases[] = {
        {"object", Json::object(), 0},
        {"string", Json("x"), 0},
        {"null", Json(), 0},
        {"seven", seven, 5},
        {"a number first", number_first, 4},
        {"text null", Json::array({Json{{"text", nullptr}}}), 0},
        {"text array", Json::array({Json{{"text", Json::array({"a"})}}}), 0},
        {"only unknown languages", Json::array({Json{{"text", Json{{"de", "x"}, {"en", "  "}}}}}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(notices_from(c.value).size(), c.count) << c.name;

    const NoticeList plain = notices_from(Json::array({notice("  hello  world ")}));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].text, (tarvo::core::LanguageTexts{{"zh", "hello world"}}));
    EXPECT_EQ(plain[0].text.keys().size(), 1u);

    const NoticeList ordered = notices_from(Json::array({Json{{"text", Json{{"fr", "f"}, {"zh", "z"}}}}}));
    ASSERT_EQ(ordered.size(), 1u);
    // The keys come out in a fixed order with zh ahead of fr, although fr is written first in the
    // input.
    EXPECT_EQ(ordered[0].text.keys(), (std::vector<QString>{"zh", "fr"}));
}

TEST(BillingContractNotices, LevelIsExactOrInfo) {
    struct Case {
        Json level;
        const char* expected;
    } cases[] = {{Json("warning"), "warning"}, {Json("error"), "error"},  {Json("WARNING"), "info"},
                 {Json(2), "info"},            {Json(), "info"},          {Json("critical"), "info"}};
    for (const Case& c : cases) {
        Json element{{"text", "t"}};
        // The null row stands for an absent level, so the key is left out altogether.
        if (!c.level.is_null()) element["level"] = c.level;
        const NoticeList notices = notices_from(Json::array({element}));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].level, QString(c.expected)) << c.level.dump();
    }
    EXPECT_EQ(notices_level({}), QString("info"));
    EXPECT_EQ(notices_level(notices_from(Json::array({notice("a"), notice("b", "warning")}))), QString("warning"));
    // Together with the check before it, this shows that the most severe level wins: a warning in
    // second place beats info, but does not replace an earlier error.
    EXPECT_EQ(notices_level(notices_from(Json::array({notice("a", "error"), notice("b", "warning")}))),
              QString("error"));
}

TEST(BillingContractNotices, JoinedTextFollowsTheLanguageThenChinese) {
    const NoticeList two = notices_from(Json::array(
        {Json{{"text", Json{{"zh", "一"}, {"en", "one"}}}}, Json{{"text", Json{{"zh", "二"}, {"en", "two"}}}}}));
    EXPECT_EQ(notices_text(two, "en"), QString("one two"));
    // Each notice falls back to zh on its own before the texts are joined with a space.
    EXPECT_EQ(notices_text(two, "fr"), QString("一 二"));
    const NoticeList english_only = notices_from(Json::array({Json{{"text", Json{{"en", "only"}}}}}));
    // Nothing to show is an empty optional, not an empty string, so callers can tell the two
    // apart.
    EXPECT_EQ(notices_text(english_only, "fr"), std::nullopt);
    EXPECT_EQ(notices_text({}, "zh"), std::nullopt);
}

TEST(BillingContractRejection, ReadsEachFieldOnItsOwn) {
    // An empty object is still a rejection, just one with no field set. Anything that is not an
    // object is no rejection at all.
    const std::optional<Rejection> empty = rejection_from_error(Json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Rejection{});
    EXPECT_EQ(empty->display_text("zh"), std::nullopt);
    EXPECT_FALSE(rejection_from_error(Json::array()));
    EXPECT_FALSE(rejection_from_error(Json("error")));

    // The expected values list code, message, retryable, action and notices in that order. A field
    // of the wrong type or with an unknown value stays unset and does not spoil the others. Code
    // is kept with its spaces, while message is cleaned.
    struct Case {
        const char* name;
        Json error;
        Rejection expected;
    } cases[] = {
        {"retryable zero", Json{{"retryable", 0}}, Rejection{}},
        {"retryable text", Json{{"retryable", "false"}}, Rejection{}},
        {"retryable false", Json{{"retryable", false}}, Rejection{{}, {}, false, {}, {}}},
        {"action none", Json{{"action", "none"}}, Rejection{{}, {}, {}, QString("none"), {}}},
        {"action capitals", Json{{"action", "NONE"}}, Rejection{}},
        {"action unknown", Json{{"action", "pay"}}, Rejection{}},
        {"empty code", Json{{"code", ""}}, Rejection{}},
        {"code kept as sent", Json{{"code", " E1 "}}, Rejection{QString(" E1 "), {}, {}, {}, {}}},
        {"message cleaned", Json{{"message", "  a \n b "}}, Rejection{{}, QString("a b"), {}, {}, {}}},
        {"blank message", Json{{"message", "   "}}, Rejection{}},
    };
    for (const Case& c : cases) EXPECT_EQ(rejection_from_error(c.error), c.expected) << c.name;

    const std::optional<Rejection> full = rejection_from_error(
        Json{{"message", "msg"}, {"notices", Json::array({Json{{"text", Json{{"zh", "中"}, {"en", "en"}}}}})}});
    ASSERT_TRUE(full);
    // Notices come before the message, even when the language asked for is missing and zh has to
    // serve. The message is shown when there are no notices.
    EXPECT_EQ(full->display_text("en"), QString("en"));
    EXPECT_EQ(full->display_text("fr"), QString("中"));
    EXPECT_EQ(rejection_from_error(Json{{"message", "msg"}})->display_text("en"), QString("msg"));
}

namespace {
// Has two separate bases, because the payload is reached through the interface and not through
// std::exception.
struct PayloadError : std::runtime_error, tarvo::core::ErrorWithPayload {
    // The parentheses matter: with braces the JSON library could wrap the value in an array.
    // Inside them `body` is the parameter, outside it is the member.
    explicit PayloadError(Json body) : std::runtime_error("refused"), body(std::move(body)) {}
    const Json& payload() const override { return body; }
    Json body;
};
}  // namespace

TEST(BillingContractRejection, FoundOnlyUnderTheErrorMemberOfAPayload) {
    const Json object{{"code", "LIVE_REFUSED"}, {"retryable", false}};
    EXPECT_EQ(rejection_from_exception(PayloadError(Json{{"error", object}}))->code, QString("LIVE_REFUSED"));
    // The same object at the top level is not recognised, since only the "error" member is looked
    // at.
    EXPECT_FALSE(rejection_from_exception(PayloadError(object)));
    EXPECT_FALSE(rejection_from_exception(PayloadError(Json::array())));
    EXPECT_FALSE(rejection_from_exception(std::runtime_error("no payload")));
    // The optional itself is compared with false, which tells a false that was received from a
    // value that was missing.
    EXPECT_EQ(rejection_from_exception(std::make_exception_ptr(PayloadError(Json{{"error", object}})))->retryable,
              false);
    // A thrown value that is no exception object, like a null pointer below, gives no rejection
    // and does not throw.
    EXPECT_FALSE(rejection_from_exception(std::make_exception_ptr(42)));
    EXPECT_FALSE(rejection_from_exception(std::exception_ptr()));
}

TEST(BillingContractAttribution, ModeOfOneResult) {
    const Json shadow{{"billing", Json{{"mode", "shadow"}, {"live_session_id", "L1"}}}};
    // Nothing is returned when there is no billing member at all, and "unknown" when there is one
    // that cannot be used. The session id must match exactly: " L1" is not L1, and an empty id
    // matches nothing.
    struct Case {
        const char* name;
        Json raw;
        const char* id;
        std::optional<QString> expected;
    } cases[] = {
        {"empty object", Json::object(), "L1", std::nullopt},
        {"not an object", Json::array(), "L1", std::nullopt},
        {"billing null", Json{{"billing", nullptr}}, "L1", QString("unknown")},
        {"billing text", Json{{"billing", "shadow"}}, "L1", QString("unknown")},
        {"same id", shadow, "L1", QString("shadow")},
        {"other id", shadow, "L2", QString("unknown")},
        {"empty id", shadow, "", QString("unknown")},
        {"mode unknown", Json{{"billing", Json{{"mode", "unknown"}, {"live_session_id", "L1"}}}}, "L1",
         QString("unknown")},
        {"mode capitals", Json{{"billing", Json{{"mode", "SHADOW"}, {"live_session_id", "L1"}}}}, "L1",
         QString("unknown")},
        {"no session id", Json{{"billing", Json{{"mode", "enforced"}}}}, "L1", QString("unknown")},
        {"session id padded", Json{{"billing", Json{{"mode", "enforced"}, {"live_session_id", " L1"}}}}, "L1",
         QString("unknown")},
    };
    for (const Case& c : cases) EXPECT_EQ(session_billing_mode(c.raw, c.id), c.expected) << c.name;
}

TEST(BillingContractAttribution, FirstValidModeIsKeptPerOwnerAndShow) {
    SessionAttribution store;
    const tarvo::core::AttributionOwner alice{"https://api", "alice"};
    const tarvo::core::AttributionOwner bob{"https://api", "bob"};
    const Json enforced{{"billing", Json{{"mode", "enforced"}, {"live_session_id", "L1"}}}};
    const Json shadow{{"billing", Json{{"mode", "shadow"}, {"live_session_id", "L1"}}}};

    // Without a billing member the answer is beta_quota, but it is not recorded, so the mode stays
    // open for a later result.
    EXPECT_EQ(store.confirm(alice, "L1", Json::object()), QString("beta_quota"));
    EXPECT_EQ(store.mode(alice, "L1"), std::nullopt);
    // "unknown" is not recorded either. If it were, the valid mode that follows could no longer be
    // taken up.
    EXPECT_EQ(store.confirm(alice, "L1", Json{{"billing", nullptr}}), QString("unknown"));
    EXPECT_EQ(store.mode(alice, "L1"), std::nullopt);
    EXPECT_EQ(store.confirm(alice, "L1", enforced), QString("enforced"));
    // Once a valid mode is stored, an empty result, a different mode and a null all return the
    // stored one.
    for (const Json& later : {Json::object(), shadow, Json{{"billing", nullptr}}})
        EXPECT_EQ(store.confirm(alice, "L1", later), QString("enforced")) << later.dump();
    EXPECT_EQ(store.mode(alice, "L1"), QString("enforced"));
    // Another owner of the same show is a key of its own.
    EXPECT_EQ(store.confirm(bob, "L1", shadow), QString("shadow"));
    // The mode recorded for bob under the same session id leaves alice's entry as it was.
    EXPECT_EQ(store.mode(alice, "L1"), QString("enforced"));
    // A missing id never records.
    EXPECT_EQ(store.confirm(alice, "", Json::object()), QString("beta_quota"));
    // The mode is valid, but its session id L1 does not match the empty one, so the answer is
    // unknown and nothing is stored.
    EXPECT_EQ(store.confirm(alice, "", enforced), QString("unknown"));
    EXPECT_EQ(store.mode(alice, ""), std::nullopt);
}

TEST(BillingContractRejection, ReadFromTheBackendErrorFamilies) {
    // One body serves three unrelated error classes, whose constructors take it in different
    // positions. All of them must expose it in the same way for the lookup to work.
    const Json body{{"error", Json{{"code", "BILLING_TRIAL_NOT_ENROLLED"}, {"action", "contact_support"}}}};
    const tarvo::core::online_service::BillingHTTPError billing(403, "forbidden", std::nullopt, body);
    EXPECT_EQ(rejection_from_exception(billing)->code, QString("BILLING_TRIAL_NOT_ENROLLED"));
    // An error built without a body gives no rejection, not an empty one, so callers have to check
    // before reading a field.
    EXPECT_FALSE(rejection_from_exception(tarvo::core::online_service::BillingHTTPError(500, "no body")));
    const tarvo::comm::LiveBackendHTTPError live(409, "conflict", body);
    EXPECT_EQ(rejection_from_exception(live)->action, QString("contact_support"));
    EXPECT_FALSE(rejection_from_exception(tarvo::comm::LiveBackendHTTPError(500, "no body")));
    const tarvo::comm::userbackend::BackendError account(400, QString("E"), "bad", body);
    EXPECT_EQ(rejection_from_exception(account)->code, QString("BILLING_TRIAL_NOT_ENROLLED"));
    EXPECT_FALSE(rejection_from_exception(tarvo::comm::userbackend::BackendError(400, std::nullopt, "bad")));
}
