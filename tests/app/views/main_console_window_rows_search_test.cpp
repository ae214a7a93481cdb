// The console's edit-table row mapping under the character filter and the
// search dialog's callbacks, over cues set straight into the edit model.
#include <QItemSelectionModel>
#include <QShortcut>
#include <QTableView>
#include <gtest/gtest.h>

#include "app/core/cue_editor.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "app/views/search_replace_dialog.h"
#include "app/views/theater_table_head.h"
#include <QFrame>
#include <QLabel>

using tarvo::views::MainConsoleWindow;
using tarvo::views::SearchReplaceMatch;

namespace {

// Five cues spoken by A, B, B, A, A; cue 0 carries en and fr translations.
void fill(MainConsoleWindow& console) {
    // Cue i reads "line i cat", so "cat" spans offsets 7 to 10 in each line, the numbers used by
    // the search tests. Script data and table model receive the same list, so both refer to the
    // same cue objects.
    auto cues = std::make_shared<tarvo::models::CueList>();
    const char* who[] = {"A", "B", "B", "A", "A"};
    for (int i = 0; i < 5; ++i)
        cues->push_back(std::make_shared<tarvo::models::Cue>(i + 1, QString(who[i]), QStringLiteral("line %1 cat").arg(i)));
    (*cues)[0]->translation.set("en", "cat en");
    (*cues)[0]->translation.set("fr", "chat");
    console.script_data->set_cues(cues);
    console.script_model->set_cues(cues);
}

// Builds a search hit by hand. An empty language code means the source line, and end lies one past
// the last character: "cat" at 7 ends at 10.
SearchReplaceMatch hit(int cue, std::optional<QString> code, int start, int end, QString text) {
    SearchReplaceMatch m;
    m.cue_index = cue;
    m.language_code = std::move(code);
    m.start = start;
    m.end = end;
    m.matched_text = std::move(text);
    return m;
}

}  // namespace

// With the filter on A, the visible rows 0, 1, 2 show cues 0, 3, 4. Visible row 1 thus gives 3 and
// cue 4 gives 2, while a fourth visible row or a cue of B gives -1. Without a filter 12 passes
// through although there are only five cues, and a negative row gives -1.
TEST(ConsoleRowMapping, ConvertsThroughTheCharacterFilterOnly) {
    MainConsoleWindow console;
    fill(console);
    struct Case {
        std::optional<QSet<QString>> filter;
        int visible, actual_of_visible;
        int actual, visible_of_actual;
    } cases[] = {
        {std::nullopt, 12, 12, 12, 12},  // unfiltered: unchanged, not range-checked
        {std::nullopt, -1, -1, -3, -1},
        {QSet<QString>{"A"}, 1, 3, 4, 2},
        {QSet<QString>{"A"}, 3, -1, 2, -1},
        {QSet<QString>{}, 0, -1, 0, -1},  // an empty choice is still a filter
    };
    for (const Case& c : cases) {
        console.script_model->set_character_filter(c.filter);
        EXPECT_EQ(console._visible_row_to_actual_row(c.visible), c.actual_of_visible) << c.visible;
        EXPECT_EQ(console._actual_row_to_visible_row(c.actual), c.visible_of_actual) << c.actual;
    }
}

// The rows come back in the order they were selected, so "first" means selected first and not
// topmost. Visible row 2 was chosen before row 0, which gives cues 4 and 0.
TEST(ConsoleRowMapping, SelectedCuesKeepSelectionOrder) {
    MainConsoleWindow console;
    fill(console);
    EXPECT_TRUE(console._selected_script_actual_rows().isEmpty());
    EXPECT_EQ(console._first_selected_script_actual_row(), -1);
    console.script_model->set_character_filter(QSet<QString>{"A"});
    QItemSelectionModel* selection = console.script_table->selectionModel();
    // Without a clearing flag the second select() adds to the first instead of replacing it.
    const auto rows = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    selection->select(console.script_model->index(2, 0), rows);
    selection->select(console.script_model->index(0, 0), rows);
    EXPECT_EQ(console._selected_script_actual_rows(), (QList<int>{4, 0}));
    EXPECT_EQ(console._first_selected_script_actual_row(), 4);
    EXPECT_FALSE(console._is_cell_editing());
}

