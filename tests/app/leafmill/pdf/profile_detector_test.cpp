/*
 * Checks how speech turns are found among recognised page units and become an import profile, from
 * the text predicates up to the full audit. Small builders make units with fixed boxes, and the
 * lower tests feed these straight to the event finders, the track and cycle checks and the
 * evaluation, mostly at or next to a border value. The evaluation test starts from a set of turns
 * that passes and changes one input at a time, so the reason reported can be put down to that
 * input. The last test goes the whole way from a built document to a matched profile.
 */
#include "app/leafmill/pdf/profile_detector.h"

#include <gtest/gtest.h>

#include <variant>

#include "app/leafmill/text.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;
using leafmill::Json;

namespace {

// Pages 600 wide and 800 high: the page bands end at 60 and 740.
std::shared_ptr<const PdfDocumentIRV4> pages(int n) {
    std::vector<std::shared_ptr<const PdfPageV4>> out;
    for (int i = 0; i < n; ++i) out.push_back(leafmill::pdf::testing::doc_page(i, {}));
    return leafmill::pdf::testing::make_doc(std::move(out));
}

// `y0` is the lower edge and the box is 300 wide whatever the text, so a caller places a unit
// against the page bands with `y0` and `h` alone. The defaults put it at 400 to 412, clear of both
// bands. No link to a following unit is set here; `chain` adds those.
PdfRecognitionUnit unit(std::int64_t index, std::u32string text, double y0 = 400, double x0 = 72, double h = 12,
                        std::int64_t page = 0) {
    PdfRecognitionUnit u{index};
    u.page_index = page;
    u.bbox = BBox(x0, y0, x0 + 300, y0 + h);
    u.matching_text = std::move(text);
    return u;
}

// Units in one chain, each following the one before.
std::vector<PdfRecognitionUnit> chain(const std::vector<std::u32string>& texts) {
    std::vector<PdfRecognitionUnit> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The height wraps after 50 units, so boxes lie between 112 and 712 and none meets the
        // bands at 60 and 740, however long the chain is.
        out.push_back(unit(static_cast<std::int64_t>(i), texts[i], 700 - 12.0 * static_cast<double>(i % 50)));
        // The last unit gets no link, and that is what ends the chain.
        if (i + 1 < texts.size()) out.back().following = static_cast<std::int64_t>(i + 1);
    }
    return out;
}

// Later tests sit on these borders: 1.35 goes with heights of 10 and 13.5, 0.25 with four stage
// lines in 16 units, and 0.075 of a page height of 800 is the band edge at 60. A changed value has
// to be carried into those cases too.
TEST(ProfilePolicy, Values) {
    EXPECT_EQ(PdfHeuristicPolicy{}, PDF_HEURISTIC_POLICY);
    EXPECT_EQ(PDF_HEURISTIC_POLICY.revision, "pdf-heuristic-2");
    EXPECT_EQ(PDF_HEURISTIC_POLICY.max_units, 100000);
    EXPECT_EQ(PDF_HEURISTIC_POLICY.min_event_reach, 0.55);
    EXPECT_EQ(PDF_HEURISTIC_POLICY.max_height_ratio, 1.35);
    EXPECT_EQ(PDF_HEURISTIC_POLICY.page_edge_fraction, 0.075);
    EXPECT_EQ(PDF_HEURISTIC_POLICY.max_stage_fraction, 0.25);
}

