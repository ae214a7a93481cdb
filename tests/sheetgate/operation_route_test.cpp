// The PDF import operation route and the resource routes over a table of
// fake review sessions: request decoding, the start step, the forwarding of
// each operation, the order in which refusals win, and the time-out rule.
#include "sheetgate/operation_route.h"
#include "sheetgate/request_body.h"
#include "sheetgate/resource_routes.h"

#include "app/leafmill/digest.h"
#include "fake_owner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace sheetgate;
using sheetgate_test::FakeOwner;
using namespace std::chrono_literals;

// The refusal code of a call, or "" when it returns normally. Only review errors are caught; an
// exception of another type passes through and fails the test, unless the test expects it.
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const PdfImportReviewError& e) {
        return e.code();
    }
    return "";
}

TEST(RequestBody, EncodingsAndRefusals) {
    // Writes each 16-bit unit as two bytes, high byte first for big-endian: é (U+00E9) becomes 00
    // E9, or E9 00 in little-endian. The literal has already split 🎭 into its two surrogates, so
    // no pairing is needed here.
    const auto utf16 = [](std::u16string_view text, bool big, bool mark) {
        std::string out = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (const char16_t u : text) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += big ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    const auto utf32 = [](std::u32string_view text, bool big) {
        std::string out;
        for (const char32_t u : text) {
            std::string unit{static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF),
                             static_cast<char>((u >> 8) & 0xFF), static_cast<char>(u & 0xFF)};
            // The unit is built high byte first, so reversing its four bytes gives the
            // little-endian form.
            if (!big) unit = std::string(unit.rbegin(), unit.rend());
            out += unit;
        }
        return out;
    };
    // é takes two bytes in UTF-8 and 🎭 four. The latter lies beyond U+FFFF, so the UTF-16 cases
    // also show that a surrogate pair is joined into one character.
    const Json expected{{"a", "\xC3\xA9\xF0\x9F\x8E\xAD"}};
    struct Case {
        const char* name;
        std::string body;
        std::optional<Json> value;  // none: MALFORMED_REQUEST
    };
    // Well-formed JSON, 70 arrays deep, so depth is the only ground for refusing it.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    // The two-byte number is the shortest UTF-16 case: 37 00, where one zero byte must be enough
    // to tell the encoding. The cut-off case adds a byte to the six of "[1]", so its seven bytes
    // cannot be split into whole units.
    const std::vector<Case> cases = {
        {"UTF-8", "{\"a\": \"\xC3\xA9\xF0\x9F\x8E\xAD\"}", expected},
        {"UTF-8 with a mark", "\xEF\xBB\xBF{\"a\": \"\xC3\xA9\xF0\x9F\x8E\xAD\"}", expected},
        {"UTF-16 big-endian", utf16(u"{\"a\": \"é🎭\"}", true, false), expected},
        {"UTF-16 little-endian with a mark", utf16(u"{\"a\": \"é🎭\"}", false, true), expected},
        {"UTF-32 big-endian", utf32(U"{\"a\": \"é🎭\"}", true), expected},
        {"UTF-32 little-endian", utf32(U"{\"a\": \"é🎭\"}", false), expected},
        {"a two-byte UTF-16 number", utf16(u"7", false, false), Json(7)},
        {"an array is JSON", "[1]", Json::array({1})},
        {"not UTF-8", "{\"a\": \"\xC3\"}", std::nullopt},
        {"a lone surrogate", utf16(u"[\"\xD800\"]", true, false), std::nullopt},
        {"cut-off UTF-16", utf16(u"[1]", false, false) + "x", std::nullopt},
        {"not JSON", "{\"a\": }", std::nullopt},
        {"empty", "", std::nullopt},
        {"nested too deeply", deep, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(parse_request_body(c.body), *c.value) << c.name;
        } else {
            EXPECT_EQ(code_of([&] { parse_request_body(c.body); }), "MALFORMED_REQUEST") << c.name;
        }
    }
}

