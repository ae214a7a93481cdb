/*
 * Checks how speaker names are induced from a parsed DOCX, first stage by stage, then end to end.
 * Blocks become line facts and head opportunities, which _candidates merges into labelled spans;
 * _seeds keeps labels that recur, _select picks the heads of each line, and _heading_families
 * finds numbered headings. induce_roles runs the whole chain and adds names seen once whose shape
 * fits the seeds; role_names_proposal turns its result into a detection or hands back the one it
 * was given. Stage tests mostly use hand-built candidates, so a failure there points at one rule,
 * while driver tests let several rules act together.
 */
#include "app/leafmill/docx/role_induction.h"

#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/ir_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using namespace leafmill::docx::role_induction;
using namespace ir_fixture;
using leafmill::text::to_u32;
using leafmill::text::to_utf8;

namespace {

// Member order matters: facts is computed from ir, and opps from both, and C++ initializes members
// in the order they are declared, not in the order of the initializer list. Moving facts or opps
// above ir would read an object that does not exist yet.
struct Doc {
    DocumentIR ir;
    std::vector<LineFact> facts;
    std::vector<HeadOpportunity> opps;
    Texts texts;
    explicit Doc(const std::string& body) : ir(parse(body)), facts(line_facts(ir)), opps(head_opportunities(ir, facts)) {
        // Texts is keyed by block ordinal, and the text is converted to UTF-32 so that starts and
        // ends index characters rather than UTF-8 bytes.
        for (const auto& b : ir.blocks) texts[b.ordinal] = to_u32(b.text);
    }
    std::vector<Candidate> cands() const {
        std::vector<Candidate> out;
        // The map key is dropped; the candidates keep the map's iteration order, which the exact
        // vector comparisons below depend on.
        for (const auto& [k, c] : _candidates(texts, facts, opps)) out.push_back(c);
        return out;
    }
};

std::string paragraphs(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += P(l);
    return out;
}

std::string describe(const Candidate& c) {
    std::string kinds;
    for (const auto& k : c.boundaries) kinds += (kinds.empty() ? "" : ",") + k;
    return std::to_string(c.line) + ":" + to_utf8(c.label) + "[" + kinds + "]" + c.anchor;
}

std::vector<std::string> describe(const std::vector<Candidate>& cands) {
    std::vector<std::string> out;
    for (const auto& c : cands) out.push_back(describe(c));
    return out;
}

std::set<std::string> utf8(const std::set<Text>& labels) {
    std::set<std::string> out;
    for (const auto& l : labels) out.insert(to_utf8(l));
    return out;
}

// Gives the first two fields of Candidate the same number, which suits these tests because each of
// their lines is a block of its own.
Candidate cand(std::int64_t line, std::int64_t start, std::int64_t end, const std::u32string& label,
                std::set<std::string> boundaries, std::string anchor = "start") {
    return Candidate{line, line, start, end, label, std::move(boundaries), std::move(anchor)};
}

}  // namespace

// In "Hamlet:" the colon head and the end-of-line head have the same label once trailing marks are
// trimmed, so they merge into one candidate holding both kinds. "Hamlet," also loses its mark, but
// comma is not in STRONG and only eol is left. With text after the colon there is no eol.
TEST(RoleInductionCandidates, MergesSpansAndKeepsStrongKinds) {
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::string> cands;
    } cases[] = {
        {"name and colon alone", "Hamlet:", {"0:Hamlet[colon,eol]start"}},
        {"name alone", "Hamlet", {"0:Hamlet[eol]start"}},
        {"trailing comma is trimmed, comma kind is not strong", "Hamlet,", {"0:Hamlet[eol]start"}},
        {"sentence after the colon", "Hamlet: to be", {"0:Hamlet[colon]start"}},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(Doc(P(c.line)).cands()), c.cands) << c.name;

    // A bold name with its colon before plain text: colon and format change coincide.
    const Doc bold(Pr(B("Hamlet:") + T(" to be")));
    EXPECT_EQ(describe(bold.cands()), (std::vector<std::string>{"0:Hamlet[colon,flip]start"}));
}

