/*
 * Exercises the text matchers and label finders with tables of input and expected result. The
 * first half covers the yes/no matchers for prefixes, delimiters, formatting and Word styles, plus
 * the range helpers for trimming and for cutting out asides. The second half covers the finders
 * that return Header values for inline, own-line, separate and role-name labels. Offsets are
 * half-open code point positions in the untrimmed text. A label's base is what remains once
 * bracketed asides are cut out, and base_segments says where those pieces lie. The tests share no
 * state, so their order doesn't matter.
 */
#include "app/leafmill/v11/matching.h"

#include <gtest/gtest.h>

using namespace leafmill;
using namespace leafmill::v11;

namespace {
using Spans = std::vector<TextSpan>;
TextSpan sp(std::int64_t a, std::int64_t b) { return TextSpan{a, b}; }
// Arguments run bold, italic, underline. One left out is unknown, which state_for reports as
// nullopt and not as false.
FormatState fs(std::optional<bool> b, std::optional<bool> i = std::nullopt, std::optional<bool> u = std::nullopt) {
    return FormatState{b, i, u};
}
}  // namespace

TEST(V11Matching, PrefixMatches) {
    // Rows that give no values look for the single label Q. A row ending in {} passes an empty
    // list instead of that default, and an empty list matches nothing.
    struct Case {
        std::u32string text;
        std::string separator;
        bool want;
        std::vector<std::string> values = {"Q"};
    };
    // A match needs the label, its separator and something after it that isn't blank, so "Q:  "
    // fails, yet "Q::x" passes because the second colon counts as content. Blanks before the label
    // or the separator are skipped, but a line break is not, so "Q\n: x" fails. Under NONE the
    // label has to end by itself: "Q1" and "Queen" run on, while an ideograph straight after the
    // label ends it. Labels are case-sensitive, and the separator SEMI yields false.
    const Case cases[] = {
        {U"Q: Who is there?", "COLON", true},  {U"Q : x", "COLON", true},     {U"Q\uFF1Ax", "COLON", true},
        {U"Q:", "COLON", false},               {U"Q:  ", "COLON", false},     {U"Q::x", "COLON", true},
        {U"Queen: x", "COLON", false},         {U"Q-x", "DASH", true},        {U"Q \u2014 x", "DASH", true},
        {U"Q: x", "DASH", false},              {U"Q x", "WHITESPACE", true},  {U"Q\tx", "WHITESPACE", true},
        {U"Qx", "WHITESPACE", false},          {U"Q", "WHITESPACE", false},   {U"Q   ", "WHITESPACE", false},
        {U"Queen", "NONE", false},             {U"Q1", "NONE", false},        {U"Q. x", "NONE", true},
        {U"Q x", "NONE", true},                {U"Q:x", "NONE", true},        {U"Q", "NONE", false},
        {U"\u95EE\u4EC0\u4E48", "NONE", true, {"\u95EE"}},                    {U"A\u4EC0", "NONE", true, {"A"}},
        {U"  Q: x", "COLON", true},            {U"q: x", "COLON", false},     {U"", "COLON", false},
        {U"A: x", "COLON", true, {"Q", "A"}},  {U"Q: x", "SEMI", false},      {U"Q: x", "COLON", false, {}},
        {U"Q\n: x", "COLON", false},
    };
    for (const auto& c : cases) {
        // Besides the two values, a failure prints the separator, which narrows it to a group of
        // rows and not to a single one.
        EXPECT_EQ(prefix_matches(c.text, c.values, c.separator), c.want) << c.separator;
    }
}

