/*
 * Takes small scripts through the DOCX profile detector and checks the later part of the path: how
 * optional stage and scene rules are gathered, chosen and attached to a core layout, and which
 * layout or no-match reason comes out. Some tests call the single steps in order (views, pairs,
 * core, measurement, attachment), others the whole detector. The bridge tests use the plain
 * detector as baseline for the structure search, whose switch is a process-wide environment
 * variable and is therefore set through a guard. Callbacks that count their calls pin down where
 * cancellation is polled.
 */
#include "app/leafmill/docx/profile_detector.h"
#include "app/leafmill/docx/structure_search_bridge.h"

#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/ir_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace leafmill::docx;
using namespace ir_fixture;
using leafmill::NoSupportedMatch;
using leafmill::TextSpan;
namespace v11 = leafmill::v11;
namespace bridge = leafmill::docx::structure_search_bridge;

namespace {

// Each string becomes one paragraph block in the given order, so the index in the list is also the
// block index used in the expectations. A blank string keeps its block but yields no view.
DocumentIR doc_of(const std::vector<std::string>& paragraphs, const std::string& styles_xml = "") {
    std::string body;
    for (const auto& p : paragraphs) body += P(p);
    return parse(body, styles_xml);
}

const DocxHeuristicPolicy& H4 = DOCX_HEURISTIC_4;

// Names cycle through three speakers, so six turns give each speaker two different speeches. With
// stage set, a parenthesised paragraph follows the turns of even number: six turns then make 15
// paragraphs, with the directions at indices 2, 7 and 12.
std::vector<std::string> separate_script(int turns, bool stage = false) {
    const char* names[] = {"HAMLET", "HORATIO", "OPHELIA"};
    std::vector<std::string> out;
    for (int i = 0; i < turns; ++i) {
        out.push_back(names[i % 3]);
        out.push_back("Speech number " + std::to_string(i) + " goes on for a while.");
        // Short enough that no speech walk takes it in.
        if (stage && i % 2 == 0) out.push_back("(Sit " + std::to_string(i) + ")");
    }
    return out;
}

// Points into the given result, which must stay alive while the pointer is used. Another
// alternative of the variant gives null.
const v11::ImportProfile* proposal_of(const DocxProfileDetectionResult& r) {
    const auto* m = std::get_if<DocxMatchedProfile>(&r);
    return m ? &m->proposal : nullptr;
}

OptionalCandidate candidate(const std::string& method, std::set<std::int64_t> anchors, v11::Rule rule) {
    OptionalCandidate c{"stage", method, std::move(rule), std::move(anchors), {}, {U"a", U"b"}, 5};
    return c;
}

// Sets the structure-search switch for one test and restores it afterwards.
class SwitchGuard {
public:
    // A null value removes the variable, while an empty string leaves it set but empty; the bridge
    // tests need both states. The old value is copied into a string first, because setenv may
    // invalidate the pointer that getenv returned.
    explicit SwitchGuard(const char* value) {
        if (const char* old = std::getenv(bridge::STRUCTURE_SEARCH_SWITCH)) _old = old;
        if (value) {
            setenv(bridge::STRUCTURE_SEARCH_SWITCH, value, 1);
        } else {
            unsetenv(bridge::STRUCTURE_SEARCH_SWITCH);
        }
    }
    // Runs on leaving the scope, also when a fatal assertion returns early or an exception passes
    // through, so later tests find the environment as it was. An unset variable is unset again,
    // not set to an empty string.
    ~SwitchGuard() {
        if (_old) {
            setenv(bridge::STRUCTURE_SEARCH_SWITCH, _old->c_str(), 1);
        } else {
            unsetenv(bridge::STRUCTURE_SEARCH_SWITCH);
        }
    }

private:
    std::optional<std::string> _old;
};

}  // namespace