TEST(RoleInductionCandidates, RunAnchorsAndLineKeys) {
    // After a script change the colon head is anchored "run"; its end-of-line head yields nothing.
    const Doc d(P("王子说 Hamlet: hi"));
    bool run_colon = false;
    for (const auto& c : d.cands()) {
        if (c.anchor == "run") {
            // A head that starts in the middle of a line has other text before it, so it must not
            // count as standing alone, whatever its boundaries are.
            EXPECT_FALSE(c.stand_alone()) << describe(c);
            run_colon = run_colon || c.boundaries.count("colon") > 0;
        }
    }
    // Without this flag the test would also pass if no "run" candidate came out at all, since the
    // check in the loop would then not be reached.
    EXPECT_TRUE(run_colon);

    // Two heads with the same label and the same offsets stay apart because they are on different
    // lines; merging them would lose the line count that seeds are judged by.
    const Doc two(paragraphs({"Hamlet:", "Hamlet:"}));
    EXPECT_EQ(two.cands().size(), 2u);

    // Only comma and script kinds: no candidate.
    std::vector<HeadOpportunity> opps = {{0, 0, 0, 6, "comma", 7, U"Hamlet"}, {0, 0, 0, 6, "script", 7, U"Hamlet"}};
    // Texts and facts come from a real paragraph, but the opportunities above replace the parsed
    // ones, so the weak kinds are tested without a strong kind beside them.
    const Doc plain(P("Hamlet, hi"));
    EXPECT_TRUE(_candidates(plain.texts, plain.facts, opps).empty());
}

// Each refused case breaks one rule. Two ANNA heads on a single line count as one line. "Good
// morning, sir." and "Good morning, madam." share their first twelve characters, "Good morning",
// so the bodies count as alike. Seven words are one too many, as the six-word case shows. "Mr."
// keeps its full stop after the colon is trimmed and is refused for it, and two empty bodies give
// no variety.
TEST(RoleInductionSeeds, Thresholds) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::set<std::string> seeds;
    } cases[] = {
        {"two lines, varied bodies", {"ANNA: Good morning.", "ANNA: Where is he?"}, {"ANNA"}},
        {"one line only", {"ANNA: Good morning. ANNA: again"}, {}},
        {"bodies alike in their first twelve", {"ANNA: Good morning, sir.", "ANNA: Good morning, madam."}, {}},
        {"seven words", {"Aa Bb Cc Dd Ee Ff Gg: one", "Aa Bb Cc Dd Ee Ff Gg: two"}, {}},
        {"six words", {"Aa Bb Cc Dd Ee Ff: one", "Aa Bb Cc Dd Ee Ff: two"}, {"Aa Bb Cc Dd Ee Ff"}},
        {"terminal mark", {"Mr.: one", "Mr.: two"}, {}},
        {"all bodies empty", {"ANNA:", "ANNA:"}, {}},
    };
    for (const auto& c : cases) {
        const Doc d(paragraphs(c.lines));
        EXPECT_EQ(utf8(_seeds(d.texts, d.facts, d.cands(), POLICY)), c.seeds) << c.name;
    }
}

TEST(RoleInductionSeeds, DominantBoundaryAcrossLines) {
    // Neither text holds a colon: the boundary kinds come from the candidates alone, so this test
    // isolates how kinds are counted across lines.
    Texts texts{{0, U"ANNA one"}, {1, U"ANNA two"}};
    std::vector<LineFact> facts = {
        LineFact{"a", 0, 0, 0, 8, 0, false, false, false, std::nullopt, {}, {}, {}},
        LineFact{"b", 1, 0, 0, 8, 0, false, false, false, std::nullopt, {}, {}, {}}};
    // The label is on two lines, but each kind is on only one of them, so no single boundary
    // recurs and there is no seed.
    const std::vector<Candidate> apart = {Candidate{0, 0, 0, 4, U"ANNA", {"colon"}, "start"},
                                           Candidate{1, 1, 0, 4, U"ANNA", {"flip"}, "start"}};
    EXPECT_TRUE(_seeds(texts, facts, apart, POLICY).empty());
    // Adding colon to the second line gives that kind both lines, which is enough; the extra flip
    // does no harm.
    const std::vector<Candidate> shared = {Candidate{0, 0, 0, 4, U"ANNA", {"colon"}, "start"},
                                            Candidate{1, 1, 0, 4, U"ANNA", {"flip", "colon"}, "start"}};
    EXPECT_EQ(_seeds(texts, facts, shared, POLICY), (std::set<Text>{U"ANNA"}));
}

