/*
 * Drives a roster review session from its construction to the confirmed roster and checks codes,
 * paths, revisions and JSON at each stage. Most tests share a fixture that turns a small list of
 * paragraphs into a source, extracts its candidates and gives both to a session whose analyzer is
 * counted and can be replaced. The road through a session is prepare, then detail or preview, then
 * confirm, and each of the last three must carry a context that still matches the session.
 * Invalidations, replacements and a successful confirm move the revision counters, which makes
 * contexts taken earlier stale. The last two tests do without the fixture: one runs the built-in
 * analysis, the other goes through the store and the JSON operations.
 */
#include "app/leafmill/v11/review.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <functional>

namespace leafmill::v11 {
namespace {

using Outcome = std::pair<std::string, std::optional<std::string>>;

// Reduces a call to the code and path of its ReviewError, so that success and failure fit the same
// table: a call that returns gives a pair without a path. Exceptions of other types are not caught
// here and fail the test.
Outcome outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const ReviewError& e) {
        return {e.code(), e.path()};
    }
    return {"", std::nullopt};
}

// Used where a plain exception, not a ReviewError, is expected. A ReviewError comes back with the
// prefix "review error", so it cannot pass for the expected text.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ReviewError& e) {
        return "review error " + e.code();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Lower-case UUID of version 4: the third group starts with 4. The session accepts this form, and
// the refused ids below each depart from it in one way.
const std::string SESSION = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds one paragraph per text. Ids given in the list replace the default "irb:<index>" by
// position, and a shorter list leaves the remaining paragraphs with the default. The token tells
// apart two sources with the same text: candidates taken under one token are refused with a source
// made under another.
std::shared_ptr<const PreparedSource> word_script(const std::vector<std::string>& texts, const std::string& token = "tok",
                                                  std::vector<std::string> ids = {}) {
    std::vector<docx::IRParagraph> blocks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        docx::IRParagraph p{};
        p.id = i < ids.size() ? ids[i] : "irb:" + std::to_string(i);
        p.ordinal = static_cast<std::int64_t>(i);
        p.text = texts[i];
        // XPath positions count from 1 while ordinals and block ids count from 0, so text 0 gets
        // w:p[1].
        p.source_locator = docx::SourceLocator{"word/document.xml", "/w:body/w:p[" + std::to_string(i + 1) + "]"};
        blocks.push_back(std::move(p));
    }
    auto document =
        std::make_shared<const docx::DocumentIR>(docx::DocumentIR{docx::IRSource{"play.docx", 10}, blocks, {}});
    return prepare_source(document, ImportProfile{"docx", Separate{}}, PrepareOptions{token});
}

// A script whose candidates are GHOST (2), HAMLET (2) and OPHELIA (2), in label-key order.
const std::vector<std::string> PLAY{"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.",
                                    "OPHELIA", "Stay.", "GHOST", "Boo.", "GHOST", "Mark me."};

// Reaches the counters, so that the bound can be tested without 2^53 advances.
class Probe : public RosterReviewSessionV3 {
public:
    using RosterReviewSessionV3::RosterReviewSessionV3;
    // Writes both counters directly. Nothing is invalidated and a held preparation stays, unlike
    // with the public operations that move them.
    void set_revisions(std::int64_t candidate, std::int64_t review) {
        _candidate_revision = candidate;
        _review_revision = review;
    }
    bool expired() const { return _expired; }
    bool prepared() const { return _preparation.has_value(); }
    std::int64_t next_manual_sequence() const { return _next_manual_sequence; }
    // Puts another document under the held candidates, which no public
    // operation allows, to reach the preview's own integrity checks.
    void swap_source(SourcePtr source) { _source = std::move(source); }
};

// Metrics keep their default values, so the tests using this depend on the id, the flags and the
// tier alone.
CandidatePlausibilityEvidence evidence(const std::string& id, ReviewTier tier, std::vector<CandidateFlag> flags = {}) {
    return CandidatePlausibilityEvidence{id, std::move(flags), CandidatePlausibilityMetrics{}, std::move(tier)};
}

class ReviewSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<const PreparedSource> source = word_script(PLAY);
    // Must stay below source: members are initialised in order of declaration, and the candidates
    // are extracted from it.
    std::shared_ptr<const CandidateSet> set = extract_candidates(source);
    int analyzer_calls = 0;
    // The analyzer calls this anew at each analysis, so a test may replace it after building the
    // session as long as prepare has not run yet. The ids are looked up in the current set at that
    // moment. HAMLET comes first here although GHOST leads the set, which lets a test tell
    // evidence order from set order.
    std::function<CandidatePlausibilityResult()> result = [this] {
        return CandidatePlausibilityResult{{evidence(id("HAMLET"), "PRIMARY"),
                                            evidence(id("GHOST"), "SUSPICIOUS", {"singleton", "low_frequency"}),
                                            evidence(id("OPHELIA"), "PRIMARY", {"localized"})},
                                           "policy-7"};
    };

    // Covers whatever set is current with one entry per candidate. Tests that swap the script need
    // this, because evidence that leaves out or adds a candidate counts as a failed analysis.
    CandidatePlausibilityResult all_primary() const {
        CandidatePlausibilityResult out{{}, "p"};
        for (const auto& c : set->candidates) out.evidence.push_back(evidence(c.id, "PRIMARY"));
        return out;
    }

    // Searches the current set, so an id fetched before a test replaces the set belongs to the
    // earlier candidates.
    std::string id(const char* key) const {
        for (const auto& c : set->candidates)
            if (c.label_key == text::to_u32(key)) return c.id;
        return "(none)";
    }

    ReviewSessionOptions options() {
        ReviewSessionOptions o;
        o.session_id = SESSION;
        // Captures the fixture and not the result, so the counter and the current answer are read
        // when prepare runs. The session must therefore not be prepared after the fixture is gone.
        o.analyzer = [this](const SourcePtr&, const CandidateSetPtr&, const std::optional<ScriptContext>&) {
            ++analyzer_calls;
            return result();
        };
        return o;
    }
    // Takes source and set as they are at the call. A test with its own script has to assign both
    // before it asks for a session.
    std::shared_ptr<Probe> session() { return std::make_shared<Probe>(source, set, options()); }

    // HAMLET and OPHELIA name their candidates as origin. GHOST has none and so counts as a manual
    // character, and the spaces around its name let a test see that the stored form is trimmed.
    std::vector<DraftCharacter> characters() const {
        return {{"h", U"HAMLET", {}, id("HAMLET")}, {"o", U"OPHELIA", {}, id("OPHELIA")}, {"g", U" GHOST ", {}}};
    }
    // The last value of each entry refers to a key in characters(); change both together, or
    // confirm reports an unknown character key.
    std::vector<DraftDisposition> dispositions() const {
        return {{id("GHOST"), "character", "g"}, {id("HAMLET"), "character", "h"}, {id("OPHELIA"), "character", "o"}};
    }
};

