/*
 * Exercises a dialog that picks up to two table languages together with a font size and a bold
 * flag. The tests build it directly, drive its public widgets as a user would, and read the result
 * back through getters, label texts, styles and signals. Ticking a box updates the hint pill, the
 * OK button and which other boxes are enabled, while the selection is announced by signal only on
 * accept. The static form blocks until closed, so a timer queued beforehand has to close it.
 */
#include "app/views/theater_language_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/ui/character_assignment_dialog.h"
#include "app/ui/theme.h"
#include "support/chinese_interface.h"

using tarvo::views::TheaterLanguageDialog;

namespace {
// Order matters: selections are reported in this order, and the first entry is the one a reset
// ticks again.
const QStringList OPTIONS = {QStringLiteral("源语言"), QStringLiteral("English"), QStringLiteral("Deutsch")};

// Builds the expected stylesheet from the same theme helpers, so the checks pin which colour
// tokens were chosen and not their concrete values.
QString pill(const char* fill, const char* text) {
    return tarvo::ui::filled_qss(tarvo::ui::_badge_qss(QString::fromLatin1(fill), QString::fromLatin1(text)));
}
// The index follows the option order. There is no range check, so it must be below the number of
// options.
QCheckBox* box(TheaterLanguageDialog& d, int i) { return d.language_checkboxes[static_cast<size_t>(i)].second; }

class TheaterDialogTest : public tarvo::testing::ChineseInterfaceTest {};
}  // namespace

// Fractions are cut, not rounded (14.9 gives 14), and the result is held within 10 to 96, so 8 and
// -3 both become 10 and 120 becomes 96.
TEST_F(TheaterDialogTest, FontSizeIsTruncatedAndClamped) {
    const struct {
        double given;
        int kept;
    } rows[] = {{8, 10}, {120, 96}, {14.9, 14}, {10, 10}, {96, 96}, {-3, 10}};
    for (const auto& row : rows) {
        TheaterLanguageDialog d(OPTIONS, std::nullopt, nullptr, row.given);
        EXPECT_EQ(d.current_font_size, row.kept) << row.given;
        EXPECT_EQ(d.get_table_font_size(), row.kept);
    }
    TheaterLanguageDialog d(OPTIONS);
    // The upper bound also holds for edits made after construction.
    d.table_font_size_spin->setValue(200);
    EXPECT_EQ(d.get_table_font_size(), 96);
}

