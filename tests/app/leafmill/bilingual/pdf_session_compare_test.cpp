// The comparison caches, turns and operations of the PDF bilingual session,
// and the unit selection of its version-12 preparation. The file is a small
// tagged document; the driver is replaced where a test needs records of a
// chosen size or verdict.
#include "app/leafmill/bilingual/pdf_session.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/structure_route.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace ps = leafmill::bilingual::pdf_session;
namespace pu = leafmill::bilingual::pdf_units;
namespace pc = leafmill::bilingual::pdf_compare;
namespace v11 = leafmill::v11;
using ps::Json;

// Turns the outcome of a call into one string, so that success and each refusal can be compared in
// a single EXPECT. Only BilingualError is caught; an exception of another type leaves the helper
// and fails the test.
std::string code_of(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const ps::BilingualError& e) {
        return e.code;
    }
}

// One page of four lines, each holding an English speech and its Chinese version after an inline
// label. The counter rises with each line, so the lines belong to paragraphs 1 to 4 and no
// paragraph spans two lines.
leafmill::testing::TaggedDocument bilingual_scene() {
    leafmill::testing::TaggedPage page;
    const char* lines[] = {"MARIA: Yes, my lord. 是的，大人。", "JOHN: Go away now. 现在走开。",
                           "MARIA: I will not. 我不走。", "JOHN: Then stay here. 那就留下。"};
    int paragraph = 1;
    for (const char* line : lines) page.push_back({{line, 72, 400, paragraph++}});
    return leafmill::testing::tagged_document({page});
}

// A version-12 profile with inline speakers. The two arguments go in unchecked, which lets a test
// pass a value such as "sometimes" to see it refused.
Json profile(const std::string& units = "line", const std::string& continuation = "none") {
    return Json{{"version", "12"},
                {"sourceFormat", "pdf"},
                {"speaker", {{"kind", "inline"}, {"continuation", continuation}}},
                {"stageDirection", Json::array()},
                {"sceneHeading", Json::array()},
                {"cue", Json::array()},
                {"pdfUnits", units}};
}

class PdfSessionCompare : public ::testing::Test {
protected:
    // Hands structure certificates to the document they belong to. A test that wants the structure
    // route calls retain() on it; one that does not gets no certificates.
    leafmill::testing::HandOver hand_over;
    // The loader in session() reads this member when it runs, so a test with another document has
    // to replace it before it opens its session.
    leafmill::testing::TaggedDocument built = bilingual_scene();

    // Opens a session on a single file, which the tests address as "source". With no fake()
    // installed, its comparisons go through the real driver.
    std::unique_ptr<ps::PdfBilingualSession> session(const std::string& version = "12") {
        ps::SessionOptions options;
        options.profile_version = version;
        // The name, bytes and slot are left unread: each load answers with the fixture's document
        // and a fresh analysis of it, and passes on just the two route settings the session asks
        // for.
        options.load = [this](const std::string&, const std::string&, bool, ps::Slot*, bool structure,
                              std::optional<leafmill::pdf::Condition> geometric) -> ps::Loaded {
            return {built.document,
                    std::make_shared<leafmill::pdf::PdfSourceAnalysis>(built.document, structure, geometric)};
        };
        return std::make_unique<ps::PdfBilingualSession>("%PDF-1.7 scene", "scene.pdf", options);
    }