TEST_F(ReviewSessionTest, NewReviewAndSessionIds) {
    auto review = session();
    EXPECT_EQ(review->session_id(), SESSION);
    EXPECT_EQ(review->roster_transport_version(), "3");
    EXPECT_EQ(review->_context(), (ReviewContext{SESSION, 1, 1}));
    EXPECT_EQ(review->_context().to_dict().dump(),
              R"({"importSessionId":")" + SESSION + R"(","candidateRevision":1,"reviewRevision":1})");
    EXPECT_EQ(review->next_manual_sequence(), 1);
    EXPECT_FALSE(review->prepared());
    EXPECT_FALSE(review->expired());
    EXPECT_EQ(review->confirmed_roster(), nullptr);

    // Session a is given no id and still has one that fits the session pattern, and the two
    // sessions never share an id.
    RosterReviewSessionV3 a(source, set), b(source, set, ReviewSessionOptions{std::nullopt, ""});
    EXPECT_TRUE(matches(Pattern::session, a.session_id()));
    EXPECT_TRUE(matches(Pattern::session, b.session_id()));
    EXPECT_NE(a.session_id(), b.session_id());

    // In turn: upper-case digits, version 1 in place of 4, braces, and a trailing line feed. The
    // last one shows that the pattern has to match the whole text, since some regular expression
    // engines let an end anchor match before a final line feed.
    for (const char* bad : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-169f-a165-70867728950e",
                            "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950e\n"}) {
        EXPECT_EQ(outcome([&] { RosterReviewSessionV3(source, set, ReviewSessionOptions{std::nullopt, bad}); }),
                  (Outcome{"MALFORMED_REQUEST", "/importSessionId"}))
            << bad;
    }
}

TEST_F(ReviewSessionTest, ForeignCandidatesFailConstructionWithTheirCause) {
    // Same paragraphs, other token: the texts agree, so only the link between candidates and
    // source can make the constructor fail.
    auto other = extract_candidates(word_script(PLAY, "other-token"));
    try {
        RosterReviewSessionV3 review(source, other);
        FAIL();
    } catch (const ReviewError& e) {
        EXPECT_EQ(e.code(), "PROVENANCE_INTEGRITY_FAILED");
        EXPECT_EQ(e.path(), std::nullopt);
        ASSERT_TRUE(e.cause());
        // The error code is what a client sees. The exception underneath must survive as the
        // cause, so that the reason for the mismatch is not lost.
        EXPECT_THROW(std::rethrow_exception(e.cause()), std::invalid_argument);
    }
    // A bad script is an error of the calling code and comes as a plain exception without a review
    // code. Case counts: "LATIN" is accepted further down.
    EXPECT_EQ(message_of([&] { RosterReviewSessionV3(source, set, ReviewSessionOptions{"latin"}); }),
              "invalid script context");
}

TEST_F(ReviewSessionTest, ScriptContextAndInvalidations) {
    auto review = session();
    EXPECT_EQ(message_of([&] { review->change_script_context("latin"); }), "invalid script context");
    review->change_script_context(std::nullopt);  // the current value: nothing changes
    EXPECT_EQ(review->_context(), (ReviewContext{SESSION, 1, 1}));
    // Another script leaves the candidates as they are, so only the review revision moves: (1,1)
    // becomes (1,2).
    review->change_script_context("HAN");
    EXPECT_EQ(review->_context(), (ReviewContext{SESSION, 1, 2}));

    review->prepare();
    // Taken at review revision 2. The next change moves the session to 3, after which this context
    // must be refused even though its session id and candidate revision still match.
    ReviewContext held = review->_context();
    review->change_script_context(std::nullopt);
    EXPECT_EQ(review->_context(), (ReviewContext{SESSION, 1, 3}));
    EXPECT_EQ(outcome([&] { review->detail(held, id("HAMLET"), 0); }), (Outcome{"STALE_REVIEW", std::nullopt}));

    review->prepare();
    // Raises both revisions, (1,3) to (2,4), and drops the preparation. A request with the current
    // context then passes the context checks and fails on readiness instead.
    review->invalidate_candidate_set();
    EXPECT_FALSE(review->prepared());
    EXPECT_EQ(review->_context(), (ReviewContext{SESSION, 2, 4}));
    EXPECT_EQ(outcome([&] { review->detail(review->_context(), id("HAMLET"), 0); }),
              (Outcome{"REVIEW_NOT_READY", std::nullopt}));
    // Together these two calls add one to the candidate revision and two to the review revision:
    // (2,4) becomes (3,6).
    review->invalidate_for_import_language_change();
    review->invalidate_plausibility();
    EXPECT_EQ(review->_context(), (ReviewContext{SESSION, 3, 6}));
}

