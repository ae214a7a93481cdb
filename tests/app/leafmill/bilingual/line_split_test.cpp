#include "app/leafmill/bilingual/label_split.h"
#include "app/leafmill/bilingual/line_split.h"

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

ls::SameScriptModel model_of(std::map<std::u32string, double> a, std::map<std::u32string, double> b) {
    ls::Lexicon lexicon;
    for (auto& [k, v] : a) lexicon.a[k] = v;
    for (auto& [k, v] : b) lexicon.b[k] = v;
    return ls::SameScriptModel(std::move(lexicon));
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("line_split_test_" + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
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
    const std::vector<Case> cases = {
        {U"Oui. Yes.", {5}},
        {U"Wait... What?! No", {8, 15}},
        {U"A.B. C", {5}},
        {U"A.B", {}},
        {U"Il dit «\u00A0Non !\u00A0» Puis il part.", {15}},
        {U"End.  ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ls::sentence_cuts(c.line), c.cuts);
    auto has = [](const std::vector<std::u32string>& tokens, const std::u32string& t) {
        return std::find(tokens.begin(), tokens.end(), t) != tokens.end();
    };
    EXPECT_TRUE(has(ls::tokens(U"Bonjour !"), U"_sp!"));
    EXPECT_TRUE(has(ls::tokens(U"Quoi\u00A0?"), U"_sp?"));
    EXPECT_TRUE(has(ls::tokens(U"Hello!"), U"_np!"));
    EXPECT_EQ(ls::word_runs(U"Straße ５ A1b_c ½ 〇"), (std::vector<std::u32string>{U"strasse", U"a", U"b", U"c", U"〇"}));
    EXPECT_EQ(ls::word_runs(U"नमस्ते").size(), 2u);
    EXPECT_EQ(ls::word_cuts(U"  Jean  Paul Wang "), (std::vector<std::size_t>{6, 11}));
    EXPECT_EQ(ls::split_lines(U"a\nb\r\nc\rd"), (std::vector<std::u32string>{U"a", U"b", U"c\rd"}));
    EXPECT_EQ(ls::bare(U"Dr. Wang-Li"), U"drwangli");
    EXPECT_EQ(ls::bare(U"ＡＢＣ\u3000１２"), U"abc12");
    EXPECT_EQ(ls::bare(U"王丽"), U"王丽");
    EXPECT_EQ(ls::fold(U"écoute"), U"ecoute");
    EXPECT_TRUE(ls::alike(U"chat", U"chat"));
    EXPECT_TRUE(ls::alike(U"theatre", U"theater"));
    EXPECT_FALSE(ls::alike(U"cat", U"car"));
    EXPECT_EQ(ls::balance(U"ab", U"ab"), 0.0);
}

TEST(BilingualLineSplit, ScriptSplitter) {
    const ls::ScriptSplitter cjk{"cjk", "alpha", {}};
    const ls::ScriptSplitter alpha{"alpha", "cjk", {}};
    EXPECT_EQ(cjk.split_line(U"你好 Hello"), (LineParts{{"A", U"你好"}, {"B", U"Hello"}}));
    EXPECT_EQ(alpha.split_line(U"  你好 Hello  "), (LineParts{{"B", U"你好"}, {"A", U"Hello"}}));
    struct Case {
        std::u32string line;
        std::optional<std::pair<std::u32string, std::u32string>> parts;
    };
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
            ASSERT_TRUE(got);
            EXPECT_EQ((*got)[0].second, c.parts->first);
            EXPECT_EQ((*got)[1].second, c.parts->second);
        }
    }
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
    EXPECT_FALSE(model.split_line(U"Oui oui yes yes"));
    EXPECT_EQ(model.side(U"oui"), "A");
    EXPECT_EQ(model.side(U"YES"), "B");
    EXPECT_FALSE(model.side(U"maybe"));
    EXPECT_FALSE(model.side(U""));

    const auto empty = model_of({}, {});
    EXPECT_FALSE(empty.split_line(U"Oui oui. Yes yes."));
    EXPECT_FALSE(empty.split_label(U"Jean John"));
    EXPECT_EQ(empty.split_label(U"Anna   Anna"), (std::pair{std::u32string(U"Anna"), std::u32string(U"Anna")}));
    EXPECT_EQ(empty.split_label(U"Jean Paul Jean Paul"),
              (std::pair{std::u32string(U"Jean Paul"), std::u32string(U"Jean Paul")}));
    EXPECT_FALSE(empty.split_label(U"Anna anna"));
    EXPECT_FALSE(empty.split_label(U"   "));
    EXPECT_TRUE(empty.one_sided(U"no cuts here", {}));

    // The source-language name comes first whatever the label's order.
    const auto names = model_of({{U"jean", 5}}, {{U"john", 5}});
    EXPECT_EQ(names.split_label(U"John Jean"), (std::pair{std::u32string(U"Jean"), std::u32string(U"John")}));
}

TEST(BilingualLineSplit, AcceptanceRules) {
    // Each "a" leans to side A by ln(20.5 / 0.5).
    const auto model = model_of({{U"aa", 20}}, {{U"bb", 20}});
    const double lean = std::log(20.5 / 0.5);
    struct Case {
        std::u32string text;
        std::int64_t cut;
        ls::Side first;
        double value;
        bool label;
        bool accepted;
    };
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
    EXPECT_FALSE(model.best_cut(U"Oui. ", {5}, false));
    auto halves = model.halves(U"Oui. Oui. Yes.", {5, 10});
    ASSERT_EQ(halves.size(), 2u);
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
    EXPECT_GT(model->lexicon.a.at(U"chat"), 0.0);
    EXPECT_GT(model->lexicon.b.at(U"cat"), 0.0);
    EXPECT_EQ(model->split_line(U"Le chat et la nuit. The cat and the night."),
              (LineParts{{"A", U"Le chat et la nuit."}, {"B", U"The cat and the night."}}));
    EXPECT_FALSE(ls::SameScriptModel::learn_from(lines, fr, fr));
    EXPECT_FALSE(ls::SameScriptModel::learn_from(lines, {}, en));
}

TEST(BilingualLineSplit, LineSplitterSelection) {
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
    auto habit = [&](std::size_t possible, std::size_t split) {
        std::vector<std::u32string> lines;
        for (std::size_t k = 0; k < possible; ++k) lines.push_back(k < split ? U"Oui oui. Yes yes." : U"Oui. Oui.");
        lines.push_back(U"no cut at all");
        lines.push_back(U"   ");
        return ls::line_splitter(lines, "fr", "en", model);
    };
    EXPECT_FALSE(habit(2, 2));
    EXPECT_TRUE(habit(25, 3));
    EXPECT_FALSE(habit(31, 3));
    EXPECT_TRUE(habit(40, 4));
    EXPECT_FALSE(habit(100, 9));
    auto held = habit(25, 3);
    EXPECT_EQ(std::get<std::shared_ptr<const ls::SameScriptModel>>(held->model).get(), model.get());
    EXPECT_EQ(held->side(U"oui"), "A");
    // Line breaks count as several lines; a lone carriage return does not.
    EXPECT_TRUE(ls::line_splitter({U"Oui oui. Yes yes.\nOui oui. Yes yes.\r\nOui oui. Yes yes."}, "fr", "en", model));
    EXPECT_FALSE(ls::line_splitter({U"Oui oui. Yes yes.\rOui oui. Yes yes.\rOui oui. Yes yes."}, "fr", "en", model));
}

TEST(BilingualLineSplit, Switch) {
    const char* saved = std::getenv("ZYL_DOCX_LINE_SPLIT");
    const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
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
    if (keep) setenv("ZYL_DOCX_LINE_SPLIT", keep->c_str(), 1);
}

TEST(BilingualLineSplit, StopWordFile) {
    TempDir dir;
    auto write = [&](const std::string& body) {
        auto file = dir.path / "stop_words.json";
        std::ofstream(file) << body;
        return file;
    };
    EXPECT_TRUE(ls::read_stop_word_lists(dir.path / "missing.json").empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write("not json")).empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write(R"({"other": {}})")).empty());
    EXPECT_TRUE(ls::read_stop_word_lists(write(R"({"languages": []})")).empty());
    const auto lists = ls::read_stop_word_lists(write(R"({"languages": {"fr": ["Le", 3, "l'homme"], "en": "the"}})"));
    EXPECT_EQ(ls::stop_words_of(lists, "fr"), (std::set<std::u32string>{U"le", U"l", U"homme"}));
    EXPECT_TRUE(ls::stop_words_of(lists, "FR").empty());
    EXPECT_TRUE(ls::stop_words_of(lists, "en").empty());
    EXPECT_EQ(ls::stop_words_path().filename(), "stop_words.json");
    EXPECT_EQ(ls::stop_words_path().parent_path().filename(), "stop_words");
}

TEST(BilingualLineSplit, StopWordMemoToleratesConcurrentFirstCalls) {
    std::vector<std::thread> threads;
    std::vector<std::set<std::u32string>> seen(8);
    std::vector<std::shared_ptr<const ls::StopWordLists>> lists(8);
    for (std::size_t k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            lists[k] = ls::stop_word_lists();
            seen[k] = ls::stop_words("fr");
        });
    for (auto& t : threads) t.join();
    for (std::size_t k = 1; k < 8; ++k) {
        EXPECT_EQ(lists[k].get(), lists[0].get());
        EXPECT_EQ(seen[k], seen[0]);
    }
}

