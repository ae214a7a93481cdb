/*
 * Checks how requests and errors are translated, without a document or a session: JSON values go
 * into the parsing functions, and the result or the exact refusal is compared. Most checks are
 * tables whose rows hold an input and its expected outcome, with "ok" or the parsed configuration
 * standing for acceptance. Where a row has several faults, the expected path shows which check
 * comes first, so the order of the checks is part of what is tested.
 */
#include "app/leafmill/docx_import_session.h"

#include <gtest/gtest.h>

namespace {

using leafmill::ImportSessionError;
using leafmill::Json;
using leafmill::SessionErrorCode;
namespace transport = leafmill::session_transport;

// The error document of the refusal, or "ok".
Json refusal(const std::function<void()>& action) {
    // Only ImportSessionError becomes a result. Anything else escapes and fails the test, so a
    // wrong exception type cannot pass for a refusal.
    try {
        action();
        return "ok";
    } catch (const ImportSessionError& e) {
        return e.to_dict()["error"];
    }
}

// A null path stays in the object as a member, because the error documents write it out as well.
Json error(const std::string& code, const Json& path) { return Json{{"code", code}, {"path", path}}; }

TEST(ImportSessionTransport, RequestChecksStopAtTheFirstFailure) {
    struct Case {
        const char* why;
        Json request;
        Json expected;
    };
    // The version is checked first, then the member names, then the type of the id. Missing and
    // unexpected names are sorted together by byte value and the first is reported:
    // importSessionId comes before zeta, but Zeta comes before importSessionId because "Z" is 0x5A
    // and "i" is 0x69. The last row passes with a null payload, whose content is left to the step.
    const std::vector<Case> cases = {
        {"version before members", Json{{"schemaVersion", "3"}, {"importSessionId", 5}},
         error("UNSUPPORTED_TRANSPORT_VERSION", "/schemaVersion")},
        {"no version", Json{{"importSessionId", "s"}, {"profile", 1}}, error("MALFORMED_REQUEST", "/schemaVersion")},
        {"a number version", Json{{"schemaVersion", 2}, {"importSessionId", "s"}, {"profile", 1}},
         error("MALFORMED_REQUEST", "/schemaVersion")},
        {"an array", Json::array({1}), error("MALFORMED_REQUEST", nullptr)},
        {"missing id sorts before a lower-case extra",
         Json{{"schemaVersion", "2"}, {"profile", 1}, {"zeta", 1}}, error("MALFORMED_REQUEST", "/importSessionId")},
        {"upper case sorts first", Json{{"schemaVersion", "2"}, {"profile", 1}, {"Zeta", 1}},
         error("MALFORMED_REQUEST", "/Zeta")},
        {"an empty member name", Json{{"schemaVersion", "2"}, {"importSessionId", "s"}, {"profile", 1}, {"", 1}},
         error("MALFORMED_REQUEST", nullptr)},
        {"names are not escaped", Json{{"schemaVersion", "2"}, {"importSessionId", "s"}, {"profile", 1}, {"a/b", 1}},
         error("MALFORMED_REQUEST", "/a/b")},
        {"a number id", Json{{"schemaVersion", "2"}, {"importSessionId", 7}, {"profile", 1}},
         error("MALFORMED_REQUEST", "/importSessionId")},
        {"an empty id passes", Json{{"schemaVersion", "2"}, {"importSessionId", ""}, {"profile", nullptr}}, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { (void)transport::request(c.request, "profile"); }), c.expected) << c.why;
    }
    // The table shows only that a request passes. This one shows which id and payload come out of
    // it.
    const Json good{{"schemaVersion", "2"}, {"importSessionId", "abc"}, {"profile", {{"x", 1}}}};
    const auto [id, payload] = transport::request(good, "profile");
    EXPECT_EQ(id, "abc");
    EXPECT_EQ(*payload, (Json{{"x", 1}}));
}

