/*
 * Exercises the bilingual line and label splitters on hand-sized inputs whose offsets and scores
 * can be worked out on paper. Text is cut into candidate positions, a model or a script test
 * judges the two halves, and the result is a pair of halves tagged by side or by script. Most
 * scoring tests skip learning and build a model straight from word counts, so a failure there
 * points at scoring; learning, splitter selection and stop-word loading have tests of their own.
 * The tests of the environment switch and of the stop-word memo touch process-wide state, while
 * the others work on local values.
 */
#include "app/leafmill/bilingual/label_split.h"
#include "app/leafmill/bilingual/line_split.h"
#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace ls = leafmill::bilingual::line_split;
namespace lb = leafmill::bilingual::label_split;
using ls::LineParts;

namespace {

// Builds a model from raw counts without the learning passes, so each word's weight is known in
// advance: ln((a + 0.5) / (b + 0.5)). A word counted 3 on side A and absent from B weighs ln(3.5 /
// 0.5) = ln 7.
ls::SameScriptModel model_of(std::map<std::u32string, double> a, std::map<std::u32string, double> b) {
    ls::Lexicon lexicon;
    for (auto& [k, v] : a) lexicon.a[k] = v;
    for (auto& [k, v] : b) lexicon.b[k] = v;
    return ls::SameScriptModel(std::move(lexicon));
}

// Owns a directory for the lifetime of one test. The random suffix keeps parallel runs of the test
// binary from sharing files.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("line_split_test_" + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // Destructors are noexcept by default, so the throwing overload would end the process if
        // removal failed. The error code is ignored because a leftover directory must not fail a
        // test.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

TEST(BilingualLineSplit, SentenceCutsAndTokens) {
    struct Case {
        std::u32string line;
        std::vector<std::size_t> cuts;
    };
    // Cuts are code point offsets of the first character after the gap, so in "Oui. Yes." the cut
    // 5 is the Y. A run such as "..." or "?!" gives one cut, a stop with no space after it gives
    // none, and neither does a stop with nothing but spaces behind it.
    const std::vector<Case> cases = {
        {U"Oui. Yes.", {5}},
        {U"Wait... What?! No", {8, 15}},
        {U"A.B. C", {5}},
        {U"A.B", {}},
        {U"Il dit «\u00A0Non !\u00A0» Puis il part.", {15}},
        {U"End.  ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ls::sentence_cuts(c.line), c.cuts);
    // tokens() mixes words and punctuation marks in one vector, so these checks look for one entry
    // and leave the rest open.
    auto has = [](const std::vector<std::u32string>& tokens, const std::u32string& t) {
        return std::find(tokens.begin(), tokens.end(), t) != tokens.end();
    };
    // A mark is recorded together with whether whitespace precedes it, _sp with and _np without. A
    // no-break space counts as whitespace here.
    EXPECT_TRUE(has(ls::tokens(U"Bonjour !"), U"_sp!"));
    EXPECT_TRUE(has(ls::tokens(U"Quoi\u00A0?"), U"_sp?"));
    EXPECT_TRUE(has(ls::tokens(U"Hello!"), U"_np!"));
    // Digits, underscores and fractions end a run and are dropped, while case folding turns ß into
    // ss. The zero-like 〇 is kept as a letter.
    EXPECT_EQ(ls::word_runs(U"Straße ５ A1b_c ½ 〇"), (std::vector<std::u32string>{U"strasse", U"a", U"b", U"c", U"〇"}));
    // Combining signs are not letters, so the virama in the middle breaks the word in two and the
    // vowel sign at the end adds no run.
    EXPECT_EQ(ls::word_runs(U"नमस्ते").size(), 2u);
    // Offsets count from the trimmed label, not from the string passed in: in "Jean  Paul Wang"
    // the words Paul and Wang start at 6 and 11. Applying them to the untrimmed text would cut
    // inside a word.
    EXPECT_EQ(ls::word_cuts(U"  Jean  Paul Wang "), (std::vector<std::size_t>{6, 11}));
    EXPECT_EQ(ls::split_lines(U"a\nb\r\nc\rd"), (std::vector<std::u32string>{U"a", U"b", U"c\rd"}));
    // The bare form keeps letters and digits only, lowercased and with full-width forms narrowed,
    // so spellings of a name that differ in spacing or hyphens compare equal.
    EXPECT_EQ(ls::bare(U"Dr. Wang-Li"), U"drwangli");
    EXPECT_EQ(ls::bare(U"ＡＢＣ\u3000１２"), U"abc12");
    EXPECT_EQ(ls::bare(U"王丽"), U"王丽");
    EXPECT_EQ(ls::fold(U"écoute"), U"ecoute");
    EXPECT_TRUE(ls::alike(U"chat", U"chat"));
    EXPECT_TRUE(ls::alike(U"theatre", U"theater"));
    // These words share two of three letters, a ratio of 0.67, which is above the 0.6 that
    // suffices for "nacht" and "night". Differing words this short are still refused, since one
    // letter is too often a different word.
    EXPECT_FALSE(ls::alike(U"cat", U"car"));
    EXPECT_EQ(ls::balance(U"ab", U"ab"), 0.0);
}

TEST(BilingualLineSplit, ScriptSplitter) {
    // The first field is the source script and the second the target. Halves in the source script
    // are tagged A and the others B, but they are returned in reading order, so the B half can
    // come first.
    const ls::ScriptSplitter cjk{"cjk", "alpha", {}};
    const ls::ScriptSplitter alpha{"alpha", "cjk", {}};
    EXPECT_EQ(cjk.split_line(U"你好 Hello"), (LineParts{{"A", U"你好"}, {"B", U"Hello"}}));
    EXPECT_EQ(alpha.split_line(U"  你好 Hello  "), (LineParts{{"B", U"你好"}, {"A", U"Hello"}}));
    struct Case {
        std::u32string line;
        std::optional<std::pair<std::u32string, std::u32string>> parts;
    };
    // A split needs exactly one change of script, with a space or punctuation at the border.
    // Digits belong to no script, so "第3幕 Act 3" still has two runs, whereas "Hello 你好 world" has
    // three and stays whole.
    const std::vector<Case> cases = {
        {U"你好Hello", std::nullopt},
        {U"你好。Hello", std::pair{U"你好。", U"Hello"}},
        {U"Hello, «你好»", std::pair{U"Hello,", U"«你好»"}},
        {U"你好！ “Hello”", std::pair{U"你好！", U"“Hello”"}},
        {U"第3幕 Act 3", std::pair{U"第3幕", U"Act 3"}},
        {U"Hello 你好 world", std::nullopt},
        {U"Hello world", std::nullopt},
        {U"123 !!!", std::nullopt},
        {U"你好\u3000!Hello", std::pair{U"你好", U"!Hello"}},
    };
    for (const auto& c : cases) {
        auto got = cjk.split_line(c.line);
        if (!c.parts) {
            EXPECT_FALSE(got);
        } else {
            // Must be an ASSERT: the lines below dereference the optional.
            ASSERT_TRUE(got);
            EXPECT_EQ((*got)[0].second, c.parts->first);
            EXPECT_EQ((*got)[1].second, c.parts->second);
        }
    }
    // Glosses are given in bare form. A name followed by its own romanisation is one name and not
    // a translated line, so it stays whole; "WANG-LI" matches because its bare form is also
    // "wangli".
    const ls::ScriptSplitter named{"cjk", "alpha", {U"wangli"}};
    EXPECT_FALSE(named.split_line(U"王丽 Wang Li"));
    EXPECT_FALSE(named.split_line(U"王丽 WANG-LI"));
    EXPECT_TRUE(named.split_line(U"王丽 Hello"));
}

TEST(BilingualLineSplit, ModelSplitsAndSides) {
    const auto model = model_of({{U"oui", 10}}, {{U"yes", 10}});
    EXPECT_EQ(model.split_line(U"Oui oui. Yes yes."), (LineParts{{"A", U"Oui oui."}, {"B", U"Yes yes."}}));
    EXPECT_EQ(model.split_line(U"Yes yes. Oui oui."), (LineParts{{"B", U"Yes yes."}, {"A", U"Oui oui."}}));
    EXPECT_FALSE(model.split_line(U"Oui oui. Oui oui."));
    // Strong words on both sides are not enough: line mode cuts only at sentence ends, and this
    // text has none.
    EXPECT_FALSE(model.split_line(U"Oui oui yes yes"));
    EXPECT_EQ(model.side(U"oui"), "A");
    EXPECT_EQ(model.side(U"YES"), "B");
    EXPECT_FALSE(model.side(U"maybe"));
    EXPECT_FALSE(model.side(U""));

    // With no evidence at all a line is never split, but a label made of the same words twice
    // still is, because equal halves need no model. The comparison is exact, so "Anna anna" fails.
    const auto empty = model_of({}, {});
    EXPECT_FALSE(empty.split_line(U"Oui oui. Yes yes."));
    EXPECT_FALSE(empty.split_label(U"Jean John"));
    EXPECT_EQ(empty.split_label(U"Anna   Anna"), (std::pair{std::u32string(U"Anna"), std::u32string(U"Anna")}));
    EXPECT_EQ(empty.split_label(U"Jean Paul Jean Paul"),
              (std::pair{std::u32string(U"Jean Paul"), std::u32string(U"Jean Paul")}));
    EXPECT_FALSE(empty.split_label(U"Anna anna"));
    EXPECT_FALSE(empty.split_label(U"   "));
    // With no candidate cuts there is nothing to suggest a second language, so the text counts as
    // one-sided even for an empty model.
    EXPECT_TRUE(empty.one_sided(U"no cuts here", {}));

    // The source-language name comes first whatever the label's order.
    const auto names = model_of({{U"jean", 5}}, {{U"john", 5}});
    EXPECT_EQ(names.split_label(U"John Jean"), (std::pair{std::u32string(U"Jean"), std::u32string(U"John")}));
}

TEST(BilingualLineSplit, AcceptanceRules) {
    // Each "a" leans to side A by ln(20.5 / 0.5).
    const auto model = model_of({{U"aa", 20}}, {{U"bb", 20}});
    // About 3.71, so it clears the lean of 3 that label mode asks for.
    const double lean = std::log(20.5 / 0.5);
    struct Case {
        std::u32string text;
        std::int64_t cut;
        ls::Side first;
        double value;
        bool label;
        bool accepted;
    };
    // Cuts are built by hand so that value can be set apart from what the text would score. The
    // length limit lies between a ratio of 8 to 2, which passes, and 9 to 2, and a value of
    // exactly 1.0 is enough. The first row passes with a margin of 0, so acceptance does not
    // depend on the margin.
    const std::vector<Case> cases = {
        {U"aa aa aa aa bb", 12, "A", 1.0, false, true},       // letters 8 and 2 pass
        {U"aa aa aa aa x bb", 14, "A", 1.0, false, false},    // 9 and 2 fail
        {U"aa 12", 3, "A", 5.0, false, false},                // no letter in one part
        {U"aa bb", 3, "A", 0.99, false, false},               // value below 1
        {U"aa bb", 3, "B", 5.0, false, false},                // both lean the wrong way
        {U"aa cc", 3, "A", 5.0, false, false},                // one part without evidence: line mode
        {U"aa cc", 3, "A", 5.0, true, lean >= 3.0},           // label mode needs a lean of 3
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.accepted(c.text, ls::Cut{c.cut, c.first, c.value, 0.0}, c.label), c.accepted) << c.cut;
    // A lean below 3 is rejected in label mode too.
    const auto weak = model_of({{U"aa", 2}}, {});
    EXPECT_FALSE(weak.accepted(U"aa cc", ls::Cut{3, "A", 5.0, 0.0}, true));
}

TEST(BilingualLineSplit, BestRanksAndMargins) {
    const auto model = model_of({{U"oui", 10}}, {{U"yes", 10}});
    auto cut = model.best_cut(U"Oui. Yes.", {5}, false);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->cut, 5);
    EXPECT_EQ(cut->first, "A");
    EXPECT_TRUE(std::isinf(cut->margin));  // every ranked candidate at one offset
    // The cut lies at the end of the text, so the right half is empty and the candidate is
    // dropped.
    EXPECT_FALSE(model.best_cut(U"Oui. ", {5}, false));
    auto halves = model.halves(U"Oui. Oui. Yes.", {5, 10});
    ASSERT_EQ(halves.size(), 2u);
    // sl and sr are the scores of the left and right halves. At offset 10 the left holds "oui"
    // twice, 2 ln 21, and the right holds "yes", -ln 21, a difference of about 9.1. At offset 5
    // the right half holds one of each and cancels to 0, leaving about 3.0, so 10 wins below.
    EXPECT_EQ(halves[1].sl, 2 * std::log(10.5 / 0.5));
    EXPECT_EQ(halves[1].sr, std::log(0.5 / 10.5));
    auto two = model.best_cut(U"Oui. Oui. Yes.", {5, 10}, false);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->cut, 10);
    EXPECT_TRUE(std::isfinite(two->margin));
}

TEST(BilingualLineSplit, LearnsFromStopWords) {
    const std::set<std::u32string> fr{U"le", U"la", U"et", U"de", U"il"};
    const std::set<std::u32string> en{U"the", U"and", U"of", U"he"};
    std::vector<std::u32string> lines = {
        U"Le chat et la souris. The cat and the mouse.",
        U"Il part de la maison. He leaves the house.",
        U"La nuit et le jour. The night and the day.",
        U"Le roi de la ville. The king of the town.",
        U"",
    };
    auto model = ls::SameScriptModel::learn_from(lines, fr, en);
    ASSERT_TRUE(model);
    // Neither word is a stop word. They gain counts only because the stop words around them place
    // their half on a side.
    EXPECT_GT(model->lexicon.a.at(U"chat"), 0.0);
    EXPECT_GT(model->lexicon.b.at(U"cat"), 0.0);
    // This line is not among the learned ones; it recombines words from several of them.
    EXPECT_EQ(model->split_line(U"Le chat et la nuit. The cat and the night."),
              (LineParts{{"A", U"Le chat et la nuit."}, {"B", U"The cat and the night."}}));
    // Words found in both lists are useless as seeds and are dropped, so identical lists leave
    // none. Learning needs seeds on both sides.
    EXPECT_FALSE(ls::SameScriptModel::learn_from(lines, fr, fr));
    EXPECT_FALSE(ls::SameScriptModel::learn_from(lines, {}, en));
}

TEST(BilingualLineSplit, LineSplitterSelection) {
    // Chinese and French differ in script, so neither lines nor a model are needed. The two
    // spellings of the name fold into a single gloss.
    auto script = ls::line_splitter({}, "zh", "fr", nullptr, {U"Jean", U"JEAN"});
    ASSERT_TRUE(script);
    ASSERT_TRUE(script->holds_script_splitter());
    const auto& splitter = std::get<ls::ScriptSplitter>(script->model);
    EXPECT_EQ(splitter.source, "cjk");
    EXPECT_EQ(splitter.target, "alpha");
    EXPECT_EQ(splitter.glosses, (std::set<std::u32string>{U"jean"}));
    EXPECT_FALSE(script->side(U"你好 Hello"));
    EXPECT_TRUE(script->split_line(U"你好 Hello"));
    EXPECT_EQ(std::get<ls::ScriptSplitter>(ls::line_splitter({}, "fr", "zh-Hant")->model).target, "cjk");
    EXPECT_FALSE(ls::line_splitter({U"a. b."}, "xx-none", "yy-none"));  // no stop words, no model

    auto model = std::make_shared<const ls::SameScriptModel>(model_of({{U"oui", 10}}, {{U"yes", 10}}));
    // Builds a document with `possible` lines that have a sentence cut, of which the first `split`
    // really change language. The two lines added at the end have no cut and must not enter the
    // ratio.
    auto habit = [&](std::size_t possible, std::size_t split) {
        std::vector<std::u32string> lines;
        for (std::size_t k = 0; k < possible; ++k) lines.push_back(k < split ? U"Oui oui. Yes yes." : U"Oui. Oui.");
        lines.push_back(U"no cut at all");
        lines.push_back(U"   ");
        return ls::line_splitter(lines, "fr", "en", model);
    };
    // At least three lines must split, and at least a tenth of those that could: 3 of 25 is 12%
    // and 4 of 40 exactly 10%, while 3 of 31 and 9 of 100 fall short. Here 2 of 2 fails on the
    // count alone.
    EXPECT_FALSE(habit(2, 2));
    EXPECT_TRUE(habit(25, 3));
    EXPECT_FALSE(habit(31, 3));
    EXPECT_TRUE(habit(40, 4));
    EXPECT_FALSE(habit(100, 9));
    auto held = habit(25, 3);
    // The splitter shares the caller's model rather than copying it.
    EXPECT_EQ(std::get<std::shared_ptr<const ls::SameScriptModel>>(held->model).get(), model.get());
    EXPECT_EQ(held->side(U"oui"), "A");
    // Line breaks count as several lines; a lone carriage return does not.
    EXPECT_TRUE(ls::line_splitter({U"Oui oui. Yes yes.\nOui oui. Yes yes.\r\nOui oui. Yes yes."}, "fr", "en", model));
    // Read as a single line, this text can give one split at most, below the three required.
    EXPECT_FALSE(ls::line_splitter({U"Oui oui. Yes yes.\rOui oui. Yes yes.\rOui oui. Yes yes."}, "fr", "en", model));
}

TEST(BilingualLineSplit, Switch) {
    const char* saved = std::getenv("ZYL_DOCX_LINE_SPLIT");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
    // Case and surrounding spaces are ignored. The variable is read again on each call, otherwise
    // the first answer would stick and the loops would fail.
    for (const char* on : {"1", "true", "on", "TRUE", " On ", "1 "}) {
        setenv("ZYL_DOCX_LINE_SPLIT", on, 1);
        EXPECT_TRUE(ls::line_split_enabled()) << on;
    }
    for (const char* off : {"", "0", "yes", "enabled"}) {
        setenv("ZYL_DOCX_LINE_SPLIT", off, 1);
        EXPECT_FALSE(ls::line_split_enabled()) << off;
    }
    unsetenv("ZYL_DOCX_LINE_SPLIT");
    EXPECT_FALSE(ls::line_split_enabled());
    // Reached even after a failed check, since the loops use EXPECT and not ASSERT. If the
    // variable was unset at the start, it is already unset here.
    if (keep) setenv("ZYL_DOCX_LINE_SPLIT", keep->c_str(), 1);
}

TEST(BilingualLineSplit, StopWordFile) {
    TempDir dir;
    // Reuses one file name, so each result must be read before the next write replaces it. The
    // temporary stream is destroyed at the end of its statement, which flushes the body to disk
    // before the path is returned.
    auto write = [&](const std::string& body) {
        auto file = dir.path / "stop_words.json";
        std::ofstream(file) << body;
        return file;
    };
    // A file that is absent, malformed or of the wrong shape gives an empty map instead of an
    // exception. A leading byte order mark is enough to reject the whole file.
    EXPECT_TRUE(ls::read_stop_word_lists(dir.path / "missing.json").empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write("not json")).empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write(R"({"other": {}})")).empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write(R"({"languages": []})")).empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write(R"(["languages"])")).empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write("\xEF\xBB\xBF{\"languages\": {\"fr\": [\"le\"]}}")).empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write("{\"languages\": {\"fr\": [\"l\xE9\"]}}")).empty()) << "not UTF-8";
    // An empty list is valid and keeps its language key.
    EXPECT_EQ(ls::read_stop_word_lists(write(R"({"languages": {"fr": []}})")).size(), 1u);
    // Entries go through the same folding as text: the ligature in "ﬁn" expands, so it merges with
    // "FIN". Entries without letters and entries that are not strings are skipped.
    const auto folded = ls::read_stop_word_lists(write(R"({"languages": {"x": ["ﬁn", "FIN", "12", "..", null]}})"));
    EXPECT_EQ(ls::stop_words_of(folded, "x"), (std::set<std::u32string>{U"fin"}));
    const auto lists = ls::read_stop_word_lists(write(R"({"languages": {"fr": ["Le", 3, "l'homme"], "en": "the"}})"));
    // "l'homme" becomes two words, as it would when a line is broken into words, and the number 3
    // is skipped without losing its neighbours. Language keys are case-sensitive.
    EXPECT_EQ(ls::stop_words_of(lists, "fr"), (std::set<std::u32string>{U"le", U"l", U"homme"}));
    EXPECT_TRUE(ls::stop_words_of(lists, "FR").empty());
    EXPECT_TRUE(ls::stop_words_of(lists, "en").empty());
    EXPECT_EQ(ls::stop_words_path().filename(), "stop_words.json");
    EXPECT_EQ(ls::stop_words_path().parent_path().filename(), "stop_words");
}

TEST(BilingualLineSplit, StopWordMemoToleratesConcurrentFirstCalls) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own slot and the vectors
    // never reallocate. That is why no lock is needed.
    std::vector<std::set<std::u32string>> seen(8);
    std::vector<std::shared_ptr<const ls::StopWordLists>> lists(8);
    for (std::size_t k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            lists[k] = ls::stop_word_lists();
            seen[k] = ls::stop_words("fr");
        });
    // Joining makes the threads' writes visible here; the slots may not be read earlier.
    for (auto& t : threads) t.join();
    for (std::size_t k = 1; k < 8; ++k) {
        // Equal pointers show that the callers received one shared set of lists and not equal
        // copies.
        EXPECT_EQ(lists[k].get(), lists[0].get());
        EXPECT_EQ(seen[k], seen[0]);
    }
}