// List values keep their given order in the key (SCENE,ACT and b,a are not sorted), and a prefix
// names its separator before its words. Custom delimiter pairs follow a second colon, which
// without classes leaves two colons in a row, as in delimiter::<|>.
TEST(DocxOptionalRoles, RuleKeys) {
    struct Case {
        v11::Rule rule;
        std::string key;
    } cases[] = {
        {v11::Delimiter{{"PAREN", "BRACKET"}, {}}, "delimiter:PAREN,BRACKET"},
        {v11::Delimiter{{"PAREN", "BRACKET"}, {{"\xE2\x9F\xA6", "\xE2\x9F\xA7"}}},
         "delimiter:PAREN,BRACKET:\xE2\x9F\xA6|\xE2\x9F\xA7"},
        {v11::Delimiter{{}, {{"<", ">"}}}, "delimiter::<|>"},
        {v11::Prefix{{"SCENE", "ACT"}, "COLON"}, "prefix:COLON:SCENE,ACT"},
        {v11::WordStyle{{"b", "a"}}, "word_style:b,a"},
        {v11::StyleRule{"italic"}, "text_style:italic"},
    };
    for (const auto& c : cases) EXPECT_EQ(_rule_key(c.rule), c.key);
}

// Unqualified candidates drop out, the rest must cover enough of the joined anchors, and the
// largest set leads. A tie goes to a single paragraph-style rule or, within one family, to the
// smaller key: delimiter:BRACKET,PAREN sorts before delimiter:PAREN. Where none of this decides,
// no rule is chosen.
TEST(DocxOptionalRoles, ChoiceByCoverageFamilyAndKey) {
    const v11::Rule paren = v11::Delimiter{{"PAREN"}, {}};
    const v11::Rule multi = v11::Delimiter{{"BRACKET", "PAREN"}, {}};
    const v11::Rule prefix = v11::Prefix{{"STAGE"}, "COLON"};
    const v11::Rule style = v11::WordStyle{{"S"}};
    const auto chosen = [](const std::vector<OptionalCandidate>& cs) {
        const auto c = _choose_optional(cs, H4);
        return c ? c->method : std::string("none");
    };
    EXPECT_EQ(chosen({}), "none");
    EXPECT_EQ(chosen({candidate("delimiter:PAREN", {1, 2, 3}, paren)}), "delimiter:PAREN");
    // Disjoint sets of equal size fail coverage.
    EXPECT_EQ(chosen({candidate("delimiter:PAREN", {1, 2, 3}, paren), candidate("prefix:COLON", {4, 5, 6}, prefix)}),
              "none");
    // 6 and 4 nested: both cover, the larger leads.
    EXPECT_EQ(chosen({candidate("prefix:COLON", {1, 2, 3, 4}, prefix),
                      candidate("delimiter:PAREN", {1, 2, 3, 4, 5, 6}, paren)}),
              "delimiter:PAREN");
    // Equal anchor sets: the one paragraph-style leader wins; two of them and the families differ: none.
    EXPECT_EQ(chosen({candidate("delimiter:PAREN", {1, 2, 3}, paren), candidate("word_style", {1, 2, 3}, style)}),
              "word_style");
    EXPECT_EQ(chosen({candidate("delimiter:PAREN", {1, 2, 3}, paren), candidate("word_style", {1, 2, 3}, style),
                      candidate("word_style", {1, 2, 3}, v11::WordStyle{{"T"}})}),
              "none");
    // One family: the smaller key.
    EXPECT_EQ(chosen({candidate("delimiter:PAREN", {1, 2, 3}, paren), candidate("delimiter:multi", {1, 2, 3}, multi)}),
              "delimiter:multi");
    // A candidate that does not qualify takes no part.
    auto weak = candidate("prefix:COLON", {1, 2, 3, 4, 5, 6, 7, 8, 9}, prefix);
    // Had its nine anchors counted, this set would have led by size and left the delimiter rule
    // with three of nine joined anchors. Dropped for its single adjacent anchor before coverage is
    // judged, it changes nothing.
    weak.adjacent = 1;
    EXPECT_EQ(chosen({weak, candidate("delimiter:PAREN", {1, 2, 3}, paren)}), "delimiter:PAREN");
}

