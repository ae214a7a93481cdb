/*
 * Checks how a detector's findings about a Word document become speaker and body counts for each
 * candidate, how those counts enter the analysis context, and what the analysis refuses. The
 * fixture prepares one twelve-paragraph play and extracts its candidates; small builders then make
 * hypotheses whose spans point at that play's paragraph ids. A table of cases feeds such
 * hypotheses to the counting step, and later tests replace the detector with a recording lambda to
 * see when it runs and with which options. Contexts hold a plain pointer to the document, so they
 * have to be built from the very object the source was prepared from.
 */
#include "app/leafmill/v11/plausibility.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <functional>

namespace leafmill::v11 {
namespace {

// Returns "(none)" when the call finishes normally, so a missing exception shows up as a text
// mismatch in the assertion. Anything not derived from std::exception passes through and fails the
// test by itself.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(none)";
}

// Ids and ordinals count from zero while the path in the locator counts from one: texts[0] becomes
// "irb:0" with ordinal 0 and path "/w:body/w:p[1]". The default of -1 equals no index, so no
// paragraph gets a table context.
std::shared_ptr<const docx::DocumentIR> word_document(const std::vector<std::string>& texts, int table_paragraph = -1) {
    std::vector<docx::IRParagraph> blocks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        docx::IRParagraph p{};
        p.id = "irb:" + std::to_string(i);
        p.ordinal = static_cast<std::int64_t>(i);
        p.text = texts[i];
        p.source_locator = docx::SourceLocator{"word/document.xml", "/w:body/w:p[" + std::to_string(i + 1) + "]"};
        if (static_cast<int>(i) == table_paragraph)
            p.table_context = docx::IRTableContext{{docx::IRTableCoordinate{0, 0, 0, {}}}, 0};
        blocks.push_back(std::move(p));
    }
    return std::make_shared<const docx::DocumentIR>(docx::DocumentIR{docx::IRSource{"play.docx", 10}, blocks, {}});
}

// Names sit at even indices and each speech at the odd index after its name. Every name occurs
// twice, which gives three candidates with two headers each; the later expectations of 12 blocks
// and 3 evidence rows depend on this list.
const std::vector<std::string> PLAY{"HAMLET", "To be.", "OPHELIA", "My lord.", "HAMLET", "Go.",
                                    "OPHELIA", "Stay.", "GHOST", "Boo.", "GHOST", "Mark me."};

// The same source under another confirmed layout (only the profile is read).
std::shared_ptr<const PreparedSource> with_layout(const std::shared_ptr<const PreparedSource>& source, Speaker speaker) {
    // Works on a copy because the shared source is const and the fixture goes on using it. The
    // document is still the fixture's own object, so contexts made by the fixture are accepted
    // with the changed layout.
    auto copy = std::make_shared<PreparedSource>(*source);
    copy->profile.speaker = std::move(speaker);
    return copy;
}

docx::EvidenceSpan span(const std::string& block, std::int64_t start, std::int64_t end) {
    return docx::EvidenceSpan{block, start, end};
}

// A hypothesis without gates counts as supported. The unsupported form has one passing and one
// failing gate, so it shows that a single failure is enough to drop it.
docx::CoreHypothesisEvidence hypothesis(std::string key, std::string kind, std::vector<docx::EventEvidence> events,
                                        bool passed = true) {
    docx::CoreHypothesisEvidence h{};
    h.key = std::move(key);
    h.kind = std::move(kind);
    h.occurrences = std::move(events);
    if (!passed) h.gates = {docx::GateEvidence{"repetition", true}, docx::GateEvidence{"reach", false}};
    return h;
}

// Without bodies the event contributes its label span alone, so it can raise a speaker count but
// not a body count.
docx::EventEvidence event(docx::EvidenceSpan label, std::vector<docx::EvidenceSpan> bodies = {}) {
    return docx::EventEvidence{"follows", std::move(label), std::move(bodies)};
}

