/*
 * Pins the content signature of a script document: canonical JSON is cut down to a payload,
 * normalized, written as canonical text and hashed into a "csig:v1:sha256:" string. The tests fix
 * the exact text and digests, then edit single fields to separate content from identity and
 * bookkeeping data. The last test starts from a SubtitleDocument and ties its signature to the
 * JSON route.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/models/script_contract.h"
#include "app/models/script_signature.h"

using namespace tarvo::models;

namespace {
Json j(const char* text) { return Json::parse(text); }

// Mixes content (style, cue text, times, language) with data the signature ignores (title, cue id,
// line_hash), so one baseline serves both kinds of case.
Json example() {
    return j(R"({"meta":{"language":["zh","en"],"title":"T"},
                 "style":{"size":48.0,"background_alpha":0.8,"color":{"default":"#FFFFFF"}},
                 "cues":[{"id":1,"character":"A","line":"你好","cue_start":1.0,"cue_end":null,"line_hash":"h"}]})");
}
}  // namespace

TEST(ContentSignature, WorkedExampleAndEmptyPayload) {
    // Title, id and line_hash drop out, absent style and cue fields become null, keys come out
    // sorted, and 48.0 is written as 48. Changing one of these rules changes the digest below.
    const Json payload = _normalize_for_signature(signature_payload_from_canonical(example()));
    EXPECT_EQ(canonical_signature_text(payload).toStdString(),
              R"({"cues":[{"character":"A","color":null,"cue_end":null,"cue_start":1,"line":"你好","notes":null,"translations":null}],"meta":{"language":["zh","en"]},"signature_version":1,"style":{"alignment":null,"background_alpha":0.8,"background_color":null,"color":{"default":"#FFFFFF"},"font":null,"horizontal_margin":null,"language_spacing":null,"line_height":null,"position":null,"selected_languages":null,"size":48,"vertical_margin":null}})");
    EXPECT_EQ(content_signature_from_canonical(example()),
              "csig:v1:sha256:583c39144804f92db0087107f3d9b0c983bd313e2b738c7e33d6a742486a48dd");
    // A document with no sections still gets a signature instead of an error.
    EXPECT_EQ(content_signature_from_canonical(Json::object()),
              "csig:v1:sha256:02b5b98b30a3855f923d084e4121c8fe46e73645e12e5067a01d58bcc9092dd5");
}

TEST(ContentSignature, WhatCountsAndWhatDoesNot) {
    const QString base = content_signature_from_canonical(example());
    const struct {
        const char* what;
        std::function<void(Json&)> edit;
        bool changes;
    } cases[] = {
        {"title", [](Json& p) { p["meta"]["title"] = "X"; }, false},
        {"line hash", [](Json& p) { p["cues"][0]["line_hash"] = "z"; }, false},
        {"cue id", [](Json& p) { p["cues"][0]["id"] = 9; }, false},
        {"doc uuid", [](Json& p) { p["meta"]["doc_uuid"] = "u"; }, false},
        {"anchors", [](Json& p) { p["anchors"] = Json::array({1}); }, false},
        {"size as int", [](Json& p) { p["style"]["size"] = 48; }, false},
        {"size fraction", [](Json& p) { p["style"]["size"] = 48.5; }, true},
        {"bool vs int", [](Json& p) { p["style"]["font"] = true; }, true},
        {"negative zero", [](Json& p) { p["cues"][0]["cue_start"] = -0.0; }, true},
        {"language", [](Json& p) { p["meta"]["language"] = Json::array({"zh"}); }, true},
        {"character colour", [](Json& p) { p["style"]["color"]["A"] = "#1"; }, true},
        {"note", [](Json& p) { p["cues"][0]["notes"] = "n"; }, true},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps one edit from leaking into the next.
        Json p = example();
        c.edit(p);
        EXPECT_EQ(content_signature_from_canonical(p) != base, c.changes) << c.what;
    }
    Json a = example();
    Json b = example();
    // The -0.0 row in the table differs because it replaced 1.0; here 0 and -0.0 are compared
    // directly and must hash alike.
    a["cues"][0]["cue_start"] = 0;
    b["cues"][0]["cue_start"] = -0.0;
    EXPECT_EQ(content_signature_from_canonical(a), content_signature_from_canonical(b));
    Json t = example();
    Json one = example();
    t["style"]["font"] = true;
    one["style"]["font"] = 1;
    EXPECT_NE(content_signature_from_canonical(t), content_signature_from_canonical(one));
    Json null_font = example();
    null_font["style"]["font"] = nullptr;
    Json empty_font = example();
    empty_font["style"]["font"] = "";
    // An explicit null equals a missing font, which the payload fills with null; an empty string
    // is a value of its own.
    EXPECT_EQ(content_signature_from_canonical(null_font), base);
    EXPECT_NE(content_signature_from_canonical(empty_font), base);
    // 2^53 must stay a float, whereas the small whole number 48.0 ends up as 48.
    EXPECT_EQ(_normalize_for_signature(Json(9007199254740992.0)).is_number_float(), true);

    Json nan = example();
    // NaN has no JSON form, so it must throw instead of being hashed as some substitute.
    nan["cues"][0]["cue_start"] = std::nan("");
    EXPECT_THROW(content_signature_from_canonical(nan), CanonicalJsonError);
    Json bad_cue = example();
    bad_cue["cues"].push_back(3);
    EXPECT_THROW(content_signature_from_canonical(bad_cue), std::invalid_argument);
}

TEST(ContentSignature, DocumentSignatureIgnoresIdentity) {
    SubtitleDocument doc;
    doc.cues->push_back(std::make_shared<Cue>(1, QStringLiteral("A"), QStringLiteral("x")));
    const auto [signature, payload] = compute_content_signature(doc);
    EXPECT_TRUE(doc.doc_uuid.has_value());
    // The 15-character prefix plus 64 hex digits of SHA-256 gives 79.
    EXPECT_EQ(signature.size(), 79);
    // The returned payload can be fed back as canonical input and yields the same signature.
    EXPECT_EQ(signature, content_signature_from_canonical(payload));
    doc.doc_uuid = QStringLiteral("other");
    doc.meta.title = QStringLiteral("renamed");
    EXPECT_EQ(compute_content_signature(doc).first, signature);
    (*doc.cues)[0]->set_translation("en", "y");
    EXPECT_NE(compute_content_signature(doc).first, signature);
}
