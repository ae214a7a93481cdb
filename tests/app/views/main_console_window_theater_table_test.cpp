// The performance table's languages, text size, weight and theme colours on
// a console with a loaded script.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/theater_language_dialog.h"
#include "app/views/theater_table_proxy_model.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/log_capture.h"

using namespace console_test;

namespace {
// The name under which the source language itself appears in a selection and as the header of
// column 2. The tests pass it in as a choice and also expect it back, so it must match the
// console's text character for character.
const QString SOURCE = QStringLiteral("源语言");

using Columns = std::vector<std::pair<const char*, const char*>>;

// Columns A (a) and B (b); the script's source language is zh.
const Columns TWO_COLUMNS{{"A", "a"}, {"B", "b"}};

// The exact text the console must append to the table's style sheet. The comparisons are literal,
// so a changed space breaks them. For example, rule(18, 700) gives "QTableView#theaterTable {
// font-size: 18px; font-weight: 700; }"; 400 stands for normal weight and 700 for bold.
QString rule(int size, int weight) {
    return QStringLiteral("QTableView#theaterTable { font-size: %1px; font-weight: %2; }").arg(size).arg(weight);
}

// Matches only the part of the rule before the size, so it counts rules of whatever size and
// weight. A result of 1 after several changes shows that each new rule replaced the one before
// instead of piling up.
int rule_count(const QTableView* table) {
    return table->styleSheet().count(QStringLiteral("QTableView#theaterTable { font-size: "));
}

// Reads the headers from the model and not from the view. A column that is merely hidden is
// therefore still listed, which is why the source entry comes first even where the view hides it.
QStringList performance_headers(Console& console) {
    QStringList headers;
    for (int col = 2; col < console.theater_model->columnCount(); ++col)
        headers << console.theater_model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
    return headers;
}
}  // namespace

// The theme is process-wide state, so a test that switches to dark would colour the tests after
// it. The fixture puts it back after each test, and load() gives a console a small script with
// chosen translation columns.
class ConsoleTheaterTable : public ConsoleFixture {
protected:
    void TearDown() override {
        // Light is applied first, while the theme machinery is still in use, and only then is its
        // state reset. The base fixture's tear-down comes last.
        tarvo::ui::apply(nullptr, QString(tarvo::ui::LIGHT));
        tarvo::ui::reset_theme_for_tests();
        ConsoleFixture::TearDown();
    }
    // Opens three numbered cues and then adds the translations straight to the script model. Names
    // and codes are passed on as given, so a case can set up two columns with one code or a column
    // that carries the source language's code.
    void load(Console& console, const Columns& columns, QStringList source_languages = {"zh"}) {
        tarvo::models::SubtitleDocument doc = numbered_document(3);
        // Has to be set before the document is moved into open(), because the moved-from document
        // must not be used afterwards.
        doc.meta.language = source_languages;
        open(console, std::move(doc));
        for (const auto& [name, code] : columns) console.script_model->add_language_column(name, code, std::nullopt, false);
        // The columns were added behind the performance table's back, after the script was opened.
        // This call carries them over; without it the tests could not count on finding them there.
        console.sync_theater_model();
    }
};