TEST_F(ReviewSessionTest, RequestChecksInOrder) {
    auto review = session();
    review->prepare();
    struct Case {
        const char* name;
        ReviewContext context;
        const char* code;
    };
    // Each of the first two cases also contains the faults of the cases after it, so the code
    // returned shows the order of the checks: session, candidate revision, review revision. The
    // value 9 lies ahead of the session's 1, which shows that a revision from the future is stale
    // as well.
    const std::vector<Case> cases{
        {"other session, stale revisions", {"1f8fad5b-d9cb-469f-a165-70867728950e", 9, 9}, "SESSION_UNAVAILABLE"},
        {"stale candidate and review revisions", {SESSION, 9, 9}, "STALE_CANDIDATE_SET"},
        {"stale review revision", {SESSION, 1, 9}, "STALE_REVIEW"},
        {"current", {SESSION, 1, 1}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { review->detail(c.context, id("HAMLET"), 0); }).first, c.code) << c.name;
}

TEST_F(ReviewSessionTest, RevisionBoundExpiresTheReview) {
    auto review = session();
    // One step below the bound. The first advance lands on the bound and succeeds; the second
    // would pass it, so it fails, expires the session and leaves the counter where it was.
    review->set_revisions(1, MAX_SAFE_INTEGER - 1);
    review->invalidate_plausibility();
    EXPECT_EQ(review->_context().review_revision, MAX_SAFE_INTEGER);
    EXPECT_EQ(outcome([&] { review->invalidate_plausibility(); }), (Outcome{"SESSION_UNAVAILABLE", std::nullopt}));
    EXPECT_TRUE(review->expired());
    EXPECT_EQ(review->_context().review_revision, MAX_SAFE_INTEGER);
    EXPECT_EQ(outcome([&] { review->prepare(); }).first, "SESSION_UNAVAILABLE");
    EXPECT_EQ(outcome([&] { review->change_script_context("HAN"); }).first, "SESSION_UNAVAILABLE");
    // A fresh source reopens a confirmed review, but it must not revive an expired one, so the
    // same call with the same flag is refused here.
    auto fresh = word_script(PLAY, "fresh");
    EXPECT_EQ(outcome([&] {
                  review->replace_candidates(fresh, extract_candidates(fresh), std::nullopt, nullptr, true);
              }).first,
              "SESSION_UNAVAILABLE");
    EXPECT_EQ(outcome([&] { review->detail(review->_context(), id("HAMLET"), 0); }).first, "SESSION_UNAVAILABLE");
    EXPECT_EQ(review->confirmed_roster(), nullptr);  // still answers

    // The candidate revision has its own bound.
    auto other = session();
    // The review counter still has room for five steps, so the failure comes from the candidate
    // counter. The review counter must come out unchanged: a refused advance may not move one of
    // the two alone.
    other->set_revisions(MAX_SAFE_INTEGER, MAX_SAFE_INTEGER - 5);
    EXPECT_EQ(outcome([&] { other->invalidate_candidate_set(); }).first, "SESSION_UNAVAILABLE");
    EXPECT_EQ(other->_context().review_revision, MAX_SAFE_INTEGER - 5);
}

TEST_F(ReviewSessionTest, PrepareGroupsCachesAndShowsTheCurrentContext) {
    auto review = session();
    Json first = review->prepare();
    // Answered from the held preparation: the analyzer count stays at 1 and the JSON is equal.
    Json second = review->prepare();
    EXPECT_EQ(analyzer_calls, 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["context"], review->_context().to_dict());
    EXPECT_EQ(first["candidateSetVersion"], "3");
    EXPECT_EQ(first["plausibility"].dump(), R"({"status":"available","policyRevision":"policy-7"})");
    EXPECT_EQ(first["candidateCount"], 3);
    ASSERT_EQ(first["groups"].size(), 3u);
    // Collects the keys by iteration because their order in the output is part of what is checked,
    // which lookups by name would not show.
    std::vector<std::string> order;
    for (auto it = first.begin(); it != first.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"schemaVersion", "context", "candidateSetVersion", "plausibility",
                                               "candidateCount", "groups"}));
    const Json& recognized = first["groups"][0];
    EXPECT_EQ(recognized["group"], "RECOGNIZED");
    EXPECT_EQ(recognized["suggestedAction"], "INCLUDE");
    EXPECT_EQ(recognized["candidateCount"], 2);
    EXPECT_EQ(recognized["candidates"][0]["candidateId"], id("HAMLET"));  // evidence order, not re-sorted
    // OPHELIA's flag "localized" appears as the reason code LOCALIZED. Flags are internal names
    // and are translated before they reach the answer.
    EXPECT_EQ(recognized["candidates"][1]["reasonCodes"], Json::parse(R"(["LOCALIZED"])"));
    EXPECT_EQ(first["groups"][1]["group"], "NEEDS_REVIEW");
    // A group without candidates is still listed with a count of 0, so a client can rely on three
    // groups after a successful analysis.
    EXPECT_EQ(first["groups"][1]["candidateCount"], 0);
    EXPECT_EQ(first["groups"][1]["candidates"], Json::array());
    const Json& other = first["groups"][2];
    EXPECT_EQ(other["group"], "OTHER_LABELS");
    EXPECT_EQ(other["suggestedAction"], "EXCLUDE");
    const Json& ghost = other["candidates"][0];
    // GHOST carries two flags, "singleton" and "low_frequency", but the answer shows one reason
    // code for them.
    EXPECT_EQ(ghost["reasonCodes"], Json::parse(R"(["SINGLETON"])"));
    EXPECT_EQ(ghost["labelKey"], "GHOST");
    EXPECT_EQ(ghost["occurrenceCount"], 2);
    EXPECT_EQ(ghost["detailAvailability"], "available");
    // The key has to be present and its value null; leaving the key out would be another answer
    // for the client.
    EXPECT_TRUE(ghost.contains("mergeSuggestion"));
    EXPECT_TRUE(ghost["mergeSuggestion"].is_null());
    EXPECT_EQ(ghost["headerExamples"].size(), 1u);  // both occurrences read "GHOST"

    // Invalidation drops the cache; a further prepare analyses again.
    review->invalidate_plausibility();
    Json third = review->prepare();
    EXPECT_EQ(analyzer_calls, 2);
    EXPECT_EQ(third["context"]["reviewRevision"], 2);
}