TEST(BilingualLabelSplit, SplitLabel) {
    using Halves = lb::LabelHalves;
    // Halves are tagged by script, not by side, and come in reading order, because no language
    // pair is known at this point.
    EXPECT_EQ(lb::split_label(U"王丽 Wang Li"), (Halves{{"cjk", U"王丽"}, {"alpha", U"Wang Li"}}));
    EXPECT_EQ(lb::split_label(U"Wang Li 王丽"), (Halves{{"alpha", U"Wang Li"}, {"cjk", U"王丽"}}));
    // Unlike line splitting, a label needs whitespace at the change of script; punctuation alone
    // does not do. The last two entries have the space but contain an iteration mark and
    // conjoining jamo, and stay whole.
    for (const auto* absent : {U"王丽Wang", U"王丽:Wang", U"王丽：Wang", U"王丽/Wang", U"王丽(Wang", U"Wang 王丽 Wang",
                               U"", U"Wang", U"佐々木 Sasaki", U"\u1100\u1161 Kim"})
        EXPECT_FALSE(lb::split_label(absent)) << std::u32string(absent).size();
    for (const auto* gap : {U"\u3000", U"\u00A0", U"\n"}) {
        auto got = lb::split_label(std::u32string(U"王丽") + gap + U"Wang");
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)[0].second, U"王丽");
        EXPECT_EQ((*got)[1].second, U"Wang");
    }
    EXPECT_EQ(lb::split_label(U"(王丽 O'Brien-Li):"), (Halves{{"cjk", U"(王丽"}, {"alpha", U"O'Brien-Li):"}}));
    EXPECT_EQ(lb::split_label(U"김민 Kim"), (Halves{{"cjk", U"김민"}, {"alpha", U"Kim"}}));
    // The limit of 255 code points applies to each half, not to the label: the accepted one below
    // is 258 long in total.
    const std::u32string long_name(255, U'a'), too_long(256, U'a');
    EXPECT_TRUE(lb::split_label(U"王丽 " + long_name));
    EXPECT_FALSE(lb::split_label(U"王丽 " + too_long));
    // A newline may separate the halves, as in the loop above, but may not occur inside one.
    EXPECT_FALSE(lb::split_label(U"王丽 Wa\nng"));
    EXPECT_FALSE(lb::valid_name(U"  "));
    // Length is measured before any trimming, so the leading space pushes this name to 256.
    EXPECT_FALSE(lb::valid_name(U" " + long_name));
    EXPECT_FALSE(lb::valid_name(U"a\u2028b"));
    EXPECT_TRUE(lb::valid_name(long_name));
}