// Five source lines and two translations make seven targets. Each cue lists its source line first
// and its translations after it, so cue 1 starts at index 3. The filter on B has no influence.
TEST(ConsoleSearch, TargetsCoverTheWholeDocumentInOrder) {
    MainConsoleWindow console;
    fill(console);
    console.script_model->set_character_filter(QSet<QString>{"B"});
    const auto targets = console.get_search_targets();
    ASSERT_EQ(targets.size(), 7u) << "hidden cues and column-less translations are searched too";
    EXPECT_EQ(std::get<0>(targets[0]), 0);
    EXPECT_FALSE(std::get<2>(targets[0]));
    EXPECT_EQ(std::get<2>(targets[1]), QString("en"));
    EXPECT_EQ(std::get<2>(targets[2]), QString("fr"));
    EXPECT_EQ(std::get<3>(targets[2]), QString("chat"));
    EXPECT_EQ(std::get<0>(targets[3]), 1);
}

TEST(ConsoleSearch, ReplacesOneHitWhereItStillIsAndLiterally) {
    MainConsoleWindow console;
    fill(console);
    const QRegularExpression cat(QStringLiteral("(c)at"));
    struct Case {
        const char* name;
        SearchReplaceMatch match;
        // Inserted as it stands: "\1og" keeps its backslash and digit although the pattern has a
        // group.
        QString replacement;
        bool ok;
        QString line_after;
    } cases[] = {
        {"offsets fit", hit(1, std::nullopt, 7, 10, "cat"), "dog", true, "line 1 dog"},
        {"moved: found again", hit(2, std::nullopt, 0, 3, "cat"), "\\1og", true, "line 2 \\1og"},
        {"gone", hit(3, std::nullopt, 7, 10, "cow"), "dog", false, "line 3 cat"},
        {"no such cue", hit(9, std::nullopt, 0, 3, "cat"), "dog", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console.apply_search_replacement(c.match, c.replacement, cat), c.ok) << c.name;
        // The last case names cue 9, which does not exist, so there is no line to compare.
        if (c.match.cue_index < 5) { EXPECT_EQ((*console.script_data->cues())[c.match.cue_index]->line, c.line_after) << c.name; }
    }
    // A translation without a column is written into the cue directly.
    EXPECT_TRUE(console.apply_search_replacement(hit(0, QString("fr"), 0, 4, "chat"), "chien", cat));
    EXPECT_EQ((*console.script_data->cues())[0]->translation.value("fr"), "chien");
    EXPECT_TRUE(console.script_model->is_modified());
}

// Unlike a single replacement, the template is expanded here: the group holds "c", so "\1og"
// becomes "cog". The result counts changed texts and not hits. Cue 4 is listed twice but handled
// once, and cue 42 does not exist, which leaves two.
TEST(ConsoleSearch, ReplaceAllOnePassPerTextWithGroupTemplates) {
    MainConsoleWindow console;
    fill(console);
    const QRegularExpression cat(QStringLiteral("(c)at"));
    const std::vector<SearchReplaceMatch> matches = {hit(4, std::nullopt, 7, 10, "cat"), hit(3, std::nullopt, 7, 10, "cat"),
                                                     hit(4, std::nullopt, 7, 10, "cat"), hit(42, std::nullopt, 0, 3, "cat")};
    EXPECT_EQ(console.apply_search_replace_all(cat, "\\1og", {}), 0);
    EXPECT_EQ(console.apply_search_replace_all(cat, "\\2", matches), 0) << "a missing group skips every text";
    EXPECT_EQ(console.apply_search_replace_all(cat, "\\1og", matches), 2);
    EXPECT_EQ((*console.script_data->cues())[3]->line, "line 3 cog");
    EXPECT_EQ((*console.script_data->cues())[4]->line, "line 4 cog");
    EXPECT_EQ((*console.script_data->cues())[2]->line, "line 2 cat") << "unlisted texts stay";
}

// A hit in a cue that the filter hides cannot be selected, so the filter is dropped first. After
// that, row and cue numbers agree again and cue 3 is row 3.
TEST(ConsoleSearch, ShowingAHiddenHitClearsTheCharacterFilter) {
    MainConsoleWindow console;
    fill(console);
    console.script_model->set_character_filter(QSet<QString>{"B"});
    EXPECT_TRUE(console.focus_on_search_match(hit(3, std::nullopt, 7, 10, "cat")));
    EXPECT_FALSE(console.script_model->filtered_characters());
    EXPECT_EQ(console.script_table->currentIndex().row(), 3);
    EXPECT_EQ(console.script_table->currentIndex().column(), tarvo::views::ScriptTableModel::COLUMN_LINE);
    EXPECT_FALSE(console.focus_on_search_match(hit(-1, std::nullopt, 0, 1, "x")));
}

