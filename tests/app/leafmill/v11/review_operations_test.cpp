/*
 * Drives the v3 roster review operations with good and bad requests and checks which fault is
 * reported, what reaches the session's owner, and when the session store lets a session go. A
 * request is read first, its owner is then looked up by session id, the owner's transport version
 * is compared, and the owner's own method is called last. A recording owner stands at the end of
 * that path, so an empty call list proves that a refusal came earlier. Many bad requests carry
 * several faults at once, which makes the expected path a statement about the order of reading.
 * The store tests run on a clock held in a local variable, so time moves when the test assigns to
 * it.
 */
#include "app/leafmill/v11/review.h"

#include "app/leafmill/errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace leafmill::v11 {
namespace {

using Outcome = std::pair<std::string, std::optional<std::string>>;

// Turns a call into a value that EXPECT_EQ can compare: code and path of a ReviewError, or an
// empty code and no path when the call returns. Other exception types are not caught here and fail
// the test, so a wrong kind of error cannot pass as a refusal.
Outcome outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const ReviewError& e) {
        return {e.code(), e.path()};
    }
    return {"", std::nullopt};
}

const std::string SESSION = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Differs from SESSION in its first digit alone, so it is well formed but belongs to no added
// owner. A request with it passes the reading and fails at the lookup.
const std::string OTHER = "1f8fad5b-d9cb-469f-a165-70867728950e";
// Repeats one digit 64 times after the prefix, so candidate('a') and candidate('b') are both well
// formed and easy to tell apart in an assertion.
std::string candidate(char digit) { return "cand3:" + std::string(64, digit); }

// Records what reaches it and answers with a marker.
class FakeOwner : public ReviewOwner {
public:
    // The default version equals the schemaVersion of the valid requests. Passing another one,
    // such as "2", makes an owner that the operations refuse to use.
    explicit FakeOwner(std::string id, std::string version = "3") : _id(std::move(id)), _version(std::move(version)) {}
    std::string session_id() const override { return _id; }
    std::string roster_transport_version() const override { return _version; }
    Json prepare() override {
        calls.push_back("prepare");
        return Json{{"answer", "prepare"}};
    }
    Json detail(const ReviewContext& c, const std::string& id, std::int64_t offset) override {
        calls.push_back("detail");
        context = c;
        candidate_id = id;
        // The same field takes the offset here and the occurrence index in preview, so a test has
        // to check it before the next call overwrites it.
        number = offset;
        return Json{{"answer", "detail"}};
    }
    Json preview(const ReviewContext& c, const std::string& id, std::int64_t index) override {
        calls.push_back("preview");
        context = c;
        candidate_id = id;
        number = index;
        return Json{{"answer", "preview"}};
    }
    // Both lists are copied, so the test can inspect them after the call, when the references
    // handed in may no longer be valid. A later confirm replaces them rather than adding to them.
    Json confirm(const ReviewContext& c, const std::vector<DraftCharacter>& ch,
                 const std::vector<DraftDisposition>& d) override {
        calls.push_back("confirm");
        context = c;
        characters = ch;
        dispositions = d;
        return Json{{"answer", "confirm"}};
    }

    std::vector<std::string> calls;
    std::optional<ReviewContext> context;
    std::string candidate_id;
    // Starts at a value that the operations refuse in a request, so reading 0 afterwards shows
    // that a call really stored it.
    std::int64_t number = -1;
    std::vector<DraftCharacter> characters;
    std::vector<DraftDisposition> dispositions;

private:
    std::string _id, _version;
};

// The two revisions differ on purpose: if they were swapped on the way to the owner, the
// comparison with ReviewContext{SESSION, 1, 2} would fail.
Json context_json(const std::string& id = SESSION) {
    return Json{{"importSessionId", id}, {"candidateRevision", 1}, {"reviewRevision", 2}};
}
// Builds an element that passes the reader as long as the key is well formed. The origin holds
// nothing but its kind, because a candidateId beside "manual" is refused.
Json manual(const std::string& key, const std::string& name) {
    return Json{{"key", key}, {"displayName", name}, {"aliases", Json::array()}, {"origin", {{"kind", "manual"}}}};
}
// Without arguments this is a valid request with two empty lists. A test that passes one faulty
// list can therefore be sure that the reported path comes from that list.
Json confirm_request(Json characters = Json::array(), Json dispositions = Json::array()) {
    return Json{{"schemaVersion", "3"}, {"context", context_json()}, {"action", "CONFIRM_ROSTER"},
                {"characters", characters}, {"dispositions", dispositions}};
}

class ReviewOperationsTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>(SESSION);
    // Must stay declared before operations: members are initialised in order of declaration, and
    // operations is built from the store.
    RosterReviewSessionStoreV3 store;
    RosterReviewOperationsV3 operations{store};
    // The store files the owner under the owner's own session_id(), here SESSION, which is the id
    // in context_json().
    void SetUp() override { store.add(owner); }
};

// Each case names the one fault that must win. In "context before offset" both the session id in
// the context and the offset -1 are bad, and the expected path is the one in the context, so
// swapping the two reads would fail the case.
TEST_F(ReviewOperationsTest, RequestsAreReadInOrderBeforeAnyLookup) {
    using Op = Json (RosterReviewOperationsV3::*)(const Json&) const;
    struct Case {
        const char* name;
        Op op;
        // Kept as text and parsed in the loop, so that 1.0, true or a number beyond 64 bits
        // reaches the operation in the form the parser gives it.
        std::string request;
        Outcome expected;
    };
    const std::string ctx = context_json().dump();
    // Well formed except for its session id, so a case using it can fail at
    // /context/importSessionId and nowhere else in the context.
    const std::string bad_ctx = context_json("x").dump();
    const Op prepare = &RosterReviewOperationsV3::prepare_roster_review;
    const Op detail = &RosterReviewOperationsV3::get_roster_candidate_detail;
    const Op preview = &RosterReviewOperationsV3::get_roster_source_preview;
    const Op confirm = &RosterReviewOperationsV3::confirm_roster_review;
    const std::vector<Case> cases{
        {"array request", prepare, "[]", {"MALFORMED_REQUEST", "/schemaVersion"}},
        {"foreign version first", detail, R"({"schemaVersion":"2","other":1})",
         {"UNSUPPORTED_TRANSPORT_VERSION", "/schemaVersion"}},
        {"numeric version", prepare, R"({"schemaVersion":3,"importSessionId":")" + SESSION + "\"}",
         {"MALFORMED_REQUEST", "/schemaVersion"}},
        {"missing id", prepare, R"({"schemaVersion":"3"})", {"MALFORMED_REQUEST", "/importSessionId"}},
        {"member set before values", prepare, R"({"schemaVersion":"3","importSessionId":"X","context":1})",
         {"MALFORMED_REQUEST", "/context"}},
        {"upper-case id", prepare, R"({"schemaVersion":"3","importSessionId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})",
         {"MALFORMED_REQUEST", "/importSessionId"}},
        {"unknown session", prepare, R"({"schemaVersion":"3","importSessionId":")" + OTHER + "\"}",
         {"SESSION_UNAVAILABLE", std::nullopt}},
        {"candidate before context", detail,
         R"({"schemaVersion":"3","candidateId":"x","context":)" + bad_ctx + R"(,"offset":0})",
         {"MALFORMED_REQUEST", "/candidateId"}},
        {"context before offset", detail,
         R"({"schemaVersion":"3","candidateId":")" + candidate('a') + R"(","context":)" + bad_ctx + R"(,"offset":-1})",
         {"MALFORMED_REQUEST", "/context/importSessionId"}},
        {"negative offset", detail,
         R"({"schemaVersion":"3","candidateId":")" + candidate('a') + R"(","context":)" + ctx + R"(,"offset":-1})",
         {"MALFORMED_REQUEST", "/offset"}},
        {"fractional offset", detail,
         R"({"schemaVersion":"3","candidateId":")" + candidate('a') + R"(","context":)" + ctx + R"(,"offset":1.0})",
         {"MALFORMED_REQUEST", "/offset"}},
        {"boolean index", preview,
         R"({"schemaVersion":"3","candidateId":")" + candidate('a') + R"(","context":)" + ctx +
             R"(,"occurrenceIndex":true})",
         {"MALFORMED_REQUEST", "/occurrenceIndex"}},
        {"text index", preview,
         R"({"schemaVersion":"3","candidateId":")" + candidate('a') + R"(","context":)" + ctx +
             R"(,"occurrenceIndex":"0"})",
         {"MALFORMED_REQUEST", "/occurrenceIndex"}},
        {"huge index", preview,
         R"({"schemaVersion":"3","candidateId":")" + candidate('a') + R"(","context":)" + ctx +
             R"(,"occurrenceIndex":340282366920938463463374607431768211456})",
         {"MALFORMED_REQUEST", "/occurrenceIndex"}},
        {"action first", confirm,
         R"({"schemaVersion":"3","context":1,"action":"confirm","characters":5,"dispositions":5})",
         {"MALFORMED_REQUEST", "/action"}},
        {"null action", confirm, R"({"schemaVersion":"3","context":1,"action":null,"characters":5,"dispositions":5})",
         {"MALFORMED_REQUEST", "/action"}},
        {"characters before context", confirm,
         R"({"schemaVersion":"3","context":1,"action":"CONFIRM_ROSTER","characters":5,"dispositions":5})",
         {"MALFORMED_REQUEST", "/characters"}},
        {"context before dispositions", confirm,
         R"({"schemaVersion":"3","context":1,"action":"CONFIRM_ROSTER","characters":[],"dispositions":5})",
         {"MALFORMED_REQUEST", "/context"}},
    };
    // Parsing happens inside the lambda, but a syntax error in a case is not expected to be a
    // ReviewError; it would surface as a failure of the test and not as a mismatch. The name is
    // printed because the cases share one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { (operations.*c.op)(Json::parse(c.request)); }), c.expected) << c.name;
    // The owner for SESSION is in the store throughout, so an empty list shows that the bad
    // requests stopped before its methods, even those that name its session.
    EXPECT_TRUE(owner->calls.empty());
}