// The two functions get the same raw selection but answer differently. The names keep the order of
// the request and drop repeats and unknown entries, while the codes form a set in which the source
// entry has no place.
TEST_F(ConsoleTheaterTable, SelectionsNormaliseToDisplayNamesOfTheOpenScript) {
    // Built for collisions. "zh" is both the source language and column B's code, "a" is both
    // column A's code and the name of the column with code x, and D1 and D2 share the code d.
    const Columns shared_code{{"A", "a"}, {"B", "zh"}, {"a", "x"}, {"D1", "d"}, {"D2", "d"}};
    struct Case {
        const char* what;
        Columns columns;
        std::optional<QStringList> selection;
        QStringList names;
        // A set, so it can be smaller than the list of names: choosing D1 and D2 keeps two names
        // but yields the single code d. An empty set means that only the source text is shown.
        QSet<QString> codes;
    } cases[] = {
        {"empty picks the first translation", TWO_COLUMNS, QStringList{}, {"A"}, {"a"}},
        {"no value is empty", TWO_COLUMNS, std::nullopt, {"A"}, {"a"}},
        {"empty without translations", {}, QStringList{}, {SOURCE}, {}},
        {"original", TWO_COLUMNS, QStringList{"original"}, {SOURCE}, {}},
        {"the source code", TWO_COLUMNS, QStringList{"zh"}, {SOURCE}, {}},
        {"the source entry", TWO_COLUMNS, QStringList{SOURCE}, {SOURCE}, {}},
        {"mix of codes and names", TWO_COLUMNS, QStringList{"b", SOURCE, "B", "a", "nothing"}, {"B", SOURCE, "A"}, {"a", "b"}},
        {"nothing resolves", TWO_COLUMNS, QStringList{"nothing", "zz"}, {SOURCE}, {}},
        {"source code beats a column with that code", shared_code, QStringList{"zh"}, {SOURCE}, {}},
        {"a display name beats another column's code", shared_code, QStringList{"a"}, {"a"}, {"x"}},
        {"a shared code names the later column", shared_code, QStringList{"d"}, {"D2"}, {"d"}},
        {"either name of a shared code stays", shared_code, QStringList{"D1", "D2"}, {"D1", "D2"}, {"d"}},
        {"any number of entries", shared_code, QStringList{"A", "B", "a", "D1"}, {"A", "B", "a", "D1"}, {"a", "zh", "x", "d"}},
    };
    // Traced for the mixed case: "b" becomes B, the source entry stays, "B" repeats the first and
    // is dropped, "a" becomes A, and "nothing" matches neither a name nor a code. That leaves B,
    // source, A and the codes a and b.
    for (const Case& c : cases) {
        Console console;
        // A new console for each case keeps columns and choices of an earlier case from leaking
        // into the next.
        load(console, c.columns);
        EXPECT_EQ(console._normalize_theater_display_languages(c.selection), c.names) << c.what;
        EXPECT_EQ(console._resolve_theater_visible_language_codes(c.selection), c.codes) << c.what;
    }
}

TEST_F(ConsoleTheaterTable, SourceLanguageCodeFallsBackToOriginal) {
    Console console;
    EXPECT_EQ(console._get_theater_source_language_code(), "original") << "no script open";
    // Column Z has the code zh, but the script names no source language. The code must come from
    // the script's language list and not be inferred from a column.
    load(console, {{"Z", "zh"}}, {});
    EXPECT_EQ(console._get_theater_source_language_code(), "original") << "empty language list";
    EXPECT_EQ(console._normalize_theater_display_languages(QStringList{"zh"}), QStringList{"Z"})
        << "without a source language zh is only the column's code";
    Console other;
    // With two source languages listed, the first one counts. "zh" now means the source text, and
    // column Z loses to it although it carries the same code.
    load(other, {{"Z", "zh"}}, {"zh", "en"});
    EXPECT_EQ(other._get_theater_source_language_code(), "zh");
    EXPECT_EQ(other._normalize_theater_display_languages(QStringList{"zh"}), QStringList{SOURCE});
}

