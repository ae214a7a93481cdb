// A French scene and its Chinese translation, each written to PDF by
// LibreOffice from the texts beside the Word pair's fixtures, through the
// two-file PDF session and the real worker to a validated bilingual
// authoring document, its original files and its locations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "app/leafmill/v11/model.h"
#include "tests/app/leafmill/docx/assignment_fixture.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard {
namespace {

namespace ps = leafmill::bilingual::pdf_session;
using Json = ps::Json;

// Reads in binary mode, so the UTF-8 bytes of the scene reach the conversion unaltered. A file
// that does not open gives an empty string here, not an error.
std::string text_of(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/fixtures/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The keys come in the order the object iterates them, and the callers compare them as lists. A
// key that is present but has moved therefore fails a comparison too, and back() can ask which key
// comes last.
std::vector<std::string> keys_of(const Json& value) {
    std::vector<std::string> out;
    for (const auto& [key, item] : value.items()) out.push_back(key);
    return out;
}

// The two converted files are shared by the suite through static pointers, while the services, the
// backend folder and the worker program are set again before each test. The tests read the files
// and leave them unchanged, so neither depends on the other having run.
class PdfPairSessionThroughTheRealWorker : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite, so two conversions serve both
    // tests. A conversion that fails is not reported here: it leaves an empty pdf and an error
    // text, which SetUp looks at.
    static void SetUpTestSuite() {
        french = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(text_of("pair_scene_fr.txt")));
        chinese = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(text_of("pair_scene_zh.txt")));
    }
    static void TearDownTestSuite() {
        delete french;
        delete chinese;
        // Cleared after the delete so that the static pointers do not outlive what they pointed
        // to.
        french = chinese = nullptr;
    }
    void SetUp() override {
        // Empty bytes mean that LibreOffice gave no PDF. The skip returns from SetUp at once and
        // the test body does not run, so a machine without a working conversion reports a skip
        // with the reason instead of a failure.
        if (french->pdf.empty()) GTEST_SKIP() << french->error;
        if (chinese->pdf.empty()) GTEST_SKIP() << chinese->error;
        install_pdf_services();
        const auto backend = native_loader::backend_root();
        // A fatal assertion, so an empty path never reaches set_backend_root and the test body is
        // not entered.
        ASSERT_FALSE(backend.empty()) << "the adapter tests' backend folder is not set up";
        // Needed before each test and not just once: both test bodies later point this
        // process-wide setting at host/backend, and the next test has to parse with the adapter
        // tests' folder again.
        leafmill::set_backend_root(backend);
        leafmill::pdf::set_pdf_worker_program(PDF_WORKER);
    }
    // Wraps a step's own fields in the two that the session's requests share. The extra fields are
    // copied last, so one with the same key would replace the schema version or the session id.
    static Json envelope(const ps::PdfPairBilingualSession& session, const Json& extra) {
        Json out = Json::object();
        out["schemaVersion"] = "2";
        out["importSessionId"] = session.session_id;
        for (const auto& [key, value] : extra.items()) out[key] = value;
        return out;
    }
    static leafmill::testing::LibreOfficePdf* french;
    static leafmill::testing::LibreOfficePdf* chinese;
    // gtest builds a new fixture object for each test, so this one is constructed before SetUp and
    // outlives the session declared in the test body.
    assignment_fixture::BruteForceAssignment assignment;
};
leafmill::testing::LibreOfficePdf* PdfPairSessionThroughTheRealWorker::french = nullptr;
leafmill::testing::LibreOfficePdf* PdfPairSessionThroughTheRealWorker::chinese = nullptr;