TEST(ProfileDetector, TextTests) {
    // Length counts the characters that are not white space, and the ideographic space U+3000 is
    // white space too.
    EXPECT_EQ(_length(U""), 0);
    EXPECT_EQ(_length(U" \t\u3000"), 0);
    EXPECT_EQ(_length(U"A B"), 2);
    EXPECT_FALSE(_single_line(U""));
    EXPECT_FALSE(_single_line(U"a\rb"));
    EXPECT_FALSE(_single_line(U"a\nb"));
    // Carriage return and line feed break a line; the Unicode line separator U+2028 does not.
    EXPECT_TRUE(_single_line(U"a\u2028b"));
    struct Case {
        std::u32string text;
        bool timestamp;
        bool boundary;
    };
    // Full-width digits and colon still read as a time, even after leading space, while three
    // digits before the colon are refused. A boundary is a label of up to 48 characters, a full
    // stop, a dash and then some text: 48 letters pass, 49 fail, and so does a dash with nothing
    // after it. The inner stop of "Dr. Faust." does no harm.
    const std::vector<Case> cases = {
        {U"12:30 Curtain", true, false},
        {U"1:05:07", true, false},
        {U" \u3000\uff11\uff12\uff1a\uff13\uff10", true, false},
        {U"123:45", false, false},
        {U"12.30", false, false},
        {U"HAMLET. \u2014 To be", false, true},
        {U"HAMLET.- x", false, true},
        {U"Dr. Faust. \u2014 Come here", false, true},
        {U"HAMLET: \u2014 To be", false, false},
        {std::u32string(48, U'A') + U". - x", false, true},
        {std::u32string(49, U'A') + U". - x", false, false},
        {U"HAMLET. - ", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_timestamp(c.text), c.timestamp) << leafmill::text::to_utf8(c.text);
        EXPECT_EQ(_unsupported_boundary(c.text), c.boundary) << leafmill::text::to_utf8(c.text);
    }
    // The body needs at least 16 characters and at least three times the label's length. A
    // one-letter label meets the floor of 16, whereas the seven letters of HAMLETS ask for 21.
    EXPECT_TRUE(_body_support(U"A", U"abcdefghijklmnop"));
    EXPECT_FALSE(_body_support(U"A", U"abcdefghijklmno"));
    EXPECT_FALSE(_body_support(U"HAMLETS", std::u32string(20, U'x')));
    EXPECT_TRUE(_body_support(U"HAMLETS", std::u32string(21, U'x')));
    // There are 19 characters in total, yet neither line reaches 16 by itself and the body is
    // refused.
    EXPECT_FALSE(_body_support(U"A", U"abcdefghij\nklmnopqrs"));
}

TEST(ProfileDetector, InlineEvents) {
    const auto document = pages(1);
    // Units 0 to 2 give events. The rest break one rule each: a label of 49 characters, a time in
    // place of a name, a box reaching 742, a box whose lower edge is exactly 60, nothing after the
    // colon, and a line break in the text.
    const std::vector<PdfRecognitionUnit> units = {
        unit(0, U"HAMLET: To be, or not to be", 400, 90),
        unit(1, U"HAMLET (to Horatio): Look"),
        unit(2, std::u32string(48, U'A') + U": ok"),
        unit(3, std::u32string(49, U'A') + U": no"),
        unit(4, U"12:30: Curtain"),
        unit(5, U"KING: in the band", 730),   // reaches into the top band
        unit(6, U"KING: on the line", 60),    // touches the bottom band's boundary
        unit(7, U"HAMLET:"),
        unit(8, U"two\nlines: here"),
    };
    const auto events = _inline_events(units, *document);
    ASSERT_EQ(events.size(), 3u);
    // An inline turn is its own body, so its own index is the single body unit and the body
    // position and height are those of its box, 90 and 12.
    EXPECT_EQ(events[0], (Event{units[0], U"HAMLET", U"To be, or not to be", {0}, 90, 12}));
    // The aside in parentheses is left out of the label, so this turn counts under the same name
    // as the first.
    EXPECT_EQ(events[1].label, U"HAMLET");
    EXPECT_EQ(events[1].body, U"Look");
    EXPECT_EQ(events[2].unit.index, 2);
    EXPECT_TRUE(_inline_events({}, *document).empty());
}