// Two orders are kept apart here. The stored choice follows the request, while the table follows
// the script: choosing b, source, a is stored as B, source, A but shown as source, A, B.
TEST_F(ConsoleTheaterTable, DisplayUpdateShowsTheChosenColumnsInScriptOrderAndTheSourceColumn) {
    struct Case {
        QStringList chosen;
        QStringList stored;
        QStringList headers;
        // The source column is not taken out of the model when it is not chosen; the view only
        // hides it. Code that counts columns can therefore rely on column 2 being the source text
        // in all these cases.
        bool source_hidden;
        const char* logged;
    } cases[] = {
        {{}, {"A"}, {SOURCE, "A"}, true, "['A']"},
        {{"b", SOURCE, "B", "a", "nothing"}, {"B", SOURCE, "A"}, {SOURCE, "A", "B"}, false, "['B', '源语言', 'A']"},
        {{"B"}, {"B"}, {SOURCE, "B"}, true, "['B']"},
        {{"original"}, {SOURCE}, {SOURCE}, false, "['源语言']"},
    };
    for (const Case& c : cases) {
        Console console;
        load(console, TWO_COLUMNS);
        // Started after load(), so that messages written while the script is opened do not count.
        // Each of the two log lines must then appear exactly once per change.
        tarvo::testing::LogCapture log;
        console.on_theater_language_selection_changed(c.chosen);
        EXPECT_EQ(console.theater_display_languages, c.stored);
        EXPECT_EQ(performance_headers(console), c.headers) << c.logged;
        EXPECT_EQ(console.theater_table->isColumnHidden(2), c.source_hidden) << c.logged;
        EXPECT_EQ(log.count_containing(QStringLiteral("剧场模式显示语言更新为: ") + c.logged), 1);
        EXPECT_EQ(log.count_containing(QStringLiteral("剧场模式表格显示已更新，语言: ") + c.logged), 1);
    }
}

TEST_F(ConsoleTheaterTable, DisplayUpdateWithoutAPerformanceModelDoesNothing) {
    Console console;
    load(console, TWO_COLUMNS);
    // A name that would normalise to the source entry. If it is still there afterwards, the update
    // returned before it touched the choice.
    console.theater_display_languages = QStringList{"nothing"};
    // The view and the proxy let go of the model before it is destroyed, so that neither is left
    // pointing at it.
    console.theater_table->setModel(nullptr);
    console.theater_proxy_model->setSourceModel(nullptr);
    console.theater_model.reset();
    tarvo::testing::LogCapture log;
    console.update_theater_table_display();
    EXPECT_EQ(console.theater_display_languages, QStringList{"nothing"}) << "not even normalised";
    EXPECT_EQ(log.count_containing("剧场模式表格显示"), 0);
}

TEST_F(ConsoleTheaterTable, DialogOpensOnWhatTheTableShowsAndAppliesLanguagesSizeAndWeight) {
    Console console;
    load(console, TWO_COLUMNS);
    QStringList offered;
    QStringList checked_at_open;
    int size_at_open = 0;
    // The dialog is modal, and the call that shows it does not return until the dialog is closed.
    // The answer therefore has to come from a timer that fires inside the dialog's own event loop.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<tarvo::views::TheaterLanguageDialog*>(QApplication::activeModalWidget());
        // The timer may fire before the dialog has become the active modal widget. It then simply
        // tries again 5 ms later.
        if (!dialog) return;
        // Stopped before the dialog is operated, so that a further tick cannot answer it a second
        // time.
        answer.stop();
        for (const auto& [name, box] : dialog->language_checkboxes) {
            offered << name;
            if (box->isChecked()) checked_at_open << name;
        }
        size_at_open = dialog->table_font_size_spin->value();
        // Turns the opening state round: A is unchecked, the source entry and B are checked. The
        // stored choice must then be source, B, in the order of the options.
        for (const auto& [name, box] : dialog->language_checkboxes) box->setChecked(name != "A");
        dialog->table_font_size_spin->setValue(18);
        dialog->table_font_bold_check->setChecked(true);
        dialog->ok_button->click();
    });
    answer.start();
    console.show_theater_language_dialog();
    EXPECT_EQ(offered, (QStringList{SOURCE, "A", "B"}));
    EXPECT_EQ(checked_at_open, QStringList{"A"}) << "a fresh session opens on the first translation";
    EXPECT_EQ(size_at_open, 14);
    EXPECT_EQ(console.theater_display_languages, (QStringList{SOURCE, "B"})) << "option order";
    EXPECT_EQ(performance_headers(console), (QStringList{SOURCE, "B"}));
    EXPECT_FALSE(console.theater_table->isColumnHidden(2));
    EXPECT_EQ(console._theater_table_font_size, 18);
    EXPECT_TRUE(console._theater_table_font_bold);
    // The rule must stand at the very end of the sheet, on its own line. In a style sheet the
    // later of two equally specific rules wins, so the end is where it overrides earlier font
    // settings.
    EXPECT_TRUE(console.theater_table->styleSheet().endsWith("\n" + rule(18, 700)));
    EXPECT_EQ(rule_count(console.theater_table), 1) << "the size and the weight each applied, one rule left";
}

