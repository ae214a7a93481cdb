/*
 * Exercises dialogue extraction from its smallest text helpers up to whole scripts. The helpers
 * normalise spaces, strip bracketed asides and cut a speech into runs; each run is then labelled A
 * or B by its script, and undecided runs take a label from their neighbours. Extraction finds
 * speaker labels through the role mappings and files the runs as cues per side, while the mixing
 * check looks for the wrong script within a side. The underscore helpers are called directly, so a
 * failure points to one stage. Log lines are compared as whole strings and belong to the tested
 * behaviour.
 */
#include "app/leafmill/bilingual/dialogue_extractor.h"

#include "app/leafmill/log.h"
#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace leafmill;
using namespace leafmill::bilingual;

namespace {

// Collects log messages for as long as it is in scope. The sink holds a pointer to this object, so
// the destructor must unset it before the list goes away. The list has no lock, which suits code
// that logs from the test's own thread.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        log::set_sink([this](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
    }
    ~LogCapture() { log::set_sink(nullptr); }
    bool has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
};

using Pairs = std::vector<std::pair<std::string, std::u32string>>;
using Labels = std::vector<std::string>;

// Uses each label as both the label and the status of a pair, the input form that
// _resolve_unknown_by_context takes.
std::vector<std::pair<std::string, std::string>> undecided(const std::vector<std::string>& labels) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& l : labels) out.emplace_back(l, l);
    return out;
}

}  // namespace

TEST(ScriptRuns, NormalisationAndBrackets) {
    EXPECT_EQ(_norm_ws(U""), U"");
    // No-break spaces count as spaces and a run of them becomes one plain space, while a
    // zero-width space disappears. A lone tab stays, but a run of blanks that contains a tab
    // shrinks to one space. Line breaks and the single spaces beside them are kept.
    EXPECT_EQ(_norm_ws(U"a\u00A0\u00A0b"), U"a b");
    EXPECT_EQ(_norm_ws(U"a\u200Bb"), U"ab");
    EXPECT_EQ(_norm_ws(U"a\tb"), U"a\tb");
    EXPECT_EQ(_norm_ws(U" a \n\n b "), U" a \n\n b ");
    EXPECT_EQ(_norm_ws(U"a \t b"), U"a b");
    EXPECT_EQ(_esc(U"a.b (c)-d 你"), U"a\\.b\\ \\(c\\)\\-d\\ 你");
    EXPECT_EQ(_esc(U""), U"");
    EXPECT_EQ(_strip_brackets(U""), U"");
    // Removing the aside takes the inner pair with it, and the two spaces left around the gap then
    // merge into one.
    EXPECT_EQ(_strip_brackets(U"x (a (b) c) y"), U"x y");
    EXPECT_EQ(_strip_brackets(U"x （a (b) c） y"), U"x y");
    // An opening bracket without a partner leaves the text as it was, and a half-width opening is
    // not closed by a full-width bracket. Otherwise one stray bracket could swallow the rest of a
    // speech.
    EXPECT_EQ(_strip_brackets(U"open (never closed"), U"open (never closed");
    EXPECT_EQ(_strip_brackets(U"a (mixed） b"), U"a (mixed） b");
    EXPECT_EQ(_strip_brackets(U"a\n\nb"), U"a b");
    EXPECT_EQ(_strip_brackets(U"   "), U"");
    EXPECT_EQ(_strip_brackets(U" \t\n "), U"");
}