TEST(ProfileDetector, SeparateEvents) {
    const auto document = pages(1);
    std::vector<std::u32string> texts;
    // Each round adds a header line and two speech lines, which puts the headers at units 0, 3, 6
    // and 9.
    for (int i = 0; i < 4; ++i) {
        texts.push_back(U"HAMLET");
        texts.push_back(U"First speech line " + leafmill::text::to_u32(std::to_string(i)));
        texts.push_back(U"Second speech line " + leafmill::text::to_u32(std::to_string(i)));
    }
    auto units = chain(texts);
    auto events = _separate_events(units, *document);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].label, U"HAMLET");
    // The body follows the chain from the header up to the next header, its lines joined by line
    // feeds.
    EXPECT_EQ(events[0].body, U"First speech line 0\nSecond speech line 0");
    EXPECT_EQ(events[0].body_units, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(events[0].body_x, units[1].bbox.x0);
    // Three headers only: the label does not recur enough.
    auto three = chain(std::vector<std::u32string>(texts.begin(), texts.begin() + 9));
    EXPECT_TRUE(_separate_events(three, *document).empty());

    // What ends or refuses a body.
    struct Case {
        const char* name;
        std::u32string first;
        std::size_t events;
    };
    // Only the first group's opening speech line is replaced. A refused line costs that header its
    // event, so four become three, while the label still stands on four lines and the other
    // headers keep theirs.
    const std::vector<Case> cases = {
        {"inline turn first", U"KING: Speak.", 3},
        {"stage direction first", U"(Exit.)", 3},
        {"bracketed direction first", U"[Thunder]", 3},
        {"blank first", U"   ", 3},
        {"plain speech", U"Words and more words", 4},
    };
    for (const auto& c : cases) {
        auto changed = texts;
        changed[1] = c.first;
        EXPECT_EQ(_separate_events(chain(changed), *document).size(), c.events) << c.name;
    }
    // A direction later in the body ends the body before it.
    auto directed = texts;
    directed[2] = U"(Exit.)";
    EXPECT_EQ(_separate_events(chain(directed), *document)[0].body_units, (std::vector<std::int64_t>{1}));
    // A short line on four lines or more is a header of its own and ends the bodies that reach it.
    auto repeated = texts;
    // Indices 2, 5, 8 and 11 get the same text. Each of these new headers is followed at once by
    // another header or by the end of the chain, so they add no events and the count stays at
    // four.
    for (std::size_t i = 2; i < repeated.size(); i += 3) repeated[i] = U"Yes, my lord.";
    const auto cut = _separate_events(chain(repeated), *document);
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[0].body_units, (std::vector<std::int64_t>{1}));
    // The last header of its chain has no body.
    auto last = chain(std::vector<std::u32string>(texts.begin(), texts.begin() + 10));
    // Ten units end on the header at index 9. The label still recurs four times, but only the
    // headers at 0, 3 and 6 have speech after them.
    EXPECT_EQ(_separate_events(last, *document).size(), 3u);
}

// Gives an event whose header and body geometry can be set apart from each other, since the track
// check compares both.
Event event(std::u32string label, double x = 72, double h = 10, double body_x = 72, double body_h = 10) {
    PdfRecognitionUnit u{0};
    u.bbox = BBox(x, 100, x + 50, 100 + h);
    return Event{u, std::move(label), U"b", {0}, body_x, body_h};
}