TEST(ImportSessionTransport, AcceptedContexts) {
    // Takes the revisions as Json so that rows can hold booleans, fractions and negative numbers
    // that an integer parameter would convert.
    auto context = [](const Json& c, const Json& r) {
        return Json{{"importSessionId", "s"}, {"candidateRevision", c}, {"reviewRevision", r}};
    };
    struct Case {
        Json value;
        Json expected;
    };
    // A revision must be stored as an integer of at least 1. 2.0 is refused although its value is
    // whole, and true does not count as 1. With both revisions at 0 the candidate revision is
    // reported, while -3 is reached only because the 1 before it passes.
    const std::vector<Case> cases = {
        {nullptr, error("MALFORMED_REQUEST", "/acceptedContext")},
        {Json{{"importSessionId", "s"}}, error("MALFORMED_REQUEST", "/acceptedContext/candidateRevision")},
        {Json{{"importSessionId", 1}, {"candidateRevision", 1}, {"reviewRevision", 1}},
         error("MALFORMED_REQUEST", "/acceptedContext/importSessionId")},
        {context(0, 1), error("MALFORMED_REQUEST", "/acceptedContext/candidateRevision")},
        {context(true, 1), error("MALFORMED_REQUEST", "/acceptedContext/candidateRevision")},
        {context(1.5, 1), error("MALFORMED_REQUEST", "/acceptedContext/candidateRevision")},
        {context(2.0, 1), error("MALFORMED_REQUEST", "/acceptedContext/candidateRevision")},
        {context(0, 0), error("MALFORMED_REQUEST", "/acceptedContext/candidateRevision")},
        {context(1, -3), error("MALFORMED_REQUEST", "/acceptedContext/reviewRevision")},
        {context(1, 2), "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { (void)transport::review_context(c.value); }), c.expected) << c.value.dump();
    }
    EXPECT_EQ(transport::review_context(context(3, 4)), (leafmill::ReviewContext{"s", 3, 4}));
}

TEST(ImportSessionTransport, ErrorDocuments) {
    // The path and the reason are given here but do not appear in the document: an invalid profile
    // reports its code and the list of issues instead.
    const ImportSessionError profile(SessionErrorCode::INVALID_PROFILE, "/profile", "r",
                                     {leafmill::v11::Issue{"/speaker", "value"}});
    EXPECT_EQ(profile.to_dict(), (Json{{"schemaVersion", "2"},
                                       {"error", {{"code", "INVALID_PROFILE"},
                                                  {"issues", Json::array({{{"path", "/speaker"}, {"reason", "value"}}})}}}}));
    // Without a path the member is null, while a missing reason is left out altogether. The next
    // check shows the reason being added when there is one.
    EXPECT_EQ(ImportSessionError(SessionErrorCode::INVALID_STEP).to_dict(),
              (Json{{"schemaVersion", "2"}, {"error", {{"code", "INVALID_STEP"}, {"path", nullptr}}}}));
    EXPECT_EQ(ImportSessionError(SessionErrorCode::INVALID_DOCX, "/source", "why").to_dict()["error"],
              (Json{{"code", "INVALID_DOCX"}, {"path", "/source"}, {"reason", "why"}}));
    EXPECT_STREQ(ImportSessionError(SessionErrorCode::RESOURCE_LIMIT).what(), "RESOURCE_LIMIT");
    EXPECT_EQ(leafmill::session_error_code("IMPORT_TIMEOUT"), SessionErrorCode::IMPORT_TIMEOUT);
    // Names must match in full; the tail of IMPORT_TIMEOUT is not accepted. An unknown name is a
    // plain invalid_argument and not a session error.
    EXPECT_THROW((void)leafmill::session_error_code("TIMEOUT"), std::invalid_argument);
}

}  // namespace

namespace {

TEST(ImportSessionLanguage, RequestValuesBecomeConfigurations) {
    auto value = [](const Json& tag, const Json& task) { return Json{{"sourceLanguage", tag}, {"task", task}}; };
    struct Case {
        Json value;
        Json expected;  // the error, or the configuration's JSON
    };
    // The member names are checked first, then the task, then the tag: the row with tag 1 and task
    // "bilingual" reports the task. A tag fails with a single letter, an empty last part as in
    // "en-" or a one-letter last part as in "en-x". Accepted tags keep their spelling, so "EN" is
    // not lowered.
    const std::vector<Case> cases = {
        {Json::array(), error("MALFORMED_REQUEST", "/languageConfiguration")},
        {Json{{"sourceLanguage", "en"}}, error("MALFORMED_REQUEST", "/languageConfiguration/task")},
        {Json{{"sourceLanguage", "en"}, {"task", "monolingual"}, {"extra", 1}},
         error("MALFORMED_REQUEST", "/languageConfiguration/extra")},
        {value(1, "bilingual"), error("MALFORMED_REQUEST", "/languageConfiguration/task")},
        {value("en", nullptr), error("MALFORMED_REQUEST", "/languageConfiguration/task")},
        {value(5, "monolingual"), error("MALFORMED_REQUEST", "/languageConfiguration/sourceLanguage")},
        {value("e", "monolingual"), error("MALFORMED_REQUEST", "/languageConfiguration/sourceLanguage")},
        {value("en-", "monolingual"), error("MALFORMED_REQUEST", "/languageConfiguration/sourceLanguage")},
        {value("en-x", "monolingual"), error("MALFORMED_REQUEST", "/languageConfiguration/sourceLanguage")},
        {value("zh-Hant-TW", "monolingual"), Json{{"task", "monolingual"}, {"sourceLanguage", "zh-Hant-TW"}}},
        {value("EN", "monolingual"), Json{{"task", "monolingual"}, {"sourceLanguage", "EN"}}},
    };
    for (const auto& c : cases) {
        // Receives either the configuration or the error, so one comparison serves both kinds of
        // row.
        Json got;
        try {
            got = leafmill::language_configuration(c.value).to_dict();
        } catch (const ImportSessionError& e) {
            got = e.to_dict()["error"];
        }
        EXPECT_EQ(got, c.expected) << c.value.dump();
    }
    // The script context is derived from the tag and ignores its case, since "FR" gives LATIN
    // although the tag itself is kept in capitals. A language without one, such as "ja", is still
    // accepted and has an empty optional.
    EXPECT_EQ(leafmill::language_configuration(value("zh-CN", "monolingual")).script_context, "HAN");
    EXPECT_EQ(leafmill::language_configuration(value("FR", "monolingual")).script_context, "LATIN");
    EXPECT_EQ(leafmill::language_configuration(value("ja", "monolingual")).script_context, std::nullopt);
    EXPECT_EQ(leafmill::language_configuration(value("de", "monolingual")),
              (leafmill::LanguageConfiguration{"monolingual", "de", "LATIN"}));
}

}  // namespace
