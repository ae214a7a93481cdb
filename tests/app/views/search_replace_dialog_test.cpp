/*
 * Checks text search and replacement at two levels: compiled patterns and preview snippets
 * directly, then a real dialog driven through its widgets and slots against a fake host. A test
 * scripts the host first by setting its targets and canned results, then acts on the dialog, and
 * afterwards reads the recorded requests, the captured message boxes and the dialog's own state.
 * The fake never edits its targets, so a test that needs changed text after a replacement must
 * swap the targets in before triggering it.
 */
#include "app/views/search_replace_dialog.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "support/chinese_interface.h"

using tarvo::views::compile_search_pattern;
using tarvo::views::SearchPatternError;
using tarvo::views::SearchReplaceDialog;
using tarvo::views::SearchReplaceHost;
using tarvo::views::SearchReplaceMatch;

namespace {

// The console's side: its targets, and a record of what the dialog asked of it.
class FakeConsole : public SearchReplaceHost {
public:
    // Returned as it stands at each request, so a test can change it between two searches to play
    // an edited script.
    std::vector<SearchTarget> targets;
    // Canned answer for a single replacement; false plays the host refusing it.
    bool replacement_result = true;
    bool focus_result = true;
    int replace_all_total = 0;
    std::vector<std::pair<SearchReplaceMatch, QString>> replacements;
    std::vector<std::pair<QString, size_t>> replace_alls;  // replacement, number of listed hits
    std::vector<SearchReplaceMatch> focused;

    std::vector<SearchTarget> get_search_targets() override { return targets; }
    bool focus_on_search_match(const SearchReplaceMatch& match) override {
        // Recorded before the canned answer is returned, so refused requests show up here too.
        focused.push_back(match);
        return focus_result;
    }
    bool apply_search_replacement(const SearchReplaceMatch& match, const QString& replacement,
                                  const QRegularExpression&) override {
        replacements.emplace_back(match, replacement);
        return replacement_result;
    }
    int apply_search_replace_all(const QRegularExpression&, const QString& replacement,
                                 const std::vector<SearchReplaceMatch>& matches) override {
        // Keeps only the number of hits passed in, which is enough to tell whether the dialog
        // handed over its current list.
        replace_alls.emplace_back(replacement, matches.size());
        return replace_all_total;
    }
};

// Spans (code points) of every match of a pattern in a text.
std::vector<std::pair<int, int>> spans(const QRegularExpression& pattern, const QString& text) {
    // Qt reports offsets in UTF-16 units. They equal code points here because every text in the
    // table stays inside the basic plane; a row with an emoji ahead of its hit would be off by
    // one.
    std::vector<std::pair<int, int>> out;
    auto it = pattern.globalMatch(text);
    // The iterator steps past an empty match by itself, so "x?" on "ab" ends after positions 0, 1
    // and 2 instead of looping.
    while (it.hasNext()) {
        const auto m = it.next();
        out.emplace_back(int(m.capturedStart()), int(m.capturedEnd()));
    }
    return out;
}

// Fixture for the dialog tests. The expected labels and messages are Chinese literals, so they
// hold only under the interface language the base class provides.
class SearchDialogTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    std::unique_ptr<SearchReplaceDialog> open() {
        SearchReplaceDialog::Services services;
        // Boxes become strings of the form kind:title|message, "i" for information and "w" for
        // warning, so nothing modal blocks the test and one comparison covers all three parts.
        services.show_information = [this](QWidget*, const QString& t, const QString& m) { boxes << "i:" + t + "|" + m; };
        services.show_warning = [this](QWidget*, const QString& t, const QString& m) { boxes << "w:" + t + "|" + m; };
        // The dialog gets a pointer to the fixture's console and callbacks that capture the
        // fixture, so it must be destroyed before the fixture is. A local in the test body
        // satisfies this.
        auto d = std::make_unique<SearchReplaceDialog>(nullptr, &console, services);
        d->setAttribute(Qt::WA_DeleteOnClose, false);  // the test owns it
        return d;
    }
    // Sets all three options on each call, so a flag from an earlier search never leaks into the
    // next, then goes through the button as a user would.
    void search(SearchReplaceDialog& d, const QString& query, bool regex = false, bool word = false, bool cased = false) {
        d.search_input->setText(query);
        d.regex_checkbox->setChecked(regex);
        d.whole_word_checkbox->setChecked(word);
        d.case_checkbox->setChecked(cased);
        d.find_button->click();
    }
    FakeConsole console;
    QStringList boxes;
};

}  // namespace

