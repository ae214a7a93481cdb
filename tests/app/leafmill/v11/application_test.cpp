/*
 * Checks the step that turns a recognition into an authoring document, together with the small
 * helpers it rests on: issue order, source ordinals, first-word matching and character counts. The
 * end-to-end cases run one path: texts become a prepared source, a roster is made from that
 * source, recognize yields blocks and a ledger, and apply_recognition returns an AppliedDocument.
 * Source, roster and recognition must belong together, since a recognition with a foreign context
 * is refused. The location and page-range cases mostly build an AppliedDocument by hand, so that
 * exact character ranges can be chosen. Expected JSON is often compared as dumped text, which
 * makes key order part of what is checked.
 */
#include "app/leafmill/v11/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "app/leafmill/authoring_validation.h"

#include <filesystem>

#include "tests/app/leafmill/pdf/continuation_fixture.h"
#include "tests/app/leafmill/pdf_fixture.h"
#include "tests/app/leafmill/v11/recognition_fixture.h"

namespace leafmill::v11 {
namespace {

// The key compares source ordinal, then code, then block id, and at both optional places a missing
// value sorts after any present one. For the list below this gives ordinal 0 first, then the three
// issues at ordinal 3, then the one without an ordinal.
TEST(ApplicationIssues, SortKeyPutsPositionsFirstThenCodeThenBlock) {
    const std::vector<ApplicationIssue> given{{"STRUCTURAL_AMBIGUITY", 3, "b"},
                                              {"CUE_EFFECT_FALLBACK", std::nullopt, std::nullopt},
                                              {"CUE_EFFECT_FALLBACK", 3, std::nullopt},
                                              {"CUE_EFFECT_FALLBACK", 3, "b"},
                                              {"CUE_EFFECT_FALLBACK", 0, std::nullopt}};
    auto sorted = given;
    std::sort(sorted.begin(), sorted.end(),
              [](const ApplicationIssue& a, const ApplicationIssue& b) { return a.sort_key() < b.sort_key(); });
    // At ordinal 3 the two CUE_EFFECT_FALLBACK issues precede STRUCTURAL_AMBIGUITY by code, and of
    // those two the one with block "b" precedes the one with no block.
    EXPECT_EQ(sorted, (std::vector<ApplicationIssue>{given[4], given[3], given[2], given[0], given[1]}));

    struct Pair {
        ApplicationIssue first, second;
    };
    // Each pair isolates one rule by letting a later part of the key point the other way or stay
    // equal. An issue with ordinal 1 and code X still precedes code A without an ordinal, an empty
    // block id precedes a missing one, and code outranks block id even when the ids are "z" and
    // "a".
    for (const auto& [a, b] : std::vector<Pair>{
             {{"X", 0, std::nullopt}, {"X", 1, std::nullopt}},
             {{"X", 1, std::nullopt}, {"A", std::nullopt, std::nullopt}},
             {{"X", 1, ""}, {"X", 1, std::nullopt}},
             {{"CUE_EFFECT_FALLBACK", 1, "z"}, {"NFC_CANONICALIZATION", 1, "a"}},
             {{"NFC_CANONICALIZATION", 1, "z"}, {"UNCLASSIFIED_CONTENT", 1, "a"}},
         })
        EXPECT_LT(a.sort_key(), b.sort_key()) << a.to_dict().dump() << " " << b.to_dict().dump();
    // Missing values are written as explicit nulls, not left out, so a reader finds the same three
    // keys on both issues.
    EXPECT_EQ(ApplicationIssue({"CUE_EFFECT_FALLBACK", std::nullopt, std::nullopt}).to_dict().dump(),
              R"({"code":"CUE_EFFECT_FALLBACK","sourceOrdinal":null,"documentBlockId":null})");
    EXPECT_EQ(ApplicationIssue({"UNRESOLVED_SPEAKER", 4, "id"}).to_dict().dump(),
              R"({"code":"UNRESOLVED_SPEAKER","sourceOrdinal":4,"documentBlockId":"id"})");
    EXPECT_EQ(APPLICATION_ISSUE_CODES.size(), 9u);
    EXPECT_TRUE(APPLICATION_ISSUE_CODES.count("NFC_CANONICALIZATION"));
}

// For a PDF the ordinal is the page index, not a running line number. The result is a list of line
// id and page pairs in document order: "a" gets 0, while "b", "c" and "d" all get 1, although "d"
// sits in a second block.
TEST(ApplicationIssues, SourceOrdinalsMapLinesToTheirPage) {
    auto document = testing::make_document(
        {testing::make_page(0, {{{"a"}}}), testing::make_page(1, {{{"b"}, {"c"}}, {{"d"}}})});
    auto source = std::make_shared<const PreparedSource>(
        document, nullptr, nullptr, std::vector<Unit>{}, ImportProfile{"pdf", Separate{}});
    const auto ordinals = source_ordinals(*source);
    ASSERT_EQ(ordinals.size(), 4u);
    EXPECT_EQ(ordinals[0], (std::pair<std::string, std::int64_t>{document->pages[0]->blocks[0]->lines[0]->id, 0}));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(ordinals[i].second, 1);
    EXPECT_EQ(ordinals[3].first, document->pages[1]->blocks[1]->lines[0]->id);

    // A page without blocks contributes no entry, so the list is empty and not a placeholder for
    // the page.
    auto empty = testing::make_document({testing::make_page(0, {})});
    EXPECT_TRUE(source_ordinals(PreparedSource(empty, nullptr, nullptr, {}, ImportProfile{"pdf", Separate{}})).empty());
}

// The match is anchored at the start of the text. Space, no-break space, ideographic space and tab
// end the word, whereas a thin space (U+2009) and a line feed are taken as part of it. Text that
// opens with one of the four ending characters gives no match at all.
TEST(ApplicationIssues, FirstWordStopsOnlyAtHorizontalWhiteSpace) {
    const std::vector<std::pair<std::u32string, std::optional<std::u32string>>> cases{
        {U"two words", U"two"},       {U"two\u00A0words", U"two"}, {U"two\u3000words", U"two"},
        {U"two\tw", U"two"},          {U"two\u2009words", U"two\u2009words"},
        {U"two\nwords", U"two\nwords"}, {U" lead", std::nullopt}, {U"\tlead", std::nullopt},
        {U"\u00A0lead", std::nullopt}, {U"\u3000lead", std::nullopt},
    };
    for (const auto& [t, expected] : cases) {
        const auto m = WORD().match(t);
        // The optional keeps "no match" apart from a match of zero length, which would otherwise
        // compare equal as empty strings.
        std::optional<std::u32string> got;
        if (m) got = m->text(t);
        EXPECT_EQ(got, expected);
    }
}

TEST(ApplicationIssues, PresentationCountsAreOwnedPerInstance) {
    PdfPresentation a;
    PdfPresentation b;
    EXPECT_TRUE(a.separators.empty() && a.removed.empty() && a.added.empty());
    // Counting goes by code point under its UTF-8 text as key: this string gives 2 for "a" and 1
    // for the soft hyphen.
    a.removed.add_characters(U"a\u00ADa");
    a.separators.add(" ");
    EXPECT_EQ(a.removed["a"], 2);
    EXPECT_EQ(a.removed["\u00AD"], 1);
    // Reading a character that was not counted gives 0, which lets the PDF case below subtract two
    // counts without first checking that the keys exist.
    EXPECT_EQ(a.removed["z"], 0);
    EXPECT_EQ(a.separators[" "], 1);
    EXPECT_TRUE(b.removed.empty());
    EXPECT_TRUE(b.separators.empty());
}

// ---- application of Word recognitions ---------------------------------------------------------------

class ApplyRecognition : public ::testing::Test {
protected:
    // The tests that call apply_recognition all use this fixture, so the backend root is set
    // before each of them runs.
    void SetUp() override { set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend"); }

    // Prepares a Word source under a chosen file name. The document is copied first so that the
    // basename can be changed, and this has to happen before prepare_source, because the title and
    // imported_from of the applied document are checked against that name.
    static std::shared_ptr<const PreparedSource> named(const std::string& basename,
                                                       const std::vector<std::string>& texts) {
        auto document = std::make_shared<docx::DocumentIR>(*recognition_fixture::word_document(texts));
        document->source.basename = basename;
        return prepare_source(std::shared_ptr<const docx::DocumentIR>(document), ImportProfile{"docx", Separate{}},
                              PrepareOptions{"tok"});
    }
};

// Nine paragraphs, counted from 0: one without a speaker, then four header and speech pairs with
// headers at 1, 3, 5 and 7. Paragraph 2 holds a carriage return and line feed on purpose, so that
// applying it changes the text and raises an issue at ordinal 2.
const std::vector<std::string> PLAY{"A room.", "HAMLET", "To be,\r\nor not.", "OPHELIA", "My lord.", "HAMLET", "Go.",
                                    "OPHELIA", "Stay."};

TEST_F(ApplyRecognition, WordRecognitionBecomesAValidatedAuthoringDocument) {
    auto source = named("Act.One.docx", PLAY);
    auto roster = recognition_fixture::roster_for(source);
    const Recognition recognition = recognize(source, roster);
    const AppliedDocument applied = apply_recognition(source, roster, recognition, "en");
    const Json& d = applied.document;
    std::vector<std::string> keys;
    // The keys are gathered in iteration order, so this fixes the order in which the document is
    // written as well as the set of keys.
    for (const auto& item : d.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"document_id", "schema_version", "revision", "title", "source_language",
                                              "target_language", "ai_translation", "created_at", "updated_at",
                                              "imported_from", "characters", "blocks"}));
    EXPECT_EQ(d["schema_version"], "2");
    EXPECT_EQ(d["revision"], 0);
    // Just the last extension is dropped: "Act.One.docx" becomes "Act.One", and the dot inside the
    // name survives.
    EXPECT_EQ(d["title"], "Act.One");
    EXPECT_EQ(d["imported_from"].dump(), R"({"filename":"Act.One.docx","format":"docx"})");
    EXPECT_EQ(d["created_at"], d["updated_at"]);
    const std::string stamp = d["created_at"];
    // A UTC stamp with six fractional digits has 10 characters of date, a T, 8 of time, a dot, 6
    // digits and a Z, which makes 27.
    EXPECT_EQ(stamp.size(), 27u);
    EXPECT_EQ(stamp.back(), 'Z');
    EXPECT_TRUE(d["target_language"].is_null());
    EXPECT_EQ(d["ai_translation"], false);

