/*
 * Checks the roster review of a PDF from extraction to recognition. _extract_inputs turns a
 * document, a profile and an analysis into one bundle; PdfRosterReviewSession holds that bundle,
 * numbers its states with a candidate and a review revision, and recognises once a roster is
 * confirmed. Document, analysis and selected source must belong to the same document object, so an
 * equal copy is refused. The usual order is prepare, confirm, recognize. A new source opens a
 * confirmed review again, while a mere script change is then refused. Several tests also check
 * that a refused call leaves the bundle and the revisions as they were.
 */
#include "app/leafmill/pdf/roster_review.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app/leafmill/log.h"
#include "app/leafmill/pdf/diagnostic_capture.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;
using leafmill::ReviewContext;
using leafmill::testing::HandOver;
using leafmill::testing::TaggedPage;

namespace {

// "MARIA: ..." and "JOHN: ..." lines taking turns, one block per page.
std::shared_ptr<const PdfDocumentIRV4> scene(int pages = 2, int lines = 6) {
    std::vector<TaggedPage> out;
    for (int p = 0; p < pages; ++p) {
        TaggedPage page;
        for (int i = 0; i < lines; ++i) {
            const std::string text =
                std::string(i % 2 ? "JOHN" : "MARIA") + ": line " + std::to_string(p * lines + i);
            page.push_back({{text, 72, 72 + 6.0 * static_cast<double>(text.size()), i + 1}});
        }
        out.push_back(page);
    }
    return leafmill::testing::tagged_document(out).document;
}

std::shared_ptr<const PdfDocumentIRV4> with_status(const std::shared_ptr<const PdfDocumentIRV4>& document,
                                                   const std::string& status) {
    // The result is a new object, so the identity checks also see it as another document; the one
    // passed in is not changed.
    auto copy = std::make_shared<PdfDocumentIRV4>(*document);
    copy->extraction_status = status;
    return copy;
}

const v11::ImportProfile INLINE{"pdf", v11::Inline{"none"}};
const v11::ImportProfile COLON{"pdf", v11::SeparateColon{}};

// "" when the call succeeds; a review error's code and path; the message of
// any other refusal.
std::string outcome(const std::function<void()>& call) {
    // Exceptions outside the two types caught here pass through and fail the test, so an
    // unexpected kind of error is not mistaken for a refusal.
    try {
        call();
    } catch (const v11::ReviewError& e) {
        return e.code() + (e.path() ? " at " + *e.path() : "");
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Calls prepare, which makes an invalidated session ready and throws once a roster is confirmed,
// so it cannot be used as a neutral look at the session. The candidate revision comes first, the
// review revision second.
std::pair<std::int64_t, std::int64_t> revisions(PdfRosterReviewSession& session) {
    const auto context = session.prepare().at("context");
    return {context.at("candidateRevision").get<std::int64_t>(), context.at("reviewRevision").get<std::int64_t>()};
}

// A snapshot of the current revisions, which does not follow later changes of the session.
ReviewContext context_of(PdfRosterReviewSession& session) {
    const auto [candidates, review] = revisions(session);
    return ReviewContext{session.session_id(), candidates, review};
}

// Every candidate becomes a character of its own.
void confirm_all(PdfRosterReviewSession& session) {
    const ReviewContext context = context_of(session);
    std::vector<v11::DraftCharacter> characters;
    std::vector<v11::DraftDisposition> dispositions;
    int n = 0;
    for (const auto& c : session.inputs()->candidates->candidates) {
        const std::string key = "k" + std::to_string(n++);
        characters.push_back({key, c.label_key, {}, c.id});
        // The key ties the two lists together: a disposition names its character by the key given
        // in the character list, k0 for the first candidate.
        dispositions.push_back({c.id, "character", key});
    }
    const auto answer = session.confirm(context, characters, dispositions);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(answer.at("status"), "confirmed");
}

class RosterReviewTest : public ::testing::Test {
protected:
    // Members are built in the order of declaration and destroyed in reverse, so this one is in
    // place before the analysis exists, and the document is there to be analysed.
    HandOver hand_over;  // the analyses of these documents take no certificates
    std::shared_ptr<const PdfDocumentIRV4> document = scene();
    std::shared_ptr<PdfSourceAnalysis> analysis = std::make_shared<PdfSourceAnalysis>(document);
};

// ---- review inputs ------------------------------------------------------------------------

TEST_F(RosterReviewTest, InputsComeFromTheDocumentUnderTheProfile) {
    const auto inputs = _extract_inputs(document, INLINE, analysis);
    // Compares pointers, so the bundle must hold the very same object and not an equal one.
    EXPECT_EQ(inputs->document, document);
    EXPECT_EQ(inputs->analysis, analysis);
    EXPECT_EQ(inputs->confirmed_profile, INLINE);
    EXPECT_EQ(inputs->confirmed_profile, inputs->source->profile);
    EXPECT_EQ(inputs->source_context, *inputs->source->context);
    ASSERT_TRUE(std::holds_alternative<leafmill::PdfDocumentPtr>(inputs->source->document));
    EXPECT_EQ(std::get<leafmill::PdfDocumentPtr>(inputs->source->document), document);
    // The twelve lines carry two distinct labels, MARIA and JOHN.
    ASSERT_EQ(inputs->candidates->candidates.size(), 2u);
    EXPECT_EQ(inputs->candidates->context, *inputs->source->context);
    EXPECT_FALSE(inputs->diagnostic) << "no inspection asked for";
}

TEST_F(RosterReviewTest, ASelectedSourceIsUsedAsItIs) {
    const auto selected = analysis->prepare(INLINE, true);
    // Another analysis of the same document object takes it as it is.
    auto other = std::make_shared<PdfSourceAnalysis>(document);
    // The selected source came from a different analysis; it shares the document object and the
    // profile, and that makes it acceptable.
    const auto inputs = _extract_inputs(document, INLINE, other, {.selected_source = selected});
    EXPECT_EQ(inputs->source, selected);
}

TEST_F(RosterReviewTest, InputsRefuseWhatDoesNotBelongTogether) {
    // Equal in content but a separate object, which is enough for the refusals expected of it.
    const auto copy = std::make_shared<const PdfDocumentIRV4>(*document);
    auto of_copy = std::make_shared<PdfSourceAnalysis>(copy);
    const auto from_copy = of_copy->prepare(INLINE);
    const auto colon_source = analysis->prepare(COLON);
    const auto empty = with_status(document, "no_extractable_text");
    // Built on the empty document itself, so the analysis check passes and the refusal is about
    // the text.
    auto of_empty = std::make_shared<PdfSourceAnalysis>(empty);

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    const std::string mismatch = "selected source mismatch";
    const std::string empty_text = "PDF without extractable text cannot enter roster review";
    // The order of the checks shows in the fourth case: its selected source belongs to another
    // document, yet the lack of text is what gets reported.
    const Case cases[] = {
        {"analysis of an equal copy", [&] { _extract_inputs(document, INLINE, of_copy); },
         "PDF analysis source/policy mismatch"},
        {"no analysis", [&] { _extract_inputs(document, INLINE, nullptr); }, "PDF analysis source/policy mismatch"},
        {"no extractable text", [&] { _extract_inputs(empty, INLINE, of_empty); }, empty_text},
        {"no extractable text, selected source",
         [&] { _extract_inputs(empty, INLINE, of_empty, {.selected_source = analysis->prepare(INLINE)}); }, empty_text},
        {"source of an equal copy", [&] { _extract_inputs(document, INLINE, analysis, {.selected_source = from_copy}); },
         mismatch},
        {"source of another profile",
         [&] { _extract_inputs(document, INLINE, analysis, {.selected_source = colon_source}); }, mismatch},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.call), c.message) << c.name;
}

TEST_F(RosterReviewTest, InspectionRecordsTheUnresolvedRecognition) {
    const auto inputs = _extract_inputs(document, INLINE, analysis, {.inspect = true});
    ASSERT_TRUE(inputs->diagnostic);
    const Json& diagnostic = *inputs->diagnostic;
    ASSERT_EQ(diagnostic.at("status"), "recorded") << diagnostic.dump();
    const Json& report = diagnostic.at("report");
    std::vector<std::string> keys;
    for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
    // The order is part of the check: sorted keys would put candidates before profile, so the
    // report has to keep insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"profile", "candidates", "recognition"}));
    EXPECT_EQ(report.at("profile"), v11::to_dict(INLINE));
    EXPECT_EQ(report.at("candidates"), inputs->candidates->to_dict());

    // Every candidate unresolved, its speakers still recognised, no recovery.
    std::vector<v11::DraftDisposition> unresolved;
    // No character key is given, which matches the empty character list passed to build_roster.
    for (const auto& c : inputs->candidates->candidates) unresolved.push_back({c.id, "unresolved"});
    const auto roster = v11::build_roster(inputs->source, inputs->candidates, {}, unresolved);
    const auto expected =
        v11::recognize(inputs->source, roster, {.recognize_unresolved = true, .allow_recovery = false});
    // The expected value comes from the same recogniser, so this pins the roster and the options
    // that the inspection uses, not the recognition itself.
    EXPECT_EQ(report.at("recognition"), expected.projection->to_dict(true));
    EXPECT_TRUE(report.at("recognition").contains("uncertifiedLines"));
}

TEST_F(RosterReviewTest, AFailingDiagnosticDoesNotFailTheExtraction) {
    // A source whose last unit no longer matches its document: the candidates
    // are still found, but its recognition cannot be conserved.
    auto broken = std::make_shared<v11::PreparedSource>(*analysis->prepare(INLINE));
    broken->units.back().text += U"x";
    std::vector<std::string> warnings;
    struct Sink {
        explicit Sink(std::vector<std::string>& lines) {
            // The list is captured by reference, so the sink must be removed before the list goes
            // out of scope.
            leafmill::log::set_sink([&lines](leafmill::log::Level, std::string_view logger, std::string_view message) {
                lines.push_back(std::string(logger) + ": " + std::string(message));
            });
        }
        // Runs when an exception leaves the scope too, so later tests cannot log into a list that
        // no longer exists.
        ~Sink() { leafmill::log::set_sink({}); }
    };
    const auto inputs = [&] {
        // Lives only inside this lambda; the sink is removed before the expectations run.
        Sink sink(warnings);
        return _extract_inputs(document, INLINE, analysis, {.inspect = true, .selected_source = broken});
    }();
    ASSERT_TRUE(inputs->diagnostic);
    // The record names the type of the failure and leaves out its message.
    EXPECT_EQ(*inputs->diagnostic, (Json{{"status", "diagnostic_error"}, {"error_type", "InvalidArgument"}}));
    EXPECT_EQ(inputs->source, broken);
    EXPECT_EQ(inputs->candidates->candidates.size(), 2u);
    EXPECT_EQ(warnings, (std::vector<std::string>{std::string(diagnostic_capture::logger) +
                                                  ": PDF diagnostic capture failed: InvalidArgument"}));
}

TEST(RosterReviewDiagnostic, ARosterFailureIsNamedByItsType) {
    // The lambda only throws, so its return type has to be written out; it would be deduced as
    // void otherwise.
    const Json captured =
        diagnostic_capture::capture_diagnostic([]() -> Json { throw v11::RosterError("ILLEGAL_MERGE", "/x"); });
    // The class name is reported, not the error's own code ILLEGAL_MERGE.
    EXPECT_EQ(captured, (Json{{"status", "diagnostic_error"}, {"error_type", "RosterError"}}));
}

TEST_F(RosterReviewTest, EvidenceContextsDifferOnlyInTheirScript) {
    const auto inputs = _extract_inputs(document, INLINE, analysis);
    // Made once and then called for several scripts; the evidence it hands out is the same for all
    // of those tried here.
    const auto factory = _review_evidence_context(inputs);
    const auto none = factory(std::nullopt);
    ASSERT_TRUE(none.pdf_evidence);
    EXPECT_EQ(none.document_block_count, 0);
    EXPECT_FALSE(none.script);
    EXPECT_EQ(none.pdf_evidence->source_context, inputs->source_context);
    EXPECT_EQ(none.pdf_evidence->detector_policy, analysis->audit().policy_revision);
    ASSERT_EQ(none.pdf_evidence->candidates.size(), inputs->candidates->candidates.size());
    EXPECT_EQ(none.pdf_evidence->candidates[0].candidate_id, inputs->candidates->candidates[0].id);
    EXPECT_EQ(none.pdf_evidence->eligible_pages, (std::vector<std::int64_t>{0, 1}));
    // An address rather than a copy: comparing it after the factory calls shows that the analysis
    // still holds the same audit object.
    const auto* audit = &analysis->audit();
    for (const char* script : {"HAN", "LATIN"}) {
        const auto other = factory(std::string(script));
        EXPECT_EQ(other.script, std::string(script));
        EXPECT_EQ(other.pdf_evidence, none.pdf_evidence);
    }
    EXPECT_EQ(factory(std::nullopt).pdf_evidence, none.pdf_evidence);
    EXPECT_EQ(&analysis->audit(), audit) << "the analysis audits once";

    // A bundle whose analysis is not its document's is refused when the factory is made.
    auto foreign = std::make_shared<PdfReviewInputs>(*inputs);
    foreign->analysis = std::make_shared<PdfSourceAnalysis>(std::make_shared<const PdfDocumentIRV4>(*document));
    // The factory is not called here; making it is enough to trigger the check, so a bad bundle
    // fails early.
    EXPECT_EQ(outcome([&] { _review_evidence_context(foreign); }), "PDF analysis source/policy mismatch");
}

// ---- the session --------------------------------------------------------------------------

TEST_F(RosterReviewTest, ConstructionBuildsOrTakesTheAnalysisAndAnId) {
    // Without options the session makes its own analysis and its own id.
    PdfRosterReviewSession fresh(document, INLINE);
    EXPECT_TRUE(fresh.inputs()->analysis);
    EXPECT_NE(fresh.inputs()->analysis, analysis);
    // A lower-case UUID of version 4: the third group begins with 4 and the fourth with 8, 9, a or
    // b.
    EXPECT_TRUE(std::regex_match(fresh.session_id(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << fresh.session_id();
    EXPECT_EQ(fresh.roster_transport_version(), "3");
    EXPECT_EQ(PdfRosterReviewSession::ROSTER_TRANSPORT_VERSION, "3");
    EXPECT_FALSE(fresh.confirmed_roster());
    EXPECT_EQ(revisions(fresh), std::make_pair(std::int64_t{1}, std::int64_t{1}));
    // The wrapped review judges the candidates with the PDF evidence of the bundle.
    EXPECT_EQ(fresh.prepare().at("plausibility"),
              (Json{{"status", "available"}, {"policyRevision", "pdf-candidate-plausibility-2"}}));

    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    PdfRosterReviewSession given(document, INLINE, {.session_id = id, .inspect = true, .analysis = analysis});
    EXPECT_EQ(given.session_id(), id);
    EXPECT_EQ(given.inputs()->analysis, analysis);
    ASSERT_TRUE(given.inputs()->diagnostic);
    EXPECT_EQ(given.inputs()->diagnostic->at("status"), "recorded");
    EXPECT_EQ(given.prepare().at("context").at("importSessionId"), id);

    auto of_copy = std::make_shared<PdfSourceAnalysis>(std::make_shared<const PdfDocumentIRV4>(*document));
    struct Case {
        const char* name;
        PdfRosterReviewOptions options;
        std::string outcome;
    };
    // The first id differs from the valid one in letter case only, the second in its version
    // digit, 1 instead of 4. An empty id is accepted, hence the empty outcome. LATN is refused as
    // a script, while LATIN and HAN are accepted in the other tests.
    const Case cases[] = {
        {"upper-case id", {.session_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"}, "MALFORMED_REQUEST at /importSessionId"},
        {"version 1 id", {.session_id = "0f8fad5b-d9cb-169f-a165-70867728950e"}, "MALFORMED_REQUEST at /importSessionId"},
        {"empty id", {.session_id = ""}, ""},
        {"script", {.script = "LATN"}, "invalid script context"},
        {"analysis of a copy", {.analysis = of_copy}, "PDF analysis source/policy mismatch"},
        {"selected source of another profile", {.analysis = analysis, .selected_source = analysis->prepare(COLON)},
         "selected source mismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { PdfRosterReviewSession(document, INLINE, c.options); }), c.outcome) << c.name;
}

TEST_F(RosterReviewTest, TheSameInputsOnlyHandOnTheScript) {
    PdfRosterReviewSession session(document, INLINE, {.script = "LATIN", .analysis = analysis});
    const auto inputs = session.inputs();
    // The profile is built anew, so it has to be compared by value. With the same document object
    // and the same script the call moves neither revision.
    session.replace_confirmed_inputs(document, v11::ImportProfile{"pdf", v11::Inline{"none"}}, "LATIN");
    EXPECT_EQ(revisions(session), std::make_pair(std::int64_t{1}, std::int64_t{1})) << "nothing changed";
    session.replace_confirmed_inputs(document, INLINE, "HAN");
    // Only the review revision moves, since the candidates stay the same.
    EXPECT_EQ(revisions(session), std::make_pair(std::int64_t{1}, std::int64_t{2}));
    session.change_script_context(std::nullopt);
    EXPECT_EQ(revisions(session), std::make_pair(std::int64_t{1}, std::int64_t{3}));
    EXPECT_EQ(session.inputs(), inputs) << "a script change extracts nothing";

    confirm_all(session);
    // A script change that arrives through a replacement is refused like a direct one, because
    // document and profile are the ones in use.
    EXPECT_EQ(outcome([&] { session.replace_confirmed_inputs(document, INLINE, "HAN"); }), "REVIEW_ALREADY_CONFIRMED");
    EXPECT_EQ(outcome([&] { session.change_script_context("LATIN"); }), "REVIEW_ALREADY_CONFIRMED");
    EXPECT_EQ(outcome([&] { session.invalidate_for_import_language_change("LATIN"); }), "REVIEW_ALREADY_CONFIRMED");
    EXPECT_EQ(outcome([&] { session.prepare(); }), "REVIEW_ALREADY_CONFIRMED");
    // The refused scripts were never kept: the current one is still no change.
    EXPECT_EQ(outcome([&] { session.change_script_context(std::nullopt); }), "");
    // Four refused calls later the confirmed roster and its bundle are still in place.
    EXPECT_TRUE(session.confirmed_roster());
    EXPECT_EQ(session.inputs(), inputs);
}

TEST_F(RosterReviewTest, AnotherDocumentObjectGetsANewAnalysis) {
    PdfRosterReviewSession session(document, INLINE, {.inspect = true, .analysis = analysis});
    const auto before = session.inputs();
    const auto copy = std::make_shared<const PdfDocumentIRV4>(*document);
    session.replace_confirmed_inputs(copy, INLINE, std::nullopt);
    const auto after = session.inputs();
    EXPECT_EQ(after->document, copy);
    EXPECT_NE(after->analysis, analysis);
    EXPECT_NO_THROW(after->analysis->check(copy));
    EXPECT_NE(after->candidates, before->candidates);
    // The contents are equal, yet the new object yields a new source context, so results for the
    // old source cannot pass as results for this one.
    EXPECT_NE(after->source_context, before->source_context);
    EXPECT_TRUE(after->diagnostic) << "replacements inspect as the construction did";
    // A new source moves both revisions, unlike a script change.
    EXPECT_EQ(revisions(session), std::make_pair(std::int64_t{2}, std::int64_t{2}));

    // A new profile keeps the analysis of the same document object and, as a
    // new source generation, reopens a confirmed review.
    confirm_all(session);
    session.replace_confirmed_inputs(copy, COLON, std::nullopt);
    EXPECT_EQ(session.inputs()->analysis, after->analysis);
    EXPECT_EQ(session.inputs()->confirmed_profile, COLON);
    EXPECT_FALSE(session.confirmed_roster());
    // The candidate revision goes from 2 to 3 with the new source. The review revision goes from 2
    // to 4 across two events, the confirmation and the replacement.
    EXPECT_EQ(revisions(session), std::make_pair(std::int64_t{3}, std::int64_t{4}));
    EXPECT_EQ(outcome([&] { session.recognize(); }), "PDF roster has not been confirmed");

    // A refused derivation leaves everything in place.
    const auto kept = session.inputs();
    // with_status makes another document object, so a new bundle has to be derived. The failure
    // must come before the old one is given up, and the unchanged review revision shows that the
    // script HAN was not taken over either.
    EXPECT_EQ(outcome([&] { session.replace_confirmed_inputs(with_status(copy, "no_extractable_text"), INLINE, "HAN"); }),
              "PDF without extractable text cannot enter roster review");
    EXPECT_EQ(session.inputs(), kept);
    EXPECT_EQ(revisions(session), std::make_pair(std::int64_t{3}, std::int64_t{4}));
}

TEST_F(RosterReviewTest, InstallingASelectedSource) {
    PdfRosterReviewSession session(document, INLINE, {.inspect = true, .analysis = analysis});
    const auto before = session.inputs();
    ASSERT_TRUE(before->diagnostic);
    auto of_copy = std::make_shared<PdfSourceAnalysis>(std::make_shared<const PdfDocumentIRV4>(*document));

    struct Case {
        const char* name;
        std::shared_ptr<const v11::PreparedSource> source;
        std::string outcome;
    };
    // The source already in use is refused as well, with a message of its own, and a null pointer
    // gets the same message as a foreign source.
    const Case refused[] = {
        {"another document object", of_copy->prepare(INLINE), "selected source mismatch"},
        {"the current generation", before->source, "replacement requires a fresh source generation"},
        {"none", nullptr, "selected source mismatch"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(outcome([&] { session.install_selected(c.source, std::nullopt); }), c.outcome) << c.name;
        // Checked after each refusal, so a partial update is blamed on the case that caused it.
        EXPECT_EQ(session.inputs(), before) << c.name;
        EXPECT_EQ(revisions(session), std::make_pair(std::int64_t{1}, std::int64_t{1})) << c.name;
    }
    // The source on its own would be accepted, so the bad script must stop the installation before
    // the bundle is replaced.
    EXPECT_EQ(outcome([&] { session.install_selected(analysis->prepare(INLINE), "LATN"); }), "invalid script context");
    EXPECT_EQ(session.inputs(), before);

    // Same profile as before, but a newly prepared source, which is what the check for a fresh
    // generation asks for.
    const auto selected = analysis->prepare(INLINE, true);
    session.install_selected(selected, "LATIN");
    EXPECT_EQ(session.inputs()->source, selected);
    EXPECT_EQ(session.inputs()->analysis, analysis);
    EXPECT_EQ(session.inputs()->document, document);
    EXPECT_FALSE(session.inputs()->diagnostic) << "a selection is never inspected";
    EXPECT_EQ(revisions(session), std::make_pair(std::int64_t{2}, std::int64_t{2}));

    // The selection's profile becomes the confirmed one, and a confirmed review reopens.
    confirm_all(session);
    session.install_selected(analysis->prepare(COLON), std::nullopt);
    EXPECT_EQ(session.inputs()->confirmed_profile, COLON);
    EXPECT_FALSE(session.confirmed_roster());
}

TEST_F(RosterReviewTest, ALanguageChangeInvalidatesTheReview) {
    PdfRosterReviewSession session(document, INLINE, {.analysis = analysis});
    // context_of prepares the session, so detail can answer right away.
    const ReviewContext earlier = context_of(session);
    const std::string id = session.inputs()->candidates->candidates[0].id;
    EXPECT_EQ(session.detail(earlier, id, 0).at("candidateId"), id);
    // The context is valid at this point, so the refusal concerns the preview itself.
    EXPECT_EQ(outcome([&] { session.preview(earlier, id, 0); }), "UNSUPPORTED_TRANSPORT_VERSION");

    const auto inputs = session.inputs();
    // The bundle stays, but both revisions move on, so a context handed out earlier becomes stale.
    session.invalidate_for_import_language_change(std::nullopt);
    EXPECT_EQ(session.inputs(), inputs);
    EXPECT_EQ(outcome([&] { session.detail(earlier, id, 0); }), "STALE_CANDIDATE_SET");
    // A stale context is reported ahead of the unsupported preview, so the context is checked
    // first.
    EXPECT_EQ(outcome([&] { session.preview(earlier, id, 0); }), "STALE_CANDIDATE_SET");
    // Written out by hand: context_of would call prepare and so end the not-ready state that the
    // next check needs.
    const ReviewContext current{session.session_id(), 2, 2};
    EXPECT_EQ(outcome([&] { session.detail(current, id, 0); }), "REVIEW_NOT_READY");
    // This call prepares the session again, after which the same context works.
    EXPECT_EQ(context_of(session), current);
    EXPECT_EQ(session.detail(current, id, 0).at("candidateId"), id);
    EXPECT_EQ(outcome([&] { session.detail(current, "cand3:nope", 0); }), "UNKNOWN_CANDIDATE_ID at /candidateId");
    // A bad script is refused before anything is invalidated; the revisions stay at 2 and 2.
    EXPECT_EQ(outcome([&] { session.invalidate_for_import_language_change("XX"); }), "invalid script context");
    EXPECT_EQ(context_of(session), current);
}

TEST_F(RosterReviewTest, RecognisesUnderTheConfirmedRoster) {
    PdfRosterReviewSession session(document, INLINE, {.analysis = analysis});
    EXPECT_EQ(outcome([&] { session.recognize(); }), "PDF roster has not been confirmed");
    confirm_all(session);
    const auto roster = session.confirmed_roster();
    ASSERT_TRUE(roster);
    const v11::Recognition recognition = session.recognize();
    EXPECT_EQ(*recognition.source_context, session.inputs()->source_context);
    std::set<std::string> speakers;
    // Identities without a character are skipped, so the set holds only those tied to the roster.
    for (const auto& identity : recognition.identities)
        if (identity.character_id) speakers.insert(*identity.character_id);
    std::set<std::string> characters;
    for (const auto& c : roster->characters) characters.insert(c.id);
    // Equality works in both directions: a confirmed character who does not speak and a speaker
    // outside the roster would each fail it.
    EXPECT_EQ(speakers, characters) << "both characters speak";
    EXPECT_EQ(characters.size(), 2u);

    // Installing a source drops the confirmation, even under the same profile, so recognition has
    // to wait for another confirm.
    session.install_selected(analysis->prepare(INLINE, true), std::nullopt);
    EXPECT_EQ(outcome([&] { session.recognize(); }), "PDF roster has not been confirmed");
    confirm_all(session);
    EXPECT_EQ(*session.recognize().source_context, session.inputs()->source_context);
}

}  // namespace