using Counts = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;  // label key, speaker, body

// The members are initialised in declaration order, and each is built from the one before:
// document, then source, then set. Moving one ahead of what it uses would read an uninitialised
// pointer.
class WordEvidenceTest : public ::testing::Test {
protected:
    std::shared_ptr<const docx::DocumentIR> document = word_document(PLAY);
    std::shared_ptr<const PreparedSource> source = prepare_source(document, ImportProfile{"docx", Separate{}},
                                                                  PrepareOptions{"tok"});
    std::shared_ptr<const CandidateSet> set = extract_candidates(source);

    // The selected key defaults to "k", the key the main hypothesis has in most cases. Passing
    // nullopt models a detector that selected nothing.
    docx::DocxProfileContext context(std::vector<docx::CoreHypothesisEvidence> hypotheses,
                                     std::vector<docx::ComparisonEvidence> comparisons = {},
                                     std::optional<std::string> selected = "k") const {
        docx::DocxProfileContext c{document.get(), {}};
        c.evidence.hypotheses = std::move(hypotheses);
        c.evidence.comparisons = std::move(comparisons);
        c.evidence.selected_key = std::move(selected);
        return c;
    }

    // Pairs evidence with candidates by index and checks the ids, so it relies on the evidence
    // having the candidates' order and being no longer than the set. Empty evidence gives an empty
    // list, which the cases distinguish from three rows of zeros.
    Counts counts(const std::vector<CandidateFormatEvidence>& evidence) const {
        Counts out;
        for (std::size_t i = 0; i < evidence.size(); ++i) {
            EXPECT_EQ(evidence[i].candidate_id, set->candidates[i].id);
            out.emplace_back(text::to_utf8(set->candidates[i].label_key), evidence[i].speaker_occurrences,
                             evidence[i].body_occurrences);
        }
        return out;
    }
};