TEST(ProfileDetector, CyclesTracksAndAnchors) {
    auto labels = [](const std::u32string& sequence) {
        std::vector<Event> out;
        for (char32_t c : sequence) out.push_back(event(std::u32string(1, c)));
        return out;
    };
    // A record cycle is a run of 3 to 12 different labels repeated in full at least three times.
    // Nine letters of ABC pass, eight do not, and a fourth round only just begun does no harm. Two
    // alternating labels are refused, and so is AAB, which repeats a label within its round.
    EXPECT_TRUE(_record_cycle(labels(U"ABCABCABC")));
    EXPECT_FALSE(_record_cycle(labels(U"ABCABCAB")));
    EXPECT_TRUE(_record_cycle(labels(U"ABCABCABCA")));
    EXPECT_FALSE(_record_cycle(labels(U"ABABABABA")));
    EXPECT_FALSE(_record_cycle(labels(U"AABAABAAB")));
    std::u32string twelve = U"ABCDEFGHIJKL", thirteen = U"ABCDEFGHIJKLM";
    EXPECT_TRUE(_record_cycle(labels(twelve + twelve + twelve)));
    EXPECT_FALSE(_record_cycle(labels(thirteen + thirteen + thirteen)));

    // Heights may differ by a ratio of up to 1.35, so 10 against 13.5 passes and 13.6 fails.
    // Header and body are checked separately: the third case changes the body height alone.
    EXPECT_TRUE(_stable_transition(event(U"A", 72, 10), event(U"A", 72, 13.5)));
    EXPECT_FALSE(_stable_transition(event(U"A", 72, 10), event(U"A", 72, 13.6)));
    EXPECT_FALSE(_stable_transition(event(U"A", 72, 10, 72, 10), event(U"A", 72, 10, 72, 13.6)));
    // At these heights a shift of 1.5 is still the same track and 1.6 is not, and the last of
    // these cases moves only the body.
    EXPECT_TRUE(_stable_transition(event(U"A", 72), event(U"A", 73.5)));
    EXPECT_FALSE(_stable_transition(event(U"A", 72), event(U"A", 73.6)));
    EXPECT_FALSE(_stable_transition(event(U"A", 72, 10, 72), event(U"A", 72, 10, 73.6)));
    // Zero heights give no ratio to compare, so even two equal events are refused.
    EXPECT_FALSE(_stable_transition(event(U"A", 72, 0), event(U"A", 72, 0)));

    std::vector<Event> many;
    // The x position is the event's index, so an anchor's x tells which event was picked.
    for (int i = 0; i < 100; ++i) many.push_back(event(U"A", i));
    const auto anchors = _anchors(many);
    ASSERT_EQ(anchors.size(), 32u);
    // Anchor i is event i * 100 / 32 rounded down: 3.125 gives 3, 25 stays 25 and 96.875 gives 96.
    // The last event, 99, is therefore not picked.
    EXPECT_EQ(anchors[1].unit.bbox.x0, 3);
    EXPECT_EQ(anchors[8].unit.bbox.x0, 25);
    EXPECT_EQ(anchors[31].unit.bbox.x0, 96);
    EXPECT_TRUE(_anchors({}).empty());
}

SourceAccounting accounting(std::int64_t source, std::int64_t eligible) {
    return {source, eligible, source - eligible, {}, 0};
}

// A geometry of `n` plain units over four pages.
GeometryAssessment plain(std::int64_t n) {
    GeometryAssessment g{"g", {}};
    // Pages go round 0, 1, 2, 3 by index, so any four units in a row touch all four pages.
    for (std::int64_t i = 0; i < n; ++i) g.units.push_back(unit(i, U"x", 400, 72, 12, i % 4));
    return g;
}