    ASSERT_EQ(d["characters"].size(), 2u);
    std::map<std::string, std::string> names;
    // Character ids in the document are new ones, so speakers are looked up by display name
    // through this map and not by the roster's ids.
    for (const auto& c : d["characters"]) names[c["id"]] = c["display_name"];
    // Nine paragraphs shrink to five blocks, because the four headers are consumed and live on as
    // the character_id of their speeches.
    ASSERT_EQ(d["blocks"].size(), 5u);
    const Json& text = d["blocks"][0];
    // A text block has no character_id key at all, unlike a speech with an unresolved speaker,
    // where the key is present and null.
    EXPECT_EQ(text.dump().find("character_id"), std::string::npos);
    EXPECT_EQ(text.size(), 4u);
    const Json& speech = d["blocks"][1];
    EXPECT_EQ(speech["source_text"], "To be,\nor not.");
    EXPECT_EQ(names.at(speech["character_id"]), "HAMLET");
    EXPECT_FALSE(speech.contains("speaker_hint"));
    // Each group lists the recognised blocks behind one document block. Word blocks are not joined
    // here, so the groups are single indices in order.
    EXPECT_EQ(applied.block_groups,
              (std::vector<std::vector<std::int64_t>>{{0}, {1}, {2}, {3}, {4}}));
    EXPECT_FALSE(applied.presentation.has_value());
    // The roster's own ids never reach the document.
    for (const auto& c : roster->characters) EXPECT_EQ(d.dump().find(c.id), std::string::npos);