TEST_F(ReviewSessionTest, FailedAnalysesFallBackToOneNeutralGroup) {
    struct Case {
        const char* name;
        std::function<CandidatePlausibilityResult()> result;
    };
    // Returns a function that owns copies of the evidence and policy. They are captured by value
    // because the arguments are gone by the time the analyzer runs.
    auto all = [this](std::vector<CandidatePlausibilityEvidence> e, std::string policy = "p") {
        return [e, policy] { return CandidatePlausibilityResult{e, policy}; };
    };
    // Each evidence list is wrong in one respect only. The list with a repeated candidate still
    // names all three, and the one with an unknown candidate also covers all three, so checking
    // coverage alone would accept both. The shorter list has no wrong entry but lacks OPHELIA.
    const std::vector<Case> cases{
        {"analyzer raises", [] () -> CandidatePlausibilityResult { throw std::runtime_error("boom"); }},
        {"candidate twice",
         all({evidence(id("HAMLET"), "PRIMARY"), evidence(id("HAMLET"), "PRIMARY"), evidence(id("GHOST"), "PRIMARY"),
              evidence(id("OPHELIA"), "PRIMARY")})},
        {"candidate left out", all({evidence(id("HAMLET"), "PRIMARY"), evidence(id("GHOST"), "PRIMARY")})},
        {"unknown candidate",
         all({evidence(id("HAMLET"), "PRIMARY"), evidence(id("GHOST"), "PRIMARY"), evidence(id("OPHELIA"), "PRIMARY"),
              evidence("cand3:x", "PRIMARY")})},
        {"empty policy revision",
         all({evidence(id("HAMLET"), "PRIMARY"), evidence(id("GHOST"), "PRIMARY"), evidence(id("OPHELIA"), "PRIMARY")},
             "")},
        {"unknown tier",
         all({evidence(id("HAMLET"), "NEUTRAL"), evidence(id("GHOST"), "PRIMARY"), evidence(id("OPHELIA"), "PRIMARY")})},
        {"flag without a reason code",
         all({evidence(id("HAMLET"), "PRIMARY", {"sparkly"}), evidence(id("GHOST"), "PRIMARY"),
              evidence(id("OPHELIA"), "PRIMARY")})},
    };
    for (const auto& c : cases) {
        result = c.result;
        analyzer_calls = 0;
        auto review = session();
        Json answer = review->prepare();
        // The policy revision is null even where the analyzer did supply one, because none of its
        // answer is used after a failure.
        EXPECT_EQ(answer["plausibility"].dump(), R"({"status":"analysis_failed","policyRevision":null})") << c.name;
        ASSERT_EQ(answer["groups"].size(), 1u) << c.name;
        const Json& neutral = answer["groups"][0];
        EXPECT_EQ(neutral["group"], "NEUTRAL");
        EXPECT_EQ(neutral["suggestedAction"], "REVIEW");
        ASSERT_EQ(neutral["candidates"].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // The neutral group follows the candidate set, GHOST first, and not the evidence, and
            // it holds all three candidates. A failed analysis thus costs the grouping but hides
            // no candidate from the user.
            EXPECT_EQ(neutral["candidates"][i]["candidateId"], set->candidates[i].id) << c.name;
            EXPECT_EQ(neutral["candidates"][i]["reasonCodes"], Json::array()) << c.name;
        }
        review->prepare();
        EXPECT_EQ(analyzer_calls, 1) << c.name << ": a failed analysis is cached too";
    }
}

TEST_F(ReviewSessionTest, HeaderExamplesShowTwoDistinctLabels) {
    Candidate c{"cand3:x", U"A", U"A", {}};
    for (const char32_t* label : {U"A", U"A", U"B", U"C"}) {
        // Copies a real occurrence to have complete provenance, then changes only the id and the
        // label.
        Occurrence o = set->candidates[0].occurrences[0];
        o.id = "occ" + std::to_string(c.occurrences.size());
        o.observed_label = label;
        c.occurrences.push_back(o);
    }
    Json examples = _examples(c);
    ASSERT_EQ(examples.size(), 2u);
    EXPECT_EQ(examples[0].dump(), R"({"occurrenceId":"occ0","occurrenceIndex":0,"rawHeaderPreview":"A","truncated":false})");
    // The labels are A, A, B, C. Occurrence 0 gives A, occurrence 1 repeats it and is passed over,
    // occurrence 2 gives B, and C is beyond the limit of two. The index points into the full list
    // of occurrences, so the second example has 2 and not 1.
    EXPECT_EQ(examples[1]["occurrenceIndex"], 2);

    // At 120 characters the label fits; at 121 it is cut to 120 and marked. The character used
    // takes three bytes in UTF-8, so the test would notice a limit that counted bytes, which would
    // stop after 40.
    for (std::size_t length : {120u, 121u}) {
        Candidate one{"cand3:y", U"x", U"x", {c.occurrences[0]}};
        one.occurrences[0].observed_label = std::u32string(length, U'\u4e00');
        Json e = _examples(one)[0];
        EXPECT_EQ(text::to_u32(e["rawHeaderPreview"].get<std::string>()).size(), 120u);
        EXPECT_EQ(e["truncated"], length > 120);
    }
}