TEST(BilingualLabelSplit, SuggestedNames) {
    using Pairs = lb::NamePairs;
    EXPECT_TRUE(lb::suggested_names({}, "zh", "en").empty());
    // Each result maps the full label to its names as source then target, whatever their order in
    // the label: "Li 李" yields 李 first. Swapping the languages swaps the pair.
    EXPECT_EQ(lb::suggested_names({U"王丽 Wang", U"Li 李"}, "zh", "en"),
              (Pairs{{U"王丽 Wang", {U"王丽", U"Wang"}}, {U"Li 李", {U"李", U"Li"}}}));
    EXPECT_EQ(lb::suggested_names({U"王丽 Wang"}, "en", "zh-Hant"), (Pairs{{U"王丽 Wang", {U"Wang", U"王丽"}}}));
    // Repeated labels count once, so one of two distinct labels splits, and half is not enough to
    // suggest anything. In the next check two of three are.
    EXPECT_TRUE(lb::suggested_names({U"王丽 Wang", U"王丽 Wang", U"Nobody"}, "zh", "en").empty());
    EXPECT_EQ(lb::suggested_names({U"王丽 Wang", U"李 Li", U"Nobody"}, "zh", "en").size(), 2u);
    EXPECT_TRUE(lb::suggested_names({U"王丽 Wang"}, "zh_Hant", "en").empty());  // one family, no model
    EXPECT_TRUE(lb::suggested_names({U"Anna Anna"}, "fr", "en").empty());
    const auto model = model_of({{U"jean", 5}}, {{U"john", 5}});
    EXPECT_EQ(lb::suggested_names({U"John Jean", U"Anna Anna", U"Bob"}, "fr", "en", &model),
              (Pairs{{U"John Jean", {U"Jean", U"John"}}, {U"Anna Anna", {U"Anna", U"Anna"}}}));
}