TEST(ProfileDetector, CoreGates) {
    const auto document = pages(4);
    const auto empty = _evaluate("inline", {}, plain(10), accounting(100, 80), *document);
    EXPECT_FALSE(empty.supported);
    // The reasons are gathered in a fixed order instead of stopping at the first, and all 80
    // eligible characters count as uncovered.
    EXPECT_EQ(empty.reasons, (std::vector<std::string>{"insufficient_independent_recurrence", "uniform_records",
                                                       "insufficient_substantial_body_support",
                                                       "insufficient_document_body_coverage"}));
    EXPECT_EQ(empty.uncovered_eligible_codepoints, 80);

    std::vector<Event> crowd;
    // The cap is 512 events. At 513 the limit is the only reason given, though the full number is
    // still reported; with one event fewer it is no longer the outcome.
    for (int i = 0; i < 513; ++i) crowd.push_back(event(leafmill::text::to_u32(std::to_string(i))));
    const auto limited = _evaluate("inline", crowd, plain(600), accounting(100, 80), *document);
    EXPECT_EQ(limited.reasons, std::vector<std::string>{"candidate_limit"});
    EXPECT_EQ(limited.observed_events, 513);
    crowd.pop_back();
    EXPECT_NE(_evaluate("inline", crowd, plain(600), accounting(100, 80), *document).reasons,
              std::vector<std::string>{"candidate_limit"});

    // Two speakers alternating over 40 units, varied speeches on one track.
    GeometryAssessment g = plain(40);
    std::vector<Event> turns;
    std::int64_t body_size = 0;
    // Even values of `i` give 20 events, ten for each name, over units 0 to 38 and all four pages.
    // The number makes every speech different, and each has at least 27 characters without spaces,
    // above the 16 a body needs.
    for (int i = 0; i < 40; i += 2) {
        const std::u32string body = U"A speech of some length, number " + leafmill::text::to_u32(std::to_string(i * 7));
        PdfRecognitionUnit u = unit(i, (i % 4 ? U"JOHN: " : U"MARIA: ") + body, 300 + i, 72, 12, (i / 2) % 4);
        turns.push_back(Event{u, i % 4 ? U"JOHN" : U"MARIA", body, {i}, 72, 12});
        body_size += _length(body);
    }
    // The source is twice the covered text, so one half is covered, which is enough.
    const auto core = _evaluate("inline", turns, g, accounting(body_size * 2, body_size * 2), *document);
    EXPECT_TRUE(core.supported) << (core.reasons.empty() ? "" : core.reasons.front());
    EXPECT_EQ(core.independent_events, 20);
    EXPECT_EQ(core.recurrent_labels, 2);
    EXPECT_EQ(core.covered_codepoints, body_size);
    EXPECT_EQ(core.stable_track_events, 20);
    // All of it in the first quarter of a longer document: localized.
    const auto localized = _evaluate("inline", turns, plain(400), accounting(body_size * 2, body_size * 2), *document);
    EXPECT_EQ(localized.reasons, std::vector<std::string>{"localized_records"});
    // Three speakers in a fixed order read as key/value records.
    std::vector<Event> cycled = turns;
    const std::u32string names[] = {U"A", U"B", U"C"};
    // Only `label` changes and the unit text still says MARIA or JOHN, so the label sequence alone
    // causes the refusal. The 20 events hold six full rounds of A, B, C.
    for (std::size_t i = 0; i < cycled.size(); ++i) cycled[i].label = names[i % 3];
    const auto records = _evaluate("inline", cycled, g, accounting(body_size * 2, body_size * 2), *document);
    EXPECT_EQ(records.reasons, std::vector<std::string>{"cyclic_key_value_records"});
    // Too little of the source covered.
    const auto thin = _evaluate("inline", turns, g, accounting(body_size * 3, body_size * 2), *document);
    EXPECT_EQ(thin.reasons, std::vector<std::string>{"insufficient_document_body_coverage"});
}

TEST(ProfileDetector, StageRule) {
    auto geometry = [](std::int64_t n, std::vector<std::pair<std::int64_t, std::u32string>> lines) {
        GeometryAssessment g = plain(n);
        for (auto& [i, text] : lines) g.units[static_cast<std::size_t>(i)].matching_text = text;
        return g;
    };
    const Json paren = Json::parse(R"([{"kind":"delimiter","delimiters":["PAREN"],"customDelimiters":[]}])");
    const auto spread = geometry(40, {{0, U"(Exit.)"}, {10, U"(Enter HAMLET.)"}, {20, U"(Aside.)"}, {30, U"(Exit.)"}});
    EXPECT_EQ(whole_line_stage_rule(spread), paren);
    // With unit 10 set aside, three lines with two different texts are left, which no longer make
    // a rule.
    EXPECT_EQ(_stage_rule(spread, {10}), Json::array());
    // Four lines in 15 units are about 0.267 of them, over the 0.25 allowed; in 16 units they are
    // exactly a quarter and pass.
    EXPECT_EQ(whole_line_stage_rule(geometry(15, {{0, U"(Exit.)"}, {5, U"(Enter.)"}, {10, U"(Aside.)"}, {14, U"(Exit.)"}})),
              Json::array());
    EXPECT_EQ(whole_line_stage_rule(geometry(16, {{0, U"(Exit.)"}, {5, U"(Enter.)"}, {10, U"(Aside.)"}, {15, U"(Exit.)"}})),
              paren);
    // Four lines at units 0 to 3 cover too little of the 40 units; moving the last one to unit 10
    // spreads them enough.
    EXPECT_EQ(whole_line_stage_rule(geometry(40, {{0, U"(A.)"}, {1, U"(B.)"}, {2, U"(C.)"}, {3, U"(D.)"}})),
              Json::array());
    EXPECT_EQ(whole_line_stage_rule(geometry(40, {{0, U"(A.)"}, {1, U"(B.)"}, {2, U"(C.)"}, {10, U"(D.)"}})), paren);
    // Four copies of one text are refused, whereas three different texts among four lines were
    // enough above.
    EXPECT_EQ(whole_line_stage_rule(geometry(40, {{0, U"(E.)"}, {10, U"(E.)"}, {20, U"(E.)"}, {30, U"(E.)"}})),
              Json::array());
    // Each kind has four lines of its own, and the eight together are a fifth of the units. Both
    // kinds end up in a single rule entry.
    const auto both = geometry(40, {{0, U"(A.)"}, {10, U"(B.)"}, {20, U"(C.)"}, {30, U"(D.)"}, {5, U"\u3010x\u3011"},
                                    {15, U"\u3010y\u3011"}, {25, U"\u3010z\u3011"}, {35, U"\u3010x\u3011"}});
    EXPECT_EQ(whole_line_stage_rule(both)[0]["delimiters"], Json::parse(R"(["PAREN","BRACKET"])"));
}

