// A play that LibreOffice writes, parsed by the real worker and reviewed as a
// PDF roster: the speakers are judged with the detector's evidence, confirmed
// as characters, and the script is recognised under them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "app/leafmill/pdf/parser.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/text.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;

std::string play() {
    const char* speakers[] = {"MARIA", "JOHN", "ELENA"};
    const char* speeches[] = {"I have waited by the river since the morning",
                              "The boats were late again, the fog was thick",
                              "Then we shall walk to the mill before it rains",
                              "Nobody told me the bridge had fallen down",
                              "Bring the lantern and the old blue coat"};
    std::string text;
    for (int i = 0; i < 36; ++i)
        text += std::string(speakers[(i % 7 == 3 ? i + 1 : i) % 3]) + ": " + speeches[i % 5] + ", turn " +
                std::to_string(i) + ".\n";
    return text;
}

// Holds one converted play for the suite and prepares the process for the real worker before a
// test runs. The parse in the test body relies on SetUp having set both the backend folder and the
// worker program.
class RosterReviewThroughTheRealWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        converted = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(play()));
    }
    static void TearDownTestSuite() {
        delete converted;
        converted = nullptr;
    }
    void SetUp() override {
        // Without converted bytes the test is skipped with the converter's message, and the rest
        // of SetUp is not reached.
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
        install_pdf_services();
        const auto backend = native_loader::backend_root();
        ASSERT_FALSE(backend.empty()) << "the adapter tests' backend folder is not set up";
        leafmill::set_backend_root(backend);
        set_pdf_worker_program(PDF_WORKER);
    }
    static leafmill::testing::LibreOfficePdf* converted;
};
leafmill::testing::LibreOfficePdf* RosterReviewThroughTheRealWorker::converted = nullptr;

// Turns the outcome of a call into a string to compare: the code of a ReviewError, the message of
// an invalid_argument, or an empty string when nothing was thrown. Other exceptions pass through
// and fail the test.
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const v11::ReviewError& e) {
        return e.code();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Follows one roster from detection to recognition and then back to an unconfirmed state. The
// analysis made at the start supplies the profile, is handed to the session, and must still be the
// same object at the end.
TEST_F(RosterReviewThroughTheRealWorker, ReviewsConfirmsAndRecognisesThePlay) {
    const auto document = parse_pdf(converted->pdf, "play.pdf");
    ASSERT_TRUE(document);
    auto analysis = std::make_shared<PdfSourceAnalysis>(document);
    // get_if gives null when the audit ended in something other than a match, so the assertion has
    // to come before the proposal is read.
    const auto* matched = std::get_if<leafmill::MatchedProfile<v11::ImportProfile>>(&analysis->audit().result);
    ASSERT_TRUE(matched) << "the detector proposes the inline layout";
    const v11::ImportProfile profile = matched->proposal;

    PdfRosterReviewSession session(document, profile, {.script = "LATIN", .inspect = true, .analysis = analysis});
    const auto inputs = session.inputs();
    // The certificates' geometry makes a nominated later generation, judged
    // with the audit of the base geometry.
    EXPECT_TRUE(analysis->has_certificates());
    EXPECT_TRUE(inputs->source->nomination);
    // Fatal because the diagnostic is dereferenced next. The messages here cut the dump to 400
    // characters to keep a failure readable.
    ASSERT_TRUE(inputs->diagnostic);
    EXPECT_EQ(inputs->diagnostic->at("status"), "recorded") << inputs->diagnostic->dump().substr(0, 400);
    std::set<std::string> labels;
    for (const auto& c : inputs->candidates->candidates) labels.insert(leafmill::text::to_utf8(c.label_key));
    EXPECT_EQ(labels, (std::set<std::string>{"ELENA", "JOHN", "MARIA"}));

    // The detector's witnesses place the speakers at the head of their lines, never in a speech.
    const auto context = _review_evidence_context(inputs)("LATIN");
    ASSERT_TRUE(context.pdf_evidence);
    EXPECT_TRUE(context.pdf_evidence->compatible_core);
    EXPECT_EQ(context.pdf_evidence->detector_status, "matched");
    for (const auto& entry : context.pdf_evidence->candidates) {
        // Integer division rounds the half down: a candidate with 13 occurrences needs at least 6
        // witnessed as a speaker. The body list has no such allowance and must be empty.
        EXPECT_GE(entry.speaker_occurrence_ids.size(), entry.occurrence_ids.size() / 2) << entry.candidate_id;
        EXPECT_TRUE(entry.body_occurrence_ids.empty()) << entry.candidate_id;
    }

    // Has to come before confirm, which needs the candidate and review revisions found in this
    // answer's context.
    const auto prepared = session.prepare();
    EXPECT_EQ(prepared.at("plausibility").at("status"), "available") << prepared.dump().substr(0, 400);
    const auto& at = prepared.at("context");
    const leafmill::ReviewContext review{session.session_id(), at.at("candidateRevision").get<std::int64_t>(),
                                         at.at("reviewRevision").get<std::int64_t>()};
    std::vector<v11::DraftCharacter> characters;
    std::vector<v11::DraftDisposition> dispositions;
    for (const auto& c : inputs->candidates->candidates) {
        // The key is taken before the push, so it equals the character's index: c0, c1, c2. The
        // disposition uses the same key to tie the candidate to the character made from it.
        const std::string key = "c" + std::to_string(characters.size());
        characters.push_back({key, c.label_key, {}, c.id});
        dispositions.push_back({c.id, "character", key});
    }
    EXPECT_EQ(session.confirm(review, characters, dispositions).at("status"), "confirmed");

    const v11::Recognition recognition = session.recognize();
    std::map<std::string, int> turns;
    // Identities without a character are passed over, so the map counts the turns that were given
    // to a confirmed speaker.
    for (const auto& identity : recognition.identities)
        if (identity.character_id) ++turns[*identity.character_id];
    ASSERT_EQ(turns.size(), 3u);
    int total = 0;
    for (const auto& [id, n] : turns) total += n;
    // 11, 12 and 13 turns add up to the 36 lines of the play. A line left without a speaker would
    // lower the sum even with all three characters present.
    EXPECT_EQ(total, 36) << "every turn has its speaker";

    // A new language after confirmation is refused; a selected source reopens the review.
    EXPECT_EQ(code_of([&] { session.invalidate_for_import_language_change("HAN"); }), "REVIEW_ALREADY_CONFIRMED");
    // Installs a fresh preparation of the same profile from the same analysis. The confirmation is
    // dropped although the profile is equal, so recognize is refused until the roster is confirmed
    // again.
    session.install_selected(analysis->prepare(profile, true), "LATIN");
    EXPECT_FALSE(session.confirmed_roster());
    EXPECT_EQ(code_of([&] { session.recognize(); }), "PDF roster has not been confirmed");
    EXPECT_EQ(session.inputs()->analysis, analysis);
}

}  // namespace
}  // namespace glyphyard
