// Adding and removing the open script's translation languages from the
// console: refusals, the removal's confirmation texts and the refresh of
// every view before the language window's handler gets its answer.
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/data/script_data.h"
#include "app/views/script_language_manager_dialog.h"
#include "tests/app/views/script_tools_test_support.h"

using namespace console_test;
using tarvo::views::ScriptLanguageManagerDialog;

namespace {
// Reads the name stored under Qt::UserRole, not the row's display text, so the expectations do not
// depend on how a language is labelled.
QStringList list_names(const ScriptLanguageManagerDialog* dialog) {
    QStringList names;
    for (int i = 0; i < dialog->current_language_list->count(); ++i)
        names << dialog->current_language_list->item(i)->data(Qt::UserRole).toString();
    return names;
}
// itemData() defaults to Qt::UserRole, the role findData() searches as well, so a name returned
// here can also be used to select its entry.
QStringList combo_names(const ScriptLanguageManagerDialog* dialog) {
    QStringList names;
    for (int i = 0; i < dialog->available_language_combo->count(); ++i)
        names << dialog->available_language_combo->itemData(i).toString();
    return names;
}
// Lists the codes in the order the theater model holds its columns. Comparing the whole list
// therefore catches a stray extra column as well as a missing one.
QStringList theater_codes(const MainConsoleWindow& console) {
    QStringList codes;
    for (const auto& [name, code] : console.theater_model->translation_columns) codes << code;
    return codes;
}
}  // namespace

class ConsoleScriptLanguages : public AdoptedConsoleFixture {};

// The window's entry point and the direct add each check for a loaded script themselves, so the
// same notice is recorded twice, once per call.
TEST_F(ConsoleScriptLanguages, WithoutAScriptNothingOpensAndNothingIsAdded) {
    Console console;
    ModalAnswerer answer;
    console.show_script_language_manager();
    EXPECT_TRUE(console._script_language_manager_dialog.isNull());
    EXPECT_FALSE(console._add_script_translation_language(QStringLiteral("英语")));
    EXPECT_EQ(answer.seen, (QStringList{"提示|请先加载剧本", "提示|请先加载剧本"}));
    EXPECT_TRUE(console.script_model->translation_columns.empty());
}

// Follows one addition from the button click through the script model, the document and the cues
// to the theater table. The window's own lists are read before and after the click, while it is
// still open.
TEST_F(ConsoleScriptLanguages, AddingEnglishThroughTheWindowMovesItToTheCurrentLanguages) {
    Console console;
    // Four cues with no filled and no blank translations, and Chinese as the only document
    // language. English is therefore still on offer and no translation column exists yet.
    adopt(console, translated_document(4, 0, 0, {"cmn-Hans"}));
    ASSERT_TRUE(console.script_model->translation_columns.empty());
    ModalAnswerer answer;
    QStringList before_current, before_offered, after_current, after_offered;
    QString status_when_answered;
    bool sync_pending_when_answered = false;
    // Has to be in place before the window is opened: the callback does the clicking and finally
    // closes the window, so that show_script_language_manager() can return.
    OnModal<ScriptLanguageManagerDialog> drive([&](ScriptLanguageManagerDialog* dialog) {
        before_current = list_names(dialog);
        before_offered = combo_names(dialog);
        // Selecting by stored name keeps the test independent of the order in the combo box.
        // findData() gives -1 for a missing name, which would leave nothing selected for the add
        // button.
        dialog->available_language_combo->setCurrentIndex(dialog->available_language_combo->findData("英语"));
        dialog->add_button->click();
        after_current = list_names(dialog);
        after_offered = combo_names(dialog);
        // Status and timer are captured directly after the click, with the window still open. Read
        // after closing, they could not show that the work was done by the time the click
        // returned.
        status_when_answered = status(console);
        sync_pending_when_answered = console._theater_sync_timer->isActive();
        dialog->close_button->click();
    });
    console.show_script_language_manager();

    // Without this guard a callback that never ran would leave the captured lists empty, and the
    // failures below would point at the wrong cause.
    ASSERT_TRUE(drive.acted);
    EXPECT_TRUE(answer.seen.isEmpty()) << answer.seen.join("; ").toStdString();
    EXPECT_TRUE(before_current.isEmpty());
    EXPECT_TRUE(before_offered.contains("英语"));
    EXPECT_EQ(after_current, QStringList{"英语"});
    EXPECT_FALSE(after_offered.contains("英语"));
    // Together with the previous check this shows that exactly one entry left the combo box and
    // that the other languages are still offered.
    EXPECT_EQ(after_offered.size(), before_offered.size() - 1);
    EXPECT_EQ(status_when_answered, "已添加翻译语言: 英语 (en)");

    EXPECT_EQ(console.script_model->translation_columns.value("英语"), "en");
    EXPECT_TRUE(console.script_data->document()->meta.language.contains("en"));
    // Every cue gets an entry for the new code although nothing has been translated, so the
    // language exists in the cues as well as in the document's meta data.
    for (const auto& cue : *console.script_data->cues()) EXPECT_TRUE(cue->translation.contains("en"));
    EXPECT_TRUE(console.script_data->document()->get_all_languages().contains("en"));
    EXPECT_EQ(theater_codes(console), QStringList{"en"}) << "the performance table follows at once";
    EXPECT_TRUE(sync_pending_when_answered) << "and the edit's own debounced sync follows";
    EXPECT_FALSE(console._script_language_manager_dialog.isNull()) << "kept after the window closed";
}