TEST_F(TheaterDialogTest, PillCountAndLimitFollowTheTicks) {
    TheaterLanguageDialog d(OPTIONS, QStringList{QStringLiteral("源语言")});
    EXPECT_EQ(d.objectName(), "TheaterLanguageDialog");
    EXPECT_EQ(d.windowTitle(), QStringLiteral("台词表自定义"));
    ASSERT_EQ(d.language_checkboxes.size(), 3u);
    EXPECT_EQ(box(d, 1)->objectName(), "checkbox_English");
    // The rows form one sequence: each starts from the ticks the previous row left. With 0 and 2
    // ticked the limit is reached, so only the unticked box 1 is disabled; unticking 0 frees it
    // again.
    const struct {
        int toggle;  // -1: none
        QStringList selected;
        const char* pill_text;
        const char* fill;
        const char* token;
        bool ok;
        std::vector<bool> enabled;
    } steps[] = {
        {-1, {"源语言"}, "可再添加 1 项", "accent_soft", "accent_text", true, {true, true, true}},
        {2, {"源语言", "Deutsch"}, "已达 2 项上限", "success_soft", "success", true, {true, false, true}},
        {0, {"Deutsch"}, "可再添加 1 项", "accent_soft", "accent_text", true, {true, true, true}},
        {2, {}, "至少保留 1 项", "warning_soft", "warning", false, {true, true, true}},
    };
    for (const auto& step : steps) {
        // A flip through setChecked changes the state for certain, so the dialog gets its toggle
        // notification. The -1 row checks what the constructor alone set up.
        if (step.toggle >= 0) box(d, step.toggle)->setChecked(!box(d, step.toggle)->isChecked());
        EXPECT_EQ(d.get_selected_languages(), step.selected);
        EXPECT_EQ(d.selection_hint_label->text(), QString::fromUtf8(step.pill_text));
        EXPECT_EQ(d.selection_hint_label->styleSheet(), pill(step.fill, step.token));
        EXPECT_EQ(d.ok_button->isEnabled(), step.ok);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(box(d, i)->isEnabled(), step.enabled[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(d.status_label->text(),
                  QStringLiteral("共 3 种语言 · 已启用 %1 种").arg(step.selected.size()));
    }
    QSignalSpy languages(&d, &TheaterLanguageDialog::languageSelectionChanged);
    // Calling accept directly goes round the disabled OK button, so the dialog must refuse an
    // empty selection itself.
    d.accept();  // nothing checked: refused silently
    EXPECT_EQ(languages.count(), 0);

    // Three of four preselected: all three stay, the fourth is off, OK refused until two remain.
    TheaterLanguageDialog many(OPTIONS + QStringList{"Français"}, QStringList{"源语言", "English", "Français"});
    EXPECT_EQ(many.get_selected_languages().size(), 3);
    EXPECT_FALSE(many.ok_button->isEnabled());
    EXPECT_FALSE(box(many, 2)->isEnabled());
    // Ticked boxes have to stay enabled above the limit, or the user could not get back down to
    // two.
    EXPECT_TRUE(box(many, 3)->isEnabled());
    EXPECT_EQ(many.selection_hint_label->text(), QStringLiteral("已达 2 项上限"));
}

TEST_F(TheaterDialogTest, ConfirmEmitsThreeSignalsInOrderInOptionOrder) {
    // Starts with no ticks, size 14 and plain text, so the values reported later can only come
    // from the edits below. The boxes are ticked in reverse, 2 before 0, to show that the click
    // order does not leak into the result.
    TheaterLanguageDialog d(OPTIONS, QStringList{}, nullptr, 14, false);
    box(d, 2)->setChecked(true);
    box(d, 0)->setChecked(true);
    d.table_font_size_spin->setValue(22);
    d.table_font_bold_check->setChecked(true);
    QStringList order;
    QObject::connect(&d, &TheaterLanguageDialog::languageSelectionChanged, [&](const QStringList& l) {
        order << "languages:" + l.join(',');
    });
    QObject::connect(&d, &TheaterLanguageDialog::tableFontSizeChanged, [&](int s) { order << QString::number(s); });
    QObject::connect(&d, &TheaterLanguageDialog::tableFontBoldChanged, [&](bool b) {
        order << (b ? "bold" : "plain");
        EXPECT_NE(d.result(), QDialog::Accepted);  // still open while the handlers run
    });
    // click() does nothing on a disabled button, so this also depends on the two ticks having
    // enabled OK.
    d.ok_button->click();
    EXPECT_EQ(order, (QStringList{"languages:源语言,Deutsch", "22", "bold"}));
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(TheaterDialogTest, ResetAndSetSelectionEmitNothing) {
    TheaterLanguageDialog d(OPTIONS, QStringList{"English", "Deutsch"}, nullptr, 30, true);
    QSignalSpy languages(&d, &TheaterLanguageDialog::languageSelectionChanged);
    d.reset_button->click();
    EXPECT_EQ(d.get_selected_languages(), QStringList{"源语言"});
    EXPECT_EQ(d.get_table_font_size(), 14);
    EXPECT_FALSE(d.is_table_font_bold());
    // The unknown name is dropped, and the other two come back in option order although they are
    // given in reverse.
    d.set_selected_languages({"Deutsch", "unknown", "English"});
    EXPECT_EQ(d.get_selected_languages(), (QStringList{"English", "Deutsch"}));
    EXPECT_EQ(languages.count(), 0);

    // With no options nothing can be ticked, so OK stays disabled, yet a reset must still restore
    // the font size.
    TheaterLanguageDialog empty(QStringList{});
    EXPECT_TRUE(empty.language_checkboxes.empty());
    EXPECT_EQ(empty.status_label->text(), QStringLiteral("共 0 种语言 · 已启用 0 种"));
    EXPECT_FALSE(empty.ok_button->isEnabled());
    empty.table_font_size_spin->setValue(40);
    empty.reset_to_default();
    EXPECT_EQ(empty.get_table_font_size(), 14);

    // The static form returns nothing on cancel and the ticks on accept.
    QTimer::singleShot(0, [] {
        // Runs inside the static call's own event loop. The visibility test picks the dialog that
        // call opened and skips the ones above, which were not shown.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TheaterLanguageDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    });
    EXPECT_FALSE(TheaterLanguageDialog::get_language_selection(OPTIONS, QStringList{"English"}).has_value());
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TheaterLanguageDialog*>(w); dialog && dialog->isVisible()) dialog->accept();
    });
    EXPECT_EQ(TheaterLanguageDialog::get_language_selection(OPTIONS, QStringList{"English"}), QStringList{"English"});
}