TEST(RoleInductionSelect, LongestFirstAndSeedShadow) {
    Texts texts{{0, U"ANNA MARIA: hi"}, {1, U"BORIS"}, {2, U"ANNA: yes"}};
    std::vector<LineFact> facts;
    // Puts line i in block i, ending at the length of its text, so the offsets in cands are valid
    // positions in these strings.
    for (std::int64_t i = 0; i < 3; ++i) {
        facts.push_back(LineFact{"p", i, 0, 0, static_cast<std::int64_t>(texts[i].size()), 0, false, false, false,
                                 std::nullopt, {}, {}, {}});
    }
    const std::vector<Candidate> cands = {cand(0, 0, 4, U"ANNA", {"case"}), cand(0, 0, 10, U"ANNA MARIA", {"colon"}),
                                           cand(0, 10, 12, U"XY", {"colon"}, "run"),
                                           cand(1, 0, 5, U"BORIS", {"eol"})};
    const std::set<Text> all = {U"ANNA", U"ANNA MARIA", U"XY", U"BORIS"};
    // The longer head wins at one start; one that starts where it ends is chosen too.
    EXPECT_EQ(describe(_select(texts, facts, cands, all, {})),
              (std::vector<std::string>{"0:ANNA MARIA[colon]start", "0:XY[colon]run", "1:BORIS[eol]start"}));
    // BORIS stands alone and the next line begins with a seed of its script.
    EXPECT_EQ(describe(_select(texts, facts, cands, {U"BORIS"}, {U"ANNA"})), (std::vector<std::string>{}));
    // The next line does not begin with this seed, which is also of another script, so nothing
    // suggests that BORIS lacks a speech, and the head is kept.
    EXPECT_EQ(describe(_select(texts, facts, cands, {U"BORIS"}, {U"安娜"})),
              (std::vector<std::string>{"1:BORIS[eol]start"}));
    // A longer candidate dropped by the seed test leaves the cursor where it was.
    const std::vector<Candidate> shadow = {cand(1, 0, 5, U"BORIS", {"eol"}), cand(1, 0, 3, U"BOR", {"case"})};
    // BOR has only the case kind and is not dropped with BORIS. Had BORIS moved the cursor to 5
    // before being dropped, BOR at 0 would be skipped and the result would be empty.
    EXPECT_EQ(describe(_select(texts, facts, shadow, {U"BORIS", U"BOR"}, {U"ANNA"})),
              (std::vector<std::string>{"1:BOR[case]start"}));
}

TEST(RoleInductionSelect, LinesByLabelAndHeadingFamilies) {
    const std::vector<Candidate> cands = {cand(0, 0, 3, U"第一场", {"eol"}), cand(5, 0, 3, U"第二场", {"eol"}),
                                           cand(9, 0, 5, U"ACT I", {"eol"}),   cand(12, 0, 6, U"ACT II", {"eol"}),
                                           cand(14, 0, 6, U"ACT II", {"eol"}), cand(20, 0, 7, U"SCENE 1", {"eol"}),
                                           cand(21, 0, 7, U"SCENE 2", {"colon"}), cand(22, 0, 6, U"ANNA", {"eol"})};
    const auto by_label = _lines_by_label(cands);
    ASSERT_EQ(by_label.size(), 7u);
    EXPECT_EQ(by_label[0].first, U"第一场");
    EXPECT_EQ(by_label[3].second, (std::set<std::int64_t>{12, 14}));

    EXPECT_EQ(utf8(_heading_families({U"第一场", U"第二场", U"ACT I", U"ACT II", U"SCENE 1", U"SCENE 2", U"ANNA"}, cands)),
              (std::set<std::string>{"第一场", "第二场", "ACT I", "ACT II"}));
    // A single numbered label is no family; a label its skeleton leaves unchanged never joins one.
    EXPECT_TRUE(_heading_families({U"第一场"}, cands).empty());
    // Skeletons drop spaces, so "AN NA" becomes ANNA, the same as the plain label. ANNA loses
    // nothing and so is no numbered label, which leaves fewer than two members.
    EXPECT_TRUE(_heading_families({U"ANNA", U"AN NA"}, cands).empty());
}