namespace {

using Cuts = std::vector<std::size_t>;
using Words = std::vector<std::u32string>;

}  // namespace

TEST(BilingualLineSplit, TextPrimitivesOfTheDocumentedCases) {
    EXPECT_EQ(ls::norm(U"ＡＢＣ Straße"), U"abc strasse");
    EXPECT_EQ(ls::word_runs(U"x²y ½ Ⅻ"), (Words{U"x", U"y", U"xii"}));
    EXPECT_EQ(ls::word_runs(U"L'Été 2024, c'est_fini!"), (Words{U"l", U"été", U"c", U"est", U"fini"}));
    struct TokenCase {
        std::u32string text;
        Words tokens;
    };
    // Words come first and marks after them, not in text order. In "?!" the second mark follows
    // another mark, not a space, hence _np. The full-width mark in the last row gives no token.
    for (const auto& c : std::vector<TokenCase>{{U"Vraiment ? Oui!", {U"vraiment", U"oui", U"_sp?", U"_np!"}},
                                                {U"Vraiment\u00A0? Oui!", {U"vraiment", U"oui", U"_sp?", U"_np!"}},
                                                {U"Quoi ?!", {U"quoi", U"_sp?", U"_np!"}},
                                                {U"a  :b ;c", {U"a", U"b", U"c", U"_sp:", U"_sp;"}},
                                                {U"10:30", {U"_np:"}},
                                                {U"!", {U"_np!"}},
                                                {U"\uFF01 123", {}}})
        EXPECT_EQ(ls::tokens(c.text), c.tokens) << leafmill::text::to_utf8(c.text);
    EXPECT_EQ(ls::fold(U"Éléphant"), U"Elephant");
    EXPECT_EQ(ls::fold(U"ệ"), U"e");
    // Folding decomposes and does not recompose, so a Hangul syllable comes back as three jamo.
    // Folded text should be compared only with folded text.
    EXPECT_EQ(ls::fold(U"한"), U"\u1112\u1161\u11AB");
    for (const char32_t c : {U'中', U'あ', U'한'}) EXPECT_EQ(ls::script_of(c), "cjk");
    // "alpha" covers letters outside the cjk group, including half-width katakana, and so is wider
    // than Latin.
    for (const char32_t c : {U'é', U'Ａ', U'\uFF71'}) EXPECT_EQ(ls::script_of(c), "alpha");
    for (const char32_t c : {U'1', U'。', U' '}) EXPECT_FALSE(ls::script_of(c));
    struct CutCase {
        std::u32string line;
        Cuts cuts;
    };
    // A closing quote that touches the stop stays with the left part, so the cut comes after “No.”
    // and its spaces, at 15. One set off by a space, as in "! »", falls to the right. No capital
    // is needed after the cut, so "etc. and" yields one.
    for (const auto& c : std::vector<CutCase>{{U"Il part. He leaves.", {9}},
                                              {U"Bonjour.", {}},
                                              {U"Bonjour.   ", {}},
                                              {U"1.5 kg", {}},
                                              {U"etc. and", {5}},
                                              {U"Wait… what? Oui.", {6, 12}},
                                              {U"« Non ! » Yes.", {8}},
                                              {U"He said “No.”  Then left.", {15}}})
        EXPECT_EQ(ls::sentence_cuts(c.line), c.cuts) << leafmill::text::to_utf8(c.line);
    EXPECT_EQ(ls::parts(U"« Non ! » Yes.", 8), (std::pair<std::u32string, std::u32string>{U"« Non !", U"» Yes."}));
    EXPECT_EQ(ls::parts(U"He said “No.”  Then left.", 15),
              (std::pair<std::u32string, std::u32string>{U"He said “No.”", U"Then left."}));
    EXPECT_EQ(ls::word_cuts(U"  Jean   John "), (Cuts{7}));
    EXPECT_TRUE(ls::word_cuts(U"Hamlet").empty());
    EXPECT_TRUE(ls::word_cuts(U" \t ").empty());
    EXPECT_EQ(ls::parts(U"Bonjour.  Hello.", 10), (std::pair<std::u32string, std::u32string>{U"Bonjour.", U"Hello."}));
    EXPECT_EQ(ls::parts(U"abc", 0), (std::pair<std::u32string, std::u32string>{U"", U"abc"}));
    EXPECT_EQ(ls::parts(U"abc", 3), (std::pair<std::u32string, std::u32string>{U"abc", U""}));
    // An offset past the end is clamped and leaves the right part empty.
    EXPECT_EQ(ls::parts(U"abc", 10), (std::pair<std::u32string, std::u32string>{U"abc", U""}));
}