// What counts is that the key is present: a null at the top level hides the identifier in the
// context instead of falling back to it. A context that is text, or an object without the key,
// gives null rather than an error.
TEST(RequestSessionId, TopLevelKeyWinsWhateverItsValue) {
    EXPECT_EQ(request_session_id(Json{{"importSessionId", "a"}, {"context", {{"importSessionId", "b"}}}}), "a");
    EXPECT_TRUE(request_session_id(Json{{"importSessionId", nullptr}, {"context", {{"importSessionId", "b"}}}}).is_null());
    EXPECT_EQ(request_session_id(Json{{"context", {{"importSessionId", "b"}}}}), "b");
    EXPECT_TRUE(request_session_id(Json{{"context", "b"}}).is_null());
    EXPECT_TRUE(request_session_id(Json{{"context", Json::object()}}).is_null());
}

// Drives the operations over a real session table with fake sessions. What start creates is kept
// in `made` and `loaders`, so that a test can look into the session and run its loader by hand.
class OperationRoute : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the running test, so that two tests do not share upload files.
        dir = std::filesystem::temp_directory_path() /
              ("sheetgate-operate-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
        SheetgatePolicy policy;
        // The table's general limit, kept short. A successful start gives the entry a limit of its
        // own, 90 or 240 seconds with the preflights used here.
        policy.operation_seconds = 0.3;
        table = SheetgateSessions::make(policy);
        // The answer function is copied into the fake when it is made, so a test must replace
        // `answer` before the start; later it has to change the owner's own copy. The loader is
        // stored and not run, hence no PDF is parsed.
        make = [this](std::string case_id, std::string filename, PdfLoader load) {
            auto owner = std::make_shared<FakeOwner>();
            // A placeholder that differs from any upload identifier the tests expect, so that they
            // can see start replace it.
            owner->id = "fresh";
            owner->name = filename;
            owner->answer = answer;
            made.push_back({case_id, owner});
            loaders.push_back(std::move(load));
            return owner;
        };
    }
    void TearDown() override {
        // The entries leave the table before the directory that holds their files is deleted.
        for (const auto& sid : table->ids()) table->remove(sid);
        std::filesystem::remove_all(dir);
    }
    // An upload as the upload route leaves it: filed, preflighted, not started.
    std::shared_ptr<Entry> uploaded(const Json& preflight, const std::string& bytes = "%PDF-1.4 x") {
        const auto path = dir / ("u" + std::to_string(count++) + ".pdf");
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the entry is filed. The counter keeps several uploads of one test apart.
        std::ofstream(path, std::ios::binary) << bytes;
        auto entry = std::make_shared<Entry>(path, nullptr);
        entry->filename = "act one (2).pdf";
        // A null argument leaves the entry without a preflight, the state in which start must
        // answer INVALID_STEP.
        if (!preflight.is_null()) entry->preflight = preflight;
        table->file(entry);
        return entry;
    }
    Json call(const std::string& operation, const Json& request) {
        // The request goes in as text, so every call through here also passes through the decoding
        // of the body.
        return operate(*table, operation, request.dump(), make);
    }
    std::string refusal(const std::string& operation, const Json& request) {
        return code_of([&] { call(operation, request); });
    }
    // Starts the upload with the cost accepted and returns its fake. The cast holds because `make`
    // creates nothing but FakeOwner; a refused start throws before it is reached.
    std::shared_ptr<FakeOwner> started(const std::shared_ptr<Entry>& entry) {
        call("start", Json{{"confirmed", true}, {"uploadId", entry->sid}});
        return std::static_pointer_cast<FakeOwner>(entry->owner);
    }

    std::filesystem::path dir;
    std::shared_ptr<SheetgateSessions> table;
    MakeSession make;
    std::function<Json(const std::string&, const Json&)> answer = [](const std::string& call, const Json& request) {
        return Json{{"call", call}, {"request", request}};
    };
    std::vector<std::pair<std::string, std::shared_ptr<FakeOwner>>> made;
    std::vector<PdfLoader> loaders;
    int count = 0;
};

