/*
 * Pins down how role induction reads the context around a candidate label, and how it groups
 * candidates into a grammar. Each test builds paragraph texts with matching line facts, makes
 * candidates by hand as spans over those lines, and passes both to the helper under test. The
 * later tests go through an induction run, which turns a candidate into a shape of boundary,
 * anchor, script, case and format; neighbour checks and grammar fitting compare those shapes. A
 * run keeps seeing the fold set it was given, so that set has to outlive it and may be filled
 * after construction.
 */
#include "app/leafmill/docx/role_induction.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using namespace leafmill::docx::role_induction;
using leafmill::text::to_u32;
using leafmill::text::to_utf8;

namespace {

// One paragraph per line, so the line fact spans its whole paragraph.
struct Lines {
    Texts texts;
    std::vector<LineFact> facts;
    void add(const std::u32string& t, std::int64_t sequence = 0, std::vector<FormatRun> formats = {}) {
        // Taken before the push, so the first line gets 0 and the ordinal is both the key in texts
        // and the index in facts.
        const auto ordinal = static_cast<std::int64_t>(facts.size());
        texts[ordinal] = t;
        // Offsets count code points because the text is UTF-32: "BOB" spans 0 to 3, with the end
        // exclusive.
        facts.push_back(LineFact{"p" + std::to_string(ordinal), ordinal, 0, 0, static_cast<std::int64_t>(t.size()),
                                 sequence, false, false, false, std::nullopt, {}, std::move(formats), {}});
    }
};

Candidate cand(std::int64_t line, std::int64_t start, std::int64_t end, const std::u32string& label,
                std::set<std::string> boundaries, std::string anchor = "start") {
    // The same number fills both leading position fields, which works only because Lines puts one
    // line in each paragraph.
    return Candidate{line, line, start, end, label, std::move(boundaries), std::move(anchor)};
}

}  // namespace

TEST(RoleInductionContext, FormatOfSpan) {
    // The four runs touch end to start and cover 0 to 20. Between them they give bold as true,
    // false and unset, so each query below can pick a settled, conflicting or unknown mix.
    const LineFact f{"p", 0, 0, 0, 20, 0, false, false, false, std::nullopt, {},
                     {{0, 5, true, true}, {5, 10, true, false}, {10, 15, false, std::nullopt}, {15, 20, std::nullopt, std::nullopt}},
                     {}};
    struct Case {
        std::int64_t start, end;
        Flag bold, italic;
    } cases[] = {
        {30, 40, std::nullopt, std::nullopt},  // nothing covers
        {0, 10, true, std::nullopt},           // italic differs
        {15, 20, std::nullopt, std::nullopt},  // bold unsettled everywhere
        {10, 15, false, std::nullopt},         // the run ending at 10 does not cover
        {5, 15, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_format(f, c.start, c.end), (Format{c.bold, c.italic})) << c.start << "-" << c.end;
    }
}

// A candidate may carry several boundary kinds, but a shape holds one, so the more specific kind
// has to win over "eol" and "case". An empty set has no answer and throws.
TEST(RoleInductionContext, BoundaryPrecedence) {
    struct Case {
        std::set<std::string> kinds;
        const char* boundary;
    } cases[] = {{{"eol", "colon"}, "colon"}, {{"case", "flip"}, "flip"}, {{"eol", "bracket"}, "bracket"}, {{"eol"}, "eol"}};
    for (const auto& c : cases) EXPECT_EQ(_boundary(cand(0, 0, 1, U"AB", c.kinds)), c.boundary);
    EXPECT_THROW(_boundary(cand(0, 0, 1, U"AB", {})), std::invalid_argument);
}

TEST(RoleInductionContext, RestAndBody) {
    Lines l;
    l.add(U"ALICE :,\tGood night:");  // 0
    l.add(U"BOB");                     // 1
    l.add(U": Hello.");                // 2, same sequence
    l.add(U"CAROL");                   // 3
    l.add(U"row", 1);                  // 4, another sequence
    l.add(U"DAVE", 1);                 // 5, last line
    // Starting at 5, right after "ALICE", the skip eats the space, colon, comma and tab and then
    // stops, so the colon that ends "night:" survives.
    EXPECT_EQ(_rest(l.texts, l.facts[0], 5), U"Good night:");
    EXPECT_EQ(_body(l.texts, l.facts, cand(0, 0, 5, U"ALICE", {"colon"})), U"Good night:");
    // The label fills its line, so the body comes from the next line of the same sequence. That
    // line is taken whole: its leading colon stays, unlike separators that follow a label on its
    // own line.
    EXPECT_EQ(_body(l.texts, l.facts, cand(1, 0, 3, U"BOB", {"eol"})), U": Hello.");
    EXPECT_EQ(_follow(l.texts, l.facts, cand(1, 0, 3, U"BOB", {"eol"})), U": Hello.");
    EXPECT_EQ(_body(l.texts, l.facts, cand(3, 0, 5, U"CAROL", {"eol"})), U"");
    EXPECT_EQ(_body(l.texts, l.facts, cand(5, 0, 4, U"DAVE", {"eol"})), U"");

    // Two lines of one paragraph: the rest stops at the line's end.
    Texts texts{{0, U"ANNA: hi\nBORIS: yo"}};
    // The first line is 0 to 8 and the newline sits at offset 8, so the second line runs from 9 to
    // 18. Reading to the paragraph's end instead would pull "BORIS: yo" into the rest.
    std::vector<LineFact> facts = {
        LineFact{"p", 0, 0, 0, 8, 0, false, false, false, std::nullopt, {}, {}, {}},
        LineFact{"p", 0, 1, 9, 18, 0, false, false, false, std::nullopt, {}, {}, {}}};
    EXPECT_EQ(_rest(texts, facts[0], 4), U"hi");
}