    // Adds the schema version and the id of the given session, then copies the extra members over
    // them, so a member of the same name in extra wins.
    Json request(Json extra, ps::PdfBilingualSession& s) const {
        Json r{{"schemaVersion", "2"}, {"importSessionId", s.session_id}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
        return r;
    }
    Json compare_request(ps::PdfBilingualSession& s, const Json& value = profile()) const {
        return request({{"sourceLanguage", "en"}, {"targetLanguage", "zh"}, {"profile", value}}, s);
    }

    // A driver that answers at once with a record of the given size and
    // verdict, counting its calls.
    struct Fake {
        // Tells a cache hit from a miss: a hit leaves the count as it was.
        int calls = 0;
        // Sizes are stated here and not measured, so a test can fill the budget without holding
        // that much memory.
        std::int64_t record_size = 100;
        std::int64_t kept_size = 100;
        pc::Verdict verdict{"keep_line", std::nullopt, "line"};
        std::size_t groups = 0;
        // Runs inside the driver before anything is built, so an exception thrown here leaves no
        // record behind.
        std::function<void(const pu::FileComparison&)> during;
    };
    // Replaces the session's driver. The Fake is held by reference, so a test changes the size,
    // verdict or groups between two calls and the next miss sees the new values.
    void fake(ps::PdfBilingualSession& s, Fake& f) const {
        s._comparer = [&f](const pu::FileComparison& in) {
            ++f.calls;
            if (f.during) f.during(in);
            auto comparison = std::make_shared<pc::Comparison>();
            comparison->lead = "line";
            // A comparison holds a role counter for each route.
            comparison->role_cp["line"];
            // Indexing alone creates the empty entry; no count is needed, just the key.
            comparison->role_cp["paragraph"];
            comparison->gain_roles["line"];
            comparison->groups.resize(f.groups);
            // The revision is derived from the identity and the session id, as the real driver
            // does it. Equal rules and languages therefore give an equal revision, on which the
            // cache tests rest.
            pu::Record record{in.identity, in.identity.revision(in.session_id), f.verdict, comparison, 0, {},
                              std::nullopt, {}, std::nullopt, {}, {}, {}};
            // Examples run parallel to the groups, one pair of id lists for each, here left empty.
            for (std::size_t i = 0; i < f.groups; ++i) record.examples.push_back({{}, {}});
            record.size = f.record_size;
            // The kept result has no prepared file and no router. A test that wants one reused has
            // to supply it, as AutomaticSelectionReusesTheKeptResultOfItsIdentity does.
            return pu::Compared{std::make_shared<const pu::Record>(std::move(record)),
                                std::make_shared<const pu::Kept>(
                                    pu::Kept{in.identity, "line", nullptr, nullptr, f.kept_size})};
        };
    }
    // Another continuation makes another identity, which is how the cache tests force a miss on
    // the same file and languages.
    v11::ImportProfile rules(const std::string& continuation = "none") const {
        return v11::ImportProfile{"pdf", v11::Inline{continuation}};
    }
    std::pair<std::string, std::string> languages{"en", "zh"};
};

// A turn is the token of the newest request for one file. _supersede() draws a new one and thereby
// ends the earlier turn of that file; _live() throws CANCELLED for a token that is no longer
// current.
TEST_F(PdfSessionCompare, TurnsAreUniqueAndOnlyTheCurrentOneLives) {
    auto s = session();
    const auto first = s->_supersede("source");
    EXPECT_EQ(first, 1);
    // Turns can be drawn for a name the session holds no file for, so this one-file session is
    // enough to show that the files do not disturb each other.
    const auto other = s->_supersede("translation");
    EXPECT_NE(other, first);
    EXPECT_EQ(code_of([&] { s->_live("source", first); }), "ok") << "another file's turn";
    const auto second = s->_supersede("source");
    EXPECT_EQ(code_of([&] { s->_live("source", first); }), "CANCELLED");
    EXPECT_EQ(code_of([&] { s->_live("source", second); }), "ok");
    // Closing ends the turns of both names, including the one that was still current a line above.
    s->close();
    EXPECT_EQ(code_of([&] { s->_live("source", second); }), "CANCELLED");
    EXPECT_EQ(code_of([&] { s->_live("translation", other); }), "CANCELLED");
}

// The last argument of _record() says whether a computed result is also kept for a later
// preparation. It matters on a miss only: a hit returns before there is a prepared result to keep.
TEST_F(PdfSessionCompare, AHitServesTheSameRecordAndLeavesTheKeptResult) {
    auto s = session();
    Fake f;
    fake(*s, f);
    const auto token = s->_supersede("source");
    const auto first = s->_record("source", rules(), languages, token, false);
    EXPECT_TRUE(s->_kept.empty()) << "a miss with keep off keeps nothing";
    const auto again = s->_record("source", rules(), languages, token, true);
    // The pointers are compared, not the contents, so a recomputed equal record would fail here.
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(f.calls, 1);
    EXPECT_TRUE(s->_kept.empty()) << "a hit with keep on keeps nothing";
    // The changed continuation gives a new identity, so the driver runs a second time, now with
    // keep on.
    const auto other = s->_record("source", rules("colon"), languages, token, true);
    EXPECT_EQ(f.calls, 2);
    ASSERT_EQ(s->_kept.size(), 1u);
    EXPECT_EQ(s->_kept[0].second->identity, other->identity);
    // The hit moved the first record to the recent end; the budget evicts the other first.
    s->_record("source", rules(), languages, token, true);
    // The records run from least to most recently used. They were stored as first, other; the hit
    // on first turned that into other, first, so other stands at the front.
    EXPECT_EQ(s->_records.begin()->first, other->revision);
    // Two revisions were computed, and the hits between them added no summary.
    EXPECT_EQ(s->_summaries.at("source").size(), 2u);
}

// Summaries are limited to 64 for each file. The loop stores r0 to r64, which is 65 revisions, so
// r0 has to go, and its cached record with it; otherwise a record would remain whose rules and
// languages are no longer known.
TEST_F(PdfSessionCompare, TheSixtyFifthRevisionDropsTheOldestSummaryAndRecord) {
    auto s = session();
    auto record = [&](int i) {
        pu::Record r{pu::Identity{"translation"}, "t" + std::to_string(i), pc::Verdict{"keep_line"}, nullptr, 0, {},
                     std::nullopt, {}, std::nullopt, {}, {}, {}};
        return r;
    };
    // Remembered before all the others: if the files shared one count, this summary would be the
    // first to drop.
    s->_remember("translation", record(0));
    for (int i = 0; i < 65; ++i) {
        auto r = record(i);
        r.identity.file = "source";
        r.revision = "r" + std::to_string(i);
        // The record is cached before its summary is remembered, so that dropping r0 has a record
        // to take along.
        s->_records.put(r.revision, std::make_shared<const pu::Record>(r));
        s->_remember("source", r);
    }
    EXPECT_EQ(s->_summaries.at("source").size(), 64u);
    EXPECT_FALSE(s->_summaries.at("source").find("r0"));
    EXPECT_FALSE(s->_records.find("r0")) << "its record goes with it";
    // The next oldest is still there, so one revision too many removes exactly one.
    EXPECT_TRUE(s->_records.find("r1"));
    EXPECT_EQ(s->_summaries.at("translation").size(), 1u);
}

// Records, summaries and kept results share one byte budget. A caller holds its record through a
// shared pointer, so eviction takes it out of the cache without invalidating it.
TEST_F(PdfSessionCompare, TheBudgetEvictsRecordsBeforeKeptResults) {
    auto s = session();
    Fake f;
    fake(*s, f);
    const auto token = s->_supersede("source");
    // Too large for the cache: answered, its summary remembered, not cached.
    f.record_size = pu::BUDGET_BYTES + 1;
    const auto big = s->_record("source", rules(), languages, token, false);
    EXPECT_FALSE(s->_records.find(big->revision));
    EXPECT_TRUE(s->_summaries.at("source").find(big->revision));
    // Exactly the budget passes the store but not the budget step: summaries count too.
    f.record_size = pu::BUDGET_BYTES;
    const auto full = s->_record("source", rules("colon"), languages, token, false);
    EXPECT_TRUE(s->_records.empty());
    EXPECT_EQ(full->size, pu::BUDGET_BYTES) << "the caller still has it";

    // A kept result larger than the budget removes the earlier one and stays out.
    f.record_size = 100;
    f.kept_size = 100;
    // The first half of this step: a small result is kept, so that the next call has something to
    // remove.
    s->_record("source", rules("dash"), languages, token, true);
    ASSERT_EQ(s->_kept.size(), 1u);
    f.kept_size = pu::BUDGET_BYTES + 1;
    s->_record("source", rules("indent"), languages, token, true);
    EXPECT_TRUE(s->_kept.empty());

    // Records go first, oldest first, then kept results in the order stored.
    f.kept_size = pu::BUDGET_BYTES / 2;
    f.record_size = 1000;
    // Both stores are emptied so that the sums below start anew. The summaries stay and still
    // count towards the budget.
    s->_kept.clear();
    s->_records = {};
    // French in place of English gives identities not used above, so both calls are misses. The
    // first leaves a record and a kept result of half the budget, the second a record only.
    s->_record("source", rules("none"), {"fr", "zh"}, token, true);
    s->_record("source", rules("colon"), {"fr", "zh"}, token, false);
    ASSERT_EQ(s->_records.size(), 2u);
    ASSERT_EQ(s->_kept.size(), 1u);
    // Stored directly, past the budget step, which is why _within_budget() is called by hand. The
    // sum is now two halves, two records of 1000 and the summaries. Without the records the two
    // halves still fill the budget to within a byte of rounding, and the summaries push it over,
    // so one kept result has to go as well.
    s->_kept.emplace_back("translation", std::make_shared<const pu::Kept>(
                                             pu::Kept{pu::Identity{}, "line", nullptr, nullptr, pu::BUDGET_BYTES / 2}));
    s->_within_budget();
    EXPECT_TRUE(s->_records.empty());
    ASSERT_EQ(s->_kept.size(), 1u);
    EXPECT_EQ(s->_kept[0].first, "translation") << "the kept result stored first went";
    EXPECT_LE(s->_cache_bytes(), pu::BUDGET_BYTES);
}

// Covers the checks made before a comparison runs: the profile, the members and types of a
// request, its session id, and the profile version the session was opened with.
TEST_F(PdfSessionCompare, ProfileValuesDetectionAndRequestChecks) {
    auto s = session();
    try {
        // The last argument is the path under which the profile stands in the request; the issues
        // found in it are reported below that path.
        s->_v12_value("source", profile("sometimes"), "/profile");
        ADD_FAILURE() << "an invalid profile";
    } catch (const ps::BilingualError& e) {
        EXPECT_EQ(e.code, "INVALID_PROFILE");
        ASSERT_FALSE(e.issues.empty());
        // rfind with position 0 matches at the start only, so this is a test for the prefix.
        EXPECT_EQ(e.issues[0].path.rfind("/profile", 0), 0u) << e.issues[0].path;
    }
    EXPECT_EQ(s->_v12_value("source", profile()).units, "line");
    EXPECT_TRUE(s->_detection_of("translation").empty());

    // Apart from "file" the request is complete, so that member alone is what gets it refused.
    EXPECT_EQ(code_of([&] { s->compare(request({{"sourceLanguage", "en"}, {"targetLanguage", "zh"},
                                                {"profile", profile()}, {"file", "source"}}, *s)); }),
              "MALFORMED_REQUEST")
        << "a single-file session takes no file";
    // A JSON boolean does not pass for an integer offset, although it could be converted to one.
    EXPECT_EQ(code_of([&] { s->compare_groups(request({{"comparisonRevision", "r"}, {"offset", true}}, *s)); }),
              "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { s->compare_groups(request({{"comparisonRevision", 7}, {"offset", 0}}, *s)); }),
              "MALFORMED_REQUEST");
    Json wrong = request(Json::object(), *s);
    wrong["importSessionId"] = "another";
    EXPECT_EQ(code_of([&] { s->compare_cancel(wrong); }), "MALFORMED_REQUEST");
    // Cancelling with no comparison running is no error; the answer holds the schema version and
    // session id and nothing more.
    EXPECT_EQ(s->compare_cancel(request(Json::object(), *s)),
              (Json{{"schemaVersion", "2"}, {"importSessionId", s->session_id}}));

    // The comparison operations belong to version 12, so a version-11 session refuses even a
    // well-formed cancel.
    auto old = session("11");
    EXPECT_EQ(code_of([&] { old->compare_cancel(request(Json::object(), *old)); }), "INVALID_STEP");
}

// The turn is taken before the languages are looked at. Even a request refused for its language
// therefore ends the one before it.
TEST_F(PdfSessionCompare, CompareSupersedesBeforeItChecksTheLanguages) {
    auto s = session();
    const auto token = s->_supersede("source");
    auto bad = compare_request(*s);
    bad["targetLanguage"] = "en-GB";
    EXPECT_EQ(code_of([&] { s->compare(bad); }), "INVALID_LANGUAGE");
    EXPECT_EQ(code_of([&] { s->_live("source", token); }), "CANCELLED");
}

// Follows one revision through paging, eviction and recomputation. The summary is what keeps a
// revision answerable after its record has left the cache.
TEST_F(PdfSessionCompare, GroupsOfARememberedRevision) {
    auto s = session();
    Fake f;
    f.groups = 3;
    fake(*s, f);
    const Json answer = s->compare(compare_request(*s));
    const std::string revision = answer["comparisonRevision"];
    EXPECT_EQ(answer["groups"]["total"], 3);
    EXPECT_FALSE(answer.contains("file"));
    // A copy of the list with its shared pointers, to show further down that the very same kept
    // object is still there.
    const auto kept = s->_kept;

    // With three groups the offsets 0 to 3 are valid: 3 equals the total and gives an empty page,
    // while 4 lies past the end and is malformed.
    const Json page = s->compare_groups(request({{"comparisonRevision", revision}, {"offset", 3}}, *s));
    EXPECT_EQ(page["comparisonRevision"], revision);
    EXPECT_TRUE(page["groups"]["items"].empty());
    EXPECT_EQ(code_of([&] { s->compare_groups(request({{"comparisonRevision", revision}, {"offset", 4}}, *s)); }),
              "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { s->compare_groups(request({{"comparisonRevision", "unknown"}, {"offset", 0}}, *s)); }),
              "COMPARISON_STALE");

    // Evicted: computed again from the summary's rules and languages, keep off.
    s->_records = {};
    EXPECT_EQ(s->compare_groups(request({{"comparisonRevision", revision}, {"offset", 0}}, *s))["groups"]["total"], 3);
    // One call for compare() and one for the evicted record; the two pages and the refusals before
    // it needed no driver.
    EXPECT_EQ(f.calls, 2);
    ASSERT_EQ(s->_kept.size(), kept.size());
    EXPECT_EQ(s->_kept[0].second.get(), kept[0].second.get()) << "the kept preparation stays";

    f.verdict = pc::Verdict{"empty", std::nullopt, "line"};
    auto french = compare_request(*s);
    // Another source language makes another identity. Without it the request would hit the cache
    // and never see the new verdict.
    french["sourceLanguage"] = "fr";
    const Json empty = s->compare(french);
    // The fake still fills in three groups, so it is the "empty" verdict that withholds them.
    // Asking for them is then a wrong step, not a stale revision.
    EXPECT_TRUE(empty["groups"].is_null());
    EXPECT_EQ(code_of([&] {
                  s->compare_groups(request({{"comparisonRevision", empty["comparisonRevision"]}, {"offset", 0}}, *s));
              }),
              "INVALID_STEP");
}

// A running comparison notices a newer request at its checkpoints only. The driver here does
// nothing but call them, on a thread of its own, while the test thread cancels.
TEST_F(PdfSessionCompare, ANewerRequestCancelsARunningComparison) {
    auto s = session();
    Fake f;
    // Set by the comparison's thread and polled by the test's, hence atomic.
    std::atomic<bool> started{false};
    f.during = [&](const pu::FileComparison& in) {
        started = true;
        // Bounded at 2000 rounds of 5 ms, about ten seconds: if the cancel never arrives, the
        // comparison ends with "ok" and the test fails instead of hanging.
        for (int i = 0; i < 2000; ++i) {
            in.checkpoint();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    fake(*s, f);
    std::string code;
    std::thread running([&] { code = code_of([&] { s->compare(compare_request(*s)); }); });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The cancel answers at once although the comparison holds the lock.
    EXPECT_EQ(s->compare_cancel(request(Json::object(), *s))["schemaVersion"], "2");
    // The other thread writes code; reading it is sound only after the join.
    running.join();
    EXPECT_EQ(code, "CANCELLED");
    // The file's summary list exists from the start, so at() finds it, empty.
    EXPECT_TRUE(s->_records.empty() && s->_summaries.at("source").size() == 0) << "nothing of it is stored";
}

TEST_F(PdfSessionCompare, TheDeadlineEndsALateComparison) {
    auto s = session();
    Fake f;
    // The session's clock is replaced before compare(), so the deadline counts from 0. The jump to
    // 120.5 inside the driver makes the next checkpoint late without any real waiting.
    double now = 0;
    s->_clock = [&] { return now; };
    f.during = [&](const pu::FileComparison& in) {
        now = 120.5;
        in.checkpoint();
    };
    fake(*s, f);
    EXPECT_EQ(code_of([&] { s->compare(compare_request(*s)); }), "IMPORT_TIMEOUT");
}

// ---- unit selection ----------------------------------------------------------------------

TEST_F(PdfSessionCompare, UnitSelectionFromTheProfileOrTheVerdict) {
    auto s = session();
    Fake f;
    fake(*s, f);
    const auto value = [&](const std::string& units) { return s->_v12_value("source", profile(units)); };
    const Json missing_null = nullptr;
    // _selected() is called with the session's lock held. The guard also spans the compare()
    // below, which needs the lock itself, so it has to be one the same thread can take again.
    std::lock_guard guard(s->lock);
    // Automatic units take their choice from a comparison, so they cannot do without a revision.
    EXPECT_EQ(code_of([&] { s->_selected("source", value("auto"), nullptr, languages); }), "MALFORMED_REQUEST");
    // A pointer to a JSON null stands for a member that is present but null, which is refused.
    // nullptr stands for an absent member, which line units accept.
    EXPECT_EQ(code_of([&] { s->_selected("source", value("line"), &missing_null, languages); }), "MALFORMED_REQUEST");
    const Json unknown = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(code_of([&] { s->_selected("source", value("line"), &unknown, languages); }), "COMPARISON_STALE");

    const auto line = s->_selected("source", value("line"), nullptr, languages);
    // The state is null because no verdict was consulted; with a revision, as further down, it
    // carries the verdict's state.
    EXPECT_EQ(line.units, (Json{{"mode", "line"}, {"selection", "line"}, {"route", "line"}, {"state", nullptr}}));
    EXPECT_FALSE(line.router);

    f.verdict = pc::Verdict{"divergent"};
    const Json divergent = s->compare(compare_request(*s, profile("auto")))["comparisonRevision"];
    // A divergent verdict selects neither route, so "auto" hands the decision back. Naming the
    // units, as in the next check, settles it with the same revision.
    EXPECT_EQ(code_of([&] { s->_selected("source", value("auto"), &divergent, languages); }), "UNIT_SELECTION_REQUIRED");
    EXPECT_EQ(s->_selected("source", value("line"), &divergent, languages).units["state"], "divergent");
    // The languages are part of what a revision stands for, so one computed for English and
    // Chinese does not serve French and Chinese.
    EXPECT_EQ(code_of([&] { s->_selected("source", value("line"), &divergent, {"fr", "zh"}); }), "COMPARISON_STALE")
        << "other languages";
    // This file has no paragraph route: no structure certificates, no geometry decision for it.
    try {
        s->_selected("source", value("paragraph"), &divergent, languages);
        ADD_FAILURE() << "paragraph units on a file without them";
    } catch (const ps::BilingualError& e) {
        EXPECT_EQ(e.code, "UNITS_UNAVAILABLE");
        // The error's reason is checked against the decision the analysis recorded for this very
        // profile, not against a fixed text.
        const auto decision = s->files.at("source").second->geometric_decision(value("paragraph").profile);
        ASSERT_TRUE(decision);
        EXPECT_EQ(e.reason, decision->reason);
        EXPECT_TRUE(e.reason) << "the geometric route says why it declined";
    }
}

// A comparison has already prepared the file once. Selection takes over that result when its
// identity and route fit, and prepares again otherwise.
TEST_F(PdfSessionCompare, AutomaticSelectionReusesTheKeptResultOfItsIdentity) {
    auto s = session();
    Fake f;
    fake(*s, f);
    // The fake keeps no prepared file, so a real one is made here for the pointer comparison
    // below.
    const auto real = ps::_unresolved(s->files.at("source").second->prepare(rules(), true), true);
    // The capture copies the fake driver before the assignment replaces it; calling s->_comparer
    // from inside would end up in this same function again.
    s->_comparer = [&, driver = s->_comparer](const pu::FileComparison& in) {
        auto out = driver(in);
        out.kept = std::make_shared<const pu::Kept>(pu::Kept{in.identity, "line", real, nullptr, 10});
        return out;
    };
    const Json revision = s->compare(compare_request(*s, profile("auto")))["comparisonRevision"];
    std::lock_guard guard(s->lock);
    const auto value = s->_v12_value("source", profile("auto"));
    const auto selected = s->_selected("source", value, &revision, languages);
    EXPECT_EQ(selected.prepared.get(), real.get()) << "the file is not prepared a second time";
    EXPECT_EQ(selected.units, (Json{{"mode", "auto"}, {"selection", "line"}, {"route", "line"}, {"state", "keep_line"}}));
    // A kept line result is not taken for paragraph units: the file is prepared anew, and has none.
    EXPECT_EQ(code_of([&] { s->_selected("source", s->_v12_value("source", profile("paragraph")), &revision, languages); }),
              "UNITS_UNAVAILABLE");
}

// A preparation that succeeds replaces the review and raises its revision by one. One that fails
// must leave both the revision and the units as they were.
TEST_F(PdfSessionCompare, PreparationChecksItsRequestAndKeepsTheReviewOnFailure) {
    auto s = session();
    const Json base = request({{"sourceLanguage", "en"}, {"targetLanguage", "zh"}, {"profile", profile()}}, *s);
    auto with_file = base;
    with_file["file"] = "source";
    EXPECT_EQ(code_of([&] { s->prepare(with_file); }), "MALFORMED_REQUEST");
    auto null_revision = base;
    null_revision["comparisonRevision"] = nullptr;
    EXPECT_EQ(code_of([&] { s->prepare(null_revision); }), "MALFORMED_REQUEST");
    auto automatic = base;
    automatic["profile"] = profile("auto");
    // The same rule as in _selected(), reached through the public call: "auto" without a revision
    // is malformed.
    EXPECT_EQ(code_of([&] { s->prepare(automatic); }), "MALFORMED_REQUEST");
    const auto before = s->revision;
    // A turn taken by hand, so that its end shows that prepare() supersedes just as compare()
    // does.
    const auto token = s->_supersede("source");
    Json out;
    ASSERT_EQ(code_of([&] { out = s->prepare(base); }), "ok");
    EXPECT_EQ(code_of([&] { s->_live("source", token); }), "CANCELLED") << "prepare supersedes first";
    EXPECT_EQ(s->revision, before + 1);
    EXPECT_EQ(out["units"], (Json{{"mode", "line"}, {"selection", "line"}, {"route", "line"}, {"state", nullptr}}));
    EXPECT_EQ(out["profile"]["version"], "12");
    EXPECT_EQ(out["profile"]["pdfUnits"], "line");
    EXPECT_FALSE(out["candidates"].empty());
    // A failed preparation leaves the review it found.
    auto paragraph = base;
    paragraph["profile"] = profile("paragraph");
    // Taken after the successful preparation, so the comparison below is with the units of an
    // existing review and not with an initial state.
    const auto units = s->_units_now;
    EXPECT_EQ(code_of([&] { s->prepare(paragraph); }), "UNITS_UNAVAILABLE");
    EXPECT_EQ(s->revision, before + 1);
    EXPECT_EQ(s->_units_now, units);
}

}  // namespace

namespace {

// ---- the file comparison driver, through the session ---------------------------------------

TEST_F(PdfSessionCompare, WithoutAParagraphRouteOnlyTheLineRouteIsCounted) {
    // No fake is installed from here on, so the real driver runs. The scene has no certificates,
    // which leaves the line route with nothing to be compared with.
    auto s = session();
    const Json out = s->compare(compare_request(*s));
    std::lock_guard guard(s->lock);
    const auto record = *s->_records.find(out["comparisonRevision"]);
    EXPECT_FALSE(record->comparison);
    EXPECT_FALSE(record->speeches);
    EXPECT_FALSE(record->paragraph_route);
    EXPECT_TRUE(record->verdict.state == "line_only" || record->verdict.state == "empty") << record->verdict.state;
    EXPECT_GT(record->denominator, 0);
    EXPECT_TRUE(record->attributed.at("line"));
    EXPECT_FALSE(record->attributed.at("paragraph"));
    EXPECT_TRUE(record->examples.empty() && record->rects.empty());
    // The stored size has to agree with a fresh measurement, because the budget step adds up these
    // figures and does not measure again.
    EXPECT_EQ(record->size, pu::_record_size(*record));
    for (const auto& reason : record->reasons) EXPECT_TRUE(reason.at("route") == "structure" || reason.at("route") == "geometry");
    ASSERT_EQ(s->_kept.size(), 1u);
    const auto& kept = *s->_kept[0].second;
    EXPECT_EQ(kept.selection, "line");
    EXPECT_TRUE(kept.router) << "a single file routes by language";
    EXPECT_EQ(kept.size, pu::result_size(*kept.prepared));
    EXPECT_EQ(record->labels.count("MARIA"), 1u);
    EXPECT_TRUE(out["groups"].is_null());
}

TEST_F(PdfSessionCompare, TheStructureRouteIsComparedWithTheLineRoute) {
    // The second line of each speech has no label: only the paragraph route
    // gives it to its speaker.
    leafmill::testing::TaggedPage page;
    const char* lines[][2] = {{"MARIA: Yes, my lord. 是的，大人。", "and I am still speaking 我还在说。"},
                              {"JOHN: Go away now. 现在走开。", "before it is too late 趁还不太晚。"},
                              {"MARIA: I will not. 我不走。", "not for anything 无论如何。"}};
    int paragraph = 1;
    for (const auto& pair : lines) {
        page.push_back({{pair[0], 72, 400, paragraph}});
        // The number rises after the second line only, so both lines of a pair share it: 1 and 1,
        // 2 and 2, 3 and 3. That is what joins the unlabelled line to the label above it.
        page.push_back({{pair[1], 72, 400, paragraph++}});
    }
    // Replaced before session() is called, since the loader reads it.
    built = leafmill::testing::tagged_document({page});
    // One accepted verdict for the one page. With these certificates the structure route applies;
    // the scene without them has no paragraph route.
    hand_over.retain(built.document,
                     std::make_shared<const leafmill::testing::FakeCertificates>(leafmill::pdf::StructureCertificates{
                         built.structure, std::vector<leafmill::pdf::structure_view::PageVerdict>{{"accepted", {}}}}));
    auto s = session();
    const Json out = s->compare(compare_request(*s));
    std::lock_guard guard(s->lock);
    const auto record = *s->_records.find(out["comparisonRevision"]);
    ASSERT_EQ(record->paragraph_route, "structure") << out.dump();
    ASSERT_TRUE(record->comparison);
    EXPECT_TRUE(record->reasons.empty()) << "the structure route applies";
    EXPECT_EQ(record->denominator, record->comparison->counts.count("total"));
    ASSERT_TRUE(record->speeches);
    // Speeches are held by route, so two entries mean that both the line and the paragraph route
    // were read.
    EXPECT_EQ(record->speeches->size(), 2u);
    ASSERT_FALSE(record->comparison->groups.empty());
    ASSERT_EQ(record->examples.size(), record->comparison->groups.size());
    for (const auto& [line_ids, paragraph_ids] : record->examples) {
        EXPECT_FALSE(line_ids.empty());
        EXPECT_FALSE(paragraph_ids.empty());
        // An example is shown by its place on the page, so each id it names, from either route,
        // needs a rectangle.
        for (const auto* ids : {&line_ids, &paragraph_ids})
            for (const auto& id : *ids) EXPECT_TRUE(record->rects.count(id)) << id;
    }
    const auto& kept = *s->_kept[0].second;
    // A verdict need not select anything. Whatever is not "paragraph" keeps the line preparation,
    // as that is the one a later step can fall back on.
    EXPECT_EQ(kept.selection, record->verdict.selection == "paragraph" ? "paragraph" : "line");
    if (kept.selection == "paragraph") EXPECT_TRUE(kept.router->has_baseline());
    EXPECT_EQ(out["paragraphRoute"], "structure");
    EXPECT_EQ(out["groups"]["items"].size(), record->comparison->groups.size());
    EXPECT_FALSE(out["locations"].empty());
}

}  // namespace

namespace {

// In a session of two files each file is in one language, so its text belongs to one side and no
// routing by language takes place. The fixture opens one file only, so compare_file() is called
// directly.
TEST_F(PdfSessionCompare, AFileOfTwoIsWhollyOneSide) {
    leafmill::testing::TaggedPage page;
    const char* lines[][2] = {{"MARIA: Yes, my lord. 是的，大人。", "and I am still speaking 我还在说。"},
                              {"JOHN: Go away now. 现在走开。", "before it is too late 趁还不太晚。"},
                              {"MARIA: I will not. 我不走。", "not for anything 无论如何。"}};
    int paragraph = 1;
    for (const auto& pair : lines) {
        page.push_back({{pair[0], 72, 400, paragraph}});
        page.push_back({{pair[1], 72, 400, paragraph++}});
    }
    built = leafmill::testing::tagged_document({page});
    hand_over.retain(built.document,
                     std::make_shared<const leafmill::testing::FakeCertificates>(leafmill::pdf::StructureCertificates{
                         built.structure, std::vector<leafmill::pdf::structure_view::PageVerdict>{{"accepted", {}}}}));
    const auto analysis = std::make_shared<leafmill::pdf::PdfSourceAnalysis>(built.document, true,
                                                                              leafmill::pdf::Condition("in-page"));
    const auto rules = v11::ImportProfile{"pdf", v11::Inline{"none"}};
    // Counts the checkpoints the driver passes; the callback given last in the input raises it.
    int checks = 0;
    pu::FileComparison input{"s-1",  "translation", pu::identity("translation", "bytes", rules, {"ja", "en"}, *analysis),
                             built.document, analysis, rules, {"ja", "en"}, true, Json::object(),
                             ps::_unresolved, [&] { ++checks; }};
    const auto compared = pu::compare_file(input);
    ASSERT_TRUE(compared.record->comparison);
    EXPECT_FALSE(compared.kept->router) << "no router in a two-file session";
    ASSERT_TRUE(compared.record->speeches);
    // Holds for each route by itself: one side, named "target", because the input names the
    // translation.
    for (const auto& [route, sides] : *compared.record->speeches) {
        EXPECT_EQ(sides.size(), 1u) << route;
        EXPECT_TRUE(sides.contains("target")) << "the translation is the target side";
    }
    EXPECT_EQ(compared.record->revision, input.identity.revision("s-1"));
    EXPECT_GE(checks, 3) << "the driver's own checkpoints at least";
}

}  // namespace

namespace {

// Two verdict states can select paragraph units. Both must lead "auto" to the structure route and
// report their own state.
TEST_F(PdfSessionCompare, AParagraphVerdictSelectsTheStructureRoute) {
    leafmill::testing::TaggedPage page;
    const char* lines[][2] = {{"MARIA: Yes, my lord. 是的，大人。", "and I am still speaking 我还在说。"},
                              {"JOHN: Go away now. 现在走开。", "before it is too late 趁还不太晚。"},
                              {"MARIA: I will not. 我不走。", "not for anything 无论如何。"}};
    int paragraph = 1;
    for (const auto& pair : lines) {
        page.push_back({{pair[0], 72, 400, paragraph}});
        page.push_back({{pair[1], 72, 400, paragraph++}});
    }
    built = leafmill::testing::tagged_document({page});
    hand_over.retain(built.document,
                     std::make_shared<const leafmill::testing::FakeCertificates>(leafmill::pdf::StructureCertificates{
                         built.structure, std::vector<leafmill::pdf::structure_view::PageVerdict>{{"accepted", {}}}}));
    auto s = session();
    Fake f;
    fake(*s, f);
    for (const char* state : {"clear_gain", "one_sided"}) {
        f.verdict = pc::Verdict{state, std::nullopt, "paragraph"};
        auto other = compare_request(*s);
        // The second round has to differ in language: with "en" again it would hit the cache and
        // bring back the "clear_gain" verdict of the first.
        other["sourceLanguage"] = std::string(state) == "clear_gain" ? "en" : "fr";
        const Json revision = s->compare(other)["comparisonRevision"];
        std::lock_guard guard(s->lock);
        // The revision came from a comparison with "line" units and is used here with "auto". That
        // works because the units are not part of the identity.
        const auto selected = s->_selected("source", s->_v12_value("source", profile("auto")), &revision,
                                           {other["sourceLanguage"].get<std::string>(), "zh"});
        EXPECT_EQ(selected.units,
                  (Json{{"mode", "auto"}, {"selection", "paragraph"}, {"route", "structure"}, {"state", state}}));
        EXPECT_EQ(selected.prepared->source->unit_route, "structure");
    }
}

// Route reports on: the preparation queues its prepared file with the
// cross-script flag of the two languages.
TEST_F(PdfSessionCompare, SelectionQueuesTheRouteReportEntry) {
    // The process id keeps runs at the same time apart; rand() is not seeded, so its value alone
    // would repeat from run to run.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("pdf-units-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "structure.jsonl").string();
    const std::string name(leafmill::pdf::structure_route::REPORT);
    // The variable is set only while the session is constructed. Reporting is still on after it is
    // unset, so the session reads it once, and later tests are not affected.
    setenv(name.c_str(), path.c_str(), 1);
    auto s = session();
    unsetenv(name.c_str());
    ASSERT_TRUE(s->_reporting());
    {
        // The inner block releases the lock before s.reset() destroys the session, and the mutex
        // with it.
        std::lock_guard guard(s->lock);
        const auto value = s->_v12_value("source", profile("line"));
        s->_selected("source", value, nullptr, {"fr", "zh"});
        // English and French share a script, French and Chinese do not; the flag differs between
        // the two entries for that reason alone.
        s->_selected("source", value, nullptr, {"en", "fr"});
        ASSERT_EQ(s->_pending_reports.size(), 2u);
        EXPECT_TRUE(s->_pending_reports[0].cross_script);
        EXPECT_FALSE(s->_pending_reports[1].cross_script);
        EXPECT_EQ(s->_pending_reports[0].file, "source");
    }
    // The session ends before its folder is removed, so it does not outlive the path it reports
    // to.
    s.reset();
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// Neither the order of the members nor pdfUnits enters the identity. Switching the units in a
// profile therefore reuses the comparison already made.
TEST_F(PdfSessionCompare, MemberOrderAndUnitsOfTheProfileNameNoOtherComparison) {
    auto s = session();
    Fake f;
    fake(*s, f);
    const Json first = s->compare(compare_request(*s, profile("auto")));
    Json reordered = Json::object();
    const Json original = profile("line");
    // Walks the profile backwards and inserts its members in that order; the values stay the same.
    for (auto it = original.rbegin(); it != original.rend(); ++it) reordered[it.key()] = it.value();
    const Json second = s->compare(compare_request(*s, reordered));
    EXPECT_EQ(second["comparisonRevision"], first["comparisonRevision"]);
    EXPECT_EQ(f.calls, 1) << "served from the cache";
}

}  // namespace

namespace {

// Reasons are read from decisions the analysis recorded while preparing, so they exist for a
// profile only after prepare() has run with it.
TEST_F(PdfSessionCompare, RouteReasonsComeFromTheRecordedDecisions) {
    const auto analysis =
        std::make_shared<leafmill::pdf::PdfSourceAnalysis>(built.document, true, leafmill::pdf::Condition("in-page"));
    const auto rules = v11::ImportProfile{"pdf", v11::Inline{"none"}};
    const auto unprepared = pu::_reasons(*analysis, rules);
    EXPECT_FALSE(unprepared.first);
    EXPECT_TRUE(unprepared.second.empty()) << "a profile never prepared has no decisions";
    analysis->prepare(rules);
    const auto [route, reasons] = pu::_reasons(*analysis, rules);
    EXPECT_FALSE(route) << "no certificates, no geometric units here";
    // Built from the same decisions in the order the driver reports them, structure before
    // geometry; the vectors are compared as wholes, so the order counts.
    std::vector<pu::Reason> expected;
    if (const auto* structure = analysis->route_decision(rules); structure && structure->reason)
        expected.push_back({{"route", "structure"}, {"reason", *structure->reason}});
    if (const auto geometric = analysis->geometric_decision(rules); geometric && geometric->reason)
        expected.push_back({{"route", "geometry"}, {"reason", *geometric->reason}});
    // Guards the comparison below, which two empty lists would also pass.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(reasons, expected);
}

// Stops the driver at one checkpoint after another. The error must come out of compare_file()
// unchanged and not be taken for a route that failed.
TEST_F(PdfSessionCompare, ACancelledComparisonEndsCancelledWhereverItStands) {
    hand_over.retain(built.document,
                     std::make_shared<const leafmill::testing::FakeCertificates>(leafmill::pdf::StructureCertificates{
                         built.structure, std::vector<leafmill::pdf::structure_view::PageVerdict>{{"accepted", {}}}}));
    const auto analysis =
        std::make_shared<leafmill::pdf::PdfSourceAnalysis>(built.document, true, leafmill::pdf::Condition("in-page"));
    const auto rules = v11::ImportProfile{"pdf", v11::Inline{"none"}};
    // The list also demands that many checkpoints: a run that passes fewer than six ends with "ok"
    // in the last round and fails.
    for (const int at : {1, 2, 3, 4, 6}) {
        int checks = 0;
        pu::FileComparison input{"s-1", "source", pu::identity("source", "bytes", rules, languages, *analysis),
                                 built.document, analysis, rules, languages, false, Json::object(), ps::_unresolved,
                                 [&] {
                                     // Throws at this one count only. If the driver swallowed the
                                     // error, the later checkpoints would pass and the result
                                     // would be "ok".
                                     if (++checks == at) throw ps::BilingualError("CANCELLED");
                                 }};
        EXPECT_EQ(code_of([&] { pu::compare_file(input); }), "CANCELLED") << "at checkpoint " << at;
    }
}

}  // namespace

namespace {

// When the detected layout reads clearly more text than the current profile, the driver hints at
// it. Clearly means a gain of at least a fifth of the total over the lead.
TEST_F(PdfSessionCompare, AFormatHintNeedsAFifthOfTheTextMoreThanTheLead) {
    const auto analysis = std::make_shared<leafmill::pdf::PdfSourceAnalysis>(built.document);
    const auto current = v11::ImportProfile{"pdf", v11::Separate{}};
    Json proposal = v11::to_dict(current);
    // The proposal differs from the current profile in the speaker layout alone, and it is the
    // layout the scene is really written in.
    proposal["speaker"] = Json{{"kind", "inline"}, {"continuation", "none"}};
    const Json detection{{"status", "matched"}, {"proposal", proposal}};
    pc::Lines lines;
    pc::PageMap page_of;
    const auto line_route = analysis->prepare(current, true);
    // The lines the hint is measured on come from the current profile's line route; the scene has
    // one page, hence index 0 throughout.
    for (const auto& text : line_route->inventory->sources) {
        lines.push_back({text.id, text.text(), 0});
        page_of[text.id] = 0;
    }
    const auto hint = [&](std::int64_t lead, std::int64_t total) {
        pc::Work work;
        // _format_hint() takes the total before the lead, the reverse of this helper's order.
        return pu::_format_hint(detection, current, *built.document, *analysis, ps::_unresolved, true, lines, page_of,
                                std::nullopt, total, lead, [] {}, &work);
    };
    const auto found = hint(0, 1);
    ASSERT_TRUE(found) << "the inline layout reads the labelled lines";
    const std::int64_t read = found->at("lineAttributed");
    // More than 2, so that half the reading is at least 1 and the lead below is a real one.
    ASSERT_GT(read, 2);
    EXPECT_EQ(found->at("speaker"), proposal["speaker"]);
    // With a lead of half the reading, the proposal reads total / 5 more exactly.
    const std::int64_t lead = read / 2, total = 5 * (read - lead);
    EXPECT_TRUE(hint(lead, total)) << "exactly a fifth more gives a hint";
    EXPECT_FALSE(hint(lead + 1, total));
    // A fifth of nothing is 0, which the gain would reach; an empty total has to be refused on its
    // own.
    EXPECT_FALSE(hint(0, 0)) << "nothing counted";
}

}  // namespace