// The two preflight answers that start accepts in these tests: the first starts even with
// "confirmed" false, the second only once it is true.
const Json PROCEED{{"decision", "proceed"}, {"recommendedTimeoutSeconds", 30}};
const Json CONFIRM{{"decision", "confirm"}, {"recommendedTimeoutSeconds", 180}};

// The malformed rows name an unknown upload on purpose: they would answer SESSION_UNAVAILABLE if
// the upload were looked up before the request's shape is checked.
TEST_F(OperationRoute, StartChecksItsRequestBeforeTheUpload) {
    const auto entry = uploaded(PROCEED);
    struct Case {
        const char* name;
        Json request;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"confirmed as a number", Json{{"confirmed", 1}, {"uploadId", "unknown"}}, "MALFORMED_REQUEST"},
        {"without confirmed", Json{{"uploadId", "unknown"}}, "MALFORMED_REQUEST"},
        {"an extra key", Json{{"confirmed", true}, {"uploadId", "unknown"}, {"x", 1}}, "MALFORMED_REQUEST"},
        {"not an object", Json::array({true}), "MALFORMED_REQUEST"},
        {"an unknown upload", Json{{"confirmed", true}, {"uploadId", "unknown"}}, "SESSION_UNAVAILABLE"},
        {"an upload id that is not text", Json{{"confirmed", true}, {"uploadId", 3}}, "SESSION_UNAVAILABLE"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal("start", c.request), c.code) << c.name;
    // A refused start leaves no trace: no session was made, and the valid upload beside it is
    // still not started.
    EXPECT_TRUE(made.empty());
    EXPECT_FALSE(entry->owner);
}

TEST_F(OperationRoute, StartMakesOneSessionUnderTheUploadId) {
    const auto costly = uploaded(CONFIRM);
    // The refusal must not use up the upload: the same identifier starts normally two steps
    // further on.
    EXPECT_EQ(refusal("start", Json{{"confirmed", false}, {"uploadId", costly->sid}}), "COST_CONFIRMATION_REQUIRED");
    EXPECT_TRUE(made.empty()) << "nothing is created before the cost is accepted";
    const Json state = call("start", Json{{"confirmed", true}, {"uploadId", costly->sid}});
    EXPECT_EQ(state["call"], "state");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, costly->sid) << "the case id";
    EXPECT_EQ(made[0].second->id, costly->sid) << "the session id is the upload id";
    EXPECT_EQ(made[0].second->name, "act one (2).pdf");
    EXPECT_EQ(costly->owner, made[0].second);
    ASSERT_TRUE(costly->timeout);
    EXPECT_EQ(*costly->timeout, 240) << "the parse budget plus a minute";
    // The cost check comes first on every start, also once the session exists.
    EXPECT_EQ(refusal("start", Json{{"confirmed", false}, {"uploadId", costly->sid}}), "COST_CONFIRMATION_REQUIRED");
    EXPECT_EQ(call("start", Json{{"confirmed", true}, {"uploadId", costly->sid}})["call"], "state");
    EXPECT_EQ(made.size(), 1u) << "a second start creates and parses nothing";

    const auto cheap = uploaded(PROCEED);
    call("start", Json{{"confirmed", false}, {"uploadId", cheap->sid}});
    EXPECT_EQ(*cheap->timeout, 90) << "30 seconds of budget plus a minute, above the policy's limit here";

    EXPECT_EQ(refusal("start", Json{{"confirmed", true}, {"uploadId", uploaded(Json())->sid}}), "INVALID_STEP");
    // A decision and a budget that do not belong together: "proceed" goes with 30 seconds above,
    // not 60. This is an internal error and not a refusal with a code, so the exception type is
    // checked and no session may be attached.
    const auto odd = uploaded(Json{{"decision", "proceed"}, {"recommendedTimeoutSeconds", 60}});
    EXPECT_THROW(call("start", Json{{"confirmed", true}, {"uploadId", odd->sid}}), std::logic_error);
    EXPECT_FALSE(odd->owner);
    // Only the costly and the cheap upload got a session; the two starts just above added none.
    EXPECT_EQ(made.size(), 2u);
}

