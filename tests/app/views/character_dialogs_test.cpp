/*
 * Exercises the dialogs for character colours, name filtering and destructive confirmation,
 * together with the style template filling, the colour conversions and the sizing rule beside
 * them. The colour dialog asks its nested questions through a set of callbacks, which a test
 * answers from one struct that it can change between steps. Results are read from the dialog's
 * widgets, the roster behind it and a signal spy, so a step that must change nothing shows up as
 * an unchanged signal count.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "support/fake_script_document.h"

#include "app/ui/theme.h"
#include "app/utils/character_manager.h"
#include "app/views/character_color_dialog.h"
#include "app/views/character_filter_dialog.h"
#include "app/views/destructive_action_dialog.h"
#include "app/views/script_table_model.h"
#include "app/views/character_qcolor.h"

using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::models::CueListPtr;
using tarvo::models::SubtitleDocument;
using tarvo::utils::CharacterManager;
using namespace tarvo::views;

namespace {
using FakeScript = tarvo::testing::FakeScriptDocument;

// Scripted answers to the dialog's nested questions.
struct Answers {
    // An empty optional stands for a cancelled question; the same holds for the colour below.
    std::optional<QString> text;
    std::optional<QColor> color;
    bool yes = true;
    bool confirm = true;
    QStringList shown;
    DestructiveActionDialog::Texts last_confirmation;

    // The callbacks hold a pointer to this object and read its fields when called, so an answer
    // set after the dialog is built still counts. The object must therefore stay in place and
    // outlive the dialog; the tests declare it before the dialog.
    CharacterColorDialog::Prompts prompts() {
        CharacterColorDialog::Prompts p;
        p.ask_text = [this](QWidget*, const QString&, const QString&) { return text; };
        p.ask_color = [this](QWidget*, const QColor&) { return color; };
        p.ask_yes_no = [this](QWidget*, const QString&, const QString&) { return yes; };
        p.inform = [this](QWidget*, const QString&, const QString& t) { shown << t; };
        p.warn = [this](QWidget*, const QString&, const QString& t) { shown << t; };
        p.confirm_destructive = [this](QWidget*, const DestructiveActionDialog::Texts& t) {
            last_confirmation = t;
            return confirm;
        };
        return p;
    }
};

QStringList table_names(const CharacterColorDialog& d) {
    QStringList names;
    for (int r = 0; r < d.character_color_table->rowCount(); ++r) names << d.character_color_table->item(r, 0)->text();
    return names;
}
}  // namespace

TEST(ThemeTemplates, FillPlaceholdersAndRefuseBadOnes) {
    using tarvo::ui::filled_qss;
    EXPECT_EQ(filled_qss("a $$ b"), "a $ b");
    EXPECT_EQ(filled_qss("$text|${text}"), "#263C3A|#263C3A");
    // The unbraced name runs on through the underscore and is looked up as accent_hover, while the
    // braces in the next case end the name at accent and leave _hover as plain text.
    EXPECT_EQ(filled_qss("$accent_hover"), "#34536A");
    EXPECT_EQ(filled_qss("${accent}_hover"), "#3F6179_hover");
    EXPECT_EQ(filled_qss("$dark $radius $font_body"), "False 8px 13px");
    EXPECT_EQ(filled_qss("$dark", &tarvo::ui::DARK_PALETTE), "True");
    // A name in the wrong case, a digit after the dollar sign and a lone dollar sign at the end
    // each throw, so a typo in a template cannot slip into the style sheet unnoticed.
    EXPECT_THROW(filled_qss("$Accent"), tarvo::ui::TemplateError);
    EXPECT_THROW(filled_qss("$1"), tarvo::ui::TemplateError);
    EXPECT_THROW(filled_qss("end $"), tarvo::ui::TemplateError);
}

TEST(ColorPreviewWidget, StoresLowerCaseNamesAndFallsBackToWhite) {
    ColorPreviewWidget swatch("#FFAA00");
    EXPECT_EQ(swatch.color(), "#ffaa00");
    swatch.set_color("no colour");
    EXPECT_EQ(swatch.color(), "#ffffff");
    EXPECT_EQ(swatch.toolTip(), "点击选择颜色：#ffffff");
    ColorPreviewWidget empty("");
    EXPECT_EQ(empty.color(), "#ffffff");
    QSignalSpy clicked(&swatch, &ColorPreviewWidget::clicked);
    swatch.resize(64, 28);
    QImage image(64, 28, QImage::Format_ARGB32);
    swatch.render(&image);  // paints without a display
    EXPECT_EQ(clicked.count(), 0);
}

TEST(DestructiveActionDialog, DefaultsAndResults) {
    // The last two entries are the button labels: an unset one falls back to the default label,
    // while an empty string is kept and gives a blank button.
    DestructiveActionDialog::Texts texts{"t", "Headline", "hint", "caption", "name", "a\nb", "warn", std::nullopt, ""};
    DestructiveActionDialog dialog(texts);
    EXPECT_EQ(dialog.confirm_button->text(), "确认删除");
    EXPECT_EQ(dialog.cancel_button->text(), "");
    EXPECT_TRUE(dialog.confirm_button->isDefault());
    EXPECT_EQ(dialog.summary_meta_label->text(), "a\nb");
    EXPECT_TRUE(dialog.styleSheet().contains("#C2363C"));  // danger fill of the light palette
    dialog.cancel_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Clicking after the rejection replaces the earlier result, so one dialog object serves both
    // checks.
    dialog.confirm_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(CharacterFilterDialog, RowsCountsAndResult) {
    // With no second argument every row starts ticked. That differs from passing an empty set, as
    // the later dialog does, which ticks nothing.
    CharacterFilterDialog all({"b", "A", "张三"});
    ASSERT_EQ(all.character_list_widget->count(), 3);
    EXPECT_EQ(all.character_list_widget->item(0)->text(), "A");
    EXPECT_EQ(all.status_label->text(), "共 3 个角色，已选择 3 个");
    EXPECT_EQ(all.get_selected_characters(), (QSet<QString>{"A", "b", "张三"}));
    all.invert_selection();
    EXPECT_TRUE(all.get_selected_characters().isEmpty());
    all.invert_selection();
    all.select_none();
    EXPECT_EQ(all.status_label->text(), "共 3 个角色，已选择 0 个");
    all.select_all();
    EXPECT_EQ(all.get_selected_characters().size(), 3);
    EXPECT_TRUE(all.styleSheet().contains("QListWidget#characterFilterList::indicator"));

    // "ghost" has no row, so it drops out of the selection, yet the caller's own set must still
    // hold it afterwards.
    QSet<QString> given{"A", "ghost"};
    CharacterFilterDialog some({"A", "B"}, given);
    EXPECT_EQ(some.get_selected_characters(), QSet<QString>{"A"});
    QSignalSpy filtered(&some, &CharacterFilterDialog::filter_changed);
    // Ticking a row updates the status text at once, but the signal waits for accept: the spy sees
    // one emission for both steps, carrying the final selection.
    some.character_list_widget->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(some.status_label->text(), "共 2 个角色，已选择 2 个");
    some.accept();
    ASSERT_EQ(filtered.count(), 1);
    EXPECT_EQ(filtered.at(0).at(0).value<QSet<QString>>(), (QSet<QString>{"A", "B"}));
    EXPECT_EQ(given, (QSet<QString>{"A", "ghost"}));

    CharacterFilterDialog none({"A"}, QSet<QString>{});
    EXPECT_TRUE(none.get_selected_characters().isEmpty());
    CharacterFilterDialog empty({});
    EXPECT_EQ(empty.status_label->text(), "共 0 个角色，已选择 0 个");
}

TEST(CharacterColorDialog, FillsFromTheRosterAndFollowsTheSelection) {
    CharacterManager roster;
    roster.add_character("Bob", "#FF0000");
    Answers answers;
    CharacterColorDialog dialog(&roster, nullptr, answers.prompts());
    // Only Bob was added here; STAGE_INFO is in the roster from the start, so row counts have to
    // include it.
    EXPECT_EQ(table_names(dialog), (QStringList{"Bob", "STAGE_INFO"}));
    EXPECT_EQ(dialog.character_color_table->currentRow(), 0);
    EXPECT_TRUE(dialog.remove_character_button->isEnabled());
    EXPECT_EQ(dialog.status_label->text(), "共 2 个角色 · 当前选择：Bob");
    EXPECT_EQ(dialog.preview_text_label->text(), "Bob: 这是示例台词文本");
    EXPECT_TRUE(dialog.preview_text_label->styleSheet().contains("color: #FF0000;"));

    QSignalSpy updated(&dialog, &CharacterColorDialog::colors_updated);
    answers.color = QColor("#00AAFF");
    // Column 0 holds the name and does not open the picker, even though a colour answer is
    // waiting. Only the double click on column 1 stores the colour and signals.
    dialog.on_cell_double_clicked(0, 0);
    EXPECT_EQ(updated.count(), 0);
    dialog.on_cell_double_clicked(0, 1);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(roster.peek_character_color("Bob"), "#00aaff");
    // A cancelled picker must not signal, so the count stays at 1.
    answers.color.reset();
    dialog.open_color_picker_for_row(0);
    EXPECT_EQ(updated.count(), 1);
}

TEST(CharacterColorDialog, AddTrimsAndRefusesExistingNames) {
    CharacterManager roster;
    Answers answers;
    CharacterColorDialog dialog(&roster, nullptr, answers.prompts());
    QSignalSpy updated(&dialog, &CharacterColorDialog::colors_updated);
    answers.text = "  Anna ";
    dialog.add_character();
    EXPECT_EQ(table_names(dialog), (QStringList{"Anna", "STAGE_INFO"}));
    EXPECT_EQ(updated.count(), 1);
    // The padded answer is given again, so the clash is found after trimming and the message shows
    // the trimmed name.
    dialog.add_character();
    EXPECT_EQ(answers.shown.last(), "角色 'Anna' 已存在！");
    answers.text = "   ";
    dialog.add_character();
    answers.text.reset();
    dialog.add_character();
    EXPECT_EQ(updated.count(), 1);
}

TEST(CharacterColorDialog, DeletingACharacterRemovesItsLinesAndRepointsTheTable) {
    FakeScript script;
    auto cues = std::make_shared<CueList>();
    // Names are compared exactly. Three cues say "Anna" and one has a trailing space, so deleting
    // "Anna" takes 3 of the 5 and leaves "Bob" and "Anna ".
    for (const char* c : {"Anna", "Bob", "Anna", "Anna ", "Anna"}) cues->push_back(std::make_shared<Cue>(1, QString(c), "x"));
    script.document_.cues = cues;
    CharacterManager roster(&script);
    roster.import_characters_from_cues(*cues);
    roster.add_character("Anna ");  // cues naming "Anna " must not be counted for "Anna"
    ScriptTableModel model(cues);
    int reindexed = 0;
    Answers answers;
    CharacterColorDialog dialog(&roster, nullptr, answers.prompts());
    // The model and the callback have to be set before the deletion: the dialog then gives the
    // model the new cue list and runs the callback once.
    dialog.set_console(&model, [&] { ++reindexed; });
    ASSERT_EQ(table_names(dialog).first(), "Anna");
    dialog.character_color_table->selectRow(0);

    answers.confirm = false;
    // The texts are recorded before the refusal is returned, so they can be checked even though no
    // cue is deleted.
    dialog.remove_character();
    EXPECT_EQ(tarvo::i18n::rendered(answers.last_confirmation.summary_meta), "当前关联 3 行台词");
    EXPECT_EQ(tarvo::i18n::rendered(answers.last_confirmation.warning_text),
              "角色“Anna”当前关联 3 行台词。\n确认删除后，这 3 行台词会一并删除，且无法撤销。");
    EXPECT_EQ(script.document_.cues->size(), 5u);

    answers.confirm = true;
    dialog.remove_character();
    // The document gets a new list holding the two remaining cues instead of having the old one
    // edited, so anything still holding the old pointer would show stale lines. This is why the
    // model's pointer is compared with the document's.
    ASSERT_EQ(script.document_.cues->size(), 2u);
    EXPECT_EQ(cues->size(), 5u);  // the old sequence object is left as it was
    EXPECT_EQ(model.get_cues(), script.document_.cues);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(reindexed, 1);
    EXPECT_FALSE(roster.character_colors.contains("Anna"));
}

TEST(CharacterColorDialog, SystemCharacterCannotBeDeleted) {
    CharacterManager roster;
    Answers answers;
    CharacterColorDialog dialog(&roster, nullptr, answers.prompts());
    dialog.character_color_table->selectRow(0);
    // The refusal comes after the confirmation: the question is asked and answered yes, and the
    // entry still stays.
    dialog.remove_character();
    EXPECT_EQ(tarvo::i18n::rendered(answers.last_confirmation.summary_meta), "当前角色未关联任何台词");
    EXPECT_EQ(answers.shown.last(), "无法删除系统内置角色！");
    EXPECT_TRUE(roster.character_colors.contains("STAGE_INFO"));
}

TEST(CharacterColorDialog, MergeAndResetReportAndSignalOnlyOnChange) {
    CharacterManager roster;
    roster.add_character("Anna", "#FF0000");
    Answers answers;
    CharacterColorDialog dialog(&roster, nullptr, answers.prompts());
    QSignalSpy updated(&dialog, &CharacterColorDialog::colors_updated);
    dialog.cleanup_duplicates();
    EXPECT_EQ(answers.shown.last(), "没有发现重复角色。");
    EXPECT_EQ(updated.count(), 0);
    // With these two added, three spellings differ only in case or the exclamation mark and count
    // as one character, so 2 are reported as removed.
    roster.add_character("anna");
    roster.add_character("ANNA!");
    dialog.cleanup_duplicates();
    EXPECT_EQ(answers.shown.last(), "已清理 2 个重复角色。");
    EXPECT_EQ(updated.count(), 1);
    // Declining the question leaves the signal count at 1; accepting it afterwards raises it to 2.
    answers.yes = false;
    dialog.reset_colors();
    EXPECT_EQ(updated.count(), 1);
    answers.yes = true;
    dialog.reset_colors();
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(roster.peek_character_color("ANNA!"), "#FFFFFF");
}

TEST(CharacterQColor, ConversionsDropAlpha) {
    tarvo::utils::CharacterColor record{"Anna"};
    // The stored string has no alpha part, so the 128 is lost and converting back gives opaque
    // red.
    tarvo::views::set_from_qcolor(record, QColor(255, 0, 0, 128));
    EXPECT_EQ(record.color, "#ff0000");
    EXPECT_EQ(tarvo::views::to_qcolor(record), QColor(255, 0, 0));
    CharacterManager roster;
    // This lookup has a side effect: asking for an unknown name returns white and also adds that
    // name to the roster.
    EXPECT_EQ(tarvo::views::get_character_qcolor(roster, "Anna"), QColor(Qt::white));
    EXPECT_TRUE(roster.character_colors.contains("Anna"));
}

TEST(FluentDialogGrowth, GrowsWithinHintScreenAndLimits) {
    const QSize no_min(0, 0);
    const QSize no_max(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QRect screen(0, 0, 1440, 875);
    // The expected sizes fit a growth of 1.15 capped at 0.85 of the screen. Here 400 x 300 gives
    // 460 x 345; in the next case 1200 would grow to 1380 but stops at 1440 * 0.85 = 1224, and 875
    // * 0.85 = 743.75 becomes 744.
    EXPECT_EQ(grown_default_size({400, 300}, 460, no_min, no_max, screen), QSize(460, 345));
    EXPECT_EQ(grown_default_size({1200, 800}, 0, no_min, no_max, screen), QSize(1224, 744));
    // The cap is 1050 * 0.85 = 892.5 and 892 is expected, just as 30 * 1.15 = 34.5 gives 34 below,
    // so rounding halves up would break these cases.
    EXPECT_EQ(grown_default_size({1200, 1200}, 0, no_min, no_max, QRect(0, 0, 2000, 1050)).height(), 892);
    EXPECT_EQ(grown_default_size({30, 50}, 0, no_min, no_max, std::nullopt), QSize(34, 57));
    // The window's minimum wins over its maximum and the screen share.
    EXPECT_EQ(grown_default_size({1200, 800}, 0, {1300, 100}, {1250, 900}, screen), QSize(1300, 744));
}

TEST(FluentDialogGrowth, DialogGrowsOnceAfterItsFirstShow) {
    CharacterFilterDialog dialog({"A"});
    dialog.show();
    // The growth runs while events are processed after the show, so reading the size without this
    // call could still give the starting one.
    QCoreApplication::processEvents();
    const QSize grown = dialog.size();
    EXPECT_GT(grown.width(), 400);
    EXPECT_GT(grown.height(), 300);
    // The second show must not enlarge the dialog again, or it would get bigger each time it is
    // reopened.
    dialog.hide();
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.size(), grown);
}
