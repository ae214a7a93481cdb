// A French/Chinese scene that LibreOffice writes, uploaded to the one-file
// PDF bilingual session: loaded through the real worker, detected, and
// prepared into the candidate rows of both language sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "tests/app/leafmill/docx/assignment_fixture.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard {
namespace {

namespace ps = leafmill::bilingual::pdf_session;
using Json = ps::Json;

std::string scene() {
    const char* speakers[] = {"MARIE", "JEAN", "HÉLÈNE"};
    const char* french[] = {"J'attends au bord de la rivière depuis ce matin", "Les bateaux sont encore en retard",
                            "Alors marchons jusqu'au moulin avant la pluie", "Personne ne m'a dit que le pont était tombé",
                            "Apporte la lanterne et le vieux manteau bleu"};
    const char* chinese[] = {"我从早上就在河边等着。", "船又晚了。", "那我们趁下雨前走到磨坊去。",
                             "没有人告诉我桥塌了。", "把灯笼和那件旧蓝外套拿来。"};
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += std::string(speakers[(i % 7 == 3 ? i + 1 : i) % 3]) + ": " + french[i % 5] + ", tour " +
                std::to_string(i) + ". " + chinese[i % 5] + "\n";
    return text;
}

// One conversion serves all the tests of the suite, and each test opens its own session on those
// bytes. Revisions and confirmed roles therefore do not carry over from one test to another.
class PdfSessionThroughTheRealWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        converted = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(scene()));
    }
    static void TearDownTestSuite() {
        delete converted;
        converted = nullptr;
    }
    void SetUp() override {
        // No converted bytes means no test: the skip leaves SetUp before the services are
        // installed and carries the converter's error text.
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
        install_pdf_services();
        const auto backend = native_loader::backend_root();
        ASSERT_FALSE(backend.empty()) << "the adapter tests' backend folder is not set up";
        // Set before each test because the applying test moves this setting to host/backend, which
        // would otherwise remain for the tests after it.
        leafmill::set_backend_root(backend);
        leafmill::pdf::set_pdf_worker_program(PDF_WORKER);
    }
    static leafmill::testing::LibreOfficePdf* converted;
};
leafmill::testing::LibreOfficePdf* PdfSessionThroughTheRealWorker::converted = nullptr;

// Collects the labels into a set, so the order of the rows does not matter. Repeated labels would
// fold into one.
std::set<std::string> labels(const Json& rows) {
    std::set<std::string> out;
    for (const auto& row : rows) out.insert(row.at("labelKey").get<std::string>());
    return out;
}