// The fake does not run its loader, so the test calls it itself, after the removal. It has to
// throw and must not return a parse for an entry that is no longer in the table.
TEST_F(OperationRoute, TheLoaderStopsOnceItsEntryIsRemoved) {
    const auto entry = uploaded(PROCEED);
    started(entry);
    ASSERT_EQ(loaders.size(), 1u);
    table->remove(entry->sid);
    // The parse of a removed upload fails: its file is gone (or its
    // cancellation test answers first).
    EXPECT_ANY_THROW(loaders[0]());
}

// The fixture's default answer echoes the request, so each comparison shows exactly what the
// session was handed.
TEST_F(OperationRoute, OperationsReachTheirSessionCallWithTheirValues) {
    const auto entry = uploaded(PROCEED);
    const auto owner = started(entry);
    const std::string id = entry->sid;
    // The route's own key names end here: languageConfiguration, like profile below, reaches the
    // session as "value", while the session identifier is dropped.
    const Json language = call("language", Json{{"importSessionId", id}, {"revision", 0}, {"languageConfiguration", "x"}});
    EXPECT_EQ(language["call"], "configure_language");
    EXPECT_EQ(language["request"], (Json{{"value", "x"}, {"revision", 0}}));
    EXPECT_EQ(call("format-preview", Json{{"importSessionId", id}, {"profiles", Json::array()}})["request"], Json::array());
    EXPECT_EQ(call("profile", Json{{"importSessionId", id}, {"revision", 1}, {"profile", 5}})["request"],
              (Json{{"value", 5}, {"revision", 1}}));
    // The revision is text here and arrives as text: the route neither converts nor checks its
    // type.
    EXPECT_EQ(call("result", Json{{"importSessionId", id}, {"revision", "2"}})["request"], "2");
    const Json advisory = Json{{"importSessionId", id}, {"anything", true}};
    EXPECT_EQ(call("advisory-open", advisory)["request"], advisory) << "the whole request, keys unchecked";
    EXPECT_EQ(call("advisory-other", advisory)["call"], "advisory-other") << "the session refuses unknown names";

    struct Case {
        const char* name;
        std::string operation;
        Json request;
        std::string code;
    };
    // The rows with "nobody" fix the order of refusals: the session is looked up before the
    // operation's name and its keys are judged, so an unknown session wins over both faults. The
    // row with a null identifier shows that the context is not consulted once the top-level key is
    // there.
    const std::vector<Case> cases = {
        {"format-preview with a revision", "format-preview",
         Json{{"importSessionId", id}, {"profiles", Json::array()}, {"revision", 0}}, "MALFORMED_REQUEST"},
        {"result with a profile", "result", Json{{"importSessionId", id}, {"revision", 0}, {"profile", 1}},
         "MALFORMED_REQUEST"},
        {"language without its configuration", "language", Json{{"importSessionId", id}, {"revision", 0}},
         "MALFORMED_REQUEST"},
        {"an unknown name", "rewind", Json{{"importSessionId", id}}, "MALFORMED_REQUEST"},
        {"an unknown name of an unknown session", "rewind", Json{{"importSessionId", "nobody"}}, "SESSION_UNAVAILABLE"},
        {"a wrong key set of an unknown session", "result", Json{{"importSessionId", "nobody"}, {"x", 1}},
         "SESSION_UNAVAILABLE"},
        {"a null id beside a valid context", "detail",
         Json{{"importSessionId", nullptr}, {"context", {{"importSessionId", id}}}}, "SESSION_UNAVAILABLE"},
        {"no id", "language", Json::object(), "SESSION_UNAVAILABLE"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.operation, c.request), c.code) << c.name;

    const auto pending = uploaded(PROCEED);
    EXPECT_EQ(refusal("language", Json{{"importSessionId", pending->sid}, {"revision", 0}, {"languageConfiguration", 1}}),
              "SESSION_UNAVAILABLE")
        << "an upload not started has no session";
}