// Without translations the default choice falls back to the source text, so the dialog has one
// entry and that entry is checked. Rejecting it must leave both the languages and the size as they
// were.
TEST_F(ConsoleTheaterTable, DialogForAScriptWithoutTranslationsOffersTheSourceEntry) {
    Console console;
    load(console, {});
    QStringList offered;
    QStringList checked;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<tarvo::views::TheaterLanguageDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        answer.stop();
        for (const auto& [name, box] : dialog->language_checkboxes) {
            offered << name;
            if (box->isChecked()) checked << name;
        }
        dialog->reject();
    });
    answer.start();
    console.show_theater_language_dialog();
    EXPECT_EQ(offered, QStringList{SOURCE});
    EXPECT_EQ(checked, QStringList{SOURCE});
    EXPECT_EQ(console.theater_display_languages, QStringList{SOURCE});
    EXPECT_EQ(console._theater_table_font_size, 14) << "cancelling applies nothing";
}

TEST_F(ConsoleTheaterTable, ThePerformancePageButtonOpensTheDialog) {
    Console console;
    load(console, TWO_COLUMNS);
    auto* row = console.widget_attribute_as<tarvo::ui::ui_main_console_full::SettingsListRow>("theater_language_select_btn");
    ASSERT_NE(row, nullptr);
    bool opened = false;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<tarvo::views::TheaterLanguageDialog*>(QApplication::activeModalWidget())) {
            opened = true;
            answer.stop();
            dialog->reject();
        }
    });
    answer.start();
    // The signal returns only after the dialog has been closed by the timer, so "opened" can be
    // read straight away. If the row were not connected, the call would return at once with the
    // flag still false.
    emit row->clicked();
    EXPECT_TRUE(opened);
}

// The range is 10 to 96. Fractions are cut and not rounded, so 12.7 gives 12. The value 1e12 does
// not fit a 32-bit int and must still end at 96, so the limit has to be applied before the number
// becomes an int.
TEST_F(ConsoleTheaterTable, SizesAreCutAndClampedAndWrittenAsOneRule) {
    struct Case {
        double requested;
        int size;
    } cases[] = {{9, 10}, {-4, 10}, {10, 10}, {12.7, 12}, {96, 96}, {97, 96}, {1e12, 96}};
    Console console;
    EXPECT_EQ(console.theater_table->styleSheet().count(rule(14, 400)), 1) << "the table set-up applied the default";
    for (const Case& c : cases) {
        console._apply_theater_table_font_size(c.requested);
        EXPECT_EQ(console._theater_table_font_size, c.size) << c.requested;
        // Qt reports a pixel size of -1 for a font that was set in points, so this also shows that
        // the style sheet's pixel size has reached the widget's font.
        EXPECT_EQ(console.theater_table->font().pixelSize(), c.size) << "the rule's pixels win over the points";
        EXPECT_TRUE(console.theater_table->styleSheet().endsWith("\n" + rule(c.size, 400))) << c.requested;
        // The property remembers the text of the rule last written. The next change uses it to
        // find and remove that rule, so it must match the sheet exactly.
        EXPECT_EQ(console.theater_table->property("_theater_table_font_style_rule").toString(), rule(c.size, 400));
        EXPECT_EQ(rule_count(console.theater_table), 1) << c.requested;
    }
}