TEST_F(ReviewOperationsTest, ValidRequestsReachTheOwnerUnchanged) {
    EXPECT_EQ(operations.prepare_roster_review(Json{{"schemaVersion", "3"}, {"importSessionId", SESSION}}),
              (Json{{"answer", "prepare"}}));
    // Offset 0 is the lower end of the accepted range and has to arrive as 0, not be taken for a
    // missing value.
    Json detail{{"schemaVersion", "3"}, {"context", context_json()}, {"candidateId", candidate('b')}, {"offset", 0}};
    EXPECT_EQ(operations.get_roster_candidate_detail(detail), (Json{{"answer", "detail"}}));
    EXPECT_EQ(owner->context, (ReviewContext{SESSION, 1, 2}));
    EXPECT_EQ(owner->candidate_id, candidate('b'));
    EXPECT_EQ(owner->number, 0);
    // The index is 2^53 - 1, the upper end of the accepted range. It has to come through as an
    // exact integer, equal to MAX_SAFE_INTEGER.
    Json preview{{"schemaVersion", "3"}, {"context", context_json()}, {"candidateId", candidate('c')},
                 {"occurrenceIndex", 9007199254740991LL}};
    EXPECT_EQ(operations.get_roster_source_preview(preview), (Json{{"answer", "preview"}}));
    EXPECT_EQ(owner->number, MAX_SAFE_INTEGER);

    // The reader checks form, not sense. An empty display name, a repeated alias and an empty
    // alias all pass and have to arrive in the order given.
    Json chars = Json::array();
    chars.push_back(Json{{"key", "Ann"}, {"displayName", ""}, {"aliases", {"Ann", "Ann", ""}},
                         {"origin", {{"kind", "candidate"}, {"candidateId", candidate('d')}}}});
    chars.push_back(manual("Ann", "Again"));  // duplicates are the confirmation's to judge
    // Two entries judge the same candidate differently, and both are passed on. The second has no
    // characterKey, which goes with the kind "character".
    Json disps = Json::array();
    disps.push_back(Json{{"candidateId", candidate('d')}, {"kind", "character"}, {"characterKey", "Ann"}});
    disps.push_back(Json{{"candidateId", candidate('d')}, {"kind", "unresolved"}});
    EXPECT_EQ(operations.confirm_roster_review(confirm_request(chars, disps)), (Json{{"answer", "confirm"}}));
    // ASSERT rather than EXPECT, because the next lines index into the vector and must not run if
    // it is shorter than two.
    ASSERT_EQ(owner->characters.size(), 2u);
    // Display names and aliases arrive as 32-bit strings, while keys and candidate ids stay
    // narrow. A candidate origin becomes the optional id; a manual origin, as in the next element,
    // leaves it empty.
    EXPECT_EQ(owner->characters[0],
              (DraftCharacter{"Ann", U"", {U"Ann", U"Ann", U""}, candidate('d')}));
    EXPECT_EQ(owner->characters[1], (DraftCharacter{"Ann", U"Again", {}, std::nullopt}));
    EXPECT_EQ(owner->dispositions,
              (std::vector<DraftDisposition>{{candidate('d'), "character", "Ann"}, {candidate('d'), "unresolved"}}));
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"prepare", "detail", "preview", "confirm"}));

    // Empty lists are accepted by the reader. The owner still holds two characters from the call
    // before, so finding none afterwards shows that this call reached it too.
    EXPECT_NO_THROW(operations.confirm_roster_review(confirm_request()));
    EXPECT_TRUE(owner->characters.empty());
}