// Checks the first two steps of a session and what they leave behind: the created answer, the
// cache of line facets, and the revision counter across a success, a refusal and another success.
TEST_F(PdfSessionThroughTheRealWorker, CreatesDetectsAndPreparesBothSides) {
    ps::PdfBilingualSession session(converted->pdf, "scene.pdf");
    const Json created = session.created();
    EXPECT_EQ(created.at("schemaVersion"), "2");
    EXPECT_EQ(created.at("importSessionId"), session.session_id);
    EXPECT_EQ(created.at("importProfileVersion"), "11");
    // Fatal, since the proposal is the profile that the rest of the test sends.
    ASSERT_EQ(created.at("detection").at("status"), "matched") << created.dump();
    const Json profile = created.at("detection").at("proposal");
    EXPECT_EQ(profile.at("version"), "11");
    EXPECT_TRUE(created.at("stageSuggestion").is_null()) << "no italics in the scene";

    // Line facets: one entry per file and canonical profile, none for a refused value.
    const std::size_t cached = session._line_facets.size();
    const auto facets = session._facets_of("source", profile);
    ASSERT_TRUE(facets);
    EXPECT_TRUE(facets->contains("dialogue")) << facets->dump();
    // Rebuilds the profile with its keys in reverse. The content is equal and just the order
    // differs, so the lookup has to find the existing entry and not add a second one.
    Json reordered = Json::object();
    for (auto it = profile.rbegin(); it != profile.rend(); ++it) reordered[it.key()] = it.value();
    EXPECT_EQ(session._facets_of("source", reordered), facets);
    // Creating the session may already have cached this profile. If the count was 0, the lookups
    // raise it to 1; if it was 1, it stays at 1.
    EXPECT_EQ(session._line_facets.size(), std::max<std::size_t>(cached, 1));
    // A profile holding nothing but a version is refused. The count is checked again afterwards,
    // because a refusal must not leave an entry.
    EXPECT_FALSE(session._facets_of("source", Json{{"version", "11"}}));
    EXPECT_EQ(session._line_facets.size(), std::max<std::size_t>(cached, 1));

    const Json answer = session.prepare(Json{{"schemaVersion", "2"},
                                             {"importSessionId", session.session_id},
                                             {"sourceLanguage", "fr"},
                                             {"targetLanguage", "zh"},
                                             {"profile", profile}});
    // The first successful preparation has revision 1, and later steps name this number to say
    // which preparation they mean.
    EXPECT_EQ(answer.at("prepareRevision"), 1);
    EXPECT_EQ(answer.at("side"), "source");
    EXPECT_EQ(labels(answer.at("candidates")), (std::set<std::string>{"HÉLÈNE", "JEAN", "MARIE"}))
        << answer.at("candidates").dump();
    // Both sides are prepared at once, although the answer shows the source rows. The target rows
    // wait in the session, equal in number.
    EXPECT_EQ(session.candidates.at("target").size(), session.candidates.at("source").size());
    EXPECT_EQ(answer.at("profile").at("sourceFormat"), "pdf");

    // A refused profile leaves the revision of the last preparation; the next success moves it by one.
    Json bad = profile;
    bad["speaker"] = "nobody";
    // Caught by hand because the test needs the issues as well as the code.
    try {
        session.prepare(Json{{"schemaVersion", "2"}, {"importSessionId", session.session_id},
                             {"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", bad}});
        // Reached when prepare does not throw. It records a failure without ending the test, so
        // the revision checks below still run.
        ADD_FAILURE() << "an invalid profile was prepared";
    } catch (const leafmill::bilingual::session::BilingualError& error) {
        EXPECT_EQ(error.code, "INVALID_PROFILE");
        EXPECT_FALSE(error.issues.empty());
    }
    EXPECT_EQ(session.revision, 1);
    const Json again = session.prepare(Json{{"schemaVersion", "2"}, {"importSessionId", session.session_id},
                                            {"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", profile}});
    EXPECT_EQ(again.at("prepareRevision"), 2);
    EXPECT_FALSE(session.report_operation) << "no report file is configured";
}