TEST(V11Matching, DelimiterMatches) {
    struct Custom {
        std::u32string text;
        std::string open, close;
        bool want;
    };
    // Custom delimiters are compared at the two ends of the trimmed text, so "<<a>>b>>" passes in
    // spite of the inner closer. The ends may not overlap: the single "a" can't serve as both
    // opener and closer. Nothing or a plain space between them fails, whereas a line break there
    // is enough to pass. An empty opener fails too.
    const Custom customs[] = {
        {U"*x*", "*", "*", true},       {U"**", "*", "*", false},           {U"* *", "*", "*", false},
        {U"<<a>>", "<<", ">>", true},   {U"<<a>>b>>", "<<", ">>", true},    {U"  <<a>>  ", "<<", ">>", true},
        {U"<<\n>>", "<<", ">>", true},  {U"x<<a>>", "<<", ">>", false},     {U"/a/", "", "/", false},
        {U"a", "a", "a", false},
    };
    for (const auto& c : customs) EXPECT_EQ(custom_delimiter_matches(c.text, c.open, c.close), c.want);

    using C = std::vector<std::string>;
    struct Case {
        std::u32string text;
        C classes;
        bool want;
        std::vector<DelimiterPair> custom = {};
    };
    // Built-in classes are stricter than custom pairs. One pair has to enclose the whole text, so
    // "(a)(b)" fails, while the custom pair accepts "<<a>> <<b>>" by its ends alone. Full-width
    // and ASCII forms of one class may close each other, but a parenthesis can't close a bracket.
    // Outer spaces are ignored, a trailing line break is not. "(see [1])" fails when both classes
    // are active, yet a custom "(" and ")" pair still lets it through.
    const Case cases[] = {
        {U"(aside)", {"PAREN"}, true},           {U"(aside)", {"BRACKET"}, false},
        {U"()", {"PAREN"}, false},               {U"( )", {"PAREN"}, false},
        {U"((a))", {"PAREN"}, true},             {U"(a(b)c)", {"PAREN"}, true},
        {U"(a)(b)", {"PAREN"}, false},           {U"((a)", {"PAREN"}, false},
        {U"(a))", {"PAREN"}, false},             {U"(see [1])", {"PAREN", "BRACKET"}, false},
        {U"(a\uFF09", {"PAREN"}, true},          {U"\u3010a]", {"BRACKET"}, true},
        {U"[a)", {"PAREN", "BRACKET"}, false},   {U"  (a)  ", {"PAREN"}, true},
        {U"(a)\n", {"PAREN"}, false},            {U"(a) b", {"PAREN"}, false},
        {U"{a}", {}, false},                     {U"", {"PAREN"}, false},
        {U"a", {"PAREN"}, false},                {U"<<a>>", {"PAREN"}, true, {{"<<", ">>"}}},
        {U"(see [1])", {"PAREN"}, true, {{"(", ")"}}},
        {U"<<a>> <<b>>", {}, true, {{"<<", ">>"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(delimiter_matches(c.text, c.classes, c.custom), c.want);
}

TEST(V11Matching, FormatStateAndRules) {
    const FormatState bold = fs(true);
    EXPECT_EQ(bold.state_for("bold"), true);
    EXPECT_EQ(bold.state_for("italic"), std::nullopt);
    EXPECT_EQ(bold.state_for("underline"), std::nullopt);
    // A name other than bold or italic reads the underline field here, so an unfamiliar name gives
    // that field's value and not nullopt.
    EXPECT_EQ(fs(std::nullopt, std::nullopt, false).state_for("anything"), false);
    // A state is known once bold and italic are both set, whether to true or false. Underline has
    // no say, as the third check shows by setting it with bold missing.
    EXPECT_TRUE(fs(true, false).known());
    EXPECT_FALSE(fs(true).known());
    EXPECT_FALSE(fs(std::nullopt, true, true).known());
    EXPECT_TRUE(fs(false, false).known());

    const Rule bold_rule = StyleRule{"bold"};
    const std::u32string abc = U"Ab c";
    // The facts hold a Word style name, then one state per character, then a state for the whole
    // unit. In "Ab c" index 2 is the space, so its false or unknown state is ignored, but an
    // unknown state on the letter at index 3 fails the rule.
    EXPECT_TRUE(rule_matches(bold_rule, abc, {std::nullopt, {fs(true), fs(true), fs(false), fs(true)}}));
    EXPECT_TRUE(rule_matches(bold_rule, abc, {std::nullopt, {fs(true), fs(true), fs({}), fs(true)}}));
    EXPECT_FALSE(rule_matches(bold_rule, abc, {std::nullopt, {fs(true), fs(true), fs(true), fs({})}}));
    // Three states for four characters fail, although each state given is bold: the list has to
    // cover the text.
    EXPECT_FALSE(rule_matches(bold_rule, abc, {std::nullopt, {fs(true), fs(true), fs(true)}}));
    // Blank text has no visible character to carry the style, so it fails even with bold on each
    // position.
    EXPECT_FALSE(rule_matches(bold_rule, U" \u3000\n", {std::nullopt, {fs(true), fs(true), fs(true)}}));
    EXPECT_FALSE(rule_matches(bold_rule, U"", {}));
    // With a state for the whole unit the rule can match without per-character states, even on
    // empty text. Here italic is known false and underline is unknown, and a rule on either one
    // fails.
    const RuleFacts pdf{std::nullopt, {}, fs(true, false)};
    EXPECT_TRUE(rule_matches(bold_rule, U"", pdf));
    EXPECT_FALSE(rule_matches(Rule{StyleRule{"italic"}}, U"x", pdf));
    EXPECT_FALSE(rule_matches(Rule{StyleRule{"underline"}}, U"x", pdf));
    EXPECT_FALSE(rule_matches(bold_rule, U"x"));

    // The style name is compared exactly, case included, and a unit without a style name fails.
    const Rule word = WordStyle{{"Stage"}};
    EXPECT_TRUE(rule_matches(word, U"x", {std::string("Stage")}));
    EXPECT_FALSE(rule_matches(word, U"x", {std::string("stage")}));
    EXPECT_FALSE(rule_matches(word, U"x"));
    // These two rule kinds depend on the text alone, so no facts are passed.
    EXPECT_TRUE(rule_matches(Rule{Prefix{{"ACT"}, "WHITESPACE"}}, U"ACT I"));
    EXPECT_TRUE(rule_matches(Rule{Delimiter{{"PAREN"}, {}}}, U"(exit)"));
}

TEST(V11Matching, TrimRangeAndBase) {
    using R = std::pair<std::int64_t, std::int64_t>;
    // Letters sit at 2 and 3, with a space and an ideographic space after them, so 0..6 shrinks to
    // 2..4. An all-blank range collapses to an empty one at its end, as 0..2 becomes 2..2. A line
    // break isn't trimmed, and a reversed range comes back unchanged.
    EXPECT_EQ(_trim_range(U"  ab \u3000", 0, 6), R(2, 4));
    EXPECT_EQ(_trim_range(U"  ab \u3000", 0, 2), R(2, 2));
    EXPECT_EQ(_trim_range(U"a\n ", 0, 3), R(0, 2));
    EXPECT_EQ(_trim_range(U"abcd", 3, 1), R(3, 1));

    // The aside occupies 2..5, so the whole range yields "AN" from 0..2 and "NA" from 5..7. A
    // range that cuts into the label clips the pieces to match, and one that covers just the aside
    // yields no text and no segments.
    const auto view = *bracket_aware_speaker_view(U"AN(x)NA");
    EXPECT_EQ(_base(view, 0, 7), std::make_pair(std::u32string(U"ANNA"), Spans{sp(0, 2), sp(5, 7)}));
    EXPECT_EQ(_base(view, 1, 6), std::make_pair(std::u32string(U"NN"), Spans{sp(1, 2), sp(5, 6)}));
    EXPECT_EQ(_base(view, 2, 5), std::make_pair(std::u32string(), Spans{}));
    const auto aside = *bracket_aware_speaker_view(U"ANNA (aside) ");
    // Blanks at the outer ends of the remaining text are dropped from the base and from the
    // segments alike, so the space at 4 and the one at 12 appear in neither. A range left with
    // nothing but blanks has an empty base.
    EXPECT_EQ(_base(aside, 0, 13), std::make_pair(std::u32string(U"ANNA"), Spans{sp(0, 4)}));
    EXPECT_EQ(_base(aside, 4, 13), std::make_pair(std::u32string(), Spans{}));
}

namespace {
// Embedded comes before boundary here but after it in Header, so the last two arguments swap
// places on the way in.
Header hdr(std::u32string observed, std::u32string base, std::int64_t start, std::int64_t end,
           std::optional<std::int64_t> body, Spans segments, bool embedded = false,
           std::optional<std::string> boundary = std::nullopt) {
    return Header{std::move(observed), std::move(base), start, end, body, std::move(segments), std::move(boundary),
                  embedded};
}
}  // namespace

TEST(V11Headers, InlineHeaders) {
    struct Case {
        std::u32string text;
        std::string continuation;
        bool numbered;
        std::vector<Header> want;
    };
    // The first line fills 0..20 and its line break is at 20, which puts HORATIO at 21..28 and its
    // words at 30.
    const std::u32string two = U"HAMLET: Who's there?\nHORATIO: Friends to this ground.";
    const std::u32string ghost = U"THE GHOST OF HAMLET'S FATHER, UPON THE WALL: Mark me.";
    // The label ends at the first colon outside brackets, and the body starts after the blanks
    // behind it: HAMLET is 0..6, the colon 6, the body 8. With "none" just the first line can
    // carry a head, while next_marker finds one on each line, but gives nothing for this text when
    // numbered. There next_marker also refuses "Dr." and a label with nothing on its own line. A
    // body made up of an aside alone, a body starting with two slashes, a label without letters
    // and unbalanced brackets give no head.
    const Case cases[] = {
        {U"HAMLET: To be, or not to be.", "none", false, {hdr(U"HAMLET", U"HAMLET", 0, 6, 8, {sp(0, 6)})}},
        {U"HAMLET (aside): Soft you now.", "none", false,
         {hdr(U"HAMLET (aside)", U"HAMLET", 0, 14, 16, {sp(0, 6)})}},
        {U"(aside) HAMLET: hi", "none", false, {hdr(U"(aside) HAMLET", U"HAMLET", 0, 14, 16, {sp(8, 14)})}},
        {U"LADY (aside) MACBETH: Out", "blank_separated", false,
         {hdr(U"LADY (aside) MACBETH", U"LADY  MACBETH", 0, 20, 22, {sp(0, 5), sp(12, 20)})}},
        {two, "next_marker", false,
         {hdr(U"HAMLET", U"HAMLET", 0, 6, 8, {sp(0, 6)}), hdr(U"HORATIO", U"HORATIO", 21, 28, 30, {sp(21, 28)})}},
        {two, "none", false, {hdr(U"HAMLET", U"HAMLET", 0, 6, 8, {sp(0, 6)})}},
        {two, "next_marker", true, {}},
        {U"HAMLET: Who's there?", "none", true, {hdr(U"HAMLET", U"HAMLET", 0, 6, 8, {sp(0, 6)})}},
        {U"HAMLET:\nHello", "none", false, {hdr(U"HAMLET", U"HAMLET", 0, 6, 7, {sp(0, 6)})}},
        {U"HAMLET:\nHello", "next_marker", false, {}},
        {U"Stage text\nHAMLET: hi", "none", false, {}},
        {U"NOTE: //later", "none", false, {}},
        {U"HAMLET (to Horatio: aside) speaks", "none", false, {}},
        {U"HAMLET (aside: Hello", "none", false, {}},
        {U"HAMLET: (aside)", "none", false, {}},
        {U"12: go", "none", false, {}},
        {U": hello", "none", false, {}},
        {U"Dr.: hello", "none", false, {hdr(U"Dr.", U"Dr.", 0, 3, 5, {sp(0, 3)})}},
        {U"Dr.: hello", "next_marker", false, {}},
        {ghost, "next_marker", false, {}},
        {U"\u54C8\u59C6\u96F7\u7279\uFF1A\u751F\u5B58", "none", false,
         {hdr(U"\u54C8\u59C6\u96F7\u7279", U"\u54C8\u59C6\u96F7\u7279", 0, 4, 5, {sp(0, 4)})}},
        {U"\u54C8\u59C6\u96F7\u7279\uFF08\u65C1\u767D\uFF09\uFF1A\u751F\u5B58", "none", false,
         {hdr(U"\u54C8\u59C6\u96F7\u7279\uFF08\u65C1\u767D\uFF09", U"\u54C8\u59C6\u96F7\u7279", 0, 8, 9, {sp(0, 4)})}},
        {U"HAMLET (aside]: x", "none", false, {}},
        {U"HAMLET:\tgo", "none", false, {hdr(U"HAMLET", U"HAMLET", 0, 6, 8, {sp(0, 6)})}},
        {U"", "next_marker", false, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_headers(c.text, c.continuation, c.numbered), c.want);
    // The same text that next_marker refuses is accepted under "none", with a base of 43
    // characters, comma included.
    const auto long_label = inline_headers(ghost, "none");
    // An ASSERT is needed because the next line indexes the vector and must not run when it is
    // empty.
    ASSERT_EQ(long_label.size(), 1u);
    EXPECT_EQ(long_label[0].base.size(), 43u);
    // Forty characters still pass under next_marker.
    const std::u32string forty = std::u32string(40, U'A') + U": x";
    EXPECT_EQ(inline_headers(forty, "next_marker").size(), 1u);
}

TEST(V11Headers, LineHead) {
    struct Case {
        std::u32string text;
        bool numbered;
        std::optional<Header> want;
    };
    // The first line that isn't blank has to be an all-capitals label without punctuation such as
    // a full stop, colon or slash, and 41 characters are too many. The body starts after its line
    // break, past trailing spaces: in "HAMLET  \nWords" the label ends at 6 and the body starts at
    // 9. A label alone in the text gives a head with no body and embedded false. A single break
    // with nothing or spaces after it gives no head, whereas a second break does count as a body.
    // Numbered text gives none.
    const Case cases[] = {
        {U"HAMLET\nTo be, or not to be.", false, hdr(U"HAMLET", U"HAMLET", 0, 6, 7, {sp(0, 6)}, true)},
        {U"  \nHAMLET (aside)\nWords", false, hdr(U"HAMLET (aside)", U"HAMLET", 3, 17, 18, {sp(3, 9)}, true)},
        {U"LADY (aside) MACBETH\nOut", false,
         hdr(U"LADY (aside) MACBETH", U"LADY  MACBETH", 0, 20, 21, {sp(0, 5), sp(12, 20)}, true)},
        {U"HAMLET  \nWords", false, hdr(U"HAMLET", U"HAMLET", 0, 6, 9, {sp(0, 6)}, true)},
        {U"HAMLET", false, hdr(U"HAMLET", U"HAMLET", 0, 6, std::nullopt, {sp(0, 6)}, false)},
        {U"HAMLET\n", false, std::nullopt},
        {U"HAMLET\n  ", false, std::nullopt},
        {U"HAMLET\n\n", false, hdr(U"HAMLET", U"HAMLET", 0, 6, 7, {sp(0, 6)}, true)},
        {U"Hamlet\nWords", false, std::nullopt},
        {U"HAMLET.\nWords", false, std::nullopt},
        {U"HAMLET:\nWords", false, std::nullopt},
        {U"AC/DC\nWords", false, std::nullopt},
        {U"1984\nWords", false, std::nullopt},
        {std::u32string(41, U'A') + U"\nWords", false, std::nullopt},
        {U"", false, std::nullopt},
        {U"\n \n", false, std::nullopt},
        {U"HAMLET\nWords", true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(line_head(c.text, c.numbered), c.want);
}

TEST(V11Headers, SeparateAndSeparateColon) {
    struct Case {
        std::u32string text;
        std::optional<Header> want;
    };
    // Both finders treat the whole text as a label, so an expected head has no body start, and
    // embedded stays false.
    auto h = [](std::u32string o, std::u32string b, std::int64_t s, std::int64_t e, Spans segs) {
        return std::optional<Header>(hdr(std::move(o), std::move(b), s, e, std::nullopt, std::move(segs)));
    };
    // This finder is lenient about content: a trailing colon, "1." and a leading U+FEFF stay in
    // the label, though U+FEFF alone is refused. Something has to remain outside the brackets, and
    // those have to balance with matching kinds. A line break is accepted inside an aside but not
    // outside. In "HAM (x) LET" both spaces around the aside survive, hence the two spaces in the
    // base.
    const Case separate[] = {
        {U"HAMLET", h(U"HAMLET", U"HAMLET", 0, 6, {sp(0, 6)})},
        {U"\tHAMLET ", h(U"HAMLET", U"HAMLET", 1, 7, {sp(1, 7)})},
        {U"HAMLET (aside)", h(U"HAMLET (aside)", U"HAMLET", 0, 14, {sp(0, 6)})},
        {U"(aside) HAMLET", h(U"(aside) HAMLET", U"HAMLET", 0, 14, {sp(8, 14)})},
        {U"HAM (x) LET", h(U"HAM (x) LET", U"HAM  LET", 0, 11, {sp(0, 4), sp(7, 11)})},
        {U"HAMLET (to\nHoratio)", h(U"HAMLET (to\nHoratio)", U"HAMLET", 0, 19, {sp(0, 6)})},
        {U"HAMLET:", h(U"HAMLET:", U"HAMLET:", 0, 7, {sp(0, 7)})},
        {U"1.", h(U"1.", U"1.", 0, 2, {sp(0, 2)})},
        {U"\uFEFFHAMLET", h(U"\uFEFFHAMLET", U"\uFEFFHAMLET", 0, 7, {sp(0, 7)})},
        {U"HAMLET \uFF08aside)", h(U"HAMLET \uFF08aside)", U"HAMLET", 0, 14, {sp(0, 6)})},
        {U"", std::nullopt},          {U"   ", std::nullopt},            {U"(aside)", std::nullopt},
        {U"\uFEFF", std::nullopt},    {U"\uFEFF\u2003", std::nullopt},   {U"HAMLET (aside", std::nullopt},
        {U"HAMLET)", std::nullopt},   {U"HAMLET (aside]", std::nullopt}, {U"HAM\nLET", std::nullopt},
        {U"HAMLET\n", std::nullopt},
    };
    for (const auto& c : separate) EXPECT_EQ(separate_header(c.text), c.want);

    // Here a colon outside brackets has to end the text apart from spaces, and it isn't part of
    // the label. "HAMLET (to: Horatio):" passes because its first colon is inside the aside. The
    // label is held to 40 characters, needs a letter, and may not contain a comma or question
    // mark. Unlike the finder above, this one refuses a line separator within the aside.
    const Case colon[] = {
        {U"HAMLET:", h(U"HAMLET", U"HAMLET", 0, 6, {sp(0, 6)})},
        {U"HAMLET\uFF1A", h(U"HAMLET", U"HAMLET", 0, 6, {sp(0, 6)})},
        {U"  HAMLET :  ", h(U"HAMLET", U"HAMLET", 2, 8, {sp(2, 8)})},
        {U"HAMLET (aside):", h(U"HAMLET (aside)", U"HAMLET", 0, 14, {sp(0, 6)})},
        {U"HAMLET (to: Horatio):", h(U"HAMLET (to: Horatio)", U"HAMLET", 0, 20, {sp(0, 6)})},
        {U"2ND CITIZEN:", h(U"2ND CITIZEN", U"2ND CITIZEN", 0, 11, {sp(0, 11)})},
        {std::u32string(40, U'A') + U":", h(std::u32string(40, U'A'), std::u32string(40, U'A'), 0, 40, {sp(0, 40)})},
        {std::u32string(41, U'A') + U":", std::nullopt},
        {U"HAMLET", std::nullopt},     {U"HAMLET (to: Horatio)", std::nullopt}, {U"HAMLET: To be", std::nullopt},
        {U"HAMLET: (aside)", std::nullopt}, {U"HAMLET: :", std::nullopt},   {U"HAMLET:\n", std::nullopt},
        {U"HAMLET (to\u2028Horatio):", std::nullopt}, {U":", std::nullopt}, {U"(HAMLET):", std::nullopt},
        {U"1:", std::nullopt},         {U"JOHN SMITH, JR.:", std::nullopt},      {U"WHO?:", std::nullopt},
        {U"HAMLET (aside:", std::nullopt},
    };
    for (const auto& c : colon) EXPECT_EQ(separate_colon_header(c.text), c.want);
}

TEST(V11Headers, RoleNameHeads) {
    auto names = [](std::vector<std::pair<std::string, std::vector<std::string>>> list) {
        std::vector<RoleName> out;
        for (auto& [label, boundaries] : list) out.push_back(RoleName{label, boundaries});
        return out;
    };
    // Both optionals are dereferenced unchecked, so a head returned for these cases has to carry a
    // body start and a boundary name.
    auto heads = [](const std::vector<Header>& hs) {
        std::vector<std::tuple<std::u32string, std::int64_t, std::int64_t, std::int64_t, std::string>> out;
        for (const auto& h : hs) out.emplace_back(h.observed_label, h.start, h.end, *h.body_start, *h.boundary);
        return out;
    };
    using T = std::vector<std::tuple<std::u32string, std::int64_t, std::int64_t, std::int64_t, std::string>>;
    // With both names allowed, each line opens its own head. The first line and its break take 15
    // code points, so BORIS is 15..20 and the body starts at 22.
    const auto ab = names({{"ANNA", {"colon"}}, {"BORIS", {"colon"}}});
    const auto two = role_name_heads(U"ANNA: Come in.\nBORIS: Thank you.", ab);
    EXPECT_EQ(heads(two), (T{{U"ANNA", 0, 4, 6, "colon"}, {U"BORIS", 15, 20, 22, "colon"}}));
    EXPECT_EQ(two[0].base, U"ANNA");
    EXPECT_EQ(two[1].base_segments, (Spans{sp(15, 20)}));
    EXPECT_FALSE(two[0].embedded);

    struct Case {
        std::u32string text;
        std::vector<RoleName> names;
        T want;
    };
    const auto anna = [&](std::vector<std::string> b) { return names({{"ANNA", b}}); };
    // A name counts only when one of its listed boundaries follows, and that boundary is reported.
    // Case_change needs a capitals label and a body that isn't in capitals. "BORIS K" can't stop
    // inside "Karl", so BORIS wins by its own boundary. Line_end skips blank lines and
    // indentation, giving 8 in the fourth row, and also accepts the end of the text. An aside
    // before or after the name joins the label. A second head in the same line is found after an
    // ideographic full stop, not after "Hi. ".
    const Case cases[] = {
        {U"ANNA : Come in.", anna({"colon"}), {{U"ANNA", 0, 4, 7, "colon"}}},
        {U"  ANNA:Come in.", anna({"colon"}), {{U"ANNA", 2, 6, 7, "colon"}}},
        {U"ANNA: ", anna({"colon"}), {{U"ANNA", 0, 4, 6, "colon"}}},
        {U"ANNA\n\n  Come in.", anna({"line_end"}), {{U"ANNA", 0, 4, 8, "line_end"}}},
        {U"ANNA", anna({"line_end"}), {{U"ANNA", 0, 4, 4, "line_end"}}},
        {U"ANNA Come in.", anna({"case_change"}), {{U"ANNA", 0, 4, 5, "case_change"}}},
        {U"ANNA COME IN.", anna({"case_change"}), {}},
        {U"Anna come in.", names({{"Anna", {"case_change"}}}), {}},
        {U"ANNABEL: Hi.", anna({"colon"}), {}},
        {U"ANNA MARIA: Hello.", names({{"ANNA", {"colon"}}, {"ANNA MARIA", {"colon"}}}),
         {{U"ANNA MARIA", 0, 10, 12, "colon"}}},
        {U"BORIS Karl: Hello.", names({{"BORIS K", {"colon"}}, {"BORIS", {"case_change"}}}),
         {{U"BORIS", 0, 5, 6, "case_change"}}},
        {U"(aside) ANNA: Come in.", anna({"colon"}), {{U"(aside) ANNA", 0, 12, 14, "colon"}}},
        {U"ANNA (aside) Come in.", anna({"annotation"}), {{U"ANNA (aside)", 0, 12, 13, "annotation"}}},
        {U"ANNA (aside): Come in.", anna({"annotation"}), {}},
        {U"ANNA (aside): Come in.", anna({"annotation", "colon"}), {{U"ANNA (aside)", 0, 12, 14, "colon"}}},
        {U"ANNA (aside)\nCome in.", anna({"annotation", "line_end"}), {{U"ANNA (aside)", 0, 12, 13, "line_end"}}},
        {U"\u5B89\u5A1C\uFF1A\u8BF7\u8FDB\u3002ANNA: Come in.",
         names({{"\u5B89\u5A1C", {"colon"}}, {"ANNA", {"colon"}}}),
         {{U"\u5B89\u5A1C", 0, 2, 3, "colon"}, {U"ANNA", 6, 10, 12, "colon"}}},
        {U"\u8BF7\u8FDB ANNA Come in.", anna({"case_change", "colon"}), {}},
        {U"ANNA: Hi. BORIS: Hello.", ab, {{U"ANNA", 0, 4, 6, "colon"}}},
        {U"ANNA (aside: Come in.", anna({"colon"}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(heads(role_name_heads(c.text, c.names)), c.want);
    // Numbered text yields no role heads, even where the name and colon would match.
    EXPECT_TRUE(role_name_heads(U"ANNA: x", ab, true).empty());
    const auto aside = role_name_heads(U"(aside) ANNA: Come in.", anna({"colon"}));
    EXPECT_EQ(aside[0].base, U"ANNA");
    EXPECT_EQ(aside[0].base_segments, (Spans{sp(8, 12)}));

    // Format change: bold, not italic label; plain body.
    const std::u32string text = U"ANNA Come in.";
    // One state per code point, indexed like the text: 0..4 is the label, 4 the space and 5 the
    // first letter of the body.
    std::vector<FormatState> formatting(text.size(), fs(false, false));
    for (int i = 0; i < 4; ++i) formatting[static_cast<std::size_t>(i)] = fs(true, false);
    const auto fmt = anna({"format_change"});
    EXPECT_EQ(heads(role_name_heads(text, fmt, false, formatting)), (T{{U"ANNA", 0, 4, 5, "format_change"}}));
    // Without formatting there is nothing to compare, so the same text gives no head.
    EXPECT_TRUE(role_name_heads(text, fmt).empty());
    // Making bold unknown on the first body letter is enough to refuse the head: the change has to
    // be between two known states.
    auto unknown = formatting;
    unknown[5] = fs(std::nullopt, false);
    EXPECT_TRUE(role_name_heads(text, fmt, false, unknown).empty());
    // With no space between them, the format change itself separates name and body, so the head
    // ends and the body starts at 4. The colon is listed first but absent, and the next boundary
    // is used.
    const std::u32string glued = U"ANNACome in.";
    std::vector<FormatState> glued_fmt(glued.size(), fs(false, false));
    for (int i = 0; i < 4; ++i) glued_fmt[static_cast<std::size_t>(i)] = fs(true, false);
    EXPECT_EQ(heads(role_name_heads(glued, anna({"colon", "format_change"}), false, glued_fmt)),
              (T{{U"ANNA", 0, 4, 4, "format_change"}}));
}