    // Paragraph 0 stands before any header and stays unclassified. Paragraph 2 is reported because
    // its line ending was rewritten, and its issue carries the ordinal of the source paragraph,
    // not the position of the block, which is 1.
    EXPECT_EQ(applied.issues,
              (std::vector<ApplicationIssue>{{"UNCLASSIFIED_CONTENT", 0, text["id"].get<std::string>()},
                                             {"NFC_CANONICALIZATION", 2, speech["id"].get<std::string>()}}));

    const Json diagnostics = applied.diagnostics_dict();
    EXPECT_EQ(diagnostics["version"], "3");
    EXPECT_EQ(diagnostics["sourceFormat"], "docx");
    // The numbers account for the whole source: 1 text, 4 speeches and 4 consumed headers add up
    // to the 9 source paragraphs.
    EXPECT_EQ(diagnostics["summary"].dump(),
              R"({"sourceCount":9,"unavailableSourceCount":0,"dialogueCount":4,"stageDirectionCount":0,)"
              R"("textCount":1,"consumedHeaderCount":4,"keptHeaderCount":0,"issueCount":2})");
    EXPECT_EQ(diagnostics["issues"].size(), 2u);
    EXPECT_EQ(diagnostics["issues"][1]["code"], "NFC_CANONICALIZATION");
}

TEST_F(ApplyRecognition, DiagnosticsCountHeadersThatStayedInTheText) {
    // OPHELIA's first header opens no speech: it stays as text.
    auto source = named("b.docx", {"HAMLET", "To be.", "OPHELIA", "", "HAMLET", "Go.", "OPHELIA", "Stay."});
    auto roster = recognition_fixture::roster_for(source);
    const AppliedDocument applied = apply_recognition(source, roster, recognize(source, roster), "en");
    // The four header lines split into three consumed and one kept. The kept header is itself the
    // single text block, so the empty paragraph after it adds nothing to textCount.
    const Json summary = applied.diagnostics_dict()["summary"];
    EXPECT_EQ(summary["consumedHeaderCount"], 3);
    EXPECT_EQ(summary["keptHeaderCount"], 1);
    EXPECT_EQ(summary["textCount"], 1);
}

TEST_F(ApplyRecognition, UnresolvedSpeakersKeepTheirHintsAndNullCharacters) {
    auto source = named("Prologue", PLAY);
    // Marking both names unresolved leaves no confirmed character. The speeches are still
    // recognised because recognize_unresolved is set, and each then carries the header as
    // speaker_hint in place of a character.
    auto roster = recognition_fixture::roster_for(source, {{"HAMLET", "unresolved"}, {"OPHELIA", "unresolved"}});
    const Recognition recognition = recognize(source, roster, {.recognize_unresolved = true, .allow_recovery = false});
    const AppliedDocument applied = apply_recognition(source, roster, recognition, "de-CH");
    // A file name without an extension is used whole as the title.
    EXPECT_EQ(applied.document["title"], "Prologue");
    EXPECT_TRUE(applied.document["characters"].empty());
    const Json& speech = applied.document["blocks"][1];
    EXPECT_TRUE(speech["character_id"].is_null());
    EXPECT_EQ(speech["speaker_hint"], "HAMLET");
    // apply_recognition hands back its issues already in sort_key order, even when several kinds
    // are mixed.
    EXPECT_TRUE(std::is_sorted(applied.issues.begin(), applied.issues.end(),
                               [](const ApplicationIssue& a, const ApplicationIssue& b) { return a.sort_key() < b.sort_key(); }));
    EXPECT_EQ(applied.issues.size(), 6u);  // one unclassified, four unresolved, one canonicalisation
}

TEST_F(ApplyRecognition, AHintThatCanonicalisationChangesIsReportedEvenWhenTheTextIsNot) {
    // The label carries a combining accent; every speech text is already canonical.
    auto source = named("b.docx", {"RENE\u0301", "To be.", "OPHELIA", "My lord.", "RENE\u0301", "Go.", "OPHELIA",
                                   "Stay."});
    // The roster is keyed by the label keys that extraction itself produced, so the lookup works
    // whichever form of the accented name those keys hold.
    auto set = extract_candidates(source);
    std::map<std::string, std::string> unresolved;
    for (const auto& c : set->candidates) unresolved[text::to_utf8(c.label_key)] = "unresolved";
    auto roster = recognition_fixture::roster_for(source, unresolved);
    const Recognition recognition = recognize(source, roster, {.recognize_unresolved = true, .allow_recovery = false});
    const AppliedDocument applied = apply_recognition(source, roster, recognition, "fr");
    std::vector<std::string> canonicalised;
    // A missing block id would show up as "-" in the list and fail the comparison below instead of
    // passing unnoticed.
    for (const auto& issue : applied.issues)
        if (issue.code == "NFC_CANONICALIZATION") canonicalised.push_back(issue.document_block_id.value_or("-"));
    const Json& blocks = applied.document["blocks"];
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0]["speaker_hint"], "REN\u00C9");
    EXPECT_EQ(blocks[1]["speaker_hint"], "OPHELIA");
    // E followed by U+0301 is composed into U+00C9, so the two speeches with that hint, blocks 0
    // and 2, are reported. OPHELIA needs no change, and blocks 1 and 3 stay out of the list.
    EXPECT_EQ(canonicalised, (std::vector<std::string>{blocks[0]["id"], blocks[2]["id"]}));
}