TEST(BilingualLineSplit, LexiconAndCutScoringOfTheDocumentedCases) {
    const auto lexicon = model_of({{U"x", 3}}, {{U"y", 3}}).lexicon;
    EXPECT_EQ(lexicon.weight(U"none"), 0.0);
    EXPECT_NEAR(lexicon.weight(U"x"), std::log(7.0), 1e-12);
    EXPECT_NEAR(lexicon.weight(U"y"), -std::log(7.0), 1e-12);
    EXPECT_EQ(lexicon.score(U""), 0.0);
    EXPECT_EQ(lexicon.score(U"2024"), 0.0);
    EXPECT_NEAR(lexicon.score(U"x x X"), 3 * std::log(7.0), 1e-12);

    // The ratio is twice the matched letters over the total length: 12 / 14 here. For "nacht" and
    // "night" n and ht match, 6 / 10, which is just enough for alike().
    EXPECT_NEAR(ls::similarity_ratio(U"theatre", U"theater"), 0.8571, 1e-4);
    EXPECT_EQ(ls::similarity_ratio(U"nacht", U"night"), 0.6);
    EXPECT_NEAR(ls::similarity_ratio(U"sophie", U"sofia"), 0.5455, 1e-4);
    EXPECT_TRUE(ls::alike(U"nacht", U"night"));
    EXPECT_FALSE(ls::alike(U"abc", U"abd"));
    EXPECT_NEAR(ls::mirror(U"Hôtel moderne", U"Hotel modern", false), 5.5, 1e-12);
    // The flag adds a term for similar but unequal words. "moderne" and "modern" have a ratio of
    // 12 / 13 = 0.9231 and raise the result by 0.7231.
    EXPECT_NEAR(ls::mirror(U"Hôtel moderne", U"Hotel modern", true), 6.2231, 1e-4);
    EXPECT_NEAR(ls::mirror(U"nacht ab", U"cd night", true), 0.4, 1e-12) << "a cognate at exactly 0.6 adds 0.4";
    EXPECT_EQ(ls::mirror(U"123 !", U"Hotel", true), 0.0);
    EXPECT_NEAR(ls::mirror(U"ab cd ab", U"ab", false), 3.0 + 1.5 + 2.0, 1e-12) << "a repeated shared word counts twice";
    EXPECT_NEAR(ls::balance(U"0123456789", U"01234"), -0.6931, 1e-4);
    // An empty side is treated as length 1, which keeps the logarithm finite.
    EXPECT_NEAR(ls::balance(U"", U"ab"), -std::log(2.0), 1e-12);

    // Segments scoring 4, -1 and -5 around cuts p1 < p2 with no tie-break
    // terms (halves of one length and no letters in common).
    ls::Lexicon four;
    // Inverts the weight formula: with this count (a + 0.5) / 0.5 is e^4, so "qa" weighs exactly
    // 4. The B counts give -1 and -5 in the same way.
    four.a[U"qa"] = 0.5 * std::exp(4.0) - 0.5;
    four.b[U"qb"] = 0.5 * std::exp(1.0) - 0.5;
    four.b[U"qc"] = 0.5 * std::exp(5.0) - 0.5;
    const ls::SameScriptModel model(four);
    const std::u32string text = U"qa. qb. qc";
    const auto halves = model.halves(text, {4, 8});
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_NEAR(halves[0].sl, 4.0, 1e-9);
    EXPECT_NEAR(halves[0].sr, -6.0, 1e-9);
    EXPECT_NEAR(halves[1].sl, 3.0, 1e-9);
    EXPECT_NEAR(halves[1].sr, -5.0, 1e-9);
    const auto best = model.best_cut(text, {4, 8}, false);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->cut, 4);
    EXPECT_EQ(best->first, "A");
    // The value is left score minus right score, 4 - (-6) = 10, against 3 - (-5) = 8 at the other
    // cut. Tie-break terms affect the ranking and the margin but not the value.
    EXPECT_NEAR(best->value, 10.0, 1e-9);
    // The runner-up at the other offset ranks 8 plus its own balance term.
    const double tie = ls::balance(U"qa.", U"qb. qc") - ls::balance(U"qa. qb.", U"qc");
    EXPECT_NEAR(best->margin, 2.0 + tie, 1e-9);
    // A cut with difference 0 wins as "A" and the "B" entry there is no runner-up.
    const auto even = model_of({}, {}).best_cut(U"ab. cd", {4}, false);
    ASSERT_TRUE(even);
    EXPECT_EQ(even->first, "A");
    EXPECT_TRUE(std::isinf(even->margin));
    // Equal totals at two offsets: the earlier wins by 0.
    const auto tied = model_of({}, {}).best_cut(U"ab. cd. ef.", {4, 8}, false);
    ASSERT_TRUE(tied);
    // The halves mirror each other, one word against two and then two against one, so their
    // balance terms are equal as well.
    EXPECT_EQ(tied->cut, 4);
    EXPECT_EQ(tied->margin, 0.0);
}