TEST(ScriptRuns, CountsAndRatios) {
    EXPECT_EQ(_cjk_ratio(U""), 0.0);
    // Two ideographs out of three characters. In the next case the space counts towards the length
    // too, so the ratio is 2 / 4.
    EXPECT_DOUBLE_EQ(_cjk_ratio(U"你好!"), 2.0 / 3.0);
    EXPECT_EQ(_cjk_ratio(U"你好 !"), 0.5);
    // The three counted letters are ß, é and ő. Greek and Cyrillic letters are not Latin, and the
    // signs × and ÷ are left out although their code points lie among the accented Latin letters.
    EXPECT_EQ(_count_latin_letters(U"ßéőαж×÷"), 3);
    // The accepted block runs from U+4E00, which is 一, to U+9FFF inclusive. The extension block
    // that starts at U+3400 lies outside.
    EXPECT_TRUE(_is_cjk(U'一'));
    EXPECT_TRUE(_is_cjk(U'\u9FFF'));
    EXPECT_FALSE(_is_cjk(U'\u3400'));
    // Codes match in either case but must match whole: a region suffix or a leading space makes
    // the test fail.
    for (const char* code : {"zh", "ja", "ko", "ZH", "Ja", "kO"}) EXPECT_TRUE(_is_cjk_lang(std::string(code))) << code;
    for (const char* code : {"zh-CN", " zh", "", "fr"}) EXPECT_FALSE(_is_cjk_lang(std::string(code))) << code;
    EXPECT_EQ(_opposite_label("A"), "B");
    EXPECT_EQ(_opposite_label("B"), "A");
    EXPECT_EQ(_opposite_label(""), "A");
    EXPECT_EQ(_single_script_line(U""), std::nullopt);
    EXPECT_EQ(_single_script_line(U"a你"), std::nullopt);
    EXPECT_EQ(_single_script_line(U"你a"), std::nullopt);
    // "FR" here means one script that is not CJK, so Cyrillic gets it as well, and so does the
    // iteration mark U+3005. Kana gets "ZH", although the ideograph test does not cover it.
    EXPECT_EQ(_single_script_line(U"Привет мир"), "FR");
    EXPECT_EQ(_single_script_line(U"\u3005"), "FR");
    EXPECT_EQ(_single_script_line(U"かな"), "ZH");
}

TEST(ScriptRuns, PlainSplitter) {
    EXPECT_TRUE(split_runs_by_script(U"").empty());
    EXPECT_TRUE(split_runs_by_script(U" \t\n \r\n").empty());
    const std::vector<std::u32string> ab{U"a", U"b"};
    EXPECT_EQ(split_runs_by_script(U"a\r\nb"), ab);
    EXPECT_EQ(split_runs_by_script(U"a\nb"), ab);
    EXPECT_EQ(split_runs_by_script(U"a\n\n  \nb"), ab);
    // A carriage return on its own does not end a line; it does so together with the line feed
    // that follows it.
    EXPECT_EQ(split_runs_by_script(U"a\rb"), std::vector<std::u32string>{U"a\rb"});
    // The minimum length drops "ab" (2 < 3) and keeps "abc". A minimum of 0 drops neither.
    EXPECT_EQ(split_runs_by_script(U"ab\nabc", 3), std::vector<std::u32string>{U"abc"});
    EXPECT_EQ(split_runs_by_script(U"ab\nabc", 0).size(), 2u);
    // Lines are the unit of cutting, so two scripts on one line stay together.
    EXPECT_EQ(split_runs_by_script(U"你好 Hello"), std::vector<std::u32string>{U"你好 Hello"});
}