// Whole-word rows pin boundaries at the outer ends of the pattern. After "cat!" a boundary needs a
// word character next, so "cat!dog" matches and "cat! dog" does not. With "cat|dog" each boundary
// binds to one alternative only, so "dog" is found at the end of "hotdog". Other rows fix that ^
// matches after a newline, that a dot does not cross one, and that ignoring case also works for É.
TEST(SearchPattern, OptionsTable) {
    const struct {
        const char* query;
        bool cased, word, regex;
        const char* text;
        std::vector<std::pair<int, int>> expected;
    } rows[] = {
        {"a.b", false, false, false, "a.b axb", {{0, 3}}},
        {"a.b", false, false, true, "a.b axb", {{0, 3}, {4, 7}}},
        {"(", false, false, false, "f(x)", {{1, 2}}},
        {"cat", false, false, false, "Cat CAT cat", {{0, 3}, {4, 7}, {8, 11}}},
        {"cat", true, false, false, "Cat CAT cat", {{8, 11}}},
        {"cat", false, true, false, "the cat sat", {{4, 7}}},
        {"cat", false, true, false, "concatenate", {}},
        {"cat!", false, true, false, "cat! dog", {}},
        {"cat!", false, true, false, "cat!dog", {{0, 4}}},
        {"cat|dog", false, true, true, "hotdog", {{3, 6}}},
        {"^b", false, false, true, "a\nb", {{2, 3}}},
        {"a.b", false, false, true, "a\nb", {}},
        {"x?", false, false, true, "ab", {{0, 0}, {1, 1}, {2, 2}}},
        {"\\p{Han}+", false, false, true, "ab中文cd", {{2, 4}}},
        {"ÉTÉ", false, false, false, "un été", {{3, 6}}},
        {"   ", false, false, false, "a   b", {{1, 4}}},
    };
    for (const auto& row : rows) {
        const auto pattern = compile_search_pattern(QString::fromUtf8(row.query), row.cased, row.word, row.regex);
        EXPECT_EQ(spans(pattern, QString::fromUtf8(row.text)), row.expected) << row.query << " in " << row.text;
    }
    // An empty query is an error, while the row of three spaces above is an ordinary literal
    // pattern.
    EXPECT_THROW(compile_search_pattern(QString(), false, false, false), SearchPatternError);
    try {
        // The same "(" is valid as literal text in the table; it fails only with regex on.
        compile_search_pattern(QStringLiteral("("), false, false, true);
        FAIL() << "an unbalanced pattern compiles";
    } catch (const SearchPatternError& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

TEST(SearchPattern, PreviewWindowsCountCodePoints) {
    const QString hundred = QString(100, QLatin1Char('x'));
    const QString mid = SearchReplaceDialog::_make_preview(hundred, 50, 55);
    // The default context is 30 characters each side: positions 20 to 85 give 65 characters, plus
    // two ellipses.
    EXPECT_EQ(mid.size(), 67);
    EXPECT_TRUE(mid.startsWith(QChar(0x2026)));
    EXPECT_TRUE(mid.endsWith(QChar(0x2026)));
    // The window would begin at -20, so it is clamped to 0 and only the tail is cut.
    const QString early = SearchReplaceDialog::_make_preview(hundred, 10, 12);
    EXPECT_FALSE(early.startsWith(QChar(0x2026)));
    EXPECT_TRUE(early.endsWith(QChar(0x2026)));
    EXPECT_EQ(SearchReplaceDialog::_make_preview(QStringLiteral("short text"), 0, 5), QStringLiteral("short text"));
    // Characters outside the basic plane are one position each.
    QString emoji;
    for (int i = 0; i < 40; ++i) emoji += QString::fromUcs4(U"😀", 1);
    // With a context of 2 the window is 33 to 38, five emoji. Counting UTF-16 units instead would
    // cut at other places, since each emoji takes two.
    const QString preview = SearchReplaceDialog::_make_preview(emoji, 35, 36, 2);
    EXPECT_EQ(preview.toStdU32String(), std::u32string(U"\u2026😀😀😀😀😀\u2026"));
}

TEST_F(SearchDialogTest, SearchListsHitsInTargetOrderWithCodePointOffsets) {
    console.targets = {
        {0, std::nullopt, std::nullopt, QStringLiteral("the cat 😀 cat")},
        {0, QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("Cat")},
        {1, std::nullopt, std::nullopt, QString()},
        {2, std::nullopt, std::nullopt, QStringLiteral("no match here")},
    };
    auto d = open();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("搜索/替换"));
    EXPECT_FALSE(d->isModal());
    EXPECT_FALSE(d->replace_button->isEnabled());
    EXPECT_EQ(d->find_button->property("variant").toString(), "primary");

    // The blanks around the query are dropped before the search, as the stored query shows.
    search(*d, QStringLiteral("  cat "));
    EXPECT_EQ(d->_last_query, "cat");
    // Two hits come from the first text and one from "Cat", since case is ignored; the empty text
    // and the last one add none.
    ASSERT_EQ(d->_results.size(), 3u);
    EXPECT_EQ(std::make_pair(d->_results[0].start, d->_results[0].end), std::make_pair(4, 7));
    // In UTF-16 units this hit would be 11 to 14.
    EXPECT_EQ(std::make_pair(d->_results[1].start, d->_results[1].end), std::make_pair(10, 13));  // 😀 counts once
    EXPECT_EQ(d->_results[1].matched_text, "cat");
    EXPECT_EQ(d->_results[2].language_code, QStringLiteral("en"));
    EXPECT_EQ(d->status_label->text(), QStringLiteral("找到 3 个结果"));
    EXPECT_EQ(d->results_table->rowCount(), 3);
    EXPECT_EQ(d->results_table->item(0, 0)->text(), "1");
    EXPECT_EQ(d->results_table->item(0, 1)->text(), QStringLiteral("原文"));
    EXPECT_EQ(d->results_table->item(2, 1)->text(), "English");
    // A search that finds something selects its first row, which is what enables the single
    // replacement.
    EXPECT_EQ(d->results_table->currentRow(), 0);
    EXPECT_TRUE(d->replace_button->isEnabled());
    EXPECT_TRUE(d->replace_all_button->isEnabled());

    // Clearing the selection disables only the single replacement.
    d->results_table->clearSelection();
    EXPECT_FALSE(d->replace_button->isEnabled());
    EXPECT_TRUE(d->replace_all_button->isEnabled());

    // A blank query: a message in a normal run, nothing in a silent one; the list stays.
    d->search_input->setText(QStringLiteral("   "));
    d->_run_search(true);
    EXPECT_TRUE(boxes.isEmpty());
    d->find_button->click();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("i:提示|请先输入搜索内容。")});
    EXPECT_EQ(d->_results.size(), 3u);
    // An invalid pattern warns in both modes and keeps the old list and pattern.
    boxes.clear();
    search(*d, QStringLiteral("("), true);
    d->_run_search(true);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("w:无效的模式|")));
    EXPECT_EQ(d->_results.size(), 3u);
    // The stored query changes only once a pattern has compiled, so it still matches the list on
    // display.
    EXPECT_EQ(d->_last_query, "cat");

    // Nothing found.
    search(*d, QStringLiteral("zebra"));
    // Unlike a rejected pattern, a valid search without hits does clear the old list.
    EXPECT_TRUE(d->_results.empty());
    EXPECT_EQ(d->status_label->text(), QStringLiteral("未找到匹配项"));
    EXPECT_FALSE(d->replace_button->isEnabled());
    EXPECT_FALSE(d->replace_all_button->isEnabled());
    EXPECT_EQ(d->results_table->rowCount(), 0);

    // Zero-length hits are listed, one per position.
    search(*d, QStringLiteral("^$"), true);
    // Only the empty text of cue 1 matches, because the other texts have no empty line.
    ASSERT_EQ(d->_results.size(), 1u);
    EXPECT_EQ(d->_results[0].cue_index, 1);

    // The source line's label follows a language switch.
    tarvo::i18n::set_current_language_for_tests("en");
    emit tarvo::i18n::events()->changed(QStringLiteral("en"));
    EXPECT_EQ(d->results_table->item(0, 1)->text(), QStringLiteral("Original text"));
    tarvo::i18n::set_current_language_for_tests("zh");
}