TEST_F(ConsoleTheaterTable, SizeAndWeightAreKeptApart) {
    Console console;
    // An absent size means "leave the size alone", so 14 stays while the weight turns bold. The
    // steps that follow change one value at a time and check that the other survives.
    console._apply_theater_table_font_settings(std::nullopt, true);
    EXPECT_EQ(console._theater_table_font_size, 14);
    EXPECT_TRUE(console.theater_table->font().bold());
    console.on_theater_table_font_size_changed(30);
    EXPECT_TRUE(console._theater_table_font_bold) << "a size keeps the weight";
    EXPECT_TRUE(console.theater_table->styleSheet().endsWith(rule(30, 700)));
    console.on_theater_table_font_bold_changed(false);
    EXPECT_EQ(console._theater_table_font_size, 30) << "a weight keeps the size";
    EXPECT_TRUE(console.theater_table->styleSheet().endsWith(rule(30, 400)));
    EXPECT_EQ(rule_count(console.theater_table), 1);
    // Row heights follow once, after the burst.
    ASSERT_NE(console._theater_row_height_refresh_timer, nullptr);
    // No event loop has run since the last change, so the timer is still waiting. Being
    // single-shot, it turns a run of quick changes into one recalculation of the row heights, 50
    // ms later.
    EXPECT_TRUE(console._theater_row_height_refresh_timer->isActive());
    EXPECT_TRUE(console._theater_row_height_refresh_timer->isSingleShot());
    EXPECT_EQ(console._theater_row_height_refresh_timer->interval(), 50);
}

TEST_F(ConsoleTheaterTable, WithoutATableTheValuesAreRememberedForItsSetUp) {
    Console console;
    // The console's member is cleared, but the table itself lives on. This pointer is used to look
    // at it and to put it back.
    QPointer<QTableView> table = console.theater_table;
    console.theater_table = nullptr;
    console._apply_theater_table_font_settings(40, true);
    EXPECT_EQ(console._theater_table_font_size, 40);
    EXPECT_TRUE(console._theater_table_font_bold);
    EXPECT_EQ(table->styleSheet().count(rule(40, 700)), 0) << "no table reached";
    console.theater_table = table;
    // Only the size is passed, yet the rule comes out with weight 700. The rule is built from both
    // remembered values, so the weight set while there was no table is not lost.
    console._apply_theater_table_font_size(console._theater_table_font_size);
    EXPECT_TRUE(table->styleSheet().endsWith(rule(40, 700)));
}

// Infinity is refused just like NaN; it is not clamped to 96 as a large finite size is. The check
// must come before either value is stored, otherwise the weight could change while the size is
// rejected.
TEST_F(ConsoleTheaterTable, SizeThatIsNoNumberStoresNothingAndTheHandlerSurvives) {
    Console console;
    console._apply_theater_table_font_settings(20, true);
    const QString sheet = console.theater_table->styleSheet();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // The stored weight is bold and the refused call asks for normal, so a weight stored too
        // early would show up below.
        EXPECT_THROW(console._apply_theater_table_font_settings(bad, false), std::invalid_argument);
        EXPECT_EQ(console._theater_table_font_size, 20);
        EXPECT_TRUE(console._theater_table_font_bold) << "the weight is not stored either";
        EXPECT_EQ(console.theater_table->styleSheet(), sheet);
    }
}

TEST_F(ConsoleTheaterTable, ARememberedRuleThatIsNoTextRemovesNothing) {
    Console console;
    console._apply_theater_table_font_size(20);
    // A number in place of the remembered text leaves the console unable to tell which rule is its
    // own. It then adds the new rule and removes none, so 20 and 30 stand side by side.
    console.theater_table->setProperty("_theater_table_font_style_rule", 5);
    console._apply_theater_table_font_size(30);
    EXPECT_EQ(console.theater_table->styleSheet().count(rule(20, 400)), 1);
    EXPECT_EQ(console.theater_table->styleSheet().count(rule(30, 400)), 1);
    console.theater_table->setProperty("_theater_table_font_style_rule", QString());
    console._apply_theater_table_font_size(40);
    // The count adds up as follows: the default 14 was replaced by 20, then 30 and 40 were each
    // added without a removal. That makes three.
    EXPECT_EQ(rule_count(console.theater_table), 3) << "an empty text removes nothing";
}