// Gives the message of the application error, or "(none)" if the call returns. An exception of
// another type is not caught here, so it fails the test instead of being taken for a refusal.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const EditorDocumentApplicationError& e) {
        return e.what();
    }
    return "(none)";
}

// Besides the messages this fixes the order of the checks: context, then ledger, then language.
// The first two inputs are wrong in later respects too, and the earliest check must be the one
// that answers.
TEST_F(ApplyRecognition, RefusesForeignRecognitionsBrokenLedgersLanguagesAndUnknownCodes) {
    auto source = named("a.docx", PLAY);
    auto roster = recognition_fixture::roster_for(source);
    const Recognition recognition = recognize(source, roster);

    Recognition foreign = recognition;
    // Recognitions share their context through a pointer, so the token is changed on a copy.
    // Changing it in place would also spoil the recognition used by the later cases.
    auto context = std::make_shared<SourceContext>(*recognition.source_context);
    context->source_token = "other";
    foreign.source_context = context;
    foreign.projection = std::make_shared<const Projection>(std::vector<RecognizedBlock>{}, std::vector<LedgerEntry>{});
    EXPECT_EQ(failure_of([&] { apply_recognition(source, roster, foreign, "??"); }),
              "recognition source context mismatch");

    // Keeps the matching context but has an empty ledger, which cannot account for the nine source
    // paragraphs. The language is invalid as well, yet the ledger is reported.
    Recognition broken = recognition;
    broken.projection = std::make_shared<const Projection>(std::vector<RecognizedBlock>{}, std::vector<LedgerEntry>{});
    EXPECT_EQ(failure_of([&] { apply_recognition(source, roster, broken, "??"); }),
              "recognition ledger validation failed");
    EXPECT_EQ(failure_of([&] { apply_recognition(source, roster, recognition, "english!"); }), "invalid source language");

    // Everything else about this recognition is valid, so the refusal can come only from the added
    // issue code.
    Recognition odd = recognition;
    odd.issues.push_back({"SOMETHING_ELSE", std::nullopt});
    EXPECT_EQ(failure_of([&] { apply_recognition(source, roster, odd, "en"); }), "unsupported recognition issue");
}