// Each case runs the same candidates through a different layout or mix of hypotheses. A header
// counts only when a span covers it whole; a longer span is fine, a shorter one is not.
TEST_F(WordEvidenceTest, CountsOccurrencesInsideTheMatchingHypothesesSpans) {
    // Candidates are GHOST (irb:8, irb:10), HAMLET (irb:0, irb:4), OPHELIA (irb:2, irb:6), each header at 0..len.
    auto separate = hypothesis("k", "separate",
                               {event(span("irb:0", 0, 6), {span("irb:8", 0, 5)}), event(span("irb:4", 0, 6)),
                                event(span("irb:2", 0, 6)),  // one short of OPHELIA's end
                                event(span("irb:10", 0, 9))});
    // Covers OPHELIA's second header, which the separate hypothesis does not touch. OPHELIA
    // therefore moves from 0 to 1 exactly when these spans are let in.
    auto style = hypothesis("s", "word_style", {event(span("irb:6", 0, 7))});
    // Covers OPHELIA's first header in full, as the inline rival below also does, so a wrongly
    // admitted rival would be visible as a nonzero OPHELIA count.
    auto unsupported_style = hypothesis("u", "word_style", {event(span("irb:2", 0, 7))}, false);
    auto inline_rival = hypothesis("i", "inline", {event(span("irb:2", 0, 7))});
    struct Case {
        const char* name;
        std::shared_ptr<const PreparedSource> source;
        docx::DocxProfileContext context;
        Counts expected;
    };
    const Counts none{{"GHOST", 0, 0}, {"HAMLET", 0, 0}, {"OPHELIA", 0, 0}};
    // A comparison may name the selected key on either side: the compatible case puts "s" first,
    // others put "k" first. The selected key has to be present but need not belong to a matching
    // hypothesis, as the inline case shows: it keeps "k" and still counts "b". There only kind
    // "inline_turns" is used; "inline" would lift HAMLET to 2 and "inline_blank_scope" would lift
    // OPHELIA to 1.
    const std::vector<Case> cases{
        {"separate spans", source, context({separate}), {{"GHOST", 1, 1}, {"HAMLET", 2, 0}, {"OPHELIA", 0, 0}}},
        {"compatible style rival adds its spans", source,
         context({separate, style}, {docx::ComparisonEvidence{"s", "k", true}}),
         {{"GHOST", 1, 1}, {"HAMLET", 2, 0}, {"OPHELIA", 1, 0}}},
        {"incompatible rival adds nothing", source,
         context({separate, style}, {docx::ComparisonEvidence{"k", "s", false}}),
         {{"GHOST", 1, 1}, {"HAMLET", 2, 0}, {"OPHELIA", 0, 0}}},
        {"unsupported or foreign-kind rivals add nothing", source,
         context({separate, unsupported_style, inline_rival},
                 {docx::ComparisonEvidence{"k", "u", true}, docx::ComparisonEvidence{"k", "i", true}}),
         {{"GHOST", 1, 1}, {"HAMLET", 2, 0}, {"OPHELIA", 0, 0}}},
        {"comparison naming no kept key", source, context({separate, style}, {docx::ComparisonEvidence{"x", "s", true}}),
         {{"GHOST", 1, 1}, {"HAMLET", 2, 0}, {"OPHELIA", 0, 0}}},
        {"failed gate drops the selected hypothesis", source,
         context({hypothesis("k", "separate", {event(span("irb:0", 0, 6))}, false)}), {}},
        {"no selection", source, context({separate}, {}, std::nullopt), {}},
        {"layout without hypotheses", with_layout(source, SeparateColon{}), context({separate}), {}},
        {"role names", with_layout(source, RoleNames{}), context({separate}), {}},
        {"inline turns only", with_layout(source, Inline{"next_marker"}),
         context({hypothesis("a", "inline", {event(span("irb:0", 0, 6))}),
                  hypothesis("b", "inline_turns", {event(span("irb:4", 0, 6))}),
                  hypothesis("c", "inline_blank_scope", {event(span("irb:2", 0, 7))})}),
         {{"GHOST", 0, 0}, {"HAMLET", 1, 0}, {"OPHELIA", 0, 0}}},
        {"style ids in another order do not match", with_layout(source, SpeakerStyle{{"S1", "S2"}, {"D"}}),
         context({[] {
             // Kind, gates and dialogue ids all agree with the layout, so the order of the speaker
             // ids is the one difference that can empty the result.
             auto h = hypothesis("w", "word_style", {event(span("irb:0", 0, 6))});
             h.speaker_style_ids = {"S2", "S1"};
             h.dialogue_style_ids = {"D"};
             return h;
         }()}),
         {}},
        {"style ids equal match, comparisons ignored", with_layout(source, SpeakerStyle{{"S1"}, {"D"}}),
         context({[] {
                      // The other hypothesis, "s", has no style ids and so does not match the
                      // layout. Although the comparison calls it compatible with "w", its span on
                      // irb:6 must not raise OPHELIA.
                      auto h = hypothesis("w", "word_style", {event(span("irb:0", 0, 6))});
                      h.speaker_style_ids = {"S1"};
                      h.dialogue_style_ids = {"D"};
                      return h;
                  }(),
                  style},
                 {docx::ComparisonEvidence{"w", "s", true}}),
         {{"GHOST", 0, 0}, {"HAMLET", 1, 0}, {"OPHELIA", 0, 0}}},
        {"two supported hypotheses both count", source,
         context({hypothesis("k", "separate", {event(span("irb:0", 0, 6))}),
                  hypothesis("k2", "separate", {event(span("irb:4", 0, 6))})}),
         {{"GHOST", 0, 0}, {"HAMLET", 2, 0}, {"OPHELIA", 0, 0}}},
    };
    for (const auto& c : cases) {
        auto evidence = _docx_evidence(*c.source, *set, c.context);
        EXPECT_EQ(counts(evidence), c.expected) << c.name;
    }
    (void)none;
}

