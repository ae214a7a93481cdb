// A play that LibreOffice writes, parsed by the real worker and reviewed as a
// PDF roster: the speakers are judged with the detector's evidence, confirmed
// as characters, and the script is recognised under them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "app/leafmill/pdf/parser.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/text.h"
#include "tests/app/glyphyard/real_worker_fixture.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;

class RosterReviewThroughTheRealWorker : public testing::ConvertedScene<testing::english_play> {};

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

TEST_F(RosterReviewThroughTheRealWorker, ReviewsConfirmsAndRecognisesThePlay) {
    const auto document = parse_pdf(converted->pdf, "play.pdf");
    ASSERT_TRUE(document);
    auto analysis = std::make_shared<PdfSourceAnalysis>(document);
    const auto* matched = std::get_if<leafmill::MatchedProfile<v11::ImportProfile>>(&analysis->audit().result);
    ASSERT_TRUE(matched) << "the detector proposes the inline layout";
    const v11::ImportProfile profile = matched->proposal;

    PdfRosterReviewSession session(document, profile, {.script = "LATIN", .inspect = true, .analysis = analysis});
    const auto inputs = session.inputs();
    // The certificates' geometry makes a nominated later generation, judged
    // with the audit of the base geometry.
    EXPECT_TRUE(analysis->has_certificates());
    EXPECT_TRUE(inputs->source->nomination);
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
        EXPECT_GE(entry.speaker_occurrence_ids.size(), entry.occurrence_ids.size() / 2) << entry.candidate_id;
        EXPECT_TRUE(entry.body_occurrence_ids.empty()) << entry.candidate_id;
    }

    const auto prepared = session.prepare();
    EXPECT_EQ(prepared.at("plausibility").at("status"), "available") << prepared.dump().substr(0, 400);
    const auto& at = prepared.at("context");
    const leafmill::ReviewContext review{session.session_id(), at.at("candidateRevision").get<std::int64_t>(),
                                         at.at("reviewRevision").get<std::int64_t>()};
    std::vector<v11::DraftCharacter> characters;
    std::vector<v11::DraftDisposition> dispositions;
    for (const auto& c : inputs->candidates->candidates) {
        const std::string key = "c" + std::to_string(characters.size());
        characters.push_back({key, c.label_key, {}, c.id});
        dispositions.push_back({c.id, "character", key});
    }
    EXPECT_EQ(session.confirm(review, characters, dispositions).at("status"), "confirmed");

    const v11::Recognition recognition = session.recognize();
    std::map<std::string, int> turns;
    for (const auto& identity : recognition.identities)
        if (identity.character_id) ++turns[*identity.character_id];
    ASSERT_EQ(turns.size(), 3u);
    int total = 0;
    for (const auto& [id, n] : turns) total += n;
    EXPECT_EQ(total, 36) << "every turn has its speaker";

    // A new language after confirmation is refused; a selected source reopens the review.
    EXPECT_EQ(code_of([&] { session.invalidate_for_import_language_change("HAN"); }), "REVIEW_ALREADY_CONFIRMED");
    session.install_selected(analysis->prepare(profile, true), "LATIN");
    EXPECT_FALSE(session.confirmed_roster());
    EXPECT_EQ(code_of([&] { session.recognize(); }), "PDF roster has not been confirmed");
    EXPECT_EQ(session.inputs()->analysis, analysis);
}

}  // namespace
}  // namespace glyphyard
