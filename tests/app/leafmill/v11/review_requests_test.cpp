/*
 * Checks the building blocks that read a review request: the error type, the choice of one error
 * among several, and the readers for strings, integers, objects, arrays, the version and the
 * context. The readers are called directly with a value and the pointer to report, without a
 * session or an owner. A refusal is a thrown ReviewError, which a helper turns into a pair of code
 * and path so that tables of cases can be compared in a loop. The tables sit close to the limits,
 * where a small change to a pattern, a range or an order of comparison shows first.
 */
#include "app/leafmill/v11/review.h"

#include <gtest/gtest.h>

#include <functional>

namespace leafmill::v11 {
namespace {

using Outcome = std::pair<std::string, std::optional<std::string>>;  // code, path; ("", none) when accepted

// Catches ReviewError and nothing else, so a reader that fails with another exception type breaks
// the test instead of looking like a refusal.
Outcome outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const ReviewError& e) {
        return {e.code(), e.path()};
    }
    return {"", std::nullopt};
}

const std::string SESSION = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string CANDIDATE = "cand3:" + std::string(64, 'a');

TEST(ReviewErrorTest, BodyMessageAndUnknownCodes) {
    ReviewError offset("INVALID_DETAIL_OFFSET", "/offset");
    EXPECT_EQ(offset.to_dict().dump(),
              R"({"schemaVersion":"3","error":{"code":"INVALID_DETAIL_OFFSET","path":"/offset"}})");
    EXPECT_STREQ(offset.what(), "INVALID_DETAIL_OFFSET");
    // An error without a path still has the member, set to null, so the body keeps the same shape
    // in both cases.
    EXPECT_EQ(ReviewError("SESSION_UNAVAILABLE").to_dict().dump(),
              R"({"schemaVersion":"3","error":{"code":"SESSION_UNAVAILABLE","path":null}})");
    // Pins the size and both ends of the list; adding or removing a code means changing the count
    // here.
    EXPECT_EQ(ERROR_CODES.size(), 22u);
    EXPECT_EQ(ERROR_CODES.front(), "UNSUPPORTED_TRANSPORT_VERSION");
    EXPECT_EQ(ERROR_CODES.back(), "INTERNAL_REVIEW_ERROR");
    // An unknown code is refused with a plain invalid-value error, not a review error.
    try {
        // The constructor itself has to throw, so no object with an unknown code can exist. The
        // handler for ReviewError stands first to tell that wrong outcome from the expected one.
        ReviewError bad("NOT_A_CODE");
        FAIL();
    } catch (const ReviewError&) {
        FAIL() << "a review error came into being";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown review error code");
    }
    // Codes are compared with regard to case, so the lower-case spelling of a known code is
    // unknown.
    EXPECT_THROW(ReviewError("session_unavailable"), std::invalid_argument);
}

// An empty list returns without throwing. The first pair of errors is tried in both orders:
// UNKNOWN_CANDIDATE_ID wins although ILLEGAL_MERGE comes first in the alphabet and has the smaller
// pointer, so the codes have a ranking of their own. With equal codes the pointer text decides,
// and /characters/10/key precedes /characters/2/key because '1' sorts before '2'.
TEST(ReviewErrorTest, FirstPicksByCodeThenPointerText) {
    struct Case {
        const char* name;
        std::vector<ErrorPair> errors;
        Outcome expected;
    };
    const std::vector<Case> cases{
        {"empty list", {}, {"", std::nullopt}},
        {"code precedence over order",
         {{"ILLEGAL_MERGE", "/characters"}, {"UNKNOWN_CANDIDATE_ID", "/dispositions/3/candidateId"}},
         {"UNKNOWN_CANDIDATE_ID", "/dispositions/3/candidateId"}},
        {"code precedence, reversed",
         {{"UNKNOWN_CANDIDATE_ID", "/dispositions/3/candidateId"}, {"ILLEGAL_MERGE", "/characters"}},
         {"UNKNOWN_CANDIDATE_ID", "/dispositions/3/candidateId"}},
        {"indices compare as text",
         {{"DUPLICATE_CHARACTER_KEY", "/characters/2/key"}, {"DUPLICATE_CHARACTER_KEY", "/characters/10/key"}},
         {"DUPLICATE_CHARACTER_KEY", "/characters/10/key"}},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome([&] { _first(c.errors); }), c.expected) << c.name;
}