TEST(BilingualLabelSplit, SplitLabel) {
    using Halves = lb::LabelHalves;
    EXPECT_EQ(lb::split_label(U"王丽 Wang Li"), (Halves{{"cjk", U"王丽"}, {"alpha", U"Wang Li"}}));
    EXPECT_EQ(lb::split_label(U"Wang Li 王丽"), (Halves{{"alpha", U"Wang Li"}, {"cjk", U"王丽"}}));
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
    const std::u32string long_name(255, U'a'), too_long(256, U'a');
    EXPECT_TRUE(lb::split_label(U"王丽 " + long_name));
    EXPECT_FALSE(lb::split_label(U"王丽 " + too_long));
    EXPECT_FALSE(lb::split_label(U"王丽 Wa\nng"));
    EXPECT_FALSE(lb::valid_name(U"  "));
    EXPECT_FALSE(lb::valid_name(U" " + long_name));
    EXPECT_FALSE(lb::valid_name(U"a\u2028b"));
    EXPECT_TRUE(lb::valid_name(long_name));
}

TEST(BilingualLabelSplit, SuggestedNames) {
    using Pairs = lb::NamePairs;
    EXPECT_TRUE(lb::suggested_names({}, "zh", "en").empty());
    EXPECT_EQ(lb::suggested_names({U"王丽 Wang", U"Li 李"}, "zh", "en"),
              (Pairs{{U"王丽 Wang", {U"王丽", U"Wang"}}, {U"Li 李", {U"李", U"Li"}}}));
    EXPECT_EQ(lb::suggested_names({U"王丽 Wang"}, "en", "zh-Hant"), (Pairs{{U"王丽 Wang", {U"Wang", U"王丽"}}}));
    EXPECT_TRUE(lb::suggested_names({U"王丽 Wang", U"王丽 Wang", U"Nobody"}, "zh", "en").empty());
    EXPECT_EQ(lb::suggested_names({U"王丽 Wang", U"李 Li", U"Nobody"}, "zh", "en").size(), 2u);
    EXPECT_TRUE(lb::suggested_names({U"王丽 Wang"}, "zh_Hant", "en").empty());  // one family, no model
    EXPECT_TRUE(lb::suggested_names({U"Anna Anna"}, "fr", "en").empty());
    const auto model = model_of({{U"jean", 5}}, {{U"john", 5}});
    EXPECT_EQ(lb::suggested_names({U"John Jean", U"Anna Anna", U"Bob"}, "fr", "en", &model),
              (Pairs{{U"John Jean", {U"Jean", U"John"}}, {U"Anna Anna", {U"Anna", U"Anna"}}}));
}