// Belonging is decided by object identity: the copy has equal content and is still refused.
TEST_F(WordEvidenceTest, ContextOfAnotherDocumentObjectIsRefused) {
    auto copy = std::make_shared<const docx::DocumentIR>(*document);
    docx::DocxProfileContext foreign{copy.get(), {}};
    foreign.evidence.selected_key = "k";
    EXPECT_EQ(message_of([&] { _docx_evidence(*source, *set, foreign); }), "format context belongs to another document");
    // With no candidates the result is empty even though a matching hypothesis is selected.
    CandidateSet empty{set->context, {}};
    EXPECT_TRUE(_docx_evidence(*source, empty, context({hypothesis("k", "separate", {})})).empty());
}

TEST_F(WordEvidenceTest, AnalysisContextChoosesDetectorOptionsFromTheSource) {
    // Records what the detector was last called with. The options are stored by value, so they can
    // be inspected after the call has returned.
    struct Seen {
        int calls = 0;
        docx::DetectorOptions options;
    } seen;
    AnalysisContextOptions options;
    options.detect = [&](const docx::DocumentIR& d, const docx::DetectorOptions& o) {
        ++seen.calls;
        seen.options = o;
        EXPECT_EQ(&d, document.get());
        // The returned context has to point at the document just received, or the counting step
        // would refuse it as foreign.
        docx::DocxProfileContext c{&d, {}};
        return std::pair<docx::DocxProfileDetectionResult, docx::DocxProfileContext>{NoSupportedMatch{}, c};
    };
    auto built = analysis_context(source, set, "LATIN", options);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.options.include_tables);
    EXPECT_FALSE(seen.options.allow_inline_turns);
    EXPECT_FALSE(seen.options.is_cancelled);
    EXPECT_EQ(built.document_block_count, 12);
    EXPECT_EQ(built.script, "LATIN");
    EXPECT_TRUE(built.format_evidence.empty());  // no selected key
    EXPECT_FALSE(built.pdf_evidence.has_value());
    EXPECT_FALSE(built.paired_script.has_value());

    struct Layout {
        Speaker speaker;
        bool turns;
    };
    // Of these layouts only Inline with "next_marker" lets the detector look for inline turns;
    // being an Inline layout is not enough.
    for (const auto& l : std::vector<Layout>{{Inline{"next_marker"}, true}, {Inline{"none"}, false},
                                             {Inline{"blank_separated"}, false}, {SpeakerStyle{}, false}}) {
        // Every round overwrites seen.options and also adds to seen.calls, which is why the call
        // count is reset before the last part of this test.
        analysis_context(with_layout(source, l.speaker), set, std::nullopt, options);
        EXPECT_EQ(seen.options.allow_inline_turns, l.turns);
    }

    // A source prepared without tables that has a table paragraph.
    auto tabled = word_document(PLAY, 3);
    // The false leaves table paragraphs out of preparation, here paragraph 3, "My lord.". The
    // detector must then be told to skip tables as well, so that both work on the same text.
    auto without = prepare_source(tabled, ImportProfile{"docx", Separate{}}, PrepareOptions{"tok", false});
    auto without_set = extract_candidates(without);
    // Replaces the first lambda, which insists on the fixture's document; the documents passed
    // from here on are the one with the table.
    options.detect = [&](const docx::DocumentIR& d, const docx::DetectorOptions& o) {
        seen.options = o;
        return std::pair<docx::DocxProfileDetectionResult, docx::DocxProfileContext>{NoSupportedMatch{},
                                                                                     docx::DocxProfileContext{&d, {}}};
    };
    auto counted = analysis_context(without, without_set, std::nullopt, options);
    EXPECT_FALSE(seen.options.include_tables);
    EXPECT_EQ(counted.document_block_count, 12);  // every block, excluded ones included
    // The same document prepared with default options turns tables back on, so the flag follows
    // the preparation and not the document.
    analysis_context(prepare_source(tabled, ImportProfile{"docx", Separate{}}, PrepareOptions{"tok"}),
                     extract_candidates(prepare_source(tabled, ImportProfile{"docx", Separate{}}, PrepareOptions{"tok"})),
                     std::nullopt, options);
    EXPECT_TRUE(seen.options.include_tables);

    // A given detection context: no detection runs.
    seen.calls = 0;
    options.detect = [&](const docx::DocumentIR&, const docx::DetectorOptions&)
        -> std::pair<docx::DocxProfileDetectionResult, docx::DocxProfileContext> {
        ++seen.calls;
        // Throwing as well as counting makes an unexpected detector run impossible to miss.
        throw std::runtime_error("detector ran");
    };
    options.docx_context = context({hypothesis("k", "separate", {event(span("irb:0", 0, 6))})});
    auto given = analysis_context(source, set, std::nullopt, options);
    EXPECT_EQ(seen.calls, 0);
    // Stops the test before the index below could run past the end. Index 1 is HAMLET, whose
    // header irb:0 is the only one covered.
    ASSERT_EQ(given.format_evidence.size(), 3u);
    EXPECT_EQ(given.format_evidence[1].speaker_occurrences, 1);
}