// Checks that the places named by the review rows and the rectangles sent with them agree, and
// that the rectangles lie on real pages of the file.
TEST_F(PdfSessionThroughTheRealWorker, ReviewPlacesLieOnTheirPages) {
    ps::PdfBilingualSession session(converted->pdf, "scene.pdf");
    const Json profile = session.created().at("detection").at("proposal");
    const Json answer = session.prepare(Json{{"schemaVersion", "2"},
                                             {"importSessionId", session.session_id},
                                             {"sourceLanguage", "fr"},
                                             {"targetLanguage", "zh"},
                                             {"profile", profile}});
    const Json pages = session.geometry().at("pages");
    const Json& locations = answer.at("locations");
    std::set<std::string> named;
    // Gathers the place names from the source rows first. They are compared with the keys of the
    // locations after the loop over the rectangles.
    for (const auto& row : answer.at("candidates")) {
        EXPECT_FALSE(row.at("occurrenceBlockIds").empty()) << row.dump();
        for (const auto& place : row.at("occurrenceBlockIds")) named.insert(place.get<std::string>());
    }
    std::set<std::string> located;
    for (const auto& [place, rects] : locations.items()) {
        located.insert(place);
        ASSERT_FALSE(rects.empty()) << place;
        for (const auto& rect : rects) {
            const auto page = rect.at("pageIndex").get<std::size_t>();
            // Fatal, because the page index is used to read from the list of pages on the next
            // line.
            ASSERT_LT(page, pages.size()) << place;
            const Json& box = pages[page].at("mediaBox");
            const Json& bbox = rect.at("bbox");
            // Adds the place, the rectangle and the page box to the message of any check that
            // fails in the rest of this loop turn.
            SCOPED_TRACE(place + " " + rect.dump() + " on " + box.dump());
            // Strictly less on both axes, so a rectangle without width or height fails.
            EXPECT_LT(bbox[0].get<double>(), bbox[2].get<double>());
            EXPECT_LT(bbox[1].get<double>(), bbox[3].get<double>());
            // The media box as the geometry writes it: x0, y0, x1, y1.
            EXPECT_GE(bbox[0].get<double>(), box[0].get<double>() - 0.5);
            // Half a unit of tolerance on each side allows for rounding and glyph boxes that touch
            // the page edge.
            EXPECT_GE(bbox[1].get<double>(), box[1].get<double>() - 0.5);
            EXPECT_LE(bbox[2].get<double>(), box[2].get<double>() + 0.5);
            EXPECT_LE(bbox[3].get<double>(), box[3].get<double>() + 0.5);
        }
    }
    // Equal sets rule out both errors: a named place without a rectangle, and a rectangle for a
    // place that no row mentions.
    EXPECT_EQ(located, named) << "a location for every place the source rows name, and no more";
    // Thirty speeches, each a label with its line: every place one speech of one line.
    EXPECT_GE(located.size(), 25u);
    // A review of the same preparation answers the committed places again.
    const Json reviewed = session.review_roles(Json{{"schemaVersion", "2"},
                                                  {"importSessionId", session.session_id},
                                                  {"prepareRevision", 1},
                                                  {"side", "source"}});
    // Reviewing revision 1 again must give equal locations, so a client may redraw its marks from
    // either answer.
    EXPECT_EQ(reviewed.at("locations"), locations);
}

// Takes the one-file session through to the finished document. The point to check is the split:
// one printed line holds both languages, and each must end up on its own side of a block.
TEST_F(PdfSessionThroughTheRealWorker, AppliesBothLanguagesIntoOneValidDocument) {
    // Declared ahead of the session, so it is destroyed after it.
    assignment_fixture::BruteForceAssignment assignment;
    ps::PdfBilingualSession session(converted->pdf, "scene.pdf");
    // Parsed: the rest reads the host's backend folder, which holds the authoring schema.
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    // Merges a step's fields over the schema version and session id. The callers pass braces whose
    // elements are pairs starting with a string, which become an object and not an array.
    const auto envelope = [&](Json extra) {
        Json out{{"schemaVersion", "2"}, {"importSessionId", session.session_id}};
        for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
        return out;
    };
    const Json prepared = session.prepare(envelope({{"sourceLanguage", "fr"},
                                                    {"targetLanguage", "zh"},
                                                    {"profile", session.created().at("detection").at("proposal")}}));
    // Accepts all the rows of a side under their own labels. The revision is read at the time of
    // the call and so matches the preparation then in force.
    const auto confirm = [&](const std::string& side, const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows)
            roles.push_back(Json{{"rowId", row.at("rowId")}, {"name", row.at("labelKey")}, {"include", true}});
        return session.confirm_roles(envelope({{"prepareRevision", session.revision}, {"side", side}, {"roles", roles}}));
    };
    // The source side goes first because its answer brings the target rows that the second
    // confirmation sends back.
    const Json target = confirm("source", prepared.at("candidates"));
    EXPECT_FALSE(target.at("locations").empty()) << "the target side's places, on the same file";
    const Json pairing = confirm("target", target.at("candidates"));
    Json roles = Json::array();
    for (const auto& role : pairing.at("roles"))
        roles.push_back(
            Json{{"rowId", role.at("rowId")}, {"sourceName", role.at("sourceName")}, {"targetName", role.at("targetName")}});
    const Json applied = session.apply(envelope({{"prepareRevision", session.revision}, {"roles", roles}}));
    const Json& summary = applied.at("summary");
    EXPECT_FALSE(summary.contains("excludedTableParagraphCount"));
    // One dialogue block for each of the 30 speeches. Tails of wrapped lines become text blocks
    // and do not raise this count.
    EXPECT_EQ(summary.at("dialogueCount"), 30) << summary.dump();
    const Json& document = applied.at("document");
    EXPECT_NO_THROW(leafmill::authoring_validation().validate_document(document));
    // Every line's French and Chinese reach their own side; a line the page
    // wrapped leaves its tail as a text block of its own under this profile.
    std::string french, chinese;
    for (const auto& block : document.at("blocks")) {
        const std::string source = block.at("source_text");
        if (block.at("type") == "dialogue") {
            // The word "tour" stands near the end of the French part and the full stop "。" ends
            // the Chinese one. Finding the first without the second shows that the cut fell
            // between the two languages.
            EXPECT_NE(source.find("tour"), std::string::npos) << source;
            EXPECT_EQ(source.find("。"), std::string::npos) << source;
        }
        // Joins the source text of all blocks, whatever their type, so text that wrapping moved
        // into a block of its own is still searched below.
        french += source;
        // Not every block needs to have a translation, so the field is tested before it is read.
        if (block.contains("translation")) chinese += block.at("translation").at("text").get<std::string>();
    }
    for (const char* sentence : {"船又晚了。", "没有人告诉我桥塌了。", "把灯笼和那件旧蓝外套拿来。"})
        EXPECT_NE(chinese.find(sentence), std::string::npos) << sentence;
    EXPECT_EQ(french.find("。"), std::string::npos);
    EXPECT_NE(french.find("Les bateaux sont encore en retard, tour 1."), std::string::npos);
}

