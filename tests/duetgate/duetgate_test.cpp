// The checks of the bilingual routes that need no session: the upload's
// query and media type, the operations' request shapes and the envelope.
#include "duetgate/duetgate.h"

#include <gtest/gtest.h>

namespace {

using duetgate::Json;

// Turns the outcome of a call into a string so that tables can list it: a refusal gives its code,
// a normal return gives "". An exception of another type is not caught here and ends the test that
// made the call.
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const duetgate::BilingualError& e) {
        return e.code;
    }
    return "";
}

TEST(DuetgateUpload, QueryMediaTypeAndFileName) {
    duetgate::SessionKind pdf;
    pdf.media_type = "application/pdf";
    pdf.ending = ".pdf";
    // 251 letters and the four of ".pdf" make 255 characters, the longest name accepted below; the
    // row that puts one more "n" in front makes 256 and is refused.
    const std::string name255 = std::string(251, 'n') + ".pdf";
    struct Case {
        std::string target;
        std::string type;
        // Holds three outcomes: nullopt for a refused upload, false for one accepted without
        // confirmation, true for one accepted with confirmed=1.
        std::optional<bool> expected;
    };
    // The ending is matched without regard to case ("A.PdF" passes), the media type is not
    // ("Application/PDF" is refused). A parameter may follow the type directly after the
    // semicolon, while a space before the semicolon is refused.
    const std::vector<Case> cases = {
        {"/s?filename=a.pdf&schemaVersion=2", "application/pdf", false},
        {"/s?filename=a.pdf&schemaVersion=2&confirmed=1", "application/pdf;charset=x", true},
        {"/s?filename=a.pdf&schemaVersion=2&confirmed=0", "application/pdf", false},
        {"/s?filename=A.PdF&schemaVersion=2", "application/pdf", false},
        {"/s?filename=.pdf&schemaVersion=2", "application/pdf", false},
        {"/s?filename=" + name255 + "&schemaVersion=2", "application/pdf", false},
        {"/s?filename=n" + name255 + "&schemaVersion=2", "application/pdf", std::nullopt},
        // Characters are counted, not bytes: 251 two-byte letters and ".pdf".
        {"/s?filename=" + [] { std::string n; for (int i = 0; i < 251; ++i) n += "%C3%A9"; return n; }() + ".pdf&schemaVersion=2",
         "application/pdf", false},
        {"/s?filename=%FF.pdf&schemaVersion=2", "application/pdf", false},
        {"/s?filename=a.pdf&schemaVersion=2&importProfileVersion=12", "application/pdf", false},
        {"/s?filename=a.pdf&schemaVersion=2&confirmed=yes", "application/pdf", std::nullopt},
        {"/s?filename=a.pdf&schemaVersion=2&confirmed=", "application/pdf", std::nullopt},
        {"/s?filename=a.pdf", "application/pdf", std::nullopt},
        {"/s?filename=a.pdf&schemaVersion=2&x=1", "application/pdf", std::nullopt},
        {"/s?filename=&schemaVersion=2", "application/pdf", std::nullopt},
        {"/s?filename=a%5Cb.pdf&schemaVersion=2", "application/pdf", std::nullopt},
        {"/s?filename=a%0Ab.pdf&schemaVersion=2", "application/pdf", std::nullopt},
        {"/s?filename=a%00b.pdf&schemaVersion=2", "application/pdf", std::nullopt},
        {"/s?filename=a.pdf.txt&schemaVersion=2", "application/pdf", std::nullopt},
        {"/s?filename=a.pdf&schemaVersion=2", "Application/PDF", std::nullopt},
        {"/s?filename=a.pdf&schemaVersion=2", "application/pdf ; x", std::nullopt},
        {"/s?filename=a.pdf&schemaVersion=2", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The first list names the keys that must be present, the second those that may be: a
        // target without schemaVersion is refused, importProfileVersion passes and the unlisted
        // x=1 does not. "confirmed" is accepted although neither list names it.
        EXPECT_EQ(duetgate::upload_query(duetgate::parse_query(c.target), c.type, pdf, {"filename", "schemaVersion"},
                                         {"importProfileVersion"}),
                  c.expected)
            << c.target << " " << c.type;
    }
    // One target covers four decoding rules: a repeated key keeps both entries, percent escapes
    // become raw bytes, "+" becomes a space, and a key without "=" gets an empty value.
    const auto twice = duetgate::parse_query("/s?a=1&a=1&b=%E2%82%AC+x&c");
    EXPECT_EQ(twice.count("a"), 2u) << "a key given twice is seen twice";
    EXPECT_EQ(twice.find("b")->second, "\xE2\x82\xAC x");
    EXPECT_EQ(twice.find("c")->second, "");
    // The expected literal is split before "a.pdf" because a hex escape takes every hex digit that
    // follows; joined, the "a" would be read as part of \xBD.
    EXPECT_EQ(duetgate::parse_query("/s?filename=%FFa.pdf").find("filename")->second, "\xEF\xBF\xBD" "a.pdf")
        << "a byte that is not UTF-8 becomes U+FFFD";
}

TEST(DuetgateOperations, RequestShapesBeforeTheSession) {
    const Json base{{"schemaVersion", "2"}, {"importSessionId", "x"}};
    // Lays the extra keys over a copy of the base request and returns the text, so each row spells
    // out just what its action needs beyond the two common keys.
    const auto with = [&](Json extra) {
        Json out = base;
        for (auto& [k, v] : extra.items()) out[k] = v;
        return out.dump();
    };
    struct Case {
        std::string action;
        std::string body;
        std::string code;
    };
    // An empty code means the request is accepted. Unknown keys are judged per action: prepare
    // lets "anything" through, compare_cancel refuses "extra". An offset of 0 passes, while 1.5
    // and -1 do not.
    const std::vector<Case> cases = {
        {"prepare", with({{"anything", 1}}), ""},
        {"compare_cancel", base.dump(), ""},
        {"compare_cancel", with({{"file", "translation"}}), ""},
        {"compare", with({{"sourceLanguage", "fr"}, {"targetLanguage", "en"}, {"profile", {}}}), ""},
        {"compare", with({{"sourceLanguage", "fr"}, {"targetLanguage", "en"}}), "MALFORMED_REQUEST"},
        {"compare_groups", with({{"comparisonRevision", "r"}, {"offset", 0}}), ""},
        {"compare_groups", with({{"comparisonRevision", "r"}, {"offset", 1.5}}), "MALFORMED_REQUEST"},
        {"compare_groups", with({{"comparisonRevision", "r"}, {"offset", -1}}), "MALFORMED_REQUEST"},
        {"compare_cancel", with({{"file", "both"}}), "MALFORMED_REQUEST"},
        {"compare_cancel", with({{"extra", 1}}), "MALFORMED_REQUEST"},
        {"apply", "\"text\"", "MALFORMED_REQUEST"},
        {"apply", "{\"schemaVersion\":\"2\",\"importSessionId\":\"\xFF\"}", "MALFORMED_REQUEST"},
        {"apply", Json{{"importSessionId", "x"}}.dump(), "MALFORMED_REQUEST"},
    };
    for (const auto& c : cases) {
        // The parsed request is dropped, since the table checks acceptance and the refusal code
        // alone.
        EXPECT_EQ(code_of([&] { (void)duetgate::operation_request(c.body, c.action); }), c.code)
            << c.action << " " << c.body;
    }
}

TEST(DuetgateEnvelope, IssuesOnlyForInvalidProfileAndReasonLast) {
    const std::vector<leafmill::v11::Issue> issues = {{"/profile/speaker", "shape"}};
    // For this code the "issues" key is present even when no issues were passed, as an empty
    // array. The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(duetgate::failure_envelope("INVALID_PROFILE")["error"],
              (Json{{"code", "INVALID_PROFILE"}, {"issues", Json::array()}}));
    // The same issues are passed here, but another code leaves the key out altogether.
    EXPECT_EQ(duetgate::failure_envelope("MALFORMED_REQUEST", issues)["error"], (Json{{"code", "MALFORMED_REQUEST"}}));
    const Json full = duetgate::failure_envelope("INVALID_PROFILE", issues, std::string("why"));
    // Comparing the exact text also fixes the order of the keys, with "reason" after "issues".
    EXPECT_EQ(full.dump(), R"({"schemaVersion":"2","error":{"code":"INVALID_PROFILE","issues":[{"path":"/profile/speaker","reason":"shape"}],"reason":"why"}})");
}

}  // namespace