// ---- PDF presentation ------------------------------------------------------------------------------

std::shared_ptr<const PreparedSource> with_units(const std::vector<std::pair<double, double>>& edges) {
    // Makes one unit for each pair of left and right edges, with its index equal to its position.
    // The page of the document is empty, so the margins found can come only from these units.
    pdf::GeometryAssessment geometry{"g", {}};
    for (std::size_t i = 0; i < edges.size(); ++i) {
        pdf::PdfRecognitionUnit u{static_cast<std::int64_t>(i)};
        u.bbox = pdf::BBox(edges[i].first, 0, edges[i].second, 10);
        geometry.units.push_back(u);
    }
    return std::make_shared<const PreparedSource>(testing::make_document({testing::make_page(0, {})}), nullptr,
                                                  nullptr, std::vector<Unit>{}, ImportProfile{"pdf", Separate{}},
                                                  geometry);
}

TEST(ApplicationPdf, TrackMarginsTakeTheWidestLineOrTheNinetyFifthPercentile) {
    for (const auto& [n, expected] : std::vector<std::pair<int, double>>{{19, 19}, {20, 19}, {21, 20}, {40, 38}}) {
        // The edges run from widest to narrowest, so a result that relied on the input being
        // sorted would be wrong.
        std::vector<std::pair<double, double>> edges;
        for (int i = n; i >= 1; --i) edges.emplace_back(72, i);
        EXPECT_EQ(_track_margins(*with_units(edges)), (TrackMargins{{72, expected}})) << n;
    }
    // Lines share a track when their left edges round to the same whole number, with halves going
    // to the even one. 10.5, 9.5 and 10.4 all give 10, where the widest right edge is 3, while
    // 11.5 gives 12.
    EXPECT_EQ(_track_margins(*with_units({{10.5, 1}, {9.5, 3}, {11.5, 2}, {10.4, 2}})),
              (TrackMargins{{10, 3}, {12, 2}}));
    // A half below zero also goes to the even neighbour, so the key is 0 and not -1.
    EXPECT_EQ(_track_key(-0.5), 0);
}

TEST(ApplicationPdf, WrappedWhenTheNextFirstWordWouldNotHaveFitted) {
    // The numeric id doubles as the unit's index, which is what another unit's following value
    // refers to.
    const auto unit = [](std::string id, std::u32string text, double x0, double x1, std::optional<std::int64_t> following) {
        pdf::PdfRecognitionUnit u{std::stoll(id)};
        u.bbox = pdf::BBox(x0, 0, x1, 10);
        u.following = following;
        return Unit(id, std::move(text), 0, 0, UnitView(id, {}), RuleFacts{}, nullptr, u);
    };
    const TrackMargins margins{{72, 500.0}};
    struct Case {
        double before_end;
        std::u32string after;
        bool expected;
    };
    // With the margin at 500 and 10 per character, a four-letter word counts as wrapped when at
    // most 55 is left, as at 445 but not at 444.9. Leading spaces must not count towards the
    // average width, or it would fall below 10 and the third case would fail. Unspaced Chinese
    // text is measured by its first character, with the limit at 15. A blank line never counts as
    // wrapped, even at the margin.
    const std::vector<Case> cases{
        {445, U"abcd efghi", true},      {444.9, U"abcd efghi", false}, {445, U"  abcd efghi", true},
        {485, U"\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60", true},
        {484.9, U"\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60\u4F60", false},
        {500, U"   ", false},
    };
    for (const auto& c : cases) {
        const Unit a = unit("1", U"x", 72, c.before_end, 2);
        const Unit b = unit("2", c.after, 72, 172, std::nullopt);  // ten characters: 10 each
        const std::map<std::string, const Unit*> units{{"1", &a}, {"2", &b}};
        EXPECT_EQ(_wrapped(units, margins, "block:1:0:1", "block:2:0:3"), c.expected) << c.before_end;
        // Without the block form of the id, without a forward link between the units, or without a
        // margin for the track, the answer is no, whatever the widths are.
        EXPECT_FALSE(_wrapped(units, margins, "line:1", "block:2:0:3"));
        EXPECT_FALSE(_wrapped(units, margins, "block:2:0:3", "block:1:0:1"));  // not linked that way
        EXPECT_FALSE(_wrapped(units, {}, "block:1:0:1", "block:2:0:3"));
    }
}