TEST_F(ReviewSessionTest, DetailPagesWalkTheOccurrences) {
    std::vector<std::string> texts;
    for (int i = 0; i < 45; ++i) {
        texts.push_back("HAMLET");
        texts.push_back("Line " + std::to_string(i) + ".");
    }
    // Source, set and result are all replaced before session(). The default result names three
    // candidates, and this script yields only HAMLET.
    source = word_script(texts);
    set = extract_candidates(source);
    ASSERT_EQ(set->candidates.size(), 1u);
    ASSERT_EQ(set->candidates[0].occurrences.size(), 45u);
    result = [this] { return CandidatePlausibilityResult{{evidence(set->candidates[0].id, "PRIMARY")}, "p"}; };
    auto review = session();
    const std::string hamlet = set->candidates[0].id;
    EXPECT_EQ(outcome([&] { review->detail(review->_context(), hamlet, 0); }).first, "REVIEW_NOT_READY");
    review->prepare();
    auto ctx = review->_context();
    struct Case {
        std::int64_t offset;
        std::size_t rows;
        Json next;
    };
    // Pages hold up to 20 of the 45 occurrences. From 20 the next offset is 40; from 40 five rows
    // remain and the next offset is null. Offset 7 leads to 27, so an offset need not be a
    // multiple of the page size.
    for (const auto& c : std::vector<Case>{{0, 20, 20}, {20, 20, 40}, {40, 5, nullptr}, {7, 20, 27}}) {
        Json page = review->detail(ctx, hamlet, c.offset);
        EXPECT_EQ(page["occurrences"].size(), c.rows) << c.offset;
        EXPECT_EQ(page["nextOffset"], c.next) << c.offset;
        EXPECT_EQ(page["offset"], c.offset);
        EXPECT_EQ(page["occurrences"][0]["occurrenceId"],
                  set->candidates[0].occurrences[static_cast<std::size_t>(c.offset)].id);
    }
    Json page = review->detail(ctx, hamlet, 0);
    EXPECT_EQ(page["context"], ctx.to_dict());
    EXPECT_EQ(page["occurrenceCount"], 45);
    const Json& row = page["occurrences"][0];
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"occurrenceId", "observedLabel", "baseLabel", "trailing", "source"}));
    EXPECT_EQ(row["source"]["sourceFormat"], "docx");
    EXPECT_EQ(row["source"], std::get<DocxProvenance>(set->candidates[0].occurrences[0].provenance).to_dict());

    // With 45 occurrences the last valid offset is 44, and 45 is refused instead of giving an
    // empty page. The request after it has an unknown candidate and a bad offset, and the
    // candidate is reported first.
    EXPECT_EQ(outcome([&] { review->detail(ctx, hamlet, 45); }), (Outcome{"INVALID_DETAIL_OFFSET", "/offset"}));
    EXPECT_EQ(outcome([&] { review->detail(ctx, "cand3:" + std::string(64, '0'), 99); }),
              (Outcome{"UNKNOWN_CANDIDATE_ID", "/candidateId"}));
}

TEST_F(ReviewSessionTest, PreviewWindowsAroundTheTarget) {
    std::vector<std::string> texts;
    // HAMLET stands in each odd paragraph from 1 to 19, which gives ten occurrences: occurrence i
    // is in paragraph 2i + 1.
    for (int i = 0; i < 20; ++i) texts.push_back(i % 2 == 0 ? "He speaks a line here." : "HAMLET");
    texts[0] = "A prologue is spoken.";
    source = word_script(texts);
    set = extract_candidates(source);
    result = [this] { return all_primary(); };
    const std::string hamlet = id("HAMLET");
    // Points into the current set, so set must not be assigned again while found or occurrences is
    // in use.
    const Candidate* found = nullptr;
    for (const auto& c : set->candidates)
        if (c.id == hamlet) found = &c;
    ASSERT_NE(found, nullptr);
    const auto& occurrences = found->occurrences;
    ASSERT_EQ(occurrences.size(), 10u);
    auto review = session();
    review->prepare();
    auto ctx = review->_context();

    Json first = review->preview(ctx, hamlet, 0);  // paragraph 1
    EXPECT_EQ(first["targetBlockId"], "irb:1");
    // The window takes up to four paragraphs on each side of the target and is clipped to the
    // document. Target 1 has one before it and four after it, which makes blocks 0 to 5.
    ASSERT_EQ(first["blocks"].size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(first["blocks"][i]["blockId"], "irb:" + std::to_string(i));
        EXPECT_EQ(first["blocks"][i]["isTarget"], i == 1);
    }
    EXPECT_TRUE(first["previousOccurrenceIndex"].is_null());
    EXPECT_EQ(first["nextOccurrenceIndex"], 1);
    auto last_index = static_cast<std::int64_t>(occurrences.size()) - 1;
    Json last = review->preview(ctx, hamlet, last_index);  // paragraph 19, the last
    // Target 19 is the last paragraph: four before it, none after, so the target is the fifth
    // block.
    EXPECT_EQ(last["blocks"].size(), 5u);
    EXPECT_EQ(last["blocks"][4]["isTarget"], true);
    EXPECT_TRUE(last["nextOccurrenceIndex"].is_null());
    EXPECT_EQ(last["previousOccurrenceIndex"], last_index - 1);
    // The code is the one detail uses for a bad offset; the path tells the client which field was
    // wrong.
    EXPECT_EQ(outcome([&] { review->preview(ctx, hamlet, last_index + 1); }),
              (Outcome{"INVALID_DETAIL_OFFSET", "/occurrenceIndex"}));
}

TEST_F(ReviewSessionTest, PreviewRefusesParagraphsMissingOrRepeated) {
    auto review = session();
    review->prepare();
    const std::string ghost = id("GHOST");  // first occurrence in irb:8
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        const char* code;
    };
    // Gives each paragraph its default id and then renames one, so a case differs from the normal
    // script in a single id.
    auto ids = [](std::size_t renamed, const std::string& to) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < PLAY.size(); ++i) out.push_back("irb:" + std::to_string(i));
        out[renamed] = to;
        return out;
    };
    // GHOST's first occurrence belongs to paragraph 8, whose window runs from 4 to 11. A second
    // "irb:8" at 11 lies inside it and is refused. With "irb:8" at 3 the target becomes paragraph
    // 3, its window ends at 7, and the repeat at 8 is not seen.
    const std::vector<Case> cases{
        {"target paragraph missing", ids(8, "irb:x"), "PROVENANCE_INTEGRITY_FAILED"},
        {"target id repeated in the window", ids(11, "irb:8"), "PROVENANCE_INTEGRITY_FAILED"},
        {"an earlier paragraph with the id", ids(3, "irb:8"), ""},  // the first match is taken as the target
    };
    for (const auto& c : cases) {
        // Only the source is exchanged. The session keeps its preparation and revisions, so the
        // preview gets past the context and readiness checks and reaches the paragraphs.
        review->swap_source(word_script(PLAY, "tok", c.ids));
        EXPECT_EQ(outcome([&] { review->preview(review->_context(), ghost, 0); }).first, c.code) << c.name;
    }
}