// Walks the whole sequence, where the answer of one step supplies the next: load, attach, prepare,
// confirm the source roles, confirm the target roles, apply. The order cannot be changed, since
// the target rows come from the source confirmation and the pairs come from the target one.
TEST_F(PdfPairSessionThroughTheRealWorker, TwoPdfFilesToAValidatedBilingualDocument) {
    ps::Slot slot(1);
    ps::SessionOptions options;
    // The same slot goes to the constructor through the options and later to attach_translation.
    // With a count of one, a load that kept it would show up when the test tries to acquire it.
    options.slot = &slot;
    ps::PdfPairBilingualSession session(french->pdf, "pair_scene_fr.pdf", options);
    const Json created = session.created();
    EXPECT_EQ(created.at("file"), "source");
    EXPECT_EQ(created.at("importProfileVersion"), "11");

    const Json attached = session.attach_translation(chinese->pdf, "pair_scene_zh.pdf", false, &slot);
    EXPECT_EQ(attached.at("file"), "translation");
    // Attaching answers in the same shape as creating, with equal keys in equal order. The next
    // check holds that the source file's own answer has not changed through the attachment.
    EXPECT_EQ(keys_of(attached), keys_of(created));
    EXPECT_EQ(session.created(), created);
    // Four speeches are too few for the detector to propose a layout.
    EXPECT_EQ(attached.at("detection").at("status"), "no_supported_match");
    EXPECT_TRUE(slot.try_acquire()) << "both loads gave the busy slot back";
    // The successful check above took the slot itself, so the test has to hand it back.
    slot.release();
    EXPECT_FALSE(session.geometry("translation").at("pages").empty());
    // Both files are parsed: the rest reads the host's backend folder, which holds the authoring schema.
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");

    // One speaker name a line, in both files.
    const Json profile = leafmill::v11::to_dict(leafmill::v11::ImportProfile{"pdf", leafmill::v11::Separate{}});
    // Both sides get the same separate-line profile. It is built by hand because the detection
    // proposed none for a scene this short.
    const Json prepared = session.prepare(envelope(session, Json{{"sourceLanguage", "fr"},
                                                                 {"targetLanguage", "zh"},
                                                                 {"sourceProfile", profile},
                                                                 {"translationProfile", profile}}));
    // Fatal because the next lines index rows 0 and 1. The four speeches give two rows, one for
    // each distinct speaker.
    ASSERT_EQ(prepared.at("candidates").size(), 2u) << prepared.dump();
    EXPECT_EQ(prepared.at("candidates")[0].at("labelKey"), "ANNA");
    EXPECT_EQ(prepared.at("candidates")[1].at("labelKey"), "MARC");
    EXPECT_EQ(prepared.at("sourceProfile").at("sourceFormat"), "pdf");
    // Unlike the candidate rows, the head events keep repeats and reading order: one entry for
    // each of the four speeches. The Chinese list below has the same rhythm, ANNA and 安娜 at
    // positions 0 and 2, MARC and 马克 at 1 and 3.
    EXPECT_EQ(session.head_events, (std::vector<std::u32string>{U"ANNA", U"MARC", U"ANNA", U"MARC"}));
    EXPECT_EQ(session.translation_head_events, (std::vector<std::u32string>{U"安娜", U"马克", U"安娜", U"马克"}));

    // Accepts the rows of one side as they were offered, with the label as the name and nothing
    // left out. The revision is read from the session when the lambda runs, so the second call
    // sends the value that is current by then.
    const auto confirm = [&](const std::string& side, const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows)
            roles.push_back(Json{{"rowId", row.at("rowId")}, {"name", row.at("labelKey")}, {"include", true}});
        return session.confirm_roles(
            envelope(session, Json{{"prepareRevision", session.revision}, {"side", side}, {"roles", roles}}));
    };
    // Confirming the source side answers with the target side's candidates, and confirming those
    // answers with the proposed role pairs.
    const Json target = confirm("source", prepared.at("candidates"));
    const Json pairing = confirm("target", target.at("candidates"));
    // Compares the dumped text, so the order of the keys and the unescaped Chinese names are
    // checked along with the values.
    EXPECT_EQ(pairing.at("roles").dump(),
              R"([{"rowId":0,"sourceName":"ANNA","targetName":"安娜"},{"rowId":1,"sourceName":"MARC","targetName":"马克"}])");
    // Sends the proposed pairs back without a change, as a user would who agrees with them.
    Json roles = Json::array();
    for (const auto& role : pairing.at("roles"))
        roles.push_back(Json{{"rowId", role.at("rowId")},
                             {"sourceName", role.at("sourceName")},
                             {"targetName", role.at("targetName")}});
    const Json applied = session.apply(envelope(session, Json{{"prepareRevision", session.revision}, {"roles", roles}}));
    const Json& summary = applied.at("summary");
    // Two speakers with two speeches each make four aligned pairs.
    EXPECT_EQ(summary.at("alignedPairCount"), 4) << summary.dump();
    EXPECT_FALSE(summary.contains("excludedTableParagraphCount"));
    EXPECT_EQ(keys_of(summary).back(), "stageDirectionsAsTextCount");
    const Json& document = applied.at("document");
    EXPECT_NO_THROW(leafmill::authoring_validation().validate_document(document));
    std::vector<std::pair<std::string, std::string>> spoken;
    for (const auto& block : document.at("blocks"))
        if (block.at("type") == "dialogue")
            spoken.emplace_back(block.at("source_text"), block.at("translation").at("text"));
    // A list of pairs, so this checks three things at once: each French line has its own
    // translation, the speeches stay in scene order, and the speaker names are not part of the
    // spoken text.
    EXPECT_EQ(spoken, (std::vector<std::pair<std::string, std::string>>{{"Bonjour, Marc.", "你好，马克。"},
                                                                         {"Tu es en retard.", "你迟到了。"},
                                                                         {"Le train était plein.", "火车很挤。"},
                                                                         {"Assieds-toi.", "坐吧。"}}));

    EXPECT_EQ(session.original("source"), french->pdf);
    EXPECT_EQ(session.original("translation"), chinese->pdf);
    const Json located = session.locations();
    // Compared as an ordered list, so the translation's digest has to come after the four other
    // keys.
    EXPECT_EQ(keys_of(located),
              (std::vector<std::string>{"sourceSha256", "blocks", "sides", "blockFacts", "translationSha256"}));
    // The digests are taken over the uploaded PDF bytes, so a caller can match the locations to
    // the exact files.
    EXPECT_EQ(located.at("sourceSha256"), leafmill::sha256_hex(french->pdf));
    EXPECT_EQ(located.at("translationSha256"), leafmill::sha256_hex(chinese->pdf));
    // Every block of the document is located.
    for (const auto& block : document.at("blocks"))
        EXPECT_TRUE(located.at("blocks").contains(block.at("id").get<std::string>())) << block.dump();
}