TEST_F(ApplyRecognition, PdfSpeechBrokenOverLinesIsJoinedAndItsSpacingMadePlain) {
    auto s = continuation_fixture::script({{"HAMLET", "To be, or not to be,", "that is the question.", "OPHELIA",
                                            "Good  my lord.", "HAMLET", "Go.", "OPHELIA", "Stay."}});
    PrepareOptions options{"tok"};
    // The units must be passed along with the document, since line widths and the link to the
    // following line come from this geometry.
    options.geometry = s.geometry;
    auto source = prepare_source(s.document, ImportProfile{"pdf", Separate{}}, options);
    auto roster = recognition_fixture::roster_for(source);
    const Recognition recognition = recognize(source, roster);
    // Recognition still holds HAMLET's two lines as separate blocks. They are joined in
    // apply_recognition, which explains five blocks here and four texts below.
    ASSERT_EQ(recognition.blocks().size(), 5u);
    const AppliedDocument applied = apply_recognition(source, roster, recognition, "en");
    std::vector<std::string> texts;
    for (const auto& b : applied.document["blocks"]) texts.push_back(b["source_text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"To be, or not to be, that is the question.", "Good my lord.", "Go.",
                                               "Stay."}));
    EXPECT_EQ(applied.block_groups, (std::vector<std::vector<std::int64_t>>{{0, 1}, {2}, {3}, {4}}));
    ASSERT_TRUE(applied.presentation.has_value());
    // The one space put between the joined lines is recorded here, apart from the characters
    // changed within a text.
    EXPECT_EQ(applied.presentation->separators.entries(), (std::map<std::string, std::int64_t>{{" ", 1}}));
    // Only the net change is checked: "Good  my lord." loses one of its two spaces, so removals
    // exceed additions by one however the spacing was rewritten.
    EXPECT_EQ(applied.presentation->removed[" "] - applied.presentation->added[" "], 1);
    EXPECT_EQ(applied.document["title"], "play");
    EXPECT_EQ(applied.document["imported_from"]["format"], "pdf");
}

// ---- source locations and page ranges ------------------------------------------------------------------

TEST_F(ApplyRecognition, WordLocationsNameTheParagraphsAndPageRangesNeedAPdf) {
    auto source = named("a.docx", PLAY);
    auto roster = recognition_fixture::roster_for(source);
    const AppliedDocument applied = apply_recognition(source, roster, recognize(source, roster), "en");
    const Json locations = applied.source_locations();
    ASSERT_EQ(locations.size(), 5u);
    // Locations are keyed by the id of the document block, with a list of source places as value.
    const Json& speech = locations[applied.document["blocks"][1]["id"].get<std::string>()];
    ASSERT_EQ(speech.size(), 1u);
    // The ordinal counts paragraphs from 0 while the XPath position counts from 1, hence 2 beside
    // w:p[3]. sourceText keeps the original carriage return, although the block's own text has
    // lost it.
    EXPECT_EQ(speech[0].dump(),
              R"({"format":"docx","blockId":"irb:2","ordinal":2,"part":"word/document.xml","path":"/w:body/w:p[3]",)"
              R"("nativeParaId":null,"sourceText":"To be,\r\nor not."})");
    ASSERT_EQ(applied.source_blocks(1).size(), 1u);
    // The addresses are compared, not the contents: the result points into the recognition held by
    // this AppliedDocument, so it must not be used after that object is gone.
    EXPECT_EQ(applied.source_blocks(1)[0], &applied.recognition.blocks()[1]);
    try {
        applied.page_ranges();
        ADD_FAILURE();
    } catch (const EditorDocumentApplicationError& e) {
        EXPECT_STREQ(e.what(), "PDF source required for page ranges");
    }
}