TEST(ConsoleShortcuts, GuardSkipsWithoutSelectionAndEditTableOwnsTheEditingKeys) {
    MainConsoleWindow console;
    fill(console);
    int runs = 0;
    // The counter runs on across the cases: it rises to 1, stays there when a selection is
    // required but missing, and reaches 2 once a row is selected.
    struct Case {
        bool needs_selection;
        bool select_row;
        int runs_after;
    } cases[] = {{false, false, 1}, {true, false, 1}, {true, true, 2}};
    for (const Case& c : cases) {
        console.script_table->clearSelection();
        if (c.select_row) console.script_table->selectRow(1);
        console._shortcut_guard([&] { ++runs; }, c.needs_selection, true)();
        EXPECT_EQ(runs, c.runs_after) << c.needs_selection << c.select_row;
    }
    // Thirteen editing keys live on the edit page (on Linux Redo has the
    // desktop's Ctrl+Shift+Z besides), the five others on the window.
    const auto edit_keys = console.edit_tab->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly);
#ifdef Q_OS_LINUX
    EXPECT_EQ(edit_keys.size(), 14);
    QStringList redo_keys;
    for (const QShortcut* s : edit_keys) {
        const QString keys = s->key().toString();
        if (keys == QLatin1String("Ctrl+Y") || keys == QLatin1String("Ctrl+Shift+Z")) redo_keys << keys;
    }
    redo_keys.sort();
    EXPECT_EQ(redo_keys, (QStringList{"Ctrl+Shift+Z", "Ctrl+Y"}));
#else
    EXPECT_EQ(edit_keys.size(), 13);
#endif
    // This context fires only while the focus is inside the edit page, which keeps these keys from
    // acting on the table from elsewhere in the window.
    for (const QShortcut* s : edit_keys) EXPECT_EQ(s->context(), Qt::WidgetWithChildrenShortcut);
    int application_wide = 0;
    for (const QShortcut* s : console.findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
        application_wide += s->context() == Qt::ApplicationShortcut ? 1 : 0;
    EXPECT_EQ(application_wide, 5);
    EXPECT_EQ(console._shortcut_map.value("move_up"), "Ctrl+W");
}

