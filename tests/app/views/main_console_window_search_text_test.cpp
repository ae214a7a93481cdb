// Replace-all and the text access of the search dialog over a loaded script.
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/views/search_replace_dialog.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
using tarvo::views::SearchReplaceMatch;
using tarvo::views::ScriptTableModel;

namespace {
// Builds a match that carries only its target. Without a language code it means the cue's own
// line; with one it means that translation. The display name is what the console uses to find a
// table column.
SearchReplaceMatch at(int cue, std::optional<QString> code = std::nullopt, std::optional<QString> display = std::nullopt) {
    SearchReplaceMatch m;
    m.cue_index = cue;
    m.language_code = std::move(code);
    m.language_display = std::move(display);
    return m;
}
}  // namespace

// Keeps one wired console over six cues whose texts are chosen for counting: cue 0 holds two cats,
// cue 2 one and cue 5 two. Cue 0 also has a French and a German translation, of which only French
// gets a table column.
class ConsoleSearchText : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        console = std::make_unique<Console>();
        wire(*console);
        auto doc = numbered_document(6);
        (*doc.cues)[0]->line = "a cat and a cat";
        (*doc.cues)[0]->translation.set("fr", "un chat");
        (*doc.cues)[0]->translation.set("de", "eine Katze");
        (*doc.cues)[2]->line = "cat";
        (*doc.cues)[5]->line = "cat cat";
        open(*console, std::move(doc));
        // Added after the script is open, and for French only. German stays in the cue without a
        // column, which gives the translation test both ways of writing.
        ASSERT_TRUE(console->script_model->add_language_column("Français", "fr", std::nullopt, false));
    }
    // The console is destroyed before the base fixture cleans up, so it cannot outlive anything
    // that fixture provides.
    void TearDown() override {
        console.reset();
        ConsoleFixture::TearDown();
    }
    // Reads the cue itself instead of a table cell, so a character filter that hides the row does
    // not affect the result.
    QString line(int row) { return (*console->script_data->cues())[row]->line; }
    std::unique_ptr<Console> console;
};

// Matches only name their targets. Each distinct target is rewritten once as a whole, and the
// return value counts substitutions, not matches or changed rows.
TEST_F(ConsoleSearchText, ReplaceAllCountsSubstitutionsPerTargetInFirstAppearanceOrder) {
    const QRegularExpression cat("cat");
    // The pattern does occur in the script, but with no matches listed nothing is searched or
    // replaced.
    EXPECT_EQ(console->apply_search_replace_all(cat, "dog", {}), 0);

    QStringList order;
    QObject::connect(console->script_model.get(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& i) { order << QString::number(i.row()); });
    // One match listed for cue 0 although it holds two; cue 5 before cue 2.
    const int total = console->apply_search_replace_all(cat, "dog", {at(5), at(2), at(5), at(0), at(-1), at(40)});
    EXPECT_EQ(total, 5);
    EXPECT_EQ(line(0), "a dog and a dog");
    EXPECT_EQ(line(2), "dog");
    EXPECT_EQ(line(5), "dog dog");
    // The change signals arrive in the order in which the targets first appear in the list, so row
    // 5 comes before row 2 despite its higher number.
    EXPECT_EQ(order.mid(0, 2), (QStringList{"5", "2"}));
}

TEST_F(ConsoleSearchText, TheReplacementIsASubstitutionTemplate) {
    // Groups can be inserted by number or by name: \2-\1 turns "a cat" into "cat-a", and \g<w>
    // inserts the group called w. The two characters \t become a real tab. A template that cannot
    // be expanded counts 0 and leaves the line alone.
    struct Case {
        const char* pattern;
        const char* replacement;
        int total;
        const char* line0;
    } cases[] = {
        {"(a) (cat)", "\\2-\\1", 2, "cat-a and cat-a"},
        {"(?<w>cat)", "[\\g<w>]", 2, "a [cat] and a [cat]"},
        {"cat", "x\\ty", 2, "a x\ty and a x\ty"},
        {"(cat)", "\\3", 0, "a cat and a cat"},   // no such group: every target skipped
        {"cat", "\\q", 0, "a cat and a cat"},     // bad escape
        {"a cat and a cat", "", 0, "a cat and a cat"},  // an empty line is refused
    };
    for (const Case& c : cases) {
        // A new console for each case, because a successful replacement changes the very line the
        // next case starts from.
        Console fresh;
        wire(fresh);
        ModalAnswerer refusals;  // the refused empty line reports a validation error
        auto doc = numbered_document(2);
        (*doc.cues)[0]->line = "a cat and a cat";
        open(fresh, std::move(doc));
        // Cue 1 is a target too but contains none of the patterns, so it adds nothing and the
        // totals come from cue 0 alone.
        EXPECT_EQ(fresh.apply_search_replace_all(QRegularExpression(c.pattern), c.replacement, {at(0), at(1)}),
                  c.total)
            << c.pattern << " " << c.replacement;
        EXPECT_EQ((*fresh.script_data->cues())[0]->line, QString::fromUtf8(c.line0)) << c.pattern;
    }
}