// A tagged-fixture play: `turns` lines "NAME: speech" on pages of 20 lines.
std::shared_ptr<const PdfDocumentIRV4> play(int turns, const std::vector<std::string>& speakers) {
    std::vector<leafmill::testing::TaggedPage> out;
    for (int i = 0; i < turns; ++i) {
        if (i % 20 == 0) out.emplace_back();
        const std::string text = speakers[static_cast<std::size_t>(i) % speakers.size()] +
                                 ": the speech that goes on for a while, turn " + std::to_string(i * 13);
        out.back().push_back({{text, 72, 72 + 5.0 * static_cast<double>(text.size()), 0}});
    }
    return leafmill::testing::tagged_document(out).document;
}

TEST(ProfileDetector, AuditMatchesAndRejects) {
    const auto document = play(60, {"MARIA", "JOHN"});
    const auto audit = audit_pdf_profile(*document);
    EXPECT_EQ(audit.policy_revision, "pdf-heuristic-2");
    EXPECT_TRUE(audit.reasons.empty()) << (audit.reasons.empty() ? "" : audit.reasons.front());
    // The audit keeps the evaluation of both kinds, in this order, whichever one carries the
    // match.
    ASSERT_EQ(audit.cores.size(), 2u);
    EXPECT_EQ(audit.cores[0].kind, "inline");
    EXPECT_EQ(audit.cores[1].kind, "separate");
    const auto* matched = std::get_if<leafmill::MatchedProfile<v11::ImportProfile>>(&audit.result);
    ASSERT_TRUE(matched);
    EXPECT_EQ(matched->proposal.speaker, v11::Speaker(v11::Inline{"none"}));
    EXPECT_EQ(audit.accounting.source_codepoints, audit.accounting.eligible_codepoints);
    EXPECT_EQ(detect_pdf_profile(*document), audit.result);

    // One speaker only: no supported core.
    const auto monologue = audit_pdf_profile(*play(60, {"MARIA"}));
    EXPECT_EQ(monologue.reasons, std::vector<std::string>{"no_supported_core"});
    EXPECT_TRUE(std::holds_alternative<leafmill::NoSupportedMatch>(monologue.result));

    // Source gates: no units at all.
    auto bare = std::make_shared<const GeometryAssessment>(GeometryAssessment{"g", {}});
    // The document is the good one from above, so the refusal comes from the assessment passed in.
    // The gate stops before any core is evaluated, and the audit hands back the very same
    // assessment, since the last check compares shared pointers.
    const auto gated = _audit_pdf_profile(*document, bare);
    EXPECT_EQ(gated.reasons, std::vector<std::string>{"no_usable_text"});
    EXPECT_TRUE(gated.cores.empty());
    EXPECT_EQ(gated.geometry, bare);
}

}  // namespace