// ---- the driver ---------------------------------------------------------------------------------

namespace {

// Writes each role as label/tier/lines/events, so "HAMLET/seed/3/3" means a seed found on three
// lines with three chosen heads. The order of the roles is part of what the callers compare.
std::vector<std::string> roles_of(const RoleInduction& r) {
    std::vector<std::string> out;
    for (const auto& role : r.roles) {
        out.push_back(to_utf8(role.label) + "/" + role.tier + "/" + std::to_string(role.lines) + "/" +
                      std::to_string(role.events.size()));
    }
    return out;
}

// HAMLET and OPHELIA have three lines each and can be seeds; KING and QUEEN have one each and can
// only enter by shape. Many tests below count on these numbers and on the colon heads, so a
// changed line here changes their results.
const std::vector<std::string> SCRIPT = {
    "HAMLET: To be, or not to be.",      "OPHELIA: Good my lord, how does your honour?",
    "HAMLET: I humbly thank you; well.", "OPHELIA: My lord, I have remembrances of yours.",
    "KING: How fares our cousin?",       "HAMLET: Excellent, i' faith.",
    "OPHELIA: You are merry, my lord.",  "QUEEN: Come hither, my dear Hamlet.",
};

}  // namespace

TEST(RoleInductionDriver, EmptyDocument) {
    const auto r = induce_roles(parse(""));
    EXPECT_TRUE(r.roles.empty());
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(r.grammar.empty());
    EXPECT_EQ(r.policy, "docx-role-induction-2");
    // The four counters are present with zero even when there is nothing to do. note() throws for
    // a name that was not recorded, so leaving one out would break callers that ask for it.
    EXPECT_EQ(r.notes, (std::vector<std::pair<std::string, std::int64_t>>{
                           {"candidates", 0}, {"seeds", 0}, {"grammar_groups", 0}, {"heading_labels", 0}}));
}

TEST(RoleInductionDriver, SeedsThenShapeExtension) {
    const auto r = induce_roles(parse(paragraphs(SCRIPT)));
    // Seeds by event count, then the once-seen names admitted by their shape, in label order.
    EXPECT_EQ(roles_of(r), (std::vector<std::string>{"HAMLET/seed/3/3", "OPHELIA/seed/3/3", "KING/shape/1/1",
                                                     "QUEEN/shape/1/1"}));
    ASSERT_EQ(r.events.size(), 8u);
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        EXPECT_EQ(r.events[i].line, static_cast<std::int64_t>(i));
        EXPECT_EQ(r.events[i].start, 0);
        EXPECT_EQ(r.events[i].shape.boundary, "colon");
    }
    EXPECT_EQ(r.events[4].tier, "shape");
    EXPECT_EQ(r.roles[0].events, (std::vector<std::int64_t>{0, 2, 5}));
    ASSERT_EQ(r.grammar.size(), 1u);
    // A group is boundary, anchor, script and case. All four names share these, and that is how
    // KING and QUEEN get in after one line each.
    EXPECT_EQ(r.grammar[0].group(), (Group{"colon", "start", "alpha", "upper"}));
    EXPECT_EQ(r.note("seeds"), 2);
    EXPECT_EQ(r.note("grammar_groups"), 1);
}

TEST(RoleInductionDriver, ExtensionLimitsAndHeadings) {
    std::vector<std::string> lines = SCRIPT;
    lines.push_back("ROSENCRANTZ AND GUILDENSTERN: My lord!");  // too many characters for the seeds
    lines.push_back("NOTE: Ends here.");
    lines.push_back("ACT I");
    lines.push_back("HAMLET: Words, words.");
    lines.push_back("ACT II");
    lines.push_back("OPHELIA: Alas.");
    const auto r = induce_roles(parse(paragraphs(lines)));
    std::set<std::string> labels;
    for (const auto& role : r.roles) labels.insert(to_utf8(role.label));
    EXPECT_EQ(labels.count("ROSENCRANTZ AND GUILDENSTERN"), 0u);
    // NOTE has the same colon, start, alpha and upper-case form as KING, so shape alone cannot
    // tell it from a name, and it is admitted.
    EXPECT_EQ(labels.count("NOTE"), 1u);
    EXPECT_EQ(labels.count("ACT I") + labels.count("ACT II"), 0u);
}