TEST(ScriptRuns, LegacySplitter) {
    struct Case {
        const char* name;
        std::u32string text;
        // Shortest stretch, in characters, that is kept.
        std::int64_t min_keep;
        // True labels lines by the letters they contain, false by their share of ideographs.
        bool letters;
        Pairs expected;
    };
    // The 0.3 limit is inclusive: 3 ideographs in 10 characters give ZH. A leading line break
    // makes that 3 in 11, about 0.27, and the label turns to FR although the break is gone from
    // the result. A dropped short stretch still separates its neighbours, so the two ZH stretches
    // around "a" are not merged. Lines with both scripts fall back to the ratio: 2 of 5 gives ZH,
    // 2 of 8 gives FR.
    const Case cases[] = {
        {"empty", U"", 1, false, {}},
        {"blank", U" \n\t\n", 1, false, {}},
        {"merge by label", U"你好\n世界\nHello\nWorld", 1, false, {{"ZH", U"你好\n世界"}, {"FR", U"Hello\nWorld"}}},
        {"blank lines kept inside", U"你好\n\n世界", 1, false, {{"ZH", U"你好\n\n世界"}}},
        {"ratio exactly 0.3", U"你好吗abcdefg", 1, false, {{"ZH", U"你好吗abcdefg"}}},
        {"leading break counts", U"\n你好吗abcdefg", 1, false, {{"FR", U"你好吗abcdefg"}}},
        {"kana by ratio", U"かなカナ", 1, false, {{"FR", U"かなカナ"}}},
        {"kana by letters", U"かなカナ", 1, true, {{"ZH", U"かなカナ"}}},
        {"digits", U"123 !!", 1, true, {{"FR", U"123 !!"}}},
        {"mixed falls back ZH", U"你好 Hi", 1, true, {{"ZH", U"你好 Hi"}}},
        {"mixed falls back FR", U"Hello 你好", 1, true, {{"FR", U"Hello 你好"}}},
        {"short stretch dropped", U"你好\na\n世界", 2, false, {{"ZH", U"你好"}, {"ZH", U"世界"}}},
        {"CR of CR LF kept", U"你好\r\n世界", 1, false, {{"ZH", U"你好\r\n世界"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_runs_by_script_legacy(c.text, c.min_keep, c.letters), c.expected) << c.name;
}

TEST(RunClassification, SingleRunsAndStatus) {
    const DialogueExtractor x;
    EXPECT_TRUE(x._classify_runs({}, "fr", "en", false, std::nullopt, std::nullopt).empty());
    // With nothing known about the sides, the run still gets label A, but its status keeps saying
    // that this was a guess.
    const auto one = x._classify_runs({U"r"}, "fr", "en", false, std::nullopt, std::nullopt);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], ClassifiedRun("A", U"r", "LOW_CONF"));
    // Undecided runs alternate, so three of them read A, B, A.
    const auto three = x._classify_runs({U"a", U"b", U"c"}, "fr", "en", false, std::nullopt, std::nullopt);
    EXPECT_EQ(std::get<0>(three[1]), "B");
    EXPECT_EQ(std::get<0>(three[2]), "A");
    using R = std::pair<std::string, std::string>;
    const Side b("B"), a("A");
    // The fifth argument is the side that receives ideographs and the sixth the side for other
    // text. Digits and kana hold no ideographs and therefore go to the sixth. A blank run stays
    // undecided.
    EXPECT_EQ(DialogueExtractor::_classify_single_run(U"你好", "", "", true, b, a), R("B", "B"));
    EXPECT_EQ(DialogueExtractor::_classify_single_run(U"Hello", "", "", true, b, a), R("A", "A"));
    EXPECT_EQ(DialogueExtractor::_classify_single_run(U"123", "", "", true, b, a), R("A", "A"));
    EXPECT_EQ(DialogueExtractor::_classify_single_run(U"かな", "", "", true, b, a), R("A", "A"));
    EXPECT_EQ(DialogueExtractor::_classify_single_run(U" \n ", "", "", true, b, a), R("LOW_CONF", "LOW_CONF"));
    // Without a side for ideographs the run goes to the side that is known; with neither side
    // known it stays undecided.
    EXPECT_EQ(DialogueExtractor::_classify_single_run(U"你好", "", "", true, std::nullopt, a), R("A", "A"));
    EXPECT_EQ(DialogueExtractor::_classify_single_run(U"你好", "", "", true, std::nullopt, std::nullopt),
              R("LOW_CONF", "LOW_CONF"));
    // The initial status survives the context pass.
    const auto kept = x._classify_runs({U"Hello", U"  ", U"你好"}, "", "", true, b, a);
    EXPECT_EQ(kept[0], ClassifiedRun("A", U"Hello", "A"));
    // The blank run gets the opposite of the A before it.
    EXPECT_EQ(kept[1], ClassifiedRun("B", U"  ", "LOW_CONF"));
    EXPECT_EQ(kept[2], ClassifiedRun("B", U"你好", "B"));
}

TEST(RunClassification, ContextResolution) {
    struct Case {
        Labels in, out;
    };
    const std::string U = "LOW_CONF";
    // An undecided label becomes the opposite of the one on its left. Leading undecided labels are
    // counted back from the first decided one, so three of them before an A read B, A, B. With no
    // decided label at all the row starts at A. Decided labels are not changed, even where two
    // equal ones end up side by side. "UNKNOWN" is treated like "LOW_CONF".
    const Case cases[] = {
        {{U}, {"A"}},
        {{U, U, U}, {"A", "B", "A"}},
        {{U, "A"}, {"B", "A"}},
        {{U, U, U, "A"}, {"B", "A", "B", "A"}},
        {{"A", U, "B"}, {"A", "B", "B"}},
        {{"A", U, U, "A"}, {"A", "B", "A", "A"}},
        {{U, U, "B", U}, {"B", "A", "B", "A"}},
        {{"B", "B", U}, {"B", "B", "A"}},
        {{}, {}},
        {{"UNKNOWN", "B"}, {"A", "B"}},
        {{"UNKNOWN", "UNKNOWN", "UNKNOWN"}, {"A", "B", "A"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DialogueExtractor::_resolve_unknown_by_context(undecided(c.in)), c.out)
            << ::testing::PrintToString(c.in);
    }
}

TEST(MixingCheck, ThresholdsDirectionsAndFields) {
    const DialogueExtractor x;
    EXPECT_TRUE(x._detect_mixing({}, {}, "fr").empty());
    auto a = [](std::u32string t) { return MonoCue(U"k", U"Anna", std::move(t)); };
    // Four ideographs are the smallest count that gets reported, so the texts built from this
    // string test the ratio alone: 4 / 33 is enough and 4 / 34 is not.
    const std::u32string four = U"一二三四";
    const std::vector<MonoCue> a_cues{
        a(U"Bonjour 一二三四五六"),                      // 14 chars, 6 ideographs
        a(U"一二三"),                                    // three: never reported
        a(four + std::u32string(29, U'x')),              // 33 chars: 0.1212
        a(four + std::u32string(30, U'x')),              // 34 chars: 0.1176
        a(U"一二三四五" + std::u32string(11, U'x')),     // 16 chars: 0.3125
    };
    // On side B six Latin letters are enough and five are not, even when the text holds nothing
    // else. The ratio 6 / 30 = 0.2 still counts as reached.
    const std::vector<MonoCue> b_cues{
        MonoCue(U"k", U"Anne", U"你好 Hello world"),      // 14 chars, 10 letters
        MonoCue(U"k", U"Anne", U"abcdef" + std::u32string(24, U'.')),  // 6 of 30
        MonoCue(U"k", U"Anne", U"abcde"),
    };
    const auto w = x._detect_mixing(a_cues, b_cues, "zh");
    ASSERT_EQ(w.size(), 5u);
    // Comparing the dumped text also fixes the order of the keys. The ratio is 6 / 14 = 0.4286,
    // rounded to three places.
    EXPECT_EQ(w[0].dump(), R"({"type":"a_contains_b","idx":0,"role":"Anna","snippet":"Bonjour 一二三四五六","cjk_count":6,"cjk_ratio":0.429})");
    // The index is the position in the cue list, so unreported cues leave gaps; it starts again at
    // 0 for side B.
    EXPECT_EQ(w[1]["idx"], 2);
    EXPECT_EQ(w[2]["idx"], 4);
    // 5 / 16 is exactly 0.3125, a tie that rounds to the even digit.
    EXPECT_EQ(w[2]["cjk_ratio"].get<double>(), 0.312);
    EXPECT_EQ(w[3].dump(), R"({"type":"b_contains_a","idx":0,"role":"Anne","snippet":"你好 Hello world","latin_count":10,"latin_ratio":0.714})");
    EXPECT_EQ(w[4]["idx"], 1);
    EXPECT_EQ(w[4]["latin_ratio"].get<double>(), 0.2);
    // Snippets are the first 120 characters.
    const auto long_warning = x._detect_mixing({a(std::u32string(200, U'一'))}, {}, "fr");
    // The limit counts characters, not bytes: 120 of these ideographs take 360 bytes in UTF-8, so
    // the snippet is decoded before it is measured.
    EXPECT_EQ(text::to_u32(long_warning.at(0)["snippet"].get<std::string>()).size(), 120u);
    // Side A is never searched for Latin letters, nor side B for ideographs.
    EXPECT_TRUE(x._detect_mixing({a(U"Hello world here")}, {MonoCue(U"k", U"B", U"一二三四五六七")}, "fr").empty());
    // With zero thresholds an empty text is reported.
    const DialogueExtractor zero(false, 0.0, 0, 0.0, 0);
    const auto empties = zero._detect_mixing({a(U"")}, {MonoCue(U"k", U"B", U"")}, "fr");
    ASSERT_EQ(empties.size(), 2u);
    // The ratio of an empty text is 0, not the result of a division by its length.
    EXPECT_EQ(empties[0]["cjk_ratio"].get<double>(), 0.0);
    EXPECT_EQ(empties[1]["latin_count"], 0);
}

TEST(DialogueExtraction, EmptyInputsWarn) {
    LogCapture logs;
    const DialogueExtractor x;
    const BilingualCue none = x.extract(U"A: x", {}, "zh", "fr");
    EXPECT_TRUE(logs.has("[DialogueExtractor] 角色映射为空，无法提取对话。"));
    EXPECT_EQ(none.lang_a, "zh");
    EXPECT_EQ(none.lang_b, "fr");
    EXPECT_TRUE(none.lang_a_cues.empty());
    // An alias alone does not make a mapping usable: with both main names empty, the alias and the
    // keys find no speaker.
    RoleMapping nameless(U"k", U"", U"kb", U"");
    nameless.aliases_a = {U"alias"};
    EXPECT_TRUE(x.extract(U"k: x", {nameless}, "zh", "fr").lang_a_cues.empty());
    EXPECT_TRUE(logs.has("[DialogueExtractor] 未找到有效角色名。"));
    const BilingualCue miss = x.extract(U"nobody speaks", {RoleMapping(U"a", U"Anna", U"b", U"安娜")}, "fr", "zh");
    EXPECT_TRUE(logs.has("[DialogueExtractor] 正则未命中任何角色名，请检查映射表。"));
    EXPECT_TRUE(miss.lang_a_cues.empty() && miss.lang_b_cues.empty());
    EXPECT_EQ(miss.lang_b, "zh");
    // None of the three early exits may also report a finished extraction. A position of 0 would
    // mean that the line starts with that text.
    for (const auto& l : logs.lines) EXPECT_EQ(l.rfind("[DialogueExtractor] 提取完成", 0), std::string::npos);
}

TEST(DialogueExtraction, LabelsAndCues) {
    LogCapture logs;
    const DialogueExtractor x;
    RoleMapping anna(U"anna", U"Anna", U"anna-zh", U"安娜");
    RoleMapping ann(U"ann", U"Ann", U"", U"");
    // Words before the first label are dropped. Anna's Chinese line goes to side B under her
    // mapped name, while Ann has no name there, so her Chinese line yields no cue. "xAnna:" is no
    // label because a letter stands before the name, and it stays in Ann's speech. A quotation
    // mark may stand before a label. A speech that is only an aside becomes empty and gives no
    // cue.
    const std::u32string script =
        U"preface words\n"
        U"Anna: Bonjour tout le monde\n你好大家\n"
        U"Ann: seule (aside) ici\n"
        U"xAnna: not a label\n"
        U"安娜：我们走吧\n"
        U"\"Anna: cité\n"
        U"Anna: (only aside)\n"
        U"Ann: 我没有对应\n";
    const BilingualCue r = x.extract(script, {anna, ann}, "fr", "zh");
    EXPECT_TRUE(logs.has("[DialogueExtractor] 提取完成: lang_a=3, lang_b=2"));
    // The last argument numbers the cues of one side, so both lists count from 0 on their own.
    const std::vector<MonoCue> a_expected{MonoCue(U"Anna", U"Anna", U"Bonjour tout le monde", 0),
                                          MonoCue(U"Ann", U"Ann", U"seule ici\nxAnna: not a label", 1),
                                          MonoCue(U"Anna", U"Anna", U"cité", 2)};
    const std::vector<MonoCue> b_expected{MonoCue(U"安娜", U"安娜", U"你好大家", 0),
                                          MonoCue(U"安娜", U"安娜", U"我们走吧", 1)};
    EXPECT_EQ(r.lang_a_cues, a_expected);
    EXPECT_EQ(r.lang_b_cues, b_expected);
    EXPECT_TRUE(r.mixing_warnings.empty());

    // A side-B speech in language A feeds side A only when asked to.
    const std::u32string b_speech = U"安娜：Hello there\n我们走";
    EXPECT_TRUE(x.extract(b_speech, {anna}, "fr", "zh").lang_a_cues.empty());
    const BilingualCue filled = DialogueExtractor(true).extract(b_speech, {anna}, "fr", "zh");
    ASSERT_EQ(filled.lang_a_cues.size(), 1u);
    EXPECT_EQ(filled.lang_a_cues[0], MonoCue(U"Anna", U"Anna", U"Hello there", 0));
    EXPECT_EQ(filled.lang_b_cues.size(), 1u);
    // With the CJK code on side A the script sides swap.
    const BilingualCue swapped = x.extract(U"安娜：我们走\nAllons-y", {RoleMapping(U"a", U"安娜", U"b", U"Anna")}, "zh", "fr");
    ASSERT_EQ(swapped.lang_a_cues.size(), 1u);
    EXPECT_EQ(swapped.lang_a_cues[0].text, U"我们走");
    ASSERT_EQ(swapped.lang_b_cues.size(), 1u);
    EXPECT_EQ(swapped.lang_b_cues[0], MonoCue(U"Anna", U"Anna", U"Allons-y", 0));
}

TEST(DialogueExtraction, AliasMapsAndPattern) {
    // The three mappings collide on purpose: two share the B name "Un", two share the A name
    // "One", and two share an alias. Each map keeps the entry written last.
    RoleMapping first(U"k1", U"One", U"kb1", U"Un");
    first.aliases_a = {U"Shared"};
    RoleMapping second(U"k2", U"Two", U"kb2", U"Un");
    second.aliases_a = {U"Shared", U""};
    RoleMapping again(U"k3", U"One", U"kb3", U"Uno");
    const AliasMaps maps = DialogueExtractor::_build_alias_maps({first, second, again});
    EXPECT_EQ(maps.alias2a.at(U"Shared"), U"Two");  // the later mapping wins
    EXPECT_EQ(maps.a2b.at(U"One"), U"Uno");
    EXPECT_EQ(maps.b2a.at(U"Un"), U"Two");
    EXPECT_EQ(maps.b2a.at(U"Uno"), U"One");
    ASSERT_FALSE(maps.a_names.empty());
    // Longer names come first because alternation in the pattern tries its options from left to
    // right, and "Ann" is the beginning of "Anna".
    for (std::size_t i = 1; i < maps.a_names.size(); ++i) EXPECT_GE(maps.a_names[i - 1].size(), maps.a_names[i].size());
    // A side without names never matches.
    EXPECT_NE(DialogueExtractor::_master_pattern({U"Anna", U"Ann"}, {}).find(U"Anna|Ann"), std::u32string::npos);
    // The group asks for an x at a place where no x may stand, so it cannot match, yet the group
    // name remains defined in the pattern.
    EXPECT_NE(DialogueExtractor::_master_pattern({}, {U"B"}).find(U"(?P<aname>(?!x)x)"), std::u32string::npos);
    // B names only: extraction goes on with B labels.
    const BilingualCue b_only = DialogueExtractor().extract(U"安娜：走吧", {RoleMapping(U"", U"", U"b", U"安娜")}, "fr", "zh");
    EXPECT_EQ(b_only.lang_b_cues.size(), 1u);
    // The same name on both sides always labels side A; lead characters count.
    const BilingualCue both = DialogueExtractor().extract(U"-Max: salut\n«Max : encore",
                                                          {RoleMapping(U"m", U"Max", U"m2", U"Max")}, "fr", "en");
    ASSERT_EQ(both.lang_a_cues.size(), 2u);
    EXPECT_EQ(both.lang_a_cues[1].text, U"encore");
    EXPECT_TRUE(both.lang_b_cues.empty());
}