TEST_F(SearchDialogTest, ReplacingGoesThroughTheConsoleAndSearchesAgain) {
    console.targets = {{0, std::nullopt, std::nullopt, QStringLiteral("cat cat")}};
    auto d = open();
    d->_replace_all();  // before any search
    EXPECT_EQ(boxes, QStringList{QStringLiteral("i:提示|当前没有可替换的结果。")});
    EXPECT_TRUE(console.replace_alls.empty());
    d->refresh_after_data_change();  // nothing searched yet: nothing happens
    EXPECT_TRUE(d->_results.empty());

    search(*d, QStringLiteral("cat"));
    // Picks the second "cat", at 4 to 7, so the recorded start of 4 proves that the selected row
    // was used and not the first.
    d->results_table->selectRow(1);
    d->replace_input->setText(QStringLiteral(" \\1 "));
    // The text as it reads after the replacement, set before the click because the dialog searches
    // again within it. The \1 stays literal, and one "cat" is left.
    console.targets = {{0, std::nullopt, std::nullopt, QStringLiteral("cat  \\1 ")}};
    d->replace_button->click();
    ASSERT_EQ(console.replacements.size(), 1u);
    EXPECT_EQ(console.replacements[0].first.start, 4);
    EXPECT_EQ(console.replacements[0].second, QStringLiteral(" \\1 "));  // as typed, not trimmed
    EXPECT_EQ(d->_results.size(), 1u);  // searched again over the changed text

    console.replacement_result = false;
    boxes.clear();
    d->_replace_selected();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("w:替换失败|未能替换选中的匹配项，可能是文本已被修改。")});

    boxes.clear();
    console.replace_all_total = 0;
    d->replace_input->setText(QString());
    d->replace_all_button->click();
    ASSERT_EQ(console.replace_alls.size(), 1u);
    // One hit is passed because the repeated search left one in the list; an empty replacement is
    // accepted and deletes the match.
    EXPECT_EQ(console.replace_alls[0], std::make_pair(QString(), size_t(1)));
    // A total of zero is still reported as information, not as a warning.
    EXPECT_EQ(boxes, QStringList{QStringLiteral("i:替换完成|共替换 0 处匹配。")});

    // A double click asks the console to show the hit; a refusal warns.
    d->_activate_result(0, 2);
    ASSERT_EQ(console.focused.size(), 1u);
    console.focus_result = false;
    boxes.clear();
    d->_activate_result(0, 0);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("w:无法定位|目标台词当前不可见，请检查是否启用了筛选。")});
}