TEST(ReviewReaderTest, PatternsMatchWholeTexts) {
    struct Case {
        Pattern pattern;
        std::string text;
        bool accepted;
    };
    // A key is a letter followed by up to 63 more characters: 1 + 63 is accepted and 1 + 64
    // refused. The session id with a trailing newline guards against an end-of-text match that
    // tolerates one.
    const std::vector<Case> cases{
        {Pattern::session, SESSION, true},
        {Pattern::session, "0F8FAD5B-D9CB-469F-A165-70867728950E", false},  // upper case
        {Pattern::session, "0f8fad5b-d9cb-169f-a165-70867728950e", false},  // version 1
        {Pattern::session, "0f8fad5b-d9cb-469f-c165-70867728950e", false},  // variant c
        {Pattern::session, SESSION + "\n", false},
        {Pattern::session, "{" + SESSION + "}", false},
        {Pattern::candidate, CANDIDATE, true},
        {Pattern::candidate, "cand3:" + std::string(63, 'a'), false},
        {Pattern::candidate, "cand3:" + std::string(65, 'a'), false},
        {Pattern::candidate, "cand3:" + std::string(64, 'A'), false},
        {Pattern::key, "A", true},
        {Pattern::key, "a" + std::string(63, '-'), true},
        {Pattern::key, "a" + std::string(64, 'b'), false},
        {Pattern::key, "1abc", false},
        {Pattern::key, "-abc", false},
        {Pattern::key, "_abc", false},
        {Pattern::key, "", false},
        {Pattern::key, "ab c", false},
    };
    // Each text is tried through matches() and through _string(), so the two cannot drift apart. A
    // mismatch of the pattern is reported at the pointer passed in.
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.pattern, c.text), c.accepted) << c.text;
        auto expected = c.accepted ? Outcome{"", std::nullopt} : Outcome{"MALFORMED_REQUEST", "/x"};
        EXPECT_EQ(outcome([&] { _string(Json(c.text), "/x", c.pattern); }), expected) << c.text;
    }
    // Without a pattern any text will do, even an empty one, but the value still has to be a
    // string.
    EXPECT_EQ(outcome([&] { _string(Json(""), "/x"); }), (Outcome{"", std::nullopt}));
    EXPECT_EQ(outcome([&] { _string(Json(3), "/x"); }), (Outcome{"MALFORMED_REQUEST", "/x"}));
}

TEST(ReviewReaderTest, UintAcceptsOnlyIntegersInRange) {
    struct Case {
        // Parsed in the loop rather than built in code, so each number has the type the parser
        // chooses for it.
        const char* text;
        bool positive;
        bool accepted;
    };
    // The range ends at 2^53 - 1, and the next integer is refused. The largest unsigned 64-bit
    // value matters because it would turn into -1 if converted to signed before the range check.
    // 1e3 is a whole number but is parsed as floating point, so it is refused like 3.0.
    const std::vector<Case> cases{
        {"0", false, true},
        {"0", true, false},
        {"1", true, true},
        {"9007199254740991", true, true},
        {"9007199254740992", false, false},
        {"18446744073709551615", false, false},          // largest unsigned 64-bit
        {"18446744073709551616", false, false},          // beyond 64 bits: parsed as a float
        {"123456789012345678901234567890", false, false},
        {"-1", false, false},
        {"-9223372036854775809", false, false},
        {"true", false, false},
        {"3.0", false, false},
        {"1e3", false, false},
        {"\"3\"", false, false},
        {"null", false, false},
        {"[]", false, false},
        {"{}", false, false},
    };
    for (const auto& c : cases) {
        Json value = Json::parse(c.text);
        auto expected = c.accepted ? Outcome{"", std::nullopt} : Outcome{"MALFORMED_REQUEST", "/offset"};
        // The flag moves the lower end from 0 to 1, which is why "0" appears in the table with
        // both results.
        EXPECT_EQ(outcome([&] { _uint(value, "/offset", c.positive); }), expected) << c.text;
    }
    EXPECT_EQ(_uint(Json::parse("9007199254740991"), "/o"), MAX_SAFE_INTEGER);
}