// A step takes 600 ms against a limit of 100 ms, so the caller gives up while the step still runs.
// "state" answers at once, because start ends with that call and has to succeed. After a time-out,
// format-preview leaves the entry in the table and language takes it out.
TEST_F(OperationRoute, OnlyReadOnlyOperationsKeepTheirEntryAfterATimeOut) {
    answer = [](const std::string& call, const Json&) {
        if (call != "state") std::this_thread::sleep_for(600ms);
        return Json{{"call", call}};
    };
    const auto kept = uploaded(PROCEED);
    started(kept);
    // Set after the start, which writes a limit of its own into the entry.
    kept->timeout = 0.1;
    EXPECT_EQ(refusal("format-preview", Json{{"importSessionId", kept->sid}, {"profiles", Json::array()}}),
              "IMPORT_TIMEOUT");
    EXPECT_EQ(refusal("result", Json{{"importSessionId", kept->sid}, {"revision", 0}}), "IMPORT_BUSY")
        << "the step runs on and holds the slot";
    // Tries until the slot is free. The try that gets it begins another 600 ms step and times out
    // too, which ends the loop but leaves that step running. Hence the second wait, on `running`,
    // which is read under the table's lock; without it the language call below could meet
    // IMPORT_BUSY.
    while (code_of([&] { call("format-preview", Json{{"importSessionId", kept->sid}, {"profiles", 1}}); }) == "IMPORT_BUSY")
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(table->get(kept->sid), kept) << "kept, and usable once the step ended";
    while (![&] { std::lock_guard g(table->lock); return !kept->running; }()) std::this_thread::sleep_for(5ms);

    // This operation changes the session, so its entry leaves the table at the time-out although
    // the step is still running. The upload's file may outlast the entry, so the test ends by
    // waiting for it to disappear.
    EXPECT_EQ(refusal("language", Json{{"importSessionId", kept->sid}, {"revision", 0}, {"languageConfiguration", 1}}),
              "IMPORT_TIMEOUT");
    EXPECT_EQ(refusal("state", Json{{"importSessionId", kept->sid}}), "SESSION_UNAVAILABLE") << "removed at the time-out";
    EXPECT_EQ(code_of([&] { table->get(kept->sid); }), "SESSION_UNAVAILABLE");
    while (std::filesystem::exists(kept->path)) std::this_thread::sleep_for(5ms);
}

TEST_F(OperationRoute, AdvisoryChecksStopOnceTheEntryIsRemoved) {
    const auto entry = uploaded(PROCEED);
    const auto owner = started(entry);
    // Replaced on the owner itself, since the session already has its copy of the fixture's
    // answer. The entry is removed in the middle of the step, so the step returns "done" for an
    // import that no longer exists.
    owner->answer = [&](const std::string&, const Json&) {
        table->remove(entry->sid);
        return Json("done");
    };
    // The step's result is dropped once its entry is gone.
    EXPECT_EQ(refusal("advisory-open", Json{{"importSessionId", entry->sid}}), "SESSION_UNAVAILABLE");
    ASSERT_TRUE(entry->cancelled);
    // The check the session polls raises the same code from then on.
    ASSERT_TRUE(owner->last_check);
    EXPECT_EQ(code_of(owner->last_check), "SESSION_UNAVAILABLE");
    const auto live = uploaded(PROCEED);
    const auto other = started(live);
    call("advisory-detail", Json{{"importSessionId", live->sid}});
    // An empty code means that the check returned without throwing.
    EXPECT_EQ(code_of(other->last_check), "") << "a live entry's check lets the work go on";
}