TEST_F(SearchDialogTest, CostlyPatternsAndHugeHitCountsStopAtTheLimits) {
    // A pattern that backtracks catastrophically on every target.
    for (int i = 0; i < 4000; ++i)
        console.targets.emplace_back(i, std::nullopt, std::nullopt, QString(28, QLatin1Char('a')) + QStringLiteral("!"));
    auto d = open();
    QElapsedTimer clock;
    clock.start();
    search(*d, QStringLiteral("(a+)+$"), true);
    // The margin of 3000 ms tolerates some overrun, while a search that worked through all 4000
    // targets without a limit would exceed it.
    EXPECT_LT(clock.elapsed(), SearchReplaceDialog::SEARCH_TIME_BUDGET_MS + 3000);
    EXPECT_EQ(d->_limit_hits, 1);
    EXPECT_TRUE(d->status_label->text().startsWith(QStringLiteral("搜索已在上限处停止")));

    // "x?" matches empty at every position of this text, giving MAX_RESULTS + 51 possible hits, so
    // the list must be cut.
    console.targets = {{0, std::nullopt, std::nullopt, QString(SearchReplaceDialog::MAX_RESULTS + 50, QLatin1Char('b'))}};
    search(*d, QStringLiteral("x?"), true);
    EXPECT_EQ(d->_results.size(), size_t(SearchReplaceDialog::MAX_RESULTS));
    // The counter adds up over searches: the time limit made it 1, the result limit makes it 2.
    EXPECT_EQ(d->_limit_hits, 2);
}