// A follow line is foreign only when its letters are all in another script than the label. "12 34"
// has no letters to judge by and "Yes 好" shares Latin with the label, so neither counts. The label
// must also have "eol" as its sole boundary; adding "case" turns the same pair down.
TEST(RoleInductionContext, ForeignFollow) {
    Lines l;
    l.add(U"HAMLET");
    l.add(U"生存还是毁灭");
    l.add(U"OPHELIA");
    l.add(U"My lord");
    l.add(U"KING");
    l.add(U"12 34");
    l.add(U"QUEEN");
    l.add(U"Yes 好");
    EXPECT_TRUE(_foreign_follow(l.texts, l.facts, cand(0, 0, 6, U"HAMLET", {"eol"})));
    EXPECT_FALSE(_foreign_follow(l.texts, l.facts, cand(0, 0, 6, U"HAMLET", {"eol", "case"})));
    EXPECT_FALSE(_foreign_follow(l.texts, l.facts, cand(2, 0, 7, U"OPHELIA", {"eol"})));
    EXPECT_FALSE(_foreign_follow(l.texts, l.facts, cand(4, 0, 4, U"KING", {"eol"})));
    EXPECT_FALSE(_foreign_follow(l.texts, l.facts, cand(6, 0, 5, U"QUEEN", {"eol"})));
}

TEST(RoleInductionContext, QuotedLines) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::u32string, std::int64_t>> lines;  // text, sequence
        std::set<std::int64_t> starts;
        std::set<std::int64_t> quoted;
    } cases[] = {
        {"open then close", {{U"a \u201C", 0}, {U"b", 0}, {U"c \u201D", 0}, {U"d", 0}}, {}, {1, 2}},
        {"a seed head resets", {{U"a \u201C", 0}, {U"b", 0}, {U"c \u201D", 0}, {U"d", 0}}, {1}, {}},
        {"a new sequence resets", {{U"a \u201C", 0}, {U"b", 1}}, {}, {}},
        {"nested", {{U"\u300C\u300C", 0}, {U"\u300D", 0}, {U"x", 0}}, {}, {1, 2}},
        {"net per line", {{U"\u300D\u300C", 0}, {U"x", 0}}, {}, {}},
        {"ascii quotes never count", {{U"\"a", 0}, {U"b", 0}}, {}, {}},
    };
    for (const auto& c : cases) {
        Lines l;
        for (const auto& [t, s] : c.lines) l.add(t, s);
        EXPECT_EQ(_quoted_lines(l.texts, l.facts, c.starts), c.quoted) << c.name;
    }
}

// A record line needs a second colon at most 30 places after the first, with text between them in
// the label's script. With "NAME" the first colon is at offset 4; 29 letters put the next at 34,
// which is 30 away and accepted, and one more letter makes it 31.
TEST(RoleInductionContext, RecordLine) {
    const std::u32string letters29(29, U'a');
    struct Case {
        const char* name;
        std::u32string label;
        std::u32string after;
        bool record;
    } cases[] = {
        {"two fields", U"NAME", U": A: B", true},
        {"30 apart", U"NAME", U":" + letters29 + U":", true},
        {"31 apart", U"NAME", U":" + letters29 + U"a:", false},
        {"one colon", U"NAME", U": hello", false},
        {"cjk label, latin piece", U"名字", U"：abc：x", false},
        {"cjk label, cjk piece", U"时间", U"： 地点：客厅", true},
        {"time record", U"NAME", U": Time: 8 pm", true},
    };
    for (const auto& c : cases) {
        Lines l;
        l.add(c.label + c.after);
        const auto n = static_cast<std::int64_t>(c.label.size());
        EXPECT_EQ(_record_line(l.texts, l.facts[0], cand(0, 0, n, c.label, {"colon"})), c.record) << c.name;
    }
}