// The button offers to merge two cues that follow each other in the document and share a
// character. It appears near their common edge and remembers the upper cue by its document row,
// not its visible one.
TEST(ConsoleMergeHover, ButtonOnlyOnTheBoundaryOfConsecutiveCuesOfOneCharacter) {
    MainConsoleWindow console;
    fill(console);  // A, B, B, A, A
    // The positions below come from the table's real layout, so the window needs a size and has to
    // be shown first.
    console.resize(1000, 800);
    console.show();
    QTableView* table = console.script_table;
    ASSERT_NE(console._merge_hover_button, nullptr);
    const int column = tarvo::views::ScriptTableModel::COLUMN_LINE;
    // A point 4 px inside the cell's left edge and dy px below its bottom edge; a negative dy lies
    // above it.
    auto bottom_of = [&](int row, int dy) {
        const QRect r = table->visualRect(console.script_model->index(row, column));
        return QPoint(r.left() + 4, r.bottom() + dy);
    };
    struct Case {
        const char* name;
        QPoint pos;
        std::optional<int> upper;
    } cases[] = {
        {"B over B, on the edge", bottom_of(1, 0), 1},
        {"6 px above the edge", bottom_of(1, -6), 1},
        {"7 px above the edge", bottom_of(1, -7), std::nullopt},
        {"A over B", bottom_of(0, 0), std::nullopt},
        {"A over A, from the lower row's top", bottom_of(3, 2), 3},
        {"last row's bottom", bottom_of(4, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        console._handle_merge_hover(c.pos);
        EXPECT_EQ(console._merge_hover_upper_actual_row, c.upper) << c.name;
        EXPECT_EQ(console._merge_hover_button->isVisible(), c.upper.has_value()) << c.name;
    }

    // Under a filter, rows 0 and 1 show cues 0 and 3: neighbours on screen only.
    console.script_model->set_character_filter(QSet<QString>{"A"});  // shown: 0, 3, 4
    console._handle_merge_hover(bottom_of(0, 0));
    EXPECT_FALSE(console._merge_hover_upper_actual_row) << "rows 0 and 3 are neighbours only on screen";
    // Visible rows 1 and 2 show cues 3 and 4, which are neighbours in the document too.
    console._handle_merge_hover(bottom_of(1, 0));
    EXPECT_EQ(console._merge_hover_upper_actual_row, 3);

    // Joins the two lines with a space and leaves one cue in place of two. A single undo separates
    // them again.
    console._on_merge_hover_clicked();
    EXPECT_EQ(console.script_data->cues()->size(), 4u);
    EXPECT_EQ((*console.script_data->cues())[3]->line, "line 3 cat line 4 cat");
    EXPECT_FALSE(console._merge_hover_button->isVisible());
    console.cue_editor->undo();
    EXPECT_EQ(console.script_data->cues()->size(), 5u);
}

// The split button appears only over the source line cell, and only if the text can be divided.
// The row it remembers is the document cue, which matters as soon as a filter is set.
TEST(ConsoleSplitHover, ButtonOverTheSourceLineCellSplitsTheShownDocumentCue) {
    MainConsoleWindow console;
    fill(console);  // A, B, B, A, A
    (*console.script_data->cues())[1]->line = QStringLiteral(" x ");
    console.resize(1000, 800);
    console.show();
    QTableView* table = console.script_table;
    const int line_column = tarvo::views::ScriptTableModel::COLUMN_LINE;
    // Evaluated at each call, so the same helper gives correct points after the filter has changed
    // the rows.
    auto centre = [&](int row, int column) {
        return table->visualRect(console.script_model->index(row, column)).center();
    };
    struct Case {
        const char* name;
        QPoint pos;
        std::optional<int> actual;
    } cases[] = {
        {"source line", centre(0, line_column), 0},
        {"another column of the row", centre(0, 0), std::nullopt},
        {"one character with spaces", centre(1, line_column), std::nullopt},
    };
    for (const Case& c : cases) {
        console._handle_split_hover(c.pos);
        EXPECT_EQ(console._split_hover_actual_row, c.actual) << c.name;
        EXPECT_EQ(console._split_hover_button->isVisible(), c.actual.has_value()) << c.name;
    }
    const QRect viewport = table->viewport()->rect();
    // Keeps the button at least 5 px away from the right edge of the viewport.
    EXPECT_LE(console._split_hover_button->geometry().right(), viewport.right() - 5);

    console.script_model->set_character_filter(QSet<QString>{"A"});  // shown: 0, 3, 4
    console._handle_split_hover(centre(1, line_column));
    EXPECT_EQ(console._split_hover_actual_row, 3) << "the document cue the row shows";
    console._confirm_split_row(3, 4, {});
    EXPECT_EQ(console.script_data->cues()->size(), 6u);
    EXPECT_EQ((*console.script_data->cues())[3]->line, "line");
    EXPECT_FALSE(console._split_hover_button->isVisible());
}

// Mode names arrive in several spellings. Case, spaces, underscores and hyphens make no
// difference, so "ai-re_sync" and "resync" give the same label. A missing or blank mode counts as
// manual, and "paused" is simply shown in capitals.
TEST(ConsoleTheaterBadge, ModeLabelsPositionAndFrame) {
    MainConsoleWindow console;
    const std::pair<std::optional<QString>, QString> modes[] = {
        {std::nullopt, "MANUAL"}, {"   ", "MANUAL"},          {"ai_auto", "AI-AUTO"}, {"AI ASSIST", "AI-ASSIST"},
        {"resync", "RE-SYNC"},    {"ai-re_sync", "RE-SYNC"}, {"paused", "PAUSED"}};
    for (const auto& [mode, label] : modes) EXPECT_EQ(console._normalize_alignment_display_mode(mode), label);

    fill(console);
    console.sync_theater_model();
    ASSERT_NE(console._theater_head, nullptr);
    // The position is counted from zero, so 6 is shown as 07 beside a total of 05. A negative
    // position empties the label.
    console._refresh_theater_position(6);
    EXPECT_EQ(console._theater_head->position->text(),
              QString(tarvo::i18n::tr("当前 {v0} / {v1}", {{"v0", QString("07")}, {"v1", QString("05")}})))
        << "no clamping past the last cue";
    console._refresh_theater_position(-1);
    EXPECT_TRUE(console._theater_head->position->text().isEmpty());

    console._update_theater_mode_badge(tarvo::utils::Json{{"control_mode", "ai_auto"}, {"connected", true}, {"asr_source", "demo"}});
    EXPECT_EQ(console._theater_mode_badge->text(), QString::fromUtf8("AI-AUTO · DEMO"));
    EXPECT_TRUE(console._theater_mode_badge->styleSheet().contains("background-color: #1565C0"));
    EXPECT_TRUE(console._theater_mode_frame->styleSheet().contains("border: 2px solid #0D47A1"));
    // Kept as a copy, since the next update replaces the stored key and the two are compared at
    // the end.
    const QStringList key = console._last_badge_key;
    // Without a connection or a source the badge shows the mode alone. The frame keeps a border
    // but makes it transparent.
    console._update_theater_mode_badge(tarvo::utils::Json{{"control_mode", "AI-ASSIST"}});
    EXPECT_EQ(console._theater_mode_badge->text(), "AI-ASSIST");
    EXPECT_TRUE(console._theater_mode_frame->styleSheet().contains("border: 1px solid transparent")) << "quiet when not connected";
    EXPECT_NE(console._last_badge_key, key);
}