// In version 12 the two files are compared separately and the preparation then refers to both
// comparisons. The session is the same two-file one as above, stopped after the preparation.
TEST_F(PdfPairSessionThroughTheRealWorker, ModelTwelveTakesEachFilesUnitsFromItsOwnComparison) {
    ps::SessionOptions options;
    options.profile_version = "12";
    ps::PdfPairBilingualSession session(french->pdf, "pair_scene_fr.pdf", options);
    session.attach_translation(chinese->pdf, "pair_scene_zh.pdf");
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    Json profile = leafmill::v11::to_dict(leafmill::v11::ImportProfile{"pdf", leafmill::v11::Separate{}});
    // The dictionary is made from the v11 type, so the version is overwritten and the units field
    // added by hand before the profile goes into any request.
    profile["version"] = "12";
    profile["pdfUnits"] = "auto";
    Json request = envelope(session, Json{{"sourceLanguage", "fr"},
                                          {"targetLanguage", "zh"},
                                          {"sourceProfile", profile},
                                          {"translationProfile", profile}});
    // The file name serves both as the field of the comparison request and as the prefix of the
    // revision's key, giving sourceComparisonRevision and translationComparisonRevision. Both must
    // be in the request before prepare is called.
    for (const char* file : {"source", "translation"}) {
        const Json compared = session.compare(envelope(
            session, Json{{"file", file}, {"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", profile}}));
        EXPECT_EQ(compared.at("file"), file);
        request[std::string(file) + "ComparisonRevision"] = compared.at("comparisonRevision");
    }
    const Json prepared = session.prepare(request);
    // Fatal, because the loop below reads into this object for both files.
    ASSERT_TRUE(prepared.contains("units")) << prepared.dump();
    for (const char* file : {"source", "translation"}) {
        const Json& units = prepared.at("units").at(file);
        EXPECT_EQ(units.at("mode"), "auto");
        EXPECT_FALSE(units.at("state").is_null()) << "the comparison was consulted";
    }
    EXPECT_EQ(prepared.at("sourceProfile").at("version"), "12");
    ASSERT_EQ(prepared.at("candidates").size(), 2u) << prepared.dump();
    // The same four Chinese heads as under version 11, so choosing units automatically has not
    // changed who speaks in the translation.
    EXPECT_EQ(session.translation_head_events, (std::vector<std::u32string>{U"安娜", U"马克", U"安娜", U"马克"}));
}

}  // namespace
}  // namespace glyphyard