TEST_F(WordEvidenceTest, AnalyzeChecksCandidatesAndScriptBeforeAnalysing) {
    AnalysisContextOptions options;
    int calls = 0;
    options.detect = [&](const docx::DocumentIR& d, const docx::DetectorOptions&) {
        ++calls;
        return std::pair<docx::DocxProfileDetectionResult, docx::DocxProfileContext>{NoSupportedMatch{},
                                                                                     docx::DocxProfileContext{&d, {}}};
    };
    // Differs from the fixture's set only in the token "x" instead of "tok", and that alone makes
    // the candidates foreign. The detector count of zero below shows that the refusal comes before
    // any detection.
    auto foreign = extract_candidates(prepare_source(document, ImportProfile{"docx", Separate{}}, PrepareOptions{"x"}));
    EXPECT_EQ(message_of([&] { analyze(source, foreign, std::nullopt, std::nullopt, options); }),
              "candidate source context mismatch");
    EXPECT_EQ(calls, 0);

    CandidatePlausibilityContext han{12, std::string("HAN")};
    EXPECT_EQ(message_of([&] { analyze(source, set, std::string("LATIN"), han); }),
              "analysis script belongs to another review generation");
    // A missing script is not a wildcard: it has to be missing on both sides to agree, as in the
    // accepted call below.
    EXPECT_EQ(message_of([&] { analyze(source, set, std::nullopt, han); }),
              "analysis script belongs to another review generation");

    // Twelve blocks cover the ordinals 0 to 11. Five would not, because headers also stand at
    // ordinals 6, 8 and 10.
    auto result = analyze(source, set, std::nullopt, CandidatePlausibilityContext{12, std::nullopt});
    ASSERT_EQ(result.evidence.size(), 3u);
    EXPECT_FALSE(result.policy_version.empty());
    // A block count that does not cover the ordinals is the analysis' own refusal.
    EXPECT_EQ(message_of([&] { analyze(source, set, std::nullopt, CandidatePlausibilityContext{5, std::nullopt}); }),
              "document_block_count must cover every occurrence ordinal");

    // Without a ready context, analyze builds one and runs the detector exactly once. Each
    // candidate still gets an evidence row although the detector found no match.
    auto fresh = analyze(source, set, "LATIN", std::nullopt, options);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fresh.evidence.size(), 3u);
    // The real detector runs when no seam is given.
    EXPECT_EQ(analysis_context(source, set, std::nullopt).document_block_count, 12);
}

}  // namespace
}  // namespace leafmill::v11