// Candidates are gathered from the views and the set of supported blocks, then judged separately
// by _qualify_optional. The stage role has one candidate for each of the three delimiter classes
// even in an empty document, while scene and cue then yield nothing.
TEST(DocxOptionalRoles, CandidatesOfEachRole) {
    const DocumentIR empty = doc_of({});
    const auto [no_views, u0] = _build_views(empty);
    EXPECT_EQ(_optional_candidates("stage", no_views, {}, H4).size(), 3u);
    EXPECT_TRUE(_optional_candidates("scene", no_views, {}, H4).empty());
    EXPECT_TRUE(_optional_candidates("cue", no_views, {}, H4).empty());

    // Stage directions in parentheses and with the hint prefixes, each next to a speech.
    std::vector<std::string> paragraphs;
    // Speeches land on even indices and directions on odd ones, so each direction has a speech
    // right before it, and the even indices can serve as the support.
    for (int i = 0; i < 3; ++i) {
        paragraphs.push_back("Speech " + std::to_string(i));
        paragraphs.push_back("(Sits " + std::to_string(i) + ")");
        paragraphs.push_back("Speech b" + std::to_string(i));
        paragraphs.push_back("STAGE: Walks " + std::to_string(i));
        paragraphs.push_back("Speech c" + std::to_string(i));
        paragraphs.push_back("\xE8\x88\x9E\xE5\x8F\xB0\xE6\x8F\x90\xE7\xA4\xBA: Runs " + std::to_string(i));
    }
    const auto doc = doc_of(paragraphs);
    const auto [views, u1] = _build_views(doc);
    std::set<std::int64_t> support;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(doc.blocks.size()); i += 2) support.insert(i);
    const auto stage = _optional_candidates("stage", views, support, H4);
    std::vector<std::string> methods;
    // The sign records whether the candidate qualifies, so one list checks presence, order and
    // verdict. BRACKET and BRACE are listed without a match and therefore carry a minus.
    for (const auto& c : stage) methods.push_back(c.method + (_qualify_optional(c, H4) ? "+" : "-"));
    EXPECT_EQ(methods, (std::vector<std::string>{"delimiter:PAREN+", "delimiter:BRACKET-", "delimiter:BRACE-",
                                                 "prefix:COLON+"}));
    // Both hint words belong to one COLON candidate, whose six anchors are three paragraphs for
    // either word. Index 3 relies on the order compared above.
    const auto& prefix = stage[3];
    EXPECT_EQ(std::get<v11::Prefix>(prefix.rule).values,
              (std::vector<std::string>{"STAGE", "\xE8\x88\x9E\xE5\x8F\xB0\xE6\x8F\x90\xE7\xA4\xBA"}));
    EXPECT_EQ(prefix.anchors.size(), 6u);
    // A neighbour in another segment, or none supported, does not make an anchor adjacent.
    EXPECT_FALSE(_adjacent_to_support(views[1], views, {}));
    EXPECT_TRUE(_adjacent_to_support(views[1], views, {0}));
}

// A heading word of the list, in either case form, makes a scene prefix candidate; another word does not.
TEST(DocxOptionalRoles, ScenePrefixHeadingWords) {
    struct Case {
        std::string word;
        std::vector<std::string> values;  // empty: no prefix candidate
    };
    // The rule value keeps the case found in the document. Scena has the same shape, repetition
    // and neighbours as the other two, so the word list alone explains its missing candidate.
    for (const auto& c : std::vector<Case>{{"Scene", {"Scene"}}, {"SCENE", {"SCENE"}}, {"Scena", {}}}) {
        std::vector<std::string> paragraphs;
        for (int i = 0; i < 3; ++i) {
            paragraphs.push_back(c.word + ": Place " + std::to_string(i));
            paragraphs.push_back("Speech " + std::to_string(i));
        }
        const auto doc = doc_of(paragraphs);
        const auto [views, unused] = _build_views(doc);
        const std::set<std::int64_t> support{1, 3, 5};
        std::vector<std::string> values;
        for (const auto& candidate : _optional_candidates("scene", views, support, H4))
            if (candidate.method == "prefix:COLON") values = std::get<v11::Prefix>(candidate.rule).values;
        EXPECT_EQ(values, c.values) << c.word;
    }
}