TEST_F(ReviewSessionTest, ConfirmTurnsABrokenSourceIntoAnIntegrityFailure) {
    auto review = session();
    review->prepare();
    auto before = review->_context();
    review->swap_source(word_script(PLAY, "another-token"));  // the candidates no longer belong to it
    try {
        // The context is current and the decisions are valid, so the exchanged source is all that
        // can make this fail.
        review->confirm(before, characters(), dispositions());
        FAIL();
    } catch (const ReviewError& e) {
        EXPECT_EQ(e.code(), "PROVENANCE_INTEGRITY_FAILED");
        EXPECT_EQ(e.path(), std::nullopt);
        ASSERT_TRUE(e.cause());
        EXPECT_THROW(std::rethrow_exception(e.cause()), std::invalid_argument);
    }
    EXPECT_EQ(review->_context(), before);  // nothing changed
    EXPECT_TRUE(review->prepared());
    EXPECT_EQ(review->confirmed_roster(), nullptr);
    // The characters include a manual one, yet a refused confirm must not use up its number.
    EXPECT_EQ(review->next_manual_sequence(), 1);
}

TEST_F(ReviewSessionTest, ConfirmStoresTheRosterAndClosesTheReview) {
    auto review = session();
    EXPECT_EQ(outcome([&] { review->confirm(review->_context(), characters(), dispositions()); }).first,
              "REVIEW_NOT_READY");
    review->prepare();
    auto ctx = review->_context();
    // A context error wins over a decision error.
    EXPECT_EQ(outcome([&] { review->confirm({SESSION, 1, 7}, characters(), {}); }).first, "STALE_REVIEW");
    Json answer = review->confirm(ctx, characters(), dispositions());
    // The answer repeats the context that was accepted, (1,1), although the session itself has
    // moved on to (1,2) by then.
    EXPECT_EQ(answer.dump(), R"({"schemaVersion":"3","acceptedContext":)" + ctx.to_dict().dump() +
                                 R"(,"status":"confirmed"})");
    auto roster = review->confirmed_roster();
    ASSERT_NE(roster, nullptr);
    EXPECT_EQ(review->next_manual_sequence(), 2);  // one manual character
    // Confirming advances the review revision, so sending the same confirmation twice cannot
    // succeed: the second one below is stale.
    EXPECT_EQ(review->_context(), (ReviewContext{SESSION, 1, 2}));
    EXPECT_FALSE(review->prepared());
    for (const auto& c : roster->characters) {
        if (!c.candidate_id) {
            EXPECT_EQ(c.display_name, U"GHOST");  // canonical form stored
        }
    }

    EXPECT_EQ(outcome([&] { review->confirm(ctx, characters(), dispositions()); }).first, "STALE_REVIEW");
    // Even the current context is refused after confirmation, and as stale. REVIEW_NOT_READY would
    // tell the client to prepare again, which a confirmed review does not allow.
    EXPECT_EQ(outcome([&] { review->detail(review->_context(), id("HAMLET"), 0); }).first, "STALE_REVIEW");
    EXPECT_EQ(outcome([&] { review->prepare(); }).first, "REVIEW_ALREADY_CONFIRMED");
    EXPECT_EQ(outcome([&] { review->invalidate_plausibility(); }).first, "REVIEW_ALREADY_CONFIRMED");
    // The script is already nullopt, so this would change nothing in an open review. The refusal
    // shows that the confirmed state is checked before the values are compared.
    EXPECT_EQ(outcome([&] { review->change_script_context(std::nullopt); }).first, "REVIEW_ALREADY_CONFIRMED");
    EXPECT_EQ(outcome([&] { review->replace_candidates(source, set, std::nullopt); }).first,
              "REVIEW_ALREADY_CONFIRMED");
    EXPECT_EQ(review->confirmed_roster(), roster);

    // Only a fresh source generation reopens it; the manual numbering goes on.
    EXPECT_EQ(message_of([&] { review->replace_candidates(source, set, std::nullopt, nullptr, true); }),
              "replacement requires a fresh source generation");
    auto fresh = word_script(PLAY, "fresh");
    auto fresh_set = extract_candidates(fresh);
    review->replace_candidates(fresh, fresh_set, std::nullopt, nullptr, true);
    EXPECT_EQ(review->confirmed_roster(), nullptr);
    // Both revisions advance, (1,2) to (2,3), so no context from the confirmed round fits the
    // reopened review.
    EXPECT_EQ(review->_context(), (ReviewContext{SESSION, 2, 3}));
    EXPECT_EQ(review->next_manual_sequence(), 2);
    set = fresh_set;  // the analyzer answers for the new candidates
    EXPECT_EQ(review->prepare()["plausibility"]["status"], "available");
}

TEST_F(ReviewSessionTest, ConfirmWithoutCharactersKeepsTheManualSequence) {
    auto review = session();
    review->prepare();
    // Every candidate excluded and no characters: accepted, no manual character.
    std::vector<DraftDisposition> none{{id("GHOST"), "excluded"}, {id("HAMLET"), "unresolved"},
                                       {id("OPHELIA"), "excluded"}};
    // An unresolved candidate counts as decided for completeness: HAMLET needs no character, but
    // it does need its entry in the list.
    review->confirm(review->_context(), {}, none);
    EXPECT_EQ(review->next_manual_sequence(), 1);
    EXPECT_TRUE(review->confirmed_roster()->characters.empty());
}

struct DecisionCase {
    const char* name;
    std::vector<DraftCharacter> characters;
    std::vector<DraftDisposition> dispositions;
    Outcome expected;
};