TEST(RoleInductionDriver, PrefixPruning) {
    // "Anna" on four lines, "Anna Maria" on two: the longer seed is dropped (4 >= 2 * 2).
    std::vector<std::string> lines = {"Anna: One.",        "Anna: Two words.", "Anna: Three more.",
                                      "Anna: Four again.", "Anna Maria: Hi.",  "Anna Maria: Hello there."};
    auto r = induce_roles(parse(paragraphs(lines)));
    std::vector<std::string> seeds;
    for (const auto& role : r.roles) {
        // Only seeds are compared, so the test makes no claim about the longer name in another
        // tier.
        if (role.tier == "seed") seeds.push_back(to_utf8(role.label));
    }
    EXPECT_EQ(seeds, (std::vector<std::string>{"Anna"}));

    // A third line ends the pruning: 4 is less than 2 * 3, so the shorter name no longer outweighs
    // the longer one and both stay, ordered by count.
    lines.push_back("Anna Maria: A third time.");
    r = induce_roles(parse(paragraphs(lines)));
    seeds.clear();
    for (const auto& role : r.roles) {
        if (role.tier == "seed") seeds.push_back(to_utf8(role.label));
    }
    EXPECT_EQ(seeds, (std::vector<std::string>{"Anna", "Anna Maria"}));
}

TEST(RoleInductionDriver, GivenEvidenceIsUsedAsIs) {
    const Doc d(paragraphs(SCRIPT));
    const auto full = induce_roles(d.ir, d.facts, d.opps);
    // Passing the facts and opportunities that the parser helpers produce must give the same
    // result as letting induce_roles compute them, down to events and notes.
    EXPECT_EQ(full, induce_roles(d.ir));
    // Without opportunities there is nothing to induce from.
    const auto none = induce_roles(d.ir, d.facts, std::vector<HeadOpportunity>{});
    // An empty vector counts as given evidence. If it were taken as absent, as std::nullopt is,
    // the heads would be computed and the four roles would come back.
    EXPECT_TRUE(none.roles.empty());
    EXPECT_EQ(none.note("candidates"), 0);
}

TEST(RoleInductionDriver, TablesFollowTheFlag) {
    std::string body;
    // Each line goes into a table of its own, so no paragraph is left outside tables; with
    // include_tables off the document has no usable text at all.
    for (const auto& l : SCRIPT) body += table({P(l)});
    EXPECT_EQ(induce_roles(parse(body)).roles.size(), 4u);
    EXPECT_TRUE(induce_roles(parse(body), std::nullopt, std::nullopt, {.include_tables = false}).roles.empty());
}

// ---- the role-names proposal ------------------------------------------------------------------

TEST(RoleNamesProposal, TwoSeedsReplaceTheDetection) {
    const Json none = {{"status", "no_supported_match"}};
    const auto answer = role_names_proposal(parse(paragraphs(SCRIPT)), none);
    ASSERT_TRUE(answer.induction.has_value());
    EXPECT_EQ(answer.detection["status"], "matched");
    const Json& proposal = answer.detection["proposal"];
    EXPECT_EQ(proposal["version"], "11");
    EXPECT_EQ(proposal["sourceFormat"], "docx");
    EXPECT_EQ(proposal["speaker"]["kind"], "role_names");
    std::vector<std::string> names;
    for (const auto& n : proposal["speaker"]["names"]) {
        names.push_back(n["label"]);
        // Every name is checked, including KING and QUEEN: once two seeds exist, shape-tier roles
        // go into the proposal as well.
        EXPECT_EQ(n["boundaries"], Json::array({"colon"}));
    }
    // Sorted by label by the validator.
    EXPECT_EQ(names, (std::vector<std::string>{"HAMLET", "KING", "OPHELIA", "QUEEN"}));
    EXPECT_EQ(proposal["stageDirection"], Json::array());
    EXPECT_EQ(proposal["cue"], Json::array());
    // Json keeps keys in insertion order here; sorted keys would put "proposal" before "status".
    // Anything that rebuilds the detection must write status first.
    EXPECT_EQ(std::vector<std::string>({answer.detection.begin().key(), std::next(answer.detection.begin()).key()}),
              (std::vector<std::string>{"status", "proposal"}));
}