// Attachment starts from a measured core and adds optional rules whose anchors do not collide with
// paragraphs the core already claims. The evidence it returns also lists the candidates left out,
// with their reason.
TEST(DocxOptionalRoles, AttachmentCollisionsAndEvidence) {
    const auto doc = doc_of(separate_script(6, true));
    const auto [views, unused] = _build_views(doc);
    const auto core = _separate_core(views, _separate_pairs(views, H4), H4);
    ASSERT_TRUE(core);
    std::int64_t t = 0;
    for (const auto& v : views) t += v.span.end - v.span.start;
    const auto measured = _measure(*core, views, static_cast<std::int64_t>(views.size()), t, H4);
    const auto [profile, evidence] = _attach_optional(measured, views, doc, H4);
    EXPECT_EQ(profile.speaker, v11::Speaker(v11::Separate{}));
    // A direction such as (Sit 0) has 7 code points, fewer than the 12 a speech needs at the
    // least. The core leaves it alone, so the three directions stay free for the stage rule.
    ASSERT_EQ(profile.stage_direction.size(), 1u);
    EXPECT_EQ(profile.stage_direction[0], v11::Rule(v11::Delimiter{{"PAREN"}, {}}));
    const auto attached = std::find_if(evidence.begin(), evidence.end(), [](const auto& e) { return e.attached; });
    ASSERT_NE(attached, evidence.end());
    EXPECT_EQ(attached->normalized_rule, "delimiter:PAREN");
    EXPECT_FALSE(attached->reason);
    EXPECT_EQ(attached->anchors.size(), 3u);
    EXPECT_EQ(attached->anchors[0].block_id, doc.blocks[2].id);
    for (const auto& e : evidence) {
        if (!e.attached) { EXPECT_EQ(e.reason, "optional_omission"); }
    }
    // The kinds map to their speaker layouts.
    Core style{"word_style:a->b", "word_style", {}, {}, 0, {"a"}, {"b"}};
    // The profile follows from the kind and, for word_style, from the two style lists, so cores
    // without events are enough here.
    EXPECT_EQ(_core_profile(style).speaker, v11::Speaker(v11::SpeakerStyle{{"a"}, {"b"}}));
    Core scope{"inline_blank_scope", "inline_blank_scope", {}, {}, 0};
    EXPECT_EQ(_core_profile(scope).speaker, v11::Speaker(v11::Inline{"blank_separated"}));
    const auto empty = _empty_evidence(doc, H4, 3, 4, "unsupported_complexity");
    EXPECT_EQ(empty.accepted_ir,
              (std::vector<std::string>{"0", "zyl-ooxml", "0.2.1", "docx-neutral-v0-effective-format-1"}));
    EXPECT_TRUE(empty.hypotheses.empty());
    EXPECT_FALSE(empty.selected_key);
}

TEST(DocxOptionalRoles, AnchorsInsideTheSpeechAreNotAttached) {
    // A stage direction taken in by a speech walk collides with the layout, so the rule stays off.
    std::vector<std::string> paragraphs;
    const char* names[] = {"HAMLET", "HORATIO", "OPHELIA"};
    // The direction (Movement 0) has 12 code points. A speech needs at least 12 and at least twice
    // its label: HAMLET with 6 asks for 12, while HORATIO and OPHELIA with 7 ask for 14.
    for (int i = 0; i < 6; ++i) {
        paragraphs.push_back(names[i % 3]);
        paragraphs.push_back("Speech number " + std::to_string(i) + " goes on for a while.");
        if (i % 2 == 0) paragraphs.push_back("(Movement " + std::to_string(i) + ")");
    }
    const auto doc = doc_of(paragraphs);
    const auto [result, context] = detect_docx_profile_with_context(doc);
    ASSERT_NE(proposal_of(result), nullptr);
    EXPECT_TRUE(proposal_of(result)->stage_direction.empty());
    const auto& optional = context.evidence.optional_hypotheses;
    const auto paren = std::find_if(optional.begin(), optional.end(),
                                    [](const auto& e) { return e.method == "delimiter:PAREN"; });
    ASSERT_NE(paren, optional.end());
    // Qualifying and attaching are separate verdicts. Three directions are enough to qualify, yet
    // one anchor that is also speech text keeps the whole rule out of the profile, not just that
    // anchor.
    EXPECT_TRUE(paren->qualified);
    EXPECT_FALSE(paren->attached);
    EXPECT_EQ(paren->reason, "optional_omission");
    // Only HAMLET's walk (a label of 6) takes a 12-code-point direction in; longer labels need more.
    EXPECT_EQ(paren->collision_block_ids, (std::vector<std::string>{doc.blocks[2].id}));
    // Evidence is ordered by role, then method, then rule key.
    for (std::size_t i = 1; i < optional.size(); ++i) {
        EXPECT_LE(std::tie(optional[i - 1].role, optional[i - 1].method), std::tie(optional[i].role, optional[i].method));
    }
}