TEST_F(ConsoleSearchText, TranslationsWithAndWithoutAColumn) {
    QSignalSpy modified(console->script_model.get(), &ScriptTableModel::dataModified);
    EXPECT_EQ(console->_get_text_for_match(at(0, "fr")), "un chat");
    EXPECT_EQ(console->_get_text_for_match(at(0, "es")), "");
    // Index 9 is beyond the six cues. That gives nullopt, so callers can tell a missing cue from a
    // cue that has text.
    EXPECT_EQ(console->_get_text_for_match(at(9)), std::nullopt);

    // French has a column: written through the model, found by its display name.
    EXPECT_TRUE(console->_set_text_for_match(at(0, "fr", "Français"), "  un chien "));
    // The surrounding spaces are stripped on the way in, so the stored text is not literally the
    // text passed.
    EXPECT_EQ((*console->script_data->cues())[0]->translation.value("fr"), "un chien");
    // Translation columns follow the fixed base columns. French is the only one, so its index
    // equals the number of base columns.
    const int fr_column = ScriptTableModel::BASE_COLUMN_NAMES.size();
    EXPECT_EQ(console->script_model->data(console->script_model->index(0, fr_column)).toString(), "un chien");

    // German has none: stored in the cue, the model told once.
    modified.clear();
    // The French write already marked the model as modified. Flag and spy are both reset so that
    // what follows can only come from the German write.
    console->script_model->set_modified(false);
    EXPECT_TRUE(console->_set_text_for_match(at(0, "de"), "ein Hund"));
    EXPECT_EQ((*console->script_data->cues())[0]->translation.value("de"), "ein Hund");
    EXPECT_TRUE(console->script_model->is_modified());
    EXPECT_EQ(modified.count(), 1);
}

// Writing to a row the filter hides first drops the filter, while a write to a visible row leaves
// it in place. Either way the text reaches the cue.
TEST_F(ConsoleSearchText, AHiddenRowClearsTheCharacterFilterBeforeTheWrite) {
    console->script_model->set_character_filter(ScriptTableModel::CharacterSet{"B"});  // rows 1, 3, 5
    EXPECT_TRUE(console->_set_text_for_match(at(5), "visible"));
    EXPECT_TRUE(console->script_model->filtered_characters().has_value()) << "a visible row keeps the filter";
    EXPECT_EQ(line(5), "visible");
    EXPECT_TRUE(console->_set_text_for_match(at(2), "hidden"));
    EXPECT_FALSE(console->script_model->filtered_characters().has_value());
    EXPECT_EQ(line(2), "hidden");
}

TEST_F(ConsoleSearchText, SpansAreFoundAgainAfterTheTextMoved) {
    // Spans are start and end, with the end excluded. For a.c in "axc abc" the first hit, 0 to 3,
    // is passed over because its text is not the expected "abc", so the second one, 4 to 7, is
    // returned. The emoji takes two UTF-16 units but one code point, hence 2 to 4 and not 3 to 5.
    struct Case {
        const char* pattern;
        const char* expected;
        const char* text;
        std::optional<std::pair<int, int>> span;
    } cases[] = {
        {"", "abc", "xxabcabc", std::pair{2, 5}},
        {"", "", "xxabcabc", std::nullopt},
        {"a.c", "abc", "axc abc", std::pair{4, 7}},
        {"z+", "abc", "xxabc", std::pair{2, 5}},  // no pattern match: plain search
        {"b+", "bb", "\U0001F600abb", std::pair{2, 4}},  // code points, not UTF-16 units
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console->_find_span_for_match(c.text, QRegularExpression(c.pattern), c.expected), c.span)
            << c.pattern << " " << c.expected;
    }
}

// The console can go while its windows are open (the program closes): they
// go with it, and their ends must not reach back into the half-destroyed
// console (the sanitizer build checks that).
TEST_F(ConsoleSearchText, TheConsoleGoesWithItsWindowsOpen) {
    console->show();
    console->show_announcements();
    console->show_debug_window();
    console->show_playcontrol_window();
    console->detect_subtitle_style();
    console->show_original_style_manager();
    console->open_search_replace_dialog();
    // A QPointer turns null when its object is destroyed, so the windows can still be checked
    // after the console has gone.
    QList<QPointer<QWidget>> open;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window != console.get()) open << window;
    // Six calls above, six visible windows besides the console. Without this check the last loop
    // could pass over an empty list.
    ASSERT_EQ(open.size(), 6);
    // Destroys the console with all six windows still open. The reset in TearDown then finds an
    // empty pointer and does nothing.
    console.reset();
    for (const QPointer<QWidget>& window : open) EXPECT_FALSE(window);
}