// An applied document over a PDF whose blocks name the given (line, start, end) ranges.
AppliedDocument pdf_applied(const PdfDocumentPtr& document, const std::vector<std::vector<SourceRange>>& blocks,
                            std::vector<ApplicationIssue> issues = {}) {
    // Skips recognition altogether. Input block i becomes recognised block "b" plus i and output
    // block "o" plus i, joined one to one by its group, and the issues are passed through as
    // given.
    auto source = std::make_shared<const PreparedSource>(document, nullptr, nullptr, std::vector<Unit>{},
                                                         ImportProfile{"pdf", Separate{}});
    std::vector<RecognizedBlock> recognized;
    Json out = Json::array();
    std::vector<std::vector<std::int64_t>> groups;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        recognized.emplace_back("b" + std::to_string(i), "text", U"t", blocks[i]);
        out.push_back(Json{{"id", "o" + std::to_string(i)}, {"type", "text"}});
        groups.push_back({static_cast<std::int64_t>(i)});
    }
    Recognition recognition{nullptr, std::make_shared<const Projection>(recognized, std::vector<LedgerEntry>{}), {}, {}};
    return AppliedDocument{Json{{"blocks", out}}, std::move(issues), source, recognition, groups};
}

TEST(ApplicationLocations, PdfRangesMatchTheSpansTheyOverlap) {
    // One line of three spans, covering characters 0 to 3, 3 to 6 and 6 to 10, with the end not
    // included.
    auto document = testing::make_document({testing::make_page(0, {{{"abc", "def", "ghij"}}})});
    auto unboxed = testing::make_document({testing::make_page(0, {{{"abc", "def"}}}, false)});
    const std::string line = document->pages[0]->blocks[0]->lines[0]->id;
    const auto count = [](const AppliedDocument& a) { return a.source_locations()["o0"].size(); };
    // Characters 3 to 8 touch the second and third span. An empty range counts when it lies inside
    // a span, as 5 to 5 does, but not on the border between two, as 3 to 3 does. Two ranges over
    // the same span give two locations, so nothing is merged.
    EXPECT_EQ(count(pdf_applied(document, {{{line, 3, 8}}})), 2u);
    EXPECT_EQ(count(pdf_applied(document, {{{line, 5, 5}}})), 1u);
    EXPECT_EQ(count(pdf_applied(document, {{{line, 3, 3}}})), 0u);
    EXPECT_EQ(count(pdf_applied(document, {{{line, 0, 3}, {line, 1, 2}}})), 2u);
    // The range takes a single character of "def", yet the precision is given as span, so a reader
    // must not take the box for that of the character.
    EXPECT_EQ(pdf_applied(document, {{{line, 3, 4}}}).source_locations()["o0"][0].dump(),
              R"({"format":"pdf","pageIndex":0,"bbox":[10.0,0.0,19.0,10.0],"mappingPrecision":"span"})");
    const std::string bare = unboxed->pages[0]->blocks[0]->lines[0]->id;
    // A span without a box still yields a location with its page. The box is null and the
    // precision says none.
    EXPECT_EQ(pdf_applied(unboxed, {{{bare, 0, 1}}}).source_locations()["o0"][0].dump(),
              R"({"format":"pdf","pageIndex":0,"bbox":null,"mappingPrecision":"none"})");
}

TEST(ApplicationLocations, PageRangesTileTheBlocksByTheirLowestPage) {
    std::vector<std::shared_ptr<const pdf::PdfPageV4>> pages;
    for (int p = 0; p < 3; ++p) pages.push_back(testing::make_page(p, {{{"L" + std::to_string(p)}}}));
    auto document = testing::make_document(pages);
    const auto line = [&](int p) { return document->pages[p]->blocks[0]->lines[0]->id; };
    const auto ranges = [](const AppliedDocument& a) {
        std::vector<std::tuple<std::int64_t, std::int64_t, bool>> out;
        for (const auto& r : a.page_ranges()) out.emplace_back(r["blockStart"], r["blockEnd"], r["hasUnextractedContent"]);
        return out;
    };
    using R = std::vector<std::tuple<std::int64_t, std::int64_t, bool>>;
    // Block ranges include their start but not their end, and each page starts where the previous
    // one stopped. Page 1 has no block and gets the empty range 1 to 1, while the issue with
    // ordinal 1 sets its flag for unextracted content.
    EXPECT_EQ(ranges(pdf_applied(document, {{{line(0), 0, 1}}, {{line(2), 0, 1}}},
                                 {{"UNSUPPORTED_SOURCE_CONTENT", 1, std::nullopt}})),
              (R{{0, 1, false}, {1, 1, true}, {1, 2, false}}));
    // A block drawn from pages 2 and 1 is placed on page 1, the lower one, whatever the order of
    // its ranges. Page 2 is then left with an empty range.
    EXPECT_EQ(ranges(pdf_applied(document, {{{line(2), 0, 1}, {line(1), 0, 1}}})),
              (R{{0, 0, false}, {0, 1, false}, {1, 1, false}}));
    EXPECT_EQ(ranges(pdf_applied(document, {})), (R{{0, 0, false}, {0, 0, false}, {0, 0, false}}));
    const auto failure = [](const AppliedDocument& a) {
        try {
            a.page_ranges();
        } catch (const EditorDocumentApplicationError& e) {
            return std::string(e.what());
        }
        return std::string("(none)");
    };
    // A block without source ranges cannot be placed on a page, and blocks whose lowest pages run
    // backwards cannot be tiled. Both are refused instead of being given a guessed range.
    EXPECT_EQ(failure(pdf_applied(document, {{}})), "output block has no source page");
    EXPECT_EQ(failure(pdf_applied(document, {{{line(1), 0, 1}}, {{line(0), 0, 1}}})),
              "output page order differs from source order");
}