// Gives the code of a refused action, or "ok" when it went through. Exceptions other than
// BilingualError are left to fail the test.
std::string code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const leafmill::bilingual::session::BilingualError& error) {
        return error.code;
    }
    return "ok";
}

// Covers what a viewer asks of the session without preparing anything: the uploaded bytes and the
// sizes of the pages.
TEST_F(PdfSessionThroughTheRealWorker, ServesTheUploadAndItsPageGeometry) {
    ps::PdfBilingualSession session(converted->pdf, "scene.pdf");
    // Compares addresses, not contents: original() returns a reference to the session's own bytes,
    // which is valid no longer than the session.
    EXPECT_EQ(&session.original(), &session.source) << "the bytes as received, not a copy";
    EXPECT_EQ(session.original("source"), converted->pdf);
    const Json geometry = session.geometry();
    // The geometry has a schema version of its own, "1", apart from the "2" of the session's
    // requests and answers.
    EXPECT_EQ(geometry.at("schemaVersion"), "1");
    ASSERT_FALSE(geometry.at("pages").empty());
    EXPECT_EQ(geometry.at("pages")[0].at("pageIndex"), 0);
    // Leaving the file out means the source, so both forms give an equal answer.
    EXPECT_EQ(session.geometry("source"), geometry);
    // A one-file session refuses the translation differently by operation.
    EXPECT_EQ(code_of([&] { session.original("translation"); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { session.geometry("translation"); }), "INVALID_STEP");
    EXPECT_EQ(code_of([&] { session.geometry("other"); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { session.source_view(); }), "MALFORMED_REQUEST");
}

// The session answers in version 12 while it stores the detection in version 11, so the conversion
// takes place on the way out. Code that reads session.detection directly sees the older form.
TEST_F(PdfSessionThroughTheRealWorker, VersionTwelveAnswersItsProposalAsAutoUnits) {
    ps::SessionOptions options;
    options.profile_version = "12";
    ps::PdfBilingualSession session(converted->pdf, "scene.pdf", options);
    const Json proposal = session.created().at("detection").at("proposal");
    EXPECT_EQ(proposal.at("version"), "12");
    EXPECT_EQ(proposal.items().begin().key(), "version") << "kept in its place";
    // Stepping back from end() gives the last key. With the check above, this fixes the order:
    // version stays first with its new value, and pdfUnits is added at the end.
    EXPECT_EQ((--proposal.end()).key(), "pdfUnits");
    EXPECT_EQ(proposal.at("pdfUnits"), "auto");
    // The stored detection stays a version-11 answer.
    EXPECT_EQ(session.detection.at("proposal").at("version"), "11");
}

}  // namespace
}  // namespace glyphyard