// Result and evidence must tell the same story: a match has a selected key and no outcome reason.
// The context holds the address of the caller's document and not a copy, so the document must
// outlive it.
TEST(DocxProfileDecision, MatchesTheSeparateLayoutWithStageDirections) {
    const auto doc = doc_of(separate_script(6, true));
    const auto [result, context] = detect_docx_profile_with_context(doc);
    const auto* profile = proposal_of(result);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->speaker, v11::Speaker(v11::Separate{}));
    EXPECT_EQ(profile->stage_direction.size(), 1u);
    EXPECT_EQ(context.document, &doc);
    const auto& evidence = context.evidence;
    EXPECT_EQ(evidence.policy_revision, "docx-heuristic-4");
    EXPECT_EQ(evidence.selected_key, "separate");
    EXPECT_FALSE(evidence.outcome_reason);
    ASSERT_FALSE(evidence.hypotheses.empty());
    EXPECT_EQ(evidence.hypotheses[0].gates.size(), 6u);
    EXPECT_EQ(detect_docx_profile(doc), result);
}

TEST(DocxProfileDecision, InlineLayoutAndInlineTurnsPolicy) {
    std::vector<std::string> paragraphs;
    const char* names[] = {"HAMLET", "HORATIO", "OPHELIA"};
    for (int i = 0; i < 9; ++i) paragraphs.push_back(std::string(names[i % 3]) + ": Speech number " + std::to_string(i) + " goes on.");
    const auto doc = doc_of(paragraphs);
    const auto [result, context] = detect_docx_profile_with_context(doc);
    ASSERT_NE(proposal_of(result), nullptr);
    EXPECT_EQ(proposal_of(result)->speaker, v11::Speaker(v11::Inline{"none"}));
    DetectorOptions turns;
    // Allowing inline turns swaps the default policy for revision 5. The swap applies to the
    // default alone, which is why revision 3, passed explicitly below, survives it.
    turns.allow_inline_turns = true;
    EXPECT_EQ(detect_docx_profile_with_context(doc, turns).second.evidence.policy_revision, "docx-heuristic-5");
    // A policy other than the default is kept even when inline turns are allowed.
    EXPECT_EQ(_detect_docx_profile(doc, turns, DOCX_HEURISTIC_3).second.policy_revision, "docx-heuristic-3");
}