TEST(RoleInductionContext, ShortRun) {
    Lines l;
    for (int i = 0; i < 5; ++i) l.add(U"王子");
    std::set<Text> folds;
    const InductionRun run(l.facts, POLICY, folds);
    // Captures the run by reference, so it must not outlive it. Format is read from that run's
    // facts, which is why each fixture below builds its own run and shape function.
    const ShapeOf shape = [&run](const Candidate& c) { return run.shape(c); };
    const auto c = cand(2, 0, 2, U"王子", {"eol"});
    EXPECT_TRUE(_short_run({c, cand(1, 0, 2, U"李尔", {"eol"})}, c, shape));
    EXPECT_FALSE(_short_run({c, cand(0, 0, 2, U"李尔", {"eol"})}, c, shape));           // two lines away
    EXPECT_FALSE(_short_run({c, cand(3, 0, 2, U"李尔", {"eol", "colon"})}, c, shape));  // not stand-alone
    EXPECT_FALSE(_short_run({c}, c, shape));                                             // never its own neighbour

    Lines latin;
    latin.add(U"KING");
    latin.add(U"LEAR");
    const InductionRun run2(latin.facts, POLICY, folds);
    const ShapeOf shape2 = [&run2](const Candidate& x) { return run2.shape(x); };
    const auto k = cand(0, 0, 4, U"KING", {"eol"});
    EXPECT_FALSE(_short_run({k, cand(1, 0, 4, U"LEAR", {"eol"})}, k, shape2));  // case "upper"

    // A neighbour that differs only in bold still counts.
    Lines fmt;
    fmt.add(U"王子", 0, {{0, 2, true, false}});
    fmt.add(U"李尔", 0, {{0, 2, false, false}});
    const InductionRun run3(fmt.facts, POLICY, folds);
    const ShapeOf shape3 = [&run3](const Candidate& x) { return run3.shape(x); };
    const auto p = cand(0, 0, 2, U"王子", {"eol"});
    EXPECT_TRUE(_short_run({p, cand(1, 0, 2, U"李尔", {"eol"})}, p, shape3));
}

// A group is keyed by boundary, anchor, script and case, and needs at least two distinct labels.
// Its format is kept when all members agree and dropped when they don't, after which any format
// fits.
TEST(RoleInductionGrammar, GroupsAndFit) {
    Lines l;
    l.add(U"ANNA: hi", 0, {{0, 8, true, false}});
    l.add(U"BORIS: yo", 0, {{0, 9, true, false}});
    l.add(U"ANNA: again", 0, {{0, 11, false, false}});
    l.add(U"Anna: x", 0, {{0, 7, true, false}});
    l.add(U"ANNA", 0, {{0, 4, true, false}});
    std::set<Text> folds;
    const InductionRun run(l.facts, POLICY, folds);
    const auto anna = cand(0, 0, 4, U"ANNA", {"colon"});
    const auto boris = cand(1, 0, 5, U"BORIS", {"colon"});
    const auto plain = cand(2, 0, 4, U"ANNA", {"colon"});
    const Group upper{"colon", "start", "alpha", "upper"};

    EXPECT_TRUE(run.grammar_groups({}).empty());
    EXPECT_FALSE(run.in_grammar({}, run.shape(anna)));
    // One label alone never makes a group.
    EXPECT_TRUE(run.grammar_groups({anna, plain}).empty());

    const Grammar g = run.grammar_groups({anna, boris});
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].first, upper);
    // Both labels are bold and not italic, so the group demands exactly that. The outer optional
    // being set is what makes format a requirement.
    EXPECT_EQ(g[0].second, (std::optional<Format>(Format{true, false})));
    EXPECT_FALSE(run.in_grammar(g, run.shape(plain)));  // format differs

    const Grammar mixed = run.grammar_groups({anna, boris, plain});
    ASSERT_EQ(mixed.size(), 1u);
    // The plain "ANNA" is not bold, so the members disagree and the requirement goes away, letting
    // the shape rejected above fit.
    EXPECT_FALSE(mixed[0].second.has_value());
    EXPECT_TRUE(run.in_grammar(mixed, run.shape(plain)));

    // Case-only difference fits only through a seed fold, and never at line end.
    const auto first_upper = cand(3, 0, 4, U"Anna", {"colon"});
    EXPECT_FALSE(run.in_grammar(g, run.shape(first_upper), U"Anna"));
    // The run was built while this set was empty, yet the next check sees the new entry. "ANNA"
    // and "Anna" fold to the same text, which lets the case mismatch pass.
    folds.insert(_fold(U"ANNA"));
    EXPECT_TRUE(run.in_grammar(g, run.shape(first_upper), U"Anna"));
    EXPECT_FALSE(run.in_grammar(g, run.shape(first_upper)));  // default label
    // This group has no format requirement and the fold is already seeded, so only the "eol"
    // boundary can cause the rejection.
    const Grammar eol_grammar = {{Group{"eol", "start", "alpha", "upper"}, std::nullopt}};
    EXPECT_FALSE(run.in_grammar(eol_grammar, Shape{"eol", "start", "alpha", "first_upper", true, false}, U"Anna"));
    // Anchor or script differing never fits by the fold.
    EXPECT_FALSE(run.in_grammar(g, Shape{"colon", "run", "alpha", "first_upper", true, false}, U"Anna"));
    EXPECT_FALSE(run.in_grammar(g, Shape{"colon", "start", "mixed", "first_upper", true, false}, U"Anna"));
}
