/*
 * Checks what a PDF session accepts and which error code it answers with when it refuses. The
 * request tests feed JSON to the shape check, and the loader tests follow the bytes through the
 * screen, the import slot and the parse, in that order. Failures arrive as exceptions, so small
 * helpers turn them into code strings that can be compared. Each test that needs a slot makes its
 * own, so no permit count carries over from one test to another.
 */
#include "app/leafmill/bilingual/pdf_session.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/geometric_route.h"
#include "app/leafmill/pdf/mupdf_limits.h"
#include "app/leafmill/pdf/structure_route.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace {

namespace ps = leafmill::bilingual::pdf_session;
using ps::Json;
using leafmill::pdf::MuPdfProcessError;

// Gives "ok" when the action returns normally. Only BilingualError is turned into a code; another
// exception type passes through and fails the test that called it.
std::string code_of(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const ps::BilingualError& e) {
        return e.code;
    }
}

// Starts from the two keys common to the requests and lays extra over them, so a key present in
// both takes the value from extra. The argument must be a JSON object, because key() is not
// defined for iterators over other values.
Json base(Json extra = Json::object()) {
    Json r{{"schemaVersion", "2"}, {"importSessionId", "s-1"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

TEST(PdfSessionConstants, SharedValues) {
    // 32 MiB, that is 33,554,432 bytes.
    EXPECT_EQ(ps::MAX_PDF_BYTES, 32u * 1024u * 1024u);
    EXPECT_EQ(ps::SOURCE, "source");
    EXPECT_EQ(ps::TRANSLATION, "translation");
    EXPECT_EQ(ps::PREVIEW_PROFILE_LIMIT, 8u);
    EXPECT_EQ(ps::PREVIEW_CACHE_LIMIT, 32u);
    EXPECT_EQ(ps::COMPARE_KEYS.size(), 3u);
    // Cancelling adds no required keys of its own, so a request with just the common keys is
    // complete.
    EXPECT_TRUE(ps::COMPARE_KEYS.at("compare_cancel").empty());
}

// A missing key and a surplus key both give MALFORMED_REQUEST; file alone may be left out. Values
// are checked for some keys only: null passes for the languages and the profile of a compare, but
// not for file or comparisonRevision.
TEST(PdfSessionCompareShape, ClosedKeySetsPerAction) {
    const Json compare = base({{"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", Json::object()}});
    const Json groups = base({{"comparisonRevision", "r1"}, {"offset", 0}});
    struct Case {
        const char* what;
        std::string action;
        Json request;
        std::string code;
    };
    // The request is taken by value, so each row changes its own copy and compare and groups stay
    // intact for the rows after it.
    const auto with = [](Json r, const char* key, Json value) {
        r[key] = std::move(value);
        return r;
    };
    const auto without = [](Json r, const char* key) {
        r.erase(key);
        return r;
    };
    // The offset has to be a JSON integer of zero or more. 1.0 is refused although it is whole,
    // because it is stored as a floating-point number, and false is refused because a boolean does
    // not count as 0. An offset of 40 passes, since the shape check knows nothing of how many
    // groups there are.
    const std::vector<Case> cases = {
        {"cancel with the common keys only", "compare_cancel", base(), "ok"},
        {"cancel naming a file", "compare_cancel", base({{"file", "translation"}}), "ok"},
        {"cancel with a further key", "compare_cancel", base({{"offset", 0}}), "MALFORMED_REQUEST"},
        {"compare", "compare", compare, "ok"},
        {"compare without its profile", "compare", without(compare, "profile"), "MALFORMED_REQUEST"},
        {"another file value", "compare", with(compare, "file", "both"), "MALFORMED_REQUEST"},
        {"a file that is no string", "compare", with(compare, "file", 1), "MALFORMED_REQUEST"},
        {"version 1", "compare", with(compare, "schemaVersion", "1"), "MALFORMED_REQUEST"},
        {"version as a number", "compare", with(compare, "schemaVersion", 2), "MALFORMED_REQUEST"},
        {"session id not a string", "compare", with(compare, "importSessionId", 7), "MALFORMED_REQUEST"},
        {"groups", "compare_groups", groups, "ok"},
        {"a large offset", "compare_groups", with(groups, "offset", 40), "ok"},
        {"a negative offset", "compare_groups", with(groups, "offset", -1), "MALFORMED_REQUEST"},
        {"a boolean offset", "compare_groups", with(groups, "offset", false), "MALFORMED_REQUEST"},
        {"a fractional offset", "compare_groups", with(groups, "offset", 1.0), "MALFORMED_REQUEST"},
        {"a null revision", "compare_groups", with(groups, "comparisonRevision", nullptr), "MALFORMED_REQUEST"},
        {"compare with null values", "compare",
         base({{"sourceLanguage", nullptr}, {"targetLanguage", nullptr}, {"profile", nullptr}}), "ok"},
        {"compare with a further key", "compare", with(compare, "offset", 0), "MALFORMED_REQUEST"},
        {"cancel with a null file", "compare_cancel", base({{"file", nullptr}}), "MALFORMED_REQUEST"},
        {"the common keys only, for compare", "compare", base(), "MALFORMED_REQUEST"},
        {"the common keys only, for groups", "compare_groups", base(), "MALFORMED_REQUEST"},
        {"an offset of one and a half", "compare_groups", with(groups, "offset", 1.5), "MALFORMED_REQUEST"},
        {"an offset written as digits", "compare_groups", with(groups, "offset", "3"), "MALFORMED_REQUEST"},
        {"a revision that is a number", "compare_groups", with(groups, "comparisonRevision", 4), "MALFORMED_REQUEST"},
        {"groups without the session id", "compare_groups", without(groups, "importSessionId"), "MALFORMED_REQUEST"},
        {"not an object", "compare_cancel", Json::array(), "MALFORMED_REQUEST"},
        {"a text", "compare_cancel", Json("compare"), "MALFORMED_REQUEST"},
        {"an unknown action", "compare_all", base(), "MALFORMED_REQUEST"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code_of([&] { ps::compare_request_shape(c.action, c.request); }), c.code) << c.what;
}

TEST(PdfSessionLoader, BytesAreScreenedBeforeParsing) {
    std::string exact(ps::MAX_PDF_BYTES, ' ');
    // The header is eight characters long and replaces eight spaces, so the size stays exactly at
    // the limit.
    exact.replace(0, 8, "%PDF-1.7");
    EXPECT_EQ(code_of([&] { ps::_screen(exact); }), "ok") << "exactly the limit passes";
    exact.push_back(' ');
    EXPECT_EQ(code_of([&] { ps::_screen(exact); }), "RESOURCE_LIMIT");
    EXPECT_EQ(code_of([&] { ps::_screen(""); }), "INVALID_SOURCE");
    // 1019 newlines and the five characters of "%PDF-" make 1024 bytes. With one more newline the
    // header ends at byte 1025 and is no longer accepted.
    EXPECT_EQ(code_of([&] { ps::_screen(std::string(1019, '\n') + "%PDF-"); }), "ok") << "the header ends at byte 1024";
    EXPECT_EQ(code_of([&] { ps::_screen(std::string(1020, '\n') + "%PDF-"); }), "INVALID_SOURCE");
}

TEST(PdfSessionLoader, ExtractionFailuresAreMapped) {
    // Returns the resulting code and whether the original error travels inside it. "passed:" marks
    // an error that came through as MuPdfProcessError, and "none" would mean that nothing was
    // thrown.
    const auto raised = [](const char* code) -> std::pair<std::string, bool> {
        try {
            ps::_native_failure(MuPdfProcessError(code));
        } catch (const ps::BilingualError& e) {
            bool nested = false;
            try {
                // Does nothing when e carries no cause, which leaves nested false. It works only
                // because e is caught by reference: a copy would be sliced and lose the nested
                // part.
                std::rethrow_if_nested(e);
            } catch (const MuPdfProcessError& cause) {
                nested = cause.code() == code;
            }
            return {e.code, nested};
        } catch (const MuPdfProcessError& e) {
            return {"passed:" + e.code(), false};
        }
        return {"none", false};
    };
    EXPECT_EQ(raised("INVALID_INPUT"), (std::pair<std::string, bool>{"INVALID_SOURCE", false}));
    EXPECT_EQ(raised("TIMEOUT"), (std::pair<std::string, bool>{"IMPORT_TIMEOUT", false}));
    EXPECT_EQ(raised("RESOURCE_LIMIT"), (std::pair<std::string, bool>{"RESOURCE_LIMIT", false}));
    EXPECT_EQ(raised("CANCELLED"), (std::pair<std::string, bool>{"SESSION_UNAVAILABLE", false}));
    EXPECT_EQ(raised("DEPENDENCY_UNAVAILABLE"), (std::pair<std::string, bool>{"PDF_ENGINE_UNAVAILABLE", true}))
        << "only a missing engine keeps its cause";
    // These codes have no translation and leave as the same error type, so only the first half of
    // the pair says anything.
    EXPECT_EQ(raised("WORKER_PROTOCOL").first, "passed:WORKER_PROTOCOL");
    EXPECT_EQ(raised("NATIVE_ERROR").first, "passed:NATIVE_ERROR");
}

TEST(PdfSessionReports, FailuresAreNamedByCodeOrClass) {
    EXPECT_EQ(ps::_failure(ps::BilingualError("NO_DIALOGUE")),
              (std::pair<std::string, std::optional<std::string>>{"NO_DIALOGUE", std::nullopt}));
    // An error without a code of its own is reported as IMPORT_FAILED plus its class name,
    // stripped of the namespace: "out_of_range", not "std::out_of_range".
    EXPECT_EQ(ps::_failure(std::out_of_range("x")),
              (std::pair<std::string, std::optional<std::string>>{"IMPORT_FAILED", "out_of_range"}));
    // The inner code NATIVE_ERROR does not appear in the report; the class name stands in its
    // place.
    EXPECT_EQ(ps::_failure(MuPdfProcessError("NATIVE_ERROR")),
              (std::pair<std::string, std::optional<std::string>>{"IMPORT_FAILED", "MuPdfProcessError"}));
}

}  // namespace

namespace {

using leafmill::bilingual::pdf_session::load_pdf;
using leafmill::bilingual::pdf_session::Slot;

// An empty string means the load went through. The loaded result is dropped, as the callers
// compare codes only.
std::string load_code(const std::string& data, Slot* slot) {
    try {
        load_pdf(data, "scene.pdf", false, slot);
    } catch (const leafmill::bilingual::session::BilingualError& error) {
        return error.code;
    }
    return "";
}

}  // namespace

TEST(PdfSessionLoad, RefusesBeforeTheParse) {
    // A count of zero makes the slot look held by another import from the start.
    Slot taken(0);
    EXPECT_EQ(load_code("", nullptr), "INVALID_SOURCE");
    EXPECT_EQ(load_code("plain text", nullptr), "INVALID_SOURCE");
    // These bytes are too many and also lack a header. RESOURCE_LIMIT shows that the size is
    // checked first.
    EXPECT_EQ(load_code(std::string(leafmill::bilingual::pdf_session::MAX_PDF_BYTES + 1, ' '), nullptr),
              "RESOURCE_LIMIT");
    // A taken slot is never waited for.
    EXPECT_EQ(load_code("%PDF-1.7\n", &taken), "IMPORT_BUSY");
}

TEST(PdfSessionLoad, ConstructorHandsTheRouteSwitchesToTheLoader) {
    for (const std::string version : {"11", "12"}) {
        SCOPED_TRACE(version);
        bool seen_structure = false;
        std::optional<std::string> seen_geometric;
        leafmill::bilingual::pdf_session::SessionOptions options;
        options.profile_version = version;
        // Stands in for the real loader: it notes the switches it was given and then throws, so
        // the constructor stops there and no PDF is parsed.
        options.load = [&](const std::string&, const std::string&, bool, Slot*, bool structure,
                           std::optional<std::string> geometric) -> leafmill::bilingual::pdf_session::Loaded {
            seen_structure = structure;
            seen_geometric = geometric;
            throw leafmill::bilingual::session::BilingualError("INVALID_SOURCE");
        };
        EXPECT_THROW(leafmill::bilingual::pdf_session::PdfBilingualSession("%PDF-1.7", "s.pdf", options),
                     leafmill::bilingual::session::BilingualError);
        // Version 12 fixes both routes whatever the deployment says. Version 11 is compared with
        // the live switches, so the test holds under either setting.
        if (version == "12") {
            EXPECT_TRUE(seen_structure);
            EXPECT_EQ(seen_geometric, std::optional<std::string>("in-page"));
        } else {
            // Version 11 follows the deployment's switches.
            EXPECT_EQ(seen_structure, leafmill::pdf::structure_route::switch_on());
            EXPECT_EQ(seen_geometric, leafmill::pdf::geometric_route::switch_value());
        }
    }
}

TEST(PdfSessionLoad, TheSlotIsGivenBackExactlyOnce) {
    // Screened bytes that are no PDF: the preflight refuses them while the slot is held.
    Slot slot(1);
    const std::string code = load_code("%PDF-1.7\nno objects at all\n", &slot);
    EXPECT_TRUE(code == "INVALID_SOURCE" || code == "RESOURCE_LIMIT") << code;
    // Succeeds only if the failed load returned its permit, and takes that permit. The next
    // attempt must fail, because a double release would have left a second one.
    EXPECT_TRUE(slot.try_acquire()) << "released after the failure";
    EXPECT_FALSE(slot.try_acquire()) << "and released once only";
    // The screen refuses before the slot is touched.
    EXPECT_EQ(load_code("", &slot), "INVALID_SOURCE");
    // The count was zero before this load, so a release without a matching acquire would show up
    // here as a free permit.
    EXPECT_FALSE(slot.try_acquire());
    slot.release();
}

TEST(PdfSessionLoad, ATakenSlotLeavesNoSession) {
    Slot taken(0);
    leafmill::bilingual::pdf_session::SessionOptions options;
    options.slot = &taken;
    // Written out instead of EXPECT_THROW because the code inside the exception is checked too.
    try {
        leafmill::bilingual::pdf_session::PdfBilingualSession session("%PDF-1.7\n", "scene.pdf", options);
        ADD_FAILURE() << "a session was made";
    } catch (const leafmill::bilingual::session::BilingualError& error) {
        EXPECT_EQ(error.code, "IMPORT_BUSY");
    }
    // Being refused must not release a permit that was never obtained, so the count is still zero.
    EXPECT_FALSE(taken.try_acquire());
}