TEST_F(ReviewSessionTest, CanonicalDecisionsReportTheMostImportantError) {
    const std::string g = id("GHOST"), h = id("HAMLET"), o = id("OPHELIA");
    const std::string unknown = "cand3:" + std::string(64, '0');
    const DraftCharacter H{"h", U"HAMLET", {}, h}, O{"o", U"OPHELIA", {}, o}, G{"g", U"GHOST", {}};
    // Listed by label key, so index 0 is GHOST, 1 HAMLET and 2 OPHELIA. The expected paths below
    // depend on these positions.
    const std::vector<DraftDisposition> all{{g, "character", "g"}, {h, "character", "h"}, {o, "character", "o"}};
    // Eleven entries are needed to reach an index of two digits. The real candidates sit at 0, 1
    // and 3, and the other entries are unknown ids. Paths compare as text, so "/dispositions/10"
    // sorts before "/dispositions/2" and is the one reported. The same unknown id at 2 and 10 also
    // shows that unknown comes before duplicate.
    std::vector<DraftDisposition> many(11, DraftDisposition{g, "excluded"});
    many[0] = {h, "excluded"};
    many[1] = {o, "excluded"};
    for (auto i : {2, 10}) many[static_cast<std::size_t>(i)] = {unknown, "excluded"};
    many[3] = {g, "excluded"};
    for (int i = 4; i < 10; ++i) many[static_cast<std::size_t>(i)] = {"cand3:" + std::string(63, '1') + std::to_string(i % 10), "excluded"};
    // Many cases hold two faults to show which is reported. A repeated disposition beats a
    // left-out one, an unknown character key beats a blank name, and a lost label beats a shared
    // alias. "Ophelia" loses the label OPHELIA because case counts. Aliases are trimmed before
    // they are compared, so " Dane" and "Dane " clash, and the later character gets the path.
    // Merging works in the last case because its one character carries all three labels as display
    // name or alias.
    const std::vector<DecisionCase> cases{
        {"unknown ids compare as text", {}, many, {"UNKNOWN_CANDIDATE_ID", "/dispositions/10/candidateId"}},
        {"character origin sorts before dispositions", {{"h", U"HAMLET", {}, unknown}, O, G},
         {{unknown, "excluded"}, {g, "character", "g"}, {h, "excluded"}, {o, "character", "o"}},
         {"UNKNOWN_CANDIDATE_ID", "/characters/0/origin/candidateId"}},
        {"duplicate before incomplete", {H, O, G}, {{g, "character", "g"}, {g, "character", "g"}, {h, "character", "h"}},
         {"DUPLICATE_DISPOSITION", "/dispositions/1/candidateId"}},
        {"incomplete", {H, O, G}, {{g, "character", "g"}, {h, "character", "h"}},
         {"INCOMPLETE_DISPOSITIONS", "/dispositions"}},
        {"duplicate key", {H, O, G, {"h", U"Other", {}}}, all, {"DUPLICATE_CHARACTER_KEY", "/characters/3/key"}},
        {"unknown character key", {H, O, G}, {{g, "character", "zz"}, {h, "character", "h"}, {o, "character", "o"}},
         {"UNKNOWN_CHARACTER_KEY", "/dispositions/0/characterKey"}},
        {"stage one wins over a bad name", {H, O, {"g", U"   ", {}}}, {{g, "character", "zz"}, {h, "character", "h"}, {o, "character", "o"}},
         {"UNKNOWN_CHARACTER_KEY", "/dispositions/0/characterKey"}},
        {"two characters, one origin", {H, {"h2", U"Prince", {}, h}, O, G}, all, {"ILLEGAL_MERGE", "/characters"}},
        {"origin excluded", {H, O, G}, {{g, "character", "g"}, {h, "excluded"}, {o, "character", "o"}},
         {"ILLEGAL_MERGE", "/characters"}},
        {"blank candidate name", {{"h", U"   ", {}, h}, O, G}, all, {"INVALID_CHARACTER", "/characters/0"}},
        {"alias with a line feed", {H, O, {"g", U"GHOST", {U"a\nb"}}}, all,
         {"MALFORMED_MANUAL_CHARACTER", "/characters/2"}},
        {"alias clash after normalisation", {H, {"o", U"OPHELIA", {U" Dane"}, o}, {"g", U"GHOST", {U"Dane "}}}, all,
         {"ALIAS_OWNERSHIP_CONFLICT", "/characters/2"}},
        {"alias equal to another's display name", {H, {"o", U"OPHELIA", {U"HAMLET"}, o}, G}, all,
         {"ALIAS_OWNERSHIP_CONFLICT", "/characters/1"}},
        {"missing label wins over ownership", {H, {"o", U"Ophelia", {U"HAMLET"}, o}, G}, all,
         {"MISSING_RECOGNITION_LABEL", "/dispositions/2"}},
        {"excluded but named", {H, O, {"g2", U"Spirit", {U"GHOST"}}},
         {{g, "excluded"}, {h, "character", "h"}, {o, "character", "o"}},
         {"EXCLUDED_CHARACTER_CONFLICT", "/dispositions/0"}},
        {"unresolved but named", {H, O, {"g2", U"Spirit", {U"GHOST"}}},
         {{g, "unresolved"}, {h, "character", "h"}, {o, "character", "o"}},
         {"UNRESOLVED_CHARACTER_CONFLICT", "/dispositions/0"}},
        {"merge into one character", {{"h", U"HAMLET", {U"GHOST", U"OPHELIA"}, h}},
         {{g, "character", "h"}, {h, "character", "h"}, {o, "character", "h"}}, {"", std::nullopt}},
    };
    // Called directly and not through confirm, so neither a context nor a preparation plays a part
    // and the decisions alone determine the outcome.
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { _canonical_decisions(*set, c.characters, c.dispositions); }), c.expected) << c.name;

    // Spaces are trimmed first. Of the aliases B, A, B and "HAMLET " the second B is a repeat and
    // the last equals the display name, so A and B remain, in sorted order.
    auto canonical = _canonical_decisions(*set, {{"h", U" HAMLET", {U"B", U"A", U"B", U"HAMLET "}, h}, O, G}, all);
    EXPECT_EQ(canonical[0].display_name, U"HAMLET");
    EXPECT_EQ(canonical[0].aliases, (std::vector<std::u32string>{U"A", U"B"}));
    EXPECT_EQ(canonical[0].candidate_id, h);
}

}  // namespace
}  // namespace leafmill::v11