TEST_F(ConsoleTheaterTable, ThemeSwitchRecoloursSelectedTextAndKeepsSizeAndWeight) {
    Console console;
    load(console, TWO_COLUMNS);
    console._apply_theater_table_font_settings(22, true);
    // Draws a badge first, because the theme switch can only redraw a badge whose snapshot is
    // known. The last part of its key is the palette's hash, which makes the key differ between
    // themes.
    console._update_theater_mode_badge(tarvo::utils::Json{{"control_mode", "AI-AUTO"}, {"connected", true}});
    // Stops the test here, since taking the last element of an empty list is not allowed.
    ASSERT_FALSE(console._last_badge_key.isEmpty());
    const QString light_key = console._last_badge_key.last();

    // No method of the console is called; it has to learn of the switch by itself.
    tarvo::ui::apply(nullptr, QString(tarvo::ui::DARK));
    QTableView* table = console.theater_table;
    EXPECT_EQ(rule_count(table), 1);
    EXPECT_TRUE(table->styleSheet().endsWith(rule(22, 700)));
    EXPECT_EQ(table->property("_theater_table_font_style_rule").toString(), rule(22, 700));
    // The cells are painted on the viewport, which is a widget with a palette of its own. Both are
    // checked in all three colour groups, so selected text also keeps its colour when the window
    // loses focus.
    for (QWidget* widget : {static_cast<QWidget*>(table), table->viewport()}) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            EXPECT_EQ(widget->palette().color(group, QPalette::HighlightedText), QColor("#E1E9E4")) << group;
            EXPECT_EQ(widget->palette().color(group, QPalette::Highlight).alpha(), 0) << "the highlight stays clear";
        }
    }
    EXPECT_EQ(console._last_badge_key.last(), QString::number(tarvo::ui::palette().hash()));
    EXPECT_NE(console._last_badge_key.last(), light_key) << "the badge was drawn again in the new palette";

    tarvo::ui::apply(nullptr, QString(tarvo::ui::LIGHT));
    EXPECT_EQ(table->palette().color(QPalette::Inactive, QPalette::HighlightedText), QColor("#263C3A"));
    EXPECT_EQ(rule_count(table), 1);
}

TEST_F(ConsoleTheaterTable, ThemeSwitchBeforeABadgeOrWithoutATable) {
    Console console;
    tarvo::ui::apply(nullptr, QString(tarvo::ui::DARK));
    EXPECT_TRUE(console._last_badge_key.isEmpty()) << "no snapshot, no badge drawing";
    EXPECT_FALSE(console._last_badge_snapshot.has_value());

    QPointer<QTableView> table = console.theater_table;
    console.theater_table = nullptr;
    const QString sheet = table->styleSheet();
    const QColor before = table->palette().color(QPalette::Active, QPalette::HighlightedText);
    // Called directly with the light palette while dark is in force. If the handler reached the
    // table in spite of the missing pointer, the text colour would visibly change.
    console._on_interface_theme_changed(&tarvo::ui::LIGHT_PALETTE);
    EXPECT_EQ(table->styleSheet(), sheet);
    EXPECT_EQ(table->palette().color(QPalette::Active, QPalette::HighlightedText), before);
    console.theater_table = table;
}