TEST(BilingualLineSplit, LearningEdgeCases) {
    const std::set<std::u32string> fr{U"le", U"et"};
    const std::set<std::u32string> en{U"the", U"and"};
    // No usable line: the seeds alone, counted 0.5.
    const auto bare = ls::SameScriptModel::learn_from({U"", U"  \n "}, fr, en);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->lexicon.a, (std::unordered_map<std::u32string, double>{{U"le", 0.5}, {U"et", 0.5}}));
    EXPECT_EQ(bare->lexicon.b, (std::unordered_map<std::u32string, double>{{U"the", 0.5}, {U"and", 0.5}}));
    // One list holding every word of the other leaves one side without seeds.
    EXPECT_FALSE(ls::SameScriptModel::learn_from({U"le"}, fr, {U"le"}));
    // A line with one candidate cut is learned in every pass, its halves on their sides.
    const auto one = ls::SameScriptModel::learn_from({U"Le chat et. The cat and."}, fr, en);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->lexicon.a.at(U"chat"), 1.0);
    EXPECT_EQ(one->lexicon.b.at(U"cat"), 1.0);
    // One occurrence plus the seed's 0.5. Counts start afresh in each pass; if they carried over,
    // this would grow with the number of passes.
    EXPECT_EQ(one->lexicon.a.at(U"le"), 1.5);
    EXPECT_EQ(one->lexicon.a.count(U"cat"), 0u);
    // A whole line leaning by at least 3 is learned whole from the second pass
    // on: judged there by the seeds at 0.5, five seed words lean by 5 ln 2.
    const auto whole = ls::SameScriptModel::learn_from({U"le et le et le chien"}, fr, en);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->lexicon.a.at(U"chien"), 1.0);
    EXPECT_EQ(whole->lexicon.a.at(U"le"), 3.5);
    // Four lean by 4 ln 2 < 3: never learned whole.
    const auto weak = ls::SameScriptModel::learn_from({U"le et le et chien"}, fr, en);
    EXPECT_EQ(weak->lexicon.a.count(U"chien"), 0u);
    // A repeated line counts twice.
    const auto twice = ls::SameScriptModel::learn_from({U"le et le et le chien", U" le et le et le chien "}, fr, en);
    EXPECT_EQ(twice->lexicon.a.at(U"chien"), 2.0);
}