TEST(RoleNamesProposal, DetectorRulesAreCarriedOver) {
    const Json rules = Json::array({Json{{"kind", "text_style"}, {"style", "italic"}}});
    // A complete matched detection whose speaker rule is of another kind. The induced names should
    // replace only that rule, while the italic stage direction comes through unchanged.
    Json detection = {{"status", "matched"},
                      {"proposal",
                       {{"version", "11"},
                        {"sourceFormat", "docx"},
                        {"speaker", {{"kind", "separate"}}},
                        {"stageDirection", rules},
                        {"sceneHeading", Json::array()},
                        {"cue", Json::array()}}}};
    const auto answer = role_names_proposal(parse(paragraphs(SCRIPT)), detection);
    EXPECT_EQ(answer.detection["proposal"]["speaker"]["kind"], "role_names");
    EXPECT_EQ(answer.detection["proposal"]["stageDirection"], rules);

    // A detection that is not an object has no proposal to change, so it is returned as it came,
    // even though SCRIPT has enough seeds.
    const Json not_a_mapping = Json::array({"matched"});
    EXPECT_EQ(role_names_proposal(parse(paragraphs(SCRIPT)), not_a_mapping).detection, not_a_mapping);

    // With "cue" gone, the proposal lacks one of its parts, so the induced names are not put into
    // it. The induction is still returned, which lets a caller see the roles although the
    // detection stayed the same.
    detection["proposal"].erase("cue");
    const auto kept = role_names_proposal(parse(paragraphs(SCRIPT)), detection);
    EXPECT_EQ(kept.detection, detection);
    EXPECT_TRUE(kept.induction.has_value());
}

TEST(RoleNamesProposal, FewerThanTwoSeedsKeepTheDetection) {
    const Json none = {{"status", "no_supported_match"}};
    // ANNA has two lines and becomes a seed; BORIS has one and does not. One seed is below the two
    // needed, so the old detection stands.
    const auto answer = role_names_proposal(parse(paragraphs({"ANNA: One thing.", "ANNA: Another.", "BORIS: Once."})), none);
    EXPECT_EQ(answer.detection, none);
    ASSERT_TRUE(answer.induction.has_value());
    EXPECT_EQ(answer.induction->note("seeds"), 1);
}

TEST(RoleNamesProposal, BoundariesInProfileOrder) {
    // Heads at a colon, or alone on their line with the speech on the next line.
    const std::string colon_and_eol = paragraphs({"ANNA: Good morning.", "BORIS", "Who goes there?", "ANNA: It is I.",
                                                   "BORIS", "Come in then."});
    // Bold heads ended by the change to plain text, and heads alone on their line.
    const std::string flip_and_eol = Pr(B("ANNA") + T(" Good morning.")) + P("BORIS") + P("Who goes there?") +
                                     Pr(B("ANNA") + T(" It is I.")) + P("BORIS") + P("Come in then.");
    // ANNA and BORIS use different boundaries, yet each name must list both, so the kinds are
    // pooled over all roles. The order is a fixed one: "line_end" comes before "format_change",
    // which sorting by name would reverse.
    struct Case {
        const char* name;
        std::string body;
        Json boundaries;
    } cases[] = {{"colon", colon_and_eol, Json::array({"colon", "line_end"})},
                 {"format change", flip_and_eol, Json::array({"line_end", "format_change"})}};
    for (const auto& c : cases) {
        const auto answer = role_names_proposal(parse(c.body), Json{{"status", "no_supported_match"}});
        ASSERT_EQ(answer.detection["status"], "matched") << c.name;
        const Json& names = answer.detection["proposal"]["speaker"]["names"];
        ASSERT_EQ(names.size(), 2u) << c.name;
        for (const auto& n : names) EXPECT_EQ(n["boundaries"], c.boundaries) << c.name << " " << n.dump();
    }
}