TEST_F(OperationRoute, ResourcesOfAStartedImport) {
    const std::string bytes = "%PDF-1.4 the upload";
    const auto entry = uploaded(PROCEED, bytes);
    // The entry is in the table, yet without a session the resource routes answer as if it were
    // unknown.
    EXPECT_EQ(code_of([&] { session_state(*table, entry->sid); }), "SESSION_UNAVAILABLE") << "not started";
    EXPECT_EQ(code_of([&] { source_file(*table, entry->sid); }), "SESSION_UNAVAILABLE");
    EXPECT_EQ(code_of([&] { desktop_locations(*table, entry->sid); }), "SESSION_UNAVAILABLE");
    // Set before the start, because the fake copies it then. The values are picked for the checks
    // below: an accented letter, a fraction, a null and an empty list.
    answer = [](const std::string& call, const Json&) -> Json {
        if (call == "desktop_locations") return Json{{"blocks", {{"b1", Json::array()}}}, {"sides", Json::object()}, {"blockFacts", 1}};
        if (call == "result_document") return Json{{"title", "Scène"}, {"blocks", {1, 2.5, nullptr}}};
        return Json{{"call", call}};
    };
    const auto owner = started(entry);
    EXPECT_EQ(session_state(*table, entry->sid)["call"], "state");
    EXPECT_EQ(source_geometry(*table, entry->sid)["call"], "source_geometry");
    const SourceFile file = source_file(*table, entry->sid);
    EXPECT_EQ(file.bytes, bytes);
    // The name goes out percent-encoded: the spaces become %20 and the parentheses %28 and %29,
    // while the dot and the letters stay.
    EXPECT_EQ(file.content_disposition, "inline; filename*=UTF-8''act%20one%20%282%29.pdf");
    // The download has a space after each comma and colon, keeps the session's key order, and
    // leaves è as UTF-8 rather than an escape.
    EXPECT_EQ(result_download(*table, entry->sid), "{\"title\": \"Scène\", \"blocks\": [1, 2.5, null]}");
    const Json located = desktop_locations(*table, entry->sid);
    // Compared as text, so the order of the keys counts as well: the hash of the upload's bytes
    // comes first, then the session's own keys in their order.
    EXPECT_EQ(located.dump(), Json({{"sourceSha256", leafmill::sha256_hex(bytes)},
                                    {"blocks", {{"b1", Json::array()}}},
                                    {"sides", Json::object()},
                                    {"blockFacts", 1}})
                                  .dump());
    // The upload's file gone while the entry stays: an internal failure, not a session code.
    std::filesystem::remove(entry->path);
    // The session still answers, but the hash needs the bytes of the file on disk, so the call
    // cannot finish.
    EXPECT_THROW(desktop_locations(*table, entry->sid), std::runtime_error);
}

// The encoding works on bytes, not characters: è is C3 A8 in UTF-8 and gives %C3%A8. A space
// becomes %20 and not a plus sign, and a real plus sign becomes %2B, so the two cannot be
// confused.
TEST(PercentEncoding, OnlyUnreservedBytesStay) {
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("a/b;c%d e+"), "a%2Fb%3Bc%25d%20e%2B");
    EXPECT_EQ(percent_encode("Sc\xC3\xA8ne.pdf"), "Sc%C3%A8ne.pdf");
}

// Empty lists are written without a space inside, 1e20 comes out as 1e+20, and only what JSON
// requires, here the newline and the quote, is escaped.
TEST(DocumentText, SpacedSeparatorsAndTextAsItIs) {
    const Json doc = Json::parse(R"({"a": {"b": []}, "c": ["x\n\"", 1e20, -0.5, true], "d": "中文"})");
    EXPECT_EQ(document_text(doc), "{\"a\": {\"b\": []}, \"c\": [\"x\\n\\\"\", 1e+20, -0.5, true], \"d\": \"中文\"}");
    // The spacing is only a matter of form: read back, the text gives an equal document.
    EXPECT_EQ(Json::parse(document_text(doc)), doc);
}

}  // namespace