// A name that cannot be resolved to a language must leave both the model's columns and the
// document's language list as they were.
TEST_F(ConsoleScriptLanguages, AnUnknownNameIsRefusedWithItsName) {
    Console console;
    adopt(console, translated_document(2, 0, 0, {"cmn-Hans"}));
    ModalAnswerer answer;
    EXPECT_FALSE(console._add_script_translation_language(QStringLiteral("克林贡语")));
    EXPECT_EQ(answer.seen, QStringList{"错误|未知语言: 克林贡语"});
    EXPECT_TRUE(console.script_model->translation_columns.empty());
    EXPECT_EQ(console.script_data->document()->meta.language, QStringList{"cmn-Hans"});
}

// Runs the removal with the operator accepting and declining. The return value equals the
// operator's answer, and declining must leave the model, document, cues, theater table and status
// line untouched.
TEST_F(ConsoleScriptLanguages, RemovalConfirmsWithTheFilledInCountAndRemovesOrKeeps) {
    // The wording depends on the filled count: a count above zero is named in the warning, while
    // zero selects the text below about removing only the column's structure.
    const QString filled_warning = QString::fromUtf8(
        "语言列“英语”当前包含 3 条已填写翻译。\n确认删除后，这些翻译内容会被永久移除，且无法撤销。");
    const QString empty_warning = QString::fromUtf8(
        "语言列“英语”当前未检测到已填写翻译。\n确认后仍会移除该语言列结构，此操作不可撤销。");
    // Blank cells hold only white space and do not count as filled. With 3 filled and 2 blank
    // among 120 cues the text says 3, not 5; with 5 blank cells among 5 cues it says 0 and the
    // other warning appears.
    struct Case {
        const char* name;
        int cues, filled, blank;
        bool accept;
        QString meta;
        QString warning;
    } cases[] = {
        {"three filled of 120", 120, 3, 2, true, "已填写翻译 3 条 / 共 120 行台词", filled_warning},
        {"white space only", 5, 0, 5, true, "已填写翻译 0 条 / 共 5 行台词", empty_warning},
        {"cancelled", 120, 3, 0, false, "已填写翻译 3 条 / 共 120 行台词", filled_warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Console console;
        adopt(console, translated_document(c.cues, c.filled, c.blank));
        ASSERT_EQ(console.script_model->translation_columns.value("英语"), "en");
        ASSERT_EQ(theater_codes(console), QStringList{"en"});
        // A marker text: in the cancelled case it must still be there afterwards, which proves
        // that no status message was written.
        console.update_status("before");
        ModalAnswerer answer;
        answer.accept_deletion = c.accept;

        EXPECT_EQ(console._remove_script_translation_language(QStringLiteral("英语")), c.accept);
        EXPECT_EQ(answer.deletion_names, QStringList{"英语"});
        EXPECT_EQ(answer.deletion_meta, QStringList{c.meta});
        EXPECT_EQ(answer.deletion_warnings, QStringList{c.warning});
        if (c.accept) {
            EXPECT_FALSE(console.script_model->translation_columns.contains("英语"));
            EXPECT_FALSE(console.script_data->document()->meta.language.contains("en"));
            EXPECT_TRUE(theater_codes(console).isEmpty());
            EXPECT_EQ(status(console), "已移除语言列: 英语");
        } else {
            EXPECT_EQ(console.script_model->translation_columns.value("英语"), "en");
            EXPECT_TRUE(console.script_data->document()->meta.language.contains("en"));
            // The first cue still has its text, so declining loses no translation content and not
            // merely keeps the column.
            EXPECT_EQ((*console.script_data->cues())[0]->translation.value("en"), "english 1");
            EXPECT_EQ(theater_codes(console), QStringList{"en"});
            EXPECT_EQ(status(console), "before");
        }
    }
}

// The two refusals come at different points. Adding fails without a deletion prompt, whereas
// removing first asks for confirmation and only then meets the service's refusal, so one deletion
// prompt and two error notices are recorded.
TEST_F(ConsoleScriptLanguages, AServiceRefusalIsShownAndNothingIsRefreshed) {
    Console console;
    adopt(console, translated_document(3, 1));
    console.update_status("before");
    ModalAnswerer answer;
    // English is a column already, French is none: the service refuses both.
    EXPECT_FALSE(console._add_script_translation_language(QStringLiteral("英语")));
    EXPECT_FALSE(console._remove_script_translation_language(QStringLiteral("法语")));
    EXPECT_EQ(answer.seen, (QStringList{"错误|添加语言列失败", "错误|移除语言列失败"}));
    EXPECT_EQ(answer.deletion_names, QStringList{"法语"}) << "the removal was confirmed first";
    // The count is worked out before anyone checks that the column exists: French has no entries,
    // so the prompt reports 0 of the 3 lines.
    EXPECT_EQ(answer.deletion_meta, QStringList{"已填写翻译 0 条 / 共 3 行台词"});
    EXPECT_EQ(console.script_model->get_language_columns(), QStringList{"英语"});
    EXPECT_EQ(status(console), "before");
}