TEST(RoleNamesProposal, RejectedLabelKeepsTheDetection) {
    // A label holding a bidirectional control is induced but refused by the validator,
    // which withdraws the whole proposal.
    const Json none = {{"status", "no_supported_match"}};
    const std::vector<std::string> lines = {"AN\u202ANA: One thing.", "AN\u202ANA: Another.", "BORIS: Yes.",
                                            "BORIS: No, never."};
    const auto answer = role_names_proposal(parse(paragraphs(lines)), none);
    ASSERT_TRUE(answer.induction.has_value());
    // Two seeds meet the minimum, so it is the validator, not the seed count, that keeps the old
    // detection. BORIS, a valid label, is lost along with the refused one.
    EXPECT_EQ(answer.induction->note("seeds"), 2);
    EXPECT_EQ(answer.detection, none);
}

TEST(RoleInductionDriver, ShapeHeadsAreFilteredByContext) {
    std::vector<std::string> lines = SCRIPT;
    lines.push_back("HAMLET: He cried \u201Clisten to me,");
    lines.push_back("GHOST: Remember me.");  // inside the open quotation
    lines.push_back("OPHELIA: So he did.\u201D");
    lines.push_back("NAME: Time: 8 pm");     // a record of colon fields
    lines.push_back("MR.: Good day.");       // ends in a full stop
    // Comes after the closing quotation mark and is admitted, which shows that the filter ends
    // with the quotation instead of dropping all later heads.
    lines.push_back("HORATIO: Hail to your lordship.");
    const auto r = induce_roles(parse(paragraphs(lines)));
    std::set<std::string> labels;
    for (const auto& role : r.roles) labels.insert(to_utf8(role.label));
    EXPECT_EQ(labels, (std::set<std::string>{"HAMLET", "OPHELIA", "KING", "QUEEN", "HORATIO"}));
}

TEST(RoleInductionDriver, IsolatedSeedIsDroppedBelowItsShare) {
    // Upper-case colon heads form the grammar; "Nurse" recurs with another shape. With ten
    // exchanges it has 2 of 22 heads (below a tenth) and is dropped; with nine, 2 of 20
    // (exactly a tenth) keeps it.
    struct Case {
        int exchanges;
        std::vector<std::string> seeds;
    } cases[] = {{10, {"ANNA", "BORIS"}}, {9, {"ANNA", "BORIS", "Nurse"}}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        for (int i = 0; i < c.exchanges; ++i) {
            // Starting each speech with its number keeps the bodies different in their first
            // characters; otherwise ANNA and BORIS would fail the seed rule on alike bodies.
            lines.push_back("ANNA: " + std::to_string(i) + " is her line.");
            lines.push_back("BORIS: " + std::to_string(i) + " is his reply.");
        }
        lines.push_back("Nurse (aside) one thing.");
        lines.push_back("Nurse (aside) another thing.");
        const auto r = induce_roles(parse(paragraphs(lines)));
        std::vector<std::string> seeds;
        for (const auto& role : r.roles) {
            if (role.tier == "seed") seeds.push_back(to_utf8(role.label));
        }
        // Seeds come ordered by count, so they are sorted by name to compare membership only.
        std::sort(seeds.begin(), seeds.end());
        EXPECT_EQ(seeds, c.seeds) << c.exchanges;
    }
}

TEST(RoleInductionDriver, CjkHeadsWithFullwidthColons) {
    const std::vector<std::string> lines = {"王子：你好吗？", "公主：我很好。", "王子：今天天气很好。", "公主：是的，我们出去吧。",
                                            "国王：你们去哪里？", "王子：去花园。"};
    const auto r = induce_roles(parse(paragraphs(lines)));
    // 国王 speaks once and is admitted by shape, as KING is in the Latin script. Chinese characters
    // have no case, so their group says "uncased" where the Latin one says "upper".
    EXPECT_EQ(roles_of(r), (std::vector<std::string>{"王子/seed/3/3", "公主/seed/2/2", "国王/shape/1/1"}));
    ASSERT_FALSE(r.grammar.empty());
    EXPECT_EQ(r.grammar[0].group(), (Group{"colon", "start", "cjk", "uncased"}));
    // Offsets count characters: 王子 ends at 2, although it takes six bytes in UTF-8.
    EXPECT_EQ(r.events[0].end, 2);  // the fullwidth colon is trimmed off
}
