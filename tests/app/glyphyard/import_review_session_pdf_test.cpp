// A scene that LibreOffice writes, imported through the PDF import review
// session end to end: parsed in the real isolated worker, its language
// configured, its profiles previewed and the recommended one confirmed, the
// roster reviewed and confirmed, and the recognised document built.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/import_review_session.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "app/leafmill/pdf/parser.h"
#include "app/leafmill/pdf/preflight.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard {
namespace {

namespace pdf = leafmill::pdf;
using Json = pdf::Json;

// Writes 30 lines of one speech each. The speaker follows i % 3, so MARIA, JOHN and ELENA get
// exactly ten speeches each, the number the roster check expects. The colon after the speaker is
// the only one in a line, so the test can search for ':' to find a label left in a speech.
std::string scene() {
    const char* speakers[] = {"MARIA", "JOHN", "ELENA"};
    const char* lines[] = {"I have waited by the river since the morning", "The boats are late again today",
                           "Then let us walk to the mill before the rain", "Nobody told me the bridge had fallen",
                           "Bring the lantern and the old blue coat"};
    std::string text;
    // The turn number keeps every line distinct. Speaker and sentence together repeat every 15
    // lines, so without it i = 0 and i = 15 would be the same text.
    for (int i = 0; i < 30; ++i)
        text += std::string(speakers[i % 3]) + ": " + lines[i % 5] + ", turn " + std::to_string(i) + ".\n";
    return text;
}

// What the routes pass: the upload parsed in the worker under the time budget
// the cost preflight recommends.
pdf::PdfLoader loader_of(const std::string& data, int& calls) {
    // Captures both arguments by reference, so the caller's string and counter must outlive the
    // loader and any session that holds it.
    return [&data, &calls] {
        // Counted before the preflight, so a load that then throws is counted too.
        ++calls;
        const pdf::PdfPreflightResult preflight = pdf::preflight_pdf(data);
        if (preflight.decision == "reject") throw std::runtime_error("preflight rejected the upload");
        pdf::MuPdfLimitValues limits;
        // 30 seconds apply when the preflight names no time.
        limits.timeout_seconds = static_cast<double>(preflight.recommended_timeout_seconds.value_or(30));
        pdf::MuPdfOptions options;
        options.limits = pdf::MuPdfLimits(limits);
        return pdf::parse_pdf(data, "scene.pdf", options);
    };
}

// Converts the scene once for the suite and prepares the process-wide settings before each test.
// The backend root is set twice, and the order matters: the schema must be read while the root
// still points at the source tree.
class ImportReviewThroughTheRealWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        converted = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(scene()));
    }
    static void TearDownTestSuite() {
        delete converted;
        converted = nullptr;
    }
    void SetUp() override {
        // A failed conversion arrives as an empty pdf with an error text. Skipping returns from
        // SetUp at once, so the settings below stay untouched and the test body does not run.
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
        install_pdf_services();
        // The authoring schema comes from the source tree and is kept once
        // read; the worker then runs in the native backend folder.
        leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
        (void)leafmill::authoring_validation();
        const auto backend = native_loader::backend_root();
        // A fatal failure in SetUp keeps the test body from running, so the worker is not started
        // in an unusable folder.
        ASSERT_FALSE(backend.empty()) << "the adapter tests' backend folder is not set up";
        leafmill::set_backend_root(backend);
        pdf::set_pdf_worker_program(PDF_WORKER);
    }
    static leafmill::testing::LibreOfficePdf* converted;
};
leafmill::testing::LibreOfficePdf* ImportReviewThroughTheRealWorker::converted = nullptr;