TEST_F(ApplyRecognition, PdfSpeechContinuesAcrossAPageMarkThatComesAfterIt) {
    auto s = continuation_fixture::script({{"HAMLET", "To be, or not to be,", "- 1 -"},
                                           {"that is the question.", "OPHELIA", "My lord.", "HAMLET", "Go.", "OPHELIA",
                                            "Stay."}});
    // The page number is a page mark no unit took; the speech runs on across the page break.
    auto& units = s.geometry.units;
    // Unit 2 is the page number. Removing it shifts all later units down by one, so their indices,
    // their links and the ledger must be brought into line before the source is prepared.
    units.erase(units.begin() + 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i].index = static_cast<std::int64_t>(i);
        // Relinking makes unit 1, the end of page 0, point to the first line of page 1. Without
        // that link the two halves of the speech would not be joined.
        units[i].following = i + 1 < units.size() ? std::optional<std::int64_t>(i + 1) : std::nullopt;
    }
    for (auto& slice : s.geometry.ledger) {
        if (!slice.unit_index) continue;
        // Slices of the removed unit lose their owner and later ones move down, so 3 becomes 2.
        // The else matters: a slice just moved to 2 must not then be cleared as if it belonged to
        // the page number.
        if (*slice.unit_index == 2) slice.unit_index = std::nullopt;
        else if (*slice.unit_index > 2) slice.unit_index = *slice.unit_index - 1;
    }
    const std::string mark = s.document->pages[0]->blocks[0]->lines[2]->id;
    s.geometry.page_mark_line_ids = {mark};
    PrepareOptions options{"tok"};
    options.geometry = s.geometry;
    auto source = prepare_source(s.document, ImportProfile{"pdf", Separate{}}, options);
    auto roster = recognition_fixture::roster_for(source);
    const Recognition recognition = recognize(source, roster);
    ASSERT_EQ(recognition.blocks().size(), 6u);
    // A line that no unit took is identified by its line id, not by a unit.
    EXPECT_EQ(recognition.blocks()[1].id, "line:" + mark);
    const AppliedDocument applied = apply_recognition(source, roster, recognition, "en");
    std::vector<std::string> texts;
    for (const auto& b : applied.document["blocks"]) texts.push_back(b["source_text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"To be, or not to be, that is the question.", "- 1 -", "My lord.", "Go.",
                                               "Stay."}));
    // A joined block stands where its first part stood, so the speech made of 0 and 2 comes before
    // the page mark, which lay between the two parts.
    EXPECT_EQ(applied.block_groups, (std::vector<std::vector<std::int64_t>>{{0, 2}, {1}, {3}, {4}, {5}}));
    // The page mark's issue follows its block; the joined speech starts page 0.
    const std::string mark_block = applied.document["blocks"][1]["id"];
    EXPECT_TRUE(std::any_of(applied.issues.begin(), applied.issues.end(), [&](const ApplicationIssue& i) {
        return i.code == "UNCLASSIFIED_CONTENT" && i.document_block_id == mark_block;
    }));
    const Json pages = applied.page_ranges();
    // The speech reaches into page 1 but counts for page 0, its lowest page, so page 0 holds
    // blocks 0 and 1 and page 1 starts at 2. The unclassified page mark does not set the flag for
    // unextracted content.
    EXPECT_EQ(pages.dump(), R"([{"pageIndex":0,"blockStart":0,"blockEnd":2,"hasUnextractedContent":false},)"
                            R"({"pageIndex":1,"blockStart":2,"blockEnd":5,"hasUnextractedContent":false}])");
}

}  // namespace
}  // namespace leafmill::v11