// Each case blocks a match in one way and names the reason expected for it. The lambda also
// requires a no-match result, so the limit cases with 64 styles and 4096 shapes must fail to match
// too, just for another reason.
TEST(DocxProfileDecision, NoMatchReasons) {
    const auto reason = [](const DocumentIR& doc, const std::optional<DetectorOptions>& options = std::nullopt) {
        const auto [result, evidence] = _detect_docx_profile(doc, options);
        EXPECT_TRUE(std::holds_alternative<NoSupportedMatch>(result));
        return evidence.outcome_reason.value_or("none");
    };
    // No views: once polled, empty evidence.
    int calls = 0;
    // The count is above zero when compared, so the callback returns false: it records the polls
    // without cancelling. One poll, against three in a full run, shows that a document without
    // views is answered early.
    DetectorOptions counting{[&] { return ++calls < 0; }};
    const auto blank = doc_of({"", " "});
    EXPECT_EQ(reason(blank, counting), "insufficient_repetition");
    EXPECT_EQ(calls, 1);
    DetectorOptions no_tables;
    no_tables.include_tables = false;
    EXPECT_EQ(reason(parse(table({P("HAMLET"), P("Speech")})), no_tables), "insufficient_repetition");
    // Plain prose: nothing is even locally coherent.
    EXPECT_EQ(reason(doc_of({"Some prose here.", "More prose here."})), "insufficient_repetition");
    // A coherent layout drowned in prose fails reach.
    std::vector<std::string> drowned;
    // These thirty paragraphs end in a full stop and cannot be labels. With the 12 of the script
    // added, the layout is sound in itself but accounts for just 12 of 42 paragraphs.
    for (int i = 0; i < 30; ++i) drowned.push_back("Narrative paragraph number " + std::to_string(i) + ".");
    for (const auto& p : separate_script(6)) drowned.push_back(p);
    EXPECT_EQ(reason(doc_of(drowned)), "insufficient_reach");
    // A dash layout the profile cannot express conflicts with the separate layout.
    auto dashed = separate_script(6);
    // Two speakers with two different texts each make four dash turns, enough for a rival layout.
    // The separate layout alone would pass over these paragraphs, so the detector proposes
    // nothing.
    for (const char* line : {"HAMLET \xE2\x80\x93 To be or not to be, that is it.", "HAMLET \xE2\x80\x93 Whether tis nobler.",
                             "OPHELIA \xE2\x80\x93 Good my lord, how now.", "OPHELIA \xE2\x80\x93 I have remembrances."}) {
        dashed.push_back(line);
    }
    EXPECT_EQ(reason(doc_of(dashed)), "conflicting_formats");
    // 65 paragraph styles are too many; 64 are not.
    const auto styled = [](int count) {
        std::string body;
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back("S" + std::to_string(i));
            body += P("Text " + std::to_string(i) + ".", style(ids.back()));
        }
        return parse(body, styles(ids));
    };
    EXPECT_EQ(reason(styled(65)), "unsupported_complexity");
    EXPECT_NE(reason(styled(64)), "unsupported_complexity");
    // 4097 distinct label shapes are too many; 4096 are not.
    const auto labelled = [](int count) {
        std::string body;
        for (int i = 0; i < count; ++i) body += P("Name" + std::to_string(i));
        return parse(body);
    };
    EXPECT_EQ(reason(labelled(4097)), "unsupported_complexity");
    EXPECT_NE(reason(labelled(4096)), "unsupported_complexity");
}

// Three speakers who speak once are turns only of the paragraph-style reading: it leads the separate reading by
// six paragraphs, enough in 60 paragraphs and not in 61.
TEST(DocxProfileDecision, TheSelectedLayoutMustLeadByATenthOfTheParagraphs) {
    // Twenty regular turns make 40 paragraphs, the three single speakers at i = 5, 11 and 17 add
    // 6, and the continuations add 14 or 15, which gives 60 or 61. A continuation counts for both
    // readings, so it raises the total without changing the lead.
    const auto script = [](int continued) {
        const char* names[] = {"HAMLET", "HORATIO", "OPHELIA"};
        const char* once[] = {"MARCELLUS", "BERNARDO", "FRANCISCO"};
        std::string body;
        for (int i = 0; i < 20; ++i) {
            body += P(names[i % 3], style("Sp")) +
                    P("Speech number " + std::to_string(i) + " goes on for a while.", style("Dl"));
            if (i < continued) body += P("And more of speech " + std::to_string(i) + ".", style("Dl"));
            if (i % 6 == 5) body += P(once[i / 6], style("Sp")) + P("A single line " + std::to_string(i) + ".", style("Dl"));
        }
        return parse(body, styles({"Sp", "Dl"}));
    };
    struct Case {
        int continued;
        std::size_t paragraphs;
        std::optional<std::string> selected;
        std::optional<std::string> reason;
    };
    for (const auto& c : {Case{14, 60, "word_style:Sp->Dl", std::nullopt},
                          Case{15, 61, std::nullopt, "ambiguous_boundaries"}}) {
        const auto doc = script(c.continued);
        ASSERT_EQ(doc.blocks.size(), c.paragraphs);
        const auto [result, context] = detect_docx_profile_with_context(doc);
        std::map<std::string, std::int64_t> covered;
        // Here p is the number of paragraphs a hypothesis supports. Ten times the lead of 6
        // reaches 60 but not 61, and below that share no layout is selected.
        for (const auto& h : context.evidence.hypotheses) covered[h.key] = h.p;
        EXPECT_EQ(covered["word_style:Sp->Dl"] - covered["separate"], 6) << c.paragraphs;
        EXPECT_EQ(context.evidence.selected_key, c.selected) << c.paragraphs;
        EXPECT_EQ(context.evidence.outcome_reason, c.reason) << c.paragraphs;
    }
}