TEST_F(ImportReviewThroughTheRealWorker, ImportsTheScene) {
    // Declared before the session, so that the counter outlives the loader that refers to it.
    int loads = 0;
    auto owned = std::make_shared<pdf::PdfImportReviewSession>("case-1", "scene.pdf", loader_of(converted->pdf, loads));
    auto& session = *owned;
    // The id is in place before the session enters the store; the roster requests below name the
    // session by this id.
    session.set_session_id("7f1d2a9c-3b4e-4c5d-8e6f-0a1b2c3d4e5f");
    // The roster review is reached as the routes reach it: by the session id,
    // through the transport's operations over the store of owners.
    leafmill::v11::RosterReviewSessionStoreV3 store;
    store.add(owned);
    const leafmill::v11::RosterReviewOperationsV3 operations(store);
    EXPECT_EQ(session.state()["currentStep"], "language_configuration");

    // The number passed with a step is the current revision, and each accepted step raises it by
    // one: 0 goes in here and 1 comes out, confirm_profile takes 1 and gives 2, the roster
    // confirmation makes it 3, and build_result takes 3.
    const Json configured =
        session.configure_language(Json{{"task", "monolingual"}, {"sourceLanguage", "en"}}, 0);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(configured["revision"], 1);
    EXPECT_EQ(configured["currentStep"], "format_confirmation");
    // Fatal, because the preview and the confirmation both work on the proposal read from this
    // answer.
    ASSERT_EQ(configured["detection"]["status"], "matched") << configured["detection"].dump();
    const Json proposal = configured["detection"]["proposal"];
    EXPECT_EQ(proposal["sourceFormat"], "pdf");
    EXPECT_EQ(session.backend_diagnostics()["source"]["status"], "recorded");

    const Json previews = session.format_preview(Json::array({proposal}));
    ASSERT_EQ(previews["previews"].size(), 1u);
    EXPECT_EQ(previews["previews"][0]["ok"], true) << previews.dump();
    EXPECT_TRUE(previews["previews"][0]["facets"].is_object());

    const Json confirmed = session.confirm_profile(proposal, 1);
    EXPECT_EQ(confirmed["revision"], 2);
    EXPECT_EQ(confirmed["currentStep"], "roster_review");
    EXPECT_EQ(session.backend_diagnostics()["format"]["status"], "recorded");

    const Json prepared =
        operations.prepare_roster_review(Json{{"schemaVersion", "3"}, {"importSessionId", session.session_id()}});
    // Every later roster request sends this context back unchanged.
    const Json context = prepared["context"];
    EXPECT_EQ(context["importSessionId"], session.session_id());
    // The two arrays are filled together, one entry each per candidate, and refer to each other: a
    // disposition names its character by key, and the character's origin names the candidate.
    Json characters = Json::array();
    Json dispositions = Json::array();
    std::set<std::string> labels;
    for (const auto& group : prepared["groups"])
        for (const auto& candidate : group["candidates"]) {
            const std::string id = candidate["candidateId"];
            const std::string label = candidate["labelKey"];
            labels.insert(label);
            const Json page = operations.get_roster_candidate_detail(
                Json{{"schemaVersion", "3"}, {"context", context}, {"candidateId", id}, {"offset", 0}});
            EXPECT_EQ(page["candidateId"], id);
            EXPECT_EQ(page["occurrenceCount"], 10) << label;
            // The refusal must be a ReviewError with this code. A call that returns normally is
            // recorded as a failure, but the loop goes on to the remaining candidates.
            try {
                (void)operations.get_roster_source_preview(
                    Json{{"schemaVersion", "3"}, {"context", context}, {"candidateId", id}, {"occurrenceIndex", 0}});
                ADD_FAILURE() << "a PDF source has no roster source preview";
            } catch (const leafmill::v11::ReviewError& error) {
                EXPECT_EQ(error.code(), "UNSUPPORTED_TRANSPORT_VERSION");
            }
            // The size is read before the push, so the keys run k0, k1, k2 and cannot repeat.
            const std::string key = "k" + std::to_string(characters.size());
            characters.push_back(Json{{"key", key},
                                      {"displayName", label},
                                      {"aliases", Json::array()},
                                      {"origin", {{"kind", "candidate"}, {"candidateId", id}}}});
            dispositions.push_back(Json{{"candidateId", id}, {"kind", "character"}, {"characterKey", key}});
        }
    // Compared as a set, because the order of groups and candidates does not matter here.
    EXPECT_EQ(labels, (std::set<std::string>{"ELENA", "JOHN", "MARIA"})) << prepared.dump();
    const Json accepted = operations.confirm_roster_review(Json{{"schemaVersion", "3"},
                                                                {"context", context},
                                                                {"action", "CONFIRM_ROSTER"},
                                                                {"characters", characters},
                                                                {"dispositions", dispositions}});
    EXPECT_EQ(accepted["status"], "confirmed");
    EXPECT_EQ(session.state()["currentStep"], "roster_confirmed");
    EXPECT_EQ(session.state()["revision"], 3);

    Json built;
    try {
        built = session.build_result(3);
    } catch (const pdf::PdfImportReviewError& error) {
        // The session's error carries the original failure as an exception pointer, which must be
        // rethrown before its text can be read. FAIL leaves the test, so the plain report of the
        // code further down is reached when no cause is recorded.
        try {
            if (error.cause()) std::rethrow_exception(error.cause());
        } catch (const std::exception& cause) {
            FAIL() << error.code() << " caused by " << cause.what();
        }
        FAIL() << error.code();
    }
    EXPECT_EQ(built["importSessionId"], session.session_id());
    const Json& document = built["document"];
    // Blocks of other types are allowed and skipped; exactly the 30 speeches must come out as
    // dialogue.
    std::size_t dialogue = 0;
    for (const auto& block : document["blocks"]) {
        if (block["type"] != "dialogue") continue;
        ++dialogue;
        EXPECT_EQ(block["source_text"].get<std::string>().find(':'), std::string::npos)
            << "the label is consumed: " << block.dump();
    }
    EXPECT_EQ(dialogue, 30u) << document["blocks"].dump();
    EXPECT_EQ(built["recognition"]["summary"]["dialogueCount"], 30);
    ASSERT_FALSE(built["pages"].empty());
    EXPECT_EQ(built["pages"][0]["pageIndex"], 0);
    EXPECT_EQ(session.result_document(), document);

    const Json locations = session.source_locations();
    EXPECT_EQ(locations.size(), document["blocks"].size());
    for (const auto& block : document["blocks"]) {
        // at() throws for an id without an entry, so a block that has no location fails the test.
        const Json& list = locations.at(block["id"].get<std::string>());
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0]["format"], "pdf");
        EXPECT_EQ(list[0]["mappingPrecision"], "span") << list.dump();
    }
    const Json desktop = session.desktop_locations();
    EXPECT_EQ(desktop["blocks"], locations);
    EXPECT_EQ(desktop["blockFacts"]["documentId"], document["document_id"]);
    EXPECT_EQ(loads, 1) << "the upload is parsed once";
}

}  // namespace
}  // namespace glyphyard