TEST_F(ReviewOperationsTest, CharacterAndDispositionElements) {
    // Keeps the other members valid, so the origin is the sole possible source of the error.
    auto character_with = [](Json origin) {
        return Json{{"key", "A"}, {"displayName", "A"}, {"aliases", Json::array()}, {"origin", origin}};
    };
    struct Case {
        const char* name;
        Json characters;
        Json dispositions;
        Outcome expected;
    };
    // Two faults in one element: the key starts with a digit and the second alias is a number. The
    // alias path is expected, so moving the key check forward would break this case.
    Json bad_key_and_alias = Json::array({Json{{"key", "1abc"}, {"displayName", "A"}, {"aliases", {"ok", 7}},
                                               {"origin", {{"kind", "manual"}}}}});
    // Elements are visited in the text order of their indices: 0, 1, 10, 11, 2 and so on. With
    // faults at 2 and 10, the one at 10 is therefore reported, although it stands later in the
    // array.
    Json twelve = Json::array();
    for (int i = 0; i < 12; ++i) twelve.push_back(manual("K" + std::to_string(i), "N"));
    twelve[2]["key"] = "2bad";
    twelve[10]["displayName"] = 5;
    // Which members an element may have depends on its kind: candidateId is refused for a manual
    // origin and required for a candidate one, and characterKey is tied to "character" in the same
    // way. The kind is thus judged first, and {"kind": "ignored"} is reported for its kind, not
    // for its missing candidateId.
    const std::vector<Case> cases{
        {"aliases read before the key", bad_key_and_alias, Json::array(),
         {"MALFORMED_REQUEST", "/characters/0/aliases/1"}},
        {"index 10 visited before index 2", twelve, Json::array(),
         {"MALFORMED_REQUEST", "/characters/10/displayName"}},
        {"manual with a candidate id",
         Json::array({character_with({{"kind", "manual"}, {"candidateId", candidate('a')}})}), Json::array(),
         {"MALFORMED_REQUEST", "/characters/0/origin/candidateId"}},
        {"candidate without id", Json::array({character_with({{"kind", "candidate"}})}), Json::array(),
         {"MALFORMED_REQUEST", "/characters/0/origin/candidateId"}},
        {"empty origin", Json::array({character_with(Json::object())}), Json::array(),
         {"MALFORMED_REQUEST", "/characters/0/origin/kind"}},
        {"capitalised kind", Json::array({character_with({{"kind", "Manual"}})}), Json::array(),
         {"MALFORMED_REQUEST", "/characters/0/origin/kind"}},
        {"origin as text", Json::array({character_with("manual")}), Json::array(),
         {"MALFORMED_REQUEST", "/characters/0/origin"}},
        {"character key on an exclusion", Json::array(),
         Json::array({Json{{"candidateId", candidate('a')}, {"kind", "excluded"}, {"characterKey", "A"}}}),
         {"MALFORMED_REQUEST", "/dispositions/0/characterKey"}},
        {"character without key", Json::array(),
         Json::array({Json{{"candidateId", candidate('a')}, {"kind", "character"}}}),
         {"MALFORMED_REQUEST", "/dispositions/0/characterKey"}},
        {"kind before member set", Json::array(), Json::array({Json{{"kind", "ignored"}}}),
         {"MALFORMED_REQUEST", "/dispositions/0/kind"}},
        {"disposition as a number", Json::array(), Json::array({5}), {"MALFORMED_REQUEST", "/dispositions/0"}},
        {"bad candidate id", Json::array(), Json::array({Json{{"candidateId", "cand3:x"}, {"kind", "excluded"}}}),
         {"MALFORMED_REQUEST", "/dispositions/0/candidateId"}},
        {"bad character key", Json::array(),
         Json::array({Json{{"candidateId", candidate('a')}, {"kind", "character"}, {"characterKey", "_a"}}}),
         {"MALFORMED_REQUEST", "/dispositions/0/characterKey"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { operations.confirm_roster_review(confirm_request(c.characters, c.dispositions)); }),
                  c.expected)
            << c.name;

    // Eleven valid elements are visited out of order but filed in array order.
    Json eleven = Json::array(), disps = Json::array();
    // Eleven is the smallest count at which text order and array order differ, since index 10 is
    // the first with two digits.
    for (int i = 0; i < 11; ++i) {
        eleven.push_back(manual("K" + std::to_string(i), "N"));
        disps.push_back(Json{{"candidateId", candidate('a')}, {"kind", "excluded"}});
    }
    // If results were appended in visiting order, K10 would land third, at position 2. Finding K10
    // at 10 and K2 at 2 shows that each result is filed under its own index.
    EXPECT_EQ(_characters(eleven).at(10).key, "K10");
    EXPECT_EQ(_characters(eleven).at(2).key, "K2");
    EXPECT_EQ(_dispositions(disps).size(), 11u);

    // A text that is not UTF-8 (only possible for a value built in code) is refused where it stands.
    Json broken = Json::array({manual("A", std::string("\xff\xfe"))});
    EXPECT_EQ(outcome([&] { _characters(broken); }), (Outcome{"MALFORMED_REQUEST", "/characters/0/displayName"}));
}

// Lookups report a missing owner in their own ways.
class Lookup : public SessionLookup {
public:
    // Has to be set before the first get(), as calling an empty std::function throws. The tests
    // replace it between calls while the operations object stays the same.
    std::function<std::shared_ptr<ReviewOwner>()> answer;
    std::shared_ptr<ReviewOwner> get(const std::string&) override { return answer(); }
};

TEST(ReviewOperationsLookupTest, MissingOwnersAndForeignVersions) {
    Lookup lookup;
    RosterReviewOperationsV3 operations(lookup);
    const Json request{{"schemaVersion", "3"}, {"importSessionId", SESSION}};

    // A KeyError from the lookup is translated for the caller, and the original exception stays
    // reachable through cause().
    lookup.answer = []() -> std::shared_ptr<ReviewOwner> { throw KeyError(SESSION); };
    // Written out instead of using outcome(), which would drop the cause. FAIL() leaves the test
    // if nothing was thrown.
    try {
        operations.prepare_roster_review(request);
        FAIL();
    } catch (const ReviewError& e) {
        EXPECT_EQ(e.code(), "SESSION_UNAVAILABLE");
        EXPECT_EQ(e.path(), std::nullopt);
        EXPECT_THROW(std::rethrow_exception(e.cause()), KeyError);
    }
    // A null owner counts as missing too, with the same code and no path as for the KeyError.
    lookup.answer = [] { return nullptr; };
    EXPECT_EQ(outcome([&] { operations.prepare_roster_review(request); }), (Outcome{"SESSION_UNAVAILABLE", std::nullopt}));
    // An unrelated failure must not be reported as a missing session, so it passes through with
    // its own type.
    lookup.answer = []() -> std::shared_ptr<ReviewOwner> { throw std::runtime_error("disk"); };
    EXPECT_THROW(operations.prepare_roster_review(request), std::runtime_error);

    // The request itself says version "3"; the mismatch lies in the owner. The error therefore has
    // no path, whereas a wrong version in the request points to /schemaVersion.
    auto old = std::make_shared<FakeOwner>(SESSION, "2");
    lookup.answer = [&] { return old; };
    EXPECT_EQ(outcome([&] { operations.prepare_roster_review(request); }),
              (Outcome{"UNSUPPORTED_TRANSPORT_VERSION", std::nullopt}));
    EXPECT_EQ(outcome([&] { operations.confirm_roster_review(confirm_request()); }),
              (Outcome{"UNSUPPORTED_TRANSPORT_VERSION", std::nullopt}));
    // The version is compared before the work is handed over, so neither prepare nor confirm
    // reached the old owner.
    EXPECT_TRUE(old->calls.empty());
}

TEST(ReviewStoreTest, IdleLimitAndBound) {
    double now = 0;
    // The settings are the idle limit in seconds, the largest number of sessions and the clock;
    // std::nullopt switches a limit off. The clock reads now by reference, so later assignments to
    // it move the store's time.
    RosterReviewSessionStoreV3 idle({10.0, std::nullopt, [&] { return now; }});
    auto a = std::make_shared<FakeOwner>(SESSION);
    EXPECT_EQ(idle.add(a), SESSION);
    now = 10;
    EXPECT_EQ(idle.get(SESSION), a);  // used exactly the limit ago: kept
    now = 20;
    EXPECT_EQ(idle.get(SESSION), a);  // fetched at 10
    // The last fetch was at 20, so the session has been idle for 10.5 seconds, past the limit of
    // 10. The fetch at 20 had worked because the one at 10 restarted the count.
    now = 30.5;
    EXPECT_EQ(outcome([&] { idle.get(SESSION); }), (Outcome{"SESSION_UNAVAILABLE", std::nullopt}));

    RosterReviewSessionStoreV3 bounded({std::nullopt, 2, [&] { return now; }});
    // Builds an id from eight equal characters and a fixed tail. The letters used are a to f,
    // which keeps the ids hexadecimal.
    auto owner = [](char c) { return std::make_shared<FakeOwner>(std::string(8, c) + "-d9cb-469f-a165-70867728950e"); };
    auto A = owner('a'), B = owner('b'), C = owner('c');
    bounded.add(A);
    bounded.add(B);
    // The third session exceeds the bound of two, and the one unused for longest, A, has to go.
    bounded.add(C);
    EXPECT_EQ(outcome([&] { bounded.get(A->session_id()); }).first, "SESSION_UNAVAILABLE");
    EXPECT_EQ(bounded.get(B->session_id()), B);

    RosterReviewSessionStoreV3 touched({std::nullopt, 2, [&] { return now; }});
    touched.add(A);
    touched.add(B);
    // Fetching A makes B the one unused for longest, so adding C now drops B. Without this line A
    // would go, as in the store above.
    touched.get(A->session_id());
    touched.add(C);
    EXPECT_EQ(touched.get(A->session_id()), A);
    EXPECT_EQ(outcome([&] { touched.get(B->session_id()); }).first, "SESSION_UNAVAILABLE");

    // No limits: nothing is forgotten; adding twice leaves one entry.
    RosterReviewSessionStoreV3 plain({std::nullopt, std::nullopt, [&] { return now; }});
    // These owners are held by the store alone. The one for 'a' has the same id as A and is
    // replaced when A is added below, which the last comparison of pointers confirms.
    for (char c = 'a'; c <= 'f'; ++c) plain.add(owner(c));
    now = 1e9;
    EXPECT_EQ(plain.add(A), plain.add(A));
    EXPECT_EQ(plain.get(owner('b')->session_id())->session_id(), owner('b')->session_id());
    EXPECT_EQ(plain.get(A->session_id()), A);
}

TEST(ReviewStoreTest, HostLimitsAreSettings) {
    // The stand-in host passes its settings: two hours idle, eight sessions.
    double now = 0;
    RosterReviewSessionStoreV3 host({IMPORT_SESSION_IDLE_SECONDS, MAX_IMPORT_SESSIONS, [&] { return now; }});
    std::vector<std::shared_ptr<FakeOwner>> owners;
    // Nine sessions go into a store for eight, so the first is dropped and the second is still
    // there.
    for (int i = 0; i < 9; ++i) {
        char id[40];
        // The index is padded to eight hexadecimal digits, so 8 gives 00000008. The id takes 36
        // characters and a terminator, which fits the buffer of 40.
        std::snprintf(id, sizeof id, "%08x-d9cb-469f-a165-70867728950e", i);
        owners.push_back(std::make_shared<FakeOwner>(id));
        host.add(owners.back());
    }
    EXPECT_EQ(outcome([&] { host.get(owners[0]->session_id()); }).first, "SESSION_UNAVAILABLE");
    EXPECT_EQ(host.get(owners[1]->session_id()), owners[1]);
    now = 7200;
    EXPECT_EQ(host.get(owners[8]->session_id()), owners[8]);
    // Session 2 was last used at 0 and is now a quarter of a second past the limit. Session 8
    // would not do here, because the fetch at 7200 restarted its idle time.
    now = 7200.25;
    EXPECT_EQ(outcome([&] { host.get(owners[2]->session_id()); }).first, "SESSION_UNAVAILABLE");
}

}  // namespace
}  // namespace leafmill::v11