// The painted text of a cell grows with the chosen size.
TEST_F(ConsoleTheaterTable, PaintedTextFollowsTheChosenSize) {
    Console console;
    tarvo::models::SubtitleDocument doc = numbered_document(1);
    (*doc.cues)[0]->line = QStringLiteral("Hello");
    (*doc.cues)[0]->character = QString();  // no character tint behind the text
    open(console, std::move(doc));
    console.sync_theater_model();
    console.resize(1400, 900);
    console.tab_widget->setCurrentWidget(console.theater_tab);
    console.show();
    // Measures the painted height of the text in pixels. It grabs the whole window and looks for
    // the first and last row of the cell with a pixel that stands out from the background.
    const auto ink_height = [&](int size) {
        console._apply_theater_table_font_size(size);
        QApplication::processEvents();
        // Longer than the 50 ms delay of the row-height timer. Measured earlier, large text could
        // still be cut off by a row of the old height.
        QTest::qWait(80);  // the row-height refresh
        QTableView* table = console.theater_table;
        const QRect local = table->visualRect(table->model()->index(0, 2));
        // visualRect() answers in viewport coordinates, but the image shows the whole window, so
        // the position has to be mapped before pixels are read.
        const QRect cell(table->viewport()->mapTo(&console, local.topLeft()), local.size());
        // The whole window is opaque; the cell's far right holds no text.
        const QImage image = console.grab().toImage();
        const QColor base = image.pixelColor(cell.right() - 20, cell.center().y());
        int top = -1, bottom = -1;
        for (int y = cell.top(); y <= cell.bottom() && y < image.height(); ++y) {
            for (int x = cell.left(); x <= cell.right() && x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                // Lightness runs from 0 to 255. The threshold of 60 ignores the faint pixels at
                // the edges of smoothed letters, and the absolute value makes the test work for
                // dark text on light and the reverse.
                if (std::abs(p.lightness() - base.lightness()) > 60) {
                    if (top < 0) top = y;
                    bottom = y;
                    break;
                }
            }
        }
        // Both ends count: a top of 100 and a bottom of 109 give a height of 10. A cell without
        // visible text gives 0 and fails the check for the small size.
        return top < 0 ? 0 : bottom - top + 1;
    };
    const int small = ink_height(12);
    const int large = ink_height(40);
    EXPECT_GT(small, 4);
    // The sizes 12 and 40 differ by a factor of about 3.3. Asking for just over twice the height
    // leaves room for rounding and font hinting.
    EXPECT_GT(large, small * 2) << small << " " << large;

    // The selected row's text in each theme: the strongest ink is the
    // theme's text colour.
    console.theater_table->selectRow(0);
    // Finds the pixel that differs most in lightness from the background. Smoothed letters contain
    // many in-between shades, and the strongest one comes closest to the real text colour.
    const auto strongest_ink = [&] {
        QApplication::processEvents();
        QTableView* table = console.theater_table;
        const QRect local = table->visualRect(table->model()->index(0, 2));
        const QRect cell(table->viewport()->mapTo(&console, local.topLeft()), local.size());
        const QImage image = console.grab().toImage();
        const QColor base = image.pixelColor(cell.right() - 20, cell.center().y());
        QColor ink = base;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x < cell.left() + cell.width() / 2; ++x) {
                const QColor p = image.pixelColor(x, y);
                if (std::abs(p.lightness() - base.lightness()) > std::abs(ink.lightness() - base.lightness())) ink = p;
            }
        return ink;
    };
    const auto near = [](const QColor& a, const QColor& b) {
        // Each channel may be off by up to 29, since thin strokes may not reach the full colour.
        // For #263C3A, red is 38, so 9 to 67 passes; the dark theme's 225 is far outside.
        return std::abs(a.red() - b.red()) < 30 && std::abs(a.green() - b.green()) < 30 && std::abs(a.blue() - b.blue()) < 30;
    };
    const QColor light_ink = strongest_ink();
    EXPECT_TRUE(near(light_ink, QColor("#263C3A"))) << light_ink.name().toStdString();
    tarvo::ui::apply(nullptr, QString(tarvo::ui::DARK));
    const QColor dark_ink = strongest_ink();
    EXPECT_TRUE(near(dark_ink, QColor("#E1E9E4"))) << dark_ink.name().toStdString();
    EXPECT_EQ(console._theater_table_font_size, 40) << "the switch keeps the size";
}