// Cancelling at polls 1, 2 and 3 in turn shows that each of them ends the run with the same error.
// The final count equals the stop number, so no poll follows the one that returned true.
TEST(DocxProfileDecision, CancellationPoints) {
    const auto doc = doc_of(separate_script(6));
    int calls = 0;
    DetectorOptions counting{[&] { return ++calls < 0; }};
    const auto plain = detect_docx_profile(doc);
    EXPECT_EQ(detect_docx_profile(doc, counting), plain);
    EXPECT_EQ(calls, 3);
    for (int stop = 1; stop <= 3; ++stop) {
        calls = 0;
        DetectorOptions cancelling{[&] { return ++calls >= stop; }};
        try {
            detect_docx_profile(doc, cancelling);
            ADD_FAILURE() << "cancel at poll " << stop;
        } catch (const DocxProfileDetectorError& e) {
            EXPECT_STREQ(e.what(), "DOCX profile detection cancelled");
        }
        EXPECT_EQ(calls, stop);
    }
    // The input check comes before the first poll.
    auto old = doc;
    old.ir_version = "9";
    try {
        // This callback would cancel at the first poll, so the descriptor message can appear only
        // if the input check runs earlier.
        detect_docx_profile(old, DetectorOptions{[] { return true; }});
        ADD_FAILURE();
    } catch (const DocxProfileDetectorError& e) {
        EXPECT_STREQ(e.what(), "unsupported DocxDocumentIR descriptor");
    }
}

// The bridge runs the plain detector first and adds the search when the switch is exactly 1; a
// space, a leading zero or an empty value leaves it off. Each guard ends with its scope, so the
// last one starts from the original environment.
TEST(DocxStructureSearchBridge, SwitchDecidesWhetherTheSearchRuns) {
    const auto doc = doc_of(separate_script(6, true));
    const auto baseline = detect_docx_profile_with_context(doc);
    {
        SwitchGuard off(nullptr);
        const auto [result, context] = bridge::detect_docx_profile_with_context(doc);
        EXPECT_EQ(result, baseline.first);
        EXPECT_EQ(context.evidence, baseline.second.evidence);
        EXPECT_EQ(context.document, &doc);
    }
    for (const char* value : {"yes", " 1", "01", ""}) {
        SwitchGuard other(value);
        int calls = 0;
        DetectorOptions counting{[&] { return ++calls < 0; }};
        bridge::detect_docx_profile(doc, counting);
        EXPECT_EQ(calls, 3) << value;  // the search never polled
    }
    SwitchGuard on("1");
    const auto [result, context] = bridge::detect_docx_profile_with_context(doc);
    ASSERT_NE(proposal_of(result), nullptr);
    EXPECT_EQ(proposal_of(result)->speaker, v11::Speaker(v11::Separate{}));
    EXPECT_EQ(context.evidence, baseline.second.evidence);  // the context stays the baseline's
    EXPECT_EQ(bridge::detect_docx_profile(doc), result);
    // Prose: the baseline's no-match stands.
    EXPECT_TRUE(std::holds_alternative<NoSupportedMatch>(bridge::detect_docx_profile(doc_of({"Prose.", "More."}))));
}

// The search polls the same callback and continues its count, so poll 4 is its first. The message
// tells which part was stopped: the search at poll 4, or the baseline at poll 1, before the search
// gets its turn.
TEST(DocxStructureSearchBridge, CancellationInsideTheSearch) {
    SwitchGuard on("1");
    const auto doc = doc_of(separate_script(6));
    int calls = 0;
    DetectorOptions cancelling{[&] { return ++calls >= 4; }};  // the baseline polls three times
    try {
        bridge::detect_docx_profile(doc, cancelling);
        FAIL() << "the search must stop";
    } catch (const DocxProfileDetectorError& e) {
        EXPECT_STREQ(e.what(), "DOCX structure search cancelled");
    }
    EXPECT_EQ(calls, 4);
    calls = 0;
    DetectorOptions early{[&] { return ++calls >= 1; }};
    try {
        bridge::detect_docx_profile(doc, early);
        FAIL();
    } catch (const DocxProfileDetectorError& e) {
        EXPECT_STREQ(e.what(), "DOCX profile detection cancelled");
    }
}