// Missing and unexpected names compete in one order, by plain character value. With
// candidateRevision missing and dz unexpected, 'c' precedes 'd' and the missing one is reported;
// with reviewRevision missing and Zed unexpected, upper-case 'Z' comes before 'r'.
TEST(ReviewReaderTest, ObjectReportsTheSmallestMissingOrUnexpectedPointer) {
    const std::set<std::string> keys{"importSessionId", "candidateRevision", "reviewRevision"};
    struct Case {
        const char* name;
        Json value;
        std::string path;
        Outcome expected;
    };
    // Escaping must replace the tilde before the slash: "~/" becomes "~0/" and then "~0~1". The
    // other way round, the tilde produced for the slash would be escaped again, giving "~0~01".
    const std::vector<Case> cases{
        {"exact", Json{{"importSessionId", 1}, {"candidateRevision", 1}, {"reviewRevision", 1}}, "/context",
         {"", std::nullopt}},
        {"missing name sorts before a later unexpected one",
         Json{{"importSessionId", 1}, {"reviewRevision", 1}, {"dz", 1}}, "/context",
         {"MALFORMED_REQUEST", "/context/candidateRevision"}},
        {"upper-case unexpected name sorts first",
         Json{{"importSessionId", 1}, {"candidateRevision", 1}, {"Zed", 1}}, "/context",
         {"MALFORMED_REQUEST", "/context/Zed"}},
        {"slash escaped", Json{{"importSessionId", 1}, {"candidateRevision", 1}, {"reviewRevision", 1}, {"a/b", 1}},
         "/context", {"MALFORMED_REQUEST", "/context/a~1b"}},
        {"tilde escaped", Json{{"importSessionId", 1}, {"candidateRevision", 1}, {"reviewRevision", 1}, {"a~b", 1}},
         "/context", {"MALFORMED_REQUEST", "/context/a~0b"}},
        {"tilde then slash", Json{{"importSessionId", 1}, {"candidateRevision", 1}, {"reviewRevision", 1}, {"~/", 1}},
         "/context", {"MALFORMED_REQUEST", "/context/~0~1"}},
        {"whole request refused", Json::array(), "", {"MALFORMED_REQUEST", std::nullopt}},
        {"nested refusal", Json("x"), "/context", {"MALFORMED_REQUEST", "/context"}},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome([&] { _object(c.value, keys, c.path); }), c.expected) << c.name;
    // The value is a string that merely looks like an array. With an empty pointer _array reports
    // an empty path, whereas _object reports none for the whole request.
    EXPECT_EQ(outcome([&] { _array(Json("[]"), ""); }), (Outcome{"MALFORMED_REQUEST", ""}));
    EXPECT_EQ(outcome([&] { _array(Json::object(), "/characters"); }), (Outcome{"MALFORMED_REQUEST", "/characters"}));
    EXPECT_EQ(outcome([&] { _array(Json::array(), "/characters"); }), (Outcome{"", std::nullopt}));
}

TEST(ReviewReaderTest, VersionAndContext) {
    struct Case {
        const char* request;
        Outcome expected;
    };
    // A version of the wrong type or a missing one is malformed, while a string other than "3" is
    // unsupported. The extra member in the second case goes unreported, because the version is
    // judged before the rest of the request.
    const std::vector<Case> versions{
        {R"({"schemaVersion":"3"})", {"", std::nullopt}},
        {R"({"schemaVersion":"2","other":1})", {"UNSUPPORTED_TRANSPORT_VERSION", "/schemaVersion"}},
        {R"({"schemaVersion":""})", {"UNSUPPORTED_TRANSPORT_VERSION", "/schemaVersion"}},
        {R"({"schemaVersion":"3.0"})", {"UNSUPPORTED_TRANSPORT_VERSION", "/schemaVersion"}},
        {R"({"schemaVersion":3})", {"MALFORMED_REQUEST", "/schemaVersion"}},
        {R"({"schemaVersion":null})", {"MALFORMED_REQUEST", "/schemaVersion"}},
        {R"({})", {"MALFORMED_REQUEST", "/schemaVersion"}},
        {R"(["3"])", {"MALFORMED_REQUEST", "/schemaVersion"}},
    };
    for (const auto& c : versions) EXPECT_EQ(outcome([&] { _version(Json::parse(c.request)); }), c.expected) << c.request;

    auto context = [](Json session, Json candidate, Json review) {
        return Json{{"importSessionId", session}, {"candidateRevision", candidate}, {"reviewRevision", review}};
    };
    EXPECT_EQ(_context(context(SESSION, 2, 5)), (ReviewContext{SESSION, 2, 5}));
    // Three faults are repaired one by one to show the order: candidateRevision, importSessionId,
    // then reviewRevision. Both revisions start at 1, so 0 is refused.
    EXPECT_EQ(outcome([&] { _context(context("bad", 0, 0)); }),
              (Outcome{"MALFORMED_REQUEST", "/context/candidateRevision"}));
    EXPECT_EQ(outcome([&] { _context(context("bad", 1, 0)); }),
              (Outcome{"MALFORMED_REQUEST", "/context/importSessionId"}));
    EXPECT_EQ(outcome([&] { _context(context(SESSION, 1, 0)); }),
              (Outcome{"MALFORMED_REQUEST", "/context/reviewRevision"}));
}

}  // namespace
}  // namespace leafmill::v11