namespace leafmill::v11 {
namespace {

TEST(ReviewDefaultAnalysisTest, PrepareRunsTheAnalysisWithTheBuildersContext) {
    auto source = word_script(PLAY);
    auto set = extract_candidates(source);
    std::vector<std::optional<ScriptContext>> asked;
    // Captured by reference in the builder below, so each case can choose the context handed back
    // without new options.
    std::optional<ScriptContext> answered;
    ReviewSessionOptions options;
    // No analyzer is set in these options, so prepare runs the built-in analysis and asks
    // evidence_context for its input.
    options.script = "LATIN";
    options.evidence_context = [&](const std::optional<ScriptContext>& script) {
        asked.push_back(script);
        return CandidatePlausibilityContext{12, answered};
    };
    struct Case {
        const char* name;
        std::optional<ScriptContext> answered;
        const char* status;
    };
    // The builder has to answer for the script it was asked about. With the session on LATIN, a
    // HAN context would judge the labels by another script, so the analysis counts as failed.
    for (const auto& c : std::vector<Case>{{"context of the session's script", "LATIN", "available"},
                                           {"context of another script", "HAN", "analysis_failed"}}) {
        answered = c.answered;
        asked.clear();
        RosterReviewSessionV3 review(source, set, options);
        Json answer = review.prepare();
        EXPECT_EQ(asked, (std::vector<std::optional<ScriptContext>>{"LATIN"})) << c.name;
        EXPECT_EQ(answer["plausibility"]["status"], c.status) << c.name;
        // Summed over the groups because their number depends on the outcome. Either way the three
        // candidates must all be listed.
        std::size_t listed = 0;
        for (const auto& g : answer["groups"]) listed += g["candidates"].size();
        EXPECT_EQ(listed, 3u) << c.name;
    }
    answered = "LATIN";
    RosterReviewSessionV3 review(source, set, options);
    // Compared with the default value of the result type, so the test need not be edited when the
    // policy version changes.
    EXPECT_EQ(review.prepare()["plausibility"]["policyRevision"], CandidatePlausibilityResult{}.policy_version);

    // Replacing without a builder leaves the review without one: the Word
    // detector then supplies the context.
    review.invalidate_plausibility();
    // The same source and set are accepted here because this review was never confirmed; the
    // demand for a fresh generation applies to reopening.
    review.replace_candidates(source, set, "LATIN");
    asked.clear();
    // Three groups mean that the analysis succeeded; a failed one would give the single neutral
    // group.
    EXPECT_EQ(review.prepare()["groups"].size(), 3u);
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace leafmill::v11

namespace leafmill::v11 {
namespace {

// One review answered end to end through the JSON operations.
TEST(ReviewJsonRoadTest, PrepareDetailAndConfirmThroughTheStore) {
    auto source = word_script(PLAY);
    auto set = extract_candidates(source);
    // The test keeps its own pointer beside the store's, because the stored roster is read from
    // the session and not from a JSON answer.
    auto review = std::make_shared<RosterReviewSessionV3>(source, set, ReviewSessionOptions{std::nullopt, SESSION});
    RosterReviewSessionStoreV3 store({7200.0, 8});
    // The store hands back the session's own id, and the prepare request below finds the review by
    // it.
    EXPECT_EQ(store.add(review), SESSION);
    RosterReviewOperationsV3 operations(store);

    Json prepared = operations.prepare_roster_review(Json{{"schemaVersion", "3"}, {"importSessionId", SESSION}});
    // Sent back unchanged in each later request, as a client would do. Reading and previewing do
    // not advance the revisions, so it still holds for the confirmation.
    const Json context = prepared["context"];
    EXPECT_EQ(context, (ReviewContext{SESSION, 1, 1}.to_dict()));
    Json detail = operations.get_roster_candidate_detail(
        Json{{"schemaVersion", "3"}, {"context", context}, {"candidateId", set->candidates[0].id}, {"offset", 1}});
    // Candidate 0 is GHOST with two occurrences; starting at offset 1 leaves one.
    EXPECT_EQ(detail["occurrences"].size(), 1u);
    Json preview = operations.get_roster_source_preview(Json{
        {"schemaVersion", "3"}, {"context", context}, {"candidateId", set->candidates[0].id}, {"occurrenceIndex", 0}});
    EXPECT_EQ(preview["targetBlockId"], "irb:8");  // GHOST's first paragraph

    Json characters = Json::array(), dispositions = Json::array();
    for (std::size_t i = 0; i < set->candidates.size(); ++i) {
        const auto& c = set->candidates[i];
        std::string key = "K" + std::to_string(i);
        // Using the label key as display name meets the rule that a character must carry the label
        // of each candidate assigned to it, so no aliases are needed.
        characters.push_back(Json{{"key", key}, {"displayName", text::to_utf8(c.label_key)}, {"aliases", Json::array()},
                                  {"origin", {{"kind", "candidate"}, {"candidateId", c.id}}}});
        dispositions.push_back(Json{{"candidateId", c.id}, {"kind", "character"}, {"characterKey", key}});
    }
    Json request{{"schemaVersion", "3"}, {"context", context}, {"action", "CONFIRM_ROSTER"},
                 {"characters", characters}, {"dispositions", dispositions}};
    EXPECT_EQ(operations.confirm_roster_review(request)["status"], "confirmed");
    ASSERT_NE(review->confirmed_roster(), nullptr);
    EXPECT_EQ(review->confirmed_roster()->characters.size(), 3u);
    try {
        // The identical request is now stale, because the first confirmation advanced the review
        // revision.
        operations.confirm_roster_review(request);
        FAIL();
    } catch (const ReviewError& e) {
        // An error without a path still has the key with a null value, so the client gets the same
        // shape for each error.
        EXPECT_EQ(e.to_dict().dump(), R"({"schemaVersion":"3","error":{"code":"STALE_REVIEW","path":null}})");
    }
}

}  // namespace
}  // namespace leafmill::v11
